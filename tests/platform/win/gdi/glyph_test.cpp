// Black-and-white glyph shapes at screen sizes: round glyphs drawn by TextOut keep a smooth
// outline (no row sticking out at mid-height), and the shapes' renderer leaves the widths
// and metrics where the faces' own hinting puts them.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

struct Face {
    const char* name;
    int weight;
    BYTE italic;
};

// Every face request the GDI maps to a substitute face, in each style it has.
std::vector<Face> mappedFaces() {
    std::vector<Face> v;
    for (const char* n : {"Arial", "Times New Roman", "Courier New", "Small Fonts"})
        for (int w : {FW_NORMAL, FW_BOLD})
            for (BYTE i : {BYTE(0), BYTE(1)}) v.push_back({n, w, i});
    return v;
}

HFONT font(const Face& f, int height) {
    return CreateFont(height, 0, 0, 0, f.weight, f.italic, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, f.name);
}

// Ink width of each row of the glyph drawn alone, top to bottom, from the first inked row.
std::vector<int> rowWidths(const Canvas& c) {
    std::vector<int> w;
    for (int y = 0; y < c.h; ++y) {
        int lo = c.w, hi = -1;
        for (int x = 0; x < c.w; ++x)
            if (c.at(x, y) == RGB(0, 0, 0)) lo = std::min(lo, x), hi = std::max(hi, x);
        if (hi >= 0 || !w.empty()) w.push_back(hi >= 0 ? hi - lo + 1 : 0);
    }
    while (!w.empty() && w.back() == 0) w.pop_back();
    return w;
}

// A row at least `by` pixels wider than both the row two above and the row two below it,
// among the rows of one bowl (an 8 is split at its waist). The rows that close a bowl are
// narrower by nature and are only compared with, never tested. Returns the row, or -1.
int spur(const std::vector<int>& w, bool twoBowls, int by) {
    size_t from = 0, to = w.size();
    std::vector<std::pair<size_t, size_t>> bowls;
    if (twoBowls && w.size() > 6) {
        size_t waist = 2;
        for (size_t y = 2; y + 2 < w.size(); ++y)
            if (w[y] < w[waist]) waist = y;
        bowls = {{from, waist + 1}, {waist, to}};
    } else {
        bowls = {{from, to}};
    }
    for (auto [a, b] : bowls)
        for (size_t y = a + 3; y + 3 < b; ++y)
            if (w[y] >= w[y - 2] + by && w[y] >= w[y + 2] + by) return int(y);
    return -1;
}

std::string picture(const Canvas& c) {
    std::string s;
    for (const std::string& r : c.art(RGB(0, 0, 0))) {
        if (r.find('#') == std::string::npos) continue;
        s += r + "\n";
    }
    return s;
}

TEST(Glyphs, RoundGlyphsHaveNoSpursAtScreenSizes) {
    int checked = 0;
    for (const Face& f : mappedFaces())
        for (int px = 8; px <= 16; ++px)
            for (char ch : std::string("0O8o")) {
                Canvas c(40, 40);
                HGDIOBJ old = SelectObject(c.dc, font(f, -px));
                SetBkMode(c.dc, TRANSPARENT);
                TextOut(c.dc, 8, 4, &ch, 1);
                DeleteObject(SelectObject(c.dc, old));
                std::vector<int> w = rowWidths(c);
                ASSERT_FALSE(w.empty()) << f.name << " " << px << " " << ch;
                // A slanted bowl is widest across its middle by nature: its rows step sideways.
                int row = spur(w, ch == '8', f.italic ? 3 : 2);
                EXPECT_EQ(row, -1) << f.name << (f.weight >= FW_BOLD ? " bold" : "") << (f.italic ? " italic" : "") << " at "
                                   << px << " pixels, '" << ch << "' row " << row << ":\n"
                                   << picture(c);
                ++checked;
            }
    EXPECT_EQ(checked, 4 * 4 * 9 * 4);
}

// The shapes change, the layout does not: each width GetCharWidth reports is the advance
// FreeType's own hinting of the matched face gives at that size.
TEST(Glyphs, WidthsStayTheFacesHintedAdvances) {
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    for (const Face& f : mappedFaces()) {
        if (std::string(f.name) == "Small Fonts") continue;  // a raster face of fixed sizes
        std::string family = std::string(f.name) == "Arial"             ? "Liberation Sans"
                             : std::string(f.name) == "Times New Roman" ? "Liberation Serif"
                                                                        : "Liberation Mono";
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pat, FC_WEIGHT, f.weight >= FW_BOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, f.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res;
        FcPattern* m = FcFontMatch(nullptr, pat, &res);
        FcPatternDestroy(pat);
        ASSERT_NE(m, nullptr);
        FcChar8* file = nullptr;
        FcPatternGetString(m, FC_FILE, 0, &file);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(lib, reinterpret_cast<const char*>(file), 0, &face), 0);
        FcPatternDestroy(m);
        for (int px = 8; px <= 16; ++px) {
            HGDIOBJ old = SelectObject(ic, font(f, -px));
            std::vector<int> got(256);
            ASSERT_TRUE(GetCharWidth(ic, 0, 255, got.data()));
            DeleteObject(SelectObject(ic, old));
            FT_Set_Pixel_Sizes(face, FT_UInt(px), FT_UInt(px));
            for (int ch = '0'; ch <= 'z'; ++ch) {
                ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(ch)), FT_LOAD_TARGET_MONO), 0);
                EXPECT_EQ(got[size_t(ch)], int((face->glyph->advance.x + 32) >> 6)) << family << " " << px << " " << char(ch);
            }
        }
        FT_Done_Face(face);
    }
    DeleteDC(ic);
    FT_Done_FreeType(lib);
}

}  // namespace
