// A display as the view window hands one to an engine: a parent window with the display child
// and its two scroll bars, and a display block of the engine's size whose header is filled for
// the screen at 96 dots per inch. A test host adds its own routines to the header.
#pragma once

#include <vector>

#include "kq/kqchunk.h"
#include "kq/kqde.h"
#include "win/windows.h"

struct EngineDisplay {
    HWND parent = nullptr, display = nullptr, hs = nullptr, vs = nullptr;
    std::vector<BYTE> block;
    DEDRAWINFO draw{};
    DEHEADER* de = nullptr;

    // The host's two window classes, registered once per process (the first call's procedures
    // stay); the display's background brush is optional.
    static void registerClasses(const char* parentClass, WNDPROC parentProc, const char* displayClass,
                                WNDPROC displayProc, HBRUSH displayBackground = nullptr) {
        WNDCLASS known{};
        if (GetClassInfo(nullptr, parentClass, &known)) return;
        WNDCLASS wc{};
        wc.lpfnWndProc = parentProc;
        wc.lpszClassName = parentClass;
        RegisterClass(&wc);
        wc.lpfnWndProc = displayProc;
        wc.hbrBackground = displayBackground;
        wc.lpszClassName = displayClass;
        RegisterClass(&wc);
    }

    // `steps` read-ahead steps of the chunker `fa`.
    static void readAheadSteps(HGLOBAL fa, int steps) {
        for (int i = 0; i < steps; ++i) {
            WORD section, flags;
            _CHREADAHEAD(fa, &section, &flags);
        }
    }

    // The parent (`parentStyle`, 20 pixels larger each way) and a `width` x `height` display.
    void createWindows(const char* parentClass, const char* displayClass, int width, int height,
                       DWORD parentStyle = WS_POPUP) {
        parent = CreateWindow(parentClass, "", parentStyle, 0, 0, width + 20, height + 20, nullptr, nullptr, nullptr, nullptr);
        display = CreateWindow(displayClass, "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent, nullptr, nullptr, nullptr);
        hs = CreateWindow("SCROLLBAR", "", WS_CHILD | SBS_HORZ, 0, height, width, 20, parent, nullptr, nullptr, nullptr);
        vs = CreateWindow("SCROLLBAR", "", WS_CHILD | SBS_VERT, width, 0, 20, height, parent, nullptr, nullptr, nullptr);
    }

    // The engine's display block with the chunker `fa`, the engine's own entry, the draw
    // information and the windows.
    void makeHeader(LPDEPROC proc, HGLOBAL fa) {
        block.assign(static_cast<size_t>(proc(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr)), 0);
        de = reinterpret_cast<DEHEADER*>(block.data());
        draw.outputDpi = draw.formatDpi = 96;
        draw.outputKind = draw.formatKind = 2;
        de->fa = fa;
        de->viewFlags = 1;
        de->proc = proc;
        de->drawInfo = &draw;
        de->display = display;
        de->hscroll = hs;
        de->vscroll = vs;
    }
};
