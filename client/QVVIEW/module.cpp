// QVVIEW.DLL: export table.
#include "qvcommon/startup.h"
#include "view.h"

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
// The data segment and command line go unused; only the instance and heap size reach the common
// startup.
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupContext);
}
// Each row ties an ordinal of the public header to a name and a procedure. Clients bind by these
// numbers, so they must not be reassigned. The last row has ordinal 0 because it is looked up by
// name.
const WinExport kExports[] = {
    {QVVIEW_WEP, "WEP", WIN_PROC(WEP)},
    {QVVIEW_REGISTERVIEWTEXT, "REGISTERVIEWTEXT", WIN_PROC(REGISTERVIEWTEXT)},
    {QVVIEW_VIEWTEXTWNDPROC, "VIEWTEXTWNDPROC", WIN_PROC(VIEWTEXTWNDPROC)},
    {QVVIEW_SETVTFILE, "SETVTFILE", WIN_PROC(SETVTFILE)},
    {QVVIEW_SETVTFONT, "SETVTFONT", WIN_PROC(SETVTFONT)},
    {QVVIEW_FILTERFILE, "FILTERFILE", WIN_PROC(FILTERFILE)},
    {QVVIEW_QVVPRINTFILE, "QVVPRINTFILE", WIN_PROC(QVVPRINTFILE)},
    {QVVIEW_QVVPRINTTEXT, "QVVPRINTTEXT", WIN_PROC(QVVPRINTTEXT)},
    {0, "QVVIEWHOSTSTATE", WIN_PROC(QVVIEWHOSTSTATE)},
};
}  // namespace

WIN_MODULE(kModule, "QVVIEW", kExports, WIN_NONE, WIN_NONE, LibMain, WEP);
