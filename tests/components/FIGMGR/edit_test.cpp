// Lists, selection, undo and commit, hit-testing and the structural edits.
#include <gtest/gtest.h>

#include "fm.h"
#include "fmhost.h"

namespace {
// Three 100-unit squares for the edit tests. The members initialise in the order they are
// declared: the window must exist before the builder that draws into it, and the builder before
// the handles it returns.
struct Three {
    FmWindow w;
    FmBuilder b{w};
    WORD a = b.rect({0, 0, 100, 100}), c = b.rect({200, 0, 300, 100}), d = b.rect({400, 0, 500, 100});
    // z-order from the top: d, c, a
    std::vector<WORD> order() const { return w.order(); }
    std::vector<BYTE> kinds() const {
        std::vector<BYTE> v;
        for (WORD h : w.order()) v.push_back(w.ptr(h)[0]);
        return v;
    }
    // The left edges 0, 200 and 400 tell the squares apart by content, so an order can still be
    // checked after an edit or undo that has put another record in a square's place.
    std::vector<SHORT> lefts() const {
        std::vector<SHORT> v;
        for (WORD h : w.order()) v.push_back(w.head(h)->rect.left);
        return v;
    }
};
using V = std::vector<SHORT>;
}  // namespace

// Undo here works as a toggle on marks. The first commit settles the three new squares, so the
// later undos act on the deletion alone.
TEST(FigMgrEdit, DeleteSelUndoTwiceAndCommit) {
    Three t;
    t.w.send(FM_COMMIT);
    t.w.send(FM_SELECTOBJECT, t.a);
    t.w.send(FM_SELECTOBJECT, t.d);
    EXPECT_EQ(t.w.selection(), (std::vector<WORD>{t.d, t.a}));
    EXPECT_EQ(t.w.send(FM_DELETESEL), 1);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 1);
    EXPECT_EQ(t.w.send(FM_GETSELCOUNT), 0);
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 3);
    // Undo turned the deletion mark on a into an addition mark, which is why the next undo removes
    // both squares again (3 back to 1). The selection is not restored with them.
    EXPECT_EQ(t.w.send(FM_ISADDED, t.a), 1);
    EXPECT_EQ(t.w.send(FM_ISSELECTED, t.a), 0);
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 1);
    // The third undo brings the squares back and the commit makes that final, so the fourth undo
    // finds nothing marked and the count stays 3.
    t.w.send(FM_UNDO);
    t.w.send(FM_COMMIT);
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 3);
    EXPECT_EQ(t.lefts(), (V{400, 200, 0}));
    // With nothing selected, the delete and the selection bounds both answer 0, while the bounds
    // of the whole drawing still run from 0 to 500.
    EXPECT_EQ(t.w.send(FM_DELETESEL), 0);
    RECT r;
    EXPECT_EQ(t.w.send(FM_GETSELBOUNDS, 0, LPARAM(&r)), 0);
    t.w.send(FM_GETBOUNDS, 0, LPARAM(&r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 500);
}

TEST(FigMgrEdit, HitTests) {
    FmWindow w;
    FmBuilder b{w};
    WORD line = b.line({0, 0}, {1000, 1000}, {0});
    // The diagonal passes through (500, 500). Points 100 above or below it are about 71 away at a
    // right angle and hit; 200 below is about 141 away and misses.
    POINT in1{500, 600}, in2{500, 400}, out{500, 700};
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&in1)), line);
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&in2)), line);
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&out)), 0);
    WORD flat = b.line({0, 2000}, {1000, 2144}, {0});
    // This corner is over 200 units from the stroke itself, so the hit comes from the line's
    // rectangle grown by 72: left 0 - 72, bottom 2144 + 72. The edge counts as inside, and one
    // unit more, -73, misses.
    POINT corner{-72, 2144 + 72}, beyond{-73, 2000};
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&corner)), flat);
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&beyond)), 0);
    // wide hit: 144 more on every side
    WORD r = b.rect({5000, 5000, 5100, 5100}, {0});
    // The normal reach ends at 5100 + 72 = 5172. The wide flag adds 144, which gives 5316, exactly
    // this point.
    POINT far{5100 + 216, 5000};
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&far)), 0);
    w.send(FM_SETWIDEHIT, r);
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&far)), r);
    // start below an object; the selection-only walk
    WORD over = b.rect({0, 0, 1000, 1000}, {0});
    EXPECT_EQ(w.send(FM_HITTEST, 0, LPARAM(&in1)), over);
    // The search starts beneath the object passed in, so a host can step down through a stack of
    // overlapping objects. Passing 0 starts at the top.
    EXPECT_EQ(w.send(FM_HITTEST, over, LPARAM(&in1)), line);
    EXPECT_EQ(w.send(FM_HITTESTSEL, 0, LPARAM(&in1)), 0);
    w.send(FM_SELECTOBJECT, line);
    EXPECT_EQ(w.send(FM_HITTESTSEL, 0, LPARAM(&in1)), line);
    // The chart lies on top and covers the point, yet the hit test passes over it.
    WORD chart = b.chart({0, 0, 1000, 1000});
    EXPECT_NE(w.send(FM_HITTEST, 0, LPARAM(&in1)), chart);
}

TEST(FigMgrEdit, GroupAndUngroupWithUndo) {
    Three t;
    t.w.send(FM_SELECTOBJECT, t.a);
    EXPECT_EQ(t.w.send(FM_GROUP), 0);  // one selected
    t.w.send(FM_SELECTOBJECT, t.c);
    EXPECT_EQ(t.w.send(FM_GROUP), 1);
    // The group takes the place of its two members beneath d and is left selected, which is how
    // its handle is found next.
    EXPECT_EQ(t.kinds(), (std::vector<BYTE>{FMK_RECT, FMK_GROUP}));
    WORD g = WORD(t.w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(t.w.ptr(g)[0], FMK_GROUP);
    RECT r;
    t.w.send(FM_GETOBJECTRECT, g, LPARAM(&r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 300);
    // 18 is the group's own 30 bytes less 12, 22 is what an empty drawing counts, and each
    // rectangle adds 76 - 12 = 64.
    EXPECT_EQ(t.w.send(FM_GETOBJECTSIZE, g), 18 + 22 + 2 * 64);
    EXPECT_EQ(t.w.send(FM_GETPENWIDTH, g), 20);
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.lefts(), (V{400, 200, 0}));
    t.w.send(FM_UNDO);  // redo
    t.w.send(FM_COMMIT);
    t.w.send(FM_DESELECTALL);
    // The group's handle is looked up by position after the undo, redo and commit instead of
    // reusing g.
    WORD g2 = t.w.order()[1];
    t.w.send(FM_SELECTOBJECT, g2);
    EXPECT_EQ(t.w.send(FM_UNGROUP), 1);
    EXPECT_EQ(t.lefts(), (V{400, 200, 0}));
    // Ungrouping leaves the former members selected, and one undo puts the group back in their
    // place.
    EXPECT_EQ(t.w.send(FM_GETSELCOUNT), 2);
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.kinds(), (std::vector<BYTE>{FMK_RECT, FMK_GROUP}));
}

TEST(FigMgrEdit, FrontAndBackWithUndo) {
    Three t;
    t.w.send(FM_SELECTOBJECT, t.a);
    t.w.send(FM_SELECTOBJECT, t.c);
    EXPECT_EQ(t.w.send(FM_BRINGTOFRONT), 1);
    // The moved squares keep their order among themselves: c was above a and still is. The count
    // stays 3, so whatever is held for undo is not counted as an object.
    EXPECT_EQ(t.lefts(), (V{200, 0, 400}));
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 3);
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.lefts(), (V{400, 200, 0}));
    t.w.send(FM_COMMIT);
    // the bottommost and a higher one to the back: the bottommost stays
    t.w.send(FM_DESELECTALL);
    // Handles are read afresh by position, since the move and its undo need not leave a, c and d
    // as the live records.
    std::vector<WORD> o = t.w.order();
    t.w.send(FM_SELECTOBJECT, o[2]);  // left 0, bottom
    t.w.send(FM_SELECTOBJECT, o[0]);  // left 400, top
    EXPECT_EQ(t.w.send(FM_SENDTOBACK), 1);
    EXPECT_EQ(t.lefts(), (V{200, 400, 0}));
    t.w.send(FM_UNDO);
    EXPECT_EQ(t.lefts(), (V{400, 200, 0}));
    t.w.send(FM_COMMIT);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 3);
    EXPECT_EQ(t.w.order().size(), 3u);
}

// Each edit runs on a full heap that may grow n times before a growth fails. It must either finish
// or restore the drawing completely, so a nonzero answer is accepted without further checks.
TEST(FigMgrEdit, EditsCancelledByAFailedGrowth) {
    for (UINT msg : {UINT(FM_GROUP), UINT(FM_UNGROUP), UINT(FM_BRINGTOFRONT), UINT(FM_SENDTOBACK)}) {
        int cancelledMidway = 0;
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE(testing::Message() << msg << " growth " << n);
            figmgr::heapTearDown();
            figmgr::heapStartUp();
            FmWindow w;
            FmBuilder b{w};
            // three polygons of 300 points (about 160 units each) and a small rectangle
            std::vector<WORD> polys;
            for (int i = 0; i < 3; ++i) {
                WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_POLYGON, 300 * 4));
                ASSERT_NE(h, 0) << figmgr::heapStats().heapBytes;
                BYTE* p = w.ptr(h);
                // The point count is a little-endian word at byte 52: 300 is 0x2C, 0x01.
                // Coordinates stay below 256, so only their low bytes are written and the
                // zero-filled high bytes stand. The update comes after this, because bounds depend
                // on the points.
                p[52] = 300 & 0xFF, p[53] = 300 >> 8;
                for (int k = 0; k < 300; ++k) p[54 + 4 * k] = BYTE(k), p[56 + 4 * k] = BYTE(i * 50 + k % 7);
                w.send(FM_UPDATEOBJECT, h);
                w.send(FM_ADDOBJECT, h);
                polys.push_back(h);
            }
            b.rect({0, 0, 10, 10});
            w.send(FM_COMMIT);
            for (WORD h : {polys[1], polys[2]}) w.send(FM_SELECTOBJECT, h);
            std::vector<BYTE> before;
            // Ungrouping needs a group to work on, so all three polygons are grouped and committed
            // first. The expected order is recorded only afterwards and then holds the rectangle
            // and the group.
            if (msg == FM_UNGROUP) {
                w.send(FM_SELECTOBJECT, polys[0]);
                ASSERT_EQ(w.send(FM_GROUP), 1);
                w.send(FM_COMMIT);
            }
            for (WORD h : w.order()) before.push_back(w.ptr(h)[0]);
            // fill the heap to the brim, then let growth n fail
            figmgr::heapFailGrowthAt(0);
            // With growth refused, small records are created until none fits, which closes even
            // the gaps. The edit then cannot allocate without growing the heap.
            while (w.send(FM_CREATEOBJECT, FMK_METAFILEIMG, 0)) {
            }
            // A polygon takes 54 + 1200 = 1254 bytes, or 158 units, and a growth adds 256. One
            // copy fits per growth but not two, so with n = 1 the failure can fall between two
            // copies.
            figmgr::heapFailGrowthAt(n);
            LRESULT r = w.send(msg);
            figmgr::heapFailGrowthAt(-1);
            if (r == 0) {
                // cancelled: the old order, nothing marked, nothing selected
                std::vector<BYTE> kinds;
                for (WORD h : w.order()) {
                    kinds.push_back(w.ptr(h)[0]);
                    EXPECT_EQ(w.ptr(h)[1] & (FMF_ADDED | FMF_DELETED), 0);
                }
                EXPECT_EQ(kinds, before);
                EXPECT_EQ(w.send(FM_GETCOUNT), LRESULT(before.size()));
                if (n > 0) ++cancelledMidway;  // a growth inside the edit succeeded first
            }
        }
        // A failure on the very first growth may come before anything has changed. At least one
        // cancellation must follow a successful growth, or the rollback was not exercised.
        EXPECT_GT(cancelledMidway, 0) << msg;
    }
    // The last round leaves a crowded heap, so later tests get a fresh one.
    figmgr::heapTearDown();
    figmgr::heapStartUp();
}

TEST(FigMgrEdit, ApplyPenToSelectionKeepsACopy) {
    Three t;
    t.w.send(FM_COMMIT);
    t.w.send(FM_SELECTOBJECT, t.c);
    t.w.send(FM_SETPENWIDTH, 99);
    EXPECT_EQ(t.w.send(FM_APPLYPENTOSEL), 1);
    // The live handle takes the new pen, and the old width of 20 survives in another record. Undo
    // swaps that record in, unselected, so it is found by position.
    EXPECT_EQ(t.w.send(FM_GETPENWIDTH, t.c), 99);
    t.w.send(FM_UNDO);
    std::vector<WORD> o = t.w.order();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(t.w.send(FM_GETPENWIDTH, o[1]), 20);
    EXPECT_EQ(t.w.send(FM_ISSELECTED, o[1]), 0);
}

TEST(FigMgrEdit, CopyAndMergeBetweenWindows) {
    Three t;
    FmWindow other;
    t.w.send(FM_SELECTOBJECT, t.c);
    EXPECT_EQ(t.w.send(FM_COPYALLTO, WPARAM(other.hwnd)), 1);
    EXPECT_EQ(other.send(FM_GETCOUNT), 3);
    // The copies arrive unselected although c is selected in the source.
    EXPECT_EQ(other.send(FM_GETSELCOUNT), 0);
    EXPECT_EQ(t.w.send(FM_COPYSELTO, WPARAM(other.hwnd)), 1);
    EXPECT_EQ(other.send(FM_GETCOUNT), 4);
    // itself, or a window without a drawing: 0 and no change
    EXPECT_EQ(t.w.send(FM_COPYALLTO, WPARAM(t.w.hwnd)), 0);
    EXPECT_EQ(t.w.send(FM_COPYSELTO, WPARAM(t.w.hwnd)), 0);
    EXPECT_EQ(t.w.send(FM_MERGEFROM, WPARAM(t.w.hwnd)), 0);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 3);
    EXPECT_EQ(t.w.send(FM_MERGEFROM, WPARAM(other.hwnd)), 1);
    EXPECT_EQ(t.w.send(FM_GETCOUNT), 7);
    // Merging moves the objects instead of copying them: 3 + 4 = 7 here and none left in the
    // source. The stream size must follow, 22 for the drawing plus 64 for each rectangle.
    EXPECT_EQ(other.send(FM_GETCOUNT), 0);
    EXPECT_EQ(t.w.order().size(), 7u);
    EXPECT_EQ(t.w.dr()->streamSize, 22 + 7 * 64);
}

// Most results are ignored here, because with such links the point is that each call returns at
// all.
TEST(FigMgrEdit, LoopingListsAndSelfGroupsDoNotHang) {
    FmWindow w;
    FmBuilder b{w};
    WORD a = b.rect({0, 0, 10, 10}), c = b.rect({0, 0, 10, 10});
    w.head(a)->above = c;  // a loop: c below a, a below c
    w.head(a)->below = c;
    w.head(c)->below = a;
    EXPECT_LE(w.order().size(), 100000u);
    w.send(FM_COMMIT);
    w.send(FM_UNDO);
    POINT p{5, 5};
    w.send(FM_HITTEST, 0, LPARAM(&p));
    // a group holding its own drawing
    WORD g = WORD(w.send(FM_CREATEOBJECT, FMK_GROUP, 0));
    BYTE* gp = w.ptr(g);
    // Bytes 28 and 29 hold the handle of the drawing inside the group. Pointing them at the
    // window's own drawing makes the group contain itself.
    gp[28] = BYTE(w.drawing()), gp[29] = BYTE(w.drawing() >> 8);
    w.send(FM_ADDOBJECT, g);
    w.send(FM_UPDATEOBJECT, g);
    w.send(FM_GETOBJECTSIZE, g);
    w.send(FM_DUPLICATEOBJECT, g);
    w.send(FM_GETPENWIDTH, g);
    w.send(FM_SELECTOBJECT, g);
    w.send(FM_UNGROUP);
}

// Groups that each hold the drawing they are in: every walk through groups (transforms, pen,
// fill and text attributes, sizes, copies, drawing, writing) reaches an object at most as many
// times as the heap has objects, where following them to the nesting limit would take 3^16
// steps; what is written stays in proportion to the drawing.
TEST(FigMgrEdit, GroupsHoldingTheirOwnDrawingAreWalkedABoundedWay) {
    FmWindow w;
    FmBuilder b{w};
    b.rect({0, 0, 10, 10});
    std::vector<WORD> groups;
    // One such group would only make a long chain. Three give every level three ways down, about
    // 43 million paths at depth 16.
    for (int i = 0; i < 3; ++i) {
        WORD g = WORD(w.send(FM_CREATEOBJECT, FMK_GROUP, 0));
        BYTE* gp = w.ptr(g);
        gp[28] = BYTE(w.drawing()), gp[29] = BYTE(w.drawing() >> 8);
        w.send(FM_ADDOBJECT, g);
        groups.push_back(g);
    }
    POINT centre{5, 5};
    RECT target{0, 0, 200, 100};
    w.send(FM_ROTATEALL, 900, LPARAM(&centre));
    w.send(FM_FITALLTORECT, 0, LPARAM(&target));
    w.send(FM_DRAW, 0, 0);
    LRESULT written = 0;
    std::vector<BYTE> stream = fmWrite(w, FM_WRITE, &written);
    EXPECT_LT(stream.size(), 64u * 1024) << "written: " << written;
    // Messages on single objects start the walk at one group. Selecting each group as well lets
    // the selection messages below start from all three.
    for (WORD g : groups) {
        w.send(FM_GETOBJECTSIZE, g);
        w.send(FM_APPLYPEN, g);
        w.send(FM_APPLYFILL, g);
        w.send(FM_DRAWOBJECT, g);
        w.send(FM_SELECTOBJECT, g);
    }
    w.send(FM_ROTATESEL, 450, LPARAM(&centre));
    w.send(FM_STRETCHSEL, 0, LPARAM(&target));
    w.send(FM_APPLYPENTOSEL);
    w.send(FM_APPLYFILLTOSEL);
    FMTEXTATTR attrs{};
    w.send(FM_GETSELTEXTATTRS, 0, LPARAM(&attrs));
    w.send(FM_SETSELTEXTATTRS, 0, LPARAM(&attrs));
    w.send(FM_DUPLICATEOBJECT, groups[0]);
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102);
}

TEST(FigMgrEdit, DamagedListHoldingTheDrawingKeepsItsRecord) {
    FmWindow w, other;
    WORD h = FmBuilder{w}.line({0, 0}, {100, 100});
    FmBuilder{other}.line({0, 0}, {50, 50});
    // An object keeps its flags in byte 1, where the drawing's record has the 'K' of its magic.
    // Clearing marks there as if it were an object would ruin the drawing.
    w.head(h)->above = w.drawing();  // the list runs on into the drawing's own record
    EXPECT_EQ(w.send(FM_COMMIT), 1);
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102) << "the drawing's magic and version are untouched";
    EXPECT_EQ(w.send(FM_MERGEFROM, WPARAM(other.hwnd)), 1);
    EXPECT_EQ(w.send(FM_GETCOUNT), 2);

    // the selection list running on into the drawing's record: deselecting leaves it alone
    WORD s = FmBuilder{w}.line({0, 0}, {10, 10});
    ASSERT_EQ(w.send(FM_SELECTOBJECT, s), 1);
    w.head(s)->selBelow = w.drawing();
    EXPECT_EQ(w.send(FM_DESELECTALL), 1);
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102);
    EXPECT_EQ(w.send(FM_GETSELCOUNT), 0);
    EXPECT_EQ(w.send(FM_ISSELECTED, s), 0);

    // grouping a selection list that runs on into the drawing's record and into freed records,
    // which the new group and its drawing take: the drawing keeps its record, and a group
    // whose drawing the moves overwrote is not made
    FmBuilder more{w};
    WORD x = more.line({0, 0}, {20, 20}), y = more.line({0, 0}, {30, 30});
    WORD gone1 = more.line({0, 0}, {40, 40}), gone2 = more.line({0, 0}, {50, 50});
    ASSERT_EQ(w.send(FM_SELECTOBJECT, x), 1);
    ASSERT_EQ(w.send(FM_SELECTOBJECT, y), 1);
    w.send(FM_UNLINKOBJECT, gone1);
    w.send(FM_UNLINKOBJECT, gone2);
    // Freed handles are reused last freed first, so the next two records made would take gone2 and
    // then gone1.
    w.send(FM_FREEOBJECT, gone1);
    w.send(FM_FREEOBJECT, gone2);
    WORD bottom = WORD(w.send(FM_GETLASTSEL));
    // The selection now runs on into gone1, a handle the grouping itself may fill while it is
    // still walking that list. The answer to the group message is left open; only the drawing's
    // record has to survive.
    w.head(bottom)->selBelow = gone1;
    w.send(FM_GROUP);
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102);
    w.send(FM_DESELECTALL);
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102);
}
