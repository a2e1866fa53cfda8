// IvrFont.DLL offers every routine by name through its table.
#include "fixture.h"
#include "ivrfont/fsinfo.h"

TEST(IvrFontDll, EveryRoutineByName) {
    HINSTANCE h = LoadLibrary("IvrFont.DLL");
    ASSERT_FALSE(WinLoadFailed(h));
    for (const char* name :
         {"FSOPENFONTSYSTEM", "FSCLOSEFONTSYSTEM", "FSGETFSC", "FSRELEASEFSC", "FSSETICDC", "FSSETTMPDC", "FSRELEASEDC",
          "FSSAVEDC", "FSRESTOREDC", "FSFORCESELECTION", "FSENABLEKERNING", "FSRESETPRINTER",
          "FSINVALIDATESCREENFONTCACHE", "FSINVALIDATEFONTCACHE", "FSATMFORCESELECT", "FSREGISTERERRORPROC",
          "FSSETFONTSCALE", "FSMAKEDISCARDABLE", "FSENABLEMICROJUSTIFICATION", "FSSETTHIRDDC", "FSRELEASETHIRDDC",
          "FSHDCTOHFSC", "FSGETPRINTERDC", "FSGETTEXTMETRICS", "FSGETTEXTFACE", "FSSETTEXTJUSTIFICATION", "FSFUTOLU",
          "FSLUTOFU", "FSCREATEPRINTERFONTLIST", "FSPRINTERFONTNAMEFUNC", "FSPRINTERFONTSIZEFUNC",
          "FSGETFONTLISTENTRY", "FSGETFONTLISTNAMEENTRY", "FSGETFONTLISTSIZEENTRY", "FSGETPRINTERTEXTCAPS",
          "FSCREATEFONT", "FSSCREENFONTNAMEFUNC", "FSSCREENFONTSIZEFUNC", "FSSELECTFONT", "FSLOCKWIDTHTABLE",
          "FSUNLOCKWIDTHTABLE", "FSGETCHARWIDTH", "FSGETTEXTEXTENT", "FSGETPRINTERTEXTEXTENT",
          "FSSETTEXTMICROJUSTIFICATION", "FSTEXTOUT", "FSGETSELECTIONINFO"})
        EXPECT_NE(GetProcAddress(h, name), nullptr) << name;
    // Lookup by name ignores case: the names above are asked for in capitals, this one in small
    // letters, and it must still yield a procedure that can be called.
    auto open = WinProcAs<WORD (*)()>(GetProcAddress(h, "fsopenfontsystem"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open(), 1);
    // Pairs with the open above and has to come before FreeLibrary, because the procedure's code
    // goes away with the library.
    WinProcAs<void (*)()>(GetProcAddress(h, "FSCLOSEFONTSYSTEM"))();
    FreeLibrary(h);
}

TEST(IvrFontDll, PreviewFontAddedForTheLibrarysLife) {
    WinDirScope win;
    FntSpec s;
    s.face = "IvrPreview Test";
    writeBytes(win.dir + "/IVRPREV.FON", fonFile({fntFile(s)}));
    auto listed = [] {
        HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
        bool found = false;
        // The callback captures nothing, so it converts to a plain function pointer, and its
        // answer travels through the LPARAM. It assigns instead of accumulating: the last entry
        // enumerated decides, and with no entry at all the flag stays false.
        EnumFonts(ic, "IvrPreview Test", [](const LOGFONT*, const TEXTMETRIC*, int type, LPARAM d) {
            *reinterpret_cast<bool*>(d) = type == RASTER_FONTTYPE;
            return 1;
        }, reinterpret_cast<LPARAM>(&found));
        DeleteDC(ic);
        return found;
    };
    // The file in the directory is not enough by itself; loading the library is what adds the
    // font.
    EXPECT_FALSE(listed());
    HINSTANCE h = LoadLibrary("IvrFont.DLL");
    ASSERT_FALSE(WinLoadFailed(h));
    EXPECT_TRUE(listed()) << "the bare name, found in the Windows directory";
    FreeLibrary(h);
    EXPECT_FALSE(listed()) << "removed again at exit";
}

// The account of a selection a host tool shows: each part's face, type, extra and metrics as
// the context holds them, and the last screen match's score.
TEST_F(FontSystem, SelectionInfoTellsHowTheRequestWasMapped) {
    open();
    // Both DCs work in twips: 240 units are 240/1440 inch, or 12 points, which makes 50 dots on
    // the printer and 16 pixels on the screen. open() handed the DCs over before this mapping, so
    // FSSETICDC is called again after it.
    mapTwips(printer, 300);
    mapTwips(screen.dc, 96);
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    LOGFONT lf = request("Arial", -240);
    ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0);
    FSSELECTIONINFO info{};
    ASSERT_EQ(FSGETSELECTIONINFO(fsc, &info), 1);
    EXPECT_STREQ(info.printer.face, ctx().prn.face);
    EXPECT_STREQ(info.screen.face, "Arial");
    EXPECT_EQ(info.screen.fontType, ctx().scr.fontType);
    EXPECT_EQ(info.printer.charExtra, ctx().prn.charExtra);
    EXPECT_EQ(info.screen.noFont, 0);
    // The score is held in the library's state, not in the context, so it is compared before
    // another match can replace it.
    EXPECT_EQ(info.screenScore, ivrfont::lib().lastScore);
    EXPECT_LT(info.screenScore, 0xFFFFFFFFu);
    TEXTMETRIC tm{};
    ASSERT_EQ(FSGETTEXTMETRICS(fsc, screen.dc, &tm), 1);
    EXPECT_EQ(info.screen.tm.tmHeight, tm.tmHeight);
    EXPECT_EQ(FSGETSELECTIONINFO(HFSC(fsc + 100), &info), 0) << "no such context";
    EXPECT_EQ(FSGETSELECTIONINFO(fsc, nullptr), 0);
}
