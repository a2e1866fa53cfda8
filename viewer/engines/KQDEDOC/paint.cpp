// The line painter: text runs with ExtTextOut, field texts, embedded graphics with their
// frames, and table rows with their cells and borders.
#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "doc.h"

namespace doc {

namespace {

// Draws one laid-out line at a time. paintLine picks the line table of a chunk or of a table cell,
// copies the line and its runs and hands them to a LinePainter. That either walks the bytes of the
// runs, gathering characters in TextOut until a token or a change of colour flushes them, or
// paints a table row, whose cells come back through paintLine with a CellState. Row borders follow
// the cells. Layout units become output pixels through toScreen. The output DC is shared, so code
// that disturbs its font or colours has to set them again.
constexpr size_t PENDING_MAX = 100;

// Null without drawInfo; paintLine then draws nothing and returns 0.
HDC outDC(Doc& d) { return d.de->drawInfo ? d.de->drawInfo->outputDC : nullptr; }

// Expects s from 0 to 255, which the callers clamp. For black it is the amount of ink: 0 gives
// white, 64 gives grey 191, 255 gives black. Other colours are multiplied by s / 255, so a
// component of 200 at 128 becomes 100.
COLORREF shadeColour(COLORREF c, int s) {
    if (c == 0) return RGB(255 - s, 255 - s, 255 - s);
    return RGB(GetRValue(c) * s / 255, GetGValue(c) * s / 255, GetBValue(c) * s / 255);
}

void fillBox(HDC dc, LONG x, LONG y, LONG w, LONG h, COLORREF colour) {
    // Empty boxes are dropped here, so callers such as paintGraphic can pass a border of width 0
    // without testing it.
    if (w <= 0 || h <= 0) return;
    HBRUSH b = CreateSolidBrush(colour);
    HGDIOBJ old = SelectObject(dc, b);
    PatBlt(dc, x, y, w, h, PATCOPY);
    // The brush has to leave the DC before it is deleted, as GDI does not delete a selected
    // object.
    SelectObject(dc, old);
    DeleteObject(b);
}

void dottedBox(Doc& d, HDC dc, LONG x, LONG y, LONG w, LONG h) {
    // The dotted brush belongs to the Doc and is only borrowed, so it is not deleted here; without
    // it nothing is drawn.
    if (!d.dotted || w <= 0 || h <= 0) return;
    HGDIOBJ old = SelectObject(dc, d.dotted);
    PatBlt(dc, x, y, w, h, PATCOPY);
    SelectObject(dc, old);
}

// A border of a cell: width in twips, colour, flags; `none` when suppressed by a join.
struct Border {
    LONG width = 0;
    COLORREF colour = 0;
    WORD flags = 0;
    bool present = false;  // any of its bytes is set
    bool none = false;
};

// `which` is 0 left, 1 right, 2 top, 3 bottom. A cell record holds its width at +0, join bits at
// +2, shade at +3 and four borders of 8 bytes from +5, so the top border starts at 5 + 2 * 8 =
// +21. A missing record or a cell past the count at +24 gives a suppressed border.
Border borderOf(const BYTE* rec, WORD cell, int which) {
    Border b;
    if (!rec || cell >= le::get16(rec + 24)) {
        b.none = true;
        return b;
    }
    const BYTE* c = rec + CHTABLEROW_HEAD + size_t(cell) * CHTABLECELL_SIZE;
    const BYTE* p = c + 5 + which * 8;
    b.width = le::get16(p);
    b.colour = le::get32(p + 2) & 0x00FFFFFF;
    b.flags = le::get16(p + 6);
    for (int i = 0; i < 8; ++i) b.present |= p[i] != 0;
    static const BYTE kJoin[4] = {0x01, 0x02, 0x04, 0x08};
    if (c[2] & kJoin[which]) b.none = true;
    return b;
}

// Decides which of two borders sharing an edge is drawn: one that is not suppressed, then one with
// any byte set, then one with flag 0x40, then the wider. So width 20 with 0x40 beats width 60
// without it. Equal borders give b. The result refers to an argument and must not outlive it.
const Border& stronger(const Border& a, const Border& b) {
    if (a.none && !b.none) return b;
    if (b.none) return a;
    if (a.present != b.present) return a.present ? a : b;
    if ((a.flags & 0x40) != (b.flags & 0x40)) return (a.flags & 0x40) ? a : b;
    return a.width > b.width ? a : b;
}

LONG borderPx(Doc& d, const Border& b) {
    if (b.none || b.width == 0) return 1;
    LONG v = d.toScreen(d.px(b.width));
    return std::max<LONG>(1, v);
}

// One rule: horizontal when `horizontal`, from (x, y) along `length`.
void drawRule(Doc& d, HDC dc, const Border& b, LONG x, LONG y, LONG length, bool horizontal, bool printing) {
    if (b.none || length <= 0) return;
    // A border without width is only a dotted guide on the screen and leaves no trace on paper.
    if (b.width == 0) {
        if (printing) return;
        if (horizontal) dottedBox(d, dc, x, y, length, 1);
        else dottedBox(d, dc, x, y, 1, length);
        return;
    }
    LONG w = borderPx(d, b);
    if (b.flags & 0x02) {
        // Flag 0x02 is a double rule: line, gap and line of a third each. With w = 7 a third is 2,
        // so the lines start at 0 and 4 and the rule takes 6 pixels; below 3 pixels it is widened
        // to 3.
        LONG third = std::max<LONG>(1, (std::max<LONG>(w, 3) / 3));
        for (int i = 0; i < 2; ++i) {
            LONG off = i * 2 * third;
            if (horizontal) fillBox(dc, x, y + off, length, third, b.colour);
            else fillBox(dc, x + off, y, third, length, b.colour);
        }
        return;
    }
    if (horizontal) fillBox(dc, x, y, length, w, b.colour);
    else fillBox(dc, x, y, w, length, b.colour);
}

// The pixels drawRule covers across the rule. The two must agree, double rules included (7 becomes
// 6, 1 becomes 3), because junction boxes and the ends of neighbouring rules are placed by this
// width.
LONG ruleWidth(Doc& d, const Border& b) {
    if (b.none) return 0;
    if (b.width == 0) return 1;
    LONG w = borderPx(d, b);
    return (b.flags & 0x02) ? std::max<LONG>(3, w / 3 * 3) : w;
}

// Boundaries of a row's cells in output pixels from the row's x.
std::vector<LONG> boundaries(Doc& d, const BYTE* rec) {
    std::vector<LONG> out;
    if (!rec) return out;
    LONG sum = 0;
    out.push_back(0);
    for (WORD c = 0; c < le::get16(rec + 24); ++c) {
        // The running sum is converted, not each width, so rounding errors do not add up along the
        // row. A row of n cells gives n + 1 boundaries, the first 0.
        sum += le::get16(rec + CHTABLEROW_HEAD + size_t(c) * CHTABLECELL_SIZE);
        out.push_back(d.toScreen(d.px(sum)));
    }
    return out;
}

// The cell whose left boundary is b (index), for vertical rules: the left border of the cell
// starting there competes with the right border of the cell ending there.
Border verticalAt(const BYTE* rec, size_t i, size_t count) {
    Border left = i > 0 ? borderOf(rec, static_cast<WORD>(i - 1), 1) : Border{};
    Border right = i < count ? borderOf(rec, static_cast<WORD>(i), 0) : Border{};
    // The outer edges have only one cell beside them, so nothing competes there.
    if (i == 0) return right;
    if (i == count) return left;
    return stronger(left, right);
}

// Where a horizontal rule meets the vertical rules at a cell boundary: one box with single
// rules; with a double rule on either side, boxes of a third of each width, so that the gap
// of a double rule stays open where the other rule's lines do not cross it.
void paintJunction(HDC dc, LONG x, LONG y, LONG w, LONG h, const Border& v, const Border& hr, bool up, bool left,
                   bool right) {
    bool vd = v.flags & 0x02, hd = hr.flags & 0x02;
    if (!vd && !hd) {
        fillBox(dc, x, y, w, h, v.colour);
        return;
    }
    // Columns and rows: [start, size, is a line (not a gap)].
    struct Band {
        LONG at, size;
        bool line;
    };
    std::vector<Band> cols, rows;
    // A double rule splits the box in three, the last band taking any remainder. With w = 6 the
    // columns are 0-1 line, 2-3 gap, 4-5 line.
    if (vd) {
        LONG t = w / 3;
        cols = {{0, t, true}, {t, t, false}, {2 * t, w - 2 * t, true}};
    } else {
        cols = {{0, w, true}};
    }
    if (hd) {
        LONG t = h / 3;
        rows = {{0, t, true}, {t, t, false}, {2 * t, h - 2 * t, true}};
    } else {
        rows = {{0, h, true}};
    }
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < cols.size(); ++c) {
            bool fill;
            if (rows[r].line && cols[c].line) fill = true;
            else if (rows[r].line) fill = !hd ? (left || right) : r == 0 ? !up : false;  // a vertical gap
            else if (cols[c].line) fill = !vd ? true : c == 0 ? !left : !right;       // a horizontal gap
            else fill = false;
            if (rows[r].line && !cols[c].line && hd && r + 1 == rows.size()) fill = false;  // this row's rule goes on below
            if (fill) fillBox(dc, x + cols[c].at, y + rows[r].at, cols[c].size, rows[r].size, cols[c].line ? v.colour : hr.colour);
        }
}

// Flag 1 means printing; flag 2 leaves the row above out, so the top edge comes from this row's
// borders alone. Otherwise this row also draws the bottom borders of the row above, since only a
// last row draws its own.
void paintRowBorders(Doc& d, HDC dc, LONG x, LONG y, LONG height, WORD flags, const RowFormat& rf, const RowFormat& prev) {
    const BYTE* rec = rf.rec;
    if (!rec) return;
    bool printing = flags & 1;
    const BYTE* above = (flags & 2) ? nullptr : prev.rec;
    size_t count = le::get16(rec + 24);
    std::vector<LONG> here = boundaries(d, rec), there = boundaries(d, above);
    LONG rowX = x + d.toScreen(le::gets32(rec + 18));
    LONG aboveX = above ? x + d.toScreen(le::gets32(above + 18)) : rowX;
    Border bottomLast;
    if (rf.lastRow)
        for (size_t c = 0; c < count; ++c) bottomLast = stronger(bottomLast, borderOf(rec, static_cast<WORD>(c), 3));
    // The closing rule lies inside the row's height, so the vertical rules must stop short of it:
    // height 20 with a 3 pixel rule leaves a body of 17.
    LONG bottomH = rf.lastRow ? ruleWidth(d, bottomLast) : 0;
    LONG body = height - bottomH;
    // The top edge: segments of the stronger of the row above's bottom and this row's top.
    std::vector<LONG> edges;
    // The boundaries of both rows together cut the top edge so that neither row changes cell
    // within a segment. Cells ending at 100 and 200 under cells ending at 150 and 200 give 0-100,
    // 100-150 and 150-200.
    for (LONG b : here) edges.push_back(rowX + b);
    for (LONG b : there) edges.push_back(aboveX + b);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Intervals are half open: a boundary belongs to the cell on its right. -1 means the row has
    // no cell there.
    auto cellAt = [&](const std::vector<LONG>& bs, LONG origin, LONG px) -> int {
        for (size_t i = 0; i + 1 < bs.size(); ++i)
            if (px >= origin + bs[i] && px < origin + bs[i + 1]) return static_cast<int>(i);
        return -1;
    };
    std::vector<Border> seg(edges.empty() ? 0 : edges.size() - 1);
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        LONG a = edges[i];
        int mine = cellAt(here, rowX, a), theirs = above ? cellAt(there, aboveX, a) : -1;
        // Where a row does not reach, its side counts as suppressed and the other row's border
        // wins.
        Border top = mine >= 0 ? borderOf(rec, static_cast<WORD>(mine), 2) : Border{0, 0, 0, false, true};
        Border bottom = theirs >= 0 ? borderOf(above, static_cast<WORD>(theirs), 3) : Border{0, 0, 0, false, true};
        seg[i] = stronger(top, bottom);
    }
    // This row's vertical rules, centred on each boundary.
    std::vector<Border> vert(here.size());
    std::vector<LONG> vw(here.size());
    for (size_t k = 0; k < here.size(); ++k) {
        vert[k] = verticalAt(rec, k, count);
        vw[k] = ruleWidth(d, vert[k]);
    }
    // Only a vertical rule with real width gets a junction box; a dotted or suppressed one lets
    // the horizontal rules run through.
    auto junctionAt = [&](LONG px) -> int {
        for (size_t k = 0; k < here.size(); ++k)
            if (rowX + here[k] == px && !vert[k].none && vert[k].width) return static_cast<int>(k);
        return -1;
    };
    // Horizontal segments of the top edge, leaving the junction boxes out.
    for (size_t i = 0; i < seg.size(); ++i) {
        LONG a = edges[i], b = edges[i + 1];
        int ka = junctionAt(a), kb = junctionAt(b);
        // These ends must match the box that starts at boundary - w / 2. For a boundary at 100 and
        // w = 3 the box covers 99 to 101, so the left segment stops before 99 and the right one
        // starts at 102.
        if (ka >= 0) a = a - vw[ka] / 2 + vw[ka];
        if (kb >= 0) b = b - vw[kb] / 2;
        drawRule(d, dc, seg[i], a, y, b - a, true, printing);
    }
    for (size_t k = 0; k < here.size(); ++k) {
        const Border& v = vert[k];
        LONG w = vw[k], bx = rowX + here[k], jx = bx - w / 2;
        const Border none{0, 0, 0, false, true};
        const Border* left = &none;
        const Border* right = &none;
        for (size_t i = 0; i < seg.size(); ++i) {
            // The segments touching this boundary on either side; at the ends of the edge one of
            // them stays suppressed.
            if (edges[i + 1] == bx) left = &seg[i];
            if (edges[i] == bx) right = &seg[i];
        }
        const Border& h = stronger(*left, *right);
        bool junction = !v.none && v.width && !h.none && h.width;
        // The vertical rule starts below the box. Without a junction hh is 0 and the rule itself
        // fills the room the horizontal segments left.
        LONG hh = junction ? ruleWidth(d, h) : 0;
        drawRule(d, dc, v, jx, y + hh, body - hh, false, printing);
        if (!junction) continue;
        bool up = false;
        if (above)
            for (size_t j = 0; j < there.size(); ++j)
                if (aboveX + there[j] == bx) {
                    Border u = verticalAt(above, j, le::get16(above + 24));
                    up = !u.none && u.width;
                }
        paintJunction(dc, jx, y, w, hh, v, h, up, !left->none && left->width, !right->none && right->width);
    }
    // The table's bottom rule inside its last row.
    if (rf.lastRow) {
        // Each cell draws its own bottom border here, while the room kept for them was measured
        // from the strongest.
        for (size_t i = 0; i + 1 < here.size(); ++i) {
            Border b = borderOf(rec, static_cast<WORD>(i), 3);
            drawRule(d, dc, b, rowX + here[i], y + body, here[i + 1] - here[i], true, printing);
        }
    }
}

// Draws the top borders alone, with no regard to the row above and no junctions. paintText uses it
// for a row line that carries a page break.
void paintRowTop(Doc& d, HDC dc, LONG x, LONG y, WORD flags, const RowFormat& rf) {
    if (!rf.rec) return;
    std::vector<LONG> here = boundaries(d, rf.rec);
    LONG rowX = x + d.toScreen(le::gets32(rf.rec + 18));
    for (size_t i = 0; i + 1 < here.size(); ++i)
        drawRule(d, dc, borderOf(rf.rec, static_cast<WORD>(i), 2), rowX + here[i], y, here[i + 1] - here[i], true, flags & 1);
}

// Needs a buffer of 1140 bytes, since the frame is written at +1132. Sizes at +12 (height) and +16
// (width) and the border widths from +36 are in twips. Returns the advance in output pixels,
// borders included.
LONG paintGraphic(Doc& d, HDC dc, BYTE* rec, LONG x, LONG baseline, WORD flags) {
    auto border = [&](int i) {
        LONG w = le::get16(rec + 36 + i * 8);
        // A border that exists keeps at least one pixel, however small the scale.
        return w ? std::max<LONG>(1, d.toScreen(d.px(w))) : 0;
    };
    LONG bl = border(0), br = border(1), bt = border(2), bb = border(3);
    LONG h = d.toScreen(d.px(le::gets32(rec + 12)));
    LONG w = d.toScreen(d.px(le::gets32(rec + 16)));
    SHORT left = static_cast<SHORT>(x + bl), right = static_cast<SHORT>(left + w);
    // The outer edge of the bottom border sits on the baseline: with baseline 200, bb 2 and h 50
    // the picture spans 148 to 198.
    SHORT bottom = static_cast<SHORT>(baseline - bb), top = static_cast<SHORT>(bottom - h);
    SHORT frame[4] = {left, top, right, bottom};
    std::memcpy(rec + 1132, frame, sizeof frame);
    if (d.mode != 1) {
        // SendMessage returns only when the window has handled the message, so the record may live
        // on the caller's stack.
        SendMessage(GetParent(d.de->display), VWM_DRAWGRAPHIC, 0, reinterpret_cast<LPARAM>(rec));
    } else {
        // Draft: a box marks the place.
        if (!bl) bl = 1;
        if (!br) br = 1;
        if (!bt) bt = 1;
        if (!bb) bb = 1;
    }
    (void)flags;
    // The side strips take in the corners, and the top and bottom strips span only the picture's
    // width, so no strip overlaps another.
    fillBox(dc, left - bl, top - bt, bl, h + bt + bb, 0);
    fillBox(dc, right, top - bt, br, h + bt + bb, 0);
    fillBox(dc, left, top - bt, w, bt, 0);
    fillBox(dc, left, bottom, w, bb, 0);
    return bl + w + br;
}

// Collects characters with their laid-out widths and draws them in one call. startX is taken from
// x at the first character, so pending text must be flushed before x, the font or the colours
// change.
struct TextOut {
    Doc& d;
    HDC dc;
    LONG x = 0, baseline = 0;
    char text[PENDING_MAX + 8];
    int dx[PENDING_MAX + 8];
    size_t n = 0;
    LONG startX = 0;
    void put(BYTE c, LONG w) {
        if (n == 0) startX = x;
        text[n] = static_cast<char>(c);
        dx[n] = static_cast<int>(w);
        ++n;
        x += w;
        // Flushes at the 101st character, within the 108 places of the arrays.
        if (n > PENDING_MAX) flush();
    }
    void flush() {
        if (!n) return;
        // The explicit widths make the text advance exactly as x did, whatever widths the output
        // font has itself.
        ExtTextOut(dc, startX, baseline, 0, nullptr, text, static_cast<UINT>(n), dx);
        n = 0;
    }
};

void paintCell(Doc& d, HDC dc, int chunk, LONG x, LONG y, WORD flags, WORD cell, CellState& cs, const BYTE* rec,
               LONG rowX, LONG rowHeight, const Run& run) {
    // The local le does not hide the namespace: a name before :: is looked up only among
    // namespaces and types.
    LONG le, re;
    cellEdges(rec, cell, le, re);
    LONG gap = rec ? le::gets16(rec + 8) : 0;
    if (rec && cell < le::get16(rec + 24)) {
        WORD shade = le::get16(rec + CHTABLEROW_HEAD + size_t(cell) * CHTABLECELL_SIZE + 3);
        // Shade 0 leaves the background alone. The fill has to come before the cell's text, which
        // it would otherwise cover.
        if (shade)
            fillBox(dc, x + d.toScreen(rowX + d.px(le)), y, d.toScreen(d.px(re - le)), rowHeight,
                    shadeColour(0, std::min<WORD>(shade, 255)));
    }
    LONG saveL = d.leftLimit, saveR = d.rightLimit;
    // The limits are narrowed to the cell, less the gap on both sides, before its line table is
    // fetched, and put back at the end for the lines that follow.
    d.leftLimit = rowX + d.px(le + gap);
    d.rightLimit = rowX + d.px(re - gap);
    // paintLine finds the cell's table again by chunk and this key, so it must be set before
    // cellTable is called.
    cs.cellKey = run.start;
    cs.cell = cell;
    LineTable& t = cellTable(d, chunk, cs);
    LONG yy = y;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        LONG h = d.toScreen(t.lines[i].height);
        // Lines that would pass the row's bottom are dropped, but the first is painted even if it
        // is too tall. In a row of 30 with lines of 12, the third would end at 36 and is left out.
        if (i > 0 && yy + h > y + rowHeight) break;
        paintLine(d, chunk, static_cast<WORD>(i), x, yy, flags, &cs);
        yy += h;
    }
    d.leftLimit = saveL;
    d.rightLimit = saveR;
}

}  // namespace

void paintTableRule(Doc& d, HDC dc, LONG x, LONG y, WORD flags, const RowFormat& rf) { paintRowTop(d, dc, x, y, flags, rf); }

void setTextColours(Doc& d, HDC dc) {
    SetTextColor(dc, d.textColour);
    SetBkColor(dc, d.background);
    SetBkMode(dc, TRANSPARENT);
    // TextOut passes the baseline as y, which is right only with this alignment.
    SetTextAlign(dc, TA_BASELINE);
    SelectObject(dc, GetStockObject(BLACK_PEN));
}

namespace {

std::vector<Run> runsOf(const LineTable& t, const Line& line) {
    // Both ends are clamped to the table. The result is a copy, so paintLine can fetch the
    // previous chunk's table without holding on to this one.
    return std::vector<Run>(t.runs.begin() + std::min<size_t>(line.firstRun, t.runs.size()),
                            t.runs.begin() + std::min<size_t>(line.firstRun + line.runCount, t.runs.size()));
}

LONG paintRuns(Doc& d, HDC dc, int chunk, const Line& line, const std::vector<Run>& runs, LONG x0, LONG y, WORD flags);

}  // namespace

// Returns the height in layout units, which callers still have to scale, or 0 when there is no
// such line, cell table or DC.
LONG paintLine(Doc& d, int chunk, WORD lineIndex, LONG x0, LONG y, WORD flags, CellState* cs) {
    HDC dc = outDC(d);
    LineTable* tp;
    if (cs) {
        auto it = d.cells.find({chunk, cs->cellKey});
        if (it == d.cells.end()) return 0;
        tp = &it->second;
    } else {
        tp = &lineTable(d, chunk);
    }
    if (lineIndex >= tp->lines.size() || !dc) return 0;
    const Line line = tp->lines[lineIndex];
    std::vector<Run> runs = runsOf(*tp, line);
    if (!cs && (line.flags & LF_CUT)) return line.height;  // painted by the line that continues it
    if (!cs && (line.flags & LF_CONT) && chunk > 0) {
        // The row begins with the previous chunk's cut line, placed by this line's x and baseline.
        const LineTable& prev = lineTable(d, chunk - 1);
        if (!prev.lines.empty() && (prev.lines.back().flags & LF_CUT)) {
            Line cut = prev.lines.back();
            std::vector<Run> cutRuns = runsOf(prev, cut);
            // With the same x and ascent both parts share one baseline, and each run keeps its own
            // offset within the row.
            cut.x = line.x;
            cut.ascent = line.ascent;
            paintRuns(d, dc, chunk - 1, cut, cutRuns, x0, y, flags);
        }
    }
    return paintRuns(d, dc, chunk, line, runs, x0, y, flags);
}

namespace {

// One laid-out line painted run by run: the painter keeps the font, the pending text and the
// annotation colours while each token kind has its own method.
class LinePainter {
public:
    LinePainter(Doc& d, HDC dc, int chunk, const Line& line, const std::vector<Run>& runs, LONG x0, LONG y, WORD flags)
        : d_(d), dc_(dc), chunk_(chunk), line_(line), runs_(runs), x0_(x0), y_(y), flags_(flags), spec_(line.font),
          // Printed text advances by the formatting device's widths, as it was laid out.
          device_((d.more & DM_PRINTING) ? d.fontDevice : 2), f_(getFont(d, device_, spec_)),
          baseline_(y + d.toScreen(line.ascent)), out_{d, dc, 0, 0, {}, {}, 0, 0}, italic_(spec_.style & 2) {
        setTextColours(d, dc);
        if (d.de->selectFont) d.de->selectFont(d.de, f_);
    }
    ~LinePainter() { releaseFont(d_, f_); }
    LinePainter(const LinePainter&) = delete;
    LinePainter& operator=(const LinePainter&) = delete;

    LONG paint() {
        // A row line that carries a page break is not painted as cells but as text, followed by
        // the row's top rule.
        if ((line_.flags & LF_ROW) && !(line_.flags & LF_PAGEBREAK)) paintRow();
        else paintText();
        return line_.height;
    }

private:
    Doc& d_;
    HDC dc_;
    int chunk_;
    const Line& line_;
    const std::vector<Run>& runs_;
    LONG x0_, y_;
    WORD flags_;
    // The order of these members matters: they are initialised as declared, and f_ is fetched with
    // spec_ and device_, italic_ read from spec_.
    VWFONTSPEC spec_;
    const WORD device_;
    VWFONTINFO* f_;
    LONG baseline_;
    TextOut out_;
    bool italic_;
    const BYTE* base_ = nullptr;
    AnnoWalk* anno_ = nullptr;  // while the text is painted
    WORD shownAnno_ = 0xFFFF;

    // A table row: each cell's lines, then the borders.
    void paintRow() {
        RowFormat rf = findTableRow(d_, line_.table, line_.row);
        std::vector<BYTE> rec, prevRec;
        // Both records are copied, by the length at +22, so the painting does not depend on how
        // long findTableRow's pointers stay valid.
        if (rf.rec) rec.assign(rf.rec, rf.rec + le::get16(rf.rec + 22));
        RowFormat prev = line_.row > 0 ? findTableRow(d_, line_.table, static_cast<WORD>(line_.row - 1)) : RowFormat{};
        if (prev.rec) prevRec.assign(prev.rec, prev.rec + le::get16(prev.rec + 22));
        RowFormat mine{rec.empty() ? nullptr : rec.data(), rf.lastRow, rf.offset};
        RowFormat above{prevRec.empty() ? nullptr : prevRec.data(), prev.lastRow, prev.offset};
        LONG rowHeight = d_.toScreen(line_.height);
        CellState cell;
        cell.table = line_.table;
        cell.row = line_.row;
        WORD index = 0;
        // The last run is not a cell: four runs paint three cells.
        for (size_t r = 0; r + 1 < runs_.size(); ++r) {
            cell.para = defaultParaState();
            cell.next = Line{};
            cell.next.font = line_.font;
            cell.next.start = runs_[r].start;
            cell.cell = index;
            cell.row = line_.row;
            // In a row line the ascent is room above the cells, so they start below it and have
            // that much less height.
            paintCell(d_, dc_, chunk_, x0_, y_ + d_.toScreen(line_.ascent), flags_, index, cell, mine.rec, line_.x,
                      rowHeight - d_.toScreen(line_.ascent), runs_[r]);
            // Merged cells share one run.
            WORD span = 1;
            // Bit 0x02 joins a cell to the next. If cell 1 has it and cell 2 does not, the run
            // just painted covers both and the next run belongs to cell 3.
            if (mine.rec)
                while (index + span < le::get16(mine.rec + 24) &&
                       (mine.rec[CHTABLEROW_HEAD + size_t(index + span - 1) * CHTABLECELL_SIZE + 2] & 0x02))
                    ++span;
            index = static_cast<WORD>(index + span);
        }
        setTextColours(d_, dc_);
        // Painted after the cells, whose shading would otherwise cover the rules.
        paintRowBorders(d_, dc_, x0_, y_, rowHeight, flags_, mine, above);
        if (d_.de->selectFont) SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    }

    void paintText() {
        ChunkText text = chunkText(d_, chunk_);
        base_ = text.p;
        const BYTE* e = base_ ? base_ + text.end : nullptr;
        out_.baseline = baseline_;
        // Annotated text takes the colours the view window gives for it; text an annotation
        // hides is not drawn, and a mark shows its icon (printed, only its room).
        AnnoWalk anno(d_, chunk_, line_.start);
        if (!base_) anno.on = false;
        anno_ = &anno;
        for (size_t r = 0; r < runs_.size() && base_; ++r) {
            out_.flush();
            // Each run starts afresh from its laid-out position, so differences in width do not
            // carry over from the run before.
            out_.x = x0_ + d_.toScreen(line_.x + runs_[r].x);
            const BYTE* p = base_ + runs_[r].start;
            const BYTE* stop = base_ + std::min<WORD>(runs_[r].end, text.end);
            bool ended = false;
            while (p < stop && !ended) {
                BYTE c = *p;
                annoAt(p);
                bool hidden = (spec_.style & STYLE_HIDDEN) || anno.hidden;
                // A zero byte takes no room; it only ends the pending text.
                if (c == 0) {
                    out_.flush();
                    ++p;
                    continue;
                }
                if (c != 0xFF) {
                    if (!hidden) out_.put(c, charWidth(f_, c));
                    ++p;
                    continue;
                }
                out_.flush();
                int n = tokenSize(p, e);
                // A size of 0 would leave p standing still, so the rest of this run is given up.
                if (!n) break;
                ended = token(p, hidden);
                p += n;
            }
            out_.flush();
        }
        anno_ = nullptr;
        if (shownAnno_ != 0xFFFF) setTextColours(d_, dc_);
        if ((line_.flags & LF_ROW) && (line_.flags & LF_PAGEBREAK)) {
            RowFormat rf = findTableRow(d_, line_.table, line_.row);
            paintRowTop(d_, dc_, x0_, y_, flags_, rf);
        }
        // Takes the painter's font out of the DC before the destructor releases it.
        SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    }

    // One token; true when it ends the line's text.
    bool token(const BYTE* t, bool hidden) {
        switch (t[1]) {
            case CHTK_CHARATTR: charAttr(t); break;
            case CHTK_SPECIALCHAR:
                if (!(t[2] & 4) && !hidden) specialChar(t[3]);
                break;
            case CHTK_CHARHEIGHT:
                // Draft mode ignores changes of size and font, here and in the next case.
                if (d_.mode != 1) {
                    spec_.size = le::get16(t + 2);
                    refont();
                }
                break;
            case CHTK_FONTID:
                if (d_.mode != 1 && fontById(d_, le::get32(t + 2), spec_)) refont();
                break;
            case CHTK_CHARX:
                if (!(t[2] & 4) && !hidden) {
                    // In the text 0xFF starts a token, so the character itself cannot appear
                    // there; a 0 at +3 stands for it.
                    out_.put(t[3] ? t[3] : 0xFF, charWidth(f_, t[3] ? t[3] : 0xFF));
                    out_.flush();
                }
                break;
            case CHTK_GRAPHICOBJECT:
                if (!hidden) graphic(t);
                break;
            case CHTK_DRAWLINE:
                // Shaded rules are printed only.
                if (flags_ & 1) drawLine(t);
                break;
            case CHTK_BREAK:
            case CHTK_ENDOFTEXT: return true;
            default: break;
        }
        return false;
    }

    void refont() {
        // The pending text was measured in the old font and must be drawn with it. Each getFont is
        // matched by one releaseFont, the last in the destructor.
        out_.flush();
        releaseFont(d_, f_);
        f_ = getFont(d_, device_, spec_);
        if (d_.de->selectFont) d_.de->selectFont(d_.de, f_);
    }

    void annoAt(const BYTE* at) {
        AnnoWalk& anno = *anno_;
        bool wasHidden = anno.hidden;
        WORD bits = anno.at(static_cast<WORD>(at - base_));
        // No bits means nothing about the annotations changes at this byte.
        if (!bits) return;
        if (anno.hidden != wasHidden) out_.flush();
        if (bits & 4) {
            out_.flush();
            if (flags_ & 1) {
                out_.x += d_.toScreen(markWidth(d_));
            } else {
                // The icon stands on the baseline, and the text after it moves right by its width.
                DrawIcon(dc_, out_.x, out_.baseline - MARK_SIZE, markIcon(d_, anno.track.markValue));
                out_.x += MARK_SIZE;
            }
        }
        const VWANNOTRACK& track = anno.track;
        // Printed pages keep black on white.
        if ((d_.more & DM_PRINTING) || track.current == shownAnno_) return;
        out_.flush();
        shownAnno_ = track.current;
        SetTextColor(dc_, shownAnno_ != 0xFFFF && track.hasText ? track.text : d_.textColour);
        if (shownAnno_ != 0xFFFF && track.hasBackground) {
            // An opaque background lets ExtTextOut fill behind the characters; without one,
            // whatever is already there shows through.
            SetBkColor(dc_, track.background);
            SetBkMode(dc_, OPAQUE);
        } else {
            SetBkColor(dc_, d_.background);
            SetBkMode(dc_, TRANSPARENT);
        }
    }

    void literal(const char* s) {
        for (; *s; ++s) out_.put(static_cast<BYTE>(*s), charWidth(f_, static_cast<BYTE>(*s)));
        out_.flush();
    }

    void charAttr(const BYTE* t) {
        WORD old = spec_.style;
        readAttr(spec_.style, t[2], t[3]);
        // When italic ends, the next upright letter would touch the slanted one before it. The
        // overhang is read before refont replaces the italic font.
        if (italic_ && !(spec_.style & 2)) out_.x += f_->overhang;
        italic_ = spec_.style & 2;
        // Only the low four style bits select a font; the others change no glyphs.
        if ((old & 0x0F) != (spec_.style & 0x0F)) refont();
    }

    void specialChar(BYTE kind) {
        if (kind == SOCHAR_HARDSPACE) literal(" ");
        else if (kind == SOCHAR_HARDHYPHEN) literal("-");
        else if (kind == SOCHAR_PAGENUMBER) literal("<PageNum>");
        else if (kind == SOCHAR_DATE) literal("<Date>");
        else if (kind == SOCHAR_TIME) literal("<Time>");
    }

    void graphic(const BYTE* t) {
        BYTE rec[1140];
        if (!graphicRecord(d_, le::get32(t + 2), rec, 1128)) return;
        // The token's offset goes in the low word and the chunk in the high word: offset 0x20 in
        // chunk 3 gives 0x00030020. It follows the 1128 bytes of the record, with the frame after
        // it.
        DWORD id = static_cast<DWORD>(MAKELONG(static_cast<WORD>(t - base_), static_cast<WORD>(chunk_)));
        std::memcpy(rec + 1128, &id, 4);
        out_.x += paintGraphic(d_, dc_, rec, out_.x, baseline_, flags_);
        // The window that draws the graphic may leave other colours or another font in the DC.
        setTextColours(d_, dc_);
        if (d_.de->selectFont) d_.de->selectFont(d_.de, f_);
    }

    void drawLine(const BYTE* t) {
        // +2 flags (2: y from the page top), +6 x, +10 y, +14 colour, +18 shade, +20 width,
        // +24 height; positions and sizes in twips.
        WORD lineFlags = le::get16(t + 2);
        LONG x = le::gets32(t + 6), y = le::gets32(t + 10);
        COLORREF colour = le::get32(t + 14) & 0x00FFFFFF;
        WORD shade = le::get16(t + 18);
        LONG width = le::gets32(t + 20), height = le::gets32(t + 24);
        auto px = [&](LONG twips) { return d_.toScreen(d_.px(twips)); };
        LONG h = std::max<LONG>(1, px(height));
        LONG bx = d_.pageLeft + (x0_ - d_.pageLeft > 0 ? x0_ - d_.pageLeft : 0) + px(x);
        // Without flag 2, y counts from the baseline, negative upwards: y = -240 with height 40
        // puts the top 200 twips above it.
        LONG by = (lineFlags & 2) ? d_.pageTop + px(y) : baseline_ + px(height + y);
        out_.flush();
        fillBox(dc_, bx, by, px(width), h, shadeColour(colour, std::min<int>(255, shade)));
    }
};

LONG paintRuns(Doc& d, HDC dc, int chunk, const Line& line, const std::vector<Run>& runs, LONG x0, LONG y, WORD flags) {
    // The temporary painter lives until paint has returned, so its font is released only after the
    // drawing.
    return LinePainter(d, dc, chunk, line, runs, x0, y, flags).paint();
}

}  // namespace

}  // namespace doc
