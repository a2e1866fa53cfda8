// A recording window class for USER tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace usertest {

struct Logged {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// One vector serves every source that includes the header, because a static local of an inline
// function is shared across the program. It outlives a single test, so SetUp empties it.
inline std::vector<Logged>& log() {
    static std::vector<Logged> l;
    return l;
}

// Messages the tests look at; the rest pass unrecorded.
inline bool interesting(UINT m) {
    switch (m) {
    case WM_NCCREATE: case WM_CREATE: case WM_SIZE: case WM_MOVE: case WM_SHOWWINDOW: case WM_DESTROY:
    case WM_NCDESTROY: case WM_PAINT: case WM_TIMER: case WM_SETFOCUS: case WM_KILLFOCUS: case WM_KEYDOWN:
    case WM_KEYUP: case WM_CHAR: case WM_COMMAND: case WM_INITMENUPOPUP: case WM_ENABLE: case WM_ERASEBKGND:
    case WM_RENDERFORMAT: case WM_DESTROYCLIPBOARD: case WM_LBUTTONDOWN: case WM_USER: case WM_USER + 1: case WM_USER + 2:
        return true;
    }
    return false;
}

// The entry is written before DefWindowProc runs, so a message that default handling sends in turn
// lands after its cause. WM_USER + 2 never reaches DefWindowProc; it returns 77, a value a sender
// can recognise as coming from here.
inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (interesting(m)) log().push_back({h, m, w, l});
    if (m == WM_USER + 2) return 77;
    return DefWindowProc(h, m, w, l);
}

inline std::vector<UINT> messages(HWND only = nullptr) {
    std::vector<UINT> out;
    for (const Logged& e : log())
        if (!only || e.hwnd == only) out.push_back(e.msg);
    return out;
}

class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        WinUseManualClock(10000, 0);
        WNDCLASS wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = 16;
        wc.cbClsExtra = 4;
        wc.hInstance = GetModuleHandle(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = "TestRecorder";
        RegisterClass(&wc);  // kept for the process; a second registration fails harmlessly
        log().clear();
    }
    // A child may already have gone with its parent when the loop reaches it, hence the IsWindow
    // check.
    void TearDown() override {
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        MSG m;
        // PM_REMOVE leaves WM_PAINT in place while its window still has an update region, so
        // draining past one might never end. The loop stops there instead.
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_PAINT) {
        }
        WinUseRealClock();
    }
    HWND make(DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr, UINT id = 0) {
        HWND h = CreateWindow("TestRecorder", "title", style, x, y, cx, cy, parent,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), GetModuleHandle(nullptr), nullptr);
        made_.push_back(h);
        return h;
    }
    // Dispatches everything that is there now (WM_PAINT included, through BeginPaint).
    void pump() {
        MSG m;
        // The cap of 100 ends the loop even if a window never validates its update region and
        // WM_PAINT keeps coming back.
        for (int i = 0; i < 100 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
    }
    std::vector<HWND> made_;
};

}  // namespace usertest
