// The Dialog Editor's custom-control interface: the control information, the style names
// and the style dialog.
#include <algorithm>
#include <cstring>
#include <string>

#include "internal.h"
#include "qvcommon/guarded.h"
#include "qvcommon/startup.h"

namespace {

// Describes the spin control to a dialog editor and lets the user edit its style. HCTLINFO returns
// a filled description block and WTRANSLATECTLFLAGS spells out style bits as text.
// FSHOWCTLSTYLEDLG places its arguments in g_dialog, where the dialog procedure finds them; the
// procedure locks the style block when the dialog starts and writes to it only once OK has passed
// its checks.
void copyText(char* to, size_t size, const std::string& from) {
    size_t n = std::min(size - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// What the style dialog works on; kept by FSHOWCTLSTYLEDLG for its dialog procedure.
struct StyleDialog {
    HGLOBAL block = nullptr;
    // Valid only while block is locked, from WM_INITDIALOG until the dialog has returned.
    CTLSTYLE* style = nullptr;
    LPFNSTRTOID strToId = nullptr;
    LPFNIDTOSTR idToStr = nullptr;
};
// There is a single instance, so only one style dialog can be active at a time.
StyleDialog g_dialog;

// The text of edit 101 parsed as min,max,pos: a position out of the range warns and still
// counts as valid; text that does not parse beeps and is invalid. Either way the edit gets
// the focus with its whole text selected.
bool validateText(HWND dlg) {
    char text[CTLTITLE + 1] = {};
    GetDlgItemText(dlg, MSID_TEXT, text, sizeof text);
    WORD lo = 0, hi = 0, pos = 0;
    bool parsed = microscroll::parseRange(text, &lo, &hi, &pos);
    // The parsed numbers serve only for this range test; the dialog stores the text itself.
    if (parsed && pos >= lo && pos <= hi) return true;
    if (parsed) {
        MessageBox(dlg, qvspin::Text(10).c_str(), qvspin::Text(0).c_str(), MB_OK | MB_ICONEXCLAMATION);
    } else {
        MessageBeep(0);
    }
    HWND edit = GetDlgItem(dlg, MSID_TEXT);
    SetFocus(edit);
    SendMessage(edit, EM_SETSEL, 0, MAKELONG(0, 0x7FFF));
    return parsed;
}

}  // namespace

HGLOBAL HCTLINFO() {
    // The block is at least 512 bytes, or larger if the structure needs it, and starts zeroed.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 512 > sizeof(CTLINFO) ? 512 : sizeof(CTLINFO));
    if (!h) return nullptr;
    auto* info = static_cast<CTLINFO*>(GlobalLock(h));
    if (!info) {
        GlobalFree(h);
        return nullptr;
    }
    info->wVersion = 64;
    info->wCtlTypes = 2;
    copyText(info->szClass, CTLCLASS, QVSPIN_CLASS);
    copyText(info->szTitle, CTLTITLE, qvspin::Text(1));
    // Entry 0 is the vertical form, 11 by 20, and entry 1 the horizontal one, 21 by 12; wCtlTypes
    // must match the number of entries filled.
    info->Type[0] = CTLTYPE{0, 11, 20, WS_CHILD | WS_VISIBLE | MSS_VERTICAL, {}};
    copyText(info->Type[0].szDescr, CTLDESCR, qvspin::Text(3));
    info->Type[1] = CTLTYPE{1, 21, 12, WS_CHILD | WS_VISIBLE | MSS_HORIZONTAL, {}};
    copyText(info->Type[1].szDescr, CTLDESCR, qvspin::Text(4));
    // The handle goes back unlocked and is not kept here, so the caller has to free it.
    GlobalUnlock(h);
    return h;
}

// The style's names, each cut to the room left; the trailing " |" separator's two last
// characters come off only when they were written, and the text always ends in a zero.
WORD WTRANSLATECTLFLAGS(DWORD style, LPSTR buffer, WORD size) {
    // A size of 0 must stop here, because size - 1 would wrap when the room is computed.
    if (!buffer || size == 0) return 0;
    size_t len = 0;
    buffer[0] = 0;
    auto add = [&](UINT id) {
        std::string name = qvspin::Text(id);
        // len never passes size - 1, so the room cannot go below zero, and a full buffer just adds
        // nothing.
        size_t room = size_t(size) - 1 - len;
        size_t n = std::min(room, name.size());
        std::memcpy(buffer + len, name.data(), n);
        len += n;
        buffer[len] = 0;
    };
    // One direction name is always added, horizontal if its bit is set and vertical otherwise.
    add((style & MSS_HORIZONTAL) ? 6 : 5);
    if (style & MSS_TEXTHASRANGE) add(7);
    if (style & MSS_NOPEGSCROLL) add(8);
    if (style & MSS_INVERTRANGE) add(9);
    len = len >= 2 ? len - 2 : 0;
    buffer[len] = 0;
    return static_cast<WORD>(len);
}

BOOL FSHOWCTLSTYLEDLG(HWND owner, HGLOBAL style, LPFNSTRTOID strToId, LPFNIDTOSTR idToStr) {
    g_dialog = StyleDialog{style, nullptr, strToId, idToStr};
    int r = qvcommon::GuardedDialogBox(qvcommon::QvLibInstance(), MAKEINTRESOURCE(MSDLG_STYLE), owner, FCTLSTYLEDLGPROC);
    // style is set only when the lock succeeded, so this unlock pairs with the one in
    // WM_INITDIALOG and is skipped if the dialog never started.
    if (g_dialog.style) GlobalUnlock(g_dialog.block);
    g_dialog = StyleDialog{};
    // Only OK ends the dialog with 1; cancelling or a failure to open gives FALSE.
    return r == 1;
}

BOOL FCTLSTYLEDLGPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        g_dialog.style = static_cast<CTLSTYLE*>(GlobalLock(g_dialog.block));
        CTLSTYLE* s = g_dialog.style;
        if (!s) {
            EndDialog(dlg, 0);
            return TRUE;
        }
        char id[33] = {};
        if (g_dialog.idToStr) g_dialog.idToStr(s->wId, id, 32);
        SetDlgItemText(dlg, MSID_IDVALUE, id);
        // The extra byte ends the text even when the title fills its whole field.
        char title[CTLTITLE + 1] = {};
        std::memcpy(title, s->szTitle, CTLTITLE);
        SetDlgItemText(dlg, MSID_TEXT, title);
        // If both direction bits are set, vertical wins; if neither is, no button is checked.
        CheckRadioButton(dlg, MSID_VERTICAL, MSID_HORIZONTAL, (s->dwStyle & MSS_VERTICAL) ? MSID_VERTICAL
                                                              : (s->dwStyle & MSS_HORIZONTAL) ? MSID_HORIZONTAL
                                                                                              : 0);
        CheckDlgButton(dlg, MSID_TEXTHASRANGE, (s->dwStyle & MSS_TEXTHASRANGE) ? 1 : 0);
        CheckDlgButton(dlg, MSID_NOPEGSCROLL, (s->dwStyle & MSS_NOPEGSCROLL) ? 1 : 0);
        CheckDlgButton(dlg, MSID_INVERTRANGE, (s->dwStyle & MSS_INVERTRANGE) ? 1 : 0);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case MSID_TEXTHASRANGE:
            // Ticking the box checks the text at once, but the result is ignored and the box stays
            // ticked.
            if (IsDlgButtonChecked(dlg, MSID_TEXTHASRANGE)) validateText(dlg);
            return TRUE;
        case IDOK: {
            CTLSTYLE* s = g_dialog.style;
            if (!s) return TRUE;
            // Text that does not parse keeps the dialog open; a position outside the range only
            // warns and goes on.
            if (IsDlgButtonChecked(dlg, MSID_TEXTHASRANGE) && !validateText(dlg)) return TRUE;
            char idText[33] = {};
            GetDlgItemText(dlg, MSID_IDVALUE, idText, sizeof idText);
            WORD id = g_dialog.strToId ? LOWORD(g_dialog.strToId(idText)) : 0;
            // An id of 0, also the result when there is no converter, leaves the dialog open and
            // the style untouched.
            if (id == 0) return TRUE;
            WORD low = IsDlgButtonChecked(dlg, MSID_VERTICAL) ? MSS_VERTICAL : MSS_HORIZONTAL;
            if (IsDlgButtonChecked(dlg, MSID_TEXTHASRANGE)) low |= MSS_TEXTHASRANGE;
            if (IsDlgButtonChecked(dlg, MSID_NOPEGSCROLL)) low |= MSS_NOPEGSCROLL;
            if (IsDlgButtonChecked(dlg, MSID_INVERTRANGE)) low |= MSS_INVERTRANGE;
            // The low word is replaced as a whole, while the high word with bits such as WS_CHILD
            // and WS_VISIBLE is kept.
            s->dwStyle = (s->dwStyle & 0xFFFF0000u) | low;
            s->wId = id;
            char text[CTLTITLE + 1] = {};
            GetDlgItemText(dlg, MSID_TEXT, text, CTLTITLE + 1);
            // Clearing the field first removes the rest of a longer old title, and copying at most
            // CTLTITLE - 1 characters keeps a zero at its end.
            std::memset(s->szTitle, 0, CTLTITLE);
            std::memcpy(s->szTitle, text, std::min<size_t>(std::strlen(text), CTLTITLE - 1));
            EndDialog(dlg, 1);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dlg, 0);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
