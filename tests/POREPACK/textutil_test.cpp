/*
 * Runs tables of inputs and expected results through the text helpers: dates and times by country
 * setting, number formatting and parsing, case folding and path handling. The tests share no
 * state. Many rows sit on an edge, such as midnight, overflow or a missing separator, where a
 * simpler implementation would differ.
 */
#include "textutil.h"

#include <gtest/gtest.h>

using namespace porepack;

TEST(TextUtil, DateInCountryOrder) {
    struct Case { uint16_t format; DosDate date; const char* text; } cases[] = {
        {0, {20, 12, 94}, "12/20/94"},
        {1, {20, 12, 94}, "20/12/94"},
        {2, {20, 12, 94}, "94/12/20"},
        {1, {1, 2, 101}, "1/2/01"},    // 2001: two digits, not year - 1900 (101)
        {2, {31, 12, 126}, "26/12/31"},
        {7, {5, 6, 80}, "6/5/80"},     // unknown formats read as month/day/year
    };
    for (const Case& c : cases)
        EXPECT_EQ(date_text(c.date, CountryInfo{c.format, 0}), c.text) << c.format;
}

// Clock 0 is the twelve-hour form, where hours 0 and 12 both print as 12. Hours are not padded,
// minutes are, and seconds are dropped: 15:05:09 gives 3:05PM.
TEST(TextUtil, TimeOnBothClocks) {
    struct Case { uint8_t clock; DosTime t; const char* text; } cases[] = {
        {0, {0, 0, 0}, "12:00AM"},  {0, {12, 0, 0}, "12:00PM"}, {0, {15, 5, 9}, "3:05PM"},
        {0, {11, 59, 0}, "11:59AM"}, {1, {15, 5, 0}, "15:05"},  {1, {0, 7, 0}, "0:07"},
    };
    for (const Case& c : cases) EXPECT_EQ(time_text(c.t, CountryInfo{0, c.clock}), c.text);
}

TEST(TextUtil, NumbersAndParsing) {
    EXPECT_EQ(fmt_decimal(65535), "65535");  // unsigned: never -1
    EXPECT_EQ(fmt_decimal(0xFFFFFFFFu), "4294967295");
    EXPECT_EQ(fmt_decimal(42, 5, '0'), "00042");
    EXPECT_EQ(fmt_decimal(123456, 3, '0'), "123456");
    EXPECT_EQ(fmt_hex(0xA0001, 0, ' '), "A0001");
    EXPECT_EQ(fmt_hex(0x1F, 4, '0'), "001F");

    // end is where the position is left. Leading spaces are consumed even when no digit follows,
    // and an overflowing number stops at the 32-bit maximum while all 11 digits are still
    // consumed.
    struct Case { const char* text; bool ok; uint32_t value; size_t end; } cases[] = {
        {"  40abc", true, 40, 4}, {"494", true, 494, 3}, {"x1", false, 0, 0},
        {"   ", false, 0, 3},     {"99999999999", true, 0xFFFFFFFFu, 11},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        uint32_t v = 0;
        EXPECT_EQ(parse_decimal(c.text, pos, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

TEST(TextUtil, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_TRUE(str_equal_nocase("Admin", "ADMIN"));
    EXPECT_FALSE(str_equal_nocase("\x84", "\x8E"));  // OEM a-umlaut and A-umlaut differ
    EXPECT_FALSE(str_equal_nocase("abc", "abcd"));
    EXPECT_TRUE(str_equal_nocase_n("abcX", "ABCy", 3));

    // The sign is the reverse of strcmp: 1 when a sorts before b. The prefix rule is one-sided, as
    // the next cases show.
    EXPECT_EQ(str_compare_nocase("abc", "ABD"), 1);
    EXPECT_EQ(str_compare_nocase("abe", "ABD"), -1);
    EXPECT_EQ(str_compare_nocase("ab", "ABD"), 1);     // a ends first
    EXPECT_EQ(str_compare_nocase("abdxy", "ABD"), 0);  // b is a prefix of a

    size_t pos = 99;
    EXPECT_TRUE(str_find_nocase("Post Office", "OFF", pos));
    EXPECT_EQ(pos, 5u);
    EXPECT_FALSE(str_find_nocase("abc", "abcd", pos));

    std::string s = "m:\\qvdata\x81";
    str_upper(s);
    EXPECT_EQ(s, "M:\\QVDATA\x81");
}

// The directory part includes its final separator, slash or backslash, so "/bin/x\y" gives 7. A
// bare drive "M:" gets no separator, since "M:\" would mean the root instead of the drive's
// current directory. An added separator repeats the last kind used in the path, or is a backslash
// if there is none.
TEST(TextUtil, Paths) {
    struct Case { const char* path; size_t dir; const char* with_sep; } cases[] = {
        {"M:\\QVDATA", 3, "M:\\QVDATA\\"}, {"M:", 2, "M:"},     {"C:\\PO\\", 6, "C:\\PO\\"},
        {"/srv/po", 5, "/srv/po/"},        {"NAME", 0, "NAME\\"}, {"/bin/x\\y", 7, "/bin/x\\y\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_dir_length(c.path), c.dir) << c.path;
        std::string p = c.path;
        path_add_separator(p);
        EXPECT_EQ(p, c.with_sep);
    }
}
