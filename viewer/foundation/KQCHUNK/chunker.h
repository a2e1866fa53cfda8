// The chunker's state and the pieces its parts share. One Chunker per open file, kept in
// the FAHANDLE: an entry point finds it through the handle, an output routine through the
// filter's first user word, and every routine below takes it as its first argument. The
// chunker keeps no state outside it.
#pragma once

#include <deque>
#include <vector>

#include "bytes/le.h"
#include "chartable.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "store.h"
#include "win/windows.h"

namespace kqchunk {

struct CacheEntry {
    HGLOBAL buffer = nullptr;  // null: slot free
    WORD chunk = 0;
    WORD section = 0;
    DWORD size = 0;
};

// What the chunker keeps per section besides the CHSECTIONINFO.
struct SectionExtra {
    CHCHUNKINFO* table = nullptr;  // the chunk table, locked for the section's life
    std::vector<DWORD> skipItems;  // per chunk: text items to skip when it continues a paragraph
    std::vector<DWORD> restartItems;
    std::vector<WORD> bandParts;   // bitmaps: parts of the chunk's band (1 when not split)
    WORD tableDirCount = 0;
};

// Mode flags.
constexpr WORD kFirstPass = 0x01;
constexpr WORD kSkip = 0x04;
constexpr WORD kSkipPara = 0x08;
constexpr WORD kRunAgain = 0x10;
constexpr WORD kInTable = 0x40;

// Where a document section's text stands.
struct TextState {
    DWORD chars = 0;       // character count of the section at the write point
    DWORD items = 0;       // text items since the restart state the chunk was built from
    DWORD skipTarget = 0;  // items to skip before storing
    WORD paraStart = 0, inserted = 0;
    int alignOff = -1, indentsOff = -1, spacingOff = -1, marginsOff = -1, tabOff = -1;
    WORD tabSlots = 0, tabUsed = 0;
    bool paraRoutines = true;
    WORD restartOff = 0;     // last restart point after the chunk start, 0 when none
    DWORD restartChars = 0;
    DWORD restartItemCount = 0;
    bool haveCapture = false;
    bool inTag = false;      // inside a tagged run
};

// Tables inside a document section.
struct TableState {
    WORD tablesBegun = 0, tableNo = 0, rowsEnded = 0, cellsEnded = 0;
    bool rowHasFormat = false;
    DWORD rowRecord = 0;     // offset in the row store of the current row record
    DWORD foldCandidate = 0xFFFFFFFF;
    WORD rowCells = 0, rowCellIndex = 0;
    DWORD graphics = 0;      // running graphic object index
    // The same at the last restart point.
    bool rInTable = false;
    WORD rTableNo = 0, rRowsEnded = 0, rTablesBegun = 0;
    DWORD rGraphics = 0;
};

// Record chunks: cells, fields and archive items.
struct RecordState {
    WORD slot = 0;       // next free slot offset (4094 - 2k)
    bool cellOpen = false;
    WORD openRecord = 0; // offset of the open cell's or value's length word
    WORD row = 0, col = 0, rowLength = 0;
    DWORD cell = 0, record = 0;
    WORD field = 0;
    WORD member = 0;
    WORD startOff = 0, startSlot = 0;  // write point and slot where the open record began
};

// Bitmap chunks.
struct BitmapState {
    WORD line = 0;       // line counter
    LONG linePos = 0;    // write offset of the next line
    WORD bytesPerLine = 0;
    bool topFirst = false;
    bool bandSkip = false;
    WORD skippedLines = 0;
    bool full = false;   // the last chunk is complete: lines after it are dropped
};

// Vector chunks.
struct VectorState {
    DWORD vrecords = 0;  // records of the section so far
    WORD vpassing = 0;   // chunk being passed while rebuilding through a drawing
    bool vAtStart = false;
    WORD vSection = 0xFFFF;
};

struct Chunker {
    HGLOBAL fa = nullptr;
    FAHANDLEBLOCK* fab = nullptr;

    CacheEntry cache[CHCACHESLOTS];
    int used = 0;
    CacheEntry ahead;

    std::deque<CHSECTIONINFO> sections;
    std::deque<SectionExtra> extras;
    WORD cur = 0;  // current section
    CHSECTIONINFO* sec = nullptr;
    SectionExtra* ext = nullptr;
    WORD charSet = 0;
    BYTE table[256] = {};

    // The chunk being written.
    WORD chunk = 0;
    WORD off = 0;
    BYTE* buf = nullptr;
    HGLOBAL bufHandle = nullptr;
    DWORD bufSize = 0;

    bool broken = false;     // a bail-out left the state unusable
    bool stop = false;
    bool eof = false;
    bool announced = false;  // the filter announced a further section
    WORD depth = 0;          // sub-document nesting
    WORD mode = 0;
    WORD names[4] = {};      // default-name counters: document, sheet, database, image

    TextState text;
    TableState tbl;
    RecordState rec;
    BitmapState bmp;
    VectorState vec;

    // Restart states.
    WORD saveSize = 0;
    std::vector<BYTE> capture, restore;
    std::vector<BYTE> sectionData;
    WORD userSize = 0;
    std::vector<DWORD> userPositions;
    Store store;
};

// The chunker an output routine was installed for: the filter hands back the user word
// SetUser gave it.
inline Chunker& chunkerOf(SOUSER u1) { return *reinterpret_cast<Chunker*>(u1); }

// Marks the chunker whose entry point is running on this thread, for the two exported
// bitmap routines whose arguments name no file; the previous one comes back at the end.
class ActiveCall {
public:
    explicit ActiveCall(Chunker& ck);
    ~ActiveCall();
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;
    // The chunker of the innermost running entry point; null outside every entry point.
    static Chunker* current();

private:
    Chunker* previous_;
};

// ---- Shared helpers -----------------------------------------------------------------------
void bail(Chunker& ck, SHORT code);
using le::get16;
using le::get32;
using le::put16;
using le::put32;

CHCHUNKINFO* entry(Chunker& ck, WORD n);
CHCHUNKINFO* current(Chunker& ck);
bool producing(Chunker& ck);
WORD appendEntry(Chunker& ck);  // a new chunk entry at the end of the table
void selectSection(Chunker& ck, WORD n);
void installRaw(Chunker& ck, WORD n, SOPROC r);
template <WORD N>
inline void install(Chunker& ck, typename SOProc<N>::type r) { installRaw(ck, N, SOAsProc<N>(r)); }
inline void removeRoutine(Chunker& ck, WORD n) { installRaw(ck, n, nullptr); }

// Restart states.
void captureState(Chunker& ck);
void saveCapture(Chunker& ck, CHCHUNKINFO* e);
void restoreState(Chunker& ck, DWORD position);

// Cache.
void cacheFront(Chunker& ck, HGLOBAL buffer, WORD chunk, WORD section, DWORD size);
WORD flushChunks(Chunker& ck, WORD section, WORD firstToKeep);
HGLOBAL newBuffer(DWORD size);
void makeCurrentBuffer(Chunker& ck, HGLOBAL h, DWORD size);

// Section starts and growth.
void noteNextSection(Chunker& ck);
HGLOBAL growBlock(HGLOBAL h, DWORD bytes);
void mapName(Chunker& ck, char* out, const char* name);

// ---- Per-type parts -----------------------------------------------------------------------
void installTextDeclarations(Chunker& ck);
void prepareText(Chunker& ck);
void installTextSet(Chunker& ck);
void removeTextSet(Chunker& ck);
WORD textBreak(Chunker& ck, WORD type);

void prepareCells(Chunker& ck);
void prepareFields(Chunker& ck);
void prepareArchive(Chunker& ck);
void prepareBitmap(Chunker& ck);
void prepareVector(Chunker& ck);
WORD recordBreak(Chunker& ck, WORD type);
void finishVectorChunk(Chunker& ck);

// Bitmap sections: geometry and chunk size from the header, the palette, the chunk table.
void initBitmapSection(Chunker& ck);
void initBitmapPalInfo(Chunker& ck, WORD bits);
void setupBitmapChunkTable(Chunker& ck);

// Routines installed by section type.
void installSectionRoutines(Chunker& ck, WORD type);
void installCommonRoutines(Chunker& ck, WORD type);
// Removes every routine but those kept for the life of the file.
void removeAllRoutines(Chunker& ck);

// The chunker's break routine, shared by every type.
extern "C" WORD _SOPUTBREAK(WORD type, DWORD value, SOUSER u1, SOUSER u2);

}  // namespace kqchunk
