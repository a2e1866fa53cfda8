// The line builder: breaks a chunk's text into lines, places tabs, applies indents,
// alignment and spacing, and lays out a table row as one line whose cells are sub-documents.
#include <algorithm>
#include <cstring>

#include "doc.h"

namespace doc {

namespace {
WORD rd16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD rd32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
LONG rdl(const BYTE* p) { return static_cast<LONG>(rd32(p)); }

// Cell format: +0 width, +2 flags, +3 shade, +5 four borders of 8 bytes (left, right, top,
// bottom): +0 width in twips, +2 colour, +6 flags.
constexpr int CELL_WIDTH = 0, CELL_FLAGS = 2, CELL_BORDERS = 5;
constexpr int BORDER_TOP = 2, BORDER_BOTTOM = 3;

const BYTE* cellOf(const BYTE* rec, WORD cell) {
    if (!rec || cell >= rd16(rec + 24)) return nullptr;
    return rec + CHTABLEROW_HEAD + size_t(cell) * CHTABLECELL_SIZE;
}

LONG widestBorder(const BYTE* rec, int which) {
    if (!rec) return 0;
    LONG w = 0;
    for (WORD c = 0; c < rd16(rec + 24); ++c) w = std::max<LONG>(w, rd16(cellOf(rec, c) + CELL_BORDERS + which * 8));
    if (w > 0 && w < 15) w = 15;
    return w;
}

struct Saved {
    const BYTE* pos = nullptr;
    LONG x = 0, textX = 0;
    LONG ascent = 0, descent = 0;
    VWFONTSPEC spec{};
    size_t runs = 0;
    Run cur{};
    bool valid = false;
};

struct Pending {
    WORD type = 0;  // 0 none, else the TAB_* type of the stop being filled
    LONG stop = 0, atTab = 0, decimal = -1;
    BYTE alignChar = 0;
};

void resolveTab(Pending& t, LONG& x, Run& cur) {
    if (t.type == 0 || t.type == TAB_LEFT) {
        t.type = 0;
        return;
    }
    LONG run;
    if (t.type == TAB_RIGHT) run = t.stop - (x - t.atTab);
    else if (t.type == TAB_CENTRE) run = t.stop - (x - t.atTab) / 2;
    else run = t.stop - ((t.decimal >= 0 ? t.decimal : x) - t.atTab);
    if (run < t.atTab) run = t.atTab;
    x += run - t.atTab;
    cur.x = run;
    t.type = 0;
}

void finishLine(Doc& d, Line& line, const ParaState& ps, LONG indent, bool row) {
    LONG spacing = d.px(ps.lineSpacing);
    if (ps.spacingKind == 3 && row) {
        line.height = spacing;
    } else if (ps.spacingKind == 2 || ps.spacingKind == 3) {
        if (line.height < spacing) {
            if (!row) line.ascent += spacing - line.height;
            line.height = spacing;
        }
    }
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
        case 2: line.x = std::max<LONG>(0, right - line.textWidth); break;
        case 3: line.x = std::max<LONG>(0, left + (right - line.textWidth - left) / 2); break;
        default: line.x = left; break;
    }
    int64_t w = int64_t(std::max(right, line.textWidth)) * d.outputDpi / std::max<LONG>(1, d.formatDpi) * 5 / 4;
    if (w > d.docWidth) d.docWidth = static_cast<LONG>(std::min<int64_t>(w, 0x7FFFFFFF));
}

// One table row: every cell's lines counted as a sub-document.
bool buildRow(Doc& d, LineState& ls, Line& line, std::vector<Run>* runs) {
    RowFormat rf = findTableRow(d, ls.table, ls.row);
    RowFormat prev = ls.row > 0 ? findTableRow(d, ls.table, static_cast<WORD>(ls.row - 1)) : RowFormat{};
    LONG saveL = d.leftLimit, saveR = d.rightLimit;
    LONG gap = rf.rec ? static_cast<SHORT>(rd16(rf.rec + 8)) : 0;
    WORD off = line.start;
    LONG maxH = 0, lastLeft = d.px(gap);
    CellState cs;
    cs.table = ls.table;
    cs.row = ls.row;
    cs.cell = ls.cell;
    for (int guard = 0; guard < 4096; ++guard) {
        LONG le, re;
        cellEdges(rf.rec, cs.cell, le, re);
        d.leftLimit = d.px(gap + le);
        d.rightLimit = d.px(re - gap);
        lastLeft = d.leftLimit;
        cs.cellKey = off;
        cs.para = defaultParaState();
        cs.next = Line{};
        cs.next.font = line.font;
        cs.next.start = off;
        cs.height = 0;
        cs.brk = 0;
        buildLines(d, ls.chunk, &cs, nullptr, nullptr);
        if (cs.brk == CHBREAK_TABLEROW) {
            if (runs) runs->push_back({off, cs.next.start, d.leftLimit});
            off = cs.next.start;
            break;
        }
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
    ls.row = cs.row;
    ls.cell = cs.cell;
    ls.brk = CHBREAK_TABLEROW;
    if (line.flags & LF_PAGEBREAK) ls.inTable = false;
    ParaState ps = defaultParaState();
    LONG leftOffset = rf.rec ? rdl(rf.rec) : 0;
    ps.first = leftOffset > 0 ? leftOffset : 0;
    ps.align = rf.rec ? rd16(rf.rec + 10) : 1;
    if (ps.align != 2 && ps.align != 3) ps.align = 1;
    ps.spacingKind = rf.rec ? rd16(rf.rec + 6) : 1;
    ps.lineSpacing = rf.rec ? rd16(rf.rec + 4) : 0;
    finishLine(d, line, ps, ps.first, true);
    if (rf.rec && d.fa()) {
        // The row's x, read back by the border painter.
        CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
        if (si && si->doc.rowStore) {
            BYTE* store = static_cast<BYTE*>(GlobalLock(si->doc.rowStore));
            if (store && rf.offset + 22 <= GlobalSize(si->doc.rowStore)) {
                DWORD v = static_cast<DWORD>(line.x);
                for (int i = 0; i < 4; ++i) store[rf.offset + 18 + i] = static_cast<BYTE>(v >> (8 * i));
            }
            GlobalUnlock(si->doc.rowStore);
        }
        if (si) _CHUNLOCKSECTIONINFO();
    }
    ls.next = line;
    ls.next.start = off;
    ls.next.flags = LF_FIRST;
    ls.next.y = 0;
    return false;
}

// Width of the word the next chunk begins with (up to its first space or token other than a
// character or attribute), in font f; 0 when that chunk is not laid out yet.
LONG leadingWord(Doc& d, int chunk, VWFONTINFO* f) {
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
            if (!(p[2] & 4)) w += charWidth(f, p[3]);
        } else if (p[1] != CHTK_CHARATTR && p[1] != CHTK_CHARHEIGHT && p[1] != CHTK_FONTID) {
            break;
        }
        p += n;
    }
    return w;
}

bool hardSpaceAt(const BYTE* p, const BYTE* e) {
    return p + 4 <= e && p[0] == 0xFF && p[1] == CHTK_SPECIALCHAR && !(p[2] & 4) && p[3] == SOCHAR_HARDSPACE;
}

}  // namespace

void cellEdges(const BYTE* rec, WORD cell, LONG& left, LONG& right) {
    WORD count = rec ? rd16(rec + 24) : 0;
    left = 0;
    for (WORD c = 0; c < cell; ++c) left += c < count ? rd16(cellOf(rec, c) + CELL_WIDTH) : 720;
    right = left;
    for (WORD c = cell;; ++c) {
        right += c < count ? rd16(cellOf(rec, c) + CELL_WIDTH) : 720;
        if (c >= count || !(cellOf(rec, c)[CELL_FLAGS] & 0x02) || c > 4096) break;
    }
}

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
        if (t == CHTK_SPECIALCHAR || t == CHTK_BREAK || t == CHTK_CHARX || t == CHTK_GRAPHICOBJECT || t == CHTK_DRAWLINE)
            break;
        switch (t) {
            case CHTK_ENDOFTEXT: return false;
            case CHTK_CHARATTR: readAttr(spec.style, p[2], p[3]); break;
            case CHTK_CHARHEIGHT:
                if (d.mode != 1) spec.size = rd16(p + 2);
                break;
            case CHTK_FONTID:
                if (d.mode != 1) fontById(d, rd32(p + 2), spec);
                break;
            case CHTK_PARAALIGN: ps.align = rd16(p + 2); break;
            case CHTK_PARAINDENTS:
                ps.left = rdl(p + 2);
                ps.right = rdl(p + 6);
                ps.first = rdl(p + 10);
                break;
            case CHTK_TABSTOPS: readTabStops(p, ps); break;
            case CHTK_MARGINS:
                ps.lmargin = rdl(p + 2);
                ps.rmargin = rdl(p + 6);
                break;
            case CHTK_PARASPACING:
                if (d.mode != 1) {
                    ps.spacingKind = rd16(p + 2);
                    ps.lineSpacing = rdl(p + 4);
                    ps.before = rdl(p + 8);
                    ps.after = rdl(p + 12);
                }
                break;
            case CHTK_TABLEBEGIN:
                if (!ls.inCell) {
                    ls.inTable = true;
                    ls.table = rd32(p + 2);
                    ls.row = 0;
                    ls.cell = 0;
                }
                break;
            case CHTK_TABLEEND:
                if (!ls.inCell) ls.inTable = false;
                break;
            case CHTK_GOTOPOSITION:
                if (!(line.flags & (LF_LAST | LF_ROW))) {
                    line.y = d.px(static_cast<SHORT>(rd16(p + 10)));
                    WORD f = rd16(p + 2);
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
    ps.first = std::max<LONG>(0, ps.first);
    ps.left = std::max<LONG>(0, ps.left);
    ps.right = std::max<LONG>(0, ps.right);
    line.font = spec;
    return true;
}

bool buildLine(Doc& d, LineState& ls, Line& line, std::vector<Run>* runs) {
    const BYTE* base = ls.text.p;
    const BYTE* e = base + ls.text.end;
    line.flags &= static_cast<WORD>(~(LF_LAST | LF_ROW | LF_PAGEBREAK | LF_CUT));
    line.x = 0;
    if (!(line.flags & (LF_YABS | LF_YREL))) line.y = 0;
    const ParaState& ps = ls.para;
    bool first = line.flags & LF_FIRST;
    LONG indent = first ? ps.first : ps.left;
    if (ls.inTable && !ls.inCell) return buildRow(d, ls, line, runs);

    VWFONTSPEC spec = line.font;
    VWFONTINFO* f = getFont(d, d.fontDevice, spec);
    LONG ascent = f->ascent, descent = static_cast<LONG>(f->lineHeight) - f->ascent;
    LONG avail = (d.rightLimit - d.leftLimit) - d.px(int64_t(ps.right) + indent);
    size_t runBase = runs ? runs->size() : 0;
    Run cur{line.start, line.start, 0};
    LONG x = 0;
    bool italic = spec.style & 2;
    Pending tab;
    int tabIndex = 0;
    LONG lastStop = 0;
    Saved brk, forced;
    bool inSpaces = false, passedBreak = false;
    LONG spacesX = 0;
    int counted = 0;
    bool paraGoesOn = false;
    const BYTE* p = base + line.start;
    const BYTE* lineEnd = nullptr;  // where the next line starts
    bool atBreak = false;
    if (const Carry* c = ls.cont) {
        // The row the previous chunk's last line began goes on from where it stopped.
        x = c->x;
        cur.x = c->x;
        ascent = std::max(ascent, c->ascent);
        descent = std::max(descent, c->descent);
        tabIndex = c->tabIndex;
        lastStop = c->lastStop;
        inSpaces = c->inSpaces;
        spacesX = c->spacesX;
        passedBreak = c->inSpaces;
    }

    auto save = [&](Saved& s, const BYTE* pos, LONG textX) {
        s.pos = pos;
        s.x = x;
        s.textX = textX;
        s.ascent = ascent;
        s.descent = descent;
        s.spec = spec;
        s.runs = runs ? runs->size() : 0;
        s.cur = cur;
        s.valid = true;
    };
    // Counts an item placed at `before`; from the twelfth item of a line without spaces or
    // tabs on, the place after each item is a forced break position.
    auto placed = [&](const BYTE* after, LONG before) {
        if (!passedBreak && before != 0) {
            if (++counted > 10) save(forced, after, x);
        }
    };
    auto refont = [&](bool raise) {
        releaseFont(d, f);
        f = getFont(d, d.fontDevice, spec);
        if (raise) {
            ascent = std::max<LONG>(ascent, f->ascent);
            descent = std::max<LONG>(descent, static_cast<LONG>(f->lineHeight) - f->ascent);
        }
    };
    auto wrapAt = [&](const Saved& s) {
        if (runs) runs->resize(s.runs);
        cur = s.cur;
        cur.end = static_cast<WORD>(s.pos - base);
        x = s.textX;
        ascent = s.ascent;
        descent = s.descent;
        spec = s.spec;
        lineEnd = s.pos;
        // A hard space stays at the end of the line it follows: no line begins with one.
        while (hardSpaceAt(lineEnd, e)) {
            lineEnd += 4;
            cur.end = static_cast<WORD>(lineEnd - base);
        }
        paraGoesOn = true;
    };
    // A visible character of width w; answers false when the line wrapped before it.
    auto character = [&](LONG w, const BYTE* after, bool mayForce) {
        LONG before = x;
        x += w;
        if (x > avail) {
            if (brk.valid) {
                wrapAt(brk);
                return false;
            }
            if (mayForce && forced.valid) {
                wrapAt(forced);
                return false;
            }
        }
        if (mayForce) placed(after, before);
        return true;
    };

    // Text an annotation hides takes no room; a mark takes an icon's.
    AnnoWalk anno(d, ls.chunk, line.start);
    LONG mark = anno.on ? markWidth(d) : 0;

    while (!lineEnd) {
        if (p >= e) {
            lineEnd = p;
            atBreak = true;
            break;
        }
        BYTE c = *p;
        if (anno.at(static_cast<WORD>(p - base)) & 4) {
            x += mark;
            ascent = std::max(ascent, mark);
        }
        bool hidden = (spec.style & STYLE_HIDDEN) || anno.hidden;
        if (c == 0) {
            ++p;
            continue;
        }
        if (c != 0xFF) {
            if (hidden) {
                ++p;
                continue;
            }
            if (c == ' ') {
                if (!inSpaces) {
                    inSpaces = true;
                    spacesX = x;
                }
                x += charWidth(f, c);
                ++p;
                passedBreak = true;
                save(brk, p, spacesX);
                continue;
            }
            inSpaces = false;
            if (tab.type == TAB_DECIMAL && c == tab.alignChar && tab.decimal < 0) tab.decimal = x;
            if (!character(charWidth(f, c), p + 1, true)) break;
            ++p;
            continue;
        }
        int n = tokenSize(p, e);
        if (!n) {
            lineEnd = p;
            atBreak = true;
            break;
        }
        BYTE t = p[1];
        const BYTE* after = p + n;
        switch (t) {
            case CHTK_CHARATTR: {
                WORD old = spec.style;
                readAttr(spec.style, p[2], p[3]);
                if (italic && !(spec.style & 2)) x += f->overhang;
                italic = spec.style & 2;
                if ((old & 0x0F) != (spec.style & 0x0F)) refont(false);
                break;
            }
            case CHTK_SPECIALCHAR: {
                if ((p[2] & 4) || hidden) break;
                BYTE kind = p[3];
                if (kind == SOCHAR_TAB || kind == SOCHAR_TAB2) {
                    inSpaces = false;
                    // Resolve the pending tab and close the run that ends here.
                    resolveTab(tab, x, cur);
                    cur.end = static_cast<WORD>(p - base);
                    if (runs) runs->push_back(cur);
                    LONG textX = x;
                    LONG stop = 0;
                    WORD type = TAB_LEFT;
                    BYTE alignChar = 0;
                    for (int guard = 0; guard < 10000; ++guard) {
                        if (tabIndex < 20 && ps.tabs[tabIndex].type >= TAB_LEFT && ps.tabs[tabIndex].type <= TAB_DECIMAL) {
                            stop = d.px(ps.tabs[tabIndex].pos) - d.px(indent);
                            type = ps.tabs[tabIndex].type;
                            alignChar = static_cast<BYTE>(ps.tabs[tabIndex].alignChar);
                        } else {
                            stop = lastStop + d.px(720);
                            type = TAB_LEFT;
                        }
                        lastStop = stop;
                        ++tabIndex;
                        if (stop > x + d.px(90)) break;
                    }
                    cur = {static_cast<WORD>(after - base), static_cast<WORD>(after - base), 0};
                    if (type == TAB_LEFT) {
                        x = stop;
                        cur.x = stop;
                    } else {
                        cur.x = x;
                        tab = {type, stop, x, -1, alignChar};
                    }
                    passedBreak = true;
                    p = after;
                    save(brk, p, textX);
                    continue;
                }
                if (kind == SOCHAR_PAGEBREAK || kind == SOCHAR_LINEBREAK) {
                    lineEnd = after;
                    atBreak = true;
                    if (kind == SOCHAR_PAGEBREAK) {
                        line.flags |= LF_LAST | LF_PAGEBREAK;
                        ls.brk = CHBREAK_EOF;
                    } else {
                        paraGoesOn = true;
                    }
                    break;
                }
                LONG w = 0;
                if (kind == SOCHAR_HARDSPACE) w = charWidth(f, ' ');
                else if (kind == SOCHAR_HARDHYPHEN) w = charWidth(f, '-');
                else if (kind == SOCHAR_PAGENUMBER) w = textWidth(f, "<PageNum>");
                else if (kind == SOCHAR_DATE) w = textWidth(f, "<Date>");
                else if (kind == SOCHAR_TIME) w = textWidth(f, "<Time>");
                else break;
                inSpaces = false;
                // Hard spaces and hyphens join their words: a run of them breaks as a long word.
                if (!character(w, after, kind == SOCHAR_HARDSPACE || kind == SOCHAR_HARDHYPHEN)) {
                    p = lineEnd;
                    continue;
                }
                break;
            }
            case CHTK_CHARHEIGHT:
                if (d.mode != 1) {
                    spec.size = rd16(p + 2);
                    refont(true);
                }
                break;
            case CHTK_FONTID:
                if (d.mode != 1 && fontById(d, rd32(p + 2), spec)) refont(true);
                break;
            case CHTK_CHARX: {
                if ((p[2] & 4) || hidden) break;
                BYTE ch = p[3];
                if (ch == ' ') {
                    if (!inSpaces) {
                        inSpaces = true;
                        spacesX = x;
                    }
                    x += charWidth(f, ch);
                    passedBreak = true;
                    save(brk, after, spacesX);
                    break;
                }
                inSpaces = false;
                if (tab.type == TAB_DECIMAL && ch == tab.alignChar && tab.decimal < 0) tab.decimal = x;
                if (!character(charWidth(f, ch), after, true)) {
                    p = lineEnd;
                    continue;
                }
                break;
            }
            case CHTK_BREAK: {
                BYTE b = p[2];
                ls.brk = b;
                if (b == CHBREAK_TABLECELL && ls.inCell) {
                    RowFormat rf = findTableRow(d, ls.table, ls.row);
                    WORD count = rf.rec ? rd16(rf.rec + 24) : 0;
                    bool merged = ls.cell < count && (rf.rec[CHTABLEROW_HEAD + size_t(ls.cell) * CHTABLECELL_SIZE + CELL_FLAGS] & 0x02);
                    ++ls.cell;
                    if (merged) break;
                } else if (b == CHBREAK_TABLEROW) {
                    ls.cell = 0;
                    ++ls.row;
                }
                lineEnd = after;
                atBreak = true;
                line.flags |= LF_LAST;
                break;
            }
            case CHTK_TABLEBEGIN:
                if (ls.inCell) break;
                lineEnd = p;
                atBreak = true;
                line.flags |= LF_LAST;
                ls.brk = 0;
                break;
            case CHTK_ENDOFTEXT:
                ls.brk = 0;
                if (!ls.goesOn) {
                    lineEnd = p;
                    atBreak = true;
                    line.flags |= LF_LAST;
                    break;
                }
                // The paragraph goes on in the next chunk. When the word cut here would not
                // fit with its rest, the line ends at its last break and the word begins the
                // cut line.
                if (brk.valid && x + leadingWord(d, ls.chunk + 1, f) > avail) {
                    wrapAt(brk);
                    break;
                }
                lineEnd = p;
                atBreak = true;
                paraGoesOn = true;
                line.flags |= LF_CUT;
                ls.cut = true;
                ls.carry = Carry{ps, spec, x, ascent, descent, lastStop, tabIndex, first, inSpaces, spacesX};
                break;
            case CHTK_GRAPHICOBJECT: {
                if (hidden) break;
                LONG gw = 0, gh = 0;
                graphicSize(d, rd32(p + 2), gw, gh);
                inSpaces = false;
                ascent = std::max(ascent, gh);
                LONG before = x;
                x += gw;
                if (x > avail) {
                    counted += 10;
                    if (brk.valid) {
                        wrapAt(brk);
                        p = lineEnd;
                        continue;
                    }
                    if (forced.valid) {
                        wrapAt(forced);
                        p = lineEnd;
                        continue;
                    }
                }
                placed(after, before);
                break;
            }
            default: break;
        }
        if (!lineEnd) p = after;
    }

    if (atBreak) {
        if (inSpaces && !(line.flags & LF_CUT)) x = spacesX;
        resolveTab(tab, x, cur);
        cur.end = static_cast<WORD>(lineEnd - base);
        if (runs) runs->push_back(cur);
    } else if (runs) {
        runs->push_back(cur);
    }
    if (!paraGoesOn) line.flags |= LF_LAST;
    line.textWidth = x;
    line.height = ascent + descent;
    line.ascent = ascent;
    line.runCount = runs ? static_cast<DWORD>(runs->size() - runBase) : 0;
    finishLine(d, line, ps, indent, false);
    if (line.flags & LF_CUT) line.height = 0;  // the continuing line holds the row's height
    releaseFont(d, f);
    ls.next = Line{};
    ls.next.font = spec;
    ls.next.start = static_cast<WORD>(lineEnd - base);
    ls.next.flags = paraGoesOn ? 0 : LF_FIRST;
    return paraGoesOn;
}

}  // namespace doc
