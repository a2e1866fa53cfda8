// IvrFont.DLL offers every routine by name through its table.
#include "fixture.h"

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
          "FSSETTEXTMICROJUSTIFICATION", "FSTEXTOUT"})
        EXPECT_NE(GetProcAddress(h, name), nullptr) << name;
    auto open = WinProcAs<WORD (*)()>(GetProcAddress(h, "fsopenfontsystem"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open(), 1);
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
        EnumFonts(ic, "IvrPreview Test", [](const LOGFONT*, const TEXTMETRIC*, int type, LPARAM d) {
            *reinterpret_cast<bool*>(d) = type == RASTER_FONTTYPE;
            return 1;
        }, reinterpret_cast<LPARAM>(&found));
        DeleteDC(ic);
        return found;
    };
    EXPECT_FALSE(listed());
    HINSTANCE h = LoadLibrary("IvrFont.DLL");
    ASSERT_FALSE(WinLoadFailed(h));
    EXPECT_TRUE(listed()) << "the bare name, found in the Windows directory";
    FreeLibrary(h);
    EXPECT_FALSE(listed()) << "removed again at exit";
}
