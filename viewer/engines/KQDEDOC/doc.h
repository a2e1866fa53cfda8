// KQDEDOC internals: the display state, line tables, the laid-out line and the routines the
// entry, builder, painter, selection and scrolling files share.
//
// Geometry is kept in 32 bits throughout; chunk offsets, line and entry indexes in 16.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kq/kqchunk.h"
#include "kq/kqde.h"
#include "kq/kqvwin.h"
#include "kq/sortn.h"
#include "kq/vwfont.h"
#include "kq/vwopt.h"
#include "win/windows.h"

namespace doc {

// Display state bits (`Doc::state`).
constexpr BYTE DS_SELECTION = 0x01;   // a non-empty selection is shown
constexpr BYTE DS_COMPLETE = 0x02;    // the section is completely read
constexpr BYTE DS_CARETSHOWN = 0x04;  // the insertion mark is drawn now
constexpr BYTE DS_OPENED = 0x08;      // the open message ran
constexpr BYTE DS_NOFOCUS = 0x10;     // the window lost the focus
constexpr BYTE DS_DRAGSCROLL = 0x20;  // a drag outside the window is scrolling

// More state bits (`Doc::more`).
constexpr BYTE DM_WORDRANGE = 0x01;  // a word range is held (double-click selection)
constexpr BYTE DM_PRINTING = 0x08;   // a print or page layout is in progress

// Mouse state bits (`Doc::mouse`).
constexpr BYTE MS_LEFTDOWN = 0x01;
constexpr BYTE MS_RIGHTDOWN = 0x02;
constexpr BYTE MS_LEFTDOUBLE = 0x04;
constexpr BYTE MS_RIGHTDOUBLE = 0x08;
constexpr BYTE MS_TRACKING = 0x10;    // a left press is being followed
constexpr BYTE MS_IGNORELEFT = 0x20;  // left presses ignored until the right button goes up

// Tab stop types (`TabStop::type`).
constexpr WORD TAB_LEFT = 1, TAB_RIGHT = 2, TAB_CENTRE = 3, TAB_DECIMAL = 4;
constexpr WORD TAB_EMPTY = 5;  // an unused slot of the reserved tab token
// A special character kind the filters also give for a tab.
constexpr WORD SOCHAR_TAB2 = 11;

// Style bits beyond the font's four.
constexpr WORD STYLE_HIDDEN = 0x2000;

// Line flags.
constexpr WORD LF_FIRST = 0x01, LF_LAST = 0x02, LF_ROW = 0x04, LF_PAGEBREAK = 0x08, LF_YABS = 0x10, LF_YREL = 0x20;
// A line cut by the end of its chunk inside a paragraph: it takes no height and is painted
// by the next chunk's first line, which continues it on the same row.
constexpr WORD LF_CUT = 0x40;
constexpr WORD LF_CONT = 0x80;  // continues the previous chunk's cut line

// Layout entry codes.
constexpr WORD CODE_TAB = 0x1001, CODE_PAGENUM = 0x1008, CODE_DATE = 0x1009, CODE_TIME = 0x100A;
constexpr WORD CODE_END = 0x2000, CODE_ENDBREAK = 0x2001, CODE_GRAPHIC = 0x8000;
constexpr int LAYOUT_ITEMS = 511;

struct DocPos {
    WORD chunk = 0, offset = 0, line = 0, entry = 0;
};

struct TabStop {
    WORD type, alignChar, leader;
    LONG pos;  // twips
};

struct ParaState {
    TabStop tabs[20];
    LONG left, right, first;
    LONG lmargin, rmargin;
    WORD align, spacingKind;
    LONG lineSpacing, before, after;
};
bool sameParaState(const ParaState& a, const ParaState& b);
ParaState defaultParaState();

struct Line {
    VWFONTSPEC font{};
    WORD start = 0;
    LONG textWidth = 0, x = 0, y = 0;
    DWORD firstRun = 0, runCount = 0;
    WORD flags = 0;
    WORD para = 0;
    LONG height = 0, ascent = 0;
    WORD row = 0;
    DWORD table = 0;
};

struct Run {
    WORD start, end;
    LONG x;  // formatting units from the line x
};

struct LineTable {
    int chunk = -1;
    WORD cellKey = 0;
    WORD kind = 0;  // 1 cell table
    std::vector<ParaState> paras;
    std::vector<Line> lines;
    std::vector<Run> runs;
};

struct CellState {
    WORD cellKey = 0;
    LONG height = 0;
    ParaState para{};
    Line next{};
    DWORD table = 0;
    WORD row = 0, cell = 0;
    BYTE brk = 0;
};

struct LayoutEntry {
    WORD offset;
    LONG x;
    WORD code;
    SHORT anno;
};

// One chunk's text as the engine reads it: never past `end`.
struct ChunkText {
    HGLOBAL handle = nullptr;
    const BYTE* p = nullptr;
    WORD end = 0;  // bytes that may be read
};

struct RowFormat {
    const BYTE* rec = nullptr;  // the CHTABLEROW record, or null
    bool lastRow = false;       // the table's last row
    DWORD offset = 0;           // of the record in the row store
};

// Where a chunk that ends inside a paragraph left its last line, for the chunk that goes on.
struct Carry {
    ParaState para{};
    VWFONTSPEC font{};
    LONG x = 0;  // formatting units from the line x
    LONG ascent = 0, descent = 0;
    LONG lastStop = 0;
    int tabIndex = 0;
    bool first = false;  // the cut line is its paragraph's first
    bool inSpaces = false;
    LONG spacesX = 0;
};

struct Doc;

// ---- Token reading --------------------------------------------------------------------
// Size of the token at p (p[0] == 0xFF), bounded by `end`; 0 when damaged or cut.
int tokenSize(const BYTE* p, const BYTE* end);
void readAttr(WORD& style, BYTE id, BYTE on);
void readTabStops(const BYTE* token, ParaState& ps);
bool fontById(Doc& d, DWORD id, VWFONTSPEC& spec);

// ---- Fonts -------------------------------------------------------------------------------
VWFONTINFO* getFont(Doc& d, WORD device, const VWFONTSPEC& spec);
void releaseFont(Doc& d, VWFONTINFO* f);
LONG charWidth(const VWFONTINFO* f, BYTE c);
LONG textWidth(const VWFONTINFO* f, const char* s);

struct Doc {
    DEHEADER* de = nullptr;
    BYTE state = 0, more = 0, mouse = 0;  // DS_*, DM_*, MS_*
    DocPos top;
    LONG topOffset = 0, hpos = 0;
    LONG clientLeft = 0, clientTop = 0;
    WORD firstChunk = 0, chunkCount = 0;
    int lastChunk = -1;  // the last complete chunk laid out; -1 none yet
    bool endShown = false;  // the last paint reached the end of the known text
    LONG docWidth = 0;
    LONG clientWidth = 0, clientHeight = 0;
    COLORREF textColour = 0, background = 0x00FFFFFF;
    HBRUSH dotted = nullptr;
    HBITMAP dottedBits = nullptr;
    LONG formatDpi = 96, outputDpi = 96;
    WORD fontDevice = 2;
    LONG leftLimit = 10, rightLimit = 630;
    LONG pageLeft = 0, pageTop = 0, pageRight = 0, pageBottom = 0;
    LineTable slotA, slotB;
    std::map<std::pair<int, WORD>, LineTable> cells;  // painted cells' tables
    DocPos anchor, end, wordStart, wordEnd;
    int layoutChunk = -1, layoutLine = -1;
    std::vector<LayoutEntry> layout;
    BYTE captured = 0;
    HGLOBAL chunkTable = nullptr;
    HGLOBAL fontTable = nullptr;
    WORD fontCount = 0;
    DWORD mode = 2;
    DWORD basePosition = 0;
    std::vector<LONG> chunkHeights;  // formatting units, 0 unknown
    std::vector<WORD> lineCounts;    // valid while the chunk is not stale
    std::vector<BYTE> stale;
    std::map<int, Carry> carries;  // by chunk: the state its cut line hands on
    DWORD lastBlink = 0;
    bool complete = false;
    VWFONTSPEC defaultFont{};
    // table row lookup
    DWORD rowKeyTable = 0xFFFFFFFF;
    WORD rowKeyFirst = 0, rowKeyCount = 0;
    DWORD rowKeyOffset = 0;
    // export, search, annotations
    WORD exportWarnings = 0;
    bool annotations = false;  // the view holds annotations
    WORD lastAnno = 0xFFFF;    // last annotation reported at the caret
    VWSEARCHREC search{};
    bool hitsValid = false;
    WORD hitChunk = 0;
    std::vector<std::pair<WORD, WORD>> hits;  // start and end offsets in the hit chunk

    WORD section() const { return de->section; }
    HGLOBAL fa() const { return de->fa; }
    LONG toScreen(LONG v) const { return formatDpi ? static_cast<LONG>(int64_t(v) * outputDpi / formatDpi) : v; }
    // Twips to formatting units; kept within a range whose sums cannot overflow.
    LONG px(int64_t twips) const {
        int64_t v = twips * formatDpi / 1440;
        return static_cast<LONG>(v > PX_LIMIT ? PX_LIMIT : v < -PX_LIMIT ? -PX_LIMIT : v);
    }
    static constexpr int64_t PX_LIMIT = 1 << 20;
};

Doc* docOf(DEDISPLAY* de);

// ---- Chunks and line tables ------------------------------------------------------------
// Takes the section's chunk table, font table, last complete chunk and counts again.
bool readSection(Doc& d);
ChunkText chunkText(Doc& d, int chunk);
const CHCHUNKINFO* chunkInfo(Doc& d, int chunk);
int nextChunk(Doc& d, int chunk, bool wait);
int prevChunk(Doc& d, int chunk);
int chunkOrder(int a, int b);
LineTable& lineTable(Doc& d, int chunk);
LineTable& cellTable(Doc& d, int chunk, CellState& cs);
WORD lineCount(Doc& d, int chunk);
LONG lineHeight(Doc& d, const DocPos& p);  // screen pixels
const Line& lineAt(Doc& d, const DocPos& p);
void invalidateAll(Doc& d);
void freeTables(Doc& d);
bool nextLine(Doc& d, DocPos& p);
bool prevLine(Doc& d, DocPos& p);
int forwardLines(Doc& d, DocPos& p, int n);
int backLines(Doc& d, DocPos& p, int n);
void backPixels(Doc& d, DocPos& p, LONG pixels);
void forwardPixels(Doc& d, DocPos& p, LONG pixels);
void layoutLine(Doc& d, const DocPos& p);
void normalise(Doc& d, DocPos& p);
void lineStart(Doc& d, DocPos& p);
LONG chunkHeight(Doc& d, int chunk);
void setChunkHeight(Doc& d, int chunk, LONG h);
void setDisplayMode(Doc& d, DWORD mode);
VWFONTSPEC layoutFont(Doc& d);
void renormalise(Doc& d);
int comparePos(Doc& d, const DocPos& a, const DocPos& b);  // by chunk then offset
RowFormat findTableRow(Doc& d, DWORD table, WORD row);
// Cell geometry of a row record: left and right edge (twips) of cell `cell`.
void cellEdges(const BYTE* rec, WORD cell, LONG& left, LONG& right);

// ---- Builder -------------------------------------------------------------------------------
struct LineState {
    ChunkText text;
    int chunk = 0;
    ParaState para{};
    bool inTable = false;
    bool inCell = false;  // laying out one table cell's text
    DWORD table = 0;
    WORD row = 0, cell = 0;
    BYTE brk = 0;
    Line next{};
    const Carry* cont = nullptr;  // the first line continues a cut line
    bool goesOn = false;          // the chunk's end is not its paragraph's
    Carry carry{};                // set when the last line was cut
    bool cut = false;
};
bool scanParagraphStart(Doc& d, LineState& ls, Line& line);
bool buildLine(Doc& d, LineState& ls, Line& line, std::vector<Run>* runs);
// Lays out lines of a chunk or cell; with `table` null only counts and measures.
WORD buildLines(Doc& d, int chunk, CellState* cs, LineTable* table, LONG* total);

// Width and height (formatting units, borders included) of a graphic of the section.
void graphicSize(Doc& d, DWORD index, LONG& width, LONG& height);
// The section's graphic record `index` copied into `out` (at least 1140 bytes); false when none.
bool graphicRecord(Doc& d, DWORD index, BYTE* out, size_t size);

// ---- Painter -----------------------------------------------------------------------------
LONG paintLine(Doc& d, int chunk, WORD line, LONG x, LONG y, WORD flags, CellState* cs);
void setTextColours(Doc& d, HDC dc);
// The top rule of a table row at y (a table cut by a page end gets its closing rule).
void paintTableRule(Doc& d, HDC dc, LONG x, LONG y, WORD flags, const RowFormat& rf);

// ---- Selection, caret, keys, mouse -----------------------------------------------------------
void showCaret(Doc& d);
void hideCaret(Doc& d);
void toggleCaret(Doc& d);
void invertRange(Doc& d, DocPos a, DocPos b, const DocPos* firstPainted);
void selectRange(Doc& d, DocPos a, DocPos b);
void hideSelection(Doc& d);
void extendTo(Doc& d, const DocPos& p);
void selectionNotice(Doc& d);
DocPos posFromPoint(Doc& d, LONG x, LONG y);
POINT pointFromPos(Doc& d, DocPos p);
bool nextCharPos(Doc& d, DocPos& p);
bool prevCharPos(Doc& d, DocPos& p);
bool prevLinePos(Doc& d, DocPos& p);
bool nextLinePos(Doc& d, DocPos& p);
bool prevWordPos(Doc& d, DocPos& p);
bool nextWordPos(Doc& d, DocPos& p);
void lineBounds(Doc& d, const DocPos& p, DocPos& first, DocPos& last);
void scrollIntoView(Doc& d, DocPos p, WORD flags);
LRESULT keyDown(Doc& d, WPARAM key, LPARAM state);
LRESULT mouse(Doc& d, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT queryPosition(Doc& d, LPARAM rec);
void dragScroll(Doc& d, POINT pt);
DocPos docStart(Doc& d);
DocPos docEnd(Doc& d);
void waitComplete(Doc& d);

// ---- Export writers, clipboard, search, print passes, annotations ---------------------------
struct ExportRange {
    WORD first, last, startOffset, endOffset;
};
// The text of the range in one clipboard format; false for an unknown format or out of memory
// (export warnings 2).
bool exportText(Doc& d, DWORD format, const ExportRange& r, std::string& out);
bool hasWriter(DWORD format);
// The same in a movable global block ended by a 0 byte; `length` leaves the 0 out.
HGLOBAL exportBlock(Doc& d, DWORD format, const ExportRange& r, DWORD& length);
LRESULT renderFormat(Doc& d, DERENDERREC* req);
LRESULT renderRange(Doc& d, LPARAM rec);
LRESULT saveAsRtf(Doc& d, const char* path);
LRESULT searchStart(Doc& d, const VWSEARCHREC* rec);
LRESULT searchNext(Doc& d, WPARAM direction);
// Plain text of a chunk with the chunk offset of each byte; answers the text length.
size_t chunkPlainText(Doc& d, int chunk, std::vector<BYTE>& text, std::vector<WORD>& offsets, BYTE lineChar);
int findInBytes(const BYTE* text, size_t n, const BYTE* pat, size_t m);
int findInBytesFolded(const BYTE* text, size_t n, const BYTE* pat, size_t m);
LRESULT passBegin(Doc& d, DEPASSREC* rec);
LRESULT drawPage(Doc& d, DEPASSREC* rec);
LRESULT addAnnotation(Doc& d, WPARAM type, LPARAM rec);
LRESULT clearAnnotations(Doc& d);
void startAnnoTrack(Doc& d, const DocPos& p, VWANNOTRACK& t);
WORD trackAnno(Doc& d, const DocPos& p, VWANNOTRACK& t);
void endAnnoTrack(Doc& d, VWANNOTRACK& t);
DWORD vwPosition(Doc& d, const DocPos& p);
void annoEventAtPoint(Doc& d, LONG x, LONG y, bool dbl);
// Width of an annotation mark in formatting units (a screen icon's, or its size when printing).
LONG markWidth(Doc& d);
constexpr LONG MARK_SIZE = 32;  // the icon, screen pixels
// The icon of a mark value: the value names an icon of the view window's module; without one
// the engine's own mark.
HICON markIcon(Doc& d, WORD value);

// Follows the annotations over one line's items: whether the text is hidden, and the marks.
struct AnnoWalk {
    Doc& d;
    int chunk;
    VWANNOTRACK track{};
    bool on = false;
    bool hidden = false;
    AnnoWalk(Doc& doc, int c, WORD start);
    ~AnnoWalk();
    // The tracker's answer at the item at `offset` (0 when annotations are not followed);
    // bit 0 has updated `hidden`, bit 2 is a mark reached.
    WORD at(WORD offset);
    SHORT current() const { return on ? static_cast<SHORT>(track.current) : SHORT(-1); }
};
void reportCaret(Doc& d);

// ---- Scrolling -------------------------------------------------------------------------------
void setVRange(Doc& d);
void setVThumb(Doc& d);
void setHRange(Doc& d);
void setHThumb(Doc& d);
void scrollUp(Doc& d, int n);
void scrollDown(Doc& d, int n);
void pageUp(Doc& d);
void pageDown(Doc& d);
void goStart(Doc& d);
void goEnd(Doc& d);
void thumbTo(Doc& d, WORD p);
void hscroll(Doc& d, WORD code, WORD pos);
void vscroll(Doc& d, WORD code, WORD pos);
bool pixelDistance(Doc& d, DocPos a, DocPos b, LONG& dist);
void moreData(Doc& d);
void getExtent(Doc& d, DWORD* out);
void getOrigin(Doc& d, DWORD* out);
void drawBand(Doc& d, const DWORD* band);

}  // namespace doc
