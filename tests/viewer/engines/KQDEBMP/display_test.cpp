// The engine on the emulated palette displays (run as their own ctest entries with
// WIN_DISPLAY_COLORS set): the cube on 256 colours, the sixteen standard colours on 16,
// each painted pixel for pixel against the conversions run tile by tile as the chunks hold
// the picture.
#include "bmphost.h"

namespace {

using bmphost::Host;
using bmphost::Picture;

// A palette device is measured by its palette size, others by their colour count. From 24 bits per
// pixel the result is forced to 0, so neither the 16-colour nor the 256-colour tests run there.
int displayColours() {
    HDC dc = GetDC(nullptr);
    int n = GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE ? GetDeviceCaps(dc, SIZEPALETTE) : GetDeviceCaps(dc, NUMCOLORS);
    if (GetDeviceCaps(dc, BITSPIXEL) >= 24) n = 0;
    ReleaseDC(nullptr, dc);
    return n;
}
// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// itself.
#define NEEDS_COLOURS(n) \
    if (displayColours() != n) GTEST_SKIP() << "needs a " #n "-colour display"

// Decoded on first use and then shared by the tests, hence the const reference.
const Picture& rose24() {
    static Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    return p;
}

// The converted indexes of the picture, top-down, as the engine makes them: chunk by chunk
// (their lines from the chunk table), the carry joining them. `sixteen`: to the standard
// colours, else to the cube (`dither` off: nearest level).
std::vector<int> convert(Host& h, const Picture& p, bool sixteen, bool dither) {
    // One index per pixel with no row padding, so pixel (x, y) is at y * p.w + x.
    std::vector<int> out(size_t(p.w) * p.h);
    // Declared outside the chunk loop because the carry left by one chunk feeds the next; a fresh
    // state per chunk, or another chunk order, would give different indexes.
    bmp::DitherState st;
    // The chunk table is copied while the section is locked, so the conversions below run on the
    // copy after both locks are released.
    CHSECTIONINFO* s = _CHLOCKSECTIONINFO(h.de->fa, h.de->section);
    std::vector<CHCHUNKINFO> table(s->chunkCapacity);
    std::memcpy(table.data(), GlobalLock(s->chunkTable), table.size() * sizeof(CHCHUNKINFO));
    GlobalUnlock(s->chunkTable);
    _CHUNLOCKSECTIONINFO();
    for (const CHCHUNKINFO& c : table) {
        DWORD w = c.bitmap.width, lines = c.bitmap.lines;
        // Source and result rows are padded separately to 4 bytes: a 10-pixel line takes 32 bytes
        // at 24 bits, 12 at 8 bits and 8 at 4 bits.
        DWORD ss = bmp::rowStride(w, WORD(p.bits)), ds = bmp::rowStride(w, sixteen ? 4 : 8);
        std::vector<BYTE> src(size_t(ss) * lines), dst(size_t(ds) * lines);
        for (DWORD r = 0; r < lines; ++r)
            for (DWORD x = 0; x < w; ++x)
                bmp::setPixel(src.data() + size_t(r) * ss, x, WORD(p.bits),
                              bmp::getPixel(p.row(int(c.bitmap.firstLine + r)), c.bitmap.x + x, WORD(p.bits)));
        // Matches script(), which sends lines top first unless told otherwise.
        bool bottomFirst = false;
        // With sixteen set, the dither argument is not looked at. The cube conversions take
        // neither a depth nor a colour table, so they are used here for the 24-bit picture only.
        if (sixteen) bmp::sixteenDither(src.data(), dst.data(), w, lines, WORD(p.bits), p.table.data(), bottomFirst, st);
        else if (dither) bmp::cubeDither(src.data(), dst.data(), w, lines, bottomFirst, st);
        else bmp::cubeNearest(src.data(), dst.data(), w, lines);
        for (DWORD r = 0; r < lines; ++r)
            for (DWORD x = 0; x < w; ++x) {
                int y = p.h - 1 - int(c.bitmap.firstLine + r);
                out[size_t(y) * p.w + c.bitmap.x + x] =
                    int(bmp::getPixel(dst.data() + size_t(r) * ds, x, sixteen ? 4 : 8));
            }
    }
    return out;
}

uint32_t standardRgb(int i) {
    return uint32_t(bmp::kStandard[i][0]) << 16 | uint32_t(bmp::kStandard[i][1]) << 8 | bmp::kStandard[i][2];
}
// A COLORREF keeps red in its low byte, so the channels are repacked as the 0xRRGGBB that
// mismatches() compares.
uint32_t cubeRgb(int i) {
    COLORREF c = bmp::cubeColour(i);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

TEST(Display256, PhotographOnTheCube) {
    NEEDS_COLOURS(256);
    const Picture& p = rose24();
    for (DWORD dither : {0u, 1u}) {
        Host h(bmphost::script(p), 400, 300, -1, {{VWOPT_BMPDITHER, dither}, {VWOPT_BMPCANDITHER, 1}});
        EXPECT_TRUE(h.d()->viewFlags & bmp::VF_CUBE);
        EXPECT_EQ(h.options.get32(VWOPT_BMPCANDITHER) & 0xFFFF, 1u);
        // 216 is 6 x 6 x 6, the size of the cube.
        EXPECT_EQ(h.d()->paletteEntries, 216);
        EXPECT_EQ(h.d()->colourUsage, DIB_PAL_COLORS);
        EXPECT_EQ(h.d()->dither, dither);
        std::vector<int> want = convert(h, p, false, dither);
        h.repaint();
        EXPECT_EQ(h.mismatches(p.w, p.h, [&](int x, int y) { return cubeRgb(want[size_t(y) * p.w + x]); }), 0u)
            << (dither ? "dithered" : "nearest");
        h.savePng(dither ? "kqdebmp-rose256-dithered.png" : "kqdebmp-rose256-nearest.png");
        EXPECT_GE(h.send(WM_QUERYNEWPALETTE), 0);
        // Passing the display's own window says that it caused the palette change itself, the case
        // in which a window must not realize its palette again.
        EXPECT_EQ(h.send(WM_PALETTECHANGED, WPARAM(h.display)), 0);
    }
}

// Dithering toggled while the picture is turned keeps the turned extents and rebuilds
// every tile dithered.
TEST(Display256, DitherToggleWhileTurned) {
    NEEDS_COLOURS(256);
    const Picture& p = rose24();
    Host h(bmphost::script(p), 400, 300, -1, {{VWOPT_BMPROTATION, 90}});
    EXPECT_EQ(h.d()->dither, 0);
    h.setOpt(VWOPT_BMPDITHER, 1);
    EXPECT_EQ(h.d()->dither, 1);
    DWORD ext[2];
    h.send(DEM_GETEXTENT, 0, LPARAM(ext));
    // A quarter turn swaps the extents, so the width is now the picture's height.
    EXPECT_EQ(ext[0], DWORD(p.h));
    EXPECT_EQ(ext[1], DWORD(p.w));
    // The option holds degrees, while this field holds 1 for the 90 set above.
    EXPECT_EQ(h.d()->rotation, 1);
    EXPECT_TRUE(h.d()->viewFlags & bmp::VF_READY);
    // The expected indexes are worked out on the unturned picture and turned only in the lookup
    // below, since dithering an already turned picture would carry the error along other lines.
    std::vector<int> want = convert(h, p, false, true);
    h.repaint();
    // Window pixel (x, y) comes from source column y and row p.h - 1 - x, so the window's top left
    // corner shows the picture's bottom left one.
    EXPECT_EQ(h.mismatches(p.h, p.w, [&](int x, int y) { return cubeRgb(want[size_t(p.h - 1 - x) * p.w + y]); }), 0u);
}

TEST(Display256, PalettePictureShowsItsColours) {
    NEEDS_COLOURS(256);
    // 200 colours fit a 256-entry palette, so the window must show the table's exact colours and
    // dithering is not offered.
    Picture p = bmphost::decodeIndexed(bmphost::rose("rose.png"), 200);
    Host h(bmphost::script(p));
    EXPECT_FALSE(h.d()->stateFlags & bmp::SF_CANDITHER);
    EXPECT_EQ(h.options.get32(VWOPT_BMPCANDITHER) & 0xFFFF, 0u);
    h.repaint();
    EXPECT_EQ(h.mismatches(p.w, p.h, [&](int x, int y) { return p.rgb(x, y); }), 0u);
}

TEST(Display16, PhotographDitheredToTheStandardColours) {
    NEEDS_COLOURS(16);
    const Picture& p = rose24();
    Host h(bmphost::script(p));
    EXPECT_TRUE(h.d()->stateFlags & bmp::SF_CANDITHER);
    EXPECT_EQ(h.options.get32(VWOPT_BMPCANDITHER) & 0xFFFF, 1u);
    EXPECT_EQ(h.d()->palette, nullptr);
    h.repaint();
    h.savePng("kqdebmp-rose16-undithered.png");
    // setOpt hands the change to the engine before it returns, so the flags can be checked at
    // once.
    h.setOpt(VWOPT_BMPDITHER, 1);
    EXPECT_TRUE(h.d()->viewFlags & bmp::VF_SIXTEEN);
    EXPECT_EQ(h.d()->paletteEntries, 16);
    std::vector<int> want = convert(h, p, true, true);
    h.repaint();
    EXPECT_EQ(h.mismatches(p.w, p.h, [&](int x, int y) { return standardRgb(want[size_t(y) * p.w + x]); }), 0u);
    h.savePng("kqdebmp-rose16-dithered.png");
    h.setOpt(VWOPT_BMPDITHER, 0);
    EXPECT_FALSE(h.d()->viewFlags & bmp::VF_SIXTEEN);
}

// Colour tables: the standard colours need no dithering; others can be dithered, at 8, 4
// and 1 bits alike.
TEST(Display16, ColourTablesAndDithering) {
    NEEDS_COLOURS(16);
    Picture mono = bmphost::decodeIndexed(bmphost::rose("rose.png"), 2, "-monochrome");
    {
        // Each block closes its host, and with it the engine's display, before the next one opens.
        Host h(bmphost::script(mono));
        EXPECT_EQ(h.d()->paletteEntries, 2);
        EXPECT_EQ(h.options.get32(VWOPT_BMPCANDITHER) & 0xFFFF, 0u);
        h.repaint();
        EXPECT_EQ(h.mismatches(mono.w, mono.h, [&](int x, int y) { return mono.rgb(x, y); }), 0u);
    }
    Picture four;
    four.w = 8, four.h = 4, four.bits = 4;
    // kStandard is ordered red, green, blue but RGBQUAD starts with blue, hence the reversed
    // indexes.
    for (int i = 0; i < 16; ++i)
        four.table.push_back(RGBQUAD{bmp::kStandard[i][2], bmp::kStandard[i][1], bmp::kStandard[i][0], 0});
    // Each byte holds two 4-bit pixels, so the picture uses only entries 1 and 2.
    four.rows.assign(size_t(four.stride()) * 4, 0x12);
    {
        Host h(bmphost::script(four));
        EXPECT_EQ(h.options.get32(VWOPT_BMPCANDITHER) & 0xFFFF, 0u);
    }
    // No pixel uses entry 3, yet changing it makes dithering available: the choice follows the
    // colour table, not the pixels.
    four.table[3] = RGBQUAD{64, 0, 0, 0};  // (0, 0, 64)
    {
        Host h(bmphost::script(four));
        EXPECT_EQ(h.options.get32(VWOPT_BMPCANDITHER) & 0xFFFF, 1u);
    }
    std::string png = bmphost::rose("rose-small.png", 150);
    for (const Picture& p : {bmphost::decodeIndexed(png, 200), bmphost::decodeIndexed(png, 16), bmphost::decodeIndexed(png, 2)}) {
        // Dithering is preset here, so the engine finds it on while opening, unlike the test above
        // that switches it on afterwards.
        Host h(bmphost::script(p), 400, 300, -1, {{VWOPT_BMPDITHER, 1}, {VWOPT_BMPCANDITHER, 1}});
        // Stops the test if the sixteen-colour conversion is not in use, as the pixel comparison
        // below would then mean nothing.
        ASSERT_TRUE(h.d()->viewFlags & bmp::VF_SIXTEEN) << p.bits;
        std::vector<int> want = convert(h, p, true, true);
        h.repaint();
        EXPECT_EQ(h.mismatches(p.w, p.h, [&](int x, int y) { return standardRgb(want[size_t(y) * p.w + x]); }), 0u)
            << p.bits << " bits";
    }
}

}  // namespace
