/*
 * Finds QVUTIL on the first call and keeps the handle in a static, so later calls only look up
 * their ordinal; a failed search is kept too and not tried again.
 */
#include "qvcommon/qvutil_import.h"

namespace qvcommon {

namespace {
HINSTANCE utilModule() {
    static HINSTANCE h = [] {
        HINSTANCE m = GetModuleHandle("QVUTIL");
        if (!m) m = LoadLibrary("QVUTIL.DLL");
        return WinLoadFailed(m) ? nullptr : m;
    }();
    return h;
}
}  // namespace

FARPROC QvUtilProc(WORD ordinal) {
    HINSTANCE m = utilModule();
    return m ? GetProcAddress(m, MAKEINTRESOURCE(ordinal)) : nullptr;
}

void QvReportError(LPCSTR module, WORD line, WORD code) {
    if (auto report = QvUtil<UTILREPORTERRORPROC>(QVUTIL_REPORTERROR)) report(module, line, code);
}

}  // namespace qvcommon
