// IvrFont.DLL's account of a context's current selection, for hosts that show how a request
// was mapped (the font mapper's host tool): what FSSELECTFONT chose for the printer and for
// the screen, and the score of the last screen match. Exported by name like the rest.
#pragma once

#include "ivrfont/ivrfont.h"

// One part of a context: the font its DC has.
struct FSPARTINFO {
    char face[LF_FACESIZE];  // the font's face
    BYTE fontType;           // RASTER_FONTTYPE, DEVICE_FONTTYPE, TRUETYPE_FONTTYPE bits
    BYTE noFont;             // 1: no font of its own (the screen shows the printer's metrics)
    SHORT charExtra;         // character extra, logical units
    TEXTMETRIC tm;           // logical units of the part's DC
};

struct FSSELECTIONINFO {
    FSPARTINFO printer, screen;
    DWORD screenScore;  // cost of the last screen match in the library; 0xFFFFFFFF: none made
};

// Fills `out` for the context: 1, or 0 when fsc names no context or out is null.
WORD FSGETSELECTIONINFO(HFSC fsc, FSSELECTIONINFO* out);
