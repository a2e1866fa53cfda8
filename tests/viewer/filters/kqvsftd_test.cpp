// KQVSFTD: identification of its files, the calls each feature gives, restarts.
#include <gtest/gtest.h>

#include "FulText/ftdwriter.h"
#include "chunkrun.h"
#include "kq/fiformat.h"

namespace {

// The tests pass this id when opening, and expect it back from the library's id list, from file
// identification and in the dump.
constexpr WORD kId = 1098;

// The calls after the state that every read gives first (up to its "endtabs").
std::vector<std::string> body(const std::vector<std::string>& log) {
    // Stopping at the first "endtabs" drops only the opening state. A tab list the document sets
    // later also ends in "endtabs" and stays in the result.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i] == "endtabs") return std::vector<std::string>(log.begin() + i + 1, log.end());
    // With no "endtabs" the whole log comes back, so a failing comparison shows all the calls
    // made.
    return log;
}

// Each call loads a new host, so attributes, fonts and tabs of one document cannot reach the next.
std::vector<std::string> run(const ftd::Writer& w) {
    FilterHost h("KQVSFTD");
    return readThrough(h, w.data(), kId);
}

TEST(Open, InformationAndIdentification) {
    FilterHost h("KQVSFTD");
    ASSERT_TRUE(h.loaded());
    WORD save = 0, count = 0, ids[2] = {};
    h.rtns().GetInfo(&save, VWINFO_SAVESIZE, nullptr);
    h.rtns().GetInfo(&count, VWINFO_IDCOUNT, nullptr);
    h.rtns().GetInfo(ids, VWINFO_IDS, nullptr);
    EXPECT_EQ(save, 100);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ids[0], kId);
    EXPECT_EQ(h.rtns().GetSectionData, nullptr);

    ftd::Writer w;
    w.text("Hello").para();
    TempFile f(w.data(), "LETTER.FTD");
    // Starts at 0 so that a call which succeeds without setting the id still fails the check
    // below.
    WORD id = 0;
    ASSERT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.path.c_str()), IOF_READ, &id), 0);
    EXPECT_EQ(id, kId);
    // Opens by path, where the other tests that use the host directly hand it bytes in memory.
    ASSERT_EQ(h.openPath(f.path, kId), 0);
    EXPECT_EQ(h.openInfo().fileKind, 120);
    EXPECT_EQ(h.openInfo().charSet, SOCHARSET_ANSI);
    EXPECT_STREQ(h.openInfo().formatName, "FulText Document Format");
    h.section();
    h.readAll();
    // The first seven lines are the default state, given before any text. The end of the paragraph
    // gives "break 1"; then the open tag is closed and "break 2" ends the document.
    std::vector<std::string> expected = {"section 0",  "tag 4097",  "indents 0 0 0", "align 0", "height 24",
                                         "tabs",       "endtabs",   "char 72",       "char 101", "char 108",
                                         "char 108",   "char 111",  "break 1",       "endtag",   "break 2"};
    EXPECT_EQ(h.log, expected);
}

struct Case {
    const char* what;
    ftd::Writer doc;
    std::vector<std::string> body;  // the calls after the state given first, up to the end
};

ftd::Writer doc(bool mark = true) { return ftd::Writer(mark); }

TEST(Read, Features) {
    // The case documents don't end in a paragraph mark, so the tag closes with no "break 1" before
    // it.
    const std::vector<std::string> end = {"endtag", "break 2"};
    auto with = [&](std::vector<std::string> v) {
        v.insert(v.end(), end.begin(), end.end());
        return v;
    };
    // Numbers are checked after conversion. With the mark a unit is 2 twips, so 720 gives an
    // indent of 1440, and a height of 120 is 240 twips, or 24 half-points. Without it 10 gives an
    // indent of 720 and a height of 72. A tab group is position, type and leader: in
    // "100:2;200:9:95" the first gives type 2 at 200 with the default leader 32, and the second
    // has the unknown type 9, which becomes 1, at 400 with leader 95.
    const Case cases[] = {
        {"bold twice, then all off", doc().seq("1", "m").seq("1", "m").text("a").seq("0", "m"),
         with({"attr 2 1", "char 97", "attr 2 0"})},
        {"rendition list", doc().seq("3;4;9", "m").seq("23;24;29", "m"),
         with({"attr 3 1", "attr 4 1", "attr 12 1", "attr 3 0", "attr 4 0", "attr 12 0"})},
        {"left indent in units of 2 twips", doc().seq("720", "$@"), with({"indents 1440 0 0"})},
        {"left indent in points without the mark", doc(false).seq("10", "$@"), with({"indents 720 0 0"})},
        {"right edge and first line", doc().seq("360", "$@").seq("4320", "$A").seq("360", "$F"),
         with({"indents 720 0 0", "indents 720 720 0", "indents 720 720 1440"})},
        {"unknown final byte is text", doc().seq("5", "z"), with({"char 122"})},
        {"a byte from | up is text", doc().seq("5", "|"), with({"char 124"})},
        {"tab stops", doc().seq("0:1:46;1440:3:0", "N"),
         with({"tabs", "tab 3 32 46 0", "tab 4 46 32 2880", "endtabs"})},
        {"right tab, other types left", doc().seq("100:2;200:9:95", "N"),
         with({"tabs", "tab 2 32 32 200", "tab 1 32 95 400", "endtabs"})},
        {"form feed", doc().byte(12), with({"special 4 1", "endtag", "tag 4097"})},
        {"specials", doc().seq("", "$a").seq("", "$H").seq("", "$I").byte(9),
         with({"special 3 1", "special 6 1", "special 7 1", "special 1 1"})},
        {"ignored bytes and sequences", doc().byte(0).byte(8).byte(11).byte(13).byte(27).seq("1", "#y")
                                            .seq("1", "*v").seq("1", "+v").seq("1", "K").seq("1", "h").seq("1", "s"),
         with({})},
        {"hidden", doc().seq("5", "'v").seq("5", "v").seq("6", "v").seq("5", "v").seq("", "v"),
         with({"attr 15 1", "attr 15 0", "attr 15 1", "attr 15 0"})},
        {"height", doc().seq("120", "C"), with({"height 24"})},
        {"height without the mark", doc(false).seq("10", "C"), with({"height 72"})},
        {"justified", doc().seq("2;5;7", "F"), with({"align 4"})},
        {"centred, right, left", doc().seq("6", "F").seq("7", "F").seq("1", "F"),
         with({"align 3", "align 2", "align 1"})},
        {"super and subscript bytes", doc().byte(0x8C).byte(0x8B).byte(0x8B).byte(0x8C),
         with({"attr 11 1", "attr 11 0", "attr 10 1", "attr 10 0"})},
        {"tags", doc().seq("32703", "m").text("x").seq("32723", "m"), with({"tag 4096", "char 120", "endtag"})},
        {"defined font through a slot", doc().font(20, "Garamond").seq("0;20", "D").seq("10", "m"),
         with({"font 4097 Garamond"})},
        {"font of a slot, default table", doc().seq("12", "m").seq("3;7", "D").seq("13", "m"),
         with({"font 4097 Courier New", "font 4097 Courier"})},
        {"unknown font id is the first entry", doc().seq("1;99", "D").seq("11", "m"), with({"font 4097 Arial"})},
        {"first definition of an id wins", doc().font(3, "Other").seq("13", "m"),
         with({"font 4097 Times New Roman"})},
        {"negative and marked numbers", doc().seq("?><10", "$@"), with({"indents -20 0 0"})},
        {"empty groups are not counted", doc().seq(";;1;20", "D").seq("11", "m"), with({"font 4097 Arial"})},
        {"NEL ends a paragraph", doc().text("a").byte(0x85).text("b"), with({"char 97", "break 1", "char 98"})},
        {"first-line indent holds for one paragraph",
         doc().seq("360", "$F").text("a").para().text("b").para().text("c"),
         with({"indents 0 0 720", "char 97", "break 1", "indents 0 0 0", "char 98", "break 1", "char 99"})},
        {"a sequence cut by the end", doc().text("a").seq("12;", ""), with({"char 97"})},
    };
    for (const Case& c : cases) {
        auto log = run(c.doc);
        // A mismatch doesn't stop the loop, so each case is tried, and its label tells which one
        // differs.
        EXPECT_EQ(body(log), c.body) << c.what;
    }
}

TEST(Read, StateGivenAgainAtEveryRead) {
    ftd::Writer w;
    // All the state is set before the first character, and the second paragraph sets none. What
    // "b" carries after a restart can therefore come only from the saved state.
    w.seq("1;3", "m").byte(0x8C).seq("720", "$@").seq("7", "F").seq("240", "C").seq("100:2", "N").text("a").para()
        .text("b");
    FilterHost h("KQVSFTD");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    // A read from the restart point after the first paragraph gives the state again, in
    // its order, and then the second paragraph.
    std::vector<FilterHost::Mismatch> m;
    // Only the break after "a" counts as a restart point, since the closing "break 2" is not of a
    // restart type.
    EXPECT_EQ(h.restartCheck(m), 1u);
    // The message is evaluated only on failure, when the list has a first element to show.
    EXPECT_TRUE(m.empty()) << m[0].first << " / " << m[0].rebuilt;
    // Opens again for an ordinary pass from the start, apart from the reads made by the restart
    // check.
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    h.section();
    h.readAll();
    // Eighteen lines are the seven of the default state, nine from the sequences, the character
    // and its break. The log must be at least that long for the range to be valid.
    std::vector<std::string> head(h.log.begin(), h.log.begin() + 18);
    std::vector<std::string> expected = {
        "section 0", "tag 4097", "indents 0 0 0", "align 0", "height 24", "tabs", "endtabs", "attr 2 1", "attr 3 1",
        "attr 11 1", "indents 1440 0 0", "align 2", "height 48", "tabs", "tab 2 32 32 200", "endtabs", "char 97",
        "break 1"};
    EXPECT_EQ(head, expected);
}

TEST(Restart, EveryParagraphRebuildsAsTheFirstPass) {
    ftd::Writer w;
    w.font(30, "Garamond");
    // The periods 5, 7, 10, 11, 13 and 17 drift against each other, so restart points meet many
    // mixtures of font, indent, tabs, alignment and height.
    for (int i = 0; i < 300; ++i) {
        w.seq(std::to_string(i % 5 == 0 ? 1 : 21), "m").seq(std::to_string(10 + i % 10), "m");
        // The left indent stays until changed, while the first-line indent holds for one
        // paragraph, so a restart has to tell them apart.
        if (i % 7 == 0) w.seq(std::to_string(i * 10), "$@").seq("200", "$F");
        if (i % 11 == 0) w.seq(std::to_string(i) + ":1:46;" + std::to_string(i + 500) + ":3", "N");
        if (i % 13 == 0) w.seq(std::to_string(i % 3 == 0 ? 6 : 7), "F").seq(std::to_string(100 + i), "C");
        // The form feed closes and reopens the tag inside a paragraph. Font 30 goes to slot 2,
        // which "12m" selects whenever i % 10 is 2.
        if (i % 17 == 0) w.byte(12).seq("2;30", "D");
        // Superscript and hidden text go on and off within the paragraph, so neither is in force
        // at the restart point.
        w.text("Paragraph " + std::to_string(i)).byte(0x8C).text("2").byte(0x8B).seq("5", "v").text("h")
            .seq("6", "v");
        w.para();
    }
    FilterHost h("KQVSFTD");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    // One restart point for each of the 300 paragraph ends.
    expectRestartsMatch(h, 300u);
}

TEST(Hostile, ManyFontsAndLongSequences) {
    ftd::Writer w;
    for (int i = 0; i < 3000; ++i) w.font(100 + i, "F" + std::to_string(i));
    w.font(5, std::string(500, 'x'));            // a name beyond 31 characters
    w.seq("0;100000", "{").text("font\tshort");  // a length beyond the end
    FilterHost h("KQVSFTD");
    ASSERT_EQ(h.openBytes(w.data(), kId), 0);
    h.section();
    h.readAll();
    // Reaching the closing break shows that neither the many definitions nor the length past the
    // end cut the reading short.
    EXPECT_EQ(h.log.back(), "break 2");
    ftd::Writer big;
    // The run of nines is the first group and gives no call. In the second, 1, 3 and 4 turn on
    // attributes 2, 3 and 4, and 2 gives none.
    big.seq(std::string(5000, '9') + std::string(100, ';') + "1:2:3:4:5:6", "m").text("z");
    // Empty groups are not counted: 1:2:3:4 is the second group, its 5 and 6 are dropped.
    EXPECT_EQ(body(run(big)),
              (std::vector<std::string>{"attr 2 1", "attr 3 1", "attr 4 1", "char 122", "endtag", "break 2"}));
}

}  // namespace

namespace {

TEST(Chunker, TextAndChunks) {
    ftd::Writer w;
    w.seq("1", "m").text("Bold").seq("0", "m").text(" and plain").para().seq("720", "$@").text("In\ttab").byte(12)
        .text("Next").seq("", "$H").text("page").para();
    ChunkEnv env(w.data(), "LETTER.FTD");
    // The tool gets only the path, so the file must be identified first. "$H" comes out as a
    // space, and the last paragraph and the end of the document give a newline each.
    EXPECT_EQ(env.tool("kqtext"), "Bold and plain\nIn\ttab\fNext page\n\n");
    std::string dump = env.tool("kqdump");
    // Each text is searched for after the one before, so other output may stand between them. The
    // second "<paragraph>" has to follow the tag reopened by the form feed.
    EXPECT_TRUE(inOrder(dump, {"format 1098", "document", "<tag 4097>", "<bold on>", "\"Bold\"", "<bold off>",
                                "<paragraph>", "<indents 1440 0 0>", "<special 1 flags 01>",
                                "<special 4 flags 01>", "<tag end>", "<tag 4097>", "<paragraph>",
                                "<end of document>"}))
        << dump;
}

TEST(Chunker, EveryChunkRebuildsAsTheFirstPass) {
    ftd::Writer w;
    // Enough paragraphs to fill more than 20 chunks, so that many chunks start with indents, tabs
    // and bold carried over from earlier text.
    for (int i = 0; i < 3000; ++i) {
        w.seq(i % 3 ? "1" : "22", "m");
        if (i % 7 == 0) w.seq(std::to_string(i % 100 * 10), "$@").seq("100", "$F");
        if (i % 50 == 0) w.seq("10:2:46;300", "N").byte(12);
        w.text("Some text of paragraph " + std::to_string(i)).byte(9).text("more").para();
    }
    ChunkEnv env(w.data(), "LONG.FTD");
    // Declared after the environment and so destroyed before it, while the temporary file and
    // directory still exist.
    ChunkRun c(env.path, kId);
    ASSERT_TRUE(c.ready);
    // Has to run before the rebuild check, because it stores the first-pass chunks that the check
    // compares with and requires to be present.
    EXPECT_GT(c.readAll(), 20u);
    // In the reverse round a chunk is rebuilt before the one in front of it, so it can't lean on
    // state left by reading that one.
    c.expectRebuildsEqual();
}

}  // namespace
