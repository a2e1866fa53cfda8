// State shared by the parts of KQLOCAL.
#pragma once

#include "kq/kqlocal.h"

namespace kqlocal {

struct State {
    long uses = 0;
    LOCALLBACKS callbacks{};
};
extern State g_state;

HINSTANCE instance();
DWORD getOption(DWORD context, WORD id);
void setOption(DWORD context, WORD id, LPVOID value);
// Registers the spin control as "KQVMUS" once; answers its class atom.
ATOM registerSpinClass();

}  // namespace kqlocal
