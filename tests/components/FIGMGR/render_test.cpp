// Rendering recorded on metafile DCs: curve vertices per device, zoom, pens, line ends and
// the clip test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fm.h"
#include "fmhost.h"

namespace {

// One metafile record: its function number and its parameter words. The size that leads the record
// in the bytes is not kept.
struct Rec {
    WORD fn;
    std::vector<WORD> parm;
};

// Draws the window's drawing onto a new metafile with the given reference DC; the records.
std::vector<Rec> record(const FmWindow& w, HDC ref, const RECT* clip = nullptr, UINT msg = FM_DRAW, WPARAM wp = 0) {
    HDC mf = CreateMetaFile(nullptr);
    // The reference DC goes in wParam and the metafile in lParam, so a test can choose display or
    // printer measurements while the output is still recorded as records it can read.
    w.send(FM_SETDCS, WPARAM(ref), LPARAM(mf));
    w.send(msg, wp, LPARAM(clip));
    HMETAFILE h = CloseMetaFile(mf);
    UINT size = GetMetaFileBitsEx(h, 0, nullptr);
    std::vector<BYTE> bytes(size);
    GetMetaFileBitsEx(h, size, bytes.data());
    DeleteMetaFile(h);
    std::vector<Rec> out;
    // The records start after the 18-byte metafile header. Each one has a 32-bit size in words, a
    // function word and then its parameters, so fewer than 6 bytes cannot be decoded.
    for (size_t at = 18; at + 6 <= bytes.size();) {
        DWORD words = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | DWORD(bytes[at + 3]) << 24;
        // The size counts the record's own 3 leading words. A smaller value is damage, and a size
        // of 0 would keep the loop at the same place.
        if (words < 3 || at + words * 2 > bytes.size()) break;
        Rec r{WORD(bytes[at + 4] | bytes[at + 5] << 8), {}};
        for (DWORD i = 3; i < words; ++i) r.parm.push_back(WORD(bytes[at + i * 2] | bytes[at + i * 2 + 1] << 8));
        // Function 0 is the end record of a metafile; it is not returned.
        if (r.fn == 0) break;
        out.push_back(r);
        at += words * 2;
    }
    return out;
}

// The result points into the vector passed in, so a temporary would leave dangling pointers. The
// deleted overload makes only(record(...), fn) a compile error.
std::vector<const Rec*> only(const std::vector<Rec>&& v, WORD fn) = delete;
std::vector<const Rec*> only(const std::vector<Rec>& v, WORD fn) {
    std::vector<const Rec*> o;
    for (auto& r : v)
        if (r.fn == fn) o.push_back(&r);
    return o;
}

// 10000 logical units over 1000 pixels give 10 units a pixel on both axes. The caller deletes the
// DC.
HDC displayRef() {
    HDC dc = CreateCompatibleDC(nullptr);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 10000, 10000, nullptr);
    SetViewportExtEx(dc, 1000, 1000, nullptr);
    return dc;
}

// A 300 dpi printer information context that lives as long as the object. WINDIR is changed for
// the whole process meanwhile, so two of these must not overlap.
struct PrinterRef {
    std::string dir;
    HDC dc = nullptr;
    PrinterRef() {
        char tmpl[] = "/tmp/figmgr-XXXXXX";
        dir = mkdtemp(tmpl);
        // WINDIR and PRINTERS.INI have to be in place before CreateIC looks up the printer.
        setenv("WINDIR", dir.c_str(), 1);
        std::ofstream(dir + "/PRINTERS.INI")
            << "[Printers]\r\nDefault=Test PS\r\nTest PS=PSCRIPT,LPT1:\r\n[Test PS]\r\nResolution=300\r\n"
               "Technology=PostScript\r\n";
        dc = CreateIC("PSCRIPT", "Test PS", "LPT1:", nullptr);
    }
    ~PrinterRef() {
        if (dc) DeleteDC(dc);
        unsetenv("WINDIR");
        // With an error_code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

// Each cubic is halved depth times and each piece writes 4 points: 4 x 2^4 = 64 on the display, 4
// x 2^5 = 128 on the printer. The oval has four cubics, hence 256 and 512.
TEST(FigMgrRender, CurveVerticesOnDisplayAndPrinter) {
    FmWindow w;
    FmBuilder b{w};
    b.arc({0, 0, 4000, 4000}, {10});
    b.oval({0, 5000, 4000, 9000}, {10});
    HDC disp = displayRef();
    auto recs = record(w, disp);
    auto lines = only(recs, META_POLYLINE);
    auto polys = only(recs, META_POLYGON);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]->parm[0], 64);  // one cubic at depth 4
    ASSERT_EQ(polys.size(), 2u);       // fill, then outline
    EXPECT_EQ(polys[0]->parm[0], 256);
    DeleteDC(disp);
    PrinterRef prn;
    ASSERT_NE(prn.dc, nullptr);
    recs = record(w, prn.dc);
    // Assigning recs made the earlier pointers stale, so both lists are fetched again before use.
    lines = only(recs, META_POLYLINE);
    polys = only(recs, META_POLYGON);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]->parm[0], 128);
    EXPECT_EQ(polys[0]->parm[0], 512);
}

TEST(FigMgrRender, ZoomedExtentsCappedAndRestored) {
    FmWindow w;
    FmBuilder b{w};
    b.rect({0, 0, 10, 10});
    HDC disp = displayRef();
    w.send(FM_SETXZOOM, 1, 4);  // 10000 x 4 would be 40000
    w.send(FM_SETYZOOM, 2, 3);  // 10000 x 3 / 2
    auto recs = record(w, disp);
    auto ext = only(recs, META_SETWINDOWEXT);
    // The first record sets the zoomed extents, the second puts the old ones back.
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext[0]->parm[1], 32767);  // x (parameters are y, x)
    EXPECT_EQ(ext[0]->parm[0], 15000);
    EXPECT_EQ(ext[1]->parm[1], 10000);
    SIZE s;
    GetWindowExtEx(disp, &s);
    EXPECT_EQ(s.cx, 10000);
    w.send(FM_SETXZOOM, 0, 1);  // a divisor of 0 counts as 1
    recs = record(w, disp);
    ext = only(recs, META_SETWINDOWEXT);
    EXPECT_EQ(ext[0]->parm[1], 10000);
    DeleteDC(disp);
}

TEST(FigMgrRender, LineEndsAtWidths59And60) {
    for (int width : {59, 60}) {
        FmWindow w;
        FmBuilder b{w};
        b.line({0, 0}, {10000, 0}, {BYTE(width), 0, 0x01});  // a filled head at the start
        HDC disp = displayRef();
        auto recs = record(w, disp);
        auto polys = only(recs, META_POLYGON);
        DeleteDC(disp);
        ASSERT_EQ(polys.size(), 2u) << width;
        // (E, E + A + N, E + A): A = (L, 0), N = (0, -H)
        int L = width == 59 ? 120 : 240, H = width == 59 ? 60 : 120;
        // Word 0 is the point count and x, y pairs follow, so p[3] and p[4] are the second point.
        // The cast to SHORT brings back the sign of -H.
        const auto& p = polys[0]->parm;
        ASSERT_EQ(p[0], 3);
        EXPECT_EQ(SHORT(p[3]), L) << width;
        EXPECT_EQ(SHORT(p[4]), -H) << width;
        EXPECT_EQ(SHORT(p[5]), L);
        EXPECT_EQ(SHORT(p[6]), 0);
    }
}

TEST(FigMgrRender, DashedPensAreOnePixelWide) {
    FmWindow w;
    FmBuilder b{w};
    b.line({0, 0}, {5000, 3000}, {200, 1, 0});
    b.line({0, 0}, {5000, 3000}, {200, 0, 0});
    HDC disp = displayRef();  // 10 logical units a pixel
    auto recs = record(w, disp);
    auto pens = only(recs, META_CREATEPENINDIRECT);
    DeleteDC(disp);
    std::vector<std::pair<int, int>> made;  // style, width (stock pens selected are recorded too)
    for (auto* p : pens)
        if (p->parm[0] == 1 || p->parm[0] == PS_INSIDEFRAME) made.push_back({p->parm[0], p->parm[1]});
    // the dash is one device pixel wide, the inside-frame pen keeps its width
    EXPECT_EQ(made, (std::vector<std::pair<int, int>>{{1, 10}, {PS_INSIDEFRAME, 200}}));
}

TEST(FigMgrRender, ClipTestCountsTheEdges) {
    FmWindow w;
    FmBuilder b{w};
    // Pen width 0 leaves a single polygon record when the rectangle is drawn.
    b.rect({0, 0, 100, 100}, {0});
    HDC disp = displayRef();
    // The first clip shares just the corner (100, 100) with the rectangle; the second starts one
    // unit past its right edge.
    RECT touching{100, 100, 200, 200}, apart{101, 0, 200, 200};
    auto touched = record(w, disp, &touching), missed = record(w, disp, &apart);
    EXPECT_EQ(only(touched, META_POLYGON).size(), 1u);
    EXPECT_EQ(only(missed, META_POLYGON).size(), 0u);
    DeleteDC(disp);
}

// Midpoints drop the fraction: R2.x = (100 + 101) / 2 = 100. The middle point C comes twice, as
// the end of one half and the start of the other.
TEST(FigMgrRender, BezierFlatteningByMidpoints) {
    FMPOINT p[4] = {{0, 0}, {0, 100}, {100, 100}, {101, 0}};
    POINT out[8];
    int n = 0;
    figmgr::flattenCubic(p, 0, 1, out, n);
    ASSERT_EQ(n, 8);
    // L1 = (0, 50), M = (50, 100), R2 = (100, 50), L2 = (25, 75), R1 = (75, 75), C = (50, 75)
    POINT want[8] = {{0, 0}, {0, 50}, {25, 75}, {50, 75}, {50, 75}, {75, 75}, {100, 50}, {101, 0}};
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(out[i].x == want[i].x && out[i].y == want[i].y) << i;
}
