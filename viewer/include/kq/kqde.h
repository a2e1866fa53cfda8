// Display engines: the display structure the view window fills for an engine, the engine
// messages and information items, and the routines an engine calls back through the header.
//
// An engine is a library with one entry, DEPROC (ordinal 100). The view window allocates a
// DEDISPLAY of the size the engine states; it begins with DEHEADER, the rest is the engine's.
// Records keep their fields and order; handles and pointers are native.
#pragma once

#include "kq/iofile.h"
#include "kq/kqexport.h"
#include "win/windows.h"

struct DEHEADER;
using DEDISPLAY = DEHEADER;

extern "C" {
// The engine's entry: message, wParam, lParam, display (null when the message needs none).
using LPDEPROC = LRESULT (*)(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display);
}
constexpr WORD DEPROC_ORDINAL = 100;

// ---- Engine messages -----------------------------------------------------------------------
constexpr WORD DEM_OPEN = 1325;
constexpr WORD DEM_CLOSE = 1328;
constexpr WORD DEM_MOREDATA = 1329;
constexpr WORD DEM_ABORTCLOSE = 1333;  // close after a bail-out; release any capture
constexpr WORD DEM_GETINFO = 1334;     // wParam DEI_*, lParam WORD* type index or 0
constexpr WORD DEM_LOADED = 1339;      // wParam engine list index
constexpr WORD DEM_UNLOADING = 1340;
constexpr WORD DEM_PAINT = 1376;       // lParam RECT* rcPaint
constexpr WORD DEM_SIZE = 1377;        // lParam RECT* (0, 0, cx, cy)
constexpr WORD DEM_IDLE = 1378;
constexpr WORD DEM_RENDERFORMAT = 1381;
constexpr WORD DEM_PASSBEGIN = 1384;
constexpr WORD DEM_PAGESETUP = 1385;
constexpr WORD DEM_DRAWPAGE = 1386;
constexpr WORD DEM_OPTIONCHANGE = 1387;
constexpr WORD DEM_GETEXTENT = 1388;
constexpr WORD DEM_GETORIGIN = 1389;
constexpr WORD DEM_DRAWBAND = 1390;
constexpr WORD DEM_PASSEND = 1391;
constexpr WORD DEM_FOCUS = 1392;       // wParam 1 gained, 0 lost

// ---- Information items (wParam of DEM_GETINFO) ---------------------------------------------
constexpr WORD DEI_INTERFACE = 1;      // 128
constexpr WORD DEI_HEADERSIZE = 2;     // 220
constexpr WORD DEI_STRUCTSIZE = 3;     // bytes of the engine's DEDISPLAY; 0 cannot display
constexpr WORD DEI_SECTIONTYPE = 4;    // MAKELONG(section type, view kind)
constexpr WORD DEI_CAPS = 6;           // 1 copy, 2 print, 4 draw into a caller's DC, 8 search
constexpr WORD DEI_ITEM7 = 7;
constexpr WORD DEI_DISPLAYCLASS = 8;   // MAKELONG(class, 1)
constexpr WORD DEI_TYPECOUNT = 9;      // at most 10; 0 counts as 1
constexpr WORD DEI_PASSSIZE = 10;

// View kinds of a display type and of a format id.
constexpr WORD DEVIEW_SECTION = 1;  // shown by the chunker's section type
constexpr WORD DEVIEW_HEX = 3;      // the raw file in hex
constexpr WORD DEVIEW_NONE = 4;     // sound and video: no engine shows them

constexpr DWORD DEINTERFACE = 128;
constexpr DWORD DEHEADERSIZE = 220;

// ---- Draw information ------------------------------------------------------------------------
struct DEDRAWINFO {
    DWORD outputDpi;       // the screen's LOGPIXELSX
    DWORD formatDpi;       // the default printer's, else the screen's
    SHORT formatBody[4];   // formatting page body, formatting device units
    SHORT outputArea[4];
    WORD outputKind;       // 2 screen, 1 printer or page device, 3 a metafile recording
    WORD formatKind;       // 1 printer, 2 screen
    HDC outputDC;          // set during DEM_PAINT, by _VWBEGINDRAW, in print and page copies
    HDC formatDC;
    HDC screenIC;
    WORD drawCount;        // _VWBEGINDRAW nesting
    PAINTSTRUCT paint;
    WORD flags;            // DEDF_*
};
constexpr WORD DEDF_BEGINDRAW = 1;  // the output context came from _VWBEGINDRAW
constexpr WORD DEDF_INPAINT = 2;

// ---- Routines an engine calls through the header (the first argument is its display) -------
struct VWFONTSPEC;
struct VWFONTINFO;
extern "C" {
using VWGETFONTPROC = VWFONTINFO* (*)(DEDISPLAY*, WORD device, VWFONTSPEC* spec);
using VWRELEASEFONTPROC = void (*)(DEDISPLAY*, VWFONTINFO*);
using VWSELECTFONTPROC = HFONT (*)(DEDISPLAY*, VWFONTINFO*);
using VWDRAWPROC = void (*)(DEDISPLAY*);
using VWREADMEAHEADPROC = void (*)(DEDISPLAY*);
using VWDEOPTIONPROC = WORD (*)(DEDISPLAY*, DWORD option, DWORD flags, LPVOID value);
using VWANNOTRACKPROC = WORD (*)(DEDISPLAY*, DWORD position, LPVOID track);
using VWENDANNOTRACKPROC = WORD (*)(DEDISPLAY*, LPVOID track);
using VWANNOEVENTPROC = WORD (*)(DEDISPLAY*, DWORD event, WORD index, DWORD* position);
using VWGETBASEPOSITIONPROC = WORD (*)(DEDISPLAY*, DWORD* out);
}

// The search record of VWM_SEARCH and VWM_SEARCHNEXT.
struct VWSEARCHREC {
    WORD size;        // sizeof(VWSEARCHREC)
    WORD zero;
    char text[80];
    WORD length;      // 0: nothing to find
    WORD matchCase;   // 2 ignore case, else exact
    WORD start;       // 1 from the start of the section, else from the selection
    WORD direction;   // 1 forward, 2 backward
};
static_assert(sizeof(VWSEARCHREC) == 92);

// The record of the pass messages (DEM_PASSBEGIN, DEM_PAGESETUP, DEM_DRAWPAGE, DEM_PASSEND).
// The view window fills the body and resolution; the engine the page and mapping.
struct DEPASSREC {
    WORD unused;
    WORD whole;          // 1 the whole section, 0 the selection
    LONG bodyTop, bodyLeft, bodyBottom, bodyRight;  // output device units
    DWORD dpi;
    LONG pageTop, pageLeft, pageBottom, pageRight;  // the engine's logical units
    LPVOID passBlock;    // DEI_PASSSIZE bytes, zero-filled when the pass starts
    LONG drawn[4];       // top, left, bottom, right of what DEM_DRAWPAGE drew
    WORD zero60;
    HGDIOBJ deleteObject;  // deleted by the view window after the page
    DWORD mapping;       // DEPM_*
    WORD border;         // nonzero: the page rectangle is framed after DEM_DRAWPAGE
};
constexpr DWORD DEPM_DEVICE = 1, DEPM_ASPECT = 2, DEPM_STRETCH = 3;

// Clipboard format bits (VWOPT_CLIPFORMATS, DERENDERREC::format).
constexpr DWORD VWCF_TEXT = 0x1, VWCF_RTF = 0x2, VWCF_IVRTEXT = 0x4, VWCF_IVRTEXT2 = 0x8, VWCF_PROWRITE = 0x10,
                VWCF_WSWIN = 0x20, VWCF_LEGACY = 0x40, VWCF_BITMAP = 0x80, VWCF_DIB = 0x100, VWCF_PALETTE = 0x200,
                VWCF_METAFILE = 0x400;

// The request of DEM_RENDERFORMAT (lParam): one format bit; the engine fills the block.
struct DERENDERREC {
    WORD size;         // sizeof(DERENDERREC)
    DWORD format;      // one VWCF_* bit
    HGLOBAL data;      // the rendered data; the clipboard takes it
    DWORD length;
    DWORD warning;     // MAKELONG(KQLOCAL string id, 1), or 0xFFFFFFFF for none
};

// The record of VWM_RENDERRANGE: a range of positions rendered in one clipboard format.
struct VWRENDERRANGEREC {
    WORD size;
    WORD zero;
    DWORD reserved;
    DWORD format;      // one VWCF_* bit
    DWORD start, end;  // VWPOSITION values
    HGLOBAL data;      // out: the rendered block, the caller's
    DWORD length;      // out: bytes before the terminating 0
    DWORD warning;     // out: MAKELONG(KQLOCAL string id, 1), or 0
};

// ---- The common header -----------------------------------------------------------------------
struct DEHEADER {
    HGLOBAL fa;               // the chunker's file handle (FAHANDLE); null for the hex view
    WORD section;
    WORD formatId;
    WORD viewFlags;           // always 1
    WORD sectionType;         // 0 for the hex view
    WORD viewKind;            // DEVIEW_SECTION or DEVIEW_HEX
    LPDEPROC proc;              // the engine's own entry
    VWGETFONTPROC getFont;
    VWRELEASEFONTPROC releaseFont;
    VWSELECTFONTPROC selectFont;
    VWDRAWPROC beginDraw;
    VWDRAWPROC endDraw;
    VWREADMEAHEADPROC readMeAhead;
    VWDEOPTIONPROC getOption;
    VWDEOPTIONPROC setOption;
    VWANNOTRACKPROC startAnnoTrack;
    VWANNOTRACKPROC trackAnno;
    VWENDANNOTRACKPROC endAnnoTrack;
    VWANNOEVENTPROC annoEvent;
    VWGETBASEPOSITIONPROC getBasePosition;
    IOFILE file;              // the viewed file; the hex engine reads it directly
    WORD stopReading;         // set by _VWREADMEAHEAD when no more data can come
    DEDRAWINFO* drawInfo;     // the view's own; a copy during DEM_PAINT and passes
    LPVOID options;           // VWOPTIONS in force
    LPVOID view;              // opaque to engines
    HWND display;             // the display child window
    HWND hscroll;             // sibling scroll bars, disabled until the engine enables them
    HWND vscroll;
    WORD headerFlags;         // DEHF_*
    WORD zero94;
    WORD depth;               // bail-out nesting of the display child; engines leave it alone
    HMENU menu;               // the view's context menu, null until built
    WORD menuBase;            // first menu command id + 1000
    HRGN drawRegion;          // update region during DEM_PAINT
};
constexpr WORD DEHF_PASS = 1;  // a print or page pass runs on this display: skip painting and idle work

// What an engine's DEDISPLAY must at least hold: the header.
constexpr size_t DEMINSTRUCT = sizeof(DEHEADER);
