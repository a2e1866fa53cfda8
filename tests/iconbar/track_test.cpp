// Press and drag tracking through the platform's mouse input, as notification logs.
#include "fixture.h"
#include "win/screen.h"

namespace vimbo::test {
namespace {

class VimboTrackTest : public VimboTest {
protected:
    // Posts one mouse message in the bar's own coordinates and pumps the queue, so its effects are
    // there to check when this returns.
    void Mouse(IconBar* bar, UINT msg, int x, int y) {
        WinPostMouse(bar->hwnd, msg, x, y);
        Pump();
    }
    void Click(IconBar* bar, int x, int y) {
        Mouse(bar, WM_LBUTTONDOWN, x, y);
        Mouse(bar, WM_LBUTTONUP, x, y);
    }
    // Tracking notifications only (no placement traffic).
    std::vector<WORD> Track() const {
        std::vector<WORD> out;
        for (WORD c : Codes())
            if (c != ICBN_BARCHANGED && c != ICBN_SHOWSTATE && c != ICBN_GETDOCKRECT && c != ICBN_HITTEST) out.push_back(c);
        return out;
    }
    // Meant for bars that hold built-in icons only, because the cast is not checked.
    std::vector<WORD> Order(IconBar* bar) const {
        std::vector<WORD> ids;
        for (BarSlot* s = bar->first; s; s = s->nextInBar) ids.push_back(static_cast<BuiltinIcon*>(s->icon)->commandId);
        return ids;
    }
    // Returns the catalogue's own icon. Latching lives in this object, while the pressed and
    // highlighted looks belong to the bar's slot.
    BuiltinIcon* Icon(WORD id) { return manager_->catalogue->FindBuiltin(nullptr, id); }
};

TEST_F(VimboTrackTest, PlainClick) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103});
    // Drops whatever was sent while the bar was being made; the log then starts with the press.
    ClearNotes();
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    EXPECT_TRUE(bar->first->flags & kSlotPressed);
    EXPECT_EQ(GetCapture(), bar->hwnd);
    Mouse(bar, WM_LBUTTONUP, 5, 5);
    // DONE comes before CLICK, so the host hears the result once the tracking is over.
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_PRESS, ICBN_DONE, ICBN_CLICK}));
    EXPECT_EQ(notes_.back().current, Icon(101));  // the clicked icon is current during the click
    EXPECT_EQ(manager_->catalogue->current, nullptr);
    EXPECT_FALSE(bar->first->flags & kSlotPressed);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(bar->tracker, nullptr);
}

// Slots in a top bar are 24 pixels wide, so x = 5 is the first slot and x = 60 the third.
TEST_F(VimboTrackTest, ReleaseElsewhere) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103});
    ClearNotes();
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    Mouse(bar, WM_MOUSEMOVE, 60, 5);
    EXPECT_FALSE(bar->first->flags & kSlotPressed);  // the pressed look follows the pointer
    Mouse(bar, WM_MOUSEMOVE, 6, 6);
    EXPECT_TRUE(bar->first->flags & kSlotPressed);
    // Jumps from the first slot to the third with no move in between: the position in the release
    // itself decides that there is no click.
    Mouse(bar, WM_LBUTTONUP, 60, 5);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_PRESS, ICBN_DONE}));
    EXPECT_FALSE(bar->first->flags & kSlotPressed);
}

// A latching icon toggles at the press and sends no PRESS. The toggle is taken back while the
// pointer is off the slot, and LATCHED or UNLATCHED follows only a release on it.
TEST_F(VimboTrackTest, LatchingIconMovedOffAndBack) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102});
    BuiltinIcon* icon = Icon(101);
    icon->kind |= kKindLatching;
    ClearNotes();
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    EXPECT_TRUE(icon->state & kIconLatched);
    Mouse(bar, WM_MOUSEMOVE, 40, 5);
    EXPECT_FALSE(icon->state & kIconLatched);  // shown only while over the slot
    Mouse(bar, WM_MOUSEMOVE, 5, 5);
    EXPECT_TRUE(icon->state & kIconLatched);
    Mouse(bar, WM_LBUTTONUP, 5, 5);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_DONE, ICBN_LATCHED}));
    EXPECT_TRUE(icon->state & kIconLatched);
    ClearNotes();
    Click(bar, 5, 5);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_DONE, ICBN_UNLATCHED}));
    EXPECT_FALSE(icon->state & kIconLatched);
    // released away from the slot: the toggle is undone and nothing is said
    ClearNotes();
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    Mouse(bar, WM_MOUSEMOVE, 40, 5);
    Mouse(bar, WM_LBUTTONUP, 40, 5);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_DONE}));
    EXPECT_FALSE(icon->state & kIconLatched);
}

TEST_F(VimboTrackTest, FloatingBarDraggedByFivePixelsNotFour) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_FLOATING, {101, 102});
    WORD stored[4] = {300, 200, 400, 260};
    std::copy(stored, stored + 4, bar->stored);
    // Moves the window to the rectangle just stored, before its position is taken as the starting
    // point.
    bar->Place();
    Pump();
    RECT before;
    GetWindowRect(bar->hwnd, &before);
    ClearNotes();
    // Presses at x = 15 and not at 5, because a floating bar has its grip box in the left corner.
    Mouse(bar, WM_LBUTTONDOWN, 15, 5);
    Mouse(bar, WM_MOUSEMOVE, 19, 5);  // 4 pixels: still a press
    EXPECT_TRUE(bar->first->flags & kSlotPressed);
    Mouse(bar, WM_LBUTTONUP, 19, 5);
    RECT after;
    GetWindowRect(bar->hwnd, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_PRESS, ICBN_DONE, ICBN_CLICK}));
    ClearNotes();
    Mouse(bar, WM_LBUTTONDOWN, 15, 5);
    Mouse(bar, WM_MOUSEMOVE, 20, 5);  // 5 pixels: the outline follows
    // The tracker exists only between press and release, hence the null test before its flags are
    // read.
    EXPECT_TRUE(bar->tracker && (bar->tracker->flags & kTrackDragging));
    EXPECT_FALSE(bar->first->flags & kSlotPressed);
    WinScreenSurface();
    Mouse(bar, WM_MOUSEMOVE, 20, 12);
    EXPECT_TRUE(WinSaveScreenPNG((PictureDir() + "/bar_drag.png").c_str()));
    Mouse(bar, WM_LBUTTONUP, 20, 12);
    GetWindowRect(bar->hwnd, &after);
    // The window moves by the distance from press to release: 20 - 15 = 5 across and 12 - 5 = 7
    // down.
    EXPECT_EQ(after.left, before.left + 5);
    EXPECT_EQ(after.top, before.top + 7);
    // Once the press has turned into a drag, no CLICK follows, though PRESS had already gone out.
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_PRESS, ICBN_DONE}));
    EXPECT_EQ(bar->stored[0], before.left + 5);  // the stored rectangle follows the window
}

TEST_F(VimboTrackTest, GripBoxHidesTheBar) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_FLOATING, {101, 102});
    ClearNotes();
    // This point lies in the grip box, so the click hides the bar and reports no icon click.
    Click(bar, 4, 4);
    EXPECT_FALSE(bar->state & kStateShown);
    EXPECT_FALSE(IsWindowVisible(bar->hwnd));
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_PRESS, ICBN_DONE}));
}

// Each slot the pointer enters sends one ICONHELP: x = 5, 30 and 55 are the three slots, and the
// move to 31 stays in the second. The highlight travels along and is gone after the release.
TEST_F(VimboTrackTest, RightButtonSweep) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103});
    ClearNotes();
    Mouse(bar, WM_RBUTTONDOWN, 5, 5);
    EXPECT_TRUE(bar->first->flags & kSlotHighlight);
    Mouse(bar, WM_MOUSEMOVE, 30, 5);
    Mouse(bar, WM_MOUSEMOVE, 31, 6);  // the same slot again: nothing new
    Mouse(bar, WM_MOUSEMOVE, 55, 5);
    EXPECT_FALSE(bar->first->flags & kSlotHighlight);
    EXPECT_TRUE(bar->Last()->flags & kSlotHighlight);
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);  // another button meanwhile is ignored
    Mouse(bar, WM_RBUTTONUP, 55, 5);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_ICONHELP, ICBN_ICONHELP, ICBN_ICONHELP, ICBN_DONE, ICBN_RIGHTUP}));
    EXPECT_FALSE(bar->Last()->flags & kSlotHighlight);
    bar->options &= ~kOptRightHighlight;
    ClearNotes();
    Mouse(bar, WM_RBUTTONDOWN, 5, 5);
    Mouse(bar, WM_RBUTTONUP, 5, 5);
    // Looks at the whole log and not at Track(), so that placement notifications would fail it
    // too.
    EXPECT_TRUE(notes_.empty());
}

TEST_F(VimboTrackTest, SeparatorPressDoesNothing) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 0, 102});
    ClearNotes();
    // The separator follows the first 24-pixel slot, so x = 28 falls on it.
    Click(bar, 28, 5);
    EXPECT_TRUE(notes_.empty());
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(VimboTrackTest, ControlDragReorders) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103, 104});
    // Gives the bar a set whose flags can show that reordering touched it. It lives on the stack,
    // so the bar has to let go of it before the test ends.
    IconSet set;
    bar->set = &set;
    // Control stays down through all the drags and the last click, until the key is released at
    // the end.
    WinPostKey(VK_CONTROL, TRUE);
    Pump();
    ClearNotes();
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    WinScreenSurface();  // the pressed look reaches the screen before the image is drawn over it
    Mouse(bar, WM_MOUSEMOVE, 40, 8);
    Mouse(bar, WM_MOUSEMOVE, 60, 30);
    Mouse(bar, WM_MOUSEMOVE, 64, 34);  // overlapping the last place
    EXPECT_TRUE(WinSaveScreenPNG((PictureDir() + "/icon_drag.png").c_str()));
    // the image shows under the pointer; where it was before, the host shows again
    HDC screen = GetDC(nullptr);
    // The icon was gripped 5 pixels in from its corner, so the image starts at the pointer minus
    // 5. The first point, (69, 39), is inside the image now at (59, 29). The second, (56, 26), was
    // inside the earlier one at (55, 25) but lies outside the new one, so it shows whether the
    // screen was restored.
    POINT under{64 - 5 + 10, 34 - 5 + 10}, before{60 - 5 + 1, 30 - 5 + 1};
    ClientToScreen(bar->hwnd, &under);
    ClientToScreen(bar->hwnd, &before);
    EXPECT_EQ(GetPixel(screen, under.x, under.y), RGB(0, 0, 0x80));
    COLORREF host = GetPixel(screen, before.x, before.y);
    EXPECT_NE(host, RGB(0, 0, 0x80));
    // x = 60 is over 103 in the third slot, so 101 is put in front of it.
    Mouse(bar, WM_LBUTTONUP, 60, 8);
    EXPECT_NE(GetPixel(screen, under.x, under.y), RGB(0, 0, 0x80));  // the screen behind it is back
    EXPECT_EQ(GetPixel(screen, under.x, under.y), host);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(Order(bar), (std::vector<WORD>{102, 101, 103, 104}));  // before the slot it was dropped on
    EXPECT_EQ(bar->first->nextInBar->x, 24);  // laid out again
    EXPECT_TRUE(set.flags & 0x2);
    // A Control drag reports neither PRESS nor CLICK.
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_DONE}));
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    // Moves 102, first since the last drop, to the end.
    Mouse(bar, WM_LBUTTONUP, 300, 8);  // beyond the last slot
    EXPECT_EQ(Order(bar), (std::vector<WORD>{101, 103, 104, 102}));
    Mouse(bar, WM_LBUTTONDOWN, 5, 5);
    Mouse(bar, WM_LBUTTONUP, 5, 200);  // off the bar: to the end as well
    EXPECT_EQ(Order(bar), (std::vector<WORD>{103, 104, 102, 101}));
    bar->options &= ~kOptControlSelect;
    ClearNotes();
    Click(bar, 5, 5);  // without the option a Control press does nothing
    EXPECT_TRUE(notes_.empty());
    WinPostKey(VK_CONTROL, FALSE);
    Pump();
    // Must come before the local set goes out of scope, or the bar would keep a dangling pointer.
    bar->set = nullptr;
}

TEST_F(VimboTrackTest, SelectingBars) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103});
    bar->options |= kOptPressSelects;
    ClearNotes();
    Click(bar, 5, 5);
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_SELECT}));
    Click(bar, 30, 5);
    // The log was not cleared between the clicks: the first SELECT is from the first click, and
    // the second click deselects the old icon before selecting the new one.
    EXPECT_EQ(Track(), (std::vector<WORD>{ICBN_SELECT, ICBN_DESELECT, ICBN_SELECT}));
    EXPECT_EQ(bar->selected, bar->first->nextInBar);
    // Unlike after a plain click, the catalogue's current icon stays set.
    EXPECT_EQ(manager_->catalogue->current, Icon(102));
}

TEST_F(VimboTrackTest, DockedBarWithoutPressOptionIgnoresPresses) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101});
    // Without this option a press on a docked bar sends nothing at all.
    bar->options &= ~kOptPressShows;
    ClearNotes();
    Click(bar, 5, 5);
    EXPECT_TRUE(notes_.empty());
}

}  // namespace
}  // namespace vimbo::test
