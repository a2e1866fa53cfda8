/*
 * Builds and removes the surroundings of a font mapper test: a temporary Windows directory reached
 * through WINDIR, raster fonts installed from it, a memory DC as screen and a context tied to a
 * printer IC. Fonts and settings are written into that directory, so the WinDirScope has to be
 * made first and destroyed last. The destructors and TearDown undo the setup.
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

WinDirScope::WinDirScope() {
    char tmpl[] = "/tmp/ivrfont-XXXXXX";
    dir = mkdtemp(tmpl);
    const char* w = getenv("WINDIR");
    had = w != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (w) old = w;
    setenv("WINDIR", dir.c_str(), 1);
}

WinDirScope::~WinDirScope() {
    if (had) setenv("WINDIR", old.c_str(), 1);
    else unsetenv("WINDIR");
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void WinDirScope::write(const std::string& name, const std::string& text) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
}

InstalledFont::InstalledFont(const WinDirScope& win, const std::string& f, const std::vector<FntSpec>& sizes)
    : file(f) {
    std::vector<std::vector<uint8_t>> fonts;
    for (const FntSpec& s : sizes) fonts.push_back(fntFile(s));
    writeBytes(win.dir + "/" + file, fonFile(fonts));
    EXPECT_EQ(AddFontResource(file.c_str()), int(sizes.size()));
}

InstalledFont::~InstalledFont() { RemoveFontResource(file.c_str()); }

ScreenDC::ScreenDC(int w, int h) {
    HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    dc = CreateCompatibleDC(display);
    // Made from the display DC: a fresh memory DC holds a monochrome bitmap, and one compatible
    // with it would be monochrome too.
    bm = CreateCompatibleBitmap(display, w, h);
    DeleteDC(display);
    old = SelectObject(dc, bm);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
}

ScreenDC::~ScreenDC() {
    // A bitmap cannot be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
}

LOGFONT request(const char* face, int height, int width, int weight, BYTE pitchAndFamily, BYTE charSet) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfCharSet = charSet;
    lf.lfPitchAndFamily = pitchAndFamily;
    strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return lf;
}

void mapTwips(HDC dc, int perInch) {
    // The mode comes first, as the extents are ignored in the fixed mapping modes.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExt(dc, 1440, 1440);
    SetViewportExt(dc, perInch, perInch);
}

void FontSystem::SetUp() {}

void FontSystem::open(const std::string& printersIni) {
    win.write("PRINTERS.INI", printersIni);
    FSOPENFONTSYSTEM();
    fsc = FSGETFSC();
    ASSERT_NE(fsc, 0);
    printer = CreateIC("PSCRIPT", "Test PS", "LPT1:", nullptr);
    ASSERT_NE(printer, nullptr);
    ASSERT_EQ(FSSETICDC(fsc, printer, screen.dc, DT_RASDISPLAY, 0), 1);
    ASSERT_EQ(FSCREATEPRINTERFONTLIST(fsc, printer, "Test PS", "PSCRIPT", "LPT1:"), 1);
}

void FontSystem::TearDown() {
    // A test that did not call open() has fsc 0 and nothing to release or close.
    if (fsc) FSRELEASEFSC(fsc);
    if (printer) DeleteDC(printer);
    if (fsc) FSCLOSEFONTSYSTEM();
}
