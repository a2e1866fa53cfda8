// qvvelk FILE [--zoom N] [--scroll X,Y] [--size WxH] [--png OUT] [--pdf OUT] [--save OUT]
//             [--clip OUT] [--window]
//
// Views FILE in a component viewer window ("ViewVelkWndClass" of QVVELK.DLL) as the mail
// client would: the viewer is handed a temporary copy of FILE (it deletes what it views), the
// Viewing Options dialog runs unless the client's option 7/116 is 0 (headless, it takes its
// preselection), the zoom (1-5, by the zoom keys) and the scroll position (by the scroll bars) are set, and
// the window is written as a PNG. --pdf prints the picture to a PDF, --save saves a copy of the
// viewed file, --clip copies the picture to the clipboard and writes its bitmap as a PNG (the
// framework puts OLE 1 objects on the clipboard, and nothing for a component library's picture:
// that fails with its reason).
// With --window the screen is shown on the X display from the start (the Viewing Options
// dialog too), and the viewer, in a frame window, stays until that window is closed.
// Output: "shown FORMAT WIDTHxHEIGHT zoom Z scroll X,Y of MAXX,MAXY", one line per step done,
// then every error report as "report MODULE LINE CODE".
// Exit codes: 0 done, 1 a step failed (the reason on standard error), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "qvutil/qvutil.h"
#include "qvvelk/qvvelk.h"
#include "win/print.h"
#include "win/screen.h"
#include "win/windows.h"

namespace {

HWND g_viewer = nullptr;

LRESULT mainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIZE && g_viewer) MoveWindow(g_viewer, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    if (msg == WM_SETFOCUS && g_viewer) SetFocus(g_viewer);
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The temporary copy's directory, removed at the end.
std::string g_tempDir;

void removeTemp(const std::string& copy) {
    if (!copy.empty()) std::remove(copy.c_str());
    if (!g_tempDir.empty()) rmdir(g_tempDir.c_str());
}

std::string tempCopy(const char* file) {
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvvelkXXXXXX";
    std::string buf = pattern;
    if (!mkdtemp(buf.data())) return "";
    g_tempDir = buf;
    std::string out = buf + "/" + base;
    FILE* in = std::fopen(file, "rb");
    FILE* to = in ? std::fopen(out.c_str(), "wb") : nullptr;
    if (!in || !to) {
        if (in) std::fclose(in);
        return "";
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) std::fwrite(chunk, 1, n, to);
    std::fclose(in);
    std::fclose(to);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* file = nullptr;
    const char *png = nullptr, *pdf = nullptr, *save = nullptr, *clip = nullptr;
    int zoom = 1, sx = 0, sy = 0, width = 480, height = 360;
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--zoom" && more) zoom = std::atoi(argv[++i]);
        else if (a == "--scroll" && more) std::sscanf(argv[++i], "%d,%d", &sx, &sy);
        else if (a == "--size" && more) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (a == "--png" && more) png = argv[++i];
        else if (a == "--pdf" && more) pdf = argv[++i];
        else if (a == "--save" && more) save = argv[++i];
        else if (a == "--clip" && more) clip = argv[++i];
        else if (a == "--window") window = true;
        else if (!file && a[0] != '-') file = argv[i];
        else file = nullptr, i = argc;
    }
    if (!file || zoom < 1 || zoom > 5 || width < 1 || height < 1) {
        std::fprintf(stderr, "usage: qvvelk FILE [--zoom N] [--scroll X,Y] [--size WxH] [--png OUT] [--pdf OUT] "
                             "[--save OUT] [--clip OUT] [--window]\n");
        return 2;
    }
    HINSTANCE util = LoadLibrary("QVUTIL.DLL");
    HINSTANCE lib = LoadLibrary("QVVELK.DLL");
    if (WinLoadFailed(lib) || WinLoadFailed(util)) {
        std::fprintf(stderr, "qvvelk: QVVELK.DLL or QVUTIL.DLL not found\n");
        return 1;
    }
    auto proc = [&](WORD ordinal) { return GetProcAddress(lib, MAKEINTRESOURCE(ordinal)); };
    auto reports = [&] {
        auto count = WinProcAs<QVUTILHOSTCOUNTREPORTSPROC>(GetProcAddress(util, "QVUTILHOSTCOUNTREPORTS"));
        auto get = WinProcAs<QVUTILHOSTGETREPORTPROC>(GetProcAddress(util, "QVUTILHOSTGETREPORT"));
        QVUTILREPORT r{};
        for (WORD n = 0; count && get && n < count() && get(n, &r); ++n)
            std::printf("report %s %u 0x%04X\n", r.module, r.line, r.code);
    };
    if (window && !WinShowDisplay(TRUE)) {
        std::fprintf(stderr, "qvvelk: no display to show the viewer on\n");
        return 1;
    }
    WinProcAs<VELKREGISTERCLASSPROC>(proc(QVVELK_VELKREGISTERCLASS))(lib);
    WNDCLASS wc{};
    wc.lpfnWndProc = mainProc;
    wc.lpszClassName = "QvvelkMain";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    RegisterClass(&wc);
    std::string title = std::string("qvvelk - ") + file;
    // The viewer is WIDTHxHEIGHT; a frame on the display is made that much bigger.
    DWORD style = (window ? WS_OVERLAPPEDWINDOW : WS_POPUP) | WS_VISIBLE;
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    HWND main = CreateWindow("QvvelkMain", title.c_str(), style, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                             nullptr, nullptr, nullptr, nullptr);
    RECT inside{0, 0, width, height};
    if (main) GetClientRect(main, &inside);
    HWND viewer = CreateWindow(QVVELK_CLASS, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, inside.right,
                               inside.bottom, main, nullptr, lib, nullptr);
    g_viewer = viewer;
    if (!viewer) {
        std::fprintf(stderr, "qvvelk: no viewer window (the framework could not be loaded)\n");
        reports();
        return 1;
    }
    std::string copy = tempCopy(file);
    auto open = WinProcAs<VELKOPENFILEPROC>(proc(QVVELK_VELKOPENFILE));
    if (copy.empty() || !open(0, copy.c_str(), viewer)) {
        std::fprintf(stderr, "qvvelk: %s cannot be shown\n", file);
        reports();
        DestroyWindow(viewer);
        removeTemp(copy);
        return 1;
    }
    auto state = WinProcAs<QVVELKHOSTSTATEPROC>(GetProcAddress(lib, "QVVELKHOSTSTATE"));
    if (zoom == 5) {
        SendMessage(viewer, WM_KEYDOWN, '4', 0);
        SendMessage(viewer, WM_KEYDOWN, VK_ADD, 0);
    } else {
        SendMessage(viewer, WM_KEYDOWN, WPARAM('0' + zoom), 0);
    }
    if (sx) SendMessage(viewer, WM_HSCROLL, SB_THUMBPOSITION, MAKELONG(sx, 0));
    if (sy) SendMessage(viewer, WM_VSCROLL, SB_THUMBPOSITION, MAKELONG(sy, 0));
    InvalidateRect(viewer, nullptr, TRUE);
    UpdateWindow(viewer);
    QVVELKSTATE s{};
    state(viewer, &s);
    std::printf("shown %s %dx%d zoom %u scroll %d,%d of %d,%d\n", s.fileFormat, s.contentWidth, s.contentHeight, s.zoom,
                s.horzPos, s.vertPos, s.horzMax, s.vertMax);
    std::fflush(stdout);
    int rcode = 0;
    auto failed = [&](const char* what, const char* path) {
        std::fprintf(stderr, "qvvelk: %s %s\n", what, path);
        rcode = 1;
    };
    if (png) {
        if (WinSaveWindowPNG(viewer, png)) std::printf("png %s\n", png);
        else failed("cannot write", png);
    }
    if (clip) {
        if (!WinProcAs<VELKTOCLIPBOARDPROC>(proc(QVVELK_VELKTOCLIPBOARD))(viewer)) {
            failed("the picture cannot be copied to the clipboard for", clip);
        } else if (!OpenClipboard(viewer)) {
            failed("the clipboard cannot be opened for", clip);
        } else {
            auto bm = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
            bool written = bm && WinSaveBitmapPNG(bm, clip);
            CloseClipboard();
            if (written) std::printf("clipboard %s\n", clip);
            // The framework copies OLE 1 objects only: a component library's picture leaves the
            // clipboard empty.
            else if (!bm) failed("the clipboard holds no bitmap (the framework copies OLE 1 objects only, not pictures of "
                                 "component libraries):", clip);
            else failed("cannot write", clip);
        }
    }
    if (save) {
        char out[QVUTIL_MAXPATH] = {};
        std::snprintf(out, sizeof out, "%s", save);
        if (WinProcAs<VIEWERSAVETOFILEPROC>(proc(QVVELK_VELKSAVETOFILE))(viewer, out)) std::printf("saved %s\n", save);
        else failed("cannot save to", save);
    }
    if (pdf) {
        HDC pdc = CreateDC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
        DOCINFO di{sizeof(DOCINFO), "qvvelk", pdf};
        bool ok = pdc && StartDoc(pdc, &di) > 0;
        ok = ok && WinProcAs<VELKPRINTPROC>(proc(QVVELK_VELKPRINT))(viewer, pdc) != 0;
        if (pdc) {
            if (ok) EndDoc(pdc);
            else AbortDoc(pdc);
            DeleteDC(pdc);
        }
        if (ok) std::printf("printed %s\n", pdf);
        else failed("cannot print to", pdf);
    }
    if (window) {
        std::fflush(stdout);
        SetFocus(viewer);
        MSG m;
        while (IsWindow(main) && GetMessage(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    g_viewer = nullptr;
    if (IsWindow(viewer)) DestroyWindow(viewer);  // deletes the viewed copy
    removeTemp(copy);
    if (IsWindow(main)) DestroyWindow(main);
    WinProcAs<VELKCLEANUPPROC>(proc(QVVELK_VELKCLEANUP))();
    reports();
    return rcode;
}
