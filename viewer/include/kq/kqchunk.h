// KQCHUNK: the chunker. Turns a filter's output into sections of numbered chunks and
// hands any chunk back on demand, rebuilding it from the filter's restart state when it is
// no longer cached (at most 50 cached buffers plus the read-ahead buffer per file).
//
// The records below are read by the display engines. Chunk contents are byte formats
// (little-endian); the records keep their fields in order with native handles.
#pragma once

#include "kq/sortn.h"
#include "kq/kqexport.h"
#include "win/types.h"

// ---- Section flags (CHSECTIONINFO::flags) ----------------------------------------------
constexpr BYTE CHSF_COMPLETE = 0x01;    // every chunk of the section exists
constexpr BYTE CHSF_FIRSTSTEP = 0x04;   // first read-ahead step of the section
constexpr BYTE CHSF_NODATA = 0x08;      // the section holds no data yet
constexpr BYTE CHSF_GROWING = 0x10;     // chunks grow beyond 4096 bytes
constexpr BYTE CHSF_VECTOR = 0x20;

// ---- Chunk flags (CHCHUNKINFO::flags, ::flags2) ----------------------------------------
constexpr BYTE CHCF_COMPLETE = 0x08;
constexpr BYTE CHCF_NEWBUILT = 0x80;     // just built: what a reader keeps about it is stale
constexpr BYTE CHCF2_CONTINUES = 0x04;   // begins inside a paragraph, band or drawing
constexpr BYTE CHCF2_INTABLE = 0x08;
constexpr BYTE CHCF2_ROWFORMAT = 0x10;   // the row in progress already has its row format
constexpr BYTE CHCF2_NORESTORE = 0x20;   // no restart state is restored before building

constexpr DWORD CHCHUNKSIZE = 4096;
constexpr WORD CHTEXTLIMIT = 4094;       // content of a text chunk ends at or below this
constexpr WORD CHSLOTBASE = 4094;        // cell, field and archive slot tables grow down from here
constexpr WORD CHEMPTYSLOT = 0x8000;
constexpr DWORD CHBITMAPCHUNKMAX = 38400;
constexpr int CHCACHESLOTS = 50;

// ---- Text chunk tokens: 0xFF, type, arguments ------------------------------------------
constexpr BYTE CHTK_CHARATTR = 0x00;
constexpr BYTE CHTK_SPECIALCHAR = 0x01;
constexpr BYTE CHTK_CHARHEIGHT = 0x02;
constexpr BYTE CHTK_BREAK = 0x03;
constexpr BYTE CHTK_PARAALIGN = 0x04;
constexpr BYTE CHTK_PARAINDENTS = 0x05;
constexpr BYTE CHTK_TABSTOPS = 0x06;
constexpr BYTE CHTK_MARGINS = 0x07;
constexpr BYTE CHTK_CHARX = 0x0C;
constexpr BYTE CHTK_TAGBEGIN = 0x0D;
constexpr BYTE CHTK_TAGEND = 0x0E;
constexpr BYTE CHTK_PARASPACING = 0x0F;
constexpr BYTE CHTK_FONTID = 0x10;
constexpr BYTE CHTK_TABLEBEGIN = 0x12;
constexpr BYTE CHTK_TABLEEND = 0x15;
constexpr BYTE CHTK_GRAPHICOBJECT = 0x16;
constexpr BYTE CHTK_GOTOPOSITION = 0x17;
constexpr BYTE CHTK_DRAWLINE = 0x18;
constexpr BYTE CHTK_ENDOFTEXT = 0xFE;
// Break values of a CHTK_BREAK token.
constexpr BYTE CHBREAK_PARAGRAPH = 1;
constexpr BYTE CHBREAK_EOF = 2;
constexpr BYTE CHBREAK_TABLEROW = 19;
constexpr BYTE CHBREAK_TABLECELL = 20;
constexpr BYTE CHBREAK_TAGEND = 50;  // ends a tagged run (section info block only)

// Size in bytes of the token of each type (tab stops: 4 + 10 n); 0 for unknown types.
inline int CHTokenSize(const BYTE* token) {
    switch (token[1]) {
        case 0x00: case 0x01: case 0x02: case 0x04: case 0x08: case 0x0C: return 4;
        case 0x03: return 3;
        case 0x05: return 14;
        case 0x06: return 4 + 10 * (token[2] | token[3] << 8);
        case 0x07: return 10;
        case 0x09: case 0x0E: case 0x15: case 0xFE: return 2;
        case 0x0D: case 0x10: case 0x12: case 0x16: return 6;
        case 0x0F: return 16;
        case 0x17: return 14;
        case 0x18: return 28;
        case 0x19: case 0x1A: return 10;
        default: return 0;
    }
}

// ---- Records -----------------------------------------------------------------------------
#pragma pack(push, 1)
// One chunk of a section (38 bytes): the chunk table of a section is an array of these.
struct CHCHUNKINFO {
    DWORD restartPos;  // store position of the restart state this chunk is built from
    DWORD size;        // buffer size in bytes; 0 reads as 4096
    BYTE flags;        // CHCF_*
    BYTE flags2;       // CHCF2_*
    union {
        BYTE raw[28];
        struct {
            WORD used;            // offset of the end token
            WORD lines;           // the document engine's line count
            DWORD firstChar;      // character count at the chunk's first character
            DWORD endChar;        // character count at the chunk's end
            DWORD restartChar;    // character count at the restart point
            DWORD graphicsBefore;
            DWORD tables;         // in a table: table number (low word); else tables begun before
            WORD rowsEnded;       // in a table: rows ended before the chunk
            WORD cellsEnded;      // in a table: cells of the current row ended before the chunk
        } text;
        struct {
            WORD firstRow, firstCol, lastRow, lastCol;
            DWORD firstCell, lastCell;
        } cell;
        struct {
            DWORD firstRecord, lastRecord;
        } field;
        struct {
            WORD firstMember, lastMember;
        } archive;
        struct {
            WORD x;             // x offset of the tile column in pixels
            WORD firstLine;     // counted from the bottom of the image
            WORD bandFirstLine;
            WORD tileWidth;
            WORD linesPerChunk;
            WORD width;         // of this chunk's tile
            WORD lines;         // in this chunk
            WORD stride;
        } bitmap;
        struct {
            DWORD end;           // bytes up to the last cutting point
            WORD recordsBefore;  // records of the section before the chunk's first record
        } vector;
    };
};
#pragma pack(pop)
static_assert(sizeof(CHCHUNKINFO) == 38);

// One section. Read by the engines through _CHLOCKSECTIONINFO.
struct CHSECTIONINFO {
    WORD type;               // SOSECTION_*
    char name[40];           // NUL-terminated, mapped through the file's character table
    WORD chunkCapacity;      // entries of the chunk table (bitmaps: chunks of the section)
    WORD lastChunk;          // number of the last chunk entry in use
    HGLOBAL chunkTable;      // CHCHUNKINFO array
    HGLOBAL infoBlock;       // header entries or tagged runs; null when none
    WORD infoCount;
    WORD infoUsed;           // bytes used in the info block
    HGLOBAL fontTable;       // CHFONTENTRY records; null when none
    WORD fontCount;
    BYTE flags;              // CHSF_*
    BYTE zero;
    WORD completedChunks;
    union {
        struct {
            WORD tablesEnded;
            HGLOBAL rowStore;    // CHTABLEROW records
            HGLOBAL tableDir;    // 8-byte entries: dword offset of the first row, two zero words
            HGLOBAL graphics;    // graphic object array
            DWORD graphicCount;
            DWORD graphicSize;   // size of one graphic object record
            DWORD rowStoreSize;  // bytes allocated in the row store
            DWORD rowStoreUsed;
            WORD tableDirCapacity;
        } doc;
        struct {
            void* lockedTable;   // the column or field table while it is locked
            HGLOBAL table;       // CHCOLUMNINFO or CHFIELDINFO records
            WORD count;
            DWORD dateBase;      // Julian day number of date serial 0
            WORD dateFlags;
            DWORD layoutFlags;   // bit 0: cells come column by column
            WORD layout1, layout2;
            DWORD rows;
        } grid;
        struct {
            BYTE header[20];     // CHBITMAPHEADER bytes
            HGLOBAL palette;     // RGBQUAD entries
            WORD paletteCount;
            WORD tilesAcross;
            WORD chunksPerTileColumn;
            WORD linesPerChunk;
            WORD bytesPerLine;
            WORD stride;
            DWORD chunkSize;
        } bitmap;
        struct {
            BYTE header[20];
            HGLOBAL palette;
            WORD paletteCount;
            WORD paletteCapacity;
        } vector;
    };
    DWORD sectionDataPos;    // store position of the section's saved section data
};

// Bitmap header as the filter gives it (little-endian bytes, at most 20).
constexpr WORD CHBMF_BOTTOMFIRST = 0x01;
constexpr WORD CHBMF_GREY = 0x02;
constexpr WORD CHBMF_BLACKWHITE = 0x04;
constexpr WORD CHBMF_RGB = 0x10;
constexpr WORD CHBMF_INVERTED = 0x40;

// Sizes of the auxiliary records (all little-endian byte records).
constexpr size_t CHFONTENTRY_SIZE = 46;   // dword id, word family, 40-byte face name
constexpr size_t CHCOLUMNINFO_SIZE = 46;  // word, dword width, 40-byte name
constexpr size_t CHFIELDINFO_SIZE = 58;
constexpr size_t CHTABLEROW_HEAD = 26;    // then 38 bytes per cell
constexpr size_t CHTABLECELL_SIZE = 38;

extern "C" {

KQ_EXPORT WORD _CHINIT(HGLOBAL fa);
KQ_EXPORT WORD _CHREADAHEAD(HGLOBAL fa, WORD* section, WORD* firstChunk);
KQ_EXPORT HGLOBAL _CHGETCHUNK(WORD section, WORD chunk, HGLOBAL fa);
KQ_EXPORT HGLOBAL _CHTAKECHUNK(WORD section, WORD chunk, HGLOBAL fa);
KQ_EXPORT CHSECTIONINFO* _CHLOCKSECTIONINFO(HGLOBAL fa, WORD section);
KQ_EXPORT void _CHUNLOCKSECTIONINFO();
KQ_EXPORT HGLOBAL _CHGETSECDATA(HGLOBAL fa, WORD section);
KQ_EXPORT WORD _CHTOTALCHUNKS(WORD section, HGLOBAL fa);
KQ_EXPORT WORD _CHFLUSHCHUNKS(WORD section, WORD firstToKeep, HGLOBAL fa);
KQ_EXPORT void _CHDOFILTERSPECIAL(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, HGLOBAL fa);
KQ_EXPORT void _CHDEINIT(HGLOBAL fa);
KQ_EXPORT void _CHINITBITMAPSECTION(HGLOBAL fa);
KQ_EXPORT void _CHINITBITMAPPALINFO(WORD bitsPerPixel);
KQ_EXPORT void _CHSETUPBITMAPCHUNKTABLE();

}  // extern "C"

// Stand-in helpers for tests and benchmarks: the number of sections, and the number of
// cache slots in use.
KQ_EXPORT WORD CHSectionCount(HGLOBAL fa);
KQ_EXPORT int CHCacheUsed(HGLOBAL fa);
