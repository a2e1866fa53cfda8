// A test plug-in that keeps no data of its own: its entry and exit procedures append to the
// file named by WINKRES_LOG, so a test sees every notification.
#include <cstdio>
#include <cstdlib>

#include "win/windows.h"

namespace {
void note(const char* what, int value) {
    const char* path = std::getenv("WINKRES_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %d\n", what, value);
        std::fclose(f);
    }
}

extern "C" int Twice(int n) { return n * 2; }

const WinExport kExports[] = {{1, "Twice", WIN_PROC(Twice)}};

int LibMain(HINSTANCE h, WORD, WORD, LPSTR) {
    note("LibMain", h == GetModuleHandle("WINKRES"));
    return 1;
}
int Wep(int exitType) {
    note("WEP", exitType);
    return 1;
}
}  // namespace

WIN_MODULE_NO_INSTANCE_DATA(kModule, "WINKRES", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
