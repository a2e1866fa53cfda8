// IVRIMAGE.DLL: export table. For now the library offers the image engine's operations.
#include "ivrimage/ipengine.h"
#include "win/module.h"

namespace {
const WinExport kExports[] = {
    {0, "IpSetStreamProcs", WIN_PROC(IpSetStreamProcs)},
    {0, "IpPrepare", WIN_PROC(IpPrepare)},
    {0, "IpExecute", WIN_PROC(IpExecute)},
    {0, "IpGetHistogram", WIN_PROC(IpGetHistogram)},
    {0, "IpGetImageInfo", WIN_PROC(IpGetImageInfo)},
    {0, "IpCloseSource", WIN_PROC(IpCloseSource)},
    {0, "IpShutdown", WIN_PROC(IpShutdown)},
};
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "IVRIMAGE", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
