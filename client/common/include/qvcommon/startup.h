// Library start-up and exit of the client libraries.
//
// Each library's LibMain calls QvLibStartup; its WEP is QvWep. The kept values (instance
// handle, client context) live in the calling library's own copy of this code.
#pragma once

#include "qvutil/qvutil.h"

namespace qvcommon {

enum QvStartupFlags : unsigned {
    kQvStartupPlain = 0,        // keep the instance, unlock the data segment: nothing else
    kQvStartupContext = 1,      // also keep UTILGETCLIENTCONTEXT's result (libraries using QVUTIL)
};

// In order: keep the instance; unlock the data segment when `heapSize` is not 0; with
// kQvStartupContext keep the client context; call `initHook` (may be null). Returns 1.
int QvLibStartup(HINSTANCE instance, WORD heapSize, unsigned flags, void (*initHook)(HINSTANCE) = nullptr);
// Returns 1 and does nothing else.
int QvWep(int exitType);

HINSTANCE QvLibInstance();
// The client context kept at start-up, or null (no QVUTIL, or a plain start-up).
QVCLIENTCONTEXT* QvClientContext();

}  // namespace qvcommon
