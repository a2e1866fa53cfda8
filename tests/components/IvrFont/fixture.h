// A font mapper session for tests: a Windows directory of its own (PRINTERS.INI,
// ivrfont.ini, font files), the font system open, a context with a printer IC as reference
// and a display memory DC as screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs.h"
#include "winfont.h"

struct WinDirScope {
    std::string dir, old;
    bool had = false;
    WinDirScope();
    ~WinDirScope();
    void write(const std::string& name, const std::string& text) const;
};

// A raster face installed from a .FON in the Windows directory for the scope's life.
struct InstalledFont {
    std::string file;
    InstalledFont(const WinDirScope& win, const std::string& file, const std::vector<FntSpec>& sizes);
    ~InstalledFont();
};

struct ScreenDC {
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    HGDIOBJ old = nullptr;
    ScreenDC(int w = 64, int h = 32);
    ~ScreenDC();
};

LOGFONT request(const char* face, int height, int width = 0, int weight = FW_NORMAL, BYTE pitchAndFamily = 0,
                BYTE charSet = ANSI_CHARSET);

// Twips on the DC: 1440 logical units per inch of `perInch` device pixels.
void mapTwips(HDC dc, int perInch);

// Default printer settings: a PostScript printer at 300 dpi with two device faces.
constexpr const char* kPrinters =
    "[Printers]\r\nDefault=Test PS\r\nTest PS=PSCRIPT,LPT1:\r\n"
    "[Test PS]\r\nResolution=300\r\nTechnology=PostScript\r\nTextCaps=0\r\nFonts=Courier,Helvetica\r\n";

class FontSystem : public ::testing::Test {
protected:
    WinDirScope win;
    HDC printer = nullptr;
    ScreenDC screen;
    HFSC fsc = 0;
    void SetUp() override;
    void TearDown() override;
    // Opens the font system and sets the context up as a host does.
    void open(const std::string& printersIni = kPrinters);
    ivrfont::Fsc& ctx() { return *ivrfont::fscOf(fsc); }
};
