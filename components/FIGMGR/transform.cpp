// Geometry transforms on the stored integer points: mapping one rectangle onto another
// (mirroring, pen scaling) and rotation about a centre in 16384 fixed point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fm.h"

namespace figmgr {

// Moves stored geometry by two routes: mapping a source rectangle onto a target, and turning
// points about a centre. A stretch builds one Mapping for the whole drawing or selection, maps
// each object's rectangle through it, and fitObject then maps the object's own points from its old
// rectangle to the new one. Rotation passes the same centre down to each member. Groups recurse
// into their inner drawing, and the entry points recalculate the drawing last, once its objects
// have settled. In the flags, 1 leaves a copy behind, 2 scales pens, and 4 and 8 mirror
// horizontally and vertically.
Mapping makeMapping(const FMRECT& s, const FMRECT& d, unsigned flags) {
    Mapping m{s, d, flags, 0, 0, 0, 0};
    m.tw = long(d.right) - d.left, m.th = long(d.bottom) - d.top;
    m.sw = long(s.right) - s.left, m.sh = long(s.bottom) - s.top;
    // A flat source, such as the box of a horizontal line, would otherwise make mapPoint divide by
    // zero.
    if (m.sw == 0) m.sw = 1;
    if (m.sh == 0) m.sh = 1;
    return m;
}

// Mirroring measures from the far edge instead of the near one. Mapping 0..100 onto 50..250 sends
// x 25 to 100, or to 200 when mirrored.
FMPOINT mapPoint(const Mapping& m, FMPOINT p) {
    long u = (m.flags & 4) ? long(m.s.right) - p.x : long(p.x) - m.s.left;
    long v = (m.flags & 8) ? long(m.s.bottom) - p.y : long(p.y) - m.s.top;
    return FMPOINT{SHORT(int32_t(u * m.tw) / int32_t(m.sw) + m.d.left), SHORT(int32_t(v * m.th) / int32_t(m.sh) + m.d.top)};
}

FMRECT mapRect(const Mapping& m, const FMRECT& r) {
    FMPOINT tl = mapPoint(m, {r.left, r.top}), tr = mapPoint(m, {r.right, r.top}), bl = mapPoint(m, {r.left, r.bottom});
    FMRECT o{tl.x, tl.y, tr.x, bl.y};
    // Mirroring exchanges the edges, so they are swapped back to keep left before right and top
    // before bottom.
    if (m.flags & 4) std::swap(o.left, o.right);
    if (m.flags & 8) std::swap(o.top, o.bottom);
    return o;
}

namespace {

FMRECT readRect(const BYTE* p) { return FMRECT{le::gets16(p), le::gets16(p + 2), le::gets16(p + 4), le::gets16(p + 6)}; }
void writeRect(BYTE* p, const FMRECT& r) { le::put16(p, WORD(r.left)), le::put16(p + 2, WORD(r.top)), le::put16(p + 4, WORD(r.right)), le::put16(p + 6, WORD(r.bottom)); }
FMPOINT readPt(const BYTE* p) { return FMPOINT{le::gets16(p), le::gets16(p + 2)}; }
void writePt(BYTE* p, FMPOINT q) { le::put16(p, WORD(q.x)), le::put16(p + 2, WORD(q.y)); }

void mapPoints(const Mapping& m, BYTE* at, int n) {
    for (int i = 0; i < n; ++i) writePt(at + 4 * i, mapPoint(m, readPt(at + 4 * i)));
}

// Byte offset of the pen width in each record layout; -1 marks kinds whose pen is not scaled.
int penOffset(int kind) {
    switch (kind) {
    case FMK_LINE: case FMK_PERPLINE: return 36;
    case FMK_POLYLINE: case FMK_POLYGON: return 28;
    case FMK_RECT: case FMK_SQUARE: case FMK_RNDRECT: case FMK_RNDSQUARE: case FMK_OVAL: case FMK_CIRCLE: return 36;
    case FMK_ARC: return 44;
    default: return -1;
    }
}

// Scales by the smaller of the two ratios: pen 4 with width 100 to 200 and height 100 to 150
// becomes 6. Sizes below 38 count as 38, so a flat line's near-zero side does not distort the
// ratio. Zero stays zero, and other widths remain within 1 to 255.
BYTE scaledPen(const Mapping& m, unsigned w) {
    if (w == 0) return 0;
    auto atLeast = [](long v) { return v < 38 ? 38L : v; };
    long tw = atLeast(m.tw), sw = atLeast(m.sw), th = atLeast(m.th), sh = atLeast(m.sh);
    long n = std::min(long(w) * th / sh, long(w) * tw / sw);
    return BYTE(std::clamp(n, 1L, 255L));
}

}  // namespace

BOOL fitAll(const Win& w, WORD dr, const FMRECT& target, unsigned flags, int depth) {
    FMDRAWING* d = drawing(dr);
    if (!d || !d->count || depth >= kMaxDepth) return 0;
    Mapping all = makeMapping(d->bounds, target, flags);
    bool any = false;
    eachLiveIn(dr, [&](WORD h) {
        any = true;
        // Taken before fitObject, which overwrites the rectangle at once.
        FMRECT old = obj(h).head()->rect;
        fitObject(w, h, old, mapRect(all, old), flags, depth);
    });
    recalcDrawing(dr);
    return any;
}

void fitObject(const Win& w, WORD h, const FMRECT& old, const FMRECT& nr, unsigned flags, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || o.cap < baseSize(o.p[0]) || !walkStep(left, depth)) return;
    // Set before the switch because fitText relies on the new rectangle already being in the
    // record.
    o.head()->rect = nr;
    Mapping m = makeMapping(old, nr, flags);
    int kind = o.p[0];
    switch (kind) {
    case FMK_LINE: case FMK_PERPLINE: case FMK_POLYLINE: case FMK_POLYGON: mapPoints(m, reinterpret_cast<BYTE*>(points(o)), pointCount(o)); break;
    case FMK_RECT: case FMK_SQUARE: case FMK_RNDRECT: case FMK_RNDSQUARE: case FMK_OVAL: case FMK_CIRCLE: {
        mapPoints(m, reinterpret_cast<BYTE*>(points(o)), pointCount(o));
        FMRECT dr = mapRect(m, readRect(o.p + 28));
        // A shape squeezed flat keeps at least one unit in each direction.
        if (dr.right == dr.left) dr.right = SHORT(dr.right + 1);
        if (dr.bottom == dr.top) dr.bottom = SHORT(dr.bottom + 1);
        writeRect(o.p + 28, dr);
        break;
    }
    case FMK_ARC:
        writeRect(o.p + 28, mapRect(m, readRect(o.p + 28)));
        mapPoints(m, o.p + 36, 2);
        mapPoints(m, o.p + 51, 4);
        break;
    case FMK_TEXT: {
        // Text is moved but not mirrored, so bits 4 and 8 are dropped. The origin goes first,
        // since fitText builds the box from it.
        Mapping plain = makeMapping(old, nr, flags & ~12u);
        writePt(o.p + 28, mapPoint(plain, readPt(o.p + 28)));
        fitText(w, h, old, nr);
        return;
    }
    case FMK_GROUP: {
        WORD sub = le::get16(o.p + 28);
        if (!drawing(sub)) return;
        // Flag 2 is forced on, so pens inside a group scale even when the caller did not ask for
        // it.
        fitAll(w, sub, nr, flags | 2, depth + 1);
        o = obj(h);
        FMDRAWING* sd = drawing(sub);
        // The group takes the bounds its members really reached, which can differ from nr because
        // text does not fit exactly.
        if (o && sd) o.head()->rect = sd->bounds, o.head()->outer = sd->outerBounds;
        return;
    }
    default: break;
    }
    int pen = penOffset(kind);
    if ((flags & 2) && pen >= 0) o.p[pen] = scaledPen(m, o.p[pen]);
    if (kind == FMK_LINE || kind == FMK_PERPLINE) updateObject(w, h);
    else outerRect(o);
}

BOOL stretchSel(const Win& w, unsigned flags, const FMRECT& target) {
    WORD dr = w.dr;
    commit(dr);
    FMRECT s = emptyRect();
    bool first = true;
    std::vector<WORD> sel;
    eachSelectedHandle(dr, [&](WORD h) {
        unite(s, obj(h).head()->rect, first);
        sel.push_back(h);
    });
    if (sel.empty()) return 0;
    // One mapping from the united rectangle of the selection keeps the objects' relative
    // positions.
    Mapping all = makeMapping(s, target, flags);
    for (WORD h : sel) {
        if (!obj(h)) continue;
        if (flags & 1) {
            // The duplicate stays in the old place below the original, and the original is the one
            // stretched. The flags follow: the duplicate's are cleared and the original is marked
            // added.
            WORD c = duplicateObject(h);
            if (!c) continue;
            if (!insertBelow(dr, c, h)) {
                freeTree(c);
                continue;
            }
            obj(c).p[1] &= BYTE(~(FMF_ADDED | FMF_DELETED));
            obj(h).p[1] |= FMF_ADDED;
        } else if (!keepCopy(dr, h)) {
            // An object that cannot be kept for restoring is left unstretched, and the others go
            // on.
            continue;
        }
        FMRECT old = obj(h).head()->rect;
        fitObject(w, h, old, mapRect(all, old), flags, 0);
    }
    recalcDrawing(dr);
    return 1;
}

// A positive angle turns clockwise on screen, with y downwards: 900 about (0,0) takes (10,0) to
// (0,10).
void rotatePoint(long a, FMPOINT centre, FMPOINT& p) {
    RotCos rc = rotCos(a);
    // 32-bit products as the stored geometry expects; wrapping, not undefined
    auto mul = [](long x, long y) { return uint32_t(int32_t(x)) * uint32_t(int32_t(y)); };
    uint32_t nx = mul(centre.x, 16384 - rc.c) + mul(long(centre.y) - p.y, rc.s) + mul(rc.c, p.x);
    uint32_t ny = mul(centre.y, 16384 - rc.c) + mul(rc.s, long(p.x) - centre.x) + mul(rc.c, p.y);
    p = FMPOINT{SHORT(int32_t(nx) / 16384), SHORT(int32_t(ny) / 16384)};
}

// Angles are tenths of a degree, so 3600 is a full turn; the casts cut the scaled values towards
// zero.
RotCos rotCos(long a) {
    double r = double(a) * 2.0 * M_PI / 3600.0;
    return RotCos{long(std::cos(r) * 16384.0), long(std::sin(r) * 16384.0)};
}

void rotateObject(const Win& w, WORD h, long a, FMPOINT centre, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || o.cap < baseSize(o.p[0]) || depth >= kMaxDepth || !walkStep(left, depth)) return;
    auto turn = [&](BYTE* at, int n) {
        for (int i = 0; i < n; ++i) {
            FMPOINT p = readPt(at + 4 * i);
            rotatePoint(a, centre, p);
            writePt(at + 4 * i, p);
        }
    };
    switch (o.p[0]) {
    case FMK_LINE: case FMK_PERPLINE: case FMK_POLYLINE: case FMK_POLYGON: case FMK_RECT: case FMK_SQUARE:
    case FMK_RNDRECT: case FMK_RNDSQUARE: case FMK_OVAL: case FMK_CIRCLE: case FMK_ARC:
        turn(reinterpret_cast<BYTE*>(points(o)), pointCount(o));
        break;
    case FMK_TEXT:
        // Returns before anything is touched, so text in a raster face stays where it is while its
        // neighbours turn.
        if (!textRotatable(w, o)) return;
        turn(o.p + 28, 1);
        // The origin has turned, and the angle follows modulo a full turn: 3000 plus 900 is stored
        // as 300.
        le::put16(o.p + 79, WORD((long(WORD(le::gets16(o.p + 79))) + a) % 3600));
        break;
    case FMK_GROUP:
        // Members turn about the shared centre, not their own, so the group keeps its shape; its
        // own box is updated afterwards.
        eachLiveIn(le::get16(o.p + 28), [&](WORD m) { rotateObject(w, m, a, centre, depth + 1); });
        break;
    default: return;
    }
    updateObject(w, h, depth);
}

// Works on every live object without commit or keepCopy, unlike rotateSel, which keeps a copy of
// each object first.
BOOL rotateAll(const Win& w, long a, FMPOINT centre) {
    FMDRAWING* d = drawing(w.dr);
    if (!d || !d->count) return 0;
    bool any = false;
    eachLiveIn(w.dr, [&](WORD h) { any = true, rotateObject(w, h, a, centre, 0); });
    recalcDrawing(w.dr);
    return any;
}

BOOL rotateSel(const Win& w, long a, FMPOINT centre) {
    WORD dr = w.dr;
    commit(dr);
    std::vector<WORD> sel;
    eachSelectedHandle(dr, [&](WORD h) { sel.push_back(h); });
    if (sel.empty()) return 0;
    // Objects that no longer resolve or cannot be copied are skipped; the rest still rotate.
    for (WORD h : sel)
        if (obj(h) && keepCopy(dr, h)) rotateObject(w, h, a, centre, 0);
    recalcDrawing(dr);
    return 1;
}

}  // namespace figmgr
