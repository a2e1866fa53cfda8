// COMMDLG: the Print, Print Setup, Font, Open and Save As dialogs on the dialog manager.
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "win/windows.h"

namespace {

// Holds the code of the last failure for CommDlgExtendedError. PrintDlg, ChooseFont and fileDialog
// set it to 0 on entry, so a FALSE answer with 0 here means the user cancelled. All the dialogs
// share it, so a later call overwrites what an earlier one left.
DWORD g_error = 0;

// ---- Templates (dialog units) ---------------------------------------------------------------
#define DLG_STYLE (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)
// Items without TAB must name WS_VISIBLE themselves. In a radio group only the first button has
// TAB and WS_GROUP: Tab enters the group once and the arrow keys move inside it.
#define TAB (WS_TABSTOP | WS_VISIBLE)

// Order matters here: a static's mnemonic moves the focus to the next control that can take it, so
// each label stands just before its field. The ids 0x441 and 0x442 are used again in initPrint,
// which greys these labels along with the page fields.
const WinDialogItem kPrintItems[] = {
    {"STATIC", "Printer:", 0xFFFF, SS_LEFT | WS_VISIBLE, 6, 6, 40, 8},  // no id: "&From:" has stc2's
    {"STATIC", "", stc1, SS_LEFT | WS_VISIBLE | SS_NOPREFIX, 46, 6, 140, 8},
    {"BUTTON", "Print Range", 0x430, BS_GROUPBOX | WS_VISIBLE, 6, 18, 130, 56},
    {"BUTTON", "&All", rad1, BS_AUTORADIOBUTTON | TAB | WS_GROUP, 12, 28, 60, 10},
    {"BUTTON", "S&election", rad2, BS_AUTORADIOBUTTON | WS_VISIBLE, 12, 40, 60, 10},
    {"BUTTON", "&Pages", rad3, BS_AUTORADIOBUTTON | WS_VISIBLE, 12, 52, 34, 10},
    {"STATIC", "&From:", 0x441, SS_RIGHT | WS_VISIBLE, 46, 54, 20, 8},
    {"EDIT", "", edt1, WS_BORDER | TAB | WS_GROUP, 68, 52, 24, 12},
    {"STATIC", "&To:", 0x442, SS_RIGHT | WS_VISIBLE, 92, 54, 14, 8},
    {"EDIT", "", edt2, WS_BORDER | TAB, 108, 52, 24, 12},
    {"STATIC", "&Copies:", 0x443, SS_LEFT | WS_VISIBLE, 6, 80, 30, 8},
    {"EDIT", "1", edt3, WS_BORDER | TAB | WS_GROUP, 38, 78, 24, 12},
    {"BUTTON", "Print to Fi&le", chx1, BS_AUTOCHECKBOX | TAB, 70, 80, 66, 10},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | TAB | WS_GROUP, 146, 20, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | TAB, 146, 38, 44, 14},
    {"BUTTON", "&Setup...", psh1, BS_PUSHBUTTON | TAB, 146, 56, 44, 14},
    {"BUTTON", "&Help", psh15, BS_PUSHBUTTON | TAB, 146, 74, 44, 14},
};
const WinDialogTemplate kPrint = {DLG_STYLE, 20, 20, 196, 98, nullptr, nullptr, "Print", 8, "Helv", kPrintItems, std::size(kPrintItems)};

const WinDialogItem kSetupItems[] = {
    {"BUTTON", "Printer", 0x430, BS_GROUPBOX | WS_VISIBLE, 6, 4, 150, 30},
    {"COMBOBOX", "", cmb1, CBS_DROPDOWNLIST | WS_VSCROLL | TAB | WS_GROUP, 12, 16, 138, 60},
    {"BUTTON", "Orientation", 0x431, BS_GROUPBOX | WS_VISIBLE, 6, 38, 150, 34},
    {"BUTTON", "Po&rtrait", rad1, BS_AUTORADIOBUTTON | TAB | WS_GROUP, 12, 48, 60, 10},
    {"BUTTON", "&Landscape", rad2, BS_AUTORADIOBUTTON | WS_VISIBLE, 12, 60, 60, 10},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | TAB | WS_GROUP, 164, 6, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | TAB, 164, 24, 44, 14},
    {"BUTTON", "&Help", psh15, BS_PUSHBUTTON | TAB, 164, 42, 44, 14},
};
const WinDialogTemplate kSetup = {DLG_STYLE, 20, 20, 214, 78, nullptr, nullptr, "Print Setup", 8, "Helv", kSetupItems, std::size(kSetupItems)};

// Only the face list is sorted. The style list must keep the order of kStyles, because its
// selected index is read as bold and italic bits, and the sizes keep their numeric order.
const WinDialogItem kFontItems[] = {
    {"STATIC", "&Font:", 0x440, SS_LEFT | WS_VISIBLE, 6, 4, 80, 8},
    {"COMBOBOX", "", cmb1, CBS_SIMPLE | CBS_SORT | WS_VSCROLL | TAB | WS_GROUP, 6, 14, 90, 70},
    {"STATIC", "Font St&yle:", 0x441, SS_LEFT | WS_VISIBLE, 102, 4, 60, 8},
    {"COMBOBOX", "", cmb2, CBS_SIMPLE | WS_VSCROLL | TAB | WS_GROUP, 102, 14, 60, 70},
    {"STATIC", "&Size:", 0x442, SS_LEFT | WS_VISIBLE, 168, 4, 30, 8},
    {"COMBOBOX", "", cmb3, CBS_SIMPLE | WS_VSCROLL | TAB | WS_GROUP, 168, 14, 30, 70},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | TAB | WS_GROUP, 206, 14, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | TAB, 206, 32, 44, 14},
    {"BUTTON", "&Help", psh15, BS_PUSHBUTTON | TAB, 206, 50, 44, 14},
    {"BUTTON", "Sample", grp2, BS_GROUPBOX | WS_VISIBLE, 102, 88, 96, 40},
    {"STATIC", "AaBbYyZz", stc5, SS_CENTER | SS_NOPREFIX | WS_VISIBLE, 106, 98, 88, 26},
};
const WinDialogTemplate kFont = {DLG_STYLE, 20, 20, 256, 134, nullptr, nullptr, "Font", 8, "Helv", kFontItems, std::size(kFontItems)};

// lst1 lists files, lst2 directories, and stc1 shows the current directory. The type combo is not
// sorted, since its position is turned into the caller's filter index.
const WinDialogItem kFileItems[] = {
    {"STATIC", "File &Name:", 0x442, SS_LEFT | WS_VISIBLE, 6, 6, 76, 9},
    {"EDIT", "", edt1, WS_BORDER | TAB | WS_GROUP | ES_AUTOHSCROLL, 6, 16, 90, 12},
    {"LISTBOX", "", lst1, LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | TAB, 6, 32, 90, 68},
    {"STATIC", "&Directories:", 0x443, SS_LEFT | WS_VISIBLE, 110, 6, 92, 9},
    {"STATIC", "", stc1, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 110, 18, 92, 9},
    {"LISTBOX", "", lst2, LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | TAB | WS_GROUP, 110, 32, 92, 68},
    {"STATIC", "List Files of &Type:", 0x444, SS_LEFT | WS_VISIBLE, 6, 104, 90, 9},
    {"COMBOBOX", "", cmb1, CBS_DROPDOWNLIST | WS_VSCROLL | TAB | WS_GROUP, 6, 114, 90, 36},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | TAB | WS_GROUP, 208, 6, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | TAB, 208, 24, 50, 14},
    {"BUTTON", "&Help", psh15, BS_PUSHBUTTON | TAB, 208, 46, 50, 14},
    {"BUTTON", "&Read Only", chx1, BS_AUTOCHECKBOX | TAB, 208, 68, 50, 12},
};
const WinDialogTemplate kFile = {DLG_STYLE, 20, 20, 264, 134, nullptr, nullptr, "Open", 8, "Helv", kFileItems, std::size(kFileItems)};

// ---- Running one dialog ---------------------------------------------------------------------
struct Run;
using InitFn = void (*)(HWND, Run*);
using CommandFn = bool (*)(HWND, Run*, WORD id, WORD code);  // true: handled

// What one open dialog needs. It lives on the stack of the function that starts the dialog, which
// is enough because the dialog is modal and its window is gone before that function returns.
struct Run {
    // The caller's PRINTDLG, CHOOSEFONT or OPENFILENAME. The init and command functions cast it
    // back, so each pair must be matched with its own record type.
    void* record;
    COMMDLGHOOKPROC hook;
    InitFn init;
    CommandFn command;
    // Empty keeps the template's own title. The file dialog also uses it as the title of its
    // message boxes.
    std::string caption;
    HFONT sample{};  // the font dialog's sample text font
};

// Finds a window's Run for the messages after WM_INITDIALOG, which no longer carry the pointer.
// Several entries can exist at once, as when Setup opens over Print. The map is never destroyed,
// so it stays usable while the process exits.
std::map<HWND, Run*>& runs() {
    static auto* m = new std::map<HWND, Run*>;
    return *m;
}

// The dialog procedure of every dialog here. WM_INITDIALOG registers the Run, later messages go to
// the hook first and then to the dialog's command function, and WM_NCDESTROY removes the entry.
// Messages that arrive before WM_INITDIALOG find no entry and get FALSE, the default handling.
BOOL commonProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Run* r = nullptr;
    if (msg == WM_INITDIALOG) {
        r = reinterpret_cast<Run*>(l);
        runs()[h] = r;
        if (!r->caption.empty()) SetWindowText(h, r->caption.c_str());
        // The controls are filled before the hook runs, so the hook sees their starting values and
        // can change them.
        r->init(h, r);
        // The hook gets the caller's record as its lParam, as hooks expect, and not the internal
        // Run.
        if (r->hook) return r->hook(h, msg, w, reinterpret_cast<LPARAM>(r->record)) ? TRUE : TRUE;
        return TRUE;
    }
    auto it = runs().find(h);
    if (it == runs().end()) return FALSE;
    r = it->second;
    // Handled ahead of the hook, which therefore does not get this message. The child controls are
    // already gone by now, so nothing still draws with the sample font when it is deleted.
    if (msg == WM_NCDESTROY) {
        if (r->sample) DeleteObject(r->sample);
        r->sample = nullptr;
        runs().erase(it);
        return FALSE;
    }
    // A hook that answers nonzero has taken the message, and the built-in handling, OK and Cancel
    // included, is skipped.
    if (r->hook && r->hook(h, msg, w, l)) return TRUE;
    if (msg == WM_COMMAND) {
        // WM_COMMAND is packed the 16-bit way: the control id is in wParam and the notification
        // code in the high word of lParam.
        if (r->command(h, r, static_cast<WORD>(w), HIWORD(l))) return TRUE;
        // Cancel ends with 0 and leaves g_error alone, which is how callers tell it from a
        // failure.
        if (w == IDCANCEL) {
            EndDialog(h, 0);
            return TRUE;
        }
    }
    return FALSE;
}

// Runs our template or the caller's; FALSE with the error set when it cannot be made.
int runDialog(HWND owner, const WinDialogTemplate* ours, bool callerTemplate, HINSTANCE inst, LPCSTR name, Run* r) {
    int result;
    if (callerTemplate) {
        if (!inst) {
            g_error = CDERR_NOHINSTANCE;
            return -1;
        }
        // Looked up beforehand so that a missing template gets its own error code instead of the
        // general CDERR_DIALOGFAILURE.
        if (!FindResource(inst, name, RT_DIALOG)) {
            g_error = CDERR_FINDRESFAILURE;
            return -1;
        }
        result = DialogBoxParam(inst, name, owner, commonProc, reinterpret_cast<LPARAM>(r));
    } else {
        // The indirect call takes a global memory handle, so the template is copied into one. Only
        // the outer struct is copied: its item and string pointers still lead to the static
        // tables. The block can be freed as soon as the modal call returns.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof *ours);
        memcpy(GlobalLock(block), ours, sizeof *ours);
        GlobalUnlock(block);
        result = DialogBoxIndirectParam(GetModuleHandle("COMMDLG"), block, owner, commonProc, reinterpret_cast<LPARAM>(r));
        GlobalFree(block);
    }
    if (result == -1) g_error = CDERR_DIALOGFAILURE;
    return result;
}

// Does nothing when the control does not exist, since a caller's own template may leave it out.
// SW_SHOWNA shows a control without activating it.
void hide(HWND dlg, int id, bool hidden) {
    if (HWND c = GetDlgItem(dlg, id)) ShowWindow(c, hidden ? SW_HIDE : SW_SHOWNA);
}

// ---- Printers -------------------------------------------------------------------------------
struct Printer {
    std::string device, driver, port;
};

// The default printer as the printer settings give it (WIN.INI's device= first).
Printer defaultPrinter() {
    // With CCHDEVICENAME at 32 all three buffers are 64 bytes, so the one size passed fits each of
    // them.
    char device[CCHDEVICENAME * 2] = {}, driver[64] = {}, port[64] = {};
    // The answer when no default printer is set, so the dialogs have a printer to show in every
    // case.
    Printer p{"PostScript Printer", "PSCRIPT", "LPT1:"};
    if (WinDefaultPrinter(device, driver, port, sizeof driver)) p = Printer{device, driver, port};
    return p;
}

// The printer a DEVNAMES block names, else the default one.
Printer printerOf(HGLOBAL names) {
    // The default stands when the block is null, cannot be locked or is smaller than a DEVNAMES.
    // Otherwise all three names are taken from the block, never a mix of the two printers.
    Printer p = defaultPrinter();
    if (!names) return p;
    size_t size = GlobalSize(names);
    auto* base = static_cast<const char*>(GlobalLock(names));
    if (base && size >= sizeof(DEVNAMES)) {
        DEVNAMES dn;
        memcpy(&dn, base, sizeof dn);
        // Offsets count bytes from the start of the block. One past the end gives an empty string,
        // and strnlen stops at the block's end when the terminator is missing.
        auto field = [&](WORD off) { return off < size ? std::string(base + off, strnlen(base + off, size - off)) : std::string(); };
        p.driver = field(dn.wDriverOffset);
        p.device = field(dn.wDeviceOffset);
        p.port = field(dn.wOutputOffset);
    }
    GlobalUnlock(names);
    return p;
}

// Lays the three strings, each with its terminator, behind the header. For "PSCRIPT", "PostScript
// Printer" and "LPT1:" the header takes 8 bytes, the driver starts at 8, the device at 16 and the
// port at 35, and the block needs 41. The caller owns the handle, which is null when memory runs
// out.
HGLOBAL makeDevNames(const Printer& p, bool isDefault) {
    size_t need = sizeof(DEVNAMES) + p.driver.size() + p.device.size() + p.port.size() + 3;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, need);
    if (!g) return nullptr;
    auto* base = static_cast<char*>(GlobalLock(g));
    DEVNAMES dn{};
    WORD off = sizeof(DEVNAMES);
    dn.wDriverOffset = off;
    memcpy(base + off, p.driver.c_str(), p.driver.size() + 1);
    off = static_cast<WORD>(off + p.driver.size() + 1);
    dn.wDeviceOffset = off;
    memcpy(base + off, p.device.c_str(), p.device.size() + 1);
    off = static_cast<WORD>(off + p.device.size() + 1);
    dn.wOutputOffset = off;
    memcpy(base + off, p.port.c_str(), p.port.size() + 1);
    dn.wDefault = isDefault ? DN_DEFAULTPRN : 0;
    // The header goes in last, once all the offsets are known.
    memcpy(base, &dn, sizeof dn);
    GlobalUnlock(g);
    return g;
}

// The printer's DEVMODE as its driver gives it (ExtDeviceMode), or null when the driver is not
// there.
HGLOBAL makeDevMode(const Printer& p) {
    // The driver name can come from a caller's DEVNAMES and becomes the name of a module to load,
    // so it must first pass as a bare name.
    if (p.driver.empty() || !WinIsBareName(p.driver.c_str())) return nullptr;
    // "PSCRIPT" becomes "PSCRIPT.DRV"; a name that already has a dot is used as it is.
    std::string module = p.driver + (p.driver.find('.') == std::string::npos ? ".DRV" : "");
    HINSTANCE drv = LoadLibrary(module.c_str());
    if (WinLoadFailed(drv)) return nullptr;
    HGLOBAL g = nullptr;
    if (auto extDeviceMode = WinProcAs<LPFNDEVMODE>(GetProcAddress(drv, "ExtDeviceMode"))) {
        // ExtDeviceMode takes writable strings, so it is given copies.
        std::string device = p.device, port = p.port;
        // Mode 0 with no buffers asks only for the size of the driver's DEVMODE, private data
        // included. The second call, with DM_OUT_BUFFER, fills a block of that size.
        int size = extDeviceMode(nullptr, drv, nullptr, device.data(), port.data(), nullptr, nullptr, 0);
        // A size below the public DEVMODE would leave fields missing, and one of 64 KB or more is
        // refused, as is a negative error answer. In these cases the result stays null.
        if (size >= static_cast<int>(sizeof(DEVMODE)) && size < 0x10000 && (g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(size)))) {
            auto* dm = static_cast<DEVMODE*>(GlobalLock(g));
            int ok = extDeviceMode(nullptr, drv, dm, device.data(), port.data(), nullptr, nullptr, DM_OUT_BUFFER);
            GlobalUnlock(g);
            if (ok <= 0) {
                GlobalFree(g);
                g = nullptr;
            }
        }
    }
    // Only after the last call through extDeviceMode, whose code is in this module.
    FreeLibrary(drv);
    return g;
}

// As Windows does, the dialogs work on a DEVNAMES and a DEVMODE of the printer from the start
// (the caller's, else the default printer's), so hooks and the caller's controls see them.
void ensurePrinterBlocks(PRINTDLG* pd) {
    // The names come first because the DEVMODE is made for the printer they name. Blocks made here
    // stay in the record even after Cancel, and nothing here frees them then, so they are the
    // caller's to free.
    if (!pd->hDevNames) pd->hDevNames = makeDevNames(defaultPrinter(), true);
    if (!pd->hDevMode) pd->hDevMode = makeDevMode(printerOf(pd->hDevNames));
}

void initSetup(HWND h, Run* r) {
    auto* pd = static_cast<PRINTDLG*>(r->record);
    Printer p = printerOf(pd->hDevNames);
    Printer d = defaultPrinter();
    std::string def = "Default Printer (" + d.device + " on " + d.port + ")";
    // The default printer must be entry 0: setupCommand takes index 0 to mean the default. The
    // combo is not sorted, so the order of adding holds.
    SendDlgItemMessage(h, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(def.c_str()));
    // A second entry appears only when the record names a device other than the default, and it is
    // then the selected one.
    if (p.device != d.device) {
        std::string other = p.device + " on " + p.port;
        SendDlgItemMessage(h, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(other.c_str()));
        SendDlgItemMessage(h, cmb1, CB_SETCURSEL, 1, 0);
    } else {
        SendDlgItemMessage(h, cmb1, CB_SETCURSEL, 0, 0);
    }
    CheckRadioButton(h, rad1, rad2, rad1);
    hide(h, psh15, !(pd->Flags & PD_SHOWHELP));
}

bool setupCommand(HWND h, Run* r, WORD id, WORD) {
    if (id != IDOK) return false;
    auto* pd = static_cast<PRINTDLG*>(r->record);
    // Any other choice is the printer the record already names, so its blocks stay untouched.
    if (SendDlgItemMessage(h, cmb1, CB_GETCURSEL, 0, 0) == 0) {
        // The old printer is read before its block is freed, because the comparison below needs
        // its names.
        Printer was = printerOf(pd->hDevNames), now = defaultPrinter();
        // The caller's handle is freed and replaced, so a caller must read hDevNames and hDevMode
        // from the record again afterwards and not use saved copies.
        if (pd->hDevNames) GlobalFree(pd->hDevNames);
        pd->hDevNames = makeDevNames(now, true);
        // Another printer: its own DEVMODE.
        if (was.device != now.device || was.driver != now.driver || was.port != now.port || !pd->hDevMode) {
            // A DEVMODE belongs to one driver and device. When the printer is the same the old
            // block is kept, and with it the settings it holds.
            if (pd->hDevMode) GlobalFree(pd->hDevMode);
            pd->hDevMode = makeDevMode(now);
        }
    }
    EndDialog(h, 1);
    return true;
}

// Used both for PD_PRINTSETUP and for the Setup button of the Print dialog, where the Print window
// is the owner.
int runSetup(HWND owner, PRINTDLG* pd) {
    Run r{pd, (pd->Flags & PD_ENABLESETUPHOOK) ? pd->lpfnSetupHook : nullptr, initSetup, setupCommand, {}};
    return runDialog(owner, &kSetup, pd->Flags & PD_ENABLESETUPTEMPLATE, pd->hInstance, pd->lpSetupTemplateName, &r);
}

void initPrint(HWND h, Run* r) {
    auto* pd = static_cast<PRINTDLG*>(r->record);
    Printer p = printerOf(pd->hDevNames);
    std::string name = p.device + " on " + p.port;
    SetDlgItemText(h, stc1, name.c_str());
    // PD_PAGENUMS wins when both range flags are set; with neither, All is chosen.
    int range = (pd->Flags & PD_PAGENUMS) ? rad3 : (pd->Flags & PD_SELECTION) ? rad2 : rad1;
    CheckRadioButton(h, rad1, rad3, range);
    if (pd->Flags & PD_NOSELECTION) EnableWindow(GetDlgItem(h, rad2), FALSE);
    if (pd->Flags & PD_NOPAGENUMS) {
        // The two labels are greyed with the fields they belong to.
        for (int id : {rad3, edt1, edt2, 0x441, 0x442}) EnableWindow(GetDlgItem(h, id), FALSE);
    } else {
        SetDlgItemInt(h, edt1, pd->nFromPage, FALSE);
        SetDlgItemInt(h, edt2, pd->nToPage, FALSE);
    }
    // A count of 0 in the record is shown as 1, and OK never gives back 0 either.
    SetDlgItemInt(h, edt3, pd->nCopies ? pd->nCopies : 1, FALSE);
    CheckDlgButton(h, chx1, (pd->Flags & PD_PRINTTOFILE) ? 1 : 0);
    if (pd->Flags & PD_DISABLEPRINTTOFILE) EnableWindow(GetDlgItem(h, chx1), FALSE);
    hide(h, chx1, pd->Flags & PD_HIDEPRINTTOFILE);
    hide(h, psh15, !(pd->Flags & PD_SHOWHELP));
}

bool printCommand(HWND h, Run* r, WORD id, WORD) {
    auto* pd = static_cast<PRINTDLG*>(r->record);
    // The printer line is written again whether Setup ended with OK or Cancel; after Cancel the
    // names have not changed and the same text appears.
    if (id == psh1) {
        runSetup(h, pd);  // the same record: the setup hook sees it too
        Printer p = printerOf(pd->hDevNames);
        std::string name = p.device + " on " + p.port;
        SetDlgItemText(h, stc1, name.c_str());
        return true;
    }
    if (id != IDOK) return false;
    BOOL ok;
    UINT copies = GetDlgItemInt(h, edt3, &ok, FALSE);
    // Text that is not a number, an empty field and 0 all count as one copy.
    pd->nCopies = static_cast<WORD>(ok && copies ? copies : 1);
    // Cleared first, because the choice of All has no flag of its own: it is told by both range
    // flags being off.
    pd->Flags &= ~(PD_SELECTION | PD_PAGENUMS | PD_PRINTTOFILE);
    if (IsDlgButtonChecked(h, rad2)) pd->Flags |= PD_SELECTION;
    if (IsDlgButtonChecked(h, rad3)) {
        pd->Flags |= PD_PAGENUMS;
        // The page numbers are read only when Pages is chosen, and a field that is not a number
        // leaves the record's old value in place.
        UINT from = GetDlgItemInt(h, edt1, &ok, FALSE);
        if (ok) pd->nFromPage = static_cast<WORD>(from);
        UINT to = GetDlgItemInt(h, edt2, &ok, FALSE);
        if (ok) pd->nToPage = static_cast<WORD>(to);
    }
    if (IsDlgButtonChecked(h, chx1)) pd->Flags |= PD_PRINTTOFILE;
    EndDialog(h, 1);
    return true;
}

// ---- Fonts ----------------------------------------------------------------------------------
struct FontRun {
    CHOOSEFONT* cf;
    LOGFONT lf;
};

// Called once per enumerated font family, with the face combo as its data. The exact search from
// the top of the list (-1) keeps a repeated face from being added twice. The answer 1 continues
// the enumeration.
int CALLBACK addFace(const LOGFONT* lf, const TEXTMETRIC*, int, LPARAM data) {
    HWND combo = reinterpret_cast<HWND>(data);
    if (SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(lf->lfFaceName)) < 0)
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lf->lfFaceName));
    return 1;
}

// The index is a pair of bits: 1 is italic and 2 is bold, so 3 is "Bold Italic". initFont,
// chosenFont and fontCommand all rely on this order.
const char* const kStyles[] = {"Regular", "Italic", "Bold", "Bold Italic"};

// Points are turned into heights and back with this one value, so a size keeps its meaning when it
// goes through the dialog.
int screenDpi() {
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

void showSample(HWND h, Run* r);

void initFont(HWND h, Run* r) {
    auto* cf = static_cast<CHOOSEFONT*>(r->record);
    HWND faces = GetDlgItem(h, cmb1);
    // The printer's fonts are listed only when they are asked for and a printer DC is given;
    // otherwise the screen's are.
    HDC dc = (cf->Flags & CF_PRINTERFONTS) && cf->hDC ? cf->hDC : GetDC(nullptr);
    EnumFontFamilies(dc, nullptr, addFace, reinterpret_cast<LPARAM>(faces));
    // Releases only a screen DC obtained here; the caller's DC remains the caller's.
    if (dc != cf->hDC) ReleaseDC(nullptr, dc);
    for (const char* s : kStyles) SendDlgItemMessage(h, cmb2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    for (int pt : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) {
        char t[8];
        snprintf(t, sizeof t, "%d", pt);
        SendDlgItemMessage(h, cmb3, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    }
    const LOGFONT* lf = (cf->Flags & CF_INITTOLOGFONTSTRUCT) && cf->lpLogFont ? cf->lpLogFont : nullptr;
    if (lf) {
        // A face that is not in the list is still put in the edit field, so OK can give it back.
        if (SendMessage(faces, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(lf->lfFaceName)) < 0)
            SetWindowText(faces, lf->lfFaceName);
        // A weight of 700 with italic gives 2 + 1 = 3, "Bold Italic". Weights below FW_BOLD count
        // as regular.
        int style = (lf->lfWeight >= FW_BOLD ? 2 : 0) + (lf->lfItalic ? 1 : 0);
        SendDlgItemMessage(h, cmb2, CB_SETCURSEL, static_cast<WPARAM>(style), 0);
        // A LOGFONT height may be negative (character height) or positive (cell height); only its
        // size is used. At 96 dpi, -16 becomes 16 * 72 / 96 = 12 points, and 0 becomes the default
        // 10.
        int height = lf->lfHeight < 0 ? -lf->lfHeight : lf->lfHeight;
        int pt = height ? MulDiv(height, 72, screenDpi()) : 10;
        SetDlgItemInt(h, cmb3, static_cast<UINT>(pt), FALSE);
    } else {
        SendMessage(faces, CB_SETCURSEL, 0, 0);
        SendDlgItemMessage(h, cmb2, CB_SETCURSEL, 0, 0);
        SetDlgItemInt(h, cmb3, 10, FALSE);
    }
    hide(h, psh15, !(cf->Flags & CF_SHOWHELP));
    // Last, since the sample is built from what the controls now hold.
    showSample(h, r);
}

// The font the dialog's face, style and size choose now.
LOGFONT chosenFont(HWND h, const CHOOSEFONT* cf, int* pointSize, int* styleIndex) {
    LOGFONT lf{};
    // Starts from the caller's LOGFONT, so fields the dialog does not offer, such as the character
    // set, come back unchanged.
    if (cf->lpLogFont) lf = *cf->lpLogFont;
    GetDlgItemText(h, cmb1, lf.lfFaceName, LF_FACESIZE);
    BOOL ok;
    int pt = static_cast<int>(GetDlgItemInt(h, cmb3, &ok, FALSE));
    if (!ok || pt <= 0) pt = 10;
    // The upper bound is raised to at least nSizeMin because std::clamp needs an ordered range.
    // With a minimum of 12 and a maximum of 0, every size becomes 12.
    if (cf->Flags & CF_LIMITSIZE) pt = std::clamp(pt, cf->nSizeMin, std::max(cf->nSizeMin, cf->nSizeMax));
    pt = std::min(pt, 1638);  // a height the font engine takes
    int style = static_cast<int>(SendDlgItemMessage(h, cmb2, CB_GETCURSEL, 0, 0));
    // No selected style, as when the edit text was typed, counts as Regular.
    if (style < 0) style = 0;
    // Negative asks for a character height instead of a cell height: 12 points at 96 dpi give -16.
    // The width of 0 lets the font mapper choose one that suits the height.
    lf.lfHeight = -MulDiv(pt, screenDpi(), 72);
    lf.lfWidth = 0;
    lf.lfWeight = (style & 2) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style & 1) ? 1 : 0;
    if (pointSize) *pointSize = pt;
    if (styleIndex) *styleIndex = style;
    return lf;
}

// The Sample box shows its text in the font chosen so far.
void showSample(HWND h, Run* r) {
    HWND sample = GetDlgItem(h, stc5);
    if (!sample) return;
    LOGFONT lf = chosenFont(h, static_cast<CHOOSEFONT*>(r->record), nullptr, nullptr);
    HFONT font = CreateFontIndirect(&lf);
    if (!font) return;
    // The control keeps using the handle it is given and does not own it. The new font is
    // therefore set before the old one is deleted, and the Run keeps the new one to free later.
    SendMessage(sample, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (r->sample) DeleteObject(r->sample);
    r->sample = font;
}

bool fontCommand(HWND h, Run* r, WORD id, WORD code) {
    if ((id == cmb1 || id == cmb2 || id == cmb3) && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
        showSample(h, r);
        // The notification is only watched here; answering false leaves it to the default
        // handling.
        return false;
    }
    if (id != IDOK) return false;
    auto* cf = static_cast<CHOOSEFONT*>(r->record);
    int pt = 10, style = 0;
    LOGFONT lf = chosenFont(h, cf, &pt, &style);
    // The caller's LOGFONT is written only on OK, so Cancel leaves it as it was.
    if (cf->lpLogFont) *cf->lpLogFont = lf;
    // The record counts tenths of a point: 12 points are stored as 120.
    cf->iPointSize = pt * 10;
    cf->nFontType = static_cast<WORD>(((cf->Flags & CF_PRINTERFONTS) && cf->hDC ? PRINTER_FONTTYPE : SCREEN_FONTTYPE) |
                                      ((style & 2) ? BOLD_FONTTYPE : 0) | ((style & 1) ? ITALIC_FONTTYPE : 0) |
                                      (style == 0 ? REGULAR_FONTTYPE : 0));
    if ((cf->Flags & CF_USESTYLE) && cf->lpszStyle) lstrcpyn(cf->lpszStyle, kStyles[style], LF_FACESIZE);
    EndDialog(h, 1);
    return true;
}

// ---- Files ----------------------------------------------------------------------------------
std::map<HWND, std::string>& fileDirs() {
    static auto* m = new std::map<HWND, std::string>;
    return *m;
}

// The filter is a row of string pairs, description then pattern, closed by an empty string, and
// index counts pairs from 1. In "Text", "*.txt", "All", "*.*" index 2 gives "*.*". An index past
// the end, or no filter, gives "*.*" too.
std::string filterPattern(const OPENFILENAME* ofn, DWORD index) {
    if (!ofn->lpstrFilter) return "*.*";
    const char* p = ofn->lpstrFilter;
    for (DWORD i = 1; *p; ++i) {
        const char* desc = p;
        const char* pat = desc + strlen(desc) + 1;
        if (!*pat) break;
        if (i == index) return pat;
        p = pat + strlen(pat) + 1;
    }
    return "*.*";
}

// A path that fits the static's width: as many of its last directories as fit after the
// root and "...", as "/.../src/tools" (the last one always, even when it alone is too wide).
std::string fitPath(HWND label, const std::string& path) {
    RECT rc;
    GetClientRect(label, &rc);
    HDC dc = GetDC(label);
    // The label's own font must be selected, or the widths would be measured in the DC's default
    // font.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(label, WM_GETFONT, 0, 0)));
    auto width = [&](const std::string& t) {
        SIZE sz{};
        GetTextExtentPoint(dc, t.c_str(), static_cast<int>(t.size()), &sz);
        return static_cast<int>(sz.cx);
    };
    std::string out = path;
    if (width(path) > rc.right) {
        // Starting at size - 2 steps over a trailing slash, so the last directory's name is found
        // and not an empty one.
        size_t last = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        std::string tail = last == std::string::npos ? path : path.substr(last);  // "/name"
        out = "/..." + tail;
        // Takes in one more directory per turn while the text still fits. "/a/bb/cc" starts as
        // "/.../cc" and next tries "/.../bb/cc"; then the slash found is the root's and the loop
        // stops, as "/..." before the whole path would only be longer.
        for (size_t at = last; at != std::string::npos && at > 0;) {
            size_t before = path.find_last_of('/', at - 1);
            if (before == std::string::npos || before == 0) break;
            std::string wider = "/..." + path.substr(before);
            if (width(wider) > rc.right) break;
            out = wider;
            at = before;
        }
    }
    // The label's font is put back out of the DC before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return out;
}

void listFiles(HWND h, OPENFILENAME* ofn) {
    std::string& dir = fileDirs()[h];
    int type = static_cast<int>(SendDlgItemMessage(h, cmb1, CB_GETCURSEL, 0, 0));
    // The combo counts from 0 and filterPattern from 1. With nothing selected the first filter is
    // used.
    std::string pattern = filterPattern(ofn, type < 0 ? 1 : static_cast<DWORD>(type + 1));
    size_t semi = pattern.find(';');
    // A filter such as "*.bmp;*.dib" is cut to its first pattern, so one pattern is listed.
    if (semi != std::string::npos) pattern.resize(semi);
    std::string spec = dir + "/" + pattern;
    char buf[260];
    lstrcpyn(buf, spec.c_str(), sizeof buf);
    DlgDirList(h, buf, lst1, 0, DDL_READWRITE);
    // The buffer is filled afresh, since DlgDirList may change the string it is given.
    std::string dirs = dir + "/*.*";
    lstrcpyn(buf, dirs.c_str(), sizeof buf);
    // DDL_EXCLUSIVE leaves ordinary files out of this list. The call also writes the directory
    // into stc1, which is why the label is shortened only after it.
    DlgDirList(h, buf, lst2, stc1, DDL_DIRECTORY | DDL_EXCLUSIVE);
    char shown[260] = {};
    GetDlgItemText(h, stc1, shown, sizeof shown);
    SetDlgItemText(h, stc1, fitPath(GetDlgItem(h, stc1), shown).c_str());
}

void initFile(HWND h, Run* r) {
    auto* ofn = static_cast<OPENFILENAME*>(r->record);
    std::error_code ec;
    std::string dir = ofn->lpstrInitialDir && *ofn->lpstrInitialDir ? ofn->lpstrInitialDir : std::filesystem::current_path(ec).string();
    for (char& c : dir)
        if (c == '\\') c = '/';
    // Stored before listFiles runs, which reads the directory from here.
    fileDirs()[h] = dir;
    // Adds each pair's description in the caller's order, so combo position plus 1 is the filter
    // index that filterPattern expects.
    for (const char* p = ofn->lpstrFilter; p && *p;) {
        SendDlgItemMessage(h, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p));
        p += strlen(p) + 1;
        if (!*p) break;
        p += strlen(p) + 1;
    }
    // nFilterIndex counts from 1; 0 means none was given, and the first filter is chosen.
    SendDlgItemMessage(h, cmb1, CB_SETCURSEL, ofn->nFilterIndex ? ofn->nFilterIndex - 1 : 0, 0);
    if (ofn->lpstrFile) SetDlgItemText(h, edt1, ofn->lpstrFile);
    listFiles(h, ofn);
    hide(h, chx1, ofn->Flags & OFN_HIDEREADONLY);
    CheckDlgButton(h, chx1, (ofn->Flags & OFN_READONLY) ? 1 : 0);
    hide(h, psh15, !(ofn->Flags & OFN_SHOWHELP));
}

bool fileCommand(HWND h, Run* r, WORD id, WORD code) {
    auto* ofn = static_cast<OPENFILENAME*>(r->record);
    if (id == lst1 && code == LBN_SELCHANGE) {
        char name[128];
        DlgDirSelect(h, name, lst1);
        // The list shows names in upper case; the name goes into the edit field in lower case.
        AnsiLowerBuff(name, static_cast<UINT>(strlen(name)));
        SetDlgItemText(h, edt1, name);
        return true;
    }
    if (id == lst2 && code == LBN_DBLCLK) {
        char name[128];
        // A nonzero answer means the entry is a directory. It may come with a closing backslash,
        // "SRC\", which is cut off before the name is compared.
        if (DlgDirSelect(h, name, lst2)) {
            std::string sub = name;
            if (!sub.empty() && sub.back() == '\\') sub.pop_back();
            std::error_code ec;
            // The listing shows names upper-cased: find the real one.
            std::string& dir = fileDirs()[h];
            for (const auto& e : std::filesystem::directory_iterator(dir, ec))
                if (e.is_directory(ec) && strcasecmp(e.path().filename().c_str(), sub.c_str()) == 0) sub = e.path().filename().string();
            // Resolves "..", so choosing it in "/a/b" gives "/a" instead of a path that grows with
            // each step.
            dir = std::filesystem::weakly_canonical(std::filesystem::path(dir) / sub, ec).string();
            listFiles(h, ofn);
        }
        return true;
    }
    if (id == cmb1 && code == CBN_SELCHANGE) {
        listFiles(h, ofn);
        return true;
    }
    if (id != IDOK) return false;
    char name[260];
    GetDlgItemText(h, edt1, name, sizeof name);
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    std::string dir = fileDirs()[h];
    // A name that starts with a slash is taken as a full path, and any other is relative to the
    // dialog's directory.
    std::string full = n.empty() ? dir : (n[0] == '/' ? n : dir + "/" + n);
    // "notes" with the default extension "txt" becomes "notes.txt"; typed text that already has a
    // dot is left as it is.
    if (!n.empty() && n.find('.') == std::string::npos && ofn->lpstrDefExt && *ofn->lpstrDefExt) full += std::string(".") + ofn->lpstrDefExt;
    std::error_code ec;
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && !std::filesystem::is_regular_file(full, ec)) {
        MessageBox(h, "File not found.", r->caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        // The dialog stays open after the message, so the user can correct the name. The path
        // check below does the same.
        return true;
    }
    if ((ofn->Flags & OFN_PATHMUSTEXIST) && !std::filesystem::is_directory(std::filesystem::path(full).parent_path(), ec)) {
        MessageBox(h, "Path does not exist.", r->caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return true;
    }
    // The buffer needs room for the terminator too. When it is too small, its first two bytes
    // receive the needed size as a WORD, capped at 65535, and the dialog closes with FALSE and
    // FNERR_BUFFERTOOSMALL.
    if (!ofn->lpstrFile || ofn->nMaxFile < full.size() + 1) {
        g_error = FNERR_BUFFERTOOSMALL;
        if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
            WORD need = static_cast<WORD>(std::min<size_t>(full.size() + 1, 0xFFFF));
            memcpy(ofn->lpstrFile, &need, sizeof need);
        }
        EndDialog(h, 0);
        return true;
    }
    memcpy(ofn->lpstrFile, full.c_str(), full.size() + 1);
    size_t slash = full.rfind('/');
    // Both offsets count from the start of the full path. In "/docs/notes.txt" the name starts at
    // 6 and the extension at 12.
    ofn->nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = full.rfind('.');
    // A dot before the name belongs to a directory and does not count. Without an extension the
    // offset points at the terminator: 11 for "/docs/notes".
    ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < ofn->nFileOffset ? full.size() : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) lstrcpyn(ofn->lpstrFileTitle, full.c_str() + ofn->nFileOffset, static_cast<int>(ofn->nMaxFileTitle));
    if (IsDlgButtonChecked(h, chx1)) ofn->Flags |= OFN_READONLY;
    else ofn->Flags &= ~OFN_READONLY;
    EndDialog(h, 1);
    return true;
}

BOOL fileDialog(LPOPENFILENAME ofn, const char* caption) {
    g_error = 0;
    if (!ofn) {
        g_error = CDERR_INITIALIZATION;
        return FALSE;
    }
    // A size that differs means the caller was built with another layout of the struct, so no
    // other field is read.
    if (ofn->lStructSize != sizeof(OPENFILENAME)) {
        g_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    Run r{ofn, (ofn->Flags & OFN_ENABLEHOOK) ? ofn->lpfnHook : nullptr, initFile, fileCommand,
          ofn->lpstrTitle ? ofn->lpstrTitle : caption};
    int result = runDialog(ofn->hwndOwner, &kFile, ofn->Flags & OFN_ENABLETEMPLATE, ofn->hInstance, ofn->lpTemplateName, &r);
    // The dialog's window is gone now, and its entry goes with it. Entries whose windows still
    // exist are kept, since another file dialog may be open.
    for (auto it = fileDirs().begin(); it != fileDirs().end();) it = IsWindow(it->first) ? std::next(it) : fileDirs().erase(it);
    return result > 0;
}

}  // namespace

DWORD CommDlgExtendedError() { return g_error; }

// Fills the printer blocks, runs Print or Print Setup unless only the default is wanted, and then
// makes a DC or IC if asked. The blocks and the DC in the record belong to the caller afterwards.
BOOL PrintDlg(LPPRINTDLG pd) {
    g_error = 0;
    if (!pd) {
        g_error = CDERR_INITIALIZATION;
        return FALSE;
    }
    if (pd->lStructSize != sizeof(PRINTDLG)) {
        g_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    // No dialog is shown in this mode, and the answer is the default printer's blocks.
    if (pd->Flags & PD_RETURNDEFAULT) {
        if (pd->hDevNames || pd->hDevMode) {
            g_error = PDERR_SETUPFAILURE;  // both must come in empty
            return FALSE;
        }
        pd->hDevNames = makeDevNames(defaultPrinter(), true);
        pd->hDevMode = makeDevMode(defaultPrinter());
    } else {
        ensurePrinterBlocks(pd);
        int result;
        if (pd->Flags & PD_PRINTSETUP) {
            result = runSetup(pd->hwndOwner, pd);
        } else {
            Run r{pd, (pd->Flags & PD_ENABLEPRINTHOOK) ? pd->lpfnPrintHook : nullptr, initPrint, printCommand, {}};
            result = runDialog(pd->hwndOwner, &kPrint, pd->Flags & PD_ENABLEPRINTTEMPLATE, pd->hInstance, pd->lpPrintTemplateName, &r);
        }
        // Covers both Cancel (0) and failure (-1); g_error tells them apart.
        if (result <= 0) return FALSE;
        if (!pd->hDevNames) pd->hDevNames = makeDevNames(defaultPrinter(), true);
    }
    if (pd->Flags & (PD_RETURNDC | PD_RETURNIC)) {
        Printer p = printerOf(pd->hDevNames);
        // The DEVMODE stays locked while the DC is made from it. Without one, null is passed,
        // which asks for the driver's own defaults.
        const void* mode = pd->hDevMode ? GlobalLock(pd->hDevMode) : nullptr;
        // PD_RETURNDC wins when both flags are set. PDERR_CREATEICFAILURE reports a failure of
        // either kind.
        pd->hDC = (pd->Flags & PD_RETURNDC) ? CreateDC(p.driver.c_str(), p.device.c_str(), p.port.c_str(), mode)
                                            : CreateIC(p.driver.c_str(), p.device.c_str(), p.port.c_str(), mode);
        if (pd->hDevMode) GlobalUnlock(pd->hDevMode);
        if (!pd->hDC) {
            g_error = PDERR_CREATEICFAILURE;
            return FALSE;
        }
    }
    return TRUE;
}

BOOL ChooseFont(LPCHOOSEFONT cf) {
    g_error = 0;
    // The LOGFONT is required, because it is where the chosen font is returned.
    if (!cf || !cf->lpLogFont) {
        g_error = CDERR_INITIALIZATION;
        return FALSE;
    }
    if (cf->lStructSize != sizeof(CHOOSEFONT)) {
        g_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    Run r{cf, (cf->Flags & CF_ENABLEHOOK) ? cf->lpfnHook : nullptr, initFont, fontCommand, {}};
    return runDialog(cf->hwndOwner, &kFont, cf->Flags & CF_ENABLETEMPLATE, cf->hInstance, cf->lpTemplateName, &r) > 0;
}

// Open and Save As are the same dialog and differ only in the default caption; the checks on the
// chosen file depend on the caller's flags.
BOOL GetOpenFileName(LPOPENFILENAME ofn) { return fileDialog(ofn, "Open"); }
BOOL GetSaveFileName(LPOPENFILENAME ofn) { return fileDialog(ofn, "Save As"); }
