// Export table of the display driver, DISPLAY.DRV.
#include "display.h"
#include "win/windows.h"

namespace {
const WinExport kExports[] = {
    {1, "DisplayOpen", WIN_PROC(drv::DisplayOpen)},
    {2, "DisplayClose", WIN_PROC(drv::DisplayClose)},
    {3, "DisplayPump", WIN_PROC(drv::DisplayPump)},
};
}  // namespace

WIN_MODULE(kModule, "DISPLAY", kExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
