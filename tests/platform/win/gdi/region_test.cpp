// Regions and clipping.
#include "canvas.h"

namespace {

// The destination region must exist before CombineRgn is called, so d starts as an empty rectangle
// and each call replaces what it held. The two 10x10 squares overlap in 5..10 on both axes, and
// that overlap is what the probes tell apart.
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
    // (14, 2) lies inside the union's bounding box, 0..15 on both axes, but in neither square, so
    // this checks the real shape and not just the box.
    EXPECT_FALSE(PtInRegion(d, 14, 2));
    EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(d, 7, 7));
    EXPECT_TRUE(PtInRegion(d, 2, 2));
    EXPECT_TRUE(PtInRegion(d, 12, 12));
    // a minus b leaves an L without the corner 5..10, so both the shared pixel (7, 7) and b's own
    // pixel (12, 12) are out.
    EXPECT_EQ(CombineRgn(d, a, b, RGN_DIFF), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(d, 7, 7));
    EXPECT_FALSE(PtInRegion(d, 12, 12));
    // d is source and destination at once. It still holds the L cut from a, so taking a away
    // leaves nothing.
    EXPECT_EQ(CombineRgn(d, d, a, RGN_DIFF), NULLREGION);
    // RGN_COPY reads only the first source, which is why the second may be null.
    EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(d, a));
    // The modes run from 1 to 5, so 9 is refused with ERROR.
    EXPECT_EQ(CombineRgn(d, a, b, 9), ERROR);
    // Union then difference gives back the original.
    HRGN u = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(u, a, b, RGN_OR);
    HRGN onlyB = CreateRectRgn(0, 0, 0, 0);
    // onlyB is b without the overlap. Taking b itself from the union would also remove the corner
    // 5..10 that belongs to a, and the result would not equal a.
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
    // The region now spans x 0..10 with 10 excluded: touch starts at 10 and shares no pixel, while
    // cross starts at 9 and shares column 9.
    RECT touch{10, 0, 20, 30}, cross{9, 0, 20, 30};
    EXPECT_FALSE(RectInRegion(r, &touch));
    EXPECT_TRUE(RectInRegion(r, &cross));
    // The region moves from (0, 5)-(10, 20) to (5, 0)-(15, 15), which makes (14, 0) its top right
    // pixel.
    EXPECT_EQ(OffsetRgn(r, 5, -5), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(r, 14, 0));
    DeleteObject(r);
}

TEST(Regions, PolygonAndEllipse) {
    const POINT tri[] = {{0, 0}, {20, 0}, {0, 20}};
    HRGN t = CreatePolygonRgn(tri, 3, ALTERNATE);
    // The slanted side runs along x + y = 20: (2, 2) and (15, 3) sum to 4 and 18 and are inside,
    // (15, 15) sums to 30 and is outside.
    EXPECT_TRUE(PtInRegion(t, 2, 2));
    EXPECT_TRUE(PtInRegion(t, 15, 3));
    EXPECT_FALSE(PtInRegion(t, 15, 15));
    RECT box{};
    EXPECT_EQ(GetRgnBox(t, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_LE(box.right, 21) << "Polygon's fill lights the pixel at the corner (20, 0)";
    HRGN e = CreateEllipticRgn(0, 0, 20, 10);
    EXPECT_TRUE(PtInRegion(e, 10, 5));
    EXPECT_FALSE(PtInRegion(e, 0, 0));
    EXPECT_FALSE(PtInRegion(e, 19, 9));
    DeleteObject(t);
    DeleteObject(e);
    // Large shapes are rasterized a strip at a time; rows join across the strips.
    const POINT big[] = {{0, 0}, {3000, 0}, {3000, 3000}, {0, 3000}};
    HRGN b = CreatePolygonRgn(big, 4, WINDING);
    // SIMPLEREGION is the real check on joining: rows left split at a strip boundary would make
    // the region complex even though its box stayed the same.
    EXPECT_EQ(GetRgnBox(b, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 3000);
    EXPECT_EQ(box.bottom, 3000);
    DeleteObject(b);
    HRGN tall = CreateEllipticRgn(0, 0, 40, 2000);
    EXPECT_TRUE(PtInRegion(tall, 20, 1000));
    // At y = 100 the ellipse is 900 of its 1000 half-height from the centre, so its half-width is
    // 20 * sqrt(1 - 0.81), about 8.7. It covers roughly x 11 to 29, and x = 1 is well outside.
    EXPECT_FALSE(PtInRegion(tall, 1, 1000 - 900));
    DeleteObject(tall);
}

// A polygon region holds the pixels Polygon fills with no pen, in both fill modes, for one
// polygon and for several (a self-crossing star shows where the modes differ).
TEST(Regions, PolygonRegionsLightPolygonsPixels) {
    // All coordinates stay below 24, so the canvases cut nothing off.
    const POINT quad[] = {{3, 2}, {17, 5}, {14, 16}, {2, 11}};
    const POINT star[] = {{10, 1}, {16, 18}, {1, 7}, {19, 7}, {4, 18}};
    const POINT two[] = {{1, 1}, {9, 2}, {6, 9}, {11, 11}, {19, 12}, {13, 19}};
    struct Case {
        const char* what;
        const POINT* pts;
        std::vector<int> counts;
    } cases[] = {{"quadrilateral", quad, {4}}, {"star", star, {5}}, {"two triangles", two, {3, 3}}};
    for (const Case& k : cases)
        for (int mode : {ALTERNATE, WINDING}) {
            // CreatePolygonRgn wants the number of points, while the PolyPolygon calls want the
            // list of counts, so the sum serves only the single-polygon branch.
            int total = 0;
            for (int n : k.counts) total += n;
            Canvas drawn(24, 24), filled(24, 24);
            HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
            // A pen would add outline pixels that a region has no counterpart for.
            HGDIOBJ oldPen = SelectObject(drawn.dc, GetStockObject(NULL_PEN));
            HGDIOBJ oldBrush = SelectObject(drawn.dc, black);
            SetPolyFillMode(drawn.dc, mode);
            PolyPolygon(drawn.dc, k.pts, k.counts.data(), int(k.counts.size()));
            // The brush has to leave the DC before DeleteObject below. FillRgn takes it as an
            // argument, so the other canvas needs no such step.
            SelectObject(drawn.dc, oldPen);
            SelectObject(drawn.dc, oldBrush);
            HRGN r = k.counts.size() == 1 ? CreatePolygonRgn(k.pts, total, mode)
                                          : CreatePolyPolygonRgn(k.pts, k.counts.data(), int(k.counts.size()), mode);
            ASSERT_NE(r, nullptr);
            FillRgn(filled.dc, r, black);
            // Two checks run side by side: differ compares Polygon's pixels with FillRgn's, and
            // PtInRegion is compared with Polygon's pixel by pixel, so painting and hit testing
            // must both agree.
            int differ = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    differ += drawn.at(x, y) != filled.at(x, y);
                    EXPECT_EQ(bool(PtInRegion(r, x, y)), drawn.at(x, y) == RGB(0, 0, 0)) << k.what << " " << x << "," << y;
                }
            EXPECT_EQ(differ, 0) << k.what << (mode == WINDING ? " winding" : " alternate");
            // Two blank canvases would also match, so this makes sure something was drawn.
            EXPECT_GT(drawn.count(RGB(0, 0, 0)), 20) << k.what;
            DeleteObject(r);
            DeleteObject(black);
        }
}

TEST(Clipping, IntersectExcludeAndSelect) {
    Canvas c(10, 10);
    RECT all{0, 0, 10, 10};
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(IntersectClipRect(c.dc, 2, 2, 8, 8), SIMPLEREGION);
    EXPECT_EQ(ExcludeClipRect(c.dc, 4, 4, 6, 6), COMPLEXREGION);
    RECT box{};
    // The hole does not shrink the clip box, which still spans 2..8.
    GetClipBox(c.dc, &box);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.right, 8);
    FillRect(c.dc, &all, black);
    // The 6x6 clip minus the 2x2 hole leaves 32 pixels.
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 36 - 4);
    EXPECT_FALSE(PtVisible(c.dc, 5, 5));
    EXPECT_TRUE(PtVisible(c.dc, 3, 3));
    // A null region removes the clip. The white fill then reaches all 100 pixels, which proves it
    // and also clears the black before the next count.
    SelectClipRgn(c.dc, nullptr);
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(c.count(RGB(255, 255, 255)), 100);
    HRGN r = CreateRectRgn(0, 0, 3, 3);
    SelectClipRgn(c.dc, r);
    DeleteObject(r);  // the DC keeps its own copy
    FillRect(c.dc, &all, black);
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 9);
    // The 3x3 clip moves to 7..10, flush with the canvas corner, so all nine of its pixels can
    // still be painted.
    OffsetClipRgn(c.dc, 7, 7);
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    EXPECT_EQ(c.at(9, 9), RGB(0x80, 0x80, 0x80));
    EXPECT_EQ(c.count(RGB(0x80, 0x80, 0x80)), 9);
}

TEST(Clipping, LogicalClipRectFollowsMapping) {
    Canvas c(10, 10);
    SetWindowOrg(c.dc, -5, -5);
    IntersectClipRect(c.dc, -5, -5, 0, 0);  // device 0..5
    // The clip was converted to device units when it was set, so moving the origin back does not
    // shift it: the fill still lands on device 0..5, 25 pixels.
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
        // Expected number of blue pixels after the call; 0 where the fill must fail and leave the
        // canvas alone.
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
        // The first five points form a plus inside the 8x6 white area, and the last two seal off
        // (8, 1). That leaves 48 - 7 - 1 = 40 pixels to reach.
        for (POINT p : {POINT{4, 2}, POINT{3, 3}, POINT{4, 3}, POINT{5, 3}, POINT{4, 4}, POINT{7, 1}, POINT{8, 2}})
            SetPixel(c.dc, p.x, p.y, RGB(255, 0, 0));
        // A border fill runs over green because it stops only at red; a surface fill stops at
        // anything not white and so ends one pixel short, at 39.
        SetPixel(c.dc, 7, 5, RGB(0, 255, 0));
        // Only columns 1..5 of the interior stay reachable: 5 * 6 = 30, less the five pixels of
        // the plus, gives 25. A start at x = 8 is outside.
        if (k.clip) IntersectClipRect(c.dc, 0, 0, 6, 8);
        HGDIOBJ old = SelectObject(c.dc, blue);
        // The colour argument changes meaning with the type: the colour to stop at for a border
        // fill, the colour to replace for a surface fill.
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

namespace {

// Region calls as a table: combine modes with their types and areas, point and rectangle
// tests, offsets, polygon regions under both fill modes, RectVisible through a clip.
TEST(Regions, CombineTestAndOffsetTable) {
    // Counts a region's pixels by probing each point of its bounding box. The loops stop before
    // right and bottom because those edges are excluded; an empty region has an empty box and
    // gives 0.
    auto area = [](HRGN r) {
        int n = 0;
        RECT box;
        GetRgnBox(r, &box);
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) n += PtInRegion(r, x, y) ? 1 : 0;
        return n;
    };
    // Areas follow from two squares of 100 sharing 25: OR is 200 - 25, XOR is 200 - 50, and DIFF
    // is 100 - 25.
    struct Row {
        int mode, type, area;
    } rows[] = {
        {RGN_AND, SIMPLEREGION, 25}, {RGN_OR, COMPLEXREGION, 175}, {RGN_XOR, COMPLEXREGION, 150},
        {RGN_DIFF, COMPLEXREGION, 75}, {RGN_COPY, SIMPLEREGION, 100},
    };
    for (const Row& r : rows) {
        HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), d = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(CombineRgn(d, a, b, r.mode), r.type) << r.mode;
        EXPECT_EQ(area(d), r.area) << r.mode;
        DeleteObject(a);
        DeleteObject(b);
        DeleteObject(d);
    }
    // a and b are disjoint, so their AND is empty, and they are the same size exactly 10 apart, so
    // the offset further down turns a into b's equal.
    HRGN e = CreateRectRgn(0, 0, 0, 0), a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(10, 10, 14, 14);
    EXPECT_EQ(CombineRgn(e, a, b, RGN_AND), NULLREGION);
    // Against a at 0..4, {3, 3, 5, 5} shares the single pixel (3, 3), while {4, 4, 6, 6} and {-2,
    // -2, 0, 0} only meet a corner and count as outside.
    struct Probe {
        RECT r;
        BOOL in;
    } probes[] = {{{3, 3, 5, 5}, TRUE}, {{4, 4, 6, 6}, FALSE}, {{-2, -2, 0, 0}, FALSE}, {{5, 5, 3, 3}, TRUE}, {{3, 0, 1, 2}, TRUE}};  // corners in either order
    for (auto& p : probes) EXPECT_EQ(RectInRegion(a, &p.r), p.in) << p.r.left << "," << p.r.top;
    // This moves a itself, so the probes against its first position have to come before it.
    EXPECT_EQ(OffsetRgn(a, 10, 10), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(a, b));
    EXPECT_TRUE(PtInRegion(a, 13, 13));
    EXPECT_FALSE(PtInRegion(a, 14, 14)) << "right and bottom edges are outside";
    // A star: ALTERNATE leaves its centre out, WINDING fills it.
    const POINT star[] = {{10, 0}, {16, 20}, {0, 7}, {20, 7}, {4, 20}};
    // The outline winds around the centre twice: an even count is outside for ALTERNATE, a nonzero
    // one is inside for WINDING. The tip at (10, 3) is enclosed once, so even ALTERNATE keeps it.
    HRGN alt = CreatePolygonRgn(star, 5, ALTERNATE), wind = CreatePolygonRgn(star, 5, WINDING);
    EXPECT_FALSE(PtInRegion(alt, 10, 10));
    EXPECT_TRUE(PtInRegion(wind, 10, 10));
    EXPECT_TRUE(PtInRegion(alt, 10, 3));
    const POINT two[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {10, 0}, {14, 0}, {14, 4}, {10, 4}};
    // Splits the eight points into two separate 4x4 squares, hence the area of 2 * 16 = 32.
    const int counts[] = {4, 4};
    HRGN pp = CreatePolyPolygonRgn(two, counts, 2, ALTERNATE);
    EXPECT_EQ(area(pp), 32);
    Canvas c(20, 20);
    IntersectClipRect(c.dc, 0, 0, 10, 10);
    // vis overlaps the clip only in 8..10, and a partial overlap is enough to be visible. hidden
    // is on the canvas but wholly past the clip.
    RECT vis{8, 8, 12, 12}, hidden{12, 12, 15, 15};
    EXPECT_TRUE(RectVisible(c.dc, &vis));
    EXPECT_FALSE(RectVisible(c.dc, &hidden));
    for (HRGN r : {e, a, b, alt, wind, pp}) DeleteObject(r);
}

}  // namespace
