// QVVIMBO.DLL as a host loads it: start-up registers the bar class, the table names the
// bar's window procedure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qvvimbo/qvvimbo.h"
#include "win/windows.h"

namespace {

// Loads the library at run time and works with it only through window classes, exported names and
// messages. The first test looks at what loading registers; the second builds a manager window
// inside a host window, gives it a callback and an icon library, makes a bar and opens the dialog
// for it. Windows are destroyed before the library is freed, because their procedures live in it.
TEST(VimboDll, StartUpRegistersTheBarClass) {
    const char* bin = getenv("PELLORA_BIN");
    std::string path = std::string(bin ? bin : ".") + "/QVVIMBO.DLL";
    HINSTANCE lib = LoadLibrary(path.c_str());
    ASSERT_FALSE(WinLoadFailed(lib));
    WNDCLASS wc{};
    ASSERT_TRUE(GetClassInfo(lib, "qvVimboBar", &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_OWNDC));
    EXPECT_EQ(wc.cbWndExtra, static_cast<int>(sizeof(void*)));  // window long 0 holds a pointer
    EXPECT_EQ(wc.hbrBackground, GetStockObject(WHITE_BRUSH));
    FARPROC proc = GetProcAddress(lib, "ICONBARPROC");
    ASSERT_TRUE(proc);
    char text[200];
    EXPECT_GT(LoadString(lib, 17, text, sizeof text), 0);
    EXPECT_STREQ(text, "qvManager01");
    // a bar window without its record answers as a plain window
    HWND w = CreateWindow("qvVimboBar", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, lib, nullptr);
    ASSERT_TRUE(w);
    EXPECT_EQ(SendMessage(w, WM_LBUTTONDOWN, 0, 0), 0);
    DestroyWindow(w);
    FreeLibrary(lib);
}

// Answers a hit test with the value it was handed and everything else with 0.
LRESULT quietHost(HWND, HWND, LPARAM, WORD code, LPARAM p1, LPARAM) { return code == ICBN_HITTEST ? p1 : 0; }

TEST(VimboDll, TheManagerWindowRunsTheConfigurationDialog) {
    const char* bin = getenv("PELLORA_BIN");
    HINSTANCE lib = LoadLibrary((std::string(bin ? bin : ".") + "/QVVIMBO.DLL").c_str());
    ASSERT_FALSE(WinLoadFailed(lib));
    WNDCLASS wc{};
    ASSERT_TRUE(GetClassInfo(lib, "qvManager01", &wc));
    // A global class can be used by other modules without naming the library's instance.
    EXPECT_TRUE(wc.style & CS_GLOBALCLASS);
    ASSERT_TRUE(GetClassInfo(lib, "qvIconsDialog", &wc));
    EXPECT_TRUE(GetProcAddress(lib, "MANAGERPROC"));
    EXPECT_TRUE(GetProcAddress(lib, "CONFIGUREPROC"));
    HWND host = CreateWindow("qvVimboBar", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, lib, nullptr);
    HWND mgr = CreateWindow("qvManager01", "", WS_CHILD, 0, 0, 0, 0, host, nullptr, lib, nullptr);
    ASSERT_TRUE(mgr);
    ICONBAR_HOST record{};
    record.notify = quietHost;
    EXPECT_EQ(SendMessage(mgr, ICB_SETHOST, 0, reinterpret_cast<LPARAM>(&record)), 1);
    EXPECT_EQ(SendMessage(mgr, ICB_LOADLIBRARY, 1,
                          reinterpret_cast<LPARAM>((std::string(bin ? bin : ".") + "/VIMBOSMP.DLL").c_str())),
              1);
    WORD bar = ICONBAR_BARID(SendMessage(mgr, ICB_CREATEBAR, 0, reinterpret_cast<LPARAM>(host)));
    EXPECT_EQ(bar, 1);
    std::string caption;
    LRESULT paletteRows = 0;
    // The hook must be in place before the configure message, whose send does not return until the
    // dialog has closed.
    WinSetDialogHook([&](HWND dialog, LPCSTR) {
        char text[64] = {};
        GetWindowText(dialog, text, sizeof text);
        caption = text;
        paletteRows = SendDlgItemMessage(dialog, 111, CB_GETCOUNT, 0, 0);
        WinDlgClick(dialog, IDCANCEL);
    });
    // The result is 1 although the dialog was cancelled: it tells that the dialog ran, not that
    // something changed.
    EXPECT_EQ(SendMessage(mgr, ICB_CONFIGURE, bar, 0), 1);
    WinSetDialogHook(nullptr);
    EXPECT_EQ(caption, "Vimbo");
    EXPECT_EQ(paletteRows, 5);  // Floating, Left, Top, Right, Bottom
    EXPECT_EQ(SendMessage(mgr, ICB_CONFIGURE, 7, 0), 0);  // no such bar
    DestroyWindow(mgr);
    DestroyWindow(host);
    FreeLibrary(lib);
}

}  // namespace
