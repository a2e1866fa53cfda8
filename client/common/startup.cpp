/*
 * Holds the instance handle and client context in two variables that QvLibStartup fills and the
 * getters return, so both getters give null until it has run.
 */
#include "qvcommon/startup.h"

#include "qvcommon/qvutil_import.h"

namespace qvcommon {

namespace {
HINSTANCE g_instance = nullptr;
QVCLIENTCONTEXT* g_context = nullptr;
}  // namespace

int QvLibStartup(HINSTANCE instance, WORD heapSize, unsigned flags, void (*initHook)(HINSTANCE)) {
    g_instance = instance;
    // Segment -1 stands for the current data segment.
    if (heapSize != 0) UnlockSegment(static_cast<UINT>(-1));
    if (flags & kQvStartupContext) {
        auto get = QvUtil<UTILGETCLIENTCONTEXTPROC>(QVUTIL_GETCLIENTCONTEXT);
        g_context = get ? get() : nullptr;
        if (initHook) initHook(instance);
    }
    return 1;
}

int QvWep(int) { return 1; }

HINSTANCE QvLibInstance() { return g_instance; }
QVCLIENTCONTEXT* QvClientContext() { return g_context; }

}  // namespace qvcommon
