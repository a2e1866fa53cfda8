// KQVWIN: the view window. A host creates a window of class "KQVVIEWER90" as a child of its
// own and drives it with the VWM_* messages; the view reports back to its parent with the
// VWN_* notifications (wParam the view window). Every record passed with a message begins
// with a WORD holding its own size (its native sizeof here) and a WORD 0; a record whose head
// is wrong is refused with VWR_BADRECORD.
#pragma once

#include "kq/kqde.h"
#include "kq/kqexport.h"
#include "kq/vwopt.h"
#include "kq/vwprint.h"
#include "win/types.h"

// ---- Messages to the view window -------------------------------------------------------------
constexpr UINT VWM_BAILOUT = 1428;        // wParam the bail-out code
// From a document engine: a picture of the document drawn into its frame, or activated
// (lParam the VWGRAPHICREC_SIZE-byte graphic record); result 0.
constexpr UINT VWM_DRAWGRAPHIC = 1431;
constexpr UINT VWM_ACTIVATEGRAPHIC = 1432;
constexpr size_t VWGRAPHICREC_SIZE = 1140;
constexpr UINT VWM_CLOSEFILE = 2025;
constexpr UINT VWM_COPY = 2028;           // result 1 when something was offered
constexpr UINT VWM_CANCOPY = 2037;
constexpr UINT VWM_SETLOGO = 2029;        // wParam module, lParam bitmap id
constexpr UINT VWM_GETFILEINFO = 2034;    // lParam VWFILEINFOREC*
constexpr UINT VWM_SEARCH = 2041;
constexpr UINT VWM_SEARCHNEXT = 2042;
constexpr UINT VWM_GETDISPLAYINFO = 2043; // lParam VWDISPLAYINFOREC*
constexpr UINT VWM_DOMENUCOMMAND = 2046;  // wParam the command id
constexpr UINT VWM_PRINT = 2049;
constexpr UINT VWM_PRINTSETUP = 2050;
constexpr UINT VWM_SELECTALL = 2052;
constexpr UINT VWM_SAVEASRTF = 2054;
constexpr UINT VWM_SEARCHDIALOG = 2055;   // lParam VWSEARCHREC* or 0; -1 cancelled, 0 found, 1 not
constexpr UINT VWM_SETMENUBASE = 2056;
constexpr UINT VWM_PRINTEX = 2064;
constexpr UINT VWM_SETDISPLAYNAME = 2065;
constexpr UINT VWM_SETOPTION = 2074;      // lParam VWOPTIONREC*
constexpr UINT VWM_GETOPTION = 2075;
constexpr UINT VWM_VIEWFILE = 2076;       // lParam VWVIEWFILEREC*; result VWVIEWRESULT
constexpr UINT VWM_DRAWPAGE = 2077;       // lParam VWDRAWPAGEREC*
constexpr UINT VWM_BEGINDRAWPAGES = 2078;
constexpr UINT VWM_ENDDRAWPAGES = 2081;
constexpr UINT VWM_OPTIONSDIALOG = 2082;  // lParam MAKELONG(dialog id, 8)
constexpr UINT VWM_IDLE = 2083;           // one background step
constexpr UINT VWM_SAVEASDEFAULTOPTIONS = 2084;
constexpr UINT VWM_ADDANNOTATION = 2066;  // wParam type, lParam VWANNOREC*
constexpr UINT VWM_CLEARANNOTATIONS = 2067;
constexpr UINT VWM_GOTOANNOTATION = 2068; // wParam find flags, lParam id or mask
constexpr UINT VWM_GETPOSITIONTEXT = 2085; // lParam VWGETTEXTREC*
constexpr UINT VWM_FINDANNOTATION = 2086; // lParam VWFINDANNOREC*
constexpr UINT VWM_QUERYPOSITION = 2087;
constexpr UINT VWM_MAPPOSITION = 2088;    // lParam VWMAPPOSREC*
constexpr UINT VWM_SELECTRANGE = 2089;
constexpr UINT VWM_GOTOPOSITION = 2090;   // lParam VWRANGEREC*
constexpr UINT VWM_RENDERRANGE = 2091;
constexpr UINT VWM_ADDHIGHLIGHTSTYLE = 2092;  // lParam VWHILITESTYLEREC*
// Test and host seam: the section shown (wParam the section number); result 0 or 15.
constexpr UINT VWM_SHOWSECTION = 2100;

// ---- Notifications to the parent -------------------------------------------------------------
constexpr UINT VWN_SELECTIONCHANGE = 2129;  // posted; wParam of the engine: 1 a selection
constexpr UINT VWN_DISPLAYCHANGE = 2131;
constexpr UINT VWN_VIEWMEMBER = 2133;
constexpr UINT VWN_FILECHANGE = 2134;
constexpr UINT VWN_POSITIONTEXT = 2135;
constexpr UINT VWN_ANNOTATIONEVENT = 2136;
constexpr UINT VWN_OPTIONCHANGE = 2137;
constexpr UINT VWN_HELP = 2138;
constexpr UINT VWN_CONTEXTMENU = 2139;
constexpr UINT VWN_MODAL = 2140;
constexpr LRESULT VWR_HANDLED = 24;

// ---- Results (VWRESULT, VWVIEWRESULT) --------------------------------------------------------
constexpr WORD VWR_OK = 0;
constexpr WORD VWR_DLLS = 2;          // a filter library could not be loaded; other refusals
constexpr WORD VWR_NOMEMORY = 3;      // no memory for the filter handle
constexpr WORD VWR_NOFILTER = 4;
constexpr WORD VWR_NOCHUNKER = 6;
constexpr WORD VWR_OPENFAILED = 7;    // the file could not be opened
constexpr WORD VWR_NODISPLAY = 8;     // the engine states size 0, or no memory for its display
constexpr WORD VWR_BADFILE = 9;
constexpr WORD VWR_EMPTY = 10;
constexpr WORD VWR_PROTECTED = 11;
constexpr WORD VWR_EXTRAFILES = 12;
constexpr WORD VWR_FILTERMEMORY = 13;
constexpr WORD VWR_VERSION = 14;
constexpr WORD VWR_BADRECORD = 15;    // bad record, id or argument
constexpr WORD VWR_NOFILE = 16;
constexpr WORD VWR_NOENGINE = 19;

// ---- Records --------------------------------------------------------------------------------
struct VWVIEWFILEREC {
    WORD size;           // sizeof(VWVIEWFILEREC)
    WORD zero;
    DWORD specType;      // for IOOPEN; hosts pass 2, an ANSI path
    LPVOID spec;
    WORD formatId;       // 0 identify; an id: use it; bit 15: identify, fall back to the low 15 bits
    WORD unused14;
    WORD nameGiven;      // nonzero: displayName is given
    char displayName[40];
    WORD deleteOnClose;  // nonzero: the file is deleted when the view closes it
    BYTE unused60[12];
};
constexpr WORD VWVF_FALLBACK = 0x8000;

// VWM_GETOPTION and VWM_SETOPTION: flags 1 the task's defaults, 2 this view's options.
struct VWOPTIONREC {
    WORD size;
    WORD zero;
    WORD id;
    WORD cls;            // VWOPT_CLASS
    DWORD flags;
    LPVOID value;
};
constexpr DWORD VWOR_DEFAULTS = 1, VWOR_VIEW = 2;

// VWN_VIEWMEMBER: an archive member extracted to a file of its own.
struct VWMEMBERREC {
    WORD size;
    WORD zero;
    VWVIEWFILEREC file;  // spec type 2, format 0, display name the member's
    WORD dosDate;
    WORD dosTime;
    DWORD memberSize;
};

// VWM_PRINTEX: a print job with its choices preset (each field used when its flag is set).
struct VWPRINTREC {
    WORD size;
    WORD zero;
    WORD flags;          // VWPF_*
    HDC dc;
    char device[128];
    char port[128];
    char driver[128];
    WORD selection;      // nonzero: the selection, 0 all
    WORD showDialog;     // nonzero: the Print dialog
    WORD showProgress;   // nonzero: the progress dialog
    WORD header;
    WORD callerDoc;      // nonzero: the caller starts and ends the document
    char jobName[40];
    DWORD margins[4];    // twips: top, bottom, left, right
    char fontFace[32];
    WORD fontSize;       // half points
    ABORTPROC abortProc;
    WORD collate;
    DWORD copies;
    HGLOBAL devMode;
};
constexpr WORD VWPF_DC = 0x1, VWPF_NAMES = 0x2, VWPF_RANGE = 0x4, VWPF_JOBNAME = 0x8, VWPF_MARGINS = 0x10,
               VWPF_HEADER = 0x20, VWPF_FONT = 0x40, VWPF_ABORTPROC = 0x80, VWPF_COLLATE = 0x200,
               VWPF_COPIES = 0x400, VWPF_DEVMODE = 0x800;

// VWM_DRAWPAGE: page `page` (from 0, across the sections) into the host's own context.
struct VWDRAWPAGEREC {
    WORD size;
    WORD zero;
    DWORD page;
    DWORD unused8[2];
    DWORD dpi;           // of the target device
    DWORD width, height; // the page, target device units
    LONG destTop, destLeft, destBottom, destRight;
    LONG drawnTop, drawnLeft, drawnBottom, drawnRight;  // out, target device coordinates
    HDC target;
    HDC format;          // formatting device context
};
constexpr WORD VWR_LASTPAGE = 22, VWR_NOSERIES = 21, VWR_NOTREACHED = 23, VWR_NOSECTION = 18, VWR_NOPAGES = 17;

// ---- Positions: MAKELONG(byte offset in the chunk, index in the view's position table) ----
using VWPOSITION = DWORD;
constexpr WORD VWR_NOTFOUND = 25, VWR_NOTABLE = 26;

// VWN_POSITIONTEXT: one chunk's plain text; both blocks become the receiver's.
struct VWPOSTEXTREC {
    WORD size;
    WORD zero;
    WORD index;          // position-table index
    WORD items;
    HGLOBAL text;        // one byte per item, then 0
    HGLOBAL offsets;     // WORD byte offset of each item in the chunk
};
struct VWGETTEXTREC {
    WORD size;
    WORD zero;
    DWORD unused4;
    DWORD count;         // a count position
    HGLOBAL text;        // out: a copy of the chunk's text, the receiver's
    DWORD items;         // out
    DWORD first;         // out: the count position of the chunk's first item
};
struct VWMAPPOSREC {
    WORD size;
    WORD zero;
    BYTE flags;          // 1 count to chunk and offset, 2 the other way
    BYTE unused5[3];
    WORD offset;
    WORD index;
    DWORD count;
};
struct VWRANGEREC {
    WORD size;
    WORD zero;
    VWPOSITION start;
    VWPOSITION end;
};

// ---- Annotations ----
struct VWANNOREC {
    WORD size;           // 28, or a short form by type
    WORD zero;
    DWORD id;
    VWPOSITION start;
    VWPOSITION end;      // exclusive
    DWORD events;        // 1, 2 engine events, 4 entering, 8 leaving
    DWORD user;
    DWORD highlight;     // low word colours or style id; high word VWHL_*
};
constexpr WORD VWANNO_HIGHLIGHT = 1, VWANNO_MARK = 2, VWANNO_EVENTS = 3;
constexpr WORD VWHL_NOBACKGROUND = 0x1000, VWHL_NOTEXT = 0x2000, VWHL_STYLE = 0x4000;
struct VWFINDANNOREC {
    WORD size;
    WORD zero;
    WORD flags;          // low byte 1 first, 2 last, 3 last ending before, 4 first starting after; 0x1000 mask, 0x2000 exact
    WORD unused6;
    DWORD id;
    VWPOSITION position;
    DWORD foundId, foundStart, foundEnd, foundUser;
};
struct VWANNOEVENTREC {
    WORD size;
    WORD zero;
    DWORD event;
    DWORD id;
    DWORD user;
};
#pragma pack(push, 2)
struct VWHILITESTYLEREC {
    WORD size;
    WORD zero;
    DWORD id;
    DWORD flags;         // 1 a font is given
    DWORD text;          // RGB
    DWORD background;
    BYTE font[46];       // VWFONTSPEC
};
#pragma pack(pop)
static_assert(sizeof(VWHILITESTYLEREC) == 66);
// The engine's record for following annotations while it paints.
#pragma pack(push, 2)
struct VWANNOTRACK {
    WORD inEvents;
    WORD hasText;
    WORD hasBackground;
    WORD hasFont;
    DWORD text;
    DWORD background;
    WORD markValue;
    WORD next;           // 0xFFFF none
    WORD current;        // 0xFFFF none
    DWORD change;        // position of the next change
    BYTE font[46];
};
#pragma pack(pop)

struct VWFILEINFOREC {
    WORD size;
    WORD zero;
    char displayName[40];
    DWORD formatId;
    char formatName[80];
    char path[256];
};

struct VWDISPLAYINFOREC {
    WORD size;
    WORD zero;
    char className[128];
    HMENU menu;
    DWORD caps;          // DEI_CAPS of the bound type
    WORD kind;           // VWDK_*
    WORD zero2;
};
constexpr WORD VWDK_NONE = 1, VWDK_OTHER = 2, VWDK_DOCUMENT = 3, VWDK_SPREADSHEET = 4,
               VWDK_DATABASE = 5, VWDK_HEX = 6, VWDK_BITMAP = 7, VWDK_ARCHIVE = 8, VWDK_DRAWING = 9;

// ---- The engine list element (KQSCENG.BIN, 190 bytes as stored) -----------------------------
constexpr DWORD VWENGINELIST_ID = 0x0003'2711;  // list 10001 of kind 3
constexpr DWORD DEENGINEREC_SIZE = 190;
constexpr int DEMAXTYPES = 10;
#pragma pack(push, 1)
struct DEENGINETYPE {
    DWORD sectionType;   // DEI_SECTIONTYPE
    DWORD caps;
    DWORD item7;
    DWORD displayClass;
};
struct DEENGINEREC {
    char name[16];       // 8.3 file name of the library
    WORD module;         // run-time: nonzero while loaded (the module is kept beside the list)
    WORD dosDate;
    WORD dosTime;
    WORD useCount;       // run-time
    DWORD proc;          // run-time: nonzero while the entry is bound
    WORD typeCount;      // 1..10
    DEENGINETYPE types[DEMAXTYPES];
};
#pragma pack(pop)
static_assert(sizeof(DEENGINEREC) == 190);

extern "C" {
// ---- Window procedures and the timer ---------------------------------------------------------
KQ_EXPORT LRESULT KQVVWVIEWWNDPROC(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT LRESULT KQVVWNOFILEWNDPROC(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT LRESULT KQVVWDISPLAYWNDPROC(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT LRESULT KQVSECLISTWNDPROC(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT void KQVVWTIMERFUNC(HWND, UINT, UINT, DWORD);
KQ_EXPORT BOOL KQVVWPRINTABORTPROC(HDC dc, int error);
// Option records: (VWOPTIONS*, MAKELONG(id, VWOPT_CLASS), flags 0, value); 1 for a known id.
KQ_EXPORT WORD VWGETOPTION(LPVOID options, DWORD option, DWORD flags, LPVOID value);
KQ_EXPORT WORD VWSETOPTION(LPVOID options, DWORD option, DWORD flags, LPVOID value);
}

// Stand-in helpers for hosts and tests: the directory searched for engines (KQVWIN.DLL's own
// unless named; null or "" goes back to it), and the time a background tick may spend reading
// chunks, in milliseconds.
KQ_EXPORT void VWSetEngineDirectory(const char* directory);
KQ_EXPORT void VWSetReadBudget(DWORD milliseconds);
// The engine list while a view exists, else null.
KQ_EXPORT HGLOBAL VWGetEngineList();
// TRUE when the view's file is read to its end (or needs no reading: the hex view).
KQ_EXPORT BOOL VWFileCompletelyRead(HWND view);
// The status the view shows: KQLOCAL string ids of its title (16 "No Error": none) and message.
KQ_EXPORT void VWGetStatus(HWND view, WORD* title, WORD* message);
