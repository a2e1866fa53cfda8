// KQDEVEC internals: the vector display, its player state and the routines the parts of
// the engine share.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "geom.h"
#include "kq/kqchunk.h"
#include "kq/kqde.h"
#include "kq/kqdevec.h"

namespace vec {

// One object cache: up to `capacity` logical objects (raw record bytes) with their handles,
// slot 0 the one selected in the DC.
struct ObjectCache {
    int kind = 0;  // 0 font, 1 pen, 2 brush
    size_t capacity = 0;
    std::vector<std::vector<BYTE>> keys;
    std::vector<HGDIOBJ> handles;
};

struct RunEntry {
    LONG x, y;
    const BYTE* text;  // inside the chunk being played
    WORD length;
};

struct PlayState {
    ObjectCache fonts, pens, brushes;
    HDC dc = nullptr;
    std::vector<POINT> points;  // point list
    LONG listKind = 0;
    bool inList = false;
    // path
    std::vector<POINT> pathPoints;
    std::vector<int> pathCounts;  // per finished polygon
    int openCount = 0;            // points of the open sub-path
    bool subOpen = false;
    int groupDepth = 0, boundedDepth = 0, skipDepth = 0;  // skipDepth 0: nothing skipped
    bool paletteCollect = false;
    HRGN frameClip = nullptr;
    std::vector<std::vector<TransformEntry>> groupStack, objectStack;
    bool transformActive = false, offsetOnly = true, axisAligned = true;
    LONG rotation = 0;
    int fillMode = 1, bkMode = 1, rop2 = 13, charExtra = 0;
    COLORREF textColour = 0, bkColour = 0x00FFFFFF;
    int clipMode = 0;
    POINT current{0, 0};
    bool relative = false;
    WORD nextChunk = 0;
    // text frame
    bool inFrame = false;
    RECT frame{};
    size_t frameLevel = 0;
    LONG lineY = 0, widthLimit = 0;
    bool layoutDone = false;
    size_t run = 0;
    std::vector<RunEntry> runs;
    LONG firstIndent = 0, leftIndent = 0, rightIndent = 0;
    LONG lineSpacing = 100, paraSpacing = 100;
    int align = 0;
    std::vector<BYTE> font;  // current LOGFONT record (50 bytes) or empty
    bool skipText = false;   // a rect text turned into a polygon: text not drawn
};

struct Vec {
    // frame and header
    LONG frameWidth = 640, frameHeight = 480;
    int xDir = 1, yDir = 1;
    LONG frameLeft = 0, frameTop = 0, frameRight = 640, frameBottom = 480;
    LONG upiX = 96, upiY = 96;
    WORD headerFlags = 0;
    COLORREF background = 0x00FFFFFF;
    int paletteCount = 0;
    HPALETTE palette = nullptr;
    // native metafile
    HMETAFILE metafile = nullptr;
    bool metaTried = false;
    BYTE placeable[22]{};
    BYTE metaHeader[18]{};
    bool headerPending = true, setupPending = true;
    int devicePaletteSize = 0, screenWidth = 640, screenHeight = 480, dpiX = 96, dpiY = 96;
    DWORD sizeMode = 2;
    int zoomStep = 1;
    LONG fittedWidth = 0, fittedHeight = 0;
    LONG viewWidth = 640, viewHeight = 480;
    LONG windowExtX = 640, windowExtY = 480;
    DWORD naturalWidth = 0, naturalHeight = 0;
    POINT drawingSize{0, 0}, visibleSize{0, 0};
    LONG selLeft = 0, selTop = 0, selRight = 0, selBottom = 0;
    bool dragging = false, hasSelection = false;
    POINT band[5]{};
    LONG scrollX = 0, scrollY = 0, maxScrollX = 0, maxScrollY = 0;
    LONG clientWidth = 0, clientHeight = 0, clientLeft = 0, clientTop = 0;
    WORD flags = 0, drawFlags = 0;
    int playKind = 0;
    PlayState play;
    HDC passDC = nullptr;
    HWND fullScreen = nullptr;
    // Copies of the completed chunks, taken while the chunker still holds them: a repaint
    // never makes the chunker rebuild a drawing's chunks from its start.
    std::vector<std::vector<BYTE>> chunks;
    size_t chunkBytes = 0;
    // colour list
    std::vector<COLORREF> colours;
    bool coloursClosed = false;
};

constexpr WORD VF_AUTOSCROLL = 0x02, VF_COMPLETE = 0x04, VF_ALL = 0x08, VF_FULLSCREEN = 0x10, VF_RCAPTURE = 0x40,
               VF_ZOOMED = 0x80;
constexpr WORD DF_INCREMENTAL = 0x01, DF_REPAINT = 0x02;
constexpr int KIND_SCREEN = 1, KIND_PRINTER = 2, KIND_METAFILE = 3, KIND_BITMAP = 4;

struct VecDisplay {
    DEHEADER header;
    Vec* v;
};

inline bool isMetafileFormat(WORD id) { return id == 1508 || id == 5000 || id == 5006; }

// player.cpp
void BeginPass(VecDisplay* d, HDC dc, HRGN clip, int kind);
bool PlayNextChunk(VecDisplay* d, HDC dc);
void EndPass(VecDisplay* d, HDC dc);
HPALETTE MakePalette(VecDisplay* d, bool forScreen, int* count);
// Plays one chunk's bytes (records until 0xFFFF, a refused record or the end of `size`).
void PlayChunkBytes(VecDisplay* d, HDC dc, const BYTE* data, size_t size);
void FreeColours(Vec& v);
// Copies the chunks the chunker has completed since the last call (up to a budget).
void KeepChunks(VecDisplay* d);

// entry.cpp
bool FullPlay(VecDisplay* d, HDC dc, HRGN clip, int kind);
void SetDisplayMapping(VecDisplay* d, HDC dc);
void ComputeScale(VecDisplay* d);
void ResetDisplay(VecDisplay* d);
void TakeOverData(VecDisplay* d, bool screenSetup);
void CloseDisplay(VecDisplay* d);
void EndIncremental(VecDisplay* d);
DWORD GetOption(VecDisplay* d, WORD id, DWORD fallback);

// meta.cpp
bool BuildMetafile(VecDisplay* d);
LRESULT PassBegin(VecDisplay* d, DEPASSREC* rec);
LRESULT PageSetup(VecDisplay* d, DEPASSREC* rec);
LRESULT DrawPage(VecDisplay* d, DEPASSREC* rec);
LRESULT RenderFormat(VecDisplay* d, DERENDERREC* rec);
void RunFullScreen(VecDisplay* d);

}  // namespace vec
