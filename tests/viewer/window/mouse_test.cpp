// The mouse on the view window and its dialogs, at screen coordinates through the hit test,
// the road a real click and a real wheel take.
#include <cairo.h>

#include <cstring>

#include "kq/kqlocal.h"
#include "viewhost.h"

namespace {

// Clears the dialog hook when a test ends, because the hook's lambda holds references to that
// test's locals and must not be called once they are gone.
struct Mouse : Viewer {
    ~Mouse() { WinSetDialogHook(nullptr); }
};

// GetWindowRect answers in screen coordinates, so the point can go straight to the screen mouse
// and wheel calls: edges 100 and 181 give 140.
POINT middleOf(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Names no window: the target comes from the hit test at the point, so a control covered by
// another would miss the click.
void clickAt(POINT at) {
    WinScreenMouse(WM_MOUSEMOVE, at.x, at.y);
    WinScreenMouse(WM_LBUTTONDOWN, at.x, at.y);
    WinScreenMouse(WM_LBUTTONUP, at.x, at.y);
}

// The display child's pixels, composed.
std::vector<uint32_t> pixelsOf(HWND display, const std::string& png) {
    EXPECT_TRUE(WinSaveWindowPNG(display, png.c_str()));
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    std::vector<uint32_t> out;
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Copies row by row because the stride may exceed the width in bytes; padding must not enter
    // the vector, or equal pictures could compare unequal.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        out.insert(out.end(), row, row + w);
    }
    cairo_surface_destroy(s);
    return out;
}

TEST(Mouse, ARadioButtonInsideTheGroupBoxOfDisplayOptionsTakesAClickAtItsScreenPoint) {
    Mouse env;
    HWND v = env.view();
    // Starts at -1 so that the checks after the dialog fail if the hook never ran.
    int underPoint = -1, changeUnderPoint = -1;
    // Runs while the dialog is up, inside the SendMessage below, and has to press OK itself so
    // that the call can return.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        HWND hex = GetDlgItem(dlg, 306), group = GetDlgItem(dlg, 212);
        RECT g, b;
        GetWindowRect(group, &g);
        GetWindowRect(hex, &b);
        RECT both;
        // Without this overlap the hit test would have nothing to choose between, and the test
        // would prove little.
        EXPECT_TRUE(IntersectRect(&both, &g, &b)) << "the radio button lies inside the group box";
        POINT on{b.left + 6, (b.top + b.bottom) / 2};  // on its circle
        underPoint = GetDlgCtrlID(WindowFromPoint(on));
        changeUnderPoint = GetDlgCtrlID(WindowFromPoint(middleOf(GetDlgItem(dlg, 104))));
        clickAt(on);
        clickAt(middleOf(GetDlgItem(dlg, IDOK)));
    });
    DWORD before = 0;
    getOption(v, VWOPT_UNKNOWNVIEWAS, VWOR_VIEW, &before);
    // If the option were 4001 already, the last check would pass without any click.
    ASSERT_NE(before, 4001u);
    EXPECT_EQ(SendMessage(v, VWM_OPTIONSDIALOG, 0, MAKELONG(LODLG_DISPLAYOPTIONS, LOID_DIALOG)), 0);
    EXPECT_EQ(underPoint, 306);
    EXPECT_EQ(changeUnderPoint, 104) << "the Change... button in the font group box";
    DWORD after = 0;
    getOption(v, VWOPT_UNKNOWNVIEWAS, VWOR_VIEW, &after);
    EXPECT_EQ(after, 4001u) << "Hexidecimal was chosen by the click and kept by OK";
    DestroyWindow(v);
}

TEST(Mouse, AWheelNotchScrollsTheTextAsThreeLineStepsOfTheScrollBar) {
    Mouse env;
    env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
    std::string body;
    for (int i = 0; i < 4096; ++i) {
        char line[17];
        std::snprintf(line, sizeof line, "%016X", i * 16);
        body += line;
    }
    std::string file = env.write("lines.bin", body);
    // Gives a new view at the top of the file, painted before it is captured, so both ways of
    // scrolling start alike.
    auto open = [&] {
        HWND v = env.view();
        unknownInHex(v);
        EXPECT_EQ(Viewer::viewFile(v, file, 0), 0);
        Viewer::pump();
        UpdateWindow(v);
        return v;
    };
    std::string dir = std::filesystem::current_path().string();
    HWND stepped = open();
    HWND display = displayChild(stepped);
    ASSERT_NE(display, nullptr);
    auto top = pixelsOf(display, dir + "/wheel-top.png");
    for (int i = 0; i < 3; ++i) SendMessage(stepped, WM_VSCROLL, SB_LINEDOWN, WinHandleLParam(scrollBar(stepped, true), 0, 1));
    SendMessage(stepped, WM_VSCROLL, SB_ENDSCROLL, WinHandleLParam(scrollBar(stepped, true), 0, 1));
    Viewer::pump();
    UpdateWindow(stepped);
    auto lines = pixelsOf(display, dir + "/wheel-lines.png");
    // Read before the view is destroyed, since the scroll bar goes with it.
    int thumbLines = GetScrollPos(scrollBar(stepped, true), SB_CTL);
    DestroyWindow(stepped);

    HWND wheeled = open();
    display = displayChild(wheeled);
    POINT at = middleOf(display);
    WinScreenWheel(-1, at.x, at.y);
    Viewer::pump();
    UpdateWindow(wheeled);
    auto wheel = pixelsOf(display, dir + "/wheel-notch.png");
    // Needed beside the next check, which would also pass if neither the steps nor the wheel had
    // moved anything.
    EXPECT_NE(wheel, top) << "the text moved";
    EXPECT_EQ(wheel, lines) << "the first line shown is the one three line steps show";
    EXPECT_EQ(GetScrollPos(scrollBar(wheeled, true), SB_CTL), thumbLines) << "the thumb in step with the text";
    // And back up: the first line again.
    WinScreenWheel(1, at.x, at.y);
    Viewer::pump();
    UpdateWindow(wheeled);
    EXPECT_EQ(pixelsOf(display, dir + "/wheel-back.png"), top);
    DestroyWindow(wheeled);
}

}  // namespace
