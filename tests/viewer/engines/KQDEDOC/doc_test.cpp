// The document engine over scripted documents with a fixed-width font: line breaks, tabs,
// alignment, indents, spacing, table rows, ExtTextOut calls, selection, queries and scrolling.
#include <cstdio>
#include <filesystem>

#include "dochost.h"
#include "kq/kqvwin.h"

using namespace dochost;

namespace {

struct Call {
    int x, y;
    std::string text;
};

std::vector<Call> calls(const std::vector<TextCall>& v) {
    std::vector<Call> out;
    for (const auto& c : v) out.push_back({c.x, c.y, c.text});
    return out;
}

bool operator==(const Call& a, const Call& b) { return a.x == b.x && a.y == b.y && a.text == b.text; }
std::ostream& operator<<(std::ostream& o, const Call& c) { return o << "(" << c.x << "," << c.y << " '" << c.text << "')"; }

// A VWPOSQUERYREC: answers the result, the position in *out.
LRESULT query(Host& h, DWORD type, DWORD from, DWORD* out) {
    BYTE rec[16] = {16, 0};
    std::memcpy(rec + 4, &type, 4);
    std::memcpy(rec + 8, &from, 4);
    LRESULT r = h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec));
    std::memcpy(out, rec + 12, 4);
    return r;
}

LRESULT selectRange(Host& h, DWORD a, DWORD b) {
    BYTE rec[12] = {12, 0};
    std::memcpy(rec + 4, &a, 4);
    std::memcpy(rec + 8, &b, 4);
    return h.send(VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(rec));
}

int scrollPos(HWND sb) { return GetScrollPos(sb, SB_CTL); }

}  // namespace

TEST(Info, Items) {
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr), 4768);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_SECTIONTYPE, 0, nullptr), MAKELONG(0, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_CAPS, 0, nullptr), 15);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_DISPLAYCLASS, 0, nullptr), MAKELONG(3, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_PASSSIZE, 0, nullptr), 16);
    EXPECT_EQ(DEPROC(DEM_GETINFO, 5, 0, nullptr), 0);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_TYPECOUNT, 0, nullptr), 0);
}

TEST(Layout, GoldenLineBreaks) {
    // 28 characters fit between the limits 10 and 290.
    Host h("text one two three four five six seven eight nine ten ; para ; text short ; para ; eof\n");
    std::vector<Call> expected = {
        {10, 16, "one two three four five six "},
        {10, 36, "seven eight nine ten"},
        {10, 56, "short"},
    };
    EXPECT_EQ(calls(h.paintAll()), expected);
    // Every font taken was given back.
    EXPECT_EQ(fonts().live, 0);
}

TEST(Layout, LongWordBreaksBetweenCharactersAfterTwelveItems) {
    Host h("text " + std::string(40, 'a') + " ; para ; eof\n", 100);
    // Limits 10 and 90: 8 characters fit, but a line without spaces keeps its first 12.
    auto v = calls(h.paintAll());
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v[0].text, std::string(12, 'a'));
    EXPECT_EQ(v[1].text, std::string(12, 'a'));
}

TEST(Layout, TabStops) {
    Host h("tabs ; tab 1 0 0 1440 ; tab 2 0 0 2880 ; tab 3 0 0 3600 ; tab 4 46 0 4320 ; endtabs ; "
           "special 1 ; text L ; special 1 ; text 12 ; special 1 ; text abcd ; special 1 ; text 3.25 ; para ; "
           "special 1 ; special 1 ; special 1 ; special 1 ; special 1 ; text X ; para ; eof\n",
           700);
    auto v = calls(h.paintAll());
    std::vector<Call> expected = {
        {106, 16, "L"},     // left stop at 96
        {182, 16, "12"},    // right stop at 192: ends there
        {230, 16, "abcd"},  // centre stop at 240
        {288, 16, "3.25"},  // decimal stop at 288: the point lies on it
        {10 + 432, 36, "X"},  // past the last stop: 288 + 48 + 48 + ... default stops every 48
    };
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(v[i], expected[i]) << i;
    // Fifth tab: stops 96, 192, 240, 288 passed, then 288 + 48 = 336 (the defaults of
    // the slots after the given ones).
    EXPECT_EQ(v[4].y, 36);
    EXPECT_GT(v[4].x, 288 + 10);
}

TEST(Layout, RightTabWiderThanTheRoomStaysAtTheTab) {
    Host h("tabs ; tab 2 0 0 1440 ; endtabs ; text ab ; special 1 ; text widewide ; para ; eof\n", 700);
    auto v = calls(h.paintAll());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], (Call{30, 16, "widewide"}));
}

TEST(Layout, AlignmentIndentsAndSpacing) {
    Host h("align 2 ; text abc ; para ; align 3 ; text abc ; para ; "
           "align 1 ; indents 1440 0 720 ; text aaaa bbbb cccc dddd eeee ffff gggg ; para ; "
           "spacing 2 480 240 0 ; text s ; para ; eof\n");
    auto v = calls(h.paintAll());
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], (Call{260, 16, "abc"}));  // right edge 290
    EXPECT_EQ(v[1], (Call{135, 36, "abc"}));  // 10 + (290 - 30 - 10) / 2
    // The first line starts at the first-line indent (48), not at left + first-line.
    EXPECT_EQ(v[2].x, 58);
    EXPECT_EQ(v[3].x, 106);
    // Spacing at least 32 pixels plus 16 before: the baseline moves down by 12 + 16.
    const Call& s = v.back();
    EXPECT_EQ(s.text, "s");
    EXPECT_EQ(s.y - v[v.size() - 2].y, 20 + 16 + 12);
}

TEST(Layout, TrailingSpacesDoNotCountForRightAlignment) {
    Host h("align 2 ; text abc\\x20\\x20\\x20 ; para ; eof\n");
    auto v = calls(h.paintAll());
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].x, 260);
}

TEST(Paint, RunsOfAtMostAHundredBytes) {
    Host h("text " + std::string(250, 'x') + " ; para ; eof\n", 3000);
    auto v = h.paintAll();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].text.size(), 101u);
    EXPECT_EQ(v[1].text.size(), 101u);
    EXPECT_EQ(v[2].text.size(), 48u);
    EXPECT_EQ(v[1].x, 10 + 1010);
    for (const auto& c : v) {
        EXPECT_EQ(c.y, 16);
        EXPECT_EQ(c.dx, std::vector<int>(c.text.size(), 10));
    }
}

TEST(Paint, FieldsAndSpecialCharacters) {
    Host h("text a ; special 8 ; special 6 ; special 7 ; text b ; para ; eof\n", 600);
    auto v = calls(h.paintAll());
    std::vector<std::string> texts;
    for (auto& c : v) texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "<PageNum>", " ", "-", "b"}));
    EXPECT_EQ(v[1].x, 20);
    EXPECT_EQ(v.back().x, 20 + 90 + 10 + 10);
}

TEST(Paint, StylesAskForTheirFonts) {
    Host h("text a ; attr 2 1 ; text b ; attr 2 0 ; attr 3 1 ; text c ; attr 3 0 ; attr 15 1 ; text hidden ; "
           "attr 15 0 ; text d ; para ; eof\n");
    fonts().asked.clear();
    auto v = calls(h.paintAll());
    std::string all;
    for (auto& c : v) all += c.text;
    EXPECT_EQ(all, "abcd");
    bool bold = false, italic = false;
    for (auto& s : fonts().asked) {
        bold |= s.style == 4;
        italic |= s.style == 2;
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
}

TEST(Table, RowHeightIsTheTallestCellPlusTheTopBorder) {
    // Two cells of 1440 twips, a 30-twip top border on the first; row gap 0.
    std::string cell1 = "a005000000" "0000000000000000" "0000000000000000" "1e00000000000000" "0000000000000000";
    std::string cell2 = "a005000000" "0000000000000000" "0000000000000000" "0000000000000000" "0000000000000000";
    Host h("text before ; para ; table ; row 0 0 1 0 1 2 ; cellfmt " + cell1 + " ; cellfmt " + cell2 +
           " ; text one two three four five six ; cellbreak ; text x ; cellbreak ; rowend ; endtable ; "
           "text after ; para ; eof\n");
    auto v = calls(h.paintAll());
    // Cell 1 is 96 pixels wide: 9 characters a line, so its text takes 4 lines ("one two",
    // "three", "four five", "six": 80 pixels); the top border of 30 twips is 2 pixels.
    std::vector<std::string> texts;
    for (auto& c : v) texts.push_back(c.text);
    ASSERT_GE(v.size(), 5u);
    EXPECT_EQ(texts.front(), "before");
    EXPECT_EQ(texts.back(), "after");
    const Call& after = v.back();
    EXPECT_EQ(after.y, 16 + 20 + 2 + 80);
    // The second cell starts at the row's x + 96.
    bool found = false;
    for (auto& c : v)
        if (c.text == "x") {
            found = true;
            EXPECT_EQ(c.x, 10 + 96);
        }
    EXPECT_TRUE(found);
}

TEST(Query, PositionsAndLineWalking) {
    Host h("text one two three four five six seven eight nine ten ; para ; text short ; eof\n");
    DWORD p = 0;
    EXPECT_EQ(query(h, 11, 0, &p), 25);  // no line before the first
    ASSERT_EQ(query(h, 1, 0, &p), 0);
    DWORD start = p;
    ASSERT_EQ(query(h, 12, start, &p), 0);
    DWORD second = p;
    EXPECT_GT(LOWORD(second), LOWORD(start));
    ASSERT_EQ(query(h, 12, second, &p), 0);
    DWORD third = p;
    EXPECT_EQ(query(h, 12, third, &p), 25);  // the last line
    ASSERT_EQ(query(h, 11, third, &p), 0);
    EXPECT_EQ(p, second);
    ASSERT_EQ(query(h, 4, start, &p), 0);
    EXPECT_EQ(LOWORD(p), LOWORD(start) + 1);
    ASSERT_EQ(query(h, 14, start, &p), 0);  // next word: "two"
    EXPECT_EQ(LOWORD(p), LOWORD(start) + 4);
    EXPECT_EQ(query(h, 15, start, &p), 25);
}

TEST(Selection, RangeNotifiesAndEqualEndsShowTheMark) {
    Host h("text hello world ; para ; eof\n");
    DWORD s = 0;
    query(h, 1, 0, &s);
    notifications().clear();
    selectRange(h, s, s + 5);
    ASSERT_FALSE(notifications().empty());
    EXPECT_EQ(notifications().back(), (std::pair<UINT, WPARAM>{VWN_SELECTIONCHANGE, 1}));
    EXPECT_EQ(h.send(VWM_CANCOPY), 1);
    DWORD a = 0, e = 0;
    query(h, 5, 0, &a);
    query(h, 6, 0, &e);
    EXPECT_EQ(LOWORD(e) - LOWORD(a), 5);
    selectRange(h, s, s);
    EXPECT_EQ(notifications().back(), (std::pair<UINT, WPARAM>{VWN_SELECTIONCHANGE, 0}));
    EXPECT_EQ(h.send(VWM_CANCOPY), 0);
}

TEST(Selection, ShiftRightExtendsAndKeysMoveTheCaret) {
    Host h("text hello world ; para ; eof\n");
    DWORD s = 0, a = 0, e = 0;
    query(h, 1, 0, &s);
    h.send(WM_KEYDOWN, VK_RIGHT, 1);
    h.send(WM_KEYDOWN, VK_RIGHT, 1);
    query(h, 5, 0, &a);
    query(h, 6, 0, &e);
    EXPECT_EQ(a, s);
    EXPECT_EQ(LOWORD(e), LOWORD(s) + 2);
    h.send(WM_KEYDOWN, VK_RIGHT, 0);  // collapses to the later end, then moves
    query(h, 5, 0, &a);
    EXPECT_EQ(LOWORD(a), LOWORD(s) + 3);
    h.send(WM_KEYDOWN, VK_END, 0);
    query(h, 5, 0, &a);
    EXPECT_EQ(LOWORD(a), LOWORD(s) + 11);
}

TEST(Mouse, ClickAndDragSelect) {
    Host h("text hello world ; para ; eof\n");
    h.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
    h.send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 5));
    h.send(WM_LBUTTONUP, 0, MAKELPARAM(60, 5));
    DWORD a = 0, e = 0;
    query(h, 5, 0, &a);
    query(h, 6, 0, &e);
    EXPECT_EQ(LOWORD(e) - LOWORD(a), 5);
    EXPECT_EQ(notifications().back(), (std::pair<UINT, WPARAM>{VWN_SELECTIONCHANGE, 1}));
}

TEST(Mouse, DoubleClickSelectsAWord) {
    Host h("text hello world ; para ; eof\n");
    h.send(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(75, 5));
    h.send(WM_LBUTTONUP, 0, MAKELPARAM(75, 5));
    DWORD a = 0, e = 0;
    query(h, 5, 0, &a);
    query(h, 6, 0, &e);
    EXPECT_EQ(LOWORD(e) - LOWORD(a), 5);  // "world"
}

TEST(Scroll, ThreeChunksGiveARangeOfSixty) {
    Host h("*400 text abcdefghij abcdefghij ; para\neof\n");
    int lo = 0, hi = 0;
    GetScrollRange(h.vs, SB_CTL, &lo, &hi);
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(h.file->fa, 0);
    int chunks = si->lastChunk + 1;
    _CHUNLOCKSECTIONINFO();
    ASSERT_EQ(chunks, 3);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 59);
    // Thumb 30: the second chunk from its middle line.
    h.send(WM_VSCROLL, SB_THUMBPOSITION, 30);
    DWORD top = 0;
    query(h, 7, 0, &top);
    EXPECT_EQ(HIWORD(top), 1);
    EXPECT_NEAR(scrollPos(h.vs), 30, 1);  // the middle line, rounded down
}

TEST(Scroll, ShortCompleteDocumentDisablesTheBar) {
    Host h("text short ; para ; eof\n");
    EXPECT_FALSE(IsWindowEnabled(h.vs));
}

TEST(Scroll, TallLineScrollsNinetySixPixelsAtATime) {
    // Spacing at least 3750 twips: a line 250 pixels high.
    Host h("spacing 2 3750 0 0 ; text tall ; para ; spacing 1 0 0 0 ; text next ; para ; "
           "*20 text more ; para\neof\n");
    DWORD first = 0, top = 0;
    query(h, 7, 0, &first);
    h.send(WM_VSCROLL, SB_LINEDOWN);
    query(h, 7, 0, &top);
    EXPECT_EQ(top, first);  // 96 pixels of the tall line scrolled out
    auto half = calls(h.paintAll());
    ASSERT_FALSE(half.empty());
    EXPECT_EQ(half[0].y, 250 - 20 + 16 - 96);  // its baseline, then "next"
    h.send(WM_VSCROLL, SB_LINEDOWN);
    query(h, 7, 0, &top);
    EXPECT_EQ(top, first);
    h.send(WM_VSCROLL, SB_LINEDOWN);
    query(h, 7, 0, &top);
    EXPECT_GT(LOWORD(top), LOWORD(first));  // the next line
    auto v = calls(h.paintAll());
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].text, "next");
    EXPECT_EQ(v[0].y, 16);
}

TEST(Scroll, PageDownAndBack) {
    Host h("*30 text line ; para\neof\n");
    h.send(WM_VSCROLL, SB_PAGEDOWN);
    DWORD top = 0;
    query(h, 7, 0, &top);
    auto v = calls(h.paintAll());
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].y, 16);
    // 200 pixels: the line whose bottom reaches the window's bottom comes to the top.
    DWORD first = 0, p = 0;
    query(h, 1, 0, &first);
    p = first;
    for (int i = 0; i < 9; ++i) query(h, 12, p, &p);
    EXPECT_EQ(top, p);
    h.send(WM_VSCROLL, SB_PAGEUP);
    query(h, 7, 0, &top);
    EXPECT_EQ(top, first);
}

TEST(Scroll, ReadsAheadWhileWalkingAnIncompleteSection) {
    // Opened after one step: later chunks come in through read-ahead.
    Host h("*400 text abcdefghij abcdefghij ; para\neof\n", 300, 200, 1);
    h.de->viewFlags = 0;              // keys only scroll
    h.send(WM_KEYDOWN, VK_END, 2);  // Ctrl+End waits for the whole section
    DWORD top = 0;
    query(h, 7, 0, &top);
    EXPECT_EQ(HIWORD(top), 2);
    int lo = 0, hi = 0;
    GetScrollRange(h.vs, SB_CTL, &lo, &hi);
    EXPECT_EQ(hi, 59);
}

TEST(Size, WidthChangeRewraps) {
    Host h("text one two three four five six seven eight nine ten ; para ; eof\n");
    RECT rc{0, 0, 600, 200};
    h.send(DEM_SIZE, 0, reinterpret_cast<LPARAM>(&rc));
    auto v = calls(h.paintAll());
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].text, "one two three four five six seven eight nine ten");
}

TEST(Layout, UnsetAlignmentKeepsTheIndents) {
    Host h("align 0 ; indents 1440 0 720 ; text aaaa bbbb cccc dddd eeee ffff gggg ; para ; eof\n");
    auto v = calls(h.paintAll());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].x, 58);
    EXPECT_EQ(v[1].x, 106);
}


TEST(Table, BordersAndShadingPicture) {
    std::string thin = border(15), none = border(0), dbl = border(45, 2);
    auto row = [&](bool last, bool head) {
        std::string s = "row 0 0 1 60 1 3";
        for (int c = 0; c < 3; ++c)
            s += " ; cellfmt " + cell(c == 1 ? 2160 : 1440, head ? 64 : 0, thin, thin, thin, last ? dbl : thin);
        return s;
    };
    std::string body = "text A table of three rows: ; para ; table ; " + row(false, true) +
                       " ; text Name ; cellbreak ; text Description ; cellbreak ; text Price ; cellbreak ; rowend ; " +
                       row(false, false) +
                       " ; text Ink ; cellbreak ; text black, for the pen on the desk ; cellbreak ; text 1.25 ; "
                       "cellbreak ; rowend ; " +
                       row(true, false) +
                       " ; text Paper ; cellbreak ; text white ; cellbreak ; text 4.50 ; cellbreak ; rowend ; "
                       "endtable ; text Without borders: ; para ; table ; row 0 0 1 60 1 2 ; cellfmt " +
                       cell(1440, 0, none, none, none, none) + " ; cellfmt " + cell(1440, 0, none, none, none, none) +
                       " ; text left ; cellbreak ; text right ; cellbreak ; rowend ; endtable ; text After the tables. ; "
                       "para ; eof\n";
    Host h(body, 400, 300);
    HDC dc = h.paintOnScreen({0, 0, 400, 300});
    std::filesystem::create_directories(KQDEDOC_PICTURES);
    EXPECT_TRUE(WinSaveDCPNG(dc, (std::string(KQDEDOC_PICTURES) + "/kqdedoc-table.png").c_str()));
    ReleaseDC(h.display, dc);
    // The text after the tables: three rows of the first table, one of the second.
    auto v = calls(h.paintAll());
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().text, "After the tables.");
}

TEST(Modes, DraftIgnoresFontHeights) {
    const std::string body = "text a ; height 40 ; text b ; para ; text c ; para ; eof\n";
    optionMode() = 1;
    {
        Host h(body);
        auto v = calls(h.paintAll());
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].y, 16);
        EXPECT_EQ(v[2].y, 36);
    }
    optionMode() = 2;
    Host h(body);
    auto v = calls(h.paintAll());
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].y, 32);  // the taller font raises the first line: ascent 32, height 40
    EXPECT_EQ(v[2].y, 40 + 32);  // the font goes on into the next paragraph
}

TEST(Graphics, DrawnThroughTheViewWindowExceptInDraft) {
    const std::string body = "text a ; graphic 010203040506 ; text b ; para ; eof\n";
    for (DWORD mode : {2u, 1u}) {
        optionMode() = mode;
        Host h(body);
        notifications().clear();
        h.paintAll();
        bool drawn = false;
        for (auto& n : notifications()) drawn |= n.first == 1431;
        EXPECT_EQ(drawn, mode == 2) << mode;
    }
    optionMode() = 2;
}

TEST(Selection, InvertedRectanglesAndTheInsertionMark) {
    Host h("text hello world ; para ; eof\n");
    HDC dc = GetDC(h.display);
    RECT all{0, 0, 300, 200};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(h.display, dc);
    auto pixel = [&](int x, int y) {
        HDC d = GetDC(h.display);
        COLORREF c = GetPixel(d, x, y);
        ReleaseDC(h.display, d);
        return c & 0xFFFFFF;
    };
    // The insertion mark: 2 pixels wide at the anchor (x 10), as high as the line.
    h.send(WM_SETFOCUS);
    EXPECT_EQ(pixel(9, 5), 0u);
    EXPECT_EQ(pixel(10, 19), 0u);
    EXPECT_EQ(pixel(11, 5), 0xFFFFFFu);
    EXPECT_EQ(pixel(10, 20), 0xFFFFFFu);
    // A selection of 5 characters hides the mark and inverts x 10 to 60 of the line.
    DWORD s = 0;
    query(h, 1, 0, &s);
    selectRange(h, s, s + 5);
    EXPECT_EQ(pixel(9, 5), 0xFFFFFFu);
    EXPECT_EQ(pixel(10, 5), 0u);
    EXPECT_EQ(pixel(59, 19), 0u);
    EXPECT_EQ(pixel(60, 5), 0xFFFFFFu);
    // The mark does not blink while a selection is shown.
    h.send(DEM_IDLE);
    EXPECT_EQ(pixel(9, 5), 0xFFFFFFu);
}

TEST(Extent, SummedHeightsAndOrigin) {
    Host h("*30 text line ; para\neof\n");
    DWORD ext[2] = {}, org[2] = {};
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[1], 31u * 20);  // 30 lines and the empty line of the end of the document
    h.send(WM_VSCROLL, SB_LINEDOWN);
    h.send(WM_VSCROLL, SB_LINEDOWN);
    h.send(DEM_GETORIGIN, 0, reinterpret_cast<LPARAM>(org));
    EXPECT_EQ(org[1], 40u);
}

TEST(Selection, RightArrowAtAWrappedLinesLastCharacterGoesToTheNextLine) {
    // "one two three four five six " wraps before "seven".
    Host h("text one two three four five six seven ; para ; eof\n");
    DWORD s = 0, a = 0, next = 0;
    query(h, 1, 0, &s);
    query(h, 12, s, &next);
    h.send(WM_KEYDOWN, VK_END, 0);  // the line's end: before its trailing space
    query(h, 5, 0, &a);
    EXPECT_EQ(LOWORD(a), LOWORD(s) + 27);  // after "six", before the trailing space
    h.send(WM_KEYDOWN, VK_RIGHT, 0);
    query(h, 5, 0, &a);
    EXPECT_EQ(a, next);
}

TEST(Mouse, DoubleClickOnSpacesSelectsTheRunOfSpaces) {
    Host h("text ab\\x20\\x20\\x20cd ; para ; eof\n");
    h.send(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(35, 5));
    h.send(WM_LBUTTONUP, 0, MAKELPARAM(35, 5));
    DWORD s = 0, a = 0, e = 0;
    query(h, 1, 0, &s);
    query(h, 5, 0, &a);
    query(h, 6, 0, &e);
    EXPECT_EQ(LOWORD(a), LOWORD(s) + 2);
    EXPECT_EQ(LOWORD(e), LOWORD(s) + 5);
}

TEST(Mouse, DraggingBelowTheWindowScrollsByTheDistance) {
    Host h("*40 text line ; para\neof\n");
    DWORD first = 0, top = 0, p = 0;
    query(h, 1, 0, &first);
    h.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 5));
    h.send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 200 + 35));
    query(h, 7, 0, &top);
    p = first;
    for (int i = 0; i < 4; ++i) query(h, 12, p, &p);
    EXPECT_EQ(top, p);  // 35 pixels below: 4 lines
    h.send(WM_LBUTTONUP, 0, MAKELPARAM(20, 100));
}

TEST(Selection, ShiftPageDownExtendsByAWindowHeight) {
    Host h("*40 text line ; para\neof\n");
    DWORD s = 0, e = 0, p = 0;
    query(h, 1, 0, &s);
    h.send(WM_KEYDOWN, VK_NEXT, 1);
    query(h, 6, 0, &e);
    p = s;
    for (int i = 0; i < 10; ++i) query(h, 12, p, &p);
    EXPECT_EQ(e, p);  // ten lines of 20 pixels further
    EXPECT_EQ(h.send(VWM_CANCOPY), 1);
}

TEST(Table, DoubleRuleJunctionsKeepTheirGapsOpen) {
    std::string dbl = border(90, 2);
    auto row = [&]() {
        std::string s = "row 0 0 1 60 1 2";
        for (int c = 0; c < 2; ++c) s += " ; cellfmt " + cell(1440, 0, dbl, dbl, dbl, dbl);
        return s;
    };
    Host h("table ; " + row() + " ; text a ; cellbreak ; text b ; cellbreak ; rowend ; " + row() +
               " ; text c ; cellbreak ; text d ; cellbreak ; rowend ; endtable ; text after ; para ; eof\n",
           300, 200);
    HDC dc = h.paintOnScreen({0, 0, 300, 200});
    std::filesystem::create_directories(KQDEDOC_PICTURES);
    EXPECT_TRUE(WinSaveDCPNG(dc, (std::string(KQDEDOC_PICTURES) + "/kqdedoc-double-rules.png").c_str()));
    // The double rule between the rows, found by its lines and its gap left of the boundary.
    int yMid = -1;
    for (int y = 0; y < 120 && yMid < 0; ++y)
        if (y > 25 && GetPixel(dc, 20, y) == 0 && GetPixel(dc, 20, y + 2) != 0 && GetPixel(dc, 20, y + 4) == 0) yMid = y;
    ASSERT_GT(yMid, 0);
    // The boundary between the cells lies at 10 + 96; both gaps cross at the junction's centre,
    // while the lines of both rules are drawn at its corners.
    EXPECT_NE(GetPixel(dc, 105, yMid + 2), 0u);
    EXPECT_EQ(GetPixel(dc, 103, yMid), 0u);
    EXPECT_EQ(GetPixel(dc, 108, yMid + 5), 0u);
    ReleaseDC(h.display, dc);
}
