// The z-order and selection lists, commit and undo by marks, hit-testing and the
// structural edits. Every walk is bounded by the handles in use, so a list that a host
// made loop cannot hang a message.
#include <algorithm>
#include <cstdlib>

#include "fm.h"

namespace figmgr {

// A sound list holds a record once, so it ends before this limit; with 5 handles in use, a looped
// list is left after at most 6 steps.
unsigned walkLimit() { return heapHandlesInUse() + 1; }

namespace {

FMOBJECT* head(WORD h) {
    Obj o = obj(h);
    return o ? o.head() : nullptr;
}
bool isDead(WORD h) {
    FMOBJECT* o = head(h);
    return !o || (o->flags & FMF_DELETED);
}

// A group's own size leaves out its members, so callers add this to it. Bytes 28 and 29 of a group
// hold its sub-drawing's handle, hence the check for 30 bytes; any other kind gives 0.
WORD subDrawingSize(WORD h) {
    Obj o = obj(h);
    if (!o || o.p[0] != FMK_GROUP || o.cap < 30) return 0;
    FMDRAWING* d = drawing(le::get16(o.p + 28));
    return d ? d->streamSize : 0;
}

// Links h between two neighbours (0 = an end) without touching counts.
void linkBetween(FMDRAWING* d, WORD h, WORD above, WORD below) {
    FMOBJECT* o = head(h);
    FMOBJECT* ao = head(above);
    FMOBJECT* bo = head(below);
    // A neighbour that does not resolve is stored as 0, and h then becomes that end of the
    // drawing's list. h itself must resolve.
    o->above = ao ? above : 0, o->below = bo ? below : 0;
    if (ao) ao->below = h;
    else d->top = h;
    if (bo) bo->above = h;
    else d->bottom = h;
}

// Takes h out of the z-order only; count and stream size stay, which is what a move within the
// same drawing needs. The ends are compared with h itself, not inferred from empty links, so a
// record that is in no list leaves them alone.
void unlinkRaw(FMDRAWING* d, WORD h) {
    FMOBJECT* o = head(h);
    WORD a = o->above, b = o->below;
    FMOBJECT* ao = head(a);
    FMOBJECT* bo = head(b);
    if (ao) ao->below = b;
    if (d->top == h) d->top = b;
    if (bo) bo->above = a;
    if (d->bottom == h) d->bottom = a;
    o->above = o->below = 0;
}

void accountAdded(FMDRAWING* d, WORD dr, WORD h) {
    FMOBJECT* o = head(h);
    d->streamSize = WORD(d->streamSize + o->size + subDrawingSize(h));
    d = drawing(dr);
    o = head(h);
    // The count must still be the old one here, since 0 means there are no bounds to extend yet.
    // unite changes the flag it is given, so it is worked out again before the second rectangle.
    bool first = d->count == 0;
    FMRECT r = d->bounds, ro = d->outerBounds;
    unite(r, o->rect, first);
    first = d->count == 0;
    unite(ro, o->outer, first);
    d->bounds = r, d->outerBounds = ro;
    ++d->count;
    o->flags |= FMF_ADDED;
}

bool validTarget(WORD dr, WORD h) { return h && h != dr && head(h) && drawing(dr); }

// Drops the selected flag without touching the selection list, so a selected object has to go
// through deselectObject first. The record keeps its z-order links and its share of the stream
// size until commit frees it.
void markDead(FMDRAWING* d, WORD h) {
    FMOBJECT* o = head(h);
    o->flags = BYTE((o->flags | FMF_DELETED) & ~(FMF_ADDED | FMF_SELECTED | FMF_WIDEHIT));
    --d->count;
}

}  // namespace

// Duplicate h, put it below h as a dead copy, mark h added. False when the copy failed.
bool keepCopy(WORD dr, WORD h) {
    WORD c = duplicateObject(h);
    if (!c) return false;
    FMDRAWING* d = drawing(dr);
    // With A above B, keeping a copy of A gives A (added), A' (dead), B. Undo swaps the two marks,
    // so A' shows in A's place; commit instead frees A'. The count stays, as one of the pair is
    // live either way.
    linkBetween(d, c, h, head(h)->below);
    d->streamSize = WORD(d->streamSize + head(c)->size + subDrawingSize(c));
    FMOBJECT* co = head(c);
    co->flags = BYTE((co->flags | FMF_DELETED) & ~(FMF_ADDED | FMF_SELECTED | FMF_WIDEHIT));
    head(h)->flags |= FMF_ADDED;
    return true;
}

// Undo turns the new objects dead and revives the old ones, then commit frees the dead. This rolls
// back just the failed edit only if commit was also run before that edit began; otherwise older
// pending changes are reversed as well.
void cancel(WORD dr) {
    undo(dr);
    commit(dr);
}

namespace {

// The selection list, from the top down or from the bottom up.
template <class F>
void eachSelected(WORD dr, bool up, F f) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD s = d ? (up ? d->selBottom : d->selTop) : 0; s && limit--;) {
        FMOBJECT* o = head(s);
        if (!o) return;
        // The next handle is read before the callback, because callbacks deselect or delete the
        // object they get, and deselecting zeroes its links.
        WORD next = up ? o->selAbove : o->selBelow;
        if (!f(s)) return;
        s = next;
    }
}
template <class F>
void eachSelectedDown(WORD dr, F f) { eachSelected(dr, false, f); }
template <class F>
void eachSelectedUp(WORD dr, F f) { eachSelected(dr, true, f); }

template <class F>
void eachLive(WORD dr, bool up, F f) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD s = d ? (up ? d->bottom : d->top) : 0; s && limit--;) {
        FMOBJECT* o = head(s);
        if (!o) return;
        WORD next = up ? o->above : o->below;
        // Dead objects are stepped over without a call; a callback that returns false ends the
        // walk.
        if (!(o->flags & FMF_DELETED) && !f(s)) return;
        s = next;
    }
}

// Comparisons are strict, so rectangles that only share an edge do meet.
bool rectsMeet(const FMRECT& a, const RECT& b) {
    return !(a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom);
}

bool hit(WORD h, POINT pt) {
    Obj o = obj(h);
    if (!o || o.p[0] == FMK_CHART) return false;
    FMOBJECT* hd = o.head();
    long l = hd->outer.left, t = hd->outer.top, r = hd->outer.right, b = hd->outer.bottom;
    bool wide = hd->flags & FMF_WIDEHIT;
    // The outer rectangle is widened by 72 on each side, or by 216 for an object flagged for wide
    // hits, which then needs no closer test.
    long g = wide ? 144 + 72 : 72;
    if (pt.x < l - g || pt.x > r + g || pt.y < t - g || pt.y > b + g) return false;
    if (wide || (o.p[0] != FMK_LINE && o.p[0] != FMK_PERPLINE) || o.cap < 36) return true;
    FMPOINT p1 = points(o)[0], p2 = points(o)[1];
    // A line spanning 144 or less on either axis fills its widened rectangle closely enough, so
    // the rectangle test decides. This also keeps the divisor in k away from zero.
    if (std::abs(p1.x - p2.x) <= 144 || std::abs(p1.y - p2.y) <= 144) return true;
    long xl, yl, xr, yr;
    if (p1.x < p2.x) xl = p1.x, yl = -p1.y, xr = p2.x, yr = -p2.y;
    else xl = p2.x, yl = -p2.y, xr = p1.x, yr = -p1.y;
    auto k = [&](long x) { return int32_t(x * (yl - yr)) / int32_t(xl - xr); };
    long u, v;
    // u and v pick the corners of a square around the left end that give the widest band along the
    // slope. For a line from (0,0) to (1000,-1000), y is negated and the slope is 1, so m must lie
    // within -144 and 144: point (500,-400) gives -100 and hits, (500,-300) gives -200 and misses.
    if (yr > yl) u = xl - 72, v = xl + 72;
    else u = xl + 72, v = xl - 72;
    long y = -long(pt.y);
    long m = y - k(pt.x);
    return yl - 72 - k(v) <= m && m <= yl + 72 - k(u);
}

WORD otherDrawing(const Win& w, WPARAM other) {
    HWND o = reinterpret_cast<HWND>(other);
    if (!o || o == w.hwnd || !IsWindow(o)) return 0;
    char cls[16] = {};
    // A longer class name is cut to 15 characters and so cannot match. The class is checked before
    // window word 0 is read, because only a window of this class keeps a drawing handle there.
    GetClassName(o, cls, sizeof cls);
    if (lstrcmpi(cls, "FigMgr") != 0) return 0;
    WORD dr = GetWindowWord(o, 0);
    return dr != w.dr && drawing(dr) ? dr : 0;
}

FMRECT selUnion(WORD dr, bool outer, bool& any) {
    FMRECT r = emptyRect();
    bool first = true;
    eachSelectedDown(dr, [&](WORD s) {
        unite(r, outer ? head(s)->outer : head(s)->rect, first);
        return true;
    });
    // unite clears the flag at the first rectangle, so it is still set only when nothing was
    // selected.
    any = !first;
    return r;
}

void outRect(LPARAM lp, const FMRECT& r) {
    if (RECT* out = reinterpret_cast<RECT*>(lp)) *out = RECT{r.left, r.top, r.right, r.bottom};
}

// Counts the list itself instead of reading selCount, so the edits that depend on a selection go
// by what a walk will really reach.
unsigned selCountWalked(WORD dr) {
    unsigned n = 0;
    eachSelectedDown(dr, [&](WORD) { return ++n, true; });
    return n;
}

}  // namespace

// Rebuilds both rectangles from the live objects. Adding an object can only extend the bounds, so
// edits that remove, move or shrink something call this afterwards.
void recalcDrawing(WORD dr, int) {
    FMRECT r = emptyRect(), ro = emptyRect();
    bool first = true, firstO = true;
    eachLive(dr, true, [&](WORD h) {
        unite(r, head(h)->rect, first);
        unite(ro, head(h)->outer, firstO);
        return true;
    });
    if (FMDRAWING* d = drawing(dr)) d->bounds = r, d->outerBounds = ro;
}

BOOL addOnTop(WORD dr, WORD h) { return insertBelow(dr, h, 0); }

// A ref of 0 means the top of the drawing. With A above B, inserting h below A gives A, h, B. The
// object comes out marked as added, so an undo hides it.
BOOL insertBelow(WORD dr, WORD h, WORD ref) {
    if (!validTarget(dr, h) || h == ref || (ref && !head(ref))) return 0;
    FMDRAWING* d = drawing(dr);
    if (ref) linkBetween(d, h, ref, head(ref)->below);
    else linkBetween(d, h, 0, d->top);
    accountAdded(d, dr, h);
    return 1;
}

// Leaves the count alone: commit calls this for dead objects, which were taken off the count when
// marked, and destroyObject lowers it itself. The size is subtracted while the record still
// exists.
BOOL unlink(WORD dr, WORD h) {
    if (!validTarget(dr, h)) return 0;
    FMDRAWING* d = drawing(dr);
    unlinkRaw(d, h);
    d->streamSize = WORD(d->streamSize - head(h)->size - subDrawingSize(h));
    return 1;
}

BOOL deleteObject(WORD dr, WORD h) {
    if (!validTarget(dr, h)) return 0;
    // Must come before the mark, which clears the selected flag that deselectObject relies on to
    // take h out of the selection list.
    deselectObject(dr, h);
    // A second delete succeeds but must not lower the count again.
    if (isDead(h)) return 1;
    markDead(drawing(dr), h);
    return 1;
}

// Frees the object at once, with no way to undo it. A selected object is refused because the
// selection list would be left holding a freed handle, and a dead one because it has already left
// the count.
BOOL destroyObject(WORD dr, WORD h) {
    if (!validTarget(dr, h) || isDead(h) || (head(h)->flags & FMF_SELECTED)) return 0;
    unlink(dr, h);
    freeTree(h);
    --drawing(dr)->count;
    return 1;
}

BOOL selectObject(WORD dr, WORD h) {
    if (!validTarget(dr, h)) return 0;
    FMOBJECT* o = head(h);
    if (o->flags & FMF_SELECTED) return 1;
    FMDRAWING* d = drawing(dr);
    // The selection list follows the z-order, so h goes below the nearest selected object above
    // it. With A, B, C from the top and A and C selected, selecting B finds A and links B between
    // A and C. If none is found, h becomes the new top of the selection.
    WORD s = 0;
    unsigned limit = walkLimit();
    for (WORD a = o->above; a && limit--;) {
        FMOBJECT* ao = head(a);
        if (!ao) break;
        if (!(ao->flags & FMF_DELETED) && (ao->flags & FMF_SELECTED)) {
            s = a;
            break;
        }
        a = ao->above;
    }
    o->flags |= FMF_SELECTED;
    if (s) {
        WORD b = head(s)->selBelow;
        o->selAbove = s, o->selBelow = b;
        if (head(b)) head(b)->selAbove = h;
        else d->selBottom = h;
        head(s)->selBelow = h;
    } else {
        o->selAbove = 0, o->selBelow = d->selTop;
        if (head(d->selTop)) head(d->selTop)->selAbove = h;
        else d->selBottom = h;
        d->selTop = h;
    }
    ++d->selCount;
    return 1;
}

BOOL deselectObject(WORD dr, WORD h) {
    if (!validTarget(dr, h)) return 0;
    FMOBJECT* o = head(h);
    // An unselected object has no selection links to repair; only its wide-hit flag is cleared,
    // and the call still succeeds.
    if (!(o->flags & FMF_SELECTED)) {
        o->flags &= BYTE(~FMF_WIDEHIT);
        return 1;
    }
    FMDRAWING* d = drawing(dr);
    o->flags &= BYTE(~(FMF_SELECTED | FMF_WIDEHIT));
    WORD a = o->selAbove, b = o->selBelow;
    if (head(a)) head(a)->selBelow = b;
    if (d->selTop == h) d->selTop = b;
    if (head(b)) head(b)->selAbove = a;
    if (d->selBottom == h) d->selBottom = a;
    o->selAbove = o->selBelow = 0;
    if (d->selCount) --d->selCount;
    return 1;
}

void commit(WORD dr) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD h = d ? d->bottom : 0; h && limit--;) {
        FMOBJECT* o = head(h);
        if (!o) break;
        // Read first, since h may be unlinked and freed below.
        WORD next = o->above;
        if (h == dr) {  // a damaged list may hold the drawing's own record: left alone
            h = next;
            continue;
        }
        o->flags &= BYTE(~FMF_ADDED);
        if (o->flags & FMF_DELETED) {
            // The order matters: both lists must let go of h, and unlink must read its size,
            // before the record is freed.
            deselectObject(dr, h);
            unlink(dr, h);
            freeTree(h);
        }
        h = next;
    }
}

// Swaps the two marks: added objects turn dead, and dead ones come back marked as added. Nothing
// is freed, so a second undo redoes the change. Objects with neither mark keep their state.
// Revived objects return unselected, and the bounds are rebuilt at the end.
void undo(WORD dr) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD h = d ? d->top : 0; h && limit--;) {
        FMOBJECT* o = head(h);
        if (!o) break;
        WORD next = o->below;
        if (o->flags & FMF_ADDED) {
            deselectObject(dr, h);
            // A damaged list can hold the drawing's own record: look both up again.
            o = head(h);
            FMDRAWING* dd = drawing(dr);
            if (!o || !dd) break;
            o->flags = BYTE((o->flags | FMF_DELETED) & ~FMF_ADDED);
            if (dd->count) --dd->count;
        } else if (o->flags & FMF_DELETED) {
            o->flags = BYTE((o->flags | FMF_ADDED) & ~FMF_DELETED);
            if (FMDRAWING* dd = drawing(dr)) ++dd->count;
        }
        h = next;
    }
    recalcDrawing(dr);
}

// h may itself be dead, as its links last until commit. Gives 0 at the end of the list or when a
// link does not resolve.
WORD nextLive(WORD h, bool up) {
    unsigned limit = walkLimit();
    FMOBJECT* o = head(h);
    for (WORD n = o ? (up ? o->above : o->below) : 0; n && limit--;) {
        FMOBJECT* no = head(n);
        if (!no) return 0;
        if (!(no->flags & FMF_DELETED)) return n;
        n = up ? no->above : no->below;
    }
    return 0;
}

static WORD firstLive(WORD dr, bool top) {
    FMDRAWING* d = drawing(dr);
    WORD h = d ? (top ? d->top : d->bottom) : 0;
    if (!h || !isDead(h)) return h;
    return nextLive(h, !top);
}

static BOOL group(WORD dr) {
    // Clears older marks first, so that a later undo or cancel covers this edit alone.
    commit(dr);
    FMDRAWING* gd = drawing(dr);
    if (!gd || selCountWalked(dr) < 2) return 0;
    WORD t = gd->selTop;
    // The live object just above the topmost selected one is not selected, so it stays put while
    // the members go. The group is later inserted below it, at the topmost member's place; 0 puts
    // the group on top.
    WORD u = nextLive(t, true);
    WORD g = createObject(FMK_GROUP, 0);
    WORD sub = g ? createDrawing() : 0;
    if (!sub) {
        heapFree(g);
        return 0;
    }
    le::put16(heapResolve(g) + 28, sub);
    WORD prev = 0;
    bool ok = true;
    // Members go into the sub-drawing as copies, each below the one before, which keeps their
    // order. The originals stay in the drawing as dead records for undo to revive. The copies lose
    // their added mark because undo works on the outer drawing's list, where the group carries the
    // mark.
    eachSelectedDown(dr, [&](WORD s) {
        if (s == dr || s == g || s == sub) return true;  // a damaged list may hold these records: left alone
        deselectObject(dr, s);
        WORD c = duplicateObject(s);
        if (!c) return ok = false;
        insertBelow(sub, c, prev);
        head(c)->flags &= BYTE(~FMF_ADDED);
        deleteObject(dr, s);
        prev = c;
        return true;
    });
    if (!ok || !drawing(sub)) {  // a damaged list held a record the moves overwrote
        freeTree(g);
        cancel(dr);
        recalcDrawing(dr);
        return 0;
    }
    recalcDrawing(sub);
    FMOBJECT* go = head(g);
    // The group needs its rectangles before it is inserted, because insertBelow extends the
    // drawing's bounds by them.
    go->rect = drawing(sub)->bounds, go->outer = drawing(sub)->outerBounds;
    insertBelow(dr, g, u);
    selectObject(dr, g);
    recalcDrawing(dr);
    return 1;
}

static BOOL ungroup(WORD dr) {
    commit(dr);
    FMDRAWING* d = drawing(dr);
    if (!d || selCountWalked(dr) != 1) return 0;
    WORD g = d->selTop;
    Obj go = obj(g);
    if (!go || go.p[0] != FMK_GROUP || go.cap < 30) return 0;
    WORD sub = le::get16(go.p + 28);
    if (!drawing(sub) || sub == dr) return 0;
    // The first copy goes right below the group and the rest follow in turn, so the members take
    // over the group's place in their own order. The group is only marked dead afterwards, and
    // keeps its sub-drawing for undo.
    WORD prev = g;
    bool ok = true;
    eachLive(sub, false, [&](WORD m) {
        WORD c = duplicateObject(m);
        if (!c) return ok = false;
        insertBelow(dr, c, prev);
        selectObject(dr, c);
        prev = c;
        return true;
    });
    if (!ok) {
        // The group has not been deleted at this point, so cancelling only removes the copies made
        // so far.
        cancel(dr);
        return 0;
    }
    deleteObject(dr, g);
    recalcDrawing(dr);
    return 1;
}

// The undo copy at S's old place, then S moved; the count stays.
static bool moveWithCopy(WORD dr, WORD s, WORD above, WORD below, bool toTop) {
    if (!keepCopy(dr, s)) return false;
    FMDRAWING* d = drawing(dr);
    // unlinkRaw is used because the object stays in this drawing, so its size must not be taken
    // off. The copy made above keeps the old place.
    unlinkRaw(d, s);
    if (toTop) above = 0, below = d->top;
    else if (!above && !below) below = 0, above = d->bottom;  // the very bottom
    linkBetween(d, s, above, below);
    return true;
}

static BOOL bringToFront(WORD dr) {
    commit(dr);
    if (!selCountWalked(dr)) return 0;
    WORD prev = 0;
    bool ok = true;
    // From the top A, B, C, D with B and D selected becomes B, D, A, B', C, D', where the primed
    // ones are dead copies. The copy of the first object moved lies above the next selected one,
    // so the neighbour passed as below is not the object being moved.
    eachSelectedDown(dr, [&](WORD s) {
        bool moved = prev ? moveWithCopy(dr, s, prev, head(prev)->below, false) : moveWithCopy(dr, s, 0, 0, true);
        if (!moved) return ok = false;
        prev = s;
        return true;
    });
    if (!ok) cancel(dr);
    return ok;
}

static BOOL sendToBack(WORD dr) {
    commit(dr);
    if (!selCountWalked(dr)) return 0;
    WORD prev = 0;
    bool ok = true;
    eachSelectedUp(dr, [&](WORD s) {
        FMDRAWING* d = drawing(dr);
        // An object already in its final place is skipped without a copy. This also ensures that
        // the neighbour above prev is not s itself, which would link s to itself.
        bool inPlace = prev ? head(s)->below == prev : d->bottom == s;
        if (!inPlace) {
            bool moved = prev ? moveWithCopy(dr, s, head(prev)->above, prev, false) : moveWithCopy(dr, s, 0, 0, false);
            if (!moved) return ok = false;
        }
        prev = s;
        return true;
    });
    if (!ok) cancel(dr);
    return ok;
}

static BOOL copyTo(WORD dr, WORD other, bool selOnly) {
    bool ok = true;
    // The walk runs from the bottom up and puts each copy on top, so the order is kept. If a copy
    // fails the walk stops, and the copies already made stay in the other drawing.
    auto copy = [&](WORD s) {
        WORD c = duplicateObject(s);
        if (!c) return ok = false;
        addOnTop(other, c);
        return true;
    };
    if (selOnly) eachSelectedUp(dr, copy);
    else eachLive(dr, true, copy);
    recalcDrawing(other);
    return ok;
}

static BOOL mergeFrom(WORD dr, WORD other) {
    commit(dr);
    FMDRAWING* o = drawing(other);
    FMDRAWING* d = drawing(dr);
    if (!o || !d) return 0;  // a damaged list held one of the drawings
    // The other drawing's records are moved, not copied: its whole list goes above this one, dead
    // objects included, and its selection goes above this selection in the same way. Its ends are
    // cleared below so that no record belongs to two lists.
    if (head(o->top) && head(o->bottom)) {
        if (head(d->top)) head(d->top)->above = o->bottom;
        else d->bottom = o->bottom;
        head(o->bottom)->below = d->top;
        d->top = o->top;
    }
    if (head(o->selTop) && head(o->selBottom)) {
        if (head(d->selTop)) head(d->selTop)->selAbove = o->selBottom;
        else d->selBottom = o->selBottom;
        head(o->selBottom)->selBelow = d->selTop;
        d->selTop = o->selTop;
    }
    // Two flags are needed because unite clears the one it is given.
    bool first = d->count == 0, firstO = d->count == 0;
    if (o->count) {
        unite(d->bounds, o->bounds, first);
        unite(d->outerBounds, o->outerBounds, firstO);
    }
    d->count = WORD(d->count + o->count);
    d->selCount = WORD(d->selCount + o->selCount);
    d->streamSize = WORD(d->streamSize + o->streamSize - 22);
    o->top = o->bottom = o->selTop = o->selBottom = 0;
    o->count = o->selCount = 0;
    return 1;
}

static BOOL editSel(const Win& w, UINT msg, WPARAM wp, LPARAM lp) {
    WORD dr = w.dr;
    commit(dr);
    FMDRAWING* d = drawing(dr);
    if (!d) return 0;
    WORD t = d->selTop;
    if (!head(t)) return 0;
    Obj o = obj(t);
    // Removing a point here would leave fewer than two, so the whole object is deleted instead;
    // undo can bring it back.
    if (msg == FM_DELETESELPOINT && (o.p[0] == FMK_POLYLINE || o.p[0] == FMK_POLYGON) && pointCount(o) <= 2) {
        deleteObject(dr, t);
        recalcDrawing(dr);
        return 1;
    }
    // The copy must be made before the points change, since it is the state undo returns to. The
    // object is resolved again afterwards instead of reusing the earlier pointer.
    if (!keepCopy(dr, t)) return 0;
    BOOL r;
    if (msg == FM_DELETESELPOINT) {
        // Result 2, too few points, counts as failure too. The index passes through SHORT, so
        // 0xFFFF arrives as -1.
        r = deleteElement(w, t, int(SHORT(wp))) == 1;
    } else {
        Obj cur = obj(t);
        if (!lp) r = 0;
        else if (cur.p[0] == FMK_TEXT) r = insertElement(w, t, int(SHORT(wp)), reinterpret_cast<const void*>(lp));
        else {
            const POINT* p = reinterpret_cast<const POINT*>(lp);
            FMPOINT fp{SHORT(p->x), SHORT(p->y)};
            r = insertElement(w, t, int(SHORT(wp)), &fp);
        }
    }
    recalcDrawing(dr);
    return r;
}

LRESULT editMessage(const Win& w, UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
    handled = true;
    WORD dr = w.dr;
    // w.dr must name a valid drawing, as most cases use d directly. Cases that alter records in
    // bulk look it up again.
    FMDRAWING* d = drawing(dr);
    WORD h = WORD(wp);
    switch (msg) {
    case FM_GETVERSION: return d->version;
    case FM_GETBOUNDS: outRect(lp, d->bounds); return 1;
    case FM_GETOUTERBOUNDS: outRect(lp, d->outerBounds); return 1;
    case FM_COPYALLTO:
    case FM_COPYSELTO: {
        WORD other = otherDrawing(w, wp);
        return other ? copyTo(dr, other, msg == FM_COPYSELTO) : 0;
    }
    case FM_COMMIT: commit(dr); return 1;
    case FM_RECALCBOUNDS: recalcDrawing(dr); return 1;
    case FM_UNDO: undo(dr); return 1;
    case FM_MERGEFROM: {
        WORD other = otherDrawing(w, wp);
        return other ? mergeFrom(dr, other) : 0;
    }
    case FM_SELECTINRECT: {
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        if (!r) return 0;
        bool any = false;
        // Adds to the current selection without clearing it, and tests the plain rectangle, not
        // the outer one.
        eachLive(dr, false, [&](WORD s) {
            Obj o = obj(s);
            if (o.p[0] != FMK_CHART && rectsMeet(o.head()->rect, *r)) selectObject(dr, s), any = true;
            return true;
        });
        return any;
    }
    case FM_DELETEALL:
        eachLive(dr, false, [&](WORD s) { return deleteObject(dr, s), true; });
        return 1;
    case FM_GETSELCOUNT: return d->selCount;
    case FM_GETSELBOUNDS:
    case FM_GETSELOUTERBOUNDS: {
        bool any;
        FMRECT r = selUnion(dr, msg == FM_GETSELOUTERBOUNDS, any);
        outRect(lp, r);
        return any;
    }
    case FM_DELETESEL: {
        commit(dr);
        if (!selCountWalked(dr)) return 0;
        eachSelectedDown(dr, [&](WORD s) { return deleteObject(dr, s), true; });
        recalcDrawing(dr);
        return 1;
    }
    case FM_APPLYPENTOSEL:
    case FM_APPLYFILLTOSEL: {
        commit(dr);
        if (!selCountWalked(dr)) return 0;
        eachSelectedDown(dr, [&](WORD s) {
            // An object whose copy cannot be made is left unchanged, because undo could not
            // restore it; the others are still processed and the message returns 1.
            if (keepCopy(dr, s)) msg == FM_APPLYPENTOSEL ? applyPen(w.hwnd, s) : applyFill(w.hwnd, s);
            return true;
        });
        recalcDrawing(dr);
        return 1;
    }
    case FM_HITTEST:
    case FM_HITTESTSEL: {
        const POINT* p = reinterpret_cast<const POINT*>(lp);
        if (!p) return 0;
        bool sel = msg == FM_HITTESTSEL;
        // With h 0 the search starts at the top, otherwise just below h, so passing back the last
        // hit finds the next object under the same point. An h that does not resolve gives 0.
        WORD start = h ? (head(h) ? (sel ? head(h)->selBelow : head(h)->below) : 0) : (sel ? d->selTop : d->top);
        unsigned limit = walkLimit();
        for (WORD s = start; s && limit--;) {
            FMOBJECT* o = head(s);
            if (!o) return 0;
            if (!(o->flags & FMF_DELETED) && hit(s, *p)) return s;
            s = sel ? o->selBelow : o->below;
        }
        return 0;
    }
    case FM_DESELECTALL: {
        if (!d->selTop) return 0;
        // Flags and links are cleared directly, without repairing neighbours, since the whole list
        // goes; the ends and count are reset together afterwards.
        eachSelectedDown(dr, [&](WORD s) {
            if (s == dr) return true;  // a damaged list may hold the drawing's own record: left alone
            FMOBJECT* o = head(s);
            o->flags &= BYTE(~(FMF_SELECTED | FMF_WIDEHIT));
            o->selAbove = o->selBelow = 0;
            return true;
        });
        d = drawing(dr);
        if (!d) return 0;  // a damaged list held another drawing's record
        d->selTop = d->selBottom = 0, d->selCount = 0;
        return 1;
    }
    case FM_GETFIRSTSEL: return d->selTop;
    case FM_GETLASTSEL: return d->selBottom;
    case FM_GETNEXTSELUP: return head(h) ? head(h)->selAbove : 0;
    case FM_GETNEXTSELDOWN: return head(h) ? head(h)->selBelow : 0;
    case FM_GROUP: return group(dr);
    case FM_UNGROUP: return ungroup(dr);
    case FM_BRINGTOFRONT: return bringToFront(dr);
    case FM_SENDTOBACK: return sendToBack(dr);
    case FM_ENUMSEL:
    case FM_ENUMOBJECTS: {
        auto proc = reinterpret_cast<FMENUMPROC>(lp);
        if (!proc) return 0;
        // A callback that returns 0 stops the walk, yet the message still returns 1. Objects are
        // passed from the bottom up.
        auto call = [&](WORD s) { return proc(dr, s) != 0; };
        if (msg == FM_ENUMSEL) eachSelectedUp(dr, call);
        else eachLive(dr, true, call);
        return 1;
    }
    case FM_ENUMSELPOINTS: {
        auto proc = reinterpret_cast<FMPOINTPROC>(lp);
        if (!proc) return 0;
        // The result of enumPoints is dropped, so a stop within one object does not end the walk
        // over the others.
        eachSelectedUp(dr, [&](WORD s) { return enumPoints(w, s, proc), true; });
        return 1;
    }
    case FM_SETSELPOINT: {
        const POINT* p = reinterpret_cast<const POINT*>(lp);
        if (!p || !head(d->selTop)) return 0;
        // Acts on the topmost selected object only, with no commit and no undo copy made here.
        return setPoint(d->selTop, int(SHORT(wp)), FMPOINT{SHORT(p->x), SHORT(p->y)});
    }
    case FM_INSERTSELPOINT:
    case FM_DELETESELPOINT: return editSel(w, msg, wp, lp);
    case FM_GETCOUNT: return d->count;
    case FM_GETTOP: return firstLive(dr, true);
    case FM_GETBOTTOM: return firstLive(dr, false);
    case FM_GETNEXTUP: return nextLive(h, true);
    case FM_GETNEXTDOWN: return nextLive(h, false);
    case FM_ADDOBJECT: return addOnTop(dr, h);
    case FM_UNLINKOBJECT: return unlink(dr, h);
    case FM_INSERTOBJECT: return insertBelow(dr, h, WORD(lp));
    case FM_DELETEOBJECT: return deleteObject(dr, h);
    case FM_DESTROYOBJECT: return destroyObject(dr, h);
    case FM_SELECTOBJECT: return selectObject(dr, h);
    case FM_DESELECTOBJECT: return deselectObject(dr, h);
    default: handled = false; return 0;
    }
}

}  // namespace figmgr
