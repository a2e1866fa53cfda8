// OEM 437/850 <-> ANSI <-> UTF-8: golden mappings, round trips, best fit, code page choice.
#include "codepage/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace codepage;

// Checks conversions between the OEM, ANSI and UTF-8 forms of text, first with fixed pairs and
// then over all 256 byte values. The OEM code page is a setting shared by the whole process, so
// each fixture test starts from 437 and puts it back afterwards, even if it switched to 850. This
// helper turns table values into char, so that 0xE9 compares equal to a converted byte where char
// is signed.
char b(int v) { return static_cast<char>(v); }

struct CodePage437 : ::testing::Test {
    void SetUp() override { set_oem_codepage(437); }
    void TearDown() override { set_oem_codepage(437); }
};

TEST_F(CodePage437, GoldenOemToAnsi) {
    struct Case {
        int oem, ansi;
    } cases[] = {
        {0x82, 0xE9},  // é
        {0x80, 0xC7},  // Ç
        {0x81, 0xFC},  // ü
        {0x9C, 0xA3},  // £
        {0xE1, 0xDF},  // ß
        {0xA5, 0xD1},  // Ñ
        {0xFF, 0xA0},  // no-break space
        {0xC4, '-'},   // ─ best fit
        {0xB3, '|'},   // │
        {0xDA, '+'},   // ┌
        {0xCD, '='},   // ═
        {0xE3, 'p'},   // π
        {0xF9, 0xB7},  // ∙ -> ·
        {0x41, 0x41},  {0x0D, 0x0D}, {0x11, 0x11},
    };
    for (const Case& c : cases) EXPECT_EQ(b(c.ansi), oem_to_ansi(b(c.oem))) << std::hex << c.oem;
}

// Not the exact reverse of the table above: OEM 0xF9 becomes ANSI 0xB7, but 0xB7 goes back to
// 0xFA.
TEST_F(CodePage437, GoldenAnsiToOem) {
    struct Case {
        int ansi, oem;
    } cases[] = {
        {0xE9, 0x82}, {0xC0, 'A'}, {0xD8, 'O'},  {0xA9, 'c'}, {0x93, '"'},
        {0x80, 'E'},  {0x81, '?'}, {0xB7, 0xFA}, {0x7F, 0x7F},
    };
    for (const Case& c : cases) EXPECT_EQ(b(c.oem), ansi_to_oem(b(c.ansi))) << std::hex << c.ansi;
}

TEST_F(CodePage437, UnicodeOfEveryByteRoundTrips) {
    for (int cp : {437, 850}) {
        set_oem_codepage(cp);
        for (int i = 0; i < 256; ++i) {
            std::string one(1, b(i));
            EXPECT_EQ(one, utf8_to_oem(oem_to_utf8(one))) << cp << " " << i;
            // For the glyph form only the length is checked: one byte must come back as one byte.
            EXPECT_EQ(1u, utf8_to_oem(oem_to_utf8(one, true)).size());
            // An undefined ANSI byte reads as a question mark and cannot return to itself, so it
            // is left out. The real question mark is kept by the second condition.
            bool defined = ansi_to_unicode(b(i)) != U'?' || i == '?';
            if (defined) {
                EXPECT_EQ(one, utf8_to_ansi(ansi_to_utf8(one))) << i;
            }
        }
    }
}

TEST_F(CodePage437, OemAnsiOemKeepsSharedCharacters) {
    for (int cp : {437, 850}) {
        set_oem_codepage(cp);
        int shared = 0;
        for (int i = 0; i < 256; ++i) {
            char32_t u = oem_to_unicode(b(i));
            if (unicode_to_ansi(u) == '?' && u != '?') continue;
            char a = oem_to_ansi(b(i));
            // For example, OEM 0xC4 is U+2500 and becomes '-', which reads back as U+002D, so no
            // round trip is expected.
            if (ansi_to_unicode(a) != u) continue;  // best fit only
            ++shared;
            EXPECT_EQ(b(i), ansi_to_oem(a)) << cp << " " << i;
        }
        // The count shows that the two skips above did not empty the test. Beyond ASCII, 54
        // characters are shared in 437 (128 + 54 = 182) and 97 in 850 (128 + 97 = 225).
        EXPECT_EQ(cp == 850 ? 225 : 182, shared);  // 128 ASCII + the Latin-1 letters and signs
    }
}

TEST_F(CodePage437, BoxDrawingAndGlyphsToUtf8) {
    EXPECT_EQ("\u250C\u2500\u2510", oem_to_utf8("\xDA\xC4\xBF"));
    EXPECT_EQ("\u2554\u2550\u2557\u2551\u2588\u2591", oem_to_utf8("\xC9\xCD\xBB\xBA\xDB\xB0"));
    EXPECT_EQ("caf\u00E9", oem_to_utf8("caf\x82"));
    // Console glyphs: 11h is the field end mark; BEL, BS, LF and CR stay controls.
    EXPECT_EQ("\u25C4\u263A\a\b\n\r\u2302", oem_to_utf8("\x11\x01\a\b\n\r\x7F", true));
    EXPECT_EQ("\x11", oem_to_utf8("\x11"));
    EXPECT_EQ("\u00E9t\u00E9", ansi_to_utf8("\xE9t\xE9"));
    EXPECT_EQ("\u20AC", ansi_to_utf8("\x80"));
}

TEST_F(CodePage437, Utf8ToOemBestFitAndMalformedInput) {
    EXPECT_EQ("\x82t\x82", utf8_to_oem("\u00E9t\u00E9"));
    EXPECT_EQ("A", utf8_to_oem("\u00C0"));  // no À in 437
    EXPECT_EQ("?", utf8_to_oem("\u4E2D"));
    // The literal is split because \xC3a would be read as one hex escape.
    EXPECT_EQ("?a", utf8_to_oem("\xC3" "a"));        // truncated sequence
    // Both bytes of the overlong form give a question mark, whereas the three-byte surrogate below
    // gives just one.
    EXPECT_EQ("??", utf8_to_oem("\xC0\xAF"));        // overlong '/'
    EXPECT_EQ("?", utf8_to_oem("\xED\xA0\x80"));     // surrogate
    EXPECT_EQ("\x80", utf8_to_ansi("\u20AC"));
}

TEST_F(CodePage437, Codepage850Differences) {
    // A refused code page must leave the current one in force, which the next two checks confirm.
    EXPECT_FALSE(set_oem_codepage(1252));
    EXPECT_EQ(437, oem_codepage());
    EXPECT_EQ('A', ansi_to_oem(b(0xC0)));
    ASSERT_TRUE(set_oem_codepage(850));
    EXPECT_EQ(850, oem_codepage());
    EXPECT_EQ(b(0xB7), ansi_to_oem(b(0xC0)));  // À
    EXPECT_EQ(b(0xD8), oem_to_ansi(b(0x9D)));  // Ø
    EXPECT_EQ(b(0xE9), oem_to_ansi(b(0x82)));  // é in both
    EXPECT_EQ("\u00D5", oem_to_utf8("\xE5"));
    char buf[] = "\x82\xB7x";
    // Source and target are the same buffer, so conversion in place has to work. The length 3
    // leaves out the terminating zero, and the bytes go from 82 B7 to E9 C0 and back.
    oem_to_ansi_buff(buf, buf, 3);
    EXPECT_EQ(std::string("\xE9\xC0x"), buf);
    ansi_to_oem_buff(buf, buf, 3);
    EXPECT_EQ(std::string("\x82\xB7x"), buf);
}

TEST(CodePageEnvironment, Pellora_OemcpSelects850BeforeFirstUse) {
    // The choice is made once per process: check it in a child.
    ASSERT_EXIT(
        {
            setenv("PELLORA_OEMCP", "850", 1);
            std::exit(oem_codepage() == 850 && oem_to_ansi(b(0x9D)) == b(0xD8) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
