/*
 * Reads BMP headers, works out picture sizes, makes palettes, writes packed DIBs as BMP files and
 * decodes RLE bits. ReadHeaders() widens a core header to an info header, fills in missing sizes
 * and counts, and only then has CheckInfoHeader() judge the result, so its block has the 40-byte
 * form that PaletteFromHeader() expects. DecodeRle() relies on the checked width, height and bit
 * count. The functions share no state of their own; between reads, the stream's position carries
 * over.
 */
#include "bmp.h"

#include <algorithm>
#include <cstring>

#include "bytes/le.h"

namespace ivrpaint {

// Reads in pieces of at most kChunk bytes: 70000 goes as 32768, 32768 and 4464. A short piece ends
// the loop and the total so far is returned; an error gives -1 even after good pieces, so callers
// compare the result with count.
LONG ChunkedRead(ByteStream& s, void* buffer, LONG count) {
    auto* p = static_cast<uint8_t*>(buffer);
    LONG done = 0;
    while (done < count) {
        LONG want = std::min(kChunk, count - done);
        LONG got = s.Read(p + done, want);
        if (got < 0) return -1;
        done += std::min(got, want);
        if (got < want) break;
    }
    return done;
}

bool ChunkedWrite(ByteStream& s, const void* buffer, LONG count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    for (LONG done = 0; done < count;) {
        LONG want = std::min(kChunk, count - done);
        if (s.Write(p + done, want) != want) return false;
        done += want;
    }
    return true;
}

WORD CheckInfoHeader(const BITMAPINFOHEADER& h) {
    if (h.biSize != kInfoHeaderSize) return kNotPicture;
    // The product is taken in 64 bits because two large LONGs would overflow. A negative height,
    // which marks a top-down picture, is refused here too.
    if (h.biWidth < 1 || h.biHeight < 1 || int64_t(h.biWidth) * h.biHeight > kMaxPixels) return kNotPicture;
    WORD b = h.biBitCount;
    if (b != 1 && b != 4 && b != 8 && b != 24) return kNotPicture;
    switch (h.biCompression) {
    case BI_RGB: break;
    case BI_RLE8: if (b != 8) return kNotPicture; break;
    case BI_RLE4: if (b != 4) return kNotPicture; break;
    default: return kNotPicture;
    }
    if (h.biClrUsed > (b == 24 ? 256u : 1u << b)) return kNotPicture;
    if (Compressed(h)) {
        if (h.biSizeImage == 0) return kNotPicture;
    } else if (int64_t(h.biSizeImage) < int64_t(RowBytes(h.biWidth, b)) * h.biHeight) {
        return kNotPicture;
    }
    return kOk;
}

void TwipsOf(const BITMAPINFOHEADER& h, int dpiX, int dpiY, int* tw, int* th) {
    int64_t w, ht;
    if (h.biXPelsPerMeter > 0 && h.biYPelsPerMeter > 0) {
        // 1440 twips per inch divided by 0.0254 metres is about 56693 twips per metre: 800 pixels
        // at 3780 per metre give 11998. While either result is above 32767 both are halved, which
        // keeps the proportions.
        w = int64_t(h.biWidth) * 56693 / h.biXPelsPerMeter;
        ht = int64_t(h.biHeight) * 56693 / h.biYPelsPerMeter;
        while (w > 32767 || ht > 32767) w /= 2, ht /= 2;
    } else {
        int64_t rx = dpiX > 0 ? dpiX : 96, ry = dpiY > 0 ? dpiY : 96;
        // Wider (higher) than 20 inches: taken at 21 inches, the other way scaled alike.
        if (h.biWidth / rx > 20) {
            // 4000 x 1000 pixels at 96 per inch would be over 41 inches wide. nx becomes 4000 / 21
            // = 190, ry follows to 190, and the size comes out as 30315 x 7578 twips. The lower
            // limit of 1 keeps the divisions below valid.
            int64_t nx = std::max<int64_t>(1, h.biWidth / 21);
            ry = std::max<int64_t>(1, ry * nx / rx);
            rx = nx;
        }
        if (h.biHeight / ry > 20) {
            int64_t ny = std::max<int64_t>(1, h.biHeight / 21);
            rx = std::max<int64_t>(1, rx * ny / ry);
            ry = ny;
        }
        w = int64_t(h.biWidth) * 1440 / rx;
        ht = int64_t(h.biHeight) * 1440 / ry;
        while (w > 32767 || ht > 32767) w /= 2, ht /= 2;
    }
    *tw = int(w);
    *th = int(ht);
}

WORD ReadHeaders(ByteStream& s, BmpInfo* out, int dpiX, int dpiY) {
    uint8_t fh[kFileHeaderSize];
    if (s.Seek(0, 0) < 0) return kReadError;
    if (ChunkedRead(s, fh, sizeof fh) != LONG(sizeof fh)) return kReadError;
    if (le::get16(fh) != kBmpType) return kNotPicture;
    DWORD fileSize = le::get32(fh + 2);
    DWORD bitsOffset = le::get32(fh + 10);
    uint8_t ih[kInfoHeaderSize];
    LONG got = ChunkedRead(s, ih, sizeof ih);
    if (got < 0) return kReadError;
    // 40 bytes are asked for before the kind is known; a file with a core header may end sooner,
    // so 12 are enough for it. With fewer than 4 bytes size is 0 and the length check fails.
    DWORD size = got >= 4 ? le::get32(ih) : 0;
    bool core = size == kCoreHeaderSize;
    if (got < LONG(core ? kCoreHeaderSize : kInfoHeaderSize)) return kReadError;
    BITMAPINFOHEADER h{};
    if (core) {
        h.biSize = kInfoHeaderSize;
        h.biWidth = le::get16(ih + 4);
        h.biHeight = le::get16(ih + 6);
        h.biPlanes = le::get16(ih + 8);
        h.biBitCount = le::get16(ih + 10);
        // The colour table follows the 12 bytes.
        if (s.Seek(LONG(kFileHeaderSize + kCoreHeaderSize), 0) < 0) return kReadError;
    } else if (size == kInfoHeaderSize) {
        std::memcpy(&h, ih, sizeof h);  // little-endian, packed
    } else {
        return kNotPicture;
    }
    // Complete the header before checking it.
    if (h.biWidth > 0 && h.biHeight > 0 && h.biSizeImage == 0) {
        if (Compressed(h)) h.biSizeImage = fileSize > bitsOffset ? fileSize - bitsOffset : 0;
        else h.biSizeImage = DWORD(std::min<int64_t>(int64_t(RowBytes(h.biWidth, h.biBitCount)) * h.biHeight, UINT32_MAX));
    }
    // A count of 0 means a full table, 256 entries for 8 bits. The test for 8 or fewer keeps the
    // shift in range, since the bit count has not been checked yet.
    if (h.biClrUsed == 0) h.biClrUsed = h.biBitCount == 24 ? 0 : h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
    h.biClrImportant = 0;
    // Must come before the allocation: it limits n to 256, so the table takes at most 1024 bytes.
    if (WORD r = CheckInfoHeader(h)) return r;
    DWORD n = h.biClrUsed;
    out->header.assign(kInfoHeaderSize + 4 * size_t(n), 0);
    std::memcpy(out->header.data(), &h, sizeof h);
    uint8_t* table = out->header.data() + kInfoHeaderSize;
    if (core) {
        if (ChunkedRead(s, table, LONG(3 * n)) != LONG(3 * n)) return kNoMemory;
        // The table is widened in place: entry 1 moves from bytes 3-5 to 4-7, which would
        // overwrite the start of entry 2 at byte 6 if that had not moved already. The locals are
        // needed as an entry can overlap itself.
        for (DWORD i = n; i-- > 0;) {  // widen from the last entry down
            uint8_t b = table[3 * i], g = table[3 * i + 1], r = table[3 * i + 2];
            table[4 * i] = b, table[4 * i + 1] = g, table[4 * i + 2] = r, table[4 * i + 3] = 0;
        }
    } else if (ChunkedRead(s, table, LONG(4 * n)) != LONG(4 * n)) {
        return kNoMemory;
    }
    out->bitsOffset = bitsOffset;
    TwipsOf(h, dpiX, dpiY, &out->twipsWidth, &out->twipsHeight);
    return kOk;
}

HPALETTE PaletteFromHeader(const uint8_t* block) {
    const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(block);
    if (h.biSize != kInfoHeaderSize) return nullptr;
    DWORD n = h.biClrUsed;
    bool cube = n == 0 && h.biBitCount == 24;
    if (!n && !cube) return nullptr;
    DWORD entries = cube ? 256 : n;
    std::vector<uint8_t> raw(4 + 4 * size_t(entries));
    auto* lp = reinterpret_cast<LOGPALETTE*>(raw.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(entries);
    for (DWORD i = 0; i < entries; ++i) {
        PALETTEENTRY& e = lp->palPalEntry[i];
        if (cube) {
            // Three bits of red, three of green and two of blue: index 10 gives (64, 32, 0) and
            // 255 gives (224, 224, 192).
            e = PALETTEENTRY{BYTE((i & 7) * 32), BYTE(((i >> 3) & 7) * 32), BYTE((i >> 6) * 64), 0};
        } else {
            const uint8_t* q = block + kInfoHeaderSize + 4 * i;
            e = PALETTEENTRY{q[2], q[1], q[0], 0};
        }
    }
    return CreatePalette(lp);
}

HPALETTE CopyPalette(HPALETTE palette) {
    if (!palette) return nullptr;
    UINT n = GetPaletteEntries(palette, 0, 0, nullptr);
    if (!n) {
        WORD count = 0;
        if (!GetObject(palette, sizeof count, &count)) return nullptr;
        n = count;
    }
    std::vector<uint8_t> raw(4 + 4 * size_t(std::max<UINT>(n, 1)));
    auto* lp = reinterpret_cast<LOGPALETTE*>(raw.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(GetPaletteEntries(palette, 0, n, lp->palPalEntry));
    return lp->palNumEntries ? CreatePalette(lp) : nullptr;
}

LONG WritePackedDib(ByteStream& out, uint8_t* dib, size_t size) {
    if (size < kCoreHeaderSize) return 0;
    DWORD headerSize = le::get32(dib);
    bool info = headerSize == kInfoHeaderSize && size >= kInfoHeaderSize;
    size_t h;
    DWORD s;
    if (info) {
        auto& bi = *reinterpret_cast<BITMAPINFOHEADER*>(dib);
        if (bi.biSizeImage == 0 && !Compressed(bi) && bi.biWidth > 0 && bi.biHeight > 0)
            bi.biSizeImage = RowBytes(bi.biWidth, bi.biBitCount) * DWORD(bi.biHeight);
        if (bi.biClrUsed == 0 && bi.biBitCount <= 8) bi.biClrUsed = 1u << bi.biBitCount;
        h = headerSize + 4 * size_t(bi.biClrUsed);
        if (h > size) return 0;
        s = bi.biSizeImage ? bi.biSizeImage : DWORD(size - h);
    } else {
        return 0;  // only info headers are written: core headers are not read back alike
    }
    if (h + s > size) return 0;
    uint8_t fh[kFileHeaderSize] = {};
    le::put16(fh, kBmpType);
    le::put32(fh + 2, DWORD(kFileHeaderSize + h + s));
    // The bits follow the headers directly; with 256 colours they start at 14 + 40 + 1024 = 1078.
    le::put32(fh + 10, DWORD(kFileHeaderSize + h));
    if (out.Write(fh, sizeof fh) != LONG(sizeof fh)) return 0;
    if (!ChunkedWrite(out, dib, LONG(h)) || !ChunkedWrite(out, dib + h, LONG(s))) return 0;
    return LONG(s);
}

HGLOBAL BitmapToDib(HBITMAP bitmap, HPALETTE palette) {
    BITMAP bm{};
    if (!bitmap || !GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return nullptr;
    int bits = bm.bmPlanes * bm.bmBitsPixel;
    // Maps the device depth to 1, 4, 8 or 24 bits; 16 and 32 both become 24, which has no colour
    // table.
    bits = bits == 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24;
    DWORD colors = bits == 24 ? 0 : 1u << bits;
    DWORD headerBytes = kInfoHeaderSize + 4 * colors;
    DWORD image = RowBytes(bm.bmWidth, WORD(bits)) * DWORD(bm.bmHeight);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, headerBytes + 40 + image);
    if (!block) return nullptr;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    auto& h = *reinterpret_cast<BITMAPINFOHEADER*>(p);
    h.biSize = kInfoHeaderSize;
    h.biWidth = bm.bmWidth;
    h.biHeight = bm.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HPALETTE old = palette ? SelectPalette(mem, palette, FALSE) : nullptr;
    if (palette) RealizePalette(mem);
    // Without a bits pointer GetDIBits just fills in the header. The colour count is set again
    // after both calls because GetDIBits may change it, and it must agree with headerBytes.
    int ok = GetDIBits(mem, bitmap, 0, UINT(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
    if (ok) {
        h.biClrUsed = colors;
        if (!h.biSizeImage) h.biSizeImage = image;
        ok = GetDIBits(mem, bitmap, 0, UINT(bm.bmHeight), p + headerBytes, reinterpret_cast<BITMAPINFO*>(p),
                       DIB_RGB_COLORS);
        h.biClrUsed = colors;
        h.biSizeImage = image;
    }
    if (palette) SelectPalette(mem, old, FALSE);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    GlobalUnlock(block);
    if (!ok) {
        GlobalFree(block);
        return nullptr;
    }
    HGLOBAL trimmed = GlobalReAlloc(block, headerBytes + image, GMEM_MOVEABLE);
    // A failed GlobalReAlloc leaves the old block valid, so that one is returned with its 40 spare
    // bytes.
    return trimmed ? trimmed : block;
}

std::vector<uint8_t> DecodeRle(const BITMAPINFOHEADER& h, const uint8_t* in, size_t bytes) {
    std::vector<uint8_t> out;
    const bool four = h.biCompression == BI_RLE4;
    const int w = h.biWidth, rows = h.biHeight;
    const size_t rb = RowBytes(w, h.biBitCount);
    out.assign(rb * size_t(rows), 0);
    int x = 0, y = 0;
    size_t i = 0;
    auto put = [&](int v) {  // x < w and y < rows are checked by the callers
        uint8_t* row = out.data() + rb * size_t(y);
        // In RLE4 an even column is the high nibble and an odd one the low nibble; the other half
        // of the byte is kept.
        if (!four) row[x] = uint8_t(v);
        else if (x & 1) row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 15));
        else row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (v & 15) << 4);
        ++x;
    };
    while (i + 1 < bytes && y < rows) {
        uint8_t n = in[i], c = in[i + 1];
        i += 2;
        if (n) {
            for (int k = 0; k < n && x < w; ++k) put(four ? (k & 1 ? c & 15 : c >> 4) : c);
        } else if (c == 0) {
            x = 0, ++y;
        } else if (c == 1) {
            break;
        } else if (c == 2) {
            if (i + 1 >= bytes) break;
            // The row fill below resets x to 0, so the starting column is saved. In a row 10 wide
            // with x = 3, a delta of (2, 1) fills columns 3-9, then 0-4 of the next row, and
            // decoding goes on at column 5.
            int dx = in[i], dy = in[i + 1], from = x;
            i += 2;
            // Skipped pixels become 0xFF, up to the row's end and the picture's top.
            for (int k = 0; k < dy && y < rows; ++k) {
                while (x < w) put(0xFF);
                x = 0, ++y;
            }
            // A delta on the same row starts at the column where it was.
            int stop = std::min(w, from + dx);
            while (y < rows && x < stop) put(0xFF);
        } else {
            // Literal pixels: five in RLE4 take 3 bytes, and the input then advances by 4 because
            // literal runs are padded to an even length. A run cut short by the end of the input
            // stops the decoding.
            size_t need = four ? (size_t(c) + 1) / 2 : c;
            if (i + need > bytes) break;
            for (int k = 0; k < c && x < w; ++k) put(four ? (k & 1 ? in[i + k / 2] & 15 : in[i + k / 2] >> 4) : in[i + k]);
            i += (need + 1) & ~size_t(1);
        }
    }
    return out;
}

}  // namespace ivrpaint
