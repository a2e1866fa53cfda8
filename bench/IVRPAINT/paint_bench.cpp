// Bitmap picture painting.
//   FirstPaint/Rle8, FirstPaint/Rgb24: the first paint of a 4000 x 4000 picture at 1:1 into
//     a 1024 x 768 view (the picture's top left), bits read from a stream in bands, the
//     quality levels tried as the component tries them (target: under 1 s).
//   ScrollStep: one step of scrolling while open: the view drawn from the off-screen copy
//     of the whole picture (target: under 10 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bmp.h"
#include "paint.h"

namespace {

using namespace ivrpaint;

constexpr int kSide = 4000;

// A read-only stream over a vector it does not own: data must be set before the first call and
// outlive the stream.
struct Mem : ByteStream {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
    LONG Read(void* b, LONG n) override {
        // Clamps to what is left: with 100 bytes remaining, a request for 4096 returns 100. The
        // test on pos comes first because Seek does not limit it, and the unsigned subtraction
        // would wrap if pos were past the end.
        size_t k = pos < data->size() ? std::min(size_t(n), data->size() - pos) : 0;
        std::memcpy(b, data->data() + pos, k);
        pos += k;
        return LONG(k);
    }
    LONG Write(const void*, LONG) override { return -1; }
    LONG Seek(LONG offset, WORD origin) override {
        // Computed in 64-bit signed arithmetic so that negative offsets from the current position
        // or the end work.
        pos = size_t((origin == 0 ? 0 : origin == 1 ? int64_t(pos) : int64_t(data->size())) + offset);
        return LONG(pos);
    }
};
struct Input : InputOpener {
    Mem m;
    // Each Open rewinds and returns the same Mem, so two opens share one position. Nothing is
    // allocated, hence the empty Close.
    ByteStream* Open() override { return m.pos = 0, &m; }
    void Close(ByteStream*) override {}
};

void put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v), put16(b, v >> 16); }

std::vector<uint8_t> bmp(int bits, DWORD compression, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    // Pixel data starts after the file header, info header and palette: 14 + 40 + 1024 = 1078
    // bytes at 8 bits, 54 at 24 bits.
    DWORD colors = bits == 8 ? 256 : 0, off = 14 + 40 + 4 * colors;
    put16(b, 0x4D42), put32(b, DWORD(off + data.size())), put32(b, 0), put32(b, off);
    // The positive height means bottom-up rows: the first row generated is the picture's bottom,
    // so the top-left view lies at the end of the pixel data.
    put32(b, 40), put32(b, kSide), put32(b, kSide), put16(b, 1), put16(b, uint32_t(bits)), put32(b, compression);
    put32(b, DWORD(data.size())), put32(b, 2835), put32(b, 2835), put32(b, colors), put32(b, 0);
    // The product can pass 24 bits (255 gives 0x010203F9), so the mask clears the fourth, reserved
    // byte of the palette entry.
    for (DWORD i = 0; i < colors; ++i) put32(b, i * 0x010307u & 0xFFFFFF);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Built on first use and kept for the whole process, which matters because Mem only points at it.
const std::vector<uint8_t>& rle8() {
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> bits;
        for (int y = 0; y < kSide; ++y) {
            // Each row is 100 runs of 40 pixels, written as count and color index; the indexes
            // shift by one every 16 rows. The pair 0, 0 ends a row and 0, 1 ends the bitmap.
            for (int x = 0; x < kSide; x += 40) bits.push_back(40), bits.push_back(uint8_t((x / 40 + y / 16) & 0xFF));
            bits.push_back(0), bits.push_back(0);
        }
        bits.push_back(0), bits.push_back(1);
        return bmp(8, BI_RLE8, bits);
    }();
    return file;
}

const std::vector<uint8_t>& rgb24() {
    static std::vector<uint8_t> file = [] {
        size_t rb = RowBytes(kSide, 24);
        std::vector<uint8_t> bits(rb * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                uint8_t* p = bits.data() + rb * size_t(y) + 3 * size_t(x);
                // Bytes go in blue, green, red order, and the casts wrap the values every 256
                // pixels.
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
            }
        return bmp(24, BI_RGB, bits);
    }();
    return file;
}

void firstPaint(benchmark::State& state, const std::vector<uint8_t>& file) {
    Input in;
    in.m.data = &file;
    BmpInfo info;
    if (ReadHeaders(in.m, &info, 96, 96)) {
        state.SkipWithError("picture not read");
        return;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(1024, 768, 1, 24, nullptr);
    SelectObject(dc, bm);
    PaintRequest q;
    q.device = q.draw = dc;
    q.viewWidth = kSide, q.viewHeight = kSide;
    q.paint = RECT{0, 0, 1024, 768};
    RotatedFile rotated;
    for (auto _ : state) {
        WORD r = 1;
        // Tries levels 1 to 4, then 0, and stops at the first that returns 0. Time spent on
        // refused levels counts in the result, and the paint fails only if all five are refused.
        for (int level : {1, 2, 3, 4, 0}) {
            q.level = level;
            if ((r = PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q)) == 0) break;
        }
        if (r) state.SkipWithError("paint failed");
    }
    // The DC goes first, since the bitmap is still selected into it and could not be deleted
    // before.
    DeleteDC(dc);
    DeleteObject(bm);
}

void BM_FirstPaintRle8(benchmark::State& s) { firstPaint(s, rle8()); }
void BM_FirstPaintRgb24(benchmark::State& s) { firstPaint(s, rgb24()); }
BENCHMARK(BM_FirstPaintRle8)->Name("FirstPaint/Rle8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPaintRgb24)->Name("FirstPaint/Rgb24")->Unit(benchmark::kMillisecond);

void BM_ScrollStep(benchmark::State& state) {
    HDC screen = CreateCompatibleDC(nullptr);
    HBITMAP view = CreateBitmap(1024, 768, 1, 24, nullptr);
    SelectObject(screen, view);
    HDC copy = CreateCompatibleDC(screen);
    // Takes its format from the 24-bit view already selected into screen; selecting that later
    // would make this copy monochrome.
    HBITMAP whole = CreateCompatibleBitmap(screen, kSide, kSide);
    SelectObject(copy, whole);
    PatBlt(copy, 0, 0, kSide, kSide, WHITENESS);
    int x = 0;
    for (auto _ : state) {
        // Moves 72 pixels along both axes and wraps, for example from 1944 to 16. As x stays below
        // 2000, a 1024-pixel view at that offset ends before 3024, well inside the 4000-pixel
        // copy.
        x = (x + 72) % 2000;
        BlitVisible(screen, copy, RECT{0, 0, 1024, 768}, -x, -x, kSide, kSide);
    }
    DeleteDC(copy);
    DeleteObject(whole);
    DeleteDC(screen);
    DeleteObject(view);
}
BENCHMARK(BM_ScrollStep)->Name("ScrollStep")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
