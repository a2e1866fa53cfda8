// kqview [--size WxH] [--section N] [--scroll N] [--wait] [--window] FILE [OUT.png]
// Views a file through the view window, as a host would: a frame window with a KQVVIEWER90
// child, VWM_VIEWFILE, then optionally a section, N lines scrolled down, reading to the end;
// prints each notification it receives and the view result, and writes what the view shows
// as a PNG. With --window the view is shown on the X display until the window is closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kq/kqvwin.h"
#include "win/screen.h"
#include "win/windows.h"

namespace {

const char* notificationName(UINT msg) {
    switch (msg) {
        case VWN_SELECTIONCHANGE: return "VWN_SELECTIONCHANGE";
        case VWN_DISPLAYCHANGE: return "VWN_DISPLAYCHANGE";
        case VWN_VIEWMEMBER: return "VWN_VIEWMEMBER";
        case VWN_FILECHANGE: return "VWN_FILECHANGE";
        case VWN_POSITIONTEXT: return "VWN_POSITIONTEXT";
        case VWN_ANNOTATIONEVENT: return "VWN_ANNOTATIONEVENT";
        case VWN_OPTIONCHANGE: return "VWN_OPTIONCHANGE";
        case VWN_HELP: return "VWN_HELP";
        case VWN_CONTEXTMENU: return "VWN_CONTEXTMENU";
        case VWN_MODAL: return "VWN_MODAL";
        default: return nullptr;
    }
}

HWND g_view = nullptr;

LRESULT frameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (const char* name = notificationName(msg)) {
        std::printf("%s %ld\n", name, static_cast<long>(lParam));
        return 0;
    }
    switch (msg) {
        case WM_SIZE:
            if (g_view) MoveWindow(g_view, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (g_view) SetFocus(g_view);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

void pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_TIMER) continue;  // background steps are driven by hand here
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

int usage() {
    std::fprintf(stderr, "usage: kqview [--size WxH] [--section N] [--scroll N] [--wait] [--window] FILE [OUT.png]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 640, height = 480, section = -1;
    long scroll = 0;
    bool wait = false, window = false;
    int a = 1;
    for (; a < argc && std::strncmp(argv[a], "--", 2) == 0; ++a) {
        std::string opt = argv[a];
        if (opt == "--wait") wait = true;
        else if (opt == "--window") window = true;
        else if (opt == "--size" && a + 1 < argc) {
            if (std::sscanf(argv[++a], "%dx%d", &width, &height) != 2 || width < 40 || height < 40 || width > 4000 || height > 4000)
                return usage();
        } else if (opt == "--section" && a + 1 < argc) {
            char* end = nullptr;
            section = static_cast<int>(std::strtol(argv[++a], &end, 10));
            if (*end || section < 0 || section > 0xFFFF) return usage();
        } else if (opt == "--scroll" && a + 1 < argc) {
            char* end = nullptr;
            scroll = std::strtol(argv[++a], &end, 10);
            if (*end || scroll < 0 || scroll > 1000000) return usage();
        } else {
            return usage();
        }
    }
    if (a >= argc || argc - a > 2) return usage();
    const char* file = argv[a];
    const char* out = a + 1 < argc ? argv[a + 1] : nullptr;
    WinInitModules();

    WNDCLASS wc{};
    wc.lpfnWndProc = frameProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "KQVIEWHOST";
    RegisterClass(&wc);
    std::string title = std::string("kqview - ") + file;
    HWND frame = CreateWindow("KQVIEWHOST", title.c_str(), window ? WS_OVERLAPPEDWINDOW : WS_POPUP, 0, 0, width, height,
                              nullptr, nullptr, wc.hInstance, nullptr);
    RECT rc;
    GetClientRect(frame, &rc);
    g_view = CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, frame, nullptr,
                          wc.hInstance, nullptr);
    if (!frame || !g_view) {
        std::fprintf(stderr, "kqview: the view window cannot be made\n");
        return 1;
    }
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);

    VWVIEWFILEREC rec{};
    rec.size = sizeof rec;
    rec.specType = 2;
    rec.spec = const_cast<char*>(file);
    rec.formatId = VWVF_FALLBACK | 4001;  // a file of no known format, or with no filter, in hex
    LRESULT result = SendMessage(g_view, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    pump();
    std::printf("VWM_VIEWFILE %ld\n", static_cast<long>(result));
    if (wait)
        while (!VWFileCompletelyRead(g_view)) {
            SendMessage(g_view, VWM_IDLE, 0, 0);
            pump();
        }
    if (section >= 0) std::printf("section %d: %ld\n", section, static_cast<long>(SendMessage(g_view, VWM_SHOWSECTION, section, 0)));
    for (long i = 0; i < scroll; ++i) SendMessage(g_view, WM_VSCROLL, SB_LINEDOWN, 0);
    pump();
    UpdateWindow(frame);
    int rc2 = 0;
    if (out && !WinSaveWindowPNG(frame, out)) {
        std::fprintf(stderr, "kqview: %s cannot be written\n", out);
        rc2 = 1;
    }
    if (window) {
        if (!WinShowDisplay(TRUE)) {
            std::fprintf(stderr, "kqview: no display to show the window on\n");
            rc2 = 1;
        } else {
            SetFocus(g_view);
            MSG m;
            while (GetMessage(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            g_view = nullptr;
        }
    }
    std::fflush(stdout);
    if (IsWindow(frame)) DestroyWindow(frame);
    return rc2;
}
