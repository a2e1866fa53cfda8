// KQDEVEC entry: the vector display's record, its geometry (size modes, zoom, scrolling),
// the rubber-band selection, painting by chunks at idle time and the palette handshake.
#include <algorithm>

#include "bytes/le.h"
#include "kq/kqvwin.h"
#include "kq/vwopt.h"
#include "vec.h"

namespace vec {
namespace {

// Turns window messages into a zoomable, scrollable and selectable view of a vector drawing.
// DEPROC routes the messages; opening and arriving data go through TakeOverData, which reads the
// header once, makes the palette and has ComputeScale work out the drawing's pixel size. Painting
// maps frame units to pixels with SetDisplayMapping and then plays chunks, either in one go
// through FullPlay or step by step from idle until EndIncremental. The state is shared in Vec:
// band is kept in client pixels while the sel fields are pixels of the scaled drawing, so
// scrolling has to move the former but not the latter.
Vec& V(VecDisplay* d) { return *d->v; }

void beginDraw(VecDisplay* d) {
    if (d->header.beginDraw) d->header.beginDraw(&d->header);
}
void endDraw(VecDisplay* d) {
    if (d->header.endDraw) d->header.endDraw(&d->header);
}
HDC outputDC(VecDisplay* d) { return d->header.drawInfo ? d->header.drawInfo->outputDC : nullptr; }

// The 5 in the high word is the same one optionChange tests for, so both must change together.
void setOption(VecDisplay* d, WORD id, const void* value) {
    if (d->header.setOption) d->header.setOption(&d->header, MAKELONG(id, 5), 0, const_cast<void*>(value));
}

void notifySelection(VecDisplay* d, WPARAM on) {
    HWND parent = d->header.display ? GetParent(d->header.display) : nullptr;
    if (parent) SendMessage(parent, VWN_SELECTIONCHANGE, on, 0);
}

// R2_NOT inverts the pixels, so drawing the same band twice removes it. The mode, pen and raster
// operation are put back here but the origins are not, which is why callers wrap the call in
// SaveDC and RestoreDC.
void drawBand(VecDisplay* d, HDC dc) {
    Vec& v = V(d);
    int oldMode = SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    SetViewportOrg(dc, v.clientLeft, v.clientTop);
    int rop = SetROP2(dc, R2_NOT);
    HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Polyline(dc, v.band, 5);
    SelectObject(dc, pen);
    SetROP2(dc, rop);
    SetMapMode(dc, oldMode);
}

// Toggles the band: one call shows it and the next, with unchanged points, erases it.
void bandOnScreen(VecDisplay* d) {
    beginDraw(d);
    if (HDC dc = outputDC(d)) {
        SaveDC(dc);
        drawBand(d, dc);
        RestoreDC(dc, -1);
    }
    endDraw(d);
}

// Corner 0 is where the drag began and corner 2 is the one that follows the mouse; dragTo and
// mouse rely on those indexes. The fifth point repeats the first to close the outline.
void setBand(Vec& v, POINT a, POINT c) {
    v.band[0] = a, v.band[1] = {c.x, a.y}, v.band[2] = c, v.band[3] = {a.x, c.y}, v.band[4] = a;
}

// The last step erases the band by inverting it again, so band must still hold the points that
// were drawn.
void clearSelection(VecDisplay* d) {
    Vec& v = V(d);
    if (!v.hasSelection) return;
    DWORD zero = 0;
    setOption(d, VWOPT_VECZOOM, &zero);
    v.hasSelection = false;
    notifySelection(d, 0);
    v.flags &= ~VF_ALL;
    bandOnScreen(d);
}

void setScrollBars(VecDisplay* d) {
    Vec& v = V(d);
    // A drawing 1000 pixels high in a client 600 high can scroll by 400, and an offset of 450
    // drops to 400. One that fits gets a range and offset of 0. Offsets are lowered here but
    // negative ones are not raised when there is a range, so callers must supply values from 0 up.
    v.maxScrollY = v.drawingSize.y - v.clientHeight;
    if (v.maxScrollY > 0) v.scrollY = std::min(v.scrollY, v.maxScrollY);
    else v.maxScrollY = v.scrollY = 0;
    v.maxScrollX = v.drawingSize.x - v.clientWidth;
    if (v.maxScrollX > 0) v.scrollX = std::min(v.scrollX, v.maxScrollX);
    else v.maxScrollX = v.scrollX = 0;
    struct {
        HWND bar;
        LONG max, pos;
    } bars[2] = {{d->header.hscroll, v.maxScrollX, v.scrollX}, {d->header.vscroll, v.maxScrollY, v.scrollY}};
    for (auto& b : bars) {
        if (!b.bar) continue;
        // With nothing to scroll the bar is greyed rather than given an empty range.
        if (b.max == 0) {
            SetScrollPos(b.bar, SB_CTL, 0, TRUE);
            EnableWindow(b.bar, FALSE);
        } else {
            EnableWindow(b.bar, TRUE);
            SetScrollRange(b.bar, SB_CTL, 0, static_cast<int>(b.max), FALSE);
            SetScrollPos(b.bar, SB_CTL, static_cast<int>(b.pos), TRUE);
        }
    }
}

// Caps both extents at 32767 keeping the aspect.
void capExtents(int64_t& w, int64_t& h) {
    // The smaller side is computed first because it needs the larger one's old value: 65534 by
    // 1000 becomes 32767 by 500.
    if (w < 32767 && h < 32767) return;
    if (w >= h) {
        h = w ? h * 32767 / w : h;
        w = 32767;
    } else {
        w = h ? w * 32767 / h : w;
        h = 32767;
    }
}

// Applies VWOPT_VECSCALE's four values.
void applyScale(VecDisplay* d, const DWORD s[4]) {
    Vec& v = V(d);
    // The values are two fractions of the natural size, width then height: a natural width of 800
    // with 600/800 gives 600. A zero in one of them keeps the present view size, and the rest of
    // the method just refreshes. The products are 64 bits wide so that they cannot overflow before
    // the cap.
    if (s[0] && s[1] && s[2] && s[3]) {
        v.viewWidth = static_cast<LONG>(std::min<uint64_t>(static_cast<uint64_t>(v.naturalWidth) * s[0] / s[1], 32767));
        v.viewHeight = static_cast<LONG>(std::min<uint64_t>(static_cast<uint64_t>(v.naturalHeight) * s[2] / s[3], 32767));
    }
    clearSelection(d);
    v.drawingSize = {std::max<LONG>(v.viewWidth, 0), std::max<LONG>(v.viewHeight, 0)};
    if (v.viewWidth != v.fittedWidth || v.viewHeight != v.fittedHeight) v.flags |= VF_ZOOMED;
    setScrollBars(d);
    if (d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
}

// Moves one axis and shifts the window contents by the difference. Codes not listed are ignored,
// and the new offset stays within 0 and the maximum that setScrollBars worked out.
void scrollAxis(VecDisplay* d, bool vertical, WORD code, LONG pos) {
    Vec& v = V(d);
    LONG& off = vertical ? v.scrollY : v.scrollX;
    LONG max = vertical ? v.maxScrollY : v.maxScrollX;
    LONG page = vertical ? v.clientHeight : v.clientWidth;
    // During a drag, pos carries how far the mouse is outside the drawing, so the scroll speeds up
    // with distance. Otherwise, or when it is 0, a line is 8 pixels.
    LONG step = v.dragging && pos ? pos : 8;
    LONG n = off;
    switch (code) {
        case SB_LINEUP: n = std::max<LONG>(0, off - step); break;
        case SB_LINEDOWN: n = std::min(max, off + step); break;
        case SB_PAGEUP: n = std::max<LONG>(0, off - page); break;
        case SB_PAGEDOWN: n = std::min(max, off + page); break;
        case SB_THUMBPOSITION: n = std::clamp<LONG>(pos, 0, max); break;
        default: return;
    }
    LONG delta = n - off;
    if (!delta) return;
    // The band is in client pixels and must travel with the picture. Moving from offset 100 to 108
    // lowers its coordinates by 8; the selection rectangle already includes the offset and stays
    // as it is.
    if (v.dragging || v.hasSelection)
        for (POINT& p : v.band) (vertical ? p.y : p.x) -= delta;
    if (d->header.display) ScrollWindow(d->header.display, vertical ? 0 : -delta, vertical ? -delta : 0, nullptr, nullptr);
    off = n;
    HWND bar = vertical ? d->header.vscroll : d->header.hscroll;
    if (bar) SetScrollPos(bar, SB_CTL, static_cast<int>(off), TRUE);
}

// Units of a client point under the display mapping.
POINT clientToUnits(VecDisplay* d, POINT p) {
    HDC dc = GetDC(nullptr);
    SaveDC(dc);
    SetDisplayMapping(d, dc);
    DPtoLP(dc, &p, 1);
    RestoreDC(dc, -1);
    ReleaseDC(nullptr, dc);
    return p;
}

// Scrolls so that the given point lies in the middle of the client area, as far as the frame's
// edges permit. Take a frame 2000 units wide shown 1000 pixels wide in a client of 400: half the
// client is 400 units, so a point 900 units in gives a left edge at 500 units and scrollX 250.
void placeAt(VecDisplay* d, POINT units) {
    Vec& v = V(d);
    // client half-size and frame size in units
    LONG halfX = v.viewWidth ? static_cast<LONG>(static_cast<int64_t>(v.clientWidth / 2) * v.frameWidth / v.viewWidth) : 0;
    LONG halfY = v.viewHeight ? static_cast<LONG>(static_cast<int64_t>(v.clientHeight / 2) * v.frameHeight / v.viewHeight) : 0;
    // Multiplying by the direction turns a coordinate on a reversed axis into a positive distance
    // from the frame's starting edge.
    LONG ux = (units.x - v.frameLeft) * v.xDir - halfX, uy = (units.y - v.frameTop) * v.yDir - halfY;
    LONG clientUX = 2 * halfX, clientUY = 2 * halfY;
    // When the client covers more units than the frame has, the upper limit becomes 0 and the
    // drawing stays at its start.
    ux = std::clamp<LONG>(ux, 0, std::max<LONG>(0, v.frameWidth - clientUX));
    uy = std::clamp<LONG>(uy, 0, std::max<LONG>(0, v.frameHeight - clientUY));
    v.scrollX = v.frameWidth ? static_cast<LONG>(static_cast<int64_t>(ux) * v.viewWidth / v.frameWidth) : 0;
    v.scrollY = v.frameHeight ? static_cast<LONG>(static_cast<int64_t>(uy) * v.viewHeight / v.frameHeight) : 0;
    setScrollBars(d);
    if (d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
}

// Step 2 enlarges, 3 reduces and 0 fits the selection to the client. The point given ends up in
// the middle where the scroll range permits.
void zoomAt(VecDisplay* d, POINT client, int step) {
    Vec& v = V(d);
    // Set before ComputeScale so that it works from the current size instead of fitting the
    // drawing afresh.
    v.flags |= VF_ZOOMED;
    POINT dev{client.x - v.clientLeft + v.scrollX, client.y - v.clientTop + v.scrollY};
    v.zoomStep = step;
    // A point inside the selection overrides the requested step: the selection is fitted and its
    // centre becomes the target. The comparison is made in drawing pixels, hence the scroll
    // offsets added above.
    if (v.hasSelection && dev.x >= v.selLeft && dev.x < v.selRight && dev.y >= v.selTop && dev.y < v.selBottom) {
        client = {(v.selLeft + v.selRight) / 2 - v.scrollX + v.clientLeft, (v.selTop + v.selBottom) / 2 - v.scrollY + v.clientTop};
        v.zoomStep = 0;
    }
    // Frame units survive the change of scale, while this pixel position would mean another place
    // once ComputeScale has run.
    POINT units = clientToUnits(d, client);
    ComputeScale(d);
    clearSelection(d);
    placeAt(d, units);
}

void resetZoom(VecDisplay* d) {
    Vec& v = V(d);
    clearSelection(d);
    // Taken while the old scale still holds, so that the point at the top left of the client can
    // be brought back there after refitting.
    POINT origin = clientToUnits(d, POINT{v.clientLeft, v.clientTop});
    // Without the flag and with step 1, ComputeScale fits the drawing by its size mode again.
    v.flags &= ~VF_ZOOMED;
    v.zoomStep = 1;
    ComputeScale(d);
    LONG ux = (origin.x - v.frameLeft) * v.xDir, uy = (origin.y - v.frameTop) * v.yDir;
    v.scrollX = v.frameWidth ? static_cast<LONG>(static_cast<int64_t>(ux) * v.viewWidth / v.frameWidth) : 0;
    v.scrollY = v.frameHeight ? static_cast<LONG>(static_cast<int64_t>(uy) * v.viewHeight / v.frameHeight) : 0;
    // The lower bound matters as well, because setScrollBars corrects just the upper one.
    v.scrollX = std::clamp<LONG>(v.scrollX, 0, std::max<LONG>(0, v.drawingSize.x - v.clientWidth));
    v.scrollY = std::clamp<LONG>(v.scrollY, 0, std::max<LONG>(0, v.drawingSize.y - v.clientHeight));
    setScrollBars(d);
    if (d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
}

// visibleSize is the smaller of drawing and client, so the blank area beside a small drawing does
// not count as inside.
bool insideVisible(Vec& v, POINT p) {
    LONG x = p.x - v.clientLeft, y = p.y - v.clientTop;
    return x >= 0 && y >= 0 && x < v.visibleSize.x && y < v.visibleSize.y;
}

// Moves the free corner of the band to the mouse, scrolling first if the mouse has left the
// visible part. Corners are clamped into that part, so with 400 visible pixels x stays within 0 to
// 399.
void dragTo(VecDisplay* d, POINT p) {
    Vec& v = V(d);
    LONG x = p.x - v.clientLeft, y = p.y - v.clientTop;
    if (x < 0) {
        if (v.scrollX > 0) {
            // The flag makes idle repeat the drag while the mouse rests outside, and makes paint
            // draw in one go. At x = -20 this scrolls left by up to 20 pixels.
            v.flags |= VF_AUTOSCROLL;
            scrollAxis(d, false, SB_LINEUP, -x);
        }
        x = 0;
    } else if (x >= v.visibleSize.x) {
        if (v.scrollX < v.maxScrollX) {
            v.flags |= VF_AUTOSCROLL;
            scrollAxis(d, false, SB_LINEDOWN, x - v.visibleSize.x + 1);
        }
        x = std::max<LONG>(0, v.visibleSize.x - 1);
    }
    if (y < 0) {
        if (v.scrollY > 0) {
            v.flags |= VF_AUTOSCROLL;
            scrollAxis(d, true, SB_LINEUP, -y);
        }
        y = 0;
    } else if (y >= v.visibleSize.y) {
        if (v.scrollY < v.maxScrollY) {
            v.flags |= VF_AUTOSCROLL;
            scrollAxis(d, true, SB_LINEDOWN, y - v.visibleSize.y + 1);
        }
        y = std::max<LONG>(0, v.visibleSize.y - 1);
    }
    // After a scroll the corner has moved with the picture, so it differs from the clamped
    // position and the band is redrawn even if the mouse stood still.
    if (v.band[2].x == x && v.band[2].y == y) return;
    // The old band has to be inverted away before its points are overwritten.
    bandOnScreen(d);
    setBand(v, v.band[0], POINT{x, y});
    bandOnScreen(d);
}

// The halves are signed: under mouse capture a point left of or above the window is negative, so
// 0xFFF6 must become -10 and not 65526.
POINT lparamPoint(LPARAM l) {
    return POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(l))), static_cast<SHORT>(HIWORD(static_cast<DWORD>(l)))};
}
bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

void mouse(VecDisplay* d, UINT msg, WPARAM w, LPARAM l) {
    Vec& v = V(d);
    POINT p = lparamPoint(l);
    bool shift = (w & MK_SHIFT) || keyDown(VK_SHIFT), ctrl = (w & MK_CONTROL) || keyDown(VK_CONTROL);
    switch (msg) {
        case WM_LBUTTONDOWN:
            if (v.dragging) {
                v.dragging = false;
                ReleaseCapture();
            }
            // A drag waits until no incremental pass is running, as chunks drawn over the band
            // would spoil its erasing by inversion. Presses with shift or ctrl start no drag and
            // act on release instead.
            if ((v.flags & VF_COMPLETE) && !(v.drawFlags & DF_INCREMENTAL) && insideVisible(v, p) && !shift && !ctrl) {
                clearSelection(d);
                v.dragging = true;
                POINT c{p.x - v.clientLeft, p.y - v.clientTop};
                setBand(v, c, c);
                if (d->header.display) SetCapture(d->header.display);
            }
            break;
        case WM_MOUSEMOVE:
            if (v.dragging) dragTo(d, p);
            break;
        case WM_LBUTTONUP:
            if (v.dragging) {
                v.dragging = false;
                POINT a = v.band[0], c = v.band[2];
                // A click without movement leaves no selection.
                if (a.x != c.x || a.y != c.y) {
                    // Adding the offsets converts to drawing pixels, and the extra 1 makes right
                    // and bottom exclusive. A band from 10 to 50 at scrollX 100 gives 110 to 151,
                    // 41 pixels wide.
                    v.selLeft = std::min(a.x, c.x) + v.scrollX, v.selTop = std::min(a.y, c.y) + v.scrollY;
                    v.selRight = std::max(a.x, c.x) + v.scrollX + 1, v.selBottom = std::max(a.y, c.y) + v.scrollY + 1;
                    DWORD zero = 0;
                    setOption(d, VWOPT_VECZOOM, &zero);
                    v.hasSelection = true;
                    notifySelection(d, 1);
                }
                v.flags &= ~VF_AUTOSCROLL;
                ReleaseCapture();
            }
            if ((v.flags & VF_COMPLETE) && insideVisible(v, p)) {
                if (shift && (v.flags & VF_ZOOMED)) resetZoom(d);
                else if (ctrl) zoomAt(d, p, 2);
            }
            break;
        case WM_RBUTTONDOWN:
            // The capture brings the release here even if the mouse leaves the window. VF_RCAPTURE
            // records that this press took it, so a release without such a press does nothing.
            if (!v.headerPending && (v.flags & VF_COMPLETE) && insideVisible(v, p)) {
                if (d->header.display) SetCapture(d->header.display);
                v.flags |= VF_RCAPTURE;
            }
            break;
        case WM_RBUTTONUP:
            if (v.flags & VF_RCAPTURE) {
                v.flags &= ~VF_RCAPTURE;
                ReleaseCapture();
                if (insideVisible(v, p)) {
                    if (!shift) zoomAt(d, p, 2);
                    else if (v.flags & VF_ZOOMED) resetZoom(d);
                }
            }
            break;
    }
}

void selectAll(VecDisplay* d) {
    Vec& v = V(d);
    // The earlier band must go before setBand replaces its points.
    if (v.hasSelection) bandOnScreen(d);
    if (v.dragging) {
        v.dragging = false;
        ReleaseCapture();
    }
    DWORD zero = 0;
    setOption(d, VWOPT_VECZOOM, &zero);
    v.hasSelection = true;
    notifySelection(d, 1);
    v.flags |= VF_ALL;
    // The band goes round the whole drawing in client pixels and may lie outside the window: 1000
    // pixels wide at scrollX 200, it runs from -200 to 799.
    setBand(v, POINT{-v.scrollX, -v.scrollY}, POINT{v.drawingSize.x - v.scrollX - 1, v.drawingSize.y - v.scrollY - 1});
    bandOnScreen(d);
    v.selLeft = v.selTop = 0;
    v.selRight = v.drawingSize.x + 1, v.selBottom = v.drawingSize.y + 1;
}

void startIncremental(VecDisplay* d, HDC dc) {
    Vec& v = V(d);
    SetDisplayMapping(d, dc);
    if (v.palette) {
        SelectPalette(dc, v.palette, TRUE);
        RealizePalette(dc);
    }
    BeginPass(d, dc, d->header.drawRegion, KIND_SCREEN);
    v.drawFlags |= DF_INCREMENTAL;
    // The first chunk is drawn at once. A true result ends the pass if the data is complete;
    // otherwise the pass stays open for chunks still to come.
    if (PlayNextChunk(d, dc) && (v.flags & VF_COMPLETE)) EndIncremental(d);
}

void paint(VecDisplay* d) {
    Vec& v = V(d);
    // A paint request during a pass is just noted; idle then drops the pass and invalidates the
    // window for a fresh start.
    if (v.drawFlags & DF_INCREMENTAL) {
        v.drawFlags |= DF_REPAINT;
        return;
    }
    if (v.playKind || v.headerPending) return;
    HDC paintDC = outputDC(d);
    if (!paintDC) return;
    HDC second = nullptr;
    // While autoscrolling no second DC is taken, so the picture is drawn within this paint instead
    // of trailing behind the drag.
    if (!(v.flags & VF_AUTOSCROLL) && d->header.display) second = GetDC(d->header.display);
    if (!second || second == paintDC || (v.flags & VF_AUTOSCROLL)) {
        if (second && second != paintDC) ReleaseDC(d->header.display, second);
        SaveDC(paintDC);
        SetDisplayMapping(d, paintDC);
        if (v.palette) {
            SelectPalette(paintDC, v.palette, TRUE);
            RealizePalette(paintDC);
        }
        FullPlay(d, paintDC, d->header.drawRegion, KIND_SCREEN);
        RestoreDC(paintDC, -1);
        // The play has painted over the band, so a single inversion brings it back.
        if (v.hasSelection) {
            SaveDC(paintDC);
            drawBand(d, paintDC);
            RestoreDC(paintDC, -1);
        }
        return;
    }
    // The paint itself draws nothing: the drawing arrives chunk by chunk on the second DC.
    v.passDC = second;
    // passDC has to be set before this call, because EndIncremental may run inside it and takes
    // the DC to release from there.
    startIncremental(d, second);
}

void idle(VecDisplay* d) {
    Vec& v = V(d);
    if (v.drawFlags & DF_REPAINT) {
        v.drawFlags &= ~DF_REPAINT;
        EndIncremental(d);
        if (d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
        return;
    }
    // A mouse held still outside the window sends no moves, so the cursor is polled to keep the
    // scroll going.
    if ((v.flags & VF_AUTOSCROLL) && v.dragging && d->header.display) {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(d->header.display, &p);
        dragTo(d, p);
    }
    // One chunk is played per idle call, leaving room for input in between. While data is still
    // arriving, TakeOverData plays the chunks instead.
    if ((v.drawFlags & DF_INCREMENTAL) && (v.flags & VF_COMPLETE)) {
        if (PlayNextChunk(d, v.passDC)) EndIncremental(d);
    }
}

void resize(VecDisplay* d, const RECT* rc) {
    Vec& v = V(d);
    v.clientWidth = rc->right - rc->left, v.clientHeight = rc->bottom - rc->top;
    v.clientLeft = rc->left, v.clientTop = rc->top;
    // Without a header there is no scale to adjust; TakeOverData will use the client size stored
    // above.
    if (v.headerPending) return;
    // A natural-size or zoomed drawing keeps its scale, and just the scroll range changes.
    // Widening the client from 400 to 600 over a 1000-pixel drawing at scrollX 600 lowers the
    // offset to 400 and moves the band right by 200. Other modes refit below and lose the
    // selection.
    if (v.sizeMode == 1 || (v.flags & VF_ZOOMED)) {
        LONG ox = v.scrollX, oy = v.scrollY;
        setScrollBars(d);
        if (v.hasSelection)
            for (POINT& p : v.band) p.x -= v.scrollX - ox, p.y -= v.scrollY - oy;
        if ((ox != v.scrollX || oy != v.scrollY) && d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
    } else {
        clearSelection(d);
        ComputeScale(d);
    }
    setScrollBars(d);
}

LRESULT paletteMessage(VecDisplay* d, UINT msg, WPARAM w) {
    Vec& v = V(d);
    // Reacting to a change this window itself caused would realize the palette again and could go
    // round without end.
    if (msg == WM_PALETTECHANGED && reinterpret_cast<HWND>(w) == d->header.display) return 0;
    if (v.headerPending || !v.palette) return 0;
    // A running pass lends its DC; one fetched here must be released here, which own keeps track
    // of.
    HDC dc = v.passDC;
    bool own = false;
    if (!dc && d->header.display) {
        dc = GetDC(d->header.display);
        own = true;
    }
    if (!dc) return 0;
    // For WM_PALETTECHANGED the palette is forced into the background, so this window adapts to
    // the active one instead of competing with it.
    HPALETTE old = SelectPalette(dc, v.palette, msg == WM_PALETTECHANGED);
    UINT changed = RealizePalette(dc);
    SelectPalette(dc, old, TRUE);
    RealizePalette(dc);
    if (own) ReleaseDC(d->header.display, dc);
    if (changed && d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
    return changed;
}

LRESULT optionChange(VecDisplay* d, LPARAM l) {
    Vec& v = V(d);
    // Options of another group, and unknown ones below, hand the parameter back unchanged.
    if (HIWORD(static_cast<DWORD>(l)) != 5) return l;
    switch (LOWORD(static_cast<DWORD>(l))) {
        case VWOPT_VECSIZEMODE:
            v.sizeMode = GetOption(d, VWOPT_VECSIZEMODE, v.sizeMode);
            // Dropping the zoom makes ComputeScale apply the new mode rather than keep the current
            // size.
            v.flags &= ~VF_ZOOMED;
            v.zoomStep = 1;
            ComputeScale(d);
            return 0;
        case VWOPT_VECSCALE: {
            DWORD s[4] = {};
            if (d->header.getOption && d->header.getOption(&d->header, MAKELONG(VWOPT_VECSCALE, 5), 0, s)) applyScale(d, s);
            return 0;
        }
        case VWOPT_VECFULLSCREEN: {
            WORD on = 0;
            if (!d->header.getOption || !d->header.getOption(&d->header, MAKELONG(VWOPT_VECFULLSCREEN, 5), 0, &on) || on != 1)
                return 0;
            // Full screen may interrupt an ordinary screen pass, which is closed first, but not a
            // pass of another kind.
            if (v.playKind == 0 || v.playKind == KIND_SCREEN) {
                EndIncremental(d);
                RunFullScreen(d);
            }
            WORD zero = 0;
            // Clearing the option lets a later 1 count as a new request. If this change is
            // reported back, it stops at the test for 1 above.
            setOption(d, VWOPT_VECFULLSCREEN, &zero);
            return 0;
        }
        case VWOPT_VECZOOM: {
            DWORD z = GetOption(d, VWOPT_VECZOOM, 0);
            POINT centre{v.clientLeft + v.clientWidth / 2, v.clientTop + v.clientHeight / 2};
            if (z == 1 || z == 2) {
                // The selection is cleared first, since a centre lying inside it would make zoomAt
                // fit the selection instead of taking the step.
                clearSelection(d);
                zoomAt(d, centre, z == 1 ? 2 : 3);
            } else if (z == 3) {
                // The top left corner counts as inside the selection, which is enough for zoomAt
                // to choose fitting and aim at the centre.
                if (v.hasSelection)
                    zoomAt(d, POINT{v.selLeft - v.scrollX + v.clientLeft, v.selTop - v.scrollY + v.clientTop}, 0);
            } else if (z == 4) {
                resetZoom(d);
            } else {
                return l;
            }
            return 0;
        }
        default: return l;
    }
}

}  // namespace

// The fallback applies when there is no callback or it returns 0; a stored value of 0 is passed on
// as such.
DWORD GetOption(VecDisplay* d, WORD id, DWORD fallback) {
    DWORD value = 0;
    if (d->header.getOption && d->header.getOption(&d->header, MAKELONG(id, 5), 0, &value)) return value;
    return fallback;
}

// Maps the frame onto viewWidth by viewHeight pixels, shifted by the client corner and the scroll
// offsets. It alters the DC, so callers that keep the DC save it first, and it also updates
// visibleSize.
void SetDisplayMapping(VecDisplay* d, HDC dc) {
    Vec& v = V(d);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExt(dc, v.windowExtX, v.windowExtY);
    SetViewportExt(dc, v.viewWidth ? v.viewWidth : 1, v.viewHeight ? v.viewHeight : 1);
    // The extents are converted with both origins at 0 to get a pure size. It can be negative on a
    // reversed axis, hence labs. A 1000-pixel drawing in a client of 400 gives 400 visible.
    POINT ext{v.windowExtX, v.windowExtY};
    SetWindowOrg(dc, 0, 0);
    SetViewportOrg(dc, 0, 0);
    LPtoDP(dc, &ext, 1);
    v.visibleSize = {std::min<LONG>(std::labs(ext.x), v.clientWidth), std::min<LONG>(std::labs(ext.y), v.clientHeight)};
    SetWindowOrg(dc, v.frameLeft, v.frameTop);
    SetViewportOrg(dc, v.clientLeft - v.scrollX, v.clientTop - v.scrollY);
}

// Works out the view size from size mode, zoom step and selection, then publishes it. Scrolling
// goes back to 0, so callers that keep a place work it out beforehand and set the offsets
// afterwards.
void ComputeScale(VecDisplay* d) {
    Vec& v = V(d);
    // Frame units divided by units per inch, times the screen's dots per inch: 2880 units at 1440
    // per inch and 96 dpi make 192 pixels.
    v.naturalWidth = v.upiX ? static_cast<DWORD>(static_cast<uint64_t>(static_cast<DWORD>(v.frameWidth)) * v.dpiX / static_cast<DWORD>(v.upiX)) : 0;
    v.naturalHeight = v.upiY ? static_cast<DWORD>(static_cast<uint64_t>(static_cast<DWORD>(v.frameHeight)) * v.dpiY / static_cast<DWORD>(v.upiY)) : 0;
    int64_t cw = std::max<LONG>(v.clientWidth, 1), ch = std::max<LONG>(v.clientHeight, 1);
    int64_t w = v.viewWidth, h = v.viewHeight;
    int64_t fw = std::max<LONG>(v.frameWidth, 1), fh = std::max<LONG>(v.frameHeight, 1);
    if (v.zoomStep == 0) {
        int64_t sw = v.selRight - v.selLeft, sh = v.selBottom - v.selTop;
        if (sw > 0 && sh > 0) {
            // The cross products compare the shapes without division, and the tighter side sets
            // the factor. A selection of 100 by 50 in a client of 400 by 300 compares 30000 with
            // 20000, so width decides and the drawing grows four times.
            if (static_cast<uint64_t>(sw * ch) < static_cast<uint64_t>(sh * cw)) w = w * ch / sh, h = h * ch / sh;
            else w = w * cw / sw, h = h * cw / sw;
            if (w > 32766 || h > 32766) capExtents(w, h);
        }
    } else if (!(v.flags & VF_ZOOMED)) {
        // Mode 2 fits the whole frame, 3 its height and 4 its width, each keeping the aspect; 5
        // stretches both sides, and other values use the natural size. In mode 2 a frame of 2000
        // by 1000 in a client of 400 by 300 becomes 400 by 200.
        switch (v.sizeMode) {
            case 2:
                if (fw * ch <= fh * cw) h = ch, w = fw * ch / fh;
                else w = cw, h = fh * cw / fw;
                break;
            case 3: h = ch, w = fw * ch / fh; break;
            case 4: w = cw, h = fh * cw / fw; break;
            case 5: w = cw, h = ch; break;
            default: w = v.naturalWidth, h = v.naturalHeight; break;
        }
        // Kept as the reference for telling later whether the drawing counts as zoomed.
        v.fittedWidth = static_cast<LONG>(std::min<int64_t>(w, 32767));
        v.fittedHeight = static_cast<LONG>(std::min<int64_t>(h, 32767));
    }
    if (v.zoomStep == 2) {
        w = w * 3 / 2, h = h * 3 / 2;
    } else if (v.zoomStep == 3) {
        // Reducing stops while the width is still above 5 pixels: 9 goes to 6, but 8 stays as it
        // is.
        if (w * 2 / 3 > 5) w = w * 2 / 3, h = h * 2 / 3;
    }
    capExtents(w, h);
    v.viewWidth = static_cast<LONG>(std::max<int64_t>(w, 1));
    v.viewHeight = static_cast<LONG>(std::max<int64_t>(h, 1));
    // The step is used up, so a later call for a resize does not zoom again.
    v.zoomStep = 1;
    v.windowExtX = v.frameWidth * v.xDir;
    v.windowExtY = v.frameHeight * v.yDir;
    v.scrollX = v.scrollY = 0;
    // Sent as view size over natural size. A missing natural size is replaced by 1, since
    // applyScale ignores a set containing 0.
    DWORD scale[4] = {static_cast<DWORD>(v.viewWidth), v.naturalWidth ? v.naturalWidth : 1,
                      static_cast<DWORD>(v.viewHeight), v.naturalHeight ? v.naturalHeight : 1};
    setOption(d, VWOPT_VECSCALE, scale);
    // Applied here too: a view that does not echo the option still gets the new scale.
    v.drawingSize = {v.viewWidth, v.viewHeight};
    v.flags &= ~VF_ZOOMED;
    // Compared with the fitted size, so zooming back to exactly that size ends the zoomed state.
    if (v.viewWidth != v.fittedWidth || v.viewHeight != v.fittedHeight) v.flags |= VF_ZOOMED;
    if (d->header.display) {
        HDC dc = GetDC(nullptr);
        SaveDC(dc);
        // Run for its side effect on visibleSize, which the mouse code needs before the next
        // paint.
        SetDisplayMapping(d, dc);
        RestoreDC(dc, -1);
        ReleaseDC(nullptr, dc);
    }
    setScrollBars(d);
    if (d->header.display) InvalidateRect(d->header.display, nullptr, TRUE);
}

void ResetDisplay(VecDisplay* d) {
    Vec& v = V(d);
    v.flags = 0;
    DWORD zero = 0;
    setOption(d, VWOPT_VECZOOM, &zero);
    v.hasSelection = false;
    // Two stages are outstanding: the header, cleared once it is read or a metafile is built, and
    // the screen setup, which follows it.
    v.headerPending = v.setupPending = true;
    v.play.nextChunk = 0;
    v.zoomStep = 1;
    v.sizeMode = GetOption(d, VWOPT_VECSIZEMODE, 2);
    v.scrollX = v.scrollY = v.maxScrollX = v.maxScrollY = 0;
    v.drawingSize = {0, 0};
    // A stand-by frame size until the header supplies the real one.
    v.frameWidth = 640, v.frameHeight = 480;
    v.palette = nullptr;
    v.metafile = nullptr;
    v.metaTried = false;
    v.chunks.clear();
    v.chunkBytes = 0;
    FreeColours(v);
}

void TakeOverData(VecDisplay* d, bool screenSetup) {
    Vec& v = V(d);
    // Once the data is complete there is nothing further to take over, so repeated calls are
    // harmless.
    if (v.flags & VF_COMPLETE) return;
    if (d->header.fa) {
        if (CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d->header.fa, d->header.section)) {
            const BYTE* h = si->vector.header;
            WORD size = le::get16(h);
            // The header may arrive late, so it is read once it holds at least 18 bytes, enough
            // for the words up to index 7. The background colour needs words 8 and 9, hence the
            // separate test for 20.
            if (v.headerPending && size >= 18) {
                auto w = [&](int i) { return le::gets16(h + 2 * i); };
                v.headerPending = false;
                v.headerFlags = static_cast<WORD>(w(7));
                v.xDir = (v.headerFlags & 8) ? -1 : 1;
                // Without bit 4 the y axis runs upwards. A top of 1000 and a bottom of 0 then give
                // a height of (0 - 1000) * -1 = 1000.
                v.yDir = (v.headerFlags & 4) ? -1 : 1;
                v.frameLeft = w(1), v.frameTop = w(2), v.frameRight = w(3), v.frameBottom = w(4);
                v.frameWidth = (v.frameRight - v.frameLeft) * v.xDir;
                v.frameHeight = (v.frameBottom - v.frameTop) * v.yDir;
                // A zero size or resolution is replaced because these values serve as divisors.
                if (v.frameWidth == 0) v.frameWidth = 100;
                if (v.frameHeight == 0) v.frameHeight = 100;
                v.upiX = w(5) > 0 ? w(5) : 96;
                v.upiY = w(6) > 0 ? w(6) : 96;
                v.background = size >= 20 ? (static_cast<WORD>(w(8)) | static_cast<DWORD>(static_cast<WORD>(w(9))) << 16) : 0x00FFFFFF;
            }
            if (si->flags & (CHSF_COMPLETE | 0x08)) v.flags |= VF_COMPLETE;
            _CHUNLOCKSECTIONINFO();
        }
    }
    KeepChunks(d);
    if (isMetafileFormat(d->header.formatId) && !v.metaTried) {
        // Building is tried once. The data counts as complete even if it fails, so FullPlay does
        // not keep reading for it, but the header then stays pending unless it was read above.
        v.metaTried = true;
        v.flags |= VF_COMPLETE;
        if (BuildMetafile(d)) v.headerPending = false;
    }
    // A caller passing false leaves setupPending set, and a later screen call does the setup.
    if (!v.headerPending && v.setupPending && screenSetup) {
        v.setupPending = false;
        beginDraw(d);
        if (v.palette) DeleteObject(v.palette);
        v.palette = MakePalette(d, true, &v.paletteCount);
        if (HDC dc = outputDC(d); dc && v.palette) {
            SelectPalette(dc, v.palette, FALSE);
            RealizePalette(dc);
        }
        ComputeScale(d);
        for (HWND bar : {d->header.hscroll, d->header.vscroll})
            if (bar) {
                SetScrollPos(bar, SB_CTL, 0, TRUE);
                EnableWindow(bar, FALSE);
            }
        setScrollBars(d);
        endDraw(d);
    }
    // Data arriving during a pass is played straight away. A pass marked for repaint is skipped,
    // since idle is going to discard it.
    if ((v.drawFlags & DF_INCREMENTAL) && !(v.drawFlags & DF_REPAINT)) {
        while (!PlayNextChunk(d, v.passDC)) {
        }
    }
}

void EndIncremental(VecDisplay* d) {
    Vec& v = V(d);
    // Does nothing without an incremental pass, so callers need not test first.
    if (!(v.drawFlags & DF_INCREMENTAL)) return;
    EndPass(d, v.passDC);
    // The chunks have been drawn over the band, so it is inverted in again before the DC goes.
    if (v.hasSelection && v.passDC) {
        SaveDC(v.passDC);
        drawBand(d, v.passDC);
        RestoreDC(v.passDC, -1);
    }
    if (v.passDC && d->header.display) ReleaseDC(d->header.display, v.passDC);
    v.passDC = nullptr;
    v.drawFlags &= ~(DF_INCREMENTAL | DF_REPAINT);
}

// Plays the whole drawing in one call. The incremental pass is ended first; if playKind is still
// set then, another pass is in progress and the result is false with nothing drawn.
bool FullPlay(VecDisplay* d, HDC dc, HRGN clip, int kind) {
    Vec& v = V(d);
    EndIncremental(d);
    if (v.playKind) return false;
    // Reads on until the data is complete, reading is stopped or a million calls have been made,
    // so a source that never completes cannot hang it.
    for (int guard = 0; !(v.flags & VF_COMPLETE) && !d->header.stopReading && d->header.readMeAhead && guard < 1000000; ++guard)
        d->header.readMeAhead(&d->header);
    BeginPass(d, dc, clip, kind);
    while (!PlayNextChunk(d, dc)) {
    }
    EndPass(d, dc);
    return true;
}

void CloseDisplay(VecDisplay* d) {
    // A second close finds no Vec and returns.
    if (!d->v) return;
    Vec& v = V(d);
    clearSelection(d);
    // Both a band drag and a right press may hold the mouse capture.
    if (v.dragging || (v.flags & VF_RCAPTURE)) ReleaseCapture();
    if (v.palette) DeleteObject(v.palette);
    v.palette = nullptr;
    EndIncremental(d);
    if (v.metafile) DeleteMetaFile(v.metafile);
    v.metafile = nullptr;
    FreeColours(v);
    delete d->v;
    d->v = nullptr;
}

}  // namespace vec

using namespace vec;

extern "C" LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display) {
    // These questions are answered without a display, so they come before the null test below.
    if (msg == DEM_GETINFO) {
        switch (wParam) {
            case DEI_INTERFACE: return DEINTERFACE;
            case DEI_HEADERSIZE: return DEHEADERSIZE;
            case DEI_STRUCTSIZE: return sizeof(VecDisplay);
            case DEI_SECTIONTYPE: return MAKELONG(SOSECTION_VECTOR, 1);
            case DEI_CAPS: return 7;
            case DEI_ITEM7: return 11;
            case DEI_DISPLAYCLASS: return MAKELONG(7, 1);
            case DEI_TYPECOUNT: return 1;
            case DEI_PASSSIZE: return 2;
            default: return 0;
        }
    }
    if (msg == DEM_LOADED || msg == DEM_UNLOADING || !display) return 0;
    auto* d = reinterpret_cast<VecDisplay*>(display);
    // Handled before the Vec is created, so closing a display that was never opened does not
    // allocate one.
    if (msg == DEM_CLOSE || msg == DEM_ABORTCLOSE) {
        CloseDisplay(d);
        return 0;
    }
    if (!d->v) {
        // Opening and the start of a pass are the two messages that create the Vec. Others
        // arriving earlier get 0 or the default window handling.
        if (msg != DEM_OPEN && msg != DEM_PASSBEGIN) return msg >= 1335 && msg <= 1392 ? 0 : (display->display ? DefWindowProc(display->display, msg, wParam, lParam) : 0);
        d->v = new Vec;
    }
    Vec& v = *d->v;
    switch (msg) {
        case DEM_OPEN: {
            // Screen resolution and client size are gathered between the reset and TakeOverData,
            // because that call may already run ComputeScale, which needs them. Without a DC the
            // resolution falls back to 96.
            ResetDisplay(d);
            beginDraw(d);
            if (HDC dc = outputDC(d)) {
                v.screenWidth = GetDeviceCaps(dc, HORZRES), v.screenHeight = GetDeviceCaps(dc, VERTRES);
                v.devicePaletteSize = GetDeviceCaps(dc, SIZEPALETTE);
                v.dpiX = GetDeviceCaps(dc, LOGPIXELSX), v.dpiY = GetDeviceCaps(dc, LOGPIXELSY);
            }
            if (v.dpiX <= 0) v.dpiX = 96;
            if (v.dpiY <= 0) v.dpiY = 96;
            RECT rc{};
            if (display->display) GetClientRect(display->display, &rc);
            v.clientWidth = rc.right - rc.left, v.clientHeight = rc.bottom - rc.top, v.clientLeft = rc.left, v.clientTop = rc.top;
            endDraw(d);
            notifySelection(d, 0);
            TakeOverData(d, true);
            return 0;
        }
        case DEM_MOREDATA: TakeOverData(d, true); return 0;
        case DEM_PAINT: paint(d); return 0;
        case DEM_SIZE:
            if (lParam) resize(d, reinterpret_cast<const RECT*>(lParam));
            return 0;
        case DEM_IDLE: idle(d); return 0;
        // Rendering covers the selection, so without one the answer is 0.
        case DEM_RENDERFORMAT: return v.hasSelection && lParam ? RenderFormat(d, reinterpret_cast<DERENDERREC*>(lParam)) : 0;
        case DEM_PASSBEGIN: return lParam ? PassBegin(d, reinterpret_cast<DEPASSREC*>(lParam)) : 0;
        case DEM_PAGESETUP: return lParam ? PageSetup(d, reinterpret_cast<DEPASSREC*>(lParam)) : 0;
        case DEM_DRAWPAGE: return lParam ? DrawPage(d, reinterpret_cast<DEPASSREC*>(lParam)) : 0;
        case DEM_OPTIONCHANGE: return optionChange(d, lParam);
        case DEM_GETEXTENT:
            if (lParam) {
                auto* out = reinterpret_cast<DWORD*>(lParam);
                out[0] = static_cast<DWORD>(v.viewWidth), out[1] = static_cast<DWORD>(v.viewHeight);
            }
            return 0;
        case DEM_GETORIGIN:
            if (lParam) {
                auto* out = reinterpret_cast<DWORD*>(lParam);
                out[0] = static_cast<DWORD>(v.scrollX), out[1] = static_cast<DWORD>(v.scrollY);
            }
            return 0;
        case DEM_DRAWBAND: {
            HDC dc = outputDC(d);
            if (!lParam || !dc) return 0;
            auto* b = reinterpret_cast<const LONG*>(lParam);
            SaveDC(dc);
            SetDisplayMapping(d, dc);
            if (v.palette) {
                SelectPalette(dc, v.palette, TRUE);
                RealizePalette(dc);
            }
            // Replaces the client and scroll offsets just set, so the band's corner falls on the
            // DC's origin. A band from 0, 200 to 800, 400 puts drawing row 200 at the top and
            // clips to 800 by 200.
            SetViewportOrg(dc, -b[0], -b[1]);
            HRGN region = CreateRectRgn(0, 0, b[2] - b[0], b[3] - b[1]);
            FullPlay(d, dc, region, KIND_SCREEN);
            DeleteObject(region);
            RestoreDC(dc, -1);
            return 0;
        }
        case VWM_SELECTALL: selectAll(d); return 0;
        case WM_KEYDOWN:
            // Line keys pass 0 as position, which scrollAxis takes as its normal step even during
            // a drag.
            switch (wParam) {
                case VK_PRIOR: scrollAxis(d, true, SB_PAGEUP, 0); break;
                case VK_NEXT: scrollAxis(d, true, SB_PAGEDOWN, 0); break;
                case VK_END:
                    scrollAxis(d, false, SB_THUMBPOSITION, v.maxScrollX);
                    scrollAxis(d, true, SB_THUMBPOSITION, v.maxScrollY);
                    break;
                case VK_HOME:
                    scrollAxis(d, false, SB_THUMBPOSITION, 0);
                    scrollAxis(d, true, SB_THUMBPOSITION, 0);
                    break;
                case VK_LEFT: scrollAxis(d, false, SB_LINEUP, 0); break;
                case VK_RIGHT: scrollAxis(d, false, SB_LINEDOWN, 0); break;
                case VK_UP: scrollAxis(d, true, SB_LINEUP, 0); break;
                case VK_DOWN: scrollAxis(d, true, SB_LINEDOWN, 0); break;
                default: break;
            }
            return 0;
        case WM_HSCROLL: case WM_VSCROLL:
            // The position is the signed low word of lParam, and the scroll code is the low word
            // of wParam.
            scrollAxis(d, msg == WM_VSCROLL, static_cast<WORD>(wParam), static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))));
            return 0;
        case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
            mouse(d, msg, wParam, lParam);
            return 0;
        case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: return 0;
        case WM_QUERYNEWPALETTE: case WM_PALETTECHANGED: return paletteMessage(d, msg, wParam);
        default:
            // This number range is answered with 0 and kept away from the default window handling.
            if (msg >= 1335 && msg <= 1392) return 0;
            return display->display ? DefWindowProc(display->display, msg, wParam, lParam) : 0;
    }
}
