// KQDEBMP internals: the engine's display structure and the operations its parts share.
#pragma once

#include "kq/kqchunk.h"
#include "kq/kqde.h"
#include "kq/kqvwin.h"
#include "kq/vwopt.h"
#include "pixels.h"

namespace bmp {

struct Tile {
    HBITMAP bitmap;  // device bitmap, null when none
    WORD x, y, w, h; // image units, current orientation, top-down
    RECT part;       // the part inside the rectangle being drawn
    WORD visible;
};

struct Scale {
    DWORD xv, xw, yv, yw;  // x viewport, x window, y viewport, y window extents
};

// View flags.
constexpr BYTE VF_SCALED = 0x01, VF_AUTOSCROLL = 0x02, VF_READY = 0x04, VF_WHOLE = 0x08, VF_FULLSCREEN = 0x10,
               VF_CUBE = 0x20, VF_SIXTEEN = 0x40;
// State flags.
constexpr BYTE SF_CUSTOM = 0x01, SF_CANDITHER = 0x02, SF_NESTED = 0x08, SF_LOGPAL = 0x10, SF_INDEXHEADER = 0x20;

struct Display {
    DEHEADER h;
    WORD extentW, extentH;  // current orientation
    WORD declW, declH;      // as declared
    WORD viewW, viewH;
    WORD headerFlags;
    WORD tileCount;
    WORD tilesAcross, chunksPerColumn;
    WORD visibleTiles;
    WORD eagerBudget, eagerMade, eagerStopped;
    WORD bits;        // 1, 4, 8 or 24 (2-bit images are widened to 4)
    WORD sourceBits;  // as the chunks hold them
    HPALETTE palette;
    WORD paletteEntries;
    WORD colourUsage;  // DIB_RGB_COLORS or DIB_PAL_COLORS
    BITMAPINFO* imageHeader;
    BITMAPINFO* drawHeader;  // imageHeader, or the index-list copy
    Tile* tiles;
    WORD tileCapacity;
    DWORD sizeMode;
    WORD dither;
    DWORD angle;
    WORD screenW, screenH, displayColours, ppiX, ppiY;
    Scale scale, fit;
    WORD zoomX, zoomY;
    WORD scaledW, scaledH;
    WORD hitW, hitH;
    SHORT fsOffX, fsOffY, fsScrollX, fsScrollY;
    LONG scrollX, scrollY;
    RECT sel;
    WORD dragging, selExists;
    POINT frame[5];
    POINT anchor;
    LONG clientH, vMax, clientW, hMax;
    RECT client;
    HWND fullScreen;
    BYTE viewFlags, stateFlags, closing;
    WORD rotation;  // 0, 1 = 90, 2 = 180, 3 = 270 clockwise
    LOGPALETTE* logPalette;
    DitherState* dithering;
    DWORD filterRuns;  // chunks taken from the chunker (each may re-run the filter)
};

// ---- options (entry.cpp) ----
DWORD getOption(Display* d, WORD id, DWORD fallback = 0);
void getOptionBytes(Display* d, WORD id, void* out);
void setOption(Display* d, WORD id, const void* value);
void setOptionDword(Display* d, WORD id, DWORD v);
void setOptionWord(Display* d, WORD id, WORD v);
void setScaleOption(Display* d, const Scale& s);
inline bool nested(const Display* d) { return d->stateFlags & SF_NESTED; }
void openDisplay(Display* d, bool nest);
void closeDisplay(Display* d);
void readSection(Display* d, CHSECTIONINFO* out);

// ---- tiles, headers, palette (tiles.cpp) ----
bool grow(Display* d);
void drawTiles(Display* d, HDC dc, RECT r);
bool buildImageHeader(Display* d);
WORD buildPalette(Display* d);
void selectPalette(Display* d, HDC dc, BOOL background = TRUE);
void freeTiles(Display* d);
void freePalette(Display* d);
void freeHeaders(Display* d);
LRESULT paletteMessage(Display* d, UINT msg, WPARAM w);
// The chunk's rows at the engine's depth (2-bit rows widened): a block of
// stride(width, bits) x lines bytes, or null. `take`: the chunker hands the block over.
BYTE* chunkRows(Display* d, WORD chunk, const CHCHUNKINFO& info, bool take);
void freeRows(BYTE* rows);
RECT tileRect(const Display* d, const CHCHUNKINFO& info);

// ---- view (view.cpp) ----
void computeFit(Display* d);
void applyScale(Display* d, const Scale& s);
bool sameScale(const Scale& a, const Scale& b);
void setScrollBars(Display* d);
void paint(Display* d, const RECT* rc);
void sizeChanged(Display* d, const RECT* rc);
void scroll(Display* d, bool vertical, WORD code, LONG pos);
void zoom(Display* d, DWORD how, const POINT* at);
void backToFit(Display* d);
void clearSelection(Display* d);
void selectAll(Display* d);
void mouse(Display* d, UINT msg, WPARAM keys, LPARAM lParam);
void idle(Display* d);
LONG toImageX(const Display* d, LONG v);
LONG toImageY(const Display* d, LONG v);
LONG toDeviceX(const Display* d, LONG v);
LONG toDeviceY(const Display* d, LONG v);

// ---- output (output.cpp) ----
LRESULT renderFormat(Display* d, DERENDERREC* rec);
LRESULT passBegin(Display* d, DEPASSREC* p);
LRESULT pageSetup(Display* d, DEPASSREC* p);
LRESULT drawPage(Display* d, DEPASSREC* p);
void fullScreen(Display* d);

}  // namespace bmp
