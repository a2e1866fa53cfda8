// KQLOCAL.DLL: export table and string resources.
#include "kq/kqlocal.h"
#include "local.h"
#include "spin/microscroll.h"
#include "win/windows.h"

#include "strings.inc"

namespace kqlocal {
// Presents the library to the module system, tying nine exported routines and the string table to
// the name KQLOCAL, and registers the spin control under this module's own handle.
ATOM registerSpinClass() { return microscroll::registerControl(instance(), "KQVMUS"); }
}

namespace {

const WinExport kExports[] = {
    {1, "LOINIT", WIN_PROC(LOINIT)},
    {2, "LODEINIT", WIN_PROC(LODEINIT)},
    {3, "LOGETSTRING", WIN_PROC(LOGETSTRING)},
    {4, "LOGETMENU", WIN_PROC(LOGETMENU)},
    {5, "LOADDOPTIONSTOMENU", WIN_PROC(LOADDOPTIONSTOMENU)},
    {6, "LODOMENUITEM", WIN_PROC(LODOMENUITEM)},
    {7, "LOFIXUPMENU", WIN_PROC(LOFIXUPMENU)},
    {8, "LOFORMATTWIPS", WIN_PROC(LOFORMATTWIPS)},
    {9, "MICROSCROLLWNDPROC", WIN_PROC(microscroll::MICROSCROLLWNDPROC)},
};

// Loading does no work of its own: setup and cleanup are left to LOINIT and LODEINIT.
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }

}  // namespace

WIN_MODULE(kModule, "KQLOCAL", kExports, kStrings, WIN_NONE, LibMain, Wep);
