// Scrolling, thumbs, keys and the mouse.
#include <algorithm>

#include "grid.h"

namespace ss {

// Thumbs run on a scale of 0 to 4096, which vscroll and hscroll turn back into a row or column:
// top row 250 with last row 1000 gives 1024. The product is taken in 64 bits because a row above
// 1048575 times 4096 no longer fits a DWORD. A last row of 0 puts the thumb at 0 and avoids the
// division.
void setThumbs(Grid& g) {
    if (g.de->vscroll) {
        DWORD pos = g.lastRow ? DWORD(uint64_t(g.topRow) * 4096 / g.lastRow) : 0;
        SetScrollPos(g.de->vscroll, SB_CTL, int(std::min<DWORD>(pos, 4096)), TRUE);
    }
    if (g.de->hscroll) {
        DWORD pos = g.lastCol ? DWORD(uint64_t(g.leftCol) * 4096 / g.lastCol) : 0;
        SetScrollPos(g.de->hscroll, SB_CTL, int(std::min<DWORD>(pos, 4096)), TRUE);
    }
}

// Row and column are cut back to the last ones here, so callers may pass a position past the end.
// An unchanged position returns early, with no repaint and no thumb update.
void scrollTo(Grid& g, DWORD row, WORD column) {
    row = std::min(row, g.lastRow);
    column = std::min(column, g.lastCol);
    if (row == g.topRow && column == g.leftCol) return;
    g.topRow = row;
    g.leftCol = column;
    InvalidateRect(g.de->display, nullptr, FALSE);
    setThumbs(g);
}

// Bit 2 of placement centres the row, bit 4 puts it at the bottom, and neither scrolls just far
// enough to show it. With 10 rows fitting, row 100 gives a top row of 95 when centred and 91 at
// the bottom. The column ignores placement.
void scrollIntoView(Grid& g, DWORD row, WORD column, WORD placement) {
    DWORD top = g.topRow;
    WORD left = g.leftCol;
    DWORD rows = std::max<DWORD>(visibleRows(g), 1);
    LONG room = g.client.bottom - g.client.top - g.headHeight;
    DWORD fit = std::max<DWORD>(room > 0 ? DWORD(room / g.rowHeight) : 1, 1);
    if (placement & 2)
        top = row > fit / 2 ? row - fit / 2 : 0;
    else if (placement & 4)
        top = row + 1 > fit ? row + 1 - fit : 0;
    else if (row < top)
        top = row;
    else if (row >= top + rows)
        top = row + 1 > fit ? row + 1 - fit : 0;
    if (column < left)
        left = column;
    else {
        // Column widths differ, so the new left column is found by trial, one step at a time.
        // visibleColumns takes its start from g.leftCol, which is therefore lent the candidate and
        // put back at once: scrollTo compares against the old value and would otherwise skip the
        // repaint.
        while (left < column) {
            WORD saved = g.leftCol;
            g.leftCol = left;
            WORD n = visibleColumns(g);
            g.leftCol = saved;
            if (column < left + n) break;
            ++left;
        }
    }
    scrollTo(g, top, left);
}

namespace {

// A window's worth: rows or columns are counted until their summed size reaches the client
// size (the heading row or column counted in) or the section's edge.
DWORD pageRowsDown(Grid& g) {
    if (g.topRow >= g.lastRow) return 0;
    LONG height = g.client.bottom - g.client.top, sum = 0;
    DWORD i = 0;
    // The body runs before the test, so a page moves at least one row even in a window of no
    // height. A partly covered row counts: a height of 210 with rows of 20 gives 11.
    do {
        ++i;
        sum += g.rowHeight;
    } while (sum < height && g.topRow + i < g.lastRow);
    return i;
}

DWORD pageRowsUp(Grid& g) {
    if (!g.topRow) return 0;
    LONG height = g.client.bottom - g.client.top, sum = 0;
    DWORD i = 0;
    do {
        ++i;
        // Stopping at topRow keeps the subtraction in vscroll from wrapping below zero.
        sum += g.rowHeight;
    } while (sum < height && i < g.topRow);
    return i;
}

WORD pageColumnsRight(Grid& g) {
    LONG width = g.client.right - g.client.left, sum = 0;
    WORD i = 0;
    while (g.leftCol + i < g.lastCol && sum < width) {
        sum += columnWidth(g, WORD(g.leftCol + i));
        ++i;
    }
    return i;
}

WORD pageColumnsLeft(Grid& g) {
    LONG width = g.client.right - g.client.left, sum = 0;
    WORD i = 0;
    while (i < g.leftCol && sum < width) {
        sum += columnWidth(g, WORD(g.leftCol - i));
        ++i;
    }
    return i;
}

}  // namespace

// Line and page steps down may overrun the section, since scrollTo cuts them back. Thumb position
// 1024 with last row 1000 gives row 250, and 4096 gives the last row. Scroll codes without a case
// leave the grid where it is.
void vscroll(Grid& g, WORD code, WORD pos) {
    DWORD top = g.topRow;
    switch (code) {
    case SB_LINEUP: top = top ? top - 1 : 0; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= pageRowsUp(g); break;
    case SB_PAGEDOWN: top += pageRowsDown(g); break;
    case SB_THUMBPOSITION: top = DWORD(uint64_t(std::min<WORD>(pos, 4096)) * g.lastRow / 4096); break;
    default: return;
    }
    scrollTo(g, top, g.leftCol);
}

// Scrolls by a signed number of rows, within the section.
void vscrollBy(Grid& g, int64_t rows) {
    // The sum is signed and 64 bits wide, so scrolling up past the top gives a negative number
    // that clamps to 0 instead of wrapping to a huge row.
    int64_t top = std::clamp<int64_t>(int64_t(g.topRow) + rows, 0, g.lastRow);
    scrollTo(g, DWORD(top), g.leftCol);
}

void hscroll(Grid& g, WORD code, WORD pos) {
    // Held in a DWORD so that a step right from column 0xFFFF does not wrap to 0 before it is cut
    // back.
    DWORD left = g.leftCol;
    switch (code) {
    case SB_LINEUP: left = left ? left - 1 : 0; break;
    case SB_LINEDOWN: ++left; break;
    case SB_PAGEUP: left -= pageColumnsLeft(g); break;
    case SB_PAGEDOWN: left += pageColumnsRight(g); break;
    case SB_THUMBPOSITION: left = DWORD(uint64_t(std::min<WORD>(pos, 4096)) * g.lastCol / 4096); break;
    default: return;
    }
    scrollTo(g, g.topRow, WORD(std::min<DWORD>(left, 0xFFFF)));
    // Single steps are painted at once rather than when the queue next yields a paint message.
    if (code == SB_LINEUP || code == SB_LINEDOWN) UpdateWindow(g.de->display);
}

namespace {

// An arrow key: the current cell moves (the end with it), or with Shift the end alone; the
// grid scrolls the least that keeps the moved cell in view.
void arrow(Grid& g, WPARAM key, bool extend) {
    // A row, column or whole-sheet selection becomes a cell range first. SEL_ALL needs its own
    // test because selecting everything sets SEL_CELLS as well.
    if (!(g.mode & SEL_CELLS) || (g.mode & SEL_ALL)) {
        showSelection(g);
        g.mode = SEL_CELLS;
        g.colRanges.clear();
        g.rowRanges.clear();
        if (!extend) g.endRow = g.anchorRow, g.endCol = g.anchorCol;
        showSelection(g);
    }
    if (!extend) {
        showSelection(g);
        // The range collapses onto its anchor before the move, and does so even when the edge then
        // stops the key. With anchor row 3 and end row 7, Down leaves both at 4.
        g.endRow = g.anchorRow;
        g.endCol = g.anchorCol;
        switch (key) {
        case VK_LEFT:
            if (g.anchorCol > 0) {
                g.endCol = --g.anchorCol;
                if (g.anchorCol < g.leftCol) scrollTo(g, g.topRow, WORD(g.leftCol - 1));
            }
            break;
        case VK_UP:
            if (g.anchorRow > 0) {
                g.endRow = --g.anchorRow;
                if (g.anchorRow < g.topRow) scrollTo(g, g.topRow - 1, g.leftCol);
            }
            break;
        case VK_RIGHT:
            if (g.anchorCol < g.lastCol) {
                g.endCol = ++g.anchorCol;
                LONG right = cellRect(g, g.anchorCol, g.topRow).right;
                WORD count = 0;
                // Counts the columns to drop on the left until the cell's right edge fits. With
                // the edge at 700, a client right of 600 and columns 60 wide, two go: 640, then
                // 580. Stopping at anchorCol keeps a cell wider than the window from being
                // scrolled off itself.
                for (WORD c = g.leftCol; right > g.client.right && c < g.anchorCol && c < g.lastCol; ++c, ++count)
                    right -= columnWidth(g, c);
                if (count) scrollTo(g, g.topRow, WORD(g.leftCol + count));
            }
            break;
        case VK_DOWN:
            if (g.anchorRow < g.lastRow) {
                g.endRow = ++g.anchorRow;
                if (g.anchorRow >= g.topRow + std::max<DWORD>(visibleRows(g), 1)) scrollTo(g, g.topRow + 1, g.leftCol);
            }
            break;
        }
        showSelection(g);
        UpdateWindow(g.de->display);
        return;
    }
    // With Shift the anchor stays. Each case returns at the section's edge, before anything is
    // drawn, and otherwise scrolls first; the end moves afterwards, between the two showSelection
    // calls.
    switch (key) {
    case VK_LEFT:
        if (!g.endCol) return;
        if (g.endCol - 1 < g.leftCol) scrollTo(g, g.topRow, WORD(g.leftCol - 1));
        break;
    case VK_UP:
        if (!g.endRow) return;
        if (g.endRow - 1 < g.topRow) scrollTo(g, g.topRow - 1, g.leftCol);
        break;
    case VK_RIGHT:
        if (g.endCol >= g.lastCol) return;
        // Repeated because one narrow column scrolled out may not make room for a wide one coming
        // in.
        while (g.leftCol < g.lastCol && DWORD(g.endCol) + 1 >= DWORD(g.leftCol) + visibleColumns(g))
            scrollTo(g, g.topRow, WORD(g.leftCol + 1));
        break;
    case VK_DOWN:
        if (g.endRow >= g.lastRow) return;
        if (g.endRow + 1 >= g.topRow + std::max<DWORD>(visibleRows(g), 1)) scrollTo(g, g.topRow + 1, g.leftCol);
        break;
    }
    showSelection(g);
    if (key == VK_LEFT) --g.endCol;
    else if (key == VK_UP) --g.endRow;
    else if (key == VK_RIGHT) ++g.endCol;
    else ++g.endRow;
    showSelection(g);
}

}  // namespace

// Keys: Page Up and Down scroll a window's worth (with Ctrl left and right), Ctrl+Home and
// Ctrl+End go to the top and the bottom, the arrows move or (Shift) extend; others nothing.
LRESULT keyDown(Grid& g, WPARAM key, LPARAM state) {
    bool shift = LOWORD(state) & 1, ctrl = LOWORD(state) & 2;
    switch (key) {
    case VK_PRIOR: ctrl ? hscroll(g, SB_PAGEUP, 0) : vscroll(g, SB_PAGEUP, 0); return 0;
    case VK_NEXT: ctrl ? hscroll(g, SB_PAGEDOWN, 0) : vscroll(g, SB_PAGEDOWN, 0); return 0;
    case VK_HOME:
        if (ctrl) scrollTo(g, 0, g.leftCol);
        return 0;
    case VK_END:
        if (ctrl) {
            // lastRow can still grow while the section is being read, so reading is finished
            // before jumping to it.
            waitComplete(g);
            scrollTo(g, g.lastRow, g.leftCol);
        }
        return 0;
    case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
        if (g.de->beginDraw) g.de->beginDraw(g.de);
        arrow(g, key, shift);
        if (g.de->endDraw) g.de->endDraw(g.de);
        SendMessage(GetParent(g.de->display), VWN_SELECTIONCHANGE, 1, 0);
        return 0;
    default: return 0;
    }
}

namespace {

void beginDraw(Grid& g) {
    if (g.de->beginDraw) g.de->beginDraw(g.de);
}
void endDraw(Grid& g) {
    if (g.de->endDraw) g.de->endDraw(g.de);
}

// Moves the end of a row or column selection to index: what leaves the range from the anchor
// is toggled off, what enters it toggled on.
void extendList(std::vector<Range>& list, DWORD anchor, DWORD& end, DWORD to) {
    DWORD oldLo = std::min(anchor, end), oldHi = std::max(anchor, end);
    DWORD newLo = std::min(anchor, to), newHi = std::max(anchor, to);
    // A 64-bit counter lets the loop end even when the upper bound is the largest DWORD.
    for (uint64_t i = std::min(oldLo, newLo); i <= std::max(oldHi, newHi); ++i) {
        bool wasIn = i >= oldLo && i <= oldHi, isIn = i >= newLo && i <= newHi;
        if (wasIn != isIn) toggleRange(list, DWORD(i));
    }
    end = to;
}

// A press that starts a selection: a cell, everything from the corner, or one column or row.
void clickCell(Grid& g, LONG x, LONG y) {
    WORD col;
    DWORD row;
    // Called while the mode and lists still describe the old selection, so it must come before
    // they are cleared; the call at the end shows the new one.
    showSelection(g);
    WORD hit = hitTest(g, x, y, &col, &row);
    g.colRanges.clear();
    g.rowRanges.clear();
    // The corner is tested before the column (1) and row (2) headings. It selects one cell range
    // from 0,0 to the last row and column, so reading has to finish first.
    if (hit & 4) {
        waitComplete(g);
        g.anchorRow = g.anchorCol = 0;
        g.endRow = g.lastRow;
        g.endCol = g.lastCol;
        g.mode = SEL_ALL | SEL_CELLS;
    } else if (hit & 1) {
        g.mode = SEL_COLUMNS;
        g.anchorCol = g.endCol = col;
        toggleRange(g.colRanges, col);
    } else if (hit & 2) {
        g.mode = SEL_ROWS;
        g.anchorRow = g.endRow = row;
        toggleRange(g.rowRanges, row);
    } else {
        g.mode = SEL_CELLS;
        g.anchorRow = g.endRow = row;
        g.anchorCol = g.endCol = col;
    }
    showSelection(g);
}

// The button held down over (x, y): scrolls when the point lies outside the window, then
// moves the end of the selection there; add (Ctrl) toggles single rows or columns and
// combines the two kinds.
void dragTo(Grid& g, LONG x, LONG y, bool add) {
    // A whole-sheet selection is not changed by dragging or by a Shift press.
    if (g.mode & SEL_ALL) return;
    bool scrolled = false;
    if (y > g.client.bottom && g.topRow < g.lastRow) {
        // The further out the pointer, the faster the scroll: 45 pixels below with rows of 20
        // moves 3 rows. The point is then pulled back inside so that hitTest finds a cell at the
        // edge.
        vscrollBy(g, int64_t((y - g.client.bottom) / std::max<LONG>(g.rowHeight, 1)) + 1);
        y = g.client.bottom - 1;
        scrolled = true;
    } else if (y < g.client.top && g.topRow > 0) {
        vscrollBy(g, -(int64_t((g.client.top - y) / std::max<LONG>(g.rowHeight, 1)) + 1));
        y = g.client.top + g.headHeight;
        scrolled = true;
    }
    if (x > g.client.right && g.leftCol < g.lastCol) {
        hscroll(g, SB_LINEDOWN, 0);
        x = g.client.right - 1;
        scrolled = true;
    } else if (x < g.client.left && g.leftCol > 0) {
        hscroll(g, SB_LINEUP, 0);
        x = g.client.left + g.headWidth;
        scrolled = true;
    }
    if (scrolled) {
        g.state |= GS_DRAGSCROLL;
        // The scrolled grid is painted before the selection on it changes.
        UpdateWindow(g.de->display);
    }
    WORD col;
    DWORD row;
    WORD hit = hitTest(g, x, y, &col, &row);
    if (g.mode & SEL_CELLS) {
        if (row == g.endRow && col == g.endCol) return;
        showSelection(g);
        g.endRow = row;
        g.endCol = col;
        showSelection(g);
        return;
    }
    showSelection(g);
    // Ctrl on a heading of the other kind switches kinds but keeps the first list. SEL_ADD marks
    // that both lists count: on the first switch the list being entered is emptied, on later ones
    // it is kept.
    if ((g.mode & SEL_COLUMNS) && add && (hit & 2) && !(hit & 4)) {
        if (!(g.mode & SEL_ADD)) g.rowRanges.clear();
        g.mode = SEL_ADD | SEL_ROWS;
        g.anchorRow = g.endRow = row;
        toggleRange(g.rowRanges, row);
    } else if ((g.mode & SEL_ROWS) && add && (hit & 1) && !(hit & 4)) {
        if (!(g.mode & SEL_ADD)) g.colRanges.clear();
        g.mode = SEL_ADD | SEL_COLUMNS;
        g.anchorCol = g.endCol = col;
        toggleRange(g.colRanges, col);
    } else if (g.mode & SEL_COLUMNS) {
        if (add) {
            g.anchorCol = g.endCol = col;
            toggleRange(g.colRanges, col);
        } else if (col != g.endCol) {
            // extendList updates a DWORD through a reference, while endCol is a WORD, hence the
            // local copy.
            DWORD end = g.endCol;
            extendList(g.colRanges, g.anchorCol, end, col);
            g.endCol = WORD(end);
        }
    } else if (g.mode & SEL_ROWS) {
        if (add) {
            g.anchorRow = g.endRow = row;
            toggleRange(g.rowRanges, row);
        } else if (row != g.endRow)
            extendList(g.rowRanges, g.anchorRow, g.endRow, row);
    }
    showSelection(g);
}

}  // namespace

LRESULT mouse(Grid& g, UINT msg, WPARAM w, LPARAM l) {
    // The casts through SHORT keep the sign: with the mouse captured, a pointer left of or above
    // the window gives negative coordinates, which dragTo relies on.
    LONG x = SHORT(LOWORD(l)), y = SHORT(HIWORD(l));
    // Bit 0x10 means a left press is selecting, 0x20 that the right button came first. Each press
    // checks the other's bit, so the button pressed first wins.
    bool selecting = g.mouse & 0x10;
    switch (msg) {
    case WM_MOUSEMOVE:
        if (!selecting) return 0;
        beginDraw(g);
        dragTo(g, x, y, false);
        endDraw(g);
        return 0;
    case WM_LBUTTONDOWN:
        g.mouse = BYTE((g.mouse | 0x01) & ~0x04);
        if (g.mouse & 0x20) return 0;  // the right button is held
        g.mouse |= 0x10;
        if (GetFocus() != g.de->display) SetFocus(g.de->display);
        SetCapture(g.de->display);
        g.drag |= GD_CAPTURED;
        beginDraw(g);
        // Shift extends from the existing anchor and wins over Ctrl. Ctrl toggles when rows or
        // columns are selected; over a cell selection it starts afresh like a plain press.
        if (w & MK_SHIFT) dragTo(g, x, y, false);
        else if (!(w & MK_CONTROL) || (g.mode & SEL_CELLS)) clickCell(g, x, y);
        else dragTo(g, x, y, true);
        endDraw(g);
        SendMessage(GetParent(g.de->display), VWN_SELECTIONCHANGE, 1, 0);
        return 0;
    case WM_LBUTTONUP:
        if (selecting) {
            beginDraw(g);
            dragTo(g, x, y, false);
            // Cleared after dragTo, which may set it again when the button is released outside the
            // window.
            g.state &= BYTE(~GS_DRAGSCROLL);
            endDraw(g);
            // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so the bit is cleared
            // first.
            g.drag &= BYTE(~GD_CAPTURED);
            ReleaseCapture();
            SendMessage(GetParent(g.de->display), VWN_SELECTIONCHANGE, 1, 0);
        }
        g.mouse &= BYTE(~(0x01 | 0x04 | 0x10));
        return 0;
    case WM_LBUTTONDBLCLK:
        g.mouse = BYTE((g.mouse & ~0x01) | 0x04);
        if (!(g.mouse & 0x20)) g.mouse |= 0x10;
        return 0;
    case WM_RBUTTONDOWN:
        g.mouse = BYTE((g.mouse | 0x02) & ~0x08);
        if (!selecting) g.mouse |= 0x20;
        return 0;
    case WM_RBUTTONUP:
        g.mouse &= BYTE(~(0x02 | 0x08 | 0x20));
        return 0;
    case WM_RBUTTONDBLCLK:
        g.mouse = BYTE((g.mouse & ~0x02) | 0x08);
        if (!selecting) g.mouse |= 0x20;
        return 0;
    default: return 0;
    }
}

// May return with the section unfinished, when reading is stopped or there is no readMeAhead;
// callers then go on with the lastRow known so far.
void waitComplete(Grid& g) {
    while (!(g.state & GS_COMPLETE) && !g.de->stopReading && g.de->readMeAhead) g.de->readMeAhead(g.de);
}

}  // namespace ss
