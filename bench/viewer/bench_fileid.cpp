// Identifications per second over a mixed set of a few thousand files, beside `file -b`
// (libmagic) run once over the same list in one process, and beside the floor of any
// identification: opening each file and reading its first 8 KB (BM_IdentifyOverOpenRead
// runs the two in turn and gives the ratio of each pair). fileid_ratio.sh runs them and
// prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../viewer/foundation/KQFILEID/signatures.h"
#include "cfbwriter.h"
#include "fixtures.h"
#include "kq/fiformat.h"

namespace {

struct Corpus {
    std::string dir;
    std::vector<std::string> files;
    std::string list;
    Corpus() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kqbench.XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        std::mt19937 rng(1234);
        auto write = [&](const std::string& name, const std::vector<uint8_t>& b) {
            std::string p = dir + "/" + name;
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
            files.push_back(p);
        };
        auto fixtures = entryFixtures(kqfileid::FISIGNATURES, kqfileid::FISIGNATURESSIZE, 0x20);
        int n = 0;
        // Each generated entry image, with random tails of several lengths.
        for (int round = 0; round < 12; ++round)
            for (auto& f : fixtures) {
                if (!f.generated) continue;
                auto b = f.bytes;
                size_t tail = size_t(rng() % (round < 6 ? 600 : 20000));
                for (size_t k = 0; k < tail; ++k) b.push_back(uint8_t(rng()));
                write("f" + std::to_string(n++) + "." + (f.extension.empty() ? "dat" : f.extension), b);
            }
        // Plain text, random binaries and compound documents.
        for (int k = 0; k < 400; ++k) {
            std::string s;
            size_t len = 200 + rng() % 8000;
            while (s.size() < len) s += "The quick brown fox jumps over the lazy dog. \r\n";
            write("t" + std::to_string(k) + ".txt", std::vector<uint8_t>(s.begin(), s.end()));
        }
        for (int k = 0; k < 400; ++k) {
            std::vector<uint8_t> b(100 + rng() % 30000);
            for (auto& x : b) x = uint8_t(rng());
            write("r" + std::to_string(k) + ".bin", b);
        }
        for (int k = 0; k < 100; ++k) {
            testcfb::Options o;
            o.rootClassId[0] = uint8_t(k % 3 == 0 ? 0x10 : 0x55);
            o.rootClassId[1] = 8, o.rootClassId[2] = 2, o.rootClassId[15] = 0x46;
            write("o" + std::to_string(k) + ".ole",
                  testcfb::write({{"Book", 2, -1, testcfb::Bytes(500 + k * 40, 1)}}, o).bytes);
        }
        // Zero-class workbooks beside PowerPoint documents, Exif photographs, newer bitmaps.
        for (int k = 0; k < 60; ++k) {
            testcfb::Options o;
            const char* stream = k % 2 ? "Workbook" : "PP40";
            write("z" + std::to_string(k) + ".ole", testcfb::write({{stream, 2, -1, testcfb::Bytes(700, 2)}}, o).bytes);
            std::vector<uint8_t> jpg = {0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34, 'E', 'x', 'i', 'f', 0, 0};
            jpg.resize(3000 + rng() % 20000, 0x55);
            write("e" + std::to_string(k) + ".jpg", jpg);
            std::vector<uint8_t> bmp(1000 + rng() % 5000, 0);
            bmp[0] = 'B', bmp[1] = 'M', bmp[14] = k % 2 ? 124 : 108;
            write("b" + std::to_string(k) + ".bmp", bmp);
        }
        list = dir + "/list.txt";
        std::ofstream l(list);
        for (auto& f : files) l << f << "\n";
    }
    ~Corpus() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_KqfileidIdentify(benchmark::State& state) {
    auto& c = corpus();
    for (auto _ : state) {
        for (auto& f : c.files) {
            WORD id = 0;
            _FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.c_str()), IOF_READ, &id);
            benchmark::DoNotOptimize(id);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.files.size()));
    state.counters["files"] = double(c.files.size());
}
BENCHMARK(BM_KqfileidIdentify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: open each file, read its first 8 KB, close it.
void BM_OpenRead8K(benchmark::State& state) {
    auto& c = corpus();
    static char buf[8192];
    for (auto _ : state) {
        for (auto& f : c.files) {
            int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
            ::close(fd);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.files.size()));
    state.counters["files"] = double(c.files.size());
}
BENCHMARK(BM_OpenRead8K)->Unit(benchmark::kMillisecond)->UseRealTime();

// Identification and the floor in turn, pass after pass, so that both meet the same machine:
// the median of the pairs' ratios (target: at most 2), and each side's median pass.
void BM_IdentifyOverOpenRead(benchmark::State& state) {
    auto& c = corpus();
    static char buf[8192];
    auto seconds = [](auto&& f) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto identifyAll = [&] {
        for (auto& f : c.files) {
            WORD id = 0;
            _FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(f.c_str()), IOF_READ, &id);
            benchmark::DoNotOptimize(id);
        }
    };
    auto openReadAll = [&] {
        for (auto& f : c.files) {
            int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
            ::close(fd);
        }
    };
    std::vector<double> ratios, ident, floor;
    for (auto _ : state) {
        identifyAll();  // warm-up of both
        openReadAll();
        for (int i = 0; i < 15; ++i) {
            double a = seconds(identifyAll), b = seconds(openReadAll);
            ident.push_back(a);
            floor.push_back(b);
            ratios.push_back(a / b);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["ratio"] = median(ratios);
    state.counters["identify_ms"] = median(ident) * 1000;
    state.counters["open_read_ms"] = median(floor) * 1000;
    state.counters["files"] = double(c.files.size());
}
BENCHMARK(BM_IdentifyOverOpenRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FileCommand(benchmark::State& state) {
    auto& c = corpus();
    if (std::system("file --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("file(1) not installed");
        return;
    }
    std::string cmd = "file -b -f " + c.list + " >/dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("file failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.files.size()));
    state.counters["files"] = double(c.files.size());
}
BENCHMARK(BM_FileCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the cost grows with the file's size: one file identified repeatedly.
void BM_KqfileidBySize(benchmark::State& state) {
    auto& c = corpus();
    std::string p = c.dir + "/size.bin";
    std::vector<uint8_t> b(size_t(state.range(0)), 0x41);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    for (auto _ : state) {
        WORD id = 0;
        _FIIDFILE(IOTYPE_ANSIPATH, p.data(), IOF_READ, &id);
        benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KqfileidBySize)->Arg(100)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
