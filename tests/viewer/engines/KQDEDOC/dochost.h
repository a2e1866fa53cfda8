// A document display driven the way the view window drives it: a scripted document read by
// the chunker, a parent and a display window with scroll bars, a DEHEADER whose routines
// give a fixed-width font (every character 10 pixels, lines 20 high, ascent 16), and the
// engine's DEPROC called directly. Painting goes into a memory metafile whose ExtTextOut
// records are decoded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "enginedisplay.h"
#include "harness.h"
#include "kq/kqdedoc.h"
#include "kq/vwfont.h"

namespace dochost {

constexpr int kCharWidth = 10, kLineHeight = 20, kAscent = 16;

struct TextCall {
    int x, y;
    std::string text;
    std::vector<int> dx;
};

struct Host;

inline std::vector<UINT>& parentLog() {
    static std::vector<UINT> log;
    return log;
}
inline std::vector<std::pair<UINT, WPARAM>>& notifications() {
    static std::vector<std::pair<UINT, WPARAM>> log;
    return log;
}

inline LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= 1400 && msg < 2200) {
        notifications().push_back({msg, w});
        return 0;
    }
    return DefWindowProc(h, msg, w, l);
}

inline LRESULT displayProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProc(h, msg, w, l); }

struct FontLog {
    std::vector<VWFONTSPEC> asked;
    int live = 0;
};

inline FontLog& fonts() {
    static FontLog f;
    return f;
}

inline VWFONTINFO* fakeGetFont(DEDISPLAY*, WORD device, VWFONTSPEC* spec) {
    auto* f = new VWFONTINFO{};
    f->device = device;
    f->lineHeight = kLineHeight;
    f->ascent = kAscent;
    f->descent = kLineHeight - kAscent;
    f->aveWidth = kCharWidth;
    for (WORD& w : f->widths) w = kCharWidth;
    // Half-point sizes above 20 make every character and the line taller.
    if (spec->size > 20) {
        f->lineHeight = static_cast<WORD>(kLineHeight * spec->size / 20);
        f->ascent = static_cast<WORD>(kAscent * spec->size / 20);
        f->descent = static_cast<WORD>(f->lineHeight - f->ascent);
    }
    f->spec = *spec;
    fonts().asked.push_back(*spec);
    ++fonts().live;
    return f;
}
inline void fakeReleaseFont(DEDISPLAY*, VWFONTINFO* f) {
    --fonts().live;
    delete f;
}
inline HFONT fakeSelectFont(DEDISPLAY*, VWFONTINFO*) { return nullptr; }

inline DWORD& optionMode() {
    static DWORD m = 2;
    return m;
}
inline WORD fakeGetOption(DEDISPLAY*, DWORD option, DWORD, LPVOID value) {
    if (LOWORD(option) == 10201) {
        *static_cast<DWORD*>(value) = optionMode();
        return 1;
    }
    if (LOWORD(option) == 10100 || LOWORD(option) == 10103) {
        VWFONTSPEC s{};
        std::strcpy(s.face, "Fixed");
        s.size = 20;
        std::memcpy(value, &s, sizeof s);
        return 1;
    }
    return 0;
}
inline void fakeBeginDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount++ == 0 && !d->outputDC) {
        d->outputDC = GetDC(de->display);
        d->flags |= DEDF_BEGINDRAW;
    }
}
inline void fakeEndDraw(DEDISPLAY* de) {
    DEDRAWINFO* d = de->drawInfo;
    if (d->drawCount && --d->drawCount == 0 && (d->flags & DEDF_BEGINDRAW)) {
        ReleaseDC(de->display, d->outputDC);
        d->outputDC = nullptr;
        d->flags &= ~DEDF_BEGINDRAW;
    }
}
inline Chunked*& currentFile() {
    static Chunked* c = nullptr;
    return c;
}
inline void fakeReadMeAhead(DEDISPLAY* de) {
    WORD s = 0, first = 0;
    if (!currentFile() || !_CHREADAHEAD(de->fa, &s, &first)) {
        de->stopReading = 1;
        return;
    }
    if (s == de->section) de->proc(DEM_MOREDATA, 0, 0, de);
}

struct Host : EngineDisplay {
    Environment env;
    std::string path;
    std::unique_ptr<Chunked> file;

    // `body`: the document lines of a KQVSTEST script after "type 0 ; body"; `steps`: read
    // ahead that many steps before opening (-1 all). With `section` the body is the whole
    // section script, type line included (the grid engine's tests).
    Host(const std::string& body, int width = 300, int height = 200, int steps = -1, bool section = false) {
        path = env.script("doc.txt", scriptText("", section ? body : "type 0 ; body\n" + body));
        file = std::make_unique<Chunked>(path);
        currentFile() = file.get();
        if (steps < 0) file->readAhead();
        else readAheadSteps(file->fa, steps);
        open(width, height);
    }
    // A file of a real format read by its filter from `filterDir`, read ahead to its end.
    Host(const std::vector<uint8_t>& bytes, WORD format, const char* filterDir, int width, int height) {
        path = env.root.file("doc.dat");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        FASetFilterDirectory(filterDir);
        file = std::make_unique<Chunked>(format, path);
        currentFile() = file.get();
        file->readAhead();
        open(width, height);
    }
    void open(int width, int height) {
        registerClasses("DOCTESTPARENT", parentProc, "DOCTESTDISPLAY", displayProc);
        createWindows("DOCTESTPARENT", "DOCTESTDISPLAY", width, height);
        notifications().clear();
        fonts() = FontLog{};
        makeHeader(DEPROC, file->fa);
        de->getFont = fakeGetFont;
        de->releaseFont = fakeReleaseFont;
        de->selectFont = fakeSelectFont;
        de->beginDraw = fakeBeginDraw;
        de->endDraw = fakeEndDraw;
        de->readMeAhead = fakeReadMeAhead;
        de->getOption = fakeGetOption;
        send(DEM_OPEN);
    }
    ~Host() {
        send(DEM_CLOSE);
        currentFile() = nullptr;
        DestroyWindow(parent);
    }
    LRESULT send(WORD msg, WPARAM w = 0, LPARAM l = 0) { return DEPROC(msg, w, l, de); }

    // Paints the rectangle into a metafile; answers the ExtTextOut calls in order.
    std::vector<TextCall> paint(RECT rc) {
        HDC mf = CreateMetaFile(nullptr);
        draw.outputDC = mf;
        draw.drawCount = 1;
        send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc));
        draw.outputDC = nullptr;
        draw.drawCount = 0;
        return texts(CloseMetaFile(mf));
    }
    // The ExtTextOut calls of a metafile, in order; the metafile is deleted.
    static std::vector<TextCall> texts(HMETAFILE h) {
        std::vector<BYTE> bits(GetMetaFileBitsEx(h, 0, nullptr));
        GetMetaFileBitsEx(h, UINT(bits.size()), bits.data());
        DeleteMetaFile(h);
        std::vector<TextCall> out;
        size_t pos = 18;
        while (pos + 6 <= bits.size()) {
            DWORD size;
            std::memcpy(&size, &bits[pos], 4);
            WORD fn = WORD(bits[pos + 4] | bits[pos + 5] << 8);
            if (size < 3 || pos + size * 2 > bits.size()) break;
            auto w = [&](size_t i) { return SHORT(bits[pos + 6 + 2 * i] | bits[pos + 7 + 2 * i] << 8); };
            if (fn == META_EXTTEXTOUT) {
                TextCall c;
                c.y = w(0);
                c.x = w(1);
                size_t n = WORD(w(2));
                size_t at = (w(3) & (ETO_OPAQUE | ETO_CLIPPED)) ? 8 : 4;
                c.text.assign(reinterpret_cast<const char*>(&bits[pos + 6 + 2 * at]), n);
                at += (n + 1) / 2;
                for (size_t i = 0; i < n && at + i < size - 3; ++i) c.dx.push_back(w(at + i));
                out.push_back(c);
            }
            pos += size * 2;
        }
        return out;
    }
    std::vector<TextCall> paintAll() { return paint({0, 0, 300, 2000}); }
    // Paints the rectangle on white into the display's own DC, which the caller releases.
    HDC paintOnScreen(RECT rc) {
        HDC dc = GetDC(display);
        FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        draw.outputDC = dc;
        draw.drawCount = 1;
        send(DEM_PAINT, 0, reinterpret_cast<LPARAM>(&rc));
        draw.outputDC = nullptr;
        draw.drawCount = 0;
        return dc;
    }
};

struct Pages {
    std::vector<std::vector<TextCall>> texts;
    std::vector<LONG> bottoms;
    int bitmaps = 0;  // device-independent bitmaps drawn on all pages
};

// Records of function `fn` in a metafile (which is kept).
inline int metaRecords(HMETAFILE h, WORD fn) {
    std::vector<BYTE> bits(GetMetaFileBitsEx(h, 0, nullptr));
    GetMetaFileBitsEx(h, UINT(bits.size()), bits.data());
    int n = 0;
    for (size_t pos = 18; pos + 6 <= bits.size();) {
        DWORD size;
        std::memcpy(&size, &bits[pos], 4);
        if (size < 3 || pos + size * 2 > bits.size()) break;
        if (WORD(bits[pos + 4] | bits[pos + 5] << 8) == fn) ++n;
        pos += size * 2;
    }
    return n;
}

// Prints the document (or the selection) page by page on a recorded DC 300 x 100 at `dpi`.
inline Pages print(Host& h, bool whole = true, DWORD dpi = 96) {
    Pages out;
    BYTE block[16] = {};
    DEPASSREC rec{};
    rec.whole = whole;
    rec.bodyTop = 0;
    rec.bodyLeft = 10;
    rec.bodyBottom = 100;
    rec.bodyRight = 290;
    rec.dpi = dpi;
    rec.passBlock = block;
    h.de->headerFlags |= DEHF_PASS;
    EXPECT_EQ(h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&rec)), 1);
    for (int page = 0; page < 50; ++page) {
        EXPECT_EQ(h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&rec)), 1);
        EXPECT_EQ(rec.mapping, DEPM_DEVICE);
        HDC mf = CreateMetaFile(nullptr);
        h.draw.outputDC = mf;
        LRESULT more = h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&rec));
        h.draw.outputDC = nullptr;
        HMETAFILE drawn = CloseMetaFile(mf);
        out.bitmaps += metaRecords(drawn, META_SETDIBTODEV) + metaRecords(drawn, META_STRETCHDIB);
        out.texts.push_back(Host::texts(drawn));
        out.bottoms.push_back(rec.drawn[2]);
        if (!more) break;
    }
    EXPECT_EQ(h.send(DEM_PASSEND, 0, reinterpret_cast<LPARAM>(&rec)), 1);
    h.de->headerFlags &= ~DEHF_PASS;
    return out;
}

// A cell border and a 38-byte cell format as the script's hexadecimal bytes.
inline std::string border(int twips, int flags = 0) {
    char b[17];
    std::snprintf(b, sizeof b, "%02x%02x00000000%02x00", twips & 0xFF, twips >> 8, flags);
    return b;
}
inline std::string cell(int width, int shade, const std::string& l, const std::string& r, const std::string& t,
                 const std::string& b) {
    char head[11];
    std::snprintf(head, sizeof head, "%02x%02x00%02x00", width & 0xFF, width >> 8, shade);
    return head + l + r + t + b;
}

}  // namespace dochost
