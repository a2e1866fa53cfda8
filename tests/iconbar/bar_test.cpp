// Bars: placement, layout, painting, notifications, selection; pictures of bars.
#include "fixture.h"

namespace vimbo::test {
namespace {

// Builds real bar windows on the fixture's host and reads back client rectangles, slot
// coordinates, state bits and the notifications the host received. Each test loads the sample
// icons, then makes a bar from a position and a list of command ids, in which 0 is a separator.
// Where a test writes a bar's fields directly, a call to Relayout, Place or Repaint follows to
// apply them. The expected numbers come from 24 pixel cells, 8 pixel separators on docked bars and
// a 10 pixel grip on floating ones.
RECT clientOf(IconBar* bar) {
    RECT r;
    GetClientRect(bar->hwnd, &r);
    return r;
}

// An id may repeat within a bar, so one sample icon is enough to fill a bar of any length.
std::vector<WORD> many(int n, WORD id = 101) { return std::vector<WORD>(static_cast<size_t>(n), id); }

TEST_F(VimboTest, LineLimitsAndSpacing) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, many(20));  // 480 pixels of icons in a narrower host
    ASSERT_TRUE(bar);
    EXPECT_EQ(clientOf(bar).bottom, 24);
    EXPECT_GT(bar->Last()->x, clientOf(bar).right);  // one line, clipped
    // The bar starts with room for one line only. Both fields count from the Relayout below: two
    // lines of 24 with 3 between them make 51, and the second line starts at 24 + 3 = 27.
    bar->lineLimit = 2;
    bar->spacing = 3;
    bar->Relayout();
    EXPECT_EQ(clientOf(bar).bottom, 24 + 3 + 24);
    EXPECT_EQ(bar->Last()->y, 27);
    RECT w, host;
    GetWindowRect(bar->hwnd, &w);
    GetClientRect(host_, &host);
    EXPECT_EQ(w.bottom - w.top, 51 + 2);  // the border on each side
    // The client area spans the host's whole width, so the window is two pixels wider and its side
    // borders fall outside the host.
    EXPECT_EQ(w.right - w.left, host.right + 2);
    EXPECT_EQ(bar->first->bottomGap, 3);  // the first line's slots reach the spacing
}

TEST_F(VimboTest, DockedPlacementPerSide) {
    ASSERT_TRUE(LoadSample());
    RECT host;
    GetClientRect(host_, &host);
    struct Case {
        int position;
        bool vertical;
    } cases[] = {{ICBP_LEFT, true}, {ICBP_TOP, false}, {ICBP_RIGHT, true}, {ICBP_BOTTOM, false}};
    for (const Case& c : cases) {
        IconBar* bar = MakeBar(c.position, {101, 0, 102});
        RECT w;
        GetWindowRect(bar->hwnd, &w);
        // GetWindowRect gives screen coordinates; the corner is converted so that it can be
        // compared with the host's client area.
        POINT tl{w.left, w.top};
        ScreenToClient(host_, &tl);
        int width = w.right - w.left, height = w.bottom - w.top;
        if (c.vertical) {
            EXPECT_EQ(width, 24 + 2) << c.position;
            EXPECT_EQ(height, host.bottom + 2) << c.position;
            // The outer border hangs over the host's edge. A left bar starts at -1; a right bar
            // starts at host.right - 25 and is 26 wide, so it ends one pixel past the edge.
            EXPECT_EQ(tl.x, c.position == ICBP_LEFT ? -1 : host.right - 24 - 1) << c.position;
            // Slots run downwards here and across in the other branch. An icon of 24 and a
            // separator of 8 put the third slot at 32.
            EXPECT_EQ(bar->first->nextInBar->nextInBar->y, 24 + 8);
        } else {
            EXPECT_EQ(height, 24 + 2) << c.position;
            EXPECT_EQ(tl.y, c.position == ICBP_TOP ? -1 : host.bottom - 24 - 1) << c.position;
            EXPECT_EQ(bar->first->nextInBar->nextInBar->x, 24 + 8);
        }
        delete bar;
    }
}

TEST_F(VimboTest, FloatingLayoutWithoutStoredRectangle) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_FLOATING, {101, 102, 0, 103, 104, 105});
    RECT w;
    GetWindowRect(bar->hwnd, &w);
    EXPECT_EQ(w.left, 0);
    EXPECT_EQ(w.top, 0);
    EXPECT_EQ(clientOf(bar).right, 10 + 5 * 24);  // the separator takes no room; the grip on the left
    EXPECT_EQ(clientOf(bar).bottom, 24);
    EXPECT_FALSE(bar->state & kStateGripTop);
    EXPECT_EQ(bar->first->x, 10);
    delete bar;
    IconBar* wide = MakeBar(ICBP_FLOATING, many(50));  // wraps at the screen's width
    EXPECT_EQ(clientOf(wide).bottom, 48);
    // Fifty icons break after the 42nd: 10 + 42 * 24 is 1018 pixels, and one more would need 1042.
    // The other eight form the second line, at y 24.
    EXPECT_EQ(clientOf(wide).right, 10 + 42 * 24);
    EXPECT_EQ(wide->Last()->y, 24);
}

TEST_F(VimboTest, TallFloatingBarKeepsTheGripOnTop) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_FLOATING, {101, 102, 103, 104, 105});
    // SetOption changes the window style at once: the sizing frame goes with this option and comes
    // back when it is set again below.
    bar->SetOption(kOptManaged, false);
    EXPECT_FALSE(GetWindowLong(bar->hwnd, GWL_STYLE) & WS_THICKFRAME);
    // Left, top, right and bottom on the screen: 30 wide and 400 high. Only one column of 24 fits,
    // so the grip moves from the left to the top. Place keeps the corner but fits the size to the
    // icons, 10 + 5 * 24 = 130 high instead of 400.
    WORD stored[4] = {100, 100, 130, 500};
    std::copy(stored, stored + 4, bar->stored);
    bar->Place();
    RECT w;
    GetWindowRect(bar->hwnd, &w);
    EXPECT_EQ(w.left, 100);
    EXPECT_TRUE(bar->state & kStateGripTop);
    EXPECT_EQ(clientOf(bar).right, 24);
    EXPECT_EQ(clientOf(bar).bottom, 10 + 5 * 24);
    EXPECT_EQ(bar->first->y, 10);
    bar->SetOption(kOptManaged, true);
    EXPECT_TRUE(GetWindowLong(bar->hwnd, GWL_STYLE) & WS_THICKFRAME);
}

TEST_F(VimboTest, StoredRectangleOffTheScreenIsCleared) {
    ASSERT_TRUE(LoadSample());
    struct Case {
        WORD rect[4];
        bool kept;
    } cases[] = {{{10, 10, 100, 50}, true}, {{2000, 10, 2100, 50}, false}, {{0xFF00, 10, 0xFFF0, 50}, false}};
    for (const Case& c : cases) {
        position_ = ICBP_FLOATING;
        auto old = manager_->host.notify;
        // The notify field is a plain function pointer, so its lambda cannot capture and reads the
        // case through a static. The assignment is a separate statement because a static's
        // initializer would run for the first case only.
        static const WORD* answer;
        answer = c.rect;
        manager_->host.notify = [](HWND, HWND, LPARAM, WORD code, LPARAM p1, LPARAM) -> LRESULT {
            if (code == ICBN_GETBARRECT) std::copy(answer, answer + 4, reinterpret_cast<WORD*>(p1));
            return code == ICBN_GETBARPOS ? ICBP_FLOATING : 0;
        };
        IconBar* bar = manager_->CreateBar(host_);
        // CreateBar asks for position and rectangle while it runs, so the substitute is needed
        // only until here. It is taken out before the assertion, which would leave the test at
        // once on failure.
        manager_->host.notify = old;
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->stored[0] == c.rect[0], c.kept);
        EXPECT_TRUE(bar->state & kStateTop);  // a floating bar starts with that bit
        delete bar;
    }
}

TEST_F(VimboTest, ShowHideAndPositionNotifications) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101});
    ClearNotes();
    bar->Show();
    EXPECT_TRUE(notes_.empty());  // already shown
    bar->Hide();
    EXPECT_EQ(Codes(), (std::vector<WORD>{ICBN_BARCHANGED, ICBN_SHOWSTATE}));
    bar->Show();
    ClearNotes();
    HWND before = bar->hwnd;
    bar->SetPosition(ICBP_LEFT);  // hiding within the change says nothing
    // The host is asked for the docking rectangle before it hears of the change, and the show
    // state comes last.
    EXPECT_EQ(Codes(), (std::vector<WORD>{ICBN_GETDOCKRECT, ICBN_BARCHANGED, ICBN_BARCHANGED, ICBN_SHOWSTATE}));
    EXPECT_EQ(bar->hwnd, before);  // a change of side keeps the window
    EXPECT_TRUE(bar->state & kStateLeft);
    EXPECT_FALSE(bar->state & kStateTop);
    bar->SetPosition(ICBP_FLOATING);
    EXPECT_NE(bar->hwnd, before);  // floating replaces it
    EXPECT_FALSE(IsWindow(before));
    // The IconBar object outlives its window and is attached to the new one. Code that keeps a
    // handle must read bar->hwnd again after a change to or from floating.
    EXPECT_EQ(IconBar::Of(bar->hwnd), bar);
    HWND floating = bar->hwnd;
    bar->SetPosition(ICBP_BOTTOM);
    EXPECT_NE(bar->hwnd, floating);
    EXPECT_TRUE(bar->Docked());
    EXPECT_TRUE(IsWindowVisible(bar->hwnd));
    // The notes since the last clear cover both window replacements, and even those must carry the
    // unchanged bar id.
    for (const Note& n : notes_) EXPECT_EQ(n.bar, bar->id);
}

TEST_F(VimboTest, EmptyDockedBarIsOneCellThick) {
    ASSERT_TRUE(LoadSample());
    IconBar* top = MakeBar(ICBP_TOP, {});
    IconBar* left = MakeBar(ICBP_LEFT, {});
    EXPECT_EQ(clientOf(top).bottom, 24);
    EXPECT_EQ(clientOf(left).right, 24);
    EXPECT_EQ(top->id, 1);
    EXPECT_EQ(left->id, 2);
    // Deleting a bar frees its id for the next one, so an id kept past the deletion can come to
    // mean another bar.
    delete top;
    IconBar* again = MakeBar(ICBP_TOP, {});
    EXPECT_EQ(again->id, 1);  // the smallest free id
}

TEST_F(VimboTest, SelectionAndHits) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103});
    BarSlot* a = bar->first;
    BarSlot* b = a->nextInBar;
    EXPECT_EQ(bar->Hit(0, 0), a);
    EXPECT_EQ(bar->Hit(24, 10), a);  // edges included: the first slot wins
    EXPECT_EQ(bar->Hit(25, 10), b);
    EXPECT_EQ(bar->Hit(-1, 10), nullptr);
    // Three icons end at x 72, so 200 is past the last slot. A miss gives null, not the nearest
    // slot.
    EXPECT_EQ(bar->Hit(200, 10), nullptr);
    ClearNotes();
    bar->Select(a);
    EXPECT_EQ(Codes(), (std::vector<WORD>{ICBN_SELECT}));
    // The selection is recorded twice, as a flag on the slot and as the current icon of the
    // catalogue, and both must agree.
    EXPECT_EQ(manager_->catalogue->current, a->icon);
    EXPECT_TRUE(a->flags & kSlotPressed);
    ClearNotes();
    // Selecting the selected slot again is silent, so a host sees one notification for each real
    // change.
    bar->Select(a);
    EXPECT_TRUE(notes_.empty());
    bar->Select(b);
    EXPECT_EQ(Codes(), (std::vector<WORD>{ICBN_DESELECT, ICBN_SELECT}));
    EXPECT_EQ(notes_[0].current, a->icon);  // sent while the old slot is still selected
    EXPECT_FALSE(a->flags & kSlotPressed);
    // SelectIcon starts from an icon and finds the slot that shows it, here the third.
    EXPECT_TRUE(bar->SelectIcon(manager_->catalogue->FindBuiltin(nullptr, 103)));
    EXPECT_EQ(bar->selected, b->nextInBar);
    // A slot takes itself out of its bar when deleted. The one removed here is no longer selected,
    // so the selection stays on the third slot.
    delete b;
    EXPECT_EQ(bar->SlotCount(), 2);
}

TEST_F(VimboTest, PaletteInListMode) {
    ASSERT_TRUE(LoadSample());
    std::vector<WORD> all;
    // The cast needs every catalogue entry to be a builtin icon, since commandId is read from each
    // of them.
    for (IconItem* i = manager_->catalogue->first; i; i = i->next) all.push_back(static_cast<BuiltinIcon*>(i)->commandId);
    dock_ = {0, 0, 200, 100};
    IconBar* bar = MakeBar(ICBP_LEFT, all);
    bar->ResetToPalette();
    EXPECT_FALSE(bar->state & kStateShown);
    // Becoming a palette hid the bar, so it is sized by hand. Relayout has to come before
    // RenewScrollRange, because the range is measured from the slots' new coordinates.
    SetWindowPos(bar->hwnd, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    bar->Relayout();
    bar->RenewScrollRange();
    Pump();
    EXPECT_TRUE(bar->state & kStatePalette);
    EXPECT_TRUE(bar->state & kStateList);
    EXPECT_TRUE(bar->options & kOptSeparatorIcons);
    EXPECT_EQ(bar->background, 0xFFFFFFu);
    EXPECT_TRUE(bar->first->flags & kSlotListRow);
    EXPECT_EQ(bar->first->nextInBar->y, 24);  // separators take a full cell
    int range0 = 0, range1 = 0;
    GetScrollRange(bar->hwnd, SB_VERT, &range0, &range1);
    EXPECT_EQ(range1, bar->Last()->y - bar->first->y);
    // Scrolling moves the slots themselves: at scroll position 24 the first slot has y -24. Hence
    // the range is the distance between the first and last rows, and its far end brings the last
    // row to y 0.
    bar->VScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(bar->first->y, -24);
    EXPECT_EQ(GetScrollPos(bar->hwnd, SB_VERT), 24);
    bar->VScroll(SB_LINEUP, 0);
    EXPECT_EQ(bar->first->y, 0);
    bar->VScroll(SB_BOTTOM, 0);
    EXPECT_EQ(bar->Last()->y, 0);
    bar->VScroll(SB_TOP, 0);
    EXPECT_EQ(bar->first->y, 0);
}

// Only the saving of each picture is asserted. Their content is not compared, so a change in
// drawing has to be seen by eye.
TEST_F(VimboTest, Pictures) {
    ASSERT_TRUE(LoadSample());
    std::string dir = PictureDir();
    IconCatalogue& cat = *manager_->catalogue;
    std::vector<WORD> row = {101, 102, 0, 103, 104, 0, 105, 106, 201, 202};
    // docked on each side of one host
    RECT host;
    GetClientRect(host_, &host);
    dock_ = host;
    IconBar* top = MakeBar(ICBP_TOP, row);
    // The top bar takes 26 pixels, a cell and two borders. The side bars get a rectangle that
    // leaves that much free above and below.
    dock_ = {0, 26, host.right, host.bottom - 26};
    MakeBar(ICBP_LEFT, {101, 0, 102, 103});
    MakeBar(ICBP_RIGHT, {104, 0, 105});
    dock_ = host;
    MakeBar(ICBP_BOTTOM, {106, 201, 0, 202});
    // latched, pressed, highlighted icons and drop marks on the top bar
    BuiltinIcon* latching = cat.FindBuiltin(nullptr, 102);
    // Kind and state belong to the icon, while the flags set next belong to single slots of this
    // bar.
    latching->kind |= kKindLatching;
    latching->state |= kIconLatched;
    top->first->flags |= kSlotPressed;
    // Counting from 0, the highlight goes to slot 3 (103) and the drop marks to slots 4 (104) and
    // 6 (105), facing each other across the separator in slot 5.
    top->first->nextInBar->nextInBar->nextInBar->flags |= kSlotHighlight;
    top->first->nextInBar->nextInBar->nextInBar->nextInBar->flags |= kSlotDropRight;
    top->first->nextInBar->nextInBar->nextInBar->nextInBar->nextInBar->nextInBar->flags |= kSlotDropLeft;
    top->Repaint();
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(host_, (dir + "/docked_sides.png").c_str()));
    EXPECT_TRUE(WinSaveWindowPNG(top->hwnd, (dir + "/states.png").c_str()));
    for (IconBar* b = manager_->firstBar; b;) {
        // The link is read before the delete, since it is gone with the bar. The manager's list is
        // used because the side and bottom bars' pointers were not kept.
        IconBar* next = b->nextBar;
        delete b;
        b = next;
    }
    // wrapped lines
    IconBar* wrapped = MakeBar(ICBP_TOP, many(24, 103));
    wrapped->lineLimit = 2;
    wrapped->spacing = 4;
    wrapped->Relayout();
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(host_, (dir + "/wrapped.png").c_str()));
    delete wrapped;
    // a floating bar with its grip, on the screen
    WORD stored[4] = {500, 400, 500 + 110, 400 + 90};
    IconBar* floating = MakeBar(ICBP_FLOATING, {101, 102, 0, 103, 104, 105, 106, 201});
    std::copy(stored, stored + 4, floating->stored);
    floating->Place();
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(floating->hwnd, (dir + "/floating.png").c_str()));
    EXPECT_TRUE(WinSaveScreenPNG((dir + "/floating_screen.png").c_str()));
    delete floating;
    IconBar* wide = MakeBar(ICBP_FLOATING, many(14, 104));  // wider than the window's first surface
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(wide->hwnd, (dir + "/floating_wide.png").c_str()));
    delete wide;
    // a palette in list mode
    std::vector<WORD> all;
    for (IconItem* i = cat.first; i; i = i->next) all.push_back(static_cast<BuiltinIcon*>(i)->commandId);
    dock_ = {0, 0, 180, 160};
    IconBar* palette = MakeBar(ICBP_LEFT, all);
    palette->ResetToPalette();
    SetWindowPos(palette->hwnd, nullptr, 0, 0, 180, 160, SWP_NOZORDER | SWP_NOACTIVATE);
    palette->Relayout();
    palette->RenewScrollRange();
    palette->Select(palette->first->nextInBar->nextInBar->nextInBar);
    palette->Show();  // docking again hid it
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(palette->hwnd, (dir + "/palette.png").c_str()));
}

}  // namespace
}  // namespace vimbo::test

namespace vimbo::test {
namespace {

TEST_F(VimboTest, WindowMessages) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_FLOATING, {101, 102, 103, 104, 105});
    // the host answers the hit test
    static ICONBAR_HITTEST seen;
    auto old = manager_->host.notify;
    // Without captures the handler can only reach the static, into which it copies the record for
    // the checks after the call.
    manager_->host.notify = [](HWND, HWND, LPARAM, WORD code, LPARAM, LPARAM p2) -> LRESULT {
        if (code != ICBN_HITTEST) return 0;
        seen = *reinterpret_cast<ICONBAR_HITTEST*>(p2);
        return HTCAPTION;
    };
    // The packed coordinates arrive as separate x and y, wParam passes through unchanged, and the
    // host's answer becomes the result of the message.
    EXPECT_EQ(SendMessage(bar->hwnd, WM_NCHITTEST, 7, MAKELPARAM(300, 40)), HTCAPTION);
    EXPECT_EQ(seen.x, 300);
    EXPECT_EQ(seen.y, 40);
    EXPECT_EQ(seen.wParam, 7);
    EXPECT_EQ(seen.bar, bar->hwnd);
    // The fixture's handler has to be back before the sizing part, which reads the notes it
    // collects.
    manager_->host.notify = old;
    // the user sizes the floating bar: it is laid out for the new client area and fitted
    EXPECT_EQ(clientOf(bar).right, 10 + 5 * 24);
    ClearNotes();
    // The frame takes 4 pixels on each side, so this asks for a client area of 100 by 80. The
    // fourth icon starts at 10 + 72 = 82, inside the 100, and ends at 106. It stays on the line,
    // and the bar is then widened to 106 and cut to two lines, 48 high.
    SetWindowPos(bar->hwnd, nullptr, 0, 0, 2 * 4 + 100, 2 * 4 + 80, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    EXPECT_EQ(clientOf(bar).right, 10 + 4 * 24);  // four a line: the fifth starts past 92 pixels
    EXPECT_EQ(clientOf(bar).bottom, 48);
    EXPECT_EQ(Codes(), (std::vector<WORD>{ICBN_BARCHANGED, ICBN_DONE}));
}

}  // namespace
}  // namespace vimbo::test
