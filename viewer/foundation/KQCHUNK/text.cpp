// Text chunks of document sections and the text output routines.
//
// A rebuilt text chunk must equal its first pass byte for byte. Beside the character
// counts the chunker counts text items (every call that stores or would store something
// in a chunk) from the restart state a chunk is built from; a chunk that continues a
// paragraph records how many items precede it, and skip mode drops exactly that many.
#include <cstring>

#include "chunker.h"

namespace kqchunk {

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

static void endToken(Chunker& ck, WORD at) {
    // The token goes at the given offset without moving ck.off, so text.used leaves it out. ck.off
    // can be as high as CHTEXTLIMIT when this runs, so a chunk buffer needs two bytes beyond that
    // limit.
    ck.buf[at] = 0xFF;
    ck.buf[at + 1] = CHTK_ENDOFTEXT;
}

// Makes the write offset the start of a new paragraph. An offset of -1 means that the paragraph
// has no token of that kind yet. The offsets of the paragraph before must not survive this, or an
// update would overwrite values in the wrong paragraph.
static void resetParagraph(Chunker& ck) {
    ck.text.paraStart = ck.off;
    ck.text.inserted = 0;
    ck.text.alignOff = ck.text.indentsOff = ck.text.spacingOff = ck.text.marginsOff = ck.text.tabOff = -1;
    ck.text.tabSlots = ck.text.tabUsed = 0;
}

// Chooses the paragraph routines from the state of the current paragraph. A token offset of 0 or
// more picks the updating routine, which overwrites the token's values, and -1 picks the one that
// inserts a token. With paraRoutines false, as at the start of a chunk that continues a paragraph,
// all six are removed and paragraph formats are not taken.
static void installParagraphRoutines(Chunker& ck) {
    if (!ck.text.paraRoutines) {
        for (WORD n : {SORTN_PUTMARGINS, SORTN_PUTPARAINDENTS, SORTN_PUTPARASPACING, SORTN_PUTPARAALIGN,
                       SORTN_STARTTABSTOPS, SORTN_PUTTABSTOP})
            removeRoutine(ck, n);
        return;
    }
    ck.text.alignOff >= 0 ? install<SORTN_PUTPARAALIGN>(ck, _SOUPDATEPARAALIGN)
                     : install<SORTN_PUTPARAALIGN>(ck, _SOPUTPARAALIGN);
    ck.text.indentsOff >= 0 ? install<SORTN_PUTPARAINDENTS>(ck, _SOUPDATEPARAINDENTS)
                       : install<SORTN_PUTPARAINDENTS>(ck, _SOPUTPARAINDENTS);
    ck.text.spacingOff >= 0 ? install<SORTN_PUTPARASPACING>(ck, _SOUPDATEPARASPACING)
                       : install<SORTN_PUTPARASPACING>(ck, _SOPUTPARASPACING);
    ck.text.marginsOff >= 0 ? install<SORTN_PUTMARGINS>(ck, _SOUPDATEPAGEMARGINS)
                       : install<SORTN_PUTMARGINS>(ck, _SOPUTMARGINS);
    install<SORTN_STARTTABSTOPS>(ck, _SOSTARTTABSTOPS);
    install<SORTN_PUTTABSTOP>(ck, _SOPUTTABSTOP);
}

// Reads the kInTable bit, so callers change the bit before they call this. It offers the end
// routine inside a table and the begin routine outside, not both. When a chunk is rebuilt the row
// and cell format routines are removed, since only the producing pass writes the row store.
static void installTableRoutines(Chunker& ck) {
    bool inTable = ck.mode & kInTable;
    if (inTable) {
        removeRoutine(ck, SORTN_BEGINTABLE);
        if (producing(ck)) {
            install<SORTN_ENDTABLE>(ck, _SOENDTABLE);
            install<SORTN_PUTTABLEROWFORMAT>(ck, _SOPUTTABLEROWFORMAT);
            install<SORTN_PUTTABLECELLINFO>(ck, _SOPUTTABLECELLINFO);
        } else {
            install<SORTN_ENDTABLE>(ck, _SOENDTABLEAGAIN);
            removeRoutine(ck, SORTN_PUTTABLEROWFORMAT);
            removeRoutine(ck, SORTN_PUTTABLECELLINFO);
        }
    } else {
        producing(ck) ? install<SORTN_BEGINTABLE>(ck, _SOBEGINTABLE)
                    : install<SORTN_BEGINTABLE>(ck, _SOBEGINTABLEAGAIN);
        for (WORD n : {SORTN_ENDTABLE, SORTN_PUTTABLEROWFORMAT, SORTN_PUTTABLECELLINFO}) removeRoutine(ck, n);
    }
}

// Installs the routines that write straight into the chunk. Which paragraph and table routines go
// in depends on text.paraRoutines, the token offsets and kInTable, so these have to be set before
// the call.
void installTextSet(Chunker& ck) {
    install<SORTN_PUTCHAR>(ck, _SOPUTCHAR);
    install<SORTN_PUTCHARX>(ck, _SOPUTCHARX);
    install<SORTN_PUTSPECIALCHARX>(ck, _SOPUTSPECIALCHARX);
    install<SORTN_PUTSTRING>(ck, _SOPUTSTRING);
    install<SORTN_PUTCHARATTR>(ck, _SOPUTCHARATTR);
    install<SORTN_PUTCHARHEIGHT>(ck, _SOPUTCHARHEIGHT);
    install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
    install<SORTN_ENDTABSTOPS>(ck, _SOENDTABSTOPS);
    removeRoutine(ck, SORTN_RESERVED12);
    install<SORTN_TAGBEGIN>(ck, _SOTAGBEGIN);
    install<SORTN_TAGEND>(ck, _SOTAGEND);
    install<SORTN_PUTCHARFONTBYID>(ck, _SOPUTCHARFONTBYID);
    install<SORTN_PUTCHARFONTBYNAME>(ck, _SOPUTCHARFONTBYNAME);
    install<SORTN_GOTOPOSITION>(ck, _SOGOTOPOSITION);
    install<SORTN_DRAWLINE>(ck, _SODRAWLINE);
    installParagraphRoutines(ck);
    installTableRoutines(ck);
    install<SORTN_PUTGRAPHICOBJECT>(ck, _SOPUTGRAPHICOBJECT);
}

void removeTextSet(Chunker& ck) {
    // The two loops with bounds take in every routine number between their ends, so a number added
    // inside either range is removed as well.
    for (WORD n = SORTN_PUTCHAR; n <= SORTN_PUTBREAK; ++n) removeRoutine(ck, n);
    for (WORD n : {SORTN_TAGBEGIN, SORTN_TAGEND, SORTN_PUTSTRING, SORTN_PUTCHARFONTBYID,
                   SORTN_PUTCHARFONTBYNAME, SORTN_PUTPARASPACING})
        removeRoutine(ck, n);
    for (WORD n = SORTN_BEGINTABLE; n <= SORTN_DRAWLINE; ++n) removeRoutine(ck, n);
}

// Puts counting routines in place of the storing ones for the stretch between the restart state
// and the chunk's first item. Paragraph, row and cell formats are removed instead of counted: the
// first pass does not add them to text.items, so counting them here would end the skip too early.
static void installSkipSet(Chunker& ck) {
    install<SORTN_PUTCHAR>(ck, _SOPUTDELETEDCHAR);
    install<SORTN_PUTCHARX>(ck, _SOPUTDELETEDCHARX);
    install<SORTN_PUTSPECIALCHARX>(ck, _SOPUTDELETEDCHARX);
    install<SORTN_PUTSTRING>(ck, _SOPUTDELETEDSTRING);
    install<SORTN_PUTCHARHEIGHT>(ck, _SOPUTDELETEDCHARHEIGHT);
    install<SORTN_PUTCHARATTR>(ck, _SOPUTDELETEDCHARATTR);
    install<SORTN_PUTBREAK>(ck, _SOPUTDELETEDBREAK);
    install<SORTN_PUTCHARFONTBYID>(ck, _SOPUTDELETEDFONTID);
    install<SORTN_PUTCHARFONTBYNAME>(ck, _SOPUTDELETEDFONTNAME);
    install<SORTN_GOTOPOSITION>(ck, _SOPUTDELETEDGOTO);
    install<SORTN_DRAWLINE>(ck, _SOPUTDELETEDLINE);
    install<SORTN_TAGBEGIN>(ck, _SOPUTDELETEDTAG);
    install<SORTN_TAGEND>(ck, _SOPUTDELETEDTAGEND);
    install<SORTN_PUTGRAPHICOBJECT>(ck, _SOPUTDELETEDGRAPHIC);
    install<SORTN_BEGINTABLE>(ck, _SOPUTDELETEDBEGINTABLE);
    install<SORTN_ENDTABLE>(ck, _SOPUTDELETEDENDTABLE);
    removeRoutine(ck, SORTN_PUTTABLEROWFORMAT);
    removeRoutine(ck, SORTN_PUTTABLECELLINFO);
    for (WORD n : {SORTN_PUTMARGINS, SORTN_PUTPARAINDENTS, SORTN_PUTPARASPACING, SORTN_PUTPARAALIGN,
                   SORTN_STARTTABSTOPS, SORTN_PUTTABSTOP})
        removeRoutine(ck, n);
}

// Writes the table-begin token a chunk starts with when it begins inside a table whose
// first row has not ended.
static void tablePrologue(Chunker& ck) {
    // The token is not added to text.items, as no call delivered it. Both prepareText and
    // continueInNewChunk write it, so a chunk gets the same six bytes whether it is first filled
    // or rebuilt.
    if ((ck.mode & kInTable) && ck.tbl.rowsEnded == 0 && ck.off + 6 <= CHTEXTLIMIT) {
        BYTE* p = ck.buf + ck.off;
        p[0] = 0xFF;
        p[1] = CHTK_TABLEBEGIN;
        put16(p + 2, ck.tbl.tableNo);
        put16(p + 4, 0);
        ck.off += 6;
    }
}

// Loads the table state that closeText recorded in the chunk's entry. rowHasFormat matters for a
// chunk that starts inside a row: with it set, _SOPUTTABLEROWFORMAT does not store a second record
// for that row.
static void takeTableState(Chunker& ck, const CHCHUNKINFO* e) {
    if (e->flags2 & CHCF2_INTABLE) {
        ck.mode |= kInTable;
        ck.tbl.tableNo = static_cast<WORD>(e->text.tables);
        ck.tbl.rowsEnded = e->text.rowsEnded;
        ck.tbl.cellsEnded = e->text.cellsEnded;
        ck.tbl.rowHasFormat = e->flags2 & CHCF2_ROWFORMAT;
        ck.tbl.tablesBegun = ck.tbl.tableNo;
    } else {
        ck.mode &= ~kInTable;
        ck.tbl.tablesBegun = static_cast<WORD>(e->text.tables);
        ck.tbl.tableNo = ck.tbl.tablesBegun;
        ck.tbl.rowsEnded = ck.tbl.cellsEnded = 0;
        ck.tbl.rowHasFormat = false;
    }
    // Cell formats carry on behind the cells that have ended: with cellsEnded 2 the next one goes
    // to cell index 2, unless a row format sets the index back to 0.
    ck.tbl.rowCellIndex = ck.tbl.cellsEnded;
}

// Starts the chunk ck.chunk from the restart state in its entry. The order matters: resetParagraph
// clears tabOff, so it runs before the tab-stop token is recorded, and takeTableState runs before
// tablePrologue and installTextSet, which read the table state. A chunk that begins a paragraph
// stores at once; one that continues a paragraph first drops the items in front of it.
void prepareText(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    CHBuildCharTable(ck.charSet, ck.table);
    if (producing(ck)) {
        install<SORTN_BEGINTAG>(ck, _SOBEGINTAG);
        removeRoutine(ck, SORTN_ENDTAG);
    } else {
        install<SORTN_BEGINTAG>(ck, _SOBEGINSKIPTAG);
        install<SORTN_ENDTAG>(ck, _SOENDSKIPTAG);
    }
    if (producing(ck) && ck.chunk == 0) {
        e->text.firstChar = 0;
        e->text.restartChar = 0;
    }
    ck.off = 0;
    ck.text.restartOff = 0;
    ck.text.haveCapture = false;
    ck.depth = 0;
    ck.text.inTag = false;
    ck.mode &= ~(kSkip | kSkipPara);
    e->flags |= CHCF_NEWBUILT;
    resetParagraph(ck);
    bool continues = e->flags2 & CHCF2_CONTINUES;
    if (!continues) {
        BYTE* p = ck.buf;
        p[0] = 0xFF;
        p[1] = CHTK_TABSTOPS;
        // Twenty slots of 10 bytes behind a 4-byte head make 4 + 20 * 10 = 204 bytes. Reserving
        // them lets the paragraph's first twenty tab stops be filled in without moving text.
        // text.inserted becomes 204 as well, so that later paragraph tokens go behind this one.
        put16(p + 2, 20);
        for (int i = 0; i < 20; ++i) {
            std::memset(p + 4 + 10 * i, 0, 10);
            put16(p + 4 + 10 * i, 5);
        }
        ck.off = 204;
        ck.text.tabOff = 0;
        ck.text.tabSlots = 20;
        ck.text.inserted = 204;
    }
    takeTableState(ck, e);
    ck.tbl.graphics = e->text.graphicsBefore;
    tablePrologue(ck);
    // restartChar belongs to the restart state. A chunk that continues a paragraph begins further
    // on, at firstChar, which is set below when nothing is to be dropped and by leaveSkip
    // otherwise.
    ck.text.chars = e->text.restartChar;
    ck.text.items = 0;
    ck.text.paraRoutines = !continues;
    installTextSet(ck);
    if (continues && ck.ext->skipItems[ck.chunk] != 0) {
        ck.text.skipTarget = ck.ext->skipItems[ck.chunk];
        ck.mode |= kSkip;
        installSkipSet(ck);
    } else if (continues) {
        ck.text.chars = e->text.firstChar;
    }
}

// Leaves skip mode: the chunk's first item is next.
static void leaveSkip(Chunker& ck) {
    // The chunk starts in the middle of a paragraph, so paraRoutines is false and installTextSet
    // leaves the paragraph routines out until a later paragraph or row end. continueInNewChunk
    // left them out at the same place in the first pass.
    ck.mode &= ~(kSkip | kSkipPara);
    ck.text.chars = current(ck)->text.firstChar;
    ck.text.paraRoutines = false;
    resetParagraph(ck);
    installTextSet(ck);
}

// In skip mode: true when the item is dropped (and counted), false when it is the chunk's
// first item and must be stored.
static bool skipped(Chunker& ck) {
    // With a target of 300 the first 300 items are dropped, and the next one finds items at 300
    // and switches to the text set. That item is not counted here, because the routine that stores
    // it counts it; counting it twice would make rebuiltEnd miss its mark.
    if (ck.text.items >= ck.text.skipTarget) {
        leaveSkip(ck);
        return false;
    }
    ++ck.text.items;
    return true;
}

// Continues the text in a new chunk (the current paragraph began at or before the start of
// the chunk that is full).
static void continueInNewChunk(Chunker& ck, WORD next) {
    // The new chunk shares the restart state of the full one, and text.items is not set back. If
    // chunk 4 fills after 900 items, skipItems[5] is 900; if chunk 5 then fills in the same
    // paragraph at 1700, skipItems[6] is 1700, still counted from the same state.
    CHCHUNKINFO* e = current(ck);
    endToken(ck, ck.off);
    e->text.used = ck.off;
    e->text.endChar = ck.text.chars;
    CHCHUNKINFO* n = entry(ck, next);
    e = current(ck);
    n->flags |= CHCF_NEWBUILT;
    n->flags2 |= CHCF2_CONTINUES;
    n->restartPos = e->restartPos;
    n->text.restartChar = e->text.restartChar;
    n->text.firstChar = ck.text.chars;
    ck.ext->skipItems[next] = ck.text.items;
    GlobalUnlock(ck.bufHandle);
    HGLOBAL full = ck.bufHandle;
    // Cleared before newBuffer, which can fail: the full buffer goes to the cache and must not
    // stay behind as the one being written.
    ck.bufHandle = nullptr;
    ck.buf = nullptr;
    if (ck.ahead.buffer == full) ck.ahead.buffer = nullptr;  // the cache owns it now
    // ck.chunk still names the full chunk here, so this call has to come before ck.chunk is set to
    // next.
    cacheFront(ck, full, ck.chunk, ck.cur, ck.bufSize);
    HGLOBAL h = newBuffer(CHCHUNKSIZE);
    if (!h) bail(ck, UTBAIL_NOMEMORY);
    if (!ck.ahead.buffer) ck.ahead.buffer = h;
    ck.chunk = next;
    n->size = CHCHUNKSIZE;
    makeCurrentBuffer(ck, h, CHCHUNKSIZE);
    ck.off = 0;
    ck.text.restartOff = 0;
    ck.text.paraRoutines = false;
    resetParagraph(ck);
    n->flags |= CHCF_NEWBUILT;
    tablePrologue(ck);
    installParagraphRoutines(ck);
}

// Closes a full text chunk.
static void closeText(Chunker& ck) {
    // Has three outcomes. A rebuilt chunk simply ends. In the producing pass a chunk with a
    // restart point is cut back to it and ck.stop is set, so what followed that point has to be
    // delivered again. Without a restart point the text runs on in a new chunk and ck.stop stays
    // false. Callers therefore have to test ck.stop afterwards, and must not keep offsets from
    // before the call.
    CHCHUNKINFO* e = current(ck);
    if (!producing(ck)) {
        ck.stop = true;
        e->text.used = ck.off;
        endToken(ck, ck.off);
        return;
    }
    e->flags |= CHCF_COMPLETE;
    ++ck.sec->completedChunks;
    ck.sec->flags &= ~CHSF_NODATA;
    WORD next = appendEntry(ck);
    e = current(ck);
    CHCHUNKINFO* n = entry(ck, next);
    if (ck.text.restartOff > 0) {
        // With the restart point at offset 3000 and the write offset at 3900, the last 900 bytes
        // are given up: used becomes 3000 and the end token overwrites what came next.
        // restartItems lets a rebuild stop after the same item.
        endToken(ck, ck.text.restartOff);
        e->text.used = ck.text.restartOff;
        ck.ext->restartItems[ck.chunk] = ck.text.restartItemCount;
        saveCapture(ck, n);
        n->flags2 &= ~CHCF2_CONTINUES;
        e->text.endChar = ck.text.restartChars;
        // The next chunk gets the counts saved at the restart point, not the current ones, since
        // everything after that point comes again and is counted again.
        n->text.firstChar = n->text.restartChar = ck.text.restartChars;
        n->text.graphicsBefore = ck.tbl.rGraphics;
        if (ck.tbl.rInTable) {
            n->flags2 |= CHCF2_INTABLE;
            n->text.tables = ck.tbl.rTableNo;
            n->text.rowsEnded = ck.tbl.rRowsEnded;
            // In a table a restart point is taken at a row end only, so no cell of the following
            // row has ended there.
            n->text.cellsEnded = 0;
            // The row after the restart point may already have its record in the row store.
            // Passing the flag on keeps a second record from being stored when the row is
            // delivered again.
            if ((ck.mode & kInTable) && ck.tbl.tableNo == ck.tbl.rTableNo && ck.tbl.rowHasFormat) n->flags2 |= CHCF2_ROWFORMAT;
        } else {
            n->text.tables = ck.tbl.rTablesBegun;
        }
        ck.stop = true;
        return;
    }
    // The text goes on without a cut, so the next entry gets the table state of this very moment,
    // which may lie in the middle of a row.
    n->text.graphicsBefore = ck.tbl.graphics;
    if (ck.mode & kInTable) {
        n->flags2 |= CHCF2_INTABLE;
        n->text.tables = ck.tbl.tableNo;
        n->text.rowsEnded = ck.tbl.rowsEnded;
        n->text.cellsEnded = ck.tbl.cellsEnded;
        if (ck.tbl.rowHasFormat) n->flags2 |= CHCF2_ROWFORMAT;
    } else {
        n->text.tables = ck.tbl.tablesBegun;
    }
    continueInNewChunk(ck, next);
}

// Makes sure n more bytes fit; false when nothing may be stored.
static bool room(Chunker& ck, int n) {
    // Can replace ck.buf and move ck.off and ck.chunk: when a full chunk is continued in a new
    // one, the call still succeeds. Callers count their item only after it. An item that opens a
    // new chunk is thus left out of the skipItems count recorded for that chunk, which makes it
    // the first one stored on a rebuild.
    if (ck.stop || !ck.buf) return false;
    if (ck.off + n > CHTEXTLIMIT) {
        closeText(ck);
        if (ck.stop) return false;
    }
    return true;
}

static void writeBytes(Chunker& ck, std::initializer_list<BYTE> bytes) {
    for (BYTE b : bytes) ck.buf[ck.off++] = b;
}

// Only the low byte of ch is looked up. An image of 2 or more is stored as it is, so 0x41 takes
// one byte. Image 1 becomes a four-byte token for an unknown character, and image 0 a CHTK_CHARX
// token with the value 0xFF, because a bare 0xFF would read as the start of a token. Each form is
// one item and one character.
static void storeChar(Chunker& ck, WORD ch) {
    BYTE img = ck.table[ch & 0xFF];
    if (img >= 2) {
        if (!room(ck, 1)) return;
        ++ck.text.items;
        ck.buf[ck.off++] = img;
        ++ck.text.chars;
    } else if (img == 1) {
        if (!room(ck, 4)) return;
        ++ck.text.items;
        writeBytes(ck, {0xFF, CHTK_SPECIALCHAR, 1, SOCHAR_UNKNOWN});
        ++ck.text.chars;
    } else {
        if (!room(ck, 4)) return;
        ++ck.text.items;
        writeBytes(ck, {0xFF, CHTK_CHARX, 1, 0xFF});
        ++ck.text.chars;
    }
}

// Here n leaves out the two head bytes. The whole token is reserved in one step, so it is not
// divided between two chunks, and it counts as one item whatever its length.
static void writeToken(Chunker& ck, BYTE type, const BYTE* args, int n) {
    if (!room(ck, 2 + n)) return;
    ++ck.text.items;
    ck.buf[ck.off++] = 0xFF;
    ck.buf[ck.off++] = type;
    if (n) std::memcpy(ck.buf + ck.off, args, n);
    ck.off += n;
}

// Inserts a paragraph token at the paragraph's insertion point; answers the offset of its
// values, or -1 when it did not fit (the chunk was closed).
static int insertToken(Chunker& ck, BYTE type, int length) {
    // The length includes the two head bytes. With paraStart 300, inserted 14, ck.off 350 and
    // length 4, the token goes to 314, the 36 bytes from there on move up by 4, and 316 is
    // returned. Tokens inserted earlier lie below that point, so their recorded offsets stay
    // right. No item is counted, because skip mode removes the routines that come here.
    if (ck.stop || !ck.buf) return -1;
    if (ck.off + length > CHTEXTLIMIT) {
        closeText(ck);
        return -1;
    }
    WORD at = static_cast<WORD>(ck.text.paraStart + ck.text.inserted);
    std::memmove(ck.buf + at + length, ck.buf + at, ck.off - at);
    ck.buf[at] = 0xFF;
    ck.buf[at + 1] = type;
    std::memset(ck.buf + at + 2, 0, length - 2);
    ck.text.inserted += length;
    ck.off += length;
    return at + 2;
}

// Saves what closeText needs to cut the chunk back to this offset, and captures the state from
// which the next chunk is built. The counters have to include the break just stored, so textBreak
// updates them before it calls this.
static void restartPoint(Chunker& ck) {
    captureState(ck);
    ck.text.restartOff = ck.off;
    ck.text.restartChars = ck.text.chars;
    ck.text.restartItemCount = ck.text.items;
    ck.tbl.rInTable = ck.mode & kInTable;
    ck.tbl.rTableNo = ck.tbl.tableNo;
    ck.tbl.rRowsEnded = ck.tbl.rowsEnded;
    ck.tbl.rTablesBegun = ck.tbl.tablesBegun;
    ck.tbl.rGraphics = ck.tbl.graphics;
}

// Ends the chunk at the write offset while rebuilding; true when it ended.
static bool rebuiltEnd(Chunker& ck) {
    // Zero means that no cut was recorded for the chunk, which then ends at the size limit. With
    // 420 recorded, the chunk ends right after the break that brings the count to 420, even if
    // more would fit.
    DWORD end = ck.ext->restartItems[ck.chunk];
    if (!producing(ck) && end != 0 && ck.text.items == end) {
        ck.stop = true;
        current(ck)->text.used = ck.off;
        endToken(ck, ck.off);
        return true;
    }
    return false;
}

// Handles the breaks of the main text. The character and token routines answer 0 even when the
// chunk is full, so a 1 from a break is what reports that ck.stop is set.
WORD textBreak(Chunker& ck, WORD type) {
    CHCHUNKINFO* e;
    switch (type) {
        case SOBREAK_PARAGRAPH:
            if (!room(ck, 3)) return ck.stop ? 1 : 0;
            ++ck.text.items;
            writeBytes(ck, {0xFF, CHTK_BREAK, CHBREAK_PARAGRAPH});
            ++ck.text.chars;
            if (!(ck.mode & kInTable) && rebuiltEnd(ck)) return 1;
            // Inside a table a paragraph end is no restart point; there a chunk can only be cut
            // back to the end of a row.
            if (!(ck.mode & kInTable)) restartPoint(ck);
            resetParagraph(ck);
            // A new paragraph starts in this chunk, so its formats are taken again, even if the
            // chunk itself began in the middle of a paragraph.
            ck.text.paraRoutines = true;
            installParagraphRoutines(ck);
            return 0;
        case SOBREAK_TABLEROW:
            if (!room(ck, 3)) return ck.stop ? 1 : 0;
            ++ck.text.items;
            writeBytes(ck, {0xFF, CHTK_BREAK, CHBREAK_TABLEROW});
            ck.tbl.cellsEnded = 0;
            ck.tbl.rowCellIndex = 0;
            ++ck.tbl.rowsEnded;
            ck.tbl.rowHasFormat = false;
            resetParagraph(ck);
            ck.text.paraRoutines = true;
            installParagraphRoutines(ck);
            if (producing(ck)) {
                // The word at +12 of a row record counts the rows that use it. After a fold
                // rowRecord names the shared record, so three equal rows leave one record with the
                // count 3.
                if (HGLOBAL rs = ck.sec->doc.rowStore) {
                    BYTE* p = static_cast<BYTE*>(GlobalLock(rs));
                    if (ck.tbl.rowRecord + CHTABLEROW_HEAD <= ck.sec->doc.rowStoreUsed)
                        put16(p + ck.tbl.rowRecord + 12, WORD(get16(p + ck.tbl.rowRecord + 12) + 1));
                    GlobalUnlock(rs);
                }
                // Comes after the counters above are updated, because restartPoint copies them:
                // the next chunk then starts with this row counted and no cell of the following
                // one ended.
                restartPoint(ck);
            } else if (rebuiltEnd(ck)) {
                return 1;
            }
            return 0;
        case SOBREAK_TABLECELL:
            if (!room(ck, 3)) return 0;
            ++ck.text.items;
            writeBytes(ck, {0xFF, CHTK_BREAK, CHBREAK_TABLECELL});
            ++ck.text.chars;
            ++ck.tbl.cellsEnded;
            resetParagraph(ck);
            return 0;
        case SOBREAK_SECTION:
            if (producing(ck)) {
                noteNextSection(ck);
                ck.sec->flags |= CHSF_COMPLETE;
                e = current(ck);
                if (ck.off + 2 > CHTEXTLIMIT + 2) ck.off = CHTEXTLIMIT;
                e->flags |= CHCF_COMPLETE;
                ++ck.sec->completedChunks;
                // An offset of 204 is the reserved tab-stop token alone. A chunk that holds no
                // more than that and has no flags2 leaves CHSF_NODATA as it is.
                if (ck.off > 204 || e->flags2) ck.sec->flags &= ~CHSF_NODATA;
                e->text.used = ck.off;
                e->text.endChar = ck.text.chars;
                ck.stop = true;
                endToken(ck, ck.off);
                return 1;
            }
            ck.stop = true;
            current(ck)->text.used = ck.off;
            endToken(ck, ck.off);
            return 1;
        case SOBREAK_EOF:
            // If room() ends the chunk, the break is not stored and ck.eof is not set here, so the
            // end of file has to be delivered again for the chunk that follows.
            if (!room(ck, 3)) return 1;
            writeBytes(ck, {0xFF, CHTK_BREAK, CHBREAK_EOF});
            endToken(ck, ck.off);
            ++ck.text.chars;
            e = current(ck);
            e->text.endChar = ck.text.chars;
            e->text.used = ck.off;
            if (producing(ck)) {
                // The flag is tested before it is set, so that a chunk already marked complete is
                // not added to completedChunks again.
                if (!(e->flags & CHCF_COMPLETE)) ++ck.sec->completedChunks;
                e->flags |= CHCF_COMPLETE;
                ck.sec->flags |= CHSF_COMPLETE;
                // The limit is 207 here because the 3-byte break has been written behind the
                // 204-byte tab-stop token.
                if (ck.off > 207 || e->flags2) ck.sec->flags &= ~CHSF_NODATA;
                ck.eof = true;
            }
            ck.stop = true;
            return 1;
        case SOBREAK_SUBDOCBEGIN:
            // Text of a sub-document stays out of the chunk. Only a break routine remains, which
            // follows the nesting until depth is back at 0. The break is not counted as an item,
            // here or in skip mode, so the counts of both passes agree.
            removeTextSet(ck);
            install<SORTN_PUTBREAK>(ck, _SOSUBDOCPUTBREAK);
            ++ck.depth;
            return 0;
        default:
            return 0;
    }
}

// ---- Sub-documents and skip mode ----------------------------------------------------------

static void resumeText(Chunker& ck) {
    // A sub-document or tagged run can lie in the stretch that is being dropped, so the set to go
    // back to depends on whether kSkip is still on.
    if (ck.mode & kSkip) {
        installSkipSet(ck);
    } else {
        installTextSet(ck);
    }
}

extern "C" {

WORD _SOSUBDOCPUTBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    // Two nested sub-documents take the depth through 1, 2, 1 and 0, and only the last end brings
    // the outer routines back. The test for a depth above 0 comes first, so an end without a begin
    // does not lower it.
    Chunker& ck = chunkerOf(u1);
    if (type == SOBREAK_SUBDOCBEGIN) {
        ++ck.depth;
    } else if (type == SOBREAK_SUBDOCEND && ck.depth > 0 && --ck.depth == 0) {
        resumeText(ck);
    } else if (ck.stop && (type <= 5 || type == 9 || type == 10 || type == 19)) {
        return 1;
    }
    return 0;
}

WORD _SOPUTDELETEDCHAR(WORD ch, SOUSER u1, SOUSER u2) {
    // When skipped() answers false it has already left skip mode and installed the text set. The
    // direct call stores this one item; those after it reach the text routines without coming
    // here.
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOPUTCHAR(ch, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDCHARX(WORD ch, WORD flags, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOPUTCHARX(ch, flags, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDCHARATTR(WORD a, WORD s, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOPUTCHARATTR(a, s, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDCHARHEIGHT(WORD h, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOPUTCHARHEIGHT(h, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDFONTID(DWORD id, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOPUTCHARFONTBYID(id, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDFONTNAME(WORD f, const char* n, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    // The font table is the section's: it grows the same way in both passes.
    if (!skipped(ck)) return _SOPUTCHARFONTBYNAME(f, n, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDTAG(DWORD t, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOTAGBEGIN(t, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDLINE(const BYTE* p, DWORD c, WORD s, LONG w, LONG h, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SODRAWLINE(p, c, s, w, h, u1, u2);
    return 0;
}
}  // extern "C"

extern "C" {

// Skip-mode stand-ins of the items without text: each counts as one item and, when it is
// the chunk's first, is stored by its text routine.
WORD _SOPUTDELETEDGRAPHIC(const BYTE* p, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOPUTGRAPHICOBJECT(p, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDGOTO(const BYTE* p, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOGOTOPOSITION(p, u1, u2);
    return 0;
}
WORD _SOPUTDELETEDTAGEND(SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOTAGEND(u1, u2);
    return 0;
}
WORD _SOPUTDELETEDBEGINTABLE(SOUSER u1, SOUSER u2) {
    // A dropped table begin or end leaves kInTable and the table counters alone. They already
    // describe the place where the chunk starts, as takeTableState loaded them from its entry.
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOBEGINTABLEAGAIN(u1, u2);
    return 0;
}
WORD _SOPUTDELETEDENDTABLE(SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    if (!skipped(ck)) return _SOENDTABLEAGAIN(u1, u2);
    return 0;
}

WORD _SOPUTDELETEDSTRING(const BYTE* bytes, WORD count, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    // Every byte of a string is an item of its own, so a chunk can start in the middle of one.
    // With 300 items counted, a target of 305 and 12 bytes, the first five are dropped and the
    // other seven go to _SOPUTSTRING in one call.
    for (WORD i = 0; i < count; ++i) {
        if (!(ck.mode & kSkip)) return _SOPUTSTRING(bytes + i, static_cast<WORD>(count - i), u1, u2);
        if (!skipped(ck)) return _SOPUTSTRING(bytes + i, static_cast<WORD>(count - i), u1, u2);
    }
    return 0;
}

WORD _SOPUTDELETEDBREAK(WORD type, DWORD value, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    switch (type) {
        case SOBREAK_PARAGRAPH:
        case SOBREAK_TABLEROW:
        case SOBREAK_TABLECELL:
            // Each of these breaks is one item, as it is in textBreak. The table counters are not
            // touched for a dropped row or cell end, since they already hold the values of the
            // chunk's start.
            if (!skipped(ck)) return _SOPUTBREAK(type, value, u1, u2);
            if (type == SOBREAK_PARAGRAPH) ck.mode |= kSkipPara;
            return 0;
        case SOBREAK_SUBDOCBEGIN:
            // kSkip stays set during the sub-document, so resumeText puts the skip set back at its
            // end and the count goes on where it was.
            removeTextSet(ck);
            install<SORTN_PUTBREAK>(ck, _SOSUBDOCPUTBREAK);
            ++ck.depth;
            return 0;
        case SOBREAK_SECTION:
        case SOBREAK_EOF:
            // The section or file ends before the target was reached. Skip mode has to be left
            // first, so that the break is handled as an end of text and the chunk gets its end
            // token.
            leaveSkip(ck);
            return _SOPUTBREAK(type, value, u1, u2);
        default:
            return 0;
    }
}

}  // extern "C"

// ---- Characters ---------------------------------------------------------------------------

extern "C" {

WORD _SOPUTCHAR(WORD ch, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    storeChar(ck, ch);
    return 0;
}

WORD _SOPUTCHARX(WORD ch, WORD flags, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Always takes four bytes, even for an image that storeChar would write as one, because the
    // token also carries the flags. The call is one item either way, but only flags with
    // SOCHAR_COUNTS add to the character count.
    if (!room(ck, 4)) return 0;
    ++ck.text.items;
    BYTE img = ck.table[ch & 0xFF];
    if (img == 1)
        writeBytes(ck, {0xFF, CHTK_SPECIALCHAR, BYTE(flags), SOCHAR_UNKNOWN});
    else
        writeBytes(ck, {0xFF, CHTK_CHARX, BYTE(flags), BYTE(img == 0 ? 0xFF : img)});
    if (flags & SOCHAR_COUNTS) ++ck.text.chars;
    return 0;
}

WORD _SOPUTSPECIALCHARX(WORD kind, WORD flags, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!room(ck, 4)) return 0;
    ++ck.text.items;
    writeBytes(ck, {0xFF, CHTK_SPECIALCHAR, BYTE(flags), BYTE(kind)});
    if (flags & SOCHAR_COUNTS) ++ck.text.chars;
    return 0;
}

WORD _SOPUTSTRING(const BYTE* bytes, WORD count, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!bytes || ck.stop) return 0;
    // This first test assumes one byte per character and moves a string that cannot fit to the
    // next chunk instead of dividing it. The loop still asks for room each time, since an image of
    // 0 or 1 needs four bytes.
    if (ck.off + count > CHTEXTLIMIT) {
        closeText(ck);
        if (ck.stop) return 0;
    }
    for (WORD i = 0; i < count && !ck.stop; ++i) {
        if (ck.mode & kSkip) {  // the string reached the chunk's first item mid-way in skip mode
            if (skipped(ck)) continue;
        }
        BYTE img = ck.table[bytes[i]];
        if (img >= 2) {
            if (!room(ck, 1)) return 0;
            ++ck.text.items;
            ck.buf[ck.off++] = img;
            ++ck.text.chars;
        } else {
            if (!room(ck, 4)) return 0;
            ++ck.text.items;
            if (img == 1)
                writeBytes(ck, {0xFF, CHTK_SPECIALCHAR, 1, SOCHAR_UNKNOWN});
            else
                writeBytes(ck, {0xFF, CHTK_CHARX, 1, 0xFF});
        }
    }
    return 0;
}

WORD _SOPUTCHARATTR(WORD attr, WORD state, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    BYTE a[2] = {BYTE(attr), BYTE(state)};
    writeToken(ck, CHTK_CHARATTR, a, 2);
    return 0;
}

WORD _SOPUTCHARHEIGHT(WORD height, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    BYTE a[2];
    put16(a, height);
    writeToken(ck, CHTK_CHARHEIGHT, a, 2);
    return 0;
}

static void dwordToken(Chunker& ck, BYTE type, DWORD value) {
    BYTE a[4];
    put32(a, value);
    writeToken(ck, type, a, 4);
}

WORD _SOPUTCHARFONTBYID(DWORD id, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    dwordToken(ck, CHTK_FONTID, id);
    return 0;
}

WORD _SOTAGBEGIN(DWORD tag, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    dwordToken(ck, CHTK_TAGBEGIN, tag);
    return 0;
}

WORD _SOTAGEND(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    writeToken(ck, CHTK_TAGEND, nullptr, 0);
    return 0;
}

WORD _SOGOTOPOSITION(const BYTE* pos, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // A null position is stored as twelve zero bytes, so the token has the same length in either
    // case.
    BYTE a[12] = {};
    if (pos) std::memcpy(a, pos, 12);
    writeToken(ck, CHTK_GOTOPOSITION, a, 12);
    return 0;
}

WORD _SODRAWLINE(const BYTE* pos, DWORD colour, WORD shade, LONG width, LONG height, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // The values are 12 bytes of position, the colour at 12, the shade at 16, the width at 18 and
    // the height at 22, 26 bytes in all. A null position leaves its part zero.
    BYTE a[26] = {};
    if (pos) std::memcpy(a, pos, 12);
    put32(a + 12, colour);
    put16(a + 16, shade);
    put32(a + 18, static_cast<DWORD>(width));
    put32(a + 22, static_cast<DWORD>(height));
    writeToken(ck, CHTK_DRAWLINE, a, 26);
    return 0;
}

WORD _SOPUTGRAPHICOBJECT(const BYTE* record, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Room for the token, two head bytes and a 4-byte index, is made sure of before the record is
    // stored. A graphic that does not fit thus leaves the section's array untouched.
    if (!record || !room(ck, 6)) return 0;
    DWORD size = get16(record);
    if (size < 2) return 0;
    CHSECTIONINFO* s = ck.sec;
    // Graphics come again after a cut back. With two records stored and the restart point at index
    // 1, the second graphic returns with index 1, which is below graphicCount, so its record is
    // not stored twice while its token gets the same index as before.
    if (producing(ck) && ck.tbl.graphics >= s->doc.graphicCount) {
        if (s->doc.graphicCount == 0) s->doc.graphicSize = size;
        if (size == s->doc.graphicSize) {
            DWORD capacity = s->doc.graphics ? GlobalSize(s->doc.graphics) / size : 0;
            // Grows by ten records at a time. The capacity is worked out from the block's size, so
            // it needs no field of its own.
            if (s->doc.graphicCount >= capacity) {
                HGLOBAL n = growBlock(s->doc.graphics, (capacity + 10) * size);
                if (!n) bail(ck, UTBAIL_NOMEMORY);
                s->doc.graphics = n;
            }
            BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.graphics));
            std::memcpy(p + s->doc.graphicCount * size, record, size);
            GlobalUnlock(s->doc.graphics);
            ++s->doc.graphicCount;
        }
    }
    dwordToken(ck, CHTK_GRAPHICOBJECT, ck.tbl.graphics++);
    return 0;
}

// ---- Paragraph formats --------------------------------------------------------------------

static void putLongs(Chunker& ck, int at, std::initializer_list<LONG> values) {
    for (LONG v : values) {
        put32(ck.buf + at, static_cast<DWORD>(v));
        at += 4;
    }
}

WORD _SOPUTPARAALIGN(WORD align, SOUSER u1, SOUSER) {
    // The first alignment of a paragraph inserts a token and then installs the updating routine in
    // place of this one, so that another call overwrites the value instead of adding a token.
    // After -1 no offset may be kept, as the chunk it would belong to is closed. Indents, spacing
    // and margins work the same way.
    Chunker& ck = chunkerOf(u1);
    int at = insertToken(ck, CHTK_PARAALIGN, 4);
    if (at < 0) return 0;
    put16(ck.buf + at, align);
    ck.text.alignOff = at;
    install<SORTN_PUTPARAALIGN>(ck, _SOUPDATEPARAALIGN);
    return 0;
}
WORD _SOUPDATEPARAALIGN(WORD align, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Overwrites in place, so the last value given for the paragraph wins and the chunk does not
    // grow. After a stop the chunk is finished and its bytes must not change.
    if (!ck.stop && ck.text.alignOff >= 0) put16(ck.buf + ck.text.alignOff, align);
    return 0;
}
WORD _SOPUTPARAINDENTS(LONG l, LONG r, LONG f, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Two head bytes and three LONGs make 2 + 3 * 4 = 14 bytes.
    int at = insertToken(ck, CHTK_PARAINDENTS, 14);
    if (at < 0) return 0;
    putLongs(ck, at, {l, r, f});
    ck.text.indentsOff = at;
    install<SORTN_PUTPARAINDENTS>(ck, _SOUPDATEPARAINDENTS);
    return 0;
}
WORD _SOUPDATEPARAINDENTS(LONG l, LONG r, LONG f, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!ck.stop && ck.text.indentsOff >= 0) putLongs(ck, ck.text.indentsOff, {l, r, f});
    return 0;
}
WORD _SOPUTPARASPACING(WORD kind, LONG h, LONG b, LONG a, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Two head bytes, the kind word and three LONGs make 2 + 2 + 3 * 4 = 16 bytes. spacingOff
    // names the kind word, which is why the LONGs are written from +2 on, here and in the update.
    int at = insertToken(ck, CHTK_PARASPACING, 16);
    if (at < 0) return 0;
    put16(ck.buf + at, kind);
    putLongs(ck, at + 2, {h, b, a});
    ck.text.spacingOff = at;
    install<SORTN_PUTPARASPACING>(ck, _SOUPDATEPARASPACING);
    return 0;
}
WORD _SOUPDATEPARASPACING(WORD kind, LONG h, LONG b, LONG a, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!ck.stop && ck.text.spacingOff >= 0) {
        put16(ck.buf + ck.text.spacingOff, kind);
        putLongs(ck, ck.text.spacingOff + 2, {h, b, a});
    }
    return 0;
}
WORD _SOPUTMARGINS(LONG l, LONG r, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    int at = insertToken(ck, CHTK_MARGINS, 10);
    if (at < 0) return 0;
    putLongs(ck, at, {l, r});
    ck.text.marginsOff = at;
    install<SORTN_PUTMARGINS>(ck, _SOUPDATEPAGEMARGINS);
    return 0;
}
WORD _SOUPDATEPAGEMARGINS(LONG l, LONG r, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!ck.stop && ck.text.marginsOff >= 0) putLongs(ck, ck.text.marginsOff, {l, r});
    return 0;
}

WORD _SOSTARTTABSTOPS(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.stop) return 0;
    // A paragraph keeps one tab-stop token. If it has one, such as the reserved one at the start
    // of a chunk, the slots go back to the values prepareText gives them and are filled again;
    // their number stays, so no text moves. Otherwise an empty 4-byte token is inserted, which
    // _SOPUTTABSTOP makes longer slot by slot.
    if (ck.text.tabOff >= 0) {
        for (WORD i = 0; i < ck.text.tabSlots; ++i) {
            BYTE* p = ck.buf + ck.text.tabOff + 4 + 10 * i;
            std::memset(p, 0, 10);
            put16(p, 5);
        }
        ck.text.tabUsed = 0;
        return 0;
    }
    int at = insertToken(ck, CHTK_TABSTOPS, 4);
    if (at < 0) return 0;
    // tabOff names the first byte of the token, unlike the other offsets, which name the values
    // behind the two head bytes.
    ck.text.tabOff = at - 2;
    ck.text.tabSlots = 0;
    ck.text.tabUsed = 0;
    return 0;
}

WORD _SOENDTABSTOPS(SOUSER, SOUSER) { return 0; }

WORD _SOPUTTABSTOP(const CHTABSTOP* stop, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.stop || !stop || ck.text.tabOff < 0) return 0;
    if (ck.text.tabUsed >= ck.text.tabSlots) {
        if (!ck.text.paraRoutines) return 0;
        if (ck.off + 10 > CHTEXTLIMIT) {
            closeText(ck);
            return 0;
        }
        // With the reserved token at 0 and its 20 slots used, the next slot goes to 4 + 10 * 20 =
        // 204. Everything from there on moves up by 10 bytes, so a recorded alignOff of 206 has to
        // become 216, or a later update would write into the wrong place. text.inserted grows too,
        // to keep the insertion point behind the paragraph's tokens.
        int at = ck.text.tabOff + 4 + 10 * ck.text.tabSlots;
        std::memmove(ck.buf + at + 10, ck.buf + at, ck.off - at);
        ck.off += 10;
        ck.text.inserted += 10;
        ++ck.text.tabSlots;
        put16(ck.buf + ck.text.tabOff + 2, ck.text.tabSlots);
        for (int* o : {&ck.text.alignOff, &ck.text.indentsOff, &ck.text.spacingOff, &ck.text.marginsOff})
            if (*o >= at) *o += 10;
    }
    BYTE* p = ck.buf + ck.text.tabOff + 4 + 10 * ck.text.tabUsed++;
    put16(p, stop->type);
    put16(p + 2, stop->alignChar);
    put16(p + 4, stop->leader);
    put32(p + 6, stop->position);
    return 0;
}

// ---- Tables -------------------------------------------------------------------------------

static void enterTable(Chunker& ck) {
    ck.tbl.rowsEnded = ck.tbl.cellsEnded = 0;
    ck.tbl.rowCellIndex = 0;
    ck.tbl.rowCells = 0;  // a cell format before the table's first row has no record to go in
    ck.tbl.rowHasFormat = false;
    // The first row of a table has no earlier row of the same table to be folded into.
    ck.tbl.foldCandidate = 0xFFFFFFFF;
    resetParagraph(ck);
    ck.mode |= kInTable;
    installTableRoutines(ck);
}

WORD _SOBEGINTABLE(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // The token carries the number the table gets below, which is tablesBegun before it is raised.
    // In the producing pass the table also gets 8 bytes in the directory, the first four of which
    // hold the offset in the row store where its rows begin.
    if (!room(ck, 6)) return 0;
    ++ck.text.items;
    BYTE a[4] = {};
    put16(a, ck.tbl.tablesBegun);
    ck.buf[ck.off++] = 0xFF;
    ck.buf[ck.off++] = CHTK_TABLEBEGIN;
    std::memcpy(ck.buf + ck.off, a, 4);
    ck.off += 4;
    CHSECTIONINFO* s = ck.sec;
    ck.tbl.tableNo = ck.tbl.tablesBegun++;
    if (producing(ck)) {
        SectionExtra* x = ck.ext;
        if (!s->doc.rowStore) {
            s->doc.rowStore = GlobalAlloc(GHND, 1024);
            s->doc.tableDir = GlobalAlloc(GHND, 20 * 8);
            if (!s->doc.rowStore || !s->doc.tableDir) bail(ck, UTBAIL_NOMEMORY);
            s->doc.rowStoreSize = 1024;
            s->doc.tableDirCapacity = 20;
        }
        if (ck.tbl.tableNo < x->tableDirCount) {
            // The same table again after a cut back: its rows are stored anew.
            BYTE* d = static_cast<BYTE*>(GlobalLock(s->doc.tableDir));
            // Setting the used size back gives up the rows stored the first time: if the table
            // began at 600 and its rows reached 900, the new ones are written from 600 on. The
            // directory count below drops the entries of later tables with them.
            s->doc.rowStoreUsed = get32(d + 8 * ck.tbl.tableNo);
            GlobalUnlock(s->doc.tableDir);
            x->tableDirCount = static_cast<WORD>(ck.tbl.tableNo + 1);
        } else {
            if (x->tableDirCount >= s->doc.tableDirCapacity) {
                HGLOBAL n = growBlock(s->doc.tableDir, DWORD(s->doc.tableDirCapacity + 20) * 8);
                if (!n) bail(ck, UTBAIL_NOMEMORY);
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
    enterTable(ck);
    return 0;
}

WORD _SOBEGINTABLEAGAIN(SOUSER u1, SOUSER u2) { return _SOBEGINTABLE(u1, u2); }

WORD _SOENDTABLE(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!room(ck, 2)) return 0;
    ++ck.text.items;
    writeBytes(ck, {0xFF, CHTK_TABLEEND});
    if (producing(ck)) {
        ++ck.sec->doc.tablesEnded;
        if (HGLOBAL rs = ck.sec->doc.rowStore) {
            BYTE* p = static_cast<BYTE*>(GlobalLock(rs));
            // Sets bit 0 of byte 14 in the current row record, the last one when the table ends.
            // The test keeps the write inside the used part of the store.
            if (ck.tbl.rowRecord + CHTABLEROW_HEAD <= ck.sec->doc.rowStoreUsed) p[ck.tbl.rowRecord + 14] |= 1;
            GlobalUnlock(rs);
        }
    }
    // Has to be cleared before installTableRoutines, which then offers the begin routine again and
    // takes the row and cell routines away.
    ck.mode &= ~kInTable;
    ck.tbl.rowsEnded = ck.tbl.cellsEnded = 0;
    ck.tbl.tableNo = ck.tbl.tablesBegun;
    installTableRoutines(ck);
    return 0;
}

WORD _SOENDTABLEAGAIN(SOUSER u1, SOUSER u2) { return _SOENDTABLE(u1, u2); }

WORD _SOPUTTABLEROWFORMAT(LONG left, WORD height, WORD rule, WORD gap, WORD align, WORD cells, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // The format goes to the row store and not to the chunk, so it needs no room and counts as no
    // item. The cell index goes back to 0 even when no record is made, so the cell formats that
    // follow are taken from the first cell on.
    ck.tbl.rowCellIndex = 0;
    // A row gets one record at most, from its first format in the producing pass. The flag also
    // arrives from the chunk entry when a row is delivered again after a cut back.
    if (ck.tbl.rowHasFormat || !producing(ck)) {
        ck.tbl.rowHasFormat = true;
        return 0;
    }
    ck.tbl.rowHasFormat = true;
    CHSECTIONINFO* s = ck.sec;
    if (!s->doc.rowStore) return 0;
    DWORD size = CHTABLEROW_HEAD + CHTABLECELL_SIZE * DWORD(cells);
    // The record's size is kept in a 16-bit field at +22, so a larger one could not be described
    // and is not stored.
    if (size > 0xFFFF) return 0;
    DWORD at = s->doc.rowStoreUsed;
    if (at + size > s->doc.rowStoreSize) {
        // The store grows by 1024 bytes, or by the size of the record if that is more, so that one
        // step is enough for any record.
        DWORD grow = size > 1024 ? size : 1024;
        DWORD newSize = s->doc.rowStoreSize + grow;
        // Gives the next multiple of 64 KB above the offset: 0x1F000 / 0x10000 is 1, so the
        // boundary is 2 * 0x10000 = 0x20000.
        DWORD boundary = (at / 0x10000 + 1) * 0x10000;
        if (at + size > boundary && newSize > boundary) {
            // No record crosses a 64 KB boundary: the previous one reaches up to it.
            if (at > 0 && ck.tbl.rowRecord < at) {
                BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.rowStore));
                put16(p + ck.tbl.rowRecord + 22, WORD(boundary - ck.tbl.rowRecord));
                GlobalUnlock(s->doc.rowStore);
            }
            at = boundary;
            newSize = boundary + size;
        }
        HGLOBAL n = growBlock(s->doc.rowStore, newSize);
        if (!n) bail(ck, UTBAIL_NOMEMORY);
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
    ck.tbl.foldCandidate = 0xFFFFFFFF;
    // Marks the previous record of this table as followed by another one, and remembers it if both
    // have the same size. Whether the two are equal cannot be told yet, because the cell formats
    // arrive after this call.
    if (at > 0 && ck.tbl.rowsEnded > 0 && ck.tbl.rowRecord < at) {
        BYTE* prev = p + ck.tbl.rowRecord;
        prev[16] |= 1;
        if (get16(prev + 22) == size) ck.tbl.foldCandidate = ck.tbl.rowRecord;
    }
    GlobalUnlock(s->doc.rowStore);
    ck.tbl.rowRecord = at;
    ck.tbl.rowCells = cells;
    s->doc.rowStoreUsed = at + size;
    return 0;
}

WORD _SOPUTTABLECELLINFO(const BYTE* cell, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    CHSECTIONINFO* s = ck.sec;
    if (!cell || !producing(ck) || !s->doc.rowStore || ck.tbl.rowCellIndex >= ck.tbl.rowCells) return 0;
    // The row's record must still be the store's: a table stored anew after a cut back, or
    // another section's store, leaves it behind.
    if (ck.tbl.rowRecord + CHTABLEROW_HEAD + DWORD(CHTABLECELL_SIZE) * ck.tbl.rowCells > s->doc.rowStoreUsed) return 0;
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->doc.rowStore));
    BYTE* r = p + ck.tbl.rowRecord;
    std::memcpy(r + CHTABLEROW_HEAD + CHTABLECELL_SIZE * ck.tbl.rowCellIndex++, cell, CHTABLECELL_SIZE);
    // Runs when the row's last cell format is in. The row count at +12 and bit 0 of byte 16 are
    // made equal in the copies first, as they can differ between equal rows. If all else matches,
    // the new record is given up by setting rowStoreUsed back to its start, and rowRecord names
    // the old one, whose count the row end then raises. A row without cells does not get this far
    // and keeps its own record.
    if (ck.tbl.rowCellIndex == ck.tbl.rowCells && ck.tbl.foldCandidate != 0xFFFFFFFF) {
        BYTE* c = p + ck.tbl.foldCandidate;
        DWORD size = get16(r + 22);
        std::vector<BYTE> a(c, c + size), b(r, r + size);
        put16(b.data() + 12, get16(a.data() + 12));
        a[16] &= ~1;
        b[16] &= ~1;
        if (a == b) {
            c[16] &= ~1;
            s->doc.rowStoreUsed = ck.tbl.rowRecord;
            ck.tbl.rowRecord = ck.tbl.foldCandidate;
        }
        ck.tbl.foldCandidate = 0xFFFFFFFF;
    }
    GlobalUnlock(s->doc.rowStore);
    return 0;
}

// ---- Fonts, names, headers ----------------------------------------------------------------

WORD _SOSTARTFONTTABLE(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    CHSECTIONINFO* s = ck.sec;
    // A new font table replaces the old one. If the allocation fails, fontTable is null and the
    // entries that follow are ignored.
    if (s->fontTable) GlobalFree(s->fontTable);
    s->fontTable = GlobalAlloc(GHND, 10 * CHFONTENTRY_SIZE);
    s->fontCount = 0;
    install<SORTN_PUTFONTTABLEENTRY>(ck, _SOPUTFONTTABLEENTRY);
    install<SORTN_ENDFONTTABLE>(ck, _SOENDFONTTABLE);
    // While the table is open its entry and end routines are installed and the start routine is
    // not. _SOENDFONTTABLE turns this round again.
    removeRoutine(ck, SORTN_STARTFONTTABLE);
    return 0;
}

WORD _SOPUTFONTTABLEENTRY(DWORD id, WORD family, const char* name, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    CHSECTIONINFO* s = ck.sec;
    if (!s->fontTable) return 0;
    DWORD capacity = GlobalSize(s->fontTable) / CHFONTENTRY_SIZE;
    if (s->fontCount >= capacity) {
        // A failed GlobalReAlloc leaves the old block valid, so the result goes to fontTable only
        // after the test and the fonts already stored are kept.
        HGLOBAL n = GlobalReAlloc(s->fontTable, (capacity + 10) * CHFONTENTRY_SIZE, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!n) return 0;  // the entry is dropped
        s->fontTable = n;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->fontTable)) + s->fontCount * CHFONTENTRY_SIZE;
    // An entry is the id at 0, the family at 4 and the name from 6 on. Clearing it first and
    // copying at most 39 characters leaves a zero behind the longest name, so an entry needs at
    // least 46 bytes.
    std::memset(p, 0, CHFONTENTRY_SIZE);
    put32(p, id);
    put16(p + 4, family);
    if (name) std::strncpy(reinterpret_cast<char*>(p + 6), name, 39);
    GlobalUnlock(s->fontTable);
    ++s->fontCount;
    return 0;
}

WORD _SOENDFONTTABLE(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    install<SORTN_STARTFONTTABLE>(ck, _SOSTARTFONTTABLE);
    removeRoutine(ck, SORTN_PUTFONTTABLEENTRY);
    removeRoutine(ck, SORTN_ENDFONTTABLE);
    return 0;
}

WORD _SOPUTCHARFONTBYNAME(WORD family, const char* name, SOUSER u1, SOUSER u2) {
    Chunker& ck = chunkerOf(u1);
    // Nothing can be stored after a stop, so no font is added to the table either.
    if (ck.stop) return 0;
    CHSECTIONINFO* s = ck.sec;
    // Text can name a font before any table was started. The table is then opened here, and the
    // second test covers a failed allocation.
    if (!s->fontTable) _SOSTARTFONTTABLE(u1, u2);
    if (!s->fontTable) return 0;
    // The name is cut to 39 characters and filled with zeros just as _SOPUTFONTTABLEENTRY stores
    // it, so a longer name still finds the entry it made before. The family takes no part in the
    // search.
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
        // With seven fonts in the table the new id is 0x40000007. If an entry already has that id,
        // the loop tries 0x40000008 and goes on until no entry matches.
        id = 0x40000000u + s->fontCount;
        for (bool clash = true; clash;) {
            clash = false;
            for (WORD i = 0; i < s->fontCount; ++i)
                if (get32(p + i * CHFONTENTRY_SIZE) == id) clash = true;
            if (clash) ++id;
        }
    }
    // The table is unlocked before the entry is added, because that can reallocate the block and
    // make p stale.
    GlobalUnlock(s->fontTable);
    if (!found) _SOPUTFONTTABLEENTRY(id, family, face, u1, u2);
    return _SOPUTCHARFONTBYID(id, u1, u2);
}

WORD _SOPUTSECTIONNAME(const char* name, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    mapName(ck, ck.sec->name, name);
    return 0;
}

WORD _SOSETDATEBASE(DWORD day, WORD flags, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Only cell sections keep a date base; in the others its bytes are the type's own
    // fields (a document's table directory and graphics handles).
    if (ck.sec->type != SOSECTION_SPREADSHEET && ck.sec->type != SOSECTION_DATABASE) return 0;
    ck.sec->grid.dateBase = day;
    ck.sec->grid.dateFlags = flags;
    return 0;
}

static void infoAppend(Chunker& ck, const void* bytes, DWORD n) {
    CHSECTIONINFO* s = ck.sec;
    DWORD size = s->infoBlock ? GlobalSize(s->infoBlock) : 0;
    // infoUsed is a WORD, so a block of more than 0xFFFF bytes could not be counted. The sum is
    // made as a DWORD so that it cannot wrap before the test.
    if (DWORD(s->infoUsed) + n > 0xFFFF) bail(ck, UTBAIL_NOMEMORY);
    if (s->infoUsed + n > size) {
        // Rounds up to whole 512-byte steps: with 500 bytes used and 20 to add, (520 + 511) / 512
        // is 2, which gives 1024.
        DWORD want = (s->infoUsed + n + 511) / 512 * 512;
        HGLOBAL h = growBlock(s->infoBlock, want);
        if (!h) bail(ck, UTBAIL_NOMEMORY);
        s->infoBlock = h;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->infoBlock));
    std::memcpy(p + s->infoUsed, bytes, n);
    GlobalUnlock(s->infoBlock);
    s->infoUsed = static_cast<WORD>(s->infoUsed + n);
}

WORD _SOSTARTHDRINFO(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.sec->infoBlock) GlobalFree(ck.sec->infoBlock);
    ck.sec->infoBlock = nullptr;
    ck.sec->infoCount = ck.sec->infoUsed = 0;
    return 0;
}

WORD _SOENDHDRINFO(SOUSER, SOUSER) { return 0; }

WORD _SOPUTHDRENTRY(const char* name, const char* value, WORD id, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Outside the section's first step only the producing pass adds entries, so a rebuild does not
    // append them a second time.
    if (!(ck.sec->flags & CHSF_FIRSTSTEP) && !producing(ck)) return 0;
    size_t nl = name ? std::strlen(name) : 0, vl = value ? std::strlen(value) : 0;
    if (nl > 0x7FFF || vl > 0x7FFF) return 0;
    // The lengths stand in front because the two strings are stored without their closing zeros. A
    // name of 5 and a value of 4 characters take 6 + 5 + 4 = 15 bytes; a null string has the
    // length 0.
    BYTE head[6];
    put16(head, id);
    put16(head + 2, WORD(nl));
    put16(head + 4, WORD(vl));
    infoAppend(ck, head, 6);
    if (nl) infoAppend(ck, name, DWORD(nl));
    if (vl) infoAppend(ck, value, DWORD(vl));
    ++ck.sec->infoCount;
    return 0;
}

// ---- Tagged runs --------------------------------------------------------------------------

WORD _SOBEGINTAG(DWORD, DWORD, const DWORD* tag, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!ck.sec->infoBlock) {
        ck.sec->infoBlock = GlobalAlloc(GHND, 512);
        if (!ck.sec->infoBlock) bail(ck, UTBAIL_NOMEMORY);
        ck.sec->infoUsed = 0;
    }
    // A tagged run goes to the section's info block instead of the chunk: the 4-byte id, then its
    // characters, then the end token from _SOENDTAG. None of it counts as text items, and
    // _SOBEGINSKIPTAG drops the run when a chunk is rebuilt, so the item counts agree.
    BYTE id[4];
    put32(id, tag ? *tag : 0);
    infoAppend(ck, id, 4);
    if (ck.sec->type == SOSECTION_DOCUMENT) removeTextSet(ck);
    install<SORTN_PUTCHAR>(ck, _SOPUTDPCHAR);
    install<SORTN_PUTCHARX>(ck, _SOPUTDPCHARX);
    install<SORTN_PUTSPECIALCHARX>(ck, _SOPUTDPSPECIALCHARX);
    install<SORTN_PUTBREAK>(ck, _SOPUTDPBREAK);
    // With the begin routine removed until _SOENDTAG runs, tagged runs do not nest.
    removeRoutine(ck, SORTN_BEGINTAG);
    install<SORTN_ENDTAG>(ck, _SOENDTAG);
    ck.text.inTag = true;
    return 0;
}

WORD _SOENDTAG(DWORD, DWORD, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    static const BYTE end[3] = {0xFF, CHTK_BREAK, CHBREAK_TAGEND};
    infoAppend(ck, end, 3);
    ++ck.sec->infoCount;
    ck.text.inTag = false;
    // The text set comes back only where text may be stored. In a sub-document, after a stop or in
    // another section type the character routines are removed, since those installed for the run
    // would go on writing to the info block.
    if (ck.depth > 0 || ck.stop || ck.sec->type != SOSECTION_DOCUMENT) {
        for (WORD n : {SORTN_PUTCHAR, SORTN_PUTCHARX, SORTN_PUTSPECIALCHARX}) removeRoutine(ck, n);
    } else {
        installTextSet(ck);
    }
    if (ck.depth > 0)
        install<SORTN_PUTBREAK>(ck, _SOSUBDOCPUTBREAK);
    else if (ck.sec->type == SOSECTION_DOCUMENT || ck.sec->type > SOSECTION_VECTOR)
        install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
    else
        install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
    install<SORTN_BEGINTAG>(ck, _SOBEGINTAG);
    removeRoutine(ck, SORTN_ENDTAG);
    return 0;
}

WORD _SOPUTDPCHAR(WORD ch, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ch == 0) return 0;
    // Uses the same images and token forms as storeChar, but appends to the info block and leaves
    // text.items and text.chars alone.
    BYTE img = ck.table[ch & 0xFF];
    if (img >= 2) {
        infoAppend(ck, &img, 1);
    } else {
        BYTE t[4] = {0xFF, img == 1 ? CHTK_SPECIALCHAR : CHTK_CHARX, 1, BYTE(img == 1 ? SOCHAR_UNKNOWN : 0xFF)};
        infoAppend(ck, t, 4);
    }
    return 0;
}

WORD _SOPUTDPCHARX(WORD ch, WORD flags, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    BYTE img = ck.table[ch & 0xFF];
    BYTE t[4] = {0xFF, img == 1 ? CHTK_SPECIALCHAR : CHTK_CHARX, BYTE(flags),
                 BYTE(img == 1 ? SOCHAR_UNKNOWN : img == 0 ? 0xFF : img)};
    infoAppend(ck, t, 4);
    return 0;
}

WORD _SOPUTDPSPECIALCHARX(WORD kind, WORD flags, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    BYTE t[4] = {0xFF, CHTK_SPECIALCHAR, BYTE(flags), BYTE(kind)};
    infoAppend(ck, t, 4);
    return 0;
}

WORD _SOPUTDPBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Only paragraph ends are kept in a tagged run. Every break answers 0 here, so a stop is not
    // reported before the run has ended.
    if (type == SOBREAK_PARAGRAPH) {
        static const BYTE t[3] = {0xFF, CHTK_BREAK, CHBREAK_PARAGRAPH};
        infoAppend(ck, t, 3);
    }
    return 0;
}

WORD _SODUMMYBREAK(WORD, DWORD, SOUSER, SOUSER) { return 0; }

WORD _SOBEGINSKIPTAG(DWORD, DWORD, const DWORD*, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // The run was stored in the info block by the producing pass, so a rebuild ignores it: the
    // text routines are removed and breaks go to a routine that does nothing.
    removeTextSet(ck);
    install<SORTN_PUTBREAK>(ck, _SODUMMYBREAK);
    ck.text.inTag = true;
    return 0;
}

WORD _SOENDSKIPTAG(DWORD, DWORD, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    ck.text.inTag = false;
    if (ck.sec->type != SOSECTION_DOCUMENT) {
        install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
        return 0;
    }
    // A run inside a sub-document goes back to following the nesting, not to the text routines.
    // Those return when the depth reaches 0.
    if (ck.depth > 0) {
        install<SORTN_PUTBREAK>(ck, _SOSUBDOCPUTBREAK);
        return 0;
    }
    resumeText(ck);
    return 0;
}

}  // extern "C"

void installTextDeclarations(Chunker& ck) {
    install<SORTN_STARTFONTTABLE>(ck, _SOSTARTFONTTABLE);
    install<SORTN_BEGINTABLE>(ck, _SOBEGINTABLE);
    install<SORTN_PUTGRAPHICOBJECT>(ck, _SOPUTGRAPHICOBJECT);
    ck.sec->doc.tablesEnded = 0;
    // The handles are set to null and not freed, so this has to run before the section stores its
    // first table; called later, it would lose the blocks. A null rowStore also makes
    // _SOBEGINTABLE allocate both blocks.
    ck.sec->doc.rowStore = nullptr;
    ck.sec->doc.tableDir = nullptr;
    ck.sec->doc.graphicCount = 0;
    installTextSet(ck);
}

// Routines of every section type, kept while the section's chunks are written.
void installCommonRoutines(Chunker& ck, WORD type) {
    install<SORTN_PUTSECTIONNAME>(ck, _SOPUTSECTIONNAME);
    install<SORTN_SETDATEBASE>(ck, _SOSETDATEBASE);
    install<SORTN_STARTHDRINFO>(ck, _SOSTARTHDRINFO);
    install<SORTN_ENDHDRINFO>(ck, _SOENDHDRINFO);
    install<SORTN_PUTHDRENTRY>(ck, _SOPUTHDRENTRY);
    if (type == SOSECTION_DOCUMENT) install<SORTN_STARTFONTTABLE>(ck, _SOSTARTFONTTABLE);
    // This declaration at block scope names a function of the kqchunk namespace. It has to match
    // the definition: a changed signature would show up only when the program is linked.
    extern void installVectorPalette(Chunker& ck);
    if (type == SOSECTION_VECTOR) installVectorPalette(ck);
}

// The routines of a section's type, installed when the type is declared.
void installSectionRoutines(Chunker& ck, WORD type) {
    // The common routines go in first, followed by those of the type: documents get the text set,
    // and all other types the record declarations.
    installCommonRoutines(ck, type);
    extern void installRecordDeclarations(Chunker& ck, WORD type);
    if (type == SOSECTION_DOCUMENT)
        installTextDeclarations(ck);
    else
        installRecordDeclarations(ck, type);
}

}  // namespace kqchunk
