/*
 * Sets up the font side of a test and takes it down again: the drawing core's table of font
 * routines, a printer described by a private PRINTERS.INI, a font context on that printer, and a
 * bitmap to draw on. WINDIR belongs to the whole process, so printers must not overlap: a second
 * one redirects it, and the first to go unsets it.
 */
#include "fmfonts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fm.h"

void fmBindFonts(bool on) {
    figmgr::FontApi api;
    if (on) {
        api.selectFont = FSSELECTFONT;
        api.printerTextExtent = FSGETPRINTERTEXTEXTENT;
        api.fontListNameEntry = FSGETFONTLISTNAMEENTRY;
        api.hdcToHfsc = FSHDCTOHFSC;
        api.textMetrics = FSGETTEXTMETRICS;
        api.invalidateFontCache = FSINVALIDATEFONTCACHE;
        api.printerDc = FSGETPRINTERDC;
    }
    // With `on` false a freshly constructed table is assigned, which replaces every earlier
    // binding.
    figmgr::g_font = api;
}

FmPrinter::FmPrinter(bool pdf) {
    char tmpl[] = "/tmp/figmgr-fonts-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("WINDIR", dir.c_str(), 1);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // DC is created.
    std::ofstream(dir + "/PRINTERS.INI") << "[Printers]\r\nDefault=Test PS\r\nTest PS=PSCRIPT,LPT1:\r\n[Test PS]\r\n"
                                            "Resolution=300\r\nTechnology=PostScript\r\nTextCaps=0\r\n"
                                            "Fonts=Courier,Helvetica\r\n"
                                         << (pdf ? "Output=PDF\r\n" : "");
    dc = pdf ? CreateDC("PSCRIPT", "Test PS", "LPT1:", nullptr) : CreateIC("PSCRIPT", "Test PS", "LPT1:", nullptr);
}

FmPrinter::~FmPrinter() {
    if (dc) DeleteDC(dc);
    unsetenv("WINDIR");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

FmFontContext::FmFontContext(HDC ref, HDC screen, const char* device) {
    FSOPENFONTSYSTEM();
    fsc = FSGETFSC();
    FSSETICDC(fsc, ref, screen, DT_RASDISPLAY, 0);
    FSCREATEPRINTERFONTLIST(fsc, ref, device, "PSCRIPT", "LPT1:");
}

FmFontContext::~FmFontContext() {
    if (fsc) FSRELEASEFSC(fsc);
    FSCLOSEFONTSYSTEM();
}

FmScreen::FmScreen(int w, int h, int unitsX, int unitsY) {
    HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    dc = CreateCompatibleDC(display);
    bm = CreateCompatibleBitmap(display, w, h);
    DeleteDC(display);
    old = SelectObject(dc, bm);
    RECT r{0, 0, w, h};
    // Filled before the mapping is set, while the rectangle still means pixels.
    FillRect(dc, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, unitsX, unitsY, nullptr);
    SetViewportExtEx(dc, w, h, nullptr);
}

FmScreen::~FmScreen() {
    // A bitmap cannot be deleted while it is selected into a DC, so the first one goes back in.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
}
