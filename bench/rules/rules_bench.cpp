// A message through N automatic rules of five conditions each, none matching (every
// condition is evaluated: they are joined by OR), as FILTERWITHRULES runs it: ruquick.rul,
// the rule list refreshed from the INI file and the store, then each rule file in turn.
// Target: under 15 ms for 500 rules, at most 2.1 times that for 1000.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "msgheader.h"
#include "qvrules/qvrules.h"
#include "rulefile.h"
#include "sandbox.h"

using namespace rulefix;

namespace {

struct Setup {
    ClientSandbox box{"qvbench"};
    Library lib{"QVRULES.DLL"};
    std::string ini = box.root.file("rules.ini");
    RULEENVBLOCK env{};
    FILTERWITHRULESPROC filter = lib.Proc<FILTERWITHRULESPROC>("FILTERWITHRULES");
    MessageHeader header;

    explicit Setup(int rules) {
        RuleFile r;
        r.conditions = {Condition::Text(6, 3, "invoice"), Condition::Text(8, 1, "zed at nowhere", 2),
                        Condition::Text(9, 3, "carol", 2), Condition::Dword(16, 6, 900, 2),
                        Condition::Dword(13, 1, 1 | 1 << 8 | 80 << 16, 2)};
        r.actions = {Action{258}};
        Bytes b = r.Build();
        auto write = [&](const std::string& name) {
            std::ofstream(box.userFile(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        };
        write("ruquick.rul");
        std::ofstream out(ini);
        out << "[qv:Rule]\nMaxRule=" << rules << "\nLastRuleID=" << rules << "\nAutoRule=1\n";
        for (int i = 1; i <= rules; ++i) {
            std::string name = "r" + std::to_string(i) + ".rul";
            write(name);
            out << "Rule#" << i << "=" << name << "," << i << "\n";
        }
        out.close();
        env.baseDirectory = box.root.path.c_str();
        env.iniFile = ini.c_str();
        env.userDirectory = box.user.c_str();
        lib.Proc<RUXLIBSETGLOBALPROC>("RUXLIBSETGLOBAL")(&env);
        header.Size(5000).Date(15, 6, 99).Time(10, 30).Subject("Quarterly report").Sender("Ann Lee", "HQ");
        header.Address(3, "Bob", "HQ").Address(4, "Dan").Address(11, "Eve", "Branch");
        filter(header.bytes().data(), header.length(), 0);  // first walk writes the summaries
    }
};

void BM_FilterWithRules(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    if (!s.filter) {
        state.SkipWithError("QVRULES.DLL not loaded");
        return;
    }
    for (auto _ : state) {
        WORD r = s.filter(s.header.bytes().data(), s.header.length(), 0);
        if (r != 1) state.SkipWithError("a rule matched");
        benchmark::DoNotOptimize(r);
    }
    state.counters["rules"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FilterWithRules)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
