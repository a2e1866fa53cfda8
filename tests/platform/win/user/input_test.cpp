// Input at screen pixels: the hit test (z order, WM_NCHITTEST, HTTRANSPARENT passing the
// point beneath, hidden and disabled windows passed over), the wheel, and the Windows 3.1
// frame driven by the mouse and keys as a person drives it.
#include <cairo.h>

#include <gtest/gtest.h>

#include <vector>

#include "classes.h"
#include "win/windows.h"

namespace {

// Window and message in order of arrival. The handle is kept because parents, children and
// siblings share one procedure, and the tests ask which of them was reached.
std::vector<std::pair<HWND, UINT>> g_log;
// wParam is the kind of sizing (SIZE_MAXIMIZED and so on), lParam the new client width in the low
// word and height in the high word.
std::vector<std::pair<WPARAM, LPARAM>> g_sizes;

// Records a message first and then lets DefWindowProc act on it, so the frame behaves as an
// ordinary one while it is watched.
LRESULT CALLBACK Logged(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_NCLBUTTONDOWN || m == WM_VSCROLL) g_log.push_back({h, m});
    if (m == WM_SIZE) g_sizes.push_back({w, l});
    return DefWindowProc(h, m, w, l);
}

// A child that lets the mouse through.
LRESULT CALLBACK SeeThrough(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCHITTEST) return HTTRANSPARENT;
    return Logged(h, m, w, l);
}

// TranslateMessage is needed for key presses to yield character messages as well. The cap keeps a
// window that always has something pending from hanging the run.
void pump() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

// Press and release are both handed over before pump() runs, so code that waits for the release
// while handling the press can find it.
void click(POINT at) {
    WinScreenMouse(WM_LBUTTONDOWN, at.x, at.y);
    WinScreenMouse(WM_LBUTTONUP, at.x, at.y);
    pump();
}

// As in click(), the whole gesture is handed over before any message is dispatched. The halfway
// move gives tracking an intermediate step: from (498, 398) to (560, 440) it lies at (529, 419).
void drag(POINT from, POINT to) {
    WinScreenMouse(WM_MOUSEMOVE, from.x, from.y);
    WinScreenMouse(WM_LBUTTONDOWN, from.x, from.y);
    WinScreenMouse(WM_MOUSEMOVE, (from.x + to.x) / 2, (from.y + to.y) / 2);
    WinScreenMouse(WM_MOUSEMOVE, to.x, to.y);
    WinScreenMouse(WM_LBUTTONUP, to.x, to.y);
    pump();
}

// The result is in screen coordinates, which is what WinScreenMouse and WindowFromPoint are given
// here.
POINT middle(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        WinUseManualClock(10000, 0);
        WinSetManualClockStep(0);
        // Nothing unregisters the classes between tests, so registerClass has to return true for a
        // name it already registered in this process. A failed ASSERT here keeps the test body
        // from running.
        ASSERT_TRUE(usertest::registerClass("InputTestWindow", Logged, CS_DBLCLKS, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)));
        ASSERT_TRUE(usertest::registerClass("InputSeeThrough", SeeThrough));
        g_log.clear();
        g_sizes.clear();
    }
    void TearDown() override {
        // The hook goes first: a test's lambda captures that test's locals by reference, and they
        // no longer exist by now.
        WinSetTrackPopupMenuHook(nullptr);
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        // Puts back the size that one test changes. It comes after the windows are destroyed, so
        // none of this test's own windows is resized by it.
        WinScreenResize(1024, 768);
        WinUseRealClock();
    }
    // WS_VISIBLE is added for every caller, and the handle is kept so that TearDown can destroy
    // the window even when an assertion leaves the test early.
    HWND top(DWORD style, int x, int y, int w, int h, HMENU menu = nullptr) {
        HWND t = CreateWindow("InputTestWindow", "Input Test", style | WS_VISIBLE, x, y, w, h, nullptr, menu, GetModuleHandle(nullptr), nullptr);
        made_.push_back(t);
        return t;
    }
    // The handle is not put in made_, as a child is destroyed with its parent. For a child window
    // the menu argument carries the control id.
    static HWND child(HWND parent, LPCSTR cls, LPCSTR text, DWORD style, int x, int y, int w, int h, int id) {
        return CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                            reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), GetModuleHandle(nullptr), nullptr);
    }
    std::vector<HWND> made_;
};

TEST_F(Input, ARadioButtonInsideAGroupBoxTakesTheClick) {
    HWND t = top(WS_POPUP, 100, 100, 300, 200);
    // As a dialog template has them: the group box first, the buttons inside it after.
    HWND group = child(t, "BUTTON", "View as", BS_GROUPBOX, 10, 10, 200, 100, 10);
    HWND first = child(t, "BUTTON", "&Hex", BS_AUTORADIOBUTTON, 20, 30, 120, 20, 11);
    HWND second = child(t, "BUTTON", "&Text", BS_AUTORADIOBUTTON, 20, 60, 120, 20, 12);
    EXPECT_EQ(GetWindow(t, GW_CHILD), group) << "the first created child is on top";
    // The middle of second is (180, 170) on the screen, inside the group box's 110..310 by
    // 110..210. The group box is ahead of it in z order, so second is found only if the group box
    // lets the point through.
    EXPECT_EQ(WindowFromPoint(middle(second)), second);
    click(middle(second));
    EXPECT_EQ(SendMessage(second, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(SendMessage(first, BM_GETCHECK, 0, 0), 0);
    // On the group box's own frame, away from the buttons, the point passes to the window beneath.
    EXPECT_EQ(WindowFromPoint(POINT{100 + 150, 100 + 95}), t);
}

// The steps build on each other: each one takes another window out of the running at the same
// point, so their order cannot be changed freely.
TEST_F(Input, HitTestPassesOverHiddenDisabledAndTransparentWindows) {
    HWND t = top(WS_POPUP, 100, 100, 300, 200);
    HWND upper = CreateWindow("InputSeeThrough", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, t, nullptr, GetModuleHandle(nullptr), nullptr);
    HWND lower = CreateWindow("InputTestWindow", "", WS_CHILD | WS_VISIBLE, 50, 50, 100, 100, t, nullptr, GetModuleHandle(nullptr), nullptr);
    HWND under = CreateWindow("InputTestWindow", "", WS_CHILD | WS_VISIBLE, 60, 60, 100, 100, t, nullptr, GetModuleHandle(nullptr), nullptr);
    // On the screen upper covers 100..200, lower 150..250 and under 160..260 both ways, so (175,
    // 175) lies in all three. Creation order makes upper the topmost and under the lowest.
    POINT overlap{100 + 75, 100 + 75};
    EXPECT_EQ(WindowFromPoint(overlap), lower) << "HTTRANSPARENT goes to the sibling beneath, not the parent";
    click(overlap);
    ASSERT_FALSE(g_log.empty());
    // SeeThrough forwards to Logged, so a press wrongly given to upper would show up here under
    // upper's handle.
    EXPECT_EQ(g_log.front().first, lower);
    EXPECT_EQ(WindowFromPoint(POINT{100 + 10, 100 + 10}), t) << "nothing beneath the transparent child but its parent";
    EnableWindow(lower, FALSE);
    EXPECT_EQ(WindowFromPoint(overlap), under) << "a disabled child is passed over";
    // lower is still disabled and upper still transparent, so hiding under leaves just the parent.
    ShowWindow(under, SW_HIDE);
    EXPECT_EQ(WindowFromPoint(overlap), t) << "a hidden child is passed over";
    (void)upper;
}

TEST_F(Input, FrameHitCodes) {
    HMENU bar = CreateMenu();
    AppendMenu(bar, MF_STRING, 1, "&File");
    // The menu bar and the vertical scroll bar are there so that HTMENU and HTVSCROLL have an area
    // to be found in. The window takes the menu over and destroys it with itself.
    HWND t = top(WS_OVERLAPPEDWINDOW | WS_VSCROLL, 100, 100, 400, 300, bar);
    RECT w;
    GetWindowRect(t, &w);
    // The client origin lies below the menu bar, so 5 pixels above it is menu and 5 below it is
    // client area, whatever the frame metrics are.
    POINT client{0, 0};
    ClientToScreen(t, &client);
    int frame = GetSystemMetrics(SM_CXFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
    // Points are built from the window edges and system metrics. The boxes in the caption are one
    // caption height wide, so stepping left by caption goes from the maximize box to the minimize
    // box. The points 10 pixels along an edge show that a corner reaches further than the frame is
    // thick.
    struct Case {
        POINT at;
        int code;
    } cases[] = {
        {{w.left + 1, w.top + 150}, HTLEFT},
        {{w.right - 1, w.top + 150}, HTRIGHT},
        {{w.left + 200, w.top + 1}, HTTOP},
        {{w.left + 200, w.bottom - 1}, HTBOTTOM},
        {{w.left + 1, w.top + 1}, HTTOPLEFT},
        {{w.left + 10, w.top + 1}, HTTOPLEFT},
        {{w.right - 2, w.top + 2}, HTTOPRIGHT},
        {{w.left + 1, w.bottom - 3}, HTBOTTOMLEFT},
        {{w.right - 1, w.bottom - 1}, HTBOTTOMRIGHT},
        {{w.right - 10, w.bottom - 2}, HTBOTTOMRIGHT},
        {{w.left + frame + 5, w.top + frame + 5}, HTSYSMENU},
        {{w.left + 200, w.top + frame + 5}, HTCAPTION},
        {{w.right - frame - 5, w.top + frame + 5}, HTMAXBUTTON},
        {{w.right - frame - caption - 5, w.top + frame + 5}, HTMINBUTTON},
        {{client.x + 5, client.y - 5}, HTMENU},
        {{client.x + 5, client.y + 5}, HTCLIENT},
        {{w.right - frame - 5, client.y + 100}, HTVSCROLL},
        {{w.right + 5, client.y + 100}, HTNOWHERE},
    };
    // The message is sent straight to the window, so even a point outside it can be asked about.
    // The cast reads the low 16 bits as signed, since hit codes may be negative.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<SHORT>(SendMessage(t, WM_NCHITTEST, 0, MAKELPARAM(c.at.x, c.at.y))), c.code)
            << "at " << c.at.x - w.left << "," << c.at.y - w.top;
    HWND dialogLike = top(WS_POPUP | WS_DLGFRAME, 600, 100, 200, 100);
    GetWindowRect(dialogLike, &w);
    EXPECT_EQ(SendMessage(dialogLike, WM_NCHITTEST, 0, MAKELPARAM(w.left + 1, w.top + 50)), HTBORDER) << "a dialog frame does not size";
}

TEST_F(Input, TheFrameSizesByBorderAndCornerAndMovesByCaption) {
    HWND t = top(WS_OVERLAPPEDWINDOW, 100, 100, 400, 300);
    RECT before, after;
    GetWindowRect(t, &before);
    // Creating the window can log a WM_SIZE of its own; clearing here makes the later check speak
    // for the drag alone.
    g_sizes.clear();
    // The grip is 2 pixels inside the corner and keeps that distance: 60 + 2 gives 62 more in
    // width, 40 + 2 gives 42 more in height.
    drag(POINT{before.right - 2, before.bottom - 2}, POINT{before.right + 60, before.bottom + 40});
    GetWindowRect(t, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right + 62);
    EXPECT_EQ(after.bottom, before.bottom + 42);
    ASSERT_FALSE(g_sizes.empty());
    RECT c;
    GetClientRect(t, &c);
    // The client rectangle starts at 0,0, so its right and bottom are the width and height packed
    // into lParam.
    EXPECT_EQ(g_sizes.back().second, MAKELPARAM(c.right, c.bottom)) << "WM_SIZE tells the window its new client size";
    // The left border: only the left edge moves.
    before = after;
    drag(POINT{before.left + 1, before.top + 150}, POINT{before.left + 31, before.top + 150});
    GetWindowRect(t, &after);
    EXPECT_EQ(after.left, before.left + 30);
    EXPECT_EQ(after.right, before.right);
    // Never below the smallest tracking size.
    before = after;
    // The pointer ends 500 pixels beyond the opposite edge, which would make the width negative if
    // nothing limited it.
    drag(POINT{before.right - 1, before.top + 150}, POINT{before.left - 500, before.top + 150});
    GetWindowRect(t, &after);
    EXPECT_EQ(after.right - after.left, GetSystemMetrics(SM_CXMINTRACK));
    // The caption moves the window.
    before = after;
    // The pointer travels 20 across and 40 down, and the whole window must follow by the same
    // amounts with its width unchanged.
    drag(POINT{before.left + 40, before.top + 10}, POINT{before.left + 60, before.top + 50});
    GetWindowRect(t, &after);
    EXPECT_EQ(after.left, before.left + 20);
    EXPECT_EQ(after.top, before.top + 40);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

TEST_F(Input, MinimizeMaximizeAndRestore) {
    HWND t = top(WS_OVERLAPPEDWINDOW, 100, 100, 400, 300);
    RECT normal, r;
    GetWindowRect(t, &normal);
    int frame = GetSystemMetrics(SM_CXFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
    click(POINT{normal.right - frame - 5, normal.top + frame + 5});  // the maximize box
    EXPECT_TRUE(IsZoomed(t));
    GetWindowRect(t, &r);
    // A maximized window is larger than the screen by its sizing frame on each side, so the
    // borders fall outside the visible area.
    EXPECT_EQ(r.left, -frame);
    EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN) + frame);
    // Fatal on purpose: back() on an empty vector is undefined, and the later back() calls rely on
    // this check too.
    ASSERT_FALSE(g_sizes.empty());
    EXPECT_EQ(g_sizes.back().first, static_cast<WPARAM>(SIZE_MAXIMIZED));
    WinSaveScreenPNG("pictures/input_maximized.png");
    // The rectangle is read again because the box has moved with the window: its x is now the
    // screen width minus 5.
    click(POINT{r.right - frame - 5, r.top + frame + 5});  // now the restore box
    EXPECT_FALSE(IsZoomed(t));
    GetWindowRect(t, &r);
    EXPECT_TRUE(EqualRect(&r, &normal));
    click(POINT{normal.right - frame - caption - 5, normal.top + frame + 5});  // the minimize box
    EXPECT_TRUE(IsIconic(t));
    EXPECT_EQ(g_sizes.back().first, static_cast<WPARAM>(SIZE_MINIMIZED));
    GetWindowRect(t, &r);
    EXPECT_GT(r.top, GetSystemMetrics(SM_CYSCREEN) - 100) << "the icon sits at the bottom of the screen";
    WinSaveScreenPNG("pictures/input_icon.png");
    POINT icon = middle(t);
    // click() is not used twice, as its pump() would handle the first press before the second was
    // given. Here both presses are waiting when dispatching starts.
    WinScreenMouse(WM_LBUTTONDOWN, icon.x, icon.y);
    WinScreenMouse(WM_LBUTTONUP, icon.x, icon.y);
    WinScreenMouse(WM_LBUTTONDOWN, icon.x, icon.y);  // a double click restores
    WinScreenMouse(WM_LBUTTONUP, icon.x, icon.y);
    pump();
    EXPECT_FALSE(IsIconic(t));
    GetWindowRect(t, &r);
    EXPECT_TRUE(EqualRect(&r, &normal));
    // Leaving the icon state reports SIZE_RESTORED, replacing the SIZE_MINIMIZED that was last in
    // the list.
    EXPECT_EQ(g_sizes.back().first, static_cast<WPARAM>(SIZE_RESTORED));
    // A double click on the caption maximizes.
    POINT cap{normal.left + 150, normal.top + frame + 5};
    for (int i = 0; i < 2; ++i) {
        WinScreenMouse(WM_LBUTTONDOWN, cap.x, cap.y);
        WinScreenMouse(WM_LBUTTONUP, cap.x, cap.y);
    }
    pump();
    EXPECT_TRUE(IsZoomed(t));
}

TEST_F(Input, SystemMenuByClickAndAltSpaceAndAltF4Closes) {
    HWND t = top(WS_OVERLAPPEDWINDOW, 100, 100, 400, 300);
    std::vector<UINT> states;
    UINT answer = SC_MAXIMIZE;
    // The hook stands in for the user's choice: what it returns is taken as the picked command.
    // Item states are read inside it, while the menu is open, and a filled states vector is also
    // the proof that it ran.
    WinSetTrackPopupMenuHook([&](HMENU menu, UINT, int, int, HWND owner) -> UINT {
        EXPECT_EQ(owner, t);
        EXPECT_EQ(menu, GetSystemMenu(t, FALSE));
        states = {GetMenuState(menu, SC_RESTORE, MF_BYCOMMAND), GetMenuState(menu, SC_MAXIMIZE, MF_BYCOMMAND)};
        return answer;
    });
    RECT r;
    GetWindowRect(t, &r);
    int frame = GetSystemMetrics(SM_CXFRAME);
    click(POINT{r.left + frame + 5, r.top + frame + 5});
    // Fatal, because the next lines index into states.
    ASSERT_EQ(states.size(), 2u) << "the click on the system menu box opens the system menu";
    EXPECT_TRUE(states[0] & MF_GRAYED) << "Restore is grayed for a normal window";
    EXPECT_FALSE(states[1] & MF_GRAYED);
    EXPECT_TRUE(IsZoomed(t)) << "the chosen command is carried out";
    // Alt+Space opens it from the keyboard; Restore is offered now.
    states.clear();
    // answer is captured by reference, so changing it here changes what the installed hook
    // returns.
    answer = SC_RESTORE;
    SetActiveWindow(t);
    SetFocus(t);
    // Space goes down and up while Alt is still held; releasing Alt first would make it a plain
    // space.
    WinPostKey(VK_MENU, TRUE);
    WinPostKey(VK_SPACE, TRUE);
    WinPostKey(VK_SPACE, FALSE);
    WinPostKey(VK_MENU, FALSE);
    pump();
    ASSERT_EQ(states.size(), 2u) << "Alt+Space opens the system menu";
    EXPECT_FALSE(states[0] & MF_GRAYED);
    EXPECT_FALSE(IsZoomed(t));
    // Alt+F4 closes the top-level window, also from a child with the focus.
    HWND edit = child(t, "EDIT", "", WS_BORDER, 10, 10, 100, 24, 5);
    // With the focus in the child the keys go to edit, yet t is the window that must close.
    // TearDown then skips t through its IsWindow check.
    SetFocus(edit);
    WinPostKey(VK_MENU, TRUE);
    WinPostKey(VK_F4, TRUE);
    WinPostKey(VK_F4, FALSE);
    WinPostKey(VK_MENU, FALSE);
    pump();
    EXPECT_FALSE(IsWindow(t));
}

TEST_F(Input, TheWheelScrollsAsTheScrollBarsLineSteps) {
    HWND t = top(WS_POPUP, 100, 100, 300, 200);
    // pane has no scroll bar of its own, so the wheel over it has to find the sibling bar, whose
    // notifications go to their common parent t.
    HWND pane = CreateWindow("InputTestWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, 280, 200, t, nullptr, GetModuleHandle(nullptr), nullptr);
    HWND bar = child(t, "SCROLLBAR", "", SBS_VERT, 280, 0, 20, 200, 7);
    SetScrollRange(bar, SB_CTL, 0, 100, FALSE);
    g_log.clear();
    POINT at = middle(pane);
    WinScreenWheel(-1, at.x, at.y);
    pump();
    int steps = 0;
    // pane logs through the same procedure, so the handle is compared too; a WM_VSCROLL sent to
    // pane would not count. Each match adds 1.
    for (auto& [h, m] : g_log) steps += h == t && m == WM_VSCROLL;
    EXPECT_EQ(steps, 4) << "three line steps and the end, to the window the scroll bar scrolls";
}

TEST_F(Input, AResizedScreenResizesTheWindowThatFillsIt) {
    // Matches the 1024 by 768 that TearDown restores, so the window covers the screen exactly;
    // with another starting size it would not be the case under test.
    HWND t = top(WS_OVERLAPPEDWINDOW, 0, 0, 1024, 768);
    HWND small = top(WS_OVERLAPPEDWINDOW, 100, 100, 200, 150);
    g_sizes.clear();
    WinScreenResize(1200, 900);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1200);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 900);
    // Fetched after the resize, so the surface measured is the one in use at the new size.
    cairo_surface_t* s = WinScreenSurface();
    EXPECT_EQ(cairo_image_surface_get_width(s), 1200);
    EXPECT_EQ(cairo_image_surface_get_height(s), 900);
    RECT r;
    GetWindowRect(t, &r);
    EXPECT_EQ(r.right, 1200);
    EXPECT_EQ(r.bottom, 900);
    ASSERT_FALSE(g_sizes.empty()) << "the window hears of its new size";
    GetWindowRect(small, &r);
    // The right edge stays at 100 + 200 = 300.
    EXPECT_EQ(r.right, 300) << "a window inside the screen keeps its place";
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1200);
    ReleaseDC(nullptr, dc);
}

}  // namespace
