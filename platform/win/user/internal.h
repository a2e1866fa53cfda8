// State shared inside the USER half of the stand-in.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win/kernel.h"
#include "win/user.h"

namespace win::user {

struct WindowClass {
    WNDCLASS wc{};
    std::string name;
    std::string menuName;
    ATOM atom = 0;
    std::vector<BYTE> extra;
    int windows = 0;  // live windows of the class
};

struct ScrollBarState {
    int min = 0, max = 0, pos = 0;
};

struct Window {
    HWND handle{};
    WindowClass* cls = nullptr;
    WNDPROC proc = nullptr;
    HINSTANCE instance{};
    DWORD style = 0, exStyle = 0;
    HWND parent{};  // null for top-level windows (the desktop is their parent)
    HWND owner{};
    uintptr_t id = 0;    // child id, or the top-level window's menu
    RECT rect{};         // window rectangle in parent client coordinates (screen for top-level)
    std::string text;
    std::vector<BYTE> extra;
    std::vector<HWND> children;  // top of the z order first
    cairo_surface_t* surface = nullptr;  // what its children leave to be seen; grows, never shrinks
    POINT surfaceAt{0, 0};               // the client point of the surface's pixel (0,0)
    SIZE capacity{0, 0};                 // the largest client size seen: its DCs' extent
    bool wholeSurface = false;           // its pixels were asked for: the surface holds the capacity
    bool standIn = false;                // wholly covered: the surface is one pixel nobody sees
    uint64_t boxSeen = 0;                // the layout generation its surface's box was worked out in
    HDC ownDC{};                         // CS_OWNDC / CS_CLASSDC: the window's one DC
    RECT update{};  // bounding rectangle of the update region, client coordinates
    std::vector<RECT> updateRects;  // the update region itself: disjoint rectangles
    bool erase = false;
    ScrollBarState bars[2];
    bool destroying = false;
};

// Window table: handles are numbers that are never reused, so a stale handle is refused.
Window* Find(HWND hwnd);
std::vector<HWND> TopLevelWindows();  // top of the z order first
const std::vector<HWND>& Siblings(const Window* w);

// Non-client insets of a window with the given style.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu, bool child);
// Client rectangle in the window's own client coordinates, and its origin on the screen.
RECT ClientRect(const Window* w);
// A child's client area in its parent's client coordinates (its frame and bars around it).
RECT ClientInParent(const Window* c);
POINT ClientOrigin(const Window* w);

// Makes the client surface hold what the window can show, keeping its pixels. The surface
// is only replaced when it must grow; the window's DCs out at that moment (its own DC, a
// paint DC, GetDC's) move to the new surface with their handles and settings.
void EnsureSurface(Window* w);
// After a change of the client size: the DCs' extent follows, and a surface made already grows.
void ResizeSurface(Window* w);
// A child of `parent` was shown, hidden, moved, sized or taken away: a surface made already
// grows to what is left to be seen.
void ChildrenMoved(HWND parent);
// A window was shown, hidden, moved, sized, restyled, made or taken away: surfaces' boxes are
// worked out again when next needed.
void LayoutChanged();
// A window whose pixels show what lies under it where it has not drawn (a group box, which
// clears its surface): it does not cover its parent.
bool SeeThrough(const Window* w);
// The window's DCs out take its capacity as their extent.
void ExtendDCs(Window* w);
// Releases the window's own DC (when the window is destroyed).
void ReleaseOwnDC(Window* w);
// Moves the window's DCs that draw on `old` onto the window's current surface.
void RetargetDCs(Window* w, cairo_surface_t* old);
void ForgetWindow(HWND hwnd);  // queue, timers, focus, capture, caret of a dying window
void Invalidate(Window* w, const RECT* rc, bool erase);
// The update region: a new region of it (the caller deletes it), and setting it from a
// region (null: empty), which also sets the bounding rectangle.
HRGN UpdateRegion(const Window* w);
void SetUpdateRegion(Window* w, HRGN rgn);
bool AnyPaintPending(HWND filter, HWND* found);
// Fills with a class background brush: a GDI brush, or (HBRUSH)(COLOR_x + 1).
void FillBackground(HDC hdc, const RECT* rc, HBRUSH brush);

// The screen (user/screen.cpp): the part of it to compose again, in screen pixels; a
// window's whole rectangle when it painted, moved, showed, hid or changed its frame.
void ScreenDirty(const RECT& screenRect);
void ScreenDirtyWindow(HWND hwnd);
void ScreenTouched();  // pixels drawn on the screen directly, to be shown as they are
// GetWindowDC: a DC on the screen at the window's rectangle (non-client area included).
HDC ScreenWindowDC(HWND hwnd);
bool ReleaseScreenWindowDC(HDC hdc);  // false for another DC
// A DC on the whole screen taken (GetDC(NULL)) or released: while one is held, what it draws
// is shown as it is drawn.
void ScreenDCHeld(HDC hdc, bool held);
// WinPostKey with the character the real keyboard layout gives for this press (-1: none,
// TranslateMessage then uses the US table). The character rides in bits 32-63 of lParam.
void PostKey(UINT vk, BOOL down, int character);
constexpr int kNoCharacter = 0xFFFF;  // the layout gives this press no character
// The IDC_ number of a system cursor, 0 for another.
uintptr_t SystemCursorId(HCURSOR cursor);
// Draws a client area with its visible children (paint.cpp).
void ComposeClient(cairo_t* cr, Window* w);

// Input (user/input.cpp): the window under a screen point as the hit test finds it, with
// its hit code.
HWND HitTest(POINT screen, int* code);
// Screen mouse input waits in the queue unrouted (QueueScreenMouse) and is routed when
// GetMessage or PeekMessage reaches it (RouteScreenMouse posts what it becomes).
void QueueScreenMouse(UINT msg, POINT screen);
void RouteScreenMouse(UINT msg, POINT screen);
// The metrics of a screen of this size (system.cpp).
void SetScreenMetrics(int cx, int cy);

// The frame (user/frame.cpp), for DefWindowProc.
int NonClientHitTest(Window* w, POINT screen);   // WM_NCHITTEST
RECT MaximizedRect(const Window* w);             // the frame just off the screen's edges
bool FrameButtonDown(HWND hwnd, int code, POINT screen);  // WM_NCLBUTTONDOWN; false when not the frame's
bool FrameDoubleClick(HWND hwnd, int code);               // WM_NCLBUTTONDBLCLK
bool FrameSysCommand(HWND hwnd, WPARAM cmd, LPARAM lParam);  // false for a command it leaves
// ShowWindow's maximize, minimize and restore of a top-level window.
void ApplyShowState(HWND hwnd, int cmd);
void ForgetPlacement(HWND hwnd);

}  // namespace win::user
