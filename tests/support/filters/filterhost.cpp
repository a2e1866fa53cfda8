/*
 * Loads a filter library, gives it routines that write its output calls to a log, and drives it
 * from open to close. An open allocates a block, attaches the reader, installs the routines and
 * then opens the stream. A section must be started before it is read. The routines find their host
 * through the user value, and onBreak decides whether a read goes on or stops. States taken at
 * breaks and section starts let the host seek back, read again and compare or return the new
 * lines.
 */
#include "filterhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "memfile.h"
#include "kq/sortn.h"

namespace {

// The user value is the host's own address, set by install, so the host must stay at that address
// while a file is open.
FilterHost* hostOf(SOUSER u) { return reinterpret_cast<FilterHost*>(u); }
void say(SOUSER u, const std::string& s) { hostOf(u)->say(s); }
std::string num(long long v) { return std::to_string(v); }
std::string hex(const BYTE* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 511 characters are cut. Cell text is therefore joined on with textOf by its
// callers and not passed through here.
std::string fmt(const char* f, ...) {
    char buf[512];
    va_list a;
    va_start(a, f);
    std::vsnprintf(buf, sizeof buf, f, a);
    va_end(a);
    return buf;
}
// Reads low byte first, so the bytes 34 12 give 0x1234. Going byte by byte also lets p sit at an
// odd address.
WORD w16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
DWORD w32(const BYTE* p) { return DWORD(w16(p)) | DWORD(w16(p + 2)) << 16; }
// Takes exactly n characters and does not stop at a NUL. Callers with a NUL-padded field measure
// it with strnlen first.
std::string textOf(const char* t, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += t[i];
    return s;
}

// ---- One routine per output number the filters use -------------------------------------
WORD putChar(WORD c, SOUSER u, SOUSER) { say(u, "char " + num(c)); return 0; }
WORD putCharX(WORD c, WORD f, SOUSER u, SOUSER) { say(u, "charx " + num(c) + " " + num(f)); return 0; }
WORD putSpecial(WORD k, WORD f, SOUSER u, SOUSER) { say(u, "special " + num(k) + " " + num(f)); return 0; }
// Just the value 1 counts as on; 0, 2 or another number is logged as 0. effectiveItems relies on
// that last digit.
WORD putAttr(WORD a, WORD on, SOUSER u, SOUSER) { say(u, "attr " + num(a) + " " + num(on == 1)); return 0; }
WORD putHeight(WORD h, SOUSER u, SOUSER) { say(u, "height " + num(h)); return 0; }
WORD putAlign(WORD a, SOUSER u, SOUSER) { say(u, "align " + num(a)); return 0; }
WORD putIndents(LONG l, LONG r, LONG f, SOUSER u, SOUSER) {
    say(u, "indents " + num(l) + " " + num(r) + " " + num(f));
    return 0;
}
WORD startTabs(SOUSER u, SOUSER) { say(u, "tabs"); return 0; }
WORD endTabs(SOUSER u, SOUSER) { say(u, "endtabs"); return 0; }
WORD putTab(const CHTABSTOP* t, SOUSER u, SOUSER) {
    say(u, "tab " + num(t->type) + " " + num(t->alignChar) + " " + num(t->leader) + " " + num(t->position));
    return 0;
}
WORD putMargins(LONG l, LONG r, SOUSER u, SOUSER) { say(u, "margins " + num(l) + " " + num(r)); return 0; }
// The one routine here whose answer can be other than 0: a 1 asks the filter to end its read, a 0
// lets it go on.
WORD putBreak(WORD t, DWORD v, SOUSER u, SOUSER) { return hostOf(u)->onBreak(t, v); }
// A data cell: its type, value (a whole number for type 0, else a double), display kind,
// format flags, digits, alignment and attributes; type 9 is an empty cell.
WORD putDataCell(const BYTE* c, SOUSER u, SOUSER) {
    if (!c) {
        say(u, "data none");
        return 0;
    }
    const WORD type = w16(c + 2);
    // An empty cell is settled before the value is read, so its value bytes are never looked at.
    if (type == 9) {
        say(u, "empty");
        return 0;
    }
    std::string v;
    if (type == 0) {
        v = num(LONG(w32(c + 16)));
    } else {
        double d;
        // Copied and not cast, since offset 16 of the cell need not be aligned for a double.
        std::memcpy(&d, c + 16, 8);
        // Seventeen digits keep different doubles apart in the log: 1.5 prints as 1.5, but 0.1
        // prints as 0.10000000000000001.
        v = fmt("%.17g", d);
    }
    say(u, fmt("data %u %s k=%u f=0x%X d=0x%X a=%u at=%u", type, v.c_str(), w16(c + 4), unsigned(w32(c + 6)),
               w16(c + 10), w16(c + 12), w16(c + 14)));
    return 0;
}
WORD putTextCell(const BYTE* a, WORD n, const char* t, WORD more, SOUSER u, SOUSER) {
    say(u, fmt("text a=%u at=%u [", w16(a + 2), w16(a + 4)) + textOf(t, n) + fmt("] %u more=%u", n, more));
    return 0;
}
WORD putMoreText(WORD n, const char* t, WORD more, SOUSER u, SOUSER) {
    say(u, "moretext [" + textOf(t, n) + fmt("] %u more=%u", n, more));
    return 0;
}
WORD putField(const void* d, SOUSER u, SOUSER) { hostOf(u)->onField(d); return 0; }
WORD startCellInfo(SOUSER u, SOUSER) { say(u, "cellinfo"); return 0; }
WORD startFieldInfo(SOUSER u, SOUSER) { say(u, "fieldinfo"); return 0; }
WORD putColumn(const BYTE* c, SOUSER u, SOUSER) {
    // Counted before the line is logged and even when the host is quiet, because onGetInfo derives
    // the last wanted column from this count.
    hostOf(u)->onColumn();
    // The name field is at most 40 bytes and may fill them with no NUL, hence strnlen.
    say(u, "column " + textOf(reinterpret_cast<const char*>(c + 6), strnlen(reinterpret_cast<const char*>(c + 6), 40)) +
               " " + num(w32(c + 2)));
    return 0;
}
WORD putFieldInfo(const BYTE* f, SOUSER u, SOUSER) { hostOf(u)->onFieldInfo(f); return 0; }
WORD endCellInfo(SOUSER u, SOUSER) { say(u, "endcellinfo"); return 0; }
WORD endFieldInfo(SOUSER u, SOUSER) { say(u, "endfieldinfo"); return 0; }
WORD putSectionType(WORD t, SOUSER u, SOUSER) {
    // Kept outside the log so that it is known when quiet is set.
    hostOf(u)->sectionType = t;
    say(u, "section " + num(t));
    return 0;
}
WORD putSectionName(const char* n, SOUSER u, SOUSER) { say(u, std::string("name ") + n); return 0; }
WORD setDateBase(DWORD d, WORD f, SOUSER u, SOUSER) { say(u, "datebase " + num(d) + " " + num(f)); return 0; }
WORD bailOut(WORD c, SOUSER u, SOUSER) { say(u, "bailout " + num(c)); return 0; }
WORD tagBegin(DWORD t, SOUSER u, SOUSER) { say(u, "tag " + num(t)); return 0; }
WORD tagEnd(SOUSER u, SOUSER) { say(u, "endtag"); return 0; }
WORD getInfo(WORD item, void* out, SOUSER u, SOUSER) { hostOf(u)->onGetInfo(item, out); return 0; }
WORD putString(const BYTE* p, WORD n, SOUSER u, SOUSER) {
    say(u, "string " + textOf(reinterpret_cast<const char*>(p), n));
    return 0;
}
WORD startFonts(SOUSER u, SOUSER) { say(u, "fonts"); return 0; }
WORD putFontEntry(DWORD id, WORD fam, const char* n, SOUSER u, SOUSER) {
    say(u, "fontentry " + num(id) + " " + num(fam) + " " + n);
    return 0;
}
WORD endFonts(SOUSER u, SOUSER) { say(u, "endfonts"); return 0; }
WORD fontById(DWORD id, SOUSER u, SOUSER) { say(u, "fontid " + num(id)); return 0; }
WORD fontByName(WORD fam, const char* n, SOUSER u, SOUSER) { say(u, "font " + num(fam) + " " + n); return 0; }
WORD putSpacing(WORD k, LONG h, LONG b, LONG a, SOUSER u, SOUSER) {
    say(u, "spacing " + num(k) + " " + num(h) + " " + num(b) + " " + num(a));
    return 0;
}
WORD startHdr(SOUSER u, SOUSER) { say(u, "hdrinfo"); return 0; }
WORD endHdr(SOUSER u, SOUSER) { say(u, "endhdrinfo"); return 0; }
WORD putHdr(const char* n, const char* v, WORD id, SOUSER u, SOUSER) {
    say(u, std::string("hdr ") + n + "=" + v + " " + num(id));
    return 0;
}

WORD startPalette(SOUSER u, SOUSER) { say(u, "palette"); return 0; }
WORD paletteEntry(WORD r, WORD g, WORD b, SOUSER u, SOUSER) {
    say(u, "rgb " + num(r) + " " + num(g) + " " + num(b));
    return 0;
}
WORD endPalette(SOUSER u, SOUSER) { say(u, "endpalette"); return 0; }
WORD vectorHeader(const BYTE* h, SOUSER u, SOUSER) {
    std::string s = "vheader";
    // The ten words are shown as signed values, so 0xFFFF appears as -1.
    for (int i = 0; i < 10; ++i) s += " " + num(SHORT(w16(h + 2 * i)));
    say(u, s);
    return 0;
}
// The vector objects and attributes whose fields the log spells out.
constexpr WORD kVectorFont = 256, kVectorPen = 257, kVectorBrush = 258;
constexpr WORD kVectorTextAt = 786, kVectorTextInFrame = 801;

// A vector object or attribute: its type, then the fields the tests read of the kinds they
// check (text at a point, text in a frame, font, pen, brush), else its words.
WORD vectorObject(WORD type, WORD len, const void* data, SOUSER u, SOUSER) {
    const BYTE* p = static_cast<const BYTE*>(data);
    std::string s = fmt("v %u", type);
    if (type == kVectorTextAt && len >= 8) {
        WORD n = w16(p + 6);
        // The precision n bounds the text, which needs no NUL after it; a NUL inside the text
        // would end it early.
        s += fmt(" %d %d %u [%.*s]", SHORT(w16(p)), SHORT(w16(p + 2)), w16(p + 4), int(n), p + 8);
    } else if (type == kVectorTextInFrame && len >= 16) {
        WORD n = w16(p + 14);
        s += fmt(" %d %d %u [%.*s]", SHORT(w16(p)), SHORT(w16(p + 2)), w16(p + 12), int(n), p + 16);
    } else if (type == kVectorFont) {
        s += fmt(" h=%d esc=%d w=%d [%s]", SHORT(w16(p)), SHORT(w16(p + 4)), w16(p + 8),
                 reinterpret_cast<const char*>(p + 18));
    } else if (type == kVectorPen) {
        s += fmt(" %u %u 0x%X", w16(p), w16(p + 2), unsigned(w32(p + 6)));
    } else if (type == kVectorBrush) {
        s += fmt(" %u 0x%X %u", w16(p), unsigned(w32(p + 2)), w16(p + 6));
    } else {
        // Signed words up to the length; an odd last byte is left out. A length of 5 logs the
        // words at offsets 0 and 2.
        for (WORD i = 0; i + 1 < len; i += 2) s += " " + num(SHORT(w16(p + i)));
    }
    say(u, s);
    return 0;
}

std::string binDir() {
    if (const char* b = std::getenv("PELLORA_BIN")) return b;
    return PELLORA_BIN_DIR;
}

}  // namespace

// A name with a slash is used as it stands; another gets the bin directory and .DLL around it.
// Failure throws nothing: module_ stays null and loaded() answers false, so callers must test that
// before opening a file.
FilterHost::FilterHost(const std::string& dllName) {
    std::string path = dllName.find('/') != std::string::npos ? dllName : binDir() + "/" + dllName + ".DLL";
    HINSTANCE h = LoadLibrary(path.c_str());
    if (WinLoadFailed(h)) return;
    auto get = WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(VWGETRTNS_ORDINAL)));
    if (!get) {
        // Freed here because the destructor frees just what module_ holds, and module_ is not set
        // yet.
        FreeLibrary(h);
        return;
    }
    get(&rtns_, VWRTNS_COUNT);
    // Set last, so a loaded host has its routine table filled.
    module_ = h;
}

// Asks for the sizes of the save data and section data, which later size the buffers that GetData
// and GetSectionData fill. It runs after each successful open. The bytes are cleared before each
// question, so one left unanswered counts as size 0.
void FilterHost::afterOpen() {
    BYTE w[2] = {};
    rtns_.GetInfo(w, VWINFO_SAVESIZE, block_);
    saveSize_ = w16(w);
    w[0] = w[1] = 0;
    rtns_.GetInfo(w, VWINFO_SECTIONSIZE, block_);
    sectionSize_ = w16(w);
}

FilterHost::~FilterHost() {
    // Must come before FreeLibrary, since close calls routines that live in the library.
    close();
    if (module_) FreeLibrary(static_cast<HINSTANCE>(module_));
}

// Runs for each open, because the user value and the output routines are set on the block, and
// each open allocates a new one. A new output routine needs a row here to be called.
void FilterHost::install() {
    struct {
        WORD n;
        SOPROC p;
    } const set[] = {
        {SORTN_PUTCHAR, SOAsProc<SORTN_PUTCHAR>(putChar)},
        {SORTN_PUTCHARX, SOAsProc<SORTN_PUTCHARX>(putCharX)},
        {SORTN_PUTSPECIALCHARX, SOAsProc<SORTN_PUTSPECIALCHARX>(putSpecial)},
        {SORTN_PUTCHARATTR, SOAsProc<SORTN_PUTCHARATTR>(putAttr)},
        {SORTN_PUTCHARHEIGHT, SOAsProc<SORTN_PUTCHARHEIGHT>(putHeight)},
        {SORTN_PUTPARAALIGN, SOAsProc<SORTN_PUTPARAALIGN>(putAlign)},
        {SORTN_PUTPARAINDENTS, SOAsProc<SORTN_PUTPARAINDENTS>(putIndents)},
        {SORTN_STARTTABSTOPS, SOAsProc<SORTN_STARTTABSTOPS>(startTabs)},
        {SORTN_ENDTABSTOPS, SOAsProc<SORTN_ENDTABSTOPS>(endTabs)},
        {SORTN_PUTTABSTOP, SOAsProc<SORTN_PUTTABSTOP>(putTab)},
        {SORTN_PUTMARGINS, SOAsProc<SORTN_PUTMARGINS>(putMargins)},
        {SORTN_PUTBREAK, SOAsProc<SORTN_PUTBREAK>(putBreak)},
        {SORTN_PUTDATACELL, SOAsProc<SORTN_PUTDATACELL>(putDataCell)},
        {SORTN_PUTTEXTCELL, SOAsProc<SORTN_PUTTEXTCELL>(putTextCell)},
        {SORTN_PUTMORETEXT, SOAsProc<SORTN_PUTMORETEXT>(putMoreText)},
        {SORTN_PUTFIELD, SOAsProc<SORTN_PUTFIELD>(putField)},
        {SORTN_STARTCELLINFO, SOAsProc<SORTN_STARTCELLINFO>(startCellInfo)},
        {SORTN_STARTFIELDINFO, SOAsProc<SORTN_STARTFIELDINFO>(startFieldInfo)},
        {SORTN_PUTCOLUMNINFO, SOAsProc<SORTN_PUTCOLUMNINFO>(putColumn)},
        {SORTN_PUTFIELDINFO, SOAsProc<SORTN_PUTFIELDINFO>(putFieldInfo)},
        {SORTN_ENDCELLINFO, SOAsProc<SORTN_ENDCELLINFO>(endCellInfo)},
        {SORTN_ENDFIELDINFO, SOAsProc<SORTN_ENDFIELDINFO>(endFieldInfo)},
        {SORTN_PUTSECTIONTYPE, SOAsProc<SORTN_PUTSECTIONTYPE>(putSectionType)},
        {SORTN_PUTSECTIONNAME, SOAsProc<SORTN_PUTSECTIONNAME>(putSectionName)},
        {SORTN_SETDATEBASE, SOAsProc<SORTN_SETDATEBASE>(setDateBase)},
        {SORTN_BAILOUT, SOAsProc<SORTN_BAILOUT>(bailOut)},
        {SORTN_TAGBEGIN, SOAsProc<SORTN_TAGBEGIN>(tagBegin)},
        {SORTN_TAGEND, SOAsProc<SORTN_TAGEND>(tagEnd)},
        {SORTN_GETINFO, SOAsProc<SORTN_GETINFO>(getInfo)},
        {SORTN_PUTSTRING, SOAsProc<SORTN_PUTSTRING>(putString)},
        {SORTN_STARTFONTTABLE, SOAsProc<SORTN_STARTFONTTABLE>(startFonts)},
        {SORTN_PUTFONTTABLEENTRY, SOAsProc<SORTN_PUTFONTTABLEENTRY>(putFontEntry)},
        {SORTN_ENDFONTTABLE, SOAsProc<SORTN_ENDFONTTABLE>(endFonts)},
        {SORTN_PUTCHARFONTBYID, SOAsProc<SORTN_PUTCHARFONTBYID>(fontById)},
        {SORTN_PUTCHARFONTBYNAME, SOAsProc<SORTN_PUTCHARFONTBYNAME>(fontByName)},
        {SORTN_PUTPARASPACING, SOAsProc<SORTN_PUTPARASPACING>(putSpacing)},
        {SORTN_STARTHDRINFO, SOAsProc<SORTN_STARTHDRINFO>(startHdr)},
        {SORTN_ENDHDRINFO, SOAsProc<SORTN_ENDHDRINFO>(endHdr)},
        {SORTN_PUTHDRENTRY, SOAsProc<SORTN_PUTHDRENTRY>(putHdr)},
        {SORTN_STARTPALETTE, SOAsProc<SORTN_STARTPALETTE>(startPalette)},
        {SORTN_PUTPALETTEENTRY, SOAsProc<SORTN_PUTPALETTEENTRY>(paletteEntry)},
        {SORTN_ENDPALETTE, SOAsProc<SORTN_ENDPALETTE>(endPalette)},
        {SORTN_PUTVECTORHEADER, SOAsProc<SORTN_PUTVECTORHEADER>(vectorHeader)},
        {SORTN_VECTOROBJECT, SOAsProc<SORTN_VECTOROBJECT>(vectorObject)},
        {SORTN_VECTORATTR, SOAsProc<SORTN_VECTORATTR>(vectorObject)},
    };
    // Set before the routines, which can do nothing without the host behind this value.
    rtns_.SetUser(reinterpret_cast<SOUSER>(this), 0, block_);
    for (const auto& e : set) rtns_.SetSortN(e.n, e.p, block_);
}

SHORT FilterHost::openBytes(const std::vector<uint8_t>& bytes, WORD formatId) {
    close();
    // The host keeps its own copy, so the caller's vector may go away while the file is open.
    bytes_ = bytes;
    auto* mem = new MemFile(bytes_.data(), bytes_.size(), "FILE.BIN");
    file_ = &mem->h;
    ownsMem_ = true;
    block_ = rtns_.AllocProc();
    rtns_.LocalUp(file_, &reader_, block_);
    // Before StreamOpen, so that output made during the open already reaches the log.
    install();
    SHORT r = rtns_.StreamOpen(reader_, formatId, "FILE.BIN", &info_, block_);
    // A negative result is a failed open: the block, reader and file are released at once and the
    // result still goes to the caller.
    if (r < 0) close();
    else afterOpen();
    return r;
}

SHORT FilterHost::openPath(const std::string& path, WORD formatId) {
    close();
    IOFILE f = nullptr;
    // A file that cannot be opened answers -1 before a block exists, so there is nothing to
    // release.
    if (IOOPEN(&f, IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), IOF_READ) != 0) return -1;
    block_ = rtns_.AllocProc();
    rtns_.LocalUp(f, &reader_, block_);
    install();
    SHORT r = rtns_.StreamOpen(reader_, formatId, path.c_str(), &info_, block_);
    file_ = f;
    if (r < 0) close();
    else afterOpen();
    return r;
}

// Can be called at any time, also twice or with nothing open. Restart states and the break count
// go even then, as they belong to the old stream; the log stays, so lines from several opens add
// up until the caller clears it.
void FilterHost::close() {
    restarts.clear();
    sectionStart_.clear();
    breaks_ = 0;
    if (!block_) return;
    rtns_.StreamClose(reader_, block_);
    IOFILE f = nullptr;
    // LocalDown hands the file back through f. It is needed after the block is freed, to dispose
    // of the file itself.
    rtns_.LocalDown(reader_, &f, block_);
    rtns_.FreeProc(block_);
    block_ = nullptr;
    reader_ = nullptr;
    // openBytes stored the address of the h member, so this cast holds only while h is at the very
    // start of MemFile. Files from openPath are closed through their own Close.
    if (f && ownsMem_) delete reinterpret_cast<MemFile*>(f);
    else if (f) f->Close(f);
    file_ = nullptr;
    ownsMem_ = false;
}

// Starts the next section and must precede its reads. Columns and fields are cleared before the
// call because the filter may describe the new section's during it.
void FilterHost::section() {
    columns_ = 0;
    fields_.clear();
    rtns_.StreamSection(reader_, block_);
}

void FilterHost::readAll(int maxReads) {
    for (int i = 0; i < maxReads; ++i) {
        size_t before = log.size();
        rtns_.StreamRead(reader_, block_);
        // Two ways to finish early: the last line is the break that ends the data, or a read added
        // no line, which would otherwise repeat without progress.
        if (!log.empty() && log.back() == "break 2") return;
        if (log.size() == before) return;
    }
}

WORD FilterHost::onBreak(WORD type, DWORD) {
    last_ = type;
    // Logged before a state is taken, so a saved log index points just past the break and a
    // replay's lines start with what follows it.
    say("break " + std::to_string(type));
    // A break ends the record as far as fields go: the next value belongs to the first field
    // again.
    fieldIndex_ = 0;
    if (stopAtBreaks) {
        // The state is taken inside the filter's own call, while its position is exactly at this
        // break.
        if (record) restarts.push_back(state());
        ++breaks_;
        if (exhausted()) return 1;
        // Positive during a replay alone. With 2 breaks asked for, the first takes it to 1 and
        // goes on by the rules below; the second takes it to 0 and stops the read.
        if (breaksLeft_ > 0 && --breaksLeft_ == 0) return 1;
        // With stopAfter at 2, breaks 3, 6, 9 and so on answer 1, whatever their type; with 0,
        // each break does.
        if (stopAfter >= 0 && breaks_ % (stopAfter + 1) == 0) return 1;
        return type == SOBREAK_CELL ? 0 : 1;
    }
    // From here on stopAtBreaks is off. The end of the data stops the read and is never a restart
    // point.
    if (type == SOBREAK_EOF) return 1;
    if (!isRestartBreak(type)) return 0;
    if (mode_ == Mode::collect) {
        rtns_.StreamTell(reader_, block_);
        std::vector<BYTE> save(saveSize_);
        rtns_.GetData(save.data(), block_);
        saves_.push_back(std::move(save));
        // Taken after the break's own line, so the stretch from one point to the next ends with
        // the break that closes it. A rebuild logs that closing break too, and the two line up.
        pointAt_.push_back(log.size());
    } else if (mode_ == Mode::rebuild) {
        return 1;
    }
    return 0;
}

// Fills in two low-byte-first words, first and last column. With 5 columns, firstWanted 2 and
// lastWanted -1, the bytes are 02 00 04 00. Other items leave the buffer untouched.
void FilterHost::onGetInfo(WORD item, void* out) {
    if (item != 1) return;
    BYTE* p = static_cast<BYTE*>(out);
    WORD last = lastWanted >= 0 ? WORD(lastWanted) : WORD(columns_ - 1);
    p[0] = BYTE(firstWanted);
    p[1] = BYTE(firstWanted >> 8);
    p[2] = BYTE(last);
    p[3] = BYTE(last >> 8);
}

void FilterHost::onFieldInfo(const BYTE* f) {
    WORD type = w16(f + 46), length = w16(f + 54);
    // Values arrive later without a type, so onField looks it up here by position; the order of
    // these calls must match the order of the values.
    fields_.push_back({type, length});
    log.push_back("field " + std::to_string(w32(f + 2)) + " " +
                  textOf(reinterpret_cast<const char*>(f + 6), strnlen(reinterpret_cast<const char*>(f + 6), 40)) +
                  " t" + std::to_string(type) + " " + hex(f + 48, 6) + " l" + std::to_string(length) + " a" +
                  std::to_string(w16(f + 56)));
}

void FilterHost::onField(const void* d) {
    WORD type = fieldIndex_ < fields_.size() ? fields_[fieldIndex_].first : 0;
    WORD length = fieldIndex_ < fields_.size() ? fields_[fieldIndex_].second : 0;
    // Advanced before the null test, so a missing value still uses up its field and the next one
    // gets the right type.
    ++fieldIndex_;
    if (!d) {
        log.push_back("value none");
        return;
    }
    const BYTE* p = static_cast<const BYTE*>(d);
    // Text ends at its NUL or at the field's fixed length, whichever comes first. A value past the
    // described fields has type 0 and is shown as 8 bytes.
    if (type == 11) log.push_back("value " + textOf(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), length)));
    else log.push_back("value " + hex(p, type == 6 || type == 7 ? 10 : 8));
}

std::string FilterHost::text() const {
    std::string s;
    for (const auto& l : log) {
        // The space in the prefix keeps "charx 72 0" out; only plain characters, paragraph breaks
        // and special 1 make up the text.
        if (l.rfind("char ", 0) == 0) s += char(std::atoi(l.c_str() + 5));
        else if (l == "break 1") s += '\n';
        else if (l.rfind("special 1 ", 0) == 0) s += '\t';
    }
    return s;
}

namespace {

// Lines that set state, and the key under which their value is kept.
bool stateKey(const std::string& line, std::string& key) {
    static const char* const kWhole[] = {"height", "align", "indents", "margins", "font", "fontid", "spacing"};
    std::string word = line.substr(0, line.find(' '));
    if (word == "attr") {
        key = "attr" + line.substr(5, line.find(' ', 5) - 5);
        return true;
    }
    for (const char* w : kWhole)
        if (word == w) {
            key = word;
            return true;
        }
    if (word == "tabs" || word == "tab" || word == "endtabs") {
        key = "tabs";
        return true;
    }
    return false;
}

}  // namespace

// Folds state lines into the map and pairs each content line with the map as it then stands. "attr
// 2 1", "height 24", "char 72" give one item, "char 72 | attr2=on height=24". Repeating a state
// line changes nothing, so a filter may send its state again after a restart and still compare
// equal.
std::vector<std::string> effectiveItems(const std::vector<std::string>& lines, size_t from, size_t to,
                                        std::map<std::string, std::string>& state) {
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        const std::string& l = lines[i];
        std::string key;
        if (stateKey(l, key)) {
            // "tabs" starts an empty list, each "tab" adds its numbers and a comma, and "endtabs"
            // changes nothing.
            if (key == "tabs") {
                if (l == "tabs") state[key] = "";
                else if (l != "endtabs") state[key] += l.substr(4) + ",";
            } else if (key.rfind("attr", 0) == 0) {
                // Switching off erases the key, so an attribute turned off and one never set look
                // the same.
                if (l.back() == '1') state[key] = "on";
                else state.erase(key);
            } else {
                state[key] = l.substr(l.find(' ') + 1);
            }
            continue;
        }
        std::string item = l + " |";
        for (const auto& [k, v] : state) item += " " + k + "=" + v;
        out.push_back(item);
    }
    return out;
}

// Needs stopAtBreaks off, since onBreak then looks at mode_; with it on, no points are collected
// and the answer is 0. The section must be the one StreamSection gives next.
size_t FilterHost::restartCheck(std::vector<Mismatch>& mismatches, size_t maxPoints) {
    log.clear();
    saves_.clear();
    pointAt_.clear();
    mode_ = Mode::collect;
    section();
    size_t start = log.size();
    readAll();
    mode_ = Mode::plain;
    std::vector<std::string> first = log;

    // State in force at each restart point of the first pass.
    std::map<std::string, std::string> state;
    std::vector<std::map<std::string, std::string>> stateAt;
    size_t at = start;
    for (size_t p : pointAt_) {
        // Each step folds only the lines since the previous point, and state carries over from one
        // to the next.
        effectiveItems(first, at, p, state);
        stateAt.push_back(state);
        at = p;
    }

    size_t points = std::min(saves_.size(), maxPoints);
    for (size_t k = 0; k < points; ++k) {
        // With points at 10 and 25 in a log of 40 lines, the stretches are 10 to 25 and 25 to 40.
        size_t end = k + 1 < pointAt_.size() ? pointAt_[k + 1] : first.size();
        // Both sides start from copies of the same state, as a restarted filter need not repeat
        // what was already in force.
        auto s1 = stateAt[k];
        auto expected = effectiveItems(first, pointAt_[k], end, s1);
        log.clear();
        mode_ = Mode::rebuild;
        // The save data goes back before the seek, which works from it. One read is enough, as
        // onBreak answers 1 at the next restart break.
        rtns_.SetData(saves_[k].data(), block_);
        rtns_.StreamSeek(reader_, block_);
        rtns_.StreamRead(reader_, block_);
        mode_ = Mode::plain;
        auto s2 = stateAt[k];
        auto got = effectiveItems(log, 0, log.size(), s2);
        size_t n = std::max(expected.size(), got.size());
        for (size_t i = 0; i < n; ++i) {
            std::string e = i < expected.size() ? expected[i] : "(nothing)";
            std::string g = i < got.size() ? got[i] : "(nothing)";
            if (e != g) {
                mismatches.push_back({k, e, g});
                // Only the first difference of a point is kept, since later ones usually just
                // follow from it.
                break;
            }
        }
    }
    // The caller finds the first pass in the log, not the last rebuild.
    log = first;
    return points;
}

FilterHost::Restart FilterHost::state() {
    Restart r;
    r.save.resize(saveSize_);
    r.section.resize(sectionSize_);
    // Tell comes first so that the save data fetched next includes the position.
    rtns_.StreamTell(reader_, block_);
    rtns_.GetData(r.save.data(), block_);
    if (sectionSize_) rtns_.GetSectionData(r.section.data(), block_);
    r.logIndex = log.size();
    return r;
}

int FilterHost::readSections(int limit) {
    int sections = 0;
    for (;;) {
        if (exhausted()) break;
        section();
        ++sections;
        // Taken after the section is started and before its first read, so replaySection can
        // return to its very beginning.
        sectionStart_.push_back(state());
        WORD last = 0;
        for (int guard = 0; guard < 1000000; ++guard) {
            // Cleared before each read, so a 0 afterwards means the read met no break and the loop
            // must end.
            last_ = 0;
            rtns_.StreamRead(reader_, block_);
            last = last_;
            if (last == SOBREAK_SECTION || last == SOBREAK_EOF || last == 0 || exhausted()) break;
        }
        // Only a section break promises another section; the end of the data, a read without a
        // break, the break limit or the caller's limit ends the count.
        if (last != SOBREAK_SECTION || sections >= limit) break;
    }
    return sections;
}

// Needs stopAtBreaks on, because breaksLeft_ is counted down only in that branch of onBreak. An
// unknown k throws. Replayed breaks still count towards breakLimit and stopAfter.
std::vector<std::string> FilterHost::replay(size_t k, int breaks) {
    const Restart& r = restarts.at(k);
    // Section data, then save data, then the seek: the filter must have both back before it
    // repositions itself.
    if (sectionSize_) rtns_.SetSectionData(r.section.data(), block_);
    rtns_.SetData(r.save.data(), block_);
    rtns_.StreamSeek(reader_, block_);
    const size_t from = log.size();
    const bool saved = record;
    // Recording during a replay would add to restarts, which could move its storage under r and
    // upset the pop in replaySection.
    record = false;
    breaksLeft_ = breaks;
    for (int guard = 0; guard < 100000 && breaksLeft_ > 0; ++guard) {
        last_ = 0;
        rtns_.StreamRead(reader_, block_);
        if (last_ == 0 || last_ == SOBREAK_EOF || last_ == SOBREAK_SECTION || exhausted()) break;
    }
    breaksLeft_ = -1;
    record = saved;
    std::vector<std::string> out(log.begin() + long(from), log.end());
    // The replayed lines are handed over and cut off again, so saved log indexes and the first
    // pass stay valid.
    log.resize(from);
    return out;
}

std::vector<std::string> FilterHost::replaySection(size_t k, int breaks) {
    // Lends the section's start to replay as a temporary last entry. A bad k throws before the
    // push, leaving restarts unchanged.
    restarts.push_back(sectionStart_.at(k));
    std::vector<std::string> out = replay(restarts.size() - 1, breaks);
    restarts.pop_back();
    return out;
}

// An empty prefix matches each line. "tab" also finds "tabs", so add the space to pick out one
// word.
std::vector<std::string> FilterHost::lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

// Keeps NULs and turns negative chars into 128 to 255.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
