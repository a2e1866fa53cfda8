// The viewer's dialogs: the option dialogs and their "More" companions, Find, the filter list,
// the modeless printing dialog, and the system Print, Print Setup and Font dialogs with hooks.
// Options are read and written only through the callbacks given to LOINIT.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kq/kqde.h"
#include "kq/kqlocal.h"
#include "kq/vwfont.h"
#include "local.h"
#include "win/commdlg.h"
#include "win/windows.h"

namespace kqlocal {
namespace {

// Runs the viewer's dialogs for callers that name one by id. LODODIALOG finds the id in kDialogs,
// or hands it to fontDialog or systemPrintDialog, and returns when the dialog is over;
// LOCREATEDIALOG makes the modeless printing dialog. The option dialogs share a life cycle: begin
// attaches a Dialog record to the window at WM_INITDIALOG, the controls are filled from the
// options, OK writes them back, and end frees the record. Fonts, margins and the header switch are
// stored as soon as they change, so Cancel does not take them back.
constexpr UINT VWN_HELP_MSG = 2138;

// What a dialog keeps from WM_INITDIALOG to its end.
struct Dialog {
    WORD id = 0;          // LODLG_*
    // Borrowed from the caller, and its type depends on id: a LOPRINTPARAM for the two print
    // option dialogs, a VWSEARCHREC for Find, the option context itself for the display and
    // clipboard dialogs.
    LPVOID param = nullptr;
    HFONT thin = nullptr; // the dialog font at normal weight
};

// Gives null for messages that arrive before WM_INITDIALOG and after end, so handlers test the
// result before using it.
Dialog* dialogOf(HWND dlg) { return reinterpret_cast<Dialog*>(GetWindowLongPtr(dlg, DWL_USER)); }

LPVOID contextOf(const Dialog& d) {
    if (d.id == LODLG_PRINTOPTIONS || d.id == LODLG_PRINTMORE) return static_cast<LOPRINTPARAM*>(d.param)->context;
    return d.param;
}

DWORD opt(const Dialog& d, WORD id) { return getOption(contextOf(d), id); }
// The value is handed over by address, so the choice between setWord and setDword decides how many
// valid bytes lie behind the pointer and has to match the option's width.
void setWord(const Dialog& d, WORD id, WORD v) { setOption(contextOf(d), id, &v); }
void setDword(const Dialog& d, WORD id, DWORD v) { setOption(contextOf(d), id, &v); }

void center(HWND dlg) {
    RECT r;
    GetWindowRect(dlg, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    MoveWindow(dlg, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, FALSE);
}

// Does nothing when no subclass routine is set. Bit 0x4 of the UI flags turns the look off, unless
// the caller passes `always`.
void look(HWND dlg, bool always, DWORD ui) {
    if (g_state.ctl3dSubclass && (always || !(ui & 0x4))) g_state.ctl3dSubclass(dlg, 0xFFFF);
}

// The common start of a dialog: its record, centring, the Help and More buttons, the look.
Dialog* begin(HWND dlg, WORD id, LPARAM lParam, bool hasOptions = true) {
    // The record is owned by the window from here on and is deleted in end.
    auto* d = new Dialog;
    d->id = id;
    d->param = reinterpret_cast<LPVOID>(lParam);
    SetWindowLongPtr(dlg, DWL_USER, reinterpret_cast<LONG_PTR>(d));
    center(dlg);
    // Bit 0x1 hides Help (control 102) and bit 0x2 hides More (103). Find passes hasOptions as
    // false because its parameter is a search record, from which no option context can be taken.
    DWORD ui = hasOptions ? opt(*d, VWOPT_UIFLAGS) : 0;
    if (ui & 0x1)
        if (HWND h = GetDlgItem(dlg, 102)) ShowWindow(h, SW_HIDE);
    if (ui & 0x2)
        if (HWND h = GetDlgItem(dlg, 103)) ShowWindow(h, SW_HIDE);
    look(dlg, !hasOptions, ui);
    // WM_GETFONT answers null when the dialog uses the system font; `thin` then stays null and
    // thinFont leaves the controls alone.
    if (HFONT f = reinterpret_cast<HFONT>(SendMessage(dlg, WM_GETFONT, 0, 0))) {
        LOGFONT lf{};
        GetObject(f, sizeof lf, &lf);
        // Only the weight changes, so face and height still match the rest of the dialog.
        lf.lfWeight = 400;
        d->thin = CreateFontIndirect(&lf);
    }
    return d;
}

// Works only after begin, which creates the font. Controls missing from the template are skipped,
// and no redraw is asked for because the dialog is still being set up.
void thinFont(HWND dlg, std::initializer_list<int> ids) {
    Dialog* d = dialogOf(dlg);
    if (!d || !d->thin) return;
    for (int id : ids)
        if (HWND h = GetDlgItem(dlg, id)) SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(d->thin), FALSE);
}

// `result` becomes the return value of DialogBoxParam, where LODODIALOG reads 1 as OK and 0 as
// cancelled. The slot is cleared before EndDialog so that late messages find no record; callers
// must not use their Dialog pointer after this.
void end(HWND dlg, int result) {
    if (Dialog* d = dialogOf(dlg)) {
        if (d->thin) DeleteObject(d->thin);
        delete d;
        SetWindowLongPtr(dlg, DWL_USER, 0);
    }
    EndDialog(dlg, result);
}

std::string text(WORD id) {
    // Zero-filled, so the result is an empty string if the lookup writes nothing.
    char buf[300] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), buf, sizeof buf, 0);
    return buf;
}

// "%s - %i point - %s" for a font option.
void showFont(HWND dlg, int control, LPVOID context, WORD option) {
    VWFONTSPEC spec{};
    if (g_state.callbacks.getOption) g_state.callbacks.getOption(context, MAKELOID(option, LOID_OPTION), 0, &spec);
    // The face comes from a callback, so its end is forced before it is printed as a string.
    spec.face[sizeof spec.face - 1] = 0;
    char buf[200];
    // Sizes are kept in half points, so 24 shows as 12 point. The style bits 2 and 4 pick one of
    // the strings 130, 132, 134 and 136.
    std::snprintf(buf, sizeof buf, text(121).c_str(), spec.face, spec.size / 2, text(static_cast<WORD>(130 + (spec.style & 6))).c_str());
    SetDlgItemText(dlg, control, buf);
}

// The Font dialog for a font option; the option is stored at once.
void changeFont(HWND dlg, LPVOID context, WORD option, HDC printer, bool styleAllowed) {
    // The dialog edits this copy in place. After a cancel the copy is unchanged, so storing it
    // again does no more than repeat the old value, and the result of LODODIALOG need not be
    // looked at.
    VWFONTSPEC spec{};
    g_state.callbacks.getOption(context, MAKELOID(option, LOID_OPTION), 0, &spec);
    LOFONTPARAM p{printer, &spec, context, static_cast<WORD>(styleAllowed ? 1 : 0)};
    LODODIALOG(MAKELOID(LODLG_FONT, LOID_DIALOG), dlg, &p);
    g_state.callbacks.setOption(context, MAKELOID(option, LOID_OPTION), 0, &spec);
}

// Help and help passed on from dialogs this one opened; false when `msg` is neither.
bool help(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Help climbs from parent to parent: a More dialog sends VWN_HELP_MSG to the options dialog
    // that opened it, which passes it on from here until it reaches the viewer's window.
    Dialog* d = dialogOf(dlg);
    if (msg == VWN_HELP_MSG) {
        SendMessage(GetParent(dlg), VWN_HELP_MSG, wParam, lParam);
        return true;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == 102 && d) {
        // The dialog asked about travels in lParam, its id in the low word and LOID_DIALOG in the
        // high word.
        SendMessage(GetParent(dlg), VWN_HELP_MSG, 0, MAKELONG(d->id, LOID_DIALOG));
        return true;
    }
    return false;
}

// Returns the first checked id, or 0 when none is checked; the ids of a group must be consecutive.
int checkedOf(HWND dlg, int first, int last) {
    for (int id = first; id <= last; ++id)
        if (IsDlgButtonChecked(dlg, id)) return id;
    return 0;
}

// ---- Display Options ------------------------------------------------------------------------

struct ViewAs {
    int control;
    DWORD value;
};
// The values do not follow the order of the buttons, so both loading and saving search this table.
// For example, 4005 checks button 302, and button 302 stores 4005.
constexpr ViewAs kViewAs[] = {{301, 4002}, {302, 4005}, {303, 4000}, {304, 4004}, {305, 4003}, {306, 4001}, {307, 0}};

}  // namespace
}  // namespace kqlocal

using namespace kqlocal;

extern "C" {

BOOL LODISPLAYOPTIONSDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_DISPLAYOPTIONS, lParam);
        thinFont(dlg, {104});
        showFont(dlg, 224, d->param, VWOPT_DISPLAYFONT);
        // A value that is not in the table leaves the whole group unchecked, and OK then stores 0.
        DWORD as = opt(*d, VWOPT_UNKNOWNVIEWAS);
        for (const ViewAs& v : kViewAs)
            if (v.value == as) CheckRadioButton(dlg, 301, 307, v.control);
        return TRUE;
    }
    if (help(dlg, msg, wParam, lParam)) return TRUE;
    Dialog* d = dialogOf(dlg);
    if (msg != WM_COMMAND || !d) return FALSE;
    switch (LOWORD(wParam)) {
        case 104:
            changeFont(dlg, d->param, VWOPT_DISPLAYFONT, nullptr, false);
            // The label does not follow the option by itself and has to be written again after the
            // change.
            showFont(dlg, 224, d->param, VWOPT_DISPLAYFONT);
            return TRUE;
        case 103:
            // The More dialog saves its own options on its own OK, so they stay even if this
            // dialog is cancelled afterwards.
            LODODIALOG(MAKELOID(LODLG_DISPLAYMORE, LOID_DIALOG), dlg, d->param);
            return TRUE;
        case IDOK: {
            DWORD as = 0;
            int c = checkedOf(dlg, 301, 307);
            for (const ViewAs& v : kViewAs)
                if (v.control == c) as = v.value;
            setDword(*d, VWOPT_UNKNOWNVIEWAS, as);
            end(dlg, 1);
            return TRUE;
        }
        case IDCANCEL:
            end(dlg, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL LODISPLAYMOREDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_DISPLAYMORE, lParam);
        // The grid line options are words, so only the low 16 bits of the value read are tested.
        CheckDlgButton(dlg, 407, opt(*d, VWOPT_SSGRIDLINES) & 0xFFFF ? 1 : 0);
        CheckDlgButton(dlg, 408, opt(*d, VWOPT_DBGRIDLINES) & 0xFFFF ? 1 : 0);
        DWORD sort = opt(*d, VWOPT_ARCSORT);
        // Sort orders 1 to 4 map to buttons 320 to 323, so 3 checks 322. Another value checks
        // nothing, and OK then stores 1.
        if (sort >= 1 && sort <= 4) CheckRadioButton(dlg, 320, 323, static_cast<int>(319 + sort));
        return TRUE;
    }
    if (help(dlg, msg, wParam, lParam)) return TRUE;
    Dialog* d = dialogOf(dlg);
    if (msg != WM_COMMAND || !d) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        setWord(*d, VWOPT_SSGRIDLINES, IsDlgButtonChecked(dlg, 407) ? 1 : 0);
        setWord(*d, VWOPT_DBGRIDLINES, IsDlgButtonChecked(dlg, 408) ? 1 : 0);
        int c = checkedOf(dlg, 320, 323);
        setDword(*d, VWOPT_ARCSORT, c ? static_cast<DWORD>(c - 319) : 1);
        end(dlg, 1);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        end(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

BOOL LOCLIPBOARDOPTIONSDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // One bit per check box. The last two rows break the numeric order (424 is 0x200, 423 is
    // 0x400), so the bit cannot be computed from the control id.
    static constexpr struct {
        int control;
        DWORD bit;
    } kBits[] = {{414, 0x001}, {415, 0x002}, {416, 0x004}, {417, 0x008}, {418, 0x010}, {419, 0x020},
                 {420, 0x040}, {421, 0x080}, {422, 0x100}, {424, 0x200}, {423, 0x400}};
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_CLIPBOARDOPTIONS, lParam);
        thinFont(dlg, {104, 231});
        DWORD bits = opt(*d, VWOPT_CLIPFORMATS);
        for (auto& b : kBits) CheckDlgButton(dlg, b.control, (bits & b.bit) ? 1 : 0);
        showFont(dlg, 224, d->param, VWOPT_CLIPFONT);
        return TRUE;
    }
    if (help(dlg, msg, wParam, lParam)) return TRUE;
    Dialog* d = dialogOf(dlg);
    if (msg != WM_COMMAND || !d) return FALSE;
    switch (LOWORD(wParam)) {
        case 104:
            changeFont(dlg, d->param, VWOPT_CLIPFONT, nullptr, false);
            showFont(dlg, 224, d->param, VWOPT_CLIPFONT);
            return TRUE;
        case 103:
            LODODIALOG(MAKELOID(LODLG_CLIPBOARDMORE, LOID_DIALOG), dlg, d->param);
            return TRUE;
        case IDOK: {
            // The mask is rebuilt from zero, so a bit that has no check box here is not carried
            // over.
            DWORD bits = 0;
            for (auto& b : kBits)
                if (IsDlgButtonChecked(dlg, b.control)) bits |= b.bit;
            setDword(*d, VWOPT_CLIPFORMATS, bits);
            end(dlg, 1);
            return TRUE;
        }
        case IDCANCEL:
            end(dlg, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL LOCLIPBOARDMOREDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_CLIPBOARDMORE, lParam);
        DWORD ss = opt(*d, VWOPT_SSCOPYMODE), db = opt(*d, VWOPT_DBCOPYMODE);
        // Modes 0 to 2 map to consecutive buttons. A larger value leaves the group unchecked, and
        // OK then leaves that option as it was, because checkedOf returns 0.
        if (ss <= 2) CheckRadioButton(dlg, 314, 316, static_cast<int>(314 + ss));
        if (db <= 2) CheckRadioButton(dlg, 317, 319, static_cast<int>(317 + db));
        CheckDlgButton(dlg, 425, opt(*d, VWOPT_DBCOPYFIELDNAMES) & 0xFFFF ? 1 : 0);
        return TRUE;
    }
    if (help(dlg, msg, wParam, lParam)) return TRUE;
    Dialog* d = dialogOf(dlg);
    if (msg != WM_COMMAND || !d) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        if (int c = checkedOf(dlg, 314, 316)) setDword(*d, VWOPT_SSCOPYMODE, static_cast<DWORD>(c - 314));
        if (int c = checkedOf(dlg, 317, 319)) setDword(*d, VWOPT_DBCOPYMODE, static_cast<DWORD>(c - 317));
        setWord(*d, VWOPT_DBCOPYFIELDNAMES, IsDlgButtonChecked(dlg, 425) ? 1 : 0);
        end(dlg, 1);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        end(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

BOOL LOPRINTMOREDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Word options that are loaded and saved by the same loop; a new check box needs only a row
    // here and a control in the template.
    static constexpr struct {
        int control;
        WORD option;
    } kChecks[] = {{402, VWOPT_SSPRINTGRID},  {403, VWOPT_SSPRINTHEADINGS}, {404, VWOPT_DBPRINTGRID},
                   {405, VWOPT_DBPRINTHEADINGS}, {406, VWOPT_BMPPRINTBORDER}, {412, VWOPT_VECPRINTBORDER}};
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_PRINTMORE, lParam);
        for (auto& c : kChecks) CheckDlgButton(dlg, c.control, opt(*d, c.option) & 0xFFFF ? 1 : 0);
        // The two groups run in opposite directions: 2 is the second button in the first group but
        // the first button in the second. The saving code below mirrors this, so change both
        // together.
        CheckRadioButton(dlg, 308, 309, opt(*d, VWOPT_BMPPRINTASPECT) == 2 ? 309 : 308);
        CheckRadioButton(dlg, 310, 311, opt(*d, VWOPT_VECPRINTASPECT) == 2 ? 310 : 311);
        return TRUE;
    }
    if (help(dlg, msg, wParam, lParam)) return TRUE;
    Dialog* d = dialogOf(dlg);
    if (msg != WM_COMMAND || !d) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        for (auto& c : kChecks) setWord(*d, c.option, IsDlgButtonChecked(dlg, c.control) ? 1 : 0);
        // A stored value other than 2 shows as the 1 button and is saved as 1.
        setDword(*d, VWOPT_BMPPRINTASPECT, IsDlgButtonChecked(dlg, 309) ? 2 : 1);
        setDword(*d, VWOPT_VECPRINTASPECT, IsDlgButtonChecked(dlg, 310) ? 2 : 1);
        end(dlg, 1);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        end(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

}  // extern "C"

namespace kqlocal {
namespace {

// ---- Print Options --------------------------------------------------------------------------

void showMargins(HWND dlg, const Dialog& d) {
    // Four margins in twips, 1440 to the inch, shown in controls 501 to 504. The low bit of
    // VWOPT_MEASURE is handed to the formatter to choose the unit.
    DWORD m[4] = {};
    g_state.callbacks.getOption(contextOf(d), MAKELOID(VWOPT_PRINTMARGINS, LOID_OPTION), 0, m);
    WORD inches = opt(d, VWOPT_MEASURE) & 1;
    for (int i = 0; i < 4; ++i) {
        char buf[32] = {};
        LOFORMATTWIPS(m[i], inches, buf);
        SetDlgItemText(dlg, 501 + i, buf);
    }
}

// paintSample draws from the rectangles in printInfo, so this runs before a redraw whenever a
// margin, the header font or the header switch changes. Without a callback or a printInfo it does
// nothing.
void recompute(const Dialog& d) {
    auto* p = static_cast<LOPRINTPARAM*>(d.param);
    if (p->recalc && p->printInfo) p->recalc(p->printInfo, p->context);
}

// The sample page: the printer's page scaled into the sample area, its printable part, the
// header band and the body.
void paintSample(HWND dlg, HDC dc, const Dialog& d) {
    auto* p = static_cast<LOPRINTPARAM*>(d.param);
    HWND box = GetDlgItem(dlg, 215);
    if (!box || !p->printInfo) return;
    const VWPRINTINFO& info = *p->printInfo;
    RECT area;
    GetWindowRect(box, &area);
    // GetWindowRect answers in screen coordinates, while the DC draws in the dialog's client
    // coordinates.
    POINT tl{area.left, area.top}, br{area.right, area.bottom};
    ScreenToClient(dlg, &tl);
    ScreenToClient(dlg, &br);
    // MapDialogRect turns dialog units into pixels, so the gaps scale with the dialog font: 20
    // vertical units stay free at the top, and 6 horizontal units at the sides and the bottom.
    RECT units{0, 0, 6, 20};
    MapDialogRect(dlg, &units);
    area = {tl.x + units.right, tl.y + units.bottom, br.x - units.right, br.y - units.right};
    int pw = info.page[2] - info.page[0], ph = info.page[3] - info.page[1];
    int aw = area.right - area.left, ah = area.bottom - area.top;
    // An empty page would divide by zero in the scaling below, and an empty area leaves nowhere to
    // draw.
    if (pw <= 0 || ph <= 0 || aw <= 0 || ah <= 0) return;
    // Fits the width first and falls back to the height, keeping the proportions. A 2400 by 3000
    // page in a 200 by 200 area gives h = 250, which is too tall, so h becomes 200 and w 160, with
    // 20 pixels free on each side.
    int w = aw, h = MulDiv(ph, aw, pw);
    if (h > ah) h = ah, w = MulDiv(pw, ah, ph);
    int x0 = area.left + (aw - w) / 2, y0 = area.top + (ah - h) / 2;
    // Positions are taken relative to the page's own corner, which need not be 0,0. At 160 pixels
    // for 2400 units, a point 150 units in lands 10 pixels from the left edge.
    auto map = [&](const SHORT* r) {
        return RECT{x0 + MulDiv(r[0] - info.page[0], w, pw), y0 + MulDiv(r[1] - info.page[1], h, ph),
                    x0 + MulDiv(r[2] - info.page[0], w, pw), y0 + MulDiv(r[3] - info.page[1], h, ph)};
    };
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // Painted from back to front: page, printable part, header, body frame. Another order would
    // let a fill cover what was drawn before it.
    Rectangle(dc, x0, y0, x0 + w, y0 + h);
    RECT printable = map(info.printable);
    FillRect(dc, &printable, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (opt(d, VWOPT_PRINTHEADER) & 0xFFFF) {
        RECT header = map(info.header);
        FillRect(dc, &header, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    }
    RECT body = map(info.body);
    HBRUSH frame = CreateSolidBrush(RGB(128, 128, 128));
    FrameRect(dc, &body, frame);
    DeleteObject(frame);
    // The DC must get its former objects back before EndPaint releases it.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

void redrawSample(HWND dlg) {
    InvalidateRect(dlg, nullptr, FALSE);
    // Paints at once instead of waiting for the queue to run empty, so the sample keeps up with
    // the spin controls.
    UpdateWindow(dlg);
}

}  // namespace
}  // namespace kqlocal

extern "C" {

BOOL LOPRINTOPTIONSDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_PRINTOPTIONS, lParam);
        auto* p = static_cast<LOPRINTPARAM*>(d->param);
        thinFont(dlg, {104, 105, 227});
        showFont(dlg, 224, p->context, VWOPT_PRINTFONT);
        showFont(dlg, 222, p->context, VWOPT_HEADERFONT);
        CheckDlgButton(dlg, 401, opt(*d, VWOPT_PRINTHEADER) & 0xFFFF ? 1 : 0);
        char job[128] = {};
        g_state.callbacks.getOption(p->context, MAKELOID(VWOPT_PRINTJOBNAME, LOID_OPTION), 0, job);
        // 120 characters and the terminator fit the 128-byte buffer that OK reads the name into.
        SendDlgItemMessage(dlg, 505, EM_LIMITTEXT, 120, 0);
        SetDlgItemText(dlg, 505, job);
        showMargins(dlg, *d);
        // Brings the page layout up to date before the first WM_PAINT draws it.
        recompute(*d);
        return TRUE;
    }
    if (help(dlg, msg, wParam, lParam)) return TRUE;
    Dialog* d = dialogOf(dlg);
    if (!d) return FALSE;
    auto* p = static_cast<LOPRINTPARAM*>(d->param);
    // The information context is used when VWPI_IC is set, as LOPRINTDLGHOOKPROC does for a
    // printer just picked. With no printInfo this is null, and the Font dialog offers screen fonts
    // only.
    HDC printer = p->printInfo ? ((p->printInfo->flags & VWPI_IC) ? p->printInfo->ic : p->printInfo->dc) : nullptr;
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(dlg, &ps);
            paintSample(dlg, dc, *d);
            EndPaint(dlg, &ps);
            return TRUE;
        }
        case WM_VSCROLL: {
            // The spin control by its own id; the step in wParam.
            int id = GetDlgCtrlID(WinLParamHandle(lParam, 1));
            if (id < 601 || id > 604) return FALSE;
            DWORD m[4] = {};
            g_state.callbacks.getOption(p->context, MAKELOID(VWOPT_PRINTMARGINS, LOID_OPTION), 0, m);
            // 360 twips are a quarter of an inch, and 284 are about half a centimetre.
            DWORD step = (opt(*d, VWOPT_MEASURE) & 1) ? 360 : 284;
            DWORD& v = m[id - 601];
            // The limits are checked before the step is applied, so a metric step can end slightly
            // beyond them: 568 goes down to 284. The value is unsigned, and since v must exceed
            // 360 while a step is at most 360, the subtraction cannot wrap.
            if (LOWORD(wParam) == SB_LINEUP && v < 5760) v += step;
            else if (LOWORD(wParam) == SB_LINEDOWN && v > 360) v -= step;
            // Stored before anything is shown, because showMargins reads the margins back through
            // the callback.
            g_state.callbacks.setOption(p->context, MAKELOID(VWOPT_PRINTMARGINS, LOID_OPTION), 0, m);
            showMargins(dlg, *d);
            recompute(*d);
            redrawSample(dlg);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 104:
                    changeFont(dlg, p->context, VWOPT_PRINTFONT, printer, false);
                    showFont(dlg, 224, p->context, VWOPT_PRINTFONT);
                    return TRUE;
                case 105:
                    changeFont(dlg, p->context, VWOPT_HEADERFONT, printer, true);
                    showFont(dlg, 222, p->context, VWOPT_HEADERFONT);
                    // The header font calls for a new layout and sample; the body font above
                    // refreshes only its label.
                    recompute(*d);
                    redrawSample(dlg);
                    return TRUE;
                case 401:
                    // paintSample reads this option to decide whether to draw the header band, so
                    // it is stored before the redraw.
                    setWord(*d, VWOPT_PRINTHEADER, IsDlgButtonChecked(dlg, 401) ? 1 : 0);
                    recompute(*d);
                    redrawSample(dlg);
                    return TRUE;
                case 103:
                    LODODIALOG(MAKELOID(LODLG_PRINTMORE, LOID_DIALOG), dlg, d->param);
                    return TRUE;
                case IDOK: {
                    // Of the settings in this dialog, only the job name waits for OK.
                    char job[128] = {};
                    GetDlgItemText(dlg, 505, job, 128);
                    g_state.callbacks.setOption(p->context, MAKELOID(VWOPT_PRINTJOBNAME, LOID_OPTION), 0, job);
                    end(dlg, 1);
                    return TRUE;
                }
                case IDCANCEL:
                    end(dlg, 0);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

BOOL LOSEARCHDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        Dialog* d = begin(dlg, LODLG_FIND, lParam, false);
        auto* s = static_cast<VWSEARCHREC*>(d->param);
        char buf[81] = {};
        // The record's text is counted by length and need not end in a zero; copying at most 80
        // bytes into 81 zeroed ones supplies the terminator.
        std::memcpy(buf, s->text, std::min<size_t>(s->length, 80));
        SendDlgItemMessage(dlg, 506, EM_LIMITTEXT, 80, 0);
        SetDlgItemText(dlg, 506, buf);
        CheckDlgButton(dlg, 413, s->matchCase == 1 ? 1 : 0);
        CheckRadioButton(dlg, 312, 313, s->direction == 2 ? 313 : 312);
        return TRUE;
    }
    Dialog* d = dialogOf(dlg);
    if (msg != WM_COMMAND || !d) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        auto* s = static_cast<VWSEARCHREC*>(d->param);
        char buf[81] = {};
        GetDlgItemText(dlg, 506, buf, sizeof buf);
        size_t n = std::strlen(buf);
        std::memset(s->text, 0, sizeof s->text);
        // Text that fills the field is stored without a terminator, so readers must go by length.
        std::memcpy(s->text, buf, std::min(n, sizeof s->text));
        s->length = static_cast<WORD>(n);
        // Both settings are stored as 1 or 2, not as 0 or 1: 1 means match case, 2 means ignore
        // it.
        s->matchCase = IsDlgButtonChecked(dlg, 413) ? 1 : 2;
        s->direction = IsDlgButtonChecked(dlg, 313) ? 2 : 1;
        s->start = 4;
        // An empty search text ends the dialog like Cancel, so LODODIALOG returns LORET_CANCELLED.
        end(dlg, n ? 1 : 0);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        end(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

BOOL LOPRINTABORTDIALOG(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
    // Shared by all instances of this dialog, so it serves one print run at a time; WM_INITDIALOG
    // resets it for the next.
    static WORD s_cancel = 0;
    switch (msg) {
        case WM_INITDIALOG: {
            // This dialog keeps no Dialog record, so it calls the helpers directly instead of
            // begin, and it never calls end.
            center(dlg);
            look(dlg, true, 0);
            auto* p = reinterpret_cast<LOPRINTINGPARAM*>(lParam);
            if (p) {
                char buf[257] = {};
                std::memcpy(buf, p->file, sizeof p->file);
                SetDlgItemText(dlg, 202, buf);
                char dev[129] = {}, port[129] = {};
                std::memcpy(dev, p->device, sizeof p->device);
                std::memcpy(port, p->port, sizeof p->port);
                SetDlgItemText(dlg, 204, dev);
                SetDlgItemText(dlg, 206, port);
            }
            s_cancel = 0;
            return TRUE;
        }
        case WM_COMMAND:
            // A command only raises the flag and leaves the window up; the printing side learns of
            // it by sending LOM_QUERYCANCEL.
            s_cancel = 1;
            return TRUE;
        case LOM_QUERYCANCEL:
            // The answer goes through the pointer in lParam, since the procedure's own result only
            // says that the message was handled.
            if (lParam) *reinterpret_cast<WORD*>(lParam) = s_cancel;
            return TRUE;
        case LOM_SETPAGE: {
            char buf[80];
            std::snprintf(buf, sizeof buf, text(120).c_str(), static_cast<unsigned>(LOWORD(lParam)));
            SetDlgItemText(dlg, 201, buf);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// Hooks of the system dialogs: Help hidden or passed on, the look, and for Print the
// Options button that opens Print Options on the printer chosen so far.
UINT LOPRINTSETUPDLGHOOKPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* pd = reinterpret_cast<PRINTDLG*>(lParam);
        // systemPrintDialog puts the LOPRINTPARAM into lCustData. It is null-checked because the
        // UI flags can be read only through its context.
        auto* p = pd ? reinterpret_cast<LOPRINTPARAM*>(pd->lCustData) : nullptr;
        // Kept for later messages, in which lParam no longer carries the PRINTDLG;
        // LOPRINTDLGHOOKPROC reads it back from here.
        SetWindowLongPtr(dlg, DWL_USER, reinterpret_cast<LONG_PTR>(p));
        DWORD ui = p ? getOption(p->context, VWOPT_UIFLAGS) : 0;
        if (ui & 0x1)
            if (HWND h = GetDlgItem(dlg, 1038)) ShowWindow(h, SW_HIDE);
        look(dlg, false, ui);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == 1038) {
        SendMessage(GetParent(dlg), VWN_HELP_MSG, 0, MAKELONG(LODLG_PRINTSETUP, LOID_DIALOG));
        return TRUE;
    }
    return FALSE;
}

UINT LOPRINTDLGHOOKPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Sharing the set-up hook's start also stores the LOPRINTPARAM that the next line reads on
    // later messages.
    if (msg == WM_INITDIALOG) return LOPRINTSETUPDLGHOOKPROC(dlg, msg, wParam, lParam);
    auto* p = reinterpret_cast<LOPRINTPARAM*>(GetWindowLongPtr(dlg, DWL_USER));
    if (msg != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == 1038) {
        SendMessage(GetParent(dlg), VWN_HELP_MSG, 0, MAKELONG(LODLG_PRINT, LOID_DIALOG));
        return TRUE;
    }
    if (LOWORD(wParam) == 1025 && p && p->printDlg && p->printInfo) {
        PRINTDLG* pd = p->printDlg;
        // Without a chosen printer there is nothing to measure, so the click is swallowed.
        if (!pd->hDevMode || !pd->hDevNames) return TRUE;
        const auto* names = static_cast<const BYTE*>(GlobalLock(pd->hDevNames));
        const auto* dn = reinterpret_cast<const DEVNAMES*>(names);
        // DEVNAMES holds offsets from its own start to the driver, device and port names. Both
        // handles stay locked until CreateIC has read from them.
        HDC ic = CreateIC(reinterpret_cast<const char*>(names + dn->wDriverOffset), reinterpret_cast<const char*>(names + dn->wDeviceOffset),
                          reinterpret_cast<const char*>(names + dn->wOutputOffset), static_cast<const DEVMODE*>(GlobalLock(pd->hDevMode)));
        GlobalUnlock(pd->hDevMode);
        GlobalUnlock(pd->hDevNames);
        if (!ic) return TRUE;
        // Print Options takes its printer from printInfo, so the chosen one is swapped in for the
        // length of that dialog. The old context and flags must come back afterwards, because the
        // temporary context is deleted.
        HDC savedIc = p->printInfo->ic;
        BYTE savedFlags = p->printInfo->flags;
        p->printInfo->ic = ic;
        p->printInfo->flags |= VWPI_IC;
        LODODIALOG(MAKELOID(LODLG_PRINTOPTIONS, LOID_DIALOG), dlg, p);
        DeleteDC(ic);
        p->printInfo->ic = savedIc;
        p->printInfo->flags = savedFlags;
        return TRUE;
    }
    return FALSE;
}

UINT LOSELECTFONTDLGHOOKPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* cf = reinterpret_cast<CHOOSEFONT*>(lParam);
        auto* p = cf ? reinterpret_cast<LOFONTPARAM*>(cf->lCustData) : nullptr;
        DWORD ui = p ? getOption(p->context, VWOPT_UIFLAGS) : 0;
        if (ui & 0x1)
            if (HWND h = GetDlgItem(dlg, 1038)) ShowWindow(h, SW_HIDE);
        look(dlg, false, ui);
        // Where style is not allowed the style control is disabled; fontDialog also starts such a
        // font as regular.
        if (p && !p->styleAllowed)
            if (HWND h = GetDlgItem(dlg, 1137)) EnableWindow(h, FALSE);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == 1038) {
        SendMessage(GetParent(dlg), VWN_HELP_MSG, 0, MAKELONG(LODLG_FONT, LOID_DIALOG));
        return TRUE;
    }
    return FALSE;
}

}  // extern "C"

namespace kqlocal {
namespace {

WORD fontDialog(HWND parent, LOFONTPARAM* p) {
    if (!p || !p->spec) return LORET_OK;
    VWFONTSPEC& spec = *p->spec;
    HDC screen = GetDC(parent);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(parent, screen);
    LOGFONT lf{};
    // Size is in half points, hence 144 and not 72: size 24 at 96 dpi gives -16 pixels, the height
    // of a 12 point font.
    lf.lfHeight = -MulDiv(spec.size, dpi, 144);
    lf.lfWeight = p->styleAllowed && (spec.style & VWFS_BOLD) ? 700 : 400;
    lf.lfItalic = p->styleAllowed && (spec.style & VWFS_ITALIC) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpyn(lf.lfFaceName, spec.face, LF_FACESIZE);
    CHOOSEFONT cf{};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = parent;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_ENABLEHOOK | CF_SHOWHELP;
    // Printer fonts are listed only when there is a printer context to enumerate them from.
    if (p->printer) cf.Flags |= CF_PRINTERFONTS, cf.hDC = p->printer;
    cf.lpfnHook = reinterpret_cast<decltype(cf.lpfnHook)>(LOSELECTFONTDLGHOOKPROC);
    cf.lCustData = reinterpret_cast<LPARAM>(p);
    // On cancel the caller's spec is left untouched, which changeFont relies on.
    if (ChooseFont(&cf)) {
        std::memset(spec.face, 0, sizeof spec.face);
        std::strncpy(spec.face, lf.lfFaceName, sizeof spec.face - 1);
        // iPointSize counts tenths of a point, so 120 (12 point) becomes 24 half points.
        spec.size = static_cast<WORD>(cf.iPointSize / 5);
        spec.style = static_cast<WORD>((lf.lfWeight > 500 ? VWFS_BOLD : 0) | (lf.lfItalic ? VWFS_ITALIC : 0));
        spec.code = 0;
        spec.flags = 0;
    }
    return LORET_OK;
}

WORD systemPrintDialog(WORD id, LOPRINTPARAM* p) {
    if (!p || !p->printDlg) return LORET_FAILED;
    PRINTDLG* pd = p->printDlg;
    pd->lCustData = reinterpret_cast<LPARAM>(p);
    // Set for Print as well, since the Print dialog can open Print Setup itself.
    pd->lpfnSetupHook = reinterpret_cast<decltype(pd->lpfnSetupHook)>(LOPRINTSETUPDLGHOOKPROC);
    pd->Flags |= PD_ENABLESETUPHOOK;
    if (id == LODLG_PRINTSETUP) {
        pd->Flags |= PD_PRINTSETUP;
    } else {
        pd->lpfnPrintHook = reinterpret_cast<decltype(pd->lpfnPrintHook)>(LOPRINTDLGHOOKPROC);
        pd->hInstance = instance();
        pd->lpPrintTemplateName = MAKEINTRESOURCE(1001);
        pd->Flags |= PD_ENABLEPRINTHOOK | PD_ENABLEPRINTTEMPLATE;
    }
    // PrintDlg returns zero both on cancel and on error, so both come back as LORET_CANCELLED.
    return PrintDlg(pd) ? LORET_OK : LORET_CANCELLED;
}

struct DialogDef {
    WORD id, resource;
    DLGPROC proc;
};
// Maps modal dialog ids to template and procedure. The Font, Print and Print Setup ids are handled
// before this table is searched, and the modeless printing dialog is reached through
// LOCREATEDIALOG.
const DialogDef kDialogs[] = {
    {LODLG_PRINTOPTIONS, 1002, LOPRINTOPTIONSDIALOG},   {LODLG_DISPLAYOPTIONS, 1003, LODISPLAYOPTIONSDIALOG},
    {LODLG_DISPLAYMORE, 1005, LODISPLAYMOREDIALOG},     {LODLG_PRINTMORE, 1004, LOPRINTMOREDIALOG},
    {LODLG_FIND, 1006, LOSEARCHDIALOG},                 {LODLG_CLIPBOARDOPTIONS, 1007, LOCLIPBOARDOPTIONSDIALOG},
    {LODLG_CLIPBOARDMORE, 1008, LOCLIPBOARDMOREDIALOG}, {LODLG_FILTERLIST, 1009, LOFILTERLISTDIALOG},
};

}  // namespace
}  // namespace kqlocal

extern "C" {

WORD LODODIALOG(DWORD dialog, HWND parent, LPVOID parameter) {
    // The high word gives the kind of id; another kind is turned away so the caller can try
    // elsewhere.
    if (HIWORD(dialog) != LOID_DIALOG) return LORET_NOTMINE;
    WORD id = LOWORD(dialog);
    if (id == LODLG_FONT) return fontDialog(parent, static_cast<LOFONTPARAM*>(parameter));
    if (id == LODLG_PRINT || id == LODLG_PRINTSETUP) return systemPrintDialog(id, static_cast<LOPRINTPARAM*>(parameter));
    for (const DialogDef& d : kDialogs) {
        if (d.id != id) continue;
        int r = DialogBoxParam(instance(), MAKEINTRESOURCE(d.resource), parent, d.proc, reinterpret_cast<LPARAM>(parameter));
        // DialogBoxParam gives -1 when the dialog cannot be made; otherwise r is the value passed
        // to EndDialog.
        return r < 0 ? LORET_FAILED : r == 1 ? LORET_OK : LORET_CANCELLED;
    }
    return LORET_NOTMINE;
}

WORD LOCREATEDIALOG(DWORD dialog, HWND parent, LPVOID parameter, HWND* out) {
    // Cleared first, so the caller holds null on each failing path.
    if (out) *out = nullptr;
    if (dialog != MAKELOID(LODLG_PRINTING, LOID_DIALOG)) return LORET_NOTMINE;
    // Returns at once, unlike LODODIALOG. The caller owns the window: it must keep messages
    // flowing and destroy the window when printing ends.
    HWND h = CreateDialogParam(instance(), MAKEINTRESOURCE(1000), parent, LOPRINTABORTDIALOG, reinterpret_cast<LPARAM>(parameter));
    if (!h) return LORET_FAILED;
    ShowWindow(h, SW_SHOW);
    if (out) *out = h;
    return LORET_OK;
}

}  // extern "C"
