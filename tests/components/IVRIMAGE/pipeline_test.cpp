// The row pipeline and the tone and geometry operators: row counts, widths, bands,
// callbacks, side outputs, histograms, lookups, convolutions, resizing.
#include <gtest/gtest.h>

#include "engine.h"
#include "fixture.h"

using namespace ivrtest;

namespace {

void serveFlat(uint32_t w, uint32_t h, int v) {
    serve(w, h, [v](uint32_t, uint32_t) { return v; });
}

Outcome go(const std::string& program) { return run(" tiffprocs source " + program); }

TEST(Pipeline, RowCountsAndWidths) {
    struct Case {
        const char* name;
        uint32_t w, h;
        const char* program;
        WORD width, rows;
    };
    const Case cases[] = {
        {"crop height 1: one band of one row", 50, 30, "0 5 50 1 crop", 50, 1},
        {"3 x 3 convolution: two rows fewer", 40, 30, "1 1 1 1 1 1 1 1 1 1.0 9 3 3 convolve", 38, 28},
        {"two convolutions in a row", 40, 30, "50 smooth 100 edge_enhance", 36, 26},
        {"threshold: width to a multiple of 8", 101, 5, "127 threshold halftone", 96, 5},
        {"screen factor 4: four times, multiple of 2", 100, 3,
         "12 4 8 13 11 0 1 5 7 3 2 9 15 10 6 14 4 4 1 4 screen halftone", 400, 3},
        {"the same, all rows asked for", 100, 3,
         "12 4 8 13 11 0 1 5 7 3 2 9 15 10 6 14 4 4 1 4 screen halftone 400 12 crop_output", 400, 12},
        {"error diffusion: margins and a multiple of 8", 50, 10, "lo1 halftone", 48, 9},
        {"crop_output cuts the rows", 20, 30, "20 12 crop_output", 20, 12},
        {"resize enlarging", 10, 10, "25 17 resize", 25, 17},
        {"resize reducing with pre-reduction", 1000, 20, "300 10 resize", 300, 10},
        {"resize from one row", 30, 1, "60 5 resize", 60, 5},
        {"resize to one row", 30, 20, "15 1 resize", 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.w, c.h, [](uint32_t x, uint32_t y) { return (x * 3 + y * 7) & 0xFF; });
        Outcome r = go(c.program);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.result.width, c.width);
        EXPECT_EQ(r.result.rows, c.rows);
        EXPECT_EQ(r.rows.size(), c.rows);
    }
}

TEST(Pipeline, CallbackBuffersAndRowOrder) {
    serve(9, 40, [](uint32_t x, uint32_t y) { return y * 5 + x; });
    Outcome r = go(" 16 bitmap max_rows ");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.result.rowsPerCallback, 16);
    EXPECT_EQ(r.result.stride, 12);
    EXPECT_EQ(r.result.levels, 256);
    EXPECT_EQ(r.callRows, (std::vector<int>{16, 16, 8}));
    // 8-bit rows arrive bottom-up within a call; put back in order they are the picture.
    for (uint32_t y = 0; y < 40; ++y) EXPECT_EQ(r.rows[y][0], y * 5) << y;
    // Bilevel rows come top-down, packed, with two 0xFF bytes after the last pixel byte
    // inside the stride (24 pixels: 3 bytes, stride 4).
    serveFlat(26, 8, 255);
    Outcome b = go(" 127 threshold halftone 4 bitmap max_rows ");
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(b.result.width, 24);
    EXPECT_EQ(b.result.stride, 4);
    EXPECT_EQ(b.result.pixelsPerByte, 8);
    EXPECT_EQ(b.result.levels, 2);
    for (const auto& row : b.packed) EXPECT_EQ(row, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    serveFlat(8, 3, 0);
    Outcome z = go(" 127 threshold halftone ");
    for (const auto& row : z.packed) EXPECT_EQ(row, (std::vector<uint8_t>{0x00, 0xFF}));
}

TEST(Pipeline, RowsPerCallbackAutomaticIsKept) {
    ivr::lib().bitmapRows = 0;
    serveFlat(10, 30, 1);
    Outcome a = go("");
    ASSERT_EQ(a.code, 0);
    const WORD first = a.result.rowsPerCallback;
    EXPECT_GE(first, 1);
    serveFlat(10, 30, 1);
    Outcome b = go(" 1 1 1 1 1 1 1 1 1 1.0 9 3 3 convolve ");
    EXPECT_EQ(b.result.rowsPerCallback, first);
}

TEST(Pipeline, HistogramAndSideOutput) {
    serve(16, 10, [](uint32_t x, uint32_t) { return x * 16; });
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source ")->error, 0);
    DWORD bins[256];
    ASSERT_EQ(IpGetHistogram(bins), 0);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(bins[v], v % 16 == 0 ? 10u : 0u) << v;
    IpShutdown();
    // Rows of a tall picture are sampled: the first and last 8 and every step-th row.
    serveFlat(4, 1000, 7);
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source 0 0 255 255 1 linear lookup ")->error, 0);
    ASSERT_EQ(IpGetHistogram(bins), 0);
    // Rows 0-7, 993-999 and every sixth (1000 / 200 + 1): 179 rows of 4 pixels.
    EXPECT_EQ(bins[7], 4u * 179);
    IpShutdown();
    // A side output of the resized rows; the source's lookup moves to the resize stage.
    Dir d;
    const std::string side = d.file("side.tif");
    serve(40, 20, [](uint32_t x, uint32_t y) { return x + y; });
    Outcome r = go(" 0 255 255 0 1 linear lookup 20 10 resize \"" + side + "\" tiff ");
    ASSERT_EQ(r.code, 0);
    std::vector<uint8_t> written = magickGray(side);
    ASSERT_EQ(written.size(), 200u);
    std::vector<uint8_t> shown = pixels(r);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], 255 - written[i]) << i;
    // A side output of the source and the output TIFF in the same run.
    const std::string src = d.file("src.tif"), out = d.file("out.tif");
    serve(40, 20, [](uint32_t x, uint32_t y) { return x * y; });
    Outcome both = run(" tiffprocs source \"" + src + "\" tiff 127 threshold halftone ", out.c_str(), false);
    ASSERT_EQ(both.code, 0);
    EXPECT_EQ(magickGray(src).size(), 800u);
    EXPECT_EQ(magickGray(out).size(), 800u);
}

TEST(Operators, Lookups) {
    serve(256, 1, [](uint32_t x, uint32_t) { return x; });
    Outcome inv = go(" 0 255 255 0 1 linear lookup ");
    for (int v = 0; v < 256; ++v) ASSERT_EQ(inv.rows[0][size_t(v)], 255 - v);
    serve(256, 1, [](uint32_t x, uint32_t) { return x; });
    Outcome last = go(" 0 0 200 100 1 linear lookup ");
    EXPECT_EQ(last.rows[0][100], 50);
    for (int v = 200; v < 256; ++v) ASSERT_EQ(last.rows[0][size_t(v)], 100);
    // Two lookups compose, the later applied after the earlier.
    serve(256, 1, [](uint32_t x, uint32_t) { return x; });
    Outcome two = go(" 0 255 255 0 1 linear lookup 0 0 255 127 1 linear lookup ");
    EXPECT_EQ(two.rows[0][0], 127);
    EXPECT_EQ(two.rows[0][255], 0);
    // Methods without a meaning of their own attach the identity.
    serve(256, 1, [](uint32_t x, uint32_t) { return x; });
    EXPECT_EQ(go(" histoeq lookup ").rows[0][77], 77);

    // 16-bit tables stay with the engine for the halftone.
    serveFlat(8, 2, 0);
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source 0 0 200 8000 1 int linear lookup ")->error, 0);
    std::vector<WORD> t = ivr::lib().engine->tone16;
    ASSERT_EQ(t.size(), 256u);
    EXPECT_EQ(t[100], 4000);
    for (int v = 201; v < 256; ++v) EXPECT_EQ(t[size_t(v)], 16320);
    IpShutdown();
    serveFlat(8, 2, 0);
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source -345.22 408.623 -5.0076 0.0319188 -9.96519e-5 1.20733e-7 0 0 255 16320 5 "
                        "polynomial lookup ")
                  ->error,
              0);
    t = ivr::lib().engine->tone16;
    EXPECT_EQ(t[0], 0);
    EXPECT_NEAR(t[32], 8530, 40);
    EXPECT_EQ(t[255], 16320);
    IpShutdown();
}

TEST(Operators, CorrectionLevels) {
    serveFlat(8, 2, 0);
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source 0 22 64 23 128 26 192 79 255 248 5 correction ")->error, 0);
    EXPECT_EQ(ivr::lib().engine->corrLevels, (std::vector<uint8_t>{0, 1, 4, 64, 255}));
    IpShutdown();
}

TEST(Operators, Convolutions) {
    auto kernelOf = [](const std::string& program) {
        serveFlat(8, 8, 0);
        IpCloseSource();
        EXPECT_EQ(IpPrepare((" tiffprocs source " + program).c_str())->error, 0);
        const ivr::Stage* s = ivr::lib().engine->source->next;
        std::pair<int, WORD> k{s->convolve->kind, s->convolve->strength};
        IpShutdown();
        return k;
    };
    EXPECT_EQ(kernelOf("1 1 1 1 1 1 1 1 1 1.0 9 3 3 convolve"), (std::pair<int, WORD>{2, 257}));
    EXPECT_EQ(kernelOf("1 1 1 1 1 1 1 1 1 .5 9 3 3 convolve"), (std::pair<int, WORD>{3, 0x2040}));
    EXPECT_EQ(kernelOf("-1 -1 -1 -1 9 -1 -1 -1 -1 1.0 1 3 3 convolve"), (std::pair<int, WORD>{4, 257}));
    EXPECT_EQ(kernelOf("-1 -1 -1 -1 9 -1 -1 -1 -1 .5 1 3 3 convolve"), (std::pair<int, WORD>{5, 0x2040}));
    EXPECT_EQ(kernelOf("1 2 1 1.0 1 3 1 convolve").first, 1);
    EXPECT_EQ(kernelOf("50 smooth").first, 3);
    EXPECT_EQ(kernelOf("100 smooth").first, 2);
    EXPECT_EQ(kernelOf("50 edge_enhance").first, 5);
    EXPECT_EQ(kernelOf("80 50 edge_enhance").first, 6);

    // Half-strength smoothing blends half of the average into the pixel.
    serve(3, 3, [](uint32_t x, uint32_t y) { return x == 1 && y == 1 ? 90 : 0; });
    Outcome half = go(" 1 1 1 1 1 1 1 1 1 .5 9 3 3 convolve ");
    ASSERT_EQ(half.rows.size(), 1u);
    EXPECT_EQ(half.rows[0][0], (32 * 90 + 32 * 10) / 64);
    // A zero divisor counts as 1.
    serve(3, 3, [](uint32_t, uint32_t) { return 10; });
    Outcome zero = go(" 0 0 0 0 2 0 0 0 0 1.0 0 3 3 convolve ");
    ASSERT_EQ(zero.code, 0);
    EXPECT_EQ(zero.rows[0][0], 20);
    // General kernels: weights, divisor, clamping.
    serve(4, 1, [](uint32_t x, uint32_t) { return x * 100; });
    Outcome k = go(" 1 1 1.0 2 2 1 convolve ");
    ASSERT_EQ(k.code, 0);
    EXPECT_EQ(k.rows[0][0], 50);
    EXPECT_EQ(k.rows[0][1], 150);
}

TEST(Operators, Resize) {
    // 1000 wide to 300: pre-reduction by 2, then 500 -> 300.
    serveFlat(1000, 4, 9);
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source 300 4 resize ")->error, 0);
    const ivr::Engine& e = *ivr::lib().engine;
    EXPECT_EQ(e.src.hShift, 1);
    EXPECT_EQ(e.source->next->resize->srcW, 500);
    IpShutdown();
    // A crop after the resize hands it rows of 60, not 101: the resize reads only those and
    // repeats the last pixel out to its 101.
    serveFlat(101, 8, 9);
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source 80 4 resize 0 0 60 8 crop ")->error, 0);
    const ivr::Stage* st = ivr::lib().engine->source;
    while (st && st->type != ivr::kResizeStage) st = st->next;
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->resize->srcW, 101);
    EXPECT_EQ(st->resize->rowW, 60);
    IpShutdown();
    serveFlat(1000, 4, 9);
    EXPECT_EQ(go(" 7 4 resize ").code, 47);
    // Results are counted in words: a plan wider or longer than 65535 is refused.
    const std::string quadruple = " 12 4 8 13 11 0 1 5 7 3 2 9 15 10 6 14 4 4 1 4 screen halftone ";
    serveFlat(20000, 2, 9);
    EXPECT_EQ(go(quadruple).code, 32);
    serveFlat(2, 20000, 9);
    EXPECT_EQ(go(quadruple).code, 32);
    serveFlat(16000, 2, 9);
    EXPECT_EQ(go(quadruple).code, 0);
    // Enlarging replicates, reducing by two averages pairs.
    serve(2, 2, [](uint32_t x, uint32_t y) { return 10 * x + 100 * y; });
    Outcome up = go(" 4 4 resize ");
    ASSERT_EQ(up.code, 0);
    EXPECT_EQ(up.rows, (std::vector<std::vector<uint8_t>>{{0, 0, 10, 10}, {0, 0, 10, 10}, {100, 100, 110, 110}, {100, 100, 110, 110}}));
    serve(8, 1, [](uint32_t x, uint32_t) { return 20 * x; });
    Outcome down = go(" 4 1 resize ");
    ASSERT_EQ(down.code, 0);
    EXPECT_EQ(down.rows[0], (std::vector<uint8_t>{10, 50, 90, 130}));
    serve(1, 6, [](uint32_t, uint32_t y) { return 20 * y; });
    Outcome vdown = go(" 1 3 resize ");
    ASSERT_EQ(vdown.code, 0);
    ASSERT_EQ(vdown.rows.size(), 3u);
    EXPECT_EQ(vdown.rows[0][0], 10);
    EXPECT_EQ(vdown.rows[2][0], 90);
}

}  // namespace
