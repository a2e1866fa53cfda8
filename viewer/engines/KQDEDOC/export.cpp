// KQDEDOC: the export writers: plain text, RTF, Kestrine tagged text and angle-code text.
// All four walk a range of the section's chunks the same way and write into one growing
// buffer; the result is copied into a movable global block ended by a 0 byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bytes/le.h"
#include "doc.h"

namespace doc {

namespace {

// Export feature set: attributes, sizes, fonts, alignment and indents, spacing, tab stops.
// Page breaks (0x40) are never written.
constexpr WORD FEATURES = 0x3F;

// Export attribute bits.
constexpr WORD A_UL = 0x0001, A_IT = 0x0002, A_B = 0x0004, A_STRIKE = 0x0008, A_SCAPS = 0x0010, A_OUTL = 0x0020,
               A_SHAD = 0x0040, A_CAPS = 0x0080, A_SUB = 0x0100, A_SUP = 0x0200, A_ULDB = 0x0400, A_ULW = 0x0800,
               A_ULD = 0x1000, A_HIDDEN = 0x2000;

// Maps the attribute ids of the tokens to the export bits. The entry with id 0 ends the search
// loop, so it has to stay last.
const struct {
    BYTE id;
    WORD bit;
} kExportAttrs[] = {{2, A_B},      {3, A_IT},   {4, A_UL},   {5, A_ULDB},  {6, A_SCAPS}, {7, A_OUTL},
                    {8, A_SHAD},   {9, A_CAPS}, {10, A_SUB}, {11, A_SUP},  {12, A_STRIKE}, {13, A_ULW},
                    {14, A_ULD},   {15, A_HIDDEN}, {0, 0}};

void readExportAttr(WORD& a, BYTE id, BYTE on) {
    for (int i = 0; kExportAttrs[i].id; ++i)
        if (kExportAttrs[i].id == id) {
            // A value of 1 switches the attribute on and other values switch it off. An id that is
            // not in the table leaves the attributes as they were.
            if (on == 1) a |= kExportAttrs[i].bit;
            else a &= static_cast<WORD>(~kExportAttrs[i].bit);
            return;
        }
}

// Paragraph state tokens: true when the token was one of them.
bool readParaToken(const BYTE* p, ParaState& para) {
    switch (p[1]) {
        case CHTK_PARAALIGN: para.align = le::get16(p + 2); return true;
        case CHTK_PARAINDENTS:
            // The first line's indent is measured from the same origin as the left one, not from
            // the left indent; the RTF writer takes the difference.
            para.left = le::gets32(p + 2);
            para.right = le::gets32(p + 6);
            para.first = le::gets32(p + 10);
            return true;
        case CHTK_TABSTOPS: readTabStops(p, para); return true;
        case CHTK_PARASPACING:
            para.spacingKind = le::get16(p + 2);
            para.lineSpacing = le::gets32(p + 4);
            para.before = le::gets32(p + 8);
            para.after = le::gets32(p + 12);
            return true;
        default: return false;
    }
}

// The range walk: the visitor sees every item of each chunk up to the window's end.
struct Visitor {
    // Items ahead of the window are passed too, with `in` false, so that a writer can gather the
    // font, attributes and paragraph state in force where its output begins.
    virtual ~Visitor() = default;
    virtual void chunkStart(int chunk) = 0;
    // `p` is a character byte or a token's 0xFF; `in` the item lies in the output window.
    virtual void item(const BYTE* p, bool in) = 0;
};

void walkRange(Doc& d, const ExportRange& r, Visitor& v) {
    for (int c = r.first; c <= r.last; ++c) {
        // Only the outer chunks are cut. For chunks 2 to 4 with start offset 100 and end offset
        // 50, chunk 2 runs from 100 to its end, chunk 3 is whole and chunk 4 stops at 50. An end
        // offset of 0 leaves the last chunk out entirely, chunkStart included.
        WORD winStart = c == r.first ? r.startOffset : 0;
        WORD winEnd = c == r.last ? r.endOffset : CHCHUNKSIZE;
        if (winEnd == 0) continue;
        ChunkText t = chunkText(d, c);
        if (!t.p) continue;
        v.chunkStart(c);
        const BYTE* base = t.p;
        const BYTE* end = base + t.end;
        const BYTE* p = base;
        // The end is tested where an item starts, so a token that begins inside the window is
        // passed whole even if its bytes run past the end.
        while (p < end && p - base < winEnd) {
            if (*p != 0xFF) {
                v.item(p, p - base >= winStart);
                ++p;
                continue;
            }
            // A token without a valid size, an end-of-text token or an end-of-file break ends this
            // chunk; the walk then goes on with the next one.
            int n = tokenSize(p, end);
            if (!n || p[1] == CHTK_ENDOFTEXT) break;
            if (p[1] == CHTK_BREAK && p[2] == CHBREAK_EOF) break;
            v.item(p, p - base >= winStart);
            p += n;
        }
    }
}

// The decimal digits of n, written backwards from the end of b (24 bytes); the first of them.
// Written here rather than with std::to_chars, whose helpers a library would export.
char* decimal(char* end, int64_t n) {
    // Negating in unsigned arithmetic keeps the most negative value from overflowing. The do loop
    // writes one digit even for 0, and the longest result, 19 digits and a sign, fits the callers'
    // 24 bytes.
    uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    char* p = end;
    do *--p = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (n < 0) *--p = '-';
    return p;
}

std::string number(int64_t n) {
    char b[24];
    return std::string(decimal(b + sizeof b, n), b + sizeof b);
}

// Appends the decimal number: the tagged writers give several per paragraph.
void appendNumber(std::string& out, int64_t n) {
    char b[24];
    out.append(decimal(b + sizeof b, n), b + sizeof b);
}

// The result is the position in the font table. Rtf::header numbers its \f entries in the same
// order and with the same bounds, so the position can be written as the font number. An unknown id
// or a missing table gives 0.
WORD fontIndex(Doc& d, DWORD id) {
    if (!d.fontTable || !d.fontCount) return 0;
    const BYTE* t = static_cast<const BYTE*>(GlobalLock(d.fontTable));
    if (!t) return 0;
    // The block's real size bounds the search as well as fontCount, so a count larger than the
    // block cannot lead past its end.
    size_t room = GlobalSize(d.fontTable) / CHFONTENTRY_SIZE;
    WORD found = 0;
    for (size_t i = 0; i < d.fontCount && i < room; ++i)
        if (le::get32(t + i * CHFONTENTRY_SIZE) == id) {
            found = static_cast<WORD>(i);
            break;
        }
    GlobalUnlock(d.fontTable);
    return found;
}

VWFONTSPEC clipFont(Doc& d) {
    VWFONTSPEC spec{};
    // If the host has no clipboard font, Arial at size 20 is used. Sizes are in half points, as
    // RTF's \fs takes them, so 20 means 10 points.
    if (!d.de->getOption || !d.de->getOption(d.de, static_cast<DWORD>(MAKELONG(VWOPT_CLIPFONT, 5)), 0, &spec)) {
        spec = VWFONTSPEC{};
        std::strcpy(spec.face, "Arial");
        spec.size = 20;
    }
    // The writers read the face up to its 0 byte, so the last byte is forced to 0 whatever the
    // host filled in.
    spec.face[39] = 0;
    return spec;
}

// ---- Plain text -------------------------------------------------------------------------------
struct PlainText : Visitor {
    Doc& d;
    std::string& out;
    PlainText(Doc& doc, std::string& o) : d(doc), out(o) {}
    void chunkStart(int) override {}
    void item(const BYTE* p, bool in) override {
        // Plain text carries no formatting, so items before the window leave no state to gather.
        if (!in) return;
        if (*p != 0xFF) {
            if (*p) out += static_cast<char>(*p);
            return;
        }
        switch (p[1]) {
            case CHTK_SPECIALCHAR:
                // Bit 4 of the flag byte suppresses the character; the other writers test the same
                // bit for special characters and CHARX tokens.
                if (p[2] & 4) break;
                if (p[3] == 1 || p[3] == 11) out += '\t';
                else if (p[3] == 5) out += "\r\n";
                else if (p[3] == 6) out += ' ';  // a hard space still parts its words
                else if (p[3] == 7) out += '-';
                break;
            case CHTK_CHARX:
                if (!(p[2] & 4)) out += static_cast<char>(p[3]);
                break;
            case CHTK_BREAK:
                // A table comes out as tab-separated columns with one row to a line.
                if (p[2] == CHBREAK_PARAGRAPH || p[2] == CHBREAK_TABLEROW) out += "\r\n";
                else if (p[2] == CHBREAK_TABLECELL) out += '\t';
                break;
            case CHTK_GRAPHICOBJECT: d.exportWarnings |= 0x08; break;
            default: break;
        }
    }
};

// ---- RTF ----------------------------------------------------------------------------------------
// Escapes a face name for the font table: the name cannot close the entry or add control words.
std::string rtfFace(const char* face) {
    std::string s;
    for (const char* c = face; *c; ++c) {
        BYTE b = static_cast<BYTE>(*c);
        // A semicolon would end the font entry and a brace or backslash would change the
        // structure, so these are written as hex: ';' becomes \'3b. Control and non-ASCII bytes go
        // the same way.
        if (b == '\\' || b == '{' || b == '}' || b == ';' || b < 0x20 || b >= 0x80) {
            static const char hex[] = "0123456789abcdef";
            s += "\\'";
            s += hex[b >> 4];
            s += hex[b & 15];
        } else {
            s += static_cast<char>(b);
        }
    }
    return s.empty() ? "TmsRmn" : s;
}

const char* rtfFamily(WORD family) {
    // With bit 0x1000 set, the family sits in the high four bits of the low byte and is first
    // turned into the small numbers used below: 0x1020 becomes 4, \fmodern, while 0x1010 becomes
    // 1, \fnil.
    if (family & 0x1000) {
        switch (family & 0xF0) {
            case 0x00: family = 6; break;
            case 0x20: family = 4; break;
            case 0x30: family = 2; break;
            case 0x40: family = 5; break;
            case 0x50: family = 3; break;
            default: family = 1; break;
        }
    }
    switch (family) {
        case 2: return "\\froman ";
        case 3: return "\\fswiss ";
        case 4: return "\\fmodern ";
        case 5: return "\\fscript ";
        case 6: return "\\fdecor ";
        case 7: return "\\ftech ";
        default: return "\\fnil ";
    }
}

struct Rtf : Visitor {
    Doc& d;
    std::string& out;
    // Has to be declared before size, because members are initialised in this order and size
    // starts from clip.size.
    VWFONTSPEC clip;
    // The state in force at the current item. It is updated before output starts too, so the
    // prologue can write what applies at the window's first item.
    WORD size, font = 0, attrs = 0;
    ParaState para = defaultParaState();
    bool inTable = false, lastRow = false, started = false, lineSeen = false, breakSeen = false;
    DWORD table = 0;
    WORD row = 0, cell = 0;
    // The rows covered by the last row definition; a row beyond them needs a new one.
    WORD rowFirst = 0, rowCount = 0;
    // The bounds, in out, of the opening paragraph formatting, kept so that finish can take it out
    // again.
    size_t markA = 0, markB = 0;
    const ExportRange& range;

    Rtf(Doc& doc, std::string& o, const ExportRange& r) : d(doc), out(o), clip(clipFont(doc)), size(clip.size), range(r) {}

    // The closing space ends the control word. A reader swallows it, so it does not show up as
    // text.
    void kw(const char* k, int64_t n) {
        out += k;
        appendNumber(out, n);
        out += ' ';
    }
    void header() {
        out += "{\\rtf1 \\ansi \\deff0 \r\n{\\fonttbl";
        WORD n = 0;
        const BYTE* t = d.fontTable && d.fontCount ? static_cast<const BYTE*>(GlobalLock(d.fontTable)) : nullptr;
        if (t && (FEATURES & 0x04)) {
            size_t room = GlobalSize(d.fontTable) / CHFONTENTRY_SIZE;
            for (size_t i = 0; i < d.fontCount && i < room; ++i) {
                const BYTE* e = t + i * CHFONTENTRY_SIZE;
                char face[40];
                // At most 39 bytes of the name are taken and a 0 is put behind them, since the
                // entry may fill its field without one.
                std::memcpy(face, e + 6, 39);
                face[39] = 0;
                // n runs in step with i, which is what makes the numbers agree with fontIndex.
                kw("\\f", n++);
                out += rtfFamily(le::get16(e + 4));
                out += rtfFace(face);
                out += ";\r\n";
            }
        }
        if (t) GlobalUnlock(d.fontTable);
        // Without a font table the clipboard font becomes \f0, the number that `font` starts with,
        // so the text still refers to an existing entry.
        if (!n) {
            out += "\\f0";
            out += rtfFamily(1);
            out += rtfFace(clip.face);
            out += ";\r\n";
            n = 1;
        }
        // One more font takes the next free number n, and the Normal style below refers to it by
        // that number.
        kw("\\f", n);
        out += rtfFamily(0x1010);
        out += "TmsRmn;\r\n}\r\n{\\stylesheet{\\s0";
        kw("\\f", n);
        out += "\\fs21\\oi0 Normal;}}";
    }
    void charGroup() {
        // \plain resets the character formatting, so font, size and the attributes that are on are
        // stated again after it. An attribute that was switched off needs no word of its own.
        out += "\\plain ";
        kw("\\f", font);
        kw("\\fs", size);
        if (!(FEATURES & 0x01)) return;
        static const struct {
            WORD bit;
            const char* word;
        } kWords[] = {{A_B, "\\b "},         {A_IT, "\\i "},      {A_UL, "\\ul "},       {A_ULDB, "\\uldb "},
                      {A_SCAPS, "\\scaps "}, {A_OUTL, "\\outl "}, {A_SHAD, "\\shad "},   {A_CAPS, "\\caps "},
                      {A_SUB, "\\dn6 "},     {A_SUP, "\\up6 "},   {A_STRIKE, "\\strike "}, {A_ULW, "\\ulw "},
                      {A_ULD, "\\uld "},     {A_HIDDEN, "\\v "}};
        for (const auto& w : kWords)
            if (attrs & w.bit) out += w.word;
    }
    void alignWord() {
        if (!(FEATURES & 0x08)) return;
        switch (para.align) {
            case 1: out += "\\ql "; break;
            case 2: out += "\\qr "; break;
            case 3: out += "\\qc "; break;
            case 4: out += "\\qj "; break;
            default: break;
        }
    }
    void indentWords() {
        if (!(FEATURES & 0x08)) return;
        kw("\\li", para.left);
        kw("\\ri", para.right);
        // RTF counts the first line from the left indent: first 360 with left 720 gives \fi-360.
        // The subtraction is done in 64 bits so that extreme indents cannot overflow.
        kw("\\fi", int64_t(para.first) - para.left);
    }
    void spacingWords() {
        if (!(FEATURES & 0x10)) return;
        // Kinds 2 and 3 carry a line spacing value, which is written as it stands. Kind 1 asks for
        // automatic spacing, and other kinds write no line spacing word.
        if (para.spacingKind == 1) out += "\\sl000 ";
        else if (para.spacingKind == 2 || para.spacingKind == 3) kw("\\sl", para.lineSpacing);
        kw("\\sb", para.before);
        kw("\\sa", para.after);
    }
    void tabWords() {
        if (!(FEATURES & 0x20)) return;
        bool any = false;
        for (const TabStop& t : para.tabs) {
            // Type 5 marks the end of the stops. The words for type and leader come before \tx,
            // because in RTF they apply to the stop that follows. Leader 45 is a hyphen and 95 an
            // underscore; 0 or a space means none, and other characters become dots.
            if (t.type == 5) break;
            if (t.type == 2) out += "\\tqr";
            else if (t.type == 3) out += "\\tqc";
            else if (t.type == 4) out += "\\tqdec";
            if (t.leader == 45) out += "\\tlhyph";
            else if (t.leader == 95) out += "\\tlul";
            else if (t.leader != 0 && t.leader != 32) out += "\\tldot";
            kw("\\tx", t.pos);
            any = true;
        }
        if (any) out += "\r\n";
    }
    void paraWords() {
        alignWord();
        indentWords();
        spacingWords();
        tabWords();
    }
    void border(const char* word, const BYTE* b) {
        WORD width = le::get16(b);
        BYTE flags = b[6];
        // A border that is switched off or has no width writes nothing, not even the word for its
        // side.
        if ((flags & 0x01) || !width) return;
        out += word;
        if (flags & 0x02) {
            out += "\\brdrdb ";
            // A double border's width is divided by 3 for the width of one line, and a line of 60
            // or more is written as thick with half the width. A double border of 180 becomes 60
            // and then \brdrth with \brdrw30.
            width = static_cast<WORD>(width / 3);
        } else {
            out += "\\brdrs ";
        }
        if (width >= 60) {
            out += "\\brdrth ";
            width = static_cast<WORD>(width / 2);
        }
        if (flags & 0x10) out += "\\brdrsh ";
        if (flags & 0x20) out += "\\brdrdot ";
        kw("\\brdrw", width);
    }
    void rowDefinition(DWORD t, WORD r) {
        RowFormat rf = findTableRow(d, t, r);
        // Taken over even when no record was found, so the end-of-row handling goes by the latest
        // lookup.
        lastRow = rf.lastRow;
        if (!rf.rec) return;
        // Copied right after the lookup, because these fields of d describe the record just found.
        rowFirst = d.rowKeyFirst;
        rowCount = d.rowKeyCount;
        const BYTE* rec = rf.rec;
        out += "\\trowd ";
        kw("\\trgaph", le::get16(rec + 8));
        LONG left = le::gets32(rec);
        if (FEATURES & 0x08) {
            WORD a = le::get16(rec + 10);
            out += a == 2 ? "\\trqr " : a == 3 ? "\\trqc " : "\\trql ";
            kw("\\trleft", left);
        }
        WORD rule = le::get16(rec + 6);
        // Rules other than 2 and 3 leave the height out, so the reader sizes the row to its
        // content.
        if ((FEATURES & 0x10) && (rule == 2 || rule == 3)) kw("\\trrh", le::get16(rec + 4));
        // \cellx takes the right edge of a cell and not its width, so the widths are added up from
        // the row's left edge: left 100 with widths 1000 and 1500 gives 1100 and 2600.
        int64_t x = left;
        WORD cells = le::get16(rec + 24);
        for (WORD c = 0; c < cells; ++c) {
            const BYTE* f = rec + CHTABLEROW_HEAD + size_t(c) * CHTABLECELL_SIZE;
            if (f[2] & 0x01) out += "\\clmrg";
            else if (f[2] & 0x02) out += "\\clmgf";
            WORD shade = le::get16(f + 3);
            if (shade > 255) shade = 255;
            // RTF counts shading in hundredths of a percent, so 0 to 255 is scaled to 0 to 10000:
            // 51 becomes 2000, or 20 percent.
            if (shade) kw("\\clshdng", int64_t(shade) * 10000 / 255);
            // The cell's four border records of 8 bytes start at byte 5 in the order left, right,
            // top, bottom, but are written here as bottom, top, left, right.
            border("\\clbrdrb", f + 5 + 3 * 8);
            border("\\clbrdrt", f + 5 + 2 * 8);
            border("\\clbrdrl", f + 5 + 0 * 8);
            border("\\clbrdrr", f + 5 + 1 * 8);
            x += le::get16(f);
            kw("\\cellx", x);
        }
    }
    // Opens the output with the state gathered so far, so that a range starting inside a paragraph
    // or a table row still gets its formatting.
    void prologue() {
        out += "\\pard ";
        // The mark is set after \pard, so \pard stays even if finish removes the rest.
        markA = out.size();
        paraWords();
        if (inTable) {
            rowDefinition(table, row);
            out += "\\intbl ";
            // Empty cells stand for the columns before the window, so the text lands in its own
            // column: with two cells already ended, two \cell words come first.
            for (WORD i = 0; i < cell; ++i) out += "\\cell ";
        }
        out += "\r\n";
        markB = out.size();
        charGroup();
    }
    void character(BYTE c) {
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            static const char hex[] = "0123456789abcdef";
            // RTF text is kept to 7 bits: a byte such as 0xE9 is written as \'e9.
            out += "\\'";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }

    void chunkStart(int c) override {
        const CHCHUNKINFO* ci = chunkInfo(d, c);
        // The walk may start in the middle of a table, whose begin token it has not seen, so
        // table, row and cell are taken from the counts stored with the chunk.
        if (ci && (ci->flags2 & CHCF2_INTABLE)) {
            table = ci->text.tables;
            row = ci->text.rowsEnded;
            cell = ci->text.cellsEnded;
            inTable = true;
        } else {
            inTable = false;
        }
        // Attributes start from nothing in each chunk. If output has begun, the character
        // formatting is stated again so that the text matches.
        attrs = 0;
        if (started) charGroup();
    }
    void item(const BYTE* p, bool in) override {
        // Output starts with the first item inside the window. The prologue runs before that item
        // is handled, so a token there is written after the gathered state and not as part of it.
        if (in && !started) {
            prologue();
            started = true;
        }
        // From here on the tokens update the state in either case, while the text and control
        // words are written only once output has started.
        bool w = started;
        if (*p != 0xFF) {
            if (w && *p) character(*p);
            return;
        }
        switch (p[1]) {
            case CHTK_CHARATTR:
                readExportAttr(attrs, p[2], p[3]);
                if (w) charGroup();
                break;
            case CHTK_SPECIALCHAR: {
                if ((p[2] & 4) || !w) break;
                switch (p[3]) {
                    case 1: case 11: out += "\\tab "; break;
                    case 3: out += "\\-"; break;
                    case 5: out += "\\line "; lineSeen = true; break;
                    case 6: out += "\\~"; break;
                    case 7: out += "\\_"; break;
                    case 8: out += "\\chpgn "; break;
                    case 9: out += "\\chdate "; break;
                    case 10: out += "\\chtime "; break;
                    default: break;
                }
                break;
            }
            case CHTK_CHARHEIGHT:
                if (!(FEATURES & 0x02)) break;
                size = le::get16(p + 2);
                if (w) kw("\\fs", size);
                break;
            case CHTK_BREAK:
                // Line and break seen count what was written: the range's own breaks.
                if (p[2] == CHBREAK_PARAGRAPH) {
                    breakSeen |= w;
                    if (w) out += "\\par \r\n";
                } else if (p[2] == CHBREAK_TABLECELL) {
                    ++cell;
                    breakSeen |= w;
                    if (w) out += "\\cell \r\n";
                } else if (p[2] == CHBREAK_TABLEROW) {
                    ++row;
                    cell = 0;
                    breakSeen |= w;
                    if (w) {
                        out += "\\row \r\n";
                        if (!lastRow) {
                            // RTF keeps the row definition until a new one comes, so it is
                            // repeated only past the rows it covers. With rowFirst 0 and rowCount
                            // 3, rows 1 and 2 reuse it and row 3 gets its own.
                            if (row >= rowFirst + rowCount) rowDefinition(table, row);
                            out += "\\intbl ";
                        }
                    }
                }
                break;
            case CHTK_PARAALIGN:
                readParaToken(p, para);
                if (w) alignWord();
                break;
            case CHTK_PARAINDENTS:
                readParaToken(p, para);
                if (w) indentWords();
                break;
            case CHTK_TABSTOPS:
                readParaToken(p, para);
                if (w) {
                    // Tab stops in RTF add to those already set, so \pard clears them. It also
                    // resets the other paragraph properties and the table flag, which is why these
                    // are written again.
                    out += "\\pard ";
                    paraWords();
                    if (inTable) out += "\\intbl ";
                    out += "\r\n";
                }
                break;
            case CHTK_PARASPACING:
                readParaToken(p, para);
                if (w) spacingWords();
                break;
            case CHTK_FONTID:
                if (!(FEATURES & 0x04)) break;
                font = fontIndex(d, le::get32(p + 2));
                if (w) kw("\\f", font);
                break;
            case CHTK_TABLEBEGIN:
                inTable = true;
                table = le::get32(p + 2);
                row = cell = 0;
                if (w) {
                    rowDefinition(table, row);
                    out += "\\intbl ";
                }
                break;
            case CHTK_TABLEEND:
                inTable = false;
                if (w) {
                    // \pard ends the table membership set by \intbl but drops the paragraph
                    // formatting too, so that is restated for the text after the table.
                    out += "\\pard \r\n";
                    paraWords();
                    out += "\r\n";
                }
                break;
            case CHTK_GRAPHICOBJECT:
                if (w) d.exportWarnings |= 0x08;
                break;
            case CHTK_CHARX:
                if (w && !(p[2] & 4)) character(p[3]);
                break;
            default: break;
        }
    }
    void finish() {
        // A range without a line or paragraph break is a piece of a paragraph, so the opening
        // paragraph formatting is removed and the text can take on that of the place it is
        // inserted. markA is 0 if the prologue did not run.
        if (!lineSeen && !breakSeen && markA) out.erase(markA, markB - markA);
        // A row left open is completed: with four cells in the record and two already ended, two
        // more \cell words and the \row follow.
        if (inTable && cell) {
            RowFormat rf = findTableRow(d, table, row);
            if (rf.rec) {
                for (WORD i = cell; i < le::get16(rf.rec + 24); ++i) out += "\\cell ";
                out += "\\row \r\n";
            }
        }
        // Text with line breaks but no paragraph break kept its formatting above, so it is closed
        // as a paragraph.
        if (lineSeen && !breakSeen) out += "\\par \r\n";
        out += "}";
    }
};

// ---- Kestrine tagged text -------------------------------------------------------------------
// Writes one character with the tagged text's escapes.
void tagChar(std::string& out, BYTE c, bool first) {
    // Bytes that the format cannot take directly are moved into the printable range inside a tag.
    // A tab, 0x09, becomes <*)>, since 0x09 + 0x20 is the code of ')'.
    if (c < 0x20) {
        out += "<*";
        out += static_cast<char>(c + 0x20);
        out += '>';
    } else if (c == '<') {
        out += "<<";
    } else if (c == '>') {
        out += "<;>";
    } else if (c == '[') {
        out += "<[>";
    } else if (c == '@' && first) {
        out += "@@";
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0xC0) {
        // Bytes from 0x80 are split into two halves, which both land on 0x40 to 0x7F; the sign
        // after '<' tells them apart. 0xE9 takes the second form and becomes <\i>.
        out += "</";
        out += static_cast<char>(c - 0x40);
        out += '>';
    } else {
        out += "<\\";
        out += static_cast<char>(c - 0x80);
        out += '>';
    }
}

struct TagA : Visitor {
    Doc& d;
    std::string& out;
    WORD dialect;
    VWFONTSPEC clip;
    WORD size;
    // -1 means that no font token has been seen, in which case fontTag uses the clipboard font's
    // face.
    LONG fontId = -1;
    // attrs is what the document asks for and written is what the output has switched on; attrTags
    // writes the difference between the two.
    WORD attrs = 0, written = 0;
    ParaState para = defaultParaState();
    // pending means that the next text must first write its paragraph format. It is set at the
    // start and by paraEnd, and cleared by paraFormat.
    bool started = false, pending = true;
    size_t simSize = 1024;  // the block size growing by 1024 with a 512-byte reserve

    TagA(Doc& doc, std::string& o, WORD dia) : d(doc), out(o), dialect(dia), clip(clipFont(doc)), size(clip.size) {}

    void num(int64_t n) { appendNumber(out, n); }
    void fontTag() {
        out += "<:f";
        // Half points times 10 are twentieths of a point: size 20 is written as 200.
        num(static_cast<SHORT>((FEATURES & 0x02 ? size : clip.size) * 10));
        out += ',';
        VWFONTSPEC spec{};
        const char* face = clip.face;
        if (fontId != -1 && fontById(d, static_cast<DWORD>(fontId), spec)) {
            WORD family = static_cast<WORD>(spec.code | spec.flags << 8);
            char f = ' ';
            // The two forms of the family give the same letter: code 0x20 with bit 0x1000 gives
            // 0x40, '@', which is also what family 3 gives. A family with neither form keeps the
            // space.
            if (family & 0x1000) f = static_cast<char>((family & 0xFF) + 0x20);
            else if (family == 2) f = '0';
            else if (family == 3) f = '@';
            else if (family == 4) f = 'P';
            else if (family == 5) f = '`';
            else if (family == 6) f = 'p';
            out += f;
            face = spec.face;
        } else {
            out += ' ';
        }
        // The face cannot end the tag early: its commas are left out, other bytes escaped.
        for (const char* c = face; *c; ++c)
            if (*c != ',') tagChar(out, static_cast<BYTE>(*c), false);
        out += ",>";
    }
    void attrTags(WORD now, WORD was) {
        if (!(FEATURES & 0x01)) return;
        static const struct {
            WORD bit;
            const char* code;
        } kTags[] = {{A_B, "!"}, {A_IT, "\""}, {A_UL, "#"}, {A_ULDB, ")"}, {A_SCAPS, "("},
                     {A_CAPS, "+"}, {A_SUB, "'"}, {A_SUP, "&"}, {A_ULW, "$"}};
        // Just the changed bits that have a tag are written. From italic to bold this gives <+!>
        // and then <-">. Strikeout, outline, shadow, dotted underline and hidden text have no
        // entry and leave no trace.
        for (const auto& t : kTags) {
            if ((now & t.bit) == (was & t.bit)) continue;
            out += (now & t.bit) ? "<+" : "<-";
            out += t.code;
            out += '>';
        }
    }
    // Writes the complete start of a paragraph from the gathered state, so paragraph tokens met
    // since the last one take effect here together.
    void paraFormat() {
        if (FEATURES & 0x08) {
            out += "<:I0,";
            // Negative indents are written as 0, so a hanging first line loses its overhang.
            num(std::max<LONG>(0, para.first));
            out += ',';
            num(std::max<LONG>(0, para.left));
            out += ',';
            num(std::max<LONG>(0, para.right));
            out += '>';
        }
        if (FEATURES & 0x20) {
            out += "<:R";
            int n = 0, stops = 0;
            while (n < 20 && para.tabs[n].type != 5) ++n;
            // The count leaves out stops at or before position 0, as the loop below does, so the
            // announced number agrees with the stops that follow.
            for (int i = 0; i < n; ++i)
                if (para.tabs[i].pos > 0) ++stops;
            if (para.tabs[0].type != 5) {
                out += "1,";
                num(stops);
                out += ',';
            }
            for (int i = 0; i < n; ++i) {
                const TabStop& t = para.tabs[i];
                if (t.pos <= 0) continue;
                // The low bits hold the alignment, with right and centred swapped against the
                // document's types, and the high bits the leader. A right-aligned stop gives 3
                // without a leader, 16387 with hyphens, -16381 with underscores and -32765 with
                // another leader character.
                WORD code = t.type == 2 ? 3 : t.type == 3 ? 2 : t.type == 4 ? 4 : 1;
                if (t.leader == 45) code = static_cast<WORD>(code + 0x4000);
                else if (t.leader == 95) code = static_cast<WORD>(code - 0x4000);
                else if (t.leader != 0 && t.leader != 32) code = static_cast<WORD>(code + 0x8000);
                num(static_cast<SHORT>(code));
                out += ',';
                num(static_cast<SHORT>(t.pos));
                out += ',';
            }
            out += '>';
        }
        if (FEATURES & 0x08) {
            switch (para.align) {
                case 1: out += "<+@>"; break;
                case 2: out += "<+A>"; break;
                case 3: out += "<+B>"; break;
                case 4: out += "<+C>"; break;
                default: break;
            }
        }
        if (FEATURES & 0x10) {
            out += "<:S+";
            if (para.spacingKind == 2 || para.spacingKind == 3) num(para.lineSpacing);
            else out += "-1";
            out += '>';
        }
        fontTag();
        // A paragraph starts with its attributes off, since paraEnd closed them, so they are
        // switched on again starting from 0.
        attrTags(attrs, 0);
        written = attrs;
        pending = false;
    }
    void paraEnd() {
        // An empty paragraph has written no format yet, so it is written here; the end tag would
        // otherwise stand without its start.
        if (pending) paraFormat();
        attrTags(0, written);
        out += "<:f>\r\n\r\n";
        written = 0;
        pending = true;
    }
    void chunkStart(int) override { attrs = 0; }
    void item(const BYTE* p, bool in) override {
        if (out.size() > simSize - 512) simSize += 1024;
        if (in) started = true;
        bool w = started;
        if (*p != 0xFF) {
            if (!w || !*p) return;
            // Remembered before paraFormat clears pending, because tagChar needs to know whether
            // this is the paragraph's first character.
            bool first = pending;
            if (pending) paraFormat();
            tagChar(out, *p, first);
            return;
        }
        switch (p[1]) {
            case CHTK_CHARX:
                if (!w || (p[2] & 4)) break;
                {
                    bool first = pending;
                    if (pending) paraFormat();
                    tagChar(out, p[3], first);
                }
                break;
            case CHTK_CHARATTR:
                readExportAttr(attrs, p[2], p[3]);
                if (w) {
                    attrTags(attrs, written);
                    written = attrs;
                }
                break;
            case CHTK_SPECIALCHAR:
                if (!w || (p[2] & 4)) break;
                switch (p[3]) {
                    case 1: case 11:
                        if (pending) paraFormat();
                        out += '\t';
                        pending = false;
                        break;
                    // A line break is written as the end of a paragraph, so the next text repeats
                    // the whole format.
                    case 5: paraEnd(); break;
                    case 6: out += "</`>"; break;
                    case 7: out += "<*7>"; break;
                    case 8: out += "<:P10,0,>"; break;
                    case 9: out += "<:Da>"; break;
                    case 10: out += "<:b<* >>"; break;
                    default: break;
                }
                break;
            case CHTK_CHARHEIGHT:
                if (!(FEATURES & 0x02)) break;
                size = le::get16(p + 2);
                if (w) fontTag();
                break;
            case CHTK_FONTID:
                if (!(FEATURES & 0x04)) break;
                fontId = le::gets32(p + 2);
                if (w) fontTag();
                break;
            case CHTK_BREAK:
                if (!w) break;
                if (p[2] == CHBREAK_PARAGRAPH || p[2] == CHBREAK_TABLEROW) {
                    paraEnd();
                } else if (p[2] == CHBREAK_TABLECELL) {
                    if (pending) paraFormat();
                    out += '\t';
                    pending = false;
                }
                break;
            case CHTK_PARAALIGN: case CHTK_PARAINDENTS: case CHTK_TABSTOPS: case CHTK_PARASPACING:
                // Stored without output, because the format holds for a whole paragraph and is
                // written at its start.
                readParaToken(p, para);
                break;
            case CHTK_TABLEBEGIN:
                // Dialect 0 reports a table with its own warning bit; in the three dialects alike,
                // cells and rows come out as tabs and paragraphs.
                if (w && dialect == 0) d.exportWarnings |= 0x04;
                break;
            case CHTK_GRAPHICOBJECT:
                if (w) d.exportWarnings |= 0x08;
                break;
            default: break;
        }
    }
    // The letters after the 0x01 byte hold the place of the length, two bytes or four, which
    // finish writes over them. The literal is split because \x01 would otherwise take the
    // following 'd' as another hex digit.
    void begin() { out += dialect == 2 ? "\x01" "dwsz" : "\x01" "sz"; }
    void finish() {
        attrTags(0, written);
        out += "<:f>\r\n>\r\n>\r\n";
        // Taken after the closing tags, so the length covers the whole output, including the 0x01
        // byte and the length itself.
        size_t len = out.size();
        if (out.size() > simSize - 512) simSize += 1024;
        if (dialect == 2) {
            DWORD n = static_cast<DWORD>(len);
            // Least significant byte first: a length of 0x1234 is stored as 34 12 00 00.
            for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>(n >> (8 * i));
        } else {
            // Two bytes cannot hold a larger length, so 0xFFFF is written instead. The simulated
            // block size gets there slightly earlier: it steps from 64512 to 65536 once the text
            // is longer than 64000 bytes.
            WORD n = simSize >= 65536 || len > 0xFFFF ? 0xFFFF : static_cast<WORD>(len);
            out[1] = static_cast<char>(n);
            out[2] = static_cast<char>(n >> 8);
        }
    }
};

// ---- Angle-code text ------------------------------------------------------------------------------
struct TagB : Visitor {
    Doc& d;
    std::string& out;
    WORD dialect;
    VWFONTSPEC clip;
    WORD size;
    LONG fontId = -1;
    // Of the paragraph state just the alignment is kept here; indents, tab stops and spacing have
    // no code in this writer.
    WORD align = 1, attrs = 0, written = 0;
    bool started = false;

    TagB(Doc& doc, std::string& o, WORD dia) : d(doc), out(o), dialect(dia), clip(clipFont(doc)), size(clip.size) {}

    void alignCode() {
        if (!(FEATURES & 0x08)) return;
        switch (align) {
            case 1: out += "<AL0>"; break;
            case 2: out += "<AL1>"; break;
            case 3: out += "<AL3>"; break;
            case 4: out += "<AL2>"; break;
            default: break;
        }
    }
    void fontCode() {
        // Font names are written in dialect 0 alone; the other one keeps sizes and attributes.
        if (dialect != 0) return;
        VWFONTSPEC spec{};
        const char* face = fontId != -1 && fontById(d, static_cast<DWORD>(fontId), spec) ? spec.face : clip.face;
        out += "<FN";
        // The face cannot close the code early or open another.
        for (const char* c = face; *c; ++c) {
            // A '>' in the name is left out and a '<' is doubled, as in the text.
            if (*c == '>') continue;
            if (*c == '<') out += '<';
            out += *c;
        }
        out += '>';
    }
    void sizeCode() {
        out += "<PT";
        // Half points times 5 are tenths of a point: size 20 becomes <PT100>.
        out += number(static_cast<SHORT>(size * 5));
        out += '>';
    }
    void attrCodes(WORD now) {
        if (!(FEATURES & 0x01)) return;
        WORD ch = now ^ written;
        if (ch & A_B) out += (now & A_B) ? "<FW700>" : "<FW-1>";
        if (ch & A_IT) out += (now & A_IT) ? "<IT2>" : "<IT0>";
        // The underline codes that switch off come before those that switch on, because single and
        // double underline share <UL0>. Going from single to double gives <UL0><UL3>; in the
        // reverse order the new underline would be cancelled at once.
        if ((ch & A_UL) && !(now & A_UL)) out += "<UL0>";
        if ((ch & A_ULDB) && !(now & A_ULDB)) out += "<UL0>";
        if ((ch & A_UL) && (now & A_UL)) out += "<UL2>";
        if ((ch & A_ULDB) && (now & A_ULDB)) out += "<UL3>";
        if (ch & A_SUB) out += (now & A_SUB) ? "<SS1>" : "<SS128>";
        if (ch & A_SUP) out += (now & A_SUP) ? "<SS0>" : "<SS129>";
        written = now;
    }
    void chunkStart(int) override {
        // Attributes begin anew with each chunk, so those still on in the output are switched off
        // before its first item.
        attrs = 0;
        if (started) attrCodes(0);
    }
    void item(const BYTE* p, bool in) override {
        // The first item inside the window brings out the gathered alignment, font, size and
        // attributes; written is still 0, so the attributes that are on appear in full.
        if (in && !started) {
            alignCode();
            fontCode();
            sizeCode();
            attrCodes(attrs);
            started = true;
        }
        bool w = started;
        if (*p != 0xFF) {
            if (!w || !*p) return;
            // '<' opens a code, so as text it is doubled.
            if (*p == '<') out += '<';
            out += static_cast<char>(*p);
            return;
        }
        switch (p[1]) {
            case CHTK_CHARX:
                if (!w || (p[2] & 4)) break;
                if (p[3] == '<') out += '<';
                if (p[3]) out += static_cast<char>(p[3]);
                break;
            case CHTK_CHARATTR:
                readExportAttr(attrs, p[2], p[3]);
                if (w) attrCodes(attrs);
                break;
            case CHTK_SPECIALCHAR:
                if (!w || (p[2] & 4)) break;
                switch (p[3]) {
                    case 1: case 11: out += '\t'; break;
                    case 5: out += "\r\n\r\n"; break;
                    case 6: out += "<FS2>"; break;
                    case 7: out += "<BH>"; break;
                    case 8: out += "<ANPage;0>"; break;
                    default: break;
                }
                break;
            case CHTK_CHARHEIGHT:
                if (!(FEATURES & 0x02)) break;
                size = le::get16(p + 2);
                if (w) sizeCode();
                break;
            case CHTK_FONTID:
                if (!(FEATURES & 0x04)) break;
                fontId = le::gets32(p + 2);
                if (w) fontCode();
                break;
            case CHTK_PARAALIGN:
                align = le::get16(p + 2);
                if (w) alignCode();
                break;
            case CHTK_BREAK:
                if (!w) break;
                if (p[2] == CHBREAK_PARAGRAPH || p[2] == CHBREAK_TABLEROW) out += "\r\n\r\n";
                else if (p[2] == CHBREAK_TABLECELL) out += '\t';
                break;
            case CHTK_GRAPHICOBJECT:
                if (w) d.exportWarnings |= 0x08;
                break;
            default: break;
        }
    }
    void finish() { attrCodes(0); }
};

}  // namespace

bool exportText(Doc& d, DWORD format, const ExportRange& r, std::string& out) {
    // Starts at 1; the writers add bits for what they had to leave out, and running out of memory
    // replaces the whole value with 2.
    d.exportWarnings = 1;
    out.clear();
    try {
        // Room for the usual growth of the text, taken once: a copy of megabytes is not
        // moved again and again as it grows. Pages never written are never touched.
        out.reserve(std::min<size_t>(size_t(r.last - r.first + 1) * CHCHUNKSIZE * 3, size_t(1) << 28));
        switch (format) {
            case VWCF_TEXT: {
                PlainText w(d, out);
                walkRange(d, r, w);
                break;
            }
            case VWCF_RTF: {
                Rtf w(d, out, r);
                w.header();
                walkRange(d, r, w);
                w.finish();
                break;
            }
            case VWCF_IVRTEXT: case VWCF_IVRTEXT2: case VWCF_PROWRITE: {
                TagA w(d, out, format == VWCF_IVRTEXT ? 0 : format == VWCF_IVRTEXT2 ? 1 : 2);
                w.begin();
                walkRange(d, r, w);
                w.finish();
                break;
            }
            case VWCF_WSWIN: case VWCF_LEGACY: {
                TagB w(d, out, format == VWCF_WSWIN ? 0 : 1);
                walkRange(d, r, w);
                w.finish();
                break;
            }
            // A format without a writer fails with an empty result. hasWriter lists the same
            // formats, so a new case has to be added in both places.
            default: return false;
        }
    } catch (const std::bad_alloc&) {
        // clear alone keeps the reserved memory; shrink_to_fit asks for it to be given back, which
        // matters when memory has just run out.
        out.clear();
        out.shrink_to_fit();
        d.exportWarnings = 2;
        return false;
    }
    return true;
}

bool hasWriter(DWORD format) {
    switch (format) {
        case VWCF_TEXT: case VWCF_RTF: case VWCF_IVRTEXT: case VWCF_IVRTEXT2: case VWCF_PROWRITE: case VWCF_WSWIN:
        case VWCF_LEGACY:
            return true;
        default: return false;
    }
}

// The caller owns the returned block. On failure the result is null and the length 0.
HGLOBAL exportBlock(Doc& d, DWORD format, const ExportRange& r, DWORD& length) {
    length = 0;
    std::string text;
    if (!exportText(d, format, r, text)) return nullptr;
    // One byte more than the text, for the closing 0, which the returned length does not count.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);  // every byte written below
    BYTE* p = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!p) {
        // A block that was allocated but could not be locked is freed here, since the caller gets
        // no handle to it.
        if (h) GlobalFree(h);
        d.exportWarnings = 2;
        return nullptr;
    }
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    GlobalUnlock(h);
    length = static_cast<DWORD>(text.size());
    return h;
}

}  // namespace doc
