// The document engine's copies and search behind the view window: all of a 5 MB and of a
// 10 MB FulText document rendered as RTF and as tagged text (the 10 MB copy should cost at
// most 2.1 times the 5 MB one), and a search of the 5 MB document for a word it does not hold.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ftdwriter.h"
#include "kq/kqde.h"
#include "viewhost.h"

namespace {

struct Setup : ViewHost {
    std::map<int, std::string> docs;
    Setup() : ViewHost("kqdedoccopybench", KQDEDOC_PATH, "KQDEDOC.DLL") {}
    const std::string& doc(int mb) {
        auto it = docs.find(mb);
        if (it != docs.end()) return it->second;
        std::string path = root.file("BIG" + std::to_string(mb) + ".FTD");
        ftd::Writer w;
        std::string para = "The quick brown fox jumps over the lazy dog, sentence after sentence, so that "
                           "every paragraph of this document wraps over two or three lines of the window.";
        for (int i = 0; w.bytes.size() < size_t(mb) * 1000000; ++i) {
            if (i % 7 == 0) w.seq("1", "m").text("A bold heading").seq("0", "m").para();
            w.text(para).para();
        }
        std::ofstream(path, std::ios::binary) << w.bytes;
        return docs[mb] = path;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

HWND open(benchmark::State& state, int mb) {
    Setup& s = setup();
    HWND v = s.view();
    if (ViewHost::viewFile(v, s.doc(mb)) != 0) state.SkipWithError("not viewed");
    ViewHost::readAll(v);
    return v;
}

void BM_CopyAll(benchmark::State& state) {
    HWND v = open(state, static_cast<int>(state.range(1)));
    double bytes = 0;
    for (auto _ : state) {
        VWRENDERRANGEREC r{};
        r.size = sizeof r;
        r.format = static_cast<DWORD>(state.range(0));
        r.start = 0;
        r.end = 0xFFFF0000u | 4096;
        SendMessage(v, 2091, 0, reinterpret_cast<LPARAM>(&r));
        bytes = r.length;
        if (r.data) GlobalFree(r.data);
    }
    state.counters["bytes"] = bytes;
    DestroyWindow(v);
}
// RTF and Kestrine tagged text, of the 5 MB and the 10 MB document.
BENCHMARK(BM_CopyAll)->ArgNames({"format", "mb"})->Args({VWCF_RTF, 5})->Args({VWCF_RTF, 10})
    ->Args({VWCF_IVRTEXT, 5})->Args({VWCF_IVRTEXT, 10})->Unit(benchmark::kMillisecond);

void BM_SearchAbsentWord(benchmark::State& state) {
    HWND v = open(state, 5);
    for (auto _ : state) {
        VWSEARCHREC r{};
        r.size = sizeof r;
        std::memcpy(r.text, "zebra", 5);
        r.length = 5;
        r.matchCase = 2;
        r.start = 1;
        r.direction = 1;
        if (SendMessage(v, 2041, 0, reinterpret_cast<LPARAM>(&r)) != 1) state.SkipWithError("found");
    }
    DestroyWindow(v);
}
BENCHMARK(BM_SearchAbsentWord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
