// KQDESS.DLL: export table.
#include "kq/kqdess.h"
#include "win/windows.h"

namespace {
// Publishes one routine under ordinal 100, with load and exit hooks that just return 1.
const WinExport kExports[] = {
    {100, "DEPROC", WIN_PROC(DEPROC)},
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQDESS", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
