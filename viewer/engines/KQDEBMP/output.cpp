// KQDEBMP output paths: the clipboard formats of the selection, print and page passes, and
// the full-screen pop-up.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bmp.h"
#include "kq/kqdebmp.h"
#include "kq/kqutil.h"

namespace bmp {

namespace {

// Delivers the image outside its normal window: as clipboard bitmap, DIB or palette, as a printed
// page, and in a full-screen pop-up. Clipboard bitmaps and the pop-up draw the prepared tiles in
// the current orientation, while deeper DIBs and printing go back to the chunk rows, which are
// unturned and counted from the bottom. For a pass, passBegin stores the unturned rectangle in the
// caller's block, pageSetup and drawPage read it back, and drawPage closes a display that was
// opened nested. The pop-up runs a message loop in fullScreen, which its window procedure ends by
// clearing VF_FULLSCREEN.
struct PassBlock {
    LONG left, top, right, bottom;  // unturned image units (16-bit values)
};

// A device bitmap of the selection at one pixel per image pixel, drawn through `mem`.
HBITMAP selectionBitmap(Display* d, HDC screen, HDC mem) {
    LONG w = d->sel.right - d->sel.left, h = d->sel.bottom - d->sel.top;
    if (w <= 0 || h <= 0) return nullptr;
    HBITMAP bm = CreateCompatibleBitmap(screen, int(w), int(h));
    if (!bm) return nullptr;
    POINT old;
    // With the window origin at the selection's corner, drawTiles can keep using image coordinates
    // while the output starts at 0,0 of the bitmap.
    SetWindowOrgEx(mem, int(d->sel.left), int(d->sel.top), &old);
    HGDIOBJ prev = SelectObject(mem, bm);
    drawTiles(d, mem, d->sel);
    // The bitmap must leave the DC before it is returned, because GetDIBits in packedDib requires
    // one that is not selected. The caller owns it from here.
    SelectObject(mem, prev);
    SetWindowOrgEx(mem, old.x, old.y, nullptr);
    return bm;
}

// Size of the colour table at four bytes an entry. A biClrUsed of 0 means the full table for the
// depth: 8 bits give 256 entries and 1024 bytes, 4 bits give 64 bytes. At 24 bits there is no
// table.
size_t colourBytes(const Display* d) {
    if (d->bits == 24) return 0;
    DWORD n = d->imageHeader->bmiHeader.biClrUsed;
    return 4 * size_t(n ? n : DWORD(1) << d->bits);
}

// Rows of the unturned rectangle `u` copied from the chunks, at the engine's depth.
bool copyRows(Display* d, RECT u, BYTE* out, DWORD stride) {
    CHSECTIONINFO s;
    readSection(d, &s);
    const auto* table = s.chunkTable ? static_cast<const CHCHUNKINFO*>(GlobalLock(s.chunkTable)) : nullptr;
    if (!table) return false;
    // Converts the top-down rectangle to bottom-up rows: with declH 100, top 10 and bottom 30
    // become rows 70 up to, but not including, 90.
    LONG firstRow = LONG(d->declH) - u.bottom;  // rows counted from the bottom
    LONG endRow = LONG(d->declH) - u.top;
    bool ok = true;
    WORD count = std::min<WORD>(s.completedChunks, s.chunkCapacity);
    for (WORD c = 0; c < count && ok; ++c) {
        const CHCHUNKINFO& info = table[c];
        LONG c0 = info.bitmap.firstLine, c1 = c0 + info.bitmap.lines;
        LONG x0 = info.bitmap.x, x1 = x0 + info.bitmap.width;
        LONG r0 = std::max(c0, firstRow), r1 = std::min(c1, endRow);
        LONG l = std::max(x0, u.left), r = std::min(x1, u.right);
        // Chunks outside the rectangle are skipped. Parts that no chunk covers keep what the
        // buffer held, which packedDib has zeroed.
        if (r0 >= r1 || l >= r) continue;
        BYTE* rows = chunkRows(d, c, info, false);
        if (!rows) {
            ok = false;
            break;
        }
        DWORD cs = rowStride(info.bitmap.width, d->bits);
        for (LONG row = r0; row < r1; ++row) {
            const BYTE* src = rows + size_t(row - c0) * cs;
            BYTE* dst = out + size_t(row - firstRow) * stride;
            // Whole-byte pixels are copied a row at a time. Below 8 bits several pixels share a
            // byte, and the left edge can fall on different bit positions in source and target, so
            // pixels move singly.
            if (d->bits >= 8) {
                DWORD px = d->bits / 8;
                std::memcpy(dst + size_t(l - u.left) * px, src + size_t(l - x0) * px, size_t(r - l) * px);
            } else {
                for (LONG x = l; x < r; ++x) setPixel(dst, DWORD(x - u.left), d->bits, getPixel(src, DWORD(x - x0), d->bits));
            }
        }
        // Every block from chunkRows is given back here; a failed one leaves the loop early but
        // still reaches the unlock below.
        freeRows(rows);
    }
    GlobalUnlock(s.chunkTable);
    return ok;
}

// Builds header, colour table and rows in one global block, which the caller then owns. On failure
// the result is null and the size stays 0.
HGLOBAL packedDib(Display* d, DWORD* size) {
    *size = 0;
    LONG sw = d->sel.right - d->sel.left, sh = d->sel.bottom - d->sel.top;
    if (sw <= 0 || sh <= 0 || !d->imageHeader) return nullptr;
    size_t head = 40 + colourBytes(d);
    // One-bit images are drawn into a bitmap and read back with GetDIBits. drawTiles works in the
    // current orientation, so this branch needs no turning of its own.
    if (d->bits == 1) {
        HDC screen = GetDC(d->h.display);
        HDC mem = CreateCompatibleDC(screen);
        HPALETTE p1 = d->palette ? SelectPalette(screen, d->palette, TRUE) : nullptr;
        HPALETTE p2 = d->palette ? SelectPalette(mem, d->palette, TRUE) : nullptr;
        HBITMAP bm = selectionBitmap(d, screen, mem);
        HGLOBAL h = nullptr;
        if (bm) {
            DWORD stride = rowStride(DWORD(sw), 1);
            // 48 is the 40-byte header plus two colour entries of four bytes.
            size_t n = 48 + size_t(stride) * DWORD(sh);
            h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(n));
            if (h) {
                auto* p = static_cast<BYTE*>(GlobalLock(h));
                std::memcpy(p, d->imageHeader, 48);
                auto* bi = reinterpret_cast<BITMAPINFO*>(p);
                bi->bmiHeader.biWidth = sw;
                bi->bmiHeader.biHeight = sh;
                bi->bmiHeader.biClrUsed = 2;
                GetDIBits(mem, bm, 0, UINT(sh), p + 48, bi, DIB_RGB_COLORS);
                GlobalUnlock(h);
                *size = DWORD(n);
            }
            DeleteObject(bm);
        }
        if (p2) SelectPalette(mem, p2, TRUE);
        if (p1) SelectPalette(screen, p1, TRUE);
        DeleteDC(mem);
        ReleaseDC(d->h.display, screen);
        return h;
    }
    // The selection is in turned coordinates but the chunks are not, so it is mapped back before
    // rows are copied.
    RECT u = unturn(d->sel, d->rotation, d->extentW, d->extentH);
    DWORD uw = DWORD(u.right - u.left), uh = DWORD(u.bottom - u.top);
    DWORD stride = rowStride(uw, d->bits);
    std::vector<BYTE> rows;
    try {
        // Zero filling gives a defined value to row padding and to areas whose chunks have not
        // arrived.
        rows.assign(size_t(stride) * uh, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!copyRows(d, u, rows.data(), stride)) return nullptr;
    DWORD w = uw, h = uh;
    // Bit 0 of the rotation asks for a quarter turn and bit 1 for a half turn. Rotation 3 has
    // both: 90 and then 180 degrees make 270. A 30 by 20 selection becomes 20 by 30 in the first
    // step, and the half turn must use those new sizes.
    if (d->rotation & 1) {
        std::vector<BYTE> turned;
        try {
            turned.assign(size_t(rowStride(uh, d->bits)) * uw, 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        quarterTurn(rows.data(), turned.data(), uw, uh, d->bits);
        rows.swap(turned);
        std::swap(w, h);
    }
    if (d->rotation & 2) halfTurn(rows.data(), rowStride(w, d->bits), w, h, d->bits);
    size_t n = head + rows.size();
    // No zero fill is needed because the header and the rows together write all n bytes.
    HGLOBAL hb = GlobalAlloc(GMEM_MOVEABLE, DWORD(n));
    if (!hb) return nullptr;
    auto* p = static_cast<BYTE*>(GlobalLock(hb));
    std::memcpy(p, d->imageHeader, head);
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    // Width and height are always replaced, since the shared header does not describe the
    // selection and drawPage rewrites its size for each chunk.
    bi->biWidth = LONG(w);
    bi->biHeight = LONG(h);
    bi->biBitCount = d->bits;
    std::memcpy(p + head, rows.data(), rows.size());
    GlobalUnlock(hb);
    *size = DWORD(n);
    return hb;
}

}  // namespace

// Answers the length of the rendered data, or 0 with null data when the format is unknown or
// rendering fails. What it puts in rec->data is a new object that passes to the caller.
LRESULT renderFormat(Display* d, DERENDERREC* rec) {
    if (!rec) return 0;
    rec->data = nullptr;
    rec->length = 0;
    if (rec->format == VWCF_BITMAP) {
        HDC screen = GetDC(d->h.display);
        HDC mem = CreateCompatibleDC(screen);
        HPALETTE p1 = d->palette ? SelectPalette(screen, d->palette, TRUE) : nullptr;
        HPALETTE p2 = d->palette ? SelectPalette(mem, d->palette, TRUE) : nullptr;
        if (d->palette) RealizePalette(screen);
        HBITMAP bm = selectionBitmap(d, screen, mem);
        // Palettes are put back before the DCs go, and this happens before the null test so that a
        // failed bitmap leaks neither.
        if (p2) SelectPalette(mem, p2, TRUE);
        if (p1) SelectPalette(screen, p1, TRUE);
        DeleteDC(mem);
        ReleaseDC(d->h.display, screen);
        if (!bm) return 0;
        // This is a bitmap handle carried in an HGLOBAL field, not global memory, so it must not
        // be locked or freed as such.
        rec->data = reinterpret_cast<HGLOBAL>(bm);
        rec->length = 14;
        return 14;
    }
    if (rec->format == VWCF_DIB) {
        DWORD size = 0;
        rec->data = packedDib(d, &size);
        rec->length = rec->data ? size : 0;
        return LRESULT(rec->length);
    }
    if (rec->format == VWCF_PALETTE) {
        if (!d->palette) return 0;
        WORD n = 0;
        // For a palette, GetObject yields just the entry count, as a WORD.
        GetObject(d->palette, sizeof n, &n);
        // Four bytes of version and count, four for each entry, and four spare: 256 entries take
        // 1032 bytes.
        std::vector<BYTE> block(size_t(n + 2) * 4, 0);
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = n;
        GetPaletteEntries(d->palette, 0, n, lp->palPalEntry);
        // The receiver gets its own copy, so freeing d->palette when the display closes does not
        // affect it.
        HPALETTE copy = CreatePalette(lp);
        if (!copy) return 0;
        rec->data = reinterpret_cast<HGLOBAL>(copy);
        rec->length = DWORD(n + 2) * 4;
        return LRESULT(rec->length);
    }
    return 0;
}

LRESULT passBegin(Display* d, DEPASSREC* p) {
    if (!p || !p->passBlock) return 0;
    // A set zero60 opens the display nested for this pass, and drawPage closes it again. The
    // nested open clears selExists, so such a pass covers the whole image.
    if (p->zero60) openDisplay(d, true);
    auto* b = static_cast<PassBlock*>(p->passBlock);
    RECT r{0, 0, d->extentW, d->extentH};
    if (!p->whole && d->selExists && !p->zero60) r = d->sel;
    // Stored unturned because drawPage places the chunks as they are held, without rotation.
    r = unturn(r, d->rotation, d->extentW, d->extentH);
    // The private block holds 16-bit values.
    auto* w = reinterpret_cast<SHORT*>(b);
    w[0] = SHORT(r.left), w[1] = SHORT(r.top), w[2] = SHORT(r.right), w[3] = SHORT(r.bottom);
    return 1;
}

namespace {
RECT passRect(const DEPASSREC* p) {
    // Reading back as WORD undoes the sign of the SHORT storage: 40000 is kept as -25536 and comes
    // back as 40000.
    const auto* w = static_cast<const SHORT*>(p->passBlock);
    return RECT{WORD(w[0]), WORD(w[1]), WORD(w[2]), WORD(w[3])};
}
}  // namespace

LRESULT pageSetup(Display* d, DEPASSREC* p) {
    if (!p || !p->passBlock) return 0;
    RECT r = passRect(p);
    // The page rectangle is the source rectangle itself, so drawPage can draw in image units and
    // leave the scaling to the mapping.
    p->pageLeft = r.left;
    p->pageTop = r.top;
    p->pageRight = r.right;
    p->pageBottom = r.bottom;
    p->mapping = getOption(d, VWOPT_BMPPRINTASPECT) == 2 ? DEPM_STRETCH : DEPM_ASPECT;
    p->zero60 = 0;
    p->border = WORD(getOption(d, VWOPT_BMPPRINTBORDER) != 0);
    return 0;
}

LRESULT drawPage(Display* d, DEPASSREC* p) {
    if (!p || !p->passBlock) return 0;
    bool nest = nested(d);
    p->deleteObject = nullptr;
    HDC dc = d->h.drawInfo ? d->h.drawInfo->outputDC : nullptr;
    RECT want = passRect(p);
    if (dc && d->imageHeader) {
        HPALETTE old = d->palette ? SelectPalette(dc, d->palette, TRUE) : nullptr;
        if (d->palette) RealizePalette(dc);
        SetStretchBltMode(dc, COLORONCOLOR);
        CHSECTIONINFO s;
        readSection(d, &s);
        // Walks the chunks in order and waits for each one that is not complete, so printing can
        // start before the image has been read to its end.
        for (WORD c = 0; c < s.chunkCapacity; ++c) {
            // Chunks not yet read are read now.
            for (int guard = 0; guard < 100000; ++guard) {
                // The section is read afresh on each turn because reading ahead can change the
                // chunk count and the table.
                readSection(d, &s);
                bool have = false;
                if (s.chunkTable && c < s.completedChunks) {
                    const auto* t = static_cast<const CHCHUNKINFO*>(GlobalLock(s.chunkTable));
                    have = t[c].flags & CHCF_COMPLETE;
                    GlobalUnlock(s.chunkTable);
                }
                // Waiting ends when the chunk is complete, when reading is stopped or when there
                // is no way to read on; the guard bounds it otherwise.
                if (have || d->h.stopReading || !d->h.readMeAhead) break;
                d->h.readMeAhead(&d->h);
            }
            // A chunk that never arrived ends the drawing, and what has been drawn so far stands.
            if (c >= s.completedChunks || !s.chunkTable) break;
            const auto* t = static_cast<const CHCHUNKINFO*>(GlobalLock(s.chunkTable));
            // The entry is copied so that the table is unlocked before chunkRows runs.
            CHCHUNKINFO info = t[c];
            GlobalUnlock(s.chunkTable);
            LONG top = LONG(d->declH) - info.bitmap.firstLine - info.bitmap.lines;
            RECT cr{info.bitmap.x, top, LONG(info.bitmap.x) + info.bitmap.width, LONG(d->declH) - info.bitmap.firstLine};
            RECT ix;
            if (!IntersectRect(&ix, &cr, &want)) continue;
            BYTE* rows = chunkRows(d, c, info, false);
            if (!rows) break;
            BITMAPINFOHEADER& ih = d->imageHeader->bmiHeader;
            // The header has to describe the chunk's block and not the image, or StretchDIBits
            // would use the wrong row length.
            ih.biWidth = info.bitmap.width;
            ih.biHeight = info.bitmap.lines;
            LONG w = ix.right - ix.left, h = ix.bottom - ix.top;
            // The source y of a bottom-up DIB counts from its lowest row: for a chunk at 80 to 100
            // cut at 90, it is 100 - 90 = 10. Source and target sizes are equal, so any scaling
            // comes from the DC's mapping.
            StretchDIBits(dc, int(ix.left), int(ix.top), int(w), int(h), int(ix.left - cr.left), int(cr.bottom - ix.bottom),
                          int(w), int(h), rows, d->imageHeader, DIB_RGB_COLORS, SRCCOPY);
            freeRows(rows);
        }
        if (old) SelectPalette(dc, old, TRUE);
    }
    // The drawn area is reported as top, left, bottom, right, unlike the order in the pass block.
    p->drawn[0] = want.top, p->drawn[1] = want.left, p->drawn[2] = want.bottom, p->drawn[3] = want.right;
    if (nest) closeDisplay(d);
    return 0;
}

// ---- Full screen ----

namespace {

constexpr char kClass[] = "ZRBFullScreen";

// The Display pointer sits in the window's extra bytes at offset 0 and is null until WM_NCCREATE
// has stored it.
Display* popupDisplay(HWND w) { return reinterpret_cast<Display*>(GetWindowLongPtr(w, 0)); }

// Only clears the flag; the loop in fullScreen notices and destroys the window, so the window
// procedure never destroys it while handling a message.
void endFullScreen(Display* d) { d->viewFlags &= ~VF_FULLSCREEN; }

}  // namespace

// Shows the pop-up and does not return until it is closed. The flag test at the top keeps a second
// call from nesting another loop.
void fullScreen(Display* d) {
    if (d->viewFlags & VF_FULLSCREEN) return;
    HINSTANCE inst = GetModuleHandle("KQDEBMP");
    WNDCLASS wc{};
    // The class is registered on first use and found again on later calls. Its extra bytes must
    // have room for one pointer.
    if (!GetClassInfo(inst, kClass, &wc)) {
        wc = WNDCLASS{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = ZRBWFULLSCREENWNDPROC;
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.hInstance = inst;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        wc.lpszClassName = kClass;
        RegisterClass(&wc);
    }
    HWND w = CreateWindow(kClass, "", WS_POPUP | WS_VISIBLE, 0, 0, d->screenW, d->screenH, d->h.display, nullptr, inst, d);
    if (!w) return;
    d->fullScreen = w;
    d->viewFlags |= VF_FULLSCREEN;
    // A smaller image is centred and a larger one starts at 0 and can scroll: 800 wide on a 1920
    // screen gives an offset of 560.
    d->fsOffX = SHORT(d->viewW < d->screenW ? (d->screenW - d->viewW) / 2 : 0);
    d->fsOffY = SHORT(d->viewH < d->screenH ? (d->screenH - d->viewH) / 2 : 0);
    d->fsScrollX = d->fsScrollY = 0;
    while (d->viewFlags & VF_FULLSCREEN) {
        UpdateWindow(w);
        SetFocus(w);
        MSG m;
        // While tiles are still growing and no message waits, the time goes into reading ahead.
        // PM_NOREMOVE leaves a waiting message for GetMessage below.
        if (!(d->viewFlags & VF_READY) && !PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!d->h.stopReading && d->h.readMeAhead) {
                d->h.readMeAhead(&d->h);
                UpdateWindow(w);
                continue;
            }
        }
        BOOL got = GetMessage(&m, nullptr, 0, 0);
        if (got == 0) {
            // The application is quitting: the message stays for its own loop.
            PostQuitMessage(int(m.wParam));
            break;
        }
        if (got < 0) break;
        // Input for other windows is taken off the queue but not dispatched, which makes the
        // pop-up modal; painting still goes through for all windows.
        if (m.hwnd == w || m.message == WM_PAINT || m.message == WM_ERASEBKGND) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    // Repeated here because the loop can also end by break, with the flag still set.
    d->viewFlags &= ~VF_FULLSCREEN;
    DestroyWindow(w);
    d->fullScreen = nullptr;
    SetFocus(d->h.display);
}

}  // namespace bmp

using namespace bmp;

extern "C" LRESULT ZRBWFULLSCREENWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    Display* d = popupDisplay(hwnd);
    // Messages that come before the pointer is stored get default handling.
    if (!d) return DefWindowProc(hwnd, msg, wParam, lParam);
    bool ready = d->viewFlags & VF_READY;
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            HPALETTE old = d->palette ? SelectPalette(dc, d->palette, FALSE) : nullptr;
            if (d->palette) RealizePalette(dc);
            // An image point appears at its position plus the centring offset minus the scroll
            // position.
            SetViewportOrgEx(dc, d->fsOffX - d->fsScrollX, d->fsOffY - d->fsScrollY, nullptr);
            RECT r = ps.rcPaint;
            // The reverse mapping turns the paint rectangle into image units: with offset 0 and
            // scroll 300, a left edge of 0 becomes 300.
            if (ready) OffsetRect(&r, d->fsScrollX - d->fsOffX, d->fsScrollY - d->fsOffY);
            else OffsetRect(&r, -d->fsOffX, -d->fsOffY);
            // Cutting to the view extents leaves the background around a centred image alone.
            r.right = std::min<LONG>(r.right, d->viewW);
            r.bottom = std::min<LONG>(r.bottom, d->viewH);
            if (r.left < r.right && r.top < r.bottom) drawTiles(d, dc, r);
            if (old) SelectPalette(dc, old, TRUE);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_KEYDOWN: {
            bool nav = wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_END || wParam == VK_HOME ||
                       wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN;
            // Any key outside the navigation set closes the pop-up, and this works before the
            // image is ready.
            if (!nav) {
                endFullScreen(d);
                return 0;
            }
            if (!ready) return 0;
            LONG x = d->fsScrollX, y = d->fsScrollY;
            LONG maxX = std::max<LONG>(0, LONG(d->viewW) - d->screenW), maxY = std::max<LONG>(0, LONG(d->viewH) - d->screenH);
            // An axis scrolls only if its offset is 0, that is, if the image is not centred on it.
            bool canX = d->fsOffX == 0, canY = d->fsOffY == 0;
            switch (wParam) {
                case VK_PRIOR: if (canY) y -= d->screenH; break;
                case VK_NEXT: if (canY) y += d->screenH; break;
                case VK_UP: if (canY) y -= 10; break;
                case VK_DOWN: if (canY) y += 10; break;
                case VK_LEFT: if (canX) x -= 10; break;
                case VK_RIGHT: if (canX) x += 10; break;
                case VK_END:
                    if (canX) x = maxX;
                    if (canY) y = maxY;
                    break;
                case VK_HOME:
                    if (canX) x = 0;
                    if (canY) y = 0;
                    break;
                default: break;
            }
            // Limits a step to the image: with viewH 1500 and screenH 1080 the maximum is 420, so
            // Page Down from 0 stops at 420.
            x = std::clamp<LONG>(x, 0, maxX);
            y = std::clamp<LONG>(y, 0, maxY);
            if (x != d->fsScrollX || y != d->fsScrollY) {
                // Moves the pixels already shown and invalidates the uncovered strip. The scroll
                // fields must change before UpdateWindow, because WM_PAINT maps that strip with
                // them.
                ScrollWindow(hwnd, int(d->fsScrollX - x), int(d->fsScrollY - y), nullptr, nullptr);
                d->fsScrollX = SHORT(x);
                d->fsScrollY = SHORT(y);
                UpdateWindow(hwnd);
            }
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            endFullScreen(d);
            return 0;
        default:
            return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}


