// Open, sheet sections, the cell loop, values, styles and restarts, through the filter's
// routine table.
#include <gtest/gtest.h>

#include "qpwhost.h"

using namespace qpwtest;

namespace {

// Picks out of the driver's log the entries that stand for cell content, in the order they were
// logged. Data and text entries match by prefix because their values follow, while "empty" has to
// be the whole entry. Names, columns and breaks are dropped, so a test can compare cells without
// spelling out the structure around them.
std::vector<std::string> Cells(const Driver& d) {
    std::vector<std::string> out;
    for (const auto& l : d.log)
        if (l.rfind("data", 0) == 0 || l.rfind("text", 0) == 0 || l.rfind("moretext", 0) == 0 || l == "empty")
            out.push_back(l);
    return out;
}

// Builds a book around sheet 0. The callback runs before build, so the fonts, styles and user
// formats it adds to the notebook end up in the bytes together with the cells.
Bytes OneSheet(const std::function<void(Notebook&, Sheet&)>& fill, uint16_t formatId = 1420) {
    Notebook nb(formatId);
    Sheet& s = nb.sheet(0);
    fill(nb, s);
    return nb.build();
}

// One driver opens book after book, so each result also depends on open leaving nothing behind
// from the book before, whether that one was accepted or refused.
TEST(Open, InformationAndResults) {
    Driver d;
    ASSERT_TRUE(d.loaded());
    Notebook plain;
    plain.sheet(0).integer(0, 0, 1);
    EXPECT_EQ(d.open(plain.build()), 0);
    EXPECT_EQ(d.info().fileKind, 121);
    EXPECT_EQ(d.info().charSet, SOCHARSET_ANSI);
    EXPECT_STREQ(d.info().formatName, "Quattro Pro for Windows");
    EXPECT_EQ(d.open(plain.build(), 1429), VWERR_BADFILE);  // version 0x1001 opened as 1429

    Notebook v6(1429);
    v6.sheet(0).integer(0, 0, 1);
    EXPECT_EQ(d.open(v6.build(), 1429), 0);
    EXPECT_EQ(d.open(v6.build(), 1420), 0);  // 1420 reads any version

    // A book holding a graph but no sheet is well formed and still gives this filter nothing to
    // read, hence VWERR_NODATA rather than VWERR_BADFILE.
    Notebook graphsOnly;
    Graph g;
    g.name = "G";
    graphsOnly.graph(g);
    EXPECT_EQ(d.open(graphsOnly.build()), VWERR_NODATA);

    // The book has a sheet with a cell in it, so the refusal comes from the two records placed
    // ahead of the sheet and not from a lack of data.
    Notebook locked;
    locked.prelude(75, {1, 2, 3});
    locked.prelude(206, Bytes(8, 0));
    locked.sheet(0).integer(0, 0, 1);
    EXPECT_EQ(d.open(locked.build()), VWERR_PROTECTED);

    EXPECT_EQ(d.open(Bytes{}), VWERR_NODATA);
    Bytes noSheets;
    // The body {1, 0x10} is the version word 0x1001, low byte first. With a good opening record in
    // place, the result can only be about the absent sheets.
    Notebook::record(noSheets, 0, {1, 0x10});
    Notebook::record(noSheets, 407, {});
    EXPECT_EQ(d.open(noSheets), VWERR_NODATA);
}

TEST(Open, FilterInformation) {
    Driver d;
    ASSERT_TRUE(d.loaded());
    // Fetches a 16-bit item and joins its two bytes low byte first. The item number is streamed
    // into the failure text, since the calls below share this one check.
    auto word = [&](WORD item) {
        BYTE b[4] = {};
        EXPECT_EQ(d.rtns().GetInfo(b, item, nullptr), 1) << item;
        return WORD(b[0] | b[1] << 8);
    };
    EXPECT_EQ(word(VWINFO_SAVESIZE), 27);
    EXPECT_EQ(word(VWINFO_STATESIZE), 9709);
    EXPECT_EQ(word(VWINFO_REVISION), 63);
    EXPECT_EQ(word(VWINFO_IDCOUNT), 2);
    EXPECT_EQ(word(VWINFO_SECTIONSIZE), 2726);
    EXPECT_EQ(word(VWINFO_USERSIZE), 0);
    // Two ids of two bytes each fill the four bytes exactly, in agreement with the count of 2
    // checked above.
    BYTE ids[4] = {};
    d.rtns().GetInfo(ids, VWINFO_IDS, nullptr);
    EXPECT_EQ(ids[0] | ids[1] << 8, 1420);
    EXPECT_EQ(ids[2] | ids[3] << 8, 1429);
    // The date is eleven characters, with the day padded by a second space, and needs twelve bytes
    // with its NUL. The buffer is used again for the shorter time.
    char text[16] = {};
    d.rtns().GetInfo(text, VWINFO_DATE, nullptr);
    EXPECT_STREQ(text, "Mar  9 1995");
    d.rtns().GetInfo(text, VWINFO_TIME, nullptr);
    EXPECT_STREQ(text, "11:15:05");
    EXPECT_NE(d.rtns().GetSectionData, nullptr);
}

TEST(Open, HostileScansEndAtTheEndOfTheFile) {
    Driver d;
    // a 799 whose byte scan never finds its marks, and one cut short
    Bytes b;
    Notebook::record(b, 0, {1, 0x10});
    Notebook::record(b, 799, Bytes(100, 'x'));
    EXPECT_EQ(d.open(b), VWERR_NODATA);
    // Cuts the file in the middle of the body: the record still claims 100 bytes but only 50 are
    // left, so the scan has to stop at the file's end and not at the stated length.
    b.resize(b.size() - 50);
    EXPECT_EQ(d.open(b), VWERR_NODATA);
    // a record longer than the file
    Bytes c;
    Notebook::record(c, 0, {1, 0x10});
    Notebook::record(c, 230, {});
    // The last two bytes of the file are the length word of the empty record 230. Setting both to
    // 0xFF makes it claim 65535 bytes where none follow.
    c[c.size() - 2] = 0xFF;
    c[c.size() - 1] = 0xFF;
    EXPECT_EQ(d.open(c), VWERR_NODATA);
    // 799 passed over by its marks: a "$" and 3, then a word 16 and 16 bytes
    Notebook nb;
    // The first "$" is followed by 1 and must not count as the mark; the second, followed by 3,
    // does. The last two bytes are the word 16, low byte first, which announces the 16 filler
    // bytes added next.
    Bytes body = {'a', '$', 1, 'b', '$', 3, 16, 0};
    body.resize(body.size() + 16, 0xEE);
    nb.prelude(799, body);
    nb.sheet(0).integer(0, 0, 7);
    ASSERT_EQ(d.open(nb.build()), 0);
    d.readAll();
    EXPECT_EQ(Cells(d), (std::vector<std::string>{"data 0 7 k=0 f=0x0 d=0x0 a=1 at=0"}));
}

// Sheets come out in the order they were added to the book, not by number: sheet 26 is read before
// sheet 2. Each header lists columns from A up to the rightmost one used, so a cell in column 2
// gives A to C.
TEST(Sheet, HeaderNamesAndColumns) {
    Notebook nb;
    Sheet& a = nb.sheet(0);
    a.name = "Budget";
    a.integer(2, 0, 1);
    Sheet& b = nb.sheet(26);  // no name record: letters
    b.defaultTwips = 1440;    // (1440 + 72) / 144 = 10 characters
    // Widths round like the default: (720 + 72) / 144 gives 5, and (2880 + 72) / 144 gives 20 once
    // the 0x4000 bit is left out. Column 1 has no entry and falls back to the sheet's default of
    // 10.
    b.widths = {{0, 720}, {2, 0x4000 | 2880}};
    b.integer(3, 1, 1);
    Sheet& c = nb.sheet(2);
    // Longer than a section name may be: the log shows its first 19 characters.
    c.name = "A name of 25 characters!!";
    c.integer(0, 0, 1);
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    EXPECT_EQ(d.readAll(), 3);
    EXPECT_EQ(d.lines("name"), (std::vector<std::string>{"name Budget", "name AA", "name A name of 25 charac"}));
    EXPECT_EQ(d.lines("column"),
              (std::vector<std::string>{"column A 9", "column B 9", "column C 9",             // sheet 1
                                        "column A 5", "column B 10", "column C 20", "column D 10",  // sheet 2
                                        "column A 9"}));
    EXPECT_EQ(d.lines("datebase"), std::vector<std::string>(3, "datebase 2415019 0"));
    EXPECT_EQ(d.lines("section"), std::vector<std::string>(3, "section 1"));
    // Three sheets have two breaks of kind 3 between them, and the last one closes with break 2
    // instead.
    EXPECT_EQ(d.lines("break 3").size(), 2u);
    EXPECT_EQ(d.log.back(), "break 2");
}

// Cells are given as column, then row, but come out row by row. In a grid four columns wide, the
// cell at column 3, row 1 is entry 1 * 4 + 3 = 7, and the one at column 0, row 2 is entry 8.
TEST(Sheet, EmptyColumnsAndWantedColumns) {
    Bytes nb = OneSheet([](Notebook&, Sheet& s) {
        s.integer(0, 0, 1).integer(0, 2, 3).integer(3, 1, 4);
    });
    Driver d;
    ASSERT_EQ(d.open(nb), 0);
    d.readAll();
    // 3 rows by 4 columns, every cell followed by its break
    std::vector<std::string> cells = Cells(d);
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_EQ(cells[0], "data 0 1 k=0 f=0x0 d=0x0 a=1 at=0");
    EXPECT_EQ(cells[1], "empty");
    EXPECT_EQ(cells[7], "data 0 4 k=0 f=0x0 d=0x0 a=1 at=0");
    EXPECT_EQ(cells[8], "data 0 3 k=0 f=0x0 d=0x0 a=1 at=0");
    EXPECT_EQ(d.lines("break 4").size(), 12u);

    Driver two;
    // With columns 0 and 1 wanted, three rows give six entries, and the cell in row 2 moves to
    // index 2 * 2 = 4. The value in column 3 is passed over without shifting the rows after it.
    two.lastWanted = 1;  // rows wrap at the chunker's last column
    ASSERT_EQ(two.open(nb), 0);
    two.readAll();
    cells = Cells(two);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[4], "data 0 3 k=0 f=0x0 d=0x0 a=1 at=0");

    Driver none;
    // The first wanted column lies after the last, so the range is empty. The sheet must still be
    // read to its closing break without logging a cell.
    none.firstWanted = 2, none.lastWanted = 1;
    ASSERT_EQ(none.open(nb), 0);
    none.readAll();
    EXPECT_TRUE(Cells(none).empty());
    EXPECT_EQ(none.log.back(), "break 2");
}

// One row of the table below: a label for failure messages, the callback that fills the book, and
// the cell entries expected from it.
struct ValueCase {
    const char* what;
    std::function<void(Notebook&, Sheet&)> fill;
    std::vector<std::string> cells;
};

TEST(Cells, ValuesStylesAndFormats) {
    // The ending logged for a number that has no usable style. Cases built on it show that a
    // missing, out-of-range or unresolved style falls back to the plain look.
    const std::string dflt = " k=0 f=0x0 d=0x0 a=1 at=0";
    const ValueCase cases[] = {
        {"integer 0xFFFF", [](Notebook&, Sheet& s) { s.integer(0, 0, -1); }, {"data 0 -1" + dflt}},
        {"float", [](Notebook&, Sheet& s) { s.real(0, 0, 2.25); }, {"data 4 2.25" + dflt}},
        {"user time format keeps its value",
         [](Notebook& n, Sheet& s) {
             // The low four bits of the style's format byte select the user format: 0x7B is 0x70
             // plus 11, the number defined here. Cells then name the style by its place in the
             // run, counted from 1.
             n.userFormat(11, "Thh:mm AMPM");
             n.style(0x7B);
             s.real(0, 0, 37000.75, 1);
         },
         {"data 4 37000.75 k=5 f=0xA0000 d=0x1000 a=1 at=0"}},
        {"built-in time shows its fraction",
         [](Notebook& n, Sheet& s) {
             // Built-in time keeps the time of day alone, so 2.5 is logged as 0.5. The user time
             // format in the case before leaves 37000.75 whole.
             n.style(0x0A);
             s.real(0, 0, 2.5, 1);
         },
         {"data 4 0.5 k=7 f=0xC0000 d=0x1000 a=1 at=0"}},
        {"currency, centred, bold italic font 2",
         [](Notebook& n, Sheet& s) {
             // Fonts are also counted from 1. The style asks for font 2, so the cell carries at=3
             // from the second font and nothing of the first.
             n.font(0x00);
             n.font(0x03);
             n.style(0x32, 2, 2);
             s.integer(0, 0, 5, 1);
         },
         {"data 0 5 k=1 f=0x8 d=0x2 a=2 at=3"}},
        {"font beyond the fonts read",
         [](Notebook& n, Sheet& s) {
             n.font(0x24);
             // Font 9 does not exist, so the first cell gets at=0, while the second style finds
             // font 1. The alignments differ as well: 3 is logged as a=1, and 1 as a=0.
             n.style(0x12, 3, 9);
             n.style(0x12, 1, 1);
             s.integer(0, 0, 5, 1).integer(0, 1, 6, 2);
         },
         {"data 0 5 k=4 f=0x0 d=0x2 a=1 at=0", "data 0 6 k=4 f=0x0 d=0x2 a=0 at=12"}},
        {"style number past the run",
         [](Notebook& n, Sheet& s) {
             n.style(0x12);
             // The run holds one style and the cell asks for number 40, so the cell must read as
             // if it had none.
             s.integer(0, 0, 5, 40);
         },
         {"data 0 5" + dflt}},
        {"unknown user format stays general",
         [](Notebook& n, Sheet& s) {
             // Selects user format 5, which this book never defines.
             n.style(0x75);
             s.real(0, 0, 1.5, 1);
         },
         {"data 4 1.5" + dflt}},
        {"labels and their prefixes",
         [](Notebook&, Sheet& s) { s.label(0, 0, "'left").label(0, 1, "^mid").label(0, 2, "\"right"); },
         {"text a=0 at=0 [left] 4 more=0", "text a=2 at=0 [mid] 3 more=0", "text a=1 at=0 [right] 5 more=0"}},
        {"NUL prefix without a style takes style 1",
         [](Notebook& n, Sheet& s) {
             n.font(0x01);
             n.style(0x00, 6, 1);
             // The string is built by length because a literal starting with NUL would be taken as
             // empty. The label names no style, yet a=2 and at=1 come from style 1 and its font.
             s.label(0, 0, std::string(1, '\0') + "x");
         },
         {"text a=2 at=1 [x] 1 more=0"}},
        {"formula value, text result, special integer",
         [](Notebook& n, Sheet& s) {
             n.style(0x41);
             // The last cell carries no style and must log the default ending, which shows that
             // the style of the formulas before it does not stick.
             s.formula(0, 0, 0.25, 1).formulaText(0, 1, "'abc").formulaCode(0, 2, 42, 1).integer(0, 3, 9);
         },
         {"data 4 0.25 k=2 f=0x0 d=0x1 a=1 at=0", "text a=0 at=0 [abc] 3 more=0",
          "data 0 42 k=2 f=0x0 d=0x1 a=1 at=0", "data 0 9" + dflt}},
        {"blank", [](Notebook&, Sheet& s) { s.blank(0, 0, 1); }, {"empty"}},
        {"user date formats",
         [](Notebook& n, Sheet& s) {
             n.userFormat(3, "Td.m.yy");
             n.style(0x73);
             s.real(0, 0, 35000, 1);
         },
         {"data 4 35000 k=5 f=0x214500 d=0x650 a=1 at=0"}},
    };
    for (const ValueCase& c : cases) {
        // A new driver for every case keeps fonts, styles and user formats of one book from
        // reaching the next.
        Driver d;
        ASSERT_EQ(d.open(OneSheet(c.fill)), 0) << c.what;
        d.readAll();
        EXPECT_EQ(Cells(d), c.cells) << c.what;
    }
}

TEST(Cells, StyleRunStrideIsTheRecordsOwnLength) {
    // A 1420 notebook with 12-byte style bodies, as the spreadsheet program writes them.
    Notebook nb(1420);
    nb.styleBody = 12;
    nb.font(0x00);
    nb.font(0x01);
    // A filler entry, so that the cells use styles 2 and 3. The first entry sits at the start of
    // the run whatever the stride is; a wrong stride shows only from the second on.
    nb.style(0x00);
    nb.style(0x32, 3, 2);  // currency, 2 decimals, right, bold
    nb.style(0x0A, 2);
    Sheet& s = nb.sheet(0);
    s.real(0, 0, 1.5, 2);
    s.real(0, 1, 2.5, 3);
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    d.readAll();
    auto c = Cells(d);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], "data 4 1.5 k=1 f=0x8 d=0x2 a=1 at=1");
    EXPECT_EQ(c[1], "data 4 0.5 k=7 f=0xC0000 d=0x1000 a=2 at=0");
}

TEST(Cells, LongLabelsComeInPieces) {
    std::string text(300, 'x');
    // Pieces hold 128 characters, so 300 split into 128, 128 and 44. A different letter at the
    // start of each piece reveals a byte lost or repeated where they join.
    text[0] = 'a', text[128] = 'b', text[256] = 'c';
    Driver d;
    ASSERT_EQ(d.open(OneSheet([&](Notebook&, Sheet& s) { s.label(0, 0, "'" + text); })), 0);
    d.readAll();
    std::vector<std::string> cells = Cells(d);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0], "text a=0 at=0 [a" + std::string(127, 'x') + "] 128 more=1");
    EXPECT_EQ(cells[1], "moretext [b" + std::string(127, 'x') + "] 128 more=1");
    EXPECT_EQ(cells[2], "moretext [c" + std::string(43, 'x') + "] 44 more=0");
}

TEST(Cells, LabelShorterThanItsHead) {
    Notebook nb;
    Sheet& s = nb.sheet(0);
    s.label(0, 0, "'ok");
    Bytes b = nb.build();
    // the label record (type 15) cut to 5 bytes of body: no prefix, no text
    for (size_t i = 0; i + 4 < b.size(); ++i)
        if (b[i] == 15 && b[i + 1] == 0 && b[i + 4] == 0 && b[i + 6] == 0) {
            // Changes just the length; the rest of the old body stays in the file behind the
            // shortened record. Had the search matched nothing, the label would still read "ok"
            // and the final check would fail.
            b[i + 2] = 5;
            break;
        }
    Driver d;
    ASSERT_EQ(d.open(b), 0);
    d.readAll();
    EXPECT_EQ(Cells(d), (std::vector<std::string>{"empty"}));
}

TEST(Sheet, HostileHeaders) {
    Driver d;
    // columns above 255 in the extents are no columns
    Notebook wide;
    Sheet& w = wide.sheet(0);
    w.integer(1, 0, 1);
    // Were 700 cut to its low byte it would pass as column 188 and add a long list of columns. The
    // header is expected to show a single column instead.
    w.extentOverride = std::make_pair(uint16_t(700), uint16_t(0));
    ASSERT_EQ(d.open(wide.build()), 0);
    d.readAll();
    EXPECT_EQ(d.lines("column").size(), 1u);

    // extents whose length runs past the end of the file: only the entries in the file count
    Notebook cut;
    cut.sheet(0).integer(2, 3, 1);
    Bytes bytes = cut.build();
    // Walks the records from the start of the file, adding the four header bytes and the length
    // each time, until it stands on the extents record, type 150. The assertion after it catches a
    // walk that ran off the end.
    size_t at = 0;
    while (at + 4 <= bytes.size() && (bytes[at] | bytes[at + 1] << 8) != 150) at += 4 + (bytes[at + 2] | bytes[at + 3] << 8);
    ASSERT_LT(at + 4, bytes.size());
    size_t entries = bytes[at + 2] | bytes[at + 3] << 8;
    bytes[at + 2] = bytes[at + 3] = 0xFF;
    // The record now claims 65535 bytes, but the file ends three bytes after its real entries.
    // Those cover columns 0 to 2, so three columns may appear, and four rows of them make at most
    // twelve cells.
    bytes.resize(at + 4 + entries + 3);  // half an entry more, then the end
    Driver c;
    ASSERT_EQ(c.open(bytes), 0);
    c.readAll();
    EXPECT_EQ(c.lines("column").size(), 3u);
    EXPECT_LE(c.lines("data").size(), 12u);

    // 907 without its 802: the search ends at the end of the file, and so does the sheet
    Notebook lost;
    Sheet& l = lost.sheet(0);
    Notebook::record(l.extraHeader, 907, {1, 2});
    Notebook::record(l.extraHeader, 12, {});
    l.integer(0, 0, 1);
    Driver e;
    ASSERT_EQ(e.open(lost.build()), 0);
    EXPECT_EQ(e.readAll(), 1);
    EXPECT_TRUE(e.lines("name").empty());
    EXPECT_EQ(e.log.back(), "break 2");

    // 907 followed by 802 reads on
    Notebook found;
    Sheet& f = found.sheet(0);
    Notebook::record(f.extraHeader, 907, {1, 2});
    Notebook::record(f.extraHeader, 802, {3});
    f.integer(0, 0, 5);
    Driver g;
    ASSERT_EQ(g.open(found.build()), 0);
    g.readAll();
    EXPECT_EQ(Cells(g), (std::vector<std::string>{"data 0 5 k=0 f=0x0 d=0x0 a=1 at=0"}));
}

// Replays every restart state taken at a break and compares what follows with the first pass.
void ExpectReplaysMatch(const Bytes& book, int span, size_t stride = 1) {
    Driver d;
    ASSERT_EQ(d.open(book), 0);
    d.readAll();
    std::vector<std::string> first = d.log;
    // Copies of the log and the states are taken because the replays run on the same driver.
    std::vector<Driver::Restart> states = d.restarts;
    for (size_t k = 0; k < states.size(); k += stride) {
        // A state taken at the very last break has nothing after it to compare. For the others,
        // logIndex is the entry following the break, so the break itself is one before it.
        if (states[k].logIndex >= first.size()) continue;
        const std::string& at = first[states[k].logIndex - 1];
        if (at == "break 3" || at == "break 2") continue;  // the next section starts afresh
        std::vector<std::string> again = d.replay(k, span);
        std::vector<std::string> expect;
        int breaks = 0;
        for (size_t i = states[k].logIndex; i < first.size() && breaks < span; ++i) {
            expect.push_back(first[i]);
            if (first[i].rfind("break", 0) == 0) ++breaks;
            if (first[i] == "break 3" || first[i] == "break 2") break;  // the section ends
        }
        ASSERT_EQ(again, expect) << "restart " << k;
    }
}

TEST(Restart, EveryCellBoundaryReplaysTheFirstPass) {
    Notebook nb;
    nb.style(0x12);
    nb.userFormat(1, "Td.m.yy");
    nb.style(0x71);
    Sheet& a = nb.sheet(0);
    // Even rows fill all five columns and odd rows only 0, 2 and 4, so restarts land on gaps as
    // well as cells. Column 1 holds labels, column 2 formula text, and the rest numbers whose
    // style cycles through 0, 1 and 2, with 0 meaning none.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 5; c += (r % 2) + 1) {
            if (c == 1) a.label(uint8_t(c), uint16_t(r), "'t" + std::to_string(r));
            else if (c == 2) a.formulaText(uint8_t(c), uint16_t(r), "'f");
            else a.real(uint8_t(c), uint16_t(r), r * 1.5, uint16_t(r % 3));
        }
    Sheet& b = nb.sheet(1);
    b.integer(0, 0, 1).integer(2, 3, 2);
    // Seven breaks are more than the five columns of the first sheet, so a replay begun well
    // inside it also crosses the end of a row.
    ExpectReplaysMatch(nb.build(), 7);
}

TEST(Restart, TallSheetReadToItsEndFirst) {
    Notebook nb;
    Sheet& s = nb.sheet(0);
    // Every cell holds its own reading position, row * 4 + column, up to 7999, which fits an
    // int16_t. A replay resumed at the wrong cell therefore cannot look right.
    for (int r = 0; r < 2000; ++r)
        for (int c = 0; c < 4; ++c) s.integer(uint8_t(c), uint16_t(r), int16_t(r * 4 + c));
    Bytes book = nb.build();
    Driver d;
    ASSERT_EQ(d.open(book), 0);
    d.readAll();
    std::vector<std::string> first = d.log;
    // backwards from the end, as a viewer scrolling up after a full read-ahead
    for (size_t k = d.restarts.size() - 2; k > 0; k -= 997) {
        std::vector<std::string> again = d.replay(k, 30);
        ASSERT_FALSE(again.empty());
        // Compares as many entries as the replay logged, so one near the end of the sheet may be
        // shorter than the rest.
        EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin() + long(d.restarts[k].logIndex))) << k;
        // k is unsigned: subtracting 997 from less would wrap to a huge index and keep the loop
        // going.
        if (k < 997) break;
    }
}

}  // namespace

namespace {

// A sheet without cells ends at its own record 203: the search for its first cell does not
// run on into the next sheet, which would then be passed over.
TEST(Sheet, EmptySheetKeepsTheNextOne) {
    Notebook nb;
    nb.sheet(0).name = "Empty";
    nb.sheet(1).integer(0, 0, 5);
    nb.sheet(2).integer(1, 1, 6);
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    EXPECT_EQ(d.readAll(), 3);
    EXPECT_EQ(d.lines("name"), (std::vector<std::string>{"name Empty", "name B", "name C"}));
    // The second sheet has one cell. The third reaches column 1, row 1, so its grid is two by two
    // and three empties come before the 6.
    EXPECT_EQ(Cells(d), (std::vector<std::string>{"data 0 5 k=0 f=0x0 d=0x0 a=1 at=0", "empty", "empty", "empty",
                                                  "data 0 6 k=0 f=0x0 d=0x0 a=1 at=0"}));
}

}  // namespace
