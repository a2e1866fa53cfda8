// Goldens of cell, field, archive, bitmap and vector chunks, and the byte store.
#include "harness.h"

namespace {

// Reads a little-endian word: bytes 0x34 0x12 give 0x1234. The caller makes sure that at + 1 lies
// inside the vector.
WORD w(const std::vector<BYTE>& b, size_t at) { return WORD(b[at] | b[at + 1] << 8); }

// Cell records fill a 4096-byte chunk from the front while a table of word-sized slots grows down
// from its end, slot n lying at 4094 - 2n and holding the offset of cell n.
TEST(CellChunks, RecordsSlotsAndPositions) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 1\ncellinfo\ncolumn 100 A\ncolumn 200 B\ncolumn 300 C\nbody\n"
                                                 "textcell hi ; cellend ; datacell 2 AABB ; cellend ; datacell 9 ;"
                                                 " cellend ; nullcell ; cellend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    EXPECT_EQ(s->type, SOSECTION_SPREADSHEET);
    EXPECT_STREQ(s->name, "Sheet 1");
    EXPECT_EQ(s->grid.count, 3);
    const BYTE* cols = static_cast<const BYTE*>(GlobalLock(s->grid.table));
    // Column entries are 46 bytes each, beginning with their own size, so offset 46 is the second
    // column: size 46, width 200, name B.
    EXPECT_EQ(std::vector<BYTE>(cols + 46, cols + 46 + 8), B({46, 0, 200, 0, 0, 0, 'B', 0}));
    GlobalUnlock(s->grid.table);
    auto b = c.content(0, 0);
    ASSERT_EQ(b.size(), 4096u);
    // The text cell takes 12 bytes: a 10-byte head whose last word is the length 2, then "hi".
    // That is why the next record starts at 12.
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + 12), B({10, 0, 1, 2, 3, 4, 5, 6, 2, 0, 'h', 'i'}));
    EXPECT_EQ(w(b, 12), 11);
    EXPECT_EQ(w(b, 14), 0);   // the filter's cell: word 0, kind 2, then its bytes
    EXPECT_EQ(w(b, 16), 2);
    EXPECT_EQ(b[18], 0xAA);
    EXPECT_EQ(w(b, 4094), 0);
    EXPECT_EQ(w(b, 4092), 12);
    // The third and fourth cells store no record, yet each keeps its slot, so the numbering of
    // later cells doesn't shift.
    EXPECT_EQ(w(b, 4090), CHEMPTYSLOT);
    EXPECT_EQ(w(b, 4088), CHEMPTYSLOT);
    // After the 3rd cell of row 0 the position is row 1, column 0.
    const CHCHUNKINFO& e = c.info(0, 0);
    EXPECT_EQ(e.cell.lastRow, 1);
    EXPECT_EQ(e.cell.lastCol, 0);
    // Cell numbers count from zero, so 3 is the fourth cell, empty ones included.
    EXPECT_EQ(e.cell.lastCell, 3u);
}

TEST(CellChunks, ColumnByColumnLayout) {
    Environment env;
    // Four cells make up a column here, so the fifth cell, number 4, lands in column 4 / 4 = 1 and
    // row 4 % 4 = 0.
    Chunked c(env.script("a.txt", scriptText("", "type 1\nlayout 0 0 4 1\nbody\n*5 datacell 1 01 ; cellend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    const CHCHUNKINFO& e = c.info(0, 0);
    EXPECT_EQ(e.cell.lastRow, 0);  // the 5th cell: column 1, row 0
    EXPECT_EQ(e.cell.lastCol, 1);
}

TEST(CellChunks, ACellThatDoesNotFitMovesWhole) {
    Environment env;
    // Each cell needs a 10-byte head, 40 characters and a 2-byte slot, 52 bytes in all. About 78
    // fit in 4096, so 300 cells are sure to run over into further chunks.
    Chunked c(env.script("a.txt", scriptText("", "type 1\ncellinfo\ncolumn 1 A\nbody\n*300 textcell " +
                                                     std::string(40, 'x') + " ; cellend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    auto second = c.content(0, 1);
    EXPECT_EQ(w(second, 4094), 0);  // slot 0 holds offset 0
    // The numbering goes on without a gap or an overlap: the cell that didn't fit is neither lost
    // nor stored twice.
    EXPECT_EQ(c.info(0, 1).cell.firstCell, c.info(0, 0).cell.lastCell + 1);
}

// Values are packed one after another from the front, with one slot per field at the end of the
// chunk. The number takes 8 bytes; the variable field is cut at its NUL and becomes length 2 plus
// AB; the fixed field keeps 3 of its 4 bytes, its declared width.
TEST(FieldChunks, ValuesAndEmptySlots) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 2\nfieldinfo\nfielddef 4 0 N\nfielddef 9 0 Flag\n"
                                                 "fielddef 12 0 Name\nfielddef 11 3 Code\nbody\n"
                                                 "field 0102030405060708 ; field 01 ; varfield AB\\x00C ; field 41424344"
                                                 " ; recordend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    EXPECT_STREQ(c.section(0)->name, "Database 1");
    auto b = c.content(0, 0);
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + 15),
              B({1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 'A', 'B', 'A', 'B', 'C'}));
    EXPECT_EQ(w(b, 4094), 0);
    // Flag stores no bytes, so Name follows the number directly at offset 8, and Code starts at 8
    // + 2 + 2 = 12.
    EXPECT_EQ(w(b, 4092), CHEMPTYSLOT);
    EXPECT_EQ(w(b, 4090), 8);
    EXPECT_EQ(w(b, 4088), 12);
    // Records count from zero, so 0 means that one record was stored.
    EXPECT_EQ(c.info(0, 0).field.lastRecord, 0u);
}

TEST(FieldChunks, ValuesReadOnlyAsFarAsAnnounced) {
    // A fixed text stops at its NUL; a field beyond the table is stored empty.
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 2\nfieldinfo\nfielddef 11 4 Code\nbody\n"
                                                 "field 41004243 ; field 0102030405060708 ; recordend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    auto b = c.content(0, 0);
    // Of the bytes 41 00 42 43 only the A is kept and the rest of the width of 4 is zero. Finding
    // 42 43 here would mean that the copy ran past the NUL.
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + 6), B({'A', 0, 0, 0, 0, 0}));
    EXPECT_EQ(w(b, 4094), 0);
    EXPECT_EQ(w(b, 4092), CHEMPTYSLOT);
}

// A field is an id word, a length word and its bytes, and 0xFFFF ends the member. The first member
// takes 2 + 2 + 3 + 2 = 9 bytes, so the second slot holds 9.
TEST(ArchiveChunks, MembersAndSlots) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 5\nbody\nafield 1 414243 ; itemend ; afield 2 44 ; itemend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    auto b = c.content(0, 0);
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + 18),
              B({1, 0, 3, 0, 'A', 'B', 'C', 0xFF, 0xFF, 2, 0, 1, 0, 'D', 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(w(b, 4094), 0);
    EXPECT_EQ(w(b, 4092), 9);
    EXPECT_EQ(c.info(0, 0).archive.lastMember, 1);
    // An archive section gets no numbered default name, unlike the sheet, database and image
    // sections tested here.
    EXPECT_EQ(c.section(0)->name[0], 0);
}

// One bitmap layout: the bmheader arguments, the number of line commands sent and the chunk
// geometry expected from them.
struct BitmapCase {
    const char* name;
    std::string header;
    int lines;
    // Size of the first chunk in bytes, which is its line count times the stride.
    DWORD chunkSize;
    WORD chunks;
    std::vector<WORD> firstLines;  // of the first chunks
    WORD lastLines;
    // Bytes per line, rounded up to a multiple of 4.
    WORD stride;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// in place of a dump of the struct's bytes.
void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }
class Bitmaps : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(Bitmaps, Geometry) {
    const BitmapCase& k = GetParam();
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 4\nbmheader " + k.header + "\nbody\n*" +
                                                     std::to_string(k.lines) + " line 01\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    EXPECT_STREQ(s->name, "Image 1");
    EXPECT_EQ(s->chunkCapacity, k.chunks);
    EXPECT_EQ(s->bitmap.stride, k.stride);
    EXPECT_EQ(c.info(0, 0).size, k.chunkSize);
    for (size_t i = 0; i < k.firstLines.size(); ++i) EXPECT_EQ(c.info(0, WORD(i)).bitmap.firstLine, k.firstLines[i]) << i;
    // The last chunk holds what remains after the full ones, so it is checked apart from the first
    // chunks.
    EXPECT_EQ(c.info(0, WORD(k.chunks - 1)).bitmap.lines, k.lastLines);
    EXPECT_EQ(_CHTOTALCHUNKS(0, c.fa), k.chunks);
}

// Banded: 38000 / 1000 gives 38 lines per chunk, 26 full chunks cover 988 lines, and the 27th
// holds the other 12. OneBit: 33 pixels need 5 bytes, padded to a stride of 8, and 10 lines make
// 80. TopFirstBands: with the last flag 0 the first chunk holds the highest line numbers, so 100
// lines in bands of 30 start at 70, 40, 10 and 0, and the final chunk has 10 lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bitmaps,
    ::testing::Values(BitmapCase{"OneChunk", "100 100 100 1 8 1", 100, 10000, 1, {0}, 100, 100},
                      BitmapCase{"Banded", "1000 1000 1000 1 8 1", 1000, 38000, 27, {0, 38, 76}, 12, 1000},
                      BitmapCase{"OneBit", "33 10 33 1 1 1", 10, 80, 1, {0}, 10, 8},
                      BitmapCase{"TopFirstBands", "1000 100 1000 30 8 0", 100, 30000, 4, {70, 40, 10, 0}, 10, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapChunks, LinesBottomUpAndReversedRgb) {
    Environment env;
    // One 24-bit pixel is 3 bytes, padded to a 4-byte line, so the three lines fill 12 bytes and
    // every fourth byte is zero.
    Chunked c(env.script("a.txt", scriptText("", "type 4\nbmheader 1 3 1 1 24 16\nbody\nline 010203 ; line 040506 ;"
                                                 " line 070809\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    // Top-first lines (flag 1 clear) land from the chunk's last line backwards; 24-bit RGB is swapped.
    EXPECT_EQ(c.content(0, 0), B({9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}));
}

// The exported set-up routines whose arguments name no file act on the file whose entry
// point is running; called between entry points they leave every open file as it was.
TEST(BitmapChunks, SetUpRoutinesWithoutAFileTouchNoFileBetweenCalls) {
    Environment env;
    Chunked a(env.script("a.txt", scriptText("", "type 4\nbmheader 2 2 2 1 1 4\nbody\nline 00 ; line 80\neof\n")));
    Chunked b(env.script("b.txt", scriptText("", "type 4\nbmheader 1000 100 1000 30 8 0\nbody\n*99 line 00\neof\n")));
    ASSERT_TRUE(a.ready && b.ready);
    a.readAll();
    b.readAll();
    // Holds both the handles and the palette's bytes: comparing handles reveals a block that was
    // replaced, comparing bytes reveals one rewritten in place.
    struct Seen {
        HGLOBAL table, palette;
        WORD lastChunk, completed;
        std::vector<BYTE> paletteBytes;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [](Chunked& c) {
        CHSECTIONINFO* s = c.section(0);
        return Seen{s->chunkTable, s->bitmap.palette, s->lastChunk, s->completedChunks,
                    ChunkedFile::bytes(s->bitmap.palette, 1024)};
    };
    // Taken after both files were read to the end, so that any later difference can only come from
    // the two calls below.
    const Seen beforeA = seen(a), beforeB = seen(b);
    _CHINITBITMAPPALINFO(4);
    _CHSETUPBITMAPCHUNKTABLE();
    EXPECT_TRUE(seen(a) == beforeA);
    EXPECT_TRUE(seen(b) == beforeB);
    // Two 1-bit lines with a stride of 4, sent top first: the second line, 80, comes first in the
    // chunk.
    EXPECT_EQ(a.content(0, 0), B({0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// A section declared as an image and then as a document: the image's header and palette
// routines go with its type, so a header sent after the change does not land in the
// document's row store, whose table rows are then stored whole.
TEST(Sections, RoutinesOfATypeChangedAwayGoWithIt) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 4\nbmheader 300 200 100 50 8 1\ntype 0\n"
                                                 "bmheader 300 2 300 1 8 1\nbody\n"
                                                 "table ; row 0 0 0 0 0 2 ; cellfmt 01 ; text x ; cellbreak ;"
                                                 " rowend ; endtable\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    EXPECT_EQ(s->type, SOSECTION_DOCUMENT);
    ASSERT_TRUE(s->doc.rowStore);
    // The row announces two cells but only one format is sent; the record still has room for both.
    EXPECT_EQ(s->doc.rowStoreUsed, CHTABLEROW_HEAD + 2u * CHTABLECELL_SIZE);
    // The recorded size must not exceed the real block, nor the used part the recorded size, or
    // later rows would be written past the end.
    EXPECT_GE(GlobalSize(s->doc.rowStore), s->doc.rowStoreSize);
    EXPECT_GE(s->doc.rowStoreSize, s->doc.rowStoreUsed);
}

TEST(Sections, SectionDataOfEveryKind) {
    // The word at offset 66 of the section record: for bitmaps and drawings the header's
    // word at 4, for archives 0.
    Environment env;
    struct {
        const char* body;
        uintptr_t want;
    } const cases[] = {
        {"type 4\nbmheader 300 2 300 1 8 1\nbody\nline 00 ; line 00\neof\n", 300},
        {"type 6\nvheader 0000 3412\nbody\nvobj 1 55 ; vend\neof\n", 0x1234},
        {"type 5\nbody\nafield 1 41 ; itemend\neof\n", 0},
    };
    for (const auto& k : cases) {
        Chunked c(env.script("a.txt", scriptText("", k.body)));
        ASSERT_TRUE(c.ready) << k.body;
        c.readAll();
        // The call returns a pointer type that carries a plain word here, so it is compared as an
        // integer and must not be dereferenced.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(_CHGETSECDATA(c.fa, 0)), k.want) << k.body;
    }
}

TEST(BitmapChunks, GreyPalette) {
    Environment env;
    for (int inverted : {0, 1}) {
        // The two headers differ only in the 0x40 bit of the last argument, which turns the grey
        // ramp round.
        Chunked c(env.script("a.txt", scriptText("", "type 4\nbmheader 2 1 2 1 4 " + std::to_string(inverted ? 0x43 : 3) +
                                                         "\nbody\nline 00\neof\n")));
        ASSERT_TRUE(c.ready);
        CHSECTIONINFO* s = c.section(0);
        ASSERT_TRUE(s->bitmap.palette);
        const BYTE* p = static_cast<const BYTE*>(GlobalLock(s->bitmap.palette));
        EXPECT_EQ(p[0], inverted ? 255 : 0);
        // Palette entries are 4 bytes, and 16 greys are 255 / 15 = 17 apart. Entry 1, at byte 4,
        // is therefore 17, or 255 - 17 = 238 when inverted; entry 15, at byte 60, is the other end
        // of the ramp.
        EXPECT_EQ(p[4], inverted ? 238 : 17);
        EXPECT_EQ(p[60], inverted ? 0 : 255);
        EXPECT_EQ(p[61], p[60]);
        GlobalUnlock(s->bitmap.palette);
    }
}

// Forty hex digits are 20 data bytes, and an id word and a length word make each record 24. Ten
// lines of ten records give 2400 bytes, and the closing 0xFFFF makes 2402. The vend that ends each
// line adds nothing to the chunk, and its size is trimmed to what is used.
TEST(VectorChunks, OneChunkShrunk) {
    Environment env;
    std::string rec = "vobj 1 " + std::string(40, '5');
    std::string line;
    for (int i = 0; i < 10; ++i) line += rec + " ; ";
    Chunked c(env.script("a.txt", scriptText("", "type 6\nbody\n*10 " + line + "vend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    EXPECT_EQ(c.section(0)->flags & (CHSF_GROWING | CHSF_VECTOR), CHSF_GROWING | CHSF_VECTOR);
    auto b = c.content(0, 0);
    EXPECT_EQ(c.info(0, 0).size, 2402u);
    ASSERT_EQ(b.size(), 2402u);
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + 6), B({1, 0, 20, 0, 0x55, 0x55}));
    EXPECT_EQ(w(b, 2400), 0xFFFF);
}

// 792 hex digits are 396 bytes, 400 with the record's head, so each line of 15 adds 6000 bytes.
// The first chunk grows beyond 4096 to hold a whole line and closes at 6000, plus 2 bytes for its
// end mark.
TEST(VectorChunks, GrowsThenClosesAtTheCuttingPoint) {
    Environment env;
    std::string line;
    for (int i = 0; i < 15; ++i) line += "vobj 2 " + std::string(792, 'A') + " ; ";  // 15 x 400 bytes
    Chunked c(env.script("a.txt", scriptText("", "type 6\nbody\n*3 " + line + "vend\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    EXPECT_EQ(c.info(0, 0).vector.end, 6000u);
    EXPECT_EQ(c.info(0, 0).size, 6002u);
    const CHCHUNKINFO& next = c.info(0, 1);
    EXPECT_EQ(next.flags2 & (CHCF2_CONTINUES | CHCF2_NORESTORE), CHCF2_CONTINUES | CHCF2_NORESTORE);
    // Both chunks restart from the same place, the beginning of the drawing, and recordsBefore
    // tells how many records of the replay belong to earlier chunks.
    EXPECT_EQ(next.restartPos, c.info(0, 0).restartPos);
    EXPECT_EQ(next.vector.recordsBefore, 15);
    auto third = c.firstPass[std::make_pair(WORD(0), WORD(2))];
    // The flush forces the next request to rebuild the chunk; without it the comparison could be
    // met by the copy still in memory.
    _CHFLUSHCHUNKS(0, 0xFFFF, c.fa);
    EXPECT_EQ(c.content(0, 2), third);  // re-runs the drawing from its start
}

TEST(Store, SpillsPastItsWindowAndReadsBack) {
    Environment env;
    // Each repeat has about 50 characters, so the 60000 paragraphs hold some 3,000,000, which at
    // 4096 bytes a chunk needs more than 700 chunks.
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\n*60000 text Lorem ipsum dolor sit amet, consectetur"
                                                 " adipiscing ; para\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    WORD chunks = _CHTOTALCHUNKS(0, c.fa);
    ASSERT_GT(chunks, 700);  // 12 bytes of restart state per chunk: past 8192 bytes
    _CHFLUSHCHUNKS(0, 0xFFFF, c.fa);
    // The order goes forward through the file and then back to chunk 0, so restart state is
    // fetched again from the start after the far end was read.
    for (WORD k : {WORD(0), WORD(1), WORD(chunks / 2), WORD(chunks - 1), WORD(0)})
        EXPECT_EQ(c.content(0, k), c.firstPass[std::make_pair(WORD(0), k)]) << k;
}

TEST(Chunker, FilterBailOutAbandonsTheFile) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\ntext a ; bail 3\neof\n")));
    ASSERT_TRUE(c.ready);
    WORD s = 0, first = 0;
    // The text sent before the bail doesn't count: the read-ahead reports no progress, and
    // afterwards even chunk 0 is refused.
    EXPECT_EQ(_CHREADAHEAD(c.fa, &s, &first), 0);
    EXPECT_EQ(_CHGETCHUNK(0, 0, c.fa), nullptr);
}

// Same script as in the test before, but with a bail-out target pushed by the caller. The bail
// then arrives as a BailOut exception and isn't turned into a return value of 0.
TEST(Chunker, FilterBailOutReachesTheCallersTarget) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\ntext a ; bail 3\neof\n")));
    ASSERT_TRUE(c.ready);
    int token = 0;
    ASSERT_EQ(UTPUSHBAILOUT(&token), 1);
    // Stays 0 if nothing is thrown, which makes the final check fail.
    int code = 0;
    try {
        WORD s = 0, first = 0;
        _CHREADAHEAD(c.fa, &s, &first);
        // Reached only when the read-ahead returns normally; the target pushed above is then taken
        // off again.
        UTPOPBAILOUT();
    } catch (BailOut& b) {
        code = b.code;
    }
    EXPECT_EQ(code, UTBAIL_FILTER);
}

}  // namespace

namespace {

// Copies the bytes out so that the block can be unlocked before they are compared. The block must
// hold at least n bytes, as its size isn't checked.
std::vector<BYTE> blockBytes(HGLOBAL h, size_t n) {
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
    std::vector<BYTE> v(p, p + n);
    GlobalUnlock(h);
    return v;
}

TEST(DocumentStores, FontsByNameGetNewIds) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nfonttable ; fontentry 1 2 Times ; fontentry 2 3 Arial ;"
                                                 " fontentry 0x40000003 3 Clash ; endfonttable\nbody\n"
                                                 "fontname 4 Courier ; fontname 2 Times ; text x\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    // Three declared fonts plus Courier. Times with type 2 matches the first entry, so it adds
    // none and its token carries id 1.
    ASSERT_EQ(s->fontCount, 4);
    auto f = blockBytes(s->fontTable, 4 * CHFONTENTRY_SIZE);
    // 0x40000000 + 3 is taken, so the new face gets the next free id.
    EXPECT_EQ(std::vector<BYTE>(f.begin() + 138, f.begin() + 150), B({4, 0, 0, 0x40, 4, 0, 'C', 'o', 'u', 'r', 'i', 'e'}));
    auto b = c.content(0, 0);
    EXPECT_EQ(std::vector<BYTE>(b.begin() + 204, b.begin() + 216),
              B({0xFF, 0x10, 4, 0, 0, 0x40, 0xFF, 0x10, 1, 0, 0, 0}));
}

TEST(DocumentStores, IdenticalRowsFoldIntoOneRecord) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\ntable\n*2 row 10 20 1 5 3 1 ; cellfmt 0A0B ; text a ;"
                                                 " cellbreak ; rowend\nrow 10 20 1 5 3 1 ; cellfmt 0C ; cellbreak ; rowend"
                                                 "\nendtable\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    EXPECT_EQ(s->doc.tablesEnded, 1);
    // Three rows but two records, each of 26 bytes of head and 38 for its single cell. The rows
    // with equal formats share the first record.
    ASSERT_EQ(s->doc.rowStoreUsed, 2u * (26 + 38));
    auto rows = blockBytes(s->doc.rowStore, 2 * 64);
    // The word at 12 counts the rows that share the record, here 2; the one at 22 is the record's
    // size, 64; the one at 24 is the number of cells. The cell's own bytes, 0A 0B, begin at 26.
    EXPECT_EQ(std::vector<BYTE>(rows.begin(), rows.begin() + 28),
              B({10, 0, 0, 0, 20, 0, 1, 0, 5, 0, 3, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 64, 0, 1, 0, 0x0A, 0x0B}));
    EXPECT_EQ(rows[64 + 12], 1);  // the different third row has its own record, the table's last
    EXPECT_EQ(rows[64 + 14], 1);
    auto dir = blockBytes(s->doc.tableDir, 8);
    EXPECT_EQ(dir, B({0, 0, 0, 0, 0, 0, 0, 0}));
}

// Cell formats sent before any row format of their table, in the same section or the next,
// go into no row record: not into the last row of the table before, nor past the end of a
// new section's row store at the place of the last section's row.
TEST(DocumentStores, CellFormatsBeforeTheirRowGoIntoNoRecord) {
    Environment env;
    std::string first;
    for (int i = 0; i < 40; ++i)  // distinct rows, so the last record lies far into the store
        first += "row " + std::to_string(i) + " 0 0 0 0 2 ; cellfmt 0A ; cellbreak ; cellfmt 0B ; cellbreak ; rowend\n";
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\ntable\n" + first + "endtable\n"
                                                 "table ; cellfmt 0C ; text b ; cellbreak ; rowend ; endtable\n"
                                                 "endsection\ntype 0\nbody\n"
                                                 "table ; cellfmt 0D ; cellfmt 0E ; text b ; cellbreak ; rowend ; endtable\n"
                                                 "eof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    // Each row in this script announces two cells.
    constexpr size_t kRow = CHTABLEROW_HEAD + 2 * CHTABLECELL_SIZE;
    CHSECTIONINFO* one = c.section(0);
    ASSERT_EQ(one->doc.rowStoreUsed, 40 * kRow);
    auto rows = blockBytes(one->doc.rowStore, 40 * kRow);
    // Record 39 is the last one of the first table. The stray 0C of the next table must not have
    // replaced the 0A in its first cell.
    EXPECT_EQ(rows[39 * kRow + CHTABLEROW_HEAD], 0x0A);
    EXPECT_EQ(rows[39 * kRow + CHTABLEROW_HEAD + CHTABLECELL_SIZE], 0x0B);
    CHSECTIONINFO* two = c.section(1);
    ASSERT_TRUE(two->doc.rowStore);
    // The store is allocated but no row was sent, so nothing is used, and the comparison below
    // would show a stray 0D or 0E anywhere in it.
    EXPECT_EQ(two->doc.rowStoreUsed, 0u);
    EXPECT_EQ(blockBytes(two->doc.rowStore, two->doc.rowStoreSize), std::vector<BYTE>(two->doc.rowStoreSize, 0));
}

// A date base sent in a document section changes none of its stores: many tables after
// it still each get their directory entry, and a sheet keeps the date base it is sent.
TEST(DocumentStores, DateBaseLeavesTheTableStoresAlone) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\n*50 table ; endtable ; datebase 2415020 1\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    EXPECT_EQ(s->doc.tablesEnded, 50);
    ASSERT_TRUE(s->doc.tableDir);
    EXPECT_GE(s->doc.tableDirCapacity, 50);
    // Each of the 50 tables has an 8-byte directory entry, zero throughout because no rows were
    // stored.
    EXPECT_EQ(blockBytes(s->doc.tableDir, 50 * 8), std::vector<BYTE>(50 * 8, 0));
    EXPECT_FALSE(s->doc.graphics);

    Chunked sheet(env.script("b.txt", scriptText("", "type 1\ncolumn 10 A\ndatebase 2415020 1\nbody\n"
                                                     "textcell x ; cellend\neof\n")));
    ASSERT_TRUE(sheet.ready);
    sheet.readAll();
    EXPECT_EQ(sheet.section(0)->grid.dateBase, 2415020u);
    EXPECT_EQ(sheet.section(0)->grid.dateFlags, 1);
}

TEST(DocumentStores, TaggedRunInTheInfoBlock) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\ntext x ; begintag 7 ; text ab ; para ; endtag ;"
                                                 " text y\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    CHSECTIONINFO* s = c.section(0);
    EXPECT_EQ(s->infoCount, 1);
    ASSERT_EQ(s->infoUsed, 12);
    // The run is a 4-byte id, the text ab, then two 3-byte tokens, one for the paragraph and one
    // for the end of the run: 4 + 2 + 3 + 3 = 12 bytes.
    EXPECT_EQ(blockBytes(s->infoBlock, 12), B({7, 0, 0, 0, 'a', 'b', 0xFF, 3, 1, 0xFF, 3, 0x32}));
    _CHFLUSHCHUNKS(0, 0xFFFF, c.fa);
    auto b = c.content(0, 0);  // rebuilt: the run is not stored again
    EXPECT_EQ(s->infoUsed, 12);
    // The tagged text went to the info block alone, so x and y stand next to each other in the
    // chunk.
    EXPECT_EQ(std::vector<BYTE>(b.begin() + 204, b.begin() + 206), S("xy"));
}

TEST(DocumentStores, HeaderEntries) {
    Environment env;
    Chunked c(env.script("a.txt", scriptText("", "type 0\nhdrinfo ; hdr 3 From=Ann ; endhdr\nbody\ntext x\neof\n")));
    ASSERT_TRUE(c.ready);
    CHSECTIONINFO* s = c.section(0);
    EXPECT_EQ(s->infoCount, 1);
    // Three words come first: the id 3, the length 4 of the name and the length 3 of the value.
    // Both strings follow without terminators, 13 bytes in all. The entry is complete without
    // reading any chunk.
    EXPECT_EQ(blockBytes(s->infoBlock, s->infoUsed), B({3, 0, 4, 0, 3, 0, 'F', 'r', 'o', 'm', 'A', 'n', 'n'}));
}

// The prologue reserves 4 + 20 * 10 = 204 bytes. One more stop needs another 10-byte slot, so what
// follows must move from 204 to 214.
TEST(TextChunks, TwentyFirstTabStopGrowsTheReservedToken) {
    Environment env;
    std::string tabs = "tabs";
    for (int i = 1; i <= 21; ++i) tabs += " ; tab 1 0 0 " + std::to_string(i * 100);
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\n" + tabs + " ; align 2 ; text x\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    auto b = c.content(0, 0);
    EXPECT_EQ(w(b, 2), 21);
    EXPECT_EQ(w(b, 4 + 200), 1);                 // the 21st slot
    // 2100 is 0x0834, and only its low byte is compared.
    EXPECT_EQ(b[4 + 200 + 6], 0x34);             // 2100 twips
    EXPECT_EQ(std::vector<BYTE>(b.begin() + 214, b.begin() + 219), B({0xFF, 4, 2, 0, 'x'}));
}

TEST(TextChunks, FirstParagraphLongerThanAChunk) {
    Environment env;
    // The script has no paragraph end: 100 runs of 40 characters plus the 204-byte prologue
    // already exceed 4096 bytes, so the chunk has to be cut inside the paragraph.
    Chunked c(env.script("a.txt", scriptText("", "type 0\nbody\n*100 text 0123456789012345678901234567890123456789 ;"
                                                 " attr 3 1\neof\n")));
    ASSERT_TRUE(c.ready);
    c.readAll();
    const CHCHUNKINFO& first = c.info(0, 0);
    const CHCHUNKINFO& second = c.info(0, 1);
    // Leaves two bytes of the 4096 for the end token, which the used count doesn't include.
    EXPECT_LE(first.text.used, 4094);
    EXPECT_EQ(second.flags2 & CHCF2_CONTINUES, CHCF2_CONTINUES);
    // The second chunk can only be rebuilt from the start of its paragraph, which lies in the
    // first chunk, so both share one restart position.
    EXPECT_EQ(second.restartPos, first.restartPos);
    EXPECT_EQ(second.text.firstChar, first.text.endChar);
    auto b = c.content(0, 1);
    EXPECT_NE(std::vector<BYTE>(b.begin(), b.begin() + 4), B({0xFF, 6, 20, 0}));  // no tab prologue
}

}  // namespace

namespace {

TEST(UserData, ElevenSavesAndTheirRetrieval) {
    Environment env;
    std::string body = "type 0\nbody\n";
    for (int i = 0; i < 11; ++i) body += "usersave item" + std::to_string(i) + "\n";
    body += "text = ; userget 0 ; text , ; userget 10\neof\n";
    Chunked c(env.script("a.txt", scriptText("", body)));
    ASSERT_TRUE(c.ready);
    c.readAll();
    auto b = c.content(0, 0);
    // Each save leaves one digit in the text, 0 to 9 and then 0 for the eleventh. The later
    // fetches still return item0 and item10, so the eleventh item didn't replace the first.
    EXPECT_EQ(std::string(b.begin() + 204, b.begin() + 204 + 24), "01234567890=item0,item10");
}

}  // namespace

namespace {

// Items larger than a chunk are cut or stored empty; the file never becomes endless chunks.
TEST(RecordChunks, OversizedItemsEndInOneChunk) {
    const std::string big(9000, 'A');
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"text cell", "type 1\ncolumn 1 A\nbody\ntextcell " + big + " ; cellend\neof\n"},
        {"record", "type 2\nfielddef 12 0 N\nfielddef 12 0 M\nbody\nvarfield " + big + " ; varfield " + big +
                       " ; recordend\neof\n"},
        {"member", "type 5\nbody\nafield 1 " + std::string(6000, '4') + " ; afield 2 " + std::string(6000, '4') +
                       " ; itemend\neof\n"},
    };
    for (const Case& k : cases) {
        Environment env;
        Chunked c(env.script("a.txt", scriptText("", k.body)));
        ASSERT_TRUE(c.ready) << k.name;
        // The guard of 100 steps makes a file that yields chunks without end fail the check
        // instead of hanging the test.
        EXPECT_LE(c.readAll(100), 3) << k.name;
        EXPECT_LE(_CHTOTALCHUNKS(0, c.fa), 2) << k.name;
    }
}

}  // namespace
