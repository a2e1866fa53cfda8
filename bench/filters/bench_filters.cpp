// Throughput of each stream filter on documents of 10 MB and more, read through its
// routine table into output routines that only count (the cost of the filter itself).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "memfile.h"
#include "docs.h"
#include "kq/vwrtns.h"
#include "win/windows.h"

namespace {

struct Sink {
    size_t items = 0;
    bool eof = false;
};

WORD count1(WORD, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD count2(WORD, WORD, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD countP(const void*, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD textCell(const BYTE*, WORD, const char*, WORD, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD onBreak(WORD t, DWORD, SOUSER u, SOUSER) {
    auto* s = reinterpret_cast<Sink*>(u);
    ++s->items;
    if (t == 2) s->eof = true;
    return t == 2;
}
WORD getInfo(WORD item, void* out, SOUSER, SOUSER) {
    if (item == 1) {
        auto* p = static_cast<BYTE*>(out);
        p[0] = p[1] = 0;
        p[2] = p[3] = 0xFF;
    }
    return 0;
}

void runFilter(benchmark::State& st, const char* dll, WORD format, const std::vector<uint8_t>& doc) {
    const char* bin = std::getenv("PELLORA_BIN");
    std::string path = std::string(bin ? bin : PELLORA_BIN_DIR) + "/" + dll + ".DLL";
    HINSTANCE h = LoadLibrary(path.c_str());
    if (WinLoadFailed(h)) {
        st.SkipWithError("filter not found");
        return;
    }
    VWRTNS r{};
    WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(VWGETRTNS_ORDINAL)))(&r, VWRTNS_COUNT);
    for (auto _ : st) {
        Sink sink;
        MemFile file(doc.data(), doc.size(), "BENCH.BIN");
        VWBLOCK b = r.AllocProc();
        FIREADER reader = nullptr;
        r.LocalUp(&file.h, &reader, b);
        r.SetUser(reinterpret_cast<SOUSER>(&sink), 0, b);
        r.SetSortN(1, SOAsProc<1>(count1), b);
        r.SetSortN(2, SOAsProc<2>(count2), b);
        r.SetSortN(3, SOAsProc<3>(count2), b);
        r.SetSortN(4, SOAsProc<4>(count2), b);
        r.SetSortN(13, SOAsProc<13>(onBreak), b);
        r.SetSortN(14, SOAsProc<14>(reinterpret_cast<SOProc<14>::type>(countP)), b);
        r.SetSortN(15, SOAsProc<15>(textCell), b);
        r.SetSortN(17, SOAsProc<17>(countP), b);
        r.SetSortN(32, SOAsProc<32>(getInfo), b);
        VWOPENINFO info{};
        if (r.StreamOpen(reader, format, "BENCH.BIN", &info, b) >= 0) {
            r.StreamSection(reader, b);
            while (!sink.eof) r.StreamRead(reader, b);
            r.StreamClose(reader, b);
        }
        IOFILE f = nullptr;
        r.LocalDown(reader, &f, b);
        r.FreeProc(b);
        benchmark::DoNotOptimize(sink.items);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.size()));
    FreeLibrary(h);
}

// One document per size and maker, made once.
template <std::vector<uint8_t> (*Make)(size_t)>
const std::vector<uint8_t>& docOf(size_t mb) {
    static std::map<size_t, std::vector<uint8_t>> docs;
    auto& d = docs[mb];
    if (d.empty()) d = Make(mb << 20);
    return d;
}

void BM_KQVSFTD(benchmark::State& st) { runFilter(st, "KQVSFTD", 1098, docOf<benchdocs::fulText>(st.range(0))); }
BENCHMARK(BM_KQVSFTD)->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
void BM_KQVSSPT(benchmark::State& st) { runFilter(st, "KQVSSPT", 1022, docOf<benchdocs::sprint>(st.range(0))); }
BENCHMARK(BM_KQVSSPT)->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
// A Smart DataBase file holds at most 65535 records: about 5.7 MB of these.
void BM_KQVSSMD(benchmark::State& st) {
    runFilter(st, "KQVSSMD", 1200, docOf<benchdocs::smartDataBase>(st.range(0)));
}
BENCHMARK(BM_KQVSSMD)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// Row numbers have 15 bits: at most 32767 rows of 8 cells, about 7 MB.
void BM_KQVSSMS(benchmark::State& st) {
    runFilter(st, "KQVSSMS", 1404, docOf<benchdocs::smartSpreadSheet>(st.range(0)));
}
BENCHMARK(BM_KQVSSMS)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
