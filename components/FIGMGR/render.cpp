// Drawing into the host's DC: zoomed window extents, per-object pens and brushes, Bezier
// flattening by midpoint subdivision, line ends and packed DIBs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fm.h"

namespace figmgr {
namespace {

// Row bytes for fill styles 1 to 4, indexed by f - 1, with the high bit as the leftmost pixel. A
// set bit takes the background colour and a clear bit the fill colour, which is easy to read the
// wrong way round.
constexpr BYTE kPatterns[4][8] = {
    {0x77, 0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF},
    {0xEE, 0xBB, 0xEE, 0xBB, 0xEE, 0xBB, 0xEE, 0xBB},
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
    {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44},
};

// Handed down unchanged through one drawing pass. ref is used for measuring and for creating pens
// and brushes, dc receives the output; both may be the same handle, which begin and end test for
// before they change ref.
struct Ctx {
    HWND hwnd;
    HDC ref, dc;
    int depth;  // curve depth
};

// Turns a logical width into device pixels and back, so the pen matches whole pixels of ref. A
// width that rounds to no pixel, or a style other than 0, gets one pixel, since CreatePen draws
// dashed styles only at that width. At ten units to a pixel, w = 4 becomes 10 and w = 30 stays 30.
// Width 0 gives null, for which callers select NULL_PEN or skip the outline.
HPEN makePen(HDC ref, unsigned w, int style, COLORREF c) {
    if (w == 0) return nullptr;
    POINT p[2] = {{0, 0}, {int(w), int(w)}};
    LPtoDP(ref, p, 2);
    POINT q = (p[0].x == p[1].x || style != 0) ? POINT{p[0].x + 1, p[0].y + 1} : p[1];
    DPtoLP(ref, &q, 1);
    return CreatePen(style == 0 ? PS_INSIDEFRAME : style, q.x, c);
}

// The caller owns the brush and must delete it after deselecting it. A code outside 1 to 12 gives
// null, which callers replace with NULL_BRUSH, so the shape stays unfilled.
HBRUSH makeBrush(HDC ref, int f, COLORREF fc, COLORREF bc, const BYTE* own) {
    if (f == 5) return CreateSolidBrush(fc);
    if ((f >= 1 && f <= 4) || (f >= 6 && f <= 11)) {
        HDC mem = CreateCompatibleDC(ref);
        HBITMAP bm = CreateCompatibleBitmap(ref, 8, 8);
        HGDIOBJ old = SelectObject(mem, bm);
        if (f <= 4) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    SetPixel(mem, x, y, fc == bc || !(kPatterns[f - 1][y] & (0x80 >> x)) ? fc : bc);
        } else {
            RECT all{0, 0, 8, 8};
            HBRUSH back = CreateSolidBrush(bc);
            FillRect(mem, &all, back);
            DeleteObject(back);
            // f - 6 maps codes 6 to 11 onto HS_HORIZONTAL to HS_DIAGCROSS. The hatch is painted
            // transparently over a bitmap already filled with bc, so the resulting pattern holds
            // both colours and does not depend on the colours set in the drawing DC.
            HBRUSH hatch = CreateHatchBrush(f - 6, fc);
            SetBkMode(mem, TRANSPARENT);
            HGDIOBJ ob = SelectObject(mem, hatch);
            PatBlt(mem, 0, 0, 8, 8, 0x00F00021UL);  // PATCOPY
            SelectObject(mem, ob);
            DeleteObject(hatch);
        }
        // The bitmap has to leave the memory DC before a brush is made from it. The pattern brush
        // keeps its own copy, so the bitmap can be deleted straight afterwards.
        SelectObject(mem, old);
        DeleteDC(mem);
        HBRUSH b = CreatePatternBrush(bm);
        DeleteObject(bm);
        return b;
    }
    if (f == 12) {
        BYTE rows[16] = {};
        // Rows of a monochrome bitmap are aligned to 16 bits, so own[3] goes to rows[6] and the
        // odd bytes are padding. The brush gets its colours from the text and background colours
        // of the DC it is drawn on, which the shape functions set before filling.
        for (int y = 0; y < 8; ++y) rows[y * 2] = own[y];
        HBITMAP bm = CreateBitmap(8, 8, 1, 1, rows);
        HBRUSH b = CreatePatternBrush(bm);
        DeleteObject(bm);
        return b;
    }
    return nullptr;
}

long isqrt(long long v) { return long(std::sqrt(double(v))); }

// e is the tip and q the point the line runs towards. A lies along the line with length L, M along
// it with length H, and N across it with length H; the figures are built from these three vectors.
void lineEnd(const Ctx& c, int code, FMPOINT e, FMPOINT q, unsigned w, COLORREF color) {
    if (code == 0 || code > 9) return;
    // The figure grows in steps of 60 units of pen width: widths 0 to 59 give 120 by 60, 60 gives
    // 240 by 120, and 130 gives 360 by 180.
    long L = 120 * (long(w) / 60 + 1), H = 60 * (long(w) / 60 + 1);
    long dx = q.x - e.x, dy = q.y - e.y;
    long len = isqrt((long long)dx * dx + (long long)dy * dy);
    // Coinciding points have no direction. A length of 1 avoids dividing by zero and leaves all
    // three vectors zero, so figures built from them shrink to the tip.
    if (len == 0) len = 1;
    POINT E{e.x, e.y}, A{int(dx * L / len), int(dy * L / len)}, N{int(dy * H / len), int(-dx * H / len)},
        M{int(dx * H / len), int(dy * H / len)};
    HPEN pen = makePen(c.ref, w, 0, color);
    HBRUSH brush = w ? CreateSolidBrush(color) : nullptr;
    SelectObject(c.dc, pen ? HGDIOBJ(pen) : GetStockObject(NULL_PEN));
    SelectObject(c.dc, brush ? HGDIOBJ(brush) : GetStockObject(NULL_BRUSH));
    auto at = [&](long ax, long ay) { return POINT{int(E.x + ax), int(E.y + ay)}; };
    // Draws the head as two triangles that share the tip and a middle point. With A = (120, 0),
    // half = 1 puts that point at (120, 0) for a straight base, and half = 2 at (60, 0) for a
    // notched one. sgn = -1 places the head beyond the tip, away from the line.
    auto tri = [&](int sgn, int half) {
        long ax = sgn * A.x / half, ay = sgn * A.y / half;
        POINT t1[3] = {E, at(sgn * A.x + N.x, sgn * A.y + N.y), at(ax, ay)};
        POINT t2[3] = {E, at(sgn * A.x - N.x, sgn * A.y - N.y), at(ax, ay)};
        Polygon(c.dc, t1, 3);
        Polygon(c.dc, t2, 3);
    };
    auto lines = [&](long ax, long ay) {
        POINT l1[2] = {E, at(ax + N.x, ay + N.y)}, l2[2] = {E, at(ax - N.x, ay - N.y)};
        Polyline(c.dc, l1, 2);
        Polyline(c.dc, l2, 2);
    };
    switch (code) {
    case 1: tri(1, 1); break;
    case 2: tri(1, 2); break;
    case 3: lines(A.x, A.y); break;
    case 4: tri(-1, 1); break;
    case 5: tri(-1, 2); break;
    case 6: lines(-A.x, -A.y); break;
    // With no offset along the line, the two strokes run from the tip to N and to -N and form a
    // bar across the end.
    case 7: lines(0, 0); break;
    case 8: {
        POINT sq[4] = {at(N.x - M.x, N.y - M.y), at(N.x + M.x, N.y + M.y), at(-N.x + M.x, -N.y + M.y),
                       at(-N.x - M.x, -N.y - M.y)};
        Polygon(c.dc, sq, 4);
        break;
    }
    case 9: Ellipse(c.dc, int(E.x - H), int(E.y - H), int(E.x + H), int(E.y + H)); break;
    }
    // A pen or brush still selected into a DC must not be deleted, so stock objects take their
    // place first.
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    if (pen) DeleteObject(pen);
    if (brush) DeleteObject(brush);
}

// One byte holds both ends: 0x31 draws figure 1 at p0 and figure 3 at pl. p1 and pb supply only
// the direction.
void ends(const Ctx& c, BYTE code, FMPOINT p0, FMPOINT p1, FMPOINT pl, FMPOINT pb, unsigned w, COLORREF color) {
    lineEnd(c, code & 15, p0, p1, w, color);
    lineEnd(c, code >> 4, pl, pb, w, color);
}

void strokePoly(const Ctx& c, const POINT* v, int n, unsigned w, int style, COLORREF color) {
    HPEN pen = makePen(c.ref, w, style, color);
    SelectObject(c.dc, pen ? HGDIOBJ(pen) : GetStockObject(NULL_PEN));
    SetBkMode(c.dc, TRANSPARENT);
    Polyline(c.dc, v, n);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    if (pen) DeleteObject(pen);
}

// The polygon again with the object's pen, the null brush and a transparent background.
void outline(const Ctx& c, const POINT* v, int n, unsigned w, int style, COLORREF pc) {
    HPEN pen = makePen(c.ref, w, style, pc);
    SelectObject(c.dc, pen);
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
    SetBkMode(c.dc, TRANSPARENT);
    Polygon(c.dc, v, n);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    DeleteObject(pen);
}

// A closed shape through its vertices: filled with the null pen, then outlined.
void closedShape(const Ctx& c, const BYTE* a, const POINT* v, int n) {
    // a points to a 24-byte style block: pen width, pen style, three colours of four bytes at 2, 6
    // and 10, the fill code at 14 and the eight pattern rows at 16. It starts at 36 in rectangles
    // and ovals and at 28 in polygons.
    unsigned w = a[0];
    int style = a[1];
    COLORREF pc = le::get32(a + 2), fc = le::get32(a + 6), bc = le::get32(a + 10);
    HBRUSH brush = makeBrush(c.ref, le::get16(a + 14), fc, bc, a + 16);
    SelectObject(c.dc, brush ? HGDIOBJ(brush) : GetStockObject(NULL_BRUSH));
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    SetTextColor(c.dc, fc);
    SetBkColor(c.dc, bc);
    SetBkMode(c.dc, OPAQUE);
    Polygon(c.dc, v, n);
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
    if (brush) DeleteObject(brush);
    if (w) outline(c, v, n, w, style, pc);
}

void polygonShape(const Ctx& c, const BYTE* a, const POINT* v, int n) {
    unsigned w = a[0];
    int style = a[1];
    COLORREF pc = le::get32(a + 2), fc = le::get32(a + 6), bc = le::get32(a + 10);
    HBRUSH brush = makeBrush(c.ref, le::get16(a + 14), fc, bc, a + 16);
    // A solid outline is drawn in the same Polygon call as the fill. Other styles wait for
    // outline(), because under the OPAQUE mode needed for the fill the gaps of a dashed pen would
    // be painted with the background colour.
    HPEN fillPen = style == 0 && w ? makePen(c.ref, w, 0, pc) : nullptr;
    SelectObject(c.dc, brush ? HGDIOBJ(brush) : GetStockObject(NULL_BRUSH));
    SelectObject(c.dc, fillPen ? HGDIOBJ(fillPen) : GetStockObject(NULL_PEN));
    SetTextColor(c.dc, fc);
    SetBkColor(c.dc, bc);
    SetBkMode(c.dc, OPAQUE);
    Polygon(c.dc, v, n);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
    if (brush) DeleteObject(brush);
    if (fillPen) DeleteObject(fillPen);
    if (w && style != 0) outline(c, v, n, w, style, pc);
}

void drawDib(const Ctx& c, const Obj& o) {
    if (o.cap < 32 + 12) return;
    const BYTE* dib = o.p + 32;
    // The stored size leaves out 12 bytes of the record, hence the + 12; the smaller of that and
    // the allocated size bounds the reads below.
    unsigned end = std::min<unsigned>(o.cap, o.head()->size + 12u);
    if (end < 32 + 12) return;
    unsigned avail = end - 32;
    DWORD hs = le::get32(dib);
    long w, h;
    unsigned bits, colors, entry;
    // A 12-byte header has 16-bit dimensions and three-byte palette entries; the longer form has
    // 32-bit dimensions, four-byte entries and its own colour count.
    if (hs == 12) {
        w = le::get16(dib + 4), h = le::gets16(dib + 6), bits = le::get16(dib + 10), entry = 3, colors = 0;
    } else if (hs >= 40 && hs <= avail) {
        w = LONG(le::get32(dib + 4)), h = LONG(le::get32(dib + 8)), bits = le::get16(dib + 14), entry = 4, colors = le::get32(dib + 32);
    } else {
        return;
    }
    if (!colors) colors = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    if (colors > 256 || w <= 0 || h == 0 || w > 32767 || std::labs(h) > 32767) return;
    // Rows are padded to 32 bits, so 5 pixels of 24 bits take 16 bytes. With dimensions held to
    // 32767, the largest 24-bit image needs about 3.2 billion bytes, which still fits in 32
    // unsigned bits, so the comparison with avail holds for the depths accepted.
    unsigned long stride = (unsigned long)(w * bits + 31) / 32 * 4;
    unsigned long need = hs + colors * entry + stride * std::labs(h);
    if (need > avail || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return;
    FMRECT r = o.head()->rect;
    SetStretchBltMode(c.dc, COLORONCOLOR);
    StretchDIBits(c.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, int(w), int(std::labs(h)),
                  dib + hs + colors * entry, reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
}

void drawObject(const Ctx& c, WORD h, const RECT* clip, int depth);

// Without a font for the drawing DC a grey box stands for the text.
void greyBox(const Ctx& c, const Obj& o) {
    FMRECT r = o.head()->rect;
    SelectObject(c.dc, GetStockObject(GRAY_BRUSH));
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    Rectangle(c.dc, r.left, r.top, r.right + 1, r.bottom + 1);
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
}

// Touching edges count as meeting, and a null clip rectangle lets everything through.
bool meets(const FMRECT& a, const RECT* b) {
    return !b || !(a.right < b->left || a.left > b->right || a.bottom < b->top || a.top > b->bottom);
}

// Goes from the bottom object upwards, so later ones paint over earlier ones. The link is read
// before drawing, so the walk does not need the record afterwards, and the step limit ends a chain
// that loops back on itself.
void drawList(const Ctx& c, WORD dr, const RECT* clip, int depth) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD h = d ? d->bottom : 0; h && limit--;) {
        Obj o = obj(h);
        if (!o) return;
        WORD next = o.head()->above;
        if (!(o.p[1] & FMF_DELETED) && meets(o.head()->outer, clip)) drawObject(c, h, clip, depth);
        h = next;
    }
}

void drawObject(const Ctx& c, WORD h, const RECT* clip, int depth) {
    // Static so that nested calls for groups share one walk budget instead of starting a new one
    // at each level.
    static unsigned left;
    Obj o = obj(h);
    if (!o || o.cap < baseSize(o.p[0]) || !walkStep(left, depth)) return;
    const BYTE* p = o.p;
    int kind = p[0];
    std::vector<POINT> v;
    auto vertsFrom = [&](const FMPOINT* pt, int n) {
        v.resize(size_t(n));
        for (int i = 0; i < n; ++i) v[size_t(i)] = POINT{pt[i].x, pt[i].y};
    };
    auto curves = [&](const FMPOINT* pt, int cubics, int step) {
        // Subdividing to depth d gives 2^d pieces of four points: 64 points per curve at depth 4,
        // so 256 for an oval. step is 3 where neighbouring curves share an end point and 4 where
        // straight sides lie between them, as in rounded rectangles.
        v.assign(size_t(cubics) * (4u << c.depth), POINT{});
        int n = 0;
        for (int i = 0; i < cubics; ++i) flattenCubic(pt + i * step, 0, c.depth, v.data(), n);
        v.resize(size_t(n));
    };
    switch (kind) {
    case FMK_LINE: case FMK_PERPLINE: {
        FMPOINT a = points(o)[0], b = points(o)[1];
        FMPOINT b2 = b;
        // A line one unit off the horizontal or vertical is drawn straight: (0,0) to (100,1) ends
        // at (100,0). The record keeps its own value, and the line ends follow the adjusted point.
        if (std::abs(b.x - a.x) == 1) b2.x = a.x;
        if (std::abs(b.y - a.y) == 1) b2.y = a.y;
        POINT l[2] = {{a.x, a.y}, {b2.x, b2.y}};
        HPEN pen = makePen(c.ref, p[36], p[38], le::get32(p + 39));
        SelectObject(c.dc, pen ? HGDIOBJ(pen) : GetStockObject(NULL_PEN));
        SetBkMode(c.dc, TRANSPARENT);
        Polyline(c.dc, l, 2);
        SelectObject(c.dc, GetStockObject(BLACK_PEN));
        if (pen) DeleteObject(pen);
        ends(c, p[37], a, b2, b2, a, p[36], le::get32(p + 39));
        break;
    }
    case FMK_POLYLINE: {
        int n = pointCount(o);
        if (n < 1) break;
        const FMPOINT* pt = points(o);
        vertsFrom(pt, n);
        strokePoly(c, v.data(), n, p[28], p[30], le::get32(p + 31));
        if (n >= 2) ends(c, p[29], pt[0], pt[1], pt[n - 1], pt[n - 2], p[28], le::get32(p + 31));
        break;
    }
    case FMK_ARC: {
        const FMPOINT* pt = points(o);
        curves(pt, 1, 3);
        strokePoly(c, v.data(), int(v.size()), p[44], p[45], le::get32(p + 46));
        // The inner control points give the direction at the ends, because a Bezier curve leaves
        // its end points along the lines to them.
        ends(c, p[50], pt[0], pt[1], pt[3], pt[2], p[44], le::get32(p + 46));
        break;
    }
    case FMK_POLYGON: {
        int n = pointCount(o);
        if (n < 1) break;
        vertsFrom(points(o), n);
        polygonShape(c, p + 28, v.data(), n);
        break;
    }
    case FMK_RECT: case FMK_SQUARE:
        vertsFrom(points(o), 4);
        closedShape(c, p + 36, v.data(), 4);
        break;
    case FMK_RNDRECT: case FMK_RNDSQUARE:
        curves(points(o), 4, 4);
        closedShape(c, p + 36, v.data(), int(v.size()));
        break;
    case FMK_OVAL: case FMK_CIRCLE:
        curves(points(o), 4, 3);
        closedShape(c, p + 36, v.data(), int(v.size()));
        break;
    case FMK_TEXT:
        // The record is looked up again here, so the grey box does not depend on o still being
        // valid after drawText has run.
        if (!drawText(c.ref, c.dc, h)) greyBox(c, obj(h));
        break;
    case FMK_GROUP:
        if (depth < kMaxDepth) drawList(c, le::get16(p + 28), clip, depth + 1);
        break;
    case FMK_DIB: drawDib(c, o); break;
    default: break;
    }
}

struct Zoom {
    HDC prn = nullptr;
    SIZE ext{};
};

Zoom begin(HWND hwnd, const Ctx& c, bool renew) {
    Zoom z;
    GetWindowExtEx(c.ref, &z.ext);
    // Takes the extent as an unsigned word and treats a zero divisor as 1. An extent of 1000 with
    // div 2 and mul 3 becomes 1500, which shrinks the picture to two thirds.
    auto scale = [](int v, WORD div, WORD mul) {
        DWORD r = DWORD(WORD(v)) * mul / (div ? div : 1);
        return int(r > 32768 ? 32767 : r);
    };
    SetBkMode(c.dc, OPAQUE);
    int zx = scale(z.ext.cx, GetWindowWord(hwnd, 2), GetWindowWord(hwnd, 4));
    int zy = scale(z.ext.cy, GetWindowWord(hwnd, 6), GetWindowWord(hwnd, 8));
    z.prn = g_font.printerDc ? g_font.printerDc(c.ref) : nullptr;
    SetWindowExtEx(c.dc, zx, zy, nullptr);
    if (c.ref != c.dc) SetWindowExtEx(c.ref, zx, zy, nullptr);
    if (z.prn) SetWindowExtEx(z.prn, zx, zy, nullptr);
    // Comes after the extents have changed, so fonts are looked up again under the new scale;
    // end() repeats it once the old extents are back.
    if (renew && g_font.invalidateFontCache && g_font.hdcToHfsc) g_font.invalidateFontCache(g_font.hdcToHfsc(c.ref));
    SetROP2(c.dc, R2_COPYPEN);
    SetPolyFillMode(c.dc, ALTERNATE);
    return z;
}

// Must follow begin() with the same Ctx and renew. It gives dc the extents that were read from
// ref, so both DCs leave with equal extents.
void end(const Ctx& c, const Zoom& z, bool renew) {
    SetWindowExtEx(c.dc, z.ext.cx, z.ext.cy, nullptr);
    if (c.ref != c.dc) SetWindowExtEx(c.ref, z.ext.cx, z.ext.cy, nullptr);
    if (z.prn) SetWindowExtEx(z.prn, z.ext.cx, z.ext.cy, nullptr);
    if (renew && g_font.invalidateFontCache && g_font.hdcToHfsc) g_font.invalidateFontCache(g_font.hdcToHfsc(c.ref));
}

// A raster display gets 16 pieces per curve, other devices such as printers 32.
Ctx context(HWND hwnd, const Win& w) { return {hwnd, w.ref, w.dc, GetDeviceCaps(w.ref, TECHNOLOGY) == DT_RASDISPLAY ? 4 : 5}; }

}  // namespace

// Halves the curve until d reaches limit, then writes the four control points of the piece.
// Neighbouring pieces repeat their shared point. out needs room for 4 << (limit - d) points from n
// on, which is not checked here.
void flattenCubic(const FMPOINT* p, int d, int limit, POINT* out, int& n) {
    if (d >= limit) {
        for (int i = 0; i < 4; ++i) out[n++] = POINT{p[i].x, p[i].y};
        return;
    }
    auto m = [](FMPOINT a, FMPOINT b) {
        // The halved difference is rounded towards zero, so the result leans to the first point: 0
        // and 5 give 2, but 5 and 0 give 3.
        return FMPOINT{SHORT(a.x + (b.x - a.x) / 2), SHORT(a.y + (b.y - a.y) / 2)};
    };
    FMPOINT l1 = m(p[0], p[1]), mm = m(p[1], p[2]), r2 = m(p[2], p[3]);
    // c lies on the curve at its middle parameter and ends one half where the other begins, so the
    // pieces join without a gap.
    FMPOINT l2 = m(l1, mm), r1 = m(mm, r2), c = m(l2, r1);
    FMPOINT left[4] = {p[0], l1, l2, c}, right[4] = {c, r1, r2, p[3]};
    flattenCubic(left, d + 1, limit, out, n);
    flattenCubic(right, d + 1, limit, out, n);
}

BOOL drawAll(HWND hwnd, const Win& w, bool renew, const RECT* clip) {
    if (!w.ref || !w.dc) return 0;
    Ctx c = context(hwnd, w);
    Zoom z = begin(hwnd, c, renew);
    drawList(c, w.dr, clip, 0);
    end(c, z, renew);
    return 1;
}

// Unlike drawList, neither this nor drawObject tests FMF_DELETED. The result is 1 even if the clip
// rectangle keeps the object from being drawn.
BOOL drawOne(HWND hwnd, const Win& w, WORD h, const RECT* clip) {
    if (!obj(h) || !w.ref || !w.dc) return 0;
    Ctx c = context(hwnd, w);
    Zoom z = begin(hwnd, c, true);
    if (meets(obj(h).head()->outer, clip)) drawObject(c, h, clip, 0);
    end(c, z, true);
    return 1;
}

}  // namespace figmgr
