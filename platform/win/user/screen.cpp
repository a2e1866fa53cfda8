// The screen: the display surface composed from the top-level windows (frames, captions,
// menu bars, client areas with their children), with the caret over it.
#include <algorithm>
#include <string>
#include <vector>

#include "user/ctl.h"
#include "win/seam.h"

namespace win::user {
namespace {

// Keeps one screen-sized picture of the desktop current by redrawing a dirty rectangle instead of
// everything. ScreenDirty and ScreenDirtyWindow grow that shared rectangle; compose lets waiting
// windows paint, redraws the rectangle window by window and lays the caret over it by inversion.
// ScreenTakeChanged and WinScreenSurface run compose, while WinScreenPixelData hands out the
// surface as it stands and so is current only after one of them. DCs that draw straight on the
// screen are listed apart, because their output bypasses the dirty rectangle.
struct Screen {
    // One bounding box for everything reported since the last compose, so distant changes also
    // cost the space between them: (0,0,10,10) and (100,100,110,110) become (0,0,110,110).
    RECT dirty{0, 0, 0, 0};
    bool everComposed = false;
    // True while the inversion is in the surface's pixels. It must change together with each
    // invert of caretRect, or the next one would draw a caret where it meant to remove it.
    bool caretDrawn = false;
    RECT caretRect{};  // screen pixels, as drawn
    bool changed = true;  // pixels differ from what the display last showed
};

// Never destroyed, so code running at program exit can still use it.
Screen& screen() {
    static auto* s = new Screen;
    return *s;
}

// Read anew on each call, since SetScreenMetrics can change the size while the program runs.
RECT screenRect() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// Paints what waits to be painted, so the screen shows it.
void paintPending() {
    // The count is bounded because a paint handler may keep invalidating windows; what is left
    // then waits for the next compose.
    for (int i = 0; i < 1000; ++i) {
        HWND h;
        if (!AnyPaintPending(nullptr, &h)) return;
        SendMessage(h, WM_PAINT, 0, 0);
        // The window is looked up again because its own WM_PAINT handler may have destroyed it.
        if (Window* w = Find(h); w && !IsRectEmpty(&w->update)) ValidateRect(h, nullptr);  // a window that never validates
    }
}

bool isActive(HWND h) { return GetActiveWindow() == h; }

// Works from both ends inwards: the system menu box takes the left end, the size boxes the right,
// and the title is centred in what remains of text.
void drawCaption(HDC dc, Window* w, RECT r) {
    bool active = isActive(w->handle);
    FillSolid(dc, r, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, GetSysColor(COLOR_WINDOWFRAME));
    // The boxes are square and leave the bottom row to the separating line: a caption 19 pixels
    // high gets boxes of 18.
    int box = r.bottom - r.top - 1;
    RECT text = r;
    text.bottom -= 1;
    if (w->style & WS_SYSMENU) {
        // The system menu box: a bar with its shadow on the face colour.
        RECT b{r.left, r.top, r.left + box, r.top + box};
        FillSolid(dc, b, GetSysColor(COLOR_BTNFACE));
        FillSolid(dc, RECT{b.right, b.top, b.right + 1, b.bottom}, GetSysColor(COLOR_WINDOWFRAME));
        // The shadow lies one pixel right of and below the bar and is drawn first, so the bar
        // covers all of it but the right and bottom edges.
        int y = b.top + box / 2 - 1;
        FillSolid(dc, RECT{b.left + 3, y + 1, b.right - 2, y + 4}, GetSysColor(COLOR_BTNSHADOW));
        FillSolid(dc, RECT{b.left + 2, y, b.right - 3, y + 3}, GetSysColor(COLOR_BTNHIGHLIGHT));
        FrameSolid(dc, RECT{b.left + 2, y, b.right - 3, y + 3}, GetSysColor(COLOR_WINDOWFRAME));
        text.left = b.right + 1;
    }
    // Cuts a square off the right end of text and moves text.right past its separator, so
    // successive calls place boxes from right to left. dir 0 is an up arrow, 1 a down arrow and 2
    // the restore box, which DrawArrowBox would take for a left arrow; hence it is asked for 0
    // there.
    auto sizeBox = [&](int dir) {
        RECT b{text.right - box, r.top, text.right, r.top + box};
        FillSolid(dc, RECT{b.left - 1, b.top, b.left, b.bottom}, GetSysColor(COLOR_WINDOWFRAME));
        DrawButtonFace(dc, RECT{b.left - 1, b.top - 1, b.right + 1, b.bottom + 1}, false, false);
        RECT arrow = b;
        DrawArrowBox(dc, arrow, dir == 2 ? 0 : dir, false, true);
        if (dir == 2) {
            // The restore box of a maximized window: a small arrow up over a small arrow down.
            int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
            // Wipes out the large arrow just drawn. The rows below are 1, 3 and 5 pixels wide, the
            // upper arrow growing downwards and the lower one upwards.
            FillSolid(dc, RECT{cx - 4, cy - 5, cx + 5, cy + 5}, GetSysColor(COLOR_BTNFACE));
            for (int i = 0; i < 3; ++i) {
                FillSolid(dc, RECT{cx - i, cy - 4 + i, cx + i + 1, cy - 3 + i}, GetSysColor(COLOR_BTNTEXT));
                FillSolid(dc, RECT{cx - i, cy + 3 - i, cx + i + 1, cy + 4 - i}, GetSysColor(COLOR_BTNTEXT));
            }
        }
        text.right = b.left - 1;
    };
    if (!(w->style & WS_CHILD)) {
        // Maximize goes first because the first box ends up rightmost.
        if (w->style & WS_MAXIMIZEBOX) sizeBox((w->style & WS_MAXIMIZE) ? 2 : 0);
        if (w->style & WS_MINIMIZEBOX) sizeBox(1);
    }
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // DT_NOPREFIX shows an ampersand in the title as it is instead of underlining the next letter.
    DrawText(dc, w->text.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
}

// The menu bar's place on the screen.
RECT barRect(Window* w) {
    // Counts the bar as the lowest SM_CYMENU rows of the top inset. drawNonClient reaches the bar
    // from above, adding frame and caption; both must arrive at the same rows or clicks would miss
    // the drawn items.
    RECT ins = FrameInsets(w->style, w->exStyle, true, false);
    int top = w->rect.top + ins.top - GetSystemMetrics(SM_CYMENU);
    return RECT{w->rect.left + ins.left, top, w->rect.right - ins.right, top + GetSystemMetrics(SM_CYMENU)};
}

// Each bar item's rectangle on the screen: 8 pixels in, its text and 8 pixels each side.
std::vector<RECT> barItems(HMENU menu, RECT r) {
    // Drawing, MenuBarItemRect and MenuBarItemAt all use these rectangles, so what is seen and
    // what can be clicked agree. The font selected here must stay the one drawMenuBar uses.
    std::vector<RECT> out;
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    int x = r.left;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = {};
        GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        RECT m{0, 0, 0, 0};
        DrawText(dc, text, -1, &m, DT_CALCRECT | DT_SINGLELINE);
        // A text 40 pixels wide gives an item of 56, and the next one starts 56 further right. The
        // bottom row is left out so that a highlight does not cover the bar's lower line.
        out.push_back(RECT{x, r.top, x + m.right + 16, r.bottom - 1});
        x += m.right + 16;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return out;
}

void drawMenuBar(HDC dc, Window* w, HMENU menu, RECT r) {
    FillSolid(dc, r, GetSysColor(COLOR_MENU));
    FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, GetSysColor(COLOR_WINDOWFRAME));
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    auto items = barItems(menu, r);
    int hot = MenuBarHotItem(w->handle);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        char text[128] = {};
        GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        RECT t = items[static_cast<size_t>(i)];
        if (i == hot) FillSolid(dc, t, GetSysColor(COLOR_HIGHLIGHT));
        // Grey wins over hot: a disabled item under the highlight keeps its grey text on the
        // highlight colour.
        SetTextColor(dc, GetSysColor((state & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                                     : i == hot                          ? COLOR_HIGHLIGHTTEXT
                                                                         : COLOR_MENUTEXT));
        DrawText(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, old);
}

// Frame, caption and menu bar of a top-level window, in screen pixels.
void drawNonClient(HDC dc, Window* w) {
    RECT r = w->rect;
    bool active = isActive(w->handle);
    COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    // For a window that is not a child, id holds the menu handle. A child's id is its control
    // number in Windows, so the cast to HMENU below must stay behind the WS_CHILD test.
    bool menu = w->id != 0;
    RECT ins = FrameInsets(w->style, w->exStyle, menu, false);
    // The left inset serves as the frame's thickness on all four sides.
    int band = ins.left;
    if (band > 0) {
        FrameSolid(dc, r, frame);
        if (band > 1) {
            COLORREF fill;
            if (w->style & WS_THICKFRAME) fill = GetSysColor(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
            else fill = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
            RECT in = r;
            InflateRect(&in, -1, -1);
            // A band of 4 is made of the outer line, two rings of fill and the inner line. A band
            // of 2 skips the loop and has just the two lines.
            for (int i = 1; i < band - 1; ++i, InflateRect(&in, -1, -1)) FrameSolid(dc, in, fill);
            FrameSolid(dc, in, frame);
        }
    }
    int top = r.top + band;
    RECT inner{r.left + band, top, r.right - band, r.bottom - band};
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME; testing for either alone would give a
    // caption to windows that have only a border.
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        int h = GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
        drawCaption(dc, w, RECT{inner.left, top, inner.right, top + h});
        top += h;
    }
    if (menu && !(w->style & WS_CHILD)) {
        drawMenuBar(dc, w, reinterpret_cast<HMENU>(w->id), RECT{inner.left, top, inner.right, top + GetSystemMetrics(SM_CYMENU)});
        top += GetSystemMetrics(SM_CYMENU);
    }
    // Window scroll bars of a top-level window.
    RECT client = ClientRect(w);
    POINT o = ClientOrigin(w);
    if (w->style & WS_VSCROLL) {
        RECT b{o.x + client.right, o.y, o.x + client.right + GetSystemMetrics(SM_CXVSCROLL), o.y + client.bottom};
        FillSolid(dc, b, GetSysColor(COLOR_SCROLLBAR));
        FrameSolid(dc, b, frame);
    }
    if (w->style & WS_HSCROLL) {
        RECT b{o.x, o.y + client.bottom, o.x + client.right, o.y + client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
        FillSolid(dc, b, GetSysColor(COLOR_SCROLLBAR));
        FrameSolid(dc, b, frame);
    }
}

// An icon on the desktop: the window's icon box with its title below.
void drawIcon(HDC dc, Window* w) {
    RECT r = w->rect;
    int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    // Centres the icon in the window's width: 32 in 100 starts 34 pixels in. The label below uses
    // the full width.
    int x = r.left + (r.right - r.left - cx) / 2;
    RECT box{x, r.top, x + cx, r.top + cy};
    FillSolid(dc, box, GetSysColor(COLOR_WINDOW));
    FrameSolid(dc, box, GetSysColor(COLOR_WINDOWFRAME));
    RECT bar{box.left + 1, box.top + 1, box.right - 1, box.top + 7};
    FillSolid(dc, bar, GetSysColor(isActive(w->handle) ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT label{r.left, box.bottom + 2, r.right, r.bottom};
    bool active = isActive(w->handle);
    HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_BACKGROUND));
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_WINDOWTEXT));
    DrawText(dc, w->text.c_str(), -1, &label, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
}

// Inverting the same rectangle twice restores its pixels, so this both draws the caret and takes
// it off.
void invert(cairo_surface_t* s, const RECT& r) {
    HDC dc = win::seam::CreateSurfaceDC(s, POINT{0, 0}, nullptr);
    InvertRect(dc, &r);
    win::seam::ReleaseSurfaceDC(dc);
}

// The caret as it should show now, in screen pixels; false when it is not shown.
bool wantedCaret(RECT* out) {
    HWND h;
    RECT rc;
    BOOL visible;
    if (!WinGetCaret(&h, &rc, &visible) || !visible || !IsWindowVisible(h)) return false;
    // With a blink time of 500, ticks 0 to 499 show the caret and 500 to 999 hide it. A blink time
    // of 0 keeps it shown, and guards the division.
    UINT blink = GetCaretBlinkTime();
    if (blink && (GetTickCount() / blink) % 2) return false;  // the off half of its blink
    Window* w = Find(h);
    if (!w) return false;
    POINT o = ClientOrigin(w);
    RECT client = ClientRect(w);
    // Caret and client area are both in client coordinates here, so the clipping must come before
    // the offset to the screen.
    IntersectRect(&rc, &rc, &client);
    OffsetRect(&rc, o.x, o.y);
    *out = rc;
    return !IsRectEmpty(&rc);
}

// Waiting paints come first because they may add to the dirty rectangle, which is taken only
// afterwards. With nothing dirty, just the caret is brought up to date.
void compose() {
    Screen& sc = screen();
    cairo_surface_t* surface = win::seam::ScreenSurface();
    paintPending();
    if (!sc.everComposed) {
        sc.dirty = screenRect();
        sc.everComposed = true;
    }
    // Copied and cleared before drawing, so anything reported meanwhile is kept for the next
    // compose.
    RECT dirty = sc.dirty;
    SetRectEmpty(&sc.dirty);
    if (!IsRectEmpty(&dirty)) {
        RECT caretHit;
        // A partial overlap counts too: if only half the caret were redrawn, inverting the whole
        // of it later would leave that half wrong.
        if (sc.caretDrawn && IntersectRect(&caretHit, &sc.caretRect, &dirty)) {
            invert(surface, sc.caretRect);  // take it off before the pixels under it change
            sc.caretDrawn = false;
        }
        HDC dc = win::seam::CreateSurfaceDC(surface, POINT{0, 0}, &dirty);
        FillSolid(dc, dirty, GetSysColor(COLOR_BACKGROUND));
        auto tops = TopLevelWindows();
        // Runs backwards because the first window in the list is the front one and must be drawn
        // last.
        for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
            Window* w = Find(*it);
            if (!w || !(w->style & WS_VISIBLE)) continue;
            RECT hit;
            if (!IntersectRect(&hit, &w->rect, &dirty)) continue;
            if (w->style & WS_MINIMIZE) {
                drawIcon(dc, w);
                continue;
            }
            drawNonClient(dc, w);
            // The DC is given up while cairo draws on the same surface, and a new one is made
            // afterwards. Each way through the loop must leave dc valid, for the next window and
            // for the release after the loop.
            win::seam::ReleaseSurfaceDC(dc);
            cairo_t* cr = cairo_create(surface);
            // The dirty rectangle is in screen pixels and must be clipped before the translation;
            // the client clip comes after it. Together they limit ComposeClient to the dirty part
            // of the client area.
            cairo_rectangle(cr, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top);
            cairo_clip(cr);
            POINT o = ClientOrigin(w);
            RECT client = ClientRect(w);
            cairo_translate(cr, o.x, o.y);
            cairo_rectangle(cr, 0, 0, client.right, client.bottom);
            cairo_clip(cr);
            ComposeClient(cr, w);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            cairo_surface_mark_dirty(surface);
            dc = win::seam::CreateSurfaceDC(surface, POINT{0, 0}, &dirty);
        }
        win::seam::ReleaseSurfaceDC(dc);
        sc.changed = true;
    }
    RECT want;
    bool show = wantedCaret(&want);
    // A caret that moved, was hidden or reached its off phase is first removed at its old place.
    // The next step then draws it where it belongs, which also restores one taken off for the
    // redraw above.
    if (sc.caretDrawn && (!show || !EqualRect(&want, &sc.caretRect))) {
        invert(surface, sc.caretRect);
        sc.caretDrawn = false;
        sc.changed = true;
    }
    if (show && !sc.caretDrawn) {
        invert(surface, want);
        sc.caretRect = want;
        sc.caretDrawn = true;
        sc.changed = true;
    }
}

}  // namespace

// Only the part on the screen counts: (-20,700,50,900) on a 1024 x 768 screen adds (0,700,50,768).
// A rectangle wholly outside, or an empty one, adds nothing.
void ScreenDirty(const RECT& r) {
    RECT clipped;
    RECT all = screenRect();
    if (IntersectRect(&clipped, &r, &all)) UnionRect(&screen().dirty, &screen().dirty, &clipped);
}

// Reports changed pixels without asking for a redraw, which would paint over whatever was drawn
// straight on the surface.
void ScreenTouched() { screen().changed = true; }

// In screen pixels; an unknown window, a missing menu or an index out of range gives an empty
// rectangle.
RECT MenuBarItemRect(HWND top, int index) {
    Window* w = Find(top);
    HMENU menu = GetMenu(top);
    if (!w || !menu) return RECT{0, 0, 0, 0};
    auto items = barItems(menu, barRect(w));
    return index >= 0 && index < static_cast<int>(items.size()) ? items[static_cast<size_t>(index)] : RECT{0, 0, 0, 0};
}

// Gives -1 for a miss, which includes the space after the last item and the bar's bottom line.
int MenuBarItemAt(HWND top, POINT screenPoint) {
    Window* w = Find(top);
    HMENU menu = GetMenu(top);
    if (!w || !menu || (w->style & WS_CHILD)) return -1;
    auto items = barItems(menu, barRect(w));
    for (size_t i = 0; i < items.size(); ++i)
        if (PtInRect(&items[i], screenPoint)) return static_cast<int>(i);
    return -1;
}

// Covers the window's present place only, so a move must have the old place reported as well.
void ScreenDirtyWindow(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    ScreenDirty(r);
}

namespace {
// DCs that draw straight on the screen: window DCs and whole-screen DCs.
std::vector<HDC>& windowDCs() {
    static auto* v = new std::vector<HDC>;
    return *v;
}
// These are merely noted through ScreenDCHeld; the window DCs above are created and released by
// the functions below.
std::vector<HDC>& screenDCs() {
    static auto* v = new std::vector<HDC>;
    return *v;
}
}  // namespace

// Holds are not counted: holding a DC twice keeps one entry, and a single release removes it.
void ScreenDCHeld(HDC hdc, bool held) {
    auto& v = screenDCs();
    auto it = std::find(v.begin(), v.end(), hdc);
    if (held && it == v.end()) v.push_back(hdc);
    if (!held && it != v.end()) v.erase(it);
}

// The display driver asks whether there is something new to show. While a DC
// draws straight on the screen (drag feedback, for instance), there may be at any time.
bool ScreenTakeChanged() {
    // compose must run before the flag is read, since it may set it. Reading clears the flag, so
    // of two callers only the first hears of a change.
    compose();
    bool c = screen().changed || !windowDCs().empty() || !screenDCs().empty();
    screen().changed = false;
    return c;
}

// The DC's origin is the window's corner and its clip the window's rectangle. It must go back
// through ReleaseScreenWindowDC; until then ScreenTakeChanged answers true every time.
HDC ScreenWindowDC(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    RECT r;
    GetWindowRect(hwnd, &r);
    HDC dc = win::seam::CreateSurfaceDC(win::seam::ScreenSurface(), POINT{r.left, r.top}, &r);
    if (dc) windowDCs().push_back(dc);
    return dc;
}

// False means the DC did not come from ScreenWindowDC, and nothing was released.
bool ReleaseScreenWindowDC(HDC hdc) {
    auto& v = windowDCs();
    auto it = std::find(v.begin(), v.end(), hdc);
    if (it == v.end()) return false;
    v.erase(it);
    win::seam::ReleaseSurfaceDC(hdc);
    // The list may now be empty, so the flag makes sure the last strokes are still reported.
    screen().changed = true;
    return true;
}

}  // namespace win::user

using namespace win::user;

// Leaves the changed flag set, so ScreenTakeChanged still reports what was composed here.
cairo_surface_t* WinScreenSurface() {
    compose();
    return win::seam::ScreenSurface();
}

BOOL WinSaveScreenPNG(LPCSTR path) {
    if (!path) return FALSE;
    cairo_surface_t* s = WinScreenSurface();
    cairo_surface_flush(s);
    return cairo_surface_write_to_png(s, path) == CAIRO_STATUS_SUCCESS;
}


BOOL WinScreenTakeChanged() { return ScreenTakeChanged() ? TRUE : FALSE; }

// The pointer leads into the surface itself, not to a copy, and rows lie stride bytes apart, which
// need not equal the width times the pixel size.
WinScreenPixels WinScreenPixelData() {
    cairo_surface_t* s = win::seam::ScreenSurface();
    cairo_surface_flush(s);
    return WinScreenPixels{cairo_image_surface_get_data(s), cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                           cairo_image_surface_get_stride(s)};
}

// SystemCursorId gives 0 for a module's own cursor or for none; the answer is then the lowest id
// LoadCursor accepts for system cursors.
UINT WinCursorShape() {
    auto id = static_cast<UINT>(SystemCursorId(GetCursor()));
    return id ? id : 32512;
}
