// Menus: real menu objects with items, sub-menus, check and enable state; menu templates
// from module resources; TrackPopupMenu answered by a hook.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "user/ctl.h"
#include "user/internal.h"

namespace {

// Keeps menus in one process-wide table keyed by handle, and implements the menu calls on top of
// it. Handles are looked up afresh by find, so a destroyed menu is simply not found. Most item
// calls go through locate, which searches by position or by command, and new contents go through
// fill. Sub-menus are separate table entries that their parent item names by handle, and destroy
// follows those links. TrackPopupMenu gets its choice from ChooseFromMenu, which asks the hook or
// the screen, and posts it to the owner as WM_COMMAND.
struct MenuItem {
    UINT flags = 0;  // MF_* state and kind bits
    UINT id = 0;
    HMENU popup{};
    std::string text;
    uintptr_t data = 0;  // bitmap or owner-draw value
};

struct Menu {
    // Set by CreatePopupMenu, and by fill when a menu is attached as a sub-menu.
    bool popup = false;
    std::vector<MenuItem> items;
};

struct MenuTable {
    std::map<uintptr_t, std::unique_ptr<Menu>> menus;
    // Counts up by 4 for each menu and is not wound back, so the handle of a destroyed menu does
    // not come to mean a newer one.
    uintptr_t next = 0x2000;
    WinTrackPopupMenuHook hook;
    // Filled by GetSystemMenu on first request for a window.
    std::map<HWND, HMENU> systemMenus;
};

MenuTable& menus() {
    // Allocated on the heap and not freed, so the table still exists when static objects are
    // destroyed at exit.
    static MenuTable* t = new MenuTable;
    return *t;
}

Menu* find(HMENU h) {
    auto& t = menus();
    auto it = t.menus.find(reinterpret_cast<uintptr_t>(h));
    return it == t.menus.end() ? nullptr : it->second.get();
}

HMENU make(bool popup) {
    auto& t = menus();
    HMENU h = reinterpret_cast<HMENU>(t.next);
    t.next += 4;
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    t.menus[reinterpret_cast<uintptr_t>(h)] = std::move(m);
    return h;
}

// Only these two sets of bits are stored in an item; fill drops others, such as MF_BYPOSITION,
// which only say how to find it.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP;
constexpr UINT kKindBits = MF_POPUP | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW;

// Finds an item by position, or by command recursively through sub-menus.
MenuItem* locate(HMENU h, UINT item, UINT flags, Menu** owner = nullptr, size_t* index = nullptr, int depth = 0) {
    // `owner` and `index` are written only on success. The result points into the menu's vector,
    // so it must not be used after an insertion or removal there. The depth limit ends the search
    // if menus contain each other.
    Menu* m = find(h);
    if (!m || depth > 32) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        if (owner) *owner = m;
        if (index) *index = item;
        return &m->items[item];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        // A sub-menu is searched before the items after it, so the first match in reading order
        // wins. The item that opens a sub-menu has no command of its own and is not matched
        // itself.
        if (it.flags & MF_POPUP) {
            if (MenuItem* sub = locate(it.popup, item, flags, owner, index, depth + 1)) return sub;
        } else if (it.id == item && !(it.flags & MF_SEPARATOR)) {
            if (owner) *owner = m;
            if (index) *index = i;
            return &it;
        }
    }
    return nullptr;
}

// Writes a whole item from the arguments of the append, insert and modify calls. It fails only
// when MF_POPUP names a menu that does not exist.
bool fill(MenuItem& it, UINT flags, uintptr_t idOrPopup, LPCSTR text) {
    it.flags = flags & (kStateBits | kKindBits);
    it.text.clear();
    it.popup = nullptr;
    it.id = 0;
    if (flags & MF_POPUP) {
        if (!find(reinterpret_cast<HMENU>(idOrPopup))) return false;
        it.popup = reinterpret_cast<HMENU>(idOrPopup);
        find(it.popup)->popup = true;
    } else {
        it.id = static_cast<UINT>(idOrPopup);
    }
    // For bitmap and owner-drawn items the text argument is a value, not a string, so it is kept
    // as it is and never read as characters.
    if (flags & (MF_BITMAP | MF_OWNERDRAW)) it.data = reinterpret_cast<uintptr_t>(text);
    else if (!(flags & MF_SEPARATOR) && text) it.text = text;
    // An item with neither text nor id is also made a separator, so flags of 0 with id 0 and null
    // text give one.
    if ((flags & MF_SEPARATOR) || (!(flags & (MF_BITMAP | MF_OWNERDRAW | MF_POPUP)) && !text && !idOrPopup))
        it.flags |= MF_SEPARATOR;
    return true;
}

void destroy(HMENU h, int depth) {
    Menu* m = find(h);
    if (!m || depth > 32) return;
    // Sub-menus go first, because their handles are held in the items that the erase below frees.
    for (MenuItem& it : m->items)
        if (it.flags & MF_POPUP) destroy(it.popup, depth + 1);
    menus().menus.erase(reinterpret_cast<uintptr_t>(h));
}

// Builds a menu from a template; `pos` walks the items.
bool build(HMENU into, const WinMenuItem* items, size_t count, size_t& pos, int depth) {
    // `pos` is shared by all levels: a popup entry is followed by its own items up to one with
    // MF_END. For File (popup), Open, Exit with MF_END, Help with MF_END, the inner call takes
    // Open and Exit, and the outer one goes on with Help.
    while (pos < count) {
        const WinMenuItem& t = items[pos++];
        bool last = t.flags & MF_END;
        UINT flags = t.flags & ~MF_END;
        if (flags & MF_POPUP) {
            if (depth > 16) return false;
            HMENU sub = CreatePopupMenu();
            // The sub-menu is filled before it is attached, and its handle must exist by then or
            // fill would refuse it.
            if (!build(sub, items, count, pos, depth + 1)) return false;
            AppendMenu(into, flags, reinterpret_cast<uintptr_t>(sub), t.text);
        } else {
            AppendMenu(into, flags, t.id, t.text);
        }
        if (last) return true;
    }
    return true;
}

}  // namespace

HMENU CreateMenu() { return make(false); }
HMENU CreatePopupMenu() { return make(true); }

BOOL DestroyMenu(HMENU menu) {
    if (!find(menu)) return FALSE;
    destroy(menu, 0);
    return TRUE;
}

BOOL IsMenu(HMENU menu) { return find(menu) != nullptr; }

BOOL AppendMenu(HMENU menu, UINT flags, uintptr_t idOrPopup, LPCSTR text) {
    // Position -1 stands for the end in InsertMenu.
    return InsertMenu(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, LPCSTR text) {
    MenuItem it;
    // The item is built before the menu is touched, so a failure changes nothing.
    if (!find(menu) || !fill(it, flags, idOrPopup, text)) return FALSE;
    Menu* owner = find(menu);
    size_t index = owner->items.size();
    if (position != static_cast<UINT>(-1)) {
        if (flags & MF_BYPOSITION) {
            // A position past the end appends. By command, the new item goes before the one found,
            // in whichever sub-menu that is; if there is none, it goes to the end of `menu`
            // itself.
            index = std::min<size_t>(position, owner->items.size());
        } else if (!locate(menu, position, MF_BYCOMMAND, &owner, &index)) {
            owner = find(menu);
            index = owner->items.size();
        }
    }
    owner->items.insert(owner->items.begin() + index, std::move(it));
    return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrPopup, LPCSTR text) {
    MenuItem* it = locate(menu, position, flags);
    if (!it) return FALSE;
    MenuItem fresh;
    if (!fill(fresh, flags, idOrPopup, text)) return FALSE;
    // The replaced sub-menu is destroyed, unless the new contents name the same one. This comes
    // after fill has succeeded, so a refused change leaves the old item whole.
    if ((it->flags & MF_POPUP) && it->popup != fresh.popup) destroy(it->popup, 0);
    *it = std::move(fresh);
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    Menu* owner;
    size_t index;
    if (!locate(menu, position, flags, &owner, &index)) return FALSE;
    // Only the item goes: a sub-menu it opened stays alive, and the caller can attach it elsewhere
    // or destroy it. DeleteMenu destroys it too.
    owner->items.erase(owner->items.begin() + index);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    Menu* owner;
    size_t index;
    MenuItem* it = locate(menu, position, flags, &owner, &index);
    if (!it) return FALSE;
    // Copied before the erase, after which `it` no longer points at this item.
    HMENU sub = (it->flags & MF_POPUP) ? it->popup : nullptr;
    owner->items.erase(owner->items.begin() + index);
    if (sub) destroy(sub, 0);
    return TRUE;
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = locate(menu, item, flags);
    if (!it) return -1;
    int old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = locate(menu, item, flags);
    if (!it) return -1;
    int old = it->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced together, so flags with neither of them enable the item. The result
    // is the former state, or -1 if there is no such item.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = locate(menu, item, flags);
    if (!it) return static_cast<UINT>(-1);
    if (it->flags & MF_POPUP) {
        Menu* sub = find(it->popup);
        // For a sub-menu the item count goes above the low byte of flags: 3 items with only
        // MF_POPUP (0x10) give 0x310.
        return ((sub ? static_cast<UINT>(sub->items.size()) : 0) << 8) | (it->flags & 0xFF);
    }
    return it->flags;
}

int GetMenuItemCount(HMENU menu) {
    Menu* m = find(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    Menu* m = find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
    const MenuItem& it = m->items[position];
    return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    Menu* m = find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    const MenuItem& it = m->items[position];
    return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

int GetMenuString(HMENU menu, UINT item, LPSTR out, int size, UINT flags) {
    MenuItem* it = locate(menu, item, flags);
    if (!it) return 0;
    // Without a buffer the result is the full text length; with one, the text is cut to size - 1
    // characters and the copied length is returned.
    if (!out || size <= 0) return static_cast<int>(it->text.size());
    lstrcpyn(out, it->text.c_str(), size);
    return lstrlen(out);
}

HMENU GetMenu(HWND hwnd) {
    win::user::Window* w = win::user::Find(hwnd);
    if (!w || (w->style & WS_CHILD)) return nullptr;
    // The window's `id` field holds the menu handle for windows other than children, which have no
    // menu; hence the WS_CHILD test here and in SetMenu.
    return reinterpret_cast<HMENU>(w->id);
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    win::user::Window* w = win::user::Find(hwnd);
    if (!w || (w->style & WS_CHILD) || (menu && !find(menu))) return FALSE;
    bool had = w->id != 0;
    w->id = reinterpret_cast<uintptr_t>(menu);
    win::user::ScreenDirtyWindow(hwnd);
    // The frame is recalculated only when the menu bar appears or goes away; replacing one menu
    // with another just needs the repaint. The former menu is not destroyed.
    if (had != (menu != nullptr)) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return TRUE;
}

void DrawMenuBar(HWND hwnd) {
    if (IsWindow(hwnd)) win::user::ScreenDirtyWindow(hwnd);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    if (!IsWindow(hwnd)) return nullptr;
    auto& t = menus();
    auto it = t.systemMenus.find(hwnd);
    // Reverting destroys the window's copy and returns null; the next call without `revert` builds
    // a fresh one.
    if (revert) {
        if (it != t.systemMenus.end()) {
            DestroyMenu(it->second);
            t.systemMenus.erase(it);
        }
        return nullptr;
    }
    // The cached handle is checked as well, because the program may have destroyed that menu
    // itself.
    if (it != t.systemMenus.end() && find(it->second)) return it->second;
    HMENU m = CreatePopupMenu();
    AppendMenu(m, MF_STRING, 0xF120, "&Restore");
    AppendMenu(m, MF_STRING, 0xF010, "&Move");
    AppendMenu(m, MF_STRING, 0xF000, "&Size");
    AppendMenu(m, MF_STRING, 0xF020, "Mi&nimize");
    AppendMenu(m, MF_STRING, 0xF030, "Ma&ximize");
    AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    AppendMenu(m, MF_STRING, 0xF060, "&Close\tAlt+F4");
    t.systemMenus[hwnd] = m;
    return m;
}

HMENU LoadMenu(HINSTANCE hInstance, LPCSTR name) {
    HRSRC r = FindResource(hInstance, name, RT_MENU);
    if (!r) return nullptr;
    auto* items = static_cast<const WinMenuItem*>(LockResource(LoadResource(hInstance, r)));
    size_t count = SizeofResource(hInstance, r) / sizeof(WinMenuItem);
    HMENU m = CreateMenu();
    size_t pos = 0;
    if (!items || !build(m, items, count, pos, 0)) {
        // Frees what was built so far, including the sub-menus already attached.
        DestroyMenu(m);
        return nullptr;
    }
    return m;
}

void WinSetTrackPopupMenuHook(WinTrackPopupMenuHook hook) { menus().hook = std::move(hook); }

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, LPCRECT) {
    if (!find(menu) || !IsWindow(owner)) return FALSE;
    SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, 0));
    // Checked again because the owner handles WM_INITMENUPOPUP in between and may destroy the menu
    // or its own window.
    if (!find(menu) || !IsWindow(owner)) return FALSE;
    UINT chosen = win::user::ChooseFromMenu(menu, flags, x, y, owner);
    // Posted, not sent, so the command is handled after this call returns. Closing the menu
    // without a choice still returns TRUE.
    if (chosen) PostMessage(owner, WM_COMMAND, chosen, 0);
    return TRUE;
}

// The hook takes precedence over the screen; with neither, nothing is chosen.
UINT win::user::ChooseFromMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    UINT chosen = menus().hook ? menus().hook(menu, flags, x, y, owner)
                  : WinDisplayShown() ? win::user::TrackMenuOnScreen(menu, flags, x, y, owner)
                                      : 0;
    // The menu may have been destroyed while it was open. The choice is then looked up once more,
    // so an unknown, grayed or disabled command counts as none, whoever reported it.
    if (!chosen || !find(menu)) return 0;
    MenuItem* it = locate(menu, chosen, MF_BYCOMMAND);
    if (!it || (it->flags & (MF_GRAYED | MF_DISABLED))) return 0;
    return chosen;
}
