// RLE8 and RLE4 DIBs, made by ImageMagick and by the encoder below, drawn through
// StretchDIBits, SetDIBitsToDevice, SetDIBits and CreateDIBitmap pixel for pixel as
// ImageMagick decodes them; 16- and 32-bit DIBs; damaged runs stay inside the picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "canvas.h"

namespace {

bool haveMagick() { return system("command -v convert >/dev/null 2>&1") == 0; }

std::vector<uint8_t> readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put16(std::vector<uint8_t>& o, unsigned v) { o.push_back(uint8_t(v)), o.push_back(uint8_t(v >> 8)); }
void put32(std::vector<uint8_t>& o, uint32_t v) { put16(o, v & 0xFFFF), put16(o, v >> 16); }

// A packed DIB (header, colour table, bits) from its parts, BITMAPINFOHEADER layout.
std::vector<uint8_t> packedDib(int w, int h, int bpp, DWORD compression, const std::vector<uint32_t>& colors,
                               const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> o;
    put32(o, 40), put32(o, uint32_t(w)), put32(o, uint32_t(h)), put16(o, 1), put16(o, unsigned(bpp));
    put32(o, compression), put32(o, uint32_t(bits.size())), put32(o, 2835), put32(o, 2835);
    put32(o, uint32_t(colors.size())), put32(o, 0);
    for (uint32_t c : colors) put32(o, c);  // 0x00RRGGBB is an RGBQUAD's little-endian bytes
    o.insert(o.end(), bits.begin(), bits.end());
    return o;
}

void writeBmp(const std::string& path, const std::vector<uint8_t>& dib, size_t headerBytes) {
    std::vector<uint8_t> f{'B', 'M'};
    put32(f, uint32_t(14 + dib.size())), put32(f, 0), put32(f, uint32_t(14 + headerBytes));
    f.insert(f.end(), dib.begin(), dib.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

// The test-side encoder: indexes (rows top-down) to RLE8 or RLE4 bits, bottom row first,
// repeats of three or more as encoded runs, the rest as absolute runs (or short encoded
// runs), an optional delta that skips `skip` pixels at the start of the second row.
std::vector<uint8_t> encodeRLE(const std::vector<uint8_t>& idx, int w, int h, bool four, int skip = 0) {
    std::vector<uint8_t> o;
    for (int row = 0; row < h; ++row) {
        const uint8_t* r = &idx[size_t(h - 1 - row) * w];
        int x = 0;
        if (row == 1 && skip > 0) {
            o.insert(o.end(), {0, 2, uint8_t(skip), 0});
            x = skip;
        }
        while (x < w) {
            int run = 1;
            // RLE4 repeats pairs of alternating nibbles; this encoder uses single colours.
            while (x + run < w && run < 255 && r[x + run] == r[x]) ++run;
            if (run >= 3 || w - x < 3) {
                int n = std::min(run, w - x);
                o.push_back(uint8_t(n));
                o.push_back(four ? uint8_t(r[x] << 4 | r[x]) : r[x]);
                x += n;
                continue;
            }
            int n = 0;  // absolute: up to the next repeat of three
            while (x + n < w && n < 255) {
                if (x + n + 2 < w && r[x + n] == r[x + n + 1] && r[x + n] == r[x + n + 2]) break;
                ++n;
            }
            if (n < 3) n = std::min(3, w - x);
            o.push_back(0);
            o.push_back(uint8_t(n));
            size_t start = o.size();
            for (int k = 0; k < n; ++k) {
                if (!four) o.push_back(r[x + k]);
                else if (k % 2 == 0) o.push_back(uint8_t(r[x + k] << 4));
                else o.back() |= r[x + k];
            }
            if ((o.size() - start) % 2) o.push_back(0);
            x += n;
        }
        o.push_back(0);
        o.push_back(row + 1 == h ? 1 : 0);
    }
    return o;
}

std::vector<uint32_t> palette(int n) {
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i) p.push_back(uint32_t((i * 53) & 0xFF) << 16 | uint32_t((i * 97) & 0xFF) << 8 | uint32_t((i * 31) & 0xFF));
    return p;
}

std::vector<uint8_t> pattern(int w, int h, int colors) {
    std::vector<uint8_t> idx(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) idx[size_t(y) * w + x] = uint8_t(((x / 5) + (y / 3) * 3 + (x * y % 7 == 0 ? 1 : 0)) % colors);
    return idx;
}

const BITMAPINFO* infoOf(const std::vector<uint8_t>& dib) { return reinterpret_cast<const BITMAPINFO*>(dib.data()); }
const uint8_t* bitsOf(const std::vector<uint8_t>& dib, size_t headerBytes) { return dib.data() + headerBytes; }

// Draws a packed DIB every way the calls allow and checks each against ImageMagick's
// decoding of the same bytes written as a .BMP file.
void checkAgainstMagick(const std::string& name, const std::vector<uint8_t>& dib, size_t headerBytes, int w, int h) {
    std::string dir = tempDir();
    writeBmp(dir + "/" + name + ".bmp", dib, headerBytes);
    std::string cmd = "convert '" + dir + "/" + name + ".bmp' -type TrueColor 'PNG24:" + dir + "/" + name + ".png' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << name;
    Picture ref = readPng(dir + "/" + name + ".png");
    ASSERT_EQ(ref.w, w) << name;
    ASSERT_EQ(ref.h, h) << name;
    const BITMAPINFO* bi = infoOf(dib);
    const uint8_t* bits = bitsOf(dib, headerBytes);
    Canvas a(w, h), b(w, h), d(w, h);
    EXPECT_EQ(StretchDIBits(a.dc, 0, 0, w, h, 0, 0, w, h, bits, bi, DIB_RGB_COLORS, SRCCOPY), h) << name;
    EXPECT_EQ(differences(ref, a), 0) << name << " StretchDIBits";
    EXPECT_GT(SetDIBitsToDevice(b.dc, 0, 0, w, h, 0, 0, 0, UINT(h), bits, bi, DIB_RGB_COLORS), 0) << name;
    EXPECT_EQ(differences(ref, b), 0) << name << " SetDIBitsToDevice";
    HBITMAP bm = CreateDIBitmap(d.dc, &bi->bmiHeader, CBM_INIT, bits, bi, DIB_RGB_COLORS);
    ASSERT_NE(bm, nullptr);
    HDC mem = CreateCompatibleDC(d.dc);
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(d.dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    EXPECT_EQ(differences(ref, d), 0) << name << " CreateDIBitmap";
    Canvas e(w, h);
    SelectObject(mem, old);
    EXPECT_EQ(SetDIBits(e.dc, bm, 0, UINT(h), bits, bi, DIB_RGB_COLORS), h) << name;
    SelectObject(mem, bm);
    BitBlt(e.dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    EXPECT_EQ(differences(ref, e), 0) << name << " SetDIBits";
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    if (::testing::Test::HasFailure()) WinSaveDCPNG(a.dc, (dir + "/" + name + "-ours.png").c_str());
}

TEST(RLE, MadeByImageMagick) {
    if (!haveMagick()) GTEST_SKIP() << "ImageMagick missing";
    std::string dir = tempDir();
    std::string cmd = "convert -size 37x23 -seed 7 plasma:fractal -colors 16 -type Palette -compress RLE 'BMP3:" +
                      dir + "/im.bmp' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> file = readFile(dir + "/im.bmp");
    ASSERT_GT(file.size(), 54u);
    std::vector<uint8_t> dib(file.begin() + 14, file.end());
    ASSERT_EQ(dib[16], BI_RLE8) << "ImageMagick wrote RLE8";
    size_t offBits = file[10] | file[11] << 8 | file[12] << 16;
    checkAgainstMagick("im-rle8", dib, offBits - 14, 37, 23);
}

TEST(RLE, TestSideEncoder) {
    if (!haveMagick()) GTEST_SKIP() << "ImageMagick missing";
    struct Case {
        const char* name;
        bool four;
        int w, h, skip;
    } cases[] = {
        {"rle8", false, 41, 17, 0}, {"rle4", true, 41, 17, 0}, {"rle4-odd", true, 7, 5, 0}, {"rle8-delta", false, 20, 6, 5},
    };
    for (const Case& k : cases) {
        int colors = k.four ? 16 : 40;
        std::vector<uint8_t> idx = pattern(k.w, k.h, colors);
        std::vector<uint8_t> bits = encodeRLE(idx, k.w, k.h, k.four, k.skip);
        std::vector<uint8_t> dib = packedDib(k.w, k.h, k.four ? 4 : 8, k.four ? BI_RLE4 : BI_RLE8, palette(colors), bits);
        checkAgainstMagick(k.name, dib, 40 + size_t(colors) * 4, k.w, k.h);
    }
}

// Runs that overrun rows, deltas past the picture, absolute runs past the data: the
// picture keeps its size and nothing is read or written outside it.
TEST(RLE, DamagedRunsStayInside) {
    const std::vector<std::vector<uint8_t>> damaged = {
        {200, 1, 0, 0, 200, 2, 0, 1},     // runs longer than the row
        {0, 2, 255, 255, 5, 3, 0, 1},     // a delta beyond the picture
        {0, 200, 1, 2, 3},                // an absolute run past the data
        {4, 1, 0},                        // cut in the middle of a pair
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // more lines than the picture has
    };
    for (bool four : {false, true}) {
        for (const auto& bits : damaged) {
            std::vector<uint8_t> dib = packedDib(6, 3, four ? 4 : 8, four ? BI_RLE4 : BI_RLE8, palette(16), bits);
            Canvas c(10, 10);
            StretchDIBits(c.dc, 2, 2, 6, 3, 0, 0, 6, 3, bitsOf(dib, 40 + 64), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) {
                    if (x < 2 || x >= 8 || y < 2 || y >= 5) {
                        EXPECT_EQ(c.at(x, y), RGB(255, 255, 255)) << x << "," << y;
                    }
                }
        }
    }
    // RLE needs its compressed size and a bottom-up picture.
    std::vector<uint8_t> dib = packedDib(6, 3, 8, BI_RLE8, palette(16), {0, 1});
    reinterpret_cast<BITMAPINFOHEADER*>(dib.data())->biSizeImage = 0;
    Canvas c(6, 3);
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 6, 3, 0, 0, 6, 3, bitsOf(dib, 104), infoOf(dib), DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(DIB, SixteenAndThirtyTwoBits) {
    // 5-5-5 (BI_RGB), 5-6-5 (bit fields) and 32-bit bit fields, one row of three pixels.
    struct Case {
        int bpp;
        DWORD compression;
        std::vector<uint32_t> masks;
        std::vector<uint8_t> row;
        COLORREF expect[3];
    } cases[] = {
        {16, BI_RGB, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}},
        {16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0xE0, 0x07, 0x10, 0x00, 0, 0},
         {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 132)}},
        {32, BI_BITFIELDS, {0x000000FF, 0x0000FF00, 0x00FF0000}, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0},
         {RGB(10, 20, 30), RGB(40, 50, 60), RGB(70, 80, 90)}},
        {32, BI_RGB, {}, {30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0}, {RGB(10, 20, 30), RGB(40, 50, 60), RGB(70, 80, 90)}},
    };
    for (auto& k : cases) {
        std::vector<uint8_t> dib = packedDib(3, 1, k.bpp, k.compression, k.masks, k.row);
        size_t header = 40 + k.masks.size() * 4;
        Canvas c(3, 1);
        SetDIBitsToDevice(c.dc, 0, 0, 3, 1, 0, 0, 0, 1, bitsOf(dib, header), infoOf(dib), DIB_RGB_COLORS);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(c.at(x, 0), k.expect[x]) << k.bpp << "/" << k.compression << " pixel " << x;
    }
}

}  // namespace

namespace {

// StretchDIBits samples the DIB's rows directly; the pixels are those of StretchBlt from a
// bitmap holding the same picture, shrinking or enlarging, mirrored or not, in both modes.
TEST(DIB, StretchDIBitsSamplesAsStretchBlt) {
    const int w = 37, h = 29;
    size_t rowBytes = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bits(rowBytes * h);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<uint8_t> dib = packedDib(w, h, 24, BI_RGB, {}, bits);
    Canvas src(w, h);
    SetDIBitsToDevice(src.dc, 0, 0, w, h, 0, 0, 0, h, bitsOf(dib, 40), infoOf(dib), DIB_RGB_COLORS);
    const int cases[][8] = {
        {0, 0, 10, 7, 0, 0, w, h},   {2, 1, 80, 61, 0, 0, w, h},  {40, 0, -30, 20, 0, 0, w, h},
        {0, 30, 25, -30, 3, 2, 20, 20}, {5, 5, 17, 9, 10, 4, 27, 25},
    };
    for (int mode : {COLORONCOLOR, BLACKONWHITE, WHITEONBLACK}) {
        for (auto& k : cases) {
            Canvas a(90, 70), b(90, 70);
            SetStretchBltMode(a.dc, mode);
            SetStretchBltMode(b.dc, mode);
            StretchDIBits(a.dc, k[0], k[1], k[2], k[3], k[4], h - k[5] - k[7], k[6], k[7], bitsOf(dib, 40), infoOf(dib),
                          DIB_RGB_COLORS, SRCCOPY);
            StretchBlt(b.dc, k[0], k[1], k[2], k[3], src.dc, k[4], k[5], k[6], k[7], SRCCOPY);
            EXPECT_TRUE(a.same(b)) << "mode " << mode << " case " << k[0] << "," << k[1] << " " << k[2] << "x" << k[3];
        }
    }
}

}  // namespace
