// The bitmap engine over a 4000 x 4000 24-bit picture from the scripted filter.
// bench_kqdebmp (true-colour display): time from VWM_VIEWFILE to the first painted window,
// through the view window. bench_kqdebmp256 (the emulated 256-colour display, dithering
// on): one scroll step of the engine's display, vertical (a strip of new lines) and
// horizontal in a window whose tiles all hold device bitmaps; the counter "takes" is the
// chunks taken from the chunker per step, each of which re-runs the filter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bmp.h"
#include "chunkedfile.h"
#include "enginehost.h"
#include "kq/vwopt.h"
#include "optionstore.h"
#include "viewhost.h"

namespace {

constexpr WORD kScript = 9990;

const char* const kPicture =
    "KQVSTEST\nbegin\ntype 4\nbmheader 4000 4000 4000 1 24 0\nbody\n*4000 line 0A1B2C3D4E5F617283\neof\n";

#ifndef KQDEBMP_COLOURS
struct Setup : ViewHost {
    std::string picture = root.file("BIG.TXT");
    std::string filters = root.file("filters");
    Setup() : ViewHost("kqdebmpbench", KQDEBMP_PATH, "KQDEBMP.DLL") {
        std::filesystem::create_directories(filters);
        std::filesystem::copy_file(KQVSTEST_DIR "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL");
        FASetFilterDirectory(filters.c_str());
        std::ofstream(picture, std::ios::binary) << kPicture;
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, picture, kScript); }
};

void BM_FirstPaint(benchmark::State& state) {
    static Setup s;
    timeFirstPaints(state, s);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

#else
// The display is chosen before the first GDI call.
const int kSet = setenv("WIN_DISPLAY_COLORS", "256", 1);

struct Display {
    enginehost::Host host{"kqdebmpbench", "KQDEBMP.DLL", {}};
    std::string picture = host.box.file("BIG.TXT");
    std::unique_ptr<ChunkedFile> file;
    std::vector<BYTE> block;
    DEDRAWINFO draw{};
    DEHEADER* de = nullptr;
    explicit Display(int width, int height) {
        (void)kSet;
        std::string filters = host.box.file("filters");
        std::filesystem::copy_file(KQVSTEST_DIR "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL");
        std::ofstream(picture, std::ios::binary) << kPicture;
        file = std::make_unique<ChunkedFile>(picture, kScript);
        file->readAhead();
        MoveWindow(host.display, 0, 0, width, height, FALSE);
        optionstore::bitmapDefaults(1, 1);
        de = host.displayFor(block, draw, file->fa);
        de->getOption = optionstore::getOption;
        de->setOption = optionstore::setOption;
        host.proc(DEM_OPEN, 0, 0, de);
        paint(RECT{0, 0, width, height});
    }
    ~Display() { host.proc(DEM_CLOSE, 0, 0, de); }
    bmp::Display* d() { return reinterpret_cast<bmp::Display*>(de); }
    void paint(RECT rc) { enginehost::paint(de, rc); }
    // One scroll step and the paint of what it uncovered.
    void step(bool vertical, WORD code, int width, int height) {
        LONG before = vertical ? d()->scrollY : d()->scrollX;
        host.proc(vertical ? WM_VSCROLL : WM_HSCROLL, code, 0, de);
        LONG moved = (vertical ? d()->scrollY : d()->scrollX) - before;
        RECT rc{0, 0, width, height};
        if (vertical) rc = moved > 0 ? RECT{0, height - moved, width, height} : RECT{0, 0, width, -moved};
        else rc = moved > 0 ? RECT{width - moved, 0, width, height} : RECT{0, 0, -moved, height};
        ValidateRect(host.display, nullptr);
        paint(rc);
    }
};

void scrollSteps(benchmark::State& state, bool vertical, int width, int height) {
    Display s(width, height);
    if (!(s.d()->viewFlags & bmp::VF_CUBE) || !s.d()->dither) state.SkipWithError("not dithering to the cube");
    DWORD taken = s.d()->filterRuns;
    int64_t steps = 0;
    bool forward = true;
    for (auto _ : state) {
        LONG at = vertical ? s.d()->scrollY : s.d()->scrollX;
        LONG max = vertical ? s.d()->vMax : s.d()->hMax;
        if (at >= max) forward = false;
        if (at <= 0) forward = true;
        s.step(vertical, forward ? SB_LINEDOWN : SB_LINEUP, width, height);
        ++steps;
    }
    state.counters["takes"] = benchmark::Counter(double(s.d()->filterRuns - taken) / double(steps ? steps : 1));
}

void BM_DitheredScrollStepDown(benchmark::State& state) { scrollSteps(state, true, 640, 480); }
BENCHMARK(BM_DitheredScrollStepDown)->Unit(benchmark::kMillisecond);

// A window whose 8 visible tiles all hold device bitmaps: a sideways step takes nothing.
void BM_DitheredScrollStepInsideCachedTiles(benchmark::State& state) { scrollSteps(state, false, 640, 24); }
BENCHMARK(BM_DitheredScrollStepInsideCachedTiles)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
