// The text view over a 10 MB file without line ends: End, then page up step by step.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "textcore.h"

namespace {

// Stands in for a file on disk. A position at or past the end gives 0, and a request that crosses
// the end is cut short: 100 bytes asked for at 10,485,700 give the last 60.
struct MemorySource : qvview::TextSource {
    std::string bytes;
    DWORD Read(DWORD pos, uint8_t* out, DWORD n) override {
        if (pos >= bytes.size()) return 0;
        n = std::min<DWORD>(n, static_cast<DWORD>(bytes.size() - pos));
        memcpy(out, bytes.data() + pos, n);
        return n;
    }
};

MemorySource& file() {
    // Built on first use and then shared by both benchmarks, so the cost of filling it falls
    // outside their timing as long as file() is reached before the loop.
    static MemorySource* s = [] {
        auto* m = new MemorySource;
        m->bytes.reserve(10 << 20);
        while (m->bytes.size() < (10u << 20)) m->bytes += "abcdefghij ";
        // The 11-byte pattern does not divide 10,485,760, so the last copy runs one byte over and
        // is cut off here.
        m->bytes.resize(10 << 20);
        return m;
    }();
    return *s;
}

void PageUpAfterEnd(benchmark::State& state) {
    qvview::TextCore core;
    core.SetLayout(40, 100);
    core.Open(&file(), static_cast<DWORD>(file().bytes.size()));
    core.End();
    for (auto _ : state) {
        // A result of 0 is taken as having nothing left to go back over. The jump to the end is
        // then repeated with the clock stopped, so that only steps back are measured.
        if (core.Back(39) == 0) {
            state.PauseTiming();
            core.End();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(core.LineStart(0));
    }
}
BENCHMARK(PageUpAfterEnd)->Unit(benchmark::kMillisecond);

void EndOnce(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh core each time keeps End from profiting from anything an earlier pass worked
        // out; layout and opening are therefore timed too.
        qvview::TextCore core;
        core.SetLayout(40, 100);
        core.Open(&file(), static_cast<DWORD>(file().bytes.size()));
        core.End();
        benchmark::DoNotOptimize(core.LineStart(0));
    }
}
BENCHMARK(EndOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
