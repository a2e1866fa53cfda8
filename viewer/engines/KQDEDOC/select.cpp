// Positions, the selection and insertion mark, position queries, scrolling a position into
// view, keys and the mouse.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "doc.h"

namespace doc {

namespace {

// Maps window points, keys and scroll requests to document positions, and keeps the selection as
// an anchor and an end that may lie in either order. Positions are resolved through d.layout, a
// shared buffer that layoutLine fills for one line, so a later call for another line replaces what
// an earlier one left there. The mark and the selection are drawn by inverting pixels. Inverting
// the same area again restores it, so pixels, state flags and positions must change in step: undo
// the old drawing first, then move the anchor, end or scroll position. Keys, mouse messages and
// position queries all end in the same movement helpers.
void beginDraw(Doc& d) {
    if (d.de->beginDraw) d.de->beginDraw(d.de);
}
void endDraw(Doc& d) {
    if (d.de->endDraw) d.de->endDraw(d.de);
}
// Null when the display has no draw info; both drawing routines below test for it before they
// invert anything.
HDC outDC(Doc& d) { return d.de->drawInfo ? d.de->drawInfo->outputDC : nullptr; }

// Codes of 256 and above are not characters. The apostrophe (39) and hyphen (45) count, so "don't"
// is one word for the word moves; classOf below is stricter about them.
bool wordCode(WORD code) {
    if (code >= 256) return false;
    return IsCharAlphaNumeric(static_cast<char>(code)) || code == 39 || code == 45;
}

// y of the top of p's line in the window, or false when it lies above the top or too far down.
bool lineTop(Doc& d, const DocPos& p, LONG& y) {
    y = d.clientTop - d.topOffset;
    DocPos q = d.top;
    for (int guard = 0; guard < 100000; ++guard) {
        if (q.chunk == p.chunk && q.line == p.line) return true;
        // The walk only goes down, so once it is past p's line that line must lie above the top.
        if (comparePos(d, q, p) > 0 && q.chunk >= p.chunk && (q.chunk > p.chunk || q.line > p.line)) return false;
        y += lineHeight(d, q);
        // Stop 0x4000 pixels below the window rather than walk a long document. When false is
        // returned, y is where the walk stopped and not the place of p's line.
        if (y > d.clientTop + d.clientHeight + 0x4000) return false;
        if (!nextLine(d, q)) return false;
    }
    return false;
}

bool sameLine(const DocPos& a, const DocPos& b) { return a.chunk == b.chunk && a.line == b.line; }
bool lineBefore(const DocPos& a, const DocPos& b) {
    return a.chunk < b.chunk || (a.chunk == b.chunk && a.line < b.line);
}

// Inverts a bar two pixels wide at the anchor. A second call with the same anchor and scroll
// position erases it, which is why the callers track the result in DS_CARETSHOWN. Nothing is drawn
// when the line is outside the window.
void invertCaret(Doc& d) {
    LONG y;
    if (!lineTop(d, d.anchor, y) || y >= d.clientTop + d.clientHeight) return;
    LONG h = lineHeight(d, d.anchor);
    POINT pt = pointFromPos(d, d.anchor);
    beginDraw(d);
    HDC dc = outDC(d);
    if (dc) {
        RECT r{pt.x - 1, y, pt.x + 1, y + h};
        InvertRect(dc, &r);
    }
    endDraw(d);
}

// Collapses the range to one position without touching the screen; callers must first have removed
// whatever was drawn for the old one.
void setAnchorEnd(Doc& d, const DocPos& p) {
    d.anchor = d.end = p;
}

}  // namespace

// Calls the display's read-ahead callback until the document is complete, reading is stopped or
// the guard runs out. It returns at once if there is no callback, so completion is not guaranteed.
void waitComplete(Doc& d) {
    for (int guard = 0; !d.complete && !d.de->stopReading && d.de->readMeAhead && guard < 1000000; ++guard)
        d.de->readMeAhead(d.de);
}

DocPos docStart(Doc& d) {
    DocPos p{};
    p.chunk = d.firstChunk;
    lineStart(d, p);
    return p;
}

DocPos docEnd(Doc& d) {
    DocPos p{};
    // lastChunk can be negative; without the max, -1 would become chunk 65535.
    p.chunk = static_cast<WORD>(std::max(0, d.lastChunk));
    // Aim at a high offset and let normalise turn it into a real position.
    p.offset = 4096;
    normalise(d, p);
    return p;
}

// DS_CARETSHOWN makes repeated calls harmless: a second inversion would erase the mark instead of
// showing it.
void showCaret(Doc& d) {
    if ((d.state & DS_SELECTION) || (d.state & DS_CARETSHOWN) || (d.state & DS_NOFOCUS)) return;
    invertCaret(d);
    d.state |= DS_CARETSHOWN;
}

// Call this before changing the anchor, top or hpos, because the bar to erase is worked out again
// from their current values.
void hideCaret(Doc& d) {
    if ((d.state & DS_SELECTION) || !(d.state & DS_CARETSHOWN) || (d.state & DS_NOFOCUS)) return;
    invertCaret(d);
    d.state &= static_cast<BYTE>(~DS_CARETSHOWN);
}

// Flips pixels and flag together, so a later showCaret or hideCaret still knows what is on the
// screen.
void toggleCaret(Doc& d) {
    if ((d.state & DS_SELECTION) || (d.state & DS_NOFOCUS)) return;
    invertCaret(d);
    d.state ^= DS_CARETSHOWN;
}

// Leaves p's line in d.layout, which lineMove relies on when it reads the offset of its target
// entry.
void lineBounds(Doc& d, const DocPos& p, DocPos& first, DocPos& last) {
    layoutLine(d, p);
    first = p;
    first.entry = 0;
    first.offset = d.layout[0].offset;
    last = p;
    const Line line = lineAt(d, p);
    size_t n = d.layout.size();
    // On a line without LF_LAST the final entry is not a stop of its own, so the line ends one
    // entry earlier. With 10 entries the last stop is entry 9 if LF_LAST is set and entry 8 if
    // not.
    last.entry = static_cast<WORD>((line.flags & LF_LAST) || n < 2 ? n - 1 : n - 2);
    last.offset = d.layout[last.entry].offset;
}

// Finds x by offset and not by entry, taking the first entry at or past p.offset and the right
// edge of the line if there is none. The result is a window coordinate: a layout x of 300 with
// clientLeft 10 and hpos 100 gives 210. The call refills d.layout.
POINT pointFromPos(Doc& d, DocPos p) {
    POINT pt{0, 0};
    LONG y = 0;
    lineTop(d, p, y);
    layoutLine(d, p);
    LONG x = d.layout.back().x;
    for (const LayoutEntry& e : d.layout)
        if (e.offset >= p.offset) {
            x = e.x;
            break;
        }
    pt.x = x + d.clientLeft - d.hpos;
    pt.y = y;
    return pt;
}

// Points above the first visible line resolve to that line, and points below the end of the text
// to the last line.
DocPos posFromPoint(Doc& d, LONG x, LONG y) {
    DocPos p = d.top;
    LONG top = d.clientTop - d.topOffset;
    for (int guard = 0; guard < 100000; ++guard) {
        LONG h = lineHeight(d, p);
        if (y < top + h) break;
        // Step on a copy, so that p still names a real line when nextLine fails.
        DocPos q = p;
        if (!nextLine(d, q)) break;
        top += h;
        p = q;
    }
    layoutLine(d, p);
    // Window x becomes layout x, plus 2 pixels so that a point just short of an entry already
    // picks it. With entries at 0, 8 and 16 and no margin or scroll, x 6 gives 8 and entry 0,
    // while x 7 gives 9 and entry 1.
    LONG lx = x + d.hpos - d.clientLeft + 2;
    size_t i = 0;
    while (i < d.layout.size() && d.layout[i].x < lx) ++i;
    // A point left of the text takes the first entry.
    size_t e = i > 0 ? i - 1 : 0;
    p.entry = static_cast<WORD>(e);
    p.offset = d.layout[e].offset;
    return p;
}

namespace {
// The entry that holds p's byte offset on its laid-out line, or the layout's size.
size_t entryOf(Doc& d, const DocPos& p) {
    layoutLine(d, p);
    size_t i = 0;
    while (i < d.layout.size() && d.layout[i].offset != p.offset) ++i;
    return i;
}
}  // namespace

// Steps to the next distinct offset, so entries that share one are passed in a single move. When
// it returns false, p is unchanged.
bool nextCharPos(Doc& d, DocPos& p) {
    size_t i = entryOf(d, p), n = d.layout.size();
    if (i >= n) return false;
    while (i + 1 < n && d.layout[i + 1].offset == p.offset) ++i;
    const Line line = lineAt(d, p);
    bool last = i + 1 >= n;
    // Mirrors the rule in lineBounds: with 10 entries and no LF_LAST, entry 7 moves to 8, but
    // entry 8 moves to the start of the next line and not to entry 9.
    bool wrappedLast = !(line.flags & LF_LAST) && n >= 2 && i + 2 >= n;
    if (last || wrappedLast) {
        DocPos q = p;
        if (!nextLine(d, q)) return false;
        lineStart(d, q);
        p = q;
        return true;
    }
    p.entry = static_cast<WORD>(i + 1);
    p.offset = d.layout[i + 1].offset;
    return true;
}

bool prevCharPos(Doc& d, DocPos& p) {
    size_t i = entryOf(d, p), n = d.layout.size();
    // The offset has no entry on this line, so go by p.entry, limited to the layout.
    if (i >= n) i = std::min<size_t>(p.entry, n - 1);
    while (i > 0 && d.layout[i - 1].offset == p.offset) --i;
    // Crossing to the line above lands on the last stop that lineBounds reports, which keeps this
    // the reverse of nextCharPos at line ends.
    if (i == 0) {
        DocPos q = p;
        if (!prevLine(d, q)) return false;
        DocPos first, last;
        lineBounds(d, q, first, last);
        p = last;
        return true;
    }
    p.entry = static_cast<WORD>(i - 1);
    p.offset = d.layout[i - 1].offset;
    return true;
}

namespace {
// Keeps the entry index, not the x position. Moving from entry 30 to a line whose last stop is 12
// gives 12, and a further move starts from 12. Callers must therefore pass a valid entry as well
// as an offset.
bool lineMove(Doc& d, DocPos& p, bool down) {
    WORD entry = p.entry;
    DocPos q = p;
    if (!(down ? nextLine(d, q) : prevLine(d, q))) return false;
    DocPos first, last;
    lineBounds(d, q, first, last);
    q.entry = std::min(entry, last.entry);
    q.offset = d.layout[q.entry].offset;
    p = q;
    return true;
}

// Looks up by p.entry, and an entry beyond the layout reads as CODE_END, which is no word
// character.
WORD codeAt(Doc& d, const DocPos& p) {
    layoutLine(d, p);
    return p.entry < d.layout.size() ? d.layout[p.entry].code : CODE_END;
}
}  // namespace

bool prevLinePos(Doc& d, DocPos& p) { return lineMove(d, p, false); }
bool nextLinePos(Doc& d, DocPos& p) { return lineMove(d, p, true); }

// Steps back to the nearest word character, then on to the start of that word within its line. In
// "one two" from the first t, it passes the space, meets the e and ends on the o. p changes only
// on success.
bool prevWordPos(Doc& d, DocPos& p) {
    DocPos q = p;
    for (int guard = 0; guard < 100000; ++guard) {
        if (!prevCharPos(d, q)) return false;
        // A line flagged LF_ROW ends the search, and the move fails.
        if (lineAt(d, q).flags & LF_ROW) return false;
        if (wordCode(codeAt(d, q))) break;
    }
    layoutLine(d, q);
    size_t i = q.entry;
    while (i > 0 && wordCode(d.layout[i - 1].code)) --i;
    q.entry = static_cast<WORD>(i);
    q.offset = d.layout[i].offset;
    p = q;
    return true;
}

// Skips the rest of the current word, then steps on to the next word character. In "one two" from
// the o, it jumps to the e, passes the space and stops on the t.
bool nextWordPos(Doc& d, DocPos& p) {
    DocPos q = p;
    layoutLine(d, q);
    if (wordCode(codeAt(d, q))) {
        size_t i = q.entry;
        while (i + 1 < d.layout.size() && wordCode(d.layout[i + 1].code)) ++i;
        q.entry = static_cast<WORD>(i);
        // The offset must follow the entry, because nextCharPos finds its place by offset.
        q.offset = d.layout[i].offset;
    }
    for (int guard = 0; guard < 100000; ++guard) {
        if (!nextCharPos(d, q)) return false;
        if (lineAt(d, q).flags & LF_ROW) return false;
        if (wordCode(codeAt(d, q))) break;
    }
    p = q;
    return true;
}

// Inverts the visible part of the range between a and b, in either order. As a second inversion
// restores the pixels, callers can change a selection by inverting just the difference. If
// firstPainted is given, lines above it are left alone.
void invertRange(Doc& d, DocPos a, DocPos b, const DocPos* firstPainted) {
    if (comparePos(d, a, b) > 0) std::swap(a, b);
    if (comparePos(d, a, b) == 0) return;
    beginDraw(d);
    HDC dc = outDC(d);
    DocPos p = a;
    if (firstPainted && lineBefore(p, *firstPainted)) p = *firstPainted;
    // Start at the top line at the earliest, since lineTop cannot place a line above it. Whole
    // lines are walked from here; a's own x is used only if its line is still the one being drawn.
    if (lineBefore(p, d.top)) p = d.top;
    p.entry = 0;
    LONG y;
    if (dc && lineTop(d, p, y)) {
        for (int guard = 0; guard < 100000 && y < d.clientTop + d.clientHeight; ++guard) {
            LONG h = lineHeight(d, p);
            layoutLine(d, p);
            LONG x0 = d.layout.front().x, x1 = d.layout.back().x;
            // pointFromPos gives a window x, so margin and scroll are taken out here and put back
            // when the rectangle is built.
            if (sameLine(p, a)) x0 = pointFromPos(d, a).x + d.hpos - d.clientLeft;
            if (sameLine(p, b)) {
                layoutLine(d, p);
                x1 = pointFromPos(d, b).x + d.hpos - d.clientLeft;
            }
            RECT r{x0 + d.clientLeft - d.hpos, y, x1 + d.clientLeft - d.hpos, y + h};
            if (r.right > r.left) InvertRect(dc, &r);
            if (sameLine(p, b) || !nextLine(d, p)) break;
            y += h;
        }
    }
    endDraw(d);
}

// Must run while anchor, end and scroll position are still those the selection was drawn with. The
// anchor and end themselves are kept.
void hideSelection(Doc& d) {
    if (d.state & DS_SELECTION) {
        invertRange(d, d.anchor, d.end, nullptr);
        d.state &= static_cast<BYTE>(~DS_SELECTION);
    } else {
        hideCaret(d);
    }
}

// The old selection is erased before the new anchor and end are stored, because its pixels are
// found from the old ones. a may lie after b; the order is kept, so the end that moves stays
// known.
void selectRange(Doc& d, DocPos a, DocPos b) {
    beginDraw(d);
    hideSelection(d);
    normalise(d, a);
    normalise(d, b);
    d.anchor = a;
    d.end = b;
    bool differ = comparePos(d, a, b) != 0;
    if (differ) {
        invertRange(d, a, b, nullptr);
        d.state |= DS_SELECTION;
    } else {
        // showCaret does nothing while DS_SELECTION is set, so the flag has to go first.
        d.state &= static_cast<BYTE>(~DS_SELECTION);
        showCaret(d);
    }
    SendMessage(GetParent(d.de->display), VWN_SELECTIONCHANGE, differ ? 1 : 0, 0);
    reportCaret(d);
    endDraw(d);
}

// Inverts only what lies between the old end and the new. With anchor 10 and end 20, moving to 15
// clears 15 to 20; moving to 5 inverts 5 to 20, which clears 10 to 20 and marks 5 to 10.
void extendTo(Doc& d, const DocPos& p) {
    if (comparePos(d, d.end, p) != 0) invertRange(d, d.end, p, nullptr);
    d.end = p;
}

// Settles the state when the button is released. During a drag DS_SELECTION is set even for an
// empty range, so the positions are compared here instead of trusting the flag.
void selectionNotice(Doc& d) {
    if (comparePos(d, d.anchor, d.end) != 0) {
        d.state |= DS_SELECTION;
        SendMessage(GetParent(d.de->display), VWN_SELECTIONCHANGE, 1, 0);
    } else {
        d.state &= static_cast<BYTE>(~DS_SELECTION);
        d.more &= static_cast<BYTE>(~DM_WORDRANGE);
        showCaret(d);
        SendMessage(GetParent(d.de->display), VWN_SELECTIONCHANGE, 0, 0);
    }
}

// With flag 2 the target is half a window above p, with flag 4 a whole window above it, and the
// view moves there unless it already starts exactly at that line. With neither flag it scrolls
// only when p's line is outside the window or cut off.
void scrollIntoView(Doc& d, DocPos p, WORD flags) {
    DocPos target = p;
    if (flags & 2) backPixels(d, target, d.clientHeight / 2);
    else if (flags & 4) backPixels(d, target, d.clientHeight);
    lineStart(d, target);
    auto makeTop = [&](const DocPos& t) {
        LONG dist = 0;
        bool near = pixelDistance(d, t, d.top, dist);
        // Erase the mark while d.top still has the value it was drawn with.
        hideCaret(d);
        DocPos old = d.top;
        LONG oldOffset = d.topOffset;
        d.top = t;
        d.topOffset = 0;
        // The offset of the old top line counts too. With oldOffset 5, a target 40 pixels above
        // moves the picture down 45, and one 40 pixels below (dist -40) moves it up 35. Both
        // branches work out the same sum.
        if (near && lineBefore(t, old)) ScrollWindow(d.de->display, 0, dist + oldOffset, nullptr, nullptr);
        else if (near) ScrollWindow(d.de->display, 0, -(-dist - oldOffset), nullptr, nullptr);
        else InvalidateRect(d.de->display, nullptr, TRUE);
        setVThumb(d);
        // Paint the uncovered strip now, as callers go on to invert ranges on these pixels.
        UpdateWindow(d.de->display);
    };
    if (lineBefore(target, d.top)) {
        makeTop(target);
    } else if (lineBefore(d.top, target) || (sameLine(d.top, target) && d.topOffset)) {
        if (flags & 6) {
            makeTop(target);
        } else {
            // The last line that starts inside the window.
            DocPos last = d.top;
            // y is the bottom edge of the line in last, so the loop ends on the line that reaches
            // the window's bottom or on the last line there is.
            LONG y = d.clientTop - d.topOffset + lineHeight(d, last);
            for (;;) {
                DocPos q = last;
                if (y >= d.clientTop + d.clientHeight || !nextLine(d, q)) break;
                last = q;
                y += lineHeight(d, last);
            }
            // Scroll if p's line is below the last visible one, or is that one and is cut off. A
            // line that is already the top one is left, since moving it up would gain nothing.
            if (lineBefore(last, p) || (sameLine(last, p) && y > d.clientTop + d.clientHeight && !sameLine(last, d.top))) {
                DocPos t = p;
                // Put p's line at the bottom: in a window 400 high with a line of 16, the new top
                // is sought 384 pixels above p.
                backPixels(d, t, d.clientHeight - lineHeight(d, p));
                lineStart(d, t);
                makeTop(t);
            }
        }
    }
    // Horizontally.
    layoutLine(d, p);
    size_t i = std::min<size_t>(p.entry, d.layout.size() - 1);
    LONG b = d.layout[i].x, c = i + 1 < d.layout.size() ? d.layout[i + 1].x : b;
    LONG pos = d.hpos;
    if (b < d.hpos) {
        // Positions are multiples of 20, so 137 gives 120. At the start of a line that fits the
        // window, go fully left.
        pos = (i == 0 && d.layout.back().x <= d.clientWidth) ? 0 : b / 20 * 20;
    } else if (c > d.hpos + d.clientWidth) {
        pos = b / 20 * 20;
        // Step back left to keep text before p in view. With width 400 and an entry from 500 to
        // 508, pos falls from 500 to 140, then to 120, so the window shows 120 to 520.
        if (c < pos + d.clientWidth - 20) {
            while (pos > 0 && c < pos + d.clientWidth - 40) pos -= 20;
            pos = std::max<LONG>(0, pos - 20);
        }
    }
    if (pos != d.hpos) {
        LONG delta = pos - d.hpos;
        hideCaret(d);
        d.hpos = pos;
        // A shift of a full window width or more leaves no pixels to reuse, so everything is
        // repainted.
        if (delta > -d.clientWidth && delta < d.clientWidth) ScrollWindow(d.de->display, -delta, 0, nullptr, nullptr);
        else InvalidateRect(d.de->display, nullptr, TRUE);
        setHThumb(d);
    }
}

// The record holds the query type at byte 4, a position at 8 and the answer at 12. A null record,
// a type outside 1 to 14 or a move that leads nowhere returns 25 and leaves the answer unwritten;
// success returns 0. Packed positions have the offset in the low word and the chunk plus base in
// the high word: base 3, chunk 2 gives 5.
LRESULT queryPosition(Doc& d, LPARAM lParam) {
    BYTE* rec = reinterpret_cast<BYTE*>(lParam);
    if (!rec) return 25;
    DWORD type, from;
    std::memcpy(&type, rec + 4, 4);
    std::memcpy(&from, rec + 8, 4);
    WORD base = HIWORD(d.basePosition);
    DocPos p;
    // A chunk below the base wraps round: 1 with base 3 becomes 65534, which the check below
    // brings to the last chunk.
    p.chunk = static_cast<WORD>(HIWORD(from) - base);
    p.offset = LOWORD(from);
    if (p.chunk > d.lastChunk) p.chunk = static_cast<WORD>(std::max(0, d.lastChunk));
    if (type < 1 || type > 14) return 25;
    beginDraw(d);
    normalise(d, p);
    DocPos r = p;
    bool moved = true;
    switch (type) {
        case 1: r = docStart(d); break;
        // Finish reading first, or the end would be that of the part read so far.
        case 2: waitComplete(d); r = docEnd(d); break;
        case 3: moved = prevCharPos(d, r); break;
        case 4: moved = nextCharPos(d, r); break;
        case 5: r = d.anchor; break;
        case 6: r = (d.state & DS_SELECTION) ? d.end : d.anchor; break;
        case 7: r = d.top; break;
        case 8: {
            DocPos last = d.top;
            LONG y = d.clientTop - d.topOffset + lineHeight(d, last);
            for (;;) {
                DocPos q = last;
                if (y >= d.clientTop + d.clientHeight || !nextLine(d, q)) break;
                last = q;
                y += lineHeight(d, last);
            }
            DocPos first;
            lineBounds(d, last, first, r);
            break;
        }
        case 9: {
            DocPos last;
            lineBounds(d, p, r, last);
            break;
        }
        case 10: {
            DocPos first;
            lineBounds(d, p, first, r);
            break;
        }
        case 11: moved = prevLinePos(d, r); break;
        case 12: moved = nextLinePos(d, r); break;
        case 13: moved = prevWordPos(d, r); break;
        case 14: moved = nextWordPos(d, r); break;
        default: break;
    }
    endDraw(d);
    bool moveType = type == 3 || type == 4 || (type >= 11 && type <= 14);
    // Only the move types treat an unchanged position as failure; the others may properly answer
    // with the position they were given.
    if (moveType && (!moved || comparePos(d, r, p) == 0)) return 25;
    DWORD out = static_cast<DWORD>(MAKELONG(r.offset, static_cast<WORD>(r.chunk + base)));
    std::memcpy(rec + 12, &out, 4);
    return 0;
}

LRESULT keyDown(Doc& d, WPARAM key, LPARAM state) {
    // The virtual key codes from VK_PRIOR to VK_DOWN are consecutive, so this range covers exactly
    // the eight paging and arrow keys.
    if (key < VK_PRIOR || key > VK_DOWN) return 0;
    bool shift = state & 1, ctrl = state & 2;
    if (!(d.de->viewFlags & 1)) {
        switch (key) {
            case VK_PRIOR: pageUp(d); break;
            case VK_NEXT: pageDown(d); break;
            case VK_END: if (ctrl) goEnd(d); break;
            case VK_HOME: if (ctrl) goStart(d); break;
            case VK_LEFT: hscroll(d, SB_LINELEFT, 0); break;
            case VK_RIGHT: hscroll(d, SB_LINERIGHT, 0); break;
            case VK_UP: scrollUp(d, 1); break;
            case VK_DOWN: scrollDown(d, 1); break;
            default: break;
        }
        return 0;
    }
    beginDraw(d);
    // Moves that fail at either end of the document leave p as it was, so the key then has no
    // effect on the position.
    auto move = [&](DocPos& p) {
        DocPos first, last;
        switch (key) {
            case VK_PRIOR:
                backPixels(d, p, d.clientHeight);
                lineStart(d, p);
                break;
            case VK_NEXT:
                forwardPixels(d, p, d.clientHeight);
                lineStart(d, p);
                break;
            case VK_END:
                lineBounds(d, p, first, last);
                p = last;
                break;
            case VK_HOME:
                lineStart(d, p);
                break;
            case VK_LEFT: prevCharPos(d, p); break;
            case VK_UP: prevLinePos(d, p); break;
            case VK_RIGHT: nextCharPos(d, p); break;
            case VK_DOWN: nextLinePos(d, p); break;
            default: break;
        }
    };
    if (!shift) {
        if (d.state & DS_SELECTION) {
            DocPos a = d.anchor, b = d.end;
            bool aFirst = comparePos(d, a, b) <= 0;
            // Erase with the old anchor and end before they are replaced below.
            invertRange(d, a, b, nullptr);
            d.state &= static_cast<BYTE>(~DS_SELECTION);
            // Left and Up start from the earlier end, other keys from the later one, and the move
            // then goes on from there: with characters 10 to 20 selected, Left leads to 9 and
            // Right to 21.
            DocPos c = (key == VK_LEFT || key == VK_UP) ? (aFirst ? a : b) : (aFirst ? b : a);
            setAnchorEnd(d, c);
            SendMessage(GetParent(d.de->display), VWN_SELECTIONCHANGE, 0, 0);
        } else {
            hideCaret(d);
        }
        DocPos p = d.anchor;
        move(p);
        setAnchorEnd(d, p);
        scrollIntoView(d, d.anchor, 0);
        showCaret(d);
        reportCaret(d);
    } else {
        // With Shift the anchor stays and only the end moves.
        DocPos p = d.end;
        move(p);
        if (!(d.state & DS_SELECTION)) {
            endDraw(d);
            scrollIntoView(d, p, 0);
            beginDraw(d);
            selectRange(d, d.anchor, p);
        } else if (comparePos(d, p, d.anchor) != 0) {
            d.more &= static_cast<BYTE>(~DM_WORDRANGE);
            // Scroll before extending: the inverted pixels move with the text, and extendTo then
            // adds the difference at the new place.
            scrollIntoView(d, p, 0);
            extendTo(d, p);
        } else {
            // The end has come back to the anchor, so the selection is cleared and the mark
            // returns.
            invertRange(d, d.anchor, d.end, nullptr);
            d.state &= static_cast<BYTE>(~DS_SELECTION);
            d.end = d.anchor;
            showCaret(d);
            SendMessage(GetParent(d.de->display), VWN_SELECTIONCHANGE, 0, 0);
            scrollIntoView(d, d.end, 0);
        }
        reportCaret(d);
    }
    endDraw(d);
    return 0;
}

// Scrolls faster the further the pointer is outside: 25 pixels below the bottom gives 25 / 10 + 1
// = 3 lines. Sideways it is one step per call. DS_DRAGSCROLL stays set until a call finds the
// pointer inside again or the button is released.
void dragScroll(Doc& d, POINT pt) {
    bool scrolled = false;
    LONG bottom = d.clientTop + d.clientHeight, top = d.clientTop;
    LONG right = d.clientLeft + d.clientWidth, left = d.clientLeft;
    if (pt.y > bottom) {
        scrollDown(d, (pt.y - bottom) / 10 + 1);
        scrolled = true;
    } else if (pt.y < top) {
        scrollUp(d, (top - pt.y) / 10 + 1);
        scrolled = true;
    }
    if (pt.x > right) {
        hscroll(d, SB_LINERIGHT, 0);
        scrolled = true;
    } else if (pt.x < left) {
        hscroll(d, SB_LINELEFT, 0);
        scrolled = true;
    }
    if (scrolled) d.state |= DS_DRAGSCROLL;
    else d.state &= static_cast<BYTE>(~DS_DRAGSCROLL);
}

namespace {

POINT clampPoint(Doc& d, POINT pt) {
    pt.x = std::clamp<LONG>(pt.x, d.clientLeft, d.clientLeft + d.clientWidth - 1);
    // The max keeps the upper bound from falling below the lower when the height is 0, which
    // std::clamp does not allow.
    pt.y = std::clamp<LONG>(pt.y, d.clientTop, d.clientTop + std::max<LONG>(0, d.clientHeight - 1));
    return pt;
}

// The run of one class of entries under the point: word characters, spaces, others.
int classOf(Doc& d, size_t i) {
    // Returns 0 for word characters, 1 for a space, 2 for other characters and 3 for codes that
    // are no characters. An apostrophe or hyphen is 0 only between two alphanumerics, so quotes
    // around a word stay outside it.
    WORD c = d.layout[i].code;
    if (c >= 256) return 3;
    if (c == 39 || c == 45) {
        bool before = i > 0 && d.layout[i - 1].code < 256 && IsCharAlphaNumeric(static_cast<char>(d.layout[i - 1].code));
        bool after = i + 1 < d.layout.size() && d.layout[i + 1].code < 256 &&
                     IsCharAlphaNumeric(static_cast<char>(d.layout[i + 1].code));
        return before && after ? 0 : 2;
    }
    if (IsCharAlphaNumeric(static_cast<char>(c))) return 0;
    if (c == ' ') return 1;
    return 2;
}

// Gives the run around the point as a half-open range within one line. With "one two" and an end
// entry, a point on the w gives entries 4 to 7. The result is true only for a word, but a and b
// are set in all cases.
bool wordFromPoint(Doc& d, POINT pt, DocPos& a, DocPos& b) {
    DocPos p = posFromPoint(d, pt.x, pt.y);
    layoutLine(d, p);
    size_t n = d.layout.size();
    size_t i = p.entry;
    if (i + 1 >= n) {
        a = b = p;
        return false;
    }
    int k = classOf(d, i);
    // s and e grow outwards while the class stays the same; the limit on e keeps e + 1 a valid
    // entry for b.
    size_t s = i, e = i;
    while (s > 0 && classOf(d, s - 1) == k) --s;
    while (e + 2 < n && classOf(d, e + 1) == k) ++e;
    a = p;
    a.entry = static_cast<WORD>(s);
    a.offset = d.layout[s].offset;
    b = p;
    b.entry = static_cast<WORD>(e + 1);
    b.offset = d.layout[e + 1].offset;
    return k == 0;
}

}  // namespace

LRESULT mouse(Doc& d, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Coordinates are signed: while the mouse is captured, a pointer left of or above the window
    // gives negative values.
    POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    bool selecting = d.de->viewFlags & 1;
    auto capture = [&]() {
        SetCapture(d.de->display);
        // Remembers that the capture was taken here, so that button up releases it just once.
        d.captured |= 0x04;
    };
    auto extendToPoint = [&](POINT q) {
        q = clampPoint(d, q);
        if (d.more & DM_WORDRANGE) {
            DocPos a, b;
            wordFromPoint(d, q, a, b);
            // Cover both the held word and the word under the pointer.
            if (comparePos(d, a, d.wordStart) < 0) {
                if (comparePos(d, d.anchor, d.wordEnd) != 0) {
                    // Changing the anchor means erasing the whole range and starting again from an
                    // empty one, as extendTo only handles a moving end.
                    invertRange(d, d.anchor, d.end, nullptr);
                    d.anchor = d.wordEnd;
                    d.end = d.anchor;
                }
                extendTo(d, a);
            } else {
                if (comparePos(d, d.anchor, d.wordStart) != 0) {
                    invertRange(d, d.anchor, d.end, nullptr);
                    d.anchor = d.wordStart;
                    d.end = d.anchor;
                }
                extendTo(d, comparePos(d, b, d.wordEnd) > 0 ? b : d.wordEnd);
            }
        } else {
            extendTo(d, posFromPoint(d, q.x, q.y));
        }
    };
    switch (msg) {
        case WM_LBUTTONDOWN:
            d.mouse |= MS_LEFTDOWN;
            d.mouse &= static_cast<BYTE>(~MS_LEFTDOUBLE);
            if (d.mouse & MS_IGNORELEFT) return 0;
            d.mouse |= MS_TRACKING;
            capture();
            if (selecting) {
                beginDraw(d);
                if (wParam & MK_SHIFT) {
                    extendToPoint(pt);
                } else {
                    hideSelection(d);
                    d.state &= static_cast<BYTE>(~DS_SELECTION);
                    setAnchorEnd(d, posFromPoint(d, pt.x, pt.y));
                    // Set while the range is still empty, which keeps the mark hidden during the
                    // drag; selectionNotice clears it if nothing gets selected.
                    d.state |= DS_SELECTION;
                    d.more &= static_cast<BYTE>(~DM_WORDRANGE);
                    reportCaret(d);
                }
                endDraw(d);
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            d.mouse &= static_cast<BYTE>(~MS_LEFTDOWN);
            d.mouse |= MS_LEFTDOUBLE;
            if (d.mouse & MS_IGNORELEFT) return 0;
            d.mouse |= MS_TRACKING;
            // Leaves out capture and word selection, but tracking is already on, so the release
            // below still handles the double click.
            if (d.de->viewFlags & 0x40) return 0;
            capture();
            if (selecting) {
                beginDraw(d);
                if (wParam & MK_SHIFT) {
                    extendToPoint(pt);
                } else {
                    hideSelection(d);
                    DocPos a, b;
                    wordFromPoint(d, pt, a, b);
                    d.wordStart = a;
                    d.wordEnd = b;
                    setAnchorEnd(d, a);
                    d.state |= DS_SELECTION;
                    extendTo(d, b);
                    // From here on, dragging extends by whole words around wordStart and wordEnd.
                    d.more |= DM_WORDRANGE;
                }
                endDraw(d);
            }
            return 0;
        case WM_MOUSEMOVE:
            if (!(d.mouse & MS_TRACKING)) return 0;
            if (!selecting) {
                dragScroll(d, pt);
                return 0;
            }
            beginDraw(d);
            // Scroll first, so that the point is resolved against the new top line.
            dragScroll(d, pt);
            extendToPoint(pt);
            endDraw(d);
            return 0;
        case WM_LBUTTONUP: {
            if (!(d.mouse & MS_TRACKING)) {
                d.mouse &= static_cast<BYTE>(~(MS_LEFTDOWN | MS_LEFTDOUBLE));
                return 0;
            }
            if (d.captured & 0x04) {
                ReleaseCapture();
                d.captured &= static_cast<BYTE>(~0x04);
            }
            d.state &= static_cast<BYTE>(~DS_DRAGSCROLL);
            if (selecting) {
                beginDraw(d);
                extendToPoint(pt);
                selectionNotice(d);
                endDraw(d);
            }
            annoEventAtPoint(d, pt.x, pt.y, d.mouse & MS_LEFTDOUBLE);
            if (d.mouse & MS_LEFTDOUBLE) {
                DocPos p = posFromPoint(d, pt.x, pt.y);
                layoutLine(d, p);
                WORD code = d.layout[p.entry].code;
                // The point may resolve to the entry just before a graphic, in which case the
                // graphic is taken.
                if (!(code & CODE_GRAPHIC) && p.entry + 1u < d.layout.size() && (d.layout[p.entry + 1].code & CODE_GRAPHIC)) {
                    ++p.entry;
                    code = d.layout[p.entry].code;
                }
                if (code & CODE_GRAPHIC) {
                    // 1128 bytes of graphic record, 4 of position and 8 of frame make 1140.
                    BYTE rec[1140];
                    if (graphicRecord(d, code & 0x7FFF, rec, 1128)) {
                        beginDraw(d);
                        hideSelection(d);
                        endDraw(d);
                        DWORD id = static_cast<DWORD>(MAKELONG(d.layout[p.entry].offset, p.chunk));
                        std::memcpy(rec + 1128, &id, 4);
                        LONG gw = 0, gh = 0;
                        graphicSize(d, code & 0x7FFF, gw, gh);
                        LONG y = 0;
                        lineTop(d, p, y);
                        SHORT frame[4];
                        // The frame is left, top, right, bottom in window pixels. The graphic
                        // stands on the bottom of its line: y 100, line height 60 and graphic
                        // height 50 give bottom 160 and top 110.
                        frame[0] = static_cast<SHORT>(d.layout[p.entry].x + d.clientLeft - d.hpos);
                        frame[2] = static_cast<SHORT>(frame[0] + d.toScreen(gw));
                        frame[3] = static_cast<SHORT>(y + lineHeight(d, p));
                        frame[1] = static_cast<SHORT>(frame[3] - d.toScreen(gh));
                        std::memcpy(rec + 1132, frame, sizeof frame);
                        SendMessage(GetParent(d.de->display), VWM_ACTIVATEGRAPHIC, 0, reinterpret_cast<LPARAM>(rec));
                    }
                }
            }
            d.mouse &= static_cast<BYTE>(~(MS_LEFTDOWN | MS_LEFTDOUBLE | MS_TRACKING));
            return 0;
        }
        case WM_RBUTTONDOWN:
            d.mouse &= static_cast<BYTE>(~MS_RIGHTDOUBLE);
            d.mouse |= MS_RIGHTDOWN;
            return 0;
        case WM_RBUTTONUP:
            d.mouse &= static_cast<BYTE>(~(MS_RIGHTDOWN | MS_RIGHTDOUBLE | MS_IGNORELEFT));
            return 0;
        case WM_RBUTTONDBLCLK:
            d.mouse &= static_cast<BYTE>(~MS_RIGHTDOWN);
            d.mouse |= MS_RIGHTDOUBLE;
            // A right double click outside a left drag blocks left presses until the right button
            // comes up.
            if (!(d.mouse & MS_TRACKING)) d.mouse |= MS_IGNORELEFT;
            return 0;
        default: return 0;
    }
}

}  // namespace doc
