// Cost of a whole MBXPORT run (export and import) against the size of the old mailbox:
// n directory entries and n messages. BM_Import times one run of n; BM_Doubling times the
// same work at n / 2 and at n in one iteration and reports their ratio ("ratio"), which
// should stay at most 2.1. vs_original.sh times whole runs against an older commit.
//
// Figures on a 15-core machine, load 1-10: BM_Import 10k 1.59 s, 40k 6.30 s (3.96 times);
// BM_Doubling 1.93 (20k) and 2.19 (40k) as single readings; whole processes 20k against 40k,
// median of 5 pairs, 2.05 (the original commit 1.92). 40k against bb5505f, whole processes
// in turn: median of pair ratios 3.42 (3.32-3.58, load below 5), 2.86-3.02 under load 5-10.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mbox_builder.h"
#include "mbxport.h"

namespace {

// A tree of upper-case names: a DOS name in lower or mixed case is looked up in its
// directory's listing, and /tmp's listing changes all the time on a shared machine, so a
// mkdtemp name would time the reading of /tmp rather than MBXPORT.
struct TempTree {
    std::string root;
    TempTree() {
        static int serial = 0;
        for (;;) {
            root = "/tmp/MBX" + std::to_string(getpid()) + "." + std::to_string(++serial);
            if (mkdir(root.c_str(), 0700) == 0) break;
        }
        root += "/";
        for (const char* d : {"OLD", "NEW", "WORK"}) std::filesystem::create_directories(root + d);
    }
    ~TempTree() { std::filesystem::remove_all(root); }
};

void build(const std::string& old_dir, int n) {
    mboxb::Mailbox mb;
    mb.owner = 1;
    mb.buckets = static_cast<uint16_t>(n / 256 + 1);
    mb.entries.push_back({"Owner", "Olga", 1, 0, "", 0, ""});
    mb.entries.push_back({"Hub", "", 2, 0x3, "", 0, ""});
    for (int i = 3; i <= n; ++i) {
        char last[16], first[16];
        std::snprintf(last, sizeof last, "User%05d", i);
        std::snprintf(first, sizeof first, "F%d", i % 97);
        bool at_hub = i % 10 != 0;  // one in ten has an address of its own and a user file
        mb.entries.push_back({last, first, static_cast<uint32_t>(i), 0x1, at_hub ? "" : "X.400", at_hub ? 2u : 0u, ""});
    }
    const int folders = 20;
    mb.folders.resize(folders);
    for (int f = 0; f < folders; ++f) mb.folders[f].name = "Folder" + std::to_string(f);
    for (int m = 1; m <= n; ++m) {
        if (m % (folders + 1) == 0)
            mb.inbox.messages.push_back({static_cast<uint32_t>(m), 0});
        else
            mb.folders[m % folders].messages.push_back({static_cast<uint32_t>(m), 0});
        mboxb::write_message(old_dir, static_cast<uint32_t>(m), std::string(300 + m % 700, 'b'));
    }
    mb.lists.push_back({"All", {}, {3, 4, 5, 6, 7}});
    mboxb::write_mailbox(old_dir, mb);
}

// One run of MBXPORT on a fresh copy of a mailbox of n entries; its wall time in seconds,
// negative when the run failed.
double timed_run(int n) {
    TempTree t;
    build(t.root + "OLD/", n);
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(t.root + "WORK");
    std::vector<std::string> args{"MBXPORT", "Owner, Olga", "SECRET", t.root + "OLD", t.root + "NEW"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    auto start = std::chrono::steady_clock::now();
    int code = mbx::mbxport_main(5, argv.data());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dup2(saved, 1);
    close(saved);
    close(null);
    std::filesystem::current_path(cwd);
    return code == 0 ? seconds : -1;
}

void BM_Import(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double s = timed_run(n);
        if (s < 0) state.SkipWithError("MBXPORT failed");
        state.SetIterationTime(s < 0 ? 0 : s);
    }
    state.counters["entries"] = n;
    state.counters["messages"] = n;
}

// The same work at half the size and at the full size, in one run.
void BM_Doubling(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double half = timed_run(n / 2), full = timed_run(n);
        if (half <= 0 || full < 0) {
            state.SkipWithError("MBXPORT failed");
            break;
        }
        state.SetIterationTime(full);
        state.counters["half_s"] = half;
        state.counters["full_s"] = full;
        state.counters["ratio"] = full / half;
    }
    state.counters["entries"] = n;
}

}  // namespace

BENCHMARK(BM_Import)->Arg(10000)->Arg(40000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Doubling)->Arg(20000)->Arg(40000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// "mbxport_bench --mailbox DIR N" writes the mailbox of n entries into DIR (made when
// missing) and ends, so whole MBXPORT processes can be timed on it (vs_original.sh).
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--mailbox") {
        std::string dir = argv[2];
        std::filesystem::create_directories(dir);
        if (dir.back() != '/') dir += '/';
        build(dir, std::atoi(argv[3]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
