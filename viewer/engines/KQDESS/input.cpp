// Scrolling, thumbs, keys and the mouse.
#include <algorithm>

#include "grid.h"

namespace ss {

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

void scrollTo(Grid& g, DWORD row, WORD column) {
    row = std::min(row, g.lastRow);
    column = std::min(column, g.lastCol);
    if (row == g.topRow && column == g.leftCol) return;
    g.topRow = row;
    g.leftCol = column;
    InvalidateRect(g.de->display, nullptr, FALSE);
    setThumbs(g);
}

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

void vscroll(Grid& g, WORD code, WORD pos) {
    DWORD page = std::max<DWORD>(visibleRows(g), 1);
    DWORD top = g.topRow;
    switch (code) {
    case SB_LINEUP: top = top ? top - 1 : 0; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top = top > page ? top - page : 0; break;
    case SB_PAGEDOWN: top += page; break;
    case SB_THUMBPOSITION: top = DWORD(uint64_t(std::min<WORD>(pos, 4096)) * g.lastRow / 4096); break;
    default: return;
    }
    scrollTo(g, top, g.leftCol);
}

void hscroll(Grid& g, WORD code, WORD pos) {
    WORD page = visibleColumns(g);
    DWORD left = g.leftCol;
    switch (code) {
    case SB_LINEUP: left = left ? left - 1 : 0; break;
    case SB_LINEDOWN: ++left; break;
    case SB_PAGEUP: left = left > page ? left - page : 0; break;
    case SB_PAGEDOWN: left += page; break;
    case SB_THUMBPOSITION: left = DWORD(uint64_t(std::min<WORD>(pos, 4096)) * g.lastCol / 4096); break;
    default: return;
    }
    scrollTo(g, g.topRow, WORD(std::min<DWORD>(left, 0xFFFF)));
    if (code == SB_LINEUP || code == SB_LINEDOWN) UpdateWindow(g.de->display);
}

static void moveEnd(Grid& g, int64_t row, int64_t col, bool extend) {
    row = std::clamp<int64_t>(row, 0, g.lastRow);
    col = std::clamp<int64_t>(col, 0, g.lastCol);
    if (extend && (g.mode & SEL_CELLS) && !(g.mode & SEL_ALL)) {
        showSelection(g);
        g.endRow = DWORD(row);
        g.endCol = WORD(col);
        showSelection(g);
    } else
        selectRange(g, DWORD(row), WORD(col), DWORD(row), WORD(col));
    scrollIntoView(g, DWORD(row), WORD(col), 0);
    SendMessage(GetParent(g.de->display), SS_VWN_SELECTIONCHANGE, 1, 0);
}

LRESULT keyDown(Grid& g, WPARAM key, LPARAM state) {
    bool shift = LOWORD(state) & 1;
    int64_t r = shift ? g.endRow : g.anchorRow, c = shift ? g.endCol : g.anchorCol;
    if (!(g.mode & SEL_CELLS)) r = g.topRow, c = g.leftCol;
    int64_t page = std::max<DWORD>(visibleRows(g), 1);
    switch (key) {
    case VK_UP: --r; break;
    case VK_DOWN: ++r; break;
    case VK_LEFT: --c; break;
    case VK_RIGHT: case VK_TAB: ++c; break;
    case VK_PRIOR: r -= page; break;
    case VK_NEXT: r += page; break;
    case VK_HOME: c = 0; if (LOWORD(state) & 2) r = 0; break;
    case VK_END: c = g.lastCol; if (LOWORD(state) & 2) r = g.lastRow; break;
    default: return 0;
    }
    if (r > int64_t(g.lastRow) && !(g.state & 0x02) && g.de->readMeAhead) g.de->readMeAhead(g.de);
    moveEnd(g, r, c, shift);
    return 0;
}

LRESULT mouse(Grid& g, UINT msg, WPARAM w, LPARAM l) {
    LONG x = SHORT(LOWORD(l)), y = SHORT(HIWORD(l));
    WORD col;
    DWORD row;
    switch (msg) {
    case WM_LBUTTONDOWN: {
        WORD hit = hitTest(g, x, y, &col, &row);
        bool ctrl = w & MK_CONTROL, shift = w & MK_SHIFT;
        g.mouse |= 0x11;
        SetCapture(g.de->display);
        g.drag |= 0x04;
        if (hit & 4) {
            waitComplete(g);
            selectRange(g, 0, 0, g.lastRow, g.lastCol);
            g.mode = SEL_ALL | SEL_CELLS;
        } else if (hit & 1) {  // a column heading
            showSelection(g);
            if (!ctrl || !(g.mode & (SEL_COLUMNS | SEL_ROWS))) {
                g.rowRanges.clear();
                g.colRanges.clear();
                g.mode = SEL_COLUMNS;
            } else if (g.mode & SEL_ROWS)
                g.mode = SEL_ADD | SEL_ROWS | SEL_COLUMNS;
            if (!ctrl) g.colRanges.clear();
            toggleRange(g.colRanges, col);
            showSelection(g);
        } else if (hit & 2) {  // a row heading
            showSelection(g);
            if (!ctrl || !(g.mode & (SEL_COLUMNS | SEL_ROWS))) {
                g.rowRanges.clear();
                g.colRanges.clear();
                g.mode = SEL_ROWS;
            } else if (g.mode & SEL_COLUMNS)
                g.mode = SEL_ADD | SEL_ROWS | SEL_COLUMNS;
            if (!ctrl) g.rowRanges.clear();
            toggleRange(g.rowRanges, row);
            showSelection(g);
        } else if (shift && (g.mode & SEL_CELLS) && !(g.mode & SEL_ALL)) {
            showSelection(g);
            g.endRow = row;
            g.endCol = col;
            showSelection(g);
        } else
            selectRange(g, row, col, row, col);
        SendMessage(GetParent(g.de->display), SS_VWN_SELECTIONCHANGE, 1, 0);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!(g.mouse & 0x10) || !(g.mode & SEL_CELLS) || (g.mode & SEL_ALL)) return 0;
        if (y > g.client.bottom && g.topRow < g.lastRow) {
            vscroll(g, SB_LINEDOWN, 0);
            g.state |= 0x08;
            y = g.client.bottom - 1;
        } else if (y < g.client.top + g.headHeight && g.topRow > 0) {
            vscroll(g, SB_LINEUP, 0);
            g.state |= 0x08;
        }
        if (x > g.client.right && g.leftCol < g.lastCol) {
            hscroll(g, SB_LINEDOWN, 0);
            g.state |= 0x08;
            x = g.client.right - 1;
        }
        hitTest(g, x, y, &col, &row);
        if (row != g.endRow || col != g.endCol) {
            showSelection(g);
            g.endRow = row;
            g.endCol = col;
            showSelection(g);
        }
        return 0;
    case WM_LBUTTONUP:
        g.mouse &= BYTE(~0x11);
        g.state &= BYTE(~0x08);
        if (g.drag & 0x04) ReleaseCapture();
        g.drag &= BYTE(~0x04);
        return 0;
    default: return 0;
    }
}

void waitComplete(Grid& g) {
    while (!(g.state & 0x02) && !g.de->stopReading && g.de->readMeAhead) g.de->readMeAhead(g.de);
}

}  // namespace ss
