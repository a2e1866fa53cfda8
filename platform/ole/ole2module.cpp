// OLE2.DLL: export table.
#include "ole/ole2.h"
#include "ole/ole2script.h"
#include "win/module.h"

namespace {
// Ties exported OLE names to the functions behind them; WIN_MODULE below takes this table when it
// declares the module. A function missing here is not offered by name, so new entry points need a
// row.
const WinExport kExports[] = {
    {0, "OleInitialize", WIN_PROC(OleInitialize)},
    {0, "OleUninitialize", WIN_PROC(OleUninitialize)},
    {0, "IsEqualGUID", WIN_PROC(IsEqualGUID)},
    {0, "StgCreateDocfile", WIN_PROC(StgCreateDocfile)},
    {0, "StgOpenStorageOnILockBytes", WIN_PROC(StgOpenStorageOnILockBytes)},
    {0, "OleConvertOLESTREAMToIStorage", WIN_PROC(OleConvertOLESTREAMToIStorage)},
    {0, "OleLoad", WIN_PROC(OleLoad)},
    {0, "OleSetContainedObject", WIN_PROC(OleSetContainedObject)},
};
}  // namespace

WIN_MODULE(kModule, "OLE2", kExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
