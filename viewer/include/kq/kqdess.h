// KQDESS: the spreadsheet and database display engine. Its one entry is DEPROC (ordinal 100).
#pragma once

#include "kq/kqde.h"
#include "kq/kqexport.h"

extern "C" KQ_EXPORT LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display);

// VWM_RENDERRANGE's record: the cells from start to end in one clipboard format.
struct VWRENDERRANGEREC {
    WORD size;           // sizeof(VWRENDERRANGEREC)
    WORD zero;
    DWORD unused4;
    DWORD format;        // one VWCF_* bit
    DWORD start;         // VWPOSITION of the first cell
    DWORD end;           // VWPOSITION of the last cell
    HGLOBAL data;        // out: the rendered block, the caller's
    DWORD length;        // out: bytes before the terminating 0
    DWORD warning;       // out: 0
};
