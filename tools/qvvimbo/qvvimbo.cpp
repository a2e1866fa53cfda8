// qvvimbo: a host of the icon bar. It loads QVVIMBO.DLL from its own directory (else from
// the search path), makes a host window with a manager window, and replays a script of
// messages, clicks and drags, printing every notification:
//
//     qvvimbo SCRIPT
//
// Script lines (words separated by blanks; the rest of the line is the last argument):
//     sethost                           ICB_SETHOST with this host's routines
//     setdir OWNER DIRECTORY            ICB_SETSETDIR
//     bitmapdir DIRECTORY               ICB_SETBITMAPDIR
//     library TABLE PATH                ICB_LOADLIBRARY (PATH on this machine)
//     catalogue PATH                    ICB_LOADCATALOGUE
//     position CODE                     the answer to the next ICBN_GETBARPOS
//     bar                               ICB_CREATEBAR; prints "bar ID"
//     send MESSAGE WPARAM [STRING]      any message (number from 1025), lParam the string
//     click BAR X Y                     left press and release at (X, Y) of the bar
//     drag BAR X1 Y1 X2 Y2              the same with Control, moving between the points
//     png HOSTFILE SCREENFILE           the host window and the screen as PNG
//     destroy                           destroys the manager window
// Output: "notify BAR CODE P1" per notification, "result VALUE" per sent message.
// Exit codes: 0 done, 1 the library or a window could not be made, 2 usage or a bad line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qvvimbo/qvvimbo.h"
#include "win/screen.h"
#include "win/windows.h"

namespace {

HWND g_host = nullptr;
HWND g_manager = nullptr;
int g_position = ICBP_TOP;

HANDLE hostAlloc(LONG n) { return GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(n > 0 ? n : 1)); }
void* hostLock(HANDLE h) { return GlobalLock(h); }
void hostUnlock(HANDLE h) { GlobalUnlock(h); }
void hostFree(HANDLE h) { GlobalFree(h); }

LRESULT notify(HWND, HWND, LPARAM bar, WORD code, LPARAM p1, LPARAM p2) {
    // param1 of ICBN_GETBARRECT is a pointer: not printed
    printf("notify %u %u %ld\n", ICONBAR_BARID(bar), code, code == ICBN_GETBARRECT ? 0L : static_cast<long>(p1));
    switch (code) {
    case ICBN_GETBARPOS: return g_position;
    case ICBN_GETDOCKRECT: GetClientRect(g_host, reinterpret_cast<RECT*>(p2)); return 0;
    case ICBN_HITTEST: return p1;
    case ICBN_SETICONSIZE: return 1;
    default: return 0;
    }
}

LRESULT hostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SIZE && g_manager) SendMessage(g_manager, ICB_REPLACEDOCKED, 0, 0);
    return DefWindowProc(h, m, w, l);
}

void pump() {
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

// The window of a bar: the one under its rectangle's top-left corner.
HWND barWindow(WORD bar) {
    RECT r{};
    SendMessage(g_manager, ICB_GETBARRECT, bar, reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 2, r.top + 2};
    if (SendMessage(g_manager, ICB_GETPOSITION, bar, 0) != ICBP_FLOATING) ClientToScreen(g_host, &p);
    return WindowFromPoint(p);
}

bool run(const std::string& line, const ICONBAR_HOST& host) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    auto rest = [&in] {
        std::string r;
        std::getline(in >> std::ws, r);
        return r;
    };
    auto send = [](UINT m, WPARAM w, LPARAM l) {
        LRESULT r = SendMessage(g_manager, m, w, l);
        pump();
        return r;
    };
    if (cmd.empty() || cmd[0] == '#') return true;
    if (cmd == "sethost") {
        printf("result %ld\n", static_cast<long>(send(ICB_SETHOST, 0, reinterpret_cast<LPARAM>(&host))));
    } else if (cmd == "setdir") {
        WPARAM owner = 0;
        in >> owner;
        std::string dir = rest();
        printf("result %ld\n", static_cast<long>(send(ICB_SETSETDIR, owner, reinterpret_cast<LPARAM>(dir.c_str()))));
    } else if (cmd == "bitmapdir" || cmd == "catalogue") {
        std::string s = rest();
        UINT m = cmd == "bitmapdir" ? ICB_SETBITMAPDIR : ICB_LOADCATALOGUE;
        printf("result %ld\n", static_cast<long>(send(m, 0, reinterpret_cast<LPARAM>(s.c_str()))));
    } else if (cmd == "library") {
        WPARAM table = 1;
        in >> table;
        std::string s = rest();
        printf("result %ld\n", static_cast<long>(send(ICB_LOADLIBRARY, table, reinterpret_cast<LPARAM>(s.c_str()))));
    } else if (cmd == "position") {
        in >> g_position;
    } else if (cmd == "bar") {
        LPARAM h = send(ICB_CREATEBAR, 0, reinterpret_cast<LPARAM>(g_host));
        printf("bar %u\n", ICONBAR_BARID(h));
    } else if (cmd == "send") {
        UINT m = 0;
        WPARAM w = 0;
        if (!(in >> m >> w) || m < ICB_SETHOST || m > ICB_NEWICON) return false;
        std::string s = rest();
        printf("result %ld\n", static_cast<long>(send(m, w, s.empty() ? 0 : reinterpret_cast<LPARAM>(s.c_str()))));
    } else if (cmd == "click" || cmd == "drag") {
        WORD bar = 0;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!(in >> bar >> x1 >> y1)) return false;
        if (cmd == "drag" && !(in >> x2 >> y2)) return false;
        if (cmd == "click") x2 = x1, y2 = y1;
        HWND w = barWindow(bar);
        if (!w) return false;
        if (cmd == "drag") {
            WinPostKey(VK_CONTROL, TRUE);
            pump();
        }
        WinPostMouse(w, WM_LBUTTONDOWN, x1, y1);
        WinPostMouse(w, WM_MOUSEMOVE, (x1 + x2) / 2, (y1 + y2) / 2);
        WinPostMouse(w, WM_MOUSEMOVE, x2, y2);
        WinPostMouse(w, WM_LBUTTONUP, x2, y2);
        pump();
        if (cmd == "drag") {
            WinPostKey(VK_CONTROL, FALSE);
            pump();
        }
    } else if (cmd == "png") {
        std::string a, b;
        in >> a >> b;
        pump();
        UpdateWindow(g_host);
        if (!WinSaveWindowPNG(g_host, a.c_str()) || (!b.empty() && !WinSaveScreenPNG(b.c_str()))) return false;
    } else if (cmd == "destroy") {
        DestroyWindow(g_manager);
        g_manager = nullptr;
        pump();
    } else {
        return false;
    }
    fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: qvvimbo SCRIPT\n");
        return 2;
    }
    std::ifstream script(argv[1]);
    if (!script || std::filesystem::is_directory(argv[1])) {
        fprintf(stderr, "qvvimbo: cannot read %s\n", argv[1]);
        return 2;
    }
    std::string dir = argv[0];
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
    HINSTANCE lib = LoadLibrary((dir + "/QVVIMBO.DLL").c_str());
    if (WinLoadFailed(lib)) lib = LoadLibrary("QVVIMBO.DLL");
    if (WinLoadFailed(lib)) {
        fprintf(stderr, "qvvimbo: QVVIMBO.DLL cannot be loaded\n");
        return 1;
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    wc.lpszClassName = "QvVimboHost";
    RegisterClass(&wc);
    g_host = CreateWindow("QvVimboHost", "Icon bar host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 480, 320, nullptr,
                          nullptr, wc.hInstance, nullptr);
    g_manager = g_host ? CreateWindow("qvManager01", "", WS_CHILD, 0, 0, 0, 0, g_host, nullptr, wc.hInstance, nullptr)
                       : nullptr;
    if (!g_manager) {
        fprintf(stderr, "qvvimbo: the windows cannot be made\n");
        return 1;
    }
    pump();
    ICONBAR_HOST host{hostAlloc, nullptr, hostLock, hostUnlock, nullptr, hostFree, notify};
    std::string line;
    int n = 0;
    while (std::getline(script, line)) {
        ++n;
        if (!run(line, host)) {
            fprintf(stderr, "qvvimbo: line %d: %s\n", n, line.c_str());
            return 2;
        }
    }
    if (g_manager) DestroyWindow(g_manager);
    DestroyWindow(g_host);
    pump();
    FreeLibrary(lib);
    return 0;
}
