// Records, kinds, bounds, attributes, flags and the window's message table.
#include <gtest/gtest.h>

#include <cstring>

#include "fm.h"
#include "fmhost.h"

namespace {
// The rectangle starts at -1 throughout, so a message that answers without writing it cannot pass
// for one that returned an empty rectangle.
RECT rectOf(const FmWindow& w, UINT msg, WORD h, LRESULT* r = nullptr) {
    RECT out{-1, -1, -1, -1};
    LRESULT res = w.send(msg, h, LPARAM(&out));
    if (r) *r = res;
    return out;
}
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

TEST(FigMgrRecords, NewDrawingAndObjectBytes) {
    FmWindow w;
    const BYTE* d = w.ptr(w.drawing());
    ASSERT_NE(d, nullptr);
    // The version 0x0102 is stored low byte first, and the 22 at byte 20 is the size an empty
    // drawing starts from. The bytes not listed are zero.
    BYTE golden[34] = {'V', 'K', 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0};
    EXPECT_EQ(std::memcmp(d, golden, 34), 0);
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102);
    // kinds and base sizes; body zero-filled, size word = size - 12
    const unsigned base[] = {43, 43, 37, 54, 76, 76, 128, 128, 112, 112, 67, 84, 30, 54, 34, 36, 32};
    // The 17 kinds run from 2 to 18, so kind - 2 indexes the table. The 5 extra bytes show that
    // the requested tail is counted and zeroed too: kind 2 has 43 + 5 = 48 bytes and a size word
    // of 36.
    for (int kind = 2; kind <= 18; ++kind) {
        WORD h = WORD(w.send(FM_CREATEOBJECT, kind, 5));
        ASSERT_NE(h, 0) << kind;
        const BYTE* p = w.ptr(h);
        EXPECT_EQ(p[0], kind);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2] | p[3] << 8, int(base[kind - 2] + 5 - 12)) << kind;
        for (unsigned i = 4; i < base[kind - 2] + 5; ++i) ASSERT_EQ(p[i], 0) << kind << " " << i;
        EXPECT_EQ(w.send(FM_GETKIND, h), kind);
        EXPECT_EQ(w.send(FM_GETOBJECTSIZE, h), LRESULT(base[kind - 2] + 5 - 12));
        w.send(FM_FREEOBJECT, h);
    }
    // The numbers just outside the range, 1 and 19, are refused like 0 and 255, and no record is
    // made.
    for (int kind : {0, 1, 19, 255}) EXPECT_EQ(w.send(FM_CREATEOBJECT, kind), 0) << kind;
}

TEST(FigMgrRecords, BoundsAndOuterRectanglesPerKind) {
    FmWindow w;
    FmBuilder b{w, false};
    struct Case {
        const char* what;
        WORD h;
        RECT rect, outer;
    } cases[] = {
        {"line, coinciding ends", b.line({10, 10}, {10, 10}, {0}), {10, 10, 11, 11}, {10, 10, 11, 11}},
        {"line with ends w 59", b.line({0, 0}, {1000, 500}, {59, 0, 0x11}), {0, 0, 1000, 500},
         {-109, -109, 1109, 609}},  // e = 0 + 59 + 160 = 219
        {"line with ends w 60", b.line({0, 0}, {1000, 500}, {60, 0, 0x10}), {0, 0, 1000, 500},
         {-190, -190, 1190, 690}},  // e = 160 + 60 + 160 = 380
        {"polyline with ends", b.polyline({{0, 0}, {100, 300}, {200, 0}}, {30, 0, 0x01}), {0, 0, 200, 300},
         {-75, -75, 275, 375}},  // e = 0 + 30 + 120
        {"polyline, no ends", b.polyline({{0, 0}, {100, 300}}, {30}), {0, 0, 100, 300}, {-15, -15, 115, 315}},
        {"flat polygon", b.polygon({{0, 50}, {100, 50}, {300, 50}}, {0}), {0, 50, 300, 51}, {0, 50, 300, 51}},
        {"rect", b.rect({0, 0, 400, 200}, {21}), {0, 0, 400, 200}, {-10, -10, 410, 210}},
        {"rndrect", b.rndrect({0, 0, 400, 200}, 100, 100, {10}), {0, 0, 400, 200}, {-5, -5, 405, 205}},
        {"oval", b.oval({0, 0, 400, 200}, {0}), {0, 0, 400, 200}, {0, 0, 400, 200}},
        {"arc", b.arc({0, 0, 400, 200}, {40}), {200, 0, 400, 100}, {180, -20, 420, 120}},
    };
    // The outer rectangle grows by half of e, rounded down: 219 gives 109, 380 gives 190 and 150
    // gives 75. Without line ends e is the pen width alone, so a pen of 21 gives 10 and a pen of 0
    // adds nothing. Flat or coinciding shapes still get a rectangle one unit across, and the arc's
    // covers just a quarter of the box it was given.
    for (auto& c : cases) {
        ASSERT_NE(c.h, 0) << c.what;
        LRESULT r;
        EXPECT_TRUE(rectOf(w, FM_GETOBJECTRECT, c.h, &r) == c.rect) << c.what;
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(rectOf(w, FM_GETOBJECTOUTERRECT, c.h) == c.outer) << c.what;
    }
    // the coinciding line's second end moved by one unit in x and y
    const BYTE* p = w.ptr(cases[0].h);
    // The stored point itself was changed from 10 to 11, not just the rectangle reported for it.
    EXPECT_EQ(p[32] | p[33] << 8, 11);
    EXPECT_EQ(p[34] | p[35] << 8, 11);
    // a chart answers 0 and an empty rectangle
    WORD chart = b.chart({1, 2, 3, 4});
    LRESULT r;
    EXPECT_TRUE(rectOf(w, FM_GETOBJECTRECT, chart, &r) == (RECT{0, 0, 0, 0}));
    EXPECT_EQ(r, 0);
}

// A kind that lacks an attribute answers with a fixed default: a line gives fill style 5 and
// background 0xFFFFFF, a polygon gives line ends 0, and a text gives pen width 20 and colour 0.
TEST(FigMgrRecords, AttributeQueriesAndDefaults) {
    FmWindow w;
    FmBuilder b{w, false};
    WORD line = b.line({0, 0}, {10, 10}, {7, 2, 0x35, 0x123456});
    WORD poly = b.polygon({{0, 0}, {10, 0}, {5, 5}}, {9, 1, 0, 0xABCDEF}, {7, 0x111111, 0x222222});
    WORD text = b.text({0, 0}, "a", 10, 10);
    struct Case {
        WORD h;
        UINT msg;
        LRESULT want;
    } cases[] = {
        {line, FM_GETPENWIDTH, 7}, {line, FM_GETPENSTYLE, 2}, {line, FM_GETLINEENDS, 0x35},
        {line, FM_GETPENCOLOR, 0x123456}, {line, FM_GETFILLBKCOLOR, 0xFFFFFF}, {line, FM_GETFILLSTYLE, 5},
        {poly, FM_GETPENWIDTH, 9}, {poly, FM_GETPENSTYLE, 1}, {poly, FM_GETPENCOLOR, 0xABCDEF},
        {poly, FM_GETFILLSTYLE, 7}, {poly, FM_GETFILLCOLOR, 0x111111}, {poly, FM_GETFILLBKCOLOR, 0x222222},
        {poly, FM_GETLINEENDS, 0}, {text, FM_GETPENWIDTH, 20}, {text, FM_GETPENCOLOR, 0},
    };
    for (auto& c : cases) EXPECT_EQ(w.send(c.msg, c.h), c.want) << c.msg;
    for (WORD h : {line, text}) EXPECT_EQ(w.send(FM_CANFILL, h), 0);
    EXPECT_EQ(w.send(FM_CANFILL, poly), 1);
    // the window's pen and fill go into the fields
    w.send(FM_SETPENWIDTH, 33), w.send(FM_SETPENSTYLE, 3), w.send(FM_SETLINEENDS, 0x19);
    w.send(FM_SETPENCOLOR, 0, 0x0A0B0C);
    w.send(FM_SETFILLSTYLE, 12), w.send(FM_SETFILLCOLOR, 0, 0x55), w.send(FM_SETFILLBKCOLOR, 0, 0x66);
    // The set messages above change only the window's current pen and fill. An object takes them
    // over when an apply message names it.
    EXPECT_EQ(w.send(FM_APPLYPEN, line), 1);
    EXPECT_EQ(w.send(FM_APPLYPEN, poly), 1);
    EXPECT_EQ(w.send(FM_APPLYFILL, poly), 1);
    EXPECT_EQ(w.send(FM_GETPENWIDTH, line), 33);
    EXPECT_EQ(w.send(FM_GETLINEENDS, line), 0x19);
    EXPECT_EQ(w.send(FM_GETPENCOLOR, poly), 0x0A0B0C);
    EXPECT_EQ(w.send(FM_GETFILLSTYLE, poly), 12);
    EXPECT_EQ(w.send(FM_GETFILLBKCOLOR, poly), 0x66);
    // The text still answers 20 and not the window's new 33, so the default does not follow the
    // current pen.
    EXPECT_EQ(w.send(FM_GETPENWIDTH, text), 20);
}

TEST(FigMgrRecords, FlagSettersAndClearers) {
    FmWindow w;
    FmBuilder b{w, false};
    WORD h = b.rect({0, 0, 10, 10});
    WORD dib = b.dib({0, 0, 4, 4}, 1, 1, {0});
    // The steps run in order on the same record, so each expected flag byte builds on the step
    // before. The answer is 1 when the flags changed and 0 when they were already as asked.
    struct Step {
        UINT msg;
        WORD obj;
        LRESULT want;
        BYTE flags;
    } steps[] = {
        {FM_SETSELFLAG, h, 1, FMF_SELECTED}, {FM_SETSELFLAG, h, 0, FMF_SELECTED},
        {FM_SETWIDEHIT, h, 1, FMF_SELECTED | FMF_WIDEHIT}, {FM_CLEARSELFLAG, h, 1, 0}, {FM_CLEARSELFLAG, h, 0, 0},
        {FM_SETKEEPFLAG, h, 1, FMF_KEEP}, {FM_SETKEEPFLAG, h, 0, FMF_KEEP},
        {FM_MARKADDED, h, 1, FMF_KEEP | FMF_ADDED}, {FM_MARKDELETED, h, 1, FMF_KEEP | FMF_DELETED},
        {FM_CLEARMARKS, h, 1, FMF_KEEP}, {FM_CLEARMARKS, h, 0, FMF_KEEP}, {FM_CLEARWIDEHIT, h, 0, FMF_KEEP},
        {FM_SETWIDEHIT, dib, 0, 0},
    };
    // Some steps touch more than their own flag. Clearing the selection flag also drops the wide
    // hit, and marking as deleted replaces the added mark, so an object does not carry both. The
    // keep flag outlasts all of these, and a bitmap refuses the wide hit.
    for (auto& s : steps) {
        EXPECT_EQ(w.send(s.msg, s.obj), s.want) << s.msg;
        EXPECT_EQ(w.ptr(s.obj)[1], s.flags) << s.msg;
    }
    EXPECT_EQ(w.send(FM_ISKEEPFLAG, h), 1);
    EXPECT_EQ(w.send(FM_ISSELECTED, h), 0);
    EXPECT_EQ(w.send(FM_ISVECTOR, dib), 0);
    EXPECT_EQ(w.send(FM_ISVECTOR2, h), 1);
}

TEST(FigMgrWindow, GapsGoToDefWindowProcAndFmNullDoesNothing) {
    FmWindow w;
    // These numbers have no message of their own, so the answer must equal what the default
    // procedure gives for the same arguments.
    for (UINT m : {1049u, 1123u, 1153u, 1223u, 1238u, 1323u, 1362u, 2000u})
        EXPECT_EQ(w.send(m, 1, 2), DefWindowProc(w.hwnd, m, 1, 2)) << m;
    EXPECT_EQ(w.send(FM_NULL), 0);
    EXPECT_EQ(w.send(FM_ISPRESENT), 1);
    // zoom words start at 1
    for (int off : {2, 4, 6, 8}) EXPECT_EQ(GetWindowWord(w.hwnd, off), 1);
}

TEST(FigMgrWindow, DrawingLessWindowAnswersZero) {
    FmWindow w;
    FmBuilder b{w};
    WORD h = b.rect({0, 0, 10, 10});
    // The drawing's handle sits in window word 0. It is saved before the word is cleared so that
    // the same drawing can be put back at the end.
    WORD dr = w.drawing();
    SetWindowWord(w.hwnd, 0, 0);
    // Creation gets kind 2, which is valid, and the others get a live handle. The 0 can therefore
    // only come from the window having no drawing.
    for (UINT m : {UINT(FM_GETVERSION), UINT(FM_GETCOUNT), UINT(FM_GETTOP), UINT(FM_CREATEOBJECT), UINT(FM_GETKIND),
                   UINT(FM_COMMIT), UINT(FM_UNDO), UINT(FM_GETOBJECTPTR)})
        EXPECT_EQ(w.send(m, m == FM_CREATEOBJECT ? 2 : h), 0) << m;
    EXPECT_EQ(w.send(FM_ISPRESENT), 1);
    SetWindowWord(w.hwnd, 0, dr);
    // The object is still counted, so the calls made in between did not disturb the detached
    // drawing.
    EXPECT_EQ(w.send(FM_GETCOUNT), 1);
}

TEST(FigMgrRecords, HostWrittenCountsAreCheckedAgainstTheRecord) {
    FmWindow w;
    FmBuilder b{w, false};
    WORD h = b.polyline({{0, 0}, {10, 10}});
    BYTE* p = w.ptr(h);
    // The bytes make a count of 0x7FFF, 32767 points of 4 bytes each, in a record that holds two.
    p[35] = 0xFF, p[36] = 0x7F;  // a count far beyond the record
    EXPECT_EQ(w.send(FM_UPDATEOBJECT, h), 1);
    int calls = 0;
    // The callback is passed as a plain function pointer, so the lambda cannot capture the local
    // count and reaches it through a static pointer.
    static int* counter;
    counter = &calls;
    EXPECT_EQ(w.send(FM_ENUMPOINTS, h, LPARAM(+[](WORD, FMPOINT*) { return ++*counter, 1; })), 1);
    // An impossible count is treated as no points at all, not cut down to the two that are there,
    // while both messages still answer 1.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(w.send(FM_GETKIND, 0), 0);
    EXPECT_EQ(w.send(FM_GETKIND, 60000), 0);
}

TEST(FigMgrRecords, PointEditsOnPolygonAndText) {
    FmWindow w;
    FmBuilder b{w};
    WORD h = b.polygon({{0, 0}, {100, 0}, {100, 100}});
    w.send(FM_SELECTOBJECT, h);
    POINT q{50, 300};
    EXPECT_EQ(w.send(FM_INSERTSELPOINT, 1, LPARAM(&q)), 1);
    // The edited polygon is fetched again through the selection, because the three-point record is
    // kept for undo. Points start at byte 54 with 4 bytes each, so the new point 1 has its x at 58
    // and its y at 60.
    WORD top = WORD(w.send(FM_GETFIRSTSEL));
    const BYTE* p = w.ptr(top);
    EXPECT_EQ(p[52], 4);
    EXPECT_EQ(SHORT(p[58] | p[59] << 8), 50);
    EXPECT_EQ(SHORT(p[60] | p[61] << 8), 300);
    RECT r;
    w.send(FM_GETOBJECTRECT, top, LPARAM(&r));
    // The bottom edge moved from 100 to 300, so the insertion also recomputed the bounds.
    EXPECT_EQ(r.bottom, 300);
    // undo brings back the three-point polygon
    w.send(FM_UNDO);
    EXPECT_EQ(w.send(FM_GETCOUNT), 1);
    WORD back = WORD(w.send(FM_GETTOP));
    EXPECT_EQ(w.ptr(back)[52], 3);
    // a text loses its only character
    WORD t = b.text({0, 0}, "x", 0, 10);
    w.send(FM_DESELECTALL);
    w.send(FM_SELECTOBJECT, t);
    EXPECT_EQ(w.send(FM_DELETESELPOINT, 0), 1);
    WORD nt = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(w.ptr(nt)[83], 0);
    w.send(FM_GETOBJECTRECT, nt, LPARAM(&r));
    // An empty text keeps a width of one unit, so its rectangle does not collapse.
    EXPECT_EQ(r.right - r.left, 1);
    // a two-point polyline is deleted instead
    WORD pl = b.polyline({{0, 0}, {5, 5}});
    w.send(FM_DESELECTALL);
    w.send(FM_SELECTOBJECT, pl);
    EXPECT_EQ(w.send(FM_DELETESELPOINT, 0), 1);
    // Removing a point would leave a single one, so the whole polyline is marked as deleted under
    // its own handle and no shorter record replaces it.
    EXPECT_EQ(w.send(FM_ISDELETED, pl), 1);
}
