// KQDEBMP.DLL: export table.
#include "kq/kqdebmp.h"
#include "win/windows.h"

namespace {
// Registers the bitmap engine's entry procedure and its full-screen window procedure, with load
// and unload hooks that only answer 1.
const WinExport kExports[] = {
    {100, "DEPROC", WIN_PROC(DEPROC)},
    {200, "ZRBWFULLSCREENWNDPROC", WIN_PROC(ZRBWFULLSCREENWNDPROC)},
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQDEBMP", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
