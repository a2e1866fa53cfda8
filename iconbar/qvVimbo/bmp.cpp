/*
 * Turns BMP file bytes into one memory layout, 40 header bytes, four bytes per colour, then the
 * bits, and back again. Reading runs from ReadUserBitmap through DecodeBmp, which brings the
 * header and colour table into that layout, to RenderCell, which paints it into a new bitmap that
 * the caller owns. Writing runs from WriteUserBitmap through EncodeBmp to ReplaceFile. Both paths
 * rest on CheckDibHeader, whose colour count and image size fix where the bits start and how many
 * bytes are copied.
 */
#include "bmp.h"

#include <algorithm>
#include <cstring>

#include "file.h"

namespace vimbo {
namespace {

constexpr DWORD kMaxImage = 64u << 20;

// The top byte is widened to DWORD before the shift, since a value of 128 or more would otherwise
// reach the sign bit of an int.
DWORD get32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
WORD get16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
void put32(BYTE* p, DWORD v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i)); }
void put16(BYTE* p, WORD v) { p[0] = static_cast<BYTE>(v); p[1] = static_cast<BYTE>(v >> 8); }

}  // namespace

bool CheckDibHeader(const BITMAPINFOHEADER& h, DWORD* colours, DWORD* imageSize) {
    if (h.biSize < 40) return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return false;
    if (h.biCompression != BI_RGB || h.biPlanes != 1) return false;
    if (h.biWidth < 1 || h.biWidth > 0x7FFF || h.biHeight < 1 || h.biHeight > 0x7FFF) return false;
    // A 24-bit image may carry an optional table of up to 256 colours; at the lower depths a zero
    // biClrUsed means the full table, such as 16 entries at 4 bits.
    DWORD limit = h.biBitCount == 24 ? 256 : 1u << h.biBitCount;
    DWORD n = h.biClrUsed ? h.biClrUsed : (h.biBitCount == 24 ? 0 : limit);
    if (n > limit) return false;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    uint64_t image = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4 * uint64_t(h.biHeight);
    if (image > kMaxImage) return false;
    *colours = n;
    *imageSize = static_cast<DWORD>(image);
    return true;
}

bool DecodeBmp(const BYTE* data, size_t size, std::vector<BYTE>* packed) {
    if (size < kBmpFileHeader + 4 || data[0] != 'B' || data[1] != 'M') return false;
    const BYTE* info = data + kBmpFileHeader;
    size_t left = size - kBmpFileHeader;
    DWORD headerSize = get32(info);
    BITMAPINFOHEADER h{};
    bool core = headerSize == 12;
    if (core) {
        if (left < 12) return false;
        h.biWidth = get16(info + 4);
        h.biHeight = get16(info + 6);
        h.biPlanes = get16(info + 8);
        h.biBitCount = get16(info + 10);
    } else {
        if (headerSize < 40 || headerSize > left) return false;
        h.biWidth = static_cast<LONG>(get32(info + 4));
        h.biHeight = static_cast<LONG>(get32(info + 8));
        h.biPlanes = get16(info + 12);
        h.biBitCount = get16(info + 14);
        h.biCompression = get32(info + 16);
        h.biXPelsPerMeter = static_cast<LONG>(get32(info + 24));
        h.biYPelsPerMeter = static_cast<LONG>(get32(info + 28));
        h.biClrUsed = get32(info + 32);
        h.biClrImportant = get32(info + 36);
    }
    h.biSize = 40;
    DWORD colours = 0, image = 0;
    if (!CheckDibHeader(h, &colours, &image)) return false;
    h.biSizeImage = image;
    size_t at = core ? 12 : headerSize;
    size_t entry = core ? 3 : 4;
    // The header checks above keep `at` within `left`, so this unsigned subtraction and the one
    // after the table cannot wrap.
    if (left - at < colours * entry) return false;
    const BYTE* table = info + at;
    at += colours * entry;
    if (left - at < image) return false;
    // The zero fill supplies the fourth byte of each colour entry, which the loop below does not
    // copy.
    packed->assign(40 + 4 * colours + image, 0);
    memcpy(packed->data(), &h, 40);
    BYTE* out = packed->data() + 40;
    for (DWORD i = 0; i < colours; ++i) memcpy(out + 4 * i, table + entry * i, 3);  // blue, green, red
    memcpy(out + 4 * colours, info + at, image);
    return true;
}

HBITMAP RenderCell(const std::vector<BYTE>& packed, int w, int h) {
    // The picture gets w - 3 by h - 3 pixels: one row and column go to the white edge, two to the
    // grey one.
    if (w <= 3 || h <= 3) return nullptr;
    const auto* info = reinterpret_cast<const BITMAPINFO*>(packed.data());
    const BITMAPINFOHEADER& hd = info->bmiHeader;
    DWORD colours = 0, image = 0;
    if (!CheckDibHeader(hd, &colours, &image)) return nullptr;
    HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HDC mem = bm ? CreateCompatibleDC(screen) : nullptr;
    HPEN grey = mem ? CreatePen(PS_SOLID, 0, 0x808080) : nullptr;
    // Each handle is made only if the one before it was, so a null pen stands for a failure
    // anywhere in the chain.
    if (!grey) {
        if (mem) DeleteDC(mem);
        if (bm) DeleteObject(bm);
        ReleaseDC(nullptr, screen);
        return nullptr;
    }
    HGDIOBJ oldBm = SelectObject(mem, bm);
    SetStretchBltMode(mem, COLORONCOLOR);
    SetBkMode(mem, OPAQUE);
    StretchDIBits(mem, 1, 1, w - 3, h - 3, 0, 0, hd.biWidth, hd.biHeight, packed.data() + 40 + 4 * colours,
                  info, DIB_RGB_COLORS, SRCCOPY);
    HGDIOBJ oldPen = SelectObject(mem, grey);
    MoveToEx(mem, w - 2, 1, nullptr);
    LineTo(mem, w - 2, h - 2);
    LineTo(mem, 0, h - 2);
    MoveToEx(mem, w - 1, 0, nullptr);
    LineTo(mem, w - 1, h - 1);
    // LineTo leaves out its end point, so aiming at -1 is what paints column 0.
    LineTo(mem, -1, h - 1);
    SelectObject(mem, GetStockObject(WHITE_PEN));
    MoveToEx(mem, 0, h - 2, nullptr);
    LineTo(mem, 0, 0);
    LineTo(mem, w - 1, 0);
    SelectObject(mem, oldPen);
    // The bitmap has to leave the memory DC before the caller can select it into another one.
    SelectObject(mem, oldBm);
    DeleteObject(grey);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return bm;
}

HBITMAP ReadUserBitmap(const char* path, int w, int h) {
    VimboFile f(path);
    LONG size = f.Size();
    // The extra 64 KB leaves room for the headers and colour table beside an image of the largest
    // size.
    if (size < 0 || static_cast<DWORD>(size) > kMaxImage + 0x10000 || !f.OpenRead()) return nullptr;
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    std::vector<BYTE> packed;
    bool ok = f.Read(bytes.data(), bytes.size()) && DecodeBmp(bytes.data(), bytes.size(), &packed);
    f.Close();
    return ok ? RenderCell(packed, w, h) : nullptr;
}

std::vector<BYTE> EncodeBmp(const BITMAPINFOHEADER& h, const void* colours, DWORD colourCount, const void* bits) {
    // With 256 colours the bits start at 40 + 1024 + 14 = 1078.
    DWORD offset = h.biSize + 4 * colourCount + kBmpFileHeader;
    std::vector<BYTE> out(offset + h.biSizeImage);
    out[0] = 'B';
    out[1] = 'M';
    put32(&out[2], h.biSizeImage + offset);
    put16(&out[6], 0);
    put16(&out[8], 0);
    put32(&out[10], offset);
    memcpy(&out[kBmpFileHeader], &h, 40);
    if (colourCount) memcpy(&out[kBmpFileHeader + h.biSize], colours, 4 * colourCount);
    memcpy(&out[offset], bits, h.biSizeImage);
    return out;
}

bool WriteUserBitmap(const char* path, void* dib) {
    if (!dib || !path || !path[0]) return false;
    auto* h = static_cast<BITMAPINFOHEADER*>(dib);
    DWORD given = 0, image = 0;
    if (h->biSize != 40 || !CheckDibHeader(*h, &given, &image)) return false;
    // the bits follow the colours the host gave; the file always carries the full table
    const BYTE* table = static_cast<const BYTE*>(dib) + 40;
    // This uses the host's own count, before biClrUsed is rewritten. A 4-bit DIB with 10 colours
    // has its bits at byte 80, while the file gets 16 entries, the last 6 black.
    const BYTE* bits = table + 4 * given;
    h->biSizeImage = image;
    h->biClrUsed = h->biBitCount == 24 ? 0 : 1u << h->biBitCount;
    std::vector<BYTE> full(4 * h->biClrUsed, 0);
    if (!full.empty()) memcpy(full.data(), table, 4 * std::min<DWORD>(given, h->biClrUsed));
    if (Exists(path) && !CanWrite(path)) return false;
    std::vector<BYTE> bytes = EncodeBmp(*h, full.data(), h->biClrUsed, bits);
    return ReplaceFile(path, bytes.data(), bytes.size());
}

}  // namespace vimbo
