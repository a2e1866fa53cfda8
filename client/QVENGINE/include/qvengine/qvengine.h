// QVENGINE.DLL: the mail engine, as the client libraries reach it.
//
// The libraries bind these routines by ordinal (QVENGINE_* below). Handles are DWORDs from
// one table: every call checks that its handle is live and of the right kind, and answers
// a bad one with its failure value (0, or ME_ERR_FAILED), never a fault.
//
// This library is a stand-in for the product's engine over a small post office of our own,
// a directory holding:
//   "POSTOFF.INI"   [Post Office] Name= the local post office's name (at most 127 characters),
//                   Capacity= the most entries the directory takes (default 65000)
//   "DIRECTRY.TAB"  one line per entry, fields separated by TAB, in id order:
//                   id, flags, location code character, name, comments, address
//                   (decimal numbers; names unique without regard to case)
//   "FOLDERS/<a>-<b>/" folder (a, b) in decimal; its items are the files "<n>.ITM" in order
//                   of n, each with lines "Type=", "Name=", "Sender="; beside it "<n>.TXT"
//                   holds the item's text and "<n>.FAX" its fax pages (both optional)
// A fax file is pages one after the other: a 128-byte page header, a WORD line-doubling
// word, then rows, each a WORD byte count and the row's bytes (little-endian words). Read
// positions are byte offsets in that file.
//
// The directory is read when a session opens; changes are kept in memory and written back,
// whole and atomically, when the session ends or closes. Text values never hold TAB, CR or
// LF: setting one is refused. Items and folders are read only.
#pragma once

#include "win/windows.h"

// Ordinals of the routines.
enum : WORD {
    QVENGINE_SESSIONCALL = 2,
    QVENGINE_ENDSESSION = 3,
    QVENGINE_CLOSESESSION = 4,
    QVENGINE_GETFIELD = 6,
    QVENGINE_SETFIELD = 7,
    QVENGINE_DELETEENTRY = 8,
    QVENGINE_OPENLIST = 11,
    QVENGINE_FIRSTITEM = 12,
    QVENGINE_NEXTITEM = 14,
    QVENGINE_CLOSEHANDLE = 19,
    QVENGINE_FINDENTRY = 20,
    QVENGINE_OPENITEM = 32,
    QVENGINE_READITEM = 33,
    QVENGINE_GETPONAME = 37,
    QVENGINE_TELLITEM = 42,
    QVENGINE_SEEKITEM = 43,
    QVENGINE_ADDENTRY = 48,
    QVENGINE_OPENTEXT = 49,
    QVENGINE_CLOSETEXT = 50,
    QVENGINE_READTEXT = 51,
    QVENGINE_WRITETEXT = 53,
    QVENGINE_COMMITTEXT = 54,
    QVENGINE_OPENSESSION = 84,
    QVENGINE_GETPODIRECTORY = 86,
};

// MEOPENLIST flags.
#define ME_LIST_DIRECTORY 128  // with a = b = 0
#define ME_LIST_FOLDER 134     // the items of folder (a, b)

// Field classes and numbers.
#define ME_CLASS_TEXT 0x1000
#define ME_CLASS_WORD 0x2000
#define ME_CLASS_DWORD 0x4000
#define ME_FIELD_NAME 3        // text: entry or item name, ME_NAME_SIZE bytes
#define ME_FIELD_COMMENTS 4    // text: entry comments, ME_COMMENTS_SIZE bytes
#define ME_FIELD_ADDRESS 5     // text: entry address, ME_ADDRESS_SIZE bytes
#define ME_FIELD_SENDER 6      // text: item sender (a directory entry's name), ME_NAME_SIZE bytes
#define ME_FIELD_ITEMTYPE 7    // WORD: item type
#define ME_FIELD_ID 9          // DWORD: entry id; for an item, its reference for MEOPENITEM
#define ME_FIELD_FLAGS 10      // WORD: entry flags
#define ME_FIELD_LOCATION 19   // WORD: location code character
#define ME_NAME_SIZE 128
#define ME_COMMENTS_SIZE 256
#define ME_ADDRESS_SIZE 256

#define ME_ITEM_DIRUPDATE 3    // item type of a directory update

// Entry flag bits of this engine (the low bits are the directory's own and passed through).
#define ME_ENTRY_ADMINISTRATOR 0x0100    // an administrator of the local post office
#define ME_ENTRY_DIRECTORY_AGENT 0x0200  // the post office's directory agent

// MEREADITEM selectors.
#define ME_READ_PAGEHEADER 7   // the 128-byte page header
#define ME_READ_LINEDOUBLING 11  // the line-doubling WORD
#define ME_READ_ROW 1          // the next raster row

// Results (WORD values of signed numbers).
#define ME_OK 0
#define ME_ERR_FAILED static_cast<WORD>(-1)
#define ME_ERR_FULL static_cast<WORD>(-3)     // the directory is full
#define ME_ERR_EXISTS static_cast<WORD>(-37)  // an entry of that name exists

// Open and close a session.
using MEOPENSESSIONPROC = DWORD (*)(LPCSTR postOffice, LPCSTR application, WORD reserved, DWORD number);
using MESESSIONCALLPROC = WORD (*)(DWORD session, WORD, WORD, WORD, WORD);  // accepted, 0
using MEENDSESSIONPROC = void (*)(DWORD session);    // writes the directory back
using MECLOSESESSIONPROC = void (*)(DWORD session);  // writes it back and frees the session
using MEGETPONAMEPROC = void (*)(DWORD session, LPSTR out, WORD size);
using MEGETPODIRECTORYPROC = WORD (*)(DWORD session, LPSTR out, WORD size);

// Lists: the directory or a folder's items; a cursor stands on one entry or item.
using MEOPENLISTPROC = DWORD (*)(DWORD session, WORD a, WORD b, WORD flags);
using MEFIRSTITEMPROC = DWORD (*)(DWORD cursor);  // the cursor, 0 when the list is empty
using MENEXTITEMPROC = DWORD (*)(DWORD cursor);   // the cursor, 0 when there is no more
using MECLOSEHANDLEPROC = void (*)(DWORD handle);

// Fields of what the cursor stands on. WORD and DWORD values are native words, given and
// taken through pointers; a text is copied with its terminating zero.
using MEGETFIELDPROC = WORD (*)(DWORD cursor, WORD cls, WORD number, void* out);
using MESETFIELDPROC = WORD (*)(DWORD cursor, WORD cls, WORD number, const void* value);

// Directory entries.
using MEFINDENTRYPROC = DWORD (*)(DWORD cursor, WORD cls, WORD number, LPCSTR name, WORD exact);
using MEADDENTRYPROC = WORD (*)(DWORD cursor, LPCSTR name, WORD location, LPCSTR comments,
                                LPCSTR address, WORD, WORD);
using MEDELETEENTRYPROC = WORD (*)(DWORD cursor);

// Item text.
using MEOPENTEXTPROC = DWORD (*)(DWORD cursor, WORD, WORD, WORD);
using MEREADTEXTPROC = WORD (*)(DWORD text, LPSTR out, WORD size);
using MECLOSETEXTPROC = void (*)(DWORD text);
using MEWRITETEXTPROC = WORD (*)(DWORD text, WORD, LPCSTR data);  // accepted, not kept: 0
using MECOMMITTEXTPROC = WORD (*)(DWORD text);                    // 0

// Fax pages of an item.
using MEOPENITEMPROC = DWORD (*)(DWORD reference);
using MEREADITEMPROC = DWORD (*)(DWORD item, DWORD selector, DWORD count, void* out);
using METELLITEMPROC = DWORD (*)(DWORD item);
using MESEEKITEMPROC = void (*)(DWORD item, DWORD position);

// Host routine (by name only): "QVENGINEHOSTROWREADS"() -> raster rows read so far
// (MEREADITEM selector 1 calls, in every session).
using QVENGINEHOSTROWREADSPROC = DWORD (*)();
