// The printer choice kept as settings, the print setup dialog and printer DCs.
#include <cstring>

#include "internal.h"
#include "bytes/le.h"
#include "qvcommon/qvutil_import.h"

namespace {

using qvcommon::QvReportError;
using qvcommon::QvUtil;
using qvprint::PrinterNames;

constexpr const char* kModule = "qvprint";
// These index the settings records, and the same two numbers serve reading, writing and deleting.
constexpr WORD kDevModeIndex = 1, kDevNamesIndex = 2;

// The printer strings and the kept DC of this library.
struct Printer {
    char driver[QVPRINT_NAMESIZE] = "", device[QVPRINT_NAMESIZE] = "", port[QVPRINT_NAMESIZE] = "";
    HDC kept = nullptr;
};
Printer& printer() {
    static Printer p;
    return p;
}

// Names longer than QVPRINT_NAMESIZE - 1 characters are cut but still end in a null, so the
// buffers can go straight to CreateDC and the driver.
void keepNames(const PrinterNames& n) {
    Printer& p = printer();
    lstrcpyn(p.driver, n.driver.c_str(), QVPRINT_NAMESIZE);
    lstrcpyn(p.device, n.device.c_str(), QVPRINT_NAMESIZE);
    lstrcpyn(p.port, n.port.c_str(), QVPRINT_NAMESIZE);
}

// A settings record as a new movable block (the caller frees it), or null.
HGLOBAL readRecord(WORD index) {
    auto read = QvUtil<UTILREADSETTINGPROC>(QVUTIL_READSETTING);
    HGLOBAL h = nullptr;
    WORD size = 0;
    if (!read || !read(0, index, &h, &size) || !h) return nullptr;
    return h;
}

// The DEVMODE record's bytes, or empty.
std::vector<uint8_t> readDevMode() {
    std::vector<uint8_t> bytes;
    if (HGLOBAL h = readRecord(kDevModeIndex)) {
        if (auto* p = static_cast<const uint8_t*>(GlobalLock(h))) {
            bytes.assign(p, p + GlobalSize(h));
            GlobalUnlock(h);
        }
        GlobalFree(h);
    }
    return bytes;
}

// Stores the block as a record, trimmed to the length the DEVMODE itself declares, since
// GlobalSize can be rounded up. For example dmSize 68 and dmDriverExtra 100 store 168 bytes. A
// null, short or inconsistent block is skipped and leaves the earlier record as it was.
void writeDevMode(HGLOBAL block) {
    auto* p = block ? static_cast<const uint8_t*>(GlobalLock(block)) : nullptr;
    if (!p) return;
    size_t have = GlobalSize(block);
    if (have >= sizeof(DEVMODE)) {
        size_t size = size_t{le::get16(p + 36)} + le::get16(p + 38);  // dmSize + dmDriverExtra
        if (size <= have && size <= 0xFFFF)
            if (auto write = QvUtil<UTILWRITESETTINGPROC>(QVUTIL_WRITESETTING))
                write(0, kDevModeIndex, p, static_cast<WORD>(size));
    }
    GlobalUnlock(block);
}

// Writes the DEVNAMES block as a record and keeps its names.
void writeDevNames(HGLOBAL block) {
    auto* p = block ? static_cast<const uint8_t*>(GlobalLock(block)) : nullptr;
    if (!p) return;
    // Decoding first means a malformed block changes neither the record nor the kept names.
    auto names = qvprint::DecodeDevNames(p, GlobalSize(block));
    GlobalUnlock(block);
    if (!names) return;
    std::vector<uint8_t> record = qvprint::EncodeDevNames(*names);
    if (auto write = QvUtil<UTILWRITESETTINGPROC>(QVUTIL_WRITESETTING))
        write(0, kDevNamesIndex, record.data(), static_cast<WORD>(record.size()));
    keepNames(*names);
}

void deleteRecord(WORD index) {
    if (auto del = QvUtil<UTILDELETESETTINGPROC>(QVUTIL_DELETESETTING)) del(0, index);
}

// A driver name that loads only through the module search: no directory, drive or "..".
bool isBareName(const char* name) {
    return *name && !std::strpbrk(name, "\\/:") && !std::strstr(name, "..");
}

// True when the printer driver still makes DEVMODEs of the saved one's version.
bool driverSuits(const std::vector<uint8_t>& saved) {
    Printer& p = printer();
    auto version = qvprint::DevModeDriverVersion(saved.data(), saved.size());
    if (!version || !isBareName(p.driver)) return false;
    char file[QVPRINT_NAMESIZE + 8];
    wsprintf(file, "%s.drv", p.driver);
    HINSTANCE driver = LoadLibrary(file);
    if (WinLoadFailed(driver)) return false;
    bool suits = false;
    if (auto ext = WinProcAs<LPFNDEVMODE>(GetProcAddress(driver, "ExtDeviceMode"))) {
        // With mode 0 ExtDeviceMode only returns the size its DEVMODE needs, private driver data
        // included; the DM_COPY call below then fills a buffer of that size.
        int size = ext(nullptr, driver, nullptr, p.device, p.port, nullptr, nullptr, 0);
        if (size >= static_cast<int>(sizeof(DEVMODE))) {
            std::vector<uint8_t> current(static_cast<size_t>(size));
            if (ext(nullptr, driver, reinterpret_cast<LPDEVMODE>(current.data()), p.device, p.port, nullptr, nullptr,
                    DM_COPY) > 0)
                suits = qvprint::DevModeDriverVersion(current.data(), current.size()) == version;
        }
    }
    FreeLibrary(driver);
    return suits;
}

}  // namespace

// Loads the names from their record into the kept strings. Returns 0 when the record is missing or
// malformed, which leaves the strings unchanged.
WORD PRNPRINTERINIT() {
    HGLOBAL h = readRecord(kDevNamesIndex);
    if (!h) return 0;
    std::optional<PrinterNames> names;
    if (auto* p = static_cast<const uint8_t*>(GlobalLock(h))) {
        names = qvprint::DecodeDevNames(p, GlobalSize(h));
        GlobalUnlock(h);
    }
    GlobalFree(h);
    if (!names) return 0;
    keepNames(*names);
    return 1;
}

// Runs the setup dialog on the saved records and stores what comes back. Returns 1 for OK and 0
// for cancel or failure; on cancel the blocks are still written back.
WORD PRNPRINTERSETUP(HWND owner) {
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.hwndOwner = owner;
    pd.hDevMode = readRecord(kDevModeIndex);
    pd.hDevNames = readRecord(kDevNamesIndex);
    pd.Flags = PD_PRINTSETUP;
    BOOL ok = PrintDlg(&pd);
    // PrintDlg also returns FALSE on cancel; only a nonzero CommDlgExtendedError means failure.
    // The saved blocks may be the cause, so the second try passes none.
    if (!ok && CommDlgExtendedError()) {
        if (pd.hDevMode) GlobalFree(pd.hDevMode);
        if (pd.hDevNames) GlobalFree(pd.hDevNames);
        pd.hDevMode = pd.hDevNames = nullptr;
        ok = PrintDlg(&pd);
        if (!ok && CommDlgExtendedError()) {
            deleteRecord(kDevModeIndex);
            deleteRecord(kDevNamesIndex);
            return 0;
        }
    }
    writeDevMode(pd.hDevMode);
    writeDevNames(pd.hDevNames);
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
    if (pd.hDevNames) GlobalFree(pd.hDevNames);
    Printer& p = printer();
    // A kept DC belongs to the old choice. The pointer is cleared before PRNPRINTERDC, which would
    // otherwise hand back the deleted handle.
    if (p.kept) {
        DeleteDC(p.kept);
        p.kept = nullptr;
        p.kept = PRNPRINTERDC(owner);
    }
    return static_cast<WORD>(ok ? 1 : 0);
}

// Returns the kept DC when there is one, otherwise a new DC for the saved printer. The setup
// dialog comes up first when no names are saved or the saved DEVMODE does not suit the driver.
// Null means that the setup was cancelled or failed, or that CreateDC failed.
HDC PRNPRINTERDC(HWND owner) {
    Printer& p = printer();
    if (p.kept) return p.kept;
    bool haveNames = PRNPRINTERINIT() != 0;
    std::vector<uint8_t> devmode = readDevMode();
    bool stale = !devmode.empty() && (!haveNames || !driverSuits(devmode));
    if (stale) {
        deleteRecord(kDevModeIndex);  // dropped: the setup does not see it again
        devmode.clear();
    }
    if (!haveNames || stale) {
        if (!PRNPRINTERSETUP(owner)) return nullptr;
        devmode = readDevMode();
    }
    // A DEVMODE that is too short is dropped, and CreateDC gets null, which selects the driver's
    // defaults.
    if (devmode.size() < sizeof(DEVMODE)) devmode.clear();
    return CreateDC(p.driver, p.device, p.port, devmode.empty() ? nullptr : devmode.data());
}

// Joins device, separator and port, as in "Laser on LPT1:", cut to QVPRINT_DESCSIZE. With no
// device known, out is left untouched.
void PRNGETPRINTERDESC(LPSTR out) {
    if (!out) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return;
    }
    Printer& p = printer();
    if (!*p.device) return;
    auto getString = QvUtil<UTILGETSTRINGPROC>(QVUTIL_GETSTRING);
    LPCSTR on = getString ? getString(432) : " on ";
    std::string s = std::string(p.device) + (on ? on : "") + p.port;
    lstrcpyn(out, s.c_str(), QVPRINT_DESCSIZE);
}

// Opens the DC that PRNPRINTERDC then shares until QVENDPRINT; a second call before that is an
// error, and the open DC stays.
BOOL QVPREPAREPRINT(HWND owner) {
    Printer& p = printer();
    if (p.kept) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return FALSE;
    }
    p.kept = PRNPRINTERDC(owner);
    return p.kept != nullptr;
}

// Deletes the kept DC, so handles PRNPRINTERDC gave out during the job are no longer valid.
// Returns 1 even when none was open.
WORD QVENDPRINT() {
    Printer& p = printer();
    if (!p.kept) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    DeleteDC(p.kept);
    p.kept = nullptr;
    return 1;
}

HDC QVISPRINTDCOPEN() { return printer().kept; }
