// The copy writers: tab text, RTF, the two tagged text forms and angle-code text, over a block
// of cells counted through the selection (or over sheet cells directly).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "grid.h"

namespace ss {
namespace {

// A decimal number (the standard library's digit writers would be exported from the library).
std::string dec(int64_t v) {
    // The longest 64-bit value, sign included, takes 20 characters, so 24 bytes also hold the
    // terminator.
    char b[24];
    std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    return b;
}


// Shared state of one export: the locked columns, the options read once up front, and the text
// built so far. The destructor pairs unlockColumns with the columnsOf of the constructor, and
// run() keeps the Writer on its stack, so a bad_alloc thrown while a body is writing still
// releases the columns and ref. twips() goes through columnTwips, which makes its own columnsOf
// and unlockColumns pair inside this one, so the pairs have to nest.
struct Writer {
    Grid& g;
    const Block& b;
    Columns cols;
    CellRef* ref = new CellRef;
    WORD layout = 0;     // 0 table, 1 tabs without empty cells, 2 tabs for every cell
    bool names = false;  // a heading line of field names first
    VWFONTSPEC clip{};
    std::string out;

    Writer(Grid& gr, const Block& bl) : g(gr), b(bl) {
        cols = columnsOf(g);
        DWORD v = 0;
        // Only the low word of the answer counts, capped at 3. With no callback or a refused
        // option, layout stays 0, the table form.
        if (g.de->getOption && g.de->getOption(g.de, MAKELONG(g.kind == 2 ? VWOPT_DBCOPYMODE : VWOPT_SSCOPYMODE, VWOPT_CLASS), 0, &v))
            layout = WORD(std::min<DWORD>(LOWORD(v), 3));
        // Cleared so that the layout answer cannot be taken for the field name switch.
        v = 0;
        if (g.kind == 2 && g.de->getOption && g.de->getOption(g.de, MAKELONG(VWOPT_DBCOPYFIELDNAMES, VWOPT_CLASS), 0, &v))
            names = LOWORD(v) != 0;
        // A refused option or a zero size discards whatever the callback put in clip. The size is
        // written directly as the RTF \fs value, which counts half-points, so the default of 20
        // means 10 point.
        if (!g.de->getOption || !g.de->getOption(g.de, MAKELONG(VWOPT_CLIPFONT, VWOPT_CLASS), 0, &clip) || !clip.size) {
            clip = VWFONTSPEC{};
            clip.size = 20;
        }
        // The bytes came through a callback and are later appended as a C string, so the
        // terminator is forced first.
        clip.face[sizeof clip.face - 1] = 0;
        if (!clip.face[0]) std::strcpy(clip.face, "Arial");
    }
    ~Writer() {
        delete ref;
        unlockColumns(g);
    }
    // In a mapped block the counters are positions within the selection and are translated here;
    // otherwise they are sheet rows and columns already.
    DWORD row(uint64_t i) const { return b.mapped ? selectedRow(g, DWORD(i)) : DWORD(i); }
    WORD col(uint64_t i) const { return b.mapped ? selectedColumn(g, WORD(i)) : WORD(i); }
    // The cell's text; false for a missing cell.
    bool cell(DWORD r, WORD c, CellText& t) {
        // On false, t still holds the previous cell, so callers test the result before reading t.
        if (!findCell(g, r, c, *ref)) return false;
        cellText(g.env, cols, c, ref->bytes, &t, false);
        return true;
    }
    void heading(WORD c, CellText& t) { cellText(g.env, cols, c, nullptr, &t, false); }
    LONG twips(WORD c) { return columnTwips(g, c); }
    void num(int64_t v) { out += dec(v); }
    // Keeps a tag field within 16 bits: 70000 comes out as 4464.
    void word(int64_t v) { out += dec(WORD(v)); }
    // Copies the text into a movable global block with one extra byte for a terminator that the
    // reported length leaves out. The same handle goes into rec->data and the return value, so it
    // must be freed only once. On failure the lengths are left untouched.
    HGLOBAL finish(DERENDERREC* rec, DWORD* length) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, out.size() + 1);
        char* p = h ? static_cast<char*>(GlobalLock(h)) : nullptr;
        if (!p) {
            if (h) GlobalFree(h);
            return nullptr;
        }
        std::memcpy(p, out.data(), out.size());
        p[out.size()] = 0;
        GlobalUnlock(h);
        if (rec) {
            rec->data = h;
            rec->length = DWORD(out.size());
        }
        if (length) *length = DWORD(out.size());
        return h;
    }
};

// A writer's text is built in memory that grows geometrically; running out of it answers no
// block at all.
template <class F>
HGLOBAL run(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length, F body) {
    // Cleared before the first exit, so each failure path leaves a null handle in the record.
    if (rec) rec->data = nullptr;
    // Block ends are inclusive: r0 equal to r1 is one row, and only r0 above r1 is empty.
    if (!g.kind || b.r0 > b.r1 || b.c0 > b.c1) return nullptr;
    try {
        // Built inside the try, so that running out of memory in the constructor is also answered
        // with null.
        Writer w(g, b);
        body(w);
        return w.finish(rec, length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// ---- RTF ----

void rtfText(std::string& out, const char* s, size_t n) {
    // Zero bytes are dropped, the three RTF syntax characters get a backslash, and bytes from 0x80
    // up become hex escapes: 0xE9 is written as \'e9. The rest, control bytes included, is copied
    // as it is.
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        BYTE c = BYTE(s[i]);
        if (!c) continue;
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x80) {
            out += "\\'";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else
            out += char(c);
    }
}

// The tab stop of one column; p runs across the line.
void rtfStop(Writer& w, std::string& def, int64_t& p, WORD code, bool stop, LONG tw) {
    // A gap of 180 twips precedes each column, and p advances even when no stop is written, so
    // later columns keep their place. With two columns of 1000 twips, the second has its left stop
    // at 1360, its centre at 1860 and its right edge at 2360.
    p += 180;
    if (stop) {
        if (code == 0 || code == 3) def += "\\tx" + dec(p);
        else if (code == 1) def += "\\tqr\\tx" + dec(p + tw);
        else if (code == 2) def += "\\tqc\\tx" + dec(p + tw / 2);
    }
    (void)w;
    p += tw;
}

// Writes the content of one cell; rtfCellEnd closes it. In layout 2 a missing cell still puts out
// a tab, which uses up the stop that rtfBody defined for it. In table layout nothing is needed
// here, because the closing \cell alone makes an empty cell.
void rtfCell(Writer& w, bool exists, const CellText& t) {
    if (!exists || !t.length) {
        if (!exists && w.layout == 2) w.out += "\\tab ";
        return;
    }
    // \plain drops the bold, italic and underline of the cell before, and with them the font and
    // size, which therefore have to be repeated.
    w.out += "\\plain\\f0\\fs" + dec(w.clip.size) + " ";
    if (t.attr & 1) w.out += "\\b ";
    if (t.attr & 2) w.out += "\\i ";
    if (t.attr & 4) w.out += "\\ul ";
    if (w.layout == 0) {
        // Only a table aligns through the paragraph. In the tab layouts the kind of tab stop does
        // it, so a tab is written instead.
        if (t.align == 0 || t.align == 3) w.out += "\\ql ";
        else if (t.align == 1) w.out += "\\qr ";
        else if (t.align == 2) w.out += "\\qc ";
    } else
        w.out += "\\tab ";
    rtfText(w.out, t.text, t.length);
}

// \pard clears the alignment set for this cell and also the table membership, so \intbl has to
// follow it.
void rtfCellEnd(Writer& w) {
    if (w.layout == 0) w.out += "\\cell \\pard \\intbl \r\n";
}

void rtfLineEnd(Writer& w) { w.out += w.layout == 0 ? "\\row \\pard \\intbl \r\n" : "\\par \r\n"; }

void rtfBody(Writer& w) {
    const Block& b = w.b;
    w.out += "{\\rtf1\\ansi \\deff0 \r\n{\\fonttbl\\f0\\fnil ";
    w.out += w.clip.face;
    w.out += ";}\r\n";
    if (w.layout == 0) {
        // The row definition is written once and stays in force for the rows after it. Each \cellx
        // is a right edge measured from the start, not a width: columns of 1000 and 1500 twips
        // give 1000 and 2500.
        w.out += "\\trowd \\trgaph108 \\trleft-108 \r\n";
        int64_t x = 0;
        for (uint64_t c = b.c0; c <= b.c1; ++c) {
            x += w.twips(w.col(c));
            w.out += "\\cellx" + dec(x) + " ";
        }
        w.out += "\r\n\\pard \\intbl \r\n";
    } else
        w.out += "\\par \r\n";
    CellText t;
    if (w.names) {
        if (w.layout) {
            std::string def = "\\pard ";
            int64_t p = 0;
            // Headings get a centred stop in each column of the block. The empty group after the
            // definition ends the number of its last control word.
            for (uint64_t c = b.c0; c <= b.c1; ++c) rtfStop(w, def, p, 2, true, w.twips(w.col(c)));
            w.out += def + "{}";
        }
        for (uint64_t c = b.c0; c <= b.c1; ++c) {
            w.heading(w.col(c), t);
            rtfCell(w, true, t);
            rtfCellEnd(w);
        }
        rtfLineEnd(w);
    }
    std::string last;
    // A row is collected before it is written, because its tab stops depend on the alignment of
    // its cells and must come ahead of the text.
    std::vector<std::pair<bool, CellText>> line;
    line.reserve(size_t(b.c1 - b.c0) + 1);
    // The counters are 64 bits wide so that they can step past an inclusive end that is the
    // largest row or column number.
    for (uint64_t r = b.r0; r <= b.r1; ++r) {
        DWORD row = w.row(r);
        line.clear();
        for (uint64_t c = b.c0; c <= b.c1; ++c) {
            line.emplace_back();
            line.back().first = w.cell(row, w.col(c), line.back().second);
        }
        for (auto& e : line) e.second.text = e.second.buffer;  // the entries moved as the line grew
        if (w.layout) {
            std::string def = "\\pard ";
            int64_t p = 0;
            size_t i = 0;
            for (uint64_t c = b.c0; c <= b.c1; ++c, ++i) {
                bool exists = line[i].first;
                WORD code = exists ? line[i].second.align : 0;
                rtfStop(w, def, p, code, exists || w.layout == 2, w.twips(w.col(c)));
            }
            def += "{}";
            // Tab stops carry over from paragraph to paragraph, so they are repeated only when
            // they change. A definition is never empty, so the first row writes its own, which
            // also replaces the centred stops of the headings.
            if (def != last) {
                w.out += def;
                last = def;
            }
        }
        for (auto& [exists, ct] : line) {
            rtfCell(w, exists, ct);
            rtfCellEnd(w);
        }
        rtfLineEnd(w);
    }
    w.out += "\\pard\\plain}";
}

// ---- Kestrine tagged text ----

void tagText(std::string& out, const char* s, size_t n, bool doubleAt) {
    // Turns bytes that the tag syntax or plain ASCII cannot carry into short tags. A tab, 0x09,
    // becomes <*)> because 0x20 is added. High bytes are moved down into 0x40 to 0x7F, and the
    // slash or backslash tells which half they came from: 0xE9 gives <\i>. An at sign is doubled
    // only as the first byte, and only for callers that ask for it.
    for (size_t i = 0; i < n; ++i) {
        BYTE c = BYTE(s[i]);
        if (!c) continue;
        if (c < 0x20) {
            out += "<*";
            out += char(c + 0x20);
            out += '>';
        } else if (c == '<')
            out += "<<";
        else if (c == '>')
            out += "<;>";
        else if (c == '[')
            out += "<[>";
        else if (c == '@' && i == 0 && doubleAt)
            out += "@@";
        else if (c < 0x80)
            out += char(c);
        else if (c < 0xC0) {
            out += "</";
            out += char(c - 0x40);
            out += '>';
        } else {
            out += "<\\";
            out += char(c - 0x80);
            out += '>';
        }
    }
}

// Called once before and once after the text with the same attr, so the opening and closing tags
// match.
void tagAttrs(std::string& out, WORD attr, bool on) {
    const char* sign = on ? "<+" : "<-";
    if (attr & 1) out += std::string(sign) + "!>";
    if (attr & 2) out += std::string(sign) + "\">";
    if (attr & 4) out += std::string(sign) + "#>";
}

void fontTag(Writer& w) {
    w.out += "<:f";
    // Half-points times ten are twips: 20 becomes 200.
    w.word(w.clip.size * 10);
    w.out += ", ";
    w.out += w.clip.face;
    w.out += ",0,0,0>";
}

// Writes the block as one framed table: the frame record, the layout, the column widths, then the
// cells that have text. The totals are worked out first because the frame record at the front
// needs them.
void tagFrame(Writer& w) {
    const Block& b = w.b;
    uint64_t rows = b.r1 - b.r0 + 1 + (w.names ? 1 : 0);
    uint64_t c = uint64_t(b.c1) - b.c0 + 1;
    int64_t W = 0;
    for (uint64_t k = b.c0; k <= b.c1; ++k) W += w.twips(w.col(k));
    int64_t s = w.clip.size;
    int64_t tall = int64_t(DWORD(rows * s * 10));
    // Five rows at size 20 are 1000 twips tall, and 1440 is added to make 2440.
    int64_t H = tall <= 12960 ? tall + 1440 : 12960;
    int64_t n = int64_t(rows);
    std::string& o = w.out;
    // The letters sz hold the place of a two-byte length that is filled in at the end.
    o += "\x07\x04sz[frm]\r\n\t1\r\n\t1048772\r\n\t1440\r\n\t1440\r\n\t";
    w.word(W + 1440);
    o += "\r\n\t";
    w.word(H + 86 * n + 1483);
    o += "\r\n\t1\r\n\t1\r\n\t1\r\n\t1 0 0 0 0 0 0\r\n\t0\r\n\t16777215\r\n\t0\r\n\t[frmlay]\r\n\t\t";
    w.word(H);
    o += "\r\n\t\t";
    w.word(W);
    o += "\r\n\t\t1\r\n\t\t0\r\n\t\t0\r\n\t\t1\r\n\t\t1440\r\n\t\t0\r\n\t\t0\r\n"
         "\t\t2\r\n\t\t0\r\n\t\t0\r\n\t\t0\r\n\t\t0\r\n\t\t1\r\n\t\t1584\r\n\t\t10656\r\n\t\t0\r\n\t[tbl]\r\n\t\t ";
    w.word(n);
    o += ' ';
    w.word(int64_t(c));
    o += ' ';
    w.word(s * 10);
    o += " 86 ";
    // The mean column width after taking off 86 per column and 43 once: two columns totalling 3000
    // give 2785 / 2, so 1392.
    w.word(WORD((W - 86 * int64_t(c) - 43) / int64_t(c)));
    o += " 86 1 43 43\r\n\t\t[w]\r\n";
    for (uint64_t k = b.c0; k <= b.c1; ++k) {
        o += "\t\t\t";
        w.word(int64_t(k - b.c0));
        o += ' ';
        w.word(w.twips(w.col(k)));
        o += " 86 6 0\r\n";
    }
    o += "\t\t[e]\r\n\t\t[data]\r\n";
    // Each cell record carries its own row and column, so leaving out an empty cell does not shift
    // its neighbours. Both numbers count from zero within the block.
    auto put = [&](int64_t r, int64_t k, const CellText& t) {
        if (!t.length) return;
        o += "\t\t\t ";
        w.word(r);
        o += ' ';
        w.word(k);
        o += t.align == 1 ? " 16" : t.align == 2 ? " 24" : " 0";
        o += " 0 0 0 0 1 0 0 0 0\r\n";
        if (t.align == 1) o += "<+A>";
        else if (t.align == 2) o += "<+B>";
        fontTag(w);
        tagAttrs(o, t.attr, true);
        tagText(o, t.text, t.length, true);
        tagAttrs(o, t.attr, false);
        o += "<:f>\r\n\r\n>\r\n";
    };
    CellText t;
    // r numbers the rows of the table being written, not those of the sheet, so a heading line
    // moves the data down by one.
    int64_t r = 0;
    if (w.names) {
        for (uint64_t k = b.c0; k <= b.c1; ++k) {
            w.heading(w.col(k), t);
            put(0, int64_t(k - b.c0), t);
        }
        ++r;
    }
    for (uint64_t i = b.r0; i <= b.r1; ++i, ++r) {
        DWORD row = w.row(i);
        for (uint64_t k = b.c0; k <= b.c1; ++k)
            if (w.cell(row, w.col(k), t)) put(r, int64_t(k - b.c0), t);
    }
    o += "\t\t[e]\r\n\t[tble]\r\n\r\n>\r\n>\r\n";
    // The length covers the whole text with its header, low byte first, and is held at 0xFFFF when
    // it does not fit. This must come last, when the text has its final size.
    WORD len = o.size() >= 65536 ? 0xFFFF : WORD(o.size());
    o[2] = char(len & 0xFF);
    o[3] = char(len >> 8);
}

void tagLines(Writer& w, bool wide) {
    const Block& b = w.b;
    std::string& o = w.out;
    // The literals are split because d is a hex digit and would otherwise be read as part of the
    // \x01 escape. The letters after the first byte are placeholders for the length, four bytes or
    // two.
    o += wide ? "\x01" "dwsz" : "\x01" "sz";
    CellText t;
    auto line = [&](bool heading, DWORD row) {
        // Stops and cell text are gathered separately, since the tag with the number of stops and
        // their positions goes ahead of the text.
        std::string stops, cells;
        int count = 0;
        int64_t p = 0;
        for (uint64_t k = b.c0; k <= b.c1; ++k) {
            WORD c = w.col(k);
            bool exists = heading ? (w.heading(c, t), true) : w.cell(row, c, t);
            LONG tw = w.twips(c);
            p += 180;
            // Layout 1 gives a missing cell no stop, yet p still moves past its column below, so
            // the remaining stops keep their positions.
            if (exists || w.layout != 1) {
                WORD code = exists ? t.align : 0;
                if (code == 1) stops += "3," + dec(p + tw) + ",";
                else if (code == 2) stops += "2," + dec(p + tw / 2) + ",";
                else stops += "1," + dec(p) + ",";
                ++count;
            }
            p += tw;
            if (!exists) {
                if (w.layout == 2) cells += '\t';
            } else if (t.length) {
                tagAttrs(cells, t.attr, true);
                cells += '\t';
                tagText(cells, t.text, t.length, false);
                tagAttrs(cells, t.attr, false);
            }
        }
        o += "<+@><:I0,0,0,0><:R";
        // Each stop is a kind and a position. Two left-aligned columns of 1000 twips give
        // 1,2,1,180,1,1360, where the 2 is the count.
        if (count) o += "1," + dec(count) + "," + stops;
        o += '>';
        fontTag(w);
        o += cells;
        o += "<:f>\r\n\r\n";
    };
    if (w.names) line(true, 0);
    for (uint64_t i = b.r0; i <= b.r1; ++i) line(false, w.row(i));
    o += "\r\n>\r\n>\r\n";
    if (wide) {
        DWORD len = DWORD(o.size());
        for (int i = 0; i < 4; ++i) o[1 + i] = char(len >> (8 * i));
    } else {
        WORD len = o.size() >= 65536 ? 0xFFFF : WORD(o.size());
        o[1] = char(len & 0xFF);
        o[2] = char(len >> 8);
    }
}

// ---- angle-code text ----

void angleBody(Writer& w) {
    const Block& b = w.b;
    std::string& o = w.out;
    o += "<AL0><FN";
    o += w.clip.face;
    o += "><PT";
    // Half-points times five are tenths of a point: 20 becomes 100.
    o += dec(w.clip.size * 5);
    o += '>';
    // The attributes now in force in the output. They carry over between cells and lines, so only
    // differences are written: going from 1 to 3 emits just the italic code.
    WORD written = 0;
    CellText t;
    auto cell = [&](bool exists) {
        if (!exists) {
            o += '\t';
            return;
        }
        if (!t.length) return;
        WORD diff = WORD(t.attr ^ written);
        if (diff & 1) o += (t.attr & 1) ? "<FW700>" : "<FW-1>";
        if (diff & 2) o += (t.attr & 2) ? "<IT2>" : "<IT0>";
        if (diff & 4) o += (t.attr & 4) ? "<UL2>" : "<UL0>";
        written = WORD(t.attr & 7);
        o += '\t';
        for (WORD i = 0; i < t.length; ++i) {
            if (!t.text[i]) continue;
            // A literal < is doubled so that it does not open a code.
            if (t.text[i] == '<') o += '<';
            o += t.text[i];
        }
    };
    if (w.names) {
        for (uint64_t k = b.c0; k <= b.c1; ++k) {
            w.heading(w.col(k), t);
            cell(true);
        }
        o += "\r\n\r\n";
    }
    for (uint64_t i = b.r0; i <= b.r1; ++i) {
        DWORD row = w.row(i);
        // The argument is evaluated first, so t is already filled when the lambda reads it.
        for (uint64_t k = b.c0; k <= b.c1; ++k) cell(w.cell(row, w.col(k), t));
        o += "\r\n\r\n";
    }
}

}  // namespace

// Calculated in 64 bits and rounded up to an even number, so that the halved width of a centred
// stop is exact: 7 characters at 15 twips per pixel make 1575, returned as 1576. The upper limit
// is even too, which keeps the rounding inside a LONG. For kind 2 only the low 15 bits of the
// width are kept.
LONG columnTwips(Grid& g, WORD column) {
    Columns c = columnsOf(g);
    int64_t t = int64_t(columnChars(c, column)) * g.twipsPerPixel * 15;
    unlockColumns(g);
    if (g.kind == 2) t &= 0x7FFF;
    t = std::min<int64_t>(t, 0x7FFFFFFE);
    return LONG((t + 1) & ~int64_t(1));
}

// Each field starts with its tab, the first one included, and a missing cell still gets one, so
// columns line up whatever the layout option says.
HGLOBAL exportTabText(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length) {
    return run(g, b, rec, length, [](Writer& w) {
        CellText t;
        if (w.names) {
            for (uint64_t k = w.b.c0; k <= w.b.c1; ++k) {
                w.heading(w.col(k), t);
                w.out += '\t';
                w.out.append(t.text, t.length);
            }
            w.out += "\r\n";
        }
        for (uint64_t i = w.b.r0; i <= w.b.r1; ++i) {
            DWORD row = w.row(i);
            for (uint64_t k = w.b.c0; k <= w.b.c1; ++k) {
                w.out += '\t';
                if (w.cell(row, w.col(k), t))
                    for (WORD n = 0; n < t.length; ++n)
                        if (t.text[n]) w.out += t.text[n];
            }
            w.out += "\r\n";
        }
    });
}

HGLOBAL exportRtf(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length) {
    return run(g, b, rec, length, rtfBody);
}

// The framed table is used only for VWCF_IVRTEXT in table layout. The other cases are written as
// tabbed lines, with a four-byte length for VWCF_PROWRITE and a two-byte one otherwise.
HGLOBAL exportTagA(Grid& g, const Block& b, DWORD format, DERENDERREC* rec, DWORD* length) {
    return run(g, b, rec, length, [format](Writer& w) {
        if (format == VWCF_IVRTEXT && w.layout == 0) tagFrame(w);
        else tagLines(w, format == VWCF_PROWRITE);
    });
}

HGLOBAL exportTagB(Grid& g, const Block& b, DERENDERREC* rec, DWORD* length) {
    return run(g, b, rec, length, angleBody);
}

// known separates two kinds of null answer: false means the format is not handled here and rec was
// not touched, true means it is handled but no block could be made.
HGLOBAL exportFormat(Grid& g, const Block& b, DWORD format, DERENDERREC* rec, DWORD* length, bool* known) {
    *known = true;
    switch (format) {
    case VWCF_TEXT: return exportTabText(g, b, rec, length);
    case VWCF_RTF: return exportRtf(g, b, rec, length);
    case VWCF_IVRTEXT: case VWCF_IVRTEXT2: case VWCF_PROWRITE: return exportTagA(g, b, format, rec, length);
    case VWCF_WSWIN: case VWCF_LEGACY: return exportTagB(g, b, rec, length);
    default: *known = false; return nullptr;
    }
}

}  // namespace ss
