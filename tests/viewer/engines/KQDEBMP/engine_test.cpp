// The engine on a true-colour display: entry answers, pictures painted pixel for pixel at
// every depth and turn, tiles and their device-bitmap cache, options, the view's scale,
// zoom, scrolling and selection.
#include "bmphost.h"
#include "viewhost.h"

namespace {

using bmphost::Host;
using bmphost::Picture;


const Picture& rose24() {
    static Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    return p;
}

TEST(Engine, InformationItems) {
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_INTERFACE, 0, nullptr), 128);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_HEADERSIZE, 0, nullptr), 220);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr), LRESULT(sizeof(bmp::Display)));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_SECTIONTYPE, 0, nullptr), MAKELONG(4, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_DISPLAYCLASS, 0, nullptr), MAKELONG(4, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_CAPS, 0, nullptr), 7);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_ITEM7, 0, nullptr), 11);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_PASSSIZE, 0, nullptr), 8);
    EXPECT_EQ(DEPROC(DEM_GETINFO, 5, 0, nullptr), 0);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_TYPECOUNT, 0, nullptr), 0);
}

// PNG, TIFF and BMP files of one photograph, each decoded and shown exactly.
TEST(Engine, PhotographFromEachFormatPaintsExactly) {
    TRUE_COLOUR_ONLY();
    for (const char* name : {"rose.png", "rose.tif", "rose.bmp"}) {
        Picture p = bmphost::decodeRgb(bmphost::rose(name));
        ASSERT_GT(p.w, 0) << name;
        Host h(bmphost::script(p));
        EXPECT_TRUE(h.d()->viewFlags & bmp::VF_READY);
        DWORD ext[2];
        EXPECT_EQ(h.send(DEM_GETEXTENT, 0, LPARAM(ext)), 1);
        EXPECT_EQ(ext[0], DWORD(p.w));
        EXPECT_EQ(ext[1], DWORD(p.h));
        EXPECT_EQ(h.d()->palette, nullptr);
        EXPECT_EQ(h.d()->colourUsage, DIB_RGB_COLORS);
        h.repaint();
        h.savePng(std::string("kqdebmp-") + name + ".png");
        EXPECT_EQ(h.pixel(5, 5), p.rgb(5, 5));
        EXPECT_EQ(h.pixel(100, 100), p.rgb(100, 100));
        EXPECT_EQ(h.mismatches(p.w, p.h, [&](int x, int y) { return p.rgb(x, y); }), 0u) << name;
    }
}

// Each depth (2 bits widened to 4), each line order and each turn against the picture
// turned pixel by pixel.
TEST(Engine, EveryDepthAndTurnPaintsExactly) {
    TRUE_COLOUR_ONLY();
    std::string png = bmphost::rose("rose-small.png", 150);
    Picture four = bmphost::decodeIndexed(png, 4);
    ASSERT_EQ(four.bits, 4);
    std::vector<Picture> pictures = {bmphost::decodeRgb(png), bmphost::decodeIndexed(png, 200), four,
                                     bmphost::decodeIndexed(png, 2), bmphost::decodeIndexed(png, 2, "-monochrome"),
                                     bmphost::toTwoBits(four)};
    EXPECT_EQ(pictures[1].bits, 8);
    EXPECT_EQ(pictures[3].bits, 1);
    for (const Picture& p : pictures)
        for (bool bottomFirst : {false, true}) {
            Host h(bmphost::script(p, bottomFirst));
            for (int angle : {0, 90, 180, 270}) {
                h.setOpt(VWOPT_BMPROTATION, DWORD(angle));
                bool side = angle == 90 || angle == 270;
                int w = side ? p.h : p.w, hh = side ? p.w : p.h;
                DWORD ext[2];
                h.send(DEM_GETEXTENT, 0, LPARAM(ext));
                EXPECT_EQ(ext[0], DWORD(w));
                EXPECT_EQ(ext[1], DWORD(hh));
                h.repaint();
                EXPECT_EQ(h.mismatches(w, hh, [&](int x, int y) { return bmphost::turned(p, angle, x, y); }), 0u)
                    << p.bits << " bits, " << angle << (bottomFirst ? " bottom first" : " top first");
                if (p.bits == 24 && !bottomFirst) h.savePng("kqdebmp-rotate" + std::to_string(angle) + ".png");
            }
        }
}

TEST(Engine, RotationOptionRules) {
    Picture p = rose24();
    Host h(bmphost::script(p));
    auto ext = [&] {
        DWORD e[2];
        h.send(DEM_GETEXTENT, 0, LPARAM(e));
        return std::pair<DWORD, DWORD>(e[0], e[1]);
    };
    h.setOpt(VWOPT_BMPROTATION, 45);
    EXPECT_EQ(h.d()->rotation, 0);
    EXPECT_EQ(ext(), std::make_pair(DWORD(p.w), DWORD(p.h)));
    h.setOpt(VWOPT_BMPROTATION, 90);
    EXPECT_EQ(ext(), std::make_pair(DWORD(p.h), DWORD(p.w)));
    DWORD runs = h.d()->filterRuns;
    h.setOpt(VWOPT_BMPROTATION, 90);  // the same angle again: nothing
    EXPECT_EQ(h.d()->filterRuns, runs);
    h.setOpt(VWOPT_BMPROTATION, 270);
    EXPECT_EQ(ext(), std::make_pair(DWORD(p.h), DWORD(p.w)));
    h.setOpt(VWOPT_BMPROTATION, 180);
    EXPECT_EQ(ext(), std::make_pair(DWORD(p.w), DWORD(p.h)));
    // An option change of another class is ignored.
    h.options.set32(VWOPT_BMPROTATION, 90);
    h.send(DEM_OPTIONCHANGE, 0, MAKELONG(VWOPT_BMPROTATION, 4));
    EXPECT_EQ(h.d()->rotation, 2);
}

Picture flat(int w, int h) {
    Picture p;
    p.w = w, p.h = h, p.bits = 24;
    p.rows.assign(size_t(p.stride()) * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) bmp::setPixel(p.rows.data() + size_t(r) * p.stride(), DWORD(x), 24, DWORD(x * 5 + r * 3));
    return p;
}

// Tiles sit where their chunks' lines belong; up to 8 device bitmaps are kept, and drawing
// a tile without one evicts one that is not being drawn.
TEST(Engine, TilesAndTheirDeviceBitmaps) {
    TRUE_COLOUR_ONLY();
    Picture p = rose24();  // 210 x 138: 632-byte lines, 60 lines a chunk
    {
        Host h(bmphost::script(p));
        EXPECT_EQ(h.d()->tileCount, 3);
        int bitmaps = 0;
        for (WORD i = 0; i < h.d()->tileCount; ++i) bitmaps += h.d()->tiles[i].bitmap != nullptr;
        EXPECT_EQ(bitmaps, 3);
        // Top first: the first chunk holds the top 60 lines.
        EXPECT_EQ(h.d()->tiles[0].y, 0);
        EXPECT_EQ(h.d()->tiles[0].h, 60);
        EXPECT_EQ(h.d()->tiles[2].y, 120);
        EXPECT_EQ(h.d()->tiles[2].h, 18);
    }
    // 640 x 480 at 24 bits, bottom first: 20 lines a chunk, 24 chunks.
    p = flat(640, 480);
    Host h(bmphost::script(p, true), 100, 60);
    auto count = [&] {
        int n = 0;
        for (WORD i = 0; i < h.d()->tileCount; ++i) n += h.d()->tiles[i].bitmap != nullptr;
        return n;
    };
    ASSERT_EQ(h.d()->tileCount, 24);
    EXPECT_EQ(count(), 8);
    // Bottom first: chunk 0 holds the lowest lines.
    EXPECT_EQ(h.d()->tiles[0].y, 460);
    EXPECT_EQ(h.d()->tiles[23].y, 0);
    h.repaint();
    EXPECT_EQ(count(), 8);
    EXPECT_EQ(h.mismatches(100, 60, [&](int x, int y) { return p.rgb(x, y); }), 0u);
    DWORD before = h.d()->filterRuns;
    h.send(WM_VSCROLL, SB_PAGEDOWN);
    UpdateWindow(h.display);
    EXPECT_EQ(count(), 8);
    EXPECT_GT(h.d()->filterRuns, before);
    EXPECT_EQ(h.mismatches(100, 60, [&](int x, int y) { return p.rgb(x, y + 60); }), 0u);
}

// Tiles appear as their chunks arrive; the view is ready once the section is complete.
TEST(Engine, GrowsWhileLoading) {
    Picture p = rose24();
    Host h(bmphost::script(p, false, 0, 1), 400, 300, 2);
    EXPECT_FALSE(h.d()->viewFlags & bmp::VF_READY);
    WORD first = h.d()->tileCount;
    h.send(WM_VSCROLL, SB_PAGEDOWN);
    EXPECT_EQ(h.d()->scrollY, 0);  // no scrolling while loading
    for (int i = 0; i < 50 && !h.de->stopReading; ++i) bmphost::readMeAhead(h.de);
    EXPECT_GT(h.d()->tileCount, first);
    EXPECT_TRUE(h.d()->viewFlags & bmp::VF_READY);
}

// ---- The view ----

TEST(Engine, SizeModesGiveTheFitScale) {
    Picture p = flat(100, 50);
    struct Case {
        DWORD mode;
        int cw, ch;
        DWORD num, den;
    } cases[] = {{2, 200, 200, 2, 1}, {3, 200, 200, 4, 1}, {4, 200, 200, 2, 1}, {2, 100, 20, 2, 5}, {1, 200, 200, 1, 1}};
    for (const Case& c : cases) {
        Host h(bmphost::script(p), c.cw, c.ch, -1, {{VWOPT_BMPSIZEMODE, c.mode}});
        std::vector<DWORD> s = h.scaleOption();
        EXPECT_EQ(uint64_t(s[0]) * c.den, uint64_t(c.num) * s[1]) << c.mode;
        EXPECT_EQ(uint64_t(s[2]) * c.den, uint64_t(c.num) * s[3]) << c.mode;
        EXPECT_EQ(bool(h.d()->viewFlags & bmp::VF_SCALED), c.mode != 1);
        EXPECT_EQ(h.d()->scaledW, WORD(100 * c.num / c.den));
    }
}

TEST(Engine, ZoomSequences) {
    Picture p = flat(120, 90);
    Host h(bmphost::script(p), 100, 80);
    auto zoomed = [&](DWORD how) {
        h.setOpt(VWOPT_BMPZOOM, how);
        return h.scaleOption();
    };
    EXPECT_EQ(zoomed(1), (std::vector<DWORD>{3, 2, 3, 2}));
    EXPECT_EQ(zoomed(1), (std::vector<DWORD>{9, 4, 9, 4}));
    EXPECT_EQ(zoomed(1), (std::vector<DWORD>{27, 8, 27, 8}));
    EXPECT_TRUE(h.d()->stateFlags & bmp::SF_CUSTOM);
    EXPECT_EQ(zoomed(4), (std::vector<DWORD>{1, 1, 1, 1}));
    EXPECT_FALSE(h.d()->stateFlags & bmp::SF_CUSTOM);
    EXPECT_EQ(zoomed(2), (std::vector<DWORD>{2, 3, 2, 3}));
    zoomed(4);
    h.setScale(10922, 9, 10922, 9);
    EXPECT_EQ(zoomed(1), (std::vector<DWORD>{5461, 3, 5461, 3}));
    // A zoom value with a high word does nothing.
    h.setScale(1, 1, 1, 1);
    h.setOpt(VWOPT_BMPZOOM, MAKELONG(1, 1));
    EXPECT_EQ(h.scaleOption(), (std::vector<DWORD>{1, 1, 1, 1}));
    // A scale with a zero window extent is not applied.
    h.setScale(2, 0, 2, 0);
    EXPECT_EQ(h.d()->scale.xw, 1u);
    // Zoom to a selection: its larger side fills the window.
    h.setScale(1, 1, 1, 1);
    h.drag(10, 10, 29, 19);
    ASSERT_TRUE(h.d()->selExists);
    EXPECT_EQ(zoomed(3), (std::vector<DWORD>{100, 20, 100, 20}));
    EXPECT_FALSE(h.d()->selExists);
    EXPECT_EQ(h.d()->scrollX, 5 * 20 - 50 + 0);  // centre x 20 of the selection
}

TEST(Engine, ScrollingAndKeys) {
    TRUE_COLOUR_ONLY();
    Picture p = flat(300, 200);
    Host h(bmphost::script(p), 100, 80);
    EXPECT_EQ(h.d()->vMax, 120);
    EXPECT_EQ(h.d()->hMax, 200);
    h.send(WM_VSCROLL, SB_LINEDOWN);
    EXPECT_EQ(h.d()->scrollY, 10);
    h.send(WM_KEYDOWN, VK_NEXT);
    EXPECT_EQ(h.d()->scrollY, 90);
    h.send(WM_KEYDOWN, VK_END);
    EXPECT_EQ(h.d()->scrollX, 200);
    EXPECT_EQ(h.d()->scrollY, 120);
    UpdateWindow(h.display);
    EXPECT_EQ(h.mismatches(100, 80, [&](int x, int y) { return p.rgb(x + 200, y + 120); }), 0u);
    h.send(WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(h.d()->scrollX, 0);
    EXPECT_EQ(h.d()->scrollY, 0);
    h.send(WM_VSCROLL, SB_THUMBTRACK, 50);
    EXPECT_EQ(h.d()->scrollY, 0);
    DWORD origin[2];
    h.setScale(3, 1, 3, 1);
    h.send(WM_VSCROLL, SB_LINEDOWN);
    h.send(DEM_GETORIGIN, 0, LPARAM(origin));
    EXPECT_EQ(origin[1], 30u);
    // Magnified, a thumb position snaps to a whole image pixel.
    h.send(WM_HSCROLL, SB_THUMBPOSITION, 31);
    EXPECT_EQ(h.d()->scrollX, 30);
    UpdateWindow(h.display);
    EXPECT_EQ(h.mismatches(99, 78, [&](int x, int y) { return p.rgb(x / 3 + 10, y / 3 + 10); }), 0u);
}

TEST(Engine, SelectionByDragAndSelectAll) {
    Picture p = flat(120, 90);
    Host h(bmphost::script(p), 100, 80);
    bmphost::notifications().clear();
    h.drag(5, 5, 5, 5);
    EXPECT_FALSE(h.d()->selExists);
    h.drag(30, 20, 10, 40);
    ASSERT_TRUE(h.d()->selExists);
    EXPECT_EQ(h.d()->sel.left, 10);
    EXPECT_EQ(h.d()->sel.top, 20);
    EXPECT_EQ(h.d()->sel.right, 31);
    EXPECT_EQ(h.d()->sel.bottom, 41);
    ASSERT_FALSE(bmphost::notifications().empty());
    EXPECT_EQ(bmphost::notifications().back(), std::make_pair(VWN_SELECTIONCHANGE, WPARAM(1)));
    // Shift+click at the fit scale does nothing; Ctrl+click inside the selection zooms to it.
    h.mouse(WM_LBUTTONUP, 20, 30, MK_SHIFT);
    EXPECT_TRUE(h.d()->selExists);
    h.mouse(WM_LBUTTONUP, 20, 30, MK_CONTROL);
    EXPECT_FALSE(h.d()->selExists);
    EXPECT_TRUE(h.d()->stateFlags & bmp::SF_CUSTOM);
    h.mouse(WM_LBUTTONUP, 20, 30, MK_SHIFT);
    EXPECT_FALSE(h.d()->stateFlags & bmp::SF_CUSTOM);
    h.send(VWM_SELECTALL);
    EXPECT_TRUE(h.d()->viewFlags & bmp::VF_WHOLE);
    EXPECT_EQ(h.d()->sel.right, 120);
    EXPECT_EQ(h.d()->sel.bottom, 90);
    // Closing with a selection leaves rotation 0 and the fit scale.
    h.setOpt(VWOPT_BMPROTATION, 90);
    h.send(VWM_SELECTALL);
    h.setScale(3, 2, 3, 2);
    h.send(VWM_SELECTALL);
    h.send(DEM_CLOSE);
    h.open = false;
    EXPECT_EQ(h.options.get32(VWOPT_BMPROTATION), 0u);
    EXPECT_EQ(h.scaleOption(), (std::vector<DWORD>{1, 1, 1, 1}));
    EXPECT_EQ(h.d()->tiles, nullptr);
    EXPECT_EQ(h.d()->imageHeader, nullptr);
}

// A drag that leaves the window scrolls the image along.
TEST(Engine, DragScrollsAtTheEdge) {
    Picture p = flat(300, 200);
    Host h(bmphost::script(p), 100, 80);
    h.mouse(WM_LBUTTONDOWN, 50, 40, MK_LBUTTON);
    h.mouse(WM_MOUSEMOVE, 130, 40, MK_LBUTTON);
    EXPECT_TRUE(h.d()->viewFlags & bmp::VF_AUTOSCROLL);
    EXPECT_EQ(h.d()->scrollX, 31);
    h.mouse(WM_LBUTTONUP, 99, 40);
    EXPECT_FALSE(h.d()->viewFlags & bmp::VF_AUTOSCROLL);
    EXPECT_EQ(h.d()->sel.left, 50 - 31 + 31);
    EXPECT_EQ(h.d()->sel.right, 99 + 31 + 1);
}

}  // namespace

namespace {

// The engine behind the real view window: the view finds it by the section type, reads
// the picture and paints it.
TEST(Engine, ThroughTheViewWindow) {
    TRUE_COLOUR_ONLY();
    const Picture& p = rose24();
    ViewHost host("kqdebmpview", KQDEBMP_PATH, "KQDEBMP.DLL");
    std::string filters = host.file("filters");
    std::filesystem::create_directories(filters);
    std::filesystem::copy_file(KQVSTEST_DIR "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL");
    FASetFilterDirectory(filters.c_str());
    std::string path = host.file("rose.txt");
    std::ofstream(path, std::ios::binary) << scriptText("", bmphost::script(p));
    HWND v = host.view();
    // The picture at its own size, pixel for pixel (the default fits it to the window).
    DWORD actual = 1;
    VWOPTIONREC mode{sizeof(VWOPTIONREC), 0, VWOPT_BMPSIZEMODE, VWOPT_CLASS, VWOR_VIEW, &actual};
    ASSERT_EQ(SendMessage(v, VWM_SETOPTION, 0, reinterpret_cast<LPARAM>(&mode)), 0);
    ASSERT_EQ(ViewHost::viewFile(v, path, kTestFormat), 0);
    ViewHost::readAll(v);
    UpdateWindow(v);
    HWND display = nullptr;
    for (HWND c = GetWindow(v, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char name[64] = {};
        GetClassName(c, name, sizeof name);
        if (std::string(name) != "SCROLLBAR" && IsWindowVisible(c)) display = c;
    }
    ASSERT_NE(display, nullptr);
    InvalidateRect(display, nullptr, TRUE);
    UpdateWindow(display);
    HDC dc = GetDC(display);
    size_t bad = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            bad += (uint32_t(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c)) != p.rgb(x, y);
        }
    WinSaveDCPNG(dc, (std::string(KQDEBMP_PICTURES) + "/kqdebmp-view.png").c_str());
    ReleaseDC(display, dc);
    EXPECT_EQ(bad, 0u);
    DestroyWindow(v);
    FASetFilterDirectory(nullptr);
}

}  // namespace
