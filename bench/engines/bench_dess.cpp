// The grid engine behind the view window over a Quattro Pro for Windows notebook of 65,000
// rows: time from VWM_VIEWFILE to the first painted grid, and one repaint of the bottom of
// the completely read sheet (one row scrolled, the window repainted).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kq/kqvwin.h"
#include "qpwwriter.h"
#include "sandbox.h"
#include "win/windows.h"

namespace {

constexpr WORD kQpw = 1420;

struct Setup : ViewerSandbox {
    std::string engines = root.file("engines");
    std::string sheet = root.file("BIG.WB1");
    HWND host = nullptr;
    Setup() : ViewerSandbox(nullptr, "kqdessbench") {
        WinInitModules();
        std::filesystem::create_directories(engines);
        std::filesystem::copy_file(KQDESS_PATH, engines + "/KQDESS.DLL");
        VWSetEngineDirectory(engines.c_str());
        qpwtest::Notebook nb;
        qpwtest::Sheet& a = nb.sheet(0);
        a.name = "Big";
        for (uint16_t r = 0; r < 65000; ++r) {
            a.label(0, r, "'Item label");
            a.integer(1, r, int16_t(r % 30000));
            a.real(2, r, r * 1.25);
        }
        auto bytes = nb.build();
        std::ofstream(sheet, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "BENCHHOST";
        RegisterClass(&wc);
        host = CreateWindow("BENCHHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    }
    ~Setup() {
        DestroyWindow(host);
        UnregisterClass("BENCHHOST", nullptr);
        VWSetEngineDirectory(nullptr);
    }
    HWND view() const {
        return CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, host, nullptr, nullptr, nullptr);
    }
    LRESULT viewFile(HWND v) const {
        VWVIEWFILEREC rec{};
        rec.size = sizeof rec;
        rec.specType = IOTYPE_HOSTPATH;
        rec.spec = const_cast<char*>(sheet.c_str());
        rec.formatId = kQpw;
        return SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    }
    void readAll(HWND v) const {
        while (!VWFileCompletelyRead(v)) SendMessage(v, VWM_IDLE, 0, 0);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FirstPaint(benchmark::State& state) {
    Setup& s = setup();
    HWND keep = s.view();
    for (auto _ : state) {
        HWND v = s.view();
        if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
        UpdateWindow(v);
        state.PauseTiming();
        DestroyWindow(v);
        state.ResumeTiming();
    }
    DestroyWindow(keep);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_PaintBottom(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
    s.readAll(v);
    SendMessage(v, WM_VSCROLL, SB_THUMBPOSITION, MAKELONG(4096, 0));
    SendMessage(v, WM_VSCROLL, SB_PAGEUP, 0);
    UpdateWindow(v);
    bool up = true;
    for (auto _ : state) {  // one row up or down at the bottom: the whole grid repaints
        SendMessage(v, WM_VSCROLL, up ? SB_LINEUP : SB_LINEDOWN, 0);
        UpdateWindow(v);
        up = !up;
    }
    DestroyWindow(v);
}
BENCHMARK(BM_PaintBottom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
