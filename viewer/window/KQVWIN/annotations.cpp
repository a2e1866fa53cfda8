// Annotations of a view: highlights, point marks and event ranges ordered by start position,
// highlight styles, finding and going to annotations, and the routines engines follow them
// with while they paint and report events on annotated text.
#include <cstring>

#include "vwin.h"

namespace vw {
namespace {

// Keeps a view's annotations in one list sorted by start position and serves both the host's
// messages and the painting engine from it. annotationMessage widens an incoming record to a
// single 28-byte layout, inserts it in order and passes it on to the child window when its section
// is showing. For painting, startAnnoTrack finds the first change at or after a position, and
// trackAnno then switches highlights, marks and event ranges as positions rise. annoEvent scans
// the same list to report events, keeping the last tracked position in the view.
constexpr size_t MAXANNOTATIONS = 1927;
// Stands for no list index. MAXANNOTATIONS keeps real indexes far below it, so a WORD can hold
// either.
constexpr WORD NONE = 0xFFFF;
constexpr DWORD NOCHANGE = MAKELONG(0xFFFF, 0);

constexpr COLORREF kColours[16] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0), RGB(0, 0, 128),   RGB(128, 0, 128),
    RGB(0, 128, 128),   RGB(192, 192, 192), RGB(128, 128, 128), RGB(255, 0, 0), RGB(0, 255, 0), RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

// The record widened to 28 bytes; false for a size the type does not take.
bool widen(WORD type, const BYTE* in, VWANNOREC& out) {
    // The first four bytes are read before any check, so the caller must pass at least those; the
    // ids and positions wait until the size is known to reach 16.
    WORD size = get16(in), zero = get16(in + 2);
    if (zero != 0) return false;
    // Short layouts lack the user value or the events, and those fields stay 0 from here.
    out = {};
    auto dw = [&](int at) { DWORD v; std::memcpy(&v, in + at, 4); return v; };
    auto w = [&](int at) { WORD v; std::memcpy(&v, in + at, 2); return v; };
    if (size < 16) return false;
    out.id = dw(4), out.start = dw(8), out.end = dw(12);
    switch (type) {
        case VWANNO_HIGHLIGHT:
            if (size == 28) out.events = dw(16), out.user = dw(20), out.highlight = dw(24);
            else if (size == 24) out.events = dw(16), out.highlight = dw(20);
            else return false;
            break;
        case VWANNO_MARK:
            if (size == 26) out.events = dw(16), out.user = dw(20), out.highlight = w(24);
            else if (size == 22) out.events = dw(16), out.highlight = w(20);
            else return false;
            break;
        case VWANNO_EVENTS:
            if (size == 24) out.events = dw(16), out.user = dw(20);
            else if (size != 16) return false;
            break;
        default:
            if (size != 28) return false;
            out.events = dw(16), out.user = dw(20), out.highlight = dw(24);
            break;
    }
    out.size = 28;
    // Ends may come in either order: 30 and 10 become 10 to 30. A mark is cut to one position
    // after the swap, so the same pair gives 10 to 11, which covers() accepts at 10 alone.
    if (out.end < out.start) std::swap(out.start, out.end);
    if (type == VWANNO_MARK) out.end = out.start + 1;
    return true;
}

// With 0x1000 the wanted bits must all be set in the annotation's id, so an id of 0 matches every
// annotation; with 0x2000 the ids must be equal. 0x1000 wins when both are set, and with neither
// nothing matches.
bool matches(const Annotation& a, WORD flags, DWORD id) {
    if (flags & 0x1000) return (a.rec.id & id) == id;
    if (flags & 0x2000) return a.rec.id == id;
    return false;
}

// The low byte of flags picks first (1), last (2), previous (3) or next (4). Both comparisons with
// position are strict: with ranges 10 to 20 and 30 to 40, position 25 has the first as previous
// and the second as next, but at 20 there is no previous. The pointer returned goes into the list
// and lasts until the list changes.
const Annotation* find(const View& v, WORD flags, DWORD id, VWPOSITION position) {
    const auto& list = v.annotations;
    switch (flags & 0xFF) {
        case 1:
            for (const Annotation& a : list)
                if (matches(a, flags, id)) return &a;
            return nullptr;
        case 2:
            for (auto a = list.rbegin(); a != list.rend(); ++a)
                if (matches(*a, flags, id)) return &*a;
            return nullptr;
        case 3:
            for (auto a = list.rbegin(); a != list.rend(); ++a)
                if (a->rec.end < position && matches(*a, flags, id)) return &*a;
            return nullptr;
        case 4:
            for (const Annotation& a : list)
                if (a.rec.start > position && matches(a, flags, id)) return &a;
            return nullptr;
        default:
            return nullptr;
    }
}

// Sets only what the highlight supplies and relies on the caller having cleared the rest. A style
// id that is not in the view's list leaves the track without colours.
void applyHighlight(const View& v, const Annotation& a, VWANNOTRACK* t) {
    WORD low = LOWORD(a.rec.highlight), high = HIWORD(a.rec.highlight);
    if (high & VWHL_STYLE) {
        for (const VWHILITESTYLEREC& s : v.styles)
            if (s.id == low) {
                t->hasText = t->hasBackground = 1;
                t->text = s.text, t->background = s.background;
                if (s.flags & 1) {
                    t->hasFont = 1;
                    std::memcpy(t->font, s.font, sizeof t->font);
                }
            }
        return;
    }
    // Low four bits pick the background and the next four the text: 0x9C gives entry 12, blue,
    // behind entry 9, red.
    if (!(high & VWHL_NOBACKGROUND)) t->hasBackground = 1, t->background = kColours[low & 0xF];
    if (!(high & VWHL_NOTEXT)) t->hasText = 1, t->text = kColours[(low & 0xFF) / 16];
}

// The end is exclusive, so a range whose start equals its end covers nothing.
bool covers(const Annotation& a, VWPOSITION p) { return a.rec.start <= p && p < a.rec.end; }

// The record is on the stack, so the pointer sent is good only while notify runs.
void report(View& v, DWORD event, const Annotation& a) {
    VWANNOEVENTREC rec{sizeof(VWANNOEVENTREC), 0, event, a.rec.id, a.rec.user};
    notify(v, VWN_ANNOTATIONEVENT, reinterpret_cast<LPARAM>(&rec));
}

}  // namespace

LRESULT addAnnotation(View& v, WORD type, const VWANNOREC& rec) {
    Annotation a{type, rec};
    if (v.annotations.size() < MAXANNOTATIONS) {
        auto at = v.annotations.end();
        // Appending is the usual short path. Otherwise the scan passes entries with an equal
        // start, so annotations sharing a start stay in the order they were added.
        if (!v.annotations.empty() && rec.start < v.annotations.back().rec.start) {
            at = v.annotations.begin();
            while (at != v.annotations.end() && at->rec.start <= rec.start) ++at;
        }
        v.annotations.insert(at, a);
    }
    // The engine receives the widened local copy, not the list entry, and only when the annotation
    // lies in the section being shown.
    WORD section = 0;
    if (sectionOfPosition(v, rec.start, &section) && section == v.section && (v.flags & VF_BOUND) && v.de)
        return SendMessage(v.child, VWM_ADDANNOTATION, type, reinterpret_cast<LPARAM>(&a.rec));
    return 0;
}

// The tracked position goes with the list; without the reset, the next tracking event would be
// compared with a position from before the clear.
void clearAnnotations(View& v) {
    v.annotations.clear();
    v.trackIndex = NONE;
    v.trackPosition = 0;
}

LRESULT annotationMessage(View& v, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case VWM_ADDANNOTATION: {
            VWANNOREC rec{};
            if (!lParam || !widen(static_cast<WORD>(wParam), reinterpret_cast<const BYTE*>(lParam), rec)) return VWR_BADRECORD;
            return addAnnotation(v, static_cast<WORD>(wParam), rec);
        }
        case VWM_CLEARANNOTATIONS:
            clearAnnotations(v);
            return (v.flags & VF_BOUND) && v.de ? SendMessage(v.child, msg, 0, lParam) : 0;
        case VWM_FINDANNOTATION: {
            auto* r = reinterpret_cast<VWFINDANNOREC*>(lParam);
            const Annotation* a = r ? find(v, r->flags, r->id, r->position) : nullptr;
            if (!a) return VWR_NOTFOUND;
            r->foundId = a->rec.id, r->foundStart = a->rec.start, r->foundEnd = a->rec.end, r->foundUser = a->rec.user;
            return 0;
        }
        case VWM_GOTOANNOTATION: {
            WORD flags = static_cast<WORD>(wParam);
            VWPOSITION position = 0;
            // Previous and next are relative to the engine's current position, so they need a
            // bound display; first and last leave position at 0, unused.
            if ((flags & 0xFF) == 3 || (flags & 0xFF) == 4) {
                if (!(v.flags & VF_BOUND) || !v.de) return VWR_BADRECORD;
                // Four DWORDs make the 16 bytes given as the size, and the engine's answer is read
                // from the last one.
                DWORD query[4] = {MAKELONG(16, 0), 5, 0, 0};
                SendMessage(v.child, VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(query));
                position = query[3];
            }
            const Annotation* a = find(v, flags, static_cast<DWORD>(lParam), position);
            if (!a) return VWR_NOTFOUND;
            // Both ends are the annotation's start, so the selection made below is empty and marks
            // just where it begins.
            VWRANGEREC range{sizeof(VWRANGEREC), 0, a->rec.start, a->rec.start};
            LRESULT r = positionMessage(v, VWM_GOTOPOSITION, reinterpret_cast<LPARAM>(&range));
            if (r == VWR_BADRECORD || r == VWR_NOTFOUND) return r;
            if (!(v.flags & VF_BOUND) || !v.de) return VWR_BADRECORD;
            return SendMessage(v.child, VWM_SELECTRANGE, 0, reinterpret_cast<LPARAM>(&range));
        }
        case VWM_ADDHIGHLIGHTSTYLE: {
            auto* r = reinterpret_cast<const VWHILITESTYLEREC*>(lParam);
            if (!r || r->size != sizeof(VWHILITESTYLEREC) || r->zero != 0) return VWR_BADRECORD;
            // Ids must be unique because applyHighlight looks styles up by id and does not stop at
            // the first hit.
            for (const VWHILITESTYLEREC& s : v.styles)
                if (s.id == r->id) return VWR_BADRECORD;
            v.styles.push_back(*r);
            return 0;
        }
        default:
            return 0;
    }
}

// Prepares a track for painting from start; returns 1 when some annotation reaches past that
// position. An empty list returns before next and change are set, and trackAnno also leaves early
// on an empty list.
WORD startAnnoTrack(View& v, VWPOSITION start, VWANNOTRACK* t) {
    if (!t) return 0;
    t->inEvents = t->hasText = t->hasBackground = 0;
    if (v.annotations.empty()) return 0;
    t->hasFont = 0;
    t->next = t->current = NONE;
    for (size_t i = 0; i < v.annotations.size(); ++i) {
        const VWANNOREC& a = v.annotations[i].rec;
        if (a.start > start || a.end > start) {
            t->next = static_cast<WORD>(i);
            // A range already open at start changes at once: starting at 100, a range 90 to 120
            // gives 100, while 150 to 160 gives 150.
            t->change = a.start < start ? start : a.start;
            return 1;
        }
    }
    t->change = NOCHANGE;
    return 0;
}

// Returns bit 1 for event ranges, 2 for a highlight set or ended and 4 for a mark. Calls before
// t->change cost one comparison. With highlights 10 to 40 and 20 to 30, position 10 applies the
// outer one and sets the change to 20; 20 applies the inner one until 30; 30 restores the outer
// one until 40; 40 clears the colours.
WORD trackAnno(View& v, VWPOSITION position, VWANNOTRACK* t) {
    if (!t || v.annotations.empty() || position < t->change) return 0;
    WORD result = 0;
    // What was active is closed first and flagged, so the engine hears of an ending even when
    // nothing new begins here.
    if (t->inEvents) result |= 1, t->inEvents = 0;
    if (t->current != NONE) {
        result |= 2;
        t->current = NONE;
        t->hasText = t->hasBackground = t->hasFont = 0;
    }
    size_t n = v.annotations.size();
    // next moves forward only, so going back to a lower position needs a new startAnnoTrack. It
    // stops at the first range still open, and ended ones behind that are weeded out by covers().
    size_t next = t->next == NONE ? n : t->next;
    while (next < n && v.annotations[next].rec.end <= position) ++next;
    t->next = next < n ? static_cast<WORD>(next) : NONE;
    DWORD change = NOCHANGE;
    for (size_t i = next; i < n; ++i) {
        const VWANNOREC& a = v.annotations[i].rec;
        if (a.start > position && a.start < change) change = a.start;
        if (a.end > position && a.end < change) change = a.end;
    }
    t->change = change;
    const Annotation* applied = nullptr;
    for (size_t i = next; i < n && v.annotations[i].rec.start <= position; ++i) {
        const Annotation& a = v.annotations[i];
        if (!covers(a, position)) continue;
        if (a.type == VWANNO_HIGHLIGHT) {
            // The highlight that ends first wins, and on equal ends the one that starts later, so
            // nested highlights show the inner one. For identical ranges the one added first
            // stays.
            if (applied && (a.rec.end > applied->rec.end || (a.rec.start == applied->rec.start && a.rec.end == applied->rec.end))) continue;
            applied = &a;
            t->current = static_cast<WORD>(i);
        } else if (a.type == VWANNO_MARK) {
            t->markValue = static_cast<WORD>(a.rec.highlight);
            result |= 4;
        } else if (a.type == VWANNO_EVENTS) {
            t->inEvents = 1;
            result |= 1;
        }
    }
    if (applied) {
        applyHighlight(v, *applied, t);
        result |= 2;
    }
    return result;
}

// Events 1 and 2 go to the ranges covering the position; event 16 compares it with the last
// tracked one and sends 8 for ranges left, then 4 for ranges entered. Moving from 15 to 25 leaves
// 10 to 20 and enters 22 to 30.
WORD annoEvent(View& v, DWORD event, WORD index, VWPOSITION* at) {
    if (!at) return 0;
    VWPOSITION p = *at;
    const auto& list = v.annotations;
    if (event == 1 || event == 2) {
        for (size_t i = index; i < list.size() && list[i].rec.start <= p; ++i)
            if ((list[i].rec.events & event) && list[i].rec.end > p) report(v, event, list[i]);
    } else if (event == 16) {
        VWPOSITION last = v.trackPosition;
        bool hadLast = v.trackIndex != NONE;
        // Leaving is checked over the whole list, since a range just left may lie before index.
        if (hadLast)
            for (const Annotation& a : list)
                if ((a.rec.events & 8) && covers(a, last) && !covers(a, p)) report(v, 8, a);
        for (size_t i = index; i < list.size(); ++i) {
            const Annotation& a = list[i];
            if ((a.rec.events & 4) && covers(a, p) && !(hadLast && covers(a, last))) report(v, 4, a);
        }
        // An index of NONE stored here means the next call has no previous position to compare
        // with.
        v.trackIndex = index;
        v.trackPosition = p;
    }
    return 0;
}

}  // namespace vw
