// The presentation cache: an off-screen copy of an instance's phase-1 picture, copied to the
// painting device context while the picture cannot have changed (same context fingerprint,
// same size on the device, same printing flag). Caches sit in the session's instance list
// (each moves to its end when it paints) but belong to their instance, which deletes its
// own. A failure while painting from the cache never leaves a half-filled bitmap: the bitmap
// goes and the instance is painted directly; only a failure of that paint reaches the caller.
//
// Also the geometry and GDI helpers that painting, cropping and invalidation share; the GDI
// wrappers that can fail raise VERR_NOMEMORY.
#pragma once

#include "session.h"
#include "win/gdi.h"
#include "win/user.h"

class AInstance;

class APresentationCache : public AKindItem {
public:
    APresentationCache(ASession* session, AInstance* instance);
    ~APresentationCache() override;
    WORD Kind() const override { return 0; }

    // Paints phase 1 of the instance, filling the cache first when it is not valid.
    void PaintFromCache();
    bool IsValid();
    // The scaling's extent on the 0xF009 device context, in device units.
    SIZE CacheSize();
    void Fill(bool copy);
    void DropBitmap();

    AInstance* instance;
    HBITMAP bitmap = nullptr;
    VLONG fingerprint = 0;
    WORD width = 0, height = 0;
    WORD printing = 0;

private:
    void CopyToScreen();
};

// True when the cache may serve the instance now: always on screen; while printing only on a
// banding device of at most two colours and for a class without capability 0x10.
bool UseCacheFor(AInstance* instance);
// The instance's context fingerprint (property 23 through the routing).
VLONG ContextFingerprint(AInstance* instance);

// ---- Memory device contexts ----
struct MemoryDC {
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
};
// A memory DC over `bitmap` with the mapping, background colour and mode of `from`; raises
// VERR_NOMEMORY, VERR_FAILED (a background colour refused) or VERR_GDISELECT (the bitmap does
// not select, for instance when it was discarded).
MemoryDC MakeMemoryDC(ASession* session, HDC from, HBITMAP bitmap);
void ReleaseMemoryDC(MemoryDC& m);

// ---- GDI wrappers ----
HBITMAP GdiDiscardableBitmap(ASession* session, HDC dc, int width, int height);
void GdiFillRect(ASession* session, HDC dc, const RECT& r, COLORREF color);
int GdiSaveDC(ASession* session, HDC dc);
void GdiIntersectClip(ASession* session, HDC dc, const RECT& r);

// ---- Geometry ----
// Inclusive at both ends; rectangles with swapped corners count the same.
bool PointInRect(const RECT& r, POINT p);
// Invalidates the rectangle (logical units of 0xF009) in the window 0xF00D, erasing; 1.
LONG InvalidateInstanceRect(const RECT* rect, AInstance* instance);
// Mouse messages while cropping: the cursor position in logical units of 0xF009 goes to the
// press, move or release handler; other messages 0.
WORD CropMouse(const MSG* msg, AInstance* instance);
