// KQVSTEST: a filter that replays a script of output calls, for tests and benchmarks.
//
// A script is a text file:
//     KQVSTEST                 first line, exactly
//     charset 1                optional: the character set handed over (default 3, ANSI)
//     open -4                  optional: VWSTREAMOPEN answers this
//     begin
//     type 0 ; sname Letter    a section's header, ended by "body"
//     body
//     *1000 text abc ; para    "*N " repeats the line's commands N times
//     eof
// Commands on a line are separated by ';'. Text arguments take \xHH, \\ and \s (';').
// Numbers are decimal or 0x hex; HEX arguments are byte strings ("01 02" or "0102").
// Every output-routine number has a command (see run()); "filename" writes the name the
// filter was opened with. The filter keeps 8 bytes of user data ("usersave", "userget"). The save data is the
// position of the next command (line offset, repeat index, command index), so a restart
// replays exactly what followed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vwshell.h"

namespace {

// Counts the terminating zero, so a line keeps at most 16383 characters. Offsets into it are
// stored as WORD, and sizeof(State) is cast to WORD in g_vwReader, so it must stay well below
// 65536.
constexpr size_t kLineMax = 16384;
// loadLine stops splitting at this count, so further commands on a line are ignored.
constexpr int kMaxCommands = 512;

// The first three fields are the 12 bytes that kSaveSize declares, so they must stay first, in
// this order and at this size. The fields after sectionNo can be rebuilt from them by loadLine.
struct State {
    // save data
    DWORD pos;   // offset of the line of the next command
    DWORD iter;  // repeat index of the next command
    DWORD cmd;   // index of the next command on its line
    // section data
    DWORD sectionNo;
    // working state, rebuilt from the save data
    DWORD loadedPos;  // line held in `line`, valid when loaded is 1
    // Offset just behind the newline of the loaded line; play moves pos here when the line is used
    // up.
    DWORD nextPos;
    DWORD repeat;
    // Cleared before a line is read, so a load that fails halfway can't be taken for a cached
    // line.
    DWORD loaded;
    WORD commandCount;
    // Offsets into `line` with outer blanks trimmed; the end is exclusive. "*3 text a ; para"
    // gives 3 to 9 for "text a" and 12 to 16 for "para".
    WORD commandStart[kMaxCommands];
    WORD commandEnd[kMaxCommands];
    BYTE commandKind[kMaxCommands];  // index in kCommands, kUnknown for a name it lacks
    char fileName[32];  // as VWSTREAMOPEN was given it
    char line[kLineMax];
};

// Three DWORDs: pos, iter and cmd.
constexpr WORD kSaveSize = 12;

const VWFILETYPE kFormats[] = {
    {4000, 'x', "Test Script"},
    {9990, 'x', "Test Script"},
};

// ---- Script text ------------------------------------------------------------------------

constexpr BYTE kUnknown = 0xFF;
// Declared early because loadLine needs it, while its definition needs the command table further
// down.
BYTE commandKind(std::string_view name);

bool loadLine(FIREADER r, State* s) {
    // play asks for the line before every command, so this keeps repeated commands from reading
    // the file again. After a restart with another pos the offsets differ and the line is read
    // anew.
    if (s->loaded && s->loadedPos == s->pos) return true;
    s->loaded = 0;
    if (FIRDSEEK(r, static_cast<LONG>(s->pos), 0) != 0) return false;
    size_t n = 0;
    int c = FIRDGETC(r);
    // Nothing left at the start of a line means the script has ended. An empty line still has its
    // newline, so it loads with no commands.
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        // Characters beyond the limit are dropped but still read, so nextPos lands on the
        // following line and not inside this one. Carriage returns are dropped too, which makes
        // both kinds of line ending work.
        if (n + 1 < kLineMax && c != '\r') s->line[n++] = static_cast<char>(c);
        c = FIRDGETC(r);
    }
    s->line[n] = 0;
    s->nextPos = FIRDTELL(r);
    s->loadedPos = s->pos;
    s->loaded = 1;
    s->repeat = 1;
    size_t start = 0;
    if (s->line[0] == '*') {
        char* end = nullptr;
        unsigned long v = std::strtoul(s->line + 1, &end, 10);
        // A count of 0, one out of range or one without digits means once. With no digits strtoul
        // leaves end right behind the '*', so the text there is split as commands.
        s->repeat = v > 0 && v < 0x7FFFFFFF ? static_cast<DWORD>(v) : 1;
        start = static_cast<size_t>(end - s->line);
    }
    s->commandCount = 0;
    size_t i = start;
    // Empty pieces, as in "a ;; b" or after a closing ';', are not stored, so command indexes
    // count only real commands.
    while (i <= n && s->commandCount < kMaxCommands) {
        size_t j = i;
        while (j < n && s->line[j] != ';') ++j;
        size_t a = i, b = j;
        while (a < b && s->line[a] == ' ') ++a;
        while (b > a && s->line[b - 1] == ' ') --b;
        if (b > a) {
            s->commandStart[s->commandCount] = static_cast<WORD>(a);
            s->commandEnd[s->commandCount] = static_cast<WORD>(b);
            std::string_view text(s->line + a, b - a);
            // The name is looked up once per load, not once per repeat. Without a blank, find
            // gives npos and substr takes the whole text.
            s->commandKind[s->commandCount] = commandKind(text.substr(0, text.find(' ')));
            ++s->commandCount;
        }
        i = j + 1;
    }
    return true;
}

// One command's text: its name and the rest after one blank, as views into the script
// line; nothing is allocated.
constexpr size_t kWordsKept = 8;  // no command takes more numbered words

// The views point into State::line, so an Args is good only until another line is loaded.
struct Args {
    std::string_view name;
    std::string_view rest;  // everything after the name and one blank
    // Word i as strtol reads it with base 0 (decimal, 0x hex, 0 octal).
    long num(size_t i, long def = 0) const {
        split();
        // Words that are absent, or lie beyond the first kWordsKept, give the default. A word that
        // is present but not a number gives 0 instead.
        if (i >= wordCount) return def;
        std::string_view w = words[i];
        char small[64];
        // strtol needs a terminating zero, which a view into the script line lacks, so the word is
        // copied first. The stack buffer spares an allocation unless the word has 64 characters or
        // more.
        if (w.size() < sizeof small) {
            std::memcpy(small, w.data(), w.size());
            small[w.size()] = 0;
            return std::strtol(small, nullptr, 0);
        }
        return std::strtol(std::string(w).c_str(), nullptr, 0);
    }

private:
    // The first words of the rest, found when a number is first asked for.
    void split() const {
        // Commands that take only text never pay for the splitting. The members are mutable so
        // that the const num() can fill them on first use.
        if (wordsFound) return;
        wordsFound = true;
        size_t i = 0;
        while (i < rest.size() && wordCount < kWordsKept) {
            while (i < rest.size() && rest[i] == ' ') ++i;
            size_t j = i;
            while (j < rest.size() && rest[j] != ' ') ++j;
            // Trailing blanks leave j equal to i, and no empty word is stored.
            if (j > i) words[wordCount++] = rest.substr(i, j - i);
            i = j;
        }
    }
    mutable std::string_view words[kWordsKept];
    mutable size_t wordCount = 0;
    mutable bool wordsFound = false;
};

Args parse(const char* a, const char* b) {
    Args out;
    std::string_view s(a, static_cast<size_t>(b - a));
    size_t sp = s.find(' ');
    out.name = s.substr(0, sp);
    // Just one blank is removed, so further ones belong to the argument: "text  ab" has the rest "
    // ab". Without a blank the rest stays empty.
    if (sp != std::string_view::npos) out.rest = s.substr(sp + 1);
    return out;
}

// Scratch buffers the commands build their arguments in: a command's output calls never
// come back into the filter, so one of each serves every command.
std::string g_text;
std::vector<BYTE> g_hex;

// `t` with its escapes resolved, in g_text (or `out`).
const std::string& unescape(std::string_view t, std::string& out = g_text) {
    // The result lasts until the next call that uses the same buffer, so a command needing two
    // texts at once must give one of them its own string.
    out.clear();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) {
            char c = t[i + 1];
            // Both digits must be there, otherwise the backslash just yields the 'x'. "a\x41b"
            // becomes "aAb", and \x20 keeps a blank at the end of a command that loadLine would
            // trim.
            if (c == 'x' && i + 3 < t.size()) {
                const char digits[3] = {t[i + 2], t[i + 3], 0};
                out += static_cast<char>(std::strtol(digits, nullptr, 16));
                i += 3;
                continue;
            }
            // loadLine splits on ';' before escapes are resolved, so \s is how a semicolon gets
            // into text. Any other escaped character stands for itself, and a lone backslash at
            // the end is copied as it is.
            out += c == 's' ? ';' : c;
            ++i;
            continue;
        }
        out += t[i];
    }
    return out;
}

// The bytes of a HEX argument, in g_hex (or `out`).
std::vector<BYTE>& hexBytes(std::string_view t, std::vector<BYTE>& out = g_hex) {
    out.clear();
    // The high digit waiting for its partner, or -1 when the next digit starts a byte.
    int half = -1;
    for (char c : t) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // Other characters are skipped without ending a byte, so digits pair up across blanks: "0
        // 1 2" gives 01, and the unpaired 2 is dropped.
        if (v < 0) continue;
        if (half < 0) {
            half = v;
        } else {
            out.push_back(static_cast<BYTE>(half << 4 | v));
            half = -1;
        }
    }
    return out;
}

// The rest after the first n words.
std::string_view restAfter(const Args& a, size_t n) {
    // Removes the blank after the n-th word but keeps later ones: "3 1 Arial Black" with n = 2
    // gives "Arial Black". With too few words i stops at the end and the result is empty.
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
        while (i < a.rest.size() && a.rest[i] == ' ') ++i;
        while (i < a.rest.size() && a.rest[i] != ' ') ++i;
    }
    if (i < a.rest.size() && a.rest[i] == ' ') ++i;
    return a.rest.substr(i);
}

// Writes the low byte first whatever the machine's own order is; put32 builds on it, so 0x12345678
// becomes 78 56 34 12.
void put16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
void put32(BYTE* p, DWORD v) { put16(p, WORD(v)); put16(p + 2, WORD(v >> 16)); }

// A scan line: the pattern repeated over a buffer longer than any line.
BYTE g_line[65536 + 16];

// ---- Commands -----------------------------------------------------------------------------

enum Result { kGoOn, kStop, kBody };

// A nonzero answer to a break asks the filter to stop, which play obeys outside header mode.
Result breakResult(WORD r) { return r ? kStop : kGoOn; }

// Serves the commands whose break type is fixed by their name; their one optional number defaults
// to 0.
Result brk(VWBLOCK b, const Args& a, WORD type) {
    return breakResult(VWOut<SORTN_PUTBREAK>(b, type, DWORD(a.num(0))));
}

using Command = Result (*)(VWBLOCK, const Args&);

Result cmdTextcell(VWBLOCK b, const Args& a) {
    static const BYTE attrs[6] = {1, 2, 3, 4, 5, 6};
    const std::string& t = unescape(a.rest);
    // The size fits a WORD because a line has fewer than 16384 characters and resolving escapes
    // never lengthens text. A '+' at the end of the command name sets the last argument to 1,
    // telling that more text follows.
    VWOut<SORTN_PUTTEXTCELL>(b, attrs, WORD(t.size()), t.c_str(), WORD(a.name.back() == '+'));
    return kGoOn;
}

Result cmdMoretext(VWBLOCK b, const Args& a) {
    const std::string& t = unescape(a.rest);
    VWOut<SORTN_PUTMORETEXT>(b, WORD(t.size()), t.c_str(), WORD(a.name.back() == '+'));
    return kGoOn;
}

Result cmdVarfield(VWBLOCK b, const Args& a) {
    const std::string& t = unescape(a.rest);
    WORD more = WORD(a.name.back() == '+');
    // All four spellings share this function, and the first letter tells varfield from
    // morevarfield.
    if (a.name[0] == 'v')
        VWOut<SORTN_PUTVARFIELD>(b, t.c_str(), WORD(t.size()), more);
    else
        VWOut<SORTN_PUTMOREVARFIELD>(b, t.c_str(), WORD(t.size()), more);
    return kGoOn;
}

Result cmdVobj(VWBLOCK b, const Args& a) {
    // The first word is the number, so it is cut off before decoding; otherwise its digits would
    // be taken for hex data.
    std::vector<BYTE>& h = hexBytes(restAfter(a, 1));
    if (a.name == "vobj")
        VWOut<SORTN_VECTOROBJECT>(b, WORD(a.num(0)), WORD(h.size()), static_cast<const void*>(h.data()));
    else
        VWOut<SORTN_VECTORATTR>(b, WORD(a.num(0)), WORD(h.size()), static_cast<const void*>(h.data()));
    return kGoOn;
}

Result cmdGoto(VWBLOCK b, const Args& a) {
    // Both commands start with the same 12-byte record: a word at 0, two zero bytes, then DWORDs
    // at 4 and 8. drawline reads four more numbers behind it, seven words in all, which stays
    // within kWordsKept.
    BYTE p[12] = {};
    put16(p, WORD(a.num(0)));
    put32(p + 4, DWORD(a.num(1)));
    put32(p + 8, DWORD(a.num(2)));
    if (a.name == "goto")
        VWOut<SORTN_GOTOPOSITION>(b, static_cast<const BYTE*>(p));
    else
        VWOut<SORTN_DRAWLINE>(b, static_cast<const BYTE*>(p), DWORD(a.num(3)), WORD(a.num(4)), LONG(a.num(5)),
                              LONG(a.num(6)));
    return kGoOn;
}

// The script's commands, by name.
const struct {
    // Matched whole and with case, so "textcell" and "textcell+" need separate entries.
    const char* name;
    // Called with the State as its VWBLOCK, which is why "filename" can cast it back.
    Command run;
} kCommands[] = {
    {"body", [](VWBLOCK, const Args&) { return kBody; }},
    {"filename",  // the file name the filter was opened with, as text
     [](VWBLOCK b, const Args&) {
         // The cast to BYTE comes first so that characters from 0x80 up aren't sign-extended into
         // the WORD.
         for (const char* p = static_cast<State*>(b)->fileName; *p; ++p) VWOut<SORTN_PUTCHAR>(b, WORD(BYTE(*p)));
         return kGoOn;
     }},
    {"text",
     [](VWBLOCK b, const Args& a) {
         // One output call per character, where "string" hands over the same text in a single
         // call.
         for (unsigned char c : unescape(a.rest)) VWOut<SORTN_PUTCHAR>(b, WORD(c));
         return kGoOn;
     }},
    {"string",
     [](VWBLOCK b, const Args& a) {
         const std::string& t = unescape(a.rest);
         VWOut<SORTN_PUTSTRING>(b, reinterpret_cast<const BYTE*>(t.data()), WORD(t.size()));
         return kGoOn;
     }},
    {"charx",
     [](VWBLOCK b, const Args& a) {
         // The second number defaults to 1, so "charx 65" passes 65 and 1.
         VWOut<SORTN_PUTCHARX>(b, WORD(a.num(0)), WORD(a.num(1, 1)));
         return kGoOn;
     }},
    {"special",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTSPECIALCHARX>(b, WORD(a.num(0)), WORD(a.num(1, 1)));
         return kGoOn;
     }},
    {"attr",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTCHARATTR>(b, WORD(a.num(0)), WORD(a.num(1)));
         return kGoOn;
     }},
    {"height",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTCHARHEIGHT>(b, WORD(a.num(0)));
         return kGoOn;
     }},
    {"align",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTPARAALIGN>(b, WORD(a.num(0)));
         return kGoOn;
     }},
    {"indents",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTPARAINDENTS>(b, LONG(a.num(0)), LONG(a.num(1)), LONG(a.num(2)));
         return kGoOn;
     }},
    {"tabs",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_STARTTABSTOPS>(b);
         return kGoOn;
     }},
    {"endtabs",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDTABSTOPS>(b);
         return kGoOn;
     }},
    {"tab",
     [](VWBLOCK b, const Args& a) {
         CHTABSTOP t{WORD(a.num(0)), WORD(a.num(1)), WORD(a.num(2)), DWORD(a.num(3))};
         VWOut<SORTN_PUTTABSTOP>(b, &t);
         return kGoOn;
     }},
    {"margins",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTMARGINS>(b, LONG(a.num(0)), LONG(a.num(1)));
         return kGoOn;
     }},
    {"break",
     [](VWBLOCK b, const Args& a) {
         // The script picks the break type here, so types without a command of their own can be
         // sent too.
         return breakResult(VWOut<SORTN_PUTBREAK>(b, WORD(a.num(0)), DWORD(a.num(1))));
     }},
    {"para",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_PARAGRAPH);
     }},
    {"eof",
     [](VWBLOCK b, const Args& a) {
         // The script doesn't end by itself here: if the break answers 0, play goes on with
         // whatever follows.
         return brk(b, a, SOBREAK_EOF);
     }},
    {"endsection",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_SECTION);
     }},
    {"cellend",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_CELL);
     }},
    {"recordend",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_RECORD);
     }},
    {"subdoc",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_SUBDOCBEGIN);
     }},
    {"endsubdoc",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_SUBDOCEND);
     }},
    {"itemend",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_ARCHIVEITEM);
     }},
    {"vend",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_VECTOREND);
     }},
    {"rowend",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_TABLEROW);
     }},
    {"cellbreak",
     [](VWBLOCK b, const Args& a) {
         return brk(b, a, SOBREAK_TABLECELL);
     }},
    {"datacell",
     [](VWBLOCK b, const Args& a) {
         // The number goes to offset 2 and the hex bytes to offset 4, at most 22 of them.
         // "datacell 5 01 02" gives 00 00 05 00 01 02, then zeros.
         BYTE cell[26] = {};
         put16(cell + 2, WORD(a.num(0)));
         std::vector<BYTE>& h = hexBytes(restAfter(a, 1));
         for (size_t i = 0; i < h.size() && 4 + i < 26; ++i) cell[4 + i] = h[i];
         VWOut<SORTN_PUTDATACELL>(b, static_cast<const BYTE*>(cell));
         return kGoOn;
     }},
    {"nullcell",
     [](VWBLOCK b, const Args&) {
         // The null pointer is cast so that VWOut gets an argument of the pointer type and not
         // nullptr_t.
         VWOut<SORTN_PUTDATACELL>(b, static_cast<const BYTE*>(nullptr));
         return kGoOn;
     }},
    {"textcell", cmdTextcell},
    {"textcell+", cmdTextcell},
    {"moretext", cmdMoretext},
    {"moretext+", cmdMoretext},
    {"field",
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(a.rest);
         // Pads with zeros or cuts to the fixed record size. hexBytes has emptied the buffer
         // before, so no bytes of an earlier command show up in the padding.
         h.resize(64);
         VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(h.data()));
         return kGoOn;
     }},
    {"nullfield",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(nullptr));
         return kGoOn;
     }},
    {"varfield", cmdVarfield},
    {"varfield+", cmdVarfield},
    {"morevarfield", cmdVarfield},
    {"morevarfield+", cmdVarfield},
    {"cellinfo",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_STARTCELLINFO>(b);
         return kGoOn;
     }},
    {"fieldinfo",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_STARTFIELDINFO>(b);
         return kGoOn;
     }},
    {"column",
     [](VWBLOCK b, const Args& a) {
         BYTE rec[46] = {};
         put16(rec, 46);
         put32(rec + 2, DWORD(a.num(0)));
         const std::string& name = unescape(restAfter(a, 1));
         // At most 39 characters are copied to offset 6, so the last byte of the 46, at offset 45,
         // stays zero and ends the name.
         std::strncpy(reinterpret_cast<char*>(rec + 6), name.c_str(), 39);
         VWOut<SORTN_PUTCOLUMNINFO>(b, static_cast<const BYTE*>(rec));
         return kGoOn;
     }},
    {"fielddef",  // type fixedlength name
     [](VWBLOCK b, const Args& a) {
         BYTE rec[58] = {};
         put16(rec, 58);
         // The name comes last in the script because it may contain blanks, though in the record
         // it lies before the two numbers, at offset 6.
         const std::string& name = unescape(restAfter(a, 2));
         std::strncpy(reinterpret_cast<char*>(rec + 6), name.c_str(), 39);
         put16(rec + 46, WORD(a.num(0)));
         put16(rec + 54, WORD(a.num(1)));
         VWOut<SORTN_PUTFIELDINFO>(b, static_cast<const BYTE*>(rec));
         return kGoOn;
     }},
    {"endcellinfo",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDCELLINFO>(b);
         return kGoOn;
     }},
    {"endfieldinfo",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDFIELDINFO>(b);
         return kGoOn;
     }},
    {"type",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTSECTIONTYPE>(b, WORD(a.num(0)));
         return kGoOn;
     }},
    {"sname",
     [](VWBLOCK b, const Args& a) {
         const std::string& t = unescape(a.rest);
         VWOut<SORTN_PUTSECTIONNAME>(b, t.c_str());
         return kGoOn;
     }},
    {"datebase",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_SETDATEBASE>(b, DWORD(a.num(0)), WORD(a.num(1)));
         return kGoOn;
     }},
    {"usersave",  // saves 8 bytes of user data, writes the index as a character
     [](VWBLOCK b, const Args& a) {
         char data[8] = {};
         // The rest is taken raw, without resolving escapes, and cut to 8 bytes; shorter data is
         // padded with zeros.
         if (!a.rest.empty()) std::memcpy(data, a.rest.data(), a.rest.size() < sizeof data ? a.rest.size() : sizeof data);
         WORD index = VWOut<SORTN_USERSAVEDATA>(b, static_cast<const void*>(data));
         // Only the last decimal digit is written, so index 12 shows as '2'.
         VWOut<SORTN_PUTCHAR>(b, WORD('0' + index % 10));
         return kGoOn;
     }},
    {"userget",  // writes the 8 bytes saved under an index as text
     [](VWBLOCK b, const Args& a) {
         // The ninth byte stays zero and ends the loop below when all 8 bytes are in use. Shorter
         // data ends at its first padding zero.
         char data[9] = {};
         VWOut<SORTN_USERRETRIEVEDATA>(b, WORD(a.num(0)), static_cast<void*>(data));
         for (const char* p = data; *p; ++p) VWOut<SORTN_PUTCHAR>(b, WORD(BYTE(*p)));
         return kGoOn;
     }},
    {"bail",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_BAILOUT>(b, WORD(a.num(0)));
         return kGoOn;
     }},
    {"tagbegin",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_TAGBEGIN>(b, DWORD(a.num(0)));
         return kGoOn;
     }},
    {"tagend",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_TAGEND>(b);
         return kGoOn;
     }},
    {"getinfo",
     [](VWBLOCK b, const Args& a) {
         // Receives the answer, which is then dropped: the command only makes the call.
         WORD out[2] = {};
         VWOut<SORTN_GETINFO>(b, WORD(a.num(0, 1)), static_cast<void*>(out));
         return kGoOn;
     }},
    {"bmheader",  // width height tilewidth tileheight bits flags
     [](VWBLOCK b, const Args& a) {
         BYTE h[20] = {};
         put16(h, 20);
         // The flags are the sixth number in the script but come right after the size word in the
         // record, ahead of the width.
         put16(h + 2, WORD(a.num(5)));
         put16(h + 4, WORD(a.num(0)));
         put16(h + 6, WORD(a.num(1)));
         put16(h + 8, WORD(a.num(2)));
         put16(h + 10, WORD(a.num(3)));
         put16(h + 12, WORD(a.num(4)));
         VWOut<SORTN_PUTBITMAPHEADER>(b, static_cast<const BYTE*>(h));
         return kGoOn;
     }},
    {"palette",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_STARTPALETTE>(b);
         return kGoOn;
     }},
    {"pal",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTPALETTEENTRY>(b, WORD(a.num(0)), WORD(a.num(1)), WORD(a.num(2)));
         return kGoOn;
     }},
    {"endpalette",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDPALETTE>(b);
         return kGoOn;
     }},
    {"line",  // one scan line of the pattern, then its break
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(a.rest);
         // An empty pattern becomes one zero byte; with a length of 0 the doubling below would
         // never advance.
         if (h.empty()) h.push_back(0);
         static std::vector<BYTE> filled;  // the pattern g_line holds: lines repeat it, so fill once
         if (h != filled) {
             // The pattern once, then the filled part copied onto the rest, doubling it.
             size_t done = std::min(h.size(), sizeof g_line);
             std::memcpy(g_line, h.data(), done);
             while (done < sizeof g_line) {
                 // The filled length is a multiple of the pattern until the last copy, so the
                 // repeats stay in step: 3 bytes grow to 6, 12, 24. The minimum keeps that last
                 // copy inside the buffer.
                 size_t n = std::min(done, sizeof g_line - done);
                 std::memcpy(g_line + done, g_line, n);
                 done += n;
             }
             filled = h;
         }
         VWOut<SORTN_PUTSCANLINEDATA>(b, static_cast<const BYTE*>(g_line));
         // The data has to go out before its break, and the answer to the break decides whether
         // play stops.
         return breakResult(VWOut<SORTN_PUTBREAK>(b, SOBREAK_SCANLINE, DWORD(0)));
     }},
    {"fonttable",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_STARTFONTTABLE>(b);
         return kGoOn;
     }},
    {"fontentry",
     [](VWBLOCK b, const Args& a) {
         // Two numbers come first, so everything after them is the name and may contain blanks.
         const std::string& t = unescape(restAfter(a, 2));
         VWOut<SORTN_PUTFONTTABLEENTRY>(b, DWORD(a.num(0)), WORD(a.num(1)), t.c_str());
         return kGoOn;
     }},
    {"endfonttable",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDFONTTABLE>(b);
         return kGoOn;
     }},
    {"font",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTCHARFONTBYID>(b, DWORD(a.num(0)));
         return kGoOn;
     }},
    {"fontname",
     [](VWBLOCK b, const Args& a) {
         const std::string& t = unescape(restAfter(a, 1));
         VWOut<SORTN_PUTCHARFONTBYNAME>(b, WORD(a.num(0)), t.c_str());
         return kGoOn;
     }},
    {"spacing",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTPARASPACING>(b, WORD(a.num(0)), LONG(a.num(1)), LONG(a.num(2)), LONG(a.num(3)));
         return kGoOn;
     }},
    {"afield",
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(restAfter(a, 1));
         VWOut<SORTN_PUTARCHIVEFIELD>(b, WORD(a.num(0)), WORD(h.size()), static_cast<const void*>(h.data()));
         return kGoOn;
     }},
    {"hdrinfo",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_STARTHDRINFO>(b);
         return kGoOn;
     }},
    {"endhdr",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDHDRINFO>(b);
         return kGoOn;
     }},
    {"hdr",  // id name=value
     [](VWBLOCK b, const Args& a) {
         const std::string& t = unescape(restAfter(a, 1));
         size_t eq = t.find('=');
         // Splits at the first '=', so "hdr 5 a=b=c" has the name "a" and the value "b=c". Without
         // '=' the whole text is the name and the value is empty.
         std::string name = t.substr(0, eq), value = eq == std::string::npos ? "" : t.substr(eq + 1);
         VWOut<SORTN_PUTHDRENTRY>(b, name.c_str(), value.c_str(), WORD(a.num(0)));
         return kGoOn;
     }},
    {"vheader",
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(a.rest);
         // The size word is worked out before the insertion and counts its own two bytes, but not
         // the padding added next: 4 hex bytes give a record that starts 06 00.
         h.insert(h.begin(), {BYTE(h.size() + 2), 0});
         h.resize(20);
         VWOut<SORTN_PUTVECTORHEADER>(b, static_cast<const BYTE*>(h.data()));
         return kGoOn;
     }},
    {"vobj", cmdVobj},
    {"vattr", cmdVobj},
    {"vtext",  // a 0x326 text record: word length, text
     [](VWBLOCK b, const Args& a) {
         const std::string& t = unescape(a.rest);
         // The length word counts the text alone, while the size passed on includes the word: "ab"
         // becomes 02 00 61 62 with size 4.
         std::vector<BYTE> h(2 + t.size());
         put16(h.data(), WORD(t.size()));
         std::memcpy(h.data() + 2, t.data(), t.size());
         VWOut<SORTN_VECTOROBJECT>(b, WORD(0x326), WORD(h.size()), static_cast<const void*>(h.data()));
         return kGoOn;
     }},
    {"table",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_BEGINTABLE>(b);
         return kGoOn;
     }},
    {"endtable",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDTABLE>(b);
         return kGoOn;
     }},
    {"row",
     [](VWBLOCK b, const Args& a) {
         VWOut<SORTN_PUTTABLEROWFORMAT>(b, LONG(a.num(0)), WORD(a.num(1)), WORD(a.num(2)), WORD(a.num(3)),
                                         WORD(a.num(4)), WORD(a.num(5)));
         return kGoOn;
     }},
    {"cellfmt",
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(a.rest);
         h.resize(38);
         VWOut<SORTN_PUTTABLECELLINFO>(b, static_cast<const BYTE*>(h.data()));
         return kGoOn;
     }},
    {"graphic",  // an 8-byte record: word size 8, then 6 bytes
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(a.rest);
         // Cut or padded to 6 before the size word is inserted, so the record has the 8 bytes it
         // claims.
         h.resize(6);
         h.insert(h.begin(), {8, 0});
         VWOut<SORTN_PUTGRAPHICOBJECT>(b, static_cast<const BYTE*>(h.data()));
         return kGoOn;
     }},
    {"graphicrec",  // a document's whole graphic record (1128 bytes, its size word set), in hex
     [](VWBLOCK b, const Args& a) {
         std::vector<BYTE>& h = hexBytes(a.rest);
         h.resize(1128);
         // Overwrites the first two bytes of the hex argument, which therefore must hold a place
         // for the size.
         put16(h.data(), 1128);
         VWOut<SORTN_PUTGRAPHICOBJECT>(b, static_cast<const BYTE*>(h.data()));
         return kGoOn;
     }},
    {"goto", cmdGoto},
    {"drawline", cmdGoto},
    {"layout",  // word4 word6 rows flags
     [](VWBLOCK b, const Args& a) {
         // The first four bytes stay zero; the script's numbers start at offset 4.
         BYTE l[16] = {};
         put16(l + 4, WORD(a.num(0)));
         put16(l + 6, WORD(a.num(1)));
         put32(l + 8, DWORD(a.num(2)));
         put32(l + 12, DWORD(a.num(3)));
         VWOut<SORTN_CELLLAYOUTINFO>(b, static_cast<const BYTE*>(l));
         return kGoOn;
     }},
    {"begintag",
     [](VWBLOCK b, const Args& a) {
         // The call takes a pointer to the id, so it needs a variable to point at.
         DWORD id = DWORD(a.num(0));
         VWOut<SORTN_BEGINTAG>(b, DWORD(0), DWORD(0), static_cast<const DWORD*>(&id));
         return kGoOn;
     }},
    {"endtag",
     [](VWBLOCK b, const Args&) {
         VWOut<SORTN_ENDTAG>(b, DWORD(0), DWORD(0));
         return kGoOn;
     }},
};

BYTE commandKind(std::string_view name) {
    // Built on the first lookup. The keys are views of string literals in kCommands, so they stay
    // valid as long as the map.
    static const std::unordered_map<std::string_view, BYTE> byName = [] {
        // Indexes are stored in a BYTE and kUnknown is reserved, so the table must stay below 255
        // entries.
        static_assert(std::size(kCommands) < kUnknown);
        std::unordered_map<std::string_view, BYTE> m;
        for (size_t i = 0; i < std::size(kCommands); ++i) m.emplace(kCommands[i].name, BYTE(i));
        return m;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? kUnknown : it->second;
}

// Runs commands from the save data's position until a break says stop, "body" is met
// (header mode) or the script ends. The save data always names the next command.

void play(FIREADER r, State* s, bool header) {
    for (;;) {
        // Ends the run at the end of the script, or when the line can't be read.
        if (!loadLine(r, s)) return;
        // Met on lines without commands, and when a restored position lies beyond what the line
        // holds. Such a line is skipped.
        if (s->iter >= s->repeat || s->cmd >= s->commandCount) {
            s->pos = s->nextPos;
            s->iter = 0;
            s->cmd = 0;
            continue;
        }
        WORD c = static_cast<WORD>(s->cmd);
        const char* a = s->line + s->commandStart[c];
        const char* e = s->line + s->commandEnd[c];
        BYTE kind = s->commandKind[c];
        // The position moves on before the command runs, so a save made during its output calls
        // names the next command and doesn't repeat this one. For "*2 text a ; para", (iter, cmd)
        // goes 0,0 then 0,1 then 1,0 then 1,1 and on to 0,0 of the next line. `line` itself is
        // untouched until loadLine runs again, so the views taken above stay valid.
        if (++s->cmd >= s->commandCount) {
            s->cmd = 0;
            if (++s->iter >= s->repeat) {
                s->iter = 0;
                s->pos = s->nextPos;
            }
        }
        // Unknown commands do nothing but still take up an index.
        Result res = kind == kUnknown ? kGoOn : kCommands[kind].run(s, parse(a, e));
        // "body" ends the header only; met while reading the content, it has no effect.
        if (res == kBody) {
            if (header) return;
        } else if (res == kStop && !header) {
            return;
        }
    }
}

extern "C" {

SHORT open(FIREADER r, WORD, LPCSTR name, VWOPENINFO* info, VWBLOCK block) {
    State* s = static_cast<State*>(block);
    // Also sets pos, iter and cmd to 0, so the first loadLine reads the start of the file.
    std::memset(s, 0, sizeof(State));
    // Keeps at most 31 characters; the zero behind them comes from the memset.
    if (name) std::strncpy(s->fileName, name, sizeof s->fileName - 1);
    // 120 is the character code of 'x', the same value as in kFormats.
    info->fileKind = 120;
    info->charSet = SOCHARSET_ANSI;
    std::strcpy(info->formatName, kFormats[0].name);
    // The comparison is exact, so a trailing blank is enough to refuse the file.
    if (!loadLine(r, s) || std::strcmp(s->line, "KQVSTEST") != 0) return VWERR_BADFILE;
    SHORT result = 0;
    // A file without "begin" among the next 1000 lines is refused.
    for (int guard = 0; guard < 1000; ++guard) {
        s->pos = s->nextPos;
        if (!loadLine(r, s)) return VWERR_BADFILE;
        // Header lines are taken whole, neither trimmed nor split at ';', so each setting needs
        // its own line and must start in the first column.
        Args a = parse(s->line, s->line + std::strlen(s->line));
        if (a.name == "begin") {
            s->pos = s->nextPos;
            return result;
        }
        if (a.name == "charset") info->charSet = WORD(a.num(0));
        // Only remembered here and returned at "begin", so settings after it still count; if
        // "open" appears twice, the later one wins.
        if (a.name == "open") result = SHORT(a.num(0));
    }
    return VWERR_BADFILE;
}

SHORT section(FIREADER r, VWBLOCK block) {
    State* s = static_cast<State*>(block);
    ++s->sectionNo;
    // Leaves the position just behind "body", which is where read goes on.
    play(r, s, true);
    return 0;
}

SHORT read(FIREADER r, VWBLOCK block) {
    // Returns when a break asks to stop or the script ends; a later call continues with the
    // command after that break.
    play(r, static_cast<State*>(block), false);
    return 0;
}

SHORT tell(FIREADER, VWBLOCK) { return 0; }  // the save data always names the next command
SHORT seek(FIREADER, VWBLOCK) { return 0; }  // the next run loads the line it names

}  // extern "C"

}  // namespace

// State takes roughly 19000 bytes, so the cast to WORD loses nothing at its present size.
const VWREADER g_vwReader = {
    kSaveSize, static_cast<WORD>(sizeof(State)), 4, 12, 8, 1, "Dec 21 2026", "12:00:00",
    kFormats, 2, open, section, read, tell, seek, nullptr, nullptr,
};

VW_FILTER_MODULE("KQVSTEST");
