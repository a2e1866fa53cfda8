// Fonts and text: mapped faces, metrics relations, widths and extents, text output
// placement and DrawText layout. Exact glyph pixels differ between FreeType versions, so
// these check relations and boxes, not rendered shapes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>

#include "cachetest.h"
#include "canvas.h"
#include "win/fonts.h"

namespace {

// A negative height asks for a character height and a positive one for a cell height, which
// includes the internal leading. The caller owns the handle and usually hands it to Selected.
HFONT font(const char* face, int height, int weight = FW_NORMAL, BYTE italic = 0) {
    return CreateFont(height, 0, 0, 0, weight, italic, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, face);
}

// Takes ownership of the font as well as selecting it. The destructor puts the old font back
// first, since a font must not be deleted while a DC still uses it.
struct Selected {
    HDC dc;
    HFONT f;
    HGDIOBJ old;
    Selected(HDC d, HFONT h) : dc(d), f(h), old(SelectObject(d, h)) {}
    ~Selected() {
        SelectObject(dc, old);
        DeleteObject(f);
    }
};

// The result is indexed by character code, 0 to 255, so callers can write w['x'] directly.
std::vector<int> widths(HDC dc) {
    std::vector<int> w(256);
    EXPECT_TRUE(GetCharWidth(dc, 0, 255, w.data()));
    return w;
}

// What `f` answers in a child process, which starts from this one's fonts as they are now;
// false when the child failed (it may end itself with a code other than 0).
bool inChild(const std::function<std::vector<int>()>& f, std::vector<int>* out) {
    // The ints travel from the child as raw bytes, which works because both processes run the same
    // program and agree on the size and order of an int.
    std::optional<std::string> bytes = cachetest::runChild({{"FREETYPE_PROPERTIES", std::getenv("FREETYPE_PROPERTIES")}}, false, [&] {
        std::vector<int> v = f();
        return std::optional<std::string>(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(int)));
    });
    // A length that is not a whole number of ints cannot have come from the vector. Zero bytes
    // pass and give an empty result.
    if (!bytes || bytes->size() % sizeof(int) != 0) return false;
    out->assign(bytes->size() / sizeof(int), 0);
    std::memcpy(out->data(), bytes->data(), bytes->size());
    return true;
}

TEST(Fonts, WindowsFacesMapToMetricCompatibleFaces) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    struct Group {
        std::vector<const char*> names;
        const char* family;
    } groups[] = {{{"Arial", "Helv", "MS Sans Serif"}, "Liberation Sans"},
                  {{"Times New Roman", "Tms Rmn"}, "Liberation Serif"},
                  {{"Courier New", "Courier"}, "Liberation Mono"}};
    // Each group measures its reference family first, then holds every other name to the same 256
    // widths, height and ascent at the same size.
    for (auto& g : groups) {
        std::vector<int> ref;
        TEXTMETRIC refTm{};
        {
            Selected s(ic, font(g.family, -16));
            ref = widths(ic);
            GetTextMetrics(ic, &refTm);
            char face[LF_FACESIZE] = {};
            GetTextFace(ic, sizeof face, face);
            EXPECT_STREQ(face, g.family);
        }
        for (const char* n : g.names) {
            Selected s(ic, font(n, -16));
            EXPECT_EQ(widths(ic), ref) << n;
            TEXTMETRIC tm{};
            GetTextMetrics(ic, &tm);
            EXPECT_EQ(tm.tmHeight, refTm.tmHeight) << n;
            EXPECT_EQ(tm.tmAscent, refTm.tmAscent) << n;
            char face[LF_FACESIZE] = {};
            // The count leaves out the terminating zero: 5 for "Arial".
            EXPECT_EQ(GetTextFace(ic, sizeof face, face), int(std::strlen(n)));
            EXPECT_STREQ(face, n) << "the face asked for is reported";
        }
    }
    DeleteDC(ic);
}

TEST(Fonts, MetricsRelations) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    for (const char* face : {"Arial", "Times New Roman", "Courier New"}) {
        for (int h : {-8, -11, -13, -16, -24, -37}) {
            Selected s(ic, font(face, h));
            TEXTMETRIC tm{};
            ASSERT_TRUE(GetTextMetrics(ic, &tm));
            EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight) << face << h;
            // For h = -16 the cell may be taller than 16, but taking off the internal leading has
            // to give exactly 16.
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -h) << "character height " << face << h;
            EXPECT_GT(tm.tmAscent, tm.tmDescent);
            EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
            EXPECT_EQ(tm.tmBreakChar, ' ');
            EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
        }
        // Positive heights name the whole cell, so here tmHeight itself must equal h, with no
        // leading taken off.
        for (int h : {10, 16, 20, 33}) {
            Selected s(ic, font(face, h));
            TEXTMETRIC tm{};
            GetTextMetrics(ic, &tm);
            EXPECT_EQ(tm.tmHeight, h) << "cell height " << face;
        }
    }
    {
        Selected s(ic, font("Courier New", -16));
        TEXTMETRIC tm{};
        GetTextMetrics(ic, &tm);
        EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the bit is clear for fixed pitch";
        auto w = widths(ic);
        for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(w[size_t(c)], w['x']) << char(c);
        EXPECT_EQ(tm.tmAveCharWidth, w['x']);
        EXPECT_EQ(tm.tmMaxCharWidth, w['x']);
    }
    {
        Selected s(ic, font("Arial", -16));
        TEXTMETRIC tm{};
        GetTextMetrics(ic, &tm);
        EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
        // The high four bits hold the family and the low four are flags, so the mask is needed
        // before comparing with FF_SWISS.
        EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_SWISS);
        auto w = widths(ic);
        EXPECT_LT(w['i'], w['W']);
        EXPECT_EQ(w['1'], w['8']) << "figures share one width";
    }
    DeleteDC(ic);
}

TEST(Fonts, StylesAndFaces) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    const char* text = "The quick brown fox jumps";
    // Selected frees the font when the lambda returns, so a caller can pass a new font straight in
    // and must not use the handle again.
    auto extent = [&](HFONT f) {
        Selected s(ic, f);
        return int(LOWORD(GetTextExtent(ic, text, int(std::strlen(text)))));
    };
    int regular = extent(font("Arial", -20));
    EXPECT_GT(extent(font("Arial", -20, FW_BOLD)), regular);
    EXPECT_LT(extent(font("Times New Roman", -20)), regular);
    // Twice the height should give about twice the width. The bound of one and a half leaves room
    // for advances rounded at each size.
    EXPECT_GT(extent(font("Arial", -40)), regular * 3 / 2);
    HFONT u = CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 1, 1, 0, 0, 0, 0, 0, "Arial");
    EXPECT_EQ(extent(u), regular) << "underline and strikeout keep widths";
    {
        Selected s(ic, font("NoSuchFaceAnywhere", -16));
        char face[LF_FACESIZE] = {};
        EXPECT_GT(GetTextFace(ic, sizeof face, face), 0) << "fontconfig finds a substitute";
    }
    {
        // No face name: the pitch and family choose.
        Selected s(ic, CreateFont(-16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FIXED_PITCH | FF_MODERN, nullptr));
        TEXTMETRIC tm{};
        GetTextMetrics(ic, &tm);
        EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    }
    DeleteDC(ic);
}

// An OEM font shows the OEM code page: 0xB3 is a box-drawing bar there, a superscript
// three in the ANSI code page.
TEST(Fonts, OemCharsetFontsShowTheOemCodePage) {
    auto draw = [](BYTE charset) {
        // On the heap so that the canvas and its DC outlive the lambda: s is destroyed after the
        // pointer has moved into the result, and it still has to select the old font into that DC.
        auto c = std::make_unique<Canvas>(20, 30);
        Selected s(c->dc, CreateFont(-20, 0, 0, 0, 0, 0, 0, 0, charset, 0, 0, 0, FIXED_PITCH, "Terminal"));
        TEXTMETRIC tm{};
        GetTextMetrics(c->dc, &tm);
        EXPECT_EQ(tm.tmCharSet, charset);
        TextOut(c->dc, 0, 0, "\xB3", 1);
        return c;
    };
    auto oem = draw(OEM_CHARSET), ansi = draw(ANSI_CHARSET);
    EXPECT_FALSE(oem->same(*ansi));
    int bar = 0;  // a full-height vertical bar: some column inked on most rows
    for (int x = 0; x < 20; ++x) {
        int rows = 0;
        // Only pure black pixels count, so grey edge pixels do not help a column. bar ends up as
        // the best count over all 20 columns.
        for (int y = 0; y < 30; ++y) rows += oem->at(x, y) == RGB(0, 0, 0);
        bar = std::max(bar, rows);
    }
    // The character height is 20, so a bar spanning the character reaches 18 rows, while a small
    // raised digit stays far below.
    EXPECT_GE(bar, 18);
}

TEST(Text, ExtentsSumWidthsWithExtraAndJustification) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    Selected s(ic, font("Arial", -16));
    const char* t = "a b c d";
    auto w = widths(ic);
    int sum = 0;
    // The cast to uint8_t matters where char is signed: a code above 0x7F would otherwise become a
    // huge index.
    for (const char* p = t; *p; ++p) sum += w[size_t(uint8_t(*p))];
    TEXTMETRIC tm{};
    GetTextMetrics(ic, &tm);
    DWORD e = GetTextExtent(ic, t, 7);
    EXPECT_EQ(LOWORD(e), sum);
    EXPECT_EQ(HIWORD(e), tm.tmHeight);
    SIZE sz{};
    GetTextExtentPoint(ic, t, 7, &sz);
    EXPECT_EQ(sz.cx, sum);
    SetTextCharacterExtra(ic, 2);
    // The extra follows every character, the last one included: 7 * 2 = 14.
    EXPECT_EQ(LOWORD(GetTextExtent(ic, t, 7)), sum + 14);
    SetTextCharacterExtra(ic, 0);
    // 10 does not divide evenly over the three spaces (3 each leaves 1), yet the total must still
    // grow by exactly 10.
    SetTextJustification(ic, 10, 3);
    EXPECT_EQ(LOWORD(GetTextExtent(ic, t, 7)), sum + 10) << "the extra spreads over the breaks";
    // Justification stays set in the DC until it is reset, so the check after this shows that
    // nothing of it remains.
    SetTextJustification(ic, 0, 0);
    EXPECT_EQ(LOWORD(GetTextExtent(ic, t, 7)), sum);
    EXPECT_EQ(GetTextExtent(ic, t, 0) & 0xFFFF, 0u);
    DeleteDC(ic);
}

TEST(Text, MappingModeScalesFontsAndExtents) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    int pixelExtent;
    {
        // Measured before the mapping mode changes, so the extent is in pixels. The scope gives
        // the font back before the second one is selected.
        Selected s(ic, font("Arial", -16));
        pixelExtent = LOWORD(GetTextExtent(ic, "Scaled", 6));
    }
    SetMapMode(ic, MM_TWIPS);  // 15 twips a pixel
    // 240 twips at 15 a pixel are 16 pixels, the size measured above, so the two extents may
    // differ only by the factor 15.
    Selected s(ic, font("Arial", -240));
    TEXTMETRIC tm{};
    GetTextMetrics(ic, &tm);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 240);
    EXPECT_EQ(LOWORD(GetTextExtent(ic, "Scaled", 6)), pixelExtent * 15);
    DeleteDC(ic);
}

// The bounding box of pixels that are not `bg`.
RECT inkBox(const Canvas& c, COLORREF bg) {
    // Starts inside out, so the first inked pixel sets all four sides. A blank canvas leaves left
    // greater than right. Right and bottom are one past the last inked pixel, as in other RECTs.
    RECT r{c.w, c.h, -1, -1};
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            if (c.at(x, y) != bg) r = {std::min<int>(r.left, x), std::min<int>(r.top, y), std::max<int>(r.right, x + 1), std::max<int>(r.bottom, y + 1)};
    return r;
}

TEST(Text, TextOutPlacementAlignmentAndBackground) {
    Canvas c(200, 60);
    Selected s(c.dc, font("Arial", -16));
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    int ext = LOWORD(GetTextExtent(c.dc, "Hello", 5));
    SetBkMode(c.dc, TRANSPARENT);
    TextOut(c.dc, 10, 10, "Hello", 5);
    RECT ink = inkBox(c, RGB(255, 255, 255));
    EXPECT_GE(ink.left, 10);
    // One pixel of slack, because a glyph's edge may reach slightly past its advance.
    EXPECT_LE(ink.right, 10 + ext + 1);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.bottom, 10 + tm.tmAscent + 1) << "no descenders in Hello";
    EXPECT_GT(ink.right - ink.left, ext / 2);

    Canvas d(200, 60);
    Selected s2(d.dc, font("Arial", -16));
    SetBkColor(d.dc, RGB(0, 0, 255));
    // The reference point becomes the lower right corner of the cell. The blue background fills
    // the whole cell, so unlike the transparent case above the box can be checked exactly: from
    // 150 - ext to 150 and from 50 - tmHeight to 50.
    SetTextAlign(d.dc, TA_RIGHT | TA_BOTTOM);
    TextOut(d.dc, 150, 50, "Hello", 5);
    RECT bg = inkBox(d, RGB(255, 255, 255));
    EXPECT_EQ(bg.left, 150 - ext);
    EXPECT_EQ(bg.right, 150);
    EXPECT_EQ(bg.top, 50 - tm.tmHeight);
    EXPECT_EQ(bg.bottom, 50);
    EXPECT_EQ(d.at(150 - ext, 50 - tm.tmHeight), RGB(0, 0, 255)) << "opaque cell";

    Canvas e(200, 60);
    Selected s3(e.dc, font("Arial", -16));
    SetTextAlign(e.dc, TA_UPDATECP);
    MoveTo(e.dc, 5, 5);
    // With TA_UPDATECP the 0, 0 arguments are ignored: text starts at the current position and
    // moves it on by its width. The two pieces together must therefore advance by the extent of
    // "Hello".
    TextOut(e.dc, 0, 0, "Hel", 3);
    TextOut(e.dc, 0, 0, "lo", 2);
    EXPECT_EQ(GetCurrentPosition(e.dc), DWORD(MAKELONG(5 + ext, 5)));
}

// Escapement turns the baseline: at 90 degrees the text runs upwards from the reference
// point with the cell to its right; at 180 it runs leftwards, upside down.
TEST(Text, EscapementTurnsTheText) {
    Canvas c(120, 120);
    // Escapement and orientation are in tenths of a degree, so 900 is a quarter turn
    // anticlockwise.
    Selected s(c.dc, CreateFont(-16, 0, 900, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Arial"));
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    // The extent is measured along the baseline whatever the angle, so after the quarter turn it
    // becomes the height of the box and tmHeight its width.
    int ext = LOWORD(GetTextExtent(c.dc, "Hello", 5));
    SetBkColor(c.dc, RGB(0, 0, 255));
    TextOut(c.dc, 30, 100, "Hello", 5);
    RECT bg = inkBox(c, RGB(255, 255, 255));
    EXPECT_NEAR(bg.left, 30, 1);
    EXPECT_NEAR(bg.right, 30 + tm.tmHeight, 1);
    EXPECT_NEAR(bg.top, 100 - ext, 1);
    EXPECT_NEAR(bg.bottom, 100, 1);
    EXPECT_GT(c.count(RGB(0, 0, 0)), 40) << "glyphs drawn";

    Canvas d(120, 60);
    // At 1800 the cell, which normally hangs down and right from the reference point, lies above
    // and to the left of (100, 40). Only glyph ink is drawn here, so the checks are bounds and not
    // exact sides.
    Selected s2(d.dc, CreateFont(-16, 0, 1800, 1800, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Arial"));
    SetBkMode(d.dc, TRANSPARENT);
    TextOut(d.dc, 100, 40, "Hello", 5);
    RECT ink = inkBox(d, RGB(255, 255, 255));
    EXPECT_LE(ink.right, 101);
    EXPECT_GE(ink.left, 100 - ext - 1);
    EXPECT_LE(ink.bottom, 41);
    EXPECT_GE(ink.top, 40 - tm.tmHeight - 1);
}

TEST(Text, ExtTextOutSpacingOpaqueAndClip) {
    Canvas c(200, 40);
    Selected s(c.dc, font("Courier New", -16));
    SetBkMode(c.dc, TRANSPARENT);
    // These advances replace the font's own, so the glyphs start at x = 0, 40 and 80. This is why
    // the ink must reach beyond 80.
    const int dx[] = {40, 40, 40};
    ExtTextOut(c.dc, 0, 0, 0, nullptr, "III", 3, dx);
    int columns = 0;
    for (int x = 0; x < 200; ++x) {
        // Counts where runs of inked columns begin: a column counts when it has ink and the one to
        // its left has none. The test for x == 0 comes first so that column -1 is never read.
        bool ink = false;
        for (int y = 0; y < 40; ++y) ink |= c.at(x, y) != RGB(255, 255, 255);
        if (ink && (x == 0 || [&] {
                for (int y = 0; y < 40; ++y)
                    if (c.at(x - 1, y) != RGB(255, 255, 255)) return false;
                return true;
            }()))
            ++columns;
    }
    EXPECT_EQ(columns, 3) << "three separate glyphs";
    RECT ink = inkBox(c, RGB(255, 255, 255));
    EXPECT_GT(ink.right, 80) << "spread by the spacing array";

    Canvas d(100, 40);
    Selected s2(d.dc, font("Arial", -30));
    SetBkColor(d.dc, RGB(0, 255, 0));
    RECT rc{10, 5, 30, 25};
    // The text begins above the rectangle and is far wider than it, so an exact box shows both
    // that the background filled the rectangle and that the glyphs were cut to it.
    ExtTextOut(d.dc, 12, 0, ETO_OPAQUE | ETO_CLIPPED, &rc, "WWW", 3, nullptr);
    RECT box = inkBox(d, RGB(255, 255, 255));
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 5);
    EXPECT_EQ(box.right, 30);
    EXPECT_EQ(box.bottom, 25);
    EXPECT_EQ(d.at(10, 5), RGB(0, 255, 0));
}

// Widths and metrics of a face at a size are the same whether it is realized first or after
// the same face at that size under another name and character set (which share the glyphs'
// hinted advances): a child process realizes each alone.
TEST(Text, FaceSharedAtASizeMeasuresAsWhenRealizedAlone) {
    struct Request {
        const char* face;
        BYTE charSet;
    };
    const Request kFirst[] = {{"Courier New", ANSI_CHARSET}, {"Terminal", OEM_CHARSET}};
    // Returns 259 numbers: the 256 widths, then the maximum width, average width and height. The
    // old font goes back at the end, so the same DC serves the next call.
    auto measure = [](HDC dc, const Request& r, int height) {
        HFONT f = CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, r.charSet, 0, 0, 0, 0, r.face);
        HGDIOBJ old = SelectObject(dc, f);
        std::vector<int> w = widths(dc);
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        w.push_back(tm.tmMaxCharWidth);
        w.push_back(tm.tmAveCharWidth);
        w.push_back(tm.tmHeight);
        SelectObject(dc, old);
        DeleteObject(f);
        return w;
    };
    const char* kResetter = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Without this file the child has no font resource to add, and so no way to drop the fonts it
    // starts with.
    if (access(kResetter, R_OK) != 0) GTEST_SKIP() << kResetter;
    // Both start without kept advances: each its own empty cache directory.
    char parentCache[] = "/tmp/faceshared.XXXXXX", childCache[] = "/tmp/faceshared.XXXXXX";
    // mkdtemp writes the final name over the X's, so the templates have to be writable arrays, and
    // each needs its own.
    ASSERT_TRUE(mkdtemp(parentCache) && mkdtemp(childCache));
    setenv("XDG_CACHE_HOME", parentCache, 1);
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    // Sizes no other test asks for, one for each order.
    const int kHeights[2] = {-37, -41};
    // Order 0 measures Terminal after Courier New at -37; order 1 measures Courier New after
    // Terminal at -41. With one shared height, the second round would find both already realized
    // by the first.
    for (int order = 0; order < 2; ++order) {
        const Request& first = kFirst[order];
        const Request& second = kFirst[1 - order];
        std::vector<int> alone;
        ASSERT_TRUE(inChild(
            [&] {
                // Adding a font resource forgets every realized font and what they measured.
                setenv("XDG_CACHE_HOME", (std::string(childCache) + "/" + std::to_string(order)).c_str(), 1);
                // Exit code 2 makes inChild answer false, which stops the test instead of
                // comparing against fonts that were never dropped.
                if (AddFontResource(kResetter) == 0) _exit(2);
                return measure(ic, second, kHeights[order]);
            },
            &alone));
        // The result is not needed; the call is there to realize the first face before the second.
        measure(ic, first, kHeights[order]);
        std::vector<int> shared = measure(ic, second, kHeights[order]);
        EXPECT_EQ(shared, alone) << second.face << " after " << first.face;
    }
    DeleteDC(ic);
    std::string rm = std::string("rm -rf ") + parentCache + " " + childCache;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

// The sizes realized from one face file share its face: glyphs first drawn at one size after
// another size drew, kerning and outline metrics are those of the size alone (a child process
// draws each alone).
TEST(Text, SizesOfOneFaceDrawAsEachAlone) {
    // The vector begins with 160 * 60 = 9600 pixel flags, 1 for pure black, row by row. The
    // kerning count, the kerning amounts and three outline values follow. The ink check further
    // down relies on the pixels coming first.
    auto look = [](int height, const char* text) {
        Canvas c(160, 60);
        Selected s(c.dc, font("Arial", height));
        SetBkMode(c.dc, TRANSPARENT);
        TextOut(c.dc, 4, 4, text, int(std::strlen(text)));
        std::vector<int> seen;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) seen.push_back(c.at(x, y) == RGB(0, 0, 0));
        // The first call only asks for the number of pairs. The added one gives the second call a
        // real buffer even when the font has none.
        std::vector<KERNINGPAIR> pairs(GetKerningPairs(c.dc, 0, nullptr) + 1);
        int n = int(GetKerningPairs(c.dc, int(pairs.size()), pairs.data()));
        seen.push_back(n);
        for (int i = 0; i < n; ++i) seen.push_back(pairs[size_t(i)].iKernAmount);
        OUTLINETEXTMETRIC otm{};
        seen.push_back(int(GetOutlineTextMetrics(c.dc, sizeof otm, &otm)));
        seen.push_back(otm.otmAscent);
        seen.push_back(otm.otmDescent);
        return seen;
    };
    // Without kept shapes: every glyph is loaded at its size.
    char cache[] = "/tmp/facesizes.XXXXXX";
    ASSERT_TRUE(mkdtemp(cache));
    setenv("XDG_CACHE_HOME", cache, 1);
    const int kSmall = -13, kLarge = -29;
    std::vector<int> alone;
    // The child has to run before the three draws below, because it starts with this process's
    // fonts and would otherwise inherit the very state it is compared against.
    ASSERT_TRUE(inChild([&] { return look(kSmall, "Wave AV"); }, &alone));
    // "Hello" opens the small size, then the large size uses the same face. Glyphs such as W and A
    // are thus first drawn small only after the large size has been at work.
    look(kSmall, "Hello");
    look(kLarge, "Wave AV");
    std::vector<int> shared = look(kSmall, "Wave AV");
    // Adding up the flags counts the black pixels, so two equally blank pictures cannot pass as
    // equal.
    EXPECT_GT(std::accumulate(shared.begin(), shared.begin() + 160 * 60, 0), 20) << "glyphs drawn";
    EXPECT_TRUE(shared == alone);
    std::string rm = std::string("rm -rf ") + cache;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

// No characters: the opaque rectangle alone, clipped to it, the position where it was.
TEST(Text, ExtTextOutWithoutCharactersFillsItsRectangle) {
    Canvas c(60, 40);
    Selected s(c.dc, font("Arial", -30));
    // The cell of this font is at least 30 high and the rectangle only 5, so any background
    // painted for a text cell would enlarge the box.
    SetBkColor(c.dc, RGB(0, 0, 255));
    SetBkMode(c.dc, OPAQUE);
    SetTextAlign(c.dc, TA_UPDATECP);
    // The position differs from the 0, 0 passed to ExtTextOut, so a call that moved it there would
    // show.
    MoveToEx(c.dc, 7, 3, nullptr);
    RECT rc{4, 6, 20, 11};
    EXPECT_TRUE(ExtTextOut(c.dc, 0, 0, ETO_OPAQUE, &rc, "", 0, nullptr));
    auto same = [&] {
        RECT box = inkBox(c, RGB(255, 255, 255));
        return box.left == rc.left && box.top == rc.top && box.right == rc.right && box.bottom == rc.bottom;
    };
    EXPECT_TRUE(same());
    EXPECT_EQ(c.at(4, 6), RGB(0, 0, 255));
    POINT cur{};
    GetCurrentPositionEx(c.dc, &cur);
    EXPECT_EQ(cur.x, 7);
    EXPECT_EQ(cur.y, 3);
    EXPECT_TRUE(ExtTextOut(c.dc, 0, 0, 0, nullptr, "", 0, nullptr));  // nothing at all
    EXPECT_TRUE(same());
}

TEST(Text, EnumFonts) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the LPARAM. Returning 1 asks for the next font.
    EnumFonts(ic, nullptr,
              [](const LOGFONT* lf, const TEXTMETRIC*, int type, LPARAM data) {
                  std::string face = lf->lfFaceName;
                  EXPECT_EQ(type, face == "Small Fonts" || face == "Fixedsys" ? RASTER_FONTTYPE : TRUETYPE_FONTTYPE);
                  reinterpret_cast<std::vector<std::string>*>(data)->push_back(lf->lfFaceName);
                  return 1;
              },
              reinterpret_cast<LPARAM>(&names));
    for (const char* want : {"Arial", "Courier New", "Times New Roman"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    std::vector<int> weights;
    EnumFonts(ic, "Arial",
              [](const LOGFONT* lf, const TEXTMETRIC* tm, int, LPARAM data) {
                  EXPECT_EQ(lf->lfWeight, tm->tmWeight);
                  reinterpret_cast<std::vector<int>*>(data)->push_back(lf->lfWeight);
                  return 1;
              },
              reinterpret_cast<LPARAM>(&weights));
    // Comparing whole vectors fixes the number of styles and also their order.
    EXPECT_EQ(weights, (std::vector<int>{FW_NORMAL, FW_BOLD, FW_NORMAL, FW_BOLD}));
    int calls = 0;
    // EnumFonts answers what the last callback returned, so stopping with 0 gives 0 here.
    EXPECT_EQ(EnumFonts(ic, nullptr,
                        [](const LOGFONT*, const TEXTMETRIC*, int, LPARAM data) {
                            ++*reinterpret_cast<int*>(data);
                            return 0;
                        },
                        reinterpret_cast<LPARAM>(&calls)),
              0);
    EXPECT_EQ(calls, 1) << "a zero answer stops the enumeration";
    DeleteDC(ic);
}

TEST(DrawTextLayout, CalcRectWordBreakAlignment) {
    Canvas c(300, 200);
    Selected s(c.dc, font("Arial", -16));
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    int ext = LOWORD(GetTextExtent(c.dc, "One line", 8));
    // With DT_CALCRECT the width of 1000 is only a limit: the call overwrites right and bottom
    // with the measured size.
    RECT rc{0, 0, 1000, 0};
    EXPECT_EQ(DrawText(c.dc, "One line", -1, &rc, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
    EXPECT_EQ(rc.right, ext);
    EXPECT_EQ(rc.bottom, tm.tmHeight);
    EXPECT_EQ(c.count(RGB(255, 255, 255)), 300 * 200) << "CALCRECT draws nothing";

    const char* para = "alpha beta gamma delta epsilon zeta eta theta";
    // Exactly wide enough for the first three words. The other five are wider than that, so they
    // need at least two more lines.
    RECT narrow{0, 0, LOWORD(GetTextExtent(c.dc, "alpha beta gamma", 16)), 0};
    int h = DrawText(c.dc, para, -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_EQ(h % tm.tmHeight, 0);
    EXPECT_GE(h / tm.tmHeight, 3);
    RECT two{0, 0, 1000, 0};
    // "\r\n" counts as one break, as does "\n" alone, so there are three lines and not four.
    EXPECT_EQ(DrawText(c.dc, "first\r\nsecond\nthird", -1, &two, DT_CALCRECT), 3 * tm.tmHeight);

    // A word longer than the width stays whole on its line.
    RECT tiny{0, 0, 5, 0};
    EXPECT_EQ(DrawText(c.dc, "unbreakable", -1, &tiny, DT_CALCRECT | DT_WORDBREAK), tm.tmHeight);

    // Prefix characters are not drawn; "&&" is one ampersand.
    RECT p1{0, 0, 1000, 0}, p2{0, 0, 1000, 0}, p3{0, 0, 1000, 0};
    DrawText(c.dc, "&File", -1, &p1, DT_CALCRECT | DT_SINGLELINE);
    DrawText(c.dc, "File", -1, &p2, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(p1.right, p2.right);
    DrawText(c.dc, "&File", -1, &p3, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    // With DT_NOPREFIX the ampersand is an ordinary character and adds its own width.
    EXPECT_GT(p3.right, p2.right);

    SetBkMode(c.dc, TRANSPARENT);
    RECT box{0, 0, 300, 100};
    // This is the first call that draws on the canvas, the earlier ones having only measured, so
    // the ink box holds "Mid" alone.
    DrawText(c.dc, "Mid", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT ink = inkBox(c, RGB(255, 255, 255));
    int midX = (ink.left + ink.right) / 2, midY = (ink.top + ink.bottom) / 2;
    EXPECT_NEAR(midX, 150, 3);
    // Centring applies to the cell, not the ink. "Mid" leaves the descender space empty, which
    // shifts its ink off the middle, hence the wider tolerance than for x.
    EXPECT_NEAR(midY, 50, tm.tmHeight / 3 + 1);
}

TEST(DrawTextLayout, TabsExpandToStops) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    Selected s(ic, font("Arial", -16));
    TEXTMETRIC tm{};
    GetTextMetrics(ic, &tm);
    RECT rc{0, 0, 1000, 0};
    DrawText(ic, "a\tb", -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    // "a" is narrower than the default stop of 8 average widths, so "b" starts exactly at the stop
    // and its own width is added.
    EXPECT_EQ(rc.right, 8 * tm.tmAveCharWidth + LOWORD(GetTextExtent(ic, "b", 1)));
    RECT rc4{0, 0, 1000, 0};
    // With DT_TABSTOP the second byte of the format holds the tab size in characters, hence 4 <<
    // 8.
    DrawText(ic, "a\tb", -1, &rc4, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS | DT_TABSTOP | (4 << 8));
    EXPECT_EQ(rc4.right, 4 * tm.tmAveCharWidth + LOWORD(GetTextExtent(ic, "b", 1)));
    DeleteDC(ic);
}

}  // namespace
