#include <thread>

#include "fixture.h"

namespace {
using namespace usertest;
using Messages = UserTest;

TEST_F(Messages, SentRunsAtOncePostedWaitsInOrderPaintLast) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    pump();  // the first paint
    log().clear();
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));  // valid: no WM_PAINT
    InvalidateRect(h, nullptr, FALSE);
    PostMessage(h, WM_USER, 1, 0);
    PostMessage(h, WM_USER + 1, 2, 0);
    EXPECT_EQ(SendMessage(h, WM_USER + 2, 3, 0), 77);
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_USER + 2}));  // sent: handled before returning
    std::vector<UINT> got;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        got.push_back(m.message);
        DispatchMessage(&m);
        if (got.size() > 10) break;
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_PAINT}));
    // PM_NOREMOVE leaves a posted message; a filter skips others.
    PostMessage(h, WM_USER, 0, 0);
    PostMessage(h, WM_USER + 1, 0, 0);
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
}

TEST_F(Messages, PaintOnlyWhenInvalidAndVisible) {
    HWND h = make(WS_POPUP, 0, 0, 50, 50);  // hidden
    MSG m;
    InvalidateRect(h, nullptr, TRUE);
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    ShowWindow(h, SW_SHOW);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
    // Not validated yet: still there after being taken.
    EXPECT_TRUE(PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    ValidateRect(h, nullptr);
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    // UpdateWindow paints at once, then nothing is pending.
    RECT part{10, 10, 20, 20};
    InvalidateRect(h, &part, TRUE);
    RECT u;
    EXPECT_TRUE(GetUpdateRect(h, &u, FALSE));
    EXPECT_TRUE(EqualRect(&u, &part));
    log().clear();
    UpdateWindow(h);
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
    UpdateWindow(h);
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(Messages, TimersFireOnClockAdvance) {
    HWND h = make(WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(SetTimer(h, 5, 100, nullptr), 5u);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    WinAdvanceClock(99);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    WinAdvanceClock(1);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // one per period
    WinAdvanceClock(350);  // missed periods collapse into one message
    EXPECT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    // A posted message comes before a due timer.
    WinAdvanceClock(100);
    PostMessage(h, WM_USER, 0, 0);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    EXPECT_TRUE(KillTimer(h, 5));
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(KillTimer(h, 5));

    // Without a window: USER picks the id; DispatchMessage calls the procedure.
    static int calls;
    static UINT seenId;
    calls = 0;
    UINT id = SetTimer(nullptr, 0, 500, [](HWND, UINT, UINT timer, DWORD) {
        ++calls;
        seenId = timer;
    });
    ASSERT_NE(id, 0u);
    WinAdvanceClock(500);
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    DispatchMessage(&m);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenId, id);
    // GetMessage moves the manual clock to the next timer instead of waiting.
    DWORD before = GetTickCount();
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(GetTickCount() - before, 500u);
    EXPECT_TRUE(KillTimer(nullptr, id));
    // Waiting for one window ignores what belongs to others: -1, not a hang.
    HWND other = make(WS_POPUP, 0, 0, 10, 10);
    SetTimer(other, 9, 10, nullptr);
    PostMessage(other, WM_USER, 0, 0);
    WinAdvanceClock(10);
    EXPECT_EQ(GetMessage(&m, h, 0, 0), -1);
    DestroyWindow(other);
    // Nothing left to wait for: -1, not a hang. A destroyed window's timers go with it.
    SetTimer(h, 1, 10, nullptr);
    DestroyWindow(h);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), -1);
}

TEST_F(Messages, QuitEndsTheLoopAfterPostedMessages) {
    HWND h = make(WS_POPUP, 0, 0, 10, 10);
    PostMessage(h, WM_USER, 0, 0);
    PostQuitMessage(3);
    MSG m;
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 3u);
}

}  // namespace

namespace {
using namespace usertest;

TEST_F(UserTest, RealClockWaitsForTimersAndOtherThreads) {
    WinUseRealClock();
    HWND h = make(WS_POPUP, 0, 0, 10, 10);
    SetTimer(h, 1, 5, nullptr);
    MSG m;
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    KillTimer(h, 1);
    std::thread poster([h] { PostMessage(h, WM_USER + 1, 4, 0); });
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));  // woken by the other thread
    poster.join();
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(m.wParam, 4u);
}

}  // namespace
