// The rule store for the mail client: the store code with its failures reported.
#include "qvrulcfg.h"

#include <cstring>
#include <string>

#include "qvcommon/qvutil_import.h"
#include "rulestore.h"

namespace {

void report(int line, WORD code) { qvcommon::QvReportError("qvrulcfg", static_cast<WORD>(line), code); }

// One store, made on first use and never deleted, so its destructor does not run at exit. A path
// still empty is asked for again on each call.
rulestore::Store& store() {
    static auto* s = new rulestore::Store(&report);
    if (s->Path().empty()) s->SetPath(CFGGETQVRULECONFIGFILENAME());
    return *s;
}

}  // namespace

// The static buffer doubles as the computed flag: once path[0] is set it is returned as it stands.
// Without the user path routine, or when that fails, the fallback path is used.
LPCSTR CFGGETQVRULECONFIGFILENAME() {
    static char path[QVUTIL_MAXPATH];
    if (path[0]) return path;
    auto userPath = qvcommon::QvUtil<UTILGETUSERPATHPROC>(QVUTIL_GETUSERPATH);
    if (!userPath || !userPath(1, path, "qvrule.cfg")) lstrcpyn(path, rulestore::FallbackPath().c_str(), sizeof path);
    return path;
}

WORD RCFGWRITE(DWORD key, const void* data, WORD size) { return store().Write(key, data, size); }
WORD RCFGREAD(DWORD key, HGLOBAL* handleOut, WORD* sizeOut) { return store().Read(key, handleOut, sizeOut); }
SHORT RCFGDELFIELD(DWORD recordId) { return static_cast<SHORT>(store().Delete(recordId)); }
void RCFGCLEANUP() { store().Cleanup(); }
WORD RCFGRECLAIM() { return store().Reclaim(); }
WORD RCFGISCORRECTVERSION() { return store().IsCorrectVersion(); }
