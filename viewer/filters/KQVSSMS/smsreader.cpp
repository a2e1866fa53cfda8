// KQVSSMS: the Smart SpreadSheet reader.
//
// A chain of records read in sequence from (word at 4) + 32. Each header word holds the
// record's type (top 4 bits) and the length of the record after it (low 12 bits). The
// header record (type 8, 300 bytes), the column widths (6), any type-7 records, one run
// of styles (1), then rows (9) each followed by its cells, up to a record of type 0 or 15.
// Every row is filled out to the sheet's column count. The save data (14 bytes) is the
// next record's position and length, the row and column being produced, the row number
// of the last row record and the column of the last cell record.
#include <cstdlib>
#include <cstring>

#include "bytes/le.h"
#include "vwshell.h"

namespace {

constexpr WORD kKept = 305;        // bytes of a record kept in the buffer
constexpr WORD kHeaderLength = 300;
constexpr int kStyleTable = 20;
constexpr int kStyleNumbers = 64;  // a cell names a style with 6 bits

enum : int { kEnd0 = 0, kStyle = 1, kNumber = 2, kText = 3, kFixed = 4, kPlainText = 5, kWidths = 6, kSeven = 7,
             kHeader = 8, kRow = 9, kEnd15 = 15 };

#pragma pack(push, 1)
struct SmsSave {
    // ---- save data (14 bytes)
    DWORD nextPos;
    WORD nextLength;
    WORD rowIndex;
    WORD columnIndex;
    WORD rowNumber;
    WORD cellColumn;
};
#pragma pack(pop)

// The state: the save data, then the working state.
struct SmsState : SmsSave {
    BYTE record[kKept];
    WORD kept;               // bytes of the record in the buffer
    char piece[129];
    WORD defaultWidth;
    WORD cellType;
    FIREADER reader;
    WORD rowCells;
    WORD columnCount;
    DWORD widthsPos;
    WORD widthsLength;       // 0: the file has no column-width record
    DWORD stylesPos;
    WORD stylesLength;
    DWORD readingPos;        // the first record after the styles
    WORD readingLength;
    WORD attrWord, formatWord;
    WORD styleNumber;
    BYTE styleBits;
    WORD styleTable[kStyleTable];
    BYTE styleTableBits[kStyleTable];
    WORD styleCount;
    SHORT styleOf[kStyleNumbers];  // font bits of each style number's first record, -1 none
    WORD widthCount;
    BYTE defaultAlign;
    WORD firstColumn, lastColumn;
    BYTE textAttrs[6];
    BYTE dataCell[26];
    WORD* rowCellTable;      // cells of each row index, for restarts inside a row
    DWORD rowTableSize;
};

static_assert(sizeof(SmsSave) == 14);

const VWFILETYPE kFormats[] = {{1404, 'y', "Smart SpreadSheet"}};

SmsState* stateOf(VWBLOCK b) { return static_cast<SmsState*>(b); }

WORD word(const SmsState* s, size_t at) {
    return le::Cursor(s->record, s->kept).get16(at, "record word");
}

void put16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

// Reads the record of the next length at the reader's position; answers its type. The
// end of the file reads as 0xFF bytes (a type-15 record). A length too short to hold a
// header word ends the data.
int readRecord(SmsState* s) {
    WORD length = s->nextLength;
    if (length < 2) {
        s->kept = 0;
        return kEnd15;
    }
    s->kept = length < kKept ? length : kKept;
    for (WORD i = 0; i < s->kept; ++i) {
        int c = FIRDGETC(s->reader);
        s->record[i] = BYTE(c < 0 ? 0xFF : c);
    }
    if (length > s->kept) FIRDSEEK(s->reader, LONG(FIRDTELL(s->reader) + (length - s->kept)), 0);
    s->nextPos += length;
    WORD head = word(s, 0);
    s->nextLength = WORD(head & 0x0FFF);
    return head >> 12;
}

void goTo(SmsState* s, DWORD pos, WORD length) {
    s->nextPos = pos;
    s->nextLength = length;
    FIRDSEEK(s->reader, LONG(pos), 0);
}

BYTE styleBitsOf(const SmsState* s) {
    BYTE b8 = s->record[8 < s->kept ? 8 : 0], b9 = s->record[9 < s->kept ? 9 : 0];
    if (s->kept < 10) b8 = b9 = 0;
    return BYTE((b9 & 0x06 ? 1 : 0) | (b9 & 0x30 ? 4 : 0) | (b8 & 0x40 ? 2 : 0));
}

// Row index of each row record, as the cell step places it: a number beyond the next row
// leaves rows out, any other number is the next row.
void noteRow(SmsState* s, DWORD& row, bool& any, WORD number, WORD cells) {
    DWORD index = !any ? 0 : row + 1;
    if (DWORD(number) > index + 1) index = number - 1;
    any = true;
    row = index;
    if (index >= s->rowTableSize) {
        DWORD size = (index + 1024) & ~DWORD(1023);
        auto* grown = static_cast<WORD*>(std::realloc(s->rowCellTable, size * sizeof(WORD)));
        if (!grown) return;
        std::memset(grown + s->rowTableSize, 0, (size - s->rowTableSize) * sizeof(WORD));
        s->rowCellTable = grown;
        s->rowTableSize = size;
    }
    s->rowCellTable[index] = cells;
}

// ---- Cells ------------------------------------------------------------------------------

void clearCell(SmsState* s) {
    std::memset(s->dataCell, 0, sizeof s->dataCell);
    put16(s->dataCell, 26);
}

void emptyCell(VWBLOCK b, SmsState* s) {
    clearCell(s);
    put16(s->dataCell + 2, 9);
    VWOut<SORTN_PUTDATACELL>(b, static_cast<const BYTE*>(s->dataCell));
}

BYTE alignOf(WORD code) { return code == 2 ? 1 : code == 3 ? 2 : 0; }

BYTE cellAlign(const SmsState* s, bool useDefault) {
    WORD code = (s->attrWord >> 2) & 3;
    if (code == 0 && useDefault) return s->defaultAlign;
    return alignOf(code);
}

// The font bits of the cell's style. A number with no style record gives none.
BYTE cellStyle(SmsState* s) {
    WORD number = WORD(((s->attrWord >> 8) & 0x0F) + 16 * ((s->attrWord >> 13) & 3));
    if (number != s->styleNumber || s->styleOf[number] < 0) {
        s->styleNumber = number;
        s->styleBits = s->styleOf[number] < 0 ? 0 : BYTE(s->styleOf[number]);
    }
    return s->styleBits;
}

void numberCell(VWBLOCK b, SmsState* s, int category) {
    WORD decimals = (s->formatWord >> 2) & 0x0F;
    DWORD thousands = s->formatWord & 0x400 ? 0x8 : 0;
    WORD kind = 0, detail = decimals;
    DWORD flags = 0;
    bool dated = false;
    switch (category) {
        case 0: case 13: break;
        case 1: kind = 4, flags = thousands; break;
        case 2: kind = 3, flags = thousands; break;
        case 3: kind = 1, flags = thousands; break;
        case 4: kind = 2, flags = thousands; break;
        case 10: case 11: case 12: kind = 6, flags = 0x0020C100, detail = 0x688, dated = true; break;
        case 14: kind = 7, flags = 0x000C0000, detail = 0x1000, dated = true; break;
        case 15: kind = 7, flags = 0x00040000, detail = 0x1000, dated = true; break;
        default: emptyCell(b, s); return;
    }
    clearCell(s);
    put16(s->dataCell + 2, 4);
    put16(s->dataCell + 4, kind);
    put16(s->dataCell + 6, WORD(flags));
    put16(s->dataCell + 8, WORD(flags >> 16));
    put16(s->dataCell + 10, detail);
    put16(s->dataCell + 12, cellAlign(s, dated));
    put16(s->dataCell + 14, cellStyle(s));
    for (int i = 0; i < 8; ++i) s->dataCell[16 + i] = 8 + i < s->kept ? s->record[8 + i] : 0;
    VWOut<SORTN_PUTDATACELL>(b, static_cast<const BYTE*>(s->dataCell));
}

void textCell(VWBLOCK b, SmsState* s, int type) {
    put16(s->textAttrs, 6);
    put16(s->textAttrs + 2, type == kText ? cellAlign(s, true) : s->defaultAlign);
    put16(s->textAttrs + 4, type == kText ? cellStyle(s) : 0);
    size_t at = type == kText ? 8 : 4;
    bool firstPiece = true;
    for (;;) {
        size_t most = firstPiece ? 80 : 128, n = 0;
        while (n < most && at + n < s->kept && s->record[at + n]) {
            s->piece[n] = char(s->record[at + n]);
            ++n;
        }
        size_t end = at + n;
        bool more = firstPiece ? n == 80 && end < s->kept && s->record[end] != 0
                               : end < s->kept && s->record[end] != 0 && n == most;
        if (firstPiece) VWOut<SORTN_PUTTEXTCELL>(b, static_cast<const BYTE*>(s->textAttrs), WORD(n),
                                                 static_cast<const char*>(s->piece), WORD(more));
        else VWOut<SORTN_PUTMORETEXT>(b, WORD(n), static_cast<const char*>(s->piece), WORD(more));
        if (!more) return;
        at = end;
        firstPiece = false;
    }
}

void emitCell(VWBLOCK b, SmsState* s, int type) {
    s->attrWord = type == kPlainText ? 0 : word(s, 4);
    s->formatWord = type == kNumber || type == kFixed ? word(s, 6) : 0;
    if (type != kPlainText && (s->attrWord & 0x1000)) type = 0;  // hidden: no value
    s->cellType = WORD(type);
    switch (type) {
        case kNumber: numberCell(b, s, (s->formatWord >> 6) & 0x0F); break;
        case kFixed: numberCell(b, s, 1); break;
        case kText:
        case kPlainText: textCell(b, s, type); break;
        default: emptyCell(b, s); break;
    }
}

// Moves on to column `column` of the row (the row's end wraps to the next row).
void skipTo(SmsState* s, DWORD column) {
    if (column >= s->columnCount) {
        s->columnIndex = 0;
        ++s->rowIndex;
    } else {
        s->columnIndex = WORD(column);
    }
}

// One cell at (row index, column index). Answers what its cell break answered, 0 for an
// unwanted cell, 1 at the end of the data.
//
// When no data-cell routine is installed (text access), an empty cell outputs nothing: a
// row the file leaves out, the columns a cell record skips and the rest of a row are passed
// over at once, so the cost follows the records the file holds, not the rows and cell
// counts its numbers imply.
WORD cellStep(VWBLOCK b, SmsState* s) {
    bool emptyGoesNowhere = !VWOutSet<SORTN_PUTDATACELL>(b);
    DWORD beforePos = s->nextPos;
    WORD beforeLength = s->nextLength;
    if (s->columnIndex == 0) {
        int type = readRecord(s);
        while (type != kRow && type != kEnd0 && type != kEnd15) {
            if (s->nextPos <= beforePos) type = kEnd15;  // the chain does not advance
            else type = readRecord(s);
        }
        if (type != kRow) {
            VWOut<SORTN_PUTBREAK>(b, SOBREAK_EOF, DWORD(0));
            return 1;
        }
        s->rowNumber = word(s, 2) & 0x7FFF;
        s->rowCells = word(s, 6);
        if (s->rowCells > s->columnCount) s->columnCount = s->rowCells;
    }
    if (s->columnIndex > s->lastColumn) {
        // The rest of the row is not wanted: it gives no output, and its cell records are
        // passed over by the search for the next row record.
        skipTo(s, s->columnCount);
        return 0;
    }
    bool wanted = s->firstColumn <= s->columnIndex && s->columnIndex <= s->lastColumn;
    bool emitted = false;
    if (emptyGoesNowhere && s->rowNumber > s->rowIndex + 1) {
        if (s->columnIndex == 0) goTo(s, beforePos, beforeLength);
        s->rowIndex = WORD(s->rowNumber - 1);
        s->columnIndex = 0;
        return 0;
    }
    if (emptyGoesNowhere && s->columnIndex >= s->rowCells) {
        skipTo(s, s->columnCount);
        return 0;
    }
    if (s->rowNumber > s->rowIndex + 1) {
        // No record for this row: an empty cell, and the row record is read again.
        if (s->columnIndex < s->columnCount && wanted) emptyCell(b, s), emitted = true;
        else emitted = s->columnIndex < s->columnCount;
        if (s->columnIndex == 0) goTo(s, beforePos, beforeLength);
    } else if (s->columnIndex < s->rowCells) {
        DWORD pos = s->nextPos;
        WORD length = s->nextLength;
        int type = readRecord(s);
        s->cellColumn = word(s, 2);
        bool cell = type != kRow && type != kEnd0 && type != kEnd15;
        if (cell && s->cellColumn == s->columnIndex + 1) {
            if (wanted) emitCell(b, s, type);
        } else if (emptyGoesNowhere) {
            goTo(s, pos, length);
            bool later = cell && s->cellColumn > s->columnIndex + 1 && s->cellColumn <= s->rowCells;
            skipTo(s, later ? DWORD(s->cellColumn - 1) : DWORD(s->columnCount));
            return 0;
        } else {
            goTo(s, pos, length);  // a later column's record, or none
            if (wanted) emptyCell(b, s);
        }
        emitted = true;
    } else if (s->columnIndex < s->columnCount) {
        if (wanted) emptyCell(b, s);
        emitted = true;
    }
    if (++s->columnIndex >= s->columnCount) {
        s->columnIndex = 0;
        ++s->rowIndex;
    }
    if (!emitted || !wanted) return 0;
    return VWOut<SORTN_PUTBREAK>(b, SOBREAK_CELL, DWORD(0));
}

void columnName(char* out, unsigned n) {
    char letters[8];
    int k = 0;
    while (n > 0 && k < 7) {
        letters[k++] = char('A' + (n - 1) % 26);
        n = (n - 1) / 26;
    }
    for (int i = 0; i < k; ++i) out[i] = letters[k - 1 - i];
    out[k] = 0;
}

void freeTables(SmsState* s) {
    std::free(s->rowCellTable);
    s->rowCellTable = nullptr;
    s->rowTableSize = 0;
}

// ---- Reader routines --------------------------------------------------------------------

extern "C" {

SHORT open(FIREADER reader, WORD, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    SmsState* s = stateOf(block);
    info->charSet = SOCHARSET_OEM;
    freeTables(s);
    std::memset(s, 0, sizeof *s);
    s->reader = reader;
    for (auto& st : s->styleOf) st = -1;
    FIRDSEEK(reader, 4, 0);
    int lo = FIRDGETC(reader), hi = FIRDGETC(reader);
    DWORD start = DWORD((lo < 0 ? 0 : lo) | (hi < 0 ? 0 : hi) << 8) + 32;
    goTo(s, start, kHeaderLength);
    readRecord(s);
    WORD width = word(s, 48);
    s->widthCount = word(s, 50);
    if (s->kept > 52 && s->record[52]) width = WORD((DWORD(width) * 10 + 4) / 72);
    s->defaultWidth = width;
    BYTE a = s->kept > 92 ? BYTE(s->record[92] >> 2) : 0;
    s->defaultAlign = alignOf(a);

    // The column widths, then any records of type 7; the first other record starts the styles.
    DWORD pos = s->nextPos;
    WORD length = s->nextLength;
    int type = readRecord(s);
    if (type == kWidths) {
        s->widthsPos = pos;
        s->widthsLength = length;
        pos = s->nextPos;
        length = s->nextLength;
        type = readRecord(s);
    }
    while (type == kSeven && s->nextPos > pos) {
        pos = s->nextPos;
        length = s->nextLength;
        type = readRecord(s);
    }
    s->stylesPos = pos;
    s->stylesLength = length;
    while (type == kStyle && s->nextPos > pos) {
        WORD number = word(s, 2);
        BYTE bits = styleBitsOf(s);
        if (s->styleCount < kStyleTable) {
            s->styleTable[s->styleCount] = number;
            s->styleTableBits[s->styleCount++] = bits;
        }
        if (number < kStyleNumbers && s->styleOf[number] < 0) s->styleOf[number] = bits;
        pos = s->nextPos;
        length = s->nextLength;
        type = readRecord(s);
    }
    s->readingPos = pos;
    s->readingLength = length;
    // The column count: the highest cell count of the row records.
    DWORD row = 0;
    bool any = false;
    while (type != kEnd0 && type != kEnd15) {
        if (type == kRow) {
            WORD cells = word(s, 6);
            if (cells > s->columnCount) s->columnCount = cells;
            noteRow(s, row, any, word(s, 2) & 0x7FFF, cells);
        }
        DWORD before = s->nextPos;
        type = readRecord(s);
        if (s->nextPos <= before) break;
    }
    goTo(s, s->readingPos, s->readingLength);
    put16(s->textAttrs, 6);
    clearCell(s);
    return 0;
}

SHORT section(FIREADER, VWBLOCK b) {
    SmsState* s = stateOf(b);
    VWOut<SORTN_PUTSECTIONTYPE>(b, SOSECTION_SPREADSHEET);
    DWORD pos = s->nextPos;
    WORD length = s->nextLength;
    bool widths = false;
    if (s->widthsLength) {
        goTo(s, s->widthsPos, s->widthsLength);
        widths = readRecord(s) == kWidths;
    }
    VWOut<SORTN_STARTCELLINFO>(b);
    for (WORD c = 0; c < s->columnCount; ++c) {
        BYTE column[46] = {};
        put16(column, 46);
        WORD width = widths && DWORD(c) + 1 < s->widthCount && 4 + 2 * size_t(c) + 1 < s->kept ? word(s, 4 + 2 * size_t(c))
                                                                                              : s->defaultWidth;
        LONG w = SHORT(width);
        put16(column + 2, WORD(w));
        put16(column + 4, WORD(DWORD(w) >> 16));
        columnName(reinterpret_cast<char*>(column + 6), unsigned(c) + 1);
        VWOut<SORTN_PUTCOLUMNINFO>(b, static_cast<const BYTE*>(column));
    }
    VWOut<SORTN_ENDCELLINFO>(b);
    VWOut<SORTN_SETDATEBASE>(b, DWORD(0x24D9AC), WORD(0));
    goTo(s, pos, length);
    return 0;
}

SHORT read(FIREADER reader, VWBLOCK b) {
    SmsState* s = stateOf(b);
    s->reader = reader;
    BYTE wanted[4] = {0, 0, 0xFF, 0xFF};
    VWOut<SORTN_GETINFO>(b, WORD(1), static_cast<void*>(wanted));
    s->firstColumn = le::get16(wanted);
    s->lastColumn = le::get16(wanted + 2);
    // A restart inside a row takes the row's cell count from the table made at open.
    if (s->columnIndex > 0)
        s->rowCells = s->rowIndex < s->rowTableSize && s->rowCellTable ? s->rowCellTable[s->rowIndex] : 0;
    while (!cellStep(b, s)) {
    }
    return 0;
}

void close(FIREADER, VWBLOCK b) { freeTables(stateOf(b)); }

}  // extern "C"

}  // namespace

const VWREADER g_vwReader = {
    14, WORD(sizeof(SmsState)), 0, 0, 0, 0, "Dec 20 1994", "11:19:21",
    kFormats, 1, open, section, read, nullptr, nullptr, close, nullptr,
};

VW_FILTER_MODULE("KQVSSMS");
