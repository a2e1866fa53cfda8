// State shared by the parts of KQLOCAL.
#pragma once

#include "kq/kqlocal.h"

namespace kqlocal {

using Ctl3dProc = BOOL (*)(HINSTANCE);
using Ctl3dSubclassProc = BOOL (*)(HWND, DWORD);

struct State {
    long uses = 0;
    LOCALLBACKS callbacks{};
    HINSTANCE ctl3d = nullptr;  // null when the three-dimensional look is not available
    Ctl3dProc ctl3dUnregister = nullptr;
    Ctl3dSubclassProc ctl3dSubclass = nullptr;
};
extern State g_state;

HINSTANCE instance();
DWORD getOption(LPVOID context, WORD id);
void setOption(LPVOID context, WORD id, LPVOID value);
// Registers the spin control as "KQVMUS" once; answers its class atom.
ATOM registerSpinClass();
void loadCtl3d();

}  // namespace kqlocal
