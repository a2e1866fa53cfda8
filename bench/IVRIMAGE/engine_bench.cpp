// Image engine throughput.
//   Decode/*: a 50 MB 8-bit LZW picture with the horizontal predictor read through the whole
//     engine (source to callback); Decode/Ratio reports our speed over `tiffcp -c none` on
//     the same file (target: at least 0.5).
//   ResizeDiffuse/*: resize plus error diffusion, in output megapixels per second.
// The pictures are made once with ImageMagick and libtiff's tools in the temp directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ivrimage/ipengine.h"

namespace {

std::string tmp(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

std::string magick() {
    for (const char* c : {"/usr/bin/magick", "/usr/bin/convert"})
        if (std::filesystem::exists(c)) return c;
    return "convert";
}

// 7000 x 7500 (52.5 MB) gray photograph, LZW with predictor, tiffcp's default strips.
const std::string& bigLzw() {
    static std::string path = [] {
        std::string raw = tmp("ivrbench_big.tif"), lzw = tmp("ivrbench_big_lzw.tif");
        if (!std::filesystem::exists(lzw)) {
            std::string cmd = magick() + " rose: -colorspace gray -resize 7000x7500! -attenuate 0.3 +noise Uniform "
                              "-depth 8 -compress none '" + raw + "' && tiffcp -c lzw:2 '" + raw + "' '" + lzw + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot make %s\n", lzw.c_str());
            std::filesystem::remove(raw);
        }
        return lzw;
    }();
    return path;
}

const std::string& mediumPicture() {
    static std::string path = [] {
        std::string p = tmp("ivrbench_medium.tif");
        if (!std::filesystem::exists(p)) {
            std::string cmd = magick() + " rose: -colorspace gray -resize 1500x1000! -depth 8 -compress none '" + p + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot make %s\n", p.c_str());
        }
        return p;
    }();
    return path;
}

long g_rows = 0;
int countRows(WORD rows, WORD, BYTE*, WORD) {
    g_rows += rows;
    return 1;
}

bool runProgram(const std::string& program) {
    IpCloseSource();
    const IPRESULT* r = IpPrepare(program.c_str());
    if (r->error) return false;
    return IpExecute(nullptr, countRows) == 0;
}

double secondsOf(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Decode_Engine(benchmark::State& state) {
    const std::string program = " \"" + bigLzw() + "\" file source 64 bitmap max_rows ";
    for (auto _ : state)
        if (!runProgram(program)) state.SkipWithError("engine failed");
    state.SetBytesProcessed(state.iterations() * int64_t(7000) * 7500);
}
BENCHMARK(Decode_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);

void Decode_Tiffcp(benchmark::State& state) {
    const std::string cmd = "tiffcp -c none '" + bigLzw() + "' '" + tmp("ivrbench_out.tif") + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("tiffcp failed");
    state.SetBytesProcessed(state.iterations() * int64_t(7000) * 7500);
}
BENCHMARK(Decode_Tiffcp)->Unit(benchmark::kMillisecond)->Iterations(3);

// Best of three each: our speed over tiffcp's.
void Decode_Ratio(benchmark::State& state) {
    const std::string program = " \"" + bigLzw() + "\" file source 64 bitmap max_rows ";
    const std::string cmd = "tiffcp -c none '" + bigLzw() + "' '" + tmp("ivrbench_out.tif") + "'";
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            ours = std::min(ours, secondsOf([&] { runProgram(program); }));
            theirs = std::min(theirs, secondsOf([&] { (void)std::system(cmd.c_str()); }));
        }
    }
    state.counters["ours_s"] = ours;
    state.counters["tiffcp_s"] = theirs;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(Decode_Ratio)->Unit(benchmark::kMillisecond)->Iterations(1);

// Resize to w x h (an enlargement like a printer's, and a reduction like a screen's) and
// diffuse; megapixels of output per second.
void ResizeDiffuse(benchmark::State& state, const char* halftone) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::string program = " \"" + mediumPicture() + "\" file source " + halftone + " " + std::to_string(w) + " " +
                                std::to_string(h + 1) + " resize " + std::to_string(w) + " " + std::to_string(h) +
                                " crop_output 64 bitmap max_rows ";
    for (auto _ : state)
        if (!runProgram(program)) state.SkipWithError("engine failed");
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(ResizeDiffuse, lo1, "lo1 halftone")->Args({3000, 2000})->Args({600, 400})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResizeDiffuse, blue_noise, ".5 blue_noise halftone")->Args({3000, 2000})->Args({600, 400})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResizeDiffuse, calibrated,
                  "-345.22 408.623 -5.0076 0.0319188 -9.96519e-5 1.20733e-7 0 0 255 16320 5 polynomial lookup "
                  ".25 blue_noise halftone")
    ->Args({3000, 2000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
