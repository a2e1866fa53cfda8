/*
 * Runs scripted documents through the chunker and checks the exact bytes of the chunks it makes. A
 * script becomes a file through Environment, Chunked opens that file, and readAll() reads it ahead
 * to the end and leaves the chunks' bytes in firstPass. The golden tests compare chunks with token
 * sequences written out by hand; the rebuild, cache and two-file tests take the first pass as the
 * truth and ask for the same chunks again after flushes or evictions. So ready has to be checked
 * before reading, and readAll() has to come before any comparison with firstPass.
 */
#include "harness.h"

namespace {

// Closes the expected bytes of every text chunk spelled out here. These two bytes are stored but
// not counted: in the test below text.used is the whole length less 2.
std::vector<BYTE> endOfText() { return B({0xFF, 0xFE}); }

TEST(TextChunks, TwoParagraphsGolden) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nsname Letter\nbody\ntext ab ; para\ntext cd\neof\n")));
    ASSERT_TRUE(c.ready);
    EXPECT_EQ(c.readAll(), 1);
    WORD s = 9, first = 9;
    EXPECT_EQ(_CHREADAHEAD(c.fa, &s, &first), 0);
    CHSECTIONINFO* si = c.section(0);
    EXPECT_EQ(si->type, SOSECTION_DOCUMENT);
    EXPECT_STREQ(si->name, "Letter");
    EXPECT_EQ(si->flags & CHSF_COMPLETE, CHSF_COMPLETE);
    EXPECT_EQ(si->flags & CHSF_NODATA, 0);
    // The para command becomes FF 03 01, while the end of the file closes the last paragraph with
    // FF 03 02.
    auto want = cat({tabPrologue(), S("ab"), B({0xFF, 3, 1}), S("cd"), B({0xFF, 3, 2}), endOfText()});
    EXPECT_EQ(c.content(0, 0), want);
    const CHCHUNKINFO& e = c.info(0, 0);
    EXPECT_EQ(e.text.used, want.size() - 2);
    EXPECT_EQ(e.text.endChar, 6u);  // a b para c d eof
}

TEST(TextChunks, FirstReadAheadReportsFirstChunk) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\ntext x\neof\n")));
    ASSERT_TRUE(c.ready);
    // Both start at 9, which neither result may be, so the checks show that the call really filled
    // them in.
    WORD s = 9, first = 9;
    EXPECT_EQ(_CHREADAHEAD(c.fa, &s, &first), 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(_CHREADAHEAD(c.fa, &s, &first), 0);
    EXPECT_EQ(first, 0);
}

TEST(TextChunks, TokensGolden) {
    Environment env;
    std::string body =
        "type 0\nbody\n"
        "align 3 ; align 4 ; indents 10 20 30 ; attr 2 1 ; height 24 ; text A ; attr 2 0 ; charx 0x41 5 ;"
        " special 1 1 ; font 7 ; para\n"
        "tabs ; tab 1 0 0 720 ; tab 4 46 46 1440 ; endtabs ; margins 100 200 ; spacing 1 240 0 120 ; text B ; para\n"
        "eof\n";
    Chunked c(env.script("a.txt", scriptText("", body)));
    ASSERT_TRUE(c.ready);
    c.readAll();
    std::vector<BYTE> p1 = tabPrologue();
    // FF opens each token, the next byte is its kind, and numbers are stored low byte first: the
    // tab at 720 is 0x02D0 and appears as D0 02 00 00. Two align commands in a row leave one token
    // holding the later value, 4. The tab token has a count of 2 and then ten bytes for each stop.
    // The final FF 03 02 is there even though the last paragraph is empty, because eof comes right
    // after a para.
    auto want = cat({p1, B({0xFF, 4, 4, 0}), B({0xFF, 5, 10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0}),
                     B({0xFF, 0, 2, 1, 0xFF, 2, 24, 0}), S("A"), B({0xFF, 0, 2, 0}), B({0xFF, 0x0C, 5, 0x41}),
                     B({0xFF, 1, 1, 1}), B({0xFF, 0x10, 7, 0, 0, 0}), B({0xFF, 3, 1}),
                     // second paragraph: no prologue, a tab token of two stops inserted at its start
                     B({0xFF, 6, 2, 0, 1, 0, 0, 0, 0, 0, 0xD0, 2, 0, 0, 4, 0, 46, 0, 46, 0, 0xA0, 5, 0, 0}),
                     B({0xFF, 7, 100, 0, 0, 0, 200, 0, 0, 0}),
                     B({0xFF, 0x0F, 1, 0, 240, 0, 0, 0, 0, 0, 0, 0, 120, 0, 0, 0}), S("B"), B({0xFF, 3, 1}),
                     B({0xFF, 3, 2}), endOfText()});
    EXPECT_EQ(c.content(0, 0), want);
}

TEST(TextChunks, CharacterImages) {
    struct Case {
        int charset;
        std::string text;
        std::vector<BYTE> stored;
    };
    // FF opens a token, so a character whose image is FF has to be wrapped as FF 0C with a count
    // of 1 and the character. The images are Windows characters: Macintosh 0x80 is a capital A
    // with two dots, which is 196 there.
    const Case cases[] = {
        {3, "\\xFF", B({0xFF, 0x0C, 1, 0xFF})},  // image 0xFF cannot be stored plain
        {2, "\\xD8", B({0xFF, 0x0C, 1, 0xFF})},  // Macintosh 0xD8 is 0xFF
        {2, "\\x01", B({0xFF, 1, 1, 2})},        // no image
        {4, "\\x40\\xC1", B({' ', 'A'})},        // EBCDIC
        {2, "\\x80", B({196})},
    };
    // Each case has its own environment and file, since the character set is given in the script's
    // header and holds for the whole document.
    for (const Case& k : cases) {
        Environment env;
        std::string header = "charset " + std::to_string(k.charset) + "\n";
        Chunked c(env.script("a.txt", scriptText(header, "type 0\nbody\ntext " + k.text + "\neof\n")));
        ASSERT_TRUE(c.ready);
        c.readAll();
        auto want = cat({tabPrologue(), k.stored, B({0xFF, 3, 2}), endOfText()});
        EXPECT_EQ(c.content(0, 0), want) << k.text;
    }
}

// Where two chunks first differ, for a readable failure.
std::string difference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    char msg[160];
    // When one vector is the beginning of the other, the position is the shorter length and the
    // side that has ended prints as 00; the sizes tell this apart from a real zero byte.
    std::snprintf(msg, sizeof msg, "sizes %zu/%zu, first difference at %zu: %02X/%02X", a.size(), b.size(), i,
                  i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0);
    return msg;
}

// Every chunk rebuilt after the cache is emptied equals its first pass, byte for byte.
void expectRebuildsEqual(Chunked& c) {
    // With no chunks recorded both loops below would pass without comparing anything.
    ASSERT_FALSE(c.firstPass.empty());
    // Chunk number 0xFFFF stands for all chunks of the section, so after the loop no slot is in
    // use and each request below has to build its chunk again.
    for (WORD s = 0; s < CHSectionCount(c.fa); ++s) _CHFLUSHCHUNKS(s, 0xFFFF, c.fa);
    EXPECT_EQ(CHCacheUsed(c.fa), 0);
    for (auto& [key, bytes] : c.firstPass) {
        EXPECT_EQ(difference(c.content(key.first, key.second), bytes), "")
            << "section " << key.first << " chunk " << key.second;
    }
    // And in reverse order, so that every chunk is rebuilt after its successors.
    for (WORD s = 0; s < CHSectionCount(c.fa); ++s) _CHFLUSHCHUNKS(s, 0xFFFF, c.fa);
    for (auto it = c.firstPass.rbegin(); it != c.firstPass.rend(); ++it)
        EXPECT_EQ(difference(c.content(it->first.first, it->first.second), it->second), "")
            << "section " << it->first.first << " chunk " << it->first.second << " (reverse)";
}

struct RebuildCase {
    // Also becomes the test's name, so it may hold only letters and digits and must differ from
    // the other cases.
    const char* name;
    std::string header;
    std::string body;
};

// googletest finds this by its argument type and prints the name when a case fails, in place of
// the bytes of the struct.
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class Rebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(Rebuild, EveryChunkEqualsItsFirstPass) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText(GetParam().header, GetParam().body)));
    ASSERT_TRUE(c.ready);
    c.readAll();
    // With one or two chunks hardly anything would be rebuilt from the middle of a section, so
    // each script must be long enough to give at least three.
    EXPECT_GT(c.firstPass.size(), 2u) << GetParam().name;
    expectRebuildsEqual(c);
}

// One text command without its line end, so that more commands can follow it after a semicolon.
const std::string kWords = "text Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";

// n copies of a command list, as one line's commands.
std::string times(int n, const std::string& commands) {
    std::string out;
    // The separator goes before each copy but the first: times(2, "a") gives "a ; a", and a count
    // of 0 gives an empty string.
    for (int i = 0; i < n; ++i) out += (i ? " ; " : "") + commands;
    return out;
}

// The cases go through text, sheets, databases, archives, bitmaps and vectors, with contents that
// run on across chunk ends. In a bitmap script the number of lines has to fit the header: 300 x
// 250 in tiles of 120 x 50 makes 3 across and 5 down, 15 tiles of 50 lines, hence 750. In the
// split-band cases a line of 2000 pixels at 24 bits is 6000 bytes, so a full band of 100 lines
// comes to 600000 bytes, and the 110 lines leave a short band of 10.
INSTANTIATE_TEST_SUITE_P(
    Sections, Rebuild,
    ::testing::Values(
        RebuildCase{"ShortParagraphs", "", "type 0\nbody\n*600 " + kWords + "; para\neof\n"},
        RebuildCase{"OneLongParagraph", "", "type 0\nbody\n*300 " + kWords + "; attr 2 1 ; text x ; attr 2 0\neof\n"},
        RebuildCase{"LongParagraphsWithFormats", "",
                    "type 0\nbody\n*8 align 2 ; indents 1 2 3 ; tabs ; tab 1 0 0 100 ; " + times(60, kWords) +
                        " ; align 3 ; para\n*20 string Some string text \\xFF here ; special 1 1 ; para\n*3 " +
                        times(150, kWords) + " ; para\neof\n"},
        RebuildCase{"StringsAcrossChunks", "",
                    "type 0\nbody\n*400 string abcdefghij\\xFFklmnopqrstuvwxyz0123456789 ; charx 0x20 0\neof\n"},
        RebuildCase{"TablesWithLongCells", "",
                    "type 0\nbody\ntext before ; para\ntable\n*30 row 0 0 0 0 0 2 ; cellfmt 01 ; cellfmt 02 ; " +
                        times(30, kWords) + " ; cellbreak ; " + times(40, kWords) +
                        " ; para ; text y ; cellbreak ; rowend\nendtable\ntext after ; para\n*3 table ; row 0 0 0 0 0 1"
                        " ; cellfmt 03 ; text z ; cellbreak ; rowend ; endtable ; para\neof\n"},
        RebuildCase{"SubDocumentsAndTags", "",
                    "type 0\nbody\n*900 text visible ; subdoc ; text hidden ; subdoc ; text deeper ; endsubdoc ;"
                    " endsubdoc ; begintag 7 ; text tagged ; para ; endtag ; text more\neof\n"},
        RebuildCase{"GraphicsAndPositions", "",
                    "type 0\nbody\n*300 graphic 010203 ; goto 2 100 200 ; drawline 2 1 2 3 4 5 6 ; " + kWords +
                        "\neof\n"},
        RebuildCase{"Sections", "",
                    "type 0\nbody\n*200 " + kWords + "; para\nendsection\ntype 0\nsname Two\nbody\n*300 " + kWords +
                        "\neof\n"},
        RebuildCase{"Spreadsheet", "",
                    "type 1\ncellinfo\ncolumn 100 A\ncolumn 100 B\ncolumn 100 C\nbody\n*500 textcell cell text ;"
                    " cellend ; datacell 1 0102030405 ; cellend ; nullcell ; cellend\neof\n"},
        RebuildCase{"SpreadsheetLongTexts", "",
                    "type 1\ncellinfo\ncolumn 100 A\nbody\n*300 textcell+ first part ; moretext+ second part ;"
                    " moretext third ; cellend\neof\n"},
        RebuildCase{"Database", "",
                    "type 2\nfieldinfo\nfielddef 4 0 Number\nfielddef 12 0 Name\nfielddef 11 6 Code\nbody\n"
                    "*400 field 0102030405060708 ; varfield Some name ; field 41424344454647 ; recordend\neof\n"},
        RebuildCase{"Archive", "",
                    "type 5\nbody\n*900 afield 1 6E616D652E747874 ; afield 2 00112233 ; itemend\neof\n"},
        RebuildCase{"BitmapBottomFirst", "",
                    "type 4\nbmheader 300 400 300 1 8 1\nbody\n*400 line 0102030405\neof\n"},
        RebuildCase{"BitmapTopFirstTiles", "",
                    "type 4\nbmheader 300 250 120 50 8 0\nbody\n*750 line 0A0B0C\neof\n"},
        RebuildCase{"BitmapSplitBands", "",
                    "type 4\nbmheader 2000 110 2000 100 24 1\nbody\n*110 line 010203\neof\n"},
        RebuildCase{"BitmapSplitBandsTopFirst", "",
                    "type 4\nbmheader 2000 110 2000 100 24 0\nbody\n*110 line 040506\neof\n"},
        RebuildCase{"Vector", "",
                    "type 6\nvheader 0102\nbody\n*60 " +
                        times(10, "vobj 1 000102030405060708090A0B0C0D0E0F10111213 ; vattr 2 0102") +
                        " ; vend\n*3 " + times(30, "vobj 3 " + std::string(400, '7')) + " ; vend\neof\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cache, FiftySlotsThenEviction) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\n*3000 " + kWords + "; para\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    WORD chunks = _CHTOTALCHUNKS(0, c.fa);
    // Chunk 55 is used below and must lie beyond the 50 slots, with more chunks after it.
    ASSERT_GT(chunks, 60);
    EXPECT_EQ(CHCacheUsed(c.fa), 50);
    // The last chunk stays in the read-ahead slot of a full cache and is lent from there.
    HGLOBAL ahead = _CHGETCHUNK(0, WORD(chunks - 1), c.fa);
    // The same handle twice means that the chunk was lent from where it lay and not built again.
    EXPECT_EQ(_CHGETCHUNK(0, WORD(chunks - 1), c.fa), ahead);
    EXPECT_EQ(c.content(0, WORD(chunks - 1)), c.firstPass[std::make_pair(WORD(0), WORD(chunks - 1))]);
    // The 51st chunk reuses the least recently used buffer; asked again it is a hit.
    HGLOBAL h = _CHGETCHUNK(0, 55, c.fa);
    EXPECT_EQ(_CHGETCHUNK(0, 55, c.fa), h);
    EXPECT_EQ(CHCacheUsed(c.fa), 50);
    EXPECT_EQ(c.content(0, 55), c.firstPass[std::make_pair(WORD(0), WORD(55))]);
    // Taking a chunk leaves 49 slots; the caller frees it.
    HGLOBAL taken = _CHTAKECHUNK(0, 55, c.fa);
    EXPECT_EQ(CHCacheUsed(c.fa), 49);
    EXPECT_EQ(Chunked::bytes(taken, c.firstPass[std::make_pair(WORD(0), WORD(55))].size()), c.firstPass[std::make_pair(WORD(0), WORD(55))]);
    GlobalFree(taken);
    // The flush returns how many chunks it dropped, which no longer includes the one taken.
    EXPECT_EQ(_CHFLUSHCHUNKS(0, 0xFFFF, c.fa), 49);
    EXPECT_EQ(CHCacheUsed(c.fa), 0);
    // Cache pressure: every chunk asked for in turn, through a full cache.
    for (WORD k = 0; k < chunks; ++k) EXPECT_EQ(c.content(0, k), c.firstPass[std::make_pair(WORD(0), k)]) << k;
}

TEST(Chunker, DeinitWithZeroHandleDoesNothing) { _CHDEINIT(nullptr); }

}  // namespace

// Two files chunked at once in one process: each one's chunks are those it gives alone,
// whether built on the first pass or rebuilt from a restart point while the other is open.
TEST(Chunker, TwoFilesInterleavedStayApart) {
    Environment env;
    const std::string text = env.script("a.txt", scriptText("", "type 0\nbody\n*400 " + kWords + "; para\neof\n"));
    const std::string sheet = env.script(
        "b.txt", scriptText("", "type 1\ncellinfo\ncolumn 1 A\nbody\n*300 textcell " + std::string(40, 'y') +
                                    " ; cellend\neof\n"));
    using Chunks = std::map<std::pair<WORD, WORD>, std::vector<BYTE>>;
    // Each file is read to its end and closed before the next one is opened, so these results
    // cannot be influenced by another open file. The lambda returns a value, which rules out
    // ASSERT_TRUE, as that needs a void function.
    auto alone = [](const std::string& path) {
        Chunked c(path);
        EXPECT_TRUE(c.ready);
        c.readAll();
        return c.firstPass;
    };
    const Chunks textAlone = alone(text), sheetAlone = alone(sheet);
    // Both files need several chunks, or the turns below would end before the two could disturb
    // each other.
    ASSERT_GT(textAlone.size(), 3u);
    ASSERT_GT(sheetAlone.size(), 3u);

    Chunked a(text), b(sheet);
    ASSERT_TRUE(a.ready && b.ready);
    // One read-ahead step of each in turn.
    Chunks firstA, firstB;
    // Takes one read-ahead step and then records the chunks that have become complete since the
    // last one. A chunk still being filled is passed over, as its bytes may yet change, and one
    // already seen keeps its first bytes. False means that the file had nothing left to read.
    auto step = [](Chunked& c, Chunks& seen) {
        WORD s = 0, first = 0;
        if (!_CHREADAHEAD(c.fa, &s, &first)) return false;
        for (WORD sec = 0; sec < CHSectionCount(c.fa); ++sec)
            for (WORD k = 0; k <= c.section(sec)->lastChunk; ++k)
                if ((c.info(sec, k).flags & CHCF_COMPLETE) && !seen.count({sec, k})) seen[{sec, k}] = c.content(sec, k);
        return true;
    };
    // The files end after different numbers of steps; the one that is done is left alone while the
    // other goes on.
    for (bool moreA = true, moreB = true; moreA || moreB;) {
        if (moreA) moreA = step(a, firstA);
        if (moreB) moreB = step(b, firstB);
    }
    EXPECT_EQ(firstA, textAlone);
    EXPECT_EQ(firstB, sheetAlone);
    // Rebuilt from empty caches, alternating between the files, from the last chunk down.
    _CHFLUSHCHUNKS(0, 0xFFFF, a.fa);
    _CHFLUSHCHUNKS(0, 0xFFFF, b.fa);
    auto ia = textAlone.rbegin();
    auto ib = sheetAlone.rbegin();
    // The maps may differ in length, so each iterator stops at its own end. Going downward, a
    // chunk is asked for before the one in front of it has been rebuilt, with the other file's
    // request in between.
    while (ia != textAlone.rend() || ib != sheetAlone.rend()) {
        if (ia != textAlone.rend()) {
            EXPECT_EQ(a.content(ia->first.first, ia->first.second), ia->second) << "text chunk " << ia->first.second;
            ++ia;
        }
        if (ib != sheetAlone.rend()) {
            EXPECT_EQ(b.content(ib->first.first, ib->first.second), ib->second) << "sheet chunk " << ib->first.second;
            ++ib;
        }
    }
}
