// The picture component: its program texts, stored record and upgrades, calibration entries
// and the result map as tables; its entry points through IVRIMAGE.DLL with a small host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "component.h"
#include "ivrcomp.h"
#include "fixture.h"
#include "velk/toolclass.h"
#include "win/windows.h"

using namespace ivr::comp;
namespace fs = std::filesystem;

namespace {

// ---- Program texts --------------------------------------------------------------------------
TEST(ComponentPrograms, ToneAndFilterOperators) {
    // The five settings run brightness, contrast, edge, smoothing, invert: a lone third value
    // gives the -1/9 kernel and a lone fourth the kernel of ones. A brightness and contrast of 50
    // write no lookup at all, so default settings add an empty string. An amount becomes a
    // two-digit weight, 5 as .05 and 7 as .07, while 100 is written 1.0 with an extra blank after
    // it. The texts are compared byte for byte, so those blanks count.
    struct Case {
        Settings s;
        const char* text;
    } cases[] = {
        {{50, 50, 0, 0, 0}, ""},
        {{50, 100, 0, 0, 0}, " 0 0 127 0 127 255 255 255 3 linear lookup "},
        {{30, 20, 0, 0, 0}, " 0 25 255 127 1 linear lookup "},
        {{50, 50, 0, 0, 1}, " 0 255 255 0 1 linear lookup "},
        {{50, 50, 0, 5, 0}, " 1 1 1  1 1 1  1 1 1  .05 9 3 3 convolve "},
        {{50, 50, 0, 50, 0}, " 1 1 1  1 1 1  1 1 1  .50 9 3 3 convolve "},
        {{50, 50, 0, 100, 0}, " 1 1 1  1 1 1  1 1 1  1.0  9 3 3 convolve "},
        {{50, 50, 7, 0, 0}, " -1 -1 -1  -1 9 -1  -1 -1 -1  .07 1 3 3 convolve "},
        {{50, 50, 100, 0, 0}, " -1 -1 -1  -1 9 -1  -1 -1 -1  1.0  1 3 3 convolve "},
        // Lookup, invert, smoothing, edge: in that order.
        {{50, 100, 20, 30, 1},
         " 0 0 127 0 127 255 255 255 3 linear lookup  0 255 255 0 1 linear lookup "
         " 1 1 1  1 1 1  1 1 1  .30 9 3 3 convolve  -1 -1 -1  -1 9 -1  -1 -1 -1  .20 1 3 3 convolve "},
    };
    for (const Case& c : cases) EXPECT_EQ(ToneOperators(c.s), c.text) << c.s.brightness << "/" << c.s.contrast;
}

// The last argument of CropProgram only decides whether a blank follows crop, which matters when
// more operators are joined on directly.
TEST(ComponentPrograms, CropSizeAndDisplayHalftones) {
    EXPECT_EQ(CropProgram(3, 4, 101, 51, true), "tiffprocs source  3 4 101 51 crop ");
    EXPECT_EQ(CropProgram(0, 0, 11, 21, false), "tiffprocs source  0 0 11 21 crop");
    // The resize asks for one row more than wanted, 202 for 201, and crop_output then cuts the
    // result back to 201; the width is passed as it is.
    EXPECT_EQ(SizeOperators(301, 201), " 301 202 resize  301 201 crop_output ");
    EXPECT_EQ(DisplayHalftone(2, nullptr), " blue_noise halftone ");
    EXPECT_EQ(DisplayHalftone(4, nullptr), " 0 0  128 128  192 192  255 255  4 correction  .5 blue_noise halftone ");
    // With four levels the list spells out the same grays that a null list stands for, so both
    // calls must give one text. With two levels the grays do not appear in the text at all.
    std::vector<int> four = {0, 128, 192, 255};
    EXPECT_EQ(DisplayHalftone(4, &four), " 0 0  128 128  192 192  255 255  4 correction  .5 blue_noise halftone ");
    std::vector<int> two = {0, 255};
    EXPECT_EQ(DisplayHalftone(2, &two), " blue_noise halftone ");
    // A longer list is written out gray by gray, each value paired with itself, and the count
    // before correction is the list's length.
    std::vector<int> grays;
    std::string expect;
    for (int i = 0; i < 32; ++i) {
        grays.push_back(i * 255 / 31);
        expect += " " + std::to_string(i * 255 / 31) + " " + std::to_string(i * 255 / 31) + " ";
    }
    EXPECT_EQ(DisplayHalftone(32, &grays), expect + " 32 correction  .5 blue_noise halftone ");
    // The levels come from integer division: 1 * 255 / 31 is 8, and the last, 31 * 255 / 31, is
    // exactly 255.
    EXPECT_EQ(grays[1], 8);
}

TEST(ComponentPrograms, PrinterHalftones) {
    const std::string k5 = " 0 22 64 23 128 26 192 79 255 248 5 correction\t.5 blue_noise halftone 0 1 3 2 2 2 1 2 screen halftone ";
    const std::string k17 =
        " 0 22   16 25   32 28   48 34  64 43   80 49   96 50   112 55  128 56   144 72   160 85   176 105 "
        " 192 125    208 146   224 175   239 216  255 254  17 correction  .5 blue_noise halftone  12 4 8 13 "
        " 11 0 1 5   7 3 2 9  15 10 6 14  4 4 1 4 screen halftone ";
    const std::string cal = " CAL ";
    // The ratio pairs sit on the limits of the automatic choice: 3.6 takes the 17-point text but
    // 3.5 already the 5-point one, and 1.8 still takes that while 1.75 falls to the calibration
    // text. The ids that name a halftone keep to it: kHtBest at ratio 9 gives the calibration, not
    // the 17-point text.
    struct Case {
        WORD id;
        double ratio;
        std::string text;
    } cases[] = {
        {kHtAuto, 3.6, k17}, {kHtAuto, 3.5, k5},  {kHtAuto, 1.8, k5},       {kHtAuto, 1.75, cal},
        {kHtBest, 9, cal},   {kHt5, 1, k5},       {kHtFastest, 1, k17},     {kHtHi, 1, " 8 hi halftone "},
        {kHtPosterize, 1, " 127 threshold halftone "},
    };
    for (const Case& c : cases) EXPECT_EQ(PrinterHalftone(c.id, c.ratio, cal), c.text) << c.id << " " << c.ratio;
    EXPECT_STREQ(kDefaultCalibration,
                 " -345.22 408.623 -5.0076 0.0319188 -9.96519e-5 1.20733e-7 0 0 255 16320 5 polynomial lookup .25 "
                 "blue_noise halftone ");
    // Every program the component writes is one the engine takes.
    ivrtest::serve(40, 30, [](uint32_t x, uint32_t y) { return (x * 6 + y * 3) % 256; });
    for (const Case& c : cases) {
        // " CAL " only marks where the calibration text goes and is no program, so it cannot be
        // run; the default calibration gets its own run after the loop.
        if (c.text == cal) continue;
        // These settings switch on each tone operator, lookup, invert, smoothing and edge, so one
        // run per halftone sends the longest tone text through the engine together with crop,
        // halftone and size.
        std::string p = CropProgram(0, 0, 41, 31, false) + ToneOperators({30, 70, 10, 10, 1}) + c.text +
                        SizeOperators(81, 61) + " 16 bitmap max_rows ";
        auto out = ivrtest::run(p);
        EXPECT_EQ(out.code, 0) << p;
        EXPECT_GE(out.result.width, 81);  // bilevel rows are whole bytes
    }
    auto out = ivrtest::run(CropProgram(0, 0, 41, 31, false) + kDefaultCalibration + SizeOperators(21, 16));
    EXPECT_EQ(out.code, 0);
}

TEST(ComponentPrograms, CalibrationEntries) {
    // An entry passes only if each of its words is a plain decimal number or a permitted operator,
    // in upper or lower case. A permitted word does not excuse the one beside it: "report lookup"
    // fails although lookup is accepted elsewhere. 0x10 and nan are refused too, though strtod
    // would read both as numbers, so the number check cannot simply rest on it. An empty or blank
    // entry is refused rather than taken as a program that does nothing.
    struct Case {
        const char* text;
        bool allowed;
    } cases[] = {
        {kDefaultCalibration, true},
        {" 0 0 255 255 1 LINEAR LOOKUP .5 Blue_Noise HALFTONE ", true},
        {" 0 22 64 23 128 26 192 79 255 248 5 correction .5 blue_noise halftone ", true},
        {"", false},
        {"   ", false},
        {" evil.cmd cmd ", false},
        {" 1 2 3 tiff ", false},
        {" evil.tif file source ", false},
        {" {x} ", false},
        {" mac { 1 } ", false},
        {" \"name\" ", false},
        {" [1] ", false},
        {" 0x10 linear lookup ", false},
        {" nan linear lookup ", false},
        {" report lookup ", false},
        {" from_tif lookup ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CalibrationAllowed(c.text), c.allowed) << c.text;
}

TEST(ComponentPrograms, CalibrationEntryFromTheSettingsFile) {
    ivrtest::Dir dir;
    // The path lives in the component's global state, so this test takes it over and has to give
    // it back at the end.
    g.iniPath = dir.file("ivrimage.ini");
    // A refused entry gives the built-in default as a whole; nothing of it is kept, even where its
    // tail alone would pass, as in the out.tif case. The last case shows that a refused unnamed
    // entry does not fall through to a good DEFAULT entry either.
    struct Case {
        const char* ini;
        std::string program;
    } cases[] = {
        {"", kDefaultCalibration},
        {"[PRINTERCALIBRATIONS]\nDEFAULT= 0 0 255 255 1 linear lookup .5 blue_noise halftone \n",
         "0 0 255 255 1 linear lookup .5 blue_noise halftone"},
        {"[PRINTERCALIBRATIONS]\nDEFAULT= out.tif tiff 0 0 255 255 1 linear lookup\n", kDefaultCalibration},
        {"[PRINTERCALIBRATIONS]\nDEFAULT= evil cmd\n", kDefaultCalibration},
        {"[PRINTERCALIBRATIONS]\nDEFAULT= x.tif file source\n", kDefaultCalibration},
        {"[PRINTERCALIBRATIONS]\nDEFAULT= m { 1 } m\n", kDefaultCalibration},
        // The entry with no key name comes first.
        {"[PRINTERCALIBRATIONS]\nDEFAULT= 0 0 255 255 1 linear lookup\n= 0 0 255 250 1 linear lookup\n",
         "0 0 255 250 1 linear lookup"},
        {"[PRINTERCALIBRATIONS]\n= evil cmd\nDEFAULT= 0 0 255 255 1 linear lookup\n", kDefaultCalibration},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // Calibration reads it. The file changes between calls, so a value remembered from the
        // first call would fail here.
        std::ofstream(g.iniPath, std::ios::trunc) << c.ini;
        // Blanks at both ends are dropped before comparing, since the default text carries them
        // and an entry from the file need not. An all-blank string becomes empty: the first erase
        // takes everything, and the second then starts at npos + 1, which is 0.
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            return t;
        };
        EXPECT_EQ(trim(Calibration()), trim(c.program)) << c.ini;
    }
    // The directory goes away with this scope, and a path left behind would point later tests at a
    // file that no longer exists.
    g.iniPath.clear();
}

TEST(ComponentPrograms, AutocontrastOnKnownHistograms) {
    // The expected values are written as the arithmetic that gives them, because integer division
    // drops the fraction toward zero. For the flat case -12700 / 255 is -49, so brightness is 51,
    // and -11500 / 255 is -45, so contrast is 55. Rounding down instead would give 50 and 54. The
    // single gray gives 38 and 100, the two-bin case 54 and 77, and the empty one 99 and 100.
    struct Case {
        std::vector<std::pair<int, DWORD>> bins;
        int brightness, contrast;
    } cases[] = {
        // Flat over 1-254: total 254, t = 12; lo = 12, hi = 242.
        {{}, 100 + (-100 * 127) / 255, 100 + (-100 * 115) / 255},
        // One gray level: lo = hi.
        {{{100, 1000}}, 99 * 100 / 255, 100},
        // Bins 0 and 255 are left out.
        {{{0, 5000}, {255, 5000}, {60, 50}, {180, 50}}, 100 + (-100 * 119) / 255, 100 + (-100 * 60) / 255},
        // Nothing in 1-254: every running sum is 0, so both are the last bin.
        {{{0, 10}}, 254 * 100 / 255, 100},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        DWORD bins[256] = {0};
        // The flat case has an empty bin list, so its 254 equal bins are filled in here.
        if (k == 0)
            for (int i = 1; i <= 254; ++i) bins[i] = 1;
        for (auto [i, n] : cases[k].bins) bins[i] = n;
        // No expected result is negative, so an output that Autocontrast leaves unwritten shows up
        // as -1.
        int b = -1, c = -1;
        Autocontrast(bins, &b, &c);
        EXPECT_EQ(b, cases[k].brightness) << k;
        EXPECT_EQ(c, cases[k].contrast) << k;
    }
}

TEST(ComponentPrograms, NaturalSizes) {
    int w = 0, h = 0;
    // Sizes come out at 1440 to the inch: 6000 pixels at 300 per inch are 20 inches, or 28800, and
    // 4000 are 13 1/3 inches, or 19200.
    NaturalSize(6000, 4000, 300, 1, 300, 1, &w, &h);
    EXPECT_EQ(w, 28800);
    EXPECT_EQ(h, 19200);
    // At 200 per inch the picture would be 30 inches wide, 43200 units, which a signed 16-bit word
    // cannot hold. It comes back 4 inches wide instead, with the height following the 3:2 shape:
    // 5760 * 2 / 3 is 3840.
    NaturalSize(6000, 4000, 200, 1, 200, 1, &w, &h);
    EXPECT_EQ(w, 5760);
    EXPECT_EQ(h, 3840);
    NaturalSize(30, 20, 600, 1, 600, 1, &w, &h);  // 0.05 inch wide: scaled up to 4 inches
    EXPECT_EQ(w, 5760);
    EXPECT_EQ(h, 3840);
    NaturalSize(300, 200, 0, 0, 0, 0, &w, &h);  // no resolution: no division by zero
    EXPECT_GT(w, 0);
}

TEST(ComponentPrograms, ResultMapAndGrayThinning) {
    // Listed engine codes fold into a few component codes, and several share 11. Codes without an
    // entry of their own are moved up by 1000, as 1 to 1001 and 47 to 1047. The last two pairs fix
    // the edge of that: 1000 still moves, to 2000, while 1001 is passed through unchanged.
    const std::pair<WORD, WORD> map[] = {{0, 0},    {4, 11},   {10, 11},  {19, 11},  {36, 11},   {37, 11},
                                         {59, 11},  {26, 4},   {33, 5},   {203, 5},  {56, 7},    {201, 9},
                                         {202, 8},  {207, 6},  {1, 1001}, {47, 1047}, {1000, 2000}, {1001, 1001}};
    for (auto [engine, component] : map) EXPECT_EQ(MapEngineResult(engine), component) << engine;
    // Thinning 236 grays must keep both ends, 0 and 235, and the rising order, since the list
    // feeds a correction curve from darkest to lightest. A list already short enough keeps its
    // length.
    std::vector<int> many;
    for (int i = 0; i < 236; ++i) many.push_back(i);
    auto thin = ThinGrays(many, kMaxGrays);
    ASSERT_EQ(thin.size(), 65u);
    EXPECT_EQ(thin.front(), 0);
    EXPECT_EQ(thin.back(), 235);
    EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end()));
    EXPECT_EQ(ThinGrays({0, 128, 255}, kMaxGrays).size(), 3u);
}

// ---- The stored record ----------------------------------------------------------------------
std::vector<BYTE> words(std::initializer_list<std::pair<size_t, WORD>> w, size_t size) {
    // Each pair is a byte offset and the 16-bit value to put there; the rest of the block stays
    // zero. Offsets count bytes, not words, so odd ones such as 143 work.
    std::vector<BYTE> b(size, 0);
    for (auto [at, v] : w) Put16(b.data(), at, v);
    return b;
}

TEST(ComponentRecord, NewRecordGoldenBytes) {
    BYTE r[kRecordSize];
    // Filling with 0xAA first makes any byte that NewRecord fails to set differ from the expected
    // zeros.
    std::memset(r, 0xAA, sizeof r);
    NewRecord(r);
    std::vector<BYTE> expect(kRecordSize, 0);
    // The offsets are plain numbers, not the header's constants: stored records depend on this
    // layout, and a constant that moved would otherwise move the expectation with it. 300 is the
    // version, the four 50s are brightness and contrast in the two settings blocks, and 10104 is
    // the default halftone.
    Put16(expect.data(), 0, 300);
    for (size_t at : {84, 86, 94, 96}) Put16(expect.data(), at, 50);
    Put16(expect.data(), 104, 10104);
    EXPECT_EQ(std::vector<BYTE>(r, r + kRecordSize), expect);
}

TEST(ComponentRecord, Upgrades) {
    BYTE r[kRecordSize];
    // 32 bytes or less: offsets, flags and tone bytes.
    auto small = words({{0, 12}, {2, 5}, {4, 8 | 16 | 1 | 2 | 4}, {6, 0x3300}}, 32);
    // In this oldest layout the first word is the x offset, not a version, so the block's size
    // alone tells it apart. The y offset changes sign on the way, 5 to -5, and the tone byte 0x33,
    // which is 51 of 255, becomes 20 of 100. Only the current settings are filled; the saved ones
    // stay at their defaults.
    ASSERT_EQ(UpgradeRecord(small.data(), small.size(), r), 0);
    EXPECT_EQ(GetSettings(r, kCurrent), (Settings{50, 0x33 * 100 / 255, 50, 50, 1}));
    EXPECT_EQ(GetSettings(r, kSaved), Settings{});
    EXPECT_EQ(Get16(r, kOffsetX), 12);
    EXPECT_EQ(static_cast<SHORT>(Get16(r, kOffsetY)), -5);
    EXPECT_EQ(Get16(r, kVersion), 300);
    // Only the bytes it holds: a 4-byte block has offsets and no flags.
    auto tiny = words({{0, 3}, {2, 4}}, 4);
    ASSERT_EQ(UpgradeRecord(tiny.data(), tiny.size(), r), 0);
    EXPECT_EQ(GetSettings(r, kCurrent), Settings{});
    EXPECT_EQ(UpgradeRecord(tiny.data(), 0, r), 0);
    // Version 200 and 100.
    auto v200 = words({{0, 200}, {58, 7}, {60, 8}, {78, 40}, {80, 60}, {88, 41}, {90, 61}, {96, 1}, {98, 10106}}, 100);
    // Unlike the oldest layout, version 200 keeps the sign of its y offset, so 8 stays 8. Its two
    // settings blocks start 10 bytes apart, at 78 and 88, and must not be swapped.
    ASSERT_EQ(UpgradeRecord(v200.data(), v200.size(), r), 0);
    EXPECT_EQ(GetSettings(r, kSaved), (Settings{40, 60, 0, 0, 0}));
    EXPECT_EQ(GetSettings(r, kCurrent), (Settings{41, 61, 0, 0, 1}));
    EXPECT_EQ(Get16(r, kHalftone), 10106);
    EXPECT_EQ(Get16(r, kOffsetX), 7);
    EXPECT_EQ(Get16(r, kOffsetY), 8);
    auto v100 = words({{0, 100}, {143, 10}, {153, 20}, {163, 10102}}, 170);
    ASSERT_EQ(UpgradeRecord(v100.data(), v100.size(), r), 0);
    EXPECT_EQ(GetSettings(r, kSaved).brightness, 10);
    EXPECT_EQ(GetSettings(r, kCurrent).brightness, 20);
    EXPECT_EQ(Get16(r, kHalftone), 10102);
    // A version 100 block too short for its halftone keeps the default.
    auto v100short = words({{0, 100}, {143, 10}}, 160);
    // The block ends at 160, but the current settings would fill bytes 153 to 162 and the halftone
    // starts at 163. Settings that are cut off are dropped whole, so the defaults stand.
    ASSERT_EQ(UpgradeRecord(v100short.data(), v100short.size(), r), 0);
    EXPECT_EQ(Get16(r, kHalftone), 10104);
    EXPECT_EQ(GetSettings(r, kCurrent), Settings{});
    // Unknown versions.
    for (WORD v : {150, 0, 301, 299}) {
        auto bad = words({{0, v}}, 64);
        EXPECT_EQ(UpgradeRecord(bad.data(), bad.size(), r), 11) << v;
    }
}

TEST(ComponentRecord, HostileStoredRecordsBringBackNothingLive) {
    BYTE stored[kRecordSize];
    // Every field starts as all ones, with only the version made valid, so whatever the upgrade
    // does not reset or clamp shows up below.
    std::memset(stored, 0xFF, sizeof stored);
    Put16(stored, kVersion, 300);
    Put16(stored, kHalftone, 9999);
    BYTE r[kRecordSize];
    ASSERT_EQ(UpgradeRecord(stored, sizeof stored, r), 0);
    // These words describe a picture in use, such as its open state and cached bitmap. They mean
    // nothing once a record has been stored and loaded again, so each must start from zero
    // whatever the block held.
    for (size_t at : {kActive, kOpen, kDialogShown, kCacheW, kCacheH, kCacheBitmap, kMenu, kBandPresent, kBandWidth,
                      kBandStride, kOpenFlag})
        EXPECT_EQ(Get16(r, at), 0) << at;
    for (size_t at = kStreamProcs; at < kStreamProcs + 28; ++at) EXPECT_EQ(r[at], 0) << at;
    for (size_t at = kBandOfs; at < kBandOfs + kBandOfsSize; ++at) EXPECT_EQ(r[at], 0) << at;
    for (size_t at = kContext2; at < kRecordSize; ++at) EXPECT_EQ(r[at], 0) << at;
    // 0xFFFF settings read as negative: clamped to 0; invert to 1; the halftone to 10104.
    EXPECT_EQ(GetSettings(r, kCurrent), (Settings{0, 0, 0, 0, 1}));
    EXPECT_EQ(Get16(r, kHalftone), 10104);
    // The upper limit is tried far outside, at 250, and one step past, at 101; both come down to
    // 100.
    Put16(stored, kCurrent, 250);
    Put16(stored, kCurrent + 2, 101);
    ASSERT_EQ(UpgradeRecord(stored, sizeof stored, r), 0);
    EXPECT_EQ(GetSettings(r, kCurrent).brightness, 100);
    EXPECT_EQ(GetSettings(r, kCurrent).contrast, 100);
    // What it stored that is the picture's own stays.
    Put16(stored, kNaturalW, 1440);
    Put16(stored, kOffsetX, 33);
    ASSERT_EQ(UpgradeRecord(stored, sizeof stored, r), 0);
    EXPECT_EQ(Get16(r, kNaturalW), 1440);
    EXPECT_EQ(Get16(r, kOffsetX), 33);
}

}  // namespace
