// QVFAX.DLL: the fax page view (window class "qvFax") and its printing.
//
// A page is a mail item read through the mail engine: a 128-byte header, the line-doubling
// word, then raster rows. The window draws it in bands of 12 rows at zoom 1-4 and can turn it
// upside down; it remembers where each band starts in the item. Routines are bound by
// ordinal (QVFAX_* below) or name.
#pragma once

#include "win/windows.h"

enum : WORD {
    QVFAX_WEP = 1,
    QVFAX_FAXREGISTERCLASS = 2,
    QVFAX_FAXVIEWWNDPROC = 3,
    QVFAX_PRINTFAX = 4,
};

#define QVFAX_CLASS "qvFax"

// What a printing window prints on.
struct FAXPRINT {
    WORD reserved;
    HDC hPrinterDC;
};
// The window's creation parameter: print record (null: shown on screen) and item reference.
struct FAXCREATE {
    FAXPRINT* print;
    DWORD reference;
};

// The print context PRINTFAX runs on.
struct FAXPRINTCONTEXT {
    HWND hwnd;
    HDC hPrinterDC;
    char title[188];
};

using FAXREGISTERCLASSPROC = BOOL (*)(HINSTANCE instance);
// 1 when stopped.
using PRINTFAXPROC = WORD (*)(LPARAM context);

// Host query (by name only): "QVFAXHOSTSTATE"(hwnd, out) -> TRUE for a fax window.
struct QVFAXSTATE {
    DWORD firstBand;
    DWORD rowCounter;  // rows of the page read so far, as shown
    DWORD rows;        // rows as shown (twice the stored ones with line doubling)
    DWORD width;       // pixels
    WORD zoom;
    WORD turned;
    WORD lineDoubling;
    WORD horizontalPage;
    WORD pages;        // horizontal pages
    WORD printing;
    DWORD printedPieces;
};
using QVFAXHOSTSTATEPROC = BOOL (*)(HWND hwnd, QVFAXSTATE* out);
