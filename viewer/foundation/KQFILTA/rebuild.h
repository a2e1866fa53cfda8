// The rebuild window of KQFILTA (class "KQVFAREBUILD").
#pragma once

#include "kq/kqfilta.h"
#include "win/windows.h"

constexpr UINT FAWM_SHOWNAME = 2024;  // lParam: the file name being read

// Registers the class and shows the window centred on the screen; null when it cannot be.
HWND FAShowRebuildWindow(HINSTANCE instance);
void FARemoveRebuildWindow(HWND hwnd, HINSTANCE instance);
