/*
 * Creates, finds and removes a host window's bars, passes notifications to the host's routine and
 * decides what mouse presses on a bar do. CreateBar asks the host for position and rectangle,
 * places the bar and only then puts it on the list that FindBar and UnlinkBar walk. PressPolicy
 * marks the pressed slot or icon and returns the flags to track with; ReleasePolicy takes flags
 * back and removes the mark, then finishes a drag or click. The two share the catalogue's current
 * icon, set on a press and cleared on release.
 */
#include "manager.h"

#include "sets.h"
#include "track.h"

namespace vimbo {

BarManager::BarManager(HWND host) : hostWindow(host) {}

BarManager::~BarManager() {
    while (firstBar) delete firstBar;
    // Bars go first because their slots point at icons the catalogue owns.
    delete catalogue;
    ObjFree(cataloguePath);
}

IconBar* BarManager::FindBar(WORD id) const {
    for (IconBar* b = firstBar; b; b = b->nextBar)
        if (b->id == id) return b;
    return nullptr;
}

void BarManager::UnlinkBar(IconBar* bar) {
    for (IconBar** p = &firstBar; *p; p = &(*p)->nextBar) {
        if (*p == bar) {
            *p = bar->nextBar;
            break;
        }
    }
    // Cleared even when the bar was not on the list, which then stays as it was.
    bar->nextBar = nullptr;
}

WORD BarManager::DefaultSizeCode() {
    HDC screen = GetDC(nullptr);
    int w = GetDeviceCaps(screen, HORZRES), h = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    // Width is tested first: 1024 x 768 gives 3, 800 x 600 gives 2, 640 x 350 gives 1.
    return w >= 1024 ? 3 : h >= 480 ? 2 : 1;
}

IconBar* BarManager::CreateBar(HWND owner) {
    // Starts at 1 and reuses gaps: with bars 1 and 3 the new one gets 2.
    WORD id = 1;
    while (FindBar(id)) ++id;
    int position = LOBYTE(static_cast<WORD>(Notify(nullptr, ICBN_GETBARPOS, 0, 0)));
    if (position == 0) position = ICBP_TOP;
    IconBar* bar = IconBar::Make(this, owner, 0x808080);
    if (!bar) return nullptr;
    Notify(nullptr, ICBN_GETBARRECT, reinterpret_cast<LPARAM>(bar->stored), 0);
    SHORT left = static_cast<SHORT>(bar->stored[0]), top = static_cast<SHORT>(bar->stored[1]);
    SHORT right = static_cast<SHORT>(bar->stored[2]), bottom = static_cast<SHORT>(bar->stored[3]);
    // Read as signed, so 0xFFF6 is -10; a rectangle wholly off the screen is zeroed.
    if (right < 0 || bottom < 0 || left > GetSystemMetrics(SM_CXSCREEN) || top > GetSystemMetrics(SM_CYSCREEN))
        for (WORD& w : bar->stored) w = 0;
    // the id is known before placing, so the notifications of the placement carry it
    bar->id = id;
    bool made = position == ICBP_FLOATING ? bar->Float() : bar->Dock(position);
    if (!made) {
        bar->manager = nullptr;
        delete bar;
        return nullptr;
    }
    if (position == ICBP_FLOATING) bar->state |= kStateTop;
    // Allocated only after placing succeeded, so the failure path has no host block to release.
    if (host.alloc) bar->hostBlock = host.alloc(hostBlockSize);
    IconBar** at = &firstBar;
    while (*at) at = &(*at)->nextBar;
    *at = bar;
    return bar;
}

WindowBarManager* WindowBarManager::Make(HWND managerWindow, HWND hostWindow) {
    WindowBarManager* m = new WindowBarManager(hostWindow);
    if (!m) return nullptr;
    m->managerWindow = managerWindow;
    m->catalogue = IconCatalogue::Make(m);
    if (!m->catalogue) {
        delete m;
        return nullptr;
    }
    return m;
}

WindowBarManager::~WindowBarManager() {
    delete setList;
    setList = nullptr;
}

LRESULT WindowBarManager::Notify(IconBar* bar, WORD code, LPARAM param1, LPARAM param2) {
    if (!host.notify) return 0;
    // Handle 0 stands for no particular bar, as in CreateBar's queries.
    LPARAM handle = bar ? ICONBAR_BARHANDLE(bar->id, managerWindow) : 0;
    return host.notify(hostWindow, managerWindow, handle, code, param1, param2);
}

BYTE WindowBarManager::PressPolicy(BYTE f, BarSlot* s, IconBar* b, int, int) {
    IconItem* icon = s ? s->icon : nullptr;
    IconCatalogue& cat = *catalogue;
    // Tested before the plain left press, which would also match these flags.
    if ((f & kTrackLeft) && (f & kTrackControl)) {
        if (!(b->options & kOptControlSelect) || !s) return 0;
        cat.current = icon;
        s->flags |= kSlotPressed;
        s->Repaint();
        return static_cast<BYTE>(f | kTrackDragging);
    }
    if (f & kTrackLeft) {
        if (icon && icon->IsSeparator() && !(b->options & kOptSeparatorIcons)) return 0;
        if ((b->options & kOptPressSelects) && s) {
            b->Select(s);
            return 0;
        }
        if (icon) cat.current = icon;
        if (b->Docked()) {
            if (!s || !(b->options & kOptPressShows)) return 0;
        } else {
            if (b->options & kOptMovable) f |= kTrackMayDrag;
            // Without press display only a possible drag is tracked; an immovable bar yields 0.
            if (!(b->options & kOptPressShows)) return static_cast<BYTE>(f & kTrackMayDrag);
        }
        if (icon && icon->IsLatching()) {
            if (icon->state & kIconLatched) {
                f |= kTrackReleased;
                icon->state &= ~kIconLatched;
            } else {
                f |= kTrackLatched;
                icon->state |= kIconLatched;
            }
            // Latching belongs to the icon, so its slots all repaint; a plain press marks one
            // slot.
            icon->RepaintSlots();
        } else if (s) {
            s->flags |= kSlotPressed;
            s->Repaint();
        }
        return f;
    }
    if (f & kTrackRight) {
        if (!(b->options & kOptRightHighlight) || !s) return 0;
        cat.current = icon;
        s->flags |= kSlotHighlight;
        s->Repaint();
        return f;
    }
    return 0;
}

void WindowBarManager::ReleasePolicy(BarSlot* s, IconBar* b, int x, int y, BYTE f) {
    catalogue->current = nullptr;
    if (s) {
        s->flags &= (f & kTrackRight) ? ~kSlotHighlight : ~kSlotPressed;
        s->Repaint();
    }
    if (f & kTrackDragging) {
        // A drag without Control moved the bar itself; with Control it moved a slot.
        if (!(f & kTrackControl)) {
            b->RenewStoredRect();
            return;
        }
        BarSlot* target = b->Hit(x, y);
        if (!s || target == s) return;
        b->Unlink(s);
        b->InsertBefore(s, target);
        b->Relayout();
        b->MarkSetModified();
        return;
    }
    // A left click, not a drag, in the grip's corner hides a floating bar: (9, 9) counts, (10, 5)
    // does not.
    if ((f & kTrackLeft) && !(f & kTrackControl) && b->Floating() && (b->options & kOptGrip) && x >= 1 && x <= 9 &&
        y >= 1 && y <= 9)
        b->Hide();
}

}  // namespace vimbo
