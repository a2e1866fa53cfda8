// Outside bytes that reach the document engine: a file viewed as a FulText, Sprint or
// SmartWare II document through the view window (first byte even; its next bits choose the
// format), or the bytes of a damaged text chunk laid out, painted, walked and selected (first
// byte odd): they replace the text of a chunked document's first chunk, which is then also
// copied in every clipboard format, searched and printed.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "chunkedfile.h"
#include "ftdwriter.h"
#include "enginehost.h"
#include "kq/kqvwin.h"

namespace {


struct World : enginehost::Host {
    std::string sample = box.file("sample.ftd");
    World() : Host("kqdedocfuzz", "KQDEDOC.DLL", {"KQVSFTD.DLL", "KQVSSPT.DLL", "KQVSSMT.DLL"}) {
        ftd::Writer w;
        for (int i = 0; i < 40; ++i) w.text("A paragraph of the sample, long enough to wrap in the window.").para();
        std::ofstream(sample, std::ios::binary) << w.bytes;
    }
};

void viewFile(World& w, const uint8_t* data, size_t size) {
    static const WORD kFormats[] = {1098, 1022, 1010};
    std::string path = w.box.file("file.doc");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    HWND v = w.view(path, kFormats[(data[0] >> 1) % 3]);
    if (!v) return;
    MoveWindow(v, 0, 0, 200, 150, TRUE);
    UpdateWindow(v);
    DestroyWindow(v);
}

void damagedChunk(World& w, const uint8_t* data, size_t size) {
    LPDEPROC DEPROC = w.proc;
    if (!DEPROC) return;
    ChunkedFile f(w.sample, 1098);
    if (!f.ready) return;
    f.readAhead();
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(f.fa, 0);
    if (!si) return;
    HGLOBAL chunk = _CHGETCHUNK(0, 0, f.fa);
    auto* info = static_cast<CHCHUNKINFO*>(GlobalLock(si->chunkTable));
    BYTE* text = chunk ? static_cast<BYTE*>(GlobalLock(chunk)) : nullptr;
    size_t room = chunk ? GlobalSize(chunk) : 0;
    if (text && info && room >= 2) {
        size_t n = std::min(size - 1, room);
        std::memcpy(text, data + 1, n);
        info[0].text.used = static_cast<WORD>(std::min<size_t>(n, room - 2));
        info[0].flags2 = data[0] & 0x08 ? CHCF2_INTABLE : 0;
    }
    if (text) GlobalUnlock(chunk);
    GlobalUnlock(si->chunkTable);
    _CHUNLOCKSECTIONINFO();

    static std::vector<BYTE> block;
    DEDRAWINFO draw;
    DEHEADER* de = w.displayFor(block, draw, f.fa);
    DEPROC(DEM_OPEN, 0, 0, de);
    RECT rc{0, 0, 300, 180};
    enginehost::paint(de, rc);
    DEPROC(WM_VSCROLL, SB_PAGEDOWN, 0, de);
    DEPROC(WM_KEYDOWN, VK_RIGHT, 1, de);
    DEPROC(WM_KEYDOWN, VK_DOWN, 1, de);
    DEPROC(WM_KEYDOWN, VK_END, 0, de);
    DEPROC(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(40, 20), de);
    DEPROC(WM_LBUTTONUP, 0, MAKELPARAM(120, 60), de);
    DEPROC(VWM_SELECTALL, 0, 0, de);
    // Every clipboard writer over the selection, and searches both ways.
    for (DWORD format = 1; format <= 0x40; format <<= 1) {
        DERENDERREC r{};
        r.size = sizeof r;
        r.format = format;
        DEPROC(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r), de);
        if (r.data) GlobalFree(r.data);
    }
    VWSEARCHREC find{};
    find.size = sizeof find;
    std::memcpy(find.text, "a ", 2);
    find.length = 2;
    find.matchCase = static_cast<WORD>(data[0] & 0x10 ? 2 : 1);
    find.start = 1;
    find.direction = 1;
    DEPROC(VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&find), de);
    DEPROC(VWM_SEARCHNEXT, 2, 0, de);
    // A print pass on a memory DC, a few pages at most.
    {
        BYTE pass[16] = {};
        DEPASSREC rec{};
        rec.whole = 1;
        rec.bodyBottom = 200;
        rec.bodyRight = 300;
        rec.dpi = 96;
        rec.passBlock = pass;
        HDC mf = CreateMetaFile(nullptr);
        draw.outputDC = mf;
        de->headerFlags |= DEHF_PASS;
        DEPROC(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec), de);
        for (int page = 0; page < 4 && DEPROC(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec), de); ++page) {
        }
        DEPROC(DEM_PASSEND, 0, reinterpret_cast<LPARAM>(&rec), de);
        de->headerFlags &= static_cast<WORD>(~DEHF_PASS);
        draw.outputDC = nullptr;
        DeleteMetaFile(CloseMetaFile(mf));
    }
    RECT small{0, 0, 120, 90};
    DEPROC(DEM_SIZE, 0, reinterpret_cast<LPARAM>(&small), de);
    enginehost::paint(de, small);
    DWORD ext[2];
    DEPROC(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext), de);
    DEPROC(DEM_CLOSE, 0, 0, de);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 2) return 0;
    if (data[0] & 1) damagedChunk(w, data, size);
    else viewFile(w, data, size);
    return 0;
}
