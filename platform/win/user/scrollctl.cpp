// The scroll bar control: two arrow boxes, the track and the thumb; clicks and keys become
// WM_HSCROLL / WM_VSCROLL to the parent, the parent sets the position.
#include <algorithm>

#include "user/ctl.h"

namespace win::user {
namespace {

// Runs the scroll bar control, turning mouse and keyboard input into notifications for its parent.
// Input does not change pos: ScrollBarProc reports through send, and the thumb stays moved only if
// the parent answers with ScrollControlSetPos. Painting, hit testing and dragging share the
// geometry of partsIn, so they agree on where each part lies. A press sets either dragging or
// pressed and captures the mouse; the button's release ends both.
struct ScrollCtl {
    int min = 0, max = 100, pos = 0;
    int pressed = -1;  // the part held down: 0 first arrow, 1 second arrow, 2/3 track before/after
    bool dragging = false;
    // Where the thumb is shown during a drag; pos keeps its value until the parent sets it.
    int dragPos = 0;
    bool focus = false;
};

bool vertical(HWND h) { return GetWindowLong(h, GWL_STYLE) & SBS_VERT; }

struct Parts {
    RECT first, second, track, thumb;
    int span;  // pixels the thumb can travel
};

// Example: a vertical bar 17 wide and 117 long, range 0 to 100, pos 50. Arrows and thumb are 17
// each, span is 117 - 34 - 17 = 66, and the thumb starts at 17 + (66 * 50 + 50) / 100 = 50.
Parts partsIn(RECT rc, bool v, int min, int max, int pos) {
    Parts p{};
    int len = v ? rc.bottom - rc.top : rc.right - rc.left, breadth = v ? rc.right - rc.left : rc.bottom - rc.top;
    // On a short bar the arrows share the length and the thumb shrinks, down to nothing: length 20
    // and breadth 17 give two arrows of 10 and no thumb.
    int arrow = std::min(breadth, len / 2);
    int thumb = std::min(breadth, std::max(0, len - 2 * arrow));
    p.span = std::max(0, len - 2 * arrow - thumb);
    int range = max - min;
    // Adding range / 2 rounds to the nearest pixel. An empty or reversed range puts the thumb at
    // the start, and avoids both a division by zero and std::clamp with its bounds the wrong way
    // round.
    int at = range > 0 ? arrow + (p.span * (std::clamp(pos, min, max) - min) + range / 2) / range : arrow;
    if (v) {
        p.first = RECT{rc.left, rc.top, rc.right, rc.top + arrow};
        p.second = RECT{rc.left, rc.bottom - arrow, rc.right, rc.bottom};
        p.track = RECT{rc.left, rc.top + arrow, rc.right, rc.bottom - arrow};
        p.thumb = RECT{rc.left, rc.top + at, rc.right, rc.top + at + thumb};
    } else {
        p.first = RECT{rc.left, rc.top, rc.left + arrow, rc.bottom};
        p.second = RECT{rc.right - arrow, rc.top, rc.right, rc.bottom};
        p.track = RECT{rc.left + arrow, rc.top, rc.right - arrow, rc.bottom};
        p.thumb = RECT{rc.left + at, rc.top, rc.left + at + thumb, rc.bottom};
    }
    return p;
}

// pos is passed apart from the state so that a drag can be painted at dragPos while s->pos stays
// as it was.
Parts partsOf(HWND h, const ScrollCtl* s, int pos) {
    RECT rc;
    GetClientRect(h, &rc);
    return partsIn(rc, vertical(h), s->min, s->max, pos);
}

// The parent handles the message before this returns, so s->pos may differ afterwards. The
// position travels in 16 bits and must fit them to arrive whole.
void send(HWND h, WORD code, int pos) {
    HWND parent = GetParent(h);
    if (parent)
        SendMessage(parent, vertical(h) ? WM_VSCROLL : WM_HSCROLL, code, WinHandleLParam(h, static_cast<WORD>(pos), 1));
}

// A disabled bar shows its arrows but no thumb; pressed is -1 when no part is held.
void drawParts(HDC dc, const RECT& rc, const Parts& p, bool v, bool enabled, int pressed) {
    (void)rc;
    DrawArrowBox(dc, p.first, v ? 0 : 2, pressed == 0, enabled);
    DrawArrowBox(dc, p.second, v ? 1 : 3, pressed == 1, enabled);
    if (enabled && !IsRectEmpty(&p.thumb)) {
        DrawButtonFace(dc, p.thumb, false, false);
        FrameSolid(dc, p.thumb, GetSysColor(COLOR_WINDOWFRAME));
    }
}

void paint(HWND h, HDC dc, ScrollCtl* s) {
    RECT rc;
    GetClientRect(h, &rc);
    bool v = vertical(h);
    bool enabled = IsWindowEnabled(h) && s->max > s->min;
    Parts p = partsOf(h, s, s->dragging ? s->dragPos : s->pos);
    HBRUSH track = ControlColors(h, dc, CTLCOLOR_SCROLLBAR);
    FillRect(dc, &p.track, track);
    FrameSolid(dc, rc, GetSysColor(COLOR_WINDOWFRAME));
    drawParts(dc, rc, p, v, enabled, s->pressed);
    if (s->pressed == 2 || s->pressed == 3) {
        // Narrows the track to the stretch between the arrow and the thumb on the pressed side,
        // then shrinks it by a pixel across the bar so that the frame is not inverted.
        RECT part = p.track;
        if (v) (s->pressed == 2 ? part.bottom : part.top) = s->pressed == 2 ? p.thumb.top : p.thumb.bottom;
        else (s->pressed == 2 ? part.right : part.left) = s->pressed == 2 ? p.thumb.left : p.thumb.right;
        InflateRect(&part, v ? -1 : 0, v ? 0 : -1);
        InvertRect(dc, &part);
    }
    if (s->focus && enabled) {
        RECT f = p.thumb;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
    }
}

// The thumb lies inside the track, so it is tested first. With the thumb from 50 to 67 on a
// vertical bar, a click at 40 gives 2, at 55 gives 4 and at 70 gives 3.
int partAt(HWND h, ScrollCtl* s, POINT pt) {
    Parts p = partsOf(h, s, s->pos);
    if (PtInRect(&p.first, pt)) return 0;
    if (PtInRect(&p.second, pt)) return 1;
    if (PtInRect(&p.thumb, pt)) return 4;
    if (PtInRect(&p.track, pt)) {
        bool before = vertical(h) ? pt.y < p.thumb.top : pt.x < p.thumb.left;
        return before ? 2 : 3;
    }
    return -1;
}

// Indexed by the part numbers of pressed, so the order must match. The thumb, part 4, has no entry
// and must be dealt with before any lookup.
constexpr WORD kPartCodes[4] = {SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN};
constexpr UINT kRepeatTimer = 0x5C01;

// State only for real scroll bar controls: SB_CTL on another window does nothing.
ScrollCtl* stateOf(HWND h) {
    char name[16] = {};
    GetClassName(h, name, sizeof name);
    return lstrcmpi(name, "SCROLLBAR") == 0 ? ControlState<ScrollCtl>(h) : nullptr;
}

}  // namespace

void DrawScrollBarParts(HDC dc, RECT rc, bool vertical, int min, int max, int pos, bool enabled) {
    Parts p = partsIn(rc, vertical, min, max, pos);
    FillSolid(dc, p.track, GetSysColor(COLOR_SCROLLBAR));
    FrameSolid(dc, rc, GetSysColor(COLOR_WINDOWFRAME));
    drawParts(dc, rc, p, vertical, enabled && max > min, -1);
}

// Returns the previous position, or 0 if h is no scroll bar control. The parent is not notified,
// so it can call this from its own scroll handler without setting off another message.
int ScrollControlSetPos(HWND h, int pos, bool redraw) {
    ScrollCtl* s = stateOf(h);
    if (!s) return 0;
    int old = s->pos;
    // The bounds are sorted because std::clamp needs them in order and a range may be set
    // reversed.
    s->pos = std::clamp(pos, std::min(s->min, s->max), std::max(s->min, s->max));
    if (redraw && old != s->pos) InvalidateRect(h, nullptr, FALSE);
    return old;
}

int ScrollControlGetPos(HWND h) {
    ScrollCtl* s = stateOf(h);
    return s ? s->pos : 0;
}

void ScrollControlSetRange(HWND h, int min, int max, bool redraw) {
    ScrollCtl* s = stateOf(h);
    if (!s) return;
    s->min = min;
    s->max = max;
    // Pulls the position into the new range without telling the parent: 80 becomes 50 when the
    // range turns into 0 to 50.
    s->pos = std::clamp(s->pos, std::min(min, max), std::max(min, max));
    if (redraw) InvalidateRect(h, nullptr, FALSE);
}

void ScrollControlGetRange(HWND h, int* min, int* max) {
    ScrollCtl* s = stateOf(h);
    if (min) *min = s ? s->min : 0;
    if (max) *max = s ? s->max : 0;
}

LRESULT ScrollBarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The last message a window receives, so the state is dropped here, before the lookup below.
    if (msg == WM_NCDESTROY) {
        DropControlState<ScrollCtl>(h);
        return 0;
    }
    ScrollCtl* s = ControlState<ScrollCtl>(h);
    switch (msg) {
    // Makes a dialog pass the arrow keys to the control instead of moving the focus with them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_PAINT: PaintControl(h, [&](HDC dc) { paint(h, dc, s); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        s->focus = msg == WM_SETFOCUS;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
    // The second of two quick clicks arrives as a double click and must scroll like the first.
    case WM_LBUTTONDBLCLK: {
        if (s->max <= s->min) return 0;
        if (GetWindowLong(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
        POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        int part = partAt(h, s, pt);
        if (part < 0) return 0;
        SetCapture(h);
        if (part == 4) {
            // Pressing the thumb sends nothing yet; the parent hears of the drag once the position
            // changes.
            s->dragging = true;
            s->dragPos = s->pos;
            return 0;
        }
        s->pressed = part;
        InvalidateRect(h, nullptr, FALSE);
        send(h, kPartCodes[part], s->pos);
        // The first step is sent at once, and repeats begin after 400 ms. The timer handler sets
        // the same timer again with 50 ms, which replaces the longer wait.
        SetTimer(h, kRepeatTimer, 400, nullptr);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kRepeatTimer && s->pressed >= 0) {
            SetTimer(h, kRepeatTimer, 50, nullptr);
            send(h, kPartCodes[s->pressed], s->pos);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (s->dragging) {
            // Just span and track are used here, and neither depends on the position passed.
            Parts p = partsOf(h, s, s->min);
            // The casts to SHORT keep the sign: with the mouse captured, the pointer may be above
            // or left of the control, where -5 would otherwise read as 65531.
            int along = vertical(h) ? static_cast<SHORT>(HIWORD(lParam)) - p.track.top : static_cast<SHORT>(LOWORD(lParam)) - p.track.left;
            int range = s->max - s->min;
            // The reverse of partsIn, also rounded: with span 66 and range 0 to 100, a pointer 33
            // pixels into the track gives (3300 + 33) / 66 = 50. Beyond the ends, the clamp below
            // holds the position at min or max.
            int pos = p.span > 0 ? s->min + (along * range + p.span / 2) / p.span : s->min;
            pos = std::clamp(pos, s->min, s->max);
            if (pos != s->dragPos) {
                s->dragPos = pos;
                InvalidateRect(h, nullptr, FALSE);
                send(h, SB_THUMBTRACK, pos);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == h) ReleaseCapture();
        KillTimer(h, kRepeatTimer);
        if (s->dragging) {
            s->dragging = false;
            // Sent before SB_ENDSCROLL so that the parent can set the position first. If it does
            // not, the repaint shows the thumb back at s->pos.
            send(h, SB_THUMBPOSITION, s->dragPos);
        }
        if (s->pressed >= 0 || msg == WM_LBUTTONUP) {
            s->pressed = -1;
            InvalidateRect(h, nullptr, FALSE);
            send(h, SB_ENDSCROLL, s->pos);
        }
        return 0;
    case WM_KEYDOWN: {
        WORD code;
        switch (wParam) {
        case VK_UP: case VK_LEFT: code = SB_LINEUP; break;
        case VK_DOWN: case VK_RIGHT: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return 0;
        }
        // No button release follows a key, so the end of scrolling is sent right away, with s->pos
        // read again after the parent has handled the first message.
        send(h, code, s->pos);
        send(h, SB_ENDSCROLL, s->pos);
        return 0;
    }
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace win::user
