// KQVSSMS: identification, the column table, rows filled out to the full rectangle,
// cell kinds, styles, text pieces, restarts.
#include <gtest/gtest.h>

#include <algorithm>

#include "SmartSpreadSheet/smswriter.h"
#include "chunkrun.h"
#include "kq/fiformat.h"

namespace {

// Must match what _FIIDFILE finds in the bytes. It also appears in kqdump's output as "format
// 1404".
constexpr WORD kId = 1404;
const std::string kEmpty = "empty";

// Wraps a test's records in what every sheet needs: header, column widths, the record of type 7
// unless seven is false, and the end record. The header has to stay at index 0, because tests
// replace records[0] to change the default width or alignment.
sms::Writer sheet(std::vector<sms::Record> body, bool seven = true) {
    sms::Writer w;
    w.records = {sms::header(), sms::widths({12, 5})};
    if (seven) w.records.push_back(sms::Record(7, 6));
    w.records.insert(w.records.end(), body.begin(), body.end());
    w.records.push_back(sms::end());
    return w;
}

FilterHost* g_last = nullptr;

// Each call deletes the host of the call before, so only one is alive at a time. The log is
// returned as a copy and outlives it. lastWanted is set before the open and names the last column,
// counted from 0, that the host asks for; with -1 the tests get all columns.
std::vector<std::string> run(const sms::Writer& w, int lastWanted = -1) {
    static FilterHost* h = nullptr;
    delete h;
    h = new FilterHost("KQVSSMS");
    g_last = h;
    h->lastWanted = lastWanted;
    EXPECT_EQ(h->openBytes(w.data(), kId), 0);
    h->section();
    h->readAll();
    return h->log;
}

// Cells of a log: one entry per cell, its calls joined by " + ".
std::vector<std::string> cells(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    // Collects the calls of one cell until "break 4" stores them. Whatever is still here at "break
    // 2" is not stored, so a last cell without its own break would show up as a missing entry.
    std::string cur;
    for (const auto& l : log) {
        if (l.rfind("data ", 0) == 0 || l == "empty" || l.rfind("text ", 0) == 0 || l.rfind("moretext ", 0) == 0)
            cur += (cur.empty() ? "" : " + ") + l;
        else if (l == "break 4") out.push_back(cur), cur.clear();
        else if (l == "break 2") out.push_back("eof");
    }
    return out;
}

TEST(Open, InformationIdentificationAndColumns) {
    auto w = sheet({sms::row(1, 3), sms::text(1, 0, "a")});
    // The arguments are the default width, 9, and the width count, 2. Although sheet() writes the
    // widths 12 and 5, this count lets only the first one take effect.
    w.records[0] = sms::header(9, 2);
    TempFile f(w.data(), "SHEET.SS");
    WORD id = 0;
    ASSERT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.path.c_str()), IOF_READ, &id), 0);
    EXPECT_EQ(id, kId);
    FilterHost h("KQVSSMS");
    ASSERT_EQ(h.openPath(f.path, kId), 0);
    EXPECT_EQ(h.openInfo().fileKind, 121);
    EXPECT_EQ(h.openInfo().charSet, SOCHARSET_OEM);
    EXPECT_STREQ(h.openInfo().formatName, "Smart SpreadSheet");
    h.section();
    // Only column 0 has its width (c + 1 below the width count of 2); the rest the default.
    EXPECT_EQ(h.log, (std::vector<std::string>{"section 1", "cellinfo", "column A 12", "column B 9",
                                               "column C 9", "endcellinfo", "datebase 2415020 0"}));
}

TEST(Open, ColumnNamesAndWidthInPoints) {
    // 53 columns reach one past AZ: 26 names of one letter, 26 from AA to AZ, then BA. The row
    // needs no cells, as the column lines come from the section's header.
    auto w = sheet({sms::row(1, 53)});
    // With a width count of 0 every column takes the default, and 72 points are logged as 10.
    w.records[0] = sms::header(72, 0, true);
    std::vector<std::string> columns;  // by column number
    for (const auto& line : run(w))
        if (line.rfind("column ", 0) == 0) columns.push_back(line);
    // Has to be an ASSERT, because the lines below index up to 52.
    ASSERT_EQ(columns.size(), 53u);
    EXPECT_EQ(columns[0], "column A 10");
    EXPECT_EQ(columns[25], "column Z 10");
    EXPECT_EQ(columns[26], "column AA 10");
    EXPECT_EQ(columns[51], "column AZ 10");
    EXPECT_EQ(columns[52], "column BA 10");
}

TEST(Read, RowsAndColumnsFilledOut) {
    using namespace sms;
    // Rows 1, 2 and 5; row 2 has cells in columns 1 and 4 of 4; the sheet has 6 columns.
    auto w = sheet({row(1, 6), plainText(1, "a"), row(2, 4), plainText(1, "b"), plainText(4, "c"), row(5, 1),
                    plainText(1, "d")});
    auto c = cells(run(w));
    // Five rows of six columns and the end. The cell in row r and column c, both counted from 1,
    // is at (r - 1) * 6 + c - 1, so "c" in row 2, column 4 is at 9 and "d" in row 5 is at 24.
    ASSERT_EQ(c.size(), 5u * 6 + 1);
    EXPECT_EQ(c[0], "text a=0 at=0 [a] 1 more=0");
    for (int i = 1; i < 6; ++i) EXPECT_EQ(c[i], kEmpty) << i;
    EXPECT_EQ(c[6], "text a=0 at=0 [b] 1 more=0");
    EXPECT_EQ(c[7], kEmpty);
    EXPECT_EQ(c[8], kEmpty);
    EXPECT_EQ(c[9], "text a=0 at=0 [c] 1 more=0");
    EXPECT_EQ(c[10], kEmpty);
    for (int i = 12; i < 24; ++i) EXPECT_EQ(c[i], kEmpty) << i;  // rows 3 and 4
    EXPECT_EQ(c[24], "text a=0 at=0 [d] 1 more=0");
    EXPECT_EQ(c.back(), "eof");
}

TEST(Read, WantedColumnsOnly) {
    using namespace sms;
    auto w = sheet({row(1, 5), plainText(1, "a"), plainText(2, "b"), plainText(3, "c"), plainText(4, "d"),
                    plainText(5, "e"), row(2, 5), plainText(5, "f")});
    // Columns 0 to 2 are wanted, so each row gives three cells instead of five. The "f" of row 2
    // lies in column 4 counted from 0, and that row comes out as three empty cells.
    auto c = cells(run(w, 2));
    EXPECT_EQ(c, (std::vector<std::string>{"text a=0 at=0 [a] 1 more=0", "text a=0 at=0 [b] 1 more=0", "text a=0 at=0 [c] 1 more=0", kEmpty, kEmpty,
                                           kEmpty, "eof"}));
}

TEST(Read, CellKinds) {
    using namespace sms;
    // One record to place in column 1 and the single line it must produce. The text in what names
    // the case when a check fails.
    struct Case {
        const char* what;
        Record rec;
        std::string cell;  // the cell's line
    };
    Record r(0, 2);
    // In the expected lines k is the kind, d the decimals or the date and time layout, and a the
    // alignment, where attrs(2) gives 1 and attrs(3) gives 2. With no alignment of their own,
    // plain numbers log a=0, but texts, dates and times log a=2 under the centred header set
    // below. A number in a record of type 4 comes out as fixed (k=4) even with category 0, which
    // is general in type 2. The twelve-hour time differs from the other only by 0x80000 in f.
    const Case cases[] = {
        {"general", number(2, 1, attrs(2), format(0, 3), 1.5), "data 4 1.5 k=0 f=0x0 d=0x3 a=1 at=0"},
        {"fixed with thousands", number(2, 1, attrs(3), format(1, 2, true), 1.5), "data 4 1.5 k=4 f=0x8 d=0x2 a=2 at=0"},
        {"scientific", number(2, 1, 0, format(2, 1), 1.5), "data 4 1.5 k=3 f=0x0 d=0x1 a=0 at=0"},
        {"currency", number(2, 1, 0, format(3, 2), 1.5), "data 4 1.5 k=1 f=0x0 d=0x2 a=0 at=0"},
        {"percent", number(2, 1, 0, format(4), 1.5), "data 4 1.5 k=2 f=0x0 d=0x0 a=0 at=0"},
        {"category 13 is general", number(2, 1, 0, format(13, 1), 1.5), "data 4 1.5 k=0 f=0x0 d=0x1 a=0 at=0"},
        {"category 7 is empty", number(2, 1, 0, format(7), 1.5), kEmpty},
        {"date, default alignment", number(2, 1, 0, format(10), 1.5), "data 4 1.5 k=6 f=0x20C100 d=0x688 a=2 at=0"},
        {"date, own alignment", number(2, 1, attrs(2), format(12), 1.5), "data 4 1.5 k=6 f=0x20C100 d=0x688 a=1 at=0"},
        {"time, twelve-hour", number(2, 1, 0, format(14), 1.5), "data 4 1.5 k=7 f=0xC0000 d=0x1000 a=2 at=0"},
        {"time", number(2, 1, 0, format(15), 1.5), "data 4 1.5 k=7 f=0x40000 d=0x1000 a=2 at=0"},
        {"fixed format record", number(4, 1, 0, format(0, 2), 1.5), "data 4 1.5 k=4 f=0x0 d=0x2 a=0 at=0"},
        {"hidden", number(2, 1, attrs(0, 0, true), format(0), 1.5), kEmpty},
        {"text with attributes", text(1, attrs(2, 1), "hi"), "text a=1 at=1 [hi] 2 more=0"},
        {"text, default alignment", text(1, 0, "hi"), "text a=2 at=0 [hi] 2 more=0"},
        {"plain text", plainText(1, "hi"), "text a=2 at=0 [hi] 2 more=0"},
        {"unknown type", Record(11, 8).w16(2, 1), kEmpty},
        {"empty text", plainText(1, ""), "text a=2 at=0 [] 0 more=0"},
    };
    for (const Case& c : cases) {
        // A fresh sheet for each case, so nothing carries over. Style 1 is bold and is there for
        // the one text that asks for it, which then logs at=1.
        auto w = sheet({style(1, 0, 0x02), row(1, 1), c.rec});
        w.records[0] = header(9, 0, false, 3);  // default alignment: centred
        auto got = cells(run(w));
        // One cell and "eof". A record that gives no cell, or two, stops the test before got[0] is
        // used.
        ASSERT_EQ(got.size(), 2u) << c.what;
        EXPECT_EQ(got[0], c.cell) << c.what;
    }
    // A cell of category 7 between others: the cells after it keep their columns.
    auto w = sheet({row(1, 3), plainText(1, "a"), number(2, 2, 0, format(7), 1), plainText(3, "c")});
    EXPECT_EQ(cells(run(w)), (std::vector<std::string>{"text a=0 at=0 [a] 1 more=0", kEmpty, "text a=0 at=0 [c] 1 more=0", "eof"}));
}

TEST(Read, TextPieces) {
    using namespace sms;
    // One text above the limit of the first piece and one exactly at it. The 200 characters come
    // as 80 and 120, while a text of 80 fits whole and has more=0.
    std::string t200(200, 'x'), t80(80, 'y');
    auto c = cells(run(sheet({row(1, 2), plainText(1, t200), plainText(2, t80)})));
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], "text a=0 at=0 [" + std::string(80, 'x') + "] 80 more=1 + moretext [" + std::string(120, 'x') +
                        "] 120 more=0");
    EXPECT_EQ(c[1], "text a=0 at=0 [" + t80 + "] 80 more=0");
}

TEST(Read, Styles) {
    using namespace sms;
    std::vector<Record> body;
    // Numbers 0 to 24 are all present, but only 22 has any attributes. A lookup that hits a
    // neighbour would therefore give at=0 instead of 6.
    for (int i = 0; i < 25; ++i) body.push_back(style(i, i == 22 ? 0x40 : 0, i == 22 ? 0x30 : 0));
    body.push_back(style(40, 0, 0x06));
    body.push_back(row(1, 4));
    body.push_back(text(1, attrs(0, 40), "a"));  // bold
    body.push_back(text(2, attrs(0, 22), "b"));  // beyond the first 20: italic and underline
    // Style 40 once more after a different one, so its attributes must come back after the change
    // to 22.
    body.push_back(text(3, attrs(0, 40), "c"));
    body.push_back(text(4, attrs(0, 50), "d"));  // in no style record
    auto c = cells(run(sheet(body)));
    EXPECT_EQ(c, (std::vector<std::string>{"text a=0 at=1 [a] 1 more=0", "text a=0 at=6 [b] 1 more=0", "text a=0 at=1 [c] 1 more=0",
                                           "text a=0 at=0 [d] 1 more=0", "eof"}));
}

TEST(Read, WithoutTypeSevenRecord) {
    using namespace sms;
    // The first style and the first row stay when no record of type 7 follows the widths.
    auto c = cells(run(sheet({style(1, 0, 0x02), row(1, 1), text(1, attrs(0, 1), "a")}, false)));
    EXPECT_EQ(c, (std::vector<std::string>{"text a=0 at=1 [a] 1 more=0", "eof"}));
    // The same with a row as the first record after the widths. Were it taken for the record of
    // type 7, row 1 would be lost.
    auto d = cells(run(sheet({row(1, 1), plainText(1, "a"), row(2, 1), plainText(1, "b")}, false)));
    EXPECT_EQ(d, (std::vector<std::string>{"text a=0 at=0 [a] 1 more=0", "text a=0 at=0 [b] 1 more=0", "eof"}));
}

TEST(Hostile, RowNumbersThatDoNotAdvance) {
    using namespace sms;
    // The row numbers run 1, 1, 0. Each record is still read as a further row, giving three cells
    // in file order with no filler rows between them.
    auto c = cells(run(sheet({row(1, 1), plainText(1, "a"), row(1, 1), plainText(1, "b"), row(0, 1),
                              plainText(1, "c")})));
    EXPECT_EQ(c, (std::vector<std::string>{"text a=0 at=0 [a] 1 more=0", "text a=0 at=0 [b] 1 more=0", "text a=0 at=0 [c] 1 more=0", "eof"}));
    // A sheet without cells and a file without an end record end too.
    EXPECT_EQ(cells(run(sheet({row(3, 0), row(2, 0)}))), (std::vector<std::string>{"eof"}));
    auto cut = sheet({row(1, 2), plainText(1, "a")});
    // Takes away the end record. The bytes are then cut by one more, so the last text record is
    // incomplete too, and reading must still finish with the end-of-file break.
    cut.records.pop_back();
    auto bytes = cut.data();
    FilterHost h("KQVSSMS");
    ASSERT_EQ(h.openBytes(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), kId), 0);
    h.section();
    h.readAll();
    EXPECT_EQ(h.log.back(), "break 2");
}

// The text and cell breaks of a run without a data-cell routine, as text access runs it.
std::vector<std::string> textOnly(const sms::Writer& w, size_t* breaks = nullptr) {
    FilterHost h("KQVSSMS");
    EXPECT_EQ(h.openBytes(w.data(), kId), 0);
    // Has to happen before section() and readAll(), so that the whole read runs without the
    // routine.
    h.uninstall(SORTN_PUTDATACELL);
    h.section();
    h.readAll();
    std::vector<std::string> out;
    for (const auto& l : h.log)
        if (l.rfind("text ", 0) == 0 || l.rfind("moretext ", 0) == 0 || l == "break 2") out.push_back(l);
    if (breaks) *breaks = size_t(std::count(h.log.begin(), h.log.end(), "break 4"));
    return out;
}

TEST(Hostile, RowNumbersThatImplyMillionsOfEmptyCells) {
    using namespace sms;
    // Without a data-cell routine the empty cells are passed over: the work follows the
    // records, not the 3000 x 2000 rectangle the numbers imply.
    auto w = sheet({row(1, 1), plainText(1, "a"), row(3000, 2000), plainText(1500, "z"), text(1999, 0, "y")});
    size_t breaks = 0;
    EXPECT_EQ(textOnly(w, &breaks),
              (std::vector<std::string>{"text a=0 at=0 [a] 1 more=0", "text a=0 at=0 [z] 1 more=0", "text a=0 at=0 [y] 1 more=0", "break 2"}));
    // At most one cell break for each of the three texts, where the full rectangle would have
    // 6,000,000 cells.
    EXPECT_LE(breaks, 3u);
    // The same text as a run that gets every cell, on a sheet with gaps of every kind.
    std::vector<Record> body;
    // Leaves out every seventh row and every cell whose row and column add up to a multiple of 3.
    // The text lengths include both ends: row 29, column 3 gives 87 characters, which need a
    // second piece, and row 18, column 5 gives an empty text.
    for (int r = 1; r <= 40; ++r) {
        if (r % 7 == 0) continue;
        body.push_back(row(r, 2 + r % 5));
        for (int c = 1; c <= 2 + r % 5; ++c)
            if ((r + c) % 3) body.push_back(c % 2 ? text(c, 0, std::string(size_t(r * c % 90), 'q')) : plainText(c, "p"));
    }
    // A row without cells after a gap of four rows. With nine columns it is also wider than any
    // row before it, so it widens them all.
    body.push_back(row(45, 9));
    auto full = sheet(body);
    std::vector<std::string> every;
    for (const auto& l : run(full))
        if (l.rfind("text ", 0) == 0 || l.rfind("moretext ", 0) == 0 || l == "break 2") every.push_back(l);
    EXPECT_EQ(textOnly(full), every);
}

TEST(Restart, EveryCellRebuildsAsTheFirstPass) {
    using namespace sms;
    std::vector<Record> body = {style(1, 0, 0x02), style(2, 0x40, 0)};
    // Rows and cells are left out at different intervals, so restarts also fall on filled-in
    // cells. The text lengths go up to 149 and so past the first piece of 80, and the number
    // formats run through the categories 0 to 15, among them 7, which gives an empty cell.
    for (int r = 1; r <= 60; ++r) {
        if (r % 9 == 0) continue;  // rows left out
        int count = 2 + r % 5;
        body.push_back(row(r, count));
        for (int c = 1; c <= count; ++c) {
            if ((r + c) % 3 == 0) continue;  // cells left out
            if (c % 2) body.push_back(text(c, attrs(c % 4, 1 + r % 2), std::string(size_t(r * c % 150), 'q')));
            else body.push_back(number(2, c, attrs(0, 2), format(r % 16, 2), r * 0.5));
        }
    }
    FilterHost h("KQVSSMS");
    ASSERT_EQ(h.openBytes(sheet(body).data(), kId), 0);
    // The sheet fills out to 60 rows of 6 columns, the widest rows having 2 + 4 cells.
    expectRestartsMatch(h, 301);
}

}  // namespace

namespace {

TEST(Chunker, TextAndChunks) {
    using namespace sms;
    auto w = sheet({style(1, 0, 0x02), row(1, 3), text(1, attrs(2, 1), "Name"), number(2, 2, 0, format(1, 2), 2.5),
                    row(3, 2), plainText(2, "Last")});
    ChunkEnv env(w.data(), "SHEET.SS");
    std::string text = env.tool("kqtext");
    EXPECT_TRUE(inOrder(text, {"Name", "Last"})) << text;
    std::string dump = env.tool("kqdump");
    // The dump numbers the cells of the filled 3 by 3 sheet row by row from 0. "Last" in row 3,
    // column 2 is at 2 * 3 + 1 = 7, and row 2, which has no record, still takes up 3 to 5.
    EXPECT_TRUE(inOrder(dump, {"format 1404", "spreadsheet", "3 columns, date base 2415020", "cells 0-8",
                               "[0] text attrs 060001000100 \"Name\"", "[1] data kind 4", "[2] empty", "[3] empty",
                               "[6] empty", "[7] text attrs 060000000000 \"Last\"", "[8] empty"}))
        << dump;
}

TEST(Chunker, EveryChunkRebuildsAsTheFirstPass) {
    using namespace sms;
    std::vector<Record> body = {style(1, 0, 0x02), style(2, 0x40, 0)};
    // The same pattern as in the restart test, over 600 rows of up to 7 cells, so that the sheet
    // fills more than 20 chunks.
    for (int r = 1; r <= 600; ++r) {
        if (r % 9 == 0) continue;
        int count = 2 + r % 6;
        body.push_back(row(r, count));
        for (int c = 1; c <= count; ++c) {
            if ((r + c) % 3 == 0) continue;
            if (c % 2) body.push_back(text(c, attrs(c % 4, 1 + r % 2), std::string(size_t(r * c % 200), 'q')));
            else body.push_back(number(2, c, attrs(0, 2), format(r % 16, 2), r * 0.5));
        }
    }
    ChunkEnv env(sheet(body).data(), "LONG.SS");
    ChunkRun c(env.path, kId);
    ASSERT_TRUE(c.ready);
    EXPECT_GT(c.readAll(), 20u);
    // Compares with what readAll() stored, so the first pass must be complete by now.
    c.expectRebuildsEqual();
}

}  // namespace
