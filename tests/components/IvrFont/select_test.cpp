// Printer, screen and temporary selection and the font cache.
#include <cstring>

#include "fixture.h"

using namespace ivrfont;

TEST_F(FontSystem, RepeatedPrinterRequestDoesNothingUntilResetOrForced) {
    open();
    // The steps below tell three cases apart: a repeated request returns early, a reset selects
    // the existing font into the DC again, and forcing makes a new font and deletes the old one.
    LOGFONT lf = request("Courier", -50);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    HFONT first = ctx().prn.font;
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(ctx().prn.flags & kPending);
    EXPECT_STREQ(ctx().prn.face, "Courier");
    EXPECT_EQ(ctx().cache->items.size(), 1u);
    EXPECT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    EXPECT_EQ(ctx().prn.font, first) << "the same request again changes nothing";
    EXPECT_EQ(ctx().cache->items.size(), 1u);
    FSRESETPRINTER(fsc);
    EXPECT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    EXPECT_EQ(ctx().prn.font, first) << "reset: the current font is selected again";
    EXPECT_FALSE(ctx().prn.flags & kReselect);
    FSFORCESELECTION(fsc, 1);
    EXPECT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    EXPECT_NE(ctx().prn.font, first) << "forced: the font is made anew";
    EXPECT_EQ(GetObjectType(first), 0) << "and the old one deleted";
    FSFORCESELECTION(fsc, 0);
    EXPECT_FALSE(ctx().prn.flags & kForced);
    EXPECT_EQ(FSSELECTFONT(0, printer, &lf, 100), 0) << "the context found by the DC";
    ScreenDC foreign;
    // With no context given, the DC must belong to one; this DC was not handed to any.
    EXPECT_EQ(FSSELECTFONT(0, foreign.dc, &lf, 100), FS_NOCONTEXT);
}

TEST_F(FontSystem, ScreenFontDerivedFromThePrinterFont) {
    open();
    mapTwips(printer, 300);
    mapTwips(screen.dc, 96);
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    LOGFONT lf = request("Arial", -240);  // 12 points in twips
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    EXPECT_STREQ(ctx().prn.face, "Arial");
    EXPECT_STREQ(ctx().scr.face, "Arial");
    // One pixel at 96 per inch is 1440 / 96 = 15 twips, so 30 allows the screen height to be off
    // by two pixels.
    EXPECT_NEAR(ctx().scr.tm.tmHeight, ctx().prn.tm.tmHeight, 30) << "the same size in twips";
    EXPECT_EQ(ctx().cache->items.size(), 1u);
    CacheItem& it = *ctx().cache->order.front();
    EXPECT_EQ(it.scrFont, ctx().scr.font) << "the screen font is kept with the item";
    // The context points into the cache item's own table, so the pointer is good only as long as
    // that item keeps its widths.
    EXPECT_EQ(ctx().prnWidths, it.prnWidths.data());
    TEXTMETRIC tm{};
    ASSERT_EQ(FSGETTEXTMETRICS(fsc, screen.dc, &tm), 1);
    EXPECT_EQ(tm.tmHeight, ctx().scr.tm.tmHeight);
}

TEST_F(FontSystem, NineRequestsReuseTheFirstItem) {
    open();
    std::vector<HFONT> screenFonts;
    CacheItem* first = nullptr;
    // The heights run from -20 to -36 in steps of 2. The cache is full after eight, so the ninth
    // request takes over the item used longest ago, the one for -20, and moves it to the front.
    // That leaves -22 as the oldest.
    for (int i = 0; i < 9; ++i) {
        LOGFONT lf = request("Arial", -(20 + 2 * i));
        ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0) << i;
        screenFonts.push_back(ctx().scr.font);
        if (i == 0) first = ctx().cache->order.front();
    }
    FontCache& c = *ctx().cache;
    EXPECT_EQ(c.items.size(), kCacheItems);
    EXPECT_EQ(c.order.back()->req.lf.lfHeight, -22) << "the second request is now the oldest";
    EXPECT_EQ(c.order.front()->req.lf.lfHeight, -36);
    EXPECT_EQ(c.order.front(), first) << "the first request's item holds the ninth";
    // Its screen font is deleted (a handle may come back as one of the fonts made since).
    HFONT gone = screenFonts[0];
    EXPECT_TRUE(GetObjectType(gone) == 0 || gone == ctx().scr.font || gone == ctx().prn.font);
    // The other eight screen fonts still belong to their items and must be alive.
    for (size_t i = 1; i < 9; ++i) EXPECT_EQ(GetObjectType(screenFonts[i]), OBJ_FONT);
}

TEST_F(FontSystem, EightCycledRequestsMakeNoFont) {
    open();
    std::vector<HFONT> screenFonts;
    for (int i = 0; i < 8; ++i) {
        LOGFONT lf = request("Arial", -(20 + 2 * i));
        ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
        screenFonts.push_back(ctx().scr.font);
    }
    HFONT printerFont = ctx().prn.font;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 8; ++i) {
            // In a cycle of eight the next request is always the item used longest ago, so one
            // item too few would make each request miss.
            LOGFONT lf = request("Arial", -(20 + 2 * i));
            ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
            EXPECT_EQ(ctx().scr.font, screenFonts[size_t(i)]) << "the cached screen font";
            // On a cache hit the printer part gets its metrics from the item at once, while its
            // font handle stays the one made last. The pending flag marks this state, and the real
            // font is made only when something needs it.
            EXPECT_TRUE(ctx().prn.flags & kPending) << "the printer font is not made yet";
            EXPECT_EQ(ctx().prn.font, printerFont);
            EXPECT_EQ(ctx().prn.tm.tmHeight, ctx().cache->order.front()->prnTm.tmHeight);
        }
    EXPECT_EQ(ctx().cache->items.size(), 8u);
    // Its widths are needed: now it is made.
    EXPECT_GT(FSGETCHARWIDTH(fsc, 'a'), 0);
    EXPECT_FALSE(ctx().prn.flags & kPending);
    EXPECT_NE(ctx().prn.font, printerFont);
}

TEST_F(FontSystem, WidthPercentBecomesCharacterExtra) {
    open();
    // The font is 100 wide, so 120 percent calls for 120 and an extra of 20 for each character,
    // which the average and maximum widths include. The 80 percent request after it starts again
    // from 100 and not from 120, hence -20.
    LOGFONT lf = request("Courier", -100, 100);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    ASSERT_EQ(ctx().prn.tm.tmAveCharWidth, 100) << "the printer font asked 100 wide";
    EXPECT_EQ(ctx().prn.charExtra, 0);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 120), 0);
    EXPECT_EQ(ctx().prn.charExtra, 20);
    EXPECT_EQ(ctx().prn.tm.tmAveCharWidth, 120);
    EXPECT_EQ(ctx().prn.tm.tmMaxCharWidth, 120);
    EXPECT_EQ(GetTextCharacterExtra(printer), 20);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 80), 0);
    EXPECT_EQ(ctx().prn.charExtra, -20);
}

TEST_F(FontSystem, EmptyFaceAtTheDraftHeightSelectsTheGreekFace) {
    std::vector<FntSpec> sizes;
    // Several sizes are installed so that there is one to meet the draft height, whatever the
    // screen list has worked out for it.
    for (int h : {6, 8, 10, 12, 16}) {
        FntSpec s;
        s.face = "IvrGreek", s.height = h, s.ascent = h - 2, s.charSet = 36, s.pitchAndFamily = VARIABLE_PITCH;
        sizes.push_back(s);
    }
    InstalledFont greek(win, "IVRGREEK.FON", sizes);
    open();
    // With the screen as reference, the printer part selects on a display DC, so a raster screen
    // face can turn up in ctx().prn below.
    ASSERT_EQ(FSSETICDC(fsc, screen.dc, nullptr, 0, 0), 1) << "a display as the reference DC";
    LOGFONT lf = request("", -20);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    EXPECT_STREQ(ctx().prn.face, "IvrGreek");
    EXPECT_EQ(ctx().prn.tm.tmCharSet, 36);
    EXPECT_EQ(ctx().prn.fontType, RASTER_FONTTYPE);
    int draft = screenList()->draftHeight;
    // The draft height is a character height, so the internal leading is taken off the cell height
    // before comparing.
    EXPECT_EQ(ctx().prn.tm.tmHeight - ctx().prn.tm.tmInternalLeading, draft) << "the draft superscript height";
    // Without a height: the draft face.
    lf = request("", 0);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    EXPECT_STREQ(ctx().prn.face, screenList()->draftFace);
}

TEST_F(FontSystem, TinyScreenHeightShowsThePrinterMetrics) {
    open();
    // Each DC is mapped with its own resolution. At 300 dots per inch 30 twips are 6 dots, which
    // the printer can use; on the screen they fall under the three pixels a font needs, and the
    // printer's metrics stand in.
    for (HDC dc : {printer, screen.dc}) mapTwips(dc, GetDeviceCaps(dc, LOGPIXELSX));
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    LOGFONT lf = request("Courier", -30);  // 6 printer dots, 2 screen pixels
    EXPECT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), FS_NOSCREENFONT);
    EXPECT_TRUE(ctx().scr.flags & kNoScreen);
    EXPECT_EQ(ctx().scr.tm.tmHeight, ctx().prn.tm.tmHeight);
    EXPECT_EQ(ctx().cache->order.front()->noScreen, 1) << "remembered with the item";
    EXPECT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), FS_NOSCREENFONT) << "and answered again";
    // Another request in between takes the tiny one out of the current selection, so the last call
    // has to find the answer in the cache item and not in the context.
    LOGFONT other = request("Courier", -240);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &other, 100), 0);
    EXPECT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), FS_NOSCREENFONT) << "from the cache";
}

TEST_F(FontSystem, InvalidatingTheCaches) {
    open();
    LOGFONT lf = request("Arial", -30);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    HFONT shown = ctx().scr.font;
    FSINVALIDATESCREENFONTCACHE(fsc);
    EXPECT_EQ(ctx().cache->order.front()->scrFont, nullptr);
    EXPECT_TRUE(ctx().scr.flags & kReselect);
    // Dropping the cached handle must not delete this font, because it is still selected in the
    // screen DC. The next selection puts a new one in its place and deletes it then.
    EXPECT_EQ(GetObjectType(shown), OBJ_FONT) << "still the screen part's font";
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    EXPECT_NE(ctx().cache->order.front()->scrFont, nullptr);
    EXPECT_EQ(GetObjectType(shown), 0) << "replaced and deleted";
    FSINVALIDATEFONTCACHE(fsc);
    EXPECT_EQ(ctx().cache, nullptr);
    // Cleared together with the cache, since it pointed into one of its items.
    EXPECT_EQ(ctx().prnWidths, nullptr);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    EXPECT_EQ(ctx().cache->items.size(), 1u);
}

TEST_F(FontSystem, TemporaryPartSelectsWithoutTheCache) {
    open();
    ScreenDC tmp;
    // A last argument of 0 puts the DC in temporary-font mode, where the font belongs to the tmp
    // part and not to a cache item. The printer font is still looked up and cached as usual.
    FSSETTMPDC(fsc, tmp.dc, 0);
    LOGFONT lf = request("Arial", -30);
    EXPECT_EQ(FSSELECTFONT(fsc, tmp.dc, &lf, 100), 0);
    EXPECT_STREQ(ctx().tmp.face, "Arial");
    EXPECT_NE(ctx().tmp.font, nullptr);
    EXPECT_EQ(ctx().cache->items.size(), 1u) << "only the printer font is cached";
    EXPECT_EQ(ctx().cache->order.front()->scrFont, nullptr);
    FSSETTMPDC(fsc, tmp.dc, 1);
    EXPECT_EQ(FSSELECTFONT(fsc, tmp.dc, &lf, 100), 0) << "outside temporary-font mode: a screen selection";
    // The context must let go of the DC here, because tmp is destroyed at the end of this body,
    // before TearDown releases the context.
    FSRELEASEDC(fsc, tmp.dc);
    EXPECT_EQ(ctx().tmp.dc, nullptr);
}

TEST_F(FontSystem, FixedPitchScreenFontTakesThePrinterWidth) {
    open();
    LOGFONT lf = request("Courier", -50, 40, FW_NORMAL, FIXED_PITCH | FF_MODERN);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    // The screen face is matched at its own width (scalable: width 0), narrower than the
    // printer's 40; the fixed-pitch match spreads it to the printer's average width.
    EXPECT_EQ(ctx().scr.tm.tmAveCharWidth, ctx().prn.tm.tmAveCharWidth);
    // The extra is the difference between the two average widths, and the metrics above already
    // include it. A value of 0 would mean that the screen face met the printer's width by itself.
    EXPECT_GT(ctx().scr.charExtra, 0);
}
