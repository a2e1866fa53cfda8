/*
 * Reads scripted documents through the text interface and compares the bytes that come out with
 * the bytes expected. Most tests go through readText, which initialises, opens, takes a first
 * block and then next blocks until a nonzero result, closes and shuts down. Its TextRun keeps each
 * block with its result, so a test can check the joined text as well as where it was cut. The
 * table of cases reads each script with a large and a tiny buffer, as block size must not change
 * the text.
 */
#include "harness.h"
#include "kq/kqtext.h"

namespace {

// `open` is the result of the open call and `last` that of the final read. If the open fails, text
// and blocks stay empty.
struct TextRun {
    std::vector<BYTE> text;
    std::vector<std::pair<std::vector<BYTE>, SHORT>> blocks;
    SHORT open = 0, last = 0;
};

// Reads a file's whole text with blocks of `size` bytes.
TextRun readText(const std::string& path, DWORD size) {
    TextRun run;
    TXINIT();
    HTEXT h = nullptr;
    run.open = KQVOPENFILEFORTEXT(&h, IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), 0);
    if (run.open == 0) {
        std::vector<BYTE> buf(size);
        SHORT r = 0;
        // A nonzero result ends the loop only after its bytes are stored, so the last block counts
        // too. The limit of 1000000 stops a reader that never reports an end.
        for (int i = 0; r == 0 && i < 1000000; ++i) {
            DWORD n = 0;
            r = i == 0 ? KQVREADFIRSTBLOCK(h, buf.data(), size, &n) : KQVREADNEXTBLOCK(h, buf.data(), size, &n);
            run.blocks.push_back({std::vector<BYTE>(buf.begin(), buf.begin() + n), r});
            run.text.insert(run.text.end(), buf.begin(), buf.begin() + n);
        }
        run.last = r;
        // After TXERR_ABORTED the handle is not used again, not even for closing.
        if (r != TXERR_ABORTED) KQVCLOSEFILEFORTEXT(h);
    }
    TXDEINIT();
    return run;
}

TEST(Text, TwoParagraphsWithALargeBuffer) {
    Environment env;
    auto run = readText(env.script("a.txt", scriptText("", "type 0\nbody\ntext ab ; para\ntext cd ; para\neof\n")), 100);
    ASSERT_EQ(run.open, 0);
    ASSERT_EQ(run.blocks.size(), 1u);
    // Each para gives one 13 and the end of the text adds another, so the second paragraph is
    // followed by two.
    EXPECT_EQ(run.blocks[0].first, B({0x61, 0x62, 13, 0x63, 0x64, 13, 13}));
    EXPECT_EQ(run.blocks[0].second, TXERR_LASTBLOCK);
}

TEST(Text, ThreeByteBufferKeepsTheLastLineEnd) {
    Environment env;
    auto run = readText(env.script("a.txt", scriptText("", "type 0\nbody\ntext ab ; para\ntext cd ; para\neof\n")), 3);
    ASSERT_EQ(run.open, 0);
    ASSERT_GE(run.blocks.size(), 2u);
    EXPECT_EQ(run.blocks[0].first, B({0x61, 0x62, 13}));
    EXPECT_EQ(run.blocks[0].second, 0);
    EXPECT_EQ(run.blocks[1].first, B({0x63, 0x64, 13}));
    // The 7 bytes do not divide by 3: the closing 13 is left over after the two full blocks and
    // must not be lost.
    EXPECT_EQ(run.text, B({0x61, 0x62, 13, 0x63, 0x64, 13, 13}));
    EXPECT_EQ(run.last, TXERR_LASTBLOCK);
}

struct TextCase {
    const char* name;
    std::string header, body;
    std::vector<BYTE> text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTable, GivesTheText) {
    Environment env;
    std::string path = env.script("a.txt", scriptText(GetParam().header, GetParam().body));
    auto big = readText(path, 65536);
    ASSERT_EQ(big.open, 0);
    EXPECT_EQ(big.text, GetParam().text);
    EXPECT_EQ(big.last, TXERR_LASTBLOCK);
    // Blocks of 3 bytes force text to be held over between calls; joined, they must match the
    // large-buffer text.
    auto small = readText(path, 3);
    EXPECT_EQ(small.text, GetParam().text);
}

// Each expected text ends with 13, even where the script has no para. In Specials, charx 0x41 4
// leaves no byte while charx 0x42 1 gives 'B'. In DatabaseFields, the varfield is cut at its zero
// byte and field 0102 is dropped. In SubDocumentsDropped, d comes after the inner endsubdoc but
// still inside the outer one, so nesting has to be counted. The name of a case becomes part of its
// test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTable,
    ::testing::Values(
        TextCase{"Specials", "", "type 0\nbody\nspecial 4 1 ; special 6 1 ; special 9 1 ; special 1 1 ; special 7 5 ;"
                                 " special 5 1 ; charx 0x41 4 ; charx 0x42 1\neof\n",
                 B({12, 32, 9, 13, 'B', 13})},
        TextCase{"MacCharacters", "charset 2\n", "type 0\nbody\ntext \\x80\\x01a\neof\n", B({196, 'a', 13})},
        TextCase{"EbcdicCharacters", "charset 4\n", "type 0\nbody\ntext \\xC1\\x40\\x05\neof\n", B({'A', ' ', 13})},
        TextCase{"OemCharacters", "charset 1\n", "type 0\nbody\ntext \\x81\neof\n", B({0xFC, 13})},
        TextCase{"SpreadsheetTextCells", "",
                 "type 1\ncellinfo\ncolumn 10 A\ncolumn 10 B\nbody\ntextcell x ; cellend ; datacell 1 01 ; cellend ;"
                 " textcell y ; cellend\neof\n",
                 B({'x', 13, 'y', 13})},
        TextCase{"DatabaseFields", "",
                 "type 2\nfieldinfo\nfielddef 11 3 Code\nfielddef 12 0 Name\nfielddef 4 0 N\nbody\n"
                 "field 414243 ; varfield Jo\\x00e ; field 0102 ; recordend\neof\n",
                 B({'A', 'B', 'C', 13, 'J', 'o', 13, 13})},
        TextCase{"VectorText", "", "type 6\nbody\nvtext hello ; vobj 0x325 ; vobj 1 0102 ; vend\neof\n",
                 B({'h', 'e', 'l', 'l', 'o', 13})},
        TextCase{"SubDocumentsDropped", "",
                 "type 0\nbody\ntext a ; subdoc ; text b ; subdoc ; text c ; endsubdoc ; text d ; endsubdoc ;"
                 " text e ; para\neof\n",
                 B({'a', 'e', 13, 13})},
        TextCase{"TaggedRunsDropped", "", "type 0\nbody\ntext a ; begintag 1 ; text b ; para ; endtag ; text c\neof\n",
                 B({'a', 'c', 13})},
        TextCase{"TablesAndSections", "",
                 "type 0\nbody\ntable ; row 0 0 0 0 0 2 ; text a ; cellbreak ; text b ; cellbreak ; rowend ; endtable\n"
                 "endsection\ntype 4\nbmheader 2 2 2 1 8 1\nbody\nline 01 ; line 02\nendsection\ntype 0\nbody\n"
                 "text z\neof\n",
                 B({'a', 13, 'b', 13, 13, 'z', 13})},
        TextCase{"ParagraphOfTwoHundredKilobytes", "", "type 0\nbody\n*20000 text 0123456789\npara\neof\n",
                 [] {
                     std::vector<BYTE> v;
                     for (int i = 0; i < 20000; ++i)
                         for (char c = '0'; c <= '9'; ++c) v.push_back(BYTE(c));
                     // The first 13 is for para, the second for the end, making 200002 bytes,
                     // which is more than three blocks of 65536.
                     v.push_back(13);
                     v.push_back(13);
                     return v;
                 }()},
        TextCase{"ManyParagraphs", "", "type 0\nbody\n*2000 text The quick brown fox ; para\neof\n",
                 [] {
                     std::vector<BYTE> v;
                     for (int i = 0; i < 2000; ++i) {
                         std::string s = "The quick brown fox\r";
                         v.insert(v.end(), s.begin(), s.end());
                     }
                     v.push_back(13);
                     return v;
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, FirstBlockAgainStartsOver) {
    Environment env;
    std::string path = env.script("a.txt", scriptText("", "type 0\nbody\ntext ab ; para\neof\n"));
    TXINIT();
    HTEXT h = nullptr;
    ASSERT_EQ(KQVOPENFILEFORTEXT(&h, IOTYPE_ANSIPATH, path.data(), 0), 0);
    BYTE buf[64];
    DWORD n = 0;
    EXPECT_EQ(KQVREADFIRSTBLOCK(h, buf, sizeof buf, &n), TXERR_LASTBLOCK);
    std::vector<BYTE> first(buf, buf + n);
    // The first call already gave the last block; asking for the first block again on the same
    // handle must rewind, not report an end.
    EXPECT_EQ(KQVREADFIRSTBLOCK(h, buf, sizeof buf, &n), TXERR_LASTBLOCK);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + n), first);
    KQVCLOSEFILEFORTEXT(h);
    TXDEINIT();
}

// Two files read at once, block for block in turn: each gives the blocks it gives alone,
// though one holds text back in its overflow buffer while the other is read, and their
// character sets and field tables differ.
TEST(Text, TwoSessionsInterleavedStayApart) {
    Environment env;
    const std::string doc = env.script(
        "a.txt", scriptText("charset 2\n", "type 0\nbody\n*40 text \\x80bc ; para\n*300 text \\x8Ade\npara\neof\n"));
    const std::string base = env.script(
        "b.txt", scriptText("", "type 2\nfieldinfo\nfielddef 11 3 Code\nfielddef 12 0 Name\nbody\n"
                                "*30 field 414243 ; varfield Jo\\x00e ; recordend\neof\n"));
    // Sizes this small give many turns: a.txt holds 40 paragraphs of 4 bytes and 300 runs of 3,
    // over 1060 bytes or 151 blocks of 7, and b.txt 30 records of 7 bytes, at least 42 blocks of
    // 5.
    const DWORD sizeA = 7, sizeB = 5;
    const TextRun docAlone = readText(doc, sizeA), baseAlone = readText(base, sizeB);
    ASSERT_EQ(docAlone.last, TXERR_LASTBLOCK);
    ASSERT_EQ(baseAlone.last, TXERR_LASTBLOCK);
    ASSERT_GT(docAlone.blocks.size(), 100u);
    ASSERT_GT(baseAlone.blocks.size(), 30u);

    TXINIT();
    HTEXT a = nullptr, b = nullptr;
    ASSERT_EQ(KQVOPENFILEFORTEXT(&a, IOTYPE_ANSIPATH, const_cast<char*>(doc.c_str()), 0), 0);
    ASSERT_EQ(KQVOPENFILEFORTEXT(&b, IOTYPE_ANSIPATH, const_cast<char*>(base.c_str()), 0), 0);
    TextRun runA, runB;
    // Does one read and reports whether more are due. An empty block list means the handle has not
    // been read yet, which picks the first-block call.
    auto step = [](HTEXT h, DWORD size, TextRun& run) {
        std::vector<BYTE> buf(size);
        DWORD n = 0;
        SHORT r = run.blocks.empty() ? KQVREADFIRSTBLOCK(h, buf.data(), size, &n)
                                     : KQVREADNEXTBLOCK(h, buf.data(), size, &n);
        run.blocks.push_back({std::vector<BYTE>(buf.begin(), buf.begin() + n), r});
        run.text.insert(run.text.end(), buf.begin(), buf.begin() + n);
        run.last = r;
        return r == 0;
    };
    for (bool moreA = true, moreB = true; moreA || moreB;) {
        if (moreA) moreA = step(a, sizeA, runA);
        if (moreB) moreB = step(b, sizeB, runB);
    }
    KQVCLOSEFILEFORTEXT(a);
    KQVCLOSEFILEFORTEXT(b);
    TXDEINIT();
    // Compares bytes and results block by block, so a shifted cut fails even if the joined text is
    // right.
    EXPECT_EQ(runA.blocks, docAlone.blocks);
    EXPECT_EQ(runB.blocks, baseAlone.blocks);
}

TEST(Text, OpenErrors) {
    struct Case {
        std::string header;
        SHORT result;
    };
    const Case cases[] = {{"open -3\n", TXERR_OPEN3}, {"open -4\n", TXERR_OPEN4}, {"open -5\n", TXERR_OPEN5},
                          {"open -2\n", TXERR_FILTEROPEN}};
    for (const Case& c : cases) {
        Environment env;
        auto run = readText(env.script("a.txt", scriptText(c.header, "type 0\nbody\neof\n")), 100);
        EXPECT_EQ(run.open, c.result) << c.header;
    }
    Environment env(false);
    EXPECT_EQ(readText(env.script("a.txt", scriptText("", "eof\n")), 100).open, TXERR_NOFILTER);
    // A missing file must be told apart from a file no filter takes, even in this environment.
    EXPECT_EQ(readText(env.file("missing.txt"), 100).open, TXERR_NOFILE);
}

TEST(Text, BailOutDuringReadAborts) {
    Environment env;
    auto run = readText(env.script("a.txt", scriptText("", "type 0\nbody\ntext ab ; bail 5 ; text cd\neof\n")), 100);
    EXPECT_EQ(run.open, 0);
    EXPECT_EQ(run.last, TXERR_ABORTED);
}

TEST(Text, BailOutInTheOpeningSectionReachesALiveTarget) {
    Environment env;
    // Here the bail stands before body, so the open itself must meet it and return the abort; in
    // the test above it comes during a read.
    auto run = readText(env.script("a.txt", scriptText("", "type 0\nbail 1\nbody\ntext ab\neof\n")), 100);
    EXPECT_EQ(run.open, TXERR_ABORTED);
}

TEST(Text, InvalidHandleIsAborted) {
    int notAHandle = 0;
    BYTE buf[4];
    // Starts at 9 so that the check below proves the count was set to 0.
    DWORD n = 9;
    EXPECT_EQ(KQVREADNEXTBLOCK(&notAHandle, buf, 4, &n), TXERR_ABORTED);
    EXPECT_EQ(n, 0u);
}

}  // namespace
