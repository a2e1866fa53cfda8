// The grid engine behind the view window over a Quattro Pro for Windows notebook of 65,000
// rows: time from VWM_VIEWFILE to the first painted grid, and one repaint of the bottom of
// the completely read sheet (one row scrolled, the window repainted).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "qpwwriter.h"
#include "viewhost.h"

namespace {

constexpr WORD kQpw = 1420;

struct Setup : ViewHost {
    std::string sheet = root.file("BIG.WB1");
    Setup() : ViewHost("kqdessbench", KQDESS_PATH, "KQDESS.DLL") {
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
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, sheet, kQpw); }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FirstPaint(benchmark::State& state) {
    Setup& s = setup();
    timeFirstPaints(state, s);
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
