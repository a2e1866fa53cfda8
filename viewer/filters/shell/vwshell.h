// The filter shell: the one outside face of every stream filter (KQVS*.DLL).
//
// A filter is this shell plus one format reader. The reader defines `g_vwReader` (its
// sizes, format table and reading routines) and declares its module with
// VW_FILTER_MODULE("KQVSXXX"); the shell supplies VWGETRTNS at ordinal 80 and every other
// routine of the table, manages the per-stream block and holds the 64 output slots.
//
// Per-stream block: the reader state (g_vwReader.stateSize bytes, zero-filled; its first
// saveSize bytes are the save data, bytes 0-3 the restart position for the generic
// tell and seek), then the shell's tail: 64 output slots, the two user values, 4 spare
// bytes. The reader reaches its state by casting the block, and writes output only with
// VWOut<SORTN_...>(block, arguments...).
#pragma once

#include <cstring>

#include "bytes/le.h"
#include "kq/vwrtns.h"
#include "win/windows.h"

// One entry of the format table (kept as the filter's 43-byte VWFILETYPE: word id, kind
// letter, 40-character name).
struct VWFILETYPE {
    WORD id;
    char kind;  // 'x' text, 'y' spreadsheet, 'z' database
    char name[40];
};

// What a format reader supplies. Its open routine finds the open information filled from
// the first format-table entry (file kind, format name) and sets the character set. Null tell/seek mean the generic ones; null close,
// read-record and special mean the empty ones; null section-data routines leave table
// entries 15 and 16 null (a reader without section data must have sectionSize 0).
struct VWREADER {
    WORD saveSize;
    WORD stateSize;    // at least saveSize (plus sectionSize where the section data lives there)
    WORD sectionSize;  // section data, copied from sectionOffset of the state
    WORD sectionOffset;
    WORD userSize;
    WORD revision;     // VWGETINFO item 3
    const char* buildDate;  // at most 11 characters
    const char* buildTime;  // at most 9 characters
    const VWFILETYPE* formats;
    WORD formatCount;
    VWSTREAMOPENPROC open;
    VWSTREAMSECTIONPROC section;
    VWSTREAMREADPROC read;
    VWSTREAMTELLPROC tell;
    VWSTREAMSEEKPROC seek;
    VWSTREAMCLOSEPROC close;
    VWSTREAMREADRECORDPROC readRecord;
    VWDOSPECIALPROC special = nullptr;
};

// Defined by the reader of each filter.
extern const VWREADER g_vwReader;

// The tail of the per-stream block.
struct VWSHELLTAIL {
    SOPROC slots[SORTN_COUNT];
    SOUSER user1;
    SOUSER user2;
    BYTE spare[4];
};

extern "C" {
WORD VWEmptyRoutine();
void VWGETRTNS(VWRTNS* table, WORD count);
SHORT VWSTREAMTELL(FIREADER reader, VWBLOCK block);  // the generic ones
SHORT VWSTREAMSEEK(FIREADER reader, VWBLOCK block);
}

// Offset of the tail in the block: the reader state rounded up to 16 bytes.
inline size_t VWTailOffset() { return (size_t(g_vwReader.stateSize) + 15) & ~size_t(15); }
inline VWSHELLTAIL* VWTail(VWBLOCK block) {
    return reinterpret_cast<VWSHELLTAIL*>(static_cast<BYTE*>(block) + VWTailOffset());
}

// Slot of output routine number n (1..64): numbers 14, 15 and 16 sit in slots 15, 13, 14.
constexpr int VWSlotOf(WORD n) { return n == 14 ? 15 : n == 15 ? 13 : n == 16 ? 14 : n - 1; }

// Calls output routine N with its arguments and the two user values. A slot that nobody
// set holds the empty routine, which answers 0 and does nothing.
template <WORD N, typename... A>
inline WORD VWOut(VWBLOCK block, A... args) {
    VWSHELLTAIL* t = VWTail(block);
    SOPROC p = t->slots[VWSlotOf(N)];
    if (p == reinterpret_cast<SOPROC>(&VWEmptyRoutine)) return 0;
    return reinterpret_cast<typename SOProc<N>::type>(p)(args..., t->user1, t->user2);
}

// Whether output routine N goes anywhere (its slot holds more than the empty routine).
template <WORD N>
inline bool VWOutSet(VWBLOCK block) {
    return VWTail(block)->slots[VWSlotOf(N)] != reinterpret_cast<SOPROC>(&VWEmptyRoutine);
}

// The save data's restart position (bytes 0-3, little-endian).
inline DWORD VWSavedPosition(VWBLOCK block) {
    return le::get32(static_cast<const BYTE*>(block));
}
inline void VWSetSavedPosition(VWBLOCK block, DWORD pos) {
    le::put32(static_cast<BYTE*>(block), pos);
}

// Leading decimal number of a text (at most 19 characters are looked at; blanks and a sign
// accepted; 0 when there is none).
SHORT VWTextToShort(const char* text);
LONG VWTextToLong(const char* text);

// The shell's export table (ordinals 80-105) and library entry/exit.
extern const WinExport kVwShellExports[20];
int VWShellLibMain(HINSTANCE instance, WORD dataSeg, WORD heapSize, LPSTR cmdLine);
int VWShellWep(int exitType);

#define VW_FILTER_MODULE(name) \
    WIN_MODULE(kVwFilterModule, name, kVwShellExports, WIN_NONE, WIN_NONE, VWShellLibMain, VWShellWep)
