// The display's place in USER: the display driver (DISPLAY.DRV) is loaded the first time the
// screen is shown and bound through its export table; WIN16.DLL itself never links it.
#include <algorithm>
#include <cstdlib>

#include "user/internal.h"
#include "win/screen.h"

namespace {

struct Driver {
    HINSTANCE module{};
    BOOL (*open)(int, int) = nullptr;
    void (*close)() = nullptr;
    void (*pump)() = nullptr;
    bool shown = false;
    bool pumping = false;
};

Driver& driver() {
    static auto* d = new Driver;
    return *d;
}

bool load() {
    Driver& d = driver();
    if (d.module) return true;
    HINSTANCE h = LoadLibrary("DISPLAY.DRV");
    if (WinLoadFailed(h)) return false;
    d.open = WinProcAs<BOOL (*)(int, int)>(GetProcAddress(h, "DisplayOpen"));
    d.close = WinProcAs<void (*)()>(GetProcAddress(h, "DisplayClose"));
    d.pump = WinProcAs<void (*)()>(GetProcAddress(h, "DisplayPump"));
    if (!d.open || !d.close || !d.pump) {
        FreeLibrary(h);
        d = Driver{};
        return false;
    }
    d.module = h;  // kept for the process: SDL keeps threads and handlers of its own
    return true;
}

}  // namespace

BOOL WinDisplayShown() { return driver().shown; }

BOOL WinShowDisplay(BOOL show) {
    Driver& d = driver();
    if (!show) {
        if (d.shown) d.close();
        d.shown = false;
        return FALSE;
    }
    if (d.shown) return TRUE;
    const char* x = getenv("DISPLAY");
    if (!x || !*x || !load()) return FALSE;
    // The screen takes the size of what is shown on it.
    int cx = 0, cy = 0;
    for (HWND h : win::user::TopLevelWindows())
        if (win::user::Window* w = win::user::Find(h); w && (w->style & WS_VISIBLE)) {
            cx = std::max<int>(cx, w->rect.right);
            cy = std::max<int>(cy, w->rect.bottom);
        }
    if (cx >= 64 && cy >= 64) WinScreenResize(cx, cy);
    if (!d.open(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN))) return FALSE;
    d.shown = true;
    return TRUE;
}

void WinDisplayPump() {
    Driver& d = driver();
    if (!d.shown || d.pumping) return;
    d.pumping = true;  // the messages sent from the driver's input may bring us back here
    d.pump();
    d.pumping = false;
}
