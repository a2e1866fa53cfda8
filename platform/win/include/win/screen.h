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
// Opens (TRUE) or closes the display window; TRUE when it is shown afterwards. Fails
// (FALSE) without an X display or without SDL2 in this build.
WIN_EXPORT BOOL WinShowDisplay(BOOL show);
WIN_EXPORT BOOL WinDisplayShown();
// Shows what changed and turns waiting SDL events into messages; the message functions call
// it, so hosts need not.
WIN_EXPORT void WinDisplayPump();
