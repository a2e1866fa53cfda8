/*
 * Gives the tests a scratch directory and a way to check drawn pixels against a PNG. readPng
 * decodes the image through cairo into COLORREFs, and differences compares that picture with a
 * canvas pixel by pixel. A PNG that fails to load yields a picture of zero size, so every canvas
 * pixel then counts as different.
 */
#include "canvas.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string tempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/gdi_test.XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    const char* d = mkdtemp(buf.data());
    if (!d) {  // never hand back a directory the tests would remove
        std::fprintf(stderr, "no temporary directory under %s: %s\n", base && *base ? base : "/tmp", std::strerror(errno));
        std::abort();
    }
    return d;
}

#include <cairo.h>

Picture readPng(const std::string& path) {
    Picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(s),
                                                          cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(rgb);
        // White under the image flattens transparency: half-transparent black reads back as mid
        // grey.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(rgb);
        p.w = cairo_image_surface_get_width(rgb);
        p.h = cairo_image_surface_get_height(rgb);
        int stride = cairo_image_surface_get_stride(rgb);
        const unsigned char* d = cairo_image_surface_get_data(rgb);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                // Cairo keeps red in bits 16 to 23 while a COLORREF has it lowest, so the channels
                // are repacked through RGB.
                uint32_t v = reinterpret_cast<const uint32_t*>(d + size_t(y) * stride)[x];
                p.px.push_back(RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v)));
            }
        cairo_surface_destroy(rgb);
    }
    cairo_surface_destroy(s);
    return p;
}

int differences(const Picture& p, const Canvas& c, int x0, int y0) {
    int n = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int px = x0 + x, py = y0 + y;
            // The bounds tests must come first, because Picture::at indexes px unchecked.
            if (px < 0 || py < 0 || px >= p.w || py >= p.h || p.at(px, py) != c.at(x, y)) ++n;
        }
    return n;
}
