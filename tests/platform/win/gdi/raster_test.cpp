// Pixels, raster operations, bitmaps and the window-surface seam.
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>

#include <cstdio>
#include <string>

#include "canvas.h"
#include "win/seam.h"

namespace {

TEST(Pixels, SetAndGetPixelAndClipping) {
    Canvas c(8, 8);
    EXPECT_EQ(SetPixel(c.dc, 2, 3, RGB(10, 20, 30)), RGB(10, 20, 30));
    EXPECT_EQ(c.at(2, 3), RGB(10, 20, 30));
    EXPECT_EQ(c.at(3, 3), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(c.dc, 8, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(c.dc, -1, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(c.dc, 100, 100, 0), CLR_INVALID);
}

TEST(RasterOps, InvertRectTwiceRestores) {
    Canvas c(16, 16);
    // The diagonal gives each of the 16 pixels its own colour on white, with i * 16 staying within
    // a byte at 15 * 16 = 240. Pixel (5, 5) holds (80, 195, 35), whose complements are checked
    // below.
    for (int i = 0; i < 16; ++i) SetPixel(c.dc, i, i, RGB(i * 16, 200 - i, 7 * i));
    std::vector<COLORREF> before;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) before.push_back(c.at(x, y));
    RECT r{2, 3, 12, 14};
    InvertRect(c.dc, &r);
    EXPECT_EQ(c.at(2, 3), RGB(0, 0, 0));
    EXPECT_EQ(c.at(5, 5), RGB(255 - 80, 255 - 195, 255 - 35));
    EXPECT_EQ(c.at(12, 3), RGB(255, 255, 255)) << "right edge is outside";
    InvertRect(c.dc, &r);
    std::vector<COLORREF> after;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) after.push_back(c.at(x, y));
    EXPECT_EQ(before, after);
}

// Every binary raster op on one destination and pen colour, against its truth table.
TEST(RasterOps, AllSixteenBinaryOps) {
    // Green pairs 0x0F with 0x33 and blue pairs 0x33 with 0x55, so the bits meet in all four
    // combinations of pen and destination, and each of the sixteen ops gives a different result.
    const COLORREF dst = RGB(0x0F, 0x33, 0x55), pen = RGB(0xFF, 0x0F, 0x33);
    auto bits = [](COLORREF c) { return uint32_t(c) & 0xFFFFFF; };
    for (int rop = R2_BLACK; rop <= R2_WHITE; ++rop) {
        Canvas c(4, 4, dst);
        HPEN p = CreatePen(PS_SOLID, 1, pen);
        HGDIOBJ old = SelectObject(c.dc, p);
        SetROP2(c.dc, rop);
        MoveTo(c.dc, 0, 1);
        LineTo(c.dc, 3, 1);
        uint32_t P = bits(pen), D = bits(dst), want = 0;
        // The ROP2 codes run from 1 to 16, and the code less one is the truth table itself, one
        // bit for each pen and destination pair. R2_COPYPEN is 13, so t is 12 and the last two
        // lines give (P & ~D) | (P & D), which is the pen.
        unsigned t = unsigned(rop - 1);
        if (t & 1) want |= ~P & ~D;
        if (t & 2) want |= ~P & D;
        if (t & 4) want |= P & ~D;
        if (t & 8) want |= P & D;
        EXPECT_EQ(bits(c.at(1, 1)), want & 0xFFFFFF) << "rop2 " << rop;
        EXPECT_EQ(c.at(3, 1), dst) << "the last pixel is not drawn";
        SelectObject(c.dc, old);
        DeleteObject(p);
    }
}

TEST(RasterOps, NotAndXorPenOnShapes) {
    Canvas c(20, 20, RGB(0x12, 0x34, 0x56));
    SetROP2(c.dc, R2_NOT);
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
    Rectangle(c.dc, 2, 2, 10, 10);
    EXPECT_EQ(c.at(2, 2), RGB(0xED, 0xCB, 0xA9));
    EXPECT_EQ(c.at(5, 5), RGB(0x12, 0x34, 0x56)) << "hollow inside";
    Rectangle(c.dc, 2, 2, 10, 10);
    EXPECT_EQ(c.at(2, 2), RGB(0x12, 0x34, 0x56));

    SetROP2(c.dc, R2_XORPEN);
    HPEN p = CreatePen(PS_SOLID, 1, RGB(0xFF, 0, 0xFF));
    SelectObject(c.dc, p);
    POINT pts[] = {{1, 15}, {18, 15}, {18, 18}};
    Polyline(c.dc, pts, 3);
    // (18, 15) belongs to both segments. Xored once, 0x12 becomes 0xED and 0x56 becomes 0xA9,
    // while green meets 0 and stays 0x34. A second xor within the same call would have put the old
    // colour back.
    EXPECT_EQ(c.at(18, 15), RGB(0xED, 0x34, 0xA9)) << "the corner is xored once";
    Polyline(c.dc, pts, 3);
    EXPECT_EQ(c.at(18, 15), RGB(0x12, 0x34, 0x56));
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(p);
}

TEST(RasterOps, BlitRop3Codes) {
    Canvas src(4, 4, RGB(0xF0, 0x0F, 0xAA));
    // Each expected colour is worked out per channel from the source (0xF0, 0x0F, 0xAA), the
    // destination (0x11, 0x22, 0x33) and the brush 0x0C. SRCERASE, for one, is S & ~D, and ~0x11
    // is 0xEE. The general code gives 0x01 in red, 0x0C | 0x20 = 0x2C in green and 0x08 | 0x11 =
    // 0x19 in blue.
    struct Case {
        DWORD rop;
        COLORREF want;
    } cases[] = {
        {SRCCOPY, RGB(0xF0, 0x0F, 0xAA)},
        {SRCINVERT, RGB(0xF0 ^ 0x11, 0x0F ^ 0x22, 0xAA ^ 0x33)},
        {SRCAND, RGB(0xF0 & 0x11, 0x0F & 0x22, 0xAA & 0x33)},
        {SRCPAINT, RGB(0xF0 | 0x11, 0x0F | 0x22, 0xAA | 0x33)},
        {NOTSRCCOPY, RGB(0x0F, 0xF0, 0x55)},
        {SRCERASE, RGB(0xF0 & 0xEE, 0x0F & 0xDD, 0xAA & 0xCC)},
        {DSTINVERT, RGB(0xEE, 0xDD, 0xCC)},
        {PATINVERT, RGB(0x11 ^ 0x0C, 0x22 ^ 0x0C, 0x33 ^ 0x0C)},
        {PATCOPY, RGB(0x0C, 0x0C, 0x0C)},
        {MERGECOPY, RGB(0xF0 & 0x0C, 0x0F & 0x0C, 0xAA & 0x0C)},
        {BLACKNESS, RGB(0, 0, 0)},
        {WHITENESS, RGB(255, 255, 255)},
        // D = (S & P) | (~S & D), code 0xE2: a general ternary code.
        {0x00E20746UL, RGB((0xF0 & 0x0C) | (0x0F & 0x11), (0x0F & 0x0C) | (0xF0 & 0x22), (0xAA & 0x0C) | (0x55 & 0x33))},
    };
    for (auto& k : cases) {
        Canvas c(4, 4, RGB(0x11, 0x22, 0x33));
        HBRUSH b = CreateSolidBrush(RGB(0x0C, 0x0C, 0x0C));
        HGDIOBJ old = SelectObject(c.dc, b);
        EXPECT_TRUE(BitBlt(c.dc, 1, 1, 2, 2, src.dc, 0, 0, k.rop));
        EXPECT_EQ(c.at(1, 1), k.want) << std::hex << k.rop;
        EXPECT_EQ(c.at(2, 2), k.want) << std::hex << k.rop;
        EXPECT_EQ(c.at(3, 3), RGB(0x11, 0x22, 0x33)) << std::hex << k.rop;
        SelectObject(c.dc, old);
        DeleteObject(b);
    }
}

TEST(RasterOps, PatBltPatInvertTwiceRestores) {
    Canvas c(8, 8, RGB(1, 2, 3));
    HBRUSH b = CreateHatchBrush(HS_CROSS, RGB(0xFF, 0, 0));
    SelectObject(c.dc, b);
    PatBlt(c.dc, 0, 0, 8, 8, PATINVERT);
    // The brush's red lines xor (1, 2, 3) to (0xFE, 2, 3) and its white gaps to (0xFE, 0xFD,
    // 0xFC). The same pattern laid at the same origin a second time cancels both, which is why all
    // 64 pixels come back.
    EXPECT_EQ(c.at(7, 0), RGB(0xFE, 2, 3)) << "hatch line";
    EXPECT_EQ(c.at(0, 0), RGB(0xFE, 0xFD, 0xFC)) << "opaque background is white";
    PatBlt(c.dc, 0, 0, 8, 8, PATINVERT);
    EXPECT_EQ(c.count(RGB(1, 2, 3)), 64);
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(b);
}

// A one-colour fill (FillRect, PatBlt PATCOPY with a solid brush) lights the pixels an
// 8x8 pattern of that colour lights, inside a clip region with a hole, on colour and
// monochrome targets.
TEST(RasterOps, SolidFillsMatchThePatternOfTheirColour) {
    for (bool mono : {false, true}) {
        for (COLORREF colour : {RGB(0x12, 0x80, 0xFE), RGB(200, 200, 200), RGB(60, 60, 60)}) {
            SCOPED_TRACE(std::to_string(mono) + " " + std::to_string(colour));
            Canvas solid(40, 30, RGB(9, 9, 9)), pattern(40, 30, RGB(9, 9, 9));
            HBITMAP monoSolid = nullptr, monoPattern = nullptr;
            if (mono) {
                monoSolid = CreateBitmap(40, 30, 1, 1, nullptr);
                monoPattern = CreateBitmap(40, 30, 1, 1, nullptr);
                // The monochrome bitmaps take the place of the canvases' own, which are selected
                // back before the deletes at the end, because a bitmap still selected into a DC is
                // not deleted.
                SelectObject(solid.dc, monoSolid);
                SelectObject(pattern.dc, monoPattern);
            }
            // Made from pattern.dc after the target bitmap is in place, so the tile has the
            // target's format, monochrome or colour.
            HBITMAP tile = CreateCompatibleBitmap(pattern.dc, 8, 8);
            HDC t = CreateCompatibleDC(pattern.dc);
            HGDIOBJ was = SelectObject(t, tile);
            HBRUSH fill = CreateSolidBrush(colour);
            RECT all{0, 0, 8, 8};
            FillRect(t, &all, fill);
            SelectObject(t, was);
            DeleteDC(t);
            HBRUSH tiled = CreatePatternBrush(tile);
            HRGN clip = CreateRectRgn(2, 3, 35, 27), hole = CreateRectRgn(10, 10, 20, 15);
            CombineRgn(clip, clip, hole, RGN_DIFF);
            for (auto [dc, brush] : {std::pair{solid.dc, fill}, std::pair{pattern.dc, tiled}}) {
                SelectClipRgn(dc, clip);
                RECT r{-5, 1, 30, 40};
                FillRect(dc, &r, brush);
                HGDIOBJ old = SelectObject(dc, brush);
                PatBlt(dc, 25, 0, 20, 12, PATCOPY);
                SelectObject(dc, old);
            }
            EXPECT_TRUE(solid.same(pattern));
            EXPECT_NE(solid.at(5, 5), solid.at(12, 12)) << "the hole is left alone";
            DeleteObject(clip);
            DeleteObject(hole);
            DeleteObject(tiled);
            DeleteObject(fill);
            DeleteObject(tile);
            SelectObject(solid.dc, solid.bm);
            SelectObject(pattern.dc, pattern.bm);
            if (monoSolid) DeleteObject(monoSolid), DeleteObject(monoPattern);
        }
    }
}

TEST(Bitmaps, MonochromeConversionsFollowTextAndBackground) {
    HDC mono = CreateCompatibleDC(nullptr);
    HBITMAP mb = CreateBitmap(8, 1, 1, 1, nullptr);
    SelectObject(mono, mb);
    PatBlt(mono, 0, 0, 8, 1, WHITENESS);
    SetPixel(mono, 2, 0, RGB(0, 0, 0));
    SetPixel(mono, 3, 0, RGB(200, 200, 200));  // snaps to white
    EXPECT_EQ(GetPixel(mono, 3, 0), RGB(255, 255, 255));
    Canvas c(8, 1);
    SetTextColor(c.dc, RGB(0, 0, 255));
    SetBkColor(c.dc, RGB(0, 255, 0));
    BitBlt(c.dc, 0, 0, 8, 1, mono, 0, 0, SRCCOPY);
    EXPECT_EQ(c.at(2, 0), RGB(0, 0, 255)) << "0 bits take the text colour";
    EXPECT_EQ(c.at(0, 0), RGB(0, 255, 0)) << "1 bits take the background colour";
    // Colour to monochrome: the source background colour becomes white.
    SetBkColor(c.dc, RGB(0, 0, 255));
    // The canvas now holds blue at x = 2 and green elsewhere. With blue as the background colour,
    // pixel 2 turns white and the rest black, so the row comes back as the inverse of the one it
    // started from.
    BitBlt(mono, 0, 0, 8, 1, c.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(mono, 2, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mono, 0, 0), RGB(0, 0, 0));
    BITMAP info{};
    EXPECT_EQ(GetObject(mb, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmBitsPixel, 1);
    EXPECT_EQ(info.bmWidthBytes, 2);
    DeleteDC(mono);
    EXPECT_TRUE(DeleteObject(mb));
}

TEST(Bitmaps, BitmapBitsRoundTripAndSelection) {
    const BYTE bits[] = {0xA5, 0x00, 0x0F, 0x00};  // 8x2, rows padded to words
    HBITMAP bm = CreateBitmap(8, 2, 1, 1, bits);
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    ASSERT_NE(SelectObject(a, bm), nullptr);
    EXPECT_EQ(SelectObject(b, bm), nullptr) << "a bitmap is selected into one DC at a time";
    EXPECT_FALSE(DeleteObject(bm)) << "selected bitmaps are not deleted";
    // The high bit is the leftmost pixel. 0xA5 is 10100101, so pixel 0 is set and pixel 1 clear,
    // while 0x0F in the second row has pixel 4 as its first set one.
    EXPECT_EQ(GetPixel(a, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(a, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(a, 4, 1), RGB(255, 255, 255));
    BYTE out[4] = {};
    EXPECT_EQ(GetBitmapBits(bm, sizeof out, out), 4);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), std::vector<BYTE>(bits, bits + 4));
    DeleteDC(a);
    DeleteDC(b);
    EXPECT_TRUE(DeleteObject(bm));
}

TEST(Bitmaps, StretchBltScalesAndMirrors) {
    Canvas src(2, 1);
    SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(src.dc, 1, 0, RGB(0, 0, 255));
    Canvas c(8, 2);
    StretchBlt(c.dc, 0, 0, 8, 2, src.dc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(c.at(3, 1), RGB(255, 0, 0));
    EXPECT_EQ(c.at(4, 0), RGB(0, 0, 255));
    // Starting at 8 with a width of -8 runs leftwards, so the red source pixel lands on 4 to 7 and
    // the blue one on 0 to 3.
    StretchBlt(c.dc, 8, 0, -8, 2, src.dc, 0, 0, 2, 1, SRCCOPY);  // the pixels of 0..8, mirrored
    EXPECT_EQ(c.at(0, 0), RGB(0, 0, 255)) << "negative width mirrors";
    EXPECT_EQ(c.at(7, 0), RGB(255, 0, 0));
}

// A one-pixel black line survives a 4:1 shrink in the default BLACKONWHITE mode only.
TEST(Bitmaps, ShrinkingStretchModes) {
    Canvas src(16, 4);
    for (int y = 0; y < 4; ++y) SetPixel(src.dc, 5, y, RGB(0, 0, 0));
    for (int mode : {BLACKONWHITE, COLORONCOLOR}) {
        Canvas c(4, 1);
        EXPECT_EQ(SetStretchBltMode(c.dc, mode), BLACKONWHITE);
        // Each target pixel covers four source columns, and the black column 5 falls in the second
        // group, 4 to 7. BLACKONWHITE combines the group so that black survives, which leaves one
        // black pixel, while COLORONCOLOR drops columns and loses it.
        StretchBlt(c.dc, 0, 0, 4, 1, src.dc, 0, 0, 16, 4, SRCCOPY);
        EXPECT_EQ(c.count(RGB(0, 0, 0)), mode == BLACKONWHITE ? 1 : 0) << mode;
    }
    Canvas w(4, 1);
    SetStretchBltMode(w.dc, WHITEONBLACK);
    StretchBlt(w.dc, 0, 0, 4, 1, src.dc, 0, 0, 16, 4, NOTSRCCOPY);
    EXPECT_EQ(w.count(RGB(0, 0, 0)), 4) << "white wins, then inverted";
}

TEST(Seam, WindowSurfaceDCDrawsAtOriginWithinClip) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30);
    RECT clip{10, 5, 30, 25};
    HDC dc = win::seam::CreateSurfaceDC(s, POINT{10, 5}, &clip);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(win::seam::SurfaceOfDC(dc), s);
    RECT all{-100, -100, 100, 100};
    // The rectangle is far larger than the surface, so the clip alone bounds the black area. The
    // red pixel is drawn afterwards, since the fill would cover it.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetPixel(dc, 0, 0, RGB(255, 0, 0));
    win::seam::ReleaseSurfaceDC(dc);
    // Cairo may hold back drawing, so the surface is flushed before its bytes are read directly.
    // The surface belongs to the test: it outlives the released DC and is destroyed at the end.
    cairo_surface_flush(s);
    auto px = [&](int x, int y) {
        return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x];
    };
    // Pixels are read as 32-bit alpha, red, green, blue. What GDI draws must be opaque, with alpha
    // 0xFF, although a COLORREF carries no alpha. An untouched pixel stays 0, the transparent
    // value a new surface starts with.
    EXPECT_EQ(px(10, 5), 0xFFFF0000u) << "logical (0,0) lies at the origin";
    EXPECT_EQ(px(29, 24), 0xFF000000u);
    EXPECT_EQ(px(30, 24), 0u) << "outside the clip stays untouched";
    EXPECT_EQ(px(9, 5), 0u);
    cairo_surface_destroy(s);
}

TEST(Objects, StockObjectsAndGetObject) {
    LOGPEN lp{};
    EXPECT_EQ(GetObject(GetStockObject(BLACK_PEN), sizeof lp, &lp), int(sizeof lp));
    EXPECT_EQ(lp.lopnStyle, UINT(PS_SOLID));
    EXPECT_EQ(lp.lopnColor, RGB(0, 0, 0));
    LOGBRUSH lb{};
    GetObject(GetStockObject(LTGRAY_BRUSH), sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, RGB(0xC0, 0xC0, 0xC0));
    GetObject(GetStockObject(NULL_BRUSH), sizeof lb, &lb);
    EXPECT_EQ(lb.lbStyle, UINT(BS_NULL));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "deleting a stock object is harmless";
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_PALETTE)), OBJ_PAL);
    EXPECT_EQ(GetStockObject(99), nullptr);
    // The address of a plain int serves as a handle that GDI did not give out. Both calls below
    // have to recognise that it is unknown instead of reading it as an object.
    int bogus = 0;
    EXPECT_EQ(GetObject(&bogus, sizeof lp, &lp), 0) << "unknown handles are refused";
    EXPECT_FALSE(DeleteObject(&bogus));
}

TEST(Objects, SelectedObjectsAreNotDeleted) {
    Canvas c(2, 2);
    HPEN p = CreatePen(PS_DASH, 1, RGB(1, 2, 3));
    HGDIOBJ old = SelectObject(c.dc, p);
    EXPECT_EQ(old, GetStockObject(BLACK_PEN));
    EXPECT_FALSE(DeleteObject(p));
    EXPECT_EQ(SelectObject(c.dc, old), p);
    EXPECT_TRUE(DeleteObject(p));
}

TEST(DeviceCaps, DisplayFigures) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(ic, TECHNOLOGY), DT_RASDISPLAY);
    EXPECT_GT(GetDeviceCaps(ic, HORZRES), 0);
    // Pixels to millimetres at 96 per inch is * 25.4 / 96, done in integers as * 254 / 960 with
    // half the divisor added to round. A width of 1024 gives 260576 / 960 = 271, where the exact
    // figure is 270.93.
    EXPECT_EQ(GetDeviceCaps(ic, HORZSIZE), (GetDeviceCaps(ic, HORZRES) * 254 + 480) / 960);
    EXPECT_TRUE(GetDeviceCaps(ic, RASTERCAPS) & RC_STRETCHDIB);
    EXPECT_TRUE(GetDeviceCaps(ic, RASTERCAPS) & RC_BITBLT);
    EXPECT_EQ(SetPixel(ic, 0, 0, 0), CLR_INVALID) << "an information context does not draw";
    DeleteDC(ic);
    HDC meta = CreateMetaFile(nullptr);
    EXPECT_EQ(GetDeviceCaps(meta, TECHNOLOGY), DT_METAFILE);
    DeleteMetaFile(CloseMetaFile(meta));
    HDC mem = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 1) << "a new memory DC holds a monochrome bitmap";
    DeleteDC(mem);
}

}  // namespace

// A saved picture reads back with every pixel the DC holds; a picture that cannot be
// written leaves no file.
TEST(Pictures, SavedPngHoldsTheDCsPixels) {
    const int w = 300, h = 70;  // a width whose rows are not a multiple of four bytes
    Canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 7 + y * 13) % 5 == 0) SetPixel(c.dc, x, y, RGB(x & 0xFF, (y * 3) & 0xFF, (x ^ y) & 0xFF));
    char dir[] = "/tmp/pngtestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/out.png";
    ASSERT_TRUE(WinSaveDCPNG(c.dc, path.c_str()));
    cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(back), w);
    ASSERT_EQ(cairo_image_surface_get_height(back), h);
    const unsigned char* data = cairo_image_surface_get_data(back);
    int stride = cairo_image_surface_get_stride(back), wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            // A cairo pixel keeps red in bits 16 to 23 and a COLORREF keeps it in the lowest byte,
            // so the channels are repacked before comparing.
            wrong += RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) != c.at(x, y);
        }
    EXPECT_EQ(wrong, 0);
    cairo_surface_destroy(back);
    std::string missing = std::string(dir) + "/no/such/dir/out.png";
    EXPECT_FALSE(WinSaveDCPNG(c.dc, missing.c_str()));
    std::remove(path.c_str());
    // rmdir fails on a directory that still has entries, so success shows that neither save left a
    // temporary file behind.
    EXPECT_EQ(rmdir(dir), 0) << "only the one picture was written";
}

// Pictures of flat colour, noise, repeated rows and stripes, at widths where a row is a few
// bytes, of no whole number of words, and longer than deflate reaches back, read back with
// every pixel.
TEST(Pictures, SavedPngKeepsFlatNoisyAndRepeatedRows) {
    char dir[] = "/tmp/pngtestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/out.png";
    uint32_t seed = 12345;
    auto noise = [&] {
        // The fixed seed gives the same noise in each run. The arithmetic wraps at 32 bits, as
        // unsigned numbers do, and the low 8 bits are dropped because they are the least random in
        // this kind of generator.
        seed = seed * 1103515245u + 12345u;
        return COLORREF((seed >> 8) & 0xFFFFFF);
    };
    // At three bytes a pixel the rows run from 3 bytes to 33000, the last beyond deflate's reach
    // of 32768. Six rows are enough for the wide picture to hold each of the five kinds.
    for (int w : {1, 2, 3, 5, 301, 11000}) {
        const int h = w > 1000 ? 6 : 40;
        Canvas c(w, h, RGB(10, 20, 30));
        for (int y = 0; y < h; ++y) {
            switch (y % 5) {
            case 0: break;  // flat
            case 1:
                for (int x = 0; x < w; ++x) SetPixel(c.dc, x, y, noise());
                break;
            case 2:  // the row above again
                // y is at least 2 here, so the row above exists. It is the noise row, which a
                // compressor can hardly shorten except by copying from one full row back.
                for (int x = 0; x < w; ++x) SetPixel(c.dc, x, y, GetPixel(c.dc, x, y - 1));
                break;
            case 3:
                for (int x = 0; x < w; ++x) SetPixel(c.dc, x, y, (x / 3) % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0));
                break;
            case 4:  // runs of a few pixels, some as long as a copy reaches
                // 86 pixels are 258 bytes, the longest copy deflate can express, so the runs end
                // right around that limit.
                for (int x = 0; x < w; ++x) SetPixel(c.dc, x, y, RGB((x / 86) * 40, 7, y));
                break;
            }
        }
        ASSERT_TRUE(WinSaveDCPNG(c.dc, path.c_str())) << w;
        Picture p = readPng(path);
        ASSERT_EQ(p.w, w);
        ASSERT_EQ(p.h, h);
        EXPECT_EQ(differences(p, c), 0) << "width " << w;
    }
    // A smaller picture written over the last one: the file ends where the picture ends.
    Canvas small(4, 4, RGB(1, 2, 3));
    // The path still holds the picture 11000 pixels wide, so a file written in place without being
    // cut would keep that picture's tail.
    ASSERT_TRUE(WinSaveDCPNG(small.dc, path.c_str()));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    ASSERT_GT(bytes.size(), 12u);
    // The length 12 is given because the text starts with zero bytes, and without it the expected
    // string would be empty.
    EXPECT_EQ(bytes.substr(bytes.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    Picture p = readPng(path);
    EXPECT_EQ(p.w, 4);
    EXPECT_EQ(differences(p, small), 0);
    // A device is written to and stays.
    EXPECT_TRUE(WinSaveDCPNG(small.dc, "/dev/null"));
    struct stat st{};
    EXPECT_EQ(stat("/dev/null", &st), 0);
    // Still a character device: the save wrote through the name and did not put a regular file in
    // its place.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::remove(path.c_str());
    EXPECT_EQ(rmdir(dir), 0);
}
