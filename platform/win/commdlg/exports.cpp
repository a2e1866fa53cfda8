// The COMMDLG module's export table: the ordinals Windows gives these dialogs.
#include "win/commdlg.h"
#include "win/module.h"

namespace {
const WinExport kCommdlgExports[] = {
    {1, "GETOPENFILENAME", WIN_PROC(GetOpenFileName)},
    {2, "GETSAVEFILENAME", WIN_PROC(GetSaveFileName)},
    {15, "CHOOSEFONT", WIN_PROC(ChooseFont)},
    {20, "PRINTDLG", WIN_PROC(PrintDlg)},
    {26, "COMMDLGEXTENDEDERROR", WIN_PROC(CommDlgExtendedError)},
};
}  // namespace

WIN_MODULE(kCommdlgModule, "COMMDLG", kCommdlgExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
