// QVFILTER.DLL: document files converted to plain text through text import filters.
//
// An import filter is a library (NAME.flt in the client's program directory) with three
// entries bound by name; QVFILTER picks one by the file's leading bytes, the [FILTER]
// list of "qvfilter.ini" in the program directory, or a text test and a question, writes an
// option block into a token buffer, and turns the tokens the filter fills the buffer with
// into text lines (CR LF) in the target file. Routines are bound by ordinal (QVFILTER_*
// below) or name.
#pragma once

#include "win/windows.h"

enum : WORD {
    QVFILTER_WEP = 1,
    QVFILTER_IMPORTTEXTFILE = 2,
    QVFILTER_IMPORTTEXTFILELIB = 3,
    QVFILTER_LOADFILTERLIBRARY = 4,
    QVFILTER_PROCDLGFILTEXT = 5,
};

// Results (also the ids of their strings in QVFILTER's string table).
#define QVFILTER_OK 0
#define QVFILTER_NOMEMORY 513    // "Out of memory"
#define QVFILTER_IOERROR 514     // "General I/O error"
#define QVFILTER_FAILED 515      // "Fail to filter the file"
#define QVFILTER_NOFILTER 516    // "No filter available for this file"
#define QVFILTER_CLOSEFAILED 517 // "Fail to close the filter"

// Character sets of IMPORTTEXTFILE's target.
#define QVFILTER_OEM 0xFF
#define QVFILTER_ANSI 0

// Formats (ids of their names in the string table).
#define QVFILTER_FMT_WORDPERFECT 769
#define QVFILTER_FMT_WORD 770
#define QVFILTER_FMT_DCARFT 771
#define QVFILTER_FMT_WINWORD 772
#define QVFILTER_FMT_RTF 773
#define QVFILTER_FMT_WRITE 774
#define QVFILTER_FMT_TEXT 776     // "Text Only"
#define QVFILTER_FMT_DOSTEXT 777  // "DOS Text"

// Dialog 101 "Filter File": radio buttons and the answers.
#define QVFILTER_DLG_PROGRESS 100
#define QVFILTER_DLG_FILTERFILE 101
#define QVFILTER_ID_TEXTONLY 101
#define QVFILTER_ID_DOSTEXT 102
#define QVFILTER_ID_MESSAGE 100  // dialog 100's text

// Null paths are reported and give 1.
using IMPORTTEXTFILEPROC = WORD (*)(HWND owner, LPCSTR source, LPCSTR target, WORD charSet);
using IMPORTTEXTFILELIBPROC = WORD (*)(HWND owner, LPCSTR source, LPCSTR target, LPCSTR filterFile);
// A plain name is looked for in the program directory; the module handle, or 0.
using LOADFILTERLIBRARYPROC = HINSTANCE (*)(LPCSTR filterFile);

// ---- The import filter's side -----------------------------------------------------------------
// The token buffer: a zero-filled movable block of QVFILTER_TOKENBUFFER + 1 bytes. It holds
// the option block when OpenImportFilter is called, then up to QVFILTER_TOKENBUFFER bytes of
// tokens after each GetFilterToken that answers QVFILTER_TOKENS; a 0 or 1 byte ends them.
#define QVFILTER_TOKENBUFFER 2048
// "OpenImportFilter": 0 when the filter takes the file.
using OPENIMPORTFILTERPROC = WORD (*)(LPCSTR source, HWND* owner, HGLOBAL tokens);
// "GetFilterToken"
#define QVFILTER_TOKENS 1
#define QVFILTER_END 3
#define QVFILTER_ERROR 4
using GETFILTERTOKENPROC = WORD (*)();
// "CloseImportFilter": nonzero is an error.
using CLOSEIMPORTFILTERPROC = WORD (*)();

// Tokens (first byte; lengths in the writer's table).
enum : BYTE {
    QVTOK_END = 0,
    QVTOK_END1 = 1,
    QVTOK_LINEBREAK = 2,
    QVTOK_TAB = 9,
    QVTOK_PARAGRAPH = 14,  // 4 bytes; WORD at 1 numbers the paragraph
    QVTOK_SKIPLONG = 16,   // 4 + the WORD at 2 bytes
    QVTOK_LINEBREAK2 = 18,
    QVTOK_SKIPTO = 19,     // up to the next 19
    QVTOK_CELL = 20,
    QVTOK_WRAP = 21,       // 10 bytes
    QVTOK_HIDDEN = 25,
};

// Option block: header, then option texts as 0x08, length, text; the parts of a text are
// separated by 0x00 0x01; 0x02 0x01 marks mode X; a 0 byte ends it.
#define QVFILTER_OPTION_TEXT 0x08
