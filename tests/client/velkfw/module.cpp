// The framework's export table, plus small answers for the client document and new-link
// routines where the framework has none yet.
#include "velk/instance.h"
#include "velk/velk.h"
#include "win/module.h"

namespace stub {
VLONG VELKDOCOPEN(ASession* session, LPCSTR, LPCSTR) { return session ? 1 : 0; }
LONG VELKDOCREVERT(VLONG) { return 1; }
LONG VELKDOCSAVE(VLONG) { return 1; }
LONG VELKDOCRENAME(VLONG, LPCSTR) { return 1; }
LONG VELKDOCCLOSE(VLONG) { return 1; }
AInstance* VELKCREATENEWLINK(ASession*, LPCSTR, LPCSTR, void*, void*) { return nullptr; }
}  // namespace stub

namespace {
const WinExport kExports[] = {
#include VELKFW_TABLE
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "QVTAVLO", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
