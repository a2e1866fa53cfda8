// Number formats, the built-in format table, LZW, the default description, day serials,
// value axis scales and pie label rounding.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "qpwcore.h"
#include "qpwwriter.h"

using namespace qpw;

namespace {

struct FormatCase {
    const char* text;
    WORD kind;
    DWORD flags;
    WORD detail;
};

TEST(Format, UserFormatTexts) {
    const FormatCase cases[] = {
        {"Td.m.yy", 5, 0x214500, 0x0650},          // day 1, month 2, year 3
        {"Thh:mm AMPM", 5, 0xA0000, 0x1000},
        {"Thh:mm:ss", 5, 0x40000, 0x1000},
        {"Thh:mm:ss AMPM", 5, 0xE0000, 0x1000},    // the trailing M after PM reads as minutes
        {"Tmm/dd/yyyy", 5, 0x200000 | 0x4100 | 0x8000, 0x0008 | 0x0080 | 0x0600},
        {"TMonth d, yyyy", 5, 0x1800 | 0x200000 | 0x8000, 0x0008 | 0x0080 | 0x0600},
        {"TMon d", 5, 0x2800 | 0x200000, 0x0008 | 0x0080},
        {"Twdd, d", 5, 0x800000 | 0x800, 0x0001},  // up to the next Y passed over
        {"Twe yy d", 5, 0x400000 | 0x800 | 0x10000 | 0x200000, 0x0001 | 0x0400 | 0x00C0},  // the first y is passed over
        {"N$0.00", 1, 0, 2},
        {"N0.000%", 2, 0, 3},
        {"N#,##0", 0, 0x8, 0},
        {"N0.0E+00", 3, 0, 1},
        {"N0.00;N(0.00)", 0, 0, 2},                // only the first section counts
        {"N\"$\"0", 0, 0, 0},                      // quoted text is passed over
        {"Tyy", 5, 0x10000, 0x0200},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        NumberFormat f = ParseUserFormat(c.text, std::strlen(c.text) + 1);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.flags, c.flags) << c.text << std::hex << " " << f.flags;
        EXPECT_EQ(f.detail, c.detail) << c.text << std::hex << " " << f.detail;
    }
}

TEST(Format, ElementCounterStopsAtFive) {
    NumberFormat f = ParseUserFormat("Tddmmyyhhwd", 12);
    EXPECT_EQ(f.detail >> 6 & 7, 1);   // day
    EXPECT_EQ(f.detail >> 3 & 7, 2);   // month
    EXPECT_EQ(f.detail >> 9 & 7, 3);   // year
    EXPECT_EQ(f.detail >> 12 & 7, 4);  // hour
    EXPECT_EQ(f.detail & 7, 5);        // weekday: the counter stays at 4
}

TEST(Format, BuiltInTable) {
    struct Row {
        BYTE f;
        WORD kind;
        DWORD flags;
        WORD detail;
    };
    const Row rows[] = {
        {0x12, 4, 0, 2},           {0x23, 3, 0, 3},           {0x32, 1, 0x8, 2},
        {0x41, 2, 0, 1},           {0x50, 4, 0x8, 0},         {0x05, 6, 0x00212200, 0x0650},
        {0x06, 6, 0x00202200, 0x0050}, {0x07, 6, 0x00012200, 0x0408}, {0x08, 6, 0x00214100, 0x0688},
        {0x69, 6, 0x00204100, 0x0088}, {0x0A, 7, 0x000C0000, 0x1000}, {0x6B, 7, 0x000A0000, 0x1000},
        {0x0C, 7, 0x00040000, 0x1000}, {0x0D, 7, 0x00020000, 0x1000}, {0x01, 0, 0, 0},
        {0x0F, 0, 0, 0},           {0x7B, 5, 0xA0000, 0x1000}, {0x7C, 0, 0, 0},
    };
    UserFormat user[1] = {{11, ParseUserFormat("Thh:mm AMPM", 12)}};
    for (const Row& r : rows) {
        NumberFormat f;
        ApplyFormatByte(r.f, user, 1, &f);
        EXPECT_EQ(f.kind, r.kind) << std::hex << int(r.f);
        EXPECT_EQ(f.flags, r.flags) << std::hex << int(r.f);
        EXPECT_EQ(f.detail, r.detail) << std::hex << int(r.f);
    }
}

// ---- LZW ------------------------------------------------------------------------------

std::vector<BYTE> Decode(const qpwtest::Bytes& in, size_t max) {
    std::vector<BYTE> out(max);
    out.resize(LzwDecode(in.data(), in.size(), out.data(), max));
    return out;
}

TEST(Lzw, RoundTripsAcrossEveryWidth) {
    std::mt19937 rng(7);
    // Random bytes fill the table fast: 300 codes stay at 9 bits, 5000 bytes pass 511, 1023,
    // 2047 and the clear at 4094.
    for (size_t n : {0u, 1u, 2u, 300u, 700u, 1500u, 3000u, 5000u, 20000u}) {
        std::vector<BYTE> data(n);
        for (auto& b : data) b = BYTE(rng() % 7 == 0 ? rng() : rng() % 3);
        qpwtest::Bytes enc = qpwtest::LzwEncode(data.data(), data.size());
        EXPECT_EQ(Decode(enc, n + 10), data) << n;
    }
    // Repeats make long strings (KwKwK codes).
    std::vector<BYTE> same(4695, 0);
    EXPECT_EQ(Decode(qpwtest::LzwEncode(same.data(), same.size()), 4695), same);
}

// Codes written by hand at the widths a decoder must switch at.
struct BitWriter {
    qpwtest::Bytes out;
    uint64_t acc = 0;
    int bits = 0;
    void put(int code, int width) {
        acc = acc << width | unsigned(code);
        bits += width;
        while (bits >= 8) {
            out.push_back(BYTE(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    qpwtest::Bytes done() {
        if (bits) out.push_back(BYTE(acc << (8 - bits)));
        return out;
    }
};

TEST(Lzw, WidthGrowsWhenTheNextCodeReaches511) {
    // 256, then literal codes: each one after the first adds an entry. After the code that
    // makes the next free code 511, codes are 10 bits wide.
    BitWriter w;
    w.put(256, 9);
    int next = 258, width = 9, count = 0;
    std::vector<BYTE> expect;
    for (int i = 0; count < 900; ++i, ++count) {
        int c = i % 251;
        w.put(c, width);
        expect.push_back(BYTE(c));
        if (i > 0) {
            ++next;
            if (next == (1 << width) - 1 && width < 12) ++width;
        }
    }
    EXPECT_EQ(width, 11);  // passed 511 and 1023
    w.put(257, width);
    EXPECT_EQ(Decode(w.done(), 2000), expect);
}

TEST(Lzw, HostileCodesEndTheData) {
    BitWriter w;
    w.put(256, 9);
    w.put('a', 9);
    w.put(400, 9);  // not in the table yet
    w.put('b', 9);
    EXPECT_EQ(Decode(w.done(), 100), std::vector<BYTE>{'a'});
    BitWriter first;
    first.put(300, 9);  // a first code above 255
    EXPECT_TRUE(Decode(first.done(), 100).empty());
    // Output is cut at its room and input is never read past its end.
    std::vector<BYTE> data(100, 'x');
    qpwtest::Bytes enc = qpwtest::LzwEncode(data.data(), data.size());
    EXPECT_EQ(Decode(enc, 10).size(), 10u);
    enc.resize(enc.size() / 2);
    EXPECT_LT(Decode(enc, 100).size(), 100u);
}

TEST(Description, DefaultFields) {
    std::vector<BYTE> d(kDescriptionSize);
    BuildDefaultDescription(d.data());
    auto w = [&](size_t at) { return d[at] | d[at + 1] << 8; };
    auto dw = [&](size_t at) { return DWORD(w(at)) | DWORD(w(at + 2)) << 16; };
    EXPECT_EQ(w(0), 20);
    EXPECT_EQ(w(2), 1);
    EXPECT_EQ(w(8), 0);
    EXPECT_EQ(w(10), 1);
    EXPECT_EQ(w(260), 1);
    EXPECT_EQ(w(262), 0);
    EXPECT_EQ(w(512), 2);
    uint64_t lo;
    std::memcpy(&lo, &d[8 + 202], 8);
    EXPECT_EQ(lo, 0xFFEFFFFFD7B9609AULL);
    double one;
    std::memcpy(&one, &d[8 + 22], 8);
    EXPECT_EQ(one, 1.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&d[8 + 112 + 4]), "Helv");
    EXPECT_EQ(w(1054 + 8), 55);
    EXPECT_EQ(w(1054 + 10), 12);
    EXPECT_EQ(w(1196 + 10), 10);
    EXPECT_EQ(w(1338), 1);
    EXPECT_EQ(w(1994 + 14), 8);
    EXPECT_EQ(dw(1994 + 64 + 2), 0x00FF0000u);
    EXPECT_EQ(w(1994 + 64 + 12), 1);
    EXPECT_EQ(d[2110 + 3], 0xFF);
    EXPECT_EQ(d[2110 + 79], 0xFF);
    EXPECT_EQ(d[2196], 0x8D);
    EXPECT_EQ(w(2295 + 8), 0xFFFF - 999);
    EXPECT_EQ(dw(2519 + 2), 0x000000FFu);
    EXPECT_EQ(dw(2519 + 20 * 5 + 2), 0x0000FF00u);
    EXPECT_EQ(dw(2967 + 100 * 3 + 40 + 2), 0x00008080u);
    EXPECT_EQ(w(4663 + 30), 3);
    EXPECT_EQ(d[4694], 0);
}

// ---- Dates, scales, pies -------------------------------------------------------------

TEST(Dates, SerialsAsText) {
    const std::pair<LONG, const char*> cases[] = {
        {1, "01/01/00"},     {59, "02/28/00"},   {60, "02/29/00"},   {61, "03/01/00"},
        {366, "12/31/00"},   {367, "01/01/01"},  {34700, "01/01/95"}, {36525, "12/31/99"},
        {36526, "01/01/00"}, {36891, "12/31/00"}, {40000, "07/06/09"}, {73050, "12/31/99"},
        {0, ""},             {-5, ""},           {73051, ""},
    };
    for (auto [serial, text] : cases) {
        char out[9];
        DateText(serial, out);
        EXPECT_STREQ(out, text) << serial;
    }
}

TEST(Scale, Automatic) {
    struct Row {
        double max, min;
        LONG upper, lower, step;
        int exponent;
    };
    const Row rows[] = {
        {100, 0, 100, 0, 25, 0},      // one unit of 100: doubled to 4 steps
        {73, 0, 80, 0, 10, 0},
        {9, 0, 9, 0, 1, 0},
        {0.5, 0, 5, 0, 1, 1},
        {45, -12, 50, -20, 10, 0},
        {50000000, 0, 500000, 0, 100000, -2},
        {0, 0, 10, 0, 3, 1},          // nothing to show: one unit, never a zero step
        {7, 7, 80, 70, 3, 1},
    };
    for (const Row& r : rows) {
        Scale s = AutoScale(r.max, r.min);
        EXPECT_EQ(s.upper, r.upper) << r.max << " " << r.min;
        EXPECT_EQ(s.lower, r.lower) << r.max << " " << r.min;
        EXPECT_EQ(s.step, r.step) << r.max << " " << r.min;
        EXPECT_EQ(s.exponent, r.exponent) << r.max << " " << r.min;
        EXPECT_GT(s.step, 0);
        EXPECT_NE(s.span, 0);
    }
    // Bounds the wrong way round (a damaged graph) end with a usable step.
    for (auto [max, min] : {std::pair{-12.0, 45.0}, {0.0, 7.0}, {-3e-310, 5e-310}}) {
        Scale w = AutoScale(max, min);
        EXPECT_GT(w.step, 0) << max << " " << min;
        EXPECT_NE(w.span, 0) << max << " " << min;
    }
    Scale e = ExplicitScale(10, 0, 0);  // a zero step is a fifth of the span
    EXPECT_EQ(e.step, 2);
    Scale tiny = ExplicitScale(1e-300, 0, 0);  // a step that rounds to 0 stays usable
    EXPECT_GT(tiny.step, 0);
    Scale huge = ExplicitScale(1.797e308, -1.797e308, 1);
    EXPECT_GT(huge.step, 0);
    EXPECT_NE(huge.span, 0);
}

TEST(Scale, LabelTexts) {
    const std::tuple<LONG, int, const char*> cases[] = {
        {12, 0, "12"}, {5, 1, "0.5"}, {15, 1, "1.5"}, {-25, 2, "-0.25"}, {50, 2, "0.5"},
        {500000, -2, "5e7"}, {0, 3, "0"}, {100, 2, "1"},
    };
    for (auto [v, e, text] : cases) {
        char out[40];
        ScaledText(v, e, out, sizeof out);
        EXPECT_STREQ(out, text);
    }
}

TEST(Pie, PercentagesAddUpTo100) {
    struct Row {
        std::vector<double> values;
        std::vector<LONG> tenths;
    };
    const Row rows[] = {
        {{1, 1, 1}, {333, 334, 333}},
        {{1, 2}, {333, 667}},
        {{1, 1, 1, 1, 1, 1, 1}, {143, 143, 143, 142, 143, 143, 143}},
        {{5}, {1000}},
        {{0, 0}, {0, 0}},          // sum 0: no division
        {{-1, 3}, {250, 750}},     // magnitudes
    };
    for (const Row& r : rows) {
        std::vector<LONG> out(r.values.size());
        PiePercents(r.values.data(), r.values.size(), out.data());
        EXPECT_EQ(out, r.tenths);
    }
}

}  // namespace
