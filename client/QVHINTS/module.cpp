// QVHINTS.DLL: export table and string table.
#include "qvcommon/startup.h"
#include "qvhints/qvhints.h"
#include "strings.h"

namespace {
// Registers a DLL that carries only a string table: kModule points at the strings, gives null and
// 0 for resources, and exports WEP alone. LibMain and WEP pass on to the shared startup code.
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupPlain);
}
const WinExport kExports[] = {
    {QVHINTS_WEP, "WEP", WIN_PROC(WEP)},
};
}  // namespace

static const WinModuleDef kModule = {"QVHINTS", kExports, ::win::detail::count(kExports), qvhints::kStrings,
                                     qvhints::kStringCount, nullptr, 0, LibMain, WEP};
static ::win::detail::ModuleRegistrar kModuleRegistrar(&kModule, &kModule);
