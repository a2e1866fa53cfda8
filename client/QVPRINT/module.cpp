// QVPRINT.DLL: export table and the progress dialog.
#include "internal.h"
#include "qvcommon/startup.h"

namespace qvprint {

namespace {
// Describes the printing DLL to the Windows layer: one progress dialog template, the export table
// and the startup and exit routines. kModule ties them together, and the static registrar hands it
// over during static initialization. The single template serves the different job styles, so it
// holds the controls for all of them, and the code running the dialog fills in texts and shows or
// hides controls by id.
#define DLG_STYLE (WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT)
// The count controls start at the same height as the meter and lack WS_VISIBLE, so a job begins
// with the meter showing. The frame is one unit larger on each side: 27, 45, 154 by 12 around 28,
// 46, 152 by 10. The class named by kMeterClass must be registered before the dialog is created,
// or its creation fails.
const WinDialogItem kProgressItems[] = {
    {"STATIC", "", PRN_ID_LINE, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 28, 6, 176, 8},
    {"STATIC", "", PRN_ID_DOCLABEL, SS_LEFT | WS_VISIBLE, 28, 20, 40, 8},
    {"STATIC", "", PRN_ID_DOCUMENT, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 70, 20, 134, 8},
    {"STATIC", "", PRN_ID_LINE2LABEL, SS_LEFT | WS_VISIBLE, 28, 32, 40, 8},
    {"STATIC", "", PRN_ID_LINE2, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 70, 32, 134, 8},
    // The meter lies above its frame (earlier items are above later ones).
    {kMeterClass, "", PRN_ID_METER, WS_VISIBLE, 28, 46, 152, 10},
    {"STATIC", "", PRN_ID_METERFRAME, SS_BLACKFRAME | WS_VISIBLE, 27, 45, 154, 12},
    {"STATIC", "Total Searched:", PRN_ID_COUNTLABEL, SS_LEFT, 28, 46, 60, 8},
    {"STATIC", "", PRN_ID_COUNT, SS_LEFT, 90, 46, 40, 8},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 56, 64, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 110, 64, 44, 14},
};
// Without WS_SYSMENU the caption has no close box, which leaves the buttons as the visible way
// out. The title is empty until run time.
const WinDialogTemplate kProgress = {DLG_STYLE, 40, 40, 210, 84, nullptr, nullptr, "", 8, "Helv",
                                     kProgressItems, std::size(kProgressItems)};
}  // namespace

// This dialog is found by name, not by number, so the string must match the one used to open it.
const WinResource kResources[] = {
    {RT_DIALOG, QVPRINT_DLG_PROGRESS, &kProgress, sizeof kProgress},
};
const size_t kResourceCount = std::size(kResources);

}  // namespace qvprint

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupContext);
}
// Each ordinal is taken from the public header and paired with the exported name, so both ways of
// binding lead to one routine. Changing a number breaks callers that bind by ordinal.
const WinExport kExports[] = {
    {QVPRINT_WEP, "WEP", WIN_PROC(WEP)},
    {QVPRINT_PRINTERINIT, "PRNPRINTERINIT", WIN_PROC(PRNPRINTERINIT)},
    {QVPRINT_PRINTERSETUP, "PRNPRINTERSETUP", WIN_PROC(PRNPRINTERSETUP)},
    {QVPRINT_PRINTERDC, "PRNPRINTERDC", WIN_PROC(PRNPRINTERDC)},
    {QVPRINT_GETPRINTERDESC, "PRNGETPRINTERDESC", WIN_PROC(PRNGETPRINTERDESC)},
    {QVPRINT_PROGRESSBEGIN, "PRNPROGRESSBEGIN", WIN_PROC(PRNPROGRESSBEGIN)},
    {QVPRINT_PROGRESSEND, "PRNPROGRESSEND", WIN_PROC(PRNPROGRESSEND)},
    {QVPRINT_UPDATESTATUSMETER, "PRNUPDATESTATUSMETER", WIN_PROC(PRNUPDATESTATUSMETER)},
    {QVPRINT_PROGRESSUPDATE, "PRNPROGRESSUPDATE", WIN_PROC(PRNPROGRESSUPDATE)},
    {QVPRINT_PROGRESSDLGPROC, "PRNPROGRESSDLGPROC", WIN_PROC(PRNPROGRESSDLGPROC)},
    {QVPRINT_ABORTPROC, "PRNABORTPROC", WIN_PROC(PRNABORTPROC)},
    {QVPRINT_PRINTPROC, "PRNPRINTPROC", WIN_PROC(PRNPRINTPROC)},
    {QVPRINT_ISPRINTABORTED, "PRNISPRINTABORTED", WIN_PROC(PRNISPRINTABORTED)},
    {QVPRINT_ISPROGRESSRUNNING, "PRNISPROGRESSRUNNING", WIN_PROC(PRNISPROGRESSRUNNING)},
    {QVPRINT_STARTPAGE, "QVSTARTPAGE", WIN_PROC(QVSTARTPAGE)},
    {QVPRINT_ENDPAGE, "QVENDPAGE", WIN_PROC(QVENDPAGE)},
    {QVPRINT_STARTDOC, "QVSTARTDOC", WIN_PROC(QVSTARTDOC)},
    {QVPRINT_ENDDOC, "QVENDDOC", WIN_PROC(QVENDDOC)},
    {QVPRINT_PREPAREPRINT, "QVPREPAREPRINT", WIN_PROC(QVPREPAREPRINT)},
    {QVPRINT_ENDPRINT, "QVENDPRINT", WIN_PROC(QVENDPRINT)},
    {QVPRINT_ISPRINTDCOPEN, "QVISPRINTDCOPEN", WIN_PROC(QVISPRINTDCOPEN)},
};
}  // namespace

// The dialog table is defined in the library's namespace, so the module is spelt out.
static const WinModuleDef kModule = {"QVPRINT", kExports, ::win::detail::count(kExports), nullptr, 0,
                                     qvprint::kResources, qvprint::kResourceCount, LibMain, WEP};
// Stands last so that the tables it refers to are initialized first, as objects within one file
// are built in order of definition.
static ::win::detail::ModuleRegistrar kModuleRegistrar(&kModule, &kModule);
