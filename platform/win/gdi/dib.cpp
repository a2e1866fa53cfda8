// Bitmaps and DIBs: device bitmaps (monochrome or colour) on ARGB32 surfaces, DIB decoding
// and encoding (1, 4, 8, 24 and 32 bits, bottom-up or top-down rows, BI_RGB), and the DIB
// blits.
#include <algorithm>
#include <cstring>

#include "gdi/internal.h"

namespace win::gdi {

namespace {
// The largest picture accepted, in pixels: 8192 x 8192 is exactly this many and still passes. At 4
// bytes a pixel that is 256 MB.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

// What parseHeader learns about a DIB, with colours as 0xRRGGBB. It does not hold the pixels, so
// functions that decode take the bits as a separate pointer.
struct DibView {
    int w = 0, h = 0, bpp = 0;
    bool bottomUp = true;
    DWORD compression = BI_RGB;
    DWORD sizeImage = 0;              // biSizeImage: the bytes of compressed bits
    uint32_t masks[3] = {0, 0, 0};    // 16- and 32-bit pixels: red, green, blue
    std::vector<uint32_t> colors;
    // headerBytes covers the header, any masks and the colour table, so in a packed DIB the bits
    // start there. rowBytes includes the padding to 4 bytes.
    size_t headerBytes = 0, rowBytes = 0;
    bool rle() const { return compression == BI_RLE8 || compression == BI_RLE4; }
    // Bytes of the bits: the compressed size for RLE, else rows of rowBytes.
    size_t bitBytes(size_t rows) const { return rle() ? sizeImage : rowBytes * rows; }
};

// A channel of a bit-field pixel scaled to 8 bits.
uint32_t channel(uint32_t v, uint32_t mask) {
    if (!mask) return 0;
    // Counting trailing zeros is undefined for 0, which is why an empty mask returns first.
    int shift = __builtin_ctz(mask);
    uint32_t m = mask >> shift, c = (v & mask) >> shift;
    // Scales with rounding so that the largest value reaches 255. With mask 0x7C00, m is 31; a
    // channel of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255. The 64-bit product leaves
    // room for wide masks.
    return m == 0xFF ? c : uint32_t((uint64_t(c) * 255 + m / 2) / m);
}

constexpr DWORD kCoreHeaderSize = 12;  // BITMAPCOREHEADER: WORD width, height, planes, bit count

// Checks a header and fills `v`. `avail` bounds the bytes that header, masks and colours may take;
// callers that know no length pass SIZE_MAX. After a false return `v` may be half filled and must
// not be used.
bool parseHeader(const BITMAPINFO* bi, UINT usage, const DC* dc, DibView& v, size_t avail) {
    if (!bi || avail < kCoreHeaderSize) return false;
    BITMAPINFOHEADER h{};
    const auto* raw = reinterpret_cast<const uint8_t*>(bi);
    // Read byte by byte, so the header needs no alignment. The size field alone tells the short
    // header from the long ones.
    bool core = (raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t(raw[3]) << 24) == kCoreHeaderSize;
    if (core) {
        h.biSize = kCoreHeaderSize;
        h.biWidth = raw[4] | raw[5] << 8;
        // The short header's height is read as signed, so a negative one means top-down rows here
        // too; the width is taken as unsigned.
        h.biHeight = int16_t(raw[6] | raw[7] << 8);
        h.biBitCount = WORD(raw[10] | raw[11] << 8);
    } else {
        if (avail < sizeof(BITMAPINFOHEADER)) return false;
        std::memcpy(&h, bi, sizeof h);
    }
    // Headers longer than BITMAPINFOHEADER are accepted. Their extra fields are skipped, because
    // what follows is located by biSize.
    if ((!core && h.biSize < sizeof(BITMAPINFOHEADER)) || h.biSize > avail) return false;
    // INT32_MIN has no positive counterpart, so the negation below would overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
    v.w = h.biWidth;
    v.h = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    v.bottomUp = h.biHeight > 0;
    if (int64_t(v.w) * v.h > kMaxPixels) return false;
    v.bpp = h.biBitCount;
    if (v.bpp != 1 && v.bpp != 4 && v.bpp != 8 && v.bpp != 16 && v.bpp != 24 && v.bpp != 32) return false;
    // RLE8 holds 8-bit, RLE4 4-bit bottom-up pictures; bit fields 16- and 32-bit ones.
    v.compression = core ? BI_RGB : h.biCompression;
    v.sizeImage = h.biSizeImage;
    switch (v.compression) {
    case BI_RGB: break;
    case BI_RLE8:
    case BI_RLE4:
        // The compressed size must be given, because it is the limit decodeRLE reads up to.
        if (v.bpp != (v.compression == BI_RLE8 ? 8 : 4) || !v.bottomUp || v.sizeImage == 0) return false;
        break;
    case BI_BITFIELDS:
        if (v.bpp != 16 && v.bpp != 32) return false;
        break;
    default: return false;
    }
    // Default layouts: five bits a channel for 16-bit pixels, eight for 32-bit ones. BI_BITFIELDS
    // replaces them with the masks from the file.
    if (v.bpp == 16) v.masks[0] = 0x7C00, v.masks[1] = 0x03E0, v.masks[2] = 0x001F;
    if (v.bpp == 32) v.masks[0] = 0xFF0000, v.masks[1] = 0x00FF00, v.masks[2] = 0x0000FF;
    if (v.compression == BI_BITFIELDS) {
        // Three DWORD masks follow the header.
        if (h.biSize + 12 > avail) return false;
        std::memcpy(v.masks, raw + h.biSize, 12);
        if (!v.masks[0] || !v.masks[1] || !v.masks[2]) return false;
    }
    size_t ncolors = 0;
    if (v.bpp <= 8) {
        // Zero colours used means a full table, such as 256 for 8 bits. A table larger than the
        // pixels can index is refused.
        ncolors = h.biClrUsed ? h.biClrUsed : (1u << v.bpp);
        if (ncolors > (1u << v.bpp)) return false;
    }
    // Colour entries: palette indexes, RGBQUADs, or RGBTRIPLEs after a core header.
    size_t entry = usage == DIB_PAL_COLORS ? 2 : core ? 3 : 4;
    // An 8-bit DIB with a full table takes 40 + 256 * 4 = 1064 bytes before its bits, or 40 + 256
    // * 2 = 552 with palette indexes.
    v.headerBytes = h.biSize + ncolors * entry + (v.compression == BI_BITFIELDS ? 12 : 0);
    if (v.headerBytes > avail) return false;
    const uint8_t* ct = raw + h.biSize;
    for (size_t i = 0; i < ncolors; ++i) {
        const uint8_t* e = ct + i * entry;
        // Palette indexes are turned into colours now, through the DC's palette, so the decoders
        // need no DC.
        if (usage == DIB_PAL_COLORS) v.colors.push_back(resolveColor(dc, PALETTEINDEX(WORD(e[0] | e[1] << 8))));
        else v.colors.push_back(uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]);
    }
    // Filled up with black to the full size, so each index the pixels can hold finds an entry: a
    // 4-bit DIB with 10 colours gets 6 more.
    v.colors.resize(size_t(1) << std::min(v.bpp, 8), 0);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
    v.rowBytes = ((size_t(v.w) * v.bpp + 31) / 32) * 4;
    return true;
}

// One pixel of a stored row as 0xRRGGBB. It does not depend on the row's padding, so SetBitmapBits
// can use it for word-aligned rows. `x` must lie within the row.
uint32_t pixelAt(const DibView& v, const uint8_t* row, int x) {
    switch (v.bpp) {
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
    case 1: return v.colors[(row[x >> 3] >> (7 - (x & 7))) & 1];
    // The even pixel is the high half of the byte.
    case 4: return v.colors[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    case 8: return v.colors[row[x]];
    case 16: {
        uint32_t p = uint32_t(row[x * 2]) | uint32_t(row[x * 2 + 1]) << 8;
        return channel(p, v.masks[0]) << 16 | channel(p, v.masks[1]) << 8 | channel(p, v.masks[2]);
    }
    case 24: return uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3];
    default: {
        if (v.compression != BI_BITFIELDS) return uint32_t(row[x * 4 + 2]) << 16 | uint32_t(row[x * 4 + 1]) << 8 | row[x * 4];
        uint32_t p;
        // Copied because the row may not be aligned for a 32-bit read.
        std::memcpy(&p, row + x * 4, 4);
        return channel(p, v.masks[0]) << 16 | channel(p, v.masks[1]) << 8 | channel(p, v.masks[2]);
    }
    }
}

// RLE8 or RLE4 bits (`bytes` of them) into a top-down image. Pixels the runs skip (deltas,
// early ends of line or picture) take colour 0; a run past a row's end is cut there, past
// the last row ends the picture. Every read is checked against the bytes given.
void decodeRLE(const DibView& v, const uint8_t* bits, size_t bytes, std::vector<uint32_t>& px) {
    px.assign(size_t(v.w) * v.h, v.colors.empty() ? 0 : v.colors[0]);
    bool four = v.compression == BI_RLE4;
    int x = 0, row = 0;  // row counts from the bottom
    size_t i = 0;
    auto put = [&](int index) {
        // Pixels outside the picture are dropped here, so a delta may move past the edge without
        // harm. The row is turned over because it counts from the bottom.
        if (x < v.w && row < v.h) px[size_t(v.h - 1 - row) * v.w + x] = v.colors[size_t(index) & (four ? 15 : 255)];
        ++x;
    };
    // Codes come in byte pairs, so a single byte left at the end is ignored.
    while (i + 1 < bytes && row < v.h) {
        uint8_t n = bits[i], c = bits[i + 1];
        i += 2;
        if (n > 0) {
            // An encoded run repeats one byte. In RLE4 its two halves take turns: n = 5 with 0x2A
            // gives 2, A, 2, A, 2.
            for (int k = 0; k < n && x < v.w; ++k) put(four ? (k & 1 ? c & 15 : c >> 4) : c);
            continue;
        }
        if (c == 0) {  // end of line
            x = 0;
            ++row;
        } else if (c == 1) {  // end of picture
            break;
        } else if (c == 2) {  // delta
            // The two distances are one more byte pair, which has to be present before it is read.
            if (i + 1 >= bytes) break;
            x += bits[i];
            row += bits[i + 1];
            i += 2;
        } else {  // absolute run of c pixels, padded to a word
            size_t need = four ? (size_t(c) + 1) / 2 : c;
            if (i + need > bytes) break;
            for (int k = 0; k < c; ++k) put(four ? (k & 1 ? bits[i + k / 2] & 15 : bits[i + k / 2] >> 4) : bits[i + k]);
            // Skips the padding: 5 pixels of RLE4 need 3 bytes and take up 4.
            i += (need + 1) & ~size_t(1);
        }
    }
}

// Rows [start, start+lines) of a DIB (numbered from the bottom for bottom-up DIBs) into a
// top-down image with a presence flag per row.
void decodeRows(const DibView& v, const uint8_t* bits, UINT start, UINT lines, std::vector<uint32_t>& px,
                std::vector<uint8_t>& present) {
    if (v.rle()) {  // a compressed picture is decoded whole
        decodeRLE(v, bits, v.sizeImage, px);
        present.assign(size_t(v.h), 1);
        return;
    }
    px.assign(size_t(v.w) * v.h, 0);
    present.assign(size_t(v.h), 0);
    for (UINT k = 0; k < lines; ++k) {
        // 64-bit, so a large `start` cannot wrap round to a valid row.
        int64_t r = int64_t(start) + k;
        if (r >= v.h) break;
        // Row 0 of a bottom-up DIB is the picture's last line.
        int y = v.bottomUp ? v.h - 1 - int(r) : int(r);
        // `bits` begins at row `start`, so the offset uses k and not the row's number in the DIB.
        const uint8_t* row = bits + size_t(k) * v.rowBytes;
        for (int x = 0; x < v.w; ++x) px[size_t(y) * v.w + x] = pixelAt(v, row, x);
        present[size_t(y)] = 1;
    }
}

// nearestIn gives the matching colour, not its place, so the table is searched for it. If a colour
// occurs twice, the first index is used.
uint8_t nearestIndex(const uint32_t* table, int n, uint32_t rgb) {
    uint32_t c = nearestIn(table, n, rgb);
    for (int i = 0; i < n; ++i)
        if (table[i] == c) return uint8_t(i);
    return 0;
}

// Index 0 is black and 1 is white, so a set bit in a monochrome bitmap means white.
const uint32_t kMonoTable[2] = {0x000000, 0xFFFFFF};

// Colour table of a DIB of `bpp` bits made from a bitmap.
const uint32_t* tableFor(int bpp, int* n) {
    *n = bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : 0;
    // For 24 and 32 bits there is no table: the pointer is null and the count 0.
    return bpp == 1 ? kMonoTable : bpp == 4 ? vga16() : bpp == 8 ? default256() : nullptr;
}

// Writes one row of 32-bit pixels in the DIB format of `bpp`, matching colours to the fixed table
// for 8 bits and less. `rowBytes` must be large enough for `w` pixels.
void encodeRow(const uint32_t* src, int w, int bpp, uint8_t* row, size_t rowBytes) {
    // The 1- and 4-bit cases OR their pixels in, so the row has to start as zeros. This also
    // clears the padding.
    std::memset(row, 0, rowBytes);
    int n = 0;
    const uint32_t* table = tableFor(bpp, &n);
    for (int x = 0; x < w; ++x) {
        // Drops the alpha byte, which the tables do not have and which would spoil the match.
        uint32_t c = src[x] & 0xFFFFFF;
        switch (bpp) {
        case 1:
            if (nearestIndex(table, n, c)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        case 4: row[x >> 1] |= uint8_t(nearestIndex(table, n, c) << ((x & 1) ? 0 : 4)); break;
        case 8: row[x] = nearestIndex(table, n, c); break;
        case 24: row[x * 3] = uint8_t(c), row[x * 3 + 1] = uint8_t(c >> 8), row[x * 3 + 2] = uint8_t(c >> 16); break;
        default:
            row[x * 4] = uint8_t(c), row[x * 4 + 1] = uint8_t(c >> 8), row[x * 4 + 2] = uint8_t(c >> 16), row[x * 4 + 3] = 0;
        }
    }
}

struct Surf {
    uint8_t* data;
    int stride;
    uint32_t* row(int y) { return reinterpret_cast<uint32_t*>(data + size_t(y) * stride); }
};
Surf lock(BitmapObj* b) {
    // Cairo must finish pending drawing before its pixels are touched directly. Callers that write
    // through the result must mark the surface dirty afterwards.
    cairo_surface_flush(b->surface);
    return {cairo_image_surface_get_data(b->surface), cairo_image_surface_get_stride(b->surface)};
}

uint32_t monoOf(uint32_t c) {
    // Weighted brightness with weights that add up to 100, so it runs from 0 to 25500. The limit
    // matches grey 128: 0x808080 gives 12800 and turns white, 0x7F7F7F gives 12700 and turns
    // black.
    int lum = int((c >> 16) & 0xFF) * 30 + int((c >> 8) & 0xFF) * 59 + int(c & 0xFF) * 11;
    return lum >= 12800 ? 0xFFFFFF : 0;
}

// A memory DC follows its bitmap just when that is monochrome; otherwise the display's number of
// colours sets the depth.
int compatibleBits(DC* dc) {
    if (dc && dc->type == DCType::Memory && dc->st.bitmap && dc->st.bitmap->bitsPixel == 1) return 1;
    return displayColors() == 2 ? 1 : displayColors() == 16 ? 4 : displayColors() == 256 ? 8 : 24;
}

// The order matters: a table with white first does not count, because index 0 of a monochrome
// bitmap is black.
bool blackWhiteTable(const DibView& v) {
    return v.bpp == 1 && v.colors.size() >= 2 && v.colors[0] == 0 && v.colors[1] == 0xFFFFFF;
}
}  // namespace

bool decodePackedDIB(const void* packed, UINT usage, const DC* dc, int* w, int* h, std::vector<uint32_t>* px,
                     size_t* packedSize) {
    DibView v;
    // No length is known here, so the memory must hold the complete DIB its header describes. The
    // outputs are written just on success.
    if (!parseHeader(static_cast<const BITMAPINFO*>(packed), usage, dc, v, SIZE_MAX)) return false;
    std::vector<uint8_t> present;
    decodeRows(v, static_cast<const uint8_t*>(packed) + v.headerBytes, 0, UINT(v.h), *px, present);
    *w = v.w;
    *h = v.h;
    *packedSize = v.headerBytes + v.bitBytes(size_t(v.h));
    return true;
}

// Bounded form for metafile records: `avail` bytes hold header, colours and bits.
bool decodePackedDIBBounded(const uint8_t* p, size_t avail, UINT usage, const DC* dc, PackedDIB* out) {
    DibView v;
    if (!parseHeader(reinterpret_cast<const BITMAPINFO*>(p), usage, dc, v, avail)) return false;
    // The subtraction cannot wrap, since parseHeader has already refused headers longer than
    // `avail`.
    if (v.bitBytes(size_t(v.h)) > avail - v.headerBytes) return false;
    std::vector<uint8_t> present;
    decodeRows(v, p + v.headerBytes, 0, UINT(v.h), out->px, present);
    out->w = v.w;
    out->h = v.h;
    out->bitsPixel = v.bpp;
    out->bottomUp = v.bottomUp;
    out->headerBytes = v.headerBytes;
    return true;
}

// Copies a rectangle of a surface into one block: header, colour table, then bottom-up rows. A
// width or height below 1 is raised to 1, so the result is a valid DIB in any case.
std::vector<uint8_t> packDIB(cairo_surface_t* s, int x, int y, int w, int h, int bpp) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    int n = 0;
    const uint32_t* table = tableFor(bpp, &n);
    size_t rowBytes = ((size_t(w) * bpp + 31) / 32) * 4;
    // For 10 x 2 pixels of 8 bits: 40 bytes of header, 1024 of colours and two rows of 12 bytes,
    // 1088 in all.
    std::vector<uint8_t> out(sizeof(BITMAPINFOHEADER) + size_t(n) * 4 + rowBytes * h, 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof hd;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = WORD(bpp);
    hd.biSizeImage = DWORD(rowBytes * h);
    std::memcpy(out.data(), &hd, sizeof hd);
    for (int i = 0; i < n; ++i) {
        uint8_t* q = out.data() + sizeof hd + size_t(i) * 4;
        // Table entries are stored blue, green, red; the fourth byte stays zero from the initial
        // fill.
        q[0] = uint8_t(table[i]), q[1] = uint8_t(table[i] >> 8), q[2] = uint8_t(table[i] >> 16);
    }
    cairo_surface_flush(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s), sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int r = 0; r < h; ++r) {
        // The first row written is the rectangle's lowest line, as bottom-up order requires.
        int sy = y + h - 1 - r;
        for (int c = 0; c < w; ++c) {
            int sx = x + c;
            // Parts of the rectangle that lie off the surface come out white.
            row[size_t(c)] = sx >= 0 && sy >= 0 && sx < sw && sy < sh
                                 ? reinterpret_cast<const uint32_t*>(data + size_t(sy) * stride)[sx] & 0xFFFFFF
                                 : 0xFFFFFF;
        }
        encodeRow(row.data(), w, bpp, out.data() + sizeof hd + size_t(n) * 4 + rowBytes * r, rowBytes);
    }
    return out;
}

}  // namespace win::gdi

using namespace win::gdi;

// ---------------------------------------------------------------- device bitmaps
LONG SetBitmapBits(HBITMAP hbm, DWORD count, const void* bits) {
    auto* b = as<BitmapObj>(hbm);
    if (!b || !bits) return 0;
    int bpp = b->bitsPixel;
    // Device bitmap rows are padded to 2 bytes, not to 4 as in a DIB: 10 monochrome pixels take 2
    // bytes here and 4 there.
    size_t widthBytes = ((size_t(b->width) * bpp + 15) / 16) * 2;
    auto* p = static_cast<const uint8_t*>(bits);
    // A view filled in by hand, without a header, so that pixelAt can read device bitmap rows.
    DibView v;
    v.w = b->width;
    v.bpp = bpp;
    int n = 0;
    const uint32_t* table = tableFor(bpp, &n);
    v.colors.assign(table, table + n);
    v.colors.resize(size_t(1) << std::min(bpp, 8), 0);
    Surf s = lock(b);
    // Whole rows alone are taken: 25 bytes of 10-byte rows set two rows, and the return value is
    // 20.
    int rows = int(std::min<size_t>(size_t(b->height), count / widthBytes));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < b->width; ++x) s.row(y)[x] = 0xFF000000u | pixelAt(v, p + size_t(y) * widthBytes, x);
    // Tells cairo the pixels were changed behind its back; without it drawing could use stale
    // contents.
    cairo_surface_mark_dirty(b->surface);
    return LONG(rows * widthBytes);
}

LONG GetBitmapBits(HBITMAP hbm, LONG count, void* bits) {
    auto* b = as<BitmapObj>(hbm);
    if (!b || !bits || count <= 0) return 0;
    int bpp = b->bitsPixel;
    size_t widthBytes = ((size_t(b->width) * bpp + 15) / 16) * 2;
    // Rounds the caller's buffer down to whole rows; 0 comes back if not even one fits.
    int rows = int(std::min<size_t>(size_t(b->height), size_t(count) / widthBytes));
    Surf s = lock(b);
    // encodeRow gets a row padded to 4 bytes, of which the 2-byte padded part is copied out.
    // Encoding straight into the caller's buffer could run past its end.
    std::vector<uint8_t> row(((size_t(b->width) * bpp + 31) / 32) * 4);
    for (int y = 0; y < rows; ++y) {
        encodeRow(s.row(y), b->width, bpp, row.data(), row.size());
        std::memcpy(static_cast<uint8_t*>(bits) + size_t(y) * widthBytes, row.data(), widthBytes);
    }
    return LONG(rows * widthBytes);
}

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bitsPixel, const void* bits) {
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPixels) return nullptr;
    UINT total = planes * bitsPixel;
    // Takes the next depth the bitmaps support: a total of 3 bits becomes 4, and anything above 24
    // becomes 32.
    int bpp = total == 1 ? 1 : total <= 4 ? 4 : total <= 8 ? 8 : total <= 24 ? 24 : 32;
    BitmapObj* b = newBitmap(w, h, bpp);
    if (bits) SetBitmapBits(handle<HBITMAP>(b), DWORD(((size_t(w) * bpp + 15) / 16) * 2 * h), bits);
    return handle<HBITMAP>(b);
}

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
    return bm ? CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits) : nullptr;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int w, int h) {
    DC* dc = dcOf(hdc);
    if (!dc || w < 0 || h < 0 || int64_t(w) * h > kMaxPixels) return nullptr;
    // A zero width or height still gives a usable handle, to a monochrome bitmap of one pixel.
    if (w == 0 || h == 0) return handle<HBITMAP>(newBitmap(1, 1, 1));
    return handle<HBITMAP>(newBitmap(w, h, compatibleBits(dc)));
}

// An ordinary compatible bitmap with a mark, without which WinDiscardBitmap refuses it.
HBITMAP CreateDiscardableBitmap(HDC hdc, int w, int h) {
    HBITMAP hbm = CreateCompatibleBitmap(hdc, w, h);
    if (auto* b = as<BitmapObj>(hbm)) b->discardable = true;
    return hbm;
}

// Sets a flag and leaves the pixels in place. A bitmap still selected into a DC cannot be
// discarded.
BOOL WinDiscardBitmap(HBITMAP hbm) {
    auto* b = as<BitmapObj>(hbm);
    if (!b || !b->discardable || b->selectedIn) return FALSE;
    b->discarded = true;
    return TRUE;
}

// Decodes the rows given, copies those that fall on the bitmap and returns how many it wrote. The
// DC matters just for palette indexes in the colour table.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bi, UINT usage) {
    auto* b = as<BitmapObj>(hbm);
    DibView v;
    if (!b || !bits || !parseHeader(bi, usage, dcOf(hdc), v, SIZE_MAX)) return 0;
    std::vector<uint32_t> px;
    std::vector<uint8_t> present;
    decodeRows(v, static_cast<const uint8_t*>(bits), start, lines, px, present);
    Surf s = lock(b);
    int done = 0;
    for (int y = 0; y < std::min(v.h, b->height); ++y) {
        // Rows the caller did not supply keep the bitmap's present pixels instead of turning
        // black.
        if (!present[size_t(y)]) continue;
        // Bottom-up DIB rows land from the bitmap's bottom.
        int by = v.bottomUp ? b->height - v.h + y : y;
        if (by < 0 || by >= b->height) continue;
        for (int x = 0; x < std::min(v.w, b->width); ++x) {
            uint32_t c = px[size_t(y) * v.w + x];
            // Colours are reduced to black or white for a monochrome bitmap; at other depths they
            // are stored in full. The top byte makes the pixel opaque.
            s.row(by)[x] = 0xFF000000u | (b->bitsPixel == 1 ? monoOf(c) : c);
        }
        ++done;
    }
    cairo_surface_mark_dirty(b->surface);
    return done;
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* hd, DWORD init, const void* bits, const BITMAPINFO* bi,
                       UINT usage) {
    if (!hd) return nullptr;
    // The size comes from the header, which may be a core header.
    DibView size;
    // The header comes without a colour table, so it is parsed from a zeroed buffer with room for
    // the largest one. The colours read from it are not used.
    std::vector<uint8_t> probe(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
    // A short header has just 12 bytes to copy; taking 40 would read past it.
    std::memcpy(probe.data(), hd, hd->biSize == kCoreHeaderSize ? kCoreHeaderSize : sizeof(BITMAPINFOHEADER));
    if (!parseHeader(reinterpret_cast<const BITMAPINFO*>(probe.data()), DIB_RGB_COLORS, nullptr, size, probe.size()))
        return nullptr;
    int w = size.w, h = size.h;
    if (int64_t(w) * h > kMaxPixels) return nullptr;
    // The new bitmap takes the depth of the DC, not that of the DIB.
    int bpp = compatibleBits(dcOf(hdc));
    DibView v;
    // The exception: a two-colour DIB with black at 0 and white at 1 gives a monochrome bitmap
    // even on a colour display.
    if (bi && parseHeader(bi, usage, dcOf(hdc), v, SIZE_MAX) && blackWhiteTable(v)) bpp = 1;
    HBITMAP hbm = handle<HBITMAP>(newBitmap(w, h, bpp));
    if ((init & CBM_INIT) && bits && bi) SetDIBits(hdc, hbm, 0, UINT(h), bits, bi, usage);
    return hbm;
}

// Fills in the caller's header and colour table, then the rows asked for. With no `bits` it stops
// after the table and returns the bitmap's height, so a caller can ask for the format first and
// allocate biSizeImage bytes.
int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* bi, UINT usage) {
    auto* b = as<BitmapObj>(hbm);
    if (!b || !bi || bi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPINFOHEADER& h = bi->bmiHeader;
    // A bit count of zero leaves the choice to this function: 1 for a monochrome bitmap, otherwise
    // 24.
    int bpp = h.biBitCount ? h.biBitCount : (b->bitsPixel == 1 ? 1 : 24);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return 0;
    // Read before biHeight is overwritten below. A negative height on a call that just asks for
    // the format is answered with a positive one.
    bool topDown = bits && h.biHeight < 0;
    h.biWidth = b->width;
    h.biHeight = topDown ? -b->height : b->height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bpp);
    h.biCompression = BI_RGB;
    size_t rowBytes = ((size_t(b->width) * bpp + 31) / 32) * 4;
    h.biSizeImage = DWORD(rowBytes * b->height);
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    int n = 0;
    const uint32_t* table = tableFor(bpp, &n);
    // The caller's structure must have room for the whole table, 256 entries at 8 bits.
    for (int i = 0; i < n; ++i) {
        if (usage == DIB_PAL_COLORS) {
            reinterpret_cast<WORD*>(bi->bmiColors)[i] = WORD(i);
        } else {
            bi->bmiColors[i] = RGBQUAD{BYTE(table[i]), BYTE(table[i] >> 8), BYTE(table[i] >> 16), 0};
        }
    }
    if (!bits) return b->height;
    Surf s = lock(b);
    int done = 0;
    for (UINT k = 0; k < lines; ++k) {
        int64_t r = int64_t(start) + k;
        if (r >= b->height) break;
        int y = topDown ? int(r) : b->height - 1 - int(r);
        encodeRow(s.row(y), b->width, bpp, static_cast<uint8_t*>(bits) + size_t(k) * rowBytes, rowBytes);
        ++done;
    }
    return done;
}

// ---------------------------------------------------------------- DIB blits
namespace {
// Source-only raster operations onto a colour surface, sampled straight from the DIB's rows:
// a destination row decodes only the source rows it needs, so a large picture shrunk into a
// view costs a pass over its bytes, not a copy of it. The pixels are those blitPixels
// gives (the same sampling, and the same AND / OR of the source block when shrinking in
// BLACKONWHITE / WHITEONBLACK mode).
bool ropNeedsPattern(DWORD rop) {
    // The operation's code is a truth table whose high half holds the results with a set pattern
    // bit and the low half those with a clear one. If the halves are equal the pattern has no
    // influence: 0xCC (SRCCOPY) gives 0, 0xF0 (PATCOPY) does not.
    uint8_t t = uint8_t(rop >> 16);
    return ((t >> 4) ^ t) & 0x0F;
}

// `dr` is in surface coordinates and must not be empty, because its width and height are divisors.
// The source rectangle is in top-down rows. The DIB must be uncompressed, since its rows are found
// by multiplying with rowBytes.
void stretchDirect(DC* dc, RECT dr, const DibView& v, const uint8_t* bits, int sx, int sy, int sw, int sh, bool flipX,
                   bool flipY, DWORD rop) {
    cairo_surface_t* surf = targetOf(dc);
    std::vector<RECT> clip = clipRects(dc);
    if (!surf || clip.empty()) return;
    int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // The box around all clip rectangles limits the columns and rows worked on; the exact clip is
    // applied when pixels are written.
    RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const RECT& r : clip)
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
    int l = std::max(box.left, dr.left), t = std::max(box.top, dr.top), r = std::min(box.right, dr.right),
        b = std::min(box.bottom, dr.bottom);
    if (l >= r || t >= b) return;
    int mode = dc->st.stretchMode;
    // Source pixels are merged just when the picture shrinks along at least one axis; otherwise
    // each destination pixel takes a single source pixel.
    bool combine = (mode == BLACKONWHITE || mode == WHITEONBLACK) && (sw > dw || sh > dh);
    bool andMode = mode == BLACKONWHITE;
    // Source columns of each destination column, and the end of its block when combining.
    std::vector<int> ix(size_t(r - l)), ix1(size_t(r - l));
    int lo = INT32_MAX, hi = INT32_MIN;
    for (int x = l; x < r; ++x) {
        int ox = x - dr.left;
        if (flipX) ox = dw - 1 - ox;
        // Ten source columns shrunk to four start at 0, 2, 5 and 7, and their blocks end at 2, 5,
        // 7 and 10. The product is 64-bit to avoid overflow.
        int a = sx + int(int64_t(ox) * sw / dw);
        int e = std::min(v.w, sx + int(int64_t(ox + 1) * sw / dw));
        ix[size_t(x - l)] = a;
        // A block holds at least one column, even where the rounding gives the same start and end.
        ix1[size_t(x - l)] = combine ? std::max(e, a + 1) : a + 1;
        // Narrows the columns to decode to those some visible pixel uses. If there are none, the
        // function ends below without drawing.
        if (a >= 0 && a < v.w) lo = std::min(lo, a), hi = std::max(hi, std::min(v.w, ix1[size_t(x - l)]));
    }
    if (lo >= hi) return;
    std::vector<uint32_t> row(size_t(v.w)), acc(size_t(r - l));
    auto decode = [&](int iy) {
        int stored = v.bottomUp ? v.h - 1 - iy : iy;
        const uint8_t* p = bits + size_t(stored) * v.rowBytes;
        if (v.bpp == 24) {
            for (int x = lo; x < hi; ++x) row[size_t(x)] = uint32_t(p[x * 3 + 2]) << 16 | uint32_t(p[x * 3 + 1]) << 8 | p[x * 3];
        } else {
            for (int x = lo; x < hi; ++x) row[size_t(x)] = pixelAt(v, p, x);
        }
    };
    cairo_surface_flush(surf);
    uint8_t* data = cairo_image_surface_get_data(surf);
    int stride = cairo_image_surface_get_stride(surf);
    uint8_t code = uint8_t(rop >> 16);
    for (int y = t; y < b; ++y) {
        int oy = y - dr.top;
        if (flipY) oy = dh - 1 - oy;
        int iy = sy + int(int64_t(oy) * sh / dh);
        // Destination rows without a source row keep what they show.
        if (iy < 0 || iy >= v.h) continue;
        int iy1 = combine ? std::max(std::min(v.h, sy + int(int64_t(oy + 1) * sh / dh)), iy + 1) : iy + 1;
        for (int yy = iy; yy < iy1; ++yy) {
            decode(yy);
            for (int x = l; x < r; ++x) {
                size_t k = size_t(x - l);
                int a = ix[k];
                if (a < 0 || a >= v.w) continue;
                // The first source row of a block starts the value; the later ones carry on from
                // what the rows before left in `acc`.
                uint32_t c = yy == iy ? row[size_t(a)] : acc[k];
                // In the first row `c` already holds column a, so the merge starts one further on;
                // in later rows column a still has to be added.
                for (int xx = yy == iy ? a + 1 : a; xx < ix1[k]; ++xx) c = andMode ? (c & row[size_t(xx)]) : (c | row[size_t(xx)]);
                acc[k] = c;
            }
        }
        auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (const RECT& c : clip) {
            if (y < c.top || y >= c.bottom) continue;
            int cl = std::max(c.left, l), cr = std::min(c.right, r);
            for (int x = cl; x < cr; ++x) {
                size_t k = size_t(x - l);
                if (ix[k] < 0 || ix[k] >= v.w) continue;
                uint32_t s = acc[k];
                // SRCCOPY skips the general formula. Passing 0 as the pattern is harmless, because
                // StretchDIBits sends operations that need one elsewhere.
                out[x] = 0xFF000000u | (code == 0xCC ? s : rop3Apply(code, 0, s, out[x] & 0xFFFFFF));
            }
        }
    }
    cairo_surface_mark_dirty(surf);
}

// Joins header and bits, which the caller holds apart, into the packed form that a metafile record
// carries.
std::vector<uint16_t> dibWords(const BITMAPINFO* bi, const DibView& v, const void* bits, size_t bitBytes) {
    std::vector<uint8_t> packed(v.headerBytes + bitBytes);
    std::memcpy(packed.data(), bi, v.headerBytes);
    std::memcpy(packed.data() + v.headerBytes, bits, bitBytes);
    std::vector<uint16_t> w;
    metaAppendDIB(w, packed);
    return w;
}
}  // namespace

int SetDIBitsToDevice(HDC hdc, int xd, int yd, int w, int h, int xs, int ys, UINT start, UINT lines, const void* bits,
                      const BITMAPINFO* bi, UINT usage) {
    DC* dc = dcOf(hdc);
    DibView v;
    if (!dc || !bits || w <= 0 || h <= 0 || !parseHeader(bi, usage, dc, v, SIZE_MAX)) return 0;
    if (v.rle()) start = 0, lines = UINT(v.h);  // compressed bits hold the whole picture
    // Cuts the count to the rows the DIB has left: height 100, start 90 and 20 lines give 10. A
    // start past the end gives 0.
    lines = std::min<UINT>(lines, UINT(std::max(0, v.h - int(std::min<UINT>(start, UINT(v.h))))));
    if (Recorder* r = recorderOf(hdc)) {
        // The record's words run from the last parameter to the first, so the destination comes at
        // the end.
        std::vector<uint16_t> words{uint16_t(usage), uint16_t(lines), uint16_t(start), uint16_t(ys), uint16_t(xs),
                                    uint16_t(h), uint16_t(w), uint16_t(yd), uint16_t(xd)};
        auto d = dibWords(bi, v, bits, v.rle() ? v.sizeImage : v.rowBytes * lines);
        words.insert(words.end(), d.begin(), d.end());
        metaRecordWords(r, META_SETDIBTODEV, words);
        return int(lines);
    }
    if (!targetOf(dc)) return int(lines);
    // Only the scan lines given are decoded: a band of `lines` rows whose first (top-down)
    // row is `first` in the whole DIB.
    DibView band = v;
    band.h = int(lines);
    // The rows of a bottom-up DIB count from below: with height 100, start 20 and 10 lines, the
    // band begins at top-down row 70 and ends with row 79.
    int first = v.bottomUp ? v.h - int(start) - int(lines) : int(start);
    std::vector<uint32_t> px;
    std::vector<uint8_t> present;
    if (lines == 0) return 0;
    decodeRows(band, static_cast<const uint8_t*>(bits), 0, lines, px, present);
    // The source rectangle's origin is the DIB's lower left corner for bottom-up DIBs.
    int top = v.bottomUp ? v.h - ys - h : ys;
    POINT o = toDevice(dc, xd, yd);
    // Just the corner goes through the mapping mode; width and height are device pixels and are
    // used unscaled.
    RECT dr{o.x + dc->origin.x, o.y + dc->origin.y, o.x + dc->origin.x + w, o.y + dc->origin.y + h};
    // The source row is made relative to the band, because the decoded pixels begin at row
    // `first`.
    blitPixels(dc, dr, std::move(px), std::move(present), v.w, band.h, xs, top - first, w, h, false, false, SRCCOPY);
    return int(lines);
}

// Returns the DIB's full height whether or not pixels reach the screen; 0 means a bad handle,
// missing bits or an unusable header.
int StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, const void* bits,
                  const BITMAPINFO* bi, UINT usage, DWORD rop) {
    DC* dc = dcOf(hdc);
    DibView v;
    if (!dc || !bits || !parseHeader(bi, usage, dc, v, SIZE_MAX)) return 0;
    if (Recorder* r = recorderOf(hdc)) {
        std::vector<uint16_t> words{uint16_t(rop & 0xFFFF), uint16_t(rop >> 16), uint16_t(usage), uint16_t(hs),
                                    uint16_t(ws), uint16_t(ys), uint16_t(xs), uint16_t(hd), uint16_t(wd), uint16_t(yd),
                                    uint16_t(xd)};
        auto d = dibWords(bi, v, bits, v.bitBytes(size_t(v.h)));
        words.insert(words.end(), d.begin(), d.end());
        metaRecordWords(r, META_STRETCHDIB, words);
        return v.h;
    }
    if (!targetOf(dc) || ws == 0 || hs == 0) return v.h;
    // A negative width runs to the left: xs = 50 with ws = -20 covers the columns from 30 to 49.
    int sl = std::min(xs, xs + ws), sw = std::abs(ws), sh = std::abs(hs);
    // Turns the source rectangle into top-down rows. In a bottom-up DIB 100 high, ys = 10 and hs =
    // 30 lie 10 to 40 rows above the bottom, so they start at row 60.
    int st = v.bottomUp ? v.h - std::max(ys, ys + hs) : std::min(ys, ys + hs);
    // Both corners are converted, since a mapping mode can mirror an axis. The rectangle below is
    // put in order, and the mirroring lives on in the flip flags.
    POINT a = toDevice(dc, xd, yd), b = toDevice(dc, xd + wd, yd + hd);
    RECT dr{std::min(a.x, b.x) + dc->origin.x, std::min(a.y, b.y) + dc->origin.y, std::max(a.x, b.x) + dc->origin.x,
            std::max(a.y, b.y) + dc->origin.y};
    if (dr.left == dr.right || dr.top == dr.bottom) return v.h;
    // The picture is mirrored if either the destination or the source runs backwards; if both do,
    // the two cancel out.
    bool flipX = (a.x > b.x) != (ws < 0), flipY = (a.y > b.y) != (hs < 0);
    bool monoDest = dc->type == DCType::Memory && dc->st.bitmap && dc->st.bitmap->bitsPixel == 1;
    // The direct path needs rows it can reach by offset, an operation without a pattern and a
    // colour destination. Other cases decode the whole picture and go through blitPixels.
    if (!v.rle() && !ropNeedsPattern(rop) && !monoDest) {
        stretchDirect(dc, dr, v, static_cast<const uint8_t*>(bits), sl, st, sw, sh, flipX, flipY, rop);
        return v.h;
    }
    std::vector<uint32_t> px;
    std::vector<uint8_t> present;
    decodeRows(v, static_cast<const uint8_t*>(bits), 0, UINT(v.h), px, present);
    blitPixels(dc, dr, std::move(px), std::move(present), v.w, v.h, sl, st, sw, sh, flipX, flipY, rop);
    return v.h;
}
