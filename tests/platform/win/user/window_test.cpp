/*
 * Checks window management through the plain USER calls: creation and destruction, window words,
 * geometry, focus, input, message boxes and system values. Windows come from the fixture's make(),
 * and the messages they receive are read back from log() or messages(). A test clears the log just
 * before the action it looks at, so that only that action's messages are compared. Posted keys and
 * mouse events reach the log only after pump() or a message loop has run. Callbacks handed to the
 * API as plain function pointers cannot capture, so they share state with their test through
 * static variables.
 */
#include <cstring>

#include "fixture.h"

namespace {
using namespace usertest;
using Window = UserTest;

TEST_F(Window, CreationAndDestructionOrder) {
    HWND top = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200);
    ASSERT_TRUE(IsWindow(top));
    EXPECT_EQ(messages(top), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
    HWND child = make(WS_CHILD | WS_VISIBLE, 5, 5, 50, 50, top, 101);
    HWND grand = make(WS_CHILD, 1, 1, 10, 10, child, 7);
    log().clear();
    EXPECT_TRUE(DestroyWindow(top));
    // WM_DESTROY goes from the parent down, while the children still exist, and WM_NCDESTROY comes
    // back from the deepest child up. Other messages are filtered out, so only this order is
    // compared.
    std::vector<std::pair<HWND, UINT>> order;
    for (const Logged& e : log())
        if (e.msg == WM_DESTROY || e.msg == WM_NCDESTROY) order.push_back({e.hwnd, e.msg});
    std::vector<std::pair<HWND, UINT>> want = {{top, WM_DESTROY},     {child, WM_DESTROY},    {grand, WM_DESTROY},
                                               {grand, WM_NCDESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(order, want);
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(grand));
    EXPECT_FALSE(DestroyWindow(top));
    // A live window answers this message with 77, so 0 shows that the window procedure was not
    // reached.
    EXPECT_EQ(SendMessage(child, WM_USER + 2, 0, 0), 0);  // a dead handle is refused
}

TEST_F(Window, CreateFailsWhenCreateAnswersMinusOne) {
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_CREATE) return -1;
        return DefWindowProc(h, m, w, l);
    };
    wc.lpszClassName = "RefusingClass";
    // A global class can be found by callers that pass no instance, as the creations below do.
    wc.style = CS_GLOBALCLASS;
    RegisterClass(&wc);
    EXPECT_EQ(RegisterClass(&wc), 0);  // already there
    // Class names are matched without regard to case, so this finds the class above; the -1
    // answered to WM_CREATE is what makes the creation return null.
    EXPECT_EQ(CreateWindow("refusingclass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateWindow("NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    // A module's own class is not another module's.
    EXPECT_EQ(CreateWindow("TestRecorder", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandle("USER"), nullptr),
              nullptr);
    EXPECT_EQ(CreateWindow("TestRecorder", "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandle(nullptr), nullptr),
              nullptr);  // a child needs a parent
}

TEST_F(Window, WordsExtraBytesAndSubclassing) {
    HWND h = make(WS_POPUP, 0, 0, 100, 100);
    // The setters return the previous value, so the zeros here also show that the extra bytes
    // start out cleared. The word takes bytes 0 and 1, the long 4 to 7 and the pointer 8 to 15, so
    // none overlaps another.
    EXPECT_EQ(SetWindowWord(h, 0, 0x1234), 0);
    EXPECT_EQ(GetWindowWord(h, 0), 0x1234);
    EXPECT_EQ(SetWindowLong(h, 4, -5), 0);
    EXPECT_EQ(GetWindowLong(h, 4), -5);
    int object = 0;
    SetWindowLongPtr(h, 8, reinterpret_cast<LONG_PTR>(&object));
    EXPECT_EQ(reinterpret_cast<int*>(GetWindowLongPtr(h, 8)), &object);
    // A word at 15 would need bytes 15 and 16, and a pointer at 12 would need 12 to 19; the last
    // valid byte is 15.
    EXPECT_EQ(GetWindowWord(h, 15), 0);  // past the 16 bytes: refused
    EXPECT_EQ(SetWindowLongPtr(h, 12, 1), 0);
    EXPECT_EQ(GetClassWord(h, GCW_CBWNDEXTRA), 16);
    SetClassWord(h, 0, 0xBEEF);
    EXPECT_EQ(GetClassWord(h, 0), 0xBEEF);
    EXPECT_EQ(GetWindowLong(h, GWL_STYLE) & WS_POPUP, static_cast<LONG_PTR>(WS_POPUP));

    static WNDPROC previous;
    static int seen;
    // Static variables keep their value when the test is repeated in one run, so the count is
    // reset here.
    seen = 0;
    auto sub = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 2) ++seen;
        return CallWindowProc(previous, w, m, wp, lp);
    };
    // The unary plus turns the lambda into a function pointer, which can then be cast to an
    // integer. The call returns the procedure it replaced, and the subclass needs that to pass
    // messages on.
    previous = reinterpret_cast<WNDPROC>(SetWindowLong(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(+sub)));
    EXPECT_EQ(previous, &RecordingProc);
    // The 77 comes from RecordingProc, so the message went through the subclass and on to the
    // original procedure.
    EXPECT_EQ(SendMessage(h, WM_USER + 2, 0, 0), 77);
    EXPECT_EQ(seen, 1);
    SetWindowLong(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    SendMessage(h, WM_USER + 2, 0, 0);
    // With the old procedure back in place, the subclass no longer counts.
    EXPECT_EQ(seen, 1);
}

TEST_F(Window, GeometryTextAndRelations) {
    HWND top = make(WS_POPUP | WS_BORDER | WS_VISIBLE, 100, 50, 202, 152);
    RECT rc;
    GetClientRect(top, &rc);
    // The border takes one pixel on each side: 202 - 2 = 200 and 152 - 2 = 150.
    EXPECT_EQ(rc.right, 200);
    EXPECT_EQ(rc.bottom, 150);
    HWND child = make(WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, top, 42);
    GetWindowRect(child, &rc);
    EXPECT_EQ(rc.left, 111);  // 100 + border 1 + 10
    EXPECT_EQ(rc.top, 71);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 111);
    ScreenToClient(top, &p);
    // The parent's client area starts at 101, 51 on the screen, so 111, 71 becomes 10, 20, the
    // position the child was created with.
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    EXPECT_EQ(GetDlgItem(top, 42), child);
    EXPECT_EQ(GetDlgCtrlID(child), 42);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_TRUE(IsChild(top, child));
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{15, 25}), child);
    EXPECT_EQ(WindowFromPoint(POINT{112, 72}), child);

    log().clear();
    MoveWindow(child, 0, 0, 60, 40, TRUE);
    EXPECT_EQ(messages(child), (std::vector<UINT>{WM_MOVE, WM_SIZE}));
    // WM_SIZE comes last and carries the client size. The child has no border, so that equals the
    // full 60 by 40.
    EXPECT_EQ(log().back().lParam, MAKELPARAM(60, 40));

    char text[16];
    EXPECT_TRUE(SetWindowText(top, "Viewer"));
    EXPECT_EQ(GetWindowTextLength(top), 6);
    // The size of 4 includes the terminating zero, which leaves room for three characters.
    EXPECT_EQ(GetWindowText(top, text, 4), 3);
    EXPECT_STREQ(text, "Vie");
    EXPECT_EQ(FindWindow("testrecorder", "Viewer"), top);

    HWND inner = make(WS_CHILD, 0, 0, 5, 5, child, 43);
    static std::vector<HWND> seen;
    seen.clear();
    EXPECT_TRUE(EnumChildWindows(top, [](HWND w, LPARAM) -> BOOL { seen.push_back(w); return TRUE; }, 0));
    // The enumeration goes down into grandchildren, each parent before its own children.
    EXPECT_EQ(seen, (std::vector<HWND>{child, inner}));
    seen.clear();
    // A callback that answers FALSE ends the enumeration after that window, and the FALSE becomes
    // the result of the call.
    EXPECT_FALSE(EnumChildWindows(top, [](HWND w, LPARAM) -> BOOL { seen.push_back(w); return FALSE; }, 0));
    EXPECT_EQ(seen.size(), 1u);

    HWND popup = make(WS_POPUP, 0, 0, 10, 10, child);  // owned by the top-level window of child
    EXPECT_EQ(GetWindow(popup, GW_OWNER), top);
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(popup));  // owned windows go with their owner
}

TEST_F(Window, ShowEnableFocusAndKeys) {
    HWND top = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HWND a = make(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, 1);
    HWND b = make(WS_CHILD | WS_VISIBLE, 20, 0, 10, 10, top, 2);
    log().clear();
    SetFocus(a);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    // The first SetFocus logs only a gain. The second tells the losing window first, with the
    // gaining window in wParam, and then the gaining one.
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_SETFOCUS, WM_KILLFOCUS, WM_SETFOCUS}));
    EXPECT_EQ(log()[1].wParam, reinterpret_cast<WPARAM>(b));
    // EnableWindow reports whether the window was disabled before the call: FALSE now, TRUE on the
    // next call.
    EXPECT_FALSE(EnableWindow(b, FALSE));
    EXPECT_EQ(GetFocus(), nullptr);  // a disabled window loses the focus
    EXPECT_TRUE(EnableWindow(b, TRUE));
    EXPECT_TRUE(IsWindowEnabled(b));
    EXPECT_TRUE(ShowWindow(a, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(a));
    ShowWindow(top, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(b));  // hidden with its parent
    ShowWindow(top, SW_SHOW);

    SetFocus(b);
    pump();
    log().clear();
    WinPostKey(VK_SHIFT, TRUE);
    WinPostKey('Q', TRUE);
    // The key state is checked before any message is fetched, so posting the key has already
    // changed it.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    MSG m;
    // TranslateMessage queues the WM_CHAR, which lies in the same key range and is picked up by a
    // later turn of this loop. The releases are posted after the loop, so the character comes
    // before them.
    while (PeekMessage(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    WinPostKey('Q', FALSE);
    WinPostKey(VK_SHIFT, FALSE);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    pump();
    std::vector<std::pair<UINT, WPARAM>> keys;
    for (const Logged& e : log()) keys.push_back({e.msg, e.wParam});
    std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'Q'}, {WM_CHAR, 'Q'}, {WM_KEYUP, 'Q'}, {WM_KEYUP, VK_SHIFT}};
    EXPECT_EQ(keys, want);
    // Capture routes the mouse to the capturing window in its own coordinates.
    SetCapture(a);
    log().clear();
    WinPostMouse(b, WM_LBUTTONDOWN, 1, 2);
    pump();
    ReleaseCapture();
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].hwnd, a);
    // Window b starts 20 pixels to the right of a, so 1, 2 in b is 21, 2 in a.
    EXPECT_EQ(log()[0].lParam, MAKELPARAM(21, 2));
    EXPECT_EQ(log()[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
    WinPostMouse(b, WM_LBUTTONUP, 1, 2);
    pump();
    // Without capture the window picks the cursor: its class cursor.
    SetClassLong(b, GCW_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursor(nullptr, IDC_IBEAM)));
    SetCursor(nullptr);
    WinPostMouse(b, WM_MOUSEMOVE, 3, 3);
    // Read before pump(), so the cursor is chosen when the mouse event is posted.
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_IBEAM));
    // The cursor belongs to the class, so leaving it set would affect other windows of that class.
    SetClassLong(b, GCW_HCURSOR, 0);
    pump();
}

TEST_F(Window, MessageBoxAnswersDefaultOrHook) {
    EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    // There is no third button here, so the default falls back to the first one.
    EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL | MB_DEFBUTTON3), IDOK);
    std::string seen;
    WinSetMessageBoxHook([&](HWND, LPCSTR text, LPCSTR caption, UINT type) {
        seen = std::string(caption) + ":" + text + ":" + std::to_string(type & MB_ICONMASK);
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBox(nullptr, "Specified position is out of the range.", "MicroScroll", MB_OK | MB_ICONEXCLAMATION),
              IDCANCEL);
    // MB_ICONEXCLAMATION is 0x30, which is 48 in decimal.
    EXPECT_EQ(seen, "MicroScroll:Specified position is out of the range.:48");
    // The hook refers to the local string above, so it is removed before that string goes out of
    // scope.
    WinSetMessageBoxHook(nullptr);
}

TEST_F(Window, SystemColoursMetricsAndRects) {
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(128, 128, 128));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
    EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 18);
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(999), 0);
    RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, r;
    EXPECT_TRUE(IntersectRect(&r, &a, &b));
    RECT want{5, 5, 10, 10};
    EXPECT_TRUE(EqualRect(&r, &want));
    EXPECT_TRUE(UnionRect(&r, &a, &b));
    EXPECT_EQ(r.right, 20);
    EXPECT_FALSE(PtInRect(&a, POINT{10, 5}));  // right edge is outside
    RECT c{0, 0, 10, 10}, cut{0, 0, 4, 10};
    SubtractRect(&r, &c, &cut);
    // The cut covers the full height of c, so what remains is still one rectangle, from 4 to 10.
    EXPECT_EQ(r.left, 4);
}

}  // namespace
