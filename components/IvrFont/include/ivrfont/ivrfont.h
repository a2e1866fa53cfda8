// IvrFont.DLL: the font mapper. Text is laid out with the metrics of a reference device
// (normally a printer) and shown on the screen with the best matching screen font, so that
// line breaks and positions on the screen follow the printed page.
//
// A caller opens the font system, takes a context (HFSC), gives it its reference DC and its
// screen DC (FSSETICDC), then selects fonts, measures and draws through the context. Every
// routine is exported by name from IvrFont.DLL's table. An HFSC naming no live context is
// answered as "no context" (0, or 3 from FSSELECTFONT). The routines are reached through
// the table (GetProcAddress by name); the library's other symbols stay hidden.
#pragma once

#include "win/windows.h"

using HFSC = WORD;  // a context; 0 = none

// A font request: width percent (100 = normal) and the LOGFONT asked for.
struct FSREQUEST {
    WORD widthPercent;
    LOGFONT lf;
};

// One face of a printer font list, filled for callers; `index` is the enumeration cursor.
struct FSFONTLISTENTRY {
    char faceName[LF_FACESIZE];
    BYTE fontType;  // RASTER_FONTTYPE, DEVICE_FONTTYPE, TRUETYPE_FONTTYPE bits
    BYTE charSet;
    BYTE pitchAndFamily;
    WORD index;
};

// The size cursor of FSGETFONTLISTSIZEENTRY: the size found and where the walk stands.
struct FSSIZECURSOR {
    WORD height;  // character height (cell height less internal leading), device units
    WORD flags;   // FSSIZE_* attributes the printer cannot synthesise
    WORD face;    // face index
    WORD size;    // size index within the face
};
#define FSSIZE_BOLD 512
#define FSSIZE_ITALIC 1024
#define FSSIZE_UNDERLINE 2048
#define FSSIZE_STRIKEOUT 4096

// The screen width table of a cached font: advances on the screen DC and what FSTEXTOUT's
// micro-justification keeps between pieces.
struct FSSCREENWIDTHS {
    WORD built;     // 1 when built
    WORD viewportX; // viewport x extent of the DC it was built for
    SHORT share, shareRem;  // justification per character, logical units, and remainder
    SHORT unit, unitRem;    // logical units per device unit, with the amount's sign
    SHORT counter;          // distribution counter
    SHORT devRem;           // device remainder of the amount per character
    SHORT count;            // count of the justification
    SHORT advance[256];     // logical units
    SHORT rounding[256];
};

using FSERRORPROC = void (*)();

// FSSELECTFONT results.
#define FS_SELECTED 0
#define FS_NOSCREENFONT 1
#define FS_NOTSELECTED 2
#define FS_NOCONTEXT 3

// ---- Font system and contexts
WORD FSOPENFONTSYSTEM();
void FSCLOSEFONTSYSTEM();
HFSC FSGETFSC();
void FSRELEASEFSC(HFSC fsc);
FSERRORPROC FSREGISTERERRORPROC(HFSC fsc, FSERRORPROC proc);
LONG FSATMFORCESELECT(HFSC fsc, WORD flag);
void FSMAKEDISCARDABLE(WORD flag);
void FSENABLEMICROJUSTIFICATION(WORD a, WORD b);

// ---- Device contexts
WORD FSSETICDC(HFSC fsc, HDC reference, HDC target, WORD targetTechnology, WORD flush);
WORD FSSETTMPDC(HFSC fsc, HDC dc, WORD flag);
void FSRELEASEDC(HFSC fsc, HDC dc);
void FSSAVEDC(HFSC fsc, HDC dc);
void FSRESTOREDC(HFSC fsc, HDC dc);
HDC FSSETTHIRDDC(HDC dc, HDC third);
void FSRELEASETHIRDDC(HDC dc);
HFSC FSHDCTOHFSC(HDC dc);
HDC FSGETPRINTERDC(HDC dc);
void FSFORCESELECTION(HFSC fsc, WORD flag);
WORD FSENABLEKERNING(HFSC fsc, WORD flag);
void FSRESETPRINTER(HFSC fsc);
void FSSETFONTSCALE(HFSC fsc, WORD percent);
WORD FSGETTEXTMETRICS(HFSC fsc, HDC dc, TEXTMETRIC* out);
void FSGETTEXTFACE(HFSC fsc, HDC dc, LPSTR face);
void FSSETTEXTJUSTIFICATION(HFSC fsc, HDC dc, int extra, int count);
SHORT FSFUTOLU(HFSC fsc, int value);
SHORT FSLUTOFU(HFSC fsc, int value);

// ---- Printer font lists
WORD FSCREATEPRINTERFONTLIST(HFSC fsc, HDC printer, LPCSTR device, LPCSTR driver, LPCSTR port);
WORD FSGETFONTLISTENTRY(HFSC fsc, FSFONTLISTENTRY* entry, WORD restart);
WORD FSGETFONTLISTNAMEENTRY(HFSC fsc, LPCSTR face, FSFONTLISTENTRY* out);
WORD FSGETFONTLISTSIZEENTRY(HFSC fsc, LPCSTR face, FSSIZECURSOR* cursor, WORD start);
WORD FSGETPRINTERTEXTCAPS(HFSC fsc);
int FSPRINTERFONTNAMEFUNC(const LOGFONT* lf, const TEXTMETRIC* tm, int fontType, LPARAM data);
int FSPRINTERFONTSIZEFUNC(const LOGFONT* lf, const TEXTMETRIC* tm, int fontType, LPARAM data);

// ---- Screen fonts
HFONT FSCREATEFONT(HFSC fsc, HDC dc, const LOGFONT* request, WORD* fontType);
int FSSCREENFONTNAMEFUNC(const LOGFONT* lf, const TEXTMETRIC* tm, int fontType, LPARAM data);
int FSSCREENFONTSIZEFUNC(const LOGFONT* lf, const TEXTMETRIC* tm, int fontType, LPARAM data);

// ---- Selection and the font cache
WORD FSSELECTFONT(HFSC fsc, HDC dc, const LOGFONT* lf, WORD widthPercent);
void FSINVALIDATESCREENFONTCACHE(HFSC fsc);
SHORT FSINVALIDATEFONTCACHE(HFSC fsc);

// ---- Widths, extents and text output
WORD* FSLOCKWIDTHTABLE(HFSC fsc);
void FSUNLOCKWIDTHTABLE(HFSC fsc);
WORD FSGETCHARWIDTH(HFSC fsc, WORD character);
LONG FSGETTEXTEXTENT(HFSC fsc, HDC dc, LPCSTR text, int count);
LONG FSGETPRINTERTEXTEXTENT(HDC dc, LPCSTR text, int count);
LONG FSSETTEXTMICROJUSTIFICATION(HFSC fsc, int amount, int count);
void FSTEXTOUT(HFSC fsc, HDC dc, int x, int y, LPCSTR text, int count);
