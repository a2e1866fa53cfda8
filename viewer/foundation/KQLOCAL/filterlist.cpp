// The filter list dialog: every stream filter with the formats it reads, its information on
// selection, rebuilding the list and writing it to a text file (the setting FILTERLIST of the
// viewer's section, "C:\FILTER.LST" by default). The filter list routines are reached through
// the export tables of KQUTIL and KQFILTA, which themselves use this library.
#include <cstdio>
#include <cstring>
#include <string>

#include "kq/kqfilta.h"
#include "kq/kqlocal.h"
#include "local.h"
#include "win/windows.h"

namespace kqlocal {
namespace {

using CountProc = SHORT (*)(HGLOBAL, DWORD*);
using ElementProc = SHORT (*)(HGLOBAL, DWORD, LPVOID);
using WriteProc = SHORT (*)(HGLOBAL);
using BuildProc = WORD (*)(HGLOBAL*);
using InfoProc = WORD (*)(FAFILTERENTRY*, FAFILTERINFO*);

// Runs the dialog from one procedure, LOFILTERLISTDIALOG, whose state is a FilterDialog kept in
// the window's DWL_USER slot from WM_INITDIALOG until OK or Cancel. The list box holds no text: an
// item's data is an index into the filter list, and measuring, sorting, drawing, showing
// information and writing the file turn it back into an entry through entryAt. Rebuilding
// therefore empties the box first and fills it again afterwards. The list handle is read through
// the caller's pointer at each use, so a handle replaced by the rebuild is picked up.
struct ListRoutines {
    CountProc count = nullptr;
    ElementProc element = nullptr;
    WriteProc write = nullptr;
    BuildProc build = nullptr;
    InfoProc info = nullptr;
    // The five pointers count as one set: if either library is not loaded or one name is not
    // found, none of them is called and the dialog stays empty.
    bool ok() const { return count && element && write && build && info; }
};

ListRoutines routines() {
    ListRoutines r;
    // GetModuleHandle finds only modules already loaded and takes no reference on them, so there
    // is nothing to free when the dialog closes.
    HINSTANCE util = GetModuleHandle("KQUTIL"), filta = GetModuleHandle("KQFILTA");
    if (util) {
        r.count = WinProcAs<CountProc>(GetProcAddress(util, "LSGETLISTCOUNT"));
        r.element = WinProcAs<ElementProc>(GetProcAddress(util, "LSGETELEMENTBYINDEX"));
        r.write = WinProcAs<WriteProc>(GetProcAddress(util, "LSWRITELIST"));
    }
    if (filta) {
        r.build = WinProcAs<BuildProc>(GetProcAddress(filta, "_FABUILDFILTERLIST"));
        r.info = WinProcAs<InfoProc>(GetProcAddress(filta, "_FAGETINFO"));
    }
    return r;
}

// Allocated in WM_INITDIALOG and deleted on OK or Cancel. The dialog owns the font thin but not
// the list, and line is the height in pixels of one text row.
struct FilterDialog {
    HGLOBAL* list;
    HFONT thin;
    int line;
    ListRoutines fn;
};

std::string str(WORD id) {
    char buf[400] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), buf, sizeof buf, 0);
    return buf;
}

// The one gate to the list: it checks the routines, the pointer and the handle before calling, and
// takes a return of 0 from the element routine as success. Callers start from a zeroed entry and
// use it only when this answers true.
bool entryAt(const FilterDialog& d, DWORD index, FAFILTERENTRY* e) {
    return d.fn.ok() && d.list && *d.list && d.fn.element(*d.list, index, e) == 0;
}

void fill(HWND dlg, const FilterDialog& d) {
    HWND box = GetDlgItem(dlg, 700);
    SendMessage(box, LB_RESETCONTENT, 0, 0);
    DWORD n = 0;
    if (d.fn.ok() && d.list && *d.list) d.fn.count(*d.list, &n);
    // The number passed in place of a string becomes the item's data. Sorting can move items, so
    // position 0 may hold index 7; code that starts from a position must ask for LB_GETITEMDATA
    // first.
    for (DWORD i = 0; i < n; ++i) SendMessage(box, LB_ADDSTRING, 0, static_cast<LPARAM>(i));
}

std::string formatName(WORD id) {
    char name[128] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), name, sizeof name, 0);
    return name;
}

void showInfo(HWND dlg, const FilterDialog& d) {
    LRESULT sel = SendDlgItemMessage(dlg, 700, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL answers LB_ERR, which is negative, when nothing is selected.
    if (sel < 0) {
        SetDlgItemText(dlg, 230, str(122).c_str());
        return;
    }
    FAFILTERENTRY e{};
    FAFILTERINFO info{};
    DWORD index = static_cast<DWORD>(SendDlgItemMessage(dlg, 700, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
    if (!entryAt(d, index, &e) || d.fn.info(&e, &info) != 0) {
        SetDlgItemText(dlg, 230, str(123).c_str());
        return;
    }
    // The zero filling supplies the terminators, so date and time must stay larger than the fields
    // copied into them.
    char date[13] = {}, time[11] = {}, buf[400];
    std::memcpy(date, info.buildDate, sizeof info.buildDate);
    std::memcpy(time, info.buildTime, sizeof info.buildTime);
    // The layout comes from string 124, whose conversions must match these nine arguments in order
    // and type. Levels are split in hundreds: 850 is passed as 8 and 50.
    std::snprintf(buf, sizeof buf, str(124).c_str(), info.specLevel / 100, info.specLevel % 100, info.filterLevel / 100,
                  info.filterLevel % 100, date, time, info.stateSize, info.saveSize, info.revision);
    SetDlgItemText(dlg, 230, buf);
}

// The list as text, in the list box's order, to the file the setting names.
void writeList(HWND dlg, const FilterDialog& d) {
    char path[260] = {}, ini[64] = {}, section[64] = {};
    LOGETSTRING(MAKELOID(LOSTR_INIFILE, LOID_STRING), ini, sizeof ini, 0);
    LOGETSTRING(MAKELOID(LOSTR_INISECTION, LOID_STRING), section, sizeof section, 0);
    GetPrivateProfileString(section, "FILTERLIST", "C:\\FILTER.LST", path, sizeof path, ini);
    // Creates the file or empties an existing one. On failure the dialog's text is left as it was.
    HFILE f = _lcreat(path, 0);
    if (f == HFILE_ERROR) return;
    std::string out = str(126);
    LRESULT n = SendDlgItemMessage(dlg, 700, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        FAFILTERENTRY e{};
        if (!entryAt(d, static_cast<DWORD>(SendDlgItemMessage(dlg, 700, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)), &e)) continue;
        // The name may fill its whole field without a terminator, hence the bounded length.
        out += std::string(e.name, strnlen(e.name, sizeof e.name)) + "\n";
        for (WORD k = 0; k < e.idCount && k < 15; ++k) {
            char line[200];
            // A format name has at most 127 characters and an id at most five digits, so the
            // longest line is 140 characters and fits the buffer.
            std::snprintf(line, sizeof line, "    %s [%i]\n", formatName(e.ids[k]).c_str(), e.ids[k]);
            out += line;
        }
    }
    _lwrite(f, out.data(), static_cast<UINT>(out.size()));
    _lclose(f);
    std::string done = str(127);
    size_t at = done.find("C:\\FILTER.LST");
    // The message in string 127 is expected to quote the default path; those 13 characters are
    // exchanged for the path really used. A message without it is shown unchanged.
    if (at != std::string::npos) done.replace(at, 13, path);
    SetDlgItemText(dlg, 230, done.c_str());
}

}  // namespace
}  // namespace kqlocal

using namespace kqlocal;

extern "C" BOOL LOFILTERLISTDIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* d = reinterpret_cast<FilterDialog*>(GetWindowLongPtr(dlg, DWL_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            // lParam is the address of the caller's list handle. The row height of 16 stays in
            // force if the dialog reports no font.
            d = new FilterDialog{reinterpret_cast<HGLOBAL*>(lParam), nullptr, 16, routines()};
            // Must come before fill, because adding items makes the list box send measure and
            // compare messages that look the state up here.
            SetWindowLongPtr(dlg, DWL_USER, reinterpret_cast<LONG_PTR>(d));
            RECT r;
            GetWindowRect(dlg, &r);
            MoveWindow(dlg, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2,
                       (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2, r.right - r.left, r.bottom - r.top, FALSE);
            if (g_state.ctl3dSubclass) g_state.ctl3dSubclass(dlg, 0xFFFF);
            if (HFONT f = reinterpret_cast<HFONT>(SendMessage(dlg, WM_GETFONT, 0, 0))) {
                LOGFONT lf{};
                GetObject(f, sizeof lf, &lf);
                // Same face and size as the dialog font but at normal weight, for the format rows
                // under each filter name.
                lf.lfWeight = 400;
                d->thin = CreateFontIndirect(&lf);
                HDC dc = GetDC(dlg);
                HGDIOBJ old = SelectObject(dc, f);
                TEXTMETRIC tm{};
                GetTextMetrics(dc, &tm);
                SelectObject(dc, old);
                ReleaseDC(dlg, dc);
                // Rows are set without the internal leading: a height of 16 with 3 of leading
                // gives 13. This too has to be known before fill, since items are measured as they
                // are added.
                d->line = tm.tmHeight - tm.tmInternalLeading;
            }
            fill(dlg, *d);
            SetDlgItemText(dlg, 230, str(122).c_str());
            return TRUE;
        }
        case WM_MEASUREITEM: {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            FAFILTERENTRY e{};
            int ids = d && entryAt(*d, static_cast<DWORD>(m->itemData), &e) ? e.idCount : 0;
            // One row for the name, one per format and 4 pixels of margin: three formats at 13
            // pixels give 4 * 13 + 4 = 56.
            m->itemHeight = static_cast<UINT>((ids + 1) * (d ? d->line : 16) + 4);
            return TRUE;
        }
        case WM_COMPAREITEM: {
            auto* c = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
            FAFILTERENTRY a{}, b{};
            if (!d || !entryAt(*d, static_cast<DWORD>(c->itemData1), &a) || !entryAt(*d, static_cast<DWORD>(c->itemData2), &b)) return 0;
            int r = std::strncmp(a.name, b.name, sizeof a.name);
            // WM_COMPAREITEM is one of the messages whose result a dialog procedure returns
            // directly; the same value is stored in DWL_MSGRESULT as well.
            SetWindowLongPtr(dlg, DWL_MSGRESULT, r < 0 ? -1 : r > 0 ? 1 : 0);
            return r < 0 ? -1 : r > 0 ? 1 : 0;
        }
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            // An item number of -1 means the box is empty and there is no entry to draw.
            if (!d || di->itemID == static_cast<UINT>(-1)) return TRUE;
            FAFILTERENTRY e{};
            if (!entryAt(*d, static_cast<DWORD>(di->itemData), &e)) return TRUE;
            bool selected = di->itemState & ODS_SELECTED;
            SetBkColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
            SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            std::string name(e.name, strnlen(e.name, sizeof e.name));
            // ETO_OPAQUE fills the whole item rectangle with the background colour, so this call
            // must precede the format rows or it would paint over them.
            ExtTextOut(di->hDC, di->rcItem.left + 3, di->rcItem.top + 2, ETO_OPAQUE, &di->rcItem, name.c_str(),
                       static_cast<UINT>(name.size()), nullptr);
            HGDIOBJ old = d->thin ? SelectObject(di->hDC, d->thin) : nullptr;
            for (WORD k = 0; k < e.idCount && k < 15; ++k) {
                char line[200];
                int n = std::snprintf(line, sizeof line, "%s [%i]", formatName(e.ids[k]).c_str(), e.ids[k]);
                TextOut(di->hDC, di->rcItem.left + 11, di->rcItem.top + 4 + (k + 1) * d->line, line, n);
            }
            if (old) SelectObject(di->hDC, old);
            return TRUE;
        }
        case WM_COMMAND:
            if (!d) return FALSE;
            switch (LOWORD(wParam)) {
                case 700:
                    if (HIWORD(lParam) == LBN_SELCHANGE) showInfo(dlg, *d);
                    return TRUE;
                case 106: {
                    HWND box = GetDlgItem(dlg, 700);
                    // The items index the old list, so they go before it is rebuilt, and the box
                    // stays hidden until the new ones are in.
                    SendMessage(box, LB_RESETCONTENT, 0, 0);
                    ShowWindow(box, SW_HIDE);
                    SetDlgItemText(dlg, 230, str(125).c_str());
                    if (d->fn.ok() && d->list && *d->list) {
                        // Receives the address of the handle and may change it, which is why the
                        // write below reads *d->list afresh.
                        d->fn.build(d->list);
                        d->fn.write(*d->list);
                    }
                    fill(dlg, *d);
                    ShowWindow(box, SW_SHOW);
                    SetDlgItemText(dlg, 230, str(122).c_str());
                    return TRUE;
                }
                case 107:
                    writeList(dlg, *d);
                    return TRUE;
                case IDOK:
                case IDCANCEL:
                    if (d->thin) DeleteObject(d->thin);
                    delete d;
                    // Clearing the slot makes messages that arrive while the dialog closes find a
                    // null state instead of the deleted one.
                    SetWindowLongPtr(dlg, DWL_USER, 0);
                    EndDialog(dlg, 1);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}
