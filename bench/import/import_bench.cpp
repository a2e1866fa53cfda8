// A text file of N MB through ascii.flt and QVFILTER's text writer (IMPORTTEXTFILELIB), lines
// of 60 to 100 characters with tabs. Target: 50 MB/s or more for 10 MB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "qvfilter/qvfilter.h"
#include "sandbox.h"

using namespace rulefix;

namespace {

// Times IMPORTTEXTFILELIB turning a generated text file into another through ascii.flt. Setup
// loads the DLL, writes an INI with the program directory and fills the source, counting its bytes
// for the throughput figure. Members are initialized in the order declared, so box must stay ahead
// of the paths, and lib ahead of import.
struct Setup {
    ClientSandbox box{"qvimportbench"};
    Library lib{"QVFILTER.DLL"};
    IMPORTTEXTFILELIBPROC import = lib.Proc<IMPORTTEXTFILELIBPROC>("IMPORTTEXTFILELIB");
    std::string source = box.root.file("source.txt"), target = box.root.file("target.txt");
    size_t bytes = 0;

    explicit Setup(size_t megabytes) {
        std::ofstream(box.root.file("QVUTIL.INI")) << "[Directories]\nProgram=" << PELLORA_BIN_DIR << "\n";
        std::ofstream out(source, std::ios::binary);
        std::string line;
        // The shift binds before the comparison. Whole lines are written, so the file may slightly
        // exceed the size.
        for (unsigned i = 0; bytes < megabytes << 20; ++i) {
            line.assign("Line ").append(std::to_string(i)).append("\tof the text, ");
            line.append(40 + i % 41, 'a' + i % 26).append("\r\n");
            out << line;
            bytes += line.size();
        }
    }
};

void BM_AsciiImport(benchmark::State& state) {
    Setup s(static_cast<size_t>(state.range(0)));
    if (!s.import) {
        state.SkipWithError("QVFILTER.DLL not found");
        return;
    }
    for (auto _ : state) {
        WORD r = s.import(nullptr, s.source.c_str(), s.target.c_str(), "ascii.flt");
        if (r != QVFILTER_OK) state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_AsciiImport)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
