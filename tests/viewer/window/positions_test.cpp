// The position table and annotations through the view window's messages and the routines
// an engine calls through its display header.
#include <cstring>

#include "viewhost.h"

namespace {

// Runs the position table and the annotation list through a real view with the fake engine, and
// checks what comes back to the host. The fixture replaces the host's window procedure, which
// stores each notification in these globals, since a window procedure has no access to the
// fixture. A test sets view options first, then opens a document, pumps idle messages until it is
// read, and only then looks at the globals. Annotation tests also message the display child, whose
// engine passes the call on to the routines of its display header.
std::vector<VWPOSTEXTREC> g_texts;
std::vector<std::string> g_textBodies;
bool g_textsDone = false;
std::vector<VWANNOEVENTREC> g_events;

// Sorts out the two notifications under test and leaves the rest to hostProc. A position text
// message with a null lParam carries no record: it marks the end of the texts. The record is
// copied with its handles, which the fixture frees later, while the characters are copied out
// between lock and unlock, by item count and not up to a terminator.
LRESULT positionHost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == VWN_POSITIONTEXT) {
        if (!lParam) {
            g_textsDone = true;
            return 0;
        }
        auto* r = reinterpret_cast<VWPOSTEXTREC*>(lParam);
        g_texts.push_back(*r);
        g_textBodies.emplace_back(static_cast<const char*>(GlobalLock(r->text)), r->items);
        GlobalUnlock(r->text);
        return 0;
    }
    if (msg == VWN_ANNOTATIONEVENT) {
        g_events.push_back(*reinterpret_cast<VWANNOEVENTREC*>(lParam));
        return 0;
    }
    return hostProc(hwnd, msg, wParam, lParam);
}

struct Positions : Viewer {
    HWND v = nullptr;
    // The types are set before the engine is added because the engine reads them from the
    // environment when asked for its section types. The window procedure is replaced and the
    // globals emptied before the view exists, so nothing from an earlier test is mixed in.
    explicit Positions(const char* types = nullptr) {
        if (types) setenv("KQDEFAKE_TYPES", types, 1);
        addEngine("KQDEFAKE.DLL");
        SetWindowLongPtr(host, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&positionHost));
        g_texts.clear(), g_textBodies.clear(), g_textsDone = false, g_events.clear();
        v = view();
    }
    ~Positions() {
        DestroyWindow(v);
        // The host owns both blocks of each record it was sent, so they are freed here, once the
        // view is gone.
        for (auto& t : g_texts) GlobalFree(t.text), GlobalFree(t.offsets);
        g_texts.clear();
    }
    // Call this before viewFile, as the tests do: without the flag no position texts reach the
    // host.
    void keepPositions() const {
        DWORD keep = VWVF_KEEPPOSITIONS | VWVF_NOBACKGROUND;
        setOption(v, VWOPT_VIEWFLAGS, VWOR_VIEW, &keep);
    }
    void readAll() const {
        while (!VWFileCompletelyRead(v)) SendMessage(v, VWM_IDLE, 0, 0);
        // One more idle message after the file counts as read, so that work left for idle time has
        // a turn before the globals are checked.
        SendMessage(v, VWM_IDLE, 0, 0);
    }
};

const std::string kDoc = "KQVSTEST\nbegin\ntype 0\nbody\ntext ab ; para\ntext c ; para\neof\n";

TEST(Positions, OffOnlyWithTheViewFlag) {
    Positions env;
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc.dat", kDoc), kTestFormat), 0);
    env.readAll();
    EXPECT_TRUE(g_texts.empty());
    EXPECT_FALSE(g_textsDone);
    VWGETTEXTREC r{};
    r.count = 0;
    EXPECT_EQ(SendMessage(env.v, VWM_GETPOSITIONTEXT, 0, reinterpret_cast<LPARAM>(&r)), VWR_NOTFOUND);
}

TEST(Positions, ChunkTextItemsOffsetsAndRoundTrips) {
    Positions env;
    env.keepPositions();
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc.dat", kDoc), kTestFormat), 0);
    env.readAll();
    ASSERT_FALSE(g_texts.empty());
    EXPECT_TRUE(g_textsDone);
    // Two characters, the paragraph break (a three-byte token), the next character.
    ASSERT_GE(g_textBodies[0].size(), 4u);
    EXPECT_EQ(g_textBodies[0].substr(0, 4), "ab\rc");
    const WORD* offsets = static_cast<const WORD*>(GlobalLock(g_texts[0].offsets));
    // The chunk opens with the filter's attribute tokens; from the first character on:
    EXPECT_EQ(offsets[1] - offsets[0], 1);
    EXPECT_EQ(offsets[2] - offsets[0], 2);
    // The break starts at 2 and takes three bytes, so c lies at 2 + 3 = 5.
    EXPECT_EQ(offsets[3] - offsets[0], 5);
    GlobalUnlock(g_texts[0].offsets);
    // Count position to chunk and offset and back, for every item.
    for (DWORD count = 0; count < g_texts[0].items; ++count) {
        // Kind 1 turns a count into a chunk index and offset; kind 2 below takes these two and
        // must give the same count back. Kind 0 is refused.
        VWMAPPOSREC m{sizeof(VWMAPPOSREC), 0, 1, {}, 0, 0, count};
        ASSERT_EQ(SendMessage(env.v, VWM_MAPPOSITION, 0, reinterpret_cast<LPARAM>(&m)), 0);
        VWMAPPOSREC back{sizeof(VWMAPPOSREC), 0, 2, {}, m.offset, m.index, 0};
        ASSERT_EQ(SendMessage(env.v, VWM_MAPPOSITION, 0, reinterpret_cast<LPARAM>(&back)), 0);
        EXPECT_EQ(back.count, count);
    }
    VWMAPPOSREC none{sizeof(VWMAPPOSREC), 0, 0, {}, 0, 0, 0};
    EXPECT_EQ(SendMessage(env.v, VWM_MAPPOSITION, 0, reinterpret_cast<LPARAM>(&none)), VWR_BADRECORD);
    VWGETTEXTREC t{};
    t.count = 1;
    ASSERT_EQ(SendMessage(env.v, VWM_GETPOSITIONTEXT, 0, reinterpret_cast<LPARAM>(&t)), 0);
    EXPECT_EQ(t.first, 0u);
    EXPECT_EQ(t.items, g_texts[0].items);
    GlobalFree(t.text);
    t.count = 100000;
    EXPECT_EQ(SendMessage(env.v, VWM_GETPOSITIONTEXT, 0, reinterpret_cast<LPARAM>(&t)), VWR_NOTFOUND);
}

TEST(Positions, LongChunkTextStaysInItsBlock) {
    Positions env;
    env.keepPositions();
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("long.dat", "KQVSTEST\nbegin\ntype 0\nbody\n*900 text abcdefgh\neof\n"), kTestFormat), 0);
    env.readAll();
    ASSERT_FALSE(g_texts.empty());
    for (auto& t : g_texts) {
        EXPECT_LE(t.items, 4095);
        const char* text = static_cast<const char*>(GlobalLock(t.text));
        // The terminator sits just past the last item, so 4095 items need a block of 4096 bytes.
        EXPECT_EQ(text[t.items], 0);
        GlobalUnlock(t.text);
    }
}

TEST(Positions, SpreadsheetTextCellsOnly) {
    // The sheet section has type 1, so the engine must list 65537 beside the document type 65536.
    Positions env("65536,65537");
    env.keepPositions();
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("sheet.dat",
                                               "KQVSTEST\nbegin\ntype 1\ncellinfo\ncolumn 100 A\ncolumn 200 B\nbody\n"
                                               "textcell hi ; cellend ; datacell 2 AABB ; cellend ; textcell yo ; cellend\neof\n"),
                               kTestFormat),
              0);
    env.readAll();
    // The environment outlasts the fixture, and a later test that passes no types would still see
    // this list.
    unsetenv("KQDEFAKE_TYPES");
    ASSERT_EQ(g_textBodies.size(), 1u);
    // Each text cell gives its text and a break, the data cell gives nothing: 3 + 3 = 6 items. The
    // offsets have one entry more, offsets[6], which holds the end mark 0xFFFF.
    EXPECT_EQ(g_textBodies[0], "hi\ryo\r");
    const WORD* offsets = static_cast<const WORD*>(GlobalLock(g_texts[0].offsets));
    EXPECT_EQ(offsets[g_texts[0].items], 0xFFFF);
    GlobalUnlock(g_texts[0].offsets);
}

// The size 28 suits a highlight; event ranges and marks need 24 and 22, so their tests overwrite
// it.
VWANNOREC anno(DWORD id, DWORD start, DWORD end, DWORD events = 0, DWORD highlight = 0) {
    return VWANNOREC{28, 0, id, start, end, events, 0, highlight};
}

TEST(Annotations, OrderFindTrackAndEvents) {
    Positions env;
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc.dat", kDoc), kTestFormat), 0);
    VWANNOREC a = anno(0x11, 10, 20, 12, MAKELONG(0x49, 0)), b = anno(0x21, 10, 15, 12), c = anno(0x40, 30, 25);
    EXPECT_EQ(SendMessage(env.v, VWM_ADDANNOTATION, VWANNO_HIGHLIGHT, reinterpret_cast<LPARAM>(&a)), 0);
    EXPECT_EQ(SendMessage(env.v, VWM_ADDANNOTATION, VWANNO_EVENTS, reinterpret_cast<LPARAM>(&c)), VWR_BADRECORD);  // 28 is not an event range's size
    c.size = 24;
    EXPECT_EQ(SendMessage(env.v, VWM_ADDANNOTATION, VWANNO_EVENTS, reinterpret_cast<LPARAM>(&c)), 0);
    b.size = 28;
    EXPECT_EQ(SendMessage(env.v, VWM_ADDANNOTATION, VWANNO_HIGHLIGHT, reinterpret_cast<LPARAM>(&b)), 0);
    VWANNOREC mark = anno(0x80, 50, 40);
    mark.size = 22;
    EXPECT_EQ(SendMessage(env.v, VWM_ADDANNOTATION, VWANNO_MARK, reinterpret_cast<LPARAM>(&mark)), 0);
    // Finding: by mask, exactly, first and last, before and after a position.
    struct Case {
        // The 0x1000 bit matches ids by mask, and a mask of 0 lets all of them through; 0x2000
        // wants the exact id, and with neither bit nothing is found. The low digit picks the
        // direction. List order decides, not the nearest end: before 26 both 10-20 and 10-15
        // qualify, and the answer is 0x21, which was added later.
        WORD flags;
        DWORD id, position;
        LRESULT result;
        DWORD found, start, end;
    } cases[] = {
        {0x1001, 0x01, 0, 0, 0x11, 10, 20},   // the first of the same start added first
        {0x1002, 0x01, 0, 0, 0x21, 10, 15},
        {0x2001, 0x40, 0, 0, 0x40, 25, 30},   // reversed ends were swapped
        {0x2001, 0x80, 0, 0, 0x80, 40, 41},   // a point mark is one long
        {0x0001, 0x11, 0, VWR_NOTFOUND, 0, 0, 0},
        {0x1003, 0x00, 26, 0, 0x21, 10, 15},  // the last ending before 26
        {0x1004, 0x00, 10, 0, 0x40, 25, 30},  // the first starting after 10
        {0x1005, 0x00, 0, VWR_NOTFOUND, 0, 0, 0},
    };
    for (const Case& k : cases) {
        VWFINDANNOREC f{sizeof(VWFINDANNOREC), 0, k.flags, 0, k.id, k.position, 0, 0, 0, 0};
        EXPECT_EQ(SendMessage(env.v, VWM_FINDANNOTATION, 0, reinterpret_cast<LPARAM>(&f)), k.result) << std::hex << k.flags;
        if (k.result == 0) {
            EXPECT_EQ(f.foundId, k.found) << std::hex << k.flags;
            EXPECT_EQ(f.foundStart, k.start);
            EXPECT_EQ(f.foundEnd, k.end);
        }
    }
    // Styles: a second of the same id is refused.
    VWHILITESTYLEREC style{sizeof(VWHILITESTYLEREC), 0, 4096, 0, RGB(1, 2, 3), RGB(4, 5, 6), {}};
    EXPECT_EQ(SendMessage(env.v, VWM_ADDHIGHLIGHTSTYLE, 0, reinterpret_cast<LPARAM>(&style)), 0);
    EXPECT_EQ(SendMessage(env.v, VWM_ADDHIGHLIGHTSTYLE, 0, reinterpret_cast<LPARAM>(&style)), VWR_BADRECORD);
    SendMessage(env.v, VWM_CLEARANNOTATIONS, 0, 0);
    // Mask 0 would find any annotation still present, so not found means the list is empty.
    VWFINDANNOREC f{sizeof(VWFINDANNOREC), 0, 0x1001, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SendMessage(env.v, VWM_FINDANNOTATION, 0, reinterpret_cast<LPARAM>(&f)), VWR_NOTFOUND);
}

TEST(Annotations, TrackingColoursStylesAndCaretEvents) {
    Positions env;
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc.dat", kDoc), kTestFormat), 0);
    // Messages 1503 to 1505 go to the display child, since the engine answers them there.
    HWND d = displayChild(env.v);
    VWHILITESTYLEREC style{sizeof(VWHILITESTYLEREC), 0, 4096, 1, RGB(1, 2, 3), RGB(4, 5, 6), {}};
    // Eleven letters and the terminating zero.
    std::memcpy(style.font, "Courier New", 12);
    SendMessage(env.v, VWM_ADDHIGHLIGHTSTYLE, 0, reinterpret_cast<LPARAM>(&style));
    VWANNOREC plain = anno(1, 10, 20, 12, MAKELONG(0x9C, 0));           // background 12, text 9
    VWANNOREC styled = anno(2, 30, 40, 12, MAKELONG(4096, VWHL_STYLE));
    VWANNOREC none = anno(3, 50, 60, 12, MAKELONG(0, 0x3000));          // no colours, still events
    for (auto* a : {&plain, &styled, &none}) SendMessage(env.v, VWM_ADDANNOTATION, VWANNO_HIGHLIGHT, reinterpret_cast<LPARAM>(a));
    VWANNOTRACK t{};
    EXPECT_EQ(SendMessage(d, 1503, 0, reinterpret_cast<LPARAM>(&t)), 1);
    // Tracking from 0 reports the next position where something changes, the start of the first
    // highlight.
    EXPECT_EQ(t.change, 10u);
    struct Step {
        DWORD position;
        WORD bits;
        bool text;
        COLORREF textColour, background;
        bool font;
    } steps[] = {
        {5, 0, false, 0, 0, false},
        {10, 2, true, RGB(255, 0, 0), RGB(0, 0, 255), false},
        {20, 2, false, 0, 0, false},
        {30, 2, true, RGB(1, 2, 3), RGB(4, 5, 6), true},
        {50, 2, false, 0, 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.position);
        // The same record goes through all steps, as each call continues from the state the last
        // one left. Only bit 2 of the answer is compared.
        WORD bits = static_cast<WORD>(SendMessage(d, 1504, s.position, reinterpret_cast<LPARAM>(&t)));
        EXPECT_EQ(bits & 2, s.bits & 2);
        EXPECT_EQ(t.hasText != 0, s.text);
        if (s.text) {
            EXPECT_EQ(t.text, s.textColour);
            EXPECT_EQ(t.background, s.background);
        }
        EXPECT_EQ(t.hasFont != 0, s.font);
    }
    // The caret moves from the first annotation into the second: left, then entered.
    g_events.clear();
    SendMessage(d, 1505, 16, 12);
    SendMessage(d, 1505, 16, 35);
    std::vector<std::pair<DWORD, DWORD>> events;
    for (auto& e : g_events) events.push_back({e.event, e.id});
    // Event 4 is entering and 8 is leaving; the mask 12 is 4 + 8, so both are reported.
    EXPECT_EQ(events, (std::vector<std::pair<DWORD, DWORD>>{{4, 1}, {8, 1}, {4, 2}}));
    // A click inside the colourless one reports to the host when its mask asks.
    g_events.clear();
    // Position 55 lies in 50-60, but event 1 shares no bit with mask 12.
    SendMessage(d, 1505, 1, 55);
    EXPECT_TRUE(g_events.empty());  // mask 12: not an engine event
}

}  // namespace
