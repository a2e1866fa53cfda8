// QVFAX.DLL: export table.
#include "qvcommon/startup.h"
#include "qvfax/qvfax.h"

// These declarations have to agree with the pointer types in qvfax.h that callers bind through,
// PRINTFAX with PRINTFAXPROC for instance.
BOOL FAXREGISTERCLASS(HINSTANCE instance);
LRESULT FAXVIEWWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WORD PRINTFAX(LPARAM context);
BOOL QVFAXHOSTSTATE(HWND hwnd, QVFAXSTATE* out);

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupContext);
}
// Ordinals come from the enum in qvfax.h, so both sides change together. The row with ordinal 0 is
// the one bound by name alone.
const WinExport kExports[] = {
    {QVFAX_WEP, "WEP", WIN_PROC(WEP)},
    {QVFAX_FAXREGISTERCLASS, "FAXREGISTERCLASS", WIN_PROC(FAXREGISTERCLASS)},
    {QVFAX_FAXVIEWWNDPROC, "FAXVIEWWNDPROC", WIN_PROC(FAXVIEWWNDPROC)},
    {QVFAX_PRINTFAX, "PRINTFAX", WIN_PROC(PRINTFAX)},
    {0, "QVFAXHOSTSTATE", WIN_PROC(QVFAXHOSTSTATE)},
};
}  // namespace

WIN_MODULE(kModule, "QVFAX", kExports, WIN_NONE, WIN_NONE, LibMain, WEP);
