// KQDEBMP pixel rows: DIB rows (bottom line first, each padded to a multiple of 4 bytes),
// pixels packed most significant bits first, 24-bit pixels blue, green, red. Quarter and
// half turns, depth expansion, the colour cube and the sixteen standard colours, and the
// three row conversions. Plain functions over memory so the tests reach them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/windows.h"

namespace bmp {

// Bytes of a row of `w` pixels at `bits` (partial bytes count whole) and its 4-byte stride.
DWORD rowBytes(DWORD w, WORD bits);
DWORD rowStride(DWORD w, WORD bits);
// Pixel value (index, or B | G << 8 | R << 16 at 24 bits) at column `x` of a row.
DWORD getPixel(const BYTE* row, DWORD x, WORD bits);
void setPixel(BYTE* row, DWORD x, WORD bits, DWORD v);

// Turn clockwise by 90 degrees: `src` has h rows of w pixels (stride(w)), `dst` (zeroed,
// h pixels by w rows, stride(h)) receives the pixel of source row i, column j at row
// w - 1 - j, column i. Depths other than 1, 4, 8, 24 do nothing.
void quarterTurn(const BYTE* src, BYTE* dst, DWORD w, DWORD h, WORD bits);
// Turn by 180 degrees in place: rows exchanged end for end, each row mirrored.
void halfTurn(BYTE* rows, DWORD stride, DWORD w, DWORD h, WORD bits);
// 2-bit rows widened to 4 bits (each pixel into a nibble); `dst` has stride(w, 4).
void expand2to4(const BYTE* src, BYTE* dst, DWORD w, DWORD h);

// ---- Colours ----
// Cube level of a component: thresholds 25, 76, 127, 178, 229.
int cubeLevel(int v);
// Cube index of (r, g, b): 36 red level + 6 green level + blue level.
int cubeIndex(int r, int g, int b);
// Entry i of the 216-entry cube palette (red, green, blue as RGB()).
COLORREF cubeColour(int i);
// The sixteen standard colours, in palette order.
extern const BYTE kStandard[16][3];  // red, green, blue
// Nearest standard colour (the darker nine first, then the bright ones when needed).
int nearestStandard(int r, int g, int b);
// 1 when n <= 16 and every entry of the RGBQUAD table is a standard colour.
bool standardTable(const RGBQUAD* table, DWORD n);
// LOGPALETTE entries of the cube (PC_NOCOLLAPSE) and of the standard colours (flags 0).
void fillCubePalette(PALETTEENTRY* e);
void fillStandardPalette(PALETTEENTRY* e);

// Error rows and the carry between the tiles of one display.
struct DitherState {
    int* rows[2] = {nullptr, nullptr};  // 3 values a pixel
    DWORD capacity = 0;                 // pixels of each row
    bool carry = false;                 // rows[0] holds the carry for the next tile's first row
    ~DitherState();
    bool reserve(DWORD pixels);
    void reset();
};

// Each converts `h` source rows of width `w` into new rows (cube: 8 bits; sixteen: 4 bits).
// `bottomFirst`: the lines arrived lowest first (memory order), else top first.
void cubeNearest(const BYTE* src, BYTE* dst, DWORD w, DWORD h);
bool cubeDither(const BYTE* src, BYTE* dst, DWORD w, DWORD h, bool bottomFirst, DitherState& st);
bool sixteenDither(const BYTE* src, BYTE* dst, DWORD w, DWORD h, WORD bits, const RGBQUAD* table, bool bottomFirst,
                   DitherState& st);

// Rectangle in the current orientation back to the unturned image (extent EW x EH).
RECT unturn(RECT r, WORD code, LONG ew, LONG eh);

}  // namespace bmp
