// KQUTIL: the viewer's bail-out, persistent lists, user directory and small utilities.
// File objects are declared in kq/iofile.h.
//
// Bail-out: one target per process. An outermost entry point registers a target with
// UTPUSHBAILOUT (only when none is registered), does its work, and catches BailOut at
// that one place; _UTBAILOUT clears the registration before it throws, so the code
// arrives at the entry point with no target left. With no target it simply returns.
#pragma once

#include "kq/iofile.h"
#include "kq/kqexport.h"
#include "win/types.h"

// The bail-out exception: thrown by _UTBAILOUT, caught only by the entry point that
// registered the target.
struct KQ_EXPORT BailOut {
    int code;
};

// What an entry point registers: an opaque token of its own (the address of a local is
// enough). Stands where the catch buffer stood.
using LPCATCHBUF = void*;

// ---- Bail-out codes ------------------------------------------------------------------
constexpr SHORT UTBAIL_UNKNOWN = -1;      // a bail-out with code 0
constexpr SHORT UTBAIL_NOMEMORY = 1;
constexpr SHORT UTBAIL_FILTER = 2;        // a stream filter asked to bail out
constexpr SHORT UTBAIL_TEMPFILE = 3;      // the temporary store could not be written
constexpr SHORT UTBAIL_FILECHANGED = 4;
constexpr SHORT UTBAIL_TO = 8;
constexpr SHORT UTBAIL_GPFAULT = 100;
constexpr SHORT UTBAIL_DIVIDEFAULT = 101;
constexpr SHORT UTBAIL_EX = 102;

// ---- List results --------------------------------------------------------------------
constexpr SHORT LSERR_OK = 0;
constexpr SHORT LSERR_NOMEMORY = -3;
constexpr SHORT LSERR_WRITE = -4;
constexpr SHORT LSERR_BADHEADER = -5;
constexpr SHORT LSERR_NOFILE = -6;
constexpr SHORT LSERR_READ = -8;
constexpr SHORT LSERR_NOTLISTFILE = -12;
constexpr SHORT LSERR_RANGE = -13;
constexpr SHORT LSERR_SEEK = -14;

// Largest element size and count a list file may hold (a list lives in one block).
constexpr DWORD LSMAXELEMENTSIZE = 0x10000;
constexpr DWORD LSMAXBYTES = 0x1000000;

// In-memory head of a list block; element i follows at 18 + i × element size in the
// file form, and directly after this header in memory.
struct LSLISTHEADER {
    DWORD listId;  // LOID of the list file's name
    DWORD count;
    DWORD capacity;
    WORD changed;
    DWORD elementSize;
};

// The standard-font record.
struct UTSTANDARDFONT {
    HFONT normal;
    HFONT bold;
    WORD height;
    WORD maxWidth;
    WORD aveWidth;
};

extern "C" {

// ---- Bail-out ------------------------------------------------------------------------
KQ_EXPORT WORD UTPUSHBAILOUT(LPCATCHBUF target);
KQ_EXPORT void UTPOPBAILOUT();
KQ_EXPORT void _UTBAILOUT(WORD code);  // throws BailOut when a target is registered
KQ_EXPORT void UTINITHANDLER();
KQ_EXPORT void UTDEINITHANDLER();
KQ_EXPORT WORD EXCEPTIONHANDLER(WORD interrupt);

// ---- Windows, cursor, help, fonts -----------------------------------------------------
KQ_EXPORT HCURSOR UTSETCURSOR(WORD kind);  // 2: hourglass, else the arrow; answers the previous
KQ_EXPORT void UTSETHELPINFO(LPSTR helpFile, HWND window);
KQ_EXPORT void UTHELP(DWORD context);
KQ_EXPORT HWND UTGETTOPPARENT(HWND hwnd);
KQ_EXPORT BOOL UTENABLETOPS(BOOL enable);
KQ_EXPORT WORD UTISDEVICEMONO(HDC dc);
KQ_EXPORT void UTGETSTANDARDFONT(HWND hwnd, LPVOID out);  // fills a UTSTANDARDFONT, use-counted
KQ_EXPORT void UTRELEASESTANDARDFONT();

// ---- Paths ---------------------------------------------------------------------------
KQ_EXPORT LPSTR UTGETFILENAMEFROMPATH(LPSTR path);
KQ_EXPORT void UTGETDIRNAMEFROMPATH(LPSTR path, LPSTR out);

// ---- Persistent lists ----------------------------------------------------------------
KQ_EXPORT SHORT LSCREATELIST(DWORD listId, DWORD reserved, DWORD elementSize, HGLOBAL* out);
KQ_EXPORT SHORT LSOPENLIST(DWORD listId, DWORD reserved, HGLOBAL* out);
KQ_EXPORT SHORT LSWRITELIST(HGLOBAL list);
KQ_EXPORT SHORT LSCLOSELIST(HGLOBAL list, WORD write);
KQ_EXPORT SHORT LSADDELEMENT(HGLOBAL* list, LPVOID element);
KQ_EXPORT SHORT LSCLEARLIST(HGLOBAL list);
KQ_EXPORT SHORT LSGETLISTCOUNT(HGLOBAL list, DWORD* count);
KQ_EXPORT SHORT LSGETLISTELEMENTSIZE(HGLOBAL list, DWORD* size);
KQ_EXPORT SHORT LSGETELEMENTBYINDEX(HGLOBAL list, DWORD index, LPVOID out);
KQ_EXPORT SHORT LSLOCKELEMENTBYINDEX(HGLOBAL list, DWORD index, LPVOID* out);
KQ_EXPORT SHORT LSUNLOCKELEMENTBYINDEX(HGLOBAL list, DWORD index);

// ---- User directory ------------------------------------------------------------------
KQ_EXPORT SHORT UTOPENSTORAGE(IOFILE* out, DWORD loid);
KQ_EXPORT SHORT UTCREATESTORAGE(IOFILE* out, DWORD loid);

}  // extern "C"

// The user directory as UTOPENSTORAGE would use it, with a trailing separator.
KQ_EXPORT void UTGetUserDirectory(char* out, size_t size);
