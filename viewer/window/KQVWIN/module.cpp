// KQVWIN.DLL: export table.
#include "kq/kqvwin.h"
#include "win/windows.h"

namespace vw {
bool registerClasses(HINSTANCE instance);
}

namespace {
const WinExport kExports[] = {
    {1, "KQVVWVIEWWNDPROC", WIN_PROC(KQVVWVIEWWNDPROC)},
    {2, "KQVVWNOFILEWNDPROC", WIN_PROC(KQVVWNOFILEWNDPROC)},
    {3, "KQVVWDISPLAYWNDPROC", WIN_PROC(KQVVWDISPLAYWNDPROC)},
    {4, "KQVSECLISTWNDPROC", WIN_PROC(KQVSECLISTWNDPROC)},
    {5, "KQVVWTIMERFUNC", WIN_PROC(KQVVWTIMERFUNC)},
    {6, "VWGETOPTION", WIN_PROC(VWGETOPTION)},
    {7, "VWSETOPTION", WIN_PROC(VWSETOPTION)},
    {8, "VWCALCPRINTERINFO", WIN_PROC(VWCALCPRINTERINFO)},
    {9, "KQVVWPRINTABORTPROC", WIN_PROC(KQVVWPRINTABORTPROC)},
};
int LibMain(HINSTANCE instance, WORD, WORD, LPSTR) { return vw::registerClasses(instance) ? 1 : 0; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQVWIN", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
