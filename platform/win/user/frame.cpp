// The Windows 3.1 window frame: non-client hit codes, sizing and moving by the mouse or the
// keyboard, minimize, maximize and restore, and the system menu.
#include <algorithm>

#include "user/ctl.h"
#include "user/internal.h"

namespace win::user {
namespace {

// Width of the frame band drawn around a window of this style (as FrameInsets counts it).
int frameWidth(const Window* w) {
    if (w->style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so this equality means a dialog frame
    // without a border. A captioned window that cannot be sized falls through to the single border
    // below.
    if ((w->style & WS_CAPTION) == WS_DLGFRAME || (w->exStyle & WS_EX_DLGMODALFRAME)) return GetSystemMetrics(SM_CXDLGFRAME);
    if (w->style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
    return 0;
}

bool topLevel(const Window* w) { return !(w->style & WS_CHILD); }

// The caption bar on the screen (empty without a caption).
RECT captionRect(const Window* w, const RECT& screenRect) {
    if ((w->style & WS_CAPTION) != WS_CAPTION) return RECT{0, 0, 0, 0};
    int band = frameWidth(w);
    int top = screenRect.top + band;
    // The border line is taken off the caption height: with a band of 4, a caption metric of 20
    // and a border of 1, a window at top 100 has its caption from 104 up to, but not including,
    // 123.
    return RECT{screenRect.left + band, top, screenRect.right - band, top + GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER)};
}

// Where the n-th icon goes: along the bottom of the screen, left to right.
RECT iconRect(HWND self) {
    // Counts the other visible icons. The window itself is left out, so the answer is the same
    // before and after its own WS_MINIMIZE bit is set.
    int slot = 0;
    for (HWND h : TopLevelWindows())
        if (Window* o = Find(h); o && h != self && (o->style & WS_MINIMIZE) && (o->style & WS_VISIBLE)) ++slot;
    int cx = GetSystemMetrics(SM_CXICONSPACING), cy = GetSystemMetrics(SM_CYICON) + 20;
    int x = 4 + slot * cx, y = GetSystemMetrics(SM_CYSCREEN) - cy - 4;
    return RECT{x, y, x + cx, y + cy};
}

// What a window goes back to. The normal rectangle counts only once known is set, and
// maximizedBeforeIcon is read only while the window is an icon.
struct Placement {
    RECT normal{};
    bool known = false;
    bool maximizedBeforeIcon = false;
};

std::map<HWND, Placement>& placements() {
    // Allocated on first use and never deleted, so the map outlives the destructors of other
    // static objects.
    static auto* p = new std::map<HWND, Placement>;
    return *p;
}

void place(HWND hwnd, const RECT& r) {
    // Callers change the style bits first. SWP_FRAMECHANGED then has the frame worked out again
    // for the new style, even where the size stays the same.
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void rememberNormal(Window* w) {
    Placement& p = placements()[w->handle];
    // Must run before the style and rectangle change, and only for a window in its normal state;
    // otherwise the icon's or the full-screen rectangle would be taken for the normal one.
    p.normal = w->rect;
    p.known = true;
}

void maximize(Window* w) {
    if (w->style & WS_MAXIMIZE) return;
    // An icon keeps the normal rectangle saved earlier, because its present one is only the icon's
    // place.
    if (!(w->style & WS_MINIMIZE)) rememberNormal(w);
    w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
    place(w->handle, MaximizedRect(w));
}

void minimize(Window* w) {
    if (w->style & WS_MINIMIZE) return;
    bool wasMax = w->style & WS_MAXIMIZE;
    if (!wasMax) rememberNormal(w);
    // Written on every minimize, so a value left from an earlier round cannot mislead restore.
    placements()[w->handle].maximizedBeforeIcon = wasMax;
    HWND h = w->handle;
    // Takes the focus away from a child that is about to vanish into the icon and gives it to the
    // window itself.
    if (GetFocus() && (GetFocus() == h || IsChild(h, GetFocus()))) SetFocus(h);
    RECT r = iconRect(h);
    w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
    place(h, r);
}

void restore(Window* w) {
    Placement p = placements()[w->handle];
    // An icon that was maximized goes back in two steps: normal, maximize, minimize, then restore
    // gives the maximized window, and a second restore gives the saved normal rectangle.
    if ((w->style & WS_MINIMIZE) && p.maximizedBeforeIcon) {
        w->style &= ~WS_MINIMIZE;
        w->style |= WS_MAXIMIZE;
        place(w->handle, MaximizedRect(w));
        return;
    }
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) return;
    w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    // With nothing remembered, the window keeps its present rectangle and only loses the state
    // bits.
    place(w->handle, p.known ? p.normal : w->rect);
}

// Sizing (edge 1-8: left, right, top, top-left, top-right, bottom, bottom-left,
// bottom-right) or moving (edge 0) the window: the frame follows the mouse (or the arrow
// keys, 8 pixels a press) until the button is let go or Enter is pressed; Esc puts it back.
void trackFrame(HWND hwnd, bool sizing, int edge, POINT start) {
    Window* w = Find(hwnd);
    if (!w) return;
    RECT orig = w->rect;
    bool left = edge == 1 || edge == 4 || edge == 7, right = edge == 2 || edge == 5 || edge == 8 || edge == 0;
    bool top = edge == 3 || edge == 4 || edge == 5, bottom = edge == 6 || edge == 7 || edge == 8 || edge == 0;
    // The tracking minimum holds for top-level windows; a child may shrink to one pixel.
    int minW = topLevel(w) ? GetSystemMetrics(SM_CXMINTRACK) : 1, minH = topLevel(w) ? GetSystemMetrics(SM_CYMINTRACK) : 1;
    auto apply = [&](int dx, int dy) {
        // Each step starts from the original rectangle, so offsets are totals and never pile up.
        // The edge opposite the dragged one stays put: with left 100, right 300 and a minimum
        // width of 112, dragging the left edge by 150 stops at 188.
        RECT r = orig;
        if (!sizing) {
            OffsetRect(&r, dx, dy);
        } else {
            if (left) r.left = std::min(orig.left + dx, orig.right - minW);
            else if (right) r.right = std::max(orig.right + dx, orig.left + minW);
            if (top) r.top = std::min(orig.top + dy, orig.bottom - minH);
            else if (bottom) r.bottom = std::max(orig.bottom + dy, orig.top + minH);
        }
        // Looked up again because a dispatched message may have destroyed the window since the
        // last step.
        if (Window* now = Find(hwnd); now && !EqualRect(&r, &now->rect))
            SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // With the capture held, mouse input reaches this window even when the pointer outruns the
    // frame.
    HWND oldCapture = SetCapture(hwnd);
    // Running total of the arrow steps, since apply measures from the original place: three
    // presses of Right give 24.
    POINT keys{0, 0};
    for (;;) {
        MSG m;
        BOOL got = GetMessage(&m, nullptr, 0, 0);
        if (got == -1) break;  // nothing more can come
        if (got == 0) {
            // The quit message is put back so that the outer message loop ends too.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (!IsWindow(hwnd)) break;
        UINT msg = m.message;
        if (msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) {
            apply(m.pt.x - start.x, m.pt.y - start.y);
        } else if (msg == WM_LBUTTONUP || msg == WM_NCLBUTTONUP) {
            apply(m.pt.x - start.x, m.pt.y - start.y);
            break;
        } else if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_NCMOUSEMOVE && msg <= WM_NCMBUTTONDBLCLK)) {
            // Other mouse input is dropped, so a second button cannot start anything during the
            // drag.
            continue;
        } else if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
            if (m.wParam == VK_ESCAPE) {
                SetWindowPos(hwnd, nullptr, orig.left, orig.top, orig.right - orig.left, orig.bottom - orig.top, SWP_NOZORDER | SWP_NOACTIVATE);
                break;
            }
            if (m.wParam == VK_RETURN) break;
            if (m.wParam == VK_LEFT) keys.x -= 8;
            if (m.wParam == VK_RIGHT) keys.x += 8;
            if (m.wParam == VK_UP) keys.y -= 8;
            if (m.wParam == VK_DOWN) keys.y += 8;
            apply(keys.x, keys.y);
        } else if (msg == WM_KEYUP || msg == WM_SYSKEYUP || msg == WM_CHAR || msg == WM_SYSCHAR) {
            continue;
        } else {
            // Painting, timers and the rest still run while the frame is tracked.
            DispatchMessage(&m);
        }
    }
    // The capture may have changed hands meanwhile, so it is released only if still ours, and the
    // former holder gets it back only if it still exists.
    if (GetCapture() == hwnd) ReleaseCapture();
    if (oldCapture && oldCapture != hwnd && IsWindow(oldCapture)) SetCapture(oldCapture);
}

// The system menu below the system menu box (above an icon), its items enabled as the
// window's state allows; the chosen command comes back as WM_SYSCOMMAND.
void trackSystemMenu(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return;
    HMENU m = GetSystemMenu(hwnd, FALSE);
    if (!m) return;
    bool minimized = w->style & WS_MINIMIZE, maximized = w->style & WS_MAXIMIZE;
    bool sizable = w->style & WS_THICKFRAME;
    auto enable = [&](UINT id, bool on) { EnableMenuItem(m, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    // The menu lives on between openings, so its items are set afresh each time. This comes before
    // WM_INITMENU, which lets the window's own handler have the last word.
    enable(SC_RESTORE, minimized || maximized);
    enable(SC_MOVE, !maximized);
    enable(SC_SIZE, sizable && !minimized && !maximized);
    enable(SC_MINIMIZE, (w->style & WS_MINIMIZEBOX) && !minimized);
    enable(SC_MAXIMIZE, (w->style & WS_MAXIMIZEBOX) && !maximized);
    enable(SC_CLOSE, true);
    SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(m), 0);
    SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m), MAKELPARAM(0, TRUE));
    // Either handler may have destroyed the window.
    if (!IsWindow(hwnd)) return;
    RECT r;
    GetWindowRect(hwnd, &r);
    RECT cap = captionRect(w, r);
    POINT at = minimized ? POINT{r.left, r.top - 8 * GetSystemMetrics(SM_CYMENU)} : POINT{cap.left, cap.bottom};
    if (IsRectEmpty(&cap) && !minimized) at = POINT{r.left, r.top};
    // Zero means nothing was chosen. The command is posted, so it runs after this function has
    // returned.
    if (UINT chosen = ChooseFromMenu(m, 0, at.x, std::max(at.y, 0), hwnd))
        PostMessage(hwnd, WM_SYSCOMMAND, chosen, 0);
}

}  // namespace

RECT MaximizedRect(const Window* w) {
    int band = frameWidth(w);
    // Pushes the frame band off the screen: a band of 4 on a 640 by 480 screen gives (-4, -4, 644,
    // 484).
    return RECT{-band, -band, GetSystemMetrics(SM_CXSCREEN) + band, GetSystemMetrics(SM_CYSCREEN) + band};
}

int NonClientHitTest(Window* w, POINT pt) {
    RECT r;
    GetWindowRect(w->handle, &r);
    if (!PtInRect(&r, pt)) return HTNOWHERE;
    if (w->style & WS_MINIMIZE) return HTCAPTION;
    RECT client = ClientRect(w);
    POINT o = ClientOrigin(w);
    OffsetRect(&client, o.x, o.y);
    if (PtInRect(&client, pt)) return HTCLIENT;
    int band = frameWidth(w);
    RECT inner = r;
    InflateRect(&inner, -band, -band);
    if (!PtInRect(&inner, pt)) {
        // HTBORDER lies outside the range of sizing codes, so a press here never starts sizing.
        if (!(w->style & WS_THICKFRAME) || (w->style & WS_MAXIMIZE)) return HTBORDER;
        // Corners reach as far along the edges as a caption is high.
        int corner = GetSystemMetrics(SM_CYCAPTION);
        // With a corner reach of 20 and a band of 4, a point 2 from the left and 15 from the top
        // is top-left; at 50 from the top it is plain left.
        bool nearTop = pt.y < r.top + corner, nearBottom = pt.y >= r.bottom - corner;
        bool nearLeft = pt.x < r.left + corner, nearRight = pt.x >= r.right - corner;
        if (pt.x < inner.left) return nearTop ? HTTOPLEFT : nearBottom ? HTBOTTOMLEFT : HTLEFT;
        if (pt.x >= inner.right) return nearTop ? HTTOPRIGHT : nearBottom ? HTBOTTOMRIGHT : HTRIGHT;
        if (pt.y < inner.top) return nearLeft ? HTTOPLEFT : nearRight ? HTTOPRIGHT : HTTOP;
        return nearLeft ? HTBOTTOMLEFT : nearRight ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    RECT cap = captionRect(w, r);
    if (PtInRect(&cap, pt)) {
        // Boxes are square. With the caption ending at 196 and a box of 18, maximize covers 178 to
        // 195 and minimize 159 to 176; pixel 177 between them counts as caption. Without a
        // maximize box, minimize takes the rightmost place.
        int box = cap.bottom - cap.top - 1;
        if ((w->style & WS_SYSMENU) && pt.x < cap.left + box) return HTSYSMENU;
        if (topLevel(w)) {
            int right = cap.right;
            if (w->style & WS_MAXIMIZEBOX) {
                if (pt.x >= right - box) return HTMAXBUTTON;
                right -= box + 1;
            }
            if ((w->style & WS_MINIMIZEBOX) && pt.x >= right - box && pt.x < right) return HTMINBUTTON;
        }
        return HTCAPTION;
    }
    // For a top-level window id holds the menu, but for a child it is the child id, hence the
    // topLevel test.
    if (topLevel(w) && w->id && pt.y < client.top && pt.y >= client.top - GetSystemMetrics(SM_CYMENU)) return HTMENU;
    // Each bar is matched only along the client's own span, so the corner where two bars meet
    // answers HTNOWHERE.
    if ((w->style & WS_VSCROLL) && pt.x >= client.right && pt.y >= client.top && pt.y < client.bottom) return HTVSCROLL;
    if ((w->style & WS_HSCROLL) && pt.y >= client.bottom && pt.x >= client.left && pt.x < client.right) return HTHSCROLL;
    return HTNOWHERE;
}

bool FrameButtonDown(HWND hwnd, int code, POINT pt) {
    Window* w = Find(hwnd);
    if (!w) return false;
    // The coordinates are cut to 16 bits; FrameSysCommand widens them with their sign, so -3
    // survives the trip.
    LPARAM at = MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
    switch (code) {
    case HTCAPTION:
        if (w->style & WS_MINIMIZE) trackSystemMenu(hwnd);
        else if (!(w->style & WS_MAXIMIZE)) SendMessage(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, at);
        return true;
    case HTSYSMENU: SendMessage(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, at); return true;
    case HTMENU: SendMessage(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, at); return true;
    case HTMINBUTTON: SendMessage(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, at); return true;
    case HTMAXBUTTON: SendMessage(hwnd, WM_SYSCOMMAND, (w->style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, at); return true;
    case HTVSCROLL:
    case HTHSCROLL: {
        // A window scroll bar: its arrows step a line, its track a page.
        RECT c = ClientRect(w);
        POINT o = ClientOrigin(w);
        POINT in{pt.x - o.x, pt.y - o.y};
        if (code == HTVSCROLL) {
            // Capped at half the bar, so the arrows of a very short bar do not overlap.
            int arrow = std::min(GetSystemMetrics(SM_CYVSCROLL), c.bottom / 2);
            // The middle of the bar, not the thumb, decides the page direction: in a height of 200
            // with arrows of 16, y 60 pages up and 150 pages down.
            WORD sb = in.y < arrow ? SB_LINEUP : in.y >= c.bottom - arrow ? SB_LINEDOWN : in.y < c.bottom / 2 ? SB_PAGEUP : SB_PAGEDOWN;
            PostMessage(hwnd, WM_VSCROLL, sb, 0);
            PostMessage(hwnd, WM_VSCROLL, SB_ENDSCROLL, 0);
        } else {
            int arrow = std::min(GetSystemMetrics(SM_CXHSCROLL), c.right / 2);
            WORD sb = in.x < arrow ? SB_LINEUP : in.x >= c.right - arrow ? SB_LINEDOWN : in.x < c.right / 2 ? SB_PAGEUP : SB_PAGEDOWN;
            PostMessage(hwnd, WM_HSCROLL, sb, 0);
            PostMessage(hwnd, WM_HSCROLL, SB_ENDSCROLL, 0);
        }
        return true;
    }
    }
    if (code >= HTLEFT && code <= HTBOTTOMRIGHT) {
        // The codes from HTLEFT to HTBOTTOMRIGHT are consecutive and become edges 1 to 8, which
        // fit in the four low bits of the command.
        SendMessage(hwnd, WM_SYSCOMMAND, SC_SIZE | static_cast<WPARAM>(code - HTLEFT + 1), at);
        return true;
    }
    return false;
}

bool FrameDoubleClick(HWND hwnd, int code) {
    Window* w = Find(hwnd);
    if (!w) return false;
    if (code == HTSYSMENU) {
        SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (code == HTCAPTION && topLevel(w)) {
        if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) SendMessage(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        else if (w->style & WS_MAXIMIZEBOX) SendMessage(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        // Handled even when the window has no maximize box and nothing happens.
        return true;
    }
    return false;
}

bool FrameSysCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return false;
    // The low four bits carry the edge or hit code, so they are masked off before the command is
    // compared.
    WPARAM cmd = wParam & 0xFFF0;
    int sub = static_cast<int>(wParam & 0x000F);
    POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    switch (cmd) {
    case SC_SIZE:
        // True means handled: a window that cannot be sized now swallows the command.
        if (!(w->style & WS_THICKFRAME) || (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) return true;
        if (!sub) GetCursorPos(&at);  // from the keyboard: the arrows move the bottom-right corner
        trackFrame(hwnd, true, sub ? sub : 8, at);
        return true;
    case SC_MOVE:
        if (w->style & WS_MAXIMIZE) return true;
        if (!sub) GetCursorPos(&at);
        trackFrame(hwnd, false, 0, at);
        return true;
    case SC_MINIMIZE:
        if (topLevel(w)) minimize(w);
        return true;
    case SC_MAXIMIZE:
        if (topLevel(w)) maximize(w);
        return true;
    case SC_RESTORE:
        if (topLevel(w)) restore(w);
        return true;
    case SC_MOUSEMENU:
        if (sub == HTSYSMENU) {
            trackSystemMenu(hwnd);
            return true;
        }
        // A press on the menu bar comes without HTSYSMENU and is left to the caller.
        return false;
    case SC_KEYMENU:
        // Alt+Space arrives as a space here; other menu keys are left to the caller.
        if (lParam == ' ') {
            trackSystemMenu(hwnd);
            return true;
        }
        return false;
    }
    return false;
}

void ApplyShowState(HWND hwnd, int cmd) {
    Window* w = Find(hwnd);
    if (!w || !topLevel(w)) return;
    switch (cmd) {
    case SW_SHOWMAXIMIZED: maximize(w); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: minimize(w); break;
    case SW_RESTORE: restore(w); break;
    }
}

// Handles are never reused, so an entry left behind could not reach a later window, but it would
// stay in the map. Erasing an unknown handle does nothing.
void ForgetPlacement(HWND hwnd) { placements().erase(hwnd); }

}  // namespace win::user
