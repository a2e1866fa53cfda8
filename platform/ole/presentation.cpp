// Drawing stored presentations, and the OLE 2 presentation stream.
#include "ole/presentation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace olepres {
namespace {

// Parses a stored presentation stream into an ole1::Presentation, and paints such a picture into a
// rectangle of a device context. Draw chooses a painter by the kind string, and ReadStream sets
// that kind itself for bitmaps. The painters check the length of the data before GDI gets a
// pointer into it, and report failure as false. Multi-byte fields are read low byte first through
// the two helpers here.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool drawDib(HDC dc, const ole1::Presentation& p, const RECT& r) {
    if (p.data.size() < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER bh;
    std::memcpy(&bh, p.data.data(), sizeof bh);
    // INT32_MIN is refused because std::abs below cannot represent its positive value; other
    // negative heights pass, being top-down images.
    if (bh.biSize < sizeof bh || bh.biSize > p.data.size() || bh.biWidth <= 0 || bh.biHeight == 0 ||
        bh.biHeight == INT32_MIN || bh.biPlanes != 1)
        return false;
    if (bh.biBitCount != 1 && bh.biBitCount != 4 && bh.biBitCount != 8 && bh.biBitCount != 16 && bh.biBitCount != 24 &&
        bh.biBitCount != 32)
        return false;
    // With no count given, a palette has one entry for each pixel value: 4 bits give 16 entries,
    // so a 40-byte header puts the pixels at 40 + 64 = 104.
    size_t colours = bh.biClrUsed ? bh.biClrUsed : (bh.biBitCount <= 8 ? (1u << bh.biBitCount) : 0);
    size_t head = bh.biSize + colours * 4;
    // DIB rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8 words
    // whole, so 32 bytes.
    size_t row = ((static_cast<size_t>(bh.biWidth) * bh.biBitCount + 31) / 32) * 4;
    size_t height = static_cast<size_t>(std::abs(bh.biHeight));
    // Dividing the bytes left by the height avoids a product of row and height that could
    // overflow.
    if (colours > 256 || head > p.data.size() || (height && row > (p.data.size() - head) / height)) return false;
    // Compressed bits are as many as the header says: they must all be there.
    if ((bh.biCompression == BI_RLE8 || bh.biCompression == BI_RLE4) && bh.biSizeImage > p.data.size() - head) return false;
    int done = StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, bh.biWidth, static_cast<int>(height),
                             p.data.data() + head, reinterpret_cast<const BITMAPINFO*>(p.data.data()), DIB_RGB_COLORS, SRCCOPY);
    return done > 0;
}

bool drawMetafile(HDC dc, const ole1::Presentation& p, const RECT& r) {
    // The metafile bits start after the first 8 bytes, so data of that length or less holds none.
    if (p.data.size() <= 8) return false;
    HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(p.data.size() - 8), p.data.data() + 8);
    if (!mf) return false;
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    // Viewport values are in device units, so the corners are converted while the caller's mapping
    // still applies.
    LPtoDP(dc, corners, 2);
    int saved = SaveDC(dc);
    // This must come before the extents, which GDI ignores in the fixed mapping modes.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    // An extent of zero would be rejected, hence the minimum of 1.
    SetWindowExtEx(dc, std::max(1, std::abs(p.width)), std::max(1, std::abs(p.height)), nullptr);
    SetViewportOrgEx(dc, corners[0].x, corners[0].y, nullptr);
    SetViewportExtEx(dc, corners[1].x - corners[0].x, corners[1].y - corners[0].y, nullptr);
    BOOL ok = PlayMetaFile(dc, mf);
    RestoreDC(dc, saved);
    DeleteMetaFile(mf);
    return ok;
}

// A device bitmap: the 16-bit BITMAP record (type, width, height, bytes a row, planes, bits a
// pixel, 4 bytes of pointer), then its rows.
bool drawBitmap(HDC dc, const ole1::Presentation& p, const RECT& r) {
    if (p.data.size() < 14) return false;
    const uint8_t* b = p.data.data();
    int w = get16(b + 2), h = get16(b + 4), rowBytes = get16(b + 6), planes = b[8], bits = b[9];
    // Rows may be longer than the pixels need but not shorter: 10 pixels at 1 bit need (10 + 7) /
    // 8 = 2 bytes.
    if (w == 0 || h == 0 || planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24) ||
        rowBytes < (w * bits + 7) / 8 || static_cast<size_t>(rowBytes) * h > p.data.size() - 14)
        return false;
    HBITMAP bm = CreateBitmap(w, h, 1, static_cast<UINT>(bits), b + 14);
    if (!bm) return false;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    BOOL ok = StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, 0, 0, w, h, SRCCOPY);
    // A bitmap must be out of its device context before it can be deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    return ok;
}

}  // namespace

bool Draw(HDC dc, const ole1::Presentation& p, const RECT& bounds) {
    if (p.kind == "DIB") return drawDib(dc, p, bounds);
    if (p.kind == "METAFILEPICT") return drawMetafile(dc, p, bounds);
    if (p.kind == "BITMAP") return drawBitmap(dc, p, bounds);
    return false;
}

bool ReadStream(const uint8_t* bytes, size_t size, ole1::Presentation* out) {
    size_t at = 0;
    auto take32 = [&](uint32_t* v) {
        // The position never passes size, so this subtraction cannot wrap.
        if (size - at < 4) return false;
        *v = get32(bytes + at);
        at += 4;
        return true;
    };
    uint32_t marker = 0, format = 0, device = 0;
    if (!take32(&marker) || marker != 0xFFFFFFFF || !take32(&format)) return false;  // a registered name: no picture
    // The device block's length counts its own 4 bytes: 4 means nothing follows, 20 means 16 bytes
    // to skip.
    if (!take32(&device) || device < 4 || device - 4 > size - at) return false;
    at += device - 4;
    uint32_t aspect, index, advise, reserved, width, height, length;
    if (!take32(&aspect) || !take32(&index) || !take32(&advise) || !take32(&reserved) || !take32(&width) ||
        !take32(&height) || !take32(&length) || length > size - at)
        return false;
    ole1::Presentation p;
    p.width = static_cast<int32_t>(width);
    p.height = static_cast<int32_t>(height);
    const uint8_t* data = bytes + at;
    if (format == CF_METAFILEPICT) {
        p = ole1::MetafilePresentation(std::vector<uint8_t>(data, data + length), p.width, p.height);
    } else if (format == CF_DIB) {
        p = ole1::DibPresentation(std::vector<uint8_t>(data, data + length), p.width, p.height);
    } else if (format == CF_BITMAP) {
        // The width and height set above stay in p here; the other two branches replace p whole
        // and pass them on.
        p.kind = "BITMAP";
        p.data.assign(data, data + length);
    } else {
        return false;
    }
    *out = std::move(p);
    return true;
}

}  // namespace olepres
