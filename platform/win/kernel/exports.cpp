// The KERNEL module's export table, so that GetModuleHandle("KERNEL") and GetProcAddress
// answer as in Windows.
#include "win/kernel.h"
#include "win/module.h"

namespace {
const WinExport kKernelExports[] = {
    {0, "GETVERSION", WIN_PROC(GetVersion)},
    {0, "GETFREESPACE", WIN_PROC(GetFreeSpace)},
    {0, "GETWINFLAGS", WIN_PROC(GetWinFlags)},
    {0, "GETHEAPSPACES", WIN_PROC(GetHeapSpaces)},
};
}  // namespace

WIN_MODULE(kKernelModule, "KERNEL", kKernelExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
