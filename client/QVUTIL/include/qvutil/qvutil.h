// QVUTIL.DLL: the mail client's utility library, as the client libraries reach it.
//
// The libraries bind these routines by ordinal (QVUTIL_* below) through GetProcAddress on
// QVUTIL's module; the routine types say exactly what each one takes and gives. Strings are
// zero-terminated ANSI; returned texts stay valid until the next call of the same routine.
//
// This library is a stand-in for the client's own. What it keeps:
//   - one settings file (an INI file, "QVUTIL.INI" in the Windows directory unless the
//     environment variable QVUTILINI names another) gives the program, viewer and user
//     directories ([Directories] Program, Viewer, User), the options ([Options] "group.id"),
//     the meter background ([Display] WhiteBackground, default 1) and the dialog timeout
//     ([Display] DialogTimeout, milliseconds, default 0);
//   - settings records by class and index live in "qvutil.set" in the user directory
//     (the Windows directory without one), rewritten whole and atomically on every change;
//   - error reports are kept in memory for the host, which reads them with the host routines;
//   - temporary files are created exclusively (never an existing file), under $TMPDIR or /tmp.
#pragma once

#include "win/windows.h"

// Ordinals of the routines.
enum : WORD {
    QVUTIL_GLOBALREALLOC = 16,
    QVUTIL_WRITESETTING = 21,
    QVUTIL_READSETTING = 22,
    QVUTIL_DELETESETTING = 23,
    QVUTIL_GETOPTION = 31,
    QVUTIL_REPORTERROR = 35,
    QVUTIL_FILEEXISTS = 40,
    QVUTIL_MAKETEMPNAME = 41,
    QVUTIL_DELETEFILE = 42,
    QVUTIL_COPYFILE = 51,
    QVUTIL_BEGINBUSY = 76,
    QVUTIL_ENDBUSY = 77,
    QVUTIL_PLACEDIALOG = 80,
    QVUTIL_GETSTRING = 81,
    QVUTIL_MESSAGEBOX = 83,
    QVUTIL_GETPROGRAMDIR = 98,
    QVUTIL_GETVIEWERDIR = 100,
    QVUTIL_GETUSERPATH = 106,
    QVUTIL_GETCLIENTCONTEXT = 108,
    QVUTIL_USEWHITEBACKGROUND = 116,
    QVUTIL_GETDIALOGTIMEOUT = 121,
    QVUTIL_GETFREERESOURCES = 122,
    QVUTIL_MOVEMEMORY = 128,
    QVUTIL_GETDATE = 129,
};

// Error report code classes.
#define QVERR_FAILURE 0x4000
#define QVERR_WARNING 0x2000
#define QVERR_RESOURCES 0x6000

// The client's global context. The second field points at the client's main window handle.
struct QVCLIENTCONTEXT {
    DWORD version;      // 1
    HWND* mainWindow;   // never null; the handle is null while the host has set none
};

// Today: byte 0 day, byte 1 month, byte 2 year in two digits, byte 3 zero.
using QVDATE = DWORD;

// Paths are at most this long, with the terminating zero.
#define QVUTIL_MAXPATH 260

using UTILGLOBALREALLOCPROC = HGLOBAL (*)(HGLOBAL mem, DWORD size, WORD flags);
using UTILWRITESETTINGPROC = WORD (*)(WORD cls, WORD index, const void* data, WORD size);
using UTILREADSETTINGPROC = WORD (*)(WORD cls, WORD index, HGLOBAL* handleOut, WORD* sizeOut);
using UTILDELETESETTINGPROC = void (*)(WORD cls, WORD index);
using UTILGETOPTIONPROC = WORD (*)(WORD group, WORD id, WORD* out);
using UTILREPORTERRORPROC = void (*)(LPCSTR module, WORD line, WORD code);
using UTILFILEEXISTSPROC = WORD (*)(LPCSTR path);
// `out` holds QVUTIL_MAXPATH bytes; the file is created empty. Empty `out` on failure.
using UTILMAKETEMPNAMEPROC = void (*)(LPSTR out, LPCSTR prefix, LPCSTR extension);
using UTILDELETEFILEPROC = void (*)(LPCSTR path);
// Copies through a temporary file beside the destination and one rename: the destination is
// either the old file or the whole copy.
using UTILCOPYFILEPROC = WORD (*)(LPCSTR destination, LPCSTR source, WORD flags, WORD reserved);
using UTILBUSYPROC = void (*)();
using UTILPLACEDIALOGPROC = void (*)(HWND dialog, HWND owner);
using UTILGETSTRINGPROC = LPCSTR (*)(WORD id);
using UTILMESSAGEBOXPROC = int (*)(HWND owner, WORD base, WORD id, WORD a, WORD kind, WORD b, WORD c,
                                   WORD d, WORD e);
using UTILGETDIRPROC = LPCSTR (*)();
// `out` holds QVUTIL_MAXPATH bytes.
using UTILGETUSERPATHPROC = WORD (*)(WORD type, LPSTR out, LPCSTR fileName);
using UTILGETCLIENTCONTEXTPROC = QVCLIENTCONTEXT* (*)();
using UTILUSEWHITEBACKGROUNDPROC = WORD (*)();
using UTILGETDIALOGTIMEOUTPROC = DWORD (*)();
using UTILGETFREERESOURCESPROC = WORD (*)(WORD* user, WORD* gdi);
using UTILMOVEMEMORYPROC = void (*)(void* destination, const void* source, WORD count);
using UTILGETDATEPROC = QVDATE (*)();

// "UTILISTEMPFILE"(path) -> nonzero when UTILMAKETEMPNAME made the file and it was not deleted
// through UTILDELETEFILE since (by name only).
using UTILISTEMPFILEPROC = WORD (*)(LPCSTR path);

// ---- Host routines (by name only) -----------------------------------------------------------
// One kept error report.
struct QVUTILREPORT {
    char module[32];
    WORD line;
    WORD code;
};
// "QVUTILHOSTGETREPORT"(n, out) -> TRUE while report n (from 0, oldest first) exists.
using QVUTILHOSTGETREPORTPROC = BOOL (*)(WORD n, QVUTILREPORT* out);
// "QVUTILHOSTCOUNTREPORTS"() -> number of kept reports (the newest 1000 are kept).
using QVUTILHOSTCOUNTREPORTSPROC = WORD (*)();
// "QVUTILHOSTCLEARREPORTS"(): forgets every report.
using QVUTILHOSTCLEARREPORTSPROC = void (*)();
// "QVUTILHOSTSETMAINWINDOW"(hwnd): the handle the client context points at.
using QVUTILHOSTSETMAINWINDOWPROC = void (*)(HWND main);
// "QVUTILHOSTBUSYDEPTH"() -> open UTILBEGINBUSY calls not yet ended.
using QVUTILHOSTBUSYDEPTHPROC = int (*)();
