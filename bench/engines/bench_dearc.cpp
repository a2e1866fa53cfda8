// The archive engine behind the view window over a zip of 100,000 members: the time to list
// them from VWM_VIEWFILE to the painted list, and to sort the list again by each field.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kq/vwopt.h"
#include "viewhost.h"

namespace {

constexpr WORD kZipFormat = 9991;
constexpr int kMembers = 100000;

void put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
}

// A zip of stored one-byte members with shuffled names, sizes, dates and times.
std::string bigZip() {
    std::mt19937 rng(7);
    std::string body, central;
    for (int i = 0; i < kMembers; ++i) {
        std::string name = "dir" + std::to_string(rng() % 50) + "/member" + std::to_string(rng() % 1000000) + ".txt";
        uint16_t time = uint16_t(rng()), date = uint16_t((rng() % 40) << 9 | (1 + rng() % 12) << 5 | (1 + rng() % 28));
        uint32_t size = rng(), offset = uint32_t(body.size());
        std::string common;
        put(common, 20, 2), put(common, 0, 2), put(common, 0, 2), put(common, time, 2), put(common, date, 2);
        put(common, 0xE8B7BE43u, 4), put(common, 1, 4), put(common, size, 4), put(common, uint32_t(name.size()), 2);
        put(common, 0, 2);
        put(body, 0x04034b50, 4);
        body += common + name + "a";
        put(central, 0x02014b50, 4);
        put(central, 20, 2);
        central += common;
        put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 4), put(central, offset, 4);
        central += name;
    }
    std::string end;
    put(end, 0x06054b50, 4), put(end, 0, 2), put(end, 0, 2), put(end, 0xFFFF & kMembers, 2), put(end, 0xFFFF & kMembers, 2);
    put(end, uint32_t(central.size()), 4), put(end, uint32_t(body.size()), 4), put(end, 0, 2);
    return body + central + end;
}

struct Setup : ViewHost {
    std::string zip = root.file("BIG.ZIP");
    Setup() : ViewHost("kqdearcbench", KQDEARC_PATH, "KQDEARC.DLL") {
        FASetFilterDirectory(KQVSZIPT_DIR);
        std::ofstream(zip, std::ios::binary) << bigZip();
    }
    LRESULT viewFile(HWND v) const { return ViewHost::viewFile(v, zip, kZipFormat); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The member list inside the view (the display window's list box).
HWND findList(HWND w) {
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char name[16] = {};
        GetClassName(c, name, sizeof name);
        if (lstrcmpi(name, "LISTBOX") == 0 && GetDlgCtrlID(c) == 23) return c;
        if (HWND l = findList(c)) return l;
    }
    return nullptr;
}

void setSort(HWND v, DWORD order) {
    VWOPTIONREC r{sizeof r, 0, VWOPT_ARCSORT, VWOPT_CLASS, VWOR_VIEW, &order};
    SendMessage(v, VWM_SETOPTION, 0, reinterpret_cast<LPARAM>(&r));
}

void BM_ListAll(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        HWND v = s.view();
        if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
        s.readAll(v);
        UpdateWindow(v);
        state.PauseTiming();
        DestroyWindow(v);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond)->Iterations(2);

// Sorted again by one field (1 archive order, 2 name, 3 size, 4 date and time), the list
// refilled and repainted; the order before each step is another one.
void BM_Sort(benchmark::State& state) {
    Setup& s = setup();
    HWND v = s.view();
    if (s.viewFile(v) != 0) state.SkipWithError("not viewed");
    s.readAll(v);
    HWND list = findList(v);
    state.counters["listed"] = double(list ? SendMessage(list, LB_GETCOUNT, 0, 0) : -1);
    DWORD order = DWORD(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        setSort(v, order == 1 ? 2 : 1);
        state.ResumeTiming();
        setSort(v, order);
        UpdateWindow(v);
    }
    DestroyWindow(v);
}
BENCHMARK(BM_Sort)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
