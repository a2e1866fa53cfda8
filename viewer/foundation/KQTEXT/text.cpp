// KQTEXT: a file's plain text through its filter, block by block, without the chunker.
#include <cstring>
#include <set>
#include <vector>

#include "bytes/le.h"
#include "chartable.h"
#include "kq/fiformat.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "win/keyboard.h"
#include "win/windows.h"

namespace {

// What a filter's bail-out throws to the live catch target of text access.
struct TextBail {
    int code;
};

// One open text session; its address is both the HTEXT handle and the user word that the output
// routines get back. A read points target at the caller's buffer and runs the filter, whose
// routines append to it. When that buffer is full, text goes on into the overflow until a break
// that can stop the filter, and the next read hands the overflow out first. Hence the filter runs
// again only once pending is 0.
struct Text {
    HGLOBAL fa = nullptr;
    IOFILE file = nullptr;
    WORD format = 0;
    WORD sectionType = 0;
    bool noText = false;
    DWORD layout[2] = {};
    std::vector<BYTE> overflow;  // the overflow buffer; its size is the overflow size
    DWORD pending = 0;           // bytes waiting in the overflow buffer, from pendingAt on
    DWORD pendingAt = 0;
    WORD nesting = 0;
    // The target is the overflow, or text in it still waits; tells txPutBreak() to stop the
    // filter.
    bool overflowActive = false;
    bool sectionEnded = false;
    bool inTable = false;
    bool readBefore = false;
    bool endOfFile = false;
    WORD columns = 0;
    WORD fieldIndex = 0;
    std::vector<WORD> widths;  // field width table
    bool stopped = false;      // the last filter run was stopped by a break
    // Where the filter call in progress puts its text: the caller's buffer, then the
    // overflow buffer.
    BYTE* target = nullptr;
    DWORD count = 0, limit = 0;
    const BYTE* table = nullptr;  // the file's character set as Windows characters; null for ANSI
};

// The overflow holds what the filter hands over past the caller's buffer until its next
// break; it may grow this far, so that a long paragraph read in small blocks loses nothing.
constexpr size_t kOverflowMax = 16u << 20;

// The open handles, so that a handle already closed or never opened is refused.
std::set<Text*> g_live;

// The character sets other than ANSI as Windows characters, built once.
struct CharTables {
    BYTE identity[256];  // OEM
    BYTE mac[256];
    BYTE ebcdic[256];
};

const CharTables& charTables() {
    static const CharTables tables = [] {
        CharTables t;
        char oem[256];
        for (int i = 0; i < 256; ++i) oem[i] = static_cast<char>(i);
        // Converts every byte value once, 0 included; the Buff form takes a length, so the 0 does
        // not end the conversion.
        OemToAnsiBuff(oem, reinterpret_cast<char*>(t.identity), 256);
        CHBaseCharTable(SOCHARSET_MAC, t.mac);
        CHBaseCharTable(SOCHARSET_EBCDIC, t.ebcdic);
        return t;
    }();
    return tables;
}

// The session an output routine was installed for: the filter hands back SetUser's word.
Text* textOf(SOUSER u1) { return reinterpret_cast<Text*>(u1); }

FAHANDLEBLOCK* block(Text* t) {
    auto* b = static_cast<FAHANDLEBLOCK*>(GlobalLock(t->fa));
    GlobalUnlock(t->fa);
    return b;
}

void installRaw(Text* t, WORD n, SOPROC r) {
    FAHANDLEBLOCK* b = block(t);
    b->rtns.SetSortN(n, r, b->block);
}
// SOProc<N> gives the signature for slot N, so a routine of another type does not compile.
template <WORD N>
void install(Text* t, typename SOProc<N>::type r) { installRaw(t, N, SOAsProc<N>(r)); }

void removeCharacterSet(Text* t);

// The caller's buffer is full (or the overflow is): switch to the overflow, or grow it.
bool switchTarget(Text* t, DWORD asked) {
    // The caller's buffer is full, or at the open there is none yet, so count can start again at
    // 0. The overflow's old content was handed out before the filter ran.
    if (!t->overflowActive) {
        DWORD size = asked > 2048 ? asked : 2048;
        if (t->overflow.size() < size) t->overflow.resize(size);
        t->overflowActive = true;
        t->target = t->overflow.data();
        t->count = 0;
        t->limit = static_cast<DWORD>(t->overflow.size());
        return true;
    }
    DWORD grow = asked > 2048 ? asked : 2048;
    if (t->overflow.size() + grow > kOverflowMax) {
        removeCharacterSet(t);  // further text of this run is dropped
        return false;
    }
    // Growing may move the data, so target is taken again; count stays.
    t->overflow.resize(t->overflow.size() + grow);
    t->target = t->overflow.data();
    t->limit = static_cast<DWORD>(t->overflow.size());
    return true;
}

// Switches as soon as the last free byte is taken, not when the next character comes, so a break
// right after a full buffer already sees overflowActive. A 4-byte buffer given ABCD and a
// paragraph end is delivered whole, and the line end waits in the overflow.
void append(Text* t, BYTE c) {
    if (t->count >= t->limit && !switchTarget(t, 1)) return;
    t->target[t->count++] = c;
    if (t->count == t->limit) switchTarget(t, 1);
}

void appendRun(Text* t, const BYTE* p, DWORD n, const BYTE* table) {
    for (DWORD i = 0; i < n; ++i) {
        BYTE c = table ? table[p[i]] : p[i];
        // Bytes that map to 0 or 1 are dropped; without a table the run passes unchanged.
        if (table && (c == 0 || c == 1)) continue;
        append(t, c);
    }
}

WORD txPutChar(WORD ch, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (ch != 0 && ch != 1) append(t, BYTE(ch));
    return 0;
}
WORD txPutCharX(WORD ch, WORD flags, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (!(flags & SOCHAR_HIDDEN)) append(t, BYTE(ch));
    return 0;
}
WORD txPutMappedChar(WORD ch, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    BYTE c = t->table[ch & 0xFF];
    if (c != 0 && c != 1) append(t, c);
    return 0;
}
WORD txPutMappedCharX(WORD ch, WORD flags, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    BYTE c = t->table[ch & 0xFF];
    if (c != 0 && c != 1 && !(flags & SOCHAR_HIDDEN)) append(t, c);
    return 0;
}
WORD txPutSpecialCharX(WORD kind, WORD flags, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (flags & SOCHAR_HIDDEN) return 0;
    switch (kind) {
        case 1: case 11: append(t, 9); break;
        case 4: append(t, 12); break;
        case 5: append(t, 13); break;
        case 6: append(t, 32); break;
        case 7: append(t, 45); break;
        default: break;
    }
    return 0;
}
WORD txTextCell(const BYTE*, WORD count, const char* text, WORD more, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (text) appendRun(t, reinterpret_cast<const BYTE*>(text), count, nullptr);
    // The line end comes only after the last piece; earlier pieces set more, and the rest follows
    // through txMoreText().
    if (!more) append(t, 13);
    return 0;
}
WORD txMappedTextCell(const BYTE*, WORD count, const char* text, WORD more, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (text) appendRun(t, reinterpret_cast<const BYTE*>(text), count, t->table);
    if (!more) append(t, 13);
    return 0;
}
WORD txMoreText(WORD count, const char* text, WORD more, SOUSER u1, SOUSER u2) {
    return txTextCell(nullptr, count, text, more, u1, u2);
}
WORD txMoreMappedText(WORD count, const char* text, WORD more, SOUSER u1, SOUSER u2) {
    return txMappedTextCell(nullptr, count, text, more, u1, u2);
}

WORD fieldText(Text* t, const void* data, const BYTE* table) {
    // A field past the end of the table counts as width 0 and is skipped.
    WORD width = t->fieldIndex < t->widths.size() ? t->widths[t->fieldIndex] : 0;
    // Counts skipped fields too, so that later ones still find their own width.
    ++t->fieldIndex;
    if (width == 0 || width == 0xFFFF || !data) return 0;
    const BYTE* p = static_cast<const BYTE*>(data);
    // Text ends at the width or at a zero byte, whichever is first: a width of 10 holding Smith
    // and a zero gives five characters and a line end.
    DWORD n = 0;
    while (n < width && p[n]) ++n;
    appendRun(t, p, n, table);
    append(t, 13);
    return 0;
}
WORD txPutField(const void* data, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    return fieldText(t, data, nullptr);
}
WORD txPutMappedField(const void* data, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    return fieldText(t, data, t->table);
}
// Writes one piece of a variable field. Only the last piece counts the field, is cut at its first
// zero byte and gets the line end; earlier pieces are written at full length.
WORD varField(Text* t, const char* text, WORD count, WORD more, const BYTE* table) {
    if (!more) {
        ++t->fieldIndex;
        for (WORD i = 0; text && i < count; ++i)
            if (text[i] == 0) {
                count = i;
                break;
            }
    }
    if (text) appendRun(t, reinterpret_cast<const BYTE*>(text), count, table);
    if (!more) append(t, 13);
    return 0;
}
WORD txPutVarField(const char* text, WORD count, WORD more, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    return varField(t, text, count, more, nullptr);
}
WORD txPutMappedVarField(const char* text, WORD count, WORD more, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    return varField(t, text, count, more, t->table);
}

WORD vectorText(Text* t, WORD type, WORD length, const void* data, const BYTE* table) {
    const BYTE* p = static_cast<const BYTE*>(data);
    // lenAt is where the record keeps its 16-bit text length and textAt where the text starts, two
    // bytes later in each use below, so the check against textAt also covers reading the length.
    auto text = [&](DWORD lenAt, DWORD textAt, bool lineEnd) {
        if (!p || length < textAt) return;
        DWORD n = le::get16(p + lenAt);
        // A stated length past the record's end is cut: for type 0x312, a record of 20 bytes and a
        // stated 30 leave 20 - 8 = 12.
        if (textAt + n > length) n = length - textAt;
        appendRun(t, p + textAt, n, table);
        if (lineEnd) append(t, 13);
    };
    switch (type) {
        case 0x302: text(10, 12, true); break;
        case 0x312: text(6, 8, true); break;
        case 0x326: text(0, 2, false); break;
        case 0x325:
        case 0x327: append(t, 13); break;
        default: break;
    }
    return 0;
}
WORD txVectorObject(WORD type, WORD length, const void* data, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    return vectorText(t, type, length, data, nullptr);
}
WORD txMappedVectorObject(WORD type, WORD length, const void* data, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    return vectorText(t, type, length, data, t->table);
}

WORD txStartColumnInfo(SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    t->columns = 0;
    return 0;
}
WORD txPutColumnInfo(const BYTE*, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    // Only the number of columns is kept; txGetInfo() reports it back to the filter.
    ++t->columns;
    return 0;
}
WORD txStartFieldInfo(SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    t->widths.clear();
    t->widths.reserve(50);
    return 0;
}
WORD txPutFieldInfo(const BYTE* field, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (!field || t->widths.size() >= 0x4000) return 0;
    WORD type = le::get16(field + 46);
    // Each field adds an entry, even one without a usable width, so that index and field order
    // stay in step. fieldText() skips the entries 0 and 0xFFFF.
    t->widths.push_back(type == 11 ? le::get16(field + 54) : type == 12 ? 0xFFFF : 0);
    return 0;
}
WORD txGetInfo(WORD item, void* out, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (item != 1 || !out) return 0;
    BYTE* p = static_cast<BYTE*>(out);
    p[0] = p[1] = 0;
    // Low byte first: 300 columns give 44 and 1.
    p[2] = BYTE(t->columns);
    p[3] = BYTE(t->columns >> 8);
    return 0;
}
WORD txPutSectionType(WORD type, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    t->sectionType = type;
    t->layout[0] = t->layout[1] = 0;
    // Section types outside this list give no text; their breaks are still followed, so the
    // reading gets past them.
    t->noText = !(type == 0 || type == 1 || type == 2 || type == 6);
    if (t->noText) removeCharacterSet(t);
    return 0;
}
WORD txBeginTable(SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    t->inTable = true;
    return 0;
}
WORD txEndTable(SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    t->inTable = false;
    return 0;
}
WORD txBailOut(WORD, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    FAHANDLEBLOCK* b = block(t);
    // caught() set the target, so the throw unwinds through the filter's own frames and ends
    // there. Without a live target nothing here would catch it.
    if (b->textCatch) throw TextBail{666};
    // No live target: the bail-out is noted, the text ends here.
    t->endOfFile = true;
    removeCharacterSet(t);
    return 0;
}
WORD txPutBreak(WORD type, DWORD, SOUSER u1, SOUSER);
WORD txSubdocPutBreak(WORD type, DWORD, SOUSER u1, SOUSER);
WORD txBeginTag(DWORD, DWORD, const DWORD*, SOUSER u1, SOUSER);
WORD txEndTag(DWORD, DWORD, SOUSER u1, SOUSER);

// The mapped routines read t->table without a test, and it is null for ANSI, so the table and the
// choice of routines must come from the same charSet.
void installCharacterSet(Text* t) {
    FAHANDLEBLOCK* b = block(t);
    if (b->openInfo.charSet == SOCHARSET_ANSI) {
        install<SORTN_PUTCHAR>(t, txPutChar);
        install<SORTN_PUTCHARX>(t, txPutCharX);
        install<SORTN_PUTTEXTCELL>(t, txTextCell);
        install<SORTN_PUTMORETEXT>(t, txMoreText);
        install<SORTN_PUTFIELD>(t, txPutField);
        install<SORTN_PUTVARFIELD>(t, txPutVarField);
        install<SORTN_PUTMOREVARFIELD>(t, txPutVarField);
        install<SORTN_VECTOROBJECT>(t, txVectorObject);
    } else {
        install<SORTN_PUTCHAR>(t, txPutMappedChar);
        install<SORTN_PUTCHARX>(t, txPutMappedCharX);
        install<SORTN_PUTTEXTCELL>(t, txMappedTextCell);
        install<SORTN_PUTMORETEXT>(t, txMoreMappedText);
        install<SORTN_PUTFIELD>(t, txPutMappedField);
        install<SORTN_PUTVARFIELD>(t, txPutMappedVarField);
        install<SORTN_PUTMOREVARFIELD>(t, txPutMappedVarField);
        install<SORTN_VECTOROBJECT>(t, txMappedVectorObject);
    }
    install<SORTN_PUTSPECIALCHARX>(t, txPutSpecialCharX);
}

// Text is silenced by emptying its slots instead of by a flag in each routine. The break slot is
// not in the list, so breaks keep coming and installCharacterSet() can bring the text back.
void removeCharacterSet(Text* t) {
    for (WORD n : {SORTN_PUTCHAR, SORTN_PUTCHARX, SORTN_PUTSPECIALCHARX, SORTN_PUTTEXTCELL, SORTN_PUTMORETEXT,
                   SORTN_PUTFIELD, SORTN_PUTVARFIELD, SORTN_PUTMOREVARFIELD, SORTN_VECTOROBJECT})
        installRaw(t, n, nullptr);
}

// A nonzero answer stops the filter run and gives control back to the read. The cases that depend
// on overflowActive look at it before they write their own line end: a line end that just fills
// the buffer does not stop the run, and the next paragraph goes to the overflow.
WORD txPutBreak(WORD type, DWORD, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    WORD r = 0;
    switch (type) {
        case SOBREAK_PARAGRAPH:
            // A paragraph inside a table never stops the run; the row's break can.
            r = t->overflowActive && !t->inTable;
            if (!t->noText) append(t, 13);
            break;
        case SOBREAK_EOF:
            r = 1;
            // The line end of the document's end is kept even when the caller's buffer is full:
            // it waits in the overflow buffer like any other text.
            if (t->sectionType == SOSECTION_DOCUMENT && !t->noText) append(t, 13);
            t->endOfFile = true;
            break;
        case SOBREAK_SECTION:
            r = 1;
            // The read announces the next section later, not this routine from inside the filter's
            // call.
            t->sectionEnded = true;
            t->widths.clear();
            break;
        case SOBREAK_CELL:
        case SOBREAK_VECTOREND:
            r = t->overflowActive;
            break;
        case SOBREAK_RECORD:
            r = t->overflowActive;
            if (!t->noText) append(t, 13);
            t->fieldIndex = 0;
            break;
        case SOBREAK_TABLEROW:
            r = t->overflowActive;
            if (!t->noText) append(t, 13);
            break;
        case SOBREAK_TABLECELL:
            if (!t->noText) append(t, 13);
            break;
        case SOBREAK_SUBDOCBEGIN:
            // From here to the matching end, text is dropped and txSubdocPutBreak() counts the
            // levels.
            removeCharacterSet(t);
            install<SORTN_PUTBREAK>(t, txSubdocPutBreak);
            ++t->nesting;
            break;
        default:
            break;
    }
    if (r) t->stopped = true;
    return r;
}

WORD txSubdocPutBreak(WORD type, DWORD, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    if (type == SOBREAK_SUBDOCBEGIN) {
        // A sub-document inside another takes nesting from 1 to 2, and its end back to 1; only the
        // outer end reaches 0 and brings the text back.
        ++t->nesting;
    } else if (type == SOBREAK_SUBDOCEND && t->nesting > 0 && --t->nesting == 0) {
        if (!t->noText) installCharacterSet(t);
        install<SORTN_PUTBREAK>(t, txPutBreak);
    } else if (type == SOBREAK_EOF || type == SOBREAK_SECTION) {
        // A document that ends inside a sub-document still ends.
        t->nesting = 0;
        // The text routines stay out for now; the read installs them before its next run.
        install<SORTN_PUTBREAK>(t, txPutBreak);
        return txPutBreak(type, 0, u1, 0);
    }
    return 0;
}

// What the filter writes between a tag's begin and end is dropped, breaks included, so a break
// cannot stop the run inside a tag.
WORD txBeginTag(DWORD, DWORD, const DWORD*, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    removeCharacterSet(t);
    installRaw(t, SORTN_PUTBREAK, nullptr);
    return 0;
}

WORD txEndTag(DWORD, DWORD, SOUSER u1, SOUSER) {
    Text* t = textOf(u1);
    // A tag that closes inside a sub-document or a section without text must not bring the text
    // back.
    if (!t->noText && t->nesting == 0) installCharacterSet(t);
    t->nesting ? install<SORTN_PUTBREAK>(t, txSubdocPutBreak)
                    : install<SORTN_PUTBREAK>(t, txPutBreak);
    return 0;
}

// These routines stay for the whole session, apart from the break slot, which tags and
// sub-documents swap.
void installFixedSet(Text* t) {
    install<SORTN_PUTBREAK>(t, txPutBreak);
    install<SORTN_PUTSECTIONTYPE>(t, txPutSectionType);
    install<SORTN_BAILOUT>(t, txBailOut);
    install<SORTN_GETINFO>(t, txGetInfo);
    install<SORTN_BEGINTABLE>(t, txBeginTable);
    install<SORTN_ENDTABLE>(t, txEndTable);
    install<SORTN_STARTCELLINFO>(t, txStartColumnInfo);
    install<SORTN_STARTFIELDINFO>(t, txStartFieldInfo);
    install<SORTN_PUTCOLUMNINFO>(t, txPutColumnInfo);
    install<SORTN_PUTFIELDINFO>(t, txPutFieldInfo);
    install<SORTN_BEGINTAG>(t, txBeginTag);
    install<SORTN_ENDTAG>(t, txEndTag);
}

// Runs one filter call with the handle's catch target armed; false when the filter bailed out.
template <typename F>
bool caught(Text* t, F call) {
    FAHANDLEBLOCK* b = block(t);
    int token = 0;
    b->textCatch = &token;
    try {
        call(b);
    } catch (TextBail&) {
        // Cleared on both ways out, so that a bail-out outside a guarded call takes the noting
        // path of txBailOut() instead of throwing.
        block(t)->textCatch = nullptr;
        return false;
    }
    b->textCatch = nullptr;
    return true;
}

const BYTE* tableFor(WORD charSet);

SHORT openFilter(Text* t) {
    WORD result = 0, error = 0;
    t->fa = _FAOPEN(t->file, t->format, &result, &error);
    if (!t->fa) {
        switch (error) {
            case FAERR_NOFILTER: return TXERR_NOFILTER;
            case FAERR_NODLL: return TXERR_NODLL;
            case FAERR_OPENFAILED:
                switch (static_cast<SHORT>(result)) {
                    case -5: return TXERR_OPEN5;
                    case -4: return TXERR_OPEN4;
                    case -3: return TXERR_OPEN3;
                    default: return TXERR_FILTEROPEN;
                }
            default: return TXERR_FILTEROPEN;
        }
    }
    FAHANDLEBLOCK* b = block(t);
    // Must come before the filter is asked for anything, since the routines find their session
    // through this word.
    b->rtns.SetUser(reinterpret_cast<SOUSER>(t), reinterpret_cast<SOUSER>(t->fa), b->block);
    // Set before the first section: a tag's or sub-document's end may install the mapped
    // character routines while it is announced.
    t->table = tableFor(b->openInfo.charSet);
    installFixedSet(t);
    // There is no buffer yet: with a limit of 0 the first character goes straight to the overflow.
    t->target = nullptr;
    t->count = t->limit = 0;
    // The first section is announced under a live catch target, as every later filter call is.
    if (!caught(t, [](FAHANDLEBLOCK* fb) { fb->rtns.StreamSection(fb->reader, fb->block); })) {
        _FACLOSE(t->fa);
        t->fa = nullptr;
        return TXERR_ABORTED;
    }
    // Text the opening section wrote before any block was asked for waits in the overflow
    // and comes first.
    if (t->overflowActive) {
        t->pending = t->count;
        t->pendingAt = 0;
    }
    return 0;
}

// Ends a session. The filter is closed before the file it was opened on, and the handle leaves
// g_live before its memory is freed.
void freeText(Text* t) {
    if (t->fa) _FACLOSE(t->fa);
    if (t->file) t->file->Close(t->file);
    g_live.erase(t);
    delete t;
}

// Clears what one pass over the file leaves behind; file, format and readBefore outlive a rewind
// and are left alone.
void resetState(Text* t) {
    t->overflow.clear();
    t->pending = 0;
    t->pendingAt = 0;
    t->nesting = 0;
    t->overflowActive = t->sectionEnded = t->inTable = t->endOfFile = false;
    t->noText = false;
    t->sectionType = 0;
    t->columns = t->fieldIndex = 0;
    t->widths.clear();
}

// The characters of the file's character set as Windows characters.
const BYTE* tableFor(WORD charSet) {
    switch (charSet) {
        case SOCHARSET_ANSI: return nullptr;
        case SOCHARSET_MAC: return charTables().mac;
        case SOCHARSET_EBCDIC: return charTables().ebcdic;
        // Any set not named above is read as OEM.
        default: return charTables().identity;
    }
}

}  // namespace

const char* TXErrorName(SHORT code) {
    switch (code) {
        case TXERR_FILTEROPEN: return "TXERR_FILTEROPEN";
        case TXERR_OPEN3: return "TXERR_OPEN3";
        case TXERR_OPEN4: return "TXERR_OPEN4";
        case TXERR_OPEN5: return "TXERR_OPEN5";
        case TXERR_NOMEMORY: return "TXERR_NOMEMORY";
        case TXERR_LASTBLOCK: return "TXERR_LASTBLOCK";
        case TXERR_ABORTED: return "TXERR_ABORTED";
        case TXERR_NOFILTER: return "TXERR_NOFILTER";
        case TXERR_NODLL: return "TXERR_NODLL";
        case TXERR_NOFILE: return "TXERR_NOFILE";
        default: return nullptr;
    }
}

extern "C" {

SHORT KQVOPENFILEFORTEXT(HTEXT* handle, DWORD specType, LPVOID spec, DWORD) {
    if (!handle) return TXERR_NOMEMORY;
    *handle = nullptr;
    charTables();
    Text* t = new (std::nothrow) Text;
    if (!t) return TXERR_NOMEMORY;
    if (IOOPEN(&t->file, specType, spec, IOF_READ) != 0) {
        delete t;
        return TXERR_NOFILE;
    }
    WORD format = FIFORMAT_UNKNOWN;
    _FIIDHANDLE(t->file, &format);
    // An unrecognised file is not refused but read as FIFORMAT_UNKNOWNASCII.
    t->format = format == FIFORMAT_UNKNOWN ? FIFORMAT_UNKNOWNASCII : format;
    g_live.insert(t);
    SHORT r = openFilter(t);
    if (r) {
        freeText(t);
        return r;
    }
    *handle = t;
    return 0;
}

void KQVCLOSEFILEFORTEXT(HTEXT handle) {
    Text* t = static_cast<Text*>(handle);
    // A handle no longer in g_live, for example one freed by an aborted read, is ignored.
    if (g_live.count(t)) freeText(t);
}

// Answers 0 when more may follow and TXERR_LASTBLOCK with the last bytes, possibly none. After a
// bail-out it answers TXERR_ABORTED and has already freed the handle, which must not be used
// again.
SHORT KQVREADNEXTBLOCK(HTEXT handle, BYTE* buffer, DWORD size, DWORD* delivered) {
    Text* t = static_cast<Text*>(handle);
    if (delivered) *delivered = 0;
    if (!g_live.count(t) || !t->fa) return TXERR_ABORTED;
    if (!buffer || size == 0) return 0;
    t->target = buffer;
    t->count = 0;
    t->limit = size;
    bool readOn = !t->endOfFile;
    if (t->pending) {
        const BYTE* from = t->overflow.data() + t->pendingAt;
        // Waiting text that fits is copied and the filter adds behind it; larger waiting text is
        // handed out in slices without running the filter. With 10 bytes waiting and a size of 4,
        // two calls give 4 each and the third starts with the last 2.
        if (t->pending <= size) {
            std::memcpy(buffer, from, t->pending);
            t->count = t->pending;
            t->pending = 0;
            t->pendingAt = 0;
            t->overflowActive = false;
            if (t->endOfFile || t->count == size) {
                if (delivered) *delivered = t->count;
                return t->endOfFile ? TXERR_LASTBLOCK : 0;
            }
        } else {
            std::memcpy(buffer, from, size);
            t->pendingAt += size;
            t->pending -= size;
            *delivered = size;
            return 0;
        }
    }
    bool ok = true;
    if (readOn) {
        FAHANDLEBLOCK* b = block(t);
        t->table = tableFor(b->openInfo.charSet);
        ok = caught(t, [&](FAHANDLEBLOCK* fb) {
            // Left set by a read that ended at a section break; the next section has to be
            // announced before its data is read.
            if (t->sectionEnded) {
                t->sectionEnded = false;
                fb->rtns.StreamSection(fb->reader, fb->block);
            }
            // Bounded at 65536 rounds, so a filter that keeps reporting empty sections cannot hold
            // the call forever.
            for (int guard = 0; guard < 0x10000; ++guard) {
                // Installed again before each run, because the section type, a sub-document or the
                // overflow's cap may have emptied the slots.
                if (t->nesting) {
                    removeCharacterSet(t);
                    install<SORTN_PUTBREAK>(t, txSubdocPutBreak);
                } else if (t->noText) {
                    removeCharacterSet(t);
                } else {
                    installCharacterSet(t);
                }
                t->stopped = false;
                fb->rtns.StreamRead(fb->reader, fb->block);
                if (!t->stopped) t->endOfFile = true;  // the data ended without a break
                if (t->endOfFile) break;
                // Goes on into the next section only while the caller's buffer has room; otherwise
                // sectionEnded stays set for the next read.
                if (t->sectionEnded && !t->overflowActive && t->target == buffer && t->count < size) {
                    t->sectionEnded = false;
                    fb->rtns.StreamSection(fb->reader, fb->block);
                    continue;
                }
                break;
            }
        });
    }
    if (!ok) {
        freeText(t);
        return TXERR_ABORTED;
    }
    // The overflow is active only once the caller's buffer is full, so size bytes are delivered.
    // The answer is 0 even at the end of the file; a later read hands out the rest with
    // TXERR_LASTBLOCK.
    if (t->overflowActive) {
        t->pending = t->target == buffer ? 0 : t->count;
        t->pendingAt = 0;
        if (t->target == buffer) t->overflowActive = false;
        if (delivered) *delivered = size;
        if (t->pending == 0) t->overflowActive = false;
        return 0;
    }
    if (delivered) *delivered = t->count;
    return t->endOfFile ? TXERR_LASTBLOCK : 0;
}

SHORT KQVREADFIRSTBLOCK(HTEXT handle, BYTE* buffer, DWORD size, DWORD* delivered) {
    Text* t = static_cast<Text*>(handle);
    if (delivered) *delivered = 0;
    if (!g_live.count(t)) return TXERR_ABORTED;
    // The first call takes the session as it stands. Later ones close the filter, seek to 0 and
    // open it again, which also announces the first section anew; if that fails, the handle is
    // freed.
    if (t->readBefore) {
        if (t->fa) _FACLOSE(t->fa);
        t->fa = nullptr;
        t->file->Seek(t->file, 0, 0);
        resetState(t);
        SHORT r = openFilter(t);
        if (r) {
            freeText(t);
            return r;
        }
    }
    t->readBefore = true;
    return KQVREADNEXTBLOCK(handle, buffer, size, delivered);
}

WORD TXINIT() { return _FAINIT(1); }
void TXDEINIT() { _FADEINIT(); }

}  // extern "C"
