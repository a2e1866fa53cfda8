// KQVSQPW2 through the chunker on a notebook of 10,000 rows by 50 columns (numbers, integers
// and labels): full chunking, and one chunk deep in the sheet rebuilt after a full read-ahead
// and a flush.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "qpwwriter.h"
#include "win/windows.h"

namespace {

constexpr int kRows = 10000, kCols = 50;

struct Setup {
    std::string dir, book;
    size_t bytes = 0;
    Setup() {
        char tmpl[] = "/tmp/kqqpw.XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::filesystem::create_directories(dir + "/user");
        setenv("WINDIR", dir.c_str(), 1);
        std::ofstream(dir + "/KQV.INI") << "[KQVVIEWER90]\nUSERDIR=" << dir << "/user\n";
        FASetFilterDirectory(KQVSQPW2_DIR);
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
        book = dir + "/BIG.WB1";
        std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

struct Open {
    IOFILE file = nullptr;
    HGLOBAL fa = nullptr;
    explicit Open(const std::string& path) {
        _FAINIT(1);
        IOOPEN(&file, IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), IOF_READ);
        WORD r = 0, e = 0;
        fa = file ? _FAOPEN(file, 1420, &r, &e) : nullptr;
        if (fa && !_CHINIT(fa)) {
            _FACLOSE(fa);
            fa = nullptr;
        }
    }
    ~Open() {
        if (fa) {
            _CHDEINIT(fa);
            _FACLOSE(fa);
        }
        if (file) file->Close(file);
        _FADEINIT();
    }
    void readAll() {
        WORD s = 0, first = 0;
        while (_CHREADAHEAD(fa, &s, &first)) {
        }
    }
};

void BM_FullChunking(benchmark::State& state) {
    Setup& s = setup();
    WORD chunks = 0;
    for (auto _ : state) {
        Open o(s.book);
        if (!o.fa) {
            state.SkipWithError("the notebook did not open");
            return;
        }
        o.readAll();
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
    Open o(s.book);
    if (!o.fa) {
        state.SkipWithError("the notebook did not open");
        return;
    }
    o.readAll();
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
