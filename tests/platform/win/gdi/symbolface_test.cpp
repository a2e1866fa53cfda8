// Symbol and dingbat faces among the system's fonts: the GDI reports them in the symbol
// character set, draws their own codes, and gives none of them for a text face request.
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <map>
#include <string>

#include "canvas.h"
#include "winfont.h"

namespace {

// The system's fonts plus a symbol face (a symbol character map, as Symbol has) and a
// dingbat face (Unicode dingbats only, as the URW Dingbats face has).
void addSymbolFaces() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string dir = tempDir();
    FcInit();
    for (const TtfSpec& t : {TtfSpec{"Test Symbols", true, 0xF020, 0xF0FF}, TtfSpec{"Test Dingbats", false, 0x2701, 0x27BF}}) {
        std::string path = dir + "/" + t.family + ".ttf";
        writeBytes(path, ttfFile(t));
        ASSERT_TRUE(FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str())));
    }
    // A text family the system lacks, which fontconfig's setup answers with the dingbat face.
    const char* alias =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
        "<alias binding=\"same\"><family>Olde Text Face</family><prefer><family>Test Dingbats</family></prefer></alias>"
        "</fontconfig>";
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(alias), FcTrue));
}

int collect(const LOGFONT* lf, const TEXTMETRIC*, int, LPARAM data) {
    (*reinterpret_cast<std::map<std::string, int>*>(data))[lf->lfFaceName] = lf->lfCharSet;
    return 1;
}

struct Realized {
    std::string face;
    int charSet, weight, italic;
};
Realized realize(HDC dc, const char* face, int weight = FW_NORMAL, BYTE italic = 0) {
    HFONT f = CreateFont(-16, 0, 0, 0, weight, italic, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, face);
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    char name[LF_FACESIZE] = {};
    GetTextFace(dc, sizeof name, name);
    SelectObject(dc, old);
    DeleteObject(f);
    return {name, tm.tmCharSet, tm.tmWeight, tm.tmItalic};
}

TEST(SymbolFaces, EnumeratedAndRealizedInTheSymbolCharacterSet) {
    addSymbolFaces();
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    std::map<std::string, int> faces;
    EnumFonts(ic, nullptr, collect, reinterpret_cast<LPARAM>(&faces));
    ASSERT_TRUE(faces.count("Test Symbols") && faces.count("Test Dingbats"));
    EXPECT_EQ(faces["Test Symbols"], SYMBOL_CHARSET);
    EXPECT_EQ(faces["Test Dingbats"], SYMBOL_CHARSET);
    EXPECT_EQ(faces["Liberation Sans"], ANSI_CHARSET);
    EXPECT_EQ(faces["Arial"], ANSI_CHARSET);
    Realized d = realize(ic, "Test Dingbats");
    EXPECT_EQ(d.face, "Test Dingbats");
    EXPECT_EQ(d.charSet, SYMBOL_CHARSET);
    DeleteDC(ic);

    // Bytes drawn in a symbol face are its own codes: 'A' is the face's 0xF041.
    Canvas c(40, 30);
    HFONT f = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, "Test Symbols");
    HGDIOBJ old = SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    TextOut(c.dc, 4, 4, "A", 1);
    DeleteObject(SelectObject(c.dc, old));
    EXPECT_GT(c.count(RGB(0, 0, 0)), 20) << "the box glyph";
}

// The base-14 PostScript faces: each text face gets a text face in the style its name
// carries, whatever symbol faces the system holds.
TEST(SymbolFaces, PostScriptTextFacesGetTextFaces) {
    addSymbolFaces();
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    const char* const kText[] = {"Courier",          "Courier-Bold",     "Courier-Oblique",
                                 "Courier-BoldOblique", "Helvetica",     "Helvetica-Bold",
                                 "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
                                 "Times-Bold",       "Times-Italic",     "Times-BoldItalic"};
    for (const char* name : kText) {
        Realized r = realize(ic, name);
        EXPECT_EQ(r.charSet, ANSI_CHARSET) << name << " as " << r.face;
        EXPECT_EQ(r.face, name);
        std::string n = name;
        EXPECT_EQ(r.weight >= FW_BOLD, n.find("Bold") != std::string::npos) << name;
        EXPECT_EQ(bool(r.italic), n.find("Oblique") != std::string::npos || n.find("Italic") != std::string::npos) << name;
    }
    DeleteDC(ic);
}

}  // namespace

// A text face fontconfig would answer with a symbol face gets the default text face instead,
// also once the symbol face is realized under its own name.
TEST(SymbolFaces, NeverStandInForATextFace) {
    addSymbolFaces();
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    for (int round = 0; round < 2; ++round) {
        Realized r = realize(ic, "Olde Text Face");
        EXPECT_EQ(r.charSet, ANSI_CHARSET) << "round " << round << " as " << r.face;
        EXPECT_EQ(r.face, "Arial") << "round " << round;
        Realized d = realize(ic, "Test Dingbats");
        EXPECT_EQ(d.face, "Test Dingbats");
    }
    DeleteDC(ic);
}
