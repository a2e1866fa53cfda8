// QVPRINT through its export table: the printer records and DCs, jobs under the progress
// dialog (quiet jobs, Cancel, a second job inside the first, the meter, WM_QUIT), and a
// two-page job printed through the page and document wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "qvprint/qvprint.h"
#include "qvutil/qvutil.h"
#include "sandbox.h"
#include "utilreports.h"

using namespace rulefix;
namespace fs = std::filesystem;

namespace {

// Created on first use and never deleted, so it outlasts the tests and no destructor runs at exit
// in an uncertain order.
ClientSandbox& sandbox() {
    static auto* s = new ClientSandbox("qvprint");
    return *s;
}

// Binds the libraries' exports by ordinal. Members are initialised in the order of their
// declaration, so the two libraries must stay above the procedure pointers, whose initialisers
// read lib.h.
struct Print {
    Library lib{"QVPRINT.DLL"};
    Library util{"QVUTIL.DLL"};
    // Gives null when the library isn't loaded, so building a Print doesn't fail by itself; the
    // fixture's SetUp checks some of the pointers before a test uses them.
    template <typename F>
    F at(WORD o) const { return lib.h ? WinProcAs<F>(GetProcAddress(lib.h, MAKEINTRESOURCE(o))) : nullptr; }
    PRNPRINTERINITPROC init = at<PRNPRINTERINITPROC>(QVPRINT_PRINTERINIT);
    PRNPRINTERSETUPPROC setup = at<PRNPRINTERSETUPPROC>(QVPRINT_PRINTERSETUP);
    PRNPRINTERDCPROC printerDC = at<PRNPRINTERDCPROC>(QVPRINT_PRINTERDC);
    PRNGETPRINTERDESCPROC desc = at<PRNGETPRINTERDESCPROC>(QVPRINT_GETPRINTERDESC);
    PRNPROGRESSBEGINPROC begin = at<PRNPROGRESSBEGINPROC>(QVPRINT_PROGRESSBEGIN);
    PRNPROGRESSENDPROC end = at<PRNPROGRESSENDPROC>(QVPRINT_PROGRESSEND);
    PRNPROGRESSUPDATEPROC update = at<PRNPROGRESSUPDATEPROC>(QVPRINT_PROGRESSUPDATE);
    PRNUPDATESTATUSMETERPROC meter = at<PRNUPDATESTATUSMETERPROC>(QVPRINT_UPDATESTATUSMETER);
    PRNABORTPROCPROC abort = at<PRNABORTPROCPROC>(QVPRINT_ABORTPROC);
    PRNPRINTPROCPROC printProc = at<PRNPRINTPROCPROC>(QVPRINT_PRINTPROC);
    PRNISPRINTABORTEDPROC aborted = at<PRNISPRINTABORTEDPROC>(QVPRINT_ISPRINTABORTED);
    PRNISPROGRESSRUNNINGPROC running = at<PRNISPROGRESSRUNNINGPROC>(QVPRINT_ISPROGRESSRUNNING);
    QVSTARTPAGEPROC startPage = at<QVSTARTPAGEPROC>(QVPRINT_STARTPAGE);
    QVENDPAGEPROC endPage = at<QVENDPAGEPROC>(QVPRINT_ENDPAGE);
    QVSTARTDOCPROC startDoc = at<QVSTARTDOCPROC>(QVPRINT_STARTDOC);
    QVENDDOCPROC endDoc = at<QVENDDOCPROC>(QVPRINT_ENDDOC);
    QVPREPAREPRINTPROC prepare = at<QVPREPAREPRINTPROC>(QVPRINT_PREPAREPRINT);
    QVENDPRINTPROC endPrint = at<QVENDPRINTPROC>(QVPRINT_ENDPRINT);
    QVISPRINTDCOPENPROC dcOpen = at<QVISPRINTDCOPENPROC>(QVPRINT_ISPRINTDCOPEN);

    template <typename F>
    F utilAt(WORD o) const { return WinProcAs<F>(GetProcAddress(util.h, MAKEINTRESOURCE(o))); }
    // All settings here are in class 0. Index 1 holds the saved DEVMODE and index 2 the encoded
    // printer names.
    void writeSetting(WORD index, const std::vector<uint8_t>& b) const {
        utilAt<UTILWRITESETTINGPROC>(QVUTIL_WRITESETTING)(0, index, b.data(), static_cast<WORD>(b.size()));
    }
    // An absent setting gives nullopt. The handle from a successful read belongs to the caller, so
    // the bytes are copied while it is locked, and it is then unlocked and freed.
    std::optional<std::vector<uint8_t>> setting(WORD index) const {
        HGLOBAL h = nullptr;
        WORD n = 0;
        if (!utilAt<UTILREADSETTINGPROC>(QVUTIL_READSETTING)(0, index, &h, &n)) return std::nullopt;
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        std::vector<uint8_t> v(p, p + n);
        GlobalUnlock(h);
        GlobalFree(h);
        return v;
    }
    void deleteSetting(WORD index) const { utilAt<UTILDELETESETTINGPROC>(QVUTIL_DELETESETTING)(0, index); }
    UtilReports kept;
    WORD reports() const { return kept.count(); }
    QVUTILREPORT lastReport() const { return kept.last(); }
};

// A dialog name may be an integer resource packed into the pointer. That has to be ruled out
// before strcmp, which would otherwise read from a number as if it were an address.
bool isProgress(LPCSTR name) { return name && !IS_INTRESOURCE(name) && strcmp(name, QVPRINT_DLG_PROGRESS) == 0; }

// Longer text is cut to 511 characters by the buffer, so length checks made through this helper
// only mean something below that.
std::string itemText(HWND d, int id) {
    char buf[512];
    GetDlgItemText(d, id, buf, sizeof buf);
    return buf;
}

// Gives each test the same start: a fresh QVUTIL.INI, no saved printer, no PRINTERS.INI and no
// dialog hook. The member p is built with the fixture, so the libraries are already loaded when
// SetUp runs.
class PrintTest : public ::testing::Test {
protected:
    Print p;
    std::string pictures = "pictures";
    void SetUp() override {
        sandbox();
        ASSERT_TRUE(p.begin && p.printerDC && p.endDoc && p.dcOpen);
        // The INI file names the user directory where the settings are kept, so it is written
        // before the two deletions. The stream is a temporary and closes at the end of this
        // statement, so the file is complete by then.
        std::ofstream(sandbox().root.file("QVUTIL.INI")) << "[Directories]\nUser=" << sandbox().user
                                                          << "\nProgram=" << sandbox().root.path
                                                          << "\n[Display]\nWhiteBackground=0\n";
        p.deleteSetting(1);
        p.deleteSetting(2);
        fs::remove(sandbox().root.file("PRINTERS.INI"));
        fs::create_directories(pictures);
        WinSetDialogHook(nullptr);
    }
    // Hooks capture locals of the test body by reference. They must be gone before another test
    // opens a dialog, also when an ASSERT left the body early.
    void TearDown() override { WinSetDialogHook(nullptr); }
    // The braces zero the whole block, so the dialog handle, result, stop flag and percentage
    // start at 0 and a test sets only what it needs.
    PRNPROGRESS block(WORD caption, WORD number, WORD flags, PRNCALLBACK cb, LPARAM arg) {
        PRNPROGRESS b{};
        b.wCaption = caption;
        b.wNumber = number;
        b.wFlags = flags;
        b.lpfnCallback = cb;
        b.lArgument = arg;
        return b;
    }
    void saveNames(const char* driver, const char* device, const char* port) {
        p.writeSetting(2, qvprint::EncodeDevNames({driver, device, port, 0}));
    }
};

TEST(PrintRecords, DevNamesBytesAndBadRecords) {
    auto r = qvprint::EncodeDevNames({"PSCRIPT", "PostScript Printer", "LPT1:", 1});
    // Four little-endian words come first: the offsets of driver, device and port, then the
    // default flag. The names start at 8; "PSCRIPT" with its zero takes 8 bytes, so the device is
    // at 16; "PostScript Printer" takes 19, so the port is at 35.
    const uint8_t golden[] = {8, 0, 16, 0, 35, 0, 1, 0, 'P', 'S', 'C', 'R', 'I', 'P', 'T', 0};
    // The 11 extra bytes are the header's 8 and one closing zero for each of the three names,
    // which makes 41 in all.
    ASSERT_EQ(r.size(), 7u + 18 + 5 + 11);  // the three names + 11
    EXPECT_TRUE(std::equal(std::begin(golden), std::end(golden), r.begin()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[35])), "LPT1:");
    auto back = qvprint::DecodeDevNames(r.data(), r.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->device, "PostScript Printer");
    EXPECT_EQ(back->isDefault, 1);
    EXPECT_FALSE(qvprint::DecodeDevNames(r.data(), r.size() - 1));  // the port's zero is cut off
    auto bad = r;
    // Byte 2 is the low byte of the device offset; 200 points past the 41 bytes and must be
    // refused.
    bad[2] = 200;
    EXPECT_FALSE(qvprint::DecodeDevNames(bad.data(), bad.size()));
    // Seven bytes are one short of the header, so not even the offsets can be read.
    EXPECT_FALSE(qvprint::DecodeDevNames(r.data(), 7));
    uint8_t dm[68] = {};
    // The driver version follows the 32-byte device name and the 2-byte spec version, so it is at
    // offset 34, low byte first: 00 03 reads as 0x0300. A length of 35 holds only half of it and
    // gives no version.
    dm[34] = 0x00;
    dm[35] = 0x03;
    EXPECT_EQ(qvprint::DevModeDriverVersion(dm, sizeof dm), 0x0300);
    EXPECT_FALSE(qvprint::DevModeDriverVersion(dm, 35));
}

// Builds a saved landscape DEVMODE of the given driver version. It starts zeroed because the tests
// compare all its bytes, so unset fields must be the same on every call.
std::vector<uint8_t> devmode(WORD version) {
    DEVMODE dm{};
    lstrcpyn(dm.dmDeviceName, "PostScript Printer", CCHDEVICENAME);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmDriverVersion = version;
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    auto* b = reinterpret_cast<uint8_t*>(&dm);
    return {b, b + sizeof dm};
}

TEST_F(PrintTest, ADevModeOfAnotherDriverVersionIsDroppedBeforeSetup) {
    // DriverVersion is decimal here: 768 is 0x0300, the version that the first case saves.
    std::ofstream(sandbox().root.file("PRINTERS.INI"))
        << "[Printers]\nPostScript Printer=PSCRIPT,LPT1:\n[PostScript Printer]\nResolution=300\nDriverVersion=768\n";
    struct Case { const char* what; const char* driver; WORD version; bool setupShown; bool kept; };
    // Only the first case may keep the saved DEVMODE without a dialog. The second differs in
    // version; the last two have the right version but a driver name containing a path, which must
    // lead to the setup as well.
    for (const Case& c : std::vector<Case>{{"same version", "PSCRIPT", 0x0300, false, true},
                                           {"other version", "PSCRIPT", 0x0200, true, false},
                                           {"driver with a path", "..\\PSCRIPT", 0x0300, true, false},
                                           {"driver with a directory", "/tmp/PSCRIPT", 0x0300, true, false}}) {
        saveNames(c.driver, "PostScript Printer", "LPT1:");
        p.writeSetting(1, devmode(c.version));
        int setups = 0;
        // This hook only counts Print Setup dialogs and doesn't close them, so the dialog's
        // default answer decides what is saved.
        WinSetDialogHook([&](HWND d, LPCSTR) {
            char title[64];
            GetWindowText(d, title, sizeof title);
            setups += strcmp(title, "Print Setup") == 0;
        });
        HDC dc = p.printerDC(nullptr);
        EXPECT_EQ(setups, c.setupShown ? 1 : 0) << c.what;
        // A kept DEVMODE is the saved one; a dropped one is gone or replaced by the driver's own.
        auto saved = p.setting(1);
        EXPECT_EQ(saved.has_value() && *saved == devmode(c.version), c.kept) << c.what;
        ASSERT_TRUE(dc) << c.what;  // the setup's printer, or the saved one
        // The printer's page is wider than high only if the saved landscape orientation really
        // reached the new DC.
        if (c.kept) { EXPECT_GT(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)) << "landscape"; }
        DeleteDC(dc);
    }
    // No saved printer: the setup gives one (the default printer) and saves it.
    p.deleteSetting(1);
    p.deleteSetting(2);
    HDC dc = p.printerDC(nullptr);
    ASSERT_TRUE(dc);
    DeleteDC(dc);
    auto names = p.setting(2);
    ASSERT_TRUE(names);
    EXPECT_EQ(qvprint::DecodeDevNames(names->data(), names->size())->device, "PostScript Printer");
    char desc[QVPRINT_DESCSIZE] = "";
    p.desc(desc);
    EXPECT_STREQ(desc, "PostScript Printer on LPT1:");
    // A cancelled setup gives no DC.
    p.deleteSetting(2);
    // Ending the setup with 0 is how the dialog reports Cancel.
    WinSetDialogHook([](HWND d, LPCSTR) { EndDialog(d, 0); });
    EXPECT_EQ(p.printerDC(nullptr), nullptr);
}

TEST_F(PrintTest, KeptDcAndMisuse) {
    saveNames("PSCRIPT", "PostScript Printer", "LPT1:");
    WORD n = p.reports();
    // Ending a print with no DC open still answers 1, but leaves one report.
    EXPECT_EQ(p.endPrint(), 1);
    EXPECT_EQ(p.reports(), n + 1);
    EXPECT_STREQ(p.lastReport().module, "qvprint");
    ASSERT_TRUE(p.prepare(nullptr));
    HDC kept = p.dcOpen();
    ASSERT_TRUE(kept);
    // While a DC is kept, asking for a printer DC gives the same handle and no new one. A second
    // prepare is refused until endPrint has closed the kept DC.
    EXPECT_EQ(p.printerDC(nullptr), kept);
    EXPECT_FALSE(p.prepare(nullptr));
    EXPECT_EQ(p.endPrint(), 1);
    EXPECT_EQ(p.dcOpen(), nullptr);
    n = p.reports();
    // Each of the three calls with null must add exactly one report, hence n + 3 below; the last
    // one is startDoc's.
    p.end(nullptr);
    EXPECT_EQ(p.begin(nullptr), 0);
    EXPECT_EQ(p.startDoc(nullptr, nullptr), SP_ERROR);
    EXPECT_EQ(p.reports(), n + 3);
    EXPECT_STREQ(p.lastReport().module, "qvprog");
    EXPECT_EQ(p.lastReport().code, QVERR_FAILURE);
}

// Lets a lambda with captures serve as the job's callback. The library passes on only an LPARAM,
// so that carries the address of this struct, which must live until begin or printProc returns.
struct Job {
    Print* p;
    PRNPROGRESS* b;
    std::function<WORD(Job&)> body;
};
WORD runJob(LPARAM a) {
    auto* j = reinterpret_cast<Job*>(a);
    return j->body(*j);
}

// Counts the runs of callbacks. It outlives a single test, so each user sets it to 0 first.
int g_calls = 0;
WORD countAndFinish(LPARAM) {
    ++g_calls;
    return 1;
}

TEST_F(PrintTest, QuietJobsAndFlag0x10) {
    struct Case { WORD caption, number, flags; bool dialog; };
    // A job stays quiet only in the first case: caption 2002, number 1, no flags. Each of the
    // others changes one thing (the PRN_DIALOG flag, the caption, the confirmation bit or the
    // number), and that alone brings the dialog.
    for (Case c : {Case{2002, 1, 0, false}, Case{2002, 1, PRN_DIALOG, true}, Case{2001, 1, 0, true},
                   Case{2002 | PRN_CONFIRM, 1, 0, true}, Case{2002, 2, 0, true}}) {
        int dialogs = 0;
        g_calls = 0;
        PRNPROGRESS b = block(c.caption, c.number, c.flags, runJob, 0);
        Job j{&p, &b, [&](Job& j) -> WORD {
                  dialogs += j.p->running();
                  ++g_calls;
                  return 1;
              }};
        // The job needs the block's address and the block needs the job's, so this link can only
        // be made once both exist.
        b.lArgument = reinterpret_cast<LPARAM>(&j);
        WORD r = p.begin(&b);
        EXPECT_EQ(dialogs, c.dialog ? 1 : 0) << c.caption << " " << c.flags;
        EXPECT_EQ(g_calls, 1) << c.caption;  // confirmation style: the default answer presses OK
        EXPECT_EQ(b.wResult, 1);
        // The return value is checked only for quiet jobs; for the others the callback's answer is
        // read from wResult above.
        if (!c.dialog) { EXPECT_EQ(r, 1); }
        EXPECT_FALSE(p.running());
    }
}

TEST_F(PrintTest, CancelStopsTheJob) {
    PRNPROGRESS b = block(2001, 3, PRN_METER, runJob, 0);
    bool stopped = false, abortSaysStop = false;
    Job j{&p, &b, [&](Job& j) -> WORD {
              EXPECT_TRUE(j.p->running());
              EXPECT_FALSE(j.p->aborted());
              EXPECT_EQ(j.p->update(j.b), 0);
              EXPECT_TRUE(j.p->abort(nullptr, 0));
              WinDlgClick(j.b->hDlg, IDCANCEL);
              // Before the click, update answered 0 and the abort procedure TRUE, which means go
              // on. After it, update answers 1 and the abort procedure FALSE.
              stopped = j.p->update(j.b) == 1;
              abortSaysStop = !j.p->abort(nullptr, 0);
              return 1;
          }};
    b.lArgument = reinterpret_cast<LPARAM>(&j);
    p.begin(&b);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(b.wStop, 1);
    EXPECT_TRUE(abortSaysStop);
    // The cancelled state can still be read after the job, while the abort procedure is back to
    // TRUE because it only stops a running job.
    EXPECT_TRUE(p.aborted());
    EXPECT_TRUE(p.abort(nullptr, 0));  // no job runs any more
}

TEST_F(PrintTest, ACallbackReturning0LeavesTheDialogOpenWithOkDisabled) {
    PRNPROGRESS b = block(2001, 0, PRN_METER, [](LPARAM) -> WORD { return 0; }, 0);
    bool open = false, okDisabled = false, okHidden = false;
    std::string line;
    // The callback's 0 leaves the dialog waiting, so the hook looks at the controls and then
    // closes it. The 7 passed to EndDialog is what begin must return.
    WinSetDialogHook([&](HWND d, LPCSTR name) {
        if (!isProgress(name)) return;
        open = IsWindow(d) && p.running();
        okDisabled = !IsWindowEnabled(GetDlgItem(d, IDOK));
        okHidden = !IsWindowVisible(GetDlgItem(d, IDOK));
        line = itemText(d, PRN_ID_LINE);
        EndDialog(d, 7);
    });
    EXPECT_EQ(p.begin(&b), 7);
    EXPECT_TRUE(open);
    EXPECT_TRUE(okDisabled);
    EXPECT_TRUE(okHidden);
    // A block number of 0 is not printed, so the line ends after the caption text.
    EXPECT_EQ(line, "Printing page ");
    EXPECT_FALSE(p.running());
}

TEST_F(PrintTest, ASecondJobRunsInsideTheFirst) {
    PRNPROGRESS b = block(2001, 2, PRN_METER, runJob, 0);
    PRNPROGRESS inner = block(2001, 2, PRN_METER, countAndFinish, 0);
    WORD innerBegin = 0, innerPrint = 0;
    Job j{&p, &b, [&](Job& j) -> WORD {
              // Both ways of starting a job answer 1 for the inner block without calling its
              // callback, so g_calls stays 0. The inner block doesn't become the current one
              // either, and updating it has no effect.
              innerBegin = j.p->begin(&inner);
              innerPrint = j.p->printProc(&inner);
              EXPECT_EQ(j.p->update(&inner), 0);  // not the current block
              return 1;
          }};
    b.lArgument = reinterpret_cast<LPARAM>(&j);
    g_calls = 0;
    p.begin(&b);
    EXPECT_EQ(innerBegin, 1);
    EXPECT_EQ(innerPrint, 1);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(PrintTest, ThePumpGivesWmQuitBack) {
    PRNPROGRESS b = block(2001, 2, PRN_METER, runJob, 0);
    WORD stop = 0;
    Job j{&p, &b, [&](Job& j) -> WORD {
              // The quit message is queued while the job runs. The update that meets it must stop
              // the job, yet leave the message for the program's own loop.
              PostQuitMessage(3);
              stop = j.p->update(j.b);
              return 1;
          }};
    b.lArgument = reinterpret_cast<LPARAM>(&j);
    p.begin(&b);
    EXPECT_EQ(stop, 1);
    EXPECT_TRUE(p.aborted());
    MSG m;
    // PM_REMOVE also takes the message out of the queue, so later tests don't find a quit waiting.
    // Its wParam must still be the 3 given to PostQuitMessage.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(PrintTest, TheMeterAt50PercentOn200Pixels) {
    std::string longText(1000, 'd');
    PRNPROGRESS b = block(2001, 1, PRN_METER | PRN_DIALOG, runJob, 0);
    b.lpszDocument = longText.c_str();
    b.lpszLine2 = "PostScript Printer on LPT1:";
    b.wAppendString = 0;
    std::vector<COLORREF> top, middle;
    size_t documentLength = 0;
    Job j{&p, &b, [&](Job& j) -> WORD {
              HWND meter = GetDlgItem(j.b->hDlg, PRN_ID_METER);
              RECT rc;
              GetWindowRect(meter, &rc);
              // GetWindowRect gives screen coordinates, but SetWindowPos wants a child's position
              // relative to its parent, so the corner is converted and the meter stays in place
              // while it becomes 200 pixels wide.
              POINT at{rc.left, rc.top};
              ScreenToClient(j.b->hDlg, &at);
              SetWindowPos(meter, nullptr, at.x, at.y, 200, 16, SWP_NOZORDER | SWP_NOACTIVATE);
              // Paints what is pending at the new size first, so the pixels read later come from
              // the 50 percent update.
              UpdateWindow(j.b->hDlg);
              j.b->wPercent = 50;
              j.p->update(j.b);
              HDC dc = GetDC(meter);
              for (int x = 0; x < 200; ++x) {
                  // Row 0 is the meter's top edge and row 8 runs through its middle. At 50 percent
                  // of 200 pixels the done part covers columns 0 to 99.
                  top.push_back(GetPixel(dc, x, 0));
                  middle.push_back(GetPixel(dc, x, 8));
              }
              ReleaseDC(meter, dc);
              documentLength = itemText(j.b->hDlg, PRN_ID_DOCUMENT).size();
              WinSaveScreenPNG((pictures + "/qvprint_progress_50.png").c_str());
              return 1;
          }};
    b.lArgument = reinterpret_cast<LPARAM>(&j);
    p.begin(&b);
    // If the job never ran, the vectors are empty, and the indexing below must not be reached.
    ASSERT_EQ(top.size(), 200u);
    EXPECT_EQ(top[0], RGB(0, 0, 0));
    EXPECT_EQ(top[99], RGB(0, 0, 0));  // the done part's black top edge ends at 100 pixels
    EXPECT_EQ(top[100], GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(middle[10], RGB(192, 192, 192));
    EXPECT_EQ(middle[60], RGB(192, 192, 192));
    EXPECT_EQ(middle[150], GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(documentLength, QVPRINT_TEXTSIZE - 1u);  // the text was cut to its buffer
}

TEST_F(PrintTest, ATwoPageJobThroughTheWrappers) {
    for (const char* output : {"PDF", "PNG"}) {
        std::string file = sandbox().root.file(std::string("job.") + (strcmp(output, "PDF") == 0 ? "pdf" : "png"));
        std::ofstream(sandbox().root.file("PRINTERS.INI"))
            << "[Printers]\nTest Printer=PSCRIPT,FILE:\n[Test Printer]\nResolution=100\nPageWidth=850\nPageHeight=1100\n"
               "OffsetX=25\nOffsetY=25\nOutput=" << output << "\nFile=" << file << "\n";
        saveNames("PSCRIPT", "Test Printer", "FILE:");
        // The DC has to be opened before dcOpen can give it to the block below.
        ASSERT_TRUE(p.prepare(nullptr));
        PRNPROGRESS b = block(2001, 1, PRN_METER | PRN_DIALOG, runJob, 0);
        b.hPrinterDC = p.dcOpen();
        b.lpszDocument = "report.txt";
        std::vector<std::string> lines;
        Job j{&p, &b, [&](Job& j) -> WORD {
                  HDC dc = j.b->hPrinterDC;
                  EXPECT_GT(j.p->startDoc(dc, "report.txt"), 0);
                  for (WORD page = 1; page <= 2; ++page) {
                      // The number goes into the block before startPage, which writes it into the
                      // dialog's line; endPage then replaces that line. Reading it after both
                      // calls gives two entries per page, four in all.
                      j.b->wNumber = page;
                      EXPECT_EQ(j.p->startPage(dc, "report.txt"), 1);
                      lines.push_back(itemText(j.b->hDlg, PRN_ID_LINE));
                      HFONT f = CreateFont(-40, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
                      HGDIOBJ old = SelectObject(dc, f);
                      char text[64];
                      wsprintf(text, "Page %d of the report", page);
                      TextOut(dc, 50, 50, text, lstrlen(text));
                      Rectangle(dc, 50, 120, 750, 140);
                      // A font must not be deleted while it is selected, so the old one goes back
                      // into the DC first.
                      SelectObject(dc, old);
                      DeleteObject(f);
                      j.b->wPercent = static_cast<WORD>(page * 50);
                      // A stopped job leaves before its page is ended, and then the count of four
                      // lines below fails.
                      if (j.p->update(j.b)) return 1;
                      EXPECT_GT(j.p->endPage(dc), 0);
                      lines.push_back(itemText(j.b->hDlg, PRN_ID_LINE));
                  }
                  EXPECT_GT(j.p->endDoc(dc), 0);
                  return 1;
              }};
        b.lArgument = reinterpret_cast<LPARAM>(&j);
        p.printProc(&b);
        EXPECT_EQ(p.endPrint(), 1);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Printing page 1 ");
        EXPECT_EQ(lines[1], "Page sent to the printer");
        EXPECT_EQ(lines[2], "Printing page 2 ");
        if (strcmp(output, "PDF") == 0) {
            ASSERT_TRUE(fs::exists(file));
            // The page count is checked only where pdfinfo is installed, so the test doesn't
            // depend on the tool.
            if (system("which pdfinfo >/dev/null 2>&1") == 0) {
                std::string info = RunCommand("pdfinfo " + file + " | grep Pages");
                EXPECT_NE(info.find("2"), std::string::npos) << info;
            }
            if (system("which pdftoppm >/dev/null 2>&1") == 0)
                RunCommand("pdftoppm -png -r 50 -f 1 -l 1 -singlefile " + file + " " + pictures + "/qvprint_page1");
        } else {
            // One picture per page, named after the job's file.
            bool any = false;
            for (auto& e : fs::directory_iterator(sandbox().root.path))
                if (e.path().extension() == ".png") {
                    any = true;
                    fs::copy_file(e.path(), pictures + "/qvprint_png_" + e.path().filename().string(),
                                  fs::copy_options::overwrite_existing);
                }
            EXPECT_TRUE(any);
        }
    }
}


TEST_F(PrintTest, TheDialogsLinesAndControlsByFlags) {
    struct Seen {
        std::string caption, line, docLabel, document, line2;
        bool ok, cancel, frame, countLabel, visible;
    };
    // Runs one dialog with the given flags and reads its controls from inside the callback, the
    // time when the dialog surely exists. If the callback never ran, all fields would stay empty
    // or false.
    auto look = [&](WORD caption, WORD number, WORD flags, WORD append, WORD line2String) {
        Seen seen{};
        PRNPROGRESS b = block(caption, number, flags, runJob, 0);
        b.lpszDocument = "letter.txt";
        b.lpszLine2 = "LPT1:";
        b.wAppendString = append;
        b.wLine2String = line2String;
        Job j{&p, &b, [&](Job& j) -> WORD {
                  HWND d = j.b->hDlg;
                  char title[64];
                  GetWindowText(d, title, sizeof title);
                  // Filled by position, so the values must keep the order in which Seen declares
                  // its fields.
                  seen = {title, itemText(d, PRN_ID_LINE), itemText(d, PRN_ID_DOCLABEL), itemText(d, PRN_ID_DOCUMENT),
                          itemText(d, PRN_ID_LINE2), IsWindowVisible(GetDlgItem(d, IDOK)) != 0,
                          IsWindowVisible(GetDlgItem(d, IDCANCEL)) != 0, IsWindowVisible(GetDlgItem(d, PRN_ID_METERFRAME)) != 0,
                          IsWindowVisible(GetDlgItem(d, PRN_ID_COUNTLABEL)) != 0, IsWindowVisible(d) != 0};
                  return 1;
              }};
        b.lArgument = reinterpret_cast<LPARAM>(&j);
        p.begin(&b);
        return seen;
    };
    // The line is joined from caption string 2001, the number 4 and appended string 2004:
    // "Printing page " + "4 " + "(Untitled)". String 2402 puts "Printer: " before the second line.
    Seen a = look(2001, 4, PRN_METER, 2004, 2402);
    EXPECT_EQ(a.caption, "Printing page ");
    EXPECT_EQ(a.line, "Printing page 4 (Untitled)");
    EXPECT_EQ(a.docLabel, "Document:");
    EXPECT_EQ(a.document, "letter.txt");
    EXPECT_EQ(a.line2, "Printer: LPT1:");
    EXPECT_TRUE(a.cancel && a.frame && a.visible);
    EXPECT_FALSE(a.ok || a.countLabel);
    Seen wait = look(2001, 0, PRN_METER | PRN_WAIT, 0, 0);
    EXPECT_EQ(wait.line, "Please wait...");
    EXPECT_FALSE(wait.cancel || wait.frame);
    EXPECT_EQ(wait.line2, "LPT1:");
    // Count mode shows the count label in place of the meter's frame, although PRN_METER is set
    // too.
    Seen count = look(2001, 0, PRN_METER | PRN_COUNT | PRN_NOCANCEL, 0, 0);
    EXPECT_TRUE(count.countLabel);
    EXPECT_FALSE(count.cancel || count.frame);
    EXPECT_FALSE(look(2001, 0, PRN_METER | PRN_NOSHOW, 0, 0).visible);
    // PRN_WAIT wins over PRN_NOSHOW: with both, the dialog is visible.
    EXPECT_TRUE(look(2001, 0, PRN_METER | PRN_NOSHOW | PRN_WAIT, 0, 0).visible);
    EXPECT_FALSE(look(2001, 0, 0, 0, 0).frame);
}

TEST_F(PrintTest, ConfirmationStyleStartsTheWorkOnOk) {
    PRNPROGRESS b = block(2001 | PRN_CONFIRM, 0, PRN_METER, runJob, 0);
    bool okShown = false, frameHidden = false, ranBeforeOk = false;
    int runs = 0;
    std::string lineAtWork;
    Job j{&p, &b, [&](Job& j) -> WORD {
              ++runs;
              lineAtWork = itemText(j.b->hDlg, PRN_ID_LINE);
              return 1;
          }};
    b.lArgument = reinterpret_cast<LPARAM>(&j);
    WinSetDialogHook([&](HWND d, LPCSTR name) {
        if (!isProgress(name)) return;
        okShown = IsWindowVisible(GetDlgItem(d, IDOK)) && IsWindowEnabled(GetDlgItem(d, IDOK));
        frameHidden = !IsWindowVisible(GetDlgItem(d, PRN_ID_METERFRAME));
        // Saved before the click, since the click on OK is what starts the work.
        ranBeforeOk = runs > 0;
        WinDlgClick(d, IDOK);
    });
    EXPECT_EQ(p.begin(&b), 0);
    EXPECT_TRUE(okShown);
    EXPECT_TRUE(frameHidden);
    EXPECT_FALSE(ranBeforeOk);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(lineAtWork, "Printing page ");
    // begin clears the confirmation bit in the caller's own block, which is why the plain block
    // below gets its caption again before it is used a second time.
    EXPECT_EQ(b.wCaption, 2001);
    // Without a callback OK ends the dialog with 1; Cancel while OK is enabled with 0.
    PRNPROGRESS plain = block(2001 | PRN_CONFIRM, 0, 0, nullptr, 0);
    WinSetDialogHook([](HWND d, LPCSTR) { WinDlgClick(d, IDOK); });
    EXPECT_EQ(p.begin(&plain), 1);
    plain.wCaption = 2001 | PRN_CONFIRM;
    WinSetDialogHook([](HWND d, LPCSTR) { WinDlgClick(d, IDCANCEL); });
    EXPECT_EQ(p.begin(&plain), 0);
    // A job without a callback is reported and ends at once.
    PRNPROGRESS none = block(2001, 0, 0, nullptr, 0);
    WORD n = p.reports();
    EXPECT_EQ(p.begin(&none), 0);
    EXPECT_EQ(p.reports(), n + 1);
}


TEST_F(PrintTest, UpdatesInCountModeAndAfterTheWait) {
    PRNPROGRESS b = block(2001, 0, PRN_METER | PRN_COUNT, runJob, 0);
    std::string document, count;
    // The start values are the opposite of what is expected, so the checks fail if the callback
    // never runs.
    bool cancelLate = false, cancelEarly = true;
    Job j{&p, &b, [&](Job& j) -> WORD {
              // The block is changed while the job runs; update carries the new document and
              // percentage into the dialog, where count mode shows 42 as a plain number.
              j.b->lpszDocument = "INBOX";
              j.b->wPercent = 42;
              EXPECT_EQ(j.p->update(j.b), 0);
              document = itemText(j.b->hDlg, PRN_ID_DOCUMENT);
              count = itemText(j.b->hDlg, PRN_ID_COUNT);
              return 1;
          }};
    b.lArgument = reinterpret_cast<LPARAM>(&j);
    p.begin(&b);
    EXPECT_EQ(document, "INBOX");
    EXPECT_EQ(count, "42");
    PRNPROGRESS w = block(2001, 5, PRN_METER | PRN_WAIT, runJob, 0);
    std::string before, after;
    Job k{&p, &w, [&](Job& j) -> WORD {
              before = itemText(j.b->hDlg, PRN_ID_LINE);
              cancelEarly = IsWindowVisible(GetDlgItem(j.b->hDlg, IDCANCEL)) != 0;
              // The first update ends the waiting state: the text changes from "Please wait..." to
              // the caption string, with the number 5 kept, and Cancel appears.
              j.p->update(j.b);
              after = itemText(j.b->hDlg, PRN_ID_LINE);
              cancelLate = IsWindowVisible(GetDlgItem(j.b->hDlg, IDCANCEL)) != 0;
              return 1;
          }};
    w.lArgument = reinterpret_cast<LPARAM>(&k);
    p.begin(&w);
    EXPECT_EQ(before, "Please wait...5 ");
    EXPECT_EQ(after, "Printing page 5 ");
    EXPECT_FALSE(cancelEarly);
    EXPECT_TRUE(cancelLate);
    // Without meter or count the update does nothing and answers 0.
    PRNPROGRESS plain = block(2001, 0, 0, runJob, 0);
    // Starts at 9 so that a 0 can only come from update, even though Cancel was clicked just
    // before.
    WORD answer = 9;
    Job m{&p, &plain, [&](Job& j) -> WORD {
              WinDlgClick(j.b->hDlg, IDCANCEL);
              answer = j.p->update(j.b);
              return 1;
          }};
    plain.lArgument = reinterpret_cast<LPARAM>(&m);
    p.begin(&plain);
    EXPECT_EQ(answer, 0);
}

}  // namespace
