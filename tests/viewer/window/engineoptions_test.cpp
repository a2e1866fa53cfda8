// Options an engine writes through its display header land in the real view window's record
// and come back to the engine as DEM_OPTIONCHANGE: the bitmap engine's zoom and fit, the
// vector engine's zoom, driven by messages and by clicks at screen coordinates.
#include <string>
#include <vector>

#include "kq/vwopt.h"
#include "viewhost.h"

namespace {

constexpr COLORREF kBlackPixel = RGB(0, 0, 0);

// A picture at 24 bits, black with a green right half.
std::string pictureScript(int w, int h) {
    std::string s = "KQVSTEST\nbegin\ntype 4\nbmheader " + std::to_string(w) + " " + std::to_string(h) + " " +
                    std::to_string(w) + " 1 24 0\nbody\n";
    for (int y = 0; y < h; ++y) {
        s += "line ";
        for (int x = 0; x < w; ++x) s += x < w / 2 ? "000000" : "00FF00";
        s += "\n";
    }
    return s + "eof\n";
}

std::vector<DWORD> scaleOf(HWND v, WORD id) {
    std::vector<DWORD> s(4, 0);
    EXPECT_EQ(getOption(v, id, VWOR_VIEW, s.data()), 0);
    return s;
}
DWORD dwordOf(HWND v, WORD id) {
    DWORD d = 0;
    EXPECT_EQ(getOption(v, id, VWOR_VIEW, &d), 0);
    return d;
}

// The widest run of black on the display's rows.
int blackRun(HWND display) {
    UpdateWindow(display);
    HDC dc = GetDC(display);
    RECT rc;
    GetClientRect(display, &rc);
    int best = 0;
    for (int y = 0; y < rc.bottom; y += 3) {
        int run = 0;
        for (int x = 0; x < rc.right; ++x) {
            run = GetPixel(dc, x, y) == kBlackPixel ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    ReleaseDC(display, dc);
    return best;
}

// A mouse message at a point of the screen, to the window the hit test finds there.
void mouseAt(POINT screen, UINT msg) {
    HWND target = WindowFromPoint(screen);
    ASSERT_NE(target, nullptr);
    POINT c = screen;
    ScreenToClient(target, &c);
    WinPostMouse(target, msg, c.x, c.y);
    Viewer::pump();
}
POINT onScreen(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    return p;
}
int optionNotes(WORD id) {
    int n = 0;
    for (auto& [msg, l] : g_notes)
        if (msg == VWN_OPTIONCHANGE && static_cast<DWORD>(l) == static_cast<DWORD>(MAKELONG(id, VWOPT_CLASS))) ++n;
    return n;
}

TEST(EngineOptions, BitmapZoomsInToTheSelectionAndBackToFit) {
    Viewer env;
    env.addEngine("KQDEBMP.DLL", KQDEBMP_PATH);
    HWND v = env.view(400, 300);
    ASSERT_EQ(Viewer::viewFile(v, env.write("pic.dat", pictureScript(40, 30)), kTestFormat), 0);
    HWND d = displayChild(v);
    ASSERT_NE(d, nullptr);
    Viewer::pump();
    // The engine stored its fit scale on opening: the picture fills the window.
    std::vector<DWORD> fit = scaleOf(v, VWOPT_BMPSCALE);
    EXPECT_GT(fit[0], fit[1]);
    int fitted = blackRun(d);
    EXPECT_GT(fitted, 100);
    EXPECT_GT(optionNotes(VWOPT_BMPSCALE), 0);

    DWORD in = 1;
    g_notes.clear();
    ASSERT_EQ(setOption(v, VWOPT_BMPZOOM, VWOR_VIEW, &in), 0);
    std::vector<DWORD> zoomed = scaleOf(v, VWOPT_BMPSCALE);
    EXPECT_EQ(uint64_t(zoomed[0]) * fit[1] * 2, uint64_t(fit[0]) * zoomed[1] * 3);
    EXPECT_EQ(optionNotes(VWOPT_BMPSCALE), 1);
    EXPECT_GT(blackRun(d), fitted);

    // A drag selects, which resets the zoom request; Ctrl+click inside zooms to the selection.
    mouseAt(onScreen(d, 10, 10), WM_LBUTTONDOWN);
    mouseAt(onScreen(d, 60, 40), WM_MOUSEMOVE);
    mouseAt(onScreen(d, 60, 40), WM_LBUTTONUP);
    EXPECT_EQ(dwordOf(v, VWOPT_BMPZOOM), 0u);
    WinPostKey(VK_CONTROL, TRUE);
    mouseAt(onScreen(d, 30, 20), WM_LBUTTONUP);
    WinPostKey(VK_CONTROL, FALSE);
    Viewer::pump();
    std::vector<DWORD> selected = scaleOf(v, VWOPT_BMPSCALE);
    EXPECT_GT(uint64_t(selected[0]) * zoomed[1], uint64_t(zoomed[0]) * selected[1]);

    DWORD back = 4;
    ASSERT_EQ(setOption(v, VWOPT_BMPZOOM, VWOR_VIEW, &back), 0);
    EXPECT_EQ(scaleOf(v, VWOPT_BMPSCALE), fit);
    EXPECT_EQ(blackRun(d), fitted);
    DWORD out = 2;
    ASSERT_EQ(setOption(v, VWOPT_BMPZOOM, VWOR_VIEW, &out), 0);
    std::vector<DWORD> smaller = scaleOf(v, VWOPT_BMPSCALE);
    EXPECT_EQ(uint64_t(smaller[0]) * fit[1] * 3, uint64_t(fit[0]) * smaller[1] * 2);
    EXPECT_LT(blackRun(d), fitted);
    ASSERT_EQ(setOption(v, VWOPT_BMPZOOM, VWOR_VIEW, &back), 0);
    std::filesystem::create_directories(KQVWIN_PICTURES);
    WinSaveWindowPNG(d, (std::string(KQVWIN_PICTURES) + "/kqvwin-bitmap-fit.png").c_str());
    DestroyWindow(v);
}

TEST(EngineOptions, VectorZoomIsStoredAndApplied) {
    Viewer env;
    env.addEngine("KQDEVEC.DLL", KQDEVEC_PATH);
    HWND v = env.view(400, 300);
    std::string drawing =
        "KQVSTEST\nbegin\ntype 6\nvheader 0000 0000 E803 E803 6400 6400 0000 FFFF FF00\nbody\n"
        "vobj 0x102 0000 00000000 0000 ; vobj 0x309 0000 0000 E803 E803 ; "
        "vobj 0x102 0000 00C0FF00 0000 ; vobj 0x303 C800 C800 2003 2003 ;\neof\n";
    ASSERT_EQ(Viewer::viewFile(v, env.write("drawing.dat", drawing), kTestFormat), 0);
    HWND d = displayChild(v);
    ASSERT_NE(d, nullptr);
    Viewer::pump();
    UpdateWindow(d);
    std::vector<DWORD> fit = scaleOf(v, VWOPT_VECSCALE);
    EXPECT_GT(fit[0], 1u);  // the fitted width in pixels

    DWORD in = 1;
    g_notes.clear();
    ASSERT_EQ(setOption(v, VWOPT_VECZOOM, VWOR_VIEW, &in), 0);
    std::vector<DWORD> zoomed = scaleOf(v, VWOPT_VECSCALE);
    EXPECT_EQ(zoomed[0], fit[0] * 3 / 2);
    EXPECT_EQ(zoomed[1], fit[1]);
    EXPECT_EQ(optionNotes(VWOPT_VECSCALE), 1);

    // A right click on the drawing zooms again; Shift with it goes back to the fit.
    mouseAt(onScreen(d, 100, 100), WM_RBUTTONDOWN);
    mouseAt(onScreen(d, 100, 100), WM_RBUTTONUP);
    EXPECT_EQ(scaleOf(v, VWOPT_VECSCALE)[0], zoomed[0] * 3 / 2);
    // A drag selects, which resets the zoom request.
    mouseAt(onScreen(d, 20, 20), WM_LBUTTONDOWN);
    mouseAt(onScreen(d, 80, 60), WM_MOUSEMOVE);
    mouseAt(onScreen(d, 80, 60), WM_LBUTTONUP);
    EXPECT_EQ(dwordOf(v, VWOPT_VECZOOM), 0u);
    DWORD back = 4;
    ASSERT_EQ(setOption(v, VWOPT_VECZOOM, VWOR_VIEW, &back), 0);
    EXPECT_EQ(scaleOf(v, VWOPT_VECSCALE), fit);
    DestroyWindow(v);
}

// A display that is no longer the view's current one writes nothing.
TEST(EngineOptions, OnlyTheCurrentDisplayWrites) {
    Viewer env;
    env.addEngine("KQDEBMP.DLL", KQDEBMP_PATH);
    HWND v = env.view(400, 300);
    ASSERT_EQ(Viewer::viewFile(v, env.write("pic.dat", pictureScript(8, 8)), kTestFormat), 0);
    HWND d = displayChild(v);
    auto* de = static_cast<DEDISPLAY*>(GlobalLock(reinterpret_cast<HGLOBAL>(GetWindowLongPtr(d, 0))));
    ASSERT_NE(de, nullptr);
    DEDISPLAY copy = *de;
    GlobalUnlock(reinterpret_cast<HGLOBAL>(GetWindowLongPtr(d, 0)));
    DWORD turn = 90;
    EXPECT_EQ(copy.setOption(&copy, MAKELONG(VWOPT_BMPROTATION, VWOPT_CLASS), 0, &turn), 0);
    EXPECT_EQ(dwordOf(v, VWOPT_BMPROTATION), 0u);
    DestroyWindow(v);
}

}  // namespace
