// KQFILTA: the filter list and filter loading.
//
// The filter list has one FAFILTERENTRY per stream filter library (KQVS*.DLL) found in the
// filter directory (the library's own directory), cached in the list file KQSCFLT.BIN of
// the user directory and rebuilt when the set of libraries, their dates or times change.
// _FAOPEN finds the filter for a format id, loads it, binds its routine table and opens the
// stream; the FAHANDLE it answers is what the chunker and text access drive afterwards.
#pragma once

#include "kq/fireader.h"
#include "kq/iofile.h"
#include "kq/vwrtns.h"
#include "kq/kqexport.h"
#include "win/types.h"

// One element of the filter list; stored in the list file exactly as it is in memory
// (50 bytes, little-endian).
struct FAFILTERENTRY {
    WORD idCount;    // at most 15
    WORD ids[15];    // in the filter's order
    char name[14];   // 8.3 file name of the library, NUL-terminated
    WORD dosDate;    // of the library file
    WORD dosTime;
};
static_assert(sizeof(FAFILTERENTRY) == 50);

constexpr DWORD FAFILTERLIST_ID = 0x0003'2710;  // list 10000 of kind 3
constexpr DWORD FAFILTERENTRY_SIZE = 50;

#pragma pack(push, 2)
// What _FAGETINFO fills for the filter list dialog (70 bytes).
struct FAFILTERINFO {
    DWORD magic;          // item 12
    WORD saveSize;        // item 1
    WORD stateSize;       // item 2
    WORD revision;        // item 3
    WORD specLevel;       // item 4 (level x 100)
    WORD filterLevel;     // item 5
    WORD idCount;         // item 6
    WORD ids[15];         // item 7
    char buildDate[12];   // item 8
    char buildTime[10];   // item 9
    WORD userSize;        // item 10
};
#pragma pack(pop)
static_assert(sizeof(FAFILTERINFO) == 70);

// The block of one open filter stream (named by its HGLOBAL, the FAHANDLE). The fields keep
// their order and meaning; pointers and handles are native.
struct FAHANDLEBLOCK {
    // ---- KQFILTA's part
    FIREADER reader;       // the stream's buffered reader, set by VWLOCALUP
    WORD formatId;
    HINSTANCE filter;      // the loaded filter library
    VWOPENINFO openInfo;   // filled by VWSTREAMOPEN
    VWRTNS rtns;           // the filter's routine table
    VWBLOCK block;         // the filter's per-stream block
    // ---- the chunker's part
    HGLOBAL chState;       // CHSTATE of the chunker
    void* restartRecord;   // restart-state record
    void* userTable;       // user-data table, null when the filter keeps no user data
    void* sectionData;     // section-data buffer, null when the filter has none
    void* store;           // the byte store
    WORD sectionDataSize;
    BYTE reserved[8];      // zeroed at open
    // ---- text access's part
    void* textCatch;       // live catch target of text access, null when none is armed
};

// _FAOPEN errors.
constexpr WORD FAERR_NOMEMORY = 1;    // the FAHANDLE could not be allocated
constexpr WORD FAERR_NOFILTER = 2;    // no list entry holds the format id
constexpr WORD FAERR_NODLL = 3;       // library missing or not loadable, or no per-stream block
constexpr WORD FAERR_OPENFAILED = 4;  // VWSTREAMOPEN answered a negative value
constexpr WORD FAERR_NOLIST = 5;      // _FAINIT: the list can neither be read nor created

extern "C" {

KQ_EXPORT WORD _FAINIT(WORD check);
KQ_EXPORT WORD _FADEINIT();
KQ_EXPORT WORD _FABUILDFILTERLIST(HGLOBAL* list);
// The open result (VWSTREAMOPEN's answer) is stored as a signed word.
KQ_EXPORT HGLOBAL _FAOPEN(IOFILE file, WORD formatId, WORD* openResult, WORD* error);
KQ_EXPORT WORD _FACLOSE(HGLOBAL faHandle);
KQ_EXPORT WORD _FAGETINFO(FAFILTERENTRY* entry, FAFILTERINFO* out);
KQ_EXPORT WORD _FADOFILTERLISTDIALOG(HWND parent);
// The window procedure of the rebuild window (class "KQVFAREBUILD"), shown while the list is built.
KQ_EXPORT LRESULT FAREBUILDWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // extern "C"

// Stand-in helpers. The directory searched for filters is KQFILTA.DLL's own unless a host
// (a test, a benchmark) names another one; null or "" goes back to the own directory.
KQ_EXPORT void FASetFilterDirectory(const char* directory);
// The same for a host that only borrows the directory (a tool's option): its list is built in
// memory at each start and never written, so the list file other programs share is untouched.
KQ_EXPORT void FAUseFilterDirectory(const char* directory);
// The handle of the filter list while the library is initialised, else null.
KQ_EXPORT HGLOBAL FAGetFilterList();
