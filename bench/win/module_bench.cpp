// What a program pays each time it goes to the default printer: its DEVMODE from the driver
// (the print dialog's default) and then an information context, each loading and freeing
// PSCRIPT.DRV; and the driver's load and free alone.
#include <benchmark/benchmark.h>

#include "win/commdlg.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/module.h"

namespace {

void BM_DriverLoadFree(benchmark::State& st) {
    WinInitModules();
    for (auto _ : st) {
        HINSTANCE h = LoadLibrary("PSCRIPT.DRV");
        if (WinLoadFailed(h)) {
            st.SkipWithError("PSCRIPT.DRV not found");
            break;
        }
        FreeLibrary(h);
    }
}
BENCHMARK(BM_DriverLoadFree)->Unit(benchmark::kMicrosecond);

void BM_DefaultPrinterAndIC(benchmark::State& st) {
    WinInitModules();
    for (auto _ : st) {
        PRINTDLG pd{};
        pd.lStructSize = sizeof pd;
        pd.Flags = PD_RETURNDEFAULT;
        if (!PrintDlg(&pd)) {
            st.SkipWithError("no default printer");
            break;
        }
        HDC ic = CreateIC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
        benchmark::DoNotOptimize(GetDeviceCaps(ic, LOGPIXELSX));
        DeleteDC(ic);
        GlobalFree(pd.hDevNames);
        GlobalFree(pd.hDevMode);
    }
}
BENCHMARK(BM_DefaultPrinterAndIC)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
