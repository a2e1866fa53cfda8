// Text chunks of document sections and the text output routines.
//
// A rebuilt text chunk must equal its first pass byte for byte. Beside the character
// counts the chunker counts text items (every call that stores or would store something
// in a chunk) from the restart state a chunk is built from; a chunk that continues a
// paragraph records how many items precede it, and skip mode drops exactly that many.
#include <cstring>

#include "chunker.h"

namespace kqchunk {

#define SELECT(u) (g = reinterpret_cast<Chunker*>(u))

extern "C" {
WORD _SOPUTCHAR(WORD, SOUSER, SOUSER);
WORD _SOPUTCHARX(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTSPECIALCHARX(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTSTRING(const BYTE*, WORD, SOUSER, SOUSER);
WORD _SOPUTCHARATTR(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTCHARHEIGHT(WORD, SOUSER, SOUSER);
WORD _SOPUTMARGINS(LONG, LONG, SOUSER, SOUSER);
WORD _SOUPDATEPAGEMARGINS(LONG, LONG, SOUSER, SOUSER);
WORD _SOPUTPARAINDENTS(LONG, LONG, LONG, SOUSER, SOUSER);
WORD _SOUPDATEPARAINDENTS(LONG, LONG, LONG, SOUSER, SOUSER);
WORD _SOPUTPARAALIGN(WORD, SOUSER, SOUSER);
WORD _SOUPDATEPARAALIGN(WORD, SOUSER, SOUSER);
WORD _SOPUTPARASPACING(WORD, LONG, LONG, LONG, SOUSER, SOUSER);
WORD _SOUPDATEPARASPACING(WORD, LONG, LONG, LONG, SOUSER, SOUSER);
WORD _SOSTARTTABSTOPS(SOUSER, SOUSER);
WORD _SOENDTABSTOPS(SOUSER, SOUSER);
WORD _SOPUTTABSTOP(const CHTABSTOP*, SOUSER, SOUSER);
WORD _SOTAGBEGIN(DWORD, SOUSER, SOUSER);
WORD _SOTAGEND(SOUSER, SOUSER);
WORD _SOPUTCHARFONTBYID(DWORD, SOUSER, SOUSER);
WORD _SOPUTCHARFONTBYNAME(WORD, const char*, SOUSER, SOUSER);
WORD _SOGOTOPOSITION(const BYTE*, SOUSER, SOUSER);
WORD _SODRAWLINE(const BYTE*, DWORD, WORD, LONG, LONG, SOUSER, SOUSER);
WORD _SOPUTGRAPHICOBJECT(const BYTE*, SOUSER, SOUSER);
WORD _SOBEGINTABLE(SOUSER, SOUSER);
WORD _SOENDTABLE(SOUSER, SOUSER);
WORD _SOBEGINTABLEAGAIN(SOUSER, SOUSER);
WORD _SOENDTABLEAGAIN(SOUSER, SOUSER);
WORD _SOPUTTABLEROWFORMAT(LONG, WORD, WORD, WORD, WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTTABLECELLINFO(const BYTE*, SOUSER, SOUSER);
WORD _SOSTARTFONTTABLE(SOUSER, SOUSER);
WORD _SOPUTFONTTABLEENTRY(DWORD, WORD, const char*, SOUSER, SOUSER);
WORD _SOENDFONTTABLE(SOUSER, SOUSER);
WORD _SOPUTSECTIONNAME(const char*, SOUSER, SOUSER);
WORD _SOSETDATEBASE(DWORD, WORD, SOUSER, SOUSER);
WORD _SOSTARTHDRINFO(SOUSER, SOUSER);
WORD _SOENDHDRINFO(SOUSER, SOUSER);
WORD _SOPUTHDRENTRY(const char*, const char*, WORD, SOUSER, SOUSER);
WORD _SOBEGINTAG(DWORD, DWORD, const DWORD*, SOUSER, SOUSER);
WORD _SOENDTAG(DWORD, DWORD, SOUSER, SOUSER);
WORD _SOBEGINSKIPTAG(DWORD, DWORD, const DWORD*, SOUSER, SOUSER);
WORD _SOENDSKIPTAG(DWORD, DWORD, SOUSER, SOUSER);
WORD _SOPUTDPCHAR(WORD, SOUSER, SOUSER);
WORD _SOPUTDPCHARX(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTDPSPECIALCHARX(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTDPBREAK(WORD, DWORD, SOUSER, SOUSER);
WORD _SODUMMYBREAK(WORD, DWORD, SOUSER, SOUSER);
WORD _SOSUBDOCPUTBREAK(WORD, DWORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDCHAR(WORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDCHARX(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDSTRING(const BYTE*, WORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDCHARATTR(WORD, WORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDCHARHEIGHT(WORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDBREAK(WORD, DWORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDGRAPHIC(const BYTE*, SOUSER, SOUSER);
WORD _SOPUTDELETEDGOTO(const BYTE*, SOUSER, SOUSER);
WORD _SOPUTDELETEDTAGEND(SOUSER, SOUSER);
WORD _SOPUTDELETEDBEGINTABLE(SOUSER, SOUSER);
WORD _SOPUTDELETEDENDTABLE(SOUSER, SOUSER);
WORD _SOPUTDELETEDLINE(const BYTE*, DWORD, WORD, LONG, LONG, SOUSER, SOUSER);
WORD _SOPUTDELETEDFONTID(DWORD, SOUSER, SOUSER);
WORD _SOPUTDELETEDFONTNAME(WORD, const char*, SOUSER, SOUSER);
WORD _SOPUTDELETEDTAG(DWORD, SOUSER, SOUSER);
}

// ---- Writing ---------------------------------------------------------------------------

static void endToken(WORD at) {
    g->buf[at] = 0xFF;
    g->buf[at + 1] = CHTK_ENDOFTEXT;
}

static void resetParagraph() {
    g->text.paraStart = g->off;
    g->text.inserted = 0;
    g->text.alignOff = g->text.indentsOff = g->text.spacingOff = g->text.marginsOff = g->text.tabOff = -1;
    g->text.tabSlots = g->text.tabUsed = 0;
}

static void installParagraphRoutines() {
    if (!g->text.paraRoutines) {
        for (WORD n : {SORTN_PUTMARGINS, SORTN_PUTPARAINDENTS, SORTN_PUTPARASPACING, SORTN_PUTPARAALIGN,
                       SORTN_STARTTABSTOPS, SORTN_PUTTABSTOP})
            removeRoutine(n);
        return;
    }
    g->text.alignOff >= 0 ? install<SORTN_PUTPARAALIGN>(_SOUPDATEPARAALIGN)
                     : install<SORTN_PUTPARAALIGN>(_SOPUTPARAALIGN);
    g->text.indentsOff >= 0 ? install<SORTN_PUTPARAINDENTS>(_SOUPDATEPARAINDENTS)
                       : install<SORTN_PUTPARAINDENTS>(_SOPUTPARAINDENTS);
    g->text.spacingOff >= 0 ? install<SORTN_PUTPARASPACING>(_SOUPDATEPARASPACING)
                       : install<SORTN_PUTPARASPACING>(_SOPUTPARASPACING);
    g->text.marginsOff >= 0 ? install<SORTN_PUTMARGINS>(_SOUPDATEPAGEMARGINS)
                       : install<SORTN_PUTMARGINS>(_SOPUTMARGINS);
    install<SORTN_STARTTABSTOPS>(_SOSTARTTABSTOPS);
    install<SORTN_PUTTABSTOP>(_SOPUTTABSTOP);
}

static void installTableRoutines() {
    bool inTable = g->mode & kInTable;
    if (inTable) {
        removeRoutine(SORTN_BEGINTABLE);
        if (producing()) {
            install<SORTN_ENDTABLE>(_SOENDTABLE);
            install<SORTN_PUTTABLEROWFORMAT>(_SOPUTTABLEROWFORMAT);
            install<SORTN_PUTTABLECELLINFO>(_SOPUTTABLECELLINFO);
        } else {
            install<SORTN_ENDTABLE>(_SOENDTABLEAGAIN);
            removeRoutine(SORTN_PUTTABLEROWFORMAT);
            removeRoutine(SORTN_PUTTABLECELLINFO);
        }
    } else {
        producing() ? install<SORTN_BEGINTABLE>(_SOBEGINTABLE)
                    : install<SORTN_BEGINTABLE>(_SOBEGINTABLEAGAIN);
        for (WORD n : {SORTN_ENDTABLE, SORTN_PUTTABLEROWFORMAT, SORTN_PUTTABLECELLINFO}) removeRoutine(n);
    }
}

void installTextSet() {
    install<SORTN_PUTCHAR>(_SOPUTCHAR);
    install<SORTN_PUTCHARX>(_SOPUTCHARX);
    install<SORTN_PUTSPECIALCHARX>(_SOPUTSPECIALCHARX);
    install<SORTN_PUTSTRING>(_SOPUTSTRING);
    install<SORTN_PUTCHARATTR>(_SOPUTCHARATTR);
    install<SORTN_PUTCHARHEIGHT>(_SOPUTCHARHEIGHT);
    install<SORTN_PUTBREAK>(_SOPUTBREAK);
    install<SORTN_ENDTABSTOPS>(_SOENDTABSTOPS);
    removeRoutine(SORTN_RESERVED12);
    install<SORTN_TAGBEGIN>(_SOTAGBEGIN);
    install<SORTN_TAGEND>(_SOTAGEND);
    install<SORTN_PUTCHARFONTBYID>(_SOPUTCHARFONTBYID);
    install<SORTN_PUTCHARFONTBYNAME>(_SOPUTCHARFONTBYNAME);
    install<SORTN_GOTOPOSITION>(_SOGOTOPOSITION);
    install<SORTN_DRAWLINE>(_SODRAWLINE);
    installParagraphRoutines();
    installTableRoutines();
    install<SORTN_PUTGRAPHICOBJECT>(_SOPUTGRAPHICOBJECT);
}

void removeTextSet() {
    for (WORD n = SORTN_PUTCHAR; n <= SORTN_PUTBREAK; ++n) removeRoutine(n);
    for (WORD n : {SORTN_TAGBEGIN, SORTN_TAGEND, SORTN_PUTSTRING, SORTN_PUTCHARFONTBYID,
                   SORTN_PUTCHARFONTBYNAME, SORTN_PUTPARASPACING})
        removeRoutine(n);
    for (WORD n = SORTN_BEGINTABLE; n <= SORTN_DRAWLINE; ++n) removeRoutine(n);
}

static void installSkipSet() {
    install<SORTN_PUTCHAR>(_SOPUTDELETEDCHAR);
    install<SORTN_PUTCHARX>(_SOPUTDELETEDCHARX);
    install<SORTN_PUTSPECIALCHARX>(_SOPUTDELETEDCHARX);
    install<SORTN_PUTSTRING>(_SOPUTDELETEDSTRING);
    install<SORTN_PUTCHARHEIGHT>(_SOPUTDELETEDCHARHEIGHT);
    install<SORTN_PUTCHARATTR>(_SOPUTDELETEDCHARATTR);
    install<SORTN_PUTBREAK>(_SOPUTDELETEDBREAK);
    install<SORTN_PUTCHARFONTBYID>(_SOPUTDELETEDFONTID);
    install<SORTN_PUTCHARFONTBYNAME>(_SOPUTDELETEDFONTNAME);
    install<SORTN_GOTOPOSITION>(_SOPUTDELETEDGOTO);
    install<SORTN_DRAWLINE>(_SOPUTDELETEDLINE);
    install<SORTN_TAGBEGIN>(_SOPUTDELETEDTAG);
    install<SORTN_TAGEND>(_SOPUTDELETEDTAGEND);
    install<SORTN_PUTGRAPHICOBJECT>(_SOPUTDELETEDGRAPHIC);
    install<SORTN_BEGINTABLE>(_SOPUTDELETEDBEGINTABLE);
    install<SORTN_ENDTABLE>(_SOPUTDELETEDENDTABLE);
    removeRoutine(SORTN_PUTTABLEROWFORMAT);
    removeRoutine(SORTN_PUTTABLECELLINFO);
    for (WORD n : {SORTN_PUTMARGINS, SORTN_PUTPARAINDENTS, SORTN_PUTPARASPACING, SORTN_PUTPARAALIGN,
                   SORTN_STARTTABSTOPS, SORTN_PUTTABSTOP})
        removeRoutine(n);
}

// Writes the table-begin token a chunk starts with when it begins inside a table whose
// first row has not ended.
static void tablePrologue() {
    if ((g->mode & kInTable) && g->tbl.rowsEnded == 0 && g->off + 6 <= CHTEXTLIMIT) {
        BYTE* p = g->buf + g->off;
        p[0] = 0xFF;
        p[1] = CHTK_TABLEBEGIN;
        put16(p + 2, g->tbl.tableNo);
        put16(p + 4, 0);
        g->off += 6;
    }
}

static void takeTableState(const CHCHUNKINFO* e) {
    if (e->flags2 & CHCF2_INTABLE) {
        g->mode |= kInTable;
        g->tbl.tableNo = static_cast<WORD>(e->text.tables);
        g->tbl.rowsEnded = e->text.rowsEnded;
        g->tbl.cellsEnded = e->text.cellsEnded;
        g->tbl.rowHasFormat = e->flags2 & CHCF2_ROWFORMAT;
        g->tbl.tablesBegun = g->tbl.tableNo;
    } else {
        g->mode &= ~kInTable;
        g->tbl.tablesBegun = static_cast<WORD>(e->text.tables);
        g->tbl.tableNo = g->tbl.tablesBegun;
        g->tbl.rowsEnded = g->tbl.cellsEnded = 0;
        g->tbl.rowHasFormat = false;
    }
    g->tbl.rowCellIndex = g->tbl.cellsEnded;
}

void prepareText() {
    CHCHUNKINFO* e = current();
    CHBuildCharTable(g->charSet, g->table);
    if (producing()) {
        install<SORTN_BEGINTAG>(_SOBEGINTAG);
        removeRoutine(SORTN_ENDTAG);
    } else {
        install<SORTN_BEGINTAG>(_SOBEGINSKIPTAG);
        install<SORTN_ENDTAG>(_SOENDSKIPTAG);
    }
    if (producing() && g->chunk == 0) {
        e->text.firstChar = 0;
        e->text.restartChar = 0;
    }
    g->off = 0;
    g->text.restartOff = 0;
    g->text.haveCapture = false;
    g->depth = 0;
    g->text.inTag = false;
    g->mode &= ~(kSkip | kSkipPara);
    e->flags |= CHCF_NEWBUILT;
    resetParagraph();
    bool continues = e->flags2 & CHCF2_CONTINUES;
    if (!continues) {
        BYTE* p = g->buf;
        p[0] = 0xFF;
        p[1] = CHTK_TABSTOPS;
        put16(p + 2, 20);
        for (int i = 0; i < 20; ++i) {
            std::memset(p + 4 + 10 * i, 0, 10);
            put16(p + 4 + 10 * i, 5);
        }
        g->off = 204;
        g->text.tabOff = 0;
        g->text.tabSlots = 20;
        g->text.inserted = 204;
    }
    takeTableState(e);
    g->tbl.graphics = e->text.graphicsBefore;
    tablePrologue();
    g->text.chars = e->text.restartChar;
    g->text.items = 0;
    g->text.paraRoutines = !continues;
    installTextSet();
    if (continues && g->ext->skipItems[g->chunk] != 0) {
        g->text.skipTarget = g->ext->skipItems[g->chunk];
        g->mode |= kSkip;
        installSkipSet();
    } else if (continues) {
        g->text.chars = e->text.firstChar;
    }
}

// Leaves skip mode: the chunk's first item is next.
static void leaveSkip() {
    g->mode &= ~(kSkip | kSkipPara);
    g->text.chars = current()->text.firstChar;
    g->text.paraRoutines = false;
    resetParagraph();
    installTextSet();
}

// In skip mode: true when the item is dropped (and counted), false when it is the chunk's
// first item and must be stored.
static bool skipped() {
    if (g->text.items >= g->text.skipTarget) {
        leaveSkip();
        return false;
    }
    ++g->text.items;
    return true;
}

// Continues the text in a new chunk (the current paragraph began at or before the start of
// the chunk that is full).
static void continueInNewChunk(WORD next) {
    CHCHUNKINFO* e = current();
    endToken(g->off);
    e->text.used = g->off;
    e->text.endChar = g->text.chars;
    CHCHUNKINFO* n = entry(next);
    e = current();
    n->flags |= CHCF_NEWBUILT;
    n->flags2 |= CHCF2_CONTINUES;
    n->restartPos = e->restartPos;
    n->text.restartChar = e->text.restartChar;
    n->text.firstChar = g->text.chars;
    g->ext->skipItems[next] = g->text.items;
    GlobalUnlock(g->bufHandle);
    HGLOBAL full = g->bufHandle;
    g->bufHandle = nullptr;
    g->buf = nullptr;
    if (g->ahead.buffer == full) g->ahead.buffer = nullptr;  // the cache owns it now
    cacheFront(full, g->chunk, g->cur, g->bufSize);
    HGLOBAL h = newBuffer(CHCHUNKSIZE);
    if (!h) bail(UTBAIL_NOMEMORY);
    if (!g->ahead.buffer) g->ahead.buffer = h;
    g->chunk = next;
    n->size = CHCHUNKSIZE;
    makeCurrentBuffer(h, CHCHUNKSIZE);
    g->off = 0;
    g->text.restartOff = 0;
    g->text.paraRoutines = false;
    resetParagraph();
    n->flags |= CHCF_NEWBUILT;
    tablePrologue();
    installParagraphRoutines();
}

// Closes a full text chunk.
static void closeText() {
    CHCHUNKINFO* e = current();
    if (!producing()) {
        g->stop = true;
        e->text.used = g->off;
        endToken(g->off);
        return;
    }
    e->flags |= CHCF_COMPLETE;
    ++g->sec->completedChunks;
    g->sec->flags &= ~CHSF_NODATA;
    WORD next = appendEntry();
    e = current();
    CHCHUNKINFO* n = entry(next);
    if (g->text.restartOff > 0) {
        endToken(g->text.restartOff);
        e->text.used = g->text.restartOff;
        g->ext->restartItems[g->chunk] = g->text.restartItemCount;
        saveCapture(n);
        n->flags2 &= ~CHCF2_CONTINUES;
        e->text.endChar = g->text.restartChars;
        n->text.firstChar = n->text.restartChar = g->text.restartChars;
        n->text.graphicsBefore = g->tbl.rGraphics;
        if (g->tbl.rInTable) {
            n->flags2 |= CHCF2_INTABLE;
            n->text.tables = g->tbl.rTableNo;
            n->text.rowsEnded = g->tbl.rRowsEnded;
            n->text.cellsEnded = 0;
            if ((g->mode & kInTable) && g->tbl.tableNo == g->tbl.rTableNo && g->tbl.rowHasFormat) n->flags2 |= CHCF2_ROWFORMAT;
        } else {
            n->text.tables = g->tbl.rTablesBegun;
        }
        g->stop = true;
        return;
    }
    n->text.graphicsBefore = g->tbl.graphics;
    if (g->mode & kInTable) {
        n->flags2 |= CHCF2_INTABLE;
        n->text.tables = g->tbl.tableNo;
        n->text.rowsEnded = g->tbl.rowsEnded;
        n->text.cellsEnded = g->tbl.cellsEnded;
        if (g->tbl.rowHasFormat) n->flags2 |= CHCF2_ROWFORMAT;
    } else {
        n->text.tables = g->tbl.tablesBegun;
    }
    continueInNewChunk(next);
}

// Makes sure n more bytes fit; false when nothing may be stored.
static bool room(int n) {
    if (g->stop || !g->buf) return false;
    if (g->off + n > CHTEXTLIMIT) {
        closeText();
        if (g->stop) return false;
    }
    return true;
}

static void writeBytes(std::initializer_list<BYTE> bytes) {
    for (BYTE b : bytes) g->buf[g->off++] = b;
}

static void storeChar(WORD ch) {
    BYTE img = g->table[ch & 0xFF];
    if (img >= 2) {
        if (!room(1)) return;
        ++g->text.items;
        g->buf[g->off++] = img;
        ++g->text.chars;
    } else if (img == 1) {
        if (!room(4)) return;
        ++g->text.items;
        writeBytes({0xFF, CHTK_SPECIALCHAR, 1, SOCHAR_UNKNOWN});
        ++g->text.chars;
    } else {
        if (!room(4)) return;
        ++g->text.items;
        writeBytes({0xFF, CHTK_CHARX, 1, 0xFF});
        ++g->text.chars;
    }
}

static void writeToken(BYTE type, const BYTE* args, int n) {
    if (!room(2 + n)) return;
    ++g->text.items;
    g->buf[g->off++] = 0xFF;
    g->buf[g->off++] = type;
    if (n) std::memcpy(g->buf + g->off, args, n);
    g->off += n;
}

// Inserts a paragraph token at the paragraph's insertion point; answers the offset of its
// values, or -1 when it did not fit (the chunk was closed).
static int insertToken(BYTE type, int length) {
    if (g->stop || !g->buf) return -1;
    if (g->off + length > CHTEXTLIMIT) {
        closeText();
        return -1;
    }
    WORD at = static_cast<WORD>(g->text.paraStart + g->text.inserted);
    std::memmove(g->buf + at + length, g->buf + at, g->off - at);
    g->buf[at] = 0xFF;
    g->buf[at + 1] = type;
    std::memset(g->buf + at + 2, 0, length - 2);
    g->text.inserted += length;
    g->off += length;
    return at + 2;
}

static void restartPoint() {
    captureState();
    g->text.restartOff = g->off;
    g->text.restartChars = g->text.chars;
    g->text.restartItemCount = g->text.items;
    g->tbl.rInTable = g->mode & kInTable;
    g->tbl.rTableNo = g->tbl.tableNo;
    g->tbl.rRowsEnded = g->tbl.rowsEnded;
    g->tbl.rTablesBegun = g->tbl.tablesBegun;
    g->tbl.rGraphics = g->tbl.graphics;
}

// Ends the chunk at the write offset while rebuilding; true when it ended.
static bool rebuiltEnd() {
    DWORD end = g->ext->restartItems[g->chunk];
    if (!producing() && end != 0 && g->text.items == end) {
        g->stop = true;
        current()->text.used = g->off;
        endToken(g->off);
        return true;
    }
    return false;
}

WORD textBreak(WORD type) {
    CHCHUNKINFO* e;
    switch (type) {
        case SOBREAK_PARAGRAPH:
            if (!room(3)) return g->stop ? 1 : 0;
            ++g->text.items;
            writeBytes({0xFF, CHTK_BREAK, CHBREAK_PARAGRAPH});
            ++g->text.chars;
            if (!(g->mode & kInTable) && rebuiltEnd()) return 1;
            if (!(g->mode & kInTable)) restartPoint();
            resetParagraph();
            g->text.paraRoutines = true;
            installParagraphRoutines();
            return 0;
        case SOBREAK_TABLEROW:
            if (!room(3)) return g->stop ? 1 : 0;
            ++g->text.items;
            writeBytes({0xFF, CHTK_BREAK, CHBREAK_TABLEROW});
            g->tbl.cellsEnded = 0;
            g->tbl.rowCellIndex = 0;
            ++g->tbl.rowsEnded;
            g->tbl.rowHasFormat = false;
            resetParagraph();
            g->text.paraRoutines = true;
            installParagraphRoutines();
            if (producing()) {
                if (HGLOBAL rs = g->sec->doc.rowStore) {
                    BYTE* p = static_cast<BYTE*>(GlobalLock(rs));
                    if (g->tbl.rowRecord + CHTABLEROW_HEAD <= g->sec->doc.rowStoreUsed)
                        put16(p + g->tbl.rowRecord + 12, WORD(get16(p + g->tbl.rowRecord + 12) + 1));
                    GlobalUnlock(rs);
                }
                restartPoint();
            } else if (rebuiltEnd()) {
                return 1;
            }
            return 0;
        case SOBREAK_TABLECELL:
            if (!room(3)) return 0;
            ++g->text.items;
            writeBytes({0xFF, CHTK_BREAK, CHBREAK_TABLECELL});
            ++g->text.chars;
            ++g->tbl.cellsEnded;
            resetParagraph();
            return 0;
        case SOBREAK_SECTION:
            if (producing()) {
                noteNextSection();
                g->sec->flags |= CHSF_COMPLETE;
                e = current();
                if (g->off + 2 > CHTEXTLIMIT + 2) g->off = CHTEXTLIMIT;
                e->flags |= CHCF_COMPLETE;
                ++g->sec->completedChunks;
                if (g->off > 204 || e->flags2) g->sec->flags &= ~CHSF_NODATA;
                e->text.used = g->off;
                e->text.endChar = g->text.chars;
                g->stop = true;
                endToken(g->off);
                return 1;
            }
            g->stop = true;
            current()->text.used = g->off;
            endToken(g->off);
            return 1;
        case SOBREAK_EOF:
            if (!room(3)) return 1;
            writeBytes({0xFF, CHTK_BREAK, CHBREAK_EOF});
            endToken(g->off);
            ++g->text.chars;
            e = current();
            e->text.endChar = g->text.chars;
            e->text.used = g->off;
            if (producing()) {
                if (!(e->flags & CHCF_COMPLETE)) ++g->sec->completedChunks;
                e->flags |= CHCF_COMPLETE;
                g->sec->flags |= CHSF_COMPLETE;
                if (g->off > 207 || e->flags2) g->sec->flags &= ~CHSF_NODATA;
                g->eof = true;
            }
            g->stop = true;
            return 1;
        case SOBREAK_SUBDOCBEGIN:
            removeTextSet();
            install<SORTN_PUTBREAK>(_SOSUBDOCPUTBREAK);
            ++g->depth;
            return 0;
        default:
            return 0;
    }
}

// ---- Sub-documents and skip mode ----------------------------------------------------------

static void resumeText() {
    if (g->mode & kSkip) {
        installSkipSet();
    } else {
        installTextSet();
    }
}

extern "C" {

WORD _SOSUBDOCPUTBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (type == SOBREAK_SUBDOCBEGIN) {
        ++g->depth;
    } else if (type == SOBREAK_SUBDOCEND && g->depth > 0 && --g->depth == 0) {
        resumeText();
    } else if (g->stop && (type <= 5 || type == 9 || type == 10 || type == 19)) {
        return 1;
    }
    return 0;
}

WORD _SOPUTDELETEDCHAR(WORD ch, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOPUTCHAR(ch, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDCHARX(WORD ch, WORD flags, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOPUTCHARX(ch, flags, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDCHARATTR(WORD a, WORD s, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOPUTCHARATTR(a, s, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDCHARHEIGHT(WORD h, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOPUTCHARHEIGHT(h, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDFONTID(DWORD id, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOPUTCHARFONTBYID(id, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDFONTNAME(WORD f, const char* n, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    // The font table is the section's: it grows the same way in both passes.
    if (!skipped()) return _SOPUTCHARFONTBYNAME(f, n, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDTAG(DWORD t, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOTAGBEGIN(t, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDLINE(const BYTE* p, DWORD c, WORD s, LONG w, LONG h, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SODRAWLINE(p, c, s, w, h, u1, u2);
    return 0;
}
}  // extern "C"

extern "C" {

// Skip-mode stand-ins of the items without text: each counts as one item and, when it is
// the chunk's first, is stored by its text routine.
WORD _SOPUTDELETEDGRAPHIC(const BYTE* p, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOPUTGRAPHICOBJECT(p, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDGOTO(const BYTE* p, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOGOTOPOSITION(p, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDTAGEND(SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOTAGEND(u1, u2);
    return 0;
}
WORD _SOPUTDELETEDBEGINTABLE(SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOBEGINTABLEAGAIN(u1, u2);
    return 0;
}
WORD _SOPUTDELETEDENDTABLE(SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (!skipped()) return _SOENDTABLEAGAIN(u1, u2);
    return 0;
}

WORD _SOPUTDELETEDSTRING(const BYTE* bytes, WORD count, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    for (WORD i = 0; i < count; ++i) {
        if (!(g->mode & kSkip)) return _SOPUTSTRING(bytes + i, static_cast<WORD>(count - i), u1, u2);
        if (!skipped()) return _SOPUTSTRING(bytes + i, static_cast<WORD>(count - i), u1, u2);
    }
    return 0;
}

WORD _SOPUTDELETEDBREAK(WORD type, DWORD value, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    switch (type) {
        case SOBREAK_PARAGRAPH:
        case SOBREAK_TABLEROW:
        case SOBREAK_TABLECELL:
            if (!skipped()) return _SOPUTBREAK(type, value, u1, u2);
            if (type == SOBREAK_PARAGRAPH) g->mode |= kSkipPara;
            return 0;
        case SOBREAK_SUBDOCBEGIN:
            removeTextSet();
            install<SORTN_PUTBREAK>(_SOSUBDOCPUTBREAK);
            ++g->depth;
            return 0;
        case SOBREAK_SECTION:
        case SOBREAK_EOF:
            leaveSkip();
            return _SOPUTBREAK(type, value, u1, u2);
        default:
            return 0;
    }
}

}  // extern "C"

// ---- Characters ---------------------------------------------------------------------------

extern "C" {

WORD _SOPUTCHAR(WORD ch, SOUSER u1, SOUSER) {
    SELECT(u1);
    storeChar(ch);
    return 0;
}

WORD _SOPUTCHARX(WORD ch, WORD flags, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!room(4)) return 0;
    ++g->text.items;
    BYTE img = g->table[ch & 0xFF];
    if (img == 1)
        writeBytes({0xFF, CHTK_SPECIALCHAR, BYTE(flags), SOCHAR_UNKNOWN});
    else
        writeBytes({0xFF, CHTK_CHARX, BYTE(flags), BYTE(img == 0 ? 0xFF : img)});
    if (flags & SOCHAR_COUNTS) ++g->text.chars;
    return 0;
}

WORD _SOPUTSPECIALCHARX(WORD kind, WORD flags, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!room(4)) return 0;
    ++g->text.items;
    writeBytes({0xFF, CHTK_SPECIALCHAR, BYTE(flags), BYTE(kind)});
    if (flags & SOCHAR_COUNTS) ++g->text.chars;
    return 0;
}

WORD _SOPUTSTRING(const BYTE* bytes, WORD count, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!bytes || g->stop) return 0;
    if (g->off + count > CHTEXTLIMIT) {
        closeText();
        if (g->stop) return 0;
    }
    for (WORD i = 0; i < count && !g->stop; ++i) {
        if (g->mode & kSkip) {  // the string reached the chunk's first item mid-way in skip mode
            if (skipped()) continue;
        }
        BYTE img = g->table[bytes[i]];
        if (img >= 2) {
            if (!room(1)) return 0;
            ++g->text.items;
            g->buf[g->off++] = img;
            ++g->text.chars;
        } else {
            if (!room(4)) return 0;
            ++g->text.items;
            if (img == 1)
                writeBytes({0xFF, CHTK_SPECIALCHAR, 1, SOCHAR_UNKNOWN});
            else
                writeBytes({0xFF, CHTK_CHARX, 1, 0xFF});
        }
    }
    return 0;
}

WORD _SOPUTCHARATTR(WORD attr, WORD state, SOUSER u1, SOUSER) {
    SELECT(u1);
    BYTE a[2] = {BYTE(attr), BYTE(state)};
    writeToken(CHTK_CHARATTR, a, 2);
    return 0;
}

WORD _SOPUTCHARHEIGHT(WORD height, SOUSER u1, SOUSER) {
    SELECT(u1);
    BYTE a[2];
    put16(a, height);
    writeToken(CHTK_CHARHEIGHT, a, 2);
    return 0;
}

static void dwordToken(BYTE type, DWORD value) {
    BYTE a[4];
    put32(a, value);
    writeToken(type, a, 4);
}

WORD _SOPUTCHARFONTBYID(DWORD id, SOUSER u1, SOUSER) {
    SELECT(u1);
    dwordToken(CHTK_FONTID, id);
    return 0;
}

WORD _SOTAGBEGIN(DWORD tag, SOUSER u1, SOUSER) {
    SELECT(u1);
    dwordToken(CHTK_TAGBEGIN, tag);
    return 0;
}

WORD _SOTAGEND(SOUSER u1, SOUSER) {
    SELECT(u1);
    writeToken(CHTK_TAGEND, nullptr, 0);
    return 0;
}

WORD _SOGOTOPOSITION(const BYTE* pos, SOUSER u1, SOUSER) {
    SELECT(u1);
    BYTE a[12] = {};
    if (pos) std::memcpy(a, pos, 12);
    writeToken(CHTK_GOTOPOSITION, a, 12);
    return 0;
}

WORD _SODRAWLINE(const BYTE* pos, DWORD colour, WORD shade, LONG width, LONG height, SOUSER u1, SOUSER) {
    SELECT(u1);
    BYTE a[26] = {};
    if (pos) std::memcpy(a, pos, 12);
    put32(a + 12, colour);
    put16(a + 16, shade);
    put32(a + 18, static_cast<DWORD>(width));
    put32(a + 22, static_cast<DWORD>(height));
    writeToken(CHTK_DRAWLINE, a, 26);
    return 0;
}

WORD _SOPUTGRAPHICOBJECT(const BYTE* record, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!record || !room(6)) return 0;
    DWORD size = get16(record);
    if (size < 2) return 0;
    CHSECTIONINFO* s = g->sec;
    if (producing() && g->tbl.graphics >= s->doc.graphicCount) {
        if (s->doc.graphicCount == 0) s->doc.graphicSize = size;
        if (size == s->doc.graphicSize) {
            DWORD capacity = s->doc.graphics ? GlobalSize(s->doc.graphics) / size : 0;
            if (s->doc.graphicCount >= capacity) {
                HGLOBAL n = growBlock(s->doc.graphics, (capacity + 10) * size);
                if (!n) bail(UTBAIL_NOMEMORY);
                s->doc.graphics = n;
            }
            BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.graphics));
            std::memcpy(p + s->doc.graphicCount * size, record, size);
            GlobalUnlock(s->doc.graphics);
            ++s->doc.graphicCount;
        }
    }
    dwordToken(CHTK_GRAPHICOBJECT, g->tbl.graphics++);
    return 0;
}

// ---- Paragraph formats --------------------------------------------------------------------

static void putLongs(int at, std::initializer_list<LONG> values) {
    for (LONG v : values) {
        put32(g->buf + at, static_cast<DWORD>(v));
        at += 4;
    }
}

WORD _SOPUTPARAALIGN(WORD align, SOUSER u1, SOUSER) {
    SELECT(u1);
    int at = insertToken(CHTK_PARAALIGN, 4);
    if (at < 0) return 0;
    put16(g->buf + at, align);
    g->text.alignOff = at;
    install<SORTN_PUTPARAALIGN>(_SOUPDATEPARAALIGN);
    return 0;
}
WORD _SOUPDATEPARAALIGN(WORD align, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!g->stop && g->text.alignOff >= 0) put16(g->buf + g->text.alignOff, align);
    return 0;
}
WORD _SOPUTPARAINDENTS(LONG l, LONG r, LONG f, SOUSER u1, SOUSER) {
    SELECT(u1);
    int at = insertToken(CHTK_PARAINDENTS, 14);
    if (at < 0) return 0;
    putLongs(at, {l, r, f});
    g->text.indentsOff = at;
    install<SORTN_PUTPARAINDENTS>(_SOUPDATEPARAINDENTS);
    return 0;
}
WORD _SOUPDATEPARAINDENTS(LONG l, LONG r, LONG f, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!g->stop && g->text.indentsOff >= 0) putLongs(g->text.indentsOff, {l, r, f});
    return 0;
}
WORD _SOPUTPARASPACING(WORD kind, LONG h, LONG b, LONG a, SOUSER u1, SOUSER) {
    SELECT(u1);
    int at = insertToken(CHTK_PARASPACING, 16);
    if (at < 0) return 0;
    put16(g->buf + at, kind);
    putLongs(at + 2, {h, b, a});
    g->text.spacingOff = at;
    install<SORTN_PUTPARASPACING>(_SOUPDATEPARASPACING);
    return 0;
}
WORD _SOUPDATEPARASPACING(WORD kind, LONG h, LONG b, LONG a, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!g->stop && g->text.spacingOff >= 0) {
        put16(g->buf + g->text.spacingOff, kind);
        putLongs(g->text.spacingOff + 2, {h, b, a});
    }
    return 0;
}
WORD _SOPUTMARGINS(LONG l, LONG r, SOUSER u1, SOUSER) {
    SELECT(u1);
    int at = insertToken(CHTK_MARGINS, 10);
    if (at < 0) return 0;
    putLongs(at, {l, r});
    g->text.marginsOff = at;
    install<SORTN_PUTMARGINS>(_SOUPDATEPAGEMARGINS);
    return 0;
}
WORD _SOUPDATEPAGEMARGINS(LONG l, LONG r, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!g->stop && g->text.marginsOff >= 0) putLongs(g->text.marginsOff, {l, r});
    return 0;
}

WORD _SOSTARTTABSTOPS(SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop) return 0;
    if (g->text.tabOff >= 0) {
        for (WORD i = 0; i < g->text.tabSlots; ++i) {
            BYTE* p = g->buf + g->text.tabOff + 4 + 10 * i;
            std::memset(p, 0, 10);
            put16(p, 5);
        }
        g->text.tabUsed = 0;
        return 0;
    }
    int at = insertToken(CHTK_TABSTOPS, 4);
    if (at < 0) return 0;
    g->text.tabOff = at - 2;
    g->text.tabSlots = 0;
    g->text.tabUsed = 0;
    return 0;
}

WORD _SOENDTABSTOPS(SOUSER, SOUSER) { return 0; }

WORD _SOPUTTABSTOP(const CHTABSTOP* stop, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop || !stop || g->text.tabOff < 0) return 0;
    if (g->text.tabUsed >= g->text.tabSlots) {
        if (!g->text.paraRoutines) return 0;
        if (g->off + 10 > CHTEXTLIMIT) {
            closeText();
            return 0;
        }
        int at = g->text.tabOff + 4 + 10 * g->text.tabSlots;
        std::memmove(g->buf + at + 10, g->buf + at, g->off - at);
        g->off += 10;
        g->text.inserted += 10;
        ++g->text.tabSlots;
        put16(g->buf + g->text.tabOff + 2, g->text.tabSlots);
        for (int* o : {&g->text.alignOff, &g->text.indentsOff, &g->text.spacingOff, &g->text.marginsOff})
            if (*o >= at) *o += 10;
    }
    BYTE* p = g->buf + g->text.tabOff + 4 + 10 * g->text.tabUsed++;
    put16(p, stop->type);
    put16(p + 2, stop->alignChar);
    put16(p + 4, stop->leader);
    put32(p + 6, stop->position);
    return 0;
}

// ---- Tables -------------------------------------------------------------------------------

static void enterTable() {
    g->tbl.rowsEnded = g->tbl.cellsEnded = 0;
    g->tbl.rowCellIndex = 0;
    g->tbl.rowHasFormat = false;
    g->tbl.foldCandidate = 0xFFFFFFFF;
    resetParagraph();
    g->mode |= kInTable;
    installTableRoutines();
}

WORD _SOBEGINTABLE(SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!room(6)) return 0;
    ++g->text.items;
    BYTE a[4] = {};
    put16(a, g->tbl.tablesBegun);
    g->buf[g->off++] = 0xFF;
    g->buf[g->off++] = CHTK_TABLEBEGIN;
    std::memcpy(g->buf + g->off, a, 4);
    g->off += 4;
    CHSECTIONINFO* s = g->sec;
    g->tbl.tableNo = g->tbl.tablesBegun++;
    if (producing()) {
        SectionExtra* x = g->ext;
        if (!s->doc.rowStore) {
            s->doc.rowStore = GlobalAlloc(GHND, 1024);
            s->doc.tableDir = GlobalAlloc(GHND, 20 * 8);
            if (!s->doc.rowStore || !s->doc.tableDir) bail(UTBAIL_NOMEMORY);
            s->doc.rowStoreSize = 1024;
            s->doc.tableDirCapacity = 20;
        }
        if (g->tbl.tableNo < x->tableDirCount) {
            // The same table again after a cut back: its rows are stored anew.
            BYTE* d = static_cast<BYTE*>(GlobalLock(s->doc.tableDir));
            s->doc.rowStoreUsed = get32(d + 8 * g->tbl.tableNo);
            GlobalUnlock(s->doc.tableDir);
            x->tableDirCount = static_cast<WORD>(g->tbl.tableNo + 1);
        } else {
            if (x->tableDirCount >= s->doc.tableDirCapacity) {
                HGLOBAL n = growBlock(s->doc.tableDir, DWORD(s->doc.tableDirCapacity + 20) * 8);
                if (!n) bail(UTBAIL_NOMEMORY);
                s->doc.tableDir = n;
                s->doc.tableDirCapacity += 20;
            }
            BYTE* d = static_cast<BYTE*>(GlobalLock(s->doc.tableDir));
            put32(d + 8 * x->tableDirCount, s->doc.rowStoreUsed);
            put32(d + 8 * x->tableDirCount + 4, 0);
            GlobalUnlock(s->doc.tableDir);
            ++x->tableDirCount;
        }
    }
    enterTable();
    return 0;
}

WORD _SOBEGINTABLEAGAIN(SOUSER u1, SOUSER u2) { return _SOBEGINTABLE(u1, u2); }

WORD _SOENDTABLE(SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!room(2)) return 0;
    ++g->text.items;
    writeBytes({0xFF, CHTK_TABLEEND});
    if (producing()) {
        ++g->sec->doc.tablesEnded;
        if (HGLOBAL rs = g->sec->doc.rowStore) {
            BYTE* p = static_cast<BYTE*>(GlobalLock(rs));
            if (g->tbl.rowRecord + CHTABLEROW_HEAD <= g->sec->doc.rowStoreUsed) p[g->tbl.rowRecord + 14] |= 1;
            GlobalUnlock(rs);
        }
    }
    g->mode &= ~kInTable;
    g->tbl.rowsEnded = g->tbl.cellsEnded = 0;
    g->tbl.tableNo = g->tbl.tablesBegun;
    installTableRoutines();
    return 0;
}

WORD _SOENDTABLEAGAIN(SOUSER u1, SOUSER u2) { return _SOENDTABLE(u1, u2); }

WORD _SOPUTTABLEROWFORMAT(LONG left, WORD height, WORD rule, WORD gap, WORD align, WORD cells, SOUSER u1, SOUSER) {
    SELECT(u1);
    g->tbl.rowCellIndex = 0;
    if (g->tbl.rowHasFormat || !producing()) {
        g->tbl.rowHasFormat = true;
        return 0;
    }
    g->tbl.rowHasFormat = true;
    CHSECTIONINFO* s = g->sec;
    if (!s->doc.rowStore) return 0;
    DWORD size = CHTABLEROW_HEAD + CHTABLECELL_SIZE * DWORD(cells);
    if (size > 0xFFFF) return 0;
    DWORD at = s->doc.rowStoreUsed;
    if (at + size > s->doc.rowStoreSize) {
        DWORD grow = size > 1024 ? size : 1024;
        DWORD newSize = s->doc.rowStoreSize + grow;
        DWORD boundary = (at / 0x10000 + 1) * 0x10000;
        if (at + size > boundary && newSize > boundary) {
            // No record crosses a 64 KB boundary: the previous one reaches up to it.
            if (at > 0 && g->tbl.rowRecord < at) {
                BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.rowStore));
                put16(p + g->tbl.rowRecord + 22, WORD(boundary - g->tbl.rowRecord));
                GlobalUnlock(s->doc.rowStore);
            }
            at = boundary;
            newSize = boundary + size;
        }
        HGLOBAL n = growBlock(s->doc.rowStore, newSize);
        if (!n) bail(UTBAIL_NOMEMORY);
        s->doc.rowStore = n;
        s->doc.rowStoreSize = newSize;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.rowStore));
    BYTE* r = p + at;
    std::memset(r, 0, size);
    put32(r, static_cast<DWORD>(left));
    put16(r + 4, height);
    put16(r + 6, rule);
    put16(r + 8, gap);
    put16(r + 10, align);
    put16(r + 22, WORD(size));
    put16(r + 24, cells);
    g->tbl.foldCandidate = 0xFFFFFFFF;
    if (at > 0 && g->tbl.rowsEnded > 0 && g->tbl.rowRecord < at) {
        BYTE* prev = p + g->tbl.rowRecord;
        prev[16] |= 1;
        if (get16(prev + 22) == size) g->tbl.foldCandidate = g->tbl.rowRecord;
    }
    GlobalUnlock(s->doc.rowStore);
    g->tbl.rowRecord = at;
    g->tbl.rowCells = cells;
    s->doc.rowStoreUsed = at + size;
    return 0;
}

WORD _SOPUTTABLECELLINFO(const BYTE* cell, SOUSER u1, SOUSER) {
    SELECT(u1);
    CHSECTIONINFO* s = g->sec;
    if (!cell || !producing() || !s->doc.rowStore || g->tbl.rowCellIndex >= g->tbl.rowCells) return 0;
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.rowStore));
    BYTE* r = p + g->tbl.rowRecord;
    std::memcpy(r + CHTABLEROW_HEAD + CHTABLECELL_SIZE * g->tbl.rowCellIndex++, cell, CHTABLECELL_SIZE);
    if (g->tbl.rowCellIndex == g->tbl.rowCells && g->tbl.foldCandidate != 0xFFFFFFFF) {
        BYTE* c = p + g->tbl.foldCandidate;
        DWORD size = get16(r + 22);
        std::vector<BYTE> a(c, c + size), b(r, r + size);
        put16(b.data() + 12, get16(a.data() + 12));
        a[16] &= ~1;
        b[16] &= ~1;
        if (a == b) {
            c[16] &= ~1;
            s->doc.rowStoreUsed = g->tbl.rowRecord;
            g->tbl.rowRecord = g->tbl.foldCandidate;
        }
        g->tbl.foldCandidate = 0xFFFFFFFF;
    }
    GlobalUnlock(s->doc.rowStore);
    return 0;
}

// ---- Fonts, names, headers ----------------------------------------------------------------

WORD _SOSTARTFONTTABLE(SOUSER u1, SOUSER) {
    SELECT(u1);
    CHSECTIONINFO* s = g->sec;
    if (s->fontTable) GlobalFree(s->fontTable);
    s->fontTable = GlobalAlloc(GHND, 10 * CHFONTENTRY_SIZE);
    s->fontCount = 0;
    install<SORTN_PUTFONTTABLEENTRY>(_SOPUTFONTTABLEENTRY);
    install<SORTN_ENDFONTTABLE>(_SOENDFONTTABLE);
    removeRoutine(SORTN_STARTFONTTABLE);
    return 0;
}

WORD _SOPUTFONTTABLEENTRY(DWORD id, WORD family, const char* name, SOUSER u1, SOUSER) {
    SELECT(u1);
    CHSECTIONINFO* s = g->sec;
    if (!s->fontTable) return 0;
    DWORD capacity = GlobalSize(s->fontTable) / CHFONTENTRY_SIZE;
    if (s->fontCount >= capacity) {
        HGLOBAL n = GlobalReAlloc(s->fontTable, (capacity + 10) * CHFONTENTRY_SIZE, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!n) return 0;  // the entry is dropped
        s->fontTable = n;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->fontTable)) + s->fontCount * CHFONTENTRY_SIZE;
    std::memset(p, 0, CHFONTENTRY_SIZE);
    put32(p, id);
    put16(p + 4, family);
    if (name) std::strncpy(reinterpret_cast<char*>(p + 6), name, 39);
    GlobalUnlock(s->fontTable);
    ++s->fontCount;
    return 0;
}

WORD _SOENDFONTTABLE(SOUSER u1, SOUSER) {
    SELECT(u1);
    install<SORTN_STARTFONTTABLE>(_SOSTARTFONTTABLE);
    removeRoutine(SORTN_PUTFONTTABLEENTRY);
    removeRoutine(SORTN_ENDFONTTABLE);
    return 0;
}

WORD _SOPUTCHARFONTBYNAME(WORD family, const char* name, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    if (g->stop) return 0;
    CHSECTIONINFO* s = g->sec;
    if (!s->fontTable) _SOSTARTFONTTABLE(u1, u2);
    if (!s->fontTable) return 0;
    char face[40] = {};
    if (name) std::strncpy(face, name, 39);
    DWORD id = 0;
    bool found = false;
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(s->fontTable));
    for (WORD i = 0; i < s->fontCount && !found; ++i) {
        if (std::strncmp(reinterpret_cast<const char*>(p + i * CHFONTENTRY_SIZE + 6), face, 40) == 0) {
            id = get32(p + i * CHFONTENTRY_SIZE);
            found = true;
        }
    }
    if (!found) {
        id = 0x40000000u + s->fontCount;
        for (bool clash = true; clash;) {
            clash = false;
            for (WORD i = 0; i < s->fontCount; ++i)
                if (get32(p + i * CHFONTENTRY_SIZE) == id) clash = true;
            if (clash) ++id;
        }
    }
    GlobalUnlock(s->fontTable);
    if (!found) _SOPUTFONTTABLEENTRY(id, family, face, u1, u2);
    return _SOPUTCHARFONTBYID(id, u1, u2);
}

WORD _SOPUTSECTIONNAME(const char* name, SOUSER u1, SOUSER) {
    SELECT(u1);
    mapName(g->sec->name, name);
    return 0;
}

WORD _SOSETDATEBASE(DWORD day, WORD flags, SOUSER u1, SOUSER) {
    SELECT(u1);
    g->sec->grid.dateBase = day;
    g->sec->grid.dateFlags = flags;
    return 0;
}

static void infoAppend(const void* bytes, DWORD n) {
    CHSECTIONINFO* s = g->sec;
    DWORD size = s->infoBlock ? GlobalSize(s->infoBlock) : 0;
    if (DWORD(s->infoUsed) + n > 0xFFFF) bail(UTBAIL_NOMEMORY);
    if (s->infoUsed + n > size) {
        DWORD want = (s->infoUsed + n + 511) / 512 * 512;
        HGLOBAL h = growBlock(s->infoBlock, want);
        if (!h) bail(UTBAIL_NOMEMORY);
        s->infoBlock = h;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->infoBlock));
    std::memcpy(p + s->infoUsed, bytes, n);
    GlobalUnlock(s->infoBlock);
    s->infoUsed = static_cast<WORD>(s->infoUsed + n);
}

WORD _SOSTARTHDRINFO(SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->sec->infoBlock) GlobalFree(g->sec->infoBlock);
    g->sec->infoBlock = nullptr;
    g->sec->infoCount = g->sec->infoUsed = 0;
    return 0;
}

WORD _SOENDHDRINFO(SOUSER, SOUSER) { return 0; }

WORD _SOPUTHDRENTRY(const char* name, const char* value, WORD id, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!(g->sec->flags & CHSF_FIRSTSTEP) && !producing()) return 0;
    size_t nl = name ? std::strlen(name) : 0, vl = value ? std::strlen(value) : 0;
    if (nl > 0x7FFF || vl > 0x7FFF) return 0;
    BYTE head[6];
    put16(head, id);
    put16(head + 2, WORD(nl));
    put16(head + 4, WORD(vl));
    infoAppend(head, 6);
    if (nl) infoAppend(name, DWORD(nl));
    if (vl) infoAppend(value, DWORD(vl));
    ++g->sec->infoCount;
    return 0;
}

// ---- Tagged runs --------------------------------------------------------------------------

WORD _SOBEGINTAG(DWORD, DWORD, const DWORD* tag, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!g->sec->infoBlock) {
        g->sec->infoBlock = GlobalAlloc(GHND, 512);
        if (!g->sec->infoBlock) bail(UTBAIL_NOMEMORY);
        g->sec->infoUsed = 0;
    }
    BYTE id[4];
    put32(id, tag ? *tag : 0);
    infoAppend(id, 4);
    if (g->sec->type == SOSECTION_DOCUMENT) removeTextSet();
    install<SORTN_PUTCHAR>(_SOPUTDPCHAR);
    install<SORTN_PUTCHARX>(_SOPUTDPCHARX);
    install<SORTN_PUTSPECIALCHARX>(_SOPUTDPSPECIALCHARX);
    install<SORTN_PUTBREAK>(_SOPUTDPBREAK);
    removeRoutine(SORTN_BEGINTAG);
    install<SORTN_ENDTAG>(_SOENDTAG);
    g->text.inTag = true;
    return 0;
}

WORD _SOENDTAG(DWORD, DWORD, SOUSER u1, SOUSER) {
    SELECT(u1);
    static const BYTE end[3] = {0xFF, CHTK_BREAK, CHBREAK_TAGEND};
    infoAppend(end, 3);
    ++g->sec->infoCount;
    g->text.inTag = false;
    if (g->depth > 0 || g->stop || g->sec->type != SOSECTION_DOCUMENT) {
        for (WORD n : {SORTN_PUTCHAR, SORTN_PUTCHARX, SORTN_PUTSPECIALCHARX}) removeRoutine(n);
    } else {
        installTextSet();
    }
    if (g->depth > 0)
        install<SORTN_PUTBREAK>(_SOSUBDOCPUTBREAK);
    else if (g->sec->type == SOSECTION_DOCUMENT || g->sec->type > SOSECTION_VECTOR)
        install<SORTN_PUTBREAK>(_SOPUTBREAK);
    else
        install<SORTN_PUTBREAK>(_SOPUTBREAK);
    install<SORTN_BEGINTAG>(_SOBEGINTAG);
    removeRoutine(SORTN_ENDTAG);
    return 0;
}

WORD _SOPUTDPCHAR(WORD ch, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (ch == 0) return 0;
    BYTE img = g->table[ch & 0xFF];
    if (img >= 2) {
        infoAppend(&img, 1);
    } else {
        BYTE t[4] = {0xFF, img == 1 ? CHTK_SPECIALCHAR : CHTK_CHARX, 1, BYTE(img == 1 ? SOCHAR_UNKNOWN : 0xFF)};
        infoAppend(t, 4);
    }
    return 0;
}

WORD _SOPUTDPCHARX(WORD ch, WORD flags, SOUSER u1, SOUSER) {
    SELECT(u1);
    BYTE img = g->table[ch & 0xFF];
    BYTE t[4] = {0xFF, img == 1 ? CHTK_SPECIALCHAR : CHTK_CHARX, BYTE(flags),
                 BYTE(img == 1 ? SOCHAR_UNKNOWN : img == 0 ? 0xFF : img)};
    infoAppend(t, 4);
    return 0;
}

WORD _SOPUTDPSPECIALCHARX(WORD kind, WORD flags, SOUSER u1, SOUSER) {
    SELECT(u1);
    BYTE t[4] = {0xFF, CHTK_SPECIALCHAR, BYTE(flags), BYTE(kind)};
    infoAppend(t, 4);
    return 0;
}

WORD _SOPUTDPBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (type == SOBREAK_PARAGRAPH) {
        static const BYTE t[3] = {0xFF, CHTK_BREAK, CHBREAK_PARAGRAPH};
        infoAppend(t, 3);
    }
    return 0;
}

WORD _SODUMMYBREAK(WORD, DWORD, SOUSER, SOUSER) { return 0; }

WORD _SOBEGINSKIPTAG(DWORD, DWORD, const DWORD*, SOUSER u1, SOUSER) {
    SELECT(u1);
    removeTextSet();
    install<SORTN_PUTBREAK>(_SODUMMYBREAK);
    g->text.inTag = true;
    return 0;
}

WORD _SOENDSKIPTAG(DWORD, DWORD, SOUSER u1, SOUSER) {
    SELECT(u1);
    g->text.inTag = false;
    if (g->sec->type != SOSECTION_DOCUMENT) {
        install<SORTN_PUTBREAK>(_SOPUTBREAK);
        return 0;
    }
    if (g->depth > 0) {
        install<SORTN_PUTBREAK>(_SOSUBDOCPUTBREAK);
        return 0;
    }
    resumeText();
    return 0;
}

}  // extern "C"

void installTextDeclarations() {
    install<SORTN_STARTFONTTABLE>(_SOSTARTFONTTABLE);
    install<SORTN_BEGINTABLE>(_SOBEGINTABLE);
    install<SORTN_PUTGRAPHICOBJECT>(_SOPUTGRAPHICOBJECT);
    g->sec->doc.tablesEnded = 0;
    g->sec->doc.rowStore = nullptr;
    g->sec->doc.tableDir = nullptr;
    g->sec->doc.graphicCount = 0;
    installTextSet();
}

// Routines of every section type, kept while the section's chunks are written.
void installCommonRoutines(WORD type) {
    install<SORTN_PUTSECTIONNAME>(_SOPUTSECTIONNAME);
    install<SORTN_SETDATEBASE>(_SOSETDATEBASE);
    install<SORTN_STARTHDRINFO>(_SOSTARTHDRINFO);
    install<SORTN_ENDHDRINFO>(_SOENDHDRINFO);
    install<SORTN_PUTHDRENTRY>(_SOPUTHDRENTRY);
    if (type == SOSECTION_DOCUMENT) install<SORTN_STARTFONTTABLE>(_SOSTARTFONTTABLE);
    extern void installVectorPalette();
    if (type == SOSECTION_VECTOR) installVectorPalette();
}

// The routines of a section's type, installed when the type is declared.
void installSectionRoutines(WORD type) {
    installCommonRoutines(type);
    extern void installRecordDeclarations(WORD type);
    if (type == SOSECTION_DOCUMENT)
        installTextDeclarations();
    else
        installRecordDeclarations(type);
}

}  // namespace kqchunk
