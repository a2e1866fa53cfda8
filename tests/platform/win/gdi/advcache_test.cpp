// Hinted advances kept between runs: a child process measures fonts over a cache directory
// (XDG_CACHE_HOME), cold, warm, without a usable cache and over damaged cache files, and
// reports the same widths and metrics each time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/fonts.h"
#include "win/windows.h"

namespace {

// ---- The cache file, as its layout reads ------------------------------------------------------
struct Size {
    uint16_t emX = 0, em = 0;
    std::vector<std::pair<uint32_t, uint16_t>> records;
};
struct CacheFile {
    uint16_t version = 0;
    uint32_t index = 0;
    uint64_t device = 0, inode = 0, size = 0, mtime = 0;
    uint32_t freetype = 0, loadFlags = 0;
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

bool parse(const std::string& b, CacheFile* f) {
    if (b.size() < 56 || b.compare(0, 4, "PLHA") != 0) return false;
    f->version = uint16_t(le(b, 4, 2));
    size_t pathLen = le(b, 6, 2), settingsLen = le(b, 8, 2), count = le(b, 10, 2);
    f->index = uint32_t(le(b, 12, 4));
    f->device = le(b, 16, 8), f->inode = le(b, 24, 8), f->size = le(b, 32, 8), f->mtime = le(b, 40, 8);
    f->freetype = uint32_t(le(b, 48, 4)), f->loadFlags = uint32_t(le(b, 52, 4));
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
        if (at + 6 * n > b.size()) return false;
        for (size_t k = 0; k < n; ++k, at += 6) s.records.push_back({uint32_t(le(b, at, 4)), uint16_t(le(b, at + 4, 2))});
        f->sizes.push_back(std::move(s));
    }
    return at == b.size();
}

std::string build(const CacheFile& f) {
    std::string b = "PLHA";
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
    putLe(b, f.loadFlags, 4);
    b += f.path + f.settings;
    for (const Size& s : f.sizes) {
        putLe(b, s.emX, 2);
        putLe(b, s.em, 2);
        putLe(b, s.records.size(), 2);
        for (auto [gi, adv] : s.records) putLe(b, gi, 4), putLe(b, adv, 2);
    }
    return b;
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
std::string tempDir() {
    char tmpl[] = "/tmp/advcache.XXXXXX";
    return mkdtemp(tmpl);
}
void removeTree(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
// The names in a directory, sorted.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
// The cache files of a cache directory by the face file each is for.
std::map<std::string, std::string> cacheFiles(const std::string& cacheHome) {
    std::map<std::string, std::string> out;
    for (const std::string& n : names(cacheHome + "/pellora")) {
        CacheFile f;
        std::string path = cacheHome + "/pellora/" + n;
        EXPECT_TRUE(parse(slurp(path), &f)) << n;
        out[f.path] = path;
    }
    return out;
}

// The names of the cache files proper (no file beside one).
std::vector<std::string> cacheFilesOnly(const std::string& cacheHome) {
    std::vector<std::string> out;
    for (const std::string& n : names(cacheHome + "/pellora"))
        if (n.size() == std::string("advances-0123456789abcdef").size()) out.push_back(n);
    return out;
}

// ---- The child -----------------------------------------------------------------------------
struct Request {
    const char* face;
    int height;
    int weight;
    BYTE charSet;
};
// Several faces and sizes, ANSI and OEM at one size of a face, bold.
const Request kRequests[] = {
    {"Arial", -13, FW_NORMAL, ANSI_CHARSET},          {"Arial", 16, FW_BOLD, ANSI_CHARSET},
    {"Times New Roman", -42, FW_NORMAL, ANSI_CHARSET}, {"Courier New", -16, FW_NORMAL, ANSI_CHARSET},
    {"Courier New", -16, FW_NORMAL, OEM_CHARSET},     {"Times New Roman", -20, FW_BOLD, ANSI_CHARSET},
    {"Terminal", -12, FW_NORMAL, OEM_CHARSET},
};
const char kSample[] = "Dear reader, \xC4\xE9\x80 1234.";

// What a program measures of a font: the 256 widths, the text metrics and a run's extent.
void measure(HDC ic, const Request& r, std::vector<int>* out) {
    HFONT f = CreateFont(r.height, 0, 0, 0, r.weight, 0, 0, 0, r.charSet, 0, 0, 0, 0, r.face);
    HGDIOBJ old = SelectObject(ic, f);
    std::vector<int> w(256);
    GetCharWidth(ic, 0, 255, w.data());
    out->insert(out->end(), w.begin(), w.end());
    TEXTMETRIC tm{};
    GetTextMetrics(ic, &tm);
    for (int v : {int(tm.tmHeight), int(tm.tmAscent), int(tm.tmDescent), int(tm.tmInternalLeading),
                  int(tm.tmExternalLeading), int(tm.tmAveCharWidth), int(tm.tmMaxCharWidth), int(tm.tmWeight),
                  int(tm.tmOverhang), int(tm.tmPitchAndFamily), int(tm.tmCharSet)})
        out->push_back(v);
    DWORD ext = GetTextExtent(ic, kSample, int(sizeof kSample - 1));
    out->push_back(int(ext & 0xFFFF));
    out->push_back(int(ext >> 16));
    SelectObject(ic, old);
    DeleteObject(f);
}

struct Env {
    const char* name;
    const char* value;  // null: unset
};

// A child process with the environment changed, an optional font file added, measuring the
// requests; what it measured, empty when it failed.
std::vector<int> run(const std::vector<Env>& env, const std::vector<Request>& requests, const std::string& addFont = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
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
        if (!addFont.empty() && AddFontResource(addFont.c_str()) == 0) _exit(2);
        HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
        std::vector<int> got;
        for (const Request& r : requests) measure(ic, r, &got);
        DeleteDC(ic);
        size_t n = got.size() * sizeof(int);
        _exit(write(fds[1], got.data(), n) == ssize_t(n) ? 0 : 1);
    }
    close(fds[1]);
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<int> out(bytes.size() / sizeof(int));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(int));
    return out;
}

std::vector<int> runIn(const std::string& cacheHome) {
    return run({{"XDG_CACHE_HOME", cacheHome.c_str()}}, {std::begin(kRequests), std::end(kRequests)});
}

const char* const kMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
const char* const kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* const kSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

bool haveFaces() {
    return access(kMono, R_OK) == 0 && access(kSans, R_OK) == 0 && access(kSerif, R_OK) == 0;
}

// The hinted advance of a glyph, measured here.
int hinted(FT_Face f, uint32_t gi) {
    if (FT_Load_Glyph(f, gi, FT_LOAD_TARGET_MONO) != 0) return 0;
    return int((f->glyph->advance.x + 32) >> 6);
}

}  // namespace

// The first run measures and writes a file per face file; the next reads them and measures
// nothing: its widths are the file's (a file whose advances were all set to 3 gives 3 for
// every character), and no file is written again. Without a usable cache directory the
// widths are the same.
TEST(AdvanceCache, WarmRunTakesTheColdRunsAdvances) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    std::vector<int> cold = runIn(home);
    ASSERT_FALSE(cold.empty());
    struct stat st{};
    ASSERT_EQ(stat((home + "/pellora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<std::string> files = names(home + "/pellora");
    EXPECT_EQ(files.size(), 5u) << "Liberation Sans and Serif regular and bold, Liberation Mono";
    std::map<std::string, std::pair<std::string, ino_t>> before;
    for (const std::string& n : files) {
        EXPECT_EQ(n.size(), std::string("advances-0123456789abcdef").size()) << n << ": no file left beside";
        std::string p = home + "/pellora/" + n;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        before[n] = {slurp(p), st.st_ino};
    }

    EXPECT_EQ(runIn(home), cold) << "warm";
    for (auto& [n, was] : before) {
        std::string p = home + "/pellora/" + n;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, was.second) << n << " written again";
        EXPECT_TRUE(slurp(p) == was.first) << n;
    }
    EXPECT_EQ(names(home + "/pellora"), files);

    // No cache to read or write.
    std::string blocked = tempDir();
    spit(blocked + "/pellora", "in the way");
    const std::vector<std::vector<Env>> kNoCache = {
        {{"XDG_CACHE_HOME", "/proc/self"}},                         // cannot be made
        {{"XDG_CACHE_HOME", blocked.c_str()}},                      // a file in the way
        {{"XDG_CACHE_HOME", nullptr}, {"HOME", nullptr}},           // nowhere
        {{"XDG_CACHE_HOME", "relative"}, {"HOME", "also/relative"}},  // neither absolute
    };
    for (size_t i = 0; i < std::size(kNoCache); ++i)
        EXPECT_EQ(run(kNoCache[i], {std::begin(kRequests), std::end(kRequests)}), cold) << "no cache " << i;
    EXPECT_EQ(slurp(blocked + "/pellora"), "in the way");
    EXPECT_EQ(names(blocked), std::vector<std::string>{"pellora"});

    // Every advance planted as 3: the widths come from the files, none is measured.
    for (auto& [n, was] : before) {
        CacheFile f;
        ASSERT_TRUE(parse(was.first, &f));
        for (Size& s : f.sizes)
            for (auto& rec : s.records) rec.second = 3;
        spit(home + "/pellora/" + n, build(f));
    }
    std::vector<int> planted = runIn(home);
    ASSERT_EQ(planted.size(), cold.size());
    const size_t kPer = 256 + 11 + 2;
    for (size_t r = 0; r < std::size(kRequests); ++r) {
        for (int c = 0; c < 256; ++c) EXPECT_EQ(planted[r * kPer + size_t(c)], 3) << kRequests[r].face << " " << c;
        EXPECT_EQ(planted[r * kPer + 256 + 6], 3) << "tmMaxCharWidth";
        EXPECT_EQ(planted[r * kPer + 256 + 11], 3 * int(sizeof kSample - 1)) << "extent";
        EXPECT_EQ(planted[r * kPer + 256 + 5], cold[r * kPer + 256 + 5]) << "tmAveCharWidth comes from the face";
    }
    removeTree(home);
    removeTree(blocked);
}

// The file for Liberation Mono, byte for byte as the layout reads: the face file's identity,
// FreeType's version, the load flags, and the hinted advance of every glyph of the ANSI and
// OEM characters at each size as FreeType measures them here.
TEST(AdvanceCache, FileHoldsTheFacesIdentityAndHintedAdvances) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    ASSERT_FALSE(runIn(home).empty());
    auto files = cacheFiles(home);
    ASSERT_TRUE(files.count(kMono));
    std::string bytes = slurp(files[kMono]);
    CacheFile f;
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
    EXPECT_EQ(f.loadFlags, uint32_t(FT_LOAD_TARGET_MONO));

    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Int major, minor, patch;
    FT_Library_Version(lib, &major, &minor, &patch);
    EXPECT_EQ(f.freetype, uint32_t(major << 16 | minor << 8 | patch));
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, kMono, 0, &face), 0);
    // Courier New at a character height of 16 (ANSI, then OEM) and Terminal at 12, the most
    // recently measured first.
    ASSERT_EQ(f.sizes.size(), 2u);
    EXPECT_EQ(f.sizes[0].emX, 12);
    EXPECT_EQ(f.sizes[0].em, 12);
    EXPECT_EQ(f.sizes[1].emX, 16);
    EXPECT_EQ(f.sizes[1].em, 16);
    for (const Size& s : f.sizes) {
        FT_Set_Pixel_Sizes(face, s.emX, s.em);
        for (size_t i = 0; i < s.records.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(s.records[i].first, s.records[i - 1].first) << "rising";
            }
            EXPECT_EQ(s.records[i].second, hinted(face, s.records[i].first)) << s.records[i].first;
        }
    }
    // The glyphs of ANSI 'A' and of OEM box drawing (U+2554) are among them.
    for (FT_ULong u : {FT_ULong('A'), FT_ULong(0x2554), FT_ULong(0xE9)}) {
        FT_UInt gi = FT_Get_Char_Index(face, u);
        EXPECT_TRUE(std::any_of(f.sizes[1].records.begin(), f.sizes[1].records.end(), [&](auto& r) { return r.first == gi; }))
            << u;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    removeTree(home);
}

// A damaged, foreign or stale file counts for nothing: the widths are the cold run's, and the
// run writes the file anew.
TEST(AdvanceCache, DamagedFileIsIgnoredAndReplaced) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string good = tempDir();
    std::vector<int> cold = runIn(good);
    ASSERT_FALSE(cold.empty());
    auto files = cacheFiles(good);
    ASSERT_TRUE(files.count(kMono) && files.count(kSans));
    const std::string mono = slurp(files[kMono]), sans = slurp(files[kSans]);
    const std::string monoName = files[kMono].substr(files[kMono].rfind('/') + 1);
    CacheFile f;
    ASSERT_TRUE(parse(mono, &f));
    ASSERT_GE(f.sizes.at(0).records.size(), 2u);
    const size_t firstRecord = 56 + f.path.size() + f.settings.size() + 6;
    auto edit = [&](std::function<void(CacheFile&)> change) {
        CacheFile c = f;
        change(c);
        return build(c);
    };
    auto patch = [&](size_t at, uint64_t v, int n) {
        std::string b = mono;
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    std::mt19937 rng(57);
    std::string garbage(mono.size(), '\0');
    for (char& c : garbage) c = char(rng());
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case kCases[] = {
        {"empty", ""},
        {"cut in the header", mono.substr(0, 30)},
        {"cut in a record", mono.substr(0, mono.size() - 3)},
        {"garbage", garbage},
        {"other magic", "PLHB" + mono.substr(4)},
        {"a later version", patch(4, 2, 2)},
        {"more sizes than it holds", patch(10, f.sizes.size() + 1, 2)},
        {"more records than it holds", patch(firstRecord - 2, f.sizes[0].records.size() + 1, 2)},
        {"records over the bound", patch(firstRecord - 2, 2000, 2)},
        {"bytes after the last size", mono + "xyz"},
        {"a glyph index beyond the face", edit([](CacheFile& c) { c.sizes[0].records.back().first = 0x7FFFFFFF; })},
        {"glyphs out of order", edit([](CacheFile& c) { std::swap(c.sizes[0].records[0], c.sizes[0].records[1]); })},
        {"an advance out of range", edit([](CacheFile& c) { c.sizes[0].records[0].second = 60000; })},
        {"the same size twice", edit([](CacheFile& c) { c.sizes.push_back(c.sizes[0]); })},
        {"a size of no pixels", edit([](CacheFile& c) { c.sizes[0].emX = 0; })},
        {"another face's file", sans},
        {"another path", edit([](CacheFile& c) { c.path += "x"; })},
        {"the file changed since", edit([](CacheFile& c) { c.mtime += 1; })},
        {"another FreeType", edit([](CacheFile& c) { c.freetype += 1; })},
        {"other load flags", edit([](CacheFile& c) { c.loadFlags ^= 0x2; })},
        {"other hinting settings", edit([](CacheFile& c) { c.settings = "truetype:interpreter-version=35"; })},
        {"over a megabyte", mono + std::string(1 << 20, '\0')},
        {"a pipe", {}},
    };
    for (const Case& c : kCases) {
        std::string home = tempDir();
        ASSERT_EQ(mkdir((home + "/pellora").c_str(), 0700), 0);
        for (auto& [face, path] : files) spit(home + "/pellora/" + path.substr(path.rfind('/') + 1), slurp(path));
        std::string target = home + "/pellora/" + monoName;
        if (std::string(c.what) == "a pipe") {
            unlink(target.c_str());
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        } else {
            spit(target, c.bytes);
        }
        EXPECT_EQ(runIn(home), cold) << c.what;
        EXPECT_TRUE(slurp(target) == mono) << c.what << ": written anew";
        EXPECT_EQ(names(home + "/pellora").size(), files.size()) << c.what;
        removeTree(home);
    }
    removeTree(good);
}

// A face file replaced by another at the same path is measured anew: the widths are those
// of a run without a cache, not those the file kept for the face that was there.
TEST(AdvanceCache, FaceFileReplacedAtItsPathIsMeasuredAnew) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string fonts = tempDir(), home = tempDir(), empty = tempDir();
    std::string face = fonts + "/Face.ttf";
    spit(face, slurp(kSans));
    const std::vector<Request> kSansSizes = {{"Liberation Sans", -15, FW_NORMAL, ANSI_CHARSET},
                                             {"Liberation Sans", -31, FW_NORMAL, ANSI_CHARSET}};
    const std::vector<Request> kSerifSizes = {{"Liberation Serif", -15, FW_NORMAL, ANSI_CHARSET},
                                              {"Liberation Serif", -31, FW_NORMAL, ANSI_CHARSET}};
    std::vector<int> sans = run({{"XDG_CACHE_HOME", home.c_str()}}, kSansSizes, face);
    ASSERT_FALSE(sans.empty());
    ASSERT_EQ(cacheFiles(home).count(face), 1u);

    // Written over in place: the same path and inode.
    struct stat was{}, now{};
    ASSERT_EQ(stat(face.c_str(), &was), 0);
    {
        std::ofstream out(face, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        out << slurp(kSerif);
    }
    ASSERT_EQ(stat(face.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    std::vector<int> serif = run({{"XDG_CACHE_HOME", home.c_str()}}, kSerifSizes, face);
    std::vector<int> alone = run({{"XDG_CACHE_HOME", empty.c_str()}}, kSerifSizes, face);
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(serif, alone);
    EXPECT_NE(serif, sans) << "the faces measure differently";
    CacheFile f;
    ASSERT_TRUE(parse(slurp(cacheFiles(home)[face]), &f));
    EXPECT_EQ(f.size, uint64_t(now.st_size)) << "the file is the new face's";
    removeTree(fonts);
    removeTree(home);
    removeTree(empty);
}

// A face's first file removes the files of faces whose file is gone, and files left beside
// by a run that ended while writing an hour ago or more; one being written now stays.
TEST(AdvanceCache, FilesOfFacesGoneAreRemoved) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string fonts = tempDir(), home = tempDir();
    std::string face = fonts + "/Gone.ttf";
    spit(face, slurp(kSans));
    ASSERT_FALSE(run({{"XDG_CACHE_HOME", home.c_str()}}, {{"Liberation Sans", -15, FW_NORMAL, ANSI_CHARSET}}, face).empty());
    auto before = cacheFiles(home);
    ASSERT_EQ(before.size(), 1u);
    std::string gone = before.begin()->second;
    ASSERT_EQ(unlink(face.c_str()), 0);
    std::string old = home + "/pellora/advances-0123456789abcdef.1.2.3", fresh = home + "/pellora/advances-0123456789abcdef.4.5.6";
    spit(old, "half");
    spit(fresh, "half");
    timespec hoursAgo[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), hoursAgo, 0), 0);

    ASSERT_FALSE(runIn(home).empty());
    EXPECT_NE(access(gone.c_str(), F_OK), 0) << "the file of the face that is gone";
    EXPECT_NE(access(old.c_str(), F_OK), 0) << "left beside hours ago";
    EXPECT_EQ(access(fresh.c_str(), F_OK), 0) << "being written";
    EXPECT_EQ(cacheFilesOnly(home).size(), 5u);
    removeTree(fonts);
    removeTree(home);
}

// A run reads only the size it asks for: the other sizes are walked by their counts, so
// what their records hold is not looked at, but a count that runs past the file still makes
// the file count for nothing.
TEST(AdvanceCache, ReadsOnlyTheSizeAskedFor) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    ASSERT_FALSE(runIn(home).empty());
    auto files = cacheFiles(home);
    ASSERT_TRUE(files.count(kMono));
    CacheFile f;
    ASSERT_TRUE(parse(slurp(files[kMono]), &f));
    ASSERT_EQ(f.sizes.size(), 2u);
    ASSERT_EQ(f.sizes[1].em, 16);  // Courier New at 16, after Terminal's 12
    ASSERT_GE(f.sizes[0].records.size(), 2u);
    for (auto& rec : f.sizes[1].records) rec.second = 3;
    const std::vector<Request> kCourier = {{"Courier New", -16, FW_NORMAL, ANSI_CHARSET}};
    std::string empty = tempDir();
    std::vector<int> measured = run({{"XDG_CACHE_HOME", empty.c_str()}}, kCourier);
    ASSERT_FALSE(measured.empty());
    ASSERT_NE(measured[size_t('A')], 3);

    CacheFile disordered = f;
    std::swap(disordered.sizes[0].records[0], disordered.sizes[0].records[1]);
    std::string overrun = build(f);
    size_t countAt = 56 + f.path.size() + f.settings.size() + 4;
    overrun[countAt] = char(0xFF), overrun[countAt + 1] = 0x03;  // 1023 records
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    };
    const Case kCases[] = {
        {"the size asked for planted", build(f), true},
        {"another size's records out of order", build(disordered), true},
        {"another size's count past the end", overrun, false},
    };
    for (const Case& c : kCases) {
        spit(files[kMono], c.bytes);
        std::vector<int> got = run({{"XDG_CACHE_HOME", home.c_str()}}, kCourier);
        ASSERT_EQ(got.size(), measured.size()) << c.what;
        if (c.taken) {
            EXPECT_EQ(got[size_t('A')], 3) << c.what;
        } else {
            EXPECT_EQ(got, measured) << c.what;
        }
    }
    removeTree(home);
    removeTree(empty);
}
