#include <cairo.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "fixture.h"
#include "win/seam.h"

namespace {
using namespace usertest;
using Paint = UserTest;

uint32_t pixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    return row[x] & 0xFFFFFF;
}

void fill(cairo_surface_t* s, int x, int y, int w, int h, double r, double g, double b) {
    cairo_t* cr = cairo_create(s);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill(cr);
    cairo_destroy(cr);
}

TEST_F(Paint, BeginPaintErasesValidatesAndClips) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
    pump();
    cairo_surface_t* s = WinWindowSurface(h);
    ASSERT_NE(s, nullptr);
    EXPECT_GE(cairo_image_surface_get_width(s), 40);
    fill(s, 0, 0, 40, 30, 1, 0, 0);
    RECT part{5, 5, 10, 10};
    InvalidateRect(h, &part, TRUE);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(EqualRect(&ps.rcPaint, &part));
    EXPECT_FALSE(ps.fErase);  // the class brush erased it
    EndPaint(h, &ps);
    EXPECT_EQ(pixel(s, 6, 6), 0xFFFFFFu);  // COLOR_WINDOW inside the update rectangle
    EXPECT_EQ(pixel(s, 20, 20), 0xFF0000u);  // untouched outside
    InvalidateRect(h, &part, FALSE);  // no erase asked: none done, none needed
    fill(s, 0, 0, 40, 30, 1, 0, 0);
    BeginPaint(h, &ps);
    EXPECT_FALSE(ps.fErase);
    EndPaint(h, &ps);
    EXPECT_EQ(pixel(s, 6, 6), 0xFF0000u);
    RECT u;
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
}

TEST_F(Paint, ScrollWindowMovesPixelsAndInvalidatesTheGap) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
    pump();
    cairo_surface_t* s = WinWindowSurface(h);
    fill(s, 0, 0, 40, 30, 0, 0, 1);
    fill(s, 0, 10, 40, 1, 0, 1, 0);  // a green line at y = 10
    ScrollWindow(h, 0, -4, nullptr, nullptr);
    EXPECT_EQ(pixel(s, 3, 6), 0x00FF00u);
    EXPECT_EQ(pixel(s, 3, 10), 0x0000FFu);
    RECT u, want{0, 26, 40, 30};
    ASSERT_TRUE(GetUpdateRect(h, &u, FALSE));
    EXPECT_TRUE(EqualRect(&u, &want));
    HWND child = make(WS_CHILD | WS_VISIBLE, 5, 20, 5, 5, h, 1);
    ScrollWindow(h, 3, 0, nullptr, nullptr);
    RECT cr;
    GetWindowRect(child, &cr);
    EXPECT_EQ(cr.left, 8);  // children move with the contents
}

TEST_F(Paint, ScrollBarStateAndClientArea) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
    RECT rc;
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 100);
    log().clear();
    SetScrollRange(h, SB_VERT, 0, 50, FALSE);
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 100 - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(messages(h), (std::vector<UINT>{WM_SIZE}));
    EXPECT_EQ(SetScrollPos(h, SB_VERT, 70, TRUE), 0);
    EXPECT_EQ(GetScrollPos(h, SB_VERT), 50);  // clamped into the range
    int lo, hi;
    GetScrollRange(h, SB_VERT, &lo, &hi);
    EXPECT_EQ(hi, 50);
    SetScrollRange(h, SB_VERT, 0, 0, TRUE);  // an empty range hides the bar
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 100);
    EXPECT_EQ(GetScrollPos(h, SB_VERT), 0);
}

TEST_F(Paint, DCsSurviveResizesAndOwnDCsKeepTheirState) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
    pump();
    cairo_surface_t* before = WinWindowSurface(h);
    HDC held = GetDC(h);
    MoveWindow(h, 0, 0, 60, 40, TRUE);  // shrinking keeps the surface
    EXPECT_EQ(WinWindowSurface(h), before);
    MoveWindow(h, 0, 0, 900, 700, TRUE);  // growing replaces it; the held DC still works
    EXPECT_NE(WinWindowSurface(h), before);
    RECT r{0, 0, 5, 5};
    FillRect(held, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(ReleaseDC(h, held), 1);
    EXPECT_EQ(ReleaseDC(h, held), 0);  // released once only

    WNDCLASS wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "OwnDCClass";
    RegisterClass(&wc);
    HWND own = CreateWindow("OwnDCClass", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    made_.push_back(own);
    HDC dc = GetDC(own);
    SetMapMode(dc, MM_TWIPS);
    ReleaseDC(own, dc);
    EXPECT_EQ(GetDC(own), dc);
    EXPECT_EQ(GetMapMode(GetDC(own)), MM_TWIPS);
    InvalidateRect(own, nullptr, TRUE);
    PAINTSTRUCT ps;
    EXPECT_EQ(BeginPaint(own, &ps), dc);
    EndPaint(own, &ps);
    EXPECT_EQ(GetMapMode(dc), MM_TWIPS);
}

// A window of its own DC that grows beyond its surface keeps the DC: the same handle, its map
// mode, and what is drawn through it lands on the window's new surface.
TEST_F(Paint, OwnDCFollowsTheWindowOntoAGrownSurface) {
    WNDCLASS wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "GrowingOwnDCClass";
    RegisterClass(&wc);
    HWND h = CreateWindow("GrowingOwnDCClass", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    made_.push_back(h);
    HDC dc = GetDC(h);
    SetMapMode(dc, MM_TWIPS);
    cairo_surface_t* before = WinWindowSurface(h);
    MoveWindow(h, 0, 0, 300, 300, FALSE);
    cairo_surface_t* s = WinWindowSurface(h);
    ASSERT_NE(s, before);  // the surface had to grow
    EXPECT_EQ(GetDC(h), dc);
    EXPECT_EQ(GetMapMode(dc), MM_TWIPS);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    RECT r{3000, -3000, 3300, -3300};  // 200,200 to 220,220 in pixels
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(h, dc);
    EXPECT_EQ(pixel(s, 210, 210), 0u);
}

// A surface holds the largest client size seen, to the pixel; a DC out while the window
// grows past it (GetDC's, a paint DC) draws on the new surface.
TEST_F(Paint, SurfacesHoldTheClientSizeAndDCsFollowThem) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 40);
    cairo_surface_t* s = WinWindowSurface(h);
    EXPECT_EQ(cairo_image_surface_get_width(s), 50);
    EXPECT_EQ(cairo_image_surface_get_height(s), 40);
    HDC held = GetDC(h);
    InvalidateRect(h, nullptr, TRUE);
    PAINTSTRUCT ps;
    HDC paint = BeginPaint(h, &ps);
    MoveWindow(h, 0, 0, 53, 300, FALSE);
    s = WinWindowSurface(h);
    EXPECT_EQ(cairo_image_surface_get_width(s), 53);
    EXPECT_EQ(cairo_image_surface_get_height(s), 300);
    RECT low{2, 20, 8, 30}, inside{10, 10, 14, 14};  // inside the client each was given for
    FillRect(held, &low, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    FillRect(paint, &inside, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));  // clipped as it was
    EndPaint(h, &ps);
    ReleaseDC(h, held);
    EXPECT_EQ(pixel(s, 5, 25), 0u);
    EXPECT_EQ(pixel(s, 12, 12), 0u);
    EXPECT_EQ(pixel(s, 4, 35), 0xFFFFFFu);
    MoveWindow(h, 0, 0, 20, 20, FALSE);  // shrinking keeps the surface and its pixels
    EXPECT_EQ(WinWindowSurface(h), s);
    MoveWindow(h, 0, 0, 53, 300, FALSE);
    EXPECT_EQ(WinWindowSurface(h), s);
    EXPECT_EQ(pixel(s, 5, 25), 0u);
}

TEST_F(Paint, HugeWindowsGetBoundedSurfaces) {
    HWND h = make(WS_POPUP, 0, 0, 30000, 1000000);
    RECT rc;
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.bottom, 1000000);  // the geometry is what was asked
    EXPECT_EQ(cairo_image_surface_get_height(WinWindowSurface(h)), 4096);
    EXPECT_EQ(cairo_image_surface_get_width(WinWindowSurface(h)), 4096);
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);  // paints without a fault
}

TEST_F(Paint, CaretHiddenWhilePainting) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
    CreateCaret(h, nullptr, 2, 12);
    SetCaretPos(5, 6);
    BOOL visible;
    RECT r;
    WinGetCaret(nullptr, &r, &visible);
    EXPECT_FALSE(visible);
    ShowCaret(h);
    WinGetCaret(nullptr, &r, &visible);
    EXPECT_TRUE(visible);
    EXPECT_EQ(r.bottom, 18);
    InvalidateRect(h, nullptr, FALSE);
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    WinGetCaret(nullptr, nullptr, &visible);
    EXPECT_FALSE(visible);
    EndPaint(h, &ps);
    WinGetCaret(nullptr, nullptr, &visible);
    EXPECT_TRUE(visible);
    DestroyWindow(h);
    EXPECT_FALSE(WinGetCaret(nullptr, nullptr, nullptr));
}

TEST_F(Paint, WindowPictureHasChildrenOnTop) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
    HWND child = make(WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 12, 12, h, 1);
    pump();
    fill(WinWindowSurface(h), 0, 0, 40, 30, 1, 0, 0);
    fill(WinWindowSurface(child), 0, 0, 10, 10, 0, 1, 0);
    std::string path = std::filesystem::temp_directory_path() / ("winuser" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(WinSaveWindowPNG(h, path.c_str()));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 40);
    EXPECT_EQ(pixel(png, 2, 2), 0xFF0000u);
    EXPECT_EQ(pixel(png, 10, 10), 0x000000u);  // the child's border
    EXPECT_EQ(pixel(png, 15, 15), 0x00FF00u);
    cairo_surface_destroy(png);
    std::filesystem::remove(path);
    EXPECT_FALSE(WinSaveWindowPNG(reinterpret_cast<HWND>(12345), path.c_str()));
}


// A picture taller than the bands it is composed in: children and a child's scroll bar that
// cross from one band into the next come out whole.
TEST_F(Paint, TallWindowPictureHasItsChildrenAcrossBands) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 60, 100);
    HWND child = make(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 5, 10, 40, 80, h, 1);
    HWND inner = make(WS_CHILD | WS_VISIBLE, 2, 48, 10, 10, child, 2);  // rows 59 to 68
    pump();
    fill(WinWindowSurface(h), 0, 0, 60, 100, 1, 0, 0);
    fill(WinWindowSurface(child), 0, 0, 40, 80, 0, 1, 0);
    fill(WinWindowSurface(inner), 0, 0, 10, 10, 0, 0, 1);
    std::string path = std::filesystem::temp_directory_path() / ("winuser" + std::to_string(getpid()) + "-tall.png");
    ASSERT_TRUE(WinSaveWindowPNG(h, path.c_str()));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_height(png), 100);
    EXPECT_EQ(pixel(png, 2, 2), 0xFF0000u);
    EXPECT_EQ(pixel(png, 2, 97), 0xFF0000u);
    EXPECT_EQ(pixel(png, 5, 10), 0x000000u);  // the child's border, top and bottom
    EXPECT_EQ(pixel(png, 20, 89), 0x000000u);
    for (int y : {12, 31, 32, 63, 64, 88}) EXPECT_EQ(pixel(png, 20, y), 0x00FF00u) << y;
    for (int y : {59, 63, 64, 68}) EXPECT_EQ(pixel(png, 12, y), 0x0000FFu) << y;
    EXPECT_EQ(pixel(png, 12, 69), 0x00FF00u);
    RECT client;
    GetClientRect(child, &client);
    int barLeft = 6 + client.right;
    int sameRows = 0;
    for (int x = barLeft; x < 44; ++x) sameRows += pixel(png, x, 62) == pixel(png, x, 66);
    EXPECT_EQ(sameRows, 44 - barLeft) << "the scroll bar's track continues across the bands";
    EXPECT_NE(pixel(png, barLeft + 4, 62), 0x00FF00u);
    cairo_surface_destroy(png);
    std::filesystem::remove(path);
}

// Windows that paint their update rectangle in a colour of their own.
std::map<HWND, COLORREF>& colours() {
    static std::map<HWND, COLORREF> m;
    return m;
}

LRESULT CALLBACK ColourProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH b = CreateSolidBrush(colours()[h]);
    FillRect(dc, &ps.rcPaint, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
}

class Covered : public UserTest {
protected:
    HWND coloured(COLORREF c, DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr, const char* cls = "TestColour") {
        WNDCLASS wc{};
        wc.style = std::strcmp(cls, "TestColour") == 0 ? 0 : CS_OWNDC;
        wc.lpfnWndProc = ColourProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = cls;
        RegisterClass(&wc);
        HWND h = CreateWindow(cls, "", style, x, y, cx, cy, parent, parent ? reinterpret_cast<HMENU>(1) : nullptr, nullptr, nullptr);
        made_.push_back(h);
        colours()[h] = c;
        return h;
    }
    // The window's picture, as kqview saves it.
    cairo_surface_t* picture(HWND h) {
        std::string path = std::filesystem::temp_directory_path() / ("covered" + std::to_string(getpid()) + ".png");
        EXPECT_TRUE(WinSaveWindowPNG(h, path.c_str()));
        cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
        std::filesystem::remove(path);
        EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        return png;
    }
    // Pixels the window's DCs draw on.
    int heldPixels(HWND h) {
        HDC dc = GetDC(h);
        cairo_surface_t* s = win::seam::SurfaceOfDC(dc);
        int n = cairo_image_surface_get_width(s) * cairo_image_surface_get_height(s);
        ReleaseDC(h, dc);
        return n;
    }
};

// A window under its children keeps no pixels for what they cover, its DCs still span the
// client area, and what a child uncovers is painted afresh: hiding it, moving it, and through
// a DC held while it went.
TEST_F(Covered, PixelsUnderChildrenAreNotKeptAndShowWhenUncovered) {
    HWND parent = coloured(RGB(255, 0, 0), WS_POPUP | WS_VISIBLE, 0, 0, 60, 50);
    HWND child = coloured(RGB(0, 255, 0), WS_CHILD | WS_VISIBLE, 0, 0, 60, 50, parent);
    pump();
    cairo_surface_t* png = picture(parent);
    EXPECT_EQ(pixel(png, 5, 5), 0x00FF00u);
    EXPECT_EQ(pixel(png, 59, 49), 0x00FF00u);
    cairo_surface_destroy(png);
    EXPECT_EQ(heldPixels(parent), 1);
    HDC held = GetDC(parent);
    RECT box;
    EXPECT_EQ(GetClipBox(held, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 60);
    EXPECT_EQ(box.bottom, 50);

    ShowWindow(child, SW_HIDE);
    RECT spot{40, 40, 45, 45};
    FillRect(held, &spot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));  // before any repaint
    ReleaseDC(parent, held);
    png = picture(parent);
    EXPECT_EQ(pixel(png, 42, 42), 0x000000u);
    EXPECT_EQ(pixel(png, 5, 5), 0xFFFFFFu);  // uncovered: fresh until painted
    cairo_surface_destroy(png);
    pump();
    png = picture(parent);
    EXPECT_EQ(pixel(png, 5, 5), 0xFF0000u);
    EXPECT_EQ(pixel(png, 59, 49), 0xFF0000u);
    cairo_surface_destroy(png);
    EXPECT_EQ(heldPixels(parent), 60 * 50);

    HWND second = coloured(RGB(0, 0, 255), WS_POPUP | WS_VISIBLE, 0, 0, 60, 50);
    HWND left = coloured(RGB(0, 255, 0), WS_CHILD | WS_VISIBLE, 0, 0, 60, 50, second);
    pump();
    MoveWindow(left, 0, 0, 30, 50, TRUE);
    pump();
    png = picture(second);
    EXPECT_EQ(pixel(png, 10, 25), 0x00FF00u);
    EXPECT_EQ(pixel(png, 45, 25), 0x0000FFu);
    cairo_surface_destroy(png);
    EXPECT_EQ(heldPixels(second), 30 * 50);  // only what the child leaves
    DestroyWindow(left);
    pump();
    png = picture(second);
    EXPECT_EQ(pixel(png, 10, 25), 0x0000FFu);
    cairo_surface_destroy(png);
}

// An own DC keeps its clip region, in client coordinates, when its window's surface grows
// from the strip its child leaves to the whole client area.
TEST_F(Covered, OwnDCKeepsItsPlaceWhenTheSurfaceGrowsAroundAChild) {
    HWND h = coloured(RGB(255, 0, 0), WS_POPUP | WS_VISIBLE, 0, 0, 60, 50, nullptr, "TestColourOwn");
    HWND child = coloured(RGB(0, 255, 0), WS_CHILD | WS_VISIBLE, 0, 0, 60, 40, h);
    pump();
    EXPECT_EQ(heldPixels(h), 60 * 10);
    HDC dc = GetDC(h);
    HRGN left = CreateRectRgn(0, 0, 30, 50);
    SelectClipRgn(dc, left);
    DeleteObject(left);
    RECT all{0, 0, 60, 50};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    cairo_surface_t* png = picture(h);
    EXPECT_EQ(pixel(png, 10, 45), 0x000000u);
    EXPECT_EQ(pixel(png, 40, 45), 0xFF0000u);
    cairo_surface_destroy(png);
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(GetDC(h), dc);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    png = picture(h);
    EXPECT_EQ(pixel(png, 10, 10), 0x808080u);
    EXPECT_EQ(pixel(png, 10, 45), 0x808080u);
    EXPECT_EQ(pixel(png, 40, 10), 0xFFFFFFu);  // outside the clip region
    EXPECT_EQ(pixel(png, 40, 45), 0xFF0000u);
    cairo_surface_destroy(png);
}

// A picture of opaque windows is copied, one with a window that shows what lies under it is
// composed: the same tree (borders, nesting, a child reaching past its parent, a covered
// parent, a wholly covered one) comes out the same either way.
TEST_F(Covered, CopiedPictureIsTheComposedOne) {
    HWND h = coloured(RGB(255, 0, 0), WS_POPUP | WS_VISIBLE, 0, 0, 90, 70);
    HWND a = coloured(RGB(0, 255, 0), WS_CHILD | WS_VISIBLE | WS_BORDER, 5, 5, 50, 40, h);
    coloured(RGB(0, 0, 255), WS_CHILD | WS_VISIBLE, 30, 20, 40, 40, a);  // past a's client area
    HWND b = coloured(RGB(0, 128, 128), WS_CHILD | WS_VISIBLE, 60, 10, 25, 55, h);
    coloured(RGB(128, 128, 0), WS_CHILD | WS_VISIBLE, 0, 0, 25, 55, b);  // b wholly covered
    pump();
    HDC dc = GetDC(a);
    RECT spot{2, 2, 9, 9};
    FillRect(dc, &spot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(a, dc);
    cairo_surface_t* copied = picture(h);
    // A group box of no size covers nothing and draws nothing, but the picture is composed.
    HWND group = CreateWindow("BUTTON", "", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 0, 0, h, reinterpret_cast<HMENU>(3), nullptr,
                              nullptr);
    ASSERT_NE(group, nullptr);
    pump();
    cairo_surface_t* composed = picture(h);
    int differ = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) differ += pixel(copied, x, y) != pixel(composed, x, y);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(pixel(copied, 5, 5), 0x000000u);    // a's border
    EXPECT_EQ(pixel(copied, 10, 10), 0x000000u);  // drawn through a's DC
    EXPECT_EQ(pixel(copied, 20, 30), 0x00FF00u);
    EXPECT_EQ(pixel(copied, 45, 35), 0x0000FFu);
    EXPECT_EQ(pixel(copied, 57, 35), 0xFF0000u);  // the grandchild stops at a's client area
    EXPECT_EQ(pixel(copied, 70, 30), 0x808000u);
    cairo_surface_destroy(copied);
    cairo_surface_destroy(composed);
}

// A group box shows what lies under it, so it does not count as covering its parent.
TEST_F(Covered, GroupBoxLeavesItsParentSeen) {
    HWND h = coloured(RGB(255, 0, 0), WS_POPUP | WS_VISIBLE, 0, 0, 80, 60);
    HWND group = CreateWindow("BUTTON", "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 80, 60, h, reinterpret_cast<HMENU>(2),
                              nullptr, nullptr);
    ASSERT_NE(group, nullptr);
    pump();
    cairo_surface_t* png = picture(h);
    EXPECT_EQ(pixel(png, 40, 35), 0xFF0000u);
    cairo_surface_destroy(png);
}

}  // namespace

namespace {
using namespace usertest;
using UpdateRegion = UserTest;

// Two invalid corners stay two: the update region is not their bounding rectangle. BeginPaint
// clips to the region; validating one part leaves the other; scrolling moves it.
TEST_F(UpdateRegion, TrueRegionNotItsBoundingBox) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
    pump();
    ValidateRect(h, nullptr);
    cairo_surface_t* s = WinWindowSurface(h);
    RECT a{0, 0, 5, 5}, b{30, 20, 40, 30};
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &b, FALSE);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetUpdateRgn(h, rgn, FALSE), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(rgn, 2, 2));
    EXPECT_TRUE(PtInRegion(rgn, 35, 25));
    EXPECT_FALSE(PtInRegion(rgn, 20, 15)) << "between the two";
    RECT box;
    GetUpdateRect(h, &box, FALSE);
    EXPECT_EQ(box.right, 40);
    fill(s, 0, 0, 40, 30, 1, 0, 0);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT all{0, 0, 40, 30};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(h, &ps);
    EXPECT_EQ(pixel(s, 2, 2), 0x000000u);
    EXPECT_EQ(pixel(s, 35, 25), 0x000000u);
    EXPECT_EQ(pixel(s, 20, 15), 0xFF0000u) << "outside the update region";
    EXPECT_EQ(pixel(s, 35, 2), 0xFF0000u);
    // Validating one part keeps the other; an L-shaped cut stays exact.
    RECT big{0, 0, 20, 20}, corner{10, 10, 20, 20};
    InvalidateRect(h, &big, FALSE);
    ValidateRect(h, &corner);
    EXPECT_EQ(GetUpdateRgn(h, rgn, FALSE), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(rgn, 15, 5));
    EXPECT_FALSE(PtInRegion(rgn, 15, 15));
    HRGN part = CreateRectRgn(0, 0, 10, 20);
    ValidateRgn(h, part);
    EXPECT_EQ(GetUpdateRgn(h, rgn, FALSE), SIMPLEREGION);
    EXPECT_FALSE(PtInRegion(rgn, 5, 5));
    InvalidateRgn(h, part, FALSE);
    ScrollWindow(h, 5, 0, nullptr, nullptr);
    GetUpdateRgn(h, rgn, FALSE);
    EXPECT_TRUE(PtInRegion(rgn, 12, 5)) << "moved with the pixels";
    DeleteObject(part);
    DeleteObject(rgn);
    ValidateRect(h, nullptr);
}

// A window context drawing outside a paint leaves the pending update region to the paint.
TEST_F(UpdateRegion, ExcludedFromAWindowContext) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
    pump();
    ValidateRect(h, nullptr);
    HDC dc = GetDC(h);
    EXPECT_EQ(ExcludeUpdateRgn(dc, h), SIMPLEREGION);  // nothing pending: the whole client
    RECT a{0, 0, 10, 10};
    InvalidateRect(h, &a, FALSE);
    EXPECT_EQ(ExcludeUpdateRgn(dc, h), COMPLEXREGION);
    EXPECT_FALSE(PtVisible(dc, 5, 5));
    EXPECT_TRUE(PtVisible(dc, 20, 5));
    EXPECT_EQ(ExcludeUpdateRgn(dc, reinterpret_cast<HWND>(12345)), ERROR);
    ReleaseDC(h, dc);
    ValidateRect(h, nullptr);
}

}  // namespace
