// QVDIRSYN over a built post office: a session of the engine stand-in, a window, and
// notify and yield routines that record what they are called with.
#pragma once

#include <vector>

#include "engine_fixture.h"
#include "qvdirsyn/qvdirsyn.h"

struct DirSyn {
    rulefix::Library lib{"QVDIRSYN.DLL"};
    DIRINITQVDIRSYNEPROC init = lib.Proc<DIRINITQVDIRSYNEPROC>("DIRINITQVDIRSYNE");
    DIRPROCESSQVDIRSYNEPROC process = lib.Proc<DIRPROCESSQVDIRSYNEPROC>("DIRPROCESSQVDIRSYNE");
    DIRCLOSEQVDIRSYNEPROC close = lib.Proc<DIRCLOSEQVDIRSYNEPROC>("DIRCLOSEQVDIRSYNE");
    DIRSYNHOSTGETREPORTPROC report = lib.Proc<DIRSYNHOSTGETREPORTPROC>("DIRSYNHOSTGETREPORT");
};

// What the routines saw; the user value of the block points at it.
struct Calls {
    std::vector<int> codes;  // notify codes, 0 for a yield
    int stopAtRecord = -1;   // notify 1 answers nonzero on this call (counting from 0)
    int destroyAtYield = -1; // the yield destroys the window on this call
    HWND window = nullptr;
    int records = 0, yields = 0;
};

inline Calls* g_calls = nullptr;

inline DWORD recordNotify(HWND, WORD code, WORD, DWORD) {
    g_calls->codes.push_back(code);
    if (code == DIRSYN_NOTIFY_RECORD && g_calls->records++ == g_calls->stopAtRecord) return 1;
    return 0;
}
inline DWORD recordYield(HWND, WORD code, WORD, DWORD) {
    g_calls->codes.push_back(code);
    if (g_calls->yields++ == g_calls->destroyAtYield) DestroyWindow(g_calls->window);
    return 1;
}
