// The screen surface composed from the top-level windows, and the on-screen display.
#include "user/ctl.h"

BOOL WinDisplayShown() { return FALSE; }
BOOL WinShowDisplay(BOOL) { return FALSE; }
void WinDisplayPump() {}
