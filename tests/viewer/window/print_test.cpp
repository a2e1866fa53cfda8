// Printing through the view window on the stand-in's printers: the page layout, the print
// job to PDF and PNG pages, mapping kinds, copies, cancelling and failures.
#include <cairo.h>

#include <cstring>

#include "kq/kqlocal.h"
#include "kq/vwfont.h"
#include "viewhost.h"

namespace {

const std::string kDoc = "KQVSTEST\nbegin\ntype 0\nbody\ntext hello ; para\neof\n";

struct Printing : Viewer {
    std::string out;
    HWND v = nullptr;
    // A 100-dpi Letter printer writing `output` (PDF or PNG) to job.pdf / job.png.
    explicit Printing(const char* output = "PDF") {
        out = file(std::string("job.") + (std::strcmp(output, "PNG") == 0 ? "png" : "pdf"));
        std::ofstream(file("PRINTERS.INI")) << "[Printers]\nDefault=Test Printer\nTest Printer=PSCRIPT,LPT1:\n"
                                            << "[Test Printer]\nResolution=100\nPageWidth=850\nPageHeight=1100\n"
                                            << "OffsetX=25\nOffsetY=25\nPrintableWidth=800\nPrintableHeight=1050\n"
                                            << "Output=" << output << "\nFile=" << out << "\n";
        addEngine("KQDEFAKE.DLL");
        v = view();
        EXPECT_EQ(viewFile(v, write("doc.dat", kDoc), kTestFormat), 0);
    }
    ~Printing() {
        WinSetDialogHook(nullptr);
        if (IsWindow(v)) DestroyWindow(v);
    }
    LRESULT printEx(WORD flags, WORD header, bool progress = true) const {
        VWPRINTREC r{};
        r.size = sizeof r;
        r.flags = static_cast<WORD>(flags | VWPF_NAMES | VWPF_HEADER);
        std::strcpy(r.device, "Test Printer");
        std::strcpy(r.driver, "PSCRIPT");
        std::strcpy(r.port, "LPT1:");
        r.header = header;
        r.showProgress = progress ? 1 : 0;
        return SendMessage(v, VWM_PRINTEX, 0, reinterpret_cast<LPARAM>(&r));
    }
};

// The default option record as a view has it.
std::vector<BYTE> defaultRecord(const Viewer& env) {
    DestroyWindow(env.view());
    std::ifstream in(env.user + "/KQSCPRF.BIN", std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST(Print, PrinterInfoMarginsAndHeaderBand) {
    Printing env;
    DestroyWindow(env.v);
    std::vector<BYTE> rec = defaultRecord(env);
    ASSERT_EQ(rec.size(), 1276u);
    VWPRINTINFO info{};
    EXPECT_EQ(VWCALCPRINTERINFO(&info, rec.data()), 0);  // nothing to measure on
    info.ic = CreateIC("PSCRIPT", "Test Printer", "LPT1:", nullptr);
    ASSERT_TRUE(info.ic);
    info.flags = VWPI_IC;
    WORD off = 0;
    VWSETOPTION(rec.data(), MAKELONG(VWOPT_PRINTHEADER, 5), 0, &off);
    ASSERT_EQ(VWCALCPRINTERINFO(&info, rec.data()), 1);
    EXPECT_EQ(info.dpi, 100u);
    EXPECT_EQ(std::vector<SHORT>(info.page, info.page + 4), (std::vector<SHORT>{-25, -25, 825, 1075}));
    EXPECT_EQ(std::vector<SHORT>(info.printable, info.printable + 4), (std::vector<SHORT>{0, 0, 800, 1050}));
    // One inch margins from the paper's edges.
    EXPECT_EQ(std::vector<SHORT>(info.body, info.body + 4), (std::vector<SHORT>{75, 75, 725, 975}));
    EXPECT_TRUE(info.flags & VWPI_METRICS);
    // The header band; with no top margin the body starts 180 twips below it.
    WORD on = 1;
    DWORD margins[4] = {0, 1440, 1440, 1440};
    VWSETOPTION(rec.data(), MAKELONG(VWOPT_PRINTHEADER, 5), 0, &on);
    VWSETOPTION(rec.data(), MAKELONG(VWOPT_PRINTMARGINS, 5), 0, margins);
    ASSERT_EQ(VWCALCPRINTERINFO(&info, rec.data()), 1);
    int g = MulDiv(45, 100, 1440);
    EXPECT_EQ(info.header[0], g);
    EXPECT_EQ(info.header[1], g);
    EXPECT_EQ(info.header[2], 800 - g);
    EXPECT_GT(info.header[3], g + 4 * g + MulDiv(67, 100, 1440) + 10);  // the text area holds the font's line height
    EXPECT_EQ(info.body[1], info.header[3] + MulDiv(180, 100, 1440));
    DeleteDC(info.ic);
}

TEST(Print, DocumentToPdfWithHeaderAndPages) {
    Printing env;
    setenv("KQDEFAKE_PAGES", "2", 1);
    g_notes.clear();
    EXPECT_EQ(env.printEx(0, 1), 0);
    ASSERT_TRUE(std::filesystem::exists(env.out));
    EXPECT_EQ(env.count(DEM_PASSBEGIN), 1);
    EXPECT_EQ(env.count(DEM_DRAWPAGE), 2);
    EXPECT_EQ(env.count(DEM_PASSEND), 1);
    std::vector<LPARAM> modal;
    for (auto& n : g_notes)
        if (n.first == VWN_MODAL) modal.push_back(n.second);
    EXPECT_EQ(modal, (std::vector<LPARAM>{0, 1}));
    // The pages as pictures, for eyes and for the header band's grey.
    std::string stem = (std::filesystem::current_path() / "print-pictures").string();
    std::filesystem::create_directories(stem);
    std::filesystem::copy_file(env.out, stem + "/document.pdf", std::filesystem::copy_options::overwrite_existing);
    std::string cmd = "pdftoppm -r 50 -png '" + env.out + "' '" + stem + "/document' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        EXPECT_TRUE(std::filesystem::exists(stem + "/document-1.png"));
        EXPECT_TRUE(std::filesystem::exists(stem + "/document-2.png"));
    }
    EXPECT_EQ(displayKind(env.v), VWDK_DOCUMENT);  // the view lives on
}

uint32_t pixel(cairo_surface_t* s, int x, int y) {
    auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFF;
}

TEST(Print, MappingKindsOntoTheBody) {
    // The engine fills its 1000 x 1400 page black; the body is 650 x 900 printer dots.
    struct Case {
        const char* mapping;
        int right, bottom;  // last black pixel, printable coordinates
    } cases[] = {{"2", 75 + 642, 975 - 1}, {"3", 725 - 1, 975 - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapping);
        Printing env("PNG");
        setenv("KQDEFAKE_PAGES", "1", 1);
        setenv("KQDEFAKE_MAPPING", c.mapping, 1);
        ASSERT_EQ(env.printEx(0, 0, false), 0);
        std::string page = env.out.substr(0, env.out.size() - 4) + "-1.png";
        cairo_surface_t* s = cairo_image_surface_create_from_png(page.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        int right = -1, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (pixel(s, x, y) == 0) right = std::max(right, x), bottom = std::max(bottom, y);
        EXPECT_EQ(pixel(s, 75, 75), 0u);
        EXPECT_NE(pixel(s, 74, 74), 0u);
        EXPECT_NEAR(right, c.right, 2);
        EXPECT_NEAR(bottom, c.bottom, 2);
        cairo_surface_destroy(s);
        unsetenv("KQDEFAKE_MAPPING");
    }
}

// The header band's "Page 1" keeps its descender: the text between the top of its capitals
// and the bottom of the g is as tall as a 10-point Arial line at 100 dpi makes it.
TEST(Print, HeaderBandHoldsTheWholeText) {
    Printing env("PNG");
    setenv("KQDEFAKE_PAGES", "1", 1);
    ASSERT_EQ(env.printEx(0, 1, false), 0);
    std::string page = env.out.substr(0, env.out.size() - 4) + "-1.png";
    cairo_surface_t* s = cairo_image_surface_create_from_png(page.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    VWPRINTINFO info{};
    info.ic = CreateIC("PSCRIPT", "Test Printer", "LPT1:", nullptr);
    info.flags = VWPI_IC;
    DestroyWindow(env.v);
    std::vector<BYTE> rec = defaultRecord(env);
    ASSERT_EQ(rec.size(), 1276u);
    WORD on = 1;
    VWSETOPTION(rec.data(), MAKELONG(VWOPT_PRINTHEADER, 5), 0, &on);
    ASSERT_EQ(VWCALCPRINTERINFO(&info, rec.data()), 1);
    DeleteDC(info.ic);
    const SHORT* h = info.header;
    int g = MulDiv(45, 100, 1440);
    auto dark = [&](int x, int y) {
        uint32_t p = pixel(s, x, y);
        return ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 300;
    };
    int top = -1, bottom = -1;
    for (int y = h[1] + g + 1; y < h[3] - g - 1; ++y)
        for (int x = 400; x < h[2] - g - 1; ++x)
            if (dark(x, y)) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    cairo_surface_destroy(s);
    ASSERT_GE(top, 0);
    // Capitals of 0.72 em and a descender of 0.21 em on a 13.9-pixel em.
    EXPECT_GE(bottom - top + 1, 12);
}

TEST(Print, CancelLeavesNoOutputAndALiveView) {
    Printing env;
    setenv("KQDEFAKE_PAGES", "3", 1);
    setenv("KQDEFAKE_CANCELPAGE", "1", 1);
    EXPECT_EQ(env.printEx(0, 1), 4);
    EXPECT_FALSE(std::filesystem::exists(env.out));
    EXPECT_LT(env.count(DEM_DRAWPAGE), 3);
    EXPECT_EQ(displayKind(env.v), VWDK_DOCUMENT);
    unsetenv("KQDEFAKE_CANCELPAGE");
    EXPECT_EQ(env.printEx(0, 0), 0);  // the next job runs
    EXPECT_TRUE(std::filesystem::exists(env.out));
}

TEST(Print, RefusalsAndCopies) {
    Printing env;
    VWPRINTREC bad{};
    bad.size = sizeof bad - 1;
    EXPECT_EQ(SendMessage(env.v, VWM_PRINTEX, 0, reinterpret_cast<LPARAM>(&bad)), 12);
    VWPRINTREC none{};
    none.size = sizeof none;
    EXPECT_EQ(SendMessage(env.v, VWM_PRINTEX, 0, reinterpret_cast<LPARAM>(&none)), 11);  // no printer names
    setenv("KQDEFAKE_PASSSIZE", "0", 1);
    EXPECT_EQ(env.printEx(0, 0), 8);
    unsetenv("KQDEFAKE_PASSSIZE");
    // Two collated copies: the view runs the pass twice.
    VWPRINTREC two{};
    two.size = sizeof two;
    two.flags = VWPF_NAMES | VWPF_COPIES | VWPF_COLLATE;
    std::strcpy(two.device, "Test Printer");
    std::strcpy(two.driver, "PSCRIPT");
    std::strcpy(two.port, "LPT1:");
    two.copies = 2;
    two.collate = 1;
    int before = env.count(DEM_PASSBEGIN);
    EXPECT_EQ(SendMessage(env.v, VWM_PRINTEX, 0, reinterpret_cast<LPARAM>(&two)), 0);
    EXPECT_EQ(env.count(DEM_PASSBEGIN) - before, 2);
    // No display: 3.
    SendMessage(env.v, VWM_CLOSEFILE, 0, 0);
    EXPECT_EQ(env.printEx(0, 0), 3);
    EXPECT_EQ(SendMessage(env.v, VWM_PRINT, 0, 0), 3);
}

TEST(Print, CancelledPrintDialogPrintsNothing) {
    Printing env;
    WinSetDialogHook([](HWND dlg, LPCSTR) { WinRunDialogSteps(dlg, {{WDA_CLICK, IDCANCEL, nullptr, 0}}); });
    EXPECT_EQ(SendMessage(env.v, VWM_PRINT, 0, 0), 4);
    EXPECT_FALSE(std::filesystem::exists(env.out));
    EXPECT_EQ(env.count(DEM_PASSBEGIN), 0);
}

// Messages that would free the display arrive while the pages print; they wait for the job.
TEST(Print, ClosingAndDestroyingWaitForTheJob) {
    Printing env;
    setenv("KQDEFAKE_PAGES", "2", 1);
    PostMessage(env.v, VWM_CLOSEFILE, 0, 0);
    EXPECT_EQ(env.printEx(0, 0), 0);
    EXPECT_EQ(displayKind(env.v), VWDK_NONE);  // closed once the job had ended
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc2.dat", kDoc), kTestFormat), 0);
    PostMessage(env.v, WM_CLOSE, 0, 0);  // DefWindowProc destroys the view mid-job
    EXPECT_EQ(env.printEx(0, 0), 0);
    EXPECT_FALSE(IsWindow(env.v));
    EXPECT_EQ(env.count(DEM_DRAWPAGE), 4);
    EXPECT_GE(env.count(DEM_CLOSE), 2);
}

TEST(Print, BailOutDuringAPageEndsTheJobCleanly) {
    Printing env;
    setenv("KQDEFAKE_BAIL", std::to_string(DEM_DRAWPAGE).c_str(), 1);
    env.printEx(0, 1);
    unsetenv("KQDEFAKE_BAIL");
    EXPECT_FALSE(std::filesystem::exists(env.out));
    EXPECT_EQ(status(env.v).first, LOSTR_UHOH);
    EXPECT_TRUE(IsWindowEnabled(env.v));
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("again.dat", kDoc), kTestFormat), 0);
    EXPECT_EQ(env.printEx(0, 0), 0);  // no job is left running
    EXPECT_TRUE(std::filesystem::exists(env.out));
}

TEST(Print, TheHostsQuitOutlivesTheJob) {
    Printing env;
    PostQuitMessage(3);
    EXPECT_EQ(env.printEx(0, 0), 0);
    MSG m{};
    bool quit = false;
    while (!quit && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) quit = m.wParam == 3;
        else DispatchMessage(&m);
    }
    EXPECT_TRUE(quit);
}

}  // namespace
