// KQVSSMT: the SmartWare II document reader.
//
// After a skipped file header and an optional font table, the text is read byte by byte:
// characters, codes for fonts, paragraph formats, rulers, column mode, header, footer and
// note text (inline text with field codes), up to the end-of-document code 0xEE. The save
// data (80 bytes) holds the paragraph format, attributes, font, ruler, modes and inline
// count; the font table and the rulers stay in the block from the first pass.
#include <cstring>

#include "vwshell.h"

namespace {

// A font code holds its entry in five bits, so 32 entries cover each value that fontChange can
// index.
constexpr int kFonts = 32;
constexpr int kStops = 30;
// Rulers with an index below 40 keep a table each. Later ones take turns in one shared table and
// are read again from their position in the file when they are needed.
constexpr int kOwnRulers = 40;
constexpr int kRulers = 150;

// The top three bits match the operand of code 0xF1, which passes them on unshifted, so kBold,
// kUnder and kPair can't be renumbered without changing that case too.
enum : BYTE { kNoOutput = 0x02, kSub = 0x04, kSuper = 0x08, kItalic = 0x10, kBold = 0x20, kUnder = 0x40, kPair = 0x80 };
// kInline goes with kHeader, kFooter or a note while their text is read. kEnded is not cleared
// again by the reading loop, which is what stops later calls.
enum : BYTE { kColumnMode = 0x01, kHeader = 0x08, kFooter = 0x10, kInline = 0x20, kEnded = 0x40, kNoteEnded = 0x80 };

struct SmtFont {
    BYTE id;
    WORD height;
    WORD style;
    BYTE script;
    WORD size;
};

#pragma pack(push, 1)
struct SmtStop {
    BYTE type;
    BYTE column;
};

// The layout is packed and its size is also given as the first number of g_vwReader. A field
// added, dropped or resized here changes both that number and the assertion.
struct SmtSave {
    // ---- save data (80 bytes)
    DWORD position;
    BYTE leftColumn;
    BYTE rightColumn;
    BYTE firstColumn;
    BYTE attrs;
    WORD height;          // tenths of a point
    DWORD size;
    WORD fontId;
    WORD ruler;           // ruler number - 1
    // The column reached by the last tab, one for each column marker index below 8. columnTab goes
    // on from it and code 0xEF clears it.
    BYTE columnTabs[8];
    BYTE tabsInLine;
    BYTE mode;
    BYTE pending;         // bit 0: a page break at the start of the next paragraph
    WORD subKind;
    WORD notes;
    WORD inlineCount;
    WORD columnStart;
    LONG leftMargin;
    LONG rightMargin;
    LONG firstIndent;
    WORD stopCount;
    // The emitted values are what the output was last told. Comparing with them keeps repeated
    // codes from sending the same font, height or margins again.
    WORD emittedFont;
    DWORD emittedSize;
    WORD spacing;
    // Set until a character has been put out, so that a header at the very start of the text
    // brings no page break before it.
    BYTE firstParagraph;
    BYTE markerIndex;     // column index of the last column marker
    BYTE align;
    BYTE kept[4];
    WORD emittedHeight;
    LONG emittedRight, emittedLeft, emittedFirst;
};
#pragma pack(pop)

// The state: the save data, then what stays from the first pass and one cycle's values.
struct SmtState : SmtSave {
    WORD column;          // column count of the current line
    FIREADER reader;
    WORD formatId;
    WORD tabCount;
    SmtFont fonts[kFonts];
    WORD rulersNumbered;
    SmtStop stops[kOwnRulers][kStops];
    SmtStop shared[kStops];
    // The reader position just after each ruler's code. It tells a ruler met again from a new one,
    // and it is where a shared ruler is read again.
    DWORD rulerPos[kRulers];
    // ---- one paragraph cycle
    BYTE formatInCycle;   // a paragraph format code was read
    BYTE cycleRight;      // its right column
    BYTE keepColumns;     // a zero byte or a note code met in column mode
    BYTE empty;           // an empty header or footer: zero bytes end no paragraph
    WORD lineBytes;       // inline bytes read in this paragraph
    LONG prevLeft, prevRight;
};

static_assert(sizeof(SmtSave) == 80);

const VWFILETYPE kFormats[] = {{1010, 'x', "SmartWare II"}};

SmtState* stateOf(VWBLOCK b) { return static_cast<SmtState*>(b); }

// ---- Bytes --------------------------------------------------------------------------------

int nextByte(SmtState* s) { return FIRDGETC(s->reader); }
// A byte of inline text lowers the inline count.
int inlineByte(SmtState* s) {
    // The count stops at zero instead of wrapping to 65535, because lineEnd takes exactly zero as
    // the end of the inline text.
    if (s->inlineCount) --s->inlineCount;
    return nextByte(s);
}
// Low byte first: 0x34 0x12 gives 0x1234. A value is 0 to 65535, so -1 can only mean the end of
// the data.
int wordOf(SmtState* s) {
    int lo = nextByte(s), hi = nextByte(s);
    return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
}
// Skips n bytes; false at the end of the data.
bool skip(SmtState* s, LONG n) {
    // A zero or negative count reads nothing and answers true, so callers may pass a computed
    // length.
    for (LONG i = 0; i < n; ++i)
        if (nextByte(s) < 0) return false;
    return true;
}
void back(SmtState* s, DWORD count) { FIRDSEEK(s->reader, LONG(FIRDTELL(s->reader) - count), 0); }

// ---- Attributes and fonts -----------------------------------------------------------------

void changes(VWBLOCK b, SmtState* s, BYTE from, BYTE to) {
    auto give = [&](BYTE bit, WORD attr) { VWOut<SORTN_PUTCHARATTR>(b, attr, WORD(to & bit ? 1 : 0)); };
    // Only bits that differ are sent, each with its new state. Passing 0xFF as the old set
    // therefore sends an off for every attribute that is now clear.
    BYTE diff = BYTE(from ^ to);
    if (diff & kItalic) give(kItalic, SOATTR_ITALIC);
    if (diff & kBold) give(kBold, SOATTR_BOLD);
    if (diff & kUnder) give(kUnder, SOATTR_UNDERLINE);
    // The pair turned off leaves underline or bold on that their own bits still hold.
    if (diff & kPair) {
        // Going from 0xE0 to 0x20 turns underline off, but bold stays on because kBold still holds
        // it.
        if ((to & kPair) || !(to & kUnder)) give(kPair, SOATTR_UNDERLINE);
        if ((to & kPair) || !(to & kBold)) give(kPair, SOATTR_BOLD);
    }
    if (diff & kSuper) give(kSuper, SOATTR_SUPERSCRIPT);
    if (diff & kSub) give(kSub, SOATTR_SUBSCRIPT);
    if (s->fontId != s->emittedFont) {
        VWOut<SORTN_PUTCHARFONTBYID>(b, DWORD(s->fontId));
        s->emittedFont = s->fontId;
        s->emittedSize = s->size;
    }
    if (s->height != s->emittedHeight) {
        // Tenths of a point become half points: the starting height of 100 is sent as 20, which is
        // 10 points.
        VWOut<SORTN_PUTCHARHEIGHT>(b, WORD(s->height / 5));
        s->emittedHeight = s->height;
    }
}

// The old set must still be in place when changes compares it, so it is cleared afterwards. Font
// and height are left as they are.
void attributesOff(VWBLOCK b, SmtState* s) {
    changes(b, s, s->attrs, 0);
    s->attrs = 0;
}

// The new set replaces the old one: it is the caller's bits joined with what the font entry's
// style and script words imply. Nothing carries over from the previous font.
void fontChange(VWBLOCK b, SmtState* s, BYTE bits, int entry) {
    BYTE previous = s->attrs;
    BYTE a = bits;
    const SmtFont& f = s->fonts[entry & 0x1F];
    bool bold = f.style & 0x0C00, under = f.style & 0x6000;
    if (bold) a |= kBold;
    if (under) a |= kUnder;
    if (bold && under) a |= kPair;
    if (f.style & 0x1000) a |= kNoOutput;
    if (f.style & 0x0040) a |= kItalic;
    if (f.script & 1) a |= kSuper;
    if (f.script & 2) a |= kSub;
    // The font and height go into the state before the call, since changes reads them there and
    // compares them with the emitted values.
    s->attrs = a;
    s->fontId = f.id;
    s->size = f.size;
    s->height = f.height;
    changes(b, s, previous, a);
}

// ---- Rulers and tabs ----------------------------------------------------------------------

SmtStop* rulerTable(SmtState* s, WORD index) {
    // Both limits are needed: an index with no numbered ruler, or one of 40 and more, gets the
    // shared table instead of reaching past the array.
    return index < kOwnRulers && index < s->rulersNumbered ? s->stops[index] : s->shared;
}

// The length word counts bytes and each stop takes three, a type and a position word, so a length
// of 9 gives three stops. If the data ends early, the stops read so far are kept.
void readRuler(SmtState* s, SmtStop* table) {
    int n = wordOf(s);
    if (n < 0) n = 0;
    int count = n / 3;
    for (int i = 0; i < count; ++i) {
        int type = nextByte(s), pos = wordOf(s);
        if (type < 0 || pos < 0) {
            count = i;
            break;
        }
        // Stops after the thirtieth are still read, to keep the reader in step, but not stored. A
        // position of 1440 becomes column 10.
        if (i < kStops) table[i] = {BYTE(type), BYTE(pos / 144)};
    }
    s->stopCount = WORD(count < kStops ? count : kStops);
}

// Uses the stop count left by the latest readRuler, so the ruler is read before this is called.
void giveStops(VWBLOCK b, SmtState* s) {
    const SmtStop* t = rulerTable(s, s->ruler);
    VWOut<SORTN_STARTTABSTOPS>(b);
    for (WORD i = 0; i < s->stopCount && i < kStops; ++i) {
        CHTABSTOP stop{};
        stop.type = t[i].type == 2 ? 4 : 1;
        stop.alignChar = '.';
        stop.leader = 0;
        // The output counts from the left margin: column 10 with a margin of 720 gives 1440 - 720
        // = 720.
        stop.position = DWORD(LONG(t[i].column) * 144 - s->leftMargin);
        VWOut<SORTN_PUTTABSTOP>(b, &stop);
    }
    VWOut<SORTN_ENDTABSTOPS>(b);
}

// Takes the first stop in table order that lies beyond c. Unfilled slots hold column 0 and never
// match. With stops 5, 10 and 20, column 5 gives 10 and column 20 gives 21.
WORD nextStop(SmtState* s, WORD c) {
    const SmtStop* t = rulerTable(s, s->ruler);
    for (int i = 0; i < kStops; ++i)
        if (t[i].column > c) return t[i].column;
    return WORD(c + 1);  // no stop beyond: one column on
}

void columnTab(VWBLOCK b, SmtState* s) {
    int idx = s->markerIndex;
    bool valid = idx < 8;
    BYTE tab = valid ? s->columnTabs[idx] : 0;
    // The column restarts at 0 in each paragraph cycle, but tabs already counted mean the line
    // goes on, so the last tab's column is taken up again.
    if (s->column == 0 && s->tabsInLine) s->column = tab;
    // Outside column mode, a second tab counts from the previous tab and not from the text after
    // it. With stops 5, 10 and 20, a tab to 5 and seven characters stand at column 12, yet the
    // next tab goes to 10.
    WORD base = s->tabsInLine == 0 || (s->mode & kColumnMode) ? s->column : tab;
    s->column = nextStop(s, base);
    if (valid) s->columnTabs[idx] = BYTE(s->column);
    VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TAB, WORD(1));
    ++s->tabsInLine;
}

// The position identifies the ruler, so text that is read a second time after a restart finds its
// old number instead of using up a new one.
void rulerDefinition(VWBLOCK b, SmtState* s) {
    DWORD p = FIRDTELL(s->reader);
    int found = -1;
    for (int i = 0; i < s->rulersNumbered; ++i)
        if (s->rulerPos[i] == p) found = i;
    if (found >= 0) {
        s->ruler = WORD(found);
    } else if (s->rulersNumbered < kRulers) {
        s->ruler = s->rulersNumbered;
        s->rulerPos[s->rulersNumbered++] = p;
    }
    readRuler(s, rulerTable(s, s->ruler));
    giveStops(b, s);
}

// The ruler of index 40 or more is read again from its definition (one shared table).
void rereadShared(SmtState* s, WORD index) {
    // An index below 40 still has its table in the block, so only the shared range needs the file.
    // The reader is put back afterwards so that the text goes on where it was.
    if (index < kOwnRulers || index >= s->rulersNumbered) return;
    DWORD back = FIRDTELL(s->reader);
    FIRDSEEK(s->reader, LONG(s->rulerPos[index]), 0);
    readRuler(s, s->shared);
    FIRDSEEK(s->reader, LONG(back), 0);
}

// ---- Paragraph format and column mode -----------------------------------------------------

void giveMargins(VWBLOCK b, SmtState* s) {
    if (s->leftMargin != s->emittedLeft || s->rightMargin != s->emittedRight) {
        VWOut<SORTN_PUTMARGINS>(b, s->leftMargin, s->rightMargin);
        s->emittedLeft = s->leftMargin;
        s->emittedRight = s->rightMargin;
    }
    if (s->firstIndent != s->emittedFirst) {
        VWOut<SORTN_PUTPARAINDENTS>(b, LONG(0), LONG(0), s->firstIndent);
        s->emittedFirst = s->firstIndent;
    }
}

// Callers pass a plain difference of columns, so zero or a negative n gives nothing. Hidden spaces
// advance the column as well.
void spaces(VWBLOCK b, SmtState* s, int n, bool hidden) {
    for (int i = 0; i < n; ++i) {
        if (hidden) VWOut<SORTN_PUTCHARX>(b, WORD(0x20), WORD(2));
        else VWOut<SORTN_PUTCHAR>(b, WORD(0x20));
        ++s->column;
    }
}

// Answers true when the paragraph ends.
bool paragraphFormat(VWBLOCK b, SmtState* s) {
    // The operand is ten bytes and is read in full before any field changes, so one cut off by the
    // end of the data leaves the old format standing.
    int first = wordOf(s);
    wordOf(s);
    int left = wordOf(s), right = wordOf(s), align = nextByte(s), spacing = nextByte(s);
    if (first < 0 || left < 0 || right < 0 || align < 0 || spacing < 0) return false;
    // The word is taken as signed: 0xFF70 is -144, a first line that starts left of the margin.
    s->firstIndent = SHORT(first);
    WORD uf = WORD(first);
    // Rounded up to whole columns, while the left and right edges are rounded down: 200 gives
    // column 2, and so does 288.
    s->firstColumn = BYTE(uf / 144 + (uf % 144 ? 1 : 0));
    s->leftMargin = left;
    s->leftColumn = BYTE(left / 144);
    s->cycleRight = BYTE(right / 144);
    s->rightMargin = right;
    s->align = align == 0 ? 4 : align == 2 ? 2 : align == 3 ? 3 : 1;
    // A spacing of 2 gives 240, the value that section starts with.
    s->spacing = WORD(spacing * 120);
    s->formatInCycle = 1;
    // In column or inline mode, or with a page break waiting, the values are only recorded here.
    if (s->mode == 0 && s->pending == 0) {
        giveMargins(b, s);
        VWOut<SORTN_PUTPARAALIGN>(b, WORD(s->align));
        VWOut<SORTN_PUTPARASPACING>(b, WORD(3), LONG(s->spacing), LONG(0), LONG(0));
    }
    // Becomes a column counted from the page's edge. Zero is left alone because columnMarker takes
    // it as no first-line indent.
    if (s->firstColumn) s->firstColumn = BYTE(s->firstColumn + s->leftColumn);
    bool ends = false;
    if (s->mode & kColumnMode) {
        // A format that starts left of the current column, or ends before the place the text has
        // reached, can't be a further column beside it, so the columns are over.
        if (s->leftColumn < s->columnStart || s->cycleRight < s->column) {
            // The margins widen to hold both formats: 1440 to 10800 before and 720 to 5040 now
            // give 720 to 10800.
            s->leftMargin = left < s->prevLeft ? left : s->prevLeft;
            s->rightMargin = right > s->prevRight ? right : s->prevRight;
            s->mode &= BYTE(~kColumnMode);
            s->markerIndex = 0;
            giveMargins(b, s);
            s->column = 0;
            ends = true;
        } else {
            // Hidden spaces move the text to the new column: from column 25 to a left column of 40
            // takes 15.
            spaces(b, s, int(s->leftColumn) - int(s->column), true);
        }
    } else {
        s->rightColumn = s->cycleRight;
    }
    s->columnStart = s->leftColumn;
    s->prevLeft = s->leftMargin;
    s->prevRight = s->rightMargin;
    return ends;
}

void columnMarker(VWBLOCK b, SmtState* s) {
    // Set before the operand is read, so column mode is on even when the data ends inside it.
    s->mode |= kColumnMode;
    int a = nextByte(s);
    wordOf(s);
    wordOf(s);
    int k = wordOf(s);
    nextByte(s);
    int bb = nextByte(s), g = nextByte(s);
    if (g < 0) return;
    // The file counts columns from 1. A zero gives 255, which is why users of the index test it
    // against 8 first.
    s->markerIndex = BYTE(k - 1);
    // cycleRight holds this paragraph's right column only if a format code was read in the cycle.
    if (a == 0 && bb == 0 && s->formatInCycle) {
        spaces(b, s, int(s->leftColumn) - int(s->cycleRight), false);
    } else if (a == 1 && s->firstColumn && (g & 1)) {
        spaces(b, s, int(s->firstColumn) - int(s->leftColumn), true);
    }
    // Looks one byte ahead: a break code right after the marker is held over to the next
    // paragraph, and any other byte is put back for textByte.
    int c = nextByte(s);
    if (c == 0xEA || c == 0xEB || c == 0xF2) s->pending |= 1;
    else if (c >= 0) back(s, 1);
}

// ---- Inline text and line ends ------------------------------------------------------------

void fieldCode(VWBLOCK b, SmtState* s) {
    // The place after the percent sign and the count are noted so that a bracket which proves to
    // be no field code can be read again as text.
    DWORD after = FIRDTELL(s->reader);
    WORD count = s->inlineCount;
    int c = inlineByte(s);
    switch (c) {
        case 'D': case 'd': VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_DATE, WORD(1)); return;
        case 'P': case 'p': VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_PAGENUMBER, WORD(1)); return;
        case 'T': case 't': VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TIME, WORD(1)); return;
        case '[': {
            int number = -1;
            BYTE letters = 0;
            // The closing bracket must come within five bytes. A number picks a font entry and
            // wins over letters, so %[12] selects entry 12; one of 32 or more is consumed without
            // effect.
            for (int i = 0; i < 5; ++i) {
                int d = inlineByte(s);
                if (d == ']') {
                    if (number >= 0 && number < kFonts) fontChange(b, s, 0, number);
                    else if (number < 0) s->attrs |= letters;
                    return;
                }
                if (d >= '0' && d <= '9') number = (number < 0 ? 0 : number) * 10 + (d - '0');
                if (number > 999) number = 999;
                if (d == 'B') letters |= kBold;
                if (d == 'U') letters |= kUnder;
                if (d < 0) break;
            }
            FIRDSEEK(s->reader, LONG(after), 0);  // not a field code: read as text
            s->inlineCount = count;
            VWOut<SORTN_PUTCHAR>(b, WORD('%'));
            return;
        }
        default:
            VWOut<SORTN_PUTCHARX>(b, WORD('%'), WORD(2));
            if (c > 0) VWOut<SORTN_PUTCHARX>(b, WORD(c), WORD(2));
            else if (c == 0) back(s, 1), ++s->inlineCount;
            return;
    }
}

// A zero byte. Answers true when it ends the paragraph.
bool lineEnd(VWBLOCK b, SmtState* s) {
    // The footer's length word comes straight after the header text. A footer of length 0 is
    // closed further down in this same call.
    if ((s->mode & kHeader) && s->inlineCount == 0) {
        int f = wordOf(s);
        s->inlineCount = WORD(f < 0 ? 0 : f);
        s->mode = BYTE((s->mode & ~kHeader) | kFooter);
        s->empty = f == 10;
        attributesOff(b, s);
    }
    if (!(s->mode & (kHeader | kFooter))) {
        if (s->mode & kColumnMode) s->keepColumns = 1;
        // Here the inline text is a note. Once its bytes are used up, the following bytes are read
        // as document text again.
        if ((s->mode & kInline) && s->inlineCount == 0) {
            attributesOff(b, s);
            s->mode &= BYTE(~kInline);
            if (s->mode & kColumnMode) s->mode |= kNoteEnded;
        }
        return true;
    }
    // Within a header or footer a zero byte ends a paragraph only if text came before it on the
    // line, so runs of zero bytes make no blank paragraphs.
    bool ends = s->lineBytes > 0 && !s->empty;
    if ((s->mode & kFooter) && s->inlineCount == 0) {
        attributesOff(b, s);
        s->mode &= BYTE(~(kHeader | kFooter | kInline));
        // A word after the footer gives the number of bytes to pass over before the document text
        // resumes.
        int c = wordOf(s);
        if (c > 0) skip(s, c);
    }
    return ends;
}

// ---- The paragraph ------------------------------------------------------------------------

enum class End { none, paragraph, document };

End inlineText(VWBLOCK b, SmtState* s) {
    int c = inlineByte(s);
    if (c < 0) return End::document;
    if (c == 0) {
        bool ends = lineEnd(b, s);
        // Cleared only after lineEnd, which needs the count to decide whether the line had text.
        s->lineBytes = 0;
        return ends ? End::paragraph : End::none;
    }
    // Counted before the percent test, so a line that holds nothing but a field code still ends as
    // a paragraph.
    ++s->lineBytes;
    if (c == '%') {
        fieldCode(b, s);
        return End::none;
    }
    VWOut<SORTN_PUTCHAR>(b, WORD(c));
    ++s->column;
    s->firstParagraph = 0;
    return End::none;
}

// Handles one code with its whole operand per call, so the next call starts on a code again. An
// operand cut short ends the document.
End textByte(VWBLOCK b, SmtState* s) {
    if (s->mode & kInline) return inlineText(b, s);
    int c = nextByte(s);
    if (c < 0) return End::document;
    if (c == 0x00) return lineEnd(b, s) ? End::paragraph : End::none;
    if (c == 0x20) {
        VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_HARDSPACE, WORD(1));
        ++s->column;
        return End::none;
    }
    if (c >= 0x21 && c <= 0x7D) {
        VWOut<SORTN_PUTCHAR>(b, WORD(c));
        ++s->column;
        s->firstParagraph = 0;
        return End::none;
    }
    // These go out as they are but do not advance the column that tabs and column padding work
    // from.
    if (c < 0xE0 || c == 0xF6) {
        VWOut<SORTN_PUTCHAR>(b, WORD(c));
        return End::none;
    }
    switch (c) {
        case 0xE0:
        case 0xF8: {
            int n = nextByte(s);
            if (n < 0 || !skip(s, n)) return End::document;
            break;
        }
        case 0xE2: {
            int n = wordOf(s), k = nextByte(s);
            if (n < 0 || k < 0) return End::document;
            if (k == 2) columnTab(b, s);
            // The length includes the kind byte already read: 5 leaves four bytes to pass over.
            if (n > 1 && !skip(s, n - 1)) return End::document;
            break;
        }
        case 0xE3: {
            int d = wordOf(s);
            if (d < 0) return End::document;
            // The code counts rulers from 1: 41 gives index 40, the first that lives in the shared
            // table and must be read again.
            s->ruler = WORD(d - 1);
            if (d >= kOwnRulers && d <= s->rulersNumbered) {
                rereadShared(s, WORD(d - 1));
                giveStops(b, s);
            }
            break;
        }
        case 0xE4:
            VWOut<SORTN_PUTCHAR>(b, WORD(0x20));
            ++s->column;
            break;
        case 0xE5:
            VWOut<SORTN_PUTCHARX>(b, WORD(0x20), WORD(2));
            ++s->column;
            break;
        case 0xE6: columnMarker(b, s); break;
        case 0xE7: rulerDefinition(b, s); break;
        case 0xE8:
        case 0xE9: VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_SOFTHYPHEN, WORD(2)); break;
        case 0xEA:
            // A break inside side-by-side columns would split them, so it waits for the start of a
            // later paragraph, where read puts it out.
            if (s->mode & kColumnMode) {
                s->pending |= 1;
                break;
            }
            VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_PAGEBREAK, WORD(1));
            return End::paragraph;
        case 0xEB:
            if (s->mode & kColumnMode) s->pending |= 1;
            break;
        case 0xEE: return End::document;
        case 0xEF:
            s->tabsInLine = 0;
            if (s->markerIndex < 8) s->columnTabs[s->markerIndex] = 0;
            // In column mode the line end only counts as one column and the paragraph goes on;
            // elsewhere it ends the paragraph.
            if (s->mode & kColumnMode) {
                ++s->column;
                break;
            }
            return End::paragraph;
        case 0xF0: VWOut<SORTN_PUTCHAR>(b, WORD(0x20)); break;
        case 0xF1: {
            int d = nextByte(s);
            if (d < 0) return End::document;
            // One byte packs both parts: 0xA3 is kPair and kBold with font entry 3.
            fontChange(b, s, BYTE(d & 0xE0), d & 0x1F);
            break;
        }
        case 0xF2: {
            if (nextByte(s) < 0) return End::document;
            int h = wordOf(s);
            if (h < 0) return End::document;
            // From here textByte hands over to inlineText until lineEnd has used up the header and
            // then the footer.
            s->inlineCount = WORD(h);
            attributesOff(b, s);
            s->mode |= kHeader | kInline;
            s->subKind = 1;
            bool empty = h == 10;
            if (empty) s->empty = 1;
            // The header begins a new page unless no text has been put out yet.
            if (s->firstParagraph == 0 && !empty) {
                VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_PAGEBREAK, WORD(1));
                return End::paragraph;
            }
            break;
        }
        case 0xF4:
            if (paragraphFormat(b, s)) return End::paragraph;
            break;
        case 0xF7: {
            attributesOff(b, s);
            wordOf(s);
            nextByte(s);
            int n = wordOf(s);
            if (n < 0) return End::document;
            s->inlineCount = WORD(n);
            ++s->notes;
            s->subKind = 3;
            s->mode |= kInline;
            if (s->mode & kColumnMode) {
                // Keeps column mode alive past the end of this cycle, so the columns can go on
                // after the note.
                s->keepColumns = 1;
                s->columnStart = s->leftColumn;
            }
            // Ends the running paragraph so that the note text starts one of its own.
            return End::paragraph;
        }
        case 0xFA:
            s->column = nextStop(s, s->column);
            VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TAB, WORD(1));
            break;
        case 0xFB: {
            if (!skip(s, 4)) return End::document;
            int e = nextByte(s);
            if (e < 0) return End::document;
            if (e != 0xFB) VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TAB, WORD(1));
            else if (s->align == 1) VWOut<SORTN_PUTPARAALIGN>(b, WORD(3));
            break;
        }
        case 0xFC:
            if (!skip(s, 92)) return End::document;
            break;
        case 0xFD:
        case 0xFE:
            if (nextByte(s) < 0) return End::document;
            break;
        case 0xFF: {
            int d = nextByte(s);
            if (d < 0) return End::document;
            VWOut<SORTN_PUTCHAR>(b, WORD(d));
            break;
        }
        default: break;  // E1, EC, ED, F3, F5, F9
    }
    return End::none;
}

// ---- Reader routines ----------------------------------------------------------------------

extern "C" {

SHORT open(FIREADER reader, WORD formatId, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    SmtState* s = stateOf(block);
    info->charSet = SOCHARSET_OEM;
    std::memset(s, 0, sizeof *s);
    s->reader = reader;
    s->formatId = formatId;
    // Differs from the zeroed emitted height, so the first call of changes sends it.
    s->height = 100;
    return 0;
}

SHORT section(FIREADER reader, VWBLOCK b) {
    SmtState* s = stateOf(b);
    s->reader = reader;
    VWOut<SORTN_PUTSECTIONTYPE>(b, SOSECTION_DOCUMENT);
    FIRDSEEK(reader, 200, 0);
    int c;
    // The end of the data also stops the search. The reads after it then fail too, and no font
    // table is found.
    do c = nextByte(s);
    while (c >= 0 && c != 0xDA);
    int n = nextByte(s);
    nextByte(s);
    if (n >= 2) skip(s, n - 1);
    c = nextByte(s);
    if (c == 0xE2) {
        VWOut<SORTN_STARTFONTTABLE>(b);
        // Font codes refer to entries by their order here, so an entry too short to hold a font
        // still takes up its number.
        for (int entry = 0; entry < kFonts && c == 0xE2; ++entry) {
            int length = wordOf(s);
            if (length < 0) {
                c = -1;
                break;
            }
            if (length <= 2) {
                skip(s, 2);
            } else {
                SmtFont& f = s->fonts[entry];
                nextByte(s);
                f.id = BYTE(nextByte(s));
                skip(s, 4);
                f.height = WORD(wordOf(s));
                f.style = WORD(wordOf(s));
                f.script = BYTE(wordOf(s));
                skip(s, 4);
                f.size = WORD(wordOf(s));
                skip(s, 4);
                char name[25] = {};
                int k = 0;
                // A name longer than 24 characters is cut but read to its zero byte, so the next
                // entry starts in the right place.
                for (int ch = nextByte(s); ch > 0; ch = nextByte(s))
                    if (k < 24) name[k++] = char(ch);
                const char* face = name;
                // A name of a single byte 1, 2 or 3 is a number for one of three fixed names.
                if (k == 1 && name[0] >= 1 && name[0] <= 3) face = name[0] == 1 ? "standard" : name[0] == 2 ? "draft" : "quality";
                VWOut<SORTN_PUTFONTTABLEENTRY>(b, DWORD(f.id), WORD(1), face);
            }
            c = nextByte(s);
        }
        VWOut<SORTN_ENDFONTTABLE>(b);
    }
    // The byte that ended the table is the first of the text and has to be read again.
    if (c >= 0) back(s, 1);
    s->position = FIRDTELL(reader);
    s->firstParagraph = 1;
    // In columns of 144, these margins are 5 and 75.
    s->leftMargin = 720;
    s->rightMargin = 10800;
    s->firstIndent = 0;
    s->spacing = 240;
    s->align = 1;
    return 0;
}

SHORT read(FIREADER reader, VWBLOCK b) {
    SmtState* s = stateOf(b);
    s->reader = reader;
    // The output gets the current format in full at each call, and the emitted values are then set
    // to match, so that giveMargins sends only later changes.
    VWOut<SORTN_PUTPARAALIGN>(b, WORD(s->align));
    VWOut<SORTN_PUTPARASPACING>(b, WORD(3), LONG(s->spacing), LONG(0), LONG(0));
    VWOut<SORTN_PUTMARGINS>(b, s->leftMargin, s->rightMargin);
    VWOut<SORTN_PUTPARAINDENTS>(b, LONG(0), LONG(0), s->firstIndent);
    s->emittedLeft = s->leftMargin;
    s->emittedRight = s->rightMargin;
    s->emittedFirst = s->firstIndent;
    changes(b, s, 0xFF, s->attrs);
    s->prevLeft = s->leftMargin;
    s->prevRight = s->rightMargin;
    for (;;) {
        if (s->mode & kEnded) return -1;  // stays ended: nothing after the end is read
        // In column mode the start column carries over, as paragraphFormat compares the next
        // format with it.
        if (!(s->mode & kColumnMode)) s->columnStart = 0;
        s->column = 0;
        s->tabCount = 0;
        s->formatInCycle = s->keepColumns = s->empty = 0;
        s->lineBytes = 0;
        End end = End::none;
        if (s->pending & 1) {
            s->pending &= BYTE(~1);
            // The waiting break makes a paragraph of its own without reading a byte. As
            // keepColumns is clear, column mode ends with it.
            VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_PAGEBREAK, WORD(1));
            end = End::paragraph;
        } else {
            s->mode &= BYTE(~kNoteEnded);
            while (end == End::none) end = textByte(b, s);
        }
        // Column mode lasts into the next paragraph only if a zero byte or a note in this one
        // asked for it.
        if (!s->keepColumns && (s->mode & kColumnMode)) {
            s->mode &= BYTE(~kColumnMode);
            s->markerIndex = 0;
        }
        if (end == End::document) {
            // Set before the break is given, so that it already holds if reading stops there and
            // is taken up again.
            s->mode |= kEnded;
            if (VWOut<SORTN_PUTBREAK>(b, SOBREAK_EOF, DWORD(0))) return 0;
        } else if (VWOut<SORTN_PUTBREAK>(b, SOBREAK_PARAGRAPH, DWORD(0))) {
            return 0;
        }
    }
}

SHORT tell(FIREADER reader, VWBLOCK b) {
    SmtState* s = stateOf(b);
    s->reader = reader;
    s->position = FIRDTELL(reader);
    return 0;
}

SHORT seek(FIREADER reader, VWBLOCK b) {
    SmtState* s = stateOf(b);
    s->reader = reader;
    // The shared table may hold another ruler by now, so the current one is read again. This moves
    // the reader, which is why the restart position is set last.
    if (s->ruler >= kOwnRulers && s->ruler < s->rulersNumbered) {
        FIRDSEEK(reader, LONG(s->rulerPos[s->ruler]), 0);
        readRuler(s, s->shared);
    }
    FIRDSEEK(reader, LONG(s->position), 0);
    return 0;
}

}  // extern "C"

}  // namespace

// The first number is the size of SmtSave. No close routine is given, as the state owns no memory
// outside its block.
const VWREADER g_vwReader = {
    80, WORD(sizeof(SmtState)), 0, 0, 0, 0, "Dec 20 1994", "11:19:59",
    kFormats, 1, open, section, read, tell, seek, nullptr, nullptr,
};

VW_FILTER_MODULE("KQVSSMT");
