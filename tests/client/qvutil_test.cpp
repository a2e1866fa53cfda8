// The QVUTIL stand-in through its export table, by the ordinals the client libraries use.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "qvutil/qvutil.h"
#include "sandbox.h"

using namespace rulefix;

namespace {

ClientSandbox& sandbox() {
    static auto* s = new ClientSandbox("qvutil");
    return *s;
}

// Gives each test an empty settings store and a plain INI file. The library itself stays loaded
// between tests, so what it keeps in memory, such as reports, carries over.
class QvUtil : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox();
        // Loaded once, on the first SetUp, after the sandbox exists.
        static Library lib("QVUTIL.DLL");
        util = &lib;
        ASSERT_TRUE(util->h);
        std::filesystem::remove(sandbox().userFile("qvutil.set"));
        writeIni("");
    }
    template <typename F>
    F at(WORD ordinal) const {
        return WinProcAs<F>(GetProcAddress(util->h, MAKEINTRESOURCE(ordinal)));
    }
    // Replaces the whole file. The extra text follows directly on the [Directories] entries, so a
    // bare "Viewer=" line still belongs to that section, and other sections need their own header.
    void writeIni(const std::string& extra) const {
        std::ofstream(sandbox().root.file("QVUTIL.INI"))
            << "[Directories]\nUser=" << sandbox().user << "\nProgram=" << sandbox().root.path << "\n" << extra;
    }
    // The string is built from the returned size, not up to a zero, so binary values compare in
    // full. The handle is the caller's to free, after the copy.
    std::optional<std::string> readSetting(WORD cls, WORD index) const {
        HGLOBAL h = nullptr;
        WORD size = 0;
        if (!at<UTILREADSETTINGPROC>(QVUTIL_READSETTING)(cls, index, &h, &size)) return std::nullopt;
        std::string s(static_cast<char*>(GlobalLock(h)), size);
        GlobalUnlock(h);
        GlobalFree(h);
        return s;
    }
    Library* util = nullptr;
};

TEST_F(QvUtil, EveryOrdinalIsExported) {
    // The list is written out in numbers, so a changed constant in the header can't hide a changed
    // ordinal.
    for (WORD o : {16, 21, 22, 23, 31, 35, 40, 41, 42, 51, 76, 77, 80, 81, 83, 98, 100, 106, 108, 116, 121, 122, 128, 129})
        EXPECT_TRUE(GetProcAddress(util->h, MAKEINTRESOURCE(o))) << o;
}

TEST_F(QvUtil, SettingsRoundTripAndSurviveDamage) {
    auto write = at<UTILWRITESETTINGPROC>(QVUTIL_WRITESETTING);
    auto del = at<UTILDELETESETTINGPROC>(QVUTIL_DELETESETTING);
    EXPECT_EQ(readSetting(0, 0), std::nullopt);
    std::string fonts(350, 'f'), devmode(120, 'd');
    ASSERT_TRUE(write(0, 0, fonts.data(), static_cast<WORD>(fonts.size())));
    ASSERT_TRUE(write(0, 1, devmode.data(), static_cast<WORD>(devmode.size())));
    EXPECT_EQ(readSetting(0, 0), fonts);
    EXPECT_EQ(readSetting(0, 1), devmode);
    // Replaces 350 bytes with one; the read must give the new size and nothing of the old value
    // behind it.
    ASSERT_TRUE(write(0, 0, "x", 1));
    EXPECT_EQ(readSetting(0, 0), "x");
    del(0, 0);
    EXPECT_EQ(readSetting(0, 0), std::nullopt);
    EXPECT_EQ(readSetting(0, 1), devmode);
    // A damaged file is neither read nor rewritten.
    std::string path = sandbox().userFile("qvutil.set");
    // One stray byte at the end spoils the whole file: even setting 1, which was written properly,
    // can't be read any more.
    std::ofstream(path, std::ios::app) << "\x01";
    auto before = readAll(path);
    EXPECT_EQ(readSetting(0, 1), std::nullopt);
    EXPECT_FALSE(write(0, 2, "y", 1));
    EXPECT_EQ(readAll(path), before);
    // Nothing but the settings file is left in the directory (rewrites go through a rename).
    std::filesystem::remove(path);
    // Starts again from no file, so this also shows that a write creates it.
    ASSERT_TRUE(write(3, 4, "z", 1));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(sandbox().user)) files += e.path().filename() != "qvutil.set";
    EXPECT_EQ(files, 0);
}

TEST_F(QvUtil, DirectoriesOptionsAndDisplay) {
    // Option keys are written as class.index, so "7.116=3" answers the query for class 7, index
    // 116; index 117 has no entry and the call returns false.
    writeIni("Viewer=" + sandbox().root.path + "\\viewer\n[Options]\n7.116=3\n[Display]\nWhiteBackground=0\nDialogTimeout=1500\n");
    EXPECT_STREQ(at<UTILGETDIRPROC>(QVUTIL_GETPROGRAMDIR)(), sandbox().root.path.c_str());
    EXPECT_EQ(std::string(at<UTILGETDIRPROC>(QVUTIL_GETVIEWERDIR)()), sandbox().root.path + "\\viewer");
    WORD v = 0;
    EXPECT_TRUE(at<UTILGETOPTIONPROC>(QVUTIL_GETOPTION)(7, 116, &v));
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(at<UTILGETOPTIONPROC>(QVUTIL_GETOPTION)(7, 117, &v));
    EXPECT_EQ(at<UTILUSEWHITEBACKGROUNDPROC>(QVUTIL_USEWHITEBACKGROUND)(), 0);
    EXPECT_EQ(at<UTILGETDIALOGTIMEOUTPROC>(QVUTIL_GETDIALOGTIMEOUT)(), 1500u);
    char out[QVUTIL_MAXPATH];
    EXPECT_TRUE(at<UTILGETUSERPATHPROC>(QVUTIL_GETUSERPATH)(1, out, "qvrule.cfg"));
    EXPECT_EQ(std::string(out), sandbox().user + "\\qvrule.cfg");
    writeIni("");
    // Leaves an empty [Directories] section. The library must answer from the changed file without
    // being loaded again: no paths, and the defaults of 1 for the white background and 0 for the
    // timeout.
    std::ofstream(sandbox().root.file("QVUTIL.INI")) << "[Directories]\n";
    EXPECT_FALSE(at<UTILGETUSERPATHPROC>(QVUTIL_GETUSERPATH)(1, out, "qvrule.cfg"));
    EXPECT_EQ(at<UTILGETDIRPROC>(QVUTIL_GETPROGRAMDIR)(), nullptr);
    EXPECT_EQ(at<UTILUSEWHITEBACKGROUNDPROC>(QVUTIL_USEWHITEBACKGROUND)(), 1);
    EXPECT_EQ(at<UTILGETDIALOGTIMEOUTPROC>(QVUTIL_GETDIALOGTIMEOUT)(), 0u);
}

TEST_F(QvUtil, Files) {
    char tmp[QVUTIL_MAXPATH];
    at<UTILMAKETEMPNAMEPROC>(QVUTIL_MAKETEMPNAME)(tmp, "QVV", "TXT");
    std::string name = std::filesystem::path(tmp).filename().string();
    EXPECT_EQ(name.substr(0, 3), "QVV");
    EXPECT_EQ(name.substr(name.size() - 4), ".TXT");
    EXPECT_TRUE(std::filesystem::exists(tmp));  // created, so no one else gets the name
    char tmp2[QVUTIL_MAXPATH];
    // Separators and parent steps in the prefix or extension must not move the file: it has to
    // land in the same directory as the first one, under another name.
    at<UTILMAKETEMPNAMEPROC>(QVUTIL_MAKETEMPNAME)(tmp2, "../../x", "t/x");
    EXPECT_EQ(std::filesystem::path(tmp2).parent_path(), std::filesystem::path(tmp).parent_path());
    EXPECT_STRNE(tmp, tmp2);
    auto exists = at<UTILFILEEXISTSPROC>(QVUTIL_FILEEXISTS);
    EXPECT_TRUE(exists(tmp));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // copy reads it.
    std::ofstream(tmp) << "copied text";
    std::string dest = sandbox().root.file("dest.txt");
    std::ofstream(dest) << "old";
    EXPECT_TRUE(at<UTILCOPYFILEPROC>(QVUTIL_COPYFILE)(dest.c_str(), tmp, 0x1001, 0));
    EXPECT_EQ(readAll(dest), (std::vector<uint8_t>{'c', 'o', 'p', 'i', 'e', 'd', ' ', 't', 'e', 'x', 't'}));
    // The source doesn't exist, and the destination must keep the 11 bytes of "copied text" from
    // the copy before.
    EXPECT_FALSE(at<UTILCOPYFILEPROC>(QVUTIL_COPYFILE)(dest.c_str(), "/nonexistent/file", 0x1001, 0));
    EXPECT_EQ(readAll(dest).size(), 11u);  // a failed copy leaves the destination
    at<UTILDELETEFILEPROC>(QVUTIL_DELETEFILE)(tmp);
    at<UTILDELETEFILEPROC>(QVUTIL_DELETEFILE)(tmp2);
    EXPECT_FALSE(exists(tmp));
    EXPECT_FALSE(exists(sandbox().user.c_str()));  // a directory is not a file
}

TEST_F(QvUtil, ReportsAreKeptForTheHost) {
    auto report = at<UTILREPORTERRORPROC>(QVUTIL_REPORTERROR);
    auto count = util->Proc<QVUTILHOSTCOUNTREPORTSPROC>("QVUTILHOSTCOUNTREPORTS");
    auto get = util->Proc<QVUTILHOSTGETREPORTPROC>("QVUTILHOSTGETREPORT");
    // The library is shared by all tests, so reports from earlier ones are cleared before
    // counting.
    util->Proc<QVUTILHOSTCLEARREPORTSPROC>("QVUTILHOSTCLEARREPORTS")();
    report("qvrulcfg", 12, 0x4001);
    // A null module name is accepted and counts as a report like any other.
    report(nullptr, 0, 0x2000);
    ASSERT_EQ(count(), 2);
    QVUTILREPORT r;
    ASSERT_TRUE(get(0, &r));
    EXPECT_STREQ(r.module, "qvrulcfg");
    EXPECT_EQ(r.line, 12);
    EXPECT_EQ(r.code, 0x4001);
    // With two reports the valid indexes are 0 and 1.
    EXPECT_FALSE(get(2, &r));
    for (int i = 0; i < 1500; ++i) report("m", static_cast<WORD>(i), 1);
    EXPECT_EQ(count(), 1000);
    ASSERT_TRUE(get(999, &r));
    EXPECT_EQ(r.line, 1499);
}

TEST_F(QvUtil, BusyContextDateStringsMemory) {
    auto depth = util->Proc<QVUTILHOSTBUSYDEPTHPROC>("QVUTILHOSTBUSYDEPTH");
    at<UTILBUSYPROC>(QVUTIL_BEGINBUSY)();
    at<UTILBUSYPROC>(QVUTIL_BEGINBUSY)();
    EXPECT_EQ(depth(), 2);
    at<UTILBUSYPROC>(QVUTIL_ENDBUSY)();
    at<UTILBUSYPROC>(QVUTIL_ENDBUSY)();
    at<UTILBUSYPROC>(QVUTIL_ENDBUSY)();  // unpaired: no underflow
    EXPECT_EQ(depth(), 0);

    QVCLIENTCONTEXT* c = at<UTILGETCLIENTCONTEXTPROC>(QVUTIL_GETCLIENTCONTEXT)();
    ASSERT_TRUE(c && c->mainWindow);
    // The context holds a pointer to the window variable, not a copy, so a context fetched earlier
    // sees the new value. 0x55 is only a mark to compare and is never used as a window.
    util->Proc<QVUTILHOSTSETMAINWINDOWPROC>("QVUTILHOSTSETMAINWINDOW")(reinterpret_cast<HWND>(0x55));
    EXPECT_EQ(*c->mainWindow, reinterpret_cast<HWND>(0x55));

    // The time zone is fixed first, so that the day doesn't depend on the machine.
    setenv("TZ", "UTC", 1);
    WinUseManualClock(0, 946684800 + 86400 * 45);  // 15 February 2000
    // The clock stands 45 days after 1 January 2000: 31 lead to 1 February and 14 more to the
    // 15th. The day is in the low byte, the month in the next, and the year 2000 gives 0 above
    // them.
    EXPECT_EQ(at<UTILGETDATEPROC>(QVUTIL_GETDATE)(), 15u | 2u << 8 | 0u << 16);
    WinUseRealClock();

    for (WORD id : {432, 2001, 2002, 2004, 2401, 2402, 2420, 2506, 2507, 2508, 2901, 2003, 611})
        EXPECT_STRNE(at<UTILGETSTRINGPROC>(QVUTIL_GETSTRING)(id), "") << id;
    int shown = 0;
    WinSetMessageBoxHook([&](HWND, LPCSTR text, LPCSTR, UINT type) {
        ++shown;
        EXPECT_STREQ(text, "Printing was cancelled.");
        EXPECT_EQ(type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
        return IDOK;
    });
    EXPECT_EQ(at<UTILMESSAGEBOXPROC>(QVUTIL_MESSAGEBOX)(nullptr, 400, 2003, 0, 1, 0, 0, 0, 0), IDOK);
    WinSetMessageBoxHook(nullptr);
    // The checks on text and icon are inside the hook, so they count for something only if it ran
    // exactly once.
    EXPECT_EQ(shown, 1);

    char buf[8] = "abcdef";
    // Moves "abcde" one place up within the same buffer. A plain forward copy would overwrite its
    // source and give "aaaaaa".
    at<UTILMOVEMEMORYPROC>(QVUTIL_MOVEMEMORY)(buf + 1, buf, 5);  // overlapping
    EXPECT_STREQ(buf, "aabcde");
    HGLOBAL h = GlobalAlloc(GHND, 4);
    // 0x42 is GMEM_MOVEABLE with GMEM_ZEROINIT, so the added bytes must be zero up to the last,
    // index 63. The block may get a new handle, so only g is used and freed from here on.
    HGLOBAL g = at<UTILGLOBALREALLOCPROC>(QVUTIL_GLOBALREALLOC)(h, 64, 0x42);
    ASSERT_TRUE(g);
    EXPECT_EQ(GlobalSize(g), 64u);
    EXPECT_EQ(static_cast<char*>(GlobalLock(g))[63], 0);
    GlobalUnlock(g);
    GlobalFree(g);

    // The values are the system, GDI and user percentages in that order. The call returns the
    // first and writes the user value before the GDI one, so three different numbers reveal a
    // swap.
    WinSetFreeSystemResources(30, 40, 50);
    WORD u = 0, gdi = 0;
    EXPECT_EQ(at<UTILGETFREERESOURCESPROC>(QVUTIL_GETFREERESOURCES)(&u, &gdi), 30);
    EXPECT_EQ(u, 50);
    EXPECT_EQ(gdi, 40);
    // The setting outlives this test, so high values are put back for whatever runs next.
    WinSetFreeSystemResources(90, 90, 90);
}

}  // namespace
