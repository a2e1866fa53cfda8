// Font resources: raster fonts from .FON modules and .FNT files (written by the shared
// fixture writer from the layouts), their sizes and character sets in the enumeration, glyphs drawn bit for bit;
// enumeration per device; turned text moving the current position; justification carrying
// its remainder across calls; kerning pairs and outline metrics.
#include <fstream>
#include <map>

#include "canvas.h"
#include "win/windows.h"
#include "winfont.h"

namespace {

// Glyph rows of the test face: 'A' a box, 'B' a diagonal, ' ' blank; width `w`, height `h`.
bool glyphBit(char c, int x, int y, int w, int h) {
    // The outline is one pixel thick, so a w by h cell lights 2 * w + 2 * (h - 2) pixels.
    if (c == 'A') return x == 0 || y == 0 || x == w - 1 || y == h - 1;
    // Integer division lights one row in each column, so 'B' has `w` lit pixels. In an 8 by 13
    // cell the rows are 0, 1, 3, 4, 6, 8, 9 and 11; the rows between stay blank.
    if (c == 'B') return x * h / w == y;
    return false;
}

// A version 2 .FNT font of chars 0x20..0x42 (space to 'B'), all `w` wide, `h` high.
std::vector<uint8_t> fnt(int w, int h, BYTE charset, const char* face) {
    FntSpec s;
    s.face = face;
    s.height = h;
    // Two rows lie below the baseline, so the 13-pixel size must report an ascent of 11.
    s.ascent = h - 2;
    s.internalLeading = 1;
    s.charSet = charset;
    s.pitchAndFamily = VARIABLE_PITCH | FF_DECORATIVE;
    s.first = 0x20, s.last = 0x42;
    s.width = [w](int) { return w; };
    s.ink = [](int ch, int x, int y, int cw, int ch2) { return glyphBit(char(ch), x, y, cw, ch2); };
    return fntFile(s);
}

std::vector<uint8_t> fon(const std::vector<std::vector<uint8_t>>& fonts) { return fonFile(fonts); }

void writeFile(const std::string& path, const std::vector<uint8_t>& b) { writeBytes(path, b); }

// Points WINDIR at a temporary directory for as long as the object lives, then puts the earlier
// state back, so a test can install font files without changing the environment of the tests after
// it.
struct WinDir {
    std::string dir, old;
    // Keeps an unset WINDIR apart from an empty one: the destructor unsets the variable in the
    // first case and restores it in the second.
    bool had;
    WinDir() : dir(tempDir()) {
        const char* w = getenv("WINDIR");
        had = w != nullptr;
        // The value is copied before setenv runs, because the pointer from getenv need not stay
        // valid after the variable changes.
        if (w) old = w;
        setenv("WINDIR", dir.c_str(), 1);
    }
    ~WinDir() {
        if (had) setenv("WINDIR", old.c_str(), 1);
        else unsetenv("WINDIR");
    }
};

struct Found {
    std::string face;
    int height, type;
    BYTE charset;
};
// Collects what EnumFontFamilies reports, in its order. The callback is a plain function pointer
// and can capture nothing, so the vector travels through LPARAM. A named face gives its sizes or
// styles; a null one walks the families.
std::vector<Found> enumerate(HDC dc, const char* face) {
    std::vector<Found> out;
    EnumFontFamilies(dc, face,
                     [](const LOGFONT* lf, const TEXTMETRIC* tm, int type, LPARAM data) {
                         reinterpret_cast<std::vector<Found>*>(data)->push_back({lf->lfFaceName, tm->tmHeight, type, lf->lfCharSet});
                         // Nonzero asks for the next font; 0 would end the walk after the first
                         // size.
                         return 1;
                     },
                     reinterpret_cast<LPARAM>(&out));
    return out;
}

TEST(FontResources, RasterFontFromAFonFile) {
    WinDir win;
    // Both fonts carry the same face name, so they must show up as two sizes of one face.
    writeFile(win.dir + "/TESTFNT.FON", fon({fnt(6, 9, SYMBOL_CHARSET, "Pellora Test"), fnt(8, 13, SYMBOL_CHARSET, "Pellora Test")}));
    EXPECT_EQ(AddFontResource("..\\TESTFNT.FON"), 0) << "no way out of the Windows directory";
    // The result counts fonts, not files: one module with two sizes gives 2.
    EXPECT_EQ(AddFontResource("testfnt.fon"), 2) << "a bare name in the Windows directory, any case";
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    auto sizes = enumerate(ic, "Pellora Test");
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(sizes.size(), 2u) << "each size of a raster face";
    EXPECT_EQ(sizes[0].height, 9);
    EXPECT_EQ(sizes[1].height, 13);
    EXPECT_EQ(sizes[0].type, RASTER_FONTTYPE);
    EXPECT_EQ(sizes[0].charset, SYMBOL_CHARSET) << "the charset the font declares";
    DeleteDC(ic);
    // Drawn bit for bit: a 13-pixel request takes the larger size.
    Canvas c(40, 20);
    // A positive height asks for the whole cell, internal leading included, so 13 matches a
    // tmHeight of 13. A negative one would ask for the em height.
    HFONT f = CreateFont(13, 0, 0, 0, FW_NORMAL, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, "Pellora Test");
    HGDIOBJ old = SelectObject(c.dc, f);
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAscent, 11);
    EXPECT_EQ(tm.tmCharSet, SYMBOL_CHARSET);
    // Four characters of 8 pixels, the blank one included, make 32; the low word is the width.
    EXPECT_EQ(LOWORD(GetTextExtent(c.dc, "AB A", 4)), 32);
    SetBkMode(c.dc, TRANSPARENT);
    TextOut(c.dc, 2, 3, "AB", 2);
    // With the default top-left alignment (2, 3) is the corner of the first cell. 'A' covers x 0
    // to 7 and 'B' x 8 to 15 of the compared area.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 16; ++x) {
            bool want = x < 8 ? glyphBit('A', x, y, 8, 13) : glyphBit('B', x - 8, y, 8, 13);
            EXPECT_EQ(c.at(2 + x, 3 + y) == RGB(0, 0, 0), want) << x << "," << y;
        }
    // The box has two rows of 8 and two sides of 13 - 2 = 11, the diagonal one pixel in each of 8
    // columns: 46 in all. This also catches ink outside the compared cells.
    EXPECT_EQ(c.count(RGB(0, 0, 0)), 2 * 8 + 2 * 11 + 8) << "nothing else lit";
    std::string png = win.dir + "/raster-font.png";
    WinSaveDCPNG(c.dc, png.c_str());
    // SelectObject hands back the font that leaves the DC, which is `f`; it has to be deselected
    // before it can be deleted.
    DeleteObject(SelectObject(c.dc, old));
    EXPECT_TRUE(RemoveFontResource("TESTFNT.FON"));
    HDC ic2 = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    // A null face walks all families, so the removed one would appear here if it were still
    // registered.
    for (auto& e : enumerate(ic2, nullptr)) EXPECT_NE(e.face, "Pellora Test");
    DeleteDC(ic2);
    // A .FNT file on its own, by path; a damaged one adds nothing.
    std::string single = tempDir() + "/ALONE.FNT";
    writeFile(single, fnt(5, 7, ANSI_CHARSET, "Pellora Alone"));
    EXPECT_EQ(AddFontResource(single.c_str()), 1);
    EXPECT_TRUE(RemoveFontResource(single.c_str()));
    std::vector<uint8_t> cut = fon({fnt(6, 9, ANSI_CHARSET, "Cut")});
    // Only the end is cut off; the start of the module is unchanged, so the damage has to be found
    // in the font data.
    cut.resize(cut.size() - 40);
    writeFile(win.dir + "/CUT.FON", cut);
    EXPECT_EQ(AddFontResource("CUT.FON"), 0);
}

// Display: raster faces with each size, scalable faces; a printer: its device fonts.
TEST(FontResources, EnumerationPerDevice) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    auto small = enumerate(ic, "Small Fonts");
    ASSERT_EQ(small.size(), 4u);
    std::vector<int> heights;
    for (auto& e : small) {
        heights.push_back(e.height);
        EXPECT_EQ(e.type, RASTER_FONTTYPE);
    }
    EXPECT_EQ(heights, (std::vector<int>{7, 9, 11, 12}));
    auto fixed = enumerate(ic, "Fixedsys");
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0].type, RASTER_FONTTYPE);
    EXPECT_EQ(fixed[0].height, 16);
    Canvas c(40, 20);
    HGDIOBJ was = SelectObject(c.dc, GetStockObject(SYSTEM_FIXED_FONT));
    // Width is in the low word and height in the high one: three cells of 8 make 24, and the shift
    // binds before the OR.
    EXPECT_EQ(GetTextExtent(c.dc, "iWm", 3), DWORD(24 | 16 << 16)) << "fixed pitch, 8 x 16";
    SelectObject(c.dc, was);
    auto arial = enumerate(ic, "Arial");
    ASSERT_FALSE(arial.empty());
    EXPECT_EQ(arial[0].type, TRUETYPE_FONTTYPE);
    DeleteDC(ic);
    HDC printer = CreateIC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
    ASSERT_NE(printer, nullptr);
    std::map<std::string, int> types;
    for (auto& e : enumerate(printer, nullptr)) types[e.face] = e.type;
    // Indexing a missing face would insert it with type 0, which equals none of the expected
    // types, so an absent font fails here too.
    EXPECT_EQ(types["Courier"], DEVICE_FONTTYPE);
    EXPECT_EQ(types["Helvetica"], DEVICE_FONTTYPE);
    EXPECT_EQ(types["Times"], DEVICE_FONTTYPE);
    // Uses count instead of indexing, which would add the very entry that must be absent.
    EXPECT_EQ(types.count("Small Fonts"), 0u) << "display raster fonts are not the printer's";
    EXPECT_EQ(types["Arial"], TRUETYPE_FONTTYPE);
    auto courier = enumerate(printer, "Courier");
    ASSERT_EQ(courier.size(), 1u);
    // 12 points are 12 / 72 inch, or 50 pixels at 300 dpi. tmHeight adds the internal leading, so
    // it lies above 50.
    EXPECT_GT(courier[0].height, 50) << "an em of 12 points at 300 dpi, with its leading";
    EXPECT_LT(courier[0].height, 62);
    DeleteDC(printer);
}

// Turned text moves the current position along its baseline; its extent is the level one.
TEST(FontResources, TurnedTextMovesAlongItsBaseline) {
    Canvas c(200, 200);
    // With TA_UPDATECP TextOut ignores its x and y, starts at the current position and leaves it
    // at the end of the text.
    SetTextAlign(c.dc, TA_UPDATECP);
    struct Row {
        // Escapement counts tenths of a degree counterclockwise. Device y grows downwards, so text
        // turned by 900 runs up and ends at y = 100 - width.
        int escapement, dxSign, dySign;
    } rows[] = {{0, 1, 0}, {900, 0, -1}, {1800, -1, 0}, {2700, 0, 1}};
    for (const Row& r : rows) {
        HFONT f = CreateFont(-20, 0, r.escapement, r.escapement, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        HGDIOBJ old = SelectObject(c.dc, f);
        int width = LOWORD(GetTextExtent(c.dc, "Width", 5));
        MoveToEx(c.dc, 100, 100, nullptr);
        TextOut(c.dc, 0, 0, "Width", 5);
        POINT p{};
        GetCurrentPositionEx(c.dc, &p);
        EXPECT_EQ(p.x, 100 + r.dxSign * width) << r.escapement;
        EXPECT_EQ(p.y, 100 + r.dySign * width) << r.escapement;
        DeleteObject(SelectObject(c.dc, old));
    }
}

// A justified line drawn in two runs comes out as wide as drawn in one: the remainder of
// the extra space goes to the line's first breaks, counted across the calls.
TEST(FontResources, JustificationCarriesItsRemainder) {
    Canvas c(400, 40);
    HFONT f = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(c.dc, f);
    SetTextAlign(c.dc, TA_UPDATECP);
    // Draws the parts one after another from x = 0 and returns where the position ends, which is
    // the width of the whole line.
    auto run = [&](std::initializer_list<const char*> parts) {
        SetTextJustification(c.dc, 10, 3);  // 10 pixels over three breaks: 4, 3, 3
        MoveToEx(c.dc, 0, 0, nullptr);
        for (const char* p : parts) TextOut(c.dc, 0, 0, p, int(strlen(p)));
        POINT pt{};
        GetCurrentPositionEx(c.dc, &pt);
        return pt.x;
    };
    int whole = run({"one two three four"});
    // The first part holds one break and the second two, giving 4 + 3 + 3. If the second call
    // began its count afresh it would give 4 + 3 again, and the line would be 11 pixels wider, not
    // 10.
    EXPECT_EQ(run({"one two", " three four"}), whole);
    EXPECT_EQ(run({"one ", "two ", "three ", "four"}), whole);
    // Zero extra and zero breaks turn justification off, so the same text now gives its natural
    // width.
    SetTextJustification(c.dc, 0, 0);
    MoveToEx(c.dc, 0, 0, nullptr);
    TextOut(c.dc, 0, 0, "one two three four", 18);
    POINT plain{};
    GetCurrentPositionEx(c.dc, &plain);
    EXPECT_EQ(whole - plain.x, 10);
    DeleteObject(SelectObject(c.dc, old));
}

TEST(FontResources, KerningPairsAndOutlineMetrics) {
    Canvas c(10, 10);
    // The large em keeps small kerning amounts from rounding to zero pixels.
    HFONT f = CreateFont(-200, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Times New Roman");
    HGDIOBJ old = SelectObject(c.dc, f);
    // A null buffer asks only for the number of pairs, which sizes the vector for the second call.
    DWORD n = GetKerningPairs(c.dc, 0, nullptr);
    std::vector<KERNINGPAIR> pairs(n);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(GetKerningPairs(c.dc, int(n), pairs.data()), n);
    int av = 0;
    for (auto& p : pairs)
        if (p.wFirst == 'A' && p.wSecond == 'V') av = p.iKernAmount;
    EXPECT_LT(av, 0) << "A and V move together";
    UINT size = GetOutlineTextMetrics(c.dc, 0, nullptr);
    // Must hold before the next call, which writes `size` bytes into a single structure on the
    // stack.
    ASSERT_EQ(size, sizeof(OUTLINETEXTMETRIC));
    OUTLINETEXTMETRIC otm{};
    EXPECT_EQ(GetOutlineTextMetrics(c.dc, size, &otm), size);
    EXPECT_EQ(otm.otmEMSquare, 2048u);
    EXPECT_GT(otm.otmAscent, 0);
    EXPECT_EQ(otm.otmTextMetrics.tmHeight > 0, true);
    // A stock font takes the place of `f` so that `f` can be deleted; `old` goes back only at the
    // end, after the raster font has been tried.
    DeleteObject(SelectObject(c.dc, GetStockObject(SYSTEM_FONT)));
    HFONT raster = CreateFont(9, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Small Fonts");
    SelectObject(c.dc, raster);
    EXPECT_EQ(GetOutlineTextMetrics(c.dc, 0, nullptr), 0u) << "raster fonts have no outlines";
    SelectObject(c.dc, old);
    DeleteObject(raster);
}

}  // namespace
