// Guarded window and dialog creation.
//
// Each Guarded* routine takes exactly the arguments of the USER routine it is named after
// and gives its result. It refuses, silently, with USER's own failure value (0 for windows
// and modeless dialogs, -1 for dialog boxes) when free system resources are 10 percent or
// less; otherwise it looks the USER entry up by name and calls it. An entry USER lacks is
// reported ("qvalias", QVERR_RESOURCES) and refused.
//
// Resources are measured by GetFreeResourcePercent: on Windows 3.0 by KERNEL's
// GETHEAPSPACES over the USER and GDI heaps, later by USER's GETFREESYSTEMRESOURCES. When
// neither measure can be found the figure is unknown: GetFreeResourcePercent gives 0, and
// HaveFreeResources allows creation rather than refusing every window.
#pragma once

#include "win/windows.h"

namespace qvcommon {

// A dialog procedure as USER calls it.
using QVDLGPROC = BOOL (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

HWND GuardedCreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND GuardedCreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND GuardedCreateDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc);
HWND GuardedCreateDialogIndirect(HINSTANCE instance, const void* dialogTemplate, HWND parent, QVDLGPROC proc);
HWND GuardedCreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc,
                              LPARAM param);
HWND GuardedCreateDialogIndirectParam(HINSTANCE instance, const void* dialogTemplate, HWND parent,
                                      QVDLGPROC proc, LPARAM param);
int GuardedDialogBox(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc);
int GuardedDialogBoxIndirect(HINSTANCE instance, HGLOBAL dialogTemplate, HWND parent, QVDLGPROC proc);
int GuardedDialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND parent, QVDLGPROC proc, LPARAM param);
int GuardedDialogBoxIndirectParam(HINSTANCE instance, HGLOBAL dialogTemplate, HWND parent, QVDLGPROC proc,
                                  LPARAM param);

// True when free resources are above 10 percent, or cannot be measured at all.
BOOL HaveFreeResources();
// Free resources in percent (USER's and GDI's in the outs, either may be null); 0 when no
// measure is found.
WORD GetFreeResourcePercent(WORD* userPercent, WORD* gdiPercent);

// ---- Test seam ------------------------------------------------------------------------------
// Where the guarded layer finds the Windows version, module handles and routines by name.
// Null restores the real KERNEL and USER.
struct QvPlatform {
    DWORD (*getVersion)();
    HINSTANCE (*moduleHandle)(LPCSTR name);
    FARPROC (*procAddress)(HINSTANCE module, LPCSTR name);
};
void QvSetPlatform(const QvPlatform* platform);

}  // namespace qvcommon
