// LoadBitmap: a module's RT_BITMAP resource (a packed DIB) as a device bitmap.
#include <cstring>

#include "user/internal.h"
#include "win/gdi.h"

namespace {

// Checks a packed DIB (header, colour table, bits) against its size; the offset of the bits,
// or 0 when it does not fit.
size_t packedDibBits(const BYTE* bytes, DWORD size, BITMAPINFOHEADER& h) {
    if (!bytes || size < sizeof h) return 0;
    memcpy(&h, bytes, sizeof h);
    if (h.biSize < sizeof h || h.biSize > size || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return 0;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return 0;
    if (h.biCompression != 0) return 0;  // resources here are uncompressed
    uint64_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    if (h.biBitCount <= 8 && colours > (1u << h.biBitCount)) return 0;
    uint64_t bitsAt = h.biSize + colours * sizeof(RGBQUAD);
    uint64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    uint64_t stride = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    return bitsAt + stride * rows <= size ? static_cast<size_t>(bitsAt) : 0;
}

}  // namespace

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    if (!hdc || !icon) return FALSE;
    const WinResource* r = WinCursorResource(icon);
    if (!r) return TRUE;
    auto* bytes = static_cast<const BYTE*>(r->data);
    BITMAPINFOHEADER h;
    size_t bitsAt = packedDibBits(bytes, r->size, h);
    if (!bitsAt) return TRUE;
    int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    SetDIBitsToDevice(hdc, x, y, h.biWidth, rows, 0, 0, 0, rows, bytes + bitsAt,
                      reinterpret_cast<const BITMAPINFO*>(bytes), DIB_RGB_COLORS);
    return TRUE;
}

HBITMAP LoadBitmap(HINSTANCE hInstance, LPCSTR name) {
    HRSRC r = hInstance ? FindResource(hInstance, name, RT_BITMAP) : nullptr;
    if (!r) return nullptr;
    auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, r)));
    BITMAPINFOHEADER h;
    size_t bitsAt = packedDibBits(bytes, SizeofResource(hInstance, r), h);
    if (!bitsAt) return nullptr;
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);  // a colour bitmap, like the screen
    HBITMAP bm = CreateDIBitmap(screen, reinterpret_cast<const BITMAPINFOHEADER*>(bytes), CBM_INIT, bytes + bitsAt,
                                reinterpret_cast<const BITMAPINFO*>(bytes), DIB_RGB_COLORS);
    DeleteDC(screen);
    return bm;
}
