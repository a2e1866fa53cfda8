// Invalidation, painting, window DCs, scrolling, window scroll bars, the caret, pictures.
#include <algorithm>
#include <cstring>
#include <map>

#include "user/ctl.h"
#include "user/internal.h"
#include "win/gdi.h"
#include "win/seam.h"

namespace win::user {
namespace {

// State of the one caret that the code below shares. A null hwnd means no caret exists. The hidden
// field is a counter, not a flag: WinGetCaret reports the caret visible when it is 0, so a new
// caret needs one ShowCaret first.
struct Caret {
    HWND hwnd{};
    int width = 0, height = 0;
    POINT pos{};
    int hidden = 1;  // a new caret is hidden once
    UINT blink = 530;
};

// The object is created on first use and never deleted, so it stays valid while other statics are
// destroyed at exit. The two maps below work the same way.
Caret& caret() {
    static Caret* c = new Caret;
    return *c;
}

// Clip rectangle of each open paint DC, in client coordinates.
std::map<HDC, RECT>& paintClips() {
    static auto* m = new std::map<HDC, RECT>;
    return *m;
}

// Every window DC holds a reference to the surface it draws on, so a surface replaced while
// a DC is out stays alive until the DC is released.
std::map<HDC, cairo_surface_t*>& dcSurfaces() {
    static auto* m = new std::map<HDC, cairo_surface_t*>;
    return *m;
}

// A DC of the window's client area (`clip` in client coordinates).
HDC makeDC(Window* w, const RECT* clip) {
    EnsureSurface(w);
    // surfaceAt is the client position of the surface's first pixel, so client coordinates become
    // surface pixels by subtracting it. With surfaceAt at (0,40), client row 50 is surface row 10,
    // and a clip top of 50 becomes 10.
    POINT origin{-w->surfaceAt.x, -w->surfaceAt.y};
    RECT limit{};
    if (clip) limit = RECT{clip->left + origin.x, clip->top + origin.y, clip->right + origin.x, clip->bottom + origin.y};
    HDC dc = win::seam::CreateSurfaceDC(w->surface, origin, clip ? &limit : nullptr);
    if (!dc) return dc;
    win::seam::SetSurfaceDCExtent(dc, w->capacity);
    // The reference taken here is given back by dropDC, or exchanged by RetargetDCs when the
    // window gets another surface.
    dcSurfaces()[dc] = cairo_surface_reference(w->surface);
    return dc;
}

// Undoes makeDC. The DC is released before its surface reference, because that reference may be
// the last thing keeping the surface alive.
void dropDC(HDC dc) {
    paintClips().erase(dc);
    win::seam::ReleaseSurfaceDC(dc);
    auto it = dcSurfaces().find(dc);
    if (it != dcSurfaces().end()) {
        cairo_surface_destroy(it->second);
        dcSurfaces().erase(it);
    }
}

bool hasOwnDC(const Window* w) { return w->cls->wc.style & (CS_OWNDC | CS_CLASSDC); }

// Creates the DC on first use, without a clip, and hands out the same one afterwards. Later calls
// still run EnsureSurface, as makeDC would have done. The DC lives until ReleaseOwnDC.
HDC ownDC(Window* w) {
    if (!w->ownDC) w->ownDC = makeDC(w, nullptr);
    else EnsureSurface(w);
    return w->ownDC;
}

// Limits a window's own DC to `rc` (client coordinates) besides its clip region.
void limitOwnDC(Window* w, const RECT* rc) {
    // Null lifts the limit again, which is how EndPaint undoes what BeginPaint set.
    if (!rc) return win::seam::LimitSurfaceDC(w->ownDC, nullptr);
    RECT r = *rc;
    OffsetRect(&r, -w->surfaceAt.x, -w->surfaceAt.y);
    win::seam::LimitSurfaceDC(w->ownDC, &r);
}


// Tests the bounding rectangle rather than the list of rectangles; SetUpdateRegion keeps the two
// in step.
bool pending(Window* w) { return !IsRectEmpty(&w->update) && IsWindowVisible(w->handle); }

// Searches depth first and reports a parent before its children. An invisible window ends the
// search of its whole subtree, and handles that no longer resolve are skipped. `found` is written
// when there is a match, so it must not be null then.
bool findPending(const std::vector<HWND>& list, HWND filter, HWND* found) {
    for (HWND h : list) {
        Window* w = Find(h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        if ((!filter || filter == h) && pending(w)) {
            *found = h;
            return true;
        }
        // The children are searched even when a filter is set and this window is not it, since the
        // wanted window may lie deeper in the tree.
        if (findPending(w->children, filter, found)) return true;
    }
    return false;
}

// `r` is in surface pixels. The fill uses a fresh cairo context, so no clip of a DC applies to it
// and the caller has to cut the rectangle first.
void fillSurface(cairo_surface_t* s, const RECT& r, COLORREF c) {
    cairo_t* cr = cairo_create(s);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Flushed so that code reading the image memory directly, such as copyClient, sees the fill.
    cairo_surface_flush(s);
}

void fillRect(cairo_t* cr, double x, double y, double cx, double cy, COLORREF c) {
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    cairo_fill(cr);
}

// A window's scroll bar, drawn as the scroll bar control draws itself.
void windowBar(cairo_t* cr, RECT rc, bool vertical, const ScrollBarState& s, bool enabled) {
    double dx = 0, dy = 0;
    // Transforming the user origin gives the context's offset on its target. This covers
    // translation, the one transform that the composing code here applies.
    cairo_user_to_device(cr, &dx, &dy);
    cairo_surface_t* target = cairo_get_target(cr);
    // A DC is about to draw on the same surface, so pending cairo output goes out first; the
    // mark_dirty at the end tells cairo that the pixels changed behind it.
    cairo_surface_flush(target);
    RECT device = rc;
    OffsetRect(&device, static_cast<int>(dx), static_cast<int>(dy));
    // Clipped to what the cairo context may draw on.
    double x1, y1, x2, y2;
    // The extents come back in user space, while the DC's clip is wanted in device pixels, hence
    // the two conversions.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_user_to_device(cr, &x1, &y1);
    cairo_user_to_device(cr, &x2, &y2);
    RECT clip{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2)};
    // A bar outside the clip, for instance in another band of a picture being saved, needs no DC
    // at all.
    if (!IntersectRect(&clip, &clip, &device)) return;
    // With the offset passed as the DC's origin, the bar can be drawn with `rc` unchanged, in the
    // context's user coordinates.
    HDC dc = win::seam::CreateSurfaceDC(target, POINT{static_cast<int>(dx), static_cast<int>(dy)}, &clip);
    DrawScrollBarParts(dc, rc, vertical, s.min, s.max, s.pos, enabled);
    win::seam::ReleaseSurfaceDC(dc);
    cairo_surface_mark_dirty(target);
}


// A client area with its visible children over it; a child's frame is drawn in the frame
// colour and its scroll bars as plain scroll bar colour.
void compose(cairo_t* cr, Window* w) { ComposeClient(cr, w); }

}  // namespace

void ComposeClient(cairo_t* cr, Window* w) {
    EnsureSurface(w);
    cairo_surface_flush(w->surface);
    cairo_set_source_surface(cr, w->surface, w->surfaceAt.x, w->surfaceAt.y);
    cairo_paint(cr);
    // The list is walked backwards so that its first child is painted last and ends up on top.
    // copyClient must keep the same order.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = Find(*it);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        RECT ins = FrameInsets(c->style, c->exStyle, false, true);
        RECT client = ClientRect(c);
        const RECT& r = c->rect;
        cairo_save(cr);
        cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_clip(cr);
        // The whole window rectangle is filled with the frame colour, and the bars and the client
        // area are then painted over it, leaving the border visible.
        if (ins.left || ins.top) fillRect(cr, r.left, r.top, r.right - r.left, r.bottom - r.top, GetSysColor(COLOR_WINDOWFRAME));
        int x = r.left + ins.left, y = r.top + ins.top;
        // The bars lie just outside the client area. With x at 10 and a client width of 100, the
        // vertical bar starts at 110. They are drawn before the translation below, so their
        // coordinates are still the parent's.
        if (c->style & WS_VSCROLL)
            windowBar(cr, RECT{x + client.right, y, x + client.right + GetSystemMetrics(SM_CXVSCROLL), y + client.bottom}, true,
                      c->bars[SB_VERT], IsWindowEnabled(c->handle));
        if (c->style & WS_HSCROLL)
            windowBar(cr, RECT{x, y + client.bottom, x + client.right, y + client.bottom + GetSystemMetrics(SM_CYHSCROLL)}, false,
                      c->bars[SB_HORZ], IsWindowEnabled(c->handle));
        cairo_translate(cr, x, y);
        cairo_rectangle(cr, 0, 0, client.right, client.bottom);
        // This clip intersects the one set for the whole window, so a child's content stays inside
        // both. The restore removes both clips and the translation before the next sibling.
        cairo_clip(cr);
        compose(cr, c);
        cairo_restore(cr);
    }
}

void ReleaseOwnDC(Window* w) {
    if (!w->ownDC) return;
    dropDC(w->ownDC);
    w->ownDC = nullptr;
}

// Moves the DCs still drawing on `old` over to the window's present surface, so w->surface and
// w->surfaceAt must already hold the new values. Only map values change, which keeps the iteration
// valid.
void RetargetDCs(Window* w, cairo_surface_t* old) {
    if (!old || old == w->surface) return;
    for (auto& [dc, surface] : dcSurfaces()) {
        if (surface != old) continue;
        // The DC is pointed at the new surface before the reference to the old one goes, since
        // that may be the last reference.
        win::seam::RetargetSurfaceDC(dc, w->surface, POINT{-w->surfaceAt.x, -w->surfaceAt.y});
        cairo_surface_destroy(surface);
        surface = cairo_surface_reference(w->surface);
    }
}

// Repeats for DCs already handed out what makeDC does for a new one, so that they follow a changed
// capacity on an unchanged surface.
void ExtendDCs(Window* w) {
    for (auto& [dc, surface] : dcSurfaces())
        if (surface == w->surface) win::seam::SetSurfaceDCExtent(dc, w->capacity);
}

// Builds the region from the stored rectangles. The caller owns the result and must delete it;
// with nothing invalid it is an empty region, not null.
HRGN UpdateRegion(const Window* w) {
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : w->updateRects) {
        HRGN piece = CreateRectRgnIndirect(&r);
        CombineRgn(rgn, rgn, piece, RGN_OR);
        DeleteObject(piece);
    }
    return rgn;
}

// Keeps three fields consistent: the rectangles, their bounding box and the erase flag, which
// cannot outlast the last rectangle. The pieces {0,0,10,10} and {20,20,30,30} give the box
// {0,0,30,30}. A null region validates everything, and `rgn` remains the caller's.
void SetUpdateRegion(Window* w, HRGN rgn) {
    w->updateRects = rgn ? win::seam::RectsOfRegion(rgn) : std::vector<RECT>{};
    SetRectEmpty(&w->update);
    for (const RECT& r : w->updateRects) UnionRect(&w->update, &w->update, &r);
    if (w->updateRects.empty()) w->erase = false;
}

namespace {
// Combines the update region with `rgn` (client coordinates), kept inside the client area.
void combineUpdate(Window* w, HRGN rgn, int mode) {
    HRGN u = UpdateRegion(w);
    CombineRgn(u, u, rgn, mode);
    RECT client = ClientRect(w);
    HRGN c = CreateRectRgnIndirect(&client);
    CombineRgn(u, u, c, RGN_AND);
    DeleteObject(c);
    // SetUpdateRegion clears the erase flag when nothing is left. That is wanted when validating
    // with RGN_DIFF; when adding with RGN_OR the earlier flag is put back.
    bool erase = w->erase;
    SetUpdateRegion(w, u);
    if (mode == RGN_OR) w->erase = erase;
    DeleteObject(u);
}
}  // namespace

// A null `rc` means the whole client area. A rectangle wholly outside the client area changes
// nothing, not even the erase flag.
void Invalidate(Window* w, const RECT* rc, bool erase) {
    RECT client = ClientRect(w);
    RECT r = client;
    if (rc && !IntersectRect(&r, rc, &client)) return;
    HRGN add = CreateRectRgnIndirect(&r);
    combineUpdate(w, add, RGN_OR);
    DeleteObject(add);
    // An erase request sticks: a later call with `erase` false does not cancel an earlier one with
    // true.
    w->erase = w->erase || erase;
}

bool AnyPaintPending(HWND filter, HWND* found) { return findPending(TopLevelWindows(), filter, found); }

void FillBackground(HDC hdc, const RECT* rc, HBRUSH brush) {
    // A brush may be a system colour index plus one instead of a handle. COLOR_WINDOW is 5, so the
    // value 6 selects it; the one added keeps index 0 distinct from null.
    auto index = reinterpret_cast<uintptr_t>(brush);
    RECT r = *rc;
    auto clip = paintClips().find(hdc);
    // Colour fills go straight to the surface and bypass the DC, so the paint rectangle recorded
    // for this DC is applied by hand. The clip and `r` are both still in client coordinates here.
    if (clip != paintClips().end() && !IntersectRect(&r, &r, &clip->second)) return;
    if (index >= 1 && index <= COLOR_BTNHIGHLIGHT + 1) {
        POINT o = win::seam::SurfaceDCOrigin(hdc);
        OffsetRect(&r, o.x, o.y);
        if (cairo_surface_t* s = win::seam::SurfaceOfDC(hdc)) fillSurface(s, r, GetSysColor(static_cast<int>(index - 1)));
        return;
    }
    // A real brush is drawn through the DC, whose own clipping applies, so the uncut rectangle is
    // passed.
    FillRect(hdc, rc, brush);
}

}  // namespace win::user

using namespace win::user;

void InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase) {
    if (Window* w = Find(hwnd)) Invalidate(w, rect, erase);
}

void ValidateRect(HWND hwnd, LPCRECT rect) {
    Window* w = Find(hwnd);
    if (!w) return;
    if (!rect) {
        SetUpdateRegion(w, nullptr);
        return;
    }
    // The rectangle is cut out exactly instead of shrinking a box. With {0,0,100,100} invalid,
    // validating {0,0,100,50} leaves {0,50,100,100}; validating a corner leaves an L shape.
    HRGN cut = CreateRectRgnIndirect(rect);
    combineUpdate(w, cut, RGN_DIFF);
    DeleteObject(cut);
}

void InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    Window* w = Find(hwnd);
    if (!w) return;
    if (!rgn) return InvalidateRect(hwnd, nullptr, erase);
    // The region is only read here and remains the caller's to delete.
    combineUpdate(w, rgn, RGN_OR);
    w->erase = w->erase || erase;
}

void ValidateRgn(HWND hwnd, HRGN rgn) {
    Window* w = Find(hwnd);
    if (!w) return;
    if (!rgn) return ValidateRect(hwnd, nullptr);
    combineUpdate(w, rgn, RGN_DIFF);
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    Window* w = Find(hwnd);
    if (!w || !rgn) return ERROR;
    // Called for its side effect: with `erase` set it may send WM_ERASEBKGND. That handler can
    // destroy the window, hence the second lookup.
    GetUpdateRect(hwnd, nullptr, erase);
    if (!(w = Find(hwnd))) return ERROR;
    HRGN u = UpdateRegion(w);
    int type = CombineRgn(rgn, u, nullptr, RGN_COPY);
    DeleteObject(u);
    return type;
}

int ExcludeUpdateRgn(HDC dc, HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || !dc) return ERROR;
    int type = NULLREGION;
    for (const RECT& r : w->updateRects) type = ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    // With nothing to exclude, the clip stays as it is and GetClipBox supplies its type for the
    // return value.
    if (w->updateRects.empty()) {
        RECT box;
        type = GetClipBox(dc, &box);
    }
    return type;
}

// Reports the update rectangle without validating it, so the window still gets its WM_PAINT.
// `rect` may be null when the caller wants just the answer or the erasing.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (rect) *rect = w->update;
    bool any = !IsRectEmpty(&w->update);
    if (any && erase && w->erase) {
        HDC dc = hasOwnDC(w) ? ownDC(w) : makeDC(w, &w->update);
        RECT clip = w->update;
        // FillBackground looks this entry up, so a background filled through it during the message
        // stays inside the update rectangle.
        paintClips()[dc] = clip;
        if (SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) && (w = Find(hwnd))) w->erase = false;
        paintClips().erase(dc);
        if (!w || dc != w->ownDC) dropDC(dc);
    }
    return any;
}

void UpdateWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return;
    if (pending(w)) SendMessage(hwnd, WM_PAINT, 0, 0);
    if (!(w = Find(hwnd))) return;
    // The children are walked from a copy because paint handlers may create or destroy windows. A
    // handle that has died meanwhile is skipped by the lookup at the top of the recursive call.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) UpdateWindow(c);
}

BOOL LockWindowUpdate(HWND) { return TRUE; }

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    Window* w = Find(hwnd);
    if (!w || !ps) return nullptr;
    *ps = PAINTSTRUCT{};
    // Balanced by the ShowCaret in EndPaint, so the caret is not shown over pixels that are being
    // repainted.
    HideCaret(hwnd);
    RECT paint = w->update;
    bool erase = w->erase;
    // The update state is saved and then cleared before any message goes out. What a handler
    // invalidates while erasing or painting therefore counts as new and leads to another paint,
    // instead of being wiped at the end.
    HRGN region = UpdateRegion(w);
    SetUpdateRegion(w, nullptr);
    // An own DC keeps what the window set on it (its clip region too) and is limited to the
    // update rectangle until EndPaint, so erasing and painting stay inside what is invalid.
    // Other DCs draw only inside the update region itself.
    ps->hdc = hasOwnDC(w) ? ownDC(w) : makeDC(w, &paint);
    if (ps->hdc && hasOwnDC(w) && !IsRectEmpty(&paint)) limitOwnDC(w, &paint);
    // The DC is already limited to the bounding box; the region also protects the valid gaps
    // inside it. GDI copies the region, so deleting it right after is fine.
    if (ps->hdc && !hasOwnDC(w) && !IsRectEmpty(&paint)) SelectClipRgn(ps->hdc, region);
    DeleteObject(region);
    ps->rcPaint = paint;
    paintClips()[ps->hdc] = paint;
    // fErase: the background still needs erasing (it was asked for and WM_ERASEBKGND declined).
    ps->fErase = FALSE;
    if (erase && ps->hdc && !IsRectEmpty(&paint))
        ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) ? FALSE : TRUE;
    return ps->hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return;
    Window* w = Find(hwnd);
    if (ps->hdc) {
        // The entry goes while the DC handle is still valid, so a later DC with the same handle
        // value cannot inherit this clip.
        paintClips().erase(ps->hdc);
        if (!w || ps->hdc != w->ownDC) dropDC(ps->hdc);
        else limitOwnDC(w, nullptr);
    }
    if (w) ScreenDirtyWindow(hwnd);
    ShowCaret(hwnd);
}

// For no window or the desktop, a display DC is returned and recorded as held; ReleaseDC with the
// same kind of window handle undoes that. A window with its own DC gets the same one on each call,
// and other windows get a new one to be released.
HDC GetDC(HWND hwnd) {
    if (!hwnd || hwnd == GetDesktopWindow()) {
        HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        if (dc) ScreenDCHeld(dc, true);
        return dc;
    }
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    if (hasOwnDC(w)) return ownDC(w);
    RECT client = ClientRect(w);
    return makeDC(w, &client);
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd || hwnd == GetDesktopWindow()) return GetDC(nullptr);
    return ScreenWindowDC(hwnd);
}

// Returns nonzero when the DC was released or stays with its window, and 0 for a null or unknown
// DC.
int ReleaseDC(HWND hwnd, HDC hdc) {
    if (!hdc) return 0;
    // Asked first, because `hwnd` does not tell whether the DC came from GetWindowDC or GetDC.
    if (ReleaseScreenWindowDC(hdc)) return 1;
    if (!hwnd || hwnd == GetDesktopWindow()) {
        ScreenDCHeld(hdc, false);
        ScreenTouched();  // drawn straight on the screen: shown as it is
        return DeleteDC(hdc);
    }
    Window* w = Find(hwnd);
    if (w) ScreenDirtyWindow(hwnd);
    if (w && hdc == w->ownDC) return 1;  // an own DC stays with its window
    // The map holds the DCs made by makeDC and not yet dropped, so a handle released twice is
    // turned away here.
    if (!dcSurfaces().count(hdc)) return 0;
    dropDC(hdc);
    return 1;
}

void ScrollWindow(HWND hwnd, int dx, int dy, LPCRECT scroll, LPCRECT clip) {
    // Children move along only when the whole client area scrolls; with a scroll rectangle they
    // stay where they are.
    ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr, SW_INVALIDATE | SW_ERASE | (scroll ? 0 : SW_SCROLLCHILDREN));
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, LPCRECT scroll, LPCRECT clip, HRGN, LPRECT updateRect, UINT flags) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    RECT client = ClientRect(w);
    RECT area = client, limit = client;
    if (scroll) IntersectRect(&area, scroll, &client);
    if (clip) IntersectRect(&limit, clip, &client);
    RECT src;
    IntersectRect(&src, &area, &limit);
    RECT dst = src;
    OffsetRect(&dst, dx, dy);
    // `dst` is the part of the source that receives moved pixels. Scrolling a 100 by 100 area with
    // dy of -10 gives {0,0,100,90} and leaves {0,90,100,100} uncovered. A scroll farther than the
    // area's size leaves `dst` empty.
    IntersectRect(&dst, &dst, &src);
    if (!IsRectEmpty(&dst)) {
        EnsureSurface(w);
        RECT at = dst;  // in the surface's pixels
        OffsetRect(&at, -w->surfaceAt.x, -w->surfaceAt.y);
        cairo_surface_flush(w->surface);
        // Source and destination overlap on the same surface, so the pixels are read from a copy
        // rather than from memory being written.
        cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(w->surface),
                                                           cairo_image_surface_get_height(w->surface));
        cairo_t* cr = cairo_create(copy);
        cairo_set_source_surface(cr, w->surface, 0, 0);
        // SOURCE replaces pixels, alpha included, where the default operator would blend them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cr = cairo_create(w->surface);
        cairo_rectangle(cr, at.left, at.top, at.right - at.left, at.bottom - at.top);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // Offsetting the copy by (dx,dy) makes pixel (x,y) come from (x-dx, y-dy); the clip limits
        // the writing to `dst`.
        cairo_set_source_surface(cr, copy, dx, dy);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(copy);
        cairo_surface_mark_dirty(w->surface);
        ScreenDirtyWindow(hwnd);  // the moved pixels show without waiting for a paint
    }
    // What was pending moves with the pixels; what they uncovered becomes invalid.
    if (!w->updateRects.empty()) {
        HRGN u = UpdateRegion(w), c = CreateRectRgnIndirect(&client);
        OffsetRgn(u, dx, dy);
        CombineRgn(u, u, c, RGN_AND);
        bool erase = w->erase;
        SetUpdateRegion(w, u);
        w->erase = erase && !w->updateRects.empty();
        DeleteObject(u);
        DeleteObject(c);
    }
    RECT uncovered{0, 0, 0, 0};
    if (IsRectEmpty(&dst)) {
        uncovered = src;
    } else {
        // The uncovered strips are joined into one bounding rectangle. A straight scroll gives its
        // exact strip, but a diagonal one gives more: with dx and dy both 10 on a 100 by 100 area,
        // {0,0,10,100} and {0,0,100,10} join to the whole area.
        if (dx > 0) { RECT r{src.left, src.top, dst.left, src.bottom}; UnionRect(&uncovered, &uncovered, &r); }
        if (dx < 0) { RECT r{dst.right, src.top, src.right, src.bottom}; UnionRect(&uncovered, &uncovered, &r); }
        if (dy > 0) { RECT r{src.left, src.top, src.right, dst.top}; UnionRect(&uncovered, &uncovered, &r); }
        if (dy < 0) { RECT r{src.left, dst.bottom, src.right, src.bottom}; UnionRect(&uncovered, &uncovered, &r); }
    }
    if (updateRect) *updateRect = uncovered;
    // Done after the old update region was moved; the other way round, the new strip would be
    // shifted too.
    if ((flags & SW_INVALIDATE) && !IsRectEmpty(&uncovered)) Invalidate(w, &uncovered, flags & SW_ERASE);
    // Every child moves, whatever the scroll rectangle was. The list is copied because moving a
    // window can run handlers that change it.
    if (flags & SW_SCROLLCHILDREN)
        for (HWND c : std::vector<HWND>(w->children))
            if (Window* cw = Find(c)) {
                RECT r = cw->rect;
                SetWindowPos(c, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
            }
    Caret& k = caret();
    POINT cp = k.pos;
    // The caret follows if its position lay in the scrolled area before the move. `area` is not
    // cut by the clip rectangle.
    if (k.hwnd == hwnd && PtInRect(&area, cp)) {
        k.pos.x += dx;
        k.pos.y += dy;
    }
    return IsRectEmpty(&uncovered) ? 1 : 2;  // NULLREGION, SIMPLEREGION
}

// The returned surface carries no added reference: the caller must not destroy it, and must take
// its own reference to keep it beyond a change of surface.
cairo_surface_t* WinWindowSurface(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    w->wholeSurface = true;  // pixels at client coordinates, covered or not
    EnsureSurface(w);
    return w->surface;
}

namespace {

// Whether composing the window and its visible children is copying pixels: every pixel is
// opaque (only a group box clears its own) and no child has scroll bars of its own to draw.
bool copiesOnly(const Window* w) {
    // One unsuitable visible descendant at any depth rules out plain copying for the whole
    // picture. Frames do not, since copyClient fills them itself.
    for (HWND h : w->children) {
        const Window* c = Find(h);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        if (SeeThrough(c) || (c->style & (WS_VSCROLL | WS_HSCROLL)) || !copiesOnly(c)) return false;
    }
    return true;
}

// What ComposeClient draws, for a tree where copiesOnly holds, straight into an RGB24 band
// whose first row is picture row y0: the window's client area has its top left at `at`
// (picture coordinates) and shows only inside `clip`.
void copyClient(cairo_surface_t* band, int y0, Window* w, POINT at, RECT clip) {
    EnsureSurface(w);
    unsigned char* dst = cairo_image_surface_get_data(band);
    int dstStride = cairo_image_surface_get_stride(band);
    RECT rows{0, y0, cairo_image_surface_get_width(band), y0 + cairo_image_surface_get_height(band)};
    // From here on `clip` is also limited to the band's rows, so every write below stays inside
    // the band's memory.
    if (!IntersectRect(&clip, &clip, &rows)) return;
    cairo_surface_flush(w->surface);
    const unsigned char* src = cairo_image_surface_get_data(w->surface);
    int srcStride = cairo_image_surface_get_stride(w->surface);
    // The surface's place in the picture. For example, with y0 = 100, at.y = 0 and surfaceAt.y =
    // 40, picture row 120 is written to band row 20 and read from surface row 80.
    RECT box{at.x + w->surfaceAt.x, at.y + w->surfaceAt.y, 0, 0};
    box.right = box.left + cairo_image_surface_get_width(w->surface);
    box.bottom = box.top + cairo_image_surface_get_height(w->surface);
    if (IntersectRect(&box, &box, &clip))
        for (int y = box.top; y < box.bottom; ++y)
            std::memcpy(dst + ptrdiff_t(y - y0) * dstStride + ptrdiff_t(box.left) * 4,
                        src + ptrdiff_t(y - box.top + (box.top - at.y - w->surfaceAt.y)) * srcStride +
                            ptrdiff_t(box.left - at.x - w->surfaceAt.x) * 4,
                        size_t(box.right - box.left) * 4);
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = Find(*it);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        RECT ins = FrameInsets(c->style, c->exStyle, false, true);
        RECT r = c->rect;
        OffsetRect(&r, at.x, at.y);
        RECT shown;
        if (!IntersectRect(&shown, &r, &clip)) continue;
        if (ins.left || ins.top) {
            COLORREF f = GetSysColor(COLOR_WINDOWFRAME);
            // The pixel layout is opaque alpha, red, green, blue from the high byte down: red
            // 0x12, green 0x34, blue 0x56 give 0xFF123456.
            uint32_t px = 0xFF000000u | uint32_t(GetRValue(f)) << 16 | uint32_t(GetGValue(f)) << 8 | GetBValue(f);
            for (int y = shown.top; y < shown.bottom; ++y)
                std::fill_n(reinterpret_cast<uint32_t*>(dst + ptrdiff_t(y - y0) * dstStride) + shown.left, shown.right - shown.left, px);
        }
        RECT area = ClientInParent(c);
        OffsetRect(&area, at.x, at.y);
        // Taken before the intersection below, because a cut rectangle no longer starts at the
        // child's client origin and the copy would read from the wrong place.
        POINT inner{area.left, area.top};
        if (IntersectRect(&area, &area, &shown)) copyClient(band, y0, c, inner, area);
    }
    cairo_surface_mark_dirty(band);
}

}  // namespace

BOOL WinSaveWindowPNG(HWND hwnd, LPCSTR path) {
    Window* w = Find(hwnd);
    if (!w || !path) return FALSE;
    RECT c = ClientRect(w);
    EnsureSurface(w);
    // An empty client area still gives a picture one pixel wide and high, and nothing beyond the
    // surface's capacity is asked for. std::clamp needs that capacity to be at least 1.
    int cx = std::clamp<int>(c.right, 1, w->capacity.cx);
    int cy = std::clamp<int>(c.bottom, 1, w->capacity.cy);
    bool copies = copiesOnly(w);
    // Composed a band at a time: the picture never needs memory of its whole size.
    return win::seam::WriteOpaquePNGBands(cx, cy, [&](cairo_surface_t* band, int y0) {
        if (copies) return copyClient(band, y0, w, POINT{0, 0}, RECT{0, 0, cx, cy});
        cairo_t* cr = cairo_create(band);
        // Shifts picture row y0 to row 0 of the band; the rest of the picture falls outside and is
        // clipped away.
        cairo_translate(cr, 0, -y0);
        compose(cr, w);
        cairo_destroy(cr);
    }, path);
}

// ---- Window scroll bars ---------------------------------------------------------------------
namespace {

DWORD barStyle(int bar) { return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL; }

void showBar(Window* w, int bar, bool show) {
    DWORD bit = barStyle(bar);
    // Nothing happens when the bar is already in the wanted state, so repeated calls send no
    // WM_SIZE.
    if (static_cast<bool>(w->style & bit) == show) return;
    // Measured before the style bit changes, because the client area depends on it.
    RECT oldClient = ClientRect(w);
    if (show) w->style |= bit;
    else w->style &= ~bit;
    ResizeSurface(w);
    if (w->style & WS_CHILD) ChildrenMoved(w->parent);  // its client area is what covers its parent
    RECT c = ClientRect(w);
    if (c.right > oldClient.right || c.bottom > oldClient.bottom) Invalidate(w, nullptr, true);
    // Sent last, once style and surface agree. The handler may destroy the window, so `w` is not
    // used afterwards and callers look it up again before going on.
    SendMessage(w->handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
}

}  // namespace

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    if (bar == SB_CTL) return ScrollControlSetPos(hwnd, pos, redraw);
    Window* w = Find(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    ScrollBarState& s = w->bars[bar];
    int old = s.pos;
    // The range may run backwards, and std::clamp needs its bounds in order, hence the min and
    // max. In a range of 0 to 100, a position of 150 is stored as 100.
    s.pos = std::clamp(pos, std::min(s.min, s.max), std::max(s.min, s.max));
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    if (bar == SB_CTL) return ScrollControlGetPos(hwnd);
    Window* w = Find(hwnd);
    return w && (bar == SB_HORZ || bar == SB_VERT) ? w->bars[bar].pos : 0;
}

void SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
    if (bar == SB_CTL) return ScrollControlSetRange(hwnd, min, max, redraw);
    Window* w = Find(hwnd);
    if (!w) return;
    for (int b : {SB_HORZ, SB_VERT}) {
        if (bar != b && bar != SB_BOTH) continue;
        ScrollBarState& s = w->bars[b];
        // The whole state is stored before showBar, whose WM_SIZE handler may read it. Equal
        // limits hide the bar and differing ones show it.
        s.min = min;
        s.max = max;
        s.pos = std::clamp(s.pos, std::min(min, max), std::max(min, max));
        showBar(w, b, min != max);
        if (!(w = Find(hwnd))) return;
    }
}

void GetScrollRange(HWND hwnd, int bar, LPINT min, LPINT max) {
    if (bar == SB_CTL) return ScrollControlGetRange(hwnd, min, max);
    Window* w = Find(hwnd);
    // For a missing window or another bar value, both results are written as 0 rather than left
    // unset.
    bool ok = w && (bar == SB_HORZ || bar == SB_VERT);
    if (min) *min = ok ? w->bars[bar].min : 0;
    if (max) *max = ok ? w->bars[bar].max : 0;
}

void ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    Window* w = Find(hwnd);
    if (!w) return;
    if (bar == SB_HORZ || bar == SB_BOTH) showBar(w, SB_HORZ, show);
    if ((w = Find(hwnd)) && (bar == SB_VERT || bar == SB_BOTH)) showBar(w, SB_VERT, show);
}

// ---- Caret ----------------------------------------------------------------------------------
void CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
    if (!IsWindow(hwnd)) return;
    Caret& c = caret();
    // The blink time belongs to no single caret, so it survives the reset here and in
    // DestroyCaret. Position and hide count start afresh.
    UINT blink = c.blink;
    c = Caret{};
    c.blink = blink;
    c.hwnd = hwnd;
    uintptr_t grey = reinterpret_cast<uintptr_t>(bitmap);
    // The bitmap values null and 1 stand for a solid and a grey caret, not for handles. For those,
    // a width of 0 becomes the system border width.
    c.width = width ? width : (grey <= 1 ? GetSystemMetrics(SM_CXBORDER) : width);
    c.height = height ? height : GetSystemMetrics(SM_CYBORDER);
}

void DestroyCaret() {
    Caret& c = caret();
    UINT blink = c.blink;
    c = Caret{};
    c.blink = blink;
}

// Hides add up: a caret hidden twice needs two ShowCaret calls. A null window means whichever
// window has the caret; another window's call is ignored.
void HideCaret(HWND hwnd) {
    Caret& c = caret();
    if (c.hwnd && (!hwnd || hwnd == c.hwnd)) ++c.hidden;
}

void ShowCaret(HWND hwnd) {
    Caret& c = caret();
    // The count stops at 0, so surplus ShowCaret calls are not saved up against a later HideCaret.
    if (c.hwnd && (!hwnd || hwnd == c.hwnd) && c.hidden > 0) --c.hidden;
}

void SetCaretPos(int x, int y) { caret().pos = POINT{x, y}; }
void GetCaretPos(LPPOINT pt) {
    if (pt) *pt = caret().pos;
}
void SetCaretBlinkTime(UINT ms) { caret().blink = ms; }
UINT GetCaretBlinkTime() { return caret().blink; }

// Any of the pointers may be null. The return value tells whether a caret exists, while `visible`
// also requires its hide count to be 0.
BOOL WinGetCaret(HWND* hwnd, LPRECT rect, BOOL* visible) {
    Caret& c = caret();
    if (hwnd) *hwnd = c.hwnd;
    if (rect) *rect = RECT{c.pos.x, c.pos.y, c.pos.x + c.width, c.pos.y + c.height};
    if (visible) *visible = c.hwnd && c.hidden == 0;
    return c.hwnd != nullptr;
}
