// KQDESS display state: geometry, the section's cell chunks, the selection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kq/kqchunk.h"
#include "kq/kqde.h"
#include "kq/kqvwin.h"
#include "kq/vwfont.h"
#include "kq/vwopt.h"
#include "ss.h"

namespace ss {


// Display state bits (Grid::state).
constexpr BYTE GS_COMPLETE = 0x02;    // the section is read to its end: it grows no more
constexpr BYTE GS_DRAGSCROLL = 0x08;  // a drag left the grid: idle time goes on scrolling
constexpr BYTE GS_OPEN = 0x10;        // the display is open
constexpr BYTE GS_BYCOLUMN = 0x20;    // the sheet's cells are numbered column by column

// Drag bits (Grid::drag).
constexpr BYTE GD_CAPTURED = 0x04;    // the display holds the mouse capture

// Selection modes.
constexpr BYTE SEL_CELLS = 0x01, SEL_COLUMNS = 0x02, SEL_ROWS = 0x04, SEL_ADD = 0x08, SEL_ALL = 0x10;

// A cell's record copied out of its chunk, zero padded so no reader passes its end.
struct CellRef {
    bool found = false;
    WORD chunk = 0, offset = 0;
    BYTE bytes[CHCHUNKSIZE + 32];
};

struct Range {
    DWORD first, last;
};

struct PrintPens {
    HPEN thin = nullptr, thick = nullptr, current = nullptr;
    HGDIOBJ saved = nullptr;  // selected before the first rule
    bool escape = false;      // rules and shades by the printer's pattern escape
};

struct Grid {
    DEHEADER* de = nullptr;
    BYTE state = 0;  // GS_*
    BYTE mouse = 0;
    BYTE drag = 0;   // GD_*
    LONG rowHeight = 20, headHeight = 20, headWidth = 60, charWidth = 8;
    RECT client{};
    DWORD topRow = 0, lastRow = 0;
    WORD leftCol = 0, lastCol = 0;
    WORD kind = 0;   // 1 spreadsheet, 2 database; 0 nothing to show
    BYTE mode = SEL_CELLS;
    DWORD anchorRow = 0, endRow = 0;
    WORD anchorCol = 0, endCol = 0;
    std::vector<Range> colRanges, rowRanges;
    std::vector<int64_t> colPos;  // x of each column: the widths before it
    FormatEnv env;
    HGLOBAL chunkTable = nullptr, columnTable = nullptr;
    WORD columnCount = 0, lastChunk = 0;
    DWORD sectionRows = 0;
    DWORD basePosition = 0;
    HBRUSH dotted = nullptr;
    HBITMAP dottedBits = nullptr;
    LONG twipsPerPixel = 15;  // of the screen
    VWSEARCHREC search{};     // the last search asked for
    bool searched = false;
    bool annotations = false; // annotations may touch the section
    DWORD passDpi = 300;      // device resolution of the print pass
    PrintPens pens;
    bool passMapped = false;  // the pass prints the selection, counted through its lists
    DWORD passFirstRow = 0;
    DWORD passPage = 1;       // number of the next page the pass makes, from 1
    DWORD passToPage = 0;     // last page of the pass's page range; 0 without a range
    VWFONTSPEC font{};

    HGLOBAL fa() const { return de->fa; }
    WORD section() const { return de->section; }
};

// A font of the view's cache selected into a context: the given font (the display font when
// none) with the cell's bold, italic and underline bits.
struct FontSel {
    Grid& g;
    VWFONTINFO* info = nullptr;
    HGDIOBJ old = nullptr;
    HDC dc;
    FontSel(Grid& gr, HDC d, WORD attr, WORD device = VWFD_SCREEN, const VWFONTSPEC* base = nullptr) : g(gr), dc(d) {
        if (!g.de->getFont) return;
        VWFONTSPEC s = base ? *base : g.font;
        s.style = WORD((s.style & ~7) | ((attr & 1) ? VWFS_BOLD : 0) | ((attr & 2) ? VWFS_ITALIC : 0) |
                       ((attr & 4) ? VWFS_UNDERLINE : 0));
        info = g.de->getFont(g.de, device, &s);
        // the view selects the font into the output context and answers the one it replaced
        if (info && info->font && g.de->selectFont && g.de->drawInfo && g.de->drawInfo->outputDC == dc)
            old = g.de->selectFont(g.de, info);
        else if (info && info->font)
            old = SelectObject(dc, info->font);
    }
    ~FontSel() {
        if (old) SelectObject(dc, old);
        if (info && g.de->releaseFont) g.de->releaseFont(g.de, info);
    }
    FontSel(const FontSel&) = delete;
    FontSel& operator=(const FontSel&) = delete;
    LONG width(const char* s, int n) const {
        if (!info) return n * 8;
        LONG w = 0;
        for (int i = 0; i < n; ++i) w += info->widths[BYTE(s[i])];
        return w;
    }
};

// geometry
Columns columnsOf(Grid& g);  // locks the table; release with unlockColumns
void unlockColumns(Grid& g);
LONG columnWidth(Grid& g, WORD column);
void buildColumnPositions(Grid& g);
RECT cellRect(Grid& g, WORD column, DWORD row);
WORD hitTest(Grid& g, LONG x, LONG y, WORD* column, DWORD* row);
WORD visibleColumns(Grid& g);
DWORD visibleRows(Grid& g);

// cells
bool findCell(Grid& g, DWORD row, WORD column, CellRef& ref);
// Visits the cells that hold a record from (row, column) on in reading order (step 1 rows
// down and columns across, -1 back), each with its record and the bytes before the chunk's
// offset table; visit answers true to stop, and so does scanCells.
using CellVisit = std::function<bool(DWORD row, WORD column, const BYTE* record, DWORD avail)>;
bool scanCells(Grid& g, DWORD row, WORD column, int step, const CellVisit& visit);
DWORD cellOffset(Grid& g, DWORD row, WORD column, bool end);
bool positionToCell(Grid& g, WORD chunk, WORD offset, WORD* column, DWORD* row);
// The last row and column that hold a cell (each on its own: the corner may be empty);
// false, with both 0, when no cell is held.
bool cellExtent(Grid& g, DWORD* lastRow, WORD* lastCol);

// painting and selection
void paint(Grid& g, const RECT& rc);
void drawBand(Grid& g, const DWORD* band);
void showSelection(Grid& g);
void selectRange(Grid& g, DWORD r0, WORD c0, DWORD r1, WORD c1);
bool selectionBounds(Grid& g, DWORD* r0, DWORD* r1, WORD* c0, WORD* c1);
bool toggleRange(std::vector<Range>& list, DWORD index);

// scrolling and input
void setThumbs(Grid& g);
void scrollTo(Grid& g, DWORD row, WORD column);
void scrollIntoView(Grid& g, DWORD row, WORD column, WORD placement);
void vscroll(Grid& g, WORD code, WORD pos);
void vscrollBy(Grid& g, int64_t rows);
void hscroll(Grid& g, WORD code, WORD pos);
LRESULT keyDown(Grid& g, WPARAM key, LPARAM shift);
LRESULT mouse(Grid& g, UINT msg, WPARAM w, LPARAM l);
void waitComplete(Grid& g);
void moreData(Grid& g);

// printing
LRESULT passBegin(Grid& g, DEPASSREC* rec);
LRESULT pageSetup(Grid& g, DEPASSREC* rec);
LRESULT drawPage(Grid& g, DEPASSREC* rec);

// search: 0 found, 1 not found, -1 nothing to search
LRESULT search(Grid& g, const VWSEARCHREC* rec);
LRESULT searchNext(Grid& g, WORD direction);

// exports: a block of rows and columns, counted through the selection when mapped
struct Block {
    DWORD r0, r1;
    WORD c0, c1;
    bool mapped;
};
// The block cut back to the last row and column that hold a cell, so a print or copy is as
// large as what the file holds, not as the sheet size it declares.
Block clipToCells(Grid& g, Block b);
DWORD selectedRow(Grid& g, DWORD n);
WORD selectedColumn(Grid& g, WORD n);
LONG columnTwips(Grid& g, WORD column);
HGLOBAL exportTabText(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length);
HGLOBAL exportRtf(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length);
HGLOBAL exportTagA(Grid& g, const Block& b, DWORD format, DERENDERREC* rec, DWORD* length);
HGLOBAL exportTagB(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length);
// The writer of one clipboard format; known is false for a format no writer takes.
HGLOBAL exportFormat(Grid& g, const Block& b, DWORD format, DERENDERREC* rec, DWORD* length, bool* known);

}  // namespace ss
