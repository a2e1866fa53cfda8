// KQDEVEC: drawings stored as native metafiles, print and page passes, the clipboard
// renderings of the selection and the full-screen window.
#include <algorithm>
#include <vector>

#include "bytes/le.h"
#include "kq/kqfilta.h"
#include "kq/vwopt.h"
#include "vec.h"

namespace vec {
namespace {

// Loads a stored metafile into a GDI handle and plays drawings to a printed page, to clipboard
// formats and to a full-screen window. BuildMetafile fills the frame fields of Vec, and the output
// paths build their window and viewport mapping from such fields before they call FullPlay with
// the kind of target. In the print passes, zero60 decides whether PassBegin sets the display up
// and whether DrawPage closes it. RunFullScreen and its window procedure communicate through the
// VF_FULLSCREEN flag.
bool readAt(IOFILE f, LONG at, BYTE* buf, DWORD n) {
    DWORD got = 0;
    return f->Seek(f, 0, at) == 0 && f->Read(f, buf, n, &got) == 0 && got == n;
}

}  // namespace

bool BuildMetafile(VecDisplay* d) {
    Vec& v = *d->v;
    IOFILE f = d->header.file;
    if (!f) return false;
    // The metafile proper begins after a prefix that depends on the format: 22 bytes for 1508, 8
    // for 5006, none otherwise.
    LONG start = d->header.formatId == 1508 ? 22 : d->header.formatId == 5006 ? 8 : 0;
    bool ok = true;
    if (d->header.formatId == 1508) ok = readAt(f, 0, v.placeable, 22);
    ok = ok && readAt(f, start, v.metaHeader, 18);
    uint64_t bytes = static_cast<uint64_t>(le::get32(v.metaHeader + 6)) * 2;
    // The upper limit lets the size pass through the 32-bit casts below unchanged.
    if (!ok || bytes < 18 || bytes > 0x7FFFFFFF) return false;
    // the declared size must lie inside the file before anything is allocated for it
    DWORD end = 0;
    // The test against start comes before the subtraction, which would otherwise wrap in unsigned
    // arithmetic.
    if (f->Seek(f, 2, 0) != 0 || f->Tell(f, &end) != 0 || end < static_cast<DWORD>(start) ||
        bytes > static_cast<uint64_t>(end) - static_cast<DWORD>(start))
        return false;
    std::vector<BYTE> data(static_cast<size_t>(bytes));
    // The record check must come before the walk below and before SetMetaFileBitsEx, since both
    // rely on the record sizes.
    if (!readAt(f, start, data.data(), static_cast<DWORD>(bytes)) || !CheckMetafile(data.data(), data.size())) return false;
    LONG left = 0, top = 0, right = 1000, bottom = 1000, upi = 576;
    if (d->header.formatId == 1508) {
        auto w = [&](int off) { return le::gets16(v.placeable + off); };
        // A units-per-inch value of zero or less falls back to 576.
        left = w(6), top = w(8), right = w(10), bottom = w(12), upi = w(14) > 0 ? w(14) : 576;
    } else {
        // Without a placeable header the frame comes from the window origin and extent records,
        // and the 1000 x 1000 default covers whichever is absent. The walk stops once both have
        // been seen.
        bool org = false, ext = false;
        LONG ex = 1000, ey = 1000;
        for (size_t pos = 18; pos + 10 <= data.size() && !(org && ext);) {
            size_t rec = static_cast<size_t>(le::get32(&data[pos])) * 2;
            WORD fn = le::get16(&data[pos + 4]);
            if (rec < 6 || fn == 0) break;
            // These records store y before x, so the first parameter is the top and the second the
            // left.
            if (fn == 0x20B) org = true, top = le::gets16(&data[pos + 6]), left = le::gets16(&data[pos + 8]);
            if (fn == 0x20C) ext = true, ey = le::gets16(&data[pos + 6]), ex = le::gets16(&data[pos + 8]);
            pos += rec;
        }
        right = left + ex, bottom = top + ey;
    }
    // The handle is created before the frame fields change, so a failure here leaves the previous
    // frame and metafile handle in place.
    HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(data.size()), data.data());
    if (!mf) return false;
    v.frameLeft = left, v.frameTop = top, v.frameRight = right, v.frameBottom = bottom;
    // A zero width or height becomes 100, because these values serve as window extents.
    v.frameWidth = right - left ? right - left : 100;
    v.frameHeight = bottom - top ? bottom - top : 100;
    v.upiX = v.upiY = upi;
    v.xDir = v.yDir = 1;
    v.headerFlags = 0;
    v.metafile = mf;
    v.background = 0x00FFFFFF;
    return true;
}

// Without zero60 this returns 1 and leaves the display untouched. With it, the display is reset
// before the data is taken over and the scale computed.
LRESULT PassBegin(VecDisplay* d, DEPASSREC* rec) {
    Vec& v = *d->v;
    if (!rec->zero60) return 1;
    ResetDisplay(d);
    v.setupPending = false;
    if (d->header.fa) {
        WORD first = 0;
        _CHREADAHEAD(d->header.fa, &d->header.section, &first);
    }
    TakeOverData(d, false);
    ComputeScale(d);
    return 1;
}

LRESULT PageSetup(VecDisplay* d, DEPASSREC* rec) {
    Vec& v = *d->v;
    if (rec->whole) {
        rec->pageLeft = v.frameLeft, rec->pageTop = v.frameTop, rec->pageRight = v.frameRight, rec->pageBottom = v.frameBottom;
    } else {
        // Selection coordinates include the scroll position; taking it off and adding the client
        // origin gives device coordinates. With selLeft 300, clientLeft 10 and scrollX 200 the
        // result is 110.
        POINT pts[2] = {{v.selLeft + v.clientLeft - v.scrollX, v.selTop + v.clientTop - v.scrollY},
                        {v.selRight + v.clientLeft - v.scrollX, v.selBottom + v.clientTop - v.scrollY}};
        HDC dc = GetDC(nullptr);
        // The screen DC only borrows the display's mapping for the conversion, so its state is
        // saved and restored around it.
        SaveDC(dc);
        SetDisplayMapping(d, dc);
        DPtoLP(dc, pts, 2);
        RestoreDC(dc, -1);
        ReleaseDC(nullptr, dc);
        rec->pageLeft = pts[0].x, rec->pageTop = pts[0].y, rec->pageRight = pts[1].x, rec->pageBottom = pts[1].y;
    }
    // Only option value 2 stretches; others, including the default 1, keep the aspect ratio.
    rec->mapping = GetOption(d, VWOPT_VECPRINTASPECT, 1) == 2 ? DEPM_STRETCH : DEPM_ASPECT;
    rec->border = static_cast<WORD>(GetOption(d, VWOPT_VECPRINTBORDER, 0));
    return 1;
}

LRESULT DrawPage(VecDisplay* d, DEPASSREC* rec) {
    Vec& v = *d->v;
    DEDRAWINFO* info = d->header.drawInfo;
    HDC dc = info ? info->outputDC : nullptr;
    if (!dc) return 0;
    int kind = info->outputKind == 2 ? KIND_SCREEN : info->outputKind == 3 ? KIND_METAFILE : KIND_PRINTER;
    int count = 0;
    HPALETTE pal = MakePalette(d, kind != KIND_PRINTER, &count);
    if (pal) {
        SelectPalette(dc, pal, FALSE);
        RealizePalette(dc);
    }
    if (v.metafile && !rec->whole) {
        // The frame's device rectangle has to be computed under the caller's mapping before
        // SetMapMode replaces it. The new mapping then makes the frame fill that same rectangle.
        POINT pts[2] = {{v.frameLeft, v.frameTop}, {v.frameRight, v.frameBottom}};
        LPtoDP(dc, pts, 2);
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowOrg(dc, v.frameLeft, v.frameTop);
        SetWindowExt(dc, v.frameWidth, v.frameHeight);
        SetViewportOrg(dc, pts[0].x, pts[0].y);
        SetViewportExt(dc, pts[1].x - pts[0].x, pts[1].y - pts[0].y);
    }
    // FullPlay runs with the palette made for this target in v.palette; the display's own palette
    // is put back afterwards.
    HPALETTE previous = v.palette;
    v.palette = pal;
    FullPlay(d, dc, d->header.drawRegion, kind);
    v.palette = previous;
    // The palette must leave the DC before it is deleted, here or by the receiver of deleteObject.
    if (pal) SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    if (rec->zero60) {
        // With zero60 the palette passes to the caller through the record; in the other branch it
        // is deleted here and the field is cleared.
        rec->deleteObject = pal;
        CloseDisplay(d);
    } else {
        rec->deleteObject = nullptr;
        if (pal) DeleteObject(pal);
    }
    return 0;
}

namespace {

// Builds one movable block holding the header, the colour table and the pixel rows. Returns null
// on failure; otherwise the caller owns the block.
HGLOBAL packedDib(HBITMAP bm, HPALETTE pal) {
    BITMAP info{};
    if (!GetObject(bm, sizeof info, &info)) return nullptr;
    int bits = info.bmPlanes * info.bmBitsPixel;
    // Depths above 8 bits are stored as 24 bits without a colour table; 4 bits keep a table of 16
    // entries.
    int count = bits > 8 ? 24 : bits;
    DWORD colours = count > 8 ? 0 : 1u << count;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, which take 16 bytes.
    DWORD stride = (static_cast<DWORD>(count) * info.bmWidth + 31) / 32 * 4;
    DWORD image = stride * static_cast<DWORD>(info.bmHeight);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 4 * colours + image);
    if (!h) return nullptr;
    auto* bi = static_cast<BITMAPINFO*>(GlobalLock(h));
    bi->bmiHeader.biSize = 40;
    bi->bmiHeader.biWidth = info.bmWidth;
    bi->bmiHeader.biHeight = info.bmHeight;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(count);
    bi->bmiHeader.biSizeImage = image;
    bi->bmiHeader.biClrUsed = colours;
    HDC screen = GetDC(nullptr);
    // GetDIBits translates palette indices through the palette selected in this DC, so it has to
    // be realized first.
    HPALETTE old = pal ? SelectPalette(screen, pal, FALSE) : nullptr;
    if (pal) RealizePalette(screen);
    // GetDIBits requires that the bitmap is not selected into a DC; RenderFormat deselects it
    // before calling.
    int lines = GetDIBits(screen, bm, 0, static_cast<UINT>(info.bmHeight), reinterpret_cast<BYTE*>(bi) + 40 + 4 * colours, bi,
                          DIB_RGB_COLORS);
    if (old) SelectPalette(screen, old, FALSE);
    ReleaseDC(nullptr, screen);
    GlobalUnlock(h);
    if (!lines) {
        GlobalFree(h);
        return nullptr;
    }
    return h;
}

}  // namespace

// On success the result is 1 and rec->data holds a handle that is not freed here; otherwise the
// result is 0 and rec->data is null.
LRESULT RenderFormat(VecDisplay* d, DERENDERREC* rec) {
    Vec& v = *d->v;
    rec->data = nullptr;
    if (rec->format == VWCF_BITMAP || rec->format == VWCF_DIB) {
        HDC screen = GetDC(d->header.display);
        HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
        // Both selection edges are included, so 10 to 19 is 10 pixels wide.
        LONG w = v.selRight - v.selLeft + 1, h = v.selBottom - v.selTop + 1;
        // The bitmap is created from the screen DC because a new memory DC holds a monochrome
        // bitmap, and a bitmap compatible with that would be monochrome too.
        HBITMAP bm = mem && w > 0 && h > 0 ? CreateCompatibleBitmap(screen, w, h) : nullptr;
        if (screen) ReleaseDC(d->header.display, screen);
        if (!bm) {
            if (mem) DeleteDC(mem);
            return 0;
        }
        HGDIOBJ oldBm = SelectObject(mem, bm);
        if (v.palette) {
            SelectPalette(mem, v.palette, FALSE);
            RealizePalette(mem);
        }
        // The high byte 0x02 asks GDI for the nearest colour in the selected palette.
        HBRUSH white = CreateSolidBrush(v.palette ? 0x02FFFFFF : 0x00FFFFFF);
        HGDIOBJ oldBrush = SelectObject(mem, white);
        // A new bitmap has undefined contents, so it is filled first, while the mapping still
        // counts in pixels.
        PatBlt(mem, 0, 0, w, h, PATCOPY);
        SelectObject(mem, oldBrush);
        DeleteObject(white);
        SetMapMode(mem, MM_ANISOTROPIC);
        SetWindowExt(mem, v.windowExtX, v.windowExtY);
        SetViewportExt(mem, v.viewWidth, v.viewHeight);
        SetWindowOrg(mem, v.frameLeft, v.frameTop);
        // Moves the origin so that the selection's top left corner lands on pixel (0, 0).
        SetViewportOrg(mem, -v.selLeft, -v.selTop);
        FullPlay(d, mem, nullptr, KIND_BITMAP);
        // The bitmap must be out of the memory DC before it is read as a DIB or handed over.
        SelectObject(mem, oldBm);
        DeleteDC(mem);
        if (rec->format == VWCF_BITMAP) {
            rec->data = reinterpret_cast<HGLOBAL>(bm);
            return 1;
        }
        rec->data = packedDib(bm, v.palette);
        DeleteObject(bm);
        return rec->data ? 1 : 0;
    }
    if (rec->format == VWCF_PALETTE) {
        if (!v.palette) return 0;
        PALETTEENTRY e[256];
        UINT n = GetPaletteEntries(v.palette, 0, 256, e);
        if (!n) return 0;
        // LOGPALETTE already contains one entry, so the buffer has room for one more than is used.
        std::vector<BYTE> buf(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * n);
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = static_cast<WORD>(n);
        for (UINT i = 0; i < n; ++i) lp->palPalEntry[i] = PALETTEENTRY{e[i].peRed, e[i].peGreen, e[i].peBlue, 0};
        HPALETTE copy = CreatePalette(lp);
        rec->data = reinterpret_cast<HGLOBAL>(copy);
        return copy ? 1 : 0;
    }
    if (rec->format == VWCF_METAFILE) {
        // The metafile plays without the selection offset used for bitmaps, so it is offered only
        // when VF_ALL is set.
        if (!(v.flags & VF_ALL)) return 0;
        HDC mf = CreateMetaFile(nullptr);
        if (!mf) return 0;
        SetMapMode(mf, MM_ANISOTROPIC);
        SetWindowExt(mf, v.windowExtX, v.windowExtY);
        SetWindowOrg(mf, v.frameLeft, v.frameTop);
        if (v.palette) {
            SelectPalette(mf, v.palette, FALSE);
            RealizePalette(mf);
        }
        FullPlay(d, mf, nullptr, KIND_METAFILE);
        HMETAFILE h = CloseMetaFile(mf);
        if (!h) return 0;
        HGLOBAL pict = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(METAFILEPICT));
        if (!pict) {
            DeleteMetaFile(h);
            return 0;
        }
        auto* mp = static_cast<METAFILEPICT*>(GlobalLock(pict));
        mp->mm = MM_ANISOTROPIC;
        // METAFILEPICT extents are in hundredths of a millimetre, 2540 to the inch: a width of
        // 1152 at 576 units per inch gives 5080. The 64-bit product avoids overflow, and the lower
        // bound of 1 avoids division by zero.
        mp->xExt = static_cast<int>(static_cast<int64_t>(v.frameWidth) * 2540 / std::max<LONG>(v.upiX, 1));
        mp->yExt = static_cast<int>(static_cast<int64_t>(v.frameHeight) * 2540 / std::max<LONG>(v.upiY, 1));
        mp->hMF = h;
        GlobalUnlock(pict);
        rec->data = pict;
        return 1;
    }
    return 0;
}

// ---- Full screen -----------------------------------------------------------------------
void RunFullScreen(VecDisplay* d) {
    Vec& v = *d->v;
    WNDCLASS wc{};
    bool registered = GetClassInfo(nullptr, "ZRMFullScreen", &wc);
    if (!registered) {
        wc = WNDCLASS{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = ZRMFULLSCREENWNDPROC;
        // The extra window bytes hold the VecDisplay pointer that the window procedure stores on
        // WM_NCCREATE.
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        wc.lpszClassName = "ZRMFullScreen";
        RegisterClass(&wc);
    }
    // The last argument reaches the window procedure as lpCreateParams.
    HWND w = CreateWindow("ZRMFullScreen", "", WS_POPUP | WS_VISIBLE, 0, 0, v.screenWidth, v.screenHeight,
                          d->header.display, nullptr, nullptr, d);
    if (!w) {
        UnregisterClass("ZRMFullScreen", nullptr);
        return;
    }
    v.fullScreen = w;
    v.flags |= VF_FULLSCREEN;
    SetFocus(w);
    MSG msg;
    bool quit = false;
    WPARAM quitCode = 0;
    // This nested loop runs until the window procedure clears the flag on a key or mouse press, so
    // the caller is blocked meanwhile.
    while (v.flags & VF_FULLSCREEN) {
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        BOOL got = GetMessage(&msg, nullptr, 0, 0);
        if (got == -1) break;  // nothing can arrive any more
        if (!got) {
            // A quit request ends the loop and is posted again for the caller's loop.
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        // Queued messages for other windows are removed and dropped, except painting ones. Those
        // windows can still redraw but receive no posted input.
        if (msg.hwnd == w || msg.message == WM_PAINT || msg.message == WM_ERASEBKGND) DispatchMessage(&msg);
    }
    // The quit and error exits leave the loop with the flag still set.
    v.flags &= ~VF_FULLSCREEN;
    DestroyWindow(w);
    v.fullScreen = nullptr;
    UnregisterClass("ZRMFullScreen", nullptr);
    // Posted only after the window is gone, with the original exit code.
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace vec

using namespace vec;

// Draws the picture on WM_PAINT and ends the full-screen loop on input. The display pointer is
// tested before use because messages can arrive before WM_NCCREATE has stored it.
extern "C" LRESULT ZRMFULLSCREENWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            // The default result must be returned, since a zero from WM_NCCREATE cancels the
            // window's creation.
            return DefWindowProc(hwnd, msg, wParam, lParam);
        }
        case WM_PAINT: {
            auto* d = reinterpret_cast<VecDisplay*>(GetWindowLongPtr(hwnd, 0));
            PAINTSTRUCT ps;
            // BeginPaint and EndPaint run even without a display; otherwise the update region
            // would stay invalid and WM_PAINT would keep coming.
            HDC dc = BeginPaint(hwnd, &ps);
            if (d && d->v && dc) {
                Vec& v = *d->v;
                if (v.palette) {
                    SelectPalette(dc, v.palette, TRUE);
                    RealizePalette(dc);
                }
                int64_t sw = v.screenWidth, sh = v.screenHeight, fw = std::max<LONG>(v.frameWidth, 1), fh = std::max<LONG>(v.frameHeight, 1);
                int64_t w, h, x = 0, y = 0;
                // Cross products compare the aspect ratios without division. A square 1000 x 1000
                // frame on a 1920 x 1080 screen becomes 1080 x 1080 with x = 420, centred between
                // side margins.
                if (fw * sh <= fh * sw) h = sh, w = fw * sh / fh, x = (sw - w) / 2;
                else w = sw, h = fh * sw / fw, y = (sh - h) / 2;
                // The mapping mode comes first because GDI ignores extent calls in fixed-scale
                // modes.
                SetMapMode(dc, MM_ANISOTROPIC);
                SetWindowExt(dc, v.windowExtX, v.windowExtY);
                SetViewportExt(dc, static_cast<int>(w), static_cast<int>(h));
                SetViewportOrg(dc, static_cast<int>(x), static_cast<int>(y));
                SetWindowOrg(dc, v.frameLeft, v.frameTop);
                FullPlay(d, dc, nullptr, KIND_SCREEN);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_KEYDOWN: case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: {
            auto* d = reinterpret_cast<VecDisplay*>(GetWindowLongPtr(hwnd, 0));
            // Only the flag is cleared here; RunFullScreen sees it once DispatchMessage returns
            // and then destroys the window.
            if (d && d->v) d->v->flags &= ~VF_FULLSCREEN;
            return 0;
        }
        default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}
