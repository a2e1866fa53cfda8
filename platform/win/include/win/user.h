// USER of the Windows 3.x stand-in: window classes and windows, the message queue, timers,
// input state, painting, scroll bars, carets, cursors, menus, the clipboard, message boxes,
// system colours and metrics.
//
// One thread runs USER (the thread that creates the windows). PostMessage and
// PostQuitMessage may be called from any thread; everything else belongs to that thread.
// SendMessage calls the window procedure directly. GetMessage takes, in this order: posted
// messages, WM_PAINT for a visible window with a non-empty update region, WM_TIMER for a
// due timer. With the manual clock (win/kernel.h) an idle GetMessage moves the clock to the
// next timer; with no timer and nothing posted it answers -1 instead of waiting forever.
//
// Each window owns an ARGB32 cairo surface holding its client area (at most 4096 pixels a
// side; it grows with the window and is kept when the window shrinks); window DCs
// (BeginPaint, GetDC) are GDI DCs on it (win/seam.h), clipped to the update rectangle or the
// client area. A CS_OWNDC or CS_CLASSDC window has one DC for its life, unclipped, which keeps
// what was selected into it (until the window grows beyond its surface). WinSaveWindowPNG
// writes a client area with its visible child windows composed on top.
//
// Hooks answer what a person would: WinSetMessageBoxHook, WinSetTrackPopupMenuHook. Without a
// hook, a message box and a pop-up menu are real on the screen while the display is shown
// (win/screen.h); headless, MessageBox answers its default button and TrackPopupMenu selects
// nothing.
#pragma once

#include <functional>

#include "win/module.h"
#include "win/types.h"

typedef struct _cairo_surface cairo_surface_t;

// ---- Messages -------------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_QUERYOPEN 0x0013
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_CTLCOLOR 0x0019
#define WM_WININICHANGE 0x001A
#define WM_ACTIVATEAPP 0x001C
#define WM_FONTCHANGE 0x001D
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
// WM_NCHITTEST / WM_SETCURSOR hit codes.
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTGROWBOX 4
#define HTMENU 5
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define WM_GETMINMAXINFO 0x0024
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
// Non-client mouse messages: wParam the hit code, lParam the screen point.
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_NCRBUTTONDBLCLK 0x00A6
#define WM_NCMBUTTONDOWN 0x00A7
#define WM_NCMBUTTONUP 0x00A8
#define WM_NCMBUTTONDBLCLK 0x00A9
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYFIRST WM_KEYDOWN
#define WM_KEYLAST 0x0108
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEFIRST WM_MOUSEMOVE
#define WM_MOUSELAST WM_MBUTTONDBLCLK
#define WM_PARENTNOTIFY 0x0210
#define WM_MDIACTIVATE 0x0222
#define WM_RENDERFORMAT 0x0305
#define WM_RENDERALLFORMATS 0x0306
#define WM_DESTROYCLIPBOARD 0x0307
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTECHANGED 0x0311
#define WM_USER 0x0400

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Mouse key flags in wParam.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// WM_SIZE types.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// ---- Classes --------------------------------------------------------------------------------
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_KEYCVTWINDOW 0x0004
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOKEYCVT 0x0100
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_BYTEALIGNCLIENT 0x1000
#define CS_BYTEALIGNWINDOW 0x2000
#define CS_GLOBALCLASS 0x4000

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;  // a brush, or (HBRUSH)(COLOR_xxx + 1)
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
using LPWNDCLASS = WNDCLASS*;

WIN_EXPORT ATOM RegisterClass(const WNDCLASS* wc);
WIN_EXPORT BOOL UnregisterClass(LPCSTR className, HINSTANCE hInstance);
WIN_EXPORT BOOL GetClassInfo(HINSTANCE hInstance, LPCSTR className, LPWNDCLASS out);
WIN_EXPORT int GetClassName(HWND hwnd, LPSTR out, int size);

// Class words and longs (negative indexes; 0 and up are the class extra bytes).
#define GCL_MENUNAME (-8)
#define GCW_HBRBACKGROUND (-10)
#define GCW_HCURSOR (-12)
#define GCW_HICON (-14)
#define GCW_HMODULE (-16)
#define GCW_CBWNDEXTRA (-18)
#define GCW_CBCLSEXTRA (-20)
#define GCL_WNDPROC (-24)
#define GCW_STYLE (-26)
#define GCW_ATOM (-32)

// Pointer-sized where the value is a handle or a procedure; extra bytes read as WORD (Word),
// LONG (Long, sign-extended) or pointer-sized (LongPtr).
using LONG_PTR = intptr_t;
WIN_EXPORT WORD GetClassWord(HWND hwnd, int index);
WIN_EXPORT WORD SetClassWord(HWND hwnd, int index, WORD value);
WIN_EXPORT LONG_PTR GetClassLong(HWND hwnd, int index);
WIN_EXPORT LONG_PTR SetClassLong(HWND hwnd, int index, LONG_PTR value);

// ---- Windows --------------------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L

#define CW_USEDEFAULT (static_cast<int>(0x80000000))

struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// For a child window `menu` is its id.
WIN_EXPORT HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                             int height, HWND parent, HMENU menu, HINSTANCE hInstance, LPVOID param);
WIN_EXPORT HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu, HINSTANCE hInstance,
                               LPVOID param);
WIN_EXPORT BOOL DestroyWindow(HWND hwnd);
WIN_EXPORT BOOL IsWindow(HWND hwnd);
WIN_EXPORT LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT LRESULT DefMDIChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

WIN_EXPORT BOOL ShowWindow(HWND hwnd, int cmd);  // the previous visibility
WIN_EXPORT BOOL IsWindowVisible(HWND hwnd);
WIN_EXPORT BOOL IsIconic(HWND hwnd);
WIN_EXPORT BOOL IsZoomed(HWND hwnd);
WIN_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);  // TRUE when it was disabled
WIN_EXPORT BOOL IsWindowEnabled(HWND hwnd);

// Geometry: window rectangles are in screen coordinates, positions given to MoveWindow and
// SetWindowPos in the parent's client coordinates (screen for top-level windows).
WIN_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
WIN_EXPORT BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
WIN_EXPORT void GetClientRect(HWND hwnd, LPRECT rect);
WIN_EXPORT void GetWindowRect(HWND hwnd, LPRECT rect);
WIN_EXPORT void ClientToScreen(HWND hwnd, LPPOINT pt);
WIN_EXPORT void ScreenToClient(HWND hwnd, LPPOINT pt);
WIN_EXPORT void MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
WIN_EXPORT void AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
WIN_EXPORT void AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
WIN_EXPORT HWND WindowFromPoint(POINT screen);
WIN_EXPORT HWND ChildWindowFromPoint(HWND parent, POINT client);
WIN_EXPORT BOOL BringWindowToTop(HWND hwnd);

// Window words and longs (negative indexes; 0 and up are the window extra bytes).
#define GWL_WNDPROC (-4)
#define GWW_HINSTANCE (-6)
#define GWW_HWNDPARENT (-8)
#define GWW_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_HINSTANCE GWW_HINSTANCE
#define GWLP_HWNDPARENT GWW_HWNDPARENT
#define GWLP_ID GWW_ID
WIN_EXPORT WORD GetWindowWord(HWND hwnd, int index);
WIN_EXPORT WORD SetWindowWord(HWND hwnd, int index, WORD value);
WIN_EXPORT LONG_PTR GetWindowLong(HWND hwnd, int index);
WIN_EXPORT LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value);
WIN_EXPORT LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
WIN_EXPORT LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

WIN_EXPORT BOOL SetWindowText(HWND hwnd, LPCSTR text);
WIN_EXPORT int GetWindowText(HWND hwnd, LPSTR out, int size);
WIN_EXPORT int GetWindowTextLength(HWND hwnd);

// Relations.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
WIN_EXPORT HWND GetParent(HWND hwnd);  // the parent of a child, the owner of a pop-up
WIN_EXPORT HWND SetParent(HWND child, HWND parent);
WIN_EXPORT HWND GetWindow(HWND hwnd, UINT relation);
WIN_EXPORT HWND GetDesktopWindow();
WIN_EXPORT BOOL IsChild(HWND parent, HWND hwnd);
WIN_EXPORT HWND GetDlgItem(HWND parent, int id);
WIN_EXPORT int GetDlgCtrlID(HWND hwnd);
WIN_EXPORT HWND FindWindow(LPCSTR className, LPCSTR windowName);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
WIN_EXPORT BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
WIN_EXPORT BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
WIN_EXPORT BOOL EnumTaskWindows(HTASK task, WNDENUMPROC proc, LPARAM lParam);
WIN_EXPORT HTASK GetWindowTask(HWND hwnd);
WIN_EXPORT HWND SetActiveWindow(HWND hwnd);
WIN_EXPORT HWND GetActiveWindow();

// ---- Messages and the queue -----------------------------------------------------------------
WIN_EXPORT LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT BOOL PostAppMessage(HTASK task, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT void PostQuitMessage(int exitCode);
// 0 on WM_QUIT, -1 when it would wait forever.
WIN_EXPORT BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last);
WIN_EXPORT BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
WIN_EXPORT LRESULT DispatchMessage(const MSG* msg);
WIN_EXPORT BOOL TranslateMessage(const MSG* msg);
WIN_EXPORT BOOL WaitMessage();
WIN_EXPORT DWORD GetMessageTime();
WIN_EXPORT DWORD GetMessagePos();
WIN_EXPORT BOOL InSendMessage();

// Timers (on the kernel clock). Without a window the id is chosen by USER.
using TIMERPROC = void (*)(HWND, UINT, UINT, DWORD);
WIN_EXPORT UINT SetTimer(HWND hwnd, UINT id, UINT elapse, TIMERPROC proc);
WIN_EXPORT BOOL KillTimer(HWND hwnd, UINT id);

// ---- Input state ----------------------------------------------------------------------------
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SELECT 0x29
#define VK_PRINT 0x2A
#define VK_EXECUTE 0x2B
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_NUMPAD0 0x60
#define VK_NUMPAD1 0x61
#define VK_NUMPAD2 0x62
#define VK_NUMPAD3 0x63
#define VK_NUMPAD4 0x64
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91

WIN_EXPORT SHORT GetKeyState(int vk);  // bit 15: down; bit 0: toggled
WIN_EXPORT SHORT GetAsyncKeyState(int vk);
WIN_EXPORT void GetKeyboardState(BYTE* state);
WIN_EXPORT void SetKeyboardState(const BYTE* state);
WIN_EXPORT HWND SetFocus(HWND hwnd);
WIN_EXPORT HWND GetFocus();
WIN_EXPORT HWND SetCapture(HWND hwnd);
WIN_EXPORT void ReleaseCapture();
WIN_EXPORT HWND GetCapture();
WIN_EXPORT BOOL GetCursorPos(LPPOINT pt);
WIN_EXPORT void SetCursorPos(int x, int y);

// Stand-in input: a key goes to the focus window (WM_KEYDOWN/WM_KEYUP, WM_SYSKEY* with Alt),
// a mouse message to the capture window, else to `hwnd`; coordinates are `hwnd`'s client
// coordinates. Both update the key state and the cursor position and post the message; a
// mouse message not under capture first sends WM_SETCURSOR to its window.
WIN_EXPORT void WinPostKey(UINT vk, BOOL down);
WIN_EXPORT void WinPostMouse(HWND hwnd, UINT msg, int x, int y);

// ---- Painting -------------------------------------------------------------------------------
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

WIN_EXPORT HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
WIN_EXPORT void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
WIN_EXPORT HDC GetDC(HWND hwnd);  // null or the desktop: a display DC, released by ReleaseDC(null, dc)
WIN_EXPORT HDC GetWindowDC(HWND hwnd);
WIN_EXPORT int ReleaseDC(HWND hwnd, HDC hdc);
WIN_EXPORT void InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase);
WIN_EXPORT void ValidateRect(HWND hwnd, LPCRECT rect);
WIN_EXPORT void InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
WIN_EXPORT void ValidateRgn(HWND hwnd, HRGN rgn);
WIN_EXPORT BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// The update region itself (not only its bounding rectangle), copied into `rgn`; the
// region's type, ERROR for a bad window or region.
WIN_EXPORT int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase);
// Takes the window's update region out of the clipping of `dc` (a context of that window's
// client area); answers the clipping's region type.
WIN_EXPORT int ExcludeUpdateRgn(HDC dc, HWND hwnd);
WIN_EXPORT void UpdateWindow(HWND hwnd);
WIN_EXPORT BOOL LockWindowUpdate(HWND hwnd);

#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATE 0x0002
#define SW_ERASE 0x0004
WIN_EXPORT void ScrollWindow(HWND hwnd, int dx, int dy, LPCRECT scroll, LPCRECT clip);
WIN_EXPORT int ScrollWindowEx(HWND hwnd, int dx, int dy, LPCRECT scroll, LPCRECT clip, HRGN update,
                              LPRECT updateRect, UINT flags);

// The window's client surface (ARGB32), owned by USER; null for a bad handle.
WIN_EXPORT cairo_surface_t* WinWindowSurface(HWND hwnd);
// Writes the client area, with its visible children drawn over it, as a PNG file.
WIN_EXPORT BOOL WinSaveWindowPNG(HWND hwnd, LPCSTR path);

// ---- Window scroll bars ---------------------------------------------------------------------
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8

// An empty range (min == max) hides the bar, which changes the client area (WM_SIZE).
WIN_EXPORT int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);  // the previous position
WIN_EXPORT int GetScrollPos(HWND hwnd, int bar);
WIN_EXPORT void SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
WIN_EXPORT void GetScrollRange(HWND hwnd, int bar, LPINT min, LPINT max);
WIN_EXPORT void ShowScrollBar(HWND hwnd, int bar, BOOL show);

// ---- Carets and cursors ---------------------------------------------------------------------
WIN_EXPORT void CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
WIN_EXPORT void DestroyCaret();
WIN_EXPORT void HideCaret(HWND hwnd);
WIN_EXPORT void ShowCaret(HWND hwnd);
WIN_EXPORT void SetCaretPos(int x, int y);
WIN_EXPORT void GetCaretPos(LPPOINT pt);
WIN_EXPORT void SetCaretBlinkTime(UINT ms);
WIN_EXPORT UINT GetCaretBlinkTime();
// Stand-in: the caret's window, rectangle (client coordinates) and whether it shows.
WIN_EXPORT BOOL WinGetCaret(HWND* hwnd, LPRECT rect, BOOL* visible);

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_UPARROW MAKEINTRESOURCE(32516)
#define IDC_SIZE MAKEINTRESOURCE(32640)
#define IDC_ICON MAKEINTRESOURCE(32641)
#define IDC_SIZENWSE MAKEINTRESOURCE(32642)
#define IDC_SIZENESW MAKEINTRESOURCE(32643)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)

// Cursors and icons are named objects: the system ones, or a module's RT_CURSOR / RT_ICON
// resource. They are not drawn; the cursor in force can be asked for.
WIN_EXPORT HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR name);
WIN_EXPORT HICON LoadIcon(HINSTANCE hInstance, LPCSTR name);
WIN_EXPORT HCURSOR SetCursor(HCURSOR cursor);
WIN_EXPORT HCURSOR GetCursor();
WIN_EXPORT int ShowCursor(BOOL show);
WIN_EXPORT BOOL DestroyCursor(HCURSOR cursor);
WIN_EXPORT BOOL DestroyIcon(HICON icon);
// A module's RT_BITMAP resource (packed DIB, uncompressed) as a device bitmap; null when the
// resource is missing or its header, colour table or bits do not fit its size.
WIN_EXPORT HBITMAP LoadBitmap(HINSTANCE hInstance, LPCSTR name);
// Draws a module icon whose resource is a packed DIB at its own size; other icons (system
// ones, or resource bytes of another form) are not drawn. FALSE for a bad handle.
WIN_EXPORT BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
// Stand-in: the resource bytes and name behind a cursor or icon (null for system ones).
WIN_EXPORT const WinResource* WinCursorResource(HCURSOR cursor);

// ---- Menus ----------------------------------------------------------------------------------
#define MF_INSERT 0x0000
#define MF_CHANGE 0x0080
#define MF_APPEND 0x0100
#define MF_DELETE 0x0200
#define MF_REMOVE 0x1000
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_SEPARATOR 0x0800
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_UNCHECKED 0x0000
#define MF_CHECKED 0x0008
#define MF_USECHECKBITMAPS 0x0200
#define MF_STRING 0x0000
#define MF_BITMAP 0x0004
#define MF_OWNERDRAW 0x0100
#define MF_POPUP 0x0010
#define MF_MENUBARBREAK 0x0020
#define MF_MENUBREAK 0x0040
#define MF_UNHILITE 0x0000
#define MF_HILITE 0x0080
#define MF_SYSMENU 0x2000
#define MF_HELP 0x4000
#define MF_MOUSESELECT 0x8000
#define MF_END 0x0080  // menu templates only: last item of its menu

#define TPM_LEFTBUTTON 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_LEFTALIGN 0x0000
#define TPM_CENTERALIGN 0x0004
#define TPM_RIGHTALIGN 0x0008

WIN_EXPORT HMENU CreateMenu();
WIN_EXPORT HMENU CreatePopupMenu();
WIN_EXPORT BOOL DestroyMenu(HMENU menu);  // with its sub-menus
WIN_EXPORT BOOL IsMenu(HMENU menu);
// `idOrPopup` is the command id, or the HMENU of a sub-menu with MF_POPUP.
WIN_EXPORT BOOL AppendMenu(HMENU menu, UINT flags, uintptr_t idOrPopup, LPCSTR text);
WIN_EXPORT BOOL InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, LPCSTR text);
WIN_EXPORT BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, LPCSTR text);
WIN_EXPORT BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
WIN_EXPORT BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
WIN_EXPORT int CheckMenuItem(HMENU menu, UINT item, UINT flags);   // previous MF_CHECKED state, or -1
WIN_EXPORT int EnableMenuItem(HMENU menu, UINT item, UINT flags);  // previous MF_GRAYED/MF_DISABLED, or -1
// The item's flags (a popup has its count in the high byte); -1 when absent.
WIN_EXPORT UINT GetMenuState(HMENU menu, UINT item, UINT flags);
WIN_EXPORT int GetMenuItemCount(HMENU menu);
WIN_EXPORT UINT GetMenuItemID(HMENU menu, int position);  // -1 for a popup
WIN_EXPORT HMENU GetSubMenu(HMENU menu, int position);
WIN_EXPORT int GetMenuString(HMENU menu, UINT item, LPSTR out, int size, UINT flags);
WIN_EXPORT HMENU GetMenu(HWND hwnd);
WIN_EXPORT BOOL SetMenu(HWND hwnd, HMENU menu);
WIN_EXPORT void DrawMenuBar(HWND hwnd);
WIN_EXPORT HMENU GetSystemMenu(HWND hwnd, BOOL revert);
WIN_EXPORT HMENU LoadMenu(HINSTANCE hInstance, LPCSTR name);
// Sends WM_INITMENUPOPUP to `owner`, asks the hook (else the menu on the shown display)
// which command is chosen, and posts WM_COMMAND with it when it names an enabled item.
WIN_EXPORT BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, LPCRECT rect);
// Answers the command id chosen (0: none).
using WinTrackPopupMenuHook = std::function<UINT(HMENU menu, UINT flags, int x, int y, HWND owner)>;
WIN_EXPORT void WinSetTrackPopupMenuHook(WinTrackPopupMenuHook hook);

// ---- Clipboard ------------------------------------------------------------------------------
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_METAFILEPICT 3
#define CF_SYLK 4
#define CF_DIF 5
#define CF_TIFF 6
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_PALETTE 9
#define CF_OWNERDISPLAY 0x0080
#define CF_DSPTEXT 0x0081
#define CF_PRIVATEFIRST 0x0200
#define CF_GDIOBJFIRST 0x0300

// The block behind CF_METAFILEPICT: mapping mode, extents (HIMETRIC for MM_ISOTROPIC and
// MM_ANISOTROPIC, or 0 / negative as a suggested size) and the metafile.
struct METAFILEPICT {
    int mm;
    int xExt;
    int yExt;
    HMETAFILE hMF;
};
using LPMETAFILEPICT = METAFILEPICT*;

// In-process. Data handles become the clipboard's: global blocks (CF_METAFILEPICT: a block
// holding METAFILEPICT, whose metafile is deleted with it), GDI objects for CF_BITMAP and
// CF_PALETTE. A null handle is rendered on demand through WM_RENDERFORMAT to the owner.
WIN_EXPORT BOOL OpenClipboard(HWND hwnd);
WIN_EXPORT BOOL CloseClipboard();
WIN_EXPORT BOOL EmptyClipboard();
WIN_EXPORT HANDLE SetClipboardData(UINT format, HANDLE data);
WIN_EXPORT HANDLE GetClipboardData(UINT format);
WIN_EXPORT BOOL IsClipboardFormatAvailable(UINT format);
WIN_EXPORT UINT EnumClipboardFormats(UINT format);
WIN_EXPORT int CountClipboardFormats();
WIN_EXPORT UINT RegisterClipboardFormat(LPCSTR name);  // 0xC000 and up; the same name gives the same number
WIN_EXPORT int GetClipboardFormatName(UINT format, LPSTR out, int size);
WIN_EXPORT HWND GetClipboardOwner();
WIN_EXPORT HWND GetOpenClipboardWindow();

// ---- Message boxes --------------------------------------------------------------------------
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x00F0
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_DEFMASK 0x0F00
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000
#define MB_NOFOCUS 0x8000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

WIN_EXPORT int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
using WinMessageBoxHook = std::function<int(HWND owner, LPCSTR text, LPCSTR caption, UINT type)>;
WIN_EXPORT void WinSetMessageBoxHook(WinMessageBoxHook hook);

// ---- Help ---------------------------------------------------------------------------------
#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_INDEX 0x0003
#define HELP_CONTENTS 0x0003
#define HELP_HELPONHELP 0x0004
#define HELP_SETINDEX 0x0005
#define HELP_CONTEXTPOPUP 0x0008
#define HELP_KEY 0x0101
// There is no help viewer: a hook sees the request (tests), else it is accepted and dropped.
WIN_EXPORT BOOL WinHelp(HWND hwnd, LPCSTR helpFile, UINT command, DWORD data);
using WinHelpHook = std::function<BOOL(HWND hwnd, LPCSTR helpFile, UINT command, DWORD data)>;
WIN_EXPORT void WinSetHelpHook(WinHelpHook hook);

// ---- System colours and metrics -------------------------------------------------------------
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20

WIN_EXPORT COLORREF GetSysColor(int index);
// Sends WM_SYSCOLORCHANGE to the top-level windows.
WIN_EXPORT void SetSysColors(int count, const int* indexes, const COLORREF* colors);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYKANJIWINDOW 18
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_DEBUG 22
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXICONSPACING 38
#define SM_CYICONSPACING 39
#define SM_MENUDROPALIGNMENT 40
#define SM_PENWINDOWS 41
#define SM_DBCSENABLED 42
#define SM_CMETRICS 43

// The screen is 1024 x 768 pixels.
WIN_EXPORT int GetSystemMetrics(int index);
WIN_EXPORT UINT GetDoubleClickTime();

// Free system resources in percent (GFSR_*), 90 each unless a test set other figures.
#define GFSR_SYSTEMRESOURCES 0
#define GFSR_GDIRESOURCES 1
#define GFSR_USERRESOURCES 2
WIN_EXPORT UINT GetFreeSystemResources(UINT type);
WIN_EXPORT void WinSetFreeSystemResources(UINT system, UINT gdi, UINT user);

// ---- Rectangles -----------------------------------------------------------------------------
WIN_EXPORT void SetRect(LPRECT rc, int left, int top, int right, int bottom);
WIN_EXPORT void SetRectEmpty(LPRECT rc);
WIN_EXPORT BOOL CopyRect(LPRECT dst, LPCRECT src);
WIN_EXPORT BOOL IsRectEmpty(LPCRECT rc);
WIN_EXPORT BOOL PtInRect(LPCRECT rc, POINT pt);
WIN_EXPORT void OffsetRect(LPRECT rc, int dx, int dy);
WIN_EXPORT void InflateRect(LPRECT rc, int dx, int dy);
WIN_EXPORT BOOL IntersectRect(LPRECT dst, LPCRECT a, LPCRECT b);
WIN_EXPORT BOOL UnionRect(LPRECT dst, LPCRECT a, LPCRECT b);
WIN_EXPORT BOOL SubtractRect(LPRECT dst, LPCRECT a, LPCRECT b);
WIN_EXPORT BOOL EqualRect(LPCRECT a, LPCRECT b);
