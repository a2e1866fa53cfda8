// The stand-in printer driver's entries, exported by name from its table.
#pragma once

#include "win/print.h"

namespace drv {
int ExtDeviceMode(HWND owner, HINSTANCE driver, LPDEVMODE out, LPSTR device, LPSTR port, LPDEVMODE in,
                  LPSTR profile, WORD mode);
DWORD DeviceCapabilities(LPSTR device, LPSTR port, WORD index, LPSTR output, LPDEVMODE devmode);
}  // namespace drv
