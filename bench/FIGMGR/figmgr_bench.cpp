/*
 * Times three operations on a window of up to 10,000 objects: drawing into a metafile, a hit test
 * that finds nothing, and grouping a full selection followed by undo. Each benchmark fills its own
 * FmWindow through FmBuilder before the timed loop, so building the objects is not measured.
 * Inside the loops the window is driven by FM_ messages alone.
 */
#include <benchmark/benchmark.h>

#include "fm.h"
#include "fmhost.h"

namespace {

// n objects of the common kinds in a grid of 100 columns.
void fill(const FmWindow& w, int n) {
    FmBuilder b{w};
    for (int i = 0; i < n; ++i) {
        // Object 250 lands in column 50 of row 2, at x = 15000, y = 600. With 10,000 objects the
        // farthest corner is 29700 + 200 = 29900, which still fits a signed 16-bit coordinate.
        int x = (i % 100) * 300, y = (i / 100) * 300;
        switch (i % 4) {
        case 0: b.rect({x, y, x + 200, y + 200}); break;
        case 1: b.oval({x, y, x + 200, y + 200}); break;
        case 2: b.line({x, y}, {x + 200, y + 150}, {20, 0, 0x11}); break;
        default: b.polygon({{x, y}, {x + 200, y}, {x + 100, y + 200}}); break;
        }
    }
    w.send(FM_COMMIT);
}

HDC displayRef() {
    HDC dc = CreateCompatibleDC(nullptr);
    SetMapMode(dc, MM_ANISOTROPIC);
    // The extents take effect only because MM_ANISOTROPIC was set first. They map 30 logical units
    // to one pixel, so a 200-unit shape is about 7 pixels wide.
    SetWindowExtEx(dc, 30000, 30000, nullptr);
    SetViewportExtEx(dc, 1000, 1000, nullptr);
    return dc;
}

void BM_DrawToMetafile(benchmark::State& st) {
    FmWindow w;
    fill(w, 10000);
    HDC ref = displayRef();
    for (auto _ : st) {
        HDC mf = CreateMetaFile(nullptr);
        w.send(FM_SETDCS, WPARAM(ref), LPARAM(mf));
        w.send(FM_DRAW, 1, 0);
        // CloseMetaFile ends the recording and returns the handle that must be freed; without this
        // each iteration would leak a metafile.
        DeleteMetaFile(CloseMetaFile(mf));
    }
    DeleteDC(ref);
}
BENCHMARK(BM_DrawToMetafile)->Unit(benchmark::kMillisecond);

void BM_HitTestMiss(benchmark::State& st) {
    FmWindow w;
    fill(w, 10000);
    POINT p{-5000, -5000};  // no hit: every object is tried
    for (auto _ : st) benchmark::DoNotOptimize(w.send(FM_HITTEST, 0, LPARAM(&p)));
}
BENCHMARK(BM_HitTestMiss)->Unit(benchmark::kMicrosecond);

void BM_GroupUndoAll(benchmark::State& st) {
    FmWindow w;
    fill(w, int(st.range(0)));
    // Encloses the whole grid from fill, which spans 0 to 29900.
    RECT all{-32000, -32000, 32000, 32000};
    for (auto _ : st) {
        w.send(FM_SELECTINRECT, 0, LPARAM(&all));
        w.send(FM_GROUP);
        w.send(FM_UNDO);
        w.send(FM_COMMIT);
    }
}
BENCHMARK(BM_GroupUndoAll)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
