// QVVELK.DLL: export table, strings and the Viewing Options dialog.
#include <iterator>

#include "internal.h"

namespace qvvelk {
namespace {

// Loaded by identifier into 81-byte buffers in the dialog and viewer code. VELKSTR_OLE does more
// than label rows: fillList puts it at the start of an OLE row, and the IDOK branch recognises
// such a row by that same prefix. It must therefore not be a prefix of VELKSTR_VIEWER.
const WinStringEntry kStrings[] = {
    {VELKSTR_TITLE, "Pellora Viewer"},
    {VELKSTR_STILLRUNNING, "Previous OLE instance is still running, Please close it first."},
    {VELKSTR_NOSAVE, "Pellora will not save changes in embedded object."},
    {VELKSTR_LOWMEMORY, "System low in memory or resources."},
    {VELKSTR_OLE, "OLE"},
    {VELKSTR_VIEWER, "Viewer"},
};

// LBS_SORT moves rows as they are added, so a row's position says nothing about its entry and each
// row carries an index as item data. LBS_USETABSTOPS is needed for the tab inside the row text.
const WinDialogItem kFilterListItems[] = {
    {"BUTTON", "&Text Viewer", VELKID_TEXTVIEWER, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 9, 10, 54, 10},
    {"STATIC", "", VELKID_INFO, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 86, 11, 173, 8},
    {"LISTBOX", "", VELKID_LIST,
     LBS_NOTIFY | LBS_SORT | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 7, 27, 254, 60},
    {"BUTTON", "&OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 115, 92, 38, 17},
};
// DS_SETFONT makes the trailing size and face name take effect.
const WinDialogTemplate kFilterList = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 81, 92, 268, 115,
                                       nullptr, nullptr, "Viewing Options", 8, "MS Sans Serif", kFilterListItems,
                                       std::size(kFilterListItems)};
const WinResource kResources[] = {
    {RT_DIALOG, VELK_FILTERLIST, &kFilterList, sizeof kFilterList},
};

// The last entry has 0 where the others have a QVVELK_ constant, so its name is what identifies
// it.
const WinExport kExports[] = {
    {QVVELK_WEP, "WEP", WIN_PROC(VELKWEP)},
    {QVVELK_VELKREGISTERCLASS, "VELKREGISTERCLASS", WIN_PROC(VELKREGISTERCLASS)},
    {QVVELK_VELKCLEANUP, "VELKCLEANUP", WIN_PROC(VELKCLEANUP)},
    {QVVELK_VELKCALLBACK, "VELKCALLBACK", WIN_PROC(VELKCALLBACK)},
    {QVVELK_VELKWNDPROC, "VELKWNDPROC", WIN_PROC(VELKWNDPROC)},
    {QVVELK_PRINTVELK, "PRINTVELK", WIN_PROC(PRINTVELK)},
    {QVVELK_VELKDISPATCH, "VELKDISPATCH", WIN_PROC(VELKDISPATCH)},
    {QVVELK_VELKABORT, "VELKABORT", WIN_PROC(VELKABORT)},
    {QVVELK_FILTERLISTDLGPROC, "FILTERLISTDLGPROC", WIN_PROC(FILTERLISTDLGPROC)},
    {QVVELK_VELKOPENFILE, "VELKOPENFILE", WIN_PROC(VELKOPENFILE)},
    {QVVELK_VELKSAVETOFILE, "VELKSAVETOFILE", WIN_PROC(SaveViewedFile)},
    {QVVELK_VELKTOCLIPBOARD, "VELKTOCLIPBOARD", WIN_PROC(VELKTOCLIPBOARD)},
    {QVVELK_VELKPRINT, "VELKPRINT", WIN_PROC(VELKPRINT)},
    {QVVELK_VELKSETNOTIFYWINDOW, "VELKSETNOTIFYWINDOW", WIN_PROC(VELKSETNOTIFYWINDOW)},
    {QVVELK_VELKISVALIDVELK, "VELKISVALIDVELK", WIN_PROC(VELKISVALIDVELK)},
    {QVVELK_VELKGETTMPSESSION, "VELKGETTMPSESSION", WIN_PROC(VELKGETTMPSESSION)},
    {QVVELK_VELKISVELKFILE, "VELKISVELKFILE", WIN_PROC(VELKISVELKFILE)},
    {QVVELK_VELKDIRTY, "VELKDIRTY", WIN_PROC(VELKDIRTY)},
    {0, "QVVELKHOSTSTATE", WIN_PROC(QVVELKHOSTSTATE)},
};

}  // namespace
}  // namespace qvvelk

// Holds pointers to the tables above, so they need static storage.
static const WinModuleDef kModule = {"QVVELK", qvvelk::kExports, ::win::detail::count(qvvelk::kExports),
                                     qvvelk::kStrings, ::win::detail::count(qvvelk::kStrings), qvvelk::kResources,
                                     ::win::detail::count(qvvelk::kResources), LIBMAIN, VELKWEP};
// Its constructor runs during static initialization and takes the address of kModule, which is
// defined before it.
static ::win::detail::ModuleRegistrar kModuleRegistrar(&kModule, &kModule);
