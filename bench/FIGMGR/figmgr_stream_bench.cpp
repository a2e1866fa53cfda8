// Drawing streams and text measurement: FM_WRITE and FM_READ of 10,000 and 20,000 objects,
// and FM_UPDATEOBJECT of 1,000 texts through the font mapper after a warm-up, counting the
// fonts made while measuring (CreateFontIndirect is wrapped here).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "fm.h"
#include "fmfonts.h"
#include "fmhost.h"

namespace {
long g_fontsMade = 0;
}

// Every font the font mapper linked in here makes goes through this.
HFONT CreateFontIndirect(const LOGFONT* lf) {
    using Real = HFONT (*)(const LOGFONT*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_Z18CreateFontIndirectPK7LOGFONT"));
    ++g_fontsMade;
    return real(lf);
}

namespace {

// n objects of every common kind in rows of 100, within the 16-bit coordinates.
void fill(const FmWindow& w, int n) {
    FmBuilder b{w};
    for (int i = 0; i < n; ++i) {
        int x = (i % 100) * 300, y = (i / 100) * 150;
        switch (i % 6) {
        case 0: b.rect({x, y, x + 200, y + 100}); break;
        case 1: b.oval({x, y, x + 200, y + 100}); break;
        case 2: b.line({x, y}, {x + 200, y + 100}, {20, 0, 0x11}); break;
        case 3: b.polygon({{x, y}, {x + 200, y}, {x + 100, y + 100}}); break;
        case 4: b.arc({x, y, x + 200, y + 100}); break;
        default: b.text({x, y}, "Label", 200, 100); break;
        }
    }
    w.send(FM_COMMIT);
}

void BM_Write(benchmark::State& st) {
    FmWindow w;
    fill(w, int(st.range(0)));
    size_t bytes = 0;
    for (auto _ : st) bytes = fmWrite(w).size();
    st.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Write)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& st) {
    std::vector<BYTE> s;
    {
        FmWindow w;
        fill(w, int(st.range(0)));
        s = fmWrite(w);
    }
    FmWindow r;
    for (auto _ : st) benchmark::DoNotOptimize(fmRead(r, s));
    st.counters["objects"] = double(r.send(FM_GETCOUNT));
}
BENCHMARK(BM_Read)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_UpdateTexts(benchmark::State& st) {
    FmPrinter printer;
    SetMapMode(printer.dc, MM_ANISOTROPIC);
    SetWindowExtEx(printer.dc, 1440, 1440, nullptr);
    SetViewportExtEx(printer.dc, 300, 300, nullptr);
    FmFontContext fonts(printer.dc, nullptr);
    fmBindFonts();
    FmWindow w;
    w.send(FM_SETDCS, WPARAM(printer.dc), LPARAM(printer.dc));
    FmBuilder b{w};
    const char* faces[] = {"Helvetica", "Courier", "Helvetica", "Courier"};
    std::vector<WORD> texts;
    for (int i = 0; i < 1000; ++i) {
        WORD h = b.text({(i % 20) * 1500, (i / 20) * 400}, "Measured text", 1400, 240 + 60 * (i % 2));
        std::strcpy(reinterpret_cast<char*>(w.ptr(h) + 36), faces[i % 4]);
        texts.push_back(h);
    }
    long start = g_fontsMade;
    for (WORD h : texts) w.send(FM_UPDATEOBJECT, h);  // warm-up: the fonts are made and cached
    long before = g_fontsMade;
    st.counters["warmup_fonts"] = double(before - start);
    st.counters["width"] = double(w.head(texts[0])->rect.right - w.head(texts[0])->rect.left);
    for (auto _ : st)
        for (WORD h : texts) w.send(FM_UPDATEOBJECT, h);
    st.counters["fonts_made"] = double(g_fontsMade - before);
    fmBindFonts(false);
}
BENCHMARK(BM_UpdateTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
