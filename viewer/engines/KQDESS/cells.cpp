// Grid geometry and the cells in the section's chunks.
#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "grid.h"

namespace ss {
namespace {

// Finds cells in the section's chunks and converts between cells, stored positions and pixels. Row
// and column give a cell number, the chunk whose range holds that number is looked up, and a slot
// table running downward from CHSLOTBASE, two bytes a slot, gives the record's offset. Chunks
// keeps the chunk table locked for a scope, while columnsOf and unlockColumns must be paired by
// hand. The pixel methods use the edges stored by buildColumnPositions, which has to run again
// when the character width or the last column changes.
struct Chunks {
    HGLOBAL h;
    const CHCHUNKINFO* t;
    explicit Chunks(Grid& g) : h(g.chunkTable), t(h ? static_cast<const CHCHUNKINFO*>(GlobalLock(h)) : nullptr) {}
    ~Chunks() {
        if (t) GlobalUnlock(h);
    }
};

bool complete(const CHCHUNKINFO& c) { return c.flags & CHCF_COMPLETE; }

// The chunk holding cell number n (spreadsheets) or record n (databases), and the slot
// index of the cell in it; false when no complete chunk holds it.
bool locate(Grid& g, DWORD row, WORD column, WORD* chunk, DWORD* slot) {
    if (row > g.lastRow || column > g.lastCol) return false;
    Chunks c(g);
    if (!c.t) return false;
    if (g.kind == 2) {
        // Databases are searched chunk by chunk on their record range. With 4 columns and a chunk
        // starting at record 10, record 12, column 3 is slot (12 - 10) * 4 + 3 = 11.
        for (int i = 0; i <= g.lastChunk; ++i) {
            const CHCHUNKINFO& e = c.t[i];
            if (!complete(e) || row < e.field.firstRecord || row > e.field.lastRecord) continue;
            *chunk = WORD(i);
            *slot = (row - e.field.firstRecord) * DWORD(g.columnCount) + column;
            return true;
        }
        return false;
    }
    // Numbers run along the stored direction. With lastCol 9, row 3, column 2 of a sheet stored by
    // rows is 3 * 10 + 2 = 32. The sum is made in 64 bits because row times width can pass 32.
    uint64_t n = (g.state & GS_BYCOLUMN) ? uint64_t(column) * (uint64_t(g.sectionRows ? g.sectionRows : g.lastRow + 1)) + row
                                  : uint64_t(row) * (uint64_t(g.lastCol) + 1) + column;
    int lo = 0, hi = g.lastChunk;
    while (lo <= hi) {  // chunks hold ascending cell numbers
        int mid = (lo + hi) / 2;
        const CHCHUNKINFO& e = c.t[mid];
        if (n < e.cell.firstCell) hi = mid - 1;
        else if (n > e.cell.lastCell) lo = mid + 1;
        else {
            // The search has reached the one chunk whose range covers n, so looking further would
            // not help while it is incomplete.
            if (!complete(e)) return false;
            *chunk = WORD(mid);
            *slot = DWORD(n - e.cell.firstCell);
            return true;
        }
    }
    return false;
}

DWORD chunkSize(Grid& g, WORD chunk) {
    // A size of zero or one above CHCHUNKSIZE is taken as a full chunk, so the result can serve as
    // a bound for slot reads.
    Chunks c(g);
    DWORD s = c.t ? c.t[chunk].size : 0;
    return s == 0 || s > CHCHUNKSIZE ? CHCHUNKSIZE : s;
}

// Bytes a record at p takes, within avail.
DWORD recordSize(Grid& g, WORD column, const BYTE* p, DWORD avail) {
    DWORD n;
    if (g.kind == 2) {
        Columns cols = columnsOf(g);
        const BYTE* f = column < cols.count ? cols.table + size_t(column) * 58 : nullptr;
        WORD type = f ? le::get16(f + 46) : 0;
        WORD len = f ? le::get16(f + 54) : 0;
        // f points into the locked table, so type and length are taken out before the unlock.
        unlockColumns(g);
        if (type == 11) n = len;
        else if (type == 12) n = avail >= 2 ? 2u + le::get16(p) : avail;
        else n = 10;
    } else {
        // A sheet record tells its own size: a text is 10 header bytes plus its count, so 5
        // characters take 15, and a value is 28. Other types count as their 2 type bytes.
        switch (avail >= 2 ? le::get16(p) : 0) {
        case 10: n = avail >= 10 ? 10u + le::get16(p + 8) : avail; break;
        case 11: n = 28; break;
        default: n = 2;
        }
    }
    // A damaged count may claim more than is there; the cap keeps callers from copying past the
    // record's space.
    return std::min(n, avail);
}

}  // namespace

// Locks the column table, so each call needs a matching unlockColumns, and pointers taken from the
// result end with it.
Columns columnsOf(Grid& g) {
    Columns c;
    c.database = g.kind == 2;
    if (!g.columnTable) return c;
    c.table = static_cast<const BYTE*>(GlobalLock(g.columnTable));
    // A failed lock gives a count of zero, which lets callers test the column against count alone
    // before reading the table.
    c.count = c.table ? g.columnCount : 0;
    return c;
}

void unlockColumns(Grid& g) {
    if (g.columnTable) GlobalUnlock(g.columnTable);
}

LONG columnWidth(Grid& g, WORD column) {
    Columns c = columnsOf(g);
    LONG chars = columnChars(c, column);
    // A database column is at least as wide as its heading, which is why the name is read before
    // the unlock.
    if (c.database) chars = std::max<LONG>(chars, LONG(strnlen(columnName(c, column), 40)));
    unlockColumns(g);
    // One and a half character widths a character, rounded up to an even number: 10 characters of
    // 7 pixels give 105, then 106.
    LONG w = chars * g.charWidth * 3 / 2;
    return (w + 1) & ~1;
}

// Stores running sums, one more than there are columns, so that entry i is the left edge of column
// i and entry i + 1 its right edge. Widths of 106 and 50 give 0, 106, 156.
void buildColumnPositions(Grid& g) {
    size_t n = std::max<size_t>(g.columnCount, size_t(g.lastCol) + 1);
    g.colPos.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) g.colPos[i + 1] = g.colPos[i] + columnWidth(g, WORD(i));
}

static int64_t colX(Grid& g, WORD column) {
    // A column past the table gets the last right edge, and before the table is built the answer
    // is 0.
    if (column < g.colPos.size()) return g.colPos[column];
    return g.colPos.empty() ? 0 : g.colPos.back();
}

// Works from the top left visible cell, so cells scrolled off above or to the left get coordinates
// before the heading. The sums are 64-bit and then clamped, since a far row times the row height
// would overflow a LONG.
RECT cellRect(Grid& g, WORD column, DWORD row) {
    int64_t left = g.headWidth + g.client.left + colX(g, column) - colX(g, g.leftCol);
    int64_t top = (int64_t(row) - int64_t(g.topRow)) * g.rowHeight + g.headHeight + g.client.top;
    auto clamp = [](int64_t v) { return LONG(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); };
    return RECT{clamp(left), clamp(top), clamp(left + columnWidth(g, column)), clamp(top + g.rowHeight)};
}

// Answers 1 for the heading row, 2 for the heading column and 7 for the corner where both meet; 0
// means the cell area. Column and row are set in each case, a point in a heading being moved to
// the nearest visible cell edge. The row height must not be zero.
WORD hitTest(Grid& g, LONG x, LONG y, WORD* column, DWORD* row) {
    WORD f = 0;
    if (y < g.headHeight + g.client.top) f |= 1;
    if (x < g.headWidth + g.client.left) f |= 2;
    if (f == 3) f |= 4;
    LONG yy = std::max<LONG>(y, g.headHeight + g.client.top);
    // With 20-pixel rows, a 20-pixel heading, the client top at 0 and topRow 5, y = 65 gives 5 +
    // 45 / 20 = row 7.
    int64_t r = g.topRow + int64_t(yy - g.headHeight - g.client.top) / g.rowHeight;
    *row = DWORD(std::min<int64_t>(r, g.lastRow));
    LONG xx = std::max<LONG>(x, g.headWidth + g.client.left);
    int64_t target = colX(g, g.leftCol) + (xx - g.headWidth - g.client.left);
    WORD c = g.leftCol;
    while (c < g.lastCol && colX(g, WORD(c + 1)) <= target) ++c;
    *column = c;
    return f;
}

WORD visibleColumns(Grid& g) {
    int64_t room = g.client.right - g.client.left - g.headWidth;
    WORD n = 0;
    // c is wider than lastCol, so the loop still ends when lastCol is 0xFFFF.
    for (DWORD c = g.leftCol; c <= g.lastCol; ++c) {
        room -= columnWidth(g, WORD(c));
        if (room < 0) break;
        ++n;
    }
    // One column is reported even when it does not fit, whereas visibleRows may answer 0.
    return std::max<WORD>(n, 1);
}

DWORD visibleRows(Grid& g) {
    LONG room = g.client.bottom - g.client.top - g.headHeight;
    DWORD n = room > 0 ? DWORD(room / g.rowHeight) : 0;
    DWORD left = g.lastRow >= g.topRow ? g.lastRow - g.topRow + 1 : 0;
    return std::min(n, left);
}

// Visits stored cells from the given one, itself included, forward with step 1 or backward with
// step -1, until visit answers true; that is also the result. Empty slots are skipped. The bytes
// handed to visit are good only during the call, because the chunk is unlocked or the copy reused
// afterwards.
bool scanCells(Grid& g, DWORD row, WORD column, int step, const CellVisit& visit) {
    if (g.kind == 1 && (g.state & GS_BYCOLUMN)) {
        // stored column by column: cell by cell in reading order
        CellRef* ref = new CellRef;
        bool stopped = false;
        for (int64_t r = row, c = column; !stopped && r >= 0 && r <= int64_t(g.lastRow);) {
            if (findCell(g, DWORD(r), WORD(c), *ref))
                stopped = visit(DWORD(r), WORD(c), ref->bytes, recordSize(g, WORD(c), ref->bytes, CHCHUNKSIZE));
            c += step;
            // Past the edge of a row the walk goes on at the near end of the next one, or at the
            // far end of the one before when going back.
            if (c < 0 || c > g.lastCol) {
                r += step;
                c = step > 0 ? 0 : g.lastCol;
            }
        }
        delete ref;
        return stopped;
    }
    // sheets by rows and databases by records: the chunks hold the cells in reading order
    uint64_t cols = g.kind == 2 ? g.columnCount : uint64_t(g.lastCol) + 1;
    if (!cols || row > g.lastRow || column >= cols) return false;
    uint64_t n = uint64_t(row) * cols + column;
    uint64_t end = (uint64_t(g.lastRow) + 1) * cols;  // cells below the last row do not count
    Chunks c(g);
    if (!c.t) return false;
    auto first = [&](const CHCHUNKINFO& e) {
        return g.kind == 2 ? uint64_t(e.field.firstRecord) * cols : uint64_t(e.cell.firstCell);
    };
    auto last = [&](const CHCHUNKINFO& e) {
        return g.kind == 2 ? (uint64_t(e.field.lastRecord) + 1) * cols - 1 : uint64_t(e.cell.lastCell);
    };
    int i = step > 0 ? 0 : g.lastChunk;
    for (; i >= 0 && i <= g.lastChunk; i += step) {
        const CHCHUNKINFO& e = c.t[i];
        uint64_t lo = first(e), hi = std::min(last(e), end - 1);
        // Chunks lying wholly behind the current place, seen in the direction of travel, are
        // passed over.
        if (step > 0 ? hi < n : lo > n) continue;
        if (lo > hi || !complete(e)) continue;
        // When the numbers between two chunks are missing, n jumps to the near end of this one.
        if (step > 0) n = std::max(n, lo);
        else n = std::min(n, hi);
        HGLOBAL h = _CHGETCHUNK(g.section(), WORD(i), g.fa());
        const BYTE* p = h ? static_cast<const BYTE*>(GlobalLock(h)) : nullptr;
        if (!p) continue;
        DWORD size = c.t[i].size == 0 || c.t[i].size > CHCHUNKSIZE ? CHCHUNKSIZE : c.t[i].size;
        bool stopped = false;
        // n is unsigned and a step of -1 is added as a wrapping value. Going back from 0 would
        // give a huge number, so the loop leaves at lo before stepping.
        for (; n >= lo && n <= hi; n += uint64_t(int64_t(step))) {
            int64_t at = int64_t(CHSLOTBASE) - 2 * int64_t(n - lo);
            if (at < 0 || at + 2 > int64_t(size)) {
                if (step > 0) break;
                if (n == lo) break;
                continue;
            }
            WORD off = le::get16(p + at);
            // Records lie below their slot, so an offset at or above the slot itself cannot be
            // one. The distance between the two is what visit gets as the space available.
            if (off == CHEMPTYSLOT || off >= at) {
                if (step < 0 && n == lo) break;
                continue;
            }
            if (visit(DWORD(n / cols), WORD(n % cols), p + off, DWORD(at) - off)) {
                stopped = true;
                break;
            }
            if (step < 0 && n == lo) break;
        }
        GlobalUnlock(h);
        if (stopped) return true;
        if (step < 0) {
            // Nothing precedes cell 0, and lo - 1 would wrap.
            if (lo == 0) return false;
            n = lo - 1;
        } else
            n = hi + 1;
    }
    return false;
}

// Finds the furthest row and the furthest column holding a record, which may come from two
// different cells. It loads each complete chunk in turn, so it is costly on a large section.
// Without a record it answers false and leaves both at 0.
bool cellExtent(Grid& g, DWORD* lastRow, WORD* lastCol) {
    bool any = false;
    *lastRow = 0;
    *lastCol = 0;
    if (!g.kind) return false;
    Chunks c(g);
    if (!c.t) return false;
    uint64_t rows = g.sectionRows ? g.sectionRows : uint64_t(g.lastRow) + 1;
    uint64_t cols = g.kind == 2 ? g.columnCount : uint64_t(g.lastCol) + 1;
    if (!cols) return false;
    for (int i = 0; i <= g.lastChunk; ++i) {
        const CHCHUNKINFO& e = c.t[i];
        if (!complete(e)) continue;
        uint64_t first = g.kind == 2 ? uint64_t(e.field.firstRecord) * cols : e.cell.firstCell;
        uint64_t last = g.kind == 2 ? (uint64_t(e.field.lastRecord) + 1) * cols - 1 : e.cell.lastCell;
        if (last < first) continue;
        HGLOBAL h = _CHGETCHUNK(g.section(), WORD(i), g.fa());
        const BYTE* p = h ? static_cast<const BYTE*>(GlobalLock(h)) : nullptr;
        if (!p) continue;
        DWORD size = e.size == 0 || e.size > CHCHUNKSIZE ? CHCHUNKSIZE : e.size;
        // The cap keeps the slot offset from going below zero, whatever range the chunk claims.
        uint64_t slots = std::min<uint64_t>(last - first + 1, CHSLOTBASE / 2 + 1);
        for (uint64_t k = 0; k < slots; ++k) {
            int64_t at = int64_t(CHSLOTBASE) - 2 * int64_t(k);
            if (at + 2 > int64_t(size)) continue;
            WORD off = le::get16(p + at);
            if (off == CHEMPTYSLOT || off >= at) continue;
            uint64_t n = first + k;
            uint64_t r, col;
            // Undoes the numbering in locate, so both must use the same row count and width.
            if (g.kind == 1 && (g.state & GS_BYCOLUMN)) {
                col = n / rows;
                r = n % rows;
            } else {
                r = n / cols;
                col = n % cols;
            }
            if (r > g.lastRow || col > g.lastCol) continue;
            *lastRow = std::max(*lastRow, DWORD(r));
            *lastCol = std::max(*lastCol, WORD(col));
            any = true;
        }
        GlobalUnlock(h);
    }
    return any;
}

namespace {

// The count of a selection list's indices at or below limit; the whole sheet without a list.
uint64_t countUpTo(const std::vector<Range>& list, DWORD limit) {
    if (list.empty()) return uint64_t(limit) + 1;
    uint64_t n = 0;
    for (const Range& r : list)
        if (r.first <= limit) n += uint64_t(std::min(r.last, limit)) - r.first + 1;
    return n;
}

}  // namespace

Block clipToCells(Grid& g, Block b) {
    DWORD row;
    WORD col;
    // The result can be ignored: with no cells, row and col are 0 and the block shrinks towards
    // its first cell.
    cellExtent(g, &row, &col);
    bool lists = b.mapped && !(g.mode & SEL_CELLS);
    // A mapped block counts positions in the selection lists, not sheet rows. With rows 2-4 and
    // 8-9 selected and the last used row 8, 3 + 1 = 4 entries remain, so r1 may be at most 3.
    uint64_t rows = lists ? countUpTo(g.rowRanges, row) : uint64_t(row) + 1;
    uint64_t cols = lists ? countUpTo(g.colRanges, col) : uint64_t(col) + 1;
    // a block wholly past the cells keeps its first row and column
    b.r1 = std::max(b.r0, DWORD(std::min<uint64_t>(b.r1, rows ? rows - 1 : 0)));
    b.c1 = std::max(b.c0, WORD(std::min<uint64_t>(b.c1, cols ? cols - 1 : 0)));
    return b;
}

// Copies the cell's record into ref and notes its chunk and offset. False covers both an empty
// cell and one that cannot be reached; an empty slot is told apart by the high bit in ref.offset,
// while the other failures leave offset as it was.
bool findCell(Grid& g, DWORD row, WORD column, CellRef& ref) {
    ref.found = false;
    DWORD slot;
    if (!locate(g, row, column, &ref.chunk, &slot)) return false;
    DWORD size = chunkSize(g, ref.chunk);
    int64_t at = int64_t(CHSLOTBASE) - 2 * int64_t(slot);
    if (at < 0 || at + 2 > int64_t(size)) return false;
    HGLOBAL h = _CHGETCHUNK(g.section(), ref.chunk, g.fa());
    const BYTE* p = h ? static_cast<const BYTE*>(GlobalLock(h)) : nullptr;
    if (!p) return false;
    WORD off = le::get16(p + at);
    if (off == CHEMPTYSLOT || off >= at) {
        // An empty cell has no record offset, so its slot number stands in: slot 5 becomes 0x8005.
        // cellOffset and positionToCell rely on this form.
        ref.offset = WORD(0x8000 | slot);
        GlobalUnlock(h);
        return false;
    }
    ref.offset = off;
    // only the record is copied, with zeros behind it for the readers' fixed-size fields
    DWORD avail = recordSize(g, column, p + off, DWORD(at) - off);
    std::memcpy(ref.bytes, p + off, avail);
    std::memset(ref.bytes + avail, 0, std::min<size_t>(sizeof ref.bytes - avail, 64));
    GlobalUnlock(h);
    // A text claiming more than was copied gets its count cut. A claim of 200 with 50 bytes
    // available becomes 40, so later readers stay within the copy.
    if (g.kind == 1 && le::get16(ref.bytes) == 10 && avail >= 10 && le::get16(ref.bytes + 8) > avail - 10) {
        WORD n = WORD(avail - 10);
        ref.bytes[8] = BYTE(n);
        ref.bytes[9] = BYTE(n >> 8);
    }
    if (g.kind == 2 && avail < sizeof ref.bytes) {
        // a counted text never claims more than the chunk holds
        Columns cols = columnsOf(g);
        bool counted = column < cols.count && le::get16(cols.table + size_t(column) * 58 + 46) == 12;
        unlockColumns(g);
        if (counted && avail >= 2 && le::get16(ref.bytes) > avail - 2) {
            ref.bytes[0] = BYTE(avail - 2);
            ref.bytes[1] = BYTE((avail - 2) >> 8);
        }
    }
    ref.found = true;
    return true;
}

// Packs a position with the offset in the low word and the chunk in the high word; 0xFFFFFFFF
// means none. With end set the offset is the one just past the record, but an empty cell keeps its
// slot form.
DWORD cellOffset(Grid& g, DWORD row, WORD column, bool end) {
    CellRef* ref = new CellRef;
    DWORD r = 0xFFFFFFFF;
    bool found = findCell(g, row, column, *ref);
    if (found || (ref->offset & 0x8000)) {
        WORD off = ref->offset;
        if (found && end) off = WORD(off + recordSize(g, column, ref->bytes, CHCHUNKSIZE - off));
        r = MAKELONG(off, ref->chunk);
    }
    delete ref;
    return r;
}

// The reverse of cellOffset. The column and row may have been written even when the final range
// test answers false.
bool positionToCell(Grid& g, WORD chunk, WORD offset, WORD* column, DWORD* row) {
    if (chunk > g.lastChunk) return false;
    Chunks c(g);
    if (!c.t || !complete(c.t[chunk])) return false;
    const CHCHUNKINFO e = c.t[chunk];
    uint64_t slots = g.kind == 2 ? (uint64_t(e.field.lastRecord) - e.field.firstRecord + 1) * g.columnCount
                                 : uint64_t(e.cell.lastCell) - e.cell.firstCell + 1;
    slots = std::min<uint64_t>(slots, CHSLOTBASE / 2);
    DWORD slot = DWORD(-1);
    if (offset & 0x8000) {
        slot = offset & 0x7FFF;
        if (slot >= slots) return false;
    } else {
        HGLOBAL h = _CHGETCHUNK(g.section(), chunk, g.fa());
        const BYTE* p = h ? static_cast<const BYTE*>(GlobalLock(h)) : nullptr;
        if (!p) return false;
        WORD best = 0;
        // Slots need not be in offset order, so they are searched for the record starting nearest
        // at or before the offset. With records at 0, 40 and 90, offset 60 picks the one at 40.
        for (DWORD i = 0; i < slots; ++i) {
            WORD o = le::get16(p + CHSLOTBASE - 2 * i);
            if (o == CHEMPTYSLOT || o > offset) continue;
            if (slot == DWORD(-1) || o >= best) {
                best = o;
                slot = i;
            }
        }
        GlobalUnlock(h);
        if (slot == DWORD(-1)) return false;
    }
    if (g.kind == 2) {
        if (!g.columnCount) return false;
        *row = e.field.firstRecord + slot / g.columnCount;
        *column = WORD(slot % g.columnCount);
    } else {
        uint64_t n = uint64_t(e.cell.firstCell) + slot;
        if (g.state & GS_BYCOLUMN) {
            uint64_t rows = g.sectionRows ? g.sectionRows : uint64_t(g.lastRow) + 1;
            *column = WORD(n / rows);
            *row = DWORD(n % rows);
        } else {
            uint64_t cols = uint64_t(g.lastCol) + 1;
            *row = DWORD(n / cols);
            *column = WORD(n % cols);
        }
    }
    return *row <= g.lastRow && *column <= g.lastCol;
}

}  // namespace ss
