// DISPLAY.DRV's entries, exported by name from its table. WIN16.DLL binds them with
// GetProcAddress when it first shows the screen.
#pragma once

#include "win/types.h"

namespace drv {
BOOL DisplayOpen(int width, int height);  // a window of the screen's size; FALSE when no display opens
void DisplayClose();
void DisplayPump();  // the window's events as screen input, then what changed on the screen
}  // namespace drv
