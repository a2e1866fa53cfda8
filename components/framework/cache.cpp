// The presentation cache and the drawing helpers of painting and cropping.
#include "cache.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "entries.h"
#include "instance.h"
#include "properties.h"

// ---- GDI wrappers ---------------------------------------------------------------------------
HBITMAP GdiDiscardableBitmap(ASession* s, HDC dc, int width, int height) {
    HBITMAP b = CreateDiscardableBitmap(dc, width, height);
    if (!b) Raise(s, VERR_NOMEMORY);
    return b;
}

void GdiFillRect(ASession* s, HDC dc, const RECT& r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    if (!brush) {
        Raise(s, VERR_NOMEMORY);
        return;
    }
    HGDIOBJ old = SelectObject(dc, brush);
    BOOL ok = old && PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, PATCOPY);
    // GDI does not delete a brush properly while it is selected in a device context, so the old
    // one goes back first. The raise waits until both steps are done, as it may leave the
    // function.
    if (old) SelectObject(dc, old);
    DeleteObject(brush);
    if (!ok) Raise(s, VERR_NOMEMORY);
}

int GdiSaveDC(ASession* s, HDC dc) {
    int saved = SaveDC(dc);
    if (!saved) Raise(s, VERR_NOMEMORY);
    return saved;
}

void GdiIntersectClip(ASession* s, HDC dc, const RECT& r) {
    if (IntersectClipRect(dc, r.left, r.top, r.right, r.bottom) == ERROR) Raise(s, VERR_NOMEMORY);
}

MemoryDC MakeMemoryDC(ASession* s, HDC from, HBITMAP bitmap) {
    MemoryDC m;
    m.dc = CreateCompatibleDC(from);
    if (!m.dc) {
        Raise(s, VERR_NOMEMORY);
        return m;
    }
    // The mapping mode has to come before the extents, because GDI ignores extent calls in the
    // modes with a fixed scale.
    SetMapMode(m.dc, GetMapMode(from));
    SIZE ext;
    POINT org;
    if (GetWindowExtEx(from, &ext)) SetWindowExtEx(m.dc, ext.cx, ext.cy, nullptr);
    if (GetViewportExtEx(from, &ext)) SetViewportExtEx(m.dc, ext.cx, ext.cy, nullptr);
    if (GetViewportOrgEx(from, &org)) SetViewportOrgEx(m.dc, org.x, org.y, nullptr);
    if (GetWindowOrgEx(from, &org)) SetWindowOrgEx(m.dc, org.x, org.y, nullptr);
    if (SetBkColor(m.dc, GetBkColor(from)) == CLR_INVALID) {
        DeleteDC(m.dc);
        m.dc = nullptr;
        Raise(s, VERR_FAILED);
        return m;
    }
    SetBkMode(m.dc, GetBkMode(from));
    // A discardable bitmap may have lost its contents, and then selecting it fails. On each
    // failure path dc is reset to null, so a later ReleaseMemoryDC does nothing.
    m.previous = SelectObject(m.dc, bitmap);
    if (!m.previous) {
        DeleteDC(m.dc);
        m.dc = nullptr;
        Raise(s, VERR_GDISELECT);
    }
    return m;
}

void ReleaseMemoryDC(MemoryDC& m) {
    if (!m.dc) return;
    // Selecting the previous bitmap back frees the caller's bitmap from this context, without
    // which it could not be deleted. The bitmap itself stays with the caller.
    if (m.previous) SelectObject(m.dc, m.previous);
    DeleteDC(m.dc);
    m.dc = nullptr;
    m.previous = nullptr;
}

// ---- Geometry -------------------------------------------------------------------------------
bool PointInRect(const RECT& r, POINT p) {
    // With left 10 and right 2, an x of 5 counts as inside because the smaller edge is taken as
    // the lower bound.
    return p.x >= std::min(r.left, r.right) && p.x <= std::max(r.left, r.right) && p.y >= std::min(r.top, r.bottom) &&
           p.y <= std::max(r.top, r.bottom);
}

LONG InvalidateInstanceRect(const RECT* rect, AInstance* i) {
    POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    LPtoDP(i->dcInfo, corners, 2);
    RECT device{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    InvalidateRect(i->window, &device, TRUE);
    return 1;
}

WORD CropMouse(const MSG* msg, AInstance* i) {
    if (msg->message != WM_MOUSEMOVE && msg->message != WM_LBUTTONDOWN && msg->message != WM_LBUTTONUP) return 0;
    POINT at;
    // The position comes from the cursor as it is now, not from the message, so a message handled
    // late uses the newer place.
    GetCursorPos(&at);
    ScreenToClient(i->window, &at);
    DPtoLP(i->dcInfo, &at, 1);
    if (msg->message == WM_LBUTTONDOWN) return i->CropPress(at);
    if (msg->message == WM_MOUSEMOVE) return i->CropMove(at);
    return i->CropRelease();
}

// ---- The cache ------------------------------------------------------------------------------
bool UseCacheFor(AInstance* i) {
    if (!i->printing) return true;
    // An instance without a class is treated as having no capabilities, so nothing forbids the
    // cache on its behalf.
    WORD caps = i->toolClass ? i->toolClass->Capabilities() : 0;
    return (GetDeviceCaps(i->dcInfo, RASTERCAPS) & RC_BANDING) && !(caps & VCAP_PRINTNOCACHE) &&
           GetDeviceCaps(i->dcInfo, NUMCOLORS) <= 2;
}

VLONG ContextFingerprint(AInstance* i) {
    VelkProperty p[2] = {{VIP_FINGERPRINT, 0, 0, 0}, {0, 0, 0, 0}};
    i->Properties(p, VPO_GET);
    return p[0].value;
}

APresentationCache::APresentationCache(ASession* session, AInstance* owner) : AKindItem(session), instance(owner) {
    InsertBefore(session->instances);
}

APresentationCache::~APresentationCache() { DropBitmap(); }

void APresentationCache::DropBitmap() {
    // The bitmap must not be selected in a device context when this runs. Clearing the pointer
    // lets it be called again without effect.
    if (bitmap) DeleteObject(bitmap);
    bitmap = nullptr;
}

SIZE APresentationCache::CacheSize() {
    // Converting two points and subtracting removes the device origin: with an origin of 10 and a
    // scale of 1, an extent of 100 gives 110 - 10 = 100. The absolute value covers mappings whose
    // axis runs the other way.
    POINT p[2] = {{instance->scaleX, instance->scaleY}, {0, 0}};
    LPtoDP(instance->dcInfo, p, 2);
    return SIZE{std::abs(p[0].x - p[1].x), std::abs(p[0].y - p[1].y)};
}

bool APresentationCache::IsValid() {
    if (!bitmap) return false;
    if (ContextFingerprint(instance) != fingerprint) return false;
    SIZE size = CacheSize();
    if (size.cx != width || size.cy != height) return false;
    // Both flags are reduced to yes or no, so two different non-zero values still match.
    return (printing != 0) == (instance->printing != 0);
}

namespace {
// Copies the bitmap held by `source` onto the picture rectangle of the painting DC.
void copyBitmap(AInstance* i, HDC source, WORD width, WORD height) {
    RECT b = i->PictureRect();
    // Blits take logical units, so the bitmap's device corners are converted first. The source
    // context copies the mapping origin of another one, so device 0,0 need not be logical 0,0 and
    // the converted corner serves as the start.
    POINT s[2] = {{0, 0}, {width, height}};
    DPtoLP(source, s, 2);
    int w = b.right - b.left, h = b.bottom - b.top, sw = s[1].x - s[0].x, sh = s[1].y - s[0].y;
    // A plain copy needs equal, positive sizes; different or negative extents go through
    // StretchBlt.
    if (w == sw && h == sh && w > 0 && h > 0) BitBlt(i->dcPaint, b.left, b.top, w, h, source, s[0].x, s[0].y, SRCCOPY);
    else StretchBlt(i->dcPaint, b.left, b.top, w, h, source, s[0].x, s[0].y, sw, sh, SRCCOPY);
}
}  // namespace

void APresentationCache::CopyToScreen() {
    MemoryDC m = MakeMemoryDC(session_, instance->dcInfo, bitmap);
    try {
        copyBitmap(instance, m.dc, width, height);
    } catch (...) {
        // The bitmap must be out of the context before the error travels on, because
        // PaintFromCache then deletes it.
        ReleaseMemoryDC(m);
        throw;
    }
    ReleaseMemoryDC(m);
}

void APresentationCache::PaintFromCache() {
    AInstance* i = instance;
    InsertBefore(session_->instances);  // the newest used goes last
    SIZE size = CacheSize();
    RECT a = i->rect, b = i->PictureRect();
    // The margins have a frame of their own whose result is ignored, so a failed fill does not
    // keep the picture from being painted. For a rectangle 0,0,100,80 with the picture at
    // 10,5,90,70, the strips are 10 wide at the left and right, 5 high at the top and 10 high at
    // the bottom.
    InFrame<bool>(session_, false, [&] {
        const RECT margins[4] = {{a.left, b.top, b.left, b.bottom},
                                 {a.left, a.top, a.right, b.top},
                                 {b.right, b.top, a.right, b.bottom},
                                 {a.left, b.bottom, a.right, a.bottom}};
        for (const RECT& r : margins)
            if (r.left < r.right && r.top < r.bottom) GdiFillRect(session_, i->dcPaint, r, i->background);
        return true;
    });
    bool ok = InFrame<bool>(session_, false, [&] {
        if (IsValid()) {
            CopyToScreen();
            return true;
        }
        // A stale bitmap of the right size is kept and painted over; just a change of size calls
        // for a new one.
        if (bitmap && (width != size.cx || height != size.cy)) DropBitmap();
        if (!bitmap) {
            bitmap = GdiDiscardableBitmap(session_, i->dcInfo, size.cx, size.cy);
            width = static_cast<WORD>(size.cx);
            height = static_cast<WORD>(size.cy);
        }
        Fill(true);
        return true;
    });
    if (ok) return;
    // Reached after any failure in the frame above. The bitmap goes first so that IsValid cannot
    // accept it next time, then the three phases are painted straight to the instance's own
    // context.
    DropBitmap();
    for (WORD phase = 0; phase <= 2; ++phase) i->Paint(&i->rect, phase, 1);
}

void APresentationCache::Fill(bool copy) {
    AInstance* i = instance;
    MemoryDC m = MakeMemoryDC(session_, i->dcInfo, bitmap);
    try {
        POINT r[2] = {{0, 0}, {width, height}};
        DPtoLP(m.dc, r, 2);
        RECT area{r[0].x, r[0].y, r[1].x, r[1].y};
        GdiFillRect(session_, m.dc, area, i->background);
        {
            // Painting into the bitmap works by redirecting the instance's own fields. The
            // destructor puts them back on a normal exit and when Paint throws, so the instance is
            // not left pointing at a released context.
            struct Restore {
                AInstance* i;
                POINT origin;
                RECT rect;
                HDC info, paint;
                ~Restore() {
                    i->origin = origin;
                    i->rect = rect;
                    i->dcInfo = info;
                    i->dcPaint = paint;
                }
            } restore{i, i->origin, i->rect, i->dcInfo, i->dcPaint};
            // The origin and rectangle now describe the bitmap alone, so the picture fills it
            // wherever the instance lies in its window.
            i->origin = POINT{0, 0};
            i->rect = area;
            i->dcInfo = i->dcPaint = m.dc;
            for (WORD phase = 0; phase <= 2; ++phase) i->Paint(&area, phase, 1);
        }
        // Taken after the fields are restored, because IsValid later compares it with a
        // fingerprint from the instance's normal context. The copy below needs the restored fields
        // too, as it draws to dcPaint.
        fingerprint = ContextFingerprint(i);
        printing = i->printing;
        if (copy) copyBitmap(i, m.dc, width, height);
    } catch (...) {
        // The context is released before the bitmap is dropped, since a bitmap that is still
        // selected cannot be deleted.
        ReleaseMemoryDC(m);
        DropBitmap();
        throw;
    }
    ReleaseMemoryDC(m);
}
