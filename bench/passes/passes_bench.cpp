// DIRECTORY and MESSAGES on built post offices of 25,000, 50,000 and 100,000 entries
// (directory entries and messages of one page each), in the in-memory DOS, into a separate
// target so the source stays the same for every iteration. Reports pages read and written per
// run and, for MESSAGES, the message store's throughput; the growth per doubling is the ratio
// of two neighbouring runs' times and pages.
#include "builder.h"
#include "fixture.h"
#include "harness.h"

#include "podb/cache.h"
#include "podb/sys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using namespace podb;

// Counts page-sized reads and writes on their way to the in-memory DOS.
class Counter final : public SysBackend {
public:
    explicit Counter(SysBackend* inner) : inner_(inner) {}
    WORD call(int intno, const Regs& in, Regs& out) override {
        WORD flags = inner_->call(intno, in, out);
        if (intno == 0x21 && (in.ah() == 0x3F || in.ah() == 0x40) && !(flags & 1)) {
            (in.ah() == 0x3F ? read : written) += out.ax;
        }
        return flags;
    }
    uint64_t read = 0, written = 0;

private:
    SysBackend* inner_;
};

struct World {
    test::Env env;
    std::unique_ptr<Counter> counter;
    DWORD store_bytes = 0;
};

// One post office per size, built once.
World& world(long n) {
    static std::map<long, std::unique_ptr<World>> worlds;
    auto& w = worlds[n];
    if (w) return *w;
    w = std::make_unique<World>();
    w->env.dos.disk_free = 0xFFFFFFFFu;
    build::PostOffice po;
    po.fault_log = false;
    po.entries.push_back({.last = "ADMIN", .number = 1});
    for (long i = 2; i <= n; ++i) {
        char name[16];
        snprintf(name, sizeof name, "U%07ld", (i * 7919) % 10000019);
        po.entries.push_back({.last = name, .first = "Remote", .number = static_cast<LONG>(i), .kind = 'R',
                              .address = "HQ:X", .file_version = 0});
    }
    for (long m = 1; m <= n; ++m) po.messages.push_back({static_cast<LONG>(m), 300, 1});
    if (!build::write("C:\\PO\\", po)) throw std::runtime_error("build");
    porepack::pass_cleanup();
    w->store_bytes = static_cast<DWORD>(w->env.dos.file("C:\\PO\\MLANDATA")->size());
    w->counter = std::make_unique<Counter>(sys_backend());
    return *w;
}

void run_pass(benchmark::State& state, bool messages) {
    const long n = state.range(0);
    World& w = world(n);
    SysBackend* old = sys_set_backend(w.counter.get());
    passtest::Options o;
    o.source = "C:\\PO\\";
    o.target = "C:\\NEW\\";
    o.directory = !messages;
    o.messages = messages;
    w.counter->read = w.counter->written = 0;
    long runs = 0;
    for (auto _ : state) {
        db_cache_init();
        passtest::run(o);
        ++runs;
    }
    sys_set_backend(old);
    state.counters["pages_read"] = static_cast<double>(w.counter->read) / 512 / runs;
    state.counters["pages_written"] = static_cast<double>(w.counter->written) / 512 / runs;
    if (messages) {
        state.SetBytesProcessed(static_cast<int64_t>(w.store_bytes) * runs);
        state.counters["store_MB"] = w.store_bytes / 1e6;
    }
}

void BM_Directory(benchmark::State& state) { run_pass(state, false); }
void BM_Messages(benchmark::State& state) { run_pass(state, true); }

BENCHMARK(BM_Directory)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Messages)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
