// Glyph shapes kept between runs: a child process draws text over a cache directory
// (XDG_CACHE_HOME), cold, warm, without a usable cache and over damaged cache files, and its
// pixels are the same each time; the warm run draws the kept shapes, not FreeType's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "canvas.h"
#include "win/fonts.h"
#include "winfont.h"

namespace {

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
struct ShapeFile {
    uint16_t version = 0;
    uint32_t index = 0;
    uint64_t device = 0, inode = 0, size = 0, mtime = 0;
    uint32_t freetype = 0, method = 0;
    std::string path, settings;
    std::vector<Size> sizes;
};

uint64_t le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b.at(at + size_t(i)));
    return v;
}
void putLe(std::string& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
}

bool parse(const std::string& b, ShapeFile* f) {
    if (b.size() < 56 || b.compare(0, 4, "PLHS") != 0) return false;
    f->version = uint16_t(le(b, 4, 2));
    size_t pathLen = le(b, 6, 2), settingsLen = le(b, 8, 2), count = le(b, 10, 2);
    f->index = uint32_t(le(b, 12, 4));
    f->device = le(b, 16, 8), f->inode = le(b, 24, 8), f->size = le(b, 32, 8), f->mtime = le(b, 40, 8);
    f->freetype = uint32_t(le(b, 48, 4)), f->method = uint32_t(le(b, 52, 4));
    if (b.size() < 56 + pathLen + settingsLen) return false;
    f->path = b.substr(56, pathLen);
    f->settings = b.substr(56 + pathLen, settingsLen);
    size_t at = 56 + pathLen + settingsLen;
    f->sizes.clear();
    for (size_t i = 0; i < count; ++i) {
        if (at + 6 > b.size()) return false;
        Size s;
        s.emX = uint16_t(le(b, at, 2)), s.em = uint16_t(le(b, at + 2, 2));
        size_t n = le(b, at + 4, 2);
        at += 6;
        for (size_t k = 0; k < n; ++k) {
            if (at + 12 > b.size()) return false;
            Shape g;
            g.glyph = uint32_t(le(b, at, 4));
            g.left = int16_t(le(b, at + 4, 2)), g.top = int16_t(le(b, at + 6, 2));
            g.w = uint16_t(le(b, at + 8, 2)), g.h = uint16_t(le(b, at + 10, 2));
            size_t len = (size_t(g.w) * g.h + 7) / 8;
            at += 12;
            if (at + len > b.size()) return false;
            g.bits = b.substr(at, len);
            at += len;
            s.shapes.push_back(std::move(g));
        }
        f->sizes.push_back(std::move(s));
    }
    return at == b.size();
}

std::string build(const ShapeFile& f) {
    std::string b = "PLHS";
    putLe(b, f.version, 2);
    putLe(b, f.path.size(), 2);
    putLe(b, f.settings.size(), 2);
    putLe(b, f.sizes.size(), 2);
    putLe(b, f.index, 4);
    putLe(b, f.device, 8);
    putLe(b, f.inode, 8);
    putLe(b, f.size, 8);
    putLe(b, f.mtime, 8);
    putLe(b, f.freetype, 4);
    putLe(b, f.method, 4);
    b += f.path + f.settings;
    for (const Size& s : f.sizes) {
        putLe(b, s.emX, 2);
        putLe(b, s.em, 2);
        putLe(b, s.shapes.size(), 2);
        for (const Shape& g : s.shapes) {
            putLe(b, g.glyph, 4);
            putLe(b, uint16_t(g.left), 2);
            putLe(b, uint16_t(g.top), 2);
            putLe(b, g.w, 2);
            putLe(b, g.h, 2);
            b += g.bits;
        }
    }
    return b;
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

// ---- Files ---------------------------------------------------------------------------------
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void spit(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}
void removeTree(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
std::vector<std::string> names(const std::string& dir, const char* prefix = "") {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
// The shapes files of a cache directory by the face file each is for.
std::map<std::string, std::string> shapeFiles(const std::string& cacheHome) {
    std::map<std::string, std::string> out;
    for (const std::string& n : names(cacheHome + "/pellora", "shapes-")) {
        ShapeFile f;
        std::string path = cacheHome + "/pellora/" + n;
        EXPECT_TRUE(parse(slurp(path), &f)) << n;
        EXPECT_EQ(n.size(), std::string("shapes-0123456789abcdef").size()) << n << ": no file left beside";
        out[f.path] = path;
    }
    return out;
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

struct Env {
    const char* name;
    const char* value;  // null: unset
};

std::string symbolFace() {
    static std::string path = [] {
        std::string p = tempDir() + "/Test Symbols.ttf";
        writeBytes(p, ttfFile(TtfSpec{"Test Symbols", true, 0xF020, 0xF0FF}));
        return p;
    }();
    return path;
}

// A child process with the environment changed drawing the requests a line each and ending
// as programs end; its pixels ('#' ink, '.' paper), empty when it failed.
std::string run(const std::vector<Env>& env) {
    std::string font = symbolFace();
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(fds[0]);
        unsetenv("FREETYPE_PROPERTIES");
        for (const Env& e : env)
            if (e.value)
                setenv(e.name, e.value, 1);
            else
                unsetenv(e.name);
        if (AddFontResource(font.c_str()) == 0) _exit(2);
        std::string px;
        {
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
        }
        bool ok = write(fds[1], px.data(), px.size()) == ssize_t(px.size());
        close(fds[1]);
        std::exit(ok ? 0 : 1);  // as a program ends: the shapes drawn are kept
    }
    close(fds[1]);
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() != size_t(kW) * kH) return {};
    return bytes;
}

std::string runIn(const std::string& cacheHome) { return run({{"XDG_CACHE_HOME", cacheHome.c_str()}}); }

const char* const kMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
const char* const kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* const kSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
const char* const kSerifItalic = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";

bool haveFaces() {
    for (const char* f : {kMono, kSans, kSerif, kSerifItalic})
        if (access(f, R_OK) != 0) return false;
    return true;
}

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
    std::map<std::string, std::pair<std::string, ino_t>> before;
    for (auto& [face, path] : files) {
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        before[path] = {slurp(path), st.st_ino};
    }

    EXPECT_TRUE(runIn(home) == cold) << "warm";
    for (auto& [path, was] : before) {
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, was.second) << path << " written again";
        EXPECT_TRUE(slurp(path) == was.first) << path;
    }
    std::string blocked = tempDir();
    spit(blocked + "/pellora", "in the way");
    const std::vector<std::vector<Env>> kNoCache = {
        {{"XDG_CACHE_HOME", "/proc/self"}},
        {{"XDG_CACHE_HOME", blocked.c_str()}},
        {{"XDG_CACHE_HOME", nullptr}, {"HOME", nullptr}},
    };
    for (size_t i = 0; i < std::size(kNoCache); ++i) EXPECT_TRUE(run(kNoCache[i]) == cold) << "no cache " << i;
    EXPECT_EQ(slurp(blocked + "/pellora"), "in the way");
    removeTree(home);
    removeTree(blocked);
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
    auto files = shapeFiles(home);
    ASSERT_TRUE(files.count(kMono));
    std::string bytes = slurp(files[kMono]);
    ShapeFile f;
    ASSERT_TRUE(parse(bytes, &f));
    EXPECT_TRUE(build(f) == bytes) << "round trip";
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(f.settings, "");
    struct stat st{};
    ASSERT_EQ(stat(kMono, &st), 0);
    EXPECT_EQ(f.device, uint64_t(st.st_dev));
    EXPECT_EQ(f.inode, uint64_t(st.st_ino));
    EXPECT_EQ(f.size, uint64_t(st.st_size));
    EXPECT_EQ(f.mtime, uint64_t(st.st_mtim.tv_sec) * 1000000000 + uint64_t(st.st_mtim.tv_nsec));
    constexpr FT_Int32 kShapeLoad = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME | FT_LOAD_FORCE_AUTOHINT;
    EXPECT_EQ(f.method, uint32_t(kShapeLoad) | 1u << 28);

    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Int major, minor, patch;
    FT_Library_Version(lib, &major, &minor, &patch);
    EXPECT_EQ(f.freetype, uint32_t(major << 16 | minor << 8 | patch));
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, kMono, 0, &face), 0);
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
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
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
    const size_t firstRecord = 56 + f.path.size() + f.settings.size() + 6;
    auto edit = [&](std::function<void(ShapeFile&)> change) {
        ShapeFile c = f;
        change(c);
        return build(c);
    };
    auto patch = [&](size_t at, uint64_t v, int n) {
        std::string b = inkedMono;
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    // The first shape with pixels after its last whole byte.
    size_t odd = 0;
    while (odd < f.sizes[0].shapes.size() && (f.sizes[0].shapes[odd].w * f.sizes[0].shapes[odd].h) % 8 == 0) ++odd;
    ASSERT_LT(odd, f.sizes[0].shapes.size());
    std::mt19937 rng(57);
    std::string garbage(mono.size(), '\0');
    for (char& c : garbage) c = char(rng());
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case kCases[] = {
        {"empty", ""},
        {"cut in the header", inkedMono.substr(0, 30)},
        {"cut in a shape", inkedMono.substr(0, inkedMono.size() - 3)},
        {"garbage", garbage},
        {"other magic", "PLHA" + inkedMono.substr(4)},
        {"a later version", patch(4, 2, 2)},
        {"more sizes than it holds", patch(10, f.sizes.size() + 1, 2)},
        {"sizes over the bound", patch(10, 17, 2)},
        {"more shapes than it holds", patch(firstRecord - 2, f.sizes[0].shapes.size() + 1, 2)},
        {"shapes over the bound", patch(firstRecord - 2, 2000, 2)},
        {"bytes after the last size", inkedMono + "xyz"},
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
        {"the same size twice", edit([](ShapeFile& c) { c.sizes.push_back(c.sizes[0]); })},
        {"a size of no pixels", edit([](ShapeFile& c) { c.sizes[0].emX = 0; })},
        {"an em over 200", edit([](ShapeFile& c) { c.sizes[0].em = 201; })},
        {"another face's file", build(sansFile)},
        {"another path", edit([](ShapeFile& c) { c.path += "x"; })},
        {"another face index", edit([](ShapeFile& c) { c.index = 1; })},
        {"the file changed since", edit([](ShapeFile& c) { c.mtime += 1; })},
        {"another inode", edit([](ShapeFile& c) { c.inode += 1; })},
        {"another FreeType", edit([](ShapeFile& c) { c.freetype += 1; })},
        {"shapes drawn another way", edit([](ShapeFile& c) { c.method += 1u << 28; })},
        {"other hinting settings", edit([](ShapeFile& c) { c.settings = "truetype:interpreter-version=35"; })},
        {"over two megabytes", inkedMono + std::string(2 << 20, '\0')},
        {"a pipe", {}},
    };
    for (const Case& c : kCases) {
        std::string home = tempDir();
        ASSERT_EQ(mkdir((home + "/pellora").c_str(), 0700), 0);
        for (const std::string& n : names(good + "/pellora")) spit(home + "/pellora/" + n, slurp(good + "/pellora/" + n));
        std::string target = home + "/pellora/" + monoName;
        if (std::string(c.what) == "a pipe") {
            unlink(target.c_str());
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        } else {
            spit(target, c.bytes);
        }
        EXPECT_TRUE(runIn(home) == cold) << c.what;
        EXPECT_TRUE(slurp(target) == mono) << c.what << ": written anew";
        EXPECT_EQ(names(home + "/pellora").size(), names(good + "/pellora").size()) << c.what;
        removeTree(home);
    }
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
