// Regions: y-x banded rectangle lists combined band by band; polygon and elliptic regions
// take the pixels a fill of the same shape would cover. Clipping calls live here too.
#include <algorithm>
#include <cmath>

#include "gdi/internal.h"
#include "win/seam.h"

namespace win::gdi {

namespace {
using Spans = std::vector<std::pair<int, int>>;  // sorted, disjoint [x0, x1)

// Collects the x ranges a region covers over the strip y0 to y1. A rectangle counts only when it
// spans the whole strip, so callers must pass neighbouring edges from the full list of tops and
// bottoms; a strip cut elsewhere would lose rectangles that cover it in part.
Spans spansAt(const Region& r, int y0, int y1) {
    Spans s;
    for (const RECT& rc : r.rects)
        if (rc.top <= y0 && rc.bottom >= y1) s.push_back({rc.left, rc.right});
    std::sort(s.begin(), s.end());
    Spans m;
    for (auto& p : s) {
        // Touching ranges join as well as overlapping ones: [0,5) and [5,9) become [0,9).
        if (!m.empty() && p.first <= m.back().second)
            m.back().second = std::max(m.back().second, p.second);
        else
            m.push_back(p);
    }
    return m;
}

bool inSpans(const Spans& s, int x) {
    for (auto& p : s)
        if (x >= p.first && x < p.second) return true;
    return false;
}

// Cuts the line at every range end of both inputs. Between two neighbouring cuts membership cannot
// change, so testing the left end settles the whole piece. With a = [0,10), b = [4,6) and RGN_DIFF
// the cuts are 0, 4, 6, 10 and the result is [0,4), [6,10).
Spans combineSpans(const Spans& a, const Spans& b, int mode) {
    std::vector<int> xs;
    for (auto& p : a) xs.push_back(p.first), xs.push_back(p.second);
    for (auto& p : b) xs.push_back(p.first), xs.push_back(p.second);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    Spans out;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        bool ia = inSpans(a, xs[i]), ib = inSpans(b, xs[i]);
        // Any mode other than AND, OR or XOR ends up as a minus b, so callers have to reject or
        // handle other values first.
        bool in = mode == RGN_AND ? ia && ib : mode == RGN_OR ? ia || ib : mode == RGN_XOR ? ia != ib : ia && !ib;
        if (!in) continue;
        // Joins pieces that meet, so a cut that changes nothing leaves no seam in the result.
        if (!out.empty() && out.back().second == xs[i])
            out.back().second = xs[i + 1];
        else
            out.push_back({xs[i], xs[i + 1]});
    }
    return out;
}

struct Band {
    int y0, y1;
    Spans spans;
};

// Turns bands, given in ascending y, into the region's rectangle list. Neighbouring bands with
// equal spans become one taller band, which gives an area a single representation; operator== and
// type() depend on that.
Region fromBands(std::vector<Band>& bands) {
    std::vector<Band> merged;
    for (auto& b : bands) {
        // Dropping an empty band leaves a gap in y, so the bands above and below it fail the y1 ==
        // y0 test and stay apart.
        if (b.spans.empty()) continue;
        if (!merged.empty() && merged.back().y1 == b.y0 && merged.back().spans == b.spans)
            merged.back().y1 = b.y1;
        else
            merged.push_back(b);
    }
    Region r;
    for (auto& b : merged)
        for (auto& s : b.spans) r.rects.push_back({s.first, b.y0, s.second, b.y1});
    return r;
}
}  // namespace

RECT Region::box() const {
    if (rects.empty()) return {0, 0, 0, 0};
    // Starts from a real rectangle, since starting from zeros would stretch the box to the origin.
    RECT b = rects[0];
    for (const RECT& r : rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

// The rectangle count decides the type, so a plain rectangle must be stored as one entry and not
// as several stacked ones.
int Region::type() const {
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool Region::contains(int x, int y) const {
    for (const RECT& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

// True when some rectangle shares area with q; touching edges do not count. q must have left <=
// right and top <= bottom, because a reversed rectangle would never match.
bool Region::intersects(const RECT& q) const {
    for (const RECT& r : rects)
        if (std::max(r.left, q.left) < std::min(r.right, q.right) && std::max(r.top, q.top) < std::min(r.bottom, q.bottom))
            return true;
    return false;
}

void Region::offset(int dx, int dy) {
    for (RECT& r : rects) r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
}

Region Region::rect(int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    Region g;
    // Zero width or height gives an empty list, never a degenerate rectangle.
    if (l < r && t < b) g.rects.push_back({l, t, r, b});
    return g;
}

// Builds a new region and leaves both inputs alone, so a caller may assign the result over one of
// them. For example, {0,0,10,10} OR {5,5,15,15} has y edges 0, 5, 10, 15 and yields three bands
// with x ranges 0-10, 0-15 and 5-15.
Region Region::combine(const Region& a, const Region& b, int mode) {
    if (mode == RGN_COPY) return a;
    if (mode == RGN_AND && (a.rects.empty() || b.rects.empty())) return Region{};
    if (mode == RGN_AND && a.rects.size() == 1 && b.rects.size() == 1) {  // two rectangles: one or none
        const RECT &p = a.rects[0], &q = b.rects[0];
        RECT r{std::max(p.left, q.left), std::max(p.top, q.top), std::min(p.right, q.right), std::min(p.bottom, q.bottom)};
        Region out;
        if (r.left < r.right && r.top < r.bottom) out.rects.push_back(r);
        return out;
    }
    std::vector<int> ys;
    for (const RECT& r : a.rects) ys.push_back(r.top), ys.push_back(r.bottom);
    for (const RECT& r : b.rects) ys.push_back(r.top), ys.push_back(r.bottom);
    std::sort(ys.begin(), ys.end());
    // Duplicate edges would produce strips of zero height.
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<Band> bands;
    for (size_t i = 0; i + 1 < ys.size(); ++i)
        bands.push_back({ys[i], ys[i + 1], combineSpans(spansAt(a, ys[i], ys[i + 1]), spansAt(b, ys[i], ys[i + 1]), mode)});
    return fromBands(bands);
}

// Compares the lists entry by entry. This amounts to comparing areas only while both regions are
// in the merged, sorted form that fromBands produces.
bool Region::operator==(const Region& o) const {
    if (rects.size() != o.rects.size()) return false;
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].left != o.rects[i].left || rects[i].top != o.rects[i].top || rects[i].right != o.rects[i].right ||
            rects[i].bottom != o.rects[i].bottom)
            return false;
    return true;
}

// A mask's set pixels as bands of a region.
void bandsOfMask(const Mask& m, std::vector<Band>& bands) {
    // Each mask row becomes a band one pixel high, shifted by the mask's origin. Rows without set
    // pixels add empty bands, and fromBands later drops those and merges equal rows.
    for (int y = 0; y < m.h; ++y) {
        Band b{m.y0 + y, m.y0 + y + 1, {}};
        for (int x = 0; x < m.w;) {
            if (!m.a[size_t(y) * m.w + x]) {
                ++x;
                continue;
            }
            int s = x;
            while (x < m.w && m.a[size_t(y) * m.w + x]) ++x;
            b.spans.push_back({m.x0 + s, m.x0 + x});
        }
        bands.push_back(std::move(b));
    }
}

// Fills a shape into masks a strip of rows at a time and gathers the region, so a large
// shape never needs a mask of its whole area.
template <class F>
Region regionOfShape(int x0, int y0, int w, int h, F fill) {
    // At the widest shape the callers allow, 32768 pixels, a strip holds 256 * 32768 = 8388608
    // mask cells.
    constexpr int kStrip = 256;
    std::vector<Band> bands;
    for (int y = y0; y < y0 + h; y += kStrip) {
        Mask m;
        m.init(x0, y, w, std::min(kStrip, y0 + h - y));
        fill(m);
        bandsOfMask(m, bands);
    }
    // Merging after the last strip also removes the seams between strips, for instance between
    // rows 255 and 256.
    return fromBands(bands);
}

// Defined with the painter: fills a path into a mask as Polygon fills it.
void fillPolygonsAtCentres(Mask& m, const std::vector<std::vector<POINT>>& polys, int fillMode);
void fillEllipseMask(Mask& m, int l, int t, int r, int b);

}  // namespace win::gdi

using namespace win::gdi;

namespace {
// The caller takes ownership of the new object and is expected to put it straight into a handle.
RegionObj* newRegion(Region r) {
    auto* o = new RegionObj;
    o->rgn = std::move(r);
    return o;
}
}  // namespace

// An empty rectangle still gives a region object, one with no rectangles.
HRGN CreateRectRgn(int l, int t, int r, int b) { return handle<HRGN>(newRegion(Region::rect(l, t, r, b))); }
HRGN CreateRectRgnIndirect(const RECT* rc) { return rc ? CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom) : nullptr; }

// pts holds the points of all polygons one after another, and counts says how many belong to each.
// The polygons are filled together into one mask, so fillMode applies across them.
HRGN CreatePolyPolygonRgn(const POINT* pts, const int* counts, int polys, int fillMode) {
    if (!pts || !counts || polys <= 0) return nullptr;
    std::vector<std::vector<POINT>> shapes;
    const POINT* p = pts;
    int minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
    for (int i = 0; i < polys; ++i) {
        // Checked before the points are read, as the count drives both the copy and the pointer
        // step. A count of zero is accepted and adds an empty shape.
        if (counts[i] < 0 || counts[i] > 65536) return nullptr;
        shapes.emplace_back(p, p + counts[i]);
        for (int k = 0; k < counts[i]; ++k)
            minx = std::min(minx, p[k].x), miny = std::min(miny, p[k].y), maxx = std::max(maxx, p[k].x),
            maxy = std::max(maxy, p[k].y);
        p += counts[i];
    }
    // minx stays above maxx when there were no points at all. The 64-bit subtraction keeps
    // far-apart coordinates from overflowing. Both cases return an empty region, not null.
    if (minx > maxx || int64_t(maxx) - minx > 32767 || int64_t(maxy) - miny > 32767) return CreateRectRgn(0, 0, 0, 0);
    // The bounds are inclusive, hence the + 1: points from x = 0 to x = 10 need 11 columns.
    return handle<HRGN>(newRegion(regionOfShape(minx, miny, maxx - minx + 1, maxy - miny + 1,
                                                [&](Mask& m) { fillPolygonsAtCentres(m, shapes, fillMode); })));
}

HRGN CreatePolygonRgn(const POINT* pts, int count, int fillMode) { return CreatePolyPolygonRgn(pts, &count, 1, fillMode); }

HRGN CreateEllipticRgn(int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (r - l > 32767 || b - t > 32767) return CreateRectRgn(0, 0, 0, 0);
    return handle<HRGN>(newRegion(regionOfShape(l, t, r - l + 1, b - t + 1, [&](Mask& m) { fillEllipseMask(m, l, t, r, b); })));
}
HRGN CreateEllipticRgnIndirect(const RECT* rc) { return rc ? CreateEllipticRgn(rc->left, rc->top, rc->right, rc->bottom) : nullptr; }

// Replaces the contents in place, so the handle stays the same. A handle that is not a region is
// ignored.
void SetRectRgn(HRGN h, int l, int t, int r, int b) {
    if (auto* o = as<RegionObj>(h)) o->rgn = Region::rect(l, t, r, b);
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    auto* d = as<RegionObj>(dst);
    auto* a = as<RegionObj>(src1);
    // RGN_COPY does not use src2, so src1 stands in for it and the null check below still passes.
    auto* b = mode == RGN_COPY ? a : as<RegionObj>(src2);
    // The mode range is checked here because combineSpans would treat an unknown mode as a
    // difference.
    if (!d || !a || !b || mode < RGN_AND || mode > RGN_COPY) return ERROR;
    d->rgn = Region::combine(a->rgn, b->rgn, mode);
    return d->rgn.type();
}

BOOL EqualRgn(HRGN a, HRGN b) {
    auto* x = as<RegionObj>(a);
    auto* y = as<RegionObj>(b);
    return x && y && x->rgn == y->rgn;
}

BOOL PtInRegion(HRGN h, int x, int y) {
    auto* o = as<RegionObj>(h);
    return o && o->rgn.contains(x, y);
}

BOOL RectInRegion(HRGN h, const RECT* rc) {
    auto* o = as<RegionObj>(h);
    if (!o || !rc) return FALSE;
    // intersects needs ordered edges, and callers may pass a reversed rectangle.
    RECT q{std::min(rc->left, rc->right), std::min(rc->top, rc->bottom), std::max(rc->left, rc->right),
           std::max(rc->top, rc->bottom)};
    return o->rgn.intersects(q);
}

int GetRgnBox(HRGN h, LPRECT rc) {
    auto* o = as<RegionObj>(h);
    if (!o || !rc) return ERROR;
    *rc = o->rgn.box();
    return o->rgn.type();
}

int OffsetRgn(HRGN h, int dx, int dy) {
    auto* o = as<RegionObj>(h);
    if (!o) return ERROR;
    o->rgn.offset(dx, dy);
    return o->rgn.type();
}

// ---------------------------------------------------------------- clipping
namespace {
// The drawing surface in the DC's own device coordinates, starting at 0,0; dc->origin is not
// included.
Region wholeDevice(DC* dc) { return Region::rect(0, 0, deviceWidth(dc), deviceHeight(dc)); }

// Converts two opposite corners and sorts them, since a mapping that flips an axis would swap the
// edges.
RECT deviceRect(DC* dc, int l, int t, int r, int b) {
    POINT a = toDevice(dc, l, t), c = toDevice(dc, r, b);
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

// No clip means the whole device, which is reported as one rectangle.
int clipType(DC* dc) { return dc->st.clip ? dc->st.clip->type() : SIMPLEREGION; }
}  // namespace

int SelectClipRgn(HDC hdc, HRGN h) {
    DC* dc = dcOf(hdc);
    if (!dc) return ERROR;
    auto* o = as<RegionObj>(h);
    // A null handle removes the clip, while a non-null handle that is not a region is an error and
    // leaves the clip as it was.
    if (h && !o) return ERROR;
    if (dc->meta) {
        if (o) metaSelect(dc->meta.get(), o);
        else metaRecord(dc->meta.get(), META_SELECTCLIPREGION, {0});
        return SIMPLEREGION;
    }
    // The region is taken in device units, without logical conversion. The DC keeps its own
    // combined result, so later changes to the region object do not reach it. Parts off the device
    // are cut away here and do not return if the clip is moved.
    if (o) dc->st.clip = Region::combine(o->rgn, wholeDevice(dc), RGN_AND);
    else dc->st.clip.reset();
    return clipType(dc);
}

namespace {
int clipWithRect(HDC hdc, int l, int t, int r, int b, int mode, WORD fn) {
    DC* dc = dcOf(hdc);
    if (!dc) return ERROR;
    if (dc->meta) {
        // Recorded in logical units with the arguments in reverse order, as metafile records store
        // them.
        metaRecord(dc->meta.get(), fn, {b, r, t, l});
        return SIMPLEREGION;
    }
    RECT d = deviceRect(dc, l, t, r, b);
    // Without a clip the whole device is the starting area, which gives RGN_DIFF something to
    // subtract from. Excluding 0,0,100,20 on an unclipped 100 by 100 device leaves 0,20,100,100.
    Region base = dc->st.clip ? *dc->st.clip : wholeDevice(dc);
    dc->st.clip = Region::combine(base, Region::rect(d.left, d.top, d.right, d.bottom), mode);
    return clipType(dc);
}
}  // namespace

int IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    return clipWithRect(hdc, l, t, r, b, RGN_AND, META_INTERSECTCLIPRECT);
}
int ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
    return clipWithRect(hdc, l, t, r, b, RGN_DIFF, META_EXCLUDECLIPRECT);
}

int OffsetClipRgn(HDC hdc, int dx, int dy) {
    DC* dc = dcOf(hdc);
    if (!dc) return ERROR;
    if (dc->meta) {
        metaRecord(dc->meta.get(), META_OFFSETCLIPRGN, {dy, dx});
        return SIMPLEREGION;
    }
    // The distances are converted as lengths, not points. With no clip set there is nothing to
    // move, and the result is still SIMPLEREGION.
    if (dc->st.clip) dc->st.clip->offset(toDeviceDX(dc, dx), toDeviceDY(dc, dy));
    return clipType(dc);
}

int GetClipBox(HDC hdc, LPRECT rc) {
    DC* dc = dcOf(hdc);
    if (!dc || !rc) return ERROR;
    Region vis = wholeDevice(dc);
    if (dc->limit) {
        // The limit includes dc->origin, so the origin is subtracted to match the device area and
        // the clip.
        RECT l = *dc->limit;
        vis = Region::combine(vis, Region::rect(l.left - dc->origin.x, l.top - dc->origin.y, l.right - dc->origin.x,
                                                l.bottom - dc->origin.y),
                              RGN_AND);
    }
    if (dc->st.clip) vis = Region::combine(vis, *dc->st.clip, RGN_AND);
    RECT b = vis.box();
    // The box goes back to logical units and is sorted again for flipped axes. The returned type
    // describes the visible area, not the clip alone.
    POINT a = toLogical(dc, b.left, b.top), c = toLogical(dc, b.right, b.bottom);
    *rc = {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
    return vis.type();
}

BOOL PtVisible(HDC hdc, int x, int y) {
    DC* dc = dcOf(hdc);
    if (!dc) return FALSE;
    // clipRects works in coordinates that include dc->origin, so the origin is added to the
    // converted point before testing.
    POINT d = toDevice(dc, x, y);
    for (const RECT& r : clipRects(dc))
        if (d.x + dc->origin.x >= r.left && d.x + dc->origin.x < r.right && d.y + dc->origin.y >= r.top &&
            d.y + dc->origin.y < r.bottom)
            return TRUE;
    return FALSE;
}

BOOL RectVisible(HDC hdc, const RECT* rc) {
    DC* dc = dcOf(hdc);
    if (!dc || !rc) return FALSE;
    RECT d = deviceRect(dc, rc->left, rc->top, rc->right, rc->bottom);
    Region vis;
    // Wrapped in a Region only to reuse intersects, which tests rectangles one by one and does not
    // need them banded.
    vis.rects = clipRects(dc);
    d.left += dc->origin.x, d.right += dc->origin.x, d.top += dc->origin.y, d.bottom += dc->origin.y;
    return vis.intersects(d);
}

namespace win::seam {
// Returns a copy of the list. A handle that is not a region gives the same empty list as an empty
// region.
std::vector<RECT> RectsOfRegion(HRGN h) {
    auto* o = as<RegionObj>(h);
    return o ? o->rgn.rects : std::vector<RECT>{};
}
}  // namespace win::seam
