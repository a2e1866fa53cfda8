// The stream filter interface: the routine table a filter hands out through VWGETRTNS
// (ordinal 80), the open information, the open results and the VWGETINFO items.
//
// A filter's per-stream block (VWBLOCK) is opaque to callers: it is passed as the last
// argument of every routine but VWALLOCPROC and VWGETRTNS. The reader argument is the
// stream's buffered reader, created over the file object by VWLOCALUP.
#pragma once

#include "kq/fireader.h"
#include "kq/iofile.h"
#include "kq/sortn.h"
#include "win/types.h"

using VWBLOCK = void*;

// What VWSTREAMOPEN fills for the caller.
struct VWOPENINFO {
    WORD fileKind;        // 120 text, 121 spreadsheet, 122 database
    WORD charSet;         // SOCHARSET_* of the text the reader hands over
    char formatName[32];  // NUL-terminated
};

// ---- Open results of VWSTREAMOPEN ------------------------------------------------------
constexpr SHORT VWERR_BADFILE = -2;     // damaged, or not of the expected version
constexpr SHORT VWERR_NODATA = -3;      // nothing to show
constexpr SHORT VWERR_PROTECTED = -4;   // password protected or encrypted
constexpr SHORT VWERR_EXTRAFILE = -5;   // an extra file the format needs is missing
constexpr SHORT VWERR_NOMEMORY = -6;
constexpr SHORT VWERR_BADVERSION = -7;  // this version is not supported

// ---- VWGETINFO items (1..12 never touch the block: block 0 is allowed) -----------------
constexpr WORD VWINFO_SAVESIZE = 1;      // WORD save-data size
constexpr WORD VWINFO_STATESIZE = 2;     // WORD reader-state size
constexpr WORD VWINFO_REVISION = 3;      // WORD
constexpr WORD VWINFO_SPECLEVEL = 4;     // WORD 400
constexpr WORD VWINFO_FILTERLEVEL = 5;   // WORD 440
constexpr WORD VWINFO_IDCOUNT = 6;       // WORD number of format ids
constexpr WORD VWINFO_IDS = 7;           // WORD each
constexpr WORD VWINFO_DATE = 8;          // build date text, NUL-terminated (12 bytes)
constexpr WORD VWINFO_TIME = 9;          // build time text, NUL-terminated (10 bytes)
constexpr WORD VWINFO_USERSIZE = 10;     // WORD user-data size
constexpr WORD VWINFO_SECTIONSIZE = 11;  // WORD section-data size
constexpr WORD VWINFO_MAGIC = 12;        // DWORD 0x12345678

constexpr WORD VWMAXFORMATIDS = 15;

extern "C" {
using VWSTREAMOPENPROC = SHORT (*)(FIREADER reader, WORD formatId, LPCSTR fileName, VWOPENINFO* info,
                                   VWBLOCK block);
using VWSTREAMSECTIONPROC = SHORT (*)(FIREADER reader, VWBLOCK block);
using VWSTREAMREADPROC = SHORT (*)(FIREADER reader, VWBLOCK block);
using VWSTREAMTELLPROC = SHORT (*)(FIREADER reader, VWBLOCK block);
using VWSTREAMSEEKPROC = SHORT (*)(FIREADER reader, VWBLOCK block);
using VWGETINFOPROC = WORD (*)(void* out, WORD item, VWBLOCK block);
using VWGETDATAPROC = void (*)(void* destination, VWBLOCK block);
using VWSETDATAPROC = void (*)(const void* source, VWBLOCK block);
using VWLOCALUPPROC = void (*)(IOFILE file, FIREADER* readerOut, VWBLOCK block);
using VWLOCALDOWNPROC = void (*)(FIREADER reader, IOFILE* fileOut, VWBLOCK block);
using VWALLOCPROCPROC = VWBLOCK (*)();
using VWFREEPROCPROC = void (*)(VWBLOCK block);
using VWSETUSERPROC = void (*)(SOUSER user1, SOUSER user2, VWBLOCK block);
using VWSETSORTNPROC = void (*)(WORD number, SOPROC routine, VWBLOCK block);
using VWSTREAMCLOSEPROC = void (*)(FIREADER reader, VWBLOCK block);
using VWGETSECTIONDATAPROC = void (*)(void* destination, VWBLOCK block);
using VWSETSECTIONDATAPROC = void (*)(const void* source, VWBLOCK block);
using VWSTREAMREADRECORDPROC = SHORT (*)(FIREADER reader, DWORD position, VWBLOCK block);
using VWDOSPECIALPROC = SHORT (*)(FIREADER reader, DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, VWBLOCK block);
}

// The routine table, in the order VWGETRTNS writes it. Entries 0-17 are always written;
// VWDOSPECIAL only when the caller's count is 19 or more.
struct VWRTNS {
    VWSTREAMOPENPROC StreamOpen;                // 0
    VWSTREAMSECTIONPROC StreamSection;          // 1
    VWSTREAMREADPROC StreamRead;                // 2
    VWSTREAMTELLPROC StreamTell;                // 3
    VWSTREAMSEEKPROC StreamSeek;                // 4
    VWGETINFOPROC GetInfo;                      // 5
    VWGETDATAPROC GetData;                      // 6
    VWSETDATAPROC SetData;                      // 7
    VWLOCALUPPROC LocalUp;                      // 8
    VWLOCALDOWNPROC LocalDown;                  // 9
    VWALLOCPROCPROC AllocProc;                  // 10
    VWFREEPROCPROC FreeProc;                    // 11
    VWSETUSERPROC SetUser;                      // 12
    VWSETSORTNPROC SetSortN;                    // 13
    VWSTREAMCLOSEPROC StreamClose;              // 14
    VWGETSECTIONDATAPROC GetSectionData;        // 15, null without section data
    VWSETSECTIONDATAPROC SetSectionData;        // 16, null without section data
    VWSTREAMREADRECORDPROC StreamReadRecord;    // 17
    VWDOSPECIALPROC DoSpecial;                  // 18
};
constexpr WORD VWRTNS_COUNT = 19;

extern "C" using VWGETRTNSPROC = void (*)(VWRTNS* table, WORD count);
constexpr WORD VWGETRTNS_ORDINAL = 80;
