// Print passes driven as the view window drives them, each page drawn into a metafile whose
// text and line records are decoded: pages across before down, at most 50 columns a page,
// and column rules left out where a text runs into an empty neighbour.
#include <array>

#include "sshost.h"

using namespace sshost;

namespace {

struct Page : Drawn {
    LRESULT more;
};

struct Printer {
    Host& h;
    std::array<BYTE, 16> block{};
    DEPASSREC rec{};
    explicit Printer(Host& host, LONG width, LONG height, WORD whole = 1) : h(host) {
        rec.whole = whole;
        rec.bodyTop = 0, rec.bodyLeft = 0, rec.bodyBottom = height, rec.bodyRight = width;
        rec.dpi = 96;
        rec.passBlock = block.data();
    }
    LRESULT begin() { return h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec)); }
    Page page() {
        HDC mf = CreateMetaFile(nullptr);
        h.draw.outputDC = mf;
        h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec));
        EXPECT_EQ(rec.mapping, DEPM_DEVICE);
        Page p;
        p.more = h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec));
        h.draw.outputDC = nullptr;
        static_cast<Drawn&>(p) = decode(CloseMetaFile(mf));
        return p;
    }
};

bool has(const Page& p, const std::string& t) { return p.has(t); }

}  // namespace

TEST(Print, PagesGoAcrossBeforeDownWithFiftyColumnsAtMost) {
    // 60 one-character columns (15 + 12 pixels of margin each) and 25 rows
    std::string s = "type 1\ncellinfo\n";
    for (int c = 0; c < 60; ++c) s += "column 1 C" + std::to_string(c) + "\n";
    s += "body\n";
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 60; ++c) s += "textcell " + std::to_string(c % 10) + " ; cellend\n";
    Host h(s + "eof\n");
    Printer pr(h, 3000, 300);
    ASSERT_EQ(pr.begin(), 1);
    std::vector<Page> pages;
    for (int i = 0; i < 10; ++i) {
        pages.push_back(pr.page());
        if (!pages.back().more) break;
    }
    // rows of 26 pixels under a heading row: ten rows a page, three pages down, two across
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_TRUE(has(pages[0], "C0") && has(pages[0], "C49"));
    EXPECT_FALSE(has(pages[0], "C50"));
    EXPECT_TRUE(has(pages[1], "C50") && has(pages[1], "C59"));
    EXPECT_TRUE(has(pages[1], "1") && has(pages[1], "10"));  // the same rows, further right
    EXPECT_FALSE(has(pages[1], "11"));
    EXPECT_TRUE(has(pages[2], "11") && has(pages[2], "C0"));
    EXPECT_TRUE(has(pages[5], "25") && has(pages[5], "C59"));
    EXPECT_EQ(pages[5].more, 0);
    EXPECT_EQ(pr.rec.drawn[3], 3000);
}

TEST(Print, SelectionPassesAndNothingSelected) {
    std::string s = "type 1\ncellinfo\ncolumn 4 A\ncolumn 4 B\nbody\n";
    for (int r = 0; r < 6; ++r) s += "textcell a" + std::to_string(r) + " ; cellend\ntextcell b" + std::to_string(r) + " ; cellend\n";
    Host h(s + "eof\n", 300, 400);
    auto click = [&](int y, WPARAM keys) {
        h.send(WM_LBUTTONDOWN, keys, MAKELONG(10, y));
        h.send(WM_LBUTTONUP, 0, MAKELONG(10, y));
    };
    click(24 + 1 * 24 + 5, MK_LBUTTON);  // rows 2 and 5 by their headings
    click(24 + 4 * 24 + 5, MK_LBUTTON | MK_CONTROL);
    click(24 + 1 * 24 + 5, MK_LBUTTON | MK_CONTROL);  // row 2 off again: only row 5
    Printer pr(h, 1000, 1000, 0);
    ASSERT_EQ(pr.begin(), 1);
    Page p = pr.page();
    EXPECT_TRUE(has(p, "a4") && has(p, "b4") && has(p, "5"));
    EXPECT_FALSE(has(p, "a1"));
    EXPECT_EQ(p.more, 0);
    click(24 + 4 * 24 + 5, MK_LBUTTON | MK_CONTROL);  // the last row off: nothing selected
    EXPECT_EQ(pr.begin(), 0);
}

TEST(Print, RulesStopWhereTextRunsIntoEmptyNeighbours) {
    // column borders at x = 2 + 75 + 72 k (4 characters: 60 + 12 pixels)
    std::string s = "type 1\ncellinfo\ncolumn 4 A\ncolumn 4 B\ncolumn 4 C\nbody\n"
                    "textcell a long text here ; cellend\ndatacell 9 ; cellend\ndatacell 9 ; cellend\n"
                    "textcell x ; cellend\ntextcell y ; cellend\ntextcell z ; cellend\neof\n";
    Host h(s);
    Printer pr(h, 1000, 1000);
    ASSERT_EQ(pr.begin(), 1);
    Page p = pr.page();
    ASSERT_TRUE(has(p, "a long text here"));
    auto vertical = [&](int x) {
        std::vector<std::array<int, 4>> v;
        for (const auto& l : p.lines)
            if (l[0] == x && l[2] == x) v.push_back(l);
        return v;
    };
    // rows: heading 2-28, row 1 28-54, row 2 54-80; "a long text here" (160 pixels from 83)
    // crosses both borders of row 1
    int b1 = 2 + 75 + 72, b2 = b1 + 72;
    for (int x : {b1, b2}) {
        auto v = vertical(x);
        ASSERT_FALSE(v.empty()) << x;
        for (const auto& l : v) EXPECT_FALSE(std::min(l[1], l[3]) < 54 && std::max(l[1], l[3]) > 28) << x;
    }
}
