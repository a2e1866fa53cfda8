// KQDEVEC.DLL: export table.
#include "kq/kqdevec.h"
#include "win/windows.h"

namespace {
const WinExport kExports[] = {
    {100, "DEPROC", WIN_PROC(DEPROC)},
    {200, "ZRMFULLSCREENWNDPROC", WIN_PROC(ZRMFULLSCREENWNDPROC)},
};
// A return of 1 tells Windows that the library initialised; 0 would make the load fail.
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQDEVEC", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
