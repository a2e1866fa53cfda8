// KQDEBMP: entry procedure, options, and the open, close, rotation and dither sequences.
#include <cstring>

#include "bmp.h"
#include "bytes/le.h"
#include "kq/kqdebmp.h"
#include "kq/kqutil.h"

namespace bmp {

// Drives a bitmap display through its life by messages. Opening copies the section's header fields
// into the Display, settles options and scale, and builds the image header and palette; tiles then
// grow at open and on each DEM_MOREDATA until they are complete, which sets VF_READY and lets
// scrolling and select-all work. Option changes arrive as an id alone, and the value is read back
// through the callbacks in the display header. Rotation and dither changes discard what depends on
// them and grow the tiles again, and closing releases tiles, palette and headers.
DWORD getOption(Display* d, WORD id, DWORD fallback) {
    // The buffer starts zeroed, so an option that fills only a WORD still reads back as a clean
    // DWORD.
    BYTE v[16] = {};
    if (!d->h.getOption || !d->h.getOption(&d->h, MAKELONG(id, VWOPT_CLASS), 0, v)) return fallback;
    DWORD r;
    std::memcpy(&r, v, 4);
    return r;
}
// Leaves `out` untouched when there is no callback, so the caller must fill in a default first, as
// optionChange does with a 1:1 scale.
void getOptionBytes(Display* d, WORD id, void* out) {
    if (d->h.getOption) d->h.getOption(&d->h, MAKELONG(id, VWOPT_CLASS), 0, out);
}
void setOption(Display* d, WORD id, const void* value) {
    if (d->h.setOption) d->h.setOption(&d->h, MAKELONG(id, VWOPT_CLASS), 0, const_cast<void*>(value));
}
void setOptionDword(Display* d, WORD id, DWORD v) { setOption(d, id, &v); }
void setOptionWord(Display* d, WORD id, WORD v) { setOption(d, id, &v); }
void setScaleOption(Display* d, const Scale& s) { setOption(d, VWOPT_BMPSCALE, &s); }

// Copies the section record so that no lock is held afterwards. A failed lock gives an all-zero
// record, whose chunk count of 0 and null table callers take as no data. The chunk table in the
// copy is still a handle and needs its own lock.
void readSection(Display* d, CHSECTIONINFO* out) {
    CHSECTIONINFO* s = _CHLOCKSECTIONINFO(d->h.fa, d->h.section);
    if (s) *out = *s;
    else std::memset(out, 0, sizeof *out);
    _CHUNLOCKSECTIONINFO();
}

namespace {

// Numbers the clockwise quarter turns. The odd codes, 1 and 3, are those that exchange width and
// height, which is why other code tests bit 0. An angle other than 90, 180 or 270 counts as
// unturned.
WORD codeOf(DWORD angle) { return angle == 90 ? 1 : angle == 180 ? 2 : angle == 270 ? 3 : 0; }

void busy(Display* d) {
    if (!nested(d)) UTSETCURSOR(2);
}

void disableBars(Display* d) {
    for (HWND sb : {d->h.hscroll, d->h.vscroll}) {
        SetScrollPos(sb, SB_CTL, 0, FALSE);
        EnableWindow(sb, FALSE);
    }
}

// Grow, and on completion the ready state.
void growAndSettle(Display* d) {
    bool complete = grow(d);
    // The VF_READY test makes this run once per growth, although growAndSettle is called again for
    // each batch of data. A nested display never becomes ready here and leaves cursor and scroll
    // bars alone.
    if (complete && !nested(d) && !(d->viewFlags & VF_READY)) {
        d->viewFlags |= VF_READY;
        UTSETCURSOR(1);
        setScrollBars(d);
    }
}

// Shared by closing and by the dither toggle. The 0x80 bit stays up during the teardown so that a
// rotation change set off by resetting the option only records the new angle and does not regrow
// tiles that are about to be freed.
void closeSteps(Display* d, bool keepRotation) {
    d->closing |= 0x80;
    if (!nested(d)) {
        clearSelection(d);
        backToFit(d);
        if (!keepRotation) setOptionDword(d, VWOPT_BMPROTATION, 0);
    }
    d->scrollX = d->scrollY = 0;
    freeTiles(d);
    freePalette(d);
    freeHeaders(d);
    d->viewFlags &= ~VF_READY;
    d->closing &= ~0x80;
}

// Applies a new turn by discarding the tiles and growing them again; the palette and image header
// are kept.
void rotationChange(Display* d, DWORD angle) {
    WORD code = codeOf(angle);
    WORD old = d->rotation;
    d->rotation = code;
    d->angle = angle;
    // The new code and angle are already stored here, so a change during closing or before a
    // header exists is remembered without any redrawing.
    if (code == old || (d->closing & 0x80) || !d->imageHeader) return;
    clearSelection(d);
    d->viewFlags &= ~VF_READY;
    InvalidateRect(d->h.display, nullptr, TRUE);
    busy(d);
    // Extents are swapped only when the turn changes between upright and sideways: 90 to 180 gives
    // 1 ^ 2 = 3, which is odd, while 90 to 270 gives 1 ^ 3 = 2, and the extents stay.
    if ((old ^ code) & 1) {
        std::swap(d->extentW, d->extentH);
        d->viewW = d->extentW;
        d->viewH = d->extentH;
    }
    d->scaledW = d->viewW;
    d->scaledH = d->viewH;
    d->scrollX = d->scrollY = 0;
    // The fit depends on the extents, so it is computed after the swap and then published as the
    // scale option.
    computeFit(d);
    setScaleOption(d, d->fit);
    freeTiles(d);
    disableBars(d);
    growAndSettle(d);
}

void ditherToggle(Display* d) {
    // The value flips before the rebuild below, so that header and palette are made under the new
    // setting.
    d->dither = !d->dither;
    InvalidateRect(d->h.display, nullptr, TRUE);
    busy(d);
    d->scrollX = d->scrollY = 0;
    d->viewFlags &= ~VF_SIXTEEN;
    disableBars(d);
    // The turn stays: the extents already stand in the current orientation.
    closeSteps(d, true);
    buildImageHeader(d);
    d->paletteEntries = buildPalette(d);
    growAndSettle(d);
}

void optionChange(Display* d, WORD id) {
    switch (id) {
        case VWOPT_BMPROTATION: {
            DWORD a = getOption(d, id);
            // Comparing with the stored angle keeps a repeated notification from regrowing the
            // tiles.
            if (a != d->angle) rotationChange(d, a);
            break;
        }
        case VWOPT_BMPDITHER: {
            WORD v = WORD(getOption(d, id));
            // Only a change between zero and nonzero counts, so going from 1 to 2 does nothing.
            // Nested displays keep the dither value they were opened with.
            if (!getOption(d, VWOPT_BMPCANDITHER) || (v != 0) == (d->dither != 0) || nested(d)) break;
            setScaleOption(d, d->fit);
            ditherToggle(d);
            break;
        }
        case VWOPT_BMPSIZEMODE:
            // openDisplay also calls this case directly to set up the first fit, so it has to work
            // before any tiles exist.
            d->sizeMode = getOption(d, id, 1);
            computeFit(d);
            setScaleOption(d, d->fit);
            clearSelection(d);
            d->scrollX = d->scrollY = 0;
            d->stateFlags &= ~SF_CUSTOM;
            setScrollBars(d);
            InvalidateRect(d->h.display, nullptr, TRUE);
            break;
        case VWOPT_BMPSCALE: {
            Scale s{1, 1, 1, 1};
            // The LOWORD comparisons below also refuse extents beyond 16 bits: 65536 has a low
            // word of 0 and is dropped.
            getOptionBytes(d, id, &s);
            // A zero extent cannot map anything: such a value is not applied.
            if (!s.xv || !s.xw || !s.yv || !s.yw || LOWORD(s.xv) != s.xv || LOWORD(s.xw) != s.xw ||
                LOWORD(s.yv) != s.yv || LOWORD(s.yw) != s.yw)
                break;
            if (sameScale(s, d->scale)) break;
            applyScale(d, s);
            if (d->viewFlags & VF_READY) setScrollBars(d);
            InvalidateRect(d->h.display, nullptr, TRUE);
            break;
        }
        case VWOPT_BMPFULLSCREEN:
            if (getOption(d, id)) {
                // fullScreen runs its own message loop and returns once the pop-up is gone; the
                // option is then cleared so that it can be set again.
                fullScreen(d);
                setOptionWord(d, id, 0);
            }
            break;
        case VWOPT_BMPZOOM: {
            DWORD v = getOption(d, id);
            if (HIWORD(v) == 0 && v >= 1 && v <= 4) zoom(d, v, nullptr);
            break;
        }
        default: break;
    }
}

LRESULT info(WPARAM item) {
    switch (item) {
        case DEI_INTERFACE: return DEINTERFACE;
        case DEI_HEADERSIZE: return DEHEADERSIZE;
        // DEPROC casts the DEDISPLAY pointer it receives to Display, so the block behind it must
        // be at least this large.
        case DEI_STRUCTSIZE: return sizeof(Display);
        case DEI_SECTIONTYPE:
        case DEI_DISPLAYCLASS: return MAKELONG(4, 1);
        case DEI_CAPS: return 7;
        case DEI_ITEM7: return 11;
        // Eight bytes hold the four SHORT values that passBegin stores.
        case DEI_PASSSIZE: return 8;
        default: return 0;
    }
}

void keyDown(Display* d, WPARAM key, LPARAM l) {
    HWND w = d->h.display;
    switch (key) {
        case VK_PRIOR: SendMessage(w, WM_VSCROLL, SB_PAGEUP, 0); break;
        case VK_NEXT: SendMessage(w, WM_VSCROLL, SB_PAGEDOWN, 0); break;
        // Home and End call scroll directly because the limits are LONGs, while a position that
        // comes by scroll message is cut to a SHORT in DEPROC, which ends at 32767.
        case VK_END:
            scroll(d, false, SB_THUMBPOSITION, d->hMax);
            scroll(d, true, SB_THUMBPOSITION, d->vMax);
            break;
        case VK_HOME:
            scroll(d, false, SB_THUMBPOSITION, 0);
            scroll(d, true, SB_THUMBPOSITION, 0);
            break;
        case VK_LEFT: SendMessage(w, WM_HSCROLL, SB_LINEUP, 0); break;
        case VK_RIGHT: SendMessage(w, WM_HSCROLL, SB_LINEDOWN, 0); break;
        case VK_UP: SendMessage(w, WM_VSCROLL, SB_LINEUP, 0); break;
        case VK_DOWN: SendMessage(w, WM_VSCROLL, SB_LINEDOWN, 0); break;
        default: DefWindowProc(w, WM_KEYDOWN, key, l); break;
    }
}

}  // namespace

// Sets up a Display from its section. Pointers such as tiles and palette are overwritten without
// being freed, so the display must not own any when this runs. A nested open, used for output
// passes, skips all window, cursor and option work and stays unturned and undithered.
void openDisplay(Display* d, bool nest) {
    if (!nest) {
        disableBars(d);
        SendMessage(GetParent(d->h.display), VWN_SELECTIONCHANGE, 0, 0);
        UTSETCURSOR(2);
    }
    CHSECTIONINFO s;
    readSection(d, &s);
    d->viewFlags = 0;
    d->stateFlags = nest ? SF_NESTED : 0;
    d->closing = 0;
    d->dragging = d->selExists = 0;
    d->palette = nullptr;
    d->logPalette = nullptr;
    d->scrollX = d->scrollY = 0;
    d->vMax = d->hMax = 0;
    d->scaledW = d->scaledH = d->hitW = d->hitH = 0;
    d->filterRuns = 0;
    // The header fields are little-endian words at fixed byte offsets, read bytewise so that
    // neither alignment nor host byte order matters.
    const BYTE* hb = s.bitmap.header;
    d->headerFlags = le::get16(hb + 2);
    d->declW = d->extentW = d->viewW = le::get16(hb + 4);
    d->declH = d->extentH = d->viewH = le::get16(hb + 6);
    d->sourceBits = le::get16(hb + 12);
    d->bits = d->sourceBits == 2 ? 4 : d->sourceBits;
    d->eagerBudget = 8;
    d->eagerMade = d->eagerStopped = 0;
    d->fit = Scale{1, 1, 1, 1};
    d->scale = Scale{1, 1, 1, 1};
    applyScale(d, d->fit);
    d->rotation = 0;
    d->angle = 0;
    d->dither = 0;
    if (!nest) {
        HDC dc = GetDC(d->h.display);
        d->dither = getOption(d, VWOPT_BMPCANDITHER) ? WORD(getOption(d, VWOPT_BMPDITHER) != 0) : 0;
        d->angle = getOption(d, VWOPT_BMPROTATION);
        d->rotation = codeOf(d->angle);
        // A view opened already turned shows the turned extents from the start.
        if (d->rotation & 1) {
            std::swap(d->extentW, d->extentH);
            d->viewW = d->extentW;
            d->viewH = d->extentH;
        }
        d->screenW = WORD(GetDeviceCaps(dc, HORZRES));
        d->screenH = WORD(GetDeviceCaps(dc, VERTRES));
        d->ppiX = WORD(GetDeviceCaps(dc, LOGPIXELSX));
        d->ppiY = WORD(GetDeviceCaps(dc, LOGPIXELSY));
        ReleaseDC(d->h.display, dc);
        GetClientRect(d->h.display, &d->client);
        d->clientW = d->client.right - d->client.left;
        d->clientH = d->client.bottom - d->client.top;
        // Needs the turned extents, the screen values and the client size, so it comes after them.
        optionChange(d, VWOPT_BMPSIZEMODE);
    }
    d->tileCount = 0;
    d->tilesAcross = s.bitmap.tilesAcross;
    d->chunksPerColumn = s.bitmap.chunksPerTileColumn;
    d->tiles = nullptr;
    d->tileCapacity = 0;
    buildImageHeader(d);
    d->paletteEntries = buildPalette(d);
    if (!nest) {
        // SF_CANDITHER was cleared at the start of the open, so it is read only after header and
        // palette have been built. The result is published for optionChange, which refuses dither
        // changes without it.
        bool can = d->stateFlags & SF_CANDITHER;
        d->dither = can ? WORD(getOption(d, VWOPT_BMPDITHER) != 0) : 0;
        setOptionWord(d, VWOPT_BMPCANDITHER, can ? 1 : 0);
        // The sixteen-colour mode follows the dither value just read.
        if (can && d->displayColours == 16 && d->dither && !(d->viewFlags & VF_SIXTEEN)) {
            freePalette(d);
            freeHeaders(d);
            buildImageHeader(d);
            d->paletteEntries = buildPalette(d);
        }
    }
}

void closeDisplay(Display* d) { closeSteps(d, false); }

}  // namespace bmp

using namespace bmp;

extern "C" LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display) {
    auto* d = reinterpret_cast<Display*>(display);
    switch (msg) {
        // These three messages are answered before the null test because they need no display.
        case DEM_GETINFO: return info(wParam);
        case DEM_LOADED: cubeLevel(0); return 0;
        case DEM_UNLOADING: return 0;
        default: break;
    }
    if (!d) return 0;
    switch (msg) {
        case DEM_OPEN:
            openDisplay(d, false);
            growAndSettle(d);
            return 0;
        case DEM_MOREDATA:
            growAndSettle(d);
            return 0;
        case DEM_CLOSE:
        case DEM_ABORTCLOSE:
            // Capture is released only if this window holds it for a drag, so another window's
            // capture is left alone.
            if (GetCapture() == d->h.display && d->dragging) ReleaseCapture();
            d->dragging = 0;
            closeDisplay(d);
            return 0;
        case DEM_PAINT:
            // Without tiles there is nothing to draw, and painting is skipped.
            if (d->tileCount) paint(d, reinterpret_cast<const RECT*>(lParam));
            return 0;
        case DEM_SIZE:
            sizeChanged(d, reinterpret_cast<const RECT*>(lParam));
            return 0;
        case DEM_IDLE:
            idle(d);
            return 0;
        case DEM_RENDERFORMAT:
            return d->selExists ? renderFormat(d, reinterpret_cast<DERENDERREC*>(lParam)) : 0;
        case DEM_PASSBEGIN: return passBegin(d, reinterpret_cast<DEPASSREC*>(lParam));
        case DEM_PAGESETUP: return pageSetup(d, reinterpret_cast<DEPASSREC*>(lParam));
        case DEM_DRAWPAGE: return drawPage(d, reinterpret_cast<DEPASSREC*>(lParam));
        case DEM_OPTIONCHANGE:
            // lParam packs the option class in the high word and the id in the low word, as
            // MAKELONG does in getOption.
            if (HIWORD(lParam) == VWOPT_CLASS) optionChange(d, LOWORD(lParam));
            return 0;
        case DEM_GETEXTENT: {
            auto* out = reinterpret_cast<DWORD*>(lParam);
            out[0] = d->extentW;
            out[1] = d->extentH;
            return 1;
        }
        case DEM_GETORIGIN: {
            auto* out = reinterpret_cast<DWORD*>(lParam);
            out[0] = DWORD(d->scrollX);
            out[1] = DWORD(d->scrollY);
            return 1;
        }
        case DEM_DRAWBAND: {
            if (!d->tileCount) return 0;
            const auto* b = reinterpret_cast<const DWORD*>(lParam);
            HDC dc = d->h.drawInfo ? d->h.drawInfo->outputDC : nullptr;
            if (!dc) return 0;
            // The band arrives as left, top, right, bottom in image units. Moving the window
            // origin to its corner puts that corner at the start of the output: for a band with
            // top 200, image row 200 lands on row 0.
            RECT r{LONG(b[0]), LONG(b[1]), LONG(b[2]), LONG(b[3])};
            POINT old;
            SetWindowOrgEx(dc, r.left, r.top, &old);
            HPALETTE prev = d->palette ? SelectPalette(dc, d->palette, TRUE) : nullptr;
            if (d->palette) RealizePalette(dc);
            drawTiles(d, dc, r);
            if (prev) SelectPalette(dc, prev, TRUE);
            SetWindowOrgEx(dc, old.x, old.y, nullptr);
            return 0;
        }
        case VWM_SELECTALL:
            if (d->viewFlags & VF_READY) selectAll(d);
            return 0;
        case WM_KEYDOWN:
            keyDown(d, wParam, lParam);
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL:
            if (d->viewFlags & VF_READY) scroll(d, msg == WM_VSCROLL, WORD(wParam), SHORT(LOWORD(lParam)));
            return 0;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            mouse(d, msg, wParam, lParam);
            return 0;
        case WM_QUERYNEWPALETTE:
        case WM_PALETTECHANGED:
            return paletteMessage(d, msg, wParam);
        default:
            return DefWindowProc(d->h.display, msg, wParam, lParam);
    }
}
