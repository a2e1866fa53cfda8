// Cost of a whole MBXPORT run (export and import) against the size of the old mailbox:
// n directory entries and n messages, for n = 10,000 and 20,000. Doubling the mailbox
// should cost at most 2.5 times as much.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mbox_builder.h"
#include "mbxport.h"

namespace {

struct TempTree {
    std::string root;
    TempTree() {
        char t[] = "/tmp/MBXXXXXX";
        root = std::string(mkdtemp(t)) + "/";
        for (const char* d : {"old", "new", "work"}) std::filesystem::create_directories(root + d);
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

void BM_Import(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TempTree t;
        build(t.root + "old/", n);
        std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(t.root + "work");
        std::vector<std::string> args{"MBXPORT", "Owner, Olga", "SECRET", t.root + "old", t.root + "new"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        fflush(stdout);
        int saved = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        state.ResumeTiming();
        int code = mbx::mbxport_main(5, argv.data());
        state.PauseTiming();
        dup2(saved, 1);
        close(saved);
        close(null);
        std::filesystem::current_path(cwd);
        if (code != 0) state.SkipWithError("MBXPORT failed");
        state.ResumeTiming();
    }
    state.counters["entries"] = n;
    state.counters["messages"] = n;
}

}  // namespace

BENCHMARK(BM_Import)->Arg(10000)->Arg(20000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
