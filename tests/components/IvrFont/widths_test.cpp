// Width tables, extents, micro-justification and FSTEXTOUT.
#include <numeric>

#include "fixture.h"

using namespace ivrfont;

namespace {
// A packed extent carries the width in its low word and the height in its high word, so comparing
// widths alone means masking off the upper 16 bits.
int widthOf(LONG extent) { return int(extent & 0xFFFF); }
}  // namespace

TEST_F(FontSystem, PrinterWidthTableAndExtents) {
    open();
    LOGFONT lf = request("Courier", -50);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    WORD* t = FSLOCKWIDTHTABLE(fsc);
    ASSERT_NE(t, nullptr);
    int w[256] = {};
    ASSERT_TRUE(GetCharWidth(printer, 0, 255, w));
    // Table entries leave out the overhang because it belongs to a string once, not to every
    // character. The extent below is therefore five advances plus a single overhang.
    EXPECT_EQ(t[int{'a'}], w[int{'a'}] - ctx().prn.tm.tmOverhang);
    EXPECT_EQ(t[int{'W'}], t[int{'i'}]) << "fixed pitch";
    EXPECT_EQ(ctx().prnWidthLocks, 1);
    FSUNLOCKWIDTHTABLE(fsc);
    // The unlock has to bring both counters back to 0; a count left over here would mean an
    // unbalanced lock.
    EXPECT_EQ(ctx().prnWidthLocks, 0);
    EXPECT_EQ(ctx().cacheLocks, 0);
    LONG ext = FSGETTEXTEXTENT(fsc, printer, "Hello", 5);
    EXPECT_EQ(widthOf(ext), 5 * t[int{'H'}] + ctx().prn.tm.tmOverhang);
    EXPECT_EQ(int(DWORD(ext) >> 16), ctx().prn.tm.tmHeight);
    EXPECT_EQ(FSGETPRINTERTEXTEXTENT(screen.dc, "Hello", 5), ext) << "measured on the reference DC";
    EXPECT_EQ(FSGETCHARWIDTH(fsc, 'H'), t[int{'H'}]);
    // This DC was never handed to the context, so the call has to give GDI's own measurement for
    // it instead of a printer extent.
    ScreenDC foreign;
    EXPECT_EQ(FSGETPRINTERTEXTEXTENT(foreign.dc, "Hello", 5), LONG(GetTextExtent(foreign.dc, "Hello", 5)));
}

TEST_F(FontSystem, DeviceUnitsForScaledFontsConvertBack) {
    open();
    // With 1440 logical units mapped to 300 device units, the table is in device units while
    // extents come back in logical ones. A logical width of 144 is stored as 30; four such
    // characters sum to 120, which converts back to 120 x 1440 / 300 = 576.
    mapTwips(printer, 300);
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    LOGFONT lf = request("Courier", -240);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    WORD* t = FSLOCKWIDTHTABLE(fsc);
    ASSERT_NE(t, nullptr);
    int w[256] = {};
    GetCharWidth(printer, 0, 255, w);
    EXPECT_EQ(t[int{'a'}], scaled(300, w[int{'a'}], 1440)) << "device units in the table";
    FSUNLOCKWIDTHTABLE(fsc);
    LONG ext = FSGETTEXTEXTENT(fsc, printer, "aaaa", 4);
    // The sum is converted once for the whole string, since converting each advance would round
    // four times. The overhang joins after the conversion because text metrics are already in
    // logical units.
    EXPECT_EQ(widthOf(ext), scaled(4 * t[int{'a'}], 1440, 300) + ctx().prn.tm.tmOverhang);
}

TEST_F(FontSystem, KerningLeavesNoWidthTable) {
    open();
    LOGFONT lf = request("Courier", -50);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    // A kerned pair is not as wide as the sum of its two advances, so single widths cannot
    // describe the text. Callers must expect a null table and a character width of 0 in this
    // state.
    FSENABLEKERNING(fsc, 1);
    EXPECT_EQ(FSLOCKWIDTHTABLE(fsc), nullptr);
    EXPECT_EQ(FSGETCHARWIDTH(fsc, 'a'), 0);
    EXPECT_EQ(FSGETTEXTEXTENT(fsc, printer, "AV", 2), LONG(GetTextExtent(printer, "AV", 2))) << "measured by the DC";
}

TEST_F(FontSystem, TrailingBlanksMeasuredLikeInnerBlanks) {
    open();
    LOGFONT lf = request("Arial", -50);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    // Has to precede the GetTextExtent calls below, which include the 30 extra units on the one
    // break just as the extents under test do.
    FSSETTEXTJUSTIFICATION(fsc, printer, 30, 1);
    EXPECT_TRUE(ctx().prn.flags2 & kJustified);
    LONG spaced = LONG(GetTextExtent(printer, "a b", 3));
    EXPECT_EQ(FSGETTEXTEXTENT(fsc, printer, "ab ", 3), spaced);
    EXPECT_EQ(FSGETTEXTEXTENT(fsc, printer, "   ", 3), LONG(GetTextExtent(printer, "   ", 3)));
    // A break count of 0 switches justification off, whatever amount comes with it.
    FSSETTEXTJUSTIFICATION(fsc, printer, 30, 0);
    EXPECT_FALSE(ctx().prn.flags2 & kJustified);
}

TEST_F(FontSystem, MicroJustificationWidensScreenExtents) {
    open();
    LOGFONT lf = request("Arial", -40);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    LONG plain = FSGETTEXTEXTENT(fsc, screen.dc, "abcde", 5);
    EXPECT_EQ(FSSETTEXTMICROJUSTIFICATION(fsc, 7, 3), 0);
    EXPECT_EQ(widthOf(FSGETTEXTEXTENT(fsc, screen.dc, "abcde", 5)), widthOf(plain) + 12) << "(7 x 5 + 1) / 3";
    // The setter returns the previous setting, amount in the low word and count in the high word.
    // The first call found nothing set and returned 0. For -7 the rounding term changes sign as
    // well: (-35 - 1) / 3 = -12.
    EXPECT_EQ(FSSETTEXTMICROJUSTIFICATION(fsc, -7, 3), LONG(7 | (3 << 16)));
    EXPECT_EQ(widthOf(FSGETTEXTEXTENT(fsc, screen.dc, "abcde", 5)), widthOf(plain) - 12) << "half away from zero";
    FSSETTEXTMICROJUSTIFICATION(fsc, 9, 0);
    EXPECT_EQ(ctx().mjAmount, 0) << "count 0 makes the amount 0";
    EXPECT_EQ(FSGETTEXTEXTENT(fsc, screen.dc, "abcde", 5), plain);
    std::vector<TextPiece> pieces;
    // False is not an error here: it tells the caller that no array of advances is needed.
    EXPECT_FALSE(layoutPieces(ctx(), ctx().scr, screen.dc, "abc", 3, pieces)) << "a plain TextOut";
}

TEST_F(FontSystem, MicroJustificationSpreadsEvenly) {
    open();
    LOGFONT lf = request("Courier", -40);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    std::string text(12, 'x');
    // The shares follow from rounding the running total, not each character alone. For 7/3 the
    // totals 2.33, 4.67 and 7 round to 2, 5 and 7, which gives 2, 3, 2; for 8/3 they are 2.67,
    // 5.33 and 8, which gives 3, 2, 3. A negative amount mirrors the positive pattern.
    struct Case {
        int amount, count;
        std::vector<int> extra;  // per character beyond the screen advance
    } cases[] = {
        {6, 3, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},  // an exact multiple: the same share each
        {7, 3, {2, 3, 2, 2, 3, 2, 2, 3, 2, 2, 3, 2}},  // one unit to one of every three
        {8, 3, {3, 2, 3, 3, 2, 3, 3, 2, 3, 3, 2, 3}},  // two of every three
        {-7, 3, {-2, -3, -2, -2, -3, -2, -2, -3, -2, -2, -3, -2}},
    };
    for (const Case& k : cases) {
        FSSETTEXTMICROJUSTIFICATION(fsc, k.amount, k.count);
        std::vector<TextPiece> pieces;
        ASSERT_TRUE(layoutPieces(ctx(), ctx().scr, screen.dc, text.data(), int(text.size()), pieces));
        ASSERT_EQ(pieces.size(), 1u);
        int base = ctx().scrWidths->advance[int{'x'}];
        std::vector<int> got;
        for (int d : pieces[0].dx) got.push_back(d - base);
        EXPECT_EQ(got, k.extra) << k.amount << "/" << k.count;
    }
}

TEST_F(FontSystem, MicroJustificationWithoutDriftAcrossUnits) {
    open();
    mapTwips(screen.dc, 96);
    LOGFONT lf = request("Arial", -240);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    std::string text = "The quick brown fox jumps over the lazy dog";
    int n = int(text.size());
    // At 15 twips to the pixel this is 20 pixels over 43 characters, just under 7 twips each and
    // so less than half a pixel. Rounding every share alone would add nothing at all; the
    // remainder has to be carried from character to character.
    FSSETTEXTMICROJUSTIFICATION(fsc, 300, n);  // 300 twips spread over the line
    std::vector<TextPiece> pieces;
    ASSERT_TRUE(layoutPieces(ctx(), ctx().scr, screen.dc, text.data(), n, pieces));
    int sum = std::accumulate(pieces[0].dx.begin(), pieces[0].dx.end(), 0);
    int plain = 0;
    for (char c : text) plain += ctx().scrWidths->advance[BYTE(c)];
    EXPECT_NEAR(sum - plain, 300, 15) << "the amount lands within a device pixel";
    // Every advance stays a whole number of device pixels.
    for (int d : pieces[0].dx) EXPECT_EQ(scaled(scaled(d, 96, 1440), 1440, 96), d) << d;
}

TEST_F(FontSystem, LongTextDrawnInPiecesOf256) {
    open();
    LOGFONT lf = request("Arial", -12);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    FSSETTEXTMICROJUSTIFICATION(fsc, 5, 7);
    std::string text(300, 'i');
    std::vector<TextPiece> pieces;
    ASSERT_TRUE(layoutPieces(ctx(), ctx().scr, screen.dc, text.data(), 300, pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].at, 0);
    EXPECT_EQ(pieces[0].dx.size(), 256u);
    // The offset counts characters from the start of the text, so the second piece begins where
    // the 256 advances of the first end.
    EXPECT_EQ(pieces[1].at, 256);
    EXPECT_EQ(pieces[1].dx.size(), 44u);
    int extra = 0;
    for (auto& p : pieces)
        for (int d : p.dx) extra += d - ctx().scrWidths->advance[int{'i'}];
    // The share over both pieces is 1500 / 7, or 214 in integer arithmetic.
    EXPECT_NEAR(extra, 300 * 5 / 7, 1) << "the distribution counter carries over";
    FSTEXTOUT(fsc, screen.dc, 0, 0, text.data(), 300);
}

TEST_F(FontSystem, ScreenWidthTableRebuiltForAnotherViewportExtent) {
    open();
    LOGFONT lf = request("Arial", -40);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    FSSETTEXTMICROJUSTIFICATION(fsc, 4, 2);
    std::vector<TextPiece> pieces;
    ASSERT_TRUE(layoutPieces(ctx(), ctx().scr, screen.dc, "ab", 2, pieces));
    // The later checks read through this same pointer, so a rebuild has to refill the table in
    // place.
    FSSCREENWIDTHS* t = ctx().scrWidths;
    EXPECT_EQ(t->built, 1);
    EXPECT_EQ(t->viewportX, 1);
    SetMapMode(screen.dc, MM_ANISOTROPIC);
    SetWindowExt(screen.dc, 2, 2);
    SetViewportExt(screen.dc, 1, 1);
    ASSERT_TRUE(layoutPieces(ctx(), ctx().scr, screen.dc, "ab", 2, pieces));
    EXPECT_EQ(t->viewportX, 1) << "the same viewport extent";
    // The scale is still 2 to 1, yet a rebuild is due: the table is tied to the viewport extent
    // itself, not to the ratio.
    SetWindowExt(screen.dc, 4, 4);
    SetViewportExt(screen.dc, 2, 2);
    ASSERT_TRUE(layoutPieces(ctx(), ctx().scr, screen.dc, "ab", 2, pieces));
    EXPECT_EQ(t->viewportX, 2) << "rebuilt for the other extent";
    // The entry is the remainder of converting the advance by 2/4. An advance of 7 gives 14 with
    // remainder 2, an exact half that counts as rounded up and is stored as -2; an advance of 8
    // gives 16 and remainder 0.
    EXPECT_EQ(t->rounding[int{'a'}], (2 * t->advance[int{'a'}]) % 4 == 2 ? -2 : (2 * t->advance[int{'a'}]) % 4);
}

TEST_F(FontSystem, TextOutDrawsWhereTheAdvancesSay) {
    open();
    ScreenDC wide(200, 40);
    ASSERT_EQ(FSSETICDC(fsc, printer, wide.dc, DT_RASDISPLAY, 0), 1);
    LOGFONT lf = request("Courier", -20);
    ASSERT_EQ(FSSELECTFONT(fsc, wide.dc, &lf, 100), 0);
    FSSETTEXTMICROJUSTIFICATION(fsc, 40, 4);  // 10 pixels more per character
    FSTEXTOUT(fsc, wide.dc, 0, 0, "||||", 4);
    std::vector<int> columns;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y)
            if (GetPixel(wide.dc, x, y) == RGB(0, 0, 0)) {
                // A bar can be several pixels wide, so a black column within two pixels of the
                // last recorded start counts as part of the same bar.
                if (columns.empty() || x > columns.back() + 2) columns.push_back(x);
                break;
            }
    ASSERT_EQ(columns.size(), 4u);
    int step = ctx().scrWidths->advance[int{'|'}] + 10;
    for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(columns[i] - columns[i - 1], step, 1);
}

TEST_F(FontSystem, MirroredViewportDrawsPlainText) {
    open();
    LOGFONT lf = request("Arial", -20);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    SetMapMode(screen.dc, MM_ANISOTROPIC);
    SetWindowExt(screen.dc, 1, 1);
    SetViewportExt(screen.dc, -1, 1);
    // The extent is packed in 16-bit halves, so the low word must pass through SHORT to compare as
    // -1. The assertion makes sure the mapping took effect before the layout is judged.
    ASSERT_EQ(SHORT(GetViewportExt(screen.dc) & 0xFFFF), -1);
    FSSETTEXTMICROJUSTIFICATION(fsc, 5, 2);
    std::vector<TextPiece> pieces;
    EXPECT_FALSE(layoutPieces(ctx(), ctx().scr, screen.dc, "abc", 3, pieces)) << "no spreading over a mirrored extent";
    FSTEXTOUT(fsc, screen.dc, 10, 0, "abc", 3);  // returns: a plain TextOut
}
