// Annotation marks and hidden text in the document engine: the room a mark takes on its line,
// the icon it shows, text an event range hides, and the caret entries behind them. The
// annotations are followed by a small tracker that answers as the view window does.
#include "dochost.h"
#include "kq/kqvwin.h"

using namespace dochost;

namespace {

struct Anno {
    WORD type;  // 1 highlight, 2 mark, 3 event range
    DWORD start, end;
    WORD value = 0;
};

std::vector<Anno>& annos() {
    static std::vector<Anno> list;
    return list;
}

constexpr DWORD kNoChange = 0xFFFF;

WORD trackStart(DEDISPLAY*, DWORD pos, LPVOID p) {
    auto* t = static_cast<VWANNOTRACK*>(p);
    t->inEvents = t->hasText = t->hasBackground = 0;
    const auto& list = annos();
    if (list.empty()) return 0;
    t->next = t->current = 0xFFFF;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].start > pos || list[i].end > pos) {
            t->next = static_cast<WORD>(i);
            t->change = std::max(list[i].start, pos);
            return 1;
        }
    t->change = kNoChange;
    return 0;
}

WORD trackAt(DEDISPLAY*, DWORD pos, LPVOID p) {
    auto* t = static_cast<VWANNOTRACK*>(p);
    const auto& list = annos();
    if (list.empty() || pos < t->change) return 0;
    WORD bits = 0;
    if (t->inEvents) bits |= 1, t->inEvents = 0;
    if (t->current != 0xFFFF) bits |= 2, t->current = 0xFFFF, t->hasText = 0;
    DWORD change = kNoChange;
    for (const Anno& a : list) {
        if (a.start > pos) change = std::min(change, a.start);
        if (a.end > pos) change = std::min(change, a.end);
    }
    t->change = change;
    for (size_t i = 0; i < list.size(); ++i) {
        const Anno& a = list[i];
        if (pos < a.start || pos >= a.end) continue;
        if (a.type == 1) {
            t->current = static_cast<WORD>(i);
            t->hasText = 1;
            t->text = RGB(255, 0, 0);
            bits |= 2;
        } else if (a.type == 2) {
            t->markValue = a.value;
            bits |= 4;
        } else {
            t->inEvents = 1;
            bits |= 1;
        }
    }
    return bits;
}

WORD trackEnd(DEDISPLAY*, LPVOID) { return 0; }

struct Call {
    int x, y;
    std::string text;
};
bool operator==(const Call& a, const Call& b) { return a.x == b.x && a.y == b.y && a.text == b.text; }
std::ostream& operator<<(std::ostream& o, const Call& c) { return o << "(" << c.x << "," << c.y << " '" << c.text << "')"; }

std::vector<Call> calls(const std::vector<TextCall>& v) {
    std::vector<Call> out;
    for (const auto& c : v) out.push_back({c.x, c.y, c.text});
    return out;
}

// Offset of `text` in the document's first chunk.
DWORD at(Host& h, const std::string& text) {
    std::vector<BYTE> c = h.file->content(0, 0);
    size_t i = std::string(c.begin(), c.end()).find(text);
    EXPECT_NE(i, std::string::npos) << text;
    return static_cast<DWORD>(i);
}

// Gives the host the annotations and tells the engine, as the view window does.
void annotate(Host& h, std::vector<Anno> list) {
    annos() = std::move(list);
    h.de->startAnnoTrack = trackStart;
    h.de->trackAnno = trackAt;
    h.de->endAnnoTrack = trackEnd;
    for (const Anno& a : annos()) {
        VWANNOREC rec{};
        rec.size = sizeof rec;
        rec.start = a.start;
        rec.end = a.end;
        h.send(VWM_ADDANNOTATION, a.type, reinterpret_cast<LPARAM>(&rec));
    }
}

struct Cleared {
    ~Cleared() { annos().clear(); }
};

COLORREF paper() { return RGB(255, 228, 96); }

}  // namespace

TEST(Annotations, MarkTakesRoomAndRaisesItsLine) {
    Cleared c;
    Host h("text abc def ; para ; text next ; para ; eof\n");
    DWORD d = at(h, "def");
    annotate(h, {{2, d, d + 1}});
    // The mark adds 32 before "def"; its line's ascent becomes 32, so the next line starts
    // 36 lower (ascent 32, descent 4).
    std::vector<Call> expected = {{10, 32, "abc "}, {82, 32, "def"}, {10, 52, "next"}};
    EXPECT_EQ(calls(h.paintAll()), expected);
    // Cleared, the line is as before.
    h.send(VWM_CLEARANNOTATIONS);
    annos().clear();
    expected = {{10, 16, "abc def"}, {10, 36, "next"}};
    EXPECT_EQ(calls(h.paintAll()), expected);
    EXPECT_EQ(fonts().live, 0);
}

TEST(Annotations, MarkWrapsTheWordBehindItAndGoesWithIt) {
    Cleared c;
    // 26 characters fit in the 280 pixels; with the mark's 32 the last word does not.
    Host h("text aaaaaaaaaa bbbbbbbbbb cccc ; para ; eof\n");
    DWORD w = at(h, "cccc");
    annotate(h, {{2, w, w + 1}});
    // The first line keeps its own height; the mark opens the second line.
    std::vector<Call> expected = {{10, 16, "aaaaaaaaaa bbbbbbbbbb "}, {42, 52, "cccc"}};
    EXPECT_EQ(calls(h.paintAll()), expected);
}

TEST(Annotations, EventRangeHidesItsTextFromLayoutAndPaint) {
    Cleared c;
    Host h("align 2 ; text abc secret def ; para ; text " + std::string(20, 'x') + " " + std::string(20, 'y') +
           " ; para ; eof\n");
    DWORD s = at(h, "secret"), x = at(h, std::string(20, 'x'));
    annotate(h, {{3, s, s + 7}, {3, x, x + 20}});
    // Right-aligned on "abc def" alone (70 wide); the second paragraph fits on one line once
    // its hidden word takes no room.
    std::vector<Call> expected = {{220, 16, "abc "}, {260, 16, "def"}, {80, 36, " " + std::string(20, 'y')}};
    EXPECT_EQ(calls(h.paintAll()), expected);
    EXPECT_EQ(fonts().live, 0);
}

TEST(Annotations, CaretEntriesSitBehindTheMark) {
    Cleared c;
    Host h("text abc def ; para ; eof\n");
    DWORD d = at(h, "def");
    annotate(h, {{2, d, d + 1}, {3, d + 1, d + 2}});
    // "d" after the mark spans 82..92; "e" is hidden, so "f" follows at 92.
    std::vector<Call> expected = {{10, 32, "abc "}, {82, 32, "d"}, {92, 32, "f"}};
    EXPECT_EQ(calls(h.paintAll()), expected);
    // A click on the left half of "f" puts the caret before it.
    LPARAM pt = MAKELPARAM(94, 10);
    h.send(WM_LBUTTONDOWN, MK_LBUTTON, pt);
    h.send(WM_LBUTTONUP, 0, pt);
    BYTE rec[16] = {16, 0, 0, 0, 5};
    ASSERT_EQ(h.send(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(rec)), 0);
    DWORD anchor;
    std::memcpy(&anchor, rec + 12, 4);
    EXPECT_EQ(LOWORD(anchor), d + 2);
}

namespace {
// A 2 x 2 red icon of the host's module.
struct TinyIcon {
    BITMAPINFOHEADER h;
    BYTE bits[16];
};
const TinyIcon kRed = {{40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0}};
const WinResource kHostResources[] = {{RT_ICON, MAKEINTRESOURCE(7), &kRed, sizeof kRed}};
WIN_MODULE(kHostModule, "DOCANNOHOST", WIN_NONE, WIN_NONE, kHostResources, nullptr, nullptr);
}  // namespace

TEST(Annotations, MarksShowTheEngineNoteOrTheHostsIcon) {
    Cleared c;
    Host h("text abc def ghi ; para ; eof\n");
    DWORD d = at(h, "def"), g = at(h, "ghi");
    SetWindowLongPtr(h.parent, GWLP_HINSTANCE, reinterpret_cast<LONG_PTR>(GetModuleHandle("DOCANNOHOST")));
    annotate(h, {{2, d, d + 1, 0}, {2, g, g + 1, 7}});
    HDC dc = h.paintOnScreen({0, 0, 300, 200});
    // The engine's note over the 32 pixels above the baseline (32) at x 50: paper inside,
    // white in the cut-off corner, the text behind it.
    EXPECT_EQ(GetPixel(dc, 50 + 12, 14), paper());
    EXPECT_EQ(GetPixel(dc, 50 + 26, 3), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 50 + 4, 14), RGB(96, 72, 0));  // its outline
    // The host's icon 7 at x 10 + 80 + 32 = 122, at its own 2 x 2 size.
    EXPECT_EQ(GetPixel(dc, 122, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 123, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 125, 1), RGB(255, 255, 255));
    ReleaseDC(h.display, dc);
    std::vector<Call> expected = {{10, 32, "abc "}, {82, 32, "def "}, {154, 32, "ghi"}};
    EXPECT_EQ(calls(h.paintAll()), expected);
    HDC mf = CreateMetaFile(nullptr);
    h.draw.outputDC = mf;
    h.draw.drawCount = 1;
    RECT rc{0, 0, 300, 200};
    h.send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc));
    h.draw.outputDC = nullptr;
    h.draw.drawCount = 0;
    HMETAFILE drawn = CloseMetaFile(mf);
    EXPECT_EQ(metaRecords(drawn, META_SETDIBTODEV), 2);  // one icon per mark
    DeleteMetaFile(drawn);
}

TEST(Annotations, PrintedMarksTakeTheIconsSizeWithoutIt) {
    Cleared c;
    Host h("text abc def ; para ; eof\n");
    DWORD d = at(h, "def");
    annotate(h, {{2, d, d + 1}});
    // At 192 dpi the 480 twips of a 96-dpi screen's icon are 64 device pixels.
    Pages p = print(h, true, 192);
    ASSERT_EQ(p.texts.size(), 1u);
    std::vector<Call> expected = {{10, 64, "abc "}, {114, 64, "def"}};
    EXPECT_EQ(calls(p.texts[0]), expected);
    EXPECT_EQ(p.bitmaps, 0);
}

TEST(Annotations, HighlightsColourTheScreenButNotThePrintedPage) {
    Cleared c;
    Host h("text abc def ; para ; eof\n");
    DWORD d = at(h, "def");
    annotate(h, {{1, d, d + 3}});
    // On screen the highlight's colours start a run of their own; printed, the text stays one
    // black run.
    std::vector<Call> screen = {{10, 16, "abc "}, {50, 16, "def"}};
    EXPECT_EQ(calls(h.paintAll()), screen);
    Pages p = print(h);
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_EQ(calls(p.texts[0]), (std::vector<Call>{{10, 16, "abc def"}}));
}

TEST(Annotations, AMarkRepaintsFromItsParagraphToTheBottom) {
    Cleared c;
    // Lines 0 and 1 are one paragraph; "three" starts line 1.
    Host h("text one two " + std::string(22, 'x') + " three ; para ; text last ; para ; eof\n");
    h.paintAll();
    DWORD t = at(h, "three"), l = at(h, "last");
    auto repainted = [&](WORD type, DWORD start, DWORD end) {
        ValidateRect(h.display, nullptr);
        annotate(h, {{type, start, end}});
        RECT rc{};
        if (!GetUpdateRect(h.display, &rc, FALSE)) return RECT{};
        return rc;
    };
    // A highlight repaints its own line only.
    RECT hl = repainted(1, l, l + 4);
    EXPECT_EQ(hl.top, 40);
    EXPECT_EQ(hl.bottom, 60);
    // A mark changes the layout: from its paragraph's first line to the bottom.
    RECT mk = repainted(2, t, t + 1);
    EXPECT_EQ(mk.top, 0);
    EXPECT_EQ(mk.bottom, 200);
    // An event range hides text: the same.
    RECT ev = repainted(3, t, t + 5);
    EXPECT_EQ(ev.top, 0);
    EXPECT_EQ(ev.bottom, 200);
}
