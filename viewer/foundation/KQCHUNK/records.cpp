// Cell, field and archive chunks; bitmap chunks; vector chunks; the break routine.
#include <cstring>

#include "chunker.h"

namespace kqchunk {

// Callers skip the character table for this set, so its bytes are stored as the filter sent them.
static bool ansi(Chunker& ck) { return ck.charSet == SOCHARSET_ANSI; }

// Writes count bytes of text (zeros without text), mapped through the character table.
static void writeMapped(Chunker& ck, const char* text, WORD count, bool mapAll) {
    // Missing text still takes its full count, so the write point agrees with the length word the
    // caller stored for the record.
    if (!text) {
        std::memset(ck.buf + ck.off, 0, count);
        ck.off += count;
        return;
    }
    for (WORD i = 0; i < count; ++i) {
        BYTE c = static_cast<BYTE>(text[i]);
        if (mapAll && !ansi(ck)) {
            BYTE img = ck.table[c];
            c = img == 0 ? 0xFF : img;
        }
        ck.buf[ck.off++] = c;
    }
}

// Closes the current chunk. The completed count goes up only while producing and only if the flag
// was not yet set, so the flag has to be tested before it is set. From here ck.stop makes the
// output routines return without storing.
static void markClosed(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    if (producing(ck) && !(e->flags & CHCF_COMPLETE)) ++ck.sec->completedChunks;
    e->flags |= CHCF_COMPLETE;
    ck.stop = true;
}

// ---- Spreadsheets -------------------------------------------------------------------------


static void closeCells(Chunker& ck) {
    // The slot of an unfinished cell is already written but not yet consumed, so undoing the cell
    // means zeroing that slot and taking the write point back to openRecord. The filter sends the
    // cell again for the next chunk.
    if (ck.rec.cellOpen) {  // the cell in progress moves whole to the next chunk
        put16(ck.buf + ck.rec.slot, 0);
        ck.off = ck.rec.openRecord;
        ck.rec.cellOpen = false;
    }
    markClosed(ck);
    // With these routines gone, the rest of what the filter sends in this run cannot reach the
    // closed buffer.
    for (WORD n : {SORTN_PUTDATACELL, SORTN_PUTTEXTCELL, SORTN_PUTMORETEXT}) removeRoutine(ck, n);
    if (!producing(ck)) return;
    ck.sec->flags &= ~CHSF_NODATA;
    WORD next = appendEntry(ck);
    CHCHUNKINFO* n = entry(ck, next);
    // The new entry begins at the cell that did not fit: rec.row, rec.col and rec.cell advance
    // only at a cell break, so they still name it. The saved capture dates from the preceding cell
    // break, which is the same position in the filter's output.
    n->cell.firstRow = n->cell.lastRow = ck.rec.row;
    n->cell.firstCol = n->cell.lastCol = ck.rec.col;
    n->cell.firstCell = n->cell.lastCell = ck.rec.cell;
    saveCapture(ck, n);
}

// Room for a record of `size` bytes below the next free slot; a chunk holding nothing
// takes what fits, so an oversized item never stops the file.
static bool cellRoom(Chunker& ck, DWORD* size, DWORD minimum) {
    // Records grow upward from 0 while slots grow downward from CHSLOTBASE, so a record fits as
    // long as its end does not pass the next free slot. With slot at 4090 and off at 4070, a
    // record of 20 bytes fits and one of 21 does not.
    if (ck.stop) return false;
    if (ck.off + *size <= ck.rec.slot) return true;
    // Moving an oversized record on would not help, as the next chunk would be just as small. The
    // size is cut instead, and the caller derives its text length from the new value: with slot at
    // 4094, a text cell keeps 4094 - 10 = 4084 bytes. The minimum guarantees that the fixed header
    // still fits.
    if (ck.off == 0 && ck.rec.slot == CHSLOTBASE && minimum <= ck.rec.slot) {
        *size = ck.rec.slot - ck.off;
        return true;
    }
    ck.sec->type == SOSECTION_SPREADSHEET ? closeCells(ck) : (void)0;
    return false;
}

extern "C" {

// Stores a cell as a word 10, six attribute bytes, the text length at offset 8 and the text from
// offset 10. The result is the record's length, or 0 when nothing was stored. The sum is formed as
// a DWORD, so a count near 65535 cannot wrap round and appear to fit.
WORD _SOPUTTEXTCELL(const BYTE* attrs, WORD count, const char* text, WORD more, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    DWORD size = 10u + count;
    if (!cellRoom(ck, &size, 10)) return 0;
    count = static_cast<WORD>(size - 10);
    put16(ck.buf + ck.rec.slot, ck.off);
    ck.rec.openRecord = ck.off;
    put16(ck.buf + ck.off, 10);
    std::memcpy(ck.buf + ck.off + 2, attrs ? attrs : reinterpret_cast<const BYTE*>("\0\0\0\0\0\0"), 6);
    put16(ck.buf + ck.off + 8, count);
    ck.off += 10;
    writeMapped(ck, text, count, true);
    // The slot is consumed only with the last piece of text. While more is to come, slot keeps
    // pointing at this cell's entry, which lets closeCells withdraw the cell by clearing one word.
    if (!more) {
        ck.rec.slot -= 2;
        ck.rec.cellOpen = false;
    } else {
        ck.rec.cellOpen = true;
    }
    return static_cast<WORD>(10 + count);
}

// Appends to the cell left open by _SOPUTTEXTCELL; without an open cell the piece is dropped.
WORD _SOPUTMORETEXT(WORD count, const char* text, WORD more, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.stop || !ck.rec.cellOpen) return 0;
    if (ck.off + count > ck.rec.slot) {
        // A cell at offset 0 with no finished slot has the chunk to itself, so it is cut to the
        // space left, and later pieces then add 0 bytes. Any other cell is moved whole: closeCells
        // rewinds it and it starts the next chunk.
        if (ck.rec.openRecord == 0 && ck.rec.slot == CHSLOTBASE) {
            count = static_cast<WORD>(ck.rec.slot - ck.off);
        } else {
            closeCells(ck);
            return 0;
        }
    }
    writeMapped(ck, text, count, true);
    // The length word in the record grows with each piece, so it matches the text stored so far
    // whether or not another piece follows.
    put16(ck.buf + ck.rec.openRecord + 8, static_cast<WORD>(get16(ck.buf + ck.rec.openRecord + 8) + count));
    if (!more) {
        ck.rec.slot -= 2;
        ck.rec.cellOpen = false;
    }
    return 0;
}

WORD _SOPUTDATACELL(const BYTE* cell, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.stop) return 0;
    // A null cell, or one whose word at offset 2 is 9, needs no record: the slot alone marks its
    // place, which keeps slot order equal to cell order.
    if (!cell || get16(cell + 2) == 9) {
        if (ck.off + 2 > ck.rec.slot) {
            closeCells(ck);
            return 0;
        }
        put16(ck.buf + ck.rec.slot, CHEMPTYSLOT);
        ck.rec.slot -= 2;
        return 0;
    }
    // A data cell takes 28 bytes, a leading word 11 and 26 bytes of cell data. Unlike text it is
    // stored whole or not at all. The leading word tells it from a text cell, whose record begins
    // with 10.
    if (ck.off + 28 > ck.rec.slot) {
        closeCells(ck);
        return 0;
    }
    put16(ck.buf + ck.rec.slot, ck.off);
    put16(ck.buf + ck.off, 11);
    std::memcpy(ck.buf + ck.off + 2, cell, 26);
    ck.off += 28;
    ck.rec.slot -= 2;
    return 0;
}

// Drops the columns collected so far, so a repeated declaration replaces the table rather than
// adding to it. Outside the first step the call has no effect, because chunks already built depend
// on the table.
WORD _SOSTARTCELLINFO(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!(ck.sec->flags & CHSF_FIRSTSTEP)) return 0;
    if (ck.sec->grid.table) GlobalFree(ck.sec->grid.table);
    ck.sec->grid.table = nullptr;
    ck.sec->grid.count = 0;
    return 0;
}

// Adds one fixed-size column or field record to the section's table, enlarging the block by one
// record each time. The count is raised last, after the record is complete. The code below each
// bail call relies on it not returning.
static void appendGridRecord(Chunker& ck, const BYTE* record, DWORD size) {
    CHSECTIONINFO* s = ck.sec;
    if (!(s->flags & CHSF_FIRSTSTEP)) return;
    DWORD bytes = DWORD(s->grid.count + 1) * size;
    // The whole table has to stay within 65535 bytes; with records of 100 bytes, for example, the
    // 656th would be refused.
    if (bytes > 0xFFFF) bail(ck, UTBAIL_NOMEMORY);
    HGLOBAL h = growBlock(s->grid.table, bytes);
    if (!h) bail(ck, UTBAIL_NOMEMORY);
    s->grid.table = h;
    BYTE* p = static_cast<BYTE*>(GlobalLock(h)) + DWORD(s->grid.count) * size;
    std::memcpy(p, record, size);
    char name[40];
    // The name is taken through a local copy with a forced NUL, so a name filling its field
    // without a terminator still ends after 39 characters. mapName then writes the mapped name
    // over the raw one in the table.
    std::memcpy(name, record + 6, 39);
    name[39] = 0;
    mapName(ck, reinterpret_cast<char*>(p + 6), name);
    GlobalUnlock(h);
    ++s->grid.count;
}

WORD _SOPUTCOLUMNINFO(const BYTE* column, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (column) appendGridRecord(ck, column, CHCOLUMNINFO_SIZE);
    return 0;
}

WORD _SOPUTFIELDINFO(const BYTE* field, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (field) appendGridRecord(ck, field, CHFIELDINFO_SIZE);
    return 0;
}

// Takes over the sheet's layout. Bit 0 of layoutFlags matters most later on: it decides whether
// recordBreak counts cells down a column, wrapping after grid.rows, or along a row.
WORD _SOCELLLAYOUTINFO(const BYTE* layout, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!layout) return 0;
    ck.sec->grid.layout1 = get16(layout + 4);
    ck.sec->grid.layout2 = get16(layout + 6);
    ck.sec->grid.rows = get32(layout + 8);
    ck.sec->grid.layoutFlags = get32(layout + 12);
    return 0;
}

// ---- Databases ----------------------------------------------------------------------------

static DWORD fieldSize(WORD type, const BYTE* info) {
    // Gives the number of bytes a value occupies. Type 11 carries its own width in the field
    // record, 0 stands for a type that stores nothing, and 0xFFFF marks the variable type, which
    // _SOPUTFIELD turns into an empty slot.
    switch (type) {
        case 4: case 5: case 8: return 8;
        case 6: case 7: return 10;
        case 9: case 10: return 0;
        case 11: return info ? get16(info + 54) : 0;
        case 12: return 0xFFFF;
        default: return 4;
    }
}

// Reads through the locked pointer that prepareFields sets, so it may be used only once a field
// chunk has been prepared. A null result means that the index lies beyond the declared fields.
static const BYTE* fieldInfo(Chunker& ck, WORD index) {
    CHSECTIONINFO* s = ck.sec;
    if (!s->grid.table || index >= s->grid.count) return nullptr;
    return static_cast<const BYTE*>(s->grid.lockedTable) + DWORD(index) * CHFIELDINFO_SIZE;
}

static void closeFields(Chunker& ck) {
    // The record in progress moves whole to the next chunk; its bytes are cleared here, so
    // the closed chunk is the same whether it was produced or rebuilt.
    if (ck.off > ck.rec.startOff) std::memset(ck.buf + ck.rec.startOff, 0, ck.off - ck.rec.startOff);
    ck.off = ck.rec.startOff;
    // Gives back the slots taken since the record began. With startSlot at 4080 and slot at 4074,
    // the words at 4080, 4078 and 4076 are cleared before slot returns to 4080.
    for (WORD s = ck.rec.startSlot; s > ck.rec.slot; s -= 2) put16(ck.buf + s, 0);
    ck.rec.slot = ck.rec.startSlot;
    ck.rec.cellOpen = false;
    markClosed(ck);
    for (WORD n : {SORTN_PUTFIELD, SORTN_PUTVARFIELD, SORTN_PUTMOREVARFIELD}) removeRoutine(ck, n);
    if (!producing(ck)) return;
    WORD next = appendEntry(ck);
    CHCHUNKINFO* n = entry(ck, next);
    // The new entry starts with the record being withdrawn, since rec.record goes up only at the
    // record break. The capture saved with it was also taken at the last record break, so the
    // filter resumes at this record's first field.
    n->field.firstRecord = n->field.lastRecord = ck.rec.record;
    saveCapture(ck, n);
}

// Returns true when the value can be stored. On false the caller must simply return, because the
// refusal has been dealt with here: either the chunk was closed, or the value was replaced by an
// empty slot.
static bool fieldRoom(Chunker& ck, DWORD size) {
    if (ck.stop) return false;
    if (ck.off + size <= ck.rec.slot) return true;
    if (ck.rec.startOff == 0 && ck.rec.startSlot == CHSLOTBASE) {
        // A record larger than a chunk: the value that does not fit is stored as empty.
        if (ck.off + 2 <= ck.rec.slot) {
            put16(ck.buf + ck.rec.slot, CHEMPTYSLOT);
            ck.rec.slot -= 2;
        }
        // The field index advances even for a value that was not stored; otherwise the following
        // values would be read with the wrong field's type and width.
        ++ck.rec.field;
        return false;
    }
    closeFields(ck);
    return false;
}

// Stores one fixed-size value and consumes one slot for it. The type and width come from the
// declared field at rec.field, so values must arrive in the order of the declaration.
WORD _SOPUTFIELD(const void* data, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.stop) return 0;
    // A value is read only as far as its field was announced: a field beyond the table
    // gets an empty slot, a fixed text ends at its NUL (the rest of its width stays 0).
    const BYTE* info = fieldInfo(ck, ck.rec.field);
    DWORD size = info ? fieldSize(get16(info + 46), info) : 0;
    if (size == 0xFFFF) size = 0;
    if (size > CHSLOTBASE - 2) size = 0;  // a value no chunk can hold is stored as empty
    if (!data || size == 0) {
        if (!fieldRoom(ck, 2)) return 0;
        put16(ck.buf + ck.rec.slot, CHEMPTYSLOT);
    } else {
        if (!fieldRoom(ck, size)) return 0;
        put16(ck.buf + ck.rec.slot, ck.off);
        const BYTE* d = static_cast<const BYTE*>(data);
        bool fixedText = info && get16(info + 46) == 11;
        bool ended = false;
        for (DWORD i = 0; i < size; ++i) {
            if (fixedText && !ended && d[i] == 0) ended = true;
            BYTE c = ended ? 0 : d[i];
            // Only fixed text goes through the character table; numbers and other binary values
            // must keep their bytes. The zeros that pad the text are left alone too, as mapping
            // them would turn padding into 0xFF.
            if (fixedText && c && !ansi(ck)) {
                BYTE img = ck.table[c];
                c = img == 0 ? 0xFF : img;
            }
            ck.buf[ck.off++] = c;
        }
    }
    ck.rec.slot -= 2;
    ++ck.rec.field;
    return 0;
}

// Shortens a count to the first NUL after the first byte: "ab", NUL, "c" with count 4 gives 2. A
// NUL at index 0 does not cut, and null text gives 0.
static WORD cutAtNul(const char* text, WORD count) {
    for (WORD i = 1; text && i < count; ++i)
        if (text[i] == 0) return i;
    return text ? count : 0;
}

// Stores a length word followed by the text. As with text cells, a value with more to come leaves
// its slot unconsumed and rec.field unchanged, and _SOPUTMOREVARFIELD completes both with the last
// piece.
WORD _SOPUTVARFIELD(const char* text, WORD count, WORD more, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    count = cutAtNul(text, count);
    if (ck.stop || !fieldRoom(ck, 2u + count)) return 0;
    put16(ck.buf + ck.rec.slot, ck.off);
    ck.rec.openRecord = ck.off;
    put16(ck.buf + ck.off, count);
    ck.off += 2;
    writeMapped(ck, text, count, true);
    if (!more) {
        ck.rec.slot -= 2;
        ++ck.rec.field;
        ck.rec.cellOpen = false;
    } else {
        ck.rec.cellOpen = true;
    }
    return 0;
}

WORD _SOPUTMOREVARFIELD(const char* text, WORD count, WORD more, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    count = cutAtNul(text, count);
    if (ck.stop || !ck.rec.cellOpen) return 0;
    if (ck.off + count > ck.rec.slot) {
        // If the record did not begin at the start of the chunk, it is moved whole to the next
        // one, earlier fields included, because a record is not split between chunks.
        if (ck.rec.startOff != 0 || ck.rec.startSlot != CHSLOTBASE) {
            closeFields(ck);
            return 0;
        }
        count = static_cast<WORD>(ck.rec.slot - ck.off);  // a record larger than a chunk is cut
    }
    writeMapped(ck, text, count, true);
    put16(ck.buf + ck.rec.openRecord, static_cast<WORD>(get16(ck.buf + ck.rec.openRecord) + count));
    if (!more) {
        ck.rec.slot -= 2;
        ++ck.rec.field;
        ck.rec.cellOpen = false;
    }
    return 0;
}

WORD _SODUMMYFIELD(const void*, SOUSER, SOUSER) { return 0; }
WORD _SODUMMYVARFIELD(const char*, WORD, WORD, SOUSER, SOUSER) { return 0; }

// Fields and columns are collected in the same grid table, so one reset serves both.
WORD _SOSTARTFIELDINFO(SOUSER u1, SOUSER u2) { return _SOSTARTCELLINFO(u1, u2); }

// ---- Archives -------------------------------------------------------------------------

static void closeArchive(Chunker& ck) {
    // Stop is set here as well as in markClosed because a rebuild returns before reaching that
    // call. rec.member must already name the member that opens the next chunk: the unfinished one
    // when it ran out of room, or the following one when the break had already counted it.
    ck.stop = true;
    ck.sec->flags &= ~CHSF_NODATA;
    if (!producing(ck)) return;
    WORD next = appendEntry(ck);
    CHCHUNKINFO* n = entry(ck, next);
    n->archive.firstMember = n->archive.lastMember = ck.rec.member;
    saveCapture(ck, n);
    markClosed(ck);
}

WORD _SOPUTARCHIVEFIELD(WORD id, WORD length, const void* data, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.stop) return 0;
    // Each field needs 4 bytes for id and length plus its data; the other 2 are kept free for the
    // 0xFFFF that ends the member at its break.
    DWORD need = 6u + length;
    if (ck.off + need > ck.rec.slot) {
        // A slot below CHSLOTBASE means that at least one member has been finished in this chunk,
        // so closing it makes progress.
        if (ck.rec.slot != CHSLOTBASE) {  // the member moves to the next chunk
            closeArchive(ck);
            return 0;
        }
        // The chunk's first member is larger than a chunk: it is cut to what fits.
        if (ck.off + 6 > ck.rec.slot) return 0;
        // With off at 4000 and slot at 4094, the length becomes 88. The write point then stands at
        // 4092, leaving just the 2 bytes for the end mark.
        length = static_cast<WORD>(ck.rec.slot - ck.off - 6);
    }
    put16(ck.buf + ck.off, id);
    put16(ck.buf + ck.off + 2, length);
    if (data && length) std::memcpy(ck.buf + ck.off + 4, data, length);
    ck.off += 4 + length;
    return 0;
}

}  // extern "C"

// ---- Preparing record chunks --------------------------------------------------------------

extern "C" {
WORD _SOPUTSCANLINEDATA(const BYTE*, SOUSER, SOUSER);
WORD _SOPUTREVERSEDRGBDATA(const BYTE*, SOUSER, SOUSER);
WORD _SOPUTBITMAPHEADER(const BYTE*, SOUSER, SOUSER);
WORD _SOSTARTPALETTE(SOUSER, SOUSER);
WORD _SOPUTPALETTEENTRY(WORD, WORD, WORD, SOUSER, SOUSER);
WORD _SOENDPALETTE(SOUSER, SOUSER);
WORD _SOPUTVECTORHEADER(const BYTE*, SOUSER, SOUSER);
WORD _SOSTARTVECTORPALETTE(SOUSER, SOUSER);
WORD _SOPUTVECTORPALETTEENTRY(WORD, WORD, WORD, SOUSER, SOUSER);
WORD _SOVECTOROBJECT(WORD, WORD, const void*, SOUSER, SOUSER);
WORD _SOVECTORATTR(WORD, WORD, const void*, SOUSER, SOUSER);
WORD _SOPUTVECTORCONTINUATIONITEM(WORD, WORD, const void*, SOUSER, SOUSER);
WORD _SOPUTVECTORCONTINUATIONBREAK(WORD, DWORD, SOUSER, SOUSER);
}

// The start every cell and field chunk shares: an empty buffer, the slot table at its top.
static CHCHUNKINFO* startSlotChunk(Chunker& ck) {
    // The character table belongs to the Chunker and not to the section, so it is built again from
    // the current set. Clearing the whole buffer makes unused slots read 0 and removes anything
    // left from an earlier use.
    CHBuildCharTable(ck.charSet, ck.table);
    ck.rec.slot = CHSLOTBASE;
    ck.rec.cellOpen = false;
    std::memset(ck.buf, 0, ck.bufSize);
    install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
    return current(ck);
}

void prepareCells(Chunker& ck) {
    CHCHUNKINFO* e = startSlotChunk(ck);
    install<SORTN_PUTDATACELL>(ck, _SOPUTDATACELL);
    install<SORTN_PUTTEXTCELL>(ck, _SOPUTTEXTCELL);
    install<SORTN_PUTMORETEXT>(ck, _SOPUTMORETEXT);
    // The declaration routines are removed before cells are stored: the row length below and the
    // chunks themselves depend on a column table that no longer changes.
    for (WORD n : {SORTN_STARTCELLINFO, SORTN_PUTCOLUMNINFO, SORTN_ENDCELLINFO, SORTN_SETDATEBASE,
                   SORTN_CELLLAYOUTINFO})
        removeRoutine(ck, n);
    CHSECTIONINFO* s = ck.sec;
    // The length of a run of cells before the position wraps: the number of rows when bit 0 is
    // set, the number of declared columns otherwise.
    ck.rec.rowLength = (s->grid.layoutFlags & 1) ? static_cast<WORD>(s->grid.rows) : s->grid.count;
    // Only the first chunk of a new section starts from zero. Every other case, a further new
    // chunk or a rebuild, takes its position from the entry, which closeCells filled in when the
    // preceding chunk was closed.
    if (producing(ck) && ck.chunk == 0) {
        std::memset(e->raw, 0, sizeof e->raw);
        ck.rec.row = ck.rec.col = 0;
        ck.rec.cell = 0;
    } else {
        ck.rec.row = e->cell.firstRow;
        ck.rec.col = e->cell.firstCol;
        ck.rec.cell = e->cell.firstCell;
    }
}

void prepareFields(Chunker& ck) {
    CHCHUNKINFO* e = startSlotChunk(ck);
    install<SORTN_PUTFIELD>(ck, _SOPUTFIELD);
    install<SORTN_PUTVARFIELD>(ck, _SOPUTVARFIELD);
    install<SORTN_PUTMOREVARFIELD>(ck, _SOPUTMOREVARFIELD);
    for (WORD n : {SORTN_STARTFIELDINFO, SORTN_PUTFIELDINFO, SORTN_ENDFIELDINFO, SORTN_SETDATEBASE})
        removeRoutine(ck, n);
    if (producing(ck) && ck.chunk == 0) std::memset(e->raw, 0, sizeof e->raw);
    CHSECTIONINFO* s = ck.sec;
    // fieldInfo needs the table's address for each value, so the block is locked once and the
    // pointer kept; the test avoids a second lock when later chunks are prepared.
    if (s->grid.table && !s->grid.lockedTable) s->grid.lockedTable = GlobalLock(s->grid.table);
    ck.rec.record = e->field.firstRecord;
    ck.rec.field = 0;
    // A field chunk begins at a record boundary, so the open record starts at the bottom of the
    // buffer with the full slot table free. fieldRoom recognises an oversized record by these two
    // values.
    ck.rec.startOff = 0;
    ck.rec.startSlot = CHSLOTBASE;
}

void prepareArchive(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    ck.rec.slot = CHSLOTBASE;
    std::memset(ck.buf, 0, ck.bufSize);
    put16(ck.buf + CHSLOTBASE, 0);
    // While producing, the member counter runs on from the preceding chunk and is reset only for
    // chunk 0. A rebuild takes it from the entry, as the counter may stand anywhere in the
    // section.
    if (producing(ck)) {
        if (ck.chunk == 0) ck.rec.member = 0;
        e->archive.firstMember = e->archive.lastMember = ck.rec.member;
    } else {
        ck.rec.member = e->archive.firstMember;
    }
    install<SORTN_PUTARCHIVEFIELD>(ck, _SOPUTARCHIVEFIELD);
    install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
}

// Sets up what a section needs while it is being declared, before its first chunk is prepared. The
// grid is freed and zeroed here, so tables from an earlier declaration do not survive into this
// one.
void installRecordDeclarations(Chunker& ck, WORD type) {
    CHSECTIONINFO* s = ck.sec;
    switch (type) {
        case SOSECTION_SPREADSHEET:
        case SOSECTION_DATABASE:
            if (s->grid.table) GlobalFree(s->grid.table);
            std::memset(&s->grid, 0, sizeof s->grid);
            if (type == SOSECTION_SPREADSHEET) {
                install<SORTN_STARTCELLINFO>(ck, _SOSTARTCELLINFO);
                install<SORTN_PUTCOLUMNINFO>(ck, _SOPUTCOLUMNINFO);
                removeRoutine(ck, SORTN_ENDCELLINFO);
                install<SORTN_CELLLAYOUTINFO>(ck, _SOCELLLAYOUTINFO);
            } else {
                install<SORTN_STARTFIELDINFO>(ck, _SOSTARTFIELDINFO);
                install<SORTN_PUTFIELDINFO>(ck, _SOPUTFIELDINFO);
                removeRoutine(ck, SORTN_ENDFIELDINFO);
            }
            break;
        case SOSECTION_BITMAP:
            install<SORTN_PUTBITMAPHEADER>(ck, _SOPUTBITMAPHEADER);
            install<SORTN_PUTSCANLINEDATA>(ck, _SOPUTSCANLINEDATA);
            break;
        case SOSECTION_ARCHIVE:
            ck.rec.member = 0;
            s->name[0] = 0;
            break;
        case SOSECTION_VECTOR:
            install<SORTN_PUTVECTORHEADER>(ck, _SOPUTVECTORHEADER);
            install<SORTN_STARTPALETTE>(ck, _SOSTARTVECTORPALETTE);
            install<SORTN_PUTPALETTEENTRY>(ck, _SOPUTVECTORPALETTEENTRY);
            ck.vec.vrecords = 0;
            s->flags |= CHSF_GROWING | CHSF_VECTOR;
            break;
        default: break;
    }
}

void installVectorPalette(Chunker& ck) {
    install<SORTN_STARTPALETTE>(ck, _SOSTARTVECTORPALETTE);
    install<SORTN_PUTPALETTEENTRY>(ck, _SOPUTVECTORPALETTEENTRY);
}

// ---- Bitmaps ------------------------------------------------------------------------------

static WORD bytesForWidth(WORD width, WORD bits) {
    // Bytes needed for one line, without padding: 10 pixels take 30 bytes at 24 bits, 5 at 4 bits
    // and 2 at 1 bit, where the division leaves a part byte that is rounded up.
    if (bits == 24) return static_cast<WORD>(width * 3u);
    // A section whose filter never laid out a header reads its depth as 0: count it as 8 bits,
    // as a header of an unknown depth is.
    if (bits != 1 && bits != 2 && bits != 4) bits = 8;
    WORD per = static_cast<WORD>(8 / bits);
    return static_cast<WORD>(width / per + (width % per ? 1 : 0));
}

void prepareBitmap(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    CHSECTIONINFO* s = ck.sec;
    WORD flags = get16(s->bitmap.header + 2);
    ck.bmp.topFirst = !(flags & CHBMF_BOTTOMFIRST);
    WORD bits = get16(s->bitmap.header + 12);
    ck.bmp.bytesPerLine = bytesForWidth(e->bitmap.width, bits);
    ck.bmp.line = 0;
    ck.bmp.full = false;
    std::memset(ck.buf, 0, ck.bufSize);
    for (WORD n : {SORTN_PUTBITMAPHEADER, SORTN_STARTPALETTE, SORTN_PUTPALETTEENTRY, SORTN_ENDPALETTE})
        removeRoutine(ck, n);
    install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
    ck.bmp.bandSkip = false;
    // A later part of a split band shares the restart state of the band's first part, so a rebuild
    // receives the earlier parts' lines again. They must be passed over first: the line routine is
    // taken out, and scanBreak counts breaks until skipItems is reached.
    if (!producing(ck) && (e->flags2 & CHCF2_CONTINUES) && ck.ext->skipItems[ck.chunk] > 0) {
        ck.bmp.bandSkip = true;
        ck.bmp.skippedLines = 0;
        removeRoutine(ck, SORTN_PUTSCANLINEDATA);
    } else {
        // Lines are kept with blue first, as the palettes are. A 24-bit filter that sends red
        // first gets the routine that swaps each triple.
        bits == 24 && (flags & CHBMF_RGB) ? install<SORTN_PUTSCANLINEDATA>(ck, _SOPUTREVERSEDRGBDATA)
                                          : install<SORTN_PUTSCANLINEDATA>(ck, _SOPUTSCANLINEDATA);
    }
}

// Copies one line to its place in the chunk. The line counter is not advanced here but by
// scanBreak, so each line must be followed by its break.
static void storeLine(Chunker& ck, const BYTE* line, bool reversed) {
    if (ck.stop || ck.bmp.bandSkip || ck.bmp.full || !line) return;
    CHCHUNKINFO* e = current(ck);
    if (ck.bmp.line >= e->bitmap.lines) return;
    DWORD stride = e->bitmap.stride;
    // Chunks are stored bottom line first, so an image sent from the top is filled backwards: in a
    // chunk of 100 lines, the first line goes to 99 * stride and the last to 0.
    DWORD at = ck.bmp.topFirst ? DWORD(e->bitmap.lines - 1 - ck.bmp.line) * stride : DWORD(ck.bmp.line) * stride;
    if (at + stride > ck.bufSize) return;
    BYTE* p = ck.buf + at;
    WORD n = ck.bmp.bytesPerLine > stride ? static_cast<WORD>(stride) : ck.bmp.bytesPerLine;
    std::memcpy(p, line, n);
    if (reversed)
        for (WORD i = 0; i + 2 < n; i += 3) std::swap(p[i], p[i + 2]);
}

static WORD scanBreak(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    if (ck.bmp.bandSkip) {
        if (++ck.bmp.skippedLines >= ck.ext->skipItems[ck.chunk]) {
            ck.bmp.bandSkip = false;
            WORD flags = get16(ck.sec->bitmap.header + 2);
            get16(ck.sec->bitmap.header + 12) == 24 && (flags & CHBMF_RGB)
                ? install<SORTN_PUTSCANLINEDATA>(ck, _SOPUTREVERSEDRGBDATA)
                : install<SORTN_PUTSCANLINEDATA>(ck, _SOPUTSCANLINEDATA);
        }
        return 0;
    }
    if (ck.bmp.full) return 0;
    if (++ck.bmp.line < e->bitmap.lines) return 0;
    markClosed(ck);
    ck.sec->flags &= ~CHSF_NODATA;
    if (!producing(ck)) return 1;
    // The last chunk is full, but the filter still has to deliver its section or file break.
    // markClosed has just set stop, which would make _SOPUTBREAK ignore that break, so stop is
    // cleared and bmp.full holds off further lines instead.
    if (ck.chunk >= ck.sec->lastChunk) {
        ck.sec->flags |= CHSF_COMPLETE;
        ck.stop = false;
        ck.bmp.full = true;
        return 0;
    }
    WORD next = static_cast<WORD>(ck.chunk + 1);
    CHCHUNKINFO* n = entry(ck, next);
    // The next chunk is a new band or tile, so the filter's state at this point becomes its
    // restart state, and the run ends here.
    if (!(n->flags2 & CHCF2_CONTINUES)) {
        captureState(ck);
        saveCapture(ck, n);
        return 1;
    }
    // A further part of the same band: it shares the band's restart state and the filter
    // goes on writing into it.
    n->restartPos = e->restartPos;
    GlobalUnlock(ck.bufHandle);
    // A full cache needs a slot freed for the finished part. The walk back finds the band's first
    // chunk, which is passed as the first one to keep, so the band being produced is not flushed.
    // If that frees nothing, the band cannot be held and production gives up.
    if (ck.used == CHCACHESLOTS) {
        WORD bandFirst = ck.chunk;
        while (bandFirst > 0 && (entry(ck, bandFirst)->flags2 & CHCF2_CONTINUES)) --bandFirst;
        flushChunks(ck, ck.cur, bandFirst);
        if (ck.used == CHCACHESLOTS) bail(ck, UTBAIL_NOMEMORY);
    }
    // Ownership of the finished buffer passes to the cache entry. The current and read-ahead
    // references are cleared before a new buffer is made, so that one handle does not have two
    // owners.
    HGLOBAL full = ck.bufHandle;
    ck.bufHandle = nullptr;
    ck.buf = nullptr;
    if (ck.ahead.buffer == full) ck.ahead.buffer = nullptr;  // the cache owns it now
    ck.cache[ck.used++] = CacheEntry{full, ck.chunk, ck.cur, ck.bufSize};
    HGLOBAL h = newBuffer(n->size);
    if (!h) bail(ck, UTBAIL_NOMEMORY);
    if (!ck.ahead.buffer) ck.ahead.buffer = h;
    ck.chunk = next;
    makeCurrentBuffer(ck, h, n->size);
    ck.stop = false;
    prepareBitmap(ck);
    return 0;
}

extern "C" {

WORD _SOPUTSCANLINEDATA(const BYTE* line, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    storeLine(ck, line, false);
    return 0;
}

WORD _SOPUTREVERSEDRGBDATA(const BYTE* line, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    storeLine(ck, line, true);
    return 0;
}

WORD _SOPUTBITMAPHEADER(const BYTE* header, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Only while the section is declared: its chunk table is laid out from the header.
    if (!header || !(ck.sec->flags & CHSF_FIRSTSTEP) || ck.buf) return 0;
    // The header states its own size. At most 20 bytes are taken, and clearing the target first
    // leaves the fields of a shorter header at 0, which initBitmapSection replaces with usable
    // values.
    WORD size = get16(header);
    if (size > 20) size = 20;
    std::memset(ck.sec->bitmap.header, 0, 20);
    std::memcpy(ck.sec->bitmap.header, header, size);
    initBitmapSection(ck);
    return 0;
}

WORD _SOSTARTPALETTE(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    ck.sec->bitmap.paletteCount = 0;
    return 0;
}

WORD _SOPUTPALETTEENTRY(WORD r, WORD gr, WORD b, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    CHSECTIONINFO* s = ck.sec;
    WORD bits = get16(s->bitmap.header + 12);
    // Entries beyond what the depth can address are dropped, for example a 17th at 4 bits, because
    // the block was allocated for exactly 1 << bits entries.
    if (!s->bitmap.palette || bits >= 24 || s->bitmap.paletteCount >= (1u << bits)) return 0;
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->bitmap.palette)) + 4 * s->bitmap.paletteCount++;
    p[0] = BYTE(b);
    p[1] = BYTE(gr);
    p[2] = BYTE(r);
    p[3] = 0;
    GlobalUnlock(s->bitmap.palette);
    return 0;
}

WORD _SOENDPALETTE(SOUSER, SOUSER) { return 0; }

}  // extern "C"

// Allocates the palette for the section's depth and fills it when the header asks for black and
// white or grey. Other palettes begin zeroed and are filled by the filter. A completed section
// keeps the palette it has.
void initBitmapPalInfo(Chunker& ck, WORD bits) {
    CHSECTIONINFO* s = ck.sec;
    if (bits >= 24) {
        s->bitmap.palette = nullptr;
        return;
    }
    if (s->flags & CHSF_COMPLETE) return;
    DWORD entries = 1u << bits;
    if (s->bitmap.palette) GlobalFree(s->bitmap.palette);
    s->bitmap.palette = GlobalAlloc(GHND, 4 * entries);
    if (!s->bitmap.palette) bail(ck, UTBAIL_NOMEMORY);
    WORD flags = get16(s->bitmap.header + 2);
    BYTE* p = static_cast<BYTE*>(GlobalLock(s->bitmap.palette));
    bool inverted = flags & CHBMF_INVERTED;
    if (flags & CHBMF_BLACKWHITE) {
        BYTE first = inverted ? 255 : 0, second = inverted ? 0 : 255;
        for (int i = 0; i < 3; ++i) {
            p[i] = first;
            p[4 + i] = second;
        }
        s->bitmap.paletteCount = 2;
    } else if (flags & CHBMF_GREY) {
        // The second term stretches the ramp towards 255. With 16 entries the step is 16 + 1 = 17,
        // giving 0, 17, up to 255; with 256 entries it is 1; with 4 it is 64 + 16 = 80, giving 0,
        // 80, 160, 240.
        BYTE step = static_cast<BYTE>(256 / entries + (256 / entries) / entries);
        int v = inverted ? 255 : 0;
        for (DWORD i = 0; i < entries; ++i) {
            p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = BYTE(v);
            v = inverted ? (v - step < 0 ? 0 : v - step) : (v + step > 255 ? 255 : v + step);
        }
        s->bitmap.paletteCount = static_cast<WORD>(entries);
    }
    GlobalUnlock(s->bitmap.palette);
}

// Turns the header into chunk geometry. Unusable values are first corrected and written back,
// because prepareBitmap and setupBitmapChunkTable read the header again and must see the same
// numbers.
void initBitmapSection(Chunker& ck) {
    CHSECTIONINFO* s = ck.sec;
    BYTE* h = s->bitmap.header;
    WORD bits = get16(h + 12);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24) bits = 8, put16(h + 12, 8);
    if (bits == 24) {
        for (WORD n : {SORTN_STARTPALETTE, SORTN_PUTPALETTEENTRY, SORTN_ENDPALETTE}) removeRoutine(ck, n);
    } else {
        install<SORTN_STARTPALETTE>(ck, _SOSTARTPALETTE);
        install<SORTN_PUTPALETTEENTRY>(ck, _SOPUTPALETTEENTRY);
        install<SORTN_ENDPALETTE>(ck, _SOENDPALETTE);
    }
    WORD width = get16(h + 4) ? get16(h + 4) : 1;
    WORD height = get16(h + 6) ? get16(h + 6) : 1;
    WORD tw = get16(h + 8) && get16(h + 8) <= width ? get16(h + 8) : width;
    WORD th = get16(h + 10) ? get16(h + 10) : 1;
    put16(h + 4, width);
    put16(h + 6, height);
    put16(h + 8, tw);
    put16(h + 10, th);
    DWORD bpl = bytesForWidth(tw, bits);
    // Lines are padded to a multiple of 4 bytes: 10 pixels at 24 bits use 30 bytes and a stride of
    // 32. The stride must also fit the WORD it is stored in.
    DWORD stride = (bpl + 3) & ~3u;
    if (stride >= 65535) bail(ck, UTBAIL_NOMEMORY);
    DWORD across = (width + tw - 1) / tw;
    unsigned long long image = (unsigned long long)across * stride * height;
    DWORD size, lines;
    // An image within the limit gets one chunk per tile column, holding the column's full height.
    // The product is formed in 64 bits because width, height and depth together can exceed a
    // DWORD.
    if (image <= CHBITMAPCHUNKMAX) {
        size = stride * height;
        lines = height;
    } else {
        DWORD band = stride * th;
        if (band < 65536) {
            // A chunk holds as many whole tile bands as the limit allows, and at least one, so a
            // band is not divided when it fits in a chunk.
            size = (CHBITMAPCHUNKMAX / band) * band;
            if (size < band) size = band;
            lines = size / stride;
        } else {
            // A band too large for one chunk is split into the fewest parts that fit. With a
            // stride of 1000 and 100 lines, two parts of 50 lines take 50000 bytes each. The
            // search ends because one line is known to be below the limit.
            DWORD n = 2;
            for (;; ++n) {
                lines = (th + n - 1) / n;
                if (lines * stride < 65535) break;
            }
            size = lines * stride;
        }
    }
    s->bitmap.tilesAcross = static_cast<WORD>(across);
    s->bitmap.linesPerChunk = static_cast<WORD>(lines);
    s->bitmap.bytesPerLine = static_cast<WORD>(bpl);
    s->bitmap.stride = static_cast<WORD>(stride);
    s->bitmap.chunkSize = size;
    initBitmapPalInfo(ck, bits);
}

// Lays out the whole table before any line arrives: bands outermost, then tile columns, then the
// parts of a split band. scanBreak moves from a chunk to the next number, so this order must match
// the order in which the filter sends its lines.
void setupBitmapChunkTable(Chunker& ck) {
    CHSECTIONINFO* s = ck.sec;
    const BYTE* h = s->bitmap.header;
    bool topFirst = !(get16(h + 2) & CHBMF_BOTTOMFIRST);
    DWORD width = get16(h + 4), height = get16(h + 6), tw = get16(h + 8), th = get16(h + 10);
    DWORD L = s->bitmap.linesPerChunk, across = s->bitmap.tilesAcross;
    DWORD B = th > L ? th : L;
    DWORD bands = (height + B - 1) / B;
    struct Part { DWORD x, first, bandFirst, width, lines, skip; bool more; };
    std::vector<Part> parts;
    for (DWORD b = 0; b < bands; ++b) {
        // For images sent from the top, bands are taken from the high line numbers downward. With
        // 250 lines in bands of 100, they start at 150, 50 and 0 with 100, 100 and 50 lines; sent
        // from the bottom, they start at 0, 100 and 200.
        DWORD start = topFirst ? (height > (b + 1) * B ? height - (b + 1) * B : 0) : b * B;
        DWORD bandLines = topFirst ? (height - b * B) - start : (height - start < B ? height - start : B);
        for (DWORD c = 0; c < across; ++c) {
            DWORD w = c + 1 == across ? width - (across - 1) * tw : tw;
            DWORD firstPartFirst = 0;
            for (DWORD k = 0, done = 0; done < bandLines; ++k) {
                // Within a band starting at 150 with 100 lines and 50 per chunk, top-first parts
                // begin at 200 and then 150. The value of done before each part is also the number
                // of lines a rebuild must skip.
                DWORD n = bandLines - done < L ? bandLines - done : L;
                DWORD first = topFirst ? start + bandLines - done - n : start + done;
                if (k == 0) firstPartFirst = first;
                parts.push_back({c * tw, first, k == 0 ? first : firstPartFirst, w, n, done, k > 0});
                done += n;
                if (parts.size() > 0xFFF0) bail(ck, UTBAIL_NOMEMORY);
            }
        }
    }
    WORD count = static_cast<WORD>(parts.size());
    SectionExtra* x = ck.ext;
    HGLOBAL t = GlobalAlloc(GHND, DWORD(count) * sizeof(CHCHUNKINFO));
    if (!t) bail(ck, UTBAIL_NOMEMORY);
    s->chunkTable = t;
    x->table = static_cast<CHCHUNKINFO*>(GlobalLock(t));
    x->skipItems.assign(count, 0);
    x->restartItems.assign(count, 0);
    s->chunkCapacity = count;
    // The last chunk is known from the start, unlike in cell and field sections, where entries are
    // added as chunks fill; scanBreak uses it to recognise the end.
    s->lastChunk = static_cast<WORD>(count - 1);
    s->bitmap.chunksPerTileColumn = static_cast<WORD>(count / (across ? across : 1));
    for (WORD i = 0; i < count; ++i) {
        CHCHUNKINFO* e = &x->table[i];
        const Part& p = parts[i];
        e->size = s->bitmap.chunkSize;
        e->flags2 = p.more ? CHCF2_CONTINUES : 0;
        e->bitmap.x = static_cast<WORD>(p.x);
        e->bitmap.firstLine = static_cast<WORD>(p.first);
        e->bitmap.bandFirstLine = static_cast<WORD>(p.bandFirst);
        e->bitmap.tileWidth = static_cast<WORD>(tw);
        e->bitmap.linesPerChunk = static_cast<WORD>(L);
        e->bitmap.width = static_cast<WORD>(p.width);
        e->bitmap.lines = static_cast<WORD>(p.lines);
        e->bitmap.stride = s->bitmap.stride;
        x->skipItems[i] = p.skip;  // lines of the band sent before this part
    }
}

// ---- Vectors ------------------------------------------------------------------------------

static void vectorRoutines(Chunker& ck, bool continuation) {
    // The continuation set counts records without storing them and watches for chunk limits; the
    // other set stores. Objects, attributes and breaks must change together, or the count would
    // drift from the stored records.
    if (continuation) {
        install<SORTN_VECTOROBJECT>(ck, _SOPUTVECTORCONTINUATIONITEM);
        install<SORTN_VECTORATTR>(ck, _SOPUTVECTORCONTINUATIONITEM);
        install<SORTN_PUTBREAK>(ck, _SOPUTVECTORCONTINUATIONBREAK);
    } else {
        install<SORTN_VECTOROBJECT>(ck, _SOVECTOROBJECT);
        install<SORTN_VECTORATTR>(ck, _SOVECTORATTR);
        install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
    }
}

void prepareVector(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    // True when closeVector has just ended the preceding chunk and nothing has moved the filter
    // since: same section, same record count. Storing can then go on directly.
    bool atStart = ck.vec.vAtStart && ck.vec.vSection == ck.cur && ck.vec.vrecords == e->vector.recordsBefore;
    // A continued chunk has no restart state of its own. Unless the filter already stands at its
    // start, the state of the first chunk in its chain is restored and the records between are
    // passed, counted from that chunk's recordsBefore.
    if ((e->flags2 & CHCF2_CONTINUES) && !atStart) {
        WORD first = ck.chunk;
        while (first > 0 && (entry(ck, first)->flags2 & CHCF2_CONTINUES)) --first;
        restoreState(ck, entry(ck, first)->restartPos);
        ck.vec.vpassing = first;
        ck.vec.vrecords = entry(ck, first)->vector.recordsBefore;
        vectorRoutines(ck, true);
    } else {
        vectorRoutines(ck, false);
        ck.vec.vrecords = e->vector.recordsBefore;
    }
    ck.vec.vAtStart = false;
    ck.vec.vSection = ck.cur;
}

// Writes the end mark, which vector.end does not include, and shrinks the buffer to what was used.
// Room for the mark is certain because vectorRecord keeps 2 bytes free. If shrinking fails, the
// old block stays in use.
void finishVectorChunk(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    put16(ck.buf + ck.off, 0xFFFF);
    e->vector.end = ck.off;
    DWORD want = ck.off + 2u;
    if (want < ck.bufSize) {
        GlobalUnlock(ck.bufHandle);
        HGLOBAL n = GlobalReAlloc(ck.bufHandle, want, GMEM_MOVEABLE);
        if (n) ck.bufHandle = n;
        ck.buf = static_cast<BYTE*>(GlobalLock(ck.bufHandle));
        ck.bufSize = GlobalSize(ck.bufHandle);
    }
    e->size = ck.bufSize;
    markClosed(ck);
}

static void closeVector(Chunker& ck) {
    CHCHUNKINFO* e = current(ck);
    if (!producing(ck)) {
        // A rebuilt chunk must end exactly where it ended when produced; any other length means
        // that the filter did not repeat its output, and the chunk cannot be used.
        if (ck.off != e->vector.end) bail(ck, UTBAIL_UNKNOWN);
        put16(ck.buf + ck.off, 0xFFFF);
        ck.stop = true;
        return;
    }
    WORD next = appendEntry(ck);
    // The entry is looked up again because adding one can move the table, leaving the earlier
    // pointer stale.
    e = current(ck);
    CHCHUNKINFO* n = entry(ck, next);
    n->flags2 = CHCF2_CONTINUES | CHCF2_NORESTORE;
    // The new chunk inherits the restart position of this one, so a whole chain of continued
    // chunks leads back to the state where its first chunk began. Its recordsBefore tells a
    // rebuild where it starts.
    n->restartPos = e->restartPos;
    n->vector.recordsBefore = static_cast<WORD>(ck.vec.vrecords);
    ck.sec->flags &= ~CHSF_NODATA;
    finishVectorChunk(ck);
    ck.vec.vAtStart = true;
    ck.vec.vSection = ck.cur;
}

// Enlarges the chunk for a record that does not fit. This happens only while producing: a rebuild
// starts with the size noted in the entry, so needing more means that the output differs.
static void growVector(Chunker& ck, DWORD need) {
    if (!producing(ck)) bail(ck, UTBAIL_UNKNOWN);
    // Growth goes in steps of 4096, keeping 2 bytes for the end mark: with 4096 bytes, off at 4000
    // and 200 needed, 4200 exceeds 4094 and the size becomes 8192. It must stay within 65535
    // because offsets are WORDs.
    DWORD size = ck.bufSize;
    while (ck.off + need > size - 2) size += 4096;
    if (size > 0xFFFF) bail(ck, UTBAIL_NOMEMORY);
    GlobalUnlock(ck.bufHandle);
    HGLOBAL n = GlobalReAlloc(ck.bufHandle, size, GMEM_MOVEABLE);
    if (!n) {
        // On failure, cached chunks before the current one are given up and the request is
        // repeated once.
        flushChunks(ck, ck.cur, ck.chunk);
        n = GlobalReAlloc(ck.bufHandle, size, GMEM_MOVEABLE);
        if (!n) {
            // The block was unlocked for resizing, so it is locked again before bailing out;
            // ck.buf would otherwise be left pointing at unlocked memory.
            ck.buf = static_cast<BYTE*>(GlobalLock(ck.bufHandle));
            bail(ck, UTBAIL_NOMEMORY);
        }
    }
    ck.bufHandle = n;
    ck.buf = static_cast<BYTE*>(GlobalLock(n));
    ck.bufSize = size;
    // The read-ahead entry and the chunk table record the size too, and a rebuild allocates from
    // the latter, so both must follow the change.
    ck.ahead.size = size;
    current(ck)->size = size;
}

// Appends type, length and data, and counts the record. Objects and attributes share one count,
// just as _SOPUTVECTORCONTINUATIONITEM counts both, so that recordsBefore means the same when
// producing and when passing.
static WORD vectorRecord(Chunker& ck, WORD type, WORD length, const void* data) {
    if (ck.stop || !ck.buf) return 0;
    if (ck.off + 4u + length > ck.bufSize - 2) growVector(ck, 4u + length);
    put16(ck.buf + ck.off, type);
    put16(ck.buf + ck.off + 2, length);
    if (data && length) std::memcpy(ck.buf + ck.off + 4, data, length);
    ck.off = static_cast<WORD>(ck.off + 4 + length);
    ++ck.vec.vrecords;
    return 0;
}

extern "C" {

WORD _SOPUTVECTORHEADER(const BYTE* header, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!header) return 0;
    WORD size = get16(header) > 20 ? 20 : get16(header);
    std::memset(ck.sec->vector.header, 0, 20);
    std::memcpy(ck.sec->vector.header, header, size);
    return 0;
}

WORD _SOSTARTVECTORPALETTE(SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (ck.sec->vector.palette) GlobalFree(ck.sec->vector.palette);
    ck.sec->vector.palette = nullptr;
    ck.sec->vector.paletteCount = ck.sec->vector.paletteCapacity = 0;
    return 0;
}

WORD _SOPUTVECTORPALETTEENTRY(WORD r, WORD gr, WORD b, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    auto& v = ck.sec->vector;
    // The palette grows by 16 entries at a time, up to 0x4000; entries beyond that are ignored
    // without an error.
    if (v.paletteCount >= v.paletteCapacity) {
        if (v.paletteCapacity >= 0x4000) return 0;
        HGLOBAL n = growBlock(v.palette, 4u * (v.paletteCapacity + 16));
        if (!n) bail(ck, UTBAIL_NOMEMORY);
        v.palette = n;
        v.paletteCapacity += 16;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(v.palette)) + 4 * v.paletteCount++;
    p[0] = BYTE(b);
    p[1] = BYTE(gr);
    p[2] = BYTE(r);
    p[3] = 0;
    GlobalUnlock(v.palette);
    return 0;
}

WORD _SOVECTOROBJECT(WORD type, WORD length, const void* data, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    return vectorRecord(ck, type, length, data);
}

WORD _SOVECTORATTR(WORD type, WORD length, const void* data, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    return vectorRecord(ck, type, length, data);
}

WORD _SOPUTVECTORCONTINUATIONITEM(WORD, WORD, const void*, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    ++ck.vec.vrecords;
    return 0;
}

WORD _SOPUTVECTORCONTINUATIONBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (type != SOBREAK_VECTOREND) {
        // The section may not end while earlier chunks are still being passed, since the chunk to
        // rebuild was produced from later records.
        if (type == SOBREAK_SECTION || type == SOBREAK_EOF) bail(ck, UTBAIL_UNKNOWN);
        return 0;
    }
    WORD next = static_cast<WORD>(ck.vec.vpassing + 1);
    // Chunks are split only at this break, so the count is compared here. If chunks 3, 4 and 5
    // begin after 0, 400 and 810 records and 5 is wanted, vpassing becomes 4 at 400 and 5 at 810,
    // where the storing routines are installed.
    if (next <= ck.sec->lastChunk && ck.vec.vrecords == entry(ck, next)->vector.recordsBefore) {
        ck.vec.vpassing = next;
        if (next == ck.chunk) vectorRoutines(ck, false);
        // The run ends here although no chunk is finished; the mode flag records that the filter
        // has to be run again to go on.
        ck.mode |= kRunAgain;
        return 1;
    }
    return 0;
}

}  // extern "C"

// ---- Breaks of record sections ------------------------------------------------------------

WORD recordBreak(Chunker& ck, WORD type) {
    CHSECTIONINFO* s = ck.sec;
    CHCHUNKINFO* e = current(ck);
    switch (type) {
        case SOBREAK_SECTION:
        case SOBREAK_EOF:
            if (s->type == SOSECTION_VECTOR) {
                finishVectorChunk(ck);
            } else if (s->type == SOSECTION_BITMAP && s->bitmap.chunkSize) {
                // A bitmap whose last chunk was closed by scanBreak is not closed again; an image
                // with too few lines is closed here as it stands.
                if (!(e->flags & CHCF_COMPLETE) && !ck.bmp.full) markClosed(ck);
            } else {
                // A text cell still open at the end keeps what it has: consuming its slot makes it
                // part of the chunk.
                if (ck.rec.cellOpen && s->type == SOSECTION_SPREADSHEET) {
                    ck.rec.slot -= 2;
                    ck.rec.cellOpen = false;
                }
                markClosed(ck);
            }
            if (ck.off > 0 && s->type != SOSECTION_BITMAP) s->flags &= ~CHSF_NODATA;
            ck.stop = true;
            if (producing(ck)) {
                s->flags |= CHSF_COMPLETE;
                if (type == SOBREAK_SECTION)
                    noteNextSection(ck);
                else
                    ck.eof = true;
            }
            return 1;
        case SOBREAK_CELL:
            if (s->type != SOSECTION_SPREADSHEET) return 0;
            // The state is captured after each cell because the overflow is noticed only in the
            // middle of the next one; closeCells then saves this latest capture for the chunk that
            // begins with that cell.
            captureState(ck);
            if (producing(ck)) {
                e->cell.lastRow = ck.rec.row;
                e->cell.lastCol = ck.rec.col;
                e->cell.lastCell = ck.rec.cell;
                s->flags &= ~CHSF_NODATA;
            }
            ++ck.rec.cell;
            // With bit 0 set and 3 rows, positions run (0,0), (1,0), (2,0), (0,1); otherwise, with
            // a row length of 3, they run (0,0), (0,1), (0,2), (1,0). A length of 0 counts as 1.
            if (s->grid.layoutFlags & 1) {
                if (++ck.rec.row >= (s->grid.rows ? s->grid.rows : 1)) {
                    ck.rec.row = 0;
                    ++ck.rec.col;
                }
            } else if (++ck.rec.col >= (ck.rec.rowLength ? ck.rec.rowLength : 1)) {
                ck.rec.col = 0;
                ++ck.rec.row;
            }
            return 0;
        case SOBREAK_RECORD: {
            if (s->type != SOSECTION_DATABASE) return 0;
            WORD r = 0;
            if (producing(ck)) {
                s->flags &= ~CHSF_NODATA;
                e->field.lastRecord = ck.rec.record;
                captureState(ck);
            } else {
                // A rebuild stops after the last record noted during production. It does not wait
                // for an overflow, so it ends at the same record.
                r = ck.rec.record == e->field.lastRecord ? 1 : 0;
            }
            ck.rec.field = 0;
            ++ck.rec.record;
            // The next record begins here. closeFields returns to these two values when that
            // record does not fit.
            ck.rec.startOff = ck.off;
            ck.rec.startSlot = ck.rec.slot;
            if (r) ck.stop = true;
            return r;
        }
        case SOBREAK_ARCHIVEITEM:
            if (s->type != SOSECTION_ARCHIVE) return 0;
            // Without room for the end mark the member cannot be finished here. It has not been
            // counted yet, so closeArchive makes it the first of the next chunk, with the capture
            // from the end of the member before it.
            if (ck.off + 2 > ck.rec.slot) {
                closeArchive(ck);
                return 1;
            }
            put16(ck.buf + ck.off, 0xFFFF);
            ck.off += 2;
            captureState(ck);
            ck.rec.slot -= 2;
            if (producing(ck)) {
                e->archive.lastMember = ck.rec.member;
                ++ck.rec.member;
            } else {
                ++ck.rec.member;
            }
            // The freshly reached slot gets the start of the next member: if the first member ends
            // at 120, the word below CHSLOTBASE becomes 120. If no space is left, the chunk closes
            // with the counter already on the next member.
            if (ck.off < ck.rec.slot) {
                put16(ck.buf + ck.rec.slot, ck.off);
                return 0;
            }
            closeArchive(ck);
            return 1;
        case SOBREAK_SCANLINE:
            if (s->type != SOSECTION_BITMAP || !s->bitmap.chunkSize) return 0;
            return scanBreak(ck);
        case SOBREAK_VECTOREND:
            if (s->type != SOSECTION_VECTOR) return 0;
            // A vector chunk is split only at this break and only once it has passed 4092 bytes;
            // until then growVector makes room. At 4092 the drawing goes on in the same chunk, at
            // 4094 a new one begins.
            if (ck.off > 4092) {
                closeVector(ck);
                return 1;
            }
            if (producing(ck)) e->vector.end = ck.off;
            return 0;
        default:
            return 0;
    }
}

extern "C" WORD _SOPUTBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // After a chunk is closed, further breaks are answered without touching counters or captures,
    // which already describe the start of the next chunk. The listed types still report 1.
    if (ck.stop) return (type >= 1 && type <= 5) || type == 9 || type == 10 || type == 19 ? 1 : 0;
    if (ck.sec->type == SOSECTION_DOCUMENT) return textBreak(ck, type);
    return recordBreak(ck, type);
}

}  // namespace kqchunk
