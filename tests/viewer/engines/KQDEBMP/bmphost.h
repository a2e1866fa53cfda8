// A bitmap display driven the way the view window drives it: pictures decoded by
// ImageMagick, replayed as a bitmap section by the scripted filter through the real
// chunker, a parent and a display window (whose messages go to the engine) with scroll
// bars, an option store that reports every write back to the engine before it returns, and
// the engine's DEPROC called directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../KQDEDOC/dochost.h"
#include "bmp.h"
#include "kq/kqdebmp.h"
#include "kq/vwopt.h"

namespace bmphost {

inline bool palettedDisplay() {
    HDC dc = GetDC(nullptr);
    int bits = GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    return bits < 24;
}
#define TRUE_COLOUR_ONLY() \
    if (bmphost::palettedDisplay()) GTEST_SKIP() << "palette display"

// A picture as DIB rows: bottom line first, stride of 4 bytes, its colour table.
struct Picture {
    int w = 0, h = 0, bits = 24;
    std::vector<RGBQUAD> table;
    std::vector<BYTE> rows;
    DWORD stride() const { return bmp::rowStride(DWORD(w), WORD(bits)); }
    const BYTE* row(int fromBottom) const { return rows.data() + size_t(fromBottom) * stride(); }
    // The colour at (x, y) counted from the top, as 0xRRGGBB.
    uint32_t rgb(int x, int y) const {
        DWORD p = bmp::getPixel(row(h - 1 - y), DWORD(x), WORD(bits));
        if (bits == 24) return p;
        const RGBQUAD& q = table[p];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
};

inline std::string tempDir() {
    static struct Dir {
        std::string path;
        Dir() {
            char t[] = "/tmp/kqdebmp.XXXXXX";
            path = mkdtemp(t);
        }
        ~Dir() { std::filesystem::remove_all(path); }
    } dir;
    return dir.path;
}

inline bool magick(const std::string& args) { return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0; }

inline std::vector<BYTE> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A picture file (any format ImageMagick reads) decoded to 24-bit rows.
inline Picture decodeRgb(const std::string& path) {
    Picture p;
    std::string ppm = path + ".ppm";
    if (!magick(path + " -depth 8 PPM:" + ppm)) return p;
    std::vector<BYTE> b = readFile(ppm);
    std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int max;
    in >> magic >> p.w >> p.h >> max;
    size_t at = size_t(in.tellg()) + 1;
    p.rows.assign(size_t(p.stride()) * p.h, 0);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const BYTE* s = b.data() + at + 3 * (size_t(y) * p.w + x);
            BYTE* d = p.rows.data() + size_t(p.h - 1 - y) * p.stride() + 3 * x;
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return p;
}

// A picture file reduced to at most `colours` colours and decoded through an
// uncompressed palette BMP (ImageMagick picks 1, 4 or 8 bits).
inline Picture decodeIndexed(const std::string& path, int colours, const std::string& extra = "") {
    Picture p;
    std::string bmpPath = path + "." + std::to_string(colours) + std::to_string(extra.size()) + ".bmp";
    if (!magick(path + " " + extra + " -colors " + std::to_string(colours) + " -type Palette -compress None BMP3:" + bmpPath))
        return p;
    std::vector<BYTE> b = readFile(bmpPath);
    if (b.size() < 54) return p;
    auto u32 = [&](size_t o) { return DWORD(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | DWORD(b[o + 3]) << 24); };
    DWORD off = u32(10), hs = u32(14);
    p.w = int(u32(18));
    p.h = int(u32(22));
    p.bits = b[28] | b[29] << 8;
    DWORD used = u32(46);
    if (!used) used = 1u << p.bits;
    for (DWORD i = 0; i < used; ++i) {
        const BYTE* q = b.data() + 14 + hs + 4 * i;
        p.table.push_back(RGBQUAD{q[0], q[1], q[2], 0});
    }
    p.rows.assign(b.begin() + off, b.begin() + off + size_t(p.stride()) * p.h);
    return p;
}

// The same picture at 2 bits (its indexes must be below 4).
inline Picture toTwoBits(const Picture& four) {
    Picture p = four;
    p.bits = 2;
    p.rows.assign(size_t(p.stride()) * p.h, 0);
    for (int r = 0; r < p.h; ++r)
        for (int x = 0; x < p.w; ++x)
            bmp::setPixel(p.rows.data() + size_t(r) * p.stride(), DWORD(x), 2, bmp::getPixel(four.row(r), DWORD(x), 4) & 3);
    p.table.resize(4);
    return p;
}

// ImageMagick's rose photograph scaled by `percent`, written as `file` (its extension
// picks the format).
inline std::string rose(const std::string& file, int percent = 300) {
    std::string path = tempDir() + "/" + file;
    if (!std::filesystem::exists(path)) magick("rose: -resize " + std::to_string(percent) + "% " + path);
    return path;
}

// The section script of a picture: lines sent top first unless `bottomFirst`, in tiles of
// `tileW` x `tileH` (0: the whole width, one line), band after band of the chunks.
inline std::string script(const Picture& p, bool bottomFirst = false, int tileW = 0, int tileH = 1) {
    std::string s = "type 4\nbmheader " + std::to_string(p.w) + " " + std::to_string(p.h) + " " +
                    std::to_string(tileW ? tileW : p.w) + " " + std::to_string(tileH) + " " + std::to_string(p.bits) +
                    " " + std::to_string(bottomFirst ? 1 : 0) + "\n";
    if (p.bits != 24) {
        s += "palette\n";
        for (const RGBQUAD& q : p.table)
            s += "pal " + std::to_string(q.rgbRed) + " " + std::to_string(q.rgbGreen) + " " + std::to_string(q.rgbBlue) + "\n";
        s += "endpalette\n";
    }
    s += "body\n";
    int tw = tileW ? tileW : p.w;
    int across = (p.w + tw - 1) / tw;
    int th = tileH ? tileH : 1;
    // The chunker's bands: as many tile rows as fill a chunk, each band sent column by column.
    DWORD stride = bmp::rowStride(DWORD(tw), WORD(p.bits));
    if (DWORD(across) * stride * DWORD(p.h) <= 38400) th = p.h;
    else if (stride * DWORD(th) < 65536) th *= std::max<int>(1, int(38400 / (stride * DWORD(th))));
    static const char* kHex = "0123456789ABCDEF";
    // Bands of tile-height lines, each band sent tile column after tile column.
    auto sendLine = [&](int fromBottom, int col) {
        int x0 = col * tw, n = std::min(tw, p.w - x0);
        std::vector<BYTE> line(bmp::rowBytes(DWORD(n), WORD(p.bits)), 0);
        for (int x = 0; x < n; ++x)
            bmp::setPixel(line.data(), DWORD(x), WORD(p.bits), bmp::getPixel(p.row(fromBottom), DWORD(x0 + x), WORD(p.bits)));
        if (line.empty()) line.push_back(0);
        s += "line ";
        for (BYTE c : line) s += kHex[c >> 4], s += kHex[c & 15];
        s += "\n";
    };
    for (int band = 0; band < (p.h + th - 1) / th; ++band) {
        for (int col = 0; col < across; ++col)
            for (int k = 0; k < th && band * th + k < p.h; ++k) {
                int i = band * th + k;
                sendLine(bottomFirst ? i : p.h - 1 - i, col);
            }
    }
    s += "eof\n";
    return s;
}

struct Options {
    std::map<WORD, std::vector<BYTE>> values;
    std::vector<WORD> writes;
    Options() {
        set32(VWOPT_BMPSIZEMODE, 1);
        DWORD one[4] = {1, 1, 1, 1};
        set(VWOPT_BMPSCALE, one, 16);
    }
    void set(WORD id, const void* v, size_t n) {
        auto& b = values[id];
        b.assign(16, 0);
        std::memcpy(b.data(), v, n);
    }
    void set32(WORD id, DWORD v) { set(id, &v, 4); }
    DWORD get32(WORD id) {
        auto it = values.find(id);
        if (it == values.end()) return 0;
        DWORD v;
        std::memcpy(&v, it->second.data(), 4);
        return v;
    }
};

inline size_t optionWidth(WORD id) {
    switch (id) {
        case VWOPT_BMPSCALE: return 16;
        case VWOPT_BMPDITHER: case VWOPT_BMPCANDITHER: case VWOPT_BMPFULLSCREEN: case VWOPT_BMPPRINTBORDER: return 2;
        default: return 4;
    }
}

struct Host;
inline Host*& current() {
    static Host* h = nullptr;
    return h;
}
// Hosts by display structure (a test may hold two at once).
inline std::map<const void*, Host*>& hosts() {
    static std::map<const void*, Host*> m;
    return m;
}
inline Host* hostOf(const void* de) {
    auto it = hosts().find(de);
    return it != hosts().end() ? it->second : current();
}
inline std::vector<std::pair<UINT, WPARAM>>& notifications() {
    static std::vector<std::pair<UINT, WPARAM>> log;
    return log;
}

inline LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= 2100 && msg < 2200) {
        notifications().push_back({msg, w});
        return 0;
    }
    return DefWindowProc(h, msg, w, l);
}
LRESULT displayProc(HWND h, UINT msg, WPARAM w, LPARAM l);

WORD getOption(DEDISPLAY*, DWORD option, DWORD, LPVOID value);
WORD setOption(DEDISPLAY*, DWORD option, DWORD, LPVOID value);
void readMeAhead(DEDISPLAY* de);

struct Host : EngineDisplay {
    Environment env;
    Options options;
    std::unique_ptr<Chunked> file;
    bool open = false;

    // `sectionScript`: the section's lines (see script()); `steps` read-ahead steps before
    // the open (-1: all).
    explicit Host(const std::string& sectionScript, int width = 400, int height = 300, int steps = -1,
                  const std::map<WORD, DWORD>& preset = {}) {
        std::string path = env.script("pic.txt", scriptText("", sectionScript));
        file = std::make_unique<Chunked>(path);
        if (steps < 0) file->readAhead();
        else readAheadSteps(file->fa, steps);
        registerClasses("BMPTESTPARENT", parentProc, "BMPTESTDISPLAY", displayProc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        for (auto [id, v] : preset) options.set(id, &v, optionWidth(id));
        current() = this;
        createWindows("BMPTESTPARENT", "BMPTESTDISPLAY", width, height, WS_POPUP | WS_VISIBLE);
        notifications().clear();
        makeHeader(DEPROC, file->fa);
        de->beginDraw = dochost::fakeBeginDraw;
        de->endDraw = dochost::fakeEndDraw;
        de->readMeAhead = bmphost::readMeAhead;
        de->getOption = bmphost::getOption;
        de->setOption = bmphost::setOption;
        hosts()[de] = this;
        send(DEM_OPEN);
        open = true;
        UpdateWindow(display);
    }
    ~Host() {
        current() = this;
        if (open) send(DEM_CLOSE);
        hosts().erase(de);
        current() = hosts().empty() ? nullptr : hosts().begin()->second;
        DestroyWindow(parent);
    }
    bmp::Display* d() { return reinterpret_cast<bmp::Display*>(de); }
    LRESULT send(WORD msg, WPARAM w = 0, LPARAM l = 0) { return DEPROC(msg, w, l, de); }
    void setOpt(WORD id, DWORD v) { setOption(de, MAKELONG(id, 5), 0, &v); }
    void setScale(DWORD a, DWORD b, DWORD c, DWORD e) {
        DWORD s[4] = {a, b, c, e};
        setOption(de, MAKELONG(VWOPT_BMPSCALE, 5), 0, s);
    }
    std::vector<DWORD> scaleOption() {
        std::vector<DWORD> s(4);
        std::memcpy(s.data(), options.values[VWOPT_BMPSCALE].data(), 16);
        return s;
    }
    // Paints the whole window now.
    void repaint() {
        InvalidateRect(display, nullptr, TRUE);
        UpdateWindow(display);
    }
    // The window's pixel at (x, y) as 0xRRGGBB.
    uint32_t pixel(int x, int y) {
        HDC dc = GetDC(display);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(display, dc);
        return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
    }
    // Counts window pixels in the w x h area at (0, 0) that differ from `want(x, y)`.
    template <class F>
    size_t mismatches(int w, int h, F want) {
        HDC dc = GetDC(display);
        size_t bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                COLORREF c = GetPixel(dc, x, y);
                uint32_t got = uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
                bad += got != want(x, y);
            }
        ReleaseDC(display, dc);
        return bad;
    }
    bool savePng(const std::string& name) {
        const char* dir = std::getenv("KQDEBMP_PICTURES");
        std::string d = dir ? dir : KQDEBMP_PICTURES;
        std::filesystem::create_directories(d);
        HDC dc = GetDC(display);
        BOOL ok = WinSaveDCPNG(dc, (d + "/" + name).c_str());
        ReleaseDC(display, dc);
        return ok;
    }
    void mouse(UINT msg, int x, int y, WPARAM keys = 0) { send(WORD(msg), keys, MAKELPARAM(x, y)); }
    void drag(int x0, int y0, int x1, int y1) {
        mouse(WM_LBUTTONDOWN, x0, y0, MK_LBUTTON);
        mouse(WM_MOUSEMOVE, x1, y1, MK_LBUTTON);
        mouse(WM_LBUTTONUP, x1, y1);
    }
};

inline WORD getOption(DEDISPLAY* de, DWORD option, DWORD, LPVOID value) {
    Host* h = hostOf(de);
    WORD id = LOWORD(option);
    auto it = h->options.values.find(id);
    if (it == h->options.values.end()) {
        std::memset(value, 0, optionWidth(id));
        return 1;
    }
    std::memcpy(value, it->second.data(), optionWidth(id));
    return 1;
}
inline WORD setOption(DEDISPLAY* de, DWORD option, DWORD, LPVOID value) {
    Host* h = hostOf(de);
    WORD id = LOWORD(option);
    h->options.set(id, value, optionWidth(id));
    h->options.writes.push_back(id);
    DEPROC(DEM_OPTIONCHANGE, 0, LPARAM(MAKELONG(id, 5)), de);
    return 1;
}
inline void readMeAhead(DEDISPLAY* de) {
    WORD s = 0, first = 0;
    if (!_CHREADAHEAD(de->fa, &s, &first)) {
        de->stopReading = 1;
        return;
    }
    if (s == de->section) de->proc(DEM_MOREDATA, 0, 0, de);
}

inline LRESULT displayProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Host* h = nullptr;
    for (auto& [de, host] : hosts())
        if (host->display == hwnd) h = host;
    if (!h || !h->de) return DefWindowProc(hwnd, msg, w, l);
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            h->draw.outputDC = dc;
            h->draw.drawCount = 1;
            h->send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&ps.rcPaint));
            h->draw.outputDC = nullptr;
            h->draw.drawCount = 0;
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_KEYDOWN: case WM_HSCROLL: case WM_VSCROLL: case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP:
        case WM_QUERYNEWPALETTE: case WM_PALETTECHANGED:
            return h->send(WORD(msg), w, l);
        default:
            return DefWindowProc(hwnd, msg, w, l);
    }
}

// The picture turned clockwise by `angle` (0, 90, 180, 270): colour at (x, y) of the turned
// picture, counted from the top.
inline uint32_t turned(const Picture& p, int angle, int x, int y) {
    switch (angle) {
        case 90: return p.rgb(y, p.h - 1 - x);
        case 180: return p.rgb(p.w - 1 - x, p.h - 1 - y);
        case 270: return p.rgb(p.w - 1 - y, x);
        default: return p.rgb(x, y);
    }
}

}  // namespace bmphost
