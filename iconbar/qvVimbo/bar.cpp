/*
 * Drives an icon bar's window through placement, layout, painting, scrolling and input. Dock and
 * Float make the window, then Place runs lineLayout, which writes positions and gaps into the
 * slots; Paint, Hit and the scrolling code read those back, so a layout must come first. WndProc
 * finds the bar through window long 0, records it as the manager's current bar before handling a
 * message, and passes mouse input to Tracker. Position, selection and size changes are reported to
 * the host through the manager's Notify, and several steps are ordered around those calls.
 */
#include "bar.h"

#include <algorithm>
#include <vector>

#include "manager.h"
#include "sets.h"
#include "track.h"

namespace vimbo {

const char kBarClass[] = "qvVimboBar";

namespace {
HINSTANCE g_barInstance = nullptr;

// Negative gaps become 0 before the cast, because a WORD would turn -3 into 65533.
WORD gap(int v) { return static_cast<WORD>(std::max(v, 0)); }
int height(const RECT& r) { return r.bottom - r.top; }
int width(const RECT& r) { return r.right - r.left; }
}  // namespace

bool RegisterBarClass(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = IconBar::WndProc;
    // Room for the one pointer that attach stores and Of reads back.
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    char name[200] = {};
    if (!LoadString(instance, 1, name, sizeof name)) CopyField(name, sizeof name, kBarClass);
    wc.lpszClassName = name;
    if (!RegisterClass(&wc)) return false;
    // Set only after registration succeeds; Dock and Float pass it to CreateWindow.
    g_barInstance = instance;
    return true;
}

IconBar* IconBar::Make(BarManager* manager, HWND owner, COLORREF background) {
    // Object's operator new is noexcept, so a failed allocation skips the constructor and arrives
    // here as null.
    IconBar* b = new IconBar;
    if (!b) return nullptr;
    b->manager = manager;
    b->owner = owner;
    b->background = background;
    b->grip = GetSysColor(COLOR_ACTIVECAPTION);
    return b;
}

// The order matters. The tracker goes first and is set to null, so Unlink has none to call while
// the slots are removed. The host block is released while the manager, which holds the release
// function, is still at hand. The window goes last, because removing slots in list mode still
// updates its scroll range.
IconBar::~IconBar() {
    delete tracker;
    tracker = nullptr;
    if (hostBlock && manager && manager->host.free) manager->host.free(hostBlock);
    hostBlock = nullptr;
    RemoveAll();
    if (manager) {
        manager->UnlinkBar(this);
        if (manager->currentBar == this) manager->currentBar = nullptr;
    }
    destroyWindow();
}

IconCatalogue& IconBar::Catalogue() const { return *manager->catalogue; }

void IconBar::MarkSetModified() {
    if (set) set->MarkModified();
}

IconBar* IconBar::Of(HWND hwnd) { return reinterpret_cast<IconBar*>(GetWindowLongPtr(hwnd, 0)); }

// From the moment the long is set, WndProc dispatches to this bar. When no draw object can be made
// the window stays attached with `draw` null, a state that Paint handles.
bool IconBar::attach(HWND window) {
    hwnd = window;
    SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(this));
    draw = DrawObject::Make(window);
    return draw != nullptr;
}

void IconBar::destroyWindow() {
    delete draw;
    draw = nullptr;
    if (hwnd && IsWindow(hwnd)) {
        // Clearing the long first sends the messages raised by DestroyWindow to DefWindowProc
        // instead of a bar that is being taken apart. The IsWindow test covers a window the system
        // already destroyed together with its owner.
        SetWindowLongPtr(hwnd, 0, 0);
        DestroyWindow(hwnd);
    }
    hwnd = nullptr;
}

// ---- Position ----------------------------------------------------------------------------------

bool IconBar::Dock(int code) {
    // A bar that is already docked keeps its window and is only hidden while it moves. Otherwise
    // the new window is created before the old one is destroyed, so a failed CreateWindow leaves
    // the bar as it was.
    if (Docked() && hwnd) {
        Hide();
    } else {
        HWND w = CreateWindow(kBarClass, "", WS_CHILD | WS_BORDER | WS_VSCROLL, 0, 0, 0, 0, owner, nullptr,
                              g_barInstance, nullptr);
        if (!w) return false;
        destroyWindow();
        // The new window is created without WS_VISIBLE, so the shown bit must be dropped or a
        // later Show would return early.
        state = static_cast<WORD>((state | kStateDocked) & ~kStateShown);
        attach(w);
        ShowScrollBar(w, SB_VERT, FALSE);
    }
    // A code other than top, right or bottom docks the bar on the left.
    WORD side = code == ICBP_TOP ? kStateTop : code == ICBP_RIGHT ? kStateRight : code == ICBP_BOTTOM ? kStateBottom
                                                                                                       : kStateLeft;
    state = static_cast<WORD>((state & ~kStateSides) | side);
    Place();
    return true;
}

bool IconBar::Float() {
    // Follows the same scheme as Dock. The side bits are left in `state`, so Vertical can still
    // answer true for a floating bar; code that chooses a layout has to test Floating first, as
    // Place, Relayout and Paint do.
    if (Floating() && hwnd) {
        Hide();
    } else {
        DWORD style = WS_POPUP | WS_BORDER | ((options & kOptManaged) ? WS_THICKFRAME : 0);
        HWND w = CreateWindow(kBarClass, "", style, 0, 0, 0, 0, owner, nullptr, g_barInstance, nullptr);
        if (!w) return false;
        destroyWindow();
        state = static_cast<WORD>(state & ~(kStateDocked | kStateShown));
        options |= kOptGrip;
        attach(w);
    }
    Place();
    return true;
}

void IconBar::SetPosition(int code, bool show) {
    // While this bit is set, the Hide inside Dock or Float sends no notifications. Hide still
    // clears the shown bit, which lets the final Show do its work; with `show` false the bar stays
    // hidden.
    state |= kStateRepos;
    if (code == ICBP_FLOATING) Float();
    else Dock(code);
    state &= ~kStateRepos;
    if (show) Show();
}

void IconBar::Show() {
    if (state & kStateShown) return;
    // The bit is set before the first Notify, so a nested Show from the host returns at once. The
    // host hears of the change before the window appears and of the new state after it.
    state |= kStateShown;
    manager->Notify(this, ICBN_BARCHANGED, 0, 0);
    if (hwnd) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    manager->Notify(this, ICBN_SHOWSTATE, 0, 0);
}

// There is no early return here: hiding a hidden bar notifies the host again.
void IconBar::Hide() {
    state &= ~kStateShown;
    if (hwnd) ShowWindow(hwnd, SW_HIDE);
    if (!(state & kStateRepos)) {
        manager->Notify(this, ICBN_BARCHANGED, 0, 0);
        manager->Notify(this, ICBN_SHOWSTATE, 0, 0);
    }
}

// A managed bar asks the host, and the rectangle stays all zero if the host does not fill it in.
// An unmanaged bar uses its own client area.
RECT IconBar::dockArea() {
    RECT d{};
    if (options & kOptManaged) manager->Notify(this, ICBN_GETDOCKRECT, 0, reinterpret_cast<LPARAM>(&d));
    else if (hwnd) GetClientRect(hwnd, &d);
    return d;
}

void IconBar::Place() {
    if (!hwnd) return;
    if (Floating()) {
        // A zero left and right together mean that no rectangle was stored. The words are read
        // back as signed so that positions left of or above the primary screen survive: 65526
        // becomes -10.
        if (stored[0] || stored[2]) {
            SetWindowPos(hwnd, nullptr, static_cast<SHORT>(stored[0]), static_cast<SHORT>(stored[1]), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            FloatingLayout(static_cast<SHORT>(stored[2] - stored[0]), static_cast<SHORT>(stored[3] - stored[1]));
        } else {
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            // With nothing stored, the whole screen is the limit and the layout shrinks the window
            // to its slots.
            FloatingLayout(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        }
        return;
    }
    RECT d = dockArea();
    RECT l{0, 0, width(d), height(d)};
    RECT r;
    if (Vertical()) {
        RECT lay = ColumnLayout(l);
        // For an unmanaged bar only the slots are arranged; its window keeps the size and place it
        // has.
        if (!(options & kOptManaged)) return;
        int w = lay.right;
        // With a dock area of 0,20 to 640,460 and a layout 40 wide, a right-hand bar gets 600,20
        // to 640,460; a left-hand one gets 0,20 to 40,460.
        r = {(state & kStateLeft) ? d.left : d.right - w, d.top, 0, d.bottom};
        r.right = r.left + w;
    } else {
        RECT lay = RowLayout(l);
        if (!(options & kOptManaged)) return;
        int h = lay.bottom;
        r = {d.left, (state & kStateTop) ? d.top : d.bottom - h, d.right, 0};
        r.bottom = r.top + h;
    }
    // Growing by the border width puts the border outside the computed rectangle, so the client
    // area is exactly as large as the layout.
    InflateRect(&r, GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER));
    SetWindowPos(hwnd, nullptr, r.left, r.top, width(r), height(r), SWP_NOZORDER | SWP_NOACTIVATE);
    manager->Notify(this, ICBN_BARCHANGED, 0, 0);
}

// Arranges the slots again after a change, starting from the present client size, where Place
// starts from the dock area or the stored rectangle.
void IconBar::Relayout() {
    if (!hwnd) return;
    RECT client;
    GetClientRect(hwnd, &client);
    if (Floating()) {
        FloatingLayout(client.right, client.bottom);
        return;
    }
    int bx = GetSystemMetrics(SM_CXBORDER), by = GetSystemMetrics(SM_CYBORDER);
    RECT r;
    if (Vertical()) {
        RECT lay = ColumnLayout(client);
        if (!(options & kOptManaged)) return;
        // If the column width is unchanged the window need not move, and the host gets no
        // notification.
        if (lay.right == client.right) {
            Repaint();
            return;
        }
        RECT d = dockArea();
        int left = (state & kStateLeft) ? d.left : d.right - lay.right - bx;
        r = {left, d.top, left + lay.right, d.top + client.bottom};
    } else {
        RECT lay = RowLayout(client);
        if (!(options & kOptManaged)) return;
        RECT d = dockArea();
        int top = (state & kStateTop) ? d.top : d.bottom - lay.bottom - bx;
        r = {d.left, top, d.left + client.right, top + lay.bottom};
    }
    InflateRect(&r, bx, by);
    SetWindowPos(hwnd, nullptr, r.left, r.top, width(r), height(r), SWP_NOZORDER | SWP_NOACTIVATE);
    Repaint();
    manager->Notify(this, ICBN_BARCHANGED, 0, 0);
}

void IconBar::ResetToPalette() {
    Dock(ICBP_LEFT);
    for (BarSlot* s = first; s; s = s->nextInBar) s->flags |= kSlotListRow | kSlotPlain;
    // Clearing kOptManaged before the Place below makes that call arrange the slots within the
    // client area and leave the window alone.
    options &= ~(kOptMovable | kOptManaged | kOptCanFloat | kOptConfigurable | kOptRightHighlight |
                 kOptControlSelect | kOptPressShows);
    options |= kOptNoAutosave | kOptPressSelects;
    background = 0xFFFFFF;
    if (options & kOptPaletteScroll) {
        ShowScrollBar(hwnd, SB_VERT, TRUE);
        state |= kStateList;
    }
    Place();
    RenewScrollRange();
    // Place has put the first slot back at the top, so an earlier scroll offset no longer applies.
    scrollPos_ = 0;
    if (hwnd) SetScrollPos(hwnd, SB_VERT, 0, TRUE);
    // From here on, InsertBefore and AppendAfter give new slots the same list row and plain flags.
    state |= kStatePalette;
    options |= kOptSeparatorIcons;
    Repaint();
}

void IconBar::SetOption(WORD bit, bool on) {
    WORD old = options;
    options = static_cast<WORD>(on ? options | bit : options & ~bit);
    // Only the managed bit of a floating window has a visible effect at once: the sizing frame
    // comes or goes. Other options just change the word and act when they are next read.
    if (bit == kOptManaged && old != options && hwnd && Floating()) {
        LONG_PTR style = GetWindowLong(hwnd, GWL_STYLE);
        SetWindowLong(hwnd, GWL_STYLE, on ? style | WS_THICKFRAME : style & ~LONG_PTR(WS_THICKFRAME));
        RECT r;
        GetWindowRect(hwnd, &r);
        InvalidateRect(GetDesktopWindow(), &r, TRUE);
    }
}

// ---- Selection ---------------------------------------------------------------------------------

void IconBar::Select(BarSlot* slot) {
    // Selecting the selected slot again does nothing, and null only deselects. The deselect
    // notification goes out while `selected` still names the old slot; the select notification
    // follows once the new slot and the catalogue's current icon are set.
    if (slot == selected) return;
    if (selected) {
        manager->Notify(this, ICBN_DESELECT, 0, 0);
        selected->flags &= ~kSlotPressed;
        selected->Repaint();
    }
    selected = slot;
    if (slot) {
        Catalogue().current = slot->icon;
        slot->flags |= kSlotPressed;
        slot->Repaint();
        manager->Notify(this, ICBN_SELECT, 0, 0);
    }
}

bool IconBar::SelectIcon(IconItem* icon) {
    BarSlot* s = first;
    while (s && s->icon != icon) s = s->nextInBar;
    if (!s) return false;
    Select(s);
    if ((state & kStateList) && hwnd) {
        RECT client, r = s->Rect();
        GetClientRect(hwnd, &client);
        // Scrolls only when the row is not wholly visible: in a client area 100 high, a row from
        // 90 to 110 is brought to the top, one from 60 to 80 stays.
        if (r.top < 0 || r.bottom > client.bottom) ScrollTo(r.top);
    }
    return true;
}

// ---- Slots -------------------------------------------------------------------------------------

BarSlot* IconBar::Last() const {
    BarSlot* s = first;
    while (s && s->nextInBar) s = s->nextInBar;
    return s;
}

int IconBar::SlotCount() const {
    int n = 0;
    for (BarSlot* s = first; s; s = s->nextInBar) ++n;
    return n;
}

// Changes the stored positions only; the caller has to scroll or repaint the pixels.
void IconBar::moveSlots(BarSlot* from, int dy) {
    for (BarSlot* s = from; s; s = s->nextInBar) s->y += dy;
}

void IconBar::Append(BarSlot* slot) { InsertBefore(slot, nullptr); }

void IconBar::InsertBefore(BarSlot* slot, BarSlot* before) {
    slot->bar = this;
    if (state & kStatePalette) slot->flags |= kSlotListRow | kSlotPlain;
    // Walking the links rather than the slots lets the head of the list be handled like any other
    // position.
    BarSlot** at = &first;
    while (*at && *at != before) at = &(*at)->nextInBar;
    slot->nextInBar = *at;
    *at = slot;
    // Only list mode assigns a position here; other bars need a layout afterwards. With rows 20
    // high at 0, 20 and 40, inserting before the second puts the new row at 20 and moves the
    // others to 40 and 60.
    if (state & kStateList) {
        if (before) {
            slot->x = before->x;
            slot->y = before->y;
            moveSlots(before, height(slot->Rect()));
        } else if (slot != first) {
            BarSlot* prev = first;
            while (prev->nextInBar != slot) prev = prev->nextInBar;
            slot->x = prev->x;
            slot->y = prev->Rect().bottom + prev->bottomGap;
        }
        RenewScrollRange();
    }
}

void IconBar::AppendAfter(BarSlot* slot, BarSlot* last) {
    slot->bar = this;
    if (state & kStatePalette) slot->flags |= kSlotListRow | kSlotPlain;
    // `last` must really be the end of the chain, as slots linked after it would be cut off.
    slot->nextInBar = nullptr;
    (last ? last->nextInBar : first) = slot;
    if ((state & kStateList) && last) {
        slot->x = last->x;
        slot->y = last->Rect().bottom + last->bottomGap;
    }
}

BarSlot* IconBar::InsertCurrentAt(int index) {
    IconItem* icon = Catalogue().current;
    if (!icon) return nullptr;
    BarSlot* slot = BarSlot::Make(this, icon);
    if (!slot) return nullptr;
    BarSlot* before = first;
    // An index of 0 or less skips the loop and inserts at the front.
    for (int i = 0; before && i < index; ++i) before = before->nextInBar;
    InsertBefore(slot, before);
    return slot;
}

void IconBar::Unlink(BarSlot* slot) {
    BarSlot** at = &first;
    while (*at && *at != slot) at = &(*at)->nextInBar;
    // A slot that is not in this bar is left untouched, so unlinking twice does no harm.
    if (!*at) return;
    BarSlot* after = slot->nextInBar;
    *at = after;
    slot->nextInBar = nullptr;
    // The selection is dropped without a deselect notification.
    if (selected == slot) selected = nullptr;
    if (tracker) tracker->Forget(slot);
    // A batch removal skips closing the gap and renewing the range for each slot; RemoveAll does
    // the scroll work once at the end.
    if ((state & kStateList) && !(state & kStateBatch)) {
        moveSlots(after, -height(slot->Rect()));
        RenewScrollRange();
        // When the last row goes and it lay at or above the top edge, no row would be left in
        // view, so the new last row is brought to the top.
        if (!after && first && slot->y <= 0) ScrollTo(Last()->y);
    }
}

void IconBar::RemoveAll() {
    // The loop relies on the deletion of a slot unlinking it from the bar, which moves `first` on.
    state |= kStateBatch;
    while (first) delete first;
    state &= ~kStateBatch;
    selected = nullptr;
    if (state & kStateList) {
        scrollPos_ = 0;
        RenewScrollRange();
    }
}

BarSlot* IconBar::Hit(int x, int y) const {
    if (!hwnd) return nullptr;
    RECT client;
    GetClientRect(hwnd, &client);
    POINT p{x, y};
    if (!PtInRect(&client, p)) return nullptr;
    for (BarSlot* s = first; s; s = s->nextInBar) {
        RECT r = s->HitRect();
        // All four edges count as inside. Where two hit rectangles touch at x = 30, the slot
        // earlier in display order wins.
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return s;
    }
    return nullptr;
}

// ---- Layout ------------------------------------------------------------------------------------

int IconBar::minWidth() const {
    // A managed floating window cannot be narrower than the system minimum, so that width less the
    // frames is the least client width worth laying out.
    if (Docked()) return 0;
    return (options & kOptManaged) ? GetSystemMetrics(SM_CXMIN) - 2 * GetSystemMetrics(SM_CXFRAME) : 0;
}

int IconBar::minHeight() const {
    if (Docked()) return 0;
    return (options & kOptManaged) ? GetSystemMetrics(SM_CYMIN) - 2 * GetSystemMetrics(SM_CYFRAME) : 0;
}

RECT IconBar::RowLayout(RECT r) { return lineLayout(r, false); }
RECT IconBar::ColumnLayout(RECT r) { return lineLayout(r, true); }

// Rows and columns are one algorithm with the axes exchanged: "along" is x for rows, y for
// columns; a line is a row or a column.
RECT IconBar::lineLayout(RECT r, bool columns) {
    auto along = [&](const RECT& q) { return columns ? q.top : q.left; };
    auto alongEnd = [&](const RECT& q) { return columns ? q.bottom : q.right; };
    auto across = [&](const RECT& q) { return columns ? q.left : q.top; };
    auto acrossEnd = [&](const RECT& q) { return columns ? q.right : q.bottom; };
    auto sizeAlong = [&](const RECT& q) { return alongEnd(q) - along(q); };
    auto sizeAcross = [&](const RECT& q) { return acrossEnd(q) - across(q); };
    auto put = [&](BarSlot* s, int a, int c) {
        s->x = columns ? c : a;
        s->y = columns ? a : c;
        s->rightGap = s->bottomGap = 0;
    };
    auto setAcrossGap = [&](BarSlot* s, int v) {
        if (columns) s->rightGap = gap(v);
        else s->bottomGap = gap(v);
    };
    auto setAlongGap = [&](BarSlot* s, int v) {
        if (columns) s->bottomGap = gap(v);
        else s->rightGap = gap(v);
    };
    const bool docked = Docked();
    const int minAlong = columns ? 0 : minWidth();
    // `a` is the next position along the line and `c` the start of the line across it; `h` is the
    // thickness of the current line, `widest` the furthest line end and `total` the summed
    // thickness.
    int a = along(r), c = across(r), line = 1, h = 0, widest = 0, total = 0;
    BarSlot* lineStart = first;
    std::vector<BarSlot*> lineEnds;
    auto finishLine = [&](BarSlot* end) {
        // Thinner slots get a gap up to the thickness of their line: a slot of 24 in a line of 32
        // gets 8.
        for (BarSlot* s = lineStart; s && s != end; s = s->nextInBar) setAcrossGap(s, h - sizeAcross(s->Rect()));
    };
    BarSlot* prev = nullptr;
    for (BarSlot* s = first; s; prev = s, s = s->nextInBar) {
        RECT cell = s->Rect();
        int w = sizeAlong(cell), cs = sizeAcross(cell);
        // In a docked row 100 wide with 40-wide slots and a line limit of 2, the slots start at 0
        // and 40, then the third wraps to 0 since it would end at 120. The fifth would overflow
        // too, but the limit is reached, so it stays at 80 and runs past the end. A floating bar
        // may exceed the limit once the line has reached the minimum width.
        if (static_cast<unsigned>(alongEnd(r)) < static_cast<unsigned>(a + w) &&
            ((!docked && a >= minAlong) || line < lineLimit)) {
            // Spacing is added before the line is finished, so it becomes part of the slots' gaps.
            // The last line gets none.
            if (docked) h += spacing;
            finishLine(s);
            if (prev) lineEnds.push_back(prev);
            if (a > widest && c < acrossEnd(r)) widest = a;
            if (docked || c + h <= sizeAcross(r)) total += h;
            c += h;
            a = along(r);
            ++line;
            h = 0;
            lineStart = s;
        }
        put(s, a, c);
        // A slot that starts beyond the end of the area does not thicken its line.
        if (a < alongEnd(r) && cs > h) h = cs;
        a += w;
    }
    if (docked || c + h <= acrossEnd(r)) total += h;
    if (total == 0) total = h;
    // An empty docked bar stays one catalogue cell thick instead of collapsing to nothing.
    if (docked && !first) total = columns ? Catalogue().CellWidth() : Catalogue().CellHeight();
    if (a > widest) widest = a;
    if (!docked) {
        int minAcross = minHeight();
        if (total < minAcross) {
            // The missing thickness goes to the last line before its gaps are set: one line of 32
            // with a minimum of 40 becomes 40, and its 32-thick slots get a gap of 8.
            h += minAcross - total;
            total = minAcross;
        }
        if (widest < minAlong) widest = minAlong;
    }
    finishLine(nullptr);
    if (prev) lineEnds.push_back(prev);
    // The last slot of each line is stretched to the longest line. If that ends at 120 and another
    // line ends at 80, the latter's last slot gets a gap of 40.
    for (BarSlot* e : lineEnds) {
        RECT cell = e->Rect();
        setAlongGap(e, widest - alongEnd(cell));
    }
    RECT out = r;
    if (columns) {
        // `widest` is an end coordinate, not a length; Place can use it as a size because its
        // rectangle starts at 0.
        out.bottom = widest;
        out.right = r.left + total;
    } else {
        out.right = widest;
        out.bottom = r.top + total;
    }
    return out;
}

void IconBar::FloatingLayout(int wc, int hc) {
    if (!hwnd) return;
    bool gripOn = options & kOptGrip;
    RECT r{0, gripOn ? kGrip : 0, wc, hc};
    state |= kStateGripTop;
    RECT res = RowLayout(r);
    if (gripOn) {
        // The grip is first tried along the top. If slots plus grip are still wider than high, the
        // layout is repeated with the grip on the left: with room to spare, slots 120 by 40 give
        // 50 < 120, and the client area becomes 130 by 40.
        if (height(res) + kGrip < width(res)) {
            r = {kGrip, 0, wc, hc};
            state &= ~kStateGripTop;
            res = RowLayout(r);
            res.left -= kGrip;
        } else {
            res.top -= kGrip;
        }
    }
    RECT client;
    GetClientRect(hwnd, &client);
    if (client.right == width(res) && client.bottom == height(res)) {
        Repaint();
    } else {
        bool managed = options & kOptManaged;
        int fx = GetSystemMetrics(managed ? SM_CXFRAME : SM_CXBORDER);
        int fy = GetSystemMetrics(managed ? SM_CYFRAME : SM_CYBORDER);
        // SetWindowPos sends WM_SIZE, which would start this layout again; the bit makes WndProc
        // ignore it.
        state |= kStateSizing;
        SetWindowPos(hwnd, nullptr, 0, 0, width(res) + 2 * fx, height(res) + 2 * fy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Repaint();
        manager->Notify(this, ICBN_BARCHANGED, 0, 0);
        state &= ~kStateSizing;
        manager->Notify(this, ICBN_DONE, 0, 0);
    }
    if (set) RenewStoredRect();
}

void IconBar::RenewStoredRect() {
    if (!hwnd) return;
    RECT w, c;
    GetWindowRect(hwnd, &w);
    GetClientRect(hwnd, &c);
    bool managed = options & kOptManaged;
    int fx = GetSystemMetrics(managed ? SM_CXFRAME : SM_CXBORDER);
    int fy = GetSystemMetrics(managed ? SM_CYFRAME : SM_CYBORDER);
    // Positions are kept as 16-bit words, which Place reads back as signed. Right and bottom come
    // from the client size plus both frames: left 100, a client width of 80 and a border of 1 give
    // 182.
    stored[0] = static_cast<WORD>(w.left);
    stored[1] = static_cast<WORD>(w.top);
    stored[2] = static_cast<WORD>(w.left + c.right + 2 * fx);
    stored[3] = static_cast<WORD>(w.top + c.bottom + 2 * fy);
}

// ---- Painting ----------------------------------------------------------------------------------

void IconBar::Paint() {
    // Without a draw object the window must still be validated, or Windows would keep sending
    // WM_PAINT.
    if (!draw) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return;
    }
    draw->BeginPaint();
    if (Catalogue().library) {
        DrawObject& d = *draw;
        for (BarSlot *prev = nullptr, *s = first; s; prev = s, s = s->nextInBar) {
            WORD edges = 0;
            if (prev && prev->icon->IsSeparator()) edges |= kEdgePrevSeparator;
            if (s->nextInBar && s->nextInBar->icon->IsSeparator()) edges |= kEdgeNextSeparator;
            if (!prev) edges |= kEdgeFirst;
            if (!s->nextInBar) edges |= kEdgeLast;
            s->Paint(d, edges);
        }
        RECT client;
        GetClientRect(hwnd, &client);
        BarSlot* last = Last();
        bool list = state & kStateList;
        // Repaint invalidates without erasing, so the area past the last slot has to be filled
        // here.
        d.Pen(background);
        d.Brush(background);
        if (!last) {
            d.Rectangle(0, 0, client.right, client.bottom);
        } else {
            RECT cell = last->HitRect();
            int right = cell.right + last->rightGap, bottom = cell.bottom + last->bottomGap;
            if (Floating()) {
                d.Rectangle(cell.right, cell.top, client.right, client.bottom);
                if (!list) {
                    d.Pen(0);
                    d.Line(cell.right, client.bottom, cell.right, cell.top);
                    d.LineTo(client.right, cell.top);
                }
            } else if (!Vertical()) {
                d.Rectangle(right, 0, client.right, client.bottom);
                if (!list && !last->icon->IsSeparator()) {
                    d.Pen(0);
                    d.Line(right, 0, right, client.bottom);
                }
            } else {
                d.Rectangle(0, bottom, client.right, client.bottom);
                if (!list && !last->icon->IsSeparator()) {
                    d.Pen(0);
                    d.Line(0, bottom, client.right, bottom);
                }
            }
        }
        // The side of the grip follows the choice FloatingLayout made; the small white box sits in
        // the same corner either way.
        if (Floating() && (options & kOptGrip)) {
            d.Pen(grip);
            d.Brush(grip);
            if (state & kStateGripTop) d.Rectangle(0, 0, client.right, kGrip);
            else d.Rectangle(0, 0, kGrip, client.bottom);
            d.Pen(0);
            d.Brush(0xFFFFFF);
            d.Rectangle(1, 1, 9, 9);
        }
    }
    draw->EndPaint();
}

// ---- Scrolling ---------------------------------------------------------------------------------

void IconBar::RenewScrollRange() {
    if (!hwnd) return;
    BarSlot* last = Last();
    // The range ends where the last row reaches the top edge: five rows of 20 give 80. Scrolling
    // shifts both positions equally, so the difference does not depend on the offset.
    int max = first && last ? last->y - first->y : 0;
    if (max < 0) max = 0;
    SetScrollRange(hwnd, SB_VERT, 0, max, FALSE);
    if (scrollPos_ > max) {
        scrollPos_ = max;
        SetScrollPos(hwnd, SB_VERT, scrollPos_, TRUE);
    }
}

void IconBar::scrollContent(int dy) {
    if (draw) draw->Scroll(0, dy);
}

void IconBar::ScrollTo(int y) {
    if (!hwnd || !first) return;
    RECT client;
    GetClientRect(hwnd, &client);
    int ch = client.bottom;
    // `y` is a client coordinate. The slot reaching below it, or else the last one, is moved to
    // the top edge: with rows of 20, y = 50 finds the row at 40 and shifts everything up by 40. A
    // `y` above the first slot stops at the first.
    BarSlot* s = first;
    while (s->nextInBar && s->Rect().bottom <= y) s = s->nextInBar;
    int top = s->y;
    scrollPos_ += top;
    moveSlots(first, -top);
    // Nearby targets reuse the pixels on screen; farther ones, and a `y` of exactly 0 or one
    // window height, repaint the whole client area.
    if ((0 < y && y < ch) || (-ch < y && y < 0) || (ch < y && y < 2 * ch)) scrollContent(-top);
    else InvalidateRect(hwnd, nullptr, FALSE);
    SetScrollPos(hwnd, SB_VERT, scrollPos_, TRUE);
    UpdateWindow(hwnd);
}

void IconBar::VScroll(int code, int pos) {
    if (!hwnd || !first) return;
    RECT client;
    GetClientRect(hwnd, &client);
    int ch = client.bottom;
    int min = 0, max = 0;
    GetScrollRange(hwnd, SB_VERT, &min, &max);
    switch (code) {
    case SB_LINEUP:
    case SB_LINEDOWN: {
        // the slot across the top edge: up shows it whole, down moves it off
        bool down = code == SB_LINEDOWN;
        for (BarSlot* s = first; s; s = s->nextInBar) {
            RECT r = s->Rect();
            if (down ? !(r.top <= 0 && 0 < r.bottom) : !(r.top < 0 && 0 <= r.bottom)) continue;
            int next = scrollPos_ + (down ? height(r) : -height(r));
            // With rows of 20 and an offset of 40, down takes the row at 0 to 20 and goes to 60,
            // while up takes the row at -20 to 0 and goes to 20. A step outside the range is
            // dropped.
            if (next >= 0 && next <= max) {
                scrollPos_ = next;
                int dy = down ? -r.bottom : -r.top;
                moveSlots(first, dy);
                scrollContent(dy);
                SetScrollPos(hwnd, SB_VERT, scrollPos_, TRUE);
            }
            break;
        }
        break;
    }
    case SB_PAGEUP: ScrollTo(-ch); break;
    case SB_PAGEDOWN: ScrollTo(ch); break;
    case SB_THUMBPOSITION:
    // The thumb position counts from the start of the content. Scrolled by 40, `first->y` is -40,
    // so position 60 becomes client coordinate 20.
    case SB_THUMBTRACK: ScrollTo(pos + first->y); break;
    case SB_TOP: ScrollTo(first->y); break;
    case SB_BOTTOM: ScrollTo(Last()->y); break;
    default: break;
    }
}

// ---- Window procedure --------------------------------------------------------------------------

LRESULT IconBar::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    IconBar* bar = Of(hwnd);
    // The long is still empty while CreateWindow runs and is cleared again before destruction, so
    // messages at those times get default handling.
    if (!bar) return DefWindowProc(hwnd, msg, wParam, lParam);
    // Coordinates are sign-extended, since a captured mouse can be left of or above the window:
    // 0xFFFB is -5.
    auto px = [&] { return static_cast<int>(static_cast<SHORT>(LOWORD(lParam))); };
    auto py = [&] { return static_cast<int>(static_cast<SHORT>(HIWORD(lParam))); };
    switch (msg) {
    case WM_CREATE: return 0;
    case WM_SIZE:
        bar->manager->currentBar = bar;
        // Lays out again when the floating window is resized from outside, but not when it is
        // minimized or when FloatingLayout itself is setting the size.
        if ((wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && bar->Floating() && !(bar->state & kStateSizing))
            bar->FloatingLayout(LOWORD(lParam), HIWORD(lParam));
        return 1;
    case WM_PAINT:
        bar->manager->currentBar = bar;
        bar->Paint();
        return 0;
    case WM_NCHITTEST: {
        bar->manager->currentBar = bar;
        LRESULT def = DefWindowProc(hwnd, msg, wParam, lParam);
        ICONBAR_HITTEST ht{LOWORD(lParam), HIWORD(lParam), static_cast<WORD>(wParam), hwnd};
        // The host receives the default hit code, and what Notify returns becomes the answer to
        // Windows.
        return bar->manager->Notify(bar, ICBN_HITTEST, def, reinterpret_cast<LPARAM>(&ht));
    }
    case WM_VSCROLL:
        bar->manager->currentBar = bar;
        bar->VScroll(static_cast<int>(wParam), LOWORD(lParam));
        return 0;
    case WM_MOUSEMOVE:
        bar->manager->currentBar = bar;
        Tracker::Moved(bar, px(), py());
        return 0;
    case WM_LBUTTONDOWN:
        bar->manager->currentBar = bar;
        Tracker::ButtonDown(bar, px(), py(), (wParam & MK_CONTROL) ? kTrackLeft | kTrackControl : kTrackLeft);
        return 0;
    case WM_LBUTTONUP:
        bar->manager->currentBar = bar;
        Tracker::ButtonUp(bar, px(), py(), kTrackLeft);
        return 0;
    case WM_RBUTTONDOWN:
        bar->manager->currentBar = bar;
        Tracker::ButtonDown(bar, px(), py(), kTrackRight);
        return 0;
    case WM_RBUTTONUP:
        bar->manager->currentBar = bar;
        Tracker::ButtonUp(bar, px(), py(), kTrackRight);
        return 0;
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace vimbo
