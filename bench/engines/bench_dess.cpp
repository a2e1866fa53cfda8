// The grid engine behind the view window over a Quattro Pro for Windows notebook of 65,000
// rows: time from VWM_VIEWFILE to the first painted grid, and one repaint of the bottom of
// the completely read sheet (one row scrolled, the window repainted). Over a sheet of 500,000
// cells: a search for a text no cell holds, and saving the whole sheet as RTF.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "qpwwriter.h"
#include "viewhost.h"

namespace {

constexpr WORD kQpw = 1420;

struct Setup : ViewHost {
    std::string sheet = root.file("BIG.WB1");
    std::string cells = root.file("CELLS.WB1");
    Setup() : ViewHost("kqdessbench", KQDESS_PATH, "KQDESS.DLL") {
        qpwtest::Notebook nb;
        qpwtest::Sheet& a = nb.sheet(0);
        a.name = "Big";
        for (uint16_t r = 0; r < 65000; ++r) {
            a.label(0, r, "'Item label");
            a.integer(1, r, int16_t(r % 30000));
            a.real(2, r, r * 1.25);
        }
        write(sheet, nb.build());
        qpwtest::Notebook wide;  // 62,500 rows of 8 cells: labels and numbers
        qpwtest::Sheet& b = wide.sheet(0);
        b.name = "Cells";
        for (uint16_t r = 0; r < 62500; ++r)
            for (uint8_t c = 0; c < 8; ++c) {
                if (c % 2) b.real(c, r, r * 0.5 + c);
                else b.label(c, r, "'label text");
            }
        write(cells, wide.build());
    }
    static void write(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, sheet, kQpw); }
    // A view of the 500,000-cell sheet, completely read.
    HWND viewCells() const {
        HWND v = view();
        if (ViewHost::viewFile(v, cells, kQpw) != 0) return nullptr;
        readAll(v);
        return v;
    }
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

void BM_SearchAbsentText(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.viewCells();
    if (!v) state.SkipWithError("not viewed");
    VWSEARCHREC rec{sizeof(VWSEARCHREC), 0, "no such words", 13, 2, 0, 1};
    for (auto _ : state)
        if (SendMessage(v, VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&rec)) != 1) state.SkipWithError("found");
    state.SetItemsProcessed(int64_t(state.iterations()) * 500000);
    DestroyWindow(v);
}
BENCHMARK(BM_SearchAbsentText)->Unit(benchmark::kMillisecond);

void BM_SaveAsRtf(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.viewCells();
    if (!v) state.SkipWithError("not viewed");
    std::string path = s.root.file("cells.rtf");
    for (auto _ : state)
        if (SendMessage(v, VWM_SAVEASRTF, 0, reinterpret_cast<LPARAM>(path.c_str())) != 0) state.SkipWithError("not saved");
    state.SetItemsProcessed(int64_t(state.iterations()) * 500000);
    std::remove(path.c_str());
    DestroyWindow(v);
}
BENCHMARK(BM_SaveAsRtf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
