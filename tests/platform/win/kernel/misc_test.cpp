/*
 * Exercises the kernel side of the layer through its Windows calls: atoms, the clock, file opening
 * and sharing, version and resource figures, drive paths and global memory. Most of what it
 * touches is state of the whole process, such as the atom tables, the clock source, the resource
 * percentages and environment variables. The clock and resource tests therefore set their values
 * back at the end. The Files fixture gives each of its tests a fresh directory and points TMPDIR
 * at it, so temporary names land there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

TEST(Atoms, CaseInsensitiveCountedAndInteger) {
    ATOM a = AddAtom("KQVMUS");
    // String atoms start at 0xC000; the values below are left to integer atoms, which need no
    // table entry.
    ASSERT_GE(a, 0xC000);
    // Adding the name again in another case returns the same atom and raises its count to 2, which
    // is why two deletes are needed below.
    EXPECT_EQ(AddAtom("kqvmus"), a);
    EXPECT_EQ(FindAtom("KqvMus"), a);
    char buf[16];
    // The returned length leaves out the terminator: six letters, with buf holding seven bytes.
    EXPECT_EQ(GetAtomName(a, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "KQVMUS");
    EXPECT_EQ(DeleteAtom(a), 0);
    EXPECT_EQ(FindAtom("KQVMUS"), a);  // one reference left
    EXPECT_EQ(DeleteAtom(a), 0);
    EXPECT_EQ(FindAtom("KQVMUS"), 0);
    // DeleteAtom answers 0 on success and the atom itself on failure.
    EXPECT_EQ(DeleteAtom(a), a);  // already gone
    // A name of the form #number is an integer atom: the number itself comes back, and GetAtomName
    // turns it into text again.
    EXPECT_EQ(AddAtom("#123"), 123);
    EXPECT_EQ(AddAtom(MAKEINTATOM(77)), 77);
    EXPECT_EQ(GetAtomName(123, buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "#123");
    EXPECT_EQ(GlobalFindAtom("KQVMUS"), 0);  // separate table
    ATOM g = GlobalAddAtom("Rich Text Format");
    EXPECT_EQ(GlobalFindAtom("RICH TEXT FORMAT"), g);
    // Atom names may have at most 255 characters, so 300 gives 0.
    EXPECT_EQ(AddAtom(std::string(300, 'x').c_str()), 0);
}

TEST(Clock, ManualClockDrivesTicksAndTime) {
    WinUseManualClock(1000, 700000000);
    EXPECT_EQ(GetTickCount(), 1000u);
    WinAdvanceClock(2500);
    EXPECT_EQ(GetTickCount(), 3500u);
    EXPECT_EQ(GetCurrentTime(), 3500u);
    // The 2500 ms advance adds 2.5 seconds, and WinTime counts whole seconds only, hence plus 2.
    EXPECT_EQ(WinTime(), 700000002);
    // With a step set, reading the clock also moves it. The readings after start are start+10,
    // start+20 and so on; start+990 is the 99th one below 1000, and start+1000 ends the loop. The
    // limit of 1000 polls ends the loop even if the clock stands still.
    WinSetManualClockStep(10);  // a polling wait of one second ends
    DWORD start = GetTickCount();
    int polls = 0;
    while (GetTickCount() - start < 1000 && polls < 1000) ++polls;
    EXPECT_EQ(polls, 99);
    // 0xFFFFFF00 + 0x200 is 0x100000100, and the low 32 bits leave 0x100.
    WinUseManualClock(0xFFFFFF00u, 0);
    WinAdvanceClock(0x200);
    EXPECT_EQ(GetTickCount(), 0x100u);  // wraps like the 32-bit counter
    // The clock source is shared by the process, so later tests need the real clock back.
    WinUseRealClock();
    EXPECT_FALSE(WinClockIsManual());
    EXPECT_EQ(LOBYTE(LOWORD(GetVersion())), 3);
    EXPECT_EQ(HIBYTE(LOWORD(GetVersion())), 10);
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen letters over the XXXXXX, so the template must be a writable
        // array and not a literal.
        char tmpl[] = "/tmp/winfileXXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(Files, TempFileNamesAreCreatedExclusively) {
    char name[144];
    // A unique number of 0 asks for a free number to be picked and the file to be created. Only
    // the first three letters of the prefix count, so SSSX gives ~SSS.
    int n = GetTempFileName(GetTempDrive(0), "SSSX", 0, name);
    ASSERT_NE(n, 0);
    std::string s = name;
    ASSERT_EQ(s.rfind(dir_ + "/~SSS", 0), 0u) << s;
    EXPECT_EQ(s.size(), dir_.size() + 1 + 12);  // ~SSS + 4 hex digits + .TMP
    EXPECT_EQ(s.substr(s.size() - 4), ".TMP");
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char second[144];
    // The first file still exists, so the second call has to settle on another number.
    ASSERT_NE(GetTempFileName(0, "SSS", 0, second), 0);
    EXPECT_STRNE(name, second);
    // With a unique number the name is only formed.
    EXPECT_EQ(GetTempFileName(0, "AB", 0x1f, second), 0x1f);
    // 0x1f is padded to four upper-case hex digits, 001F.
    EXPECT_EQ(std::string(second), dir_ + "/~AB001F.TMP");
    EXPECT_FALSE(std::filesystem::exists(second));
}

// An existing name is found in any case, in a small directory and in one of many entries
// (where each spelling is looked up instead of reading them all): the one spelling there, one
// of two when two are there, none when there is none.
TEST_F(Files, ExistingNamesFoundInAnyCaseInSmallAndLargeDirectories) {
    std::string many = dir_ + "/many";
    std::filesystem::create_directory(many);
    for (int i = 0; i < 800; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%04d", i);
        std::ofstream(many + name).put('x');
    }
    for (const std::string& d : {dir_, many}) {
        // b2.Y and B2.y are two separate files, so this test needs a file system that tells case
        // apart.
        for (const char* n : {"/A1.x", "/Ab12.Cd", "/b2.Y", "/B2.y"}) std::ofstream(d + n).put('x');
        struct Case {
            const char* asked;
            // Either spelling is accepted where two files differ only in case. AB12.CDE checks
            // that an existing name which is merely the start of the asked one does not match.
            std::vector<std::string> found;  // empty: not found
        } cases[] = {
            {"/a1.X", {"/A1.x"}},  {"/aB12.cD", {"/Ab12.Cd"}}, {"/B2.Y", {"/b2.Y", "/B2.y"}},
            {"/n4.q", {}},         {"/AB12.CDE", {}},
        };
        for (const Case& c : cases) {
            OFSTRUCT of{};
            HFILE h = OpenFile((d + c.asked).c_str(), &of, OF_EXIST);
            if (c.found.empty()) {
                EXPECT_EQ(h, HFILE_ERROR) << d << c.asked;
                // Error 2 is the DOS code for file not found.
                EXPECT_EQ(of.nErrCode, 2u);
                continue;
            }
            ASSERT_NE(h, HFILE_ERROR) << d << c.asked;
            std::string got = of.szPathName;
            bool known = false;
            for (const std::string& f : c.found) known |= got == d + f;
            EXPECT_TRUE(known) << got;
        }
    }
}

TEST_F(Files, OpenFileModesAndSharing) {
    std::string path = dir_ + "/Data.Bin";
    OFSTRUCT of;
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 2u);
    HFILE w = OpenFile(path.c_str(), &of, OF_CREATE | OF_WRITE);
    ASSERT_NE(w, HFILE_ERROR);
    EXPECT_EQ(_lwrite(w, "hello world", 11), 11u);
    EXPECT_EQ(_lclose(w), 0);
    std::string upper = dir_ + "\\DATA.BIN";  // other case, other separator
    EXPECT_NE(OpenFile(upper.c_str(), &of, OF_EXIST), HFILE_ERROR);
    HFILE r = OpenFile(upper.c_str(), &of, OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(r, HFILE_ERROR);
    char buf[16] = {};
    EXPECT_EQ(_llseek(r, 6, 0), 6);
    // Reading from offset 6 leaves 5 of the 11 bytes, fewer than asked for. The zeroed buffer
    // supplies the terminator for the string comparison.
    EXPECT_EQ(_lread(r, buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "world");
    // Origin 2 measures from the end, so the answer is the file size.
    EXPECT_EQ(_llseek(r, 0, 2), 11);
    // A second reader is fine, a writer is refused while the deny-write open lasts.
    HFILE r2 = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_NONE);
    EXPECT_NE(r2, HFILE_ERROR);
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_READWRITE), HFILE_ERROR);
    // 0x20 is the DOS sharing violation.
    EXPECT_EQ(of.nErrCode, 0x20u);
    // Once the deny-write handle is closed only r2 is left, and it denies nothing, so the
    // read-write open goes through.
    _lclose(r);
    HFILE rw = OpenFile(path.c_str(), &of, OF_READWRITE);
    EXPECT_NE(rw, HFILE_ERROR);
    // An exclusive open fails while others have it open.
    EXPECT_EQ(_lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE), HFILE_ERROR);
    _lclose(rw);
    _lclose(r2);
    HFILE ex = _lopen(path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
    EXPECT_NE(ex, HFILE_ERROR);
    _lclose(ex);
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_DELETE), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(_lclose(-1), HFILE_ERROR);
    // _lread returns an unsigned count, so its error value is HFILE_ERROR converted to UINT.
    EXPECT_EQ(_lread(-1, buf, 1), static_cast<UINT>(HFILE_ERROR));
}

}  // namespace

namespace {

TEST(Kernel, VersionSettingAndHeapSpaces) {
    // The setting is looked up at each GetVersion call, so changing the variable takes effect at
    // once. The low byte is the major version and the high byte the minor: 0x0A03 is 3.10.
    unsetenv("WIN_VERSION");
    EXPECT_EQ(GetVersion() & 0xFFFF, 0x0A03u);
    setenv("WIN_VERSION", "3.0", 1);
    EXPECT_EQ(GetVersion() & 0xFFFF, 0x0003u) << "Windows 3.0: low byte 3, high byte 0";
    unsetenv("WIN_VERSION");
    auto heap = WinProcAs<DWORD (*)(HINSTANCE)>(GetProcAddress(GetModuleHandle("KERNEL"), "GETHEAPSPACES"));
    ASSERT_NE(heap, nullptr);
    // The arguments are the system, GDI and USER percentages, in that order.
    WinSetFreeSystemResources(50, 8, 50);
    DWORD user = heap(GetModuleHandle("USER")), gdi = heap(GetModuleHandle("GDI"));
    // The low word is the free space and the high word the total. Whole-number division turns the
    // 50 percent set above into 49, and 8 into 7.
    EXPECT_EQ(LOWORD(user) * 100 / HIWORD(user), 49u);  // truncated, as the callers compute it
    EXPECT_EQ(LOWORD(gdi) * 100 / HIWORD(gdi), 7u);
    EXPECT_EQ(heap(GetModuleHandle("KERNEL")), 0u);
    WinSetFreeSystemResources(90, 90, 90);
}

TEST(Kernel, FileStatusOnWindowsPaths) {
    char tmpl[] = "/tmp/winstat.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string file = dir + "/Report.TXT";
    FILE* f = fopen(file.c_str(), "w");
    fputs("hello", f);
    fclose(f);
    // DOSDRIVE_Q makes drive Q stand for the temporary directory.
    setenv("DOSDRIVE_Q", dir.c_str(), 1);
    WinFileStatus st{};
    // One call has to map the drive, turn the backslash round and find Report.TXT under another
    // letter case.
    ASSERT_TRUE(WinGetFileStatus("Q:\\REPORT.txt", &st)) << "drive, backslash and letter case";
    EXPECT_EQ(st.size, 5u);
    EXPECT_FALSE(st.directory);
    EXPECT_GT(st.mtime, 0);
    EXPECT_TRUE(WinFileAccess("q:\\report.txt", READ));
    EXPECT_TRUE(WinFileAccess("Q:\\REPORT.TXT", READ_WRITE));
    EXPECT_FALSE(WinGetFileStatus("Q:\\missing.txt", &st));
    EXPECT_FALSE(WinFileAccess("Z:\\report.txt", READ)) << "an unmapped drive";
    unsetenv("DOSDRIVE_Q");
}

TEST(Kernel, GlobalBlocksHoldAWholePicture) {
    // 6000 x 4000 pixels of 3 bytes make 72,000,000 bytes, far above a 64 KB segment, and
    // GlobalSize must report the size exactly.
    HGLOBAL big = GlobalAlloc(GMEM_MOVEABLE, 6000u * 4000u * 3u);  // 72 MB
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(GlobalSize(big), 72000000u);
    GlobalFree(big);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 0xFFFFFFF0u), nullptr) << "above the 1 GB cap";
}

}  // namespace
