// GDI costs that painting code pays per line and per screen: measuring and drawing text,
// filling and blitting a window-sized area, playing a metafile.
#include <benchmark/benchmark.h>

#include <string>

#include "win/gdi.h"

namespace {

// A memory DC with its own bitmap and font, so drawing never touches the display.
struct Surface {
    HDC dc;
    HBITMAP bm;
    Surface(int w, int h) {
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        dc = CreateCompatibleDC(screen);
        // Made compatible with the screen, not with dc: a new memory DC holds a 1 by 1 monochrome
        // bitmap, and a bitmap matched to it would be monochrome too.
        bm = CreateCompatibleBitmap(screen, w, h);
        SelectObject(dc, bm);
        DeleteDC(screen);
        // A negative height asks for characters 16 units high, leaving out the internal leading
        // that a positive cell height would include.
        SelectObject(dc, CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial"));
    }
};

const std::string kLine = "The quick brown fox jumps over the lazy dog, 0123456789 times.";

void BM_GetTextExtent(benchmark::State& st) {
    Surface s(16, 16);
    std::string text = kLine.substr(0, size_t(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(GetTextExtent(s.dc, text.data(), int(text.size())));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_GetTextExtent)->Arg(1)->Arg(8)->Arg(64);

void BM_TextOut(benchmark::State& st) {
    Surface s(800, 40);
    std::string text = kLine.substr(0, size_t(st.range(0)));
    for (auto _ : st) TextOut(s.dc, 0, 0, text.data(), int(text.size()));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_TextOut)->Arg(8)->Arg(64);

void BM_PatBlt(benchmark::State& st) {
    int side = int(st.range(0));
    Surface s(side, side);
    SelectObject(s.dc, GetStockObject(GRAY_BRUSH));
    // PATINVERT XORs the brush with what is there, so the destination is read as well as written,
    // and a second pass restores the first one's pixels.
    for (auto _ : st) PatBlt(s.dc, 0, 0, side, side, PATINVERT);
    // Counted at four bytes per pixel: a side of 64 gives 16,384 bytes per pass.
    st.SetBytesProcessed(st.iterations() * side * side * 4);
}
BENCHMARK(BM_PatBlt)->Arg(64)->Arg(256)->Arg(640);

void BM_BitBlt(benchmark::State& st) {
    int side = int(st.range(0));
    // Source and destination are separate bitmaps, so the copy never overlaps itself.
    Surface a(side, side), b(side, side);
    for (auto _ : st) BitBlt(a.dc, 0, 0, side, side, b.dc, 0, 0, SRCCOPY);
    st.SetBytesProcessed(st.iterations() * side * side * 4);
}
BENCHMARK(BM_BitBlt)->Arg(64)->Arg(256)->Arg(640);

void BM_Ellipse(benchmark::State& st) {
    int side = int(st.range(0));
    Surface s(side, side);
    // With the DC's default pen and brush this both fills the shape and draws its outline.
    for (auto _ : st) Ellipse(s.dc, 0, 0, side, side);
}
BENCHMARK(BM_Ellipse)->Arg(64)->Arg(256);

void BM_PlayMetaFile(benchmark::State& st) {
    // A null name keeps the metafile in memory. Recording is finished before the timed loop, which
    // only plays it back.
    HDC m = CreateMetaFile(nullptr);
    for (int i = 0; i < st.range(0); ++i) {
        Rectangle(m, i, i, i + 50, i + 30);
        MoveTo(m, 0, i);
        // With 100 rounds the last line ends at y = 198, still inside the 320 by 240 surface.
        LineTo(m, 300, i * 2);
        TextOut(m, i, i, "metafile", 8);
    }
    // Closing ends the recording and uses up m; from here on only mf is valid, and it is deleted
    // at the end.
    HMETAFILE mf = CloseMetaFile(m);
    Surface s(320, 240);
    for (auto _ : st) PlayMetaFile(s.dc, mf);
    // Each round records four calls, so an argument of 100 counts 400 items per playback.
    st.SetItemsProcessed(st.iterations() * st.range(0) * 4);
    DeleteMetaFile(mf);
}
BENCHMARK(BM_PlayMetaFile)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
