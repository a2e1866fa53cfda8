// CopyStream throughput: file to file, and through the host's stream procedures in both
// directions, for sources from 1 MB to 64 MB (target: at least 200 MB/s at 64 MB).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session.h"
#include "stream.h"

namespace {

// Measures CopyStream from file to file, from the host's document to a file, and from a file to
// the document. The host side is a set of callbacks over the global g_doc, which the session
// receives as kTable. Setup writes the source file and fills g_doc with the same bytes, so either
// can serve as the source. As g_doc is shared, only one Setup may be alive at a time.
VLONG host(VLONG, SHORT, VLONG, VLONG) { return 1; }

// The host keeps its document in memory.
struct Document {
    std::vector<char> bytes;
    size_t pos = 0;
};
Document g_doc;
// Rewinds, so that each iteration reads the whole document; without this a second pass would get 0
// bytes at once.
VLONG openRead(VLONG, WORD) {
    g_doc.pos = 0;
    return 1;
}
// Empties the document, since writeDoc only appends; otherwise it would grow with each pass and
// the size check in copy would fail.
VLONG openWrite(VLONG, WORD) {
    g_doc.bytes.clear();
    return 1;
}
// Gives what is left when count asks for more, and 0 at the end: reads of 32,768 bytes take a 1 MB
// document in 32 calls, and the next returns 0. The subtraction relies on pos not passing the
// size, so openRead has to come first.
LONG readDoc(VLONG, VLONG, void* buffer, LONG count) {
    size_t n = std::min(static_cast<size_t>(count), g_doc.bytes.size() - g_doc.pos);
    memcpy(buffer, g_doc.bytes.data() + g_doc.pos, n);
    g_doc.pos += n;
    return static_cast<LONG>(n);
}
LONG writeDoc(VLONG, VLONG, const void* buffer, LONG count) {
    auto p = static_cast<const char*>(buffer);
    g_doc.bytes.insert(g_doc.bytes.end(), p, p + count);
    return count;
}
// Moves nothing, so the document can only be read or written in sequence.
LONG seekDoc(VLONG, VLONG, LONG, WORD) { return 0; }
void closeDoc(VLONG, VLONG, WORD) {}
const VelkHostStreamTable kTable = {&openRead, &openWrite, &readDoc, &writeDoc, &seekDoc, &closeDoc};

struct Setup {
    explicit Setup(size_t bytes) {
        char tmpl[] = "/tmp/qvtavlo-bench.XXXXXX";
        dir = mkdtemp(tmpl);
        source = dir + "/SOURCE";
        target = dir + "/TARGET";
        std::vector<char> data(bytes);
        // The cast keeps bits 24 to 31 of the product: index 1 gives 0x9E, index 2 gives 0x3C. The
        // data is varied, yet the same in each run.
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
        g_doc.bytes = data;
        session = VELKREALCREATESESSION(&host, "Bench", "bench.tbl", 0);
        VELKSETSESSIONLONGPROPERTY(session, 4, reinterpret_cast<VLONG>(&kTable));
    }
    ~Setup() {
        VELKREALDESTROYSESSION(session);
        std::filesystem::remove_all(dir);
    }
    std::string dir, source, target;
    ASession* session;
};

enum class Road { FileToFile, HostToFile, FileToHost };

void copy(benchmark::State& st, Road road) {
    size_t bytes = static_cast<size_t>(st.range(0)) << 20;
    Setup s(bytes);
    for (auto _ : st) {
        bool ok = InFrame<bool>(s.session, false, [&] {
            // This stream is the source on the way to the host and the target otherwise. All three
            // streams are built whatever the road, and their construction and destruction fall in
            // the timed part.
            AFileStream file(s.session, (road == Road::FileToHost ? s.source : s.target).c_str());
            AFileStream source(s.session, s.source.c_str());
            AHostStream doc(s.session, 2, 0);
            switch (road) {
            case Road::FileToFile: CopyStream(&source, &file); break;
            case Road::HostToFile: CopyStream(&doc, &file); break;
            case Road::FileToHost: CopyStream(&file, &doc); break;
            }
            // Reached only once CopyStream has returned.
            return true;
        });
        if (!ok) st.SkipWithError("copy failed");
    }
    // Checked after the loop, when the file streams are destroyed, and so covers the last pass.
    size_t copied = road == Road::FileToHost ? g_doc.bytes.size() : std::filesystem::file_size(s.target);
    if (copied != bytes) st.SkipWithError("copy incomplete");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

void BM_CopyStreamFileToFile(benchmark::State& st) { copy(st, Road::FileToFile); }
void BM_CopyStreamHostToFile(benchmark::State& st) { copy(st, Road::HostToFile); }
void BM_CopyStreamFileToHost(benchmark::State& st) { copy(st, Road::FileToHost); }
BENCHMARK(BM_CopyStreamFileToFile)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyStreamHostToFile)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyStreamFileToHost)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
