// The manager window "qvManager01": one per host window, the host's only way in.
#pragma once

#include "manager.h"

namespace vimbo {

extern const char kManagerClass[];
// Registers "qvManager01" for `instance`; false when it fails.
bool RegisterManagerClass(HINSTANCE instance);
LRESULT ManagerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The manager of a manager window (null when its allocation failed).
WindowBarManager* ManagerOf(HWND hwnd);
// The instance the library's classes and resources belong to.
HINSTANCE LibraryInstance();

}  // namespace vimbo
