// ascii.flt: export table (the three entries are bound by name).
#include "ascii.h"
#include "qvcommon/startup.h"

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupPlain);
}
// Each row ties an ordinal and a name to its entry. The names are what callers bind by, so
// renaming a function must leave its string as it is.
const WinExport kExports[] = {
    {1, "WEP", WIN_PROC(WEP)},
    {2, "OpenImportFilter", WIN_PROC(OpenImportFilter)},
    {3, "GetFilterToken", WIN_PROC(GetFilterToken)},
    {4, "CloseImportFilter", WIN_PROC(CloseImportFilter)},
};
}  // namespace

WIN_MODULE(kModule, "ASCII", kExports, WIN_NONE, WIN_NONE, LibMain, WEP);
