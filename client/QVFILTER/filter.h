// QVFILTER's exported routines.
#pragma once

#include "qvfilter/qvfilter.h"

// Declares the import entry points, the dialog procedures and the table externs that the module
// definition and the implementation share; PROCDLGFILTERING is declared here but has no row in the
// export table.
WORD IMPORTTEXTFILE(HWND owner, LPCSTR source, LPCSTR target, WORD charSet);
WORD IMPORTTEXTFILELIB(HWND owner, LPCSTR source, LPCSTR target, LPCSTR filterFile);
HINSTANCE LOADFILTERLIBRARY(LPCSTR filterFile);
BOOL PROCDLGFILTEXT(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PROCDLGFILTERING(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

namespace qvfilter {
extern const WinStringEntry kStrings[];
extern const size_t kStringCount;
extern const WinResource kResources[];
extern const size_t kResourceCount;
}  // namespace qvfilter
