// Time from VWM_VIEWFILE to the first painted view of a 10 MB FulText document, and to the end
// of background reading (ticks of the view driven back to back, each reading for its budget),
// with the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ftdwriter.h"
#include "viewhost.h"

namespace {

struct Setup : ViewHost {
    std::string doc = root.file("BIG.FTD");
    explicit Setup(size_t megabytes) : ViewHost("kqvwinbench", KQDEFAKE_PATH, "KQDEFAKE.DLL") {
        unsetenv("KQDEFAKE_LOG");
        ftd::Writer w;
        std::string line = "The quick brown fox jumps over the lazy dog, line after line of it.";
        while (w.bytes.size() < megabytes * 1000000) w.text(line).para();
        std::ofstream(doc, std::ios::binary) << w.bytes;
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, doc); }
};

void peakMemory(benchmark::State& state) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ViewFileToFirstPaint(benchmark::State& state) {
    Setup s(static_cast<size_t>(state.range(0)));
    timeFirstPaints(state, s);
    peakMemory(state);
}
BENCHMARK(BM_ViewFileToFirstPaint)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ViewFileToEndOfReading(benchmark::State& state) {
    Setup s(static_cast<size_t>(state.range(0)));
    HWND keep = s.view();
    int ticks = 0;
    for (auto _ : state) {
        HWND v = s.view();
        if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
        UpdateWindow(v);
        ticks = 0;
        while (!VWFileCompletelyRead(v)) {
            SendMessage(v, VWM_IDLE, 0, 0);
            ++ticks;
        }
        state.PauseTiming();
        DestroyWindow(v);
        state.ResumeTiming();
    }
    state.counters["ticks"] = ticks;
    DestroyWindow(keep);
    peakMemory(state);
}
BENCHMARK(BM_ViewFileToEndOfReading)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
