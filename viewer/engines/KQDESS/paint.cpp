// Painting the grid: corner, headings, gridlines, cells and the inverted selection.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes/le.h"
#include "grid.h"

namespace ss {
namespace {

// Draws the visible part of a grid on the output context and keeps the selection marked by
// inverting pixels. paint and drawBand both go through paintArea, which turns a rectangle into row
// and column bounds, then draws blank areas, gridlines, headings and cells in that order, so later
// steps may cover earlier ones. drawBand first swaps the view for one that holds the whole grid.
// Inverting is its own undo, so showSelection both sets and clears the marking and must run with
// the old state before that state changes. The range lists that toggleRange edits are read back
// through selectionBounds, selectedRow and selectedColumn.
HDC outDC(Grid& g) { return g.de->drawInfo ? g.de->drawInfo->outputDC : nullptr; }

// Lines are shown unless the option is read successfully as 0. The value is set to 1 again after a
// failed call, so nothing left in it by that call counts.
bool gridLines(Grid& g) {
    DWORD on = 1;
    if (!g.de->getOption || !g.de->getOption(g.de, MAKELONG(g.kind == 2 ? VWOPT_DBGRIDLINES : VWOPT_SSGRIDLINES, VWOPT_CLASS), 0, &on))
        on = 1;
    return on != 0;
}

// Rectangle leaves out its right and bottom edges, so the black frame ends at r - 1 and b - 1.
// Callers start a box one pixel before the cell, which makes neighbouring boxes share one black
// line. The white line along the inner left and top gives the raised look.
void box(HDC dc, LONG l, LONG t, LONG r, LONG b) {
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, l, t, r, b);
    SelectObject(dc, GetStockObject(WHITE_PEN));
    MoveToEx(dc, l + 1, b - 2, nullptr);
    LineTo(dc, l + 1, t + 1);
    LineTo(dc, r - 1, t + 1);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

void centred(HDC dc, const char* text, RECT rc) {
    SetBkMode(dc, TRANSPARENT);
    DrawText(dc, text, -1, &rc, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

// Annotation tracking while cells are painted; the view's routines follow positions.
struct Track {
    Grid& g;
    VWANNOTRACK t{};
    bool on = false;
    explicit Track(Grid& gr) : g(gr) {}
    // Ends any earlier run first, so each run that began is closed once before the next. The value
    // 0xFFFFFFFF stands for no cell and leaves tracking off, in which case paintCell takes its
    // plain path.
    void start(DWORD cell) {
        end();
        if (!g.de->startAnnoTrack || cell == 0xFFFFFFFF) return;
        on = g.de->startAnnoTrack(g.de, position(cell), &t) != 0;
        if (on) g.annotations = true;
    }
    // Only the high word is shifted by the base position; the low word, the offset within the
    // chunk, stays as it is.
    DWORD position(DWORD cell) const { return MAKELONG(LOWORD(cell), WORD(HIWORD(cell) + HIWORD(g.basePosition))); }
    void at(DWORD cell) {
        if (on && g.de->trackAnno) g.de->trackAnno(g.de, position(cell), &t);
    }
    void end() {
        if (on && g.de->endAnnoTrack) g.de->endAnnoTrack(g.de, &t);
        on = false;
    }
    // Closes the last run when paintCells returns.
    ~Track() { end(); }
};

// Works out text, place and clip for one cell, then draws it. A null track, or one that is off,
// means plain colours. The row and column may lie outside the painted block, as when paintCells
// brings in a neighbour whose text spills over.
void paintCell(Grid& g, HDC dc, DWORD row, WORD col, const CellRef& ref, const Columns& cols, Track* track) {
    CellText t;
    cellText(g.env, cols, col, ref.bytes, &t, true);
    if (!t.length) return;
    RECT rc = cellRect(g, col, row);
    // Keeps the fill off the cell's last pixel row, where the horizontal gridline was already
    // drawn.
    rc.bottom -= 1;
    FontSel f(g, dc, t.attr);
    LONG w = f.width(t.text, t.length);
    LONG cw = rc.right - rc.left;
    std::string s(t.text, t.length);
    // A number is never shown cut off, since that would read as a different number. With a cell 64
    // wide and a # of 7, (64 - 3) / 7 gives 8 signs; at least one is used however narrow the cell
    // is.
    if (t.kind == CT_VALUE && w > cw - 3) {
        LONG hw = std::max<LONG>(f.width("#", 1), 1);
        s.assign(size_t(std::max<LONG>((cw - 3) / hw, 1)), '#');
        w = f.width(s.data(), int(s.size()));
        t.align = 1;
    }
    // The left limit for spilling text, so that it can't run over the row headings.
    LONG minX = g.client.left + g.headWidth;
    RECT clip = rc;
    LONG x;
    switch (t.align) {
    case 1: x = rc.right - w - 3; clip.left = std::max(minX, std::min(rc.left, x)); break;
    case 2:
        // Text wider than the cell spills evenly: with cw 60 and w 100, x is 20 left of the cell
        // and the clip reaches 20 past its right edge.
        x = rc.left + (cw - w) / 2;
        clip.left = std::max(minX, std::min(rc.left, x));
        clip.right = std::max(rc.right, x + w);
        break;
    case 3: {
        // The text is repeated until it covers the cell. The clip stays at the cell, so the
        // surplus is cut; the 1024 limit ends the loop even when the measured width doesn't grow.
        x = rc.left;
        std::string fill;
        while (!s.empty() && fill.size() < 1024 && f.width(fill.data(), int(fill.size())) < cw) fill += s;
        s = fill;
        break;
    }
    default: x = rc.left + 3; clip.right = std::max(rc.right, x + w); break;
    }
    // Undoes any widening above: values stay inside their own cell.
    if (t.kind == CT_VALUE) clip = rc;
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, t.colour);
    SetBkMode(dc, TRANSPARENT);
    // Here characters map one to one onto positions starting 10 after the cell's own. Repeated
    // fill text is left out because its characters no longer match the stored ones.
    bool text = g.kind == 1 && le::get16(ref.bytes) == 10 && t.align != 3;
    // One call both fills the clip with the window colour and draws the text. The fill also wipes
    // the vertical gridlines that a spilling text crosses.
    if (!track || !track->on) {
        ExtTextOut(dc, x, rc.top + 1, ETO_OPAQUE | ETO_CLIPPED, &clip, s.data(), UINT(s.size()), nullptr);
        return;
    }
    // Under annotations: the area cleared, then each piece between annotation changes in its
    // colours (a text cell's characters have positions of their own, a value one position).
    ExtTextOut(dc, x, rc.top + 1, ETO_OPAQUE | ETO_CLIPPED, &clip, "", 0, nullptr);
    DWORD cell = MAKELONG(ref.offset, ref.chunk);
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        track->at(text ? cell + DWORD(10 + i) : cell);
        // A copy is needed because looking ahead overwrites track->t; the piece is drawn with the
        // state of its first character.
        VWANNOTRACK now = track->t;
        if (text) {
            while (j + 1 < s.size()) {
                track->at(cell + DWORD(10 + j + 1));
                // Stops before the first character whose colours differ, leaving j on the last one
                // of the same piece. Since j is never below i, each round draws at least one
                // character.
                if (track->t.hasText != now.hasText || track->t.hasBackground != now.hasBackground ||
                    track->t.text != now.text || track->t.background != now.background)
                    break;
                ++j;
            }
        } else
            j = s.size() - 1;
        SetTextColor(dc, now.hasText ? now.text : t.colour);
        SetBkMode(dc, now.hasBackground ? OPAQUE : TRANSPARENT);
        SetBkColor(dc, now.hasBackground ? now.background : GetSysColor(COLOR_WINDOW));
        ExtTextOut(dc, x, rc.top + 1, ETO_CLIPPED, &clip, s.data() + i, UINT(j + 1 - i), nullptr);
        // The next piece starts where this one ended, so x has to be moved on before i.
        x += f.width(s.data() + i, int(j + 1 - i));
        i = j + 1;
        if (text && i < s.size()) {
            // the piece that follows starts in the state found for its first character
            track->t = now;
            track->at(cell + DWORD(10 + i));
        }
    }
    SetBkMode(dc, TRANSPARENT);
}

// The cells of the block in storage order. An empty cell at either edge of a sheet's block
// shows the text cell up to five columns beside it, whose text may run into the block.
void paintCells(Grid& g, HDC dc, DWORD r0, DWORD r1, WORD c0, WORD c1, const Columns& cols) {
    CellRef* ref = new CellRef;
    Track track(g);
    // Paints a cell that exists, or else looks beside an empty edge cell for text that could reach
    // in.
    auto one = [&](DWORD r, WORD c) {
        if (findCell(g, r, c, *ref)) {
            track.at(MAKELONG(ref->offset, ref->chunk));
            paintCell(g, dc, r, c, *ref, cols, &track);
            return;
        }
        if (g.kind != 1 || (c != c0 && c != c1)) return;
        for (int k = 1; k <= 5; ++k) {
            // The left edge searches leftwards and the right edge rightwards. The signed 64-bit
            // type lets the step below column 0 show up as negative instead of wrapping.
            int64_t n = c == c0 ? int64_t(c) - k : int64_t(c) + k;
            if (n < 0 || n > g.lastCol) break;
            if (!findCell(g, r, WORD(n), *ref)) continue;
            // The nearest filled cell ends the search whether or not it is text, since it would
            // block anything farther away. The neighbour is painted without tracking because its
            // position lies outside the run in progress.
            if (le::get16(ref->bytes) == 10) paintCell(g, dc, r, WORD(n), *ref, cols, nullptr);
            break;
        }
    };
    if (g.kind == 1 && (g.state & GS_BYCOLUMN)) {
        // Column-wise storage gets a new tracking run for each column, starting at its first
        // painted row. The counter is a DWORD so that the loop still ends when c1 is 65535.
        for (DWORD c = c0; c <= c1; ++c) {
            track.start(cellOffset(g, r0, WORD(c), false));
            for (DWORD r = r0; r <= r1; ++r) one(r, WORD(c));
        }
    } else {
        track.start(cellOffset(g, r0, c0, false));
        for (DWORD r = r0; r <= r1; ++r)
            for (DWORD c = c0; c <= c1; ++c) one(r, WORD(c));
    }
    delete ref;
}

// Skips empty or reversed rectangles. A second call with the same rectangle restores the pixels.
void invert(HDC dc, RECT r) {
    if (r.right > r.left && r.bottom > r.top) PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, DSTINVERT);
}

}  // namespace

namespace {

// Paints the rows and columns the rectangle touches. A band (printing the grid as a picture)
// has no blank areas or selection, and its corner and headings only where it reaches them.
void paintArea(Grid& g, HDC dc, const RECT& rcIn, bool band) {
    RECT rc = rcIn;
    // Moves the left edge past the row headings so that the hit test lands on a cell column.
    rc.left = std::max<LONG>(rc.left, g.headWidth + g.client.left);
    WORD c0, c1;
    DWORD r0, r1;
    WORD hit = hitTest(g, rc.left, rc.top, &c0, &r0);
    if (band) {
        // A band tests its raw corner instead, because the hit bits decide what is drawn: 4 for
        // the corner, 1 for column headings, 2 for row headings.
        hit = hitTest(g, rcIn.left, rcIn.top, &c0, &r0);
        // If the row found starts below the band's top, the row before it is partly inside the
        // band and has to be painted too. The next line does the same for columns.
        if (r0 > 0 && cellRect(g, c0, r0).top > rcIn.top) --r0;
        if (c0 > 0 && cellRect(g, c0, r0).left > rcIn.left) --c0;
    }
    hitTest(g, rc.right, rc.bottom, &c1, &r1);
    r0 = std::max(r0, g.topRow);
    c0 = std::max(c0, g.leftCol);
    if (!band || (hit & 4)) box(dc, -1, -1, g.client.left + g.headWidth, g.client.top + g.headHeight);
    RECT last = cellRect(g, g.lastCol, g.lastRow);
    // Grey shows below the last row only when the painted area reaches that row and it ends above
    // the client's bottom.
    if (!band && r1 >= g.lastRow && last.bottom < g.client.bottom) {
        RECT b{g.client.left, last.bottom, g.client.right, g.client.bottom};
        FillRect(dc, &b, HBRUSH(GetStockObject(GRAY_BRUSH)));
    }
    if (!band && c1 >= g.lastCol && last.right < g.client.right) {
        RECT b{last.right, g.client.top, g.client.right, g.client.bottom};
        FillRect(dc, &b, HBRUSH(GetStockObject(GRAY_BRUSH)));
    }
    LONG gridRight = std::min<LONG>(cellRect(g, c1, r0).right, g.client.right);
    LONG gridBottom = std::min<LONG>(cellRect(g, c0, r1).bottom, g.client.bottom);
    if (gridLines(g) && g.dotted) {
        HGDIOBJ old = SelectObject(dc, g.dotted);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        // Clearing the lowest bit rounds down to an even pixel, so 41 becomes 40. The lines
        // themselves are one pixel thick, on the last pixel of each row and column.
        LONG left = (g.client.left + g.headWidth) & ~1, top = (g.client.top + g.headHeight) & ~1;
        for (DWORD r = r0; r <= r1; ++r) {
            RECT cr = cellRect(g, c0, r);
            PatBlt(dc, left, cr.bottom - 1, gridRight - left, 1, PATCOPY);
        }
        for (DWORD c = c0; c <= c1; ++c) {
            RECT cr = cellRect(g, WORD(c), r0);
            PatBlt(dc, cr.right - 1, top, 1, gridBottom - top, PATCOPY);
        }
        SelectObject(dc, old);
    }
    Columns cols = columnsOf(g);
    {
        // The enclosing block ends this font selection before the cells choose fonts of their own.
        FontSel bold(g, dc, 1);
        SetTextColor(dc, g.env.textColour);
        if (band ? (hit & 1) != 0 : rc.top < g.client.top + g.headHeight)
            for (DWORD c = c0; c <= c1; ++c) {
                RECT cr = cellRect(g, WORD(c), r0);
                box(dc, cr.left - 1, g.client.top - 1, cr.right, g.client.top + g.headHeight);
                RECT tr{cr.left, g.client.top, cr.right, g.client.top + g.headHeight};
                // The name is read to 40 characters at most, so it needs no terminator within that
                // length.
                centred(dc, std::string(columnName(cols, WORD(c)), strnlen(columnName(cols, WORD(c)), 40)).c_str(), tr);
            }
        if (band ? (hit & 2) != 0 : rcIn.left < g.client.left + g.headWidth)
            for (DWORD r = r0; r <= r1; ++r) {
                RECT cr = cellRect(g, c0, r);
                box(dc, g.client.left - 1, cr.top - 1, g.client.left + g.headWidth, cr.bottom);
                char num[16];
                // Rows count from 0 inside and from 1 on screen, so row 0 is headed 1.
                std::snprintf(num, sizeof num, "%lu", (unsigned long)r + 1);
                RECT tr{g.client.left, cr.top, g.client.left + g.headWidth, cr.bottom};
                centred(dc, num, tr);
            }
    }
    paintCells(g, dc, r0, r1, c0, c1, cols);
    // Pairs with columnsOf above and comes after the last use of cols.
    unlockColumns(g);
    // Comes last, because the inversion works on the finished pixels of the cells and headings.
    if (!band) showSelection(g);
}

}  // namespace

void paint(Grid& g, const RECT& rc) {
    HDC dc = outDC(g);
    if (dc && g.kind) paintArea(g, dc, rc, false);
}

// A band of the whole grid in grid pixels (left, bottom, right, top), drawn with the output
// context's origin at its top left.
void drawBand(Grid& g, const DWORD* band) {
    HDC dc = outDC(g);
    if (!dc || !g.kind || !band) return;
    RECT savedClient = g.client;
    DWORD savedTop = g.topRow;
    WORD savedLeft = g.leftCol;
    // Left edge of the last column plus heading and column width. The index is held to the end of
    // colPos in case that list is shorter than the column count.
    int64_t width = (g.colPos.empty() ? 0 : g.colPos[std::min<size_t>(g.lastCol, g.colPos.size() - 1)]) + g.headWidth +
                    columnWidth(g, g.lastCol);
    int64_t height = (int64_t(g.lastRow) + 1) * g.rowHeight + g.headHeight;
    // With the client covering the whole grid and scrolling at 0, cellRect yields grid pixels. The
    // cap of 1 << 30 keeps both sizes within a LONG.
    g.client = RECT{0, 0, LONG(std::min<int64_t>(width, 1 << 30)), LONG(std::min<int64_t>(height, 1 << 30))};
    g.topRow = 0;
    g.leftCol = 0;
    // The band's values are in the order left, bottom, right, top, hence the indexes 0, 3, 2, 1.
    RECT rc{LONG(band[0]), LONG(band[3]), LONG(band[2]), LONG(band[1])};
    POINT old;
    SetWindowOrgEx(dc, rc.left, rc.top, &old);
    paintArea(g, dc, rc, true);
    SetWindowOrgEx(dc, old.x, old.y, nullptr);
    // The view is put back exactly as it was; nothing returns early between the swap and here.
    g.client = savedClient;
    g.topRow = savedTop;
    g.leftCol = savedLeft;
}

// Toggles the marking of whatever the selection fields describe now. Calling it twice without a
// change between leaves the screen as it was.
void showSelection(Grid& g) {
    if (!g.kind) return;
    if (g.de->beginDraw) g.de->beginDraw(g.de);
    // Read after beginDraw and tested on its own; endDraw is called even when there is no context.
    HDC dc = outDC(g);
    if (dc) {
        DWORD rows = visibleRows(g);
        DWORD rLast = rows ? g.topRow + rows - 1 : g.topRow;
        WORD cLast = WORD(std::min<DWORD>(g.leftCol + visibleColumns(g) - 1, g.lastCol));
        // Orders the two ends and cuts them to the visible rows. Anchor 12 and end 3 with rows 5
        // to 20 visible give 5 to 12; false means nothing is in view.
        auto clipRows = [&](DWORD a, DWORD b, DWORD* lo, DWORD* hi) {
            *lo = std::max(std::min(a, b), g.topRow);
            *hi = std::min(std::max(a, b), rLast);
            return *lo <= *hi;
        };
        auto clipCols = [&](DWORD a, DWORD b, DWORD* lo, DWORD* hi) {
            *lo = std::max<DWORD>(std::min(a, b), g.leftCol);
            *hi = std::min<DWORD>(std::max(a, b), cLast);
            return *lo <= *hi;
        };
        if (g.mode & SEL_CELLS) {
            DWORD ra, rb, ca, cb;
            if (clipRows(g.anchorRow, g.endRow, &ra, &rb) && clipCols(g.anchorCol, g.endCol, &ca, &cb)) {
                RECT a = cellRect(g, WORD(ca), ra), b = cellRect(g, WORD(cb), rb);
                // One pixel less at the right and bottom leaves the closing gridlines uninverted.
                RECT all{a.left, a.top, b.right - 1, b.bottom - 1};
                bool anchorShown = g.anchorRow >= g.topRow && g.anchorRow <= rLast && g.anchorCol >= g.leftCol &&
                                   g.anchorCol <= cLast;
                if (anchorShown) {
                    // the anchor keeps its inside and gets a frame
                    RECT k = cellRect(g, g.anchorCol, g.anchorRow);
                    // Leaves a frame two pixels wide on each side. For a cell from 0 to 64 across,
                    // the hole runs from 2 to 61 and the inverted area ends at 63.
                    RECT in{k.left + 2, k.top + 2, k.right - 3, k.bottom - 3};
                    HRGN r = CreateRectRgn(all.left, all.top, all.right, all.bottom);
                    HRGN hole = CreateRectRgn(in.left, in.top, in.right, in.bottom);
                    CombineRgn(r, r, hole, RGN_DIFF);
                    InvertRgn(dc, r);
                    DeleteObject(hole);
                    DeleteObject(r);
                } else
                    invert(dc, all);
            }
        } else {
            RECT top = cellRect(g, g.leftCol, g.topRow), bot = cellRect(g, cLast, rLast);
            for (const Range& cr : g.colRanges) {
                DWORD a, b;
                if (!clipCols(cr.first, cr.last, &a, &b)) continue;
                RECT l = cellRect(g, WORD(a), g.topRow), r = cellRect(g, WORD(b), g.topRow);
                LONG t = (g.mode & SEL_ADD) ? g.client.top : g.client.top;
                // In SEL_ADD mode only the heading part is inverted here, and the crossings follow
                // below. Otherwise the column is inverted down to the last visible row.
                LONG bottom = (g.mode & SEL_ADD) ? top.top : bot.bottom;
                invert(dc, RECT{l.left, t, r.right - 1, bottom - 1});
            }
            for (const Range& rr : g.rowRanges) {
                DWORD a, b;
                if (!clipRows(rr.first, rr.last, &a, &b)) continue;
                RECT t = cellRect(g, g.leftCol, a), bt = cellRect(g, g.leftCol, b);
                LONG right = (g.mode & SEL_ADD) ? top.left : bot.right;
                invert(dc, RECT{g.client.left, t.top, right - 1, bt.bottom - 1});
            }
            // Inverts each crossing of a column range with a row range once. This relies on the
            // ranges of a list not overlapping, as a cell inverted twice would look unselected.
            if (g.mode & SEL_ADD)
                for (const Range& cr : g.colRanges)
                    for (const Range& rr : g.rowRanges) {
                        DWORD ca, cb, ra, rb;
                        if (!clipCols(cr.first, cr.last, &ca, &cb) || !clipRows(rr.first, rr.last, &ra, &rb)) continue;
                        RECT a = cellRect(g, WORD(ca), ra), b = cellRect(g, WORD(cb), rb);
                        invert(dc, RECT{a.left, a.top, b.right - 1, b.bottom - 1});
                    }
        }
    }
    if (g.de->endDraw) g.de->endDraw(g.de);
}

void selectRange(Grid& g, DWORD r0, WORD c0, DWORD r1, WORD c1) {
    // Has to come before the fields change, since it clears the old marking by drawing it again.
    showSelection(g);
    g.mode = SEL_CELLS;
    g.colRanges.clear();
    g.rowRanges.clear();
    g.anchorRow = r0;
    g.anchorCol = c0;
    g.endRow = r1;
    g.endCol = c1;
    showSelection(g);
}

// For a cell range these are sheet indexes. Otherwise they count within the selection, so column
// ranges 2 to 4 and 7 to 7 give 0 to 3, which selectedColumn turns back into sheet columns. An
// axis without ranges spans the whole sheet.
bool selectionBounds(Grid& g, DWORD* r0, DWORD* r1, WORD* c0, WORD* c1) {
    if (g.mode & SEL_CELLS) {
        *r0 = std::min(g.anchorRow, g.endRow);
        *r1 = std::max(g.anchorRow, g.endRow);
        *c0 = std::min(g.anchorCol, g.endCol);
        *c1 = std::max(g.anchorCol, g.endCol);
        return true;
    }
    auto count = [](const std::vector<Range>& l) {
        DWORD n = 0;
        for (const Range& r : l) n += r.last - r.first + 1;
        return n;
    };
    // A mode that needs a list but has an empty one means that nothing is selected.
    if ((g.mode & SEL_COLUMNS) && g.colRanges.empty()) return false;
    if ((g.mode & SEL_ROWS) && g.rowRanges.empty()) return false;
    *c0 = 0;
    *c1 = g.colRanges.empty() ? g.lastCol : WORD(count(g.colRanges) - 1);
    *r0 = 0;
    *r1 = g.rowRanges.empty() ? g.lastRow : count(g.rowRanges) - 1;
    return true;
}

// Adds index to the sorted list, merging neighbours, or takes it out, splitting its range;
// false (and no change) when a 21st range would be needed.
bool toggleRange(std::vector<Range>& list, DWORD i) {
    for (size_t k = 0; k < list.size(); ++k) {
        Range& r = list[k];
        if (i < r.first || i > r.last) continue;
        if (r.first == r.last) list.erase(list.begin() + long(k));
        else if (i == r.first) ++r.first;
        else if (i == r.last) --r.last;
        else {
            if (list.size() >= 20) return false;
            // The tail is taken before r is shortened, and r is not used after the insert, which
            // may move the elements. Taking 5 out of 2 to 8 leaves 2 to 4 and 6 to 8.
            Range tail{i + 1, r.last};
            r.last = i - 1;
            list.insert(list.begin() + long(k) + 1, tail);
        }
        return true;
    }
    size_t k = 0;
    while (k < list.size() && list[k].last < i) ++k;
    // At this point i is in no range and k is the first range after it. Adding 5 between 2 to 4
    // and 6 to 8 touches both, so they become 2 to 8 and the list shrinks.
    bool joinPrev = k > 0 && list[k - 1].last + 1 == i;
    bool joinNext = k < list.size() && list[k].first == i + 1;
    if (joinPrev && joinNext) {
        list[k - 1].last = list[k].last;
        list.erase(list.begin() + long(k));
    } else if (joinPrev)
        list[k - 1].last = i;
    else if (joinNext)
        list[k].first = i;
    else {
        if (list.size() >= 20) return false;
        list.insert(list.begin() + long(k), Range{i, i});
    }
    return true;
}

// The n-th selected column or row: itself for a cell range or without lists, else counted
// through the ranges (0 beyond them).
static DWORD nth(const std::vector<Range>& l, DWORD n) {
    if (l.empty()) return n;
    // With ranges 2 to 4 and 7 to 7, n = 3 passes the first span of 3, becomes 0 and gives 7.
    for (const Range& r : l) {
        DWORD span = r.last - r.first + 1;
        if (n < span) return r.first + n;
        n -= span;
    }
    return 0;
}

// The index needs no mapping for a cell range, because selectionBounds already returned sheet
// indexes.
DWORD selectedRow(Grid& g, DWORD n) { return (g.mode & SEL_CELLS) ? n : nth(g.rowRanges, n); }
WORD selectedColumn(Grid& g, WORD n) { return (g.mode & SEL_CELLS) ? n : WORD(nth(g.colRanges, n)); }

}  // namespace ss
