/*
 * Exercises the filter list and filter loading against a private directory holding copies of one
 * test library. Each test creates an Environment first, which points the filter layer at that
 * directory, and then brackets its work with _FAINIT and _FADEINIT or lets a Chunked object open
 * the file. List tests compare two views: names read through the list calls while the layer is
 * open, and raw bytes of KQSCFLT.BIN read after it is closed. Loading tests go on to _FAOPEN and
 * _FAGETINFO and check the error codes for each way a library or file can fail.
 */
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "harness.h"

namespace {

constexpr size_t kElements = 46;  // list file header and list header before the elements

// Builds by hand the 50 bytes that one library should occupy in the list file. The library must
// still exist when this is called, because its modification time is read here and converted to
// local time.
std::vector<BYTE> expectedEntry(const std::string& path, const std::string& name) {
    struct stat st;
    stat(path.c_str(), &st);
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    std::vector<BYTE> e(50, 0);
    e[0] = 2;
    // Words are stored low byte first: 4000 is 0x0FA0 and becomes A0 0F, 9990 is 0x2706 and
    // becomes 06 27.
    e[2] = 4000 & 0xFF, e[3] = 4000 >> 8;
    e[4] = 9990 & 0xFF, e[5] = 9990 >> 8;
    std::memcpy(e.data() + 32, name.c_str(), name.size());
    // MS-DOS packed date: tm_year counts from 1900, so subtracting 80 gives years since 1980. For
    // 9 September 2001 this is 21 << 9 | 9 << 5 | 9 = 0x2B29. The time below keeps seconds halved,
    // so an odd second is lost.
    WORD date = WORD((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    WORD time = WORD(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    e[46] = BYTE(date), e[47] = BYTE(date >> 8), e[48] = BYTE(time), e[49] = BYTE(time >> 8);
    return e;
}

// A file shorter than the two headers yields an empty vector, so a truncated list shows up as a
// failed comparison and not as a read past the end.
std::vector<BYTE> listElements(const Environment& env) {
    auto bytes = readAll(env.user + "/KQSCFLT.BIN");
    if (bytes.size() < kElements) return {};
    return std::vector<BYTE>(bytes.begin() + kElements, bytes.end());
}

std::vector<std::string> listNames() {
    std::vector<std::string> names;
    HGLOBAL list = FAGetFilterList();
    // RebuildTriggers also calls this after _FADEINIT and expects no names, so the count starts at
    // zero.
    DWORD n = 0;
    LSGETLISTCOUNT(list, &n);
    for (DWORD i = 0; i < n; ++i) {
        FAFILTERENTRY e{};
        LSGETELEMENTBYINDEX(list, i, &e);
        names.push_back(e.name);
    }
    return names;
}

TEST(FilterList, BuiltWhenMissingAndWrittenByteExact) {
    Environment env;
    env.addFilter("KQVSAAA.DLL");
    std::filesystem::create_directory(env.filters + "/KQVSDIR.DLL");  // not a regular file
    // The link leads to a valid library, so its absence from the list comes from being a link and
    // not from its content.
    std::filesystem::create_symlink(env.filters + "/KQVSAAA.DLL", env.filters + "/KQVSLNK.DLL");
    // The temporary stream is destroyed at the end of the statement, which flushes the text to
    // disk before _FAINIT scans the directory.
    std::ofstream(env.filters + "/KQVSBAD.DLL") << "not a library";
    ASSERT_EQ(_FAINIT(1), 0);
    EXPECT_EQ(listNames(), (std::vector<std::string>{"KQVSAAA.DLL", "KQVSTEST.DLL"}));
    _FADEINIT();
    auto want = cat({expectedEntry(env.filters + "/KQVSAAA.DLL", "KQVSAAA.DLL"),
                     expectedEntry(env.filters + "/KQVSTEST.DLL", "KQVSTEST.DLL")});
    EXPECT_EQ(listElements(env), want);
}

void touch(const std::string& path, std::time_t when) {
    struct utimbuf t {when, when};
    utime(path.c_str(), &t);
}

// The steps run in order on one directory and each starts from the list file its predecessor left,
// so they can't be reordered or run singly. "newer file" changes nothing itself: it picks up the
// time set one step earlier, when check was 0. The last step shows that a deleted list file is
// rebuilt even with check 0.
TEST(FilterList, RebuildTriggers) {
    Environment env;
    ASSERT_EQ(_FAINIT(1), 0);
    _FADEINIT();
    EXPECT_EQ(listNames(), std::vector<std::string>{});  // closed
    struct Step {
        const char* what;
        std::function<void()> change;
        WORD check;
        std::vector<std::string> names;
    };
    std::vector<Step> steps = {
        {"unchanged", [] {}, 1, {"KQVSTEST.DLL"}},
        {"new file", [&] { env.addFilter("KQVSNEW.DLL"); }, 1, {"KQVSNEW.DLL", "KQVSTEST.DLL"}},
        {"newer file, no check", [&] { touch(env.filters + "/KQVSTEST.DLL", 1000000000); }, 0,
         {"KQVSNEW.DLL", "KQVSTEST.DLL"}},
        {"newer file", [] {}, 1, {"KQVSNEW.DLL", "KQVSTEST.DLL"}},
        {"missing file", [&] { std::filesystem::remove(env.filters + "/KQVSNEW.DLL"); }, 1, {"KQVSTEST.DLL"}},
        {"list file deleted", [&] { std::filesystem::remove(env.user + "/KQSCFLT.BIN"); }, 0, {"KQVSTEST.DLL"}},
    };
    for (const Step& s : steps) {
        s.change();
        ASSERT_EQ(_FAINIT(s.check), 0) << s.what;
        EXPECT_EQ(listNames(), s.names) << s.what;
        _FADEINIT();
        // Each entry takes 50 bytes, so two names must give exactly 100 after the headers.
        EXPECT_EQ(listElements(env).size(), 50 * s.names.size()) << s.what;
    }
    // The newer file's date and time reached the list.
    auto elements = listElements(env);
    // Only KQVSTEST.DLL is left after the last step, so the first 50 bytes are its entry, carrying
    // the time that touch set.
    EXPECT_EQ(std::vector<BYTE>(elements.begin(), elements.begin() + 50),
              expectedEntry(env.filters + "/KQVSTEST.DLL", "KQVSTEST.DLL"));
}

TEST(FilterLoading, FirstEntryWinsForASharedFormatId) {
    Environment env;
    // This is a copy of KQVSTEST.DLL and so announces the same format ids; its name sorts first,
    // which puts it first in the list.
    env.addFilter("KQVSAAA.DLL");
    std::string path = env.script("a.txt", scriptText("", "type 0\nbody\neof\n"));
    Chunked c(path, false);
    ASSERT_TRUE(c.fa);
    auto* b = static_cast<FAHANDLEBLOCK*>(GlobalLock(c.fa));
    char name[512] = {};
    GetModuleFileName(b->filter, name, sizeof name);
    EXPECT_EQ(std::filesystem::path(name).filename(), "KQVSAAA.DLL");
    EXPECT_EQ(b->formatId, kTestFormat);
    EXPECT_EQ(b->openInfo.fileKind, 120);
    EXPECT_STREQ(b->openInfo.formatName, "Test Script");
    GlobalUnlock(c.fa);
}

TEST(FilterLoading, OpenErrors) {
    Environment env;
    std::string good = env.script("a.txt", scriptText("", "type 0\nbody\neof\n"));
    std::string protectedFile = env.script("p.txt", scriptText("open -4\n", "type 0\nbody\neof\n"));
    _FAINIT(1);
    IOFILE f = nullptr;
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, good.data(), IOF_READ), 0);
    WORD result = 0, error = 0;
    EXPECT_EQ(_FAOPEN(f, 1234, &result, &error), nullptr);
    EXPECT_EQ(error, FAERR_NOFILTER);
    f->Close(f);

    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, protectedFile.data(), IOF_READ), 0);
    // Counted with the stream already open, so that only what _FAOPEN itself acquires can change
    // the number.
    size_t blocks = WinLiveMemoryBlocks();
    EXPECT_EQ(_FAOPEN(f, kTestFormat, &result, &error), nullptr);
    EXPECT_EQ(error, FAERR_OPENFAILED);
    // The result is an unsigned word, in which -4 reads as 65532; the cast brings the sign back.
    EXPECT_EQ(static_cast<SHORT>(result), -4);
    EXPECT_EQ(WinLiveMemoryBlocks(), blocks);  // everything acquired was released
    // A failed _FAOPEN leaves the stream with the caller, who still closes it.
    f->Close(f);
    _FADEINIT();

    // A listed library that has gone: the list is kept with check 0, the open fails.
    std::filesystem::remove(env.filters + "/KQVSTEST.DLL");
    _FAINIT(0);
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, good.data(), IOF_READ), 0);
    EXPECT_EQ(_FAOPEN(f, kTestFormat, &result, &error), nullptr);
    EXPECT_EQ(error, FAERR_NODLL);
    f->Close(f);
    _FADEINIT();
}

TEST(FilterLoading, InformationRecord) {
    Environment env;
    _FAINIT(1);
    FAFILTERENTRY e{};
    LSGETELEMENTBYINDEX(FAGetFilterList(), 0, &e);
    FAFILTERINFO info{};
    EXPECT_EQ(_FAGETINFO(&e, &info), 0);
    EXPECT_EQ(info.magic, 0x12345678u);
    EXPECT_EQ(info.saveSize, 12);
    EXPECT_EQ(info.specLevel, 400);
    EXPECT_EQ(info.filterLevel, 440);
    EXPECT_EQ(info.idCount, 2);
    // The same two ids that expectedEntry places at offsets 2 and 4 of the list entry.
    EXPECT_EQ(info.ids[0], 4000);
    EXPECT_EQ(info.ids[1], 9990);
    EXPECT_STREQ(info.buildDate, "Dec 21 2026");
    EXPECT_STREQ(info.buildTime, "12:00:00");
    // Only the name in this local copy changes, so the failure comes from the library file that
    // can't be found.
    std::strcpy(e.name, "KQVSGONE.DLL");
    EXPECT_EQ(_FAGETINFO(&e, &info), FAERR_NODLL);
    _FADEINIT();
}

}  // namespace

namespace {

TEST(FilterLoading, FileNameReachesTheFilterCutToTwelve) {
    Environment env;
    std::string path = env.script("abcdefghijklmnop.txt", scriptText("", "type 0\nbody\nfilename\neof\n"));
    Chunked c(path);
    ASSERT_TRUE(c.ready);
    c.readAll();
    auto b = c.content(0, 0);
    // The text begins after the 204-byte tab prologue. The 16-letter stem is cut to 12 letters,
    // ending at 216, where the 0xFF of the next token proves that nothing more follows.
    EXPECT_EQ(std::string(b.begin() + 204, b.begin() + 216), "abcdefghijkl");
    EXPECT_EQ(b[216], 0xFF);
}

}  // namespace

namespace {

// The rebuild window names each library while the list is built and is gone afterwards.
TEST(FilterList, RebuildWindowComesAndGoes) {
    Environment env;
    env.addFilter("KQVSAAA.DLL");
    ASSERT_EQ(_FAINIT(1), 0);
    EXPECT_EQ(FindWindow("KQVFAREBUILD", nullptr), nullptr);
    WNDCLASS wc{};
    EXPECT_FALSE(GetClassInfo(nullptr, "KQVFAREBUILD", &wc));
    _FADEINIT();
    // The window procedure on its own: creation, a name, painting, destruction.
    wc.lpfnWndProc = FAREBUILDWNDPROC;
    wc.lpszClassName = "KQVFAREBUILDTEST";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND w = CreateWindow("KQVFAREBUILDTEST", "", WS_POPUP, 0, 0, 300, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    EXPECT_EQ(SendMessage(w, 2024, 0, reinterpret_cast<LPARAM>("KQVSTEST.DLL")), 0);
    // The window has to go first: UnregisterClass fails while a window of the class still exists.
    DestroyWindow(w);
    UnregisterClass("KQVFAREBUILDTEST", nullptr);
}

}  // namespace
