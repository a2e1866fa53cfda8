/*
 * Checks number scaling, text formatting, letter case and string comparison by the Windows rules,
 * where these differ from the C library. Each test stands alone and works on local buffers.
 * Expected bytes above 0x7F are characters of the Windows Latin code page.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

TEST(Strings, MulDivRoundsHalvesAwayFromZero) {
    // The rounding rule works on the exact quotient: 7 * 1 / -2 is -3.5 and becomes -4. Since -1
    // reports both overflow and division by zero, a caller cannot tell it from a true result of
    // -1.
    struct Case {
        int a, b, c, want;
    } cases[] = {
        {8, 96, 72, 11},        // 10.67: the 8-point font height at 96 dpi
        {10, 96, 72, 13},       // 13.33
        {9, 96, 72, 12},        // exactly 12
        {5, 1, 2, 3},           // 2.5 up
        {-5, 1, 2, -3},         // -2.5 away from zero
        {5, -1, 2, -3},
        {-5, -1, -2, -3},       // sign of the whole result
        {7, 1, -2, -4},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {1440, 300, 1440, 300},
        {100000, 100000, 100000, 100000},  // the product needs 64 bits
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
        {0x7FFFFFFF, 2, 1, -1},  // overflow
        {12, 5, 0, -1},          // division by zero
    };
    for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Strings, WsprintfFollowsWindowsRules) {
    char out[1100];
    // All rows share one buffer. Each row formats into it and copies the text into a string before
    // the next row runs, so the order of evaluation matters. For %hd only 16 bits count: 70000 -
    // 65536 is 4464.
    struct Case {
        std::string got, want;
    } cases[] = {
        {(wsprintf(out, "%d|%5d|%-5d|%05d", -12, 34, 56, -7), out), "-12|   34|56   |-0007"},
        {(wsprintf(out, "%u %x %X %#x %lx %04X", 65535u, 255u, 255u, 255u, 0x12345678u, 0xABu), out),
         "65535 ff FF 0xff 12345678 00AB"},
        {(wsprintf(out, "%ld %li %hd %hu", 70000, -70000, 70000, 70000u), out), "70000 -70000 4464 4464"},
        {(wsprintf(out, "[%s][%.3s][%6s][%-6s]", "text", "abcdef", "ab", "ab"), out), "[text][abc][    ab][ab    ]"},
        {(wsprintf(out, "%c%c 100%% %q", 'O', 'K'), out), "OK 100% %q"},
        {(wsprintf(out, "%s", static_cast<const char*>(nullptr)), out), "(null)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    std::string big(2000, 'x');
    // Output stops at 1024 characters, so out must have room for those and the terminator.
    EXPECT_EQ(wsprintf(out, "%s", big.c_str()), 1024);
    EXPECT_EQ(strlen(out), 1024u);
}

TEST(Strings, AnsiCaseAndCharacterClasses) {
    char s[] = "abc\xe9\xe0\xff\xdf xyz \x9a";
    AnsiUpper(s);
    // 0xff becomes 0x9f, which is not the usual distance of 0x20, and 0xdf has no capital here and
    // stays.
    EXPECT_STREQ(s, "ABC\xc9\xc0\x9f\xdf XYZ \x8a");
    AnsiLower(s);
    EXPECT_STREQ(s, "abc\xe9\xe0\xff\xdf xyz \x9a");
    // A pointer with nothing above its low word is taken as a single character, and the converted
    // character is returned the same way.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(AnsiUpper(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(0xe7)))), 0xc7u);
    EXPECT_TRUE(IsCharAlphaNumeric('\xe9'));
    EXPECT_TRUE(IsCharAlphaNumeric('7'));
    EXPECT_FALSE(IsCharAlphaNumeric('\xd7'));  // multiplication sign
    EXPECT_FALSE(IsCharAlphaNumeric('\''));
    EXPECT_TRUE(IsCharUpper('\xc9'));
    EXPECT_TRUE(IsCharLower('\xdf'));
    const char* t = "ab";
    EXPECT_EQ(AnsiNext(t), t + 1);
    // At the terminator AnsiNext stays put, and AnsiPrev does not go before the start.
    EXPECT_EQ(AnsiNext(t + 2), t + 2);
    EXPECT_EQ(AnsiPrev(t, t), t);
}

TEST(Strings, CompareAsWordsNotBytes) {
    EXPECT_LT(lstrcmp("apple", "Banana"), 0);  // letters before case
    EXPECT_LT(lstrcmp("abc", "ABC"), 0);       // lower case first on a tie
    EXPECT_EQ(lstrcmp("abc", "abc"), 0);
    EXPECT_EQ(lstrcmpi("abc", "ABC"), 0);
    EXPECT_LT(lstrcmpi("e", "\xe9"), 0);  // accent after the plain letter
    EXPECT_LT(lstrcmpi("\xe9", "f"), 0);  // but before the next letter
    EXPECT_LT(lstrcmp("1", "a"), 0);
    EXPECT_LT(lstrcmp("-", "1"), 0);
    EXPECT_LT(lstrcmp("ab", "abc"), 0);
    char buf[16];
    lstrcpy(buf, "ab");
    lstrcat(buf, "cd");
    EXPECT_EQ(lstrlen(buf), 4);
    // The count of 4 includes the terminator, so three letters are copied.
    lstrcpyn(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
}

}  // namespace
