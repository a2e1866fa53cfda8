// The stand-in printer driver: a DEVMODE for the printers its settings describe
// (ExtDeviceMode) and their capabilities (DeviceCapabilities). The driver version written
// at DEVMODE offset 34 is the printer's DriverVersion setting, so a saved DEVMODE can be
// made to go stale.
#include <cstring>

#include "driver.h"
#include "win/print.h"
#include "win/windows.h"

namespace {

constexpr WORD kDefaultVersion = 0x0300;
constexpr DWORD kFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION;

// The printer's current DEVMODE; false for a device the settings do not know.
bool defaults(LPCSTR device, DEVMODE* dm) {
    if (!device || WinPrinterInt(device, "Resolution", -1) < 0) return false;
    std::memset(dm, 0, sizeof *dm);
    lstrcpyn(dm->dmDeviceName, device, CCHDEVICENAME);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmDriverVersion = WORD(WinPrinterInt(device, "DriverVersion", kDefaultVersion));
    dm->dmSize = sizeof(DEVMODE);
    dm->dmDriverExtra = 0;
    dm->dmFields = kFields;
    dm->dmOrientation = DMORIENT_PORTRAIT;
    dm->dmPaperSize = DMPAPER_LETTER;
    dm->dmCopies = 1;
    dm->dmPrintQuality = SHORT(WinPrinterInt(device, "Resolution", 300));
    dm->dmYResolution = SHORT(WinPrinterInt(device, "ResolutionY", dm->dmPrintQuality));
    dm->dmColor = WinPrinterInt(device, "NumColors", 2) > 2 ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    return true;
}

}  // namespace

namespace drv {

int ExtDeviceMode(HWND, HINSTANCE, LPDEVMODE out, LPSTR device, LPSTR, LPDEVMODE in, LPSTR, WORD mode) {
    if (mode == 0) return sizeof(DEVMODE);
    DEVMODE dm;
    if (!defaults(device, &dm)) return -1;
    // Only what the caller's DEVMODE sets and this driver knows is taken over, and only from
    // a DEVMODE of this driver version.
    if ((mode & DM_MODIFY) && in && in->dmSize >= sizeof(DEVMODE) && in->dmDriverVersion == dm.dmDriverVersion) {
        if (in->dmFields & DM_ORIENTATION)
            if (in->dmOrientation == DMORIENT_PORTRAIT || in->dmOrientation == DMORIENT_LANDSCAPE)
                dm.dmOrientation = in->dmOrientation;
        if ((in->dmFields & DM_COPIES) && in->dmCopies > 0) dm.dmCopies = in->dmCopies;
        if ((in->dmFields & DM_PRINTQUALITY) && in->dmPrintQuality > 0) dm.dmPrintQuality = in->dmPrintQuality;
        if ((in->dmFields & DM_YRESOLUTION) && in->dmYResolution > 0) dm.dmYResolution = in->dmYResolution;
        if (in->dmFields & DM_PAPERSIZE) dm.dmPaperSize = in->dmPaperSize;
    }
    if ((mode & DM_COPY) && out) std::memcpy(out, &dm, sizeof dm);
    return 1;  // IDOK: there is no setup dialog to cancel
}

DWORD DeviceCapabilities(LPSTR device, LPSTR, WORD index, LPSTR output, LPDEVMODE) {
    DEVMODE dm;
    if (!defaults(device, &dm)) return DWORD(-1);
    switch (index) {
    case DC_FIELDS: return kFields;
    case DC_SIZE: return sizeof(DEVMODE);
    case DC_EXTRA: return 0;
    case DC_VERSION: return DM_SPECVERSION;
    case DC_DRIVER: return dm.dmDriverVersion;
    case DC_ORIENTATION: return 90;
    case DC_PAPERS: {
        const WORD papers[] = {DMPAPER_LETTER, DMPAPER_A4};
        if (output) std::memcpy(output, papers, sizeof papers);
        return 2;
    }
    case DC_PAPERSIZE: {
        const POINT sizes[] = {{2159, 2794}, {2100, 2970}};  // tenths of a millimetre
        if (output) std::memcpy(output, sizes, sizeof sizes);
        return 2;
    }
    default: return DWORD(-1);
    }
}

}  // namespace drv
