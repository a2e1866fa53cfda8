// QVFILTER.DLL: export table, strings and dialogs.
#include "filter.h"
#include "qvcommon/startup.h"

namespace qvfilter {

// Describes the DLL to the Windows layer through constant tables: strings, two dialog templates
// and the exported routines. kModule gathers their addresses, and a static registrar object hands
// it over while the program's static objects are built, before any routine is called. LibMain and
// WEP only pass on to the shared startup code.
const WinStringEntry kStrings[] = {
    {QVFILTER_NOMEMORY, "Out of memory"},
    {QVFILTER_IOERROR, "General I/O error"},
    {QVFILTER_FAILED, "Fail to filter the file"},
    {QVFILTER_NOFILTER, "No filter available for this file"},
    {QVFILTER_CLOSEFAILED, "Fail to close the filter"},
    {QVFILTER_FMT_WORDPERFECT, "WordPerfect 5.0 && 5.1"},
    {QVFILTER_FMT_WORD, "MicroSoft Word"},
    {QVFILTER_FMT_DCARFT, "DCA/RFT"},
    {QVFILTER_FMT_WINWORD, "Word for Windows 1.x"},
    {QVFILTER_FMT_RTF, "Rich Text Format"},
    {QVFILTER_FMT_WRITE, "Windows Write"},
    {QVFILTER_FMT_TEXT, "Text Only"},
    {QVFILTER_FMT_DOSTEXT, "DOS Text"},
    {1027, "FILTER"},
    {1028, "APPLICATION%d"},
    {1029, "MaxFilter"},
    {1281, "Filtering "},
    {1282, " document..."},
};
// Has to follow the array in this file: std::size needs the bound, which the extern declaration in
// the header leaves out.
const size_t kStringCount = std::size(kStrings);

namespace {
#define DLG_STYLE (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)
const WinDialogItem kFilteringItems[] = {
    {"STATIC", "", QVFILTER_ID_MESSAGE, SS_CENTER | SS_NOPREFIX | WS_VISIBLE, 8, 10, 184, 10},
};
// WS_SYSMENU is masked out, so the progress box has no system menu to close it with. DS_SETFONT
// makes the 8 and "Helv" take effect.
const WinDialogTemplate kFiltering = {DLG_STYLE & ~WS_SYSMENU, 0, 0, 200, 30, nullptr, nullptr, "Filter",
                                      8, "Helv", kFilteringItems, std::size(kFilteringItems)};
// WS_GROUP on the first radio button opens a group and on OK ends it, so choosing 102 clears 101
// and the arrow keys stay between those two.
const WinDialogItem kFilterFileItems[] = {
    {"BUTTON", "Filter file from", 103, BS_GROUPBOX | WS_VISIBLE, 6, 4, 100, 40},
    {"BUTTON", "&Text only", QVFILTER_ID_TEXTONLY, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 12, 16,
     80, 10},
    {"BUTTON", "&DOS Text", QVFILTER_ID_DOSTEXT, BS_AUTORADIOBUTTON | WS_VISIBLE, 12, 28, 80, 10},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 114, 8, 40, 14},
};
const WinDialogTemplate kFilterFile = {DLG_STYLE, 0, 0, 162, 50, nullptr, nullptr, "Filter File",
                                       8, "Helv", kFilterFileItems, std::size(kFilterFileItems)};
}  // namespace

// The sizes cover the template structures alone; the items are reached through the pointers inside
// them.
const WinResource kResources[] = {
    {RT_DIALOG, MAKEINTRESOURCE(QVFILTER_DLG_PROGRESS), &kFiltering, sizeof kFiltering},
    {RT_DIALOG, MAKEINTRESOURCE(QVFILTER_DLG_FILTERFILE), &kFilterFile, sizeof kFilterFile},
};
const size_t kResourceCount = std::size(kResources);

}  // namespace qvfilter

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupContext);
}
// The ordinals come from the public header, so a caller binding by number and one binding by name
// reach the same routine; a new export needs an entry in both places.
const WinExport kExports[] = {
    {QVFILTER_WEP, "WEP", WIN_PROC(WEP)},
    {QVFILTER_IMPORTTEXTFILE, "IMPORTTEXTFILE", WIN_PROC(IMPORTTEXTFILE)},
    {QVFILTER_IMPORTTEXTFILELIB, "IMPORTTEXTFILELIB", WIN_PROC(IMPORTTEXTFILELIB)},
    {QVFILTER_LOADFILTERLIBRARY, "LOADFILTERLIBRARY", WIN_PROC(LOADFILTERLIBRARY)},
    {QVFILTER_PROCDLGFILTEXT, "PROCDLGFILTEXT", WIN_PROC(PROCDLGFILTEXT)},
};
}  // namespace

// The tables are defined in the library's namespace, so the module is spelt out.
static const WinModuleDef kModule = {"QVFILTER", kExports, ::win::detail::count(kExports), qvfilter::kStrings,
                                     qvfilter::kStringCount, qvfilter::kResources, qvfilter::kResourceCount,
                                     LibMain, WEP};
static ::win::detail::ModuleRegistrar kModuleRegistrar(&kModule, &kModule);
