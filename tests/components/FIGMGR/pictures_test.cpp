// Every kind drawn to PNG (a display memory DC) and printed to PDF, for eyes; the output
// directory comes from FIGMGR_PICTURES (skipped without it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fmhost.h"
#include "win/print.h"

TEST(FigMgrPictures, SamplerToPngAndPdf) {
    const char* outDir = getenv("FIGMGR_PICTURES");
    if (!outDir) GTEST_SKIP() << "FIGMGR_PICTURES not set";
    std::filesystem::create_directories(outDir);
    std::string out(outDir);
    FmWindow w;
    fmBuildSampler(w);
    // the screen: 900 x 600 pixels for 9000 x 6000 units
    HDC dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(screen, 900, 600);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bm);
    RECT all{0, 0, 900, 600};
    FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 9000, 6000, nullptr);
    SetViewportExtEx(dc, 900, 600, nullptr);
    w.send(FM_SETDCS, WPARAM(dc), LPARAM(dc));
    EXPECT_EQ(w.send(FM_DRAW, 0, 0), 1);
    // selection handles as a host draws them: small squares at the selected outer corners
    w.send(FM_SELECTINRECT, 0, LPARAM(new RECT{4700, 3700, 7000, 5700}));
    for (WORD h = WORD(w.send(FM_GETFIRSTSEL)); h; h = WORD(w.send(FM_GETNEXTSELDOWN, h))) {
        RECT r;
        w.send(FM_GETOBJECTOUTERRECT, h, LPARAM(&r));
        for (POINT c : {POINT{r.left, r.top}, POINT{r.right, r.top}, POINT{r.left, r.bottom}, POINT{r.right, r.bottom}})
            PatBlt(dc, c.x - 40, c.y - 40, 80, 80, BLACKNESS);
    }
    EXPECT_TRUE(WinSaveDCPNG(dc, (out + "/sampler.png").c_str()));
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);

    // the page: a PDF printer at 300 dpi, 1 unit = 1/1250 inch
    std::string win = out + "/win";
    std::filesystem::create_directories(win);
    std::ofstream(win + "/PRINTERS.INI") << "[Printers]\r\nDefault=Page PS\r\nPage PS=PSCRIPT,LPT1:\r\n[Page PS]\r\n"
                                            "Resolution=300\r\nTechnology=PostScript\r\nOutput=PDF\r\n";
    setenv("WINDIR", win.c_str(), 1);
    HDC prn = CreateDC("PSCRIPT", "Page PS", "LPT1:", nullptr);
    ASSERT_NE(prn, nullptr);
    std::string pdf = out + "/sampler.pdf";
    DOCINFO di{sizeof(DOCINFO), "drawing", pdf.c_str()};
    ASSERT_GT(StartDoc(prn, &di), 0);
    StartPage(prn);
    SetMapMode(prn, MM_ANISOTROPIC);
    SetWindowExtEx(prn, 1250, 1250, nullptr);
    SetViewportExtEx(prn, 300, 300, nullptr);
    w.send(FM_DESELECTALL);
    w.send(FM_SETDCS, WPARAM(prn), LPARAM(prn));
    EXPECT_EQ(w.send(FM_DRAW, 0, 0), 1);
    EndPage(prn);
    EndDoc(prn);
    DeleteDC(prn);
    unsetenv("WINDIR");
    EXPECT_TRUE(std::filesystem::exists(pdf));
}
