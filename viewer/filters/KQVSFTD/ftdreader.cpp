// KQVSFTD: the FulText Document Format reader.
//
// ANSI text with C0/C1 controls and ECMA-48 control sequences introduced by CSI (0x9B).
// The save data (the first 100 bytes of the state) carries the position, the paragraph
// and character state, the tab stops and the font slots; the font table and the unit
// belong to the open file.
#include <cstdlib>
#include <cstring>

#include "vwshell.h"

namespace {

constexpr int kCsi = 0x9B;
// Limits of one control sequence: groups past the fifteenth and numbers past the fourth of a group
// are read but dropped. Fifteen groups is also the number of tab stops the save data can hold.
constexpr int kMaxGroups = 15;
constexpr int kMaxNumbers = 4;
// The ten default fonts take half of the starting room, so ten definitions from the file fit
// before the table has to grow.
constexpr WORD kFontRoomStart = 20;
constexpr WORD kFontGrowth = 10;
constexpr size_t kFontNameMax = 31;

enum : BYTE {
    kBold = 0x01,
    kItalic = 0x02,
    kStrike = 0x04,
    kUnder = 0x08,
    kSuper = 0x10,
    kSub = 0x20,
    kHidden = 0x40,
};

struct FtdFont {
    WORD id;
    char name[32];
};

#pragma pack(push, 1)
// With one-byte packing an entry takes 4 bytes, so the fifteen tabs fill offsets 20 to 79 and the
// font slots begin at 80.
struct FtdTab {
    WORD position;
    BYTE type;
    BYTE leader;
};

struct FtdSave {
    // ---- save data (100 bytes)
    DWORD position;      // 0: restart position
    SHORT left;          // 4
    SHORT first;         // 6: measured like the left indent
    SHORT right;         // 8: right edge from the left edge
    WORD height;         // 10: half points
    WORD align;          // 12
    BYTE attrs;          // 14
    BYTE indentsDue;     // 15: the indents changed and are given at the next paragraph
    BYTE flags;          // 16: bit 0 a page tag is begun at the next read
    BYTE pad17;
    WORD tabCount;       // 18
    FtdTab tabs[15];     // 20
    // Slots hold font ids, not pointers or table indexes, so the saved bytes stay meaningful
    // wherever the font table lies in memory.
    WORD fontSlot[10];   // 80
};
#pragma pack(pop)

// The state: the save data, then what belongs to the open file.
struct FtdState : FtdSave {
    FIREADER reader;
    BYTE fullHeader;     // 1 when the file begins with CSI "11h"
    WORD unit;           // twips per positioning unit
    FtdFont* fonts;
    WORD* fontIndex;     // font id -> entry + 1 (0: none)
    WORD fontCount;
    WORD fontRoom;
    // One byte is enough: it is set as a control sequence ends, and the next call of nextByte
    // takes it before anything else is read.
    int pushback;        // a final byte to be read again as text, or -1
};

// The layout is the save format: a field added, resized or moved in FtdSave changes what a restart
// reads back, and these checks stop the build if the total or the slot offset shifts.
static_assert(offsetof(FtdSave, fontSlot) == 80);
static_assert(sizeof(FtdSave) == 100);

constexpr WORD kSaveSize = 100;

const char* const kDefaultFonts[10] = {"Arial", "Arial", "Courier New", "Times New Roman", "Symbol",
                                       "Times", "Helvetica", "Courier", "Arial", "Arial"};

const VWFILETYPE kFormats[] = {{1098, 'x', "FulText Document Format"}};

FtdState* stateOf(VWBLOCK block) { return static_cast<FtdState*>(block); }

// The one way bytes are taken from the file: -1 at the end, a pushed-back byte first.
int nextByte(FtdState* s) {
    if (s->pushback >= 0) {
        int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    return FIRDGETC(s->reader);
}

// ---- Font table ---------------------------------------------------------------------

bool addFont(FtdState* s, WORD id, const char* name) {
    if (s->fontIndex[id]) return false;  // the first entry with an id is the one used
    if (s->fontCount >= s->fontRoom) {
        // The room is a WORD; stopping here keeps the addition below from wrapping to a small
        // size.
        if (s->fontRoom > 0xFFFF - kFontGrowth) return false;
        WORD room = WORD(s->fontRoom + kFontGrowth);
        auto* grown = static_cast<FtdFont*>(std::realloc(s->fonts, sizeof(FtdFont) * room));
        if (!grown) return false;  // the definition is dropped
        s->fonts = grown;
        s->fontRoom = room;
    }
    FtdFont& f = s->fonts[s->fontCount];
    f.id = id;
    std::memset(f.name, 0, sizeof f.name);
    // At most 31 characters are copied into 32 zeroed bytes, so the name always ends in a zero.
    std::strncpy(f.name, name, kFontNameMax);
    // The count is raised first, so the index stores entry + 1 and the zeroes from calloc keep
    // meaning "no font".
    s->fontIndex[id] = ++s->fontCount;
    return true;
}

// The index has an entry for each possible WORD, so no range check is needed. An unknown id falls
// back to entry 0, the first default, which requires that open has filled the table.
const char* fontName(const FtdState* s, WORD id) {
    WORD i = s->fontIndex[id];
    return i ? s->fonts[i - 1].name : s->fonts[0].name;
}

// Clearing the pointers and counts lets close and a later open both call this on the same state
// without freeing twice.
void freeFonts(FtdState* s) {
    std::free(s->fonts);
    std::free(s->fontIndex);
    s->fonts = nullptr;
    s->fontIndex = nullptr;
    s->fontCount = s->fontRoom = 0;
}

// ---- Output of the state --------------------------------------------------------------

void giveIndents(VWBLOCK b, const FtdState* s) {
    // The state keeps the right edge measured from the left, while the output takes an indent from
    // the right side of a 9360 twip line: an edge at 7200 gives 2160, and the starting value 9360
    // gives 0.
    VWOut<SORTN_PUTPARAINDENTS>(b, LONG(s->left), LONG(9360 - s->right), LONG(s->first));
}

void giveTab(VWBLOCK b, const FtdTab& t) {
    CHTABSTOP stop{};
    // Translates the file's tab types to the output's: 1 becomes 3, 2 stays 2, 3 becomes 4, and
    // others become 1. Only type 3 aligns on a full stop.
    stop.type = t.type == 1 ? 3 : t.type == 2 ? 2 : t.type == 3 ? 4 : 1;
    stop.alignChar = t.type == 3 ? '.' : 32;
    stop.leader = t.leader;
    stop.position = t.position;
    VWOut<SORTN_PUTTABSTOP>(b, &stop);
}

// Sends the stored formatting at the start of each read, so a pass resumed from the save data does
// not depend on output sent earlier. Attributes are sent only when on.
void giveState(VWBLOCK b, const FtdState* s) {
    static const struct {
        BYTE bit;
        WORD attr;
    } kOrder[] = {{kBold, SOATTR_BOLD},         {kStrike, SOATTR_STRIKEOUT},   {kUnder, SOATTR_UNDERLINE},
                  {kItalic, SOATTR_ITALIC},     {kSuper, SOATTR_SUPERSCRIPT}, {kSub, SOATTR_SUBSCRIPT}};
    for (const auto& o : kOrder)
        if (s->attrs & o.bit) VWOut<SORTN_PUTCHARATTR>(b, o.attr, WORD(1));
    giveIndents(b, s);
    VWOut<SORTN_PUTPARAALIGN>(b, s->align);
    VWOut<SORTN_PUTCHARHEIGHT>(b, s->height);
    VWOut<SORTN_STARTTABSTOPS>(b);
    for (WORD i = 0; i < s->tabCount && i < 15; ++i) giveTab(b, s->tabs[i]);
    VWOut<SORTN_ENDTABSTOPS>(b);
}

// Sends an attribute only when its bit really changes, so repeated codes in the file give no
// repeated output. The bit is updated together with the output, which keeps attrs equal to what
// was last sent.
void setAttr(VWBLOCK b, FtdState* s, BYTE bit, WORD attr, bool on) {
    if (bool(s->attrs & bit) == on) return;
    s->attrs = on ? BYTE(s->attrs | bit) : BYTE(s->attrs & ~bit);
    VWOut<SORTN_PUTCHARATTR>(b, attr, WORD(on ? 1 : 0));
}

// ---- Control sequences ----------------------------------------------------------------

struct Params {
    int groups = 0;                     // groups holding at least one number
    int counts[kMaxGroups] = {};
    LONG numbers[kMaxGroups][kMaxNumbers] = {};
    LONG n() const { return groups > 0 ? numbers[0][0] : 0; }
    LONG m() const { return groups > 1 ? numbers[1][0] : 0; }
};

// Turns positioning units into twips: 10 units are 720 twips at unit 72 and 20 at unit 2. The
// product is formed in 64 bits before it is narrowed.
SHORT scaled(LONG value, WORD unit) { return SHORT(int64_t(value) * unit); }

// Reads the parameters; answers the byte after them (the intermediate or final byte,
// a space before it skipped) or -1 at the end of the data.
int readParams(FtdState* s, Params& p) {
    int group = 0;       // index of the group being read
    int count = 0;       // numbers in it so far
    bool inNumber = false, negative = false;
    int64_t value = 0;
    // Stores the number just finished, if there is one. A group is counted at its first stored
    // number, so groups without numbers leave no gap: ";;7" is one group holding 7.
    auto endNumber = [&] {
        if (!inNumber) return;
        if (group < kMaxGroups && count < kMaxNumbers) {
            p.numbers[group][count] = LONG(negative ? -value : value);
            if (count == 0) ++p.groups;
            p.counts[group] = ++count;
        }
        inNumber = negative = false;
        value = 0;
    };
    for (;;) {
        int c = nextByte(s);
        if (c < 0) return -1;
        if (c >= '0' && c <= '9') {
            inNumber = true;
            // Large numbers stick at 0x7FFFFFFF instead of wrapping, so any number of digits can
            // be read and the result, negated or not, fits a LONG.
            if (value < 0x7FFFFFFF) value = value * 10 + (c - '0');
            if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
        } else if (c == '?' || c == '>') {
        } else if (c == '<') {
            // A minus sign is written as '<' before the digits: "<5" is read as -5.
            negative = true;
        } else if (c == ':') {
            endNumber();
        } else if (c == ';') {
            endNumber();
            if (count > 0) ++group;  // a group without a number is not counted
            count = 0;
        } else {
            endNumber();
            // The space is itself an intermediate byte, but it is dropped here, so "CSI 120 C"
            // with or without a space before the C takes the same case in controlSequence.
            if (c == ' ') c = nextByte(s);
            return c;
        }
    }
}

// Numbers of all groups, in order.
template <typename F>
void eachNumber(const Params& p, F f) {
    for (int g = 0; g < p.groups; ++g)
        for (int i = 0; i < p.counts[g]; ++i) f(p.numbers[g][i]);
}

// The second parameter is the byte length of a block that follows the final byte. Its first five
// bytes are skipped and the rest is the name, so a length of 10 leaves five name characters.
void fontDefinition(FtdState* s, const Params& p) {
    LONG length = p.m();
    char name[kFontNameMax + 1] = {};
    size_t kept = 0;
    for (LONG i = 0; i < length; ++i) {
        int c = nextByte(s);
        if (c < 0) return;
        // Bytes beyond the 31 kept are still read, because otherwise the tail of a long name would
        // come out as document text.
        if (i >= 5 && kept < kFontNameMax) name[kept++] = char(c);
    }
    if (length >= 5) addFont(s, WORD(p.n()), name);
}

// Applies the numbers in file order, so "0;1" clears the styles and then turns bold on. Zero
// clears bold, italic, underline and strikeout but leaves superscript, subscript and hidden text
// as they are.
void graphicRendition(VWBLOCK b, FtdState* s, const Params& p) {
    eachNumber(p, [&](LONG v) {
        switch (v) {
            case 0:
                setAttr(b, s, kBold, SOATTR_BOLD, false);
                setAttr(b, s, kItalic, SOATTR_ITALIC, false);
                setAttr(b, s, kUnder, SOATTR_UNDERLINE, false);
                setAttr(b, s, kStrike, SOATTR_STRIKEOUT, false);
                break;
            case 1: setAttr(b, s, kBold, SOATTR_BOLD, true); break;
            case 3: setAttr(b, s, kItalic, SOATTR_ITALIC, true); break;
            case 4: setAttr(b, s, kUnder, SOATTR_UNDERLINE, true); break;
            case 9: setAttr(b, s, kStrike, SOATTR_STRIKEOUT, true); break;
            case 21: setAttr(b, s, kBold, SOATTR_BOLD, false); break;
            case 23: setAttr(b, s, kItalic, SOATTR_ITALIC, false); break;
            case 24: setAttr(b, s, kUnder, SOATTR_UNDERLINE, false); break;
            case 29: setAttr(b, s, kStrike, SOATTR_STRIKEOUT, false); break;
            case 32703: VWOut<SORTN_TAGBEGIN>(b, DWORD(0x1000)); break;
            case 32723: VWOut<SORTN_TAGEND>(b); break;
            default:
                // Values 10 to 19 choose slots 0 to 9, and the slot gives the font id. At the
                // start 13 selects slot 3, id 3, "Times New Roman"; a 'D' sequence can point the
                // slot elsewhere.
                if (v >= 10 && v <= 19)
                    VWOut<SORTN_PUTCHARFONTBYNAME>(b, WORD(0x1001), fontName(s, s->fontSlot[v - 10]));
                break;
        }
    });
}

// Replaces the whole tab list; a sequence without parameters empties it. Each group is position,
// type and leader: at unit 72, "10:1:46" is a stop at 720 twips of type 1 led by full stops. A
// missing or zero leader becomes a space.
void tabStops(VWBLOCK b, FtdState* s, const Params& p) {
    VWOut<SORTN_STARTTABSTOPS>(b);
    s->tabCount = 0;
    for (int g = 0; g < p.groups && g < 15; ++g) {
        FtdTab& t = s->tabs[s->tabCount++];
        t.position = WORD(scaled(p.numbers[g][0], s->unit));
        t.type = p.counts[g] > 1 ? BYTE(p.numbers[g][1]) : 0;
        LONG leader = p.counts[g] > 2 ? p.numbers[g][2] : 0;
        t.leader = leader ? BYTE(leader) : 32;
        giveTab(b, t);
    }
    VWOut<SORTN_ENDTABSTOPS>(b);
}

void justify(VWBLOCK b, FtdState* s, const Params& p) {
    // The values are collected before one is chosen because alignment 4 needs 2, 5 and 7 together,
    // in whatever order they come. Without all three, 6 gives 3, then 7 gives 2, and the rest
    // gives 1.
    DWORD bits = 0;
    eachNumber(p, [&](LONG v) {
        if (v >= 0 && v < 32) bits |= DWORD(1) << v;
    });
    auto has = [&](int k) { return (bits >> k) & 1; };
    s->align = has(2) && has(5) && has(7) ? 4 : has(6) ? 3 : has(7) ? 2 : 1;
    VWOut<SORTN_PUTPARAALIGN>(b, s->align);
}

// No parameter means hidden text off. With several, the last one that is 0, 5 or 6 decides.
void hidden(VWBLOCK b, FtdState* s, const Params& p) {
    if (p.groups == 0) {
        setAttr(b, s, kHidden, SOATTR_HIDDEN, false);
        return;
    }
    eachNumber(p, [&](LONG v) {
        if (v == 5) setAttr(b, s, kHidden, SOATTR_HIDDEN, true);
        if (v == 0 || v == 6) setAttr(b, s, kHidden, SOATTR_HIDDEN, false);
    });
}

// A control sequence after its CSI. Answers false at the end of the data.
bool controlSequence(VWBLOCK b, FtdState* s) {
    Params p;
    int c = readParams(s, p);
    if (c < 0) return false;
    int inter = 0;
    if (c >= 0x21 && c <= 0x2F) {
        inter = c;
        c = nextByte(s);
        if (c < 0) return false;
    }
    bool done = true;
    // Bytes from '|' up are not accepted as final bytes. This includes CSI itself, so a new
    // sequence that interrupts an unfinished one is handed back and starts normally in read.
    if (c >= '|') {
        done = false;
    } else if (inter == 0) {
        switch (c) {
            case '{':
                if (p.groups == 2) fontDefinition(s, p);
                else done = false;
                break;
            case 'v': hidden(b, s, p); break;
            case 'C':
                // Units times twips per unit, divided by ten because a half point is 10 twips: 120
                // at unit 2 gives 24, which is 12 points.
                s->height = WORD(int64_t(p.n()) * s->unit / 10);
                VWOut<SORTN_PUTCHARHEIGHT>(b, s->height);
                break;
            case 'D':
                if (p.groups == 2 && p.n() >= 0 && p.n() < 10) s->fontSlot[p.n()] = WORD(p.m());
                break;
            case 'F': justify(b, s, p); break;
            case 'K': case 'h': case 's': break;
            case 'N': tabStops(b, s, p); break;
            case 'm': graphicRendition(b, s, p); break;
            default: done = false;
        }
    } else if (inter == '$') {
        switch (c) {
            case 'a': VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_SOFTHYPHEN, WORD(1)); break;
            case 'H': VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_HARDSPACE, WORD(1)); break;
            case 'I': VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_HARDHYPHEN, WORD(1)); break;
            case 0x40:
                s->left = scaled(p.n(), s->unit);
                giveIndents(b, s);
                break;
            case 'A':
                s->right = scaled(p.n(), s->unit);
                giveIndents(b, s);
                break;
            case 'F':
                // The file gives the first line relative to the left indent, but it is stored as
                // an absolute position. At unit 72 with a left indent of 720, "<5" gives 720 - 360
                // = 360. A later change of the left indent does not move it.
                s->first = SHORT(scaled(p.n(), s->unit) + s->left);
                giveIndents(b, s);
                break;
            default: done = false;
        }
    } else if (inter == '#') {
        done = c == 'y';
    } else if (inter == '\'') {
        if (c == 'v') hidden(b, s, p);
        else done = false;
    } else if (inter == '*' || inter == '+') {
        done = c == 'v';
    } else {
        done = false;
    }
    // The byte returns through nextByte to the loop in read, so a line feed found here still ends
    // the paragraph.
    if (!done) s->pushback = c;  // an unknown final byte is text
    return true;
}

// The first-line indent holds for one paragraph: the next one starts at the left indent,
// and is told so, so that a restart there finds the paragraph as the first pass did.
void firstLineEnds(FtdState* s) {
    if (s->first != s->left) s->indentsDue = 1;
    s->first = s->left;
}

// ---- Reader routines ------------------------------------------------------------------

extern "C" {

SHORT open(FIREADER reader, WORD, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    FtdState* s = stateOf(block);
    info->charSet = SOCHARSET_ANSI;
    // The font pointers are freed before the state is cleared, as clearing first would lose them.
    // The block must therefore arrive zeroed or hold the state of an earlier open.
    freeFonts(s);
    std::memset(s, 0, sizeof *s);
    s->reader = reader;
    s->pushback = -1;
    s->right = 9360;
    s->height = 24;
    s->flags = 1;
    for (WORD i = 0; i < 10; ++i) s->fontSlot[i] = i;
    s->fonts = static_cast<FtdFont*>(std::calloc(kFontRoomStart, sizeof(FtdFont)));
    s->fontIndex = static_cast<WORD*>(std::calloc(0x10000, sizeof(WORD)));
    if (!s->fonts || !s->fontIndex) {
        freeFonts(s);
        return VWERR_NOMEMORY;
    }
    s->fontRoom = kFontRoomStart;
    // The defaults go in first, which makes ids 0 to 9 match the slots set above and puts the
    // fallback font in entry 0.
    for (WORD i = 0; i < 10; ++i) addFont(s, i, kDefaultFonts[i]);
    static const int kMark[4] = {kCsi, '1', '1', 'h'};
    bool mark = FIRDSEEK(reader, 0, 0) == 0;
    // The byte is read on the left of the &&, so all four are taken even after a mismatch.
    for (int i = 0; i < 4; ++i) mark = FIRDGETC(reader) == kMark[i] && mark;
    s->fullHeader = mark ? 1 : 0;
    // The mark sets the scale for every later measure: 2 twips per unit with it, 72 without.
    s->unit = mark ? 2 : 72;
    // Text starts at offset 4 in both cases.
    FIRDSEEK(reader, 4, 0);
    s->position = 4;
    return 0;
}

SHORT section(FIREADER, VWBLOCK block) {
    VWOut<SORTN_PUTSECTIONTYPE>(block, SOSECTION_DOCUMENT);
    return 0;
}

// Resends the state, then turns bytes into output until the data ends or a paragraph break asks it
// to stop. Whatever must survive such a stop has to be in the save data, and no pushed-back byte
// can be waiting there because the line end was the last one taken.
SHORT read(FIREADER reader, VWBLOCK b) {
    FtdState* s = stateOf(b);
    s->reader = reader;
    s->pushback = -1;
    if (s->flags & 1) {
        // Cleared before any break can stop the pass, so a resumed read does not begin a second
        // tag for a page already open.
        s->flags &= BYTE(~1);
        VWOut<SORTN_TAGBEGIN>(b, DWORD(0x1001));
    }
    giveState(b, s);
    s->indentsDue = 0;
    for (;;) {
        int c = nextByte(s);
        if (c < 0) break;
        switch (c) {
            // Carriage returns are dropped and the line feed alone ends the paragraph, so a CR LF
            // pair gives one break, not two.
            case 0: case 8: case 11: case 13: case 27: break;
            case 9: VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TAB, WORD(1)); break;
            case 10:
            case 0x85:
                // Must come before the break: if the output stops there, the state already
                // describes the next paragraph, and giveState sends its indents on resuming.
                // Otherwise they are sent just below.
                firstLineEnds(s);
                if (VWOut<SORTN_PUTBREAK>(b, SOBREAK_PARAGRAPH, DWORD(0))) return 0;
                if (s->indentsDue) {
                    s->indentsDue = 0;
                    giveIndents(b, s);
                }
                break;
            case 12:
                firstLineEnds(s);
                VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_PAGEBREAK, WORD(1));
                // The page's tag is closed and the next one begun at once, so one page tag is open
                // at the end of the data, whatever the number of pages.
                VWOut<SORTN_TAGEND>(b);
                VWOut<SORTN_TAGBEGIN>(b, DWORD(0x1001));
                break;
            case 0x8B:
                // The two shift bytes undo each other: 0x8B after a superscript returns to the
                // base line, and otherwise starts a subscript. 0x8C below does the reverse, so
                // superscript and subscript are never both on.
                if (s->attrs & kSuper) setAttr(b, s, kSuper, SOATTR_SUPERSCRIPT, false);
                else {
                    s->attrs |= kSub;
                    VWOut<SORTN_PUTCHARATTR>(b, SOATTR_SUBSCRIPT, WORD(1));
                }
                break;
            case 0x8C:
                if (s->attrs & kSub) setAttr(b, s, kSub, SOATTR_SUBSCRIPT, false);
                else {
                    s->attrs |= kSuper;
                    VWOut<SORTN_PUTCHARATTR>(b, SOATTR_SUPERSCRIPT, WORD(1));
                }
                break;
            case kCsi:
                if (!controlSequence(b, s)) goto end;
                break;
            default: VWOut<SORTN_PUTCHAR>(b, WORD(c)); break;
        }
    }
end:
    VWOut<SORTN_TAGEND>(b);
    VWOut<SORTN_PUTBREAK>(b, SOBREAK_EOF, DWORD(0));
    return 0;
}

void close(FIREADER, VWBLOCK block) { freeFonts(stateOf(block)); }

}  // extern "C"

}  // namespace

const VWREADER g_vwReader = {
    kSaveSize, WORD(sizeof(FtdState)), 0, 0, 0, 0, "Dec 14 1994", "08:25:24",
    kFormats, 1, open, section, read, nullptr, nullptr, close, nullptr,
};

VW_FILTER_MODULE("KQVSFTD");
