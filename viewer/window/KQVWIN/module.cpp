// KQVWIN.DLL: export table.
#include "kq/kqvwin.h"
#include "vwin.h"
#include "win/windows.h"

namespace vw {
// Publishes the library's routines to callers and ties its loading to window class registration.
// The table pairs a number and a name with the address of each routine, and kModule hands it to
// the module macro together with the load and unload entry points. Loading runs LibMain, which
// registers the window classes before a caller can create a window of them; the unload entry has
// nothing to undo.
bool registerClasses(HINSTANCE instance);
}
using namespace vw;

namespace {
// Numbers run from 1 to 44 without a gap and form part of the interface, as do the names: a new
// routine goes at the end. From 15 on the public name differs from the C++ one, so uQueryInterface
// is exported as _UQUERYINTERFACE.
const WinExport kExports[] = {
    {1, "KQVVWVIEWWNDPROC", WIN_PROC(KQVVWVIEWWNDPROC)},
    {2, "KQVVWNOFILEWNDPROC", WIN_PROC(KQVVWNOFILEWNDPROC)},
    {3, "KQVVWDISPLAYWNDPROC", WIN_PROC(KQVVWDISPLAYWNDPROC)},
    {4, "KQVSECLISTWNDPROC", WIN_PROC(KQVSECLISTWNDPROC)},
    {5, "KQVVWTIMERFUNC", WIN_PROC(KQVVWTIMERFUNC)},
    {6, "VWGETOPTION", WIN_PROC(VWGETOPTION)},
    {7, "VWSETOPTION", WIN_PROC(VWSETOPTION)},
    {8, "VWCALCPRINTERINFO", WIN_PROC(VWCALCPRINTERINFO)},
    {9, "KQVVWPRINTABORTPROC", WIN_PROC(KQVVWPRINTABORTPROC)},
    // Embedded objects, and the routines of the tables their site and lock bytes use.
    {10, "VWLOADOLEOBJECTNP", WIN_PROC(VWLOADOLEOBJECTNP)},
    {11, "VWDRAWOLEOBJECTNP", WIN_PROC(VWDRAWOLEOBJECTNP)},
    {12, "VWACTIVATEOLEOBJECTNP", WIN_PROC(VWACTIVATEOLEOBJECTNP)},
    {13, "VWFREEOLEOBJECTNP", WIN_PROC(VWFREEOLEOBJECTNP)},
    {14, "VWDEINITOLENP", WIN_PROC(VWDEINITOLENP)},
    {15, "_UQUERYINTERFACE", WIN_PROC(uQueryInterface)},
    {16, "_UADDREF", WIN_PROC(uAddRef)},
    {17, "_URELEASE", WIN_PROC(uRelease)},
    {18, "_ASQUERYINTERFACE", WIN_PROC(asQueryInterface)},
    {19, "_ASADDREF", WIN_PROC(asAddRef)},
    {20, "_ASRELEASE", WIN_PROC(asRelease)},
    {21, "_ASONDATACHANGE", WIN_PROC(asOnDataChange)},
    {22, "_ASONVIEWCHANGE", WIN_PROC(asOnViewChange)},
    {23, "_ASONRENAME", WIN_PROC(asOnRename)},
    {24, "_ASONSAVE", WIN_PROC(asOnSave)},
    {25, "_ASONCLOSE", WIN_PROC(asOnClose)},
    {26, "_OCSQUERYINTERFACE", WIN_PROC(ocsQueryInterface)},
    {27, "_OCSADDREF", WIN_PROC(ocsAddRef)},
    {28, "_OCSRELEASE", WIN_PROC(ocsRelease)},
    {29, "_OCSSAVEOBJECT", WIN_PROC(ocsSaveObject)},
    {30, "_OCSGETMONIKER", WIN_PROC(ocsGetMoniker)},
    {31, "_OCSGETCONTAINER", WIN_PROC(ocsGetContainer)},
    {32, "_OCSSHOWOBJECT", WIN_PROC(ocsShowObject)},
    {33, "_OCSONSHOWWINDOW", WIN_PROC(ocsOnShowWindow)},
    {34, "_OCSREQUESTNEWOBJECTLAYOUT", WIN_PROC(ocsRequestNewObjectLayout)},
    {35, "_LBQUERYINTERFACE", WIN_PROC(lbQueryInterface)},
    {36, "_LBADDREF", WIN_PROC(lbAddRef)},
    {37, "_LBRELEASE", WIN_PROC(lbRelease)},
    {38, "_LBREADAT", WIN_PROC(lbReadAt)},
    {39, "_LBWRITEAT", WIN_PROC(lbWriteAt)},
    {40, "_LBFLUSH", WIN_PROC(lbFlush)},
    {41, "_LBSETSIZE", WIN_PROC(lbSetSize)},
    {42, "_LBLOCKREGION", WIN_PROC(lbLockRegion)},
    {43, "_LBUNLOCKREGION", WIN_PROC(lbUnlockRegion)},
    {44, "_LBSTAT", WIN_PROC(lbStat)},
};
// Zero tells Windows that the library failed to start, so a failed class registration makes the
// load itself fail.
int LibMain(HINSTANCE instance, WORD, WORD, LPSTR) { return vw::registerClasses(instance) ? 1 : 0; }
int Wep(int) { return 1; }
}  // namespace

WIN_MODULE(kModule, "KQVWIN", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
