// FIGMGR.DLL loads with the font mapper from its own directory and offers its procedure.
#include <gtest/gtest.h>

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
