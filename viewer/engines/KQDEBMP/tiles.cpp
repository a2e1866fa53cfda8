// KQDEBMP tiles: one per completed chunk, placed in the current orientation, with a small
// cache of device bitmaps; the DIB headers and the logical palette.
#include <algorithm>
#include <cstring>
#include <new>

#include "bmp.h"
#include "kq/kqutil.h"

namespace bmp {

namespace {

// If drawing begins but yields no DC it is ended here, so a null result leaves nothing to close
// and endDC can be called with it.
HDC beginDC(Display* d) {
    if (d->h.beginDraw && d->h.drawInfo) {
        d->h.beginDraw(&d->h);
        if (d->h.drawInfo->outputDC) return d->h.drawInfo->outputDC;
        d->h.endDraw(&d->h);
    }
    return nullptr;
}
void endDC(Display* d, HDC dc) {
    if (dc && d->h.endDraw) d->h.endDraw(&d->h);
}

// A null result means no lock is held, so callers unlock only after a non-null one.
const CHCHUNKINFO* lockTable(const CHSECTIONINFO& s) {
    return s.chunkTable ? static_cast<const CHCHUNKINFO*>(GlobalLock(s.chunkTable)) : nullptr;
}

// Room for the full 2^bits colours whatever the palette holds: 48 bytes at 1 bit, 104 at 4, 1064
// at 8. Pixel indices therefore stay inside the table.
size_t headerBytes(WORD bits) { return bits == 24 ? 40 : 40 + 4 * (size_t(1) << bits); }

// Reads two table entries, so it needs an indexed image. The order counts: white first and black
// second is not accepted.
bool blackAndWhite(const Display* d) {
    const RGBQUAD* t = d->imageHeader->bmiColors;
    auto is = [](const RGBQUAD& q, BYTE v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; };
    return is(t[0], 0) && is(t[1], 255);
}

// Makes tile `i`'s device bitmap from its chunk with `dc` (the palette selected).
bool makeBitmap(Display* d, WORD i, const CHCHUNKINFO& info, HDC dc) {
    Tile& t = d->tiles[i];
    // The chunk is taken, not just looked at, and the returned rows belong to this function, so
    // each exit below has to free them.
    BYTE* rows = chunkRows(d, i, info, true);
    if (!rows) return false;
    DWORD w = info.bitmap.width, h = info.bitmap.lines;
    WORD b = d->bits;
    BYTE* cur = rows;
    BYTE* conv = nullptr;
    DWORD used = 0;
    bool converted = true;
    bool bottomFirst = d->headerFlags & CHBMF_BOTTOMFIRST;
    if (d->viewFlags & VF_CUBE) {
        conv = new (std::nothrow) BYTE[size_t(rowStride(w, 8)) * h];
        if (conv) {
            // The state is made on first use and kept in the display, since the errors of one tile
            // continue into the next. Without it the cube conversion falls back to plain nearest
            // colours.
            if (!d->dithering) d->dithering = new (std::nothrow) DitherState;
            if (d->dither && d->dithering) cubeDither(rows, conv, w, h, bottomFirst, *d->dithering);
            else cubeNearest(rows, conv, w, h);
        }
        b = 8;
        used = 216;
    } else if ((d->viewFlags & VF_SIXTEEN) && d->dither) {
        conv = new (std::nothrow) BYTE[size_t(rowStride(w, 4)) * h];
        if (!d->dithering) d->dithering = new (std::nothrow) DitherState;
        if (conv && d->dithering)
            sixteenDither(rows, conv, w, h, d->bits, d->imageHeader->bmiColors, bottomFirst, *d->dithering);
        b = 4;
        used = 0;
    } else {
        used = d->drawHeader->bmiHeader.biClrUsed;
        converted = false;
    }
    if (converted) {
        // The source rows go before the turned copy is allocated, which lowers the peak memory.
        // The null pointer makes the later freeRows calls harmless.
        freeRows(rows);
        rows = nullptr;
        if (!conv) return false;
        cur = conv;
    }
    BYTE* turned = nullptr;
    // Bit 0 of the rotation is a quarter turn and bit 1 a half turn; 3 does both, which makes 270
    // degrees.
    if (d->rotation & 1) {
        // The buffer is h pixels wide and w rows high at the converted depth b, and zeroed as
        // quarterTurn expects.
        turned = new (std::nothrow) BYTE[size_t(rowStride(h, b)) * w]();
        if (!turned) {
            freeRows(rows);
            delete[] conv;
            return false;
        }
        quarterTurn(cur, turned, w, h, b);
        // From here on w and h describe the turned tile, for the half turn as well as for the
        // header.
        std::swap(w, h);
        cur = turned;
    }
    if (d->rotation & 2) halfTurn(cur, rowStride(w, b), w, h, b);
    // The shared draw header is borrowed for this tile. Depth and colour count are put back
    // afterwards because the next tile reads biClrUsed from it; width and height are simply set
    // anew each time.
    BITMAPINFOHEADER& dh = d->drawHeader->bmiHeader;
    WORD saveBits = dh.biBitCount;
    DWORD saveUsed = dh.biClrUsed;
    dh.biWidth = LONG(w);
    dh.biHeight = LONG(h);
    dh.biBitCount = b;
    dh.biClrUsed = used;
    HBITMAP bm;
    // A monochrome bitmap shows black and white only: other pairs of colours go the
    // colour way.
    if (b == 1 && blackAndWhite(d)) {
        bm = CreateBitmap(int(w), int(h), 1, 1, nullptr);
        if (bm) SetDIBits(dc, bm, 0, UINT(h), cur, d->drawHeader, d->colourUsage);
    } else {
        bm = CreateDIBitmap(dc, &dh, CBM_INIT, cur, d->drawHeader, d->colourUsage);
    }
    dh.biBitCount = saveBits;
    dh.biClrUsed = saveUsed;
    freeRows(rows);
    delete[] conv;
    delete[] turned;
    // Stored even when creation failed, so a null bitmap marks a tile that drawTiles still has to
    // build.
    t.bitmap = bm;
    return bm != nullptr;
}

bool makeWithDisplayDC(Display* d, WORD i, const CHCHUNKINFO& info) {
    HDC dc = GetDC(d->h.display);
    // With DIB_PAL_COLORS the colour table holds indices into the palette selected in the DC, so
    // it must be selected before the bitmap is made. The old palette goes back before the DC is
    // released.
    HPALETTE old = d->palette ? SelectPalette(dc, d->palette, TRUE) : nullptr;
    bool made = makeBitmap(d, i, info, dc);
    if (old) SelectPalette(dc, old, TRUE);
    ReleaseDC(d->h.display, dc);
    return made;
}

// Deletes one device bitmap before another is made: the first not visible, else the first.
void evictOne(Display* d) {
    int first = -1;
    for (WORD i = 0; i < d->tileCount; ++i) {
        if (!d->tiles[i].bitmap) continue;
        // Remembered as the fallback: if each tile with a bitmap is visible, the first of them is
        // given up. With no bitmaps nothing happens.
        if (first < 0) first = i;
        if (!d->tiles[i].visible) {
            DeleteObject(d->tiles[i].bitmap);
            d->tiles[i].bitmap = nullptr;
            return;
        }
    }
    if (first >= 0) {
        DeleteObject(d->tiles[first].bitmap);
        d->tiles[first].bitmap = nullptr;
    }
}

}  // namespace

// Pairs with the new[] in chunkRows; null is allowed.
void freeRows(BYTE* rows) { delete[] rows; }

// Returns a fresh copy in the display's own stride, or null on failure; the caller frees it with
// freeRows. With take the chunk's memory block is freed here too, otherwise it is only unlocked.
BYTE* chunkRows(Display* d, WORD chunk, const CHCHUNKINFO& info, bool take) {
    HGLOBAL hb = take ? _CHTAKECHUNK(d->h.section, chunk, d->h.fa) : _CHGETCHUNK(d->h.section, chunk, d->h.fa);
    if (!hb) return nullptr;
    if (take) ++d->filterRuns;
    DWORD w = info.bitmap.width, h = info.bitmap.lines, srcStride = info.bitmap.stride;
    const BYTE* src = static_cast<const BYTE*>(GlobalLock(hb));
    DWORD have = DWORD(GlobalSize(hb));
    BYTE* out = nullptr;
    // The block must hold h full source rows and each row must be long enough for w pixels at the
    // source depth, otherwise the loops below would read past it.
    if (src && srcStride && size_t(srcStride) * h <= have && srcStride >= rowBytes(w, d->sourceBits)) {
        DWORD stride = rowStride(w, d->bits);
        out = new (std::nothrow) BYTE[size_t(stride) * h + 4]();
        if (out) {
            // Nibbles are written here, so d->bits must be 4 when the source has 2 bits, or the
            // stride would not fit.
            if (d->sourceBits == 2) {
                for (DWORD r = 0; r < h; ++r)
                    for (DWORD x = 0; x < w; ++x)
                        setPixel(out + size_t(r) * stride, x, 4, getPixel(src + size_t(r) * srcStride, x, 2));
            } else {
                // The source may pad its rows differently. Five 24-bit pixels with a source stride
                // of 15 copy 15 bytes, and byte 16 stays zero from the allocation.
                DWORD n = std::min(stride, srcStride);
                for (DWORD r = 0; r < h; ++r) std::memcpy(out + size_t(r) * stride, src + size_t(r) * srcStride, n);
            }
        }
    }
    if (src) GlobalUnlock(hb);
    if (take) GlobalFree(hb);
    return out;
}

RECT tileRect(const Display* d, const CHCHUNKINFO& info) {
    LONG x = info.bitmap.x, w = info.bitmap.width, h = info.bitmap.lines;
    // firstLine counts from the bottom while y counts from the top: with declH 100, the first 20
    // lines give y = 80.
    LONG y = LONG(d->declH) - info.bitmap.firstLine - h;
    if (d->rotation & 1) {
        // A clockwise quarter turn makes the distance from the bottom the new x and the old x the
        // new y. The tile at y = 80 with 20 lines of 100 moves to x = 0.
        LONG nx = LONG(d->declH) - y - h;
        y = x;
        x = nx;
        std::swap(w, h);
    }
    // Mirrors within the extent of the current orientation, so it has to follow the quarter turn
    // and its swap of w and h.
    if (d->rotation & 2) {
        x = LONG(d->extentW) - x - w;
        y = LONG(d->extentH) - y - h;
    }
    return RECT{x, y, x + w, y + h};
}

// Can be called repeatedly as data arrives: each call continues at tileCount. The result tells
// whether the section is finished, not whether tiles were added.
bool grow(Display* d) {
    CHSECTIONINFO s;
    readSection(d, &s);
    bool complete = s.flags & (CHSF_COMPLETE | CHSF_NODATA);
    if (!d->imageHeader || s.chunkCapacity == d->tileCount) return complete;
    if (!d->tiles) {
        d->tiles = new (std::nothrow) Tile[s.chunkCapacity]();
        if (!d->tiles) {
            _UTBAILOUT(UTBAIL_NOMEMORY);
            return complete;
        }
        d->tileCapacity = s.chunkCapacity;
    }
    const CHCHUNKINFO* table = lockTable(s);
    if (!table) return complete;
    RECT update{0, 0, 0, 0};
    WORD end = std::min<WORD>(s.completedChunks, d->tileCapacity);
    for (WORD i = d->tileCount; i < end; ++i) {
        // Tile i belongs to chunk i, so an unfinished chunk ends the loop instead of being
        // skipped; the next call resumes there.
        if (!(table[i].flags & CHCF_COMPLETE)) break;
        RECT r = tileRect(d, table[i]);
        Tile& t = d->tiles[i];
        t = Tile{};
        t.x = WORD(r.left);
        t.y = WORD(r.top);
        t.w = WORD(r.right - r.left);
        t.h = WORD(r.bottom - r.top);
        // Counted before its bitmap is tried, so the tile is known to drawTiles and freeTiles even
        // if the attempt fails.
        d->tileCount = WORD(i + 1);
        // Bitmaps are made ahead only until the budget is reached. Later tiles keep a null bitmap
        // and drawTiles builds them when they become visible.
        if (!d->eagerStopped && !nested(d)) {
            if (makeWithDisplayDC(d, i, table[i])) {
                if (++d->eagerMade >= d->eagerBudget) d->eagerStopped = 1;
            } else if (!d->eagerMade) {
                // Failing on the very first bitmap is treated as out of memory, and the table is
                // unlocked before the bailout. A later failure only stops making bitmaps ahead, as
                // evicting an old one can still make room.
                GlobalUnlock(s.chunkTable);
                _UTBAILOUT(UTBAIL_NOMEMORY);
                return complete;
            } else {
                d->eagerStopped = 1;
            }
        }
        if (!nested(d)) UnionRect(&update, &update, &r);
    }
    GlobalUnlock(s.chunkTable);
    if (!nested(d) && !IsRectEmpty(&update)) {
        if (d->viewFlags & VF_FULLSCREEN) {
            OffsetRect(&update, d->fsOffX - d->fsScrollX, d->fsOffY - d->fsScrollY);
            if (d->fullScreen) InvalidateRect(d->fullScreen, &update, TRUE);
        } else {
            // Right and bottom get one extra device pixel so that rounding in the scaling can't
            // leave an edge unpainted.
            if (d->viewFlags & VF_SCALED)
                update = RECT{toDeviceX(d, update.left), toDeviceY(d, update.top), toDeviceX(d, update.right) + 1,
                              toDeviceY(d, update.bottom) + 1};
            OffsetRect(&update, -d->scrollX, -d->scrollY);
            InvalidateRect(d->h.display, &update, TRUE);
        }
    }
    return complete;
}

// r is in the coordinates of the tiles, that is, the unscaled image in its current orientation.
void drawTiles(Display* d, HDC dc, RECT r) {
    if (!d->tiles) return;
    SetStretchBltMode(dc, COLORONCOLOR);
    HDC mem = CreateCompatibleDC(dc);
    // If no DC compatible with the target can be had, one compatible with the screen is tried.
    if (!mem) mem = CreateCompatibleDC(nullptr);
    HPALETTE oldPal = d->palette ? SelectPalette(mem, d->palette, TRUE) : nullptr;
    d->visibleTiles = 0;
    // Visibility is settled for the whole list before anything is drawn, because evictOne uses it
    // to spare the tiles this pass needs.
    for (WORD i = 0; i < d->tileCount; ++i) {
        Tile& t = d->tiles[i];
        RECT tr{t.x, t.y, LONG(t.x) + t.w, LONG(t.y) + t.h};
        t.visible = IntersectRect(&t.part, &tr, &r) ? 1 : 0;
        d->visibleTiles += t.visible;
    }
    CHSECTIONINFO s;
    readSection(d, &s);
    const CHCHUNKINFO* table = nullptr;
    HGDIOBJ oldBm = nullptr;
    for (WORD i = 0; i < d->tileCount; ++i) {
        Tile& t = d->tiles[i];
        if (!t.visible) continue;
        if (!t.bitmap) {
            // The chunk table is locked only when a bitmap is missing, and at most once per pass.
            if (!table) table = lockTable(s);
            // The bitmap last drawn may be the one evicted: none stays selected.
            if (oldBm) SelectObject(mem, oldBm);
            evictOne(d);
            // One bitmap was given up just before, so the cache does not grow here. On failure the
            // table, bitmap, palette and DC are released before the bailout.
            if (!table || !makeWithDisplayDC(d, i, table[i])) {
                if (table) GlobalUnlock(s.chunkTable);
                if (oldBm) SelectObject(mem, oldBm);
                if (oldPal) SelectPalette(mem, oldPal, TRUE);
                DeleteDC(mem);
                _UTBAILOUT(UTBAIL_NOMEMORY);
                return;
            }
        }
        HGDIOBJ prev = SelectObject(mem, t.bitmap);
        // Only the first selection returns the DC's own bitmap; later ones return the previous
        // tile's.
        if (!oldBm) oldBm = prev;
        LONG pw = t.part.right - t.part.left, ph = t.part.bottom - t.part.top;
        // Both sizes are equal in logical units, so scaling can only come from the mapping set in
        // dc.
        StretchBlt(dc, t.part.left, t.part.top, pw, ph, mem, t.part.left - t.x, t.part.top - t.y, pw, ph, SRCCOPY);
    }
    if (table) GlobalUnlock(s.chunkTable);
    // GDI can't delete a bitmap that is selected into a DC, so the last tile's bitmap is taken out
    // before eviction or freeTiles may need to delete it.
    if (oldBm) SelectObject(mem, oldBm);
    if (oldPal) SelectPalette(mem, oldPal, TRUE);
    DeleteDC(mem);
}

bool buildImageHeader(Display* d) {
    CHSECTIONINFO s;
    readSection(d, &s);
    WORD bits = d->bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    if (!d->declW || !d->declH) return false;
    // Zeroed memory leaves colours the palette does not supply black.
    auto* h = static_cast<BITMAPINFO*>(std::calloc(1, headerBytes(bits)));
    if (!h) return false;
    h->bmiHeader.biSize = 40;
    h->bmiHeader.biWidth = d->declW;
    h->bmiHeader.biHeight = d->declH;
    h->bmiHeader.biPlanes = 1;
    h->bmiHeader.biBitCount = bits;
    if (bits != 24 && s.bitmap.palette) {
        // Limits the count to what the depth can address: 300 entries at 8 bits become 256.
        DWORD n = std::min<DWORD>(s.bitmap.paletteCount, DWORD(1) << bits);
        h->bmiHeader.biClrUsed = n;
        const void* p = GlobalLock(s.bitmap.palette);
        if (p) {
            // Copies no more than the block holds, even if its entry count promises more.
            std::memcpy(h->bmiColors, p, std::min<size_t>(4 * n, GlobalSize(s.bitmap.palette)));
            GlobalUnlock(s.bitmap.palette);
        }
    }
    d->imageHeader = h;
    // Both pointers share one header until buildPalette makes an index header; freeHeaders
    // compares them to avoid freeing it twice.
    d->drawHeader = h;
    return true;
}

WORD buildPalette(Display* d) {
    d->colourUsage = DIB_RGB_COLORS;
    if (!d->imageHeader) return 0;
    HDC dc = beginDC(d);
    HDC caps = dc ? dc : GetDC(nullptr);
    // 0 stands for a display of 24 bits or more, where no reduction is needed. A 16-colour display
    // with 4 planes of 1 bit gives 4 here and reaches NUMCOLORS.
    if (GetDeviceCaps(caps, BITSPIXEL) * GetDeviceCaps(caps, PLANES) >= 24) d->displayColours = 0;
    else if (GetDeviceCaps(caps, RASTERCAPS) & RC_PALETTE) d->displayColours = WORD(GetDeviceCaps(caps, SIZEPALETTE));
    else d->displayColours = WORD(GetDeviceCaps(caps, NUMCOLORS));
    if (!dc) ReleaseDC(nullptr, caps);
    DWORD entries = 0;
    if (d->bits == 24) {
        // On 256 colours a 24-bit image goes to the cube whether or not dithering is on; on 16
        // colours it gets a palette only when dithering.
        if (d->displayColours == 256) {
            d->viewFlags |= VF_CUBE;
            d->stateFlags |= SF_CANDITHER;
            entries = 216;
        } else if (d->displayColours == 16) {
            d->stateFlags |= SF_CANDITHER;
            if (d->dither) {
                d->viewFlags |= VF_SIXTEEN;
                entries = 16;
            }
        }
    } else {
        const BITMAPINFOHEADER& ih = d->imageHeader->bmiHeader;
        // A colour count of 0 means the full table for the depth, as usual in DIB headers.
        entries = ih.biClrUsed ? ih.biClrUsed : DWORD(1) << d->bits;
        if (d->displayColours == 16 && !standardTable(d->imageHeader->bmiColors, entries)) {
            d->stateFlags |= SF_CANDITHER;
            if (d->dither) {
                d->viewFlags |= VF_SIXTEEN;
                entries = 16;
            }
        }
    }
    if (entries) {
        // A LOGPALETTE has 4 bytes before its entries of 4 bytes each, so the size is counted in
        // units of 4.
        auto* lp = static_cast<LOGPALETTE*>(std::calloc(entries + 2, 4));
        if (lp) {
            lp->palVersion = 0x300;
            lp->palNumEntries = WORD(entries);
            d->stateFlags |= SF_LOGPAL;
            d->logPalette = lp;
            if (d->viewFlags & VF_CUBE) fillCubePalette(lp->palPalEntry);
            else if (d->viewFlags & VF_SIXTEEN) fillStandardPalette(lp->palPalEntry);
            else
                for (DWORD i = 0; i < entries; ++i) {
                    // The DIB table stores blue first and the palette entry red first, so
                    // components are copied by name.
                    const RGBQUAD& q = d->imageHeader->bmiColors[i];
                    lp->palPalEntry[i] = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, PC_NOCOLLAPSE};
                }
            d->palette = CreatePalette(lp);
        }
    }
    if (!d->palette) {
        d->colourUsage = DIB_RGB_COLORS;
        d->drawHeader = d->imageHeader;
        entries = 0;
    } else {
        // In this mode the colour table is an array of WORD palette indices, not colours, which is
        // why a second header is needed.
        d->colourUsage = DIB_PAL_COLORS;
        if (!(d->stateFlags & SF_INDEXHEADER)) {
            auto* dh = static_cast<BITMAPINFO*>(std::calloc(1, 40 + 2 * (entries + 20)));
            if (dh) {
                std::memcpy(dh, d->imageHeader, 40);
                auto* idx = reinterpret_cast<WORD*>(reinterpret_cast<BYTE*>(dh) + 40);
                // Each index maps to itself, so pixel value k selects palette entry k.
                for (DWORD i = 0; i < entries; ++i) idx[i] = WORD(i);
                d->drawHeader = dh;
                d->stateFlags |= SF_INDEXHEADER;
            } else {
                d->colourUsage = DIB_RGB_COLORS;
            }
        }
    }
    // Realizing here claims the system colours early. The old palette must be back in place before
    // endDC gives up the DC.
    if (d->palette && dc) {
        HPALETTE old = SelectPalette(dc, d->palette, FALSE);
        RealizePalette(dc);
        SelectPalette(dc, old, TRUE);
    }
    endDC(d, dc);
    return WORD(entries);
}

void selectPalette(Display* d, HDC dc, BOOL background) {
    if (!d->palette) return;
    SelectPalette(dc, d->palette, background);
    RealizePalette(dc);
}

// Bitmaps are looked for only below tileCount. Clearing the eager counters lets grow start over
// from chunk 0.
void freeTiles(Display* d) {
    if (d->tiles) {
        for (WORD i = 0; i < d->tileCount; ++i)
            if (d->tiles[i].bitmap) DeleteObject(d->tiles[i].bitmap);
        delete[] d->tiles;
    }
    d->tiles = nullptr;
    d->tileCapacity = 0;
    d->tileCount = d->eagerMade = d->eagerStopped = 0;
    d->visibleTiles = 0;
}

void freePalette(Display* d) {
    if (d->palette) DeleteObject(d->palette);
    d->palette = nullptr;
    std::free(d->logPalette);
    d->logPalette = nullptr;
    d->stateFlags &= ~(SF_LOGPAL | SF_INDEXHEADER);
    d->viewFlags &= ~(VF_CUBE | VF_SIXTEEN);
}

// Deleting the dither state also drops its carry, so a later image starts without old errors.
void freeHeaders(Display* d) {
    if (d->drawHeader && d->drawHeader != d->imageHeader) std::free(d->drawHeader);
    std::free(d->imageHeader);
    d->drawHeader = d->imageHeader = nullptr;
    delete d->dithering;
    d->dithering = nullptr;
}

LRESULT paletteMessage(Display* d, UINT msg, WPARAM w) {
    // The window's own realization sends this message too; answering it by realizing again could
    // go round in circles.
    if (msg == WM_PALETTECHANGED && reinterpret_cast<HWND>(w) == d->h.display)
        return DefWindowProc(d->h.display, msg, w, 0);
    if (!(d->viewFlags & VF_READY) || !d->palette) return 0;
    HDC dc = GetDC(d->h.display);
    // For a change made by another window the palette is selected in the background, so it takes
    // what colours are left instead of competing for the foreground.
    HPALETTE old = SelectPalette(dc, d->palette, msg == WM_PALETTECHANGED);
    UINT changed = RealizePalette(dc);
    SelectPalette(dc, old, TRUE);
    ReleaseDC(d->h.display, dc);
    // The repaint is needed only if some entries now map to different system colours.
    if (changed) InvalidateRect(d->h.display, nullptr, TRUE);
    return LRESULT(changed);
}

}  // namespace bmp
