// KQDEDOC.DLL: export table.
#include "kq/kqdedoc.h"
#include "markicon.h"
#include "win/windows.h"

namespace {
// Builds the DLL's module table: DEPROC exported under number 100, the mark as icon 1, and start
// and exit routines that just return 1.
const WinExport kExports[] = {
    {100, "DEPROC", WIN_PROC(DEPROC)},
};
const WinResource kResources[] = {
    {RT_ICON, MAKEINTRESOURCE(1), &doc::kMarkIcon, sizeof doc::kMarkIcon},
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQDEDOC", kExports, WIN_NONE, kResources, LibMain, Wep);
