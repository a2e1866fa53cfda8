// Painting beyond the plain grid: text spilling from cells left of the painted area, bands of
// the whole grid, and cells under annotations drawn piece by piece in their colours.
#include "kq/kqvwin.h"
#include "sshost.h"

using namespace sshost;

namespace {

// Eight 4-character columns (60 pixels); row 0 holds one long text in column 0.
std::string spillSheet() {
    std::string s = "type 1\ncellinfo\n";
    for (int c = 0; c < 8; ++c) s += "column 4 C" + std::to_string(c) + "\n";
    s += "body\ntextcell A long text that runs far ; cellend\n";
    for (int c = 1; c < 8; ++c) s += "datacell 9 ; cellend\n";
    for (int c = 0; c < 8; ++c) s += "textcell r1c" + std::to_string(c) + " ; cellend\n";
    return s + "eof\n";
}

bool painted(const std::vector<TextCall>& calls, const std::string& text) {
    for (const auto& c : calls)
        if (c.text == text) return true;
    return false;
}

std::vector<TextCall> band(Host& h, DWORD left, DWORD top, DWORD right, DWORD bottom) {
    HDC mf = CreateMetaFile(nullptr);
    h.draw.outputDC = mf;
    DWORD b[4] = {left, bottom, right, top};
    h.send(DEM_DRAWBAND, 0, reinterpret_cast<LPARAM>(b));
    h.draw.outputDC = nullptr;
    return decode(CloseMetaFile(mf)).texts;
}

}  // namespace

TEST(Paint, TextSpillsFromUpToFiveColumnsLeft) {
    Host h(spillSheet(), 600, 200);
    // painting from column 5: the text of column 0 is drawn so it can run into the area
    EXPECT_TRUE(painted(h.paint({60 + 5 * 60 + 1, 0, 600, 200}), "A long text that runs far"));
    // from column 6 it lies six columns away and is not
    EXPECT_FALSE(painted(h.paint({60 + 6 * 60 + 1, 0, 600, 200}), "A long text that runs far"));
    // a painted area whose first column holds a cell shows no neighbour
    auto calls = h.paint({60 + 5 * 60 + 1, 49, 600, 71});
    EXPECT_TRUE(painted(calls, "r1c5"));
    EXPECT_FALSE(painted(calls, "r1c0"));
}

TEST(Paint, BandsOfTheWholeGrid) {
    Host h(spillSheet(), 200, 100);
    // the whole grid: headings, row numbers and every cell in grid pixels
    auto all = band(h, 0, 0, 60 + 8 * 60, 24 * 3);
    EXPECT_TRUE(painted(all, "C0"));
    EXPECT_TRUE(painted(all, "C7"));
    EXPECT_TRUE(painted(all, "1"));
    EXPECT_TRUE(painted(all, "r1c7"));
    // a band inside the cells draws no headings
    auto inner = band(h, 300, 30, 500, 70);
    EXPECT_FALSE(painted(inner, "C5"));
    EXPECT_TRUE(painted(inner, "r1c5"));
    EXPECT_FALSE(painted(inner, "2"));
    // the window's own scroll position is kept
    h.send(WM_HSCROLL, SB_LINEDOWN, 0);
    band(h, 0, 0, 100, 100);
    auto shown = h.paint({0, 0, 200, 100});
    EXPECT_TRUE(painted(shown, "C1"));
    EXPECT_FALSE(painted(shown, "C0"));
}

namespace {
DWORD gFrom, gTo;  // the highlighted positions
int gTracks, gEnds;
WORD startTrack(DEDISPLAY*, DWORD, LPVOID t) {
    *static_cast<VWANNOTRACK*>(t) = VWANNOTRACK{};
    return 1;
}
WORD trackAnno(DEDISPLAY*, DWORD pos, LPVOID track) {
    auto* t = static_cast<VWANNOTRACK*>(track);
    ++gTracks;
    t->hasBackground = t->hasText = pos >= gFrom && pos < gTo;
    t->background = RGB(255, 255, 0);
    t->text = RGB(0, 0, 255);
    return 1;
}
WORD endTrack(DEDISPLAY*, LPVOID) {
    ++gEnds;
    return 0;
}
}  // namespace

TEST(Annotations, HighlightedCharactersArePaintedInPieces) {
    Host h("type 1\ncellinfo\ncolumn 10 A\nbody\ntextcell North ; cellend\ntextcell South ; cellend\neof\n");
    BYTE rec[16] = {16, 0, 0, 0, 1};
    h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec));
    DWORD first;
    std::memcpy(&first, rec + 12, 4);
    h.de->startAnnoTrack = startTrack;
    h.de->trackAnno = trackAnno;
    h.de->endAnnoTrack = endTrack;
    gFrom = first + 10 + 1;  // "ort"
    gTo = first + 10 + 4;
    gTracks = gEnds = 0;
    VWANNOREC a{28, 0, 1, gFrom, gTo, 0, 0, 0};
    ValidateRect(h.display, nullptr);
    h.send(VWM_ADDANNOTATION, VWANNO_HIGHLIGHT, reinterpret_cast<LPARAM>(&a));
    RECT upd{};
    EXPECT_TRUE(GetUpdateRect(h.display, &upd, FALSE));  // the cell is in view
    auto calls = h.paint({0, 0, 300, 200});
    std::vector<std::string> pieces;
    for (const auto& c : calls)
        if (c.y == 25) pieces.push_back(c.text);
    EXPECT_EQ(pieces, (std::vector<std::string>{"", "N", "ort", "h"}));
    EXPECT_TRUE(painted(calls, "South"));
    EXPECT_GT(gTracks, 0);
    EXPECT_EQ(gEnds, 1);
    ValidateRect(h.display, nullptr);
    h.send(VWM_CLEARANNOTATIONS);
    EXPECT_TRUE(GetUpdateRect(h.display, &upd, FALSE));
}
