// KQDEBMP view: the scale, size modes, zoom, scrolling, painting and the selection frame.
#include <algorithm>
#include <cstdint>

#include "bmp.h"

namespace bmp {

namespace {
// The product is taken in 64 bits and cut toward zero: mul(100, 2, 3) gives 66. A zero den leaves
// v as it is instead of dividing by it.
LONG mul(LONG v, DWORD num, DWORD den) { return den ? LONG(int64_t(v) * LONG(num) / LONG(den)) : v; }
// Like mul(), but a fraction goes up, so mulUp(100, 2, 3) gives 67. Right and bottom edges use it,
// so that a partly covered image pixel still counts. A negative product needs no addition, since
// plain division already cuts it upward.
LONG mulUp(LONG v, DWORD num, DWORD den) {
    if (!den) return v;
    int64_t p = int64_t(v) * LONG(num);
    return LONG(p >= 0 ? (p + den - 1) / LONG(den) : p / LONG(den));
}

void notify(Display* d, WPARAM on) { SendMessage(GetParent(d->h.display), VWN_SELECTIONCHANGE, on, 0); }

bool frameShown(const Display* d) { return d->selExists || d->dragging; }

// R2_NOT inverts the pixels, so a second call with the same points takes the frame away again.
// Callers must therefore erase with the old d->frame before they change it, and draw once after.
void drawFrame(Display* d) {
    if (!d->h.beginDraw || !d->h.drawInfo) return;
    d->h.beginDraw(&d->h);
    HDC dc = d->h.drawInfo->outputDC;
    if (dc) {
        POINT old;
        SetViewportOrgEx(dc, d->client.left, d->client.top, &old);
        int rop = SetROP2(dc, R2_NOT);
        HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
        Polyline(dc, d->frame, 5);
        SelectObject(dc, pen);
        SetROP2(dc, rop);
        SetViewportOrgEx(dc, old.x, old.y, nullptr);
    }
    d->h.endDraw(&d->h);
}

// The moving corner goes to frame[2], where mouse() reads it back, and the fifth point closes the
// outline. Nothing is drawn here.
void setFrame(Display* d, POINT a, POINT b) {
    d->frame[0] = a;
    d->frame[1] = POINT{b.x, a.y};
    d->frame[2] = b;
    d->frame[3] = POINT{a.x, b.y};
    d->frame[4] = a;
}

// The anchor moves with the frame, so a drag that scrolls keeps its starting image pixel. There is
// no drawing: scroll() moves the pixels and sizeChanged() repaints.
void shiftFrame(Display* d, LONG dx, LONG dy) {
    for (POINT& p : d->frame) p.x += dx, p.y += dy;
    d->anchor.x += dx;
    d->anchor.y += dy;
}

// A client point snapped to the start of its image pixel when scaled.
POINT snap(const Display* d, POINT p) {
    // Unscaled, each client pixel is already one image pixel. At scale 3/1 with no scrolling, x =
    // 7 lies in image pixel 2 and snaps to 6.
    if (!(d->viewFlags & VF_SCALED)) return p;
    return POINT{toDeviceX(d, toImageX(d, p.x + d->scrollX)) - d->scrollX,
                 toDeviceY(d, toImageY(d, p.y + d->scrollY)) - d->scrollY};
}

POINT toImagePoint(const Display* d, POINT p) { return POINT{toImageX(d, p.x + d->scrollX), toImageY(d, p.y + d->scrollY)}; }

// Puts the image point (x, y) at the centre of the window as far as the image allows.
void centreOn(Display* d, LONG x, LONG y) {
    // The window size is turned into image pixels with the current scale, so the new scale has to
    // be set before this is called. With viewW 1000, clientW 400 and scale 2/1, 200 pixels are
    // visible; x = 950 asks for left 850, is held to 800, and scrollX becomes 1600.
    LONG vw = toImageX(d, d->clientW), vh = toImageY(d, d->clientH);
    LONG left = std::clamp<LONG>(x - vw / 2, 0, std::max<LONG>(0, LONG(d->viewW) - vw));
    LONG top = std::clamp<LONG>(y - vh / 2, 0, std::max<LONG>(0, LONG(d->viewH) - vh));
    d->scrollX = toDeviceX(d, left);
    d->scrollY = toDeviceY(d, top);
}

void refresh(Display* d) {
    if (d->viewFlags & VF_READY) setScrollBars(d);
    InvalidateRect(d->h.display, nullptr, TRUE);
}

}  // namespace

// xv counts device pixels and xw the image pixels they cover. Both directions cut, so a round trip
// can lose a pixel: at 2/3, image 5 goes to device 3 and comes back as 4.
LONG toImageX(const Display* d, LONG v) { return mul(v, d->scale.xw, d->scale.xv); }
LONG toImageY(const Display* d, LONG v) { return mul(v, d->scale.yw, d->scale.yv); }
LONG toDeviceX(const Display* d, LONG v) { return mul(v, d->scale.xv, d->scale.xw); }
LONG toDeviceY(const Display* d, LONG v) { return mul(v, d->scale.yv, d->scale.yw); }

bool sameScale(const Scale& a, const Scale& b) {
    // Cross products compare the ratios without rounding, so 2/4 equals 1/2; 64 bits hold the
    // product of two DWORDs.
    return uint64_t(a.xv) * b.xw == uint64_t(b.xv) * a.xw && uint64_t(a.yv) * b.yw == uint64_t(b.yv) * a.yw;
}

void computeFit(Display* d) {
    DWORD w = d->viewW, h = d->viewH, cw = DWORD(std::max<LONG>(d->clientW, 0)), ch = DWORD(std::max<LONG>(d->clientH, 0));
    DWORD mode = d->sizeMode;
    if ((mode == 2 || mode == 3 || mode == 4) && w && h && cw && ch) {
        // Mode 2 shows the whole image, so the tighter side decides. An 800 by 600 image in a 400
        // by 400 window gives 240000 against 320000, so the width is fitted at 400/800 and the
        // height comes out at 300. Mode 3 fits the height and mode 4 the width.
        bool byHeight = mode == 3 || (mode == 2 && uint64_t(h) * cw >= uint64_t(w) * ch);
        d->fit = byHeight ? Scale{ch, h, ch, h} : Scale{cw, w, cw, w};
        d->viewFlags |= VF_SCALED;
    } else {
        // Another mode, or an empty image or window, falls back to 1:1, which also keeps a zero
        // out of the scale terms.
        d->fit = Scale{1, 1, 1, 1};
        d->viewFlags &= ~VF_SCALED;
        d->stateFlags &= ~SF_CUSTOM;
    }
}

void applyScale(Display* d, const Scale& s) {
    // The frame is held in device pixels of the old scale, so it has to be erased before d->scale
    // changes.
    clearSelection(d);
    // A scale equal to the fit counts as no custom scale, and sizeChanged() then lets it follow
    // the window again.
    if (sameScale(s, d->fit)) {
        d->scale = d->fit;
        d->stateFlags &= ~SF_CUSTOM;
        if (d->sizeMode != 2 && d->sizeMode != 3 && d->sizeMode != 4) d->viewFlags &= ~VF_SCALED;
    } else {
        d->scale = s;
        d->viewFlags |= VF_SCALED;
        d->stateFlags |= SF_CUSTOM;
    }
    // The whole part of the scale, at least 1, sets the line step in scroll(). xw and yw must not
    // be 0 here.
    d->zoomX = WORD(std::max<DWORD>(1, d->scale.xv / d->scale.xw));
    d->zoomY = WORD(std::max<DWORD>(1, d->scale.yv / d->scale.yw));
    // The scaled size is held in a WORD and capped at 65535; the scroll ranges are worked out from
    // the capped value.
    d->scaledW = WORD(std::min<LONG>(0xFFFF, toDeviceX(d, d->viewW)));
    d->scaledH = WORD(std::min<LONG>(0xFFFF, toDeviceY(d, d->viewH)));
}

void setScrollBars(Display* d) {
    // Ranges come from scaledW, scaledH and the client size, so those must be current. The
    // position is then pulled into the new range: a scaled width of 1000 in a 400 wide window
    // scrolls from 0 to 600.
    d->vMax = std::max<LONG>(0, LONG(d->scaledH) - d->clientH);
    d->hMax = std::max<LONG>(0, LONG(d->scaledW) - d->clientW);
    d->scrollY = std::clamp<LONG>(d->scrollY, 0, d->vMax);
    d->scrollX = std::clamp<LONG>(d->scrollX, 0, d->hMax);
    auto bar = [](HWND sb, LONG max, LONG pos) {
        if (!max) {
            SetScrollPos(sb, SB_CTL, 0, FALSE);
            EnableWindow(sb, FALSE);
            return;
        }
        EnableWindow(sb, TRUE);
        // The range is set without a redraw because the SetScrollPos after it redraws the bar once
        // for both.
        SetScrollRange(sb, SB_CTL, 0, int(max), FALSE);
        SetScrollPos(sb, SB_CTL, int(pos), TRUE);
    };
    bar(d->h.vscroll, d->vMax, d->scrollY);
    bar(d->h.hscroll, d->hMax, d->scrollX);
}

void paint(Display* d, const RECT* rc) {
    HDC dc = d->h.drawInfo ? d->h.drawInfo->outputDC : nullptr;
    if (!dc || !rc) return;
    HPALETTE oldPal = d->palette ? SelectPalette(dc, d->palette, TRUE) : nullptr;
    if (d->palette) RealizePalette(dc);
    RECT r = *rc;
    int oldMode = 0;
    SIZE oldWin{}, oldView{};
    LONG sx = d->scrollX, sy = d->scrollY;
    bool scaled = d->viewFlags & VF_SCALED;
    if (scaled) {
        // Extents have an effect only in a mode that lets them be set, so the mode goes first. On
        // the way out the old extents are put back before the old mode.
        oldMode = SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, int(d->scale.xw), int(d->scale.yw), &oldWin);
        SetViewportExtEx(dc, int(d->scale.xv), int(d->scale.yv), &oldView);
        // hitW and hitH record how much of the window the image covers; mouse() tests clicks and
        // drags against the values of the last paint.
        d->hitW = WORD(std::min<LONG>(toDeviceX(d, d->viewW), d->clientW));
        d->hitH = WORD(std::min<LONG>(toDeviceY(d, d->viewH), d->clientH));
        // The window origin is given in logical units, which are image pixels once the scale is
        // on.
        sx = toImageX(d, d->scrollX);
        sy = toImageY(d, d->scrollY);
        // Left and top round down, right and bottom up, so image pixels touched only in part are
        // painted too. At scale 3/2, client 10 to 20 becomes image 6 to 14.
        r = RECT{toImageX(d, r.left), toImageY(d, r.top), mulUp(r.right, d->scale.xw, d->scale.xv),
                 mulUp(r.bottom, d->scale.yw, d->scale.yv)};
        // When the image is enlarged, one more image pixel on each side covers what rounding could
        // leave out at the edges.
        if (d->scale.yv > d->scale.yw) {
            if (r.left > 0) --r.left;
            if (r.top > 0) --r.top;
            ++r.right;
            ++r.bottom;
        }
    } else {
        d->hitW = WORD(std::max<LONG>(0, std::min<LONG>(d->clientW, LONG(d->viewW) - d->scrollX)));
        d->hitH = WORD(std::max<LONG>(0, std::min<LONG>(d->clientH, LONG(d->viewH) - d->scrollY)));
    }
    // Up to here r counts from the window's corner; adding the scroll position makes it an area of
    // the image, which is then cut to the image size.
    OffsetRect(&r, sx, sy);
    r.right = std::min<LONG>(r.right, d->viewW);
    r.bottom = std::min<LONG>(r.bottom, d->viewH);
    POINT oldOrg;
    SetWindowOrgEx(dc, int(sx), int(sy), &oldOrg);
    if (r.left < r.right && r.top < r.bottom) drawTiles(d, dc, r);
    SetWindowOrgEx(dc, oldOrg.x, oldOrg.y, nullptr);
    if (scaled) {
        SetWindowExtEx(dc, oldWin.cx, oldWin.cy, nullptr);
        SetViewportExtEx(dc, oldView.cx, oldView.cy, nullptr);
        SetMapMode(dc, oldMode);
    }
    if (oldPal) SelectPalette(dc, oldPal, TRUE);
    if (frameShown(d)) {
        // Only the painted part of the frame is inverted again.
        int saved = SaveDC(dc);
        // Outside rc the old frame is still on screen, and inverting it there would erase it. The
        // clip is set before the viewport origin moves, so rc is read in the same coordinates as
        // above.
        IntersectClipRect(dc, rc->left, rc->top, rc->right, rc->bottom);
        POINT old;
        SetViewportOrgEx(dc, d->client.left, d->client.top, &old);
        int rop = SetROP2(dc, R2_NOT);
        Polyline(dc, d->frame, 5);
        SetROP2(dc, rop);
        RestoreDC(dc, saved);
    }
}

void sizeChanged(Display* d, const RECT* rc) {
    if (!rc) return;
    d->client = *rc;
    d->clientW = rc->right - rc->left;
    d->clientH = rc->bottom - rc->top;
    // Before the view is ready only the new size is kept; scale and scroll bars wait.
    if (!(d->viewFlags & VF_READY)) return;
    if (d->sizeMode != 1) {
        computeFit(d);
        // The fit is worked out again even under a custom scale, so backToFit() has a current one,
        // but the custom scale itself stays.
        if (!(d->stateFlags & SF_CUSTOM)) setScaleOption(d, d->fit);
    }
    LONG ox = d->scrollX, oy = d->scrollY;
    // A window that grows can leave the old position past the end. With scaledW 1000 and scrollX
    // 600, a new width of 700 allows only 300, and the frame moves 300 to the right with the
    // image.
    d->scrollX = std::clamp<LONG>(d->scrollX, 0, std::max<LONG>(0, LONG(d->scaledW) - d->clientW));
    d->scrollY = std::clamp<LONG>(d->scrollY, 0, std::max<LONG>(0, LONG(d->scaledH) - d->clientH));
    if (ox != d->scrollX || oy != d->scrollY) {
        if (d->selExists) shiftFrame(d, ox - d->scrollX, oy - d->scrollY);
        if (d->viewFlags & VF_SCALED) {
            d->scrollX = toDeviceX(d, toImageX(d, d->scrollX));
            d->scrollY = toDeviceY(d, toImageY(d, d->scrollY));
        }
        InvalidateRect(d->h.display, nullptr, TRUE);
    }
    setScrollBars(d);
}

void scroll(Display* d, bool vertical, WORD code, LONG pos) {
    LONG& at = vertical ? d->scrollY : d->scrollX;
    LONG max = vertical ? d->vMax : d->hMax;
    LONG page = vertical ? d->clientH : d->clientW;
    // During a drag, pos carries how far the pointer is outside the image area, so a farther
    // pointer scrolls faster. Otherwise a line is ten image pixels at the whole zoom.
    LONG line = d->dragging ? pos : 10 * LONG(vertical ? d->zoomY : d->zoomX);
    LONG old = at, now;
    switch (code) {
        case SB_LINEUP: now = std::max<LONG>(0, old - line); break;
        case SB_LINEDOWN: now = std::min<LONG>(max, old + line); break;
        case SB_PAGEUP: now = std::max<LONG>(0, old - page); break;
        case SB_PAGEDOWN: now = std::min<LONG>(max, old + page); break;
        case SB_THUMBPOSITION: now = std::clamp<LONG>(pos, 0, max); break;
        default: return;
    }
    if (now == old) return;
    bool unit = vertical ? d->scale.yv == d->scale.yw : d->scale.xv == d->scale.xw;
    // A scaled position is put back to the start of an image pixel, which can undo a small move:
    // at 4/1, from 8 to 10 gives 8 again. Hence the second comparison with old.
    if (!unit) now = vertical ? toDeviceY(d, toImageY(d, now)) : toDeviceX(d, toImageX(d, now));
    if (now == old) return;
    LONG delta = old - now;
    if (frameShown(d)) shiftFrame(d, vertical ? 0 : delta, vertical ? delta : 0);
    ScrollWindow(d->h.display, vertical ? 0 : int(delta), vertical ? int(delta) : 0, nullptr, nullptr);
    // paint() reads the scroll position, so it must be stored before UpdateWindow paints the strip
    // that ScrollWindow uncovered.
    at = now;
    // With more tiles than eagerBudget the strip waits for the next ordinary paint message, so
    // repeated scrolling does not paint at each step.
    if (d->tileCount <= d->eagerBudget) UpdateWindow(d->h.display);
    SetScrollPos(vertical ? d->h.vscroll : d->h.hscroll, SB_CTL, int(now), TRUE);
}

void zoom(Display* d, DWORD how, const POINT* at) {
    if (how == 4) {
        backToFit(d);
        return;
    }
    if (how == 3) {
        if (!d->selExists) return;
        // Size and centre of the selection are taken in image pixels before the scale changes.
        DWORD sw = DWORD(d->sel.right - d->sel.left), sh = DWORD(d->sel.bottom - d->sel.top);
        DWORD cw = DWORD(std::max<LONG>(1, d->clientW)), ch = DWORD(std::max<LONG>(1, d->clientH));
        if (!sw || !sh) return;
        LONG cx = d->sel.left + (d->sel.right - d->sel.left) / 2, cy = d->sel.top + (d->sel.bottom - d->sel.top) / 2;
        // The tighter side decides, as in mode 2 of computeFit(). A 100 by 50 selection in a 400
        // by 400 window gives 400/100, four times its size.
        Scale s = uint64_t(sh) * cw >= uint64_t(sw) * ch ? Scale{ch, sh, ch, sh} : Scale{cw, sw, cw, sw};
        setScaleOption(d, s);
        centreOn(d, cx, cy);
        refresh(d);
        return;
    }
    POINT c;
    if (at) {
        // The point is turned into image pixels under the old scale, since the same device
        // position means another pixel afterwards. It ends up in the middle of the window, as far
        // as the image allows.
        c = toImagePoint(d, *at);
    } else {
        // Without a point the middle of the visible image is kept; the limit to the scaled size
        // leaves out empty window space beside a small image.
        LONG r = std::min<LONG>(d->scrollX + d->clientW, d->scaledW), b = std::min<LONG>(d->scrollY + d->clientH, d->scaledH);
        c = POINT{toImageX(d, (d->scrollX + r) / 2), toImageY(d, (d->scrollY + b) / 2)};
    }
    Scale s{1, 1, 1, 1};
    getOptionBytes(d, VWOPT_BMPSCALE, &s);
    DWORD &a = s.xv, &b = s.xw, &cc = s.yv, &dd = s.yw;
    if (how == 1) {
        // One step in is 3/2, so 1/1 becomes 3/2 and then 9/4. The limits keep each new term below
        // 32768.
        if (a < 10922 && b < 16383 && cc < 10922 && dd < 16383) a *= 3, cc *= 3, b *= 2, dd *= 2;
        else if (a >= 2 && b >= 3 && cc >= 2 && dd >= 3) a /= 2, cc /= 2, b /= 3, dd /= 3;
        else return;
    } else {
        // Zooming out mirrors this with 2/3.
        if (a < 16383 && b < 10922 && cc < 16383 && dd < 10922) a *= 2, cc *= 2, b *= 3, dd *= 3;
        else if (a >= 3 && b >= 2 && cc >= 3 && dd >= 2) a /= 3, cc /= 3, b /= 2, dd /= 2;
        else return;
    }
    setScaleOption(d, s);
    centreOn(d, c.x, c.y);
    refresh(d);
}

void backToFit(Display* d) {
    clearSelection(d);
    // The top left image pixel is found under the old scale and placed again under the fit, so the
    // view stays near the same spot.
    LONG x = toImageX(d, d->scrollX), y = toImageY(d, d->scrollY);
    setScaleOption(d, d->fit);
    if (d->sizeMode != 2 && d->sizeMode != 3 && d->sizeMode != 4) d->viewFlags &= ~VF_SCALED;
    d->scrollX = std::clamp<LONG>(toDeviceX(d, x), 0, std::max<LONG>(0, LONG(d->scaledW) - d->clientW));
    d->scrollY = std::clamp<LONG>(toDeviceY(d, y), 0, std::max<LONG>(0, LONG(d->scaledH) - d->clientH));
    refresh(d);
}

void clearSelection(Display* d) {
    bool had = frameShown(d);
    // Erasing comes before the flags are cleared and needs d->frame unchanged. d->sel keeps its
    // old numbers; only selExists tells whether they count.
    if (had) drawFrame(d);
    if (d->dragging && GetCapture() == d->h.display) ReleaseCapture();
    d->dragging = 0;
    d->viewFlags &= ~(VF_WHOLE | VF_AUTOSCROLL);
    if (had) {
        d->selExists = 0;
        notify(d, 0);
    }
}

void selectAll(Display* d) {
    if (frameShown(d)) drawFrame(d);
    d->dragging = 0;
    d->sel = RECT{0, 0, d->viewW, d->viewH};
    d->selExists = 1;
    d->viewFlags |= VF_WHOLE;
    // The frame runs through the last pixel, hence the minus 1, while d->sel has its right and
    // bottom edges one past the end. Corners may lie outside the window when the image is
    // scrolled.
    setFrame(d, POINT{-d->scrollX, -d->scrollY}, POINT{LONG(d->scaledW) - 1 - d->scrollX, LONG(d->scaledH) - 1 - d->scrollY});
    drawFrame(d);
    setOptionDword(d, VWOPT_BMPZOOM, 0);
    notify(d, 1);
}

void mouse(Display* d, UINT msg, WPARAM keys, LPARAM lParam) {
    // The signed cast matters: with the mouse captured, positions left of or above the window
    // arrive as negative 16-bit values.
    POINT p{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
    bool ready = d->viewFlags & VF_READY;
    bool inside = p.x >= 0 && p.y >= 0 && p.x < d->hitW && p.y < d->hitH;
    if (msg == WM_LBUTTONDOWN) {
        // Presses with Shift or Control start no drag; they are acted on at button up.
        if (!ready || d->dragging || (keys & (MK_SHIFT | MK_CONTROL)) || !inside) return;
        clearSelection(d);
        d->dragging = 1;
        d->anchor = snap(d, p);
        setFrame(d, d->anchor, d->anchor);
        SetCapture(d->h.display);
        return;
    }
    if (msg == WM_MOUSEMOVE) {
        if (!d->dragging) return;
        p = snap(d, p);
        bool autoScroll = false;
        if (p.x < 0) {
            // scroll() gets the distance outside as its step and shifts the anchor with the image.
            // The point is then held at the edge, so the frame stays within the visible image.
            if (d->scrollX > 0) autoScroll = true, scroll(d, false, SB_LINEUP, -p.x);
            p.x = 0;
        } else if (p.x >= d->hitW) {
            if (d->scrollX + d->clientW < d->scaledW) autoScroll = true, scroll(d, false, SB_LINEDOWN, p.x - d->hitW + 1);
            p.x = std::max<LONG>(0, d->hitW - 1);
        }
        if (p.y < 0) {
            if (d->scrollY > 0) autoScroll = true, scroll(d, true, SB_LINEUP, -p.y);
            p.y = 0;
        } else if (p.y >= d->hitH) {
            if (d->scrollY + d->clientH < d->scaledH) autoScroll = true, scroll(d, true, SB_LINEDOWN, p.y - d->hitH + 1);
            p.y = std::max<LONG>(0, d->hitH - 1);
        }
        // The flag lets idle() go on scrolling while the pointer rests outside. It stays set until
        // the button is released or the selection is cleared.
        if (autoScroll) d->viewFlags |= VF_AUTOSCROLL;
        // An unchanged corner needs no redraw, which saves flicker.
        if (p.x == d->frame[2].x && p.y == d->frame[2].y) return;
        drawFrame(d);
        setFrame(d, d->anchor, p);
        drawFrame(d);
        return;
    }
    if (msg != WM_LBUTTONUP) return;
    if (d->dragging) {
        d->dragging = 0;
        POINT a = d->anchor, b = d->frame[2];
        if (a.x != b.x || a.y != b.y) {
            // Both corner pixels belong to the selection, so right and bottom get one more.
            // Corners 6 and 9 give 6 to 10; at scale 3/1 that becomes image pixels 2 to 4, rounded
            // outward.
            RECT s{std::min(a.x, b.x) + d->scrollX, std::min(a.y, b.y) + d->scrollY, std::max(a.x, b.x) + d->scrollX + 1,
                   std::max(a.y, b.y) + d->scrollY + 1};
            if (d->viewFlags & VF_SCALED)
                s = RECT{toImageX(d, s.left), toImageY(d, s.top), mulUp(s.right, d->scale.xw, d->scale.xv),
                         mulUp(s.bottom, d->scale.yw, d->scale.yv)};
            s.right = std::min<LONG>(s.right, d->viewW);
            s.bottom = std::min<LONG>(s.bottom, d->viewH);
            d->sel = s;
            d->selExists = 1;
            setOptionDword(d, VWOPT_BMPZOOM, 0);
            if (s.left == 0 && s.top == 0 && s.right == d->viewW && s.bottom == d->viewH) d->viewFlags |= VF_WHOLE;
            notify(d, 1);
        } else {
            drawFrame(d);  // the single point drawn at button down goes
        }
        d->viewFlags &= ~VF_AUTOSCROLL;
        if (GetCapture() == d->h.display) ReleaseCapture();
        return;
    }
    if ((keys & MK_SHIFT) && (d->stateFlags & SF_CUSTOM)) {
        backToFit(d);
    } else if ((keys & MK_CONTROL) && ready && inside) {
        POINT ip = toImagePoint(d, p);
        // A Control click inside the selection enlarges it to the window; elsewhere it zooms one
        // step in around the point.
        if (d->selExists && PtInRect(&d->sel, ip)) zoom(d, 3, nullptr);
        else zoom(d, 1, &p);
    }
}

void idle(Display* d) {
    // A resting pointer sends no mouse messages, so the last move is repeated from the cursor's
    // position, and mouse() scrolls another step each time this is called.
    if (!(d->viewFlags & VF_AUTOSCROLL) || !d->dragging) return;
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(d->h.display, &p);
    SendMessage(d->h.display, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x, p.y));
}

}  // namespace bmp
