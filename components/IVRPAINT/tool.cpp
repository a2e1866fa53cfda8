// The bitmap picture component's entry points.
#include "tool.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "paint.h"
#include "velk/toolclass.h"

namespace ivrpaint {

HINSTANCE g_module = nullptr;

LPCSTR PaintStringOf(UINT id) {
    for (const PaintString& s : kPaintStrings)
        if (s.id == id) return s.text;
    return "";
}

namespace {

using Service = VLONG (*)(VLONG, SHORT, VLONG, VLONG);
// Turns an untyped service pointer into one with a signature. Nothing checks that F fits the
// service behind p, so the type must be chosen by the slot it came from.
template <typename F>
F as(FARPROC p) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p)); }

// Memory services in the record's order.
enum { kAlloc, kLock, kUnlock, kFree, kRealloc, kSize };
// LIBCREATE requests the services in this order and stores them by position, so in->memory[kLock]
// is right only while the enum and this table agree.
constexpr WORD kMemoryIds[6] = {VSV_ALLOC, VSV_LOCK, VSV_UNLOCK, VSV_FREE, VSV_REALLOC, VSV_SIZE};

// While the picture is open: dragging, the menu ids, the cursor and the off-screen copy.
struct OpenView {
    bool dragging = false;
    POINT drag{-1, -1};
    uintptr_t copyId = 0, cutId = 0;
    HCURSOR oldCursor = nullptr;
    bool redrawing = false;
    HDC mem = nullptr;
    HBITMAP bitmap = nullptr, oldBitmap = nullptr;
    HPALETTE palette = nullptr, oldPalette = nullptr;
    // The size in pixels and the angle the off-screen copy was made for; makeCopy keeps the copy
    // while they still match.
    int width = 0, height = 0, angle = 0;
};

// What the library keeps outside the host's record. The record holds a token that leads here
// through inst, and simple flags in place of handles. dib holds the header and colours; the bits
// stay in the host's stream. There is no destructor, so dropPicture and freeCopy must run before
// an instance is erased.
struct Instance {
    VLONG context = 0;
    Service service = nullptr;
    FARPROC streams[6] = {};
    FARPROC memory[6] = {};
    HGLOBAL dib = nullptr;
    HPALETTE palette = nullptr;
    RotatedFile rotated;
    OpenView view;
};

std::map<DWORD, std::unique_ptr<Instance>>& instances() {
    static std::map<DWORD, std::unique_ptr<Instance>> all;
    return all;
}
// 0 is skipped on wrap-around, so a zeroed record finds no instance.
DWORD g_nextToken = 1;

PAINTTOOLDATA* rec(void* r) { return static_cast<PAINTTOOLDATA*>(r); }
// Gives null for a null record as well as for one whose token is not in the map, such as one
// already destroyed; the entry points test for this before they use the state.
Instance* inst(void* r) {
    if (!r) return nullptr;
    auto it = instances().find(rec(r)->context);
    return it == instances().end() ? nullptr : it->second.get();
}

// One stream of the host (handle 1 input, 2 output) as a byte stream.
struct HostStream : ByteStream {
    Instance* in;
    WORD handle;
    HostStream(Instance* i, WORD h) : in(i), handle(h) {}
    // Service ids start at 1 and the slots at 0, hence the - 1. The slot isn't tested here:
    // streamsBound must have passed before.
    LONG Read(void* b, LONG n) override { return as<VsvReadProc>(in->streams[VSV_READ - 1])(in->context, handle, b, n); }
    LONG Write(const void* b, LONG n) override {
        return as<VsvWriteProc>(in->streams[VSV_WRITE - 1])(in->context, handle, b, n);
    }
    LONG Seek(LONG offset, WORD origin) override {
        return as<VsvSeekProc>(in->streams[VSV_SEEK - 1])(in->context, handle, offset, origin);
    }
};

bool streamsBound(const Instance* i) {
    for (FARPROC p : i->streams)
        if (!p) return false;
    return true;
}

// Opens the host's input for the length of one operation. Open hands out a pointer to the member
// stream, so the Input must outlive its use.
struct Input : InputOpener {
    Instance* in;
    HostStream stream;
    explicit Input(Instance* i) : in(i), stream(i, VSH_INPUT) {}
    ByteStream* Open() override {
        if (!streamsBound(in) || as<VsvOpenInputProc>(in->streams[VSV_OPENINPUT - 1])(in->context) < 0) return nullptr;
        return &stream;
    }
    void Close(ByteStream*) override { as<VsvCloseStreamProc>(in->streams[VSV_CLOSESTREAM - 1])(in->context, VSH_INPUT); }
};

int screenDpi(int index) {
    HDC dc = GetDC(nullptr);
    int v = dc ? GetDeviceCaps(dc, index) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    return v > 0 ? v : 96;
}

// Frees the DIB block and the palette and forgets the temporary file.
void dropPicture(PAINTTOOLDATA* r, Instance* in) {
    // The handles are cleared after they are freed, so a second call frees nothing twice, and the
    // record's flags are cleared along with them.
    if (in->dib) GlobalFree(in->dib);
    if (in->palette) DeleteObject(in->palette);
    in->dib = nullptr;
    in->palette = nullptr;
    in->rotated.Forget();
    r->dib = r->palette = r->rotatedName = r->rotatedAngle = 0;
}

// Reads the headers from the input stream into the instance.
WORD readPicture(PAINTTOOLDATA* r, Instance* in) {
    // The old picture survives until the new headers are read and their block is allocated; a
    // failure before then leaves it in place.
    Input input(in);
    ByteStream* s = input.Open();
    if (!s) return kStreamRefused;
    BmpInfo info;
    WORD result = ReadHeaders(*s, &info, screenDpi(LOGPIXELSX), screenDpi(LOGPIXELSY));
    input.Close(s);
    if (result) return result;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(info.header.size()));
    if (!block) return kNoMemory;
    std::memcpy(GlobalLock(block), info.header.data(), info.header.size());
    GlobalUnlock(block);
    dropPicture(r, in);
    in->dib = block;
    in->palette = PaletteFromHeader(info.header.data());
    r->dib = 1;
    r->palette = in->palette ? 1 : 0;
    r->bitsOffset = info.bitsOffset;
    r->twipsWidth = WORD(info.twipsWidth);
    // The height is stored negative, as in a view where y grows upwards: a picture 1440 twips high
    // becomes -1440.
    r->twipsHeight = SHORT(-info.twipsHeight);
    return kOk;
}

// ---- Clipboard ----
void message(HWND owner, UINT id) {
    MessageBox(owner, PaintStringOf(id), PaintStringOf(7), MB_ICONINFORMATION);
}

// Reads the header, the colours and the bits into one block; 0 and the message id on failure.
HGLOBAL packedPicture(const PAINTTOOLDATA* r, Instance* in, UINT* failure) {
    // Needs a picture in in->dib and *failure set to 0 by the caller, since the clean-up at the
    // end tests it. Once the input is open, the stream is closed and the header block unlocked on
    // success and failure alike.
    Input input(in);
    ByteStream* s = input.Open();
    if (!s) {
        *failure = 6;
        return nullptr;
    }
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(in->dib));
    size_t headerBytes = kInfoHeaderSize + 4 * size_t(h->biClrUsed);
    DWORD bitsBytes = h->biSizeImage;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(headerBytes + bitsBytes));
    if (!block) {
        *failure = 8;
    } else {
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        std::memcpy(p, h, headerBytes);
        if (s->Seek(LONG(r->bitsOffset), 0) < 0 || ChunkedRead(*s, p + headerBytes, LONG(bitsBytes)) != LONG(bitsBytes))
            *failure = 6;
        GlobalUnlock(block);
    }
    GlobalUnlock(in->dib);
    input.Close(s);
    if (*failure && block) {
        GlobalFree(block);
        block = nullptr;
    }
    return block;
}

void copyToClipboard(const PAINTTOOLDATA* r, Instance* in, HWND window) {
    if (!in->dib) return;  // an empty picture copies nothing
    if (!OpenClipboard(window)) return message(window, 5);
    UINT failure = 0;
    // The block is built before EmptyClipboard, so a failed read leaves the clipboard's former
    // contents alone.
    HGLOBAL block = packedPicture(r, in, &failure);
    if (!block) {
        CloseClipboard();
        return message(window, failure);
    }
    EmptyClipboard();
    HBITMAP bitmap = nullptr;
    {
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        const auto* bi = reinterpret_cast<const BITMAPINFO*>(p);
        HDC dc = GetDC(window);
        // CreateDIBitmap matches the colours through the palette selected in its DC, so the
        // palette is selected and realized before that call.
        HPALETTE old = in->palette ? SelectPalette(dc, in->palette, FALSE) : nullptr;
        if (in->palette) RealizePalette(dc);
        bitmap = CreateDIBitmap(dc, &bi->bmiHeader, CBM_INIT, p + kInfoHeaderSize + 4 * size_t(bi->bmiHeader.biClrUsed),
                                bi, DIB_RGB_COLORS);
        if (in->palette) SelectPalette(dc, old, FALSE);
        ReleaseDC(window, dc);
        GlobalUnlock(block);
    }
    // The clipboard owns the block from here on, so it is unlocked beforehand and not freed. The
    // palette is copied for the same reason, as the instance still needs its own.
    SetClipboardData(CF_DIB, block);
    if (HPALETTE copy = CopyPalette(in->palette)) SetClipboardData(CF_PALETTE, copy);
    if (bitmap) SetClipboardData(CF_BITMAP, bitmap);
    CloseClipboard();
}

// A CF_DIB block the reader would take back: its header completed as the writer completes it.
bool readableDib(const uint8_t* p, size_t size) {
    if (size < kInfoHeaderSize) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof h);
    if (h.biSize != kInfoHeaderSize) return false;
    // An uncompressed DIB may leave its image size at 0. A 10 x 10 picture of 24 bits has rows of
    // 30 bytes padded to 32, hence 320. The cap keeps a huge product from wrapping to a small size
    // that would pass the last test.
    if (h.biSizeImage == 0 && !Compressed(h) && h.biWidth > 0 && h.biHeight > 0)
        h.biSizeImage = DWORD(std::min<int64_t>(int64_t(RowBytes(h.biWidth, h.biBitCount)) * h.biHeight, UINT32_MAX));
    // A colour count of 0 stands for the full table: 256 entries with 8 bits.
    if (h.biClrUsed == 0 && h.biBitCount <= 8) h.biClrUsed = 1u << h.biBitCount;
    if (CheckInfoHeader(h)) return false;
    return kInfoHeaderSize + 4 * size_t(h.biClrUsed) + h.biSizeImage <= size;
}

struct Output {
    Instance* in;
    HostStream stream;
    explicit Output(Instance* i) : in(i), stream(i, VSH_OUTPUT) {}
    // The packed DIB written as the picture's data; 0 on failure.
    LONG Write(uint8_t* dib, size_t size) {
        if (!streamsBound(in) || as<VsvOpenOutputProc>(in->streams[VSV_OPENOUTPUT - 1])(in->context) < 0) return 0;
        LONG n = WritePackedDib(stream, dib, size);
        as<VsvCloseStreamProc>(in->streams[VSV_CLOSESTREAM - 1])(in->context, VSH_OUTPUT);
        return n;
    }
};

// Copies the input from its first byte to the output, headers included. The output slot needs no
// test of its own, because input.Open succeeds only with all six slots bound.
WORD copyStream(Instance* in) {
    Input input(in);
    ByteStream* from = input.Open();
    if (!from) return kStreamRefused;
    WORD result = kOk;
    if (as<VsvOpenOutputProc>(in->streams[VSV_OPENOUTPUT - 1])(in->context) < 0) {
        result = kStreamRefused;
    } else {
        HostStream to(in, VSH_OUTPUT);
        std::vector<uint8_t> buffer(static_cast<size_t>(kChunk));
        if (from->Seek(0, 0) < 0) result = kReadError;
        // Ends on a read of 0 bytes or at the first error; a write that takes fewer bytes than it
        // was given ends it with 6.
        while (!result) {
            LONG got = from->Read(buffer.data(), kChunk);
            if (got < 0) result = kReadError;
            if (got <= 0) break;
            if (to.Write(buffer.data(), got) != got) result = 6;
        }
        as<VsvCloseStreamProc>(in->streams[VSV_CLOSESTREAM - 1])(in->context, VSH_OUTPUT);
    }
    input.Close(from);
    return result;
}

WORD paste(PAINTTOOLDATA* r, Instance* in) {
    if (!OpenClipboard(nullptr)) return kNoMemory;
    // The clipboard keeps its own palette, so a copy is made, and own remembers that it must be
    // deleted; the stock palette is left alone.
    HPALETTE palette = CopyPalette(static_cast<HPALETTE>(GetClipboardData(CF_PALETTE)));
    bool own = palette != nullptr;
    if (!palette) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    Output out(in);
    bool written = false;
    // A DIB is tried first, as it needs no conversion. If it is absent, unreadable or can't be
    // written, the CF_BITMAP branch below takes over.
    if (HGLOBAL dib = static_cast<HGLOBAL>(GetClipboardData(CF_DIB))) {
        auto* p = static_cast<uint8_t*>(GlobalLock(dib));
        size_t size = GlobalSize(dib);
        if (p && readableDib(p, size)) {
            std::vector<uint8_t> copy(p, p + size);  // the clipboard's block stays as it is
            written = out.Write(copy.data(), copy.size()) > 0;
        }
        if (p) GlobalUnlock(dib);
    }
    WORD result = kOk;
    if (!written) {
        HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
        if (!bitmap) {
            result = kNotPicture;
        } else if (HGLOBAL block = BitmapToDib(bitmap, palette)) {
            auto* p = static_cast<uint8_t*>(GlobalLock(block));
            written = out.Write(p, GlobalSize(block)) > 0;
            GlobalUnlock(block);
            GlobalFree(block);
            if (!written) result = kReadError;
        } else {
            result = kNoMemory;
        }
    }
    if (own) DeleteObject(palette);
    CloseClipboard();
    if (result) return result;
    // The data just written is now read back as the picture. If the input is refused at this
    // point, the old picture no longer matches the data, so it is dropped rather than kept.
    Input input(in);
    ByteStream* s = input.Open();
    if (!s) {
        dropPicture(r, in);
        return kStreamRefused;
    }
    input.Close(s);
    return readPicture(r, in);
}

// ---- The view: frame, off-screen copy ----
struct Frame {
    RECT frame;    // the instance rectangle
    LONG pw, ph;   // the picture's view size, signed
};
// scaled supplies the size alone; where the picture lies comes from instance and the scroll
// offsets. The extents keep their signs, as the height is negative when y grows upwards.
Frame frameOf(const VelkViewInfo* v) {
    return {v->instance, v->scaled.right - v->scaled.left, v->scaled.bottom - v->scaled.top};
}

// Lets the picture move just out of the frame but no further. With pw = 1000 and a frame 500 wide,
// scrollX stays within -1000 to 500; with ph = -800 and a frame height of -400, scrollY stays
// within -400 to 800.
void clampOffsets(PAINTTOOLDATA* r, const Frame& f) {
    LONG fw = f.frame.right - f.frame.left, fh = f.frame.bottom - f.frame.top;
    r->scrollX = SHORT(std::clamp<LONG>(r->scrollX, std::min(-f.pw, fw), std::max(-f.pw, fw)));
    r->scrollY = SHORT(std::clamp<LONG>(r->scrollY, std::min(-f.ph, fh), std::max(-f.ph, fh)));
}

PaintRequest requestFor(HDC dc, const VelkViewInfo* v, int x, int y, const RECT& paint, int level) {
    PaintRequest q;
    q.device = dc;
    q.notDisplay = GetDeviceCaps(dc, TECHNOLOGY) != DT_RASDISPLAY;
    q.draw = dc;
    q.x = x;
    q.y = y;
    q.viewWidth = v->scaled.right - v->scaled.left;
    q.viewHeight = v->scaled.bottom - v->scaled.top;
    q.angle = SHORT(v->zero);
    q.paint = paint;
    q.level = level;
    q.srcAnd = v->word0xF019 != 0;
    return q;
}

void freeCopy(OpenView& v) {
    // A bitmap or palette must not be deleted while it is selected, so the old ones go back into
    // the DC first. A null mem marks the copy as absent, which also makes makeCopy build it anew.
    if (!v.mem) return;
    if (v.palette) {
        SelectPalette(v.mem, v.oldPalette, FALSE);
        DeleteObject(v.palette);
    }
    SelectObject(v.mem, v.oldBitmap);
    DeleteObject(v.bitmap);
    DeleteDC(v.mem);
    v.mem = nullptr;
    v.bitmap = v.oldBitmap = nullptr;
    v.palette = v.oldPalette = nullptr;
}

// Repeats the paint with the next level until one succeeds; a higher level divides the band
// further, and 0 drops the display limit. For a turned picture with no file yet, the first try
// makes the file and answers kRotated, and the second paints from it, so at least two levels are
// needed. If none succeeds, the last result is returned. The caller must have a picture in
// in->dib.
WORD paintAt(PAINTTOOLDATA* r, Instance* in, const PaintRequest& base, const int* levels, int count) {
    (void)r;
    Input input(in);
    auto* header = static_cast<const uint8_t*>(GlobalLock(in->dib));
    WORD result = kOk;
    for (int k = 0; k < count; ++k) {
        PaintRequest q = base;
        q.level = levels[k];
        result = PaintPicture(input, header, r->bitsOffset, in->rotated, q);
        if (result == kOk) break;
    }
    GlobalUnlock(in->dib);
    return result;
}

void makeCopy(PAINTTOOLDATA* r, Instance* in, HDC dc, const VelkViewInfo* v) {
    if (!in->dib || !dc) return;
    Frame f = frameOf(v);
    POINT pts[2] = {{0, 0}, {int(f.pw), int(f.ph)}};
    LPtoDP(dc, pts, 2);
    int w = std::abs(pts[1].x - pts[0].x), h = std::abs(pts[1].y - pts[0].y);
    int angle = SHORT(v->zero);
    OpenView& o = in->view;
    if (o.mem && o.width == w && o.height == h && o.angle == angle) return;
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    freeCopy(o);
    if (w > 0 && h > 0) {
        o.mem = CreateCompatibleDC(dc);
        o.bitmap = CreateCompatibleBitmap(dc, w, h);
        // If either object can't be made, both are given up; drawFrame then paints from the stream
        // instead.
        if (!o.mem || !o.bitmap) {
            if (o.bitmap) DeleteObject(o.bitmap);
            if (o.mem) DeleteDC(o.mem);
            o.mem = nullptr, o.bitmap = nullptr;
        }
    }
    if (o.mem) {
        o.oldBitmap = static_cast<HBITMAP>(SelectObject(o.mem, o.bitmap));
        // The same mode and extents make logical units mean the same in both DCs, as BlitVisible
        // needs. The origins aren't copied, so the picture starts at (0, 0).
        SetMapMode(o.mem, GetMapMode(dc));
        SIZE e;
        GetWindowExtEx(dc, &e);
        SetWindowExtEx(o.mem, e.cx, e.cy, nullptr);
        GetViewportExtEx(dc, &e);
        SetViewportExtEx(o.mem, e.cx, e.cy, nullptr);
        if (GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) >= 8) {
            o.palette = in->palette ? CopyPalette(in->palette) : nullptr;
            if (o.palette) {
                o.oldPalette = SelectPalette(o.mem, o.palette, FALSE);
                RealizePalette(o.mem);
            }
        }
        o.width = w, o.height = h, o.angle = angle;
        // White goes in first because a SRCAND paint combines with what is there, and white leaves
        // the picture's colours unchanged.
        PatBlt(o.mem, 0, 0, int(f.pw), int(f.ph), WHITENESS);
        PaintRequest q = requestFor(o.mem, v, 0, 0, RECT{0, 0, int(f.pw), int(f.ph)}, 1);
        const int levels[2] = {1, 2};
        if (paintAt(r, in, q, levels, 2) != kOk) freeCopy(o);
    }
    SetCursor(old);
}

// Limits the scroll offsets and, given a DC, also draws the frame. LIBCLOSE calls it with
// storeOnly and no DC for the limits alone.
void drawFrame(PAINTTOOLDATA* r, Instance* in, HDC dc, const VelkViewInfo* v, bool storeOnly) {
    Frame f = frameOf(v);
    clampOffsets(r, f);
    if (storeOnly || !dc) return;
    int saved = SaveDC(dc);
    RECT fr = f.frame;
    IntersectClipRect(dc, std::min(fr.left, fr.right), std::min(fr.top, fr.bottom), std::max(fr.left, fr.right),
                      std::max(fr.top, fr.bottom));
    int x = fr.left + r->scrollX, y = fr.top + r->scrollY;
    // The strips of the frame the picture leaves: left, right, below and above.
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    auto lo = [](LONG a, LONG b) { return std::min(a, b); };
    auto hi = [](LONG a, LONG b) { return std::max(a, b); };
    LONG fl = lo(fr.left, fr.right), frr = hi(fr.left, fr.right), ft = lo(fr.top, fr.bottom), fb = hi(fr.top, fr.bottom);
    LONG pl = lo(x, x + f.pw), pr = hi(x, x + f.pw), pt = lo(y, y + f.ph), pb = hi(y, y + f.ph);
    // The clamping makes a strip empty where the picture reaches past the frame. A frame from 0 to
    // 500 with a picture from 100 to 400 leaves strips of 0 to 100 and 400 to 500.
    RECT strips[4] = {{int(fl), int(ft), int(std::clamp(pl, fl, frr)), int(fb)},
                      {int(std::clamp(pr, fl, frr)), int(ft), int(frr), int(fb)},
                      {int(fl), int(std::clamp(pb, ft, fb)), int(frr), int(fb)},
                      {int(fl), int(ft), int(frr), int(std::clamp(pt, ft, fb))}};
    for (const RECT& s : strips)
        if (s.left < s.right && s.top < s.bottom) FillRect(dc, &s, white);
    OpenView& o = in->view;
    HPALETTE old = nullptr;
    if (o.palette) {
        old = SelectPalette(dc, o.palette, FALSE);
        RealizePalette(dc);
    }
    if (o.mem) {
        BlitVisible(dc, o.mem, fr, x, y, f.pw, f.ph);
    } else if (in->dib) {
        PaintRequest q = requestFor(dc, v, x, y, fr, 1);
        const int levels[2] = {1, 2};
        paintAt(r, in, q, levels, 2);
    }
    if (o.palette) SelectPalette(dc, old, FALSE);
    RestoreDC(dc, saved);
}

// The DC the view draws on: the paint DC, else the window's.
struct ViewDC {
    HWND window = nullptr;
    HDC dc = nullptr;
    bool own = false;
    // A paint DC belongs to the caller and is left alone; one from GetDC is released by the
    // destructor. With neither a DC nor a window, dc stays null, which makeCopy and drawFrame
    // accept.
    ViewDC(VelkDeviceInfo* d, HWND w) : window(w) {
        dc = d ? d->hdcPaint : nullptr;
        if (!dc && w) dc = GetDC(w), own = true;
    }
    ~ViewDC() {
        if (own) ReleaseDC(window, dc);
    }
};

VLONG menu(Instance* in, WORD op, WORD kind, uintptr_t id) {
    VelkMenuRequest request{kind, id, nullptr, nullptr};
    return in->service(in->context, VHC_MENU, op, reinterpret_cast<VLONG>(&request));
}

HCURSOR handCursor() {
    HCURSOR c = LoadCursor(g_module, "RS_HANDCUR");
    return c ? c : LoadCursor(nullptr, IDC_ARROW);
}

}  // namespace

// ---- Entry points ----
VLONG LIBCREATE(VLONG start, VLONG context, FARPROC serviceProc) {
    auto service = as<Service>(serviceProc);
    if (!service) return 0;
    // Asks for one service by a list ended with 0. The slot starts as null, so an unanswered
    // request reads as a missing service.
    auto one = [&](WORD id) {
        WORD ids[2] = {id, 0};
        FARPROC slot[1] = {nullptr};
        service(context, VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(slot));
        return slot[0];
    };
    auto alloc = as<VsvAllocProc>(one(VSV_ALLOC));
    auto realloc = as<VsvReallocProc>(one(VSV_REALLOC));
    auto lock = as<VsvLockProc>(one(VSV_LOCK));
    auto unlock = as<VsvUnlockProc>(one(VSV_UNLOCK));
    auto size = as<VsvSizeProc>(one(VSV_SIZE));
    if (!alloc || !realloc || !lock || !unlock || !size) return 0;
    VLONG h = start;
    if (h) {
        if (size(context, h) < LONG(sizeof(PAINTTOOLDATA))) {
            h = realloc(context, h, sizeof(PAINTTOOLDATA));
            if (!h) return 0;
        }
    } else {
        h = alloc(context, sizeof(PAINTTOOLDATA));
        if (!h) return 0;
    }
    auto* r = static_cast<PAINTTOOLDATA*>(lock(context, h));
    if (!r) return 0;
    if (!start) std::memset(r, 0, sizeof *r);
    r->version = kRecordVersion;
    r->active = r->open = 0;
    // A stored record names no object of this process: its handles and file are cleared,
    // its scroll offsets kept.
    r->dib = r->palette = r->rotatedAngle = r->rotatedName = 0;
    auto in = std::make_unique<Instance>();
    in->context = context;
    in->service = service;
    {
        // Seven entries for six services, as the last 0 ends the list. Their order sets the slot
        // numbers: id 1 fills slot 0.
        WORD ids[7] = {1, 2, 3, 4, 5, 6, 0};
        service(context, VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(in->streams));
        WORD mem[7] = {kMemoryIds[0], kMemoryIds[1], kMemoryIds[2], kMemoryIds[3], kMemoryIds[4], kMemoryIds[5], 0};
        service(context, VHC_GETSERVICES, reinterpret_cast<VLONG>(mem), reinterpret_cast<VLONG>(in->memory));
    }
    for (int i = 0; i < 6; ++i) {
        r->streams[i] = in->streams[i] ? DWORD(i + 1) : 0;
        r->memory[i] = in->memory[i] ? kMemoryIds[i] : 0;
    }
    DWORD token = g_nextToken++;
    if (!g_nextToken) g_nextToken = 1;
    r->context = token;
    r->serviceProc = 1;
    instances()[token] = std::move(in);
    unlock(context, h, 1);
    return h;
}

WORD LIBDESTROY(void* record) {
    // The instance's state in this library ends with it.
    if (Instance* in = inst(record)) {
        freeCopy(in->view);
        dropPicture(rec(record), in);
        instances().erase(rec(record)->context);
    }
    return 0;
}

// In VAM_READ mode the headers are read at once, and a failure leaves the record inactive. Other
// modes start without a picture; with VAM_CLIPBOARD, LIBDUPLICATE can paste one later.
WORD LIBACTIVATE(void* record, WORD mode) {
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || r->active) return 2;
    r->mode = mode;
    if (mode == VAM_READ)
        if (WORD result = readPicture(r, in)) return result;
    r->active = 1;
    return 0;
}

WORD LIBSIZE(void* record, VelkDeviceInfo*, RECT* extent, LONG* scroll) {
    PAINTTOOLDATA* r = rec(record);
    if (!inst(record) || !r->active) return 2;
    if (extent) *extent = RECT{0, 0, r->twipsWidth, r->twipsHeight};
    // x goes into the low word and y into the high one. The cast to WORD comes first, since a
    // negative x would otherwise spread its sign over y: -72 and 5 give 0x0005FFB8.
    if (scroll) *scroll = LONG(DWORD(WORD(r->scrollX)) | DWORD(WORD(r->scrollY)) << 16);
    return 0;
}

WORD LIBPAINT(void* record, VelkDeviceInfo* device, VelkViewInfo* view, WORD phase) {
    if (phase != 1) return 0;
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || !r->active) return 2;
    if (!device || !view || !device->hdcPaint) return 0;
    r->scrollX = SHORT(view->origin & 0xFFFF);
    r->scrollY = SHORT((view->origin >> 16) & 0xFFFF);
    if (!in->dib) return 0;
    Frame f = frameOf(view);
    if (f.pw == 0 || f.ph == 0) return 0;
    int x = view->instance.left + r->scrollX, y = view->instance.top + r->scrollY;
    RECT pic{int(std::min<LONG>(x, x + f.pw)), int(std::min<LONG>(y, y + f.ph)), int(std::max<LONG>(x, x + f.pw)),
             int(std::max<LONG>(y, y + f.ph))};
    const RECT& i = view->instance;
    RECT frame{std::min(i.left, i.right), std::min(i.top, i.bottom), std::max(i.left, i.right), std::max(i.top, i.bottom)};
    if (pic.right <= frame.left || pic.left >= frame.right || pic.bottom <= frame.top || pic.top >= frame.bottom) return 0;
    HDC dc = device->hdcPaint;
    PaintRequest q = requestFor(dc, view, x, y, view->area, 1);
    // Printing forces the limits for drivers even when the DC reports a raster display.
    q.notDisplay = q.notDisplay || device->printing;
    q.device = device->hdcPaint;
    HPALETTE old = nullptr;
    bool palette = in->palette && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
    if (palette) {
        old = SelectPalette(dc, in->palette, FALSE);
        RealizePalette(dc);
    }
    const int levels[5] = {1, 2, 3, 4, 0};
    WORD result = paintAt(r, in, q, levels, 5);
    if (palette) SelectPalette(dc, old, FALSE);
    r->rotatedName = in->rotated.path.empty() ? 0 : 1;
    r->rotatedAngle = WORD(in->rotated.angle);
    return result;
}

WORD LIBDUPLICATE(void* record, VLONG* out, WORD mode) {
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || !r->active) return 2;
    if (out) {
        VLONG h = as<VsvAllocProc>(in->memory[kAlloc])(in->context, sizeof(PAINTTOOLDATA));
        if (!h) return 4;
        auto* copy = static_cast<PAINTTOOLDATA*>(as<VsvLockProc>(in->memory[kLock])(in->context, h));
        if (!copy) return 4;
        *copy = *r;
        // The copy starts inactive and without a picture, since the handles and the temporary file
        // belong to the original.
        copy->active = copy->open = copy->dib = copy->palette = copy->rotatedName = copy->rotatedAngle = 0;
        as<VsvUnlockProc>(in->memory[kUnlock])(in->context, h, 1);
        *out = h;
    }
    // This step runs even when out is null. In clipboard mode the paste is what brings the picture
    // in.
    if (mode == VDM_SAVEDATA && r->mode == VAM_CLIPBOARD) return paste(r, in);
    // Saving a picture read from its stream writes the same BMP again, so that a framework
    // that always asks the component for the data loses nothing.
    if (mode == VDM_SAVEDATA && in->dib) return copyStream(in);
    return 0;
}

WORD LIBOPEN(void* record, VelkWindowInfo* window, VelkDeviceInfo* device, VelkViewInfo* view, WORD) {
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || !r->active || r->open) return 2;
    r->open = 1;
    if (view) {
        r->scrollX = SHORT(view->origin & 0xFFFF);
        r->scrollY = SHORT((view->origin >> 16) & 0xFFFF);
    }
    OpenView& o = in->view;
    o.oldCursor = SetCursor(handCursor());
    o.dragging = false;
    o.drag = POINT{-1, -1};
    // The host answers an insertion with the item's id, which WM_COMMAND later compares. Kinds 4
    // and 6 are inserted disabled, and their ids aren't kept.
    o.copyId = uintptr_t(menu(in, VMO_INSERT, 3, 0));
    menu(in, VMO_ENABLE, 3, o.copyId);
    o.cutId = uintptr_t(menu(in, VMO_INSERT, 2, 0));
    menu(in, VMO_ENABLE, 2, o.cutId);
    menu(in, VMO_DISABLE, 4, uintptr_t(menu(in, VMO_INSERT, 4, 0)));
    menu(in, VMO_DISABLE, 6, uintptr_t(menu(in, VMO_INSERT, 6, 0)));
    if (view) {
        ViewDC vdc(device, window ? window->hwnd : nullptr);
        makeCopy(r, in, vdc.dc, view);
        drawFrame(r, in, vdc.dc, view, false);
    }
    return 0;
}

WORD LIBTERMINATE(void* record) {
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || !r->active) return 2;
    dropPicture(r, in);
    r->active = 0;
    return 0;
}

WORD LIBPROPERTY(void*, VelkProperty* p) {
    // Walks a list ended by an id of 0. Ids 2 to 4 answer 1, ids 5 to 9 answer 0, and others are
    // marked unknown.
    for (; p && p->id; ++p) {
        if (p->id >= 2 && p->id <= 9) {
            p->type = VPT_LONG;
            p->status = VPS_ANSWERED;
            p->value = p->id <= 4 ? 1 : 0;
        } else {
            p->status = VPS_UNKNOWN;
        }
    }
    return 0;
}

WORD LIBPROPERTYSET(void*, VelkProperty*) { return 0; }

WORD LIBMESSAGE(void* record, VelkMessageInfo* m, VelkDeviceInfo* device, VelkViewInfo* view) {
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || !m || !r->active || !r->open) return 0;
    OpenView& o = in->view;
    HWND hwnd = m->window.hwnd;
    // renew rebuilds the copy if its size or angle no longer fits; a drag passes false because the
    // button press already did that.
    auto redraw = [&](bool renew) {
        if (!view) return;
        ViewDC vdc(device, hwnd);
        if (renew) makeCopy(r, in, vdc.dc, view);
        drawFrame(r, in, vdc.dc, view, false);
    };
    auto logical = [&]() {
        // The mouse position is two signed words, since a captured mouse can be left of or above
        // the window. It is turned into logical units so that it can be compared with the view's
        // rectangles.
        POINT p{SHORT(m->lParam & 0xFFFF), SHORT((m->lParam >> 16) & 0xFFFF)};
        if (device && device->hdcInfo) DPtoLP(device->hdcInfo, &p, 1);
        return p;
    };
    auto inside = [&](POINT p) {
        if (!view) return false;
        const RECT& i = view->instance;
        return p.x > std::min(i.left, i.right) && p.x < std::max(i.left, i.right) && p.y > std::min(i.top, i.bottom) &&
               p.y < std::max(i.top, i.bottom);
    };
    switch (m->message) {
    case WM_KEYDOWN: {
        bool release = (m->lParam >> 31) & 1;
        bool alt = ((m->lParam >> 29) & 1) || GetKeyState(VK_MENU) < 0;
        if (m->wParam == VK_DELETE) {
            if (!release && !alt) {
                SetCursor(o.oldCursor);
                // No instance state is used after this call; the cursor is put back before it.
                in->service(in->context, VHC_DELETE, 0, 0);
            }
            break;
        }
        // The four arrow keys have consecutive codes, left, up, right and down, so one range test
        // finds them.
        if (m->wParam < VK_LEFT || m->wParam > VK_DOWN || GetKeyState(VK_SHIFT) < 0) break;
        // At 1440 units to the inch, 72 is a twentieth of an inch and 720 is half an inch.
        SHORT step = GetKeyState(VK_CONTROL) < 0 ? 720 : 72;
        // Up adds and down subtracts, because logical y grows upwards.
        if (m->wParam == VK_LEFT) r->scrollX = SHORT(r->scrollX - step);
        else if (m->wParam == VK_RIGHT) r->scrollX = SHORT(r->scrollX + step);
        else if (m->wParam == VK_UP) r->scrollY = SHORT(r->scrollY + step);
        else r->scrollY = SHORT(r->scrollY - step);
        redraw(true);
        break;
    }
    case WM_COMMAND:
        // An id of 0 is treated as no item, so a wParam of 0 can't match it.
        if (o.cutId && m->wParam == o.cutId) {
            copyToClipboard(r, in, hwnd);
            in->service(in->context, VHC_DELETE, 0, 0);
        } else if (o.copyId && m->wParam == o.copyId) {
            copyToClipboard(r, in, hwnd);
        }
        break;
    case WM_LBUTTONDOWN: {
        POINT p = logical();
        if (inside(p)) {
            SetCursor(handCursor());
            // Capture keeps the moves coming when the pointer leaves the window during a drag.
            SetCapture(hwnd);
            o.dragging = true;
            o.drag = p;
            if (view) {
                ViewDC vdc(device, hwnd);
                makeCopy(r, in, vdc.dc, view);
            }
        } else if (o.dragging) {
            SetCursor(handCursor());
        }
        break;
    }
    case WM_MOUSEMOVE: {
        POINT p = logical();
        if ((m->wParam & MK_LBUTTON) && o.dragging) {
            // Adds the distance since the last move, not since the press, because drag follows the
            // pointer: going from (100, -50) to (130, -80) adds 30 to scrollX and -30 to scrollY.
            r->scrollX = SHORT(r->scrollX + (p.x - o.drag.x));
            r->scrollY = SHORT(r->scrollY + (p.y - o.drag.y));
            o.drag = p;
            // If a redraw leads to another move message, the offsets still change but no second
            // redraw starts inside the first.
            if (!o.redrawing) {
                o.redrawing = true;
                redraw(false);
                o.redrawing = false;
            }
        } else if (!o.dragging && inside(p)) {
            SetCursor(handCursor());
        }
        break;
    }
    case WM_LBUTTONUP:
        ReleaseCapture();
        o.dragging = false;
        o.drag = POINT{-1, -1};
        break;
    default: break;
    }
    return 0;
}

WORD LIBCLOSE(void* record, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo* view) {
    PAINTTOOLDATA* r = rec(record);
    Instance* in = inst(record);
    if (!in || !r->active || !r->open) return 2;
    if (view) drawFrame(r, in, nullptr, view, true);
    r->open = 0;
    // Must come before the view is reset, which would lose the handles.
    freeCopy(in->view);
    if (in->view.oldCursor) SetCursor(in->view.oldCursor);
    in->view = OpenView{};
    return 0;
}

}  // namespace ivrpaint
