// The USER module's export table.
#include "win/controls.h"
#include "win/module.h"
#include "win/user.h"

namespace {
// The USER routines other libraries look up by name at run time.
const WinExport kUserExports[] = {
    {0, "CREATEWINDOW", WIN_PROC(CreateWindow)},
    {0, "CREATEWINDOWEX", WIN_PROC(CreateWindowEx)},
    {0, "GETFREESYSTEMRESOURCES", WIN_PROC(GetFreeSystemResources)},
    {0, "MESSAGEBOX", WIN_PROC(MessageBox)},
    {0, "WINHELP", WIN_PROC(WinHelp)},
    // The dialog manager (the client libraries bind these by name).
    {0, "CHECKDLGBUTTON", WIN_PROC(CheckDlgButton)},
    {0, "CHECKRADIOBUTTON", WIN_PROC(CheckRadioButton)},
    {0, "CREATEDIALOG", WIN_PROC(CreateDialog)},
    {0, "CREATEDIALOGINDIRECT", WIN_PROC(CreateDialogIndirect)},
    {0, "CREATEDIALOGINDIRECTPARAM", WIN_PROC(CreateDialogIndirectParam)},
    {0, "CREATEDIALOGPARAM", WIN_PROC(CreateDialogParam)},
    {0, "DEFDLGPROC", WIN_PROC(DefDlgProc)},
    {0, "DIALOGBOX", WIN_PROC(DialogBox)},
    {0, "DIALOGBOXINDIRECT", WIN_PROC(DialogBoxIndirect)},
    {0, "DIALOGBOXINDIRECTPARAM", WIN_PROC(DialogBoxIndirectParam)},
    {0, "DIALOGBOXPARAM", WIN_PROC(DialogBoxParam)},
    {0, "DLGDIRLIST", WIN_PROC(DlgDirList)},
    {0, "DLGDIRLISTCOMBOBOX", WIN_PROC(DlgDirListComboBox)},
    {0, "DLGDIRSELECT", WIN_PROC(DlgDirSelect)},
    {0, "DLGDIRSELECTCOMBOBOX", WIN_PROC(DlgDirSelectComboBox)},
    {0, "DLGDIRSELECTEX", WIN_PROC(DlgDirSelectEx)},
    {0, "ENDDIALOG", WIN_PROC(EndDialog)},
    {0, "GETDIALOGBASEUNITS", WIN_PROC(GetDialogBaseUnits)},
    {0, "GETDLGITEM", WIN_PROC(GetDlgItem)},
    {0, "GETDLGITEMINT", WIN_PROC(GetDlgItemInt)},
    {0, "GETDLGITEMTEXT", WIN_PROC(GetDlgItemText)},
    {0, "GETNEXTDLGGROUPITEM", WIN_PROC(GetNextDlgGroupItem)},
    {0, "GETNEXTDLGTABITEM", WIN_PROC(GetNextDlgTabItem)},
    {0, "ISDIALOGMESSAGE", WIN_PROC(IsDialogMessage)},
    {0, "ISDLGBUTTONCHECKED", WIN_PROC(IsDlgButtonChecked)},
    {0, "MAPDIALOGRECT", WIN_PROC(MapDialogRect)},
    {0, "SENDDLGITEMMESSAGE", WIN_PROC(SendDlgItemMessage)},
    {0, "SETDLGITEMINT", WIN_PROC(SetDlgItemInt)},
    {0, "SETDLGITEMTEXT", WIN_PROC(SetDlgItemText)},
};
}  // namespace

// Publishes the table above under the module name USER. The table sits in an unnamed namespace, so
// no other source file can name it, and a routine is offered by name through this line only if it
// has a row there. Each row pairs an upper-case name with the routine that answers to it:
// "MESSAGEBOX" leads to MessageBox, and "DIALOGBOXPARAM" to DialogBoxParam. The compiler does not
// compare the two halves, so a misspelt name still builds and would show only when a lookup at run
// time misses it. Keep new names in upper case like the rest.
WIN_MODULE(kUserModule, "USER", kUserExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
