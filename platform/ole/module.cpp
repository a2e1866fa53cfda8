// OLECLI.DLL: export table.
#include "ole/ole1.h"
#include "win/module.h"

namespace {
// Gives the OLE 1 client routines their place as exports of the OLECLI module: each row pairs a
// routine's published name with the function that answers it, and the finished table goes to the
// module definition below. A routine added to ole1.cpp is no part of this table until it gets a
// row here. The Ole1 routines with which a host scripts servers have no rows.
const WinExport kExports[] = {
    {0, "OleCreate", WIN_PROC(OleCreate)},
    {0, "OleCreateFromClip", WIN_PROC(OleCreateFromClip)},
    {0, "OleCreateLinkFromClip", WIN_PROC(OleCreateLinkFromClip)},
    {0, "OleCreateFromFile", WIN_PROC(OleCreateFromFile)},
    {0, "OleCreateLinkFromFile", WIN_PROC(OleCreateLinkFromFile)},
    {0, "OleLoadFromStream", WIN_PROC(OleLoadFromStream)},
    {0, "OleSaveToStream", WIN_PROC(OleSaveToStream)},
    {0, "OleCopyFromLink", WIN_PROC(OleCopyFromLink)},
    {0, "OleObjectConvert", WIN_PROC(OleObjectConvert)},
    {0, "OleRename", WIN_PROC(OleRename)},
    {0, "OleQueryType", WIN_PROC(OleQueryType)},
    {0, "OleSetHostNames", WIN_PROC(OleSetHostNames)},
    {0, "OleQueryBounds", WIN_PROC(OleQueryBounds)},
    {0, "OleDraw", WIN_PROC(OleDraw)},
    {0, "OleQueryOpen", WIN_PROC(OleQueryOpen)},
    {0, "OleActivate", WIN_PROC(OleActivate)},
    {0, "OleUpdate", WIN_PROC(OleUpdate)},
    {0, "OleReconnect", WIN_PROC(OleReconnect)},
    {0, "OleGetLinkUpdateOptions", WIN_PROC(OleGetLinkUpdateOptions)},
    {0, "OleSetLinkUpdateOptions", WIN_PROC(OleSetLinkUpdateOptions)},
    {0, "OleClose", WIN_PROC(OleClose)},
    {0, "OleRelease", WIN_PROC(OleRelease)},
    {0, "OleGetData", WIN_PROC(OleGetData)},
    {0, "OleCopyToClipboard", WIN_PROC(OleCopyToClipboard)},
    {0, "OleQueryCreateFromClip", WIN_PROC(OleQueryCreateFromClip)},
    {0, "OleQueryLinkFromClip", WIN_PROC(OleQueryLinkFromClip)},
    {0, "OleQueryReleaseStatus", WIN_PROC(OleQueryReleaseStatus)},
    {0, "OleRegisterClientDoc", WIN_PROC(OleRegisterClientDoc)},
    {0, "OleRevokeClientDoc", WIN_PROC(OleRevokeClientDoc)},
    {0, "OleRenameClientDoc", WIN_PROC(OleRenameClientDoc)},
    {0, "OleRevertClientDoc", WIN_PROC(OleRevertClientDoc)},
    {0, "OleSavedClientDoc", WIN_PROC(OleSavedClientDoc)},
};
}  // namespace

// Binds the table to the module name, given here without a file extension. It takes kExports by
// its identifier, so it has to stand after the table.
WIN_MODULE(kModule, "OLECLI", kExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
