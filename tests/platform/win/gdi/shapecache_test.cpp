// Glyph shapes kept between runs: a child process draws text over a cache directory
// (XDG_CACHE_HOME), cold, warm, without a usable cache and over damaged cache files, and its
// pixels are the same each time; the warm run draws the kept shapes, not FreeType's.
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cachetest.h"
#include "canvas.h"
#include "win/fonts.h"
#include "winfont.h"

namespace {

using namespace cachetest;

// ---- The shapes file, as its layout reads -------------------------------------------------
struct Shape {
    uint32_t glyph = 0;
    int16_t left = 0, top = 0;
    uint16_t w = 0, h = 0;
    std::string bits;  // (w * h + 7) / 8 bytes
};
struct Size {
    uint16_t emX = 0, em = 0;
    std::vector<Shape> shapes;
};
struct ShapeFile : Header {  // loadFlags: the way the shapes are drawn
    std::vector<Size> sizes;
};

bool parse(const std::string& b, ShapeFile* f) {
    return parseFile(b, "PLHS", f, [](const std::string& b, size_t* at, size_t n, Size* s) {
        for (size_t k = 0; k < n; ++k) {
            if (*at + 12 > b.size()) return false;
            Shape g;
            g.glyph = uint32_t(le(b, *at, 4));
            g.left = int16_t(le(b, *at + 4, 2)), g.top = int16_t(le(b, *at + 6, 2));
            g.w = uint16_t(le(b, *at + 8, 2)), g.h = uint16_t(le(b, *at + 10, 2));
            size_t len = (size_t(g.w) * g.h + 7) / 8;
            *at += 12;
            if (*at + len > b.size()) return false;
            g.bits = b.substr(*at, len);
            *at += len;
            s->shapes.push_back(std::move(g));
        }
        return true;
    });
}

std::string build(const ShapeFile& f) {
    return buildFile("PLHS", f, [](const Size& s) { return s.shapes.size(); }, [](std::string& b, const Size& s) {
        for (const Shape& g : s.shapes) {
            putLe(b, g.glyph, 4);
            putLe(b, uint16_t(g.left), 2);
            putLe(b, uint16_t(g.top), 2);
            putLe(b, g.w, 2);
            putLe(b, g.h, 2);
            b += g.bits;
        }
    });
}

// Every pixel of every kept shape inked (the bits after the last left 0).
void inkAll(ShapeFile& f) {
    for (Size& s : f.sizes)
        for (Shape& g : s.shapes) {
            size_t pixels = size_t(g.w) * g.h;
            for (size_t k = 0; k < g.bits.size(); ++k) g.bits[k] = char(0xFF);
            if (pixels % 8) g.bits.back() = char(0xFF << (8 - pixels % 8));
        }
}

// The shapes files of a cache directory by the face file each is for.
std::map<std::string, std::string> shapeFiles(const std::string& cacheHome) {
    return filesByFace<ShapeFile>(cacheHome, "shapes-", parse);
}

// ---- The child -----------------------------------------------------------------------------
struct Request {
    const char* face;
    int height, width, weight;
    BYTE italic, charSet;
    const char* text;
};
const char kText[] = "Dear reader, \xC4\xE9\x80 1234 Qgj@";
const char kBoxes[] = "\xC9\xCD\xBB\xBA\xB0\xB1\xB2 \x82\x94 abc";
// Several faces and sizes, bold and italic, one face and size in ANSI and OEM, a width of
// its own (the em wider than it is high), a size larger than those kept, a symbol face.
const Request kRequests[] = {
    {"Arial", -13, 0, FW_NORMAL, 0, ANSI_CHARSET, kText},
    {"Arial", 16, 0, FW_BOLD, 0, ANSI_CHARSET, kText},
    {"Times New Roman", -20, 0, FW_NORMAL, 1, ANSI_CHARSET, kText},
    {"Courier New", -16, 0, FW_NORMAL, 0, OEM_CHARSET, kBoxes},
    {"Courier New", -16, 0, FW_NORMAL, 0, ANSI_CHARSET, kBoxes},
    {"Arial", -14, 11, FW_NORMAL, 0, ANSI_CHARSET, kText},
    {"Times New Roman", -210, 0, FW_NORMAL, 0, ANSI_CHARSET, "Ag"},
    {"Test Symbols", -18, 0, FW_NORMAL, 0, SYMBOL_CHARSET, "ABC\x60\xE0"},
};
constexpr int kW = 520, kH = 520;

std::string symbolFace() {
    static std::string path = [] {
        std::string p = tempDir() + "/Test Symbols.ttf";
        writeBytes(p, ttfFile(TtfSpec{"Test Symbols", true, 0xF020, 0xF0FF}));
        return p;
    }();
    return path;
}

// A child process with the environment changed drawing the requests a line each and ending
// as programs end (the shapes drawn are kept); its pixels ('#' ink, '.' paper), empty when it
// failed.
std::string run(const std::vector<Env>& env) {
    std::string font = symbolFace();
    std::optional<std::string> got = runChild(env, true, [&]() -> std::optional<std::string> {
        if (AddFontResource(font.c_str()) == 0) return {};
        std::string px;
        Canvas c(kW, kH);
        int y = 0;
        for (const Request& r : kRequests) {
            HFONT f = CreateFont(r.height, r.width, 0, 0, r.weight, r.italic, 0, 0, r.charSet, 0, 0, 0, 0, r.face);
            HGDIOBJ old = SelectObject(c.dc, f);
            TEXTMETRIC tm{};
            GetTextMetrics(c.dc, &tm);
            TextOut(c.dc, 2, y, r.text, int(std::strlen(r.text)));
            y += tm.tmHeight;
            DeleteObject(SelectObject(c.dc, old));
        }
        for (int yy = 0; yy < kH; ++yy)
            for (int xx = 0; xx < kW; ++xx) px += c.at(xx, yy) == RGB(0, 0, 0) ? '#' : '.';
        return px;
    });
    if (!got || got->size() != size_t(kW) * kH) return {};
    return *got;
}

std::string runIn(const std::string& cacheHome) { return run({{"XDG_CACHE_HOME", cacheHome.c_str()}}); }

const char* const kSerifItalic = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";

bool haveFaces() { return readable({kMono, kSans, kSerif, kSerifItalic}); }

size_t inked(const std::string& px) { return size_t(std::count(px.begin(), px.end(), '#')); }

}  // namespace

// The first run draws and, as it ends, writes a shapes file per face file drawn at a kept
// size; the next draws the same pixels from them and writes nothing; so does a run without
// a usable cache directory.
TEST(ShapeCache, ColdWarmAndNoCacheRunsDrawTheSame) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    std::string cold = runIn(home);
    ASSERT_FALSE(cold.empty());
    EXPECT_GT(inked(cold), 2000u);
    auto files = shapeFiles(home);
    // Liberation Sans regular and bold, Serif italic, Mono and the symbol face; Serif regular
    // was drawn only at an em over 200.
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(files.count(kSerif), 0u);
    EXPECT_EQ(files.count(kSerifItalic), 1u);
    EXPECT_EQ(files.count(symbolFace()), 1u);
    std::vector<std::string> paths;
    for (auto& [face, path] : files) paths.push_back(path);
    const Snapshot before = snapshot(paths);

    EXPECT_TRUE(runIn(home) == cold) << "warm";
    expectUntouched(before);
    expectSameWithoutCache([&](const std::vector<Env>& env) { return run(env) == cold; });
    removeTree(home);
}

// The warm run draws the kept shapes: with every stored pixel inked, its text is boxes (more
// ink, the same places), and as it drew nothing anew it writes nothing; the files put back,
// the pixels are the cold run's again.
TEST(ShapeCache, WarmRunDrawsTheKeptShapes) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    std::string cold = runIn(home);
    ASSERT_FALSE(cold.empty());
    auto files = shapeFiles(home);
    ASSERT_FALSE(files.empty());
    std::map<std::string, std::string> genuine, planted;
    for (auto& [face, path] : files) {
        genuine[path] = slurp(path);
        ShapeFile f;
        ASSERT_TRUE(parse(genuine[path], &f));
        inkAll(f);
        planted[path] = build(f);
        spit(path, planted[path]);
    }
    std::string boxes = runIn(home);
    ASSERT_EQ(boxes.size(), cold.size());
    EXPECT_GT(inked(boxes), inked(cold) + 3000);
    for (size_t i = 0; i < cold.size(); ++i) {
        if (cold[i] == '#') {
            ASSERT_EQ(boxes[i], '#') << "every pixel of the shapes is inked, at " << i;
        }
    }
    for (auto& [path, bytes] : planted) EXPECT_TRUE(slurp(path) == bytes) << path << " written again";

    for (auto& [path, bytes] : genuine) spit(path, bytes);
    EXPECT_TRUE(runIn(home) == cold);
    removeTree(home);
}

// The file for Liberation Mono, as the layout reads: the face file's identity, FreeType's
// version, the way shapes are drawn, the size drawn and its glyphs rising, each shape the
// auto-hinter's black and white bitmap at its place.
TEST(ShapeCache, FileHoldsTheFacesIdentityAndShapes) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    ASSERT_FALSE(runIn(home).empty());
    ShapeFile f;
    ASSERT_NO_FATAL_FAILURE(expectFileOf(shapeFiles(home), kMono, parse, build, &f));
    constexpr FT_Int32 kShapeLoad = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME | FT_LOAD_FORCE_AUTOHINT;
    EXPECT_EQ(f.loadFlags, uint32_t(kShapeLoad) | 1u << 28);

    FtFace mono(kMono);
    ASSERT_NE(mono.face, nullptr);
    FT_Face face = mono.face;
    // Courier New at a character height of 16, ANSI and OEM in one size.
    ASSERT_EQ(f.sizes.size(), 1u);
    EXPECT_EQ(f.sizes[0].emX, 16);
    EXPECT_EQ(f.sizes[0].em, 16);
    FT_Set_Pixel_Sizes(face, 16, 16);
    const Size& s = f.sizes[0];
    for (size_t i = 0; i < s.shapes.size(); ++i) {
        const Shape& g = s.shapes[i];
        if (i > 0) {
            EXPECT_GT(g.glyph, s.shapes[i - 1].glyph) << "rising";
        }
        ASSERT_EQ(FT_Load_Glyph(face, g.glyph, kShapeLoad), 0);
        const FT_Bitmap& bm = face->glyph->bitmap;
        EXPECT_EQ(g.w, bm.width) << g.glyph;
        EXPECT_EQ(g.h, bm.rows) << g.glyph;
        EXPECT_EQ(g.top, face->glyph->bitmap_top) << g.glyph;
        EXPECT_LE(std::abs(g.left - face->glyph->bitmap_left), 1) << g.glyph << ": at most a pixel from the auto-hinter's place";
        std::string want((size_t(bm.width) * bm.rows + 7) / 8, '\0');
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x)
                if ((bm.buffer[ptrdiff_t(y) * bm.pitch + (x >> 3)] >> (7 - (x & 7))) & 1) {
                    size_t k = size_t(y) * bm.width + x;
                    want[k >> 3] = char(uint8_t(want[k >> 3]) | 0x80 >> (k & 7));
                }
        EXPECT_TRUE(g.bits == want) << g.glyph;
    }
    // The glyphs of ANSI 'a', OEM double box drawing (U+2554) and ANSI U+201A are there.
    for (FT_ULong u : {FT_ULong('a'), FT_ULong(0x2554), FT_ULong(0x201A)}) {
        FT_UInt gi = FT_Get_Char_Index(face, u);
        EXPECT_TRUE(std::any_of(s.shapes.begin(), s.shapes.end(), [&](const Shape& g) { return g.glyph == gi; })) << u;
    }
    removeTree(home);
}

// A damaged, foreign or stale file counts for nothing: over a file whose shapes are all ink,
// damaged so, the run draws the cold run's pixels and writes the file anew.
TEST(ShapeCache, DamagedFileIsIgnoredAndReplaced) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string good = tempDir();
    std::string cold = runIn(good);
    ASSERT_FALSE(cold.empty());
    auto files = shapeFiles(good);
    ASSERT_TRUE(files.count(kMono) && files.count(kSans));
    const std::string mono = slurp(files[kMono]);
    const std::string monoName = files[kMono].substr(files[kMono].rfind('/') + 1);
    ShapeFile f;
    ASSERT_TRUE(parse(mono, &f));
    inkAll(f);
    const std::string inkedMono = build(f);
    ShapeFile sansFile;
    ASSERT_TRUE(parse(slurp(files[kSans]), &sansFile));
    inkAll(sansFile);
    ASSERT_GE(f.sizes.at(0).shapes.size(), 3u);
    const size_t firstRecord = kHeaderSize + f.path.size() + f.settings.size() + 6;
    auto edit = editor(f, build);
    auto patch = [&](size_t at, uint64_t v, int n) { return patched(inkedMono, at, v, n); };
    // The first shape with pixels after its last whole byte.
    size_t odd = 0;
    while (odd < f.sizes[0].shapes.size() && (f.sizes[0].shapes[odd].w * f.sizes[0].shapes[odd].h) % 8 == 0) ++odd;
    ASSERT_LT(odd, f.sizes[0].shapes.size());
    std::vector<Damage> damage = commonDamage(inkedMono, f, build, "PLHA");
    damage.insert(damage.end(), {
        {"cut in a shape", inkedMono.substr(0, inkedMono.size() - 3)},
        {"sizes over the bound", patch(10, 17, 2)},
        {"more shapes than it holds", patch(firstRecord - 2, f.sizes[0].shapes.size() + 1, 2)},
        {"shapes over the bound", patch(firstRecord - 2, 2000, 2)},
        {"a glyph index beyond the face", edit([](ShapeFile& c) { c.sizes[0].shapes.back().glyph = 0x7FFFFFFF; })},
        {"glyphs out of order", edit([](ShapeFile& c) { std::swap(c.sizes[0].shapes[0], c.sizes[0].shapes[1]); })},
        {"a glyph twice", edit([](ShapeFile& c) { c.sizes[0].shapes[1].glyph = c.sizes[0].shapes[0].glyph; })},
        {"a shape wider than the bound", edit([](ShapeFile& c) {
             Shape& g = c.sizes[0].shapes[0];
             g.w = 200, g.h = 1, g.bits.assign(25, char(0xFF));
         })},
        {"a shape placed beyond the bound", edit([](ShapeFile& c) { c.sizes[0].shapes[0].left = -1000; })},
        {"a shape longer than its bits", edit([](ShapeFile& c) { c.sizes[0].shapes.back().h += 8; })},
        {"bits set after the last pixel",
         edit([&](ShapeFile& c) { c.sizes[0].shapes[odd].bits.back() = char(0xFF); })},
        {"an em over 200", edit([](ShapeFile& c) { c.sizes[0].em = 201; })},
        {"another face's file", build(sansFile)},
        {"shapes drawn another way", edit([](ShapeFile& c) { c.loadFlags += 1u << 28; })},
        {"over two megabytes", inkedMono + std::string(2 << 20, '\0')},
    });
    expectDamageIgnored(good, monoName, mono, damage, [&](const std::string& home) { return runIn(home) == cold; });
    removeTree(good);
}

// A face's first file removes the shapes files of faces whose file is gone.
TEST(ShapeCache, FilesOfFacesGoneAreRemoved) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    ASSERT_FALSE(runIn(home).empty());
    // The file of a face that was at a path now empty.
    ShapeFile f;
    ASSERT_TRUE(parse(slurp(shapeFiles(home)[kMono]), &f));
    f.path = tempDir() + "/Gone.ttf";
    std::string gone = home + "/pellora/shapes-00000000000000aa";
    spit(gone, build(f));
    // A face's first file: one the run draws but had no file yet.
    std::string sansFile = shapeFiles(home)[kSans];
    ASSERT_EQ(unlink(sansFile.c_str()), 0);
    for (const std::string& n : names(home + "/pellora", "advances-")) unlink((home + "/pellora/" + n).c_str());
    ASSERT_FALSE(runIn(home).empty());
    EXPECT_NE(access(gone.c_str(), F_OK), 0) << "the file of the face that is gone";
    EXPECT_EQ(access(sansFile.c_str(), F_OK), 0);
    removeTree(home);
}
