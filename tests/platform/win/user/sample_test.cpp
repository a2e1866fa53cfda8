// A small window painted through the layer, written as PNG for eyes
// (build/tests/pictures/win_sample_window.png), and bitmap resources.
#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "fixture.h"

namespace {
using namespace usertest;

// A 2 x 2 24-bit DIB, bottom-up: blue, green / red, white.
struct PackedDib {
    // The pixel bytes follow the header directly: a 24-bit DIB carries no colour table here, so a
    // reader finds them 40 bytes in.
    BITMAPINFOHEADER h;
    // Each row is 2 pixels of 3 bytes, 6 in all, padded to a multiple of four: 8 bytes a row, 16
    // for the two rows.
    BYTE bits[16];
};
const PackedDib kDib = {{40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0},
                        {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}};
// A full header and then 4 bytes, where a 2 x 2 24-bit picture needs 16, so the declared size runs
// past the resource.
const BYTE kShortDib[44] = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};  // bits missing
// The same DIB serves as bitmap 1 and icon 1; the resource type tells the two entries apart.
const WinResource kResources[] = {
    {RT_BITMAP, MAKEINTRESOURCE(1), &kDib, sizeof kDib},
    {RT_BITMAP, "SHORT", kShortDib, sizeof kShortDib},
    {RT_ICON, MAKEINTRESOURCE(1), &kDib, sizeof kDib},
};
const WinStringEntry kStrings[] = {{1, "Pellora viewer"}, {2, "painted through KERNEL, USER and GDI"}};
WIN_MODULE(kSampleModule, "WINSAMPL", WIN_NONE, kStrings, kResources, nullptr, nullptr);

// Returns 0xRRGGBB with the top byte masked off, so surfaces with and without alpha compare alike.
// COLORREF has red in the low byte, so GetPixel results can't be compared with these. The stride
// counts bytes, hence the row offset is added before the cast.
uint32_t pixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    return row[x] & 0xFFFFFF;
}

TEST(Bitmaps, LoadBitmapFromModuleResources) {
    HINSTANCE h = GetModuleHandle("WINSAMPL");
    HBITMAP bm = LoadBitmap(h, MAKEINTRESOURCE(1));
    ASSERT_NE(bm, nullptr);
    BITMAP info{};
    ASSERT_GT(GetObject(bm, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));  // first stored row is the bottom one
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
    // An icon drawn over it at (1, 0): its blue bottom-left pixel lands on (1, 1).
    HICON icon = LoadIcon(h, MAKEINTRESOURCE(1));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIcon(h, MAKEINTRESOURCE(1)), icon);  // shared
    EXPECT_EQ(LoadIcon(h, MAKEINTRESOURCE(2)), nullptr);
    // Only the icon's left column fits on the 2 x 2 bitmap. Its red top-left pixel replaces the
    // white one checked above at (1, 0).
    EXPECT_TRUE(DrawIcon(dc, 1, 0, icon));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
    EXPECT_NE(LoadCursor(nullptr, IDC_WAIT), nullptr);
    EXPECT_EQ(WinCursorResource(LoadCursor(nullptr, IDC_WAIT)), nullptr);
    // The bitmap has to leave the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
    EXPECT_EQ(LoadBitmap(h, "short"), nullptr);  // refused, not read past its end
    EXPECT_EQ(LoadBitmap(h, MAKEINTRESOURCE(9)), nullptr);
}

// Loaded by the test before its window exists and deleted after the window is gone; SampleProc
// only borrows it during a paint.
HBITMAP g_logo;

LRESULT CALLBACK SampleProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HINSTANCE inst = GetModuleHandle("WINSAMPL");
    char title[64], line[64];
    LoadString(inst, 1, title, sizeof title);
    LoadString(inst, 2, line, sizeof line);

    // A negative height asks for character height rather than cell height. At 96 dots per inch, 14
    // points give 14 * 96 / 72, rounded to 19 pixels.
    HFONT big = CreateFont(-MulDiv(14, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ oldFont = SelectObject(dc, big);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_ACTIVECAPTION));
    RECT band{0, 8, rc.right, 36};
    DrawText(dc, title, -1, &band, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    DeleteObject(big);
    SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    TextOut(dc, 12, 44, line, lstrlen(line));

    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
    HGDIOBJ oldBrush = SelectObject(dc, hatch);
    Rectangle(dc, 12, 70, 112, 150);
    SelectObject(dc, oldBrush);
    DeleteObject(hatch);
    HBRUSH red = CreateSolidBrush(RGB(200, 30, 30));
    oldBrush = SelectObject(dc, red);
    // The bounding box centres the ellipse on (164, 110), the point the test samples.
    Ellipse(dc, 124, 70, 204, 150);
    SelectObject(dc, oldBrush);
    DeleteObject(red);
    HPEN blue = CreatePen(PS_SOLID, 3, RGB(0, 0, 160));
    HGDIOBJ oldPen = SelectObject(dc, blue);
    MoveTo(dc, 216, 150);
    LineTo(dc, 256, 70);
    LineTo(dc, 296, 150);
    SelectObject(dc, oldPen);
    DeleteObject(blue);

    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ oldBm = SelectObject(mem, g_logo);
    // Each logo pixel becomes a 24 x 24 block, and the picture ends 12 pixels short of the
    // client's right edge.
    StretchBlt(dc, rc.right - 60, 8, 48, 48, mem, 0, 0, 2, 2, SRCCOPY);
    // A bitmap can be selected into only one memory DC at a time, so the next paint needs it
    // released here.
    SelectObject(mem, oldBm);
    DeleteDC(mem);
    RECT inv{12, 160, 296, 172};
    // Inverts what is already there: over the erased 0xC0C0C0 background the bar comes out
    // 0x3F3F3F.
    InvertRect(dc, &inv);
    EndPaint(hwnd, &ps);
    return 0;
}

TEST_F(UserTest, SampleWindowPicture) {
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = SampleProc;
    wc.hInstance = GetModuleHandle("WINSAMPL");
    // The added 1 keeps a system colour index of zero distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = "WinSample";
    ASSERT_NE(RegisterClass(&wc), 0);
    g_logo = LoadBitmap(wc.hInstance, MAKEINTRESOURCE(1));
    HWND top = CreateWindow("WinSample", "Sample", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 330, 260, nullptr,
                            nullptr, wc.hInstance, nullptr);
    made_.push_back(top);
    HWND child = make(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 12, 180, 120, 30, top, 1);
    SetWindowText(child, "child window");
    UpdateWindow(top);
    // Pending paints must run before the drawing below, or a later erase of the child would wipe
    // its text.
    pump();
    // The child paints its text through GetDC.
    HDC cdc = GetDC(child);
    SelectObject(cdc, GetStockObject(ANSI_VAR_FONT));
    SetBkMode(cdc, TRANSPARENT);
    TextOut(cdc, 4, 6, "child window", 12);
    ReleaseDC(child, cdc);

    std::filesystem::create_directories("pictures");
    ASSERT_TRUE(WinSaveWindowPNG(top, "pictures/win_sample_window.png"));
    cairo_surface_t* png = cairo_image_surface_create_from_png("pictures/win_sample_window.png");
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    RECT rc;
    GetClientRect(top, &rc);
    // The picture spans the client area without the frame, so client coordinates index it
    // directly.
    EXPECT_EQ(cairo_image_surface_get_width(png), rc.right);
    EXPECT_EQ(pixel(png, 2, rc.bottom - 2), 0xC0C0C0u);  // COLOR_BTNFACE background
    EXPECT_EQ(pixel(png, 164, 110), 0xC81E1Eu);          // inside the ellipse
    EXPECT_EQ(pixel(png, 40, 195), 0xFFFFFFu);           // the child's white client area
    cairo_surface_destroy(png);
    // The window goes first: its procedure uses the logo, and a class can't be unregistered while
    // a window of it exists.
    DestroyWindow(top);
    DeleteObject(g_logo);
    UnregisterClass("WinSample", wc.hInstance);
}

}  // namespace
