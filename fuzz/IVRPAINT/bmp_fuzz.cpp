// Fuzz harness over the BMP reader, RLE decoding, RLE band cutting, banded painting and
// rotation: the input is a BMP file served as the picture's stream. Pictures too large to
// be worth painting are only read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmp.h"
#include "paint.h"

namespace {

using namespace ivrpaint;

// Serves the input from memory as a stream and runs the BMP code over it in two ways: RLE decoding
// and band cutting on the raw bytes, then PaintPicture at four levels into a 64 by 64 bitmap.
// ReadHeaders has to succeed first, because the sizes, the bit offset and the header used by the
// later steps come from its BmpInfo. The stream borrows the input bytes and does not own them.
struct Mem : ByteStream {
    const uint8_t* data;
    size_t size, pos = 0;
    Mem(const uint8_t* d, size_t n) : data(d), size(n) {}
    LONG Read(void* b, LONG n) override {
        // Seek may leave pos beyond the end, so it is compared first: size - pos would wrap round
        // to a huge count.
        size_t k = pos < size ? std::min(size_t(n), size - pos) : 0;
        std::memcpy(b, data + pos, k);
        pos += k;
        return LONG(k);
    }
    LONG Write(const void*, LONG) override { return -1; }
    LONG Seek(LONG offset, WORD origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos) : int64_t(size);
        if (base + offset < 0) return -1;
        pos = size_t(base + offset);
        return LONG(pos);
    }
};

struct Input : InputOpener {
    Mem m;
    Input(const uint8_t* d, size_t n) : m(d, n) {}
    // Each open rewinds the one shared stream, which the header read has already moved.
    ByteStream* Open() override { return m.pos = 0, &m; }
    void Close(ByteStream*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    BmpInfo info;
    if (ReadHeaders(in.m, &info, 96, 96)) return 0;
    const BITMAPINFOHEADER& h = info.Info();
    if (int64_t(h.biWidth) * h.biHeight > (1 << 18)) return 0;
    // Holding the offset to size makes avail 0, not a wrapped value, when the header points past
    // the end.
    size_t at = std::min<size_t>(info.bitsOffset, size), avail = size - at;
    if (Compressed(h)) {
        DecodeRle(h, data + at, std::min<size_t>(avail, h.biSizeImage));
        std::vector<uint8_t> chunk(data + at, data + at + std::min<size_t>(avail, 4096));
        CutRleBand(chunk.data(), chunk.size(), false, h.biHeight, h.biCompression == BI_RLE4);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(64, 64, 1, 24, nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    PaintRequest q;
    q.device = q.draw = dc;
    q.viewWidth = 64, q.viewHeight = 64;
    q.paint = RECT{0, 0, 64, 64};
    RotatedFile rotated;
    // A last byte of 7 gives 7 % 4 = 3, so 90 degrees.
    int angle = size ? data[size - 1] % 4 * 30 : 0;  // 0, 30, 60 or 90
    BITMAPINFOHEADER turned = RotatedHeader(h, angle);
    if (int64_t(turned.biWidth) * turned.biHeight > (1 << 18)) angle = 0;
    for (int level : {1, 2, 4, 0}) {
        q.level = level;
        q.angle = level == 1 ? angle : 0;
        PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q);
    }
    rotated.Forget();
    // The bitmap must be out of the DC before DeleteObject can free it.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    return 0;
}
