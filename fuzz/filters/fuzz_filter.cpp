// Any bytes through one stream filter (FUZZ_FILTER, format FUZZ_FORMAT): open, section,
// reads with a restart point at every break and a restart from a saved point now and then.
// Built once per filter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "memfile.h"
#include "kq/vwrtns.h"
#include "win/windows.h"

namespace {

// The sort callbacks are plain functions that ignore their SOUSER arguments, so they share their
// state through the one instance, g_run. The routine table, saveSize and save are set up once by
// load(), while the counters, flags and field table start afresh for each input.
struct Run {
    VWRTNS rtns{};
    VWBLOCK block = nullptr;
    FIREADER reader = nullptr;
    WORD saveSize = 0;
    std::vector<BYTE> save;
    unsigned breaks = 0;
    bool eof = false;
    std::vector<std::pair<WORD, WORD>> fields;  // announced: field type, fixed text length
    size_t field = 0;                            // field of the record in progress
};
Run g_run;

// ---- What the chunker and text access read of each output call ---------------------
// Every byte they would take is taken here too, so a value shorter than its announcement
// is an over-read the sanitizer sees; a field beyond the announced table stops the run.

volatile BYTE g_sink;
// XORs the bytes into a volatile sink, so the compiler can't drop the reads. A null pointer reads
// nothing, whatever the count.
void touch(const void* p, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    BYTE x = 0;
    for (size_t i = 0; p && i < n; ++i) x ^= b[i];
    g_sink = x;
}

// Bytes of a field value as the chunker stores it (a fixed text up to its NUL).
size_t fieldBytes(WORD type, WORD length, const BYTE* data) {
    switch (type) {
        case 4: case 5: case 8: return 8;
        case 6: case 7: return 10;
        case 9: case 10: case 12: return 0;
        // A fixed text is scanned no further than its announced length. With length 8, "ab" and a
        // NUL give 3 bytes, and eight characters without a NUL give 8.
        case 11: {
            size_t n = 0;
            while (n < length && data[n]) ++n;
            return n < length ? n + 1 : n;
        }
        default: return 4;
    }
}

// Null data reads nothing but still uses up a field, which keeps the index in step with the table.
// With no table announced, values are only counted.
WORD onField(const void* data, SOUSER, SOUSER) {
    Run& r = g_run;
    if (!r.fields.empty() && r.field >= r.fields.size()) std::abort();  // out of step with the table
    if (data && r.field < r.fields.size()) {
        auto [type, length] = r.fields[r.field];
        touch(data, fieldBytes(type, length, static_cast<const BYTE*>(data)));
    }
    ++r.field;
    return 0;
}
// Empties the table so that the announcements that follow replace the old ones. The field index is
// left alone, as only a break of type 5 or a new input resets it.
WORD onStartFieldInfo(SOUSER, SOUSER) {
    g_run.fields.clear();
    return 0;
}
WORD onFieldInfo(const BYTE* f, SOUSER, SOUSER) {
    if (!f) return 0;
    touch(f, 58);
    // Both words are little-endian, so bytes 0x10 and 0x01 at offset 54 give a length of 272.
    g_run.fields.push_back({WORD(f[46] | f[47] << 8), WORD(f[54] | f[55] << 8)});
    return 0;
}
WORD onColumnInfo(const BYTE* c, SOUSER, SOUSER) {
    touch(c, 46);
    return 0;
}
WORD onDataCell(const BYTE* c, SOUSER, SOUSER) {
    touch(c, 26);
    return 0;
}
WORD onTextCell(const BYTE* attrs, WORD count, const char* text, WORD, SOUSER, SOUSER) {
    touch(attrs, 6);
    touch(text, count);
    return 0;
}
WORD onMoreText(WORD count, const char* text, WORD, SOUSER, SOUSER) {
    touch(text, count);
    return 0;
}
// Serves both the first piece of a variable field and its continuations. The index moves on only
// with the piece whose more is zero, so a field sent in three pieces counts once.
WORD onVarField(const char* text, WORD count, WORD more, SOUSER, SOUSER) {
    touch(text, count);
    if (!more) ++g_run.field;
    return 0;
}
WORD onString(const BYTE* p, WORD count, SOUSER, SOUSER) {
    touch(p, count);
    return 0;
}
WORD onSized(WORD, WORD length, const void* data, SOUSER, SOUSER) {
    touch(data, length);
    return 0;
}

// Type 5 starts a new record at field 0. Type 2 ends the input and returns before a position is
// taken, so the saved block never describes the end.
WORD onBreak(WORD type, DWORD, SOUSER, SOUSER) {
    Run& r = g_run;
    if (type == 5) r.field = 0;
    if (type == 2) {
        r.eof = true;
        return 1;
    }
    r.rtns.StreamTell(r.reader, r.block);
    // Saves at breaks 1, 8, 15 and so on, while the return value is 1 at breaks 5, 10, 15. As 5
    // and 7 share no factor, the two fall together only now and then, first at break 15.
    if (++r.breaks % 7 == 1) r.rtns.GetData(r.save.data(), r.block);
    return r.breaks % 5 == 0;
}

WORD onGetInfo(WORD item, void* out, SOUSER, SOUSER) {
    if (item == 1) {
        auto* p = static_cast<BYTE*>(out);
        p[0] = p[1] = 0;
        p[2] = 20;
        p[3] = 0;
    }
    return 0;
}

// The library is loaded once per process and the outcome is remembered, so a failed load is not
// tried again.
bool load() {
    static bool done = false, ok = false;
    if (done) return ok;
    done = true;
    const char* bin = std::getenv("PELLORA_BIN");
    std::string path = std::string(bin ? bin : PELLORA_BIN_DIR) + "/" FUZZ_FILTER ".DLL";
    HINSTANCE h = LoadLibrary(path.c_str());
    if (WinLoadFailed(h)) return false;
    auto get = WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(VWGETRTNS_ORDINAL)));
    if (!get) return false;
    get(&g_run.rtns, VWRTNS_COUNT);
    // The size is asked for without a block, since the save buffer must be ready before the first
    // input allocates one.
    g_run.rtns.GetInfo(&g_run.saveSize, VWINFO_SAVESIZE, nullptr);
    g_run.save.assign(g_run.saveSize, 0);
    ok = true;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!load()) std::abort();
    Run& r = g_run;
    MemFile file(data, size, "FUZZ.BIN");
    r.block = r.rtns.AllocProc();
    r.rtns.LocalUp(&file.h, &r.reader, r.block);
    // The callbacks are set before StreamOpen, so output made while opening or reading already has
    // somewhere to go.
    r.rtns.SetSortN(SORTN_PUTBREAK, SOAsProc<SORTN_PUTBREAK>(onBreak), r.block);
    r.rtns.SetSortN(SORTN_GETINFO, SOAsProc<SORTN_GETINFO>(onGetInfo), r.block);
    r.rtns.SetSortN(SORTN_PUTFIELD, SOAsProc<SORTN_PUTFIELD>(onField), r.block);
    r.rtns.SetSortN(SORTN_STARTFIELDINFO, SOAsProc<SORTN_STARTFIELDINFO>(onStartFieldInfo), r.block);
    r.rtns.SetSortN(SORTN_PUTFIELDINFO, SOAsProc<SORTN_PUTFIELDINFO>(onFieldInfo), r.block);
    r.rtns.SetSortN(SORTN_PUTCOLUMNINFO, SOAsProc<SORTN_PUTCOLUMNINFO>(onColumnInfo), r.block);
    r.rtns.SetSortN(SORTN_PUTDATACELL, SOAsProc<SORTN_PUTDATACELL>(onDataCell), r.block);
    r.rtns.SetSortN(SORTN_PUTTEXTCELL, SOAsProc<SORTN_PUTTEXTCELL>(onTextCell), r.block);
    r.rtns.SetSortN(SORTN_PUTMORETEXT, SOAsProc<SORTN_PUTMORETEXT>(onMoreText), r.block);
    r.rtns.SetSortN(SORTN_PUTVARFIELD, SOAsProc<SORTN_PUTVARFIELD>(onVarField), r.block);
    r.rtns.SetSortN(SORTN_PUTMOREVARFIELD, SOAsProc<SORTN_PUTMOREVARFIELD>(onVarField), r.block);
    r.rtns.SetSortN(SORTN_PUTSTRING, SOAsProc<SORTN_PUTSTRING>(onString), r.block);
    r.rtns.SetSortN(SORTN_PUTARCHIVEFIELD, SOAsProc<SORTN_PUTARCHIVEFIELD>(onSized), r.block);
    r.rtns.SetSortN(SORTN_VECTOROBJECT, SOAsProc<SORTN_VECTOROBJECT>(onSized), r.block);
    r.rtns.SetSortN(SORTN_VECTORATTR, SOAsProc<SORTN_VECTORATTR>(onSized), r.block);
    VWOPENINFO info{};
    // g_run outlives each input, so leftovers such as an old field table would make onField abort
    // on a good stream.
    r.breaks = 0;
    r.eof = false;
    r.fields.clear();
    r.field = 0;
    // A negative result means the open failed. Reading and StreamClose are then skipped, but
    // LocalDown and FreeProc still run to undo the setup above.
    if (r.rtns.StreamOpen(r.reader, FUZZ_FORMAT, "FUZZ.BIN", &info, r.block) >= 0) {
        r.rtns.StreamSection(r.reader, r.block);
        // Gives the restart below a state of this input even if no break has saved one yet.
        // Otherwise the buffer would still hold the previous input's.
        r.rtns.GetData(r.save.data(), r.block);
        // Both limits bound the run, as one read may pass many breaks.
        for (int reads = 0; reads < 2000 && r.breaks < 2000 && !r.eof; ++reads) {
            unsigned before = r.breaks;
            // Reads 2, 5, 8 and so on first go back to the last saved point. The block's data must
            // be restored before StreamSeek, which works from it.
            if (reads % 3 == 2) {
                r.rtns.SetData(r.save.data(), r.block);
                r.rtns.StreamSeek(r.reader, r.block);
            }
            r.rtns.StreamRead(r.reader, r.block);
            if (r.breaks == before && !r.eof) break;  // a read that ends without a break
        }
        r.rtns.StreamClose(r.reader, r.block);
    }
    IOFILE f = nullptr;
    r.rtns.LocalDown(r.reader, &f, r.block);
    r.rtns.FreeProc(r.block);
    return 0;
}
