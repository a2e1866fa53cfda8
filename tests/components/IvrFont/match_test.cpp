// The screen font list and font matching.
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <string>

#include "fixture.h"

using namespace ivrfont;

namespace {
// The character height is one less than the cell height: a height of 10 with an internal leading
// of 1 gives 9, which the tests read back as an lfHeight of -9.
FntSpec raster(const char* face, int height, BYTE charSet = ANSI_CHARSET, BYTE pitchAndFamily = VARIABLE_PITCH | FF_SWISS) {
    FntSpec s;
    s.face = face;
    s.height = height;
    s.ascent = height - 2;
    s.internalLeading = 1;
    s.charSet = charSet;
    s.pitchAndFamily = pitchAndFamily;
    return s;
}

struct Made {
    LOGFONT lf{};
    WORD type = 0;
    uint32_t score = 0;
    bool made = false;
};

// Reads the score straight after the call, because the library keeps just the last one. The font
// is deleted once its LOGFONT has been read back, so callers own nothing. When no font comes back,
// made stays false and lf stays zero, while type and score still hold what the call left.
Made make(HFSC fsc, HDC dc, const LOGFONT& req) {
    Made m;
    HFONT f = FSCREATEFONT(fsc, dc, &req, &m.type);
    m.score = lib().lastScore;
    if (f) {
        m.made = true;
        GetObject(f, sizeof m.lf, &m.lf);
        DeleteObject(f);
    }
    return m;
}
}  // namespace

TEST_F(FontSystem, ScreenListSkipsOwnCharsetsOfOtherFaces) {
    // Of these faces in character sets 36 and 37 only IvrHelv, which the list knows by name, may
    // be entered. The loop below looks for the other two.
    InstalledFont own(win, "OWN.FON", {raster("IvrHelv", 10, 36), raster("Stray Own", 10, 36), raster("Skipped", 10, 37)});
    open();
    ScreenList& l = *screenList();
    EXPECT_NE(l.helv, 0);
    EXPECT_EQ(l.greek, 0) << "not installed";
    EXPECT_EQ(l.tmsRmn, 0);
    for (const ScreenFont& s : l.fonts) {
        char n[LF_FACESIZE] = {};
        // The list holds face names as atoms, so each has to be turned back into text before it
        // can be compared.
        GlobalGetAtomName(s.atom, n, LF_FACESIZE);
        EXPECT_STRNE(n, "Stray Own");
        EXPECT_STRNE(n, "Skipped");
    }
    EXPECT_GT(l.draftHeight, 0);
    EXPECT_STRNE(l.draftFace, "");
}

TEST_F(FontSystem, RasterFaceScaledByTwoWithScore600) {
    InstalledFont f(win, "TESTRAS.FON", {raster("Test Raster", 10)});
    open();
    // The 10-pixel cell doubled gives 20, one pixel short of 21. Height and width are both
    // doubled, which makes the two factors at 200 each: 150 + 50 + 400 = 600.
    Made m = make(fsc, screen.dc, request("Test Raster", 21));
    ASSERT_TRUE(m.made);
    EXPECT_EQ(m.score, 600u) << "150 for the pixel short, 50 for scaling, 400 for two factors of 2";
    EXPECT_EQ(m.type, RASTER_FONTTYPE);
    EXPECT_STREQ(m.lf.lfFaceName, "Test Raster");
    EXPECT_EQ(m.lf.lfHeight, -18) << "twice the character height of 9";
    EXPECT_EQ(m.lf.lfWidth, 12) << "twice the width";
    EXPECT_EQ(m.lf.lfQuality, 1) << "draft: the platform scales the raster font";
    // At its own size: proof quality, no scaling, no cost.
    m = make(fsc, screen.dc, request("Test Raster", 10));
    EXPECT_EQ(m.score, 0u);
    EXPECT_EQ(m.lf.lfHeight, -9);
    EXPECT_EQ(m.lf.lfQuality, 2);
}

TEST_F(FontSystem, DeviceHeightUnderThreePixelsGivesNoFont) {
    open();
    // Without a mapping one unit is one pixel, so -2 and -3 lie on either side of the limit. The
    // twips requests below show that the limit applies after conversion to device pixels: 30 * 96
    // / 1440 = 2 and 45 * 96 / 1440 = 3.
    EXPECT_FALSE(make(fsc, screen.dc, request("Arial", -2)).made);
    EXPECT_TRUE(make(fsc, screen.dc, request("Arial", -3)).made);
    mapTwips(screen.dc, 96);
    EXPECT_FALSE(make(fsc, screen.dc, request("Arial", -30)).made) << "30 twips are 2 pixels";
    EXPECT_TRUE(make(fsc, screen.dc, request("Arial", -45)).made) << "45 twips are 3 pixels";
}

TEST_F(FontSystem, HelvAnsweredByTheOwnFace) {
    InstalledFont own(win, "IVRHELV.FON", {raster("IvrHelv", 10, 36, FIXED_PITCH | FF_SWISS)});
    open();
    // The own face is fixed pitch and 10 high, and so is the request, which leaves the change of
    // face as the one cost. The request's character set is ANSI, yet the own face's set 36 does
    // not count against it.
    Made m = make(fsc, screen.dc, request("Helv", 10, 0, FW_NORMAL, FIXED_PITCH));
    ASSERT_TRUE(m.made);
    EXPECT_STREQ(m.lf.lfFaceName, "IvrHelv");
    EXPECT_EQ(m.lf.lfCharSet, 36);
    EXPECT_EQ(m.score, 10000u) << "another face of the same character set, no other cost";
    m = make(fsc, screen.dc, request("Helv", 16));
    EXPECT_STREQ(m.lf.lfFaceName, "Helv") << "the face itself when it fits better";
}

TEST_F(FontSystem, RotatedRequestsNeverGetRasterFonts) {
    InstalledFont f(win, "TESTRAS.FON", {raster("Test Raster", 10)});
    open();
    LOGFONT lf = request("Test Raster", 10);
    // The angle is in tenths of a degree, so this is a quarter turn. Upright, the same request
    // would be an exact fit for the raster face; only the rotation rules it out.
    lf.lfEscapement = lf.lfOrientation = 900;
    Made m = make(fsc, screen.dc, lf);
    ASSERT_TRUE(m.made);
    EXPECT_NE(m.type & RASTER_FONTTYPE, RASTER_FONTTYPE);
    EXPECT_STRNE(m.lf.lfFaceName, "Test Raster");
    EXPECT_EQ(m.lf.lfEscapement, 900);
}

TEST_F(FontSystem, GreekFaceIsTheLastResort) {
    InstalledFont greek(win, "IVRGREEK.FON", {raster("IvrGreek", 12, 36)});
    open();
    ASSERT_NE(screenList()->greek, 0);
    // Character set 36 matches no other installed face: only the symbol fallback is left.
    Made m = make(fsc, screen.dc, request("Nothing Like It", 12, 0, FW_BOLD, 0, 36));
    ASSERT_TRUE(m.made);
    EXPECT_STREQ(m.lf.lfFaceName, "IvrGreek");
    EXPECT_EQ(m.lf.lfCharSet, 36);
    EXPECT_EQ(m.lf.lfWeight, FW_BOLD) << "weight and slant are the request's";
}

TEST_F(FontSystem, ScreenScalePercentShrinksTheRequest) {
    InstalledFont f(win, "TESTRAS.FON", {raster("Test Raster", 10), raster("Test Raster", 20)});
    open();
    // The percentage is applied before matching: 20 * 50 / 100 = 10, so the 10-pixel size with its
    // character height of 9 is chosen although a 20-pixel size is installed.
    FSSETFONTSCALE(fsc, 50);
    Made m = make(fsc, screen.dc, request("Test Raster", 20));
    EXPECT_EQ(m.lf.lfHeight, -9) << "half of 20: the 10-pixel size";
}

TEST_F(FontSystem, SubfamilyAndFamilyCosts) {
    // Written before open(), which is when the subfamilies are read.
    win.write("ivrfont.ini", "[Swiss]\r\nFont1=Arial\r\nFont2=Liberation Sans\r\n");
    open();
    // An unknown face of the Swiss subfamily's family: a face of that subfamily wins over an
    // unrelated face at the same height.
    Made m = make(fsc, screen.dc, request("Unknown Swiss", 16, 0, FW_NORMAL, VARIABLE_PITCH | FF_SWISS));
    ASSERT_TRUE(m.made);
    EXPECT_TRUE(strcmp(m.lf.lfFaceName, "Arial") == 0 || strcmp(m.lf.lfFaceName, "Liberation Sans") == 0)
        << m.lf.lfFaceName;
    // The same cost as for the own face in the Helv case: another face, and nothing added for
    // family, pitch or height.
    EXPECT_EQ(m.score, 10000u);
}

TEST_F(FontSystem, ListsStopAtTheirSixteenBitCounters) {
    ScreenList screenFonts;
    // 0xFFFF is the highest count 16 bits can hold. The callbacks are called directly on local
    // lists, so no font system is opened. Each must answer 1, which lets an enumeration run on,
    // and drop the entry instead of letting the counter wrap to 0.
    screenFonts.fonts.resize(0xFFFF);
    LOGFONT lf = request("Arial", 16);
    TEXTMETRIC tm{};
    EXPECT_EQ(FSSCREENFONTSIZEFUNC(&lf, &tm, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(&screenFonts)), 1);
    EXPECT_EQ(screenFonts.fonts.size(), 0xFFFFu) << "no entry beyond the counter";
    PrinterList printerFonts;
    printerFonts.faces.resize(0xFFFF);
    EXPECT_EQ(FSPRINTERFONTNAMEFUNC(&lf, &tm, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(&printerFonts)), 1);
    EXPECT_EQ(printerFonts.faces.size(), 0xFFFFu);
}

TEST_F(FontSystem, EmptyCandidatesCostNoDivision) {
    open();
    ScreenList& l = *screenList();
    ATOM zero = GlobalAddAtom("Zero Face");
    // Both entries have zero measurements, and the request below gives a height and a width, so a
    // scaling ratio taken from either entry would divide by zero. The raster entry has no size to
    // scale from, which leaves the scalable one as the answer.
    ScreenFont raster{RASTER_FONTTYPE, {}, zero, 0, 0};
    ScreenFont scalable{TRUETYPE_FONTTYPE, {}, zero, 0, 0};
    l.fonts.push_back(raster);
    l.fonts.push_back(scalable);
    GlobalAddAtom("Zero Face");  // one reference for each entry, dropped when the list goes
    Made m = make(fsc, screen.dc, request("Zero Face", 12, 5));
    EXPECT_TRUE(m.made);
    EXPECT_EQ(m.type, TRUETYPE_FONTTYPE) << "the scalable entry at any height";
}

// With a symbol face and a dingbat face among the system's fonts (their cells fit a 12-point
// request better than the text faces do), every base-14 PostScript text face of the printer
// still gets a text face on the screen.
TEST_F(FontSystem, SymbolFacesNeverAnswerForTextFaces) {
    FcInit();
    for (const TtfSpec& t : {TtfSpec{"Test Symbols", true, 0xF020, 0xF0FF}, TtfSpec{"Test Dingbats", false, 0x2701, 0x27BF}}) {
        std::string path = win.dir + "/" + t.family + ".ttf";
        writeBytes(path, ttfFile(t));
        // Added to fontconfig's current configuration before open(), so that both faces are among
        // the candidates when the screen fonts are matched.
        ASSERT_TRUE(FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str())));
    }
    const char* const kText[] = {"Courier",   "Courier-Bold",      "Courier-Oblique",   "Courier-BoldOblique",
                                 "Helvetica", "Helvetica-Bold",    "Helvetica-Oblique", "Helvetica-BoldOblique",
                                 "Times-Roman", "Times-Bold",      "Times-Italic",      "Times-BoldItalic"};
    std::string fonts;
    for (const char* n : kText) fonts += std::string(fonts.empty() ? "" : ",") + n;
    open(std::string("[Printers]\r\nDefault=Test PS\r\nTest PS=PSCRIPT,LPT1:\r\n[Test PS]\r\nResolution=300\r\n"
                     "Technology=PostScript\r\nTextCaps=0\r\nFonts=") +
         fonts + ",Symbol,ZapfDingbats\r\n");
    mapTwips(printer, 300);
    mapTwips(screen.dc, 96);
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    for (const char* n : kText) {
        LOGFONT lf = request(n, -240);  // 12 points in twips
        // Selecting on the screen DC settles the printer font first and then derives the screen
        // font from it. That is why the printer part must carry the exact name asked for, while
        // the screen part may show a substitute.
        ASSERT_EQ(FSSELECTFONT(fsc, screen.dc, &lf, 100), 0) << n;
        EXPECT_STREQ(ctx().prn.face, n);
        // Both added families begin with "Test ", so the name check catches either one, even if
        // its character set is not reported as SYMBOL_CHARSET, which is all the next check looks
        // at.
        EXPECT_EQ(std::string(ctx().scr.face).find("Test "), std::string::npos) << n << " shown as " << ctx().scr.face;
        EXPECT_NE(ctx().scr.tm.tmCharSet, SYMBOL_CHARSET) << n << " shown as " << ctx().scr.face;
    }
}
