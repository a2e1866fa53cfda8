// Font mapper sessions for FigMgr tests: the drawing core bound to the font mapper linked
// into the test, a printer reference IC in a Windows directory of its own, and a context set
// up as a host does (FSGETFSC, FSSETICDC, FSCREATEPRINTERFONTLIST).
#pragma once

#include <string>

#include "ivrfont/ivrfont.h"

// Binds (or unbinds) the core's font routines to the linked font mapper.
void fmBindFonts(bool on = true);

// A PostScript printer IC at 300 dpi with the device faces Courier and Helvetica.
struct FmPrinter {
    std::string dir;
    HDC dc = nullptr;
    explicit FmPrinter(bool pdf = false);
    ~FmPrinter();
};

// A context whose reference DC is `ref` and whose screen is `screen` (0: none); its printer
// font list is read from `ref`.
struct FmFontContext {
    HFSC fsc = 0;
    FmFontContext(HDC ref, HDC screen, const char* device = "Test PS");
    ~FmFontContext();
};

// A display memory DC of the given pixels mapped so that `units` logical units span it.
struct FmScreen {
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    HGDIOBJ old = nullptr;
    FmScreen(int w, int h, int unitsX, int unitsY);
    ~FmScreen();
};
