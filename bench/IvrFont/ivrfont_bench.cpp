// A context as a host sets it up (a printer IC in twips as reference, a display memory DC
// in twips as screen), with two fonts in the cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ivrfont/ivrfont.h"

namespace {

struct Session {
    HDC printer = nullptr, screen = nullptr;
    HBITMAP bm = nullptr;
    HFSC fsc = 0;
    LOGFONT a{}, b{};
    Session() {
        FSOPENFONTSYSTEM();
        fsc = FSGETFSC();
        printer = CreateIC("PSCRIPT", "PostScript Printer", "LPT1:", nullptr);
        HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        screen = CreateCompatibleDC(display);
        bm = CreateCompatibleBitmap(display, 1024, 64);
        SelectObject(screen, bm);
        DeleteDC(display);
        for (HDC dc : {printer, screen}) {
            SetMapMode(dc, MM_ANISOTROPIC);
            SetWindowExt(dc, 1440, 1440);
            SetViewportExt(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY));
        }
        FSSETICDC(fsc, printer, screen, DT_RASDISPLAY, 0);
        FSCREATEPRINTERFONTLIST(fsc, printer, "PostScript Printer", "PSCRIPT", "LPT1:");
        a.lfHeight = -240, b.lfHeight = -200;
        a.lfWeight = b.lfWeight = FW_NORMAL;
        strcpy(a.lfFaceName, "Arial");
        strcpy(b.lfFaceName, "Times New Roman");
        FSSELECTFONT(fsc, screen, &a, 100);
        FSSELECTFONT(fsc, screen, &b, 100);
        FSGETCHARWIDTH(fsc, 'a');
    }
    ~Session() {
        FSRELEASEFSC(fsc);
        DeleteDC(screen);
        DeleteObject(bm);
        DeleteDC(printer);
        FSCLOSEFONTSYSTEM();
    }
};

Session& session() {
    static Session s;
    return s;
}

// Alternating two cached requests on the printer DC, then measuring 64 characters with the
// printer's widths: what a layout loop does per run of text.
void BM_CachedSelectAndExtent(benchmark::State& st) {
    Session& s = session();
    std::string text(64, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        benchmark::DoNotOptimize(FSSELECTFONT(s.fsc, s.printer, flip ? &s.a : &s.b, 100));
        benchmark::DoNotOptimize(FSGETTEXTEXTENT(s.fsc, s.printer, text.data(), 64));
    }
}
BENCHMARK(BM_CachedSelectAndExtent);

void BM_CachedSelect(benchmark::State& st) {
    Session& s = session();
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        benchmark::DoNotOptimize(FSSELECTFONT(s.fsc, s.printer, flip ? &s.a : &s.b, 100));
    }
}
BENCHMARK(BM_CachedSelect);

void BM_TextExtent64(benchmark::State& st) {
    Session& s = session();
    FSSELECTFONT(s.fsc, s.printer, &s.a, 100);
    std::string text(64, 'm');
    for (auto _ : st) benchmark::DoNotOptimize(FSGETTEXTEXTENT(s.fsc, s.printer, text.data(), 64));
}
BENCHMARK(BM_TextExtent64);

// A micro-justified line of 1,000 characters drawn on the screen.
void BM_TextOut1000(benchmark::State& st) {
    Session& s = session();
    FSSELECTFONT(s.fsc, s.screen, &s.a, 100);
    std::string text;
    while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(1000);
    FSSETTEXTMICROJUSTIFICATION(s.fsc, 900, 1000);
    for (auto _ : st) FSTEXTOUT(s.fsc, s.screen, 0, 0, text.data(), 1000);
    FSSETTEXTMICROJUSTIFICATION(s.fsc, 0, 0);
    st.SetItemsProcessed(int64_t(st.iterations()) * 1000);
}
BENCHMARK(BM_TextOut1000);

}  // namespace

BENCHMARK_MAIN();
