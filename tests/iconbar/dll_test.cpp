// QVVIMBO.DLL as a host loads it: start-up registers the bar class, the table names the
// bar's window procedure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win/windows.h"

namespace {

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

}  // namespace
