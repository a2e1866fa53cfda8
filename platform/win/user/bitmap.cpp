// LoadBitmap: a module's RT_BITMAP resource (a packed DIB) as a device bitmap.
#include <cstring>

#include "user/internal.h"
#include "win/gdi.h"

HBITMAP LoadBitmap(HINSTANCE hInstance, LPCSTR name) {
    HRSRC r = hInstance ? FindResource(hInstance, name, RT_BITMAP) : nullptr;
    if (!r) return nullptr;
    auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, r)));
    DWORD size = SizeofResource(hInstance, r);
    BITMAPINFOHEADER h;
    if (!bytes || size < sizeof h) return nullptr;
    memcpy(&h, bytes, sizeof h);
    if (h.biSize < sizeof h || h.biSize > size || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return nullptr;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return nullptr;
    if (h.biCompression != 0) return nullptr;  // resources here are uncompressed
    uint64_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    if (h.biBitCount <= 8 && colours > (1u << h.biBitCount)) return nullptr;
    uint64_t bitsAt = h.biSize + colours * sizeof(RGBQUAD);
    uint64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    uint64_t stride = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    if (bitsAt + stride * rows > size) return nullptr;
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);  // a colour bitmap, like the screen
    HBITMAP bm = CreateDIBitmap(screen, reinterpret_cast<const BITMAPINFOHEADER*>(bytes), CBM_INIT, bytes + bitsAt,
                                reinterpret_cast<const BITMAPINFO*>(bytes), DIB_RGB_COLORS);
    DeleteDC(screen);
    return bm;
}
