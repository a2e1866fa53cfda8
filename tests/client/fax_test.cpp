// QVFAX through its export table over fax items of a built post office: the header check,
// zoom and rows, reading back from the band index, line doubling, zoom keys, turning, and
// printing in pieces on a recorded printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "qvfax/qvfax.h"
#include "qvutil/qvutil.h"
#include "utilreports.h"

using namespace rulefix;
namespace fs = std::filesystem;

namespace {

rulefix::ClientSandbox& sandbox() {
    static auto* s = new rulefix::ClientSandbox("qvfax");
    return *s;
}

std::vector<uint8_t> header(int left, int top, int right, int bottom, int bytesPerRow) {
    std::vector<uint8_t> h(128, 0);
    auto put = [&](int at, int v) {
        h[at] = static_cast<uint8_t>(v & 0xFF);
        h[at + 1] = static_cast<uint8_t>(v >> 8 & 0xFF);
    };
    put(4, left);
    put(6, top);
    put(8, right);
    put(10, bottom);
    put(66, bytesPerRow);
    return h;
}

// Row r is black (0 bits) where `black(r)` holds, else white.
pofix::FaxPage page(int width, int rows, int bytesPerRow, std::function<bool(int)> black, WORD doubling = 0) {
    pofix::FaxPage p;
    p.header = header(0, 0, width - 1, rows - 1, bytesPerRow);
    p.lineDoubling = doubling;
    for (int r = 0; r < rows; ++r) p.rows.emplace_back(bytesPerRow, black(r) ? 0x00 : 0xFF);
    return p;
}

class FaxTest : public ::testing::Test {
protected:
    Engine e;
    Library lib{"QVFAX.DLL"};
    Library util{"QVUTIL.DLL"};
    QVFAXHOSTSTATEPROC state = lib.Proc<QVFAXHOSTSTATEPROC>("QVFAXHOSTSTATE");
    QVENGINEHOSTROWREADSPROC reads = e.lib.Proc<QVENGINEHOSTROWREADSPROC>("QVENGINEHOSTROWREADS");
    DWORD session = 0;
    std::vector<DWORD> refs;
    std::vector<HWND> windows;
    std::string pictures = "pictures";
    std::string poDir;

    void SetUp() override {
        sandbox();
        ASSERT_TRUE(lib.h && state && reads && e.openSession);
        static bool registered = WinProcAs<FAXREGISTERCLASSPROC>(
            GetProcAddress(lib.h, MAKEINTRESOURCE(QVFAX_FAXREGISTERCLASS)))(lib.h);
        ASSERT_TRUE(registered);
        fs::create_directories(pictures);
    }
    void TearDown() override {
        for (HWND w : windows)
            if (IsWindow(w)) DestroyWindow(w);
        if (session) e.closeSession(session);
    }
    // Writes a post office whose folder (1, 1) holds one item per fax file; keeps references.
    void items(const std::vector<std::string>& faxes) {
        pofix::PostOfficeBuilder b;
        b.Add("ADMIN");
        for (auto& f : faxes) {
            pofix::Item it;
            it.type = 1;
            it.name = "FAX";
            it.fax = f;
            b.AddItem(1, 1, it);
        }
        std::string dir = sandbox().root.file("po" + std::to_string(rand()));
        poDir = dir;
        b.Write(dir);
        session = e.openSession(dir.c_str(), "test", 0, 0);
        ASSERT_TRUE(session);
        DWORD c = e.openList(session, 1, 1, ME_LIST_FOLDER);
        for (DWORD at = e.first(c); at; at = e.next(c)) {
            DWORD ref = 0;
            e.getField(at, ME_CLASS_DWORD, ME_FIELD_ID, &ref);
            refs.push_back(ref);
        }
    }
    HWND open(size_t i, int width, int height, FAXPRINT* print = nullptr) {
        FAXCREATE rec{print, refs.at(i)};
        HWND w = CreateWindow(QVFAX_CLASS, "Fax page", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                              lib.h, &rec);
        if (w) windows.push_back(w);
        return w;
    }
    QVFAXSTATE of(HWND w) const {
        QVFAXSTATE s{};
        state(w, &s);
        return s;
    }
    static bool isBlack(HWND w, int x, int y) {
        HDC dc = GetDC(w);  // the window's own DC: device pixels, whatever its mapping
        int saved = SaveDC(dc);
        SetMapMode(dc, MM_TEXT);
        SetWindowOrg(dc, 0, 0);
        COLORREF c = GetPixel(dc, x, y);
        RestoreDC(dc, saved);
        ReleaseDC(w, dc);
        return c == RGB(0, 0, 0);
    }
};

TEST_F(FaxTest, PagesThatCannotBeShownAreRefused) {
    auto raw = [](std::vector<uint8_t> h) {
        pofix::FaxPage p;
        p.header = std::move(h);
        for (int r = 0; r < 20; ++r) p.rows.emplace_back(4, 0xFF);
        return pofix::FaxBytes({p});
    };
    items({raw(header(0, 0, 31, 10, 4)),            // 11 rows
           raw(header(0, 0, 31, 11, 4)),            // 12 rows: shown
           raw(header(0, 0, 31, 40, 5462)),         // 5462 bytes per row
           raw(header(0, 0, 31, 40, 0)),            // no bytes per row
           raw(header(0, 20, 31, 10, 4)),           // reversed bounds
           raw(header(10, 0, 5, 40, 4)),
           raw(header(0, 0, 32, 40, 4)),            // 33 pixels in 32 bits
           raw(header(0, 0, 31, 40, 5461)),         // the widest row allowed
           std::string(60, '\0')});                 // no header at all
    UtilReports r;
    WORD before = r.count();
    EXPECT_FALSE(open(0, 300, 200));
    EXPECT_TRUE(open(1, 300, 200));
    for (size_t i : {2, 3, 4, 5, 6, 8}) EXPECT_FALSE(open(i, 300, 200)) << i;
    EXPECT_TRUE(open(7, 300, 200));
    EXPECT_EQ(r.count(), before + 7);
    EXPECT_EQ(r.last().code, QVERR_FAILURE);
    EXPECT_STREQ(r.last().module, "qvfax");
}

// qvfax --window under Xvfb (tests/tools/window/qvfax_window.sh): a page of black bands
// shown on the display, zoomed and turned by keys until its window is closed.
TEST_F(FaxTest, ToolWindowUnderXvfb) {
    items({pofix::FaxBytes({page(1728, 600, 216, [](int r) { return r % 40 < 8; })})});
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : ".";
    std::string out = RunCommand("bash " PELLORA_SOURCE_DIR "/tests/tools/window/qvfax_window.sh " + bin + " " + poDir + " " +
                                 fs::absolute(pictures).string() + " 2>&1");
    if (out.find("exit 77") != std::string::npos) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick is not installed";
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

TEST_F(FaxTest, ZoomTwoShowsHalfTheWidthAndEverySecondRow) {
    // Row r is black when r % 4 == 1: zoom 2 keeps rows 1, 3, 5, ... so shown rows alternate.
    items({pofix::FaxBytes({page(1728, 400, 216, [](int r) { return r % 4 == 1; })})});
    HWND w = open(0, 1000, 240);
    ASSERT_TRUE(w);
    EXPECT_EQ(of(w).zoom, 3);
    SendMessage(w, WM_KEYDOWN, '2', 0);
    UpdateWindow(w);
    EXPECT_EQ(of(w).zoom, 2);
    EXPECT_TRUE(isBlack(w, 0, 0));
    EXPECT_FALSE(isBlack(w, 0, 1));
    EXPECT_TRUE(isBlack(w, 863, 2));
    EXPECT_FALSE(isBlack(w, 864, 2));  // 1728 / 2 pixels wide
    EXPECT_FALSE(isBlack(w, 900, 0));
    for (int z = 1; z <= 4; ++z) {
        SendMessage(w, WM_KEYDOWN, '0' + z, 0);
        UpdateWindow(w);
        WinSaveWindowPNG(w, (pictures + "/qvfax_zoom" + std::to_string(z) + ".png").c_str());
    }
}

TEST_F(FaxTest, BackToTheFirstBandReadsFromStoredPositions) {
    items({pofix::FaxBytes({page(256, 1200, 32, [](int r) { return r % 24 < 12; })})});
    HWND w = open(0, 300, 240);
    ASSERT_TRUE(w);
    UpdateWindow(w);
    SendMessage(w, WM_KEYDOWN, '1', 0);
    UpdateWindow(w);
    DWORD before = reads();
    SendMessage(w, WM_KEYDOWN, VK_END, 0);
    EXPECT_GT(of(w).firstBand, 0u);
    EXPECT_EQ(of(w).rowCounter, 1200u);  // every row was read once
    DWORD atEnd = reads();
    EXPECT_GT(atEnd, before);
    SendMessage(w, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(of(w).firstBand, 0u);
    EXPECT_LE(reads() - atEnd, 240u);  // one view of rows, not the page again from its start
    EXPECT_TRUE(isBlack(w, 5, 0));
    EXPECT_FALSE(isBlack(w, 5, 12));
    // A jump into the middle reads only the view too.
    DWORD mid = reads();
    SendMessage(w, WM_VSCROLL, SB_THUMBPOSITION, MAKELPARAM(50, 0));
    EXPECT_EQ(of(w).firstBand, 50u);
    EXPECT_LE(reads() - mid, 240u);
    EXPECT_TRUE(isBlack(w, 5, 0));  // band 50 starts a black half of 24 rows
}

TEST_F(FaxTest, LineDoublingShowsEveryStoredRowTwice) {
    items({pofix::FaxBytes({page(64, 100, 8, [](int r) { return r % 2 == 0; }, 1)})});
    HWND w = open(0, 200, 240);
    ASSERT_TRUE(w);
    SendMessage(w, WM_KEYDOWN, '1', 0);
    UpdateWindow(w);
    QVFAXSTATE s = of(w);
    EXPECT_EQ(s.rows, 200u);
    EXPECT_EQ(s.lineDoubling, 1);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(isBlack(w, 3, y), (y / 2) % 2 == 0) << y;
    SendMessage(w, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(of(w).rowCounter, 200u);
}

TEST_F(FaxTest, ZoomKeysAtTheLimitsAndTurning) {
    items({pofix::FaxBytes({page(200, 300, 25, [](int r) { return r < 12; })})});
    HWND w = open(0, 200, 240);
    ASSERT_TRUE(w);
    struct Step {
        UINT message;
        WPARAM key;
        WORD zoom;
    } steps[] = {
        {WM_KEYDOWN, '4', 4}, {WM_KEYDOWN, '4', 4}, {WM_CHAR, '-', 4}, {WM_KEYDOWN, VK_SUBTRACT, 4},
        {WM_CHAR, '+', 3},    {WM_KEYDOWN, VK_ADD, 2}, {WM_KEYDOWN, VK_NUMPAD1, 1}, {WM_CHAR, '+', 1},
        {WM_KEYDOWN, VK_ADD, 1}, {WM_KEYDOWN, '5', 1}, {WM_KEYDOWN, VK_NUMPAD3, 3}, {WM_KEYDOWN, '1', 1},
    };
    for (auto& s : steps) {
        SendMessage(w, s.message, s.key, 0);
        EXPECT_EQ(of(w).zoom, s.zoom) << s.key;
    }
    UpdateWindow(w);
    RECT rc;
    GetClientRect(w, &rc);
    EXPECT_TRUE(isBlack(w, 5, 0));
    EXPECT_FALSE(isBlack(w, 5, rc.bottom - 1));
    SendMessage(w, WM_CHAR, 'f', 0);
    UpdateWindow(w);
    EXPECT_EQ(of(w).turned, 1);
    EXPECT_FALSE(isBlack(w, rc.right - 6, 0));
    EXPECT_TRUE(isBlack(w, rc.right - 6, rc.bottom - 1));  // the page's first rows at the bottom
    WinSaveWindowPNG(w, (pictures + "/qvfax_turned.png").c_str());
    SendMessage(w, WM_CHAR, '*', 0);
    EXPECT_EQ(of(w).turned, 0);
    EXPECT_EQ(SendMessage(w, WM_GETDLGCODE, 0, 0), 129);
    // A client narrower than 2 pixels has one horizontal page.
    MoveWindow(w, 0, 0, 1, 50, TRUE);
    SendMessage(w, WM_HSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(of(w).pages, 1);
    EXPECT_EQ(of(w).horizontalPage, 0);
}

TEST_F(FaxTest, APrintedPageIsCutInPiecesOfThePrintableHeight) {
    std::ofstream(sandbox().root.file("PRINTERS.INI"))
        << "[Printers]\nFax Printer=PSCRIPT,FILE:\n[Fax Printer]\nResolution=50\nPageWidth=300\nPageHeight=200\n"
           "OffsetX=10\nOffsetY=10\nOutput=PNG\nFile=" << sandbox().root.file("fax.png") << "\n";
    // 1000 rows of 280 pixels on a printable area 280 wide and 180 high: pieces of 180 rows.
    items({pofix::FaxBytes({page(281, 1000, 36, [](int r) { return (r / 12) % 2 == 0; })})});
    HDC dc = CreateDC("PSCRIPT", "Fax Printer", "FILE:", nullptr);
    ASSERT_TRUE(dc);
    FAXPRINT print{0, dc};
    // The window prints during its creation.
    HWND w = open(0, 100, 100, &print);
    EXPECT_TRUE(w);
    EXPECT_EQ(of(w).printedPieces, 6u);
    DestroyWindow(w);
    DeleteDC(dc);
    int pngs = 0;
    for (auto& f : fs::directory_iterator(sandbox().root.path))
        if (f.path().extension() == ".png") {
            ++pngs;
            if (pngs == 1) fs::copy_file(f.path(), pictures + "/qvfax_printed_" + f.path().filename().string(),
                                         fs::copy_options::overwrite_existing);
        }
    EXPECT_EQ(pngs, 6);  // 1000 / 180 rounded up
}

// A helper window's posted message, dispatched by the progress pump while the fax window
// prints, closes or destroys that window.
LRESULT helperProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER) {
        HWND fax = FindWindow(QVFAX_CLASS, "Closing fax");
        if (fax && w == 1) DestroyWindow(fax);
        else if (fax) SendMessage(fax, WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

TEST_F(FaxTest, AWindowClosedWhileItPrintsGoesAfterTheJob) {
    std::ofstream(sandbox().root.file("PRINTERS.INI"))
        << "[Printers]\nFax Printer=PSCRIPT,FILE:\n[Fax Printer]\nResolution=50\nPageWidth=300\nPageHeight=200\n"
           "OffsetX=10\nOffsetY=10\nOutput=PNG\nFile=" << sandbox().root.file("closing.png") << "\n";
    items({pofix::FaxBytes({page(281, 1000, 36, [](int r) { return r % 2 == 0; })})});
    WNDCLASS wc{};
    wc.lpfnWndProc = helperProc;
    wc.hInstance = lib.h;
    wc.lpszClassName = "FaxTestHelper";
    static bool once = RegisterClass(&wc) != 0;
    ASSERT_TRUE(once);
    HWND helper = CreateWindow("FaxTestHelper", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, lib.h, nullptr);
    ASSERT_TRUE(helper);
    for (WPARAM how : {0, 1}) {
        HDC dc = CreateDC("PSCRIPT", "Fax Printer", "FILE:", nullptr);
        ASSERT_TRUE(dc);
        FAXPRINT print{0, dc};
        FAXCREATE rec{&print, refs.at(0)};
        PostMessage(helper, WM_USER, how, 0);
        HWND w = CreateWindow(QVFAX_CLASS, "Closing fax", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, lib.h, &rec);
        EXPECT_FALSE(w) << how;  // the job ran to its end, then the window went
        EXPECT_FALSE(FindWindow(QVFAX_CLASS, "Closing fax")) << how;
        DeleteDC(dc);
    }
    DestroyWindow(helper);
}

}  // namespace
