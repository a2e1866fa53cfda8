// GDI objects: the handle registry, stock objects, pens, brushes, palettes, bitmap records,
// SelectObject / DeleteObject / GetObject, and colour resolution.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "gdi/internal.h"
#include "win/kernel.h"

namespace win::gdi {

namespace {
// A function-local static is built on first use, so objects created while other static data is
// still initialising can already register. The set only records addresses and owns nothing.
std::unordered_set<const Object*>& registry() {
    static std::unordered_set<const Object*> r;
    return r;
}
// Serials only grow, so an object placed at a freed object's address can still be told apart from
// it.
uint64_t nextSerial = 1;
}  // namespace

Object::Object(Kind k) : kind(k), serial(nextSerial++) { registry().insert(this); }
Object::~Object() { registry().erase(this); }

// Compares the handle as an address and never dereferences it, so a stale or garbage value gives
// nullptr rather than a bad read.
Object* lookup(const void* h) {
    if (!h) return nullptr;
    auto& r = registry();
    auto it = r.find(static_cast<const Object*>(h));
    return it == r.end() ? nullptr : const_cast<Object*>(*it);
}

// Computes a * b / c in 64 bits, rounding halves away from zero. For (-7, 1, 2) the magnitudes
// give (7 + 1) / 2 = 4 and the sign makes it -4. Division by zero and results beyond 0x7FFFFFFF in
// magnitude return -1, which callers can't tell from a real -1.
int muldiv(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t p = int64_t(a) * b;
    bool neg = (p < 0) != (c < 0);
    uint64_t up = p < 0 ? uint64_t(-p) : uint64_t(p);
    // Widening before the negation matters for the smallest int, whose positive counterpart
    // doesn't fit in 32 bits.
    uint64_t uc = c < 0 ? uint64_t(-int64_t(c)) : uint64_t(c);
    uint64_t q = (up + uc / 2) / uc;
    if (q > 0x7FFFFFFFULL) return -1;
    return neg ? -int(q) : int(q);
}

// Drops only this object's reference. A palette that lists the surface in shownOn holds its own,
// so the pixels can outlive the bitmap.
BitmapObj::~BitmapObj() {
    if (surface) cairo_surface_destroy(surface);
}

// The surface is ARGB32 whatever bitsPixel says; the depth is merely recorded for code that
// reports or packs the bitmap. Sizes below 1 become 1, and the pixels start as opaque black.
BitmapObj* newBitmap(int w, int h, int bitsPixel) {
    auto* b = new BitmapObj;
    b->width = std::max(w, 1);
    b->height = std::max(h, 1);
    b->bitsPixel = bitsPixel;
    b->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b->width, b->height);
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // or it may work from stale cached contents.
    cairo_surface_flush(b->surface);
    auto* px = cairo_image_surface_get_data(b->surface);
    int stride = cairo_image_surface_get_stride(b->surface);
    for (int y = 0; y < b->height; ++y) {
        // The stride counts bytes, so the row offset is added before the cast to 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(px + size_t(y) * stride);
        std::fill(row, row + b->width, 0xFF000000u);
    }
    cairo_surface_mark_dirty(b->surface);
    return b;
}

// ---------------------------------------------------------------- colours
namespace {
// The order matters: the first ten entries fill system slots 0 to 9 and the last ten fill 246 to
// 255, and resolveColor indexes the table directly.
const PALETTEENTRY kSystemPalette[20] = {
    {0, 0, 0, 0},       {0x80, 0, 0, 0},    {0, 0x80, 0, 0},       {0x80, 0x80, 0, 0},
    {0, 0, 0x80, 0},    {0x80, 0, 0x80, 0}, {0, 0x80, 0x80, 0},    {0xC0, 0xC0, 0xC0, 0},
    {0xC0, 0xDC, 0xC0, 0}, {0xA6, 0xCA, 0xF0, 0}, {0xFF, 0xFB, 0xF0, 0}, {0xA0, 0xA0, 0xA4, 0},
    {0x80, 0x80, 0x80, 0}, {0xFF, 0, 0, 0},    {0, 0xFF, 0, 0},       {0xFF, 0xFF, 0, 0},
    {0, 0, 0xFF, 0},    {0xFF, 0, 0xFF, 0}, {0, 0xFF, 0xFF, 0},    {0xFF, 0xFF, 0xFF, 0},
};
// Packed as 0x00RRGGBB, unlike a COLORREF, which keeps red in the low byte. These are also the
// first 16 entries of default256.
const uint32_t kVga16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                             0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                             0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Picks the smallest squared RGB distance, with all channels weighted equally. Ties keep the lower
// index, so table order decides them. The table needs at least one entry, since table[0] is
// returned when nothing is compared.
uint32_t nearestOf(const uint32_t* table, int n, uint32_t rgb) {
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < n; ++i) {
        long dr = long((table[i] >> 16) & 0xFF) - long((rgb >> 16) & 0xFF);
        long dg = long((table[i] >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
        long db = long(table[i] & 0xFF) - long(rgb & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) bestD = d, best = i;
    }
    return table[best];
}
}  // namespace

// WIN_DISPLAY_COLORS=2, 16 or 256 emulates a monochrome, 16- or 256-colour display: solid
// colours snap to black or white, the VGA colours or the 256-colour default palette.
int displayColors() {
    // The variable is read once, on the first call; later changes to the environment have no
    // effect. Unset, non-numeric or other values give 0, meaning no emulation.
    static int colors = [] {
        const char* v = std::getenv("WIN_DISPLAY_COLORS");
        int n = v ? std::atoi(v) : 0;
        return n == 2 || n == 16 || n == 256 ? n : 0;
    }();
    return colors;
}

// The 256-colour default table: 16 VGA colours, a 6x6x6 cube, then greys (0x00RRGGBB).
const uint32_t* default256() {
    static uint32_t t[256];
    static bool done = false;
    if (!done) {
        int n = 0;
        for (uint32_t c : kVga16) t[n++] = c;
        // Six levels in steps of 51 run from 0 to 255. The cube adds 216 entries to the 16 before
        // it, leaving 24 of the 256 for greys.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) t[n++] = uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51);
        // The 24 greys run from 8 to 238 in steps of 10, so they repeat neither black nor white.
        for (int i = 0; n < 256; ++i, ++n) {
            uint32_t v = uint32_t(8 + i * 10);
            t[n] = v << 16 | v << 8 | v;
        }
        done = true;
    }
    return t;
}
const uint32_t* vga16() { return kVga16; }
const PALETTEENTRY* staticColors() { return kSystemPalette; }
uint32_t nearestIn(const uint32_t* table, int n, uint32_t rgb) { return nearestOf(table, n, rgb); }

uint32_t nearestDisplayColor(uint32_t rgb) {
    switch (displayColors()) {
    case 2: {  // black or white by brightness
        // The weights add up to 100, so lum runs from 0 to 25500 and the threshold is level 128
        // times 100. Grey 128 gives 12800 and turns white, grey 127 gives 12700 and turns black;
        // pure red gives 7650 and is black too.
        int lum = int((rgb >> 16) & 0xFF) * 30 + int((rgb >> 8) & 0xFF) * 59 + int(rgb & 0xFF) * 11;
        return lum >= 12800 ? 0xFFFFFF : 0;
    }
    case 16: return nearestOf(kVga16, 16, rgb);
    case 256: return nearestOf(default256(), 256, rgb);
    default: return rgb & 0xFFFFFF;
    }
}

uint32_t entryRGB(const PALETTEENTRY& e) { return uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue; }

// Turns a COLORREF into 0x00RRGGBB, with its top byte choosing the path: 0x01 is a palette index,
// 0x02 asks for the nearest palette entry, and the rest is plain RGB snapped to the display. So
// 0x00563412 becomes 0x123456 before snapping. A null dc acts like a DC without a palette.
uint32_t resolveColor(const DC* dc, COLORREF c) {
    const PaletteObj* pal = dc ? dc->st.palette : nullptr;
    if ((c >> 24) == 0x01) {
        WORD i = WORD(c & 0xFFFF);
        // shownColor doesn't check an index against the entries, so the range test must come
        // first. Indices the palette lacks fall back to the 20 static colours, then to black.
        if (pal && i < pal->entries.size()) return shownColor(pal, i);
        return i < 20 ? entryRGB(kSystemPalette[i]) : 0;
    }
    uint32_t rgb = uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
    // An empty palette has to be excluded here because GetNearestPaletteIndex would return
    // CLR_INVALID, which is no usable index. Such colours are treated as plain RGB.
    if ((c >> 24) == 0x02 && pal && !pal->entries.empty()) {
        UINT i = GetNearestPaletteIndex(handle<HPALETTE>(const_cast<PaletteObj*>(pal)), c & 0xFFFFFF);
        return shownColor(pal, i);
    }
    return nearestDisplayColor(rgb);
}

// ---------------------------------------------------------------- stock objects
namespace {
PenObj* makePen(UINT style, int width, COLORREF c) {
    auto* p = new PenObj;
    p->lp.lopnStyle = style;
    p->lp.lopnWidth = {width, 0};
    p->lp.lopnColor = c;
    return p;
}
BrushObj* makeBrush(UINT style, COLORREF c, intptr_t hatch) {
    auto* b = new BrushObj;
    b->lb.lbStyle = style;
    b->lb.lbColor = c;
    b->lb.lbHatch = hatch;
    return b;
}
FontObj* makeFont(int height, int weight, BYTE pitch, const char* face, BYTE charset = ANSI_CHARSET) {
    auto* f = new FontObj;
    f->lf.lfHeight = height;
    f->lf.lfWeight = weight;
    f->lf.lfPitchAndFamily = pitch;
    f->lf.lfCharSet = charset;
    std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
    return f;
}
}  // namespace

// The first call builds the whole table, and later calls return the same pointers, so stock
// handles can be compared. An index out of range or without an object gives nullptr.
Object* stockObject(int index) {
    static Object* table[17] = {};
    static bool made = false;
    if (!made) {
        made = true;
        table[WHITE_BRUSH] = makeBrush(BS_SOLID, RGB(255, 255, 255), 0);
        table[LTGRAY_BRUSH] = makeBrush(BS_SOLID, RGB(0xC0, 0xC0, 0xC0), 0);
        table[GRAY_BRUSH] = makeBrush(BS_SOLID, RGB(0x80, 0x80, 0x80), 0);
        table[DKGRAY_BRUSH] = makeBrush(BS_SOLID, RGB(0x40, 0x40, 0x40), 0);
        table[BLACK_BRUSH] = makeBrush(BS_SOLID, RGB(0, 0, 0), 0);
        table[NULL_BRUSH] = makeBrush(BS_NULL, 0, 0);
        table[WHITE_PEN] = makePen(PS_SOLID, 0, RGB(255, 255, 255));
        table[BLACK_PEN] = makePen(PS_SOLID, 0, RGB(0, 0, 0));
        table[NULL_PEN] = makePen(PS_NULL, 0, 0);
        table[OEM_FIXED_FONT] = makeFont(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Terminal", OEM_CHARSET);
        table[ANSI_FIXED_FONT] = makeFont(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier");
        table[ANSI_VAR_FONT] = makeFont(12, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "Helv");
        table[SYSTEM_FONT] = makeFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System");
        table[DEVICE_DEFAULT_FONT] = makeFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System");
        auto* pal = new PaletteObj;
        pal->entries.assign(kSystemPalette, kSystemPalette + 20);
        table[DEFAULT_PALETTE] = pal;
        table[SYSTEM_FIXED_FONT] = makeFont(16, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Fixedsys");
        // The flag makes DeleteObject leave these objects alone and the palette setters refuse
        // them. Unassigned table positions are null and must be skipped.
        for (Object* o : table)
            if (o) o->stock = true;
    }
    return index >= 0 && index < 17 ? table[index] : nullptr;
}

// The 1x1 monochrome bitmap every new memory DC holds.
BitmapObj* stockBitmap() {
    static BitmapObj* b = [] {
        BitmapObj* s = newBitmap(1, 1, 1);
        s->stock = true;
        return s;
    }();
    return b;
}

// Replaces only the current state; the saved states and dc->surface are untouched. No bitmap is
// chosen here, so a memory DC has to be given one separately.
void resetState(DC* dc) {
    dc->st = DCState{};
    dc->st.pen = static_cast<PenObj*>(stockObject(BLACK_PEN));
    dc->st.brush = static_cast<BrushObj*>(stockObject(WHITE_BRUSH));
    dc->st.font = static_cast<FontObj*>(stockObject(SYSTEM_FONT));
    dc->st.palette = static_cast<PaletteObj*>(stockObject(DEFAULT_PALETTE));
}

namespace {
// Walks every live object to find the DCs, so the cost grows with the number of objects.
bool inUse(const Object* o) {
    auto uses = [o](const DCState& s) {
        return s.pen == o || s.brush == o || s.font == o || s.palette == o || s.bitmap == o;
    };
    for (const Object* x : registry()) {
        if (x->kind != Kind::DC) continue;
        auto* dc = static_cast<const DC*>(x);
        if (uses(dc->st)) return true;
        // Saved states count as uses, because restoring one would bring its pointers back into the
        // DC.
        for (auto& s : dc->saved)
            if (uses(s)) return true;
    }
    return false;
}
}  // namespace

// Replaces the object with the stock default in the current and saved states of every DC, so that
// none keeps a pointer to it. Bitmaps are not covered. The object itself is not deleted.
void forgetObject(Object* o) {
    if (!o) return;
    auto scrub = [o](DCState& s) {
        if (s.pen == o) s.pen = static_cast<PenObj*>(stockObject(BLACK_PEN));
        if (s.brush == o) s.brush = static_cast<BrushObj*>(stockObject(WHITE_BRUSH));
        if (s.font == o) s.font = static_cast<FontObj*>(stockObject(SYSTEM_FONT));
        if (s.palette == o) s.palette = static_cast<PaletteObj*>(stockObject(DEFAULT_PALETTE));
    };
    for (const Object* x : registry()) {
        if (x->kind != Kind::DC) continue;
        auto* dc = const_cast<DC*>(static_cast<const DC*>(x));
        scrub(dc->st);
        for (auto& s : dc->saved) scrub(s);
    }
}

}  // namespace win::gdi

using namespace win::gdi;

HGDIOBJ GetStockObject(int index) { return stockObject(index); }

int GetObjectType(HGDIOBJ obj) {
    Object* o = lookup(obj);
    if (!o) return 0;
    switch (o->kind) {
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    case Kind::Palette: return OBJ_PAL;
    case Kind::MetaFile: return OBJ_METAFILE;
    case Kind::DC: {
        auto* dc = static_cast<DC*>(o);
        // One DC kind covers three object types, so dc->type decides which is reported.
        return dc->type == DCType::Meta ? OBJ_METADC : dc->type == DCType::Memory ? OBJ_MEMDC : OBJ_DC;
    }
    }
    return 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // An unknown style becomes a solid pen instead of failing, whereas CreateHatchBrush returns
    // null for a bad hatch.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) style = PS_SOLID;
    return handle<HPEN>(makePen(UINT(style), std::max(width, 0), color));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    return pen ? CreatePen(int(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) { return handle<HBRUSH>(makeBrush(BS_SOLID, color, 0)); }

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
    return handle<HBRUSH>(makeBrush(BS_HATCHED, color, hatch));
}

// Copies at most the top-left 8x8 pixels, so the brush doesn't depend on the bitmap afterwards.
HBRUSH CreatePatternBrush(HBITMAP hbm) {
    auto* bm = as<BitmapObj>(hbm);
    if (!bm) return nullptr;
    auto* b = makeBrush(BS_PATTERN, 0, 0);
    b->patW = std::min(bm->width, 8);
    b->patH = std::min(bm->height, 8);
    b->mono = bm->bitsPixel == 1;
    cairo_surface_flush(bm->surface);
    auto* px = cairo_image_surface_get_data(bm->surface);
    int stride = cairo_image_surface_get_stride(bm->surface);
    for (int y = 0; y < b->patH; ++y)
        for (int x = 0; x < b->patW; ++x) {
            // The mask removes the alpha byte; without it an opaque white pixel would read
            // 0xFFFFFFFF and fail the white test for monoBits.
            uint32_t v = reinterpret_cast<uint32_t*>(px + size_t(y) * stride)[x] & 0xFFFFFF;
            b->pat.push_back(v);
            b->monoBits.push_back(v == 0xFFFFFF);
        }
    // Packs just the cropped pattern, at 1 bit for a monochrome source and 24 bits otherwise.
    b->dib = packDIB(bm->surface, 0, 0, b->patW, b->patH, b->mono ? 1 : 24);
    return handle<HBRUSH>(b);
}

HBRUSH CreateDIBPatternBrushPt(const void* packed, UINT usage) {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    size_t size = 0;
    if (!packed || !decodePackedDIB(packed, usage, nullptr, &w, &h, &px, &size)) return nullptr;
    auto* b = makeBrush(BS_DIBPATTERN, usage, 0);
    b->patW = std::min(w, 8);
    b->patH = std::min(h, 8);
    // Rows are indexed by the full width w, not the cropped patW. In a DIB 16 pixels wide, x = 3,
    // y = 2 is px[35].
    for (int y = 0; y < b->patH; ++y)
        for (int x = 0; x < b->patW; ++x) b->pat.push_back(px[size_t(y) * w + x]);
    auto* p = static_cast<const uint8_t*>(packed);
    // Keeps the whole packed DIB, not just the 8x8 crop, so the caller may free its memory after
    // the call.
    b->dib.assign(p, p + size);
    b->dibUsage = usage;
    return handle<HBRUSH>(b);
}

// The packed DIB lives in a global memory block.
HBRUSH CreateDIBPatternBrush(HGLOBAL packed, UINT usage) {
    // The brush copies what it needs, so the block can be unlocked before returning. The unlock is
    // paired only with a lock that succeeded.
    void* p = GlobalLock(packed);
    HBRUSH b = p ? CreateDIBPatternBrushPt(p, usage) : nullptr;
    if (p) GlobalUnlock(packed);
    return b;
}

// The style decides what the other fields mean: lbHatch is a hatch number, a bitmap handle or a
// pointer to a packed DIB, and for a DIB pattern lbColor carries the usage.
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return nullptr;
    switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_NULL: return handle<HBRUSH>(makeBrush(BS_NULL, 0, 0));
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    case BS_DIBPATTERN: return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(lb->lbHatch), UINT(lb->lbColor));
    default: return nullptr;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    DC* dc = dcOf(hdc);
    Object* o = lookup(obj);
    if (!dc || !o) return nullptr;
    // A region isn't kept in the DC state like the other objects; the result is SelectClipRgn's
    // integer cast to a handle, not a previous object.
    if (o->kind == Kind::Region)
        return reinterpret_cast<HGDIOBJ>(intptr_t(SelectClipRgn(hdc, static_cast<HRGN>(obj))));
    Object* old = nullptr;
    switch (o->kind) {
    case Kind::Pen: old = dc->st.pen; dc->st.pen = static_cast<PenObj*>(o); break;
    case Kind::Brush: old = dc->st.brush; dc->st.brush = static_cast<BrushObj*>(o); break;
    case Kind::Font: old = dc->st.font; dc->st.font = static_cast<FontObj*>(o); break;
    case Kind::Bitmap: {
        auto* bm = static_cast<BitmapObj*>(o);
        if (dc->type != DCType::Memory || bm->discarded) return nullptr;
        // A bitmap belongs to one DC at a time, though selecting it again into the same DC is
        // allowed.
        if (bm->selectedIn && bm->selectedIn != dc) return nullptr;
        old = dc->st.bitmap;
        // The old bitmap must be released before the new one is claimed. If both are the same
        // bitmap, the reverse order would leave it marked as unselected.
        if (dc->st.bitmap) dc->st.bitmap->selectedIn = nullptr;
        dc->st.bitmap = bm;
        // The stock bitmap is shared by many memory DCs, so it never records an owner.
        bm->selectedIn = bm->stock ? nullptr : dc;
        dc->surface = bm->surface;
        // A new bitmap resets the clipping to its size.
        dc->st.clip.reset();
        break;
    }
    // Palettes end up here and are refused; SelectPalette handles them because it also takes the
    // background flag.
    default: return nullptr;
    }
    // Reached only after a successful selection, so refused objects aren't passed to the metafile.
    if (dc->meta) metaSelect(dc->meta.get(), o);
    return old;
}

// Stock objects report success without being deleted. An object that a DC still holds, even in a
// saved state, is refused and stays valid.
BOOL DeleteObject(HGDIOBJ obj) {
    Object* o = lookup(obj);
    if (!o || o->kind == Kind::DC || o->kind == Kind::MetaFile) return FALSE;
    if (o->stock) return TRUE;
    if (o->kind == Kind::Bitmap && static_cast<BitmapObj*>(o)->selectedIn) return FALSE;
    if (inUse(o)) return FALSE;
    // Must run before the delete, while the pointer still refers to a live object.
    metaObjectDeleted(o);
    delete o;
    return TRUE;
}

BOOL UnrealizeObject(HGDIOBJ obj) { return lookup(obj) ? TRUE : FALSE; }

// With a null out it returns the full size needed; otherwise it copies and returns at most size
// bytes, so a short buffer gets a truncated structure. An unknown handle or a negative size gives
// 0.
int GetObject(HGDIOBJ obj, int size, void* out) {
    Object* o = lookup(obj);
    if (!o || size < 0) return 0;
    auto give = [&](const void* src, int n) {
        if (!out) return n;
        n = std::min(n, size);
        std::memcpy(out, src, size_t(n));
        return n;
    };
    switch (o->kind) {
    case Kind::Pen: return give(&static_cast<PenObj*>(o)->lp, sizeof(LOGPEN));
    case Kind::Brush: return give(&static_cast<BrushObj*>(o)->lb, sizeof(LOGBRUSH));
    case Kind::Font: return give(&static_cast<FontObj*>(o)->lf, sizeof(LOGFONT));
    case Kind::Bitmap: {
        auto* b = static_cast<BitmapObj*>(o);
        BITMAP bm{};
        bm.bmWidth = b->width;
        bm.bmHeight = b->height;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = BYTE(b->bitsPixel);
        // Rows are rounded up to whole 16-bit words. At 1 bit per pixel, width 16 gives 2 bytes
        // and width 17 gives 4. This describes the nominal depth, not the stride of the ARGB32
        // surface.
        bm.bmWidthBytes = ((b->width * b->bitsPixel + 15) / 16) * 2;
        return give(&bm, sizeof(BITMAP));
    }
    case Kind::Palette: {
        // A palette reports only its entry count, as a WORD; the colours come from
        // GetPaletteEntries.
        WORD n = WORD(static_cast<PaletteObj*>(o)->entries.size());
        return give(&n, sizeof(WORD));
    }
    default: return 0;
    }
}

// ---------------------------------------------------------------- palettes
HPALETTE CreatePalette(const LOGPALETTE* lp) {
    if (!lp || lp->palNumEntries == 0 || lp->palNumEntries > 1024) return nullptr;
    auto* p = new PaletteObj;
    p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return handle<HPALETTE>(p);
}

// Compares against the logical entries, not the colours the display shows for them. Entry flags
// and the top byte of color are ignored, and ties go to the lower index.
UINT GetNearestPaletteIndex(HPALETTE hpal, COLORREF color) {
    auto* p = as<PaletteObj>(hpal);
    if (!p || p->entries.empty()) return CLR_INVALID;
    UINT best = 0;
    long bestD = -1;
    for (UINT i = 0; i < p->entries.size(); ++i) {
        const auto& e = p->entries[i];
        long dr = long(e.peRed) - GetRValue(color), dg = long(e.peGreen) - GetGValue(color),
             db = long(e.peBlue) - GetBValue(color);
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) bestD = d, best = i;
    }
    return best;
}

UINT GetPaletteEntries(HPALETTE hpal, UINT start, UINT count, PALETTEENTRY* out) {
    auto* p = as<PaletteObj>(hpal);
    if (!p || start >= p->entries.size()) return 0;
    // Clamps to the end of the palette: with 20 entries, start 18 and count 5 give 2. The start
    // check above keeps the subtraction from wrapping.
    UINT n = std::min<UINT>(count, UINT(p->entries.size()) - start);
    if (out) std::copy_n(p->entries.begin() + start, n, out);
    return n;
}

// Changes only the logical entries. Slots assigned by an earlier RealizePalette stay as they are
// until the palette is realized again.
UINT SetPaletteEntries(HPALETTE hpal, UINT start, UINT count, const PALETTEENTRY* in) {
    auto* p = as<PaletteObj>(hpal);
    if (!p || !in || p->stock || start >= p->entries.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(p->entries.size()) - start);
    std::copy_n(in, n, p->entries.begin() + start);
    return n;
}

BOOL ResizePalette(HPALETTE hpal, UINT n) {
    auto* p = as<PaletteObj>(hpal);
    if (!p || p->stock || n == 0 || n > 1024) return FALSE;
    // Added entries are black without flags. They have no slot until the next realization, so
    // shownColor uses their own colour meanwhile.
    p->entries.resize(n, PALETTEENTRY{0, 0, 0, 0});
    return TRUE;
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
    // The result is repacked from 0x00RRGGBB into COLORREF order. On the 16-colour display
    // RGB(250, 10, 10) comes back as RGB(255, 0, 0).
    uint32_t v = resolveColor(dcOf(hdc), color);
    return RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
}
