// The screen of the Windows 3.x stand-in, and the on-screen display.
//
// The screen is one ARGB32 surface of GetSystemMetrics(SM_CXSCREEN) x SM_CYSCREEN pixels,
// composed from the visible top-level and pop-up windows, bottom of the z order first: each
// window's frame, caption and menu bar, its client surface and its children, then the caret
// and, when the display is shown, the cursor. GetDC(nullptr) and GetWindowDC draw on it
// directly; what they draw (XOR feedback, for instance) stays until that part of the screen
// is composed again, which happens when a window over it changes.
//
// The display shows the screen in a real window through SDL2 when a host asks for it and an
// X display can be opened; the real mouse, keyboard, wheel, resize and close become the
// messages the windows would get. Without a display nothing changes: hosts stay headless and
// modal loops answer dialogs as the dialog manager says (win/controls.h).
#pragma once

#include "win/types.h"

typedef struct _cairo_surface cairo_surface_t;

// ---- The screen ----------------------------------------------------------------------------
// Composes the screen now (windows still to paint are painted first) and answers it.
WIN_EXPORT cairo_surface_t* WinScreenSurface();
// Writes the composed screen as a PNG file.
WIN_EXPORT BOOL WinSaveScreenPNG(LPCSTR path);

// ---- The display ---------------------------------------------------------------------------
// Opens (TRUE) or closes the display window; TRUE when it is shown afterwards. The first
// opening loads the display driver, DISPLAY.DRV, from WIN16.DLL's directory and gives the
// screen the size of the visible top-level windows (from the screen's origin). Fails (FALSE)
// without an X display or without the driver.
WIN_EXPORT BOOL WinShowDisplay(BOOL show);
WIN_EXPORT BOOL WinDisplayShown();
// Shows what changed and turns waiting display events into messages; the message functions
// call it, so hosts need not.
WIN_EXPORT void WinDisplayPump();

// ---- Input at screen pixels -----------------------------------------------------------------
// What the display driver hands on, and what tests give to take the road a real click takes.
// The mouse is routed as Windows routes it: to the capture window, else to the window the hit
// test finds under the point (top of the z order first, the first created child above its
// later siblings; hidden windows and disabled children passed over; each window's
// WM_NCHITTEST asked, HTTRANSPARENT passing the point to the window beneath). A press
// activates its top-level window. HTCLIENT gives the client message in the window's client
// coordinates, another hit code the non-client message (WM_NCLBUTTONDOWN, ...) with the code
// in wParam and the screen point in lParam. `msg` is WM_MOUSEMOVE or a button's down or up
// message; a second press in time and place becomes the double click.
WIN_EXPORT void WinScreenMouse(UINT msg, int x, int y);
// A wheel turn of `notches` (positive away from the user) at a screen point: three line steps
// a notch for the nearest window, from the one under the point up to its top-level window,
// that has a vertical scroll bar or a vertical scroll bar control among its children, sent
// as that scroll bar sends them (WM_VSCROLL SB_LINEUP/SB_LINEDOWN, then SB_ENDSCROLL).
WIN_EXPORT void WinScreenWheel(int notches, int x, int y);
// A key, with the character the real keyboard layout gives for it (-1: TranslateMessage
// uses the US table; WIN_NO_CHARACTER: the press gives none).
#define WIN_NO_CHARACTER 0xFFFF
WIN_EXPORT void WinScreenKey(UINT vk, BOOL down, int character);
// The display's window was closed: the active window gets SC_CLOSE (with none, WM_QUIT).
WIN_EXPORT void WinScreenClose();
// The display's window took a new size: the screen surface and metrics follow; a maximized
// window fills the new screen, and a sizable top-level window that reached the old screen's
// right or bottom edge keeps to it (its WM_SIZE lays it out again).
WIN_EXPORT void WinScreenResize(int width, int height);

// ---- For the display driver -----------------------------------------------------------------
// Composes the screen; TRUE when its pixels changed since the last call.
WIN_EXPORT BOOL WinScreenTakeChanged();
struct WinScreenPixels {
    const unsigned char* data;  // ARGB32 rows, top first
    int width, height, stride;
};
WIN_EXPORT WinScreenPixels WinScreenPixelData();
// The IDC_ number of the cursor in force (IDC_ARROW for a module's own cursor).
WIN_EXPORT UINT WinCursorShape();
