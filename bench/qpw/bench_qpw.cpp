// KQVSQPW2 through the chunker on a notebook of 10,000 rows by 50 columns (numbers, integers
// and labels): full chunking, and one chunk deep in the sheet rebuilt after a full read-ahead
// and a flush.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "chunkedfile.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "qpwwriter.h"
#include "sandbox.h"
#include "win/windows.h"

namespace {

constexpr int kRows = 10000, kCols = 50;

struct Setup {
    ViewerSandbox sandbox{KQVSQPW2_DIR, "kqqpw"};
    std::string book;
    size_t bytes = 0;
    Setup() {
        qpwtest::Notebook nb;
        nb.style(0x32);
        qpwtest::Sheet& s = nb.sheet(0);
        s.cells.reserve(size_t(kRows) * kCols);
        for (int c = 0; c < kCols; ++c)
            for (int r = 0; r < kRows; ++r) {
                if (c % 10 == 0) s.label(uint8_t(c), uint16_t(r), "'item " + std::to_string(r));
                else if (c % 3 == 0) s.integer(uint8_t(c), uint16_t(r), int16_t(r));
                else s.real(uint8_t(c), uint16_t(r), r * 1.25 + c, uint16_t(c % 2));
            }
        qpwtest::Bytes b = nb.build();
        bytes = b.size();
        book = sandbox.root.write("BIG.WB1", b);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FullChunking(benchmark::State& state) {
    Setup& s = setup();
    WORD chunks = 0;
    for (auto _ : state) {
        ChunkedFile o(s.book, 1420);
        if (!o.ready) {
            state.SkipWithError("the notebook did not open");
            return;
        }
        o.readAhead();
        chunks = _CHTOTALCHUNKS(0, o.fa);
    }
    state.counters["chunks"] = chunks;
    state.counters["cells/s"] = benchmark::Counter(double(kRows) * kCols, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}
BENCHMARK(BM_FullChunking)->Unit(benchmark::kMillisecond)->Iterations(3);

// A chunk in the last half of the sheet, rebuilt from its restart state: the cache is
// flushed before every access, outside the timing.
void BM_RandomDeepChunk(benchmark::State& state) {
    Setup& s = setup();
    ChunkedFile o(s.book, 1420);
    if (!o.ready) {
        state.SkipWithError("the notebook did not open");
        return;
    }
    o.readAhead();
    WORD total = _CHTOTALCHUNKS(0, o.fa);
    std::mt19937 rng(11);
    for (auto _ : state) {
        state.PauseTiming();
        _CHFLUSHCHUNKS(0, 0xFFFF, o.fa);
        WORD k = WORD(total / 2 + rng() % (total - total / 2));
        state.ResumeTiming();
        benchmark::DoNotOptimize(_CHGETCHUNK(0, k, o.fa));
    }
    state.counters["chunks"] = total;
}
BENCHMARK(BM_RandomDeepChunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
