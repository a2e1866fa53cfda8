// KQFILEID.DLL: export table.
#include "kq/fiformat.h"
#include "win/windows.h"

namespace {

// Publishes the two identification entry points by ordinal and name, with load and unload hooks
// that just return 1.
const WinExport kExports[] = {
    {1, "_FIIDHANDLE", WIN_PROC(_FIIDHANDLE)},
    {2, "_FIIDFILE", WIN_PROC(_FIIDFILE)},
};

int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }

}  // namespace

WIN_MODULE(kModule, "KQFILEID", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
