// Internals of GDI: object records behind the handles, DC state, regions, the pixel
// painter and the metafile recorder. Handles are pointers to these records; every handle
// coming in is checked against the live-object registry before use.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win/fonts.h"
#include "win/print.h"

typedef struct _FcPattern FcPattern;

namespace win::gdi {

enum class Kind { Pen, Brush, Font, Bitmap, Region, Palette, DC, MetaFile };

struct Object {
    explicit Object(Kind k);
    virtual ~Object();
    Kind kind;
    uint64_t serial;  // never reused, unlike addresses
    bool stock = false;
};

// Returns the live object of that kind behind a handle, or null.
Object* lookup(const void* h);
template <class T>
T* as(const void* h) {
    Object* o = lookup(h);
    return o && o->kind == T::kKind ? static_cast<T*>(o) : nullptr;
}
template <class H>
H handle(Object* o) {
    return reinterpret_cast<H>(o);
}

// Rounded a*b/c, halves away from zero; -1 when c is 0 (KERNEL's MulDiv has the same rule).
int muldiv(int a, int b, int c);

// ---------------------------------------------------------------- regions
// A set of pixels as y-x banded, non-overlapping rectangles, sorted by top then left.
struct Region {
    std::vector<RECT> rects;
    bool empty() const { return rects.empty(); }
    RECT box() const;
    int type() const;
    bool contains(int x, int y) const;
    bool intersects(const RECT& r) const;
    void offset(int dx, int dy);
    static Region rect(int l, int t, int r, int b);
    static Region combine(const Region& a, const Region& b, int mode);
    bool operator==(const Region& o) const;
};

struct RegionObj : Object {
    static constexpr Kind kKind = Kind::Region;
    RegionObj() : Object(kKind) {}
    Region rgn;
};

// ---------------------------------------------------------------- pens, brushes, palettes
struct PenObj : Object {
    static constexpr Kind kKind = Kind::Pen;
    PenObj() : Object(kKind) {}
    LOGPEN lp{};
};

struct BrushObj : Object {
    static constexpr Kind kKind = Kind::Brush;
    BrushObj() : Object(kKind) {}
    LOGBRUSH lb{};
    // Pattern brushes: the pattern's pixels (0x00RRGGBB), and for a monochrome pattern the
    // bits (1 = background), drawn in the DC's text and background colours.
    int patW = 0, patH = 0;
    bool mono = false;
    std::vector<uint32_t> pat;
    std::vector<uint8_t> monoBits;
    std::vector<uint8_t> dib;  // packed DIB as given, for metafile records
    UINT dibUsage = DIB_RGB_COLORS;
};

struct PaletteObj : Object {
    static constexpr Kind kKind = Kind::Palette;
    PaletteObj() : Object(kKind) {}
    ~PaletteObj() override;
    std::vector<PALETTEENTRY> entries;
    // On the 256-colour display, once realized: the system palette slot of each entry, and
    // the surfaces it was realized on (referenced), which AnimatePalette recolours.
    std::vector<uint8_t> slots;
    std::vector<cairo_surface_t*> shownOn;
};
uint32_t entryRGB(const PALETTEENTRY& e);
// The colour an entry shows: its system palette slot's when realized on the 256-colour
// display, else its own.
uint32_t shownColor(const PaletteObj* pal, UINT index);

// ---------------------------------------------------------------- bitmaps
struct DC;
struct BitmapObj : Object {
    static constexpr Kind kKind = Kind::Bitmap;
    BitmapObj() : Object(kKind) {}
    ~BitmapObj() override;
    cairo_surface_t* surface = nullptr;  // ARGB32, alpha kept at 0xFF
    int width = 0, height = 0;
    int bitsPixel = 24;  // 1 for monochrome bitmaps: pixels are black or white only
    DC* selectedIn = nullptr;
    bool discardable = false;  // made by CreateDiscardableBitmap
    bool discarded = false;    // WinDiscardBitmap: selecting it fails from then on
};
BitmapObj* newBitmap(int w, int h, int bitsPixel);

// ---------------------------------------------------------------- fonts
struct Realized;
struct FontObj : Object {
    static constexpr Kind kKind = Kind::Font;
    FontObj() : Object(kKind) {}
    LOGFONT lf{};
};
// A font realized at a pixel size: FreeType face, metrics and widths in device pixels.
struct Realized {
    void* face = nullptr;  // FT_Face, shared with the other sizes of its file
    void* size = nullptr;  // FT_Size: activate it before using the face
    std::string family;    // the name GetTextFace reports
    TEXTMETRIC tm{};
    int widths[256]{};
    int emPixels = 0;
    int emX = 0;  // the pixel width of the em (scalable faces)
    bool underline = false, strikeOut = false, synthBold = false;
    bool oem = false;  // bytes are OEM code page characters
    bool symbol = false;  // a symbol or dingbat face: bytes are its own codes
    std::string file;     // the face's file and index in it (scalable faces)
    int fileIndex = 0;
    bool raster = false;  // a raster font: face is null, glyphs are filled in
    void* kept = nullptr;  // the face's glyph shapes kept between runs, at sizes kept
    struct Glyph {
        bool done = false;
        int left = 0, top = 0, w = 0, h = 0;
        std::vector<uint8_t> bits;  // one byte per pixel, 0 or 1
    };
    Glyph glyphs[256];
    Glyph scratch;
    const Glyph& glyph(unsigned char c);
};

// ---------------------------------------------------------------- DCs
// What a metafile DC records: the records after the header, and its object table.
struct Recorder {
    std::vector<uint16_t> words;
    std::string file;             // empty: a memory metafile
    std::vector<uint64_t> table;  // slot -> object serial, 0 when free
    DWORD maxRecord = 3;          // in words; the closing record at least
};

struct DCState {
    int mapMode = MM_TEXT;
    POINT winOrg{0, 0}, vpOrg{0, 0};
    SIZE winExt{1, 1}, vpExt{1, 1};
    PenObj* pen = nullptr;
    BrushObj* brush = nullptr;
    FontObj* font = nullptr;
    PaletteObj* palette = nullptr;
    BitmapObj* bitmap = nullptr;  // memory DCs
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    UINT textAlign = 0;
    int polyFillMode = ALTERNATE;
    int stretchMode = BLACKONWHITE;
    POINT brushOrg{0, 0};
    POINT cur{0, 0};
    int charExtra = 0;
    int breakExtra = 0, breakCount = 0;
    int breakSeen = 0;  // breaks drawn since SetTextJustification: the remainder carries on
    std::optional<Region> clip;  // device units; none: the whole device
};

enum class DCType { Display, Memory, IC, Surface, Meta, Printer };

// ---------------------------------------------------------------- printers
// A printer as its settings describe it, with the DEVMODE given to CreateDC applied.
struct PrinterDev {
    std::string device, driver, port;
    int dpiX = 300, dpiY = 300;
    int pageW = 2550, pageH = 3300;  // physical page, device pixels
    int offX = 75, offY = 75;        // printable area on the page
    int horzRes = 2400, vertRes = 3150;
    std::string technology;
    int rasterCaps = 0, textCaps = 0, numColors = 2;
    int bandHeight = 0;  // > 0 with RC_BANDING
    std::vector<std::string> fonts;
    bool png = false;
    std::string file;
    bool banding() const { return (rasterCaps & RC_BANDING) && bandHeight > 0; }
};
// A run of text as drawn on a printed page: the face's file, its em in device pixels, the
// baseline's angle (radians, counterclockwise), each glyph's index and pen point (page
// pixels, on the baseline) and the characters as UTF-8, one cluster of `bytes` per glyph.
// Written under the page's image so the text can be found.
struct PrintedRun {
    std::string file;
    int index = 0;
    double emX = 0, emY = 0;
    double angle = 0;
    std::vector<uint32_t> glyphs;
    std::vector<double> xs, ys;
    std::string utf8;
    std::vector<int> bytes;
};
// A running print job of a printer DC.
struct PrintJob {
    std::vector<PrintedRun> runs;  // the current page's text
    std::string output, temp;                               // final path; what is written until EndDoc
    std::vector<std::pair<std::string, std::string>> pngs;  // PNG pages: temp, final
    cairo_surface_t* pdf = nullptr;
    ABORTPROC abort = nullptr;
    bool started = false;  // StartDoc succeeded
    bool failed = false;   // aborted or failed: nothing is kept
    int pages = 0;
    int band = 0;  // NEXTBAND: bands given out on this page
};
// Device capabilities of a printer DC or IC.
int printerCaps(const PrinterDev& p, int index);

// Where a styled pen's dash pattern stands after a LineTo, so the next LineTo goes on with
// it; MoveTo starts the pattern afresh.
struct LineStyleState {
    size_t seg = 0;
    int left = 0;
    bool live = false;
};

struct DC : Object {
    static constexpr Kind kKind = Kind::DC;
    DC() : Object(kKind) {}
    ~DC() override;
    DCType type = DCType::Display;
    cairo_surface_t* surface = nullptr;  // what it draws on (not owned except the display's)
    POINT origin{0, 0};                  // device (0,0) in surface pixels
    std::optional<RECT> limit;           // surface pixels USER allows
    std::optional<SIZE> extent;          // a window DC: its device size (the surface may hold less)
    DCState st;
    std::vector<DCState> saved;
    std::unique_ptr<Recorder> meta;
    bool realizing = false;
    LineStyleState lineStyle;
    std::shared_ptr<PrinterDev> printer;  // printer DCs and ICs
    std::unique_ptr<PrintJob> job;        // printer DCs: the running job
    bool pairKerning = false;
    bool paletteBackground = false;  // SelectPalette's forceBackground
};
// Printer DCs: made by CreateDC/CreateIC for a driver other than DISPLAY, or null.
DC* makePrinterDC(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devmode, bool ic);
// Ends a printer DC's job without output (DeleteDC of a DC with a job running).
void dropPrintJob(DC* dc);
// Device pixels per inch of a DC (the printer's, else the display's).
int dpiX(const DC* dc);
int dpiY(const DC* dc);

DC* dcOf(HDC h);
// The target surface of a raster DC, or null for metafile DCs and ICs.
cairo_surface_t* targetOf(DC* dc);
int deviceWidth(DC* dc);
int deviceHeight(DC* dc);

// Mapping.
POINT toDevice(const DC* dc, int x, int y);
POINT toLogical(const DC* dc, int x, int y);
int toDeviceDX(const DC* dc, int dx);  // a length along x, sign kept
int toDeviceDY(const DC* dc, int dy);
int toLogicalDX(const DC* dc, int dx);
int toLogicalDY(const DC* dc, int dy);
void defaultExtents(const DC* dc, int mode, SIZE* win, SIZE* vp);

// Colours: COLORREF (RGB, PALETTEINDEX, PALETTERGB) to 0x00RRGGBB for this DC.
uint32_t resolveColor(const DC* dc, COLORREF c);
uint32_t nearestDisplayColor(uint32_t rgb);
int displayColors();              // 0 (true colour), 16 or 256 from WIN_DISPLAY_COLORS
const uint32_t* default256();     // the 256-colour table (0x00RRGGBB)
const uint32_t* vga16();          // the 16 VGA colours
const PALETTEENTRY* staticColors();  // the 20 static colours of a palette display
uint32_t nearestIn(const uint32_t* table, int n, uint32_t rgb);
BitmapObj* stockBitmap();

// Stock objects and selection bookkeeping.
Object* stockObject(int index);
void resetState(DC* dc);

// ---------------------------------------------------------------- painting
// Pixel coverage in surface coordinates over a bounding box.
struct Mask {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<uint8_t> a;
    void init(int x, int y, int ww, int hh);
    void set(int x, int y) {
        x -= x0;
        y -= y0;
        if (x >= 0 && y >= 0 && x < w && y < h) a[size_t(y) * w + x] = 1;
    }
    bool get(int x, int y) const {
        x -= x0;
        y -= y0;
        return x >= 0 && y >= 0 && x < w && y < h && a[size_t(y) * w + x];
    }
};
// Rectangles of the surface the DC may touch, in surface pixels.
std::vector<RECT> clipRects(DC* dc);
uint32_t rop2Apply(int rop2, uint32_t pen, uint32_t dst);
uint32_t rop3Apply(uint8_t rop, uint32_t p, uint32_t s, uint32_t d);

// Painter entry points for text and DIB code (surface pixels).
void paintRectSolid(DC* dc, RECT r, uint32_t color);
void paintMaskSolid(DC* dc, const Mask& m, uint32_t color, const RECT* limit);
RECT surfaceRectOf(DC* dc, int l, int t, int r, int b);
void blitPixels(DC* dc, RECT dr, std::vector<uint32_t>&& src, std::vector<uint8_t>&& present, int w, int h,
                int sx, int sy, int sw, int sh, bool flipX, bool flipY, DWORD rop);
bool decodePackedDIB(const void* packed, UINT usage, const DC* dc, int* w, int* h, std::vector<uint32_t>* px,
                     size_t* packedSize);
// A packed DIB checked against the bytes that hold it (metafile records).
struct PackedDIB {
    int w = 0, h = 0, bitsPixel = 0;
    bool bottomUp = true;
    size_t headerBytes = 0;      // header and colour table
    std::vector<uint32_t> px;    // top-down, 0x00RRGGBB
};
bool decodePackedDIBBounded(const uint8_t* p, size_t avail, UINT usage, const DC* dc, PackedDIB* out);

// Metafile hooks used by the drawing files.
Recorder* recorderOf(HDC h);
void metaSelect(Recorder* r, Object* o);
// The object's slot in the recorder's table, recording its creation the first time.
int metaSlotFor(Recorder* r, Object* o);
void metaRecord(Recorder* r, WORD fn, std::initializer_list<int> words);
void metaRecordWords(Recorder* r, WORD fn, const std::vector<uint16_t>& words);
void metaObjectDeleted(Object* o);
void metaForget(Recorder* r);
// Drops every DC's reference to an object (stock objects take its place), without records.
void forgetObject(Object* o);
void metaAppendDIB(std::vector<uint16_t>& words, const std::vector<uint8_t>& dib);
// A packed DIB (24-bit) of a surface rectangle, for metafile blit records.
std::vector<uint8_t> packDIB(cairo_surface_t* s, int x, int y, int w, int h, int bitsPixel);

// Raster fonts: one size of a face, glyphs as one byte per pixel (rows of the glyph's width).
struct RasterSize {
    int pixHeight = 0, ascent = 0, internalLeading = 0, externalLeading = 0, points = 0;
    int avgWidth = 0, maxWidth = 0, weight = FW_NORMAL;
    BYTE italic = 0, underline = 0, strikeOut = 0, charSet = ANSI_CHARSET, pitchAndFamily = 0;
    BYTE firstChar = 0x20, lastChar = 0xFF, defaultChar = 0, breakChar = 0;
    int widths[256]{};
    std::vector<std::vector<uint8_t>> bits;  // 256 glyphs
};
struct RasterFace {
    std::string face;
    std::string file;  // the font resource file it came from; empty for built-in faces
    std::vector<RasterSize> sizes;  // by height
};
const RasterFace* findRasterFace(const std::string& name);
const std::vector<RasterFace>& rasterFaces();
// Faces and files of scalable fonts AddFontResource added.
std::string addedScalableFile(const std::string& family);
std::vector<std::string> addedScalableFamilies();
// .FON module or .FNT bytes to their fonts; false when there is none or it is damaged.
bool parseFontBytes(const uint8_t* p, size_t n, std::vector<std::pair<std::string, RasterSize>>* out);

// Font lookup: the current fontconfig configuration, loaded once and never rescanned (false
// when fontconfig cannot start); the best match for a pattern not yet substituted (null when
// none), which the caller destroys. Installed families GDI names itself come from the
// system's font list without the configuration's rule files.
bool StartFontConfig();
FcPattern* MatchFont(FcPattern* pat);

// Fonts, for the text file and DrawText.
Realized* realize(DC* dc);
FontObj* fontOf(DC* dc);
void fontsReset();

}  // namespace win::gdi
