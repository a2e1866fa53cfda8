// The view window test host: a host window with KQVVIEWER90 children, the scripted test
// filter, the logging engine KQDEFAKE and the hex engine, in a sandbox of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "kq/kqvwin.h"
#include "sandbox.h"
#include "win/controls.h"
#include "win/windows.h"


// Lets a test drive a real view window and read back what it did. A test builds a Viewer, adds
// engine libraries, creates a view under the host and sends it a file. Results return by two
// paths: notifications reach hostProc and collect in g_notes, while engine messages are read from
// a log file. The globals, the window class and the environment variables are shared by the whole
// process, so only one Viewer may exist at a time.
inline constexpr WORD kTestFormat = 9990;
// Kept in arrival order. An LPARAM that points to a record is stored as the bare pointer, so read
// the record in g_onNote, not from here later.
inline std::vector<std::pair<UINT, LPARAM>> g_notes;
// A test's own answer to a notification, given while its record is alive.
inline std::function<LRESULT(UINT, LPARAM)> g_onNote;

inline LRESULT hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= VWN_SELECTIONCHANGE && msg <= VWN_MODAL) {
        // Recorded before the callback runs, so g_onNote finds its own notification last in the
        // list.
        g_notes.push_back({msg, lParam});
        return g_onNote ? g_onNote(msg, lParam) : 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

struct Viewer : ViewerSandbox {
    std::string engines = root.file("engines");
    std::string logPath = root.file("engine.log");
    HWND host = nullptr;

    Viewer() : ViewerSandbox(KQVSTEST_DIR, "kqvwin") {
        WinInitModules();
        std::filesystem::create_directories(engines);
        VWSetEngineDirectory(engines.c_str());
        setenv("KQDEFAKE_LOG", logPath.c_str(), 1);
        // Settings left by an earlier test in this process are dropped here, so a test must set
        // its own after constructing its Viewer.
        for (const char* v : {"KQDEFAKE_TYPES", "KQDEFAKE_SIZE", "KQDEFAKE_BAIL", "KQDEFAKE_BAILCODE", "KQDEFAKE_TYPECOUNT",
                              "KQDEFAKE_PAGES", "KQDEFAKE_MAPPING", "KQDEFAKE_CANCELPAGE", "KQDEFAKE_PASSSIZE", "KQDEFAKE_WARNING", "KQDEFAKE_GRAPHIC"})
            unsetenv(v);
        WNDCLASS wc{};
        wc.lpfnWndProc = hostProc;
        wc.lpszClassName = "VWTESTHOST";
        RegisterClass(&wc);
        host = CreateWindow("VWTESTHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 500, 400, nullptr, nullptr, nullptr, nullptr);
        g_notes.clear();
        // A leftover callback could hold references to locals of a finished test.
        g_onNote = nullptr;
    }
    ~Viewer() {
        // Goes first: it takes any remaining views with it, and a class cannot be unregistered
        // while a window of it exists.
        DestroyWindow(host);
        UnregisterClass("VWTESTHOST", nullptr);
        VWSetEngineDirectory(nullptr);
        VWSetReadBudget(40);
        WinUseRealClock();
    }
    // The name is free, so one library can be installed twice, as KQDEFAKE.DLL and KQDEFAK2.DLL.
    void addEngine(const char* name, const char* from = KQDEFAKE_PATH) const {
        std::filesystem::copy_file(from, engines + "/" + name, std::filesystem::copy_options::overwrite_existing);
    }
    HWND view(int w = 400, int h = 300) const {
        return CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, w, h, host, nullptr, nullptr, nullptr);
    }
    std::string write(const std::string& name, const std::string& body) const {
        std::string p = file(name);
        // The temporary stream closes at the end of this statement, so the file is complete on
        // return.
        std::ofstream(p, std::ios::binary) << body;
        return p;
    }
    static LRESULT viewFile(HWND v, const std::string& path, WORD format) {
        VWVIEWFILEREC rec{};
        rec.size = sizeof rec;
        rec.specType = IOTYPE_HOSTPATH;
        // Borrows the caller's string, which outlives the synchronous SendMessage.
        rec.spec = const_cast<char*>(path.c_str());
        rec.formatId = format;
        return SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    }
    // Engine messages logged so far, as "message wParam lParam" lines.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        // If no log exists yet, the result is empty and count() gives 0.
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    int count(WORD msg) const {
        int n = 0;
        // stoi stops at the first space, so "256 40 0" counts as message 256.
        for (const std::string& l : log())
            if (std::stoi(l) == msg) ++n;
        return n;
    }
    static void pump() {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
};

// VWM_SETOPTION and VWM_GETOPTION with a value of any width.
inline LRESULT setOption(HWND v, WORD id, DWORD flags, void* value, UINT msg = VWM_SETOPTION) {
    VWOPTIONREC r{sizeof(VWOPTIONREC), 0, id, VWOPT_CLASS, flags, value};
    return SendMessage(v, msg, 0, reinterpret_cast<LPARAM>(&r));
}
inline LRESULT getOption(HWND v, WORD id, DWORD flags, void* value) { return setOption(v, id, flags, value, VWM_GETOPTION); }
// Files of no known format shown in hex, as the view's own setting.
inline void unknownInHex(HWND v) {
    DWORD hex = 4001;
    setOption(v, VWOPT_UNKNOWNVIEWAS, VWOR_VIEW, &hex);
}

inline std::pair<WORD, WORD> status(HWND v) {
    WORD t = 0, m = 0;
    VWGetStatus(v, &t, &m);
    return {t, m};
}

inline WORD displayKind(HWND v) {
    VWDISPLAYINFOREC r{};
    r.size = sizeof r;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(SendMessage(v, VWM_GETDISPLAYINFO, 0, reinterpret_cast<LPARAM>(&r)), 0);
    return r.kind;
}

inline HWND displayChild(HWND view) {
    for (HWND c = GetWindow(view, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassName(c, cls, sizeof cls);
        if (std::string(cls) == "KQVDISPLAY90") return c;
    }
    return nullptr;
}
inline HWND scrollBar(HWND view, bool vertical) {
    for (HWND c = GetWindow(view, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassName(c, cls, sizeof cls);
        // SBS_HORZ is zero, so a horizontal bar is known by the missing SBS_VERT bit.
        if (std::string(cls) == "SCROLLBAR" && ((GetWindowLong(c, GWL_STYLE) & SBS_VERT) != 0) == vertical) return c;
    }
    return nullptr;
}
