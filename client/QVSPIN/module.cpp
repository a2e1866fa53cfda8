// QVSPIN.DLL: export table, strings and the style dialog.
#include <iterator>

#include "internal.h"
#include "qvcommon/startup.h"

namespace qvspin {

// Gathers what makes the library a loadable module: its strings, the style dialog, the exports and
// the entry and exit routines. The tables are constant and refer to one another by pointer, from
// dialog items to template to resource list. The module record at the end collects them, and a
// static registrar receives that record during static initialization.
const WinStringEntry kStrings[] = {
    {0, "MicroScroll"},
    {1, "MicroScroll Custom Control"},
    {3, "Vertical"},
    {4, "Horizontal"},
    {5, "MSS_VERTICAL | "},
    {6, "MSS_HORIZONTAL | "},
    {7, "MSS_TEXTHASRANGE | "},
    {8, "MSS_NOPEGSCROLL | "},
    {9, "MSS_INVERTRANGE | "},
    {10, "Specified position is out of the range."},
};
// Taken from the array itself, so adding a string needs no second edit.
const size_t kStringCount = std::size(kStrings);

// Searches by id, not by index, because the ids have gaps: there is no string 2, so Text(2)
// returns "".
std::string Text(UINT id) {
    for (const auto& s : kStrings)
        if (s.id == id) return s.text;
    return "";
}

namespace {
// DS_SETFONT says that the template names a font, given in kStyle as 8-point Helv.
#define DLG_STYLE (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)
// The order matters: it is the tab order, and each label stands just before its edit field so that
// the label's mnemonic leads there. WS_GROUP on Vertical starts the radio pair, and on Text Has
// Range it ends it.
const WinDialogItem kStyleItems[] = {
    {"STATIC", "&ID Value:", 200, SS_LEFT | WS_VISIBLE, 6, 8, 40, 8},
    {"EDIT", "", MSID_IDVALUE, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 48, 6, 80, 12},
    {"STATIC", "&Text:", 201, SS_LEFT | WS_VISIBLE, 6, 24, 40, 8},
    {"EDIT", "", MSID_TEXT, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 48, 22, 80, 12},
    {"BUTTON", "&Vertical", MSID_VERTICAL, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 8, 42, 60, 10},
    {"BUTTON", "&Horizontal", MSID_HORIZONTAL, BS_AUTORADIOBUTTON | WS_VISIBLE, 8, 54, 60, 10},
    {"BUTTON", "Text Has &Range", MSID_TEXTHASRANGE, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 72, 42, 70, 10},
    {"BUTTON", "&No Scroll Pegging", MSID_NOPEGSCROLL, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 72, 54, 70, 10},
    {"BUTTON", "&Invert Range", MSID_INVERTRANGE, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 72, 66, 70, 10},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 146, 6, 40, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 146, 24, 40, 14},
};
// Holds a pointer to the items rather than a copy, so they need static storage. The item count
// follows the array.
const WinDialogTemplate kStyle = {DLG_STYLE, 20, 20, 192, 82, nullptr, nullptr, "MicroScroll Control Style", 8,
                                  "Helv", kStyleItems, std::size(kStyleItems)};
}  // namespace

// The entry is found by type and number, so MSDLG_STYLE must stay the id used to open the dialog.
const WinResource kResources[] = {
    {RT_DIALOG, MAKEINTRESOURCE(MSDLG_STYLE), &kStyle, sizeof kStyle},
};
const size_t kResourceCount = std::size(kResources);

}  // namespace qvspin

namespace {
int WEP(int exitType) { return qvcommon::QvWep(exitType); }
// The library's own startup only passes the instance and heap size on to the shared routine, whose
// result becomes the load result. The remaining arguments are unused.
int LibMain(HINSTANCE instance, WORD, WORD heapSize, LPSTR) {
    return qvcommon::QvLibStartup(instance, heapSize, qvcommon::kQvStartupContext);
}
// Each row ties an ordinal from qvspin.h to a name and a procedure. Callers may bind by either, so
// existing numbers and names must not change; a new routine needs a new ordinal there and a row
// here.
const WinExport kExports[] = {
    {QVSPIN_WEP, "WEP", WIN_PROC(WEP)},
    {QVSPIN_FREGISTERCONTROL, "FREGISTERCONTROL", WIN_PROC(FREGISTERCONTROL)},
    {QVSPIN_MICROSCROLLWNDPROC, "MICROSCROLLWNDPROC", WIN_PROC(microscroll::MICROSCROLLWNDPROC)},
    {QVSPIN_MSHWNDASSOCIATESET, "MSHWNDASSOCIATESET", WIN_PROC(MSHWNDASSOCIATESET)},
    {QVSPIN_MSHWNDASSOCIATEGET, "MSHWNDASSOCIATEGET", WIN_PROC(MSHWNDASSOCIATEGET)},
    {QVSPIN_MSDWRANGESET, "MSDWRANGESET", WIN_PROC(MSDWRANGESET)},
    {QVSPIN_MSDWRANGEGET, "MSDWRANGEGET", WIN_PROC(MSDWRANGEGET)},
    {QVSPIN_MSWCURRENTPOSSET, "MSWCURRENTPOSSET", WIN_PROC(MSWCURRENTPOSSET)},
    {QVSPIN_MSWCURRENTPOSGET, "MSWCURRENTPOSGET", WIN_PROC(MSWCURRENTPOSGET)},
    {QVSPIN_MSFNOPEGSCROLLSET, "MSFNOPEGSCROLLSET", WIN_PROC(MSFNOPEGSCROLLSET)},
    {QVSPIN_MSFNOPEGSCROLLGET, "MSFNOPEGSCROLLGET", WIN_PROC(MSFNOPEGSCROLLGET)},
    {QVSPIN_MSFINVERTRANGESET, "MSFINVERTRANGESET", WIN_PROC(MSFINVERTRANGESET)},
    {QVSPIN_MSFINVERTRANGEGET, "MSFINVERTRANGEGET", WIN_PROC(MSFINVERTRANGEGET)},
    {QVSPIN_MSCRCOLORSET, "MSCRCOLORSET", WIN_PROC(MSCRCOLORSET)},
    {QVSPIN_MSCRCOLORGET, "MSCRCOLORGET", WIN_PROC(MSCRCOLORGET)},
    {QVSPIN_HCTLINFO, "HCTLINFO", WIN_PROC(HCTLINFO)},
    {QVSPIN_WTRANSLATECTLFLAGS, "WTRANSLATECTLFLAGS", WIN_PROC(WTRANSLATECTLFLAGS)},
    {QVSPIN_FSHOWCTLSTYLEDLG, "FSHOWCTLSTYLEDLG", WIN_PROC(FSHOWCTLSTYLEDLG)},
    {QVSPIN_FCTLSTYLEDLGPROC, "FCTLSTYLEDLGPROC", WIN_PROC(FCTLSTYLEDLGPROC)},
    {QVSPIN_REGISTERDATE, "REGISTERDATE", WIN_PROC(REGISTERDATE)},
    {QVSPIN_REGISTERTIME, "REGISTERTIME", WIN_PROC(REGISTERTIME)},
    {QVSPIN_DATEWNDPROC, "DATEWNDPROC", WIN_PROC(DATEWNDPROC)},
    {QVSPIN_TIMEWNDPROC, "TIMEWNDPROC", WIN_PROC(TIMEWNDPROC)},
    {QVSPIN_DATEEDITPROC, "DATEEDITPROC", WIN_PROC(DATEEDITPROC)},
    {QVSPIN_TIMEEDITPROC, "TIMEEDITPROC", WIN_PROC(TIMEEDITPROC)},
    {QVSPIN_AMPMEDITPROC, "AMPMEDITPROC", WIN_PROC(AMPMEDITPROC)},
};
}  // namespace

// The order of the fields is fixed by WinModuleDef: name, exports, strings and resources, each
// table with its count, then the entry and exit routines.
static const WinModuleDef kModule = {"QVSPIN", kExports, ::win::detail::count(kExports), qvspin::kStrings,
                                     qvspin::kStringCount, qvspin::kResources, qvspin::kResourceCount, LibMain, WEP};
// Defined after kModule because it takes its address; the record must last as long as the module
// is registered.
static ::win::detail::ModuleRegistrar kModuleRegistrar(&kModule, &kModule);
