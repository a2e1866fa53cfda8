// QVVIEW through its export table: files shown and which of them are deleted, keys and
// painting, resize and fonts, FILTERFILE, and printing a text file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvprint/qvprint.h"
#include "qvutil/qvutil.h"
#include "qvview/qvview.h"
#include "sandbox.h"
#include "utilreports.h"

using namespace rulefix;
namespace fs = std::filesystem;

namespace {

// One sandbox serves every test in the process. It is made on the first call and held by a pointer
// that is never deleted, so no destructor runs at exit.
ClientSandbox& sandbox() {
    static auto* s = new ClientSandbox("qvview");
    return *s;
}

std::string bin() { return getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : "."; }
// The unnamed stream closes at the end of the statement, so the bytes are in the file before the
// next call reads it. Binary mode keeps CR LF as written.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Members initialise in the order declared: both libraries load first, then the procedure pointers
// are looked up through `lib`. Moving a pointer above `lib` would read a handle not yet set.
struct Lib {
    Library util{"QVUTIL.DLL"};
    Library lib{"QVVIEW.DLL"};
    template <typename F>
    F at(WORD o) const { return WinProcAs<F>(GetProcAddress(lib.h, MAKEINTRESOURCE(o))); }
    REGISTERVIEWTEXTPROC reg = at<REGISTERVIEWTEXTPROC>(QVVIEW_REGISTERVIEWTEXT);
    SETVTFILEPROC setFile = at<SETVTFILEPROC>(QVVIEW_SETVTFILE);
    SETVTFONTPROC setFont = at<SETVTFONTPROC>(QVVIEW_SETVTFONT);
    FILTERFILEPROC filter = at<FILTERFILEPROC>(QVVIEW_FILTERFILE);
    QVVPRINTFILEPROC print = at<QVVPRINTFILEPROC>(QVVIEW_QVVPRINTFILE);
    QVVIEWHOSTSTATEPROC state = lib.Proc<QVVIEWHOSTSTATEPROC>("QVVIEWHOSTSTATE");
    // The name comes from QVUTIL's own export, which is what lets the view and the filter treat
    // the file as the client's temporary one and delete it.
    std::string temp(const std::string& bytes) const {
        char path[QVUTIL_MAXPATH];
        WinProcAs<UTILMAKETEMPNAMEPROC>(GetProcAddress(util.h, MAKEINTRESOURCE(QVUTIL_MAKETEMPNAME)))(path, "QVT", "TXT");
        spit(path, bytes);
        return path;
    }
};

class ViewTest : public ::testing::Test {
protected:
    Lib v;
    HWND view = nullptr;
    std::string pictures = "pictures";
    void SetUp() override {
        sandbox();
        ASSERT_TRUE(v.lib.h && v.reg && v.setFile && v.state);
        // The static runs the registration once per process and keeps its result for later tests.
        // The pointer check above must come first, since this calls through `reg`.
        static bool registered = v.reg(v.lib.h);
        ASSERT_TRUE(registered);
        fs::create_directories(pictures);
        view = CreateWindow(QVVIEW_CLASS, "", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 10, 10, 500, 300, nullptr,
                            nullptr, v.lib.h, nullptr);
        ASSERT_TRUE(view);
        WinSetDialogHook(nullptr);
    }
    // A test may already have closed the view, hence the IsWindow check. The close happens here
    // because `v`, which holds the libraries, is destroyed only after TearDown.
    void TearDown() override {
        if (view && IsWindow(view)) SendMessage(view, WM_CLOSE, 0, 0);
        WinSetDialogHook(nullptr);
    }
    // A snapshot, not a live view: call it again after each key or resize.
    QVVIEWSTATE state() const {
        QVVIEWSTATE s{};
        v.state(view, &s);
        return s;
    }
    void key(WPARAM k) { SendMessage(view, WM_KEYDOWN, k, 0); }
};

std::string numbered(int lines) {
    std::string s;
    for (int i = 1; i <= lines; ++i) s += "Line " + std::to_string(i) + " of the text view, with some words to wrap.\r\n";
    return s;
}

TEST_F(ViewTest, FilesReadWholeGoAtOnceOnlyWhenTemporary) {
    std::string small = v.temp(std::string(5000, 'a'));
    ASSERT_EQ(v.setFile(view, small.c_str()), 0);
    QVVIEWSTATE s = state();
    // 5120 is 5 x 1024, the smallest multiple of 1024 that holds 5000 bytes.
    EXPECT_EQ(s.bufferSize, 5120u);
    EXPECT_EQ(s.segments, 1);
    EXPECT_FALSE(s.fileOpen);
    EXPECT_FALSE(fs::exists(small));  // the client's temporary file, read whole

    std::string own = sandbox().userFile("letter.txt");
    spit(own, std::string(5000, 'b'));
    ASSERT_EQ(v.setFile(view, own.c_str()), 0);
    EXPECT_TRUE(fs::exists(own));  // a user's own document is never deleted

    std::string big = v.temp(std::string(100000, 'c'));
    ASSERT_EQ(v.setFile(view, big.c_str()), 0);
    s = state();
    // Two segments of 4096 hold 8192 of the 100000 bytes, so the view must keep the file open and
    // cannot delete it yet.
    EXPECT_EQ(s.segments, 2);
    EXPECT_EQ(s.segmentSize, 4096);
    EXPECT_EQ(s.range, 0x7FF0);
    EXPECT_TRUE(s.fileOpen);
    EXPECT_TRUE(fs::exists(big));  // still being read
    std::string big2 = v.temp(std::string(100000, 'd'));
    ASSERT_EQ(v.setFile(view, big2.c_str()), 0);
    EXPECT_FALSE(fs::exists(big));  // another file shown
    // Closed here rather than in TearDown so that the deletion of the last file can be checked.
    SendMessage(view, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(view));
    EXPECT_FALSE(fs::exists(big2));  // the view closed

    UtilReports r;
    // The count is taken first so that only the report made by the null window is measured.
    WORD before = r.count();
    EXPECT_EQ(v.setFile(nullptr, small.c_str()), 1);
    EXPECT_EQ(r.count(), before + 1);
}

TEST_F(ViewTest, KeysThumbPaintingAndResize) {
    std::string own = sandbox().userFile("numbers.txt");
    spit(own, numbered(400));
    ASSERT_EQ(v.setFile(view, own.c_str()), 0);
    QVVIEWSTATE s = state();
    ASSERT_GT(s.rows, 2);
    EXPECT_GT(s.columns, 40);
    EXPECT_EQ(s.first, 0u);
    key(VK_DOWN);
    EXPECT_GT(state().first, 0u);
    key(VK_UP);
    EXPECT_EQ(state().first, 0u);
    key(VK_NEXT);
    EXPECT_EQ(state().shown, s.rows);
    key(VK_END);
    // This End snapshot is used to the end of the test: its range places the thumb and its columns
    // are compared after the resize.
    s = state();
    EXPECT_EQ(s.next, s.fileSize);
    EXPECT_EQ(s.position, s.range);
    EXPECT_EQ(GetScrollPos(view, SB_VERT), s.range);
    DWORD lastPage = s.first;
    key(VK_HOME);
    EXPECT_EQ(state().first, 0u);
    // The thumb position travels in the low word of lParam, as in 16-bit Windows.
    SendMessage(view, WM_VSCROLL, SB_THUMBPOSITION, MAKELPARAM(s.range, 0));
    EXPECT_EQ(state().first, lastPage);  // the thumb at the maximum: the last page
    key(VK_HOME);
    // Forces the pending paint, so the picture shows the first page and not the one before Home.
    UpdateWindow(view);
    WinSaveWindowPNG(view, (pictures + "/qvview_text.png").c_str());
    // Narrower: the lines wrap at the new width, the position is kept near where it was.
    SendMessage(view, WM_VSCROLL, SB_THUMBPOSITION, MAKELPARAM(s.range / 2, 0));
    // Read back from the view because the thumb settles on a line start, which need not be exactly
    // half the range.
    WORD mid = state().position;
    MoveWindow(view, 10, 10, 250, 300, TRUE);
    QVVIEWSTATE n = state();
    EXPECT_LT(n.columns, s.columns);
    // Rewrapping moves the line starts, so the position may drift by a fiftieth of the range plus
    // 2: a range of 20000 would allow 402.
    EXPECT_NEAR(n.position, mid, n.range / 50 + 2);
    // A tiny view still shows one line of one column.
    MoveWindow(view, 10, 10, 3, 3, TRUE);
    EXPECT_GE(state().rows, 1);
    EXPECT_GE(state().columns, 1);
}

TEST_F(ViewTest, FontChangeAndNullArguments) {
    spit(sandbox().userFile("f.txt"), numbered(50));
    ASSERT_EQ(v.setFile(view, sandbox().userFile("f.txt").c_str()), 0);
    QVVIEWSTATE before = state();
    // A negative height asks for characters 32 units high, not counting internal leading. The
    // window stays the same size, so fewer rows and columns fit.
    HFONT big = CreateFont(-32, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, FIXED_PITCH, "Courier");
    ASSERT_EQ(v.setFont(view, big), 0);
    QVVIEWSTATE after = state();
    EXPECT_LT(after.rows, before.rows);
    EXPECT_LT(after.columns, before.columns);
    EXPECT_EQ(v.setFont(nullptr, big), 1);
    char none[1] = "";
    (void)none;
    EXPECT_EQ(v.filter(nullptr, nullptr), 1);  // a null path is refused, not "converted"
}

TEST_F(ViewTest, FilterFileReplacesThePathAndDeletesOnlyTemporarySources) {
    fs::copy_file(bin() + "/ascii.flt", sandbox().root.file("ascii.flt"), fs::copy_options::overwrite_existing);
    // The text question gets its default answer.
    WinSetDialogHook([](HWND d, LPCSTR) { PostMessage(d, WM_COMMAND, IDOK, 0); });
    std::string own = sandbox().userFile("doc.txt");
    spit(own, "Plain words\r\nand more\r\n");
    // The path is both input and output: the filter writes the new file's name over it, so it
    // needs a writable buffer of full length, and `own` keeps the old name for comparison.
    char path[QVUTIL_MAXPATH];
    strcpy(path, own.c_str());
    EXPECT_EQ(v.filter(nullptr, path), 0);
    EXPECT_NE(std::string(path), own);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_NE(slurp(path).find("Plain words"), std::string::npos);
    std::string t = v.temp("Temporary words\r\n");
    strcpy(path, t.c_str());
    EXPECT_EQ(v.filter(nullptr, path), 0);
    EXPECT_FALSE(fs::exists(t));
    EXPECT_NE(slurp(path).find("Temporary words"), std::string::npos);
    // A file that cannot be read: the new file holds the client's message.
    strcpy(path, sandbox().userFile("missing.doc").c_str());
    // Even on failure the path is replaced, so a caller can show the result without looking at the
    // return value.
    EXPECT_EQ(v.filter(nullptr, path), 1);
    EXPECT_EQ(slurp(path), "This file could not be converted to text.");
}

TEST_F(ViewTest, PrintingPutsTheUntitledTitleOnEveryPage) {
    std::string file = sandbox().root.file("view.pdf");
    std::ofstream(sandbox().root.file("PRINTERS.INI"))
        << "[Printers]\nTest Printer=PSCRIPT,FILE:\n[Test Printer]\nResolution=100\nPageWidth=850\nPageHeight=1100\n"
           "OffsetX=25\nOffsetY=25\nOutput=PDF\nFile=" << file << "\n";
    Library print{"QVPRINT.DLL"};
    // Eight bytes of 16-bit offsets, then the strings. Each offset is the block's size before its
    // string is added: PSCRIPT at 8, Test Printer at 16, FILE: at 29. All are below 256, so
    // writing the low byte is enough.
    std::vector<uint8_t> names(8);
    auto add = [&](const char* s, int at) {
        names[at] = static_cast<uint8_t>(names.size());
        names.insert(names.end(), s, s + strlen(s) + 1);
    };
    add("PSCRIPT", 0);
    add("Test Printer", 2);
    add("FILE:", 4);
    WinProcAs<UTILWRITESETTINGPROC>(GetProcAddress(v.util.h, MAKEINTRESOURCE(QVUTIL_WRITESETTING)))(
        0, 2, names.data(), static_cast<WORD>(names.size()));
    std::string text = sandbox().userFile("print.txt");
    // Enough lines for more than one page, then a run of 300 characters with no blank to wrap at,
    // then a last line with no line end.
    spit(text, numbered(150) + std::string(300, 'w') + "\r\n" + "tail without an end");
    // Printed inside a running job whose dialog records every text its document line shows.
    static std::vector<std::string>* seen = new std::vector<std::string>;
    // Static because the window procedure below becomes a plain function pointer and cannot
    // capture locals.
    static WNDPROC original = nullptr;
    seen->clear();
    struct Outer {
        Lib* v;
        HWND view;
        std::string text;
        PRNPROGRESS* b;
        // Neither 0 nor 1, so a callback that never ran cannot pass for a print result.
        WORD result = 9;
    };
    PRNPROGRESS b{};
    b.wCaption = 2001;
    b.wFlags = PRN_METER | PRN_DIALOG;
    Outer o{&v, view, text, &b};
    b.lArgument = reinterpret_cast<LPARAM>(&o);
    b.lpfnCallback = [](LPARAM a) -> WORD {
        auto* o = reinterpret_cast<Outer*>(a);
        HWND doc = GetDlgItem(o->b->hDlg, PRN_ID_DOCUMENT);
        // Saved before the replacement goes in, since the new procedure forwards every message to
        // it.
        original = reinterpret_cast<WNDPROC>(GetWindowLongPtr(doc, GWL_WNDPROC));
        SetWindowLongPtr(doc, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                             if (m == WM_SETTEXT && l) seen->push_back(reinterpret_cast<LPCSTR>(l));
                             return CallWindowProc(original, h, m, w, l);
                         }));
        // The null title is what makes the document line read "(Untitled)".
        o->result = o->v->print(o->view, o->text.c_str(), nullptr);
        return 1;
    };
    auto begin = WinProcAs<PRNPROGRESSBEGINPROC>(GetProcAddress(print.h, MAKEINTRESOURCE(QVPRINT_PROGRESSBEGIN)));
    begin(&b);
    EXPECT_EQ(o.result, 0);
    ASSERT_TRUE(fs::exists(file));
    std::string pages = RunCommand("pdfinfo " + file + " 2>/dev/null | grep Pages");
    int count = 0;
    // Digits from the whole output run together: "Pages: 3" followed by "exit 0" gives 30, and the
    // division by 10 leaves 3.
    for (char c : pages) if (c >= '0' && c <= '9') count = count * 10 + (c - '0');
    count /= 10;  // the trailing "exit 0"
    EXPECT_GE(count, 2) << pages;
    int titles = static_cast<int>(std::count(seen->begin(), seen->end(), "(Untitled)"));
    // At least one title per page; the line may be set more often than that.
    EXPECT_GE(titles, count);
    // And once on its own, under a dialog of its own.
    EXPECT_EQ(v.print(view, text.c_str(), "A title"), 0);
    RunCommand("pdftoppm -png -r 40 -f 1 -l 1 -singlefile " + file + " " + pictures + "/qvview_print_page1");
    fs::copy_file(file, pictures + "/qvview_print.pdf", fs::copy_options::overwrite_existing);
    // Bad arguments start nothing.
    EXPECT_EQ(v.print(nullptr, text.c_str(), "x"), 1);
    EXPECT_EQ(v.print(view, nullptr, "x"), 1);
}

}  // namespace
