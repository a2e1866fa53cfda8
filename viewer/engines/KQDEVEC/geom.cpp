// Integer geometry of the vector player.
#include "geom.h"

#include <algorithm>
#include <cstdlib>

#include "bytes/le.h"

namespace vec {

// Computes points, angles and transforms in integers, with sines and cosines scaled by 10000 and
// divided out again after each product. CosT and SinT fold an angle into this quarter-wave table;
// AngleOf searches the table directly for the reverse step. The arc code chains AngleOf,
// EllipsePoint and Rotate, while DecodeEntry prepares the ratios that ApplyEntry uses. Nothing
// here keeps state between calls: results are returned or written to the caller's storage.
// CheckMetafile stands apart and walks the records of a byte buffer.
const SHORT kCosTable[91] = {
    10000, 9998, 9993, 9986, 9975, 9961, 9945, 9925, 9902, 9876, 9848, 9816, 9781, 9743, 9702, 9659,
    9612,  9563, 9510, 9455, 9396, 9335, 9271, 9205, 9135, 9063, 8987, 8910, 8829, 8746, 8660, 8571,
    8480,  8386, 8290, 8191, 8090, 7986, 7880, 7771, 7660, 7547, 7431, 7313, 7193, 7071, 6946, 6819,
    6691,  6560, 6427, 6293, 6156, 6018, 5877, 5735, 5591, 5446, 5299, 5150, 5000, 4848, 4694, 4539,
    4383,  4226, 4067, 3907, 3746, 3583, 3420, 3255, 3090, 2923, 2756, 2588, 2419, 2249, 2079, 1908,
    1736,  1564, 1391, 1218, 1045, 871,  697,  523,  348,  174,  0};

namespace {
// Drops the fraction of a degree toward zero and lifts a negative remainder into 0..359: -450
// tenths becomes -45, then 315.
int degrees(LONG tenths) {
    LONG d = (tenths / 10) % 360;
    return static_cast<int>(d < 0 ? d + 360 : d);
}
}  // namespace

// Mirrors the angle into the first quadrant and takes the sign from the quadrant: 120 degrees
// reads entry 60 and gives -5000.
int CosT(LONG tenths) {
    int d = degrees(tenths);
    if (d <= 90) return kCosTable[d];
    if (d <= 180) return -kCosTable[180 - d];
    if (d <= 270) return -kCosTable[d - 180];
    return kCosTable[360 - d];
}

int SinT(LONG tenths) {
    int d = degrees(tenths);
    if (d <= 90) return kCosTable[90 - d];
    if (d <= 180) return kCosTable[d - 90];
    if (d <= 270) return -kCosTable[270 - d];
    return -kCosTable[d - 270];
}

// Takes the first whole degree whose tangent reaches |dy| / |dx|, so the angle rounds up within
// its quadrant. Comparing cross products avoids dividing by a zero dx; a purely vertical offset
// matches no degree and keeps 900. Equal points give 0.
LONG AngleOf(POINT c, POINT p, int xDir, int yDir) {
    int64_t dx = static_cast<int64_t>(p.x - c.x) * xDir, dy = static_cast<int64_t>(c.y - p.y) * yDir;
    int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    LONG k = 900;
    for (int deg = 0; deg < 90; ++deg) {
        if (static_cast<int64_t>(kCosTable[90 - deg]) * ax >= ay * kCosTable[deg]) {
            k = deg * 10;
            break;
        }
    }
    // The search used absolute offsets, so the signs now mirror the first-quadrant angle into the
    // right quadrant.
    if (dx >= 0 && dy >= 0) return k;
    if (dx < 0 && dy >= 0) return 1800 - k;
    if (dx < 0) return 1800 + k;
    return k == 0 ? 0 : 3600 - k;
}

LONG DistanceOf(POINT c, POINT p, int xDir, int yDir) {
    LONG a = AngleOf(c, p, xDir, yDir);
    // Steep angles divide the y offset by the sine and flat ones the x offset by the cosine, which
    // keeps the divisor at 7071 or more. An offset of (30, 40) has angle 540 and gives 400000 /
    // 8090 = 49.
    if ((a >= 450 && a <= 1350) || (a >= 2250 && a <= 3150)) {
        int s = std::abs(SinT(a));
        return s ? static_cast<LONG>(std::llabs(static_cast<int64_t>(p.y) - c.y) * 10000 / s) : 0;
    }
    int co = std::abs(CosT(a));
    return co ? static_cast<LONG>(std::llabs(static_cast<int64_t>(p.x) - c.x) * 10000 / co) : 0;
}

POINT Rotate(POINT c, POINT p, LONG tenths, int xDir, int yDir) {
    // The direction factors turn display offsets into a frame with y upward; being +1 or -1, the
    // same factors turn the result back below.
    int64_t u = static_cast<int64_t>(p.x - c.x) * xDir, v = static_cast<int64_t>(c.y - p.y) * yDir;
    int64_t co = CosT(tenths), si = SinT(tenths);
    int64_t u2 = (u * co - v * si) / 10000, v2 = (u * si + v * co) / 10000;
    return POINT{static_cast<LONG>(c.x + u2 * xDir), static_cast<LONG>(c.y - v2 * yDir)};
}

// Runs from the top through left, bottom and right back to the top. Each control point lies half a
// radius from its end point, so the curve runs slightly inside the exact ellipse.
void EllipseCurve(const RECT& r, POINT o[13]) {
    LONG l = r.left, t = r.top, rr = r.right, b = r.bottom;
    LONG cx = (l + rr) / 2, cy = (t + b) / 2;
    const POINT pts[13] = {{cx, t},           {(l + cx) / 2, t}, {l, (t + cy) / 2}, {l, cy},  {l, (b + cy) / 2},
                           {(l + cx) / 2, b}, {cx, b},           {(rr + cx) / 2, b}, {rr, (b + cy) / 2}, {rr, cy},
                           {rr, (t + cy) / 2}, {(rr + cx) / 2, t}, {cx, t}};
    std::copy(pts, pts + 13, o);
}

// Corner segments alternate with straight sides. A side repeats each end as its control point,
// which BezierSegment recognises and reduces to two points.
void RoundRectCurve(const RECT& r, int e, int f, POINT o[25]) {
    LONG l = r.left, t = r.top, rr = r.right, b = r.bottom;
    const POINT pts[25] = {
        {l + e / 2, t},      {l + e / 4, t},      {l, t + f / 4},      {l, t + f / 2},      {l, t + f / 2},
        {l, b - f / 2},      {l, b - f / 2},      {l, b - f / 4},      {l + e / 4, b},      {l + e / 2, b},
        {l + e / 2, b},      {rr - e / 2, b},     {rr - e / 2, b},     {rr - e / 4, b},     {rr, b - f / 4},
        {rr, b - f / 2},     {rr, b - f / 2},     {rr, t + f / 2},     {rr, t + f / 2},     {rr, t + f / 4},
        {rr - e / 4, t},     {rr - e / 2, t},     {rr - e / 2, t},     {l + e / 2, t},      {l + e / 2, t}};
    std::copy(pts, pts + 25, o);
}

int BezierSegment(const POINT p[4], POINT out[16]) {
    if (p[0].x == p[1].x && p[0].y == p[1].y && p[2].x == p[3].x && p[2].y == p[3].y) {
        out[0] = p[0];
        out[1] = p[3];
        return 2;
    }
    // The integer weights sum to 15 cubed = 3375, so one division at the end suffices, and steps 0
    // and 15 reproduce the end points exactly.
    const int64_t n = 15, n3 = n * n * n;
    for (int64_t l = 0; l <= n; ++l) {
        int64_t m = n - l;
        auto at = [&](LONG a, LONG b, LONG c, LONG d) {
            return static_cast<LONG>((m * m * m * a + 3 * l * m * (m * b + l * c) + l * l * l * d) / n3);
        };
        out[l] = POINT{at(p[0].x, p[1].x, p[2].x, p[3].x), at(p[0].y, p[1].y, p[2].y, p[3].y)};
    }
    return 16;
}

void BezierToPoints(const POINT* p, size_t n, std::vector<POINT>& out) {
    out.clear();
    // Points left over after the last full segment are ignored, and fewer than four points give an
    // empty list.
    for (size_t i = 0; i + 3 < n; i += 3) {
        POINT seg[16];
        int k = BezierSegment(p + i, seg);
        // Later segments skip their first point, which equals the previous end: two curved
        // segments give 16 + 15 = 31 points.
        out.insert(out.end(), seg + (out.empty() ? 0 : 1), seg + k);
    }
}

void SmoothToBezier(const POINT* p, size_t n, std::vector<POINT>& out) {
    out.clear();
    if (n < 2) return;
    out.resize(3 * n - 2);
    // Input points take every third slot; the slots between them are control points.
    for (size_t i = 0; i < n; ++i) out[3 * i] = p[i];
    if (n == 2) {
        out[1] = p[0];
        out[2] = p[1];
        return;
    }
    // The end control point lies a third of the way along the end slope of the parabola through
    // the three nearest points: x values 0, 60, 60 give 30.
    out[1] = POINT{p[0].x - (3 * p[0].x + p[2].x - 4 * p[1].x) / 6, p[0].y - (3 * p[0].y + p[2].y - 4 * p[1].y) / 6};
    size_t z = n - 1;
    out[3 * z - 1] = POINT{p[z].x - (3 * p[z].x + p[z - 2].x - 4 * p[z - 1].x) / 6,
                           p[z].y - (3 * p[z].y + p[z - 2].y - 4 * p[z - 1].y) / 6};
    for (size_t i = 1; i < z; ++i) {
        // A sixth of the chord between the neighbours, applied both ways, puts both control points
        // on one line through the point, so the curve has no corner there.
        LONG dx = (p[i + 1].x - p[i - 1].x) / 6, dy = (p[i + 1].y - p[i - 1].y) / 6;
        out[3 * i - 1] = POINT{p[i].x - dx, p[i].y - dy};
        out[3 * i + 1] = POINT{p[i].x + dx, p[i].y + dy};
    }
}

bool CircleThrough(POINT a, POINT b, POINT c, POINT* centre) {
    // Dropping the last digit keeps the cubic products smaller, but the centre is then a multiple
    // of 10, and points that differ only in that digit count as equal.
    int64_t ax = a.x / 10, ay = a.y / 10, bx = b.x / 10, by = b.y / 10, cx = c.x / 10, cy = c.y / 10;
    int64_t d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    if (d == 0) return false;
    int64_t a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    int64_t ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    int64_t uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    centre->x = static_cast<LONG>(ux * 10);
    centre->y = static_cast<LONG>(uy * 10);
    return true;
}

POINT EllipsePoint(const RECT& r, LONG tenths) {
    LONG cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    return POINT{static_cast<LONG>(cx + static_cast<int64_t>(r.right - cx) * CosT(tenths) / 10000),
                 static_cast<LONG>(cy - static_cast<int64_t>(r.bottom - cy) * SinT(tenths) / 10000)};
}

void ArcToPoints(const RECT& r, POINT start, POINT end, bool reverse, LONG rotation, int xDir, int yDir,
                 std::vector<POINT>& out) {
    out.clear();
    out.reserve(365);
    POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The sweep runs counter-clockwise; a clockwise arc swaps its ends here and reverses the
    // finished list.
    if (reverse) std::swap(start, end);
    // Removing the rotation puts the sweep in the unturned ellipse; each point is turned back
    // afterwards.
    LONG sa = AngleOf(c, start, xDir, yDir) - rotation, ea = AngleOf(c, end, xDir, yDir) - rotation;
    sa = ((sa % 3600) + 3600) % 3600;
    ea = ((ea % 3600) + 3600) % 3600;
    // Equal directions therefore give the full ellipse, not an empty arc.
    if (ea <= sa) ea += 3600;
    // Axis-aligned ellipse in page terms: x radius along the drawing's x direction.
    for (LONG k = (sa / 10 + 1) * 10;; k += 10) {
        POINT p = EllipsePoint(r, k);
        if (rotation) p = Rotate(c, p, rotation, xDir, yDir);
        out.push_back(p);
        if (k >= ea || out.size() >= 364) break;
    }
    if (reverse) std::reverse(out.begin(), out.end());
}

TransformEntry DecodeEntry(const BYTE* p, int xDir, int yDir) {
    // Word i starts at byte 2 + 2i, so the 13 words end at byte 27 and the caller must supply all
    // 28 bytes.
    auto w = [&](int i) { return le::gets16(p + 2 + 2 * i); };
    TransformEntry e{};
    e.flags = p[0];
    e.ox = w(0), e.oy = w(1), e.dx = w(2), e.dy = w(3);
    e.xx = {w(4), w(5)}, e.yy = {w(6), w(7)}, e.xy = {w(8), w(9)}, e.yx = {w(10), w(11)};
    e.angle = w(12);
    if (!(e.flags & TF_DX)) e.dx = 0;
    if (!(e.flags & TF_DY)) e.dy = 0;
    // A rotation replaces the stored ratios. The opposite signs of xy and yx suit y pointing down:
    // at 900 with both directions +1, (100, 0) maps to (0, -100).
    if (e.flags & TF_ROTATE) {
        SHORT c = static_cast<SHORT>(CosT(e.angle) * xDir), s = static_cast<SHORT>(SinT(e.angle) * yDir);
        e.xx = e.yy = {10000, c};
        e.xy = {10000, s};
        e.yx = {10000, static_cast<SHORT>(-s)};
        e.flags |= TF_XX | TF_YY | TF_XY | TF_YX;
    } else {
        // Absent ratios become the identity: 1/1 for xx and yy, 0/1 for the cross terms. The
        // denominator comes first in each pair.
        if (!(e.flags & TF_XX)) e.xx = {1, 1};
        if (!(e.flags & TF_YY)) e.yy = {1, 1};
        if (!(e.flags & TF_XY)) e.xy = {1, 0};
        if (!(e.flags & TF_YX)) e.yx = {1, 0};
    }
    return e;
}

POINT ApplyEntry(const TransformEntry& e, POINT p, bool offsetOnly) {
    if (e.flags & TF_INACTIVE) return p;
    if (offsetOnly) return POINT{p.x + e.dx, p.y + e.dy};
    // One zero denominator skips the whole entry, its offset included.
    if (!e.xx.den || !e.yy.den || !e.xy.den || !e.yx.den) return p;
    int64_t x = p.x - e.ox, y = p.y - e.oy;
    // Scales about the origin (ox, oy), then adds origin and offset: x 10, ox 4, ratio 3/2 and dx
    // 1 give 9 + 4 + 1 = 14.
    int64_t nx = static_cast<int64_t>(e.xy.num) * y / e.xy.den + static_cast<int64_t>(e.xx.num) * x / e.xx.den + e.ox + e.dx;
    int64_t ny = static_cast<int64_t>(e.yy.num) * y / e.yy.den + static_cast<int64_t>(e.yx.num) * x / e.yx.den + e.oy + e.dy;
    return POINT{static_cast<LONG>(nx), static_cast<LONG>(ny)};
}

std::vector<LONG> AlignShifts(size_t runs, LONG free, int align, bool lastLine) {
    std::vector<LONG> s(runs, 0);
    // A line that fills or exceeds its width stays unshifted.
    if (free <= 0) return s;
    for (size_t k = 0; k < runs; ++k) {
        // Justifying three runs with 90 free gives shifts of 0, 30 and 60.
        if (align == 2) s[k] = free;
        else if (align == 3) s[k] = free / 2;
        else if (align == 4 && !lastLine) s[k] = static_cast<LONG>(k * free / static_cast<LONG>(runs));
    }
    return s;
}

bool CheckMetafile(const BYTE* bits, size_t size) {
    le::Cursor m(bits, size);
    if (!m.has(0, 18)) return false;
    WORD headerWords = m.get16(2, "metafile header size");
    // Sizes count 16-bit words; doubling them in 64 bits cannot wrap.
    uint64_t fileBytes = static_cast<uint64_t>(m.get32(6, "metafile size")) * 2;
    if (headerWords != 9 || fileBytes < 18 || fileBytes > size) return false;
    for (uint64_t pos = 18; pos + 6 <= fileBytes;) {
        uint64_t rec = static_cast<uint64_t>(m.get32(pos, "record size")) * 2;
        // A record holds at least a 4-byte size and a 2-byte function. Refusing smaller ones also
        // guarantees that pos advances and the loop ends.
        if (rec < 6 || pos + rec > fileBytes) return false;
        if (m.get16(pos + 4, "record function") == 0) return true;  // end record
        pos += rec;
    }
    return false;
}

}  // namespace vec
