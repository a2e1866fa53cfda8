// Outside bytes that reach the vector engine: a damaged vector chunk (first byte odd) that
// replaces the start of the first chunk of a notebook's graph, played on the screen, into a
// bitmap, a metafile and a page, zoomed and selected; or a native metafile file (first byte
// even: bits 1-2 choose the bare, placeable or prefixed form) opened, painted and printed.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "chunkedfile.h"
#include "enginehost.h"
#include "kq/kqvwin.h"
#include "qpwwriter.h"

namespace {

constexpr WORD kQpw = 1420;

// The loop fills rows 1 to 3 with labels in column 0 and the integers 7, 14 and 21 in column 1, so
// the graph has cells to draw from.
std::vector<uint8_t> notebook() {
    qpwtest::Notebook nb;
    qpwtest::Graph g;
    g.name = "G";
    g.series = {{1, 0, 1, 1, 3}};
    g.xLabels = qpwtest::Range{0, 0, 0, 1, 3};
    qpwtest::Bytes d = qpwtest::DefaultDescription();
    qpwtest::Put16(d, 2, 3);
    g.description = d;
    nb.graph(g);
    qpwtest::Sheet& a = nb.sheet(0);
    for (uint16_t r = 1; r <= 3; ++r) {
        a.label(0, r, "'Q");
        a.integer(1, r, int16_t(r * 7));
    }
    return nb.build();
}

struct World : enginehost::Host {
    std::string sheet = box.file("graph.wb1");
    World() : Host("kqdevecfuzz", "KQDEVEC.DLL", {"KQVSQPW2.DLL"}) {
        auto nb = notebook();
        std::ofstream(sheet, std::ios::binary).write(reinterpret_cast<const char*>(nb.data()), std::streamsize(nb.size()));
    }
};

// Runs one display from DEM_OPEN to DEM_CLOSE, so the caller must have set the section, format and
// file fields beforehand.
void exercise(LPDEPROC DEPROC, DEHEADER* de) {
    DEPROC(DEM_OPEN, 0, 0, de);
    RECT rc{0, 0, 300, 180};
    enginehost::paint(de, rc);
    for (int i = 0; i < 5; ++i) DEPROC(DEM_IDLE, 0, 0, de);
    DEPROC(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(50, 50), de);
    DEPROC(WM_RBUTTONUP, 0, MAKELPARAM(50, 50), de);
    DEPROC(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5), de);
    DEPROC(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 40), de);
    DEPROC(WM_LBUTTONUP, 0, MAKELPARAM(60, 40), de);
    DERENDERREC render{sizeof(DERENDERREC), VWCF_DIB, nullptr, 0, 0xFFFFFFFF};
    if (DEPROC(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&render), de) && render.data) GlobalFree(render.data);
    DEPROC(VWM_SELECTALL, 0, 0, de);
    // The record is reused, so its data is cleared first; otherwise the handle freed above could
    // be taken for a new result and freed twice.
    render.format = VWCF_METAFILE;
    render.data = nullptr;
    if (DEPROC(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&render), de) && render.data) {
        auto* mp = static_cast<METAFILEPICT*>(GlobalLock(render.data));
        // The metafile is an object of its own that freeing the block would not release, and its
        // handle can be read only while the block is locked.
        DeleteMetaFile(mp->hMF);
        GlobalUnlock(render.data);
        GlobalFree(render.data);
    }
    DEPROC(WM_KEYDOWN, VK_END, 0, de);
    enginehost::paint(de, rc);
    HDC mf = CreateMetaFile(nullptr);
    DEDRAWINFO* saved = de->drawInfo;
    DEDRAWINFO page = *saved;
    page.outputDC = mf;
    page.outputKind = 3;
    // Starting at 1 keeps beginDraw from replacing the metafile DC with the window's: the count
    // goes to 2 and back to 1, never through 0.
    page.drawCount = 1;
    de->drawInfo = &page;
    WORD block = 0;
    DEPASSREC pass{};
    pass.whole = 1;
    pass.passBlock = &block;
    DEPROC(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&pass), de);
    DEPROC(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&pass), de);
    DEPROC(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&pass), de);
    de->drawInfo = saved;
    DeleteMetaFile(CloseMetaFile(mf));
    DEPROC(DEM_CLOSE, 0, 0, de);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 2 || !w.proc) return 0;
    ChunkedFile f(w.sheet, kQpw);
    if (!f.ready) return 0;
    f.readAhead();
    // displayFor refills this with zeros for each input, so only the storage outlives a run.
    static std::vector<BYTE> block;
    DEDRAWINFO draw;
    DEHEADER* de = w.displayFor(block, draw, f.fa);
    de->section = 1;
    de->sectionType = 6;
    IOFILE raw = nullptr;
    if (data[0] & 1) {
        HGLOBAL chunk = _CHGETCHUNK(1, 0, f.fa);
        BYTE* bytes = chunk ? static_cast<BYTE*>(GlobalLock(chunk)) : nullptr;
        if (bytes) {
            // A short input leaves the chunk's tail as the filter wrote it: 10 input bytes replace
            // the first 9.
            size_t n = std::min(size - 1, static_cast<size_t>(GlobalSize(chunk)));
            std::memcpy(bytes, data + 1, n);
            GlobalUnlock(chunk);
        }
    } else {
        // Four entries cover every value of the two bits, with 5000 listed twice; a first byte of
        // 4 gives index 2, hence 5006.
        static const WORD kFormats[] = {5000, 1508, 5006, 5000};
        de->formatId = kFormats[(data[0] >> 1) & 3];
        std::string path = w.box.file("file.wmf");
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before IOOPEN reads them.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (IOOPEN(&raw, IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), IOF_READ) != 0) return 0;
        de->file = raw;
    }
    exercise(w.proc, de);
    // Closed only after DEM_CLOSE, since the display holds this file; it stays null for a damaged
    // chunk.
    if (raw) raw->Close(raw);
    return 0;
}
