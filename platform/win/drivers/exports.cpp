// Export table of a stand-in printer driver (PSCRIPT.DRV, HPPCL.DRV): the ordinals Windows
// printer drivers use for these entries.
#include "driver.h"
#include "win/windows.h"

namespace {
const WinExport kExports[] = {
    {90, "ExtDeviceMode", WIN_PROC(drv::ExtDeviceMode)},
    {91, "DeviceCapabilities", WIN_PROC(drv::DeviceCapabilities)},
};
}  // namespace

WIN_MODULE_NO_INSTANCE_DATA(kModule, WIN_DRIVER_NAME, kExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
