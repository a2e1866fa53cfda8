// Row arithmetic, turns and colour conversions of the bitmap engine.
#include "pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bmp {

// Below 8 bits the division comes before any multiplication, and a remainder adds one byte: 10
// pixels at 1 bit give 10 / 8 = 1, plus 1 for the last two pixels, so 2.
DWORD rowBytes(DWORD w, WORD bits) {
    if (bits >= 8) return w * (bits / 8);
    DWORD per = 8u / bits;
    return w / per + (w % per ? 1 : 0);
}
// Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 pixels at 24 bits take 15
// bytes and a stride of 16.
DWORD rowStride(DWORD w, WORD bits) { return (rowBytes(w, bits) + 3) & ~3u; }

// For packed depths the high part of x picks the byte and the low part the shift. Column 5 at 2
// bits is in byte 1, shifted by 6 - 2 * 1 = 4. Other depths read as 0.
DWORD getPixel(const BYTE* row, DWORD x, WORD bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        case 4: return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
        case 8: return row[x];
        case 24: return row[3 * x] | row[3 * x + 1] << 8 | DWORD(row[3 * x + 2]) << 16;
        default: return 0;
    }
}

// Packed depths rewrite only the bits of column x, so neighbours in the same byte survive. The
// value is masked to the depth first, so an oversized v can't spill into them.
void setPixel(BYTE* row, DWORD x, WORD bits, DWORD v) {
    switch (bits) {
        case 1: {
            BYTE m = BYTE(0x80 >> (x & 7));
            row[x >> 3] = BYTE(v & 1 ? row[x >> 3] | m : row[x >> 3] & ~m);
            break;
        }
        case 2: {
            int s = 6 - 2 * int(x & 3);
            row[x >> 2] = BYTE((row[x >> 2] & ~(3 << s)) | (v & 3) << s);
            break;
        }
        case 4: {
            int s = x & 1 ? 0 : 4;
            row[x >> 1] = BYTE((row[x >> 1] & ~(15 << s)) | (v & 15) << s);
            break;
        }
        case 8: row[x] = BYTE(v); break;
        case 24:
            row[3 * x] = BYTE(v);
            row[3 * x + 1] = BYTE(v >> 8);
            row[3 * x + 2] = BYTE(v >> 16);
            break;
        default: break;
    }
}

void quarterTurn(const BYTE* src, BYTE* dst, DWORD w, DWORD h, WORD bits) {
    // 2-bit rows have no path here: they must be widened to 4 bits first, as chunkRows does for
    // tiles.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return;
    DWORD ss = rowStride(w, bits), ds = rowStride(h, bits);
    if (bits == 8) {
        for (DWORD i = 0; i < h; ++i) {
            const BYTE* s = src + size_t(i) * ss;
            for (DWORD j = 0; j < w; ++j) dst[size_t(w - 1 - j) * ds + i] = s[j];
        }
        return;
    }
    if (bits == 24) {
        for (DWORD i = 0; i < h; ++i) {
            const BYTE* s = src + size_t(i) * ss;
            for (DWORD j = 0; j < w; ++j) std::memcpy(dst + size_t(w - 1 - j) * ds + 3 * i, s + 3 * j, 3);
        }
        return;
    }
    if (bits == 1) {
        // Eight source rows give one destination byte per column.
        for (DWORD g = 0; g < h; g += 8) {
            // The last group may be short: with h = 10 the second group has n = 2, fills only the
            // top two bits and leaves the other six 0.
            DWORD n = std::min<DWORD>(8, h - g);
            for (DWORD j = 0; j < w; ++j) {
                BYTE b = 0;
                BYTE m = BYTE(0x80 >> (j & 7));
                for (DWORD k = 0; k < n; ++k)
                    if (src[size_t(g + k) * ss + (j >> 3)] & m) b |= BYTE(0x80 >> k);
                // The whole byte is stored at once, which spares a read and write of the
                // destination for every pixel.
                dst[size_t(w - 1 - j) * ds + (g >> 3)] = b;
            }
        }
        return;
    }
    for (DWORD i = 0; i < h; ++i)
        for (DWORD j = 0; j < w; ++j) setPixel(dst + size_t(w - 1 - j) * ds, i, 4, getPixel(src + size_t(i) * ss, j, 4));
}

void halfTurn(BYTE* rows, DWORD stride, DWORD w, DWORD h, WORD bits) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return;
    std::vector<BYTE> tmp(stride);
    // With an odd h the middle row has no partner and stays where it is; the second loop still
    // mirrors it.
    for (DWORD i = 0; i < h / 2; ++i) {
        BYTE* a = rows + size_t(i) * stride;
        BYTE* b = rows + size_t(h - 1 - i) * stride;
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
    for (DWORD i = 0; i < h; ++i) {
        BYTE* r = rows + size_t(i) * stride;
        if (bits == 8) {
            std::reverse(r, r + w);
        } else if (bits == 24) {
            // DWORD is unsigned, so w - 1 would wrap for an empty row; b = 0 ends the loop at
            // once. Whole pixels are swapped, which keeps blue, green, red in order.
            for (DWORD a = 0, b = w ? w - 1 : 0; a < b; ++a, --b)
                for (int c = 0; c < 3; ++c) std::swap(r[3 * a + c], r[3 * b + c]);
        } else {
            // Clearing the scratch row first leaves the padding bits after the last pixel at 0.
            // Reversing bytes would not do for packed pixels: with w = 5 at 1 bit the pixels would
            // end up at the wrong end of the byte.
            std::fill(tmp.begin(), tmp.end(), 0);
            for (DWORD x = 0; x < w; ++x) setPixel(tmp.data(), x, bits, getPixel(r, w - 1 - x, bits));
            std::memcpy(r, tmp.data(), stride);
        }
    }
}

// Pixel values stay 0 to 3, so the same colour table still fits. The two strides differ: 20 pixels
// take 8 bytes at 2 bits and 12 at 4 bits.
void expand2to4(const BYTE* src, BYTE* dst, DWORD w, DWORD h) {
    DWORD ss = rowStride(w, 2), ds = rowStride(w, 4);
    for (DWORD i = 0; i < h; ++i) {
        std::memset(dst + size_t(i) * ds, 0, ds);
        for (DWORD x = 0; x < w; ++x) setPixel(dst + size_t(i) * ds, x, 4, getPixel(src + size_t(i) * ss, x, 2));
    }
}

// ---- Colours ----

namespace {
struct Levels {
    BYTE level[256];
    Levels() {
        // Each threshold reached adds one level: 100 passes 25 and 76, giving level 2, which
        // cubeColour shows as 102. The thresholds lie half a unit below the midpoints between
        // multiples of 51.
        for (int v = 0; v < 256; ++v) level[v] = BYTE((v >= 25) + (v >= 76) + (v >= 127) + (v >= 178) + (v >= 229));
    }
};
const Levels& levels() {
    // The table is built on the first call and shared from then on.
    static const Levels l;
    return l;
}
inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
}  // namespace

int cubeLevel(int v) { return levels().level[clamp255(v)]; }
// Components index the table directly, without the clamp of cubeLevel, so they must be 0 to 255;
// diffuse clamps its values for this reason. (255, 128, 0) gives 36 * 5 + 6 * 3 + 0 = 198.
int cubeIndex(int r, int g, int b) {
    const BYTE* l = levels().level;
    return 36 * l[r] + 6 * l[g] + l[b];
}
// Undoes cubeIndex: 198 gives levels 5, 3 and 0, so RGB(255, 153, 0).
COLORREF cubeColour(int i) { return RGB(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)); }

// The order matters: nearestStandard returns positions in this table as pixel values and
// fillStandardPalette writes the palette from it, so both must see the same sequence.
const BYTE kStandard[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

int nearestStandard(int r, int g, int b) {
    int best = -1;
    long bestD = 0;
    auto tryColour = [&](int i) {
        long dr = r - kStandard[i][0], dg = g - kStandard[i][1], db = b - kStandard[i][2];
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison leaves a tie with the colour tried earlier.
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
            return true;
        }
        return false;
    };
    for (int i : {0, 1, 2, 3, 4, 5, 6, 8}) tryColour(i);
    // Light grey is tried apart from the darker ones. If it does not win and the best is closer
    // than 64 (64 * 64 = 4096), the bright colours are skipped, as each is at least 127 from a
    // dark one. (255, 60, 60) is 23329 from dark red, so the search goes on and finds red at 7200.
    if (!tryColour(7) && bestD < 4096) return best;
    for (int i = 9; i < 16; ++i) tryColour(i);
    return best;
}

// Only red, green and blue are compared, not the reserved byte. An empty table passes.
bool standardTable(const RGBQUAD* table, DWORD n) {
    if (n > 16) return false;
    for (DWORD k = 0; k < n; ++k) {
        bool found = false;
        for (const auto& s : kStandard)
            found = found || (table[k].rgbRed == s[0] && table[k].rgbGreen == s[1] && table[k].rgbBlue == s[2]);
        if (!found) return false;
    }
    return true;
}

void fillCubePalette(PALETTEENTRY* e) {
    for (int i = 0; i < 216; ++i) {
        COLORREF c = cubeColour(i);
        // PC_NOCOLLAPSE asks the system for an entry of its own instead of a match with a colour
        // already in the system palette.
        e[i] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), PC_NOCOLLAPSE};
    }
}
void fillStandardPalette(PALETTEENTRY* e) {
    for (int i = 0; i < 16; ++i) e[i] = PALETTEENTRY{kStandard[i][0], kStandard[i][1], kStandard[i][2], 0};
}

DitherState::~DitherState() { reset(); }
// Both new rows must exist before the old ones go, so a failed allocation leaves the state as it
// was. Rows only grow; a narrower tile reuses them.
bool DitherState::reserve(DWORD pixels) {
    if (pixels <= capacity) return true;
    int* a = new (std::nothrow) int[size_t(pixels) * 3]();
    int* b = new (std::nothrow) int[size_t(pixels) * 3]();
    if (!a || !b) {
        delete[] a;
        delete[] b;
        return false;
    }
    if (carry && rows[0]) std::memcpy(a, rows[0], sizeof(int) * 3 * capacity);
    delete[] rows[0];
    delete[] rows[1];
    rows[0] = a;
    rows[1] = b;
    capacity = pixels;
    return true;
}
// Dropping the carry makes the next tile start without errors from earlier ones, and capacity 0
// makes reserve allocate again.
void DitherState::reset() {
    delete[] rows[0];
    delete[] rows[1];
    rows[0] = rows[1] = nullptr;
    capacity = 0;
    carry = false;
}

namespace {

// The diffusion shared by both conversions. `load(k, row)` fills the B, G, R values of the
// k-th row in arrival order; `pick(b, g, r, out)` chooses a colour, stores its components
// and returns its index; `share(err, &big, &small)` splits an error.
template <class Load, class Pick, class Share, class Store>
bool diffuse(DWORD w, DWORD h, DitherState& st, Load load, Pick pick, Share share, Store store) {
    // An empty tile counts as done and leaves the carry for the next one.
    if (!w || !h) return true;
    if (!st.reserve(w)) return false;
    // The carry (when there is one) is in rows[0]: the first row goes into rows[1].
    int* cur = st.rows[1];
    int* nxt = st.rows[0];
    load(0, cur);
    // Carried errors are stored with 128 added, so 128 means none: a source value of 100 with a
    // carry of 140 becomes 112.
    if (st.carry)
        for (DWORD i = 0; i < 3 * w; ++i) cur[i] = clamp255(cur[i] + nxt[i] - 128);
    // Clamping after each addition keeps the values within the range pick needs for its table
    // lookup.
    auto add = [](int& v, int e) { v = clamp255(v + e); };
    for (DWORD k = 0; k < h; ++k) {
        // The next row must be loaded before this row's errors are added to it. After the last row
        // there is nothing to load, so a row of 128s collects the errors as the carry.
        if (k + 1 < h) load(k + 1, nxt);
        else std::fill(nxt, nxt + 3 * w, 128);
        for (DWORD x = 0; x < w; ++x) {
            int chosen[3];
            store(k, x, pick(cur[3 * x], cur[3 * x + 1], cur[3 * x + 2], chosen));
            for (int c = 0; c < 3; ++c) {
                int big, small;
                // An error of 16 gives big = 6 and small = 2: 6 to the right, 6 below and 2 to
                // each lower diagonal. Shares that would leave the row sideways are dropped.
                share(cur[3 * x + c] - chosen[c], &big, &small);
                if (x + 1 < w) add(cur[3 * (x + 1) + c], big);
                add(nxt[3 * x + c], big);
                if (x > 0) add(nxt[3 * (x - 1) + c], small);
                if (x + 1 < w) add(nxt[3 * (x + 1) + c], small);
            }
        }
        // After an odd number of rows cur is rows[0]; after an even number it is rows[1] and has
        // to be copied back for the next call.
        std::swap(cur, nxt);
    }
    // `cur` now holds the errors for the row after the tile.
    if (cur != st.rows[0]) std::memcpy(st.rows[0], cur, sizeof(int) * 3 * w);
    st.carry = true;
    return true;
}

}  // namespace

void cubeNearest(const BYTE* src, BYTE* dst, DWORD w, DWORD h) {
    DWORD ss = rowStride(w, 24), ds = rowStride(w, 8);
    std::vector<BYTE> row(ss);
    for (DWORD i = 0; i < h; ++i) {
        // Working from a copy lets dst start at the same address as src: an 8-bit row is no longer
        // than a 24-bit one, so writing stays within rows already read.
        std::memcpy(row.data(), src + size_t(i) * ss, ss);
        BYTE* d = dst + size_t(i) * ds;
        std::memset(d, 0, ds);
        for (DWORD x = 0; x < w; ++x) d[x] = BYTE(cubeIndex(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
    }
}

bool cubeDither(const BYTE* src, BYTE* dst, DWORD w, DWORD h, bool bottomFirst, DitherState& st) {
    DWORD ss = rowStride(w, 24), ds = rowStride(w, 8);
    // Maps arrival order to memory order, so errors flow the way the lines came. With h = 4 and
    // top first, k = 0 is memory row 3.
    auto mem = [&](DWORD k) { return bottomFirst ? k : h - 1 - k; };
    for (DWORD i = 0; i < h; ++i) std::memset(dst + size_t(i) * ds, 0, ds);
    // The chosen components go out blue first, matching the loaded rows. The split truncates
    // toward zero: an error of 10 gives 3 and 1, so 8 of the 10 is passed on.
    return diffuse(
        w, h, st,
        [&](DWORD k, int* row) {
            const BYTE* s = src + size_t(mem(k)) * ss;
            for (DWORD i = 0; i < 3 * w; ++i) row[i] = s[i];
        },
        [](int b, int g, int r, int* out) {
            int idx = cubeIndex(r, g, b);
            out[0] = 51 * (idx % 6);
            out[1] = 51 * (idx / 6 % 6);
            out[2] = 51 * (idx / 36);
            return idx;
        },
        [](int err, int* big, int* small) {
            *big = (3 * err) / 8;
            *small = *big / 3;
        },
        [&](DWORD k, DWORD x, int idx) { dst[size_t(mem(k)) * ds + x] = BYTE(idx); });
}

bool sixteenDither(const BYTE* src, BYTE* dst, DWORD w, DWORD h, WORD bits, const RGBQUAD* table, bool bottomFirst,
                   DitherState& st) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    // Indexed pixels get their colour from the table, which must cover each index that occurs in
    // the rows.
    if (bits != 24 && !table) return false;
    DWORD ss = rowStride(w, bits), ds = rowStride(w, 4);
    auto mem = [&](DWORD k) { return bottomFirst ? k : h - 1 - k; };
    for (DWORD i = 0; i < h; ++i) std::memset(dst + size_t(i) * ds, 0, ds);
    // kStandard is red first while the rows are blue first, hence the reversed component order.
    // Unlike the cube's split, the small share comes straight from the error, as an eighth.
    return diffuse(
        w, h, st,
        [&](DWORD k, int* row) {
            const BYTE* s = src + size_t(mem(k)) * ss;
            for (DWORD x = 0; x < w; ++x) {
                DWORD p = getPixel(s, x, bits);
                if (bits == 24) {
                    row[3 * x] = int(p & 0xFF), row[3 * x + 1] = int(p >> 8 & 0xFF), row[3 * x + 2] = int(p >> 16);
                } else {
                    const RGBQUAD& q = table[p];
                    row[3 * x] = q.rgbBlue, row[3 * x + 1] = q.rgbGreen, row[3 * x + 2] = q.rgbRed;
                }
            }
        },
        [](int b, int g, int r, int* out) {
            int idx = nearestStandard(r, g, b);
            out[0] = kStandard[idx][2];
            out[1] = kStandard[idx][1];
            out[2] = kStandard[idx][0];
            return idx;
        },
        [](int err, int* big, int* small) {
            *big = (3 * err) >> 3;
            *small = err >> 3;
        },
        [&](DWORD k, DWORD x, int idx) { setPixel(dst + size_t(mem(k)) * ds, x, 4, DWORD(idx)); });
}

// ew and eh are the extent in the orientation of r. A 100 x 50 image turned once is 50 x 100, so
// code 1 takes {0, 0, 10, 20} to {0, 40, 20, 50}, the lower left corner of the image.
RECT unturn(RECT r, WORD code, LONG ew, LONG eh) {
    switch (code) {
        case 1: return RECT{r.top, ew - r.right, r.bottom, ew - r.left};
        case 2: return RECT{ew - r.right, eh - r.bottom, ew - r.left, eh - r.top};
        case 3: return RECT{eh - r.bottom, r.left, eh - r.top, r.right};
        default: return r;
    }
}

}  // namespace bmp
