// Clipboard data of the selection (DIB bytes, bitmap, palette), print and page passes, and
// the full-screen window.
#include "bmphost.h"

namespace {

using bmphost::Host;
using bmphost::Picture;


// 5 x 3 at 8 bits, 16 colours; pixel (x, row from the bottom) = (x + 5 row) mod 16.
Picture small8() {
    Picture p;
    p.w = 5, p.h = 3, p.bits = 8;
    for (int i = 0; i < 16; ++i) p.table.push_back(RGBQUAD{BYTE(i * 16), BYTE(255 - i * 8), BYTE(i * 3), 0});
    // Zero fill leaves the three padding bytes after each 5-pixel row at 0, and the byte-for-byte
    // DIB comparison expects them so.
    p.rows.assign(size_t(p.stride()) * p.h, 0);
    // The literal 8 is the stride: 5 bytes round up to a multiple of 4. Row 2 therefore starts at
    // byte 16 and holds 10 to 14, so the values are all distinct and a swapped row or column shows
    // up.
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 5; ++x) p.rows[size_t(r) * 8 + x] = BYTE((x + 5 * r) % 16);
    return p;
}

// Asks the engine for the selection in one clipboard format. What comes back depends on the
// format: for VWCF_DIB the DIB's bytes, otherwise the raw bytes of the GDI handle. An empty vector
// means the engine supplied no data.
std::vector<BYTE> render(Host& h, DWORD format, LRESULT* result = nullptr) {
    DERENDERREC rec{};
    rec.size = sizeof rec;
    rec.format = format;
    LRESULT r = h.send(DEM_RENDERFORMAT, 0, LPARAM(&rec));
    if (result) *result = r;
    std::vector<BYTE> out;
    if (!rec.data) return out;
    if (format == VWCF_DIB) {
        const BYTE* p = static_cast<const BYTE*>(GlobalLock(rec.data));
        // The length comes from the record, not from GlobalSize, which may report a block rounded
        // up beyond the DIB's real end.
        out.assign(p, p + rec.length);
        GlobalUnlock(rec.data);
        GlobalFree(rec.data);
    } else {
        // The handle travels inside the vector. The caller copies it out with memcpy and owns it
        // from then on, so it has to call DeleteObject itself.
        out.resize(sizeof(HGLOBAL));
        std::memcpy(out.data(), &rec.data, sizeof rec.data);
    }
    return out;
}

TEST(Output, NoSelectionRendersNothing) {
    Host h(bmphost::script(small8()));
    // Starts at a value the test rejects, so the 0 below has to come from the engine's answer.
    LRESULT r = -1;
    EXPECT_TRUE(render(h, VWCF_DIB, &r).empty());
    EXPECT_EQ(r, 0);
}

// The packed DIB of the whole picture, byte for byte.
TEST(Output, WholePictureDibBytes) {
    Picture p = small8();
    Host h(bmphost::script(p));
    h.send(VWM_SELECTALL);
    LRESULT r = 0;
    std::vector<BYTE> dib = render(h, VWCF_DIB, &r);
    std::vector<BYTE> want(40, 0);
    // Little-endian header fields, each small enough for its low byte: size 40, width 5, height 3,
    // one plane, 8 bits, 16 colours used. Everything else, the image size included, is expected to
    // be 0.
    want[0] = 40, want[4] = 5, want[8] = 3, want[12] = 1, want[14] = 8, want[32] = 16;
    for (const RGBQUAD& q : p.table) want.insert(want.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    // The pixel rows run bottom first, 8 bytes each with padding. With 40 header bytes and 64
    // table bytes this makes 128 bytes in total.
    want.insert(want.end(), {0, 1, 2, 3, 4, 0, 0, 0, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 0, 0, 0});
    EXPECT_EQ(dib, want);
    EXPECT_EQ(r, LRESULT(want.size()));
    // The palette: a copy of the display's, (entries + 2) x 4 bytes.
    std::vector<BYTE> pal = render(h, VWCF_PALETTE, &r);
    ASSERT_FALSE(pal.empty());
    EXPECT_EQ(r, (16 + 2) * 4);
    HPALETTE hp;
    std::memcpy(&hp, pal.data(), sizeof hp);
    PALETTEENTRY e[16];
    ASSERT_EQ(GetPaletteEntries(hp, 0, 16, e), 16u);
    EXPECT_EQ(e[5].peRed, p.table[5].rgbRed);
    EXPECT_EQ(e[5].peBlue, p.table[5].rgbBlue);
    DeleteObject(hp);
}

// Parts of turned pictures at each depth: the DIB shows the selection as it is shown.
TEST(Output, TurnedSelectionDibs) {
    std::string png = bmphost::rose("rose-small.png", 150);
    std::vector<Picture> pictures = {bmphost::decodeRgb(png), bmphost::decodeIndexed(png, 200),
                                     bmphost::decodeIndexed(png, 16), bmphost::toTwoBits(bmphost::decodeIndexed(png, 4))};
    for (const Picture& p : pictures)
        for (int angle : {0, 90, 180, 270}) {
            Host h(bmphost::script(p), 400, 300, -1, {{VWOPT_BMPROTATION, DWORD(angle)}});
            // Both corners belong to the selection, so it is 40 - 7 + 1 = 34 wide and 30 - 3 + 1 =
            // 28 high, whatever the angle.
            h.drag(7, 3, 40, 30);
            ASSERT_TRUE(h.d()->selExists);
            std::vector<BYTE> dib = render(h, VWCF_DIB);
            ASSERT_GT(dib.size(), 40u);
            auto* bi = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
            EXPECT_EQ(bi->biWidth, 34);
            EXPECT_EQ(bi->biHeight, 28);
            // The depth is read from the DIB, not from the picture, because a 2-bit picture is
            // widened to 4 bits.
            WORD bits = bi->biBitCount;
            // A colour count of 0 in a DIB header means the full table, 2 to the power of the
            // depth. For 4 bits that is 16 entries, which puts the pixels at byte 40 + 64 = 104. A
            // 24-bit DIB has no table.
            size_t head = 40 + (bits == 24 ? 0 : 4 * size_t(bi->biClrUsed ? bi->biClrUsed : 1u << bits));
            const auto* table = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
            DWORD stride = bmp::rowStride(34, bits);
            size_t bad = 0;
            for (int y = 0; y < 28; ++y)
                for (int x = 0; x < 34; ++x) {
                    DWORD v = bmp::getPixel(dib.data() + head + size_t(27 - y) * stride, DWORD(x), bits);
                    uint32_t got = bits == 24 ? v : uint32_t(table[v].rgbRed) << 16 | table[v].rgbGreen << 8 | table[v].rgbBlue;
                    bad += got != bmphost::turned(p, angle, x + 7, y + 3);
                }
            EXPECT_EQ(bad, 0u) << p.bits << " bits, " << angle;
        }
}

TEST(Output, BitmapOfTheSelection) {
    TRUE_COLOUR_ONLY();
    Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    Host h(bmphost::script(p));
    h.drag(10, 20, 59, 49);
    LRESULT r = 0;
    std::vector<BYTE> out = render(h, VWCF_BITMAP, &r);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(r, 14);
    HBITMAP bm;
    std::memcpy(&bm, out.data(), sizeof bm);
    // A bitmap's pixels can be read with GetPixel only while it is selected into a DC. It has to
    // be deselected again before DeleteObject can free it.
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, bm);
    size_t bad = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x) {
            COLORREF c = GetPixel(mem, x, y);
            bad += (uint32_t(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c)) != p.rgb(x + 10, y + 20);
        }
    EXPECT_EQ(bad, 0u);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    // A monochrome picture copies as a 1-bit DIB of its rows.
    Picture mono = bmphost::decodeIndexed(bmphost::rose("rose.png"), 2, "-monochrome");
    ASSERT_EQ(mono.bits, 1);
    Host m(bmphost::script(mono));
    m.drag(0, 0, 31, 9);
    std::vector<BYTE> dib = render(m, VWCF_DIB);
    // 48 is the 40-byte header plus two 4-byte colours. The 32 pixels of a row fill exactly 4
    // bytes at 1 bit, so ten rows add 40 and the DIB is 88 bytes long.
    ASSERT_EQ(dib.size(), 48u + 4 * 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 32; ++x) {
            DWORD v = bmp::getPixel(dib.data() + 48 + size_t(9 - y) * 4, DWORD(x), 1);
            const RGBQUAD* t = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
            EXPECT_EQ(uint32_t(t[v].rgbRed) << 16 | t[v].rgbGreen << 8 | t[v].rgbBlue, mono.rgb(x, y)) << x << "," << y;
        }
}

// ---- Passes ----

struct Page {
    // A white bitmap in a memory DC that stands in for the printed page. It owns its handles and
    // frees them in the destructor, so it is passed by reference: a copy would free them twice.
    HDC dc;
    HBITMAP bm;
    HGDIOBJ old;
    Page(int w, int h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        // Made compatible with the screen DC, not the new memory DC. A fresh memory DC holds a
        // 1-bit bitmap, and a bitmap compatible with that would be monochrome.
        bm = CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bm);
        PatBlt(dc, 0, 0, w, h, WHITENESS);
    }
    ~Page() {
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
    uint32_t at(int x, int y) const {
        // A COLORREF keeps red in its low byte. The channels are reordered to 0xRRGGBB so that the
        // result compares directly with Picture::rgb.
        COLORREF c = GetPixel(dc, x, y);
        return uint32_t(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
    }
};

// Runs one pass on `de` into a page of the picture's size, 1:1.
RECT runPass(DEHEADER* de, DEDRAWINFO& draw, Page& page, WORD whole, WORD nestedFlag, DEPASSREC* out) {
    // The engine's storage for the pass, 8 bytes as it reports for DEI_PASSSIZE. It has to last
    // from DEM_PASSBEGIN to DEM_DRAWPAGE and ends with this function, so callers use only the
    // plain fields of the record they get back.
    BYTE block[8] = {};
    DEPASSREC rec{};
    rec.whole = whole;
    rec.passBlock = block;
    rec.zero60 = nestedFlag;
    HDC saved = draw.outputDC;
    // The draw info belongs to the host and is used for its window as well, so the page's DC is
    // put in for the pass only and the old one is restored afterwards.
    draw.outputDC = page.dc;
    EXPECT_EQ(DEPROC(DEM_PASSBEGIN, 0, LPARAM(&rec), de), 1);
    // Page setup fills in the page rectangle, so it has to come before the window origin is set
    // and the page is drawn.
    DEPROC(DEM_PAGESETUP, 0, LPARAM(&rec), de);
    RECT r{rec.pageLeft, rec.pageTop, rec.pageRight, rec.pageBottom};
    // Moves the rectangle's top left corner to bitmap pixel (0, 0). A selection printed from
    // picture position (left, top) is then found at the page's origin, which is why callers add
    // r.left and r.top to the picture coordinates.
    SetWindowOrgEx(page.dc, rec.pageLeft, rec.pageTop, nullptr);
    EXPECT_EQ(DEPROC(DEM_DRAWPAGE, 0, LPARAM(&rec), de), 0);
    // GetPixel takes logical coordinates too, so without this reset Page::at would read shifted
    // pixels.
    SetWindowOrgEx(page.dc, 0, 0, nullptr);
    draw.outputDC = saved;
    *out = rec;
    return r;
}

TEST(Output, PrintPassesShowThePictureUnturned) {
    TRUE_COLOUR_ONLY();
    Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    Host h(bmphost::script(p), 400, 300, -1, {{VWOPT_BMPROTATION, 90}, {VWOPT_BMPPRINTASPECT, 2}, {VWOPT_BMPPRINTBORDER, 1}});
    DEPASSREC rec{};
    {
        Page page(p.w, p.h);
        RECT r = runPass(h.de, h.draw, page, 1, 0, &rec);
        EXPECT_EQ(r.right, p.w);
        EXPECT_EQ(r.bottom, p.h);
        EXPECT_EQ(rec.mapping, DEPM_STRETCH);
        EXPECT_EQ(rec.border, 1);
        size_t bad = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) bad += page.at(x, y) != p.rgb(x, y);
        EXPECT_EQ(bad, 0u);
    }
    {
        // A selection pass without a selection prints the whole picture.
        Page page(p.w, p.h);
        RECT r = runPass(h.de, h.draw, page, 0, 0, &rec);
        EXPECT_EQ(r.right - r.left, p.w);
    }
    // The selection of the turned picture, printed unturned.
    h.drag(5, 10, 24, 49);  // 20 x 40 as shown
    Page page(p.w, p.h);
    RECT r = runPass(h.de, h.draw, page, 0, 0, &rec);
    // The view is turned by 90 degrees, so the 20 x 40 selection becomes 40 x 20 in the unturned
    // picture.
    EXPECT_EQ(r.right - r.left, 40);
    EXPECT_EQ(r.bottom - r.top, 20);
    // The right and bottom edges are exclusive here, hence 25 and 50 for a drag that ended at 24
    // and 49. The turn is counted in quarters, and the size given is the one shown, with width and
    // height swapped.
    RECT want = bmp::unturn(RECT{5, 10, 25, 50}, 1, p.h, p.w);
    EXPECT_EQ(r.left, want.left);
    EXPECT_EQ(r.top, want.top);
    size_t bad = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) bad += page.at(x, y) != p.rgb(x + r.left, y + r.top);
    EXPECT_EQ(bad, 0u);
}

// A pass that opens the display itself (embedded graphics) reads what it needs and leaves
// nothing behind.
TEST(Output, NestedPassReadsAndCloses) {
    TRUE_COLOUR_ONLY();
    Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    Host h(bmphost::script(p), 400, 300, 1);
    // Only the common header is copied from the open display. The engine's own part stays zero, so
    // the pass starts from a display that has not been opened.
    std::vector<BYTE> block(h.block.size(), 0);
    std::memcpy(block.data(), h.block.data(), sizeof(DEHEADER));
    auto* de = reinterpret_cast<DEHEADER*>(block.data());
    DEPASSREC rec{};
    Page page(p.w, p.h);
    RECT r = runPass(de, h.draw, page, 1, 1, &rec);
    EXPECT_EQ(r.right, p.w);
    size_t bad = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) bad += page.at(x, y) != p.rgb(x, y);
    EXPECT_EQ(bad, 0u);
    auto* d = reinterpret_cast<bmp::Display*>(de);
    // The pass has to release what it opened itself: the header, the tiles and the palette are all
    // gone once the page is drawn.
    EXPECT_EQ(d->imageHeader, nullptr);
    EXPECT_EQ(d->tiles, nullptr);
    EXPECT_EQ(d->palette, nullptr);
}

// ---- Full screen ----

std::vector<std::pair<UINT, WPARAM>>& kicks() {
    // The script lives in a static because a window procedure gets no test data; kickedFullScreen
    // fills it and kickProc reads it.
    static std::vector<std::pair<UINT, WPARAM>> k;
    return k;
}
struct Seen {
    // No expected value is -1, so a run in which the pop-up was never found cannot pass as a
    // scroll position of 0.
    SHORT offX = -1, offY = -1, scrollX = -1, scrollY = -1;
};
Seen& seen() {
    static Seen s;
    return s;
}
// Paints are dispatched by the full-screen loop whatever their window: this one sends the
// scripted input to the pop-up.
LRESULT kickProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, w, l);
    PAINTSTRUCT ps;
    // BeginPaint validates the window. Without it Windows would keep producing WM_PAINT and the
    // script would be sent again and again.
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    HWND fs = FindWindow("ZRBFullScreen", nullptr);
    if (fs) {
        // SendMessage returns after the key has been handled, so the positions read below already
        // include it.
        for (auto [m, key] : kicks()) SendMessage(fs, m, key, 0);
        if (Host* h = bmphost::current())
            seen() = Seen{h->d()->fsOffX, h->d()->fsOffY, h->d()->fsScrollX, h->d()->fsScrollY};
        // Posted, not sent, so the pop-up gets the closing click from its loop after this paint
        // has returned and the positions have been recorded.
        PostMessage(fs, WM_LBUTTONDOWN, 0, 0);
    }
    return 0;
}

// Runs the full screen with scripted keys. Setting the option does not return until the pop-up has
// ended, so the input has to come from inside its message loop: the pending paint of a small
// helper window is dispatched there and reaches kickProc.
void kickedFullScreen(Host& h, std::vector<std::pair<UINT, WPARAM>> keys) {
    static bool registered = false;
    // A window class can be registered only once per process, and several tests come through here.
    if (!registered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = kickProc;
        wc.lpszClassName = "BMPTESTKICK";
        RegisterClass(&wc);
        registered = true;
    }
    kicks() = std::move(keys);
    seen() = Seen{};
    HWND kick = CreateWindow("BMPTESTKICK", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Leaves a paint pending for the loop that the next line starts.
    InvalidateRect(kick, nullptr, TRUE);
    h.setOpt(VWOPT_BMPFULLSCREEN, 1);
    DestroyWindow(kick);
}

TEST(Output, FullScreenOfASmallPictureIsCentred) {
    Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    Host h(bmphost::script(p));
    kickedFullScreen(h, {{WM_KEYDOWN, VK_RIGHT}, {WM_KEYDOWN, VK_DOWN}});
    // On a screen 800 pixels wide, for example, the 210-pixel picture starts at (800 - 210) / 2 =
    // 295. As it fits, the arrow keys must not move it.
    EXPECT_EQ(seen().offX, (h.d()->screenW - p.w) / 2);
    EXPECT_EQ(seen().offY, (h.d()->screenH - p.h) / 2);
    EXPECT_EQ(seen().scrollX, 0);
    EXPECT_EQ(seen().scrollY, 0);
    EXPECT_FALSE(h.d()->viewFlags & bmp::VF_FULLSCREEN);
    EXPECT_EQ(h.d()->fullScreen, nullptr);
    EXPECT_EQ(h.options.get32(VWOPT_BMPFULLSCREEN), 0u);
    EXPECT_EQ(FindWindow("ZRBFullScreen", nullptr), nullptr);
}

TEST(Output, FullScreenScrollsALargePicture) {
    Picture p;
    // The test needs a picture larger than the screen in both directions, otherwise it would be
    // centred and would not scroll.
    p.w = 1200, p.h = 900, p.bits = 8;
    for (int i = 0; i < 256; ++i) p.table.push_back(RGBQUAD{BYTE(i), BYTE(i), BYTE(255 - i), 0});
    p.rows.assign(size_t(p.stride()) * p.h, 0);
    for (int r = 0; r < p.h; ++r)
        for (int x = 0; x < p.w; ++x) p.rows[size_t(r) * p.stride() + x] = BYTE(x + r);
    Host h(bmphost::script(p));
    kickedFullScreen(h, {{WM_KEYDOWN, VK_RIGHT}, {WM_KEYDOWN, VK_DOWN}, {WM_KEYDOWN, VK_DOWN}});
    // One press of an arrow key moves 10 pixels, so one to the right gives 10 and two down give
    // 20.
    EXPECT_EQ(seen().offX, 0);
    EXPECT_EQ(seen().scrollX, 10);
    EXPECT_EQ(seen().scrollY, 20);
    kickedFullScreen(h, {{WM_KEYDOWN, VK_END}});
    // The end position is where the picture's last column meets the screen's edge: 1200 - 800 =
    // 400 on a screen 800 pixels wide.
    EXPECT_EQ(seen().scrollX, 1200 - h.d()->screenW);
    EXPECT_EQ(seen().scrollY, 900 - h.d()->screenH);
    kickedFullScreen(h, {{WM_KEYDOWN, VK_HOME}, {WM_KEYDOWN, VK_PRIOR}});
    EXPECT_EQ(seen().scrollY, 0);
    // Any other key ends it as well.
    kickedFullScreen(h, {{WM_KEYDOWN, 'A'}});
    EXPECT_FALSE(h.d()->viewFlags & bmp::VF_FULLSCREEN);
}

// A quit posted while the pop-up runs ends it and stays in the queue for the application.
TEST(Output, FullScreenLeavesQuitInTheQueue) {
    Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    Host h(bmphost::script(p));
    // No helper window is needed here, since the waiting quit alone has to end the pop-up's loop.
    PostQuitMessage(7);
    h.setOpt(VWOPT_BMPFULLSCREEN, 1);
    EXPECT_FALSE(h.d()->viewFlags & bmp::VF_FULLSCREEN);
    MSG m{};
    // Removing the message also keeps it from ending the message loops of later tests.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 7u);
}

}  // namespace

namespace {

// A picture cut into tiles across (7 columns of 30 pixels, bands of 10 lines) shows,
// copies and prints like an untiled one.
TEST(Output, TiledPictureShowsCopiesAndPrints) {
    TRUE_COLOUR_ONLY();
    std::string png = bmphost::rose("rose.png");
    for (const Picture& p : {bmphost::decodeRgb(png), bmphost::decodeIndexed(png, 16)})
        for (bool bottomFirst : {false, true}) {
            Host h(bmphost::script(p, bottomFirst, 30, 10), 400, 300, -1, {{VWOPT_BMPROTATION, 90}});
            // 210 pixels divided by 30 give 7 tiles across. The 138 lines make 14 bands, the last
            // one only 8 lines high.
            EXPECT_EQ(h.d()->tilesAcross, 7);
            h.repaint();
            EXPECT_EQ(h.mismatches(p.h, p.w, [&](int x, int y) { return bmphost::turned(p, 90, x, y); }), 0u);
            // The selection spans several tiles in both directions, so its DIB has to be put
            // together from pieces of many of them.
            h.drag(3, 25, 52, 124);  // 50 x 100 as shown
            std::vector<BYTE> dib = render(h, VWCF_DIB);
            ASSERT_GT(dib.size(), 40u);
            auto* bi = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
            ASSERT_EQ(bi->biWidth, 50);
            ASSERT_EQ(bi->biHeight, 100);
            size_t head = 40 + (p.bits == 24 ? 0 : 4 * size_t(bi->biClrUsed));
            const auto* table = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
            DWORD stride = bmp::rowStride(50, WORD(p.bits));
            size_t bad = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 50; ++x) {
                    DWORD v = bmp::getPixel(dib.data() + head + size_t(99 - y) * stride, DWORD(x), WORD(p.bits));
                    uint32_t got = p.bits == 24 ? v : uint32_t(table[v].rgbRed) << 16 | table[v].rgbGreen << 8 | table[v].rgbBlue;
                    bad += got != bmphost::turned(p, 90, x + 3, y + 25);
                }
            EXPECT_EQ(bad, 0u) << p.bits << " bits copied";
            DEPASSREC rec{};
            Page page(p.w, p.h);
            // The view is still turned by 90 degrees, but the page is compared with the unturned
            // picture.
            runPass(h.de, h.draw, page, 1, 0, &rec);
            bad = 0;
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) bad += page.at(x, y) != p.rgb(x, y);
            EXPECT_EQ(bad, 0u) << p.bits << " bits printed";
        }
}

}  // namespace

namespace {

// A band of the picture drawn into a caller's DC under that DC's own mapping.
TEST(Output, DrawBandIntoACallersDc) {
    TRUE_COLOUR_ONLY();
    Picture p = bmphost::decodeRgb(bmphost::rose("rose.png"));
    Host h(bmphost::script(p));
    Page page(120, 80);
    // Left, top, right and bottom in picture pixels, the last two exclusive: a band of 60 x 40
    // that lands at the DC's origin.
    DWORD band[4] = {40, 30, 100, 70};
    h.draw.outputDC = page.dc;
    EXPECT_EQ(h.send(DEM_DRAWBAND, 0, LPARAM(band)), 0);
    // The page is declared after the host and destroyed before it, so the host must not keep its
    // DC.
    h.draw.outputDC = nullptr;
    size_t bad = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) bad += page.at(x, y) != p.rgb(x + 40, y + 30);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(page.at(70, 50), 0xFFFFFFu);  // outside the band nothing is drawn
}

}  // namespace
