// KQDEARC.DLL: export table.
#include "kq/kqdearc.h"
#include "win/windows.h"

namespace {
// Registers the archive engine's five callable procedures with the module, each by ordinal and
// name, together with load and unload hooks that do nothing but answer 1.
const WinExport kExports[] = {
    {100, "DEPROC", WIN_PROC(DEPROC)},
    {200, "ZRDEARCLBWNDPROC", WIN_PROC(ZRDEARCLBWNDPROC)},
    {300, "ZRARCHPRCENTDLGFUNC", WIN_PROC(ZRARCHPRCENTDLGFUNC)},
    {301, "ZRARCHPERCENTFUNC", WIN_PROC(ZRARCHPERCENTFUNC)},
    {303, "ZRAHOOKCOMMONDLG", WIN_PROC(ZRAHOOKCOMMONDLG)},
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQDEARC", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
