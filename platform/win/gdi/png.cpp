// Opaque pictures as PNG: 8-bit RGB rows, unfiltered, compressed by a deflate coder made for
// window pictures. They are mostly flat colour and rows repeat, so each run is coded as a copy
// of the pixel before (distance 3) or of the row above (distance one row), whichever reaches
// further, with deflate's fixed codes. That costs a pass over the pixels where a general
// coder hashes every byte, and compresses flat areas as well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "win/seam.h"

namespace win::seam {

namespace {

void put32(std::string& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// Deflate's bits: least significant first, Huffman codes from their first bit.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    // At most 32 bits at a time.
    void put(uint32_t bits, int n) {
        acc_ |= uint64_t(bits) << fill_;
        fill_ += n;
        if (fill_ >= 32) {
            const char b[4] = {char(acc_), char(acc_ >> 8), char(acc_ >> 16), char(acc_ >> 24)};
            out_.append(b, 4);
            acc_ >>= 32;
            fill_ -= 32;
        }
    }
    void finish() {
        for (; fill_ > 0; fill_ -= 8, acc_ >>= 8) out_.push_back(char(acc_ & 0xFF));
        acc_ = 0;
        fill_ = 0;
    }

private:
    std::string& out_;
    uint64_t acc_ = 0;
    int fill_ = 0;
};

uint32_t reversed(uint32_t code, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((code >> i) & 1) << (n - 1 - i);
    return r;
}

struct Code {
    uint32_t bits;  // ready to write: Huffman code reversed, extra bits above it
    int n;
};

// Two codes written one after the other (together at most 32 bits).
Code operator+(Code a, Code b) { return {a.bits | b.bits << a.n, a.n + b.n}; }

// The fixed literal/length codes (RFC 1951, 3.2.6).
Code fixedSymbol(int s) {
    if (s < 144) return {reversed(0x30 + s, 8), 8};
    if (s < 256) return {reversed(0x190 + s - 144, 9), 9};
    if (s < 280) return {reversed(s - 256, 7), 7};
    return {reversed(0xC0 + s - 280, 8), 8};
}

struct Tables {
    Code literal[257];   // bytes and the end of the block
    Code length[259];    // copy lengths 3..258 with their extra bits
    Tables() {
        for (int s = 0; s < 257; ++s) literal[s] = fixedSymbol(s);
        static const int kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int len = 3; len <= 258; ++len) {
            int i = 28;
            while (kBase[i] > len) --i;
            Code c = fixedSymbol(257 + i);
            length[len] = {c.bits | uint32_t(len - kBase[i]) << c.n, c.n + kExtra[i]};
        }
    }
};

// A distance (1..32768) with its fixed 5-bit code and extra bits.
Code distanceCode(int d) {
    int code = 0, base = 1, extra = 0;
    static const int kBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                  193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (int i = 29; i >= 0; --i)
        if (kBase[i] <= d) {
            code = i, base = kBase[i], extra = i < 4 ? 0 : i / 2 - 1;
            break;
        }
    return {reversed(uint32_t(code), 5) | uint32_t(d - base) << 5, 5 + extra};
}

// How many bytes from a and b agree, up to max.
size_t common(const uint8_t* a, const uint8_t* b, size_t max) {
    size_t n = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; n + 8 <= max; n += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + size_t(std::countr_zero(x ^ y) / 8);
        }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

// The zlib stream of a picture's filtered rows, given a row at a time.
class RowCoder {
public:
    explicit RowCoder(int width)
        : row_(size_t(width) * 3 + 1), rowCopies_(row_ <= 32768), near_(distanceCode(3)),
          above_(rowCopies_ ? distanceCode(int(row_)) : Code{}), buf_(2 * row_), last_(row_ / 3), bw_(z_) {
        z_.assign("\x78\x01", 2);  // deflate, 32 KB window, no dictionary
        bw_.put(1 | 1 << 1, 3);      // the one and final block, fixed codes
        adler_ = adler32(0, nullptr, 0);
    }

    // A row of 32-bit pixels (0x??RRGGBB).
    void add(const uint32_t* src) {
        static const Tables t;
        const size_t w = row_ / 3;
        bool first = rows_++ == 0;
        // A row of the same pixels as the row above is coded as that row was, when all its
        // copies reached no further back than the row above.
        if (!first && std::memcmp(src, last_.data(), w * 4) == 0 && replayable_) {
            adler_ = adler32_combine(adler_, rowAdler_, z_off_t(row_));
            for (const Code& c : tokens_) bw_.put(c.bits, c.n);
            return;
        }
        std::memcpy(last_.data(), src, w * 4);
        // The row above and this row, one after the other, so a copy may reach back into
        // the row above.
        uint8_t* prev = buf_.data();
        uint8_t* cur = buf_.data() + row_;
        cur[0] = 0;  // filter type None
        for (size_t x = 0; x < w; ++x) {
            uint32_t p = src[x];
            cur[1 + 3 * x] = uint8_t(p >> 16);
            cur[2 + 3 * x] = uint8_t(p >> 8);
            cur[3 + 3 * x] = uint8_t(p);
        }
        bool same = !first && std::memcmp(prev, cur, row_) == 0;
        if (!same) rowAdler_ = adler32(1, cur, uInt(row_));
        adler_ = adler32_combine(adler_, rowAdler_, z_off_t(row_));
        tokens_.clear();
        replayable_ = true;
        auto emit = [&](const Code& c) {
            bw_.put(c.bits, c.n);
            tokens_.push_back(c);
        };
        size_t start = first ? 3 : 0;  // the first row has nothing before its first pixel
        for (size_t j = 0; j < start; ++j) emit(t.literal[cur[j]]);
        for (size_t j = start; j < row_;) {
            size_t max = std::min<size_t>(258, row_ - j);
            size_t byPixel = common(cur + j, cur + j - 3, max);
            size_t byRow = !first && rowCopies_ ? common(cur + j, prev + j, max) : 0;
            size_t len = std::max(byPixel, byRow);
            if (len < 3) {
                emit(t.literal[cur[j]]);
                ++j;
                continue;
            }
            bool pixel = byPixel >= byRow;
            if (pixel && j < 3) replayable_ = false;  // it starts in the row above's last pixel
            emit(t.length[len] + (pixel ? near_ : above_));
            j += len;
        }
        std::memcpy(prev, cur, row_);
    }

    std::string& finish() {
        static const Tables t;
        bw_.put(t.literal[256].bits, t.literal[256].n);
        bw_.finish();
        put32(z_, uint32_t(adler_));
        return z_;
    }

private:
    const size_t row_;     // the filter byte and the pixels
    const bool rowCopies_;  // deflate reaches back 32 KB
    const Code near_, above_;
    std::vector<uint8_t> buf_;
    std::vector<uint32_t> last_;  // the last row's pixels as given
    std::vector<Code> tokens_;    // what coded the last row coded in full
    bool replayable_ = false;     // its copies reach back no further than the row above
    std::string z_;
    BitWriter bw_;
    uLong adler_ = 0, rowAdler_ = 0;
    long rows_ = 0;
};

void chunk(std::string& out, const char* type, const unsigned char* data, size_t n) {
    put32(out, uint32_t(n));
    size_t at = out.size();
    out.append(type, 4);
    if (n) out.append(reinterpret_cast<const char*>(data), n);
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), uInt(n + 4))));
}

std::string png(int w, int h, const std::string& z) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    const unsigned char ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                    uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                                    8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter choice, not interlaced
    chunk(out, "IHDR", ihdr, sizeof ihdr);
    constexpr size_t kChunk = 1 << 20;
    for (size_t at = 0; at < z.size(); at += kChunk)
        chunk(out, "IDAT", reinterpret_cast<const unsigned char*>(z.data() + at), std::min(kChunk, z.size() - at));
    chunk(out, "IEND", nullptr, 0);
    return out;
}

bool writeFile(const std::string& png, const char* path) {
    // An existing picture is written over and cut to the new length: emptying it first would
    // give its blocks back only for the file system to allocate them again.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st{};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    size_t done = 0;
    while (done < png.size()) {
        ssize_t n = write(fd, png.data() + done, png.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == png.size() && (!regular || ftruncate(fd, off_t(done)) == 0);
    ok = close(fd) == 0 && ok;
    if (!ok && regular) unlink(path);  // no half-written picture (a device or pipe stays)
    return ok;
}

}  // namespace

bool WriteOpaquePNG(cairo_surface_t* s, const char* path) {
    if (!s || !path || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    cairo_format_t f = cairo_image_surface_get_format(s);
    if (f != CAIRO_FORMAT_RGB24 && f != CAIRO_FORMAT_ARGB32) return false;
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* pixels = cairo_image_surface_get_data(s);
    if (!pixels || w <= 0 || h <= 0) return false;
    RowCoder coder(w);
    for (int y = 0; y < h; ++y) coder.add(reinterpret_cast<const uint32_t*>(pixels + ptrdiff_t(y) * stride));
    return writeFile(png(w, h, coder.finish()), path);
}

bool WriteOpaquePNGBands(int width, int height, const std::function<void(cairo_surface_t*, int)>& draw, const char* path) {
    constexpr int kBandRows = 32;
    if (!path || width <= 0 || height <= 0) return false;
    cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, std::min(height, kBandRows));
    unsigned char* pixels = cairo_image_surface_get_data(band);
    if (cairo_surface_status(band) != CAIRO_STATUS_SUCCESS || !pixels) {
        cairo_surface_destroy(band);
        return false;
    }
    int stride = cairo_image_surface_get_stride(band);
    RowCoder coder(width);
    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        cairo_surface_flush(band);
        std::memset(pixels, 0, size_t(stride) * size_t(cairo_image_surface_get_height(band)));
        cairo_surface_mark_dirty(band);
        draw(band, y0);
        cairo_surface_flush(band);
        for (int y = 0; y < std::min(kBandRows, height - y0); ++y)
            coder.add(reinterpret_cast<const uint32_t*>(pixels + ptrdiff_t(y) * stride));
    }
    cairo_surface_destroy(band);
    return writeFile(png(width, height, coder.finish()), path);
}

}  // namespace win::seam
