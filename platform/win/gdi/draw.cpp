// The painter: every primitive becomes a pixel mask in surface coordinates (thin lines by
// Bresenham, fills and wide pens through cairo with antialiasing off), and the mask is
// applied to the surface pixels through the DC's clip rectangles and raster operation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "gdi/internal.h"
#include "win/user.h"

namespace win::gdi {

// Sizes below zero become zero, so an inverted box gives an empty mask instead of a huge
// allocation. The assign also clears whatever the mask held before. Cells are stored row by row,
// and the cell for surface pixel (x, y) sits at (y - y0) * w + (x - x0).
void Mask::init(int x, int y, int ww, int hh) {
    x0 = x;
    y0 = y;
    w = std::max(ww, 0);
    h = std::max(hh, 0);
    a.assign(size_t(w) * size_t(h), 0);
}

// ROP2 codes start at 1, and the code less one is a four-bit truth table: each bit says whether
// the result is 1 for one pairing of pen and destination bits. R2_COPYPEN is 13, so t is 12 and
// the last two terms join to give p. R2_XORPEN is 7, so t is 6 and the middle two terms give p ^
// d.
uint32_t rop2Apply(int rop2, uint32_t p, uint32_t d) {
    unsigned t = unsigned(rop2 - 1) & 15;
    uint32_t r = 0;
    if (t & 1) r |= ~p & ~d;
    if (t & 2) r |= ~p & d;
    if (t & 4) r |= p & ~d;
    if (t & 8) r |= p & d;
    return r & 0xFFFFFF;
}

// The high byte of a ROP3 code is a truth table of eight entries. Entry i stands for pattern bit i
// & 4, source bit i & 2 and destination bit i & 1, and the loop ORs together the terms whose entry
// is set. The switch gives the same results without the loop.
uint32_t rop3Apply(uint8_t t, uint32_t p, uint32_t s, uint32_t d) {
    switch (t) {  // the common codes directly
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x66: return s ^ d;
    case 0x5A: return p ^ d;
    case 0x55: return ~d & 0xFFFFFF;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    }
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!(t & (1 << i))) continue;
        uint32_t a = (i & 4) ? p : ~p, b = (i & 2) ? s : ~s, c = (i & 1) ? d : ~d;
        r |= a & b & c;
    }
    return r & 0xFFFFFF;
}

namespace {

// A view of the raw surface memory, which it does not own. Rows lie stride bytes apart, so the row
// is found in bytes before x counts in 32-bit pixels. The access has no bounds check, so callers
// must clip their coordinates first.
struct Pixels {
    uint8_t* data = nullptr;
    int stride = 0, w = 0, h = 0;
    uint32_t& at(int x, int y) { return reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x]; }
};

// The flush finishes pending cairo drawing before the pixels are touched directly. Code that
// writes through the result must call cairo_surface_mark_dirty afterwards, or cairo may go on
// using what it had cached.
Pixels lockPixels(cairo_surface_t* s) {
    cairo_surface_flush(s);
    return {cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s), cairo_image_surface_get_width(s),
            cairo_image_surface_get_height(s)};
}

bool monoTarget(DC* dc) { return dc->type == DCType::Memory && dc->st.bitmap && dc->st.bitmap->bitsPixel == 1; }

// The weights add up to 100, so the limit of 12800 is a brightness of 128 out of 255. Pure green
// gives 255 * 59 = 15045 and turns white, while pure red gives 7650 and turns black. Black and
// white map to themselves, so converting twice changes nothing.
uint32_t toMono(uint32_t c) {
    int lum = int((c >> 16) & 0xFF) * 30 + int((c >> 8) & 0xFF) * 59 + int(c & 0xFF) * 11;
    return lum >= 12800 ? 0xFFFFFF : 0;
}

// An empty list leaves the inverted starting box, with left greater than right, so callers check
// for an empty clip before they come here.
RECT boundsOf(const std::vector<RECT>& rs) {
    RECT b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const RECT& r : rs)
        b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right), std::max(b.bottom, r.bottom)};
    return b;
}

// A painting pass over one primitive: the clip, and a mask limited to clip and bounds.
struct Pass {
    DC* dc;
    cairo_surface_t* surface;
    std::vector<RECT> clip;
    bool mono;
    Mask mask;
    // Stays false when there is no surface, the clip is empty or the bounds miss the clip. The
    // mask has no cells then, so callers must test this before they touch the mask or apply the
    // pass.
    bool ok = false;
    // bounds in surface pixels (right/bottom exclusive)
    Pass(DC* d, RECT bounds) : dc(d), surface(targetOf(d)), mono(false) {
        if (!surface) return;
        clip = clipRects(dc);
        if (clip.empty()) return;
        mono = monoTarget(dc);
        // The mask covers the overlap of the clip's bounding box with the primitive's bounds,
        // which keeps it small for small figures. The bounding box can include pixels outside a
        // complex clip, which is why apply still walks the clip rectangles one by one.
        RECT c = boundsOf(clip);
        int l = std::max(c.left, bounds.left), t = std::max(c.top, bounds.top);
        int r = std::min(c.right, bounds.right), b = std::min(c.bottom, bounds.bottom);
        if (l >= r || t >= b) return;
        mask.init(l, t, r - l, b - t);
        ok = true;
    }
    // src(x, y, colour&) says whether and with what to paint that pixel.
    template <class Src>
    void apply(int rop2, Src src) {
        // Each clip rectangle is cut to the mask's box and its set cells are combined with the
        // surface. The rectangles must not overlap: a pixel visited twice would be combined twice,
        // and an XOR operation would undo itself there. Coordinates reach the pixels with no other
        // bounds check, so the clip must lie within the surface.
        Pixels px = lockPixels(surface);
        for (const RECT& r : clip) {
            int l = std::max(r.left, mask.x0), t = std::max(r.top, mask.y0);
            int rr = std::min(r.right, mask.x0 + mask.w), b = std::min(r.bottom, mask.y0 + mask.h);
            for (int y = t; y < b; ++y) {
                const uint8_t* m = &mask.a[size_t(y - mask.y0) * mask.w];
                for (int x = l; x < rr; ++x) {
                    if (!m[x - mask.x0]) continue;
                    uint32_t c;
                    // A source that returns false leaves the pixel untouched, whatever the raster
                    // operation. Transparent hatch gaps and null brushes work this way.
                    if (!src(x, y, c)) continue;
                    if (mono) c = toMono(c);
                    uint32_t& d = px.at(x, y);
                    // The unused top byte is masked off before the operation and set to opaque
                    // afterwards. On a monochrome target both the source colour and the result are
                    // reduced to black or white, so the surface holds no other values.
                    uint32_t v = rop2Apply(rop2, c, d & 0xFFFFFF);
                    d = 0xFF000000u | (mono ? toMono(v) : v);
                }
            }
        }
        cairo_surface_mark_dirty(surface);
    }
    // Every pixel of the pass (its mask wholly set) becomes `c`, as apply with R2_COPYPEN
    // and a source of `c` everywhere makes it, a row at a time.
    void fillWith(uint32_t c) {
        // The mask's cells are not read here, just its box, so callers need not set them. It fits
        // only full rectangles painted in one colour without a raster operation that looks at the
        // destination.
        if (mono) c = toMono(toMono(c));
        c |= 0xFF000000u;
        Pixels px = lockPixels(surface);
        for (const RECT& r : clip) {
            int l = std::max(r.left, mask.x0), t = std::max(r.top, mask.y0);
            int rr = std::min(r.right, mask.x0 + mask.w), b = std::min(r.bottom, mask.y0 + mask.h);
            // The test l < rr comes first because a clip rectangle beside the mask gives an empty
            // or negative width, and then no row address should be formed.
            for (int y = t; l < rr && y < b; ++y) std::fill_n(&px.at(l, y), rr - l, c);
        }
        cairo_surface_mark_dirty(surface);
    }
    void clear() { std::fill(mask.a.begin(), mask.a.end(), 0); }
};

// Draws into a temporary eight-bit alpha surface the size of the mask and copies the covered
// pixels over as ones. The translation lets the callback draw in surface coordinates. Cells are
// set but not cleared, so the shape is added to what the mask already holds.
template <class F>
void cairoInto(Mask& m, F draw) {
    if (m.w <= 0 || m.h <= 0) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, m.w, m.h);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, -m.x0, -m.y0);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const uint8_t* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Rows are addressed through cairo's stride, which may be larger than the width because rows
    // are padded. The mask itself has no padding.
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            if (d[size_t(y) * stride + x] >= 128) m.a[size_t(y) * m.w + x] = 1;
    cairo_surface_destroy(s);
}

// ---------------------------------------------------------------- brushes
bool hatchBit(int style, int x, int y) {
    switch (style) {
    case HS_HORIZONTAL: return y == 7;
    case HS_VERTICAL: return x == 7;
    case HS_FDIAGONAL: return x == y;
    case HS_BDIAGONAL: return x + y == 7;
    case HS_CROSS: return x == 7 || y == 7;
    case HS_DIAGCROSS: return x == y || x + y == 7;
    }
    return false;
}

// The source that apply and blitImage ask for the brush's colour at a surface pixel. Colours are
// resolved once when it is built, so it must be made after the DC's colours and brush are set. It
// keeps plain pointers to the DC and brush and must not outlive them.
struct BrushSampler {
    const DC* dc;
    const BrushObj* b;
    uint32_t color = 0, bk = 0, text = 0;
    bool opaque = true;
    BrushSampler(const DC* d, const BrushObj* br) : dc(d), b(br) {
        if (!b) return;
        color = resolveColor(dc, b->lb.lbColor);
        bk = resolveColor(dc, dc->st.bkColor);
        text = resolveColor(dc, dc->st.textColor);
        opaque = dc->st.bkMode == OPAQUE;
    }
    bool null() const { return !b || b->lb.lbStyle == BS_NULL; }
    bool operator()(int x, int y, uint32_t& c) const {
        if (null()) return false;
        if (b->lb.lbStyle == BS_SOLID) {
            c = color;
            return true;
        }
        // The remainder of a negative number is negative in C++, so 8 is added and the remainder
        // taken again. An offset of -3 gives -3, then 5, which keeps the pattern unbroken to the
        // left of and above the brush origin.
        int px = ((x - dc->origin.x - dc->st.brushOrg.x) % 8 + 8) % 8;
        int py = ((y - dc->origin.y - dc->st.brushOrg.y) % 8 + 8) % 8;
        if (b->lb.lbStyle == BS_HATCHED) {
            if (hatchBit(int(b->lb.lbHatch), px, py)) {
                c = color;
                return true;
            }
            // The colour is filled in even for a gap, but in transparent mode the false result
            // tells the caller to leave the pixel as it is.
            c = bk;
            return opaque;
        }
        if (b->patW <= 0 || b->patH <= 0) return false;
        // px and py are already within 0..7, so at most the top left 8 x 8 pixels of a larger
        // pattern are used. A smaller one repeats inside each 8-pixel tile and starts again at the
        // tile's edge: with a width of 5 the columns run 0 1 2 3 4 0 1 2.
        size_t i = size_t(py % b->patH) * b->patW + size_t(px % b->patW);
        // A one-bit pattern takes its colours from the DC at painting time: set bits show the
        // background colour and clear bits the text colour. Other pattern brushes use their stored
        // colours.
        if (b->mono && b->lb.lbStyle == BS_PATTERN) c = b->monoBits[i] ? bk : text;
        else c = b->pat[i];
        return true;
    }
};

// ---------------------------------------------------------------- pens
struct PenInfo {
    bool null = true;
    int width = 1;  // device pixels
    int style = PS_SOLID;
    uint32_t color = 0;
};

PenInfo penOf(DC* dc) {
    PenInfo p;
    const PenObj* pen = dc->st.pen;
    if (!pen || pen->lp.lopnStyle == PS_NULL) return p;
    p.null = false;
    p.style = int(pen->lp.lopnStyle);
    // A pen of width 0, or one that scales to less than a pixel, still draws one pixel wide. The
    // absolute value matters in mirrored mapping modes, where a positive logical width turns
    // negative.
    p.width = std::max(1, std::abs(toDeviceDX(dc, pen->lp.lopnWidth.x)));
    p.color = resolveColor(dc, pen->lp.lopnColor);
    return p;
}

// Dash patterns of thin styled pens, in pixels: on, off, on, off...
const std::vector<int>& dashes(int style) {
    static const std::vector<int> solid{}, dash{18, 6}, dot{3, 3}, dashdot{9, 6, 3, 6}, dashdotdot{9, 3, 3, 3, 3, 3};
    switch (style) {
    case PS_DASH: return dash;
    case PS_DOT: return dot;
    case PS_DASHDOT: return dashdot;
    case PS_DASHDOTDOT: return dashdotdot;
    default: return solid;
    }
}

// Thin lines: pixels go to `on`, or to `off` in the gaps of a styled pen. The place in the
// dash pattern can be carried from one call to the next (consecutive LineTo calls).
struct ThinLiner {
    Mask& on;
    Mask& off;
    const std::vector<int>& pat;
    size_t seg = 0;
    int left;
    ThinLiner(Mask& a, Mask& b, int style, const LineStyleState* carry = nullptr)
        : on(a), off(b), pat(dashes(style)), left(pat.empty() ? 0 : pat[0]) {
        // The carried place is taken up only if it fits the present pattern, since the pen may
        // have changed between two calls. A place at entry 4 of a dash-dot-dot pattern would lie
        // outside a dotted pattern of two entries, so the line then starts at the first dash.
        if (carry && carry->live && !pat.empty() && carry->seg < pat.size()) seg = carry->seg, left = carry->left;
    }
    void save(LineStyleState* carry) const {
        if (carry) *carry = {seg, left, true};
    }
    // Each call uses up one pixel of the pattern, so every pixel should be plotted once and in
    // drawing order. With the dotted pattern of 3 and 3, pixels 1 to 3 go to `on`, 4 to 6 to
    // `off`, and the seventh is lit again. A solid pen counts nothing.
    void plot(int x, int y) {
        if (pat.empty()) {
            on.set(x, y);
            return;
        }
        if (seg % 2 == 0) on.set(x, y);
        else off.set(x, y);
        if (--left <= 0) {
            seg = (seg + 1) % pat.size();
            left = pat[seg];
        }
    }
    // From (x0,y0) to (x1,y1), the last pixel excluded unless `last`. The pixels are those
    // of the line walked from its left (then upper) end, so a line lights the same pixels
    // whichever way it is drawn.
    void line(int x0, int y0, int x1, int y1, bool last) {
        // The differences are taken in 64 bits because the distance between two far apart int
        // coordinates does not fit in an int.
        int64_t adx = std::abs(int64_t(x1) - x0), ady = std::abs(int64_t(y1) - y0);
        // Lines far outside any surface are cut to a bounded walk.
        if (adx + ady > 200000) return;
        bool reverse = x1 < x0 || (x1 == x0 && y1 < y0);
        int ax = reverse ? x1 : x0, ay = reverse ? y1 : y0, bx = reverse ? x0 : x1, by = reverse ? y0 : y1;
        pts.clear();
        int dx = std::abs(bx - ax), dy = -std::abs(by - ay);
        int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
        // err holds the line's deviation, and doubling it avoids fractions. From (0,0) to (4,2),
        // dx is 4, dy is -2 and err starts at 2. The walk gives (0,0), (1,1), (2,1), (3,2), (4,2),
        // and both steps can happen in one turn, which makes a diagonal move.
        int err = dx + dy;
        for (;;) {
            pts.push_back({ax, ay});
            if (ax == bx && ay == by) break;
            int e2 = 2 * err;
            if (e2 >= dy) err += dy, ax += sx;
            if (e2 <= dx) err += dx, ay += sy;
        }
        // The pixels are chosen in a fixed direction but plotted in the caller's, so that dashes
        // run along the line as drawn and the pixel left out is the caller's end point. A line of
        // no length has one pixel, and without `last` it plots nothing.
        if (reverse) std::reverse(pts.begin(), pts.end());
        size_t n = last ? pts.size() : pts.size() - 1;
        for (size_t i = 0; i < n; ++i) plot(pts[i].first, pts[i].second);
    }
    std::vector<std::pair<int, int>> pts;
};

using PathPts = std::vector<std::pair<double, double>>;  // surface coordinates, pixel centres

// The pixels a pen lights along a path: `mask` for the pen colour, `gaps` for the gaps of
// a styled pen (background colour in OPAQUE mode).
struct Stroke {
    PenInfo pen;
    std::optional<Pass> pass;
    Mask gaps;
};

// Builds the pen pixels of open or closed centre-line paths, without painting them.
void makeStroke(DC* dc, Stroke& st, const std::vector<PathPts>& paths, bool closed, bool lastPixel,
                LineStyleState* carry = nullptr) {
    st.pen = penOf(dc);
    PenInfo& pen = st.pen;
    if (pen.null || paths.empty()) return;
    // The bounds start inverted, so if no path has a point the minimum stays above the maximum and
    // the function returns without a pass.
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    for (auto& p : paths)
        for (auto& q : p) minx = std::min(minx, q.first), maxx = std::max(maxx, q.first), miny = std::min(miny, q.second), maxy = std::max(maxy, q.second);
    if (minx > maxx) return;
    // Half the pen's width plus two spare pixels on each side leaves room for round caps, joins
    // and rounding. The right and bottom get one more because those edges are exclusive.
    int pad = pen.width / 2 + 2;
    // Converting a double outside int's range is undefined, so values are held to 100 million
    // either way. That also leaves room to add the padding without overflow.
    auto clampI = [](double v) { return int(std::clamp(v, -1e8, 1e8)); };
    RECT bounds{clampI(std::floor(minx)) - pad, clampI(std::floor(miny)) - pad, clampI(std::ceil(maxx)) + pad + 1, clampI(std::ceil(maxy)) + pad + 1};
    st.pass.emplace(dc, bounds);
    Pass& pass = *st.pass;
    if (!pass.ok) return;
    st.gaps.init(pass.mask.x0, pass.mask.y0, pass.mask.w, pass.mask.h);
    if (pen.width <= 1) {
        ThinLiner liner(pass.mask, st.gaps, pen.style, carry);
        for (auto& p : paths) {
            if (p.empty()) continue;
            size_t n = p.size();
            // Points arrive at pixel centres, such as 10.5, and floor gives back the pixel number
            // 10. It also rounds the right way for negative coordinates, where a plain cast would
            // move -0.5 to 0.
            auto px = [&](size_t i) { return std::pair<int, int>{clampI(std::floor(p[i].first)), clampI(std::floor(p[i].second))}; };
            bool onePoint = true;
            for (size_t i = 1; i < n; ++i) onePoint = onePoint && px(i) == px(0);
            // A closed figure that shrinks to one pixel (a 1 x 1 Rectangle) lights it.
            if (n == 1 || (closed && onePoint)) {
                if (lastPixel || closed) liner.plot(px(0).first, px(0).second);
                continue;
            }
            for (size_t i = 0; i + 1 < n; ++i) {
                auto a = px(i), b = px(i + 1);
                // Each segment leaves out its end pixel because the next one starts there, so a
                // corner uses up one dash step, not two. Just the final segment of an open path
                // may light its end, and only if the caller asks for it.
                bool last = !closed && lastPixel && i + 2 == n;
                liner.line(a.first, a.second, b.first, b.second, last);
            }
            // The closing segment leads back to the first point and leaves that pixel out, as the
            // first segment has already lit it.
            if (closed) {
                auto a = px(n - 1), b = px(0);
                liner.line(a.first, a.second, b.first, b.second, false);
            }
        }
        liner.save(carry);
    } else {
        // Wide pens are drawn solid whatever their style, with round caps and joins. All paths go
        // into one stroke and one mask, so places where the line crosses itself are painted once,
        // even under an XOR operation.
        cairoInto(pass.mask, [&](cairo_t* cr) {
            for (auto& p : paths) {
                if (p.empty()) continue;
                cairo_move_to(cr, p[0].first, p[0].second);
                for (size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].first, p[i].second);
                if (closed) cairo_close_path(cr);
            }
            cairo_set_line_width(cr, pen.width);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(cr);
        });
    }
}

void paintStroke(DC* dc, Stroke& st) {
    // Painting happens in up to two passes over the same box, with the DC's raster operation in
    // both: first the pen colour, then the gaps of a thin styled pen in the background colour. In
    // transparent mode the gaps keep what was beneath them.
    if (st.pen.null || !st.pass || !st.pass->ok) return;
    Pass& pass = *st.pass;
    int rop = dc->st.rop2;
    uint32_t color = st.pen.color;
    pass.apply(rop, [&](int, int, uint32_t& c) {
        c = color;
        return true;
    });
    if (st.pen.width <= 1 && !dashes(st.pen.style).empty() && dc->st.bkMode == OPAQUE) {
        // This replaces the pen's own pixels in the stroke. Anything that needs strokeHas, such as
        // a fill, must therefore run before paintStroke, and a stroke should be painted once.
        pass.mask = st.gaps;
        uint32_t bk = resolveColor(dc, dc->st.bkColor);
        pass.apply(rop, [&](int, int, uint32_t& c) {
            c = bk;
            return true;
        });
    }
}

// Gap pixels count as part of the outline in either background mode. A stroke without a usable
// pass claims no pixel, so a figure with a null pen has its fill left whole.
bool strokeHas(const Stroke& st, int x, int y) {
    if (st.pen.null || !st.pass || !st.pass->ok) return false;
    return st.pass->mask.get(x, y) || st.gaps.get(x, y);
}

// Strokes an open or closed centre-line path with the DC's pen.
void strokePath(DC* dc, const std::vector<PathPts>& paths, bool closed, bool lastPixel, LineStyleState* carry = nullptr) {
    Stroke st;
    makeStroke(dc, st, paths, closed, lastPixel, carry);
    paintStroke(dc, st);
}

// Fills polygons given in surface coordinates (pixel centres, as the outline's) with the
// DC's brush; pixels the outline `pen` lights are left to the pen, so fill and frame
// never overlap (visible under XOR raster operations).
void fillPath(DC* dc, const std::vector<PathPts>& paths, int fillMode, const Stroke* pen = nullptr) {
    BrushSampler brush(dc, dc->st.brush);
    // A null brush returns here before any mask is allocated, so figures drawn as an outline alone
    // cost no fill.
    if (brush.null()) return;
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    for (auto& p : paths)
        for (auto& q : p) minx = std::min(minx, q.first), maxx = std::max(maxx, q.first), miny = std::min(miny, q.second), maxy = std::max(maxy, q.second);
    if (minx > maxx) return;
    auto clampI = [](double v) { return int(std::clamp(v, -1e8, 1e8)); };
    Pass pass(dc, {clampI(std::floor(minx)) - 1, clampI(std::floor(miny)) - 1, clampI(std::ceil(maxx)) + 1, clampI(std::ceil(maxy)) + 1});
    if (!pass.ok) return;
    cairoInto(pass.mask, [&](cairo_t* cr) {
        for (auto& p : paths) {
            // Paths with fewer than two points are skipped, which also keeps p[0] from being read
            // in an empty one. All the others go into a single fill, so the fill rule works across
            // polygons: under ALTERNATE, a polygon inside another cuts a hole.
            if (p.size() < 2) continue;
            cairo_move_to(cr, p[0].first, p[0].second);
            for (size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].first, p[i].second);
            cairo_close_path(cr);
        }
        cairo_set_fill_rule(cr, fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    });
    // The outline's pixels are taken out of the fill mask before painting. If both were applied
    // under an XOR operation, the rim would be combined twice and show the wrong colour.
    if (pen)
        for (int y = 0; y < pass.mask.h; ++y)
            for (int x = 0; x < pass.mask.w; ++x)
                if (strokeHas(*pen, pass.mask.x0 + x, pass.mask.y0 + y)) pass.mask.a[size_t(y) * pass.mask.w + x] = 0;
    pass.apply(dc->st.rop2, brush);
}

// A filled and framed figure: the outline's pixels first, the fill inside them, then the
// outline painted.
void fillAndStroke(DC* dc, const std::vector<PathPts>& fills, const std::vector<PathPts>& lines, int fillMode) {
    // The order of these calls matters: fillPath needs the finished outline, and paintStroke
    // changes the stroke's mask. The outline is drawn as a closed path.
    Stroke st;
    makeStroke(dc, st, lines, true, false);
    fillPath(dc, fills, fillMode, &st);
    paintStroke(dc, st);
}

// Mapping modes give device coordinates relative to the DC, and adding its origin turns them into
// pixels of the surface it draws on.
POINT toSurface(DC* dc, int x, int y) {
    POINT p = toDevice(dc, x, y);
    return {p.x + dc->origin.x, p.y + dc->origin.y};
}

// A logical box as a normalized surface rectangle (right and bottom exclusive).
RECT surfaceBox(DC* dc, int l, int t, int r, int b) {
    POINT a = toSurface(dc, l, t), c = toSurface(dc, r, b);
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

// Centre-line box of a shape: pixel centres of its outermost pixels, moved inwards for
// PS_INSIDEFRAME pens wider than one pixel.
struct CBox {
    double l, t, r, b;
};
// For a box from 0 to 10 and an inside-frame pen 3 wide, the centre line runs from 1.5 to 8.5, so
// the ink covers exactly 0 to 10. Other wide pens keep the line at 0.5 and 9.5 and spill over the
// edge. A wide pen in a small box can turn the result inside out, so check it before using it for
// radii.
CBox centreBox(DC* dc, RECT box) {
    CBox c{box.left + 0.5, box.top + 0.5, box.right - 0.5, box.bottom - 0.5};
    PenInfo pen = penOf(dc);
    if (!pen.null && pen.style == PS_INSIDEFRAME && pen.width > 1) {
        double in = (pen.width - 1) / 2.0;
        c.l += in, c.t += in, c.r -= in, c.b -= in;
    }
    return c;
}

// Finer steps for larger ellipses, with bounds of 16 and 2048 for a full turn. Radii of 10 and 10
// give 40 segments.
int segmentsFor(double rx, double ry) { return std::clamp(int((std::abs(rx) + std::abs(ry)) * 2), 16, 2048); }

// Adds both end points, so n segments give n + 1 points, and a part of a turn gets its share of
// the full count. Points are appended, which lets RoundRect chain four corners into one outline.
// On the y-down surface a positive sweep runs clockwise.
void ellipsePoints(PathPts& out, double cx, double cy, double rx, double ry, double a0, double sweep) {
    int n = std::max(2, int(segmentsFor(rx, ry) * std::abs(sweep) / (2 * M_PI)) + 1);
    for (int i = 0; i <= n; ++i) {
        double a = a0 + sweep * i / n;
        out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
}

using PixelTest = std::function<bool(int, int)>;

// Brings an angle into the range from 0 up to but not including a full turn. It steps a turn at a
// time, which suits the small sums and differences of angles passed here.
double normAngle(double d) {
    while (d < 0) d += 2 * M_PI;
    while (d >= 2 * M_PI) d -= 2 * M_PI;
    return d;
}

// Curved shapes with thin pens, pixel by pixel: `inF` says which pixel centres lie in the
// closed shape; its 4-connected boundary is the outline, so the result is symmetric.
// `fillSel` and `lineSel` pick the filled and outlined parts (sectors, chord sides);
// `segs` are straight edges. Outline pixels are walked in angle order for styled pens.
void thinCurve(DC* dc, RECT box, const PixelTest& inF, const PixelTest& fillSel, const PixelTest& lineSel,
               const std::vector<std::pair<POINT, POINT>>& segs, bool doFill, double cx, double cy, double as,
               bool forward) {
    // The outline first, so the fill can leave its pixels to the pen.
    Stroke st;
    // Callers come here with a null pen or one at most a pixel wide. With a null pen the stroke
    // keeps no pass, so the outline is skipped, strokeHas claims nothing and the fill takes the
    // whole shape.
    st.pen = penOf(dc);
    if (!st.pen.null) {
        RECT bounds = box;
        // Straight edges may end outside the curve's box by rounding, so the bounds grow to take
        // in both ends. The added 1 is there because right and bottom are exclusive.
        for (auto& sg : segs)
            for (POINT p : {sg.first, sg.second})
                bounds = {std::min(bounds.left, p.x), std::min(bounds.top, p.y), std::max(bounds.right, p.x + 1), std::max(bounds.bottom, p.y + 1)};
        st.pass.emplace(dc, bounds);
        Pass& pass = *st.pass;
        if (pass.ok) {
            st.gaps.init(pass.mask.x0, pass.mask.y0, pass.mask.w, pass.mask.h);
            ThinLiner liner(pass.mask, st.gaps, st.pen.style);
            std::vector<std::pair<double, POINT>> outline;
            for (int y = pass.mask.y0; y < pass.mask.y0 + pass.mask.h; ++y)
                for (int x = pass.mask.x0; x < pass.mask.x0 + pass.mask.w; ++x) {
                    if (!inF(x, y) || !lineSel(x, y)) continue;
                    // A pixel with all four neighbours inside is interior. What remains is the
                    // rim, and a pixel on the box's edge belongs to it because its neighbour
                    // beyond the box is outside the shape.
                    if (inF(x - 1, y) && inF(x + 1, y) && inF(x, y - 1) && inF(x, y + 1)) continue;
                    double a = std::atan2(y + 0.5 - cy, x + 0.5 - cx);
                    // Angles are measured from the start angle in the drawing direction, so
                    // sorting by them gives the order in which a pen would meet the pixels. That
                    // order matters for the dash pattern. A solid pen lights the same set in any
                    // order.
                    outline.push_back({forward ? normAngle(a - as) : normAngle(as - a), POINT{x, y}});
                }
            std::sort(outline.begin(), outline.end(), [](auto& p, auto& q) { return p.first < q.first; });
            for (auto& o : outline) liner.plot(o.second.x, o.second.y);
            // Straight edges come after the curve and carry on its dash pattern. They light both
            // end pixels, as no further segment follows to cover the last one.
            for (auto& sg : segs) liner.line(sg.first.x, sg.first.y, sg.second.x, sg.second.y, true);
        }
    }
    if (doFill) {
        BrushSampler brush(dc, dc->st.brush);
        Pass pass(dc, box);
        if (!brush.null() && pass.ok) {
            for (int y = 0; y < pass.mask.h; ++y)
                for (int x = 0; x < pass.mask.w; ++x) {
                    int px = pass.mask.x0 + x, py = pass.mask.y0 + y;
                    // The mask starts empty and gets the pixels that lie in the shape, in the
                    // wanted part of it and not on the outline. The stroke is painted afterwards,
                    // since painting it replaces the mask that strokeHas reads.
                    if (inF(px, py) && fillSel(px, py) && !strokeHas(st, px, py)) pass.mask.a[size_t(y) * pass.mask.w + x] = 1;
                }
            pass.apply(dc->st.rop2, brush);
        }
    }
    paintStroke(dc, st);
}

bool thinPen(DC* dc) {
    PenInfo p = penOf(dc);
    return p.null || p.width <= 1;
}

// Pixel centres inside the ellipse inscribed in a surface box.
PixelTest ellipseTest(RECT box) {
    double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
    double rx = (box.right - box.left) / 2.0, ry = (box.bottom - box.top) / 2.0;
    return [=](int x, int y) {
        if (rx <= 0 || ry <= 0) return false;
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
}

enum class ArcKind { Arc, Chord, Pie };

BOOL arcShape(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye, ArcKind kind) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* rec = recorderOf(hdc)) {
        WORD fn = kind == ArcKind::Arc ? META_ARC : kind == ArcKind::Chord ? META_CHORD : META_PIE;
        // Metafile records hold their parameters in reverse order of the call, so the last
        // argument goes first. The same holds for the other shapes that use metaRecord. Recording
        // comes before any test for a surface, because a recording DC needs none.
        metaRecord(rec, fn, {ye, xe, ys, xs, b, r, t, l});
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    RECT box = surfaceBox(dc, l, t, r, b);
    CBox c = centreBox(dc, box);
    double cx = (c.l + c.r) / 2, cy = (c.t + c.b) / 2, rx = (c.r - c.l) / 2, ry = (c.b - c.t) / 2;
    // The radii run between pixel centres, so a box one pixel wide or high has a radius of 0 and
    // draws nothing. The test also protects the divisions below.
    if (rx <= 0 || ry <= 0) return TRUE;
    POINT s = toSurface(dc, xs, ys), e = toSurface(dc, xe, ye);
    // Dividing by the radii first gives the angle on the unit circle that the ellipse is stretched
    // from. The same angle can then be used in cx + rx * cos and cy + ry * sin to find where the
    // radial meets the curve.
    double as = std::atan2((s.y + 0.5 - cy) / ry, (s.x + 0.5 - cx) / rx);
    double ae = std::atan2((e.y + 0.5 - cy) / ry, (e.x + 0.5 - cx) / rx);
    // Counterclockwise as the device shows it (decreasing angles on the y-down surface) in
    // every mapping mode: Windows hands the driver device points and the driver turns
    // counterclockwise, so a y-up mode does not reverse the turn.
    auto norm = [](double d) {
        while (d <= 1e-9) d += 2 * M_PI;
        while (d > 2 * M_PI + 1e-9) d -= 2 * M_PI;
        return d;
    };
    // The inner function returns a value above 0 and up to a full turn, so equal start and end
    // radials draw the whole ellipse. With a start at 0 (right) and an end at -90 degrees (top),
    // the difference is 90 and the sweep -90, which goes from right to top counterclockwise.
    double sweep = -norm(as - ae);
    if (thinPen(dc)) {
        PixelTest inF = ellipseTest(box);
        bool forward = sweep > 0;
        double span = std::abs(sweep);
        // Angles on the ellipse's circle: the same parameter as the radial points above.
        auto param = [=](int x, int y) { return std::atan2((y + 0.5 - cy) / ry, (x + 0.5 - cx) / rx); };
        PixelTest inSector = [=](int x, int y) {
            double a = param(x, y);
            double d = forward ? normAngle(a - as) : normAngle(as - a);
            return d <= span + 1e-9;
        };
        POINT ps{int(std::floor(cx + rx * std::cos(as))), int(std::floor(cy + ry * std::sin(as)))};
        double aend = as + sweep;
        POINT pe{int(std::floor(cx + rx * std::cos(aend))), int(std::floor(cy + ry * std::sin(aend)))};
        POINT pc{int(std::floor(cx)), int(std::floor(cy))};
        auto all = [](int, int) { return true; };
        // The arc's own pixels follow the ellipse parameter, so sort by it too.
        double asSorted = std::atan2(std::sin(as) * ry, std::cos(as) * rx);
        if (kind == ArcKind::Arc) {
            // The arc takes the outline pixels from its starting pixel up to, not including,
            // its ending pixel (each the outline pixel nearest its radial), so two arcs
            // meeting end to start light every outline pixel once.
            auto dist = [&](int x, int y) {
                double a = param(x, y);
                return forward ? normAngle(a - as) : normAngle(as - a);
            };
            // The shorter way round between two angles, from 0 to half a turn. A pixel just before
            // the start has a distance close to a full turn, and this makes it count as near the
            // start.
            auto around = [](double d) {
                d = normAngle(d);
                return std::min(d, 2 * M_PI - d);
            };
            // Looked for in a few pixels around where each radial meets the ellipse.
            auto nearest = [&](double angle, double target) {
                // The starting value lies outside any drawn area, so if no outline pixel is found
                // near the radial, the result matches no pixel in the test below.
                POINT best{INT32_MIN, 0};
                double bestD = 1e9;
                int px = int(std::floor(cx + rx * std::cos(angle))), py = int(std::floor(cy + ry * std::sin(angle)));
                for (int y = py - 2; y <= py + 2; ++y)
                    for (int x = px - 2; x <= px + 2; ++x) {
                        // Uses the same rim test as thinCurve, so the start and end pixels picked
                        // here are ones that thinCurve will visit. The two tests must stay alike.
                        if (!inF(x, y) || (inF(x - 1, y) && inF(x + 1, y) && inF(x, y - 1) && inF(x, y + 1))) continue;
                        double d = around(dist(x, y) - target);
                        if (d < bestD) bestD = d, best = {x, y};
                    }
                return best;
            };
            POINT first = nearest(as, 0), last = nearest(as + sweep, span);
            bool whole = first.x == last.x && first.y == last.y;
            // The start pixel is accepted outright, since its centre may lie slightly before the
            // radial and so seem almost a full turn away. This test holds a copy of dist, which
            // refers to local variables, so it must not be kept after this function returns.
            PixelTest onArc = [=](int x, int y) {
                if (x == first.x && y == first.y) return true;
                if (!whole && x == last.x && y == last.y) return false;
                return dist(x, y) < span;
            };
            thinCurve(dc, box, inF, all, onArc, {}, false, cx, cy, asSorted, forward);
        } else if (kind == ArcKind::Pie) {
            // The two straight edges run from the centre to the ends of the arc. The sector test
            // selects both the filled area and the curved part of the rim.
            thinCurve(dc, box, inF, inSector, inSector, {{pc, ps}, {pc, pe}}, true, cx, cy, asSorted, forward);
        } else {
            double mx = cx + rx * std::cos(as + sweep / 2), my = cy + ry * std::sin(as + sweep / 2);
            double sx = cx + rx * std::cos(as), sy = cy + ry * std::sin(as);
            double ex = cx + rx * std::cos(aend), ey = cy + ry * std::sin(aend);
            // A cross product whose sign tells on which side of the chord a point lies. The arc's
            // midpoint gives the wanted sign, which works for arcs shorter and longer than half a
            // turn. The allowance of 0.5 keeps pixels whose centres lie almost on the chord.
            auto side = [=](double x, double y) { return (ex - sx) * (y - sy) - (ey - sy) * (x - sx); };
            double want = side(mx, my);
            PixelTest chordSide = [=](int x, int y) {
                double v = side(x + 0.5, y + 0.5);
                return want >= 0 ? v >= -0.5 : v <= 0.5;
            };
            thinCurve(dc, box, inF, chordSide, inSector, {{ps, pe}}, true, cx, cy, asSorted, forward);
        }
        return TRUE;
    }
    PathPts arc;
    ellipsePoints(arc, cx, cy, rx, ry, as, sweep);
    if (kind == ArcKind::Arc) {
        strokePath(dc, {arc}, false, false);
        return TRUE;
    }
    PathPts shape = arc;
    // With the centre added, closing the path draws both radii of a pie. Without it, closing joins
    // the arc's two ends, which is the chord.
    if (kind == ArcKind::Pie) shape.push_back({cx, cy});
    fillAndStroke(dc, {shape}, {shape}, ALTERNATE);
    return TRUE;
}

// ---------------------------------------------------------------- blits
struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0x00RRGGBB, top-down
    std::vector<uint8_t> present;  // per row
    bool mono = false;
};

// Compares the truth table's entries with the source bit set against those with it clear, and any
// difference means the source matters. SRCCOPY's 0xCC gives 0x33, while PATCOPY's 0xF0 gives 0.
// The pattern test below does the same at a distance of four entries.
bool ropUsesSource(DWORD rop) {
    uint8_t t = uint8_t(rop >> 16);
    return ((t >> 2) ^ t) & 0x33;
}
bool ropUsesPattern(DWORD rop) {
    uint8_t t = uint8_t(rop >> 16);
    return ((t >> 4) ^ t) & 0x0F;
}

// Copies the pixels out before anything is painted, so a blit within one surface reads the old
// contents even where source and destination overlap. Pixels outside the source surface stay
// white.
Image imageOfSurface(DC* src, RECT r) {
    Image img;
    cairo_surface_t* s = targetOf(src);
    img.w = r.right - r.left;
    img.h = r.bottom - r.top;
    img.px.assign(size_t(img.w) * img.h, 0xFFFFFF);
    img.present.assign(size_t(img.h), 1);
    img.mono = monoTarget(src);
    if (!s) return img;
    Pixels p = lockPixels(s);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            int sx = r.left + x, sy = r.top + y;
            if (sx >= 0 && sy >= 0 && sx < p.w && sy < p.h) img.px[size_t(y) * img.w + x] = p.at(sx, sy) & 0xFFFFFF;
        }
    return img;
}

// Blits `img` (source rectangle sr, top-down, may be mirrored by negative sizes) onto the
// destination rectangle dr (surface pixels, normalized) with a ROP3 code.
void blitImage(DC* dc, RECT dr, const Image* img, int sx, int sy, int sw, int sh, bool flipX, bool flipY, DWORD rop,
               uint32_t srcBk) {
    Pass pass(dc, dr);
    // A usable pass means that dr has a positive width and height, so the divisions by dw and dh
    // below are never by zero.
    if (!pass.ok) return;
    BrushSampler brush(dc, dc->st.brush);
    if (uint8_t(rop >> 16) == 0xF0 && !brush.null() && brush.b->lb.lbStyle == BS_SOLID) {  // PATCOPY, one colour
        pass.fillWith(brush.color);
        return;
    }
    std::fill(pass.mask.a.begin(), pass.mask.a.end(), 1);
    uint32_t text = resolveColor(dc, dc->st.textColor), bk = resolveColor(dc, dc->st.bkColor);
    bool destMono = pass.mono;
    uint8_t t = uint8_t(rop >> 16);
    // Without an image the source counts as unused and stays 0, so callers that pass null may give
    // any source rectangle.
    bool usesS = ropUsesSource(rop) && img;
    bool usesP = ropUsesPattern(rop);
    int dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // Shrinking in BLACKONWHITE or WHITEONBLACK mode keeps thin lines: the source pixels
    // that fall on one destination pixel are ANDed or ORed together.
    int mode = dc->st.stretchMode;
    bool combine = usesS && (mode == BLACKONWHITE || mode == WHITEONBLACK) && (sw > dw || sh > dh);
    auto shrunk = [&](int ix, int iy, int ox, int oyRaw, uint32_t first) {
        // The caller has already mirrored ox but passes the row unmirrored, so just y is turned
        // round here.
        int oy = flipY ? dh - 1 - oyRaw : oyRaw;
        // The block ends where the next destination pixel's block starts. Shrinking 100 columns to
        // 50, pixel 3 starts at column 6 and ends before 8, so columns 6 and 7 are joined. The
        // products use 64 bits because large sizes would overflow an int.
        int x1 = std::min(img->w, sx + int(int64_t(ox + 1) * sw / dw));
        int y1 = std::min(img->h, sy + int(int64_t(oy + 1) * sh / dh));
        uint32_t v = first;
        for (int yy = iy; yy < std::max(y1, iy + 1); ++yy) {
            if (!img->present[size_t(yy)]) continue;
            // The upper limit is at least one past the start, so an axis that is not shrunk still
            // gives one pixel. ANDing lets black win over white in BLACKONWHITE mode, and ORing
            // lets white win in the other.
            for (int xx = ix; xx < std::max(x1, ix + 1); ++xx) {
                uint32_t q = img->px[size_t(yy) * img->w + xx];
                v = mode == BLACKONWHITE ? (v & q) : (v | q);
            }
        }
        return v;
    };
    Pixels px = lockPixels(pass.surface);
    for (const RECT& r : pass.clip) {
        int l = std::max(r.left, pass.mask.x0), tp = std::max(r.top, pass.mask.y0);
        int rr = std::min(r.right, pass.mask.x0 + pass.mask.w), b = std::min(r.bottom, pass.mask.y0 + pass.mask.h);
        for (int y = tp; y < b; ++y) {
            int iy = 0;
            if (usesS) {
                int oy = y - dr.top;
                if (flipY) oy = dh - 1 - oy;
                // Each destination row takes the source row at the same proportion, rounded down.
                // Stretching 2 rows to 4 reads rows 0, 0, 1, 1. Rows outside the image or not
                // present leave the destination as it is.
                iy = sy + int(int64_t(oy) * sh / dh);
                if (iy < 0 || iy >= img->h || !img->present[size_t(iy)]) continue;
            }
            for (int x = l; x < rr; ++x) {
                uint32_t s = 0;
                if (usesS) {
                    int ox = x - dr.left;
                    if (flipX) ox = dw - 1 - ox;
                    int ix = sx + int(int64_t(ox) * sw / dw);
                    if (ix < 0 || ix >= img->w) continue;
                    s = img->px[size_t(iy) * img->w + ix];
                    if (combine) s = shrunk(ix, iy, ox, y - dr.top, s);
                    // From monochrome to colour, white takes the destination's background colour
                    // and black its text colour. The other way, pixels equal to srcBk become white
                    // and the rest black. This follows the joining of pixels, so a shrunk
                    // monochrome image is joined in black and white first.
                    if (img->mono && !destMono) s = s ? bk : text;
                    else if (!img->mono && destMono) s = s == srcBk ? 0xFFFFFF : 0;
                }
                uint32_t p = 0;
                // Transparent hatch background: the pixel stays as it is.
                if (usesP && !brush(x, y, p) && !brush.null()) continue;
                if (destMono) p = toMono(p);
                uint32_t& d = px.at(x, y);
                uint32_t v = rop3Apply(t, p, s, d & 0xFFFFFF);
                d = 0xFF000000u | (destMono ? toMono(v) : v);
            }
        }
    }
    cairo_surface_mark_dirty(pass.surface);
}

}  // namespace

namespace {
// Fills polygons into a mask with their vertices moved by `at` pixels both ways.
void fillPolygonsMask(Mask& m, const std::vector<std::vector<POINT>>& polys, int fillMode, double at) {
    // An offset of 0 puts the vertices on pixel corners, and 0.5 puts them on pixel centres. The
    // two can light different pixels along slanted edges, so callers must pick the variant that
    // matches the drawing they compare with.
    cairoInto(m, [&](cairo_t* cr) {
        for (auto& p : polys) {
            if (p.size() < 2) continue;
            cairo_move_to(cr, p[0].x + at, p[0].y + at);
            for (size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].x + at, p[i].y + at);
            cairo_close_path(cr);
        }
        cairo_set_fill_rule(cr, fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    });
}
}  // namespace

void fillPolygonsMask(Mask& m, const std::vector<std::vector<POINT>>& polys, int fillMode) {
    fillPolygonsMask(m, polys, fillMode, 0);
}
// The pixels Polygon's fill lights: the vertices at pixel centres.
void fillPolygonsAtCentres(Mask& m, const std::vector<std::vector<POINT>>& polys, int fillMode) {
    fillPolygonsMask(m, polys, fillMode, 0.5);
}

// The pixels Ellipse lights for the same box (fill and one-pixel outline): the box's
// right and bottom edges stay outside, as with rectangle regions.
void fillEllipseMask(Mask& m, int l, int t, int r, int b) {
    // Uses the same inside test as the thin-pen Ellipse, so both cover the same pixels. It adds to
    // the mask, and parts of the ellipse outside the mask's box are dropped.
    if (r - l < 1 || b - t < 1) return;
    PixelTest in = ellipseTest({l, t, r, b});
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            if (in(m.x0 + x, m.y0 + y)) m.a[size_t(y) * m.w + x] = 1;
}

// Exposed for text and DIB code.
void paintRectSolid(DC* dc, RECT r, uint32_t color) {
    // The colour is written as 0xRRGGBB without a lookup through the DC, so a COLORREF must be
    // resolved before the call. The DC's raster operation is not used.
    Pass pass(dc, r);
    if (pass.ok) pass.fillWith(color);
}

void paintMaskSolid(DC* dc, const Mask& m, uint32_t color, const RECT* limit) {
    RECT b{m.x0, m.y0, m.x0 + m.w, m.y0 + m.h};
    if (limit) b = {std::max(b.left, limit->left), std::max(b.top, limit->top), std::min(b.right, limit->right), std::min(b.bottom, limit->bottom)};
    Pass pass(dc, b);
    if (!pass.ok) return;
    // The part of the mask inside the pass, a row at a time (both hold 0 or 1).
    Mask& to = pass.mask;
    int l = std::max(to.x0, m.x0), r = std::min(to.x0 + to.w, m.x0 + m.w);
    int t = std::max(to.y0, m.y0), bottom = std::min(to.y0 + to.h, m.y0 + m.h);
    // The test l < r must hold before the copy, as a negative width turned into size_t would ask
    // for a huge one. Each side has its own origin and width, so the two row offsets are worked
    // out separately.
    for (int y = t; l < r && y < bottom; ++y)
        std::memcpy(&to.a[size_t(y - to.y0) * to.w + size_t(l - to.x0)], &m.a[size_t(y - m.y0) * m.w + size_t(l - m.x0)], size_t(r - l));
    pass.apply(R2_COPYPEN, [&](int, int, uint32_t& c) {
        c = color;
        return true;
    });
}

RECT surfaceRectOf(DC* dc, int l, int t, int r, int b) { return surfaceBox(dc, l, t, r, b); }

// Takes over both vectors, so the caller's are used up. src needs w * h pixels, top row first, and
// present needs h entries. The image counts as colour, and on a monochrome destination its white
// pixels become white and all others black.
void blitPixels(DC* dc, RECT dr, std::vector<uint32_t>&& src, std::vector<uint8_t>&& present, int w, int h,
                int sx, int sy, int sw, int sh, bool flipX, bool flipY, DWORD rop) {
    Image img;
    img.w = w;
    img.h = h;
    img.px = std::move(src);
    img.present = std::move(present);
    blitImage(dc, dr, &img, sx, sy, sw, sh, flipX, flipY, rop, 0xFFFFFF);
}

}  // namespace win::gdi

using namespace win::gdi;

// ---------------------------------------------------------------- lines and shapes
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* r = recorderOf(hdc)) metaRecord(r, META_MOVETO, {y, x});
    // The old position is stored before the new one replaces it. Moving also forgets the place in
    // the dash pattern, so the next LineTo starts with a fresh dash.
    if (old) *old = dc->st.cur;
    dc->st.cur = {x, y};
    dc->lineStyle = {};
    return TRUE;
}

DWORD MoveTo(HDC hdc, int x, int y) {
    POINT o{0, 0};
    // Keeps the low 16 bits of each coordinate, x in the low word, so -1 comes back as 0xFFFF. A
    // failed call returns 0, which cannot be told from the position (0, 0).
    return MoveToEx(hdc, x, y, &o) ? DWORD(WORD(o.x)) | DWORD(WORD(o.y)) << 16 : 0;
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT p) {
    DC* dc = dcOf(hdc);
    if (!dc || !p) return FALSE;
    *p = dc->st.cur;
    return TRUE;
}

DWORD GetCurrentPosition(HDC hdc) {
    POINT p{0, 0};
    GetCurrentPositionEx(hdc, &p);
    return DWORD(WORD(p.x)) | DWORD(WORD(p.y)) << 16;
}

namespace {
// The half added puts each point at its pixel's centre, as wide pens and fills need. makeStroke
// takes the floor again for thin lines.
PathPts centres(DC* dc, const POINT* pts, int n) {
    PathPts out;
    for (int i = 0; i < n; ++i) {
        POINT s = toSurface(dc, pts[i].x, pts[i].y);
        out.push_back({s.x + 0.5, s.y + 0.5});
    }
    return out;
}
void recordPoints(Recorder* r, WORD fn, const POINT* pts, int n) {
    // Polygon records start with the count, and each point keeps the order x, y, unlike the
    // reversed parameters of simple records. Coordinates are cut to 16 bits, and callers limit n
    // so that the count fits.
    std::vector<uint16_t> w{uint16_t(n)};
    for (int i = 0; i < n; ++i) w.push_back(uint16_t(pts[i].x)), w.push_back(uint16_t(pts[i].y));
    metaRecordWords(r, fn, w);
}
}  // namespace

BOOL LineTo(HDC hdc, int x, int y) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* r = recorderOf(hdc)) {
        metaRecord(r, META_LINETO, {y, x});
        dc->st.cur = {x, y};
        return TRUE;
    }
    POINT pts[2] = {dc->st.cur, {x, y}};
    // The end pixel is left out, so the next LineTo can start on it without lighting it twice.
    // Passing the DC's line state lets dashes run on across consecutive calls. The current
    // position moves even when there is no surface to draw on.
    if (targetOf(dc)) strokePath(dc, {centres(dc, pts, 2)}, false, false, &dc->lineStyle);
    dc->st.cur = {x, y};
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int n) {
    DC* dc = dcOf(hdc);
    if (!dc || !pts || n < 2 || n > 0x7FFF) return FALSE;
    if (Recorder* r = recorderOf(hdc)) {
        recordPoints(r, META_POLYLINE, pts, n);
        return TRUE;
    }
    // The dash pattern starts afresh, since no line state is passed, and the current position is
    // neither used nor moved.
    if (targetOf(dc)) strokePath(dc, {centres(dc, pts, n)}, false, false);
    return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* pts, int n) {
    DC* dc = dcOf(hdc);
    if (!dc || !pts || n < 2 || n > 0x7FFF) return FALSE;
    if (Recorder* r = recorderOf(hdc)) {
        recordPoints(r, META_POLYGON, pts, n);
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    PathPts p = centres(dc, pts, n);
    fillAndStroke(dc, {p}, {p}, dc->st.polyFillMode);
    return TRUE;
}

BOOL PolyPolygon(HDC hdc, const POINT* pts, const int* counts, int polys) {
    DC* dc = dcOf(hdc);
    if (!dc || !pts || !counts || polys <= 0 || polys > 0x7FFF) return FALSE;
    // Up to 0x7FFF polygons of up to 0x7FFF points add up to at most 1,073,676,289, which fits
    // even a 32-bit long, so the sum can be checked after the loop.
    long total = 0;
    for (int i = 0; i < polys; ++i) {
        if (counts[i] < 0 || counts[i] > 0x7FFF) return FALSE;
        total += counts[i];
    }
    if (total > 0x7FFF) return FALSE;
    if (Recorder* r = recorderOf(hdc)) {
        std::vector<uint16_t> w{uint16_t(polys)};
        for (int i = 0; i < polys; ++i) w.push_back(uint16_t(counts[i]));
        for (long i = 0; i < total; ++i) w.push_back(uint16_t(pts[i].x)), w.push_back(uint16_t(pts[i].y));
        metaRecordWords(r, META_POLYPOLYGON, w);
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    std::vector<PathPts> lines;
    const POINT* p = pts;
    for (int i = 0; i < polys; ++i) {
        // A count of 0 gives an empty path, which the stroke and fill code both skip. All polygons
        // are passed in one call, so the fill mode applies to them as a group.
        lines.push_back(centres(dc, p, counts[i]));
        p += counts[i];
    }
    fillAndStroke(dc, lines, lines, dc->st.polyFillMode);
    return TRUE;
}

BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* rec = recorderOf(hdc)) {
        metaRecord(rec, META_RECTANGLE, {b, r, t, l});
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    RECT box = surfaceBox(dc, l, t, r, b);
    // An empty box draws nothing yet counts as success. It must be caught here, as the frame's
    // corners would otherwise change places.
    if (box.right - box.left < 1 || box.bottom - box.top < 1) return TRUE;
    // The fill leaves out the right and bottom edges; the pen frames the outermost pixels.
    PathPts fill{{double(box.left), double(box.top)}, {double(box.right - 1), double(box.top)},
                 {double(box.right - 1), double(box.bottom - 1)}, {double(box.left), double(box.bottom - 1)}};
    CBox c = centreBox(dc, box);
    PathPts frame{{c.l, c.t}, {c.r, c.t}, {c.r, c.b}, {c.l, c.b}};
    // For a box from 0 to 10 with a one-pixel pen, the frame lights columns 0 and 9. The fill path
    // covers 0 to 8, and column 0 is then left to the pen. With a null pen the fill keeps columns
    // 0 to 8, so the figure is one pixel smaller than its box.
    Stroke st;
    makeStroke(dc, st, {frame}, true, false);
    fillPath(dc, {fill}, ALTERNATE, &st);
    paintStroke(dc, st);
    return TRUE;
}

BOOL RoundRect(HDC hdc, int l, int t, int r, int b, int ew, int eh) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* rec = recorderOf(hdc)) {
        metaRecord(rec, META_ROUNDRECT, {eh, ew, b, r, t, l});
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    RECT box = surfaceBox(dc, l, t, r, b);
    if (thinPen(dc)) {
        // Each corner radius is held to half the box, so an ellipse larger than the box gives full
        // round ends instead of corners that overlap.
        double hw = std::min(std::abs(toDeviceDX(dc, ew)), int(box.right - box.left)) / 2.0;
        double hh = std::min(std::abs(toDeviceDY(dc, eh)), int(box.bottom - box.top)) / 2.0;
        PixelTest inF = [=](int x, int y) {
            double px = x + 0.5, py = y + 0.5;
            if (px < box.left || px > box.right || py < box.top || py > box.bottom) return false;
            // Moves the point to the nearest place in the box less its corner margins. If either
            // coordinate is unchanged, the pixel lies in a straight band and is inside. Otherwise
            // it is in a corner square and must pass the ellipse test. A radius of 0 changes no
            // coordinate, so the division is not reached.
            double qx = px < box.left + hw ? box.left + hw : px > box.right - hw ? box.right - hw : px;
            double qy = py < box.top + hh ? box.top + hh : py > box.bottom - hh ? box.bottom - hh : py;
            if (qx == px || qy == py) return true;
            double dx = (px - qx) / hw, dy = (py - qy) / hh;
            return dx * dx + dy * dy <= 1.0;
        };
        auto all = [](int, int) { return true; };
        thinCurve(dc, box, inF, all, all, {}, true, (box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0, 0, true);
        return TRUE;
    }
    CBox c = centreBox(dc, box);
    double rx = std::min(std::abs(toDeviceDX(dc, ew)) / 2.0, (c.r - c.l) / 2), ry = std::min(std::abs(toDeviceDY(dc, eh)) / 2.0, (c.b - c.t) / 2);
    if (c.r <= c.l || c.b <= c.t) return TRUE;
    PathPts p;
    // The corners follow clockwise from the top: upper right, lower right, lower left, upper left.
    // Each one ends where the next straight side begins, so joining the points in order draws the
    // sides. Changing the order would cross the outline.
    ellipsePoints(p, c.r - rx, c.t + ry, rx, ry, -M_PI / 2, M_PI / 2);
    ellipsePoints(p, c.r - rx, c.b - ry, rx, ry, 0, M_PI / 2);
    ellipsePoints(p, c.l + rx, c.b - ry, rx, ry, M_PI / 2, M_PI / 2);
    ellipsePoints(p, c.l + rx, c.t + ry, rx, ry, M_PI, M_PI / 2);
    fillAndStroke(dc, {p}, {p}, ALTERNATE);
    return TRUE;
}

BOOL Ellipse(HDC hdc, int l, int t, int r, int b) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* rec = recorderOf(hdc)) {
        metaRecord(rec, META_ELLIPSE, {b, r, t, l});
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    RECT box = surfaceBox(dc, l, t, r, b);
    if (thinPen(dc)) {
        double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
        auto all = [](int, int) { return true; };
        // The start angle of 0 makes a styled outline begin at the right-hand end and run
        // clockwise on the screen.
        thinCurve(dc, box, ellipseTest(box), all, all, {}, true, cx, cy, 0, true);
        return TRUE;
    }
    CBox c = centreBox(dc, box);
    if (c.r < c.l || c.b < c.t) return TRUE;
    PathPts p;
    ellipsePoints(p, (c.l + c.r) / 2, (c.t + c.b) / 2, (c.r - c.l) / 2, (c.b - c.t) / 2, 0, 2 * M_PI);
    fillAndStroke(dc, {p}, {p}, ALTERNATE);
    return TRUE;
}

BOOL Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    return arcShape(hdc, l, t, r, b, xs, ys, xe, ye, ArcKind::Arc);
}
BOOL Chord(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    return arcShape(hdc, l, t, r, b, xs, ys, xe, ye, ArcKind::Chord);
}
BOOL Pie(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    return arcShape(hdc, l, t, r, b, xs, ys, xe, ye, ArcKind::Pie);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    DC* dc = dcOf(hdc);
    if (!dc) return CLR_INVALID;
    if (Recorder* r = recorderOf(hdc)) {
        metaRecord(r, META_SETPIXEL, {int(color & 0xFFFF), int(color >> 16), y, x});
        return color;
    }
    POINT p = toSurface(dc, x, y);
    Pass pass(dc, {p.x, p.y, p.x + 1, p.y + 1});
    if (!pass.ok) return CLR_INVALID;
    // The bounds are one pixel in size, so a usable pass has a single cell. No surface or a
    // clipped pixel has already returned CLR_INVALID.
    pass.mask.a[0] = 1;
    uint32_t c = resolveColor(dc, color);
    // Reduced here, before painting, so that the returned colour is the one stored and not the one
    // asked for. The drawing mode is ignored, as R2_COPYPEN is passed.
    if (pass.mono) c = toMono(c);
    pass.apply(R2_COPYPEN, [c](int, int, uint32_t& out) {
        out = c;
        return true;
    });
    return RGB(BYTE(c >> 16), BYTE(c >> 8), BYTE(c));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DC* dc = dcOf(hdc);
    cairo_surface_t* s = targetOf(dc);
    if (!s) return CLR_INVALID;
    POINT p = toSurface(dc, x, y);
    // The clip test also guards the memory access, because the pixel view does not check its
    // coordinates. A pixel hidden by the clip cannot be read, even if the surface has it.
    bool inside = false;
    for (const RECT& r : clipRects(dc))
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) inside = true;
    if (!inside) return CLR_INVALID;
    Pixels px = lockPixels(s);
    uint32_t v = px.at(p.x, p.y);
    return RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
}

// ---------------------------------------------------------------- flood fills
BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF color, UINT type) {
    DC* dc = dcOf(hdc);
    if (!dc || type > FLOODFILLSURFACE) return FALSE;
    if (Recorder* r = recorderOf(hdc)) {
        metaRecord(r, META_EXTFLOODFILL, {int(type), int(color & 0xFFFF), int(color >> 16), y, x});
        return TRUE;
    }
    cairo_surface_t* s = targetOf(dc);
    if (!s) return FALSE;
    POINT p = toSurface(dc, x, y);
    std::vector<RECT> clip = clipRects(dc);
    if (clip.empty()) return FALSE;
    RECT box = boundsOf(clip);
    Pass pass(dc, box);
    if (!pass.ok) return FALSE;
    // Visible pixels of the box.
    Mask& m = pass.mask;
    // The pass's box can hold pixels that a complex clip hides. Marking the visible ones keeps the
    // fill from leaking through a hidden area into another visible part.
    std::vector<uint8_t> vis(m.a.size(), 0);
    for (const RECT& r : clip)
        for (int yy = std::max(r.top, m.y0); yy < std::min(r.bottom, m.y0 + m.h); ++yy)
            for (int xx = std::max(r.left, m.x0); xx < std::min(r.right, m.x0 + m.w); ++xx)
                vis[size_t(yy - m.y0) * m.w + size_t(xx - m.x0)] = 1;
    auto index = [&](int xx, int yy) { return size_t(yy - m.y0) * m.w + size_t(xx - m.x0); };
    if (p.x < m.x0 || p.y < m.y0 || p.x >= m.x0 + m.w || p.y >= m.y0 + m.h || !vis[index(p.x, p.y)]) return FALSE;
    Pixels px = lockPixels(s);
    uint32_t c = resolveColor(dc, color);
    if (pass.mono) c = toMono(c);
    // A border fill goes on until it meets the given colour, and a surface fill goes on while it
    // sees that colour. On a monochrome surface the colour is first reduced to black or white, or
    // it might match no stored pixel.
    auto fills = [&](int xx, int yy) {
        uint32_t v = px.at(xx, yy) & 0xFFFFFF;
        return type == FLOODFILLBORDER ? v != c : v == c;
    };
    if (!fills(p.x, p.y)) return FALSE;
    // Scan lines: a span is filled, then the rows above and below are searched for seeds.
    std::vector<POINT> stack{p};
    while (!stack.empty()) {
        POINT q = stack.back();
        stack.pop_back();
        // A pixel can be put on the stack more than once, from rows above and below, and may have
        // been filled since, so it is tested again here.
        if (m.a[index(q.x, q.y)]) continue;
        int l = q.x, r = q.x;
        auto open = [&](int xx, int yy) { return vis[index(xx, yy)] && !m.a[index(xx, yy)] && fills(xx, yy); };
        while (l > m.x0 && open(l - 1, q.y)) --l;
        while (r + 1 < m.x0 + m.w && open(r + 1, q.y)) ++r;
        for (int xx = l; xx <= r; ++xx) m.a[index(xx, q.y)] = 1;
        for (int yy : {q.y - 1, q.y + 1}) {
            if (yy < m.y0 || yy >= m.y0 + m.h) continue;
            bool in = false;
            for (int xx = l; xx <= r; ++xx) {
                bool o = open(xx, yy);
                // Only the first pixel of each open run is stored, which keeps the stack short.
                // For a span from 3 to 8 with 3, 4, 6 and 7 open in the next row, the seeds are 3
                // and 6, and each later grows to its full run.
                if (o && !in) stack.push_back({xx, yy});
                in = o;
            }
        }
    }
    BrushSampler brush(dc, dc->st.brush);
    // The brush replaces the pixels whatever the DC's drawing mode. Gaps of a transparent hatch
    // keep their old colour.
    pass.apply(R2_COPYPEN, brush);
    return TRUE;
}

BOOL FloodFill(HDC hdc, int x, int y, COLORREF border) {
    // Recorded under its own record number. Without this early return, the call below would store
    // an extended flood fill instead.
    if (Recorder* r = recorderOf(hdc)) {
        metaRecord(r, META_FLOODFILL, {int(border & 0xFFFF), int(border >> 16), y, x});
        return TRUE;
    }
    return ExtFloodFill(hdc, x, y, border, FLOODFILLBORDER);
}

// ---------------------------------------------------------------- rectangles and blits
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    if (Recorder* r = recorderOf(hdc)) {
        metaRecord(r, META_PATBLT, {int(rop & 0xFFFF), int(rop >> 16), h, w, y, x});
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    // Negative extents work, as the box is put in order: x = 10 with w = -4 covers 6 to 9. There
    // is no source image, so the source arguments of the blit are placeholders.
    RECT d = surfaceBox(dc, x, y, x + w, y + h);
    blitImage(dc, d, nullptr, 0, 0, 1, 1, false, false, rop, 0);
    return TRUE;
}

namespace {
// The result may point into `scratch`, which must live as long as the brush is in use. Callers
// compare against it to tell a system colour from a real brush object: a metafile call with a
// system colour fails, as there is no object to select or to give a slot.
BrushObj* brushArg(HBRUSH h, BrushObj& scratch) {
    if (auto* b = as<BrushObj>(h)) return b;
    intptr_t v = reinterpret_cast<intptr_t>(h);
    if (v > 0 && v <= 32) {  // COLOR_xxx + 1: a system colour
        scratch.lb = {BS_SOLID, GetSysColor(int(v - 1)), 0};
        return &scratch;
    }
    return nullptr;
}

// Paints a surface rectangle with a brush as PATCOPY (no ROP2), as FillRect does.
void patCopy(DC* dc, RECT r, BrushObj* b) {
    // blitImage takes its brush from the DC, so the wanted one is put there for the call and the
    // old one restored. The pointer is set directly, without SelectObject.
    BrushObj* was = dc->st.brush;
    dc->st.brush = b;
    blitImage(dc, r, nullptr, 0, 0, 1, 1, false, false, PATCOPY, 0);
    dc->st.brush = was;
}

// On a metafile DC the USER rectangle calls become brush selections and PatBlts.
template <class F>
void viaMetaBrush(HDC hdc, HBRUSH brush, F blits) {
    // PatBlt records carry no brush, so the selection must come before them and the old brush must
    // return after them, or later records would play back with the wrong one.
    HGDIOBJ old = SelectObject(hdc, brush);
    blits();
    if (old) SelectObject(hdc, old);
}
}  // namespace

int FillRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    DC* dc = dcOf(hdc);
    BrushObj scratch;
    BrushObj* b = brushArg(hbr, scratch);
    if (!dc || !rc || !b) return FALSE;
    if (dc->meta) {
        if (b == &scratch) return FALSE;
        viaMetaBrush(hdc, hbr, [&] { PatBlt(hdc, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, PATCOPY); });
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    RECT d = surfaceBox(dc, rc->left, rc->top, rc->right, rc->bottom);
    patCopy(dc, d, b);
    return TRUE;
}

int FrameRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    DC* dc = dcOf(hdc);
    BrushObj scratch;
    BrushObj* b = brushArg(hbr, scratch);
    if (!dc || !rc || !b) return FALSE;
    if (rc->right <= rc->left || rc->bottom <= rc->top) return TRUE;
    if (dc->meta) {
        if (b == &scratch) return FALSE;
        // In a metafile the sides are one logical unit thick and scale on playback, while on a
        // surface they are one pixel thick at any scale.
        int l = rc->left, t = rc->top, w = rc->right - l, h = rc->bottom - t;
        viaMetaBrush(hdc, hbr, [&] {
            PatBlt(hdc, l, t, 1, h, PATCOPY);
            PatBlt(hdc, l + w - 1, t, 1, h, PATCOPY);
            PatBlt(hdc, l, t, w, 1, PATCOPY);
            PatBlt(hdc, l, t + h - 1, w, 1, PATCOPY);
        });
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    RECT d = surfaceBox(dc, rc->left, rc->top, rc->right, rc->bottom);
    // The sides overlap at the corners, which does no harm because PATCOPY gives the same pixel
    // the second time.
    patCopy(dc, {d.left, d.top, d.left + 1, d.bottom}, b);
    patCopy(dc, {d.right - 1, d.top, d.right, d.bottom}, b);
    patCopy(dc, {d.left, d.top, d.right, d.top + 1}, b);
    patCopy(dc, {d.left, d.bottom - 1, d.right, d.bottom}, b);
    return TRUE;
}

void InvertRect(HDC hdc, const RECT* rc) {
    // DSTINVERT depends on the destination alone, so no brush is involved and a second call
    // restores the pixels. Recording and null-surface handling come from PatBlt.
    if (rc) PatBlt(hdc, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, DSTINVERT);
}

namespace {
// A region in logical units as surface rectangles.
std::vector<RECT> regionRects(DC* dc, const Region& rg) {
    std::vector<RECT> out;
    for (const RECT& r : rg.rects) out.push_back(surfaceBox(dc, r.left, r.top, r.right, r.bottom));
    return out;
}
}  // namespace

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    DC* dc = dcOf(hdc);
    auto* rg = as<RegionObj>(hrgn);
    BrushObj scratch;
    BrushObj* b = brushArg(hbr, scratch);
    if (!dc || !rg || !b) return FALSE;
    if (dc->meta) {
        if (b == &scratch) return FALSE;
        // A fill record names its brush and region by their slots in the metafile, so both need a
        // slot before the record is written.
        int bs = metaSlotFor(dc->meta.get(), b), rs = metaSlotFor(dc->meta.get(), rg);
        metaRecord(dc->meta.get(), META_FILLREGION, {bs, rs});
        return TRUE;
    }
    for (const RECT& r : regionRects(dc, rg->rgn)) patCopy(dc, r, b);
    return TRUE;
}

namespace {
// InvertRgn and PaintRgn on a metafile DC: one record naming the region's slot.
bool recordRegionCall(DC* dc, RegionObj* rg, WORD fn) {
    if (!dc->meta) return false;
    metaRecord(dc->meta.get(), fn, {metaSlotFor(dc->meta.get(), rg)});
    return true;
}
}  // namespace

BOOL PaintRgn(HDC hdc, HRGN hrgn) {
    DC* dc = dcOf(hdc);
    auto* rg = as<RegionObj>(hrgn);
    if (!dc || !rg) return FALSE;
    if (recordRegionCall(dc, rg, META_PAINTREGION)) return TRUE;
    // On a surface this is FillRgn with the selected brush, so it paints by PATCOPY and not by the
    // DC's drawing mode.
    return FillRgn(hdc, hrgn, handle<HBRUSH>(dc->st.brush));
}

BOOL InvertRgn(HDC hdc, HRGN hrgn) {
    DC* dc = dcOf(hdc);
    auto* rg = as<RegionObj>(hrgn);
    if (!dc || !rg) return FALSE;
    if (recordRegionCall(dc, rg, META_INVERTREGION)) return TRUE;
    // Each rectangle is inverted on its own, so the region's rectangles must not overlap once
    // mapped, or the shared pixels would turn back.
    for (const RECT& r : regionRects(dc, rg->rgn)) blitImage(dc, r, nullptr, 0, 0, 1, 1, false, false, DSTINVERT, 0);
    return TRUE;
}

BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
    DC* dc = dcOf(hdc);
    auto* rg = as<RegionObj>(hrgn);
    BrushObj scratch;
    BrushObj* b = brushArg(hbr, scratch);
    if (!dc || !rg || !b || w <= 0 || h <= 0) return FALSE;
    if (dc->meta) {
        if (b == &scratch) return FALSE;
        int bs = metaSlotFor(dc->meta.get(), b), rs = metaSlotFor(dc->meta.get(), rg);
        metaRecord(dc->meta.get(), META_FRAMEREGION, {h, w, bs, rs});
        return TRUE;
    }
    // The frame is the region less the region shrunk by w and h.
    Region inner = rg->rgn;
    Region shifted;
    for (int dx : {-w, w}) {
        // Each shift starts from the original region, since offset changes its object and the
        // moves would otherwise add up.
        shifted = rg->rgn;
        shifted.offset(dx, 0);
        inner = Region::combine(inner, shifted, RGN_AND);
    }
    for (int dy : {-h, h}) {
        shifted = rg->rgn;
        shifted.offset(0, dy);
        inner = Region::combine(inner, shifted, RGN_AND);
    }
    Region frame = Region::combine(rg->rgn, inner, RGN_DIFF);
    for (const RECT& r : regionRects(dc, frame)) patCopy(dc, r, b);
    return TRUE;
}

namespace {
// A blit rectangle from two corners: the pixels FillRect and PatBlt cover for the same
// rectangle, whatever the signs of the extents.
RECT blitRect(POINT a, POINT b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

BOOL stretch(HDC hdst, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs, DWORD rop, bool isStretch) {
    DC* dc = dcOf(hdst);
    if (!dc) return FALSE;
    DC* src = hsrc ? dcOf(hsrc) : nullptr;
    // Without a source in the operation, a plain blit becomes a PatBlt and a stretch goes on with
    // or without a source DC. An operation that does need a source fails without one.
    if (!ropUsesSource(rop)) {
        if (!isStretch) return PatBlt(hdst, x, y, w, h, rop);
    } else if (!src) {
        return FALSE;
    }
    if (Recorder* r = recorderOf(hdst)) {
        // The words follow the record's reversed order: operation, source extents for a stretch,
        // source position, destination extents and position, then the bitmap. Without a source DC,
        // one zero word stands before the destination extents.
        std::vector<uint16_t> words{uint16_t(rop & 0xFFFF), uint16_t(rop >> 16)};
        if (isStretch) words.push_back(uint16_t(hs)), words.push_back(uint16_t(ws));
        words.push_back(uint16_t(ys));
        words.push_back(uint16_t(xs));
        if (!src) words.push_back(0);
        words.push_back(uint16_t(h));
        words.push_back(uint16_t(w));
        words.push_back(uint16_t(y));
        words.push_back(uint16_t(x));
        if (src) {
            RECT sr = surfaceBox(src, xs, ys, xs + ws, ys + hs);
            cairo_surface_t* ss = targetOf(src);
            if (!ss) return FALSE;
            metaAppendDIB(words, packDIB(ss, sr.left, sr.top, sr.right - sr.left, sr.bottom - sr.top, monoTarget(src) ? 1 : 24));
        }
        metaRecordWords(r, isStretch ? META_DIBSTRETCHBLT : META_DIBBITBLT, words);
        return TRUE;
    }
    if (!targetOf(dc)) return TRUE;
    POINT a = toSurface(dc, x, y), b = toSurface(dc, x + w, y + h);
    RECT dr = blitRect(a, b);
    if (dr.right == dr.left || dr.bottom == dr.top) return TRUE;
    if (!src) {
        blitImage(dc, dr, nullptr, 0, 0, 1, 1, false, false, rop, 0);
        return TRUE;
    }
    POINT sa = toSurface(src, xs, ys), sb = toSurface(src, xs + ws, ys + hs);
    RECT sr = blitRect(sa, sb);
    if (sr.right == sr.left || sr.bottom == sr.top) return TRUE;
    // Limits the source copy to 64M pixels, which is 256 MB at four bytes each. The product is
    // taken in 64 bits so that the check itself cannot overflow.
    if (int64_t(sr.right - sr.left) * (sr.bottom - sr.top) > 64LL * 1024 * 1024) return FALSE;
    // The image is copied the right way up, so mirroring is needed only if exactly one side runs
    // backwards. A negative width on both source and destination cancels out.
    bool flipX = (a.x > b.x) != (sa.x > sb.x), flipY = (a.y > b.y) != (sa.y > sb.y);
    Image img = imageOfSurface(src, sr);
    uint32_t srcBk = resolveColor(src, src->st.bkColor);
    blitImage(dc, dr, &img, 0, 0, img.w, img.h, flipX, flipY, rop, srcBk);
    return TRUE;
}
}  // namespace

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int xs, int ys, DWORD rop) {
    // The source extents equal the destination's in logical units. If the two DCs map units to
    // pixels differently, the blit still scales.
    return stretch(dst, x, y, w, h, src, xs, ys, w, h, rop, false);
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, DWORD rop) {
    return stretch(dst, x, y, w, h, src, xs, ys, ws, hs, rop, true);
}
