// System state: error mode, flags, free memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "kernel/internal.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {
// Answers programs' questions about the system they run on: error mode, processor flags, free
// memory, heap space, and whether a host file exists or may be opened. Two globals carry state
// between calls: the error mode, and a free-memory figure that replaces the measured one while it
// is set. File queries map the path to the host and resolve its case before asking the host.
UINT g_errorMode = 0;
DWORD g_freeSpace = 0;
}  // namespace

UINT SetErrorMode(UINT mode) {
    UINT old = g_errorMode;
    g_errorMode = mode;
    return old;
}

DWORD GetWinFlags() { return WF_PMODE | WF_CPU486 | WF_ENHANCED | WF_80x87; }

// MemAvailable is in kilobytes and the result is held at 0xFFFFFFFF: 4194304 kB is 2^32 bytes,
// which would wrap to 0. Without that entry the answer is 16 MB.
DWORD GetFreeSpace(UINT) {
    // Zero means no figure is set, so WinSetFreeSpace(0) goes back to measuring.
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

DWORD GetHeapSpaces(HINSTANCE module) {
    constexpr DWORD kHeap = 0xFFFF;
    bool user = module && module == GetModuleHandle("USER"), gdi = module && module == GetModuleHandle("GDI");
    if (!user && !gdi) return 0;
    UINT percent = GetFreeSystemResources(user ? GFSR_USERRESOURCES : GFSR_GDIRESOURCES);
    // Free bytes go in the low word and the size in the high word: 50 percent gives 65535 * 50 /
    // 100 = 32767 under 0xFFFF.
    return (kHeap * std::min<UINT>(percent, 100) / 100) | kHeap << 16;
}

BOOL WinGetFileStatus(LPCSTR path, WinFileStatus* out) {
    std::string p = win::kernel::ResolveCase(win::kernel::HostPath(path));
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0) return FALSE;
    // A null out makes this a plain test for existence.
    if (out) {
        out->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : DWORD(st.st_size);
        out->mtime = st.st_mtime;
        out->directory = S_ISDIR(st.st_mode);
    }
    return TRUE;
}

BOOL WinFileAccess(LPCSTR path, int mode) {
    std::string p = win::kernel::ResolveCase(win::kernel::HostPath(path));
    if (p.empty()) return FALSE;
    int want = mode == WRITE ? W_OK : mode == READ_WRITE ? (R_OK | W_OK) : R_OK;
    return access(p.c_str(), want) == 0;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) { return proc; }
void FreeProcInstance(FARPROC) {}
void LockSegment(UINT) {}
void UnlockSegment(UINT) {}
BOOL Yield() { return TRUE; }
