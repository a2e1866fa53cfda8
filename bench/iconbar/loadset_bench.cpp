// ICB_LOADSET of a set of N icons into a docked bar, and the bar emptied again by loading a
// set of one icon: the cost per icon must not grow with N (50,000 against 100,000 in one run;
// 100,000 icons well under a second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvvimbo/qvvimbo.h"
#include "win/windows.h"

namespace {

namespace fs = std::filesystem;

// Times loading a big icon set into a docked bar by messages to a manager window. Host writes
// three set files, loads the DLL, creates the windows and then sends the manager its callback
// table, set directory, icon library and bar. Each iteration loads the big set and then the set of
// one icon, so that the next pass starts from an almost empty bar. The memory callbacks pass
// through to the global heap, with at least one byte per allocation.
HANDLE hostAlloc(LONG n) { return GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(n > 0 ? n : 1)); }
void* hostLock(HANDLE h) { return GlobalLock(h); }
void hostUnlock(HANDLE h) { GlobalUnlock(h); }
void hostFree(HANDLE h) { GlobalFree(h); }
HWND g_host = nullptr;
// Answers the bar's questions: position at the top, the host's client area as the dock rectangle,
// and p1 handed back for a hit test. It reads g_host, which is therefore set before the manager
// exists.
LRESULT notify(HWND, HWND, LPARAM, WORD code, LPARAM p1, LPARAM p2) {
    if (code == ICBN_GETBARPOS) return ICBP_TOP;
    if (code == ICBN_GETDOCKRECT) GetClientRect(g_host, reinterpret_cast<RECT*>(p2));
    if (code == ICBN_HITTEST) return p1;
    return 0;
}

// A set file: "IC2", owner 0, a description of 16 bytes, then one built-in record per icon.
void writeSet(const fs::path& path, const char* description, int icons) {
    // The explicit length 5 keeps the two zero bytes; without it the string would end after "IC2".
    std::string bytes("IC2\0\0", 5);
    std::string d(description);
    d.resize(16, '\0');
    bytes += d;
    // Three bytes per icon, the middle one cycling through 101, 102 and 103. With the 21 bytes
    // ahead of them, 50,000 icons make a file of 150,021 bytes.
    for (int i = 0; i < icons; ++i) bytes += std::string{0, static_cast<char>(101 + i % 3), 0};
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Host {
    fs::path dir;
    HWND manager = nullptr;
    // A member, because the manager is given its address and not a local's.
    ICONBAR_HOST host{hostAlloc, nullptr, hostLock, hostUnlock, nullptr, hostFree, notify};
    Host() {
        char tmpl[] = "/tmp/vimbobench.XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "sets");
        writeSet(dir / "sets/big50.vmb", "Big50000", 50000);
        writeSet(dir / "sets/big100.vmb", "Big100000", 100000);
        writeSet(dir / "sets/small.vmb", "Small", 1);
        // Makes the temporary directory drive C, so that "c:\\sets" below names the sets directory
        // just filled.
        setenv("DOSDRIVE_C", dir.c_str(), 1);
        // Leaves manager null, and the failure is left for load to report.
        if (WinLoadFailed(LoadLibrary(PELLORA_BIN_DIR "/QVVIMBO.DLL"))) return;
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "VimboBenchHost";
        RegisterClass(&wc);
        g_host = CreateWindow("VimboBenchHost", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 400, nullptr, nullptr,
                              nullptr, nullptr);
        manager = CreateWindow("qvManager01", "", WS_CHILD, 0, 0, 0, 0, g_host, nullptr, nullptr, nullptr);
        SendMessage(manager, ICB_SETHOST, 0, reinterpret_cast<LPARAM>(&host));
        SendMessage(manager, ICB_SETSETDIR, 0, reinterpret_cast<LPARAM>("c:\\sets"));
        SendMessage(manager, ICB_LOADLIBRARY, 1, reinterpret_cast<LPARAM>(PELLORA_BIN_DIR "/VIMBOSMP.DLL"));
        SendMessage(manager, ICB_CREATEBAR, 0, reinterpret_cast<LPARAM>(g_host));
    }
    ~Host() { fs::remove_all(dir); }
    // Selects by the description inside the set file, not by its file name. If that returns 0,
    // ICB_LOADSET is not sent.
    bool load(const char* description) {
        return SendMessage(manager, ICB_SELECTSETNAME, 0, reinterpret_cast<LPARAM>(description)) &&
               SendMessage(manager, ICB_LOADSET, 1, 0);
    }
};

Host& host() {
    // Built on the first call and never deleted, so the windows and callback table last until
    // exit.
    static auto* h = new Host;
    return *h;
}

void BM_LoadSet(benchmark::State& state) {
    Host& h = host();
    // Any size but 50,000 picks the large set, so a new argument needs its own set file and a case
    // here.
    const char* big = state.range(0) == 50000 ? "Big50000" : "Big100000";
    for (auto _ : state) {
        if (!h.load(big) || !h.load("Small")) {
            state.SkipWithError("the set was not loaded");
            break;
        }
    }
    // Counts the big set only; the single icon of the small one is left out.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadSet)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
