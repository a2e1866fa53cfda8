// BMP headers, colour tables, the writer, chunked transfers and RLE decoding.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

using namespace ivrpaint;
using namespace painttest;

namespace {

WORD readOf(const Bytes& b, BmpInfo* info = nullptr) {
    MemStream s;
    s.data = b;
    BmpInfo local;
    // The two 96s are the screen's resolution, which serves for pictures that state none.
    return ReadHeaders(s, info ? info : &local, 96, 96);
}

std::vector<uint32_t> grey(int n) {
    std::vector<uint32_t> c;
    // Spreads n levels evenly from 0 to 255 and copies each into all three channels: 16 colours
    // are 17 apart, 2 are black and white. The max keeps a single colour from dividing by zero.
    for (int i = 0; i < n; ++i) c.push_back(uint32_t(i * 255 / std::max(1, n - 1)) * 0x010101u);
    return c;
}

TEST(Headers, CoreHeaderWithSixteenColoursIsWidened) {
    std::vector<uint32_t> colors;
    // Red, green and blue differ in nearly all of these, as in 0x112233, so swapped channels show.
    // The mask is needed for the last one, where 15 times the step exceeds 24 bits.
    for (int i = 0; i < 16; ++i) colors.push_back(uint32_t(i * 0x112233) & 0xFFFFFF);
    Bytes bmp = MakeBmp(8, 2, 4, 0, colors, Bytes(8, 0x12), 0, 0, 12);
    BmpInfo info;
    ASSERT_EQ(readOf(bmp, &info), kOk);
    // The 12-byte core header becomes one of 40 bytes, and the 3-byte colours become 4-byte ones
    // with a zero at the end.
    ASSERT_EQ(info.header.size(), 40u + 16 * 4);
    const BITMAPINFOHEADER& h = info.Info();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 8);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biClrUsed, 16u);
    EXPECT_EQ(h.biSizeImage, 8u);
    for (int i = 0; i < 16; ++i) {
        const uint8_t* q = info.header.data() + 40 + 4 * i;
        EXPECT_EQ(uint32_t(q[0] | q[1] << 8 | q[2] << 16), colors[size_t(i)]) << i;
        EXPECT_EQ(q[3], 0);
    }
    // The offset still counts in the file, where the colours take 16 * 3 = 48 bytes, and not in
    // the widened header.
    EXPECT_EQ(info.bitsOffset, 14u + 12 + 48);
}

TEST(Headers, TwipsFromResolutionsAndScreen) {
    struct Case {
        LONG w, h, xres, yres;
        int tw, th;
    } cases[] = {
        {1000, 1000, 2835, 2835, 19997, 19997},  // 72 per inch
        {1000, 1000, 100, 100, 17716, 17716},    // 566930 halved five times
        {96, 48, 0, 0, 1440, 720},               // the screen's 96 per inch
        {3000, 10, 0, 0, 30422, 101},            // over 20 inches: taken at 3000 / 21 per inch, the height alike
    };
    // A twip is 1/1440 inch, and fractions are cut. 2835 per metre is slightly over 72 per inch,
    // hence 19997 and not 20000. 3000 pixels at 96 per inch would be 31.25 inches wide, so 3000 /
    // 21 = 142 per inch is used: 3000 * 1440 / 142 gives 30422 and 10 * 1440 / 142 gives 101.
    for (const Case& c : cases) {
        BITMAPINFOHEADER h{};
        h.biWidth = c.w, h.biHeight = c.h, h.biXPelsPerMeter = c.xres, h.biYPelsPerMeter = c.yres;
        int tw, th;
        TwipsOf(h, 96, 96, &tw, &th);
        EXPECT_EQ(tw, c.tw) << c.w << " " << c.xres;
        EXPECT_EQ(th, c.th) << c.w << " " << c.xres;
    }
}

TEST(Headers, RefusedHeaders) {
    Bytes ok = MakeBmp(4, 2, 8, 0, grey(256), Bytes(8, 1));
    // The unchanged file has to be accepted, or the refusals below would prove nothing about the
    // field each one alters.
    ASSERT_EQ(readOf(ok), kOk);
    // Overwrites a field at its offset in the file, low byte first. The header follows 14 bytes of
    // file header, so its size is at 14, the width at 18, the height at 22 and the bit count at
    // 28. That last field has 2 bytes, and writing 4 would spoil the compression behind it.
    auto with = [&](size_t at, uint32_t v, int bytes = 4) {
        Bytes b = ok;
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* what;
        Bytes bmp;
        WORD result;
    } cases[] = {
        {"no BM", with(0, 'B' | 'A' << 8, 2), kNotPicture},
        {"header 108", with(14, 108), kNotPicture},
        {"header 64", with(14, 64), kNotPicture},
        {"width 0", with(18, 0), kNotPicture},
        {"negative width", with(18, uint32_t(-4)), kNotPicture},
        {"top-down", with(22, uint32_t(-2)), kNotPicture},
        {"too many pixels", with(18, 100000), kNotPicture},
        {"16 bits", with(28, 16, 2), kNotPicture},
        {"32 bits", with(28, 32, 2), kNotPicture},
        {"bit fields", with(30, 3), kNotPicture},
        {"RLE4 with 8 bits", with(30, 2), kNotPicture},
        {"300 colours", with(46, 300), kNotPicture},
        {"image size short of the rows", with(34, 7), kNotPicture},
        {"short file header", Bytes(ok.begin(), ok.begin() + 10), kReadError},
        {"short info header", Bytes(ok.begin(), ok.begin() + 30), kReadError},
        {"short colour table", Bytes(ok.begin(), ok.begin() + 54 + 100), kNoMemory},
    };
    for (const Case& c : cases) EXPECT_EQ(readOf(c.bmp), c.result) << c.what;
    // RLE8 on 4 bits; RLE with no size and no file size to take one from.
    EXPECT_EQ(readOf(MakeBmp(4, 2, 4, BI_RLE8, grey(16), Bytes{0, 1})), kNotPicture);
    Bytes rle = MakeBmp(4, 2, 8, BI_RLE8, grey(256), Bytes{0, 1}, 0);
    // Bytes 2 to 5 hold the file size, the last place the length of the RLE data could be taken
    // from.
    rle[2] = rle[3] = rle[4] = rle[5] = 0;
    EXPECT_EQ(readOf(rle), kNotPicture);
}

TEST(Headers, ImageMagickVersionFiveHeaderIsRefused) {
    std::string path = MagickBmp("v5.bmp", 20, 10, "");
    ASSERT_FALSE(path.empty());
    Bytes b = ReadFile(path);
    ASSERT_GE(b.size(), 18u);
    // Makes sure that ImageMagick did write the 124-byte header; otherwise the refusal below might
    // have another cause.
    EXPECT_EQ(b[14], 124);
    EXPECT_EQ(readOf(b), kNotPicture);
}

TEST(Headers, MissingSizesAreCompleted) {
    Bytes bits(4 * 3, 7);
    BmpInfo info;
    ASSERT_EQ(readOf(MakeBmp(3, 4, 8, 0, grey(256), bits, 0, 0), &info), kOk);
    // Three 8-bit pixels are padded to 4 bytes, times 4 rows. The size comes from the dimensions,
    // not from the 12 bytes that follow the headers here.
    EXPECT_EQ(info.Info().biSizeImage, 16u);  // 4-byte rows
    EXPECT_EQ(info.Info().biClrUsed, 256u);   // a missing count is the whole table
    Bytes rle{2, 5, 0, 0, 2, 6, 0, 1};
    // The length of RLE data does not follow from the dimensions, so it has to come from the file.
    ASSERT_EQ(readOf(MakeBmp(2, 2, 8, BI_RLE8, grey(2), rle, 0), &info), kOk);
    EXPECT_EQ(info.Info().biSizeImage, rle.size());  // the file's size after the offset
}

TEST(Palette, ColourTableAndCube) {
    Bytes b = MakeBmp(1, 1, 1, 0, {0x102030, 0xA0B0C0}, Bytes(4, 0));
    BmpInfo info;
    ASSERT_EQ(readOf(b, &info), kOk);
    HPALETTE p = PaletteFromHeader(info.header.data());
    ASSERT_TRUE(p);
    PALETTEENTRY e[2];
    ASSERT_EQ(GetPaletteEntries(p, 0, 2, e), 2u);
    EXPECT_EQ(e[0].peRed, 0x10);
    EXPECT_EQ(e[1].peBlue, 0xC0);
    HPALETTE copy = CopyPalette(p);
    ASSERT_TRUE(copy);
    EXPECT_EQ(GetPaletteEntries(copy, 0, 2, e), 2u);
    EXPECT_EQ(e[1].peGreen, 0xB0);
    DeleteObject(p);
    DeleteObject(copy);
    // A 24-bit picture has no colour table, so its palette is a fixed cube of 256 colours.
    ASSERT_EQ(readOf(MakeBmp(1, 1, 24, 0, {}, Bytes(4, 0)), &info), kOk);
    p = PaletteFromHeader(info.header.data());
    ASSERT_TRUE(p);
    PALETTEENTRY cube[256];
    ASSERT_EQ(GetPaletteEntries(p, 0, 256, cube), 256u);
    // The index holds red in its low 3 bits, green in the next 3 and blue in the top 2, with steps
    // of 32, 32 and 64. Entry 255 is thus 7 * 32 = 224 in red and 3 * 64 = 192 in blue.
    EXPECT_EQ(cube[1].peRed, 32);
    EXPECT_EQ(cube[8].peGreen, 32);
    EXPECT_EQ(cube[64].peBlue, 64);
    EXPECT_EQ(cube[255].peRed, 224);
    EXPECT_EQ(cube[255].peBlue, 192);
    DeleteObject(p);
}

TEST(Writer, GoldenBytesAndRoundTrip) {
    // A 3 x 2 8-bit DIB with two colours and its sizes missing.
    Bytes dib(40 + 8 + 8, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40, h.biWidth = 3, h.biHeight = 2, h.biPlanes = 1, h.biBitCount = 8, h.biClrUsed = 2;
    std::memcpy(dib.data(), &h, 40);
    // Table entries are stored as blue, green, red and a zero: byte 40 is the blue of colour 0,
    // and byte 46 the red of colour 1.
    dib[40] = 0xFF, dib[46] = 0xFF;  // blue, then red
    for (int i = 0; i < 8; ++i) dib[48 + size_t(i)] = uint8_t(i & 1);
    MemStream out;
    // The result is the number of pixel bytes, 2 rows of 3 pixels padded to 4. A refused block
    // gives 0.
    EXPECT_EQ(WritePackedDib(out, dib.data(), dib.size()), 8);
    // The file size is 14 + 56 = 70, and the pixels start at 14 + 40 + 8 = 62.
    const uint8_t head[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0,
                            0, 0, 0, 0, 8, 0, 0, 0};
    ASSERT_EQ(out.data.size(), 70u);
    EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + sizeof head), Bytes(head, head + sizeof head));
    Bytes expected = dib;
    expected[20] = 8;  // the image size, completed
    EXPECT_EQ(Bytes(out.data.begin() + 14, out.data.end()), expected);
    BmpInfo info;
    ASSERT_EQ(readOf(out.data, &info), kOk);
    EXPECT_EQ(info.bitsOffset, 62u);
    EXPECT_EQ(info.Info().biClrUsed, 2u);
    // A core header is not written; a short block is not either.
    Bytes core(12 + 8, 0);
    core[0] = 12;
    EXPECT_EQ(WritePackedDib(out, core.data(), core.size()), 0);
    // The block needs 40 + 8 + 8 = 56 bytes, so 50 would cut into the pixels.
    EXPECT_EQ(WritePackedDib(out, dib.data(), 50), 0);
}

TEST(Chunks, PiecesOfAtMost32768Bytes) {
    MemStream s;
    s.data.assign(100000, 1);
    Bytes buffer(100000);
    EXPECT_EQ(ChunkedRead(s, buffer.data(), 100000), 100000);
    EXPECT_EQ(s.reads, (std::vector<LONG>{32768, 32768, 32768, 1696}));
    // Only 100 bytes are left from here, so the first read falls short of the 1000 asked for and
    // no second one may follow.
    s.pos = 99900;
    s.reads.clear();
    EXPECT_EQ(ChunkedRead(s, buffer.data(), 1000), 100);  // a short read ends it
    EXPECT_EQ(s.reads, (std::vector<LONG>{1000}));
}

TEST(Rle, DeltaSkipsRowsAndPixelsFillingWhite) {
    BITMAPINFOHEADER h{};
    h.biWidth = 6, h.biHeight = 3, h.biBitCount = 8, h.biCompression = BI_RLE8;
    // In pairs: two 9s; the escape 0, 2 moving 3 right and 1 up, from x = 2 to x = 5 of the next
    // row; one 7; end of line; end of picture.
    const uint8_t bits[] = {2, 9, 0, 2, 3, 1, 1, 7, 0, 0, 0, 1};
    Bytes out = DecodeRle(h, bits, sizeof bits);
    ASSERT_EQ(out.size(), 8u * 3);
    // Row 0: two 9s, then the rest skipped; row 1: up to x = 5 skipped, then a 7.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{9, 9, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 14), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7}));
    // The end code came before row 2, which therefore stays zero. Only pixels jumped over by a
    // delta are filled with 0xFF.
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 22), Bytes(6, 0));
}

TEST(Rle, RunsStopAtTheRowAndThePicture) {
    BITMAPINFOHEADER h{};
    h.biWidth = 3, h.biHeight = 2, h.biBitCount = 4, h.biCompression = BI_RLE4;
    // A run of 9 on a 3-pixel row, an absolute run of 5, a delta far above the top.
    const uint8_t bits[] = {9, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 200, 200, 4, 0xAB};
    // The run of 9 gives 1 2 1 and the absolute run 3 4 5; what lies past the third pixel is
    // dropped, but its bytes must still be consumed, with the zero that pads 3 data bytes to an
    // even count. The delta then leaves the picture, so the last run draws nothing.
    Bytes out = DecodeRle(h, bits, sizeof bits);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0x12, 0x10}));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 6), (Bytes{0x34, 0x50}));
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 4), Bytes(2, 0));  // row padding untouched
}

TEST(Rle, Rle4TestEncoderMatchesItsRows) {
    // The rows cover alternating pairs, pixels that never repeat and runs of one value, each with
    // an odd width so that the last byte is half used.
    std::vector<std::vector<uint8_t>> rows{{1, 2, 1, 2, 1, 2, 3}, {4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0, 15, 15, 1}};
    Bytes enc = EncodeRle4(rows);
    BITMAPINFOHEADER h{};
    h.biWidth = 7, h.biHeight = 3, h.biBitCount = 4, h.biCompression = BI_RLE4;
    Bytes out = DecodeRle(h, enc.data(), enc.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            // The rows are listed from the top while the bitmap is stored from the bottom, hence 2
            // - y. Seven 4-bit pixels pad to 4 bytes a row, and an even x sits in the high nibble.
            uint8_t b = out[size_t(4 * (2 - y) + x / 2)];
            EXPECT_EQ((x & 1 ? b & 15 : b >> 4), rows[size_t(y)][size_t(x)]) << x << "," << y;
        }
}

}  // namespace
