// A host of FigMgr windows for tests: the window, messages, and a builder that makes every
// kind of object through the messages as a host does (create, fill through the record
// pointer, update, add).
#pragma once

#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "figmgr/figmgr.h"

// Registers the class once (the core is linked into the test).
void fmRegister();

struct FmWindow {
    HWND hwnd = nullptr;
    FmWindow();
    ~FmWindow();
    LRESULT send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessage(hwnd, msg, wp, lp); }
    WORD drawing() const { return GetWindowWord(hwnd, 0); }
    BYTE* ptr(WORD h) const { return reinterpret_cast<BYTE*>(send(FM_GETOBJECTPTR, h)); }
    FMOBJECT* head(WORD h) const { return reinterpret_cast<FMOBJECT*>(ptr(h)); }
    FMDRAWING* dr() const;
    // z-order from the top, live objects only
    std::vector<WORD> order() const;
    std::vector<WORD> selection() const;
};

struct FmPen {
    BYTE width = 20, style = 0, ends = 0;
    COLORREF color = 0;
};
struct FmFill {
    WORD style = 5;
    COLORREF color = 0xFFFFFF, back = 0xFFFFFF;
    BYTE pattern[8] = {};
};

// Each makes, fills, updates and adds one object; the handle.
struct FmBuilder {
    const FmWindow& w;
    bool add = true;
    WORD line(POINT a, POINT b, FmPen pen = {}, BYTE kind = FMK_LINE) const;
    WORD polyline(std::initializer_list<POINT> pts, FmPen pen = {}) const;
    WORD polygon(std::initializer_list<POINT> pts, FmPen pen = {}, FmFill fill = {}) const;
    WORD rect(RECT r, FmPen pen = {}, FmFill fill = {}, BYTE kind = FMK_RECT) const;
    WORD rndrect(RECT r, int cw, int ch, FmPen pen = {}, FmFill fill = {}) const;
    WORD oval(RECT r, FmPen pen = {}, FmFill fill = {}) const;
    WORD arc(RECT r, FmPen pen = {}) const;  // the upper-right quarter of the oval in r
    WORD text(POINT origin, const std::string& s, int w, int h) const;
    WORD dib(RECT r, int width, int height, const std::vector<COLORREF>& pixels) const;  // 24-bit
    WORD chart(RECT r) const;
    WORD finish(WORD h) const;
};

// A byte stream behind FMSTREAMPROC (the procedure has no data argument: one stream at a
// time). Writing appends; reading takes bytes from `bytes` at `pos`, and fails at the end.
struct FmStream {
    std::vector<BYTE> bytes;
    size_t pos = 0;
    std::vector<std::pair<WORD, WORD>> calls;  // count, advance
    long failAfter = -1;                       // calls that succeed before every later one fails
};
BOOL fmStreamWrite(void* buffer, WORD count, WORD advance);
BOOL fmStreamRead(void* buffer, WORD count, WORD advance);
FmStream& fmStream();  // the current stream
// FM_WRITE or FM_WRITESEL into a fresh stream; the bytes (result in *ok).
std::vector<BYTE> fmWrite(const FmWindow& w, UINT msg = FM_WRITE, LRESULT* ok = nullptr);
// FM_READ from these bytes.
LRESULT fmRead(const FmWindow& w, const std::vector<BYTE>& bytes);
LRESULT fmRead(const FmWindow& w, const std::string& text);

// Every kind laid out on a drawing about 9000 x 6000 units.
void fmBuildSampler(const FmWindow& w);

// The four Bezier quarters of an oval (13 points) and the 16 points of rounded corners.
void fmOvalPoints(RECT r, FMPOINT* out);
void fmRoundPoints(RECT r, int cw, int ch, FMPOINT* out);
