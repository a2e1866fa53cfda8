// Scrolling by lines, pages and the thumbs; the scroll bars; more data; extents, origin and
// band drawing for callers with their own DC.
#include <algorithm>

#include "doc.h"

namespace doc {

namespace {
// The most that a one-line scroll moves, in pixels; a taller line is uncovered in several steps.
constexpr LONG REVEAL = 96;

// A positive amount moves the contents down. Once the distance reaches the window's height nothing
// on screen can be reused, so all of it is repainted.
void scrollOrRepaint(Doc& d, LONG amount) {
    if (amount == 0) return;
    if (amount > -d.clientHeight && amount < d.clientHeight) ScrollWindow(d.de->display, 0, amount, nullptr, nullptr);
    else InvalidateRect(d.de->display, nullptr, TRUE);
}

void repaint(Doc& d) { InvalidateRect(d.de->display, nullptr, TRUE); }

// Makes p the top line, at its start, and repaints, unless it is the top already.
void setTop(Doc& d, const DocPos& p) {
    if (p.chunk == d.top.chunk && p.line == d.top.line && d.topOffset == 0) return;
    // The caret is hidden while the top still matches what is on screen.
    hideCaret(d);
    d.top = p;
    d.topOffset = 0;
    lineStart(d, d.top);
    repaint(d);
    setVThumb(d);
}

void hscrollTo(Doc& d, LONG pos) {
    LONG maxPos = std::max<LONG>(0, d.docWidth - d.clientWidth);
    // For a document 1000 wide in a window of 600 the limit is 400, so a request for 450 ends
    // there.
    pos = std::clamp<LONG>(pos, 0, maxPos);
    LONG delta = pos - d.hpos;
    if (!delta) return;
    hideCaret(d);
    d.hpos = pos;
    if (delta > -d.clientWidth && delta < d.clientWidth) ScrollWindow(d.de->display, -delta, 0, nullptr, nullptr);
    else repaint(d);
    setHThumb(d);
}
}  // namespace

void setVRange(Doc& d) {
    HWND sb = d.de->vscroll;
    // Only a completely read document of one chunk is measured for fitting the window; one still
    // being read may grow.
    if (d.complete && d.lastChunk == 0 && d.chunkCount <= 1) {
        LONG sum = 0;
        DocPos p{};
        WORD n = lineCount(d, 0);
        for (WORD i = 0; i < n; ++i) {
            p.line = i;
            sum += lineHeight(d, p);
        }
        if (sum <= d.clientHeight) {
            EnableWindow(sb, FALSE);
            // With the bar disabled the user couldn't scroll back, so the text is returned to its
            // start.
            if (d.top.line != 0 || d.top.chunk != 0) {
                d.top = DocPos{};
                d.topOffset = 0;
                lineStart(d, d.top);
                repaint(d);
            }
            SetScrollPos(sb, SB_CTL, 0, TRUE);
            return;
        }
    }
    int count = std::max<int>(1, d.chunkCount);
    // Each chunk gets 20 units whatever its height: three chunks give 0 to 59. setVThumb and
    // thumbTo rely on the same scale.
    SetScrollRange(sb, SB_CTL, 0, count * 20 - 1, FALSE);
    EnableWindow(sb, TRUE);
}

void setVThumb(Doc& d) {
    DWORD pos = 20u * (d.top.chunk - d.firstChunk);
    WORD n = lineCount(d, d.top.chunk);
    if (n > 1) pos += (d.top.line * 20u) / (n - 1u);
    SetScrollPos(d.de->vscroll, SB_CTL, static_cast<int>(pos), TRUE);
}

void setHRange(Doc& d) {
    HWND sb = d.de->hscroll;
    if (!sb) return;
    if (d.docWidth < d.clientWidth) {
        EnableWindow(sb, FALSE);
        return;
    }
    SetScrollRange(sb, SB_CTL, 0, d.docWidth - d.clientWidth, FALSE);
    EnableWindow(sb, TRUE);
}

void setHThumb(Doc& d) { SetScrollPos(d.de->hscroll, SB_CTL, d.hpos, TRUE); }

// Sums the line heights from a to b, negative when a lies below b. It gives up with false once the
// sum exceeds the window's height, which keeps long jumps cheap; dist is then only a partial sum,
// and the scroll functions use the window's height instead.
bool pixelDistance(Doc& d, DocPos a, DocPos b, LONG& dist) {
    int sign = 1;
    if (a.chunk > b.chunk || (a.chunk == b.chunk && a.line > b.line)) {
        std::swap(a, b);
        sign = -1;
    }
    LONG sum = 0;
    while ((a.chunk != b.chunk || a.line != b.line)) {
        sum += lineHeight(d, a);
        if (sum > d.clientHeight) {
            dist = sum;
            return false;
        }
        if (!nextLine(d, a)) break;
    }
    dist = sign * sum;
    return true;
}

void scrollUp(Doc& d, int n) {
    if (n <= 0) return;
    if (d.top.chunk == d.firstChunk) {
        bool atFirst = d.top.line == 0;
        if (atFirst) {
            if (d.topOffset == 0) return;
            // On the first line only its hidden part is left to uncover, which the one-line path
            // handles.
            n = 1;
        }
        n = std::min<int>(n, std::max<int>(1, d.top.line));
    }
    hideCaret(d);
    LONG amount = 0;
    if (n == 1) {
        if (d.topOffset > REVEAL) {
            d.topOffset -= REVEAL;
            amount = REVEAL;
        } else {
            DocPos p = d.top;
            if (!prevLine(d, p)) {
                amount = d.topOffset;
                d.topOffset = 0;
            } else {
                // h is everything hidden down to the old top edge. With a previous line of 150 and
                // 20 already hidden, h is 170: the view moves 96 and 74 stay hidden.
                LONG h = lineHeight(d, p) + d.topOffset;
                d.top = p;
                if (h > REVEAL) {
                    d.topOffset = h - REVEAL;
                    amount = REVEAL;
                } else {
                    d.topOffset = 0;
                    amount = h;
                }
            }
        }
    } else {
        DocPos p = d.top;
        backLines(d, p, n);
        LONG dist = 0;
        bool near = pixelDistance(d, p, d.top, dist);
        // The distance has to be taken before d.top changes, and the hidden part of the old top
        // line comes into view as well.
        amount = near ? dist + d.topOffset : d.clientHeight;
        d.top = p;
        d.topOffset = 0;
    }
    scrollOrRepaint(d, amount);
    lineStart(d, d.top);
    setVThumb(d);
    // Paints the uncovered strip at once, now that d.top is final.
    UpdateWindow(d.de->display);
}

void scrollDown(Doc& d, int n) {
    if (n <= 0) return;
    hideCaret(d);
    LONG amount = 0;
    if (n == 1) {
        LONG h = lineHeight(d, d.top);
        // A line of 250 is passed in steps of 96, 96 and 58, the last of which makes the next line
        // the top.
        if (h - d.topOffset > REVEAL) {
            d.topOffset += REVEAL;
            amount = REVEAL;
        } else {
            DocPos p = d.top;
            if (!nextLine(d, p)) return;
            amount = h - d.topOffset;
            d.top = p;
            d.topOffset = 0;
        }
    } else {
        DocPos p = d.top;
        if (!forwardLines(d, p, n)) return;
        LONG dist = 0;
        bool near = pixelDistance(d, d.top, p, dist);
        // The part of the top line already scrolled away must not be counted again.
        amount = near ? dist - d.topOffset : d.clientHeight;
        d.top = p;
        d.topOffset = 0;
    }
    scrollOrRepaint(d, -amount);
    lineStart(d, d.top);
    setVThumb(d);
    UpdateWindow(d.de->display);
}

void pageDown(Doc& d) {
    DocPos p = d.top;
    // Walks down to the line that reaches the window's bottom and makes it the new top, so a line
    // that was cut off is shown whole. With lines of 30 in a window of 100 that is the fourth.
    LONG sum = lineHeight(d, p) - d.topOffset;
    while (sum < d.clientHeight) {
        if (!nextLine(d, p)) break;
        sum += lineHeight(d, p);
    }
    setTop(d, p);
}

void pageUp(Doc& d) {
    DocPos p = d.top;
    // The hidden part of the old top line has to fit on the new page too, so it is counted first.
    LONG sum = d.topOffset;
    for (;;) {
        DocPos q = p;
        if (!prevLine(d, q)) break;
        LONG h = lineHeight(d, q);
        if (sum + h > d.clientHeight) break;
        sum += h;
        p = q;
    }
    setTop(d, p);
}

void goStart(Doc& d) {
    DocPos p{};
    p.chunk = d.firstChunk;
    setTop(d, p);
}

void goEnd(Doc& d) {
    // The real end is known only once the document has been read completely.
    waitComplete(d);
    DocPos p = docEnd(d);
    LONG sum = 0;
    bool atStart = false;
    for (;;) {
        sum += lineHeight(d, p);
        if (sum >= d.clientHeight) break;
        if (!prevLine(d, p)) {
            atStart = true;
            break;
        }
    }
    // The climb stops at the line that fills the window. Going forward two leaves space below the
    // text: with lines of 30 in a window of 100, the climb ends four lines from the end and the
    // last two are shown.
    if (!atStart) forwardLines(d, p, 2);
    setTop(d, p);
}

void thumbTo(Doc& d, WORD pos) {
    int chunk = std::max(0, std::min<int>(d.firstChunk + pos / 20, d.lastChunk));
    WORD n = lineCount(d, chunk);
    hideCaret(d);
    d.top = DocPos{};
    d.top.chunk = static_cast<WORD>(chunk);
    d.top.line = n > 1 ? static_cast<WORD>((n - 1u) * (pos % 20u) / 20u) : 0;
    d.topOffset = 0;
    lineStart(d, d.top);
    repaint(d);
    setVThumb(d);
}

void vscroll(Doc& d, WORD code, WORD pos) {
    switch (code) {
        case SB_LINEUP: scrollUp(d, 1); break;
        case SB_LINEDOWN: scrollDown(d, 1); break;
        case SB_PAGEUP: pageUp(d); break;
        case SB_PAGEDOWN: pageDown(d); break;
        // Only the thumb's final position moves the text; tracking messages fall through to the
        // default.
        case SB_THUMBPOSITION: thumbTo(d, pos); break;
        default: break;
    }
}

void hscroll(Doc& d, WORD code, WORD pos) {
    switch (code) {
        // Line steps are 20 pixels, and hscrollTo trims the last one at either edge.
        case SB_LINELEFT: if (d.hpos > 0) hscrollTo(d, d.hpos - 20); break;
        case SB_LINERIGHT: if (d.hpos < d.docWidth - d.clientWidth) hscrollTo(d, d.hpos + 20); break;
        case SB_PAGELEFT: hscrollTo(d, d.hpos - d.clientWidth); break;
        case SB_PAGERIGHT: hscrollTo(d, d.hpos + d.clientWidth); break;
        case SB_THUMBPOSITION:
            hideCaret(d);
            d.hpos = pos;
            repaint(d);
            setHThumb(d);
            break;
        default: break;
    }
}

void moreData(Doc& d) {
    // The last chunk known so far may have been read only in part, so it is treated as changed
    // along with the new ones.
    int oldLast = std::max(0, d.lastChunk), before = d.lastChunk;
    if (!readSection(d)) return;
    int last = d.lastChunk;
    bool grew = last > before;
    for (int c = oldLast; c <= last && c < int(d.stale.size()); ++c) d.stale[c] = 1;
    // Tables of earlier chunks stay usable; only those from the old last chunk on are dropped.
    if (d.slotA.chunk >= oldLast) d.slotA = LineTable{};
    if (d.slotB.chunk >= oldLast) d.slotB = LineTable{};
    if (d.layoutChunk >= oldLast) d.layoutChunk = d.layoutLine = -1;
    setVRange(d);
    setHRange(d);
    // Text that arrives below the end shown so far is painted.
    if (grew && d.endShown) InvalidateRect(d.de->display, nullptr, TRUE);
}

void getExtent(Doc& d, DWORD* out) {
    if (!out) return;
    waitComplete(d);
    DWORD sum = 0;
    for (int c = d.firstChunk; c <= d.lastChunk; ++c) {
        // The count is ignored; the call is there to have the chunk laid out before its height is
        // read.
        lineCount(d, c);
        sum += static_cast<DWORD>(chunkHeight(d, c));
    }
    out[0] = static_cast<DWORD>(d.docWidth);
    out[1] = sum;
}

// Gives the horizontal position and the height of everything above the start of the top line:
// whole chunks first, then the lines within the top chunk.
void getOrigin(Doc& d, DWORD* out) {
    if (!out) return;
    DWORD sum = 0;
    for (int c = d.firstChunk; c < d.top.chunk; ++c) {
        lineCount(d, c);
        sum += static_cast<DWORD>(chunkHeight(d, c));
    }
    DocPos p = d.top;
    for (WORD l = 0; l < d.top.line; ++l) {
        p.line = l;
        sum += static_cast<DWORD>(lineHeight(d, p));
    }
    out[0] = static_cast<DWORD>(d.hpos);
    out[1] = sum;
}

// Paints the lines between band[1] and band[3], measured in pixels from the document's start, with
// band[0] as the left origin. It skips whole chunks first, so only one chunk has to be searched
// line by line.
void drawBand(Doc& d, const DWORD* band) {
    if (!band || (d.de->headerFlags & DEHF_PASS)) return;
    LONG xOrigin = static_cast<LONG>(band[0]), top = static_cast<LONG>(band[1]), bottom = static_cast<LONG>(band[3]);
    LONG y = 0;
    int c = d.firstChunk;
    for (; c <= d.lastChunk; ++c) {
        lineCount(d, c);
        LONG h = chunkHeight(d, c);
        if (y + h > top) break;
        y += h;
    }
    if (c > d.lastChunk) return;
    DocPos p{};
    p.chunk = static_cast<WORD>(c);
    for (;;) {
        LONG h = lineHeight(d, p);
        // Stops at the first line that reaches below the band's top. With y at 580, a height of 40
        // and a top of 600, that line is painted at -20 and its upper half falls outside the band.
        if (y + h > top) break;
        y += h;
        if (!nextLine(d, p)) return;
    }
    for (;;) {
        if (y >= bottom) break;
        LONG h = lineHeight(d, p);
        paintLine(d, p.chunk, p.line, -xOrigin, y - top, 0, nullptr);
        y += h;
        if (!nextLine(d, p)) break;
    }
}

}  // namespace doc
