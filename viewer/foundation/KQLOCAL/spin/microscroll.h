// The micro-scroll spin control: two arrow halves that step a position within a range and
// report each step to an associate window as WM_VSCROLL or WM_HSCROLL, repeating while an
// arrow is held (first repeat after 400 ms, then every 50 ms).
//
// One source for every library that carries the control; each registers it under its own
// class name (KQLOCAL as "KQVMUS").
#pragma once

#include "kq/kqexport.h"
#include "win/windows.h"

// Styles (low word of the window style).
#define MSS_VERTICAL 0x01
#define MSS_HORIZONTAL 0x02
#define MSS_NOPEGSCROLL 0x04  // a step at the end of the range sends nothing
#define MSS_TEXTHASRANGE 0x08  // the window text "min,max,pos" gives range and position
#define MSS_INVERTRANGE 0x10   // the arrows' effect is swapped

// Messages.
#define SPM_HWNDASSOCIATESET (WM_USER + 1)
#define SPM_HWNDASSOCIATEGET (WM_USER + 2)
#define SPM_DWRANGESET (WM_USER + 3)
#define SPM_DWRANGEGET (WM_USER + 4)
#define SPM_WCURRENTPOSSET (WM_USER + 5)
#define SPM_WCURRENTPOSGET (WM_USER + 6)
#define SPM_FNOPEGSCROLLSET (WM_USER + 7)
#define SPM_FNOPEGSCROLLGET (WM_USER + 8)
#define SPM_FINVERTRANGESET (WM_USER + 9)
#define SPM_FINVERTRANGEGET (WM_USER + 10)
#define SPM_CRCOLORSET (WM_USER + 11)
#define SPM_CRCOLORGET (WM_USER + 12)

// Notifications to the associate (high word of the WM_COMMAND lParam).
#define SPN_ASSOCIATEGAIN 1
#define SPN_ASSOCIATELOSS 2
#define SPN_RANGECHANGE 3

namespace microscroll {

// Registers the class once under `className`; later calls answer the same atom; 0 when
// RegisterClass fails.
ATOM registerControl(HINSTANCE instance, LPCSTR className);
LRESULT MICROSCROLLWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Parses "min,max,pos" (unsigned decimals); false on anything else. Exported for the tests.
KQ_EXPORT bool parseRange(const char* text, WORD* min, WORD* max, WORD* pos);

}  // namespace microscroll
