// Lines, shapes, pens and brushes on GDI's pixels.
#include "canvas.h"

namespace {

using Art = std::vector<std::string>;
const COLORREF kBlack = RGB(0, 0, 0);

TEST(Shapes, RectangleFramesOutermostPixelsAndFillsInside) {
    Canvas c(7, 6);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(c.dc, red);
    // The right and bottom coordinates are exclusive, so the box covers columns 1 to 5 and rows 1
    // to 4. The default black pen takes its outer ring, which leaves 3 by 2 pixels to the red
    // brush.
    Rectangle(c.dc, 1, 1, 6, 5);
    EXPECT_EQ(c.art(kBlack), (Art{".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}));
    EXPECT_EQ(c.art(RGB(255, 0, 0)), (Art{".......", ".......", "..###..", "..###..", ".......", "......."}));
    // Without a pen the filled area is one pixel smaller on the right and bottom.
    Canvas d(7, 6);
    SelectObject(d.dc, GetStockObject(NULL_PEN));
    SelectObject(d.dc, GetStockObject(BLACK_BRUSH));
    Rectangle(d.dc, 1, 1, 6, 5);
    EXPECT_EQ(d.art(kBlack), (Art{".......", ".####..", ".####..", ".####..", ".......", "......."}));
    // A brush must not be deleted while a device context has it selected, so a stock brush takes
    // its place first.
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(red);
}

TEST(Shapes, LineToLeavesOutTheLastPixel) {
    Canvas c(8, 8);
    MoveTo(c.dc, 0, 0);
    LineTo(c.dc, 7, 3);
    // The line is wider than it is high, so it has one pixel per column: columns 0 to 6, with the
    // end point at column 7 left out.
    EXPECT_EQ(c.count(kBlack), 7);
    EXPECT_EQ(c.at(0, 0), kBlack);
    EXPECT_NE(c.at(7, 3), kBlack);
    // The position packs x in the low word and y in the high word; it is the end point, although
    // that pixel was not drawn.
    EXPECT_EQ(GetCurrentPosition(c.dc), DWORD(MAKELONG(7, 3)));
    LineTo(c.dc, 7, 7);
    EXPECT_EQ(c.at(7, 3), kBlack) << "the next line starts there";
    EXPECT_NE(c.at(7, 7), kBlack);
}

TEST(Shapes, FillRectAndFrameRect) {
    Canvas c(6, 5);
    RECT r{1, 1, 5, 4};
    FrameRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.art(kBlack), (Art{"......", ".####.", ".#..#.", ".####.", "......"}));
    FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    // The fill has no border of its own: 4 columns by 3 rows make 12 grey pixels, which also cover
    // the earlier frame.
    EXPECT_EQ(c.count(RGB(0x80, 0x80, 0x80)), 12);
    // Left equals right, so the width is zero despite the height. The grey fill left no black
    // behind, so a single black pixel would come from this call.
    RECT empty{3, 3, 3, 9};
    FillRect(c.dc, &empty, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.count(kBlack), 0);
}

TEST(Shapes, EllipseIsSymmetricAndInsideItsBox) {
    Canvas c(15, 11);
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    Ellipse(c.dc, 1, 1, 14, 10);
    // The box spans columns 1 to 13 and rows 1 to 9, centred on (7, 5). That is also the canvas
    // centre, so whole rows can be compared with their own reverse and with row 10 - y.
    Art a = c.art(kBlack);
    for (int y = 0; y < 11; ++y) {
        std::string row = a[size_t(y)];
        EXPECT_EQ(row, std::string(row.rbegin(), row.rend())) << "row " << y;
        EXPECT_EQ(row, a[size_t(10 - y)]) << "row " << y;
    }
    EXPECT_EQ(a[0], std::string(15, '.'));
    EXPECT_EQ(a[5], ".#############.");
    EXPECT_EQ(c.at(1, 1), RGB(255, 255, 255));
    EXPECT_EQ(c.at(7, 1), kBlack);
}

TEST(Shapes, PieAndChordGoCounterclockwise) {
    Canvas c(21, 21);
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    // From east to north: the upper right quarter.
    Pie(c.dc, 0, 0, 21, 21, 20, 10, 10, 0);
    EXPECT_EQ(c.at(15, 5), kBlack);
    EXPECT_NE(c.at(5, 5), kBlack);
    EXPECT_NE(c.at(15, 15), kBlack);
    EXPECT_EQ(c.at(10, 10), kBlack) << "the centre is on the pie";
    Canvas d(21, 21);
    SelectObject(d.dc, GetStockObject(BLACK_BRUSH));
    // From north to east, counterclockwise: three quarters, closed by a chord.
    Chord(d.dc, 0, 0, 21, 21, 10, 0, 20, 10);
    EXPECT_EQ(d.at(5, 5), kBlack);
    EXPECT_EQ(d.at(15, 15), kBlack);
    EXPECT_NE(d.at(17, 3), kBlack) << "cut off by the chord";
    Canvas e(21, 21);
    Arc(e.dc, 0, 0, 21, 21, 20, 10, 10, 0);
    EXPECT_EQ(e.at(10, 10), RGB(255, 255, 255)) << "an arc is not filled";
    EXPECT_GT(e.count(kBlack), 10);
    // The quarter arc ends at row 10, so the rows below must hold no ink.
    for (int y = 11; y < 21; ++y)
        for (int x = 0; x < 21; ++x) EXPECT_NE(e.at(x, y), kBlack) << x << "," << y;
}

TEST(Shapes, PolygonFillModes) {
    // The points visit every second corner of a pentagon, so the edges cross and go round the
    // middle twice. Two is even, which alternate mode leaves blank, but not zero, which winding
    // mode fills. The tips are enclosed once and filled in both modes.
    const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    Canvas a(21, 21), w(21, 21);
    for (Canvas* c : {&a, &w}) {
        SelectObject(c->dc, GetStockObject(NULL_PEN));
        SelectObject(c->dc, GetStockObject(BLACK_BRUSH));
    }
    // Only w changes mode; a keeps the default, ALTERNATE.
    SetPolyFillMode(w.dc, WINDING);
    Polygon(a.dc, star, 5);
    Polygon(w.dc, star, 5);
    EXPECT_NE(a.at(10, 10), kBlack) << "alternate leaves the middle";
    EXPECT_EQ(w.at(10, 10), kBlack) << "winding fills it";
    EXPECT_EQ(a.at(10, 3), kBlack);
    EXPECT_EQ(w.at(10, 3), kBlack);
}

TEST(Pens, StylesWidthsAndBackground) {
    Canvas c(30, 12);
    HPEN dot = CreatePen(PS_DOT, 1, kBlack);
    SelectObject(c.dc, dot);
    SetBkColor(c.dc, RGB(0, 0, 255));
    MoveTo(c.dc, 0, 1);
    LineTo(c.dc, 12, 1);
    EXPECT_EQ(c.art(kBlack, 0, 1, 12, 1)[0], "###...###...");
    EXPECT_EQ(c.art(RGB(0, 0, 255), 0, 1, 12, 1)[0], "...###...###") << "opaque gaps";
    SetBkMode(c.dc, TRANSPARENT);
    MoveTo(c.dc, 0, 3);
    LineTo(c.dc, 12, 3);
    EXPECT_EQ(c.art(RGB(255, 255, 255), 0, 3, 12, 1)[0], "...###...###") << "transparent gaps";
    HPEN wide = CreatePen(PS_SOLID, 5, kBlack);
    SelectObject(c.dc, wide);
    MoveTo(c.dc, 5, 8);
    LineTo(c.dc, 25, 8);
    int thick = 0;
    // Column 15 is beyond the dotted lines, which stop at column 11, so the count sees the wide
    // pen alone.
    for (int y = 0; y < 12; ++y) thick += c.at(15, y) == kBlack;
    EXPECT_EQ(thick, 5);
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(dot);
    DeleteObject(wide);
}

TEST(Brushes, HatchPatternAndOrigin) {
    Canvas c(8, 8);
    HBRUSH h = CreateHatchBrush(HS_VERTICAL, kBlack);
    RECT r{0, 0, 8, 8};
    SetBkMode(c.dc, TRANSPARENT);
    FillRect(c.dc, &r, h);
    // The hatch has one line in every eight columns: 8 black pixels, and 64 - 8 = 56 left as they
    // were.
    EXPECT_EQ(c.count(kBlack), 8);
    EXPECT_EQ(c.count(RGB(255, 255, 255)), 56) << "transparent hatch background";
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(0, 255, 0));
    FillRect(c.dc, &r, h);
    EXPECT_EQ(c.count(RGB(0, 255, 0)), 56);
    DeleteObject(h);

    // An 8x8 monochrome pattern: one black pixel at (0,0); 0 bits draw in the text colour.
    const BYTE bits[16] = {0x7F, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    // Rows of the bitmap are padded to 16 bits, so each takes two bytes and the second is unused.
    // In 0x7F only the top bit is clear, which is the leftmost pixel.
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, bits);
    HBRUSH p = CreatePatternBrush(bm);
    DeleteObject(bm);
    SetTextColor(c.dc, RGB(255, 0, 0));
    SetBkColor(c.dc, RGB(255, 255, 255));
    FillRect(c.dc, &r, p);
    EXPECT_EQ(c.at(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(c.count(RGB(255, 0, 0)), 1);
    SetBrushOrg(c.dc, 3, 2);
    // The pattern repeats every 8 pixels, so the canvas still shows one red pixel, and the fill
    // paints the old one at (0, 0) white.
    FillRect(c.dc, &r, p);
    EXPECT_EQ(c.at(3, 2), RGB(255, 0, 0)) << "the pattern moves with the brush origin";
    EXPECT_EQ(c.count(RGB(255, 0, 0)), 1);
    DeleteObject(p);
}

TEST(Shapes, RoundRectCornersAreCut) {
    Canvas c(20, 12);
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    RoundRect(c.dc, 0, 0, 20, 12, 8, 8);
    EXPECT_NE(c.at(0, 0), kBlack);
    EXPECT_EQ(c.at(10, 0), kBlack);
    EXPECT_EQ(c.at(0, 6), kBlack);
    EXPECT_EQ(c.at(10, 6), kBlack);
    EXPECT_NE(c.at(19, 11), kBlack);
}

TEST(Shapes, MappingModeScalesShapes) {
    Canvas c(100, 100);
    SetMapMode(c.dc, MM_LOENGLISH);  // hundredths of an inch, y up
    SetViewportOrg(c.dc, 0, 100);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    // 50 units come out as 48 pixels and 51 as 48.96, rounded to 49. With y up from 100, the top
    // is at 100 - 48 = 52.
    Rectangle(c.dc, 0, 50, 51, 0);  // half an inch square at the bottom left
    SetMapMode(c.dc, MM_TEXT);
    SetViewportOrg(c.dc, 0, 0);
    EXPECT_EQ(c.count(kBlack), 48 * 47);
    // Device box [0,49) x [52,100); without a pen the right and bottom edges stay out.
    EXPECT_EQ(c.at(0, 98), kBlack);
    EXPECT_EQ(c.at(47, 52), kBlack);
    EXPECT_NE(c.at(0, 99), kBlack);
    EXPECT_NE(c.at(48, 60), kBlack);
    EXPECT_NE(c.at(0, 51), kBlack);
}

}  // namespace
