// KQVSSPT: the Sprint reader.
//
// OEM text in which control bytes switch attributes and give special characters, and
// format lines (0x0B, letter commands, a line feed) set margins, indents, tab stops,
// alignment and line spacing. The save data (35 bytes) carries the position, the last
// format line, the attributes and their stack, the alignment, the decimal tab index,
// the line spacing and the first-line indent; margins and tab stops are rebuilt at every
// read from the last format line.
#include <cstring>

#include "vwshell.h"

namespace {

constexpr int kStops = 30;
constexpr int kStackRoom = 8;
constexpr size_t kLineRoom = 1024;  // bytes of a format line searched for commands

enum Attr { kBold, kUnder, kWordUnder, kStrike, kSuper, kSub, kItalic, kAttrCount };
constexpr WORD kAttrId[kAttrCount] = {SOATTR_BOLD,        SOATTR_UNDERLINE,   SOATTR_WORDUNDERLINE, SOATTR_STRIKEOUT,
                                      SOATTR_SUPERSCRIPT, SOATTR_SUBSCRIPT,   SOATTR_ITALIC};

#pragma pack(push, 1)
struct SptSave {
    // ---- save data (35 bytes)
    DWORD position;        // 0
    LONG formatLine;       // 4: position of the last format line, -1 none
    BYTE attrs[7];         // 8
    BYTE commandMode;      // 15
    BYTE align;            // 16
    BYTE stack[8];         // 17: attribute ids
    WORD depth;            // 25
    WORD decimalIndex;     // 27
    WORD spacing;          // 29: twips
    LONG first;            // 31: first-line indent
};
#pragma pack(pop)

// The state: the save data, then the margins and stops rebuilt at every read.
struct SptState : SptSave {
    LONG left;
    LONG right;            // from the left edge
    WORD interval;
    DWORD decimal;         // bit k: stop k is decimal
    DWORD stops[kStops];   // in tenths of an inch
    // ---- working state
    BYTE alignChar[kStops];
    BYTE inGroup;          // inside a decimal-tab group
    BYTE skipTab;          // the group's own tab was given already
    LONG given[3];         // indents last given: left, right, first line
    FIREADER reader;
};

static_assert(sizeof(SptSave) == 35);

constexpr WORD kSaveSize = 35;

const VWFILETYPE kFormats[] = {{1022, 'x', "Sprint"}};

SptState* stateOf(VWBLOCK b) { return static_cast<SptState*>(b); }

// The one way bytes are taken: -1 at the end.
int nextByte(SptState* s) { return FIRDGETC(s->reader); }

// ---- Attributes -------------------------------------------------------------------------

void push(SptState* s, BYTE id) {
    if (s->depth < kStackRoom) s->stack[s->depth++] = id;
}

void pop(SptState* s) {
    if (s->depth > 0) --s->depth;
}

void turnOn(VWBLOCK b, SptState* s, Attr a) {
    if (!s->attrs[a]) {
        s->attrs[a] = 1;
        VWOut<SORTN_PUTCHARATTR>(b, kAttrId[a], WORD(1));
    }
    push(s, BYTE(kAttrId[a]));
}

void turnOff(VWBLOCK b, SptState* s, Attr a) {
    s->attrs[a] = 0;
    VWOut<SORTN_PUTCHARATTR>(b, kAttrId[a], WORD(0));
}

void popAttribute(VWBLOCK b, SptState* s) {
    if (s->depth > kStackRoom) s->depth = kStackRoom;
    if (s->depth == 0) return;
    bool any = false;
    for (BYTE on : s->attrs) any = any || on;
    if (!any) {
        s->depth = 0;
        return;
    }
    BYTE id = s->stack[--s->depth];
    for (int a = 0; a < kAttrCount; ++a)
        if (kAttrId[a] == id) s->attrs[a] = 0;
    VWOut<SORTN_PUTCHARATTR>(b, WORD(id), WORD(0));
}

// ---- Paragraph format -------------------------------------------------------------------

void giveIndents(VWBLOCK b, SptState* s) {
    s->given[0] = s->left;
    s->given[1] = s->right;
    s->given[2] = s->first;
    VWOut<SORTN_PUTPARAINDENTS>(b, s->left, LONG(9360 - int64_t(s->right)), s->first);
}

void setAlign(VWBLOCK b, SptState* s, BYTE align) {
    if (s->align == align) return;
    s->align = align;
    VWOut<SORTN_PUTPARAALIGN>(b, WORD(align));
}

void giveStops(VWBLOCK b, const SptState* s, bool withDecimals) {
    VWOut<SORTN_STARTTABSTOPS>(b);
    for (int k = 0; k < kStops; ++k) {
        CHTABSTOP t{};
        bool decimal = withDecimals && (s->decimal >> k & 1);
        t.type = decimal ? 4 : 1;
        t.alignChar = decimal ? s->alignChar[k] : 0;
        t.leader = withDecimals ? 32 : 0;
        t.position = DWORD(int64_t(s->stops[k]) * 144);
        VWOut<SORTN_PUTTABSTOP>(b, &t);
    }
    VWOut<SORTN_ENDTABSTOPS>(b);
}

void stopsEvery(SptState* s, WORD interval) {
    for (int k = 0; k < kStops; ++k) s->stops[k] = DWORD(interval) * DWORD(k + 1);
}

// A format line's bytes, and the commands on them.
struct Line {
    BYTE bytes[kLineRoom];
    size_t size = 0;
    size_t at = 0;
    int peek(size_t ahead = 0) const { return at + ahead < size ? bytes[at + ahead] : -1; }
};

// Up to `most` digits of a decimal number; the rest of the digits are passed over.
LONG digits(Line& l, int most) {
    LONG v = 0;
    int n = 0;
    while (l.peek() >= '0' && l.peek() <= '9') {
        if (n++ < most) v = v * 10 + (l.peek() - '0');
        ++l.at;
    }
    return v;
}

WORD spacingOf(Line& l) {
    while (l.peek() == ' ') ++l.at;
    int64_t v = 0;
    int n = 0;
    while (l.peek() >= '0' && l.peek() <= '9') {
        if (n++ < 6) v = v * 10 + (l.peek() - '0');
        ++l.at;
    }
    int decimals = 0;
    if (l.peek() == '.') {
        ++l.at;
        while (l.peek() >= '0' && l.peek() <= '9') {
            if (decimals < 2) v = v * 10 + (l.peek() - '0'), ++decimals;
            ++l.at;
        }
    }
    for (; decimals < 2; ++decimals) v *= 10;
    while (l.peek() == ' ') ++l.at;
    auto lower = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    int u1 = lower(l.peek()), u2 = lower(l.peek(1));
    bool letter = u1 >= 'a' && u1 <= 'z';
    int64_t t;
    if (!letter) t = v * 24 / 10;
    else if (u1 == 'c' && u2 == 'm') t = v * 720 / 127;
    else if (u1 == 'i' && u2 == 'n') t = v * 144 / 10;
    else if (u1 == 'm' && u2 == 'm') t = v * 720 / 1270;
    else if (u1 == 'p' && (u2 == 'o' || u2 == 't')) t = v * 2 / 10;
    else if (u1 == 'l' && u2 == 'i') t = v * 24 / 10;
    else t = 240;
    if (letter) l.at += u2 >= 'a' && u2 <= 'z' ? 2 : 1;
    return WORD(t > 0xFFFF ? 0xFFFF : t);
}

// Interprets the format line whose bytes follow the reader's position. `again` is the
// rebuild at the start of a read: no characters, no break, and the paragraph format is
// given whole. Answers false when the data ended inside the line.
bool formatLine(VWBLOCK b, SptState* s, bool again) {
    Line line;
    bool ended = false;
    auto shown = [&](int c) {
        if (again) return;
        if (c >= 0x20) VWOut<SORTN_PUTCHARX>(b, WORD(c), WORD(6));
        else if (c == 0x1F) VWOut<SORTN_PUTCHARX>(b, WORD(32), WORD(2));
    };
    for (;;) {
        int c = nextByte(s);
        if (c < 0) {
            ended = true;
            break;
        }
        if (c == 0x0A) break;
        shown(c);
        if (line.size < kLineRoom) line.bytes[line.size++] = BYTE(c);
    }
    if (again) s->align = 0;  // given whatever it is
    bool hasI = false, hasJ = false, hasL = false, hasR = false, hasT = false;
    while (line.at < line.size) {
        int c = line.bytes[line.at++];
        switch (c) {
            case 'I':
                hasI = true;
                s->first = digits(line, 3) * 144;
                giveIndents(b, s);
                break;
            case 'J': {
                hasJ = true;
                int n1 = line.peek(), n2 = line.peek(1);
                if (n1 == ' ' && n2 == 'R') setAlign(b, s, 2), line.at += 2;
                else if (n1 == ' ' && n2 == 'C') setAlign(b, s, 3), line.at += 2;
                else if (n1 >= 0 && n1 != ' ') setAlign(b, s, 4), ++line.at;
                break;
            }
            case 'L':
                hasL = true;
                s->left = digits(line, 5) * 144;
                break;
            case 'R':
                hasR = true;
                s->right = digits(line, 5) * 144;
                break;
            case 'T': {
                hasT = true;
                int given = 0;
                for (;;) {
                    while (line.peek() == ' ') ++line.at;
                    if (!(line.peek() >= '0' && line.peek() <= '9')) break;
                    LONG v = digits(line, 5);
                    if (given < kStops) s->stops[given++] = DWORD(v);
                }
                if (given == 0) break;
                LONG interval = given < 2 ? LONG(s->stops[0]) : LONG(s->stops[given - 1]) - LONG(s->stops[given - 2]);
                s->interval = WORD(interval);
                for (int k = given; k < kStops; ++k) s->stops[k] = DWORD(LONG(s->stops[k - 1]) + interval);
                break;
            }
            case 'S':
            case 's':
                if (line.size - line.at >= 6 && std::memcmp(line.bytes + line.at, "pacing", 6) == 0) {
                    line.at += 6;
                    s->spacing = spacingOf(line);
                }
                break;
            default: break;
        }
    }
    if (!hasR) s->right = 9360;
    if (!hasL) s->left = 0;
    VWOut<SORTN_PUTPARASPACING>(b, WORD(3), LONG(s->spacing), LONG(0), LONG(0));
    if (!hasI) s->first = 0;
    // Margins that a line changed without an I command are given too, so that the
    // paragraphs after it (and a restart among them) see the same indents.
    if (again || s->given[0] != s->left || s->given[1] != s->right || s->given[2] != s->first) giveIndents(b, s);
    if (!hasT) {
        s->interval = 5;
        stopsEvery(s, 5);
    }
    s->decimal = 0;
    giveStops(b, s, false);
    if (!hasJ && s->align != 1) {
        s->align = 1;
        VWOut<SORTN_PUTPARAALIGN>(b, WORD(1));
    }
    return !ended;
}

// ---- Decimal-tab groups -----------------------------------------------------------------

void decimalGroup(VWBLOCK b, SptState* s) {
    DWORD start = FIRDTELL(s->reader);
    int after = -2;  // -2: no tab yet, -1: tab seen
    for (;;) {
        int c = nextByte(s);
        if (c < 0 || c == 0x06) break;
        if (after == -1) {
            after = c;
            break;
        }
        if (c == 0x09 && after == -2) after = -1;
    }
    bool tab = after != -2;
    if (after >= 0 && s->decimalIndex < kStops) {
        int k = s->decimalIndex++;
        s->alignChar[k] = BYTE(after);
        if (!(s->decimal >> k & 1)) {
            s->decimal |= DWORD(1) << k;
            giveStops(b, s, true);
        }
    }
    FIRDSEEK(s->reader, LONG(start), 0);
    s->inGroup = 1;
    if (tab) {
        VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TAB, WORD(1));
        s->skipTab = 1;
    }
}

// ---- Reader routines --------------------------------------------------------------------

extern "C" {

SHORT open(FIREADER reader, WORD, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    SptState* s = stateOf(block);
    info->charSet = SOCHARSET_OEM;
    std::memset(s, 0, sizeof *s);
    s->reader = reader;
    s->formatLine = -1;
    s->align = 1;
    s->spacing = 240;
    s->right = 9360;
    s->interval = 5;
    s->given[1] = 9360;
    FIRDSEEK(reader, 0, 0);
    return 0;
}

SHORT section(FIREADER, VWBLOCK block) {
    VWOut<SORTN_PUTSECTIONTYPE>(block, SOSECTION_DOCUMENT);
    return 0;
}

SHORT read(FIREADER reader, VWBLOCK b) {
    SptState* s = stateOf(b);
    s->reader = reader;
    s->inGroup = s->skipTab = 0;
    std::memset(s->alignChar, 0, sizeof s->alignChar);
    if (s->depth > kStackRoom) s->depth = kStackRoom;
    if (s->formatLine < 0) {
        s->left = 0;
        s->right = 9360;
        s->decimal = 0;
        stopsEvery(s, 5);
        giveStops(b, s, false);
        VWOut<SORTN_PUTMARGINS>(b, LONG(0), LONG(9360));
        VWOut<SORTN_PUTPARAALIGN>(b, WORD(1));
        VWOut<SORTN_PUTPARASPACING>(b, WORD(3), LONG(s->spacing), LONG(0), LONG(0));
    } else {
        DWORD back = FIRDTELL(reader);
        FIRDSEEK(reader, s->formatLine, 0);
        formatLine(b, s, true);
        FIRDSEEK(reader, LONG(back), 0);
    }
    for (int a = 0; a < kAttrCount; ++a)
        if (s->attrs[a]) VWOut<SORTN_PUTCHARATTR>(b, kAttrId[a], WORD(1));

    for (;;) {
        int c = nextByte(s);
        if (c < 0) {
            VWOut<SORTN_PUTBREAK>(b, SOBREAK_EOF, DWORD(0));
            return 0;
        }
        switch (c) {
            case 0x02: turnOn(b, s, kBold); break;
            case 0x05: turnOn(b, s, kItalic); break;
            case 0x15: turnOn(b, s, kUnder); break;
            case 0x17: turnOn(b, s, kWordUnder); break;
            case 0x18: turnOn(b, s, kStrike); break;
            case 0x11:
                if (s->attrs[kSuper]) turnOff(b, s, kSuper), pop(s);
                else if (!s->attrs[kSub]) turnOn(b, s, kSub);
                break;
            case 0x13:
                if (s->attrs[kSub]) turnOff(b, s, kSub), pop(s);
                else if (!s->attrs[kSuper]) turnOn(b, s, kSuper);
                break;
            case 0x0E:
                if (s->commandMode) s->commandMode = 0;
                else popAttribute(b, s);
                break;
            case 0x0F: s->commandMode = 1; break;
            case 0x0C: VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_PAGEBREAK, WORD(1)); break;
            case 0x1C: VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_HARDSPACE, WORD(1)); break;
            case 0x1E: VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_SOFTHYPHEN, WORD(1)); break;
            case 0x1F: VWOut<SORTN_PUTCHAR>(b, WORD(32)); break;
            case 0x09:
                if (s->skipTab) s->skipTab = 0;
                else VWOut<SORTN_PUTSPECIALCHARX>(b, SOCHAR_TAB, WORD(1));
                break;
            case 0x06:
                if (s->inGroup) s->inGroup = s->skipTab = 0;
                else decimalGroup(b, s);
                break;
            case 0x0B:
                s->formatLine = LONG(FIRDTELL(reader));
                if (!formatLine(b, s, false)) {
                    VWOut<SORTN_PUTBREAK>(b, SOBREAK_EOF, DWORD(0));
                    return 0;
                }
                if (VWOut<SORTN_PUTBREAK>(b, SOBREAK_PARAGRAPH, DWORD(0))) return 0;
                break;
            case 0x0D: {
                // Decimal stops belong to their paragraph: the next one has the line's stops
                // again, as a restart there would give them.
                bool decimals = s->decimal != 0;
                s->decimal = 0;
                s->decimalIndex = 0;
                s->inGroup = s->skipTab = 0;
                if (VWOut<SORTN_PUTBREAK>(b, SOBREAK_PARAGRAPH, DWORD(0))) return 0;
                if (decimals) giveStops(b, s, false);
                break;
            }
            default:
                if (c >= 0x20) {
                    if (s->commandMode) VWOut<SORTN_PUTCHARX>(b, WORD(c), WORD(6));
                    else VWOut<SORTN_PUTCHAR>(b, WORD(c));
                }
                break;
        }
    }
}

}  // extern "C"

}  // namespace

const VWREADER g_vwReader = {
    kSaveSize, WORD(sizeof(SptState)), 0, 0, 0, 0, "Dec 20 1994", "11:20:44",
    kFormats, 1, open, section, read, nullptr, nullptr, nullptr, nullptr,
};

VW_FILTER_MODULE("KQVSSPT");
