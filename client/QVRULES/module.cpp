// QVRULES.DLL: export table and string table.
#include "core.h"
#include "qvcommon/startup.h"
#include "qvrules.h"

namespace {
// Binds the library's four routines to ordinals and names, and its key texts to string ids. The
// load and exit hooks hold no logic of their own: LibMain and WEP hand straight over to the shared
// startup code.
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
const WinExport kExports[] = {
    {1, "WEP", WIN_PROC(WEP)},
    {2, "RUXLIBSETGLOBAL", WIN_PROC(RUXLIBSETGLOBAL)},
    {3, "FILTERWITHRULES", WIN_PROC(FILTERWITHRULES)},
    {4, "RUXLIBCLEANUP", WIN_PROC(RUXLIBCLEANUP)},
};
const WinStringEntry kStrings[] = {
    {101, qvrules::kUpdateName},
    {3001, qvrules::kKeyMaxRule},
    {3002, qvrules::kKeyLastRuleId},
    {3003, qvrules::kKeyAutoRule},
    {3004, qvrules::kKeyRule},
};
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupPlain);
}
}  // namespace

WIN_MODULE(kModule, "QVRULES", kExports, kStrings, WIN_NONE, LibMain, WEP);
