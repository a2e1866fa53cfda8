// Outside bytes that reach the document engine: a file viewed as a FulText, Sprint or
// SmartWare II document through the view window (first byte even; its next bits choose the
// format), or the bytes of a damaged text chunk laid out, painted, walked and selected (first
// byte odd): they replace the text of a chunked document's first chunk.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "chunkedfile.h"
#include "ftdwriter.h"
#include "kq/kqde.h"
#include "kq/kqfilta.h"
#include "kq/kqvwin.h"
#include "kq/vwfont.h"
#include "sandbox.h"
#include "win/windows.h"

namespace {

VWFONTINFO g_font;

VWFONTINFO* getFont(DEDISPLAY*, WORD, VWFONTSPEC*) { return &g_font; }
void releaseFont(DEDISPLAY*, VWFONTINFO*) {}
HFONT selectFont(DEDISPLAY*, VWFONTINFO*) { return nullptr; }
void beginDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount++ == 0) d->outputDC = GetDC(de->display);
}
void endDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount && --d->drawCount == 0) {
        ReleaseDC(de->display, d->outputDC);
        d->outputDC = nullptr;
    }
}

struct World {
    ViewerSandbox box{nullptr, "kqdedocfuzz"};
    std::string engines = box.file("engines");
    std::string sample = box.file("sample.ftd");
    std::string dir;
    HWND host = nullptr, display = nullptr, hs = nullptr, vs = nullptr;
    LPDEPROC proc = nullptr;
    World() {
        WinInitModules();
        char self[4096] = {};
        GetModuleFileName(GetModuleHandle("KQVWIN"), self, sizeof self);
        dir = std::filesystem::path(self).parent_path().string();
        std::filesystem::create_directories(engines);
        std::filesystem::copy_file(dir + "/KQDEDOC.DLL", engines + "/KQDEDOC.DLL");
        VWSetEngineDirectory(engines.c_str());
        std::string filters = box.file("filters");
        std::filesystem::create_directories(filters);
        for (const char* f : {"KQVSFTD.DLL", "KQVSSPT.DLL", "KQVSSMT.DLL"}) {
            std::filesystem::copy_file(dir + "/" + f, filters + "/" + f);
            // Held for the whole run: libFuzzer's counters of an unloaded library would dangle.
            LoadLibrary((filters + "/" + f).c_str());
        }
        FASetFilterDirectory(filters.c_str());
        HINSTANCE engine = LoadLibrary((engines + "/KQDEDOC.DLL").c_str());
        proc = WinProcAs<LPDEPROC>(GetProcAddress(engine, MAKEINTRESOURCE(DEPROC_ORDINAL)));
        ftd::Writer w;
        for (int i = 0; i < 40; ++i) w.text("A paragraph of the sample, long enough to wrap in the window.").para();
        std::ofstream(sample, std::ios::binary) << w.bytes;
        g_font.lineHeight = 16;
        g_font.ascent = 13;
        g_font.descent = 3;
        g_font.aveWidth = 7;
        for (WORD& x : g_font.widths) x = 7;
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "FUZZHOST";
        RegisterClass(&wc);
        host = CreateWindow("FUZZHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
        display = CreateWindow("FUZZHOST", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 180, host, nullptr, nullptr, nullptr);
        hs = CreateWindow("SCROLLBAR", "", WS_CHILD | SBS_HORZ, 0, 180, 300, 20, host, nullptr, nullptr, nullptr);
        vs = CreateWindow("SCROLLBAR", "", WS_CHILD | SBS_VERT, 300, 0, 20, 180, host, nullptr, nullptr, nullptr);
    }
};

void viewFile(World& w, const uint8_t* data, size_t size) {
    static const WORD kFormats[] = {1098, 1022, 1010};
    std::string path = w.box.file("file.doc");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    HWND v = CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 180, w.host, nullptr, nullptr, nullptr);
    if (!v) return;
    VWVIEWFILEREC rec{};
    rec.size = sizeof rec;
    rec.specType = IOTYPE_HOSTPATH;
    rec.spec = const_cast<char*>(path.c_str());
    rec.formatId = kFormats[(data[0] >> 1) % 3];
    SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    for (int i = 0; i < 50 && !VWFileCompletelyRead(v); ++i) SendMessage(v, VWM_IDLE, 0, 0);
    SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
    SendMessage(v, WM_HSCROLL, SB_PAGERIGHT, 0);
    UpdateWindow(v);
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
    block.assign(DEPROC(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr), 0);
    auto* de = reinterpret_cast<DEHEADER*>(block.data());
    DEDRAWINFO draw{};
    draw.outputDpi = draw.formatDpi = 96;
    draw.outputKind = draw.formatKind = 2;
    de->fa = f.fa;
    de->viewFlags = 1;
    de->proc = DEPROC;
    de->getFont = getFont;
    de->releaseFont = releaseFont;
    de->selectFont = selectFont;
    de->beginDraw = beginDraw;
    de->endDraw = endDraw;
    de->drawInfo = &draw;
    de->display = w.display;
    de->hscroll = w.hs;
    de->vscroll = w.vs;
    DEPROC(DEM_OPEN, 0, 0, de);
    RECT rc{0, 0, 300, 180};
    beginDraw(de);
    DEPROC(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc), de);
    endDraw(de);
    DEPROC(WM_VSCROLL, SB_PAGEDOWN, 0, de);
    DEPROC(WM_KEYDOWN, VK_RIGHT, 1, de);
    DEPROC(WM_KEYDOWN, VK_DOWN, 1, de);
    DEPROC(WM_KEYDOWN, VK_END, 0, de);
    DEPROC(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(40, 20), de);
    DEPROC(WM_LBUTTONUP, 0, MAKELPARAM(120, 60), de);
    DEPROC(2052, 0, 0, de);  // select all
    RECT small{0, 0, 120, 90};
    DEPROC(DEM_SIZE, 0, reinterpret_cast<LPARAM>(&small), de);
    beginDraw(de);
    DEPROC(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&small), de);
    endDraw(de);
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
