// QVVELK through its export table, in a viewer host installed in a directory of its own with
// the framework and the BMP and TIFF components: opening, formats, the Viewing Options dialog,
// zoom keys and limits, scroll steps, sizes, printing (rasterised PDF pages), saving, the
// dirty test, the host procedure and the session's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ole/ole1server.h"
#include "qvutil/qvutil.h"
#include "qvvelk/qvvelk.h"
#include "velk_fixture.h"
#include "win/print.h"

using namespace velkfix;
using VLONG = intptr_t;

namespace {

// Built once per process and shared by the tests through host(). Member order matters: `dir` is
// derived from `sandbox`, and `lib` and `util` are loaded by full path from `dir`, so the
// constructor must install the files and make the pictures first. What one test leaves in the
// settings files or the registration database is seen by the next.
struct Host {
    rulefix::ClientSandbox sandbox{"qvvelk"};
    std::string dir = sandbox.root.file("install");
    HINSTANCE lib = nullptr, util = nullptr;
    Host() {
        Install(dir, FrameworkFile(), true);
        // The tests rely on these pixel sizes: 300 x 200 here fits a 400 x 300 viewer at zoom 1.
        // Magick's answer is not looked at; without the converter the picture is missing and
        // copy() throws when a test asks for it.
        Magick("-size 300x200 gradient:red-blue -fill yellow -draw 'circle 150,100 150,40' -type truecolor BMP3:" +
               dir + "/p.bmp");
        // 200 x 250 is chosen for the scroll test: at zoom 5 it measures 1000 x 1250, which in a
        // client area 250 high leaves a vertical range of exactly 1000.
        Magick("-size 200x250 gradient:white-green -type truecolor BMP3:" + dir + "/tall.bmp");
        // About 9.7 inches wide at 72 dots per inch: wider than the page, and at twice its size
        // still within 16-bit twips.
        Magick("-size 700x160 gradient:green-white -fill black -draw 'rectangle 0,0 19,160' "
               "-draw 'rectangle 680,0 700,160' -type truecolor -density 72 -units PixelsPerInch BMP3:" + dir +
               "/wide.bmp");
        Magick("-size 160x120 gradient:black-white -depth 8 -compress lzw " + dir + "/p.tif");
        util = LoadLibrary((dir + "/QVUTIL.DLL").c_str());
        lib = LoadLibrary((dir + "/QVVELK.DLL").c_str());
        // The window class must be registered before the first CreateWindow with QVVELK_CLASS.
        // When the library did not load there is nothing to call, and SetUp stops each test on the
        // same condition.
        if (!WinLoadFailed(lib)) proc<VELKREGISTERCLASSPROC>(QVVELK_VELKREGISTERCLASS)(lib);
    }
    // Resolves an export of QVVELK by ordinal. F is taken on trust: it must match the routine's
    // real signature, since the cast checks nothing.
    template <typename F>
    F proc(WORD ordinal) const { return WinProcAs<F>(GetProcAddress(lib, MAKEINTRESOURCE(ordinal))); }
    // QVUTIL's host routines are found by name instead of ordinal. The answer can be null when the
    // library lacks the name.
    template <typename F>
    F utilProc(const char* name) const { return WinProcAs<F>(GetProcAddress(util, name)); }
    // A fresh copy of a picture (the viewer deletes what it shows).
    std::string copy(const std::string& name, const std::string& as) const {
        std::string to = dir + "/" + as;
        // `as` may name a subdirectory, as "d.x/plain.bmp" does, so the parent is made first; for
        // a plain name it is the existing install directory and nothing happens.
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(dir + "/" + name, to, fs::copy_options::overwrite_existing);
        return to;
    }
    // A null value deletes the entry, which is how a test gets the "no option" state in which the
    // Viewing Options dialog runs; "0" keeps the dialog away.
    void setOption(const char* value) const {
        WritePrivateProfileString("Options", "7.116", value, sandbox.root.file("QVUTIL.INI").c_str());
    }
    // Collects the reports as "module line" strings, for example "qvvelk 1014", so that a test can
    // search for them as plain text. The loop stops at the first entry that cannot be read.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        auto count = utilProc<QVUTILHOSTCOUNTREPORTSPROC>("QVUTILHOSTCOUNTREPORTS");
        auto get = utilProc<QVUTILHOSTGETREPORTPROC>("QVUTILHOSTGETREPORT");
        QVUTILREPORT r{};
        for (WORD n = 0; count && n < count() && get(n, &r); ++n)
            out.push_back(std::string(r.module) + " " + std::to_string(r.line));
        return out;
    }
    void clearReports() const {
        if (auto clear = utilProc<void (*)()>("QVUTILHOSTCLEARREPORTS")) clear();
    }
};

Host& host() {
    // Made on first use and never deleted, so Host's destructor does not run at exit.
    static Host* h = [] {
        auto* made = new Host;
        // The libraries stay loaded to the end; only the directory goes.
        static std::string root = made->sandbox.root.path;
        // The handler captures nothing and therefore reaches the path through the static `root`.
        // That string is constructed before the handler is registered, so it is destroyed after
        // the handler has run. The error_code form keeps a failed removal from throwing during
        // exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
        return made;
    }();
    return *h;
}

LRESULT mainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

// Drains the queue without waiting. Tests call it after something that is only posted, such as
// closing an instance, because posted work has no effect until it is dispatched here.
void pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

// Gives each test a new parent window and a new, empty viewer on top of the shared Host. A test
// drives the viewer with open() and key(), then reads the outcome from state().
class VelkTest : public ::testing::Test {
protected:
    Host& h = host();
    HWND main = nullptr, viewer = nullptr;
    int dialogs = 0;
    void SetUp() override {
        ASSERT_FALSE(WinLoadFailed(h.lib));
        // Both lines reset what an earlier test may have left in the shared Host: the option goes
        // back to "no dialog", and the report list starts empty so that reports found later belong
        // to this test.
        h.setOption("0");
        h.clearReports();
        WNDCLASS wc{};
        wc.lpfnWndProc = mainProc;
        wc.lpszClassName = "VelkTestMain";
        // The result is not used: from the second test on, the class name may already be
        // registered.
        RegisterClass(&wc);
        main = CreateWindow("VelkTestMain", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        viewer = make(400, 300);
        ASSERT_NE(viewer, nullptr);
        // Counts dialogs so that a test can show that none ran. Tests that must read or answer a
        // dialog replace this hook with their own.
        WinSetDialogHook([this](HWND, LPCSTR) { ++dialogs; });
    }
    // The hook is removed first, as it refers to this fixture or to locals of the test that has
    // just ended. Some tests destroy the viewer themselves, hence the IsWindow check.
    void TearDown() override {
        WinSetDialogHook(nullptr);
        if (IsWindow(viewer)) DestroyWindow(viewer);
        DestroyWindow(main);
    }
    // `w` and `hgt` are the outer size. The client area, on which the scroll ranges depend, can be
    // smaller because of the scroll bars, so tests that need exact ranges ask GetClientRect.
    HWND make(int w, int hgt) {
        return CreateWindow(QVVELK_CLASS, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, w, hgt, main,
                            nullptr, h.lib, nullptr);
    }
    // Without `on` the fixture's own viewer is used. The answer is 1 when the picture is shown and
    // 0 when it is not. The file must be a throwaway copy, because a shown file is deleted with
    // its window.
    WORD open(const std::string& path, HWND on = nullptr) {
        return h.proc<VELKOPENFILEPROC>(QVVELK_VELKOPENFILE)(0, path.c_str(), on ? on : viewer);
    }
    // Returns a snapshot. It does not follow later messages, so tests call it again after each
    // step they want to check.
    QVVELKSTATE state(HWND on = nullptr) {
        QVVELKSTATE s{};
        WinProcAs<QVVELKHOSTSTATEPROC>(GetProcAddress(h.lib, "QVVELKHOSTSTATE"))(on ? on : viewer, &s);
        return s;
    }
    // The key is sent, not posted, so its effect is complete on return and state() can be read at
    // once without pump().
    void key(WPARAM k) { SendMessage(viewer, WM_KEYDOWN, k, 0); }
};

TEST_F(VelkTest, OpensAPictureAndAnswersTheProbe) {
    std::string p = h.copy("p.bmp", "a.bmp");
    ASSERT_EQ(open(p), 1);
    EXPECT_EQ(SendMessage(viewer, VVM_PROBE, 0, 0), VVM_PROBEANSWER);
    EXPECT_TRUE(h.proc<VELKISVALIDVELKPROC>(QVVELK_VELKISVALIDVELK)(viewer));
    EXPECT_FALSE(h.proc<VELKISVALIDVELKPROC>(QVVELK_VELKISVALIDVELK)(main));
    QVVELKSTATE s = state();
    EXPECT_STREQ(s.fileFormat, ".bmp");
    EXPECT_EQ(s.zoom, 1);
    EXPECT_EQ(s.contentWidth, 300);
    EXPECT_EQ(s.contentHeight, 200);
    // 300 pixels fit in the width of the 400-wide viewer, so nothing is left to scroll and the
    // range is 0.
    EXPECT_EQ(s.horzMax, 0);
    EXPECT_EQ(dialogs, 0);  // option 7/116 at 0
    // The viewed file is deleted with the window.
    DestroyWindow(viewer);
    EXPECT_FALSE(fs::exists(p));
    // A TIFF through the image component.
    viewer = make(400, 300);
    // The new window was stored in `viewer` again, so open(), state() and TearDown go on working
    // with it.
    ASSERT_EQ(open(h.copy("p.tif", "b.tif")), 1);
    EXPECT_STREQ(state().fileFormat, ".tif");
    EXPECT_GT(state().contentWidth, 0);
}

TEST_F(VelkTest, TheFormatStartsAtTheFileNamesFirstDot) {
    // Two dots: the rest of the name belongs to the format, which no component reads.
    std::string two = h.copy("p.bmp", "p.v1.bmp");
    EXPECT_EQ(open(two), 0);
    EXPECT_STREQ(state().fileFormat, ".v1.bmp");
    EXPECT_TRUE(fs::exists(two));  // a failed open keeps the file
    // A dot in a directory is not the file's.
    HWND second = make(300, 200);
    EXPECT_EQ(open(h.copy("p.bmp", "d.x/plain.bmp"), second), 1);
    EXPECT_STREQ(state(second).fileFormat, ".bmp");
    DestroyWindow(second);
    // No dot at all: no format.
    HWND third = make(300, 200);
    EXPECT_EQ(open(h.copy("p.bmp", "d.x/nodot"), third), 0);
    EXPECT_STREQ(state(third).fileFormat, "");
    DestroyWindow(third);
    // The answer of VELKISVELKFILE follows the same rule, and it deletes nothing.
    auto isVelk = h.proc<VELKISVELKFILEPROC>(QVVELK_VELKISVELKFILE);
    EXPECT_TRUE(isVelk((h.dir + "/p.bmp").c_str()));
    EXPECT_TRUE(isVelk((h.dir + "/p.tif").c_str()));
    EXPECT_FALSE(isVelk(two.c_str()));
    EXPECT_TRUE(fs::exists(h.dir + "/p.bmp"));
}

// The hook runs while the dialog is up: it reads the controls into locals and answers with
// scripted steps, and the locals are checked once open() has returned. Each further round uses a
// window of its own, so the first picture stays in `viewer` for the F2 check at the end.
TEST_F(VelkTest, ViewingOptionsDialog) {
    h.setOption(nullptr);  // no option: the dialog runs
    std::vector<std::string> rows;
    std::string info;
    int checked = -1;
    WinSetDialogHook([&](HWND dlg, LPCSTR name) {
        ++dialogs;
        EXPECT_STREQ(name, VELK_FILTERLIST);
        char caption[64] = {};
        GetWindowText(dlg, caption, sizeof caption);
        EXPECT_STREQ(caption, "Viewing Options");
        int n = int(SendDlgItemMessage(dlg, VELKID_LIST, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char row[256] = {};
            SendDlgItemMessage(dlg, VELKID_LIST, LB_GETTEXT, i, reinterpret_cast<LPARAM>(row));
            rows.push_back(row);
        }
        char buf[256] = {};
        GetDlgItemText(dlg, VELKID_INFO, buf, sizeof buf);
        info = buf;
        checked = int(IsDlgButtonChecked(dlg, VELKID_TEXTVIEWER));
        WinRunDialogSteps(dlg, {{WDA_CLICK, IDOK, nullptr, 0}});
    });
    ASSERT_EQ(open(h.copy("p.bmp", "c.bmp")), 1);
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(rows.size(), 2u);
    // A row is built from an entry of the settings file: "Paint=IVRPAINT.DLL,Bitmap pictures,.bmp"
    // gives the description followed by the extension in capitals and brackets. The rows follow
    // the order of MenuChoices, Paint before Image.
    EXPECT_EQ(rows[0], "Viewer \tBitmap pictures (.BMP)");
    EXPECT_EQ(rows[1], "Viewer \tImage (.TIF)");
    EXPECT_EQ(info, "Bitmap pictures (.BMP)");
    EXPECT_EQ(checked, 0);
    // "Text Viewer" ends the dialog with 0: the client shows the file as text.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        ++dialogs;
        // The order of the steps matters: the box must be checked before OK is clicked, as OK ends
        // the dialog with whatever is set by then.
        WinRunDialogSteps(dlg, {{WDA_CHECK, VELKID_TEXTVIEWER, nullptr, 1}, {WDA_CLICK, IDOK, nullptr, 0}});
    });
    HWND second = make(300, 200);
    EXPECT_EQ(open(h.copy("p.bmp", "d.bmp"), second), 0);
    DestroyWindow(second);
    // A file no entry lists: "Text Viewer" is checked from the start.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        checked = int(IsDlgButtonChecked(dlg, VELKID_TEXTVIEWER));
        // `info` is reused here to carry out whether the list is enabled. With no matching entry
        // there is nothing to choose from, so the list is expected to be disabled.
        info = IsWindowEnabled(GetDlgItem(dlg, VELKID_LIST)) ? "enabled" : "disabled";
    });
    HWND third = make(300, 200);
    EXPECT_EQ(open(h.copy("p.bmp", "e.xyz"), third), 0);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(info, "disabled");
    DestroyWindow(third);
    // A class whose OLE Method is TEXT is never listed.
    std::string ini = h.dir + "/qvFilter.ini";
    WritePrivateProfileString("OLE Method", "Paint", "TEXT", ini.c_str());
    rows.clear();
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        int n = int(SendDlgItemMessage(dlg, VELKID_LIST, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char row[256] = {};
            SendDlgItemMessage(dlg, VELKID_LIST, LB_GETTEXT, i, reinterpret_cast<LPARAM>(row));
            rows.push_back(row);
        }
    });
    HWND fourth = make(300, 200);
    // The answer is not checked, since this round is about the rows only. The opened file is a
    // TIFF, whose Image entry is not the one hidden by the setting.
    open(h.copy("p.tif", "f.tif"), fourth);
    DestroyWindow(fourth);
    // A null key removes the whole section. This comes before the assertions because a failed
    // ASSERT leaves the test at once and would keep the setting in the directory the later tests
    // share.
    WritePrivateProfileString("OLE Method", nullptr, nullptr, ini.c_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Viewer \tImage (.TIF)");
    // F2 runs the dialog on a shown picture.
    dialogs = 0;
    WinSetDialogHook([&](HWND, LPCSTR) { ++dialogs; });
    // 113 is VK_F2. `viewer` still shows c.bmp from the first round, and `dialogs` was set back to
    // 0, so exactly one dialog must come from the key.
    key(113);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(GetFocus(), viewer);
    h.setOption("0");
}

TEST_F(VelkTest, TheRegistrationDatabaseClassNeedsAnOleMethod) {
    // .bmp is registered to an OLE server class; without an OLE Method for it the component
    // shows the file, with TEXT the viewer refuses it.
    HKEY k = nullptr;
    ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, ".bmp", REG_SZ, "PBrush", 6), ERROR_SUCCESS);
    (void)k;
    ASSERT_EQ(open(h.copy("p.bmp", "g.bmp")), 1);
    QVVELKSTATE s = state();
    EXPECT_EQ(s.ole, 0);
    std::string ini = h.dir + "/qvFilter.ini";
    WritePrivateProfileString("OLE Method", "PBrush", "TEXT", ini.c_str());
    HWND second = make(300, 200);
    // The same file type that was just shown is now refused: the class found for .bmp is "PBrush",
    // and its OLE Method has become TEXT. VELKISVELKFILE has to agree with open() on this.
    EXPECT_EQ(open(h.copy("p.bmp", "h.bmp"), second), 0);
    EXPECT_STREQ(state(second).oleClass, "PBrush");
    EXPECT_FALSE(h.proc<VELKISVELKFILEPROC>(QVVELK_VELKISVELKFILE)((h.dir + "/p.bmp").c_str()));
    DestroyWindow(second);
    // Both the setting and the registration outlive the test. Left together they would make later
    // tests fail to open any .bmp.
    WritePrivateProfileString("OLE Method", nullptr, nullptr, ini.c_str());
    RegDeleteKey(HKEY_CLASSES_ROOT, ".bmp");
}

TEST_F(VelkTest, ZoomKeysAndTheirLimits) {
    ASSERT_EQ(open(h.copy("p.bmp", "z.bmp")), 1);
    // The steps build on each other, so their order counts. VK_SUBTRACT at zoom 1 stays at 1, the
    // digit 5 is ignored although VK_ADD reaches 5 from 4, and further adds stay at 5. The last
    // entry, 109, is the value of VK_SUBTRACT and goes from 4 to 3.
    struct {
        WPARAM key;
        WORD zoom;
    } steps[] = {{VK_SUBTRACT, 1}, {45, 1}, {'5', 1}, {'2', 2}, {VK_NUMPAD3, 3}, {'4', 4}, {VK_ADD, 5},
                 {43, 5},          {VK_ADD, 5}, {VK_SUBTRACT, 4}, {'1', 1}, {VK_NUMPAD4, 4}, {109, 3}};
    for (const auto& s : steps) {
        key(s.key);
        QVVELKSTATE st = state();
        EXPECT_EQ(st.zoom, s.zoom) << s.key;
        // The content is the picture's size times the zoom, so zoom 3 gives 900 x 600. The key is
        // printed with a failure to tell which step went wrong.
        EXPECT_EQ(st.contentWidth, 300 * s.zoom) << s.key;
        EXPECT_EQ(st.contentHeight, 200 * s.zoom);
    }
}

TEST_F(VelkTest, ScrollStepsOfAThousandAndSizes) {
    ASSERT_EQ(open(h.copy("tall.bmp", "s.bmp")), 1);
    key(VK_ADD), key(VK_ADD), key(VK_ADD), key(VK_ADD);  // zoom 5: 1000 x 1250
    ASSERT_EQ(state().contentHeight, 1250);
    RECT c;
    GetClientRect(viewer, &c);
    // Make the vertical range exactly 1000.
    MoveWindow(viewer, 0, 0, 400, 300 + (250 - c.bottom), TRUE);
    GetClientRect(viewer, &c);
    ASSERT_EQ(c.bottom, 250);
    QVVELKSTATE s = state();
    // The range is the content height less the client height: 1250 - 250 = 1000. The steps below
    // are round numbers only with this range.
    ASSERT_EQ(s.vertMax, 1000);
    // A line moves 100 and a page 500, both held within 0 and 1000: a page down from 200 gives
    // 700, and the next stops at 1000 instead of 1200. SB_THUMBTRACK is sent with position 0 and
    // must leave the picture at 1000, so dragging alone does not scroll.
    struct {
        int code, pos;
    } steps[] = {{SB_LINEDOWN, 100}, {SB_LINEDOWN, 200}, {SB_PAGEDOWN, 700}, {SB_PAGEDOWN, 1000}, {SB_LINEDOWN, 1000},
                 {SB_LINEUP, 900},   {SB_PAGEUP, 400},   {SB_TOP, 0},        {SB_LINEUP, 0},      {SB_BOTTOM, 1000},
                 {SB_THUMBTRACK, 1000}};
    for (const auto& st : steps) {
        SendMessage(viewer, WM_VSCROLL, st.code, 0);
        s = state();
        EXPECT_EQ(s.vertPos, st.pos) << st.code;
        // The drawing origin is the scroll position negated, and the scroll bar shows the same
        // position. The three must agree after every step.
        EXPECT_EQ(s.originY, -st.pos);
        EXPECT_EQ(GetScrollPos(viewer, SB_VERT), st.pos);
    }
    // In this message layout the thumb position travels in the low word of lParam, so 333 goes
    // first in MAKELONG.
    SendMessage(viewer, WM_VSCROLL, SB_THUMBPOSITION, MAKELONG(333, 0));
    EXPECT_EQ(state().vertPos, 333);
    // Keys: Down a line, Ctrl turns the first rows horizontal.
    key(VK_HOME);
    key(VK_DOWN);
    EXPECT_EQ(state().vertPos, 100);
    key(VK_NEXT);
    // A page of 500 on top of the 100 from the Down key.
    EXPECT_EQ(state().vertPos, 600);
    int hmax = state().horzMax;
    ASSERT_GT(hmax, 0);
    key(VK_RIGHT);
    // A line is a tenth of the range in this direction too, rounded down by the integer division.
    EXPECT_EQ(state().horzPos, hmax / 10);
    // A size change starts from the top again; zero size computes nothing, enlarged again the
    // ranges are right.
    MoveWindow(viewer, 0, 0, 0, 0, TRUE);
    s = state();
    EXPECT_EQ(s.vertPos, 0);
    EXPECT_EQ(s.originY, 0);
    MoveWindow(viewer, 0, 0, 300, 400, TRUE);
    GetClientRect(viewer, &c);
    s = state();
    EXPECT_EQ(s.vertMax, 1250 - c.bottom);
    EXPECT_EQ(s.horzMax, 1000 - c.right);
    // Starting from -1 keeps a call that fills in nothing from passing by chance. The range is
    // read from the scroll bar itself, to show that the window and the viewer's state agree.
    int lo = -1, hi = -1;
    GetScrollRange(viewer, SB_VERT, &lo, &hi);
    EXPECT_EQ(hi, 1250 - c.bottom);
}

// The printed page as an image: pdftoppm at 20 dots per inch.
struct Page {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Pixels are stored row by row, three bytes each: in a page 170 wide, pixel (2, 1) starts at
    // byte (170 + 2) * 3 = 516. All three channels must be below 60, so the green of the gradient
    // and light edge pixels do not count as ink. The coordinates must lie on the page.
    bool dark(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return p[0] < 60 && p[1] < 60 && p[2] < 60;
    }
};
// Returns a page of width 0 when the tool fails or leaves no file, which callers must check before
// using the pixels. With -singlefile no page number is added to the name, so the output is the
// PDF's path plus ".ppm".
Page rasterise(const std::string& pdf) {
    Page p;
    std::string ppm = pdf + ".ppm";
    if (std::system(("pdftoppm -r 20 -singlefile " + pdf + " " + pdf + " 2>/dev/null").c_str()) != 0) return p;
    FILE* f = std::fopen(ppm.c_str(), "rb");
    if (!f) return p;
    int max = 0;
    if (std::fscanf(f, "P6 %d %d %d", &p.w, &p.h, &max) == 3) {
        // One whitespace byte separates the header from the pixels. Left unread, it would shift
        // every colour sample by one byte.
        std::fgetc(f);
        p.rgb.resize(size_t(p.w) * p.h * 3);
        if (std::fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) p.rgb.clear();
    }
    std::fclose(f);
    return p;
}

TEST_F(VelkTest, PrintingAWidePictureAtZoomsOneAndTwo) {
    ASSERT_EQ(open(h.copy("wide.bmp", "w.bmp")), 1);
    auto print = h.proc<VELKPRINTPROC>(QVVELK_VELKPRINT);
    // Runs one whole job on a device context of its own. The viewer is called between StartDoc and
    // EndDoc, so the caller owns the document and VELKPRINT only fills it. The PDF is complete
    // after EndDoc, and only then can it be rasterised.
    auto printTo = [&](const std::string& pdf) {
        HDC dc = CreateDC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
        DOCINFO di{sizeof(DOCINFO), "velk", pdf.c_str()};
        EXPECT_GT(StartDoc(dc, &di), 0);
        WORD r = print(viewer, dc);
        EndDoc(dc);
        DeleteDC(dc);
        return r;
    };
    std::string one = h.dir + "/one.pdf", two = h.dir + "/two.pdf";
    EXPECT_EQ(printTo(one), 1);
    key('2');
    EXPECT_EQ(printTo(two), 1);
    Page a = rasterise(one), b = rasterise(two);
    ASSERT_GT(a.w, 0);
    ASSERT_GT(b.w, 0);
    // The first row with ink, its first dark run and its last dark pixel.
    struct Ink {
        int row = -1, start = -1, run = 0, last = -1;
    };
    // Measures one row of the page. The row lies two below the first one with ink, so that a
    // blurred top edge is not measured. `start` and `last` are the outermost dark pixels, and
    // `run` is the width of the first dark stretch, the left bar.
    auto ink = [](const Page& p) {
        Ink k;
        for (int y = 0; y < p.h && k.row < 0; ++y)
            for (int x = 0; x < p.w; ++x)
                if (p.dark(x, y)) {
                    k.row = y + 2;  // a little inside the picture
                    break;
                }
        if (k.row < 0 || k.row >= p.h) return k;
        for (int x = 0; x < p.w; ++x)
            if (p.dark(x, k.row)) {
                if (k.start < 0) k.start = x;
                k.last = x;
            }
        k.run = 0;
        for (int x = k.start; x < p.w && p.dark(x, k.row); ++x) ++k.run;
        return k;
    };
    Ink one1 = ink(a), two2 = ink(b);
    ASSERT_GE(one1.row, 0);
    ASSERT_GE(two2.row, 0);
    // Zoom 1: scaled to the page width, both black bars on the page.
    EXPECT_GT(one1.last, a.w * 85 / 100);
    // In the picture the bars' outer edges are 700 pixels apart and a bar is about 20 wide, a
    // ratio near 35. Asking for more than 20 leaves room for rounding at 20 dots per inch and
    // still proves that the two bars are separate.
    EXPECT_GT(one1.last - one1.start, one1.run * 20);
    // Zoom 2: twice the natural size (the 20-dot bar at 72 per inch is 0.56 inch, 11 dots at
    // 20 per inch), cut at the page: the right bar is off it.
    EXPECT_NEAR(two2.run, 11, 2);
    EXPECT_GT(two2.run, 2 * one1.run);
    // The last dark pixel lies in or right beside the first run, so the row holds no second bar.
    EXPECT_LT(two2.last, two2.start + two2.run + 1);
    // The screen layout is back after printing.
    EXPECT_EQ(state().printFlag, 0);
    EXPECT_EQ(state().zoom, 2);
    // A close posted as a job starts leaves the job whole and closes the instance after it.
    PostMessage(viewer, VVM_CLOSEINSTANCE, 0, 0);
    EXPECT_EQ(printTo(h.dir + "/three.pdf"), 1);
    // Only here is the posted close dispatched. The instance then goes, and the viewed copy is
    // deleted with it although the window still exists.
    pump();
    EXPECT_EQ(state().instance, nullptr);
    EXPECT_FALSE(fs::exists(h.dir + "/w.bmp"));
}

TEST_F(VelkTest, SavingNotifyAndFailures) {
    std::string p = h.copy("p.bmp", "save.bmp");
    ASSERT_EQ(open(p), 1);
    auto save = h.proc<VIEWERSAVETOFILEPROC>(QVVELK_VELKSAVETOFILE);
    char to[QVUTIL_MAXPATH];
    std::snprintf(to, sizeof to, "%s/saved-copy.bmp", h.dir.c_str());
    EXPECT_EQ(save(viewer, to), 1);
    EXPECT_EQ(fs::file_size(to), fs::file_size(h.dir + "/p.bmp"));
    char same[QVUTIL_MAXPATH];
    std::snprintf(same, sizeof same, "%s", p.c_str());
    for (char* c = same; *c; ++c) *c = char(toupper(*c));  // the same file in other letters
    std::snprintf(same, sizeof same, "%s", p.c_str());
    EXPECT_EQ(save(viewer, same), 0);
    // The buffer works both ways: passed empty, it comes back holding the path of the shown file,
    // so it must have room for a full path.
    char empty[QVUTIL_MAXPATH] = {};
    EXPECT_EQ(save(viewer, empty), 1);
    EXPECT_EQ(std::string(empty), p);
    EXPECT_EQ(save(viewer, nullptr), 0);
    // `main` is a real window but not a viewer. The calls with it must fail and leave a report,
    // not just return quietly.
    EXPECT_EQ(save(main, to), 0);
    auto notify = h.proc<VELKSETNOTIFYWINDOWPROC>(QVVELK_VELKSETNOTIFYWINDOW);
    EXPECT_EQ(notify(viewer, nullptr, "x"), 0);
    EXPECT_EQ(notify(viewer, main, "Attachment p.bmp"), 1);
    EXPECT_EQ(notify(main, main, "x"), 0);
    // Printing without a viewer prints nothing and says so.
    EXPECT_EQ(h.proc<VELKPRINTPROC>(QVVELK_VELKPRINT)(main, nullptr), 0);
    EXPECT_EQ(h.proc<VELKOPENFILEPROC>(QVVELK_VELKOPENFILE)(0, p.c_str(), main), 0);
    auto r = h.reports();
    // Each expected report is searched for anywhere in the list, so neither the order of the calls
    // nor additional reports matter.
    for (const char* line : {"qvvelk 1014", "qvvelk 1010", "qvvelk 1058", "qvvelk 438", "qvvelk 474"})
        EXPECT_NE(std::find(r.begin(), r.end(), line), r.end()) << line;
    // The clipboard copy runs through the instance.
    EXPECT_NE(h.proc<VELKTOCLIPBOARDPROC>(QVVELK_VELKTOCLIPBOARD)(viewer), 0);
    EXPECT_EQ(h.proc<VELKTOCLIPBOARDPROC>(QVVELK_VELKTOCLIPBOARD)(main), 0);
}

TEST_F(VelkTest, DirtyTestHostProcedureAndClosing) {
    std::string p = h.copy("p.bmp", "dirty.bmp");
    ASSERT_EQ(open(p), 1);
    auto dirty = h.proc<VELKDIRTYPROC>(QVVELK_VELKDIRTY);
    EXPECT_FALSE(dirty(viewer));
    EXPECT_EQ(SendMessage(viewer, VVM_SETCHANGED, 1, 0), 1);
    EXPECT_EQ(state().changed, 1);
    EXPECT_FALSE(dirty(viewer));  // no OLE file shown: never dirty
    EXPECT_EQ(SendMessage(viewer, VVM_QUERYDIRTY, 0, 0), 0);
    // The host procedure: services answered with NULL slots; a deletion posted as a close.
    auto callback = h.proc<VLONG (*)(VLONG, SHORT, VLONG, VLONG)>(QVVELK_VELKCALLBACK);
    // The list of ids ends with 0, so three entries ask for two services and two slots are enough.
    // The slots start with non-null values, so the nulls checked below must have been written by
    // the callback.
    WORD ids[3] = {3, 7, 0};
    FARPROC slots[2] = {reinterpret_cast<FARPROC>(1), reinterpret_cast<FARPROC>(2)};
    VLONG instance = reinterpret_cast<VLONG>(state().instance);
    EXPECT_EQ(callback(instance, -22, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(slots)), 1);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(callback(instance, -1, 0, 0), 1);
    // The callback has returned and the instance still stands; pump() carries out the close and
    // deletes the file. The window survives this, but no longer answers the probe.
    EXPECT_NE(state().instance, nullptr);
    pump();
    EXPECT_EQ(state().instance, nullptr);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(SendMessage(viewer, VVM_PROBE, 0, 0), 0);
    EXPECT_FALSE(dirty(viewer));
}

TEST_F(VelkTest, OneSharedSessionAndANewOneAfterCleanUp) {
    HWND second = make(200, 100);
    ASSERT_EQ(open(h.copy("p.bmp", "one.bmp")), 1);
    ASSERT_EQ(open(h.copy("p.bmp", "two.bmp"), second), 1);
    EXPECT_EQ(state().session, state(second).session);
    DestroyWindow(second);
    DestroyWindow(viewer);
    // Both viewers are destroyed before the clean-up. The new session is only checked for being
    // there: comparing it with the old pointer would prove nothing, since the address may be used
    // again.
    h.proc<VELKCLEANUPPROC>(QVVELK_VELKCLEANUP)();
    viewer = make(300, 200);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(open(h.copy("p.bmp", "three.bmp")), 1);
    EXPECT_NE(state().session, nullptr);
    // The temporary viewer window of the client.
    HWND tmp = h.proc<VELKGETTMPSESSIONPROC>(QVVELK_VELKGETTMPSESSION)(main);
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(GetParent(tmp), main);
    // Only the upper word is compared. The low word of a window style holds bits that each window
    // class defines for itself.
    EXPECT_EQ(DWORD(GetWindowLong(tmp, GWL_STYLE)) & 0xFFFF0000u, 0x40A10000u);
    DestroyWindow(tmp);
    // One round of the message pump: a posted message dispatched, then 0 after WM_QUIT.
    auto dispatch = h.proc<VELKDISPATCHPROC>(QVVELK_VELKDISPATCH);
    // Posted, not sent, so that a message is waiting in the queue when the pump routine runs; the
    // changed flag shows that it was really dispatched.
    PostMessage(viewer, VVM_SETCHANGED, 1, 0);
    EXPECT_EQ(dispatch(0, 0), 1);
    EXPECT_EQ(state().changed, 1);
    PostQuitMessage(0);
    EXPECT_EQ(dispatch(0, 0), 0);
    EXPECT_EQ(h.proc<WORD (*)(WORD, WORD)>(QVVELK_VELKABORT)(0, 0), 1);
}

// ---- OLE 1 files through a scripted server -------------------------------------------------

std::vector<uint8_t> solidDib(uint8_t b, uint8_t g, uint8_t r) {
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof hd;
    hd.biWidth = 2;
    hd.biHeight = 2;
    hd.biPlanes = 1;
    hd.biBitCount = 24;
    // DIB rows are padded to a multiple of four bytes: two pixels of three bytes take 6, padded to
    // 8, and two rows take 16. The padding keeps the zeros set here.
    std::vector<uint8_t> out(sizeof hd + 16, 0);
    std::memcpy(out.data(), &hd, sizeof hd);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 2; ++x) {
            // The pixels follow the header directly, and each is stored as blue, green, red. With
            // 8 bytes per row, pixel 1 of row 1 starts at 8 + 3 = 11 past the header.
            out[sizeof hd + row * 8 + x * 3] = b;
            out[sizeof hd + row * 8 + x * 3 + 1] = g;
            out[sizeof hd + row * 8 + x * 3 + 2] = r;
        }
    return out;
}

// Adds a scripted OLE 1 server for .pnt files and a client window to the basic fixture. The
// server's activations, the message boxes and the client's messages are recorded in vectors, which
// the tests then compare.
class VelkOleTest : public VelkTest {
protected:
    std::vector<UINT> verbs;
    std::vector<std::string> boxes;
    std::vector<UINT> clientMessages;
    std::string ini = h.dir + "/qvFilter.ini";
    // clientProc is a plain static callback without access to the fixture, so it finds the running
    // test through this pointer. It is null between tests, which the callback checks for.
    static VelkOleTest* current;
    static LRESULT clientProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if ((msg == QVM_DISABLECLIENT || msg == QVM_ENABLECLIENT) && current) current->clientMessages.push_back(msg);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    HWND client = nullptr;
    void SetUp() override {
        VelkTest::SetUp();
        current = this;
        // A session made after the OLE 1 server is in the registration database.
        DestroyWindow(viewer);
        h.proc<VELKCLEANUPPROC>(QVVELK_VELKCLEANUP)();
        RegSetValue(HKEY_CLASSES_ROOT, "PaintDoc", REG_SZ, "Paint Document", 14);
        RegSetValue(HKEY_CLASSES_ROOT, "PaintDoc\\protocol\\StdFileEditing\\server", REG_SZ, "paint.exe", 9);
        // This links the extension to the server class. The viewer goes from ".pnt" to "PaintDoc",
        // the name that the tests then put under OLE Method and OLE Verb.
        RegSetValue(HKEY_CLASSES_ROOT, ".pnt", REG_SZ, "PaintDoc", 8);
        Ole1ServerScript script;
        // The script ignores the path and document it is given and hands out the same small object
        // each time, so the contents of a .pnt file play no part in what is shown.
        script.openFile = [](const std::string&, const std::string&, ole1::ObjectForm& f) {
            f.native = {1, 2, 3};
            f.presentation = ole1::DibPresentation(solidDib(255, 0, 0), 2540, 1270);
            return OLESTATUS(OLE_OK);
        };
        script.onActivate = [this](LPOLEOBJECT, UINT verb) { verbs.push_back(verb); };
        Ole1RegisterServer("PaintDoc", script);
        WNDCLASS wc{};
        wc.lpfnWndProc = clientProc;
        wc.lpszClassName = "VelkTestClient";
        RegisterClass(&wc);
        client = CreateWindow("VelkTestClient", "client", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
        // Names the window that counts as the client; it is the one disabled while a server works.
        // TearDown takes it back before the window is destroyed.
        h.utilProc<QVUTILHOSTSETMAINWINDOWPROC>("QVUTILHOSTSETMAINWINDOW")(client);
        // Answers each box with OK so that no test waits for a user, and keeps the text as
        // "caption: text".
        WinSetMessageBoxHook([this](HWND, LPCSTR text, LPCSTR caption, UINT) {
            boxes.push_back(std::string(caption) + ": " + text);
            return IDOK;
        });
        viewer = make(300, 200);
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override {
        WinSetMessageBoxHook(nullptr);
        // The viewer goes while the server is still registered, and the servers are reset only
        // after that. The base TearDown then finds no viewer left and removes just the main
        // window.
        if (IsWindow(viewer)) DestroyWindow(viewer);
        h.utilProc<QVUTILHOSTSETMAINWINDOWPROC>("QVUTILHOSTSETMAINWINDOW")(nullptr);
        DestroyWindow(client);
        Ole1ResetServers();
        WritePrivateProfileString("OLE Method", nullptr, nullptr, ini.c_str());
        WritePrivateProfileString("OLE Verb", nullptr, nullptr, ini.c_str());
        RegDeleteKey(HKEY_CLASSES_ROOT, ".pnt");
        RegDeleteKey(HKEY_CLASSES_ROOT, "PaintDoc");
        current = nullptr;
        VelkTest::TearDown();
    }
    std::string pnt(const char* name) {
        std::string p = h.dir + "/" + name;
        std::ofstream(p, std::ios::binary) << "PNT1";
        return p;
    }
    // Answers null unless exactly one object is alive, so a test cannot change or close the wrong
    // one by mistake.
    static LPOLEOBJECT onlyObject() {
        auto live = Ole1LiveObjects();
        return live.size() == 1 ? live[0] : nullptr;
    }
};
VelkOleTest* VelkOleTest::current = nullptr;
constexpr SHORT kBeginWait = -42, kEndWait = -43;  // host codes around an OLE 1 wait

TEST_F(VelkOleTest, AServerClassIsUsedOnlyWhenNamedUnderOleMethod) {
    // Registered for .pnt, but qvFilter.ini names no method: no object server starts.
    EXPECT_EQ(open(pnt("a.pnt")), 0);
    EXPECT_EQ(state().ole, 0);
    EXPECT_TRUE(verbs.empty());
    WritePrivateProfileString("OLE Method", "PaintDoc", "TEXT", ini.c_str());
    HWND second = make(300, 200);
    EXPECT_EQ(open(pnt("b.pnt"), second), 0);  // the client shows it as text
    // The flag shows that the class was found under OLE Method, even though TEXT made the open
    // answer 0. Without an entry, as above, it stays 0.
    EXPECT_EQ(state(second).ole, 1);
    DestroyWindow(second);
}

TEST_F(VelkOleTest, EmbeddedObjectIsShownOpenedOnceWarnedAndNeverDirty) {
    WritePrivateProfileString("OLE Method", "PaintDoc", "embedding", ini.c_str());
    std::string p = pnt("e.pnt");
    ASSERT_EQ(open(p), 1);
    QVVELKSTATE s = state();
    EXPECT_EQ(s.ole, 1);
    EXPECT_EQ(s.embedding, 1);
    // No OLE Verb is set here, which gives verb 0; the link test sets "secondary" and gets 1.
    EXPECT_EQ(s.verb, 0);
    EXPECT_STREQ(s.oleClass, "PaintDoc");
    EXPECT_GT(s.contentWidth, 0);
    SendMessage(viewer, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(state().open, 1);
    ASSERT_EQ(verbs.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Pellora Viewer: Pellora will not save changes in embedded object.");
    LPOLEOBJECT o = onlyObject();
    ASSERT_NE(o, nullptr);
    // The server really changes the object, and the viewer must still not be dirty: an embedded
    // object's changes are not saved, as the box has just said. The same change to a link does
    // make it dirty.
    EXPECT_TRUE(Ole1ServerChange(o, {9, 9}, ole1::DibPresentation(solidDib(0, 255, 0), 2540, 1270)));
    EXPECT_FALSE(h.proc<VELKDIRTYPROC>(QVVELK_VELKDIRTY)(viewer));
    EXPECT_TRUE(Ole1ServerNotify(o, OLE_CLOSED));
    pump();
    EXPECT_EQ(state().open, 0);
    EXPECT_FALSE(h.proc<VELKDIRTYPROC>(QVVELK_VELKDIRTY)(viewer));
    // Opened again: the note is not shown a second time.
    SendMessage(viewer, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(verbs.size(), 2u);
}

TEST_F(VelkOleTest, LinkBecomesDirtyAfterTheServerChangedIt) {
    WritePrivateProfileString("OLE Method", "PaintDoc", "LINKING", ini.c_str());
    WritePrivateProfileString("OLE Verb", "PaintDoc", "secondary", ini.c_str());
    ASSERT_EQ(open(pnt("l.pnt")), 1);
    QVVELKSTATE s = state();
    EXPECT_EQ(s.ole, 1);
    EXPECT_EQ(s.embedding, 0);
    EXPECT_EQ(s.verb, 1);
    auto dirty = h.proc<VELKDIRTYPROC>(QVVELK_VELKDIRTY);
    EXPECT_FALSE(dirty(viewer));  // never opened
    SendMessage(viewer, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
    ASSERT_EQ(verbs.size(), 1u);
    EXPECT_EQ(verbs[0], 1u);
    EXPECT_TRUE(boxes.empty());  // no note for a link
    EXPECT_FALSE(dirty(viewer));
    LPOLEOBJECT o = onlyObject();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(Ole1ServerChange(o, {7}, ole1::DibPresentation(solidDib(0, 0, 255), 2540, 1270)));
    // Dirty takes both steps: opening the link was not enough, and only the server's change turns
    // the answer. VVM_QUERYDIRTY must give the same answer as the export.
    EXPECT_TRUE(dirty(viewer));
    EXPECT_EQ(SendMessage(viewer, VVM_QUERYDIRTY, 0, 0), 1);
}

TEST_F(VelkOleTest, TheClientIsDisabledWhileTheServerWorksAndWarnedAfterThirtySeconds) {
    WritePrivateProfileString("OLE Method", "PaintDoc", "LINKING", ini.c_str());
    ASSERT_EQ(open(pnt("w.pnt")), 1);
    auto callback = h.proc<VLONG (*)(VLONG, SHORT, VLONG, VLONG)>(QVVELK_VELKCALLBACK);
    VLONG inst = reinterpret_cast<VLONG>(state().instance);
    // The manual clock must run before the wait begins, so that the start of the wait and the
    // later checks are measured on the same clock.
    WinUseManualClock(1000, 0);
    clientMessages.clear();
    callback(inst, kBeginWait, 0, 0);
    EXPECT_EQ(state().clientDisabled, 1);
    EXPECT_FALSE(IsWindowEnabled(client));
    ASSERT_EQ(clientMessages.size(), 1u);
    EXPECT_EQ(clientMessages[0], UINT(QVM_DISABLECLIENT));
    WinAdvanceClock(30000);
    // The timer message is sent by hand to have each check at an exact time. At 30000 ms the limit
    // is reached but not passed; one millisecond more brings the warning.
    SendMessage(viewer, WM_TIMER, 1, 0);
    EXPECT_TRUE(boxes.empty());  // not more than 30 seconds yet
    WinAdvanceClock(1);
    SendMessage(viewer, WM_TIMER, 1, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Pellora Viewer: Previous OLE instance is still running, Please close it first.");
    EXPECT_EQ(state().warned, 1);
    // The warning restarts the measured wait, so a timer message at the same clock time finds
    // nothing elapsed and shows no second box.
    SendMessage(viewer, WM_TIMER, 1, 0);
    EXPECT_EQ(boxes.size(), 1u);  // the wait started again
    callback(inst, kEndWait, 0, 0);
    EXPECT_EQ(state().clientDisabled, 0);
    EXPECT_TRUE(IsWindowEnabled(client));
    EXPECT_EQ(clientMessages.back(), UINT(QVM_ENABLECLIENT));
    WinAdvanceClock(60000);
    SendMessage(viewer, WM_TIMER, 1, 0);
    EXPECT_EQ(boxes.size(), 1u);  // no wait, no warning
    // Closing the instance enables a disabled client.
    callback(inst, kBeginWait, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(client));
    // Sent, not posted, so the close is complete on return. The wait was never ended by kEndWait,
    // and the close alone has to give the client back.
    SendMessage(viewer, VVM_CLOSEINSTANCE, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(client));
    // Later tests in the process must not run on a stopped clock.
    WinUseRealClock();
}

}  // namespace
