// Repaints of an unchanged 640x640 instance from the presentation cache, beside direct paints
// of the test component drawing 10,000 shapes and one plain BitBlt of that size (target: a
// cached repaint within 1.5 times the BitBlt).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "instance.h"
#include "library.h"
#include "velk/instance.h"
#include "win/windows.h"

namespace fs = std::filesystem;

namespace {

// Compares three ways of filling a 640 by 640 memory DC: VELKPAINT repeated on an unchanged
// instance, VELKPAINT with VIP_DIRECTPAINT set, and a bare BitBlt as the yardstick. Each benchmark
// builds its own Stage, which writes a framework directory, opens a session and an instance on it
// and attaches the DC. That happens ahead of the timed loop, so only the painting is measured.
constexpr int kSide = 640;

VLONG host(VLONG, SHORT code, VLONG, VLONG) { return code == VHC_GETSERVICES ? 1 : 0; }

// A framework directory with the test component, a picture of 10,000 shapes and a window
// of memory DC to paint on.
struct Stage {
    Stage() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/cachebench.XXXXXX";
        dir = mkdtemp(tmpl);
        fs::copy_file(std::string(VELK_TEST_PLUGIN_DIR) + "/TESTCOMP.DLL", dir / "TESTCOMP.DLL");
        // The session needs this mapping of .pic to the component, so it is written first. The
        // temporary stream closes at the end of the statement, which puts the text on disk.
        std::ofstream(dir / "qvfilter.ini") << "[Servers]\nPic=TESTCOMP.DLL,Pictures,.pic\n";
        std::ofstream(dir / "a.pic") << "size 640 640\nmany 10000\n";
        unsetenv("VELKTEST_LOG");
        unsetenv("VELKTEST_SCRIPT");
        SetFrameworkDirectory(dir.c_str());
        s = VELKREALCREATESESSION(&host, "Bench", (dir / "bench.tbl").c_str(), VSF_REGISTRY);
        i = VELKCREATEFROMFILE(s, ".pic", (dir / "a.pic").c_str());
        HDC screen = GetDC(nullptr);
        // Made from the screen DC: a new memory DC holds a monochrome bitmap, and a bitmap
        // compatible with it would be monochrome too.
        bitmap = CreateCompatibleBitmap(screen, kSide, kSide);
        source = CreateCompatibleBitmap(screen, kSide, kSide);
        dc = CreateCompatibleDC(screen);
        other = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        SelectObject(dc, bitmap);
        SelectObject(other, source);
        RECT r{0, 0, kSide, kSide};
        VELKSETINSTANCELONGPROPERTY(i, VIP_DCINFO, reinterpret_cast<VLONG>(dc));
        VELKSETINSTANCELONGPROPERTY(i, VIP_DCPAINT, reinterpret_cast<VLONG>(dc));
        VELKSETINSTANCELONGPROPERTY(i, VIP_RECT, reinterpret_cast<VLONG>(&r));
        VELKSETSCALING(i, kSide, kSide);
    }
    ~Stage() {
        VELKREALDESTROYSESSION(s);
        // The DCs go before the bitmaps, since a bitmap still selected into a DC cannot be
        // deleted.
        DeleteDC(dc);
        DeleteDC(other);
        DeleteObject(bitmap);
        DeleteObject(source);
        SetFrameworkDirectory(nullptr);
        fs::remove_all(dir);
    }
    fs::path dir;
    ASession* s;
    AInstance* i;
    HBITMAP bitmap, source;
    HDC dc, other;
};

void BM_CachedRepaint(benchmark::State& state) {
    Stage st;
    RECT r{0, 0, kSide, kSide};
    // This untimed paint comes first so that the loop measures repeats only. After an error here
    // the loop body does not run.
    if (!VELKPAINT(st.i, 1, &r)) state.SkipWithError("paint failed");
    for (auto _ : state) benchmark::DoNotOptimize(VELKPAINT(st.i, 1, &r));
}
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMicrosecond);

void BM_DirectPaint10000Shapes(benchmark::State& state) {
    Stage st;
    RECT r{0, 0, kSide, kSide};
    // Set before the loop, so that the first timed paint is already a direct one.
    VELKSETINSTANCELONGPROPERTY(st.i, VIP_DIRECTPAINT, 1);
    for (auto _ : state) benchmark::DoNotOptimize(VELKPAINT(st.i, 1, &r));
}
BENCHMARK(BM_DirectPaint10000Shapes)->Unit(benchmark::kMicrosecond);

void BM_OneBitBlt640(benchmark::State& state) {
    Stage st;
    for (auto _ : state) benchmark::DoNotOptimize(BitBlt(st.dc, 0, 0, kSide, kSide, st.other, 0, 0, SRCCOPY));
}
BENCHMARK(BM_OneBitBlt640)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
