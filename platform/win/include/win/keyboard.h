// KEYBOARD of the Windows 3.x stand-in: OEM and ANSI conversion on the shared code-page
// tables (OEM 437 by default, 850 by setting; see platform/codepage). Source and target may
// be the same buffer.
#pragma once

#include "win/types.h"

WIN_EXPORT BOOL OemToAnsi(LPCSTR oem, LPSTR ansi);  // up to and with the terminating 0
WIN_EXPORT BOOL AnsiToOem(LPCSTR ansi, LPSTR oem);
WIN_EXPORT void OemToAnsiBuff(LPCSTR oem, LPSTR ansi, UINT length);
WIN_EXPORT void AnsiToOemBuff(LPCSTR ansi, LPSTR oem, UINT length);
