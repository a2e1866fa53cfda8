// Drives KQVSQPW2.DLL through its routine table as the chunker does (sections, reads that
// stop at breaks, restart states at every break) and logs every output call as a line.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kq/vwrtns.h"
#include "memfile.h"
#include "qpwwriter.h"
#include "win/windows.h"

namespace qpwtest {

// Callbacks receive the Driver's own address as user data, so the object has to stay where it is
// while a file is open. One open file at a time: open builds the block and reader, readAll walks
// the sections, and putBreak, called from inside StreamRead, logs the break, takes a restart state
// and decides whether the read goes on. replay later feeds such a state back and returns the new
// lines for comparison with the first pass. The log outlives close and open, so a second file
// appends to it.
class Driver {
public:
    struct Restart {
        std::vector<BYTE> save, section;
        size_t logIndex;  // log size when the state was taken
    };

    std::vector<std::string> log;
    std::vector<Restart> restarts;
    WORD wantFirst = 0, wantLast = 255;  // what SORTN_GETINFO answers
    // While true, putBreak adds a state to restarts at each break; replay switches it off so the
    // indices callers hold stay valid.
    bool record = true;
    long stopAfter = -1;                 // a break answers 1 after this many breaks
    WORD sectionType = 0;

    bool quiet = false;                  // log nothing (fuzzing, benchmarks)
    // The count starts again at close. With 0, readAll answers 0 without reading a section.
    long breakLimit = -1;                // every break answers 1 once this many were seen

    explicit Driver(std::string path = {}) {
        if (path.empty()) {
            const char* bin = std::getenv("PELLORA_BIN");
            path = std::string(bin ? bin : ".") + "/KQVSQPW2.DLL";
        }
        lib_ = LoadLibrary(path.c_str());
        // loaded_ stays false and the routine table stays null, so callers check loaded() before
        // open.
        if (WinLoadFailed(lib_)) return;
        auto get = WinProcAs<VWGETRTNSPROC>(GetProcAddress(lib_, MAKEINTRESOURCE(80)));
        get(&t_, 19);
        loaded_ = true;
    }
    // close runs first because it calls routines inside the library, which must still be mapped.
    ~Driver() { close(); if (loaded_) FreeLibrary(lib_); }
    bool loaded() const { return loaded_; }
    const VWRTNS& rtns() const { return t_; }
    VWBLOCK block() const { return block_; }
    FIREADER reader() const { return reader_; }

    SHORT open(const Bytes& bytes, WORD formatId = 1420) {
        close();
        data_ = bytes;
        // data_ keeps the bytes alive while file_ points at them; finish deletes file_ before the
        // next open replaces them.
        file_ = new MemFile(data_.data(), data_.size(), "T.WB1");
        block_ = t_.AllocProc();
        t_.LocalUp(reinterpret_cast<IOFILE>(file_), &reader_, block_);
        SHORT r = t_.StreamOpen(reader_, formatId, "T.WB1", &info_, block_);
        if (r < 0) {
            // opened_ is still false here, so the block and file are released without a
            // StreamClose.
            finish();
            return r;
        }
        opened_ = true;
        t_.SetUser(reinterpret_cast<SOUSER>(this), 0, block_);
        // The handlers belong to the block, which is new with each open, so they are set again
        // each time.
        install();
        BYTE w[2] = {};
        t_.GetInfo(w, VWINFO_SECTIONSIZE, block_);
        // The answer is a little-endian word: bytes 0x34 0x12 give 0x1234. A section size of 0
        // makes state and replay skip the section data calls.
        sectionSize_ = WORD(w[0] | w[1] << 8);
        t_.GetInfo(w, VWINFO_SAVESIZE, block_);
        saveSize_ = WORD(w[0] | w[1] << 8);
        return r;
    }
    const VWOPENINFO& info() const { return info_; }

    // Every section to its end, as the first pass of a chunker: answers the section count.
    int readAll(int limit = 1000) {
        int sections = 0;
        for (;;) {
            // Checked again before a new section, since a limit reached in the previous one must
            // not start another.
            if (exhausted()) break;
            t_.StreamSection(reader_, block_);
            ++sections;
            // Taken before the first read, so a replay from it covers the section from its
            // beginning, whatever record says.
            sectionStart_.push_back(state());
            WORD last = 0;
            for (int guard = 0; guard < 1000000; ++guard) {
                // Cleared before each read so that a read without a break shows as 0 and ends the
                // loop instead of repeating the previous break's type.
                last_ = 0;
                t_.StreamRead(reader_, block_);
                last = last_;
                if (last == SOBREAK_SECTION || last == SOBREAK_EOF || last == 0 || exhausted()) break;
            }
            // The limit is tested after a section has been read, so limits of 0 and 1 both read
            // one section.
            if (last != SOBREAK_SECTION || sections >= limit) break;
        }
        return sections;
    }

    // Restarts from restart state k and reads until `breaks` breaks have been logged; answers
    // the lines logged after the restart.
    std::vector<std::string> replay(size_t k, int breaks) {
        const Restart& r = restarts.at(k);
        // Both blocks are restored before StreamSeek, which needs them to find the position; this
        // reverses the order in state().
        if (sectionSize_) t_.SetSectionData(r.section.data(), block_);
        t_.SetData(r.save.data(), block_);
        t_.StreamSeek(reader_, block_);
        size_t from = log.size();
        bool saved = record;
        record = false;
        // putBreak counts this down. With 2, a first cell break lets the read continue and the
        // second answers 1 and ends the loop.
        breaksLeft_ = breaks;
        for (int guard = 0; guard < 100000 && breaksLeft_ > 0; ++guard) {
            last_ = 0;
            t_.StreamRead(reader_, block_);
            // A section or file end stops the replay even with breaks left, so it can return fewer
            // than asked and never runs into the next section.
            if (last_ == 0 || last_ == SOBREAK_EOF || last_ == SOBREAK_SECTION || exhausted()) break;
        }
        breaksLeft_ = -1;
        record = saved;
        std::vector<std::string> out(log.begin() + long(from), log.end());
        // The replayed lines are taken out again, which keeps the logIndex of the saved states
        // correct.
        log.resize(from);
        return out;
    }

    // Restarts at the start of section k (as the chunker does for its first chunk) and reads
    // until `breaks` breaks.
    std::vector<std::string> replaySection(size_t k, int breaks) {
        // Lends the section's state to restarts so replay can address it by index. replay records
        // nothing, so the pop below removes exactly this entry.
        restarts.push_back(sectionStart_.at(k));
        std::vector<std::string> out = replay(restarts.size() - 1, breaks);
        restarts.pop_back();
        return out;
    }
    size_t sectionStarts() const { return sectionStart_.size(); }
    size_t sectionStartLog(size_t k) const { return sectionStart_.at(k).logIndex; }

    void close() {
        // The stream is closed while its reader and block still exist; finish then tears those
        // down.
        if (opened_) t_.StreamClose(reader_, block_);
        opened_ = false;
        restarts.clear();
        sectionStart_.clear();
        breaks_ = 0;
        finish();
    }

    // Lines of the log that start with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        // The prefix is not a whole word: "break 1" also matches "break 10".
        for (const auto& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }

private:
    Restart state() {
        Restart r;
        r.save.resize(saveSize_);
        r.section.resize(sectionSize_);
        // StreamTell stores the position in the save data, so it has to precede GetData.
        t_.StreamTell(reader_, block_);
        t_.GetData(r.save.data(), block_);
        if (sectionSize_) t_.GetSectionData(r.section.data(), block_);
        r.logIndex = log.size();
        return r;
    }

    // Serves both a failed open and close, and does nothing harmful when called twice because the
    // pointers are nulled.
    void finish() {
        if (block_) {
            IOFILE f = nullptr;
            t_.LocalDown(reader_, &f, block_);
            t_.FreeProc(block_);
        }
        block_ = nullptr;
        reader_ = nullptr;
        delete file_;
        file_ = nullptr;
    }

    static Driver* of(SOUSER u) { return reinterpret_cast<Driver*>(u); }
    void add(const std::string& s) {
        if (!quiet) log.push_back(s);
    }
    bool exhausted() const { return breakLimit >= 0 && breaks_ >= breakLimit; }

    static std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2))) {
        // Lines are cut at 511 characters, so a long text loses its tail and the fields printed
        // after it.
        char buf[512];
        va_list a;
        va_start(a, f);
        std::vsnprintf(buf, sizeof buf, f, a);
        va_end(a);
        return buf;
    }
    // Reads byte by byte, so the records need no alignment.
    static WORD g16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
    static DWORD g32(const BYTE* p) { return g16(p) | DWORD(g16(p + 2)) << 16; }

    static WORD onSectionType(WORD t, SOUSER u, SOUSER) {
        of(u)->sectionType = t;
        of(u)->add(fmt("section %u", t));
        return 0;
    }
    static WORD sectionName(const char* n, SOUSER u, SOUSER) {
        of(u)->add(std::string("name ") + n);
        return 0;
    }
    static WORD startCells(SOUSER u, SOUSER) {
        of(u)->add("cellinfo");
        return 0;
    }
    static WORD column(const BYTE* c, SOUSER u, SOUSER) {
        of(u)->add(fmt("column %s %u", reinterpret_cast<const char*>(c + 6), unsigned(g32(c + 2))));
        return 0;
    }
    static WORD endCells(SOUSER u, SOUSER) {
        of(u)->add("endcellinfo");
        return 0;
    }
    static WORD dateBase(DWORD d, WORD f, SOUSER u, SOUSER) {
        of(u)->add(fmt("datebase %u %u", unsigned(d), f));
        return 0;
    }
    static WORD getInfo(WORD item, void* out, SOUSER u, SOUSER) {
        // Other items leave the output untouched. The defaults 0 and 255 are written as bytes 0,
        // 0, 255, 0.
        if (item == 1) {
            BYTE* p = static_cast<BYTE*>(out);
            p[0] = BYTE(of(u)->wantFirst), p[1] = BYTE(of(u)->wantFirst >> 8);
            p[2] = BYTE(of(u)->wantLast), p[3] = BYTE(of(u)->wantLast >> 8);
        }
        return 0;
    }
    static WORD dataCell(const BYTE* c, SOUSER u, SOUSER) {
        WORD type = g16(c + 2);
        if (type == 9) {
            of(u)->add("empty");
            return 0;
        }
        std::string v;
        // Type 0 holds a signed 32-bit integer at byte 16, so 0xFFFFFFFF logs as -1. The remaining
        // types hold a double there, printed with 17 digits so that distinct values give distinct
        // lines.
        if (type == 0) v = fmt("%d", int(LONG(g32(c + 16))));
        else {
            double d;
            std::memcpy(&d, c + 16, 8);
            v = fmt("%.17g", d);
        }
        of(u)->add(fmt("data %u %s k=%u f=0x%X d=0x%X a=%u at=%u", type, v.c_str(), g16(c + 4), unsigned(g32(c + 6)),
                       g16(c + 10), g16(c + 12), g16(c + 14)));
        return 0;
    }
    static WORD textCell(const BYTE* a, WORD n, const char* t, WORD more, SOUSER u, SOUSER) {
        // The text is bounded by n, not by a terminator. A zero byte inside it ends the printed
        // part early, but the logged count still shows n.
        of(u)->add(fmt("text a=%u at=%u [%.*s] %u more=%u", g16(a + 2), g16(a + 4), int(n), t, n, more));
        return 0;
    }
    static WORD moreText(WORD n, const char* t, WORD more, SOUSER u, SOUSER) {
        of(u)->add(fmt("moretext [%.*s] %u more=%u", int(n), t, n, more));
        return 0;
    }
    static WORD putBreak(WORD type, DWORD, SOUSER u, SOUSER) {
        Driver* d = of(u);
        d->last_ = type;
        d->add(fmt("break %u", type));
        // Taken after the break line is logged, so logIndex points at the first line a replay from
        // here should produce.
        if (d->record) d->restarts.push_back(d->state());
        ++d->breaks_;
        if (d->exhausted()) return 1;
        if (d->breaksLeft_ > 0 && --d->breaksLeft_ == 0) return 1;
        // With stopAfter 2, breaks 3, 6 and 9 answer 1; with 0, each one does.
        if (d->stopAfter >= 0 && d->breaks_ % (d->stopAfter + 1) == 0) return 1;
        // Cell breaks let the read continue; other types end it, so the caller regains control at
        // each of them.
        return type == SOBREAK_CELL ? 0 : 1;
    }
    static WORD startPalette(SOUSER u, SOUSER) {
        of(u)->add("palette");
        return 0;
    }
    static WORD paletteEntry(WORD r, WORD g, WORD b, SOUSER u, SOUSER) {
        of(u)->add(fmt("rgb %u %u %u", r, g, b));
        return 0;
    }
    static WORD endPalette(SOUSER u, SOUSER) {
        of(u)->add("endpalette");
        return 0;
    }
    static WORD vectorHeader(const BYTE* h, SOUSER u, SOUSER) {
        std::string s = "vheader";
        for (int i = 0; i < 10; ++i) s += fmt(" %d", int(SHORT(g16(h + 2 * i))));
        of(u)->add(s);
        return 0;
    }
    static std::string vector(WORD type, WORD len, const void* data) {
        const BYTE* p = static_cast<const BYTE*>(data);
        std::string s = fmt("v %u", type);
        // A record too short for its text header falls through to the plain list of words at the
        // end.
        if (type == 786 && len >= 8) {
            WORD n = g16(p + 6);
            s += fmt(" %d %d %u [%.*s]", SHORT(g16(p)), SHORT(g16(p + 2)), g16(p + 4), int(n), p + 8);
        } else if (type == 801 && len >= 16) {
            WORD n = g16(p + 14);
            s += fmt(" %d %d %u [%.*s]", SHORT(g16(p)), SHORT(g16(p + 2)), g16(p + 12), int(n), p + 16);
        } else if (type == 256) {
            s += fmt(" h=%d esc=%d w=%d [%s]", SHORT(g16(p)), SHORT(g16(p + 4)), g16(p + 8),
                     reinterpret_cast<const char*>(p + 18));
        } else if (type == 257) {
            s += fmt(" %u %u 0x%X", g16(p), g16(p + 2), unsigned(g32(p + 6)));
        } else if (type == 258) {
            // The colour is a 32-bit value with red in its low byte: bytes 00 00 FF 00 00 00 00 00
            // log as "v 258 0 0xFF 0".
            s += fmt(" %u 0x%X %u", g16(p), unsigned(g32(p + 2)), g16(p + 6));
        } else {
            // Prints signed words; an odd last byte is dropped, so a length of 5 gives two
            // numbers.
            for (WORD i = 0; i + 1 < len; i += 2) s += fmt(" %d", SHORT(g16(p + i)));
        }
        return s;
    }
    static WORD vectorObject(WORD type, WORD len, const void* data, SOUSER u, SOUSER) {
        of(u)->add(vector(type, len, data));
        return 0;
    }

    // The parameter type comes from the routine number, so a handler with the wrong signature
    // fails to compile before the cast hides it.
    template <WORD N>
    void set(typename SOProc<N>::type r) { t_.SetSortN(N, SOAsProc<N>(r), block_); }
    void install() {
        set<SORTN_PUTSECTIONTYPE>(onSectionType);
        set<SORTN_PUTSECTIONNAME>(sectionName);
        set<SORTN_STARTCELLINFO>(startCells);
        set<SORTN_PUTCOLUMNINFO>(column);
        set<SORTN_ENDCELLINFO>(endCells);
        set<SORTN_SETDATEBASE>(dateBase);
        set<SORTN_GETINFO>(getInfo);
        set<SORTN_PUTDATACELL>(dataCell);
        set<SORTN_PUTTEXTCELL>(textCell);
        set<SORTN_PUTMORETEXT>(moreText);
        set<SORTN_PUTBREAK>(putBreak);
        set<SORTN_STARTPALETTE>(startPalette);
        set<SORTN_PUTPALETTEENTRY>(paletteEntry);
        set<SORTN_ENDPALETTE>(endPalette);
        set<SORTN_PUTVECTORHEADER>(vectorHeader);
        set<SORTN_VECTOROBJECT>(vectorObject);
        // Attributes share the objects' handler, so pens, brushes and fonts appear in the log in
        // drawing order among the shapes they affect.
        set<SORTN_VECTORATTR>(vectorObject);
    }

    HINSTANCE lib_{};
    bool loaded_ = false, opened_ = false;
    VWRTNS t_{};
    VWBLOCK block_ = nullptr;
    FIREADER reader_ = nullptr;
    MemFile* file_ = nullptr;
    Bytes data_;
    VWOPENINFO info_{};
    WORD sectionSize_ = 0, saveSize_ = 0;
    WORD last_ = 0;
    long breaks_ = 0;
    // -1 means no replay is counting breaks.
    int breaksLeft_ = -1;
    std::vector<Restart> sectionStart_;
};

}  // namespace qpwtest
