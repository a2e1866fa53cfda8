#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

TEST(Keyboard, OemAnsiTable) {
    struct Case {
        char oem, ansi;
    } cases[] = {
        {'A', 'A'}, {'\x82', '\xe9'} /* e acute */, {'\x81', '\xfc'} /* u umlaut */,
        {'\x9c', '\xa3'} /* pound */, {'\xe1', '\xdf'} /* sharp s */, {'\x0d', '\x0d'},
    };
    for (const Case& c : cases) {
        char in[2] = {c.oem, 0}, out[2] = {};
        ASSERT_TRUE(OemToAnsi(in, out));
        EXPECT_EQ(out[0], c.ansi) << int(static_cast<unsigned char>(c.oem));
        ASSERT_TRUE(AnsiToOem(out, in));
        EXPECT_EQ(in[0], c.oem);
    }
}

TEST(Keyboard, BuffersConvertInPlaceIncludingZeros) {
    char buf[] = {'\x82', 0, '\x81', 'x'};
    OemToAnsiBuff(buf, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("\xe9\0\xfcx", 4));
    AnsiToOemBuff(buf, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("\x82\0\x81x", 4));
    // Box drawing has no ANSI form: a look-alike, never a lost byte count.
    char box[] = "\xc4\xb3";
    OemToAnsi(box, box);
    EXPECT_STREQ(box, "-|");
}

}  // namespace
