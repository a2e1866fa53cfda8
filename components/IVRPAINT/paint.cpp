/*
 * Paints a bitmap picture band by band from a stream, so that its bits need not be in memory at
 * once. PaintPicture chooses the source, asks BandRows how many rows a band may have, then reads
 * and stretches the bands from the picture's bottom row upwards. Compressed data goes through
 * CutRleBand, which finds a cut at a line's end. A turned picture takes two calls: the first
 * writes the bits from RotateBits to a temporary file and answers kRotated, and a later one with
 * the same angle paints from that file. The RotatedFile passed in carries this state between
 * calls.
 */
#include "paint.h"

#include "tool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ivrpaint {

namespace {

// A file opened with _lopen as a byte stream.
struct FileStream : ByteStream {
    // HFILE_ERROR marks a stream that was not opened; PaintPicture tells by it whether it paints
    // from the rotated file. There is no destructor, so whoever opens the file must call _lclose.
    HFILE file = HFILE_ERROR;
    LONG Read(void* b, LONG n) override {
        UINT got = _lread(file, b, UINT(n));
        return got == UINT(HFILE_ERROR) ? -1 : LONG(got);
    }
    LONG Write(const void* b, LONG n) override {
        UINT put = _lwrite(file, b, UINT(n));
        return put == UINT(HFILE_ERROR) ? -1 : LONG(put);
    }
    LONG Seek(LONG offset, WORD origin) override { return _llseek(file, offset, origin); }
};

void deleteFile(const std::string& path) {
    OFSTRUCT ofs{};
    OpenFile(path.c_str(), &ofs, OF_DELETE);
}

// The divisor for a retry level: level 3 gives 9, while level 0 gives 1 and leaves the row count
// as it is.
LONG square(int level) { return level >= 1 ? LONG(level) * level : 1; }

// The angle in 0-359.
int normalAngle(int angle) { return ((angle % 360) + 360) % 360; }

// Quarter turns get exact values, because the cosine of M_PI / 2 comes out as a tiny non-zero
// number instead of 0.
void cosSin(int angle, double* c, double* s) {
    switch (normalAngle(angle)) {
    case 0: *c = 1, *s = 0; return;
    case 90: *c = 0, *s = 1; return;
    case 180: *c = -1, *s = 0; return;
    case 270: *c = 0, *s = -1; return;
    default: {
        double a = normalAngle(angle) * M_PI / 180.0;
        *c = std::cos(a), *s = std::sin(a);
    }
    }
}

}  // namespace

void RotatedFile::Forget() {
    if (!path.empty()) deleteFile(path);
    path.clear();
    angle = 0;
}

// Starts from a row count for the level, then lowers it until the band meets the limits for its
// device. For a display with height 1000, rowBytes 640 and a fully painted view height of 10000,
// level 1 starts with 1000 rows, but 640000 bytes exceed kDisplayLimit, so the result is 65280 /
// 640 = 102. Level 2 starts with 250 rows and ends with 65280 / (4 * 640) = 25.
LONG BandRows(const BandQuery& q) {
    LONG rows;
    LONG m2 = square(q.level);
    if (q.rotationPass) return std::max<LONG>(q.height, 1);
    if (q.bits24) rows = 1;
    else if (q.level >= 1) rows = q.height / m2;
    else rows = q.height;
    rows = std::max<LONG>(rows, 1);
    if (q.level >= 1 && !q.bits24 && q.height > 0) {
        if (q.paintHeight > 0 && q.paintHeight < q.pictureHeight)
            rows = LONG(int64_t(rows) * q.paintHeight / q.pictureHeight);
        rows = std::max<LONG>(rows, 1);
        int64_t bandHeight = int64_t(rows) * q.pictureHeight / q.height;
        // A band taller than 14400 view units is cut to about 7220 of them: 1000 rows covering
        // 20000 units at level 1 become 1000 * 7220 / 20000 = 361.
        if (bandHeight > 14400) rows = LONG(int64_t(rows) * 7220 / (m2 * bandHeight));
        rows = std::max<LONG>(rows, 1);
    }
    if (!q.display) {
        if (!q.postscript || !q.bitmap64) {
            int64_t bandHeight = q.height > 0 ? int64_t(rows) * q.pictureHeight / q.height : 0;
            int64_t estimate = (int64_t(q.dpiY) * bandHeight / 1440) * ((int64_t(q.dpiX) * q.destWidth / 1440) / 8) *
                               q.planes * q.bitsPixel;
            if (estimate > kDriverLimit) rows = LONG(rows / ((estimate / kDriverLimit + 1) * m2));
            rows = std::max<LONG>(rows, 1);
            LONG rb = q.numColors == 2 ? LONG(RowBytes(q.width, 1)) : q.rowBytes;
            if (int64_t(rows) * q.rowBytes > kDriverLimit && rb > 0) rows = LONG(kDriverLimit / (m2 * rb));
        }
    } else if (q.level >= 1) {
        if (int64_t(rows) * q.rowBytes > kDisplayLimit && q.rowBytes > 0) rows = LONG(kDisplayLimit / (m2 * q.rowBytes));
    }
    // The divisions above can give 0, and a band of no rows would keep PaintPicture's loop from
    // advancing.
    return std::max<LONG>(rows, 1);
}

BOOL BlitVisible(HDC dc, HDC mem, const RECT& frame, int x, int y, LONG pw, LONG ph) {
    // The edges are put in order first, since the picture's extents may be negative. With x = y =
    // 0, pw = 1000, ph = -800 and a frame from (0, 0) to (500, -400), the overlap is 0 to 500
    // across and -400 to 0 in height, copied from (0, 0) with extents 500 and -400.
    LONG l = std::max<LONG>(std::min<LONG>(x, x + pw), std::min(frame.left, frame.right));
    LONG r = std::min<LONG>(std::max<LONG>(x, x + pw), std::max(frame.left, frame.right));
    LONG t = std::max<LONG>(std::min<LONG>(y, y + ph), std::min(frame.top, frame.bottom));
    LONG b = std::min<LONG>(std::max<LONG>(y, y + ph), std::max(frame.top, frame.bottom));
    if (l >= r || t >= b) return TRUE;
    // Keep the signs of the picture's extents so that the copy maps the same way.
    int w = int(r - l), h = int(b - t);
    int dx = int(pw < 0 ? r : l), dy = int(ph < 0 ? b : t);
    return BitBlt(dc, dx, dy, pw < 0 ? -w : w, ph < 0 ? -h : h, mem, dx - x, dy - y, SRCCOPY);
}

BITMAPINFOHEADER RotatedHeader(const BITMAPINFOHEADER& h, int angle) {
    double c, s;
    cosSin(angle, &c, &s);
    BITMAPINFOHEADER r = h;
    // The bounding box of the turned picture: 100 x 50 gives 50 x 100 at 90 degrees and 106 x 106
    // at 45. The small addend keeps a sum just below a whole number from losing a pixel when it is
    // truncated.
    r.biWidth = std::max<LONG>(1, LONG(std::fabs(h.biWidth * c) + std::fabs(h.biHeight * s) + 1e-9));
    r.biHeight = std::max<LONG>(1, LONG(std::fabs(h.biHeight * c) + std::fabs(h.biWidth * s) + 1e-9));
    r.biCompression = BI_RGB;
    r.biSizeImage = RowBytes(r.biWidth, r.biBitCount) * DWORD(r.biHeight);
    return r;
}

// Works backwards: for a pixel of the result it looks up the source pixel, so the result has no
// holes. With rows counted from the bottom, a positive angle turns anticlockwise.
std::vector<uint8_t> RotateBits(const uint8_t* block, const uint8_t* bits, int angle) {
    const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(block);
    BITMAPINFOHEADER r = RotatedHeader(h, angle);
    const int bpp = h.biBitCount;
    const int W = h.biWidth, H = h.biHeight, RW = r.biWidth, RH = r.biHeight;
    const size_t srb = RowBytes(W, WORD(bpp)), drb = RowBytes(RW, WORD(bpp));
    // Background: the colour nearest white.
    int white = 255;
    if (h.biClrUsed) {
        int best = INT32_MAX;
        for (DWORD i = 0; i < h.biClrUsed; ++i) {
            const uint8_t* q = block + kInfoHeaderSize + 4 * i;
            int d = (255 - q[0]) * (255 - q[0]) + (255 - q[1]) * (255 - q[1]) + (255 - q[2]) * (255 - q[2]);
            if (d < best) best = d, white = int(i);
        }
    }
    uint8_t fill = bpp == 24 ? 0xFF : bpp == 8 ? uint8_t(white) : bpp == 4 ? uint8_t((white & 15) * 0x11) : (white ? 0xFF : 0);
    std::vector<uint8_t> out(drb * size_t(RH), fill);
    double c, s;
    cosSin(angle, &c, &s);
    // 16.16 fixed point: the source position of a destination pixel's centre, rotated back
    // about the destination's centre and moved to the source's centre.
    const int64_t cf = llround(c * 65536), sf = llround(s * 65536);
    // The leftmost pixel sits in the byte's high bits: with 4 bits, x = 3 is the low nibble of
    // byte 1; with 1 bit, x = 10 is bit 5 of byte 1.
    auto get = [&](int x, int y) -> int {
        const uint8_t* row = bits + srb * size_t(y);
        if (bpp == 8) return row[x];
        if (bpp == 4) return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    };
    for (int dy = 0; dy < RH; ++dy) {
        int64_t py = int64_t(dy) * 65536 + 32768 - int64_t(RH) * 32768;
        int64_t px0 = 32768 - int64_t(RW) * 32768;
        // sx = c*px + s*py + W/2, sy = -s*px + c*py + H/2, stepped by (c, -s) per pixel.
        int64_t sx = (cf * px0 + sf * py) / 65536 + int64_t(W) * 32768;
        int64_t sy = (-sf * px0 + cf * py) / 65536 + int64_t(H) * 32768;
        uint8_t* drow = out.data() + drb * size_t(dy);
        for (int dx = 0; dx < RW; ++dx, sx += cf, sy -= sf) {
            // The shift rounds down, so -0.5 becomes pixel -1 and is rejected below; a division
            // would make it pixel 0.
            int64_t ix = sx >> 16, iy = sy >> 16;
            if (ix < 0 || iy < 0 || ix >= W || iy >= H) continue;
            int x = int(ix), y = int(iy);
            if (bpp == 24) {
                std::memcpy(drow + 3 * dx, bits + srb * size_t(y) + 3 * x, 3);
            } else if (bpp == 8) {
                drow[dx] = uint8_t(get(x, y));
            } else if (bpp == 4) {
                int v = get(x, y);
                uint8_t& b = drow[dx >> 1];
                b = dx & 1 ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | v << 4);
            } else {
                uint8_t mask = uint8_t(0x80 >> (dx & 7));
                if (get(x, y)) drow[dx >> 3] |= mask;
                else drow[dx >> 3] &= uint8_t(~mask);
            }
        }
    }
    return out;
}

bool WriteRotatedFile(const std::vector<uint8_t>& bits, int angle, RotatedFile& out) {
    char name[260] = {0};
    // With a unique number of 0, GetTempFileName creates the file as well as naming it, so a
    // failed write below has a file to delete.
    if (!GetTempFileName(0, "ROT", 0, name)) return false;
    FileStream f;
    f.file = _lopen(name, OF_READWRITE);
    bool ok = f.file != HFILE_ERROR && ChunkedWrite(f, bits.data(), LONG(bits.size()));
    if (f.file != HFILE_ERROR) _lclose(f.file);
    if (!ok) {
        deleteFile(name);
        return false;
    }
    // The former file goes only once the new one is written and closed.
    out.Forget();
    out.path = name;
    out.angle = normalAngle(angle);
    return true;
}

// Walks the RLE records: a count and a colour, or 0 followed by 0 (end of line), 1 (end of
// bitmap), 2 (a move with two more bytes) or a number of literal pixels. The cut must follow an
// end of line, since the next band is decoded from column 0 again. A result of 0 lines means that
// the chunk held no whole line, which PaintPicture treats as a read error.
RleBand CutRleBand(uint8_t* chunk, size_t size, bool last, LONG rowsLeft, bool four) {
    RleBand band;
    LONG lines = 0, pending = 0;
    size_t pos = 0, lineEnd = 0;
    LONG linesAtEnd = 0;
    bool partial = false;  // records since the last end of line
    while (pos + 2 <= size) {
        uint8_t n = chunk[pos], c = chunk[pos + 1];
        size_t need = 2;
        if (n == 0 && c == 2) need = 4;
        else if (n == 0 && c >= 3) need = 2 + (((four ? (size_t(c) + 1) / 2 : c) + 1) & ~size_t(1));
        if (pos + need > size) break;
        pos += need;
        if (n == 0 && c == 0) {
            // Rows skipped by moves are counted once the line ends: a move of 3 rows and then an
            // end of line make 4 lines.
            lines += 1 + pending;
            pending = 0;
            partial = false;
            lineEnd = pos;
            linesAtEnd = lines;
            if (lines >= rowsLeft) break;
        } else if (n == 0 && c == 1) {
            band.ended = true;
            band.bytes = pos;
            band.lines = std::min(rowsLeft, lines + pending + (partial ? 1 : 0));
            return band;
        } else {
            if (n == 0 && c == 2) pending += chunk[pos - 1];
            partial = true;
        }
    }
    if (last) {
        band.bytes = size;
        band.lines = rowsLeft;
        return band;
    }
    if (linesAtEnd == 0) return band;  // no whole line in the chunk
    // Cut after the last whole line: the band ends the bitmap there.
    band.bytes = lineEnd;
    band.lines = std::min(rowsLeft, linesAtEnd);
    return band;
}

WORD PaintPicture(InputOpener& input, const uint8_t* block, DWORD bitsOffset, RotatedFile& rotated,
                  const PaintRequest& r) {
    const auto& src = *reinterpret_cast<const BITMAPINFOHEADER*>(block);
    const size_t headerBytes = kInfoHeaderSize + 4 * size_t(src.biClrUsed);
    std::vector<uint8_t> local;
    try {
        // The bands change biHeight and biSizeImage, so they work on a private copy and the
        // caller's block stays as it was.
        local.assign(block, block + headerBytes);
    } catch (const std::bad_alloc&) {
        return kNoHeaderMemory;
    }
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(local.data());
    const int angle = normalAngle(r.angle);
    FileStream file;
    // A kept file serves the angle it was made for. Another angle, or a return to 0, deletes it,
    // and a file that can't be opened is forgotten so that the rotation pass runs again.
    if (angle != 0 || !rotated.path.empty()) {
        if (!rotated.path.empty() && rotated.angle == angle && angle != 0) {
            file.file = _lopen(rotated.path.c_str(), OF_READ);
            if (file.file == HFILE_ERROR) rotated.Forget();
        } else {
            rotated.Forget();
        }
    }
    ByteStream* stream = nullptr;
    bool fromFile = file.file != HFILE_ERROR;
    if (fromFile) {
        *h = RotatedHeader(src, angle);
        stream = &file;
    } else {
        stream = input.Open();
        if (!stream) return kStreamRefused;
        if (stream->Seek(LONG(bitsOffset), 0) < 0) {
            input.Close(stream);
            return kReadError;
        }
    }
    // Once a stream is open, the returns go through here so that the right one gets closed.
    auto finish = [&](WORD result) {
        if (fromFile) _lclose(file.file);
        else input.Close(stream);
        return result;
    };
    const bool compressed = Compressed(*h);
    const LONG height = h->biHeight;
    if (angle != 0 && !fromFile) {
        // The rotation pass: the whole picture, rotated into the temporary file.
        std::vector<uint8_t> bits;
        BITMAPINFOHEADER turnedHeader = RotatedHeader(*h, angle);
        // A long thin picture turned by an odd angle can grow past any bitmap: no rotation.
        if (int64_t(turnedHeader.biWidth) * turnedHeader.biHeight > kMaxPixels) {
            rotated.Forget();
            return finish(kRotated);
        }
        try {
            size_t want = compressed ? h->biSizeImage : size_t(RowBytes(h->biWidth, h->biBitCount)) * size_t(height);
            // Grown as the bytes arrive, so a header claiming more than the stream holds
            // costs no more than the stream.
            while (bits.size() < want) {
                size_t at = bits.size(), n = std::min<size_t>(want - at, 1u << 20);
                bits.resize(at + n);
                LONG got = ChunkedRead(*stream, bits.data() + at, LONG(n));
                if (got < 0) return finish(kRotated);
                bits.resize(at + size_t(got));
                if (size_t(got) < n) break;
            }
            if (compressed) {
                bits = DecodeRle(*h, bits.data(), bits.size());
                h->biCompression = BI_RGB;
                h->biSizeImage = DWORD(bits.size());
            } else if (bits.size() < want) {
                return finish(kRotated);
            }
            std::vector<uint8_t> turned = RotateBits(local.data(), bits.data(), angle);
            if (!WriteRotatedFile(turned, angle, rotated)) rotated.Forget();
        } catch (const std::bad_alloc&) {
            rotated.Forget();
        }
        return finish(kRotated);
    }

    BandQuery q;
    q.height = height;
    // A compressed row takes at most two bytes a pixel (runs of one) and its end of line,
    // whatever image size the header claims.
    q.rowBytes = compressed ? LONG(std::min<int64_t>(h->biSizeImage / DWORD(height) + 1, 2 * int64_t(h->biWidth) + 4))
                            : LONG(RowBytes(h->biWidth, h->biBitCount));
    q.bits24 = h->biBitCount == 24;
    q.compressed = compressed;
    q.level = r.level;
    q.display = !r.notDisplay;
    q.paintHeight = std::abs(r.paint.bottom - r.paint.top);
    q.pictureHeight = std::abs(r.viewHeight);
    q.width = h->biWidth;
    q.destWidth = std::abs(r.viewWidth);
    if (r.notDisplay && r.device) {
        char tech[80] = {0};
        Escape(r.device, 20 /* GETTECHNOLOGY */, 0, nullptr, tech);
        q.postscript = std::strcmp(tech, PaintStringOf(9)) == 0;
        q.bitmap64 = (GetDeviceCaps(r.device, RASTERCAPS) & RC_BITMAP64) != 0;
        q.dpiX = GetDeviceCaps(r.device, LOGPIXELSX);
        q.dpiY = GetDeviceCaps(r.device, LOGPIXELSY);
        q.planes = GetDeviceCaps(r.device, PLANES);
        q.bitsPixel = GetDeviceCaps(r.device, BITSPIXEL);
        q.numColors = GetDeviceCaps(r.device, NUMCOLORS);
    }
    LONG rows = BandRows(q);
    rows = std::min(rows, height);
    const bool rowByRow = q.display && r.level >= 1 && rows <= 10 && !compressed;

    std::vector<uint8_t> buffer;
    for (;;) {
        try {
            buffer.resize(size_t(rows + 5) * size_t(q.rowBytes));
            break;
        } catch (const std::bad_alloc&) {
            if (compressed || rows <= 4) return finish(kNoMemory);
            // Tries again with 20 rows fewer: 102 goes to 82, 62, 42, 22 and 2, where it gives up.
            rows = std::max<LONG>(1, rows - 20);
        }
    }
    SetTextColor(r.draw, RGB(0, 0, 0));
    SetBkColor(r.draw, RGB(255, 255, 255));
    SetStretchBltMode(r.draw, COLORONCOLOR);
    const DWORD rop = r.srcAnd ? SRCAND : SRCCOPY;
    const bool up = r.viewHeight < 0;  // logical y grows upwards
    // Makes greater values lie lower on the screen whatever the mapping's direction, so one
    // comparison serves both.
    auto visual = [&](int64_t v) { return up ? -v : v; };
    const int64_t p0 = std::min(visual(r.paint.top), visual(r.paint.bottom));
    const int64_t p1 = std::max(visual(r.paint.top), visual(r.paint.bottom));
    // The view position of the edge below row k, counted from the bottom. With y = 0, viewHeight =
    // -800 and height = 100, edge(0) is -800, edge(50) is -400 and edge(100) is 0. Neighbouring
    // bands use the same rounded edge, so no gap opens between them.
    auto edge = [&](LONG k) { return int64_t(r.y) + r.viewHeight - int64_t(k) * r.viewHeight / height; };
    const size_t rb = size_t(q.rowBytes);
    const DWORD bitsEnd = compressed ? h->biSizeImage : 0;
    DWORD consumed = 0;
    LONG done = 0;
    auto* info = reinterpret_cast<BITMAPINFO*>(local.data());
    while (done < height) {
        LONG n = std::min(rows, height - done);
        bool ended = false;
        if (compressed) {
            // The last two bytes of the buffer stay free for the end-of-bitmap mark that may be
            // written after the band.
            LONG want = LONG(std::min<size_t>(buffer.size() - 2, bitsEnd - consumed));
            if (want <= 0) break;
            LONG got = ChunkedRead(*stream, buffer.data(), want);
            if (got <= 0) return finish(kReadError);
            bool last = got < want || consumed + DWORD(got) >= bitsEnd;
            RleBand band = CutRleBand(buffer.data(), size_t(got), last, height - done, h->biCompression == BI_RLE4);
            if (band.lines <= 0) return finish(kReadError);
            n = band.lines;
            ended = band.ended;
            size_t used = band.bytes;
            if (!band.ended && !last) {
                // These two bytes may overwrite the start of the next line, but the seek below
                // goes back to the first unused byte, so that line is read afresh.
                buffer[used] = 0, buffer[used + 1] = 1;  // end of bitmap after the last whole line
                h->biSizeImage = DWORD(used + 2);
            } else {
                h->biSizeImage = DWORD(used);
            }
            consumed += DWORD(band.bytes);
            if (!last && !band.ended && stream->Seek(LONG(bitsOffset + consumed), 0) < 0) return finish(kReadError);
        }
        int64_t bottom = edge(done), top = edge(done + n);
        int64_t v0 = std::min(visual(top), visual(bottom)), v1 = std::max(visual(top), visual(bottom));
        if (v0 >= p1) {  // wholly before the paint rectangle: pass over its bytes
            // Uncompressed rows have a known size and can be skipped unread; a compressed band was
            // already read to find its end.
            if (!compressed && stream->Seek(LONG(n) * LONG(rb), 1) < 0) return finish(kReadError);
            done += n;
            if (ended) break;
            continue;
        }
        if (v1 <= p0) break;  // beyond it: done
        if (!compressed && ChunkedRead(*stream, buffer.data(), LONG(size_t(n) * rb)) != LONG(size_t(n) * rb))
            return finish(kReadError);
        LONG pieces = rowByRow ? n : 1;
        LONG each = rowByRow ? 1 : n;
        for (LONG k = 0; k < pieces; ++k) {
            // The header must describe the piece alone, as StretchDIBits takes biHeight for the
            // number of rows in the buffer.
            h->biHeight = each;
            int64_t b = edge(done + k * each), t = edge(done + (k + 1) * each);
            int ok = StretchDIBits(r.draw, r.x, int(t), int(r.viewWidth), int(b - t), 0, 0, h->biWidth, each,
                                   buffer.data() + size_t(k) * rb, info, DIB_RGB_COLORS, rop);
            if (ok == 0 || ok == int(GDI_ERROR)) return finish(kStretchFailed);
        }
        done += n;
        if (ended) break;
    }
    return finish(kOk);
}

}  // namespace ivrpaint
