// FIGMGR.DLL loads with the font mapper from its own directory and offers its procedure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "alloccount.h"
#include "figmgr/figmgr.h"
#include "win/module.h"

TEST(FigMgrDll, LoadsAndRegistersTheClass) {
    HINSTANCE h = LoadLibrary("FIGMGR.DLL");
    ASSERT_FALSE(WinLoadFailed(h));
    auto proc = WinProcAs<WNDPROC>(GetProcAddress(h, "FIGMGRPROC"));
    ASSERT_NE(proc, nullptr);
    EXPECT_NE(GetModuleHandle("IvrFont"), nullptr);
    WNDCLASS wc{};
    EXPECT_TRUE(GetClassInfo(h, "FigMgr", &wc));
    EXPECT_EQ(wc.cbWndExtra, FM_WNDEXTRA);
    FreeLibrary(h);
}

// Without IvrFont.dll beside it the library does not load.
TEST(FigMgrDll, DoesNotLoadWithoutTheFontMapper) {
    HINSTANCE h = LoadLibrary("FIGMGR.DLL");
    ASSERT_FALSE(WinLoadFailed(h));
    char path[1024] = {};
    GetModuleFileName(h, path, sizeof path);
    FreeLibrary(h);
    char tmpl[] = "/tmp/figmgr-alone-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::filesystem::copy_file(path, dir + "/FIGMGR.DLL");
    HINSTANCE alone = LoadLibrary((dir + "/FIGMGR.DLL").c_str());
    EXPECT_TRUE(WinLoadFailed(alone));
    if (!WinLoadFailed(alone)) FreeLibrary(alone);
    // with the font mapper beside it, the same file loads
    std::filesystem::path font = std::filesystem::path(path).parent_path() / "IvrFont.DLL";
    std::filesystem::copy_file(font, dir + "/IvrFont.DLL");
    HINSTANCE both = LoadLibrary((dir + "/FIGMGR.DLL").c_str());
    EXPECT_FALSE(WinLoadFailed(both));
    if (!WinLoadFailed(both)) FreeLibrary(both);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A host that unloads the library and loads it again (as hosts do) gets the drawing class
// registered anew, with the procedure of the copy now loaded, and nothing left behind.
TEST(FigMgrDll, UnloadedAndLoadedAgainLeavesNothingBehind) {
    size_t before = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == 1) before = LiveAllocations();
        HINSTANCE h = LoadLibrary("FIGMGR.DLL");
        ASSERT_FALSE(WinLoadFailed(h));
        WNDCLASS wc{};
        ASSERT_TRUE(GetClassInfo(h, "FigMgr", &wc));
        EXPECT_EQ(wc.lpfnWndProc, WinProcAs<WNDPROC>(GetProcAddress(h, "FIGMGRPROC"))) << i;
        HWND w = CreateWindow("FigMgr", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr) << i;
        DestroyWindow(w);
        FreeLibrary(h);
    }
    EXPECT_EQ(LiveAllocations(), before);
}
