// KQVSQPW2's reader state and the pieces its sheet and graph halves share.
//
// The block starts with the 27-byte save data and the 2726-byte section data, as the
// chunker copies them; the working state after them is rebuilt from those two whenever a
// restart lands elsewhere (column index per sheet, graph state per graph section). The
// caches of the working state (column marks, style records, column windows) only hold what
// the file says, so a cell reads the same whatever was read before it.
#pragma once

#include <cstring>

#include "qpwcore.h"
#include "vwshell.h"

namespace qpw {

constexpr WORD kSaveSize = 27;
constexpr WORD kStateSize = 9709;
constexpr WORD kSectionSize = 2726;
constexpr WORD kNoSheet = 0xFFFF;
constexpr int kMaxFonts = 128;
constexpr int kMaxUserFormats = 16;
constexpr DWORD kNone = 0xFFFFFFFF;

#pragma pack(push, 1)
struct SaveData {
    DWORD position;     // restart point (the generic tell and seek)
    WORD row;           // current row and column of the cell loop
    WORD column;
    WORD highestColumn;
    WORD rowCount;      // highest last row + 1
    BYTE sheet;
    DWORD firstCell;    // header position of the sheet's first cell record
    DWORD sheetEnd;     // header position of the record that ends the sheet's cells
    WORD drawn;         // the current graph section has been drawn
    WORD graphCount;
    WORD nextGraph;
};
struct SectionData {
    WORD graphWord;
    WORD sectionType;   // SOSECTION_SPREADSHEET or SOSECTION_VECTOR
    WORD graphIndex;    // the graph section's entry in the graph table
    BYTE rest[kSectionSize - 6];
};
#pragma pack(pop)
static_assert(sizeof(SaveData) == kSaveSize);
static_assert(sizeof(SectionData) == kSectionSize);

struct CacheEntry {
    DWORD position;  // record after the last cell found in the column; 0 for none
    WORD row;
};

struct Graph;        // qpwgraph.cpp
struct ColumnMarks;  // qpw.cpp
struct StyleCache;   // qpw.cpp
struct ColumnWindows;  // qpw.cpp

struct State {
    SaveData save;
    SectionData section;
    // ---- working state
    DWORD columnFirst[256];  // header position of each column's first cell; 0 for none
    CacheEntry cache[256];
    WORD indexSheet;         // sheet the two tables were built for, kNoSheet for none
    DWORD indexFirst;        // and that sheet's first-cell position
    // Type of the section that follows the sheet just ended, taken up by the next section
    // start; the section data's type itself only changes there, so chunks rebuilt in a
    // sheet after its end was read again are still read as cells.
    WORD pendingType;
    UserFormat userFormats[kMaxUserFormats];
    WORD userFormatCount;
    FIREADER reader;
    DWORD sheetFirst[256];   // per sheet number, its first-cell position
    DWORD styleBase;         // header of the first record 206, kNone for none
    DWORD styleStride;       // bytes from one style record to the next: its header and body
    WORD fontAttributes[kMaxFonts];
    WORD fontCount;
    WORD wantFirst, wantLast, lastRead;
    DWORD fileSize;
    DWORD* graphTable;       // header positions of the named graphs' records 601
    WORD graphCapacity;
    WORD formatId;
    Graph* graph;            // graph section state, allocated when the first graph is read
    ColumnMarks* marks;      // every 32nd record of each column's run, built with the index
    StyleCache* styles;      // style records as read, so a styled cell costs no jump in the file
    ColumnWindows* windows;  // file bytes around each column's next cells
    BYTE dataCell[26];
    BYTE textAttributes[6];
    char text[132];
};
static_assert(sizeof(State) <= kStateSize);

inline State* StateOf(VWBLOCK block) { return static_cast<State*>(block); }

// ---- Reading (every read past the end gives 0xFF bytes) ---------------------------------
inline BYTE Get8(FIREADER r) { return BYTE(FIRDGETC(r)); }
inline WORD Get16(FIREADER r) {
    WORD lo = Get8(r);
    return WORD(lo | Get8(r) << 8);
}
inline DWORD Get32(FIREADER r) {
    DWORD lo = Get16(r);
    return lo | DWORD(Get16(r)) << 16;
}
inline double GetDouble(FIREADER r, BYTE raw[8]) {
    for (int i = 0; i < 8; ++i) raw[i] = Get8(r);
    double d;
    std::memcpy(&d, raw, 8);
    return d;
}
inline DWORD Tell(FIREADER r) { return FIRDTELL(r); }
inline void Seek(FIREADER r, DWORD pos) { FIRDSEEK(r, LONG(pos & 0x7FFFFFFF), 0); }
inline void Skip(FIREADER r, LONG n) {
    if (n) FIRDSEEK(r, n, 1);
}
inline bool PastEnd(const State* s, FIREADER r) { return Tell(r) >= s->fileSize; }

// A NUL-ended text of a record body of `length` bytes: at most `room` characters are kept
// in `out` (NUL-terminated); answers their count.
inline WORD GetText(FIREADER r, WORD length, WORD room, char* out) {
    WORD n = 0;
    while (n < room && n < length) {
        BYTE b = Get8(r);
        if (!b) break;
        out[n++] = char(b);
    }
    out[n] = 0;
    return n;
}

inline bool IsCell(WORD type) { return type >= 12 && type <= 16; }
inline bool EndsSheets(WORD type) {
    return type == 401 || (type >= 403 && type <= 407) || type == 409 || type == 412 || type == 414 ||
           type == 0xFFFF;
}
// A value of type 14 or 16 that stands for something else (an error, a text result...).
inline bool SpecialCoded(const BYTE raw[8]) { return raw[6] >= 0xF0 && (raw[7] & 0x7F) == 0x7F; }

inline void Put16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

// The style of number s as it shapes a cell (qpw.cpp).
struct CellStyle {
    NumberFormat format;
    WORD alignment;
    WORD attributes;
};
void ApplyStyle(State* s, FIREADER r, WORD style, CellStyle* cell);

// ---- Graph sections (qpwgraph.cpp) -------------------------------------------------------
void GraphSectionStart(State* s, FIREADER r, VWBLOCK block);
void GraphRead(State* s, FIREADER r, VWBLOCK block);
void GraphFree(State* s);

}  // namespace qpw
