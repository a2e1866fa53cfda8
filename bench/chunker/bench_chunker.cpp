// Chunking throughput and memory, random chunk access after full read-ahead, and text access
// throughput, driven by the scripted test filter (KQVSTEST).
//
// The documents are scripts that repeat an 80-character paragraph: "bytes" below are the
// document's text as the filter hands it over.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "chunkedfile.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "sandbox.h"
#include "textread.h"
#include "win/windows.h"

namespace {

const std::string kParagraph = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor in";

struct Setup {
    ViewerSandbox sandbox{KQVSTEST_DIR, "kqbench"};
    // A document of about `megabytes` MB of text in paragraphs of 81 characters.
    std::string document(int megabytes) const {
        std::string path = sandbox.file("doc" + std::to_string(megabytes) + ".txt");
        // The name depends only on the size, so benchmarks of one size share a document, written
        // at the first request. The temporary stream closes at the end of its statement, before a
        // caller can open the path.
        if (!std::filesystem::exists(path)) {
            // Rounds down to whole paragraphs, the extra one counting each paragraph's end: 1 MB
            // gives 1048576 / 82 = 12787.
            long paragraphs = long(megabytes) * 1024 * 1024 / (kParagraph.size() + 1);
            std::ofstream(path) << "KQVSTEST\nbegin\ntype 0\nbody\n*" << paragraphs << " text " << kParagraph
                                << " ; para\neof\n";
        }
        return path;
    }
    // Must use the same rounding as document(), so that throughput counts the scripted text and
    // not the nominal size: 12787 * 82 = 1048534 for 1 MB.
    static double bytes(int megabytes) {
        long paragraphs = long(megabytes) * 1024 * 1024 / (kParagraph.size() + 1);
        return double(paragraphs) * double(kParagraph.size() + 1);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Linux reports ru_maxrss in kilobytes. It is the high-water mark of the whole process and never
// falls, so sizes have to run in ascending order for a reading to reflect its own document.
double peakRssMb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

void BM_FullChunking(benchmark::State& state) {
    int mb = static_cast<int>(state.range(0));
    std::string path = setup().document(mb);
    WORD chunks = 0;
    for (auto _ : state) {
        ChunkedFile o(path, 9990);
        // SkipWithError does not leave a range-based loop that is already running, hence the
        // explicit return.
        if (!o.ready) {
            state.SkipWithError("the test filter did not open");
            return;
        }
        o.readAhead();
        chunks = _CHTOTALCHUNKS(0, o.fa);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Setup::bytes(mb)));
    state.counters["chunks"] = chunks;
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_FullChunking)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RandomGetChunk(benchmark::State& state) {
    std::string path = setup().document(static_cast<int>(state.range(0)));
    ChunkedFile o(path, 9990);
    if (!o.ready) {
        state.SkipWithError("the test filter did not open");
        return;
    }
    // Done before the loop, so that the chunk total is known for the picks and the read-ahead
    // stays out of the timing.
    o.readAhead();
    WORD chunks = _CHTOTALCHUNKS(0, o.fa);
    // The fixed seed makes every run ask for the same sequence of chunks.
    std::mt19937 rng(42);
    // Both bounds are inclusive, so the last index is chunks - 1; the document must give at least
    // one chunk.
    std::uniform_int_distribution<int> pick(0, chunks - 1);
    for (auto _ : state) benchmark::DoNotOptimize(_CHGETCHUNK(0, WORD(pick(rng)), o.fa));
    state.counters["chunks"] = chunks;
}
BENCHMARK(BM_RandomGetChunk)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_TextThroughput(benchmark::State& state) {
    int mb = static_cast<int>(state.range(0));
    std::string path = setup().document(mb);
    for (auto _ : state) {
        if (!readAsText(path)) {
            state.SkipWithError("text access could not open the document");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Setup::bytes(mb)));
}
BENCHMARK(BM_TextThroughput)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
