// The vector record player: turns the chunks of a vector section into GDI calls on any DC,
// keeping attributes, object caches, the point list, the path, the transform stacks and the
// text-frame layout between records and chunks of one pass.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "bytes/le.h"
#include "kq/kqutil.h"
#include "vec.h"

namespace vec {
namespace {

// raiseToScreenMinimum turns this into device pixels; at 96 pixels per inch MulDiv(8, 96, 72)
// gives 11.
constexpr int kSmallestScreenPoints = 8;  // the cell of the smallest screen font (MS Sans Serif 8)

// ---- Record access -----------------------------------------------------------------------
struct Rec {
    // Type and length come from the four bytes ahead of p. p points into the chunk being played
    // and owns nothing, so a Rec is valid just as long as that chunk stays in memory.
    WORD type;
    const BYTE* p;
    WORD len;
    // Indices count in units of what is read: w(i) in 16-bit words, pt(i) in points of two words,
    // rect(i) from word i, whereas dw takes a byte offset. So pt(1) reads words 2 and 3. There is
    // no bounds check here; wellFormed has to pass first.
    SHORT w(size_t i) const { return le::gets16(p + 2 * i); }
    DWORD dw(size_t off) const { return le::get32(p + off); }
    POINT pt(size_t i) const { return POINT{w(2 * i), w(2 * i + 1)}; }
    RECT rect(size_t i = 0) const { return RECT{w(i), w(i + 1), w(i + 2), w(i + 3)}; }
};

// Fixed data bytes each record needs; -1 for types outside the table.
int minimumLength(WORD t) {
    // A type without a case gets -1, which fails wellFormed and ends the chunk, so a new record
    // type needs an entry here as well as a case in play().
    switch (t) {
        case SOVA_FONT: return 50;
        case SOVA_PEN: return 10;
        case SOVA_BRUSH: return 8;
        case SOVA_TEXTCOLOR: case SOVA_BKCOLOR: return 4;
        case SOVA_POLYFILLMODE: case SOVA_TEXTCHAREXTRA: case SOVA_ROP2: case SOVA_BKMODE: case SOVA_OBJECTTRANSFORM:
        case SOVA_CLIPMODE: case SOVA_RELATIVE: case SOVA_PARAALIGN: case SOVO_DRAWPATH: return 2;
        case SOVA_PARAINDENTS: return 6;
        case SOVA_PARASPACING: return 4;
        case SOVO_ARC: case SOVO_CHORD: case SOVO_PIE: case SOVO_ARCCLOCKWISE: return 16;
        case SOVO_TEXTINRECT: return 12;
        case SOVO_ELLIPSE: case SOVO_FLOODFILL: case SOVO_LINE: case SOVO_RECTANGLE: case SOVO_SETPIXEL:
        case SOVO_TEXTOUT: case SOVO_ARCTHROUGH: case SOVO_PIEATCURRENT: case SOVO_INLINEOBJECT: return 8;
        case SOVO_BEGINPOLY: case SOVO_MOVETO: case SOVO_LINETO: case SOVO_RECTANGLETO: case SOVO_TEXTATCURRENT:
        case SOVO_ELLIPSEATCURRENT: return 4;
        // SOVO_POINTS may be empty: it has no count of its own, and play() derives the number of
        // points from the record length.
        case SOVO_ENDPOLY: case SOVO_ENDGROUP: case SOVO_CLOSESUBPATH: case SOVO_ENDBOUNDED: case SOVO_POINTS:
        case SOVO_INLINEOBJECTEND: case SOVO_ENDTEXTFRAME: case SOVO_PARAEND: return 0;
        case SOVO_BEGINGROUP: case SOVO_BEGINBOUNDED: return 12;
        case SOVO_ROUNDRECT: case SOVO_ARCANGLES: case SOVO_CHORDANGLES: case SOVO_PIEANGLES:
        case SOVO_ARCANGLESCLOCKWISE: case SOVO_ARC3: case SOVO_PIE3: case SOVO_CHORD3: case SOVO_ELLIPSE3: return 12;
        case SOVO_ARCAROUND: return 6;
        case SOVO_TEXTATANGLE: return 16;
        case SOVO_BEGINTEXTFRAME: return 18;
        case SOVO_TEXTRUN: return 2;
        case SOVO_ELLIPTICARC: case SOVO_ELLIPTICPIE: case SOVO_ELLIPTICCHORD: return 20;
        default: return -1;
    }
}

// Checks a record's variable part against its length: text lengths and entry counts.
bool wellFormed(const Rec& r) {
    // This is the gate for the unchecked reads in Rec, used by both chunk() and layout(). A record
    // longer than needed passes, and the surplus is skipped through its length.
    int need = minimumLength(r.type);
    if (need < 0 || r.len < need) return false;
    switch (r.type) {
        // Counts are read as WORD so that 0x8000 and above stay large positive numbers and fail
        // the comparison, where a negative SHORT would slip through.
        case SOVA_OBJECTTRANSFORM: return static_cast<size_t>(r.len) >= 2 + kEntryBytes * static_cast<WORD>(r.w(0));
        case SOVO_BEGINGROUP: case SOVO_BEGINBOUNDED:
            return static_cast<size_t>(r.len) >= 12 + kEntryBytes * static_cast<WORD>(r.w(5));
        case SOVO_TEXTINRECT: return r.len >= 12 + static_cast<WORD>(r.w(5));
        // A text of 5 characters needs 8 + 5 = 13 bytes, so a record of 12 is rejected before
        // TextOut could read past it.
        case SOVO_TEXTOUT: return r.len >= 8 + static_cast<WORD>(r.w(3));
        case SOVO_TEXTATCURRENT: return r.len >= 4 + static_cast<WORD>(r.w(1));
        case SOVO_TEXTATANGLE: return r.len >= 16 + static_cast<WORD>(r.w(7));
        case SOVO_TEXTRUN: return r.len >= 2 + static_cast<WORD>(r.w(0));
        default: return true;
    }
}

// A Player lives for one chunk, or for the setup in BeginPass. Whatever must survive into the next
// chunk belongs in PlayState, which s refers to inside the Vec.
struct Player {
    VecDisplay* d;
    Vec& v;
    PlayState& s;
    HDC dc;
    const BYTE* chunkEnd = nullptr;  // for the text layout's look-ahead
    const BYTE* next = nullptr;      // the record after the one playing

    Player(VecDisplay* dd, HDC h) : d(dd), v(*dd->v), s(dd->v->play), dc(h) {}

    // ---- Colours -----------------------------------------------------------------------
    COLORREF colour(COLORREF c) {
        // When no palette is being collected the stored value goes to GDI unchanged, including its
        // high byte.
        if (!s.paletteCollect) return c;
        // The high byte is dropped before the search so that the same RGB value isn't entered
        // twice.
        c &= 0x00FFFFFF;
        // The position in v.colours is also the palette slot. BeginPass seeds slot 0 with black,
        // so the first new colour lands in slot 1, and the limit of 255 makes 254 the last slot
        // filled here, leaving the white in slot 255 alone.
        if (!v.coloursClosed && std::find(v.colours.begin(), v.colours.end(), c) == v.colours.end() &&
            v.colours.size() < 255) {
            v.colours.push_back(c);
            if (v.palette) {
                // AnimatePalette changes just those entries that carry PC_RESERVED, which
                // MakePalette gives to slots 1 to 254; the flag is set again here so that the slot
                // stays changeable.
                PALETTEENTRY e{GetRValue(c), GetGValue(c), GetBValue(c), PC_RESERVED};
                AnimatePalette(v.palette, static_cast<UINT>(v.colours.size() - 1), 1, &e);
            }
        }
        // The 0x02 high byte is the PALETTERGB form: GDI picks the nearest entry of the selected
        // palette. A colour that found no slot, because the table is full or closed, is therefore
        // still drawn, if only approximately.
        return 0x02000000 | c;
    }

    // ---- Object caches -----------------------------------------------------------------
    void select(ObjectCache& c, const BYTE* key, size_t n) {
        // The cache is ordered by last use, and the front entry is the object currently selected
        // in the DC. The raw record bytes are the key, so two records share a handle just when
        // they match byte for byte.
        for (size_t i = 0; i < c.keys.size(); ++i) {
            if (c.keys[i].size() == n && std::memcmp(c.keys[i].data(), key, n) == 0) {
                // This shortcut relies on the front entry really being selected, so code that
                // selects something else for a moment, as drawPath does, has to put the old object
                // back.
                if (i == 0) return;
                SelectObject(dc, c.handles[i]);
                // Moves entry i to the front and keeps the order of the others: A B C D with i = 2
                // becomes C A B D. Keys and handles must be rotated alike, since they are matched
                // by index.
                std::rotate(c.keys.begin(), c.keys.begin() + i, c.keys.begin() + i + 1);
                std::rotate(c.handles.begin(), c.handles.begin() + i, c.handles.begin() + i + 1);
                return;
            }
        }
        HGDIOBJ h = create(c.kind, key);
        // If GDI can't create the object, the previous one stays selected and the cache is left as
        // it was.
        if (!h) return;
        // Eviction takes the last entry, the one unused for longest; with the pen capacity of 10,
        // the eleventh distinct pen pushes it out.
        if (c.keys.size() >= c.capacity) {
            SelectObject(dc, c.handles.front());  // never delete the selected one
            DeleteObject(c.handles.back());
            c.handles.pop_back();
            c.keys.pop_back();
        }
        SelectObject(dc, h);
        c.keys.insert(c.keys.begin(), std::vector<BYTE>(key, key + n));
        c.handles.insert(c.handles.begin(), h);
    }
    // The kinds are those BeginPass gives the caches: 0 font, 1 pen, anything else brush. Fields
    // are picked out one by one because the records hold 16-bit structures, whose layout differs
    // from the current ones. The caller owns the returned handle.
    static HGDIOBJ create(int kind, const BYTE* k) {
        auto w = [&](int i) { return le::gets16(k + 2 * i); };
        auto dw = [&](int off) { return le::get32(k + off); };
        if (kind == 0) {
            LOGFONT lf{};
            lf.lfHeight = w(0), lf.lfWidth = w(1), lf.lfEscapement = w(2), lf.lfOrientation = w(3), lf.lfWeight = w(4);
            lf.lfItalic = k[10], lf.lfUnderline = k[11], lf.lfStrikeOut = k[12], lf.lfCharSet = k[13];
            lf.lfOutPrecision = k[14], lf.lfClipPrecision = k[15], lf.lfQuality = k[16], lf.lfPitchAndFamily = k[17];
            // The face name fills bytes 18 to 49, the end of the 50-byte record, and may use them
            // all, which is why a terminator is forced in afterwards.
            std::memcpy(lf.lfFaceName, k + 18, LF_FACESIZE);
            lf.lfFaceName[LF_FACESIZE - 1] = 0;
            return CreateFontIndirect(&lf);
        }
        if (kind == 1) {
            LOGPEN lp{};
            lp.lopnStyle = static_cast<WORD>(w(0));
            lp.lopnWidth = POINT{w(1), w(2)};
            lp.lopnColor = dw(6);
            return CreatePenIndirect(&lp);
        }
        LOGBRUSH lb{};
        lb.lbStyle = static_cast<WORD>(w(0));
        lb.lbColor = dw(2);
        lb.lbHatch = static_cast<WORD>(w(3));
        // Pattern brushes need a bitmap handle in lbHatch, and a stored record can't supply a live
        // one, so they become solid brushes in lbColor.
        if (lb.lbStyle == 3 /* BS_PATTERN */ || lb.lbStyle == 5 /* BS_DIBPATTERN */) lb.lbStyle = BS_SOLID;
        return CreateBrushIndirect(&lb);
    }
    // The record is copied because chunk data is read-only and the colour may be replaced. The
    // replacement happens before the lookup, so the cache key holds the colour GDI actually gets.
    void selectPen(const BYTE* rec) {
        BYTE k[10];
        std::memcpy(k, rec, 10);
        COLORREF c = colour(le::get32(k + 6));
        le::put32(k + 6, c);
        select(s.pens, k, 10);
    }
    void selectBrush(const BYTE* rec) {
        BYTE k[8];
        std::memcpy(k, rec, 8);
        COLORREF c = colour(le::get32(k + 2));
        le::put32(k + 2, c);
        select(s.brushes, k, 8);
    }

    // ---- Transforms --------------------------------------------------------------------
    POINT transform(POINT p) const {
        // Order matters: the object stack comes before the group stack, the innermost level before
        // the outer ones, and entries within a level run in stored order. If an object entry adds
        // 10 and a group entry doubles, 5 becomes 30; the reverse order would give 20.
        for (const auto* st : {&s.objectStack, &s.groupStack})
            for (auto level = st->rbegin(); level != st->rend(); ++level)
                for (const TransformEntry& e : *level) p = ApplyEntry(e, p, s.offsetOnly);
        return p;
    }
    // Maps two opposite corners, which describes the result only while the sides stay parallel to
    // the axes; drawing code therefore tests offsetOnly or axisAligned first. Corners aren't
    // sorted, so mirroring can leave left greater than right.
    RECT transformRect(RECT r) const {
        POINT a = transform({r.left, r.top}), b = transform({r.right, r.bottom});
        return RECT{a.x, a.y, b.x, b.y};
    }
    // The flags and the angle are cached summaries of both stacks and of groupDepth. Call this
    // after changing any of them, or shapes will take the wrong drawing route.
    void recompute() {
        bool active = false, high = false, skew = false;
        LONG rot = 0;
        for (const auto* st : {&s.objectStack, &s.groupStack})
            for (const auto& level : *st)
                for (const TransformEntry& e : level) {
                    if (!(e.flags & TF_INACTIVE)) active = true;
                    if (e.flags & 0xF0) high = true;
                    if (e.flags & (TF_XY | TF_YX)) skew = true;
                    if (e.flags & TF_ROTATE) rot += e.angle;
                }
        s.transformActive = active;
        // Inside a group both shortcuts are off, which forces ellipses, arcs and round rectangles
        // into point form so that drawList can add them to the path.
        s.offsetOnly = s.groupDepth == 0 && !high;
        s.axisAligned = s.groupDepth == 0 && !skew;
        // The remainder of a negative number is negative in C++, hence the second step: -900
        // becomes 2700, and the result lies in 0 to 3599 tenths of a degree.
        s.rotation = ((rot % 3600) + 3600) % 3600;
    }
    // Trusts n to fit the record; wellFormed has compared the count with the length before play()
    // gets here.
    std::vector<TransformEntry> entries(const BYTE* p, WORD n) const {
        std::vector<TransformEntry> out;
        for (WORD i = 0; i < n; ++i) out.push_back(DecodeEntry(p + kEntryBytes * i, v.xDir, v.yDir));
        return out;
    }

    // ---- Point lists and the path --------------------------------------------------------
    void appendPath(const std::vector<POINT>& pts) {
        // Points join the subpath that is still open, so successive shapes in a group form one
        // figure until a close record or the end of the group. The size of pathPoints equals the
        // sum of pathCounts plus openCount; keep that true in any change.
        if (pts.empty()) return;
        s.pathPoints.insert(s.pathPoints.end(), pts.begin(), pts.end());
        s.openCount += static_cast<int>(pts.size());
        s.subOpen = true;
    }
    // Draws a finished point list by kind, or adds it to the path inside a group.
    void drawList(LONG kind, std::vector<POINT> pts) {
        std::vector<POINT> curve;
        // Even kinds are closed, odd ones open: 1 and 2 straight lines, 3 and 4 Bezier curves, 5
        // and 6 points to be smoothed, 7 and 8 straight lines whose points play() has already made
        // absolute.
        bool closed = kind == 2 || kind == 8 || kind == 4 || kind == 6;
        if (kind == 5 || kind == 6) {
            SmoothToBezier(pts.data(), pts.size(), curve);
            pts.swap(curve);
            // After smoothing, kinds 5 and 6 go on as 3 and 4, so the Bezier branch below handles
            // them too.
            kind -= 2;
        }
        if (kind == 3 || kind == 4) {
            if (pts.size() < 4) return;
            if (kind == 3 && s.groupDepth == 0) {
                // Neighbouring curves share an end point, hence the step of 3: seven points give
                // two curves, from points 0 to 3 and 3 to 6. Points left over at the end are
                // ignored.
                for (size_t i = 0; i + 3 < pts.size(); i += 3) {
                    POINT seg[16];
                    int n = BezierSegment(&pts[i], seg);
                    Polyline(dc, seg, n);
                }
                return;
            }
            BezierToPoints(pts.data(), pts.size(), curve);
            pts.swap(curve);
            // Polygon would close the figure by itself, but inside a group the points enter the
            // path as they are, so the first one is repeated when the curve doesn't already end on
            // it.
            if (kind == 4 && !pts.empty() && (pts.back().x != pts.front().x || pts.back().y != pts.front().y))
                pts.push_back(pts.front());
        } else if (kind < 1 || kind > 8) {
            return;
        }
        // Within a group nothing reaches the DC here; the figure becomes visible through a later
        // SOVO_DRAWPATH or serves as a clip.
        if (s.groupDepth > 0) {
            appendPath(pts);
            return;
        }
        if (pts.size() < 2) return;
        if (closed) Polygon(dc, pts.data(), static_cast<int>(pts.size()));
        else Polyline(dc, pts.data(), static_cast<int>(pts.size()));
    }
    void closeSubPath() {
        if (!s.subOpen) return;
        // The open subpath is the tail of pathPoints: with 7 points stored and openCount 3 it
        // starts at index 4.
        size_t first = s.pathPoints.size() - s.openCount;
        POINT a = s.pathPoints[first], b = s.pathPoints.back();
        // The start is repeated just when needed, so a subpath that already returns to it gets no
        // zero-length side.
        if (a.x != b.x || a.y != b.y) {
            s.pathPoints.push_back(a);
            ++s.openCount;
        }
        s.pathCounts.push_back(s.openCount);
        s.openCount = 0;
        s.subOpen = false;
    }
    // Called when an outermost group begins, not when it ends, so that the finished path remains
    // available to SOVO_DRAWPATH and SOVA_CLIPMODE records after the group.
    void emptyPath() {
        s.pathPoints.clear();
        s.pathCounts.clear();
        s.openCount = 0;
        s.subOpen = false;
    }
    // Flag 1 strokes the subpaths, 2 fills without an outline, and other values do both with the
    // current pen and brush. The path is kept, so it can be drawn again or used for clipping
    // afterwards.
    void drawPath(WORD flags) {
        size_t total = 0;
        for (int c : s.pathCounts) total += static_cast<size_t>(c);
        // GDI reads as many points as the counts say, so the counts must not add up to more than
        // is stored. A subpath still open has no count yet and isn't drawn.
        if (s.pathCounts.empty() || total > s.pathPoints.size()) return;
        const POINT* pts = s.pathPoints.data();
        if (flags == 1) {
            for (int c : s.pathCounts) {
                Polyline(dc, pts, c);
                pts += c;
            }
            return;
        }
        HGDIOBJ oldPen = flags == 2 ? SelectObject(dc, GetStockObject(NULL_PEN)) : nullptr;
        // Several subpaths go into one PolyPolygon call so that the fill mode applies across them
        // and an inner figure can form a hole; separate Polygon calls would paint it over.
        if (s.pathCounts.size() == 1) Polygon(dc, pts, s.pathCounts[0]);
        else PolyPolygon(dc, pts, s.pathCounts.data(), static_cast<int>(s.pathCounts.size()));
        // Restoring the pen keeps the front entry of the pen cache selected, as select() assumes.
        if (oldPen) SelectObject(dc, oldPen);
    }
    void applyClip() {
        // A recording gets no clip region; BeginPass doesn't build frameClip for it either.
        if (v.playKind == KIND_METAFILE) return;
        if (s.clipMode == 1 && !s.pathCounts.empty()) {
            size_t total = 0;
            for (int c : s.pathCounts) total += static_cast<size_t>(c);
            if (total <= s.pathPoints.size()) {
                std::vector<POINT> dev(s.pathPoints.begin(), s.pathPoints.begin() + static_cast<long>(total));
                // Regions are in device units while the path is in logical ones. The conversion
                // works on a copy because the path may still be drawn later.
                LPtoDP(dc, dev.data(), static_cast<int>(dev.size()));
                HRGN r = CreatePolyPolygonRgn(dev.data(), s.pathCounts.data(), static_cast<int>(s.pathCounts.size()),
                                              s.fillMode);
                if (r) {
                    // Intersecting with the frame keeps a path clip from opening up areas outside
                    // the drawing.
                    if (s.frameClip) CombineRgn(r, r, s.frameClip, RGN_AND);
                    SelectClipRgn(dc, r);
                    // SelectClipRgn works with a copy of the region, so this one can be deleted at
                    // once.
                    DeleteObject(r);
                    return;
                }
            }
        }
        // Reached with clip mode off, with no finished subpath, or when the region couldn't be
        // made. A null frameClip removes clipping altogether.
        SelectClipRgn(dc, s.frameClip);
    }

    // ---- Arcs --------------------------------------------------------------------------
    struct ArcForm {
        int shape;  // 0 arc, 1 chord, 2 pie
        RECT r;
        POINT start, end;
        LONG rotation;
        bool ok;
    };
    // With relative mode on, a point is an offset from the current position: (5, 0) at current
    // (100, 40) means (105, 40).
    POINT rel(POINT p) const { return s.relative ? POINT{p.x + s.current.x, p.y + s.current.y} : p; }
    static int shapeOf(WORD t) {
        switch (t) {
            case SOVO_CHORD: case SOVO_CHORDANGLES: case SOVO_CHORD3: case SOVO_ELLIPTICCHORD: return 1;
            case SOVO_PIE: case SOVO_PIEANGLES: case SOVO_PIEATCURRENT: case SOVO_PIE3: case SOVO_ELLIPTICPIE: return 2;
            default: return 0;
        }
    }
    bool threePoint(POINT a, POINT m, POINT e, ArcForm& f) const {
        POINT c;
        if (!CircleThrough(a, m, e, &c)) return false;
        LONG radius = DistanceOf(c, a, v.xDir, v.yDir);
        f.r = RECT{c.x - radius * v.xDir, c.y - radius * v.yDir, c.x + radius * v.xDir, c.y + radius * v.yDir};
        // The angles decide which way round the circle passes through m. Measured from a, m at 900
        // and e at 1800 keep their order; m at 2700 with e at 1800 means the arc runs the other
        // way, so the ends are exchanged and the sweep from e to a crosses m.
        LONG as = AngleOf(c, a, v.xDir, v.yDir), am = AngleOf(c, m, v.xDir, v.yDir), ae = AngleOf(c, e, v.xDir, v.yDir);
        LONG toM = ((am - as) % 3600 + 3600) % 3600, toE = ((ae - as) % 3600 + 3600) % 3600;
        f.start = a, f.end = e;
        if (toE < toM) std::swap(f.start, f.end);
        return true;
    }
    bool ellipseAxes(const Rec& r, ArcForm& f) const {
        POINT c = r.pt(0), a1 = r.pt(1), a2 = r.pt(2);
        LONG a = DistanceOf(c, a1, v.xDir, v.yDir), b = DistanceOf(c, a2, v.xDir, v.yDir);
        f.r = RECT{c.x - a, c.y + b, c.x + a, c.y - b};
        LONG axis = AngleOf(c, a1, v.xDir, v.yDir);
        // An axis at 0 or 1800 describes the same unrotated ellipse, so both become 0 and drawArc
        // and the ellipse case can use the direct GDI calls. An axis at 450 keeps its value.
        f.rotation = axis % 1800 == 0 ? 0 : axis;
        return true;
    }
    // Besides computing the form, some cases move s.current, so call this once per record.
    ArcForm arcForm(const Rec& r) {
        ArcForm f{shapeOf(r.type), {}, {}, {}, 0, true};
        switch (r.type) {
            case SOVO_ARC: case SOVO_CHORD: case SOVO_PIE: case SOVO_ARCCLOCKWISE:
                f.r = r.rect(), f.start = r.pt(2), f.end = r.pt(3);
                if (r.type == SOVO_ARCCLOCKWISE) std::swap(f.start, f.end);
                break;
            case SOVO_ARCANGLES: case SOVO_CHORDANGLES: case SOVO_PIEANGLES: case SOVO_ARCANGLESCLOCKWISE:
                f.r = r.rect(), f.start = EllipsePoint(f.r, r.w(4)), f.end = EllipsePoint(f.r, r.w(5));
                if (r.type == SOVO_ARCANGLESCLOCKWISE) std::swap(f.start, f.end);
                break;
            case SOVO_ARCTHROUGH: {
                POINT m = rel(r.pt(0)), e = rel(r.pt(1));
                // The arc must be computed before s.current moves, since the current position is
                // its first point. The move to e happens even if no circle could be found, so
                // later records start from the right place.
                f.ok = threePoint(s.current, m, e, f);
                s.current = e;
                break;
            }
            case SOVO_ARCAROUND: {
                POINT c = rel(r.pt(0));
                LONG radius = DistanceOf(c, s.current, v.xDir, v.yDir);
                f.r = RECT{c.x - radius * v.xDir, c.y - radius * v.yDir, c.x + radius * v.xDir, c.y + radius * v.yDir};
                f.start = s.current;
                f.end = EllipsePoint(f.r, (AngleOf(c, s.current, v.xDir, v.yDir) + r.w(2)) % 3600);
                s.current = c;
                break;
            }
            case SOVO_PIEATCURRENT: {
                LONG rx = r.w(0), ry = r.w(1);
                f.r = RECT{s.current.x - rx * v.xDir, s.current.y - ry * v.yDir, s.current.x + rx * v.xDir,
                           s.current.y + ry * v.yDir};
                f.start = EllipsePoint(f.r, r.w(2));
                // The fourth word is a sweep, not an end angle: a start of 3000 with a sweep of
                // 900 gives 3900, which wraps to 300.
                f.end = EllipsePoint(f.r, (static_cast<LONG>(r.w(2)) + r.w(3)) % 3600);
                break;
            }
            case SOVO_ARC3: case SOVO_PIE3: case SOVO_CHORD3: f.ok = threePoint(r.pt(0), r.pt(1), r.pt(2), f); break;
            case SOVO_ELLIPTICARC: case SOVO_ELLIPTICPIE: case SOVO_ELLIPTICCHORD:
                ellipseAxes(r, f);
                // Points 0 to 2 give the centre and the axis ends and points 3 and 4 the arc ends,
                // which accounts for the 20 bytes wellFormed demands.
                f.start = r.pt(3), f.end = r.pt(4);
                break;
            default: f.ok = false;
        }
        return f;
    }
    void drawArc(ArcForm f) {
        if (!f.ok) return;
        bool transformed = s.transformActive || s.groupDepth > 0;
        // The direct GDI calls can't draw a tilted ellipse, so they serve just arcs without a
        // rotation of their own whose transforms do no more than shift.
        if (!f.rotation && (!transformed || s.offsetOnly)) {
            if (transformed) {
                f.r = transformRect(f.r);
                f.start = transform(f.start), f.end = transform(f.end);
            }
            const RECT& r = f.r;
            if (f.shape == 0) Arc(dc, r.left, r.top, r.right, r.bottom, f.start.x, f.start.y, f.end.x, f.end.y);
            else if (f.shape == 1) Chord(dc, r.left, r.top, r.right, r.bottom, f.start.x, f.start.y, f.end.x, f.end.y);
            else Pie(dc, r.left, r.top, r.right, r.bottom, f.start.x, f.start.y, f.end.x, f.end.y);
            return;
        }
        std::vector<POINT> pts;
        POINT c{(f.r.left + f.r.right) / 2, (f.r.top + f.r.bottom) / 2};
        // Otherwise the arc becomes a polyline in untransformed coordinates, including its own
        // rotation, and the transforms are applied to the points afterwards.
        ArcToPoints(f.r, f.start, f.end, false, f.rotation, v.xDir, v.yDir, pts);
        if (pts.empty()) return;
        // A pie runs along the arc, to the centre and back to the first point; a chord goes
        // straight back. The explicit return is needed because a path doesn't close itself.
        if (f.shape == 2) pts.push_back(c);
        if (f.shape != 0) pts.push_back(pts.front());
        if (transformed) for (POINT& p : pts) p = transform(p);
        drawList(f.shape == 0 ? 1 : 2, pts);
    }

    // ---- Text frames -------------------------------------------------------------------
    HFONT measuringFont(const std::vector<BYTE>& rec) const {
        if (rec.size() < 50) return nullptr;
        BYTE k[50];
        std::memcpy(k, rec.data(), 50);
        k[4] = k[5] = 0;  // escapement 0
        return static_cast<HFONT>(create(0, k));
    }
    void beginFrame(const Rec& r) {
        s.inFrame = true;
        RECT fr = r.rect();
        // For a turned frame the stored rectangle is the box around the tilted text area; width w
        // and height h of the upright area are recovered from it.
        if (r.w(4) & 1) {
            LONG angle = ((r.w(6) % 3600) + 3600) % 3600;
            LONG W = std::labs(fr.right - fr.left), H = std::labs(fr.bottom - fr.top), w = W, h = H;
            POINT c{(fr.left + fr.right) / 2, (fr.top + fr.bottom) / 2};
            int co = std::abs(CosT(angle)), si = std::abs(SinT(angle));
            // At a quarter turn the area has simply exchanged its sides, and the division by the
            // cosine below would not work.
            if (angle == 900 || angle == 2700) {
                w = H, h = W;
            } else if (r.w(5) > 0 && co) {
                w = r.w(5);
                // The box height is H = w * sin + h * cos, solved here for h with sine and cosine
                // scaled by 10000. With H 1000, w 800 and 30 degrees this is (10000000 - 4000000)
                // / 8660 = 692.
                h = static_cast<LONG>((static_cast<int64_t>(H) * 10000 - static_cast<int64_t>(w) * si) / co);
            } else {
                POINT corner = r.pt(7);
                LONG dist = DistanceOf(c, corner, v.xDir, v.yDir), phi = AngleOf(c, corner, v.xDir, v.yDir) - angle;
                w = std::labs(2 * static_cast<int64_t>(dist) * CosT(phi) / 10000);
                h = std::labs(2 * static_cast<int64_t>(dist) * SinT(phi) / 10000);
            }
            // The area is centred on the box; taking w - w / 2 for the far side keeps odd sizes
            // exact, so 7 splits into 3 and 4.
            fr = RECT{c.x - w / 2 * v.xDir, c.y - h / 2 * v.yDir, c.x + (w - w / 2) * v.xDir, c.y + (h - h / 2) * v.yDir};
        }
        s.frame = fr;
        TransformEntry e{};
        // This entry is the movable origin of the frame. It begins as an identity with no shift,
        // and setFrameOffset rewrites dx and dy for each run, so text and inline objects land in
        // place through the ordinary transform.
        e.flags = TF_DX | TF_DY;
        e.ox = static_cast<SHORT>(fr.left), e.oy = static_cast<SHORT>(fr.top);
        e.xx = e.yy = {1, 1};
        e.xy = e.yx = {1, 0};
        s.groupStack.push_back({e});
        // The index is remembered because groups or bounded blocks inside the frame push further
        // levels on top.
        s.frameLevel = s.groupStack.size() - 1;
        recompute();
        // lineY is reset per frame, not per paragraph, so successive paragraphs continue
        // downwards.
        s.lineY = 0;
        s.widthLimit = std::labs(fr.right - fr.left) - s.rightIndent;
        s.layoutDone = false;
        s.runs.clear();
        s.run = 0;
    }
    void endFrame() {
        if (!s.inFrame) return;
        s.inFrame = false;
        // Cutting the stack back to the frame's level also drops levels left open inside the
        // frame.
        if (s.frameLevel < s.groupStack.size()) s.groupStack.resize(s.frameLevel);
        recompute();
    }
    // Lays out the paragraph that starts at `from`, up to its end or the chunk end.
    void layout(const BYTE* from) {
        // Set before anything can fail: if no DC is available the list of runs stays empty, and
        // the next records don't try again.
        s.layoutDone = true;
        s.runs.clear();
        s.run = 0;
        // Measuring uses a screen-compatible memory DC rather than the output DC, so lines break
        // at the same words on a printer and on a display at any zoom.
        HDC m = CreateCompatibleDC(nullptr);
        if (!m) return;
        HFONT font = measuringFont(s.font);
        HGDIOBJ old = font ? SelectObject(m, font) : nullptr;
        TEXTMETRIC tm{};
        GetTextMetrics(m, &tm);
        LONG x = s.firstIndent, lineHeight = 0, ascent = 0;
        size_t lineStart = 0;
        // Positions can't be final until a line is complete, since both the alignment shift and
        // the baseline depend on its contents. This fixes them for the runs from lineStart on and
        // starts the next line at the left indent.
        auto endLine = [&](bool last, LONG endX) {
            std::vector<LONG> shift = AlignShifts(s.runs.size() - lineStart, s.widthLimit - endX, s.align, last);
            for (size_t i = lineStart; i < s.runs.size(); ++i) {
                s.runs[i].x += shift[i - lineStart];
                // Runs in a line share a baseline, placed by the largest ascent among them, so
                // mixed font sizes line up at the foot of the letters.
                s.runs[i].y = s.lineY + ascent;
            }
            // A line without runs takes the height of the current font, so an empty paragraph
            // still moves the text down.
            if (!lineHeight) lineHeight = tm.tmHeight;
            // Spacing is a percentage: height 20 at 120 advances by 24. Zero counts as 100.
            s.lineY += lineHeight * (s.lineSpacing ? s.lineSpacing : 100) / 100;
            lineStart = s.runs.size();
            lineHeight = ascent = 0;
            x = s.leftIndent;
        };
        auto place = [&](LONG width, LONG advance, LONG height, LONG asc, const BYTE* text, WORD len) {
            // A break needs at least one run already in the line. A word wider than the frame thus
            // stays alone on its line and overhangs instead of leaving an empty line before it.
            if (x + width > s.widthLimit && s.runs.size() > lineStart) endLine(false, x);
            s.runs.push_back(RunEntry{x, 0, text, len});
            x += advance;
            lineHeight = std::max(lineHeight, height);
            ascent = std::max(ascent, asc);
        };
        LONG lastX = x;
        for (const BYTE* p = from; p + 4 <= chunkEnd;) {
            Rec r{le::get16(p), p + 4, le::get16(p + 2)};
            // The stopping conditions match those in chunk(), so the look-ahead doesn't lay out
            // records that will not be played.
            if (r.type == 0xFFFF || p + 4 + r.len > chunkEnd || !wellFormed(r)) break;
            p += 4 + r.len;
            if (r.type == SOVA_FONT) {
                HFONT f = measuringFont(std::vector<BYTE>(r.p, r.p + 50));
                if (f) {
                    // The new font is selected before the old one is deleted, because GDI can't
                    // delete an object still selected in a DC.
                    SelectObject(m, f);
                    if (font) DeleteObject(font);
                    font = f;
                    GetTextMetrics(m, &tm);
                }
            } else if (r.type == SOVO_INLINEOBJECT) {
                RECT o = r.rect();
                LONG w = std::labs(o.right - o.left), h = std::labs(o.bottom - o.top);
                // The height doubles as the ascent, so the object stands on the baseline. Null
                // text marks the run as an object, which is where drawRuns stops.
                place(w, w, h, h, nullptr, 0);
                lastX = x;
            } else if (r.type == SOVO_TEXTRUN) {
                WORD n = static_cast<WORD>(r.w(0));
                const char* t = reinterpret_cast<const char*>(r.p + 2);
                for (WORD i = 0; i < n;) {
                    if (t[i] == '\t') {
                        // A tab moves just as far as the left indent, which serves hanging first
                        // lines; beyond it the tab has no width. It makes no run, so the text on
                        // either side isn't contiguous.
                        if (x < s.leftIndent) x = s.leftIndent;
                        ++i;
                        continue;
                    }
                    WORD j = i;
                    while (j < n && t[j] != ' ' && t[j] != '\t') ++j;
                    WORD word = j;
                    while (j < n && t[j] == ' ') ++j;
                    // Blanks belong to the word before them: for "ab  cd" the first run holds four
                    // characters, w measures "ab" and adv measures "ab  ". The wrap test uses w,
                    // so trailing blanks may hang over the margin without forcing a break.
                    LONG w = LOWORD(GetTextExtent(m, t + i, word - i));
                    LONG adv = LOWORD(GetTextExtent(m, t + i, j - i));
                    place(w, adv, tm.tmHeight, tm.tmAscent, r.p + 2 + i, static_cast<WORD>(j - i));
                    // Remembers where the visible text ends, so that trailing blanks don't count
                    // when the last line is aligned.
                    lastX = s.runs.back().x + w;
                    i = j;
                }
            } else if (r.type == SOVO_PARAEND) {
                break;
            }
        }
        // Also reached when the chunk ends before the paragraph does; what has been collected is
        // then finished as a last line.
        endLine(true, lastX);
        // Paragraph spacing counts in full above 100: at 150 and a font height of 20, an extra 10
        // is added below.
        if (s.paraSpacing > 100) s.lineY += tm.tmHeight * (s.paraSpacing - 100) / 100;
        if (old) SelectObject(m, old);
        if (font) DeleteObject(font);
        DeleteDC(m);
    }
    void setFrameOffset(const RunEntry& run) {
        // The level may be gone if unmatched end records inside the frame have popped it; the run
        // then keeps the former offset.
        if (s.frameLevel >= s.groupStack.size() || s.groupStack[s.frameLevel].empty()) return;
        TransformEntry& e = s.groupStack[s.frameLevel][0];
        // Since ox is the frame's left edge, this comes down to the run's own offset: with left
        // 500, xDir 1 and x 120, dx is 120. The flags don't change, so recompute() isn't needed.
        e.dx = static_cast<SHORT>(s.frame.left + v.xDir * run.x - e.ox);
        e.dy = static_cast<SHORT>(s.frame.top + v.yDir * run.y - e.oy);
    }
    // layout() covers the whole paragraph, but text is drawn record by record, because font and
    // colour records may stand between text runs. Runs are matched to the record by address, which
    // works because both point into the same chunk.
    void drawRuns(const Rec& r) {
        const BYTE* begin = r.p + 2;
        const BYTE* end = begin + static_cast<WORD>(r.w(0));
        SetTextAlign(dc, TA_BASELINE);
        while (s.run < s.runs.size()) {
            RunEntry run = s.runs[s.run];
            if (!run.text) break;
            // A run from another record ends the loop and stays at s.run until that record is
            // played.
            if (run.text < begin || run.text >= end) break;
            size_t last = s.run;
            WORD len = run.length;
            // Neighbouring words on one line whose bytes follow each other are drawn in one call.
            // With alignment 4 each word is drawn separately, at the x that AlignShifts gave it.
            if (s.align != 4)
                while (last + 1 < s.runs.size() && s.runs[last + 1].text == run.text + len && s.runs[last + 1].y == run.y &&
                       s.runs[last + 1].text < end)
                    len = static_cast<WORD>(len + s.runs[++last].length);
            setFrameOffset(run);
            // The frame's corner, sent through the offset just set and the levels outside it,
            // becomes the position of the run.
            POINT at = transform(POINT{s.frame.left, s.frame.top});
            if (s.groupDepth == 0) TextOut(dc, at.x, at.y, reinterpret_cast<const char*>(run.text), len);
            s.run = last + 1;
        }
    }

    // Text on a display is never drawn smaller than the smallest screen font, however far
    // the drawing is scaled down; printers and recordings get the height as it is.
    void raiseToScreenMinimum(BYTE* k) const {
        LONG h = le::gets16(k);
        if (h == 0 || GetDeviceCaps(dc, TECHNOLOGY) != DT_RASDISPLAY) return;
        LONG least = MulDiv(kSmallestScreenPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
        // Two points are converted and subtracted, so the origins of the mapping cancel out and
        // just the scale remains.
        POINT p[2] = {{0, 0}, {0, h}};
        LPtoDP(dc, p, 2);
        if (std::labs(p[1].y - p[0].y) >= least) return;
        POINT q[2] = {{0, 0}, {0, least}};
        DPtoLP(dc, q, 2);
        // The height goes back into a 16-bit field, hence the limit of 32767.
        LONG raised = std::min<LONG>(std::labs(q[1].y - q[0].y), 32767);
        if (raised <= std::labs(h)) return;
        // The sign is kept because Windows reads negative heights as character height and positive
        // ones as cell height. If 8 logical units make a pixel and the minimum is 11 pixels, a
        // height of -40 becomes -88.
        h = h < 0 ? -raised : raised;
        k[0] = static_cast<BYTE>(h), k[1] = static_cast<BYTE>(h >> 8);
    }

    // ---- One record --------------------------------------------------------------------
    void textOut(POINT at, WORD align, const BYTE* text, WORD len) {
        // Text can't become part of a path, so inside a group it is left out.
        if (s.groupDepth > 0) return;
        SetTextAlign(dc, align);
        TextOut(dc, at.x, at.y, reinterpret_cast<const char*>(text), len);
    }
    // Five points, the first repeated, because inside a group they go to the path, which isn't
    // closed automatically.
    std::vector<POINT> rectPolygon(const RECT& r) const {
        return {transform({r.left, r.top}), transform({r.right, r.top}), transform({r.right, r.bottom}),
                transform({r.left, r.bottom}), transform({r.left, r.top})};
    }
    void play(const Rec& r) {
        // An open group counts as transformed even with no entries in force, so that shapes are
        // sent through drawList and end up in the path.
        bool transformed = s.transformActive || s.groupDepth > 0;
        switch (r.type) {
            case SOVA_FONT: {
                BYTE k[50];
                std::memcpy(k, r.p, 50);
                if (s.rotation) {
                    LONG esc = le::gets16(k + 4);
                    // Device fonts don't follow the transforms by themselves, so the accumulated
                    // rotation goes into the escapement. The product of the axis signs reverses
                    // the direction when one axis is mirrored.
                    esc = ((esc + s.rotation * v.xDir * v.yDir) % 3600 + 3600) % 3600;
                    k[4] = static_cast<BYTE>(esc), k[5] = static_cast<BYTE>(esc >> 8);
                    k[15] |= 0x10;
                }
                // The record is saved before its height is raised, so layout() measures the size
                // the document asks for and line breaks don't depend on the zoom.
                s.font.assign(k, k + 50);
                raiseToScreenMinimum(k);
                select(s.fonts, k, 50);
                break;
            }
            case SOVA_PEN: selectPen(r.p); break;
            case SOVA_BRUSH: selectBrush(r.p); break;
            case SOVA_POLYFILLMODE: s.fillMode = r.w(0); SetPolyFillMode(dc, s.fillMode); break;
            case SOVA_TEXTCHAREXTRA: s.charExtra = r.w(0); SetTextCharacterExtra(dc, s.charExtra); break;
            case SOVA_ROP2: s.rop2 = r.w(0); SetROP2(dc, s.rop2); break;
            case SOVA_TEXTCOLOR: s.textColour = r.dw(0); SetTextColor(dc, colour(s.textColour)); break;
            case SOVA_BKMODE: s.bkMode = r.w(0); SetBkMode(dc, s.bkMode); break;
            case SOVA_BKCOLOR: s.bkColour = r.dw(0); SetBkColor(dc, s.bkColour); break;
            case SOVA_OBJECTTRANSFORM:
                // The new entries replace the former object transform instead of adding to it; a
                // count of 0 therefore switches it off. Group levels are untouched.
                s.objectStack.clear();
                s.objectStack.push_back(entries(r.p + 2, static_cast<WORD>(r.w(0))));
                recompute();
                break;
            // The clip is computed from the path as it stands now; a path built later has no
            // effect until another clip record arrives.
            case SOVA_CLIPMODE: s.clipMode = r.w(0); applyClip(); break;
            case SOVA_RELATIVE: s.relative = r.w(0) != 0; break;
            case SOVA_PARAINDENTS:
                s.firstIndent = r.w(0), s.leftIndent = r.w(1), s.rightIndent = r.w(2);
                // The limit takes effect at the next layout(); lines of a paragraph already laid
                // out don't move.
                if (s.inFrame) s.widthLimit = std::labs(s.frame.right - s.frame.left) - s.rightIndent;
                break;
            case SOVA_PARAALIGN: s.align = r.w(0); break;
            case SOVA_PARASPACING:
                s.lineSpacing = r.w(0) ? r.w(0) : 100;
                s.paraSpacing = r.w(1) ? r.w(1) : 100;
                break;
            case SOVO_ARC: case SOVO_CHORD: case SOVO_PIE: case SOVO_ARCCLOCKWISE: case SOVO_ARCANGLES:
            case SOVO_CHORDANGLES: case SOVO_PIEANGLES: case SOVO_ARCANGLESCLOCKWISE: case SOVO_ARCTHROUGH:
            case SOVO_ARCAROUND: case SOVO_PIEATCURRENT: case SOVO_ARC3: case SOVO_PIE3: case SOVO_CHORD3:
            case SOVO_ELLIPTICARC: case SOVO_ELLIPTICPIE: case SOVO_ELLIPTICCHORD:
                drawArc(arcForm(r));
                break;
            case SOVO_TEXTINRECT: {
                RECT rc = r.rect();
                // DrawText can't follow a rotation or scaling, so the rectangle is drawn as a
                // polygon in place of the text.
                if (transformed && !s.offsetOnly) {
                    drawList(2, rectPolygon(rc));
                    break;
                }
                if (transformed) rc = transformRect(rc);
                if (s.groupDepth > 0) break;
                SetTextAlign(dc, 0);
                DrawText(dc, reinterpret_cast<const char*>(r.p + 12), static_cast<WORD>(r.w(5)), &rc,
                         static_cast<WORD>(r.w(4)));
                break;
            }
            case SOVO_ELLIPSE: case SOVO_ELLIPSEATCURRENT: {
                RECT rc = r.type == SOVO_ELLIPSE ? r.rect()
                                                 : RECT{s.current.x - r.w(0) * v.xDir, s.current.y - r.w(1) * v.yDir,
                                                        s.current.x + r.w(0) * v.xDir, s.current.y + r.w(1) * v.yDir};
                if (transformed && !s.axisAligned) {
                    // Thirteen points make four Bezier curves, 4 * 3 + 1 with shared ends, which
                    // drawList closes as kind 4.
                    std::vector<POINT> pts(13);
                    EllipseCurve(rc, pts.data());
                    for (POINT& p : pts) p = transform(p);
                    drawList(4, pts);
                    break;
                }
                if (transformed) rc = transformRect(rc);
                Ellipse(dc, rc.left, rc.top, rc.right, rc.bottom);
                break;
            }
            case SOVO_ELLIPSE3: {
                ArcForm f{};
                ellipseAxes(r, f);
                if (f.rotation || (transformed && !s.axisAligned)) {
                    std::vector<POINT> pts(13);
                    EllipseCurve(f.r, pts.data());
                    POINT c = r.pt(0);
                    // The ellipse's own tilt about its centre comes first and the surrounding
                    // transforms after it; the other order would tilt it about an untransformed
                    // centre.
                    for (POINT& p : pts) p = transform(f.rotation ? Rotate(c, p, f.rotation, v.xDir, v.yDir) : p);
                    drawList(4, pts);
                    break;
                }
                RECT rc = transformed ? transformRect(f.r) : f.r;
                Ellipse(dc, rc.left, rc.top, rc.right, rc.bottom);
                break;
            }
            case SOVO_FLOODFILL: {
                POINT p = transformed ? transform(r.pt(0)) : r.pt(0);
                FloodFill(dc, p.x, p.y, r.dw(4));
                break;
            }
            case SOVO_SETPIXEL: {
                POINT p = transformed ? transform(r.pt(0)) : r.pt(0);
                SetPixel(dc, p.x, p.y, r.dw(4));
                break;
            }
            case SOVO_LINE: case SOVO_LINETO: {
                POINT a = r.type == SOVO_LINE ? r.pt(0) : s.current;
                POINT b = r.type == SOVO_LINE ? r.pt(1) : rel(r.pt(0));
                // The current position is kept untransformed. Storing the transformed point would
                // apply the transforms again when the next relative record builds on it.
                if (r.type == SOVO_LINETO) s.current = b;
                if (s.groupDepth > 0) {
                    drawList(1, {transform(a), transform(b)});
                    break;
                }
                if (transformed) a = transform(a), b = transform(b);
                MoveTo(dc, a.x, a.y);
                LineTo(dc, b.x, b.y);
                break;
            }
            case SOVO_RECTANGLE: case SOVO_RECTANGLETO: {
                RECT rc = r.type == SOVO_RECTANGLE ? r.rect() : [&] {
                    POINT p = rel(r.pt(0));
                    return RECT{s.current.x, s.current.y, p.x, p.y};
                }();
                if (transformed) {
                    drawList(2, rectPolygon(rc));
                    break;
                }
                Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
                break;
            }
            case SOVO_ROUNDRECT: {
                RECT rc = r.rect();
                if (transformed && !s.offsetOnly) {
                    // Twenty-five points make eight Bezier curves, 8 * 3 + 1, as the
                    // multiple-of-three stepping in BezierToPoints' input requires.
                    std::vector<POINT> pts(25);
                    RoundRectCurve(rc, r.w(4), r.w(5), pts.data());
                    for (POINT& p : pts) p = transform(p);
                    drawList(4, pts);
                    break;
                }
                if (transformed) rc = transformRect(rc);
                RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, r.w(4), r.w(5));
                break;
            }
            case SOVO_BEGINPOLY:
                // The kind is the low word: the notebook filter puts the point count above it.
                s.listKind = static_cast<WORD>(r.w(0));
                s.points.clear();
                s.inList = true;
                // Kinds 7 and 8 begin at the current position, which thus becomes the first point
                // of the list.
                if (s.listKind == 7 || s.listKind == 8) s.points.push_back(s.current);
                break;
            case SOVO_POINTS: {
                size_t n = r.len / 4;
                // One list may be spread over many SOVO_POINTS records, so the limit of 0x100000,
                // or 1048576 points, applies to the running total.
                if (s.points.size() + n > 0x100000) _UTBAILOUT(1);
                // Capacity is rounded up to a multiple of 128 to limit reallocation: 100 points
                // plus 50 more reserve 256.
                size_t want = (s.points.size() + n + 127) / 128 * 128;
                if (s.points.capacity() < want) s.points.reserve(want);
                for (size_t i = 0; i < n; ++i) {
                    POINT p = r.pt(i);
                    if (s.listKind == 7 || s.listKind == 8) {
                        // Each offset counts from the point before it because s.current moves
                        // along: from x 100 the offsets 10 and 5 give 110 and 115.
                        p = rel(p);
                        s.current = p;
                    }
                    s.points.push_back(p);
                }
                break;
            }
            case SOVO_ENDPOLY: {
                std::vector<POINT> pts = s.points;
                // Points are collected untransformed, so the whole list uses the transform in
                // force at this record, even if it was spread over several chunks.
                if (transformed) for (POINT& p : pts) p = transform(p);
                s.inList = false;
                drawList(s.listKind, pts);
                break;
            }
            case SOVO_BEGINGROUP:
                // Nested groups add to the path of the outermost one, so it is emptied just once,
                // before the depth goes up.
                if (s.groupDepth == 0) emptyPath();
                ++s.groupDepth;
                s.groupStack.push_back(entries(r.p + 12, static_cast<WORD>(r.w(5))));
                recompute();
                break;
            case SOVO_ENDGROUP:
                if (s.groupDepth == 0) break;
                --s.groupDepth;
                // A subpath still open is recorded without a line back to its start, so stroking
                // it leaves the gap, though a fill closes it.
                if (s.groupDepth == 0 && s.subOpen) {
                    s.pathCounts.push_back(s.openCount);
                    s.openCount = 0;
                    s.subOpen = false;
                }
                if (!s.groupStack.empty()) s.groupStack.pop_back();
                recompute();
                break;
            case SOVO_CLOSESUBPATH: closeSubPath(); break;
            case SOVO_DRAWPATH: drawPath(static_cast<WORD>(r.w(0))); break;
            case SOVO_BEGINBOUNDED: {
                ++s.boundedDepth;
                RECT b = r.rect(1);
                // The bounds are given in the coordinates outside the block, so they are
                // transformed before the block's own entries are pushed.
                if (s.transformActive) b = transformRect(b);
                s.groupStack.push_back(entries(r.p + 12, static_cast<WORD>(r.w(5))));
                recompute();
                if (!s.skipDepth && s.frameClip) {
                    POINT pts[2] = {{b.left, b.top}, {b.right, b.bottom}};
                    LPtoDP(dc, pts, 2);
                    // Device axes may run either way, hence the sorting. The extra 1 gives a flat
                    // box, such as that of a horizontal line, an area that can hit the region.
                    RECT dev{std::min(pts[0].x, pts[1].x), std::min(pts[0].y, pts[1].y), std::max(pts[0].x, pts[1].x) + 1,
                             std::max(pts[0].y, pts[1].y) + 1};
                    // Remembers the depth at which skipping began. If that is 2, a nested block
                    // goes to 3 and back without effect, and drawing resumes when the end record
                    // takes the depth to 1.
                    if (!RectInRegion(s.frameClip, &dev)) s.skipDepth = s.boundedDepth;
                }
                break;
            }
            case SOVO_ENDBOUNDED:
                if (s.boundedDepth == 0) break;
                --s.boundedDepth;
                if (!s.groupStack.empty()) s.groupStack.pop_back();
                recompute();
                if (s.skipDepth && s.boundedDepth < s.skipDepth) s.skipDepth = 0;
                break;
            case SOVO_TEXTOUT: {
                POINT at{r.w(0), r.w(1)};
                if (transformed) at = transform(at);
                textOut(at, static_cast<WORD>(r.w(2)), r.p + 8, static_cast<WORD>(r.w(3)));
                break;
            }
            case SOVO_MOVETO: s.current = rel(r.pt(0)); break;
            case SOVO_TEXTATCURRENT: {
                POINT at = transformed ? transform(s.current) : s.current;
                textOut(at, static_cast<WORD>(r.w(0)), r.p + 4, static_cast<WORD>(r.w(1)));
                break;
            }
            case SOVO_TEXTATANGLE: {
                POINT at = EllipsePoint(r.rect(), r.w(4));
                if (transformed) at = transform(at);
                textOut(at, static_cast<WORD>(r.w(6)), r.p + 16, static_cast<WORD>(r.w(7)));
                break;
            }
            case SOVO_BEGINTEXTFRAME: beginFrame(r); break;
            case SOVO_ENDTEXTFRAME: endFrame(); break;
            case SOVO_INLINEOBJECT: case SOVO_TEXTRUN: case SOVO_PARAEND:
                if (!s.inFrame) break;
                // Stepping back over the four header bytes makes layout() begin with this very
                // record. It runs at the first content record, after the font and paragraph
                // settings ahead of it have been played.
                if (!s.layoutDone) layout(r.p - 4);
                if (r.type == SOVO_TEXTRUN) {
                    drawRuns(r);
                } else if (r.type == SOVO_INLINEOBJECT) {
                    // Moves the frame's origin to the object's place, so the records up to
                    // SOVO_INLINEOBJECTEND are drawn there; that end record then moves on to the
                    // next run.
                    if (s.run < s.runs.size()) setFrameOffset(s.runs[s.run]);
                } else {
                    if (s.run < s.runs.size()) setFrameOffset(s.runs[s.run]);
                    // Forces a fresh layout for the next paragraph, which starts at the lineY this
                    // one left behind.
                    s.layoutDone = false;
                    s.runs.clear();
                    s.run = 0;
                }
                break;
            case SOVO_INLINEOBJECTEND: if (s.run < s.runs.size()) ++s.run; break;
            default: break;
        }
    }

    // Attributes must stay current during a skip, or objects after the block would get stale pens
    // and fonts, and the bounded records are needed to find its end. The range test relies on the
    // numeric order of the SOVA constants.
    static bool playedWhileSkipping(WORD t) {
        return (t >= SOVA_FONT && t <= SOVA_BKMODE) || t == SOVA_RELATIVE || t == SOVO_BEGINBOUNDED ||
               t == SOVO_ENDBOUNDED;
    }

    void chunk(const BYTE* data, size_t size) {
        const BYTE* p = data;
        chunkEnd = data + size;
        while (p + 4 <= chunkEnd) {
            Rec r{le::get16(p), p + 4, le::get16(p + 2)};
            if (r.type == 0xFFFF) break;
            // The length is compared with the chunk end first, because wellFormed reads counts
            // from the data. A bad record ends the chunk, since nothing after it can be relied on.
            if (p + 4 + r.len > chunkEnd || !wellFormed(r)) break;
            // p moves on before the skip test, so that a skipped record doesn't stall the loop.
            p += 4 + r.len;
            if (s.skipDepth && !playedWhileSkipping(r.type)) continue;
            play(r);
        }
    }
};

void freeCache(HDC dc, ObjectCache& c, int stock) {
    // A stock object takes the place of the selected one, since GDI can't delete an object while
    // it is selected.
    if (dc) SelectObject(dc, GetStockObject(stock));
    for (HGDIOBJ h : c.handles) DeleteObject(h);
    c.handles.clear();
    c.keys.clear();
}

}  // namespace

// Returns null when the drawing needs no palette or none can be made, with *count at 0. A palette
// that is returned belongs to the caller.
HPALETTE MakePalette(VecDisplay* d, bool forScreen, int* count) {
    Vec& v = *d->v;
    *count = 0;
    if (v.metafile || isMetafileFormat(d->header.formatId)) return nullptr;
    std::vector<BYTE> buf;
    auto make = [&](int n) {
        // LOGPALETTE already includes one entry, so the buffer has one to spare. The returned
        // pointer leads into buf and is invalid after another call.
        buf.assign(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<size_t>(n), 0);
        auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = static_cast<WORD>(n);
        return lp->palPalEntry;
    };
    int n = 0;
    // With this flag the colours are found while playing: slots 1 to 254 start out black and
    // changeable, and colour() fills them in order. The conditions match those for paletteCollect
    // in BeginPass.
    if (v.headerFlags & 1) {
        if (!forScreen || v.devicePaletteSize != 256) return nullptr;
        n = 256;
        PALETTEENTRY* e = make(n);
        for (int i = 0; i < 256; ++i) e[i] = PALETTEENTRY{0, 0, 0, PC_RESERVED};
        e[0].peFlags = 0;
        e[255] = PALETTEENTRY{255, 255, 255, 0};
    } else {
        CHSECTIONINFO* si = d->header.fa ? _CHLOCKSECTIONINFO(d->header.fa, d->header.section) : nullptr;
        if (!si) return nullptr;
        n = std::min<int>(si->vector.paletteCount, 256);
        const BYTE* q = si->vector.palette && n ? static_cast<const BYTE*>(GlobalLock(si->vector.palette)) : nullptr;
        if (q) {
            size_t have = GlobalSize(si->vector.palette) / 4;
            // The count is cut to what the memory block really holds at four bytes an entry: 40
            // bytes allow 10, whatever the section says.
            n = std::min<int>(n, static_cast<int>(have));
            PALETTEENTRY* e = make(n);
            // Entries are stored blue first, so bytes 2, 1 and 0 become red, green and blue; the
            // fourth byte is ignored.
            for (int i = 0; i < n; ++i) e[i] = PALETTEENTRY{q[4 * i + 2], q[4 * i + 1], q[4 * i], PC_NOCOLLAPSE};
            GlobalUnlock(si->vector.palette);
        } else {
            n = 0;
        }
        _CHUNLOCKSECTIONINFO();
        if (!n) return nullptr;
    }
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(buf.data()));
    if (pal) *count = n;
    return pal;
}

// Starts a pass: call it before the chunks and finish with EndPass. Resetting PlayState rewinds to
// the first chunk and forgets old handles without deleting them, so EndPass must have run for any
// earlier pass.
void BeginPass(VecDisplay* d, HDC dc, HRGN clip, int kind) {
    Vec& v = *d->v;
    v.playKind = kind;
    PlayState& s = v.play;
    s = PlayState{};
    s.dc = dc;
    if (v.metafile) return;
    SetTextAlign(dc, 0);
    if (kind != KIND_METAFILE) {
        POINT pts[2] = {{v.frameLeft, v.frameTop}, {v.frameRight, v.frameBottom}};
        // The frame is turned into device units because regions use them, and its corners are
        // sorted because the mapping may flip an axis.
        LPtoDP(dc, pts, 2);
        s.frameClip = CreateRectRgn(std::min(pts[0].x, pts[1].x), std::min(pts[0].y, pts[1].y),
                                    std::max(pts[0].x, pts[1].x), std::max(pts[0].y, pts[1].y));
        if (clip && s.frameClip) CombineRgn(s.frameClip, s.frameClip, clip, RGN_AND);
    }
    // The first number is the kind that create() understands, the second the number of objects
    // kept. The caches start empty, matching the stock objects selected below.
    s.fonts = ObjectCache{0, 8, {}, {}};
    s.pens = ObjectCache{1, 10, {}, {}};
    s.brushes = ObjectCache{2, 10, {}, {}};
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    s.paletteCollect = kind != KIND_PRINTER && (v.headerFlags & 1) && v.devicePaletteSize == 256;
    // Black takes slot 0, in line with the fixed entry in MakePalette, so collected colours start
    // at slot 1.
    if (s.paletteCollect && v.colours.empty()) v.colours.push_back(0);
    s.points.reserve(25);
    Player p(d, dc);
    p.applyClip();
    SetPolyFillMode(dc, s.fillMode);
    SetTextCharacterExtra(dc, 0);
    SetROP2(dc, s.rop2);
    SetTextColor(dc, p.colour(s.textColour));
    SetBkMode(dc, s.bkMode);
    SetBkColor(dc, s.bkColour);
    BYTE pen[10] = {PS_NULL, 0, 1, 0, 0, 0};
    BYTE brush[8] = {BS_SOLID, 0};
    // Writes the background colour lowest byte first into bytes 6 to 9 of the pen and 2 to 5 of
    // the brush, the places selectPen and selectBrush use too.
    for (int i = 0; i < 4; ++i) pen[6 + i] = brush[2 + i] = static_cast<BYTE>(v.background >> (8 * i));
    // Going through select() makes these the front entries, so the caches know what is in the DC
    // when the first record arrives. The null pen leaves the background rectangle without an
    // outline.
    p.select(s.pens, pen, 10);
    p.select(s.brushes, brush, 8);
    Rectangle(dc, v.frameLeft, v.frameTop, v.frameRight, v.frameBottom);
}

void PlayChunkBytes(VecDisplay* d, HDC dc, const BYTE* data, size_t size) {
    Player p(d, dc);
    // Run pointers lead into the previous chunk's bytes, which may be unlocked by now. A paragraph
    // that crosses the boundary is laid out anew from its first record here, continuing at lineY.
    p.s.layoutDone = false;
    p.chunk(data, size);
}

// Plays at most one chunk, so the caller can do other work in between. True means there is nothing
// more to play for now; while the section is still being loaded, a later call may find more.
bool PlayNextChunk(VecDisplay* d, HDC dc) {
    Vec& v = *d->v;
    if (v.metafile) {
        if (v.play.nextChunk == 0) PlayMetaFile(dc, v.metafile);
        v.play.nextChunk = 1;
        return true;
    }
    if (!d->header.fa) return true;
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d->header.fa, d->header.section);
    if (!si) return true;
    // The values are copied and the section unlocked before playing starts, so the lock isn't held
    // during drawing.
    WORD completed = si->completedChunks;
    bool complete = (si->flags & CHSF_COMPLETE) != 0;
    _CHUNLOCKSECTIONINFO();
    if (v.play.nextChunk < completed) {
        // The counter moves on even if the chunk can't be obtained, so one missing chunk doesn't
        // hold up the rest.
        WORD n = v.play.nextChunk++;
        // A copy made by KeepChunks is preferred; chunks beyond its budget are fetched again on
        // each pass.
        if (n < v.chunks.size() && !v.chunks[n].empty()) {
            PlayChunkBytes(d, dc, v.chunks[n].data(), v.chunks[n].size());
        } else if (HGLOBAL h = _CHGETCHUNK(d->header.section, n, d->header.fa)) {
            if (const BYTE* data = static_cast<const BYTE*>(GlobalLock(h))) {
                PlayChunkBytes(d, dc, data, GlobalSize(h));
                GlobalUnlock(h);
            }
        }
    }
    bool caughtUp = v.play.nextChunk >= completed;
    // Once a complete drawing has been played, its colours are known and later passes add none. A
    // printer pass is left out because it doesn't collect colours.
    if (caughtUp && complete && v.playKind != KIND_PRINTER) v.coloursClosed = true;
    return caughtUp;
}

void EndPass(VecDisplay* d, HDC dc) {
    Vec& v = *d->v;
    v.playKind = 0;
    PlayState& s = v.play;
    if (!v.metafile) {
        freeCache(dc, s.fonts, SYSTEM_FONT);
        freeCache(dc, s.pens, BLACK_PEN);
        freeCache(dc, s.brushes, WHITE_BRUSH);
        if (dc && s.frameClip) SelectClipRgn(dc, nullptr);
    }
    if (s.frameClip) DeleteObject(s.frameClip);
    // The chunk position outlives the reset, so it can still be seen how far the pass got.
    WORD next = s.nextChunk;
    s = PlayState{};
    s.nextChunk = next;
}

// 16 << 20 is 16777216 bytes.
constexpr size_t kChunkBudget = 16u << 20;

void KeepChunks(VecDisplay* d) {
    Vec& v = *d->v;
    if (!d->header.fa || v.metafile) return;
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d->header.fa, d->header.section);
    if (!si) return;
    WORD completed = si->completedChunks;
    _CHUNLOCKSECTIONINFO();
    // The budget is tested before each copy, so the total may exceed it by part of the last chunk.
    // Copies are kept from chunk 0 without gaps, which lets the vector index serve as the chunk
    // number.
    while (v.chunks.size() < completed && v.chunkBytes < kChunkBudget) {
        HGLOBAL h = _CHGETCHUNK(d->header.section, static_cast<WORD>(v.chunks.size()), d->header.fa);
        const BYTE* data = h ? static_cast<const BYTE*>(GlobalLock(h)) : nullptr;
        // Stops instead of skipping, because a gap would shift the numbers of the later chunks;
        // the next call tries this one again.
        if (!data) break;
        v.chunks.emplace_back(data, data + GlobalSize(h));
        v.chunkBytes += v.chunks.back().size();
        GlobalUnlock(h);
    }
}

// Clearing the list alone wouldn't be enough: with coloursClosed still set, colour() would enter
// nothing in the next pass.
void FreeColours(Vec& v) {
    v.colours.clear();
    v.coloursClosed = false;
}

}  // namespace vec
