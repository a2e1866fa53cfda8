// A memory DC on a colour bitmap for the GDI tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/gdi.h"

struct Canvas {
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    HGDIOBJ old = nullptr;
    int w, h;
    Canvas(int width, int height, COLORREF fill = RGB(255, 255, 255)) : w(width), h(height) {
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        dc = CreateCompatibleDC(screen);
        bm = CreateCompatibleBitmap(screen, w, h);
        DeleteDC(screen);
        old = SelectObject(dc, bm);
        HBRUSH b = CreateSolidBrush(fill);
        RECT r{0, 0, w, h};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
    // Rows of characters: '#' where the pixel equals `ink`, '.' elsewhere.
    std::vector<std::string> art(COLORREF ink, int x0 = 0, int y0 = 0, int cx = -1, int cy = -1) const {
        if (cx < 0) cx = w;
        if (cy < 0) cy = h;
        std::vector<std::string> rows;
        for (int y = y0; y < y0 + cy; ++y) {
            std::string s;
            for (int x = x0; x < x0 + cx; ++x) s += at(x, y) == ink ? '#' : '.';
            rows.push_back(s);
        }
        return rows;
    }
    int count(COLORREF c) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += at(x, y) == c;
        return n;
    }
    // Every pixel of two canvases the same size.
    bool same(const Canvas& o) const {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (at(x, y) != o.at(x, y)) return false;
        return true;
    }
};

// A fresh directory under the test's temp area.
std::string tempDir();

// A PNG's pixels as COLORREFs, rows top-down; empty when it cannot be read.
struct Picture {
    int w = 0, h = 0;
    std::vector<COLORREF> px;
    COLORREF at(int x, int y) const { return px[size_t(y) * w + x]; }
};
Picture readPng(const std::string& path);
// Pixels of `c` that differ from the picture's pixels at (x0 + x, y0 + y).
int differences(const Picture& p, const Canvas& c, int x0 = 0, int y0 = 0);
