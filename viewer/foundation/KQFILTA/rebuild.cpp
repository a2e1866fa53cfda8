// The rebuild window: shown while the filter list is built, it names each library as it is
// asked for its format ids.
#include <cstring>

#include "rebuild.h"

namespace {

// Puts up a small popup that shows progress during a long job. FAShowRebuildWindow registers the
// class and creates the window; its WM_CREATE builds a font and an off-screen picture in g_look,
// and painting then only copies from that picture. Each FAWM_SHOWNAME restores the strip from the
// picture and draws the new name over it, straight onto the window. FARemoveRebuildWindow destroys
// the window, which frees font and picture, and then unregisters the class.
constexpr int kWidth = 300, kHeight = 120;
constexpr RECT kNameStrip = {79, 75, 279, 90};  // where the file name is drawn

// The window's extra state (one window at a time).
struct Look {
    HFONT font = nullptr;
    HBITMAP picture = nullptr;
};
Look g_look;

// The window's picture: a panel with a title and an empty strip for the file name. Deep
// displays get a coloured panel, others a grey one.
HBITMAP makePicture(HDC screen, bool deep) {
    // The bitmap is made from the screen's DC because a new memory DC holds a monochrome bitmap,
    // and one made to match that would lose the colours.
    HBITMAP bmp = CreateCompatibleBitmap(screen, kWidth, kHeight);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all = {0, 0, kWidth, kHeight};
    HBRUSH panel = CreateSolidBrush(deep ? RGB(0, 64, 128) : RGB(192, 192, 192));
    FillRect(dc, &all, panel);
    DeleteObject(panel);
    HBRUSH strip = CreateSolidBrush(RGB(255, 255, 255));
    RECT s = kNameStrip;
    FillRect(dc, &s, strip);
    DeleteObject(strip);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, deep ? RGB(255, 255, 255) : RGB(0, 0, 0));
    HGDIOBJ oldFont = g_look.font ? SelectObject(dc, g_look.font) : nullptr;
    RECT title = {0, 30, kWidth, 60};
    DrawText(dc, "Building the filter list", -1, &title, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
    // The bitmap must leave the DC before it is returned, since a bitmap can be selected into only
    // one DC at a time.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}

void copyPicture(HDC dc, int x, int y, int w, int h) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, g_look.picture);
    BitBlt(dc, x, y, w, h, mem, x, y, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

}  // namespace

extern "C" LRESULT FAREBUILDWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: {
            HDC screen = GetDC(nullptr);
            // A negative height asks for character height: 8 points at 96 dpi give -11 pixels.
            int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
            // The low byte holds the major version and the next byte the minor, so 0x0003 is
            // Windows 3.0, where this face was called Helv.
            bool win30 = (GetVersion() & 0xFFFF) == 0x0003;
            g_look.font = CreateFont(height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, win30 ? "Helv" : "MS Sans Serif");
            bool deep = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES) > 8;
            // The font must exist by now, because makePicture draws the title with it.
            g_look.picture = makePicture(screen, deep);
            ReleaseDC(nullptr, screen);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            copyPicture(dc, 0, 0, kWidth, kHeight);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case FAWM_SHOWNAME: {
            const char* name = reinterpret_cast<const char*>(lParam);
            HDC dc = GetDC(hwnd);
            // Copying the strip back, 200 by 15 pixels like kNameStrip, wipes the previous name.
            copyPicture(dc, kNameStrip.left, kNameStrip.top, 200, 15);
            SetBkMode(dc, TRANSPARENT);
            HGDIOBJ old = g_look.font ? SelectObject(dc, g_look.font) : nullptr;
            RECT r = kNameStrip;
            if (name) DrawText(dc, name, -1, &r, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
            if (old) SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            return 0;
        }
        case WM_DESTROY:
            if (g_look.font) DeleteObject(g_look.font);
            if (g_look.picture) DeleteObject(g_look.picture);
            g_look = Look{};
            return 0;
        default:
            return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

HWND FAShowRebuildWindow(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = FAREBUILDWNDPROC;
    wc.hInstance = instance;
    wc.lpszClassName = "KQVFAREBUILD";
    if (!RegisterClass(&wc)) return nullptr;
    int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
    HWND hwnd = CreateWindow("KQVFAREBUILD", "", WS_POPUP, x, y, kWidth, kHeight, nullptr, nullptr, instance, nullptr);
    if (!hwnd) {
        // A class left registered would make the next RegisterClass fail.
        UnregisterClass("KQVFAREBUILD", instance);
        return nullptr;
    }
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    return hwnd;
}

void FARemoveRebuildWindow(HWND hwnd, HINSTANCE instance) {
    if (!hwnd) return;
    DestroyWindow(hwnd);
    UnregisterClass("KQVFAREBUILD", instance);
}
