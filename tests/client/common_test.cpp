// Client library start-up and guarded creation (client/common), over the real USER and
// over a stand-in platform for Windows 3.0 and missing entries.
#include <strings.h>

#include <cstring>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "qvcommon/guarded.h"
#include "qvcommon/startup.h"
#include "sandbox.h"

using namespace qvcommon;

namespace {

// The library is loaded on first use and the wrapper is never deleted, so its destructor does not
// run at exit. Callers share one instance, and with it the report list that takeReports reads and
// clears.
rulefix::Library& util() {
    static auto* l = new rulefix::Library("QVUTIL.DLL");
    return *l;
}

// Reads reports by index from 0 until the library answers zero, then clears the list. A call
// therefore returns only what was reported since the previous one, and tests also call it just to
// discard old reports.
std::vector<QVUTILREPORT> takeReports() {
    auto get = util().Proc<QVUTILHOSTGETREPORTPROC>("QVUTILHOSTGETREPORT");
    std::vector<QVUTILREPORT> out;
    QVUTILREPORT r;
    for (WORD i = 0; get(i, &r); ++i) out.push_back(r);
    util().Proc<QVUTILHOSTCLEARREPORTSPROC>("QVUTILHOSTCLEARREPORTS")();
    return out;
}

// ---- A stand-in platform --------------------------------------------------------------------
struct Fake {
    // The low byte is the major version and the next byte the minor one: 0x0A03 is 3 and 0x0A, so
    // 3.10.
    DWORD version = 0x0A03;
    std::map<std::string, FARPROC> user, kernel;  // entries by name
    DWORD userSpaces = 0, gdiSpaces = 0;          // GETHEAPSPACES answers: size << 16 | free
    // Indexed by the type passed to GETFREESYSTEMRESOURCES: 0 system, 1 GDI, 2 USER. The default
    // of 50 lies above the limit, so creation is allowed unless a test lowers entry 0.
    UINT resources[3] = {50, 50, 50};
    int calls = 0;
    std::string lastCall;
    LPARAM lastParam = 0;
};
// Global because the platform routines are plain function pointers and have no other way to reach
// a test's settings.
Fake g_fake;

// Markers that are only compared, never dereferenced. They need only differ from each other and
// from null.
HINSTANCE const kUser = reinterpret_cast<HINSTANCE>(0x10), kGdi = reinterpret_cast<HINSTANCE>(0x20),
                kKernel = reinterpret_cast<HINSTANCE>(0x30);

DWORD fakeVersion() { return g_fake.version; }
HINSTANCE fakeModule(LPCSTR name) {
    if (!strcasecmp(name, "USER")) return kUser;
    if (!strcasecmp(name, "GDI")) return kGdi;
    if (!strcasecmp(name, "KERNEL")) return kKernel;
    return nullptr;
}
// Handles other than kUser are looked up in the kernel table. The names are exact, case-sensitive
// keys, and a name not in the table gives null, which is how a test plays a missing entry.
FARPROC fakeProc(HINSTANCE m, LPCSTR name) {
    auto& table = m == kUser ? g_fake.user : g_fake.kernel;
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}
const QvPlatform kFake = {&fakeVersion, &fakeModule, &fakeProc};

DWORD fakeHeapSpaces(HINSTANCE m) { return m == kUser ? g_fake.userSpaces : m == kGdi ? g_fake.gdiSpaces : 0; }
// The bound keeps an unknown type from reading past the three answers.
UINT fakeFreeResources(UINT type) { return type < 3 ? g_fake.resources[type] : 0; }
// Hands the style back as the window handle, so a caller that passes style 77 can check for handle
// 77 and knows that the argument arrived.
HWND fakeCreateWindow(LPCSTR, LPCSTR, DWORD style, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
    ++g_fake.calls;
    g_fake.lastCall = "CREATEWINDOW";
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(style));
}
// Answers 42, which cannot be confused with the -1 of a refusal, and keeps the name and parameter
// for ArgumentsPassUnchanged.
int fakeDialogBoxParam(HINSTANCE, LPCSTR name, HWND, QVDLGPROC, LPARAM param) {
    ++g_fake.calls;
    g_fake.lastCall = name;
    g_fake.lastParam = param;
    return 42;
}

class Guarded : public ::testing::Test {
protected:
    void SetUp() override {
        util();
        g_fake = Fake{};
        // Only these three USER entries exist and the kernel table stays empty. Guarded routines
        // that need another entry find it missing, on which MissingEntryIsReportedAndRefused
        // relies.
        g_fake.user["GETFREESYSTEMRESOURCES"] = WIN_PROC(fakeFreeResources);
        g_fake.user["CREATEWINDOW"] = WIN_PROC(fakeCreateWindow);
        g_fake.user["DIALOGBOXPARAM"] = WIN_PROC(fakeDialogBoxParam);
        QvSetPlatform(&kFake);
        // The report list lives in the shared library and outlasts a test, so leftovers are
        // dropped before anything is counted.
        takeReports();
    }
    void TearDown() override { QvSetPlatform(nullptr); }
    HWND create() { return GuardedCreateWindow("c", "", 77, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); }
};

TEST_F(Guarded, TenPercentRefusesElevenAllows) {
    // 10 and 11 are the two sides of the limit. The 0 is a measured 0 and refuses, unlike the 0
    // that GetFreeResourcePercent returns when there is nothing to measure with.
    for (auto [percent, allowed] : {std::pair{10u, false}, {11u, true}, {0u, false}, {100u, true}}) {
        SCOPED_TRACE(percent);
        g_fake.resources[0] = percent;
        g_fake.calls = 0;
        EXPECT_EQ(HaveFreeResources(), allowed);
        EXPECT_EQ(create(), allowed ? reinterpret_cast<HWND>(77) : nullptr);
        EXPECT_EQ(GuardedDialogBoxParam(nullptr, "dlg", nullptr, nullptr, 5), allowed ? 42 : -1);
        // When allowed, one window and one dialog make 2 calls. The count restarts in each pass.
        EXPECT_EQ(g_fake.calls, allowed ? 2 : 0);  // a refusal shows nothing
    }
    EXPECT_TRUE(takeReports().empty());  // refusals are silent
}

TEST_F(Guarded, PercentagesOnLaterWindows) {
    g_fake.resources[0] = 31;
    g_fake.resources[1] = 40;  // GDI
    g_fake.resources[2] = 35;  // USER
    WORD user = 0, gdi = 0;
    // The result is answer 0, not the smaller of the other two: with 31, 40 and 35 the minimum of
    // GDI and USER would be 35.
    EXPECT_EQ(GetFreeResourcePercent(&user, &gdi), 31);
    EXPECT_EQ(user, 35);
    EXPECT_EQ(gdi, 40);
    // Both output pointers may be null when only the overall figure is wanted.
    EXPECT_EQ(GetFreeResourcePercent(nullptr, nullptr), 31);
}

TEST_F(Guarded, Windows30MeasuresTheHeaps) {
    // Only the low word, 0x0003, holds the Windows version, major 3 and minor 0. The filled high
    // word checks that it is masked off before the comparison.
    g_fake.version = 0x5F000003;  // 3.0
    g_fake.kernel["GETHEAPSPACES"] = WIN_PROC(fakeHeapSpaces);
    g_fake.userSpaces = 1000u << 16 | 500;  // 50 percent
    g_fake.gdiSpaces = 1000u << 16 | 80;    // 8 percent
    WORD user = 0, gdi = 0;
    // Free times 100 over size gives 500 * 100 / 1000 = 50 for USER and 80 * 100 / 1000 = 8 for
    // GDI. On 3.0 the smaller one is the result, and 8 is under the limit.
    EXPECT_EQ(GetFreeResourcePercent(&user, &gdi), 8);
    EXPECT_EQ(user, 50);
    EXPECT_EQ(gdi, 8);
    EXPECT_EQ(create(), nullptr);
    g_fake.gdiSpaces = 3000u << 16 | 331;  // 11.03 percent, truncated to 11
    EXPECT_EQ(GetFreeResourcePercent(&user, &gdi), 11);
    EXPECT_EQ(create(), reinterpret_cast<HWND>(77));
    // 3.0 ignores GETFREESYSTEMRESOURCES; 3.10 ignores GETHEAPSPACES.
    g_fake.resources[0] = 5;
    // The 5 in answer 0 would refuse on 3.10, but here the 11 from the heaps still decides.
    // Changing only the version then turns the same state into a refusal.
    EXPECT_TRUE(HaveFreeResources());
    g_fake.version = 0x0A03;
    EXPECT_FALSE(HaveFreeResources());
}

TEST_F(Guarded, MissingMeasureAllowsCreation) {
    g_fake.user.erase("GETFREESYSTEMRESOURCES");
    WORD user = 9, gdi = 9;
    // The returned 0 means that no measure was found, and creation goes ahead. The percentage
    // alone cannot tell this from exhausted resources, so HaveFreeResources has to keep the two
    // cases apart.
    EXPECT_EQ(GetFreeResourcePercent(&user, &gdi), 0);
    EXPECT_TRUE(HaveFreeResources());
    EXPECT_EQ(create(), reinterpret_cast<HWND>(77));
    g_fake.version = 0x0003;  // 3.0 without GETHEAPSPACES
    EXPECT_EQ(GetFreeResourcePercent(&user, &gdi), 0);
    EXPECT_EQ(create(), reinterpret_cast<HWND>(77));
}

TEST_F(Guarded, MissingEntryIsReportedAndRefused) {
    // Each routine refuses with the failure value of its own kind: -1 for the modal dialog boxes,
    // null for those that return a window.
    EXPECT_EQ(GuardedDialogBox(nullptr, "dlg", nullptr, nullptr), -1);
    EXPECT_EQ(GuardedDialogBoxIndirect(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GuardedDialogBoxIndirectParam(nullptr, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(GuardedCreateDialog(nullptr, "dlg", nullptr, nullptr), nullptr);
    EXPECT_EQ(GuardedCreateDialogIndirect(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GuardedCreateDialogParam(nullptr, "dlg", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GuardedCreateDialogIndirectParam(nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GuardedCreateWindowEx(0, "c", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    auto reports = takeReports();
    // Eight calls, one report each. The size is asserted so that a wrong count ends the test
    // before the fields are examined.
    ASSERT_EQ(reports.size(), 8u);
    for (auto& r : reports) {
        EXPECT_STREQ(r.module, "qvalias");
        EXPECT_EQ(r.code, QVERR_RESOURCES);
        EXPECT_GT(r.line, 0);
    }
    // With low resources the refusal comes first and nothing is reported.
    g_fake.resources[0] = 3;
    EXPECT_EQ(GuardedDialogBox(nullptr, "dlg", nullptr, nullptr), -1);
    EXPECT_TRUE(takeReports().empty());
}

TEST_F(Guarded, ArgumentsPassUnchanged) {
    EXPECT_EQ(GuardedDialogBoxParam(nullptr, "MYDIALOG", nullptr, nullptr, 0x1234), 42);
    EXPECT_EQ(g_fake.lastCall, "MYDIALOG");
    EXPECT_EQ(g_fake.lastParam, 0x1234);
}

// The real USER: windows through its CREATEWINDOW, resources through GetFreeSystemResources;
// every routine USER does not export (yet) is reported and refused.
TEST(GuardedOnUser, RealUser) {
    util();
    // Null selects the real platform, so this test does not depend on what ran before it.
    QvSetPlatform(nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "GuardedTest";
    RegisterClass(&wc);
    WinSetFreeSystemResources(10, 50, 50);
    EXPECT_EQ(GuardedCreateWindow("GuardedTest", "", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
    WinSetFreeSystemResources(11, 50, 50);
    HWND w = GuardedCreateWindow("GuardedTest", "", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(IsWindow(w));
    DestroyWindow(w);
    takeReports();
    HINSTANCE user = GetModuleHandle("USER");
    ASSERT_TRUE(user);
    for (const char* name : {"DIALOGBOX", "DIALOGBOXPARAM", "DIALOGBOXINDIRECT", "DIALOGBOXINDIRECTPARAM"}) {
        // A routine that USER exports is skipped, since the guarded call would then reach it. The
        // loop keeps passing as USER gains exports and simply checks fewer names.
        if (GetProcAddress(user, name)) continue;
        SCOPED_TRACE(name);
        // The last branch takes whatever name is left, so a name added to the list needs its own
        // comparison here.
        int r = !strcmp(name, "DIALOGBOX") ? GuardedDialogBox(nullptr, "x", nullptr, nullptr)
              : !strcmp(name, "DIALOGBOXPARAM") ? GuardedDialogBoxParam(nullptr, "x", nullptr, nullptr, 0)
              : !strcmp(name, "DIALOGBOXINDIRECT") ? GuardedDialogBoxIndirect(nullptr, nullptr, nullptr, nullptr)
              : GuardedDialogBoxIndirectParam(nullptr, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(r, -1);
        auto reports = takeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, QVERR_RESOURCES);
    }
    for (const char* name : {"CREATEDIALOG", "CREATEDIALOGPARAM", "CREATEDIALOGINDIRECT", "CREATEDIALOGINDIRECTPARAM"}) {
        if (GetProcAddress(user, name)) continue;
        SCOPED_TRACE(name);
        HWND r = !strcmp(name, "CREATEDIALOG") ? GuardedCreateDialog(nullptr, "x", nullptr, nullptr)
               : !strcmp(name, "CREATEDIALOGPARAM") ? GuardedCreateDialogParam(nullptr, "x", nullptr, nullptr, 0)
               : !strcmp(name, "CREATEDIALOGINDIRECT") ? GuardedCreateDialogIndirect(nullptr, nullptr, nullptr, nullptr)
               : GuardedCreateDialogIndirectParam(nullptr, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(r, nullptr);
        auto reports = takeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, QVERR_RESOURCES);
    }
    // The figures belong to USER, not to this test; high values keep later window creation from
    // being refused.
    WinSetFreeSystemResources(90, 90, 90);
}

// File-scope state because the start-up hook is a plain function pointer that receives only the
// instance.
int g_hookCalls = 0;
HINSTANCE g_hookInstance = nullptr;
void hook(HINSTANCE h) {
    ++g_hookCalls;
    g_hookInstance = h;
}

TEST(Startup, KeepsInstanceAndContext) {
    util();
    auto setMain = util().Proc<QVUTILHOSTSETMAINWINDOWPROC>("QVUTILHOSTSETMAINWINDOW");
    HINSTANCE me = reinterpret_cast<HINSTANCE>(0x4321);
    EXPECT_EQ(QvLibStartup(me, 0, kQvStartupPlain, &hook), 1);
    EXPECT_EQ(QvLibInstance(), me);
    EXPECT_EQ(QvClientContext(), nullptr);
    EXPECT_EQ(g_hookCalls, 0);  // a plain start-up stops after the data segment
    // A second start-up with the context flag goes further than the plain one: it runs the hook
    // once with the instance and makes the client context available.
    EXPECT_EQ(QvLibStartup(me, 4096, kQvStartupContext, &hook), 1);
    EXPECT_EQ(g_hookCalls, 1);
    EXPECT_EQ(g_hookInstance, me);
    ASSERT_TRUE(QvClientContext());
    HWND main = reinterpret_cast<HWND>(0x99);
    setMain(main);
    // The context holds a pointer to the main window handle, so a handle set after start-up is
    // seen through it.
    EXPECT_EQ(*QvClientContext()->mainWindow, main);
    // 0x99 is no real window, and the library stays loaded, so the handle is cleared again.
    setMain(nullptr);
    EXPECT_EQ(QvWep(0), 1);
    EXPECT_EQ(QvWep(1), 1);
}

}  // namespace
