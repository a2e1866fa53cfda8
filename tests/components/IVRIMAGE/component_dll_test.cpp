// The picture component's entry points through IVRIMAGE.DLL (a copy in a directory of its
// own, with its ivrimage.ini), driven by a small host: states, autocontrast, stored records,
// the processing dialog and revert, panning and clicking, and the printer band file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloccount.h"
#include "component.h"
#include "fixture.h"
#include "velk/toolclass.h"
#include "win/windows.h"

using namespace ivr::comp;
namespace fs = std::filesystem;

namespace {

// The host: the picture's bytes, memory from the global heap, the requests it got.
struct Host {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    std::vector<SHORT> codes;
    bool menus = true;  // takes the picture's menu into its own
};

// 1 is the stream handle that readBytes accepts. Output is refused with -1 here and again in
// writeBytes, so the component can only read.
LONG openInput(VLONG) { return 1; }
LONG openOutput(VLONG) { return -1; }
// Gives what is left when fewer than n bytes remain, and 0 at the end. The inner min matters after
// a seek past the end: with 100 bytes and pos 120 it leaves 100 - 100 = 0 and not a wrapped
// unsigned difference.
LONG readBytes(VLONG c, WORD handle, void* buf, LONG n) {
    Host* h = reinterpret_cast<Host*>(c);
    if (handle != 1 || n < 0) return -1;
    size_t k = std::min<size_t>(size_t(n), h->bytes.size() - std::min(h->pos, h->bytes.size()));
    std::memcpy(buf, h->bytes.data() + h->pos, k);
    h->pos += k;
    return LONG(k);
}
LONG writeBytes(VLONG, WORD, const void*, LONG) { return -1; }
// Origin 0 is the start, 1 the current position and anything else the end. A target before the
// start answers -1 and leaves pos alone; one past the end is accepted, and the next read then
// gives 0 bytes.
LONG seekBytes(VLONG c, WORD, LONG off, WORD origin) {
    Host* h = reinterpret_cast<Host*>(c);
    long base = origin == 0 ? 0 : origin == 1 ? long(h->pos) : long(h->bytes.size());
    if (base + off < 0) return -1;
    h->pos = size_t(base + off);
    return LONG(h->pos);
}
LONG closeStream(VLONG, WORD) { return 1; }
// Global handles travel as integers, 0 meaning failure. Blocks start zeroed, and being movable
// they have to be locked before their bytes can be reached.
VLONG memAlloc(VLONG, LONG n) { return reinterpret_cast<VLONG>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(n))); }
VLONG memRealloc(VLONG, VLONG h, LONG n) {
    return reinterpret_cast<VLONG>(GlobalReAlloc(reinterpret_cast<HGLOBAL>(h), DWORD(n), GMEM_MOVEABLE | GMEM_ZEROINIT));
}
void* memLock(VLONG, VLONG h) { return GlobalLock(reinterpret_cast<HGLOBAL>(h)); }
// Answers 1 whatever GlobalUnlock says, because that gives 0 when the last lock goes, which is no
// failure.
LONG memUnlock(VLONG, VLONG h, WORD) {
    GlobalUnlock(reinterpret_cast<HGLOBAL>(h));
    return 1;
}
LONG memSize(VLONG, VLONG h) { return LONG(GlobalSize(reinterpret_cast<HGLOBAL>(h))); }
// GlobalFree gives null when it succeeds, so the comparison turns success into 1.
LONG memFree(VLONG, VLONG h) { return GlobalFree(reinterpret_cast<HGLOBAL>(h)) == nullptr; }

// The numbers are the service ids that the component asks for. WIN_PROC drops the signature, so a
// wrong pairing would compile and go wrong only when called; an id not listed gets a null slot.
FARPROC slotFor(WORD id) {
    switch (id) {
    case 1: return WIN_PROC(openInput);
    case 2: return WIN_PROC(openOutput);
    case 3: return WIN_PROC(readBytes);
    case 4: return WIN_PROC(writeBytes);
    case 5: return WIN_PROC(seekBytes);
    case 6: return WIN_PROC(closeStream);
    case 7: return WIN_PROC(memAlloc);
    case 8: return WIN_PROC(memRealloc);
    case 9: return WIN_PROC(memLock);
    case 10: return WIN_PROC(memUnlock);
    case 11: return WIN_PROC(memSize);
    case 12: return WIN_PROC(memFree);
    default: return nullptr;
    }
}

// The single callback through which the component reaches its host. For VHC_GETSERVICES p1 is a
// list of ids ended by 0 and p2 has room for one pointer per id, filled in the same order.
// VHC_MENU is answered by menus; other codes are only recorded and get 0.
VLONG service(VLONG context, SHORT code, VLONG p1, VLONG p2) {
    Host* h = reinterpret_cast<Host*>(context);
    h->codes.push_back(code);
    if (code == VHC_GETSERVICES) {
        auto* ids = reinterpret_cast<const WORD*>(p1);
        auto* slots = reinterpret_cast<FARPROC*>(p2);
        for (int i = 0; ids[i]; ++i) slots[i] = slotFor(ids[i]);
        return 1;
    }
    return code == VHC_MENU ? h->menus : 0;
}

// IVRIMAGE.DLL in a directory of its own, with `ini` as its ivrimage.ini.
struct Library {
    ivrtest::Dir dir;
    HINSTANCE h = nullptr;
    // The ini is written next to the DLL before LoadLibrary, so it is there whenever the library
    // reads it; an empty string writes no file at all. As a member, dir is destroyed only after
    // the destructor's body has freed the library.
    explicit Library(const std::string& ini = "") {
        const char* bin = std::getenv("PELLORA_BIN");
        fs::copy_file(std::string(bin ? bin : ".") + "/IVRIMAGE.DLL", dir.file("IVRIMAGE.DLL"));
        if (!ini.empty()) std::ofstream(dir.file("ivrimage.ini")) << ini;
        h = LoadLibrary(dir.file("IVRIMAGE.DLL").c_str());
    }
    ~Library() {
        if (!WinLoadFailed(h)) FreeLibrary(h);
    }
    template <typename F>
    F get(const char* name) {
        // The cast checks nothing: F has to be the type that belongs to the name.
        return WinProcAs<F>(GetProcAddress(h, name));
    }
};

// A w x h picture at `ppi` with pixel (x, y) = f(x, y).
template <typename F>
std::vector<uint8_t> picture(uint32_t w, uint32_t h, F f, uint32_t ppi = 100) {
    ivrtest::TiffSpec s;
    s.width = w;
    s.height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) s.rowBytes.push_back(uint8_t(f(x, y)));
    // TIFF tags 282 and 283 are the resolutions across and down, as the fraction ppi / 1, and 296
    // with value 2 makes them per inch. The picture's natural size follows from them.
    s.extra.push_back({282, 5, 1, {ppi, 1}});
    s.extra.push_back({283, 5, 1, {ppi, 1}});
    s.extra.push_back({296, 3, 1, {2}});
    return ivrtest::buildTiff(s);
}

// One picture made by the library, locked while the test looks at it.
struct Picture {
    Library& lib;
    Host host;
    VLONG handle = 0;
    // The host gets its bytes before LibCreate, because creation reads the picture. An accepted
    // start block becomes this object's to free; when creation fails, handle is 0 and the start
    // block stays with the caller.
    Picture(Library& l, std::vector<uint8_t> bytes, VLONG start = 0) : lib(l) {
        host.bytes = std::move(bytes);
        handle = lib.get<LibCreateProc>("LibCreate")(start, reinterpret_cast<VLONG>(&host), WIN_PROC(service));
    }
    ~Picture() {
        if (handle) GlobalFree(reinterpret_cast<HGLOBAL>(handle));
    }
    // The block is movable, so the pointer holds only until done(), and each call needs a done()
    // of its own.
    BYTE* record() { return static_cast<BYTE*>(GlobalLock(reinterpret_cast<HGLOBAL>(handle))); }
    void done() { GlobalUnlock(reinterpret_cast<HGLOBAL>(handle)); }
};

auto gradient = [](uint32_t x, uint32_t) { return 40 + x; };  // 40 .. 40 + w - 1

TEST(ComponentEntries, PropertiesAndStates) {
    Library lib;
    ASSERT_FALSE(WinLoadFailed(lib.h));
    // One entry more than is asked for: the last keeps id 0 and ends the list.
    VelkProperty p[14] = {};
    for (WORD i = 0; i < 13; ++i) p[i].id = WORD(i + 1);
    ASSERT_EQ(lib.get<LibPropertyProc>("LibProperty")(nullptr, p), 0);
    const LONG values[11] = {300, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(p[i].status, VPS_ANSWERED) << p[i].id;
        EXPECT_EQ(p[i].value, values[i]) << p[i].id;
        EXPECT_EQ(p[i].type, VPT_LONG);
    }
    EXPECT_EQ(p[11].status, 1);  // id 12
    EXPECT_EQ(p[12].status, 1);
    p[0].value = 5;
    lib.get<LibPropertySetProc>("LibPropertySet")(nullptr, p);
    EXPECT_EQ(p[0].status, 1);
    EXPECT_EQ(p[0].value, 0);

    Picture pic(lib, picture(200, 100, gradient));
    ASSERT_NE(pic.handle, 0);
    BYTE* r = pic.record();
    EXPECT_EQ(Get16(r, kOpened), 1);
    EXPECT_EQ(Get16(r, kWidth), 200);
    EXPECT_EQ(Get16(r, kHeight), 100);
    EXPECT_EQ(Get16(r, kNaturalW), 2880);  // 2 x 1 inches
    EXPECT_EQ(Get16(r, kNaturalH), 1440);
    // LibDuplicate copies the record byte for byte, so a pointer kept in it would turn up in the
    // copy, where it means nothing.
    for (size_t at = kStreamProcs; at < kStreamProcs + 28; ++at) EXPECT_EQ(r[at], 0) << "no pointer stored";
    for (size_t at = kContext2; at < kRecordSize; ++at) EXPECT_EQ(r[at], 0) << "no pointer stored";
    RECT extent{};
    LONG scroll = -1;
    auto size = lib.get<LibSizeProc>("LibSize");
    // 2 is the answer to a call made in the wrong state: size and terminate before activation, and
    // further down a second open and a second close.
    EXPECT_EQ(size(r, nullptr, &extent, &scroll), 2);
    EXPECT_EQ(lib.get<LibTerminateProc>("LibTerminate")(r), 2);
    EXPECT_EQ(lib.get<LibActivateProc>("LibActivate")(r, VAM_READ), 0);
    EXPECT_EQ(size(r, nullptr, &extent, &scroll), 0);
    EXPECT_EQ(extent.right, 2880);
    EXPECT_EQ(extent.bottom, -1440);
    EXPECT_EQ(scroll, 0);
    auto open = lib.get<LibOpenProc>("LibOpen");
    auto close = lib.get<LibCloseProc>("LibClose");
    EXPECT_EQ(open(r, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_EQ(open(r, nullptr, nullptr, nullptr, 1), 2);
    EXPECT_EQ(close(r, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(close(r, nullptr, nullptr, nullptr), 2);
    // Every mode copies the whole record when given somewhere to put it; with no handle
    // (the framework's save, mode 1) nothing is done.
    auto dup = lib.get<LibDuplicateProc>("LibDuplicate");
    for (WORD mode : {VDM_SAVEDATA, WORD(2), VDM_COPYRECORD}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(dup(r, nullptr, mode), 0);
        EXPECT_EQ(dup(nullptr, nullptr, mode), 0);
        VLONG each = 0;
        ASSERT_EQ(dup(r, &each, mode), 0);
        ASSERT_NE(each, 0);
        EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(each)), kRecordSize);
        EXPECT_EQ(std::memcmp(GlobalLock(reinterpret_cast<HGLOBAL>(each)), r, kRecordSize), 0);
        GlobalUnlock(reinterpret_cast<HGLOBAL>(each));
        GlobalFree(reinterpret_cast<HGLOBAL>(each));
    }
    VLONG copy = 0;
    ASSERT_EQ(dup(r, &copy, VDM_COPYRECORD), 0);
    ASSERT_NE(copy, 0);
    EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(copy)), kRecordSize);
    EXPECT_EQ(std::memcmp(GlobalLock(reinterpret_cast<HGLOBAL>(copy)), r, kRecordSize), 0);
    GlobalUnlock(reinterpret_cast<HGLOBAL>(copy));
    // The copy starts a new picture: stored settings, nothing live.
    pic.done();
    // The copy was taken while the picture was active, yet the new one starts inactive and not
    // open. Creation takes over the handle it is given, so this Picture frees the copy.
    Picture again(lib, picture(200, 100, gradient), copy);
    ASSERT_EQ(again.handle, copy);
    BYTE* r2 = again.record();
    EXPECT_EQ(Get16(r2, kActive), 0);
    EXPECT_EQ(Get16(r2, kOpen), 0);
    EXPECT_EQ(Get16(r2, kOpened), 1);
    again.done();
    r = pic.record();
    EXPECT_EQ(lib.get<LibTerminateProc>("LibTerminate")(r), 0);
    EXPECT_EQ(lib.get<LibDestroyProc>("LibDestroy")(r), 0);
    pic.done();
    // Not a picture: creation fails.
    Picture none(lib, std::vector<uint8_t>{'n', 'o'});
    EXPECT_EQ(none.handle, 0);
}

TEST(ComponentEntries, AutocontrastSetting) {
    // Pixels 40 .. 239 evenly: total 200, t = 10; lo = 49, hi = 229.
    const int b = 100 + (-100 * ((229 + 49) / 2)) / 255, c = 100 + (-100 * ((229 - 49) / 2)) / 255;
    // In whole-number division b is 100 - 13900 / 255 = 46 and c is 100 - 9000 / 255 = 65. Without
    // an ini autocontrast is on. The value is compared with its case, so yes in small letters
    // turns it off just as NO does.
    struct Case {
        const char* ini;
        int brightness, contrast;
    } cases[] = {
        {"", b, c},
        {"[LOADOPTIONS]\nAUTOCONTRAST=YES\n", b, c},
        {"[LOADOPTIONS]\nAUTOCONTRAST=NO\n", 50, 50},
        {"[LOADOPTIONS]\nAUTOCONTRAST=yes\n", 50, 50},
    };
    for (const Case& k : cases) {
        Library lib(k.ini);
        Picture pic(lib, picture(200, 4, gradient));
        ASSERT_NE(pic.handle, 0);
        BYTE* r = pic.record();
        EXPECT_EQ(GetSettings(r, kCurrent).brightness, k.brightness) << k.ini;
        EXPECT_EQ(GetSettings(r, kCurrent).contrast, k.contrast) << k.ini;
        // The autocontrast result is stored as the saved setting too, so a revert would go back to
        // it and not to 50 and 50.
        EXPECT_EQ(GetSettings(r, kSaved), GetSettings(r, kCurrent));
        EXPECT_EQ(Get16(r, kHalftone), 10104);
        pic.done();
    }
}

TEST(ComponentEntries, StoredRecordsAtCreation) {
    Library lib;
    auto stored = [](std::vector<BYTE> bytes) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(bytes.size()));
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
        return reinterpret_cast<VLONG>(h);
    };
    // 32 bytes, flags 8, brightness byte 0: brightness 50; no autocontrast for stored records.
    std::vector<BYTE> old(32, 0);
    Put16(old.data(), 4, 8);
    Put16(old.data(), 6, 0x0000);
    // Creation enlarges the 32 bytes to a full record, so the handle to use from here on is
    // pic.handle, which may differ from the one passed.
    Picture pic(lib, picture(200, 4, gradient), stored(old));
    ASSERT_NE(pic.handle, 0);
    EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(pic.handle)), kRecordSize);
    EXPECT_EQ(GetSettings(pic.record(), kCurrent), Settings{});
    pic.done();
    // Version 150: refused.
    std::vector<BYTE> bad(64, 0);
    Put16(bad.data(), 0, 150);
    VLONG h = stored(bad);
    Picture refused(lib, picture(200, 4, gradient), h);
    EXPECT_EQ(refused.handle, 0);
    // The refused block was not taken over. The Picture's handle is 0 and its destructor frees
    // nothing, so the block is freed here.
    GlobalFree(reinterpret_cast<HGLOBAL>(h));
}

// A window-sized memory DC standing for the host window's.
struct Screen {
    HDC dc = CreateCompatibleDC(nullptr);
    // Made compatible with the display and not with dc: a new memory DC holds a one-pixel
    // monochrome bitmap and would give a monochrome one.
    HBITMAP bm = CreateCompatibleBitmap(GetDC(nullptr), 400, 300);
    HGDIOBJ old = SelectObject(dc, bm);
    ~Screen() {
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
};

// The instance starts at (10, 10), so a window point lies ten units off its picture point. The
// origin packs two signed offsets, x in the low word and y in the high word.
VelkViewInfo view(int w, int h, int ox = 0, int oy = 0) {
    VelkViewInfo v{};
    v.instance = RECT{10, 10, 10 + w, 10 + h};
    v.scaled = RECT{0, 0, w, h};
    v.area = v.instance;
    v.origin = static_cast<LONG>(MAKELONG(WORD(ox), WORD(oy)));
    return v;
}

TEST(ComponentEntries, DialogRevertPanAndClick) {
    Library lib("[LOADOPTIONS]\nAUTOCONTRAST=NO\n");
    Picture pic(lib, picture(200, 100, gradient));
    ASSERT_NE(pic.handle, 0);
    BYTE* r = pic.record();
    lib.get<LibActivateProc>("LibActivate")(r, VAM_READ);
    Screen screen;
    VelkDeviceInfo device{};
    device.hdcInfo = device.hdcPaint = screen.dc;
    VelkWindowInfo window{};
    VelkViewInfo v = view(200, 100);
    ASSERT_EQ(lib.get<LibOpenProc>("LibOpen")(r, &window, &device, &v, 0), 0);
    EXPECT_EQ(Get16(r, kCacheBitmap), 1);
    EXPECT_EQ(Get16(r, kCacheW), 200);
    auto message = lib.get<LibMessageProc>("LibMessage");
    auto send = [&](UINT m, WPARAM w, int x, int y) {
        VelkMessageInfo info{};
        info.message = WORD(m);
        info.wParam = w;
        info.lParam = MAKELPARAM(x, y);
        return message(r, &info, &device, &v);
    };
    // The dialog: values typed, the check box, OK.
    WinSetDialogHook(WinDialogScript({{{WDA_SETTEXT, 603, "70", 0},
                                       {WDA_SETTEXT, 606, "20", 0},
                                       {WDA_SETTEXT, 609, "5", 0},
                                       {WDA_SETTEXT, 612, "100", 0},
                                       {WDA_CHECK, 620, nullptr, 1},
                                       {WDA_CLICK, 1, nullptr, 0}}}));
    // The script has to be in place by now, because the message returns only after the dialog has
    // closed. It is taken out right afterwards, so that it cannot answer a later dialog.
    EXPECT_EQ(send(WM_COMMAND, 10001, 0, 0), 1);
    WinSetDialogHook(nullptr);
    EXPECT_EQ(GetSettings(r, kCurrent), (Settings{70, 20, 5, 100, 1}));
    EXPECT_EQ(GetSettings(r, kSaved), Settings{});
    EXPECT_EQ(Get16(r, kDialogShown), 0);
    EXPECT_EQ(Get16(r, kCacheBitmap), 0) << "a setting change drops the cached bitmap";
    // Revert.
    EXPECT_EQ(send(WM_COMMAND, 10002, 0, 0), 1);
    EXPECT_EQ(GetSettings(r, kCurrent), Settings{});
    // Halftones move the check.
    EXPECT_EQ(send(WM_COMMAND, 10106, 0, 0), 1);
    EXPECT_EQ(Get16(r, kHalftone), 10106);
    EXPECT_EQ(send(WM_COMMAND, 10200, 0, 0), 0);
    // A click: nothing moves.
    EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, 60, 60), 1);
    EXPECT_EQ(send(WM_LBUTTONUP, 0, 60, 60), 1);
    EXPECT_EQ(Get16(r, kOffsetX), 0);
    EXPECT_EQ(Get16(r, kOffsetY), 0);
    // A pan: press, two moves, release.
    send(WM_LBUTTONDOWN, MK_LBUTTON, 60, 60);
    send(WM_MOUSEMOVE, MK_LBUTTON, 70, 65);
    send(WM_MOUSEMOVE, MK_LBUTTON, 85, 52);
    send(WM_LBUTTONUP, 0, 85, 52);
    // The offset runs from the press to the last point, 85 - 60 = 25 and 52 - 60 = -8; the stop at
    // (70, 65) leaves no trace. The record is read as an unsigned word, hence the cast for the
    // negative value.
    EXPECT_EQ(static_cast<SHORT>(Get16(r, kOffsetX)), 25);
    EXPECT_EQ(static_cast<SHORT>(Get16(r, kOffsetY)), -8);
    // A press outside the picture is taken and does nothing.
    EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, 5, 5), 1);
    // Delete asks the host to delete the instance.
    pic.host.codes.clear();
    EXPECT_EQ(send(WM_KEYUP, VK_DELETE, 0, 0), 1);
    ASSERT_EQ(pic.host.codes.size(), 1u);
    EXPECT_EQ(pic.host.codes[0], VHC_DELETE);
    EXPECT_EQ(send(WM_COMMAND, 10003, 0, 0), 1);
    EXPECT_EQ(pic.host.codes.back(), VHC_CLOSE);
    EXPECT_EQ(lib.get<LibCloseProc>("LibClose")(r, &window, &device, &v), 0);
    EXPECT_EQ(send(WM_KEYUP, VK_DELETE, 0, 0), 0) << "only while open";
    pic.done();
}

// A host that unloads the library and loads it again (as hosts do) leaves nothing behind:
// the display palette an open picture built goes with the library, the menu the host did
// not take with the picture.
TEST(ComponentEntries, UnloadedAndLoadedAgainLeavesNothingBehind) {
    Screen screen;
    std::vector<uint8_t> bytes = picture(40, 20, gradient);
    Library lib("[LOADOPTIONS]\nAUTOCONTRAST=NO\n");
    std::string path = lib.dir.file("IVRIMAGE.DLL");
    FreeLibrary(lib.h);
    size_t before = 0;
    for (int i = 0; i < 4; ++i) {
        // The first round may leave allocations that are made once and kept, so the count is taken
        // at the start of the second; the three rounds from there on must come out even.
        if (i == 1) before = LiveAllocations();
        lib.h = LoadLibrary(path.c_str());
        ASSERT_FALSE(WinLoadFailed(lib.h));
        {
            // The inner scope ends the picture and frees its block before FreeLibrary takes the
            // library away.
            Picture pic(lib, bytes);
            ASSERT_NE(pic.handle, 0);
            pic.host.menus = false;  // a host without a menu bar: the menu stays the picture's
            BYTE* r = pic.record();
            lib.get<LibActivateProc>("LibActivate")(r, VAM_READ);
            VelkDeviceInfo device{};
            device.hdcInfo = device.hdcPaint = screen.dc;
            VelkWindowInfo window{};
            VelkViewInfo v = view(40, 20);
            ASSERT_EQ(lib.get<LibOpenProc>("LibOpen")(r, &window, &device, &v, 0), 0);
            EXPECT_EQ(lib.get<LibCloseProc>("LibClose")(r, &window, &device, &v), 0);
            lib.get<LibTerminateProc>("LibTerminate")(r);
            lib.get<LibDestroyProc>("LibDestroy")(r);
            pic.done();
        }
        FreeLibrary(lib.h);
    }
    // The last round has freed the library; clearing the handle keeps the destructor from freeing
    // it again.
    lib.h = nullptr;
    EXPECT_EQ(LiveAllocations(), before);
}

// Searching backwards from position 0 can match only at the start of the name, which makes it a
// prefix test; the prefix counts in capitals and in small letters.
std::vector<std::string> bandFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("~PTT", 0) == 0 || e.path().filename().string().rfind("~ptt", 0) == 0)
            out.push_back(e.path().string());
    return out;
}

TEST(ComponentEntries, PrintingInBandsUsesOneBandFile) {
    ivrtest::Dir tmp;
    const char* was = std::getenv("TMPDIR");
    // Copied, because setenv may invalidate the pointer that getenv gave; after that the pointer
    // itself is only tested for null.
    std::string keep = was ? was : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    {
        Library lib("[LOADOPTIONS]\nAUTOCONTRAST=NO\n");
        Picture pic(lib, picture(200, 90, gradient));
        ASSERT_NE(pic.handle, 0);
        BYTE* r = pic.record();
        lib.get<LibActivateProc>("LibActivate")(r, VAM_READ);
        HDC printer = CreateDC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
        ASSERT_NE(printer, nullptr);
        std::string pdf = tmp.file("out.pdf");
        DOCINFO di{sizeof(DOCINFO), "bands", pdf.c_str()};
        ASSERT_GT(StartDoc(printer, &di), 0);
        StartPage(printer);
        VelkDeviceInfo device{};
        device.hdcInfo = device.hdcPaint = printer;
        device.printing = 1;
        auto paint = lib.get<LibPaintProc>("LibPaint");
        VelkViewInfo v = view(600, 270);
        for (int band = 0; band < 3; ++band) {
            // The picture runs from y 10 to 280 in bands of 90: 10 to 100, 100 to 190, 190 to 280.
            // The file is there after the first band and the second, and gone once the band at the
            // bottom edge is painted.
            v.area = RECT{10, 10 + 90 * band, 610, 10 + 90 * (band + 1)};
            EXPECT_EQ(paint(r, &device, &v, 1), 0);
            EXPECT_EQ(bandFiles(tmp.path).size(), band < 2 ? 1u : 0u) << band;
            EXPECT_EQ(Get16(r, kBandPresent), band < 2 ? 1 : 0);
        }
        // The whole picture in one band: straight to the device, no file.
        v.area = v.instance;
        EXPECT_EQ(paint(r, &device, &v, 1), 0);
        EXPECT_TRUE(bandFiles(tmp.path).empty());
        // A print stopped after its first band: the file goes at terminate.
        v.area = RECT{10, 10, 610, 100};
        EXPECT_EQ(paint(r, &device, &v, 1), 0);
        EXPECT_EQ(bandFiles(tmp.path).size(), 1u);
        EXPECT_EQ(lib.get<LibTerminateProc>("LibTerminate")(r), 0);
        EXPECT_TRUE(bandFiles(tmp.path).empty());
        // A band file present in a stored record is not this instance's: it is never deleted.
        std::string other = tmp.file("~PTT0001.TMP");
        std::ofstream(other) << "x";
        // Marks the record as having a band file that this picture did not make. Creation from the
        // copy has to clear the mark, so that terminate does not delete a file on the strength of
        // it.
        Put16(r, kBandPresent, 1);
        pic.done();
        VLONG copy = 0;
        r = pic.record();
        lib.get<LibDuplicateProc>("LibDuplicate")(r, &copy, VDM_COPYRECORD);
        pic.done();
        Picture again(lib, picture(200, 90, gradient), copy);
        BYTE* r2 = again.record();
        EXPECT_EQ(Get16(r2, kBandPresent), 0);
        lib.get<LibActivateProc>("LibActivate")(r2, VAM_READ);
        lib.get<LibTerminateProc>("LibTerminate")(r2);
        lib.get<LibDestroyProc>("LibDestroy")(r2);
        again.done();
        EXPECT_TRUE(fs::exists(other));
        EXPECT_GT(EndPage(printer), 0);
        EXPECT_GT(EndDoc(printer), 0);
        DeleteDC(printer);
        EXPECT_TRUE(fs::exists(tmp.file("out.pdf")));
    }
    if (was) setenv("TMPDIR", keep.c_str(), 1);
    else unsetenv("TMPDIR");
}

}  // namespace

namespace {

// Through the framework: a TIFF whose LZW data is damaged opens but cannot be painted; the
// component's error reaches the host both through the presentation cache (the plain show)
// and through a direct paint.
TEST(ComponentHost, DamagedLzwGivesTheComponentsErrorThroughTheCache) {
    ivrtest::Dir d;
    const char* bin = std::getenv("PELLORA_BIN");
    for (const char* f : {"velkhost", "QVTAVLO.DLL", "WIN16.DLL", "IVRIMAGE.DLL"})
        fs::copy_file(std::string(bin ? bin : ".") + "/" + f, d.file(f));
    // Assigns .tif to the component, so that velkhost reaches it through the framework and not
    // directly.
    std::ofstream(d.file("qvfilter.ini")) << "[QVVelk]\nMenuChoices=Image\n[Servers]\nImage=IVRIMAGE.DLL,Image,.tif\n";
    ivrtest::TiffSpec s;
    s.width = 200;
    s.height = 150;
    // 5 is LZW in TIFF. The damage below starts in the middle of the file and leaves the header
    // alone, so opening succeeds and the decoding fails.
    s.compression = 5;
    for (uint32_t i = 0; i < s.width * s.height; ++i) s.rowBytes.push_back(uint8_t(i * 13 / 7));
    std::vector<uint8_t> bytes = ivrtest::buildTiff(s);
    // Codes of the strip's second half made 0x1FF, past the table.
    for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 40; ++k) bytes[k] = 0xFF;
    const std::string picture = d.file("bad.tif");
    ivrtest::writeFile(picture, bytes);
    auto run = [&](const std::string& steps) {
        int st = 0;
        // WINDIR names a directory that the test does not make, and the cache lies in the test's
        // own one, so neither the machine's Windows directory nor an earlier cache plays a part.
        // Error output is joined to out.
        std::string out = ivrtest::sh("cd / && WINDIR=" + d.file("nowhere") + " " + d.file("velkhost") + " QVVelk " +
                                          d.file("cache") + " show .tif " + picture + " " + d.path + steps + " 2>&1",
                                      &st);
        EXPECT_EQ(st, 1) << out;
        return out;
    };
    // 10, bad data: the component's own code when it paints the picture directly.
    const std::string shown = run("");
    // The newline ends the number, so that an error 100 would not pass for 10.
    EXPECT_NE(shown.find("showing failed, error 10\n"), std::string::npos) << shown;
}

}  // namespace
