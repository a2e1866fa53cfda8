// Turns, the colour cube, the sixteen standard colours and both error diffusions, each
// against a per-pixel reference written here from the pixel rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pixels.h"

namespace {

using bmp::getPixel;
using bmp::rowStride;
using bmp::setPixel;

// One image in memory: h rows of w pixels, each padded to the stride. It starts out all zero, and
// the padding checks below depend on that, because setPixel only ever touches bits that belong to
// pixels here. Row 0 is the first row in memory; whether it is handled first or last is up to each
// test.
struct Rows {
    DWORD w, h;
    WORD bits;
    std::vector<BYTE> b;
    Rows(DWORD w_, DWORD h_, WORD bits_) : w(w_), h(h_), bits(bits_), b(size_t(rowStride(w_, bits_)) * h_, 0) {}
    BYTE* row(DWORD i) { return b.data() + size_t(i) * rowStride(w, bits); }
    const BYTE* row(DWORD i) const { return b.data() + size_t(i) * rowStride(w, bits); }
    // Takes the column first and then the row. The padding loops pass an x beyond w on purpose, to
    // read the bits behind the last pixel.
    DWORD at(DWORD x, DWORD i) const { return getPixel(row(i), x, bits); }
};

// The fixed seed gives the same picture on every run, so a failure can be repeated.
Rows randomRows(DWORD w, DWORD h, WORD bits, unsigned seed) {
    Rows r(w, h, bits);
    std::mt19937 g(seed);
    // Keeps a value within one pixel: 4 bits give 16 - 1 = 15.
    DWORD mask = bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
    for (DWORD i = 0; i < h; ++i)
        for (DWORD x = 0; x < w; ++x) setPixel(r.row(i), x, bits, g() & mask);
    return r;
}

// Bytes round up to whole bytes and strides to multiples of four: 33 pixels of 1 bit need 5 bytes
// and take 8, while 5 pixels of 4 bits are 20 bits, so 3 bytes.
TEST(Pixels, RowBytesAndStride) {
    EXPECT_EQ(bmp::rowBytes(3, 1), 1u);
    EXPECT_EQ(rowStride(3, 1), 4u);
    EXPECT_EQ(bmp::rowBytes(5, 24), 15u);
    EXPECT_EQ(rowStride(5, 24), 16u);
    EXPECT_EQ(bmp::rowBytes(33, 1), 5u);
    EXPECT_EQ(rowStride(33, 1), 8u);
    EXPECT_EQ(bmp::rowBytes(5, 4), 3u);
}

TEST(Pixels, QuarterTurnOfThreeByTwo) {
    Rows s(3, 2, 8);
    BYTE v[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (DWORD i = 0; i < 2; ++i)
        for (DWORD j = 0; j < 3; ++j) s.row(i)[j] = v[i][j];
    // Width and height change places. The 3 at row 0, column 2 lands at row 3 - 1 - 2 = 0, column
    // 0, and the 6 below it lands beside it.
    Rows d(2, 3, 8);
    bmp::quarterTurn(s.b.data(), d.b.data(), 3, 2, 8);
    BYTE want[3][2] = {{3, 6}, {2, 5}, {1, 4}};
    for (DWORD i = 0; i < 3; ++i)
        for (DWORD j = 0; j < 2; ++j) EXPECT_EQ(d.row(i)[j], want[i][j]) << i << "," << j;
}

// Every depth and odd sizes: pixel (row i, column j) lands at row w-1-j, column i, and the
// padding stays zero.
TEST(Pixels, QuarterTurnEveryDepth) {
    for (WORD bits : {1, 4, 8, 24})
        for (auto [w, h] : {std::pair<DWORD, DWORD>{9, 10}, {13, 7}, {1, 1}, {16, 17}, {3, 2}}) {
            Rows s = randomRows(w, h, bits, w * 31 + h + bits);
            Rows d(h, w, bits);
            bmp::quarterTurn(s.b.data(), d.b.data(), w, h, bits);
            // Mismatches are counted and reported once per size, not once per pixel. The count
            // runs on into the padding check, so a wrong pixel fails both expectations.
            size_t bad = 0;
            for (DWORD i = 0; i < h; ++i)
                for (DWORD j = 0; j < w; ++j) bad += d.at(i, w - 1 - j) != s.at(j, i);
            EXPECT_EQ(bad, 0u) << bits << " bits " << w << "x" << h;
            // The destination is h pixels wide, so its padding starts at x = h. With h = 10 at 1
            // bit the stride is 4 bytes and x runs from 10 to 31.
            for (DWORD i = 0; i < w; ++i)
                for (DWORD x = h; x < rowStride(h, bits) * 8 / bits; ++x) bad += d.at(x, i) != 0;
            EXPECT_EQ(bad, 0u) << "padding, " << bits << " bits " << w << "x" << h;
        }
    // 1 bit, 9 x 10: rows of 4 bytes; the two leftover source rows fill bits 0x80 and 0x40
    // of each destination row's second byte.
    Rows s(9, 10, 1);
    // Two bytes cover the 9 pixels and also set the seven bits behind them, so here, unlike in the
    // random images, the source's padding is not zero.
    for (DWORD i = 8; i < 10; ++i) std::fill(s.row(i), s.row(i) + 2, 0xFF);
    Rows d(10, 9, 1);
    bmp::quarterTurn(s.b.data(), d.b.data(), 9, 10, 1);
    EXPECT_EQ(rowStride(10, 1), 4u);
    for (DWORD i = 0; i < 9; ++i) {
        EXPECT_EQ(d.row(i)[0], 0);
        EXPECT_EQ(d.row(i)[1], 0xC0);
    }
}

TEST(Pixels, HalfTurnEveryDepth) {
    for (WORD bits : {1, 4, 8, 24})
        for (auto [w, h] : {std::pair<DWORD, DWORD>{13, 5}, {3, 4}, {8, 1}, {1, 3}}) {
            Rows s = randomRows(w, h, bits, w + h * 7 + bits);
            // Padding bits of the source stay as they were: zero.
            Rows d = s;
            // The turn works in place, so s keeps the untouched picture to compare with. At 13
            // pixels of 1 bit, 3 bits of the second byte are spare; reversing whole bytes alone
            // would bring those to the front, which the pixel and padding checks would catch.
            bmp::halfTurn(d.b.data(), rowStride(w, bits), w, h, bits);
            size_t bad = 0;
            for (DWORD i = 0; i < h; ++i)
                for (DWORD x = 0; x < w; ++x) bad += d.at(x, i) != s.at(w - 1 - x, h - 1 - i);
            for (DWORD i = 0; i < h; ++i)
                for (DWORD x = w; x < rowStride(w, bits) * 8 / bits; ++x) bad += d.at(x, i) != 0;
            EXPECT_EQ(bad, 0u) << bits << " bits " << w << "x" << h;
        }
}

// Values 0 to 3 keep their number in the wider pixel. Seven pixels end partway through a byte at
// both depths: 14 bits in the source, 28 in the destination.
TEST(Pixels, ExpandTwoBits) {
    Rows s = randomRows(7, 3, 2, 5);
    Rows d(7, 3, 4);
    bmp::expand2to4(s.b.data(), d.b.data(), 7, 3);
    for (DWORD i = 0; i < 3; ++i)
        for (DWORD x = 0; x < 7; ++x) EXPECT_EQ(d.at(x, i), s.at(x, i));
}

TEST(Pixels, UnturnRectangles) {
    auto eq = [](RECT a, RECT b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; };
    // Three turns: x comes from 50 - y and y from x, so left = 50 - 20 = 30 and right = 50 - 0.
    // One turn takes x from y and y from 40 - x, and two turns subtract from both sizes. Left and
    // right, or top and bottom, swap where a subtraction reverses them, so the result stays
    // ordered.
    EXPECT_TRUE(eq(bmp::unturn({0, 0, 10, 20}, 3, 40, 50), {30, 0, 50, 10}));
    EXPECT_TRUE(eq(bmp::unturn({1, 2, 5, 9}, 1, 40, 50), {2, 35, 9, 39}));
    EXPECT_TRUE(eq(bmp::unturn({1, 2, 5, 9}, 2, 40, 50), {35, 41, 39, 48}));
    EXPECT_TRUE(eq(bmp::unturn({1, 2, 5, 9}, 0, 40, 50), {1, 2, 5, 9}));
}

TEST(Pixels, CubeLevelsAndIndexes) {
    EXPECT_EQ(bmp::cubeLevel(24), 0);
    EXPECT_EQ(bmp::cubeLevel(25), 1);
    EXPECT_EQ(bmp::cubeLevel(228), 4);
    EXPECT_EQ(bmp::cubeLevel(229), 5);
    EXPECT_EQ(bmp::cubeLevel(255), 5);
    // The index is 36 x red + 6 x green + blue, so the top level 5 in each gives 180 + 30 + 5 =
    // 215.
    EXPECT_EQ(bmp::cubeIndex(255, 255, 255), 215);
    EXPECT_EQ(bmp::cubeIndex(0, 0, 0), 0);
    EXPECT_EQ(bmp::cubeIndex(0, 0, 40), 1);
    PALETTEENTRY e[216];
    bmp::fillCubePalette(e);
    // Entry 94 has levels 2, 3 and 4; each level is worth 51, hence 102, 153 and 204.
    EXPECT_EQ(e[36 * 2 + 6 * 3 + 4].peRed, 102);
    EXPECT_EQ(e[36 * 2 + 6 * 3 + 4].peGreen, 153);
    EXPECT_EQ(e[36 * 2 + 6 * 3 + 4].peBlue, 204);
    EXPECT_EQ(e[7].peFlags, PC_NOCOLLAPSE);
}

TEST(Pixels, NearestStandardColour) {
    EXPECT_EQ(bmp::nearestStandard(200, 200, 200), 7);
    EXPECT_EQ(bmp::nearestStandard(100, 100, 100), 8);
    EXPECT_EQ(bmp::nearestStandard(250, 10, 10), 9);
    EXPECT_EQ(bmp::nearestStandard(64, 0, 0), 0);
    EXPECT_EQ(bmp::nearestStandard(255, 255, 255), 15);
}

TEST(Pixels, StandardColourTable) {
    std::vector<RGBQUAD> t;
    // RGBQUAD starts with blue while kStandard starts with red, hence the indexes 2, 1, 0. The
    // table is filled backwards to show that the order of the colours does not matter.
    for (int i = 15; i >= 0; --i) t.push_back({bmp::kStandard[i][2], bmp::kStandard[i][1], bmp::kStandard[i][0], 0});
    EXPECT_TRUE(bmp::standardTable(t.data(), 16));
    std::vector<RGBQUAD> more = t;
    // The extra entry repeats a colour already in the table, so the refusal cannot come from a
    // foreign colour.
    more.push_back(t[0]);
    EXPECT_FALSE(bmp::standardTable(more.data(), 17));
    t[3] = RGBQUAD{64, 0, 0, 0};  // (0, 0, 64)
    EXPECT_FALSE(bmp::standardTable(t.data(), 16));
}

// ---- Error diffusion: references written pixel by pixel ----

int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Image as int[y][x][c] (c: blue, green, red) in arrival order; `carry` joins tiles.
struct Reference {
    // Error left for the next tile's first row, stored as 128 + error and clamped to 0..255, so
    // 128 means none. Tiles run through one Reference must have the same width.
    std::vector<int> carry;  // 3 per pixel, empty at first
    // Returns the chosen index of each pixel, rows in arrival order.
    template <class Pick, class Share>
    std::vector<int> run(std::vector<std::vector<int>> img, DWORD w, Pick pick, Share share) {
        DWORD h = DWORD(img.size());
        std::vector<int> out(size_t(w) * h);
        if (!carry.empty())
            for (DWORD i = 0; i < 3 * w; ++i) img[0][i] = clamp(img[0][i] + carry[i] - 128);
        std::vector<int> below(3 * w);
        for (DWORD y = 0; y < h; ++y) {
            std::vector<int>& cur = img[y];
            // The last row has no successor in the tile, so its downward shares collect in
            // `below`, which starts at the neutral 128.
            std::vector<int>& nxt = y + 1 < h ? img[y + 1] : below;
            if (y + 1 == h) std::fill(below.begin(), below.end(), 128);
            for (DWORD x = 0; x < w; ++x) {
                int col[3];
                out[size_t(y) * w + x] = pick(cur[3 * x], cur[3 * x + 1], cur[3 * x + 2], col);
                for (int c = 0; c < 3; ++c) {
                    int big, small;
                    share(cur[3 * x + c] - col[c], &big, &small);
                    // Each addition is clamped at once, so the order of the shares matters: 250 +
                    // 20 - 10 ends at 245, not 260 - 10 = 250. Shares that would fall outside the
                    // left or right edge are dropped.
                    if (x + 1 < w) cur[3 * (x + 1) + c] = clamp(cur[3 * (x + 1) + c] + big);
                    nxt[3 * x + c] = clamp(nxt[3 * x + c] + big);
                    if (x > 0) nxt[3 * (x - 1) + c] = clamp(nxt[3 * (x - 1) + c] + small);
                    if (x + 1 < w) nxt[3 * (x + 1) + c] = clamp(nxt[3 * (x + 1) + c] + small);
                }
            }
        }
        carry = below;
        return out;
    }
};

int refCube(int b, int g, int r, int* col) {
    // Counts the thresholds reached: 130 passes 25, 76 and 127, so it is level 3, colour 153.
    auto lv = [](int v) { return (v >= 25) + (v >= 76) + (v >= 127) + (v >= 178) + (v >= 229); };
    col[0] = 51 * lv(b), col[1] = 51 * lv(g), col[2] = 51 * lv(r);
    return 36 * lv(r) + 6 * lv(g) + lv(b);
}
// Division truncates towards zero: an error of -11 gives -33 / 8 = -4, then -4 / 3 = -1.
void refCubeShare(int e, int* big, int* small) {
    *big = (3 * e) / 8;
    *small = *big / 3;
}
// Uses the engine's own colour choice, so the comparison tests the diffusion;
// NearestStandardColour tests the choice. The arguments arrive blue first and are passed on red
// first.
int refSixteen(int b, int g, int r, int* col) {
    int i = bmp::nearestStandard(r, g, b);
    col[0] = bmp::kStandard[i][2], col[1] = bmp::kStandard[i][1], col[2] = bmp::kStandard[i][0];
    return i;
}
// Shifts round down where refCubeShare truncates: -11 gives -33 >> 3 = -5 and -11 >> 3 = -2. The
// two rules are not interchangeable for negative errors.
void refSixteenShare(int e, int* big, int* small) {
    *big = (3 * e) >> 3;
    *small = e >> 3;
}

// Arrival-order rows of B, G, R values of 24-bit rows.
std::vector<std::vector<int>> arrival(const Rows& r, bool bottomFirst, const RGBQUAD* table = nullptr) {
    std::vector<std::vector<int>> img;
    for (DWORD k = 0; k < r.h; ++k) {
        // Unless the bottom comes first, the last row in memory arrives first. Depths below 24
        // bits need a table, since their pixels are indexes into it.
        DWORD i = bottomFirst ? k : r.h - 1 - k;
        std::vector<int> row;
        for (DWORD x = 0; x < r.w; ++x) {
            DWORD p = r.at(x, i);
            if (r.bits == 24) row.insert(row.end(), {int(p & 0xFF), int(p >> 8 & 0xFF), int(p >> 16)});
            else row.insert(row.end(), {table[p].rgbBlue, table[p].rgbGreen, table[p].rgbRed});
        }
        img.push_back(row);
    }
    return img;
}

TEST(Pixels, CubeErrorOfOneComponent) {
    // Blue 40 is level 1 (51): e = (3 x -11) / 8 = -4 goes to the right; s = -1 below it.
    Rows s(2, 2, 24);
    s.row(1)[0] = 40;
    s.row(1)[3] = 100;
    s.row(0)[0] = 100;
    bmp::DitherState st;
    Rows d(2, 2, 8);
    ASSERT_TRUE(bmp::cubeDither(s.b.data(), d.b.data(), 2, 2, false, st));
    EXPECT_EQ(d.row(1)[0], 1);
    // The second pixel becomes 100 - 4 = 96, which is level 2.
    EXPECT_EQ(d.row(1)[1], bmp::cubeIndex(0, 0, 96 + 0));
}

TEST(Pixels, CubeDitherMatchesReference) {
    for (bool bottomFirst : {false, true}) {
        // One state and one reference last through the three tiles of a direction, so tiles 1 and
        // 2 also test the error carried over. Each direction starts afresh.
        bmp::DitherState st;
        Reference ref;
        for (unsigned tile = 0; tile < 3; ++tile) {
            Rows s = randomRows(37, 9, 24, 100 + tile + bottomFirst);
            Rows d(37, 9, 8);
            ASSERT_TRUE(bmp::cubeDither(s.b.data(), d.b.data(), 37, 9, bottomFirst, st));
            std::vector<int> want = ref.run(arrival(s, bottomFirst), 37, refCube, refCubeShare);
            size_t bad = 0;
            for (DWORD k = 0; k < 9; ++k)
                for (DWORD x = 0; x < 37; ++x) bad += d.at(x, bottomFirst ? k : 8 - k) != DWORD(want[k * 37 + x]);
            EXPECT_EQ(bad, 0u) << "tile " << tile << (bottomFirst ? " bottom first" : " top first");
        }
    }
    // Without diffusion every pixel stands alone, so no state or row order is involved.
    Rows s = randomRows(11, 4, 24, 9);
    Rows d(11, 4, 8);
    bmp::cubeNearest(s.b.data(), d.b.data(), 11, 4);
    for (DWORD i = 0; i < 4; ++i)
        for (DWORD x = 0; x < 11; ++x) {
            DWORD p = s.at(x, i);
            EXPECT_EQ(d.at(x, i), DWORD(bmp::cubeIndex(int(p >> 16), int(p >> 8 & 0xFF), int(p & 0xFF))));
        }
}

TEST(Pixels, SixteenDitherMatchesReferenceAtEveryDepth) {
    std::vector<RGBQUAD> table(256);
    std::mt19937 g(3);
    // Random colours for the indexed depths; 1-bit pixels reach only the first two, and at 24 bits
    // the reference takes its colours from the pixels.
    for (RGBQUAD& q : table) q = RGBQUAD{BYTE(g()), BYTE(g()), BYTE(g()), 0};
    for (WORD bits : {1, 4, 8, 24})
        for (bool bottomFirst : {false, true}) {
            bmp::DitherState st;
            Reference ref;
            for (unsigned tile = 0; tile < 2; ++tile) {
                Rows s = randomRows(21, 6, bits, 40 + bits + tile);
                Rows d(21, 6, 4);
                ASSERT_TRUE(bmp::sixteenDither(s.b.data(), d.b.data(), 21, 6, bits, table.data(), bottomFirst, st));
                std::vector<int> want =
                    ref.run(arrival(s, bottomFirst, table.data()), 21, refSixteen, refSixteenShare);
                size_t bad = 0;
                for (DWORD k = 0; k < 6; ++k)
                    for (DWORD x = 0; x < 21; ++x) bad += d.at(x, bottomFirst ? k : 5 - k) != DWORD(want[k * 21 + x]);
                EXPECT_EQ(bad, 0u) << bits << " bits, tile " << tile;
            }
        }
}

}  // namespace
