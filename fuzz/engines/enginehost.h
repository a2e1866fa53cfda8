// What the engine fuzz harnesses share: a fixed 7-pixel font, drawing brackets on the display
// window's DC, a host window with a display child and scroll bars, the engine and its filters
// loaded from a sandbox, and the display structure an engine is opened with.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "kq/kqde.h"
#include "kq/kqfilta.h"
#include "kq/kqvwin.h"
#include "kq/vwfont.h"
#include "../driver/printers.h"
#include "sandbox.h"
#include "win/windows.h"

namespace enginehost {

inline VWFONTINFO g_font;

inline VWFONTINFO* getFont(DEDISPLAY*, WORD, VWFONTSPEC*) { return &g_font; }
inline void releaseFont(DEDISPLAY*, VWFONTINFO*) {}
inline HFONT selectFont(DEDISPLAY*, VWFONTINFO*) { return nullptr; }
inline void beginDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount++ == 0) d->outputDC = GetDC(de->display);
}
inline void endDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount && --d->drawCount == 0) {
        ReleaseDC(de->display, d->outputDC);
        d->outputDC = nullptr;
    }
}

// One paint of `rc` inside a drawing bracket.
inline void paint(DEHEADER* de, RECT rc) {
    beginDraw(de);
    de->proc(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc), de);
    endDraw(de);
}

struct Host {
    ViewerSandbox box;
    std::string engines = box.file("engines");
    std::string dir;  // where the built libraries are
    HWND host = nullptr, display = nullptr, hs = nullptr, vs = nullptr;
    LPDEPROC proc = nullptr;
    Host(const char* prefix, const char* engine, std::initializer_list<const char*> filters) : box(nullptr, prefix) {
        WinInitModules();
        char self[4096] = {};
        GetModuleFileName(GetModuleHandle("KQVWIN"), self, sizeof self);
        dir = std::filesystem::path(self).parent_path().string();
        HoldPrinterDrivers(dir);
        std::filesystem::create_directories(engines);
        std::filesystem::copy_file(dir + "/" + engine, engines + "/" + engine);
        VWSetEngineDirectory(engines.c_str());
        std::string filterDir = box.file("filters");
        std::filesystem::create_directories(filterDir);
        for (const char* f : filters) {
            std::filesystem::copy_file(dir + "/" + f, filterDir + "/" + f);
            // Held for the whole run: libFuzzer's counters of an unloaded library would dangle.
            LoadLibrary((filterDir + "/" + f).c_str());
        }
        FASetFilterDirectory(filterDir.c_str());
        HINSTANCE lib = LoadLibrary((engines + "/" + engine).c_str());
        proc = WinProcAs<LPDEPROC>(GetProcAddress(lib, MAKEINTRESOURCE(DEPROC_ORDINAL)));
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

    // A view of `path` as `formatId`, read to its end, paged down and right and painted.
    HWND view(const std::string& path, WORD formatId) const {
        HWND v = CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 180, host, nullptr, nullptr, nullptr);
        if (!v) return nullptr;
        VWVIEWFILEREC rec{};
        rec.size = sizeof rec;
        rec.specType = IOTYPE_HOSTPATH;
        rec.spec = const_cast<char*>(path.c_str());
        rec.formatId = formatId;
        SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
        for (int i = 0; i < 50 && !VWFileCompletelyRead(v); ++i) SendMessage(v, VWM_IDLE, 0, 0);
        SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
        SendMessage(v, WM_HSCROLL, SB_PAGERIGHT, 0);
        UpdateWindow(v);
        return v;
    }

    // The display structure of a chunked file `fa`, in `block`, drawing through `draw`.
    DEHEADER* displayFor(std::vector<BYTE>& block, DEDRAWINFO& draw, HGLOBAL fa) const {
        block.assign(proc(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr), 0);
        auto* de = reinterpret_cast<DEHEADER*>(block.data());
        draw = DEDRAWINFO{};
        draw.outputDpi = draw.formatDpi = 96;
        draw.outputKind = draw.formatKind = 2;
        de->fa = fa;
        de->viewFlags = 1;
        de->proc = proc;
        de->getFont = getFont;
        de->releaseFont = releaseFont;
        de->selectFont = selectFont;
        de->beginDraw = beginDraw;
        de->endDraw = endDraw;
        de->drawInfo = &draw;
        de->display = display;
        de->hscroll = hs;
        de->vscroll = vs;
        return de;
    }
};

}  // namespace enginehost
