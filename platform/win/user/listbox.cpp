// The list box: plain, sorted, owner-drawn (fixed and variable heights), single, multiple and
// extended selection; also the list of a combo box (class "COMBOLBOX", notifying the combo).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "user/ctl.h"

namespace win::user {
namespace {

// Keeps the items, selection, caret and scroll position of a list box window and answers its
// messages. ListBoxProc fetches the window's ListBox record and passes it to the helpers: input
// goes through keyDown, character or the mouse cases, mostly into moveTo, which updates the
// selection, scrolls the caret into view and notifies the owner. Item messages go through insert,
// find and the delete cases, which keep the stored indexes in step with the vector. Layout is
// worked out on demand from `top` and the row heights, so painting, hit testing and scrolling
// share heightOf. Styles are read from the window at each use, and a combo's list sends its
// owner-draw messages one parent further up.
struct Item {
    std::string text;
    // In an owner-drawn box without LBS_HASSTRINGS this is the value given when the item was
    // added; otherwise it starts at 0 and LB_SETITEMDATA fills it.
    uintptr_t data = 0;
    // Counts only in multiple and extended selection boxes; a single selection box uses
    // ListBox::current instead, so read it through isSelected.
    bool selected = false;
    int height = 0;  // variable-height owner-drawn boxes
};

// State of one window. `top`, `caret`, `anchor` and `current` are all indexes into `items`, so
// code that inserts or erases has to think of them.
struct ListBox {
    std::vector<Item> items;
    HFONT font{};
    int top = 0;
    // Stays 0 in an empty box, so it has to be checked against the count before it is used to
    // index `items`.
    int caret = 0;
    // Fixed end of a Shift or drag range in extended selection; the caret is the moving end.
    int anchor = 0;
    int current = -1;  // single selection
    int itemHeight = 0;
    bool focus = false;
    // While false, refresh does nothing; WM_SETREDRAW with a nonzero value calls refresh to catch
    // up on the scroll bar and the painting.
    bool redraw = true;
    bool tracking = false;
    int horizontalExtent = 0;
    bool scrollBar = false;  // made with WS_VSCROLL: the bar shows when the items overflow
};

DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }
bool ownerDrawn(HWND h) { return styleOf(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
// A box that is not owner-drawn has strings whether or not LBS_HASSTRINGS is set; only an
// owner-drawn one can go without them.
bool hasStrings(HWND h) { return !ownerDrawn(h) || (styleOf(h) & LBS_HASSTRINGS); }
bool multi(HWND h) { return styleOf(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
int count(const ListBox* lb) { return static_cast<int>(lb->items.size()); }

// The window that hears about the box: the combo box for a combo's list, else the parent.
HWND owner(HWND h) { return GetParent(h); }

// Tells a combo's list from a plain box by its class name, without regard to case. The 16 bytes
// hold "COMBOLBOX" and its terminator with room to spare.
UINT ctlType(HWND h) {
    char name[16] = {};
    GetClassName(h, name, sizeof name);
    return lstrcmpi(name, "COMBOLBOX") == 0 ? ODT_COMBOBOX : ODT_LISTBOX;
}

// What owner-draw records name: the combo box for a combo's list.
UINT ctlId(HWND h) { return static_cast<UINT>(GetDlgCtrlID(ctlType(h) == ODT_COMBOBOX ? GetParent(h) : h)); }
HWND itemWindow(HWND h) { return ctlType(h) == ODT_COMBOBOX ? GetParent(h) : h; }

// A plain box reports only if it has LBS_NOTIFY, but a combo's list always does, since the combo
// follows its list through these codes.
void notify(HWND h, WORD code) {
    if ((styleOf(h) & LBS_NOTIFY) || ctlType(h) == ODT_COMBOBOX) NotifyParent(h, code);
}

// Gives the text height of the control's font. The old font goes back into the DC before the DC is
// released.
int defaultHeight(HWND h, ListBox* lb) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, ControlFont(lb->font));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm.tmHeight;
}

// Only variable-height boxes look at the item; others share one height, and so does an index
// outside the list, such as row 0 of an empty box. The floor of 1 makes y grow with each row,
// without which itemAt could never hit a row of height 0.
int heightOf(HWND h, const ListBox* lb, int i) {
    if ((styleOf(h) & LBS_OWNERDRAWVARIABLE) && i >= 0 && i < count(lb)) return std::max(1, lb->items[static_cast<size_t>(i)].height);
    return std::max(1, lb->itemHeight);
}

// Items that fit wholly from `top` on.
int visibleFrom(HWND h, const ListBox* lb, int top) {
    RECT rc;
    GetClientRect(h, &rc);
    int y = 0, n = 0;
    for (int i = top; i < count(lb); ++i) {
        y += heightOf(h, lb, i);
        if (y > rc.bottom) break;
        ++n;
    }
    // At least 1 even when the first row is taller than the client area, so that showCaret treats
    // the top item as visible.
    return std::max(n, 1);
}

// Largest useful `top`: walks back from the end while whole rows still fit. With 10 items of 16
// and a client height of 64, four rows fit and the result is 6. If even the last row does not fit,
// the result is the last index, and an empty box gives 0.
int maxTop(HWND h, const ListBox* lb) {
    RECT rc;
    GetClientRect(h, &rc);
    int y = 0, i = count(lb);
    while (i > 0 && y + heightOf(h, lb, i - 1) <= rc.bottom) y += heightOf(h, lb, --i);
    return std::min(i, std::max(0, count(lb) - 1));
}

// A list box shows whole items only: its height shrinks to a multiple of the item height.
void integralHeight(HWND h, ListBox* lb) {
    // Variable heights have no common multiple to shrink to, and the list of a combo keeps the
    // size it was given.
    if ((styleOf(h) & (LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE)) || ctlType(h) == ODT_COMBOBOX || lb->itemHeight <= 0) return;
    RECT rc, wr;
    GetClientRect(h, &rc);
    // With a client height of 100 and items of 16, 4 are left over, and the window loses those 4
    // from its outer height, so the borders stay as they are. A box lower than one item is left
    // alone, as it would shrink to nothing.
    int extra = rc.bottom % lb->itemHeight;
    if (extra == 0 || rc.bottom < lb->itemHeight) return;
    GetWindowRect(h, &wr);
    SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top - extra, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Brings the scroll range and position in line with maxTop. The scroll unit is an item index, not
// a pixel, so the position is simply `top`.
void updateScroll(HWND h, ListBox* lb) {
    if (!lb->scrollBar || !lb->redraw) return;
    int top = maxTop(h, lb);
    if (top > 0 || (styleOf(h) & LBS_DISABLENOSCROLL)) {
        // The range is set without redrawing because SetScrollPos redraws straight after. With
        // LBS_DISABLENOSCROLL the upper end is kept at 1 or more, since an empty range would hide
        // the bar.
        SetScrollRange(h, SB_VERT, 0, std::max(top, 1), FALSE);
        SetScrollPos(h, SB_VERT, lb->top, TRUE);
    } else {
        SetScrollRange(h, SB_VERT, 0, 0, TRUE);
    }
}

void refresh(HWND h, ListBox* lb) {
    if (!lb->redraw) return;
    updateScroll(h, lb);
    InvalidateRect(h, nullptr, TRUE);
}

// Gives the row in client coordinates, adding up heights from `top`. Items above the view get a
// negative y: with `top` 3 and rows of 16, item 1 starts at -32. Index 0 is accepted in an empty
// box too, because the focus rectangle is drawn there.
bool itemRect(HWND h, const ListBox* lb, int i, RECT* out) {
    if (i < 0 || i >= std::max(count(lb), 1)) return false;
    RECT rc;
    GetClientRect(h, &rc);
    int y = 0;
    if (i >= lb->top)
        for (int k = lb->top; k < i; ++k) y += heightOf(h, lb, k);
    else
        for (int k = i; k < lb->top; ++k) y -= heightOf(h, lb, k);
    *out = RECT{0, y, rc.right, y + heightOf(h, lb, i)};
    return true;
}

bool isSelected(HWND h, const ListBox* lb, int i) {
    if (i < 0 || i >= count(lb)) return false;
    return multi(h) ? lb->items[static_cast<size_t>(i)].selected : lb->current == i;
}

// Draws one row, or has the owner draw it. Expects paint to have selected the font and set the
// normal colours and transparent background mode.
void drawItem(HWND h, HDC dc, ListBox* lb, int i, UINT action) {
    RECT r;
    if (!itemRect(h, lb, i, &r)) return;
    bool sel = isSelected(h, lb, i);
    bool focus = lb->focus && lb->caret == i;
    if (ownerDrawn(h)) {
        // For the placeholder row of an empty box the item number is -1 and the data 0, so the
        // owner can tell that only the focus is to be shown.
        DRAWITEMSTRUCT di{ctlType(h), ctlId(h), i < count(lb) ? static_cast<UINT>(i) : static_cast<UINT>(-1),
                          action, (sel ? ODS_SELECTED : 0u) | (focus ? ODS_FOCUS : 0u) | (IsWindowEnabled(h) ? 0u : ODS_DISABLED),
                          itemWindow(h), dc, r, i < count(lb) ? lb->items[static_cast<size_t>(i)].data : 0};
        HWND to = owner(h);
        if (ctlType(h) == ODT_COMBOBOX) to = GetParent(to);  // the combo's parent draws its items
        SendMessage(to, WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
        return;
    }
    // Row 0 of an empty box has no text to draw, only the focus rectangle.
    if (i >= count(lb)) {
        if (focus) DrawFocusRect(dc, &r);
        return;
    }
    // The DC is shared by the rows that follow, so the colours changed here are put back at the
    // end. Selection goes before the disabled look: a selected row keeps the highlight colours in
    // a disabled box.
    COLORREF ink = GetTextColor(dc), paper = GetBkColor(dc);
    if (sel) {
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    } else if (!IsWindowEnabled(h)) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    const std::string& t = lb->items[static_cast<size_t>(i)].text;
    // Empty text with ETO_OPAQUE fills the whole row with the background colour; the text itself
    // is then drawn transparently over it.
    ExtTextOut(dc, r.left + 2, r.top, ETO_OPAQUE | ETO_CLIPPED, &r, "", 0, nullptr);
    RECT tr{r.left + 2, r.top, r.right, r.bottom};
    DrawText(dc, t.c_str(), static_cast<int>(t.size()), &tr,
             DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | ((styleOf(h) & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0));
    SetTextColor(dc, ink);
    SetBkColor(dc, paper);
    if (focus) DrawFocusRect(dc, &r);
}

// Fills the whole client area before drawing rows, which is why WM_ERASEBKGND can answer 1 without
// erasing.
void paint(HWND h, HDC dc, ListBox* lb) {
    RECT rc;
    GetClientRect(h, &rc);
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(lb->font));
    HBRUSH bg = ControlColors(h, dc, CTLCOLOR_LISTBOX);
    FillRect(dc, &rc, bg);
    SetBkMode(dc, TRANSPARENT);
    int y = 0;
    // An empty box still gets one pass, so that a focused one can show its focus on row 0.
    int last = std::max(count(lb), 1);
    // The test looks at where a row starts, so a last row that is only partly visible is drawn as
    // well.
    for (int i = lb->top; i < last && y < rc.bottom; ++i) {
        if (i < count(lb) || lb->focus) drawItem(h, dc, lb, i, ODA_DRAWENTIRE);
        y += heightOf(h, lb, i);
    }
    SelectObject(dc, oldFont);
}

// Scrolling goes through here: any value may be passed, because it is clamped to 0..maxTop. An
// unchanged `top` returns early without repainting or touching the scroll bar.
void setTop(HWND h, ListBox* lb, int top) {
    top = std::clamp(top, 0, maxTop(h, lb));
    if (top == lb->top) return;
    lb->top = top;
    refresh(h, lb);
}

void showCaret(HWND h, ListBox* lb) {
    if (lb->caret < lb->top) setTop(h, lb, lb->caret);
    else if (lb->caret >= lb->top + visibleFrom(h, lb, lb->top)) {
        // The caret lies below the view, so rows are added upwards from it until no more fit,
        // which makes it the last whole row. With rows of 16, a client height of 64 and the caret
        // at 9, rows 9, 8, 7 and 6 fit and `top` becomes 6.
        int top = lb->caret;
        RECT rc;
        GetClientRect(h, &rc);
        int y = heightOf(h, lb, top);
        while (top > 0 && y + heightOf(h, lb, top - 1) <= rc.bottom) y += heightOf(h, lb, --top);
        setTop(h, lb, top);
    }
}

// Negative, zero or positive as `a` sorts before, with or after `b`. Without strings only the
// owner knows the order, so it is asked with WM_COMPAREITEM.
int compare(HWND h, ListBox* lb, const Item& a, int indexA, const Item& b, int indexB) {
    if (hasStrings(h)) return lstrcmpi(a.text.c_str(), b.text.c_str());
    COMPAREITEMSTRUCT ci{ctlType(h), ctlId(h), itemWindow(h), static_cast<UINT>(indexA), a.data,
                         static_cast<UINT>(indexB), b.data};
    HWND to = owner(h);
    if (ctlType(h) == ODT_COMBOBOX) to = GetParent(to);
    (void)lb;
    return static_cast<int>(SendMessage(to, WM_COMPAREITEM, static_cast<WPARAM>(ci.CtlID), reinterpret_cast<LPARAM>(&ci)));
}

// Adds an item and returns its index. The place is settled first, then the height is measured,
// then the item goes in and the indexes are shifted. An unsorted `at` outside the list, such as
// the -1 of LB_ADDSTRING, means the end.
int insert(HWND h, ListBox* lb, int at, LPARAM lParam, bool sorted) {
    // Item messages carry indexes as signed 16-bit values, so with 32767 items the last index,
    // 32766, still fits. The error is reported whether or not the box has LBS_NOTIFY.
    if (count(lb) >= 32767) {
        NotifyParent(h, static_cast<WORD>(LBN_ERRSPACE));
        return LB_ERRSPACE;
    }
    Item it;
    if (hasStrings(h)) it.text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
    else it.data = static_cast<uintptr_t>(lParam);
    if (sorted) {
        // After the equal items, as Windows keeps the order of equal strings.
        int lo = 0, hi = count(lb);
        // Binary search for the first item greater than the new one. For "b" in a, b, b, c: mid 2
        // is equal, so lo becomes 3; mid 3 is greater, so hi becomes 3; the item goes in at 3. The
        // list must already be in order for this to work.
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (compare(h, lb, lb->items[static_cast<size_t>(mid)], mid, it, -1) <= 0) lo = mid + 1;
            else hi = mid;
        }
        at = lo;
    } else if (at < 0 || at > count(lb)) {
        at = count(lb);
    }
    if (styleOf(h) & LBS_OWNERDRAWVARIABLE) {
        // The height field starts at the default row height, so an owner that does not fill it in
        // leaves that value. The item is not in the list yet when this is sent.
        MEASUREITEMSTRUCT mi{ctlType(h), ctlId(h), static_cast<UINT>(at), 0,
                             static_cast<UINT>(lb->itemHeight), it.data};
        HWND to = owner(h);
        if (ctlType(h) == ODT_COMBOBOX) to = GetParent(to);
        SendMessage(to, WM_MEASUREITEM, static_cast<WPARAM>(mi.CtlID), reinterpret_cast<LPARAM>(&mi));
        it.height = static_cast<int>(mi.itemHeight);
    }
    lb->items.insert(lb->items.begin() + at, std::move(it));
    // Keeps the selection on the same item: with `current` 2, an insertion at 1 makes it 3. No
    // selection is -1, which is below any `at` and stays.
    if (lb->current >= at) ++lb->current;
    // The first item put into an empty box leaves the caret at 0 instead of pushing it past the
    // end.
    if (lb->caret >= at && count(lb) > 1) ++lb->caret;
    refresh(h, lb);
    return at;
}

// Must run before the item is erased, since it reads the item's data, which the owner may need to
// free what it attached.
void deleteItemNotify(HWND h, ListBox* lb, int i) {
    if (!ownerDrawn(h)) return;
    DELETEITEMSTRUCT di{ctlType(h), ctlId(h), static_cast<UINT>(i), itemWindow(h), lb->items[static_cast<size_t>(i)].data};
    HWND to = owner(h);
    if (ctlType(h) == ODT_COMBOBOX) to = GetParent(to);
    SendMessage(to, WM_DELETEITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
}

// Searches circularly, starting after `after` and ending with `after` itself. With 5 items and
// `after` 2 the order is 3, 4, 0, 1, 2. An `after` outside the list becomes -1, so the search
// starts at item 0.
int find(HWND h, ListBox* lb, int after, LPARAM lParam, bool exact) {
    int n = count(lb);
    if (n == 0) return LB_ERR;
    int start = (after < -1 || after >= n) ? -1 : after;
    for (int k = 1; k <= n; ++k) {
        int i = (start + k) % n;
        const Item& it = lb->items[static_cast<size_t>(i)];
        // Items without strings are matched by their data value, and `exact` makes no difference.
        if (!hasStrings(h)) {
            if (it.data == static_cast<uintptr_t>(lParam)) return i;
            continue;
        }
        const char* s = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        size_t len = strlen(s);
        // Either way case is ignored; without `exact` a matching beginning is enough, so an empty
        // string matches the first item tried.
        if (exact ? lstrcmpi(it.text.c_str(), s) == 0 : (it.text.size() >= len && strncasecmp(it.text.c_str(), s, len) == 0)) return i;
    }
    return LB_ERR;
}

// In a multiple selection box an index outside the list just clears the selection.
void selectOnly(HWND h, ListBox* lb, int i) {
    if (multi(h)) {
        for (auto& it : lb->items) it.selected = false;
        if (i >= 0 && i < count(lb)) lb->items[static_cast<size_t>(i)].selected = true;
    } else {
        lb->current = i;
    }
}

// Takes the ends in either order and clips them to the list: 7 and 3 in a list of 5 items touch 3
// and 4.
void selectRange(ListBox* lb, int a, int b, bool on) {
    if (a > b) std::swap(a, b);
    for (int i = std::max(a, 0); i <= b && i < count(lb); ++i) lb->items[static_cast<size_t>(i)].selected = on;
}

// Moves the caret as a key or a click does, selecting as the style says.
void moveTo(HWND h, ListBox* lb, int i, bool shift, bool ctrl, bool notifyChange) {
    if (count(lb) == 0) return;
    i = std::clamp(i, 0, count(lb) - 1);
    DWORD style = styleOf(h);
    if (style & LBS_EXTENDEDSEL) {
        // The anchor stays put, so a later Shift move spans from the same item again. Without Ctrl
        // the old selection is dropped first, which lets the range shrink as well as grow; with
        // Ctrl the range is added to it.
        if (shift) {
            if (!ctrl) for (auto& it : lb->items) it.selected = false;
            selectRange(lb, lb->anchor, i, true);
        } else if (!ctrl) {
            selectOnly(h, lb, i);
            lb->anchor = i;
        } else {
            // Ctrl alone moves the caret and the anchor but leaves the selection as it was.
            lb->anchor = i;
        }
    } else if (!(style & LBS_MULTIPLESEL)) {
        lb->current = i;
    }
    lb->caret = i;
    showCaret(h, lb);
    InvalidateRect(h, nullptr, FALSE);
    // Sent last, so an owner that asks for the selection while handling it gets the new state.
    if (notifyChange) notify(h, LBN_SELCHANGE);
}

// Does not stop at the client's bottom edge: with `top` 0 and rows of 16, y 100 gives item 6 even
// if that row is out of view, so dragging below the box scrolls it through moveTo. A negative y
// gives the top item, and a y below the last item gives -1.
int itemAt(HWND h, ListBox* lb, int y) {
    int yy = 0;
    for (int i = lb->top; i < count(lb); ++i) {
        yy += heightOf(h, lb, i);
        if (y < yy) return i;
    }
    return -1;
}

void keyDown(HWND h, ListBox* lb, UINT vk) {
    if (styleOf(h) & LBS_WANTKEYBOARDINPUT) {
        HWND to = owner(h);
        // The owner sees the key first: -2 means it has dealt with the key, 0 or more is the item
        // to move to, and other values leave the key to the default handling below.
        LRESULT r = SendMessage(to, WM_VKEYTOITEM, vk, WinHandleLParam(h, static_cast<WORD>(lb->caret)));
        if (r == -2) return;
        if (r >= 0) {
            moveTo(h, lb, static_cast<int>(r), false, false, true);
            return;
        }
    }
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // One row less than a page, so an item of the old view stays in sight: with 4 visible rows the
    // step is 3.
    int page = std::max(1, visibleFrom(h, lb, lb->top) - 1);
    int to = lb->caret;
    switch (vk) {
    case VK_UP: case VK_LEFT: to = lb->caret - 1; break;
    case VK_DOWN: case VK_RIGHT: to = lb->caret + 1; break;
    case VK_PRIOR: to = lb->caret - page; break;
    case VK_NEXT: to = lb->caret + page; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count(lb) - 1; break;
    case VK_SPACE:
        if ((styleOf(h) & LBS_MULTIPLESEL) && lb->caret < count(lb)) {
            Item& it = lb->items[static_cast<size_t>(lb->caret)];
            it.selected = !it.selected;
            InvalidateRect(h, nullptr, FALSE);
            notify(h, LBN_SELCHANGE);
        } else if ((styleOf(h) & LBS_EXTENDEDSEL) && lb->caret < count(lb)) {
            Item& it = lb->items[static_cast<size_t>(lb->caret)];
            // Space selects the caret item and keeps the others; with Ctrl it toggles. The anchor
            // moves here so that the next Shift range starts from this item.
            it.selected = ctrl ? !it.selected : true;
            lb->anchor = lb->caret;
            InvalidateRect(h, nullptr, FALSE);
            notify(h, LBN_SELCHANGE);
        }
        return;
    default: return;
    }
    // `to` may lie outside the list here, as moveTo clamps it. Ctrl is passed on only for extended
    // selection.
    moveTo(h, lb, to, shift, ctrl && (styleOf(h) & LBS_EXTENDEDSEL), true);
}

// Selects by typed letter. Without strings there is nothing to search, so the key matters only if
// the owner answers WM_CHARTOITEM with an index.
void character(HWND h, ListBox* lb, char c) {
    if (!hasStrings(h)) {
        if (styleOf(h) & LBS_WANTKEYBOARDINPUT) {
            LRESULT r = SendMessage(owner(h), WM_CHARTOITEM, static_cast<unsigned char>(c), WinHandleLParam(h, static_cast<WORD>(lb->caret)));
            if (r >= 0) moveTo(h, lb, static_cast<int>(r), false, false, true);
        }
        return;
    }
    if (styleOf(h) & LBS_WANTKEYBOARDINPUT) {
        LRESULT r = SendMessage(owner(h), WM_CHARTOITEM, static_cast<unsigned char>(c), WinHandleLParam(h, static_cast<WORD>(lb->caret)));
        if (r == -2) return;
        if (r >= 0) {
            moveTo(h, lb, static_cast<int>(r), false, false, true);
            return;
        }
    }
    if (static_cast<unsigned char>(c) < ' ') return;
    char s[2] = {c, 0};
    // Starting after the caret makes a repeated letter step through its matches: in Ann, Ben, Bob
    // with the caret at 0, typing b gives 1, then 2, then wraps round to 1.
    int i = find(h, lb, lb->caret, reinterpret_cast<LPARAM>(s), false);
    if (i >= 0) moveTo(h, lb, i, false, false, true);
}

// Declared ahead because ListBoxProc calls it for LB_DIR; the definition follows in the reopened
// unnamed namespace.
int dir(HWND h, ListBox* lb, UINT attrs, LPCSTR spec);

}  // namespace

LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before the state is fetched, as this message is what drops it; no `lb` may be used
    // afterwards.
    if (msg == WM_NCDESTROY) {
        DropControlState<ListBox>(h);
        return 0;
    }
    ListBox* lb = ControlState<ListBox>(h);
    switch (msg) {
    case WM_CREATE: {
        lb->scrollBar = styleOf(h) & WS_VSCROLL;
        lb->itemHeight = defaultHeight(h, lb);
        if (styleOf(h) & LBS_OWNERDRAWFIXED) {
            // In a fixed-height box the owner is asked once, for all items; variable heights are
            // asked item by item in insert. The font's height is offered as the default, so it has
            // to be worked out before this.
            MEASUREITEMSTRUCT mi{ctlType(h), ctlId(h), 0, 0, static_cast<UINT>(lb->itemHeight), 0};
            HWND to = owner(h);
            if (ctlType(h) == ODT_COMBOBOX) to = GetParent(to);
            SendMessage(to, WM_MEASUREITEM, static_cast<WPARAM>(mi.CtlID), reinterpret_cast<LPARAM>(&mi));
            lb->itemHeight = std::max(1, static_cast<int>(mi.itemHeight));
        }
        // The final item height must be known by now, since both the window height and the scroll
        // range depend on it.
        integralHeight(h, lb);
        updateScroll(h, lb);
        return 0;
    }
    case WM_DESTROY:
        // The owner hears of the items while their data is still there; clearing afterwards leaves
        // nothing to report twice.
        for (int i = 0; i < count(lb); ++i) deleteItemNotify(h, lb, i);
        lb->items.clear();
        return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT:
        lb->font = reinterpret_cast<HFONT>(wParam);
        // Owner-drawn boxes keep the height their owner gave them.
        if (!ownerDrawn(h)) lb->itemHeight = defaultHeight(h, lb);
        integralHeight(h, lb);
        if (lParam) refresh(h, lb);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(lb->font);
    case WM_SETREDRAW:
        lb->redraw = wParam != 0;
        if (lb->redraw) refresh(h, lb);
        return 0;
    case WM_SIZE:
        setTop(h, lb, lb->top);  // grown: no empty room below the last item while items are above
        // Needed even after setTop, which does nothing when `top` stays the same, although a new
        // size changes the scroll range.
        updateScroll(h, lb);
        return 0;
    case WM_PAINT: PaintControl(h, [&](HDC dc) { paint(h, dc, lb); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFOCUS:
        lb->focus = true;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        lb->focus = false;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, LBN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN: {
        // A combo's list leaves the focus where it is, with the combo.
        if (ctlType(h) != ODT_COMBOBOX) SetFocus(h);
        RECT client;
        GetClientRect(h, &client);
        // The coordinates are signed: with the mouse captured, a point left of or above the box
        // arrives as, say, 0xFFF6, which has to be read as -10.
        POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        if (ctlType(h) == ODT_COMBOBOX && !PtInRect(&client, at)) {  // a click beside the dropped list closes it
            if (GetCapture() == h) ReleaseCapture();
            SendMessage(GetParent(h), CB_SHOWDROPDOWN, FALSE, 0);
            return 0;
        }
        int i = itemAt(h, lb, at.y);
        if (i < 0) return 0;
        if (styleOf(h) & LBS_MULTIPLESEL) {
            lb->items[static_cast<size_t>(i)].selected = !lb->items[static_cast<size_t>(i)].selected;
            lb->caret = i;
            InvalidateRect(h, nullptr, FALSE);
            notify(h, LBN_SELCHANGE);
        } else if (styleOf(h) & LBS_EXTENDEDSEL) {
            bool ctrl = wParam & MK_CONTROL, shift = wParam & MK_SHIFT;
            if (ctrl && !shift) {
                lb->items[static_cast<size_t>(i)].selected = !lb->items[static_cast<size_t>(i)].selected;
                // A Ctrl click toggles one item and makes it the anchor for a later Shift click.
                // Ctrl with Shift goes through moveTo, which adds a range.
                lb->anchor = lb->caret = i;
                InvalidateRect(h, nullptr, FALSE);
                notify(h, LBN_SELCHANGE);
            } else {
                moveTo(h, lb, i, shift, ctrl, true);
            }
        } else {
            moveTo(h, lb, i, false, false, true);
        }
        lb->tracking = true;
        SetCapture(h);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (lb->tracking && !(styleOf(h) & LBS_MULTIPLESEL)) {
            int i = itemAt(h, lb, static_cast<SHORT>(HIWORD(lParam)));
            // Dragging in an extended box acts like Shift, stretching the range from the anchor
            // set at the press; in a single selection box the selection follows the mouse.
            // Comparing with the caret avoids a notification for each small movement within a row.
            if (i >= 0 && i != lb->caret) moveTo(h, lb, i, (styleOf(h) & LBS_EXTENDEDSEL) != 0, false, true);
        }
        return 0;
    case WM_LBUTTONUP:
        if (lb->tracking) {
            lb->tracking = false;
            ReleaseCapture();
            // The combo learns on release, not on press, that the choice is made, so the user can
            // still drag to another item.
            if (ctlType(h) == ODT_COMBOBOX) NotifyParent(h, CBN_SELENDOK);
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        if (itemAt(h, lb, static_cast<SHORT>(HIWORD(lParam))) >= 0) notify(h, LBN_DBLCLK);
        return 0;
    case WM_KEYDOWN: keyDown(h, lb, static_cast<UINT>(wParam)); return 0;
    case WM_CHAR: character(h, lb, static_cast<char>(wParam)); return 0;
    case WM_VSCROLL: {
        int page = std::max(1, visibleFrom(h, lb, lb->top) - 1);
        switch (LOWORD(wParam)) {
        // No bounds checks are needed in these cases, as setTop clamps; that is also why SB_BOTTOM
        // can pass the count.
        case SB_LINEUP: setTop(h, lb, lb->top - 1); break;
        case SB_LINEDOWN: setTop(h, lb, lb->top + 1); break;
        case SB_PAGEUP: setTop(h, lb, lb->top - page); break;
        case SB_PAGEDOWN: setTop(h, lb, lb->top + page); break;
        case SB_TOP: setTop(h, lb, 0); break;
        case SB_BOTTOM: setTop(h, lb, count(lb)); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: setTop(h, lb, static_cast<SHORT>(LOWORD(lParam))); break;
        }
        return 0;
    }

    // The index -1 means the end, and is replaced by the sorted place when the box has LBS_SORT.
    case LB_ADDSTRING: return insert(h, lb, -1, lParam, styleOf(h) & LBS_SORT);
    case LB_INSERTSTRING: return insert(h, lb, static_cast<int>(static_cast<SHORT>(wParam)), lParam, false);
    case LB_DELETESTRING: {
        // The index is the low 16 bits read as signed, here and in the other item messages, so
        // 0xFFFF counts as -1.
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (i < 0 || i >= count(lb)) return LB_ERR;
        deleteItemNotify(h, lb, i);
        lb->items.erase(lb->items.begin() + i);
        if (lb->current == i) lb->current = -1;
        else if (lb->current > i) --lb->current;
        // The caret follows its item down, or steps back if the last item went: with 3 items and
        // the caret at 2, deleting item 2 leaves it at 1. In a list that becomes empty it is 0.
        if (lb->caret > i || lb->caret >= count(lb)) lb->caret = std::max(0, lb->caret - 1);
        // Set directly rather than through setTop, since the refresh below is needed even if `top`
        // does not change.
        lb->top = std::min(lb->top, maxTop(h, lb));
        refresh(h, lb);
        return count(lb);
    }
    case LB_RESETCONTENT:
        for (int i = 0; i < count(lb); ++i) deleteItemNotify(h, lb, i);
        lb->items.clear();
        lb->current = -1;
        lb->caret = lb->anchor = lb->top = 0;
        refresh(h, lb);
        return 0;
    case LB_GETCOUNT: return count(lb);
    case LB_GETTEXT: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        auto* out = reinterpret_cast<char*>(lParam);
        if (i < 0 || i >= count(lb) || !out) return LB_ERR;
        const Item& it = lb->items[static_cast<size_t>(i)];
        if (!hasStrings(h)) {
            // Without strings the caller receives the raw data value, so its buffer must hold a
            // uintptr_t. With strings it must hold the text and its terminator, though the
            // returned length leaves the terminator out.
            memcpy(out, &it.data, sizeof it.data);
            return sizeof it.data;
        }
        memcpy(out, it.text.c_str(), it.text.size() + 1);
        return static_cast<LRESULT>(it.text.size());
    }
    case LB_GETTEXTLEN: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (i < 0 || i >= count(lb)) return LB_ERR;
        return hasStrings(h) ? static_cast<LRESULT>(lb->items[static_cast<size_t>(i)].text.size()) : static_cast<LRESULT>(sizeof(uintptr_t));
    }
    case LB_GETITEMDATA: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (i < 0 || i >= count(lb)) return LB_ERR;
        return static_cast<LRESULT>(lb->items[static_cast<size_t>(i)].data);
    }
    case LB_SETITEMDATA: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (i < 0 || i >= count(lb)) return LB_ERR;
        lb->items[static_cast<size_t>(i)].data = static_cast<uintptr_t>(lParam);
        return LB_OKAY;
    }
    case LB_SETCURSEL: {
        if (multi(h)) return LB_ERR;
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        // An index past the end clears the selection just as -1 does, and both return LB_ERR. The
        // caret stays where it was.
        if (i >= count(lb)) i = -1;
        lb->current = i;
        if (i >= 0) {
            lb->caret = i;
            showCaret(h, lb);
        }
        InvalidateRect(h, nullptr, FALSE);
        return i < 0 ? LB_ERR : i;
    }
    case LB_GETCURSEL:
        // Multiple selection has no single current item, so the caret stands in for it.
        if (multi(h)) return count(lb) ? lb->caret : LB_ERR;
        return lb->current < 0 ? LB_ERR : lb->current;
    case LB_SETSEL: {
        if (!multi(h)) return LB_ERR;
        int i = static_cast<int>(static_cast<SHORT>(LOWORD(lParam)));
        // -1 in the low word of lParam applies the change to all items and leaves the caret alone.
        if (i == -1) {
            for (auto& it : lb->items) it.selected = wParam != 0;
        } else {
            if (i < 0 || i >= count(lb)) return LB_ERR;
            lb->items[static_cast<size_t>(i)].selected = wParam != 0;
            lb->caret = i;
        }
        InvalidateRect(h, nullptr, FALSE);
        return LB_OKAY;
    }
    case LB_GETSEL: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (i < 0 || i >= count(lb)) return LB_ERR;
        return isSelected(h, lb, i) ? 1 : 0;
    }
    case LB_SELITEMRANGE: {
        if (!multi(h)) return LB_ERR;
        // The ends need no checking, because selectRange orders and clips them.
        int a = LOWORD(lParam), b = HIWORD(lParam);
        selectRange(lb, a, b, wParam != 0);
        InvalidateRect(h, nullptr, FALSE);
        return LB_OKAY;
    }
    case LB_GETSELCOUNT: {
        if (!multi(h)) return LB_ERR;
        return std::count_if(lb->items.begin(), lb->items.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
        if (!multi(h)) return LB_ERR;
        auto* out = reinterpret_cast<WORD*>(lParam);
        if (!out) return LB_ERR;
        int n = 0;
        // wParam is the room in the caller's array, counted in items; the result is how many
        // indexes were written.
        for (int i = 0; i < count(lb) && n < static_cast<int>(wParam); ++i)
            if (lb->items[static_cast<size_t>(i)].selected) out[n++] = static_cast<WORD>(i);
        return n;
    }
    case LB_SELECTSTRING: {
        int i = find(h, lb, static_cast<int>(static_cast<SHORT>(wParam)), lParam, false);
        if (i < 0) return LB_ERR;
        // In a multiple selection box the match is added to what is already selected.
        if (multi(h)) lb->items[static_cast<size_t>(i)].selected = true;
        else lb->current = i;
        lb->caret = i;
        showCaret(h, lb);
        InvalidateRect(h, nullptr, FALSE);
        return i;
    }
    case LB_FINDSTRING: return find(h, lb, static_cast<int>(static_cast<SHORT>(wParam)), lParam, false);
    case LB_FINDSTRINGEXACT: return find(h, lb, static_cast<int>(static_cast<SHORT>(wParam)), lParam, true);
    case LB_GETTOPINDEX: return lb->top;
    case LB_SETTOPINDEX: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        // An empty box accepts any index that is not negative, and setTop then clamps it to 0. An
        // index beyond maxTop also succeeds but scrolls only as far as the last full view.
        if (i < 0 || (i >= count(lb) && count(lb) > 0)) return LB_ERR;
        setTop(h, lb, i);
        return LB_OKAY;
    }
    case LB_GETITEMRECT: {
        auto* r = reinterpret_cast<LPRECT>(lParam);
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (!r || i < 0 || i >= count(lb)) return LB_ERR;
        itemRect(h, lb, i, r);
        return LB_OKAY;
    }
    case LB_SETCARETINDEX: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if (i < 0 || i >= count(lb)) return LB_ERR;
        lb->caret = i;
        // In a single selection box the selection goes with the caret.
        if (!multi(h)) lb->current = i;
        showCaret(h, lb);
        InvalidateRect(h, nullptr, FALSE);
        return LB_OKAY;
    }
    case LB_GETCARETINDEX: return lb->caret;
    case LB_SETITEMHEIGHT: {
        int hgt = static_cast<int>(LOWORD(lParam));
        if (hgt <= 0 || hgt > 255) return LB_ERR;
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        // Only a variable-height box uses the index in wParam; otherwise the height applies to the
        // whole box.
        if (styleOf(h) & LBS_OWNERDRAWVARIABLE) {
            if (i < 0 || i >= count(lb)) return LB_ERR;
            lb->items[static_cast<size_t>(i)].height = hgt;
        } else {
            lb->itemHeight = hgt;
        }
        refresh(h, lb);
        return LB_OKAY;
    }
    case LB_GETITEMHEIGHT: {
        int i = static_cast<int>(static_cast<SHORT>(wParam));
        if ((styleOf(h) & LBS_OWNERDRAWVARIABLE) && (i < 0 || i >= count(lb))) return LB_ERR;
        return heightOf(h, lb, i);
    }
    case LB_SETHORIZONTALEXTENT: lb->horizontalExtent = static_cast<int>(wParam); return 0;
    case LB_GETHORIZONTALEXTENT: return lb->horizontalExtent;
    case LB_SETTABSTOPS:
    case LB_SETCOLUMNWIDTH: return TRUE;
    case LB_DIR: return dir(h, lb, static_cast<UINT>(wParam), reinterpret_cast<LPCSTR>(lParam));
    }
    return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// Adds the files of a DOS path pattern: files, then "[dir]" entries, then "[-x-]" drives.
int dir(HWND h, ListBox* lb, UINT attrs, LPCSTR spec) {
    std::string s = spec ? spec : "*.*";
    for (char& c : s)
        if (c == '\\') c = '/';
    // After backslashes become slashes, the text is split at the last one: SUB\*.TXT gives the
    // directory "SUB/" and the pattern "*.TXT". Without a slash the current directory is searched,
    // and an empty pattern means all files.
    size_t slash = s.rfind('/');
    std::string directory = slash == std::string::npos ? "." : s.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? s : s.substr(slash + 1);
    if (pattern.empty()) pattern = "*.*";
    int last = LB_ERR;
    auto add = [&](const std::string& name) {
        last = insert(h, lb, -1, reinterpret_cast<LPARAM>(name.c_str()), true);
    };
    // DDL_EXCLUSIVE leaves the files out, unless one of the file attribute bits is set along with
    // it.
    if (!(attrs & DDL_EXCLUSIVE) || (attrs & (DDL_READWRITE | DDL_READONLY | DDL_ARCHIVE | DDL_HIDDEN | DDL_SYSTEM)))
        for (std::string name : WinFindFiles(directory, pattern)) {
            AnsiUpperBuff(name.data(), static_cast<UINT>(name.size()));
            add(name);
        }
    if (attrs & DDL_DIRECTORY) {
        std::error_code ec;
        std::vector<std::string> dirs;
        // directory_iterator does not report "..", so it is added by hand, except for the current
        // directory and the root.
        if (directory != "./" && directory != "." && directory != "/") dirs.push_back("..");
        // With the error code passed in, a directory that cannot be opened gives an empty walk
        // instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
            if (entry.is_directory(ec)) dirs.push_back(entry.path().filename().string());
        for (std::string d : dirs) {
            AnsiUpperBuff(d.data(), static_cast<UINT>(d.size()));
            add("[" + d + "]");
        }
    }
    if (attrs & DDL_DRIVES) add("[-c-]");
    return last;
}

}  // namespace

}  // namespace win::user
