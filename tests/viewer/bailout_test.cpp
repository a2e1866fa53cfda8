// The bail-out protocol across a loaded plug-in, and the path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kq/kqutil.h"
#include "win/windows.h"

namespace {

using RunProc = int (*)(int, WORD);
using CountProc = int (*)();

// An outermost entry point as the protocol has it: registers only at depth 0, catches
// only what it registered for.
struct Entry {
    // Calls of run() under way on this Entry; above 0, a nested call leaves the registering to the
    // outermost one.
    int depth = 0;
    int caught = 0;  // code delivered, 0 for none
    template <typename Work>
    int run(Work work) {
        int token;
        // Stays false when the push returns 0, which it does while another entry's target is
        // registered.
        bool mine = false;
        if (depth == 0) mine = UTPUSHBAILOUT(&token) != 0;
        try {
            ++depth;
            int r = work();
            --depth;
            if (mine) UTPOPBAILOUT();
            return r;
        } catch (const BailOut& b) {
            // Without a registration of its own this entry is not the target, so the exception
            // goes on to the one further out.
            if (!mine) throw;
            // The throw skipped every --depth on its way, so the count is set to 0, not lowered by
            // one. There is no pop here because raising the bail-out has already cleared the
            // target.
            depth = 0;
            caught = b.code;
            return -1000;
        }
    }
};

// Loads the plug-in for each test and fetches its two functions, one by ordinal and one by name.
// Tests count on starting with no target registered.
class Bail : public ::testing::Test {
protected:
    HINSTANCE lib = nullptr;
    RunProc run = nullptr;
    CountProc unwound = nullptr;
    void SetUp() override {
        lib = LoadLibrary(KQVSBAIL_PATH);
        ASSERT_FALSE(WinLoadFailed(lib));
        run = WinProcAs<RunProc>(GetProcAddress(lib, MAKEINTRESOURCE(1)));
        unwound = WinProcAs<CountProc>(GetProcAddress(lib, "bailunwound"));
        ASSERT_TRUE(run && unwound);
    }
    void TearDown() override {
        // A test may end with its target still registered; clearing it keeps a later bail-out from
        // being thrown to a frame that is gone.
        UTPOPBAILOUT();
        FreeLibrary(lib);
    }
};

TEST_F(Bail, ThrownThroughPluginFramesToTheRegisteredTarget) {
    Entry e;
    // The plug-in keeps a running count, so the test compares the difference and not the total.
    int before = unwound();
    EXPECT_EQ(e.run([&] { return run(5, UTBAIL_NOMEMORY); }), -1000);
    EXPECT_EQ(e.caught, UTBAIL_NOMEMORY);
    EXPECT_EQ(unwound() - before, 6);  // every plug-in frame was unwound
    EXPECT_EQ(e.depth, 0);
    // The target was cleared before the unwind: a bail-out now returns to its caller.
    EXPECT_EQ(run(2, 3), 9);
}

TEST_F(Bail, CodeZeroArrivesAsMinusOne) {
    Entry e;
    // Entry uses 0 for nothing caught, so a code of 0 has to arrive as another value to be
    // noticed.
    e.run([&] { return run(0, 0); });
    EXPECT_EQ(e.caught, UTBAIL_UNKNOWN);
}

TEST_F(Bail, WithoutTargetTheCallReturns) { EXPECT_EQ(run(3, 2), 10); }

TEST_F(Bail, NestedEntryWorksUnderTheOuterTarget) {
    Entry outer, inner;
    int token;
    outer.run([&] {
        EXPECT_EQ(UTPUSHBAILOUT(&token), 0);  // already registered: nothing changes
        // inner is at depth 0 and tries to register, but the target of outer stands; inner
        // therefore rethrows and only outer records the code.
        return inner.run([&] { return run(1, UTBAIL_TEMPFILE); });
    });
    EXPECT_EQ(inner.caught, 0);
    EXPECT_EQ(outer.caught, UTBAIL_TEMPFILE);
}

TEST_F(Bail, FaultCallbackOnlyWithTarget) {
    EXPECT_EQ(EXCEPTIONHANDLER(0), 0);
    EXPECT_EQ(EXCEPTIONHANDLER(13), 0);
    Entry e;
    e.run([&] { return int(EXCEPTIONHANDLER(0)); });
    EXPECT_EQ(e.caught, UTBAIL_DIVIDEFAULT);
    e.run([&] { return int(EXCEPTIONHANDLER(13)); });
    EXPECT_EQ(e.caught, UTBAIL_GPFAULT);
    // run() leaves caught alone on a normal return, so the earlier code is wiped first. 0x800D is
    // 13 with the top bit set; neither it nor 6 is turned into a bail-out.
    e.caught = 0;
    e.run([&] { return int(EXCEPTIONHANDLER(0x800D)) + int(EXCEPTIONHANDLER(6)); });
    EXPECT_EQ(e.caught, 0);
}

TEST(Paths, FileAndDirectoryParts) {
    // In each row the two parts joined give the path again. A slash or a drive's colon ends the
    // directory as a backslash does, but a lone leading backslash does not: all of \B.TXT counts
    // as the file.
    struct {
        const char* path;
        const char* file;
        const char* dir;
    } cases[] = {
        {"C:\\A\\B.TXT", "B.TXT", "C:\\A\\"},
        {"A:B.TXT", "B.TXT", "A:"},
        {"B.TXT", "B.TXT", ""},
        {"\\B.TXT", "\\B.TXT", ""},
        {"/tmp/x/B.TXT", "B.TXT", "/tmp/x/"},
    };
    for (auto& c : cases) {
        char buf[64], out[64];
        std::strcpy(buf, c.path);
        EXPECT_STREQ(UTGETFILENAMEFROMPATH(buf), c.file) << c.path;
        UTGETDIRNAMEFROMPATH(buf, out);
        EXPECT_STREQ(out, c.dir) << c.path;
    }
}

}  // namespace

namespace {

LRESULT plainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

TEST(WindowServices, TopParentEnableTopsAndCursor) {
    WNDCLASS wc{};
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = "UtPlain";
    RegisterClass(&wc);
    HWND top = CreateWindow("UtPlain", "", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindow("UtPlain", "", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    HWND grandchild = CreateWindow("UtPlain", "", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
    HWND owned = CreateWindow("UtPlain", "", WS_POPUP, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    EXPECT_EQ(UTGETTOPPARENT(grandchild), top);
    EXPECT_EQ(UTGETTOPPARENT(top), top);
    EXPECT_EQ(UTGETTOPPARENT(owned), owned);  // a pop-up stops the walk
    UTENABLETOPS(FALSE);
    EXPECT_FALSE(IsWindowEnabled(top));
    // IsWindowEnabled reports a window's own state, so a child still reads as enabled under a
    // disabled parent.
    EXPECT_TRUE(IsWindowEnabled(child));
    UTENABLETOPS(TRUE);
    EXPECT_TRUE(IsWindowEnabled(top));
    UTSETCURSOR(2);
    // The call returns the cursor it replaces, here the wait cursor that the value 2 had set.
    EXPECT_EQ(UTSETCURSOR(1), LoadCursor(nullptr, IDC_WAIT));
    std::vector<std::pair<std::string, DWORD>> helps;
    WinSetHelpHook([&](HWND h, LPCSTR file, UINT cmd, DWORD data) {
        EXPECT_EQ(cmd, UINT(HELP_CONTEXT));
        helps.push_back({std::string(file) + (h == top ? "@top" : "@none"), data});
        return TRUE;
    });
    UTHELP(4);  // no help info yet: nothing
    UTSETHELPINFO(const_cast<char*>("A.HLP"), top);
    UTSETHELPINFO(const_cast<char*>("B.HLP"), child);  // set before with a window: kept
    UTHELP(5);
    DestroyWindow(top);
    UTHELP(6);  // the window is gone: help goes to no window
    // The hook refers to the local helps and top, so it is removed before they go out of scope.
    WinSetHelpHook(nullptr);
    EXPECT_EQ(helps, (std::vector<std::pair<std::string, DWORD>>{{"A.HLP@top", 5}, {"A.HLP@none", 6}}));
}

TEST(WindowServices, StandardFontsAreShared) {
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(UTISDEVICEMONO(screen), 0);
    HDC mono = CreateCompatibleDC(screen);
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(mono, bm);
    EXPECT_EQ(UTISDEVICEMONO(mono), 1);
    // The bitmap has to leave the device context before it can be deleted.
    SelectObject(mono, old);
    DeleteObject(bm);
    DeleteDC(mono);
    ReleaseDC(nullptr, screen);
    UTSTANDARDFONT a{}, b{};
    UTGETSTANDARDFONT(nullptr, &a);
    // The second request counts as a second use, so the fonts are deleted only at the second
    // release.
    UTGETSTANDARDFONT(nullptr, &b);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.bold, b.bold);
    EXPECT_NE(a.normal, a.bold);
    EXPECT_GT(a.height, 0);
    UTRELEASESTANDARDFONT();
    EXPECT_NE(GetObjectType(a.normal), 0);  // still in use once
    UTRELEASESTANDARDFONT();
    EXPECT_EQ(GetObjectType(a.normal), 0);
}

}  // namespace
