// Binding another client library's routines by ordinal: the module is looked for as a loaded
// module first, else loaded from the library search path. A missing module or routine binds
// null.
#pragma once

#include "win/windows.h"

namespace qvcommon {

inline HINSTANCE QvModule(const char* name, const char* file) {
    HINSTANCE m = GetModuleHandle(name);
    if (!m) m = LoadLibrary(file);
    return WinLoadFailed(m) ? nullptr : m;
}

template <typename F>
void QvBind(HINSTANCE m, WORD ordinal, F& out) {
    out = m ? WinProcAs<F>(GetProcAddress(m, MAKEINTRESOURCE(ordinal))) : nullptr;
}

}  // namespace qvcommon
