// The conversion's own parts: signatures in table order, the text test, option blocks,
// [FILTER] entries and the token table of the text writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"

using namespace qvfilter;

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-made byte sequences to the conversion's parts and compares the results byte for byte.
// This builder fills a file head with spaces and then sets chosen bytes, whose positions must lie
// below n; later helpers assemble token buffers the same way and run them through one text writer
// that collects its output in a string. The writer keeps state from one buffer to the next and may
// hold text back, so its output is complete only after Flush. Expected values are written out in
// full, so a change in format shows up here at once.
Bytes sized(size_t n, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    Bytes b(n, 0x20);
    for (auto [at, v] : set) b[at] = v;
    return b;
}

TEST(FilterSignatures, EachFormatAndTheTableOrder) {
    struct Case { const char* what; Bytes head; WORD format; };
    Bytes wp = sized(16, {{0, 0xFF}, {1, 'W'}, {2, 'P'}, {3, 'C'}, {9, 0x0A}, {10, 0}, {11, 1}, {12, 0}, {13, 0}});
    // The last byte checked for a value is 13, yet a head of 15 bytes is refused: the signature
    // also asks for a minimum length of 16.
    Bytes wpShort(wp.begin(), wp.end() - 1);
    Bytes wpBadByte11 = wp;
    wpBadByte11[11] = 2;
    Bytes dca = sized(4, {{2, 0xE1}});
    Bytes winword = sized(314, {{0, 0x9B}, {1, 0xA5}});
    Bytes both = winword;  // DCA's test comes first in the table
    both[2] = 0xE1;
    Bytes rtf{'{', '\\', 'r', 't', 'f'};
    // Write and Word share their opening bytes and are told apart at byte 96, which is 1 here and
    // 0 in the Word sample.
    Bytes write = sized(98, {{0, 0x31}, {1, 0xBE}, {2, 0}, {3, 0}, {5, 0xAB}, {96, 1}});
    Bytes word = sized(128, {{0, 0x31}, {1, 0xBE}, {2, 0}, {3, 0}, {4, 0}, {5, 0xAB}, {96, 0}});
    // Byte 96 is still present at this length, but 97 bytes are too few for a match.
    Bytes writeShort(write.begin(), write.begin() + 97);
    for (const Case& c : std::vector<Case>{{"wp", wp, QVFILTER_FMT_WORDPERFECT}, {"wp short", wpShort, 0},
                                           {"wp byte 11", wpBadByte11, 0}, {"dca", dca, QVFILTER_FMT_DCARFT},
                                           {"winword", winword, QVFILTER_FMT_WINWORD}, {"both", both, QVFILTER_FMT_DCARFT},
                                           {"rtf", rtf, QVFILTER_FMT_RTF}, {"rtf short", Bytes(rtf.begin(), rtf.begin() + 4), 0},
                                           {"write", write, QVFILTER_FMT_WRITE}, {"word", word, QVFILTER_FMT_WORD},
                                           {"write short", writeShort, 0}, {"empty", {}, 0}}) {
        const Signature* s = MatchSignature(c.head.data(), c.head.size());
        // No match is a null pointer and not an entry with format 0, so it is turned into 0 for
        // the comparison.
        EXPECT_EQ(s ? s->format : 0, c.format) << c.what;
    }
    EXPECT_STREQ(MatchSignature(rtf.data(), rtf.size())->filter, "rtf.flt");
    // The cases above cover six formats, the whole table. A signature added to it fails here until
    // this count is raised, and it needs a case of its own above.
    EXPECT_EQ(kSignatureCount, 6u);
}

TEST(FilterSignatures, TextTestNeedsNineInTen) {
    // With 1000 bytes the limit falls exactly at 900, so 899 fails by a single byte.
    for (auto [printable, passes] : std::vector<std::pair<size_t, bool>>{{899, false}, {900, true}, {1000, true}}) {
        Bytes b(1000, 0x01);
        // Tabs, line ends and spaces are mixed in with letters because they have to count as text
        // too.
        for (size_t i = 0; i < printable; ++i) b[i] = "a\t\r\n "[i % 5];
        EXPECT_EQ(PassesTextTest(b.data(), b.size()), passes) << printable;
    }
    // Bytes above 127 count as text, so accented text passes, and empty input passes as well.
    Bytes high(10, 0xE9);
    EXPECT_TRUE(PassesTextTest(high.data(), high.size()));
    EXPECT_TRUE(PassesTextTest(nullptr, 0));
}

TEST(FilterOptions, BlocksByteForByte) {
    auto bytes = [](std::initializer_list<int> l) { Bytes b; for (int v : l) b.push_back(static_cast<uint8_t>(v)); return b; };
    EXPECT_EQ(*FormatOptions(QVFILTER_FMT_RTF, kModeT), bytes({4, 3, 2, 0, 8, 3, 'C', 0, 0}));
    EXPECT_EQ(*FormatOptions(QVFILTER_FMT_WORDPERFECT, kModeT),
              bytes({4, 3, 2, 0, 8, 9, 'c', 'o', 'n', 'v', 'e', 'r', 't', 0, 0}));
    Bytes text = bytes({4, 3, 2, 0, 8, 12, 'P', 'A', 'R', 'A', 0, 1, 'A', 'N', 'S', 'I', 0, 0});
    EXPECT_EQ(*FormatOptions(QVFILTER_FMT_TEXT, kModeT), text);
    EXPECT_EQ(*FormatOptions(QVFILTER_FMT_DOSTEXT, kModeT), text);
    EXPECT_EQ(*FormatOptions(QVFILTER_FMT_WINWORD, kModeT), bytes({4, 3, 2, 0, 0}));
    // A slash in the options becomes the two bytes 0 and 1 between the parts, and mode X adds 2
    // and 1 before the closing 0.
    EXPECT_EQ(*TextOptions("a/bc", kModeX), bytes({4, 3, 2, 0, 8, 5, 'a', 0, 1, 'b', 'c', 2, 1, 0}));
    EXPECT_EQ(*TextOptions("", kModeNone), bytes({4, 3, 2, 0, 0}));
    // The limit applies to the string as given, not to the bytes it expands to: 254 characters
    // pass, even when all are slashes and double in size.
    EXPECT_TRUE(TextOptions(std::string(254, 'o'), kModeT));
    EXPECT_FALSE(TextOptions(std::string(255, 'o'), kModeT));  // its length byte would overflow
    auto slashes = TextOptions(std::string(254, '/'), kModeX);  // 508 bytes of parts still fit
    ASSERT_TRUE(slashes);
    // Four leading bytes, the 8 and its length byte, 254 slashes at two bytes apiece, two bytes
    // for mode X and the closing 0 make 517.
    EXPECT_EQ(slashes->size(), 4u + 2 + 508 + 2 + 1);
}

TEST(FilterEntries, FieldsModesAndPlainFileNames) {
    // Blanks around the fields are dropped, but only the first four commas separate. What follows
    // belongs to the options, so the comma in "a/b, c" survives.
    auto e = ParseEntry("Ami Pro, T, x, ami.flt, a/b, c");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description, "Ami Pro");
    EXPECT_EQ(e->mode, kModeT);
    EXPECT_EQ(e->filter, "ami.flt");
    EXPECT_EQ(e->options, "a/b, c");
    EXPECT_EQ(ParseEntry("Other,X,1,o.flt")->mode, kModeX);
    // An unknown mode letter does not reject the entry; it means no mode.
    EXPECT_EQ(ParseEntry("Other,Q,1,o.flt")->mode, kModeNone);
    EXPECT_EQ(ParseEntry("Other,,1,o.flt")->options, "");
    // The filter must be a bare file name, so that an entry cannot point outside the filter
    // directory. Entries with fewer than four fields, or with an empty filter name, fail as well.
    for (const char* bad : {"Two,T", "Three,T,x", "Path,T,x,..\\evil.flt", "Path,T,x,C:\\evil.flt", "Path,T,x,sub/evil.flt",
                            "Path,T,x,/tmp/evil.flt", "Dots,T,x,..", "Empty,T,x,"})
        EXPECT_FALSE(ParseEntry(bad)) << bad;
}

// Runs token buffers through a writer; the text it wrote.
std::string write(const std::vector<Bytes>& buffers, bool toOem = false, bool toAnsi = false) {
    std::string out;
    TextWriter w([&](const char* p, size_t n) { out.append(p, n); return true; }, toOem, toAnsi);
    for (const Bytes& b : buffers) {
        // The extra byte stays 0 even when all 2048 bytes are filled. A shorter buffer is ended by
        // the zeros after its content.
        Bytes full(QVFILTER_TOKENBUFFER + 1, 0);
        std::copy(b.begin(), b.begin() + std::min(b.size(), full.size() - 1), full.begin());
        // One writer takes all the buffers in turn, so column, paragraph and line state carry over
        // as they would within a document.
        w.Walk(full.data());
    }
    EXPECT_TRUE(w.Flush());
    return out;
}

Bytes tok(std::initializer_list<int> l) {
    Bytes b;
    for (int v : l) b.push_back(static_cast<uint8_t>(v));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes txt(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FilterWriter, TokenTable) {
    // The first two differ only in the last byte, which must not count: a paragraph token breaks
    // the line only when its word differs from the previous one.
    Bytes para1 = tok({14, 1, 0, 0}), para1b = tok({14, 1, 0, 9}), para2 = tok({14, 2, 0, 0});
    struct Case { const char* what; std::vector<Bytes> in; std::string out; };
    // Skipped tokens carry letters or token codes as payload, so a wrong length would leak text,
    // break a line or end the buffer early. In the tab case, "a" ends at column 5 and is padded to
    // 8, and "abc" ends at 11 and needs one space. In the wrap case, the first cell mark comes at
    // column 38, below 39, and gives two spaces; after x the column is 41, so the next mark breaks
    // the line. Runs over 80 characters are set off by a blank line.
    const std::vector<Case> cases = {
        {"text and line breaks", {cat({txt("ab"), tok({2}), txt("cd"), tok({18}), txt("e")})}, "ab\r\ncd\r\ne"},
        {"a 0 or 1 byte ends the buffer", {cat({txt("ab"), tok({0}), txt("x")}), cat({txt("c"), tok({1}), txt("y")})}, "abc"},
        {"paragraphs with equal words break once",
         {cat({txt("a"), para1, para1b, txt("b"), para2, txt("c")})}, "a\r\nb\r\nc"},
        {"equal words across buffers", {cat({txt("a"), para1}), cat({para1, txt("b")})}, "a\r\nb"},
        {"tabs to columns of four", {cat({tok({9}), txt("a"), tok({9}), txt("abc"), tok({9}), txt("x")})}, "    a   abc x"},
        {"skipped tokens", {cat({txt("a"), tok({4, 'x', 'x'}), tok({6, 'x'}), tok({24, 1, 2, 3, 4, 5, 6, 7, 8}), tok({3}),
                                 tok({11, 0xFF, 0xFF}), tok({11, 1, 0, 'q', 'q', 'q', 'q'}), tok({16, 0, 2, 0, 'z', 'z'}),
                                 tok({19, 'h', 'i', 'd', 19}), txt("b")})}, "ab"},
        {"hidden text", {cat({txt("a"), tok({25, 0}), txt("secret"), tok({2}), tok({9}), tok({25}), txt("b")})}, "ab"},
        {"wrap width from token 21: 3 columns give 39",
         {cat({tok({21, 0, 0, 0, 0, 0, 1, 0, 3, 0}), txt(std::string(38, 'w')), tok({20}), txt("x"), tok({20}), txt("y")})},
         "\r\n" + std::string(38, 'w') + "  x\r\ny"},
        {"token 21 ending a table: every cell a line break",
         {cat({tok({21, 0xFF, 0, 0, 0, 0, 1, 0, 3, 0}), txt("a"), tok({20}), txt("b")})}, "\r\na\r\nb"},
        {"a long run after one line break gets a blank line",
         {cat({txt("a"), tok({2}), txt(std::string(100, 'L'))})}, "a\r\n\r\n" + std::string(100, 'L')},
        {"a run of 80 does not", {cat({txt("a"), tok({2}), txt(std::string(80, 'L'))})}, "a\r\n" + std::string(80, 'L')},
        {"nor after two line breaks", {cat({txt("a"), tok({2, 2}), txt(std::string(100, 'L'))})},
         "a\r\n\r\n" + std::string(100, 'L')},
        {"after a long line", {cat({txt(std::string(81, 'l')), tok({2}), txt("b")})}, std::string(81, 'l') + "\r\n\r\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(write(c.in), c.out) << c.what;
}

// The flags choose the direction of the conversion, and with neither set the bytes pass through
// unchanged.
TEST(FilterWriter, CharacterSets) {
    Bytes in = txt("caf\xE9");  // é in ANSI; 0x82 in OEM 437
    EXPECT_EQ(write({in}, true, false), "caf\x82");
    EXPECT_EQ(write({txt("caf\x82")}, false, true), "caf\xE9");
    EXPECT_EQ(write({in}), "caf\xE9");
}

TEST(FilterWriter, TokensStayWithinTheirBuffer) {
    // Tokens whose length runs past byte 2048 end the buffer; nothing beyond it is read.
    struct Case { const char* what; Bytes tail; };
    // The tail sits at the very end of the buffer, where its token is cut off or claims more than
    // is left. It must then produce nothing, neither a line break nor the letters of the unclosed
    // token 19.
    for (const Case& c : std::vector<Case>{{"11", tok({11, 0x10, 0})}, {"11 cut", tok({11})}, {"16", tok({16, 0, 0xFF, 0xFF})},
                                           {"16 cut", tok({16, 0})}, {"19 without end", tok({19, 'a', 'b'})},
                                           {"21", tok({21, 0, 0})}, {"14", tok({14, 1})}}) {
        Bytes b(QVFILTER_TOKENBUFFER, 'a');
        std::copy(c.tail.begin(), c.tail.end(), b.end() - c.tail.size());
        std::vector<uint8_t> exact(b);  // exactly 2048 bytes, checked by ASan beyond
        std::string out;
        TextWriter w([&](const char* p, size_t n) { out.append(p, n); return true; }, false, false);
        w.Walk(exact.data());
        w.Flush();
        // For the first case this is 2048 - 3 = 2045 letters: the text before the bad token is
        // kept.
        EXPECT_EQ(out, std::string(QVFILTER_TOKENBUFFER - c.tail.size(), 'a')) << c.what;
    }
    // Plain text may fill the buffer without an end byte, and none of it may be lost.
    Bytes runToEnd(QVFILTER_TOKENBUFFER, 'r');
    EXPECT_EQ(write({runToEnd}), std::string(QVFILTER_TOKENBUFFER, 'r'));
}

TEST(FilterWriter, AFailedWriteStopsIt) {
    int calls = 0;
    TextWriter w([&](const char*, size_t) { ++calls; return false; }, false, false);
    Bytes b(QVFILTER_TOKENBUFFER, 'x');
    // The writer gathers text before passing it on, so one Walk may not reach the failing
    // callback. Forty buffers offer 81920 bytes, and the bound also ends the loop if Walk never
    // reports the failure.
    for (int i = 0; i < 40 && w.Walk(b.data()); ++i) {}
    EXPECT_TRUE(w.Failed());
    EXPECT_FALSE(w.Flush());
    // After the first failure neither a further Walk nor Flush may call the callback again.
    EXPECT_EQ(calls, 1);
}

}  // namespace
