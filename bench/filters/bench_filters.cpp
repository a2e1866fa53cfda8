// Throughput of each stream filter on documents of 10 MB and more, read through its
// routine table into output routines that only count (the cost of the filter itself).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chunkedfile.h"
#include "docs.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "kq/vwrtns.h"
#include "memfile.h"
#include "sandbox.h"
#include "textread.h"
#include "win/windows.h"

namespace {

// Times the filters in three ways on the same generated documents: BM_Filter calls a filter DLL's
// routine table directly, BM_Text goes through readAsText and BM_Chunking through ChunkedFile.
// They pick a row of kFormatsList by index and get its bytes from docFor; the last two need a
// path, so setup() first puts the document in a sandbox directory. In the direct run the filter
// receives the address of a Sink as user data, and the counting routines cast it back. The eof
// flag set there is what ends the read loop.
struct Sink {
    size_t items = 0;
    bool eof = false;
};

WORD count1(WORD, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD count2(WORD, WORD, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD countP(const void*, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
WORD textCell(const BYTE*, WORD, const char*, WORD, SOUSER u, SOUSER) { ++reinterpret_cast<Sink*>(u)->items; return 0; }
// Break type 2 sets eof, the only way out of the read loop in runFilter, and returns 1. Other
// types are just counted and return 0.
WORD onBreak(WORD t, DWORD, SOUSER u, SOUSER) {
    auto* s = reinterpret_cast<Sink*>(u);
    ++s->items;
    if (t == 2) s->eof = true;
    return t == 2;
}
// Only item 1 is answered, with four bytes written through out, so the caller's buffer must hold
// at least four. For other items out stays untouched.
WORD getInfo(WORD item, void* out, SOUSER, SOUSER) {
    if (item == 1) {
        auto* p = static_cast<BYTE*>(out);
        p[0] = p[1] = 0;
        p[2] = p[3] = 0xFF;
    }
    return 0;
}

void runFilter(benchmark::State& st, const char* dll, WORD format, const std::vector<uint8_t>& doc) {
    // The environment variable wins over the compiled-in directory, so another set of filters can
    // be timed without a rebuild.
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
        // Sink, file and block are made anew in each iteration, so setting up and tearing down
        // count in the time. A Sink kept from the last pass would still have eof set, and nothing
        // would be read.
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
        // The cast is needed because slot 14 has another signature than countP, which ignores its
        // first argument.
        r.SetSortN(14, SOAsProc<14>(reinterpret_cast<SOProc<14>::type>(countP)), b);
        r.SetSortN(15, SOAsProc<15>(textCell), b);
        r.SetSortN(17, SOAsProc<17>(countP), b);
        r.SetSortN(32, SOAsProc<32>(getInfo), b);
        VWOPENINFO info{};
        // A negative result skips reading and closing, but LocalDown and FreeProc still run, as
        // the reader and block were made before the open.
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

// A Windows directory with a user directory, and the documents as files in it.
struct Setup {
    ViewerSandbox sandbox{nullptr, "kqfltbench"};
    // A file that already exists is reused and bytes is then ignored, so one name must always
    // stand for one content.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string path = sandbox.file(name);
        return std::filesystem::exists(path) ? path : sandbox.root.write(name, bytes);
    }
};
// Built on first use, so a run of BM_Filter alone creates no sandbox.
Setup& setup() {
    static Setup s;
    return s;
}

// Text access (KQTEXT) over the whole file.
void runText(benchmark::State& st, const std::string& path, size_t size) {
    for (auto _ : st) {
        if (!readAsText(path)) {
            st.SkipWithError("text access could not open the document");
            return;
        }
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(size));
}

// Full chunking (KQFILTA and KQCHUNK) of the whole file.
void runChunking(benchmark::State& st, const std::string& path, WORD format, size_t size) {
    WORD chunks = 0;
    for (auto _ : st) {
        // Opened and destroyed inside the loop, so both count in the time.
        ChunkedFile o(path, format);
        if (!o.ready) {
            st.SkipWithError("the filter did not open");
            return;
        }
        o.readAhead();
        // Overwritten in each pass: the counter shows the chunks of one run, not a sum.
        chunks = _CHTOTALCHUNKS(0, o.fa);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(size));
    st.counters["chunks"] = chunks;
}

struct Format {
    const char* dll;
    WORD id;
    const char* file;
    std::vector<uint8_t> (*make)(size_t);
};
// The benchmarks address these rows by position. A new row also needs its index in the ArgsProduct
// lists below, and a reordering changes what each index measures.
const Format kFormatsList[] = {
    {"KQVSFTD", 1098, "DOC.FTD", benchdocs::fulText},
    {"KQVSSPT", 1022, "DOC.SPR", benchdocs::sprint},
    {"KQVSSMD", 1200, "DOC.DB", benchdocs::smartDataBase},
    {"KQVSSMS", 1404, "DOC.SS", benchdocs::smartSpreadSheet},
    {"KQVSSMT", 1010, "DOC.SW", benchdocs::smartWare},
};

// Makes a document on first request and keeps it until exit. The shift turns MB into bytes (10
// gives 10,485,760), and references into a std::map stay valid when other entries are added.
const std::vector<uint8_t>& docFor(const Format& f, size_t mb) {
    static std::map<std::pair<std::string, size_t>, std::vector<uint8_t>> docs;
    auto& d = docs[{f.dll, mb}];
    if (d.empty()) d = f.make(mb << 20);
    return d;
}

void BM_Filter(benchmark::State& st) {
    const Format& f = kFormatsList[st.range(0)];
    runFilter(st, f.dll, f.id, docFor(f, size_t(st.range(1))));
    st.SetLabel(f.dll);
}
void BM_Text(benchmark::State& st) {
    const Format& f = kFormatsList[st.range(0)];
    const auto& doc = docFor(f, size_t(st.range(1)));
    // The size leads the name, as in 10DOC.FTD, which keeps documents of different sizes apart in
    // the sandbox.
    runText(st, setup().file(std::to_string(st.range(1)) + f.file, doc), doc.size());
    st.SetLabel(f.dll);
}
void BM_Chunking(benchmark::State& st) {
    const Format& f = kFormatsList[st.range(0)];
    const auto& doc = docFor(f, size_t(st.range(1)));
    runChunking(st, setup().file(std::to_string(st.range(1)) + f.file, doc), f.id, doc.size());
    st.SetLabel(f.dll);
}
// Filter index by document size in MB (the documents are at least that large).
BENCHMARK(BM_Filter)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 10, 20}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text)->ArgsProduct({{0, 1, 2, 3, 4}, {10}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Chunking)->ArgsProduct({{0, 1, 2, 3, 4}, {10}})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
