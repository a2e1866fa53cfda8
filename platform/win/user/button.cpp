// The system control classes, what they share, and the button and static controls.
#include <cctype>
#include <cstring>
#include <map>

#include "user/ctl.h"

namespace win::user {

// ---- Shared ---------------------------------------------------------------------------------
void NotifyParent(HWND control, WORD code) {
    // The control's id travels in wParam, and the control's handle together with the notification
    // code in lParam. Controls without a parent notify nobody.
    HWND parent = GetParent(control);
    if (parent) SendMessage(parent, WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(control)), WinHandleLParam(control, code));
}

// The cache is keyed by colour, not index, so a changed system colour gets a new brush and equal
// colours share one. The cache keeps the brushes for later calls, so callers must not delete them.
HBRUSH SysColorBrush(int index) {
    static auto* cache = new std::map<COLORREF, HBRUSH>;
    COLORREF c = GetSysColor(index);
    HBRUSH& b = (*cache)[c];
    if (!b) b = CreateSolidBrush(c);
    return b;
}

HBRUSH DefaultControlColors(HDC dc, int type) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    if (type == CTLCOLOR_SCROLLBAR) {
        SetBkColor(dc, RGB(255, 255, 255));
        return SysColorBrush(COLOR_SCROLLBAR);
    }
    if (type == CTLCOLOR_BTN) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return SysColorBrush(COLOR_WINDOW);
    }
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return SysColorBrush(COLOR_WINDOW);
}

// The parent gets the first say through WM_CTLCOLOR and may set text and background colours on dc
// while handling it. The defaults apply only when it returns no brush.
HBRUSH ControlColors(HWND control, HDC dc, int type) {
    HWND parent = GetParent(control);
    HBRUSH b = nullptr;
    if (parent)
        b = reinterpret_cast<HBRUSH>(SendMessage(parent, WM_CTLCOLOR, reinterpret_cast<WPARAM>(dc),
                                                 WinHandleLParam(control, static_cast<WORD>(type))));
    return b ? b : DefaultControlColors(dc, type);
}

HFONT ControlFont(HFONT set) { return set ? set : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

// An opaque ExtTextOut with no text fills the rectangle with the background colour, so no brush
// has to be made. The old colour is put back for text drawn later.
void FillSolid(HDC dc, const RECT& rc, COLORREF color) {
    COLORREF old = SetBkColor(dc, color);
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &rc, "", 0, nullptr);
    SetBkColor(dc, old);
}

// right and bottom lie outside the rectangle, so the last column and row are at right - 1 and
// bottom - 1.
void FrameSolid(HDC dc, const RECT& rc, COLORREF color) {
    if (IsRectEmpty(&rc)) return;
    FillSolid(dc, RECT{rc.left, rc.top, rc.right, rc.top + 1}, color);
    FillSolid(dc, RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom}, color);
    FillSolid(dc, RECT{rc.left, rc.top, rc.left + 1, rc.bottom}, color);
    FillSolid(dc, RECT{rc.right - 1, rc.top, rc.right, rc.bottom}, color);
}

// Draws from the outside in: frame, a second frame if thick, face, then the edges that make it
// look raised or sunken. rc is a copy, shrunk after each ring so that the next step works on what
// is left.
void DrawButtonFace(HDC dc, RECT rc, bool pressed, bool thick) {
    COLORREF frame = GetSysColor(COLOR_WINDOWFRAME), face = GetSysColor(COLOR_BTNFACE);
    COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
    // A black frame whose corner pixels are left out, as the 3.1 buttons have them.
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Too small for a frame and edges, so only the face colour is drawn.
    if (w < 4 || h < 4) {
        FillSolid(dc, rc, face);
        return;
    }
    FillSolid(dc, RECT{rc.left + 1, rc.top, rc.right - 1, rc.top + 1}, frame);
    FillSolid(dc, RECT{rc.left + 1, rc.bottom - 1, rc.right - 1, rc.bottom}, frame);
    FillSolid(dc, RECT{rc.left, rc.top + 1, rc.left + 1, rc.bottom - 1}, frame);
    FillSolid(dc, RECT{rc.right - 1, rc.top + 1, rc.right, rc.bottom - 1}, frame);
    InflateRect(&rc, -1, -1);
    if (thick) {
        FrameSolid(dc, rc, frame);
        InflateRect(&rc, -1, -1);
    }
    FillSolid(dc, rc, face);
    // A pressed button has one dark line at the top and left and no light edge.
    if (pressed) {
        FillSolid(dc, RECT{rc.left, rc.top, rc.right, rc.top + 1}, shadow);
        FillSolid(dc, RECT{rc.left, rc.top, rc.left + 1, rc.bottom}, shadow);
        return;
    }
    // Two rings of one pixel each, light at top and left, dark at bottom and right. Each line gets
    // shorter with i so that light and dark meet on a diagonal in the corners.
    for (int i = 0; i < 2; ++i) {
        FillSolid(dc, RECT{rc.left, rc.top + i, rc.right - 1 - i, rc.top + i + 1}, light);
        FillSolid(dc, RECT{rc.left + i, rc.top, rc.left + i + 1, rc.bottom - 1 - i}, light);
        FillSolid(dc, RECT{rc.left + 1 + i, rc.bottom - 1 - i, rc.right, rc.bottom - i}, shadow);
        FillSolid(dc, RECT{rc.right - 1 - i, rc.top + 1 + i, rc.right - i, rc.bottom}, shadow);
    }
}

// dir 0 points up, 1 down, 2 left and other values right. A pressed box loses its raised edges and
// its arrow moves one pixel down and right.
void DrawArrowBox(HDC dc, const RECT& rc, int dir, bool pressed, bool enabled) {
    RECT r = rc;
    FrameSolid(dc, r, GetSysColor(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
    FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
    if (!pressed) {
        COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
        FillSolid(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, light);
        FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, light);
        FillSolid(dc, RECT{r.left + 1, r.bottom - 1, r.right, r.bottom}, shadow);
        FillSolid(dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom}, shadow);
        FillSolid(dc, RECT{r.left + 2, r.bottom - 2, r.right, r.bottom - 1}, shadow);
        FillSolid(dc, RECT{r.right - 2, r.top + 2, r.right - 1, r.bottom}, shadow);
    } else {
        FillSolid(dc, RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNSHADOW));
        FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, GetSysColor(COLOR_BTNSHADOW));
    }
    // A solid triangle, 7 pixels at its base.
    int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
    COLORREF ink = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_BTNSHADOW);
    // Builds the triangle from four lines of 7, 5, 3 and 1 pixels. For dir 0 the widest lies at cy
    // + 1 and the single pixel at cy - 2, so the tip is on top.
    for (int i = 0; i < 4; ++i) {
        int half = 3 - i;
        switch (dir) {
        case 0: FillSolid(dc, RECT{cx - half, cy + 1 - i, cx + half + 1, cy + 2 - i}, ink); break;
        case 1: FillSolid(dc, RECT{cx - half, cy - 2 + i, cx + half + 1, cy - 1 + i}, ink); break;
        case 2: FillSolid(dc, RECT{cx + 1 - i, cy - half, cx + 2 - i, cy + half + 1}, ink); break;
        default: FillSolid(dc, RECT{cx - 2 + i, cy - half, cx - 1 + i, cy + half + 1}, ink); break;
        }
    }
}

void DrawControlText(HDC dc, LPCSTR text, RECT rc, UINT format, bool enabled) {
    if (enabled) {
        DrawText(dc, text, -1, &rc, format);
        return;
    }
    // Only disabled text sets a colour here; enabled text uses the one the caller left on dc.
    COLORREF old = SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawText(dc, text, -1, &rc, format);
    SetTextColor(dc, old);
}

// Gives the upper-case letter after the first single '&', or 0 if there is none. "&&" stands for a
// literal ampersand and is stepped over as a pair, so "A && &b" gives 'B'. A '&' at the very end
// marks nothing.
char MnemonicOf(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

// ---- Registration ---------------------------------------------------------------------------
void RegisterSystemClasses() {
    static bool done = false;
    // Later calls return at once, so the classes are registered a single time.
    if (done) return;
    done = true;
    struct Entry {
        LPCSTR name;
        WNDPROC proc;
        UINT style;
        int extra;
        LPCSTR cursor;
    };
    const Entry kClasses[] = {
        {"BUTTON", ButtonProc, CS_DBLCLKS | CS_PARENTDC, sizeof(void*), IDC_ARROW},
        {"EDIT", EditProc, CS_DBLCLKS, sizeof(void*), IDC_IBEAM},
        {"STATIC", StaticProc, CS_PARENTDC, sizeof(void*), IDC_ARROW},
        {"LISTBOX", ListBoxProc, CS_DBLCLKS | CS_PARENTDC, sizeof(void*), IDC_ARROW},
        {"COMBOBOX", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC, sizeof(void*), IDC_ARROW},
        {"COMBOLBOX", ListBoxProc, CS_DBLCLKS | CS_SAVEBITS, sizeof(void*), IDC_ARROW},
        {"SCROLLBAR", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC, sizeof(void*), IDC_ARROW},
        {"#32770", DialogClassProc, CS_SAVEBITS, DLGWINDOWEXTRA, IDC_ARROW},
        {"#32768", PopupMenuProc, CS_SAVEBITS, sizeof(void*), IDC_ARROW},
    };
    for (const Entry& e : kClasses) {
        WNDCLASS wc{};
        // CS_GLOBALCLASS makes the classes usable from every module, not just the one that
        // registers them.
        wc.style = e.style | CS_GLOBALCLASS;
        wc.lpfnWndProc = e.proc;
        wc.cbWndExtra = e.extra;
        wc.hCursor = LoadCursor(nullptr, e.cursor);
        wc.lpszClassName = e.name;
        ATOM atom = RegisterClass(&wc);
        // 0x8002 is 32770, the number in the class name, so the dialog class carries the atom its
        // name stands for.
        if (atom && std::string(e.name) == "#32770") SetClassAtom(atom, 0x8002);
    }
}

// ---- Buttons --------------------------------------------------------------------------------
namespace {

// pushed is how the button looks and tracking says a mouse press is under way. They differ when
// the mouse is dragged off the button: pushed turns false while tracking stays true, so coming
// back presses it again.
struct Button {
    HFONT font{};
    UINT check = 0;  // 0, 1 or 2
    bool pushed = false;
    bool focus = false;
    bool tracking = false;
};

// Read from the window style each time, not cached, so a type set by BM_SETSTYLE counts from the
// next message on.
UINT typeOf(HWND h) { return static_cast<UINT>(GetWindowLong(h, GWL_STYLE) & BS_TYPEMASK); }
bool isPush(UINT t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_USERBUTTON; }
bool isCheck(UINT t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool isRadio(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// Draws the whole control from its style, text and Button state. An owner-drawn button is left
// entirely to the parent; the others go through one of three branches: push button, group box, or
// a box or circle with text beside it.
void paintButton(HWND h, HDC dc, Button* b) {
    RECT rc;
    GetClientRect(h, &rc);
    UINT type = typeOf(h);
    DWORD style = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE));
    bool enabled = IsWindowEnabled(h);
    // The extra byte is for the terminator GetWindowText writes; the resize below cuts the string
    // back to the text itself.
    std::string text(static_cast<size_t>(GetWindowTextLength(h)) + 1, '\0');
    GetWindowText(h, text.data(), static_cast<int>(text.size()));
    text.resize(strlen(text.c_str()));
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                          (b->pushed ? ODS_SELECTED : 0u) | (b->focus ? ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED),
                          h, dc, rc, 0};
        SendMessage(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
        return;
    }
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(b->font));
    // Has to come before the drawing, as the parent may set colours on dc in answer. Push buttons
    // overrule the text colour afterwards.
    HBRUSH bg = ControlColors(h, dc, CTLCOLOR_BTN);
    SetBkMode(dc, TRANSPARENT);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    if (isPush(type)) {
        DrawButtonFace(dc, rc, b->pushed, type == BS_DEFPUSHBUTTON);
        RECT t = rc;
        // The label moves with the face, which makes the button look pushed in; the focus
        // rectangle is derived from t and moves too.
        if (b->pushed) OffsetRect(&t, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawControlText(dc, text.c_str(), t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
        if (b->focus) {
            RECT f = t;
            // DT_CALCRECT only measures. The label's size is then centred in t with a margin of 2
            // at the sides and 1 above and below: in a width of 80, a label 30 wide gets a
            // rectangle from 23 to 57.
            DrawText(dc, text.c_str(), -1, &f, DT_CALCRECT | DT_SINGLELINE);
            int cx = f.right - f.left, cy = f.bottom - f.top;
            f.left = t.left + (t.right - t.left - cx) / 2 - 2;
            f.right = f.left + cx + 4;
            f.top = t.top + (t.bottom - t.top - cy) / 2 - 1;
            f.bottom = f.top + cy + 2;
            RECT inner = rc;
            // Keeps the focus rectangle off the frame and edges when the label is nearly as large
            // as the button.
            InflateRect(&inner, -4, -3);
            IntersectRect(&f, &f, &inner);
            DrawFocusRect(dc, &f);
        }
    } else if (type == BS_GROUPBOX) {
        // The frame's top line runs through the middle of the title's height.
        int mid = tm.tmHeight / 2;
        FrameSolid(dc, RECT{rc.left, rc.top + mid, rc.right, rc.bottom}, GetSysColor(COLOR_WINDOWFRAME));
        if (!text.empty()) {
            RECT t{rc.left + 8, rc.top, rc.right - 8, rc.top + tm.tmHeight};
            RECT m = t;
            DrawText(dc, text.c_str(), -1, &m, DT_CALCRECT | DT_SINGLELINE);
            m.left -= 2;
            m.right = std::min(m.right + 2, rc.right - 6);
            // Covers the piece of the frame line behind the title, with 2 pixels to spare on each
            // side, and so must follow FrameSolid and precede the text.
            FillRect(dc, &m, bg);
            DrawControlText(dc, text.c_str(), t, DT_LEFT | DT_SINGLELINE, enabled);
        }
    } else {
        FillRect(dc, &rc, bg);
        const int box = 13;
        bool left = style & BS_LEFTTEXT;
        int y = rc.top + (rc.bottom - rc.top - box) / 2;
        // BS_LEFTTEXT puts the box at the right edge. In a width of 100 it starts at 87 and the
        // text ends at 83; otherwise the box starts at 0 and the text at 18.
        int x = left ? rc.right - box : rc.left;
        RECT bx{x, y, x + box, y + box};
        COLORREF ink = GetSysColor(COLOR_WINDOWFRAME);
        if (isRadio(type)) {
            // While pressed, the inside takes the button face colour, the only sign of the press
            // on these types.
            HBRUSH fill = b->pushed ? SysColorBrush(COLOR_BTNFACE) : SysColorBrush(COLOR_WINDOW);
            HGDIOBJ ob = SelectObject(dc, fill);
            HPEN pen = CreatePen(PS_SOLID, 1, ink);
            HGDIOBJ op = SelectObject(dc, pen);
            Ellipse(dc, bx.left, bx.top, bx.right - 1, bx.bottom - 1);
            if (b->check) {
                SelectObject(dc, SysColorBrush(COLOR_WINDOWTEXT));
                Ellipse(dc, bx.left + 3, bx.top + 3, bx.right - 4, bx.bottom - 4);
            }
            // The old pen and brush go back before DeleteObject, because a pen still selected into
            // a DC must not be deleted. The brushes belong to the SysColorBrush cache and are left
            // alone.
            SelectObject(dc, op);
            SelectObject(dc, ob);
            DeleteObject(pen);
        } else {
            FrameSolid(dc, bx, ink);
            RECT in = bx;
            InflateRect(&in, -1, -1);
            FillSolid(dc, in, b->pushed ? GetSysColor(COLOR_BTNFACE) : GetSysColor(COLOR_WINDOW));
            // The third state is a checkerboard: the start shifts by one on every other row and
            // the step is 2.
            if (b->check == 2) {
                for (int yy = in.top; yy < in.bottom; ++yy)
                    for (int xx = in.left + ((yy - in.top) & 1); xx < in.right; xx += 2)
                        SetPixel(dc, xx, yy, GetSysColor(COLOR_BTNSHADOW));
            } else if (b->check) {
                // The 3.1 check mark is a cross from corner to corner.
                for (int i = 0; i < in.right - in.left; ++i) {
                    SetPixel(dc, in.left + i, in.top + i, ink);
                    SetPixel(dc, in.right - 1 - i, in.top + i, ink);
                }
            }
        }
        // The text gets what the box leaves over, with a gap between them.
        RECT t = rc;
        if (left) t.right = x - 4;
        else t.left = x + box + 5;
        DrawControlText(dc, text.c_str(), t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled);
        if (b->focus && !text.empty()) {
            RECT f = t;
            DrawText(dc, text.c_str(), -1, &f, DT_CALCRECT | DT_SINGLELINE);
            int cy = f.bottom - f.top;
            f.top = t.top + (t.bottom - t.top - cy) / 2;
            f.bottom = f.top + cy;
            InflateRect(&f, 1, 1);
            f.left -= 1;
            // The focus rectangle grows past the text, so it is cut to the client area.
            IntersectRect(&f, &f, &rc);
            DrawFocusRect(dc, &f);
        }
    }
    // Takes the control's font out of dc, so its owner is free to delete it later.
    SelectObject(dc, oldFont);
}

// UpdateWindow paints at once instead of waiting for the next WM_PAINT.
void redraw(HWND h) {
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
}

// Checks an auto radio button and clears the others of its group.
void checkInGroup(HWND h) {
    HWND parent = GetParent(h);
    if (parent) {
        HWND first = h;
        // The group walk goes round in a circle, so it ends on coming back to h, or on null. Using
        // BM_SETCHECK lets each button update and redraw itself.
        for (HWND g = GetNextDlgGroupItem(parent, h, FALSE); g && g != h; g = GetNextDlgGroupItem(parent, g, FALSE))
            if (typeOf(g) == BS_AUTORADIOBUTTON) SendMessage(g, BM_SETCHECK, 0, 0);
        (void)first;
    }
    SendMessage(h, BM_SETCHECK, 1, 0);
}

// The automatic types change their check before the parent hears of the click, so a BM_GETCHECK in
// its handler sees the new value. For other types the parent sets the check itself. BS_AUTO3STATE
// goes 0, 1, 2 and back to 0. The notification comes last because the parent may destroy the
// button in response.
void click(HWND h) {
    UINT type = typeOf(h);
    Button* b = ControlState<Button>(h);
    if (type == BS_AUTOCHECKBOX) SendMessage(h, BM_SETCHECK, b->check ? 0 : 1, 0);
    else if (type == BS_AUTO3STATE) SendMessage(h, BM_SETCHECK, (b->check + 1) % 3, 0);
    else if (type == BS_AUTORADIOBUTTON) checkInGroup(h);
    NotifyParent(h, BN_CLICKED);
}

}  // namespace

LRESULT ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // b is null for WM_NCDESTROY, whose case only drops the state; the other cases may use it.
    Button* b = msg == WM_NCDESTROY ? nullptr : ControlState<Button>(h);
    UINT type = typeOf(h);
    switch (msg) {
    case WM_NCDESTROY: DropControlState<Button>(h); return 0;
    case WM_NCHITTEST:
        // A group box lets the mouse through to the controls it frames.
        if (type == BS_GROUPBOX) return HTTRANSPARENT;
        return DefWindowProc(h, msg, wParam, lParam);
    // Tells the dialog code what kind of button this is, for example which one currently is the
    // default.
    case WM_GETDLGCODE:
        if (type == BS_GROUPBOX) return DLGC_STATIC;
        if (isRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (isPush(type)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        return DLGC_BUTTON;
    case WM_SETFONT:
        b->font = reinterpret_cast<HFONT>(wParam);
        if (lParam) redraw(h);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(b->font);
    case WM_PAINT:
        if (type == BS_GROUPBOX) {
            // A group box shows what lies under it: only its frame and title are opaque.
            if (cairo_surface_t* surface = WinWindowSurface(h)) {
                // Wipes the surface to transparent ahead of painting; done afterwards it would
                // remove the frame and title. The flush completes cairo's pending drawing before
                // the surface is used by other means.
                cairo_t* cr = cairo_create(surface);
                cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_flush(surface);
            }
        }
        PaintControl(h, [&](HDC dc) { paintButton(h, dc, b); });
        return 0;
    // Claims the erasing is done, so no background is painted before WM_PAINT and the button does
    // not flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
        // DefWindowProc stores the new text first; the repaint then reads it back.
        LRESULT r = DefWindowProc(h, msg, wParam, lParam);
        InvalidateRect(h, nullptr, FALSE);
        return r;
    }
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFOCUS:
        b->focus = true;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    // Losing the focus cancels a press: the button comes up without a click, and the capture is
    // given back if this button holds it.
    case WM_KILLFOCUS:
        b->focus = false;
        if (b->pushed) SendMessage(h, BM_SETSTATE, 0, 0);
        if (GetCapture() == h) ReleaseCapture();
        b->tracking = false;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    // With CS_DBLCLKS the second of two quick presses arrives as WM_LBUTTONDBLCLK. It is handled
    // as a normal press too, so fast clicking loses no clicks.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (type == BS_GROUPBOX) return 0;
        if ((type == BS_USERBUTTON || type == BS_OWNERDRAW || isRadio(type)) && msg == WM_LBUTTONDBLCLK)
            NotifyParent(h, BN_DOUBLECLICKED);
        // With the capture, moves and the release arrive here even when the mouse has left the
        // button.
        SetCapture(h);
        SetFocus(h);
        b->tracking = true;
        SendMessage(h, BM_SETSTATE, 1, 0);
        return 0;
    case WM_MOUSEMOVE:
        if (b->tracking) {
            RECT rc;
            GetClientRect(h, &rc);
            // Captured coordinates can be negative, so they are read as signed words: 0xFFFB is
            // -5, not 65531.
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            bool in = PtInRect(&rc, p);
            // Sends only on a change, which spares a message for every move within the button.
            if (in != b->pushed) SendMessage(h, BM_SETSTATE, in, 0);
        }
        return 0;
    case WM_LBUTTONUP:
        if (!b->tracking) return 0;
        b->tracking = false;
        ReleaseCapture();
        // pushed is false if the mouse was let go outside, and then no click follows. The button
        // is raised before click, so the parent's handler finds it up.
        if (b->pushed) {
            SendMessage(h, BM_SETSTATE, 0, 0);
            click(h);
        }
        return 0;
    case WM_KEYDOWN:
        // Holding the key repeats WM_KEYDOWN; the test of pushed lets only the first one act.
        if (wParam == VK_SPACE && type != BS_GROUPBOX && !b->pushed) SendMessage(h, BM_SETSTATE, 1, 0);
        return 0;
    case WM_KEYUP:
        // The click comes on release, as with the mouse. If the focus was lost in between, pushed
        // is already false and nothing happens.
        if (wParam == VK_SPACE && b->pushed) {
            SendMessage(h, BM_SETSTATE, 0, 0);
            click(h);
        }
        return 0;
    case WM_CHAR: return 0;
    case BM_GETCHECK: return b->check;
    case BM_SETCHECK: {
        UINT v = static_cast<UINT>(wParam);
        if (!isCheck(type) && !isRadio(type)) return 0;
        // 2 is kept only by the three-state types. On a plain check box 2 becomes 1, and a value
        // such as 5 becomes 1 everywhere.
        if (v > 2 || (v == 2 && type != BS_3STATE && type != BS_AUTO3STATE)) v = v ? 1 : 0;
        if (v != b->check) {
            b->check = v;
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    }
    // The check takes the low two bits, 4 means pushed and 8 focused: a checked button with the
    // focus gives 9.
    case BM_GETSTATE: return b->check | (b->pushed ? 0x4 : 0) | (b->focus ? 0x8 : 0);
    // Changes the look only and never clicks. A BS_USERBUTTON tells its parent about each real
    // change, not about a repeated state.
    case BM_SETSTATE:
        if (static_cast<bool>(wParam) != b->pushed) {
            b->pushed = wParam != 0;
            if (type == BS_USERBUTTON) NotifyParent(h, b->pushed ? BN_HILITE : BN_UNHILITE);
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    case BM_SETSTYLE: {
        DWORD style = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE));
        // Swaps the type bits and keeps the rest of the style; check and font stay as they were.
        SetWindowLong(h, GWL_STYLE, static_cast<LONG>((style & ~BS_TYPEMASK) | (wParam & BS_TYPEMASK)));
        if (lParam) InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

// ---- Statics --------------------------------------------------------------------------------
namespace {

struct Static {
    HFONT font{};
    HICON icon{};
};

// The plain rectangles and frames are drawn first and return, so the parent is asked for colours
// only for icons and text.
void paintStatic(HWND h, HDC dc, Static* s) {
    RECT rc;
    GetClientRect(h, &rc);
    DWORD style = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE));
    UINT type = style & SS_TYPEMASK;
    switch (type) {
    case SS_BLACKRECT: FillSolid(dc, rc, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYRECT: FillSolid(dc, rc, GetSysColor(COLOR_BACKGROUND)); return;
    case SS_WHITERECT: FillSolid(dc, rc, GetSysColor(COLOR_WINDOW)); return;
    case SS_BLACKFRAME: FrameSolid(dc, rc, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: FrameSolid(dc, rc, GetSysColor(COLOR_BACKGROUND)); return;
    case SS_WHITEFRAME: FrameSolid(dc, rc, GetSysColor(COLOR_WINDOW)); return;
    }
    HBRUSH bg = ControlColors(h, dc, CTLCOLOR_STATIC);
    FillRect(dc, &rc, bg);
    if (type == SS_ICON) {
        if (s->icon) DrawIcon(dc, 0, 0, s->icon);
        return;
    }
    std::string text(static_cast<size_t>(GetWindowTextLength(h)) + 1, '\0');
    GetWindowText(h, text.data(), static_cast<int>(text.size()));
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(s->font));
    SetBkMode(dc, TRANSPARENT);
    // SS_NOPREFIX shows '&' as a character instead of using it to underline the next one.
    UINT fmt = DT_EXPANDTABS | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
    // Left, centred and right text wraps at word ends; the remaining types stay on one line.
    if (type == SS_CENTER) fmt |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT) fmt |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFT) fmt |= DT_WORDBREAK;
    else fmt |= DT_SINGLELINE;
    DrawControlText(dc, text.c_str(), rc, fmt, IsWindowEnabled(h));
    SelectObject(dc, oldFont);
}

}  // namespace

LRESULT StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before the state is fetched, so nothing below runs for a window whose state is being
    // dropped.
    if (msg == WM_NCDESTROY) {
        DropControlState<Static>(h);
        return 0;
    }
    Static* s = ControlState<Static>(h);
    DWORD type = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)) & SS_TYPEMASK;
    switch (msg) {
    case WM_CREATE:
        if (type == SS_ICON) {
            auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
            // For SS_ICON the window name is the name of an icon resource in the creating module,
            // not text to show.
            if (cs && cs->lpszName) s->icon = LoadIcon(cs->hInstance, cs->lpszName);
        }
        return 0;
    // Mouse input passes through to the window beneath, so a label never takes a click.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_SETFONT:
        // Only the handle is kept, so the font must live as long as the control uses it. A null
        // handle brings back the system font.
        s->font = reinterpret_cast<HFONT>(wParam);
        if (lParam) InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    // The previous icon goes back to the sender and is not destroyed here.
    case STM_SETICON: {
        HICON old = s->icon;
        s->icon = reinterpret_cast<HICON>(wParam);
        InvalidateRect(h, nullptr, FALSE);
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(s->icon);
    case WM_PAINT: PaintControl(h, [&](HDC dc) { paintStatic(h, dc, s); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETTEXT: {
        LRESULT r = DefWindowProc(h, msg, wParam, lParam);
        InvalidateRect(h, nullptr, FALSE);
        return r;
    }
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace win::user

using namespace win::user;

// The pattern counts from the rectangle's own corner, so the same rectangle hits the same pixels
// wherever it lies. In one 4 wide and 3 high the top row inverts x = 0 and 2.
void DrawFocusRect(HDC dc, const RECT* rc) {
    if (!dc || !rc || IsRectEmpty(rc)) return;
    // Every other pixel of the outline, inverted, so drawing it twice takes it away.
    auto dot = [&](int x, int y) {
        if (((x - rc->left) + (y - rc->top)) & 1) return;
        RECT p{x, y, x + 1, y + 1};
        InvertRect(dc, &p);
    };
    for (int x = rc->left; x < rc->right; ++x) {
        dot(x, rc->top);
        // A rectangle one pixel high has the same top and bottom row; inverting it twice would
        // leave nothing to see. The test in the loop below does this for width.
        if (rc->bottom - 1 > rc->top) dot(x, rc->bottom - 1);
    }
    // Starts below the top row and stops above the bottom one, because the corners were done in
    // the first loop and a second inversion would undo them.
    for (int y = rc->top + 1; y < rc->bottom - 1; ++y) {
        dot(rc->left, y);
        if (rc->right - 1 > rc->left) dot(rc->right - 1, y);
    }
}
