// The presentation cache: when it serves, when it refills, what it draws around the picture,
// what happens when its bitmap is discarded, and dragging a picture while cropping.
#include <gtest/gtest.h>

#include "cache.h"
#include "instance.h"
#include "instance_fixture.h"
#include "win/windows.h"

using namespace fwtest;
using Calls = std::vector<std::string>;

namespace {

// Filling the cache runs the library through its three paint phases in order. A direct paint logs
// just the phase that was asked for, which is how the tests tell the two apart.
const Calls kFill = {"LibPaint 0", "LibPaint 1", "LibPaint 2"};

// A memory DC over a screen-compatible bitmap, the instance's both device contexts.
struct Canvas {
    Canvas() {
        HDC screen = GetDC(nullptr);
        // Created from the screen DC, since a new memory DC holds a monochrome bitmap and one
        // compatible with it could not show the red.
        bitmap = CreateCompatibleBitmap(screen, 200, 200);
        dc = CreateCompatibleDC(screen);
        old = SelectObject(dc, bitmap);
        ReleaseDC(nullptr, screen);
        // Black is neither the picture's red nor the cache's white background, so it marks pixels
        // that no paint has touched.
        PatBlt(dc, 0, 0, 200, 200, BLACKNESS);
    }
    ~Canvas() {
        // A bitmap cannot be deleted while it is selected into a DC, so the former one goes back
        // first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap;
    HDC dc;
    HGDIOBJ old;
};

struct Painted : InstanceBox {
    explicit Painted(const std::string& script = "") : InstanceBox(script) {
        i = VELKCREATENEW(s, VELKGETCLASSWITHNAME(s, "Pic"));
        VELKDATA(i, 1, reinterpret_cast<VLONG>(kPicture));  // a red square in the top left quarter
        Place(canvas.dc, canvas.dc, RECT{10, 10, 110, 110}, 100, 100);
        // Calls the inherited method, which hides the alias of the same name here, to drop the log
        // entries of creation and loading.
        Calls();
    }
    // The rectangle comes in by value, so a test can pass the instance's own rect back in while
    // changing the contexts. The address handed over is valid during the call alone.
    void Place(HDC info, HDC paint, RECT r, int sx, int sy) {
        VELKSETINSTANCELONGPROPERTY(i, VIP_DCINFO, reinterpret_cast<VLONG>(info));
        VELKSETINSTANCELONGPROPERTY(i, VIP_DCPAINT, reinterpret_cast<VLONG>(paint));
        VELKSETINSTANCELONGPROPERTY(i, VIP_RECT, reinterpret_cast<VLONG>(&r));
        VELKSETSCALING(i, sx, sy);
    }
    LONG Paint(WORD phase = 1) { return VELKPAINT(i, phase, &i->rect); }
    Canvas canvas;
    AInstance* i;
};

TEST(PresentationCache, TwoPaintsOneFill) {
    Painted p;
    EXPECT_EQ(p.Paint(), 1);
    EXPECT_EQ(p.Calls(), kFill);
    // The instance covers 10 to 110, so its top left quarter ends at 60: the point 20,20 falls on
    // the red square and 80,80 beside it.
    EXPECT_EQ(GetPixel(p.canvas.dc, 20, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(p.canvas.dc, 80, 80), RGB(255, 255, 255)) << "the background of the bitmap";
    // Blackened again so that red at the same spot can come from the second paint alone.
    PatBlt(p.canvas.dc, 0, 0, 200, 200, BLACKNESS);
    EXPECT_EQ(p.Paint(), 1);
    EXPECT_EQ(p.Calls(), Calls{}) << "the second paint comes from the cache";
    EXPECT_EQ(GetPixel(p.canvas.dc, 20, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(p.canvas.dc, 150, 150), RGB(0, 0, 0)) << "clipped to the instance";
    PatBlt(p.canvas.dc, 0, 0, 200, 200, BLACKNESS);
    EXPECT_EQ(p.Paint(0), 1);
    EXPECT_EQ(p.Paint(2), 1);
    EXPECT_EQ(GetPixel(p.canvas.dc, 20, 20), RGB(0, 0, 0)) << "phases 0 and 2 draw nothing from the cache";
    EXPECT_EQ(p.Calls(), Calls{});
}

TEST(PresentationCache, ScalingAndContextChangesRefill) {
    Painted p;
    p.Paint();
    p.Calls();
    VELKSETSCALING(p.i, 50, 50);
    p.Paint();
    EXPECT_EQ(p.Calls(), kFill);
    EXPECT_EQ(p.i->cache->width, 50);
    VELKDATA(p.i, 2, 0);  // a new context fingerprint
    // Drops the entries that the data call itself made, leaving those of the next paint.
    p.Calls();
    p.Paint();
    EXPECT_EQ(p.Calls(), kFill);
    // With direct paint on, the library gets the requested phase and nothing is filled, even
    // though a usable cache exists.
    VELKSETINSTANCELONGPROPERTY(p.i, VIP_DIRECTPAINT, 1);
    p.Paint();
    EXPECT_EQ(p.Calls(), Calls{"LibPaint 1"}) << "direct paint";
}

// Printers of the Windows directory's printer settings.
void printers(InstanceBox& box) {
    // The devices differ in two traits. RasterCaps 10899 contains RC_BANDING, with value 2, and
    // 10897 does not; NumColors is 2 or 8. Mono Band alone has both banding and two colours.
    WriteFile(box.windows.File("PRINTERS.INI"),
              "[Printers]\nMono Band=HPPCL,LPT1:\nColour Band=HPPCL,LPT1:\nMono Page=HPPCL,LPT1:\n"
              "[Mono Band]\nRasterCaps=10899\nNumColors=2\n"
              "[Colour Band]\nRasterCaps=10899\nNumColors=8\n"
              "[Mono Page]\nRasterCaps=10897\nNumColors=2\n");
}

TEST(PresentationCache, PrintingRefillsOnlyOnSmallBandingPrinters) {
    Painted p("DRAWCOMP.DLL prop 6 2 1\n");
    printers(p);
    HDC band = CreateIC("HPPCL", "Mono Band", nullptr, nullptr);
    ASSERT_NE(band, nullptr);
    ASSERT_TRUE(GetDeviceCaps(band, RASTERCAPS) & RC_BANDING);
    p.Paint();
    p.Calls();
    // The printer serves as the information context alone; the output still goes to the canvas.
    p.Place(band, p.canvas.dc, p.i->rect, 100, 100);
    VELKSETINSTANCELONGPROPERTY(p.i, VIP_PRINTING, 1);
    p.Paint();
    EXPECT_EQ(p.Calls(), kFill) << "printing starts: refilled";
    // Within one print run the cache holds: the refill comes from the switch to printing, not from
    // every paint.
    p.Paint();
    EXPECT_EQ(p.Calls(), Calls{});
    p.Place(p.canvas.dc, p.canvas.dc, p.i->rect, 100, 100);
    VELKSETINSTANCELONGPROPERTY(p.i, VIP_PRINTING, 0);
    p.Paint();
    EXPECT_EQ(p.Calls(), kFill) << "printing ends: refilled";

    VELKSETINSTANCELONGPROPERTY(p.i, VIP_PRINTING, 1);
    // Each device lacks one of the two conditions, a two-colour device or banding, and either lack
    // is enough to paint directly.
    for (const char* device : {"Colour Band", "Mono Page"}) {
        SCOPED_TRACE(device);
        HDC ic = CreateIC("HPPCL", device, nullptr, nullptr);
        p.Place(ic, p.canvas.dc, p.i->rect, 100, 100);
        p.Paint();
        p.Paint();
        EXPECT_EQ(p.Calls(), (Calls{"LibPaint 1", "LibPaint 1"})) << "no cache while printing";
        DeleteDC(ic);
    }
    AInstance* nocache = VELKCREATENEW(p.s, VELKGETCLASSWITHNAME(p.s, "Draw"));
    ASSERT_EQ(VELKGETCLASSLONGPROPERTY(VELKGETCLASSWITHNAME(p.s, "Draw"), 6), 0x10);
    RECT r{10, 10, 110, 110};
    // The same banding printer that used the cache for Pic, so the missing cache can be put down
    // to the class capability and not to the device.
    for (auto [id, value] : {std::pair<WORD, VLONG>{VIP_DCINFO, reinterpret_cast<VLONG>(band)},
                             {VIP_DCPAINT, reinterpret_cast<VLONG>(p.canvas.dc)},
                             {VIP_RECT, reinterpret_cast<VLONG>(&r)},
                             {VIP_PRINTING, 1}})
        VELKSETINSTANCELONGPROPERTY(nocache, id, value);
    p.Calls();
    VELKPAINT(nocache, 1, &r);
    VELKPAINT(nocache, 1, &r);
    // The log was emptied just before painting, so creation and activation in the library are put
    // off until the first paint. The second paint reaches the library again.
    EXPECT_EQ(p.Calls(), (Calls{"LibCreate", "LibActivate 4", "LibPaint 1", "LibPaint 1"})) << "capability 0x10";
    DeleteDC(band);
}

std::vector<RECT> patBlts(HMETAFILE mf) {
    // Called without a buffer, GetMetaFileBitsEx returns the size needed.
    UINT size = GetMetaFileBitsEx(mf, 0, nullptr);
    std::vector<unsigned char> bytes(size);
    GetMetaFileBitsEx(mf, size, bytes.data());
    std::vector<RECT> found;
    // Records start after the 18-byte header. Each begins with its length in 16-bit words, four
    // bytes wide, followed by a two-byte function number, so six bytes must remain to read one.
    for (size_t at = 18; at + 6 <= bytes.size();) {
        auto word = [&](size_t k) { return static_cast<int16_t>(bytes[k] | (bytes[k + 1] << 8)); };
        uint32_t words = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24);
        // No record is shorter than its own three-word head. A length of 0 would also keep the
        // position from moving and loop forever.
        if (words < 3) break;
        if (static_cast<uint16_t>(word(at + 4)) == 0x061D) {
            // PatBlt parameters are stored in reverse order after the four-byte raster operation:
            // height, width, y, x. They are read as signed words because coordinates can be
            // negative.
            int h = word(at + 10), w = word(at + 12), y = word(at + 14), x = word(at + 16);
            found.push_back(RECT{x, y, x + w, y + h});
        }
        at += words * 2;
    }
    return found;
}

TEST(PresentationCache, MarginsAroundThePictureOnARecordedDC) {
    Painted p;
    HDC meta = CreateMetaFile(nullptr);
    p.Place(p.canvas.dc, meta, RECT{0, 0, 100, 100}, 60, 40);
    POINT origin{10, 20};
    VELKSETINSTANCELONGPROPERTY(p.i, VIP_ORIGIN, reinterpret_cast<VLONG>(&origin));
    EXPECT_EQ(p.Paint(), 1);
    // Closing ends the recording and turns the DC into a metafile handle, so it has to happen
    // before the records are read.
    HMETAFILE mf = CloseMetaFile(meta);
    std::vector<RECT> rects = patBlts(mf);
    DeleteMetaFile(mf);
    // The picture is 60 by 40 at 10,20 and covers 10 to 70 across and 20 to 60 down. The strips
    // come in the order left, top, right, bottom. Top and bottom span the full width, while left
    // and right cover the picture's rows only, so no area is painted twice.
    const RECT expected[] = {{0, 20, 10, 60}, {0, 0, 100, 20}, {70, 20, 100, 60}, {0, 60, 100, 100}};
    ASSERT_EQ(rects.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rects[k].left, expected[k].left);
        EXPECT_EQ(rects[k].top, expected[k].top);
        EXPECT_EQ(rects[k].right, expected[k].right);
        EXPECT_EQ(rects[k].bottom, expected[k].bottom);
    }
}

TEST(PresentationCache, ADiscardedBitmapMeansADirectPaint) {
    Painted p;
    p.Paint();
    p.Calls();
    ASSERT_TRUE(WinDiscardBitmap(p.i->cache->bitmap));
    EXPECT_EQ(p.Paint(), 1);
    EXPECT_EQ(VELKERROR(p.s), VERR_NONE);
    EXPECT_EQ(p.Calls(), kFill) << "painted directly in the three phases";
    // The lost bitmap is given up during this paint, not replaced; the next paint builds a new one
    // and the one after that is served from it.
    EXPECT_EQ(p.i->cache->bitmap, nullptr);
    p.Paint();
    EXPECT_EQ(p.Calls(), kFill) << "a new bitmap";
    p.Paint();
    EXPECT_EQ(p.Calls(), Calls{});
}

TEST(PresentationCache, ADragMovesThePictureByTheMousesDisplacement) {
    Painted p;
    HWND w = CreateWindow("STATIC", "", WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    VELKSETINSTANCELONGPROPERTY(p.i, VIP_WINDOW, reinterpret_cast<VLONG>(w));
    std::vector<POINT> origins;
    SetHostScript([&](VLONG object, SHORT code, VLONG p1, VLONG p2) -> VLONG {
        // Other codes get a plain 1. A new origin is recorded and then passed to the default
        // handler, and the instance's own origin is checked against it at the end.
        if (code != VHC_SETORIGIN) return 1;
        origins.push_back(*reinterpret_cast<POINT*>(p2));
        return VELKDEFAULTMESSAGEHANDLER(reinterpret_cast<AInstance*>(object), code, p1, p2);
    });
    POINT origin{3, 4};
    VELKSETINSTANCELONGPROPERTY(p.i, VIP_ORIGIN, reinterpret_cast<VLONG>(&origin));
    EXPECT_EQ(VELKSTARTCROPPING(p.i), 1);
    auto send = [&](UINT message, int x, int y) {
        POINT at{x, y};
        ClientToScreen(w, &at);
        SetCursorPos(at.x, at.y);
        // The message parameters are 0, so the position has to come from the screen point or the
        // cursor. Both are set to the same spot and agree whichever is read.
        MSG msg{w, message, 0, 0, 0, at};
        return VELKMESSAGE(p.i, &msg);
    };
    EXPECT_EQ(send(WM_LBUTTONDOWN, 150, 150), 0) << "outside the instance";
    EXPECT_EQ(send(WM_LBUTTONDOWN, 50, 50), 1);
    // Capture keeps mouse messages coming to the window when the pointer leaves it during the
    // drag.
    EXPECT_EQ(GetCapture(), w);
    EXPECT_EQ(send(WM_MOUSEMOVE, 57, 41), 1);
    EXPECT_EQ(send(WM_MOUSEMOVE, 160, 170), 1) << "dragging: outside counts too";
    EXPECT_EQ(send(WM_LBUTTONUP, 160, 170), 1);
    EXPECT_EQ(GetCapture(), nullptr);
    // Pressing and releasing the button report no origin; just the two moves do. From 50,50 to
    // 57,41 is 7,-9, which takes the origin 3,4 to 10,-5. The move to 160,170 is 110,120 from the
    // start and gives 113,124.
    ASSERT_EQ(origins.size(), 2u);
    EXPECT_EQ(origins[0].x, 10);
    EXPECT_EQ(origins[0].y, -5);
    EXPECT_EQ(origins[1].x, 113);
    EXPECT_EQ(origins[1].y, 124);
    EXPECT_EQ(p.i->origin.x, 113);
    EXPECT_EQ(send(WM_MOUSEMOVE, 180, 180), 0) << "no drag, outside";
    VELKSTOPCROPPING(p.i);
    DestroyWindow(w);
}

TEST(PresentationCache, PointsOnTheEdgesAndSwappedCornersAreInside) {
    // Unlike the PtInRect of Windows, which leaves out the right and bottom edges, this test
    // counts 20,20 as inside. It also accepts corners given in reverse order.
    RECT r{10, 10, 20, 20}, swapped{20, 20, 10, 10};
    for (POINT at : {POINT{10, 10}, POINT{20, 20}, POINT{15, 20}}) {
        EXPECT_TRUE(PointInRect(r, at));
        EXPECT_TRUE(PointInRect(swapped, at));
    }
    EXPECT_FALSE(PointInRect(r, POINT{21, 15}));
}

TEST(PresentationCache, SessionDestructionDeletesEachInstanceWithItsCache) {
    // Held by pointer so that the test itself decides when the session is destroyed.
    auto* p = new Painted;
    p->Paint();
    AInstance* second = VELKCREATENEW(p->s, VELKGETCLASSWITHNAME(p->s, "Pic"));
    ASSERT_NE(second, nullptr);
    p->Paint();  // the cache moves to the end, after the second instance
    // The entry before the list head is the last one. Caches therefore share the list with the
    // instances, and destroying the session has to cope with both kinds.
    EXPECT_EQ(p->s->instances->Prev(), p->i->cache);
    delete p;  // the session goes with its instances and the cache, once
}

}  // namespace
