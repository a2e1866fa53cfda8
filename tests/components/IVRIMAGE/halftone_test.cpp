// Halftones: threshold, error diffusion in its variants, screens and their patterns.
#include <gtest/gtest.h>

#include "engine.h"
#include "fixture.h"

using namespace ivrtest;

namespace {

Outcome go(const std::string& program) { return run(" tiffprocs source " + program); }

TEST(Halftone, Threshold) {
    serve(16, 1, [](uint32_t x, uint32_t) { return x < 8 ? 126 : 127; });
    Outcome r = go(" 127 threshold halftone ");
    ASSERT_EQ(r.code, 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(r.rows[0][size_t(x)], x < 8 ? 0 : 255) << x;
}

TEST(Halftone, ErrorDiffusionFirstPixels) {
    // Floyd-Steinberg: output pixel j is input pixel j + 1.
    struct Case {
        int value;
        uint8_t first, second;
    };
    for (Case c : {Case{128, 255, 0}, Case{126, 0, 255}}) {
        SCOPED_TRACE(c.value);
        serve(18, 3, [&](uint32_t, uint32_t) { return c.value; });
        Outcome r = go(" lo1 halftone ");
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.result.width, 16);
        EXPECT_EQ(r.rows[0][0], c.first);
        EXPECT_EQ(r.rows[0][1], c.second);
    }
    // The methods without a halftone of their own run as LO1.
    for (const char* m : {"dither", "lo2", "hi", "e1", "better_dot", "calibrated", "modulate"}) {
        serve(18, 3, [](uint32_t x, uint32_t y) { return x * 13 + y * 7; });
        Outcome a = go(std::string(" ") + m + " halftone ");
        serve(18, 3, [](uint32_t x, uint32_t y) { return x * 13 + y * 7; });
        Outcome b = go(" lo1 halftone ");
        EXPECT_EQ(a.rows, b.rows) << m;
    }
}

TEST(Halftone, CorrectionLevels) {
    serve(12, 2, [](uint32_t, uint32_t) { return 40; });
    Outcome r = go(" 0 22 64 23 128 26 192 79 255 248 5 correction lo1 halftone ");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.result.levels, 256);
    EXPECT_EQ(r.result.width, 10);  // more than 2 levels: no rounding to 8
    // 40 is level 3 (64), error -24: the next pixel gets 40 - 10 = 30, level 2.
    EXPECT_EQ(r.rows[0][0], 3);
    EXPECT_EQ(r.rows[0][1], 2);
}

TEST(Halftone, Screens) {
    // 2 x 2 cells, order 0 1 / 3 2: level 1 lights the cell of 0; level 3 those of 0, 1, 2.
    serve(2, 1, [](uint32_t x, uint32_t) { return x ? 3 : 1; });
    Outcome r = go(" 0 1 3 2 2 2 1 2 screen halftone 4 2 crop_output ");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.rows, (std::vector<std::vector<uint8_t>>{{255, 0, 255, 255}, {0, 0, 0, 255}}));
    // 4 x 4 pattern table: level 16 all cells, 0 none, 1 only the cell of 15.
    const std::string four = " 12 4 8 13 11 0 1 5 7 3 2 9 15 10 6 14 4 4 1 4 screen halftone 12 4 crop_output ";
    serve(3, 1, [](uint32_t x, uint32_t) { return x == 0 ? 16 : x == 1 ? 0 : 1; });
    Outcome f = go(four);
    ASSERT_EQ(f.code, 0);
    ASSERT_EQ(f.rows.size(), 4u);
    ASSERT_EQ(f.result.width, 12);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 12; ++col) {
            bool lit = col < 4 || (col == 8 && row == 3);
            EXPECT_EQ(f.rows[size_t(row)][size_t(col)], lit ? 255 : 0) << row << "," << col;
        }
    // A 4 x 4 cell screen with factor 1 keeps the size (a multiple of 8 wide) and is bilevel.
    serve(20, 8, [](uint32_t x, uint32_t) { return x * 12; });
    Outcome one = go(" 12 4 8 13 11 0 1 5 7 3 2 9 15 10 6 14 4 4 1 1 screen halftone ");
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(one.result.width, 16);
    EXPECT_EQ(one.result.rows, 8);
    EXPECT_EQ(one.result.levels, 2);
}

TEST(Halftone, BlueNoiseAndCalibration) {
    auto picture = [] { serve(64, 16, [](uint32_t x, uint32_t y) { return 60 + x + y; }); };
    picture();
    Outcome a = go(" blue_noise halftone ");
    picture();
    Outcome b = go(" blue_noise halftone ");
    ASSERT_EQ(a.code, 0);
    EXPECT_NE(a.rows, b.rows);  // the generator goes on from run to run
    // 16-bit precision through the calibration table: bilevel rows, mostly white for light gray.
    serve(64, 16, [](uint32_t, uint32_t) { return 200; });
    Outcome c = go(" -345.22 408.623 -5.0076 0.0319188 -9.96519e-5 1.20733e-7 0 0 255 16320 5 polynomial lookup "
               ".25 blue_noise halftone ");
    ASSERT_EQ(c.code, 0);
    EXPECT_TRUE(ivr::lib().engine == nullptr);
    int white = 0;
    for (const auto& row : c.rows)
        for (uint8_t v : row) white += v != 0;
    EXPECT_GT(white, 64 * 15 * 6 / 10);
    EXPECT_LT(white, 64 * 15);
}

}  // namespace
