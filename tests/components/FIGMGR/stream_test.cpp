// Drawing streams: golden bytes, round trips, older binary and text streams upgraded, and
// damaged streams refused with the objects read so far kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fm.h"
#include "fmhost.h"

namespace {

// A test-side writer of stream bytes.
struct Bytes {
    // The bytes so far. The writers below append to them and return the object, so calls can be
    // chained in stream order.
    std::vector<BYTE> b;
    Bytes& u8(int v) { return b.push_back(BYTE(v)), *this; }
    // Low byte first. Negative values work too: -240 becomes 10 FF in hex.
    Bytes& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u32(DWORD v) { return u16(int(v & 0xFFFF)).u16(int(v >> 16)); }
    Bytes& rect(int l, int t, int r, int bt) { return u16(l).u16(t).u16(r).u16(bt); }
    Bytes& zeros(int n) {
        while (n-- > 0) u8(0);
        return *this;
    }
    Bytes& add(const Bytes& o) { return b.insert(b.end(), o.b.begin(), o.b.end()), *this; }
    // A header: magic, version, two handles, count, selected, rect, size.
    static Bytes header(int version, int count, int size = 0) {
        // The fields add up to 22 bytes: version at 2, handles at 4 and 6, count at 8, selected
        // count at 10, rectangle at 12 and size at 20. The tests below index the stream by these
        // offsets.
        Bytes h;
        h.u8('V').u8('K').u16(version).u16(0).u16(0).u16(count).u16(0).rect(0, 0, 0, 0).u16(size);
        return h;
    }
    // An object head for a body of n bytes (size = n + 16).
    static Bytes head(int kind, int bodyBytes, int l = 0, int t = 0, int r = 10, int bt = 10) {
        // The head is 16 bytes: kind at 0, flags at 1, size at 2, rectangle at 4, two handles at
        // 12 and 14. The size includes the head, so a line's 15-byte body gives 31.
        Bytes h;
        h.u8(kind).u8(0).u16(bodyBytes + 16).rect(l, t, r, bt).u16(0).u16(0);
        return h;
    }
    static Bytes line(int x1, int y1, int x2, int y2) {
        // The end points double as the bounding rectangle, so callers pass the upper left end
        // first.
        Bytes o = head(FMK_LINE, 15, x1, y1, x2, y2);
        o.u16(x1).u16(y1).u16(x2).u16(y2).u8(20).u8(0).u8(0).u32(0);
        return o;
    }
    // Closed-shape attributes with pen width, pen style and a solid fill.
    Bytes& closed(int width, int style) { return u8(width).u8(style).u32(0).u32(0xFF).u32(0xFFFFFF).u16(5).zeros(8); }
};

// Reads the i-th point of a packed run of signed 16-bit x, y pairs. The runs may start at odd
// offsets, such as 51 in an arc, hence the bytewise getters.
FMPOINT pt(const BYTE* p, int i) { return FMPOINT{le::gets16(p + 4 * i), le::gets16(p + 4 * i + 2)}; }
bool eq(FMPOINT a, long x, long y) { return a.x == x && a.y == y; }

// The bytes with the writer's handles (header words 4 and 6, object words 12 and 14) blanked.
std::vector<BYTE> withoutHandles(std::vector<BYTE> s);

// Steps through a stream and blanks the handles in place. The position is shared by the recursive
// calls, so a nested drawing continues where its group's record ended.
struct Walk {
    std::vector<BYTE>& s;
    size_t at = 0;
    // Handles one header and the objects it counts. It gives false when a header or an object head
    // does not fit; a body that runs past the end shows up as a wrong final position, which the
    // caller compares with the size.
    bool level() {
        if (at + 22 > s.size()) return false;
        for (int i = 4; i < 8; ++i) s[at + size_t(i)] = 0;
        unsigned n = le::get16(&s[at + 8]);
        at += 22;
        for (unsigned i = 0; i < n; ++i) {
            if (at + 16 > s.size()) return false;
            BYTE kind = s[at];
            unsigned size = le::get16(&s[at + 2]);
            for (int k = 12; k < 16; ++k) s[at + size_t(k)] = 0;
            if (kind == FMK_GROUP) {
                for (int k = 16; k < 18; ++k) s[at + size_t(k)] = 0;  // the writer's sub-drawing handle
                at += size;
                // A group's own record holds no members: its sub-drawing, with a header of its
                // own, comes right after it and before the group's next sibling.
                if (!level()) return false;
            } else {
                at += size;
            }
        }
        return true;
    }
};

// The stream is taken by value, so the caller's bytes keep their handles. Two windows hand out
// different handles for equal drawings, and blanking them lets the streams be compared.
std::vector<BYTE> withoutHandles(std::vector<BYTE> s) {
    Walk w{s};
    EXPECT_TRUE(w.level());
    EXPECT_EQ(w.at, s.size());
    return s;
}

}  // namespace

TEST(FigMgrStream, OneLineGolden) {
    FmWindow w;
    FmBuilder b{w};
    // The end styles 0x21 are the third attribute here, but in the stream they come before the pen
    // style.
    WORD h = b.line({100, 200}, {300, 400}, {20, 0, 0x21, 0x00123456});
    LRESULT ok = 0;
    std::vector<BYTE> s = fmWrite(w, FM_WRITE, &ok);
    EXPECT_EQ(ok, 1);
    Bytes want = Bytes::header(0x0102, 1, 53);
    // the header keeps the writer's handles and the drawing's rectangle
    want.b[4] = BYTE(h), want.b[5] = BYTE(h >> 8), want.b[6] = BYTE(h), want.b[7] = BYTE(h >> 8);
    // Cuts the zero rectangle and size off the header, keeping bytes 0 to 11, so that the real
    // values can be appended. The total is 22 + 31 = 53.
    want.b.resize(12);
    want.rect(100, 200, 300, 400).u16(53);
    want.u8(FMK_LINE).u8(0).u16(31).rect(100, 200, 300, 400).u16(0).u16(0);
    want.u16(100).u16(200).u16(300).u16(400).u8(20).u8(0x21).u8(0).u32(0x00123456);
    EXPECT_EQ(s, want.b);
    // The writer calls back once for the header, once for the object's 16-byte head and once for
    // its 15-byte body.
    std::vector<std::pair<WORD, WORD>> calls = {{22, 22}, {16, 16}, {15, 15}};
    EXPECT_EQ(fmStream().calls, calls);
    // only the keep flag is written, and the record keeps its own flags
    w.send(FM_SELECTOBJECT, h);
    w.send(FM_SETKEEPFLAG, h);
    s = fmWrite(w);
    // Byte 23 is the flags byte of the first object: 22 bytes of header and one for the kind.
    EXPECT_EQ(s[23], FMF_KEEP);
    EXPECT_EQ(s[10], 0) << "the selected count is written as 0";
    EXPECT_EQ(w.head(h)->flags, FMF_KEEP | FMF_SELECTED);
    EXPECT_EQ(w.dr()->selCount, 1);
}

TEST(FigMgrStream, GroupOfTwoLinesBySelection) {
    FmWindow w;
    FmBuilder b{w};
    b.rect({0, 0, 50, 50});  // not selected: not written
    WORD l1 = b.line({0, 0}, {100, 100}), l2 = b.line({200, 0}, {300, 100});
    w.send(FM_SELECTOBJECT, l1), w.send(FM_SELECTOBJECT, l2);
    ASSERT_EQ(w.send(FM_GROUP), 1);
    // In order: the outer header, the group's head with its 2-byte body, the nested header and two
    // lines, 124 bytes in all.
    EXPECT_EQ(w.send(FM_GETSELSTREAMSIZE), 22 + 18 + 22 + 31 + 31);
    LRESULT ok = 0;
    std::vector<BYTE> s = fmWrite(w, FM_WRITESEL, &ok);
    EXPECT_EQ(ok, 1);
    ASSERT_EQ(s.size(), 124u);
    EXPECT_EQ(le::get16(&s[8]), 1);
    EXPECT_EQ(le::get16(&s[20]), 124);
    // The header's rectangle encloses just what is written, from 0 to 300 across.
    EXPECT_EQ(le::gets16(&s[12]), 0);
    EXPECT_EQ(le::gets16(&s[16]), 300);
    EXPECT_EQ(s[22], FMK_GROUP);
    EXPECT_EQ(le::get16(&s[24]), 18);
    // The nested header starts at 22 + 18 = 40 and its first line at 40 + 22 = 62; the second
    // follows 31 bytes later at 93. Adding 16 to either skips the head and reaches x1.
    EXPECT_EQ(s[40], 'V');
    EXPECT_EQ(le::get16(&s[48]), 2) << "the nested header counts the two lines";
    EXPECT_EQ(s[62], FMK_LINE);
    EXPECT_EQ(s[93], FMK_LINE);
    EXPECT_EQ(le::gets16(&s[62 + 16]), 0) << "bottom member first";
    EXPECT_EQ(le::gets16(&s[93 + 16]), 200);
    // The unselected rectangle and the group.
    EXPECT_EQ(w.send(FM_GETCOUNT), 2) << "the drawing is not changed";
}

TEST(FigMgrStream, EveryKindWritesReadsAndWritesAgainAlike) {
    FmWindow a, c;
    fmBuildSampler(a);
    std::vector<BYTE> first = fmWrite(a);
    ASSERT_EQ(fmRead(c, first), 1);
    EXPECT_EQ(c.send(FM_GETCOUNT), a.send(FM_GETCOUNT));
    std::vector<BYTE> second = fmWrite(c);
    // Equal bytes after a second pass show that reading lost nothing that writing would put out,
    // apart from the handles.
    EXPECT_EQ(withoutHandles(second), withoutHandles(first));
    // every kind came through
    std::vector<int> kinds;
    for (WORD h : c.order()) kinds.push_back(c.head(h)->kind);
    for (int k : {2, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 18}) EXPECT_NE(std::count(kinds.begin(), kinds.end(), k), 0) << k;
    // objects read are added: undo takes them all away
    FmWindow d;
    ASSERT_EQ(fmRead(d, first), 1);
    d.send(FM_UNDO);
    EXPECT_EQ(d.send(FM_GETCOUNT), 0);
}

TEST(FigMgrStream, ReadFreesWhatTheResetDrops) {
    FmWindow a, c;
    fmBuildSampler(a);
    fmBuildSampler(c);
    std::vector<BYTE> s = fmWrite(a);
    // Both windows hold the same sampler, so replacing one with the other must leave the number of
    // handles as it was. A higher number would mean that dropped objects were kept.
    unsigned before = figmgr::heapHandlesInUse();
    ASSERT_EQ(fmRead(c, s), 1);
    EXPECT_EQ(figmgr::heapHandlesInUse(), before) << "the dropped objects went back to the heap";
    EXPECT_EQ(c.dr()->version, 0x0102);
    EXPECT_EQ(c.send(FM_GETSELCOUNT), 0);
}

TEST(FigMgrStream, RefusedStartChangesNothing) {
    FmWindow w;
    FmBuilder{w}.line({0, 0}, {10, 10});
    // These fail at different points: a wrong second letter, the right word with another version,
    // a foreign word and no bytes at all.
    for (std::string bad : {std::string("XY"), std::string("VX garbage"), std::string("IVR_METAFILE_FORMAT VERSION_3 ..."),
                            std::string("NOT_A_STREAM"), std::string()}) {
        EXPECT_EQ(fmRead(w, bad), 0) << bad;
        EXPECT_EQ(w.send(FM_GETCOUNT), 1) << bad;
    }
    // a header that cannot be read also leaves the drawing as it was
    EXPECT_EQ(fmRead(w, std::vector<BYTE>{'V', 'K', 2, 1}), 0);
    EXPECT_EQ(fmRead(w, std::string("IVR_METAFILE_FORMAT VERSION_2 56 4B")), 0);
    EXPECT_EQ(w.send(FM_GETCOUNT), 1);
}

TEST(FigMgrStream, OldBinaryShapesGetTheirOutlinePoints) {
    const int L = 1000, T = 2000, R = 3000, B = 2800;
    // An old oval's body is 8 bytes of rectangle and 24 of attributes, without outline points. The
    // upgrade has to append them: 16 + 32 + 13 x 4 = 100 bytes, the size expected below.
    Bytes oval = Bytes::head(FMK_OVAL, 32, L, T, R, B);
    oval.rect(L, T, R, B).closed(20, 3);
    Bytes rect = Bytes::head(FMK_RECT, 32, L, T, R, B);
    rect.rect(L, T, R, B).closed(20, 2);
    Bytes rnd = Bytes::head(FMK_RNDRECT, 36, L, T, R, B);
    rnd.rect(L, T, R, B).closed(20, 1).u16(400).u16(200);
    Bytes poly = Bytes::head(FMK_POLYGON, 26 + 12, L, T, R, B);
    poly.closed(20, 4).u16(3).u16(L).u16(T).u16(R).u16(T).u16(R).u16(B);
    // 55 fixed bytes and the string "Hi" with its zero make 58. The extent of 99 x 99 is
    // deliberately unlike the rectangle's 500 x 200, so the test can tell which one is kept.
    Bytes text = Bytes::head(FMK_TEXT, 84 - 28 + 2, 10, 20, 510, 220);
    text.u16(10).u16(20).u16(99).u16(99).zeros(32).u8(0).u16(100).u32(0).u8(0).u8(0).u16(0).u16(900).u16(0).u8('H').u8('i').u8(0);
    Bytes s = Bytes::header(0x0100, 5);
    s.add(oval).add(rect).add(rnd).add(poly).add(text);
    FmWindow w;
    ASSERT_EQ(fmRead(w, s.b), 1);
    // The stream runs from bottom to top, so the oval written first is o[4] and the text written
    // last is o[0].
    std::vector<WORD> o = w.order();  // top first
    ASSERT_EQ(o.size(), 5u);
    // In memory the head takes 28 bytes, 12 more than in the stream. A stream offset of 48, the
    // end of the old oval, is therefore 60 here.
    BYTE* po = w.ptr(o[4]);
    EXPECT_EQ(w.send(FM_GETOBJECTSIZE, o[4]), 100);
    // With a height of 800 and a width of 2000, hy = 180, hx = 450 and the centre is (2000, 2400).
    // The outline starts at (1000, 2400), then (1000, 2180), (1450, 2000) and (2000, 2000). Four
    // cubics that share their ends need 13 points, the last equal to the first.
    const long hy = 9 * (B - T) / 40, hx = 9 * (R - L) / 40, my = T + (B - T) / 2, mx = L + (R - L) / 2;
    const long want[13][2] = {{L, my}, {L, T + hy}, {L + hx, T}, {mx, T}, {R - hx, T}, {R, T + hy}, {R, my},
                              {R, B - hy}, {R - hx, B}, {mx, B}, {L + hx, B}, {L, B - hy}, {L, my}};
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(eq(pt(po + 60, i), want[i][0], want[i][1])) << i;
    // The stream had style 3 here; versions before 0x0102 lose the pen style when read.
    EXPECT_EQ(po[37], 0) << "pen style";
    BYTE* pr = w.ptr(o[3]);
    EXPECT_EQ(w.send(FM_GETOBJECTSIZE, o[3]), 64);
    EXPECT_TRUE(eq(pt(pr + 60, 0), L, T) && eq(pt(pr + 60, 1), R, T) && eq(pt(pr + 60, 2), R, B) && eq(pt(pr + 60, 3), L, B));
    BYTE* pn = w.ptr(o[2]);
    EXPECT_EQ(w.send(FM_GETOBJECTSIZE, o[2]), 116);
    // h = 60 and t = 30 are 3/20 of the corner's width and height.
    const long h = 3 * 400 / 20, t = 3 * 200 / 20;
    EXPECT_TRUE(eq(pt(pn + 64, 0), L, T - 200) && eq(pt(pn + 64, 1), L, T - t) && eq(pt(pn + 64, 2), L + h, T));
    EXPECT_TRUE(eq(pt(pn + 64, 8), R, B + 200) && eq(pt(pn + 64, 15), L, B + 200));
    // A polygon has no rectangle before its attributes, so its pen style is at 28 + 1 instead of
    // 37.
    EXPECT_EQ(w.ptr(o[1])[29], 0) << "a polygon's pen style";
    BYTE* pt2 = w.ptr(o[0]);
    // 900 in the stream becomes 3600 - 900 = 2700.
    EXPECT_EQ(le::gets16(pt2 + 79), 2700) << "angles turn the other way";
    EXPECT_EQ(le::gets16(pt2 + 32), 500) << "version 0x0100: the extent is the rectangle's";
    EXPECT_EQ(le::gets16(pt2 + 34), 200);
    // outer rectangles were made; the stream's rectangles kept
    EXPECT_EQ(w.head(o[4])->outer.left, L - 10);
    // After the upgrade the drawing carries the current version, whatever the stream said.
    EXPECT_EQ(w.send(FM_GETVERSION), 0x0102);
}

// In each case the expected S and E are worked out first, then compared with the stored ends and
// with the four curve points, which run from E to S.
TEST(FigMgrStream, OldArcsExchangeTheirEndsByTheRule) {
    const int L = 0, T = 0, R = 1000, B = 1000;
    struct Case {
        int sx, sy, ex, ey;
        bool swapped;
    } cases[] = {
        {500, T, L, 500, false},   // S on the top and E on the left: kept
        {500, 300, 700, 800, true}, // S.y off the bottom: exchanged
        {500, B, 700, 800, true},   // S.y on the bottom, E.x off the right: exchanged
        {500, B, R, 800, false},    // S.y on the bottom and E.x on the right: kept
    };
    for (const Case& k : cases) {
        Bytes arc = Bytes::head(FMK_ARC, 22, L, T, R, B);
        arc.rect(L, T, R, B).u16(k.sx).u16(k.sy).u16(k.ex).u16(k.ey).u8(20).u8(0).u32(0);
        Bytes s = Bytes::header(0x0101, 1);
        s.add(arc);
        FmWindow w;
        ASSERT_EQ(fmRead(w, s.b), 1);
        WORD h = WORD(w.send(FM_GETTOP));
        BYTE* p = w.ptr(h);
        // The old record of 38 bytes grows by one byte at 50, expected to be 0, and by four points
        // at 51: 38 + 1 + 16 = 55.
        EXPECT_EQ(w.send(FM_GETOBJECTSIZE, h), 55);
        long sx = k.swapped ? k.ex : k.sx, sy = k.swapped ? k.ey : k.sy, ex = k.swapped ? k.sx : k.ex,
             ey = k.swapped ? k.sy : k.ey;
        EXPECT_TRUE(eq(pt(p + 36, 0), sx, sy)) << k.sx << "," << k.sy;
        EXPECT_TRUE(eq(pt(p + 51, 0), ex, ey));
        // The inner points lie 11/20 of the way from E to S in y and 9/20 in x. For the first case
        // S = (500, 0) and E = (0, 500): -5500 / 20 = -275 gives (0, 225), and 4500 / 20 = 225
        // gives (225, 0).
        EXPECT_TRUE(eq(pt(p + 51, 1), ex, ey + long(SHORT((sy - ey) * 11)) / 20));
        EXPECT_TRUE(eq(pt(p + 51, 2), ex + long(SHORT((sx - ex) * 9)) / 20, sy));
        EXPECT_TRUE(eq(pt(p + 51, 3), sx, sy));
        EXPECT_EQ(p[50], 0);
    }
    // the product is kept to 16 bits before the division
    Bytes arc = Bytes::head(FMK_ARC, 22, 0, 0, 8000, 8000);
    arc.rect(0, 0, 8000, 8000).u16(0).u16(6000).u16(4000).u16(0).u8(20).u8(0).u32(0);
    Bytes s = Bytes::header(0x0101, 1);
    s.add(arc);
    FmWindow w;
    ASSERT_EQ(fmRead(w, s.b), 1);
    // -464 / 20 is -23, so the expected y is 5977. Without the wrap it would be 6000 - 3300 =
    // 2700, which is why a wider intermediate type would change the curve of old drawings.
    BYTE* p = w.ptr(WORD(w.send(FM_GETTOP)));
    // exchanged: S = (4000, 0), E = (0, 6000); (0 - 6000) x 11 = -66000 wraps to -464
    EXPECT_TRUE(eq(pt(p + 51, 1), 0, 6000 + (-464) / 20));
}

// Counts, sizes and coordinates are decimal, while single bytes are hex: the line's pen width 14
// is 20, and its colour FF 0 0 0 is four bytes, low one first. The header counts 6 objects, of
// which 5 arrive.
TEST(FigMgrStream, TextStreamsOfEveryBody) {
    std::string s =
        "IVR_METAFILE_FORMAT VERSION_2\r\n"
        "56 4B 01 01 00 00 00 00  6 0 0 0 0 0 0\r\n"
        "LINE 0 31 10 20 30 40 0 0 0 0  10 20 30 40  14 11 0 FF 0 0 0\n"
        "POLYLINE 4 37 0 0 100 100 0 0 0 0  A 0 0 0 0 0 0  3  0 0 50 100 100 0\n"
        "RECT 0 48 0 0 100 50 0 0 0 0  0 0 100 50  "
        "14 3 0 0 0 0 FF 0 0 0 FF FF FF 0 5 0 0 0 0 0 0 0 0 0\n"
        "TEXT 0 81 5 5 200 60 0 0 0 0  5 5 195 55 Times_New_Roman 12 -240 "
        "0 0 0 0 1 0 0 0 84 3 0 0 Hello_you\n"
        "GROUP 0 18 0 0 10 10 0 0 0 0\n"
        "  56 4B 01 01 00 00 00 00 1 0 0 0 0 0 0\n"
        "  OVAL 0 48 0 0 400 400 0 0 0 0  0 0 400 400 "
        "14 0 0 0 0 0 0 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0 0 0\n"
        "METAFILEIMG 0 28 0 0 1 1 0 0 0 0  1 2 3 4 abcd\n";
    FmWindow w;
    ASSERT_EQ(fmRead(w, s), 1);
    std::vector<WORD> o = w.order();
    ASSERT_EQ(o.size(), 5u) << "the metafile image is skipped";
    BYTE* line = w.ptr(o[4]);
    EXPECT_EQ(line[0], FMK_LINE);
    EXPECT_EQ(line[36], 0x14);
    EXPECT_EQ(line[37], 0x11);
    EXPECT_EQ(le::get32(line + 39), 0xFFu);
    EXPECT_EQ(le::gets16(line + 34), 40);
    BYTE* poly = w.ptr(o[3]);
    // The 4 after POLYLINE is its flags field, and it survives the read.
    EXPECT_EQ(w.head(o[3])->flags & FMF_KEEP, FMF_KEEP);
    EXPECT_EQ(le::get16(poly + 35), 3);
    EXPECT_TRUE(eq(pt(poly + 37, 1), 50, 100));
    BYTE* rect = w.ptr(o[2]);
    EXPECT_TRUE(eq(pt(rect + 60, 2), 100, 50)) << "the corners by the upgrade";
    EXPECT_EQ(rect[37], 0) << "an older stream's pen style";
    BYTE* text = w.ptr(o[1]);
    EXPECT_STREQ(reinterpret_cast<char*>(text + 36), "Times New Roman") << "_ stands for a blank";
    EXPECT_EQ(text[68], 0x12);
    EXPECT_EQ(le::gets16(text + 69), -240);
    // The angle stands in the stream as the two bytes 84 3, low one first: 0x0384 is 900, turned
    // into 2700.
    EXPECT_EQ(le::gets16(text + 79), 3600 - 0x384);
    EXPECT_STREQ(reinterpret_cast<char*>(text + 83), "Hello you");
    BYTE* group = w.ptr(o[0]);
    EXPECT_EQ(group[0], FMK_GROUP);
    // The size of a group covers its 18-byte record, the nested header and the members. The oval
    // counts as 100 because it has been upgraded.
    EXPECT_EQ(w.send(FM_GETOBJECTSIZE, o[0]), 18 + 22 + 100);
    // The first word of a group's body is the handle of its sub-drawing, which is a drawing of its
    // own with a count and a top object.
    FMDRAWING* sub = reinterpret_cast<FMDRAWING*>(w.ptr(le::get16(group + 28)));
    EXPECT_EQ(sub->count, 1);
    EXPECT_EQ(w.head(o[0])->rect.right, 400) << "the group's rectangle from its members";
    BYTE* oval = w.ptr(sub->top);
    EXPECT_TRUE(eq(pt(oval + 60, 3), 200, 0));
    EXPECT_EQ(w.head(sub->top)->flags & FMF_ADDED, 0) << "members are not marks of the last edit";
}

// The sizes 55 and 116 already include the outline points, but the text does not list them, so the
// reader has to compute them. Blanks, tabs and line ends all separate tokens.
TEST(FigMgrStream, TextStreamOfTheCurrentVersionFillsMissingPoints) {
    std::string s =
        "IVR_METAFILE_FORMAT\tVERSION_2 56 4B 02 01 00 00 00 00 2 0 0 0 0 0 0 "
        "ARC 0 55 0 0 100 100 0 0 0 0  0 0 100 100 50 0 0 50  14 2 0 0 0 0 "
        "RNDRECT 0 116 0 0 100 100 0 0 0 0 0 0 100 100 14 3 0 0 0 0 0 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0 0 0 20 20";
    FmWindow w;
    ASSERT_EQ(fmRead(w, s), 1);
    std::vector<WORD> o = w.order();
    ASSERT_EQ(o.size(), 2u);
    BYTE* arc = w.ptr(o[1]);
    EXPECT_EQ(arc[45], 2) << "the current version keeps its pen style";
    // The curve runs from E = (0, 50) to S = (50, 0); the ends are not exchanged in this version.
    EXPECT_TRUE(eq(pt(arc + 51, 0), 0, 50));
    EXPECT_TRUE(eq(pt(arc + 51, 3), 50, 0));
    BYTE* rnd = w.ptr(o[0]);
    EXPECT_EQ(rnd[37], 3);
    // Point 3 is where the rounded corner meets the top edge, one corner width of 20 from the
    // left.
    EXPECT_TRUE(eq(pt(rnd + 64, 3), 20, 0));
}

TEST(FigMgrStream, DamagedStreamsGiveZeroAndKeepWhatWasRead) {
    // Puts one good line before the damage, so every case can check that this line stays and
    // nothing is added after it. The count defaults to 2, the line and the damaged object.
    auto withLine = [](const Bytes& bad, int count = 2) {
        Bytes s = Bytes::header(0x0102, count);
        s.add(Bytes::line(0, 0, 10, 10)).add(bad);
        return s.b;
    };
    Bytes small;
    small.u8(FMK_LINE).u8(0).u16(15).zeros(12).zeros(20);
    // 14 + 16 = 30, one byte less than a line needs.
    Bytes belowBase = Bytes::head(FMK_LINE, 14);
    belowBase.zeros(14);
    // Room for two points of 4 bytes, but the count says 3.
    Bytes points = Bytes::head(FMK_POLYLINE, 9 + 8);
    points.u8(1).u8(0).u8(0).u32(0).u16(3).zeros(8);
    Bytes chart = Bytes::head(FMK_CHART, 26);
    chart.u16(2).u16(2).zeros(22);
    // 55 fixed bytes and one character with no zero after it, so a reader that looked for the end
    // would leave the record.
    Bytes text = Bytes::head(FMK_TEXT, 56);
    text.zeros(55).u8('x');
    Bytes kind1 = Bytes::head(1, 20);
    kind1.zeros(20);
    Bytes kind19 = Bytes::head(19, 20);
    kind19.zeros(20);
    Bytes nest;
    // One group more than the depth allows, each holding the next. The outermost group must be
    // dropped as a whole, since the count expected below is 1.
    for (int i = 0; i < figmgr::kMaxDepth + 1; ++i) nest.add(Bytes::head(FMK_GROUP, 2)).u16(0).add(Bytes::header(0x0102, 1));
    nest.add(Bytes::line(0, 0, 5, 5));
    Bytes nothing;
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"size below 16", withLine(small)},
        {"size below the kind's base", withLine(belowBase)},
        {"points beyond the record", withLine(points)},
        {"chart counts beyond the record", withLine(chart)},
        {"text without its end", withLine(text)},
        {"kind 1", withLine(kind1)},
        {"kind 19", withLine(kind19)},
        {"nesting beyond the depth", withLine(nest)},
        {"count beyond the stream", withLine(nothing, 5)},
    };
    for (const Case& k : cases) {
        FmWindow w;
        EXPECT_EQ(fmRead(w, k.bytes), 0) << k.name;
        EXPECT_EQ(w.send(FM_GETCOUNT), 1) << k.name;
        EXPECT_EQ(w.head(WORD(w.send(FM_GETTOP)))->kind, FMK_LINE) << k.name;
    }
    // text streams: the same checks, and the end of the stream stops the reader
    std::string head = "IVR_METAFILE_FORMAT VERSION_2 56 4B 02 01 0 0 0 0 3 0 0 0 0 0 0 LINE 0 31 0 0 9 9 0 0 0 0 0 0 9 9 1 0 0 0 0 0 0 ";
    struct TextCase {
        const char* name;
        std::string tail;
    } texts[] = {
        {"end of the stream", ""},
        {"unknown kind", "SPLINE 0 31 0 0 9 9 0 0 0 0"},
        {"text width below 1", "TEXT 0 71 0 0 9 9 0 0 0 0"},
        {"points beyond the size", "POLYGON 0 42 0 0 9 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 9"},
        {"chart beyond the size", "CHART 0 42 0 0 9 9 0 0 0 0 4 4 0 0 1 0 0 0 0 0 0 0 0"},
    };
    for (const TextCase& k : texts) {
        FmWindow w;
        EXPECT_EQ(fmRead(w, head + k.tail), 0) << k.name;
        EXPECT_EQ(w.send(FM_GETCOUNT), 1) << k.name;
    }
}

TEST(FigMgrStream, FailedCallsEndAWrite) {
    FmWindow w;
    fmBuildSampler(w);
    // The callback fails after n successful calls: at 0 the header fails, at 1 the first object's
    // head, at 2 its body, and 7 is further into the drawing.
    for (long n : {0L, 1L, 2L, 7L}) {
        fmStream() = FmStream{};
        fmStream().failAfter = n;
        EXPECT_EQ(w.send(FM_WRITE, 0, LPARAM(&fmStreamWrite)), 0) << n;
    }
    // a binary read ends at the first failed call
    std::vector<BYTE> s = fmWrite(w);
    FmWindow c;
    // The stream is shared by the callbacks, so the position and limit of the earlier write are
    // cleared before the bytes are put in.
    fmStream() = FmStream{};
    fmStream().bytes = s;
    fmStream().failAfter = 4;  // look, header, one object's head and body
    EXPECT_EQ(c.send(FM_READ, 0, LPARAM(&fmStreamRead)), 0);
    EXPECT_EQ(c.send(FM_GETCOUNT), 1);
}

// Text-stream tokens end after 79 characters, but a TEXT's string is one token of its width.
TEST(FigMgrStream, TextStringRunsToItsWidth) {
    std::string text(100, 'x');
    text[50] = '_';
    std::string s = "IVR_METAFILE_FORMAT VERSION_2 56 4B 02 01 0 0 0 0 2 0 0 0 0 0 0 "
                    "TEXT 0 " + std::to_string(71 + 101) + " 0 0 900 90 0 0 0 0 0 0 900 90 Arial 0 90 0 0 0 0 0 0 0 0 0 0 0 0 " +
                    text + " LINE 0 31 0 0 9 9 0 0 0 0 0 0 9 9 1 0 0 0 0 0 0";
    FmWindow w;
    ASSERT_EQ(fmRead(w, s), 1);
    // The line after the string is found only if the reader stopped exactly at the string's end.
    ASSERT_EQ(w.send(FM_GETCOUNT), 2);
    std::string got(reinterpret_cast<char*>(w.ptr(w.order()[1]) + 83));
    std::string want = text;
    want[50] = ' ';
    EXPECT_EQ(got, want);
    // other tokens end after 79 characters: the 80th starts the next one
    std::string longKind = "IVR_METAFILE_FORMAT VERSION_2 56 4B 02 01 0 0 0 0 1 0 0 0 0 0 0 " + std::string(79, 'L') + "LINE";
    // The first token is 79 times L, which names no kind, so the read fails there.
    EXPECT_EQ(fmRead(w, longKind), 0);
}
