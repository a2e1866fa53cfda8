// System state: error mode, flags, free memory; the KERNEL module's own declaration.
#include <fstream>
#include <string>

#include "win/kernel.h"

namespace {
UINT g_errorMode = 0;
DWORD g_freeSpace = 0;

const WinExport kKernelExports[] = {
    {0, "GETVERSION", WIN_PROC(GetVersion)},
    {0, "GETFREESPACE", WIN_PROC(GetFreeSpace)},
    {0, "GETWINFLAGS", WIN_PROC(GetWinFlags)},
};
}  // namespace

WIN_MODULE(kKernelModule, "KERNEL", kKernelExports, WIN_NONE, WIN_NONE, nullptr, nullptr);

UINT SetErrorMode(UINT mode) {
    UINT old = g_errorMode;
    g_errorMode = mode;
    return old;
}

DWORD GetWinFlags() { return WF_PMODE | WF_CPU486 | WF_ENHANCED | WF_80x87; }

DWORD GetFreeSpace(UINT) {
    if (g_freeSpace) return g_freeSpace;
    std::ifstream in("/proc/meminfo");
    std::string key;
    unsigned long long kb;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(kb * 1024);
    return 16u << 20;
}

void WinSetFreeSpace(DWORD bytes) { g_freeSpace = bytes; }

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) { return proc; }
void FreeProcInstance(FARPROC) {}
void LockSegment(UINT) {}
void UnlockSegment(UINT) {}
BOOL Yield() { return TRUE; }
