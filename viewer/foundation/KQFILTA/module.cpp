// KQFILTA.DLL: export table.
#include "kq/kqfilta.h"
#include "win/windows.h"

namespace {
// Publishes the library's seven API entries and the rebuild window's procedure under fixed
// ordinals and names, and registers them with start-up and exit routines that do nothing but
// report success.
const WinExport kExports[] = {
    {1, "_FAINIT", WIN_PROC(_FAINIT)},
    {2, "_FADEINIT", WIN_PROC(_FADEINIT)},
    {3, "_FABUILDFILTERLIST", WIN_PROC(_FABUILDFILTERLIST)},
    {4, "_FAOPEN", WIN_PROC(_FAOPEN)},
    {5, "_FACLOSE", WIN_PROC(_FACLOSE)},
    {6, "_FAGETINFO", WIN_PROC(_FAGETINFO)},
    {7, "_FADOFILTERLISTDIALOG", WIN_PROC(_FADOFILTERLISTDIALOG)},
    {8, "FAREBUILDWNDPROC", WIN_PROC(FAREBUILDWNDPROC)},
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQFILTA", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
