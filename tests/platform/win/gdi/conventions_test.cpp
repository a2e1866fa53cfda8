// GDI's pixel conventions the engines rely on: mapping-mode selection, blits in y-up modes,
// fills against their outlines, spacing arrays under scaled modes, arcs and elliptic
// regions, line symmetry, XOR overlaps and styled pens. Every case checks pixels.
#include <utility>

#include "canvas.h"

namespace {

const COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0);

struct Tools {
    HDC dc;
    HGDIOBJ oldPen, oldBrush;
    Tools(HDC d, COLORREF pen, COLORREF brush, bool nullPen = false, bool nullBrush = false) : dc(d) {
        oldPen = SelectObject(dc, nullPen ? GetStockObject(NULL_PEN) : CreatePen(PS_SOLID, 1, pen));
        oldBrush = SelectObject(dc, nullBrush ? GetStockObject(NULL_BRUSH) : CreateSolidBrush(brush));
    }
    ~Tools() {
        DeleteObject(SelectObject(dc, oldPen));
        DeleteObject(SelectObject(dc, oldBrush));
    }
};

// ---------------------------------------------------------------- mapping modes
TEST(Conventions, AnisotropicKeepsExtentsAndSameModeChangesNothing) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    SIZE w{}, v{};
    SetMapMode(ic, MM_LOENGLISH);
    SetMapMode(ic, MM_ANISOTROPIC);
    GetWindowExtEx(ic, &w);
    GetViewportExtEx(ic, &v);
    EXPECT_EQ(w.cx, 100) << "the extents of the mode before stay";
    EXPECT_EQ(v.cy, -96);
    SetWindowExtEx(ic, 500, 400, nullptr);
    SetViewportExtEx(ic, 250, 100, nullptr);
    SetMapMode(ic, MM_ANISOTROPIC);
    GetWindowExtEx(ic, &w);
    GetViewportExtEx(ic, &v);
    EXPECT_EQ(w.cx, 500);
    EXPECT_EQ(v.cx, 250);
    SetMapMode(ic, MM_TEXT);
    SetMapMode(ic, MM_ISOTROPIC);
    GetWindowExtEx(ic, &w);
    EXPECT_EQ(w.cx, 254) << "MM_ISOTROPIC's first selection takes the metric extents";
    SetWindowExtEx(ic, 10, 10, nullptr);
    SetMapMode(ic, MM_ISOTROPIC);
    GetWindowExtEx(ic, &w);
    EXPECT_EQ(w.cx, 10);
    DeleteDC(ic);
}

// The caller sets the viewport, the metafile sets the mode and its window extent.
TEST(Conventions, MetafilePlacedTheUsualWay) {
    HDC mdc = CreateMetaFile(nullptr);
    SetMapMode(mdc, MM_ANISOTROPIC);
    SetWindowOrgEx(mdc, 0, 0, nullptr);
    SetWindowExtEx(mdc, 100, 100, nullptr);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    SelectObject(mdc, black);
    PatBlt(mdc, 0, 0, 100, 50, PATCOPY);
    HMETAFILE mf = CloseMetaFile(mdc);
    Canvas c(60, 60);
    SetMapMode(c.dc, MM_ANISOTROPIC);
    SetViewportOrgEx(c.dc, 10, 10, nullptr);
    SetViewportExtEx(c.dc, 40, 40, nullptr);
    PlayMetaFile(c.dc, mf);
    SetMapMode(c.dc, MM_TEXT);
    SetViewportOrgEx(c.dc, 0, 0, nullptr);
    EXPECT_EQ(c.count(kBlack), 40 * 20) << "the upper half of the 40 x 40 viewport";
    EXPECT_EQ(c.at(10, 10), kBlack);
    EXPECT_EQ(c.at(49, 29), kBlack);
    EXPECT_EQ(c.at(10, 30), kWhite);
    DeleteMetaFile(mf);
}

// ---------------------------------------------------------------- blits
// Blits in y-up modes cover the pixels PatBlt and FillRect do for the same rectangle.
TEST(Conventions, BlitsInYUpModesCoverTheirFillRectangle) {
    Canvas src(200, 200, kBlack);
    for (int mode : {MM_LOENGLISH, MM_TWIPS, MM_TEXT}) {
        Canvas filled(120, 120), blitted(120, 120), stretched(120, 120);
        for (Canvas* c : {&filled, &blitted, &stretched}) {
            SetMapMode(c->dc, mode);
            if (mode != MM_TEXT) SetViewportOrgEx(c->dc, 0, 120, nullptr);
        }
        SetMapMode(src.dc, mode);
        // A rectangle given as a fill would give it: top-left corner, then the extents
        // (negative heights in y-up modes).
        int l = mode == MM_TWIPS ? 150 : mode == MM_TEXT ? 7 : 13;
        int t = mode == MM_TEXT ? 9 : mode == MM_TWIPS ? 1500 : 100;
        int wd = mode == MM_TWIPS ? 1000 : mode == MM_TEXT ? 60 : 70;
        int ht = mode == MM_TEXT ? 50 : -wd;
        RECT r{l, t, l + wd, t + ht};
        FillRect(filled.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        BitBlt(blitted.dc, l, t, wd, ht, src.dc, 0, 0, SRCCOPY);
        StretchBlt(stretched.dc, l, t, wd, ht, src.dc, 0, 0, wd, ht, SRCCOPY);
        for (Canvas* c : {&filled, &blitted, &stretched}) SetMapMode(c->dc, MM_TEXT), SetViewportOrgEx(c->dc, 0, 0, nullptr);
        EXPECT_GT(filled.count(kBlack), 0) << mode;
        EXPECT_TRUE(filled.same(blitted)) << "BitBlt, mode " << mode;
        EXPECT_TRUE(filled.same(stretched)) << "StretchBlt, mode " << mode;
    }
    SetMapMode(src.dc, MM_TEXT);
}

// Mirrored StretchBlt (negative extents in MM_TEXT) lands where StretchDIBits puts it.
TEST(Conventions, MirroredStretchBltMatchesStretchDIBits) {
    // A 4 x 2 DIB: top row red, green, blue, white; bottom row black.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 2 * 12, 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    h->biSize = sizeof *h;
    h->biWidth = 4;
    h->biHeight = 2;
    h->biPlanes = 1;
    h->biBitCount = 24;
    uint8_t* bits = dib.data() + sizeof *h;
    const uint8_t top[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    std::copy(top, top + 12, bits + 12);  // bottom-up: the second row stored is the top
    auto* bi = reinterpret_cast<BITMAPINFO*>(dib.data());
    Canvas src(4, 2);
    SetDIBitsToDevice(src.dc, 0, 0, 4, 2, 0, 0, 0, 2, bits, bi, DIB_RGB_COLORS);
    const int cases[][4] = {{20, 0, -16, 4}, {0, 10, 16, -8}, {20, 10, -16, -8}, {2, 1, 16, 8}};
    for (auto& k : cases) {
        Canvas a(24, 12), b(24, 12);
        StretchBlt(a.dc, k[0], k[1], k[2], k[3], src.dc, 0, 0, 4, 2, SRCCOPY);
        StretchDIBits(b.dc, k[0], k[1], k[2], k[3], 0, 0, 4, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY);
        EXPECT_TRUE(a.same(b)) << k[0] << "," << k[1] << " " << k[2] << "x" << k[3];
        EXPECT_EQ(a.count(kWhite), 24 * 12 - std::abs(k[2] * k[3]) + std::abs(k[2] * k[3]) / 8);
    }
}

// ---------------------------------------------------------------- fills and outlines
// No brush pixel outside the pen, no hole between them, for convex polygons of every slant.
TEST(Conventions, PolygonFillSitsInsideItsOutline) {
    const std::vector<std::vector<POINT>> shapes = {
        {{2, 2}, {30, 4}, {25, 28}, {5, 20}},
        {{16, 1}, {31, 16}, {16, 31}, {1, 16}},
        {{3, 3}, {28, 3}, {28, 27}, {3, 27}},
        {{10, 2}, {29, 29}, {2, 18}},
    };
    for (size_t k = 0; k < shapes.size(); ++k) {
        Canvas c(34, 34);
        {
            Tools t(c.dc, kBlack, kRed);
            Polygon(c.dc, shapes[k].data(), int(shapes[k].size()));
        }
        for (int y = 0; y < c.h; ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < c.w; ++x)
                if (c.at(x, y) != kWhite) {
                    if (first < 0) first = x;
                    last = x;
                }
            if (first < 0) continue;
            EXPECT_EQ(c.at(first, y), kBlack) << "shape " << k << " row " << y;
            EXPECT_EQ(c.at(last, y), kBlack) << "shape " << k << " row " << y;
            for (int x = first; x <= last; ++x) EXPECT_NE(c.at(x, y), kWhite) << "hole, shape " << k << " " << x << "," << y;
        }
        // The brush alone covers the outline's interior and no more than the outline.
        Canvas pen(34, 34), brush(34, 34);
        {
            Tools t(pen.dc, kBlack, kRed, false, true);
            Polygon(pen.dc, shapes[k].data(), int(shapes[k].size()));
        }
        {
            Tools t(brush.dc, kBlack, kRed, true, false);
            Polygon(brush.dc, shapes[k].data(), int(shapes[k].size()));
        }
        int outside = 0;
        for (int y = 0; y < 34; ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < 34; ++x)
                if (pen.at(x, y) == kBlack) {
                    if (first < 0) first = x;
                    last = x;
                }
            for (int x = 0; x < 34; ++x)
                if (brush.at(x, y) == kRed && (first < 0 || x < first || x > last)) ++outside;
        }
        EXPECT_EQ(outside, 0) << "shape " << k;
    }
}

// Under R2_NOT every pixel of the figure is inverted once: fill and pen do not overlap.
TEST(Conventions, PenAndBrushDoNotOverlapUnderXor) {
    Canvas c(40, 40);
    SetROP2(c.dc, R2_NOT);
    Tools t(c.dc, kBlack, kBlack);
    Rectangle(c.dc, 2, 2, 12, 12);
    EXPECT_EQ(c.count(kBlack), 100);
    const POINT tri[] = {{20, 2}, {38, 20}, {20, 20}};
    Polygon(c.dc, tri, 3);
    Ellipse(c.dc, 2, 20, 20, 38);
    Canvas ref(40, 40);
    {
        Tools r(ref.dc, kBlack, kBlack);
        Rectangle(ref.dc, 2, 2, 12, 12);
        Polygon(ref.dc, tri, 3);
        Ellipse(ref.dc, 2, 20, 20, 38);
    }
    EXPECT_TRUE(c.same(ref));
}

TEST(Conventions, OnePixelRectangleWithAPen) {
    Canvas c(8, 8);
    Tools t(c.dc, kBlack, kWhite);
    Rectangle(c.dc, 3, 4, 4, 5);
    EXPECT_EQ(c.count(kBlack), 1);
    EXPECT_EQ(c.at(3, 4), kBlack);
}

// ---------------------------------------------------------------- lines
TEST(Conventions, LinesLightTheSamePixelsEitherWay) {
    const std::pair<POINT, POINT> lines[] = {
        {{0, 0}, {4, 2}}, {{0, 0}, {2, 4}}, {{1, 9}, {7, 6}}, {{0, 0}, {6, 3}}, {{3, 1}, {9, 10}}, {{9, 0}, {0, 3}},
    };
    for (auto& [a, b] : lines) {
        Canvas one(12, 12), two(12, 12);
        MoveToEx(one.dc, a.x, a.y, nullptr);
        LineTo(one.dc, b.x, b.y);
        SetPixel(one.dc, b.x, b.y, kBlack);
        MoveToEx(two.dc, b.x, b.y, nullptr);
        LineTo(two.dc, a.x, a.y);
        SetPixel(two.dc, a.x, a.y, kBlack);
        EXPECT_TRUE(one.same(two)) << a.x << "," << a.y << " - " << b.x << "," << b.y;
    }
}

// A dotted line drawn a pixel at a time keeps its pattern across LineTo calls.
TEST(Conventions, StyledPensGoOnAcrossLineTo) {
    for (int style : {PS_DOT, PS_DASH, PS_DASHDOT}) {
        Canvas whole(64, 2), steps(64, 2);
        for (Canvas* c : {&whole, &steps}) {
            SetBkMode(c->dc, TRANSPARENT);
            DeleteObject(SelectObject(c->dc, CreatePen(style, 1, kBlack)));
            MoveToEx(c->dc, 0, 0, nullptr);
        }
        LineTo(whole.dc, 60, 0);
        for (int x = 1; x <= 60; ++x) LineTo(steps.dc, x, 0);
        EXPECT_TRUE(whole.same(steps)) << style;
        EXPECT_GT(whole.count(kBlack), 10);
        EXPECT_LT(whole.count(kBlack), 55);
        for (Canvas* c : {&whole, &steps}) DeleteObject(SelectObject(c->dc, GetStockObject(BLACK_PEN)));
    }
}

// ---------------------------------------------------------------- arcs and ellipses
// Two arcs meeting end to start light every pixel of the ellipse's outline exactly once.
TEST(Conventions, ArcStopsBeforeItsEndingPoint) {
    struct Ends {
        POINT s, e;
    };
    const Ends ends[] = {{{40, 20}, {20, 0}}, {{0, 5}, {35, 38}}, {{31, 0}, {31, 40}}};
    for (auto& k : ends) {
        Canvas arcs(44, 44), ring(44, 44);
        SetROP2(arcs.dc, R2_NOT);
        Arc(arcs.dc, 2, 2, 42, 42, k.s.x, k.s.y, k.e.x, k.e.y);
        Arc(arcs.dc, 2, 2, 42, 42, k.e.x, k.e.y, k.s.x, k.s.y);
        Tools t(ring.dc, kBlack, kWhite, false, true);
        Ellipse(ring.dc, 2, 2, 42, 42);
        EXPECT_TRUE(arcs.same(ring)) << k.s.x << "," << k.s.y;
        if (!arcs.same(ring)) {
            auto a = arcs.art(kBlack), b = ring.art(kBlack);
            for (size_t i = 0; i < a.size(); ++i) printf("%s  %s\n", a[i].c_str(), b[i].c_str());
        }
    }
}

// Counterclockwise on the device in every mode: a y-up mode gives the same pixels as
// MM_TEXT for the same device points.
TEST(Conventions, ArcsAndPiesTurnCounterclockwiseOnTheDevice) {
    Canvas text(44, 44), up(44, 44);
    {
        Tools t(text.dc, kBlack, kBlack);
        Pie(text.dc, 2, 2, 42, 42, 42, 22, 22, 2);  // from the right to the top
        Arc(text.dc, 2, 2, 42, 42, 2, 22, 22, 42);  // from the left to the bottom
    }
    SetMapMode(up.dc, MM_ANISOTROPIC);
    SetWindowExtEx(up.dc, 1, -1, nullptr);
    SetViewportExtEx(up.dc, 1, 1, nullptr);
    SetViewportOrgEx(up.dc, 0, 44, nullptr);
    {
        Tools t(up.dc, kBlack, kBlack);
        Pie(up.dc, 2, 42, 42, 2, 42, 22, 22, 42);
        Arc(up.dc, 2, 42, 42, 2, 2, 22, 22, 2);
    }
    SetMapMode(up.dc, MM_TEXT);
    SetViewportOrgEx(up.dc, 0, 0, nullptr);
    EXPECT_TRUE(text.same(up));
    EXPECT_EQ(text.at(32, 12), kBlack) << "the upper right quarter";
    EXPECT_EQ(text.at(12, 12), kWhite);
    EXPECT_EQ(text.at(12, 32), kWhite);
    EXPECT_EQ(text.at(8, 36), kBlack) << "the lower left arc";
}

TEST(Conventions, EllipticRegionIsTheEllipse) {
    const RECT boxes[] = {{0, 0, 20, 10}, {3, 2, 30, 29}, {1, 1, 8, 5}, {0, 0, 31, 17}};
    for (const RECT& b : boxes) {
        Canvas region(34, 34), shape(34, 34);
        HRGN rgn = CreateEllipticRgn(b.left, b.top, b.right, b.bottom);
        FillRgn(region.dc, rgn, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        {
            Tools t(shape.dc, kBlack, kBlack);
            Ellipse(shape.dc, b.left, b.top, b.right, b.bottom);
        }
        EXPECT_TRUE(region.same(shape)) << b.right << "x" << b.bottom;
        RECT box{};
        GetRgnBox(rgn, &box);
        EXPECT_LE(box.right, b.right);
        EXPECT_LE(box.bottom, b.bottom);
        EXPECT_FALSE(PtInRegion(rgn, b.right - 1, b.bottom - 1));
        DeleteObject(rgn);
    }
}

// ---------------------------------------------------------------- text spacing
// Glyph origins sit at the device points of the summed logical distances.
TEST(Conventions, SpacingArraysDoNotDriftUnderTwips) {
    const char* text = "ABCDEFGHIJ";
    const int dx[10] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100};  // 6.67 px each
    Canvas one(120, 40), each(120, 40);
    for (Canvas* c : {&one, &each}) {
        SetMapMode(c->dc, MM_TWIPS);
        SetBkMode(c->dc, TRANSPARENT);
        SelectObject(c->dc, GetStockObject(ANSI_VAR_FONT));
    }
    ExtTextOut(one.dc, 15, -15, 0, nullptr, text, 10, dx);
    for (int i = 0; i < 10; ++i) TextOut(each.dc, 15 + 100 * i, -15, text + i, 1);
    for (Canvas* c : {&one, &each}) SetMapMode(c->dc, MM_TEXT);
    EXPECT_TRUE(one.same(each));
    EXPECT_GT(one.count(kBlack), 0);
    // The current position moves by the logical distances exactly.
    SetMapMode(one.dc, MM_TWIPS);
    SetTextAlign(one.dc, TA_UPDATECP);
    MoveToEx(one.dc, 30, -30, nullptr);
    ExtTextOut(one.dc, 0, 0, 0, nullptr, text, 10, dx);
    POINT cp{};
    GetCurrentPositionEx(one.dc, &cp);
    EXPECT_EQ(cp.x, 1030);
    SetMapMode(one.dc, MM_TEXT);
}

}  // namespace
