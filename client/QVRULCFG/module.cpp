// QVRULCFG.DLL: export table.
#include "qvcommon/startup.h"
#include "qvrulcfg.h"

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
// Importers bind by ordinal as well as by name, so an entry's number must not change and a new
// routine takes a free one.
const WinExport kExports[] = {
    {1, "WEP", WIN_PROC(WEP)},
    {2, "CFGGETQVRULECONFIGFILENAME", WIN_PROC(CFGGETQVRULECONFIGFILENAME)},
    {3, "RCFGWRITE", WIN_PROC(RCFGWRITE)},
    {4, "RCFGREAD", WIN_PROC(RCFGREAD)},
    {5, "RCFGDELFIELD", WIN_PROC(RCFGDELFIELD)},
    {6, "RCFGCLEANUP", WIN_PROC(RCFGCLEANUP)},
    {7, "RCFGRECLAIM", WIN_PROC(RCFGRECLAIM)},
    {8, "RCFGISCORRECTVERSION", WIN_PROC(RCFGISCORRECTVERSION)},
};
// Hands the instance and heap size to the shared startup and returns its result as is.
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupContext);
}
}  // namespace

WIN_MODULE(kModule, "QVRULCFG", kExports, WIN_NONE, WIN_NONE, LibMain, WEP);
