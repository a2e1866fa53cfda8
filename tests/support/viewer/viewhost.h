// A host for view window benchmarks: a sandbox whose engine directory holds one engine, a
// popup host window, views made in it and files viewed in them.
#pragma once

#include <filesystem>
#include <string>

#include "kq/kqvwin.h"
#include "sandbox.h"
#include "win/windows.h"

struct ViewHost : ViewerSandbox {
    std::string engines = root.file("engines");
    HWND host = nullptr;
    // Copies the engine library at `enginePath` into the engine directory as `engineName`.
    ViewHost(const char* prefix, const char* enginePath, const char* engineName) : ViewerSandbox(nullptr, prefix) {
        WinInitModules();
        std::filesystem::create_directories(engines);
        std::filesystem::copy_file(enginePath, engines + "/" + engineName);
        VWSetEngineDirectory(engines.c_str());
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "BENCHHOST";
        RegisterClass(&wc);
        host = CreateWindow("BENCHHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    }
    ~ViewHost() {
        DestroyWindow(host);
        UnregisterClass("BENCHHOST", nullptr);
        VWSetEngineDirectory(nullptr);
    }
    HWND view() const {
        return CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, host, nullptr, nullptr, nullptr);
    }
    // VWM_VIEWFILE of `path` (format 0: identified).
    static LRESULT viewFile(HWND v, const std::string& path, WORD formatId = 0) {
        VWVIEWFILEREC rec{};
        rec.size = sizeof rec;
        rec.specType = IOTYPE_HOSTPATH;
        rec.spec = const_cast<char*>(path.c_str());
        rec.formatId = formatId;
        return SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    }
    static void readAll(HWND v) {
        while (!VWFileCompletelyRead(v)) SendMessage(v, VWM_IDLE, 0, 0);
    }
    // The view's display child (the view itself when it has none).
    static HWND displayChild(HWND v) {
        for (HWND c = GetWindow(v, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            char cls[32] = {};
            GetClassName(c, cls, sizeof cls);
            if (std::string(cls) == "KQVDISPLAY90") return c;
        }
        return v;
    }
};

// The timed loop of a first-paint benchmark: a view made, its file viewed and painted, the
// view destroyed outside the timing. One view is kept open throughout so the parts views
// share (engine list, filter list) stay loaded.
template <class State, class Host>
void timeFirstPaints(State& state, const Host& s) {
    HWND keep = s.view();
    for ([[maybe_unused]] auto _ : state) {
        HWND v = s.view();
        if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
        UpdateWindow(v);
        state.PauseTiming();
        DestroyWindow(v);
        state.ResumeTiming();
    }
    DestroyWindow(keep);
}
