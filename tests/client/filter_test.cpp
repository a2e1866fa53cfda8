// QVFILTER through its export table with scripted import filters in the program directory:
// every result code, the order of choosing, the text question and its time-out, and
// ascii.flt end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvfilter/qvfilter.h"
#include "qvutil/qvutil.h"
#include "sandbox.h"
#include "utilreports.h"
#include "scripted/scripted.h"

using namespace rulefix;
namespace fs = std::filesystem;

namespace {

// Made on first call and kept through a pointer that is not deleted, so no destructor runs at exit
// and the tests here all work in one directory. State left in that directory passes from test to
// test, which is why SetUp clears it.
ClientSandbox& sandbox() {
    static auto* s = new ClientSandbox("qvfilter");
    return *s;
}

// Directory of the built libraries and tools: PELLORA_BIN when it is set, otherwise the current
// directory.
std::string bin() { return getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : "."; }

// Opened in binary mode so that CR LF pairs and bytes above 0x7F come back exactly as written. A
// file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can already import it. Former contents are replaced.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A copy of the scripted filter under `name` in the program directory, loaded and scripted.
struct Scripted {
    // The library is handed the address of this member and reads it on later calls. Tests can
    // therefore change answers or counters after loading, but the object must stay where it is
    // while the filter is in use.
    FilterScript script;
    HINSTANCE h = nullptr;
    explicit Scripted(const std::string& name) {
        std::string path = sandbox().root.file(name);
        // Taken from the current directory, not from bin(). Overwriting lets one test put the same
        // name in place again.
        fs::copy_file("scripted.flt", path, fs::copy_options::overwrite_existing);
        h = LoadLibrary(path.c_str());
        // A failed load may give a small error number rather than null. Turning it into null
        // leaves the destructor one simple check.
        if (WinLoadFailed(h)) h = nullptr;
        else WinProcAs<SCRIPTEDSETSCRIPTPROC>(GetProcAddress(h, "SCRIPTEDSETSCRIPT"))(&script);
    }
    ~Scripted() {
        if (h) {
            // The script is detached before the library is released: if something else still holds
            // the library, it must not keep a pointer into this object.
            WinProcAs<SCRIPTEDSETSCRIPTPROC>(GetProcAddress(h, "SCRIPTEDSETSCRIPT"))(nullptr);
            FreeLibrary(h);
        }
    }
    // Queues one answer carrying text. No end answer is needed after it, because a script that has
    // run out of answers counts as the end of the document, so an import of this text alone
    // finishes with QVFILTER_OK.
    void tokens(const std::string& bytes) { script.answers.push_back({QVFILTER_TOKENS, {bytes.begin(), bytes.end()}}); }
};

class FilterTest : public ::testing::Test {
protected:
    Library lib{"QVFILTER.DLL"};
    Library util{"QVUTIL.DLL"};
    IMPORTTEXTFILEPROC import = nullptr;
    IMPORTTEXTFILELIBPROC importLib = nullptr;
    LOADFILTERLIBRARYPROC load = nullptr;
    // source.doc is not among the files SetUp removes, so each test that imports writes its own
    // source first.
    std::string src = sandbox().root.file("source.doc"), out = sandbox().root.file("out.txt");

    void SetUp() override {
        sandbox();
        ASSERT_TRUE(lib.h);
        import = WinProcAs<IMPORTTEXTFILEPROC>(GetProcAddress(lib.h, MAKEINTRESOURCE(QVFILTER_IMPORTTEXTFILE)));
        importLib = WinProcAs<IMPORTTEXTFILELIBPROC>(GetProcAddress(lib.h, MAKEINTRESOURCE(QVFILTER_IMPORTTEXTFILELIB)));
        load = WinProcAs<LOADFILTERLIBRARYPROC>(GetProcAddress(lib.h, MAKEINTRESOURCE(QVFILTER_LOADFILTERLIBRARY)));
        ASSERT_TRUE(import && importLib && load);
        // A filter or list left by an earlier test would otherwise be chosen in this one. Removing
        // a file that is absent is no error, but ascii.flt has to be gone before the copy below,
        // which does not overwrite.
        for (const char* f : {"qvfilter.ini", "rtf.flt", "custom.flt", "other.flt", "ascii.flt", "out.txt"})
            fs::remove(sandbox().root.file(f));
        fs::copy_file(bin() + "/ascii.flt", sandbox().root.file("ascii.flt"));
        WinSetDialogHook(nullptr);
        writeUtilIni("");
    }
    void TearDown() override { WinSetDialogHook(nullptr); }
    // Writes the whole file anew, so a call with an empty `extra` also drops an earlier
    // DialogTimeout. `extra` follows the keys of [Directories] and needs its own section header
    // for keys that belong elsewhere.
    void writeUtilIni(const std::string& extra) {
        std::ofstream(sandbox().root.file("QVUTIL.INI"))
            << "[Directories]\nUser=" << sandbox().user << "\nProgram=" << sandbox().root.path << "\n" << extra;
    }
    // Puts the section header in front, so callers pass key lines only. The former list is
    // replaced, not added to.
    void ini(const std::string& text) { spit(sandbox().root.file("qvfilter.ini"), "[FILTER]\n" + text); }
    // Counts reports as they come in. Tests take the count before a call and compare afterwards,
    // so reports from earlier steps do not matter.
    UtilReports kept;
    WORD reports() const { return kept.count(); }
    QVUTILREPORT lastReport() const { return kept.last(); }
};

const std::string kRtf = "{\\rtf1\\ansi hello}";
// No byte of this is printable, so it falls far below the nine tenths at which a file passes as
// text.
std::string binary() { return std::string(1000, '\x01'); }

// Both filters are present and would accept the file, so the open counts alone show that the RTF
// signature is tried first and the list is then left alone.
TEST_F(FilterTest, RtfIsTakenBeforeTheList) {
    Scripted rtf("rtf.flt"), custom("custom.flt");
    ini("APPLICATION1=Custom,T,x,custom.flt,opt\n");
    spit(src, kRtf);
    rtf.tokens("Hello");
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_OK);
    EXPECT_EQ(slurp(out), "Hello");
    EXPECT_EQ(rtf.script.opens, 1);
    EXPECT_EQ(custom.script.opens, 0);
    EXPECT_EQ(rtf.script.source, src);
    const uint8_t rtfBlock[] = {4, 3, 2, 0, 8, 3, 'C', 0, 0};
    // Compares as many bytes as the expected block has; whatever follows in the options is not
    // looked at. The same holds for the other option blocks in these tests.
    EXPECT_TRUE(std::equal(std::begin(rtfBlock), std::end(rtfBlock), rtf.script.options.begin()));
    EXPECT_EQ(rtf.script.closes, 1);
}

TEST_F(FilterTest, ARefusingOrMissingSignatureFilterGoesOnToTheList) {
    Scripted custom("custom.flt");
    // Entry 1 leaves the program directory through "..\" and must be passed over. There is no
    // entry 2, so reaching entry 3 also shows that a gap does not end the list.
    ini("APPLICATION1=Bad path,T,x,..\\custom.flt\nAPPLICATION3=Custom,X,x,custom.flt,a/b\n");
    spit(src, kRtf);
    custom.tokens("From the list");
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_OK);  // rtf.flt is absent
    EXPECT_EQ(slurp(out), "From the list");
    const uint8_t block[] = {4, 3, 2, 0, 8, 4, 'a', 0, 1, 'b', 2, 1, 0};
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), custom.script.options.begin()));
    {
        Scripted rtf("rtf.flt");
        rtf.script.openResult = 1;  // refuses: closed, then the list
        // Rewinds the answers so that "From the list" is served again. The open count is not
        // reset, which is why it is expected to reach 2 below.
        custom.script.gets = 0;
        EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_OK);
        EXPECT_EQ(rtf.script.opens, 1);
        EXPECT_EQ(rtf.script.closes, 1);
        EXPECT_EQ(custom.script.opens, 2);
    }
}

TEST_F(FilterTest, QuickCheckOffAndABinaryFileFindNoFilter) {
    Scripted rtf("rtf.flt"), custom("custom.flt");
    custom.script.openResult = 1;
    ini("QuickCheck=0\nAPPLICATION1=Custom,T,x,custom.flt\n");
    // Starts with the RTF signature, so only QuickCheck=0 keeps rtf.flt from being opened. The
    // binary tail leaves 18 printable bytes against 1000 others, so the file is not taken as text
    // once custom.flt has refused.
    spit(src, kRtf + binary());
    WORD n = reports();
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_NOFILTER);
    EXPECT_EQ(rtf.script.opens, 0);
    EXPECT_EQ(custom.script.opens, 1);
    EXPECT_GT(reports(), n);
    EXPECT_STREQ(lastReport().module, "filter");
    EXPECT_EQ(lastReport().code, QVERR_FAILURE);
    // MaxFilter bounds the list.
    ini("QuickCheck=0\nMaxFilter=2\nAPPLICATION3=Custom,T,x,custom.flt\n");
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_NOFILTER);
    EXPECT_EQ(custom.script.opens, 1);
}

TEST_F(FilterTest, EveryResultCode) {
    Scripted custom("custom.flt");
    spit(src, "text");
    struct Case { const char* what; std::vector<FilterScript::Answer> answers; WORD close; const char* target; WORD result; };
    // Each row gives the answers, the close result, the target (null means `out`) and the code
    // expected. An error from the filter outranks a failing close. The 10001 idle answers must end
    // in failure: running through them all would count as a normal end, so the import has to give
    // up on its own. /dev/full accepts the open and refuses the data, which separates a failed
    // write from a target that cannot be created.
    const std::vector<Case> cases = {
        {"tokens then end", {{1, {'o', 'k'}}, {3, {}}}, 0, nullptr, QVFILTER_OK},
        {"close failure", {{1, {'o', 'k'}}}, 1, nullptr, QVFILTER_CLOSEFAILED},
        {"close failure after an error", {{4, {}}}, 1, nullptr, QVFILTER_FAILED},
        {"filter error", {{1, {'p', 'a'}}, {4, {}}}, 0, nullptr, QVFILTER_FAILED},
        {"a filter answering nothing useful", std::vector<FilterScript::Answer>(10001, {2, {}}), 0, "/dev/null",
         QVFILTER_FAILED},
        {"no target", {}, 0, "/nonexistent-dir/x.txt", QVFILTER_IOERROR},
        {"a short write", {{1, std::vector<uint8_t>(2048, 'x')}}, 0, "/dev/full", QVFILTER_IOERROR},
    };
    for (const Case& c : cases) {
        custom.script.answers = c.answers;
        // One loaded filter serves all rows, so its position has to go back to the first answer
        // each time.
        custom.script.gets = 0;
        custom.script.closeResult = c.close;
        const char* target = c.target ? c.target : out.c_str();
        EXPECT_EQ(importLib(nullptr, src.c_str(), target, "custom.flt"), c.result) << c.what;
    }
    // "pa" comes from the "filter error" row, the last one that writes to `out`; the rows after it
    // name their own targets. A new row with a null target placed below it would change this text.
    EXPECT_EQ(slurp(out), "pa");  // the target is left as written
    custom.script.openResult = 1;
    EXPECT_EQ(importLib(nullptr, src.c_str(), out.c_str(), "custom.flt"), QVFILTER_NOFILTER);
    // The filter was named directly, without a list entry, so it gets the block for no options.
    // The block is recorded even though the open was refused.
    const uint8_t none[] = {4, 3, 2, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(none), std::end(none), custom.script.options.begin()));
    // Out of memory: the token buffer cannot be had (a separate process with a small heap).
    std::string cmd = "cd " + sandbox().root.path + " && WIN_GLOBAL_LIMIT=1500 QVUTILINI=" + sandbox().root.file("QVUTIL.INI") +
                      " " + bin() + "/qvimport source.doc out.txt 2>&1";
    EXPECT_EQ(RunCommand(cmd), "qvimport: source.doc: 513 Out of memory\nexit 1");
    // Null arguments.
    WORD n = reports();
    EXPECT_EQ(import(nullptr, nullptr, out.c_str(), 0), 1);
    EXPECT_EQ(importLib(nullptr, src.c_str(), out.c_str(), nullptr), 1);
    // Exactly one report for each of the two calls.
    EXPECT_EQ(reports(), n + 2);
}

TEST_F(FilterTest, LibrariesLackingAnEntryAreNotTaken) {
    // A real library that loads but has no filter entry points. The answer must be null, the same
    // as for a file that does not exist.
    fs::copy_file(bin() + "/QVUTIL.DLL", sandbox().root.file("other.flt"));
    EXPECT_EQ(load("other.flt"), nullptr);
    EXPECT_EQ(load("missing.flt"), nullptr);
    HINSTANCE a = load("ascii.flt");
    EXPECT_NE(a, nullptr);
    // A library returned by the loader belongs to the caller, who has to free it.
    FreeLibrary(a);
}

TEST_F(FilterTest, TextFilesAreAskedAboutAndConverted) {
    // 900 printable bytes of 1000 pass, 899 do not.
    std::string text = "Caf\xE9 line\r\n\tTab\r\n\r\nLast";
    // 899 of 1000 ends without a filter and without a question; 900 of 1000 brings up the dialog
    // once, and its default answer lets the import succeed.
    for (auto [printable, result] : std::vector<std::pair<size_t, WORD>>{{899, QVFILTER_NOFILTER}, {900, QVFILTER_OK}}) {
        std::string b(1000, '\x02');
        for (size_t i = 0; i < printable; ++i) b[i] = 'a';
        spit(src, b);
        int asked = 0;
        WinSetDialogHook([&](HWND, LPCSTR name) { asked += name == MAKEINTRESOURCE(QVFILTER_DLG_FILTERFILE); });
        EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), result) << printable;
        EXPECT_EQ(asked, result == QVFILTER_OK ? 1 : 0) << printable;
    }
    spit(src, text);
    // "Text only" (ANSI text): to OEM when OEM is asked for.
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_OEM), QVFILTER_OK);
    // 0xE9 is the ANSI e-acute and 0x82 the OEM one. The tab at column 0 becomes four spaces, and
    // the empty line stays.
    EXPECT_EQ(slurp(out), "Caf\x82 line\r\n    Tab\r\n\r\nLast");
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_OK);
    EXPECT_EQ(slurp(out), "Caf\xE9 line\r\n    Tab\r\n\r\nLast");
    // "DOS Text" (OEM text): to ANSI when ANSI is asked for.
    spit(src, "Caf\x82");
    WinSetDialogHook([](HWND d, LPCSTR) { WinRunDialogSteps(d, {{WDA_CLICK, QVFILTER_ID_DOSTEXT, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}}); });
    EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_OK);
    EXPECT_EQ(slurp(out), "Caf\xE9");
}

TEST_F(FilterTest, TheQuestionTimesOutOnTheClock) {
    spit(src, "Caf\x82");
    // Picks "DOS Text", lets `until` milliseconds pass, then picks "Text only": the output
    // shows whether the dialog had ended by itself (DOS Text, converted) or was still open
    // (Text only, from the default answer).
    auto run = [&](DWORD until) {
        // The manual clock makes the exact millisecond testable: time moves only through
        // WinAdvanceClock, so 70 seconds take no real waiting.
        WinUseManualClock(1000, 0);
        WinSetDialogHook([until](HWND d, LPCSTR) {
            CheckRadioButton(d, QVFILTER_ID_TEXTONLY, QVFILTER_ID_DOSTEXT, QVFILTER_ID_DOSTEXT);
            for (DWORD t = 0; t < until;) {
                // Time moves in steps of at most a second with the queue emptied after each, so
                // timer messages are handled as they fall due. For 4999 these are four steps of
                // 1000 and one of 999.
                DWORD step = std::min<DWORD>(1000, until - t);
                WinAdvanceClock(step);
                t += step;
                MSG m;
                while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
            }
            // If the dialog has already ended, this comes too late and "DOS Text" stands as the
            // answer.
            CheckRadioButton(d, QVFILTER_ID_TEXTONLY, QVFILTER_ID_DOSTEXT, QVFILTER_ID_TEXTONLY);
        });
        EXPECT_EQ(import(nullptr, src.c_str(), out.c_str(), QVFILTER_ANSI), QVFILTER_OK);
        WinUseRealClock();
        return slurp(out);
    };
    const std::string dos = "Caf\xE9", textOnly = "Caf\x82";
    // The second value does not fit in 16 bits: kept in a WORD, 70000 would become 4464, and the
    // run of 69999 would end early and give the converted text.
    for (DWORD wait : {5000u, 70000u}) {
        writeUtilIni("[Display]\nDialogTimeout=" + std::to_string(wait) + "\n");
        EXPECT_EQ(run(wait - 1), textOnly) << wait;
        EXPECT_EQ(run(wait), dos) << wait;
    }
    writeUtilIni("");
    EXPECT_EQ(run(1000000), textOnly);  // no time-out
}


TEST_F(FilterTest, AsciiWithoutOptionsGivesLineBreaksAndTakesOemText) {
    spit(src, "Caf\x82\r\n\r\nnext\x01line\nlast\x1a not read");
    EXPECT_EQ(importLib(nullptr, src.c_str(), out.c_str(), "ascii.flt"), QVFILTER_OK);
    // 0x82 is converted to ANSI, the control byte 0x01 disappears, a lone LF becomes CR LF, and
    // 0x1A ends the text so that nothing after it is read.
    EXPECT_EQ(slurp(out), "Caf\xE9\r\n\r\nnextline\r\nlast");
    spit(src, binary());
    EXPECT_EQ(importLib(nullptr, src.c_str(), out.c_str(), "ascii.flt"), QVFILTER_NOFILTER);
    // A long file crosses many token buffers and keeps every byte.
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\tend\r\n";
    spit(src, big);
    // Named by its full path here, where the calls above use the bare file name.
    EXPECT_EQ(importLib(nullptr, src.c_str(), out.c_str(), (sandbox().root.path + "/ascii.flt").c_str()), QVFILTER_OK);
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        std::string l = "line " + std::to_string(i);
        want += l + std::string(4 - l.size() % 4, ' ') + "end\r\n";
    }
    EXPECT_EQ(slurp(out), want);
}

}  // namespace
