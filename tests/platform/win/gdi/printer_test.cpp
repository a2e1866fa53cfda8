// Printers: device capabilities per printer setting, the stand-in drivers' DEVMODE, jobs to
// PDF read back with pdftoppm, PNG pages, banding, aborted jobs, escapes and refused names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "canvas.h"
#include "win/windows.h"

namespace {

// Any failure of stat counts as absent, so a path inside a directory that does not exist reads the
// same as a missing file.
bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A Windows directory of its own with a PRINTERS.INI, for the length of a test.
struct PrinterSetup {
    std::string dir, oldWindir;
    // Tells a WINDIR that was unset from one set to an empty string, so the destructor can put
    // back exactly what it found.
    bool hadWindir;
    explicit PrinterSetup(const std::string& ini) {
        dir = tempDir();
        const char* w = getenv("WINDIR");
        hadWindir = w != nullptr;
        // The value is copied at once because the setenv below may invalidate the pointer that
        // getenv returned.
        if (w) oldWindir = w;
        setenv("WINDIR", dir.c_str(), 1);
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before a test opens its first printer.
        std::ofstream(dir + "/PRINTERS.INI") << ini;
    }
    ~PrinterSetup() {
        if (hadWindir) setenv("WINDIR", oldWindir.c_str(), 1);
        else unsetenv("WINDIR");
    }
};

// Sizes and offsets are in printer pixels. Small PS states its printable area, which leaves equal
// margins: 10 + 280 + 10 = 300 across and 20 + 360 + 20 = 400 down. Small Raster leaves the
// printable size out, so it has to be derived from page and offsets. The tests below rely on these
// figures, so a change here must be carried into their expected values.
const char* kIni =
    "[Printers]\r\n"
    "Default=Small PS\r\n"
    "Small PS=PSCRIPT,LPT1:\r\n"
    "Small Raster=HPPCL,LPT2:\r\n"
    "[Small PS]\r\n"
    "Resolution=144\r\nPageWidth=300\r\nPageHeight=400\r\nOffsetX=10\r\nOffsetY=20\r\n"
    "PrintableWidth=280\r\nPrintableHeight=360\r\nTechnology=PostScript\r\n"
    "RasterCaps=10909\r\nNumColors=2\r\nFonts=Courier,Helvetica\r\nDriverVersion=777\r\n"
    "[Small Raster]\r\n"
    "Resolution=50\r\nPageWidth=150\r\nPageHeight=200\r\nOffsetX=5\r\nOffsetY=5\r\n"
    "Technology=PCL\r\nRasterCaps=10899\r\nBandHeight=60\r\nNumColors=8\r\nOutput=PNG\r\n";

// The same drawing for the printer and for a memory DC of the printable area.
void drawPage(HDC dc, int page) {
    HBRUSH b = CreateSolidBrush(page == 1 ? RGB(0, 0, 0) : RGB(0, 0, 255));
    RECT r{20, 30, 120, 90 + 40 * page};
    FillRect(dc, &r, b);
    DeleteObject(b);
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 200, 250);
    Ellipse(dc, 150, 20 * page, 250, 100 + 20 * page);
    SelectObject(dc, old);
    // Words over the drawing, one run in the ANSI code page.
    HFONT f = CreateFont(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Helvetica");
    old = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    std::string words = page == 1 ? "Printed words, page one" : "Caf\xe9 cr\xe8me, page two";
    TextOut(dc, 15, 300, words.data(), int(words.size()));
    // SelectObject hands back the font it replaces, so the inner call takes f out of the DC and
    // the outer one deletes it once it is no longer in use.
    DeleteObject(SelectObject(dc, old));
    // And a word running upwards.
    f = CreateFont(-14, 0, 900, 900, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Helvetica");
    old = SelectObject(dc, f);
    // Escapement and orientation of 900 are tenths of a degree, so the baseline turns by 90
    // degrees and the word climbs from (260, 340).
    TextOut(dc, 260, 340, "Upwards", 7);
    DeleteObject(SelectObject(dc, old));
}

// A memory DC of the printer's printable size with the page drawn on it.
struct Reference {
    // Sized from the printer's own capabilities, so drawPage's coordinates, which start at the
    // corner of the printable area, fall on the same pixels in both DCs.
    Canvas c;
    Reference(HDC printer, int page)
        : c(GetDeviceCaps(printer, HORZRES), GetDeviceCaps(printer, VERTRES)) {
        drawPage(c.dc, page);
    }
};

TEST(Printer, DeviceCapsPerPrinterSetting) {
    PrinterSetup setup(kIni);
    struct Row {
        const char* device;
        const char* driver;
        int index, value;
    } rows[] = {
        {"Small PS", "PSCRIPT", TECHNOLOGY, DT_RASPRINTER},
        {"Small PS", "PSCRIPT", HORZRES, 280},
        {"Small PS", "PSCRIPT", VERTRES, 360},
        {"Small PS", "PSCRIPT", LOGPIXELSX, 144},
        {"Small PS", "PSCRIPT", HORZSIZE, 49},  // 280 / 144 inch in millimetres
        {"Small PS", "PSCRIPT", RASTERCAPS, 10909},
        {"Small PS", "PSCRIPT", NUMCOLORS, 2},
        {"Small PS", "PSCRIPT", BITSPIXEL, 1},
        {"Small PS", "PSCRIPT", NUMFONTS, 2},
        {"Small Raster", "HPPCL", HORZRES, 140},  // the page less the offsets on both sides
        {"Small Raster", "HPPCL", VERTRES, 190},
        {"Small Raster", "HPPCL", LOGPIXELSY, 50},
        {"Small Raster", "HPPCL", RASTERCAPS, 10899},
        {"Small Raster", "HPPCL", NUMCOLORS, 8},
        {"PostScript Printer", "PSCRIPT", LOGPIXELSX, 300},  // built in
        {"Raster Printer", "HPPCL", LOGPIXELSX, 150},
    };
    for (const Row& r : rows) {
        HDC ic = CreateIC(r.driver, r.device, nullptr, nullptr);
        ASSERT_NE(ic, nullptr) << r.device;
        EXPECT_EQ(GetDeviceCaps(ic, r.index), r.value) << r.device << " index " << r.index;
        DeleteDC(ic);
    }
    HDC ic = CreateIC("HPPCL", "Raster Printer", nullptr, nullptr);
    EXPECT_TRUE(GetDeviceCaps(ic, RASTERCAPS) & RC_BANDING);
    EXPECT_FALSE(GetDeviceCaps(ic, RASTERCAPS) & RC_BITMAP64);
    DeleteDC(ic);
    // Metric modes use the printer's resolution.
    HDC dc = CreateDC("PSCRIPT", "Small PS", nullptr, nullptr);
    SetMapMode(dc, MM_LOENGLISH);
    POINT p{100, -100};
    // A unit is a hundredth of an inch and y points up, so (100, -100) is one inch right and one
    // inch down: 100 * 144 / 100 = 144 pixels on both axes, with the sign of y turned.
    LPtoDP(dc, &p, 1);
    EXPECT_EQ(p.x, 144);
    EXPECT_EQ(p.y, 144);
    DeleteDC(dc);
    char device[64], driver[64], port[64];
    // The one size of 64 covers all three buffers. With no device entry written to WIN.INI yet,
    // the name comes from Default= and the driver and port from the Small PS= line of the same
    // section.
    ASSERT_TRUE(WinDefaultPrinter(device, driver, port, 64));
    EXPECT_STREQ(device, "Small PS");
    EXPECT_STREQ(driver, "PSCRIPT");
    EXPECT_STREQ(port, "LPT1:");
    // WIN.INI names the default printer and lists printers of its own, as Windows does.
    WriteProfileString("windows", "device", "Office Laser,HPPCL,LPT3:");
    WriteProfileString("devices", "Office Laser", "HPPCL,LPT3:");
    ASSERT_TRUE(WinDefaultPrinter(device, driver, port, 64));
    EXPECT_STREQ(device, "Office Laser");
    EXPECT_STREQ(port, "LPT3:");
    HDC laser = CreateIC("HPPCL", "Office Laser", nullptr, nullptr);
    ASSERT_NE(laser, nullptr);
    EXPECT_TRUE(GetDeviceCaps(laser, RASTERCAPS) & RC_BANDING) << "the defaults of its driver's printer";
    DeleteDC(laser);
}

TEST(Printer, DriverDevmodeCarriesItsVersion) {
    PrinterSetup setup(kIni);
    HINSTANCE drv = LoadLibrary("PSCRIPT.DRV");
    ASSERT_FALSE(WinLoadFailed(drv));
    auto edm = WinProcAs<LPFNDEVMODE>(GetProcAddress(drv, "EXTDEVICEMODE"));
    auto caps = WinProcAs<LPFNDEVCAPS>(GetProcAddress(drv, "DeviceCapabilities"));
    ASSERT_NE(edm, nullptr);
    ASSERT_NE(caps, nullptr);
    char device[] = "Small PS", port[] = "LPT1:";
    EXPECT_EQ(edm(nullptr, drv, nullptr, device, port, nullptr, nullptr, 0), 68);
    // Filled with 0xEE rather than zero, so that a field the driver leaves unwritten does not pass
    // for one it set.
    std::vector<uint8_t> dm(68, 0xEE);
    EXPECT_EQ(edm(nullptr, drv, reinterpret_cast<DEVMODE*>(dm.data()), device, port, nullptr, nullptr, DM_COPY), 1);
    // The fields are read as raw little-endian bytes to pin the layout of the record itself: 777
    // is 9 in byte 34 plus 3 * 256 from byte 35.
    EXPECT_EQ(dm[34] | dm[35] << 8, 777) << "dmDriverVersion at byte 34";
    EXPECT_EQ(dm[36] | dm[37] << 8, 68);
    EXPECT_EQ(caps(device, port, DC_DRIVER, nullptr, nullptr), 777u);
    // A landscape DEVMODE turns the page.
    auto* in = reinterpret_cast<DEVMODE*>(dm.data());
    in->dmOrientation = DMORIENT_LANDSCAPE;
    DEVMODE out{};
    edm(nullptr, drv, &out, device, port, in, nullptr, DM_COPY | DM_MODIFY);
    EXPECT_EQ(out.dmOrientation, DMORIENT_LANDSCAPE);
    HDC ic = CreateIC("PSCRIPT", "Small PS", nullptr, &out);
    EXPECT_EQ(GetDeviceCaps(ic, HORZRES), 360);
    DeleteDC(ic);
    // Another version in the settings: the saved DEVMODE no longer matches.
    std::ofstream(setup.dir + "/PRINTERS.INI", std::ios::app) << "[Small PS]\r\n";
    WritePrivateProfileString("Small PS", "DriverVersion", "778", "PRINTERS.INI");
    // The driver module stays loaded across the change, so it has to take the version from the
    // settings again and not keep the 777 it gave before.
    edm(nullptr, drv, &out, device, port, nullptr, nullptr, DM_COPY);
    EXPECT_EQ(out.dmDriverVersion, 778);
    EXPECT_EQ(edm(nullptr, drv, &out, const_cast<char*>("No Such Printer"), port, nullptr, nullptr, DM_COPY), -1);
    FreeLibrary(drv);
}

TEST(Printer, RefusesNamesWithPaths) {
    PrinterSetup setup(kIni);
    // The path check covers both names, driver and device, and both kinds of slash. The last two
    // CreateDC calls use bare names that pass it and fail later, one for want of a driver module,
    // the other for want of a printer of that name.
    EXPECT_EQ(CreateDC("../PSCRIPT", "Small PS", nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDC("/tmp/PSCRIPT", "Small PS", nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDC("PSCRIPT", "..\\Small PS", nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDC("NODRIVER", "Small PS", nullptr, nullptr), nullptr) << "the driver module must load";
    EXPECT_EQ(CreateDC("PSCRIPT", "No Such Printer", nullptr, nullptr), nullptr);
    EXPECT_FALSE(WinIsBareName("C:PSCRIPT"));
    EXPECT_TRUE(WinIsBareName("PSCRIPT.DRV"));
}

// A two-page job to PDF, read back with pdftoppm at the printer's resolution, equals the
// same drawing on a memory DC.
TEST(Printer, TwoPagePdfMatchesMemoryDrawing) {
    if (system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm (poppler-utils) missing";
    PrinterSetup setup(kIni);
    HDC dc = CreateDC("PSCRIPT", "Small PS", "LPT1:", nullptr);
    ASSERT_NE(dc, nullptr);
    std::string pdf = setup.dir + "/job.pdf";
    DOCINFO di{sizeof(DOCINFO), "Two pages", pdf.c_str()};
    ASSERT_GT(StartDoc(dc, &di), 0);
    for (int page = 1; page <= 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        drawPage(dc, page);
        ASSERT_GT(EndPage(dc), 0);
        EXPECT_FALSE(exists(pdf)) << "the job is in a temporary file until EndDoc";
    }
    ASSERT_GT(EndDoc(dc), 0);
    ASSERT_TRUE(exists(pdf));
    // pdftoppm smooths images it draws at less than four times their size, so the pages are
    // read at four times the printer's resolution and sampled at each pixel's centre.
    std::string cmd = "pdftoppm -r 576 -png '" + pdf + "' '" + setup.dir + "/page' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (int page = 1; page <= 2; ++page) {
        std::string png = setup.dir + "/page-" + std::to_string(page) + ".png";
        Picture big = readPng(png);
        ASSERT_EQ(big.w, 1200) << "the physical page";
        EXPECT_EQ(big.h, 1600);
        Picture pic;
        pic.w = 300, pic.h = 400;
        // Each printer pixel is a 4 by 4 block in big, and + 2 takes its middle. The last column
        // reads 4 * 299 + 2 = 1198, still inside the width of 1200.
        for (int y = 0; y < pic.h; ++y)
            for (int x = 0; x < pic.w; ++x) pic.px.push_back(big.at(4 * x + 2, 4 * y + 2));
        // The DC is kept open past EndDoc because Reference asks it for the printable size.
        Reference ref(dc, page);
        EXPECT_GT(ref.c.count(RGB(255, 255, 255)), 0);
        // The picture shows the whole sheet and the reference just the printable part, so the
        // reference is laid at (10, 20), the OffsetX and OffsetY of the settings.
        EXPECT_EQ(differences(pic, ref.c, 10, 20), 0) << "page " << page << ": the text under the image leaves its look";
    }
    DeleteDC(dc);
    // The words of each page can be found and copied: text runs lie under the page image.
    if (system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) missing";
    std::string txt = setup.dir + "/job.txt";
    ASSERT_EQ(system(("pdftotext -enc UTF-8 '" + pdf + "' '" + txt + "'").c_str()), 0);
    std::ifstream in(txt);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t one = text.find("Printed words, page one"), two = text.find("Caf\xc3\xa9 cr\xc3\xa8me, page two");
    EXPECT_NE(one, std::string::npos) << text;
    EXPECT_NE(two, std::string::npos) << text;
    EXPECT_LT(one, two) << "each on its own page, in order";
    EXPECT_NE(text.find("Upwards"), std::string::npos) << "turned text too";
    EXPECT_NE(text.find('\f'), std::string::npos) << "two pages";
}

// A banding printer hands out bands through NEXTBAND, calls the abort procedure between
// them, and the banded page equals the page drawn whole.
int g_abortCalls;
// An abort procedure gets no user data, so the count lives in a global that a test sets to 0
// before its job. Returning TRUE lets the job go on.
BOOL countingAbort(HDC, int) {
    ++g_abortCalls;
    return TRUE;
}

TEST(Printer, BandingThroughNextBandToPngPages) {
    PrinterSetup setup(kIni);
    HDC dc = CreateDC("HPPCL", "Small Raster", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    WORD esc = NEXTBAND;
    EXPECT_EQ(Escape(dc, QUERYESCSUPPORT, 2, &esc, nullptr), 1);
    g_abortCalls = 0;
    EXPECT_GT(Escape(dc, SETABORTPROC, 0, reinterpret_cast<const void*>(&countingAbort), nullptr), 0);
    std::string out = setup.dir + "/banded.png";
    std::string name = "Banded";
    ASSERT_GT(Escape(dc, STARTDOC, int(name.size()), name.c_str(), nullptr), 0);
    // STARTDOC names no output: the printer's File setting, else the temp directory; use
    // StartDoc for a named file instead.
    Escape(dc, ABORTDOC, 0, nullptr, nullptr);
    DOCINFO di{sizeof(DOCINFO), "Banded", out.c_str()};
    ASSERT_GT(StartDoc(dc, &di), 0);
    std::vector<RECT> bands;
    for (;;) {
        RECT band{};
        // The return code reports failure and the rectangle reports the end of the page: an empty
        // one means that no band is left.
        ASSERT_GT(Escape(dc, NEXTBAND, 0, nullptr, &band), 0);
        if (band.right <= band.left || band.bottom <= band.top) break;
        bands.push_back(band);
        // The page is drawn in full for each band, in page coordinates, and the printer DC has to
        // drop what falls outside the current band.
        drawPage(dc, 1);
    }
    // The bands run 0-60, 60-120, 120-180 and 180-190, the last one short. This is an ASSERT
    // because bands[3] is read below.
    ASSERT_EQ(bands.size(), 4u) << "190 rows in bands of 60";
    EXPECT_EQ(bands[0].top, 0);
    EXPECT_EQ(bands[1].top, 60);
    EXPECT_EQ(bands[3].bottom, 190);
    EXPECT_GE(g_abortCalls, 3) << "between bands";
    ASSERT_GT(Escape(dc, ENDDOC, 0, nullptr, nullptr), 0);
    // PNG output is one file per page, with the page number put before the extension. The image
    // covers just the printable area, so no offset is passed to differences here, unlike for the
    // PDF.
    std::string page = setup.dir + "/banded-1.png";
    ASSERT_TRUE(exists(page));
    Picture pic = readPng(page);
    Reference ref(dc, 1);
    EXPECT_EQ(pic.w, 140);
    EXPECT_EQ(differences(pic, ref.c), 0);
    DeleteDC(dc);
}

// True for the first call and false from the second on, so with the counter starting at 0 the
// first EndPage succeeds and the second is stopped.
BOOL stopAtSecondPage(HDC, int) { return ++g_abortCalls < 2; }

TEST(Printer, AbortedJobsLeaveNoFile) {
    PrinterSetup setup(kIni);
    struct Case {
        const char* how;
    } cases[] = {{"abortproc"}, {"AbortDoc"}, {"DeleteDC"}};
    for (auto& k : cases) {
        HDC dc = CreateDC("PSCRIPT", "Small PS", nullptr, nullptr);
        std::string pdf = setup.dir + "/" + k.how + ".pdf";
        g_abortCalls = 0;
        if (std::string(k.how) == "abortproc") SetAbortProc(dc, stopAtSecondPage);
        DOCINFO di{sizeof(DOCINFO), "Aborted", pdf.c_str()};
        ASSERT_GT(StartDoc(dc, &di), 0);
        StartPage(dc);
        drawPage(dc, 1);
        ASSERT_GT(EndPage(dc), 0);
        // A second page is opened so that each kind of abort meets one finished page and one in
        // progress.
        StartPage(dc);
        if (std::string(k.how) == "abortproc") {
            EXPECT_EQ(EndPage(dc), SP_APPABORT);
            EXPECT_LT(EndDoc(dc), 0);
        } else if (std::string(k.how) == "AbortDoc") {
            EXPECT_GT(AbortDoc(dc), 0);
        }
        // In the DeleteDC case nothing has ended the job yet, so deleting the DC has to discard
        // it. In the other two it follows a job that is already over.
        DeleteDC(dc);
        EXPECT_FALSE(exists(pdf)) << k.how;
        EXPECT_FALSE(exists(pdf + ".tmp")) << k.how;
    }
}

TEST(Printer, Escapes) {
    PrinterSetup setup(kIni);
    HDC dc = CreateDC("PSCRIPT", "Small PS", nullptr, nullptr);
    HDC raster = CreateDC("HPPCL", "Small Raster", nullptr, nullptr);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    struct Row {
        int escape;
        int ps, pcl, display;
    } rows[] = {
        {QUERYESCSUPPORT, 1, 1, 1}, {NEWFRAME, 1, 1, 0},          {NEXTBAND, 1, 1, 0},
        {GETPHYSPAGESIZE, 1, 1, 0}, {GETPRINTINGOFFSET, 1, 1, 0}, {GETTECHNOLOGY, 1, 1, 0},
        {DRAWPATTERNRECT, 1, 1, 0}, {ENABLEPAIRKERNING, 1, 0, 0}, {GETPAIRKERNTABLE, 1, 0, 0},
        {SETCOPYCOUNT, 0, 0, 0},
    };
    for (const Row& r : rows) {
        int n = r.escape;
        EXPECT_EQ(Escape(dc, QUERYESCSUPPORT, sizeof n, &n, nullptr), r.ps) << n;
        EXPECT_EQ(Escape(raster, QUERYESCSUPPORT, sizeof n, &n, nullptr), r.pcl) << n;
        EXPECT_EQ(Escape(screen, QUERYESCSUPPORT, sizeof n, &n, nullptr), r.display) << n;
    }
    POINT size{}, offset{};
    EXPECT_GT(Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &size), 0);
    EXPECT_GT(Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &offset), 0);
    EXPECT_EQ(size.x, 300);
    EXPECT_EQ(size.y, 400);
    EXPECT_EQ(offset.x, 10);
    EXPECT_EQ(offset.y, 20);
    char tech[64] = {};
    EXPECT_GT(Escape(dc, GETTECHNOLOGY, 0, nullptr, tech), 0);
    EXPECT_STREQ(tech, "PostScript");
    // was starts at -1 so that a call that leaves it alone is noticed. The escape returns the
    // former setting: 0 at first, then 1 once the first call has turned kerning on.
    int16_t on = 1, was = -1;
    EXPECT_GT(Escape(dc, ENABLEPAIRKERNING, 2, &on, &was), 0);
    EXPECT_EQ(was, 0);
    EXPECT_GT(Escape(dc, ENABLEPAIRKERNING, 2, &on, &was), 0);
    EXPECT_EQ(was, 1);
    // DRAWPATTERNRECT: a black rule and a 50 % shade, in device units.
    DRAWPATRECT rule{{10, 10}, {30, 2}, 0, 0}, shade{{10, 20}, {30, 5}, 2, 50};
    EXPECT_GT(Escape(dc, DRAWPATTERNRECT, sizeof rule, &rule, nullptr), 0);
    EXPECT_GT(Escape(dc, DRAWPATTERNRECT, sizeof shade, &shade, nullptr), 0);
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 0, 0));
    // The rule starts at (10, 10) and is 30 wide and 2 high, so it covers x 10 to 39 and y 10 to
    // 11. This is its far corner, and x = 40 is the first white pixel.
    EXPECT_EQ(GetPixel(dc, 39, 11), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 40, 11), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 20, 22), RGB(128, 128, 128));
    DeleteDC(screen);
    DeleteDC(raster);
    DeleteDC(dc);
}

}  // namespace
