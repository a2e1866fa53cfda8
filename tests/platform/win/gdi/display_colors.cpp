// An emulated 16- or 256-colour display: device figures and colours snapping to the
// display's colours. The setting is read once, so each depth is its own test program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "win/gdi.h"

namespace {

// Set before the first GDI call, in case the test runs outside ctest.
const int kSet = setenv("WIN_DISPLAY_COLORS", DISPLAY_COLORS == 16 ? "16" : "256", 1);

TEST(DisplayColors, DeviceFiguresAndSnapping) {
    (void)kSet;
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 4, 4);
    SelectObject(mem, bm);
    BITMAP info{};
    GetObject(bm, sizeof info, &info);
    if (DISPLAY_COLORS == 16) {
        EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 4);
        EXPECT_EQ(GetDeviceCaps(screen, NUMCOLORS), 16);
        EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
        EXPECT_EQ(info.bmBitsPixel, 4);
        EXPECT_EQ(SetPixel(mem, 0, 0, RGB(250, 10, 10)), RGB(255, 0, 0));
        EXPECT_EQ(GetNearestColor(mem, RGB(100, 100, 100)), RGB(128, 128, 128));
    } else {
        EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
        EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
        EXPECT_NE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
        EXPECT_EQ(info.bmBitsPixel, 8);
        EXPECT_EQ(SetPixel(mem, 0, 0, RGB(250, 10, 10)), RGB(255, 0, 0));
        EXPECT_EQ(SetPixel(mem, 1, 0, RGB(52, 100, 150)), RGB(51, 102, 153)) << "the colour cube";
    }
    // A logical palette's own colours stay exact when it is selected.
    struct {
        LOGPALETTE lp;
    } pal{{0x300, 1, {{17, 34, 51, 0}}}};
    HPALETTE hp = CreatePalette(&pal.lp);
    SelectPalette(mem, hp, FALSE);
    RealizePalette(mem);
    EXPECT_EQ(SetPixel(mem, 2, 0, PALETTEINDEX(0)), RGB(17, 34, 51));
    SelectPalette(mem, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteObject(hp);
    DeleteDC(mem);
    DeleteObject(bm);
    DeleteDC(screen);
}

}  // namespace
