// The dialog manager: dialogs from templates, the modal loop, DefDlgProc, keyboard
// navigation (IsDialogMessage), dialog item helpers, and the answering hook.
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>

#include "user/ctl.h"

namespace win::user {
namespace {

// One record per dialog: CreateDialogIndirectParam makes it, the window's extra bytes hold its
// pointer, and WM_NCDESTROY frees it. A sent message can destroy the dialog and this record with
// it, so code that goes on afterwards must fetch it again through stateOf.
struct DialogState {
    HFONT font{};
    bool ownFont = false;
    SIZE base{8, 16};  // dialog base units in pixels
    // EndDialog fills in these two; the loop in runModal sees `ended`, leaves, and returns
    // `result`.
    int result = 0;
    bool ended = false;
    bool modal = false;
    UINT defId = 0;           // the dialog's default button (0: none, Enter means IDOK)
    HWND shownDefault{};      // the push button drawn as the default now
    // Taken when the dialog is deactivated while one of its controls has the focus, and handed
    // back on activation or WM_SETFOCUS.
    HWND savedFocus{};
    LPCSTR templateName = nullptr;
    // Filled for a modal dialog; runModal takes one step each time the message queue runs empty. A
    // modeless dialog's steps run at once and don't pass through here.
    std::deque<WinDialogStep> steps;  // a script's steps still to run
};

// Null for a dead window, for a class with too few extra bytes, and for a dialog whose record is
// not stored yet, as during its own CreateWindowEx. Callers use it after sending messages to learn
// whether the dialog still exists.
DialogState* stateOf(HWND dlg) {
    if (!IsWindow(dlg)) return nullptr;
    Window* w = Find(dlg);
    if (!w || w->cls->wc.cbWndExtra < DLGWINDOWEXTRA) return nullptr;
    return reinterpret_cast<DialogState*>(GetWindowLongPtr(dlg, kDialogStateOffset));
}

// Allocated once and not deleted, so the hook stays usable while other statics are being destroyed
// at exit.
WinDialogHook& dialogHook() {
    static auto* h = new WinDialogHook;
    return *h;
}

// Base units of a font: the average width of the alphabet and the cell height.
SIZE baseUnitsOf(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE sz{};
    GetTextExtentPoint(dc, kAlphabet, 52, &sz);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // Half of the width per letter pair, rounded: 52 letters measuring 390 pixels give 390 / 26 =
    // 15, then (15 + 1) / 2 = 8 for a true average of 7.5.
    return SIZE{(sz.cx / 26 + 1) / 2, tm.tmHeight};
}

// Passing the message lets a control decide by the very key that is waiting. A null handle gives
// 0, which reads as a control with no special wishes.
UINT dlgCode(HWND h, const MSG* m = nullptr) {
    return h ? static_cast<UINT>(SendMessage(h, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(m))) : 0;
}

// By the control's own style, so a dialog not yet shown has its tab stops.
bool canFocus(HWND h) {
    DWORD style = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The dialog's own control that holds `h` (a combo box for its edit), or null.
HWND dialogControl(HWND dlg, HWND h) {
    while (h && IsChild(dlg, h) && GetParent(h) != dlg) h = GetParent(h);
    return h && GetParent(h) == dlg ? h : nullptr;
}

// The dialog's controls in tab order (the order of the template).
std::vector<HWND> controls(HWND dlg) {
    // A copy of the handles, so callers can send messages while looping without following sibling
    // links that may change under them. The order holds because each new control is pushed to the
    // bottom of the Z order when the dialog is made.
    std::vector<HWND> out;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)); }

// Both flags count because showDefault switches a button between the two styles; testing one would
// lose the button after a switch.
bool isPushButton(HWND h) { return dlgCode(h) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON); }

// The push button drawn as the default follows the focus: a focused push button is the
// default, else the dialog's default id.
void showDefault(HWND dlg, HWND focus) {
    // With default id 1 and the focus in an edit, button 1 has the thick frame; tabbing to Cancel
    // moves the frame there, and going back to the edit returns it to button 1. `defId` itself
    // does not change on the way.
    DialogState* s = stateOf(dlg);
    if (!s) return;
    HWND want = (focus && IsChild(dlg, focus) && isPushButton(focus)) ? focus : (s->defId ? GetDlgItem(dlg, static_cast<int>(s->defId)) : nullptr);
    if (want && !isPushButton(want)) want = nullptr;
    if (want == s->shownDefault) return;
    // The old button may have been destroyed since, hence the IsWindow test. It is demoted before
    // the new one is promoted, so two buttons are not drawn as the default together.
    if (IsWindow(s->shownDefault) && isPushButton(s->shownDefault)) SendMessage(s->shownDefault, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (want) SendMessage(want, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    s->shownDefault = want;
}

void focusControl(HWND dlg, HWND ctl) {
    if (!ctl) return;
    SetFocus(ctl);
    // The packed form of EM_SETSEL: start 0 in the low word, end 0xFFFF in the high word, which
    // covers the whole text. Tabbing into an edit thus lets typing replace what is there.
    if (dlgCode(ctl) & DLGC_HASSETSEL) SendMessage(ctl, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
    // Asks who really has the focus instead of trusting `ctl`, since a control may pass it on to a
    // child or a handler may move it.
    showDefault(dlg, GetFocus());
}

// A disabled button swallows the press. An id without a control still sends WM_COMMAND with a null
// handle, so Esc reaches the procedure of a dialog that has no Cancel button.
void pressButton(HWND dlg, int id) {
    HWND b = GetDlgItem(dlg, id);
    if (b && !IsWindowEnabled(b)) return;
    SendMessage(dlg, WM_COMMAND, static_cast<WPARAM>(id), WinHandleLParam(b, BN_CLICKED));
}

// Enter: the focused push button, else the default button, else IDOK.
void pressDefault(HWND dlg) {
    HWND f = GetFocus();
    if (f && IsChild(dlg, f) && isPushButton(f)) {
        pressButton(dlg, GetDlgCtrlID(f));
        return;
    }
    // Sent as a message, so a dialog procedure can answer with a default of its own. The marker in
    // the high word tells a real id from the plain 0 that means there is none.
    LRESULT def = SendMessage(dlg, DM_GETDEFID, 0, 0);
    pressButton(dlg, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
}

// The control a mnemonic names, or null.
HWND mnemonicControl(HWND dlg, char c) {
    char want = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (HWND ctl : controls(dlg)) {
        // Hidden or disabled controls are passed over, except static ones: a label can't take the
        // focus anyway and still names the control after it.
        if (!canFocus(ctl) && !(dlgCode(ctl) & DLGC_STATIC)) continue;
        UINT code = dlgCode(ctl);
        if (!(code & (DLGC_STATIC | DLGC_BUTTON))) continue;
        if ((styleOf(ctl) & SS_NOPREFIX) && (code & DLGC_STATIC) && !(code & DLGC_BUTTON)) {
            // A static without prefixes has no mnemonic (group boxes are buttons).
            char cls[16] = {};
            // The class name settles it, because this style bit has the no-prefix meaning just for
            // the STATIC class; another control that answers DLGC_STATIC may use the bit for
            // something else.
            GetClassName(ctl, cls, sizeof cls);
            if (lstrcmpi(cls, "STATIC") == 0) continue;
        }
        char text[256] = {};
        GetWindowText(ctl, text, sizeof text);
        // The first match in tab order wins, so a later control with the same letter can't be
        // reached by it.
        if (MnemonicOf(text) == want) return ctl;
    }
    return nullptr;
}

// `ctl` must be a direct child of the dialog, as mnemonicControl returns it: the label branch
// steps past the found position without testing for the end first.
void activateMnemonic(HWND dlg, HWND ctl) {
    UINT code = dlgCode(ctl);
    if (code & DLGC_STATIC) {
        // A label or group box hands on to the next control that can take the focus.
        auto all = controls(dlg);
        auto it = std::find(all.begin(), all.end(), ctl);
        for (++it; it != all.end(); ++it)
            if (canFocus(*it) && !(dlgCode(*it) & DLGC_STATIC)) {
                focusControl(dlg, *it);
                return;
            }
        return;
    }
    // Tested after the label branch, so a disabled label still hands the focus on while a disabled
    // button or edit ignores its letter.
    if (!IsWindowEnabled(ctl)) return;
    // A push button is pressed where it stands, without taking the focus; check boxes and radio
    // buttons below get the focus first and are then clicked.
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        pressButton(dlg, GetDlgCtrlID(ctl));
        return;
    }
    focusControl(dlg, ctl);
    if (code & DLGC_BUTTON) {
        SendMessage(ctl, BM_SETSTATE, 1, 0);
        SendMessage(ctl, WM_KEYUP, VK_SPACE, 0);  // a released space press clicks it
    }
}

HFONT makeDialogFont(const WinDialogTemplate* t) {
    HDC dc = GetDC(nullptr);
    // The minus sign asks for a character height instead of a cell height. At 96 pixels per inch
    // an 8 point font gives 8 * 96 / 72 = 10.67, rounded to 11, so -11.
    int height = -MulDiv(t->pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    return CreateFont(height, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_SWISS,
                      t->faceName ? t->faceName : "MS Sans Serif");
}

// A dialog unit is a quarter of the base width across and an eighth of the base height down. With
// a base of 8 by 16, a 40 by 14 button becomes 80 by 28 pixels.
int toPixelsX(const DialogState* s, int x) { return MulDiv(x, s->base.cx, 4); }
int toPixelsY(const DialogState* s, int y) { return MulDiv(y, s->base.cy, 8); }

// Runs one scripted step.
void runStep(HWND dlg, const WinDialogStep& st);

// Takes everything waiting, through the dialog's keyboard handling.
void pumpDialog(HWND dlg) {
    MSG m;
    // The limit ends the loop even if a handler posts a new message for each one taken.
    for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (m.message == WM_QUIT) {
            // This loop took the quit message off the queue, so it is posted again for the outer
            // loop that has to end on it.
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        if (!IsWindow(dlg) || !IsDialogMessage(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

}  // namespace

LRESULT DialogClassProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) { return DefDlgProc(h, msg, wParam, lParam); }

}  // namespace win::user

using namespace win::user;

// ---- Making dialogs -------------------------------------------------------------------------
HWND CreateDialogIndirectParam(HINSTANCE hInstance, LPCDLGTEMPLATE t, HWND owner, DLGPROC proc, LPARAM param) {
    if (!t) return nullptr;
    RegisterSystemClasses();
    auto* s = new DialogState;
    if (t->style & DS_SETFONT) {
        s->font = makeDialogFont(t);
        s->ownFont = s->font != nullptr;
    }
    // Must come before any toPixelsX or toPixelsY call, since these scale by `base`. A dialog
    // without a font of its own is measured in the system font.
    s->base = s->font ? baseUnitsOf(s->font) : baseUnitsOf(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    // The DS_ bits tell the dialog manager what to do and are dropped before the style goes to
    // CreateWindowEx, where the same bits would be taken for window styles. The modal frame comes
    // back as an extended style.
    DWORD style = static_cast<DWORD>(t->style) & ~(DS_SETFONT | DS_MODALFRAME | DS_ABSALIGN | DS_SYSMODAL | DS_LOCALEDIT | DS_NOIDLEMSG);
    DWORD exStyle = (t->style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0;
    HMENU menu = t->menu ? LoadMenu(hInstance, t->menu) : nullptr;
    // The template gives the client area. AdjustWindowRectEx grows it outwards, leaving `left` and
    // `top` at or below zero, and adding these to `at` below puts the client corner, not the
    // frame, at the template's position.
    RECT rc{0, 0, toPixelsX(s, t->cx), toPixelsY(s, t->cy)};
    AdjustWindowRectEx(&rc, style, menu != nullptr, exStyle);
    POINT at{toPixelsX(s, t->x), toPixelsY(s, t->y)};
    if (!(t->style & DS_ABSALIGN) && owner && !(style & WS_CHILD)) ClientToScreen(owner, &at);
    if (style & WS_CHILD) at = POINT{toPixelsX(s, t->x), toPixelsY(s, t->y)};
    // Created hidden even if the template says visible, so nobody sees the dialog before its
    // controls exist and WM_INITDIALOG has filled them.
    HWND dlg = CreateWindowEx(exStyle, t->className ? t->className : "#32770", t->caption ? t->caption : "", style & ~WS_VISIBLE,
                              at.x + rc.left, at.y + rc.top, rc.right - rc.left, rc.bottom - rc.top, owner,
                              (style & WS_CHILD) ? nullptr : menu, hInstance, nullptr);
    // The extra bytes must have room for the record and the dialog procedure, so a custom class
    // registered with less than DLGWINDOWEXTRA is refused. Up to this point the record and font
    // belong to this function and are freed by hand.
    if (!dlg || !Find(dlg) || Find(dlg)->cls->wc.cbWndExtra < DLGWINDOWEXTRA) {
        if (dlg) DestroyWindow(dlg);
        else if (menu) DestroyMenu(menu);
        if (s->ownFont) DeleteObject(s->font);
        delete s;
        return nullptr;
    }
    // From here the window owns the record: later failures just destroy the window, and
    // WM_NCDESTROY frees the record and font.
    SetWindowLongPtr(dlg, kDialogStateOffset, reinterpret_cast<LONG_PTR>(s));
    // Set after CreateWindowEx, so the creation messages don't reach the dialog procedure. Others
    // can still arrive before WM_INITDIALOG, such as the WM_SETFONT sent to the dialog below.
    SetWindowLongPtr(dlg, DWL_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    for (size_t i = 0; i < t->itemCount; ++i) {
        const WinDialogItem& it = t->items[i];
        HWND c = CreateWindowEx(WS_EX_NOPARENTNOTIFY, it.className, it.text ? it.text : "", (it.style | WS_CHILD) & ~WS_VISIBLE,
                                toPixelsX(s, it.x), toPixelsY(s, it.y), toPixelsX(s, it.cx), toPixelsY(s, it.cy), dlg,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id)), hInstance, nullptr);
        if (!c) {
            DestroyWindow(dlg);
            return nullptr;
        }
        // A new child window starts at the top of its siblings, which would reverse the order.
        // Sending each to the bottom makes the sibling order match the template, and the tab
        // order, groups and mnemonics all rely on that.
        SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
        if (s->font) SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
        // Other classes use the same low style bits for other things, so the control itself must
        // confirm that it is a default push button. The first one wins; later ones leave `defId`
        // alone.
        if ((it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && !s->defId && (dlgCode(c) & DLGC_DEFPUSHBUTTON)) {
            s->defId = it.id;
            s->shownDefault = c;
        }
        if (it.style & WS_VISIBLE) ShowWindow(c, SW_SHOWNA);
    }
    if (s->font) SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (!IsWindow(dlg)) return nullptr;
    LRESULT focusDefault = SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dlg)) return nullptr;
    // TRUE from WM_INITDIALOG asks for the focus to be set here; FALSE means the procedure has
    // placed it already and it must stay.
    if (focusDefault && first && IsWindow(first)) focusControl(dlg, first);
    // The record is fetched again because WM_INITDIALOG may have destroyed the dialog. One that
    // called EndDialog there is not shown at all.
    if ((t->style & WS_VISIBLE) && (s = stateOf(dlg)) && !s->ended) {
        ShowWindow(dlg, SW_SHOWNORMAL);
        UpdateWindow(dlg);
    }
    return IsWindow(dlg) ? dlg : nullptr;
}

HWND CreateDialogIndirect(HINSTANCE hInstance, LPCDLGTEMPLATE t, HWND owner, DLGPROC proc) {
    return CreateDialogIndirectParam(hInstance, t, owner, proc, 0);
}

namespace {
const WinDialogTemplate* findTemplate(HINSTANCE hInstance, LPCSTR name) {
    HRSRC r = FindResource(hInstance, name, RT_DIALOG);
    if (!r) return nullptr;
    // The resource handle is really a pointer to a WinResource. Data smaller than a template is
    // refused, so the cast below doesn't read past its end.
    auto* res = reinterpret_cast<const WinResource*>(r);
    if (!res->data || res->size < sizeof(WinDialogTemplate)) return nullptr;
    return static_cast<const WinDialogTemplate*>(res->data);
}

// Creates the dialog hidden, disables the owner, shows the dialog, calls the hook, then loops
// until EndDialog has been called, the window is gone or WM_QUIT arrives. Returns -1 if no dialog
// could be made.
int runModal(HINSTANCE hInstance, const WinDialogTemplate* t, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    if (!t) return -1;
    // The owner is the top-level window; it is disabled while the dialog runs.
    HWND top = owner;
    while (top && (styleOf(top) & WS_CHILD)) top = GetParent(top);
    // An owner that is already disabled, for example by another modal dialog, is left that way at
    // the end.
    bool reenable = top && IsWindowEnabled(top);
    // Works on a copy, so the caller's template keeps its visible bit. The items are not copied:
    // the copy points at the same array.
    WinDialogTemplate shown = *t;
    shown.style &= ~WS_VISIBLE;
    HWND dlg = CreateDialogIndirectParam(hInstance, &shown, top, proc, param);
    if (!dlg) return -1;
    DialogState* s = stateOf(dlg);
    // Must be set before the hook runs: WinRunDialogSteps queues steps for a modal dialog but
    // would run them on the spot for any other.
    s->modal = true;
    s->templateName = name;
    if (reenable) EnableWindow(top, FALSE);
    if (!s->ended) {
        ShowWindow(dlg, SW_SHOWNORMAL);
        UpdateWindow(dlg);
        // Leaves a focus that WM_INITDIALOG has placed inside the dialog, and otherwise takes the
        // first tab stop.
        if (!GetFocus() || !IsChild(dlg, GetFocus())) {
            HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
            if (first) focusControl(dlg, first);
        }
    }
    if ((s = stateOf(dlg)) && !s->ended && dialogHook()) dialogHook()(dlg, name);
    bool quit = false;
    int quitCode = 0;
    // Counts over the whole loop and is not reset by later messages, so a headless dialog that
    // ignores Enter and Esc is ended on the third idle turn.
    int idleAnswers = 0;
    while ((s = stateOf(dlg)) && !s->ended) {
        MSG m;
        // Waiting messages go before idle work, so the clicks and keys one scripted step posted
        // are handled before the next step starts.
        if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(m.wParam);
                break;
            }
            if (!IsDialogMessage(dlg, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            continue;
        }
        if (!(t->style & DS_NOIDLEMSG) && top) SendMessage(top, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dlg));
        // The owner's WM_ENTERIDLE handler can end or destroy the dialog, so the record is fetched
        // again before its steps are touched.
        if (!(s = stateOf(dlg)) || s->ended) break;
        if (!s->steps.empty()) {
            // Copied and removed before it runs, because the step may destroy the dialog and the
            // queue along with it.
            WinDialogStep st = s->steps.front();
            s->steps.pop_front();
            runStep(dlg, st);
            continue;
        }
        if (WinDisplayShown()) {
            WaitMessage();
            continue;
        }
        // Headless and nothing left to do: Enter, then Esc, then the stand-in ends it.
        switch (idleAnswers++) {
        case 0: pressDefault(dlg); break;
        case 1: pressButton(dlg, IDCANCEL); break;
        default: EndDialog(dlg, IDCANCEL); break;
        }
    }
    // A quit, or a dialog destroyed without EndDialog, gives 0.
    int result = quit ? 0 : (s ? s->result : 0);
    // The owner is enabled before the dialog goes away; a disabled window can't be activated, and
    // the activation would then pass to some other window.
    if (reenable && IsWindow(top)) EnableWindow(top, TRUE);
    if (IsWindow(dlg)) {
        ShowWindow(dlg, SW_HIDE);
        DestroyWindow(dlg);
    }
    if (top && IsWindow(top)) SetActiveWindow(top);
    // Posted again last, after the owner is usable, so the caller's own message loop ends too.
    if (quit) PostQuitMessage(quitCode);
    return result;
}
}  // namespace

// ---- Message boxes on the screen -----------------------------------------------------------
namespace {

// Lives on the stack of MessageBoxOnScreen. The dialog keeps just a pointer to it in DWL_USER,
// which holds good because runModal doesn't return before the dialog is finished.
struct Box {
    UINT type;
    std::vector<int> buttons;
};

BOOL boxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtr(dlg, DWL_USER, lParam);
        return TRUE;
    }
    if (msg != WM_COMMAND || HIWORD(lParam) != BN_CLICKED) return FALSE;
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtr(dlg, DWL_USER));
    int id = static_cast<int>(wParam);
    bool has = std::find(box->buttons.begin(), box->buttons.end(), id) != box->buttons.end();
    // Esc in a box with one OK button answers OK; in others only a Cancel button answers it.
    if (id == IDCANCEL && !has && box->buttons.size() == 1 && box->buttons[0] == IDOK) id = IDOK, has = true;
    if (has) EndDialog(dlg, id);
    return TRUE;
}

}  // namespace

int win::user::MessageBoxOnScreen(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // Indexed by the MB_ button type, so the rows must stay in the order of those constants.
    static const std::vector<int> kButtons[] = {{IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                                {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
    // Indexed by the button id: IDOK is 1 and IDNO is 7, with slot 0 unused.
    static const char* const kLabels[] = {"", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&Yes", "&No"};
    UINT kind = type & MB_TYPEMASK;
    Box box{type, kButtons[kind <= MB_RETRYCANCEL ? kind : 0]};
    // The default button is stored in bits 8 and up: MB_DEFBUTTON2 is 0x100 and gives index 1. An
    // index past the last button falls back to the first.
    UINT def = (type & MB_DEFMASK) >> 8;
    if (def >= box.buttons.size()) def = 0;
    // The text's size in the system font, in dialog units.
    SIZE base = baseUnitsOf(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    RECT tr{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
    DrawText(dc, text, -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // Pixels back to dialog units, with a little added for what the division cuts off. With a base
    // of 8 by 16, a text of 300 by 32 pixels gives 154 by 18 units.
    int textW = tr.right * 4 / base.cx + 4, textH = tr.bottom * 8 / base.cy + 2;
    int n = static_cast<int>(box.buttons.size());
    // Buttons 40 wide with gaps of 6: three take 3 * 40 + 2 * 6 = 132 units. The step of 46 in the
    // loop below is the same sum and must change with it.
    int buttonsW = n * 40 + (n - 1) * 6;
    // 16 is a margin of 8 on both sides. 36 is 16 down to the buttons (8 above the text and 8
    // below it), 14 for the buttons and 6 beneath.
    int cx = std::max(textW, buttonsW) + 16, cy = textH + 36;
    std::vector<WinDialogItem> items;
    items.push_back({"STATIC", text, 0xFFFF, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 8, 8, textW, textH});
    int x = (cx - buttonsW) / 2;
    for (int i = 0; i < n; ++i, x += 46)
        items.push_back({"BUTTON", kLabels[box.buttons[static_cast<size_t>(i)]], static_cast<UINT>(box.buttons[static_cast<size_t>(i)]),
                         static_cast<DWORD>((static_cast<UINT>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP |
                                            WS_VISIBLE | (i ? 0 : WS_GROUP)),
                         x, textH + 16, 40, 14});
    RECT owned{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(owner, &owned);
    // Centred on the owner (on the screen without one), in dialog units of the screen.
    int px = (owned.left + owned.right) / 2 - cx * base.cx / 8, py = (owned.top + owned.bottom) / 2 - cy * base.cy / 16;
    // The centre was worked out in screen pixels, hence DS_ABSALIGN, and is turned back into units
    // here. A box larger than its owner is kept from starting left of or above the screen. `items`
    // must not grow after this, as the template points into it.
    WinDialogTemplate t{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_ABSALIGN, std::max(0, px) * 4 / base.cx,
                        std::max(0, py) * 8 / base.cy, cx, cy, nullptr, nullptr, caption, 0, nullptr, items.data(), items.size()};
    int r = runModal(nullptr, &t, nullptr, owner, boxProc, reinterpret_cast<LPARAM>(&box));
    // A failed creation (-1) or a quit (0) is answered with the default button's id, so callers
    // get the id of a button in the box.
    return r > 0 ? r : box.buttons[def];
}

int DialogBoxParam(HINSTANCE hInstance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return runModal(hInstance, findTemplate(hInstance, name), name, owner, proc, param);
}
int DialogBox(HINSTANCE hInstance, LPCSTR name, HWND owner, DLGPROC proc) {
    return DialogBoxParam(hInstance, name, owner, proc, 0);
}
int DialogBoxIndirectParam(HINSTANCE hInstance, HGLOBAL block, HWND owner, DLGPROC proc, LPARAM param) {
    if (!block || GlobalSize(block) < sizeof(WinDialogTemplate)) return -1;
    WinDialogTemplate t;
    // Copied out, so the block need not stay locked while the dialog runs. Pointers inside the
    // template still refer to the caller's data.
    memcpy(&t, GlobalLock(block), sizeof t);
    GlobalUnlock(block);
    return runModal(hInstance, &t, nullptr, owner, proc, param);
}
int DialogBoxIndirect(HINSTANCE hInstance, HGLOBAL block, HWND owner, DLGPROC proc) {
    return DialogBoxIndirectParam(hInstance, block, owner, proc, 0);
}
HWND CreateDialogParam(HINSTANCE hInstance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return CreateDialogIndirectParam(hInstance, findTemplate(hInstance, name), owner, proc, param);
}
HWND CreateDialog(HINSTANCE hInstance, LPCSTR name, HWND owner, DLGPROC proc) {
    return CreateDialogParam(hInstance, name, owner, proc, 0);
}

void EndDialog(HWND dlg, int result) {
    DialogState* s = stateOf(dlg);
    if (!s) return;
    // Just marks the dialog. The procedure calling this is usually still running inside it, so a
    // modal window is destroyed later by runModal; a modeless one is hidden and left for its owner
    // to destroy.
    s->ended = true;
    s->result = result;
    if (!s->modal) ShowWindow(dlg, SW_HIDE);
}

// ---- The dialog window procedure -----------------------------------------------------------
LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The dialog procedure gets each message first; a nonzero answer skips the defaults below.
    // Until the record and procedure are stored, messages go straight to the defaults.
    DialogState* s = stateOf(dlg);
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(dlg, DWL_DLGPROC));
    if (s && proc) {
        // Cleared so that a result left by an earlier message isn't returned for this one.
        SetWindowLongPtr(dlg, DWL_MSGRESULT, 0);
        BOOL r = proc(dlg, msg, wParam, lParam);
        // The procedure may have destroyed the dialog, and then `s` is freed and the extra bytes
        // are gone, so neither may be touched.
        if (!IsWindow(dlg)) return r;
        if (r) {
            // For these messages the procedure's return value is itself the answer, such as a
            // brush or an item index. For the others it means "handled" and the real answer lies
            // in DWL_MSGRESULT.
            switch (msg) {
            case WM_CTLCOLOR:
            case WM_COMPAREITEM:
            case WM_VKEYTOITEM:
            case WM_CHARTOITEM:
            case WM_QUERYDRAGICON:
            case WM_INITDIALOG:
                return r;
            }
            return GetWindowLongPtr(dlg, DWL_MSGRESULT);
        }
        // FALSE means the procedure set the focus itself, and this 0 carries that back to
        // CreateDialogIndirectParam.
        if (msg == WM_INITDIALOG) return 0;
    }
    switch (msg) {
    case WM_INITDIALOG: return proc ? 0 : TRUE;
    case WM_CTLCOLOR: return reinterpret_cast<LRESULT>(DefaultControlColors(reinterpret_cast<HDC>(wParam), HIWORD(lParam)));
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Asked through a message so the dialog procedure can choose the brush; if it doesn't, the
        // WM_CTLCOLOR case above supplies the default.
        auto b = reinterpret_cast<HBRUSH>(SendMessage(dlg, WM_CTLCOLOR, wParam, WinHandleLParam(dlg, CTLCOLOR_DLG)));
        RECT rc;
        GetClientRect(dlg, &rc);
        FillRect(dc, &rc, b ? b : SysColorBrush(COLOR_WINDOW));
        return 1;
    }
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(dlg, IDCANCEL);
        // Closing is turned into a Cancel press, posted so that it is handled after WM_CLOSE has
        // returned. A disabled Cancel button blocks closing; a dialog without one still gets
        // IDCANCEL.
        if (!cancel || IsWindowEnabled(cancel)) PostMessage(dlg, WM_COMMAND, IDCANCEL, WinHandleLParam(cancel, BN_CLICKED));
        return 0;
    }
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system itself and must be masked
        // off before comparing.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            SendMessage(dlg, WM_CLOSE, 0, 0);
            return 0;
        }
        return 0;
    case WM_SETFOCUS: {
        if (!s) return 0;
        HWND f = IsWindow(s->savedFocus) && IsChild(dlg, s->savedFocus) ? s->savedFocus : GetNextDlgTabItem(dlg, nullptr, FALSE);
        if (f) focusControl(dlg, f);
        return 0;
    }
    case WM_ACTIVATE:
        if (s && !wParam) {
            HWND f = GetFocus();
            if (f && IsChild(dlg, f)) s->savedFocus = f;
        } else if (s && s->savedFocus && IsWindow(s->savedFocus)) {
            focusControl(dlg, s->savedFocus);
        }
        return 0;
    case WM_NEXTDLGCTL: {
        // With lParam set, wParam is the window to go to; otherwise it is a direction, nonzero
        // meaning the previous tab stop.
        HWND to = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dlg, GetFocus(), wParam != 0);
        if (to) focusControl(dlg, to);
        return 0;
    }
    case DM_GETDEFID: return s && s->defId ? MAKELONG(static_cast<WORD>(s->defId), DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (s) {
            s->defId = static_cast<UINT>(wParam);
            showDefault(dlg, GetFocus());
        }
        return TRUE;
    case WM_GETFONT: return s ? reinterpret_cast<LRESULT>(s->font) : 0;
    // The children are already destroyed here, so no control still draws with the font. The
    // pointer is cleared so that stateOf gives null from now on.
    case WM_NCDESTROY:
        if (s) {
            if (s->ownFont) DeleteObject(s->font);
            delete s;
            SetWindowLongPtr(dlg, kDialogStateOffset, 0);
        }
        return DefWindowProc(dlg, msg, wParam, lParam);
    case WM_COMMAND:
    case WM_SETFONT:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
    case WM_VKEYTOITEM:
        // -1 tells the list box to carry out its own action for the key.
        return msg == WM_VKEYTOITEM ? -1 : 0;
    case WM_CHARTOITEM: return -1;
    }
    return DefWindowProc(dlg, msg, wParam, lParam);
}

// ---- Keyboard navigation -------------------------------------------------------------------
BOOL IsDialogMessage(HWND dlg, LPMSG m) {
    // FALSE leaves the message to the caller. TRUE means it has been dealt with, dispatching
    // included, so a caller that dispatched it again would deliver it twice.
    if (!m || !IsWindow(dlg) || (m->hwnd != dlg && !IsChild(dlg, m->hwnd))) return FALSE;
    bool key = m->message == WM_KEYDOWN || m->message == WM_CHAR || m->message == WM_SYSCHAR;
    if (key) {
        HWND f = GetFocus();
        HWND ctl = dialogControl(dlg, f);
        // The window with the focus is asked, which may be the edit inside a combo box, while
        // moving on starts from `ctl`, the dialog's own control around it.
        UINT code = ctl ? dlgCode(f, m) : 0;
        if (!(code & DLGC_WANTALLKEYS)) {
            if (m->message == WM_KEYDOWN) {
                bool shift = GetKeyState(VK_SHIFT) < 0;
                switch (m->wParam) {
                case VK_TAB:
                    // This break leaves the switch, and the key is then dispatched to the control
                    // as usual.
                    if (code & DLGC_WANTTAB) break;
                    focusControl(dlg, GetNextDlgTabItem(dlg, ctl, shift));
                    return TRUE;
                case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    bool back = m->wParam == VK_LEFT || m->wParam == VK_UP;
                    HWND next = GetNextDlgGroupItem(dlg, ctl, back);
                    if (next && next != ctl) {
                        focusControl(dlg, next);
                        UINT nc = dlgCode(next);
                        // Moving the focus doesn't select a radio button, so a press and release
                        // of the space bar is imitated to check it.
                        if ((nc & DLGC_RADIOBUTTON) && (styleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                            SendMessage(next, BM_SETSTATE, 1, 0);
                            SendMessage(next, WM_KEYUP, VK_SPACE, 0);
                        }
                    }
                    return TRUE;
                }
                case VK_RETURN:
                case VK_EXECUTE:
                    // Enter and Esc have no flag of their own here, so a control that needs them
                    // must answer DLGC_WANTALLKEYS.
                    pressDefault(dlg);
                    return TRUE;
                case VK_ESCAPE:
                case VK_CANCEL:
                    pressButton(dlg, IDCANCEL);
                    return TRUE;
                }
            } else if (m->message == WM_SYSCHAR || (m->message == WM_CHAR && !(code & DLGC_WANTCHARS))) {
                // An Alt letter is tried even while an edit has the focus; a plain letter counts
                // as a mnemonic just when the focused control doesn't want characters. An
                // unmatched Alt letter goes on to be dispatched, where the menu can use it.
                if (HWND target = mnemonicControl(dlg, static_cast<char>(m->wParam))) {
                    activateMnemonic(dlg, target);
                    return TRUE;
                }
                if (m->message == WM_CHAR) return TRUE;  // a character nobody wants
            }
        }
    }
    TranslateMessage(m);
    DispatchMessage(m);
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
    auto all = controls(dlg);
    if (all.empty()) return nullptr;
    int n = static_cast<int>(all.size());
    int at = static_cast<int>(std::find(all.begin(), all.end(), ctl) - all.begin());
    // An unknown or null `ctl` starts just outside the list: forwards from n - 1, so the first try
    // is index 0, and backwards from 0, so the first try is the last control.
    if (at >= n) at = previous ? 0 : n - 1;
    for (int k = 1; k <= n; ++k) {
        // The second modulo is for negative values, as % keeps the sign: with 4 controls, at 1
        // going back 3, -2 % 4 is -2, and adding 4 gives index 2. The last turn comes back to the
        // start.
        int i = ((at + (previous ? -k : k)) % n + n) % n;
        HWND c = all[static_cast<size_t>(i)];
        if ((styleOf(c) & WS_TABSTOP) && canFocus(c)) return c;
    }
    return ctl && canFocus(ctl) ? ctl : nullptr;
}

HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
    auto all = controls(dlg);
    if (all.empty()) return nullptr;
    auto it = std::find(all.begin(), all.end(), ctl);
    if (it == all.end()) return GetNextDlgTabItem(dlg, nullptr, FALSE);
    // The group: from the WS_GROUP control at or before `ctl` to the one before the next WS_GROUP.
    size_t at = static_cast<size_t>(it - all.begin()), first = at;
    while (first > 0 && !(styleOf(all[first]) & WS_GROUP)) --first;
    size_t last = at + 1;
    while (last < all.size() && !(styleOf(all[last]) & WS_GROUP)) ++last;
    size_t n = last - first;
    for (size_t k = 1; k <= n; ++k) {
        // Wraps inside the group, and `n - k` steps back without going below zero. For a group at
        // indexes 2 to 4, forwards from 4 gives 2 + (2 + 1) % 3 = 2, and backwards from 2 gives 2
        // + (0 + 2) % 3 = 4.
        size_t i = first + ((at - first) + (previous ? n - k : k)) % n;
        if (canFocus(all[i])) return all[i];
    }
    return ctl;
}

// ---- Dialog items ---------------------------------------------------------------------------
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessage(c, msg, wParam, lParam) : 0;
}

void SetDlgItemText(HWND dlg, int id, LPCSTR text) { SetWindowText(GetDlgItem(dlg, id), text); }

int GetDlgItemText(HWND dlg, int id, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    // Emptied first, so a missing control leaves an empty string rather than old contents.
    out[0] = 0;
    HWND c = GetDlgItem(dlg, id);
    return c ? GetWindowText(c, out, size) : 0;
}

void SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
    char text[16];
    // Values are cut to 16 bits as in Windows 3.1: 65535 is shown as -1 when signed, and 70000 as
    // 4464 when unsigned.
    if (isSigned) snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<SHORT>(value)));
    else snprintf(text, sizeof text, "%u", static_cast<unsigned>(static_cast<WORD>(value)));
    SetDlgItemText(dlg, id, text);
}

UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned) {
    // Set first, so each early return below reports failure. The caller needs it to tell a real 0
    // from text that is no number.
    if (translated) *translated = FALSE;
    char text[64];
    GetDlgItemText(dlg, id, text, sizeof text);
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (isSigned && *p == '-') {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits can't overflow `v`.
        if (v > 65535) return 0;  // out of a 16-bit integer's range
    }
    while (*p == ' ') ++p;
    if (*p) return 0;
    if (negative) v = -v;
    // The sign is applied before this test, since 32768 is allowed with a minus and not without
    // one.
    if (isSigned ? (v < -32768 || v > 32767) : v > 65535) return 0;
    if (translated) *translated = TRUE;
    return isSigned ? static_cast<UINT>(static_cast<int>(v)) : static_cast<UINT>(v);
}

void CheckDlgButton(HWND dlg, int id, UINT check) { SendDlgItemMessage(dlg, id, BM_SETCHECK, check, 0); }

void CheckRadioButton(HWND dlg, int firstId, int lastId, int checkId) {
    // Goes by id and not by position, so the buttons need not follow each other in the template. A
    // `checkId` outside the range clears them all.
    for (HWND c : controls(dlg)) {
        int id = GetDlgCtrlID(c);
        if (id >= firstId && id <= lastId) SendMessage(c, BM_SETCHECK, id == checkId, 0);
    }
}

UINT IsDlgButtonChecked(HWND dlg, int id) { return static_cast<UINT>(SendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0)); }

void MapDialogRect(HWND dlg, LPRECT rc) {
    DialogState* s = stateOf(dlg);
    if (!s || !rc) return;
    // The edges are scaled one by one in the units of this dialog's own font. For a window that is
    // not a dialog the rectangle stays as it was.
    rc->left = toPixelsX(s, rc->left);
    rc->right = toPixelsX(s, rc->right);
    rc->top = toPixelsY(s, rc->top);
    rc->bottom = toPixelsY(s, rc->bottom);
}

DWORD GetDialogBaseUnits() {
    // These are the units of the system font. A dialog with a font of its own has others, which
    // MapDialogRect uses.
    SIZE b = baseUnitsOf(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(b.cx), static_cast<WORD>(b.cy)));
}

// ---- Directory lists ------------------------------------------------------------------------
namespace {

int dirList(HWND dlg, LPSTR pathSpec, int listId, int pathId, UINT fileType, bool combo) {
    if (!pathSpec) return FALSE;
    std::string spec = pathSpec;
    for (char& c : spec)
        if (c == '\\') c = '/';
    if (spec.empty()) spec = "*.*";
    std::string directory, pattern;
    std::error_code ec;
    if (std::filesystem::is_directory(spec, ec)) {
        directory = spec;
        pattern = "*.*";
    } else {
        size_t slash = spec.rfind('/');
        directory = slash == std::string::npos ? "." : spec.substr(0, slash == 0 ? 1 : slash);
        pattern = slash == std::string::npos ? spec : spec.substr(slash + 1);
    }
    // Tested before the list is cleared, so a bad path leaves the dialog as it was.
    if (!std::filesystem::is_directory(directory, ec)) return FALSE;
    std::string full = std::filesystem::weakly_canonical(directory, ec).string();
    if (listId) {
        HWND list = GetDlgItem(dlg, listId);
        if (!list) return FALSE;
        SendMessage(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
        std::string where = (directory.back() == '/' ? directory : directory + "/") + pattern;
        // DDL_POSTMSGS is masked out and the message is sent directly, so `where` has to live just
        // for this call.
        SendMessage(list, combo ? CB_DIR : LB_DIR, fileType & ~DDL_POSTMSGS, reinterpret_cast<LPARAM>(where.c_str()));
    }
    // The directory as the file system spells it: Linux names keep their case.
    if (pathId) SetDlgItemText(dlg, pathId, full.c_str());
    // The caller's buffer is written to: it gets the pattern alone, up to 260 characters with the
    // terminator.
    lstrcpyn(pathSpec, pattern.c_str(), 260);
    return TRUE;
}

BOOL dirSelect(HWND dlg, LPSTR out, int size, int listId, bool combo) {
    if (!out) return FALSE;
    if (size <= 0) size = 128;
    out[0] = 0;
    HWND list = GetDlgItem(dlg, listId);
    if (!list) return FALSE;
    int i = static_cast<int>(SendMessage(list, combo ? CB_GETCURSEL : LB_GETCARETINDEX, 0, 0));
    // A list with multiple selection has no single current item, so the one with the caret is
    // taken there; a plain list box is asked for its selection.
    if (!combo && !(styleOf(list) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) i = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
    if (i < 0) return FALSE;
    LRESULT len = SendMessage(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len < 0) return FALSE;
    // Leaves room beyond the reported length for the terminator and a pointer-sized value; the
    // string is cut at its first zero byte afterwards.
    std::string s(static_cast<size_t>(len) + sizeof(uintptr_t) + 1, '\0');
    SendMessage(list, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(strlen(s.c_str()));
    bool isDir = false;
    // Directories and drives are listed in brackets: "[src]" becomes "src\", and "[-c-]" loses its
    // brackets, has three characters left with dashes around the letter, and becomes "c:".
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        isDir = true;
        s = s.substr(1, s.size() - 2);
        if (s.size() == 3 && s[0] == '-' && s[2] == '-') s = std::string(1, s[1]) + ":";
        else s += "\\";
    }
    lstrcpyn(out, s.c_str(), size);
    // FALSE stands for a file as well as for failure; after a failed lookup `out` is empty.
    return isDir;
}

}  // namespace

int DlgDirList(HWND dlg, LPSTR pathSpec, int listId, int pathId, UINT fileType) {
    return dirList(dlg, pathSpec, listId, pathId, fileType, false);
}
int DlgDirListComboBox(HWND dlg, LPSTR pathSpec, int comboId, int pathId, UINT fileType) {
    return dirList(dlg, pathSpec, comboId, pathId, fileType, true);
}
BOOL DlgDirSelect(HWND dlg, LPSTR out, int listId) { return dirSelect(dlg, out, 128, listId, false); }
BOOL DlgDirSelectEx(HWND dlg, LPSTR out, int size, int listId) { return dirSelect(dlg, out, size, listId, false); }
BOOL DlgDirSelectComboBox(HWND dlg, LPSTR out, int comboId) { return dirSelect(dlg, out, 128, comboId, true); }

// ---- Answering dialogs ----------------------------------------------------------------------
void WinSetDialogHook(WinDialogHook hook) { dialogHook() = std::move(hook); }

void WinDlgClick(HWND dlg, int id) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) return;
    RECT rc;
    GetClientRect(c, &rc);
    int x = rc.right / 2, y = rc.bottom / 2;
    char cls[16] = {};
    GetClassName(c, cls, sizeof cls);
    DWORD type = styleOf(c) & BS_TYPEMASK;
    if (lstrcmpi(cls, "BUTTON") == 0 && type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW &&
        type != BS_USERBUTTON)
        x = 6;  // on the box or circle
    // Posted, so the click happens when the message loop next runs, not before this returns.
    WinPostMouse(c, WM_LBUTTONDOWN, x, y);
    WinPostMouse(c, WM_LBUTTONUP, x, y);
}

void WinDlgType(HWND dlg, int id, LPCSTR text) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) return;
    // For an edit this also selects the old text, so the first character typed replaces it.
    focusControl(dlg, c);
    // A combo box may have passed the focus to its edit, and the characters must go there.
    HWND target = GetFocus();
    for (const char* p = text ? text : ""; *p; ++p) PostMessage(target, WM_CHAR, static_cast<unsigned char>(*p), 1);
}

void WinDlgKey(UINT vk) {
    WinPostKey(vk, TRUE);
    WinPostKey(vk, FALSE);
}

void WinDlgAltKey(char mnemonic) {
    // The letter is pressed and released while Alt is down; this is what makes it an Alt letter,
    // which IsDialogMessage treats as a mnemonic.
    WinPostKey(VK_MENU, TRUE);
    WinPostKey(static_cast<UINT>(toupper(static_cast<unsigned char>(mnemonic))), TRUE);
    WinPostKey(static_cast<UINT>(toupper(static_cast<unsigned char>(mnemonic))), FALSE);
    WinPostKey(VK_MENU, FALSE);
}

namespace win::user {
namespace {
void runStep(HWND dlg, const WinDialogStep& st) {
    HWND c = GetDlgItem(dlg, st.id);
    switch (st.action) {
    case WDA_SETTEXT: SetDlgItemText(dlg, st.id, st.text); break;
    case WDA_TYPE: WinDlgType(dlg, st.id, st.text); break;
    case WDA_CLICK: WinDlgClick(dlg, st.id); break;
    case WDA_KEY: WinDlgKey(static_cast<UINT>(st.value)); break;
    case WDA_END: EndDialog(dlg, st.value); break;
    case WDA_CHECK: {
        // Nothing is clicked if the button is already in the wanted state, so the dialog gets no
        // needless notification.
        if (!c || IsDlgButtonChecked(dlg, st.id) == static_cast<UINT>(st.value)) break;
        DWORD type = styleOf(c) & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON) {
            // These styles change their own state on a click. Three tries go round all the states
            // of a three-state box: from 0 to 2 takes two clicks.
            for (int i = 0; i < 3 && IsDlgButtonChecked(dlg, st.id) != static_cast<UINT>(st.value); ++i) {
                SendMessage(c, BM_SETSTATE, 1, 0);
                SendMessage(c, WM_KEYUP, VK_SPACE, 0);
            }
        } else {
            // Other styles leave the change to the dialog, so it is told of a click first and the
            // state is set here if it didn't do so.
            NotifyParent(c, BN_CLICKED);
            if (IsWindow(c) && IsDlgButtonChecked(dlg, st.id) != static_cast<UINT>(st.value)) CheckDlgButton(dlg, st.id, static_cast<UINT>(st.value));
        }
        break;
    }
    case WDA_SELECT: {
        if (!c) break;
        char cls[16] = {};
        GetClassName(c, cls, sizeof cls);
        bool combo = lstrcmpi(cls, "COMBOBOX") == 0;
        if (combo) {
            if (st.text) SendMessage(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(st.text));
            else SendMessage(c, CB_SETCURSEL, static_cast<WPARAM>(st.value), 0);
            // Selecting by message sends no notification, so it is sent here for the dialog to
            // react as it would to a person's choice.
            NotifyParent(c, CBN_SELCHANGE);
            break;
        }
        int i = st.text ? static_cast<int>(SendMessage(c, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(st.text))) : st.value;
        if (styleOf(c) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            SendMessage(c, LB_SETSEL, TRUE, i);
            SendMessage(c, LB_SETCARETINDEX, static_cast<WPARAM>(i), 0);
        } else {
            SendMessage(c, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        }
        // A list box reports to its parent just with LBS_NOTIFY, and the script keeps to that.
        if (styleOf(c) & LBS_NOTIFY) NotifyParent(c, LBN_SELCHANGE);
        break;
    }
    }
}
}  // namespace
}  // namespace win::user

void WinRunDialogSteps(HWND dlg, const std::vector<WinDialogStep>& steps) {
    DialogState* s = stateOf(dlg);
    if (!s) return;
    // A modal dialog is run by the loop in runModal, so the steps are queued behind earlier ones
    // and this returns at once. For a modeless one they run here, with the waiting messages
    // handled after each.
    if (s->modal) {
        s->steps.insert(s->steps.end(), steps.begin(), steps.end());
        return;
    }
    for (const WinDialogStep& st : steps) {
        // Fetched again each time, because a step or the messages it caused may have ended or
        // destroyed the dialog.
        if (!(s = stateOf(dlg)) || s->ended) break;
        runStep(dlg, st);
        pumpDialog(dlg);
    }
}

WinDialogHook WinDialogScript(std::vector<std::vector<WinDialogStep>> perDialog) {
    // Shared because the hook can be copied: all copies must use the same lists and the same
    // counter.
    auto lists = std::make_shared<std::vector<std::vector<WinDialogStep>>>(std::move(perDialog));
    auto next = std::make_shared<size_t>(0);
    return [lists, next](HWND dlg, LPCSTR) {
        // The counter moves on before the steps run, so a dialog opened by one of them takes the
        // next list. Once the lists are used up, further dialogs get no steps.
        if (*next < lists->size()) WinRunDialogSteps(dlg, (*lists)[(*next)++]);
    };
}
