// The GDI module's export table, so GetModuleHandle("GDI") answers as in Windows (its
// local heap figures come from KERNEL's GetHeapSpaces).
#include "win/gdi.h"
#include "win/module.h"

namespace {
const WinExport kGdiExports[] = {
    {0, "GETDEVICECAPS", WIN_PROC(GetDeviceCaps)},
};
}  // namespace

WIN_MODULE(kGdiModule, "GDI", kGdiExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
