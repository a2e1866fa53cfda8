// Device contexts: creation (display, memory, information, window surfaces through the
// seam), mapping modes with GDI's integer arithmetic, SaveDC/RestoreDC, attributes,
// device capabilities and PNG pictures.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "gdi/internal.h"
#include "win/seam.h"

namespace win::gdi {

namespace {
// Pixels per inch for DCs without a printer. The metric mapping modes and the millimetre sizes in
// GetDeviceCaps are computed from it.
constexpr int kDpi = 96;

// The screen: 1024 x 768 until the display's window gives it another size. Display DCs
// hold a reference, so a DC made before a resize keeps drawing on the old pixels.
cairo_surface_t*& screenSlot() {
    // A function-local static exists from the first call on, whatever the order of static
    // initialisation. The reference returned lets SetScreenSize swap the surface in place.
    static cairo_surface_t* s = nullptr;
    return s;
}

// Returns a new surface that the caller owns. White goes down first, then the old picture at the
// top left, so growing from 1024 x 768 to 1280 x 1024 leaves 256 white columns on the right and
// 256 white rows below, while shrinking crops.
cairo_surface_t* makeScreen(int cx, int cy, cairo_surface_t* from) {
    cairo_surface_t* x = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
    cairo_t* cr = cairo_create(x);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (from) {
        cairo_surface_flush(from);
        cairo_set_source_surface(cr, from, 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    return x;
}

// Makes the screen on first use. The slot keeps its own reference and hands out a borrowed
// pointer, so a caller that holds on to the surface must take a reference, as CreateDC does.
cairo_surface_t* screenSurface() {
    cairo_surface_t*& s = screenSlot();
    if (!s) s = makeScreen(1024, 768, nullptr);
    return s;
}

int screenWidth() { return cairo_image_surface_get_width(screenSurface()); }
int screenHeight() { return cairo_image_surface_get_height(screenSurface()); }

// The casts keep the low 16 bits of each value, so negative ones survive as two's complement: (-1,
// 2) packs to 0x0002FFFF.
DWORD pack(int x, int y) { return DWORD(WORD(x)) | DWORD(WORD(y)) << 16; }

// Sets the type and the default state. Giving the DC something to draw on is left to the caller.
DC* newDC(DCType type) {
    auto* dc = new DC;
    dc->type = type;
    resetState(dc);
    return dc;
}
}  // namespace

// A memory DC's surface is borrowed from its bitmap, so it is not destroyed here. Surface, display
// and printer DCs hold a reference of their own and give it back.
DC::~DC() {
    if (meta) metaForget(meta.get());
    // Without this the bitmap would keep pointing at a deleted DC, and WinDiscardBitmap would go
    // on refusing it.
    if (st.bitmap) st.bitmap->selectedIn = nullptr;
    if ((type == DCType::Surface || type == DCType::Display) && surface) cairo_surface_destroy(surface);
    if (type == DCType::Printer) {
        dropPrintJob(this);
        if (surface) cairo_surface_destroy(surface);
    }
}

DC* dcOf(HDC h) { return as<DC>(h); }

// Null means there is nothing to draw on, which holds for metafile and information DCs. A null DC
// is accepted too, so the result of dcOf can be passed on unchecked.
cairo_surface_t* targetOf(DC* dc) {
    if (!dc || dc->type == DCType::Meta || dc->type == DCType::IC) return nullptr;
    return dc->surface;
}

// The memory test must come before the printer test: a memory DC made compatible with a printer
// carries that printer as well, yet its size is its bitmap's.
int deviceWidth(DC* dc) {
    if (dc->type == DCType::Memory) return dc->st.bitmap ? dc->st.bitmap->width : 1;
    if (dc->printer) return dc->printer->horzRes;
    if (dc->type == DCType::Surface && dc->extent) return dc->extent->cx;
    // Without an extent of its own, a surface DC reaches from its origin to the surface's right
    // edge: a surface 800 wide with origin.x 100 gives 700.
    if (dc->type == DCType::Surface)
        return std::max(0, cairo_image_surface_get_width(dc->surface) - dc->origin.x);
    return screenWidth();
}

// Tests the cases in the same order as deviceWidth; the two must be changed together.
int deviceHeight(DC* dc) {
    if (dc->type == DCType::Memory) return dc->st.bitmap ? dc->st.bitmap->height : 1;
    if (dc->printer) return dc->printer->vertRes;
    if (dc->type == DCType::Surface && dc->extent) return dc->extent->cy;
    if (dc->type == DCType::Surface)
        return std::max(0, cairo_image_surface_get_height(dc->surface) - dc->origin.y);
    return screenHeight();
}

// The visible area in surface coordinates: the surface's bounds, cut by the limit, by the DC's
// origin and by the clip region. An empty result means nothing may be drawn.
std::vector<RECT> clipRects(DC* dc) {
    cairo_surface_t* s = targetOf(dc);
    if (!s) return {};
    Region vis = Region::rect(0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    if (dc->limit) vis = Region::combine(vis, Region::rect(dc->limit->left, dc->limit->top, dc->limit->right, dc->limit->bottom), RGN_AND);
    // Just the left and top edges matter here. The far corner lies beyond the surface, whose own
    // bounds settle the right and bottom.
    if (dc->type == DCType::Surface)
        vis = Region::combine(vis, Region::rect(dc->origin.x, dc->origin.y, INT32_MAX / 2, INT32_MAX / 2), RGN_AND);
    if (dc->st.clip) {
        // The clip region is kept relative to the DC's origin. A copy is moved, because moving the
        // stored one would shift it again on each call.
        Region c = *dc->st.clip;
        c.offset(dc->origin.x, dc->origin.y);
        vis = Region::combine(vis, c, RGN_AND);
    }
    return vis.rects;
}

// A memory DC compatible with a printer also gets the printer's resolution, through the pointer
// CreateCompatibleDC copies.
int dpiX(const DC* dc) { return dc && dc->printer ? dc->printer->dpiX : kDpi; }
int dpiY(const DC* dc) { return dc && dc->printer ? dc->printer->dpiY : kDpi; }

// Each metric mode pairs one inch in its own unit, as the window extent, with one inch of pixels,
// as the viewport extent. In MM_LOMETRIC an inch is 254 tenths of a millimetre, so at 96 dpi 127
// units across make 48 pixels.
void defaultExtents(const DC* dc, int mode, SIZE* w, SIZE* v) {
    // Metric modes at the device's pixels per inch; y grows upwards.
    int x = dpiX(dc), y = dpiY(dc);
    switch (mode) {
    case MM_LOMETRIC: *w = {254, 254}; *v = {x, -y}; break;
    case MM_HIMETRIC: *w = {2540, 2540}; *v = {x, -y}; break;
    case MM_LOENGLISH: *w = {100, 100}; *v = {x, -y}; break;
    case MM_HIENGLISH: *w = {1000, 1000}; *v = {x, -y}; break;
    case MM_TWIPS: *w = {1440, 1440}; *v = {x, -y}; break;
    // Both scalable modes share the MM_LOMETRIC scale here, though SetMapMode asks for it just for
    // MM_ISOTROPIC.
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC: *w = {254, 254}; *v = {x, -y}; break;
    // MM_TEXT maps one to one. A later switch to MM_ANISOTROPIC keeps these extents, so the scale
    // stays 1 and no divisor is zero.
    default: *w = {1, 1}; *v = {1, 1}; break;
    }
}

// Takes off the window origin, scales by viewport over window extent, then adds the viewport
// origin. With zero origins in MM_LOMETRIC at 96 dpi, y = 254 gives -96. The result is relative to
// the DC; a caller that touches pixels must still add dc->origin.
POINT toDevice(const DC* dc, int x, int y) {
    const DCState& s = dc->st;
    if (s.mapMode == MM_TEXT) return {x - s.winOrg.x + s.vpOrg.x, y - s.winOrg.y + s.vpOrg.y};
    return {muldiv(x - s.winOrg.x, s.vpExt.cx, s.winExt.cx) + s.vpOrg.x,
            muldiv(y - s.winOrg.y, s.vpExt.cy, s.winExt.cy) + s.vpOrg.y};
}

// The inverse of toDevice, with the extents swapped. Integer results lose detail: in MM_LOMETRIC
// at 96 dpi 254 units share 96 pixels, so a point converted there and back need not return to the
// same number.
POINT toLogical(const DC* dc, int x, int y) {
    const DCState& s = dc->st;
    if (s.mapMode == MM_TEXT) return {x - s.vpOrg.x + s.winOrg.x, y - s.vpOrg.y + s.winOrg.y};
    return {muldiv(x - s.vpOrg.x, s.winExt.cx, s.vpExt.cx) + s.winOrg.x,
            muldiv(y - s.vpOrg.y, s.winExt.cy, s.vpExt.cy) + s.winOrg.y};
}

// These four convert lengths, so the origins play no part. The sign is kept: where y grows
// upwards, a positive logical height becomes a negative device height.
int toDeviceDX(const DC* dc, int d) { return dc->st.mapMode == MM_TEXT ? d : muldiv(d, dc->st.vpExt.cx, dc->st.winExt.cx); }
int toDeviceDY(const DC* dc, int d) { return dc->st.mapMode == MM_TEXT ? d : muldiv(d, dc->st.vpExt.cy, dc->st.winExt.cy); }
int toLogicalDX(const DC* dc, int d) { return dc->st.mapMode == MM_TEXT ? d : muldiv(d, dc->st.winExt.cx, dc->st.vpExt.cx); }
int toLogicalDY(const DC* dc, int d) { return dc->st.mapMode == MM_TEXT ? d : muldiv(d, dc->st.winExt.cy, dc->st.vpExt.cy); }

namespace {
// MM_ISOTROPIC: shrink the viewport extent along the axis with the larger scale.
void fixIsotropic(DCState& s) {
    if (s.mapMode != MM_ISOTROPIC) return;
    // Compares the two scales by cross-multiplying, which avoids a division. For a window of 100 x
    // 100 and a viewport of 200 x 100, ax is 20000 and ay 10000, so the viewport width shrinks to
    // 100. The products are 64-bit because two large extents would overflow an int.
    int64_t ax = std::abs(int64_t(s.vpExt.cx)) * std::abs(s.winExt.cy);
    int64_t ay = std::abs(int64_t(s.vpExt.cy)) * std::abs(s.winExt.cx);
    // The signs are set aside and put back afterwards, so an axis that was mirrored stays
    // mirrored.
    int sx = s.vpExt.cx < 0 ? -1 : 1, sy = s.vpExt.cy < 0 ? -1 : 1;
    if (ax > ay)
        s.vpExt.cx = sx * muldiv(std::abs(s.winExt.cx), std::abs(s.vpExt.cy), std::abs(s.winExt.cy));
    else if (ax < ay)
        s.vpExt.cy = sy * muldiv(std::abs(s.winExt.cy), std::abs(s.vpExt.cx), std::abs(s.winExt.cx));
}
// In the other modes the extents are fixed by the mode, and setExt and scaleExt leave them alone.
bool scalable(const DCState& s) { return s.mapMode == MM_ISOTROPIC || s.mapMode == MM_ANISOTROPIC; }

// Called once RestoreDC has replaced the state: it moves the selection mark from the earlier
// bitmap to the restored one and points the DC at the restored bitmap's pixels.
void setBitmapSelection(DC* dc, BitmapObj* was) {
    if (dc->type != DCType::Memory || was == dc->st.bitmap) return;
    if (was) was->selectedIn = nullptr;
    if (dc->st.bitmap) {
        // The stock bitmap is left unmarked because CreateCompatibleDC puts it into each new
        // memory DC, so it has no single owner.
        if (!dc->st.bitmap->stock) dc->st.bitmap->selectedIn = dc;
        dc->surface = dc->st.bitmap->surface;
    }
}
}  // namespace

}  // namespace win::gdi

using namespace win::gdi;

// ---------------------------------------------------------------- the USER seam
namespace win::seam {

// Requires an image surface, since clipping reads its size and the blits write its pixels
// directly. The DC takes its own reference. `origin` is where the DC's (0, 0) lies on the surface,
// and `clip` is in surface coordinates.
HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, const RECT* clip) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    DC* dc = newDC(DCType::Surface);
    dc->surface = cairo_surface_reference(surface);
    dc->origin = origin;
    if (clip) dc->limit = *clip;
    return handle<HDC>(dc);
}

// The rectangle is in surface coordinates and replaces the earlier limit; null lifts it.
void LimitSurfaceDC(HDC hdc, const RECT* clip) {
    DC* dc = dcOf(hdc);
    if (!dc || dc->type != DCType::Surface) return;
    if (clip) dc->limit = *clip;
    else dc->limit.reset();
}

void RetargetSurfaceDC(HDC hdc, cairo_surface_t* surface, POINT origin) {
    DC* dc = dcOf(hdc);
    if (!dc || dc->type != DCType::Surface || !surface || surface == dc->surface) return;
    // Finishes drawing still pending on the old surface before the DC lets go of it.
    cairo_surface_flush(dc->surface);
    cairo_surface_reference(surface);
    cairo_surface_destroy(dc->surface);
    dc->surface = surface;
    if (dc->limit) {
        // The limit moves with the origin so that it covers the same part of the DC: if origin.x
        // goes from 10 to 30, a left edge of 50 becomes 70.
        int dx = origin.x - dc->origin.x, dy = origin.y - dc->origin.y;
        *dc->limit = RECT{dc->limit->left + dx, dc->limit->top + dy, dc->limit->right + dx, dc->limit->bottom + dy};
    }
    dc->origin = origin;
}

// Changes the size that deviceWidth and deviceHeight report. Drawing is still bounded by
// clipRects, which does not look at the extent.
void SetSurfaceDCExtent(HDC hdc, SIZE extent) {
    DC* dc = dcOf(hdc);
    if (dc && dc->type == DCType::Surface) dc->extent = extent;
}

// (0, 0) is also the answer for a handle that is not a surface DC, so the result alone does not
// show failure.
POINT SurfaceDCOrigin(HDC hdc) {
    DC* dc = dcOf(hdc);
    return dc && dc->type == DCType::Surface ? dc->origin : POINT{0, 0};
}

// Large surfaces get a memory mapping of their own, which goes back to the system when the surface
// dies. At 4 bytes a pixel, 300 x 200 takes 240000 bytes and stays with cairo, while 400 x 200
// takes 320000 and is mapped. If a step fails, cairo allocates the surface instead.
cairo_surface_t* NewImageSurface(int width, int height, bool opaque) {
    constexpr size_t kOwnMemoryFrom = 256 * 1024;  // below, the heap's memory is as cheap
    cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    // A width or height of zero or less ends up as size 0, which leaves the bad size for cairo to
    // handle.
    int stride = width > 0 ? cairo_format_stride_for_width(format, width) : -1;
    size_t size = stride > 0 && height > 0 ? size_t(stride) * size_t(height) : 0;
    if (size < kOwnMemoryFrom) return cairo_image_surface_create(format, width, height);
    // MAP_POPULATE brings the pages in now instead of one fault at a time during the first
    // drawing. Anonymous memory starts zeroed, as cairo's own image surfaces do.
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (data == MAP_FAILED) return cairo_image_surface_create(format, width, height);
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), format, width, height, stride);
    // munmap needs the length as well as the address, so both travel with the surface.
    struct Mapping {
        void* data;
        size_t size;
    };
    // Cairo identifies user data by the key's address, so the key must outlive the surfaces that
    // use it.
    static const cairo_user_data_key_t kMapping{};
    auto* m = new Mapping{data, size};
    // Ties the mapping to the surface: cairo runs the callback when the last reference goes, so
    // the pixels live as long as anyone can draw on them.
    if (cairo_surface_set_user_data(s, &kMapping, m, [](void* p) {
            auto* m = static_cast<Mapping*>(p);
            munmap(m->data, m->size);
            delete m;
        }) != CAIRO_STATUS_SUCCESS) {
        // The callback was not attached, so the clean-up is done by hand. The surface goes first
        // because it still refers to the mapped pixels.
        cairo_surface_destroy(s);
        munmap(data, size);
        delete m;
        return cairo_image_surface_create(format, width, height);
    }
    return s;
}

// The counterpart of CreateSurfaceDC, needed because DeleteDC refuses surface DCs. The surface
// itself lives on if someone else holds a reference.
void ReleaseSurfaceDC(HDC hdc) {
    DC* dc = dcOf(hdc);
    if (!dc || dc->type != DCType::Surface) return;
    cairo_surface_flush(dc->surface);
    delete dc;
}

cairo_surface_t* SurfaceOfDC(HDC hdc) { return targetOf(dcOf(hdc)); }

// The display DCs' surface, which USER composes the screen on.
cairo_surface_t* ScreenSurface() { return win::gdi::screenSurface(); }

void SetScreenSize(int cx, int cy) {
    cairo_surface_t*& s = win::gdi::screenSlot();
    // Going through screenSurface makes the default screen if there is none yet, so there is a
    // picture to compare with and copy.
    cairo_surface_t* old = win::gdi::screenSurface();
    if (cairo_image_surface_get_width(old) == cx && cairo_image_surface_get_height(old) == cy) return;
    s = win::gdi::makeScreen(cx, cy, old);
    // Gives up the slot's reference. Display DCs made earlier hold their own and keep the old
    // pixels alive.
    cairo_surface_destroy(old);
}

}  // namespace win::seam

// ---------------------------------------------------------------- DCs
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devmode) {
    // A null driver means the display, as does "DISPLAY" in upper or lower case. Other names go to
    // the printer code, where the last argument tells a full DC from an information one.
    if (driver && strcasecmp(driver, "DISPLAY") != 0) return handle<HDC>(makePrinterDC(driver, device, port, devmode, false));
    DC* dc = newDC(DCType::Display);
    dc->surface = cairo_surface_reference(screenSurface());
    return handle<HDC>(dc);
}

HDC CreateIC(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devmode) {
    if (driver && strcasecmp(driver, "DISPLAY") != 0) return handle<HDC>(makePrinterDC(driver, device, port, devmode, true));
    // An information DC gets no surface: it answers questions about the device and has no pixels.
    return handle<HDC>(newDC(DCType::IC));
}

HDC CreateCompatibleDC(HDC hdc) {
    // A null handle is allowed and means compatible with the display. A handle that is not null
    // but names no DC is refused.
    if (hdc && !dcOf(hdc)) return nullptr;
    DC* dc = newDC(DCType::Memory);
    // Compatible with a printer: the printer's resolution for the metric mapping modes.
    if (DC* like = dcOf(hdc); like && like->printer) dc->printer = like->printer;
    dc->st.bitmap = stockBitmap();
    dc->surface = dc->st.bitmap->surface;
    return handle<HDC>(dc);
}

BOOL DeleteDC(HDC hdc) {
    DC* dc = dcOf(hdc);
    if (!dc || dc->type == DCType::Surface) return FALSE;
    // A bitmap selected at an outer save level may still be marked as belonging to this DC. The
    // destructor sees just the current state, so the saved ones are cleared here.
    for (auto& s : dc->saved)
        if (s.bitmap && s.bitmap->selectedIn == dc) s.bitmap->selectedIn = nullptr;
    delete dc;
    return TRUE;
}

// Copies the whole state and returns its level, counted from 1, which RestoreDC accepts. 0 means
// failure.
int SaveDC(HDC hdc) {
    DC* dc = dcOf(hdc);
    if (!dc) return 0;
    if (dc->meta) metaRecord(dc->meta.get(), META_SAVEDC, {});
    dc->saved.push_back(dc->st);
    return int(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int n) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    int size = int(dc->saved.size());
    // A positive n names a level, a negative one counts back from the latest. With three saved
    // levels, -1 gives 3 + 1 - 1 = 3 and -3 gives 1; -4 gives 0 and is refused, as is n = 0.
    int level = n > 0 ? n : size + 1 + n;
    if (n == 0 || level < 1 || level > size) return FALSE;
    if (dc->meta) metaRecord(dc->meta.get(), META_RESTOREDC, {n});
    // Must be read before the state is replaced, or the bitmap being left could not be unmarked.
    BitmapObj* was = dc->st.bitmap;
    dc->st = dc->saved[size_t(level - 1)];
    // Drops the restored level along with those above it: restoring level 2 of 3 leaves one.
    dc->saved.resize(size_t(level - 1));
    setBitmapSelection(dc, was);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    DC* dc = dcOf(hdc);
    if (!dc) return 0;
    bool meta = dc->type == DCType::Meta;
    bool mono = dc->type == DCType::Memory && dc->st.bitmap && dc->st.bitmap->bitsPixel == 1;
    // A memory DC compatible with a printer takes most answers from the printer, but its colour
    // depth and technology are those of a bitmap on the display, so those three fall through.
    if (dc->printer && !(dc->type == DCType::Memory && (index == BITSPIXEL || index == NUMCOLORS || index == TECHNOLOGY)))
        return printerCaps(*dc->printer, index);
    int colors = displayColors();
    switch (index) {
    case DRIVERVERSION: return 0x0300;
    case TECHNOLOGY: return meta ? DT_METAFILE : DT_RASDISPLAY;
    // Pixels to millimetres at 25.4 mm per inch, kept in integers by scaling both sides by ten:
    // 1024 * 254 / 960 is about 271.
    case HORZSIZE: return muldiv(screenWidth(), 254, kDpi * 10);
    case VERTSIZE: return muldiv(screenHeight(), 254, kDpi * 10);
    case HORZRES: return screenWidth();
    case VERTRES: return screenHeight();
    case BITSPIXEL: return mono || colors == 2 ? 1 : colors == 16 ? 4 : colors == 256 ? 8 : 24;
    case PLANES: return 1;
    case NUMBRUSHES: return -1;
    case NUMPENS: return -1;
    case NUMMARKERS: return 0;
    case NUMFONTS: return 0;
    case NUMCOLORS: return mono || colors == 2 ? 2 : colors == 16 ? 16 : colors == 256 ? 20 : -1;
    case PDEVICESIZE: return 0;
    case CURVECAPS: return 0xFF;
    case LINECAPS: return 0xFE;
    case POLYGONALCAPS: return 0xFF;
    case TEXTCAPS: return 0x7800;
    case CLIPCAPS: return 1;
    // Palette support is claimed for a 256-colour display and no other, in step with SIZEPALETTE
    // and NUMRESERVED below.
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT | RC_STRETCHBLT |
               RC_STRETCHDIB | (colors == 256 ? RC_PALETTE : 0);
    case ASPECTX: return 36;
    case ASPECTY: return 36;
    // The diagonal of the two aspect values: the square root of 36 * 36 + 36 * 36 is about 51.
    case ASPECTXY: return 51;
    case LOGPIXELSX: return kDpi;
    case LOGPIXELSY: return kDpi;
    case SIZEPALETTE: return colors == 256 ? 256 : 0;
    case NUMRESERVED: return colors == 256 ? 20 : 0;
    case COLORRES: return colors == 256 ? 18 : 24;
    default: return 0;
    }
}

// ---------------------------------------------------------------- mapping modes
int SetMapMode(HDC hdc, int mode) {
    DC* dc = dcOf(hdc);
    if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
    // Recorded before the test for an unchanged mode, so the metafile holds the call even when it
    // has no effect on this DC.
    if (dc->meta) metaRecord(dc->meta.get(), META_SETMAPMODE, {mode});
    int old = dc->st.mapMode;
    // Selecting the mode a DC already has changes nothing; MM_ANISOTROPIC keeps the extents
    // the DC has, so a caller's viewport survives a metafile's own SetMapMode. Only the
    // other modes (MM_ISOTROPIC's first selection included) take their default extents.
    if (mode == old) return old;
    dc->st.mapMode = mode;
    // The origins are not touched; a change of mode replaces the extents alone.
    if (mode != MM_ANISOTROPIC) defaultExtents(dc, mode, &dc->st.winExt, &dc->st.vpExt);
    return old;
}

int GetMapMode(HDC hdc) {
    DC* dc = dcOf(hdc);
    return dc ? dc->st.mapMode : 0;
}

namespace {
// Serves four calls: `which` picks the window or viewport origin, and `offset` tells moving from
// setting. Moving (10, 20) by (5, -5) gives (15, 15).
BOOL setOrg(HDC hdc, POINT DCState::*which, WORD fn, int x, int y, LPPOINT old, bool offset) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    // Metafile records hold the parameters last first, hence y before x.
    if (dc->meta) metaRecord(dc->meta.get(), fn, {y, x});
    POINT& o = dc->st.*which;
    if (old) *old = o;
    o = offset ? POINT{o.x + x, o.y + y} : POINT{x, y};
    return TRUE;
}

// Extents change only in the scalable modes; a metafile DC records the call regardless.
BOOL setExt(HDC hdc, SIZE DCState::*which, WORD fn, int x, int y, LPSIZE old) {
    // The old extent is handed out before the tests below, so a caller gets it even when nothing
    // changes. In a fixed mode the call succeeds for a metafile DC and fails for others.
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (dc->meta) metaRecord(dc->meta.get(), fn, {y, x});
    if (old) *old = dc->st.*which;
    if (!scalable(dc->st)) return dc->meta != nullptr;
    // Mapping divides by the extents in one direction or the other, so neither may become zero.
    if (x == 0 || y == 0) return FALSE;
    dc->st.*which = {x, y};
    // In MM_ISOTROPIC the window extent should be set before the viewport's. From the default
    // window, a viewport of 200 x 100 shrinks to 100 x 100, and a window of 200 x 100 set
    // afterwards cuts it to 100 x 50. The other way round it stays 200 x 100.
    fixIsotropic(dc->st);
    return TRUE;
}
}  // namespace

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return setOrg(hdc, &DCState::winOrg, META_SETWINDOWORG, x, y, old, false);
}
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return setOrg(hdc, &DCState::vpOrg, META_SETVIEWPORTORG, x, y, old, false);
}
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return setOrg(hdc, &DCState::winOrg, META_OFFSETWINDOWORG, dx, dy, old, true);
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return setOrg(hdc, &DCState::vpOrg, META_OFFSETVIEWPORTORG, dx, dy, old, true);
}
BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old) {
    return setExt(hdc, &DCState::winExt, META_SETWINDOWEXT, x, y, old);
}
BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE old) {
    return setExt(hdc, &DCState::vpExt, META_SETVIEWPORTEXT, x, y, old);
}

namespace {
BOOL scaleExt(HDC hdc, SIZE DCState::*which, WORD fn, int xn, int xd, int yn, int yd, LPSIZE old) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    // Parameters last first again, so each denominator comes before its numerator.
    if (dc->meta) metaRecord(dc->meta.get(), fn, {yd, yn, xd, xn});
    SIZE& e = dc->st.*which;
    if (old) *old = e;
    if (!scalable(dc->st)) return dc->meta != nullptr;
    if (xd == 0 || yd == 0) return FALSE;
    int nx = muldiv(e.cx, xn, xd), ny = muldiv(e.cy, yn, yd);
    // Scaling a small extent down can reach zero, which mapping could not divide by. The extent
    // then stays as it was.
    if (nx == 0 || ny == 0) return FALSE;
    e = {nx, ny};
    fixIsotropic(dc->st);
    return TRUE;
}
}  // namespace

BOOL ScaleWindowExtEx(HDC hdc, int xn, int xd, int yn, int yd, LPSIZE old) {
    return scaleExt(hdc, &DCState::winExt, META_SCALEWINDOWEXT, xn, xd, yn, yd, old);
}
BOOL ScaleViewportExtEx(HDC hdc, int xn, int xd, int yn, int yd, LPSIZE old) {
    return scaleExt(hdc, &DCState::vpExt, META_SCALEVIEWPORTEXT, xn, xd, yn, yd, old);
}

namespace {
template <class T>
BOOL getField(HDC hdc, T DCState::*which, T* out) {
    DC* dc = dcOf(hdc);
    if (!dc || !out) return FALSE;
    *out = dc->st.*which;
    return TRUE;
}
}  // namespace

BOOL GetWindowOrgEx(HDC hdc, LPPOINT p) { return getField(hdc, &DCState::winOrg, p); }
BOOL GetViewportOrgEx(HDC hdc, LPPOINT p) { return getField(hdc, &DCState::vpOrg, p); }
BOOL GetWindowExtEx(HDC hdc, LPSIZE s) { return getField(hdc, &DCState::winExt, s); }
BOOL GetViewportExtEx(HDC hdc, LPSIZE s) { return getField(hdc, &DCState::vpExt, s); }

// The Win16 forms: the old (or current) value packed as x | y << 16.
namespace {
DWORD packOf(const POINT& p) { return pack(p.x, p.y); }
DWORD packOf(const SIZE& s) { return pack(s.cx, s.cy); }
template <class T, class F>
DWORD win16(F call) {
    T v{0, 0};
    // 0 stands for failure but is also the packed form of (0, 0); callers who must tell them apart
    // need the Ex forms.
    return call(&v) ? packOf(v) : 0;
}
}  // namespace

DWORD SetWindowOrg(HDC h, int x, int y) { return win16<POINT>([&](POINT* o) { return SetWindowOrgEx(h, x, y, o); }); }
DWORD SetViewportOrg(HDC h, int x, int y) { return win16<POINT>([&](POINT* o) { return SetViewportOrgEx(h, x, y, o); }); }
DWORD SetWindowExt(HDC h, int x, int y) { return win16<SIZE>([&](SIZE* o) { return SetWindowExtEx(h, x, y, o); }); }
DWORD SetViewportExt(HDC h, int x, int y) { return win16<SIZE>([&](SIZE* o) { return SetViewportExtEx(h, x, y, o); }); }
DWORD GetWindowOrg(HDC h) { return win16<POINT>([&](POINT* o) { return GetWindowOrgEx(h, o); }); }
DWORD GetViewportOrg(HDC h) { return win16<POINT>([&](POINT* o) { return GetViewportOrgEx(h, o); }); }
DWORD GetWindowExt(HDC h) { return win16<SIZE>([&](SIZE* o) { return GetWindowExtEx(h, o); }); }
DWORD GetViewportExt(HDC h) { return win16<SIZE>([&](SIZE* o) { return GetViewportExtEx(h, o); }); }
DWORD OffsetWindowOrg(HDC h, int dx, int dy) { return win16<POINT>([&](POINT* o) { return OffsetWindowOrgEx(h, dx, dy, o); }); }
DWORD OffsetViewportOrg(HDC h, int dx, int dy) { return win16<POINT>([&](POINT* o) { return OffsetViewportOrgEx(h, dx, dy, o); }); }
DWORD ScaleWindowExt(HDC h, int xn, int xd, int yn, int yd) {
    return win16<SIZE>([&](SIZE* o) { return ScaleWindowExtEx(h, xn, xd, yn, yd, o); });
}
DWORD ScaleViewportExt(HDC h, int xn, int xd, int yn, int yd) {
    return win16<SIZE>([&](SIZE* o) { return ScaleViewportExtEx(h, xn, xd, yn, yd, o); });
}

BOOL LPtoDP(HDC hdc, LPPOINT pts, int count) {
    DC* dc = dcOf(hdc);
    // A null array is accepted when there are no points to convert, and the call succeeds.
    if (!dc || (!pts && count > 0)) return FALSE;
    for (int i = 0; i < count; ++i) pts[i] = toDevice(dc, pts[i].x, pts[i].y);
    return TRUE;
}

BOOL DPtoLP(HDC hdc, LPPOINT pts, int count) {
    DC* dc = dcOf(hdc);
    if (!dc || (!pts && count > 0)) return FALSE;
    for (int i = 0; i < count; ++i) pts[i] = toLogical(dc, pts[i].x, pts[i].y);
    return TRUE;
}

// ---------------------------------------------------------------- attributes
namespace {
// Common path of the attribute setters: `record` runs just for a metafile DC, then the value is
// swapped and the old one returned. A bad handle gives a zero value, so setters that need another
// failure code test the DC first.
template <class T, class F>
T setAttr(HDC hdc, T DCState::*field, T value, F record) {
    DC* dc = dcOf(hdc);
    if (!dc) return T{};
    if (dc->meta) record(dc->meta.get());
    T old = dc->st.*field;
    dc->st.*field = value;
    return old;
}
template <class T>
T getAttr(HDC hdc, T DCState::*field) {
    DC* dc = dcOf(hdc);
    return dc ? dc->st.*field : T{};
}
}  // namespace

COLORREF SetBkColor(HDC hdc, COLORREF c) {
    if (!dcOf(hdc)) return CLR_INVALID;
    // The colour is split into two 16-bit parameters, low word first: 0x00FF8040 becomes 0x8040
    // and 0x00FF.
    return setAttr(hdc, &DCState::bkColor, c, [c](Recorder* r) { metaRecord(r, META_SETBKCOLOR, {int(c & 0xFFFF), int(c >> 16)}); });
}
COLORREF GetBkColor(HDC hdc) { return dcOf(hdc) ? getAttr(hdc, &DCState::bkColor) : CLR_INVALID; }
COLORREF SetTextColor(HDC hdc, COLORREF c) {
    if (!dcOf(hdc)) return CLR_INVALID;
    return setAttr(hdc, &DCState::textColor, c, [c](Recorder* r) { metaRecord(r, META_SETTEXTCOLOR, {int(c & 0xFFFF), int(c >> 16)}); });
}
COLORREF GetTextColor(HDC hdc) { return dcOf(hdc) ? getAttr(hdc, &DCState::textColor) : CLR_INVALID; }
int SetBkMode(HDC hdc, int m) {
    if (m != TRANSPARENT && m != OPAQUE) return 0;
    return setAttr(hdc, &DCState::bkMode, m, [m](Recorder* r) { metaRecord(r, META_SETBKMODE, {m}); });
}
int GetBkMode(HDC hdc) { return getAttr(hdc, &DCState::bkMode); }
UINT SetTextAlign(HDC hdc, UINT a) {
    return setAttr(hdc, &DCState::textAlign, a, [a](Recorder* r) { metaRecord(r, META_SETTEXTALIGN, {int(a)}); });
}
UINT GetTextAlign(HDC hdc) { return getAttr(hdc, &DCState::textAlign); }
int SetROP2(HDC hdc, int rop) {
    if (rop < R2_BLACK || rop > R2_WHITE) return 0;
    return setAttr(hdc, &DCState::rop2, rop, [rop](Recorder* r) { metaRecord(r, META_SETROP2, {rop}); });
}
int GetROP2(HDC hdc) { return getAttr(hdc, &DCState::rop2); }
int SetPolyFillMode(HDC hdc, int m) {
    if (m != ALTERNATE && m != WINDING) return 0;
    return setAttr(hdc, &DCState::polyFillMode, m, [m](Recorder* r) { metaRecord(r, META_SETPOLYFILLMODE, {m}); });
}
int GetPolyFillMode(HDC hdc) { return getAttr(hdc, &DCState::polyFillMode); }
int SetStretchBltMode(HDC hdc, int m) {
    // Accepts one value above COLORONCOLOR, which is HALFTONE.
    if (m < BLACKONWHITE || m > COLORONCOLOR + 1) return 0;
    return setAttr(hdc, &DCState::stretchMode, m, [m](Recorder* r) { metaRecord(r, META_SETSTRETCHBLTMODE, {m}); });
}
int GetStretchBltMode(HDC hdc) { return getAttr(hdc, &DCState::stretchMode); }
int SetTextCharacterExtra(HDC hdc, int e) {
    DC* dc = dcOf(hdc);
    // Zero is a valid earlier spacing, so failure needs a value of its own.
    if (!dc) return 0x80000000;
    return setAttr(hdc, &DCState::charExtra, e, [e](Recorder* r) { metaRecord(r, META_SETTEXTCHAREXTRA, {e}); });
}
int GetTextCharacterExtra(HDC hdc) { return getAttr(hdc, &DCState::charExtra); }

int SetTextJustification(HDC hdc, int extra, int count) {
    DC* dc = dcOf(hdc);
    if (!dc) return 0;
    if (dc->meta) metaRecord(dc->meta.get(), META_SETTEXTJUSTIFICATION, {count, extra});
    // A count of zero or less switches justification off, whatever `extra` says.
    dc->st.breakExtra = count > 0 ? extra : 0;
    dc->st.breakCount = count > 0 ? count : 0;
    dc->st.breakSeen = 0;
    return 1;
}

// Unlike the window and viewport origins, the brush origin leaves no metafile record.
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.brushOrg;
    dc->st.brushOrg = {x, y};
    return TRUE;
}
DWORD SetBrushOrg(HDC hdc, int x, int y) {
    POINT o{0, 0};
    return SetBrushOrgEx(hdc, x, y, &o) ? pack(o.x, o.y) : 0;
}
DWORD GetBrushOrg(HDC hdc) {
    DC* dc = dcOf(hdc);
    return dc ? pack(dc->st.brushOrg.x, dc->st.brushOrg.y) : 0;
}

// ---------------------------------------------------------------- pictures
namespace {
BOOL savePNG(cairo_surface_t* s, int x, int y, int w, int h, LPCSTR path) {
    if (!s || !path || w <= 0 || h <= 0) return FALSE;
    cairo_surface_flush(s);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(out);
    // The negative offset brings the source's (x, y) to the picture's (0, 0).
    cairo_set_source_surface(cr, s, -x, -y);
    // Copies the pixels outright instead of blending them, so the fresh surface beneath does not
    // show through.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    bool ok = win::seam::WriteOpaquePNG(out, path);
    cairo_surface_destroy(out);
    return ok;
}
}  // namespace

BOOL WinSaveDCPNG(HDC hdc, LPCSTR path) {
    DC* dc = dcOf(hdc);
    cairo_surface_t* s = targetOf(dc);
    if (!s) return FALSE;
    int x = dc->origin.x, y = dc->origin.y;
    // The picture runs from the DC's origin to the surface's far edges, cut by the limit. The clip
    // region is not applied. If nothing is left, savePNG sees a width or height of zero or less
    // and returns FALSE.
    int r = cairo_image_surface_get_width(s), b = cairo_image_surface_get_height(s);
    if (dc->type == DCType::Memory) r = dc->st.bitmap->width, b = dc->st.bitmap->height;
    if (dc->limit) {
        x = std::max(x, dc->limit->left);
        y = std::max(y, dc->limit->top);
        r = std::min(r, dc->limit->right);
        b = std::min(b, dc->limit->bottom);
    }
    return savePNG(s, x, y, r - x, b - y, path);
}

BOOL WinSaveBitmapPNG(HBITMAP hbm, LPCSTR path) {
    auto* bm = as<BitmapObj>(hbm);
    return bm ? savePNG(bm->surface, 0, 0, bm->width, bm->height, path) : FALSE;
}
