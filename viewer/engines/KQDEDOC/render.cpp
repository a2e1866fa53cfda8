// KQDEDOC: clipboard rendering, saving as RTF, search, print passes and annotations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "doc.h"

namespace doc {

namespace {

// The earlier and later of anchor and end, by chunk then byte offset.
ExportRange selectionRange(Doc& d) {
    DocPos a = d.anchor, b = d.end;
    if (b.chunk < a.chunk || (b.chunk == a.chunk && b.offset < a.offset)) std::swap(a, b);
    // The braces fill ExportRange by position: both chunks first, then both offsets.
    return {a.chunk, b.chunk, a.offset, b.offset};
}

// Turns the export's warning bits into one id, with 0xFFFFFFFF for nothing to report. Later tests
// overwrite earlier ones, so 0x04 wins over 0x08, and 0x08 over 0x02: w = 0x06 gives MAKELONG(63,
// 1). A value of exactly 1 counts as no warning.
DWORD warningId(WORD w) {
    DWORD id = 0xFFFFFFFF;
    if (w == 1) return id;
    if (w & 0x02) id = static_cast<DWORD>(MAKELONG(61, 1));
    if (w & 0x08) id = static_cast<DWORD>(MAKELONG(62, 1));
    if (w & 0x04) id = static_cast<DWORD>(MAKELONG(63, 1));
    return id;
}

}  // namespace

// ---- Clipboard ---------------------------------------------------------------------------------

LRESULT renderFormat(Doc& d, DERENDERREC* req) {
    // Without a selection there is nothing to export, so the request is left untouched and 0 comes
    // back.
    if (!req || !(d.state & DS_SELECTION)) return 0;
    if (req->format > 64 || !hasWriter(req->format)) return 0;
    DWORD length = 0;
    HGLOBAL h = exportBlock(d, req->format, selectionRange(d), length);
    req->data = h;
    req->length = length;
    DWORD id = warningId(d.exportWarnings);
    // The caller's warning field is written only when there is a warning; otherwise it keeps its
    // old value.
    if (id != 0xFFFFFFFF) req->warning = id;
    return (d.exportWarnings & 0x02) || !h ? 0 : 1;
}

// Exports the range the caller gives instead of the selection. 15 means the request itself was
// refused; in the other cases the result is 0, and the caller learns the outcome from data, length
// and warning, which are cleared before the format is checked.
LRESULT renderRange(Doc& d, LPARAM lParam) {
    auto* rec = reinterpret_cast<VWRENDERRANGEREC*>(lParam);
    if (!rec) return 15;
    rec->data = nullptr;
    rec->length = 0;
    rec->warning = 0;
    if (rec->format > 0xFFFF || !hasWriter(rec->format)) return 15;
    WORD base = HIWORD(d.basePosition);
    // Undoes vwPosition: the high word holds the chunk plus the base, the low word the byte
    // offset. With base 5, 0x00070010 becomes chunk 2, offset 16.
    auto conv = [&](DWORD v, WORD& chunk, WORD& off) {
        chunk = static_cast<WORD>(HIWORD(v) - base);
        off = LOWORD(v);
    };
    ExportRange r{};
    conv(rec->start, r.first, r.startOffset);
    conv(rec->end, r.last, r.endOffset);
    // Positions past the text read as its end.
    if (d.lastChunk < 0) return 0;
    // The comma joins both assignments under the one condition, so chunk and offset are clamped
    // together.
    if (r.first > d.lastChunk) r.first = static_cast<WORD>(d.lastChunk), r.startOffset = CHCHUNKSIZE;
    if (r.last > d.lastChunk) r.last = static_cast<WORD>(d.lastChunk), r.endOffset = CHCHUNKSIZE;
    DWORD length = 0;
    rec->data = exportBlock(d, rec->format, r, length);
    rec->length = length;
    DWORD id = warningId(d.exportWarnings);
    rec->warning = id == 0xFFFFFFFF ? 0 : id;
    return 0;
}

// Returns 0 once the whole document is on disk and 1 on failure. The RTF is built completely in
// memory first, so a failed export never creates or truncates the target file.
LRESULT saveAsRtf(Doc& d, const char* path) {
    if (!path) return 1;
    // The range below is built from lastChunk, so reading has to be finished before it is looked
    // at.
    waitComplete(d);
    readSection(d);
    if (d.lastChunk < 0) return 1;
    std::string text;
    ExportRange r{static_cast<WORD>(d.firstChunk), static_cast<WORD>(d.lastChunk), 0, CHCHUNKSIZE};
    if (!exportText(d, VWCF_RTF, r, text)) return 1;
    // Written whole or not at all: a failed write removes what was begun.
    HFILE f = _lcreat(path, 0);
    if (f == HFILE_ERROR) return 1;
    bool ok = true;
    for (size_t at = 0; ok && at < text.size();) {
        // The text goes out in pieces of at most 10240 bytes: 25000 bytes are written as 10240,
        // 10240 and 4520. A piece written short ends the loop.
        UINT n = static_cast<UINT>(std::min<size_t>(10240, text.size() - at));
        ok = _lwrite(f, text.data() + at, n) == n;
        at += n;
    }
    // The close stands first in the expression so that it also runs after a failed write; with the
    // operands swapped, the handle would stay open.
    ok = _lclose(f) != HFILE_ERROR && ok;
    if (!ok) std::remove(path);
    return ok ? 0 : 1;
}

// ---- Search --------------------------------------------------------------------------------

size_t chunkPlainText(Doc& d, int chunk, std::vector<BYTE>& text, std::vector<WORD>& offsets, BYTE lineChar) {
    // Flattens a chunk's token stream into plain bytes for searching. The two vectors grow in step
    // through put, so text[i] came from the byte or token at offsets[i], which lets a match be
    // turned back into document offsets.
    text.clear();
    offsets.clear();
    ChunkText t = chunkText(d, chunk);
    if (!t.p) return 0;
    const BYTE* base = t.p;
    const BYTE* end = base + t.end;
    auto put = [&](BYTE c, const BYTE* at) {
        text.push_back(c);
        offsets.push_back(static_cast<WORD>(at - base));
    };
    for (const BYTE* p = base; p < end;) {
        if (*p != 0xFF) {
            // Zero bytes in the stream are dropped, so the only zeros in the result are those
            // added at the end of the text.
            if (*p) put(*p, p);
            ++p;
            continue;
        }
        int n = tokenSize(p, end);
        // A token without a size ends the walk; going on would leave p where it is and loop
        // forever.
        if (!n) break;
        switch (p[1]) {
            case CHTK_CHARX:
                // Bit 4 of the token's flag byte keeps the character out of the searchable text.
                if (!(p[2] & 4)) put(p[3], p);
                break;
            case CHTK_SPECIALCHAR:
                if (p[2] & 4) break;
                switch (p[3]) {
                    case 1: put(9, p); break;
                    case 4: put(12, p); break;
                    case 5: put(lineChar, p); break;
                    case 6: put(32, p); break;
                    case 7: put('-', p); break;
                    default: break;
                }
                break;
            case CHTK_BREAK: put(lineChar, p); break;
            case CHTK_ENDOFTEXT:
                // Two zeros close the text, both mapped to the end token's own offset. They count
                // in the returned size, so a match that reaches the last character still has a
                // following entry to take its end from.
                put(0, p);
                put(0, p);
                return text.size();
            default: break;
        }
        p += n;
    }
    return text.size();
}

// Returns the index of the first match, or -1, also for an empty pattern. memchr jumps to the next
// candidate for the first byte and memcmp checks the rest.
int findInBytes(const BYTE* text, size_t n, const BYTE* pat, size_t m) {
    if (!m || m > n) return -1;
    for (size_t i = 0; i + m <= n; ++i) {
        // The span covers only starts that leave room for the whole pattern: with n = 10, m = 3
        // and i = 0 it is 8 bytes, starts 0 to 7. That keeps memcmp inside the text.
        const void* hit = std::memchr(text + i, pat[0], n - m - i + 1);
        if (!hit) return -1;
        i = static_cast<const BYTE*>(hit) - text;
        if (std::memcmp(text + i, pat, m) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Same contract as findInBytes, but ignoring case: 'a' (0x61) and 'A' (0x41) both reduce to 0x41.
// The mask applies to each byte, not just to letters, so '[' and '{' match too.
int findInBytesFolded(const BYTE* text, size_t n, const BYTE* pat, size_t m) {
    if (!m || m > n) return -1;
    // Bytes compare with bit 0x20 cleared; a 0 byte (the end of the text) matches only itself.
    auto same = [](BYTE a, BYTE b) { return a == b || (a && b && (a & 0xDF) == (b & 0xDF)); };
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && same(text[i + k], pat[k])) ++k;
        if (k == m) return static_cast<int>(i);
    }
    return -1;
}

namespace {

// The hit list of a chunk; false when memory failed.
bool buildHits(Doc& d, int chunk) {
    // The list is kept for one chunk at a time, so repeated searches within a chunk don't scan it
    // again. It depends on the pattern as well, which is why searchStart clears hitsValid.
    if (d.hitsValid && d.hitChunk == chunk) return true;
    d.hitsValid = false;
    try {
        std::vector<BYTE> text;
        std::vector<WORD> map;
        size_t n = chunkPlainText(d, chunk, text, map, 10);
        d.hits.clear();
        d.hitChunk = static_cast<WORD>(chunk);
        d.hitsValid = true;
        // The stored length is capped at the size of the pattern buffer, so the comparison can't
        // read past it.
        size_t m = std::min<size_t>(d.search.length, sizeof d.search.text);
        // A chunk shorter than the pattern leaves a valid, empty list, which callers take as "go
        // on to the next chunk".
        if (n < m || !m) return true;
        const BYTE* pat = reinterpret_cast<const BYTE*>(d.search.text);
        bool folded = d.search.matchCase == 2;
        for (size_t at = 0; at + m <= n;) {
            int v = folded ? findInBytesFolded(text.data() + at, n - at, pat, m) : findInBytes(text.data() + at, n - at, pat, m);
            if (v < 0) break;
            size_t s = at + v, e = s + m;
            // The hit ends where the next text byte begins, which takes in any tokens between
            // them. With map {0, 1, 2, 8}, a match on entries 1 and 2 becomes 1 to 8. A match on
            // the last entry has no successor and ends one past its offset.
            d.hits.push_back({map[s], e < n ? map[e] : static_cast<WORD>(map[n - 1] + 1)});
            // Moving on by one rather than by the pattern's length keeps overlapping matches: "aa"
            // in "aaaa" is found at 0, 1 and 2.
            at = s + 1;
        }
    } catch (const std::bad_alloc&) {
        // push_back can fail after the list was marked valid, so a partial list is thrown away
        // here.
        d.hits.clear();
        d.hitsValid = false;
        return false;
    }
    return true;
}

struct Hit {
    WORD chunk, start, end;
};

// Returns 0 with the hit filled in, 1 when no hit follows, and -1 when memory fails. It starts
// from the selection's end, so after a hit at 10 to 13 one starting at 12 is passed over and one
// at 13 is taken.
int searchForward(Doc& d, Hit& hit) {
    DocPos from = d.end;
    if (!buildHits(d, from.chunk)) return -1;
    for (auto& h : d.hits)
        if (h.first >= from.offset) {
            hit = {from.chunk, h.first, h.second};
            return 0;
        }
    for (int c = nextChunk(d, from.chunk, true); c >= 0; c = nextChunk(d, c, true)) {
        if (!buildHits(d, c)) return -1;
        // Here the chunk lies wholly after the starting point, so its first hit is the nearest
        // one.
        if (!d.hits.empty()) {
            hit = {static_cast<WORD>(c), d.hits.front().first, d.hits.front().second};
            return 0;
        }
    }
    return 1;
}

// Mirror of searchForward with the same results. It starts from the anchor and wants a hit
// strictly before it, so a hit that begins at the anchor is not found again.
int searchBackward(Doc& d, Hit& hit) {
    DocPos from = d.anchor;
    if (!buildHits(d, from.chunk)) return -1;
    for (auto h = d.hits.rbegin(); h != d.hits.rend(); ++h)
        if (h->first < from.offset) {
            hit = {from.chunk, h->first, h->second};
            return 0;
        }
    // The c >= 0 test stops the loop on a negative result from prevChunk, even when firstChunk is
    // 0.
    for (int c = prevChunk(d, from.chunk); c >= static_cast<int>(d.firstChunk) && c >= 0; c = prevChunk(d, c)) {
        if (!buildHits(d, c)) return -1;
        if (!d.hits.empty()) {
            hit = {static_cast<WORD>(c), d.hits.back().first, d.hits.back().second};
            return 0;
        }
    }
    return 1;
}

// Finds the next hit, selects it and brings it into view. A result other than 0 is passed straight
// on and leaves the selection as it was. Any direction but 1 runs backwards here; both callers let
// only 1 and 2 through.
LRESULT runSearch(Doc& d, WORD direction) {
    Hit hit{};
    int r = direction == 1 ? searchForward(d, hit) : searchBackward(d, hit);
    if (r != 0) return r;
    if (d.de->beginDraw) d.de->beginDraw(d.de);
    DocPos a{}, b{};
    a.chunk = b.chunk = hit.chunk;
    a.offset = hit.start;
    b.offset = hit.end;
    normalise(d, a);
    normalise(d, b);
    // Both ends can normalise to the same position; stepping the start back one character keeps
    // the selection from being empty.
    if (comparePos(d, a, b) == 0) prevCharPos(d, a);
    selectRange(d, a, b);
    scrollIntoView(d, d.anchor, 0);
    if (d.de->endDraw) d.de->endDraw(d.de);
    return 0;
}

}  // namespace

// Stores the request for searchNext and runs the first search. The old hits go first, because they
// belong to the previous pattern.
LRESULT searchStart(Doc& d, const VWSEARCHREC* rec) {
    if (!rec || !rec->length) return -1;
    d.hits.clear();
    d.hitsValid = false;
    d.search = *rec;
    // A start value of 1 collapses the selection to the document's start, which is where runSearch
    // then begins; otherwise the search goes from the current selection.
    if (rec->start == 1) {
        DocPos s = docStart(d);
        selectRange(d, s, s);
        scrollIntoView(d, s, 0);
    }
    if (rec->direction != 1 && rec->direction != 2) return -1;
    return runSearch(d, rec->direction);
}

LRESULT searchNext(Doc& d, WPARAM direction) {
    // hitsValid doubles as the sign that a search is under way. It stays set when nothing was
    // found, so the user can still turn round and search the other way.
    if (!d.hitsValid) return -1;
    // Direction 0 repeats the one given to searchStart.
    WORD dir = direction == 0 ? d.search.direction : static_cast<WORD>(direction);
    if (dir != 1 && dir != 2) return -1;
    return runSearch(d, dir);
}

// ---- Print passes ---------------------------------------------------------------------------

namespace {
// Progress of a print job, carried from page to page in the caller's passBlock. nextChunk 0xFFFF
// means nothing is left to print; endChunk 0xFFFF means there is no end position because the whole
// document is printed.
struct PassBlock {
    WORD nextChunk, nextOffset;
    WORD endChunk, endOffset;
    WORD pageBreak;  // a page break ended the last page
};
// Guards the memcpy into the caller's block against a struct that grows; the five WORDs take 10
// bytes.
static_assert(sizeof(PassBlock) <= 16);

// The screen's layout state, kept while a page is laid out for the printer.
struct Saved {
    // save() fills these fields by position, so a new one needs its matching place there and a
    // swap in exchange().
    LONG formatDpi, outputDpi, leftLimit, rightLimit, docWidth;
    DWORD mode;
    WORD fontDevice;
    BYTE more;
    DocPos anchor, end;
    LineTable a, b;
    std::map<std::pair<int, WORD>, LineTable> cells;
    std::vector<WORD> lineCounts;
    std::vector<BYTE> stale;
    std::vector<LONG> heights;
    int layoutChunk, layoutLine;
    LONG pageLeft, pageTop, pageRight, pageBottom;
};

// Swaps the layout state with the one kept: the same call saves and restores.
void exchange(Doc& d, Saved& s) {
    std::swap(d.formatDpi, s.formatDpi);
    std::swap(d.outputDpi, s.outputDpi);
    std::swap(d.leftLimit, s.leftLimit);
    std::swap(d.rightLimit, s.rightLimit);
    std::swap(d.docWidth, s.docWidth);
    std::swap(d.mode, s.mode);
    std::swap(d.fontDevice, s.fontDevice);
    std::swap(d.more, s.more);
    std::swap(d.anchor, s.anchor);
    std::swap(d.end, s.end);
    std::swap(d.slotA, s.a);
    std::swap(d.slotB, s.b);
    std::swap(d.cells, s.cells);
    std::swap(d.lineCounts, s.lineCounts);
    std::swap(d.stale, s.stale);
    std::swap(d.chunkHeights, s.heights);
    std::swap(d.layoutChunk, s.layoutChunk);
    std::swap(d.layoutLine, s.layoutLine);
    std::swap(d.pageLeft, s.pageLeft);
    std::swap(d.pageTop, s.pageTop);
    std::swap(d.pageRight, s.pageRight);
    std::swap(d.pageBottom, s.pageBottom);
}

// Keeps the screen's layout and starts the page's from the same values with no line tables.
void save(Doc& d, Saved& s) {
    // The vectors are copied so that the page starts with entries for each chunk, while the line
    // tables start empty and the cached line layout starts at -1, as none.
    s = Saved{d.formatDpi, d.outputDpi, d.leftLimit, d.rightLimit, d.docWidth, d.mode, d.fontDevice, d.more,
              d.anchor, d.end, {}, {}, {}, d.lineCounts, d.stale, d.chunkHeights, -1, -1,
              d.pageLeft, d.pageTop, d.pageRight, d.pageBottom};
    exchange(d, s);
    // The copied counts and heights were measured for the screen, so all chunks are marked stale
    // for the page's layout.
    std::fill(d.stale.begin(), d.stale.end(), 1);
}

// Gives a table cut by the page end, or by the end of a printed selection, its closing rule.
void paintTableEnd(Doc& d, const Line& line, LONG y, WORD after) {
    if (!(line.flags & LF_ROW)) return;
    // With after 0 the line is the first that did not fit, so the row above it was painted last;
    // with after 1 the line itself was. For row 4 that compares rows 3 and 4, or rows 4 and 5. Row
    // 0 with after 0 has no row above it to close.
    if (line.row + after < 1) return;
    RowFormat first = findTableRow(d, line.table, static_cast<WORD>(line.row + after - 1));
    // After the table's last row there is nothing to add, since the table wasn't cut.
    if (!first.rec || first.lastRow) return;
    RowFormat second = findTableRow(d, line.table, static_cast<WORD>(line.row + after));
    if (!second.rec) return;
    paintTableRule(d, d.de->drawInfo->outputDC, 0, y, 1, second);
}
}  // namespace

// Draws nothing; it only seeds the block that drawPage advances. A selection from chunk 2, offset
// 30 to chunk 4, offset 5 is stored as next 2/30 and end 4/5.
LRESULT passBegin(Doc& d, DEPASSREC* rec) {
    if (!rec || !rec->passBlock) return 1;
    PassBlock b{};
    if (rec->whole) {
        b.nextChunk = d.firstChunk;
        b.nextOffset = 0;
        b.endChunk = b.endOffset = 0xFFFF;
    } else {
        ExportRange r = selectionRange(d);
        b.nextChunk = r.first;
        b.nextOffset = r.startOffset;
        b.endChunk = r.last;
        b.endOffset = r.endOffset;
    }
    std::memcpy(rec->passBlock, &b, sizeof b);
    return 1;
}

// Paints one page from the stored position and returns 1 while more pages follow, 0 after the last
// one or when it can't draw.
LRESULT drawPage(Doc& d, DEPASSREC* rec) {
    if (!rec || !rec->passBlock || !d.de->drawInfo || !d.de->drawInfo->outputDC) return 0;
    PassBlock b;
    std::memcpy(&b, rec->passBlock, sizeof b);
    if (d.lastChunk < 0 || b.nextChunk == 0xFFFF) return 0;
    Saved s;
    // From here to the matching exchange() the document holds the printer's layout. An early
    // return in between would leave the screen working with page measurements.
    save(d, s);
    LONG dpi = rec->dpi ? static_cast<LONG>(rec->dpi) : 96;
    d.formatDpi = d.outputDpi = dpi;
    d.fontDevice = 1;
    // The body's edges are read as signed 16-bit values, so 0xFFF0 means -16.
    d.pageTop = static_cast<SHORT>(rec->bodyTop);
    d.pageLeft = static_cast<SHORT>(rec->bodyLeft);
    d.pageBottom = static_cast<SHORT>(rec->bodyBottom);
    d.pageRight = static_cast<SHORT>(rec->bodyRight);
    d.leftLimit = d.pageLeft;
    d.rightLimit = d.pageRight;
    d.mode = 3;
    d.more |= DM_PRINTING;
    DocPos p{};
    p.chunk = b.nextChunk;
    p.offset = b.nextOffset;
    // Positions are turned into lines only now, after resolution and limits are set, because the
    // page breaks lines differently from the screen.
    normalise(d, p);
    DocPos endPos{};
    bool selection = b.endChunk != 0xFFFF;
    if (selection) {
        endPos.chunk = b.endChunk;
        endPos.offset = b.endOffset;
        normalise(d, endPos);
    }
    LONG y = d.pageTop;
    WORD flags = 1 | 2;
    bool finished = false, brk = false;
    if (!lineCount(d, p.chunk)) finished = true;
    while (!finished) {
        Line line = lineAt(d, p);
        LONG ly = y;
        // A line with LF_YABS is placed from the top of the page, one with LF_YREL from the
        // running position; others simply follow the line before.
        if (line.flags & LF_YABS) ly = d.pageTop + d.toScreen(line.y);
        else if (line.flags & LF_YREL) ly = y + d.toScreen(line.y);
        LONG h = d.toScreen(line.height);
        // A line must end above the bottom edge: with pageBottom 1000, one at 950 that is 50 high
        // moves to the next page. A line at the very top is painted however tall it is, otherwise
        // the job would never get past it.
        if ((ly + h >= d.pageBottom && ly != d.pageTop) || brk) {
            if (!brk) paintTableEnd(d, line, ly, 0);
            b.nextChunk = p.chunk;
            // The line is remembered by its start offset, not its number, since the next page lays
            // the text out again and looks the position up anew.
            b.nextOffset = lineAt(d, p).start;
            break;
        }
        paintLine(d, p.chunk, p.line, 0, ly, flags, nullptr);
        // Flag 2 goes only to the first line painted on each page.
        flags &= static_cast<WORD>(~2);
        // The break takes effect on the next turn of the loop, so one on the document's last line
        // adds no empty page. Table rows are exempt.
        brk = !(line.flags & LF_ROW) && (line.flags & LF_PAGEBREAK);
        y = ly + h;
        // The selection's end is checked by line, so its last line is printed whole.
        if (selection && p.chunk == endPos.chunk && p.line == endPos.line) {
            paintTableEnd(d, line, y, 1);
            finished = true;
            break;
        }
        if (!nextLine(d, p)) {
            finished = true;
            break;
        }
    }
    // The next drawPage call sees this mark and returns 0 at once.
    if (finished) b.nextChunk = 0xFFFF;
    b.pageBreak = 0;
    std::memcpy(rec->passBlock, &b, sizeof b);
    rec->drawn[0] = static_cast<SHORT>(rec->bodyTop);
    rec->drawn[1] = static_cast<SHORT>(rec->bodyLeft);
    rec->drawn[2] = y;
    rec->drawn[3] = static_cast<SHORT>(rec->bodyRight);
    exchange(d, s);
    d.more &= static_cast<BYTE>(~DM_PRINTING);
    return finished ? 0 : 1;
}

// ---- Annotations --------------------------------------------------------------------------------

DWORD vwPosition(Doc& d, const DocPos& p) {
    // The low word is the offset and the high word the chunk plus the base: chunk 2, offset 16
    // with base 5 gives 0x00070010.
    return static_cast<DWORD>(MAKELONG(p.offset, static_cast<WORD>(p.chunk + HIWORD(d.basePosition))));
}

// Opens a track at p with no current or next annotation (0xFFFF). A nonzero answer from the host
// turns annotations on; a zero one does not turn them off.
void startAnnoTrack(Doc& d, const DocPos& p, VWANNOTRACK& t) {
    std::memset(&t, 0, sizeof t);
    t.current = t.next = 0xFFFF;
    if (d.de->startAnnoTrack && d.de->startAnnoTrack(d.de, vwPosition(d, p), &t)) d.annotations = true;
}

WORD trackAnno(Doc& d, const DocPos& p, VWANNOTRACK& t) {
    return d.de->trackAnno ? d.de->trackAnno(d.de, vwPosition(d, p), &t) : 0;
}

void endAnnoTrack(Doc& d, VWANNOTRACK& t) {
    if (d.de->endAnnoTrack) d.de->endAnnoTrack(d.de, &t);
}

// Ties a track to the object's lifetime. Without annotations no track is opened, on keeps its
// initial value, and the destructor closes only what was started here.
AnnoWalk::AnnoWalk(Doc& doc, int c, WORD start) : d(doc), chunk(c) {
    if (!d.annotations) return;
    DocPos p{};
    p.chunk = static_cast<WORD>(chunk);
    p.offset = start;
    startAnnoTrack(d, p, track);
    on = d.annotations;
}

AnnoWalk::~AnnoWalk() {
    if (on) endAnnoTrack(d, track);
}

WORD AnnoWalk::at(WORD offset) {
    if (!on) return 0;
    DocPos p{};
    p.chunk = static_cast<WORD>(chunk);
    p.offset = offset;
    WORD bits = trackAnno(d, p, track);
    // The hidden state changes only when the host reports bit 1; between such reports it carries
    // over to the following offsets.
    if (bits & 1) hidden = track.inEvents != 0;
    return bits;
}

LONG markWidth(Doc& d) {
    if (!(d.more & DM_PRINTING)) return MARK_SIZE;
    // While laying out for the printer a mark keeps the size of the screen's icon: its
    // twips taken to the formatting resolution.
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    // 46080 / 96 is 480 twips, a third of an inch; at 120 dpi it is 384. The fallback to 96 also
    // avoids a division by zero.
    return d.px(46080 / (dpi > 0 ? dpi : 96));
}

// Looks for the numbered icon in the module that owns the display's parent window, and falls back
// to this engine's icon 1 when the value is 0, there is no parent or the icon isn't found.
HICON markIcon(Doc& d, WORD value) {
    HWND view = d.de->display ? GetParent(d.de->display) : nullptr;
    auto host = view ? reinterpret_cast<HINSTANCE>(GetWindowLongPtr(view, GWLP_HINSTANCE)) : nullptr;
    HICON icon = value && host ? LoadIcon(host, MAKEINTRESOURCE(value)) : nullptr;
    return icon ? icon : LoadIcon(GetModuleHandle("KQDEDOC"), MAKEINTRESOURCE(1));
}

LRESULT addAnnotation(Doc& d, WPARAM type, LPARAM lParam) {
    const auto* rec = reinterpret_cast<const VWANNOREC*>(lParam);
    if (!rec) return 0;
    d.annotations = true;
    // These kinds alter how lines are laid out; for the others, repainting the marked lines is
    // enough.
    bool layoutChanges = type == 2 || type == 3 || (type == 1 && (rec->highlight & 0x40000000));
    WORD base = HIWORD(d.basePosition);
    // Kept as int so that a position before the base gives a negative chunk instead of wrapping.
    int sChunk = static_cast<int>(HIWORD(rec->start)) - base, eChunk = static_cast<int>(HIWORD(rec->end)) - base;
    if (eChunk < d.top.chunk) return 0;
    bool shown = false;
    for (int c : {sChunk, eChunk})
        if ((d.slotA.chunk == c && d.slotA.kind == 0) || (d.slotB.chunk == c && d.slotB.kind == 0)) shown = true;
    if (!shown) return 0;
    // Find where the repaint starts and ends among the lines shown.
    DocPos p = d.top;
    LONG y = -d.topOffset, top = -1, bottom = -1;
    bool more = lineCount(d, p.chunk) != 0;
    LONG paraTop = y;
    while (more && y < d.clientHeight) {
        const Line& line = lineAt(d, p);
        if (line.flags & LF_FIRST) paraTop = y;
        LONG h = lineHeight(d, p);
        int cmpStart = p.chunk < sChunk ? -1 : p.chunk > sChunk ? 1 : 0;
        DocPos next = p;
        bool hasNext = nextLine(d, next);
        // A line holds the start when the next one begins after it, or when it is the chunk's
        // last. The end test uses >= because the end is exclusive: with lines at 0, 40 and 80, a
        // start of 40 falls in the second line, an end of 40 in the first.
        bool startHere = cmpStart > 0 || (cmpStart == 0 && (!hasNext || next.chunk != p.chunk || next.offset > LOWORD(rec->start)));
        // A change of layout can rewrap the whole paragraph, so the repaint then starts at its
        // first line.
        if (top < 0 && startHere) top = layoutChanges ? paraTop : y;
        int cmpEnd = p.chunk < eChunk ? -1 : p.chunk > eChunk ? 1 : 0;
        bool endHere = cmpEnd > 0 || (cmpEnd == 0 && (!hasNext || next.chunk != p.chunk || next.offset >= LOWORD(rec->end)));
        if (top >= 0 && endHere) {
            bottom = y + h;
            break;
        }
        y += h;
        p = next;
        more = hasNext;
    }
    if (top < 0) return 0;
    // Changed line heights shift everything below, so the repaint runs to the window's bottom.
    if (bottom < 0 || layoutChanges) bottom = d.clientHeight;
    // The old layout is dropped only after the loop above has measured with it.
    invalidateAll(d);
    renormalise(d);
    RECT rc{0, top, d.clientWidth, bottom};
    InvalidateRect(d.de->display, &rc, TRUE);
    return 0;
}

// Annotations are switched off before the layout is rebuilt, so that AnnoWalk opens no track for
// the new lines.
LRESULT clearAnnotations(Doc& d) {
    d.annotations = false;
    invalidateAll(d);
    renormalise(d);
    InvalidateRect(d.de->display, nullptr, TRUE);
    return 0;
}

void annoEventAtPoint(Doc& d, LONG x, LONG y, bool dbl) {
    if (!d.annotations || !d.de->annoEvent) return;
    DocPos p = posFromPoint(d, x, y);
    layoutLine(d, p);
    if (d.layout.empty()) return;
    size_t i = 0;
    while (i < d.layout.size() && d.layout[i].x < x + d.hpos) ++i;
    // Takes the last entry that begins left of the point, or the first if none does. For entries
    // at 0, 40 and 90, a document x of 60 stops the loop at 2 and picks 1.
    i = i ? i - 1 : 0;
    SHORT index = d.layout[i].anno;
    if (index == -1) return;
    DocPos at = p;
    at.offset = d.layout[i].offset;
    DWORD pos = vwPosition(d, at);
    d.de->annoEvent(d.de, dbl ? 2 : 1, static_cast<WORD>(index), &pos);
}

// Tells the host which annotation the caret is in, using the selection's moving end when there is
// one.
void reportCaret(Doc& d) {
    if (!d.annotations || !d.de->annoEvent) return;
    DocPos p = (d.state & DS_SELECTION) ? d.end : d.anchor;
    layoutLine(d, p);
    SHORT index = -1;
    if (p.entry < d.layout.size()) index = d.layout[p.entry].anno;
    // An index of -1 is sent once, when the caret leaves an annotation. It is stored as 0xFFFF, so
    // further moves outside annotations stay silent.
    if (index == -1 && d.lastAnno == 0xFFFF) return;
    DWORD pos = vwPosition(d, p);
    d.de->annoEvent(d.de, 16, static_cast<WORD>(index), &pos);
    d.lastAnno = static_cast<WORD>(index);
}

}  // namespace doc
