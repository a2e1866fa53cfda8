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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vwshell.h"

namespace {

constexpr size_t kLineMax = 16384;
constexpr int kMaxCommands = 512;

struct State {
    // save data
    DWORD pos;   // offset of the line of the next command
    DWORD iter;  // repeat index of the next command
    DWORD cmd;   // index of the next command on its line
    // section data
    DWORD sectionNo;
    // working state, rebuilt from the save data
    DWORD loadedPos;  // line held in `line`, valid when loaded is 1
    DWORD nextPos;
    DWORD repeat;
    DWORD loaded;
    WORD commandCount;
    WORD commandStart[kMaxCommands];
    WORD commandEnd[kMaxCommands];
    char fileName[32];  // as VWSTREAMOPEN was given it
    char line[kLineMax];
};

constexpr WORD kSaveSize = 12;

const VWFILETYPE kFormats[] = {
    {4000, 'x', "Test Script"},
    {9990, 'x', "Test Script"},
};

// ---- Script text ------------------------------------------------------------------------

bool loadLine(FIREADER r, State* s) {
    if (s->loaded && s->loadedPos == s->pos) return true;
    s->loaded = 0;
    if (FIRDSEEK(r, static_cast<LONG>(s->pos), 0) != 0) return false;
    size_t n = 0;
    int c = FIRDGETC(r);
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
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
        s->repeat = v > 0 && v < 0x7FFFFFFF ? static_cast<DWORD>(v) : 1;
        start = static_cast<size_t>(end - s->line);
    }
    s->commandCount = 0;
    size_t i = start;
    while (i <= n && s->commandCount < kMaxCommands) {
        size_t j = i;
        while (j < n && s->line[j] != ';') ++j;
        size_t a = i, b = j;
        while (a < b && s->line[a] == ' ') ++a;
        while (b > a && s->line[b - 1] == ' ') --b;
        if (b > a) {
            s->commandStart[s->commandCount] = static_cast<WORD>(a);
            s->commandEnd[s->commandCount] = static_cast<WORD>(b);
            ++s->commandCount;
        }
        i = j + 1;
    }
    return true;
}

struct Args {
    std::string name;
    std::string rest;  // everything after the name and one blank
    std::vector<std::string> words;
    long num(size_t i, long def = 0) const {
        return i < words.size() ? std::strtol(words[i].c_str(), nullptr, 0) : def;
    }
};

Args parse(const char* a, const char* b) {
    Args out;
    std::string s(a, b);
    size_t sp = s.find(' ');
    out.name = s.substr(0, sp);
    if (sp != std::string::npos) out.rest = s.substr(sp + 1);
    size_t i = 0;
    while (i < out.rest.size()) {
        while (i < out.rest.size() && out.rest[i] == ' ') ++i;
        size_t j = i;
        while (j < out.rest.size() && out.rest[j] != ' ') ++j;
        if (j > i) out.words.push_back(out.rest.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string unescape(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) {
            char c = t[i + 1];
            if (c == 'x' && i + 3 < t.size()) {
                out += static_cast<char>(std::strtol(t.substr(i + 2, 2).c_str(), nullptr, 16));
                i += 3;
                continue;
            }
            out += c == 's' ? ';' : c;
            ++i;
            continue;
        }
        out += t[i];
    }
    return out;
}

std::vector<BYTE> hexBytes(const std::string& t) {
    std::vector<BYTE> out;
    int half = -1;
    for (char c : t) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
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
std::string restAfter(const Args& a, size_t n) {
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
        while (i < a.rest.size() && a.rest[i] == ' ') ++i;
        while (i < a.rest.size() && a.rest[i] != ' ') ++i;
    }
    if (i < a.rest.size() && a.rest[i] == ' ') ++i;
    return i < a.rest.size() ? a.rest.substr(i) : std::string();
}

void put16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
void put32(BYTE* p, DWORD v) { put16(p, WORD(v)); put16(p + 2, WORD(v >> 16)); }

// A scan line: the pattern repeated over a buffer longer than any line.
BYTE g_line[65536 + 16];

// ---- Commands -----------------------------------------------------------------------------

enum Result { kGoOn, kStop, kBody };

Result breakResult(WORD r) { return r ? kStop : kGoOn; }

// FNV-1a of a command name.
constexpr uint32_t nameHash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

Result run(VWBLOCK b, const Args& a) {
    const std::string& n = a.name;
    // Commands are told apart by a hash of their name first: one string comparison a command,
    // not one for every name tried before it.
    const uint32_t nameH = nameHash(n);
#define IS(lit) (nameH == std::integral_constant<uint32_t, nameHash(lit)>::value && n == lit)
    auto brk = [&](WORD type) { return breakResult(VWOut<SORTN_PUTBREAK>(b, type, DWORD(a.num(0)))); };
    if (IS("body")) return kBody;
    if (IS("filename")) {  // the file name the filter was opened with, as text
        for (const char* p = static_cast<State*>(b)->fileName; *p; ++p) VWOut<SORTN_PUTCHAR>(b, WORD(BYTE(*p)));
        return kGoOn;
    }
    if (IS("text")) {
        for (unsigned char c : unescape(a.rest)) VWOut<SORTN_PUTCHAR>(b, WORD(c));
    } else if (IS("string")) {
        std::string t = unescape(a.rest);
        VWOut<SORTN_PUTSTRING>(b, reinterpret_cast<const BYTE*>(t.data()), WORD(t.size()));
    } else if (IS("charx")) {
        VWOut<SORTN_PUTCHARX>(b, WORD(a.num(0)), WORD(a.num(1, 1)));
    } else if (IS("special")) {
        VWOut<SORTN_PUTSPECIALCHARX>(b, WORD(a.num(0)), WORD(a.num(1, 1)));
    } else if (IS("attr")) {
        VWOut<SORTN_PUTCHARATTR>(b, WORD(a.num(0)), WORD(a.num(1)));
    } else if (IS("height")) {
        VWOut<SORTN_PUTCHARHEIGHT>(b, WORD(a.num(0)));
    } else if (IS("align")) {
        VWOut<SORTN_PUTPARAALIGN>(b, WORD(a.num(0)));
    } else if (IS("indents")) {
        VWOut<SORTN_PUTPARAINDENTS>(b, LONG(a.num(0)), LONG(a.num(1)), LONG(a.num(2)));
    } else if (IS("tabs")) {
        VWOut<SORTN_STARTTABSTOPS>(b);
    } else if (IS("endtabs")) {
        VWOut<SORTN_ENDTABSTOPS>(b);
    } else if (IS("tab")) {
        CHTABSTOP t{WORD(a.num(0)), WORD(a.num(1)), WORD(a.num(2)), DWORD(a.num(3))};
        VWOut<SORTN_PUTTABSTOP>(b, &t);
    } else if (IS("margins")) {
        VWOut<SORTN_PUTMARGINS>(b, LONG(a.num(0)), LONG(a.num(1)));
    } else if (IS("break")) {
        return breakResult(VWOut<SORTN_PUTBREAK>(b, WORD(a.num(0)), DWORD(a.num(1))));
    } else if (IS("para")) {
        return brk(SOBREAK_PARAGRAPH);
    } else if (IS("eof")) {
        return brk(SOBREAK_EOF);
    } else if (IS("endsection")) {
        return brk(SOBREAK_SECTION);
    } else if (IS("cellend")) {
        return brk(SOBREAK_CELL);
    } else if (IS("recordend")) {
        return brk(SOBREAK_RECORD);
    } else if (IS("subdoc")) {
        return brk(SOBREAK_SUBDOCBEGIN);
    } else if (IS("endsubdoc")) {
        return brk(SOBREAK_SUBDOCEND);
    } else if (IS("itemend")) {
        return brk(SOBREAK_ARCHIVEITEM);
    } else if (IS("vend")) {
        return brk(SOBREAK_VECTOREND);
    } else if (IS("rowend")) {
        return brk(SOBREAK_TABLEROW);
    } else if (IS("cellbreak")) {
        return brk(SOBREAK_TABLECELL);
    } else if (IS("datacell")) {
        BYTE cell[26] = {};
        put16(cell + 2, WORD(a.num(0)));
        std::vector<BYTE> h = hexBytes(restAfter(a, 1));
        for (size_t i = 0; i < h.size() && 4 + i < 26; ++i) cell[4 + i] = h[i];
        VWOut<SORTN_PUTDATACELL>(b, static_cast<const BYTE*>(cell));
    } else if (IS("nullcell")) {
        VWOut<SORTN_PUTDATACELL>(b, static_cast<const BYTE*>(nullptr));
    } else if (IS("textcell") || IS("textcell+")) {
        static const BYTE attrs[6] = {1, 2, 3, 4, 5, 6};
        std::string t = unescape(a.rest);
        VWOut<SORTN_PUTTEXTCELL>(b, attrs, WORD(t.size()), t.c_str(), WORD(n.back() == '+'));
    } else if (IS("moretext") || IS("moretext+")) {
        std::string t = unescape(a.rest);
        VWOut<SORTN_PUTMORETEXT>(b, WORD(t.size()), t.c_str(), WORD(n.back() == '+'));
    } else if (IS("field")) {
        std::vector<BYTE> h = hexBytes(a.rest);
        h.resize(64);
        VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(h.data()));
    } else if (IS("nullfield")) {
        VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(nullptr));
    } else if (IS("varfield") || IS("varfield+") || IS("morevarfield") || IS("morevarfield+")) {
        std::string t = unescape(a.rest);
        WORD more = WORD(n.back() == '+');
        if (n[0] == 'v')
            VWOut<SORTN_PUTVARFIELD>(b, t.c_str(), WORD(t.size()), more);
        else
            VWOut<SORTN_PUTMOREVARFIELD>(b, t.c_str(), WORD(t.size()), more);
    } else if (IS("cellinfo")) {
        VWOut<SORTN_STARTCELLINFO>(b);
    } else if (IS("fieldinfo")) {
        VWOut<SORTN_STARTFIELDINFO>(b);
    } else if (IS("column")) {
        BYTE rec[46] = {};
        put16(rec, 46);
        put32(rec + 2, DWORD(a.num(0)));
        std::string name = unescape(restAfter(a, 1));
        std::strncpy(reinterpret_cast<char*>(rec + 6), name.c_str(), 39);
        VWOut<SORTN_PUTCOLUMNINFO>(b, static_cast<const BYTE*>(rec));
    } else if (IS("fielddef")) {  // type fixedlength name
        BYTE rec[58] = {};
        put16(rec, 58);
        std::string name = unescape(restAfter(a, 2));
        std::strncpy(reinterpret_cast<char*>(rec + 6), name.c_str(), 39);
        put16(rec + 46, WORD(a.num(0)));
        put16(rec + 54, WORD(a.num(1)));
        VWOut<SORTN_PUTFIELDINFO>(b, static_cast<const BYTE*>(rec));
    } else if (IS("endcellinfo")) {
        VWOut<SORTN_ENDCELLINFO>(b);
    } else if (IS("endfieldinfo")) {
        VWOut<SORTN_ENDFIELDINFO>(b);
    } else if (IS("type")) {
        VWOut<SORTN_PUTSECTIONTYPE>(b, WORD(a.num(0)));
    } else if (IS("sname")) {
        std::string t = unescape(a.rest);
        VWOut<SORTN_PUTSECTIONNAME>(b, t.c_str());
    } else if (IS("datebase")) {
        VWOut<SORTN_SETDATEBASE>(b, DWORD(a.num(0)), WORD(a.num(1)));
    } else if (IS("usersave")) {  // saves 8 bytes of user data, writes the index as a character
        char data[8] = {};
        std::memcpy(data, a.rest.c_str(), a.rest.size() < sizeof data ? a.rest.size() : sizeof data);
        WORD index = VWOut<SORTN_USERSAVEDATA>(b, static_cast<const void*>(data));
        VWOut<SORTN_PUTCHAR>(b, WORD('0' + index % 10));
    } else if (IS("userget")) {  // writes the 8 bytes saved under an index as text
        char data[9] = {};
        VWOut<SORTN_USERRETRIEVEDATA>(b, WORD(a.num(0)), static_cast<void*>(data));
        for (const char* p = data; *p; ++p) VWOut<SORTN_PUTCHAR>(b, WORD(BYTE(*p)));
    } else if (IS("bail")) {
        VWOut<SORTN_BAILOUT>(b, WORD(a.num(0)));
    } else if (IS("tagbegin")) {
        VWOut<SORTN_TAGBEGIN>(b, DWORD(a.num(0)));
    } else if (IS("tagend")) {
        VWOut<SORTN_TAGEND>(b);
    } else if (IS("getinfo")) {
        WORD out[2] = {};
        VWOut<SORTN_GETINFO>(b, WORD(a.num(0, 1)), static_cast<void*>(out));
    } else if (IS("bmheader")) {  // width height tilewidth tileheight bits flags
        BYTE h[20] = {};
        put16(h, 20);
        put16(h + 2, WORD(a.num(5)));
        put16(h + 4, WORD(a.num(0)));
        put16(h + 6, WORD(a.num(1)));
        put16(h + 8, WORD(a.num(2)));
        put16(h + 10, WORD(a.num(3)));
        put16(h + 12, WORD(a.num(4)));
        VWOut<SORTN_PUTBITMAPHEADER>(b, static_cast<const BYTE*>(h));
    } else if (IS("palette")) {
        VWOut<SORTN_STARTPALETTE>(b);
    } else if (IS("pal")) {
        VWOut<SORTN_PUTPALETTEENTRY>(b, WORD(a.num(0)), WORD(a.num(1)), WORD(a.num(2)));
    } else if (IS("endpalette")) {
        VWOut<SORTN_ENDPALETTE>(b);
    } else if (IS("line")) {  // one scan line of the pattern, then its break
        std::vector<BYTE> h = hexBytes(a.rest);
        if (h.empty()) h.push_back(0);
        static std::vector<BYTE> filled;  // the pattern g_line holds: lines repeat it, so fill once
        if (h != filled) {
            for (size_t i = 0; i < sizeof g_line; ++i) g_line[i] = h[i % h.size()];
            filled = h;
        }
        VWOut<SORTN_PUTSCANLINEDATA>(b, static_cast<const BYTE*>(g_line));
        return breakResult(VWOut<SORTN_PUTBREAK>(b, SOBREAK_SCANLINE, DWORD(0)));
    } else if (IS("fonttable")) {
        VWOut<SORTN_STARTFONTTABLE>(b);
    } else if (IS("fontentry")) {
        std::string t = unescape(restAfter(a, 2));
        VWOut<SORTN_PUTFONTTABLEENTRY>(b, DWORD(a.num(0)), WORD(a.num(1)), t.c_str());
    } else if (IS("endfonttable")) {
        VWOut<SORTN_ENDFONTTABLE>(b);
    } else if (IS("font")) {
        VWOut<SORTN_PUTCHARFONTBYID>(b, DWORD(a.num(0)));
    } else if (IS("fontname")) {
        std::string t = unescape(restAfter(a, 1));
        VWOut<SORTN_PUTCHARFONTBYNAME>(b, WORD(a.num(0)), t.c_str());
    } else if (IS("spacing")) {
        VWOut<SORTN_PUTPARASPACING>(b, WORD(a.num(0)), LONG(a.num(1)), LONG(a.num(2)), LONG(a.num(3)));
    } else if (IS("afield")) {
        std::vector<BYTE> h = hexBytes(restAfter(a, 1));
        VWOut<SORTN_PUTARCHIVEFIELD>(b, WORD(a.num(0)), WORD(h.size()), static_cast<const void*>(h.data()));
    } else if (IS("hdrinfo")) {
        VWOut<SORTN_STARTHDRINFO>(b);
    } else if (IS("endhdr")) {
        VWOut<SORTN_ENDHDRINFO>(b);
    } else if (IS("hdr")) {  // id name=value
        std::string t = unescape(restAfter(a, 1));
        size_t eq = t.find('=');
        std::string name = t.substr(0, eq), value = eq == std::string::npos ? "" : t.substr(eq + 1);
        VWOut<SORTN_PUTHDRENTRY>(b, name.c_str(), value.c_str(), WORD(a.num(0)));
    } else if (IS("vheader")) {
        std::vector<BYTE> h = hexBytes(a.rest);
        h.insert(h.begin(), {BYTE(h.size() + 2), 0});
        h.resize(20);
        VWOut<SORTN_PUTVECTORHEADER>(b, static_cast<const BYTE*>(h.data()));
    } else if (IS("vobj") || IS("vattr")) {
        std::vector<BYTE> h = hexBytes(restAfter(a, 1));
        if (IS("vobj"))
            VWOut<SORTN_VECTOROBJECT>(b, WORD(a.num(0)), WORD(h.size()), static_cast<const void*>(h.data()));
        else
            VWOut<SORTN_VECTORATTR>(b, WORD(a.num(0)), WORD(h.size()), static_cast<const void*>(h.data()));
    } else if (IS("vtext")) {  // a 0x326 text record: word length, text
        std::string t = unescape(a.rest);
        std::vector<BYTE> h(2 + t.size());
        put16(h.data(), WORD(t.size()));
        std::memcpy(h.data() + 2, t.data(), t.size());
        VWOut<SORTN_VECTOROBJECT>(b, WORD(0x326), WORD(h.size()), static_cast<const void*>(h.data()));
    } else if (IS("table")) {
        VWOut<SORTN_BEGINTABLE>(b);
    } else if (IS("endtable")) {
        VWOut<SORTN_ENDTABLE>(b);
    } else if (IS("row")) {
        VWOut<SORTN_PUTTABLEROWFORMAT>(b, LONG(a.num(0)), WORD(a.num(1)), WORD(a.num(2)), WORD(a.num(3)),
                                        WORD(a.num(4)), WORD(a.num(5)));
    } else if (IS("cellfmt")) {
        std::vector<BYTE> h = hexBytes(a.rest);
        h.resize(38);
        VWOut<SORTN_PUTTABLECELLINFO>(b, static_cast<const BYTE*>(h.data()));
    } else if (IS("graphic")) {  // an 8-byte record: word size 8, then 6 bytes
        std::vector<BYTE> h = hexBytes(a.rest);
        h.resize(6);
        h.insert(h.begin(), {8, 0});
        VWOut<SORTN_PUTGRAPHICOBJECT>(b, static_cast<const BYTE*>(h.data()));
    } else if (IS("goto") || IS("drawline")) {
        BYTE p[12] = {};
        put16(p, WORD(a.num(0)));
        put32(p + 4, DWORD(a.num(1)));
        put32(p + 8, DWORD(a.num(2)));
        if (IS("goto"))
            VWOut<SORTN_GOTOPOSITION>(b, static_cast<const BYTE*>(p));
        else
            VWOut<SORTN_DRAWLINE>(b, static_cast<const BYTE*>(p), DWORD(a.num(3)), WORD(a.num(4)), LONG(a.num(5)),
                                  LONG(a.num(6)));
    } else if (IS("layout")) {  // word4 word6 rows flags
        BYTE l[16] = {};
        put16(l + 4, WORD(a.num(0)));
        put16(l + 6, WORD(a.num(1)));
        put32(l + 8, DWORD(a.num(2)));
        put32(l + 12, DWORD(a.num(3)));
        VWOut<SORTN_CELLLAYOUTINFO>(b, static_cast<const BYTE*>(l));
    } else if (IS("begintag")) {
        DWORD id = DWORD(a.num(0));
        VWOut<SORTN_BEGINTAG>(b, DWORD(0), DWORD(0), static_cast<const DWORD*>(&id));
    } else if (IS("endtag")) {
        VWOut<SORTN_ENDTAG>(b, DWORD(0), DWORD(0));
    }
    return kGoOn;
}

#undef IS

// Runs commands from the save data's position until a break says stop, "body" is met
// (header mode) or the script ends. The save data always names the next command.

void play(FIREADER r, State* s, bool header) {
    for (;;) {
        if (!loadLine(r, s)) return;
        if (s->iter >= s->repeat || s->cmd >= s->commandCount) {
            s->pos = s->nextPos;
            s->iter = 0;
            s->cmd = 0;
            continue;
        }
        WORD c = static_cast<WORD>(s->cmd);
        const char* a = s->line + s->commandStart[c];
        const char* e = s->line + s->commandEnd[c];
        if (++s->cmd >= s->commandCount) {
            s->cmd = 0;
            if (++s->iter >= s->repeat) {
                s->iter = 0;
                s->pos = s->nextPos;
            }
        }
        Args args = parse(a, e);
        Result res = run(s, args);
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
    std::memset(s, 0, sizeof(State));
    if (name) std::strncpy(s->fileName, name, sizeof s->fileName - 1);
    info->fileKind = 120;
    info->charSet = SOCHARSET_ANSI;
    std::strcpy(info->formatName, kFormats[0].name);
    if (!loadLine(r, s) || std::strcmp(s->line, "KQVSTEST") != 0) return VWERR_BADFILE;
    SHORT result = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        s->pos = s->nextPos;
        if (!loadLine(r, s)) return VWERR_BADFILE;
        Args a = parse(s->line, s->line + std::strlen(s->line));
        if (a.name == "begin") {
            s->pos = s->nextPos;
            return result;
        }
        if (a.name == "charset") info->charSet = WORD(a.num(0));
        if (a.name == "open") result = SHORT(a.num(0));
    }
    return VWERR_BADFILE;
}

SHORT section(FIREADER r, VWBLOCK block) {
    State* s = static_cast<State*>(block);
    ++s->sectionNo;
    play(r, s, true);
    return 0;
}

SHORT read(FIREADER r, VWBLOCK block) {
    play(r, static_cast<State*>(block), false);
    return 0;
}

SHORT tell(FIREADER, VWBLOCK) { return 0; }  // the save data always names the next command
SHORT seek(FIREADER, VWBLOCK) { return 0; }  // the next run loads the line it names

}  // extern "C"

}  // namespace

const VWREADER g_vwReader = {
    kSaveSize, static_cast<WORD>(sizeof(State)), 4, 12, 8, 1, "Dec 21 2026", "12:00:00",
    kFormats, 2, open, section, read, tell, seek, nullptr, nullptr,
};

VW_FILTER_MODULE("KQVSTEST");
