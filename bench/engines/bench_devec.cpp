// The vector engine behind the view window over a drawing of 100 chunks and 10,000 records
// (polygons of 40 points with a pen each): time from VWM_VIEWFILE to the first painted
// drawing, a repaint of the completely read drawing, and a zoom in and out.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kq/kqfilta.h"
#include "viewhost.h"

namespace {

constexpr WORD kScript = 9990;

std::string hexWord(int w) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X", w & 0xFF, (w >> 8) & 0xFF);
    return b;
}

struct Setup : ViewHost {
    std::string drawing = root.file("DRAWING.TXT");
    Setup() : ViewHost("kqdevecbench", KQDEVEC_PATH, "KQDEVEC.DLL") {
        std::string filters = root.file("filters");
        std::filesystem::create_directories(filters);
        std::filesystem::copy_file(KQVSTEST_PATH, filters + "/KQVSTEST.DLL");
        FASetFilterDirectory(filters.c_str());
        std::ofstream out(drawing, std::ios::binary);
        out << "KQVSTEST\nbegin\ntype 6\nvheader 0000 0000 1027 1027 E803 E803 0000 FFFF FF00\nbody\n";
        // 25 polygons a chunk: 100 records of about 4.7 KB, closed at the cutting point.
        std::string line = "*100 ";
        for (int k = 0; k < 25; ++k) {
            std::string pts;
            for (int i = 0; i < 40; ++i) pts += hexWord(400 * k + 9 * i) + hexWord(i % 2 ? 300 * k % 9000 : 300 * k % 9000 + 250);
            line += "vobj 0x307 02000000 ; vobj 0x313 " + pts + " ; vobj 0x308 ; vattr 0x101 " + hexWord(0) + hexWord(1) +
                    hexWord(0) + hexWord(k * 10) + hexWord(k) + " ; ";
        }
        out << line << "vend\neof\n";
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, drawing, kScript); }
    // Paints and plays idle steps until the drawing is on the screen.
    static void paintAll(HWND v) {
        UpdateWindow(v);
        for (int i = 0; i < 110; ++i) SendMessage(v, VWM_IDLE, 0, 0);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FirstPaint(benchmark::State& state) {
    Setup& s = setup();
    HWND keep = s.view();
    for (auto _ : state) {
        HWND v = s.view();
        if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
        s.paintAll(v);
        state.PauseTiming();
        DestroyWindow(v);
        state.ResumeTiming();
    }
    DestroyWindow(keep);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_Repaint(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
    s.readAll(v);
    s.paintAll(v);
    for (auto _ : state) {
        InvalidateRect(Setup::displayChild(v), nullptr, TRUE);
        s.paintAll(v);
    }
    DestroyWindow(v);
}
BENCHMARK(BM_Repaint)->Unit(benchmark::kMillisecond);

void BM_ZoomInAndOut(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
    s.readAll(v);
    s.paintAll(v);
    HWND child = Setup::displayChild(v);
    bool in = true;
    for (auto _ : state) {  // a right click zooms in at the point, Shift+right click resets
        SendMessage(child, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
        SendMessage(child, WM_RBUTTONUP, in ? 0 : MK_SHIFT, MAKELPARAM(100, 100));
        s.paintAll(v);
        in = !in;
    }
    DestroyWindow(v);
}
BENCHMARK(BM_ZoomInAndOut)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
