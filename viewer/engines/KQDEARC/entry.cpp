// KQDEARC: the entry procedure, open, growth, the owner-drawn member list, sorting and
// scrolling.
#include <algorithm>
#include <cstring>
#include <new>

#include "arc.h"
#include "kq/kqdearc.h"
#include "kq/vwopt.h"

namespace arc {
namespace {

constexpr BYTE QUALITY_PROOF = 2;
// Both scroll bars keep this fixed range whatever the content size. Positions are scaled into it
// with 64-bit products, so large counts or widths don't overflow.
constexpr int RANGE = 4096;

// The id goes in the low word and 5 in the high word, the same pair DEM_OPTIONCHANGE is checked
// against. Returns false when the host gives no callback, so callers fill their variable with a
// default first and copy it only on true.
template <class T>
bool getOption(Arc& a, WORD id, T* out) {
    return a.de->getOption && a.de->getOption(a.de, MAKELONG(id, 5), 0, out);
}

// DEPROC answers this before it looks at the display, so it must not depend on an open section.
// STRUCTSIZE has to cover ArcDisplay, because open() stores the Arc pointer behind the header.
LRESULT info(WPARAM item) {
    switch (item) {
    case DEI_INTERFACE: return DEINTERFACE;
    case DEI_HEADERSIZE: return DEHEADERSIZE;
    case DEI_STRUCTSIZE: return STRUCTSIZE;
    case DEI_SECTIONTYPE: case DEI_DISPLAYCLASS: return MAKELONG(5, 1);
    case DEI_CAPS: return 3;
    case DEI_ITEM7: return 12;
    case DEI_PASSSIZE: return 10;
    default: return 0;
    }
}

// Creates the fonts for the display's resolution and derives the row height and column widths from
// the normal one. It must run before the list box is created, since the list asks for its row
// height at that moment.
void makeFonts(Arc& a) {
    // The low byte of GetVersion is the major version and the next byte the minor one, so just
    // Windows 3.0 gets "Helv".
    const char* face = LOBYTE(GetVersion()) == 3 && HIBYTE(LOWORD(GetVersion())) == 0 ? "Helv" : "MS Sans Serif";
    HDC dc = GetDC(a.de->display);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    // A negative height asks for character height without internal leading. At 96 dpi, 8 points
    // give -11 and 10 points give -13.
    int h8 = -MulDiv(8, dpi, 72), h10 = -MulDiv(10, dpi, 72);
    auto font = [&](int h, int weight, BYTE italic) {
        return CreateFont(h, 0, 0, 0, weight, italic, 0, 0, ANSI_CHARSET, 0, 0, QUALITY_PROOF, VARIABLE_PITCH, face);
    };
    a.normal = font(h8, 400, 0);
    a.bold = font(h8, 700, 0);
    a.italic = font(h8, 400, 1);
    a.italic10 = font(h10, 400, 1);
    HGDIOBJ old = SelectObject(dc, a.normal);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    // The method text has room for 18 average characters before it pushes the path column. With
    // aveWidth 6 the column stays at 390 until a text is wider than 108 pixels: 264 + 108 + 18 =
    // 390.
    int widestMethod = 0;
    for (WORD m = 0; m <= 6; ++m) {
        std::string t = methodText(m);
        SIZE s{};
        GetTextExtentPoint(dc, t.c_str(), int(t.size()), &s);
        widestMethod = std::max(widestMethod, int(s.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(a.de->display, dc);
    // A metric that comes back as zero leaves the default from Arc in place, so later divisions
    // and column sums keep usable values.
    if (tm.tmHeight > 0) a.fontHeight = tm.tmHeight;
    if (tm.tmMaxCharWidth > 0) a.maxWidth = tm.tmMaxCharWidth;
    if (tm.tmAveCharWidth > 0) a.aveWidth = tm.tmAveCharWidth;
    a.itemHeight = a.fontHeight + 4;
    // The path column starts after the widest method text when that is wider than its column.
    a.pathColumn = std::max(65 * a.aveWidth, 44 * a.aveWidth + widestMethod + 3 * a.aveWidth);
}

// Clears each handle after deleting it, so a second call does nothing. The list that draws with
// these fonts has to be gone first.
void deleteFonts(Arc& a) {
    for (HFONT* f : {&a.normal, &a.bold, &a.italic, &a.italic10}) {
        if (*f) DeleteObject(*f);
        *f = nullptr;
    }
}

// Rows the list window shows.
int rows(Arc& a) {
    RECT rc{};
    GetClientRect(a.list, &rc);
    // A partly visible last row isn't counted: 100 pixels at 17 per row give 5. The result is at
    // least 1, even for a window without height.
    return a.itemHeight > 0 ? std::max<int>(1, rc.bottom / a.itemHeight) : 1;
}

// Counts the items the list box accepted, which can be fewer than the members once listFull is
// set.
int itemCount(const Arc& a) { return int(a.shown.size()); }

// The vertical bar is enabled only when the first item starts above the window or the last one
// ends below it. If either rectangle can't be read, overflow stays true and the bar remains
// usable.
void enableVertical(Arc& a) {
    RECT first{}, last{}, client{};
    GetClientRect(a.list, &client);
    bool overflow = true;
    if (itemCount(a) == 0) overflow = false;
    else if (SendMessage(a.list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)) != LB_ERR &&
             SendMessage(a.list, LB_GETITEMRECT, WPARAM(itemCount(a) - 1), reinterpret_cast<LPARAM>(&last)) != LB_ERR)
        overflow = first.top < client.top || last.bottom > client.bottom;
    EnableWindow(a.de->vscroll, overflow);
}

bool before(const Arc& a, DWORD x, DWORD y) { return compare(a.members[x], a.members[y], a.order) < 0; }

// Puts members [from, members.size()) into the list at their places.
void place(Arc& a, size_t from) {
    // After the list box has refused an item, nothing more is added until refill() clears the
    // flag. This keeps shown equal to the list's items, position by position.
    if (a.listFull) return;
    // Two cases can simply append: an empty list, where all members are sorted at once and `from`
    // is not used, and order 1 or an order outside 1 to 4, where new members follow the old ones.
    // Orders 2 to 4 on a filled list need the search below.
    if (a.shown.empty() || a.order == 1 || a.order < 1 || a.order > 4) {
        std::vector<DWORD> order;
        if (a.shown.empty()) {
            sortMembers(a.members, a.order, order);
        } else {
            for (size_t n = from; n < a.members.size(); ++n) order.push_back(DWORD(n));
        }
        for (DWORD n : order) {
            // The list is owner-drawn without LBS_HASSTRINGS, so it stores the member number
            // itself as item data; drawItem() reads it back. Errors are negative, and the number
            // enters shown only after the list took it.
            if (SendMessage(a.list, LB_ADDSTRING, 0, LPARAM(n)) < 0) {
                a.listFull = true;
                break;
            }
            a.shown.push_back(n);
        }
        return;
    }
    for (size_t n = from; n < a.members.size(); ++n) {
        // upper_bound puts a new member behind those that compare equal, so equals stay in order
        // of arrival. With keys A, C, C shown, another C goes to index 3.
        auto at = std::upper_bound(a.shown.begin(), a.shown.end(), DWORD(n),
                                   [&](DWORD x, DWORD y) { return before(a, x, y); });
        int index = int(at - a.shown.begin());
        // The list box is changed first and shown second, at the same index. A refusal therefore
        // leaves both as they were.
        if (SendMessage(a.list, LB_INSERTSTRING, WPARAM(index), LPARAM(n)) < 0) {
            a.listFull = true;
            return;
        }
        a.shown.insert(at, DWORD(n));
    }
}

// Reads the completed chunks from the next one not yet read up to `total` - 1.
void addChunks(Arc& a, WORD total) {
    if (!a.archive) return;
    size_t from = a.members.size();
    SendMessage(a.list, WM_SETREDRAW, FALSE, 0);
    // Chunks are read strictly in order, because a member's number is its index in members.
    // chunksAdded remembers where the next call goes on.
    while (a.chunksAdded < total) {
        CHSECTIONINFO* si = _CHLOCKSECTIONINFO(a.de->fa, a.de->section);
        if (!si || a.chunksAdded > si->lastChunk || !si->chunkTable) {
            _CHUNLOCKSECTIONINFO();
            break;
        }
        // Only the table handle is taken under the section lock, which is released before the
        // table is used. The entry is likewise copied out, so no table lock is held while the
        // chunk is fetched.
        HGLOBAL table = si->chunkTable;
        _CHUNLOCKSECTIONINFO();
        const auto* e = static_cast<const CHCHUNKINFO*>(GlobalLock(table));
        if (!e) break;
        CHCHUNKINFO entry = e[a.chunksAdded];
        GlobalUnlock(table);
        // An unfinished chunk ends the loop even if later ones are ready. The next DEM_MOREDATA
        // tries the same chunk again.
        if (!(entry.flags & CHCF_COMPLETE)) break;
        // Both ends are included: first member 10 and last member 14 give 5.
        WORD count = WORD(entry.archive.lastMember - entry.archive.firstMember + 1);
        if (count > CHSLOTBASE / 2) count = 0;  // a damaged entry adds nothing
        HGLOBAL h = _CHGETCHUNK(a.de->section, a.chunksAdded, a.de->fa);
        const BYTE* p = h ? static_cast<const BYTE*>(GlobalLock(h)) : nullptr;
        if (p) {
            readChunk(p, GlobalSize(h), count, DWORD(a.members.size()), a.members);
            GlobalUnlock(h);
        }
        // The chunk counts as read even when it could not be locked, so the loop moves on to the
        // next one.
        ++a.chunksAdded;
    }
    // Placing happens once, after all chunks are read and while redraw is off. Switching redraw on
    // again doesn't repaint by itself, hence the invalidation.
    place(a, from);
    SendMessage(a.list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(a.list, nullptr, TRUE);
    enableVertical(a);
}

void sectionFlags(Arc& a) {
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(a.de->fa, a.de->section);
    if (si && (si->flags & (CHSF_COMPLETE | CHSF_NODATA))) a.flags |= AF_COMPLETE;
    _CHUNLOCKSECTIONINFO();
}

// Empties the list box and shown together and drops listFull, then places everything from member
// 0. As shown is empty, place() takes its sorting path. The selection and scroll position of the
// list are lost.
void refill(Arc& a) {
    SendMessage(a.list, WM_SETREDRAW, FALSE, 0);
    SendMessage(a.list, LB_RESETCONTENT, 0, 0);
    a.shown.clear();
    a.listFull = false;
    place(a, 0);
    SendMessage(a.list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(a.list, nullptr, TRUE);
    UpdateWindow(a.list);
    enableVertical(a);
}

// If the option can't be read, the order in use stays. The wait cursor covers the sort and refill.
void resort(Arc& a) {
    DWORD order = 1;
    if (getOption(a, VWOPT_ARCSORT, &order)) a.order = order;
    HCURSOR old = SetCursor(a.wait);
    refill(a);
    updateThumb(a);
    a.offset = 0;
    SetScrollPos(a.de->hscroll, SB_CTL, 0, TRUE);
    SetCursor(old ? old : a.arrow);
}

// The list fills the whole client area, and the scroll bars are separate windows owned by the
// display. A new height can change whether all items fit, so the vertical bar is checked again.
void layout(Arc& a, int cx, int cy) {
    a.clientWidth = cx;
    a.clientHeight = cy;
    a.pageWidth = cx;
    a.itemWidth = std::max(cx, 600);
    MoveWindow(a.list, 0, 0, cx, cy, TRUE);
    enableVertical(a);
}

// The order of steps matters. The Arc pointer is stored and the fonts are measured before
// CreateWindow, because creating an owner-drawn list sends WM_MEASUREITEM, which DEPROC answers
// from this Arc. Chunks come last, when the list exists and has its size.
LRESULT open(DEHEADER* de) {
    auto* a = new (std::nothrow) Arc;
    if (!a) return 0;
    reinterpret_cast<ArcDisplay*>(de)->arc = a;
    a->de = de;
    DWORD order = 1;
    if (getOption(*a, VWOPT_ARCSORT, &order)) a->order = order;
    VWINTL intl{};
    if (getOption(*a, VWOPT_INTL, &intl)) a->intl = intl;
    makeFonts(*a);
    // The 10 by 10 size is provisional; layout() sets the real one. LBS_WANTKEYBOARDINPUT brings
    // the keys to keys() as WM_VKEYTOITEM, and LBS_EXTENDEDSEL allows several selected items.
    a->list = CreateWindow("LISTBOX", "",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | LBS_NOTIFY | LBS_OWNERDRAWFIXED |
                               LBS_WANTKEYBOARDINPUT | LBS_EXTENDEDSEL,
                           0, 0, 10, 10, de->display, reinterpret_cast<HMENU>(uintptr_t(LIST_ID)), nullptr, nullptr);
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(de->fa, de->section);
    a->archive = si && si->type == SOSECTION_ARCHIVE;
    _CHUNLOCKSECTIONINFO();
    RECT rc{};
    GetClientRect(de->display, &rc);
    for (HWND sb : {de->hscroll, de->vscroll}) {
        SetScrollRange(sb, SB_CTL, 0, RANGE, FALSE);
        SetScrollPos(sb, SB_CTL, 0, TRUE);
    }
    EnableWindow(de->hscroll, TRUE);
    EnableWindow(de->vscroll, FALSE);
    layout(*a, rc.right, rc.bottom);
    a->wait = LoadCursor(nullptr, IDC_WAIT);
    a->arrow = LoadCursor(nullptr, IDC_ARROW);
    if (a->archive) {
        sectionFlags(*a);
        addChunks(*a, _CHTOTALCHUNKS(de->section, de->fa));
    }
    DWORD zero = 0;
    // Sets the save option to 0, so a request left in it isn't taken for a new one.
    if (de->setOption) de->setOption(de, MAKELONG(VWOPT_ARCSAVE, 5), 0, &zero);
    SendMessage(GetParent(de->display), VWN_SELECTIONCHANGE, 0, 0);
    return 0;
}

// A running extraction is cancelled through the display window while the Arc still exists, since
// the handler needs it. The list goes before the fonts it draws with, and the pointer is cleared
// last so that later messages find no Arc.
void close(DEHEADER* de) {
    arc::Arc* a = arcOf(de);
    if (!a) return;
    if (a->running) SendMessage(de->display, KQARC_CANCEL, 0, 0);
    endProgress(*a);
    if (a->list) DestroyWindow(a->list);
    deleteFonts(*a);
    delete a;
    reinterpret_cast<ArcDisplay*>(de)->arc = nullptr;
}

LRESULT moreData(Arc& a) {
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(a.de->fa, a.de->section);
    // The flags are read before the chunks are added. So 1 is returned only if the section was
    // already complete, or without data, before the chunk total was taken.
    BYTE flags = si ? si->flags : 0;
    _CHUNLOCKSECTIONINFO();
    addChunks(a, _CHTOTALCHUNKS(a.de->section, a.de->fa));
    updateThumb(a);
    if (flags & (CHSF_COMPLETE | CHSF_NODATA)) {
        a.flags |= AF_COMPLETE;
        return 1;
    }
    return 0;
}

void drawItem(Arc& a, const DRAWITEMSTRUCT* di) {
    // The list sends item -1 when it is empty; as an unsigned number that is beyond shown and is
    // dropped here.
    if (di->CtlType != ODT_LISTBOX || di->itemID >= a.shown.size()) return;
    HDC dc = di->hDC;
    if (di->itemAction & ODA_FOCUS) {
        // DrawFocusRect inverts pixels, so the same call both draws and removes the frame. Nothing
        // else may be painted for a focus change.
        DrawFocusRect(dc, &di->rcItem);
        return;
    }
    if (!(di->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
    DWORD n = DWORD(di->itemData);
    if (n >= a.members.size()) return;
    const Member& m = a.members[n];
    bool selected = (di->itemState & ODS_SELECTED) != 0;
    COLORREF bg = selected ? RGB(0, 0, 0) : RGB(255, 255, 255), fg = selected ? RGB(255, 255, 255) : RGB(0, 0, 0);
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(selected ? BLACK_BRUSH : WHITE_BRUSH));
    FillRect(dc, &di->rcItem, brush);
    SetBkColor(dc, bg);
    SetTextColor(dc, fg);
    SetBkMode(dc, OPAQUE);
    RECT r = di->rcItem;
    // DT_WORDBREAK wraps at the right edge, so the fields get at least 768 pixels even in a narrow
    // window.
    r.right = std::max<LONG>(r.right, 768);
    int right = 0;
    // Draws one field and returns where it ends. x is counted in unscrolled pixels and a.offset is
    // subtracted only for drawing, so `right` measures the full row width wherever the view
    // stands. Empty text returns x unchanged.
    auto field = [&](const std::string& text, int x, UINT flags, HFONT font) {
        if (text.empty()) return x;
        HGDIOBJ old = SelectObject(dc, font);
        RECT f = r;
        f.left = x - a.offset;
        DrawText(dc, text.c_str(), int(text.size()), &f, DT_WORDBREAK | flags);
        SIZE s{};
        GetTextExtentPoint(dc, text.c_str(), int(text.size()), &s);
        SelectObject(dc, old);
        right = std::max(right, x + int(s.cx));
        return x + int(s.cx);
    };
    // With the default widths 8 and 6, the name starts at 8, the date at 112, time at 190, size at
    // 286, method at 376 and path at 502. Names and paths use DT_NOPREFIX so that an ampersand
    // shows as itself.
    int b = 14 * a.maxWidth;
    field(m.name, a.maxWidth, DT_NOPREFIX, a.bold);
    field(dateText(m.date, a.intl), b, 0, a.normal);
    field(timeText(m.time, a.intl), b + 13 * a.aveWidth, 0, a.normal);
    field(sizeText(m.size), b + 29 * a.aveWidth, 0, a.normal);
    field(methodText(m.method), b + 44 * a.aveWidth, 0, a.normal);
    int x = b + a.pathColumn;
    // The text follows the path after a gap of three average characters, or takes the path column
    // itself when there is no path.
    if (!m.path.empty()) x = field(backslashed(m.path), x, DT_NOPREFIX, a.normal) + 3 * a.aveWidth;
    field(m.text, x, DT_NOPREFIX, a.normal);
    // The width is learned from the rows drawn so far. hscroll() uses it as the full extent for
    // its thumb.
    a.widest = std::max(a.widest, right);
}

void vscroll(Arc& a, WORD code, WORD pos) {
    int top = int(SendMessage(a.list, LB_GETTOPINDEX, 0, 0));
    int count = itemCount(a);
    // A page is one row less than fits, so one row stays in view: 170 pixels at 17 per row scroll
    // by 9, not 10.
    int page = a.itemHeight > 0 ? std::max(1, (a.clientHeight - a.itemHeight) / a.itemHeight) : 1;
    switch (code) {
    case SB_LINEUP: top = std::max(0, top - 1); break;
    case SB_LINEDOWN: top = std::min(count, top + 1); break;
    case SB_PAGEUP: top = std::max(0, top - page); break;
    case SB_PAGEDOWN: top = std::min(count, top + page); break;
    case SB_THUMBPOSITION: {
        int span = std::max(0, count - rows(a));
        top = int(int64_t(span) * std::min<int>(pos, RANGE) / RANGE);
        break;
    }
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = count; break;
    default: return;
    }
    // The last index the list accepts as its top; it stops at its own last full page.
    top = std::clamp(top, 0, std::max(0, count - 1));
    // The list may stop earlier than asked, so updateThumb() reads the top index back instead of
    // using this value.
    SendMessage(a.list, LB_SETTOPINDEX, WPARAM(top), 0);
    UpdateWindow(a.list);
    updateThumb(a);
}

void hscroll(Arc& a, WORD code, WORD pos) {
    int offset = a.offset;
    switch (code) {
    case SB_LINELEFT:
        if (offset == 0) return;
        offset = std::max(0, offset - a.maxWidth);
        break;
    case SB_LINERIGHT: offset += a.maxWidth; break;
    case SB_PAGELEFT: offset = std::max(0, offset - a.pageWidth); break;
    case SB_PAGERIGHT: offset += a.pageWidth; break;
    // With a widest row of 1000 pixels, position 2048 gives offset 500.
    case SB_THUMBPOSITION: offset = int(int64_t(a.widest) * std::min<int>(pos, RANGE) / RANGE); break;
    case SB_TOP: offset = 0; break;
    case SB_BOTTOM: offset = a.widest; break;
    default: return;
    }
    int change = offset - a.offset;
    a.offset = offset;
    // A larger offset moves the content left, hence the negated change.
    if (change) ScrollWindow(a.list, -change, 0, nullptr, nullptr);
    RECT rc{};
    int caret = int(SendMessage(a.list, LB_GETCARETINDEX, 0, 0));
    if (SendMessage(a.list, LB_GETITEMRECT, WPARAM(caret), reinterpret_cast<LPARAM>(&rc)) != LB_ERR)
        InvalidateRect(a.list, &rc, TRUE);
    InvalidateRect(a.list, nullptr, TRUE);
    UpdateWindow(a.list);
    // The thumb is held at the end of its range when the offset lies beyond the widest row. A
    // width of 0, before any row is drawn, gives position 0.
    SetScrollPos(a.de->hscroll, SB_CTL, a.widest > 0 ? int(std::min<int64_t>(int64_t(a.offset) * RANGE / a.widest, RANGE)) : 0, TRUE);
}

// For WM_VKEYTOITEM, -2 tells the list box that the key is fully handled and -1 asks for its
// default action. Left and right go through the display's WM_HSCROLL, so that offset and thumb
// change together.
LRESULT keys(Arc& a, WORD vk) {
    switch (vk) {
    case VK_TAB: SetFocus(a.de->display); return -2;
    case VK_RETURN:
        if (!a.running) viewCaret(a);
        return -2;
    case VK_LEFT: SendMessage(a.de->display, WM_HSCROLL, SB_LINELEFT, 0); return -2;
    case VK_RIGHT: SendMessage(a.de->display, WM_HSCROLL, SB_LINERIGHT, 0); return -2;
    case VK_NEXT: case VK_UP: case VK_DOWN: case VK_PRIOR:
        PostMessage(a.de->display, WM_VSCROLL, 0xFFFF, 0);  // thumb follows after the list moved
        return -1;
    default: return -1;
    }
}

// The save option works as a command: 1 saves the selection, 2 saves all, and it is then set back
// to 0 so the same command can be given again. A change notice for that 0 starts nothing.
void optionChange(Arc& a, WORD id) {
    if (id == VWOPT_ARCSAVE) {
        DWORD what = 0;
        getOption(a, VWOPT_ARCSAVE, &what);
        if (what == 1) saveSelected(a);
        else if (what == 2) saveAll(a);
        if (what == 1 || what == 2) {
            DWORD zero = 0;
            if (a.de->setOption) a.de->setOption(a.de, MAKELONG(VWOPT_ARCSAVE, 5), 0, &zero);
        }
    } else if (id == VWOPT_ARCSORT) {
        resort(a);
    }
}

}  // namespace

// Returns list positions, not member numbers; a position leads to its member through shown.
int selectedItems(Arc& a, std::vector<int>& out) {
    int count = int(SendMessage(a.list, LB_GETSELCOUNT, 0, 0));
    std::vector<WORD> indexes(size_t(std::max(0, count)) + 1, 0);
    if (count > 0) count = int(SendMessage(a.list, LB_GETSELITEMS, WPARAM(count), reinterpret_cast<LPARAM>(indexes.data())));
    out.assign(indexes.begin(), indexes.begin() + std::max(0, count));
    return int(out.size());
}

void updateThumb(Arc& a) {
    int top = int(SendMessage(a.list, LB_GETTOPINDEX, 0, 0));
    // The largest top line: the thumb reaches the end exactly when the last line shows.
    int span = itemCount(a) - rows(a);
    int pos = 0;
    if (top > 0) pos = span > 0 && top < span ? int(int64_t(top) * RANGE / span) : RANGE;
    SetScrollPos(a.de->vscroll, SB_CTL, pos, TRUE);
}

}  // namespace arc

using namespace arc;

// Messages are sorted out in stages: queries that need no display, then open, then close, and only
// after that those that need an Arc. A new message that uses the Arc belongs in the second switch,
// behind the null check.
extern "C" LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display) {
    switch (msg) {
    case DEM_GETINFO: return info(wParam);
    case DEM_LOADED: case DEM_UNLOADING: case DEM_IDLE: case 1332: return 0;
    default: break;
    }
    if (!display) return 0;
    if (msg == DEM_OPEN) return open(display);
    arc::Arc* a = arcOf(display);
    if (msg == DEM_CLOSE || msg == DEM_ABORTCLOSE) {
        close(display);
        return 0;
    }
    if (!a) return msg == WM_CHARTOITEM ? -1 : DefWindowProc(display->display, msg, wParam, lParam);
    switch (msg) {
    case DEM_MOREDATA: return moreData(*a);
    case DEM_SIZE: {
        const RECT* rc = reinterpret_cast<const RECT*>(lParam);
        if (rc) layout(*a, rc->right, rc->bottom);
        return 0;
    }
    case DEM_OPTIONCHANGE:
        if (HIWORD(lParam) == 5) optionChange(*a, LOWORD(lParam));
        return 0;
    case DEM_RENDERFORMAT: return renderText(*a, reinterpret_cast<DERENDERREC*>(lParam));
    case DEM_PASSBEGIN: return passBegin(*a, reinterpret_cast<DEPASSREC*>(lParam));
    case DEM_PAGESETUP: return pageSetup(*a, reinterpret_cast<DEPASSREC*>(lParam));
    case DEM_DRAWPAGE: return drawPage(*a, reinterpret_cast<DEPASSREC*>(lParam));
    case VWM_SELECTALL:
        // The range is packed as first and last index, so three items give 0 and 2.
        SendMessage(a->list, LB_SELITEMRANGE, TRUE, MAKELONG(0, std::max(0, int(a->shown.size()) - 1)));
        SendMessage(GetParent(display->display), VWN_SELECTIONCHANGE, a->shown.empty() ? 0 : 1, 0);
        return 0;
    case KQARC_VIEWCARET:
        if (!a->running) viewCaret(*a);
        return 0;
    case KQARC_CANCEL: cancelExtraction(*a); return 0;
    // The pointer leads into the Arc's own string. It holds only until current changes or the
    // display is closed.
    case KQARC_GETNAME: return LRESULT(a->current.c_str());
    case WM_COMMAND:
        if (LOWORD(wParam) == LIST_ID) {
            WORD code = HIWORD(lParam);
            if (code == LBN_SELCHANGE) {
                updateThumb(*a);
                SendMessage(GetParent(display->display), VWN_SELECTIONCHANGE,
                            SendMessage(a->list, LB_GETSELCOUNT, 0, 0) > 0 ? 1 : 0, 0);
            } else if (code == LBN_DBLCLK && !a->running) {
                viewCaret(*a);
            }
            return 0;
        }
        return DefWindowProc(display->display, msg, wParam, lParam);
    case WM_MEASUREITEM: {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (mi->CtlType != ODT_LISTBOX || mi->CtlID != LIST_ID) return DefWindowProc(display->display, msg, wParam, lParam);
        mi->itemWidth = UINT(a->itemWidth);
        mi->itemHeight = UINT(a->itemHeight);
        return 1;
    }
    case WM_DRAWITEM: drawItem(*a, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return 1;
    case WM_COMPAREITEM: {
        auto* ci = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam);
        // The item data are member numbers. One outside members makes the pair count as equal.
        if (ci->itemData1 >= a->members.size() || ci->itemData2 >= a->members.size()) return 0;
        return compare(a->members[ci->itemData1], a->members[ci->itemData2], a->order);
    }
    case WM_VKEYTOITEM: return keys(*a, LOWORD(wParam));
    case WM_CHARTOITEM: return -1;
    case WM_VSCROLL:
        // The code 0xFFFF is posted by keys() and moves only the thumb, not the list.
        if (LOWORD(wParam) == 0xFFFF) updateThumb(*a);
        else vscroll(*a, LOWORD(wParam), LOWORD(lParam));
        return 0;
    case WM_HSCROLL: hscroll(*a, LOWORD(wParam), LOWORD(lParam)); return 0;
    case WM_PARENTNOTIFY:
        // A right click on the list reaches its parent as this notification. The cursor position
        // is read and converted to the display's coordinates before it is passed on.
        if (LOWORD(wParam) == WM_RBUTTONDOWN) {
            POINT pt{};
            GetCursorPos(&pt);
            ScreenToClient(display->display, &pt);
            SendMessage(GetParent(display->display), VWN_CONTEXTMENU, 0, MAKELONG(pt.x, pt.y));
            return 0;
        }
        return DefWindowProc(display->display, msg, wParam, lParam);
    default: return DefWindowProc(display->display, msg, wParam, lParam);
    }
}

// Finds the display through the list's parent, whose window memory at offset 0 holds the DEHEADER
// pointer, and records the window as that display's list. Without a parent or an Arc nothing
// changes.
extern "C" LRESULT ZRDEARCLBWNDPROC(HWND window) {
    HWND parent = GetParent(window);
    auto* de = reinterpret_cast<DEHEADER*>(parent ? GetWindowLongPtr(parent, 0) : 0);
    if (arc::Arc* a = arcOf(de)) a->list = window;
    return 0;
}
