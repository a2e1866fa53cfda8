// Drawing streams through the host's procedure: the binary form (written and read, older
// versions upgraded) and the older text form (read only). Streams are outside input: every
// size, count and kind is checked before a record is made from it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fm.h"

namespace figmgr {
namespace {

constexpr WORD kVersion = 0x0102;
// The position plus FMK_LINE gives the kind, so the order has to match the FMK_ constants.
const char* const kKindNames[] = {"LINE", "PERPLINE", "POLYLINE", "POLYGON", "RECT", "SQUARE", "RNDRECT", "RNDSQUARE",
                                  "OVAL", "CIRCLE", "ARC", "TEXT", "GROUP", "CHART", "METAFILE", "METAFILEIMG"};

// ---- writing

struct Writer {
    FMSTREAMPROC proc;
    bool put(const BYTE* p, unsigned n) {
        // Nothing to write counts as success, without a call to the procedure.
        if (n == 0) return true;
        std::vector<BYTE> copy(p, p + n);  // the procedure may send messages that move records
        return proc(copy.data(), WORD(n), WORD(n)) != 0;
    }
};

bool writeLevel(Writer& wr, WORD dr, int depth);

bool writeObject(Writer& wr, WORD h, int depth) {
    static unsigned left;
    Obj o = obj(h);
    if (!o || !walkStep(left, depth)) return false;
    unsigned size = o.head()->size;
    // A size below 16 would make size - 16 wrap to a huge length further down. A group needs two
    // bytes more, since its drawing handle lies at offset 28.
    if (size < 16 || size + 12u > o.cap || (o.p[0] == FMK_GROUP && size < 18)) return false;
    std::vector<BYTE> rec(o.p, o.p + size + 12);
    // Selection, hit and added marks belong to the session, so only the keep flag goes into the
    // stream.
    rec[1] &= FMF_KEEP;
    // Bytes 16 to 27 are left out, which is why a record takes size + 12 bytes in memory. A group
    // of size 18 occupies 30 bytes and writes 16 and then 2.
    if (!wr.put(rec.data(), 16) || !wr.put(rec.data() + 28, size - 16)) return false;
    if (o.p[0] != FMK_GROUP) return true;
    WORD sub = le::get16(rec.data() + 28);
    // The nested drawing follows its group record directly, with a header of its own. If it cannot
    // be written, the whole write fails, because the reader will expect it there.
    return depth < kMaxDepth && drawing(sub) && writeLevel(wr, sub, depth + 1);
}

bool writeHeader(Writer& wr, WORD dr, WORD count, const FMRECT& r, WORD size) {
    FMDRAWING* d = drawing(dr);
    if (!d) return false;
    BYTE b[22];
    // Starts from the drawing's own first 22 bytes, then replaces count, bounds and size, since a
    // stream of selected objects has other values than the drawing.
    std::memcpy(b, d, 22);
    le::put16(b + 8, count), le::put16(b + 10, 0);
    le::put16(b + 12, WORD(r.left)), le::put16(b + 14, WORD(r.top)), le::put16(b + 16, WORD(r.right)), le::put16(b + 18, WORD(r.bottom));
    le::put16(b + 20, size);
    return wr.put(b, 22);
}

// Handles are gathered before writing starts, so the count in the header and the objects that
// follow come from one list. Bottom-up order lets the reader restore the stacking by adding each
// object on top.
std::vector<WORD> liveBottomUp(WORD dr) {
    std::vector<WORD> v;
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD h = d ? d->bottom : 0; h && limit--;) {
        Obj o = obj(h);
        if (!o) break;
        if (!(o.p[1] & FMF_DELETED)) v.push_back(h);
        h = o.head()->above;
    }
    return v;
}

bool writeLevel(Writer& wr, WORD dr, int depth) {
    std::vector<WORD> all = liveBottomUp(dr);
    FMDRAWING* d = drawing(dr);
    if (!d || !writeHeader(wr, dr, WORD(all.size()), d->bounds, d->streamSize)) return false;
    for (WORD h : all)
        if (!writeObject(wr, h, depth)) return false;
    return true;
}

// ---- reading

struct Reader {
    FMSTREAMPROC proc;
    bool text = false;
    bool eof = false;

    bool read(BYTE* p, unsigned n) { return n == 0 || proc(p, WORD(n), WORD(n)) != 0; }
    int next() {
        if (eof) return -1;
        BYTE b = 0;
        // The end is remembered, so the procedure is not called again by next() after it has
        // reported failure.
        if (!proc(&b, 1, 1)) return eof = true, -1;
        return b;
    }
    static bool separator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // One token: up to `limit` characters, ended by a separator or the end of the stream.
    bool token(std::string& out, unsigned limit = 79) {
        out.clear();
        int c = next();
        while (separator(c)) c = next();
        if (c < 0) return false;
        out += char(c);
        // A separator that ends the token is consumed. A token stopped by limit consumes none, so
        // the characters after it start the next token.
        while (out.size() < limit) {
            c = next();
            if (c < 0 || separator(c)) break;
            out += char(c);
        }
        return true;
    }
    bool hex(BYTE& v) {
        std::string t;
        if (!token(t)) return false;
        unsigned x = 0;
        for (char ch : t) {
            // Stops at the first character that is not an upper-case hex digit, so "3f" gives 3.
            // Larger values keep their low byte, and a token without digits counts as 0.
            if (ch >= '0' && ch <= '9') x = x * 16 + unsigned(ch - '0');
            else if (ch >= 'A' && ch <= 'F') x = x * 16 + unsigned(ch - 'A' + 10);
            else break;
        }
        v = BYTE(x);
        return true;
    }
    bool dec(SHORT& v) {
        std::string t;
        if (!token(t)) return false;
        size_t i = 0;
        bool neg = !t.empty() && t[0] == '-';
        if (neg) ++i;
        unsigned x = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) x = x * 10 + unsigned(t[i] - '0');
        // Unsigned arithmetic makes large numbers wrap predictably: "-5" gives -5, and "40000"
        // gives -25536, which readObject turns back into 40000 when it takes the size as a WORD.
        v = SHORT(WORD(neg ? 0u - x : x));
        return true;
    }
    // A fixed string: one token up to its width, "_" for a blank, zero-padded.
    bool fixed(BYTE* at, unsigned width) {
        std::string t;
        if (!token(t, width)) return false;
        std::memset(at, 0, width);
        for (size_t i = 0; i < t.size() && i < width; ++i) at[i] = t[i] == '_' ? ' ' : BYTE(t[i]);
        return true;
    }
    bool real(BYTE* at) {
        std::string t;
        if (!token(t)) return false;
        float f = float(std::strtod(t.c_str(), nullptr));
        DWORD bits;
        std::memcpy(&bits, &f, 4);
        le::put32(at, bits);
        return true;
    }
};

// The rest of a stream header is read and dropped: bounds and sizes are not taken from outside.
struct Header {
    WORD count = 0, version = 0;
};

bool readHeader(Reader& rd, Header& h) {
    BYTE b[22] = {};
    if (!rd.text) {
        if (!rd.read(b, 22)) return false;
    } else {
        // Eight hex bytes and seven decimal words fill the same 22 bytes as the binary header, so
        // both forms share the offsets below.
        for (int i = 0; i < 8; ++i)
            if (!rd.hex(b[i])) return false;
        for (int i = 0; i < 7; ++i) {
            SHORT v;
            if (!rd.dec(v)) return false;
            le::put16(b + 8 + 2 * i, WORD(v));
        }
    }
    h.version = le::get16(b + 2), h.count = le::get16(b + 8);
    return true;
}

// The smallest record a kind may come in: older forms lack the outline points.
unsigned minRecord(int kind, bool old) {
    // These sizes end where the outline points would begin. upgrade() later brings the records to
    // 76, 112, 128 or 67 bytes.
    if (old) {
        switch (kind) {
        case FMK_RECT: case FMK_SQUARE: case FMK_OVAL: case FMK_CIRCLE: return 60;
        case FMK_RNDRECT: case FMK_RNDSQUARE: return 64;
        case FMK_ARC: return 50;
        default: break;
        }
    }
    return baseSize(kind);
}

bool headOk(int kind, unsigned size, bool old) {
    return kind >= FMK_LINE && kind <= FMK_DIB && size >= 16 && size + 12 >= minRecord(kind, old) && size + 12 <= 0xFFF0;
}

// Counts and texts must lie inside the record.
bool bodyOk(const std::vector<BYTE>& r) {
    unsigned long n = r.size();
    const BYTE* p = r.data();
    switch (p[0]) {
    // The point count at 35 is followed by four bytes per point, so two points need 45 bytes.
    case FMK_POLYLINE: return 37ul + 4ul * le::get16(p + 35) <= n;
    case FMK_POLYGON: return 54ul + 4ul * le::get16(p + 52) <= n;
    case FMK_CHART: {
        unsigned long a = le::get16(p + 28), b = le::get16(p + 30), c = le::get16(p + 36);
        // One real and one byte for each of the a * b cells, then three tables of strings. With a
        // = 2, b = 3 and c = 1 this is 54 + 30 + 80 + 60 + 40 = 264.
        return 54 + a * b * 5 + c * 80 + b * 20 + a * 20 <= n;
    }
    // A zero byte must occur from 83 on, so that the string ends inside the record.
    case FMK_TEXT: return std::find(r.begin() + 83, r.end(), BYTE(0)) != r.end();
    default: return true;
    }
}

bool textBody(Reader& rd, std::vector<BYTE>& r) {
    unsigned size = unsigned(r.size()) - 12;
    // D, H and F test this before they store, as the record was sized from the stream's own header
    // and may be too short for the fields.
    auto fits = [&](unsigned off, unsigned long bytes) { return off + bytes <= r.size(); };
    auto D = [&](unsigned off, unsigned n) {
        if (!fits(off, 2ul * n)) return false;
        for (unsigned i = 0; i < n; ++i) {
            SHORT v;
            if (!rd.dec(v)) return false;
            le::put16(&r[off + 2 * i], WORD(v));
        }
        return true;
    };
    auto H = [&](unsigned off, unsigned n) {
        if (!fits(off, n)) return false;
        for (unsigned i = 0; i < n; ++i)
            if (!rd.hex(r[off + i])) return false;
        return true;
    };
    auto F = [&](unsigned off, unsigned width) { return fits(off, width) && rd.fixed(&r[off], width); };
    switch (r[0]) {
    case FMK_LINE: case FMK_PERPLINE: return D(28, 4) && H(36, 7);
    // The order of the chain matters: the count is read, bodyOk checks that the record can hold
    // that many points, and only then is it used to read them.
    case FMK_POLYLINE: return H(28, 7) && D(35, 1) && bodyOk(r) && D(37, 2u * le::get16(&r[35]));
    case FMK_POLYGON: return H(28, 24) && D(52, 1) && bodyOk(r) && D(54, 2u * le::get16(&r[52]));
    case FMK_RECT: case FMK_SQUARE: case FMK_OVAL: case FMK_CIRCLE: return D(28, 4) && H(36, 24);
    case FMK_RNDRECT: case FMK_RNDSQUARE: return D(28, 4) && H(36, 24) && D(60, 2);
    case FMK_ARC: return D(28, 8) && H(44, 6);
    // The string takes what remains of the record: at size 100 the record has 112 bytes and 29 are
    // left from offset 83.
    case FMK_TEXT: return D(28, 4) && F(36, 32) && H(68, 1) && D(69, 1) && H(71, 12) && F(83, size - 71);
    case FMK_CHART: {
        if (!D(28, 13) || !bodyOk(r)) return false;
        unsigned a = le::get16(&r[28]), b = le::get16(&r[30]), c = le::get16(&r[36]);
        unsigned at = 54;
        for (unsigned i = 0; i < a * b; ++i, at += 4)
            if (!rd.real(&r[at])) return false;
        if (!H(at, a * b)) return false;
        at += a * b;
        for (auto [count, width] : {std::pair{c, 80u}, {b, 20u}, {a, 20u}})
            for (unsigned i = 0; i < count; ++i, at += width)
                if (!F(at, width)) return false;
        return true;
    }
    case FMK_METAFILEIMG:
        if (!D(28, 4)) return false;
        for (unsigned i = 36; i < r.size(); ++i) {
            // Raw bytes, not tokens: the separator after the last number is already consumed, so
            // the data starts with the next byte.
            int c = rd.next();
            if (c < 0) return false;
            r[i] = BYTE(c);
        }
        return true;
    default: return true;  // GROUP (its nested stream follows), METAFILE
    }
}

void putPt(BYTE* p, long x, long y) { le::put16(p, WORD(SHORT(x))), le::put16(p + 2, WORD(SHORT(y))); }

void setRecordSize(std::vector<BYTE>& r, unsigned n) {
    // Resizing can move the buffer, so callers must fetch r.data() again. The size field is kept
    // at 12 less than the length.
    r.resize(n, 0);
    le::put16(&r[2], WORD(n - 12));
}

// Older streams keep curves and corners only as rectangles: their outline points are made.
// `full` is a stream older than the current version; `points` also fills what a text
// stream does not carry.
void upgrade(std::vector<BYTE>& r, WORD version, bool full, bool points) {
    if (r.size() < 36) return;  // the kinds upgraded are all larger
    BYTE* p = r.data();
    long L = le::gets16(p + 28), T = le::gets16(p + 30), R = le::gets16(p + 32), B = le::gets16(p + 34);
    switch (p[0]) {
    case FMK_POLYGON:
        if (full) p[29] = 0;
        break;
    case FMK_RECT: case FMK_SQUARE:
        if (!points) break;
        setRecordSize(r, 76), p = r.data();
        putPt(p + 60, L, T), putPt(p + 64, R, T), putPt(p + 68, R, B), putPt(p + 72, L, B);
        if (full) p[37] = 0;
        break;
    case FMK_RNDRECT: case FMK_RNDSQUARE: {
        if (!points) break;
        setRecordSize(r, 128), p = r.data();
        // h and t set the control points 15 percent of the corner size from the edges: cw = 100
        // gives 15. T - ch and B + ch point inwards for positive ch when T is greater than B.
        long cw = le::gets16(p + 60), ch = le::gets16(p + 62), h = 3 * cw / 20, t = 3 * ch / 20;
        const long pts[16][2] = {{L, T - ch},      {L, T - t},      {L + h, T},      {L + cw, T},
                                 {R - cw, T},      {R - h, T},      {R, T - t},      {R, T - ch},
                                 {R, B + ch},      {R, B + t},      {R - h, B},      {R - cw, B},
                                 {L + cw, B},      {L + h, B},      {L, B + t},      {L, B + ch}};
        for (int i = 0; i < 16; ++i) putPt(p + 64 + 4 * i, pts[i][0], pts[i][1]);
        if (full) p[37] = 0;
        break;
    }
    case FMK_OVAL: case FMK_CIRCLE: {
        if (!points) break;
        setRecordSize(r, 112), p = r.data();
        // Signed differences make this work whichever of T and B is greater. A width of 400 gives
        // hx = 90 and mx = L + 200. The last of the 13 points repeats the first, closing four
        // curves that share their ends.
        long hy = 9 * (B - T) / 40, hx = 9 * (R - L) / 40, my = T + (B - T) / 2, mx = L + (R - L) / 2;
        const long pts[13][2] = {{L, my},      {L, T + hy}, {L + hx, T}, {mx, T}, {R - hx, T}, {R, T + hy}, {R, my},
                                 {R, B - hy},  {R - hx, B}, {mx, B},     {L + hx, B}, {L, B - hy}, {L, my}};
        for (int i = 0; i < 13; ++i) putPt(p + 60 + 4 * i, pts[i][0], pts[i][1]);
        if (full) p[37] = 0;
        break;
    }
    case FMK_ARC: {
        if (!points) break;
        setRecordSize(r, 67), p = r.data();
        p[50] = 0;
        long sx = le::gets16(p + 36), sy = le::gets16(p + 38), ex = le::gets16(p + 40), ey = le::gets16(p + 42);
        // Puts the two end points in a fixed order: they are swapped unless s lies on the top and
        // e on the left, or s on the bottom and e on the right.
        if (!(sy == T && ex == L) && (sy != B || ex != R)) std::swap(sx, ex), std::swap(sy, ey);
        putPt(p + 36, sx, sy), putPt(p + 40, ex, ey);
        putPt(p + 51, ex, ey);
        // The curve leaves e vertically and reaches s horizontally. From e = (0,0) to s =
        // (200,100) the control points are (0,55) and (90,100).
        putPt(p + 55, ex, ey + long(SHORT((sy - ey) * 11)) / 20);
        putPt(p + 59, ex + long(SHORT((sx - ex) * 9)) / 20, sy);
        putPt(p + 63, sx, sy);
        break;
    }
    case FMK_TEXT:
        if (!full) break;
        // Turns the other way round: 900 becomes 2700. Zero is left alone, as it would otherwise
        // become 3600.
        if (SHORT a = le::gets16(p + 79)) le::put16(p + 79, WORD(3600 - a));
        if (version == 0x0100) le::put16(p + 32, WORD(le::gets16(p + 8) - le::gets16(p + 4))), le::put16(p + 34, WORD(le::gets16(p + 10) - le::gets16(p + 6)));
        break;
    default: break;
    }
}

bool readObjects(Reader& rd, WORD dr, const Header& hd, int depth);

bool readLevel(Reader& rd, WORD dr, int depth) {
    Header hd;
    return readHeader(rd, hd) && readObjects(rd, dr, hd, depth);
}

// One object; 0 on failure, else its handle (kNone for one read only to be skipped).
constexpr WORD kSkipped = 0xFFFF;
WORD readObject(Reader& rd, WORD version, int depth) {
    bool old = version < kVersion;
    // The record is assembled here and copied to the heap only once it has passed its checks, so a
    // bad object leaves no half-filled record behind.
    std::vector<BYTE> r;
    int kind;
    unsigned size;
    if (!rd.text) {
        BYTE head[16];
        if (!rd.read(head, 16)) return 0;
        kind = head[0], size = le::get16(head + 2);
        if (!headOk(kind, size, old)) return 0;
        r.assign(size + 12, 0);
        std::memcpy(r.data(), head, 16);
        if (!rd.read(r.data() + 28, size - 16)) return 0;
    } else {
        std::string t;
        if (!rd.token(t)) return 0;
        kind = 0;
        for (int k = 0; k < 16; ++k)
            if (t == kKindNames[k]) kind = k + FMK_LINE;
        BYTE flags;
        SHORT w[5];
        if (!rd.hex(flags)) return 0;
        for (SHORT& v : w)
            if (!rd.dec(v)) return 0;
        size = WORD(w[0]);
        // Passes true whatever the version, because text streams carry no outline points for these
        // kinds.
        if (!headOk(kind, size, true)) return 0;
        r.assign(size + 12, 0);
        r[0] = BYTE(kind), r[1] = flags;
        le::put16(&r[2], WORD(size));
        for (int i = 0; i < 4; ++i) le::put16(&r[4 + 2 * i], WORD(w[1 + i]));
        for (int i = 0; i < 4; ++i)
            if (!rd.hex(r[12 + i])) return 0;
        if (!textBody(rd, r)) return 0;
    }
    // Binary records get their first body check here; for text forms this also catches a string
    // that filled its field and left no terminating zero.
    if (!bodyOk(r)) return 0;
    r[1] &= FMF_KEEP;
    std::fill(r.begin() + 12, r.begin() + 28, BYTE(0));  // links and the outer rectangle are ours
    upgrade(r, version, old, old || rd.text);
    WORD sub = 0;
    if (kind == FMK_GROUP) {
        if (depth >= kMaxDepth || !(sub = createDrawing())) return 0;
        // The nested drawing is read before the group's own record exists, so on failure there is
        // just this tree to free.
        if (!readLevel(rd, sub, depth + 1)) {
            freeDrawingTree(sub, depth + 1);
            return 0;
        }
        // The handle in the stream meant something only to the writer, so it is replaced by that
        // of the new drawing.
        le::put16(&r[28], sub);
        le::put16(&r[2], 18);
    }
    WORD h = kind == FMK_METAFILEIMG ? 0 : heapAlloc(WORD(r.size()));
    if (kind == FMK_METAFILEIMG) return kSkipped;
    if (!h) {
        if (sub) freeDrawingTree(sub, depth + 1);
        return 0;
    }
    Obj o = obj(h);
    std::memcpy(o.p, r.data(), r.size());
    if (sub) {
        // A group's rectangles come from its contents, which have to be recalculated first, and
        // not from the stream.
        recalcDrawing(sub);
        FMDRAWING* d = drawing(sub);
        o.head()->rect = d->bounds, o.head()->outer = d->outerBounds;
    } else {
        outerRect(o);
    }
    return h;
}

bool readObjects(Reader& rd, WORD dr, const Header& hd, int depth) {
    for (unsigned i = 0; i < hd.count; ++i) {
        WORD h = readObject(rd, hd.version, depth);
        if (!h) return false;
        if (h == kSkipped) continue;
        if (!addOnTop(dr, h)) {
            // Not linked to the drawing yet, so it has to be freed here. Objects added earlier
            // stay, and the caller decides about them: readObject frees a nested drawing,
            // readStream keeps what was read.
            freeTree(h);
            return false;
        }
        // Inside groups the added mark is cleared; at the top level whatever addOnTop set remains.
        if (depth) obj(h).p[1] &= BYTE(~FMF_ADDED);
    }
    return true;
}

void resetDrawing(WORD dr) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD h = d ? d->top : 0; h && limit--;) {
        Obj o = obj(h);
        if (!o || h == dr) break;
        // The link must be read before the object is freed.
        WORD next = o.head()->below;
        freeTree(h);
        h = next;
    }
    d = drawing(dr);
    if (!d) return;
    d->version = kVersion;
    d->top = d->bottom = d->count = d->selCount = d->selTop = d->selBottom = 0;
    d->bounds = d->outerBounds = emptyRect();
    d->streamSize = 22;
}

}  // namespace

BOOL writeStream(const Win& w, FMSTREAMPROC proc, bool selOnly) {
    if (!proc) return 0;
    commit(w.dr);
    Writer wr{proc};
    if (!selOnly) return writeLevel(wr, w.dr, 0);
    std::vector<WORD> sel;
    // Inserting at the front reverses the order of enumeration: 9, 5, 3 is written as 3, 5, 9.
    eachSelectedHandle(w.dr, [&](WORD h) { sel.insert(sel.begin(), h); });
    FMRECT r = emptyRect();
    bool first = true;
    for (WORD h : sel) unite(r, obj(h).head()->rect, first);
    if (!writeHeader(wr, w.dr, WORD(sel.size()), r, WORD(selStreamSize(w.dr)))) return 0;
    for (WORD h : sel)
        if (!writeObject(wr, h, 0)) return 0;
    return 1;
}

LONG selStreamSize(WORD dr) {
    LONG size = 22;
    eachSelectedHandle(dr, [&](WORD h) { size += objectSize(h); });
    return size;
}

BOOL readStream(const Win& w, FMSTREAMPROC proc) {
    if (!proc) return 0;
    BYTE look[3] = {};
    // A third argument of 0 looks at the bytes without moving on, so the header is later read from
    // its first byte.
    if (!proc(look, 3, 0)) return 0;
    Reader rd{proc};
    rd.text = !(look[0] == 'V' && look[1] == 'K');
    if (rd.text) {
        std::string a, b;
        if (!rd.token(a) || a != "IVR_METAFILE_FORMAT" || !rd.token(b) || b != "VERSION_2") return 0;
    }
    Header hd;
    if (!readHeader(rd, hd)) return 0;
    // Comes after the signature and header have been read, so a stream refused up to there leaves
    // the drawing as it was. From here on the old contents are gone, even if an object fails to
    // load.
    resetDrawing(w.dr);
    return readObjects(rd, w.dr, hd, 0);
}

}  // namespace figmgr
