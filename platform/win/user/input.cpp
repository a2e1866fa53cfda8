// Input at screen pixels, routed as Windows routes it: the hit test that finds the window
// under the mouse, client and non-client mouse messages, double clicks, the wheel, and the
// display's keys, resize and close.
#include <algorithm>
#include <cstdlib>

#include "user/ctl.h"
#include "user/internal.h"
#include "win/seam.h"

namespace win::user {
namespace {

// Windows in `list` (top of the z order first) under `pt`: a hidden window and a disabled
// child are passed over; a window's children are asked before it; an HTTRANSPARENT answer
// passes the point to the window beneath.
HWND hitAmong(const std::vector<HWND>& list, POINT pt, int* code, int depth) {
    if (depth > 64) return nullptr;
    std::vector<HWND> windows = list;  // a hit test may change the windows
    for (HWND h : windows) {
        Window* w = Find(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        RECT r;
        GetWindowRect(h, &r);
        if (!PtInRect(&r, pt)) continue;
        bool child = w->style & WS_CHILD;
        if (child && (w->style & WS_DISABLED)) continue;
        if (!child && (w->style & WS_DISABLED)) {
            *code = HTERROR;  // the owner of a modal dialog: it takes no input
            return h;
        }
        if (!(w->style & WS_MINIMIZE)) {
            RECT c = ClientRect(w);
            POINT o = ClientOrigin(w);
            OffsetRect(&c, o.x, o.y);
            if (PtInRect(&c, pt))
                if (HWND sub = hitAmong(w->children, pt, code, depth + 1)) return sub;
        }
        if (!Find(h)) continue;
        auto answer = static_cast<int>(static_cast<SHORT>(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y))));
        if (answer == HTTRANSPARENT) continue;
        *code = answer;
        return h;
    }
    return nullptr;
}

HWND topLevelOf(HWND h) {
    for (int i = 0; i < 256 && h && (GetWindowLong(h, GWL_STYLE) & WS_CHILD); ++i) h = GetParent(h);
    return h;
}

struct Clicks {
    UINT lastDown = 0;
    DWORD lastTime = 0;
    POINT lastPoint{};
    HWND lastWindow{};
    int lastCode = 0;
};

Clicks& clicks() {
    static auto* c = new Clicks;
    return *c;
}

bool isDown(UINT msg) { return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN; }

// A press is a double click when it follows a press of the same button on the same window
// and hit code in time and place.
bool doubleClick(UINT down, HWND target, int code, POINT pt) {
    Clicks& c = clicks();
    DWORD now = GetTickCount();
    bool dbl = c.lastDown == down && c.lastWindow == target && c.lastCode == code && now - c.lastTime <= GetDoubleClickTime() &&
               std::abs(pt.x - c.lastPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
               std::abs(pt.y - c.lastPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (dbl) {
        c.lastDown = 0;
    } else {
        c.lastDown = down;
        c.lastTime = now;
        c.lastPoint = pt;
        c.lastWindow = target;
        c.lastCode = code;
    }
    return dbl;
}

// A visible, enabled vertical scroll bar control among a window's children.
HWND verticalBarOf(Window* w) {
    for (HWND c : w->children) {
        Window* cw = Find(c);
        if (!cw || !(cw->style & WS_VISIBLE) || (cw->style & WS_DISABLED)) continue;
        char name[16] = {};
        GetClassName(c, name, sizeof name);
        if (lstrcmpi(name, "SCROLLBAR") == 0 && (cw->style & SBS_VERT)) return c;
    }
    return nullptr;
}

}  // namespace

HWND HitTest(POINT screen, int* code) {
    int dummy;
    if (!code) code = &dummy;
    *code = HTNOWHERE;
    return hitAmong(TopLevelWindows(), screen, code, 0);
}

}  // namespace win::user

using namespace win::user;

HWND WindowFromPoint(POINT screen) {
    int code;
    return HitTest(screen, &code);
}

void WinScreenMouse(UINT msg, int x, int y) { QueueScreenMouse(msg, POINT{x, y}); }

void win::user::RouteScreenMouse(UINT msg, POINT pt) {
    int x = pt.x, y = pt.y;
    SetCursorPos(x, y);
    if (HWND cap = GetCapture()) {
        POINT c = pt;
        ScreenToClient(cap, &c);
        WinPostMouse(cap, msg, c.x, c.y);
        return;
    }
    int code = HTNOWHERE;
    HWND target = HitTest(pt, &code);
    if (!target) return;
    HWND top = topLevelOf(target);
    if (code == HTERROR || !IsWindowEnabled(top)) return;
    bool down = isDown(msg);
    if (down && GetActiveWindow() != top) {
        BringWindowToTop(top);
        SetActiveWindow(top);
        if (!IsWindow(target)) return;
    }
    if (down && doubleClick(msg, target, code, pt) && (code != HTCLIENT || (GetClassLong(target, GCW_STYLE) & CS_DBLCLKS)))
        msg += 2;  // WM_xBUTTONDBLCLK
    if (code == HTCLIENT) {
        POINT c = pt;
        ScreenToClient(target, &c);
        WinPostMouse(target, msg, c.x, c.y);
        return;
    }
    SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(static_cast<WORD>(code), static_cast<WORD>(msg)));
    PostMessage(target, msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE, static_cast<WPARAM>(code),
                MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}

void WinScreenWheel(int steps, int x, int y) {
    POINT pt{x, y};
    SetCursorPos(x, y);
    HWND h = HitTest(pt, nullptr);
    if (!h || steps == 0 || !IsWindowEnabled(topLevelOf(h))) return;
    // The nearest window, from the one under the pointer up to its top-level window, with a
    // vertical scroll bar of its own or a scroll bar control that scrolls it.
    for (int depth = 0; h && depth < 256; ++depth) {
        Window* w = Find(h);
        if (!w) return;
        HWND bar = (w->style & WS_VSCROLL) ? nullptr : verticalBarOf(w);
        if ((w->style & WS_VSCROLL) || bar) {
            WORD code = steps > 0 ? SB_LINEUP : SB_LINEDOWN;
            int lines = std::min(std::abs(steps), 100) * 3;
            auto lp = [&] { return bar ? WinHandleLParam(bar, static_cast<WORD>(GetScrollPos(bar, SB_CTL)), 1) : 0; };
            for (int i = 0; i < lines; ++i) PostMessage(h, WM_VSCROLL, code, lp());
            PostMessage(h, WM_VSCROLL, SB_ENDSCROLL, lp());
            return;
        }
        if (!(w->style & WS_CHILD)) return;
        h = w->parent;
    }
}

void WinScreenKey(UINT vk, BOOL down, int character) { PostKey(vk, down, character); }

void WinScreenClose() {
    if (HWND a = GetActiveWindow()) PostMessage(a, WM_SYSCOMMAND, SC_CLOSE, 0);
    else PostQuitMessage(0);
}

void WinScreenResize(int cx, int cy) {
    int oldX = GetSystemMetrics(SM_CXSCREEN), oldY = GetSystemMetrics(SM_CYSCREEN);
    cx = std::clamp(cx, 64, 4096);
    cy = std::clamp(cy, 64, 4096);
    if (cx == oldX && cy == oldY) return;
    SetScreenMetrics(cx, cy);
    win::seam::SetScreenSize(cx, cy);
    ScreenDirty(RECT{0, 0, cx, cy});
    // A maximized window fills the new screen; a sizable window that reached the old screen's
    // right or bottom edge keeps to it; an icon stays on the bottom row.
    for (HWND h : TopLevelWindows()) {
        Window* w = Find(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        if (w->style & WS_MAXIMIZE) {
            RECT r = MaximizedRect(w);
            SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        if (w->style & WS_MINIMIZE) {
            RECT r = w->rect;
            SetWindowPos(h, nullptr, r.left, r.top + (cy - oldY), 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
            continue;
        }
        if (!(w->style & WS_THICKFRAME)) continue;
        RECT r = w->rect;
        if (r.right == oldX) r.right = std::max(r.left + GetSystemMetrics(SM_CXMINTRACK), r.right + (cx - oldX));
        if (r.bottom == oldY) r.bottom = std::max(r.top + GetSystemMetrics(SM_CYMINTRACK), r.bottom + (cy - oldY));
        if (!EqualRect(&r, &w->rect))
            SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
