/*
 * Runs the dialogs that configure an icon bar, save and delete its icon sets and choose the icon
 * size. RunConfigure opens the main one, whose DialogBarManager holds two list bars: a palette of
 * available icons and a preview that starts as a copy of the target bar. Drags and set choices
 * change the preview, and finish copies it to the target on OK. The dialog procedures find their
 * object through a shared table of links, filled at WM_INITDIALOG and emptied before EndDialog.
 * RegisterDialogClass supplies the window class whose procedure counts and centres the dialogs.
 */
#include "dialogs.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "resources.h"
#include "sets.h"
#include "texts.h"
#include "track.h"
#include "window.h"

namespace vimbo {

namespace {

// Raised at WM_CREATE and lowered at WM_DESTROY in IconsDialogProc, so a nested dialog counts
// beside the one that opened it.
int g_openDialogs = 0;

// Dialog links: which object a dialog window belongs to.
std::vector<std::pair<HWND, void*>>& links() {
    static std::vector<std::pair<HWND, void*>> l;
    return l;
}
void link(HWND dialog, void* object) { links().emplace_back(dialog, object); }
void unlink(HWND dialog) {
    auto& l = links();
    for (auto it = l.begin(); it != l.end(); ++it)
        if (it->first == dialog) {
            l.erase(it);
            return;
        }
}
// The table keeps no type, so T must be the type that was linked: DialogBarManager for the
// configure and icon size dialogs, IconBar for the save and delete ones. Null comes back for
// messages that arrive before WM_INITDIALOG or after unlink, and the procedures then return FALSE.
template <typename T>
T* linked(HWND dialog) {
    for (auto& e : links())
        if (e.first == dialog) return static_cast<T*>(e.second);
    return nullptr;
}

// `size` counts the terminating null, so at most size - 1 characters come back. An empty or
// missing control gives an empty string.
std::string itemText(HWND dialog, int id, int size = kPathField) {
    std::string s(static_cast<size_t>(size), '\0');
    int n = GetDlgItemText(dialog, id, s.data(), size);
    s.resize(static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

std::string comboSelection(HWND dialog, int id) {
    LRESULT i = SendDlgItemMessage(dialog, id, CB_GETCURSEL, 0, 0);
    if (i == CB_ERR) return {};
    char text[kDescriptionField] = {};
    // CB_GETLBTEXT takes no buffer size, so the length is asked first. An entry that would not fit
    // with its null is treated as no selection.
    if (SendDlgItemMessage(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= static_cast<LRESULT>(sizeof text))
        return {};
    SendDlgItemMessage(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
}

// `cx` is the middle of the bitmap but `y` is its top edge; a caller that wants vertical centring
// works out `y` itself.
void drawBitmapCentred(HDC dc, HBITMAP bm, int cx, int y) {
    BITMAP info{};
    GetObject(bm, sizeof info, &info);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(dc, cx - info.bmWidth / 2, y, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

SetList* setsOf(IconBar* bar) { return bar && bar->manager ? bar->manager->setList : nullptr; }

// ---- DLG_VIMBO ----------------------------------------------------------------------------------

void fillSets(HWND dialog, DialogBarManager& dm) {
    // Emptying the box also clears its selection, so the preview's set is selected again by its
    // description once the list is refilled.
    SendDlgItemMessage(dialog, kIdSets, CB_RESETCONTENT, 0, 0);
    SetList* list = dm.setList;
    if (!list) return;
    for (IconSet* s = list->first; s; s = s->next)
        SendDlgItemMessage(dialog, kIdSets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s->description));
    if (dm.preview->set)
        SendDlgItemMessage(dialog, kIdSets, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(dm.preview->set->description));
}

// Makes one of the dialog's two lists from an ordinary bar. The options that would let the user
// move, float or configure it are taken away, and the palette also gets kOptNoAutosave, because it
// belongs to no set. On success the bar is owned through dm's chain and goes away with dm.
IconBar* makeListBar(DialogBarManager& dm, HWND dialog, bool palette) {
    IconBar* bar = IconBar::Make(&dm, dialog, 0xFFFFFF);
    if (!bar) return nullptr;
    bar->options = static_cast<WORD>(bar->options & ~(kOptMovable | kOptManaged | kOptCanFloat | kOptConfigurable));
    if (palette) bar->options |= kOptNoAutosave | kOptSeparatorIcons;
    else bar->options &= static_cast<WORD>(~(kOptNoAutosave | kOptSeparatorIcons));
    bar->id = palette ? 1 : 2;
    // A bar that fails to dock is not in dm's chain yet, so it is detached from the manager and
    // deleted here.
    if (!bar->Dock(ICBP_LEFT)) {
        bar->manager = nullptr;
        delete bar;
        return nullptr;
    }
    bar->state |= kStateList;
    ShowScrollBar(bar->hwnd, SB_VERT, TRUE);
    // `at` points at the link to fill, so an empty chain and a chain with bars are handled by the
    // same loop.
    IconBar** at = &dm.firstBar;
    while (*at) at = &(*at)->nextBar;
    *at = bar;
    return bar;
}

BOOL configureInit(HWND dialog, BarManager* main) {
    DialogBarManager* dm = DialogBarManager::Make(dialog, main);
    if (!dm) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    // Linked before the bars are made, so that messages sent to the dialog meanwhile already find
    // the manager.
    link(dialog, dm);
    IconCatalogue& cat = *dm->catalogue;
    dm->palette = makeListBar(*dm, dialog, true);
    dm->preview = makeListBar(*dm, dialog, false);
    // Deleting dm also deletes the one list bar that may have been made, since makeListBar put it
    // in the chain.
    if (!dm->palette || !dm->preview) {
        unlink(dialog);
        delete dm;
        EndDialog(dialog, 0);
        return TRUE;
    }
    // Hidden icons stay in the catalogue but are not offered. A slot that cannot be made is left
    // out and the rest still load.
    for (IconItem* i = cat.first; i; i = i->next)
        if (!(i->state & kIconHidden))
            if (BarSlot* s = BarSlot::Make(dm->palette, i)) dm->palette->Append(s);
    dm->SelectSlot(dm->palette->first);
    dm->PlaceListBar(dm->palette, kIdPalettePlace);
    // The preview gets new slots that point at the same icons, so editing it leaves the target's
    // slots alone until finish.
    for (BarSlot* t = dm->target->first; t; t = t->nextInBar)
        if (BarSlot* s = BarSlot::Make(dm->preview, t->icon)) dm->preview->Append(s);
    dm->preview->set = dm->target->set;
    dm->PlaceListBar(dm->preview, kIdPreviewPlace);
    dm->palette->Show();
    dm->preview->Show();
    fillSets(dialog, *dm);
    // The floating choice is listed only for a target that may float; the four sides are offered
    // in any case.
    if (dm->target->options & kOptCanFloat)
        SendDlgItemMessage(dialog, kIdPosition, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Str(11)));
    for (UINT id = 12; id <= 15; ++id)
        SendDlgItemMessage(dialog, kIdPosition, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Str(id)));
    IconBar& t = *dm->target;
    // Floating is tested before the side bits, and a bar with none of the tested states counts as
    // docked left.
    dm->position = t.Floating()                 ? ICBP_FLOATING
                   : (t.state & kStateBottom)   ? ICBP_BOTTOM
                   : (t.state & kStateTop)      ? ICBP_TOP
                   : (t.state & kStateRight)    ? ICBP_RIGHT
                                                : ICBP_LEFT;
    // Indexed by position code: code 3, the right side, gives string 14, and code 5, floating,
    // gives string 11. The table in choosePosition is the reverse of this and must change with it.
    static const UINT names[] = {0, 12, 13, 14, 15, 11};
    SendDlgItemMessage(dialog, kIdPosition, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(Str(names[dm->position])));
    return TRUE;
}

void chooseSet(HWND dialog, DialogBarManager& dm) {
    std::string text = comboSelection(dialog, kIdSets);
    // Input is shut off while the preview is swapped. A disabled window cannot keep the focus, so
    // it is given back to the set box afterwards.
    EnableWindow(dialog, FALSE);
    // The mark has to be made before LoadPreview, while the preview still points at the set that
    // was edited.
    if (dm.preview->set && (dm.flags & kDlgChanged)) dm.preview->set->MarkModified();
    IconSet* set = nullptr;
    if (!text.empty() && dm.setList) {
        set = dm.setList->FindDescription(text.c_str());
        dm.setList->current = set;
    }
    dm.LoadPreview(set);
    // The edits belonged to the previous set, so the changed flag is dropped. kDlgSetLoaded makes
    // finish copy the preview even when the user edits nothing more.
    dm.flags = static_cast<BYTE>((dm.flags & ~kDlgChanged) | kDlgSetLoaded);
    // LoadPreview drops a selection that lay in the preview, so the palette's first icon becomes
    // the selected one.
    dm.SelectSlot(dm.palette->first);
    EnableWindow(dialog, TRUE);
    SetFocus(GetDlgItem(dialog, kIdSets));
    fillSets(dialog, dm);
}

void choosePosition(HWND dialog, DialogBarManager& dm) {
    std::string text = comboSelection(dialog, kIdPosition);
    // The choice is matched by its text, as the floating entry may be absent and list indexes
    // would then shift. Only the code is stored here; the target moves in finish. Text that
    // matches nothing keeps the former code.
    static const std::pair<UINT, BYTE> order[] = {{12, 1}, {14, 3}, {13, 2}, {15, 4}, {11, 5}};
    for (const auto& [id, code] : order)
        if (text == Str(id)) {
            dm.position = code;
            return;
        }
}

void deleteSets(HWND dialog, DialogBarManager& dm) {
    // Read before the nested dialog, because fillSets rebuilds the box and loses the index.
    LRESULT index = SendDlgItemMessage(dialog, kIdSets, CB_GETCURSEL, 0, 0);
    if (DialogBoxParam(LibraryInstance(), DLG_DELETESET, dialog, DeleteSetProc, reinterpret_cast<LPARAM>(dm.preview)) != 1)
        return;
    fillSets(dialog, dm);
    if (dm.preview->set && dm.setList && dm.setList->Listed(dm.preview->set)) return;
    LRESULT count = SendDlgItemMessage(dialog, kIdSets, CB_GETCOUNT, 0, 0);
    if (count <= 0) {
        dm.preview->set = nullptr;
        return;
    }
    // The old index now names the set that followed the deleted one. If that is past the end the
    // last is taken: index 4 with 3 sets left becomes 2.
    if (index == CB_ERR || index >= count) index = count - 1;
    SendDlgItemMessage(dialog, kIdSets, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Autosave is held off while the preview moves away from a set that is no longer listed.
    // `held` keeps the former bit, so an option that was already on stays on.
    WORD held = dm.preview->options & kOptNoAutosave;
    dm.preview->options |= kOptNoAutosave;
    chooseSet(dialog, dm);
    dm.preview->options = static_cast<WORD>((dm.preview->options & ~kOptNoAutosave) | held);
}

void iconSize(HWND dialog, DialogBarManager& dm) {
    WORD current = LOWORD(static_cast<DWORD>(dm.main->Notify(dm.target, ICBN_GETICONSIZE, 0, 0)));
    int code = DialogBoxParam(LibraryInstance(), DLG_ICONSIZE, dialog, IconSizeProc, reinterpret_cast<LPARAM>(&dm));
    // Zero is Cancel and -1 a dialog that could not open; choosing the present size needs no work
    // either.
    if (code <= 0 || code == current) return;
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    // The host may refuse by returning 0, and then neither the cells nor the lists are touched.
    // After a change both lists are laid out again, and the flag tells finish to do the same for
    // the main bars.
    if (dm.main->Notify(dm.target, ICBN_SETICONSIZE, code, 0)) {
        dm.catalogue->SetCellSize(static_cast<WORD>(code));
        dm.PlaceListBar(dm.palette, kIdPalettePlace);
        dm.PlaceListBar(dm.preview, kIdPreviewPlace);
        dm.flags |= kDlgSizeChanged;
    }
    SetCursor(old);
}

// Ends the configure dialog and destroys dm, so the caller must return without touching it again.
// Without `apply`, the target keeps its icons, set and position.
void finish(HWND dialog, DialogBarManager* dm, bool apply) {
    dm->preview->options |= kOptNoAutosave;
    IconBar& t = *dm->target;
    if (apply) {
        // With neither an edit nor a newly loaded set the target already holds these icons, so it
        // is not rebuilt.
        if (dm->flags & (kDlgChanged | kDlgSetLoaded)) {
            t.RemoveAll();
            for (BarSlot* s = dm->preview->first; s; s = s->nextInBar)
                if (BarSlot* n = BarSlot::Make(&t, s->icon)) t.Append(n);
            // The set is attached once the icons are in place, and marked modified only for edits;
            // loading a set unchanged does not mark it.
            t.set = dm->preview->set;
            if ((dm->flags & kDlgChanged) && t.set) t.set->MarkModified();
            t.Relayout();
        }
        // State bits by position code, 1 to 4 for left, top, right and bottom. The zeros at 0 and
        // 5 match no side, and floating is tested separately.
        static const WORD sides[] = {0, kStateLeft, kStateTop, kStateRight, kStateBottom, 0};
        bool valid = dm->position >= 1 && dm->position <= 5;
        bool same = dm->position == ICBP_FLOATING ? t.Floating() : valid && t.Docked() && (t.state & sides[dm->position]);
        if (valid && !same) {
            // Visibility is read before the move, so a hidden bar changes position without
            // appearing.
            bool shown = t.state & kStateShown;
            t.SetPosition(dm->position, false);
            if (shown) t.Show();
        }
        if (dm->flags & kDlgSizeChanged)
            for (IconBar* b = dm->main->firstBar; b; b = b->nextBar) b->Place();
        t.Repaint();
        // Only a false value is passed on: a clean flag here must not hide changes the main
        // manager already has.
        if (!dm->catalogueClean) dm->main->catalogueClean = false;
    }
    // The link goes before the object, so a message sent during the destruction finds no manager
    // instead of a half-destroyed one.
    unlink(dialog);
    delete dm;
    EndDialog(dialog, apply ? 1 : 0);
}

// ---- DLG_SAVESET --------------------------------------------------------------------------------

void fillSavedSets(HWND dialog, IconBar* bar) {
    SendDlgItemMessage(dialog, kIdCurrentSets, LB_RESETCONTENT, 0, 0);
    SetList* list = setsOf(bar);
    if (!list) return;
    // The default set is left out, so it cannot be picked as a name to save over.
    IconSet* def = list->DefaultSet();
    for (IconSet* s = list->first; s; s = s->next)
        if (s != def) SendDlgItemMessage(dialog, kIdCurrentSets, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(NamePart(s->path)));
}

// Builds the full lower-case path from the dialog's fields; `out` must hold kPathField characters.
// False means no usable file name, a path too long to fit with its null, or a wildcard in the
// directory or name.
bool saveSetPath(HWND dialog, char* out) {
    std::string name = SaveSetFileName(itemText(dialog, kIdSetName).c_str(), itemText(dialog, kIdFileName).c_str());
    if (name.empty()) return false;
    std::string dir = itemText(dialog, kIdDirectory);
    std::string path = dir + "\\" + name;
    if (path.size() >= kPathField || path.find_first_of("?*") != std::string::npos) return false;
    LowerCopy(out, kPathField, path.c_str());
    return true;
}

bool saveSetOk(HWND dialog, IconBar* bar) {
    char path[kPathField];
    if (!saveSetPath(dialog, path) || !NamePart(path)[0]) return false;
    SetList* list = setsOf(bar);
    if (!list) return false;
    // A path that is already known reuses its set, so saving under an existing file name updates
    // that set and its description. Otherwise a new set is made, and `made` records that this
    // function must dispose of it if it does not get listed.
    IconSet* set = list->FindPath(path);
    bool made = !set;
    if (made && !(set = IconSet::Make(list, path))) return false;
    set->MarkModified();
    set->SetDescription(itemText(dialog, kIdSetName, kSetDescription).c_str());
    EnableWindow(dialog, FALSE);
    int r = set->Save(bar, true);
    EnableWindow(dialog, TRUE);
    SetFocus(GetDlgItem(dialog, kIdSetName));
    // Asked after Save, because it decides ownership: a listed set belongs to the list and must
    // not be deleted here, even when saving failed.
    bool listed = list->Listed(set);
    if (r != kSaveDone) {
        if (made && !listed) delete set;
        return false;
    }
    if (!listed) {
        delete set;
        return false;
    }
    list->current = list->FindDescription(set->description);
    return true;
}

}  // namespace

// ---- The dialog manager -------------------------------------------------------------------------

DialogBarManager* DialogBarManager::Make(HWND dialog, BarManager* main) {
    DialogBarManager* dm = new DialogBarManager(dialog);
    // The catalogue, set list and target are borrowed from the main manager. The list also gets a
    // pointer back to this object, which the destructor clears.
    if (!dm) return nullptr;
    dm->main = main;
    dm->catalogue = main->catalogue;
    dm->setList = main->setList;
    dm->target = main->currentBar;
    dm->host = main->host;
    if (dm->setList) dm->setList->dialog = dm;
    return dm;
}

// Autosave is turned off on the bars first, so that closing the dialog does not write the
// preview's set. The loop ends only because a bar takes itself off firstBar as it is destroyed.
// The catalogue and set list still belong to the main manager, so the pointers are dropped before
// the rest of the destruction runs.
DialogBarManager::~DialogBarManager() {
    for (IconBar* b = firstBar; b; b = b->nextBar) b->options |= kOptNoAutosave;
    while (firstBar) delete firstBar;
    if (setList) setList->dialog = nullptr;
    catalogue = nullptr;
    setList = nullptr;
}

// Answers the list bars in place of the host. The docking rectangle is the client area of the
// placeholder control for that list, written through param2, and a hit test gets its own param1
// back.
LRESULT DialogBarManager::Notify(IconBar* bar, WORD code, LPARAM param1, LPARAM param2) {
    if (code == ICBN_GETDOCKRECT) {
        HWND place = GetDlgItem(hostWindow, bar == palette ? kIdPalettePlace : kIdPreviewPlace);
        RECT* r = reinterpret_cast<RECT*>(param2);
        GetClientRect(place, r);
        return 0;
    }
    if (code == ICBN_HITTEST) return param1;
    return 0;
}

// Keeps one pressed slot across both lists, releasing the old one before pressing the new. The old
// slot is written to, so it must still exist. Null clears the selection but leaves the catalogue's
// current icon as it was.
void DialogBarManager::SelectSlot(BarSlot* slot) {
    if (selectedSlot && selectedSlot != slot) {
        selectedSlot->flags &= static_cast<WORD>(~kSlotPressed);
        selectedSlot->Repaint();
    }
    selectedSlot = slot;
    if (!slot) return;
    catalogue->current = slot->icon;
    slot->flags |= kSlotPressed;
    slot->Repaint();
}

void DialogBarManager::PlaceListBar(IconBar* bar, int placeId) {
    HWND place = GetDlgItem(hostWindow, placeId);
    RECT r{};
    if (place) {
        // The two corners go through screen coordinates to the dialog's own, which a child window
        // is placed by. Without a placeholder the rectangle stays empty.
        GetWindowRect(place, &r);
        MapWindowPoints(nullptr, hostWindow, reinterpret_cast<POINT*>(&r), 2);
    }
    if (bar->hwnd) SetWindowPos(bar->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Slots made since the last call lack the list flags, so they are set before Place lays out
    // the bar. The scroll range follows the new layout, and the view returns to the top.
    for (BarSlot* s = bar->first; s; s = s->nextInBar) s->flags |= kSlotListRow | kSlotPlain;
    bar->Place();
    bar->RenewScrollRange();
    bar->ScrollTo(0);
    if (bar->hwnd) SetScrollPos(bar->hwnd, SB_VERT, 0, TRUE);
    bar->Repaint();
}

void DialogBarManager::LoadPreview(IconSet* set) {
    // GiveSet replaces the preview's slots, so a selection among them is forgotten first;
    // SelectSlot would otherwise write to a slot that is gone.
    if (selectedSlot && selectedSlot->bar == preview) selectedSlot = nullptr;
    GiveSet(preview, set);
    PlaceListBar(preview, kIdPreviewPlace);
}

// Starts a drag with the left button on a slot; other presses are turned down with 0. Open
// drop-down lists are closed first, as they could cover the bars. kTrackDragging in the result is
// what ReleasePolicy later looks for.
BYTE DialogBarManager::PressPolicy(BYTE f, BarSlot* s, IconBar*, int, int) {
    if (!s || !(f & kTrackLeft)) return 0;
    SendDlgItemMessage(hostWindow, kIdSets, CB_SHOWDROPDOWN, FALSE, 0);
    SendDlgItemMessage(hostWindow, kIdPosition, CB_SHOWDROPDOWN, FALSE, 0);
    SelectSlot(s);
    return kTrackLeft | kTrackControl | kTrackDragging;
}

// Finishes a drag. A palette icon dropped on the preview is copied there, a preview icon is moved
// within it, and one dropped outside is removed.
void DialogBarManager::ReleasePolicy(BarSlot* s, IconBar* b, int x, int y, BYTE f) {
    if (!(f & kTrackDragging) || !s || !preview->hwnd) return;
    POINT p{x, y};
    // Coordinates arrive relative to the bar where the drag began, so those from the palette are
    // converted before the preview is searched.
    if (b == palette) MapWindowPoints(palette->hwnd, preview->hwnd, &p, 1);
    BarSlot* t = preview->Hit(p.x, p.y);
    bool remove = false;
    if (!t) {
        RECT c;
        GetClientRect(preview->hwnd, &c);
        // Between slots and edges, a point at or above the first slot means insertion before it.
        // Elsewhere inside the window `t` stays null, as below the last slot or in an empty
        // preview.
        if (PtInRect(&c, p)) t = preview->first && p.y <= preview->first->y ? preview->first : nullptr;
        else remove = true;
    }
    if (t == s) return;
    if (remove) {
        if (b != preview) return;
        // The selection moves away first, because SelectSlot still repaints the slot it leaves.
        if (selectedSlot == s) SelectSlot(palette->first);
        delete s;
        flags |= kDlgChanged;
        preview->Repaint();
        return;
    }
    if (b == preview) {
        // `t` was found before this and differs from `s`, so it is still in the bar as the place
        // to insert.
        preview->Unlink(s);
    } else {
        // The palette keeps its own slot; the preview gets a new one for the same icon, so an icon
        // can be dropped more than once.
        s = BarSlot::Make(preview, s->icon);
        if (!s) return;
        s->flags |= kSlotListRow | kSlotPlain;
    }
    preview->InsertBefore(s, t);
    flags |= kDlgChanged;
    preview->Repaint();
}

// ---- Names and codes ----------------------------------------------------------------------------

std::string SaveSetFileName(const char* setName, const char* fileName) {
    if (strpbrk(fileName, "?*")) return {};
    const char* cut = fileName;
    // Keeps what follows the last backslash or colon: "c:\sets\work.x" becomes "work.x".
    for (const char* p = fileName; *p; ++p)
        if (*p == '\\' || *p == ':') cut = p + 1;
    std::string name(cut, strnlen(cut, kPathField - 1));
    if (name.empty()) {
        // With no file name, one is made from the letters and digits of the set name: "My Icon Bar
        // 12" gives "MyIconBar", which the step below cuts to "MyIconBa.".
        for (const char* p = setName; *p && name.size() < 9; ++p)
            if (IsCharAlphaNumeric(*p)) name += *p;
        if (name.empty()) return {};
    }
    size_t dot = name.find('.');
    if (dot == std::string::npos) {
        name = name.substr(0, 8) + ".";
        dot = name.size() - 1;
    }
    // Whatever was typed after the first dot is replaced by string 2.
    name = name.substr(0, dot + 1) + Str(2);
    std::string clean;
    for (char c : name)
        if (IsCharAlphaNumeric(c) || c == '.') clean += c;
    // If filtering removed the whole stem, as with "--.x", the name starts with its dot and is
    // refused.
    if (clean.empty() || clean[0] == '.') return {};
    char out[kPathField];
    LowerCopy(out, sizeof out, clean.c_str());
    return out;
}

// Small and text sizes have separate codes for screens of up to 420 lines, the large size has one.
// A button that is neither kIdLarge nor kIdLargeText counts as small.
BYTE IconSizeCode(UINT button) {
    bool low = GetSystemMetrics(SM_CYFULLSCREEN) <= 420;
    if (button == kIdLarge) return 3;
    if (button == kIdLargeText) return low ? 4 : 5;
    return low ? 1 : 2;
}

int OpenIconDialogs() { return g_openDialogs; }

// ---- Dialog procedures --------------------------------------------------------------------------

BOOL ConfigureProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) return configureInit(dialog, reinterpret_cast<BarManager*>(lParam));
    DialogBarManager* dm = linked<DialogBarManager>(dialog);
    if (!dm) return FALSE;
    if (msg == WM_DRAWITEM && wParam == kIdArrows) {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (HBITMAP bm = LoadBitmap(LibraryInstance(), "RS_ARROW")) {
            int h = di->rcItem.bottom - di->rcItem.top, cx = (di->rcItem.left + di->rcItem.right) / 2;
            // Five arrows start at sixths of the height: in a 120-pixel control, 20, 40, 60, 80
            // and 100 below its top.
            for (int k = 1; k <= 5; ++k) drawBitmapCentred(di->hDC, bm, cx, di->rcItem.top + k * h / 6);
            DeleteObject(bm);
        }
        return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    // This is the 16-bit layout of WM_COMMAND: wParam is the control id alone and the notification
    // code is the high word of lParam.
    WORD code = HIWORD(lParam);
    switch (wParam) {
    case kIdSets:
        if (code == CBN_SELCHANGE || code == CBN_DBLCLK) chooseSet(dialog, *dm);
        return TRUE;
    case kIdPosition:
        if (code == CBN_SELCHANGE || code == CBN_DBLCLK) choosePosition(dialog, *dm);
        return TRUE;
    case kIdSaveSet:
        if (RunSaveSet(dm->preview, dialog) == 1) {
            // The edits are now in the saved set, so they no longer count as changes. The preview
            // is reloaded from the set that saveSetOk made current, and the loaded flag carries it
            // to the target on OK.
            dm->flags &= static_cast<BYTE>(~kDlgChanged);
            if (dm->setList) dm->LoadPreview(dm->setList->current);
            dm->flags |= kDlgSetLoaded;
            fillSets(dialog, *dm);
        }
        return TRUE;
    case kIdDeleteSet: deleteSets(dialog, *dm); return TRUE;
    case kIdIconSize: iconSize(dialog, *dm); return TRUE;
    case IDOK: finish(dialog, dm, true); return TRUE;
    case IDCANCEL: finish(dialog, dm, false); return TRUE;
    }
    return FALSE;
}

BOOL SaveSetProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* bar = reinterpret_cast<IconBar*>(lParam);
        // Both limits leave room for the terminating null in the fixed-size fields.
        SendDlgItemMessage(dialog, kIdSetName, EM_LIMITTEXT, kSetDescription - 1, 0);
        SendDlgItemMessage(dialog, kIdFileName, EM_LIMITTEXT, kPathField - 1, 0);
        EnableWindow(GetParent(dialog), FALSE);
        link(dialog, bar);
        SetList* list = setsOf(bar);
        if (bar->set && list && bar->set != list->DefaultSet()) {
            // The set name goes in first: changing it raises EN_CHANGE, whose handler clears the
            // file name, so the reverse order would lose it.
            SetDlgItemText(dialog, kIdSetName, bar->set->description);
            SetDlgItemText(dialog, kIdFileName, NamePart(bar->set->path));
        } else {
            SetDlgItemText(dialog, kIdSetName, "");
        }
        SetDlgItemText(dialog, kIdDirectory, list ? list->directory : "");
        fillSavedSets(dialog, bar);
        return TRUE;
    }
    IconBar* bar = linked<IconBar>(dialog);
    if (!bar || msg != WM_COMMAND) return FALSE;
    WORD code = HIWORD(lParam);
    switch (wParam) {
    case kIdSetName:
        if (code == EN_CHANGE) SetDlgItemText(dialog, kIdFileName, "");
        return TRUE;
    case kIdCurrentSets:
        if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
            char name[kPathField] = {};
            DlgDirSelectEx(dialog, name, sizeof name, kIdCurrentSets);
            AnsiLower(name);
            SetDlgItemText(dialog, kIdFileName, name);
            char path[kPathField];
            SetList* list = setsOf(bar);
            // The file name field was just filled, so saveSetPath yields the path of the picked
            // file. If a set is known for it, its description is shown, and the file name is
            // written again because EN_CHANGE has cleared it.
            if (code == LBN_SELCHANGE && list && saveSetPath(dialog, path))
                if (IconSet* s = list->FindPath(path)) {
                    SetDlgItemText(dialog, kIdSetName, s->description);
                    SetDlgItemText(dialog, kIdFileName, name);
                }
            // Posted rather than sent, so the list box finishes its own notification before the
            // dialog may close.
            if (code == LBN_DBLCLK) PostMessage(dialog, WM_COMMAND, IDOK, 0);
        }
        return TRUE;
    case IDOK:
    case IDCANCEL:
        // A failed save leaves the dialog open with its fields intact.
        if (wParam == IDOK && !saveSetOk(dialog, bar)) return TRUE;
        unlink(dialog);
        // The owner is enabled before the dialog ends, so that activation can return to it and not
        // to another program's window.
        EnableWindow(GetParent(dialog), TRUE);
        EndDialog(dialog, wParam == IDOK ? 1 : 0);
        return TRUE;
    }
    return FALSE;
}

BOOL DeleteSetProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* bar = reinterpret_cast<IconBar*>(lParam);
        EnableWindow(GetParent(dialog), FALSE);
        link(dialog, bar);
        if (SetList* list = setsOf(bar))
            for (IconSet* s = list->first; s; s = s->next)
                SendDlgItemMessage(dialog, kIdSets, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s->description));
        return TRUE;
    }
    IconBar* bar = linked<IconBar>(dialog);
    if (!bar || msg != WM_COMMAND || (wParam != IDOK && wParam != IDCANCEL)) return FALSE;
    SetList* list = setsOf(bar);
    if (wParam == IDOK && list) {
        LRESULT n = SendDlgItemMessage(dialog, kIdSets, LB_GETCOUNT, 0, 0);
        for (LRESULT i = n - 1; i >= 0; --i) {
            // Zero is an unselected entry and a negative value an error; both are skipped.
            if (SendDlgItemMessage(dialog, kIdSets, LB_GETSEL, static_cast<WPARAM>(i), 0) <= 0) continue;
            char text[kDescriptionField] = {};
            if (SendDlgItemMessage(dialog, kIdSets, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) >= static_cast<LRESULT>(sizeof text))
                continue;
            SendDlgItemMessage(dialog, kIdSets, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            // Entries carry no pointer, so the set is looked up by its description, and one that
            // is no longer found is passed over.
            if (IconSet* s = list->FindDescription(text)) list->Delete(s);
        }
    }
    unlink(dialog);
    EnableWindow(GetParent(dialog), TRUE);
    EndDialog(dialog, wParam == IDOK ? 1 : 0);
    return TRUE;
}

BOOL IconSizeProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* dm = reinterpret_cast<DialogBarManager*>(lParam);
        link(dialog, dm);
        WORD code = dm ? LOWORD(static_cast<DWORD>(dm->main->Notify(nullptr, ICBN_GETICONSIZE, 0, 0))) : 0;
        UINT button = kIdSmall;
        BYTE preview = 2;
        // Turns the host's size code into a button and a preview picture. Codes 1 and 2 share the
        // small button but differ in picture, 5 and 6 share both, and an unknown code shows the
        // small size.
        switch (code) {
        case 1: preview = 1; break;
        case 3: button = kIdLarge; preview = 3; break;
        case 4: button = kIdLargeText; preview = 4; break;
        case 5: case 6: button = kIdLargeText; preview = 5; break;
        default: break;
        }
        CheckRadioButton(dialog, kIdSmall, kIdLargeText, static_cast<int>(button));
        if (dm) dm->previewCode = preview;
        return TRUE;
    }
    auto* dm = linked<DialogBarManager>(dialog);
    if (!dm) return FALSE;
    if (msg == WM_DRAWITEM && wParam == kIdSizePreview) {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        const char* name = dm->previewCode == 1   ? "RS_EGA"
                           : dm->previewCode == 3 ? "RS_SUPERVGA"
                           : dm->previewCode == 4 ? "RS_EGA_TEXT"
                           : dm->previewCode >= 5 && dm->previewCode <= 6 ? "RS_VGA_TEXT"
                                                                          : "RS_VGA";
        FillRect(di->hDC, &di->rcItem, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (HBITMAP bm = LoadBitmap(LibraryInstance(), name)) {
            BITMAP info{};
            GetObject(bm, sizeof info, &info);
            int cx = (di->rcItem.left + di->rcItem.right) / 2;
            // For an item from 10 to 110 and a bitmap 60 high, (10 + 110 - 60) / 2 puts its top at
            // 30.
            int y = (di->rcItem.top + di->rcItem.bottom - info.bmHeight) / 2;
            drawBitmapCentred(di->hDC, bm, cx, y);
            DeleteObject(bm);
        }
        // the shadow frame
        HGDIOBJ old = SelectObject(di->hDC, GetStockObject(BLACK_PEN));
        MoveTo(di->hDC, di->rcItem.left, di->rcItem.bottom - 1);
        LineTo(di->hDC, di->rcItem.right - 1, di->rcItem.bottom - 1);
        // LineTo omits its end point, so the line runs to one above the top to include the top
        // pixel.
        LineTo(di->hDC, di->rcItem.right - 1, di->rcItem.top - 1);
        SelectObject(di->hDC, old);
        return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    switch (wParam) {
    case kIdSmall:
    case kIdLarge:
    case kIdLargeText:
        dm->previewCode = IconSizeCode(static_cast<UINT>(wParam));
        // No erase is asked for, since the WM_DRAWITEM code fills the background itself.
        InvalidateRect(GetDlgItem(dialog, kIdSizePreview), nullptr, FALSE);
        return TRUE;
    case IDOK:
    case IDCANCEL: {
        // Zero stays for Cancel, which iconSize reads as no change; choosing a button alters only
        // the picture until then.
        int result = 0;
        if (wParam == IDOK)
            for (UINT b : {kIdSmall, kIdLarge, kIdLargeText})
                if (IsDlgButtonChecked(dialog, static_cast<int>(b))) result = IconSizeCode(b);
        unlink(dialog);
        EndDialog(dialog, result);
        return TRUE;
    }
    }
    return FALSE;
}

LRESULT IconsDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        ++g_openDialogs;
        HWND top = GetParent(hwnd);
        while (top && GetParent(top)) top = GetParent(top);
        // A disabled top window is the sign of a modal dialog, as DialogBoxParam disables the
        // owner before creating it. Other dialogs stay where they were put.
        if (top && !IsWindowEnabled(top)) {
            RECT a, d;
            GetWindowRect(top, &a);
            GetWindowRect(hwnd, &d);
            int w = d.right - d.left, h = d.bottom - d.top, ah = a.bottom - a.top;
            int x = (a.left + a.right) / 2 - w / 2;
            x = std::max(0, std::min(x, GetSystemMetrics(SM_CXSCREEN) - w));
            // A dialog taller than 80% of the window is centred, a lower one sits a third of the
            // way down. In a window 300 high, a height of 250 starts 25 below its top, and 150
            // starts 50 below.
            int y = ah * 0.8 < h ? a.top + ah / 2 - h / 2 : a.top + ah / 3 - h / 3;
            y = std::max(0, std::min(y, GetSystemMetrics(SM_CYSCREEN) - h));
            SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
        }
        break;
    }
    case WM_DESTROY: --g_openDialogs; break;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are used by the system, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == SC_NEXTWINDOW || (wParam & 0xFFF0) == SC_PREVWINDOW) {
            LRESULT r = DefDlgProc(hwnd, msg, wParam, lParam);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return r;
        }
        break;
    }
    return DefDlgProc(hwnd, msg, wParam, lParam);
}

bool RegisterDialogClass(HINSTANCE instance) {
    WNDCLASS wc{};
    // Starting from the system's dialog class keeps its extra window bytes, which DefDlgProc
    // relies on; the fallback reserves them through DLGWINDOWEXTRA. Name, instance and procedure
    // are replaced either way.
    if (GetClassInfo(nullptr, WC_DIALOG, &wc)) {
        wc.style |= CS_GLOBALCLASS;
    } else {
        wc = WNDCLASS{};
        wc.style = 0x6808;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    }
    wc.lpfnWndProc = IconsDialogProc;
    wc.hInstance = instance;
    wc.lpszClassName = kDialogClass;
    return RegisterClass(&wc) != 0;
}

// Returns 1 after a successful save, 0 on Cancel and -1 when the dialog cannot be opened.
int RunSaveSet(IconBar* bar, HWND owner) {
    return DialogBoxParam(LibraryInstance(), DLG_SAVESET, owner, SaveSetProc, reinterpret_cast<LPARAM>(bar));
}

int RunConfigure(BarManager* manager) {
    // configureInit reads the target without checking it, so a manager with no current bar is
    // turned away here.
    if (!manager->currentBar) return -1;
    return DialogBoxParam(LibraryInstance(), DLG_VIMBO, manager->hostWindow, ConfigureProc,
                          reinterpret_cast<LPARAM>(manager));
}

}  // namespace vimbo
