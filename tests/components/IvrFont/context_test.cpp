// Contexts, their parts and DCs, the kerning query, unit conversions and the out-of-memory
// protocol.
#include "fixture.h"

using namespace ivrfont;

TEST(IvrFontArithmetic, ScaledRoundsHalfAwayFromZeroAndNeverDividesByZero) {
    // 5 * 1 / 2 = 2.5 gives 3 and 4 / 3 gives 1; the sign follows from all three numbers. A zero
    // divisor gives 0. In the last case 300 * 1440 = 432000 does not fit 16 bits, so the product
    // must be formed in a wider type.
    struct Case {
        int a, b, c, want;
    } cases[] = {{5, 1, 2, 3}, {-5, 1, 2, -3}, {5, -1, 2, -3}, {5, 1, -2, -3}, {4, 1, 3, 1},
                 {1440, 1, 300, 5}, {7, 3, 0, 0}, {0, 9, 0, 0}, {300, 1440, 300, 1440}};
    for (const Case& k : cases) EXPECT_EQ(scaled(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

TEST_F(FontSystem, FontScaleIsClampedTo25Through100) {
    open();
    struct Case {
        // Unsigned, so the lowest input is 0, which is raised to 25 like any other value below the
        // range.
        WORD in;
        BYTE stored;
    } cases[] = {{10, 25}, {150, 100}, {60, 60}, {25, 25}, {0, 25}};
    for (const Case& k : cases) {
        FSSETFONTSCALE(fsc, k.in);
        EXPECT_EQ(ctx().scr.scalePercent, k.stored) << k.in;
    }
}

TEST_F(FontSystem, UnitConversionsFollowThePrinterFontAndSaturate) {
    open();
    // Sets 1440 logical units against 300 device units, so one font unit is 1440 / 300 = 4.8
    // logical units.
    mapTwips(printer, 300);
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    EXPECT_EQ(FSFUTOLU(fsc, 20000), 20000) << "before a font, logical units stay";
    LOGFONT lf = request("Courier", -240);
    ASSERT_EQ(FSSELECTFONT(fsc, printer, &lf, 100), 0);
    EXPECT_EQ(ctx().prn.fontType, DEVICE_FONTTYPE) << "the printer list's type for the face";
    // 20000 * 4.8 = 96000 is beyond a 16-bit result, so it stops at 32767, and the negative one at
    // -32768. The WORD cast compares the bare bit pattern.
    EXPECT_EQ(WORD(FSFUTOLU(fsc, 20000)), 0x7FFF);
    EXPECT_EQ(WORD(FSFUTOLU(fsc, -20000)), 0x8000);
    EXPECT_EQ(FSFUTOLU(fsc, 1), 5) << "4.8 rounds up";
    EXPECT_EQ(FSFUTOLU(fsc, -1), -5);
    // The other way round multiplies by 300 / 1440.
    EXPECT_EQ(FSLUTOFU(fsc, 1440), 300);
    EXPECT_EQ(FSLUTOFU(fsc, 2), 0) << "0.42 rounds down";
    // 4320 / 300 = 14.4, rounded to 14.
    EXPECT_EQ(FSINVALIDATEFONTCACHE(fsc), 14) << "the extent ratio: 1440 x 3 / 300";
}

TEST_F(FontSystem, ZeroExtentsGiveNoDivision) {
    open();
    FsPart& p = ctx().prn;
    // Without a device font the conversions return their input anyway, so the type is set to make
    // them reach the extents.
    p.fontType = DEVICE_FONTTYPE;
    // FSFUTOLU divides by the viewport extent and FSLUTOFU by the window extent, so each is set to
    // zero for its own call. Both must hand back the value unchanged.
    p.winExtX = 1440, p.vpExtX = 0;
    EXPECT_EQ(FSFUTOLU(fsc, 100), 100);
    p.winExtX = 0, p.vpExtX = 300;
    EXPECT_EQ(FSLUTOFU(fsc, 100), 100);
}

TEST_F(FontSystem, OneDCAsReferenceAndTargetLeavesTheScreenPartUnused) {
    open();
    ASSERT_EQ(FSSETICDC(fsc, screen.dc, screen.dc, DT_RASDISPLAY, 0), 1);
    EXPECT_EQ(ctx().scr.flags & kInUse, 0);
    EXPECT_EQ(ctx().scr.dc, nullptr);
    // The printer part holds the shared DC but takes the technology passed for the target.
    EXPECT_EQ(ctx().prn.technology, DT_RASDISPLAY);
    EXPECT_EQ(FSHDCTOHFSC(screen.dc), fsc);
    EXPECT_EQ(FSGETPRINTERDC(screen.dc), screen.dc);
}

TEST_F(FontSystem, MetafileTargetBecomesThePrintersSecondDC) {
    open();
    HDC meta = CreateMetaFile(nullptr);
    ASSERT_EQ(FSSETICDC(fsc, printer, meta, DT_METAFILE, 0), 1);
    EXPECT_EQ(ctx().prn.second, meta);
    EXPECT_EQ(ctx().scr.dc, nullptr);
    // The metafile DC leads back to the reference printer, just as a screen target does.
    EXPECT_EQ(FSGETPRINTERDC(meta), printer);
    FSRELEASEDC(fsc, printer);
    // CloseMetaFile ends the DC and returns the metafile, which is then deleted; the context has
    // let go of the printer before that.
    DeleteMetaFile(CloseMetaFile(meta));
}

TEST_F(FontSystem, DCLookupAnswersOnlyLiveContexts) {
    open();
    // A valid DC that was never given to a context, so both lookups must come back empty.
    ScreenDC other;
    EXPECT_EQ(FSHDCTOHFSC(other.dc), 0);
    EXPECT_EQ(FSGETPRINTERDC(other.dc), nullptr);
    EXPECT_EQ(FSHDCTOHFSC(nullptr), 0);
    EXPECT_EQ(FSHDCTOHFSC(screen.dc), fsc);  // now the one-entry lookup holds this context
    EXPECT_EQ(FSGETPRINTERDC(screen.dc), printer);
    // Keeps the old handle value so that the calls below can be tried on a context that no longer
    // exists. Each must return its own failure value: FS_NOCONTEXT from the selection, 0 from the
    // others.
    HFSC stale = fsc;
    FSRELEASEFSC(fsc);
    fsc = 0;
    EXPECT_EQ(FSHDCTOHFSC(screen.dc), 0) << "a released context is never found again";
    EXPECT_EQ(FSGETPRINTERDC(printer), nullptr);
    LOGFONT lf = request("Arial", -20);
    EXPECT_EQ(FSSELECTFONT(stale, screen.dc, &lf, 100), FS_NOCONTEXT);
    EXPECT_EQ(FSSELECTFONT(0, screen.dc, &lf, 100), FS_NOCONTEXT);
    EXPECT_EQ(FSSETICDC(stale, printer, screen.dc, DT_RASDISPLAY, 0), 0);
    TEXTMETRIC tm{};
    EXPECT_EQ(FSGETTEXTMETRICS(stale, screen.dc, &tm), 0);
    EXPECT_EQ(FSGETCHARWIDTH(stale, 'a'), 0);
    EXPECT_EQ(FSGETPRINTERTEXTCAPS(stale), 0);
    FSRELEASEFSC(stale);  // harmless
    EXPECT_EQ(FSHDCTOHFSC(nullptr), 0);
    FSCLOSEFONTSYSTEM();
    DeleteDC(printer);
    // Cleared so that the member does not go on naming a deleted DC.
    printer = nullptr;
}

TEST_F(FontSystem, ContextsAreFoundByEachOfTheirDCs) {
    open();
    ScreenDC tmp, third;
    // With a second context open, the lookups below must pick the right one and not merely the
    // only one.
    HFSC second = FSGETFSC();
    ASSERT_NE(second, 0);
    ASSERT_NE(second, fsc);
    EXPECT_EQ(FSSETTMPDC(fsc, tmp.dc, 0), DT_RASDISPLAY);
    EXPECT_TRUE(ctx().tmp.flags2 & kTempMode);
    EXPECT_EQ(FSHDCTOHFSC(tmp.dc), fsc);
    // The first DC finds the context and the second is the one to attach.
    EXPECT_EQ(FSSETTHIRDDC(screen.dc, third.dc), third.dc);
    EXPECT_EQ(ctx().scr.second, third.dc) << "with a screen DC, the screen part's second DC";
    EXPECT_TRUE(ctx().scr.flags & kReselect);
    EXPECT_EQ(FSHDCTOHFSC(third.dc), fsc);
    // The attached third DC can itself be used to find the context.
    EXPECT_EQ(FSSETTHIRDDC(third.dc, screen.dc), screen.dc) << "the screen DC itself changes nothing";
    EXPECT_EQ(ctx().scr.second, third.dc);
    FSRELEASETHIRDDC(screen.dc);
    EXPECT_EQ(ctx().scr.second, nullptr);
    // Once detached, the DC must be gone from the lookup as well as from the part.
    EXPECT_EQ(FSHDCTOHFSC(third.dc), 0);
    EXPECT_EQ(FSSETTHIRDDC(third.dc, tmp.dc), nullptr) << "a DC in no context";
    FSRELEASEDC(fsc, tmp.dc);
    EXPECT_EQ(FSHDCTOHFSC(tmp.dc), 0);
    FSRELEASEFSC(second);
}

TEST_F(FontSystem, KerningQueryAndSwitch) {
    open();
    EXPECT_TRUE(ctx().prn.flags & kKernPairs) << "the PostScript stand-in kerns pairs";
    EXPECT_FALSE(ctx().prn.flags & kKernFixed);
    // The call returns the earlier setting, so the three results run 0, 1, 1.
    EXPECT_EQ(FSENABLEKERNING(fsc, 1), 0);
    EXPECT_EQ(FSENABLEKERNING(fsc, 1), 1);
    EXPECT_EQ(FSENABLEKERNING(fsc, 0), 1);
    EXPECT_FALSE(ctx().prn.flags & kKernOn);
    HDC laser = CreateIC("HPPCL", "Raster Printer", nullptr, nullptr);
    ASSERT_NE(laser, nullptr);
    // A new reference DC has the kerning support asked again, and the pair flag of the previous
    // printer must not linger.
    ASSERT_EQ(FSSETICDC(fsc, laser, screen.dc, DT_RASDISPLAY, 0), 1);
    EXPECT_FALSE(ctx().prn.flags & kKernPairs);
    FSENABLEKERNING(fsc, 1);
    // The 0 is the setting before this call, which shows that switching it on just above had no
    // effect.
    EXPECT_EQ(FSENABLEKERNING(fsc, 0), 0) << "a printer without pair kerning stays off";
    FSRELEASEDC(fsc, laser);
    DeleteDC(laser);
}

TEST_F(FontSystem, OutlineFlagAndErrorProcedure) {
    open();
    EXPECT_EQ(FSATMFORCESELECT(fsc, 1), 0);
    // Returns the state from before the call, so the 1 set above shows up here.
    EXPECT_EQ(FSATMFORCESELECT(fsc, 0), 0x00020002);
    EXPECT_EQ(FSATMFORCESELECT(0, 1), 0);
    // Static, so that the lambda can count without a capture; one with a capture would not convert
    // to a plain function pointer. It is reset below because it outlives a single run of the test.
    static int calls;
    calls = 0;
    FSERRORPROC proc = [] { ++calls; };
    EXPECT_EQ(FSREGISTERERRORPROC(fsc, proc), nullptr);
    EXPECT_EQ(FSREGISTERERRORPROC(fsc, proc), proc);
    // A reference DC that can take no font: the selection runs out, and the procedure
    // hears of it once for the outer call.
    HDC gone = CreateIC("PSCRIPT", "Test PS", "LPT1:", nullptr);
    ASSERT_EQ(FSSETICDC(fsc, gone, screen.dc, DT_RASDISPLAY, 0), 1);
    // Deleted only after FSSETICDC has accepted it, so the context is left with a dead reference
    // DC.
    DeleteDC(gone);
    LOGFONT lf = request("Arial", -40);
    EXPECT_EQ(FSSELECTFONT(fsc, gone, &lf, 100), FS_NOTSELECTED);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ctx().flags & kOutOfMemory) << "the bit gets its entry value back";
    EXPECT_EQ(FSSELECTFONT(fsc, gone, &lf, 100), FS_NOTSELECTED);
    EXPECT_EQ(calls, 2) << "once per outer call";
    // With a live printer again the selection succeeds, and the count must stay where it was.
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    EXPECT_GT(FSGETCHARWIDTH(fsc, 'a'), 0);
    EXPECT_EQ(calls, 2) << "nothing ran out";
}

TEST_F(FontSystem, SaveAndRestoreKeepTheMappedFont) {
    open();
    LOGFONT lf = request("Arial", -40);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    FSSAVEDC(fsc, screen.dc);
    // Changes the font without the context knowing, so the restore has something to undo.
    SelectObject(screen.dc, GetStockObject(SYSTEM_FONT));
    FSRESTOREDC(fsc, screen.dc);
    char face[LF_FACESIZE] = {};
    // GetTextFace asks the DC what is really selected, while FSGETTEXTFACE below must give the
    // name that was requested.
    GetTextFace(screen.dc, LF_FACESIZE, face);
    EXPECT_STREQ(face, ctx().scr.face);
    char mapped[LF_FACESIZE] = {};
    FSGETTEXTFACE(fsc, screen.dc, mapped);
    EXPECT_STREQ(mapped, "Arial");
    TEXTMETRIC tm{};
    EXPECT_EQ(FSGETTEXTMETRICS(fsc, screen.dc, &tm), 1);
    EXPECT_EQ(tm.tmHeight, ctx().scr.tm.tmHeight);
}
