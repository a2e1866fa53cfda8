// The composed screen: windows in z order with their frames, drawing on the screen that
// stays, the caret blinking on the clock.
#include <cairo.h>

#include <gtest/gtest.h>

#include "classes.h"
#include "win/windows.h"

namespace {

// Reads one pixel of the composed screen as a COLORREF. The surface is fetched afresh on each
// call, so a check sees what the calls before it changed, and it is flushed because its memory is
// read directly. The stride counts bytes, so the row is found before the cast to 32-bit pixels.
// Cairo keeps red in bits 16 to 23 while a COLORREF keeps it in the low byte, hence the repacking.
// The coordinates are not range checked.
COLORREF pixel(int x, int y) {
    cairo_surface_t* s = WinScreenSurface();
    cairo_surface_flush(s);
    auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    uint32_t p = row[x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

LRESULT CALLBACK Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is made manual before any window exists, so that time moves only when a test
        // advances it.
        WinUseManualClock(10000, 0);
        ASSERT_TRUE(usertest::registerClass("ScreenTestWindow", Plain, 0, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)));
        HMENU bar = CreateMenu();
        AppendMenu(bar, MF_STRING, 1, "&File");
        AppendMenu(bar, MF_STRING, 2, "&View");
        back_ = CreateWindow("ScreenTestWindow", "Back Window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 300, nullptr,
                             bar, GetModuleHandle(nullptr), nullptr);
        front_ = CreateWindow("ScreenTestWindow", "Front", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 300, 200, 200, 120,
                              nullptr, nullptr, GetModuleHandle(nullptr), nullptr);
    }
    void TearDown() override {
        DestroyWindow(front_);
        DestroyWindow(back_);
        WinUseRealClock();
    }
    HWND back_{}, front_{};
};

TEST_F(Screen, WindowsInZOrderWithFrames) {
    EXPECT_EQ(pixel(5, 5), GetSysColor(COLOR_BACKGROUND));
    EXPECT_EQ(pixel(40, 40), GetSysColor(COLOR_WINDOWFRAME));
    POINT c{10, 10};
    ClientToScreen(back_, &c);
    EXPECT_EQ(pixel(c.x, c.y), GetSysColor(COLOR_WINDOW));
    RECT fr;
    GetWindowRect(front_, &fr);
    EXPECT_EQ(pixel(fr.left + 60, fr.top + 8), GetSysColor(COLOR_ACTIVECAPTION)) << "the front window is active";
    // Ten pixels below the back window's top edge at 40, inside its caption, and left of the front
    // window, which starts at 300.
    EXPECT_EQ(pixel(120, 50), GetSysColor(COLOR_INACTIVECAPTION));
    EXPECT_TRUE(WinSaveScreenPNG("pictures/screen_two_windows.png"));
    BringWindowToTop(back_);
    SetActiveWindow(back_);
    EXPECT_EQ(pixel(fr.left + 60, fr.top + 30), GetSysColor(COLOR_WINDOW));  // the back window's client now covers it
}

TEST_F(Screen, DrawingOnTheScreenStaysUntilComposedAgain) {
    WinScreenSurface();
    HDC dc = GetDC(nullptr);
    RECT r{10, 10, 20, 20};
    InvertRect(dc, &r);
    ReleaseDC(nullptr, dc);
    COLORREF bg = GetSysColor(COLOR_BACKGROUND);
    COLORREF inverted = RGB(255 - GetRValue(bg), 255 - GetGValue(bg), 255 - GetBValue(bg));
    EXPECT_EQ(pixel(12, 12), inverted);
    InvalidateRect(back_, nullptr, TRUE);  // another part of the screen changes
    EXPECT_EQ(pixel(12, 12), inverted) << "XOR feedback stays";
    dc = GetDC(nullptr);
    InvertRect(dc, &r);  // drawn again: gone
    ReleaseDC(nullptr, dc);
    // Inverting twice gives each channel back: 255 - (255 - v) = v.
    EXPECT_EQ(pixel(12, 12), bg);
}

TEST_F(Screen, CaretBlinksOnTheClock) {
    SetActiveWindow(back_);
    SetFocus(back_);
    CreateCaret(back_, nullptr, 2, 14);
    SetCaretPos(20, 20);
    ShowCaret(back_);
    SetCaretBlinkTime(500);
    POINT p{20, 20};
    ClientToScreen(back_, &p);
    // Shown in the even periods of the blink time: start one.
    WinAdvanceClock(1000 - GetTickCount() % 1000);
    // The advance ends on a multiple of 1000, an even number of 500 ms periods: from tick 10300 it
    // adds 700, and 11000 / 500 = 22.
    EXPECT_EQ(pixel(p.x, p.y), RGB(0, 0, 0)) << "white client inverted";
    WinAdvanceClock(500);
    EXPECT_EQ(pixel(p.x, p.y), RGB(255, 255, 255));
    WinAdvanceClock(500);
    EXPECT_EQ(pixel(p.x, p.y), RGB(0, 0, 0));
    DestroyCaret();
    // The caret was in a shown period, so white here comes from its removal and not from blinking.
    EXPECT_EQ(pixel(p.x, p.y), RGB(255, 255, 255));
}

}  // namespace
