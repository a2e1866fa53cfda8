// An emulated 16- or 256-colour display: device figures and colours snapping to the
// display's colours. The setting is read once, so each depth is its own test program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "canvas.h"
#include "win/windows.h"

namespace {

// Set before the first GDI call, in case the test runs outside ctest.
const int kSet = setenv("WIN_DISPLAY_COLORS", DISPLAY_COLORS == 2 ? "2" : DISPLAY_COLORS == 16 ? "16" : "256", 1);

TEST(DisplayColors, DeviceFiguresAndSnapping) {
    (void)kSet;
    // The first test ends by freeing its objects in a fixed order: the DC goes before the bitmap,
    // because GDI does not delete a bitmap that is still selected into one.
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    // Made from screen, not mem: a new memory DC holds a monochrome bitmap, so a bitmap compatible
    // with mem would have 1 bit a pixel at any display depth.
    HBITMAP bm = CreateCompatibleBitmap(screen, 4, 4);
    SelectObject(mem, bm);
    BITMAP info{};
    GetObject(bm, sizeof info, &info);
    if (DISPLAY_COLORS == 2) {
        EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 1);
        EXPECT_EQ(GetDeviceCaps(screen, NUMCOLORS), 2);
        EXPECT_EQ(info.bmBitsPixel, 1);
        // SetPixel answers the colour that was really stored, not the one asked for, so its result
        // shows the snapping without a second read.
        EXPECT_EQ(SetPixel(mem, 0, 0, RGB(250, 10, 10)), RGB(0, 0, 0)) << "dark red is black";
        EXPECT_EQ(GetNearestColor(mem, RGB(200, 200, 100)), RGB(255, 255, 255));
        DeleteDC(mem);
        DeleteObject(bm);
        DeleteDC(screen);
        // The return keeps the logical palette part below to the 16- and 256-colour displays, so
        // this branch has to free the three objects itself.
        return;
    } else if (DISPLAY_COLORS == 16) {
        EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 4);
        EXPECT_EQ(GetDeviceCaps(screen, NUMCOLORS), 16);
        EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
        EXPECT_EQ(info.bmBitsPixel, 4);
        EXPECT_EQ(SetPixel(mem, 0, 0, RGB(250, 10, 10)), RGB(255, 0, 0));
        // Each channel is 28 away from 128 and 100 away from 0, so mid grey wins over black.
        EXPECT_EQ(GetNearestColor(mem, RGB(100, 100, 100)), RGB(128, 128, 128));
    } else {
        EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
        EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
        EXPECT_NE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
        EXPECT_EQ(info.bmBitsPixel, 8);
        EXPECT_EQ(SetPixel(mem, 0, 0, RGB(250, 10, 10)), RGB(255, 0, 0));
        // The cube's levels lie 51 apart: 52 goes down to 51, 100 up to 102 and 150 up to 153.
        EXPECT_EQ(SetPixel(mem, 1, 0, RGB(52, 100, 150)), RGB(51, 102, 153)) << "the colour cube";
    }
    // A logical palette's own colours stay exact when it is selected.
    struct {
        // LOGPALETTE already declares one trailing entry, so a palette of exactly one colour needs
        // no extra storage.
        LOGPALETTE lp;
    } pal{{0x300, 1, {{17, 34, 51, 0}}}};
    HPALETTE hp = CreatePalette(&pal.lp);
    SelectPalette(mem, hp, FALSE);
    RealizePalette(mem);
    EXPECT_EQ(SetPixel(mem, 2, 0, PALETTEINDEX(0)), RGB(17, 34, 51));
    // The stock palette takes the place of hp because a palette must not be selected in a DC when
    // it is deleted.
    SelectPalette(mem, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteObject(hp);
    DeleteDC(mem);
    DeleteObject(bm);
    DeleteDC(screen);
}

}  // namespace

namespace {

// Each element pairs wParam, read as a window, with the message. The receiving window is not kept,
// so the number of elements is what shows how many windows were told. The test clears the list
// before each step it checks.
std::vector<std::pair<HWND, UINT>> g_paletteMessages;
LRESULT CALLBACK paletteProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PALETTECHANGED || m == WM_QUERYNEWPALETTE) g_paletteMessages.push_back({reinterpret_cast<HWND>(w), m});
    return DefWindowProc(h, m, w, l);
}

struct Pal {
    HPALETTE h;
    explicit Pal(const std::vector<PALETTEENTRY>& e) {
        // A LOGPALETTE is two WORDs followed by 4 bytes an entry, so five entries need 4 + 5 * 4 =
        // 24 bytes. The buffer lasts only for the constructor; the handle is what the struct owns.
        std::vector<uint8_t> b(4 + e.size() * 4);
        auto* lp = reinterpret_cast<LOGPALETTE*>(b.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(e.size());
        std::copy(e.begin(), e.end(), lp->palPalEntry);
        h = CreatePalette(lp);
    }
    ~Pal() { DeleteObject(h); }
};

// Realization into the system palette, explicit and reserved entries, animation recolouring
// what was drawn, a background palette taking what is left; pictures of before and after.
TEST(DisplayColors, PaletteRealizationAndAnimation) {
    if (DISPLAY_COLORS != 256) GTEST_SKIP() << "the 256-colour display only";
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 96, 32);
    HGDIOBJ oldBm = SelectObject(mem, bm);
    Pal fore({{17, 34, 51, 0}, {200, 10, 10, PC_RESERVED}, {3, 0, 0, PC_EXPLICIT}, {17, 34, 51, PC_NOCOLLAPSE},
              {0xFF, 0xFF, 0xFF, 0}});
    HPALETTE old = SelectPalette(mem, fore.h, FALSE);
    EXPECT_EQ(RealizePalette(mem), 3u) << "the plain, reserved and no-collapse entries take slots; white is static";
    PALETTEENTRY sys[256];
    ASSERT_EQ(GetSystemPaletteEntries(mem, 0, 256, sys), 256u);
    // The low static colours fill slots 0 to 9, so the first entry that needs a slot gets 10, the
    // reserved one 11 and the no-collapse one 12. The explicit entry takes none.
    EXPECT_EQ(sys[10].peRed, 17);
    EXPECT_EQ(sys[11].peRed, 200);
    // Entry 3 has the same colour as entry 0 and would share slot 10 without PC_NOCOLLAPSE.
    EXPECT_EQ(sys[12].peBlue, 51) << "no collapse: a slot of its own";
    EXPECT_EQ(sys[255].peRed, 0xFF) << "static white at the end";
    // Four stripes of 24 pixels fill the 96-pixel width, one for each of entries 0 to 3. The reads
    // below rely on this: x = 5 is entry 0, x = 30 entry 1 and x = 54 entry 2.
    for (int i = 0; i < 4; ++i) {
        HBRUSH b = CreateSolidBrush(PALETTEINDEX(WORD(i)));
        RECT r{i * 24, 0, i * 24 + 24, 32};
        FillRect(mem, &r, b);
        DeleteObject(b);
    }
    EXPECT_EQ(GetPixel(mem, 30, 5), RGB(200, 10, 10));
    // For a PC_EXPLICIT entry the 3 in the red field is a system slot number, not an amount of
    // red.
    EXPECT_EQ(GetPixel(mem, 54, 5), RGB(0x80, 0x80, 0)) << "PC_EXPLICIT shows system slot 3";
    EXPECT_EQ(GetNearestColor(mem, PALETTERGB(16, 33, 50)), RGB(17, 34, 51));
    std::string dir = tempDir();
    WinSaveDCPNG(mem, (dir + "/palette-realized.png").c_str());
    PALETTEENTRY green{10, 200, 10, 0};
    // Nothing is drawn again here: the stripe's pixels hold the slot number, so changing the
    // slot's colour changes what GetPixel answers.
    AnimatePalette(fore.h, 1, 1, &green);
    EXPECT_EQ(GetPixel(mem, 30, 5), RGB(10, 200, 10)) << "drawn through the reserved slot: recoloured";
    EXPECT_EQ(GetPixel(mem, 5, 5), RGB(17, 34, 51));
    AnimatePalette(fore.h, 0, 1, &green);
    EXPECT_EQ(GetPixel(mem, 5, 5), RGB(17, 34, 51)) << "only PC_RESERVED entries animate";
    WinSaveDCPNG(mem, (dir + "/palette-animated.png").c_str());
    printf("palette pictures in %s\n", dir.c_str());
    // A background palette of 240 colours gets the slots left (236 - 3) and maps the rest.
    std::vector<PALETTEENTRY> many;
    // The 240 colours all differ, so they cannot share slots among themselves. With 233 slots
    // left, 7 of them have to map to colours already there.
    for (int i = 0; i < 240; ++i) many.push_back({BYTE(i), BYTE(255 - i), BYTE(i / 2), 0});
    Pal back(many);
    HDC mem2 = CreateCompatibleDC(screen);
    // TRUE selects it as a background palette, so realizing it may use free slots but not take
    // those of fore.
    SelectPalette(mem2, back.h, TRUE);
    EXPECT_EQ(RealizePalette(mem2), 233u);
    EXPECT_EQ(GetPixel(mem, 30, 5), RGB(10, 200, 10)) << "the foreground palette keeps its slots";
    DeleteDC(mem2);
    // fore is destroyed when the test returns, so it has to leave mem before that.
    SelectPalette(mem, old, FALSE);
    SelectObject(mem, oldBm);
    DeleteObject(bm);
    DeleteDC(mem);
    DeleteDC(screen);
}

// WM_QUERYNEWPALETTE on activation; WM_PALETTECHANGED to every top-level window when a
// window's foreground palette changes the system palette.
TEST(DisplayColors, PaletteMessages) {
    if (DISPLAY_COLORS != 256) GTEST_SKIP() << "the 256-colour display only";
    WNDCLASS wc{};
    wc.lpfnWndProc = paletteProc;
    wc.lpszClassName = "PaletteTest";
    RegisterClass(&wc);
    HWND a = CreateWindow("PaletteTest", "a", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindow("PaletteTest", "b", WS_OVERLAPPEDWINDOW, 60, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    // Drops whatever arrived while the windows were created, so the next check is about
    // SetActiveWindow alone.
    g_paletteMessages.clear();
    SetActiveWindow(a);
    ASSERT_FALSE(g_paletteMessages.empty());
    EXPECT_EQ(g_paletteMessages.back().second, UINT(WM_QUERYNEWPALETTE));
    g_paletteMessages.clear();
    // PC_NOCOLLAPSE makes the entry take a slot even if its colour is already present, so
    // realizing it does change the system palette and the message is due.
    Pal p({{1, 2, 3, PC_NOCOLLAPSE}});
    HDC dc = GetDC(a);
    SelectPalette(dc, p.h, FALSE);
    RealizePalette(dc);
    ReleaseDC(a, dc);
    int changed = 0;
    for (auto& [w, m] : g_paletteMessages)
        if (m == WM_PALETTECHANGED) {
            ++changed;
            EXPECT_EQ(w, a) << "wParam names the window that changed it";
        }
    // The window that realized the palette is told as well, so a and b make two.
    EXPECT_EQ(changed, 2) << "both top-level windows";
    DestroyWindow(a);
    DestroyWindow(b);
}

}  // namespace
