// Registering a window class of the test program in one call.
#pragma once

#include "win/windows.h"

namespace usertest {

// A class of the program's module; registering it again fails harmlessly (classes stay for
// the process). TRUE when the class is there afterwards.
inline BOOL registerClass(LPCSTR name, WNDPROC proc, UINT style = 0, HBRUSH background = nullptr) {
    WNDCLASS wc{};
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    WNDCLASS have;
    return RegisterClass(&wc) || GetClassInfo(wc.hInstance, name, &have);
}

}  // namespace usertest
