// KQVSSPT: identification of its files, the calls each feature gives, restarts.
#include <gtest/gtest.h>

#include <algorithm>

#include "Sprint/sptwriter.h"
#include "chunkrun.h"
#include "kq/fiformat.h"

namespace {

// Builds small documents in memory, reads them through the KQVSSPT filter and compares the logged
// calls, one text line per call, with expected lines. The feature tests go through run(), which
// takes a new host for each document, and body(), which cuts the fixed opening so that the
// expected lists hold only what the document itself gives. The restart test compares rebuilt
// paragraphs with the first pass, and the last two tests take such documents through the chunker
// and its tools.
constexpr WORD kId = 1022;

// The calls after the three evidence paragraphs, without the final end-of-file break.
std::vector<std::string> body(const std::vector<std::string>& log) {
    int seen = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i] == "break 1" && ++seen == 3) {
            std::vector<std::string> v(log.begin() + i + 1, log.end());
            // At most one closing "break 2" goes; a second one would stay visible to the caller.
            if (!v.empty() && v.back() == "break 2") v.pop_back();
            return v;
        }
    // With fewer than three "break 1" lines the log comes back whole, so a failed comparison shows
    // what was really read.
    return log;
}

std::vector<std::string> run(const spt::Writer& w) {
    // A new host per call keeps attributes, stops and alignment of one document out of the next.
    // The format id is handed over, so identification plays no part here.
    FilterHost h("KQVSSPT");
    return readThrough(h, w.data(), kId);
}

bool has(const std::vector<std::string>& v, const std::string& line) {
    // Matches a whole line, never a part of one, and says nothing about where it stands.
    return std::find(v.begin(), v.end(), line) != v.end();
}

TEST(Open, InformationAndIdentification) {
    spt::Writer w;
    w.text("Hello").para();
    TempFile f(w.data(), "LETTER.SPR");
    WORD id = 0;
    ASSERT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.path.c_str()), IOF_READ, &id), 0);
    EXPECT_EQ(id, kId);
    FilterHost h("KQVSSPT");
    ASSERT_TRUE(h.loaded());
    WORD save = 0;
    // Asked before openPath(), so the answer must not depend on an open file.
    h.rtns().GetInfo(&save, VWINFO_SAVESIZE, nullptr);
    EXPECT_EQ(save, 35);
    ASSERT_EQ(h.openPath(f.path, kId), 0);
    EXPECT_EQ(h.openInfo().fileKind, 120);
    EXPECT_EQ(h.openInfo().charSet, SOCHARSET_OEM);
    EXPECT_STREQ(h.openInfo().formatName, "Sprint");
    h.section();
    h.readAll();
    // Before any format line: 30 stops every 720 twips, margins, alignment, spacing.
    ASSERT_GE(h.log.size(), 36u);
    // 36 lines are one section line, "tabs", 30 stops, "endtabs" and three settings. Stop n is
    // therefore at index n + 1, and the last one, 30 * 720 = 21600, at 31.
    EXPECT_EQ(h.log[0], "section 0");
    EXPECT_EQ(h.log[1], "tabs");
    EXPECT_EQ(h.log[2], "tab 1 0 0 720");
    EXPECT_EQ(h.log[31], "tab 1 0 0 21600");
    EXPECT_EQ(std::vector<std::string>(h.log.begin() + 32, h.log.begin() + 36),
              (std::vector<std::string>{"endtabs", "margins 0 9360", "align 1", "spacing 3 240 0 0"}));
    EXPECT_EQ(body(h.log), (std::vector<std::string>{"char 72", "char 101", "char 108", "char 108", "char 111",
                                                     "break 1"}));
}

struct Case {
    const char* what;
    spt::Writer doc;
    std::vector<std::string> body;
};

spt::Writer doc() { return spt::Writer(); }

TEST(Read, Features) {
    using namespace spt;
    // In the first case kEnd takes off only the attribute set last: italic goes, bold stays on for
    // the "a". In the second the spare kEnd gives no call, and a later kBold still works. The
    // specials case has six bytes but five lines, as 0x01 gives nothing.
    const Case cases[] = {
        {"bold, italic, end pops italic", doc().byte(kBold).byte(kItalic).byte(kEnd).text("a"),
         {"attr 2 1", "attr 3 1", "attr 3 0", "char 97"}},
        {"end without attributes on empties the stack", doc().byte(kBold).byte(kEnd).byte(kEnd).byte(kBold),
         {"attr 2 1", "attr 2 0", "attr 2 1"}},
        {"underline, word underline, strike-through", doc().byte(kUnder).byte(kWordUnder).byte(kStrike),
         {"attr 4 1", "attr 13 1", "attr 12 1"}},
        {"0x11 ends superscript, then starts subscript", doc().byte(kSuper).byte(kSub).byte(kSub),
         {"attr 11 1", "attr 11 0", "attr 10 1"}},
        {"0x13 ends subscript, then starts superscript", doc().byte(kSub).byte(kSuper).byte(kSuper),
         {"attr 10 1", "attr 10 0", "attr 11 1"}},
        {"specials", doc().byte(kPage).byte(kHardSpace).byte(kSoftHyphen).byte(kSpace).byte(kTab).byte(0x01),
         {"special 4 1", "special 6 1", "special 3 1", "char 32", "special 1 1"}},
        {"command text is kept hidden and not counted", doc().byte(kCommand).text("ab").byte(kEnd).text("c"),
         {"charx 97 6", "charx 98 6", "char 99"}},
        {"OEM bytes pass", doc().text("\x82\xE1"), {"char 130", "char 225"}},
    };
    for (const Case& c : cases) EXPECT_EQ(body(run(c.doc)), c.body) << c.what;
}

TEST(Read, FormatLines) {
    using namespace spt;
    // Each call reads a document that holds one format line and nothing else.
    auto fl = [](const std::string& commands) { return body(run(doc().format(commands))); };

    auto v = fl("L10,R70,I15");
    // One unit is 144 twips: L10 gives 1440 and I15 gives 2160. R70 counts from the left edge, so
    // the right indent is the 9360 margin less 70 * 144 = 10080, which is -720.
    EXPECT_TRUE(has(v, "indents 1440 -720 2160"));
    EXPECT_EQ(v[0], "charx 76 6");  // the line's bytes, hidden
    // "L10,R70,I15" has 11 characters, commas included, and each gives one hidden character.
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](auto& l) { return l.rfind("charx", 0) == 0; }), 11);
    EXPECT_EQ(v.back(), "break 1");

    // A line is 240 twips, so 1.5 li is 360; an inch is 1440, a point 20. 1 cm is 566.9 and is cut
    // to 566. Without a unit the number counts lines, and an unknown unit leaves single spacing.
    EXPECT_TRUE(has(fl("Spacing 1.5 li"), "spacing 3 360 0 0"));
    EXPECT_TRUE(has(fl("Spacing 2 in"), "spacing 3 2880 0 0"));
    EXPECT_TRUE(has(fl("spacing 1 cm"), "spacing 3 566 0 0"));
    EXPECT_TRUE(has(fl("Spacing 12 pt"), "spacing 3 240 0 0"));
    EXPECT_TRUE(has(fl("Spacing 2"), "spacing 3 480 0 0"));
    EXPECT_TRUE(has(fl("Spacing 2 xy"), "spacing 3 240 0 0"));

    // Without T: every 5 units (720 twips) from 720.
    auto plain = fl("L5");
    auto t0 = std::find(plain.begin(), plain.end(), "tabs");
    // The iterator is read below, so a missing "tabs" has to stop the test here.
    ASSERT_NE(t0, plain.end());
    EXPECT_EQ(*(t0 + 1), "tab 1 0 0 720");
    EXPECT_EQ(*(t0 + 30), "tab 1 0 0 21600");
    // T: the given stops, then on at the difference of the last two.
    auto t = fl("T10 20 35");
    auto t1 = std::find(t.begin(), t.end(), "tabs");
    ASSERT_NE(t1, t.end());
    // 10, 20 and 35 units are 1440, 2880 and 5040 twips. The last difference, 15 units or 2160
    // twips, then gives 7200 and 9360.
    EXPECT_EQ(std::vector<std::string>(t1 + 1, t1 + 6),
              (std::vector<std::string>{"tab 1 0 0 1440", "tab 1 0 0 2880", "tab 1 0 0 5040", "tab 1 0 0 7200",
                                        "tab 1 0 0 9360"}));
    auto one = fl("T8");
    auto t2 = std::find(one.begin(), one.end(), "tabs");
    // A single stop has no neighbour, so its own distance from 0 is repeated: 8 * 144 = 1152, then
    // 2304.
    EXPECT_EQ(*(t2 + 2), "tab 1 0 0 2304");

    EXPECT_TRUE(has(fl("J R"), "align 2"));
    EXPECT_TRUE(has(fl("J C"), "align 3"));
    // A letter other than R or C after J gives alignment 4, and no blank is needed between them.
    EXPECT_TRUE(has(fl("JX"), "align 4"));
    // A line without J puts a centred paragraph back to left.
    auto back = body(run(doc().format("J C").format("L1")));
    // body() has already cut the "align 1" of the opening, so the one counted here comes from the
    // second format line.
    EXPECT_EQ(std::count(back.begin(), back.end(), "align 1"), 1);
    // A line without I puts a first-line indent back to 0.
    auto noI = body(run(doc().format("I5").format("L2")));
    EXPECT_TRUE(has(noI, "indents 0 0 720"));
    EXPECT_TRUE(has(noI, "indents 288 0 0"));
    // The end of the data inside a format line ends the document.
    auto cut = run(doc().text("x").byte(kFormat).text("L5"));
    EXPECT_EQ(cut.back(), "break 2");
}

TEST(Read, DecimalTabGroup) {
    using namespace spt;
    auto v = body(run(doc().text("a").decimal("12.5").text("b").para().decimal("3")));
    // The first stop becomes decimal with the byte after the tab; the tab comes at once.
    auto t = std::find(v.begin(), v.end(), "tabs");
    ASSERT_NE(t, v.end());
    // 49 is the code of "1", the first character of the group "12.5".
    EXPECT_EQ(*(t + 1), "tab 4 49 32 720");
    EXPECT_EQ(*(t + 2), "tab 1 0 32 1440");
    // "tabs", 30 stops and "endtabs" fill t to t + 31, so the text calls start at t + 32.
    std::vector<std::string> after(t + 32, t + 39);
    EXPECT_EQ(after, (std::vector<std::string>{"special 1 1", "char 49", "char 50", "char 46", "char 53", "char 98",
                                               "break 1"}));
    // The next paragraph starts with the line's stops again; its group makes stop 0 decimal anew.
    auto second = std::find(t + 1, v.end(), "tabs");
    ASSERT_NE(second, v.end());
    EXPECT_EQ(*(second - 1), "break 1");
    EXPECT_EQ(*(second + 1), "tab 1 0 0 720");
    // One set for the first group, one for the return to plain stops in the next paragraph, one
    // for the group with "3", whose code is 51.
    EXPECT_EQ(std::count(v.begin(), v.end(), "tabs"), 3);
    EXPECT_EQ(std::count(v.begin(), v.end(), "tab 4 51 32 720"), 1);
    EXPECT_EQ(std::count(v.begin(), v.end(), "special 1 1"), 2);
}

TEST(Restart, EveryParagraphRebuildsAsTheFirstPass) {
    using namespace spt;
    spt::Writer w;
    // The periods differ, so format lines, open attributes, decimal groups and hidden text meet in
    // changing combinations, and much of a paragraph's state comes from earlier ones.
    for (int i = 0; i < 200; ++i) {
        if (i % 9 == 0) w.format("L" + std::to_string(i % 20) + ",R70,I" + std::to_string(i % 7) + " T5 12 J C Spacing 1.5 li");
        if (i % 10 == 3) w.format("J R");
        if (i % 4 == 0) w.byte(kBold);
        if (i % 6 == 0) w.byte(kItalic);
        if (i % 5 == 0) w.byte(kSuper);
        w.text("Paragraph " + std::to_string(i));
        if (i % 7 == 2) w.decimal(i % 2 ? "1.5" : "22.75");
        if (i % 3 == 0) w.byte(kEnd);  // pops what an earlier paragraph pushed
        if (i % 8 == 0) w.byte(kCommand).text("cmd").byte(kEnd);
        w.para();
    }
    FilterHost h("KQVSSPT");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    expectRestartsMatch(h, 201);
}

}  // namespace

namespace {

TEST(Chunker, TextAndChunks) {
    using namespace spt;
    spt::Writer w;
    w.format("L10,R70,I15").byte(kBold).text("Bold").byte(kEnd).text(" plain").byte(kCommand).text("cmd").byte(kEnd)
        .para().text("\x82t\xE9").byte(kTab).text("x").para();
    ChunkEnv env(w.data(), "LETTER.SPR");
    // OEM text arrives as ANSI: 0x82 is e acute, 0xE9 capital theta (no ANSI form).
    std::string text = env.tool("kqtext");
    // The four line breaks are the three evidence paragraphs and the format line, whose hidden
    // bytes are left out. The expected text is in two pieces, which leaves open what stands for
    // 0xE9 between them.
    EXPECT_TRUE(inOrder(text, {"\n\n\n\nBold plain\n\xC3\xA9t", "\tx\n"})) << text;
    std::string dump = env.tool("kqdump");
    EXPECT_TRUE(inOrder(dump, {"format 1022", "document", "<margins 0 9360>", "<spacing 3 240 0 0>", "<paragraph>",
                               "<indents 1440 -720 2160>", "<char 4C flags 06>", "<paragraph>", "<bold on>",
                               "\"Bold\"", "<bold off>", "<char 63 flags 06>", "<paragraph>", "<end of document>"}))
        << dump;
}

TEST(Chunker, EveryChunkRebuildsAsTheFirstPass) {
    using namespace spt;
    spt::Writer w;
    for (int i = 0; i < 3000; ++i) {
        if (i % 40 == 0) w.format("L" + std::to_string(i % 30) + ",R70,I5 T5 12 J C Spacing 1.5 li");
        if (i % 4 == 0) w.byte(kBold);
        if (i % 6 == 0) w.byte(kItalic);
        w.text("Paragraph text " + std::to_string(i)).byte(kTab).text("x");
        if (i % 3 == 0) w.byte(kEnd);
        w.para();
    }
    ChunkEnv env(w.data(), "LONG.SPR");
    ChunkRun c(env.path, kId);
    ASSERT_TRUE(c.ready);
    // A document that fitted into a few chunks would hardly test rebuilding. This pass must come
    // before expectRebuildsEqual(), which measures against it.
    EXPECT_GT(c.readAll(), 20u);
    c.expectRebuildsEqual();
}

}  // namespace
