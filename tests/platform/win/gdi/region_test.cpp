// Regions and clipping.
#include "canvas.h"

namespace {

TEST(Regions, CombineModes) {
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), d = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), SIMPLEREGION);
    GetRgnBox(d, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.bottom, 10);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), COMPLEXREGION);
    GetRgnBox(d, &box);
    EXPECT_EQ(box.right, 15);
    EXPECT_TRUE(PtInRegion(d, 14, 14));
    EXPECT_FALSE(PtInRegion(d, 14, 2));
    EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(d, 7, 7));
    EXPECT_TRUE(PtInRegion(d, 2, 2));
    EXPECT_TRUE(PtInRegion(d, 12, 12));
    EXPECT_EQ(CombineRgn(d, a, b, RGN_DIFF), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(d, 7, 7));
    EXPECT_FALSE(PtInRegion(d, 12, 12));
    EXPECT_EQ(CombineRgn(d, d, a, RGN_DIFF), NULLREGION);
    EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(d, a));
    EXPECT_EQ(CombineRgn(d, a, b, 9), ERROR);
    // Union then difference gives back the original.
    HRGN u = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(u, a, b, RGN_OR);
    HRGN onlyB = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(onlyB, b, a, RGN_DIFF);
    CombineRgn(u, u, onlyB, RGN_DIFF);
    EXPECT_TRUE(EqualRgn(u, a));
    for (HRGN r : {a, b, d, u, onlyB}) DeleteObject(r);
}

TEST(Regions, EdgesOffsetAndRects) {
    HRGN r = CreateRectRgn(10, 20, 0, 5);  // corners in any order
    RECT box{};
    EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 5);
    EXPECT_TRUE(PtInRegion(r, 0, 5));
    EXPECT_FALSE(PtInRegion(r, 10, 5)) << "right edge is outside";
    EXPECT_FALSE(PtInRegion(r, 0, 20)) << "bottom edge is outside";
    RECT touch{10, 0, 20, 30}, cross{9, 0, 20, 30};
    EXPECT_FALSE(RectInRegion(r, &touch));
    EXPECT_TRUE(RectInRegion(r, &cross));
    EXPECT_EQ(OffsetRgn(r, 5, -5), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(r, 14, 0));
    DeleteObject(r);
}

TEST(Regions, PolygonAndEllipse) {
    const POINT tri[] = {{0, 0}, {20, 0}, {0, 20}};
    HRGN t = CreatePolygonRgn(tri, 3, ALTERNATE);
    EXPECT_TRUE(PtInRegion(t, 2, 2));
    EXPECT_TRUE(PtInRegion(t, 15, 3));
    EXPECT_FALSE(PtInRegion(t, 15, 15));
    RECT box{};
    EXPECT_EQ(GetRgnBox(t, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_LE(box.right, 20);
    HRGN e = CreateEllipticRgn(0, 0, 20, 10);
    EXPECT_TRUE(PtInRegion(e, 10, 5));
    EXPECT_FALSE(PtInRegion(e, 0, 0));
    EXPECT_FALSE(PtInRegion(e, 19, 9));
    DeleteObject(t);
    DeleteObject(e);
    // Large shapes are rasterized a strip at a time; rows join across the strips.
    const POINT big[] = {{0, 0}, {3000, 0}, {3000, 3000}, {0, 3000}};
    HRGN b = CreatePolygonRgn(big, 4, WINDING);
    EXPECT_EQ(GetRgnBox(b, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 3000);
    EXPECT_EQ(box.bottom, 3000);
    DeleteObject(b);
    HRGN tall = CreateEllipticRgn(0, 0, 40, 2000);
    EXPECT_TRUE(PtInRegion(tall, 20, 1000));
    EXPECT_FALSE(PtInRegion(tall, 1, 1000 - 900));
    DeleteObject(tall);
}

TEST(Clipping, IntersectExcludeAndSelect) {
    Canvas c(10, 10);
    RECT all{0, 0, 10, 10};
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(IntersectClipRect(c.dc, 2, 2, 8, 8), SIMPLEREGION);
    EXPECT_EQ(ExcludeClipRect(c.dc, 4, 4, 6, 6), COMPLEXREGION);
    RECT box{};
    GetClipBox(c.dc, &box);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.right, 8);
    FillRect(c.dc, &all, black);
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 36 - 4);
    EXPECT_FALSE(PtVisible(c.dc, 5, 5));
    EXPECT_TRUE(PtVisible(c.dc, 3, 3));
    SelectClipRgn(c.dc, nullptr);
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(c.count(RGB(255, 255, 255)), 100);
    HRGN r = CreateRectRgn(0, 0, 3, 3);
    SelectClipRgn(c.dc, r);
    DeleteObject(r);  // the DC keeps its own copy
    FillRect(c.dc, &all, black);
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 9);
    OffsetClipRgn(c.dc, 7, 7);
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    EXPECT_EQ(c.at(9, 9), RGB(0x80, 0x80, 0x80));
    EXPECT_EQ(c.count(RGB(0x80, 0x80, 0x80)), 9);
}

TEST(Clipping, LogicalClipRectFollowsMapping) {
    Canvas c(10, 10);
    SetWindowOrg(c.dc, -5, -5);
    IntersectClipRect(c.dc, -5, -5, 0, 0);  // device 0..5
    SetWindowOrg(c.dc, 0, 0);
    RECT all{0, 0, 10, 10};
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 25);
    EXPECT_EQ(c.at(4, 4), RGB(0, 0, 0));
}

}  // namespace

namespace {

// Flood fills: up to a border colour or over a surface colour, 4-connected (a pixel shut
// in diagonally stays), inside the clip, with the brush; a start that stops at once fails.
TEST(FloodFill, BorderAndSurfaceFills) {
    struct Case {
        const char* name;
        UINT type;
        int x, y;
        bool clip;
        BOOL result;
        int blue;
    } cases[] = {
        {"border", FLOODFILLBORDER, 2, 2, false, TRUE, 40},   // every pixel not red, the green one too
        {"surface", FLOODFILLSURFACE, 2, 2, false, TRUE, 39}, // the white pixels only
        {"clipped", FLOODFILLBORDER, 2, 2, true, TRUE, 25},
        {"on the border", FLOODFILLBORDER, 4, 2, false, FALSE, 0},
        {"outside the clip", FLOODFILLBORDER, 8, 5, true, FALSE, 0},
    };
    for (const Case& k : cases) {
        Canvas c(10, 8);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
        RECT all{0, 0, 10, 8}, inner{1, 1, 9, 7};
        FillRect(c.dc, &all, red);
        FillRect(c.dc, &inner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        for (POINT p : {POINT{4, 2}, POINT{3, 3}, POINT{4, 3}, POINT{5, 3}, POINT{4, 4}, POINT{7, 1}, POINT{8, 2}})
            SetPixel(c.dc, p.x, p.y, RGB(255, 0, 0));
        SetPixel(c.dc, 7, 5, RGB(0, 255, 0));
        if (k.clip) IntersectClipRect(c.dc, 0, 0, 6, 8);
        HGDIOBJ old = SelectObject(c.dc, blue);
        COLORREF color = k.type == FLOODFILLBORDER ? RGB(255, 0, 0) : RGB(255, 255, 255);
        EXPECT_EQ(ExtFloodFill(c.dc, k.x, k.y, color, k.type), k.result) << k.name;
        SelectObject(c.dc, old);
        SelectClipRgn(c.dc, nullptr);
        EXPECT_EQ(c.count(RGB(0, 0, 255)), k.blue) << k.name;
        EXPECT_EQ(c.at(8, 1), RGB(255, 255, 255)) << k.name << ": shut in diagonally";
        DeleteObject(blue);
        DeleteObject(red);
    }
}

}  // namespace
