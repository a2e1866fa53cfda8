// KQDEVEC geometry: integer trigonometry, curve and arc point generation, transform entries
// and text-line alignment. Everything works in drawing units with the display's axis
// directions (x: +1 rightward, y: +1 downward) and 32/64-bit integer products.
#pragma once

#include <cstdint>
#include <vector>

#include "win/windows.h"

namespace vec {

// trunc(cos(k degrees) x 10000) for k = 0..90.
extern const SHORT kCosTable[91];

// Cosine and sine of an angle in tenths of a degree, times 10000.
int CosT(LONG tenths);
int SinT(LONG tenths);

// Angle (tenths, 0..3599, in steps of 10) of `p` seen from `c`; distance from `c` along it.
LONG AngleOf(POINT c, POINT p, int xDir, int yDir);
LONG DistanceOf(POINT c, POINT p, int xDir, int yDir);

// `p` turned about `c` by `tenths` counter-clockwise on the page.
POINT Rotate(POINT c, POINT p, LONG tenths, int xDir, int yDir);

// The ellipse of `r` as a closed curve of 13 points (4 Bezier segments), optionally turned.
void EllipseCurve(const RECT& r, POINT out[13]);
// The rounded rectangle of `r` with corner size e x f as 25 points (8 Bezier segments).
void RoundRectCurve(const RECT& r, int e, int f, POINT out[25]);

// One Bezier segment as points: 2 when both control points equal their ends, else 16.
int BezierSegment(const POINT p[4], POINT out[16]);
// A curve of 3k + 1 Bezier points as a point list (consecutive segments share ends).
void BezierToPoints(const POINT* p, size_t n, std::vector<POINT>& out);
// n points of a smooth curve as 3n - 2 Bezier points (n >= 2).
void SmoothToBezier(const POINT* p, size_t n, std::vector<POINT>& out);

// Centre of the circle through three points (coordinates divided by 10 first); false when
// they are collinear.
bool CircleThrough(POINT a, POINT b, POINT c, POINT* centre);

// Points of the arc of the ellipse in `r` from the direction of `start` to that of `end`,
// counter-clockwise (clockwise when `reverse`), turned by `rotation` about the centre.
void ArcToPoints(const RECT& r, POINT start, POINT end, bool reverse, LONG rotation, int xDir, int yDir,
                 std::vector<POINT>& out);

// A point of the ellipse in `r` at an angle: (cx + (r - cx) cos, cy - (b - cy) sin).
POINT EllipsePoint(const RECT& r, LONG tenths);

// ---- Transforms ------------------------------------------------------------------------
struct Ratio {
    SHORT den, num;
};
struct TransformEntry {
    BYTE flags;
    SHORT ox, oy, dx, dy;
    Ratio xx, yy, xy, yx;
    SHORT angle;
};
constexpr BYTE TF_INACTIVE = 0x01, TF_ROTATE = 0x02, TF_DX = 0x04, TF_DY = 0x08, TF_XX = 0x10, TF_YY = 0x20,
               TF_XY = 0x40, TF_YX = 0x80;
constexpr size_t kEntryBytes = 28;

// Decodes a 28-byte entry and completes it as it is pushed (rotation, defaults).
TransformEntry DecodeEntry(const BYTE* p, int xDir, int yDir);
// Applies one entry to a point; entries with a zero denominator are skipped.
POINT ApplyEntry(const TransformEntry& e, POINT p, bool offsetOnly);

// Shift of each run of a line: right (2) by the free space, centre (3) by half, justify (4)
// run k by k x free / runs unless it is the paragraph's last line; others 0.
std::vector<LONG> AlignShifts(size_t runs, LONG free, int align, bool lastLine);

// A metafile's bytes checked: header size, file size within `size` (no 32-bit overflow),
// every record at least 3 words and inside the file, up to the end record.
bool CheckMetafile(const BYTE* bits, size_t size);

}  // namespace vec
