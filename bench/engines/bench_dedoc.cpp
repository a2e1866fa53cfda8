// The document engine behind the view window over a 5 MB FulText document of wrapped
// paragraphs: time from VWM_VIEWFILE to the first painted view, one page down (scroll and
// paint) through the completely read document, and one resize (layout and paint).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "ftdwriter.h"
#include "viewhost.h"

namespace {

struct Setup : ViewHost {
    std::string doc = root.file("BIG.FTD");
    Setup() : ViewHost("kqdedocbench", KQDEDOC_PATH, "KQDEDOC.DLL") {
        ftd::Writer w;
        std::string para = "The quick brown fox jumps over the lazy dog, sentence after sentence, so that "
                           "every paragraph of this document wraps over two or three lines of the window.";
        // The size is tested before each paragraph, so the document ends just past 5,000,000
        // bytes. A heading comes before paragraphs 0, 7, 14 and so on.
        for (int i = 0; w.bytes.size() < 5u * 1000000; ++i) {
            if (i % 7 == 0) w.seq("1", "m").text("A bold heading").seq("0", "m").para();
            w.text(para).para();
        }
        std::ofstream(doc, std::ios::binary) << w.bytes;
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, doc); }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FirstPaint(benchmark::State& state) {
    // Fetched before the timed loop, so that writing the document on first use is not measured.
    Setup& s = setup();
    timeFirstPaints(state, s);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_PageDown(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    // After this error the timed loop runs no iterations, and control still reaches DestroyWindow.
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
    // Reading to the end and painting once here keep both costs out of the first timed page.
    s.readAll(v);
    UpdateWindow(v);
    long pages = 0;
    for (auto _ : state) {
        SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
        UpdateWindow(v);
        ++pages;
    }
    state.counters["pages"] = static_cast<double>(pages);
    DestroyWindow(v);
}
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
    s.readAll(v);
    // Moves well into the document first, so that the resizes are not measured at its top.
    for (int i = 0; i < 200; ++i) SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(v);
    int width = 640;
    for (auto _ : state) {
        // The width has to differ at each step, or there would be no new wrapping to time: 560
        // first, then 640, then 560 again.
        width = width == 640 ? 560 : 640;
        MoveWindow(v, 0, 0, width, 480, TRUE);
        // Forces the pending paint now, inside the iteration that caused it.
        UpdateWindow(v);
    }
    DestroyWindow(v);
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
