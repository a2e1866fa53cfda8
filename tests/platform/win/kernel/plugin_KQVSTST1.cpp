// A test plug-in: exports by ordinal and name, a string table, entry and exit procedures.
#include "win/windows.h"

namespace {
HINSTANCE g_instance;
int g_libMainCalls;

extern "C" int VWGETRTNS(int n) { return n * 2; }
extern "C" int Hello() { return 42; }
int InstanceCheck() { return g_instance == GetModuleHandle("KQVSTST1") ? g_libMainCalls : -1; }

const WinExport kExports[] = {
    {80, "VWGETRTNS", WIN_PROC(VWGETRTNS)},
    {0, "Hello", WIN_PROC(Hello)},
    {3, "InstanceCheck", WIN_PROC(InstanceCheck)},
};
const WinStringEntry kStrings[] = {{1, "plug-in string"}};

int LibMain(HINSTANCE h, WORD, WORD, LPSTR) {
    g_instance = h;
    ++g_libMainCalls;
    return 1;
}
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQVSTST1", kExports, kStrings, WIN_NONE, LibMain, Wep);
