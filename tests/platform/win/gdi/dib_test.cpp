// DIBs (1, 4, 8, 24 bits, bottom-up and top-down), DIB blits and logical palettes.
#include <cstring>

#include "canvas.h"

namespace {

// A BITMAPINFO with room for 256 colours.
struct Info {
    // The header must stay first with the colours right behind it, because bi() hands out this
    // struct as a BITMAPINFO.
    BITMAPINFOHEADER h{};
    RGBQUAD colors[256]{};
    Info(int w, int hgt, int bpp) {
        h.biSize = sizeof h;
        h.biWidth = w;
        h.biHeight = hgt;
        h.biPlanes = 1;
        h.biBitCount = WORD(bpp);
    }
    BITMAPINFO* bi() { return reinterpret_cast<BITMAPINFO*>(this); }
};

TEST(Dib, HeaderLayoutIsPacked) {
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(sizeof(RGBQUAD), 4u);
    // METAHEADER has a DWORD at offset 6, so 18 bytes is reached only without alignment padding.
    EXPECT_EQ(sizeof(METAHEADER), 18u);
    EXPECT_EQ(sizeof(PALETTEENTRY), 4u);
}

TEST(Dib, BottomUpRowsLandUpsideDown) {
    // 2x2, 24 bits: first row in memory is the bottom row. Rows pad to 4 bytes.
    const BYTE bits[] = {0, 0, 255, 0, 255, 0, 0, 0,      // bottom: red, green
                         255, 0, 0, 255, 255, 255, 0, 0};  // top: blue, white
    Info info(2, 2, 24);
    Canvas c(4, 4, RGB(0, 0, 0));
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 1, 1, 2, 2, 0, 0, 0, 2, bits, info.bi(), DIB_RGB_COLORS), 2);
    // Bytes are stored blue, green, red, so 255, 0, 0 reads as blue. It opens the second stored
    // row, which lands on top at the destination offset (1, 1).
    EXPECT_EQ(c.at(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(c.at(2, 1), RGB(255, 255, 255));
    EXPECT_EQ(c.at(1, 2), RGB(255, 0, 0));
    EXPECT_EQ(c.at(2, 2), RGB(0, 255, 0));
    // The same rows top-down.
    Info td(2, -2, 24);
    Canvas d(4, 4, RGB(0, 0, 0));
    SetDIBitsToDevice(d.dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, td.bi(), DIB_RGB_COLORS);
    EXPECT_EQ(d.at(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(d.at(0, 1), RGB(0, 0, 255));
    // Only some scan lines given: the bottom one.
    Canvas e(4, 4, RGB(0, 0, 0));
    EXPECT_EQ(SetDIBitsToDevice(e.dc, 0, 0, 2, 2, 0, 0, 0, 1, bits, info.bi(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(e.at(0, 1), RGB(255, 0, 0));
    EXPECT_EQ(e.at(0, 0), RGB(0, 0, 0));
}

TEST(Dib, IndexedDepthsRoundTripThroughBitmaps) {
    struct Case {
        int bpp;
        int colors;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}, {24, 0}, {32, 0}};
    for (auto k : cases) {
        const int w = 13, h = 5;
        Info info(w, h, k.bpp);
        for (int i = 0; i < k.colors; ++i)
            info.colors[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 3), 0};
        // Rows round up to whole 32-bit units: 13 pixels at 4 bits are 52 bits, which take 8
        // bytes.
        size_t row = ((size_t(w) * k.bpp + 31) / 32) * 4;
        std::vector<BYTE> bits(row * h);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE(i * 37 + 11);
        for (int y = 0; y < h; ++y)  // keep the row padding zero, and the 32-bit filler
            for (size_t x = (size_t(w) * k.bpp + 7) / 8; x < row; ++x) bits[size_t(y) * row + x] = 0;
        // The last pixel ends inside a byte at these depths, so its unused low bits are cleared
        // too. At 1 bit, 13 % 8 = 5 and the mask 0xF8 keeps five pixels of byte 1; at 4 bits the
        // mask 0xF0 keeps one pixel of byte 6. Deeper formats end on a byte boundary and must skip
        // this: at 32 bits the index would already point past the row.
        if (k.bpp == 1 || k.bpp == 4)
            for (int y = 0; y < h; ++y) bits[size_t(y) * row + (size_t(w) * k.bpp) / 8] &= BYTE(0xFF << (8 - (w * k.bpp) % 8));
        if (k.bpp == 32)
            for (size_t i = 3; i < bits.size(); i += 4) bits[i] = 0;
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        HBITMAP bm = CreateDIBitmap(screen, &info.h, CBM_INIT, bits.data(), info.bi(), DIB_RGB_COLORS);
        ASSERT_NE(bm, nullptr);
        // Read back at 24 bits, and compare with the decoded colours.
        Info out(0, 0, 24);
        std::vector<BYTE> got(((size_t(w) * 24 + 31) / 32) * 4 * h);
        EXPECT_EQ(GetDIBits(screen, bm, 0, h, got.data(), out.bi(), DIB_RGB_COLORS), h) << k.bpp;
        EXPECT_EQ(out.h.biWidth, w);
        EXPECT_EQ(out.h.biHeight, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const BYTE* r = bits.data() + size_t(y) * row;
                uint32_t want;
                if (k.bpp == 24) want = r[x * 3] | r[x * 3 + 1] << 8 | r[x * 3 + 2] << 16;
                else if (k.bpp == 32) want = r[x * 4] | r[x * 4 + 1] << 8 | r[x * 4 + 2] << 16;
                else {
                    // The leftmost pixel sits in the highest bits: at 4 bits, x = 5 is the low
                    // nibble of byte 2; at 1 bit, x = 9 is bit 6 of byte 1.
                    int idx = k.bpp == 8 ? r[x] : k.bpp == 4 ? (r[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (r[x / 8] >> (7 - x % 8)) & 1;
                    const RGBQUAD& q = info.colors[idx];
                    want = q.rgbBlue | q.rgbGreen << 8 | q.rgbRed << 16;
                }
                const BYTE* g = got.data() + size_t(y) * ((size_t(w) * 24 + 31) / 32) * 4 + x * 3;
                EXPECT_EQ(uint32_t(g[0] | g[1] << 8 | g[2] << 16), want) << k.bpp << " at " << x << "," << y;
            }
        // And back in the DIB's own depth when its colours are the standard ones.
        if (k.bpp >= 24) {
            Info same(0, 0, k.bpp);
            std::vector<BYTE> again(bits.size());
            GetDIBits(screen, bm, 0, h, again.data(), same.bi(), DIB_RGB_COLORS);
            // Whole buffers are compared, padding and filler bytes included, which is why those
            // were zeroed before the bitmap was made.
            EXPECT_EQ(again, bits) << k.bpp;
        }
        DeleteObject(bm);
        DeleteDC(screen);
    }
}

TEST(Dib, GetDIBitsHeaderOnlyAndMonochrome) {
    HBITMAP mono = CreateBitmap(17, 3, 1, 1, nullptr);
    Info info(0, 0, 0);
    // With no bits buffer and a bit count of 0, the call only describes the bitmap. A row of 17
    // one-bit pixels pads to 4 bytes, hence 4 * 3 for the image size.
    EXPECT_EQ(GetDIBits(nullptr, mono, 0, 3, nullptr, info.bi(), DIB_RGB_COLORS), 3);
    EXPECT_EQ(info.h.biBitCount, 1);
    EXPECT_EQ(info.h.biSizeImage, 4u * 3);
    EXPECT_EQ(info.colors[1].rgbRed, 255);
    EXPECT_EQ(info.colors[0].rgbRed, 0);
    DeleteObject(mono);
    // A black-and-white DIB makes a monochrome bitmap.
    Info bw(8, 1, 1);
    // Entry 0 is already black from the zeroed table, so setting entry 1 to white completes the
    // black-and-white pair.
    bw.colors[1] = RGBQUAD{255, 255, 255, 0};
    const BYTE bits[4] = {0xF0, 0, 0, 0};
    HBITMAP b = CreateDIBitmap(nullptr, &bw.h, CBM_INIT, bits, bw.bi(), DIB_RGB_COLORS);
    BITMAP bm{};
    GetObject(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(b);
}

TEST(Dib, StretchDIBitsScalesWithRop) {
    const BYTE bits[] = {0, 0, 255, 255, 0, 0, 0, 0};  // one row: red, blue
    Info info(2, 1, 24);
    Canvas c(8, 4, RGB(0, 0, 0));
    // The result counts source scan lines, so it is 1 although four rows are drawn. Each source
    // pixel widens to 8 / 2 = 4 columns, putting the colour change between x = 3 and x = 4.
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 8, 4, 0, 0, 2, 1, bits, info.bi(), DIB_RGB_COLORS, SRCCOPY), 1);
    EXPECT_EQ(c.at(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(c.at(3, 3), RGB(255, 0, 0));
    EXPECT_EQ(c.at(4, 0), RGB(0, 0, 255));
    StretchDIBits(c.dc, 0, 0, 8, 4, 0, 0, 2, 1, bits, info.bi(), DIB_RGB_COLORS, SRCINVERT);
    // XORing the same image over itself cancels every bit, leaving all 8 * 4 pixels black.
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 32);
}

TEST(Dib, BadHeadersAreRefused) {
    const BYTE bits[64] = {};
    // A DIB has no 7-bit depth.
    Info bad(4, 4, 7);
    Canvas c(4, 4);
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 4, 4, 0, 0, 0, 4, bits, bad.bi(), DIB_RGB_COLORS), 0);
    Info rle(4, 4, 8);
    rle.h.biCompression = 1;
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 4, 4, bits, rle.bi(), DIB_RGB_COLORS, SRCCOPY), 0);
    // 2^20 by 2^20 pixels at 3 bytes each overflow a 32-bit size many times over.
    Info huge(1 << 20, 1 << 20, 24);
    EXPECT_EQ(CreateDIBitmap(nullptr, &huge.h, 0, nullptr, nullptr, 0), nullptr);
    Info colors(4, 4, 8);
    // An 8-bit index reaches 256 colours at most, and Info has room for no more than that.
    colors.h.biClrUsed = 300;
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 4, 4, 0, 0, 0, 4, bits, colors.bi(), DIB_RGB_COLORS), 0);
    // The refused DIBs have all-zero bits and colour tables, so anything drawn by mistake would
    // show as black on the white canvas.
    EXPECT_EQ(c.count(RGB(255, 255, 255)), 16);
}

TEST(Palettes, LogicalPaletteIndexesAndNearest) {
    struct {
        LOGPALETTE lp;
        // LOGPALETTE declares a single entry; the other three of the four announced must follow it
        // directly in memory.
        PALETTEENTRY more[3];
    } pal{{0x300, 4, {{255, 0, 0, 0}}}, {{0, 255, 0, 0}, {0, 0, 255, 0}, {10, 10, 10, 0}}};
    HPALETTE hp = CreatePalette(&pal.lp);
    ASSERT_NE(hp, nullptr);
    WORD n = 0;
    EXPECT_EQ(GetObject(hp, sizeof n, &n), 2);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(GetNearestPaletteIndex(hp, RGB(250, 5, 5)), 0u);
    // Black is not in the palette. The dark grey at index 3 is nearest, being off by 10 per
    // channel where the others are off by 255 in one.
    EXPECT_EQ(GetNearestPaletteIndex(hp, RGB(0, 0, 0)), 3u);
    EXPECT_EQ(GetNearestPaletteIndex(hp, RGB(20, 20, 200)), 2u);
    Canvas c(4, 4);
    HPALETTE old = SelectPalette(c.dc, hp, FALSE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(RealizePalette(c.dc), 4u);
    SetPixel(c.dc, 0, 0, PALETTEINDEX(1));
    EXPECT_EQ(c.at(0, 0), RGB(0, 255, 0));
    SetPixel(c.dc, 1, 0, PALETTERGB(30, 30, 30));
    EXPECT_EQ(c.at(1, 0), RGB(10, 10, 10)) << "palette-relative colours snap to the palette";
    // DIB_PAL_COLORS tables index the selected palette.
    Info info(2, 1, 8);
    // With DIB_PAL_COLORS the table holds 16-bit palette indexes instead of RGBQUADs, so the 256
    // words fill only the first half of colors. Pixel value 2 goes through idx[2] = 2 to the
    // palette's blue.
    WORD* idx = reinterpret_cast<WORD*>(info.colors);
    for (int i = 0; i < 256; ++i) idx[i] = WORD(i % 4);
    const BYTE bits[4] = {2, 1, 0, 0};
    SetDIBitsToDevice(c.dc, 0, 1, 2, 1, 0, 0, 0, 1, bits, info.bi(), DIB_PAL_COLORS);
    EXPECT_EQ(c.at(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(c.at(1, 1), RGB(0, 255, 0));
    PALETTEENTRY e[2] = {};
    // Five entries are asked for from index 2, but only two remain. The count is clipped to those,
    // which is all that e can hold.
    EXPECT_EQ(GetPaletteEntries(hp, 2, 5, e), 2u);
    EXPECT_EQ(e[1].peRed, 10);
    PALETTEENTRY y{255, 255, 0, 0};
    EXPECT_EQ(SetPaletteEntries(hp, 3, 1, &y), 1u);
    EXPECT_EQ(GetNearestPaletteIndex(hp, RGB(250, 250, 0)), 3u);
    // A palette still selected into a DC cannot be deleted, so the old one goes back before the
    // second attempt.
    EXPECT_FALSE(DeleteObject(hp)) << "selected";
    SelectPalette(c.dc, old, FALSE);
    EXPECT_TRUE(DeleteObject(hp));
    LOGPALETTE empty{0x300, 0, {}};
    EXPECT_EQ(CreatePalette(&empty), nullptr);
}

}  // namespace
