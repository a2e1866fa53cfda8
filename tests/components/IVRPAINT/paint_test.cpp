// Banded painting against ImageMagick's decode, band sizes, RLE band cutting and rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "fixture.h"

using namespace ivrpaint;
using namespace painttest;

namespace {

// The options end with the output form, so the file name is appended to them with no space
// between.
struct Variant {
    const char* name;
    const char* options;  // ImageMagick options and output form
};
const Variant kVariants[] = {
    {"1bit", "-monochrome -type bilevel BMP3:"},
    {"4bit", "-colors 16 -type palette -depth 4 BMP3:"},
    {"8bit", "-colors 200 -type palette BMP3:"},
    {"24bit", "-type truecolor BMP3:"},
    {"core", "-colors 50 -type palette BMP2:"},
    {"rle8", "-colors 100 -type palette -compress RLE BMP3:"},
};

// The expected pixels are ImageMagick's decode of the converted file, not of the source picture,
// so colours lost by reducing the palette don't count as errors. The width of 37 makes row padding
// matter: at 1 bit a row needs 5 bytes and is stored in 8, at 24 bits it needs 111 and is stored
// in 112.
TEST(Paint, ImageMagickPicturesPixelForPixelAtEveryLevel) {
    for (const Variant& v : kVariants) {
        std::string path = MagickBmp(std::string(v.name) + ".bmp", 37, 23, "");
        ASSERT_FALSE(path.empty());
        std::string out = TempPath(std::string(v.name) + "v.bmp");
        ASSERT_TRUE(Magick(path + " " + v.options + out)) << v.name;
        int mw, mh;
        std::vector<uint32_t> want = MagickPixels(out, &mw, &mh);
        ASSERT_EQ(want.size(), size_t(37 * 23)) << v.name;
        Bytes bmp = ReadFile(out);
        // Byte 30 is the low byte of the compression field, 14 bytes of file header plus 16, and 1
        // there is RLE8. Without this check the case could pass on an uncompressed file and test
        // nothing new.
        if (std::string(v.name) == "rle8") {
            ASSERT_EQ(bmp[30], 1) << "ImageMagick wrote no RLE8";
        }
        for (int level = 0; level <= 4; ++level) {
            int w, h;
            std::vector<uint32_t> got = PaintPixels(bmp, level, &w, &h);
            // A failed paint returns an empty vector, so this stops the test before the loop
            // indexes two vectors of different lengths.
            ASSERT_EQ(got.size(), want.size()) << v.name << " level " << level;
            size_t bad = 0;
            for (size_t i = 0; i < got.size(); ++i) bad += got[i] != want[i];
            EXPECT_EQ(bad, 0u) << v.name << " level " << level;
        }
    }
}

// 4-bit pixels of a test pattern, top-down.
std::vector<std::vector<uint8_t>> pattern4(int w, int h) {
    // Mixes two textures so that the encoder needs both kinds of run. Cells where (x / 5 + y / 3)
    // is a multiple of 3 hold a diagonal ramp whose neighbours differ; the rest hold flat stripes
    // 7 pixels wide. On row 0, x = 17 falls in a ramp cell (3 + 0) and gets 17 % 16 = 1; on row 3
    // it falls in a stripe cell (3 + 1) and gets 17 / 7 = 2.
    std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w), 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[size_t(y)][size_t(x)] = uint8_t((x / 5 + y / 3) % 3 == 0 ? (x + y) % 16 : (x / 7) % 16);
    return rows;
}
// Red differs in all 16 entries, so a wrong index always shows as a wrong colour. Entry 1 is
// 0x11EE77: red 17, green 14 * 17 = 238, blue 7 * 17 = 119.
std::vector<uint32_t> vga() {
    std::vector<uint32_t> c;
    for (uint32_t i = 0; i < 16; ++i) c.push_back((i * 17) << 16 | ((15 - i) * 17) << 8 | (i * 7 % 16) * 17);
    return c;
}

TEST(Paint, Rle4FromTheTestEncoderAtEveryLevel) {
    const int w = 41, h = 29;
    auto rows = pattern4(w, h);
    auto colors = vga();
    Bytes bmp = MakeBmp(w, h, 4, BI_RLE4, colors, EncodeRle4(rows));
    // ImageMagick reads it back as the same pixels.
    std::string path = TempPath("rle4.bmp");
    WriteFile(path, bmp);
    int mw, mh;
    std::vector<uint32_t> magick = MagickPixels(path, &mw, &mh);
    ASSERT_EQ(magick.size(), size_t(w * h));
    // Proves the encoder and the hand-made header first, against a separate decoder; a mismatch in
    // the loop below then points to the painting.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(magick[size_t(y * w + x)], colors[rows[size_t(y)][size_t(x)]]);
    for (int level = 0; level <= 4; ++level) {
        int pw, ph;
        std::vector<uint32_t> got = PaintPixels(bmp, level, &pw, &ph);
        ASSERT_EQ(got, magick) << "level " << level;
    }
}

TEST(Paint, BandRows) {
    // The base case is 400 rows of 100 bytes painted at their own height, 40000 bytes in all, and
    // each case changes only the fields it is about. Level 2 is expected to give a quarter of the
    // rows and level 4 a sixteenth. With 1000-byte rows, 65 rows are the most that fit in 64 KB.
    // In the 28800-unit case a row covers 72 units, so the expected 100 rows span 7200.
    BandQuery base;
    base.height = 400, base.rowBytes = 100, base.pictureHeight = 400, base.paintHeight = 400, base.width = 100;
    struct Case {
        const char* what;
        BandQuery q;
        LONG rows;
    } cases[] = {
        {"level 1", base, 400},
        {"level 2 a quarter", [&] { auto q = base; q.level = 2; return q; }(), 100},
        {"level 4", [&] { auto q = base; q.level = 4; return q; }(), 25},
        {"level 0 whole", [&] { auto q = base; q.level = 0; return q; }(), 400},
        {"24 bits one row", [&] { auto q = base; q.bits24 = true; return q; }(), 1},
        {"rotation pass all rows", [&] { auto q = base; q.bits24 = true; q.rotationPass = true; return q; }(), 400},
        {"paint half the height", [&] { auto q = base; q.paintHeight = 200; return q; }(), 200},
        {"display 64 KB", [&] { auto q = base; q.rowBytes = 1000; return q; }(), 65},
        {"band over 14400 units", [&] { auto q = base; q.pictureHeight = q.paintHeight = 28800; return q; }(), 100},
        {"raster printer", [&] { auto q = base; q.display = false; q.dpiX = q.dpiY = 300; q.destWidth = 14400;
                                 q.rowBytes = 1000; return q; }(), 0},
        {"PostScript with large bitmaps", [&] { auto q = base; q.display = false; q.postscript = true; q.bitmap64 = true;
                                                q.dpiX = q.dpiY = 300; q.destWidth = 14400; q.rowBytes = 1000; return q; }(), 400},
    };
    for (const Case& c : cases) {
        LONG rows = BandRows(c.q);
        // A case with 0 rows has no exact expectation; it only requires that the band's bytes stay
        // within the driver limit.
        if (c.rows) EXPECT_EQ(rows, c.rows) << c.what;
        else EXPECT_LE(rows * c.q.rowBytes, kDriverLimit) << c.what;
    }
}

TEST(Paint, RleBandCutting) {
    // Three lines of RLE8, the last one cut short by the chunk's end.
    Bytes chunk{3, 1, 0, 0, 0, 2, 1, 2, 2, 5, 0, 0, 4, 4, 2};
    // The run and end of line take 4 bytes and make one line. The delta 0 2 1 2 moves down 2 rows,
    // and the next run with its end of line makes one more: 1 + 2 + 1 = 4 lines in 12 bytes. The
    // run 4 4 has no end of line and the last byte is half a pair, so those 3 bytes are left out.
    RleBand b = CutRleBand(chunk.data(), chunk.size(), false, 10, false);
    EXPECT_EQ(b.bytes, 12u);
    EXPECT_EQ(b.lines, 4);  // the delta's row counts
    EXPECT_FALSE(b.ended);
    // No whole line: nothing to paint.
    Bytes part{5, 5, 5, 5};
    // Two runs without an end of line are not a line, however many pixels they hold.
    EXPECT_EQ(CutRleBand(part.data(), part.size(), false, 10, false).lines, 0);
    // The end of the bitmap takes the lines so far and a partial one.
    Bytes end{1, 1, 0, 0, 1, 1, 0, 1};
    // The first four bytes are a whole line; the run after them is closed by the end of the bitmap
    // alone and still counts, which makes 2.
    b = CutRleBand(end.data(), end.size(), false, 10, false);
    EXPECT_TRUE(b.ended);
    EXPECT_EQ(b.lines, 2);
    EXPECT_EQ(b.bytes, 8u);
    // Lines never exceed the rows left.
    Bytes many{1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(CutRleBand(many.data(), many.size(), false, 2, false).lines, 2);
}

TEST(Paint, RleWithoutWholeLineInABandEndsWithReadError) {
    // A first line far longer than the average: at level 4 the band buffer cannot hold it.
    const int w = 600, h = 40;
    // The first row is 300 runs of two pixels, 600 bytes, while each of the other 39 is just a
    // 2-byte end of line. The whole picture comes to 682 bytes, about 17 a row, against 602 for
    // the first with its end of line.
    Bytes bits;
    for (int i = 0; i < w / 2; ++i) bits.push_back(2), bits.push_back(uint8_t(i));
    for (int y = 0; y < h; ++y) bits.push_back(0), bits.push_back(0);
    bits.push_back(0), bits.push_back(1);
    Bytes bmp = MakeBmp(w, h, 8, BI_RLE8, std::vector<uint32_t>(256, 0), bits);
    int pw, ph;
    EXPECT_TRUE(PaintPixels(bmp, 4, &pw, &ph).empty());
    // The same bytes paint at level 1, so the failure above comes from the band size and not from
    // the data. All colours are black, hence only success is checked.
    EXPECT_FALSE(PaintPixels(bmp, 1, &pw, &ph).empty());
}

// The rotated picture by a per-pixel reference: each destination pixel centre rotated back.
std::vector<uint32_t> rotatedReference(const std::vector<uint32_t>& src, int w, int h, int angle, int* rw, int* rh,
                                       uint32_t background) {
    double a = angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // The computed cosine of 90 degrees is a tiny nonzero number; rounding makes right angles
    // exact, so that no pixel falls on the wrong side of a floor.
    if (angle % 90 == 0) c = std::round(c), s = std::round(s);
    *rw = int(std::fabs(w * c) + std::fabs(h * s) + 1e-9);
    *rh = int(std::fabs(h * c) + std::fabs(w * s) + 1e-9);
    std::vector<uint32_t> out(size_t(*rw) * *rh, background);
    // y up: work in bottom-up rows, store top-down.
    for (int dy = 0; dy < *rh; ++dy)
        for (int dx = 0; dx < *rw; ++dx) {
            // Pixel centres are turned about the middle of the picture. For 30 x 14 at 90 degrees
            // the result is 14 x 30; its bottom left pixel has px = -6.5 and py = -14.5, which
            // gives sx = 0.5 and sy = 13.5, the top left source pixel. The turn is thus
            // counterclockwise.
            double px = dx + 0.5 - *rw / 2.0, py = dy + 0.5 - *rh / 2.0;
            double sx = c * px + s * py + w / 2.0, sy = -s * px + c * py + h / 2.0;
            int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            if (ix < 0 || iy < 0 || ix >= w || iy >= h) continue;
            out[size_t(*rh - 1 - dy) * *rw + dx] = src[size_t(h - 1 - iy) * w + ix];
        }
    return out;
}

TEST(Rotation, AgainstAPerPixelReference) {
    std::string path = MagickBmp("rot.bmp", 30, 14, "");
    std::string out = TempPath("rot24.bmp");
    ASSERT_TRUE(Magick(path + " -type truecolor BMP3:" + out));
    Bytes bmp = ReadFile(out);
    int w, h;
    // The source pixels come from the painter itself at angle 0, so the comparison covers the
    // rotation alone.
    std::vector<uint32_t> src = PaintPixels(bmp, 1, &w, &h);
    ASSERT_EQ(src.size(), size_t(30 * 14));
    for (int angle : {90, 180, 270, 30}) {
        int rw, rh, pw, ph;
        std::vector<uint32_t> want = rotatedReference(src, w, h, angle, &rw, &rh, 0xFFFFFF);
        std::vector<uint32_t> got = PaintPixels(bmp, 1, &pw, &ph, angle);
        ASSERT_EQ(pw, rw) << angle;
        ASSERT_EQ(ph, rh) << angle;
        ASSERT_EQ(got.size(), want.size()) << angle;
        // At 30 degrees the result is 32 x 27, or 864 pixels, so the limit below lets 4 of them
        // differ.
        size_t bad = 0;
        for (size_t i = 0; i < got.size(); ++i) bad += got[i] != want[i];
        // Right angles are exact; 30 degrees may differ on the fixed point's rounding edges.
        if (angle % 90 == 0) EXPECT_EQ(bad, 0u) << angle;
        else EXPECT_LE(bad, got.size() / 200) << angle;
    }
}

TEST(Rotation, PalettedPicturesAndTheirBackground) {
    // 8-bit with a white entry at 5, 4-bit and 1-bit: rotated 90 they are transposed.
    for (int bits : {1, 4, 8}) {
        int n = 1 << bits;
        std::vector<uint32_t> colors(size_t(n), 0);
        // White sits at a nonzero index and entry 0 is black, so a background simply left at index
        // 0 would fail the corner check. One bit has only entries 0 and 1.
        int white = bits == 1 ? 1 : 5;
        colors[size_t(white)] = 0xFFFFFF;
        // Rows are padded to 4 bytes: 5 pixels take 4 bytes at 1 and 4 bits, and 8 bytes at 8
        // bits.
        Bytes data(size_t(RowBytes(5, WORD(bits))) * 3, 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // A checkerboard in which y counts stored rows, bottom first. The leftmost pixel
                // takes the high bits: x = 3 goes to the low half of byte 1 at 4 bits, and to mask
                // 0x10 of byte 0 at 1 bit.
                int v = (x + y) % 2 ? white : 0;
                uint8_t* row = data.data() + RowBytes(5, WORD(bits)) * size_t(y);
                if (bits == 8) row[x] = uint8_t(v);
                else if (bits == 4) row[x / 2] |= uint8_t(v << (x & 1 ? 0 : 4));
                else if (v) row[x / 8] |= uint8_t(0x80 >> (x & 7));
            }
        Bytes bmp = MakeBmp(5, 3, bits, 0, colors, data);
        BmpInfo info;
        MemStream s;
        s.data = bmp;
        ASSERT_EQ(ReadHeaders(s, &info, 96, 96), kOk);
        std::vector<uint8_t> turned = RotateBits(info.header.data(), bmp.data() + info.bitsOffset, 90);
        BITMAPINFOHEADER r = RotatedHeader(info.Info(), 90);
        ASSERT_EQ(r.biWidth, 3);
        ASSERT_EQ(r.biHeight, 5);
        ASSERT_EQ(turned.size(), RowBytes(3, WORD(bits)) * 5u);
        int w2, h2;
        // The second call overwrites w2 and h2 with the turned size, so the reference is given the
        // original 5 and 3 as literals.
        std::vector<uint32_t> a = PaintPixels(bmp, 1, &w2, &h2), b = PaintPixels(bmp, 1, &w2, &h2, 90);
        int rw, rh;
        EXPECT_EQ(b, rotatedReference(a, 5, 3, 90, &rw, &rh, 0xFFFFFF)) << bits;
        // 30 degrees: the corners are background, white.
        std::vector<uint32_t> c = PaintPixels(bmp, 1, &w2, &h2, 30);
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0], 0xFFFFFFu) << bits;
    }
}

TEST(Rotation, PictureThatWouldGrowPastTheBitmapLimitIsNotRotated) {
    // 200000 x 1 pixels turned by 30 degrees would need about 1.7e10 pixels.
    Bytes bmp = MakeBmp(200000, 1, 8, 0, std::vector<uint32_t>(256, 0), Bytes(200000, 1));
    int w, h;
    // Empty means that neither of the two calls PaintPixels makes at a fixed level returned
    // success.
    EXPECT_TRUE(PaintPixels(bmp, 1, &w, &h, 30).empty());
}

TEST(Rotation, TemporaryFileReusedAndReplaced) {
    std::vector<uint32_t> colors(256, 0x808080);
    Bytes bmp = MakeBmp(100, 50, 8, 0, colors, Bytes(100 * 50, 3));
    // Counts opens, which lets the test tell a paint from the temporary file from one that reads
    // the picture again.
    struct In : InputOpener {
        MemStream s;
        int opens = 0;
        ByteStream* Open() override { return ++opens, s.pos = 0, &s; }
        void Close(ByteStream*) override {}
    } in;
    in.s.data = bmp;
    BmpInfo info;
    ASSERT_EQ(ReadHeaders(in.s, &info, 96, 96), kOk);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(120, 120, 1, 24, nullptr);
    SelectObject(dc, bm);
    PaintRequest q;
    q.device = q.draw = dc;
    // 50 x 100 is the size of the 100 x 50 picture after a quarter turn.
    q.viewWidth = 50, q.viewHeight = 100, q.paint = {0, 0, 120, 120}, q.angle = 90, q.level = 1;
    RotatedFile rotated;
    EXPECT_EQ(PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q), kRotated);
    ASSERT_FALSE(rotated.path.empty());
    EXPECT_NE(std::filesystem::path(rotated.path).filename().string().find("ROT"), std::string::npos);
    // The file holds only the turned bits, with no headers or colour table: 50 pixels pad to 52
    // bytes, times 100 rows makes 5200.
    EXPECT_EQ(std::filesystem::file_size(rotated.path), RowBytes(50, 8) * 100u);
    std::string first = rotated.path;
    int opens = in.opens;
    q.level = 2;
    EXPECT_EQ(PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q), kOk);
    EXPECT_EQ(in.opens, opens);  // painted from the file
    EXPECT_EQ(PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q), kOk);
    EXPECT_EQ(rotated.path, first);
    // The file made for 90 degrees cannot serve another angle. The call answers kRotated again,
    // the old file is gone, and the record carries the new path and angle.
    q.angle = 180;
    EXPECT_EQ(PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q), kRotated);
    EXPECT_FALSE(std::filesystem::exists(first));
    ASSERT_TRUE(std::filesystem::exists(rotated.path));
    EXPECT_EQ(rotated.angle, 180);
    q.angle = 0;  // back to no angle: the file goes
    // The path is copied first, because the next call empties the one in the record.
    std::string second = rotated.path;
    EXPECT_EQ(PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q), kOk);
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(rotated.path.empty());
    // Deleting the DC first releases the bitmap, which was never selected out of it.
    DeleteDC(dc);
    DeleteObject(bm);
}

}  // namespace
