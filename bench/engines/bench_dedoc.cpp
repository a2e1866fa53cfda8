// The document engine behind the view window over a 5 MB FulText document of wrapped
// paragraphs: time from VWM_VIEWFILE to the first painted view, one page down (scroll and
// paint) through the completely read document, and one resize (layout and paint).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ftdwriter.h"
#include "kq/kqvwin.h"
#include "sandbox.h"
#include "win/windows.h"

namespace {

struct Setup : ViewerSandbox {
    std::string engines = root.file("engines");
    std::string doc = root.file("BIG.FTD");
    HWND host = nullptr;
    Setup() : ViewerSandbox(nullptr, "kqdedocbench") {
        WinInitModules();
        std::filesystem::create_directories(engines);
        std::filesystem::copy_file(KQDEDOC_PATH, engines + "/KQDEDOC.DLL");
        VWSetEngineDirectory(engines.c_str());
        ftd::Writer w;
        std::string para = "The quick brown fox jumps over the lazy dog, sentence after sentence, so that "
                           "every paragraph of this document wraps over two or three lines of the window.";
        for (int i = 0; w.bytes.size() < 5u * 1000000; ++i) {
            if (i % 7 == 0) w.seq("1", "m").text("A bold heading").seq("0", "m").para();
            w.text(para).para();
        }
        std::ofstream(doc, std::ios::binary) << w.bytes;
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "BENCHHOST";
        RegisterClass(&wc);
        host = CreateWindow("BENCHHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    }
    ~Setup() {
        DestroyWindow(host);
        UnregisterClass("BENCHHOST", nullptr);
        VWSetEngineDirectory(nullptr);
    }
    HWND view() const {
        return CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, host, nullptr, nullptr, nullptr);
    }
    LRESULT viewFile(HWND v) const {
        VWVIEWFILEREC rec{};
        rec.size = sizeof rec;
        rec.specType = IOTYPE_HOSTPATH;
        rec.spec = const_cast<char*>(doc.c_str());
        return SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec));
    }
    void readAll(HWND v) const {
        while (!VWFileCompletelyRead(v)) SendMessage(v, VWM_IDLE, 0, 0);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FirstPaint(benchmark::State& state) {
    Setup& s = setup();
    HWND keep = s.view();  // keeps the shared parts (engine list, filter list) alive
    for (auto _ : state) {
        HWND v = s.view();
        if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
        UpdateWindow(v);
        state.PauseTiming();
        DestroyWindow(v);
        state.ResumeTiming();
    }
    DestroyWindow(keep);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_PageDown(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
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
    for (int i = 0; i < 200; ++i) SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(v);
    int width = 640;
    for (auto _ : state) {
        width = width == 640 ? 560 : 640;
        MoveWindow(v, 0, 0, width, 480, TRUE);
        UpdateWindow(v);
    }
    DestroyWindow(v);
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
