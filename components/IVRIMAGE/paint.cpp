// The picture component's painting: screen (monochrome and gray), the cached screen bitmap,
// the clipboard bitmap and printing, straight or through a band file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component.h"
#include "ivrcomp.h"

namespace ivr::comp {

namespace {

// Mapping modes can run an axis either way; this puts the smaller edge first so that comparisons
// and widths work.
RECT normal(const RECT& r) {
    return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                std::max(r.top, r.bottom)};
}

// Rectangles that merely touch do not intersect. *out is written even when the answer is false,
// and then holds no usable area.
bool intersect(const RECT& a, const RECT& b, RECT* out) {
    RECT x = normal(a), y = normal(b);
    *out = RECT{std::max(x.left, y.left), std::max(x.top, y.top), std::min(x.right, y.right),
                std::min(x.bottom, y.bottom)};
    return out->left < out->right && out->top < out->bottom;
}

// Uses the mapping mode dc has at the moment, so callers convert before they switch to MM_TEXT.
RECT toDevice(HDC dc, const RECT& r) {
    POINT p[2] = {{r.left, r.top}, {r.right, r.bottom}};
    LPtoDP(dc, p, 2);
    return normal(RECT{p[0].x, p[0].y, p[1].x, p[1].y});
}

// One axis of the picture-pixel rectangle of `v0..v1` inside the picture running p0 -> p1.
void axis(int v0, int v1, int p0, int p1, int n, int* start, int* length) {
    long a, b, span = p1 - p0;
    if (span >= 0) {
        // A picture of no extent would divide by zero.
        if (!span) span = 1;
        // Scales offsets inside the picture to its n pixels: 20 to 60 in a picture running 0 to
        // 100 with 400 pixels starts at 80 and is 160 long.
        a = static_cast<long>(v0 - p0) * n / span;
        b = static_cast<long>(v1 - p0) * n / span;
    } else {
        span = -span;
        // For a picture running backwards the offsets are measured from p0 and the ends swap: 20
        // to 60 in one running 100 to 0 starts at 160. v0 must not exceed v1.
        a = static_cast<long>(p0 - v1) * n / span;
        b = static_cast<long>(p0 - v0) * n / span;
    }
    *start = static_cast<int>(a);
    *length = static_cast<int>(b - a);
}

// Picture-pixel rectangle of the (normalised, logical) `visible` area of picture rect `pic`.
RECT pixelRect(const BYTE* r, const RECT& pic, const RECT& visible) {
    int x, w, y, h;
    // pic is passed as it is, not normalised, since axis needs to see its direction.
    axis(visible.left, visible.right, pic.left, pic.right, Get16(r, kWidth), &x, &w);
    axis(visible.top, visible.bottom, pic.top, pic.bottom, Get16(r, kHeight), &y, &h);
    return RECT{x, y, x + w, y + h};
}

// ---- Rows to a device -----------------------------------------------------------------------
struct Sink {
    // The row callback has no parameter for its target, so the target is kept in one global Sink.
    // That allows a single run at a time.
    HDC dc = nullptr;
    HDC mem = nullptr;
    // Next row to draw, counted from the viewport origin set by renderRows.
    int y = 0;
    int width = 0, stride = 0;
    bool gray = false;
    DWORD rop = SRCCOPY;
    int fd = -1;  // band file being written
    bool failed = false;
    std::vector<BYTE> info;  // BITMAPINFO of gray rows
} g_sink;

int rowsCallback(WORD rows, WORD, BYTE* first, WORD) {
    Sink& s = g_sink;
    if (s.fd >= 0) {
        // Rows go out with their full stride, so copyBand can find row k at k times the stride.
        size_t n = static_cast<size_t>(rows) * s.stride;
        // A short write, as on a full disk, counts as a failure. The flag lets the caller tell it
        // from the engine's own result.
        if (write(s.fd, first, n) != static_cast<ssize_t>(n)) {
            s.failed = true;
            return 0;
        }
        return 1;
    }
    if (s.gray) {
        auto* bi = reinterpret_cast<BITMAPINFO*>(s.info.data());
        // Pieces can differ in height, so the height and size are set anew for each; the rest of
        // the header is filled once in renderRows.
        bi->bmiHeader.biHeight = rows;
        bi->bmiHeader.biSizeImage = static_cast<DWORD>(s.stride) * rows;
        SetDIBitsToDevice(s.dc, 0, s.y, s.width, rows, 0, 0, 0, rows, first, bi, DIB_RGB_COLORS);
    } else {
        HBITMAP bm = CreateBitmap(s.width, rows, 1, 1, first);
        if (!bm) {
            s.failed = true;
            return 0;
        }
        HGDIOBJ old = SelectObject(s.mem, bm);
        BitBlt(s.dc, 0, s.y, s.width, rows, s.mem, 0, 0, s.rop);
        // A bitmap has to be out of the device context before it can be deleted.
        SelectObject(s.mem, old);
        DeleteObject(bm);
    }
    s.y += rows;
    return 1;
}

std::string program(const BYTE* r, const RECT& px, bool screen, const std::string& halftone, int dw, int dh) {
    // Crop and size both ask for one more than the difference of the edges: a device width of 300
    // requests 301. renderRows clips whatever passes the device rectangle.
    return CropProgram(px.left, px.top, px.right - px.left + 1, px.bottom - px.top + 1, screen) +
           ToneOperators(GetSettings(r, kCurrent)) + halftone + SizeOperators(dw + 1, dh + 1);
}

std::string displayHalftone() {
    // The gray list is passed once a palette exists, so BuildPalette has to run first.
    return DisplayHalftone(g.levels, g.palette && !g.grays.empty() ? &g.grays : nullptr);
}

// Runs `text` and puts its rows at device rect `dev` of dc; 0 or a component result.
WORD renderRows(Live* l, HDC dc, const RECT& dev, const std::string& text, bool gray, DWORD rop) {
    const IPRESULT* res = Prepare(l, text + " 16 bitmap max_rows ");
    // IPE_RESIZE counts as nothing to draw, not as an error; IpExecute's result is treated the
    // same way below.
    if (res->error == IPE_RESIZE) return 0;
    if (res->error) return MapEngineResult(res->error);
    int saved = SaveDC(dc);
    SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    // With the origin at the area's corner, the callback can draw from 0,0.
    SetViewportOrg(dc, dev.left, dev.top);
    // A monochrome bitmap takes its colours from the target: 0 bits the text colour, 1 bits the
    // background. Fixing them keeps the picture black on white whatever dc had set.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    // Bilevel rows are whole bytes wide: nothing lands outside the area.
    IntersectClipRect(dc, 0, 0, std::min<int>(res->width, dev.right - dev.left),
                      std::min<int>(std::max(0, res->rows - (gray ? 1 : 2)), dev.bottom - dev.top));
    Sink& s = g_sink;
    // Clears what the last run left: an old file descriptor would send these rows to a file, and
    // an old y would draw them too low.
    s = Sink{};
    s.dc = dc;
    s.width = res->width;
    s.stride = res->stride;
    s.gray = gray;
    s.rop = rop;
    if (gray) {
        s.info.assign(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
        auto* bi = reinterpret_cast<BITMAPINFO*>(s.info.data());
        bi->bmiHeader.biSize = 40;
        bi->bmiHeader.biWidth = res->width;
        bi->bmiHeader.biPlanes = 1;
        bi->bmiHeader.biBitCount = 8;
        bi->bmiHeader.biCompression = BI_RGB;
        bi->bmiHeader.biXPelsPerMeter = bi->bmiHeader.biYPelsPerMeter = 1000;
        bi->bmiHeader.biClrUsed = bi->bmiHeader.biClrImportant = static_cast<DWORD>(g.grays.size());
        // A pixel value is an index into this table, so the colours must stand in the order of
        // g.grays.
        for (size_t i = 0; i < g.grays.size(); ++i) {
            BYTE v = static_cast<BYTE>(g.grays[i]);
            bi->bmiColors[i] = RGBQUAD{v, v, v, 0};
        }
    } else {
        s.mem = CreateCompatibleDC(dc);
    }
    WORD code = IpExecute(nullptr, &rowsCallback);
    if (s.mem) DeleteDC(s.mem);
    RestoreDC(dc, saved);
    // A failed bitmap is reported ahead of the engine's code.
    if (s.failed) return 4;
    return code == IPE_RESIZE ? 0 : MapEngineResult(code);
}

bool isDisplay(HDC dc) { return GetDeviceCaps(dc, TECHNOLOGY) == DT_RASDISPLAY; }

}  // namespace

// ---- Display palette ------------------------------------------------------------------------
void BuildPalette(HDC dc) {
    // A palette is built once and then kept. With fewer than two grays none is made, and the next
    // call looks at the device again.
    if (g.palette) return;
    std::vector<int> grays;
    if ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) && GetDeviceCaps(dc, DRIVERVERSION) >= 0x300) {
        int n = GetDeviceCaps(dc, SIZEPALETTE);
        std::vector<PALETTEENTRY> e(static_cast<size_t>(std::max(n, 0)));
        UINT got = n > 0 ? GetSystemPaletteEntries(dc, 0, static_cast<UINT>(n), e.data()) : 0;
        // On a palette device the grays already in the system palette are gathered, so that the
        // picture can use them without new entries.
        for (UINT i = 0; i < got; ++i)
            if (e[i].peRed == e[i].peGreen && e[i].peGreen == e[i].peBlue) grays.push_back(e[i].peRed);
        std::sort(grays.begin(), grays.end());
        // unique drops neighbouring equals alone, so it depends on the sort.
        grays.erase(std::unique(grays.begin(), grays.end()), grays.end());
        if (!got) grays = {0, 128, 192, 255};
    } else {
        int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        if (bits > 8) {
            // 32 even steps from black to white: 0, 8, 16 and so on to 255.
            for (int i = 0; i < 32; ++i) grays.push_back(i * 255 / 31);
        } else if (GetDeviceCaps(dc, NUMCOLORS) >= 4 || bits >= 2) {
            grays = {0, 128, 192, 255};
        }
    }
    // The correction operator takes at most 65 levels.
    grays = ThinGrays(grays, kMaxGrays);
    // No range of grays: two levels make RenderScreen and renderedBitmap use bilevel rows.
    if (grays.size() < 2) {
        g.levels = 2;
        g.grays.clear();
        return;
    }
    std::vector<BYTE> block(sizeof(LOGPALETTE) + grays.size() * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(grays.size());
    for (size_t i = 0; i < grays.size(); ++i) {
        BYTE v = static_cast<BYTE>(grays[i]);
        lp->palPalEntry[i] = PALETTEENTRY{v, v, v, 0};
    }
    g.palette = CreatePalette(lp);
    g.grays = grays;
    g.levels = static_cast<int>(grays.size());
}

RECT PictureRect(const BYTE*, const VelkViewInfo* v) {
    // Two signed 16-bit offsets share one value; without the SHORT casts 0xFFF6 would move the
    // picture by 65526 instead of -10.
    int ox = static_cast<SHORT>(LOWORD(v->origin)), oy = static_cast<SHORT>(HIWORD(v->origin));
    int l = v->instance.left + ox, t = v->instance.top + oy;
    return RECT{l, t, l + v->scaled.right - v->scaled.left, t + v->scaled.bottom - v->scaled.top};
}

WORD RenderScreen(void* record, HDC dc, const RECT& pic, const RECT& visibleArea, DWORD rop) {
    BYTE* r = R(record);
    RECT visible;
    // Nothing visible is a success with nothing drawn.
    if (!intersect(visibleArea, pic, &visible)) return 0;
    RECT px = pixelRect(r, pic, visible);
    RECT dev = toDevice(dc, visible);
    int dw = dev.right - dev.left, dh = dev.bottom - dev.top;
    std::string text = program(r, px, true, displayHalftone(), dw, dh);
    bool gray = g.levels > 2;
    // Gray drawing needs the palette selected and realised before the rows arrive. rop affects
    // bilevel rows alone, since the gray path does not use it.
    HPALETTE old = gray && g.palette ? SelectPalette(dc, g.palette, FALSE) : nullptr;
    if (old) RealizePalette(dc);
    WORD result = renderRows(LiveOf(record), dc, dev, text, gray, rop);
    if (old) SelectPalette(dc, old, FALSE);
    return result;
}

namespace {

// A new bitmap of w x h made by `make`, white, with the whole picture rectangle `pic`
// rendered at device rect `at` inside it; NULL when it cannot be made or rendered.
template <typename Make>
HBITMAP renderedBitmap(void* record, HDC dc, int w, int h, const RECT& pic, const RECT& at, Make make) {
    BYTE* r = R(record);
    if (w <= 0 || h <= 0) return nullptr;
    HBITMAP bm = make(dc, w, h);
    HDC mem = bm ? CreateCompatibleDC(dc) : nullptr;
    if (!mem) {
        if (bm) DeleteObject(bm);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(mem, bm);
    RECT whole{0, 0, w, h};
    // A new bitmap's contents are undefined, and the picture may not cover all of it.
    FillRect(mem, &whole, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    std::string text = program(r, pixelRect(r, pic, normal(pic)), true, displayHalftone(), at.right - at.left,
                               at.bottom - at.top);
    WORD result = renderRows(LiveOf(record), mem, at, text, g.levels > 2, SRCCOPY);
    // Taken out of mem first, so that the bitmap can be deleted or handed to the caller, who then
    // owns it.
    SelectObject(mem, old);
    DeleteDC(mem);
    if (result) {
        DeleteObject(bm);
        return nullptr;
    }
    return bm;
}

}  // namespace

bool MakeCache(void* record, HDC dc, const VelkViewInfo* v) {
    BYTE* r = R(record);
    Live* l = LiveOf(record);
    if (!l) return false;
    // Dropped before rendering, so a failure leaves no cache rather than an outdated one.
    DropCache(record);
    BuildPalette(dc);
    RECT pic = PictureRect(r, v);
    RECT dev = toDevice(dc, pic);
    int dw = dev.right - dev.left, dh = dev.bottom - dev.top;
    HBITMAP bm = renderedBitmap(record, dc, dw, dh, pic, RECT{0, 0, dw, dh}, &CreateDiscardableBitmap);
    if (!bm) return false;
    l->cache = bm;
    Put16(r, kCacheBitmap, 1);
    // The size is kept in logical units, and LibPaint compares it with the picture's current size.
    Put16(r, kCacheW, static_cast<WORD>(pic.right - pic.left));
    Put16(r, kCacheH, static_cast<WORD>(pic.bottom - pic.top));
    return true;
}

HBITMAP RenderBitmap(void* record, HDC dc, const VelkViewInfo* v) {
    BuildPalette(dc);
    RECT view = toDevice(dc, v->instance);
    RECT pic = PictureRect(R(record), v);
    RECT dev = toDevice(dc, pic);
    // The picture's place relative to the view, which may start outside it: with the view at 100
    // and the picture at 80, left is -20.
    RECT at{dev.left - view.left, dev.top - view.top, dev.right - view.left, dev.bottom - view.top};
    return renderedBitmap(record, dc, view.right - view.left, view.bottom - view.top, pic, at,
                          &CreateCompatibleBitmap);
}

// ---- Printing -------------------------------------------------------------------------------
namespace {

WORD copyBand(void* record, HDC dc, const RECT& visDev, const RECT& bandDev) {
    BYTE* r = R(record);
    Live* l = LiveOf(record);
    int width = Get16(r, kBandWidth), stride = Get16(r, kBandStride);
    if (!l || l->bandFile.empty() || stride <= 0) return 8;
    int height = bandDev.bottom - bandDev.top;
    // Works in pieces of at most 32000 bytes: a stride of 300 gives 106 rows. If no bitmap of that
    // height can be made, the height is halved until one can.
    int per = std::min(32000 / stride, height);
    HBITMAP bm = nullptr;
    while (per > 0 && !(bm = CreateBitmap(width, per, 1, 1, nullptr))) per /= 2;
    HDC mem = bm ? CreateCompatibleDC(dc) : nullptr;
    if (!mem) {
        if (bm) DeleteObject(bm);
        return 4;
    }
    std::vector<BYTE> buffer(static_cast<size_t>(stride) * per);
    int fd = open(l->bandFile.c_str(), O_RDONLY);
    if (fd < 0) {
        DeleteDC(mem);
        DeleteObject(bm);
        return 8;
    }
    // The file's first row is the top of the visible area, so a band at 500 in an area from 100
    // skips 400 rows.
    lseek(fd, static_cast<off_t>(bandDev.top - visDev.top) * stride, SEEK_SET);
    int saved = SaveDC(dc);
    SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    // The rectangles here are absolute device positions, so unlike in renderRows the origin stays
    // at 0,0.
    SetViewportOrg(dc, 0, 0);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(mem, bm);
    for (int y = bandDev.top; y < bandDev.bottom;) {
        int n = std::min(per, bandDev.bottom - y);
        ssize_t got = read(fd, buffer.data(), static_cast<size_t>(n) * stride);
        if (got <= 0) break;
        // Only whole rows are drawn; at the end of the file the loop stops and the result is still
        // 0.
        n = static_cast<int>(got / stride);
        if (!n) break;
        SetBitmapBits(bm, static_cast<DWORD>(n) * stride, buffer.data());
        // Rows are drawn at the visible area's left edge because the file holds its full width;
        // the band limits the rows alone.
        BitBlt(dc, visDev.left, y, width, n, mem, 0, 0, SRCCOPY);
        y += n;
    }
    SelectObject(mem, old);
    RestoreDC(dc, saved);
    close(fd);
    DeleteDC(mem);
    DeleteObject(bm);
    return 0;
}

WORD printPicture(void* record, HDC dc, const VelkViewInfo* v) {
    BYTE* r = R(record);
    Live* l = LiveOf(record);
    RECT pic = PictureRect(r, v), visible, band;
    if (!intersect(v->instance, pic, &visible) || !intersect(v->area, visible, &band)) {
        // A call whose band misses the picture also gives up the file.
        DeleteBandFile(record);
        return 0;
    }
    RECT visDev = toDevice(dc, visible), bandDev = toDevice(dc, band);
    // The last band reaches the far edge of the visible area, whichever way y runs.
    bool last = bandDev.bottom >= visDev.bottom;
    // An earlier call has already rendered the whole visible area into the file, so this band is
    // just copied.
    if (Get16(r, kBandPresent)) {
        WORD result = copyBand(record, dc, visDev, bandDev);
        if (last) DeleteBandFile(record);
        return result;
    }
    RECT px = pixelRect(r, pic, visible);
    int dw = visDev.right - visDev.left, dh = visDev.bottom - visDev.top;
    // Device pixels per picture pixel: 600 across 200 gives 3.
    double ratio = static_cast<double>(dw + 1) / (px.right - px.left + 1);
    std::string text = program(r, px, false, PrinterHalftone(Get16(r, kHalftone), ratio, Calibration()), dw, dh);
    // One band that covers everything is drawn directly, without a file.
    if (bandDev.top <= visDev.top && bandDev.bottom >= visDev.bottom) return renderRows(l, dc, visDev, text, false, SRCCOPY);
    const IPRESULT* res = Prepare(l, text + " 16 bitmap max_rows ");
    if (res->error == IPE_RESIZE) return 0;
    if (res->error) return MapEngineResult(res->error);
    char name[260] = {0};
    // With 0 as its number the function creates the file itself, so the open below has no O_CREAT
    // and a failed open has a file to remove.
    GetTempFileName(0, "ptt", 0, name);
    int fd = name[0] ? open(name, O_WRONLY | O_TRUNC) : -1;
    if (fd < 0) {
        if (name[0]) unlink(name);
        return 9;
    }
    // Recorded before the run, so DeleteBandFile can find the file if the run fails.
    l->bandFile = name;
    Sink& s = g_sink;
    s = Sink{};
    // A valid descriptor makes rowsCallback write to the file instead of drawing.
    s.fd = fd;
    s.stride = res->stride;
    WORD width = res->width, stride = res->stride;
    WORD code = IpExecute(nullptr, &rowsCallback);
    close(fd);
    if (s.failed || (code && code != IPE_RESIZE)) {
        DeleteBandFile(record);
        return s.failed ? 6 : MapEngineResult(code);
    }
    // Set after the file is complete, so a later band never reads from a failed one.
    Put16(r, kBandPresent, 1);
    Put16(r, kBandWidth, width);
    Put16(r, kBandStride, stride);
    WORD result = copyBand(record, dc, visDev, bandDev);
    if (last) DeleteBandFile(record);
    return result;
}

}  // namespace

WORD LibPaint(void* record, VelkDeviceInfo* device, VelkViewInfo* v, WORD phase) {
    BYTE* r = R(record);
    if (!Get16(r, kActive)) return 2;
    if (!Get16(r, kOpened)) return 1;
    if (!device || !v || !device->hdcPaint) return 0;
    HDC dc = device->hdcPaint;
    // Anything but a display goes to printPicture, and on either path drawing happens in phase 1
    // alone.
    if (!isDisplay(dc)) return phase == 1 ? printPicture(record, dc, v) : 0;
    if (phase != 1) return 0;
    if (device->hdcInfo == dc && !RectVisible(dc, &v->instance)) return 0;
    Put16(r, kOffsetX, LOWORD(v->origin));
    Put16(r, kOffsetY, HIWORD(v->origin));
    HCURSOR old = Get16(r, kOpen) ? SetCursor(LoadCursor(nullptr, IDC_WAIT)) : nullptr;
    RECT pic = PictureRect(r, v);
    BuildPalette(dc);
    Live* l = LiveOf(record);
    // A cached bitmap fits one picture size. A picture that merely moved keeps it; one that
    // changed size drops it and is rendered below.
    if (l && l->cache &&
        (Get16(r, kCacheW) != static_cast<WORD>(pic.right - pic.left) ||
         Get16(r, kCacheH) != static_cast<WORD>(pic.bottom - pic.top)))
        DropCache(record);
    WORD result = 0;
    if (l && l->cache) {
        RECT dev = toDevice(dc, pic), inst = toDevice(dc, v->instance);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ prev = SelectObject(mem, l->cache);
        int saved = SaveDC(dc);
        SetMapMode(dc, MM_TEXT);
        SetWindowOrg(dc, 0, 0);
        SetViewportOrg(dc, 0, 0);
        // The cache holds the whole picture, so drawing is limited to the visible instance.
        IntersectClipRect(dc, inst.left, inst.top, inst.right, inst.bottom);
        BitBlt(dc, dev.left, dev.top, dev.right - dev.left, dev.bottom - dev.top, mem, 0, 0, SRCCOPY);
        RestoreDC(dc, saved);
        SelectObject(mem, prev);
        DeleteDC(mem);
    } else {
        // Without a cache just the visible part is rendered. SRCAND leaves the background showing
        // where the picture is white.
        result = RenderScreen(record, dc, pic, v->instance, v->word0xF019 ? SRCAND : SRCCOPY);
    }
    if (old) SetCursor(old);
    return result;
}

}  // namespace ivr::comp
