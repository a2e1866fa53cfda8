/*
 * Loads the test plug-ins and system modules and checks how they are found, counted, bound and
 * released. A module goes from LoadLibrary through GetProcAddress to FreeLibrary; the use count
 * rises with each load, and only the last free unloads it. The plug-ins report on themselves, one
 * by a counter of its LibMain calls and one through a log file, so the tests can tell a shared
 * load from a fresh one. Counts belong to the process, so a test must balance its loads for the
 * next one to start from an unloaded module.
 */
#include <limits.h>
#include <unistd.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

// The second string is longer than the 8-byte buffer used on it later, to show LoadString cutting.
const WinStringEntry kTestStrings[] = {{7, "seven"}, {8, "a longer string"}};
// Makes the test program itself a module with strings but no exports or entry procedures, so that
// GetModuleHandle finds it without a load.
WIN_MODULE(kTestModule, "WINKTEST", WIN_NONE, kTestStrings, WIN_NONE, nullptr, nullptr);

const std::string kPluginDir = WIN_PLUGIN_DIR;

// Resolves links, because modules are known by their real path. A path that cannot be resolved
// comes back unchanged.
std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? buf : p;
}

using IntFn = int (*)(int);
using VoidFn = int (*)();

TEST(Module, PlugInsFoundByPatternInNameOrder) {
    // The pattern is in lower case and the files in upper case, so matching has to ignore case.
    auto found = WinFindFiles(kPluginDir, "kqvs*.dll");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "KQVSNOEX.DLL");
    EXPECT_EQ(found[1], "KQVSTST1.DLL");
    // Loading each one found: only the library with an export table answers a handle.
    int loaded = 0;
    for (const std::string& name : found) {
        HINSTANCE h = LoadLibrary((kPluginDir + "/" + name).c_str());
        // KQVSNOEX.DLL matches the pattern but declares no module, so its load fails and it is
        // passed over.
        if (WinLoadFailed(h)) continue;
        ++loaded;
        EXPECT_NE(GetProcAddress(h, MAKEINTRESOURCE(80)), nullptr);
        FreeLibrary(h);
    }
    EXPECT_EQ(loaded, 1);
    // A directory that does not exist gives an empty list, not an error.
    EXPECT_TRUE(WinFindFiles(kPluginDir + "/missing", "*.*").empty());
    EXPECT_TRUE(WinMatchPattern("KQDEDOC.DLL", "KQDE*.DLL"));
    EXPECT_FALSE(WinMatchPattern("KQDEDOC.DLX", "KQDE*.DLL"));
    EXPECT_TRUE(WinMatchPattern("A.B", "?.*"));
}

TEST(Module, LoadBindByOrdinalAndNameThenFree) {
    std::string path = kPluginDir + "/KQVSTST1.DLL";
    HINSTANCE h = LoadLibrary(path.c_str());
    ASSERT_FALSE(WinLoadFailed(h));
    EXPECT_EQ(GetModuleHandle("kqvstst1.dll"), h);
    EXPECT_EQ(GetModuleHandle("KQVSTST1"), h);
    // The two handle lookups above do not add to the use count; only loads do.
    EXPECT_EQ(GetModuleUsage(h), 1);

    auto byOrdinal = WinProcAs<IntFn>(GetProcAddress(h, MAKEINTRESOURCE(80)));
    // The export is spelled VWGETRTNS, so the name is matched without regard to case and must give
    // the same address as ordinal 80.
    auto byName = WinProcAs<IntFn>(GetProcAddress(h, "vwGetRtns"));
    ASSERT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal, byName);
    EXPECT_EQ(byOrdinal(21), 42);
    auto hello = WinProcAs<VoidFn>(GetProcAddress(h, "HELLO"));
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello(), 42);
    // Hello is listed with ordinal 0, which marks it as having none; asking for ordinal 0 must not
    // find it.
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(0)), nullptr);  // name-only export
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(2)), nullptr);
    EXPECT_EQ(GetProcAddress(h, "dlsymOnly"), nullptr);

    char file[512];
    ASSERT_GT(GetModuleFileName(h, file, sizeof file), 0);
    EXPECT_EQ(std::string(file), real(path));
    char small[5];
    // Five bytes hold four characters and the terminator, and the count returned is that of the
    // characters copied.
    EXPECT_EQ(GetModuleFileName(h, small, sizeof small), 4);
    EXPECT_EQ(std::string(small), real(path).substr(0, 4));

    char text[32];
    EXPECT_EQ(LoadString(h, 1, text, sizeof text), 14);
    EXPECT_STREQ(text, "plug-in string");

    // A second load shares the instance; LibMain ran once.
    HINSTANCE again = LoadLibrary(path.c_str());
    EXPECT_EQ(again, h);
    EXPECT_EQ(GetModuleUsage(h), 2);
    // InstanceCheck answers the number of LibMain calls, or -1 if the handle LibMain received is
    // not the one GetModuleHandle gives. A result of 1 confirms both.
    auto check = WinProcAs<VoidFn>(GetProcAddress(h, MAKEINTRESOURCE(3)));
    EXPECT_EQ(check(), 1);

    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(GetModuleUsage(h), 1);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(GetModuleHandle("KQVSTST1"), nullptr);
    // After the last free the old handle no longer resolves names and cannot be freed again.
    EXPECT_EQ(GetProcAddress(h, "Hello"), nullptr);
    EXPECT_FALSE(FreeLibrary(h));

    // Loaded again: the same handle, a fresh LibMain.
    HINSTANCE third = LoadLibrary(path.c_str());
    ASSERT_EQ(third, h);
    check = WinProcAs<VoidFn>(GetProcAddress(h, MAKEINTRESOURCE(3)));
    // The counter reads 1 and not 2, so the plug-in's own data started afresh along with LibMain.
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(FreeLibrary(h));
}

// Reads a whole file as text; one that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each line of the maps file ends with the path, so the slash before and the newline after make
// sure the whole file name matches, not a part of it.
bool mapped(const std::string& file) { return slurp("/proc/self/maps").find("/" + file + "\n") != std::string::npos; }

// A module that keeps no data of its own stays mapped after its last FreeLibrary; to the
// program it is unloaded and loaded again just the same.
TEST(Module, ModuleWithoutInstanceDataStaysMappedWhenFreed) {
    std::string log = testing::TempDir() + "winkres.log";
    // The plug-in appends to its log, so lines left from an earlier run would spoil the
    // comparisons. The variable must be set before the load, since LibMain already writes.
    std::remove(log.c_str());
    setenv("WINKRES_LOG", log.c_str(), 1);
    std::string path = kPluginDir + "/WINKRES.DLL";
    HINSTANCE h = LoadLibrary(path.c_str());
    ASSERT_FALSE(WinLoadFailed(h));
    EXPECT_EQ(GetModuleHandle("WINKRES"), h);
    // The 1 is the result of a comparison inside LibMain: the module can already be found by name,
    // with the same handle, while its entry procedure runs.
    EXPECT_EQ(slurp(log), "LibMain 1\n");
    FARPROC routine = GetProcAddress(h, "Twice");
    EXPECT_EQ(WinModuleOfAddress(reinterpret_cast<const void*>(routine)), h);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(slurp(log), "LibMain 1\nWEP 0\n") << "WEP_FREE_DLL at the last FreeLibrary";
    EXPECT_EQ(GetModuleHandle("WINKRES"), nullptr);
    EXPECT_EQ(GetProcAddress(h, "Twice"), nullptr);
    EXPECT_EQ(GetModuleUsage(h), 0);
    // The code is still at this address, yet the lookup must treat the module as gone.
    EXPECT_EQ(WinModuleOfAddress(reinterpret_cast<const void*>(routine)), nullptr);
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_TRUE(mapped("WINKRES.DLL")) << "not unmapped, so not mapped and relocated again";

    HINSTANCE again = LoadLibrary(path.c_str());
    ASSERT_EQ(again, h) << "the same handle";
    EXPECT_EQ(slurp(log), "LibMain 1\nWEP 0\nLibMain 1\n") << "a fresh LibMain";
    auto twice = WinProcAs<IntFn>(GetProcAddress(h, "Twice"));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(4), 8);
    EXPECT_EQ(GetModuleUsage(h), 1);
    EXPECT_EQ(LoadLibrary(path.c_str()), h);
    EXPECT_EQ(GetModuleUsage(h), 2);
    // The count goes from 2 to 1, so no WEP line is added; the next free brings it to 0 and writes
    // one.
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(slurp(log), "LibMain 1\nWEP 0\nLibMain 1\n") << "still loaded once";
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(slurp(log), "LibMain 1\nWEP 0\nLibMain 1\nWEP 0\n");
    EXPECT_EQ(GetModuleHandle("WINKRES"), nullptr);
    unsetenv("WINKRES_LOG");
}

// The printer drivers are such modules: the default printer's DEVMODE and then its
// information context load PSCRIPT.DRV from the file once.
TEST(Module, PrinterDriverFreedStaysMapped) {
    HINSTANCE drv = LoadLibrary("PSCRIPT.DRV");
    ASSERT_FALSE(WinLoadFailed(drv));
    FreeLibrary(drv);
    EXPECT_EQ(GetModuleHandle("PSCRIPT"), nullptr);
    EXPECT_TRUE(mapped("PSCRIPT.DRV"));
    // The driver was still mapped, and loading it again must give the same handle.
    EXPECT_EQ(LoadLibrary("PSCRIPT.DRV"), drv);
    EXPECT_NE(GetProcAddress(drv, "ExtDeviceMode"), nullptr);
    FreeLibrary(drv);
}

// One file reached through a linked directory, a link to the file and its own path is one
// module, known by its real path.
TEST(Module, LinkedPathsReachTheOneModule) {
    // The process id keeps runs at the same time from sharing a directory.
    std::string dir = std::filesystem::temp_directory_path() / ("winklinks" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(kPluginDir, dir + "/plugins");
    std::filesystem::create_symlink(kPluginDir + "/KQVSTST1.DLL", dir + "/link.dll");
    HINSTANCE h = LoadLibrary((kPluginDir + "/KQVSTST1.DLL").c_str());
    ASSERT_FALSE(WinLoadFailed(h));
    for (const char* via : {"/plugins/KQVSTST1.DLL", "/link.dll", "/plugins/./KQVSTST1.DLL"}) {
        SCOPED_TRACE(via);
        HINSTANCE again = LoadLibrary((dir + via).c_str());
        EXPECT_EQ(again, h);
        EXPECT_EQ(GetModuleHandle((dir + via).c_str()), h);
        // Gives back the load made in this round, so that the single FreeLibrary after the loop is
        // the last one.
        if (!WinLoadFailed(again)) FreeLibrary(again);
    }
    char name[PATH_MAX] = {};
    GetModuleFileName(h, name, sizeof name);
    EXPECT_EQ(std::string(name), real(kPluginDir + "/KQVSTST1.DLL"));
    FreeLibrary(h);
    // remove_all deletes the links themselves and does not follow them, so the plug-in directory
    // stays intact.
    std::filesystem::remove_all(dir);
}

TEST(Module, RefusedWithoutExportTableOrFile) {
    HINSTANCE h = LoadLibrary((kPluginDir + "/KQVSNOEX.DLL").c_str());
    EXPECT_TRUE(WinLoadFailed(h));
    // LoadLibrary reports failure as a small number in place of a handle: 11 for a file that is
    // not a valid module, 2 for a file not found.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h), 11u);
    h = LoadLibrary((kPluginDir + "/KQVSNONE.DLL").c_str());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h), 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(LoadLibrary("TOOLHELP.DLL")), 2u);
}

TEST(Module, NamesResolvedCaseInsensitivelyAndWithBackslashes) {
    std::string dosStyle = kPluginDir + "\\kqvstst1.dll";
    for (char& c : dosStyle)
        if (c == '/') c = '\\';
    HINSTANCE h = LoadLibrary(dosStyle.c_str());
    ASSERT_FALSE(WinLoadFailed(h));
    EXPECT_TRUE(FreeLibrary(h));
}

TEST(Module, LinkedModuleKnownWithoutLoading) {
    HINSTANCE self = GetModuleHandle("winktest");
    ASSERT_NE(self, nullptr);
    // An address inside this program must lead back to the module declared at the top.
    EXPECT_EQ(WinModuleOfAddress(reinterpret_cast<const void*>(&real)), self);
    char buf[8];
    EXPECT_EQ(LoadString(self, 8, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "a longe");
    // An unknown id returns 0 and also empties the buffer, so the earlier text does not remain.
    EXPECT_EQ(LoadString(self, 99, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    char exe[512];
    // A null instance stands for the running program.
    ASSERT_GT(GetModuleFileName(nullptr, exe, sizeof exe), 0);
    EXPECT_EQ(std::string(exe), real("/proc/self/exe"));
}

}  // namespace

namespace {

TEST(Module, SystemModulesLiveInTheLayer) {
    HINSTANCE user = GetModuleHandle("USER");
    ASSERT_NE(user, nullptr);
    EXPECT_NE(GetModuleHandle("KERNEL"), user);
    char a[512], b[512];
    GetModuleFileName(user, a, sizeof a);
    GetModuleFileName(GetModuleHandle("KERNEL"), b, sizeof b);
    EXPECT_STREQ(a, b);  // both in WIN16.DLL
    EXPECT_NE(std::string(a).find("WIN16.DLL"), std::string::npos);
    auto gfsr = WinProcAs<UINT (*)(UINT)>(GetProcAddress(user, "GetFreeSystemResources"));
    ASSERT_NE(gfsr, nullptr);
    WinSetFreeSystemResources(10, 50, 8);
    // WinSetFreeSystemResources takes system, GDI and USER in that order, so the USER figure is
    // the third argument, 8.
    EXPECT_EQ(gfsr(GFSR_SYSTEMRESOURCES), 10u);
    EXPECT_EQ(gfsr(GFSR_USERRESOURCES), 8u);
    WinSetFreeSystemResources(90, 90, 90);
    EXPECT_NE(GetProcAddress(user, "CREATEWINDOWEX"), nullptr);
    auto help = WinProcAs<BOOL (*)(HWND, LPCSTR, UINT, DWORD)>(GetProcAddress(user, "WinHelp"));
    ASSERT_NE(help, nullptr);
    DWORD seen = 0;
    WinSetHelpHook([&](HWND, LPCSTR, UINT command, DWORD data) {
        seen = command == HELP_CONTEXT ? data : 0;
        return TRUE;
    });
    EXPECT_TRUE(help(nullptr, "KQV.HLP", HELP_CONTEXT, 1234));
    EXPECT_EQ(seen, 1234u);
    // The hook holds a reference to the local variable seen, so it must be removed before the test
    // returns.
    WinSetHelpHook(nullptr);
    EXPECT_EQ(GetModuleUsage(user), 1);
}

}  // namespace

namespace {

// Bare names: the program's and WIN16.DLL's directories, then WIN_MODULE_PATH; never the
// working directory. A name without an extension is NAME.DLL; .DRV modules load the same way.
TEST(Module, BareNamesFollowTheModuleSearch) {
    // The working directory is changed below and belongs to the whole process, so it is kept here
    // and restored before the driver is loaded.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(kPluginDir.c_str()), 0);
    unsetenv("WIN_MODULE_PATH");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(LoadLibrary("KQVSTST1.DLL")), 2u) << "not from the working directory";
    // Directories are separated by semicolons, and a first entry that holds no such module does
    // not end the search.
    setenv("WIN_MODULE_PATH", ("relative;" + kPluginDir).c_str(), 1);
    HINSTANCE h = LoadLibrary("kqvstst1");
    EXPECT_FALSE(WinLoadFailed(h)) << "found through the setting's path, .DLL added";
    if (!WinLoadFailed(h)) FreeLibrary(h);
    unsetenv("WIN_MODULE_PATH");
    ASSERT_EQ(chdir(cwd), 0);
    HINSTANCE drv = LoadLibrary("PSCRIPT.DRV");
    ASSERT_FALSE(WinLoadFailed(drv)) << "beside WIN16.DLL";
    EXPECT_NE(GetProcAddress(drv, "ExtDeviceMode"), nullptr);
    EXPECT_EQ(GetModuleHandle("PSCRIPT"), drv);
    FreeLibrary(drv);
}

}  // namespace
