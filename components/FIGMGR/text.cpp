// TEXT objects through the font mapper: the LOGFONT of a record, its measured box by
// orientation, character advances spread to the box, drawing, control points, fitting
// under a stretch and the selection's text attributes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "fm.h"

namespace figmgr {

// Turns stored text records into fonts, measured boxes, drawn lines and control points, and moves
// text attributes in and out of the selection. Measuring follows one path: logFont reads the
// record, select puts the font on a DC, extent measures there, and placeBox writes rectangle and
// extents back. Drawing and point enumeration go through advances, which needs the font already
// selected on the reference DC and leaves its spread in the record. Because logFont may clear a
// stored angle, orientation is taken from the font it returns. Coordinates are computed in long
// and clamped to 16 bits when stored.
SHORT reducedHeight(SHORT height, BYTE style, BYTE position) {
    long v = height;
    // A height of 100 becomes 70 with style bit 32, or 58 with either low position bit; the style
    // bit wins when both are set.
    if (style & 32) v = long(height) * 7 / 10;
    else if (position & 3) v = long(height) * 7 / 12;
    // Integer division would turn a height of -1 into 0, which a LOGFONT reads as a request for
    // the default size.
    if (height < 0 && v == 0) v = -1;  // a character height stays one
    return SHORT(v);
}

namespace {

// FMTEXTATTR fields, from the record's offset 36
constexpr unsigned kAttr = 36, kPitch = 68, kHeight = 69, kColor = 71, kStyle = 75, kPosition = 76, kAngle = 79,
                   kExtra = 81, kText = 83;

// Gives 0 when the mapper lacks the conversion or the DC is null, and callers pass that 0 on to
// the mapper.
HFSC fscOf(HDC dc) { return g_font.hdcToHfsc && dc ? g_font.hdcToHfsc(dc) : 0; }

// Out-of-range results stick at the 16-bit limits instead of wrapping to the opposite sign.
SHORT clampShort(long v) { return SHORT(std::clamp(v, -32768L, 32767L)); }

// The LOGFONT of a TEXT for the DC in use; a raster face in that context's printer list is
// never rotated, and its stored angle becomes 0.
LOGFONT logFont(const Obj& o, HDC dc) {
    LOGFONT lf{};
    SHORT angle = le::gets16(o.p + kAngle);
    BYTE style = o.p[kStyle];
    lf.lfHeight = reducedHeight(le::gets16(o.p + kHeight), style, o.p[kPosition]);
    // The stored angle runs opposite to GDI escapement, in tenths of a degree: stored 900 gives
    // 2700. Zero stays 0 and not 3600, so upright text can be recognised by a plain zero test.
    lf.lfEscapement = lf.lfOrientation = angle ? 3600 - angle : 0;
    lf.lfWeight = (style & 1) ? 700 : 400;
    lf.lfItalic = (style & 2) ? 1 : 0;
    lf.lfUnderline = (style & 12) ? 1 : 0;
    lf.lfStrikeOut = (style & 128) ? 1 : 0;
    lf.lfPitchAndFamily = o.p[kPitch];
    // Copying 31 bytes and setting the last one to zero terminates the name even when the stored
    // field is full.
    std::memcpy(lf.lfFaceName, o.p + kAttr, 31);
    lf.lfFaceName[31] = 0;
    FSFONTLISTENTRY e{};
    if (g_font.fontListNameEntry && g_font.fontListNameEntry(fscOf(dc), lf.lfFaceName, &e)) {
        lf.lfCharSet = e.charSet;
        lf.lfPitchAndFamily = e.pitchAndFamily;
        if (e.fontType & RASTER_FONTTYPE) {
            lf.lfEscapement = lf.lfOrientation = 0;
            // This changes the record itself, so merely measuring or drawing a raster face drops
            // its rotation.
            le::put16(o.p + kAngle, 0);
        }
    }
    return lf;
}

// False also covers a mapper without the select function. The measuring callers go on regardless,
// while drawText gives up if the target DC refuses the font.
bool select(HDC dc, const LOGFONT& lf) { return g_font.selectFont && g_font.selectFont(0, dc, &lf, 100) == FS_SELECTED; }

struct Ext {
    long w, h;
};

// The reference DC's metrics: Hh and whether the font is TrueType.
struct Metrics {
    long hh = 0;
    bool trueType = false;
    long leading = 0;
};
// Reads the font currently selected on the DC, so select has to come first. Without metrics the
// result stays all zero and non-TrueType.
Metrics metricsOf(HDC ref) {
    Metrics m;
    TEXTMETRIC tm{};
    if (g_font.textMetrics && g_font.textMetrics(fscOf(ref), ref, &tm)) {
        m.hh = tm.tmHeight + tm.tmExternalLeading;
        m.trueType = (tm.tmPitchAndFamily & TMPF_TRUETYPE) != 0;
        m.leading = tm.tmInternalLeading + tm.tmExternalLeading;
    }
    return m;
}

// The extent of n characters on R: from the font mapper (fs) or the DC; a rotated line of a
// non-TrueType face is measured back from the box of the rotated line.
Ext extent(HDC ref, const char* t, int n, long orient, const Metrics& m, bool fs) {
    // Width and height come packed in the low and high words; GDI measures when the mapper has no
    // extent function.
    DWORD e = fs && g_font.printerTextExtent ? DWORD(g_font.printerTextExtent(ref, t, n)) : GetTextExtent(ref, t, n);
    Ext x{long(LOWORD(e)), long(HIWORD(e))};
    if (!orient || m.trueType) return x;
    double r = double(orient) * 2.0 * M_PI / 3600.0;
    // Removes the line height's share from each side of the rotated box, then takes the diagonal
    // of the rest. At 900 with a line height of 20, a box 20 wide and 100 high leaves dx 0 and dy
    // 100, so the line is 100 long and 20 high.
    double dy = double(x.h) - std::fabs(std::cos(r) * double(m.hh));
    double dx = double(x.w) - std::fabs(std::sin(r) * double(m.hh));
    return Ext{long(std::sqrt(dy * dy + dx * dx)), m.hh};
}

struct Text {
    const char* t = nullptr;
    int n = 0;
};
Text textOf(const Obj& o) { return Text{reinterpret_cast<const char*>(o.p + kText), int(textLength(o))}; }

// The box rule: rectangle and extent from the measured (W, H) by orientation.
void placeBox(const Obj& o, long W, long H, long orient, bool empty) {
    FMOBJECT* hd = o.head();
    // Sine and cosine are scaled by 16384. A 100 by 20 line at 900 therefore gets a bounding box
    // 20 wide and 100 high.
    RotCos rc = rotCos(orient);
    long bw = W, bh = H;
    if (orient) {
        bw = std::labs(W * rc.c / 16384) + std::labs(H * rc.s / 16384);
        bh = std::labs(W * rc.s / 16384) + std::labs(H * rc.c / 16384);
    }
    long ox = le::gets16(o.p + 28), oy = le::gets16(o.p + 30);
    long top, bottom;
    // The quadrant decides which box edge the origin fixes, with y growing downwards. At 900, with
    // origin y 500 and W 100, the line climbs from 500, so top is 400 and bottom 500.
    if (orient <= 900) top = oy - W * rc.s / 16384, bottom = top + bh;
    else if (orient <= 1800) bottom = oy, top = oy - bh;
    else if (orient > 2700) top = oy, bottom = oy + bh;
    else bottom = oy - W * rc.s / 16384, top = bottom - bh;
    // Empty text keeps a box and extent one unit wide, so neither is ever zero.
    long left = ox, right = ox + 1, ew = 1;
    if (!empty) {
        // Must be read before the fields are overwritten below. The ratio of rectangle width to
        // stored extent is the user's horizontal stretch: a width of 120 over an extent of 100
        // turns a newly measured 150 into 180.
        long oldW = long(hd->rect.right) - hd->rect.left, oldEw = le::gets16(o.p + 32);
        if (oldEw == 0) oldEw = 1;
        if (orient == 0) left = ox, right = ox + oldW * bw / oldEw;
        else if (orient <= 900) left = ox, right = ox + bw;
        else if (orient <= 1800) right = ox + H * rc.s / 16384, left = right - bw;
        else if (orient > 2700) left = ox + H * rc.s / 16384, right = left + bw;
        else right = ox, left = ox - bw;
        // A later call divides by this value, so a zero width is stored as 1.
        ew = bw ? bw : 1;
    }
    hd->rect = FMRECT{clampShort(left), clampShort(top), clampShort(right), clampShort(bottom)};
    le::put16(o.p + 32, WORD(clampShort(ew)));
    le::put16(o.p + 34, WORD(clampShort(bottom - top)));
    hd->outer = hd->rect;
}

// Advances of each character on R, spread so the line fills its box; the spread is kept as
// the character extra. False when the array cannot be had.
bool advances(HDC ref, const Obj& o, long orient, std::vector<int>& adv) {
    Text tx = textOf(o);
    Metrics m = metricsOf(ref);
    try {
        adv.assign(size_t(tx.n), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    long a = 0;
    if (tx.n > 1) {
        // Divides the gap between box and natural width over the spaces between characters: five
        // characters measuring 100 in a box of 120 get 5 each. Rotated text takes the mapper's
        // width as its box, since its rectangle is only the bounding box of the slanted line.
        long measured = extent(ref, tx.t, tx.n, orient, m, false).w;
        long box = orient ? extent(ref, tx.t, tx.n, orient, m, true).w : long(o.head()->rect.right) - o.head()->rect.left;
        a = (box - measured) / (tx.n - 1);
    }
    long prev = 0;
    for (int k = 0; k < tx.n; ++k) {
        // Prefixes are measured and differenced, so rounding in single character widths does not
        // add up along the line. Prefix widths 10 and 25 with a spread of 2 give positions 12 and
        // 29, hence advances 12 and 17.
        long cur = extent(ref, tx.t, k + 1, orient, m, false).w + (k + 1) * a;
        adv[size_t(k)] = int(cur - prev);
        prev = cur;
    }
    // The rotated branch of drawText reads the spread back from here.
    le::put16(o.p + kExtra, WORD(clampShort(a)));
    return true;
}

}  // namespace

// Remeasures the text on the reference DC and rewrites its box; needed after a change to the
// characters, font, angle or origin. A missing or short record is left untouched.
void updateText(const Win& w, WORD h) {
    Obj o = obj(h);
    if (!o || o.cap < baseSize(FMK_TEXT)) return;
    LOGFONT lf = logFont(o, w.ref);
    select(w.ref, lf);
    Text tx = textOf(o);
    Metrics m = metricsOf(w.ref);
    long orient = lf.lfEscapement;
    Ext e = extent(w.ref, tx.t, tx.n, orient, m, true);
    placeBox(o, e.w, e.h, orient, tx.n == 0);
}

bool textRotatable(const Win& w, const Obj& o) {
    if (o.cap < baseSize(FMK_TEXT)) return false;
    FSFONTLISTENTRY e{};
    char face[32];
    std::memcpy(face, o.p + kAttr, 31);
    face[31] = 0;
    // A listed raster face cannot turn; a face the mapper does not list counts as rotatable.
    if (g_font.fontListNameEntry && g_font.fontListNameEntry(fscOf(w.ref), face, &e)) return !(e.fontType & RASTER_FONTTYPE);
    return true;
}

bool drawText(HDC ref, HDC dc, WORD h) {
    Obj o = obj(h);
    if (!o || o.cap < baseSize(FMK_TEXT)) return false;
    LOGFONT lf = logFont(o, dc);
    // When both DCs are the same, the target font is reused; otherwise the reference DC gets a
    // font built for itself.
    select(ref, ref == dc ? lf : logFont(o, ref));  // the advances are measured in this font
    std::vector<int> adv;
    o = obj(h);
    if (!advances(ref, o, lf.lfEscapement, adv)) return false;
    // Selecting the target font comes before any colour or mode change, so a refusal here leaves
    // nothing to restore.
    if (!select(dc, lf)) return false;
    Text tx = textOf(o);
    COLORREF oldColor = SetTextColor(dc, le::get32(o.p + kColor));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    long ox = le::gets16(o.p + 28), oy = le::gets16(o.p + 30);
    if (lf.lfEscapement) {
        // TextOut takes no advance array, so rotated text gets the uniform spread that advances
        // has just stored.
        SetTextCharacterExtra(dc, le::gets16(o.p + kExtra));
        TextOut(dc, int(ox), int(oy), tx.t, tx.n);
    } else {
        FMRECT r = o.head()->rect;
        RECT rc{r.left, r.top, r.right, r.bottom};
        // With option flags 0 the rectangle neither clips nor fills; the advance array alone makes
        // the line fill its box.
        ExtTextOut(dc, int(ox), int(oy), 0, &rc, tx.t, UINT(tx.n), adv.data());
    }
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    return true;
}

BOOL enumTextPoints(const Win& w, WORD h, FMPOINTPROC proc) {
    Obj o = obj(h);
    if (!o || !proc) return 0;
    LOGFONT lf = logFont(o, w.ref);
    select(w.ref, lf);
    std::vector<int> adv;
    bool ok = advances(w.ref, o, lf.lfEscapement, adv);
    FMPOINT org{le::gets16(o.p + 28), le::gets16(o.p + 30)}, pt = org;
    // The first call offers the origin, and whatever the callback leaves in pt becomes the new
    // origin. The record is looked up again afterwards in case the handle no longer resolves.
    BOOL go = proc(h, &pt);
    if (Obj again = obj(h)) le::put16(again.p + 28, WORD(pt.x)), le::put16(again.p + 30, WORD(pt.y));
    // Without advances only the origin can be offered. The result is 1 even when the callback
    // stops early; 0 means no record or no callback.
    if (!go || !ok) return 1;
    RotCos rc = rotCos(lf.lfEscapement);
    long x = org.x, y = org.y;
    for (int a : adv) {
        // Steps along the baseline from the origin as it was before the callback. At 900 an
        // advance of 10 leaves x alone and lowers y by 10; changes the callback makes to these
        // points are ignored.
        x += a * rc.c / 16384;
        y -= a * rc.s / 16384;
        FMPOINT q{clampShort(x), clampShort(y)};
        if (!proc(h, &q)) break;
    }
    return 1;
}

void fitText(const Win& w, WORD h, const FMRECT& s, const FMRECT& n) {
    Obj o = obj(h);
    if (!o || o.cap < baseSize(FMK_TEXT)) return;
    long orient = logFont(o, w.ref).lfEscapement;
    long nw = long(n.right) - n.left, nh = long(n.bottom) - n.top;
    long sw = long(s.right) - s.left, sh = long(s.bottom) - s.top;
    // The old extents are saved here because the branches below derive the new height from them.
    long oldEw = le::gets16(o.p + 32), oldEh = le::gets16(o.p + 34);
    long height = le::gets16(o.p + kHeight);
    if (!orient && nh != sh) le::put16(o.p + kHeight, WORD(clampShort(nh)));
    Text tx = textOf(o);
    // Measures upright at whatever height the record holds at that moment, so it is run again
    // after each height change.
    auto measure = [&]() {
        LOGFONT lf = logFont(o, w.ref);
        lf.lfEscapement = lf.lfOrientation = 0;
        select(w.ref, lf);
        return extent(w.ref, tx.t, tx.n, 0, Metrics{}, true);
    };
    Ext e = measure();
    // Upright text may overrun the new width by up to a tenth of its own width: for a width of
    // 100, a measured 110 passes and 111 does not. The rectangle keeps its new width, and advances
    // later absorbs the difference as spread.
    if (!orient && e.w < nw + e.w / 10) {
        o.head()->rect.bottom = clampShort(long(o.head()->rect.top) + e.h);
        le::put16(o.p + 32, WORD(clampShort(e.w))), le::put16(o.p + 34, WORD(clampShort(e.h)));
        o.head()->outer = o.head()->rect;
        return;
    }
    // Scale factors where 32000 means unchanged; halving a width of 200 gives 16000.
    long gx = nw * 32000 / (sw ? sw : 1), gy = nh * 32000 / (sh ? sh : 1);
    if (orient) {
        // Rotated text takes the factor nearer to no change. With gx 16000 and gy 28000, a height
        // of 40 becomes 35.
        long g = std::labs(gx - 32000) <= std::labs(gy - 32000) ? gx : gy;
        le::put16(o.p + kHeight, WORD(clampShort(height * g / 32000)));
    } else if (gx <= gy) {
        // Width is the tighter limit, so the height follows the old proportions: a new width of
        // 100 with old extents 200 by 20 gives 10.
        le::put16(o.p + kHeight, WORD(clampShort(nw * oldEh / (oldEw ? oldEw : 1))));
    } else {
        le::put16(o.p + kHeight, WORD(clampShort(height * nh / (oldEh ? oldEh : 1))));
    }
    e = measure();
    long ox = le::gets16(o.p + 28), oy = le::gets16(o.p + 30);
    // Making rectangle and extent equal resets the stretch ratio to one before updateText places
    // the final, possibly rotated, box.
    o.head()->rect = FMRECT{clampShort(ox), clampShort(oy), clampShort(ox + e.w), clampShort(oy + e.h)};
    le::put16(o.p + 32, WORD(clampShort(e.w))), le::put16(o.p + 34, WORD(clampShort(e.h)));
    updateText(w, h);
}

namespace {

// Fills out from a text, or from the texts inside a group, where each later text overwrites the
// one before. Nesting is bounded by kMaxDepth and by the counter given to walkStep.
bool copyAttrs(const Win& w, WORD h, FMTEXTATTR* out, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || depth >= kMaxDepth || o.cap < baseSize(o.p[0]) || !walkStep(left, depth)) return false;
    if (o.p[0] == FMK_TEXT) {
        std::memcpy(out, o.p + kAttr, sizeof *out);
        SHORT height = le::gets16(o.p + kHeight);
        if (height >= 1) {
            select(w.ref, logFont(o, w.ref));
            // A positive height is a cell height, so leading is taken off before it is reported:
            // 40 with a leading of 6 gives 34.
            out->height = SHORT(height - metricsOf(w.ref).leading);
        }
        return true;
    }
    if (o.p[0] != FMK_GROUP) return false;
    bool any = false;
    eachLiveIn(le::get16(o.p + 28), [&](WORD m) { any |= copyAttrs(w, m, out, depth + 1); });
    return any;
}

void putAttrs(const Win& w, WORD h, const FMTEXTATTR& in, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || depth >= kMaxDepth || o.cap < baseSize(o.p[0]) || !walkStep(left, depth)) return;
    if (o.p[0] == FMK_TEXT) {
        std::memcpy(o.p + kAttr, &in, sizeof in);
        updateText(w, h);
        return;
    }
    if (o.p[0] != FMK_GROUP) return;
    WORD sub = le::get16(o.p + 28);
    // Members are updated first, then the inner drawing is recalculated, and only then can the
    // group take its rectangles from it.
    eachLiveIn(sub, [&](WORD m) { putAttrs(w, m, in, depth + 1); });
    recalcDrawing(sub);
    o = obj(h);
    FMDRAWING* d = drawing(sub);
    if (d && o) o.head()->rect = d->bounds, o.head()->outer = d->outerBounds;
}

}  // namespace

BOOL getSelTextAttrs(const Win& w, FMTEXTATTR* out) {
    if (!out) return 0;
    bool found = false;
    eachSelectedHandle(w.dr, [&](WORD h) {
        // The first selected object that yields attributes settles the answer; later ones are not
        // looked at.
        if (!found) found = copyAttrs(w, h, out, 0);
    });
    return found;
}

BOOL setSelTextAttrs(const Win& w, const FMTEXTATTR* in) {
    if (!in) return 0;
    FMTEXTATTR attrs = *in;
    commit(w.dr);
    std::vector<WORD> sel;
    // Handles are collected before any change, so the selection is not being walked while objects
    // are copied and edited.
    eachSelectedHandle(w.dr, [&](WORD h) { sel.push_back(h); });
    if (sel.empty()) return 0;
    for (WORD h : sel) {
        // One failed copy abandons the whole change through cancel, even when earlier objects have
        // already been updated.
        if (!keepCopy(w.dr, h)) {
            cancel(w.dr);
            recalcDrawing(w.dr);
            return 0;
        }
        putAttrs(w, h, attrs, 0);
    }
    recalcDrawing(w.dr);
    return 1;
}

}  // namespace figmgr
