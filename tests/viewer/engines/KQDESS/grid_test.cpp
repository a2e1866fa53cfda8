// The grid engine over scripted sheets and databases with a fixed-width font (10 pixels a
// character, rows 24 high, heading column 60 wide): painting, positions, selection by keys
// and mouse, and the tab text copy.
#include <cstring>

#include "sshost.h"

using namespace sshost;

namespace {

// A number cell: general form, right aligned, the 8-byte real given as hex.
std::string number(const char* real8) { return std::string("datacell 4 000000000000000001000000") + real8; }

const std::string kSheet =
    "type 1\ncellinfo\ncolumn 10 Name\ncolumn 7 Value\nbody\n"
    "textcell North ; cellend ; " + number("759318e487d63241") + " ; cellend ; "
    "textcell South ; cellend ; " + number("0000000000000440") + " ; cellend ; "
    "textcell A long label ; cellend ; " + number("00000000000014c0") + " ; cellend\neof\n";

LRESULT query(Host& h, DWORD type, DWORD from, DWORD* out) {
    BYTE rec[16] = {16, 0};
    std::memcpy(rec + 4, &type, 4);
    std::memcpy(rec + 8, &from, 4);
    LRESULT r = h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec));
    std::memcpy(out, rec + 12, 4);
    return r;
}

std::string copyText(Host& h) {
    DERENDERREC r{sizeof(DERENDERREC), VWCF_TEXT, nullptr, 0, 0xFFFFFFFF};
    if (!h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)) || !r.data) return "<none>";
    std::string s(static_cast<const char*>(GlobalLock(r.data)));
    GlobalUnlock(r.data);
    GlobalFree(r.data);
    return s;
}

void click(Host& h, int x, int y, WPARAM keys = MK_LBUTTON) {
    h.send(WM_LBUTTONDOWN, keys, MAKELONG(x, y));
    h.send(WM_LBUTTONUP, 0, MAKELONG(x, y));
}

}  // namespace

TEST(Grid, InfoAnswers) {
    WORD db = 1, ss = 0;
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr), 1460);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_SECTIONTYPE, reinterpret_cast<LPARAM>(&ss), nullptr), MAKELONG(1, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_SECTIONTYPE, reinterpret_cast<LPARAM>(&db), nullptr), MAKELONG(2, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_TYPECOUNT, 0, nullptr), 2);
    EXPECT_EQ(DEPROC(DEM_GETINFO, 5, 0, nullptr), 0);
}

TEST(Grid, PaintsHeadingsCellsAndHashes) {
    Host h(kSheet, 400, 200);
    auto calls = h.paint({0, 0, 400, 200});
    std::vector<std::string> texts;
    for (const auto& c : calls) texts.push_back(c.text);
    // columns: Name 150 pixels from x 60, Value 106 (7 x 10 x 3 / 2 = 105, raised to even)
    auto at = [&](const std::string& t) {
        for (const auto& c : calls)
            if (c.text == t) return std::make_pair(c.x, c.y);
        return std::make_pair(-1, -1);
    };
    EXPECT_EQ(at("North"), std::make_pair(63, 25));   // left + 3, row 0 below the 24-pixel heading row
    EXPECT_EQ(at("South"), std::make_pair(63, 49));
    // 1234567.891 in a 7-character column: scientific; right aligned at right - width - 3
    EXPECT_EQ(at("1.23E+06"), std::make_pair(60 + 150 + 106 - 80 - 3, 25));
    EXPECT_EQ(at("2.5"), std::make_pair(60 + 150 + 106 - 30 - 3, 49));
    EXPECT_EQ(at("-5"), std::make_pair(60 + 150 + 106 - 20 - 3, 73));
    EXPECT_EQ(at("A long label").second, 73);
}

TEST(Grid, WideNumberShowsHashes) {
    std::string s = "type 1\ncellinfo\ncolumn 2 N\nbody\n" + number("759318e487d63241") + " ; cellend\neof\n";
    Host h(s, 300, 200);
    bool hashes = false;
    for (const auto& c : h.paint({0, 0, 300, 200}))
        if (!c.text.empty() && c.text.find_first_not_of('#') == std::string::npos) hashes = true;
    EXPECT_TRUE(hashes);
}

TEST(Grid, PositionQueries) {
    Host h(kSheet);
    DWORD first, next, prev, last, up;
    ASSERT_EQ(query(h, 1, 0, &first), 0);
    ASSERT_EQ(query(h, 4, first, &next), 0);
    EXPECT_NE(next, first);
    ASSERT_EQ(query(h, 3, next, &prev), 0);
    EXPECT_EQ(prev, first);
    ASSERT_EQ(query(h, 2, 0, &last), 0);
    DWORD lastStart, after;
    ASSERT_EQ(query(h, 12, next, &up), 0);  // one row down from (0, 1)
    ASSERT_EQ(query(h, 11, up, &lastStart), 0);
    EXPECT_EQ(lastStart, next);
    EXPECT_EQ(query(h, 3, first, &after), 25);  // before the first cell
    EXPECT_EQ(query(h, 8, first, &after), 25);
    EXPECT_EQ(query(h, 13, first, &after), 25);
    // the last cell's start, then the next query from it runs off the end
    DWORD end5;
    ASSERT_EQ(query(h, 12, up, &up), 0);  // (2, 1), the last cell
    ASSERT_EQ(query(h, 4, up, &end5), 25);
    EXPECT_GT(LOWORD(last), LOWORD(up));  // the end of the last record lies past its start
}

TEST(Grid, KeysExtendAndCopyTabText) {
    Host h(kSheet);
    EXPECT_EQ(copyText(h), "\tNorth\r\n");
    h.send(WM_KEYDOWN, VK_DOWN, 1);
    h.send(WM_KEYDOWN, VK_RIGHT, 1);
    EXPECT_EQ(copyText(h), "\tNorth\t1234567.89\r\n\tSouth\t2.5\r\n");  // copies use ten characters
    h.send(WM_KEYDOWN, VK_DOWN, 0);  // a plain move starts from the current cell
    EXPECT_EQ(copyText(h), "\tSouth\r\n");
    h.send(VWM_SELECTALL);
    EXPECT_EQ(copyText(h), "\tNorth\t1234567.89\r\n\tSouth\t2.5\r\n\tA long label\t-5\r\n");
}

TEST(Grid, RowAndColumnSelectionsByMouse) {
    std::string s = "type 1\ncellinfo\ncolumn 4 A\ncolumn 4 B\nbody\n";
    for (int r = 0; r < 8; ++r)
        s += "textcell r" + std::to_string(r) + "a ; cellend ; textcell r" + std::to_string(r) + "b ; cellend ; ";
    s += "eof\n";
    Host h(s, 300, 400);
    auto rowY = [](int r) { return 24 + r * 24 + 5; };
    click(h, 10, rowY(1));
    click(h, 10, rowY(2), MK_LBUTTON | MK_CONTROL);
    click(h, 10, rowY(6), MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(copyText(h), "\tr1a\tr1b\r\n\tr2a\tr2b\r\n\tr6a\tr6b\r\n");
    click(h, 10, rowY(2), MK_LBUTTON | MK_CONTROL);  // toggled off again
    EXPECT_EQ(copyText(h), "\tr1a\tr1b\r\n\tr6a\tr6b\r\n");
    click(h, 60 + 60 + 5, 5);  // the heading of column B
    EXPECT_EQ(copyText(h).substr(0, 12), "\tr0b\r\n\tr1b\r\n");
    click(h, 70, rowY(3));
    click(h, 130, rowY(4), MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(copyText(h), "\tr3a\tr3b\r\n\tr4a\tr4b\r\n");
}

TEST(Grid, DatabaseRecords) {
    std::string s = "type 2\nfieldinfo\nfielddef 11 6 Code\nfielddef 4 0 Amount\nbody\n"
                    "field 414243 ; field 0000000000000440 ; recordend ; "
                    "field 58595a ; field 00000000000014c0 ; recordend\neof\n";
    Host h(s);
    h.send(VWM_SELECTALL);
    EXPECT_EQ(copyText(h), "\tABC\t2.5\r\n\tXYZ\t-5\r\n");
    bool heading = false;
    for (const auto& c : h.paintAll())
        if (c.text == "ABC") heading = true;
    EXPECT_TRUE(heading);
}

TEST(Grid, NotASheetShowsNothing) {
    Host h("type 0 ; body\nhello ; eof\n");
    EXPECT_TRUE(h.paintAll().empty());
    DWORD pos;
    EXPECT_EQ(query(h, 1, 0, &pos), 25);
}
