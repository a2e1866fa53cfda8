// Fit, stretch, mirror and rotate on the stored integer points.
#include <gtest/gtest.h>

#include "fm.h"
#include "fmhost.h"

namespace {

// Ten logical units to a pixel. The tests declare their Dc before the window that uses it, so the
// DC is deleted after that window is gone.
struct Dc {
    HDC dc = CreateCompatibleDC(nullptr);
    Dc() {
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 10000, 10000, nullptr);
        SetViewportExtEx(dc, 1000, 1000, nullptr);
    }
    ~Dc() { DeleteDC(dc); }
};

// Corner i is two signed 16-bit values, x then y, at byte 60 + 4 * i of the record; a rectangle
// has corners 0 to 3.
FMPOINT corner(const FmWindow& w, WORD h, int i) {
    BYTE* p = w.ptr(h) + 60 + 4 * i;
    return FMPOINT{le::gets16(p), le::gets16(p + 2)};
}

// Taking r by value lets callers pass a braced list; the pointer in LPARAM holds only while send
// runs.
LRESULT fit(const FmWindow& w, unsigned flags, RECT r, UINT msg = FM_FITALLTORECT) { return w.send(msg, flags, LPARAM(&r)); }

}  // namespace

// Two rectangles in opposite corners make the bounds 0 to 1000, the same as the target, so the
// scale is 1 and only the mirroring shows. Flag 4 takes x to 1000 - x, flag 8 does the same to y.
// The corner (0, 0) really moves to (1000, 0), while the stored rectangle is put back in order as
// 900 to 1000.
TEST(FigMgrTransform, MirrorsKeepRectanglesInOrder) {
    struct Case {
        unsigned flags;
        FMRECT rect;   // the small rectangle afterwards
        FMPOINT first; // its first corner, (0, 0) before
    } cases[] = {
        {0, {0, 0, 100, 100}, {0, 0}},
        {4, {900, 0, 1000, 100}, {1000, 0}},
        {8, {0, 900, 100, 1000}, {0, 1000}},
        {12, {900, 900, 1000, 1000}, {1000, 1000}},
    };
    for (const Case& k : cases) {
        Dc dc;
        FmWindow w;
        w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
        FmBuilder b{w};
        WORD r = b.rect({0, 0, 100, 100}, {0});
        b.rect({900, 900, 1000, 1000}, {0});
        ASSERT_EQ(fit(w, k.flags, {0, 0, 1000, 1000}), 1);
        FMRECT got = w.head(r)->rect;
        EXPECT_EQ(got.left, k.rect.left) << k.flags;
        EXPECT_EQ(got.right, k.rect.right) << k.flags;
        EXPECT_EQ(got.top, k.rect.top) << k.flags;
        EXPECT_EQ(got.bottom, k.rect.bottom) << k.flags;
        EXPECT_EQ(corner(w, r, 0).x, k.first.x) << k.flags;
        EXPECT_EQ(corner(w, r, 0).y, k.first.y) << k.flags;
        for (WORD h : w.order()) {
            EXPECT_LE(w.head(h)->rect.left, w.head(h)->rect.right);
            EXPECT_LE(w.head(h)->rect.top, w.head(h)->rect.bottom);
        }
    }
}

// The width follows the smaller ratio and stays at least 1: 20 * 2000 / 4000 = 10, 20 * 40 / 4000
// is cut to 0 and becomes 1, and 8000 by 4000 gives ratios 2 and 1, so 20 stays.
TEST(FigMgrTransform, PenWidthsScaleOnlyWithFlagTwo) {
    struct Case {
        unsigned flags;
        RECT target;
        int width;
    } cases[] = {
        {2, {0, 0, 2000, 2000}, 10},   // half the size
        {2, {0, 0, 40, 40}, 1},        // a hundredth: at least 1
        {0, {0, 0, 2000, 2000}, 20},   // without flag 2 the width stays
        {2, {0, 0, 20, 20}, 1},        // extents below 38 count as 38
        {2, {0, 0, 8000, 4000}, 20},   // the smaller of the two ratios
        {2, {0, 0, 40000 / 4, 40000 / 4}, 50},
    };
    for (const Case& k : cases) {
        Dc dc;
        FmWindow w;
        w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
        WORD r = FmBuilder{w}.rect({0, 0, 4000, 4000}, {20});
        ASSERT_EQ(fit(w, k.flags, k.target), 1);
        EXPECT_EQ(w.send(FM_GETPENWIDTH, r), k.width) << k.target.right;
    }
    // inside a group pen widths always scale
    Dc dc;
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
    FmBuilder b{w};
    WORD r1 = b.rect({0, 0, 4000, 4000}, {20}), r2 = b.line({0, 0}, {4000, 4000}, {40});
    w.send(FM_SELECTOBJECT, r1), w.send(FM_SELECTOBJECT, r2);
    ASSERT_EQ(w.send(FM_GROUP), 1);
    ASSERT_EQ(fit(w, 0, {0, 0, 2000, 2000}), 1);
    EXPECT_EQ(w.send(FM_GETPENWIDTH, w.order()[0]), 20) << "the top member, the line, 40 to 20";
    RECT g;
    w.send(FM_GETOBJECTRECT, w.order()[0], LPARAM(&g));
    EXPECT_EQ(g.right, 2000);
}

TEST(FigMgrTransform, ZeroWidthSourceCountsAsOne) {
    // The source runs from 100 to 100. Counting its width as 1 avoids a division by zero and puts
    // x = 101 one whole width from the left, hence 1000; y is 250 of 500, hence 500.
    figmgr::Mapping m = figmgr::makeMapping({100, 0, 100, 500}, {0, 0, 1000, 1000}, 0);
    EXPECT_EQ(figmgr::mapPoint(m, {101, 250}).x, 1000);
    EXPECT_EQ(figmgr::mapPoint(m, {101, 250}).y, 500);
    Dc dc;
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
    WORD c = FmBuilder{w}.chart({100, 0, 100, 500});
    w.send(FM_RECALCBOUNDS);
    ASSERT_EQ(fit(w, 0, {0, 0, 1000, 1000}), 1);
    EXPECT_EQ(w.head(c)->rect.left, 0);
    EXPECT_EQ(w.head(c)->rect.bottom, 1000);
    // nothing to fit, nothing selected
    FmWindow empty;
    EXPECT_EQ(fit(empty, 0, {0, 0, 10, 10}), 0);
    // This window does hold a chart, but nothing is selected, so the messages for the selection
    // answer 0 just as those for all objects do in an empty window.
    EXPECT_EQ(fit(w, 0, {0, 0, 10, 10}, FM_STRETCHSEL), 0);
    POINT centre{0, 0};
    EXPECT_EQ(empty.send(FM_ROTATEALL, 900, LPARAM(&centre)), 0);
    EXPECT_EQ(w.send(FM_ROTATESEL, 900, LPARAM(&centre)), 0);
}

TEST(FigMgrTransform, RotationInFixedPoint) {
    Dc dc;
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
    FmBuilder b{w};
    WORD l = b.line({1000, 0}, {2000, 0});  // stored as (2000, 1): the one-unit nudge
    WORD r = b.rect({100, 100, 300, 200});
    WORD o = b.oval({0, 0, 400, 200});
    std::vector<BYTE> before(w.ptr(o), w.ptr(o) + 112);
    POINT centre{0, 0};
    ASSERT_EQ(w.send(FM_ROTATEALL, 0, LPARAM(&centre)), 1);
    EXPECT_EQ(std::vector<BYTE>(w.ptr(o), w.ptr(o) + 112), before) << "rotation by 0 moves nothing";
    // A quarter turn about (0, 0) takes (x, y) to (-y, x): (1000, 0) becomes (0, 1000) and the
    // nudged end (2000, 1) becomes (-1, 2000), with no rounding left over.
    ASSERT_EQ(w.send(FM_ROTATEALL, 900, LPARAM(&centre)), 1);
    BYTE* p = w.ptr(l);
    EXPECT_EQ(le::gets16(p + 28), 0);
    EXPECT_EQ(le::gets16(p + 30), 1000);
    EXPECT_EQ(le::gets16(p + 32), -1);
    EXPECT_EQ(le::gets16(p + 34), 2000);
    // a rectangle turned by 45 degrees: its rectangle encloses the turned corners
    POINT mid{200, 150};
    w.send(FM_DESELECTALL);
    w.send(FM_SELECTOBJECT, r);
    ASSERT_EQ(w.send(FM_ROTATESEL, 450, LPARAM(&mid)), 1);
    WORD turned = WORD(w.send(FM_GETFIRSTSEL));
    FMRECT rr = w.head(turned)->rect;
    for (int i = 0; i < 4; ++i) {
        FMPOINT q = corner(w, turned, i);
        EXPECT_TRUE(q.x >= rr.left && q.x <= rr.right && q.y >= rr.top && q.y <= rr.bottom) << i;
    }
    EXPECT_EQ(w.send(FM_GETCOUNT), 3);
    w.send(FM_UNDO);
    EXPECT_EQ(w.send(FM_GETCOUNT), 3) << "the unturned copy came back";
    // The rectangle keeps its middle place in the order. The quarter turn had taken its first
    // corner (100, 100) to (-100, 100), so -100 shows that undo took back the 45 degrees alone.
    WORD back = w.order()[1];
    EXPECT_EQ(corner(w, back, 0).x, -100) << "as after the 90 degree turn";
}

// 900 + 900 is 1800 directly; 2700 + 2700 is 5400, less 3600 again 1800. The selection survives
// the first turn, so the second one acts on the same text.
TEST(FigMgrTransform, TextAnglesAddModulo3600) {
    Dc dc;
    for (int step : {900, 2700}) {
        FmWindow w;
        w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
        WORD t = FmBuilder{w}.text({100, 100}, "Ab", 400, 200);
        POINT centre{0, 0};
        w.send(FM_SELECTOBJECT, t);
        ASSERT_EQ(w.send(FM_ROTATESEL, WPARAM(step), LPARAM(&centre)), 1);
        ASSERT_EQ(w.send(FM_ROTATESEL, WPARAM(step), LPARAM(&centre)), 1);
        WORD now = WORD(w.send(FM_GETFIRSTSEL));
        EXPECT_EQ(le::gets16(w.ptr(now) + 79), 1800) << step;
    }
}

TEST(FigMgrTransform, StretchWithACopyAndUndo) {
    Dc dc;
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(dc.dc), LPARAM(dc.dc));
    WORD r = FmBuilder{w}.rect({0, 0, 100, 100}, {20});
    // Closes the undo step of the creation, so that the undo below goes back to the unstretched
    // rectangle and not past it.
    w.send(FM_COMMIT);
    w.send(FM_SELECTOBJECT, r);
    ASSERT_EQ(fit(w, 1 | 2, {0, 0, 200, 400}, FM_STRETCHSEL), 1);
    std::vector<WORD> o = w.order();
    ASSERT_EQ(o.size(), 2u) << "the stretched object and an untransformed copy, both live";
    EXPECT_EQ(o[0], r);
    EXPECT_EQ(w.head(r)->rect.bottom, 400);
    EXPECT_EQ(w.send(FM_ISADDED, r), 1);
    EXPECT_EQ(w.head(o[1])->rect.bottom, 100);
    EXPECT_EQ(w.send(FM_ISSELECTED, o[1]), 0);
    EXPECT_EQ(w.send(FM_ISADDED, o[1]), 0);
    EXPECT_EQ(w.send(FM_GETPENWIDTH, r), 40) << "the smaller of 20 x 400 / 100 and 20 x 200 / 100";
    w.send(FM_UNDO);
    o = w.order();
    ASSERT_EQ(o.size(), 1u) << "undo removes the stretched one";
    EXPECT_EQ(w.head(o[0])->rect.bottom, 100);
    // without flag 1 the copy is the undo copy
    w.send(FM_COMMIT);
    w.send(FM_SELECTOBJECT, o[0]);
    ASSERT_EQ(fit(w, 8, {0, 0, 50, 50}, FM_STRETCHSEL), 1);
    EXPECT_EQ(w.send(FM_GETCOUNT), 1);
    // The stretched object keeps its handle, so o[0] still serves here; after the undo the copy
    // takes its place, and order() has to be asked again.
    EXPECT_EQ(w.head(o[0])->rect.bottom, 50);
    EXPECT_EQ(corner(w, o[0], 0).y, 50) << "mirrored top to bottom";
    w.send(FM_UNDO);
    EXPECT_EQ(w.send(FM_GETCOUNT), 1);
    EXPECT_EQ(w.head(w.order()[0])->rect.bottom, 100);
}
