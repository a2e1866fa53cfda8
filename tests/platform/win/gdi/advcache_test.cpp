// Hinted advances kept between runs: a child process measures fonts over a cache directory
// (XDG_CACHE_HOME), cold, warm, without a usable cache and over damaged cache files, and
// reports the same widths and metrics each time.
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cachetest.h"
#include "win/fonts.h"
#include "win/windows.h"

namespace {

using namespace cachetest;

// ---- The cache file, as its layout reads ------------------------------------------------------
struct Size {
    uint16_t emX = 0, em = 0;
    std::vector<std::pair<uint32_t, uint16_t>> records;
};
struct CacheFile : Header {
    std::vector<Size> sizes;
};

bool parse(const std::string& b, CacheFile* f) {
    return parseFile(b, "PLHA", f, [](const std::string& b, size_t* at, size_t n, Size* s) {
        if (*at + 6 * n > b.size()) return false;
        for (size_t k = 0; k < n; ++k, *at += 6) s->records.push_back({uint32_t(le(b, *at, 4)), uint16_t(le(b, *at + 4, 2))});
        return true;
    });
}

std::string build(const CacheFile& f) {
    return buildFile("PLHA", f, [](const Size& s) { return s.records.size(); }, [](std::string& b, const Size& s) {
        for (auto [gi, adv] : s.records) putLe(b, gi, 4), putLe(b, adv, 2);
    });
}

// The cache files of a cache directory by the face file each is for.
std::map<std::string, std::string> cacheFiles(const std::string& cacheHome) {
    return filesByFace<CacheFile>(cacheHome, "advances-", parse);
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

// A child process with the environment changed, an optional font file added, measuring the
// requests; what it measured, empty when it failed.
std::vector<int> run(const std::vector<Env>& env, const std::vector<Request>& requests, const std::string& addFont = {}) {
    std::optional<std::string> bytes = runChild(env, false, [&]() -> std::optional<std::string> {
        if (!addFont.empty() && AddFontResource(addFont.c_str()) == 0) return {};
        HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
        std::vector<int> got;
        for (const Request& r : requests) measure(ic, r, &got);
        DeleteDC(ic);
        return std::string(reinterpret_cast<const char*>(got.data()), got.size() * sizeof(int));
    });
    if (!bytes) return {};
    std::vector<int> out(bytes->size() / sizeof(int));
    std::memcpy(out.data(), bytes->data(), out.size() * sizeof(int));
    return out;
}

std::vector<int> runIn(const std::string& cacheHome) {
    return run({{"XDG_CACHE_HOME", cacheHome.c_str()}}, {std::begin(kRequests), std::end(kRequests)});
}

bool haveFaces() { return readable({kMono, kSans, kSerif}); }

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
    std::vector<std::string> files = names(home + "/pellora", "advances-");
    EXPECT_EQ(files.size(), 5u) << "Liberation Sans and Serif regular and bold, Liberation Mono";
    std::vector<std::string> paths;
    for (const std::string& n : files) {
        EXPECT_EQ(n.size(), std::string("advances-0123456789abcdef").size()) << n << ": no file left beside";
        paths.push_back(home + "/pellora/" + n);
    }
    const Snapshot before = snapshot(paths);

    EXPECT_EQ(runIn(home), cold) << "warm";
    expectUntouched(before);
    EXPECT_EQ(names(home + "/pellora", "advances-"), files);

    // No cache to read or write.
    expectSameWithoutCache(
        [&](const std::vector<Env>& env) { return run(env, {std::begin(kRequests), std::end(kRequests)}) == cold; });

    // Every advance planted as 3: the widths come from the files, none is measured.
    for (auto& [p, was] : before) {
        CacheFile f;
        ASSERT_TRUE(parse(was.first, &f));
        for (Size& s : f.sizes)
            for (auto& rec : s.records) rec.second = 3;
        spit(p, build(f));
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
}

// The file for Liberation Mono, byte for byte as the layout reads: the face file's identity,
// FreeType's version, the load flags, and the hinted advance of every glyph of the ANSI and
// OEM characters at each size as FreeType measures them here.
TEST(AdvanceCache, FileHoldsTheFacesIdentityAndHintedAdvances) {
    if (!haveFaces()) GTEST_SKIP() << "Liberation faces";
    std::string home = tempDir();
    ASSERT_FALSE(runIn(home).empty());
    CacheFile f;
    ASSERT_NO_FATAL_FAILURE(expectFileOf(cacheFiles(home), kMono, parse, build, &f));
    EXPECT_EQ(f.loadFlags, uint32_t(FT_LOAD_TARGET_MONO));

    FtFace mono(kMono);
    ASSERT_NE(mono.face, nullptr);
    FT_Face face = mono.face;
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
    const size_t firstRecord = kHeaderSize + f.path.size() + f.settings.size() + 6;
    auto edit = editor(f, build);
    auto patch = [&](size_t at, uint64_t v, int n) { return patched(mono, at, v, n); };
    std::vector<Damage> damage = commonDamage(mono, f, build, "PLHB");
    damage.insert(damage.end(), {
        {"cut in a record", mono.substr(0, mono.size() - 3)},
        {"more records than it holds", patch(firstRecord - 2, f.sizes[0].records.size() + 1, 2)},
        {"records over the bound", patch(firstRecord - 2, 2000, 2)},
        {"a glyph index beyond the face", edit([](CacheFile& c) { c.sizes[0].records.back().first = 0x7FFFFFFF; })},
        {"glyphs out of order", edit([](CacheFile& c) { std::swap(c.sizes[0].records[0], c.sizes[0].records[1]); })},
        {"an advance out of range", edit([](CacheFile& c) { c.sizes[0].records[0].second = 60000; })},
        {"another face's file", sans},
        {"other load flags", edit([](CacheFile& c) { c.loadFlags ^= 0x2; })},
        {"over a megabyte", mono + std::string(1 << 20, '\0')},
    });
    expectDamageIgnored(good, monoName, mono, damage, [&](const std::string& home) { return runIn(home) == cold; });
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
    size_t countAt = kHeaderSize + f.path.size() + f.settings.size() + 4;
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
