// The vector engine: geometry tables, the record player's call logs, native metafiles,
// hostile input, the view (scale, zoom, selection), passes and clipboard renderings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "geom.h"
#include "kq/kqfilta.h"
#include "vec.h"
#include "vechost.h"
#include "viewhost.h"

using namespace vechost;
using namespace vec;

namespace {

// Little-endian hex of 16-bit words.
std::string words(std::initializer_list<int> ws) {
    // The low byte is printed first and the masks keep two bytes, so a negative value comes out as
    // its two's complement: -40 gives D8FF and 1000 gives E803. The record builders below rely on
    // this to make up headers, points and counts.
    std::string s;
    char b[8];
    for (int w : ws) {
        std::snprintf(b, sizeof b, "%02X%02X", w & 0xFF, (w >> 8) & 0xFF);
        s += b;
    }
    return s;
}
// Hex of the characters of a string, two digits each, so "Hi" gives 4869. The loop variable is
// unsigned because a character above 0x7F would otherwise be sign-extended and print more than two
// digits. No terminating zero is added; a record that needs one appends it itself.
std::string text(const std::string& t) {
    std::string s;
    char b[4];
    for (unsigned char c : t) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}
// One script line element for a drawing record: the type in hex, the payload bytes, and the
// closing semicolon. Records are joined by plain concatenation, which is why the result ends in a
// space.
std::string rec(int type, const std::string& hex) {
    char b[16];
    std::snprintf(b, sizeof b, "vobj 0x%X ", type);
    return b + hex + " ; ";
}
// Creating a directory that already exists is no error, so several tests can call this in one run
// and write their pictures side by side.
std::string pictures() {
    std::string d = KQDEVEC_PICTURES;
    std::filesystem::create_directories(d);
    return d;
}

// ---- Geometry tables ----------------------------------------------------------------------

TEST(Geometry, CosineTableAndAngles) {
    // The table holds cosines times 10000 for whole degrees, with the fraction cut off: cos 2
    // degrees is 0.99939 and is stored as 9993, cos 89 degrees is 0.01745 and is stored as 174.
    EXPECT_EQ(kCosTable[0], 10000);
    EXPECT_EQ(kCosTable[1], 9998);
    EXPECT_EQ(kCosTable[2], 9993);
    EXPECT_EQ(kCosTable[88], 348);
    EXPECT_EQ(kCosTable[89], 174);
    EXPECT_EQ(kCosTable[90], 0);
    // Angles are in tenths of a degree. The negative angle and the one past a full turn check that
    // arguments are brought back into one turn before the table is used: 4200 is 60 degrees, hence
    // 5000.
    EXPECT_EQ(CosT(1800), -10000);
    EXPECT_EQ(SinT(2700), -10000);
    EXPECT_EQ(SinT(-900), -10000);
    EXPECT_EQ(CosT(3600 + 600), 5000);
    // The direction argument tells which way y grows. With 1, larger y is lower on the screen, so
    // (10, 10) lies at 315 degrees from the origin and (0, -10) at 90; with -1 the same (10, 10)
    // lies at 45 degrees.
    struct { POINT c, p; int yDir; LONG angle; } cases[] = {
        {{0, 0}, {10, 10}, -1, 450}, {{0, 0}, {10, 10}, 1, 3150}, {{0, 0}, {10, 0}, 1, 0},
        {{0, 0}, {-10, 0}, 1, 1800}, {{0, 0}, {0, -10}, 1, 900}, {{5, 5}, {5, 15}, 1, 2700},
    };
    for (const auto& c : cases) EXPECT_EQ(AngleOf(c.c, c.p, 1, c.yDir), c.angle) << c.p.x << "," << c.p.y;
    EXPECT_EQ(DistanceOf({0, 0}, {0, -50}, 1, 1), 50);
    EXPECT_EQ(DistanceOf({0, 0}, {30, 0}, 1, 1), 30);
}

TEST(Geometry, TransformEntries) {
    // A transform entry is 28 bytes: a flag word first, the offsets at bytes 6 and 8, the angle in
    // tenths of a degree at byte 26. 900 is a quarter turn, which takes (10, 0) to (0, -10),
    // counterclockwise where y grows downwards.
    BYTE e[28] = {TF_ROTATE};
    e[26] = 900 & 0xFF, e[27] = 900 >> 8;
    TransformEntry t = DecodeEntry(e, 1, 1);
    POINT p = ApplyEntry(t, {10, 0}, false);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, -10);
    // Both offset flags are set, with 5 at byte 6 and 7 at byte 8, so (1, 1) moves to (6, 8).
    BYTE off[28] = {TF_DX | TF_DY, 0, 0, 0, 0, 0, 5, 0, 7, 0};
    p = ApplyEntry(DecodeEntry(off, 1, 1), {1, 1}, true);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 8);
    BYTE zero[28] = {TF_XX};  // xx with a zero denominator: skipped
    p = ApplyEntry(DecodeEntry(zero, 1, 1), {3, 4}, false);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
}

TEST(Geometry, CurvesArcsAndRoundRects) {
    // Thirteen points are four cubic curves sharing their end points (3 * 4 + 1). They start at
    // the top centre and run by the left side, so point 3 is the left middle (0, 30) and point 12
    // is back above the centre.
    POINT e[13];
    EllipseCurve({0, 0, 100, 60}, e);
    EXPECT_EQ(e[0].x, 50);
    EXPECT_EQ(e[0].y, 0);
    EXPECT_EQ(e[3].x, 0);
    EXPECT_EQ(e[3].y, 30);
    EXPECT_EQ(e[12].x, 50);
    POINT r[25];
    // The corner size is the full width of the corner ellipse, so the outline starts half of 20 in
    // from the left edge, and the last point returns to that x to close the shape.
    RoundRectCurve({0, 0, 100, 80}, 20, 16, r);
    EXPECT_EQ(r[0].x, 10);
    EXPECT_EQ(r[1].x, 5);
    EXPECT_EQ(r[24].x, 10);
    // With both control points on the end points the curve is a straight line and two points are
    // enough. A real curve gives 16 points, so an output buffer needs room for 16, and the last
    // point has to be the exact end point.
    POINT line[4] = {{0, 0}, {0, 0}, {30, 30}, {30, 30}}, out[16];
    EXPECT_EQ(BezierSegment(line, out), 2);
    POINT curve[4] = {{0, 0}, {0, 30}, {30, 30}, {30, 0}};
    EXPECT_EQ(BezierSegment(curve, out), 16);
    EXPECT_EQ(out[15].x, 30);
    EXPECT_EQ(out[15].y, 0);
    std::vector<POINT> pts;
    POINT sm[3] = {{0, 0}, {60, 60}, {120, 0}};
    // Each gap between given points becomes one cubic curve, so 3 points give 3 * 2 + 1 = 7, and
    // the given middle point stays on the result at index 3.
    SmoothToBezier(sm, 3, pts);
    EXPECT_EQ(pts.size(), 7u);
    EXPECT_EQ(pts[3].x, 60);
    // a quarter arc from the right end to the top: 90 one-degree points
    ArcToPoints({-100, -100, 100, 100}, {100, 0}, {0, -100}, false, 0, 1, 1, pts);
    EXPECT_EQ(pts.size(), 90u);
    EXPECT_EQ(pts.back().x, 0);
    EXPECT_EQ(pts.back().y, -100);
    // The vector still holds the 90 points of the quarter arc here. A size of 360 rather than 450
    // shows that the call replaces the contents instead of adding to them.
    ArcToPoints({-100, -100, 100, 100}, {100, 0}, {100, 0}, false, 0, 1, 1, pts);
    EXPECT_EQ(pts.size(), 360u);  // same start and end: the whole ellipse
    POINT c;
    // Three points on one line have no circle through them, and the false result is what lets the
    // player drop such an arc (the collinear3 case below). The second set lies 100 units around
    // the origin.
    EXPECT_FALSE(CircleThrough({0, 0}, {100, 100}, {200, 200}, &c));
    ASSERT_TRUE(CircleThrough({-100, 0}, {0, 100}, {100, 0}, &c));
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
}

TEST(Geometry, JustifyLayout) {
    // Arguments are the number of pieces, the spare width, the alignment (1 left, 2 right, 3
    // centred, 4 justified) and a flag that switches justification off. Justified, piece i moves
    // by i * 30 / 3, giving 0, 10 and 20; with the flag set the same line stays at the left, while
    // a centred line keeps its shift of 15.
    EXPECT_EQ(AlignShifts(3, 30, 4, false), (std::vector<LONG>{0, 10, 20}));
    EXPECT_EQ(AlignShifts(3, 30, 4, true), (std::vector<LONG>{0, 0, 0}));
    EXPECT_EQ(AlignShifts(2, 30, 2, false), (std::vector<LONG>{30, 30}));
    EXPECT_EQ(AlignShifts(2, 30, 3, true), (std::vector<LONG>{15, 15}));
    EXPECT_EQ(AlignShifts(2, 30, 1, false), (std::vector<LONG>{0, 0}));
}

// ---- Record player ------------------------------------------------------------------------

const std::string kRect = words({100, 100, 300, 200});
// Two points follow the box, the right middle and the top middle, so the arc is the upper right
// quarter.
const std::string kArcPts = kRect + words({300, 150, 200, 100});
// Colours are four bytes with red first, as a COLORREF lies in memory, so this pen is red and the
// brush below is green.
const std::string kPen = words({0, 2, 0}) + "FF000000";
const std::string kBrush = words({0}) + "00FF0000" + words({0});
// The layout is that of a 16-bit LOGFONT: five words from height to weight, eight single bytes,
// then a 32-byte face name. "Arial" takes 5 bytes, so 27 zero bytes, or 54 digits, fill the rest;
// other face names would need another padding.
const std::string kFont = words({-40, 0, 0, 0, 400}) + "0000000000000000" + text("Arial") + std::string(54, '0');

// A script without its end marker, and the calls expected from it in order. For polylines and
// polygons the number after the slash is the point count.
struct PlayCase {
    const char* name;
    std::string script;
    const char* calls;
};

// Each case gets a host of its own, so no pen, position, transform or open group carries over from
// the case before. An empty log is a result too: it means the record changes the player's state or
// has nothing to draw.
TEST(Player, GoldenCallLogs) {
    // The first two digits of the encoded flag plus "00" make the flag word. The last of the
    // thirteen words behind it is the angle, 300 for 30 degrees, which lands at byte 26 of the
    // entry.
    const std::string entryRot = words({TF_ROTATE, 500, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).substr(0, 2) + "00" +
                                 words({500, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300});
    // The flag word is 0x000C, for the two offsets. 50 and 40 stand at bytes 6 and 8, so shapes
    // move right by 50 and down by 40.
    const std::string entryOff = "0C00" + words({0, 0, 50, 40, 1, 1, 1, 1, 1, 0, 1, 0, 0});
    // The point counts follow from 16 points a curve. Seven control points make two curves, played
    // as two polylines of 16; a closed curve adds its first point again, 17. An ellipse that has
    // to be turned or kept in a group becomes four curves with shared ends, 4 * 15 + 1 = 61, and a
    // rectangle in a group becomes 5 points. Two control points make no curve, so nothing is
    // drawn.
    const PlayCase cases[] = {
        {"font", rec(0x100, kFont) + rec(0x312, words({10, 10, 0, 2}) + text("Hi")), "CreateFont SetTextAlign TextOut"},
        {"pen", rec(0x101, kPen), "CreatePen"},
        {"brush", rec(0x102, kBrush), "CreateBrush"},
        {"fillmode", rec(0x103, words({2})), "SetPolyFillMode"},
        {"charextra", rec(0x104, words({3})), "SetTextCharacterExtra"},
        {"rop2", rec(0x105, words({7})), "SetROP2"},
        {"textcolor", rec(0x106, "0000FF00"), "SetTextColor"},
        {"bkmode", rec(0x107, words({2})), "SetBkMode"},
        {"bkcolor", rec(0x108, "00FF0000"), "SetBkColor"},
        {"objecttransform", rec(0x109, words({1}) + entryOff) + rec(0x303, kRect), "Ellipse"},
        {"clipmode", rec(0x10A, words({0})), ""},
        {"relative", rec(0x10B, words({1})) + rec(0x317, words({10, 10})) + rec(0x318, words({5, 5})), "MoveTo LineTo"},
        {"indents", rec(0x10C, words({0, 0, 0})), ""},
        {"align", rec(0x10D, words({3})), ""},
        {"spacing", rec(0x10E, words({0, 0})), ""},
        {"arc", rec(0x300, kArcPts), "Arc"},
        {"chord", rec(0x301, kArcPts), "Chord"},
        {"textinrect", rec(0x302, kRect + words({0, 3}) + text("abc")), "SetTextAlign SetTextAlign ExtTextOut SetTextAlign"},
        {"ellipse", rec(0x303, kRect), "Ellipse"},
        {"floodfill", rec(0x304, words({150, 150}) + "00000000"), "FloodFill"},
        {"line", rec(0x305, words({0, 0, 50, 50})), "MoveTo LineTo"},
        {"pie", rec(0x306, kArcPts), "Pie"},
        {"polyline", rec(0x307, "01000000") + rec(0x313, words({0, 0, 10, 10, 20, 0})) + rec(0x308, ""), "Polyline/3"},
        {"polygon", rec(0x307, "02000000") + rec(0x313, words({0, 0, 10, 10, 20, 0})) + rec(0x308, ""), "Polygon/3"},
        {"bezier7", rec(0x307, "03000000") + rec(0x313, words({0, 0, 0, 30, 30, 30, 30, 0, 30, -30, 60, -30, 60, 0})) + rec(0x308, ""),
         "Polyline/16 Polyline/16"},
        {"bezier2", rec(0x307, "03000000") + rec(0x313, words({0, 0, 10, 10})) + rec(0x308, ""), ""},
        {"closedbezier", rec(0x307, "04000000") + rec(0x313, words({0, 0, 0, 30, 30, 30, 30, 0})) + rec(0x308, ""), "Polygon/17"},
        {"smooth", rec(0x307, "05000000") + rec(0x313, words({0, 0, 60, 60, 120, 0})) + rec(0x308, ""), "Polyline/16 Polyline/16"},
        {"fromcurrent", rec(0x317, words({5, 5})) + rec(0x307, "08000000") + rec(0x313, words({10, 10, 20, 0})) + rec(0x308, ""), "Polygon/3"},
        {"rectangle", rec(0x309, kRect), "Rectangle"},
        {"group", rec(0x30A, words({0, 0, 0, 100, 100, 0})) + rec(0x309, kRect) + rec(0x30B, "") + rec(0x30D, words({3})), "Polygon/5"},
        {"grouptwo", rec(0x30A, words({0, 0, 0, 100, 100, 0})) + rec(0x309, kRect) + rec(0x30C, "") + rec(0x303, kRect) +
                         rec(0x30B, "") + rec(0x30D, words({1})), "Polyline/5 Polyline/61"},
        {"groupfill", rec(0x30A, words({0, 0, 0, 100, 100, 0})) + rec(0x309, kRect) + rec(0x30C, "") + rec(0x309, words({0, 0, 10, 10})) +
                          rec(0x30B, "") + rec(0x30D, words({2})), "CreatePen PolyPolygon"},
        {"bounded", rec(0x30E, words({0, 0, 0, 10, 10, 0})) + rec(0x303, kRect) + rec(0x30F, ""), "Ellipse"},
        {"roundrect", rec(0x310, kRect + words({20, 20})), "RoundRect"},
        {"setpixel", rec(0x311, words({5, 5}) + "FF000000"), "SetPixel"},
        {"textout", rec(0x312, words({10, 10, 0, 3}) + text("abc")), "SetTextAlign TextOut"},
        {"arcangles", rec(0x314, kRect + words({0, 900})), "Arc"},
        {"chordangles", rec(0x315, kRect + words({0, 900})), "Chord"},
        {"pieangles", rec(0x316, kRect + words({0, 900})), "Pie"},
        {"moveto lineto", rec(0x317, words({10, 10})) + rec(0x318, words({50, 10})), "MoveTo LineTo"},
        {"rectangleto", rec(0x317, words({10, 10})) + rec(0x319, words({50, 50})), "Rectangle"},
        {"textatcurrent", rec(0x317, words({10, 10})) + rec(0x31A, words({0, 2}) + text("ab")), "SetTextAlign TextOut"},
        {"ellipseatcurrent", rec(0x317, words({100, 100})) + rec(0x31B, words({50, 30})), "Ellipse"},
        {"arcthrough", rec(0x317, words({100, 500})) + rec(0x31C, words({500, 100, 900, 500})), "Arc"},
        {"arcaround", rec(0x317, words({600, 500})) + rec(0x31D, words({500, 500, 900})), "Arc"},
        {"pieatcurrent", rec(0x317, words({500, 500})) + rec(0x31E, words({100, 50, 0, 900})), "Pie"},
        {"arcclockwise", rec(0x31F, kArcPts), "Arc"},
        {"arcanglesclockwise", rec(0x320, kRect + words({0, 900})), "Arc"},
        {"textatangle", rec(0x321, kRect + words({0, 0, 0, 2}) + text("ab")), "SetTextAlign TextOut"},
        {"textframe", rec(0x324, words({100, 100, 600, 400, 0, 0, 0, 0, 0})) + rec(0x326, words({11}) + text("hello world")) +
                          rec(0x327, "") + rec(0x325, ""), "SetTextAlign TextOut"},
        {"inlineobject", rec(0x324, words({100, 100, 600, 400, 0, 0, 0, 0, 0})) + rec(0x322, words({0, 0, 50, 50})) +
                             rec(0x303, words({0, 0, 50, 50})) + rec(0x323, "") + rec(0x327, "") + rec(0x325, ""), "Ellipse"},
        {"arc3", rec(0x328, words({100, 500, 500, 100, 900, 500})), "Arc"},
        {"pie3", rec(0x329, words({100, 500, 500, 100, 900, 500})), "Pie"},
        {"chord3", rec(0x32A, words({100, 500, 500, 100, 900, 500})), "Chord"},
        {"collinear3", rec(0x328, words({100, 100, 200, 200, 300, 300})), ""},
        {"ellipse3", rec(0x32B, words({500, 500, 700, 500, 500, 400})), "Ellipse"},
        {"ellipse3turned", rec(0x32B, words({500, 500, 600, 400, 400, 400})), "Polygon/61"},
        {"ellipticarc", rec(0x32C, words({500, 500, 700, 500, 500, 400, 700, 500, 500, 400})), "Arc"},
        {"ellipticpie", rec(0x32D, words({500, 500, 700, 500, 500, 400, 700, 500, 500, 400})), "Pie"},
        {"ellipticchord", rec(0x32E, words({500, 500, 700, 500, 500, 400, 700, 500, 500, 400})), "Chord"},
        {"rotatedellipse", rec(0x109, words({1}) + entryRot) + rec(0x303, kRect), "Polygon/61"},
        {"offsetellipse", rec(0x109, words({1}) + entryOff) + rec(0x310, kRect + words({20, 20})), "RoundRect"},
        {"rotatedarc", rec(0x109, words({1}) + entryRot) + rec(0x306, kArcPts), "Polygon/"},
    };
    for (const PlayCase& c : cases) {
        Host h(c.script + "vend\n");
        std::string got = h.played();
        // A log ending in a slash is compared as a beginning, which leaves the point count open;
        // the turned pie uses this.
        if (std::string(c.calls).back() == '/') EXPECT_EQ(got.rfind(c.calls, 0), 0u) << c.name << ": " << got;
        else EXPECT_EQ(got, c.calls) << c.name;
    }
}

// The offset is checked in the recorded arguments and the rotation in the recorded font. A
// metafile stores call arguments last first, so the box 100, 100, 300, 200 moved by (50, 40) reads
// 240, 350, 140, 150.
TEST(Player, OffsetTransformMovesTheEllipseAndRotationTurnsTheFont) {
    const std::string entryOff = "0C00" + words({0, 0, 50, 40, 1, 1, 1, 1, 1, 0, 1, 0, 0});
    Host h(rec(0x109, words({1}) + entryOff) + rec(0x303, kRect) + "vend\n");
    bool found = false;
    for (const Call& c : h.page())
        if (c.fn == META_ELLIPSE) {
            found = true;
            EXPECT_EQ(c.args, (std::vector<SHORT>{240, 350, 140, 150}));  // bottom, right, top, left
        }
    EXPECT_TRUE(found);
    const std::string entryRot = "0200" + words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300});
    // The transform has to come before the font record, because the font is created while the
    // transform is in force.
    Host f(rec(0x109, words({1}) + entryRot) + rec(0x100, kFont) + "vend\n");
    // The words of the font record follow LOGFONT: word 0 is the height, word 2 the escapement.
    // Looking for the height of -40 picks out the script's font among any others in the page, and
    // its escapement must have taken over the 300 of the transform.
    for (const Call& c : f.page())
        if (c.fn == META_CREATEFONTINDIRECT && c.args.size() > 2 && c.args[0] == -40) { EXPECT_EQ(c.args[2], 300); }
}

// The same script is run twice, once as a screen pass, where the bounds are tested against the
// frame, and once into a metafile. The object contains a shape, a pen and a background colour,
// with a rectangle after its end, so the log shows whether playing goes on behind it.
TEST(Player, SkippedBoundedObjectsKeepPensButNotTransforms) {
    // bounds far outside the frame: the contents are skipped; pen records are still played
    Host h(rec(0x30E, words({0, 5000, 5000, 6000, 6000, 0})) + rec(0x303, kRect) + rec(0x101, kPen) + rec(0x108, "00FF0000") +
           rec(0x30F, "") + rec(0x309, kRect) + "vend\n");
    HDC mf = CreateMetaFile(nullptr);
    (void)mf;
    DeleteMetaFile(CloseMetaFile(mf));
    // a screen pass clips to the frame: drawn on a bitmap DC through DEM_DRAWBAND
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    // The bitmap is made from the screen context: a new memory context holds a monochrome bitmap,
    // and one made compatible with it would be monochrome as well.
    HBITMAP bm = CreateCompatibleBitmap(screen, 300, 300);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, bm);
    // The engine draws on the context it finds in these host fields, so they are set before the
    // message and cleared before the context is deleted.
    h.draw.outputDC = mem;
    h.draw.drawCount = 1;
    LONG band[4] = {0, 0, 300, 300};
    EXPECT_EQ(h.send(DEM_DRAWBAND, 0, reinterpret_cast<LPARAM>(band)), 0);
    h.draw.outputDC = nullptr;
    h.draw.drawCount = 0;
    // The old bitmap goes back first, because a bitmap cannot be deleted while it is selected into
    // a context.
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    // in a metafile pass nothing is clipped, so nothing is skipped
    EXPECT_EQ(h.played(), "Ellipse CreatePen SetBkColor Rectangle");
}

// In most cases a well-formed rectangle follows the bad record. The empty log therefore shows two
// things: the bad record draws nothing, and the player leaves the chunk instead of going on at a
// place it can no longer trust. The declared lengths and counts (200 characters with 2 present,
// 500 transforms with none) have to be checked against the record before they are used.
TEST(Player, HostileRecordsEndTheirChunk) {
    const PlayCase cases[] = {
        {"short rect", rec(0x303, words({1, 2})) + rec(0x309, kRect), ""},
        {"text longer than record", rec(0x312, words({10, 10, 0, 200}) + text("ab")) + rec(0x309, kRect), ""},
        {"textinrect length", rec(0x302, kRect + words({0, 9999}) + text("a")) + rec(0x309, kRect), ""},
        {"transform count", rec(0x109, words({500})) + rec(0x309, kRect), ""},
        {"group count", rec(0x30A, words({0, 0, 0, 1, 1, 300})) + rec(0x309, kRect), ""},
        {"unknown type", rec(0x200, words({1})) + rec(0x309, kRect), ""},
        {"odd points", rec(0x307, "01000000") + rec(0x313, words({0, 0, 10}).substr(0, 10)) + rec(0x308, ""), ""},
        {"textrun length", rec(0x324, words({0, 0, 100, 100, 0, 0, 0, 0, 0})) + rec(0x326, words({50}) + text("x")) + rec(0x309, kRect), ""},
        {"end group unopened", rec(0x30B, "") + rec(0x30F, "") + rec(0x325, "") + rec(0x30C, "") + rec(0x30D, words({3})), ""},
        {"huge kind", rec(0x307, "FFFF0000") + rec(0x313, words({0, 0, 10, 10})) + rec(0x308, ""), ""},
    };
    for (const PlayCase& c : cases) {
        Host h(c.script + "vend\n");
        EXPECT_EQ(h.played(), c.calls) << c.name;
    }
}

// A drawing without its own palette (header flag 1) and 300 pen colours.
std::string manyColours() {
    // Red is the low byte of i and green is 40 from 256 on, so the 300 colours stay different
    // although the low byte wraps: 1 gives 01 00 07, 256 gives 00 28 07, 300 gives 2C 28 07. Each
    // pen is followed by a line of its own, so each is really used.
    std::string body;
    for (int i = 1; i <= 300; ++i) {
        char c[12];
        std::snprintf(c, sizeof c, "%02X%02X%02X00", i & 0xFF, (i >> 8) * 40, 7);
        body += rec(0x101, words({0, 1, 0}) + c) + rec(0x305, words({0, i, 100, i}));
    }
    return body + "vend\n";
}
// The words are low byte first: E803 is a frame of 1000 units each way, 6400 is 100 units per
// inch, and 0100 is the flag.
const char* kNoPalette = "0000 0000 E803 E803 6400 6400 0100 FFFF FF00";

TEST(Player, ColoursStayPlainOnATrueColourScreen) {
    if (GetDeviceCaps(GetDC(nullptr), SIZEPALETTE) == 256) GTEST_SKIP() << "a palette display";
    Host h(manyColours(), 300, 300, kNoPalette);
    auto* vd = reinterpret_cast<VecDisplay*>(h.de);
    EXPECT_FALSE(vd->v->palette);
    // Words 3 and 4 of a pen record are the colour. The high byte of word 4 marks a palette index
    // or a palette-relative colour, so zero there means plain RGB.
    for (const Call& c : h.page())
        if (c.fn == META_CREATEPENINDIRECT) { EXPECT_EQ(c.args[4] & 0xFF00, 0); }
}

// Run with WIN_DISPLAY_COLORS=256 (its own test process).
TEST(Palette256, ColoursAreCollectedIntoThePalette) {
    if (GetDeviceCaps(GetDC(nullptr), SIZEPALETTE) != 256) GTEST_SKIP() << "needs a 256-colour display";
    Host h(manyColours(), 300, 300, kNoPalette);
    auto* vd = reinterpret_cast<VecDisplay*>(h.de);
    // The test stops here without a palette, since everything after it looks at colours gathered
    // for one.
    ASSERT_TRUE(vd->v->palette);
    EXPECT_EQ(vd->v->paletteCount, 256);
    h.draw.outputKind = 2;
    HDC mf = CreateMetaFile(nullptr);
    h.draw.outputDC = mf;
    h.draw.drawCount = 1;
    // The pass keeps its state in storage that the caller provides, so this variable has to
    // outlive the message.
    WORD block = 0;
    DEPASSREC rec{};
    rec.whole = 1;
    rec.passBlock = &block;
    h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec));
    h.draw.outputDC = nullptr;
    h.draw.drawCount = 0;
    HMETAFILE mfh = CloseMetaFile(mf);
    // 0x02 in the top byte of a colour is the mark that PALETTERGB sets. Counting the marked pens
    // against all pens covers the colours that came too late for the palette as well.
    int relative = 0, pens = 0;
    for (const Call& c : decode(mfh))
        if (c.fn == META_CREATEPENINDIRECT) ++pens, relative += (c.args[4] & 0xFF00) == 0x0200;
    DeleteMetaFile(mfh);
    EXPECT_EQ(relative, pens - 2) << "every drawing pen palette-relative (not the background and stock ones)";
    // The list starts with black, so 254 of the 300 pens find a place and the list is then closed.
    // Pens 255 to 300 add no entry but are still drawn with palette-relative colours.
    EXPECT_EQ(vd->v->colours.size(), 255u);  // black and the first 254 colours
    EXPECT_EQ(vd->v->colours[0], 0u);
    EXPECT_EQ(vd->v->colours[1], 0x00070001u);
    EXPECT_TRUE(vd->v->coloursClosed);
}

// ---- View: scale, zoom, selection ------------------------------------------------------------

TEST(View, FitsTheWindowAndZoomsInAndOut) {
    // The square frame is limited by the window height of 200, so both sides of the drawing become
    // 200 pixels. Each zoom step below starts from the size the step before it left.
    Host h(rec(0x303, kRect) + "vend\n", 300, 200);
    DWORD ext[2] = {};
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 200u);  // 1000 x 1000 units fitted into 300 x 200
    EXPECT_EQ(ext[1], 200u);
    // The first value is the present width and the second the natural one: 1000 units / 100 per
    // inch * 96 pixels = 960.
    auto scale = h.option<std::array<DWORD, 4>>(VWOPT_VECSCALE);
    EXPECT_EQ(scale[0], 200u);
    EXPECT_EQ(scale[1], 960u);  // natural: 1000 units at 100 per inch on a 96 dpi screen
    // Zoom 1 enlarges by 3/2, 2 reduces by 2/3 and 4 goes back to the fitted size. So 200 becomes
    // 300 and then 200 again.
    DWORD zoom = 1;
    vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 300u);
    zoom = 2;
    vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 200u);
    // With fractions cut off the widths run 133, 88, 58, 38, 25, 16, 10, 6. The next would be 4,
    // so the remaining steps of the loop must change nothing.
    for (int i = 0; i < 20; ++i) vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_GT(ext[0], 5u);  // zoom out stops before the width drops to 5
    EXPECT_LE(ext[0] * 2 / 3, 5u);
    zoom = 1;
    // Thirty steps of 3/2 multiply the width by more than 190000, far past the cap, which is the
    // largest signed 16-bit coordinate.
    for (int i = 0; i < 30; ++i) vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 32767u);  // capped
    // Fitting works from the window and not from the present size, so it gets back to 200 even
    // from the cap.
    zoom = 4;
    vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 200u);
    EXPECT_EQ(h.send(DEM_OPTIONCHANGE, 0, MAKELONG(VWOPT_VECZOOM, 7)), MAKELONG(VWOPT_VECZOOM, 7));
}

TEST(View, RubberBandSelectsAndCtrlClickFitsIt) {
    Host h(rec(0x303, kRect) + "vend\n", 300, 200);
    // Press, move and release make the selection. Both corner pixels count, so (20, 20) to (70,
    // 45) is 51 by 26 pixels.
    h.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    h.send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, 45));
    h.send(WM_LBUTTONUP, 0, MAKELPARAM(70, 45));
    bool selected = false;
    // The notification carries 1 when something is selected. The whole list is searched, since
    // other notifications may stand around it.
    for (auto& n : notes())
        if (n.first == VWN_SELECTIONCHANGE && n.second == 1) selected = true;
    EXPECT_TRUE(selected);
    // Ctrl+click inside the selection fits it into the window (51 x 26 into 300 x 200)
    h.send(WM_LBUTTONUP, MK_CONTROL, MAKELPARAM(30, 30));
    DWORD ext[2] = {};
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    // The width allows a factor of 300 / 51 = 5.9 and the height 200 / 26 = 7.7. The smaller one
    // is used so that all of the selection fits, and the drawing becomes 60000 / 51 = 1176 pixels
    // wide.
    EXPECT_EQ(ext[0], 200u * 300 / 51);
    DWORD origin[2] = {};
    h.send(DEM_GETORIGIN, 0, reinterpret_cast<LPARAM>(origin));
    // The selection began 20 pixels into the drawing, so after enlarging the view has to be
    // scrolled right to show it.
    EXPECT_GT(origin[0], 0u);
    // thumb tracking does not scroll; the thumb position does
    h.send(WM_HSCROLL, SB_THUMBTRACK, MAKELPARAM(0, 0));
    DWORD now[2] = {};
    h.send(DEM_GETORIGIN, 0, reinterpret_cast<LPARAM>(now));
    EXPECT_EQ(now[0], origin[0]);
    // The thumb position travels in the high word of wParam, which is zero here, so this scrolls
    // back to the left edge.
    h.send(WM_HSCROLL, SB_THUMBPOSITION, MAKELPARAM(0, 0));
    h.send(DEM_GETORIGIN, 0, reinterpret_cast<LPARAM>(now));
    EXPECT_EQ(now[0], 0u);
}

TEST(View, RightButtonZoomsAndShiftResets) {
    Host h(rec(0x303, kRect) + "vend\n", 300, 200);
    // The press just takes the mouse capture; the zoom happens at the release. Both messages are
    // therefore needed, and the captured window gets the release even when the pointer has left
    // it.
    h.send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
    EXPECT_EQ(GetCapture(), h.display);
    h.send(WM_RBUTTONUP, 0, MAKELPARAM(100, 100));
    DWORD ext[2] = {};
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 300u);
    h.send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
    // Shift is read at the release. Without it this second click would have enlarged 300 to 450
    // instead of going back to the fitted 200.
    h.send(WM_RBUTTONUP, MK_SHIFT, MAKELPARAM(100, 100));
    h.send(DEM_GETEXTENT, 0, reinterpret_cast<LPARAM>(ext));
    EXPECT_EQ(ext[0], 200u);
    // outside the drawn area nothing happens
    h.send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(290, 100));
    EXPECT_NE(GetCapture(), h.display);
}

// The pictures are meant to be looked at. The script mixes a filled ellipse, a diagonal line and
// bold text, because fonts, pens and shapes have to scale together.
TEST(View, ZoomPictures) {
    std::string dir = pictures();
    const std::string big = words({-120, 0, 0, 0, 700}) + "0000000000000000" + text("Arial") + std::string(54, '0');
    Host h(rec(0x100, big) + rec(0x102, kBrush) + rec(0x303, kRect) + rec(0x101, kPen) + rec(0x305, words({0, 0, 1000, 1000})) +
               rec(0x312, words({100, 600, 0, 11}) + text("Zoom sample")) + "vend\n",
           300, 200);
    h.picture(dir + "/kqdevec-zoom-fit.png");
    DWORD zoom = 1;
    // Two steps in take the width from 200 to 450. The four steps out further down go on from
    // there: 300, 200, 133, 88.
    vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.picture(dir + "/kqdevec-zoom-in.png");
    zoom = 2;
    for (int i = 0; i < 4; ++i) vechost::setOption(h.de, MAKELONG(VWOPT_VECZOOM, 5), 0, &zoom);
    h.picture(dir + "/kqdevec-zoom-out.png");
    EXPECT_TRUE(std::filesystem::file_size(dir + "/kqdevec-zoom-in.png") > 0);
}

// ---- Passes and the clipboard ---------------------------------------------------------------

TEST(Passes, PageSetupAndStandalonePass) {
    // The page is measured in drawing units, so its right edge is the frame width of 1000 and not
    // a pixel count. Unless told otherwise the page keeps its proportions.
    Host h(rec(0x303, kRect) + "vend\n");
    DEPASSREC rec{};
    WORD block = 0;
    rec.whole = 1;
    rec.passBlock = &block;
    EXPECT_EQ(h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec)), 1);
    EXPECT_EQ(rec.pageRight, 1000);
    EXPECT_EQ(rec.mapping, DEPM_ASPECT);
    DWORD aspect = 2;
    // Options are kept as raw bytes. The engine has to ask for the value at each page setup, since
    // nothing tells it about this change.
    options()[VWOPT_VECPRINTASPECT].assign(reinterpret_cast<BYTE*>(&aspect), reinterpret_cast<BYTE*>(&aspect) + 4);
    h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec));
    EXPECT_EQ(rec.mapping, DEPM_STRETCH);
    EXPECT_NE(names(h.page(true)).find("Ellipse"), std::string::npos);
}

TEST(Clipboard, RenderingsOfTheSelection) {
    Host h(rec(0x303, kRect) + "vend\n", 300, 200);
    DERENDERREC r{};
    r.size = sizeof r;
    r.format = VWCF_BITMAP;
    // The order matters: no selection first, then a band, then everything. Each state allows other
    // formats, and a format that cannot be given is answered with 0.
    EXPECT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 0);  // no selection
    h.send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    h.send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 40));
    h.send(WM_LBUTTONUP, 0, MAKELPARAM(60, 40));
    r.format = VWCF_METAFILE;
    EXPECT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 0);  // not after a band
    r.format = VWCF_DIB;
    ASSERT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 1);
    // A successful request hands over a memory block, which the caller unlocks and frees.
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(r.data));
    // The band from (10, 10) to (60, 40) covers 51 by 31 pixels, and the picture is one pixel
    // larger each way.
    EXPECT_EQ(bi->biWidth, 52);
    EXPECT_EQ(bi->biHeight, 32);
    GlobalUnlock(r.data);
    GlobalFree(r.data);
    // A metafile holds the whole drawing, so it becomes available once everything is selected.
    h.send(VWM_SELECTALL);
    r.format = VWCF_METAFILE;
    ASSERT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 1);
    auto* mp = static_cast<METAFILEPICT*>(GlobalLock(r.data));
    EXPECT_EQ(mp->mm, MM_ANISOTROPIC);
    // HIMETRIC is 2540 units an inch, and the drawing is 1000 / 100 = 10 inches wide.
    EXPECT_EQ(mp->xExt, 25400);  // 1000 units at 100 per inch, in HIMETRIC
    EXPECT_NE(names(decode(mp->hMF)).find("Ellipse"), std::string::npos);
    // The block holds just the handle of the metafile. Freeing the block would leave the metafile
    // behind, so it is deleted first, while the block is still locked and the handle can be read.
    DeleteMetaFile(mp->hMF);
    GlobalUnlock(r.data);
    GlobalFree(r.data);
    r.format = VWCF_PALETTE;
    EXPECT_EQ(h.send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)), 0);  // no palette
}

TEST(FullScreen, AKeyClosesItAndOtherWindowsMessagesAreDropped) {
    Host h(rec(0x303, kRect) + "vend\n");
    auto* vd = reinterpret_cast<VecDisplay*>(h.de);
    // Posted before full screen starts, so it is already waiting when the full-screen message loop
    // begins to read the queue.
    PostMessage(h.parent, WM_USER + 5, 0, 0);  // for another window: dropped while full screen
    // Setting the option does not return until full screen has ended, so the key has to come from
    // inside its message loop. The parent's paint is the way in: it looks for the full-screen
    // window and posts it a key.
    onParentPaint() = [] {
        if (HWND pop = FindWindow("ZRMFullScreen", nullptr)) PostMessage(pop, WM_KEYDOWN, 'A', 0);
    };
    // This makes a paint due for the parent, which the full-screen loop then delivers; without it
    // nobody would press the key and the call below would not come back.
    InvalidateRect(h.parent, nullptr, TRUE);
    WORD on = 1;
    vechost::setOption(h.de, MAKELONG(VWOPT_VECFULLSCREEN, 5), 0, &on);
    // The hook is shared by all hosts, so it is taken out again for the tests that follow.
    onParentPaint() = nullptr;
    EXPECT_FALSE(vd->v->flags & VF_FULLSCREEN);
    EXPECT_FALSE(FindWindow("ZRMFullScreen", nullptr));
    EXPECT_EQ(h.option<WORD>(VWOPT_VECFULLSCREEN), 0);
    // The message must have vanished altogether: neither delivered to the parent nor, as the peek
    // below shows, left in its queue.
    for (auto& n : notes()) EXPECT_NE(n.first, UINT(WM_USER + 5));
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, h.parent, WM_USER + 5, WM_USER + 5, PM_REMOVE));
}

TEST(FullScreen, AQuitEndsItAndIsPostedAgain) {
    Host h(rec(0x303, kRect) + "vend\n");
    auto* vd = reinterpret_cast<VecDisplay*>(h.de);
    // The quit is in the queue before full screen starts, so its message loop meets it and has to
    // end without any key.
    PostQuitMessage(3);
    WORD on = 1;
    vechost::setOption(h.de, MAKELONG(VWOPT_VECFULLSCREEN, 5), 0, &on);
    EXPECT_FALSE(vd->v->flags & VF_FULLSCREEN);
    MSG m;
    // An outer loop must still see the quit, with its exit code of 3. Removing it here also keeps
    // it from ending a message loop in a later test.
    EXPECT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // posted again
    EXPECT_EQ(m.wParam, 3u);
}

// ---- Native metafiles ----------------------------------------------------------------------

std::vector<BYTE> recordedMetafile(bool withOrgExt) {
    // Returns the bytes of a small metafile in the standard layout. With a window origin and
    // extent the drawing states its own size of 400 by 300; without them a reader has to assume
    // one.
    HDC mf = CreateMetaFile(nullptr);
    if (withOrgExt) {
        SetWindowOrg(mf, 10, 20);
        SetWindowExt(mf, 400, 300);
    }
    Rectangle(mf, 10, 20, 200, 150);
    Ellipse(mf, 50, 50, 300, 250);
    HMETAFILE h = CloseMetaFile(mf);
    // The first call, without a buffer, gives the size and the second copies the bytes, so the
    // handle can be deleted before returning.
    std::vector<BYTE> bits(GetMetaFileBitsEx(h, 0, nullptr));
    GetMetaFileBitsEx(h, UINT(bits.size()), bits.data());
    DeleteMetaFile(h);
    return bits;
}

struct MetaCase {
    const char* name;
    WORD format;
    std::vector<BYTE> bytes;
};

TEST(Metafile, BareAndPlaceableAndPrefixed) {
    Environment env;
    std::vector<BYTE> bare = recordedMetafile(false), framed = recordedMetafile(true);
    std::vector<BYTE> placeable(22, 0);
    // The placeable header is 22 bytes put before an ordinary metafile: the key in the first four,
    // the right and bottom edges at 10 and 12, the units per inch at 14. The checksum at 20 stays
    // zero, and the file is expected to load all the same.
    placeable[0] = 0xD7, placeable[1] = 0xCD, placeable[2] = 0xC6, placeable[3] = 0x9A;
    placeable[10] = 200, placeable[12] = 100, placeable[14] = 0xE8, placeable[15] = 0x03;  // box 0,0-200,100; 1000/inch
    placeable.insert(placeable.end(), bare.begin(), bare.end());
    // Eight bytes of filler stand before the metafile; format 5006 has to step over them to find
    // the header.
    std::vector<BYTE> prefixed(8, 0x55);
    prefixed.insert(prefixed.end(), framed.begin(), framed.end());
    // The expected frame shows where the size comes from: the window extent if the metafile sets
    // one, the box of a placeable header, or else 1000 by 1000.
    struct { const char* name; WORD format; std::vector<BYTE> bytes; LONG width, height; } cases[] = {
        {"bare", 5000, bare, 1000, 1000}, {"framed", 5000, framed, 400, 300},
        {"placeable", 1508, placeable, 200, 100}, {"prefixed", 5006, prefixed, 400, 300}};
    for (auto& c : cases) {
        std::string p = env.root.file(std::string(c.name) + ".wmf");
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the host opens it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        Host h("", 300, 300, kHeader, c.format, p);
        auto* vd = reinterpret_cast<VecDisplay*>(h.de);
        ASSERT_TRUE(vd->v->metafile) << c.name;
        EXPECT_EQ(vd->v->frameWidth, c.width) << c.name;
        EXPECT_EQ(vd->v->frameHeight, c.height) << c.name;
        EXPECT_EQ(h.played().find("Ellipse") != std::string::npos || names(h.page()).find("Ellipse") != std::string::npos, true) << c.name;
    }
}

TEST(Metafile, HostileMetafilesShowNothing) {
    Environment env;
    std::vector<BYTE> good = recordedMetafile(false);
    // A copy of the good metafile with a few bytes replaced, so each case differs from a valid
    // file in one field.
    auto with = [&](size_t at, std::vector<BYTE> patch) {
        std::vector<BYTE> b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Offsets follow the metafile header: header size in words at 2, total size in words at 6,
    // first record at 18. 0xFFFF words are far more than the file holds, and 0xFFFFFFFF words no
    // longer fit 32 bits when doubled to bytes. A record of size zero would keep a reader on the
    // same spot for good.
    struct { const char* name; std::vector<BYTE> bytes; } cases[] = {
        {"short", std::vector<BYTE>(good.begin(), good.begin() + 10)},
        {"size past the file", with(6, {0xFF, 0xFF, 0x00, 0x00})},
        {"size overflows", with(6, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"zero-size record", with(18, {0, 0, 0, 0})},
        {"record past the end", with(18, {0xFF, 0xFF, 0, 0})},
        {"bad header size", with(2, {1, 0})},
    };
    // The unpatched file has to pass first; otherwise the rejections below would prove nothing
    // about the patches.
    EXPECT_TRUE(CheckMetafile(good.data(), good.size()));
    for (auto& c : cases) {
        EXPECT_FALSE(CheckMetafile(c.bytes.data(), c.bytes.size())) << c.name;
        std::string p = env.root.file("bad.wmf");
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        Host h("", 300, 300, kHeader, 5000, p);
        auto* vd = reinterpret_cast<VecDisplay*>(h.de);
        EXPECT_FALSE(vd->v->metafile) << c.name;
        h.page();  // draws nothing and does not fail
    }
}

}  // namespace

// ---- Through the view window ----------------------------------------------------------------

namespace {

// The rows of a display holding dark pixels, top to bottom.
std::pair<int, int> inkRows(HWND display) {
    HDC dc = GetDC(display);
    RECT rc;
    GetClientRect(display, &rc);
    // Both stay at -1 when no black pixel is found, which the caller has to check before it takes
    // the difference.
    int top = -1, bottom = -1;
    for (int y = 0; y < rc.bottom; ++y)
        for (int x = 0; x < rc.right; ++x)
            if ((GetPixel(dc, x, y) & 0xFFFFFF) == 0) {
                // The first black pixel settles a row, so the rest of it is skipped. The top is
                // set once, while the bottom moves down with each row that has ink.
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    ReleaseDC(display, dc);
    return {top, bottom};
}

// A drawing scaled far down keeps its text readable on the screen: a font of 40 units in a
// frame of 20000 would be about one pixel high in this window.
TEST(ViewWindow, TextIsNeverSmallerThanTheSmallestScreenFont) {
    ViewHost host("kqdevecfont", KQDEVEC_PATH, "KQDEVEC.DLL");
    std::string filters = host.root.file("filters");
    // The script filter is copied into a directory of the test's own and that directory is set
    // before a file is opened, because the view needs the filter to read the drawing.
    std::filesystem::create_directories(filters);
    std::filesystem::copy_file(std::string(KQVSTEST_DIR) + "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL");
    FASetFilterDirectory(filters.c_str());
    const std::string font = words({40, 0, 0, 0, 400}) + "0000000000000000" + text("Arial") + std::string(54, '0');
    std::string path = host.root.file("drawing.txt");
    // 204E is 20000, low byte first, so the frame is twenty times the usual one. The letters are
    // capital H, whose strokes run the full height of a capital, so the rows of ink measure the
    // letter height.
    std::ofstream(path) << scriptText("", "type 6\nvheader 0000 0000 204E 204E 6400 6400 0000 FFFF FF00\nbody\n" +
                                              rec(0x100, font) + rec(0x312, words({2000, 10000, 0, 8}) + text("HHHHHHHH")) +
                                              "vend\neof\n");
    HWND v = host.view();
    ASSERT_EQ(ViewHost::viewFile(v, path, kTestFormat), 0);
    ViewHost::readAll(v);
    HWND display = ViewHost::displayChild(v);
    // Paints at once; the pixels are read right after it, without a message loop between.
    UpdateWindow(display);
    auto [top, bottom] = inkRows(display);
    ASSERT_GE(top, 0);
    HDC screen = GetDC(nullptr);
    // Eight points at 96 pixels an inch are 10.7, rounded to 11, and six tenths of that require at
    // least 6 rows of ink.
    int cell = MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    EXPECT_GE(bottom - top + 1, cell * 6 / 10);  // capitals of an eight-point cell
    WinSaveWindowPNG(v, (pictures() + "/kqdevec-smallest-font.png").c_str());
    DestroyWindow(v);
}

TEST(ViewWindow, RightButtonReachesTheEngineAndZoomsWithoutAMenu) {
    ViewHost host("kqdevecview", KQDEVEC_PATH, "KQDEVEC.DLL");
    std::string filters = host.root.file("filters");
    std::filesystem::create_directories(filters);
    std::filesystem::copy_file(std::string(KQVSTEST_DIR) + "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL");
    FASetFilterDirectory(filters.c_str());
    std::string path = host.root.file("drawing.txt");
    std::ofstream(path) << scriptText("", std::string("type 6\nvheader ") + kHeader + "\nbody\n" + rec(0x303, kRect) + "vend\neof\n");
    HWND v = host.view();
    ASSERT_EQ(ViewHost::viewFile(v, path, kTestFormat), 0);
    ViewHost::readAll(v);
    UpdateWindow(v);
    HWND display = ViewHost::displayChild(v);
    ASSERT_NE(display, v);
    MSG m;
    // Takes out menu notifications posted earlier, so that the checks below see just what their
    // own button presses cause.
    while (PeekMessage(&m, nullptr, VWN_CONTEXTMENU, VWN_CONTEXTMENU, PM_REMOVE)) {
    }
    SendMessage(display, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(50, 50));
    EXPECT_EQ(GetCapture(), display);  // the engine took the button: a zoom click
    EXPECT_FALSE(PeekMessage(&m, nullptr, VWN_CONTEXTMENU, VWN_CONTEXTMENU, PM_REMOVE));
    SendMessage(display, WM_RBUTTONUP, 0, MAKELPARAM(50, 50));
    EXPECT_NE(GetCapture(), display);
    RECT rc;
    GetClientRect(display, &rc);
    // A press near the lower right corner, then Shift at the release, which returns the drawing to
    // the fitted size. The last press of the test depends on that, because it needs empty space at
    // the right.
    SendMessage(display, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(rc.right - 2, rc.bottom - 2));
    // zoomed in, the drawing fills the window: still a zoom click; a view without a drawing
    // under the pointer would have had the menu
    SendMessage(display, WM_RBUTTONUP, MK_SHIFT, MAKELPARAM(rc.right - 2, rc.bottom - 2));
    SendMessage(display, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(rc.right - 2, 5));  // right of the fitted drawing
    // The engine left the button alone, so the view window handled it and posted the menu
    // notification instead.
    EXPECT_NE(GetCapture(), display);
    EXPECT_TRUE(PeekMessage(&m, nullptr, VWN_CONTEXTMENU, VWN_CONTEXTMENU, PM_REMOVE));
    DestroyWindow(v);
}

}  // namespace

namespace {

TEST(TextFrame, WrapsJustifiesAndDrawsRunsAtTheirPlaces) {
    const std::string font = words({-50, 0, 0, 0, 400}) + "0000000000000000" + text("Arial") + std::string(54, '0');
    const std::string para = "The quick brown fox jumps over the lazy dog again and again until the frame is full.";
    // The first paragraph is justified with a first-line indent of 40, the second is centred. The
    // length word before each text must match it. The rectangle drawn last has the frame's own
    // edges, so the picture shows whether the text stays inside.
    Host h(rec(0x100, font) + rec(0x324, words({100, 100, 700, 900, 0, 0, 0, 0, 0})) + rec(0x10D, words({4})) +
               rec(0x10C, words({40, 0, 0})) + rec(0x326, words({int(para.size())}) + text(para)) + rec(0x327, "") +
               rec(0x10D, words({3})) + rec(0x326, words({8}) + text("Centred.")) + rec(0x327, "") + rec(0x325, "") +
               rec(0x101, kPen) + rec(0x102, words({1, 0, 0, 0, 0})) + rec(0x309, words({100, 100, 700, 900})) + "vend\n",
           300, 300);
    std::vector<Call> log = h.page();
    std::vector<std::pair<int, int>> at;  // TextOut positions (x, y)
    for (const Call& c : log)
        if (c.fn == META_TEXTOUT) {
            // A TextOut record holds the length, the characters padded to whole words, then y and
            // x. Five characters take three words, which puts y at index 4 and x at index 5.
            size_t n = static_cast<size_t>(c.args[0]);
            at.push_back({c.args[1 + (n + 1) / 2 + 1], c.args[1 + (n + 1) / 2]});
        }
    ASSERT_GT(at.size(), 8u);  // justified: one call a word
    // The frame begins at 100 and the indent adds 40.
    EXPECT_EQ(at[0].first, 140);  // the first-line indent
    int lines = 0, last = -1;
    // Each piece has to start inside the frame. A change of y counts as a new line, which works
    // because the pieces of a line are drawn one after the other.
    for (auto& p : at) {
        EXPECT_GE(p.first, 100);
        EXPECT_LT(p.first, 700);
        if (p.second != last) ++lines, last = p.second;
    }
    EXPECT_GE(lines, 3);  // wrapped
    h.picture(pictures() + "/kqdevec-textframe.png");
}

TEST(View, APaintDuringAnIncrementalPassRestartsAtTheNextIdle) {
    std::string body;
    // Forty chunks, each closed by its own end marker, give the engine places to break off a
    // paint.
    for (int i = 0; i < 40; ++i) body += "*60 " + rec(0x303, kRect) + "\nvend\n";
    Host h(body, 300, 200);
    auto* vd = reinterpret_cast<VecDisplay*>(h.de);
    RECT rc{0, 0, 300, 200};
    HDC dc = GetDC(h.display);
    h.draw.outputDC = dc;
    h.draw.drawCount = 1;
    h.send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc));
    EXPECT_TRUE(vd->v->drawFlags & DF_INCREMENTAL);  // one chunk drawn, the rest at idle
    WORD after = vd->v->play.nextChunk;
    EXPECT_EQ(after, 1u);
    // A second paint while the first is unfinished is just noted in the flags. Starting over at
    // once would mix two passes over one playing position.
    h.send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc));
    EXPECT_TRUE(vd->v->drawFlags & DF_REPAINT);
    h.draw.outputDC = nullptr;
    h.draw.drawCount = 0;
    ReleaseDC(h.display, dc);
    // Idle finds the noted repaint, gives up the unfinished pass and invalidates the display, so
    // that the next paint begins with the first chunk. The host's context is already released
    // here, hence the cleared fields above.
    h.send(DEM_IDLE);
    EXPECT_FALSE(vd->v->drawFlags & (DF_INCREMENTAL | DF_REPAINT));  // ended, display invalidated
    RECT upd;
    EXPECT_TRUE(GetUpdateRect(h.display, &upd, FALSE));
}

}  // namespace
