// The binding of QVUTIL's routines by ordinal, made once per library.
//
// QVUTIL is looked for as a loaded module first, else loaded from the library's directory
// (and kept loaded). Without it every routine is null and QvReportError is silent.
#pragma once

#include "qvutil/qvutil.h"

namespace qvcommon {

FARPROC QvUtilProc(WORD ordinal);
template <typename F>
F QvUtil(WORD ordinal) { return WinProcAs<F>(QvUtilProc(ordinal)); }

// UTILREPORTERROR(module, line, code) when QVUTIL is present.
void QvReportError(LPCSTR module, WORD line, WORD code);

}  // namespace qvcommon
