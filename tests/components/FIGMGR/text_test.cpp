// TEXT objects through the font mapper on a printer and a display reference DC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fm.h"
#include "fmfonts.h"
#include "fmhost.h"

namespace {

// Makes one logical unit 1/1440 inch: a font height of 240 is 50 pixels on the 300 dpi printer and
// 16 on the 96 dpi display. The mode has to be set first, since GDI ignores extents in a mode of
// fixed scale.
void twips(HDC dc, int perInch) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 1440, 1440, nullptr);
    SetViewportExtEx(dc, perInch, perInch, nullptr);
}

// A window with text measured on a printer IC and drawn on a display memory DC.
class FigMgrText : public ::testing::Test {
protected:
    FmPrinter printer;
    FmScreen screen{480, 240, 7200, 3600};
    FmFontContext* fonts = nullptr;
    FmWindow w;
    // Both DCs get their mapping before the font context is built on them. A failed ASSERT_NE here
    // skips the test body, but TearDown still runs, with fonts null.
    void SetUp() override {
        ASSERT_NE(printer.dc, nullptr);
        twips(printer.dc, 300);
        twips(screen.dc, 96);  // the host's mapping: the same window extents on both DCs
        fonts = new FmFontContext(printer.dc, screen.dc);
        fmBindFonts();
        w.send(FM_SETDCS, WPARAM(printer.dc), LPARAM(screen.dc));
    }
    void TearDown() override {
        fmBindFonts(false);
        delete fonts;
    }
    // Builds a TEXT record without adding it, then writes the face (+36, at most 31 characters and
    // the ending zero), style (+75) and angle (+79, tenths of a degree) into its bytes. The update
    // comes before the adding and measures the text again, so the 2000 given to the builder does
    // not survive as the width.
    WORD text(POINT at, const char* s, const char* face = "Helvetica", int height = 240, int angle = 0, BYTE style = 0) {
        FmBuilder b{w};
        b.add = false;
        WORD h = b.text(at, s, 2000, height);
        BYTE* p = w.ptr(h);
        std::memset(p + 36, 0, 32);
        std::strcpy(reinterpret_cast<char*>(p + 36), face);
        p[75] = style;
        le::put16(p + 79, WORD(angle));
        w.send(FM_UPDATEOBJECT, h);
        w.send(FM_ADDOBJECT, h);
        return h;
    }
    // The callback is a plain function pointer, so the lambda cannot capture v; the static pointer
    // carries its address and means nothing after the return. The comma expression stores the
    // point and then answers 1 to go on.
    std::vector<FMPOINT> pointsOf(WORD h) {
        static std::vector<FMPOINT>* out;
        std::vector<FMPOINT> v;
        out = &v;
        w.send(FM_ENUMPOINTS, h, LPARAM(+[](WORD, FMPOINT* p) -> BOOL { return out->push_back(*p), 1; }));
        return v;
    }
    // Measures without the window's help. Only height (+69) and face go into the LOGFONT, so use
    // it for objects of style 0 and angle 0. The width comes back in the low word, the height in
    // the high word.
    DWORD printerExtent(WORD h) {
        BYTE* p = w.ptr(h);
        LOGFONT lf{};
        lf.lfHeight = le::gets16(p + 69);
        std::strcpy(lf.lfFaceName, reinterpret_cast<char*>(p + 36));
        FSSELECTFONT(0, printer.dc, &lf, 100);
        const char* t = reinterpret_cast<char*>(p + 83);
        return DWORD(FSGETPRINTERTEXTEXTENT(printer.dc, t, int(std::strlen(t))));
    }
};

// Device pixels (the DC's mapping is dropped first).
int darkPixels(HDC dc, RECT r) {
    SetMapMode(dc, MM_TEXT);
    int n = 0;
    // The right and bottom edges are left out. A pixel outside the clipping region reads as
    // CLR_INVALID, all bits set, which the mask turns into white, so it adds nothing.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if ((GetPixel(dc, x, y) & 0xFFFFFF) != 0xFFFFFF) ++n;
    return n;
}

}  // namespace

// Style 32 takes 7/10 of the height, position 1 or 2 takes 7/12: 120 becomes 84 or 70. The sign is
// kept, and -1, whose fraction would be cut to 0, stays -1; a LOGFONT height of 0 would ask for a
// default size.
TEST(FigMgrTextHeight, ReducedHeights) {
    struct Case {
        SHORT height;
        BYTE style, position;
        SHORT want;
    } cases[] = {
        {120, 0, 0, 120}, {120, 0, 1, 70}, {120, 0, 2, 70}, {120, 32, 0, 84},
        {120, 32, 1, 84},  // 7/10 wins over 7/12
        {-120, 0, 1, -70}, {-120, 32, 2, -84}, {-1, 32, 0, -1}, {-1, 0, 2, -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(figmgr::reducedHeight(k.height, k.style, k.position), k.want) << k.height << " " << int(k.style);
}

TEST_F(FigMgrText, MeasuredWithThePrintersWidths) {
    WORD h = text({200, 300}, "Hello");
    DWORD e = printerExtent(h);
    FMRECT r = w.head(h)->rect;
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 300);
    EXPECT_EQ(r.right - r.left, LOWORD(e));
    EXPECT_EQ(r.bottom - r.top, HIWORD(e));
    EXPECT_EQ(le::gets16(w.ptr(h) + 32), LOWORD(e));
    EXPECT_GT(LOWORD(e), 300) << "five characters at 12 points";
    // control points: the origin, then the pen after each character, ending at the right
    std::vector<FMPOINT> pts = pointsOf(h);
    ASSERT_EQ(pts.size(), 6u);
    EXPECT_EQ(pts[0].x, 200);
    EXPECT_NEAR(pts[5].x, r.right, 5);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i].x, pts[i - 1].x);
    // drawn on the screen in ink, not as a box
    w.send(FM_DRAW, 0, 0);
    // The window's 7200 by 3600 units lie on 480 by 240 pixels, 15 units each: left 200 is pixel
    // 13, top 300 is pixel 20. The division cuts off and darkPixels stops short of right and
    // bottom, hence the added 1.
    RECT px{200 * 480 / 7200, 300 * 240 / 3600, r.right * 480 / 7200 + 1, r.bottom * 240 / 3600 + 1};
    int ink = darkPixels(screen.dc, px);
    EXPECT_GT(ink, 5);
    EXPECT_LT(ink, (px.right - px.left) * (px.bottom - px.top) * 2 / 3);
}

// The width never drops to 0 here, and pointsOf finds just the origin, as n characters give n + 1
// points.
TEST_F(FigMgrText, EmptyTextIsOneUnitWide) {
    WORD h = text({500, 500}, "");
    EXPECT_EQ(w.head(h)->rect.left, 500);
    EXPECT_EQ(w.head(h)->rect.right, 501);
    EXPECT_EQ(le::gets16(w.ptr(h) + 32), 1);
    EXPECT_EQ(pointsOf(h).size(), 1u);
}

TEST_F(FigMgrText, RotatedBoxByOrientation) {
    WORD flat = text({1000, 1000}, "Turn");
    FMRECT f = w.head(flat)->rect;
    WORD h = text({1000, 1000}, "Turn", "Helvetica", 240, 900);
    FMRECT r = w.head(h)->rect;
    // angle 900: orientation 2700, the line runs down from the origin
    EXPECT_EQ(r.right, 1000);
    EXPECT_EQ(r.top, 1000);
    EXPECT_NEAR(r.bottom - r.top, f.right - f.left, 40);
    std::vector<FMPOINT> pts = pointsOf(h);
    ASSERT_EQ(pts.size(), 5u);
    // The pen goes straight down, so x stays at the origin; 1000 is also the box's right edge, so
    // the turned text lies to the left of it.
    EXPECT_EQ(pts[4].x, 1000);
    EXPECT_GT(pts[4].y, pts[0].y + (r.bottom - r.top) / 2);
}

TEST_F(FigMgrText, StretchedTextKeepsItsHeightWithSpreadAdvances) {
    WORD h = text({0, 0}, "Wide");
    FMRECT r = w.head(h)->rect;
    w.send(FM_SELECTOBJECT, h);
    RECT target{0, 0, 2 * r.right, r.bottom};
    ASSERT_EQ(w.send(FM_STRETCHSEL, 0, LPARAM(&target)), 1);
    WORD now = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(le::gets16(w.ptr(now) + 69), 240) << "the font height is kept";
    EXPECT_EQ(w.head(now)->rect.right, 2 * r.right);
    EXPECT_EQ(le::gets16(w.ptr(now) + 32), r.right) << "the extent stays the measured one";
    std::vector<FMPOINT> pts = pointsOf(now);
    ASSERT_EQ(pts.size(), 5u);
    SHORT extra = le::gets16(w.ptr(now) + 81);
    EXPECT_GT(extra, 0) << "the spread is the character extra";
    // Each of the four advances carries the extra, though only three gaps lie between the glyphs.
    // A width of 900 stretched to 1800 gives an extra of 900 / 3 = 300, and the pen ends at 900 +
    // 4 * 300 = 2100, one extra past the box.
    EXPECT_NEAR(pts[4].x, 2 * r.right + extra, 4) << "the advances spread: the last glyph ends at the box";
    // a stretch to twice the height takes the new height
    w.send(FM_UNDO);
    // Undo brings back an unstretched copy, so the object is looked up in the order again and not
    // through h.
    w.send(FM_SELECTOBJECT, w.order()[0]);
    target = RECT{0, 0, 4 * r.right, 2 * r.bottom};
    ASSERT_EQ(w.send(FM_STRETCHSEL, 0, LPARAM(&target)), 1);
    now = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(le::gets16(w.ptr(now) + 69), 2 * r.bottom);
}

TEST_F(FigMgrText, TooWideAfterAStretchTakesASmallerHeight) {
    WORD h = text({0, 0}, "Narrow");
    FMRECT r = w.head(h)->rect;
    SHORT ew = le::gets16(w.ptr(h) + 32), eh = le::gets16(w.ptr(h) + 34);
    w.send(FM_SELECTOBJECT, h);
    // half the width at the same height: the width ratio is the smaller
    RECT target{0, 0, r.right / 2, r.bottom};
    ASSERT_EQ(w.send(FM_STRETCHSEL, 0, LPARAM(&target)), 1);
    WORD now = WORD(w.send(FM_GETFIRSTSEL));
    // With an extent of 600 by 240 and a target 300 wide the height becomes 300 * 240 / 600 = 120,
    // multiplied first so that the integer division keeps the ratio.
    EXPECT_EQ(le::gets16(w.ptr(now) + 69), (r.right / 2) * eh / ew);
    // half the height at the same width is not too wide
    w.send(FM_UNDO);
    w.send(FM_SELECTOBJECT, w.order()[0]);
    // A third of the width at twice the height: the width ratio 1/3 is below the height ratio 2,
    // so the width decides again.
    target = RECT{0, 0, r.right / 3, r.bottom * 2};
    ASSERT_EQ(w.send(FM_STRETCHSEL, 0, LPARAM(&target)), 1);
    now = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(le::gets16(w.ptr(now) + 69), (r.right / 3) * eh / ew) << "gx below gy";
    // the height ratio the smaller: the height scaled by N's height over the old extent height
    w.send(FM_UNDO);
    WORD t = w.order()[0];
    // Changes the box alone, without an update, so the extent height stays eh. The height ratio
    // r.bottom / 5000 then falls below the width ratio of a half, and the height decides.
    w.head(t)->rect.bottom = 5000;  // a tall box
    w.send(FM_SELECTOBJECT, t);
    target = RECT{0, 0, r.right / 2, r.bottom};
    ASSERT_EQ(w.send(FM_STRETCHSEL, 0, LPARAM(&target)), 1);
    now = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(le::gets16(w.ptr(now) + 69), 240 * r.bottom / eh);
    // a zero extent width counts as 1
    w.send(FM_UNDO);
    t = w.order()[0];
    w.head(t)->rect.bottom = r.bottom;
    // The extent width is the divisor. Taken as 1 it gives (r.right / 2) * eh, say 300 * 240 =
    // 72000, which is held at 32767, the most a signed word can store. The box bottom is back at
    // its old value, so the width decides.
    le::put16(w.ptr(t) + 32, 0);
    w.send(FM_SELECTOBJECT, t);
    target = RECT{0, 0, r.right / 2, r.bottom};
    ASSERT_EQ(w.send(FM_STRETCHSEL, 0, LPARAM(&target)), 1);
    now = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(le::gets16(w.ptr(now) + 69), std::min(32767, (r.right / 2) * eh));
}

TEST_F(FigMgrText, SelectionTextAttributes) {
    FMTEXTATTR got{};
    EXPECT_EQ(w.send(FM_GETSELTEXTATTRS, 0, LPARAM(&got)), 0) << "nothing selected";
    WORD a = text({0, 0}, "Upper", "Helvetica", 240);
    WORD b = text({0, 600}, "Lower", "Courier", 300, 0, 1);
    WORD l = FmBuilder{w}.line({0, 0}, {100, 100});
    w.send(FM_SELECTOBJECT, l);
    EXPECT_EQ(w.send(FM_GETSELTEXTATTRS, 0, LPARAM(&got)), 0) << "a line holds no text";
    w.send(FM_DESELECTALL);
    w.send(FM_SELECTOBJECT, a), w.send(FM_SELECTOBJECT, b);
    ASSERT_EQ(w.send(FM_GROUP), 1);
    w.send(FM_SELECTOBJECT, l);  // above the group: searched first, holds no text
    ASSERT_EQ(w.send(FM_GETSELTEXTATTRS, 0, LPARAM(&got)), 1);
    EXPECT_STREQ(got.face, "Helvetica") << "the lowest text of a group remains";
    TEXTMETRIC tm{};
    LOGFONT lf{};
    lf.lfHeight = 240, lf.lfWeight = 400;
    std::strcpy(lf.lfFaceName, "Helvetica");
    FSSELECTFONT(0, printer.dc, &lf, 100);
    FSGETTEXTMETRICS(FSHDCTOHFSC(printer.dc), printer.dc, &tm);
    // Reading takes both leadings off the stored 240, while setting 480 below stores 480
    // unchanged. The metrics belong to the font selected just before.
    EXPECT_EQ(got.height, 240 - tm.tmInternalLeading - tm.tmExternalLeading);
    // setting: every text in the group, undoable
    FMTEXTATTR set = got;
    std::strcpy(set.face, "Helvetica");
    set.height = 480;
    set.style = 0;
    w.send(FM_DESELECTOBJECT, l);
    ASSERT_EQ(w.send(FM_SETSELTEXTATTRS, 0, LPARAM(&set)), 1);
    WORD g = WORD(w.send(FM_GETFIRSTSEL));
    FMDRAWING* sub = reinterpret_cast<FMDRAWING*>(w.ptr(le::get16(w.ptr(g) + 28)));
    for (WORD m = sub->top; m; m = w.head(m)->below) {
        EXPECT_STREQ(reinterpret_cast<char*>(w.ptr(m) + 36), "Helvetica");
        EXPECT_EQ(le::gets16(w.ptr(m) + 69), 480);
        EXPECT_GT(w.head(m)->rect.bottom - w.head(m)->rect.top, 300) << "measured again";
    }
    EXPECT_GT(w.head(g)->rect.bottom, 600 + 300);
    w.send(FM_UNDO);
    // The restored group is told from the line by handle, without assuming its place. A top member
    // still in Courier shows that the undo copy has members of its own, untouched by the setting.
    WORD back = w.order()[0] == l ? w.order()[1] : w.order()[0];
    FMDRAWING* old = reinterpret_cast<FMDRAWING*>(w.ptr(le::get16(w.ptr(back) + 28)));
    EXPECT_STREQ(reinterpret_cast<char*>(w.ptr(old->top) + 36), "Courier");
}

TEST_F(FigMgrText, GreyBoxWithoutAContextForTheDrawingDc) {
    FmScreen other(480, 240, 7200, 3600);
    twips(other.dc, 96);
    WORD h = text({720, 720}, "Boxed");
    w.send(FM_SETDCS, WPARAM(printer.dc), LPARAM(other.dc));
    // Confirms the case: the text was measured with a context, then the drawing DC was changed for
    // one that has none.
    EXPECT_EQ(FSSELECTFONT(0, other.dc, nullptr, 100), FS_NOCONTEXT);
    w.send(FM_DRAW, 0, 0);
    FMRECT r = w.head(h)->rect;
    SetMapMode(other.dc, MM_TEXT);
    COLORREF c = GetPixel(other.dc, (r.left + r.right) / 2 * 480 / 7200, (r.top + r.bottom) / 2 * 240 / 3600);
    EXPECT_EQ(c & 0xFFFFFF, 0x808080u) << "the stock gray brush";
}

// A display as reference: its raster faces are never rotated.
TEST(FigMgrTextDisplay, RasterFaceStaysUnrotated) {
    FmPrinter dir;  // a Windows directory of its own
    FmScreen screen(480, 240, 7200, 3600);
    FmFontContext fonts(screen.dc, nullptr, "DISPLAY");
    FSFONTLISTENTRY e{};
    ASSERT_EQ(FSGETFONTLISTNAMEENTRY(fonts.fsc, "Fixedsys", &e), 1);
    ASSERT_TRUE(e.fontType & RASTER_FONTTYPE);
    fmBindFonts();
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(screen.dc), LPARAM(screen.dc));
    FmBuilder b{w};
    b.add = false;
    WORD h = b.text({300, 300}, "Raster", 1000, 240);
    BYTE* p = w.ptr(h);
    std::memset(p + 36, 0, 32);
    std::strcpy(reinterpret_cast<char*>(p + 36), "Fixedsys");
    le::put16(p + 79, 900);
    w.send(FM_UPDATEOBJECT, h);
    w.send(FM_ADDOBJECT, h);
    EXPECT_EQ(le::gets16(w.ptr(h) + 79), 0) << "the stored angle is cleared";
    FMRECT before = w.head(h)->rect;
    w.send(FM_SELECTOBJECT, h);
    POINT centre{0, 0};
    // The call answers 1 even for a text it leaves in place; a quarter turn about (0, 0) would
    // have carried the box across the y axis.
    ASSERT_EQ(w.send(FM_ROTATESEL, 900, LPARAM(&centre)), 1);
    WORD now = WORD(w.send(FM_GETFIRSTSEL));
    EXPECT_EQ(le::gets16(w.ptr(now) + 79), 0);
    EXPECT_EQ(w.head(now)->rect.left, before.left);
    EXPECT_EQ(w.head(now)->rect.top, before.top);
    // a scalable face on the same display turns
    WORD t = b.text({300, 300}, "Turns", 1000, 240);
    w.send(FM_ADDOBJECT, t);
    w.send(FM_DESELECTALL);
    w.send(FM_SELECTOBJECT, t);
    ASSERT_EQ(w.send(FM_ROTATESEL, 900, LPARAM(&centre)), 1);
    EXPECT_EQ(le::gets16(w.ptr(WORD(w.send(FM_GETFIRSTSEL))) + 79), 900);
    // drawn on the display it is its own reference
    w.send(FM_DRAW, 0, 0);
    fmBindFonts(false);
}

// One DC as reference and drawing DC: each text's advances are measured in its own font, so
// a text as wide as it measures gets no spread.
TEST(FigMgrTextDisplay, DrawnOnItsOwnReferenceEachTextInItsFont) {
    FmPrinter dir;
    FmScreen screen(480, 240, 7200, 3600);
    twips(screen.dc, 96);
    FmFontContext fonts(screen.dc, nullptr, "DISPLAY");
    fmBindFonts();
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(screen.dc), LPARAM(screen.dc));
    FmBuilder b{w};
    // The sizes are four to one so that a wrong font shows: measured at 480, the small text would
    // seem about four times as wide as its box, and the word at +81 would be far from 0.
    WORD large = b.text({300, 300}, "Large letters", 1000, 480);
    WORD small = b.text({300, 1200}, "small letters", 1000, 120);
    w.send(FM_DRAW, 0, 0);
    for (WORD h : {large, small}) EXPECT_LE(std::abs(le::gets16(w.ptr(h) + 81)), 1) << h;
    fmBindFonts(false);
}
