// QVSPIN's routines and tables shared between its files.
#pragma once

#include <string>

#include "qvspin/qvspin.h"

// Declares the routines that module.cpp exports by ordinal, along with the string and resource
// tables it hands to the module record. The spinner wrappers are implemented in spin.cpp and the
// date and time procedures in datetime.cpp, which also calls FREGISTERCONTROL when it builds its
// fields.
ATOM FREGISTERCONTROL(HINSTANCE instance);
LONG_PTR MSHWNDASSOCIATESET(HWND spin, HWND associate);
LONG_PTR MSHWNDASSOCIATEGET(HWND spin);
LONG_PTR MSDWRANGESET(HWND spin, WORD min, WORD max);
LONG_PTR MSDWRANGEGET(HWND spin);
LONG_PTR MSWCURRENTPOSSET(HWND spin, WORD position);
LONG_PTR MSWCURRENTPOSGET(HWND spin);
LONG_PTR MSFNOPEGSCROLLSET(HWND spin, BOOL on);
LONG_PTR MSFNOPEGSCROLLGET(HWND spin);
LONG_PTR MSFINVERTRANGESET(HWND spin, BOOL on);
LONG_PTR MSFINVERTRANGEGET(HWND spin);
LONG_PTR MSCRCOLORSET(HWND spin, WORD index, COLORREF color);
LONG_PTR MSCRCOLORGET(HWND spin, WORD index);

HGLOBAL HCTLINFO();
WORD WTRANSLATECTLFLAGS(DWORD style, LPSTR buffer, WORD size);
BOOL FSHOWCTLSTYLEDLG(HWND owner, HGLOBAL style, LPFNSTRTOID strToId, LPFNIDTOSTR idToStr);
BOOL FCTLSTYLEDLGPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL REGISTERDATE(HINSTANCE instance);
BOOL REGISTERTIME(HINSTANCE instance);
LRESULT DATEWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TIMEWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DATEEDITPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TIMEEDITPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT AMPMEDITPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace qvspin {
// These declarations must be visible where the tables are defined: a const object at namespace
// scope otherwise has internal linkage, and other files could not link to it.
extern const WinStringEntry kStrings[];
extern const size_t kStringCount;
extern const WinResource kResources[];
extern const size_t kResourceCount;
// The string `id` of this library ("" when missing).
std::string Text(UINT id);
}  // namespace qvspin
