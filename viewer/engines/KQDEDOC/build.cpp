// The line builder: breaks a chunk's text into lines, places tabs, applies indents,
// alignment and spacing, and lays out a table row as one line whose cells are sub-documents.
#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "doc.h"

namespace doc {

namespace {

// Cell format: +0 width, +2 flags, +3 shade, +5 four borders of 8 bytes (left, right, top,
// bottom): +0 width in twips, +2 colour, +6 flags.
constexpr int CELL_WIDTH = 0, CELL_FLAGS = 2, CELL_BORDERS = 5;
// These are places in the cell's border list: the top border starts at 5 + 2 * 8 = 21.
constexpr int BORDER_TOP = 2, BORDER_BOTTOM = 3;

// The cell count sits at +24 and the cells follow the head at a fixed size. A missing record or a
// cell past the count gives nullptr, so callers stay below the count or test the result.
const BYTE* cellOf(const BYTE* rec, WORD cell) {
    if (!rec || cell >= le::get16(rec + 24)) return nullptr;
    return rec + CHTABLEROW_HEAD + size_t(cell) * CHTABLECELL_SIZE;
}

LONG widestBorder(const BYTE* rec, int which) {
    if (!rec) return 0;
    LONG w = 0;
    for (WORD c = 0; c < le::get16(rec + 24); ++c) w = std::max<LONG>(w, le::get16(cellOf(rec, c) + CELL_BORDERS + which * 8));
    // A thin border is raised to 15 twips, one pixel at 96 dpi, so it keeps some room. Widths 0, 5
    // and 10 give 15, while a row with no borders stays at 0.
    if (w > 0 && w < 15) w = 15;
    return w;
}

// A snapshot of the line at a place where it may break, holding what wrapAt() needs to undo
// everything laid out after it. textX is the width of the text without the spaces or tab just
// before the break.
struct Saved {
    const BYTE* pos = nullptr;
    LONG x = 0, textX = 0;
    LONG ascent = 0, descent = 0;
    VWFONTSPEC spec{};
    // The number of runs stored at that moment; later ones are dropped on a wrap.
    size_t runs = 0;
    Run cur{};
    bool valid = false;
};

// Text after a right, centre or decimal tab can be placed only when its width is known, so the
// stop waits here until the next tab or the end of the line.
struct Pending {
    WORD type = 0;  // 0 none, else the TAB_* type of the stop being filled
    // atTab is where the text after the tab began, and decimal where its alignment character
    // stands, or -1 while none has been met.
    LONG stop = 0, atTab = 0, decimal = -1;
    BYTE alignChar = 0;
};

void resolveTab(Pending& t, LONG& x, Run& cur) {
    // A left tab has already moved x in tabChar(), so nothing is left to place.
    if (t.type == 0 || t.type == TAB_LEFT) {
        t.type = 0;
        return;
    }
    LONG run;
    // With stop 200, atTab 120 and x 150 the text is 30 wide: a right tab starts it at 170, a
    // centre tab at 185. A decimal tab with its character at 140 starts it at 180, so that the
    // character lands on 200.
    if (t.type == TAB_RIGHT) run = t.stop - (x - t.atTab);
    else if (t.type == TAB_CENTRE) run = t.stop - (x - t.atTab) / 2;
    else run = t.stop - ((t.decimal >= 0 ? t.decimal : x) - t.atTab);
    // Text too wide for its stop starts where the tab was met and is not pushed back over what
    // stands before it.
    if (run < t.atTab) run = t.atTab;
    x += run - t.atTab;
    cur.x = run;
    t.type = 0;
}

void finishLine(Doc& d, Line& line, const ParaState& ps, LONG indent, bool row) {
    LONG spacing = d.px(ps.lineSpacing);
    // Kind 3 is an exact height for a table row. For text, kinds 2 and 3 are only a minimum, so
    // tall characters are not cut.
    if (ps.spacingKind == 3 && row) {
        line.height = spacing;
    } else if (ps.spacingKind == 2 || ps.spacingKind == 3) {
        if (line.height < spacing) {
            // Extra height goes above the baseline: height 12, ascent 9 and a spacing of 20 give
            // ascent 17. A row's ascent is the room of its top border and stays as it is.
            if (!row) line.ascent += spacing - line.height;
            line.height = spacing;
        }
    }
    // Space before the paragraph raises height and ascent alike, which moves the baseline down;
    // space after it adds height only.
    if (line.flags & LF_FIRST) {
        line.height += d.px(ps.before);
        line.ascent += d.px(ps.before);
    }
    if (line.flags & LF_LAST) line.height += d.px(ps.after);
    line.height = std::clamp<LONG>(line.height, 0, Doc::PX_LIMIT);
    line.ascent = std::clamp<LONG>(line.ascent, 0, Doc::PX_LIMIT);
    LONG right = d.rightLimit - d.px(ps.right), left = d.leftLimit + d.px(indent);
    // An alignment the filter left unset (0 or unknown) is laid out as left, with the indent.
    switch (ps.align) {
        // A line wider than its room would get a negative x, so it starts at 0 instead. Centring
        // 100 between 10 and 210 gives 10 + 50 = 60.
        case 2: line.x = std::max<LONG>(0, right - line.textWidth); break;
        case 3: line.x = std::max<LONG>(0, left + (right - line.textWidth - left) / 2); break;
        default: line.x = left; break;
    }
    // The document width only grows. It is counted in output pixels with a quarter added: a right
    // edge of 800 at equal resolutions gives 1000. The sum is made in 64 bits and capped before it
    // is stored.
    int64_t w = int64_t(std::max(right, line.textWidth)) * d.outputDpi / std::max<LONG>(1, d.formatDpi) * 5 / 4;
    if (w > d.docWidth) d.docWidth = static_cast<LONG>(std::min<int64_t>(w, 0x7FFFFFFF));
}

// One table row: every cell's lines counted as a sub-document.
bool buildRow(Doc& d, LineState& ls, Line& line, std::vector<Run>* runs) {
    // The row's text is walked cell by cell, each cell built as a small document between its own
    // edges. The tallest cell gives the row its height.
    RowFormat rf = findTableRow(d, ls.table, ls.row);
    RowFormat prev = ls.row > 0 ? findTableRow(d, ls.table, static_cast<WORD>(ls.row - 1)) : RowFormat{};
    // The limits are shared through d, and every cell sets them for its own lines, so they are put
    // back once the cells are done.
    LONG saveL = d.leftLimit, saveR = d.rightLimit;
    LONG gap = rf.rec ? le::gets16(rf.rec + 8) : 0;
    WORD off = line.start;
    LONG maxH = 0, lastLeft = d.px(gap);
    CellState cs;
    cs.table = ls.table;
    cs.row = ls.row;
    cs.cell = ls.cell;
    for (int guard = 0; guard < 4096; ++guard) {
        LONG le, re;
        // cs.cell moves on inside buildLines(), when breakToken() meets a cell break, so each pass
        // finds the edges of the cell that comes next.
        cellEdges(rf.rec, cs.cell, le, re);
        // The gap is taken off both sides: with a gap of 100, a cell from 1440 to 2880 twips has
        // its text between 1540 and 2780.
        d.leftLimit = d.px(gap + le);
        d.rightLimit = d.px(re - gap);
        // When every cell closes with its own break, the row break is met one pass later with
        // cs.cell past the last cell. lastLeft then stands at the row's full width plus the gap
        // and serves as the line's text width.
        lastLeft = d.leftLimit;
        cs.cellKey = off;
        cs.para = defaultParaState();
        cs.next = Line{};
        cs.next.font = line.font;
        cs.next.start = off;
        cs.height = 0;
        cs.brk = 0;
        buildLines(d, ls.chunk, &cs, nullptr, nullptr);
        // The pass that meets the row break adds no height, since its empty line belongs to no
        // cell.
        if (cs.brk == CHBREAK_TABLEROW) {
            if (runs) runs->push_back({off, cs.next.start, d.leftLimit});
            off = cs.next.start;
            break;
        }
        // Any other break, or a pass that moved no further, also ends the row, so the loop cannot
        // stay at one place. The page break flag set here turns inTable off below.
        if (cs.brk != CHBREAK_TABLECELL || cs.next.start <= off) {
            // End of the text inside the table.
            maxH = std::max(maxH, cs.height);
            line.flags |= LF_PAGEBREAK;
            if (cs.next.start > off) off = cs.next.start;
            break;
        }
        if (runs) runs->push_back({off, cs.next.start, d.leftLimit});
        maxH = std::max(maxH, cs.height);
        off = cs.next.start;
    }
    // Two rows share the border between them, so the thicker of the upper row's bottom and this
    // row's top gets the room. Only the last row adds its own bottom border.
    LONG topBorder = std::max(widestBorder(prev.rec, BORDER_BOTTOM), widestBorder(rf.rec, BORDER_TOP));
    line.ascent = d.px(topBorder);
    line.height = maxH + line.ascent;
    if (rf.lastRow) line.height += d.px(widestBorder(rf.rec, BORDER_BOTTOM));
    d.leftLimit = saveL;
    d.rightLimit = saveR;
    line.flags |= LF_ROW | LF_LAST;
    line.table = ls.table;
    line.row = ls.row;
    line.textWidth = lastLeft;
    // Row and cell numbers were advanced in cs by the breaks, and the next row goes on from them.
    ls.row = cs.row;
    ls.cell = cs.cell;
    ls.brk = CHBREAK_TABLEROW;
    if (line.flags & LF_PAGEBREAK) ls.inTable = false;
    // The row is placed by finishLine() as a paragraph of its own: left offset as indent, with
    // alignment and height from the row record. An alignment other than 2 or 3 becomes left, and a
    // negative offset 0.
    ParaState ps = defaultParaState();
    LONG leftOffset = rf.rec ? le::gets32(rf.rec) : 0;
    ps.first = leftOffset > 0 ? leftOffset : 0;
    ps.align = rf.rec ? le::get16(rf.rec + 10) : 1;
    if (ps.align != 2 && ps.align != 3) ps.align = 1;
    ps.spacingKind = rf.rec ? le::get16(rf.rec + 6) : 1;
    ps.lineSpacing = rf.rec ? le::get16(rf.rec + 4) : 0;
    finishLine(d, line, ps, ps.first, true);
    if (rf.rec && d.fa()) {
        // The row's x, read back by the border painter.
        CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
        if (si && si->doc.rowStore) {
            BYTE* store = static_cast<BYTE*>(GlobalLock(si->doc.rowStore));
            // Four bytes are written at offset + 18, so the store must reach offset + 22: for
            // offset 100, bytes 118 to 121 need a size of 122. They go in low byte first, in the
            // byte order the le readers use.
            if (store && rf.offset + 22 <= GlobalSize(si->doc.rowStore)) {
                DWORD v = static_cast<DWORD>(line.x);
                for (int i = 0; i < 4; ++i) store[rf.offset + 18 + i] = static_cast<BYTE>(v >> (8 * i));
            }
            GlobalUnlock(si->doc.rowStore);
        }
        if (si) _CHUNLOCKSECTIONINFO();
    }
    // The next line takes over the font and starts a new paragraph behind the row. The false
    // returned below says the same: no paragraph runs on from a row.
    ls.next = line;
    ls.next.start = off;
    ls.next.flags = LF_FIRST;
    ls.next.y = 0;
    return false;
}

// Width of the word the next chunk begins with (up to its first space or token other than a
// character or attribute), in font f; 0 when that chunk is not laid out yet.
LONG leadingWord(Doc& d, int chunk, VWFONTINFO* f) {
    // endOfText() asks this to decide whether a word cut by the chunk's end still fits. Attribute
    // and font tokens are passed over, and the whole word is measured in f.
    if (chunk < 0 || chunk > d.lastChunk) return 0;
    ChunkText t = chunkText(d, chunk);
    if (!t.p) return 0;
    const BYTE* p = t.p;
    const BYTE* e = t.p + t.end;
    LONG w = 0;
    while (p < e) {
        if (*p == ' ') break;
        if (*p != 0xFF) {
            if (*p) w += charWidth(f, *p);
            ++p;
            continue;
        }
        int n = tokenSize(p, e);
        if (!n) break;
        if (p[1] == CHTK_CHARX) {
            if (p[3] == ' ') break;
            // A character with bit 4 set takes no room but does not end the word.
            if (!(p[2] & 4)) w += charWidth(f, p[3]);
        } else if (p[1] != CHTK_CHARATTR && p[1] != CHTK_CHARHEIGHT && p[1] != CHTK_FONTID) {
            break;
        }
        p += n;
    }
    return w;
}

bool hardSpaceAt(const BYTE* p, const BYTE* e) {
    // The length is tested first, so a token cut off at the end of the text is not read past it.
    return p + 4 <= e && p[0] == 0xFF && p[1] == CHTK_SPECIALCHAR && !(p[2] & 4) && p[3] == SOCHAR_HARDSPACE;
}

}  // namespace

// Edges are in twips from the row's start. Cells the record does not hold count as 720 wide, half
// an inch, so text in surplus cells still has a place.
void cellEdges(const BYTE* rec, WORD cell, LONG& left, LONG& right) {
    WORD count = rec ? le::get16(rec + 24) : 0;
    left = 0;
    for (WORD c = 0; c < cell; ++c) left += c < count ? le::get16(cellOf(rec, c) + CELL_WIDTH) : 720;
    right = left;
    for (WORD c = cell;; ++c) {
        right += c < count ? le::get16(cellOf(rec, c) + CELL_WIDTH) : 720;
        // Flag 2 joins a cell to the next one. With widths 1000, 500 and 700 and the flag on the
        // second, cell 1 runs from 1000 to 2200.
        if (c >= count || !(cellOf(rec, c)[CELL_FLAGS] & 0x02) || c > 4096) break;
    }
}

// Reads the tokens before the first visible item into ls.para and a local font. On false, which
// means no content was found, line.start and line.font are unchanged, though ls.para may already
// hold new values.
bool scanParagraphStart(Doc& d, LineState& ls, Line& line) {
    line.flags = LF_FIRST;
    line.y = 0;
    VWFONTSPEC spec = line.font;
    const BYTE* base = ls.text.p;
    const BYTE* e = base + ls.text.end;
    const BYTE* p = base + line.start;
    ParaState& ps = ls.para;
    while (p < e) {
        if (*p == 0) {
            ++p;
            continue;
        }
        if (*p != 0xFF) break;
        int n = tokenSize(p, e);
        if (!n) return false;
        BYTE t = p[1];
        // These tokens take room or end a line, so they are left for the line builder and
        // line.start will point at them.
        if (t == CHTK_SPECIALCHAR || t == CHTK_BREAK || t == CHTK_CHARX || t == CHTK_GRAPHICOBJECT || t == CHTK_DRAWLINE)
            break;
        switch (t) {
            case CHTK_ENDOFTEXT: return false;
            case CHTK_CHARATTR: readAttr(spec.style, p[2], p[3]); break;
            case CHTK_CHARHEIGHT:
                // In mode 1 size, font and spacing tokens are skipped, here as in
                // LineBuilder::token(), so both measure with the same font.
                if (d.mode != 1) spec.size = le::get16(p + 2);
                break;
            case CHTK_FONTID:
                if (d.mode != 1) fontById(d, le::get32(p + 2), spec);
                break;
            case CHTK_PARAALIGN: ps.align = le::get16(p + 2); break;
            case CHTK_PARAINDENTS:
                ps.left = le::gets32(p + 2);
                ps.right = le::gets32(p + 6);
                ps.first = le::gets32(p + 10);
                break;
            case CHTK_TABSTOPS: readTabStops(p, ps); break;
            case CHTK_MARGINS:
                ps.lmargin = le::gets32(p + 2);
                ps.rmargin = le::gets32(p + 6);
                break;
            case CHTK_PARASPACING:
                if (d.mode != 1) {
                    ps.spacingKind = le::get16(p + 2);
                    ps.lineSpacing = le::gets32(p + 4);
                    ps.before = le::gets32(p + 8);
                    ps.after = le::gets32(p + 12);
                }
                break;
            case CHTK_TABLEBEGIN:
                // Inside a cell, table tokens are passed over: the row being built keeps its
                // table, row and cell numbers.
                if (!ls.inCell) {
                    ls.inTable = true;
                    ls.table = le::get32(p + 2);
                    ls.row = 0;
                    ls.cell = 0;
                }
                break;
            case CHTK_TABLEEND:
                if (!ls.inCell) ls.inTable = false;
                break;
            case CHTK_GOTOPOSITION:
                if (!(line.flags & (LF_LAST | LF_ROW))) {
                    line.y = d.px(le::gets16(p + 10));
                    WORD f = le::get16(p + 2);
                    // Bit 2 is tested first, so a position marked both ways counts as absolute.
                    // buildLine() keeps line.y only when one of the two flags is set.
                    if (f & 2) line.flags |= LF_YABS;
                    else if (f & 4) line.flags |= LF_YREL;
                }
                break;
            default: break;
        }
        p += n;
    }
    if (p >= e) return false;
    line.start = static_cast<WORD>(p - base);
    // Negative indents become 0, so no text starts left of the limit or widens the line past its
    // right edge.
    ps.first = std::max<LONG>(0, ps.first);
    ps.left = std::max<LONG>(0, ps.left);
    ps.right = std::max<LONG>(0, ps.right);
    line.font = spec;
    return true;
}

namespace {

// One line of text laid out item by item: the builder keeps the line's place, font, pending
// tab and break positions while each token kind has its own method.
class LineBuilder {
public:
    // Members are set in the order they are declared, and several build on earlier ones: end_ on
    // base_, f_ on spec_, the heights on f_, avail_ on indent_. Moving a declaration can break
    // this. x_ counts from the indent, so avail_ has the indents taken off already.
    LineBuilder(Doc& d, LineState& ls, Line& line, std::vector<Run>* runs)
        : d_(d), ls_(ls), line_(line), runs_(runs), base_(ls.text.p), end_(base_ + ls.text.end), ps_(ls.para),
          first_(line.flags & LF_FIRST), indent_(first_ ? ps_.first : ps_.left), spec_(line.font),
          f_(getFont(d, d.fontDevice, spec_)), ascent_(f_->ascent),
          descent_(static_cast<LONG>(f_->lineHeight) - f_->ascent),
          avail_((d.rightLimit - d.leftLimit) - d.px(int64_t(ps_.right) + indent_)), runBase_(runs ? runs->size() : 0),
          cur_{line.start, line.start, 0}, italic_(spec_.style & 2), p_(base_ + line.start), anno_(d, ls.chunk, line.start),
          mark_(anno_.on ? markWidth(d) : 0) {
        if (const Carry* c = ls.cont) {
            // The row the previous chunk's last line began goes on from where it stopped.
            x_ = c->x;
            cur_.x = c->x;
            // The row must be tall enough for both parts, so the larger of the carried and the new
            // heights is kept.
            ascent_ = std::max(ascent_, c->ascent);
            descent_ = std::max(descent_, c->descent);
            tabIndex_ = c->tabIndex;
            lastStop_ = c->lastStop;
            inSpaces_ = c->inSpaces;
            spacesX_ = c->spacesX;
            passedBreak_ = c->inSpaces;
        }
    }
    // The builder owns one font at a time. A copy would release it twice, so copying is ruled out
    // below.
    ~LineBuilder() { releaseFont(d_, f_); }
    LineBuilder(const LineBuilder&) = delete;
    LineBuilder& operator=(const LineBuilder&) = delete;

    // Lays the line out; true when its paragraph goes on on the next line.
    bool build() {
        while (!lineEnd_) step();
        finish();
        return paraGoesOn_;
    }

private:
    // What a token's method did with the read position.
    enum class Next { After, Moved };

    Doc& d_;
    LineState& ls_;
    Line& line_;
    std::vector<Run>* runs_;
    const BYTE* base_;
    const BYTE* end_;
    const ParaState& ps_;
    bool first_;
    LONG indent_;
    VWFONTSPEC spec_;
    VWFONTINFO* f_;
    LONG ascent_, descent_;
    LONG avail_;
    // Several lines may share the run list, so each counts its own runs from here.
    size_t runBase_;
    Run cur_;
    LONG x_ = 0;
    bool italic_;
    Pending tab_;
    int tabIndex_ = 0;
    LONG lastStop_ = 0;
    // brk_ is the last space or tab passed and is tried first; forced_ lies inside a long word and
    // is used only when there is no brk_.
    Saved brk_, forced_;
    bool inSpaces_ = false, passedBreak_ = false;
    // Where the current run of spaces began, which is the text's width if the line ends in them.
    LONG spacesX_ = 0;
    int counted_ = 0;
    bool paraGoesOn_ = false;
    const BYTE* p_;
    const BYTE* lineEnd_ = nullptr;  // where the next line starts
    // Set when a token or the end of the text ended the line. It stays false after a wrap, where
    // wrapAt() has already settled width and run.
    bool atBreak_ = false;
    // Text an annotation hides takes no room; a mark takes an icon's.
    AnnoWalk anno_;
    LONG mark_;

    void save(Saved& s, const BYTE* pos, LONG textX) {
        s.pos = pos;
        s.x = x_;
        s.textX = textX;
        s.ascent = ascent_;
        s.descent = descent_;
        s.spec = spec_;
        s.runs = runs_ ? runs_->size() : 0;
        s.cur = cur_;
        s.valid = true;
    }
    // Counts an item placed at `before`; from the twelfth item of a line without spaces or
    // tabs on, the place after each item is a forced break position.
    void placed(const BYTE* after, LONG before) {
        // The first item is not counted because its x is 0. Until a forced position exists a word
        // may overflow, so a very narrow column still takes some characters on each line.
        if (!passedBreak_ && before != 0) {
            if (++counted_ > 10) save(forced_, after, x_);
        }
    }
    // Without raise the line keeps its height; charAttr() asks for this on a change of style.
    void refont(bool raise) {
        releaseFont(d_, f_);
        f_ = getFont(d_, d_.fontDevice, spec_);
        if (raise) {
            ascent_ = std::max<LONG>(ascent_, f_->ascent);
            descent_ = std::max<LONG>(descent_, static_cast<LONG>(f_->lineHeight) - f_->ascent);
        }
    }
    // Takes the line back to the snapshot. f_ is left alone, since nothing more is measured on
    // this line and the next one gets its font from spec_.
    void wrapAt(const Saved& s) {
        if (runs_) runs_->resize(s.runs);
        cur_ = s.cur;
        cur_.end = static_cast<WORD>(s.pos - base_);
        x_ = s.textX;
        ascent_ = s.ascent;
        descent_ = s.descent;
        spec_ = s.spec;
        lineEnd_ = s.pos;
        // A hard space stays at the end of the line it follows: no line begins with one.
        while (hardSpaceAt(lineEnd_, end_)) {
            lineEnd_ += 4;
            cur_.end = static_cast<WORD>(lineEnd_ - base_);
        }
        paraGoesOn_ = true;
    }
    // A visible character of width w; answers false when the line wrapped before it.
    bool character(LONG w, const BYTE* after, bool mayForce) {
        LONG before = x_;
        x_ += w;
        // A line filled exactly still fits. With no usable break position the character stays and
        // the line runs over.
        if (x_ > avail_) {
            if (brk_.valid) {
                wrapAt(brk_);
                return false;
            }
            if (mayForce && forced_.valid) {
                wrapAt(forced_);
                return false;
            }
        }
        if (mayForce) placed(after, before);
        return true;
    }
    // An ordinary space: a break position after it, the text ending before the run of spaces.
    void space(BYTE c, const BYTE* after) {
        // Spaces do not wrap, even past the edge. With every character 10 wide, "ab  c" keeps the
        // text width 20 at both spaces, while the break moves behind the last one.
        if (!inSpaces_) {
            inSpaces_ = true;
            spacesX_ = x_;
        }
        x_ += charWidth(f_, c);
        passedBreak_ = true;
        save(brk_, after, spacesX_);
    }
    // A character of the text, byte or CHTK_CHARX; false when the line wrapped before it.
    bool text(BYTE c, const BYTE* after) {
        if (c == ' ') {
            space(c, after);
            return true;
        }
        inSpaces_ = false;
        // Only the first alignment character counts, so in a number with several the first is
        // lined up.
        if (tab_.type == TAB_DECIMAL && c == tab_.alignChar && tab_.decimal < 0) tab_.decimal = x_;
        return character(charWidth(f_, c), after, true);
    }
    void endHere(const BYTE* at) {
        lineEnd_ = at;
        atBreak_ = true;
    }

    void step() {
        if (p_ >= end_) {
            endHere(p_);
            return;
        }
        BYTE c = *p_;
        if (anno_.at(static_cast<WORD>(p_ - base_)) & 4) {
            x_ += mark_;
            ascent_ = std::max(ascent_, mark_);
        }
        bool hidden = (spec_.style & STYLE_HIDDEN) || anno_.hidden;
        // Hidden bytes are skipped, but tokens still go through token(): an attribute among them
        // may end the hiding, and breaks keep their effect.
        if (c == 0 || (c != 0xFF && hidden)) {
            ++p_;
            return;
        }
        if (c != 0xFF) {
            if (text(c, p_ + 1)) ++p_;
            return;
        }
        int n = tokenSize(p_, end_);
        // A token that cannot be measured ends the line where it stands, since the start of the
        // next item is unknown.
        if (!n) {
            endHere(p_);
            return;
        }
        const BYTE* after = p_ + n;
        if (token(p_, after, hidden) == Next::Moved) return;
        // Once the line has ended, lineEnd_ alone says where the next one starts.
        if (!lineEnd_) p_ = after;
    }

    Next token(const BYTE* t, const BYTE* after, bool hidden) {
        switch (t[1]) {
            case CHTK_CHARATTR: charAttr(t); break;
            case CHTK_SPECIALCHAR:
                if (!(t[2] & 4) && !hidden) return specialChar(t[3], after);
                break;
            case CHTK_CHARHEIGHT:
                if (d_.mode != 1) {
                    spec_.size = le::get16(t + 2);
                    refont(true);
                }
                break;
            case CHTK_FONTID:
                if (d_.mode != 1 && fontById(d_, le::get32(t + 2), spec_)) refont(true);
                break;
            case CHTK_CHARX:
                if (!(t[2] & 4) && !hidden && !text(t[3], after)) return movedToLineEnd();
                break;
            case CHTK_BREAK: breakToken(t[2], after); break;
            case CHTK_TABLEBEGIN:
                if (!ls_.inCell) endParagraph(t);
                break;
            case CHTK_ENDOFTEXT: endOfText(t); break;
            case CHTK_GRAPHICOBJECT:
                if (!hidden) return graphic(t, after);
                break;
            default: break;
        }
        return Next::After;
    }
    Next movedToLineEnd() {
        p_ = lineEnd_;
        return Next::Moved;
    }

    void charAttr(const BYTE* t) {
        WORD old = spec_.style;
        readAttr(spec_.style, t[2], t[3]);
        // Slanted letters lean past their width, so leaving italics adds the overhang. This must
        // use the old font, before refont() replaces it.
        if (italic_ && !(spec_.style & 2)) x_ += f_->overhang;
        italic_ = spec_.style & 2;
        // Only the four low style bits call for another font; a change such as hiding keeps the
        // current one.
        if ((old & 0x0F) != (spec_.style & 0x0F)) refont(false);
    }

    Next specialChar(BYTE kind, const BYTE* after) {
        if (kind == SOCHAR_TAB || kind == SOCHAR_TAB2) return tabChar(after);
        if (kind == SOCHAR_PAGEBREAK || kind == SOCHAR_LINEBREAK) {
            // Both kinds end the line behind the token. A page break also ends the paragraph,
            // while after a line break it goes on and the next line takes the left indent, not the
            // first one.
            endHere(after);
            if (kind == SOCHAR_PAGEBREAK) {
                line_.flags |= LF_LAST | LF_PAGEBREAK;
                ls_.brk = CHBREAK_EOF;
            } else {
                paraGoesOn_ = true;
            }
            return Next::After;
        }
        LONG w = 0;
        // Fields are measured by the placeholder text given here.
        if (kind == SOCHAR_HARDSPACE) w = charWidth(f_, ' ');
        else if (kind == SOCHAR_HARDHYPHEN) w = charWidth(f_, '-');
        else if (kind == SOCHAR_PAGENUMBER) w = textWidth(f_, "<PageNum>");
        else if (kind == SOCHAR_DATE) w = textWidth(f_, "<Date>");
        else if (kind == SOCHAR_TIME) w = textWidth(f_, "<Time>");
        else return Next::After;
        inSpaces_ = false;
        // Hard spaces and hyphens join their words: a run of them breaks as a long word.
        if (!character(w, after, kind == SOCHAR_HARDSPACE || kind == SOCHAR_HARDHYPHEN)) return movedToLineEnd();
        return Next::After;
    }

    Next tabChar(const BYTE* after) {
        inSpaces_ = false;
        // Resolve the pending tab and close the run that ends here.
        resolveTab(tab_, x_, cur_);
        cur_.end = static_cast<WORD>(p_ - base_);
        if (runs_) runs_->push_back(cur_);
        LONG textX = x_;
        LONG stop = 0;
        WORD type = TAB_LEFT;
        BYTE alignChar = 0;
        // Set stops come first, then one each 720 twips after the last. A stop within 90 twips of
        // the text is passed over: with no stops set and text ending at 800, 720 is skipped and
        // 1440 taken. tabIndex_ only moves on, so a stop is not used twice.
        for (int guard = 0; guard < 10000; ++guard) {
            if (tabIndex_ < 20 && ps_.tabs[tabIndex_].type >= TAB_LEFT && ps_.tabs[tabIndex_].type <= TAB_DECIMAL) {
                // Stops are counted from the margin but x_ from the indent, so the indent comes
                // off.
                stop = d_.px(ps_.tabs[tabIndex_].pos) - d_.px(indent_);
                type = ps_.tabs[tabIndex_].type;
                alignChar = static_cast<BYTE>(ps_.tabs[tabIndex_].alignChar);
            } else {
                stop = lastStop_ + d_.px(720);
                type = TAB_LEFT;
            }
            lastStop_ = stop;
            ++tabIndex_;
            if (stop > x_ + d_.px(90)) break;
        }
        cur_ = {static_cast<WORD>(after - base_), static_cast<WORD>(after - base_), 0};
        // A left tab moves at once. The others leave x_ in place and let resolveTab() shift the
        // text later.
        if (type == TAB_LEFT) {
            x_ = stop;
            cur_.x = stop;
        } else {
            cur_.x = x_;
            tab_ = {type, stop, x_, -1, alignChar};
        }
        passedBreak_ = true;
        p_ = after;
        // The line may break behind the tab, and its width then ends before the tab.
        save(brk_, p_, textX);
        return Next::Moved;
    }

    void breakToken(BYTE b, const BYTE* after) {
        ls_.brk = b;
        if (b == CHBREAK_TABLECELL && ls_.inCell) {
            RowFormat rf = findTableRow(d_, ls_.table, ls_.row);
            WORD count = rf.rec ? le::get16(rf.rec + 24) : 0;
            // A cell joined to the next one does not end the line: the cell number moves on and
            // its text continues on the same line.
            bool merged = ls_.cell < count && (rf.rec[CHTABLEROW_HEAD + size_t(ls_.cell) * CHTABLECELL_SIZE + CELL_FLAGS] & 0x02);
            ++ls_.cell;
            if (merged) return;
        } else if (b == CHBREAK_TABLEROW) {
            ls_.cell = 0;
            ++ls_.row;
        }
        endHere(after);
        line_.flags |= LF_LAST;
    }

    // A table begins: the paragraph before it ends here.
    void endParagraph(const BYTE* t) {
        // The next line starts at the token itself, not behind it, so scanParagraphStart() still
        // reads the table's number.
        endHere(t);
        line_.flags |= LF_LAST;
        ls_.brk = 0;
    }

    void endOfText(const BYTE* t) {
        if (!ls_.goesOn) {
            endParagraph(t);
            return;
        }
        ls_.brk = 0;
        // The paragraph goes on in the next chunk. When the word cut here would not fit with
        // its rest, the line ends at its last break and the word begins the cut line.
        if (brk_.valid && x_ + leadingWord(d_, ls_.chunk + 1, f_) > avail_) {
            // With 180 used, 200 available and 30 more of the word in the next chunk, 210 does not
            // fit, so the word moves down whole.
            wrapAt(brk_);
            return;
        }
        endHere(t);
        paraGoesOn_ = true;
        // The row is only half laid out. LF_CUT marks this part, and the carry lets the next
        // chunk's first line go on with the same place, heights and tab position.
        line_.flags |= LF_CUT;
        ls_.cut = true;
        ls_.carry = Carry{ps_, spec_, x_, ascent_, descent_, lastStop_, tabIndex_, first_, inSpaces_, spacesX_};
    }

    Next graphic(const BYTE* t, const BYTE* after) {
        LONG gw = 0, gh = 0;
        graphicSize(d_, le::get32(t + 2), gw, gh);
        inSpaces_ = false;
        // A graphic stands on the baseline, so its height counts as ascent. If the line wraps
        // before it, wrapAt() puts the old ascent back.
        ascent_ = std::max(ascent_, gh);
        LONG before = x_;
        x_ += gw;
        if (x_ > avail_) {
            // A graphic that runs over with no break before it counts as ten items, so a forced
            // break soon becomes possible behind it.
            counted_ += 10;
            if (brk_.valid) {
                wrapAt(brk_);
                return movedToLineEnd();
            }
            if (forced_.valid) {
                wrapAt(forced_);
                return movedToLineEnd();
            }
        }
        placed(after, before);
        return Next::After;
    }

    void finish() {
        if (atBreak_) {
            // Spaces at the end do not count in the width, or right and centred lines would sit
            // too far left. A cut line keeps them because its text goes on behind them.
            if (inSpaces_ && !(line_.flags & LF_CUT)) x_ = spacesX_;
            resolveTab(tab_, x_, cur_);
            cur_.end = static_cast<WORD>(lineEnd_ - base_);
            if (runs_) runs_->push_back(cur_);
        } else if (runs_) {
            runs_->push_back(cur_);
        }
        if (!paraGoesOn_) line_.flags |= LF_LAST;
        line_.textWidth = x_;
        line_.height = ascent_ + descent_;
        line_.ascent = ascent_;
        line_.runCount = runs_ ? static_cast<DWORD>(runs_->size() - runBase_) : 0;
        // Alignment and spacing need the final width and height, so this follows the fields above.
        // The cut line's height is cleared only afterwards, or the spacing would fill it again.
        finishLine(d_, line_, ps_, indent_, false);
        if (line_.flags & LF_CUT) line_.height = 0;  // the continuing line holds the row's height
        ls_.next = Line{};
        ls_.next.font = spec_;
        ls_.next.start = static_cast<WORD>(lineEnd_ - base_);
        // Without LF_FIRST the next line uses the left indent and gets no space before it.
        ls_.next.flags = paraGoesOn_ ? 0 : LF_FIRST;
    }
};

}  // namespace

bool buildLine(Doc& d, LineState& ls, Line& line, std::vector<Run>* runs) {
    // Results of an earlier build of the same line are cleared, while LF_FIRST and the position
    // flags are input and stay.
    line.flags &= static_cast<WORD>(~(LF_LAST | LF_ROW | LF_PAGEBREAK | LF_CUT));
    line.x = 0;
    if (!(line.flags & (LF_YABS | LF_YREL))) line.y = 0;
    // Inside a cell the text branch is used even for table content, so rows do not nest.
    if (ls.inTable && !ls.inCell) return buildRow(d, ls, line, runs);
    return LineBuilder(d, ls, line, runs).build();
}

}  // namespace doc
