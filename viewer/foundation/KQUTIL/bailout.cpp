// The one bail-out target of the process and the path helpers.
#include <cstring>

#include "kq/kqutil.h"

namespace {

// Registered target; null when none. The entry point that registered it is the only
// place that catches BailOut.
LPCATCHBUF g_target = nullptr;
bool g_registered = false;
long g_handlerUses = 0;  // 0 not installed, n installed by n callers

}  // namespace

extern "C" {

WORD UTPUSHBAILOUT(LPCATCHBUF target) {
    if (g_registered) return 0;
    g_target = target;
    g_registered = true;
    return 1;
}

void UTPOPBAILOUT() {
    g_registered = false;
    g_target = nullptr;
}

void _UTBAILOUT(WORD code) {
    if (!g_registered) return;
    // Cleared before the unwind: a second bail-out on the way returns to its caller.
    UTPOPBAILOUT();
    int value = static_cast<SHORT>(code);
    throw BailOut{value == 0 ? UTBAIL_UNKNOWN : value};
}

// Processor faults are not turned into bail-outs here: readers check their bounds, counts
// and divisors instead. The use count is kept so paired calls stay balanced.
void UTINITHANDLER() { ++g_handlerUses; }

void UTDEINITHANDLER() {
    if (g_handlerUses > 0) --g_handlerUses;
}

// The fault callback: interrupt 0 (divide) and 13 (protection) become bail-outs while a
// target is registered; anything else, or no target, passes the fault on (returns 0).
WORD EXCEPTIONHANDLER(WORD interrupt) {
    if ((interrupt & 0x8000) || !g_registered) return 0;
    if (interrupt == 0) _UTBAILOUT(UTBAIL_DIVIDEFAULT);
    if (interrupt == 13) _UTBAILOUT(UTBAIL_GPFAULT);
    return 0;
}

LPSTR UTGETFILENAMEFROMPATH(LPSTR path) {
    LPSTR sep = nullptr;
    for (LPSTR p = path; *p; ++p)
        if (*p == '\\' || *p == ':' || *p == '/') sep = p;
    if (!sep || sep == path) return path;
    return sep + 1;
}

void UTGETDIRNAMEFROMPATH(LPSTR path, LPSTR out) {
    LPSTR sep = nullptr;
    for (LPSTR p = path; *p; ++p)
        if (*p == '\\' || *p == ':' || *p == '/') sep = p;
    if (!sep || sep == path) {
        out[0] = 0;
        return;
    }
    size_t n = static_cast<size_t>(sep - path) + 1;
    std::memmove(out, path, n);
    out[n] = 0;
}

}  // extern "C"
