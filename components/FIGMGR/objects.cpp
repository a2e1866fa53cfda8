// Drawing and object records: creation, duplication, bounds, attributes and point edits.
// Records are host-writable, so every count and handle read from one is checked.
#include <algorithm>

#include "fm.h"

namespace figmgr {

// Filled by LibMain, which refuses to load unless every entry binds, and emptied again by Wep.
FontApi g_font;

// Gives an empty Obj for a dead handle or a block too small for the common header. The pointer
// inside goes stale once the heap grows or the record is resized, so callers look the handle up
// again after such calls.
Obj obj(WORD h) {
    Obj o;
    BYTE* p = heapResolve(h);
    unsigned cap = heapCapacity(h);
    if (!p || cap < sizeof(FMOBJECT)) return o;
    o.h = h, o.p = p, o.cap = cap;
    return o;
}

// The capacity test comes before the two magic bytes are read. Object records have their kind in
// the first byte, so an object handle passed by mistake yields null.
FMDRAWING* drawing(WORD h) {
    BYTE* p = heapResolve(h);
    if (!p || heapCapacity(h) < sizeof(FMDRAWING) || p[0] != 'V' || p[1] != 'K') return nullptr;
    return reinterpret_cast<FMDRAWING*>(p);
}

// Smallest full record of a kind, with its fixed points; a rectangle is 60 + 4 * 4 = 76. A result
// of 0 marks an unknown kind, which createObject refuses.
unsigned baseSize(int kind) {
    static const unsigned kBase[] = {0, 0, 43, 43, 37, 54, 76, 76, 128, 128, 112, 112, 67, 84, 30, 54, 34, 36, 32};
    return kind >= 2 && kind <= 18 ? kBase[kind] : 0;
}

WORD createObject(int kind, WORD extra) {
    unsigned size = baseSize(kind) + extra;
    if (!baseSize(kind) || size > 0xFFF0) return 0;
    WORD h = heapAlloc(WORD(size));
    if (!h) return 0;
    BYTE* p = heapResolve(h);
    // heapAlloc does not clear reused space, so the record is zeroed here. The stored size leaves
    // out 12 bytes: a polyline with 12 extra bytes is 37 + 12 = 49 long and stores 37.
    std::memset(p, 0, size);
    p[0] = BYTE(kind);
    le::put16(p + 2, WORD(size - 12));
    return h;
}

FMRECT emptyRect() { return FMRECT{0, 0, 0, 0}; }

WORD createDrawing() {
    WORD h = heapAlloc(sizeof(FMDRAWING));
    if (!h) return 0;
    FMDRAWING* d = reinterpret_cast<FMDRAWING*>(heapResolve(h));
    std::memset(d, 0, sizeof *d);
    d->magic[0] = 'V', d->magic[1] = 'K';
    d->version = 0x0102;
    d->streamSize = 22;
    return h;
}

// The flag makes the first rectangle replace a, so a zeroed start value does not pull the union
// towards the origin.
void unite(FMRECT& a, const FMRECT& b, bool& first) {
    if (first) {
        a = b, first = false;
        return;
    }
    a.left = std::min(a.left, b.left), a.top = std::min(a.top, b.top);
    a.right = std::max(a.right, b.right), a.bottom = std::max(a.bottom, b.bottom);
}

BOOL canFill(int kind) {
    switch (kind) {
    case FMK_LINE: case FMK_PERPLINE: case FMK_POLYLINE: case FMK_ARC: case FMK_TEXT: case FMK_DIB: return 0;
    default: return 1;
    }
}

// Control points in record order (not TEXT): offset and checked count.
static int pointsAt(const Obj& o, unsigned& off) {
    // A count that does not fit the block gives 0 points, not a shortened list. A polyline
    // claiming 100 points needs 37 + 400 = 437 bytes, so in a 48-byte block it is refused.
    auto fits = [&](unsigned at, long n) { return n >= 0 && at + unsigned(n) * 4 <= o.cap ? int(n) : 0; };
    switch (o.p[0]) {
    case FMK_LINE: case FMK_PERPLINE: off = 28; return fits(28, 2);
    case FMK_POLYLINE: off = 37; return o.cap >= 37 ? fits(37, le::get16(o.p + 35)) : 0;
    case FMK_POLYGON: off = 54; return o.cap >= 54 ? fits(54, le::get16(o.p + 52)) : 0;
    case FMK_RECT: case FMK_SQUARE: off = 60; return fits(60, 4);
    case FMK_RNDRECT: case FMK_RNDSQUARE: off = 64; return fits(64, 16);
    case FMK_OVAL: case FMK_CIRCLE: off = 60; return fits(60, 13);
    case FMK_ARC: off = 51; return fits(51, 4);
    default: off = 0; return 0;
    }
}

int pointCount(const Obj& o) {
    unsigned off;
    return pointsAt(o, off);
}

// For a kind without points this is the start of the record, so check pointCount before using the
// result.
FMPOINT* points(const Obj& o) {
    unsigned off;
    pointsAt(o, off);
    return reinterpret_cast<FMPOINT*>(o.p + off);
}

// Needs at least one point, since the first one seeds the rectangle.
static FMRECT boundsOf(const FMPOINT* pt, int n) {
    FMRECT r{pt[0].x, pt[0].y, pt[0].x, pt[0].y};
    for (int i = 1; i < n; ++i) {
        SHORT x = pt[i].x, y = pt[i].y;  // points of a packed record: read by value
        r.left = std::min<SHORT>(r.left, x), r.right = std::max<SHORT>(r.right, x);
        r.top = std::min<SHORT>(r.top, y), r.bottom = std::max<SHORT>(r.bottom, y);
    }
    return r;
}

static unsigned penWidthOf(const Obj& o, bool& ends) {
    ends = false;
    switch (o.p[0]) {
    case FMK_LINE: case FMK_PERPLINE: ends = o.p[37] != 0; return o.p[36];
    case FMK_POLYLINE: ends = o.p[29] != 0; return o.p[28];
    case FMK_ARC: ends = o.cap > 50 && o.p[50] != 0; return o.p[44];
    case FMK_POLYGON: return o.p[28];
    case FMK_RECT: case FMK_SQUARE: case FMK_RNDRECT: case FMK_RNDSQUARE: case FMK_OVAL: case FMK_CIRCLE:
        return o.p[36];
    default: return 0;
    }
}

void outerRect(const Obj& o) {
    FMOBJECT* head = o.head();
    // A group has no pen of its own; its outer rectangle is copied from its sub-drawing.
    if (o.p[0] == FMK_GROUP) return;
    bool ends;
    long w = penWidthOf(o, ends);
    long e = w;
    // The division comes first, so the allowance for line ends grows in steps of 60 in width. A
    // line of width 20 gives 0 + 20 + 160 = 180, or 90 on each side; one of width 60 gives 160 +
    // 60 + 160 = 380, or 190. Without ends, the allowance is the pen width itself.
    if (ends) e = (o.p[0] == FMK_LINE || o.p[0] == FMK_PERPLINE) ? w / 60 * 160 + w + 160 : w / 60 * 120 + w + 120;
    if (o.cap < baseSize(o.p[0])) e = 0;
    // The sums are made in long and clamped, so an object near the edge of the 16-bit range does
    // not wrap to the other side.
    auto clamp = [](long v) { return SHORT(std::clamp(v, -32768L, 32767L)); };
    head->outer = {clamp(head->rect.left - e / 2), clamp(head->rect.top - e / 2), clamp(head->rect.right + e / 2),
                   clamp(head->rect.bottom + e / 2)};
}

void updateObject(const Win& w, WORD h, int depth) {
    Obj o = obj(h);
    if (!o || o.cap < baseSize(o.p[0])) return;
    FMOBJECT* head = o.head();
    switch (o.p[0]) {
    case FMK_LINE: case FMK_PERPLINE: {
        FMPOINT* pt = points(o);
        // A line's second point is itself moved by one unit, so its rectangle has neither zero
        // width nor zero height. The other shapes below keep their points and only have the
        // rectangle widened.
        if (pt[0].y == pt[1].y) pt[1].y = SHORT(pt[1].y + 1);
        if (pt[0].x == pt[1].x) pt[1].x = SHORT(pt[1].x + 1);
        head->rect = boundsOf(pt, 2);
        break;
    }
    case FMK_GROUP: {
        if (depth >= kMaxDepth) return;
        WORD sub = le::get16(o.p + 28);
        if (!drawing(sub)) return;
        recalcDrawing(sub, depth + 1);
        FMDRAWING* d = drawing(sub);
        // The object is looked up again because the recalculation may have moved the heap buffer.
        // Both rectangles come from the sub-drawing, so this case returns before outerRect.
        head = obj(h).head();
        head->rect = d->bounds, head->outer = d->outerBounds;
        return;
    }
    case FMK_TEXT: updateText(w, h); return;
    default: {
        int n = pointCount(o);
        // Kinds without control points, such as a metafile, keep the rectangle stored in the
        // record; only the outer one is refreshed.
        if (n <= 0) break;
        head->rect = boundsOf(points(o), n);
        if (head->rect.left == head->rect.right) head->rect.right = SHORT(head->rect.right + 1);
        if (head->rect.top == head->rect.bottom) head->rect.bottom = SHORT(head->rect.bottom + 1);
    }
    }
    outerRect(o);
}

LONG objectSize(WORD h, int depth) {
    // Static, so a whole recursive walk works on one counter. Together with the depth test and the
    // limit on the member list, this bounds the walk when records link back to themselves.
    static unsigned left;
    Obj o = obj(h);
    if (!o) return 0;
    LONG size = o.head()->size;
    if (o.p[0] == FMK_GROUP && o.cap >= 30 && depth < kMaxDepth && walkStep(left, depth)) {
        FMDRAWING* d = drawing(le::get16(o.p + 28));
        if (!d) return size;
        // 22 is the stream size of an empty drawing, as set in createDrawing. A 30-byte group with
        // two lines counts 18 + 22 + 31 + 31 = 102, since stored sizes leave out 12 bytes per
        // record.
        size += 22;
        unsigned limit = walkLimit();
        for (WORD m = d->top; m && limit--; m = obj(m).head()->below) {
            Obj mo = obj(m);
            if (!mo) break;
            if (!(mo.p[1] & FMF_DELETED)) size += objectSize(m, depth + 1);
        }
    }
    return size;
}

WORD duplicateObject(WORD h, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || depth >= kMaxDepth || !walkStep(left, depth)) return 0;
    // The stored size can be changed by the host, so it is held between the common header and the
    // block's real capacity before it decides how much to copy.
    unsigned size = std::min<unsigned>(o.head()->size + 12u, o.cap);
    size = std::max<unsigned>(size, sizeof(FMOBJECT));
    WORD n = heapAlloc(WORD(size));
    if (!n) return 0;
    // The allocation may have moved the source, so it is looked up again before the copy.
    o = obj(h);
    std::memcpy(heapResolve(n), o.p, size);
    if (o.p[0] == FMK_GROUP && size >= 30) {
        BYTE* np = heapResolve(n);
        // The byte copy also took over the source's sub-drawing handle. It is cleared so that two
        // groups do not own one drawing.
        le::put16(np + 28, 0);
        WORD sub = createDrawing();
        if (!sub) {
            heapFree(n);
            return 0;
        }
        le::put16(heapResolve(n) + 28, sub);
        FMDRAWING* from = drawing(le::get16(obj(h).p + 28));
        // Members are copied from bottom to top and each copy is put on top, which keeps the
        // stacking order: A, B, C from the bottom arrive as A, B, C.
        WORD m = from ? from->bottom : 0;
        unsigned limit = walkLimit();
        while (m && limit--) {
            Obj mo = obj(m);
            if (!mo) break;
            // Read before the recursive call, because duplicating the member can move the heap and
            // make mo stale.
            WORD up = mo.head()->above;
            if (!(mo.p[1] & FMF_DELETED)) {
                WORD c = duplicateObject(m, depth + 1);
                if (!c) {
                    // The new group already holds its sub-drawing, so freeing it as a tree also
                    // frees the members copied so far.
                    freeTree(n);
                    return 0;
                }
                addOnTop(sub, c);
                obj(c).p[1] &= BYTE(~(FMF_ADDED | FMF_SELECTED | FMF_WIDEHIT));
            }
            m = up;
        }
        FMDRAWING* d = drawing(sub);
        d->selCount = 0, d->selTop = d->selBottom = 0;
    }
    // a duplicate is unselected
    BYTE* np = heapResolve(n);
    // The other flags carry over, so a top-level copy of a record marked added or deleted is
    // marked so too. Offsets 16 and 18 are the selection links.
    np[1] &= BYTE(~(FMF_SELECTED | FMF_WIDEHIT));
    le::put16(np + 16, 0), le::put16(np + 18, 0);
    return n;
}

void freeDrawingTree(WORD dr, int depth) {
    FMDRAWING* d = drawing(dr);
    if (!d) return;
    WORD m = d->top;
    unsigned limit = walkLimit();
    while (m && limit--) {
        Obj mo = obj(m);
        if (!mo) break;
        // The link is saved first because freeTree gives the member's block back to the heap.
        WORD next = mo.head()->below;
        freeTree(m, depth + 1);
        m = next;
    }
    heapFree(dr);
}

void freeTree(WORD h, int depth) {
    Obj o = obj(h);
    if (!o) return;
    if (o.p[0] == FMK_GROUP && o.cap >= 30 && depth < kMaxDepth) {
        WORD sub = le::get16(o.p + 28);
        le::put16(o.p + 28, 0);  // a group inside itself is freed once
        freeDrawingTree(sub, depth);
    }
    heapFree(h);
}

// First member from the top that is not marked deleted, or 0 when there is none or the list breaks
// off.
static WORD topLiveMember(const Obj& o) {
    if (o.cap < 30) return 0;
    FMDRAWING* d = drawing(le::get16(o.p + 28));
    if (!d) return 0;
    unsigned limit = walkLimit();
    for (WORD m = d->top; m && limit--;) {
        Obj mo = obj(m);
        if (!mo) return 0;
        if (!(mo.p[1] & FMF_DELETED)) return m;
        m = mo.head()->below;
    }
    return 0;
}

// Reads one attribute straight from the record. A group answers with its topmost live member's
// value, descending through nested groups. A dead handle, a short record or a kind without the
// attribute gives the default: pen width 20, fill style 5, white fill background, otherwise 0.
LONG attrQuery(WORD h, UINT msg, int depth) {
    Obj o = obj(h);
    LONG def = msg == FM_GETPENWIDTH ? 20 : msg == FM_GETFILLSTYLE ? 5 : msg == FM_GETFILLBKCOLOR ? 0xFFFFFF : 0;
    if (!o) return def;
    int kind = o.p[0];
    if (kind == FMK_GROUP) {
        WORD m = depth < kMaxDepth ? topLiveMember(o) : 0;
        return m ? attrQuery(m, msg, depth + 1) : def;
    }
    if (o.cap < baseSize(kind)) return def;
    // Byte offsets into the record, with -1 for an attribute the kind lacks. They lie inside the
    // base size checked above, and must agree with those in applyPen and applyFill.
    int style = -1, width = -1, color = -1, ends = -1, fs = -1, fc = -1, fb = -1;
    switch (kind) {
    case FMK_LINE: case FMK_PERPLINE: style = 38, width = 36, color = 39, ends = 37; break;
    case FMK_POLYLINE: style = 30, width = 28, color = 31, ends = 29; break;
    case FMK_POLYGON: style = 29, width = 28, color = 30, fs = 42, fc = 34, fb = 38; break;
    case FMK_RECT: case FMK_SQUARE: case FMK_RNDRECT: case FMK_RNDSQUARE: case FMK_OVAL: case FMK_CIRCLE:
        style = 37, width = 36, color = 38, fs = 50, fc = 42, fb = 46;
        break;
    case FMK_ARC: style = 45, width = 44, color = 46, ends = 50; break;
    default: break;
    }
    switch (msg) {
    case FM_GETPENSTYLE: return style < 0 ? def : o.p[style];
    case FM_GETPENWIDTH: return width < 0 ? def : o.p[width];
    case FM_GETPENCOLOR: return color < 0 ? def : LONG(le::get32(o.p + color));
    case FM_GETLINEENDS: return ends < 0 ? def : o.p[ends];
    case FM_GETFILLSTYLE: return fs < 0 ? def : le::get16(o.p + fs);
    case FM_GETFILLCOLOR: return fc < 0 ? def : LONG(le::get32(o.p + fc));
    case FM_GETFILLBKCOLOR: return fb < 0 ? def : LONG(le::get32(o.p + fb));
    default: return def;
    }
}

template <class F>
static void eachLiveMember(const Obj& o, F f) {
    if (o.cap >= 30) eachLiveIn(le::get16(o.p + 28), f);
}

// Called after the members have changed, since a new pen width alters their outer rectangles and
// so the group's. The handle is looked up again after the recalculation, as in updateObject.
static void groupRectsFromSub(WORD h, int depth) {
    Obj o = obj(h);
    WORD sub = le::get16(o.p + 28);
    if (!drawing(sub)) return;
    recalcDrawing(sub, depth + 1);
    o = obj(h);
    o.head()->rect = drawing(sub)->bounds;
    o.head()->outer = drawing(sub)->outerBounds;
}

BOOL applyPen(HWND hwnd, WORD h, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || depth >= kMaxDepth || !walkStep(left, depth)) return 0;
    BYTE style = BYTE(GetWindowWord(hwnd, 14)), width = BYTE(GetWindowWord(hwnd, 16));
    BYTE ends = BYTE(GetWindowWord(hwnd, 18));
    // A window word holds 16 bits, so the colour is split with its low half first: 0x2211 at 20
    // and 0x0033 at 22 give 0x00332211.
    DWORD color = DWORD(GetWindowWord(hwnd, 20)) | DWORD(GetWindowWord(hwnd, 22)) << 16;
    int kind = o.p[0];
    if (kind == FMK_GROUP) {
        eachLiveMember(o, [&](WORD m) { applyPen(hwnd, m, depth + 1); });
        groupRectsFromSub(h, depth);
        return 1;
    }
    if (o.cap < baseSize(kind)) return 0;
    auto put = [&](int s, int w, int c, int e) {
        o.p[s] = style, o.p[w] = width, le::put32(o.p + c, color);
        if (e >= 0) o.p[e] = ends;
    };
    switch (kind) {
    case FMK_LINE: case FMK_PERPLINE: put(38, 36, 39, 37); break;
    case FMK_POLYLINE: put(30, 28, 31, 29); break;
    case FMK_POLYGON: put(29, 28, 30, -1); break;
    case FMK_RECT: case FMK_SQUARE: case FMK_RNDRECT: case FMK_RNDSQUARE: case FMK_OVAL: case FMK_CIRCLE:
        put(37, 36, 38, -1);
        break;
    case FMK_ARC: put(45, 44, 46, 50); break;
    // Kinds without a pen count as handled and stay unchanged; 0 is kept for a bad handle, a short
    // record or a walk that hit its limits.
    default: return 1;
    }
    // The points have not moved, so only the outer rectangle depends on the new pen.
    outerRect(o);
    return 1;
}

BOOL applyFill(HWND hwnd, WORD h, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || depth >= kMaxDepth || !walkStep(left, depth)) return 0;
    WORD style = GetWindowWord(hwnd, 24);
    DWORD fc = DWORD(GetWindowWord(hwnd, 26)) | DWORD(GetWindowWord(hwnd, 28)) << 16;
    DWORD fb = DWORD(GetWindowWord(hwnd, 30)) | DWORD(GetWindowWord(hwnd, 32)) << 16;
    int kind = o.p[0];
    if (kind == FMK_GROUP) {
        eachLiveMember(o, [&](WORD m) { applyFill(hwnd, m, depth + 1); });
        groupRectsFromSub(h, depth);
        return 1;
    }
    if (o.cap < baseSize(kind)) return 0;
    // Start of the FMCLOSEDATTR part, with the fill colours at +6 and +10 and the style at +14.
    // For a polygon these are 34, 38 and 42; the kinds from FMK_RECT to FMK_CIRCLE are consecutive
    // and share offset 36.
    int at = kind == FMK_POLYGON ? 28 : (kind >= FMK_RECT && kind <= FMK_CIRCLE) ? 36 : -1;
    if (at < 0) return 1;
    le::put32(o.p + at + 6, fc), le::put32(o.p + at + 10, fb), le::put16(o.p + at + 14, style);
    outerRect(o);
    return 1;
}

unsigned textLength(const Obj& o) {
    if (o.cap <= 83) return 0;
    const BYTE* t = o.p + 83;
    // The text ends at its zero byte or at the end of the record, whichever comes first, so a
    // missing terminator cannot lead the scan past the block.
    unsigned max = std::min<unsigned>(o.cap, o.head()->size + 12u);
    unsigned n = 0;
    while (83 + n < max && t[n]) ++n;
    return n;
}

BOOL enumPoints(const Win& w, WORD h, FMPOINTPROC proc) {
    Obj o = obj(h);
    if (!o || !proc) return 0;
    if (o.cap < baseSize(o.p[0])) return 1;
    if (o.p[0] == FMK_TEXT) return enumTextPoints(w, h, proc);
    int n = pointCount(o);
    // These two kinds store 13 points, but the procedure is offered the first 12.
    if (o.p[0] == FMK_OVAL || o.p[0] == FMK_CIRCLE) n = std::min(n, 12);
    for (int i = 0; i < n; ++i) {
        Obj cur = obj(h);  // the procedure may send messages
        if (!cur || pointCount(cur) <= i) break;
        // The procedure gets a local copy, which stays valid if its messages move the heap. The
        // record is looked up again afterwards and the point stored, even when the procedure
        // returns 0 to stop.
        FMPOINT pt = points(cur)[i];
        int r = proc(h, &pt);
        cur = obj(h);
        if (!cur || pointCount(cur) <= i) break;
        points(cur)[i] = pt;
        if (!r) break;
    }
    return 1;
}

BOOL setPoint(WORD h, int index, FMPOINT pt) {
    Obj o = obj(h);
    if (!o || o.p[0] < FMK_LINE || o.p[0] > FMK_ARC || o.cap < baseSize(o.p[0])) return 0;
    int n = pointCount(o);
    if (index < 0 || index >= n) return 0;
    points(o)[index] = pt;
    // Point 12 closes the curve and must equal point 0. The rectangles are not refreshed here, so
    // the caller has to run updateObject.
    if ((o.p[0] == FMK_OVAL || o.p[0] == FMK_CIRCLE) && index == 0) points(o)[12] = pt;
    return 1;
}

// elem is a 4-byte point for a polyline or polygon and a single byte for text. It must lie outside
// the heap, because it is read after heapResize has released the old block.
BOOL insertElement(const Win& w, WORD h, int index, const void* elem) {
    Obj o = obj(h);
    if (!o || !elem || o.cap < baseSize(o.p[0])) return 0;
    int kind = o.p[0];
    if (kind == FMK_POLYLINE || kind == FMK_POLYGON) {
        int n = pointCount(o);
        unsigned countAt = kind == FMK_POLYLINE ? 35 : 52;
        // A count refused by pointsAt comes back as 0, differs from the stored one and ends the
        // edit. An index equal to n appends.
        if (n != le::get16(o.p + countAt) || index < 0 || index > n || n >= 0x3FF0) return 0;
        // Uses the larger of the stored size and what the points need. A polyline with 3 points
        // goes from 37 + 12 = 49 to 53 bytes and then stores 41.
        unsigned size = std::max<unsigned>(o.head()->size + 12u, countAt + 2 + unsigned(n) * 4);
        if (size + 4 > 0xFFF0 || !heapResize(h, WORD(size + 4))) return 0;
        o = obj(h);
        if (!o) return 0;
        FMPOINT* pt = points(o);
        std::memmove(pt + index + 1, pt + index, size_t(n - index) * 4);
        std::memcpy(pt + index, elem, 4);
        le::put16(o.p + countAt, WORD(n + 1));
        o.head()->size = WORD(size + 4 - 12);
    } else if (kind == FMK_TEXT) {
        unsigned len = textLength(o);
        if (index < 0 || unsigned(index) > len) return 0;
        unsigned size = std::max<unsigned>(o.head()->size + 12u, 84 + len);
        if (size + 1 > 0xFFF0 || !heapResize(h, WORD(size + 1))) return 0;
        o = obj(h);
        if (!o) return 0;
        BYTE* t = o.p + 83;
        // The count includes the terminator: inserting at 1 in "abc" moves the 3 bytes of "bc" and
        // its zero.
        std::memmove(t + index + 1, t + index, len + 1 - index);
        t[index] = *static_cast<const BYTE*>(elem);
        o.head()->size = WORD(size + 1 - 12);
    } else {
        return 0;
    }
    updateObject(w, h);
    return 1;
}

// Returns 1 when the element is gone, 0 when the request is refused and 2 when a polyline or
// polygon has no point to spare. The record is made consistent before the block shrinks.
int deleteElement(const Win& w, WORD h, int index) {
    Obj o = obj(h);
    if (!o || o.cap < baseSize(o.p[0])) return 0;
    int kind = o.p[0];
    unsigned size = o.head()->size + 12u;
    if (kind == FMK_POLYLINE || kind == FMK_POLYGON) {
        int n = pointCount(o);
        unsigned countAt = kind == FMK_POLYLINE ? 35 : 52;
        // Tested before the index, so a two-point shape answers 2 even for an index out of range.
        if (n <= 2) return 2;
        size = std::max<unsigned>(size, countAt + 2 + unsigned(n) * 4);
        if (n != le::get16(o.p + countAt) || index < 0 || index >= n) return 0;
        FMPOINT* pt = points(o);
        std::memmove(pt + index, pt + index + 1, size_t(n - index - 1) * 4);
        le::put16(o.p + countAt, WORD(n - 1));
        o.head()->size = WORD(size - 4 - 12);
        updateObject(w, h);
        // The result can be ignored: if no smaller block is found, the old one still holds the
        // whole record. With 4 points a polygon shrinks from 54 + 16 = 70 to 66 bytes.
        heapResize(h, WORD(size - 4));
        return 1;
    }
    if (kind == FMK_TEXT) {
        unsigned len = textLength(o);
        if (index < 0 || unsigned(index) >= len) return 0;
        size = std::max<unsigned>(size, 84 + len);
        BYTE* t = o.p + 83;
        // Moves the terminator along: deleting at 1 in "abc" moves 2 bytes, "c" and its zero.
        std::memmove(t + index, t + index + 1, len - index);
        o.head()->size = WORD(size - 1 - 12);
        updateObject(w, h);
        heapResize(h, WORD(size - 1));
        return 1;
    }
    return 0;
}

}  // namespace figmgr
