// The command language: tokens, the value stack, the input stack of program text, macro
// bodies and included files, and the keyword table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace ivr {

namespace {

// Deepest input stack: a macro or CMD file that keeps including itself runs out of room
// here, as the engine's heap would, instead of growing without end.
constexpr size_t kMaxInputDepth = 512;
constexpr long kMaxCmdFile = 32766;  // CMD files must be smaller

// Runs of these count as one gap, so "10,,20" is two words with no empty word between them.
bool isSeparator(char c) { return c == '\t' || c == ' ' || c == ',' || c == '\r' || c == '\n'; }
bool hasVisible(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 33 && c <= 127) return true;
    return false;
}

// The cursor stays with its text, so reading resumes just after a macro word or CMD once the text
// pushed above it is used up.
struct Input {
    std::string text;
    size_t cursor = 0;
};

// The language is postfix: words pile up in words_ until a keyword takes them from the top.
// inputs_ holds the texts being read, innermost last. They share words_, so a macro body can
// supply the arguments of a keyword that follows the macro.
class Interpreter {
public:
    explicit Interpreter(Engine& e) : e_(e) {}
    void run(const char* text);

private:
    bool nextToken(Input& in, Words::Word& tok);
    bool push(std::string text);
    void defineMacro();
    void include();
    bool runKeyword(const std::string& tok);

    Engine& e_;
    std::vector<Input> inputs_;
    Words words_;
};

// Gives the next word of one input, or false at its end. Brackets and quotes count only at the
// start of a word: a bracketed note is skipped up to its first ']', or to the end of the text
// without one, and "" yields no word. The quotes are dropped, so a quoted word can still match a
// macro or keyword.
bool Interpreter::nextToken(Input& in, Words::Word& tok) {
    const std::string& t = in.text;
    size_t& i = in.cursor;
    for (;;) {
        while (i < t.size() && isSeparator(t[i])) ++i;
        if (i >= t.size()) return false;
        std::string raw;
        if (t[i] == '[') {
            size_t close = t.find(']', i + 1);
            i = close == std::string::npos ? t.size() : close + 1;
            continue;
        }
        if (t[i] == '"') {
            if (i + 1 < t.size() && t[i + 1] == '"') {
                i += 2;
                continue;
            }
            size_t close = t.find('"', i + 1);
            if (close == std::string::npos) {
                raw = t.substr(i + 1);
                i = t.size();
            } else {
                raw = t.substr(i + 1, close - i - 1);
                i = close + 1;
            }
        } else {
            size_t end = i;
            while (end < t.size() && !isSeparator(t[end])) ++end;
            raw = t.substr(i, end - i);
            i = end;
        }
        // The mark lets the users of file names refuse a shortened name instead of opening some
        // other file.
        tok.cut = raw.size() > kNameMax;
        if (tok.cut) raw.resize(kNameMax);
        if (!hasVisible(raw)) continue;
        tok.text = std::move(raw);
        return true;
    }
}

// May move the elements of inputs_, so a reference to an Input must not be used after this call.
bool Interpreter::push(std::string text) {
    if (inputs_.size() >= kMaxInputDepth) {
        fail(IPE_NOMEMORY);
        return false;
    }
    inputs_.push_back({std::move(text), 0});
    return true;
}

// For BOX { 1 2 } the word BOX is on top of the stack and the cursor stands just after '{'. The
// body runs to the first '}', so bodies cannot nest; its words are interpreted at each use, not
// here.
void Interpreter::defineMacro() {
    if (words_.empty()) {
        fail(IPE_MACRONAME);
        return;
    }
    std::string name = words_.top().text;
    Input& in = inputs_.back();
    size_t close = in.text.find('}', in.cursor);
    if (close == std::string::npos) {
        in.cursor = in.text.size();
        fail(IPE_MACROEND);
        return;
    }
    lib().macros.push_back({name, in.text.substr(in.cursor, close - in.cursor)});
    in.cursor = close + 1;
}

void Interpreter::include() {
    if (words_.empty()) {
        fail(IPE_WORDS);
        return;
    }
    Words::Word name = words_.top();
    words_.stack.clear();
    if (sameWord(name.text, "CON")) return;
    std::string text;
    WORD err = 0;
    if (name.cut) {
        err = IPE_OPEN;
    } else {
        // O_NONBLOCK keeps the open from waiting on a pipe with no writer; the S_ISREG test then
        // turns such files away.
        int fd = ::open(name.text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd < 0) {
            err = IPE_OPEN;
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            err = IPE_OPEN;
        } else if (st.st_size >= kMaxCmdFile) {
            err = IPE_CMDSIZE;
        } else {
            text.resize(static_cast<size_t>(st.st_size));
            size_t got = 0;
            while (got < text.size()) {
                ssize_t n = ::read(fd, text.data() + got, text.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (got != text.size()) err = IPE_CMDSHORT;
        }
        if (fd >= 0) ::close(fd);
    }
    if (err) {
        // The first error is the one kept, so the detailed code must go in before the general one.
        fail(err);
        fail(IPE_CMDINCLUDE);
        return;
    }
    // Text ends at a NUL as a C string would.
    text.resize(std::strlen(text.c_str()));
    push(std::move(text));
}

// ---- Keywords -----------------------------------------------------------------------------

void kwDebug(Engine&, Words& w) {
    int n;
    w.popInt(n);
}

void kwClearProcess(Engine& e, Words&) { e.clearProcess(); }

// Arguments come off the stack last first: 600 400 CROP_OUTPUT sets a limit of 400 rows. The width
// must be there but is not kept. SOURCE resets the limit, so this has to follow it.
void kwCropOutput(Engine& e, Words& w) {
    int h, width;
    if (!w.popInt(h) || !w.popInt(width)) return;
    e.heightLimit = h;
}

// Another kind word than these three leaves the earlier kind in force. Every successful SOURCE
// resets crop, scaling and row limit, even when the same file stays open, so commands that set
// them must come later.
void kwSource(Engine& e, Words& w) {
    Words::Word kind;
    if (!w.pop(kind)) return;
    if (sameWord(kind.text, "FILE")) e.src.kind = 0;
    else if (sameWord(kind.text, "TIFFPROCS")) e.src.kind = 1;
    else if (sameWord(kind.text, "FILTERPROCS")) e.src.kind = 2;
    if (e.src.kind == 0) {
        if (w.empty()) {
            fail(IPE_WORDS);
            return;
        }
        const Words::Word& name = w.top();
        if (name.cut) {
            fail(IPE_OPEN);
            fail(IPE_SOURCEOPEN);
            return;
        }
        if (name.text != e.src.fileName || !e.sourceOpen) {
            closeSource(e);
            // name refers to the top stack element, so it must be copied before pop_back destroys
            // that element.
            e.src.fileName = name.text;
            w.stack.pop_back();
            if (WORD err = openSource(e)) {
                fail(err);
                fail(IPE_SOURCEOPEN);
                return;
            }
        }
    } else {
        // FILTERPROCS reads the same host stream as TIFFPROCS.
        closeSource(e);
        // With no name kept, a later SOURCE with FILE cannot match and opens its file anew.
        e.src.fileName.clear();
        if (WORD err = openSource(e)) {
            fail(err);
            fail(IPE_SOURCEOPEN);
            return;
        }
    }
    SourceParams& s = e.src;
    s.black = 0;
    s.white = 255;
    // Pixels per inch; the denominators are never 0 (the reader defaults them).
    const double perUnit = s.resUnit == 3 ? 2.54 : 1.0;
    // 118 pixels per centimetre (unit 3) become 118 x 2.54 = 299.72 per inch.
    e.out.xRes = double(s.xNum) / s.xDen * perUnit;
    e.out.yRes = double(s.yNum) / s.yDen * perUnit;
    s.cropX = s.cropY = 0;
    s.cropW = static_cast<int>(s.imageW);
    s.cropH = static_cast<int>(s.imageH);
    e.heightLimit = static_cast<int>(s.imageH);
    s.hFactor = s.vFactor = 1;
    s.hShift = s.vShift = 0;
    e.histogramWanted = true;
    e.source->inBits = s.bits;
    e.source->outBits = s.bits < 2 ? 1 : 8;
}

// Written as x y width height, so the height is popped first. The origin is settled before the
// size because the size limits depend on it: in a picture 1000 wide, x 900 with width 300 gives
// 100 columns, while x 1200 falls back to 0 and keeps 300.
void kwCrop(Engine& e, Words& w) {
    int x, y, cw, ch;
    if (!w.popInt(ch) || !w.popInt(cw) || !w.popInt(y) || !w.popInt(x)) return;
    SourceParams& s = e.src;
    const int iw = static_cast<int>(s.imageW), ih = static_cast<int>(s.imageH);
    if (x >= iw || x < 0) x = 0;
    if (y >= ih || y < 0) y = 0;
    if (cw < 1) cw = 1;
    if (cw > iw - x) cw = iw - x;
    if (ch < 1) ch = 1;
    if (ch > ih - y) ch = ih - y;
    s.cropX = x;
    s.cropY = y;
    s.cropW = cw;
    s.cropH = ch;
}

// Attaches the file name to the source stage or, with a resize present, to the last resize stage
// on the chain.
void kwTiff(Engine& e, Words& w) {
    Words::Word name;
    if (!w.pop(name)) return;
    if (name.cut) {
        fail(IPE_CREATE);
        return;
    }
    Stage* at = e.source;
    if (e.resizePresent) {
        for (Stage* s = e.source; s; s = s->next)
            if (s->type == kResizeStage) at = s;
    }
    if (at != e.source && e.source->lookup) {
        if (at->lookup) {
            // The source's table applies first: if it maps 10 to 20 and the stage's maps 20 to 50,
            // the joint table maps 10 to 50. Writing in place would overwrite entries still to be
            // read, hence the new array.
            auto composed = std::make_unique<std::array<uint8_t, 256>>();
            for (int j = 0; j < 256; ++j) (*composed)[j] = (*at->lookup)[(*e.source->lookup)[j]];
            at->lookup = std::move(composed);
        } else {
            at->lookup = std::move(e.source->lookup);
        }
        e.source->lookup.reset();
    }
    at->sideName = name.text;
}

// Written as number, then kind. TIFF_IN and RAM_IMAGE still need their number but change nothing.
void kwMaxRows(Engine& e, Words& w) {
    Words::Word kind;
    int n;
    if (!w.pop(kind) || !w.popInt(n)) return;
    if (sameWord(kind.text, "TIFF_IN") || sameWord(kind.text, "RAM_IMAGE")) return;
    if (sameWord(kind.text, "TIFF_OUT")) e.out.tiffRowsPerStrip = n;
    else if (sameWord(kind.text, "BITMAP")) lib().bitmapRows = n;
    else if (sameWord(kind.text, "PASS")) e.passRows = n;
    else fail(IPE_WORDS);
}

struct Keyword {
    const char* name;
    void (*run)(Engine&, Words&);
};
// In table order; `{` and CMD are the interpreter's own.
const Keyword kKeywords[] = {
    {"{", nullptr},
    {"CMD", nullptr},
    {"DEBUG", kwDebug},
    {"CLEAR_PROCESS", kwClearProcess},
    {"CROP_OUTPUT", kwCropOutput},
    {"SOURCE", kwSource},
    {"CROP", kwCrop},
    {"LOOKUP", opLookup},
    {"CONVOLVE", opConvolve},
    {"HALFTONE", opHalftone},
    {"RESIZE", opResize},
    {"CORRECTION", opCorrection},
    {"TIFF", kwTiff},
    {"SMOOTH", opSmooth},
    {"EDGE_ENHANCE", opEdgeEnhance},
    {"MAX_ROWS", kwMaxRows},
};

// False means the token is an ordinary word. Clearing the stack after each keyword drops surplus
// words, so none can slip into the next command's arguments.
bool Interpreter::runKeyword(const std::string& tok) {
    for (const Keyword& k : kKeywords) {
        if (!sameWord(tok, k.name)) continue;
        if (k.run) k.run(e_, words_);
        else if (k.name[0] == '{') defineMacro();
        else include();
        words_.stack.clear();
        return true;
    }
    return false;
}

// The innermost text is read until it ends, then the one below goes on. After an error no more
// tokens are read and the loop just pops the inputs one by one.
void Interpreter::run(const char* text) {
    if (!ok() || !text || !hasVisible(text)) return;
    push(text);
    Words::Word tok;
    while (!inputs_.empty()) {
        if (!ok() || !nextToken(inputs_.back(), tok)) {
            inputs_.pop_back();
            continue;
        }
        const Library::Macro* macro = nullptr;
        // A known macro name expands wherever it stands, even before '{', so writing it there does
        // not define it again.
        for (const Library::Macro& m : lib().macros)
            if (sameWord(tok.text, m.name.c_str())) {
                macro = &m;
                break;
            }
        if (macro) {
            push(macro->body);
            continue;
        }
        if (runKeyword(tok.text)) continue;
        words_.stack.push_back(tok);
    }
    lib().latch = false;
}

}  // namespace

// Folds only a to z, whatever the locale, and compares whole words: CROP does not match
// CROP_OUTPUT.
bool sameWord(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool Words::pop(Word& w) {
    if (stack.empty()) {
        fail(IPE_WORDS);
        return false;
    }
    w = std::move(stack.back());
    stack.pop_back();
    return true;
}

// Keeps the low 16 bits as a signed number: 40000 becomes 40000 - 65536 = -25536. Reading stops at
// the first character that is no digit, so 12.7 gives 12 and a word without digits gives 0;
// neither is an error.
bool Words::popInt(int& v) {
    Word w;
    if (!pop(w)) return false;
    const char* p = w.text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    unsigned long acc = 0;
    for (; *p >= '0' && *p <= '9'; ++p) acc = (acc * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFFFFFFul;
    if (neg) acc = (~acc + 1) & 0xFFFFFFFFul;
    v = static_cast<int16_t>(static_cast<uint16_t>(acc & 0xFFFF));
    return true;
}

bool Words::popReal(double& v) {
    Word w;
    if (!pop(w)) return false;
    v = std::strtod(w.text.c_str(), nullptr);
    // NaN and infinities stay out of the integer conversions that follow.
    if (v != v) v = 0;
    if (v > 1e9) v = 1e9;
    if (v < -1e9) v = -1e9;
    return true;
}

// Each call starts with empty word and input stacks; macros live in lib(), so they outlast the
// call.
void interpret(Engine& e, const char* text) {
    Interpreter(e).run(text);
}

}  // namespace ivr
