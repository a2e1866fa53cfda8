// The filter shell, through a real filter library loaded as the loader loads it.
#include "harness.h"
#include "kq/vwrtns.h"

namespace {

// Keeps the library loaded for as long as the object lives. If the load or the lookup fails,
// getRtns stays null. A failed handle is not passed to FreeLibrary.
struct Loaded {
    HINSTANCE h = nullptr;
    VWGETRTNSPROC getRtns = nullptr;
    Loaded() {
        h = LoadLibrary((std::string(KQVSTEST_DIR) + "/KQVSTEST.DLL").c_str());
        if (!WinLoadFailed(h)) getRtns = WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(80)));
    }
    ~Loaded() {
        if (!WinLoadFailed(h)) FreeLibrary(h);
    }
};

TEST(RoutineTable, CountDecidesTheNineteenthEntry) {
    Loaded lib;
    ASSERT_TRUE(lib.getRtns);
    VWRTNS t;
    // A fill of 0xAB tells an entry the library left alone from one it wrote, even one written as
    // null.
    std::memset(&t, 0xAB, sizeof t);
    lib.getRtns(&t, 6);
    EXPECT_NE(reinterpret_cast<void*>(t.StreamReadRecord), nullptr);
    EXPECT_NE(reinterpret_cast<void*>(t.SetSortN), nullptr);
    // Compared as raw bytes, since the fill is no routine address to call. With a count of 6
    // DoSpecial must keep it; with 19 it must not.
    VWDOSPECIALPROC untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(std::memcmp(&t.DoSpecial, &untouched, sizeof untouched), 0);
    lib.getRtns(&t, 19);
    EXPECT_NE(std::memcmp(&t.DoSpecial, &untouched, sizeof untouched), 0);
}

TEST(RoutineTable, GetInfoItems) {
    Loaded lib;
    VWRTNS t{};
    lib.getRtns(&t, 19);
    BYTE out[64];
    // An answer of 0 must come with the buffer left as it was, so the 0xEE fill is set anew for
    // each item.
    for (WORD item : {0, 13}) {
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(t.GetInfo(out, item, nullptr), 0);
        EXPECT_EQ(out[0], 0xEE);
    }
    EXPECT_EQ(t.GetInfo(out, VWINFO_IDS, nullptr), 1);
    // Words are stored low byte first: 4000 is 0x0FA0, so the bytes are A0 0F, and 9990 is 0x2706,
    // so 06 27.
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), B({4000 & 0xFF, 4000 >> 8, 9990 & 0xFF, 9990 >> 8}));
    EXPECT_EQ(t.GetInfo(out, VWINFO_MAGIC, nullptr), 1);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), B({0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(t.GetInfo(out, VWINFO_SECTIONSIZE, nullptr), 1);
    EXPECT_EQ(out[0] | out[1] << 8, 4);
}

// Global because the routines below are plain functions with no object to write to. The test
// clears it just before each read whose calls it compares.
std::vector<std::string> g_calls;
extern "C" WORD recordChar(WORD ch, SOUSER u1, SOUSER u2) {
    g_calls.push_back("char " + std::to_string(ch) + " " + std::to_string(u1) + " " + std::to_string(u2));
    return 0;
}
extern "C" WORD recordBreak(WORD type, DWORD, SOUSER, SOUSER) {
    g_calls.push_back("break " + std::to_string(type));
    // With 1 answered at a paragraph break, the test expects one StreamRead to stop after "ab" and
    // leave "c" for the next.
    return type == SOBREAK_PARAGRAPH ? 1 : 0;
}

TEST(Slots, SetSortNAndTheEmptyRoutine) {
    Environment env;
    std::string path = env.script("a.txt", scriptText("", "type 0\nbody\ntext ab ; para\ntext c ; para\neof\n"));
    Loaded lib;
    VWRTNS t{};
    lib.getRtns(&t, 19);
    IOFILE f = nullptr;
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, path.data(), IOF_READ), 0);
    VWBLOCK b = t.AllocProc();
    ASSERT_TRUE(b);
    FIREADER r = nullptr;
    t.LocalUp(f, &r, b);
    VWOPENINFO info{};
    EXPECT_EQ(t.StreamOpen(r, kTestFormat, "a.txt", &info, b), 0);
    t.SetUser(7, 9, b);
    t.SetSortN(0, SOAsProc<1>(recordChar), b);   // ignored
    t.SetSortN(65, SOAsProc<1>(recordChar), b);  // ignored
    t.SetSortN(SORTN_PUTCHAR, SOAsProc<1>(recordChar), b);
    t.SetSortN(SORTN_PUTBREAK, SOAsProc<13>(recordBreak), b);
    t.StreamSection(r, b);
    g_calls.clear();
    t.StreamRead(r, b);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"char 97 7 9", "char 98 7 9", "break 1"}));
    // A restart point: tell and save, read on, then restore and seek: the same output again.
    t.StreamTell(r, b);
    BYTE save[12];
    t.GetData(save, b);
    g_calls.clear();
    t.StreamRead(r, b);
    // The second paragraph's calls, kept as the yardstick for the repeat after the restore.
    auto after = g_calls;
    t.SetData(save, b);
    t.StreamSeek(r, b);
    g_calls.clear();
    t.StreamRead(r, b);
    EXPECT_EQ(g_calls, after);
    // A null routine is the empty one again: nothing reaches the old routine.
    t.SetSortN(SORTN_PUTCHAR, nullptr, b);
    t.SetData(save, b);
    t.StreamSeek(r, b);
    g_calls.clear();
    t.StreamRead(r, b);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"break 1"}));
    t.StreamClose(r, b);
    IOFILE back = nullptr;
    // LocalDown must hand back the very handle given to LocalUp, and the test then closes that
    // file itself.
    t.LocalDown(r, &back, b);
    EXPECT_EQ(back, f);
    t.FreeProc(b);
    f->Close(f);
}

}  // namespace
