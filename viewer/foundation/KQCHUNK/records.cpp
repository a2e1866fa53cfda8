// Cell, field and archive chunks; bitmap chunks; vector chunks; the break routine.
#include <cstring>

#include "chunker.h"

namespace kqchunk {

#define SELECT(u) (g = reinterpret_cast<Chunker*>(u))

static bool ansi() { return g->charSet == SOCHARSET_ANSI; }

// Writes count bytes of text (zeros without text), mapped through the character table.
static void writeMapped(const char* text, WORD count, bool mapAll) {
    if (!text) {
        std::memset(g->buf + g->off, 0, count);
        g->off += count;
        return;
    }
    for (WORD i = 0; i < count; ++i) {
        BYTE c = static_cast<BYTE>(text[i]);
        if (mapAll && !ansi()) {
            BYTE img = g->table[c];
            c = img == 0 ? 0xFF : img;
        }
        g->buf[g->off++] = c;
    }
}

static void markClosed() {
    CHCHUNKINFO* e = current();
    if (producing() && !(e->flags & CHCF_COMPLETE)) ++g->sec->completedChunks;
    e->flags |= CHCF_COMPLETE;
    g->stop = true;
}

// ---- Spreadsheets -------------------------------------------------------------------------


static void closeCells() {
    if (g->rec.cellOpen) {  // the cell in progress moves whole to the next chunk
        put16(g->buf + g->rec.slot, 0);
        g->off = g->rec.openRecord;
        g->rec.cellOpen = false;
    }
    markClosed();
    for (WORD n : {SORTN_PUTDATACELL, SORTN_PUTTEXTCELL, SORTN_PUTMORETEXT}) removeRoutine(n);
    if (!producing()) return;
    g->sec->flags &= ~CHSF_NODATA;
    WORD next = appendEntry();
    CHCHUNKINFO* n = entry(next);
    n->cell.firstRow = n->cell.lastRow = g->rec.row;
    n->cell.firstCol = n->cell.lastCol = g->rec.col;
    n->cell.firstCell = n->cell.lastCell = g->rec.cell;
    saveCapture(n);
}

// Room for a record of `size` bytes below the next free slot; a chunk holding nothing
// takes what fits, so an oversized item never stops the file.
static bool cellRoom(DWORD* size, DWORD minimum) {
    if (g->stop) return false;
    if (g->off + *size <= g->rec.slot) return true;
    if (g->off == 0 && g->rec.slot == CHSLOTBASE && minimum <= g->rec.slot) {
        *size = g->rec.slot - g->off;
        return true;
    }
    g->sec->type == SOSECTION_SPREADSHEET ? closeCells() : (void)0;
    return false;
}

extern "C" {

WORD _SOPUTTEXTCELL(const BYTE* attrs, WORD count, const char* text, WORD more, SOUSER u1, SOUSER) {
    SELECT(u1);
    DWORD size = 10u + count;
    if (!cellRoom(&size, 10)) return 0;
    count = static_cast<WORD>(size - 10);
    put16(g->buf + g->rec.slot, g->off);
    g->rec.openRecord = g->off;
    put16(g->buf + g->off, 10);
    std::memcpy(g->buf + g->off + 2, attrs ? attrs : reinterpret_cast<const BYTE*>("\0\0\0\0\0\0"), 6);
    put16(g->buf + g->off + 8, count);
    g->off += 10;
    writeMapped(text, count, true);
    if (!more) {
        g->rec.slot -= 2;
        g->rec.cellOpen = false;
    } else {
        g->rec.cellOpen = true;
    }
    return static_cast<WORD>(10 + count);
}

WORD _SOPUTMORETEXT(WORD count, const char* text, WORD more, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop || !g->rec.cellOpen) return 0;
    if (g->off + count > g->rec.slot) {
        if (g->rec.openRecord == 0 && g->rec.slot == CHSLOTBASE) {
            count = static_cast<WORD>(g->rec.slot - g->off);
        } else {
            closeCells();
            return 0;
        }
    }
    writeMapped(text, count, true);
    put16(g->buf + g->rec.openRecord + 8, static_cast<WORD>(get16(g->buf + g->rec.openRecord + 8) + count));
    if (!more) {
        g->rec.slot -= 2;
        g->rec.cellOpen = false;
    }
    return 0;
}

WORD _SOPUTDATACELL(const BYTE* cell, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop) return 0;
    if (!cell || get16(cell + 2) == 9) {
        if (g->off + 2 > g->rec.slot) {
            closeCells();
            return 0;
        }
        put16(g->buf + g->rec.slot, CHEMPTYSLOT);
        g->rec.slot -= 2;
        return 0;
    }
    if (g->off + 28 > g->rec.slot) {
        closeCells();
        return 0;
    }
    put16(g->buf + g->rec.slot, g->off);
    put16(g->buf + g->off, 11);
    std::memcpy(g->buf + g->off + 2, cell, 26);
    g->off += 28;
    g->rec.slot -= 2;
    return 0;
}

WORD _SOSTARTCELLINFO(SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!(g->sec->flags & CHSF_FIRSTSTEP)) return 0;
    if (g->sec->grid.table) GlobalFree(g->sec->grid.table);
    g->sec->grid.table = nullptr;
    g->sec->grid.count = 0;
    return 0;
}

static void appendGridRecord(const BYTE* record, DWORD size) {
    CHSECTIONINFO* s = g->sec;
    if (!(s->flags & CHSF_FIRSTSTEP)) return;
    DWORD bytes = DWORD(s->grid.count + 1) * size;
    if (bytes > 0xFFFF) bail(UTBAIL_NOMEMORY);
    HGLOBAL h = growBlock(s->grid.table, bytes);
    if (!h) bail(UTBAIL_NOMEMORY);
    s->grid.table = h;
    BYTE* p = static_cast<BYTE*>(GlobalLock(h)) + DWORD(s->grid.count) * size;
    std::memcpy(p, record, size);
    char name[40];
    std::memcpy(name, record + 6, 39);
    name[39] = 0;
    mapName(reinterpret_cast<char*>(p + 6), name);
    GlobalUnlock(h);
    ++s->grid.count;
}

WORD _SOPUTCOLUMNINFO(const BYTE* column, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (column) appendGridRecord(column, CHCOLUMNINFO_SIZE);
    return 0;
}

WORD _SOPUTFIELDINFO(const BYTE* field, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (field) appendGridRecord(field, CHFIELDINFO_SIZE);
    return 0;
}

WORD _SOCELLLAYOUTINFO(const BYTE* layout, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!layout) return 0;
    g->sec->grid.layout1 = get16(layout + 4);
    g->sec->grid.layout2 = get16(layout + 6);
    g->sec->grid.rows = get32(layout + 8);
    g->sec->grid.layoutFlags = get32(layout + 12);
    return 0;
}

// ---- Databases ----------------------------------------------------------------------------

static DWORD fieldSize(WORD type, const BYTE* info) {
    switch (type) {
        case 4: case 5: case 8: return 8;
        case 6: case 7: return 10;
        case 9: case 10: return 0;
        case 11: return info ? get16(info + 54) : 0;
        case 12: return 0xFFFF;
        default: return 4;
    }
}

static const BYTE* fieldInfo(WORD index) {
    CHSECTIONINFO* s = g->sec;
    if (!s->grid.table || index >= s->grid.count) return nullptr;
    return static_cast<const BYTE*>(s->grid.lockedTable) + DWORD(index) * CHFIELDINFO_SIZE;
}

static void closeFields() {
    // The record in progress moves whole to the next chunk; its bytes are cleared here, so
    // the closed chunk is the same whether it was produced or rebuilt.
    if (g->off > g->rec.startOff) std::memset(g->buf + g->rec.startOff, 0, g->off - g->rec.startOff);
    g->off = g->rec.startOff;
    for (WORD s = g->rec.startSlot; s > g->rec.slot; s -= 2) put16(g->buf + s, 0);
    g->rec.slot = g->rec.startSlot;
    g->rec.cellOpen = false;
    markClosed();
    for (WORD n : {SORTN_PUTFIELD, SORTN_PUTVARFIELD, SORTN_PUTMOREVARFIELD}) removeRoutine(n);
    if (!producing()) return;
    WORD next = appendEntry();
    CHCHUNKINFO* n = entry(next);
    n->field.firstRecord = n->field.lastRecord = g->rec.record;
    saveCapture(n);
}

static bool fieldRoom(DWORD size) {
    if (g->stop) return false;
    if (g->off + size <= g->rec.slot) return true;
    if (g->rec.startOff == 0 && g->rec.startSlot == CHSLOTBASE) {
        // A record larger than a chunk: the value that does not fit is stored as empty.
        if (g->off + 2 <= g->rec.slot) {
            put16(g->buf + g->rec.slot, CHEMPTYSLOT);
            g->rec.slot -= 2;
        }
        ++g->rec.field;
        return false;
    }
    closeFields();
    return false;
}

WORD _SOPUTFIELD(const void* data, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop) return 0;
    // A value is read only as far as its field was announced: a field beyond the table
    // gets an empty slot, a fixed text ends at its NUL (the rest of its width stays 0).
    const BYTE* info = fieldInfo(g->rec.field);
    DWORD size = info ? fieldSize(get16(info + 46), info) : 0;
    if (size == 0xFFFF) size = 0;
    if (size > CHSLOTBASE - 2) size = 0;  // a value no chunk can hold is stored as empty
    if (!data || size == 0) {
        if (!fieldRoom(2)) return 0;
        put16(g->buf + g->rec.slot, CHEMPTYSLOT);
    } else {
        if (!fieldRoom(size)) return 0;
        put16(g->buf + g->rec.slot, g->off);
        const BYTE* d = static_cast<const BYTE*>(data);
        bool fixedText = info && get16(info + 46) == 11;
        bool ended = false;
        for (DWORD i = 0; i < size; ++i) {
            if (fixedText && !ended && d[i] == 0) ended = true;
            BYTE c = ended ? 0 : d[i];
            if (fixedText && c && !ansi()) {
                BYTE img = g->table[c];
                c = img == 0 ? 0xFF : img;
            }
            g->buf[g->off++] = c;
        }
    }
    g->rec.slot -= 2;
    ++g->rec.field;
    return 0;
}

static WORD cutAtNul(const char* text, WORD count) {
    for (WORD i = 1; text && i < count; ++i)
        if (text[i] == 0) return i;
    return text ? count : 0;
}

WORD _SOPUTVARFIELD(const char* text, WORD count, WORD more, SOUSER u1, SOUSER) {
    SELECT(u1);
    count = cutAtNul(text, count);
    if (g->stop || !fieldRoom(2u + count)) return 0;
    put16(g->buf + g->rec.slot, g->off);
    g->rec.openRecord = g->off;
    put16(g->buf + g->off, count);
    g->off += 2;
    writeMapped(text, count, true);
    if (!more) {
        g->rec.slot -= 2;
        ++g->rec.field;
        g->rec.cellOpen = false;
    } else {
        g->rec.cellOpen = true;
    }
    return 0;
}

WORD _SOPUTMOREVARFIELD(const char* text, WORD count, WORD more, SOUSER u1, SOUSER) {
    SELECT(u1);
    count = cutAtNul(text, count);
    if (g->stop || !g->rec.cellOpen) return 0;
    if (g->off + count > g->rec.slot) {
        if (g->rec.startOff != 0 || g->rec.startSlot != CHSLOTBASE) {
            closeFields();
            return 0;
        }
        count = static_cast<WORD>(g->rec.slot - g->off);  // a record larger than a chunk is cut
    }
    writeMapped(text, count, true);
    put16(g->buf + g->rec.openRecord, static_cast<WORD>(get16(g->buf + g->rec.openRecord) + count));
    if (!more) {
        g->rec.slot -= 2;
        ++g->rec.field;
        g->rec.cellOpen = false;
    }
    return 0;
}

WORD _SODUMMYFIELD(const void*, SOUSER, SOUSER) { return 0; }
WORD _SODUMMYVARFIELD(const char*, WORD, WORD, SOUSER, SOUSER) { return 0; }

WORD _SOSTARTFIELDINFO(SOUSER u1, SOUSER u2) { return _SOSTARTCELLINFO(u1, u2); }

// ---- Archives -------------------------------------------------------------------------

static void closeArchive() {
    g->stop = true;
    g->sec->flags &= ~CHSF_NODATA;
    if (!producing()) return;
    WORD next = appendEntry();
    CHCHUNKINFO* n = entry(next);
    n->archive.firstMember = n->archive.lastMember = g->rec.member;
    saveCapture(n);
    markClosed();
}

WORD _SOPUTARCHIVEFIELD(WORD id, WORD length, const void* data, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop) return 0;
    DWORD need = 6u + length;
    if (g->off + need > g->rec.slot) {
        if (g->rec.slot != CHSLOTBASE) {  // the member moves to the next chunk
            closeArchive();
            return 0;
        }
        // The chunk's first member is larger than a chunk: it is cut to what fits.
        if (g->off + 6 > g->rec.slot) return 0;
        length = static_cast<WORD>(g->rec.slot - g->off - 6);
    }
    put16(g->buf + g->off, id);
    put16(g->buf + g->off + 2, length);
    if (data && length) std::memcpy(g->buf + g->off + 4, data, length);
    g->off += 4 + length;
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
static CHCHUNKINFO* startSlotChunk() {
    CHBuildCharTable(g->charSet, g->table);
    g->rec.slot = CHSLOTBASE;
    g->rec.cellOpen = false;
    std::memset(g->buf, 0, g->bufSize);
    install<SORTN_PUTBREAK>(_SOPUTBREAK);
    return current();
}

void prepareCells() {
    CHCHUNKINFO* e = startSlotChunk();
    install<SORTN_PUTDATACELL>(_SOPUTDATACELL);
    install<SORTN_PUTTEXTCELL>(_SOPUTTEXTCELL);
    install<SORTN_PUTMORETEXT>(_SOPUTMORETEXT);
    for (WORD n : {SORTN_STARTCELLINFO, SORTN_PUTCOLUMNINFO, SORTN_ENDCELLINFO, SORTN_SETDATEBASE,
                   SORTN_CELLLAYOUTINFO})
        removeRoutine(n);
    CHSECTIONINFO* s = g->sec;
    g->rec.rowLength = (s->grid.layoutFlags & 1) ? static_cast<WORD>(s->grid.rows) : s->grid.count;
    if (producing() && g->chunk == 0) {
        std::memset(e->raw, 0, sizeof e->raw);
        g->rec.row = g->rec.col = 0;
        g->rec.cell = 0;
    } else {
        g->rec.row = e->cell.firstRow;
        g->rec.col = e->cell.firstCol;
        g->rec.cell = e->cell.firstCell;
    }
}

void prepareFields() {
    CHCHUNKINFO* e = startSlotChunk();
    install<SORTN_PUTFIELD>(_SOPUTFIELD);
    install<SORTN_PUTVARFIELD>(_SOPUTVARFIELD);
    install<SORTN_PUTMOREVARFIELD>(_SOPUTMOREVARFIELD);
    for (WORD n : {SORTN_STARTFIELDINFO, SORTN_PUTFIELDINFO, SORTN_ENDFIELDINFO, SORTN_SETDATEBASE})
        removeRoutine(n);
    if (producing() && g->chunk == 0) std::memset(e->raw, 0, sizeof e->raw);
    CHSECTIONINFO* s = g->sec;
    if (s->grid.table && !s->grid.lockedTable) s->grid.lockedTable = GlobalLock(s->grid.table);
    g->rec.record = e->field.firstRecord;
    g->rec.field = 0;
    g->rec.startOff = 0;
    g->rec.startSlot = CHSLOTBASE;
}

void prepareArchive() {
    CHCHUNKINFO* e = current();
    g->rec.slot = CHSLOTBASE;
    std::memset(g->buf, 0, g->bufSize);
    put16(g->buf + CHSLOTBASE, 0);
    if (producing()) {
        if (g->chunk == 0) g->rec.member = 0;
        e->archive.firstMember = e->archive.lastMember = g->rec.member;
    } else {
        g->rec.member = e->archive.firstMember;
    }
    install<SORTN_PUTARCHIVEFIELD>(_SOPUTARCHIVEFIELD);
    install<SORTN_PUTBREAK>(_SOPUTBREAK);
}

void installRecordDeclarations(WORD type) {
    CHSECTIONINFO* s = g->sec;
    switch (type) {
        case SOSECTION_SPREADSHEET:
        case SOSECTION_DATABASE:
            if (s->grid.table) GlobalFree(s->grid.table);
            std::memset(&s->grid, 0, sizeof s->grid);
            if (type == SOSECTION_SPREADSHEET) {
                install<SORTN_STARTCELLINFO>(_SOSTARTCELLINFO);
                install<SORTN_PUTCOLUMNINFO>(_SOPUTCOLUMNINFO);
                removeRoutine(SORTN_ENDCELLINFO);
                install<SORTN_CELLLAYOUTINFO>(_SOCELLLAYOUTINFO);
            } else {
                install<SORTN_STARTFIELDINFO>(_SOSTARTFIELDINFO);
                install<SORTN_PUTFIELDINFO>(_SOPUTFIELDINFO);
                removeRoutine(SORTN_ENDFIELDINFO);
            }
            break;
        case SOSECTION_BITMAP:
            install<SORTN_PUTBITMAPHEADER>(_SOPUTBITMAPHEADER);
            install<SORTN_PUTSCANLINEDATA>(_SOPUTSCANLINEDATA);
            break;
        case SOSECTION_ARCHIVE:
            g->rec.member = 0;
            s->name[0] = 0;
            break;
        case SOSECTION_VECTOR:
            install<SORTN_PUTVECTORHEADER>(_SOPUTVECTORHEADER);
            install<SORTN_STARTPALETTE>(_SOSTARTVECTORPALETTE);
            install<SORTN_PUTPALETTEENTRY>(_SOPUTVECTORPALETTEENTRY);
            g->vec.vrecords = 0;
            s->flags |= CHSF_GROWING | CHSF_VECTOR;
            break;
        default: break;
    }
}

void installVectorPalette() {
    install<SORTN_STARTPALETTE>(_SOSTARTVECTORPALETTE);
    install<SORTN_PUTPALETTEENTRY>(_SOPUTVECTORPALETTEENTRY);
}

// ---- Bitmaps ------------------------------------------------------------------------------

static WORD bytesForWidth(WORD width, WORD bits) {
    if (bits == 24) return static_cast<WORD>(width * 3u);
    // A section whose filter never laid out a header reads its depth as 0: count it as 8 bits,
    // as a header of an unknown depth is.
    if (bits != 1 && bits != 2 && bits != 4) bits = 8;
    WORD per = static_cast<WORD>(8 / bits);
    return static_cast<WORD>(width / per + (width % per ? 1 : 0));
}

void prepareBitmap() {
    CHCHUNKINFO* e = current();
    CHSECTIONINFO* s = g->sec;
    WORD flags = get16(s->bitmap.header + 2);
    g->bmp.topFirst = !(flags & CHBMF_BOTTOMFIRST);
    WORD bits = get16(s->bitmap.header + 12);
    g->bmp.bytesPerLine = bytesForWidth(e->bitmap.width, bits);
    g->bmp.line = 0;
    g->bmp.full = false;
    std::memset(g->buf, 0, g->bufSize);
    for (WORD n : {SORTN_PUTBITMAPHEADER, SORTN_STARTPALETTE, SORTN_PUTPALETTEENTRY, SORTN_ENDPALETTE})
        removeRoutine(n);
    install<SORTN_PUTBREAK>(_SOPUTBREAK);
    g->bmp.bandSkip = false;
    if (!producing() && (e->flags2 & CHCF2_CONTINUES) && g->ext->skipItems[g->chunk] > 0) {
        g->bmp.bandSkip = true;
        g->bmp.skippedLines = 0;
        removeRoutine(SORTN_PUTSCANLINEDATA);
    } else {
        bits == 24 && (flags & CHBMF_RGB) ? install<SORTN_PUTSCANLINEDATA>(_SOPUTREVERSEDRGBDATA)
                                          : install<SORTN_PUTSCANLINEDATA>(_SOPUTSCANLINEDATA);
    }
}

static void storeLine(const BYTE* line, bool reversed) {
    if (g->stop || g->bmp.bandSkip || g->bmp.full || !line) return;
    CHCHUNKINFO* e = current();
    if (g->bmp.line >= e->bitmap.lines) return;
    DWORD stride = e->bitmap.stride;
    DWORD at = g->bmp.topFirst ? DWORD(e->bitmap.lines - 1 - g->bmp.line) * stride : DWORD(g->bmp.line) * stride;
    if (at + stride > g->bufSize) return;
    BYTE* p = g->buf + at;
    WORD n = g->bmp.bytesPerLine > stride ? static_cast<WORD>(stride) : g->bmp.bytesPerLine;
    std::memcpy(p, line, n);
    if (reversed)
        for (WORD i = 0; i + 2 < n; i += 3) std::swap(p[i], p[i + 2]);
}

static WORD scanBreak() {
    CHCHUNKINFO* e = current();
    if (g->bmp.bandSkip) {
        if (++g->bmp.skippedLines >= g->ext->skipItems[g->chunk]) {
            g->bmp.bandSkip = false;
            WORD flags = get16(g->sec->bitmap.header + 2);
            get16(g->sec->bitmap.header + 12) == 24 && (flags & CHBMF_RGB)
                ? install<SORTN_PUTSCANLINEDATA>(_SOPUTREVERSEDRGBDATA)
                : install<SORTN_PUTSCANLINEDATA>(_SOPUTSCANLINEDATA);
        }
        return 0;
    }
    if (g->bmp.full) return 0;
    if (++g->bmp.line < e->bitmap.lines) return 0;
    markClosed();
    g->sec->flags &= ~CHSF_NODATA;
    if (!producing()) return 1;
    if (g->chunk >= g->sec->lastChunk) {
        g->sec->flags |= CHSF_COMPLETE;
        g->stop = false;
        g->bmp.full = true;
        return 0;
    }
    WORD next = static_cast<WORD>(g->chunk + 1);
    CHCHUNKINFO* n = entry(next);
    if (!(n->flags2 & CHCF2_CONTINUES)) {
        captureState();
        saveCapture(n);
        return 1;
    }
    // A further part of the same band: it shares the band's restart state and the filter
    // goes on writing into it.
    n->restartPos = e->restartPos;
    GlobalUnlock(g->bufHandle);
    if (g->used == CHCACHESLOTS) {
        WORD bandFirst = g->chunk;
        while (bandFirst > 0 && (entry(bandFirst)->flags2 & CHCF2_CONTINUES)) --bandFirst;
        flushChunks(g->cur, bandFirst);
        if (g->used == CHCACHESLOTS) bail(UTBAIL_NOMEMORY);
    }
    HGLOBAL full = g->bufHandle;
    g->bufHandle = nullptr;
    g->buf = nullptr;
    if (g->ahead.buffer == full) g->ahead.buffer = nullptr;  // the cache owns it now
    g->cache[g->used++] = CacheEntry{full, g->chunk, g->cur, g->bufSize};
    HGLOBAL h = newBuffer(n->size);
    if (!h) bail(UTBAIL_NOMEMORY);
    if (!g->ahead.buffer) g->ahead.buffer = h;
    g->chunk = next;
    makeCurrentBuffer(h, n->size);
    g->stop = false;
    prepareBitmap();
    return 0;
}

extern "C" {

WORD _SOPUTSCANLINEDATA(const BYTE* line, SOUSER u1, SOUSER) {
    SELECT(u1);
    storeLine(line, false);
    return 0;
}

WORD _SOPUTREVERSEDRGBDATA(const BYTE* line, SOUSER u1, SOUSER) {
    SELECT(u1);
    storeLine(line, true);
    return 0;
}

WORD _SOPUTBITMAPHEADER(const BYTE* header, SOUSER u1, SOUSER u2) {
    SELECT(u1);
    // Only while the section is declared: its chunk table is laid out from the header.
    if (!header || !(g->sec->flags & CHSF_FIRSTSTEP) || g->buf) return 0;
    WORD size = get16(header);
    if (size > 20) size = 20;
    std::memset(g->sec->bitmap.header, 0, 20);
    std::memcpy(g->sec->bitmap.header, header, size);
    _CHINITBITMAPSECTION(reinterpret_cast<HGLOBAL>(u2));
    return 0;
}

WORD _SOSTARTPALETTE(SOUSER u1, SOUSER) {
    SELECT(u1);
    g->sec->bitmap.paletteCount = 0;
    return 0;
}

WORD _SOPUTPALETTEENTRY(WORD r, WORD gr, WORD b, SOUSER u1, SOUSER) {
    SELECT(u1);
    CHSECTIONINFO* s = g->sec;
    WORD bits = get16(s->bitmap.header + 12);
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

}  // namespace kqchunk

using namespace kqchunk;

extern "C" {

void _CHINITBITMAPPALINFO(WORD bits) {
    CHSECTIONINFO* s = g->sec;
    if (bits >= 24) {
        s->bitmap.palette = nullptr;
        return;
    }
    if (s->flags & CHSF_COMPLETE) return;
    DWORD entries = 1u << bits;
    if (s->bitmap.palette) GlobalFree(s->bitmap.palette);
    s->bitmap.palette = GlobalAlloc(GHND, 4 * entries);
    if (!s->bitmap.palette) bail(UTBAIL_NOMEMORY);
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

void _CHINITBITMAPSECTION(HGLOBAL) {
    CHSECTIONINFO* s = g->sec;
    BYTE* h = s->bitmap.header;
    WORD bits = get16(h + 12);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24) bits = 8, put16(h + 12, 8);
    if (bits == 24) {
        for (WORD n : {SORTN_STARTPALETTE, SORTN_PUTPALETTEENTRY, SORTN_ENDPALETTE}) removeRoutine(n);
    } else {
        install<SORTN_STARTPALETTE>(_SOSTARTPALETTE);
        install<SORTN_PUTPALETTEENTRY>(_SOPUTPALETTEENTRY);
        install<SORTN_ENDPALETTE>(_SOENDPALETTE);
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
    DWORD stride = (bpl + 3) & ~3u;
    if (stride >= 65535) bail(UTBAIL_NOMEMORY);
    DWORD across = (width + tw - 1) / tw;
    unsigned long long image = (unsigned long long)across * stride * height;
    DWORD size, lines;
    if (image <= CHBITMAPCHUNKMAX) {
        size = stride * height;
        lines = height;
    } else {
        DWORD band = stride * th;
        if (band < 65536) {
            size = (CHBITMAPCHUNKMAX / band) * band;
            if (size < band) size = band;
            lines = size / stride;
        } else {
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
    _CHINITBITMAPPALINFO(bits);
}

void _CHSETUPBITMAPCHUNKTABLE() {
    CHSECTIONINFO* s = g->sec;
    const BYTE* h = s->bitmap.header;
    bool topFirst = !(get16(h + 2) & CHBMF_BOTTOMFIRST);
    DWORD width = get16(h + 4), height = get16(h + 6), tw = get16(h + 8), th = get16(h + 10);
    DWORD L = s->bitmap.linesPerChunk, across = s->bitmap.tilesAcross;
    DWORD B = th > L ? th : L;
    DWORD bands = (height + B - 1) / B;
    struct Part { DWORD x, first, bandFirst, width, lines, skip; bool more; };
    std::vector<Part> parts;
    for (DWORD b = 0; b < bands; ++b) {
        DWORD start = topFirst ? (height > (b + 1) * B ? height - (b + 1) * B : 0) : b * B;
        DWORD bandLines = topFirst ? (height - b * B) - start : (height - start < B ? height - start : B);
        for (DWORD c = 0; c < across; ++c) {
            DWORD w = c + 1 == across ? width - (across - 1) * tw : tw;
            DWORD firstPartFirst = 0;
            for (DWORD k = 0, done = 0; done < bandLines; ++k) {
                DWORD n = bandLines - done < L ? bandLines - done : L;
                DWORD first = topFirst ? start + bandLines - done - n : start + done;
                if (k == 0) firstPartFirst = first;
                parts.push_back({c * tw, first, k == 0 ? first : firstPartFirst, w, n, done, k > 0});
                done += n;
                if (parts.size() > 0xFFF0) bail(UTBAIL_NOMEMORY);
            }
        }
    }
    WORD count = static_cast<WORD>(parts.size());
    SectionExtra* x = g->ext;
    HGLOBAL t = GlobalAlloc(GHND, DWORD(count) * sizeof(CHCHUNKINFO));
    if (!t) bail(UTBAIL_NOMEMORY);
    s->chunkTable = t;
    x->table = static_cast<CHCHUNKINFO*>(GlobalLock(t));
    x->skipItems.assign(count, 0);
    x->restartItems.assign(count, 0);
    s->chunkCapacity = count;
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

}  // extern "C"

namespace kqchunk {

// ---- Vectors ------------------------------------------------------------------------------

static void vectorRoutines(bool continuation) {
    if (continuation) {
        install<SORTN_VECTOROBJECT>(_SOPUTVECTORCONTINUATIONITEM);
        install<SORTN_VECTORATTR>(_SOPUTVECTORCONTINUATIONITEM);
        install<SORTN_PUTBREAK>(_SOPUTVECTORCONTINUATIONBREAK);
    } else {
        install<SORTN_VECTOROBJECT>(_SOVECTOROBJECT);
        install<SORTN_VECTORATTR>(_SOVECTORATTR);
        install<SORTN_PUTBREAK>(_SOPUTBREAK);
    }
}

void prepareVector() {
    CHCHUNKINFO* e = current();
    bool atStart = g->vec.vAtStart && g->vec.vSection == g->cur && g->vec.vrecords == e->vector.recordsBefore;
    if ((e->flags2 & CHCF2_CONTINUES) && !atStart) {
        WORD first = g->chunk;
        while (first > 0 && (entry(first)->flags2 & CHCF2_CONTINUES)) --first;
        restoreState(entry(first)->restartPos);
        g->vec.vpassing = first;
        g->vec.vrecords = entry(first)->vector.recordsBefore;
        vectorRoutines(true);
    } else {
        vectorRoutines(false);
        g->vec.vrecords = e->vector.recordsBefore;
    }
    g->vec.vAtStart = false;
    g->vec.vSection = g->cur;
}

void finishVectorChunk() {
    CHCHUNKINFO* e = current();
    put16(g->buf + g->off, 0xFFFF);
    e->vector.end = g->off;
    DWORD want = g->off + 2u;
    if (want < g->bufSize) {
        GlobalUnlock(g->bufHandle);
        HGLOBAL n = GlobalReAlloc(g->bufHandle, want, GMEM_MOVEABLE);
        if (n) g->bufHandle = n;
        g->buf = static_cast<BYTE*>(GlobalLock(g->bufHandle));
        g->bufSize = GlobalSize(g->bufHandle);
    }
    e->size = g->bufSize;
    markClosed();
}

static void closeVector() {
    CHCHUNKINFO* e = current();
    if (!producing()) {
        if (g->off != e->vector.end) bail(UTBAIL_UNKNOWN);
        put16(g->buf + g->off, 0xFFFF);
        g->stop = true;
        return;
    }
    WORD next = appendEntry();
    e = current();
    CHCHUNKINFO* n = entry(next);
    n->flags2 = CHCF2_CONTINUES | CHCF2_NORESTORE;
    n->restartPos = e->restartPos;
    n->vector.recordsBefore = static_cast<WORD>(g->vec.vrecords);
    g->sec->flags &= ~CHSF_NODATA;
    finishVectorChunk();
    g->vec.vAtStart = true;
    g->vec.vSection = g->cur;
}

static void growVector(DWORD need) {
    if (!producing()) bail(UTBAIL_UNKNOWN);
    DWORD size = g->bufSize;
    while (g->off + need > size - 2) size += 4096;
    if (size > 0xFFFF) bail(UTBAIL_NOMEMORY);
    GlobalUnlock(g->bufHandle);
    HGLOBAL n = GlobalReAlloc(g->bufHandle, size, GMEM_MOVEABLE);
    if (!n) {
        flushChunks(g->cur, g->chunk);
        n = GlobalReAlloc(g->bufHandle, size, GMEM_MOVEABLE);
        if (!n) {
            g->buf = static_cast<BYTE*>(GlobalLock(g->bufHandle));
            bail(UTBAIL_NOMEMORY);
        }
    }
    g->bufHandle = n;
    g->buf = static_cast<BYTE*>(GlobalLock(n));
    g->bufSize = size;
    g->ahead.size = size;
    current()->size = size;
}

static WORD vectorRecord(WORD type, WORD length, const void* data) {
    if (g->stop || !g->buf) return 0;
    if (g->off + 4u + length > g->bufSize - 2) growVector(4u + length);
    put16(g->buf + g->off, type);
    put16(g->buf + g->off + 2, length);
    if (data && length) std::memcpy(g->buf + g->off + 4, data, length);
    g->off = static_cast<WORD>(g->off + 4 + length);
    ++g->vec.vrecords;
    return 0;
}

extern "C" {

WORD _SOPUTVECTORHEADER(const BYTE* header, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (!header) return 0;
    WORD size = get16(header) > 20 ? 20 : get16(header);
    std::memset(g->sec->vector.header, 0, 20);
    std::memcpy(g->sec->vector.header, header, size);
    return 0;
}

WORD _SOSTARTVECTORPALETTE(SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->sec->vector.palette) GlobalFree(g->sec->vector.palette);
    g->sec->vector.palette = nullptr;
    g->sec->vector.paletteCount = g->sec->vector.paletteCapacity = 0;
    return 0;
}

WORD _SOPUTVECTORPALETTEENTRY(WORD r, WORD gr, WORD b, SOUSER u1, SOUSER) {
    SELECT(u1);
    auto& v = g->sec->vector;
    if (v.paletteCount >= v.paletteCapacity) {
        if (v.paletteCapacity >= 0x4000) return 0;
        HGLOBAL n = growBlock(v.palette, 4u * (v.paletteCapacity + 16));
        if (!n) bail(UTBAIL_NOMEMORY);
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
    SELECT(u1);
    return vectorRecord(type, length, data);
}

WORD _SOVECTORATTR(WORD type, WORD length, const void* data, SOUSER u1, SOUSER) {
    SELECT(u1);
    return vectorRecord(type, length, data);
}

WORD _SOPUTVECTORCONTINUATIONITEM(WORD, WORD, const void*, SOUSER u1, SOUSER) {
    SELECT(u1);
    ++g->vec.vrecords;
    return 0;
}

WORD _SOPUTVECTORCONTINUATIONBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (type != SOBREAK_VECTOREND) {
        if (type == SOBREAK_SECTION || type == SOBREAK_EOF) bail(UTBAIL_UNKNOWN);
        return 0;
    }
    WORD next = static_cast<WORD>(g->vec.vpassing + 1);
    if (next <= g->sec->lastChunk && g->vec.vrecords == entry(next)->vector.recordsBefore) {
        g->vec.vpassing = next;
        if (next == g->chunk) vectorRoutines(false);
        g->mode |= kRunAgain;
        return 1;
    }
    return 0;
}

}  // extern "C"

// ---- Breaks of record sections ------------------------------------------------------------

WORD recordBreak(WORD type) {
    CHSECTIONINFO* s = g->sec;
    CHCHUNKINFO* e = current();
    switch (type) {
        case SOBREAK_SECTION:
        case SOBREAK_EOF:
            if (s->type == SOSECTION_VECTOR) {
                finishVectorChunk();
            } else if (s->type == SOSECTION_BITMAP && s->bitmap.chunkSize) {
                if (!(e->flags & CHCF_COMPLETE) && !g->bmp.full) markClosed();
            } else {
                if (g->rec.cellOpen && s->type == SOSECTION_SPREADSHEET) {
                    g->rec.slot -= 2;
                    g->rec.cellOpen = false;
                }
                markClosed();
            }
            if (g->off > 0 && s->type != SOSECTION_BITMAP) s->flags &= ~CHSF_NODATA;
            g->stop = true;
            if (producing()) {
                s->flags |= CHSF_COMPLETE;
                if (type == SOBREAK_SECTION)
                    noteNextSection();
                else
                    g->eof = true;
            }
            return 1;
        case SOBREAK_CELL:
            if (s->type != SOSECTION_SPREADSHEET) return 0;
            captureState();
            if (producing()) {
                e->cell.lastRow = g->rec.row;
                e->cell.lastCol = g->rec.col;
                e->cell.lastCell = g->rec.cell;
                s->flags &= ~CHSF_NODATA;
            }
            ++g->rec.cell;
            if (s->grid.layoutFlags & 1) {
                if (++g->rec.row >= (s->grid.rows ? s->grid.rows : 1)) {
                    g->rec.row = 0;
                    ++g->rec.col;
                }
            } else if (++g->rec.col >= (g->rec.rowLength ? g->rec.rowLength : 1)) {
                g->rec.col = 0;
                ++g->rec.row;
            }
            return 0;
        case SOBREAK_RECORD: {
            if (s->type != SOSECTION_DATABASE) return 0;
            WORD r = 0;
            if (producing()) {
                s->flags &= ~CHSF_NODATA;
                e->field.lastRecord = g->rec.record;
                captureState();
            } else {
                r = g->rec.record == e->field.lastRecord ? 1 : 0;
            }
            g->rec.field = 0;
            ++g->rec.record;
            g->rec.startOff = g->off;
            g->rec.startSlot = g->rec.slot;
            if (r) g->stop = true;
            return r;
        }
        case SOBREAK_ARCHIVEITEM:
            if (s->type != SOSECTION_ARCHIVE) return 0;
            if (g->off + 2 > g->rec.slot) {
                closeArchive();
                return 1;
            }
            put16(g->buf + g->off, 0xFFFF);
            g->off += 2;
            captureState();
            g->rec.slot -= 2;
            if (producing()) {
                e->archive.lastMember = g->rec.member;
                ++g->rec.member;
            } else {
                ++g->rec.member;
            }
            if (g->off < g->rec.slot) {
                put16(g->buf + g->rec.slot, g->off);
                return 0;
            }
            closeArchive();
            return 1;
        case SOBREAK_SCANLINE:
            if (s->type != SOSECTION_BITMAP || !s->bitmap.chunkSize) return 0;
            return scanBreak();
        case SOBREAK_VECTOREND:
            if (s->type != SOSECTION_VECTOR) return 0;
            if (g->off > 4092) {
                closeVector();
                return 1;
            }
            if (producing()) e->vector.end = g->off;
            return 0;
        default:
            return 0;
    }
}

extern "C" WORD _SOPUTBREAK(WORD type, DWORD, SOUSER u1, SOUSER) {
    SELECT(u1);
    if (g->stop) return (type >= 1 && type <= 5) || type == 9 || type == 10 || type == 19 ? 1 : 0;
    if (g->sec->type == SOSECTION_DOCUMENT) return textBreak(type);
    return recordBreak(type);
}

}  // namespace kqchunk
