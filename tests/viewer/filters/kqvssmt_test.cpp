// KQVSSMT: identification, the header and font table, the text codes, paragraph formats,
// rulers, header, footer and note text with field codes, restarts.
#include <gtest/gtest.h>

#include <algorithm>

#include "SmartWare/smtwriter.h"
#include "chunkrun.h"
#include "filterhost.h"
#include "kq/fiformat.h"

namespace {

// Must match what _FIIDFILE finds in the bytes. It appears in kqdump's output as "format 1010".
constexpr WORD kId = 1010;

// With keep the read runs on the caller's host, which can then be asked for text() or read
// further. Without it a local host is used, and it ends with the call.
std::vector<std::string> run(const smt::Writer& w, FilterHost* keep = nullptr) {
    FilterHost local("KQVSSMT");
    return readThrough(keep ? *keep : local, w.data(), kId);
}

// The calls after the format and attributes every read gives first.
std::vector<std::string> body(const std::vector<std::string>& log) {
    // Finds the first "indents" line, the last of the format lines given at the start, then passes
    // over the attributes switched off and the heights that follow it. For the log of "Hi" the
    // result starts at "char 72". An attribute switched on stops the skipping, but one switched
    // off right at the start is dropped and cannot be tested through this helper.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind("indents ", 0) == 0) {
            size_t k = i + 1;
            auto restated = [&](const std::string& l) {
                return (l.rfind("attr ", 0) == 0 && l.back() == '0') || l.rfind("height ", 0) == 0;
            };
            while (k < log.size() && restated(log[k])) ++k;
            return std::vector<std::string>(log.begin() + long(k), log.end());
        }
    return log;
}

bool has(const std::vector<std::string>& v, const std::string& l) { return std::find(v.begin(), v.end(), l) != v.end(); }

TEST(Open, InformationIdentificationAndFontTable) {
    smt::Writer w;
    // Four kinds of entry: a plain name, the one-byte name 2, which is logged as "draft", an empty
    // entry that gives no line, and a name of 30 characters that is cut to 24.
    w.font(7, 120, 0, 0, "Roman").font(9, 100, 0, 0, "\x02").emptyFont().font(3, 100, 0, 0, std::string(30, 'N'));
    w.add("Hi");
    TempFile f(w.data(), "LETTER.DOC");
    WORD id = 0;
    ASSERT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.path.c_str()), IOF_READ, &id), 0);
    EXPECT_EQ(id, kId);
    FilterHost h("KQVSSMT");
    ASSERT_TRUE(h.loaded());
    WORD save = 0;
    // The save size is asked for before any file is open, so it must not depend on the document.
    h.rtns().GetInfo(&save, VWINFO_SAVESIZE, nullptr);
    EXPECT_EQ(save, 80);
    ASSERT_EQ(h.openPath(f.path, kId), 0);
    EXPECT_EQ(h.openInfo().fileKind, 120);
    EXPECT_EQ(h.openInfo().charSet, SOCHARSET_OEM);
    EXPECT_STREQ(h.openInfo().formatName, "SmartWare II");
    h.section();
    h.readAll();
    // The log is compared as a whole, so order and repeats count. Attributes 2 and 4 are switched
    // off twice before the height is given.
    std::vector<std::string> expected = {"section 0", "fonts", "fontentry 7 1 Roman", "fontentry 9 1 draft",
                                         "fontentry 3 1 " + std::string(24, 'N'), "endfonts", "align 1",
                                         "spacing 3 240 0 0", "margins 720 10800", "indents 0 0 0", "attr 3 0",
                                         "attr 2 0", "attr 4 0", "attr 4 0", "attr 2 0", "attr 11 0", "attr 10 0",
                                         "height 20", "char 72", "char 105", "break 2"};
    EXPECT_EQ(h.log, expected);
}

TEST(Open, NoEndOfHeader) {
    smt::Writer w;
    w.noDA = true;
    w.add("text");
    auto log = run(w);
    EXPECT_EQ(log.back(), "break 2");
    // 116 is the "t" of "text". Without the end of the header the text must not be given as
    // document text, yet the read still ends with its break.
    EXPECT_FALSE(has(log, "char 116"));
}

TEST(Read, Codes) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> body;
    };
    // Literals are split after an escape such as \xE4 when a letter from a to f follows, which
    // would otherwise be read as part of the number. Texts containing a zero byte are built with
    // an explicit length, since the plain constructor stops at the first zero. After 0xFB the
    // sixth byte decides: another 0xFB gives centring and 0x41 a tab.
    const Case cases[] = {
        {"spaces", "a b\xE4" "c\xF0" "d", {"char 97", "special 6 1", "char 98", "char 32", "char 99", "char 32", "char 100"}},
        {"hidden space, hyphens", "\xE5\xE8\xE9", {"charx 32 2", "special 3 2", "special 3 2"}},
        {"control and high bytes", "\x01\x7E\xDF\xF6", {"char 1", "char 126", "char 223", "char 246"}},
        {"escaped byte", std::string("\xFF\xEE", 2), {"char 238"}},
        {"skip codes", std::string("\xE0\x02xy\xF8\x01z\xFD\x41\xFE\x42\xE1\xEC\xED\xF3\xF5\xF9", 16) + "q", {"char 113"}},
        {"page break ends the paragraph", "a\xEA" "b", {"char 97", "special 4 1", "break 1", "char 98"}},
        {"paragraph end and line end", std::string("a\xEF" "b\0c", 5), {"char 97", "break 1", "char 98"}},
        {"tab", "\xFA", {"special 1 1"}},
        {"centring code", std::string("\xFB\0\0\0\0\xFB", 6), {"align 3"}},
        {"tab code", std::string("\xFB\0\0\0\0\x41", 6), {"special 1 1"}},
    };
    for (const Case& c : cases) {
        smt::Writer w;
        w.text += c.text;  // the bytes as they are: 0x20 is a hard space
        auto v = body(run(w));
        // Only the start of the log is compared, as the end-of-file break comes later. A log that
        // is too short stays short and fails.
        v.resize(std::min(v.size(), c.body.size()));
        EXPECT_EQ(v, c.body) << c.what;
    }
}

// The writer's text holds ordinary spaces (0xE4), as a SmartWare file does; a hard space is
// written only when asked for.
TEST(Read, WriterSpacesAreOrdinary) {
    smt::Writer w;
    w.add("a b").hardSpace().add("c");
    auto v = body(run(w));
    v.resize(std::min<size_t>(v.size(), 5));
    EXPECT_EQ(v, (std::vector<std::string>{"char 97", "char 32", "char 98", "special 6 1", "char 99"}));
}

TEST(Read, FontChange) {
    smt::Writer w;
    // Fillers for the entries 0 to 4, so that fonts 42 and 43 become entries 5 and 6, the numbers
    // the two codes in the text select.
    for (int i = 0; i < 5; ++i) w.font(10 + i, 100, 0, 0, "F");
    w.font(42, 240, 0x0800, 0, "Bold face");
    w.font(43, 100, 0x2400, 1, "Both");
    w.add("\xF1\x25x\xF1\x06y");
    auto v = body(run(w));
    // 0x25: the code's bold bit and the entry's bold style give bold on once.
    std::vector<std::string> expected = {"attr 2 1", "fontid 42", "height 48", "char 120", "attr 4 1", "attr 4 1",
                                         "attr 2 1", "attr 11 1", "fontid 43", "height 20", "char 121"};
    v.resize(expected.size());
    EXPECT_EQ(v, expected);
}

TEST(Read, ParagraphFormatAndRulers) {
    smt::Writer w;
    w.format(360, 1440, 9360, 3, 4).add("a");
    std::vector<std::pair<int, unsigned>> stops;
    // The stops lie 144 apart from 1440 on, and only the first is of kind 2. They are logged
    // relative to the left margin of 1440, so 1440 becomes 0 and 1584 becomes 144.
    for (int i = 0; i < 100; ++i) stops.push_back({i == 0 ? 2 : 0, unsigned(1440 + 144 * i)});
    w.ruler(stops).byte(0xFA).add("b");
    auto v = body(run(w));
    EXPECT_TRUE(has(v, "margins 1440 9360"));
    EXPECT_TRUE(has(v, "indents 0 0 360"));
    EXPECT_TRUE(has(v, "align 3"));
    EXPECT_TRUE(has(v, "spacing 3 480 0 0"));
    auto t = std::find(v.begin(), v.end(), "tabs");
    ASSERT_NE(t, v.end());
    EXPECT_EQ(*(t + 1), "tab 4 46 0 0");
    EXPECT_EQ(*(t + 2), "tab 1 46 0 144");
    // "tabs" is at t and the stops follow from t + 1 to t + 30, which puts the closing line at t +
    // 31.
    EXPECT_EQ(*(t + 31), "endtabs");  // 30 of the 100 stops
}

TEST(Read, HeaderFooterAndNotes) {
    // A header block before any character: no page break.
    smt::Writer first;
    first.headerFooter({"Head"}, {"Foot"}).add("Body");
    auto a = body(run(first));
    EXPECT_FALSE(has(a, "special 4 1"));
    FilterHost h("KQVSSMT");
    run(first, &h);
    EXPECT_EQ(h.text(), "Head\nFoot\nBody");
    // After text: a page break, and the header starts a new paragraph.
    smt::Writer later;
    later.add("Body").headerFooter({"Head"}, {"Foot"}).add("More");
    FilterHost h2("KQVSSMT");
    auto b = body(run(later, &h2));
    auto pb = std::find(b.begin(), b.end(), "special 4 1");
    ASSERT_NE(pb, b.end());
    EXPECT_EQ(*(pb + 1), "break 1");
    EXPECT_EQ(h2.text(), "Body\nHead\nFoot\nMore");

    // Field codes in a footer: %[3] selects entry 3, %X is kept hidden, %[123456 is text.
    smt::Writer fields;
    for (int i = 0; i < 4; ++i) fields.font(20 + i, 100, 0, 0, "F");
    // Entries count from 0, so entry 3 is font 23. %X comes out as two hidden characters, 37 and
    // 88, and the bracket without its closing partner as plain ones. %D, %p and %t become the
    // specials 9, 8 and 10.
    fields.headerFooter({}, {"%[3]x%Xy%[123456%D%p%t"});
    auto f = body(run(fields));
    std::vector<std::string> expected = {"fontid 23", "char 120", "charx 37 2", "charx 88 2", "char 121", "char 37",
                                         "char 91", "char 49", "char 50", "char 51", "char 52", "char 53", "char 54",
                                         "special 9 1", "special 8 1", "special 10 1"};
    auto it = std::find(f.begin(), f.end(), "fontid 23");
    ASSERT_NE(it, f.end());
    EXPECT_EQ(std::vector<std::string>(it, it + long(expected.size())), expected);

    // A note: its lines are paragraphs; text after it is the document again.
    smt::Writer n;
    n.add("a").note({"n1", "n2"}).add("b");
    FilterHost h3("KQVSSMT");
    run(n, &h3);
    EXPECT_EQ(h3.text(), "a\nn1\nn2\nb");

    // Header, footer and note text is characters as they stand: its spaces are 0x20, and
    // 0xE4, an ordinary space in the document's text, is a character there.
    smt::Writer spaced;
    // The final 0xEF ends one more paragraph after the note's own line, which accounts for the two
    // line ends that close the expected text.
    spaced.headerFooter({"Memo header"}, {"Memo footer"}).add("Some text").note({"A note."}).byte(0xEF);
    FilterHost h4("KQVSSMT");
    run(spaced, &h4);
    EXPECT_EQ(h4.text(), "Memo header\nMemo footer\nSome text\nA note.\n\n");
    smt::Writer coded;
    coded.headerFooter({std::string("a\xE4" "b")}, {});
    auto c = body(run(coded));
    EXPECT_NE(std::find(c.begin(), c.end(), "char 228"), c.end());
}

TEST(Read, EndOfDocument) {
    smt::Writer w;
    w.add("x");
    FilterHost h("KQVSSMT");
    auto log = run(w, &h);
    EXPECT_EQ(log.back(), "break 2");
    // Cleared so that log[0] below is the first call made by the extra read.
    h.log.clear();
    EXPECT_EQ(h.readOnce(), -1);  // a read after the end restates the format and answers -1
    EXPECT_EQ(h.log[0], "align 1");
    EXPECT_FALSE(has(h.log, "break 2"));
    EXPECT_EQ(h.readOnce(), -1);
}

TEST(Restart, EveryParagraphRebuildsAsTheFirstPass) {
    smt::Writer w;
    w.font(1, 100, 0, 0, "A").font(2, 240, 0x0800, 0, "B").font(3, 120, 0x0040, 2, "C");
    std::vector<std::pair<int, unsigned>> stops = {{0, 1440}, {2, 2880}, {0, 4320}};
    // Formats, rulers, headers and notes come at different intervals, so most paragraphs depend on
    // settings made several paragraphs earlier. A restart has to bring those back to give the same
    // calls as the first pass.
    for (int i = 0; i < 1500; ++i) {
        if (i % 10 == 0) w.format(i % 3 * 144, 720 + 144 * (i % 5), 9360, i % 4, 2);
        if (i % 15 == 0) w.ruler(stops);
        if (i % 45 == 0) w.headerFooter({"Page %p"}, {"Foot %d"});
        if (i % 33 == 0) w.note({"note line"});
        // Every fourth paragraph selects entry 1 with the bold bit (0x21), the others the entries
        // 1 to 3. The table has only the entries 0 to 2, so 3 lies past its end, and a restart
        // must treat it as the first pass did.
        w.byte(0xF1).byte(i % 4 == 0 ? 0x21 : i % 4);
        w.add("Paragraph " + std::to_string(i)).byte(0xFA).add("x");
        // Alternates the two codes that end a paragraph.
        w.byte(i % 2 ? 0xEF : 0x00);
    }
    FilterHost h("KQVSSMT");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    expectRestartsMatch(h, 1501);

    // The same document once more through the chunker, whose rebuilt chunks are compared with its
    // own first pass.
    ChunkEnv env(w.data(), "LONG.DOC");
    ChunkRun c(env.path, kId);
    ASSERT_TRUE(c.ready);
    EXPECT_GT(c.readAll(), 3u);
    c.expectRebuildsEqual();
}

TEST(Chunker, TextAndChunks) {
    smt::Writer w;
    w.font(5, 240, 0x0800, 0, "Bold");
    // The first 0x00 ends the paragraph, but the one after 0xF1 belongs to the font code and
    // selects entry 0. Its bold bit is not set, so the "<bold on>" in the dump comes from the
    // style of the entry.
    w.format(0, 1440, 9360, 3, 2).add("Title").byte(0x00).byte(0xF1).byte(0x00).add("Plain").byte(0xEF);
    ChunkEnv env(w.data(), "LETTER.DOC");
    EXPECT_EQ(env.tool("kqtext"), "Title\nPlain\n\n");
    std::string dump = env.tool("kqdump");
    EXPECT_TRUE(inOrder(dump, {"format 1010", "document", "<align 3>", "<margins 1440 9360>", "\"Title\"",
                               "<paragraph>", "<bold on>", "\"Plain\"", "<paragraph>", "<end of document>"}))
        << dump;
}

}  // namespace
