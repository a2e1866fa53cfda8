// qvvimbo: a host of the icon bar. It loads QVVIMBO.DLL from its own directory (else from
// the search path), makes a host window with a manager window, and replays a script of
// messages, clicks and drags, printing every notification:
//
//     qvvimbo [--window | --step] SCRIPT
//
// With --window the screen is shown on the X display and, once the script has run, the bars
// and their dialogs can be used with the mouse and keyboard until the host window is closed;
// --step also waits for a key after each png line.
//
// Script lines (words separated by blanks; the rest of the line is the last argument):
//     sethost                           ICB_SETHOST with this host's routines
//     setdir OWNER DIRECTORY            ICB_SETSETDIR
//     bitmapdir DIRECTORY               ICB_SETBITMAPDIR
//     library TABLE PATH                ICB_LOADLIBRARY (PATH on this machine)
//     catalogue PATH                    ICB_LOADCATALOGUE
//     position CODE                     the answer to the next ICBN_GETBARPOS
//     bar                               ICB_CREATEBAR; prints "bar ID"
//     send MESSAGE WPARAM [LPARAM]      any message (number from 1025); lParam 0, #N the
//                                       number N, @X,Y a pointer to the point (X, Y), else a
//                                       pointer to the rest of the line as a string
//     click BAR X Y                     left press and release at (X, Y) of the bar
//     drag BAR X1 Y1 X2 Y2              the same with Control, moving between the points
//     png HOSTFILE SCREENFILE           the host window and the screen as PNG
//     destroy                           destroys the manager window
// Output: "notify BAR CODE P1" per notification, "result VALUE" per sent message.
// Exit codes: 0 done, 1 the library or a window could not be made, 2 usage or a bad line.
#include <cstdint>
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
bool g_window = false;  // shown on the display: closing the host ends the run
bool g_step = false;    // each png line waits for a key
bool g_closed = false;  // the host window was closed on the display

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
    if (m == WM_DESTROY && g_window) {
        g_closed = true;
        g_host = nullptr;
        g_manager = nullptr;  // destroyed with its host
        PostQuitMessage(0);
    }
    return DefWindowProc(h, m, w, l);
}

void pump() {
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

// Messages until a key is pressed (true) or the host window is closed (false).
bool waitForKey() {
    printf("press a key to go on\n");
    fflush(stdout);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_KEYDOWN) return true;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return false;
}

// lParam of a send line: 0, #N a number, @X,Y a point (kept in `point`), else the text.
bool sendParam(const std::string& text, POINT& point, LPARAM* out) {
    if (text.empty()) {
        *out = 0;
    } else if (text[0] == '#') {
        char* end = nullptr;
        long long n = std::strtoll(text.c_str() + 1, &end, 0);
        if (end == text.c_str() + 1 || *end || n < INT32_MIN || n > UINT32_MAX) return false;
        *out = static_cast<LPARAM>(n);
    } else if (text[0] == '@') {
        int x = 0, y = 0;
        char tail = 0;
        if (std::sscanf(text.c_str() + 1, "%d,%d%c", &x, &y, &tail) != 2) return false;
        point = POINT{x, y};
        *out = reinterpret_cast<LPARAM>(&point);
    } else {
        *out = reinterpret_cast<LPARAM>(text.c_str());
    }
    return true;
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
        POINT point{};
        LPARAM l = 0;
        if (!sendParam(s, point, &l)) return false;
        printf("result %ld\n", static_cast<long>(send(m, w, l)));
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
        if (g_step && !waitForKey()) return true;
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
    int a = 1;
    if (argc == 3 && (!strcmp(argv[1], "--window") || !strcmp(argv[1], "--step"))) {
        g_window = true;
        g_step = !strcmp(argv[1], "--step");
        a = 2;
    }
    if (argc != a + 1) {
        fprintf(stderr, "usage: qvvimbo [--window | --step] SCRIPT\n");
        return 2;
    }
    std::ifstream script(argv[a]);
    if (!script || std::filesystem::is_directory(argv[a])) {
        fprintf(stderr, "qvvimbo: cannot read %s\n", argv[a]);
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
    if (g_window && !WinShowDisplay(TRUE)) {
        fprintf(stderr, "qvvimbo: no display to show the windows on\n");
        return 1;
    }
    pump();
    ICONBAR_HOST host{hostAlloc, nullptr, hostLock, hostUnlock, nullptr, hostFree, notify};
    std::string line;
    int n = 0;
    while (!g_closed && std::getline(script, line)) {
        ++n;
        if (!run(line, host)) {
            fprintf(stderr, "qvvimbo: line %d: %s\n", n, line.c_str());
            return 2;
        }
    }
    if (g_window && !g_closed) {
        printf("the script has run: close the host window to end\n");
        fflush(stdout);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    if (g_manager) DestroyWindow(g_manager);
    if (g_host) DestroyWindow(g_host);
    pump();
    FreeLibrary(lib);
    return 0;
}
