// KQLOCAL.DLL: export table and string resources.
#include "kq/kqlocal.h"
#include "local.h"
#include "win/windows.h"

#include "strings.inc"

namespace kqlocal {
ATOM registerSpinClass() { return 0; }
}

namespace {

const WinExport kExports[] = {
    {1, "LOINIT", WIN_PROC(LOINIT)},
    {2, "LODEINIT", WIN_PROC(LODEINIT)},
    {3, "LOGETSTRING", WIN_PROC(LOGETSTRING)},
    {6, "LODOMENUITEM", WIN_PROC(LODOMENUITEM)},
    {8, "LOFORMATTWIPS", WIN_PROC(LOFORMATTWIPS)},
};

int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }

}  // namespace

WIN_MODULE(kModule, "KQLOCAL", kExports, kStrings, WIN_NONE, LibMain, Wep);
