// The component's entry points through a test host: the record, activation, painting,
// properties, the view (keys, dragging, Cut and Copy) and paste.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fixture.h"

using namespace ivrpaint;
using namespace painttest;

namespace {

// Every row holds the indices 0 1 2 3 0 1 2 3, so the colour depends on the column alone: red,
// green, blue, white, twice over. A row is 8 bytes, already a multiple of four, so i % 4 needs no
// allowance for row padding.
Bytes smallPicture() {
    std::vector<uint32_t> colors{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    Bytes bits(8 * 4);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i % 4);
    return MakeBmp(8, 4, 8, 0, colors, bits, DWORD(-1), 4);
}

// A host whose record is created, locked and activated in one go. The record stays locked until
// the destructor runs, so r can be used for as long as the object lives. A test must look at
// result itself, since a failed activation does not stop the constructor.
struct Active : Host {
    PAINTTOOLDATA* r = nullptr;
    explicit Active(const Bytes& bmp, WORD mode = VAM_READ) {
        input = bmp;
        Create();
        r = Lock();
        result = LIBACTIVATE(r, mode);
    }
    ~Active() { Unlock(); }
    // The initialiser runs before the constructor's body although it stands after it, so the value
    // stored there by LIBACTIVATE is kept.
    WORD result = 0;
};

TEST(Record, LayoutAndCreation) {
    Host h;
    ASSERT_TRUE(h.Create());
    PAINTTOOLDATA* r = h.Lock();
    // The exact size is part of the stored format: the next test copies 84 bytes out of a record
    // and reads part of them back.
    EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(h.handle)), 84u);
    EXPECT_EQ(r->version, 3);
    EXPECT_EQ(r->active, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r->streams[i], DWORD(i + 1));
    const DWORD memory[6] = {7, 9, 10, 12, 8, 11};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r->memory[i], memory[i]);
    EXPECT_NE(r->context, 0u);
    h.Unlock();
}

TEST(Record, StoredRecordBringsBackNoHandleNorFile) {
    Active a(smallPicture());
    ASSERT_EQ(a.result, kOk);
    // The scroll position is the part that must survive storing; the values set on the next line
    // must not.
    a.r->scrollX = 12, a.r->scrollY = -7;
    a.r->rotatedAngle = 90, a.r->rotatedName = 1;  // as a stored record may say
    // The bytes are taken while the instance is active, so they carry its live context and picture
    // fields into the stored copy.
    Bytes stored(reinterpret_cast<uint8_t*>(a.r), reinterpret_cast<uint8_t*>(a.r) + 84);
    // A stored record, shorter than a whole one, is grown; its run-time fields cleared.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 60);
    // Only the first 60 of the 84 bytes are given. The scroll fields are expected back below, so
    // they have to lie within that part.
    std::memcpy(GlobalLock(block), stored.data(), 60);
    GlobalUnlock(block);
    Host b;
    VLONG h = b.Create(reinterpret_cast<VLONG>(block));
    ASSERT_TRUE(h);
    PAINTTOOLDATA* r = b.Lock();
    EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(h)), 84u);
    EXPECT_EQ(r->dib, 0);
    EXPECT_EQ(r->palette, 0);
    EXPECT_EQ(r->rotatedAngle, 0);
    EXPECT_EQ(r->rotatedName, 0);
    EXPECT_EQ(r->scrollX, 12);
    EXPECT_EQ(r->scrollY, -7);
    // Instance a is still alive here, so two equal values would mean that both records share one
    // state.
    EXPECT_NE(r->context, a.r->context);  // its own state, not the other instance's
    b.Unlock();
}

TEST(Entries, ActivateSizeAndProperties) {
    Active a(smallPicture());
    ASSERT_EQ(a.result, kOk);
    // The record is already active. The same 2 comes back below from a second LIBTERMINATE and
    // from LIBSIZE on a terminated record.
    EXPECT_EQ(LIBACTIVATE(a.r, VAM_READ), 2);
    RECT e;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    LONG scroll = 1;
    ASSERT_EQ(LIBSIZE(a.r, nullptr, &e, &scroll), 0);
    // Pixels become twips at 96 to the inch: 8 * 1440 / 96 = 120 wide and 4 * 1440 / 96 = 60 high.
    // The height is negative because y grows upwards in these units.
    EXPECT_EQ(e.right, 8 * 1440 / 96);
    EXPECT_EQ(e.bottom, -(4 * 1440 / 96));
    EXPECT_EQ(scroll, 0);
    // No count is passed with the array, so the entry of zeros closes the list.
    VelkProperty p[] = {{2, 0, 0, 9}, {4, 0, 0, 9}, {5, 0, 0, 9}, {7, 0, 0, 9}, {10, 0, 0, 9}, {0, 0, 0, 0}};
    // The record is null, so these answers cannot depend on an instance.
    EXPECT_EQ(LIBPROPERTY(nullptr, p), 0);
    EXPECT_EQ(p[0].status, VPS_ANSWERED);
    EXPECT_EQ(p[0].value, 1);
    EXPECT_EQ(p[1].value, 1);
    EXPECT_EQ(p[2].value, 0);
    EXPECT_EQ(p[3].status, VPS_ANSWERED);
    EXPECT_EQ(p[3].value, 0);
    EXPECT_EQ(p[4].status, VPS_UNKNOWN);
    EXPECT_EQ(LIBTERMINATE(a.r), 0);
    EXPECT_EQ(LIBTERMINATE(a.r), 2);
    EXPECT_EQ(LIBSIZE(a.r, nullptr, &e, &scroll), 2);
}

TEST(Entries, ActivationErrors) {
    Bytes bad = smallPicture();
    // Spoils the first letter of the "BM" signature and leaves everything else valid.
    bad[0] = 'X';
    EXPECT_EQ(Active(bad).result, kNotPicture);
    // A plain Host is used because Active activates inside its constructor, which leaves no moment
    // to set refuseInput first.
    Host h;
    h.refuseInput = true;
    h.Create();
    PAINTTOOLDATA* r = h.Lock();
    EXPECT_EQ(LIBACTIVATE(r, VAM_READ), kStreamRefused);
    h.Unlock();
}

// A 24-bit bitmap in a memory DC that serves as both the information and the paint device. It
// starts black, a colour that smallPicture lacks, so a black pixel means that nothing was drawn
// there. The view is the whole bitmap; a test changes its fields before painting.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm;
    VelkDeviceInfo device{};
    VelkViewInfo view{};
    Canvas(int w, int h) {
        bm = CreateBitmap(w, h, 1, 24, nullptr);
        SelectObject(dc, bm);
        PatBlt(dc, 0, 0, w, h, BLACKNESS);
        device.hdcInfo = device.hdcPaint = dc;
        view.instance = view.area = RECT{0, 0, w, h};
        view.scaled = RECT{0, 0, w, h};
    }
    ~Canvas() {
        // The DC goes first: GDI does not delete a bitmap that is still selected into a DC.
        DeleteDC(dc);
        DeleteObject(bm);
    }
    COLORREF at(int x, int y) { return GetPixel(dc, x, y); }
};

TEST(Entries, PaintOnlyInPhaseOne) {
    Active a(smallPicture());
    Canvas c(8, 4);
    // Phases 0 and 2 must succeed and yet leave the bitmap black, which the pixel check after them
    // proves.
    EXPECT_EQ(LIBPAINT(a.r, &c.device, &c.view, 0), 0);
    EXPECT_EQ(LIBPAINT(a.r, &c.device, &c.view, 2), 0);
    EXPECT_EQ(c.at(0, 3), RGB(0, 0, 0));
    EXPECT_EQ(LIBPAINT(a.r, &c.device, &c.view, 1), 0);
    EXPECT_EQ(c.at(0, 3), RGB(255, 0, 0));  // the bottom row's first pixel, index 0
    EXPECT_EQ(c.at(3, 3), RGB(255, 255, 255));
    // Shifted out of the instance rectangle: nothing.
    Canvas d(8, 4);
    d.view.origin = 100;
    EXPECT_EQ(LIBPAINT(a.r, &d.device, &d.view, 1), 0);
    EXPECT_EQ(d.at(0, 3), RGB(0, 0, 0));
    // The record takes over the view's origin even when the picture falls outside and nothing is
    // drawn.
    EXPECT_EQ(a.r->scrollX, 100);
}

TEST(Entries, EmptyInstancePaintsAndCopiesNothing) {
    Active a(Bytes{}, VAM_EMPTY);
    ASSERT_EQ(a.result, kOk);
    Canvas c(8, 4);
    EXPECT_EQ(LIBPAINT(a.r, &c.device, &c.view, 1), 0);
    EXPECT_EQ(c.at(0, 0), RGB(0, 0, 0));
    // Emptied first, so that a CF_DIB found afterwards could only have come from the Copy command
    // below.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    VelkWindowInfo win{};
    ASSERT_EQ(LIBOPEN(a.r, &win, &c.device, &c.view, 0), 0);
    VelkMessageInfo m{};
    m.message = WM_COMMAND;
    m.wParam = 100;  // Copy
    LIBMESSAGE(a.r, &m, &c.device, &c.view);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(LIBCLOSE(a.r, &win, &c.device, &c.view), 0);
}

TEST(View, MenuKeysAndDragging) {
    Active a(smallPicture());
    Canvas c(200, 100);
    // The picture is 80 by 40 in a frame of 200 by 100. The scroll limits below follow from this:
    // scrollX runs from -80 to 200 and scrollY goes down to -40.
    c.view.scaled = RECT{0, 0, 80, 40};
    VelkWindowInfo win{};
    ASSERT_EQ(LIBOPEN(a.r, &win, &c.device, &c.view, 0), 0);
    EXPECT_EQ(LIBOPEN(a.r, &win, &c.device, &c.view, 0), 2);
    // The last number of each entry is the command id that later arrives in wParam, such as 100
    // for Copy and 101 for Cut.
    EXPECT_EQ(a.log, (std::vector<std::string>{"menu 1 3 100", "menu 2 3 100", "menu 1 2 101", "menu 2 2 101",
                                               "menu 1 4 102", "menu 3 4 102", "menu 1 6 103", "menu 3 6 103"}));
    // Nothing but LIBOPEN has run, so opening already draws. Each picture pixel covers 10 by 10
    // here, which puts (1, 1) in the red first column.
    EXPECT_EQ(c.at(1, 1), RGB(255, 0, 0));  // drawn in its frame from the off-screen copy
    EXPECT_EQ(c.at(150, 80), RGB(255, 255, 255));  // the frame around it is white
    // Held keys are posted as down before the message and as up after it, so a modifier never
    // leaks into the next key.
    auto key = [&](WPARAM vk, std::initializer_list<int> held = {}) {
        for (int k : held) WinPostKey(UINT(k), TRUE);
        VelkMessageInfo m{};
        m.message = WM_KEYDOWN;
        m.wParam = vk;
        LIBMESSAGE(a.r, &m, &c.device, &c.view);
        for (int k : held) WinPostKey(UINT(k), FALSE);
    };
    key(VK_RIGHT);
    // An arrow key alone moves by 72; with Ctrl it moves by 720, hence 72 + 720 = 792 before the
    // limit below.
    EXPECT_EQ(a.r->scrollX, 72);
    key(VK_RIGHT, {VK_CONTROL});
    EXPECT_EQ(a.r->scrollX, 200);  // 792, held at the frame's right edge
    key(VK_RIGHT, {VK_SHIFT});
    EXPECT_EQ(a.r->scrollX, 200);
    key(VK_LEFT, {VK_CONTROL});
    // 200 - 720 = -520, held at minus the scaled width.
    EXPECT_EQ(a.r->scrollX, -80);  // the picture just leaves on the left
    key(VK_UP);
    // Up adds 72 to scrollY and Down takes 72 away, so the two Downs below go from 72 to 0 and
    // then to -72, which is held at -40.
    EXPECT_EQ(a.r->scrollY, 72);
    key(VK_DOWN), key(VK_DOWN);
    EXPECT_EQ(a.r->scrollY, -40);  // held where the picture just leaves at the top
    // Dragging from inside the picture's instance rectangle, far to the right.
    auto mouse = [&](UINT msg, int x, int y, WPARAM keys) {
        VelkMessageInfo m{};
        m.message = WORD(msg);
        m.wParam = keys;
        m.lParam = LPARAM(DWORD(WORD(x)) | DWORD(WORD(y)) << 16);
        LIBMESSAGE(a.r, &m, &c.device, &c.view);
    };
    // Back to zero, so that the scroll values below equal the distance dragged.
    a.r->scrollX = 0, a.r->scrollY = 0;
    mouse(WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
    mouse(WM_MOUSEMOVE, 30, 15, MK_LBUTTON);
    // The move counts from where the button went down: 30 - 10 = 20 across and 15 - 10 = 5 down.
    EXPECT_EQ(a.r->scrollX, 20);
    EXPECT_EQ(a.r->scrollY, 5);
    mouse(WM_MOUSEMOVE, 5000, 15, MK_LBUTTON);
    EXPECT_EQ(a.r->scrollX, 200);  // its left edge at the frame's right edge
    mouse(WM_LBUTTONUP, 5000, 15, 0);
    // The button flag is still set in wParam, so the drag must be tracked by the down and up
    // messages and not by that flag.
    mouse(WM_MOUSEMOVE, 10, 15, MK_LBUTTON);
    EXPECT_EQ(a.r->scrollX, 200);  // no longer dragging
    // Delete asks the host; a release or Alt does not.
    key(VK_DELETE, {VK_MENU});
    // The newest entry is still the last one LIBOPEN logged, so Alt with Delete asked the host for
    // nothing.
    EXPECT_EQ(a.log.back(), "menu 3 6 103");
    key(VK_DELETE);
    EXPECT_EQ(a.log.back(), "delete");
    EXPECT_EQ(LIBCLOSE(a.r, &win, &c.device, &c.view), 0);
    EXPECT_EQ(LIBCLOSE(a.r, &win, &c.device, &c.view), 2);
}

TEST(Clipboard, CutAndCopy) {
    Active a(smallPicture());
    Canvas c(100, 100);
    VelkWindowInfo win{};
    ASSERT_EQ(LIBOPEN(a.r, &win, &c.device, &c.view, 0), 0);
    // Clears the clipboard and the log before each command, so the checks after it see the effect
    // of that command alone.
    auto command = [&](WPARAM id) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        CloseClipboard();
        a.log.clear();
        VelkMessageInfo m{};
        m.message = WM_COMMAND;
        m.wParam = id;
        LIBMESSAGE(a.r, &m, &c.device, &c.view);
    };
    command(100);  // Copy
    EXPECT_TRUE(a.log.empty());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL dib = static_cast<HGLOBAL>(GetClipboardData(CF_DIB));
    ASSERT_TRUE(dib);
    Bytes want = smallPicture();
    auto* p = static_cast<uint8_t*>(GlobalLock(dib));
    // CF_DIB is the BMP without its 14-byte file header: 40 bytes of header, 16 of colours and 32
    // of pixels, 88 in all. Comparing by GlobalSize also catches a block that is too large.
    EXPECT_EQ(Bytes(p, p + GlobalSize(dib)), Bytes(want.begin() + 14, want.end()));
    GlobalUnlock(dib);
    CloseClipboard();
    command(101);  // Cut
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    // Cut is Copy followed by a request to the host to delete. The whole log is compared, so no
    // other call may appear.
    EXPECT_EQ(a.log, std::vector<std::string>{"delete"});
    // A stream that does not open: the message, nothing on the clipboard.
    std::vector<std::string> shown;
    // Answers the box at once and keeps its text, so the test does not wait for a user.
    WinSetMessageBoxHook([&](HWND, LPCSTR text, LPCSTR caption, UINT) {
        shown.push_back(std::string(caption) + ": " + text);
        return IDOK;
    });
    a.refuseInput = true;
    command(100);
    a.refuseInput = false;
    // The hook refers to the local vector, so it has to be removed before the test returns.
    WinSetMessageBoxHook(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"Kestrine: Unable to read file."});
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    LIBCLOSE(a.r, &win, &c.device, &c.view);
}

// Pastes into a new instance activated for the clipboard; the result and the picture.
WORD pasteInto(Host& h, Bytes* written) {
    h.Create();
    PAINTTOOLDATA* r = h.Lock();
    WORD result = LIBACTIVATE(r, VAM_CLIPBOARD);
    // Saving is tried only if activation succeeded; otherwise the activation error is the result
    // and the caller can check that no output was written.
    if (!result) result = LIBDUPLICATE(r, nullptr, VDM_SAVEDATA);
    *written = h.output;
    h.Unlock();
    return result;
}

TEST(Clipboard, PasteFromDibBitmapOrNeither) {
    Bytes picture = smallPicture();
    auto put = [&](bool dib, bool bitmap, const Bytes& dibBytes) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        if (dib) {
            HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(dibBytes.size()));
            std::memcpy(GlobalLock(g), dibBytes.data(), dibBytes.size());
            GlobalUnlock(g);
            // The clipboard owns the block from here on, so it is not freed.
            SetClipboardData(CF_DIB, g);
        }
        if (bitmap) {
            HBITMAP bm = CreateBitmap(5, 3, 1, 24, nullptr);
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, bm);
            PatBlt(dc, 0, 0, 5, 3, WHITENESS);
            // One odd pixel in a white bitmap marks the top left corner, which shows up a paste
            // that is upside down or has its colours swapped.
            SetPixel(dc, 0, 0, RGB(10, 20, 30));
            // A bitmap must not be selected into a DC when it is handed to the clipboard, so the
            // old one goes back first.
            SelectObject(dc, old);
            DeleteDC(dc);
            SetClipboardData(CF_BITMAP, bm);
        }
        CloseClipboard();
    };
    Bytes dibBytes(picture.begin() + 14, picture.end());
    {
        put(true, false, dibBytes);
        Host h;
        Bytes out;
        EXPECT_EQ(pasteInto(h, &out), kOk);
        EXPECT_EQ(out, picture);  // the same BMP back
        PAINTTOOLDATA* r = h.Lock();
        EXPECT_EQ(r->dib, 1);
        // File header, info header and four colours of four bytes: 70.
        EXPECT_EQ(r->bitsOffset, 14u + 40 + 16);
        h.Unlock();
    }
    {
        put(false, true, {});
        Host h;
        Bytes out;
        EXPECT_EQ(pasteInto(h, &out), kOk);
        MemStream s;
        s.data = out;
        BmpInfo info;
        ASSERT_EQ(ReadHeaders(s, &info, 96, 96), kOk);
        EXPECT_EQ(info.Info().biWidth, 5);
        EXPECT_EQ(info.Info().biBitCount, 24);
        // The top left pixel is the bitmap's.
        const uint8_t* top = out.data() + info.bitsOffset + RowBytes(5, 24) * 2;
        // 24-bit pixels are stored blue, green, red.
        EXPECT_EQ(top[0], 30);
        EXPECT_EQ(top[1], 20);
        EXPECT_EQ(top[2], 10);
    }
    {
        // A CF_DIB the reader would refuse (16 bits) is not written: the bitmap is.
        Bytes bad = dibBytes;
        // Offset 14 of the info header is the low byte of biBitCount, which turns 8 bits into 16.
        bad[14] = 16;
        put(true, true, bad);
        Host h;
        Bytes out;
        EXPECT_EQ(pasteInto(h, &out), kOk);
        ASSERT_GE(out.size(), 30u);
        // The same field in the written file, 14 + 14 = 28; the value 24 shows that the bitmap was
        // the source.
        EXPECT_EQ(out[28], 24);
        put(true, false, bad);
        Host g;
        // With no bitmap to fall back on, the refused DIB is an error.
        EXPECT_EQ(pasteInto(g, &out), kNotPicture);
        EXPECT_TRUE(out.empty());
    }
    {
        put(false, false, {});
        Host h;
        Bytes out;
        EXPECT_EQ(pasteInto(h, &out), kNotPicture);
    }
}

TEST(Entries, DuplicateCopiesTheRecordWithoutItsObjects) {
    Active a(smallPicture());
    a.r->scrollX = 5;
    VLONG copy = 0;
    ASSERT_EQ(LIBDUPLICATE(a.r, &copy, VDM_COPYRECORD), 0);
    // The copy is a separate global block that the caller has to free.
    ASSERT_TRUE(copy);
    auto* c = static_cast<PAINTTOOLDATA*>(GlobalLock(reinterpret_cast<HGLOBAL>(copy)));
    EXPECT_EQ(c->active, 0);
    EXPECT_EQ(c->dib, 0);
    EXPECT_EQ(c->scrollX, 5);
    // Facts about the stored picture are kept, while the state of the live instance is cleared.
    EXPECT_EQ(c->bitsOffset, a.r->bitsOffset);
    GlobalUnlock(reinterpret_cast<HGLOBAL>(copy));
    GlobalFree(reinterpret_cast<HGLOBAL>(copy));
}

TEST(Entries, TerminateDeletesOnlyItsOwnTemporaryFile) {
    Active a(smallPicture());
    // Turned by 90 degrees, the 8 by 4 picture is 4 wide and 8 high.
    Canvas c(4, 8);
    c.view.zero = 90;
    EXPECT_EQ(LIBPAINT(a.r, &c.device, &c.view, 1), 0);
    // The red first column has become the bottom row, so the turn is counter-clockwise.
    EXPECT_EQ(c.at(3, 7), RGB(255, 0, 0));
    EXPECT_EQ(a.r->rotatedName, 1);
    EXPECT_EQ(a.r->rotatedAngle, 90);
    // A file in the temporary directory that the instance did not make; it has to outlive
    // LIBTERMINATE.
    std::string other = TempPath("notmine.tmp");
    WriteFile(other, Bytes{1});
    EXPECT_EQ(LIBTERMINATE(a.r), 0);
    EXPECT_EQ(a.r->rotatedName, 0);
    EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace

namespace {

// Run with WIN_DISPLAY_COLORS=256 (its own ctest): a picture of 200 colours painted on the
// display's compatible bitmap shows its own colours once its palette is realised.
TEST(Display256, PaletteRealised) {
    HDC screen = GetDC(nullptr);
    bool palette = GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE;
    if (!palette) {
        // GTEST_SKIP returns from the test, so the DC is released before it.
        ReleaseDC(nullptr, screen);
        GTEST_SKIP() << "not a palette display";
    }
    std::string path = MagickBmp("d256.bmp", 40, 30, "");
    std::string out = TempPath("d256v.bmp");
    ASSERT_TRUE(Magick(path + " -colors 200 -type palette BMP3:" + out));
    int w, h;
    // The expected pixels come from the reduced file and not from the first picture, so they can
    // be compared exactly.
    std::vector<uint32_t> want = MagickPixels(out, &w, &h);
    Active a(ReadFile(out));
    ASSERT_EQ(a.result, kOk);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen and not from dc: a new memory DC holds a monochrome bitmap, and one
    // compatible with it would be monochrome too.
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    SelectObject(dc, bm);
    VelkDeviceInfo device{};
    device.hdcInfo = device.hdcPaint = dc;
    VelkViewInfo view{};
    view.instance = view.area = view.scaled = RECT{0, 0, w, h};
    ASSERT_EQ(LIBPAINT(a.r, &device, &view, 1), 0);
    // Wrong pixels are counted, so a bad picture gives one failure instead of up to one for each
    // of its pixels.
    size_t bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            // A COLORREF has red in its lowest byte while the expected values have it on top, so
            // the three parts are put together again.
            bad += (uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c)) != want[size_t(y * w + x)];
        }
    EXPECT_EQ(bad, 0u);
    if (const char* keep = getenv("IVRPAINT_PICTURES"))
        WinSaveDCPNG(dc, (std::string(keep) + "/display256.png").c_str());
    DeleteDC(dc);
    DeleteObject(bm);
    ReleaseDC(nullptr, screen);
}

}  // namespace
