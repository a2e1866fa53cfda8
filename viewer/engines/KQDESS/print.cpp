// Printing: the pass over the sheet or the selection, one page at a time (columns across
// before rows down), and the primitives of a page: rules, shaded headings and cell text that
// may run into empty neighbours.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "grid.h"
#include "kq/vwopt.h"

namespace ss {
namespace {

// Prints a sheet or selection page by page, keeping its place between calls in a block held by the
// caller's record. passBegin fixes the bounds and lays out skipped pages without drawing; each
// drawPage call then has layPage fit columns and rows, draw headings and cells, add the rules and
// move the place on. Cells come before the vertical rules because printCell records which borders
// its text crosses. Rules and shading go through pens or a printer escape, chosen by printBegin
// for each page and released by printEnd.
constexpr int kPageColumns = 50;

#pragma pack(push, 2)
// The progress of a pass, kept in the caller's passBlock, so its 16-byte size must not change.
// Rows and columns are sheet indexes for a whole sheet; for a selection they count within it and
// go through selectedRow and selectedColumn.
struct PassBlock {
    WORD pages;     // pages done across, from 1
    WORD nextCol;   // first column of the next page
    WORD lastCol;   // of the pass
    WORD firstCol;  // of the pass
    DWORD nextRow;
    DWORD lastRow;  // of the pass
};
#pragma pack(pop)
static_assert(sizeof(PassBlock) == 16);

// Gives the fallback when the option can't be read, and otherwise looks only at the low word.
bool flag(Grid& g, WORD id, bool fallback) {
    DWORD v = fallback ? 1 : 0;
    if (g.de->getOption && !g.de->getOption(g.de, MAKELONG(id, VWOPT_CLASS), 0, &v)) v = fallback ? 1 : 0;
    return LOWORD(v) != 0;
}

HDC outDC(Grid& g) { return g.de->drawInfo ? g.de->drawInfo->outputDC : nullptr; }

// ---- primitives ----

LONG printBegin(Grid& g) {
    HDC dc = outDC(g);
    LONG dpi = LONG(std::max<DWORD>(g.passDpi, 1));
    LONG thick = std::max<LONG>(dpi * 32 / 1440, 1), thin = std::max<LONG>(dpi * 6 / 1440, 1);
    g.pens = PrintPens{};
    if (!dc || !flag(g, g.kind == 2 ? VWOPT_DBPRINTGRID : VWOPT_SSPRINTGRID, true)) return thick;
    if (g.de->drawInfo->outputKind == 1) {
        WORD esc = DRAWPATTERNRECT;
        // When the device supports the escape, rules are sent as filled rectangles and no pens are
        // made.
        if (Escape(dc, QUERYESCSUPPORT, sizeof esc, &esc, nullptr) > 0) {
            g.pens.escape = true;
            return thick;
        }
    }
    g.pens.thin = CreatePen(PS_SOLID, thin, RGB(0, 0, 0));
    g.pens.thick = CreatePen(PS_SOLID, thick, RGB(0, 0, 0));
    return thick;
}

void printEnd(Grid& g) {
    HDC dc = outDC(g);
    // A pen must be out of the context before it is deleted, so the earlier pen, or a stock one,
    // is selected first.
    if (dc && (g.pens.thin || g.pens.thick)) SelectObject(dc, g.pens.saved ? g.pens.saved : GetStockObject(BLACK_PEN));
    if (g.pens.thin) DeleteObject(g.pens.thin);
    if (g.pens.thick) DeleteObject(g.pens.thick);
    g.pens = PrintPens{};
}

void patternRect(Grid& g, LONG x, LONG y, LONG cx, LONG cy, WORD style, WORD pattern) {
    DWORD out = g.de->drawInfo->outputDpi ? g.de->drawInfo->outputDpi : g.passDpi;
    DWORD pass = std::max<DWORD>(g.passDpi, 1);
    // Converts from the pass resolution to the device's: 6 at 300 dpi becomes 12 at 600. The
    // 64-bit product avoids overflow, and sizes are held to at least 1 so that thin rules don't
    // vanish.
    auto scale = [&](LONG v) { return LONG(int64_t(v) * out / pass); };
    DRAWPATRECT r{{scale(x), scale(y)}, {std::max<LONG>(scale(cx), 1), std::max<LONG>(scale(cy), 1)}, style, pattern};
    Escape(outDC(g), DRAWPATTERNRECT, sizeof r, &r, nullptr);
}

// A rule of 6 (thin) or 32 (thick) twips from (x1, y1) to (x2, y2), horizontal or vertical.
void printRule(Grid& g, WORD weight, LONG x1, LONG y1, LONG x2, LONG y2) {
    HDC dc = outDC(g);
    if (!dc) return;
    if (g.pens.escape) {
        LONG w = std::max<LONG>(LONG(int64_t(g.passDpi) * weight / 1440), 1);
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        // The rectangle is centred on the line and lengthened at both ends so that corners close.
        // A vertical rule at x 100 from y 0 to 50 with width 6 becomes x 97, y -3, 6 wide and 56
        // high.
        LONG half = w / 2;
        LONG cx = x2 - x1, cy = y2 - y1;
        if (cx == 0) {
            x1 -= half;
            cx = w;
            y1 -= half;
            cy += w;
        } else {
            y1 -= half;
            cy = w;
            x1 -= half;
            cx += w;
        }
        patternRect(g, x1, y1, cx, cy, 0, 0);
        return;
    }
    HPEN want = weight >= 32 ? g.pens.thick : g.pens.thin;
    // Pens are switched only on a change of weight. Only the first switch saves the old object, so
    // that printEnd restores the context's own pen and not one of ours.
    if (want && want != g.pens.current) {
        HGDIOBJ old = SelectObject(dc, want);
        if (!g.pens.current) g.pens.saved = old;
        g.pens.current = want;
    }
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

void printHeading(Grid& g, const VWFONTSPEC& spec, const char* text, LONG left, LONG right, LONG top, LONG bottom,
                  LONG offset) {
    HDC dc = outDC(g);
    if (!dc) return;
    if (g.pens.escape) patternRect(g, left, top, right - left, bottom - top, 2, 15);
    FontSel f(g, dc, 0, VWFD_FORMAT, &spec);
    int n = int(std::strlen(text));
    LONG w = f.width(text, n);
    // Text that fits is centred; wider text starts at the left edge and is cut at the right by the
    // clip.
    LONG x = w < right - left ? left + (right - left - w) / 2 : left;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT clip{left, top, right, bottom};
    ExtTextOut(dc, x, top + offset, ETO_CLIPPED, &clip, text, UINT(n), nullptr);
}

// One cell of a page row. empty[k] tells which page columns hold no cell; a text that runs
// across the border left of page column k sets crossed[k], so that rule is left out.
void printCell(Grid& g, const VWFONTSPEC& spec, size_t k, WORD column, const CellRef& ref, const Columns& cols,
               size_t count, const std::vector<BYTE>& empty, std::vector<BYTE>& crossed, const std::vector<LONG>& xs,
               LONG top, LONG bottom, LONG offset) {
    HDC dc = outDC(g);
    CellText t;
    cellText(g.env, cols, column, ref.bytes, &t, true);
    if (!dc || !t.length) return;
    FontSel f(g, dc, t.attr, VWFD_FORMAT, &spec);
    // Space kept free in the column, an eighth of an inch or 37 pixels at 300 dpi, half of it on
    // the side the text is aligned to. layPage adds the same amount to each column width.
    LONG p = LONG(int64_t(g.passDpi) * 180 / 1440);
    LONG left = xs[k], right = xs[k + 1];
    std::string s(t.text, t.length);
    LONG w = f.width(s.data(), int(s.size()));
    // As on screen, a value that doesn't fit turns into # signs. A column of 200 with 37 of
    // padding and a # of 12 gets 163 / 12 = 13 of them.
    if (t.kind == CT_VALUE && w > right - left - p) {
        LONG hw = std::max<LONG>(f.width("#", 1), 1);
        s.assign(size_t(std::max<LONG>((right - left - p) / hw, 1)), '#');
        w = f.width(s.data(), int(s.size()));
        t.align = 1;
    }
    LONG x;
    switch (t.align) {
    case 1: x = right - p / 2 - w; break;
    case 2: x = left + (right - left - p / 2 - w) / 2; break;
    case 3: {
        x = left + p / 2;
        // Repeats the text only while another copy still fits, and keeps the single text if not
        // even one does.
        std::string fill;
        while (fill.size() < 1024 && f.width(fill.data(), int(fill.size())) + w <= right - left - p) fill += s;
        s = fill.empty() ? s : fill;
        break;
    }
    default: x = left + p / 2; break;
    }
    RECT clip{left, top, right, bottom};
    if (t.kind != CT_VALUE && t.align != 3) {
        // spill into empty neighbours, never past the page's fiftieth column
        size_t last = std::min(count, size_t(kPageColumns)) - 1;
        // With borders at 0, 100, 200 and 300, text from 18 to 248 in column 0 crosses 100 and 200
        // if columns 1 and 2 are empty, and the clip grows to 300. A filled cell or the page's
        // last column stops the spill, and the rest is cut.
        for (size_t n = k; x + w > xs[n + 1] && n < last && empty[n + 1]; ++n) {
            crossed[n + 1] = 2;
            clip.right = xs[n + 2];
        }
        for (size_t n = k; x < xs[n] && n > 0 && empty[n - 1]; --n) {
            crossed[n] = 2;
            clip.left = xs[n - 1];
        }
    }
    SetBkMode(dc, TRANSPARENT);
    // The screen's default text colour is printed as black; a cell's own colour is kept.
    SetTextColor(dc, t.colour == g.env.textColour ? RGB(0, 0, 0) : t.colour);
    ExtTextOut(dc, x, top + offset, ETO_CLIPPED, &clip, s.data(), UINT(s.size()), nullptr);
}

// An option that can't be read counts as 0.
DWORD option(Grid& g, WORD id) {
    DWORD v = 0;
    if (!g.de->getOption || !g.de->getOption(g.de, MAKELONG(id, VWOPT_CLASS), 0, &v)) return 0;
    return v;
}

// One page of the pass laid out, and drawn when there is an output context (without one it
// only moves the pass on); 1 when more pages follow.
LRESULT layPage(Grid& g, DEPASSREC* rec) {
    if (!rec || !rec->passBlock || !g.kind) return 0;
    auto* b = static_cast<PassBlock*>(rec->passBlock);
    bool grid = flag(g, g.kind == 2 ? VWOPT_DBPRINTGRID : VWOPT_SSPRINTGRID, true);
    bool headings = flag(g, g.kind == 2 ? VWOPT_DBPRINTHEADINGS : VWOPT_SSPRINTHEADINGS, true);
    g.passDpi = rec->dpi ? rec->dpi : 300;
    BYTE savedMode = g.mode;
    // The mode is changed for this page only and put back before the return.
    if (!g.passMapped) g.mode = 0;
    LONG t = printBegin(g);
    LONG top = LOWORD(rec->bodyTop) + t, left = LOWORD(rec->bodyLeft) + t;
    LONG bodyRight = SHORT(LOWORD(rec->bodyRight)), bodyBottom = SHORT(LOWORD(rec->bodyBottom));
    VWFONTSPEC spec{};
    // A missing or zero-size print font falls back to Arial, size 20.
    if (!g.de->getOption || !g.de->getOption(g.de, MAKELONG(VWOPT_PRINTFONT, VWOPT_CLASS), 0, &spec) || !spec.size) {
        spec = VWFONTSPEC{};
        std::strcpy(spec.face, "Arial");
        spec.size = 20;
    }
    // Measures used when no font can be obtained, so the layout still gets positive sizes.
    LONG fontHeight = 20, ave = 8, ascent = 16;
    if (g.de->getFont) {
        if (VWFONTINFO* f = g.de->getFont(g.de, VWFD_FORMAT, &spec)) {
            fontHeight = std::max<LONG>(f->lineHeight, 1);
            ave = std::max<LONG>(f->aveWidth, 1);
            ascent = f->ascent;
            if (g.de->releaseFont) g.de->releaseFont(g.de, f);
        }
    }
    (void)ascent;
    LONG margin = LONG(int64_t(g.passDpi) * 180 / 1440);
    LONG vmargin = std::max<LONG>(fontHeight / 3, 2);
    LONG headW = headings ? 15 * ave / 2 : 0;
    LONG rowH = fontHeight + vmargin;
    LONG offset = vmargin / 2;
    Columns cols = columnsOf(g);
    // Turns a column index of the pass into a sheet column; sheetRow does the same for rows.
    auto sheetCol = [&](WORD i) { return g.passMapped ? selectedColumn(g, i) : i; };
    auto sheetRow = [&](DWORD i) { return g.passMapped ? selectedRow(g, i) : i; };
    // the page's columns
    std::vector<LONG> xs{left + headW};
    std::vector<WORD> pageCols;
    LONG room = bodyRight - left;
    for (DWORD c = b->nextCol; c <= b->lastCol && pageCols.size() < size_t(kPageColumns); ++c) {
        LONG w = LONG(columnChars(cols, sheetCol(WORD(c)))) * ave * 3 / 2 + margin;
        // The first column is taken even if it is wider than the page. Otherwise a very wide
        // column would leave the page empty and the pass would never move on.
        if (!pageCols.empty() && xs.back() + w > left + room) break;
        pageCols.push_back(WORD(c));
        xs.push_back(xs.back() + w);
    }
    size_t n = pageCols.size();
    LONG y = top;
    LONG right = xs.back();
    std::vector<LONG> rowTops;
    std::vector<std::vector<BYTE>> crossedRows;
    if (headings) {
        for (size_t k = 0; k < n; ++k) {
            CellText ht;
            cellText(g.env, cols, sheetCol(pageCols[k]), nullptr, &ht, false);
            printHeading(g, spec, ht.text, xs[k], xs[k + 1], y, y + rowH, offset);
        }
        if (headW) printHeading(g, spec, "", left, left + headW, y, y + rowH, offset);
        y += rowH;
        if (grid) printRule(g, 6, left, y, right, y);
    }
    LONG bodyTopY = y;
    CellRef* ref = new CellRef;
    DWORD row = b->nextRow;
    bool endOfPass = false;
    std::vector<BYTE> empty(n + 1), crossed(n + 2);
    for (;;) {
        // At least one row is placed however low the page is, again so that each page makes
        // progress.
        if (y + rowH > bodyBottom && !rowTops.empty()) break;
        DWORD sr = sheetRow(row);
        if (headings) {
            char num[16];
            std::snprintf(num, sizeof num, "%lu", (unsigned long)sr + 1);
            printHeading(g, spec, num, left, left + headW, y, y + rowH, offset);
        }
        std::vector<bool> has(n);
        // All columns are tested before any is drawn, since printCell needs to know which
        // neighbours on both sides are empty. The cells are looked up again afterwards because the
        // one ref has been overwritten.
        for (size_t k = 0; k < n; ++k) {
            has[k] = findCell(g, sr, sheetCol(pageCols[k]), *ref);
            empty[k] = has[k] ? 0 : 1;
        }
        std::fill(crossed.begin(), crossed.end(), 0);
        for (size_t k = 0; k < n; ++k)
            if (has[k] && findCell(g, sr, sheetCol(pageCols[k]), *ref))
                printCell(g, spec, k, sheetCol(pageCols[k]), *ref, cols, n, empty, crossed, xs, y, y + rowH, offset);
        rowTops.push_back(y);
        crossedRows.push_back(crossed);
        y += rowH;
        if (row >= b->lastRow) {
            endOfPass = true;
            break;
        }
        ++row;
        // Rules only between rows: when no further row fits, the closing line below the table
        // serves instead.
        if (grid && y + rowH <= bodyBottom) printRule(g, 6, left, y, right, y);
    }
    delete ref;
    unlockColumns(g);
    if (grid) {
        // column borders in runs, broken where a text runs across
        for (size_t k = 1; k < n; ++k) {
            size_t i = 0;
            while (i < rowTops.size()) {
                while (i < rowTops.size() && crossedRows[i][k]) ++i;
                size_t j = i;
                while (j < rowTops.size() && !crossedRows[j][k]) ++j;
                // Each run covers consecutive rows whose border is not crossed, and the first one
                // starts at the top to include the heading. If only row 2 of rows 0 to 4 is
                // crossed, the rule covers rows 0 to 1 and then 3 to 4.
                if (j > i) printRule(g, 6, xs[k], i == 0 ? top : rowTops[i], xs[k], rowTops[j - 1] + rowH);
                i = j;
            }
        }
        bool lastPageCol = pageCols.empty() || pageCols.back() >= b->lastCol;
        bool firstPageCol = !pageCols.empty() && pageCols.front() == b->firstCol;
        // The outer edges are thick only where the page's edge is also the edge of the pass; edges
        // that continue on another page stay thin.
        bool firstRow = b->nextRow == g.passFirstRow;
        if (headW) printRule(g, 6, left + headW, top, left + headW, y);
        printRule(g, firstRow ? 32 : 6, left, top, right, top);
        printRule(g, lastPageCol ? 32 : 6, right, top, right, y);
        printRule(g, endOfPass ? 32 : 6, left, y, right, y);
        printRule(g, firstPageCol ? 32 : 6, left, top, left, y);
    }
    (void)bodyTopY;
    rec->drawn[0] = LOWORD(rec->bodyTop);
    rec->drawn[1] = LOWORD(rec->bodyLeft);
    // The bottom reported is where the rows really ended, not the bottom of the body.
    rec->drawn[2] = y;
    rec->drawn[3] = LOWORD(rec->bodyRight);
    bool more;
    // While columns remain, nextRow stays put, so the next page shows the same rows farther right.
    if (!pageCols.empty() && pageCols.back() < b->lastCol) {
        b->nextCol = WORD(pageCols.back() + 1);
        more = true;
    } else {
        // Counted once for each band of rows, after its last columns. The next band starts again
        // at firstCol, with row being the first one not yet drawn.
        ++b->pages;
        b->nextCol = b->firstCol;
        b->nextRow = endOfPass ? row : row;
        more = !endOfPass;
    }
    g.mode = savedMode;
    printEnd(g);
    return more ? 1 : 0;
}

}  // namespace

// Sets up the pass block and returns 0 when there is nothing to print. It must run before
// drawPage, which relies on the bounds and page counters set here.
LRESULT passBegin(Grid& g, DEPASSREC* rec) {
    if (!rec || !rec->passBlock || !g.kind) return 0;
    auto* b = static_cast<PassBlock*>(rec->passBlock);
    *b = PassBlock{};
    b->pages = 1;
    DWORD r0 = 0, r1;
    WORD c0 = 0, c1;
    g.passMapped = !rec->whole;
    if (rec->whole) {
        // Comes before lastRow and lastCol are read, as they become the bounds of the pass.
        waitComplete(g);
        r1 = g.lastRow;
        c1 = g.lastCol;
    } else if (!selectionBounds(g, &r0, &r1, &c0, &c1))
        return 0;
    Block cut = clipToCells(g, Block{r0, r1, c0, c1, g.passMapped});
    g.passFirstRow = cut.r0;
    b->firstCol = b->nextCol = cut.c0;
    b->lastCol = cut.c1;
    b->nextRow = cut.r0;
    b->lastRow = cut.r1;
    // a page range: the pages before its first are laid out undrawn; none left, no pass
    g.passPage = 1;
    g.passToPage = 0;
    if (option(g, VWOPT_PRINTRANGE) == 3) {
        DWORD from = std::max<DWORD>(option(g, VWOPT_PRINTFROMPAGE), 1), to = option(g, VWOPT_PRINTTOPAGE);
        // A last page of 0 means no upper limit; a range that ends before it starts prints
        // nothing.
        if (to && to < from) return 0;
        DEDRAWINFO* draw = g.de->drawInfo;
        HDC dc = draw ? draw->outputDC : nullptr;
        // Without an output context layPage only moves the pass on. The context is put back before
        // any return.
        if (draw) draw->outputDC = nullptr;
        bool more = true;
        // Starting from page 3 lays out two pages and leaves passPage at 3.
        for (; more && g.passPage < from; ++g.passPage) more = layPage(g, rec) == 1;
        if (draw) draw->outputDC = dc;
        if (!more) return 0;
        g.passToPage = to;
    }
    return 1;
}

LRESULT drawPage(Grid& g, DEPASSREC* rec) {
    if (!rec || !outDC(g) || !g.kind) return 0;
    LRESULT more = layPage(g, rec);
    // the page range's last page ends the pass
    return g.passToPage && g.passPage++ >= g.passToPage ? 0 : more;
}

// Requests device mapping for the page, so the layout works in device pixels.
LRESULT pageSetup(Grid&, DEPASSREC* rec) {
    if (rec) rec->mapping = DEPM_DEVICE;
    return 1;
}

}  // namespace ss
