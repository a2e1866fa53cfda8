// QVDIRSYN.DLL: export table.
#include "qvcommon/startup.h"
#include "updater.h"

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
// Passes only the instance and heap size to the shared startup, whose result becomes the module's
// own.
int LIBMAIN(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupPlain);
}
// Callers bind by these names, so they must stay as spelled.
const WinExport kExports[] = {
    {1, "WEP", WIN_PROC(WEP)},
    {2, "DIRINITQVDIRSYNE", WIN_PROC(DIRINITQVDIRSYNE)},
    {3, "DIRPROCESSQVDIRSYNE", WIN_PROC(DIRPROCESSQVDIRSYNE)},
    {4, "DIRCLOSEQVDIRSYNE", WIN_PROC(DIRCLOSEQVDIRSYNE)},
    {5, "LIBMAIN", WIN_PROC(LIBMAIN)},
    // Host routine, by name only.
    {0, "DIRSYNHOSTGETREPORT", WIN_PROC(DIRSYNHOSTGETREPORT)},
};
}  // namespace

// Registers the table under the module name, with LIBMAIN run at load and WEP at unload.
WIN_MODULE(kModule, "QVDIRSYN", kExports, WIN_NONE, WIN_NONE, LIBMAIN, WEP);
