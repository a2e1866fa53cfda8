// Opaque pictures as PNG: 8-bit RGB rows, unfiltered, deflated for speed. A window or DC
// picture is mostly flat colour, which this compresses well at a fraction of the cost of
// trying every row filter at the default level.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win/seam.h"

namespace win::seam {

namespace {

void put32(std::string& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void chunk(std::string& out, const char* type, const unsigned char* data, size_t n) {
    put32(out, uint32_t(n));
    size_t at = out.size();
    out.append(type, 4);
    if (n) out.append(reinterpret_cast<const char*>(data), n);
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), uInt(n + 4))));
}

bool encode(cairo_surface_t* s, std::string& out) {
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* pixels = cairo_image_surface_get_data(s);
    if (!pixels || w <= 0 || h <= 0) return false;
    out.assign("\x89PNG\r\n\x1a\n", 8);
    const unsigned char ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                    uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                                    8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter choice, not interlaced
    chunk(out, "IHDR", ihdr, sizeof ihdr);

    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
    std::vector<unsigned char> row(size_t(w) * 3 + 1), idat(1 << 16);
    bool ok = true;
    auto drain = [&](int flush) {
        do {
            z.next_out = idat.data();
            z.avail_out = uInt(idat.size());
            if (deflate(&z, flush) == Z_STREAM_ERROR) return false;
            size_t n = idat.size() - z.avail_out;
            if (n) chunk(out, "IDAT", idat.data(), n);
        } while (z.avail_out == 0);
        return true;
    };
    for (int y = 0; ok && y < h; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(pixels + ptrdiff_t(y) * stride);
        row[0] = 0;  // filter type None
        for (int x = 0; x < w; ++x) {
            uint32_t p = src[x];
            row[1 + 3 * size_t(x)] = uint8_t(p >> 16);
            row[2 + 3 * size_t(x)] = uint8_t(p >> 8);
            row[3 + 3 * size_t(x)] = uint8_t(p);
        }
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        ok = drain(Z_NO_FLUSH);
    }
    ok = ok && drain(Z_FINISH);
    deflateEnd(&z);
    if (!ok) return false;
    chunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace

bool WriteOpaquePNG(cairo_surface_t* s, const char* path) {
    if (!s || !path || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    cairo_format_t f = cairo_image_surface_get_format(s);
    if (f != CAIRO_FORMAT_RGB24 && f != CAIRO_FORMAT_ARGB32) return false;
    cairo_surface_flush(s);
    std::string png;
    if (!encode(s, png)) return false;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < png.size()) {
        ssize_t n = write(fd, png.data() + done, png.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = close(fd) == 0 && done == png.size();
    if (!ok) unlink(path);  // no half-written picture
    return ok;
}

}  // namespace win::seam
