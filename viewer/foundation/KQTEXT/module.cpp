// KQTEXT.DLL: export table.
#include "kq/kqtext.h"
#include "win/windows.h"

namespace {
// Ties each export's ordinal and name to its function; callers that import by ordinal depend on
// the numbers.
const WinExport kExports[] = {
    {100, "KQVOPENFILEFORTEXT", WIN_PROC(KQVOPENFILEFORTEXT)},
    {101, "KQVCLOSEFILEFORTEXT", WIN_PROC(KQVCLOSEFILEFORTEXT)},
    {102, "KQVREADFIRSTBLOCK", WIN_PROC(KQVREADFIRSTBLOCK)},
    {103, "KQVREADNEXTBLOCK", WIN_PROC(KQVREADNEXTBLOCK)},
    {104, "TXINIT", WIN_PROC(TXINIT)},
    {105, "TXDEINIT", WIN_PROC(TXDEINIT)},
};
// Both answer 1 for success and do nothing else; start-up work is in TXINIT.
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQTEXT", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
