// The combo box: an edit field (or, for a drop-down list, a text field the box paints) over
// a list box of class "COMBOLBOX". A simple combo shows its list as a child below the field;
// the drop-down kinds show it as a pop-up window owned by the combo box, under the field,
// as high as the height the combo box was made with.
#include <algorithm>
#include <cstring>

#include "user/ctl.h"

namespace win::user {
namespace {

constexpr UINT kEditId = 1001;
constexpr UINT kListId = 1000;

// State kept per combo box window. edit stays null for a drop-down list, and much of the code
// tests that rather than the style. The font is only borrowed from WM_SETFONT and is not deleted
// here.
struct Combo {
    HWND edit{};
    HWND list{};
    HFONT font{};
    int fullHeight = 0;  // the height asked for: the field and the dropped list
    int fieldHeight = 0;
    // Changed only in dropDown, so that the flag, the capture and the list's visibility move
    // together.
    bool dropped = false;
    // True while the focus is in the combo box or a child of it, so that the parent gets one
    // CBN_SETFOCUS and one CBN_KILLFOCUS per visit.
    bool focus = false;
    bool extendedUI = false;
    WNDPROC editProc = nullptr;
};

DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }
// The low two bits hold the kind as a number, not as flags: 1 is CBS_SIMPLE, 2 CBS_DROPDOWN and 3
// CBS_DROPDOWNLIST. Compare the result for equality; testing single bits would take 3 for both of
// the others.
UINT kind(HWND h) { return styleOf(h) & 3; }

// Text height plus 8 pixels for frame and margins: a 16-pixel font gives a field of 24. The old
// font goes back into the DC before it is released.
int fieldHeightFor(HWND h, HFONT font) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, ControlFont(font));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm.tmHeight + 8;
}

RECT buttonRect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    Combo* c = ControlState<Combo>(h);
    // The button is as wide as a vertical scroll bar and sits at the right end of the field. With
    // a client width of 120 and a 17-pixel bar it runs from 103 to 120.
    return RECT{rc.right - GetSystemMetrics(SM_CXVSCROLL), 0, rc.right, c->fieldHeight};
}

// Places the children from fieldHeight, which must be up to date before the call. Either child may
// still be null. The pop-up list is not placed here but in dropDown, each time it opens. Nothing
// is repainted, so callers invalidate where needed.
void layout(HWND h, Combo* c) {
    RECT rc;
    GetClientRect(h, &rc);
    if (c->edit) {
        // The drop-down edit sits inside the frame the box paints. With a width of 120, a 17-pixel
        // button and a field of 24, right is 103 and the edit is 98 by 18 at 3,3, ending 2 pixels
        // before the button.
        int right = kind(h) == CBS_SIMPLE ? rc.right : rc.right - GetSystemMetrics(SM_CXVSCROLL);
        if (kind(h) == CBS_SIMPLE) MoveWindow(c->edit, 0, 0, right, c->fieldHeight, FALSE);
        else MoveWindow(c->edit, 3, 3, std::max(0, right - 5), std::max(0, c->fieldHeight - 6), FALSE);
    }
    // The list starts one pixel up so that its top border falls on the edit's bottom border. With
    // a client height of 100 and a field of 24 it starts at 23 and is 77 high, ending exactly at
    // the bottom.
    if (kind(h) == CBS_SIMPLE && c->list)
        MoveWindow(c->list, 0, c->fieldHeight - 1, rc.right, std::max(0, rc.bottom - c->fieldHeight + 1), FALSE);
}

std::string listText(Combo* c, int i) {
    LRESULT n = SendMessage(c->list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n < 0) return {};
    // An owner-drawn list without strings answers LB_GETTEXT with the item's data instead of text,
    // so there is room for a pointer besides the text and its terminator. The resize below then
    // cuts the string at its first null byte.
    std::string s(static_cast<size_t>(n) + sizeof(uintptr_t) + 1, '\0');
    SendMessage(c->list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(strlen(s.c_str()));
    return s;
}

// The field shows the list's selection.
void showSelection(HWND h, Combo* c) {
    // A negative index means no selection, and the edit is then emptied.
    int i = static_cast<int>(SendMessage(c->list, LB_GETCURSEL, 0, 0));
    if (c->edit) {
        std::string t = i >= 0 ? listText(c, i) : std::string();
        SendMessage(c->edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
        // EM_SETSEL takes both ends packed in lParam here, start in the low word and end in the
        // high word; 0 to 0xFFFF covers the whole text.
        if (c->focus) SendMessage(c->edit, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
    }
    InvalidateRect(h, nullptr, FALSE);
}

// Opens or closes the pop-up list. A request for the present state returns at once, so callers
// need not check first, and each change sends exactly one CBN_DROPDOWN or CBN_CLOSEUP. A simple
// combo's list is permanently in view and never gets here.
void dropDown(HWND h, Combo* c, bool show) {
    if (kind(h) == CBS_SIMPLE || show == c->dropped) return;
    if (show) {
        // Sent before the list is measured and shown, so the parent can still fill it or change
        // the selection.
        NotifyParent(h, CBN_DROPDOWN);
        RECT wr;
        GetWindowRect(h, &wr);
        // What is left of the full height below the field, but at least one item and two border
        // pixels. With 100 asked for, a field of 24 and items of 16, that is 76; with only 24
        // asked for it is 18.
        int height = std::max(c->fullHeight - c->fieldHeight, 2 + static_cast<int>(SendMessage(c->list, LB_GETITEMHEIGHT, 0, 0)));
        SetWindowPos(c->list, HWND_TOP, wr.left, wr.top + c->fieldHeight, wr.right - wr.left, height, SWP_NOACTIVATE);
        // The list opens at its first items, scrolled only as far as the selection needs.
        SendMessage(c->list, LB_SETTOPINDEX, 0, 0);
        LRESULT sel = SendMessage(c->list, LB_GETCURSEL, 0, 0);
        // Setting the same selection again makes the list scroll it into view after the jump to
        // the top.
        if (sel >= 0) SendMessage(c->list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
        ShowWindow(c->list, SW_SHOWNA);
        c->dropped = true;
        // With the capture the list also gets mouse clicks outside its window. SW_SHOWNA above
        // leaves the activation where it was.
        SetCapture(c->list);
    } else {
        // Cleared before the capture and the window go, so that a nested call to close finds
        // nothing left to do.
        c->dropped = false;
        // The capture may have passed to another window by now, and that one must keep it.
        if (GetCapture() == c->list) ReleaseCapture();
        ShowWindow(c->list, SW_HIDE);
        NotifyParent(h, CBN_CLOSEUP);
    }
    InvalidateRect(h, nullptr, FALSE);
}

void paint(HWND h, HDC dc, Combo* c) {
    RECT rc;
    GetClientRect(h, &rc);
    // The edit and list children cover a simple combo, so only the background around them is
    // filled.
    if (kind(h) == CBS_SIMPLE) {
        FillRect(dc, &rc, ControlColors(h, dc, CTLCOLOR_LISTBOX));
        return;
    }
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(c->font));
    RECT field{0, 0, rc.right, c->fieldHeight};
    HBRUSH bg = ControlColors(h, dc, CTLCOLOR_EDIT);
    FillRect(dc, &field, bg);
    FrameSolid(dc, field, GetSysColor(COLOR_WINDOWFRAME));
    RECT b = buttonRect(h);
    DrawArrowBox(dc, b, 1, c->dropped, IsWindowEnabled(h));
    if (kind(h) == CBS_DROPDOWNLIST) {
        // Stays inside the frame and stops 2 pixels before the button: with the button at 103 and
        // a field of 24 this is 3,3 to 101,21.
        RECT t{3, 3, b.left - 2, c->fieldHeight - 3};
        int i = static_cast<int>(SendMessage(c->list, LB_GETCURSEL, 0, 0));
        bool owner = styleOf(h) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE);
        if (owner) {
            // With no selection i is -1, so the item number becomes 0xFFFFFFFF and the item data
            // 0. The parent still gets the message and draws the empty field.
            DRAWITEMSTRUCT di{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), ODA_DRAWENTIRE,
                              (c->focus ? ODS_SELECTED | ODS_FOCUS : 0u) | (IsWindowEnabled(h) ? 0u : ODS_DISABLED), h, dc, t,
                              i >= 0 ? static_cast<uintptr_t>(SendMessage(c->list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)) : 0};
            SendMessage(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
        } else {
            std::string s = i >= 0 ? listText(c, i) : std::string();
            // Focus wins over the disabled look. Both colours are set after ControlColors, which
            // would otherwise have the last word on the DC.
            if (c->focus) {
                FillSolid(dc, t, GetSysColor(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            } else if (!IsWindowEnabled(h)) {
                SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            }
            SetBkMode(dc, TRANSPARENT);
            RECT tt{t.left + 1, t.top, t.right, t.bottom};
            DrawText(dc, s.c_str(), -1, &tt, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            if (c->focus) DrawFocusRect(dc, &t);
        }
    }
    SelectObject(dc, oldFont);
}

// The field's edit control: arrows and F4 go to the combo box.
LRESULT comboEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND combo = GetParent(h);
    Combo* c = ControlState<Combo>(combo);
    // Home and End are not in this list, so they still move the caret in the edit.
    if (msg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_F4 || wParam == VK_PRIOR || wParam == VK_NEXT)) {
        SendMessage(combo, WM_KEYDOWN, wParam, lParam);
        return 0;
    }
    // Alt+Down arrives as a system key and is turned into F4, which opens or closes the list.
    if (msg == WM_SYSKEYDOWN && wParam == VK_DOWN) {
        SendMessage(combo, WM_KEYDOWN, VK_F4, lParam);
        return 0;
    }
    // Return and Escape go to the combo box only while the list is down, where they close it.
    // Otherwise the edit handles them itself.
    if (msg == WM_KEYDOWN && c && c->dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        SendMessage(combo, WM_KEYDOWN, wParam, lParam);
        return 0;
    }
    if (msg == WM_GETDLGCODE) {
        LRESULT code = EditProc(h, msg, wParam, lParam);
        // While the list is down the edit asks for all keys, or a dialog would take Return and
        // Escape for its default and cancel buttons.
        return c && c->dropped ? code | DLGC_WANTALLKEYS : code;
    }
    return EditProc(h, msg, wParam, lParam);
}

// Reached from WM_SETFOCUS when there is no edit, and from the edit's EN_SETFOCUS otherwise.
void focusGained(HWND h, Combo* c) {
    if (c->focus) return;
    c->focus = true;
    if (c->edit) SendMessage(c->edit, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
    InvalidateRect(h, nullptr, FALSE);
    NotifyParent(h, CBN_SETFOCUS);
}

void focusLost(HWND h, Combo* c) {
    HWND now = GetFocus();
    // Focus moving between the box and its edit is not a loss. When the box hands the focus to its
    // edit, the box's own WM_KILLFOCUS ends here.
    if (now == h || (now && IsChild(h, now)) || !c->focus) return;
    c->focus = false;
    // An open list closes first, so the parent sees CBN_CLOSEUP before CBN_KILLFOCUS.
    dropDown(h, c, false);
    InvalidateRect(h, nullptr, FALSE);
    NotifyParent(h, CBN_KILLFOCUS);
}

// CB_ messages that are list box messages under another number.
UINT listMessage(UINT msg) {
    switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_DIR: return LB_DIR;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_SETITEMHEIGHT: return LB_SETITEMHEIGHT;
    case CB_GETITEMHEIGHT: return LB_GETITEMHEIGHT;
    }
    return 0;
}

}  // namespace

// The window procedure. Messages in listMessage's table go straight to the list, the rest are
// handled by the switch. What the edit and list report comes back through WM_COMMAND, so a key
// press may pass from the edit to here, on to the list and back again as LBN_SELCHANGE.
LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The last message a window gets, so the state is dropped here, before it would be looked up
    // for use.
    if (msg == WM_NCDESTROY) {
        DropControlState<Combo>(h);
        return 0;
    }
    Combo* c = ControlState<Combo>(h);
    if (UINT lm = listMessage(msg)) {
        LRESULT r = SendMessage(c->list, lm, wParam, lParam);
        // Deleting an item can take away the selected one, which a drop-down list shows in its
        // field.
        if (msg == CB_DELETESTRING || msg == CB_SETITEMHEIGHT) InvalidateRect(h, nullptr, FALSE);
        return r == LB_ERRSPACE ? CB_ERRSPACE : r;
    }
    switch (msg) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // Scroll bars asked of the combo box belong to its list.
        SetWindowLong(h, GWL_STYLE, static_cast<LONG>(styleOf(h) & ~(WS_VSCROLL | WS_HSCROLL)));
        // Taken from the creation data, because the window itself shrinks to the field further
        // down and the height asked for would be lost.
        c->fullHeight = cs->cy;
        c->fieldHeight = fieldHeightFor(h, nullptr);
        HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(h, GWW_HINSTANCE));
        DWORD style = styleOf(h);
        // The combo's own scroll styles were just removed, so the list gets WS_VSCROLL whatever
        // was asked for. LBS_NOTIFY is needed for LBN_SELCHANGE and LBN_DBLCLK to come back.
        DWORD listStyle = WS_VSCROLL | WS_BORDER | LBS_NOTIFY | ((style & CBS_SORT) ? LBS_SORT : 0) |
                          ((style & CBS_OWNERDRAWFIXED) ? LBS_OWNERDRAWFIXED : 0) |
                          ((style & CBS_OWNERDRAWVARIABLE) ? LBS_OWNERDRAWVARIABLE : 0) |
                          ((style & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0) | ((style & CBS_DISABLENOSCROLL) ? LBS_DISABLENOSCROLL : 0);
        if (kind(h) == CBS_SIMPLE) {
            c->list = CreateWindow("COMBOLBOX", "", WS_CHILD | WS_VISIBLE | listStyle, 0, 0, 1, 1, h,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(kListId)), inst, nullptr);
        } else {
            // A pop-up can reach beyond the combo box and its parent, which would clip a child
            // window.
            c->list = CreateWindow("COMBOLBOX", "", WS_POPUP | listStyle, 0, 0, 1, 1, h, nullptr, inst, nullptr);
            SetWindowLongPtr(c->list, GWW_HWNDPARENT, reinterpret_cast<LONG_PTR>(h));  // owned by the combo box
        }
        if (kind(h) != CBS_DROPDOWNLIST) {
            DWORD es = WS_CHILD | WS_VISIBLE | ((style & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0) | (kind(h) == CBS_SIMPLE ? WS_BORDER : 0);
            c->edit = CreateWindow("EDIT", "", es, 0, 0, 1, 1, h, reinterpret_cast<HMENU>(static_cast<uintptr_t>(kEditId)), inst, nullptr);
            // Replaces the edit's procedure so that comboEditProc sees the keys first; it hands
            // what it doesn't use to EditProc.
            SetWindowLongPtr(c->edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(comboEditProc));
        }
        // Returning -1 makes the creation of the combo box fail. A missing edit counts only for
        // the kinds that have one.
        if (!c->list || (kind(h) != CBS_DROPDOWNLIST && !c->edit)) return -1;
        // Drop-down kinds keep only the field as their window; the rest of the height is used when
        // the list opens.
        if (kind(h) != CBS_SIMPLE) SetWindowPos(h, nullptr, 0, 0, cs->cx, c->fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        layout(h, c);
        return 0;
    }
    case WM_SIZE: layout(h, c); return 0;
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return c->dropped ? code | DLGC_WANTALLKEYS : code;
    }
    case WM_SETFONT:
        c->font = reinterpret_cast<HFONT>(wParam);
        // Must come before the resize and layout below, which both use the new height.
        c->fieldHeight = fieldHeightFor(h, c->font);
        if (c->edit) SendMessage(c->edit, WM_SETFONT, wParam, lParam);
        SendMessage(c->list, WM_SETFONT, wParam, lParam);
        if (kind(h) != CBS_SIMPLE) {
            RECT wr;
            GetWindowRect(h, &wr);
            SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, c->fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The resize sends no WM_SIZE if the size stays the same, and a simple combo isn't resized
        // at all, so the children are placed here in any case.
        layout(h, c);
        if (lParam) InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(c->font);
    case WM_SETTEXT:
        if (c->edit) return SendMessage(c->edit, WM_SETTEXT, wParam, lParam);
        {
            // Without an edit the text can only be one of the items. The search starts at -1 to
            // cover the whole list, and text that matches no item leaves the selection alone.
            int i = static_cast<int>(SendMessage(c->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lParam));
            if (i < 0) return CB_ERR;
            SendMessage(c->list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
            InvalidateRect(h, nullptr, FALSE);
            return TRUE;
        }
    case WM_GETTEXT:
        if (c->edit) return SendMessage(c->edit, WM_GETTEXT, wParam, lParam);
        {
            auto* out = reinterpret_cast<LPSTR>(lParam);
            if (!out || wParam == 0) return 0;
            int i = static_cast<int>(SendMessage(c->list, LB_GETCURSEL, 0, 0));
            std::string s = i >= 0 ? listText(c, i) : std::string();
            // wParam counts the terminator: with room for 4, "Apple" is cut to "App" and 3 is
            // returned.
            lstrcpyn(out, s.c_str(), static_cast<int>(wParam));
            return lstrlen(out);
        }
    case WM_GETTEXTLENGTH:
        if (c->edit) return SendMessage(c->edit, WM_GETTEXTLENGTH, 0, 0);
        {
            int i = static_cast<int>(SendMessage(c->list, LB_GETCURSEL, 0, 0));
            return i >= 0 ? static_cast<LRESULT>(listText(c, i).size()) : 0;
        }
    case WM_PAINT: PaintControl(h, [&](HDC dc) { paint(h, dc, c); }); return 0;
    // Claims the erase as done, since paint fills the background itself; erasing first would only
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE:
        if (c->edit) EnableWindow(c->edit, static_cast<BOOL>(wParam));
        EnableWindow(c->list, static_cast<BOOL>(wParam));
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_SETFOCUS:
        // focusGained then runs by way of the edit's EN_SETFOCUS.
        if (c->edit) SetFocus(c->edit);
        else focusGained(h, c);
        return 0;
    case WM_KILLFOCUS: focusLost(h, c); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!c->edit) SetFocus(h);
        else SetFocus(c->edit);
        // The words are read as signed, so positions left of or above the window stay negative.
        POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        RECT b = buttonRect(h);
        // A drop-down list opens on a click anywhere in the field, the other drop-down kind only
        // on its button, as its text belongs to the edit.
        if (kind(h) == CBS_DROPDOWNLIST || PtInRect(&b, p)) dropDown(h, c, !c->dropped);
        return 0;
    }
    case WM_KEYDOWN: {
        UINT vk = static_cast<UINT>(wParam);
        if (vk == VK_F4) {
            dropDown(h, c, !c->dropped);
            return 0;
        }
        if (c->dropped && (vk == VK_RETURN || vk == VK_ESCAPE)) {
            // The verdict goes out before dropDown sends CBN_CLOSEUP.
            NotifyParent(h, vk == VK_RETURN ? CBN_SELENDOK : CBN_SELENDCANCEL);
            dropDown(h, c, false);
            return 0;
        }
        if (vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT || vk == VK_HOME || vk == VK_END) {
            int before = static_cast<int>(SendMessage(c->list, LB_GETCURSEL, 0, 0));
            // With nothing selected yet, the first key picks item 0 instead of moving.
            // LB_SETCURSEL sends no notification, so the field and the parent are told here.
            if (before < 0 && SendMessage(c->list, LB_GETCOUNT, 0, 0) > 0) {
                SendMessage(c->list, LB_SETCURSEL, 0, 0);
                showSelection(h, c);
                NotifyParent(h, CBN_SELCHANGE);
            } else {
                SendMessage(c->list, WM_KEYDOWN, wParam, lParam);  // LBN_SELCHANGE comes back
            }
        }
        return 0;
    }
    case WM_SYSKEYDOWN:
        if (wParam == VK_DOWN || wParam == VK_UP) {
            dropDown(h, c, !c->dropped);
            return 0;
        }
        break;
    case WM_CHAR:
        // Typed characters let the list find an item. With an edit the text goes there instead.
        if (!c->edit) SendMessage(c->list, WM_CHAR, wParam, lParam);
        return 0;
    case WM_COMMAND: {
        HWND from = WinLParamHandle(lParam);
        // The sender and the code share lParam here: the window in the low word, the notification
        // code in the high word.
        WORD code = HIWORD(lParam);
        if (from == c->list) {
            if (code == LBN_SELCHANGE) {
                showSelection(h, c);
                NotifyParent(h, CBN_SELCHANGE);
            } else if (code == LBN_DBLCLK) {
                NotifyParent(h, CBN_DBLCLK);
            } else if (code == CBN_SELENDOK && c->dropped) {
                // Sent before closing, so the parent gets CBN_SELENDOK ahead of CBN_CLOSEUP.
                NotifyParent(h, CBN_SELENDOK);
                dropDown(h, c, false);
            }
        } else if (from == c->edit && c->edit) {
            if (code == EN_CHANGE) NotifyParent(h, CBN_EDITCHANGE);
            else if (code == EN_UPDATE) NotifyParent(h, CBN_EDITUPDATE);
            else if (code == EN_SETFOCUS) focusGained(h, c);
            else if (code == EN_KILLFOCUS) focusLost(h, c);
        }
        return 0;
    }
    case WM_CTLCOLOR: {
        HWND parent = GetParent(h);
        LRESULT r = parent ? SendMessage(parent, WM_CTLCOLOR, wParam, lParam) : 0;
        // A parent that answers 0, or no parent at all, leaves the default colours for the control
        // type in the high word.
        return r ? r : reinterpret_cast<LRESULT>(DefaultControlColors(reinterpret_cast<HDC>(wParam), HIWORD(lParam)));
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
        // Owner-draw questions from the list are for the combo's parent, which knows the items.
        return SendMessage(GetParent(h), msg, wParam, lParam);

    case CB_RESETCONTENT:
        SendMessage(c->list, LB_RESETCONTENT, 0, 0);
        // Resetting the list does not touch the edit, so its text is cleared separately.
        if (c->edit) SendMessage(c->edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
        InvalidateRect(h, nullptr, FALSE);
        return CB_OKAY;
    case CB_SETCURSEL: {
        LRESULT r = SendMessage(c->list, LB_SETCURSEL, wParam, 0);
        // Runs whatever the result, because LB_SETCURSEL also returns -1 when -1 was passed to
        // clear the selection, and the field must then be emptied.
        showSelection(h, c);
        return r;
    }
    case CB_SELECTSTRING: {
        LRESULT r = SendMessage(c->list, LB_SELECTSTRING, wParam, lParam);
        // When nothing matches, the selection and any text typed in the edit stay as they are.
        if (r >= 0) showSelection(h, c);
        return r;
    }
    case CB_GETEDITSEL: return c->edit ? SendMessage(c->edit, EM_GETSEL, 0, 0) : CB_ERR;
    // lParam already carries start and end packed as EM_SETSEL takes them here. The comma makes
    // the result TRUE whatever the edit returns.
    case CB_SETEDITSEL: return c->edit ? (SendMessage(c->edit, EM_SETSEL, 0, lParam), TRUE) : CB_ERR;
    case CB_LIMITTEXT: return c->edit ? (SendMessage(c->edit, EM_LIMITTEXT, wParam, 0), TRUE) : CB_ERR;
    case CB_SHOWDROPDOWN: dropDown(h, c, wParam != 0); return TRUE;
    case CB_GETDROPPEDSTATE: return c->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
        auto* r = reinterpret_cast<LPRECT>(lParam);
        if (!r) return CB_ERR;
        GetWindowRect(h, r);
        // The window covers only the field in the drop-down kinds, so the bottom is worked out
        // from the height asked for, and never lies above the field's own.
        r->bottom = r->top + std::max(c->fullHeight, c->fieldHeight);
        return CB_OKAY;
    }
    case CB_SETEXTENDEDUI: c->extendedUI = wParam != 0; return CB_OKAY;
    case CB_GETEXTENDEDUI: return c->extendedUI;
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace win::user
