/*
 * Keeps one Spin per window in the window's extra bytes and drives it from a single window
 * procedure. A press marks one half in the state bits and takes a step at once, then captures the
 * mouse and starts the timers; moving off the half suspends the steps and letting go ends them.
 * Each step settles the position before it tells the associate, so a handler that asks back gets
 * the new value. Painting only reads the state bits and colours. registerControl() has to run
 * before a window of the class can be created.
 */
#include "microscroll.h"

#include <cstdlib>
#include <new>

namespace microscroll {
namespace {

constexpr UINT kFirstTimer = 500;   // first repeat, 400 ms after the press
constexpr UINT kRepeatTimer = 501;  // every 50 ms after that

// State bits.
constexpr BYTE kDisabled = 0x01, kHidden = 0x02, kOutside = 0x04, kUpPressed = 0x08, kDownPressed = 0x10;

struct Spin {
    HWND associate;
    DWORD style;
    WORD min, max, pos;
    BYTE state;
    COLORREF colors[5];  // face, arrow, shadow, highlight, frame; 0xFFFFFFFF: system colour
};

// Null before WM_NCCREATE stores the pointer, since Windows zeroes the extra bytes, and null again
// after WM_NCDESTROY.
Spin* spinOf(HWND hwnd) { return reinterpret_cast<Spin*>(GetWindowLongPtr(hwnd, 0)); }

bool vertical(const Spin* s) { return s->style & MSS_VERTICAL; }

// The rectangle of the pressed half (up/left or down/right).
RECT halfRect(HWND hwnd, const Spin* s, bool upper) {
    RECT r;
    GetClientRect(hwnd, &r);
    if (vertical(s)) {
        int mid = r.bottom / 2;
        // Both halves hold the middle row, where paint() draws the divider. With a height of 21,
        // mid is 10: rows 0 to 10 above, rows 10 to 20 below, as a RECT's bottom is exclusive.
        if (upper) r.bottom = mid + 1;
        else r.top = mid;
    } else {
        int mid = r.right / 2;
        if (upper) r.right = mid + 1;
        else r.left = mid;
    }
    return r;
}

void notify(HWND hwnd, Spin* s, WORD code) {
    SendMessage(s->associate, WM_COMMAND, WPARAM(GetDlgCtrlID(hwnd)), WinHandleLParam(hwnd, code, 0));
}

// Announces a position set by a message (SB_THUMBTRACK).
void announce(Spin* s) {
    SendMessage(s->associate, vertical(s) ? WM_VSCROLL : WM_HSCROLL, SB_THUMBTRACK, MAKELONG(s->pos, 0));
}

void step(HWND hwnd, Spin* s) {
    bool up = s->state & kUpPressed;
    if (s->style & MSS_INVERTRANGE) up = !up;
    WORD before = s->pos;
    if (up) {
        // The limit is tested before the move, so with a range of 0 to 9 a step up from 0 stays at
        // 0 instead of wrapping to 65535.
        if (s->pos != s->min) --s->pos;
    } else if (s->pos != s->max) {
        ++s->pos;
    }
    // At a limit the message normally still goes out with the unchanged position, so the associate
    // hears of the press.
    if (s->pos == before && (s->style & MSS_NOPEGSCROLL)) return;
    // The position in the low word, the control's own window handle in the high word (and,
    // widened, the bits above).
    LPARAM lp = WinHandleLParam(hwnd, s->pos, 1);
    // The code names the arrow that was pressed, not the way the position moved: with
    // MSS_INVERTRANGE the up arrow sends SB_LINEUP while the position grows.
    SendMessage(s->associate, vertical(s) ? WM_VSCROLL : WM_HSCROLL, (s->state & kUpPressed) ? SB_LINEUP : SB_LINEDOWN,
                lp);
}

void repaintHalf(HWND hwnd, const Spin* s, bool upper) {
    RECT r = halfRect(hwnd, s, upper);
    InvalidateRect(hwnd, &r, FALSE);
    // Paints at once rather than waiting for the queue, so the pressed look shows before step()
    // sends its message.
    UpdateWindow(hwnd);
}

void stopTimers(HWND hwnd) {
    KillTimer(hwnd, kFirstTimer);
    KillTimer(hwnd, kRepeatTimer);
}

COLORREF colorOf(const Spin* s, int i) {
    static const int kSystem[5] = {COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_BTNSHADOW, -1, COLOR_WINDOWFRAME};
    if (s->colors[i] != 0xFFFFFFFF) return s->colors[i];
    return kSystem[i] < 0 ? RGB(255, 255, 255) : GetSysColor(kSystem[i]);
}

void paint(HWND hwnd, Spin* s);

ATOM g_atom = 0;

}  // namespace

// The outputs are written only when the whole text parses. The order of the three numbers is not
// checked here; WM_CREATE looks at the position.
bool parseRange(const char* text, WORD* min, WORD* max, WORD* pos) {
    unsigned long v[3];
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9') return false;
        unsigned long n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + unsigned(*p++ - '0');
            // Tested after every digit, so n never exceeds 655359 and cannot overflow: 70000 is
            // refused at its fifth digit.
            if (n > 0xFFFF) return false;
        }
        v[i] = n;
        if (i < 2 && *p++ != ',') return false;
    }
    if (*p) return false;
    *min = WORD(v[0]), *max = WORD(v[1]), *pos = WORD(v[2]);
    return true;
}

LRESULT MICROSCROLLWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Spin* s = spinOf(hwnd);
    switch (msg) {
    case WM_NCCREATE: {
        auto* fresh = new (std::nothrow) Spin{};
        // Answering 0 makes the window creation fail, so no window lives on without its Spin.
        if (!fresh) return 0;
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(fresh));
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    case WM_NCDESTROY:
        delete s;
        SetWindowLongPtr(hwnd, 0, 0);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    if (!s) return DefWindowProc(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<LPCREATESTRUCT>(lParam);
        s->associate = GetParent(hwnd);
        s->style = DWORD(cs->style);
        if ((s->style & MSS_VERTICAL) && (s->style & MSS_HORIZONTAL)) s->style &= ~DWORD(MSS_HORIZONTAL);
        s->min = 0, s->max = 9, s->pos = 5;
        WORD lo, hi, at;
        if ((s->style & MSS_TEXTHASRANGE) && cs->lpszName && parseRange(cs->lpszName, &lo, &hi, &at)) {
            s->min = lo, s->max = hi, s->pos = at;
            // A position outside the range falls back to the middle: "0,100,200" gives 50.
            if (at < lo || at > hi) s->pos = WORD((unsigned(lo) + hi) / 2);
        }
        s->state = 0;
        for (auto& c : s->colors) c = 0xFFFFFFFF;
        return 0;
    }
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second of two fast clicks arrives as a double click. Taking
    // it as a press keeps fast clicking from losing steps.
    case WM_LBUTTONDBLCLK: {
        RECT r;
        GetClientRect(hwnd, &r);
        int x = SHORT(LOWORD(lParam)), y = SHORT(HIWORD(lParam));
        bool lower = vertical(s) ? y > r.bottom / 2 : x > r.right / 2;
        s->state = BYTE((s->state & ~(kUpPressed | kDownPressed | kOutside)) | (lower ? kDownPressed : kUpPressed));
        repaintHalf(hwnd, s, !lower);
        step(hwnd, s);
        SetCapture(hwnd);
        SetTimer(hwnd, kFirstTimer, 400, nullptr);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kFirstTimer) {
            // A Windows timer repeats until it is killed, so the first one is ended here and the
            // shorter one takes over.
            KillTimer(hwnd, kFirstTimer);
            SetTimer(hwnd, kRepeatTimer, 50, nullptr);
        }
        // While the pointer is outside, the timers keep running but the steps pause; they resume
        // with the next tick after it returns.
        if ((wParam == kFirstTimer || wParam == kRepeatTimer) && (s->state & (kUpPressed | kDownPressed)) &&
            !(s->state & kOutside))
            step(hwnd, s);
        return 0;
    case WM_MOUSEMOVE:
        if (s->state & (kUpPressed | kDownPressed)) {
            bool upper = s->state & kUpPressed;
            RECT r = halfRect(hwnd, s, upper);
            // Captured moves can lie left of or above the window, so the coordinates are taken as
            // signed.
            POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
            BYTE outside = PtInRect(&r, pt) ? 0 : kOutside;
            if ((s->state & kOutside) != outside) {
                s->state = BYTE((s->state & ~kOutside) | outside);
                repaintHalf(hwnd, s, upper);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        stopTimers(hwnd);
        ReleaseCapture();
        if (s->state & (kUpPressed | kDownPressed)) {
            bool upper = s->state & kUpPressed;
            s->state &= BYTE(~(kUpPressed | kDownPressed | kOutside));
            repaintHalf(hwnd, s, upper);
        }
        return 0;
    case WM_CANCELMODE:
        s->state &= BYTE(~(kUpPressed | kDownPressed));
        stopTimers(hwnd);
        ReleaseCapture();
        return 0;
    case WM_ENABLE:
        s->state = BYTE(wParam ? s->state & ~kDisabled : s->state | kDisabled);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SHOWWINDOW:
        s->state = BYTE(wParam ? s->state & ~kHidden : s->state | kHidden);
        return 0;
    case WM_ERASEBKGND:
        // paint() fills the whole client area itself, so erasing first would only flicker.
        return 0;
    case WM_PAINT:
        paint(hwnd, s);
        return 0;
    case SPM_HWNDASSOCIATESET: {
        HWND next = reinterpret_cast<HWND>(wParam);
        if (!IsWindow(next)) return -1;
        HWND old = s->associate;
        // notify() writes to the current associate, so the loss has to go out before the switch
        // and the gain after it.
        notify(hwnd, s, SPN_ASSOCIATELOSS);
        s->associate = next;
        notify(hwnd, s, SPN_ASSOCIATEGAIN);
        return reinterpret_cast<LRESULT>(old);
    }
    case SPM_HWNDASSOCIATEGET:
        return reinterpret_cast<LRESULT>(s->associate);
    case SPM_DWRANGESET: {
        WORD lo = LOWORD(lParam), hi = HIWORD(lParam);
        if (hi <= lo) return -1;
        // Sent before the new limits are stored: an associate that asks for the range now still
        // gets the old one.
        notify(hwnd, s, SPN_RANGECHANGE);
        LRESULT old = MAKELONG(s->min, s->max);
        s->min = lo, s->max = hi;
        // The limits themselves count as outside, so a position of 10 moves to 5 when the range
        // becomes 0 to 10.
        if (!(s->pos > lo && s->pos < hi)) {
            s->pos = WORD((unsigned(lo) + hi) / 2);
            announce(s);
        }
        return old;
    }
    case SPM_DWRANGEGET:
        return MAKELONG(s->min, s->max);
    case SPM_WCURRENTPOSSET: {
        WORD p = WORD(wParam);
        if (p < s->min || p > s->max) return -1;
        WORD old = s->pos;
        s->pos = p;
        announce(s);
        return old;
    }
    case SPM_WCURRENTPOSGET:
        return s->pos;
    case SPM_FNOPEGSCROLLSET:
    case SPM_FINVERTRANGESET: {
        DWORD bit = msg == SPM_FNOPEGSCROLLSET ? MSS_NOPEGSCROLL : MSS_INVERTRANGE;
        LRESULT was = (s->style & bit) ? 1 : 0;
        s->style = wParam ? s->style | bit : s->style & ~bit;
        return was;
    }
    case SPM_FNOPEGSCROLLGET:
        return s->style & MSS_NOPEGSCROLL;
    case SPM_FINVERTRANGEGET:
        return s->style & MSS_INVERTRANGE;
    case SPM_CRCOLORSET: {
        if (wParam > 4) return 0;
        COLORREF old = s->colors[wParam];
        s->colors[wParam] = COLORREF(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return LRESULT(old);
    }
    case SPM_CRCOLORGET:
        return wParam > 4 ? 0 : LRESULT(s->colors[wParam]);
    default:
        if (msg >= WM_USER) return 0;
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

ATOM registerControl(HINSTANCE instance, LPCSTR className) {
    if (g_atom) return g_atom;
    WNDCLASS wc{};
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MICROSCROLLWNDPROC;
    wc.cbWndExtra = sizeof(LONG_PTR);  // the instance data
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1));
    wc.lpszClassName = className;
    g_atom = RegisterClass(&wc);
    return g_atom;
}

namespace {

// Draws the border of one half. Pressed, it is a single shadow line along the left and top;
// otherwise two shadow lines on the right and bottom and a highlight on the left and top. Leaves
// its last pen selected.
void edge(HDC dc, HPEN shadow, HPEN highlight, int a, int t, int r, int b, bool pressed) {
    SelectObject(dc, shadow);
    if (pressed) {
        MoveToEx(dc, a + 1, b - 1, nullptr);
        LineTo(dc, a + 1, t + 1);
        LineTo(dc, r, t + 1);
        return;
    }
    MoveToEx(dc, a + 1, b - 1, nullptr);
    LineTo(dc, r - 1, b - 1);
    LineTo(dc, r - 1, t);
    MoveToEx(dc, a + 2, b - 2, nullptr);
    LineTo(dc, r - 2, b - 2);
    LineTo(dc, r - 2, t + 1);
    SelectObject(dc, highlight);
    MoveToEx(dc, a + 1, b - 2, nullptr);
    LineTo(dc, a + 1, t + 1);
    LineTo(dc, r - 1, t + 1);
}

void triangle(HDC dc, POINT a, POINT b, POINT c) {
    POINT pts[3] = {a, b, c};
    Polygon(dc, pts, 3);
}

void line(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

void paint(HWND hwnd, Spin* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int w = rc.right, h = rc.bottom, cx = w / 2, cy = h / 2, qx = w / 4, qy = h / 4;
    HPEN pens[5];
    for (int i = 0; i < 5; ++i) pens[i] = CreatePen(PS_SOLID, 1, colorOf(s, i));
    HBRUSH face = CreateSolidBrush(colorOf(s, 0)), arrow = CreateSolidBrush(colorOf(s, 1));
    HGDIOBJ oldPen = SelectObject(dc, pens[4]);
    HGDIOBJ oldBrush = SelectObject(dc, face);
    Rectangle(dc, 0, 0, w, h);
    // A held half looks released while the pointer is outside, matching the pause in the steps.
    const bool upDown = (s->state & kUpPressed) && !(s->state & kOutside);
    const bool downDown = (s->state & kDownPressed) && !(s->state & kOutside);
    if (vertical(s)) {
        line(dc, 0, cy, w, cy);
        edge(dc, pens[2], pens[3], 0, 0, w - 1, cy, upDown);
        edge(dc, pens[2], pens[3], 0, cy, w - 1, h - 1, downDown);
    } else {
        line(dc, cx, 0, cx, h);
        edge(dc, pens[2], pens[3], 0, 0, cx, h - 1, upDown);
        edge(dc, pens[2], pens[3], cx, 0, w - 1, h - 1, downDown);
    }
    if (!(s->state & kDisabled)) {
        SelectObject(dc, pens[1]);
        SelectObject(dc, arrow);
        int d = upDown ? 1 : 0, e = downDown ? 1 : 0;
        if (vertical(s)) {
            // In a 20 by 40 control cx and qy are both 10, so the released upper arrow has its tip
            // at (10, 8) and its base from (7, 11) to (13, 11).
            triangle(dc, {cx + d, qy + d - 2}, {cx + d - 3, qy + d + 1}, {cx + d + 3, qy + d + 1});
            triangle(dc, {cx + e, qy + cy + e + 1}, {cx + e - 3, qy + cy + e - 2}, {cx + e + 3, qy + cy + e - 2});
        } else {
            triangle(dc, {qx + d - 2, cy + d}, {qx + d + 1, cy + d + 3}, {qx + d + 1, cy + d - 3});
            triangle(dc, {qx + cx + e + 1, cy + e}, {qx + cx + e - 2, cy + e + 3}, {qx + cx + e - 2, cy + e - 3});
        }
    } else if (vertical(s)) {
        // Disabled arrows are unfilled outlines, part in the arrow colour and part in the
        // highlight.
        SelectObject(dc, pens[1]);
        line(dc, cx, qy - 2, cx - 3, qy + 1);
        line(dc, cx - 3, qy + cy - 2, cx + 3, qy + cy - 2);
        SelectObject(dc, pens[3]);
        line(dc, cx - 3, qy + 1, cx + 3, qy + 1);
        line(dc, cx + 3, qy + cy - 2, cx, qy + cy + 1);
        // LineTo leaves out its end point, so the tip is set by hand.
        SetPixel(dc, cx, qy + cy + 1, colorOf(s, 3));
    } else {
        SelectObject(dc, pens[1]);
        line(dc, qx - 2, cy, qx + 1, cy - 3);
        line(dc, qx + cx - 2, cy - 3, qx + cx - 2, cy + 3);
        SelectObject(dc, pens[3]);
        line(dc, qx + 1, cy - 3, qx + 1, cy + 3);
        line(dc, qx + cx + 1, cy, qx + cx - 2, cy + 3);
    }
    // GDI does not delete a pen or brush still selected into a device context, so the old ones go
    // back first.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    for (HPEN p : pens) DeleteObject(p);
    DeleteObject(face);
    DeleteObject(arrow);
    EndPaint(hwnd, &ps);
}

}  // namespace

}  // namespace microscroll
