// One update item of N records against an N-entry directory, as the client runs it: open
// the session, process the folder, close the session (the directory is written back).
// Half the records change existing entries (each change runs the extended address step),
// half add new ones. Target: under 2 s for 10,000, at most 2.2 times that for 20,000.
#include <benchmark/benchmark.h>

#include "postoffice.h"
#include "qvdirsyn/qvdirsyn.h"
#include "qvengine/qvengine.h"
#include "sandbox.h"
#include "tempdir.h"

namespace {

void BM_ProcessUpdate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    rulefix::Library engine("QVENGINE.DLL"), dirsyn("QVDIRSYN.DLL");
    auto openSession = engine.Proc<MEOPENSESSIONPROC>("MEOPENSESSION");
    auto closeSession = engine.Proc<MECLOSESESSIONPROC>("MECLOSESESSION");
    auto init = dirsyn.Proc<DIRINITQVDIRSYNEPROC>("DIRINITQVDIRSYNE");
    auto process = dirsyn.Proc<DIRPROCESSQVDIRSYNEPROC>("DIRPROCESSQVDIRSYNE");
    auto close = dirsyn.Proc<DIRCLOSEQVDIRSYNEPROC>("DIRCLOSEQVDIRSYNE");
    if (!openSession || !init) {
        state.SkipWithError("QVENGINE.DLL or QVDIRSYN.DLL not loaded");
        return;
    }
    pofix::PostOfficeBuilder b;
    b.capacity = 3 * n;
    b.Add("Admin", 'L', ME_ENTRY_ADMINISTRATOR);
    for (int i = 0; i < n - 1; ++i) b.Add("User " + std::to_string(i), 'R', 0, "user" + std::to_string(i) + "@branch");
    std::string text;
    for (int i = 0; i < n; ++i) {
        bool change = i % 2 == 0;
        std::string name = change ? "User " + std::to_string(i) : "New " + std::to_string(i);
        text += "Name: " + name + "\r\nLocn: R\r\nAddr: TCP 10.0." + std::to_string(i % 250) + ".1\r\nCmts: c" +
                std::to_string(i) + "\r\n\r\n";
    }
    b.AddItem(1, 1, pofix::Item{3, "QVZUPDAT", "Admin", text, ""});
    HWND window = CreateWindow("STATIC", "bench", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    TempDir dir("qvdsbench");
    for (auto _ : state) {
        state.PauseTiming();
        b.Write(dir.path);
        state.ResumeTiming();
        DWORD s = openSession(dir.path.c_str(), "bench", 0, 0);
        DIRSYNBLOCK block{window, s, 0, nullptr, nullptr};
        DIRSYNUPDATER* u = init(&block);
        process(u, 1, 1);
        close(u);
        closeSession(s);
    }
    DestroyWindow(window);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ProcessUpdate)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
