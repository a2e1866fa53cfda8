// StretchDIBits of a large 24-bit picture into a screen-sized view, as the bitmap engine
// paints a scanned page: 4000 x 4000 pixels into 1024 x 768 (target under 50 ms), in the
// engines' COLORONCOLOR mode and in the default BLACKONWHITE mode, which reads every source
// pixel; and how the cost grows with the picture's side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "win/gdi.h"

namespace {

struct Picture {
    std::vector<uint8_t> packed;
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(packed.data()); }
    const uint8_t* bits() const { return packed.data() + sizeof(BITMAPINFOHEADER); }
    explicit Picture(int side) {
        size_t row = (size_t(side) * 3 + 3) & ~size_t(3);
        packed.assign(sizeof(BITMAPINFOHEADER) + row * side, 0);
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = side;
        h.biHeight = side;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = DWORD(row * side);
        std::memcpy(packed.data(), &h, sizeof h);
        uint8_t* b = packed.data() + sizeof h;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                uint8_t* p = b + size_t(y) * row + size_t(x) * 3;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
            }
    }
};

struct View {
    HDC dc;
    HBITMAP bm;
    View() {
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        dc = CreateCompatibleDC(screen);
        bm = CreateCompatibleBitmap(screen, 1024, 768);
        SelectObject(dc, bm);
        DeleteDC(screen);
    }
    ~View() {
        DeleteDC(dc);
        DeleteObject(bm);
    }
};

void stretchInto(benchmark::State& st, int mode) {
    int side = int(st.range(0));
    Picture pic(side);
    View view;
    SetStretchBltMode(view.dc, mode);
    for (auto _ : st)
        StretchDIBits(view.dc, 0, 0, 1024, 768, 0, 0, side, side, pic.bits(), pic.info(), DIB_RGB_COLORS, SRCCOPY);
    st.SetItemsProcessed(st.iterations() * int64_t(side) * side);
}

void BM_StretchDIBits_ColorOnColor(benchmark::State& st) { stretchInto(st, COLORONCOLOR); }
void BM_StretchDIBits_BlackOnWhite(benchmark::State& st) { stretchInto(st, BLACKONWHITE); }
BENCHMARK(BM_StretchDIBits_ColorOnColor)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchDIBits_BlackOnWhite)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
