// Default handling of the menu requests a component sends while it is open (VHC_MENU).
// Menu failures are results; nothing is raised.
#include "velk/toolclass.h"
#include "velk/velk.h"
#include "win/module.h"
#include "win/user.h"

namespace {

// Position of `popup` among the popups of `menu`, or -1.
int popupPosition(HMENU menu, HMENU popup) {
    // An invalid menu counts -1 items, so the loop is skipped and the answer is -1.
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i)
        if (GetSubMenu(menu, i) == popup) return i;
    return -1;
}

// Inserts a popup titled `text` into `into`, before `before` when given; a popup made here is
// destroyed again when it cannot be placed.
VLONG insertPopup(const VelkMenuRequest& r, HWND window, HMENU into, HMENU before) {
    // A nonzero id is an existing popup to place; zero asks for a new one. The handle placed is
    // the result, which is how the sender learns of a new popup.
    HMENU popup = reinterpret_cast<HMENU>(r.id);
    bool made = false;
    if (!popup) {
        popup = CreatePopupMenu();
        if (!popup) return 0;
        made = true;
    }
    BOOL ok = FALSE;
    if (before) {
        int at = popupPosition(into, before);
        // If `before` is not in the menu, ok stays FALSE and the request fails rather than falling
        // back to appending.
        if (at >= 0) ok = InsertMenu(into, static_cast<UINT>(at), MF_BYPOSITION | MF_POPUP,
                                     reinterpret_cast<uintptr_t>(popup), r.text);
    } else {
        ok = AppendMenu(into, MF_POPUP, reinterpret_cast<uintptr_t>(popup), r.text);
    }
    if (!ok) {
        // A popup that came in with the request is left alone.
        if (made) DestroyMenu(popup);
        return 0;
    }
    // A changed menu bar shows only once it is redrawn.
    DrawMenuBar(window);
    return reinterpret_cast<VLONG>(popup);
}

// DeleteMenu also destroys the popup, so its handle is dead once this answers 1.
LONG removePopup(HWND window, HMENU from, HMENU popup) {
    int at = popupPosition(from, popup);
    if (at < 0 || !DeleteMenu(from, static_cast<UINT>(at), MF_BYPOSITION)) return 0;
    DrawMenuBar(window);
    return 1;
}

// The menu calls answer the item's earlier state, or -1 when there is no such item. An earlier
// state of 0 is therefore still a success.
LONG itemState(int previous) { return previous == -1 ? 0 : 1; }

}  // namespace

VLONG VELKDEFAULTMENUMESSAGEHANDLER(AInstance*, WORD mustBeZero, WORD operation, VelkMenuRequest* request,
                                   HWND window, HMENU menuBar, HMENU before, FARPROC insert, FARPROC remove,
                                   WORD, WORD) {
    if (mustBeZero != 0 || operation < VMO_INSERT || operation > VMO_SETTEXT || !request) return 0;
    const VelkMenuRequest& r = *request;
    // Popup requests use the full r.id as a handle; command items use this narrowed form.
    UINT id = static_cast<UINT>(r.id);
    switch (operation) {
    case VMO_INSERT:
        switch (r.kind) {
        case VMK_POPUP: return insertPopup(r, window, menuBar, before);
        case VMK_INNERPOPUP: return insertPopup(r, window, r.menu, nullptr);
        case VMK_STRING:
        case VMK_STRING2: return AppendMenu(r.menu, MF_STRING, id, r.text) ? 1 : 0;
        case VMK_SEPARATOR: return AppendMenu(r.menu, MF_SEPARATOR, 0, nullptr) ? 1 : 0;
        default:
            // Other kinds go to the component's own procedure, whose answer is passed on
            // unchanged; without a procedure the answer is 0.
            if (!insert) return 0;
            return WinProcAs<VelkMenuInsertProc>(insert)(r.kind, r.text, r.id);
        }
    case VMO_ENABLE: return itemState(EnableMenuItem(menuBar, id, MF_BYCOMMAND | MF_ENABLED));
    case VMO_DISABLE: return itemState(EnableMenuItem(menuBar, id, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED));
    case VMO_CHECK: return itemState(CheckMenuItem(menuBar, id, MF_BYCOMMAND | MF_CHECKED));
    case VMO_UNCHECK: return itemState(CheckMenuItem(menuBar, id, MF_BYCOMMAND | MF_UNCHECKED));
    case VMO_REMOVE:
        switch (r.kind) {
        case VMK_POPUP: return removePopup(window, menuBar, reinterpret_cast<HMENU>(r.id));
        case VMK_INNERPOPUP: return removePopup(window, r.menu, reinterpret_cast<HMENU>(r.id));
        default:
            if (!remove) return 0;
            return WinProcAs<VelkMenuRemoveProc>(remove)(r.kind, r.id);
        }
    // The id appears twice: it finds the item and is set again as its id, so later requests still
    // reach it.
    case VMO_SETTEXT: return ModifyMenu(menuBar, id, MF_BYCOMMAND | MF_STRING, id, r.text) ? 1 : 0;
    }
    return 0;
}
