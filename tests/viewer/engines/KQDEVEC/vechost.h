// A vector display driven the way the view window drives it: a scripted vector section read
// by the chunker, a parent and a display window with scroll bars, a DEHEADER whose option
// routines keep the options in a map and echo each write back as DEM_OPTIONCHANGE, and the
// engine's DEPROC called directly. Drawing is recorded into memory metafiles, whose records
// are decoded into a call log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "enginedisplay.h"
#include "harness.h"
#include "kq/kqdevec.h"
#include "kq/kqvwin.h"
#include "kq/vwopt.h"

namespace vechost {

// One recorded GDI call: the metafile function and its parameter words.
struct Call {
    WORD fn;
    std::vector<SHORT> args;
};

inline std::vector<Call> decode(HMETAFILE h) {
    std::vector<BYTE> bits(GetMetaFileBitsEx(h, 0, nullptr));
    GetMetaFileBitsEx(h, UINT(bits.size()), bits.data());
    std::vector<Call> out;
    for (size_t pos = 18; pos + 6 <= bits.size();) {
        DWORD size;
        std::memcpy(&size, &bits[pos], 4);
        WORD fn = WORD(bits[pos + 4] | bits[pos + 5] << 8);
        if (size < 3 || pos + size * 2 > bits.size() || fn == 0) break;
        Call c{fn, {}};
        for (size_t i = 0; i + 3 < size; ++i) c.args.push_back(SHORT(bits[pos + 6 + 2 * i] | bits[pos + 7 + 2 * i] << 8));
        out.push_back(c);
        pos += size * 2;
    }
    return out;
}

// The drawing calls of a log as names (object creation and selection left out).
inline std::string names(const std::vector<Call>& log) {
    std::string s;
    for (const Call& c : log) {
        const char* n = nullptr;
        switch (c.fn) {
            case META_ARC: n = "Arc"; break;
            case META_CHORD: n = "Chord"; break;
            case META_PIE: n = "Pie"; break;
            case META_ELLIPSE: n = "Ellipse"; break;
            case META_RECTANGLE: n = "Rectangle"; break;
            case META_ROUNDRECT: n = "RoundRect"; break;
            case META_MOVETO: n = "MoveTo"; break;
            case META_LINETO: n = "LineTo"; break;
            case META_POLYLINE: n = "Polyline"; break;
            case META_POLYGON: n = "Polygon"; break;
            case META_POLYPOLYGON: n = "PolyPolygon"; break;
            case META_TEXTOUT: n = "TextOut"; break;
            case META_EXTTEXTOUT: n = "ExtTextOut"; break;
            case META_SETPIXEL: n = "SetPixel"; break;
            case META_FLOODFILL: n = "FloodFill"; break;
            case META_SETPOLYFILLMODE: n = "SetPolyFillMode"; break;
            case META_SETROP2: n = "SetROP2"; break;
            case META_SETTEXTCOLOR: n = "SetTextColor"; break;
            case META_SETBKMODE: n = "SetBkMode"; break;
            case META_SETBKCOLOR: n = "SetBkColor"; break;
            case META_SETTEXTCHAREXTRA: n = "SetTextCharacterExtra"; break;
            case META_SETTEXTALIGN: n = "SetTextAlign"; break;
            case META_CREATEPENINDIRECT: n = "CreatePen"; break;
            case META_CREATEBRUSHINDIRECT: n = "CreateBrush"; break;
            case META_CREATEFONTINDIRECT: n = "CreateFont"; break;
            default: break;
        }
        if (!n) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", n);
        if (!s.empty()) s += ' ';
        s += buf;
        if (c.fn == META_POLYLINE || c.fn == META_POLYGON) s += "/" + std::to_string(c.args.empty() ? 0 : c.args[0]);
    }
    return s;
}

inline std::map<WORD, std::vector<BYTE>>& options() {
    static std::map<WORD, std::vector<BYTE>> o;
    return o;
}
inline std::vector<std::pair<UINT, WPARAM>>& notes() {
    static std::vector<std::pair<UINT, WPARAM>> n;
    return n;
}

// Called when the parent window paints (WM_PAINT reaches every window, even in modal loops).
inline void (*&onParentPaint())() {
    static void (*f)() = nullptr;
    return f;
}

inline LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if ((msg >= 2100 && msg < 2200) || msg == WM_USER + 5) {
        notes().push_back({msg, w});
        return 0;
    }
    if (msg == WM_PAINT && onParentPaint()) {
        onParentPaint()();
        ValidateRect(h, nullptr);
        return 0;
    }
    return DefWindowProc(h, msg, w, l);
}

inline size_t optionSize(WORD id) { return id == VWOPT_VECSCALE ? 16 : id == VWOPT_VECPRINTBORDER || id == VWOPT_VECFULLSCREEN ? 2 : 4; }
inline WORD getOption(DEDISPLAY*, DWORD option, DWORD, LPVOID value) {
    auto it = options().find(LOWORD(option));
    if (it == options().end()) return 0;
    std::memcpy(value, it->second.data(), it->second.size());
    return 1;
}
inline WORD setOption(DEDISPLAY* de, DWORD option, DWORD, LPVOID value) {
    WORD id = LOWORD(option);
    auto* p = static_cast<const BYTE*>(value);
    options()[id].assign(p, p + optionSize(id));
    de->proc(DEM_OPTIONCHANGE, 0, MAKELONG(id, 5), de);
    return 1;
}
inline void beginDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount++ == 0 && !d->outputDC) {
        d->outputDC = GetDC(de->display);
        d->flags |= DEDF_BEGINDRAW;
    }
}
inline void endDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount && --d->drawCount == 0 && (d->flags & DEDF_BEGINDRAW)) {
        ReleaseDC(de->display, d->outputDC);
        d->outputDC = nullptr;
        d->flags &= ~DEDF_BEGINDRAW;
    }
}
inline void readMeAhead(DEDISPLAY* de) {
    WORD s = 0, first = 0;
    if (!_CHREADAHEAD(de->fa, &s, &first)) {
        de->stopReading = 1;
        return;
    }
    if (s == de->section) de->proc(DEM_MOREDATA, 0, 0, de);
}

// Header words after the size: frame 0, 0, 1000, 1000; 100 units per inch; no flags; white.
inline const char* kHeader = "0000 0000 E803 E803 6400 6400 0000 FFFF FF00";

struct Host : EngineDisplay {
    Environment env;
    std::unique_ptr<Chunked> file;
    IOFILE raw = nullptr;

    // `body`: the script lines of a vector section after "body"; `header`: the header bytes.
    explicit Host(const std::string& body, int width = 300, int height = 300, const std::string& header = kHeader,
                  WORD formatId = kTestFormat, const std::string& rawPath = "") {
        std::string path = env.script("vec.txt", scriptText("", "type 6\nvheader " + header + "\nbody\n" + body + "eof\n"));
        file = std::make_unique<Chunked>(path);
        file->readAhead();
        registerClasses("VECTESTPARENT", parentProc, "VECTESTDISPLAY", DefWindowProc);
        createWindows("VECTESTPARENT", "VECTESTDISPLAY", width, height, WS_POPUP | WS_VISIBLE);
        notes().clear();
        options().clear();
        makeHeader(DEPROC, file->fa);
        de->formatId = formatId;
        de->sectionType = SOSECTION_VECTOR;
        de->beginDraw = beginDraw;
        de->endDraw = endDraw;
        de->readMeAhead = readMeAhead;
        de->getOption = getOption;
        de->setOption = setOption;
        if (!rawPath.empty()) IOOPEN(&raw, IOTYPE_ANSIPATH, const_cast<char*>(rawPath.c_str()), IOF_READ);
        de->file = raw ? raw : file->file;
        send(DEM_OPEN);
    }
    ~Host() {
        send(DEM_CLOSE);
        if (raw) raw->Close(raw);
        DestroyWindow(parent);
    }
    LRESULT send(WORD msg, WPARAM w = 0, LPARAM l = 0) { return DEPROC(msg, w, l, de); }

    // A whole-section page pass recorded into a metafile (device kind 3: no clipping).
    std::vector<Call> page(bool standalone = false) {
        HDC mf = CreateMetaFile(nullptr);
        DEDRAWINFO saved = draw;
        draw.outputDC = mf;
        draw.outputKind = 3;
        draw.drawCount = 1;
        WORD passBlock = 0;
        DEPASSREC rec{};
        rec.whole = 1;
        rec.passBlock = &passBlock;
        rec.zero60 = standalone ? 1 : 0;
        send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec));
        send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec));
        send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec));
        if (rec.deleteObject) DeleteObject(rec.deleteObject);
        draw = saved;
        HMETAFILE h = CloseMetaFile(mf);
        std::vector<Call> log = decode(h);
        DeleteMetaFile(h);
        return log;
    }
    // The drawing calls of a page after the background rectangle.
    std::string played() {
        std::string all = names(page());
        size_t at = all.find("Rectangle");
        return at == std::string::npos ? all : all.substr(std::min(all.size(), at + 10));
    }
    // Paints the whole client into a bitmap and writes it as a PNG.
    void picture(const std::string& png) {
        RECT rc;
        GetClientRect(display, &rc);
        InvalidateRect(display, nullptr, TRUE);
        HDC dc = GetDC(display);
        FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));  // the window's background
        draw.outputDC = dc;
        draw.drawCount = 1;
        send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc));
        for (int i = 0; i < 1000 && de; ++i) send(DEM_IDLE);
        draw.outputDC = nullptr;
        draw.drawCount = 0;
        WinSaveDCPNG(dc, png.c_str());
        ReleaseDC(display, dc);
        ValidateRect(display, nullptr);
    }
    template <class T>
    T option(WORD id) {
        T v{};
        if (options().count(id)) std::memcpy(&v, options()[id].data(), std::min(sizeof v, options()[id].size()));
        return v;
    }
};

}  // namespace vechost
