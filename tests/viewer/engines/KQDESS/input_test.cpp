// Selections by mouse over rows and columns: dragging the end of a row or column range,
// Ctrl toggles, the 20-range limit, rows and columns combined, drag scrolling, and the right
// button holding the left one off.
#include <algorithm>

#include "sshost.h"

using namespace sshost;

namespace {

// Columns of 4 characters (60 pixels after the 60-pixel heading column), rows 24 high.
struct MouseHost : Host {
    explicit MouseHost(int rows, int columns = 2, int height = 400)
        : Host(sheet(rows, columns), 60 + 60 * columns + 40, height) {}
    static std::string sheet(int rows, int columns) {
        std::string s = "type 1\ncellinfo\n";
        for (int c = 0; c < columns; ++c) s += "column 4 " + std::string(1, char('A' + c)) + "\n";
        s += "body\n";
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) s += "textcell " + std::string(1, char('a' + c)) + std::to_string(r) + " ; cellend\n";
        return s + "eof\n";
    }
    static int rowY(int r) { return 24 + r * 24 + 5; }
    static int colX(int c) { return 60 + c * 60 + 5; }
    void down(int x, int y, WPARAM keys = 0) { send(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELONG(x, y)); }
    void move(int x, int y) { send(WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(x, y)); }
    void up(int x, int y) { send(WM_LBUTTONUP, 0, MAKELONG(x, y)); }
    void click(int x, int y, WPARAM keys = 0) {
        down(x, y, keys);
        up(x, y);
    }
    std::string copy() {
        DERENDERREC r{sizeof(DERENDERREC), VWCF_TEXT, nullptr, 0, 0xFFFFFFFF};
        if (!send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)) || !r.data) return "<none>";
        std::string s(static_cast<const char*>(GlobalLock(r.data)));
        GlobalUnlock(r.data);
        GlobalFree(r.data);
        return s;
    }
    // The first cells of the copied lines: "a2 a3 a7".
    std::string rows() {
        std::string s = copy(), out;
        for (size_t at = 0; (at = s.find('\t', at)) != std::string::npos;) {
            size_t end = s.find_first_of("\t\r", at + 1);
            if (at == 0 || s[at - 1] == '\n') out += (out.empty() ? "" : " ") + s.substr(at + 1, end - at - 1);
            at = end;
        }
        return out;
    }
};

}  // namespace

TEST(Mouse, DraggingRowHeadingsExtendsAndShrinksTheRange) {
    MouseHost h(10);
    h.down(10, h.rowY(2));
    h.move(10, h.rowY(5));
    EXPECT_EQ(h.rows(), "a2 a3 a4 a5");
    h.move(10, h.rowY(3));  // back up: rows 4 and 5 leave the range
    h.up(10, h.rowY(3));
    EXPECT_EQ(h.rows(), "a2 a3");
    h.down(10, h.rowY(6));  // upwards from 6 to 4
    h.move(10, h.rowY(4));
    h.up(10, h.rowY(4));
    EXPECT_EQ(h.rows(), "a4 a5 a6");
    // Ctrl adds a range, and dragging from it extends only that one
    h.down(10, h.rowY(8), MK_CONTROL);
    h.move(10, h.rowY(9));
    h.up(10, h.rowY(9));
    EXPECT_EQ(h.rows(), "a4 a5 a6 a8 a9");
}

TEST(Mouse, DraggingColumnHeadings) {
    MouseHost h(2, 4);
    h.down(h.colX(1), 5);
    h.move(h.colX(3), 5);
    h.up(h.colX(3), 5);
    EXPECT_EQ(h.copy(), "\tb0\tc0\td0\r\n\tb1\tc1\td1\r\n");
    h.click(h.colX(0), 5, MK_SHIFT);  // Shift moves the end past the anchor: columns A and B
    EXPECT_EQ(h.copy(), "\ta0\tb0\r\n\ta1\tb1\r\n");
}

TEST(Mouse, CtrlTogglesMergeSplitAndStopAtTwentyRanges) {
    MouseHost h(50, 1, 1300);
    h.click(10, h.rowY(3));
    h.click(10, h.rowY(5), MK_CONTROL);
    h.click(10, h.rowY(4), MK_CONTROL);
    EXPECT_EQ(h.rows(), "a3 a4 a5");  // one range 3-5
    h.click(10, h.rowY(4), MK_CONTROL);
    EXPECT_EQ(h.rows(), "a3 a5");     // split again
    // twenty separate ranges: 3, 5, 7, ... 41
    for (int r = 7; r <= 41; r += 2) h.click(10, h.rowY(r), MK_CONTROL);
    std::string twenty = h.rows();
    EXPECT_EQ(std::count(twenty.begin(), twenty.end(), ' '), 19);
    h.click(10, h.rowY(45), MK_CONTROL);  // a 21st is refused and nothing changes
    EXPECT_EQ(h.rows(), twenty);
    h.click(10, h.rowY(42), MK_CONTROL);  // next to a range it only grows it
    EXPECT_EQ(h.rows(), twenty + " a42");
    h.click(10, h.rowY(4), MK_CONTROL);   // joining two ranges needs no new one
    EXPECT_NE(h.rows().find("a3 a4 a5 a7"), std::string::npos);
}

TEST(Mouse, RowsAndColumnsCombine) {
    MouseHost h(4, 3);
    h.click(h.colX(1), 5);                   // column B
    h.click(10, h.rowY(2), MK_CONTROL);      // Ctrl on a row heading: rows combined with it
    h.click(h.colX(2), 5, MK_CONTROL);       // and column C again
    EXPECT_EQ(h.copy(), "\tb2\tc2\r\n");
}

TEST(Mouse, DraggingBelowTheWindowScrollsInProportion) {
    MouseHost h(200, 2, 24 * 11);  // ten rows shown
    h.down(h.colX(0), h.rowY(1));
    h.move(h.colX(0), 24 * 11 + 3 * 24 + 2);  // three rows below the bottom: four rows on
    BYTE rec[16] = {16, 0, 0, 0, 7};
    h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec));
    DWORD top;
    std::memcpy(&top, rec + 12, 4);
    BYTE first[16] = {16, 0, 0, 0, 1};
    h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(first));
    DWORD p;
    std::memcpy(&p, first + 12, 4);
    for (int i = 0; i < 4 * 2; ++i) {
        std::memcpy(first + 8, &p, 4);
        first[4] = 4;
        h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(first));
        std::memcpy(&p, first + 12, 4);
    }
    EXPECT_EQ(top, p);  // row 4 is the first shown
    h.up(h.colX(0), h.rowY(3));
    EXPECT_EQ(h.rows(), "a1 a2 a3 a4 a5 a6 a7");  // the end followed the window down
}

TEST(Mouse, RightButtonHoldsTheLeftOneOff) {
    MouseHost h(6);
    h.click(h.colX(0), h.rowY(1));
    h.send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELONG(h.colX(0), h.rowY(1)));
    h.click(h.colX(0), h.rowY(4));
    EXPECT_EQ(h.rows(), "a1");  // nothing selected while the right button is down
    h.send(WM_RBUTTONUP, 0, MAKELONG(h.colX(0), h.rowY(1)));
    h.click(h.colX(0), h.rowY(4));
    EXPECT_EQ(h.rows(), "a4");
    // a double click keeps selecting until the button comes up
    h.send(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELONG(h.colX(0), h.rowY(4)));
    h.move(h.colX(1), h.rowY(5));
    h.up(h.colX(1), h.rowY(5));
    EXPECT_EQ(h.copy(), "\ta4\tb4\r\n\ta5\tb5\r\n");
    h.move(h.colX(0), h.rowY(0));  // released: moving changes nothing
    EXPECT_EQ(h.copy(), "\ta4\tb4\r\n\ta5\tb5\r\n");
}

namespace {

DWORD query(Host& h, DWORD type, DWORD from = 0) {
    BYTE rec[16] = {16, 0};
    std::memcpy(rec + 4, &type, 4);
    std::memcpy(rec + 8, &from, 4);
    if (h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec))) return 0xFFFFFFFF;
    DWORD out;
    std::memcpy(&out, rec + 12, 4);
    return out;
}

// The row shown first, found by walking down column 0 to the first shown cell.
int topRow(Host& h) {
    DWORD top = query(h, 7), p = query(h, 1);
    for (int r = 0; r < 100000; ++r, p = query(h, 12, p))
        if (p == top) return r;
    return -1;
}

}  // namespace

TEST(Keys, PagesCountRowsUntilTheClientHeightIsReached) {
    MouseHost h(1000, 2, 100);  // 100 pixels high, rows of 24: a page is five rows
    h.send(WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_EQ(topRow(h), 5);
    h.send(WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(topRow(h), 0);
    ValidateRect(h.display, nullptr);
    RECT upd;
    h.send(WM_KEYDOWN, VK_PRIOR, 0);  // at row 0 nothing moves or repaints
    EXPECT_FALSE(GetUpdateRect(h.display, &upd, FALSE));
    h.send(WM_VSCROLL, SB_THUMBPOSITION, 4096);
    EXPECT_EQ(topRow(h), 999);  // the last row at the top
    ValidateRect(h.display, nullptr);
    h.send(WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_FALSE(GetUpdateRect(h.display, &upd, FALSE));
    h.send(WM_VSCROLL, SB_THUMBPOSITION, 2048);
    EXPECT_EQ(topRow(h), 499);
    // Home and End alone do nothing; with Ctrl they go to the top and the bottom
    h.send(WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(topRow(h), 499);
    h.send(WM_KEYDOWN, VK_HOME, 2);
    EXPECT_EQ(topRow(h), 0);
    h.send(WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(topRow(h), 0);
    h.send(WM_KEYDOWN, VK_END, 2);
    EXPECT_EQ(topRow(h), 999);
    // the arrows leave the scrolled grid alone while the current cell stays in view
    h.send(WM_KEYDOWN, VK_HOME, 2);
    for (int i = 0; i < 2; ++i) h.send(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(topRow(h), 0);
    h.send(WM_KEYDOWN, VK_DOWN, 0);  // row 3 lies beyond the three whole rows shown
    EXPECT_EQ(topRow(h), 1);
}

TEST(Keys, CtrlEndReadsTheWholeSection) {
    Host part(MouseHost::sheet(3000, 1), 200, 200, 2);  // only the first chunks read
    part.send(WM_KEYDOWN, VK_END, 2);
    EXPECT_EQ(topRow(part), 2999);
}

TEST(Keys, RightArrowScrollsJustEnoughForAHalfShownColumn) {
    // columns of 60 pixels from x 60; a window 250 wide shows columns 0-2 whole and 3 in part
    MouseHost h(3, 8, 200);
    MoveWindow(h.display, 0, 0, 250, 200, TRUE);
    RECT rc{0, 0, 250, 200};
    h.send(DEM_SIZE, 0, reinterpret_cast<LPARAM>(&rc));
    for (int i = 0; i < 3; ++i) h.send(WM_KEYDOWN, VK_RIGHT, 0);  // onto column 3
    // column 3 ends at 300: one column scrolled off makes it end at 240
    DWORD top = query(h, 7), first = query(h, 1);
    EXPECT_EQ(top, query(h, 4, first));
    EXPECT_EQ(h.copy(), "\td0\r\n");
    h.send(WM_KEYDOWN, VK_RIGHT, 1);  // Shift: the end moves on and the grid follows
    EXPECT_EQ(h.copy(), "\td0\te0\r\n");
    EXPECT_EQ(query(h, 7), query(h, 4, query(h, 4, first)));
}
