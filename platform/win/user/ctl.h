// What the standard controls and the dialog manager share inside USER.
//
// A control keeps its state in a C++ record whose pointer sits in the window's first
// extra bytes (the class reserves sizeof(void*)); it is made at WM_NCCREATE and deleted at
// WM_NCDESTROY. Controls paint in WM_PAINT onto their own surface.
#pragma once

#include <string>

#include "user/internal.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "win/screen.h"

namespace win::user {

// Where a dialog keeps its manager's record, after DWL_USER.
constexpr int kDialogStateOffset = 24;

// Gives a class the atom Windows gives it ("#32770" is 0x8002).
void SetClassAtom(ATOM have, ATOM want);

// Registers the system control and dialog classes once (before the first class lookup).
void RegisterSystemClasses();

// Window procedures of the system classes.
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT DialogClassProc(HWND, UINT, WPARAM, LPARAM);

// The state record of a control, made on first use.
template <typename T>
T* ControlState(HWND hwnd) {
    auto p = reinterpret_cast<T*>(GetWindowLongPtr(hwnd, 0));
    if (!p && IsWindow(hwnd)) {
        p = new T;
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(p));
    }
    return p;
}
template <typename T>
void DropControlState(HWND hwnd) {
    delete reinterpret_cast<T*>(GetWindowLongPtr(hwnd, 0));
    SetWindowLongPtr(hwnd, 0, 0);
}

// A control's WM_PAINT: `paint(dc)` between BeginPaint and EndPaint.
template <typename F>
void PaintControl(HWND hwnd, F&& paint) {
    PAINTSTRUCT ps;
    if (HDC dc = BeginPaint(hwnd, &ps)) paint(dc);
    EndPaint(hwnd, &ps);
}

// Sends WM_COMMAND to the control's parent: wParam the id, lParam the whole handle with the
// code in the high word.
void NotifyParent(HWND control, WORD code);
// Asks the parent for the control's colours (WM_CTLCOLOR) and sets them on `dc`; the
// brush to fill the background with. A parent answering 0 gets the Windows 3.1 defaults.
HBRUSH ControlColors(HWND control, HDC dc, int type);
HBRUSH DefaultControlColors(HDC dc, int type);
// A solid brush of a system colour, kept for the process.
HBRUSH SysColorBrush(int index);
// The font a control draws with (WM_SETFONT, else the system font).
HFONT ControlFont(HFONT set);

// Drawing.
void FillSolid(HDC dc, const RECT& rc, COLORREF color);
void FrameSolid(HDC dc, const RECT& rc, COLORREF color);
// The raised face of a push button (pressed: the sunken one); `thick` for the default
// button's extra black frame.
void DrawButtonFace(HDC dc, RECT rc, bool pressed, bool thick);
// The arrow box of a scroll bar or combo box: `dir` 0 up, 1 down, 2 left, 3 right.
void DrawArrowBox(HDC dc, const RECT& rc, int dir, bool pressed, bool enabled);
// A scroll bar in `rc`: arrows, track and thumb (no thumb for an empty range or disabled).
void DrawScrollBarParts(HDC dc, RECT rc, bool vertical, int min, int max, int pos, bool enabled);
// Grayed text as Windows 3.1 draws disabled control text.
void DrawControlText(HDC dc, LPCSTR text, RECT rc, UINT format, bool enabled);

// Scroll bar controls (SB_CTL through SetScrollPos and friends).
int ScrollControlSetPos(HWND hwnd, int pos, bool redraw);
int ScrollControlGetPos(HWND hwnd);
void ScrollControlSetRange(HWND hwnd, int min, int max, bool redraw);
void ScrollControlGetRange(HWND hwnd, int* min, int* max);

// A message box as a real dialog (with the display shown).
int MessageBoxOnScreen(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Menus on the screen (with the display shown).
LRESULT PopupMenuProc(HWND, UINT, WPARAM, LPARAM);
UINT TrackMenuOnScreen(HMENU menu, UINT flags, int x, int y, HWND owner);  // the chosen id, 0 for none
// The item a person chooses from a pop-up: the hook's answer, the menu on the screen, or
// none headless; 0 for none or for a grayed or disabled item.
UINT ChooseFromMenu(HMENU menu, UINT flags, int x, int y, HWND owner);
void TrackMenuBar(HWND top, int index, bool keyboard);         // posts WM_COMMAND when one is chosen
int MenuBarHotItem(HWND top);                                  // the bar item drawn highlighted, or -1
RECT MenuBarItemRect(HWND top, int index);                     // screen pixels
int MenuBarItemAt(HWND top, POINT screenPoint);                // -1 when none

// The text of a window without its '&' prefixes' markers: the mnemonic letter (upper case)
// or 0.
char MnemonicOf(const std::string& text);

}  // namespace win::user
