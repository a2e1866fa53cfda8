/*
 * Follows a mouse button on a bar from press to release and turns it into a click, a latch change,
 * icon help or a drag. ButtonDown, Moved and ButtonUp find the bar's tracker through bar->tracker
 * and pass on to pressAt, moveTo and releaseAt, where a shared flags byte chooses the branch.
 * During a drag, IconDrag paints the icon on the screen and puts the background back, while
 * FrameDrag draws an XOR outline. When pressAt or releaseAt returns false the tracker has finished
 * and its caller deletes it.
 */
#include "track.h"

#include <cstdlib>

#include "manager.h"

namespace vimbo {

namespace {
RECT slotSize(IconBar* bar, BarSlot* slot) {
    RECT r = slot->Rect();
    if (slot->icon->IsSeparator()) {  // measured as a full cell
        r.right = r.left + bar->Catalogue().CellWidth();
        r.bottom = r.top + bar->Catalogue().CellHeight();
    }
    return r;
}
}  // namespace

// ---- Icon drag feedback ------------------------------------------------------------------------

IconDrag* IconDrag::Make(IconBar* bar, BarSlot* slot, POINT press) {
    IconDrag* d = new IconDrag;
    if (!d) return nullptr;
    d->bar_ = bar;
    d->icon_ = slot->icon->Bitmap();
    RECT r = slotSize(bar, slot);
    d->w_ = r.right - r.left;
    d->h_ = r.bottom - r.top;
    int ox = press.x - slot->x, oy = press.y - slot->y;
    // The hot spot is where the slot was pressed, or the middle when that lies beyond the image:
    // pressing 30 pixels into a 24 wide image gives 12.
    d->hot_ = {ox > d->w_ ? d->w_ / 2 : ox, oy > d->h_ ? d->h_ / 2 : oy};
    d->screen_ = GetDC(nullptr);
    d->last_ = press;
    return d;
}

IconDrag::~IconDrag() { Remove(); }

// Relies on pos_ still being the place the background was saved from, so callers change pos_ only
// afterwards.
void IconDrag::restore() {
    if (shown_ && saved_ && mem_) {
        HGDIOBJ old = SelectObject(mem_, saved_);
        BitBlt(screen_, pos_.x, pos_.y, w_, h_, mem_, 0, 0, SRCCOPY);
        SelectObject(mem_, old);
    }
    shown_ = false;
}

void IconDrag::MoveTo(int x, int y) {
    if (!screen_) return;
    last_ = {x, y};
    POINT p{x, y};
    ClientToScreen(bar_->hwnd, &p);
    // Keeps the grabbed point under the pointer: pointer at 100 and hot spot at 10 put the image
    // at 90.
    POINT next{p.x - hot_.x, p.y - hot_.y};
    // Made on the first move, so a press without movement costs no bitmap.
    if (!mem_) mem_ = CreateCompatibleDC(screen_);
    if (!saved_ && mem_) saved_ = CreateCompatibleBitmap(screen_, w_, h_);
    if (!mem_ || !saved_ || !icon_) {  // the drag goes on without an image
        restore();
        pos_ = next;
        return;
    }
    RECT oldRect{pos_.x, pos_.y, pos_.x + w_, pos_.y + h_}, newRect{next.x, next.y, next.x + w_, next.y + h_}, meet;
    if (shown_ && IntersectRect(&meet, &oldRect, &newRect)) {
        moveOverlapping(oldRect, newRect);
        pos_ = next;
        return;
    }
    // With no overlap the steps can go straight to the screen: old background back, new background
    // saved, then the icon drawn. Saving after drawing would store the icon as background.
    restore();
    pos_ = next;
    HGDIOBJ old = SelectObject(mem_, saved_);
    BitBlt(mem_, 0, 0, w_, h_, screen_, pos_.x, pos_.y, SRCCOPY);
    SelectObject(mem_, icon_);
    BitBlt(screen_, pos_.x, pos_.y, w_, h_, mem_, 0, 0, SRCCOPY);
    SelectObject(mem_, old);
    shown_ = true;
}

// The old and new images overlap: the union is put together off the screen (old background
// back, new background saved, the image drawn) and copied back in one step, so the screen
// never shows the icon missing.
void IconDrag::moveOverlapping(const RECT& from, const RECT& to) {
    RECT u;
    UnionRect(&u, &from, &to);
    int uw = u.right - u.left, uh = u.bottom - u.top;
    HDC work = CreateCompatibleDC(screen_);
    HBITMAP area = work ? CreateCompatibleBitmap(screen_, uw, uh) : nullptr;
    if (!area) {
        if (work) DeleteDC(work);
        // without the work area the saved background cannot be kept in step: dropped
        DeleteObject(saved_);
        saved_ = nullptr;
        shown_ = false;
        return;
    }
    HGDIOBJ oldArea = SelectObject(work, area);
    BitBlt(work, 0, 0, uw, uh, screen_, u.left, u.top, SRCCOPY);
    HGDIOBJ oldMem = SelectObject(mem_, saved_);
    // Positions in the work area are relative to the union: moving a 32 wide image from 100 to 110
    // gives a union 42 wide, the old image at 0 and the new at 10. The old background must go back
    // before the new one is saved, or icon pixels from the overlap would be saved with it.
    BitBlt(work, from.left - u.left, from.top - u.top, w_, h_, mem_, 0, 0, SRCCOPY);
    BitBlt(mem_, 0, 0, w_, h_, work, to.left - u.left, to.top - u.top, SRCCOPY);
    SelectObject(mem_, icon_);
    BitBlt(work, to.left - u.left, to.top - u.top, w_, h_, mem_, 0, 0, SRCCOPY);
    SelectObject(mem_, oldMem);
    BitBlt(screen_, u.left, u.top, uw, uh, work, 0, 0, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a device context.
    SelectObject(work, oldArea);
    DeleteObject(area);
    DeleteDC(work);
}

// Clears the handles, so the destructor can call it again after releaseAt has done so.
void IconDrag::Remove() {
    restore();
    if (mem_) DeleteDC(mem_);
    if (saved_) DeleteObject(saved_);
    if (screen_) ReleaseDC(nullptr, screen_);
    mem_ = nullptr;
    saved_ = nullptr;
    screen_ = nullptr;
}

// ---- Bar frame feedback ------------------------------------------------------------------------

FrameDrag* FrameDrag::Make(IconBar* bar, POINT press) {
    FrameDrag* f = new FrameDrag;
    if (!f) return nullptr;
    f->bar_ = bar;
    f->draw_ = DrawObject::Make(nullptr);
    if (!f->draw_) {
        delete f;
        return nullptr;
    }
    f->draw_->NullBrush();
    f->draw_->Pen(0, PS_DOT);
    f->draw_->SetBkMode(OPAQUE);
    // With XOR, drawing the same rectangle twice restores the pixels, so no background has to be
    // saved; the null brush leaves the inside alone.
    f->draw_->SetRop2(R2_XORPEN);
    bool managed = bar->options & kOptManaged;
    int fx = GetSystemMetrics(managed ? SM_CXFRAME : SM_CXBORDER);
    int fy = GetSystemMetrics(managed ? SM_CYFRAME : SM_CYBORDER);
    // The press is in client coordinates but the outline includes the window border. With a border
    // of 4, a press at 10 gives a hot spot at 14, and a client width of 200 an outline of 208.
    f->hot_ = {press.x + fx, press.y + fy};
    RECT c;
    GetClientRect(bar->hwnd, &c);
    f->w_ = c.right + 2 * fx;
    f->h_ = c.bottom + 2 * fy;
    POINT p = press;
    ClientToScreen(bar->hwnd, &p);
    f->pos_ = {p.x - f->hot_.x, p.y - f->hot_.y};
    return f;
}

FrameDrag::~FrameDrag() { delete draw_; }

// Draws and erases alike, so calls must come in pairs at the same position.
void FrameDrag::Draw() { draw_->Rectangle(pos_.x, pos_.y, pos_.x + w_, pos_.y + h_); }

void FrameDrag::MoveTo(int x, int y) {
    POINT p{x, y};
    ClientToScreen(bar_->hwnd, &p);
    POINT next{p.x - hot_.x, p.y - hot_.y};
    if (next.x == pos_.x && next.y == pos_.y) return;
    // The first call erases the outline at the old position. This expects the outline to be on the
    // screen already, which is why Draw follows Make wherever a frame is created.
    Draw();
    pos_ = next;
    Draw();
}

// ---- Tracking ----------------------------------------------------------------------------------

Tracker::~Tracker() {
    delete iconDrag;
    delete frame;
    // Clears the bar's pointer only if it still names this tracker.
    if (bar && bar->tracker == this) bar->tracker = nullptr;
}

void Tracker::ButtonDown(IconBar* bar, int x, int y, BYTE mode) {
    Tracker* t = bar->tracker;
    if (!t) {
        t = new Tracker;
        if (!t) return;
        t->flags = mode;
        t->bar = bar;
        t->manager = bar->manager;
        bar->tracker = t;
    } else if (!(t->flags & mode)) {
        return;  // a second button during tracking
    }
    if (!t->pressAt(x, y)) delete t;
}

void Tracker::Moved(IconBar* bar, int x, int y) {
    if (bar->tracker) bar->tracker->moveTo(x, y);
}

void Tracker::ButtonUp(IconBar* bar, int x, int y, BYTE button) {
    Tracker* t = bar->tracker;
    // Releasing a button other than the tracked one is ignored.
    if (!t || !(t->flags & button)) return;
    if (!t->releaseAt(x, y)) delete t;
}

// The latch belongs to the icon, not the slot, so its slots are repainted through the icon.
void Tracker::setLatched(bool down) {
    IconItem* icon = slot_->icon;
    if (down) icon->state |= kIconLatched;
    else icon->state &= ~kIconLatched;
    icon->RepaintSlots();
}

bool Tracker::pressAt(int x, int y) {
    // A call that arrives while releaseAt is still sending its notifications ends here; true keeps
    // ButtonDown from deleting the tracker in use.
    if (flags & kTrackDone) return true;
    slot_ = bar->Hit(x, y);
    // The manager decides what the press means by returning the new flags; zero ends tracking
    // before it starts.
    flags = manager->PressPolicy(flags, slot_, bar, x, y);
    if (!flags) return false;
    // With the capture, moves and the release reach the bar even outside its window.
    SetCapture(bar->hwnd);
    press = {x, y};
    if (flags & kTrackDragging) {
        if (flags & kTrackControl) {
            if (slot_) iconDrag = IconDrag::Make(bar, slot_, press);
        } else if ((frame = FrameDrag::Make(bar, press))) {
            frame->Draw();
        }
    } else if (!(flags & (kTrackLatched | kTrackReleased))) {
        if (flags & kTrackLeft) manager->Notify(bar, ICBN_PRESS, 0, 0);
        else if ((flags & kTrackRight) && slot_)
            manager->Notify(bar, ICBN_ICONHELP, 0, reinterpret_cast<LPARAM>(slot_->icon->description));
    }
    return true;
}

void Tracker::moveTo(int x, int y) {
    if (flags & kTrackDone) return;
    if (flags & kTrackDragging) {
        if (iconDrag) iconDrag->MoveTo(x, y);
        else if (frame) frame->MoveTo(x, y);
        return;
    }
    // A drag starts beyond 4 pixels on either axis: after a press at x = 50, moving to 54 is still
    // a click and 55 starts the drag.
    if ((flags & kTrackMayDrag) && (std::abs(x - press.x) > 4 || std::abs(y - press.y) > 4)) {
        flags = static_cast<BYTE>((flags & ~kTrackMayDrag) | kTrackDragging);
        // The press turned out to be a drag, so the latch or pressed look it gave the icon is
        // taken back.
        if (slot_) {
            if (flags & kTrackLatched) setLatched(false);
            else if (flags & kTrackReleased) setLatched(true);
            else if (slot_->flags & kSlotPressed) {
                slot_->flags &= ~kSlotPressed;
                slot_->Repaint();
            }
        }
        // The repaint must reach the screen before the XOR outline is drawn; painting over it
        // later would make the erasing pass leave marks.
        UpdateWindow(bar->hwnd);
        flags &= ~(kTrackLatched | kTrackReleased);
        if ((frame = FrameDrag::Make(bar, press))) frame->Draw();
        return;
    }
    if (!slot_) return;
    RECT r = slot_->HitRect();
    bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    bool latched = slot_->icon->state & kIconLatched;
    // Inside the slot the icon shows the effect the press would have, outside its former state.
    // Comparing first avoids repaints while nothing changes.
    if (inside) {
        if (flags & kTrackLatched) {
            if (!latched) setLatched(true);
        } else if (flags & kTrackReleased) {
            if (latched) setLatched(false);
        } else if ((flags & kTrackLeft) && !(slot_->flags & kSlotPressed)) {
            slot_->flags |= kSlotPressed;
            slot_->Repaint();
        }
        return;
    }
    if (flags & kTrackLatched) {
        if (latched) setLatched(false);
    } else if (flags & kTrackReleased) {
        if (!latched) setLatched(true);
    } else if (flags & kTrackLeft) {
        if (slot_->flags & kSlotPressed) {
            slot_->flags &= ~kSlotPressed;
            slot_->Repaint();
        }
    } else if (flags & kTrackRight) {
        BarSlot* other = bar->Hit(x, y);
        // The highlight follows the right button from slot to slot; between slots the last one
        // keeps it.
        if (other && other != slot_) {
            slot_->flags &= ~kSlotHighlight;
            slot_->Repaint();
            slot_ = other;
            bar->Catalogue().current = other->icon;
            other->flags |= kSlotHighlight;
            other->Repaint();
            manager->Notify(bar, ICBN_ICONHELP, 0, reinterpret_cast<LPARAM>(other->icon->description));
        }
    }
}

bool Tracker::releaseAt(int x, int y) {
    if (flags & kTrackDone) return true;
    manager->Notify(bar, ICBN_DONE, 0, 0);
    // Set before the capture is released and further notices go out, so that a nested press, move
    // or release finds the tracker done and leaves it alone.
    flags |= kTrackDone;
    ReleaseCapture();
    if (flags & kTrackDragging) {
        if (iconDrag) {
            iconDrag->Remove();
        } else if (frame) {
            // Erases the outline before the window moves to where it was.
            frame->Draw();
            POINT p = frame->Pos();
            SetWindowPos(bar->hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    } else if (flags & (kTrackLatched | kTrackReleased)) {
        // A latch change counts only if the button comes up over the slot where it went down.
        if (slot_ && bar->Hit(x, y) == slot_)
            manager->Notify(bar, (flags & kTrackLatched) ? ICBN_LATCHED : ICBN_UNLATCHED, 0, 0);
    } else if (flags & kTrackLeft) {
        // For a left click the policy runs before the click notice, and the early return below
        // keeps it from running a second time.
        manager->ReleasePolicy(slot_, bar, x, y, flags);
        if (slot_ && bar->Hit(x, y) == slot_) {
            IconCatalogue& cat = bar->Catalogue();
            // Set only for the length of the notice, so the receiver can find the clicked icon in
            // the catalogue.
            cat.current = slot_->icon;
            manager->Notify(bar, ICBN_CLICK, 0, 0);
            cat.current = nullptr;
        }
        return false;
    } else if (flags & kTrackRight) {
        manager->Notify(bar, ICBN_RIGHTUP, 0, 0);
    }
    manager->ReleasePolicy(slot_, bar, x, y, flags);
    return false;
}

}  // namespace vimbo
