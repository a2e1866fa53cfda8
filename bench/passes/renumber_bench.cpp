// RENUMBER against the administrator's default run (DIRECTORY, MESSAGES, ALLUSERS) on post
// offices of 15,000 remote users and 300, 600 or 1,200 local users, in the in-memory DOS. The
// local users sit above the remote users, with every tenth number below free, so that both
// phases exchange numbers. Each iteration starts from the post office as built. Ratios to read
// off one run: renumber / default at the same size (at most 3), and renumber at 2n / at n (at
// most 2.5).
#include "builder.h"
#include "fixture.h"
#include "harness.h"

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/sys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace podb;

constexpr long kRemotes = 15000;

struct World {
    test::Env env;
    std::map<std::string, std::vector<BYTE>> files;  // the post office as built
};

World& world(long locals) {
    static std::map<long, std::unique_ptr<World>> worlds;
    auto& w = worlds[locals];
    if (w) return *w;
    w = std::make_unique<World>();
    w->env.dos.disk_free = 0xFFFFFFFFu;
    build::PostOffice po;
    po.fault_log = false;
    LONG number = 0;
    for (long i = 0; i < kRemotes; ++i) {
        if (++number % 10 == 0) ++number;
        char name[16];
        snprintf(name, sizeof name, "R%07ld", (i * 7919) % 10000019);
        po.entries.push_back({.last = name, .first = "Remote", .number = number, .kind = 'R',
                              .address = "HQ:X", .file_version = 0});
    }
    for (long i = 0; i < locals; ++i) {
        char name[16];
        snprintf(name, sizeof name, "L%07ld", (i * 7919) % 10000019);
        build::Entry e{.last = name, .first = "Local", .number = static_cast<LONG>(kRemotes * 2 + 3 * i)};
        e.inbox = {static_cast<LONG>(i + 1)};
        po.entries.push_back(e);
        po.messages.push_back({static_cast<LONG>(i + 1), 300, 1});
    }
    po.lists = {{.name = "Locals", .members = {static_cast<LONG>(kRemotes * 2), static_cast<LONG>(kRemotes * 2 + 3)}}};
    if (!build::write("C:\\PO\\", po)) throw std::runtime_error("build");
    porepack::pass_cleanup();
    for (const std::string& n : w->env.dos.names()) w->files[n] = *w->env.dos.file(n);
    return *w;
}

// Every world has its own in-memory DOS: the one of this run is put in place first.
void restore(World& w) {
    sys_set_backend(&w.env.faults);
    for (const std::string& n : w.env.dos.names())
        if (!w.files.count(n)) db_file_delete(n.c_str());
    for (const auto& [n, bytes] : w.files) w.env.dos.put_file(n, bytes);
    db_cache_init();
    crypt_unbind_all();
}

void run(benchmark::State& state, bool renumber) {
    World& w = world(state.range(0));
    passtest::Options o;
    o.source = "C:\\PO\\";
    if (renumber) o.renumber = true;
    else o.directory = o.messages = o.all_users = true;
    for (auto _ : state) {
        state.PauseTiming();
        restore(w);
        state.ResumeTiming();
        w.env.printed.clear();
        passtest::run(o);
    }
    state.counters["locals"] = static_cast<double>(state.range(0));
    if (std::getenv("BENCH_SHOW")) std::printf("%s\n", w.env.printed.c_str());
}

void BM_Renumber(benchmark::State& state) { run(state, true); }
void BM_DefaultRun(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_DefaultRun)->Arg(300)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Renumber)->Arg(300)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
