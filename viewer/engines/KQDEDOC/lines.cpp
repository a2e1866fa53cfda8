// Chunks, the two-slot line table cache, line counts and heights, walking lines, the laid-out
// current line and table row lookup.
#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "doc.h"

namespace doc {

namespace {

// Graphic record fields the engine reads: +12 height, +16 width (twips), four borders of
// 8 bytes from +36 (left, right, top, bottom), each +0 width in twips.
constexpr size_t GR_HEIGHT = 12, GR_WIDTH = 16, GR_BORDERS = 36;
}  // namespace

// Returns a pointer to one static copy, which the next call overwrites, so callers must finish
// with one entry before asking for another. Null means that the section could not be locked, the
// index lies outside 0..lastChunk, or the table block is too short for it: chunk 3 needs room for
// four entries.
const CHCHUNKINFO* chunkInfo(Doc& d, int chunk) {
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
    if (!si) return nullptr;
    static CHCHUNKINFO copy;
    bool ok = false;
    if (si->chunkTable && chunk >= 0 && chunk <= si->lastChunk) {
        const CHCHUNKINFO* t = static_cast<const CHCHUNKINFO*>(GlobalLock(si->chunkTable));
        if (t && (chunk + 1) * sizeof(CHCHUNKINFO) <= GlobalSize(si->chunkTable)) {
            copy = t[chunk];
            ok = true;
        }
        GlobalUnlock(si->chunkTable);
    }
    _CHUNLOCKSECTIONINFO();
    return ok ? &copy : nullptr;
}

// The end offset starts as the smaller of the block's size and CHCHUNKSIZE. If the lock fails, end
// is 0 and p null, which buildLines takes as a chunk without lines.
ChunkText chunkText(Doc& d, int chunk) {
    ChunkText t;
    t.handle = _CHGETCHUNK(d.section(), static_cast<WORD>(chunk), d.fa());
    if (!t.handle) return t;
    t.p = static_cast<const BYTE*>(GlobalLock(t.handle));
    size_t size = GlobalSize(t.handle);
    GlobalUnlock(t.handle);
    const CHCHUNKINFO* ci = chunkInfo(d, chunk);
    size_t end = std::min<size_t>(size, CHCHUNKSIZE);
    // The recorded length may only narrow the end: used = 100 in a larger block gives 102, while a
    // value beyond the block is ignored.
    if (ci && ci->text.used + 2u <= end) end = ci->text.used + 2u;
    t.end = static_cast<WORD>(t.p ? end : 0);
    return t;
}

// Gives the next chunk ready for layout, or -1. With `wait`, the callback gets one chance to read
// more; it can move d.lastChunk, so that is compared again afterwards. For example, with chunk 4
// last, a read that brings it to 6 returns 5.
int nextChunk(Doc& d, int chunk, bool wait) {
    if (chunk < d.lastChunk) return chunk + 1;
    if (wait && !d.complete && !d.de->stopReading && d.de->readMeAhead) {
        int before = d.lastChunk;
        d.de->readMeAhead(d.de);
        if (d.lastChunk > before && chunk < d.lastChunk) return chunk + 1;
    }
    return -1;
}

bool readSection(Doc& d) {
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
    if (!si) return false;
    d.chunkTable = si->chunkTable;
    d.fontTable = si->fontTable;
    d.fontCount = si->fontCount;
    int last = si->lastChunk;
    bool done = si->flags & CHSF_COMPLETE;
    // Unlocked before chunkInfo, which takes the section lock itself.
    _CHUNLOCKSECTIONINFO();
    const CHCHUNKINFO* ci = chunkInfo(d, last);
    // A last chunk still being filled is left out. If it is chunk 0, `last` becomes -1, the state
    // in which normalise finds nothing to lay out.
    if (!ci || !(ci->flags & CHCF_COMPLETE)) --last;
    // A chunk once laid out stays: the last complete chunk never moves back.
    d.lastChunk = std::max(d.lastChunk, last);
    if (done) d.complete = true;
    d.chunkCount = _CHTOTALCHUNKS(d.section(), d.fa());
    // New entries start as stale, so lineCount measures them when first asked.
    if (d.lineCounts.size() < size_t(d.lastChunk + 1)) {
        d.lineCounts.resize(d.lastChunk + 1, 0);
        d.stale.resize(d.lastChunk + 1, 1);
    }
    return true;
}

int prevChunk(Doc&, int chunk) { return chunk > 0 ? chunk - 1 : -1; }
int chunkOrder(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

VWFONTSPEC layoutFont(Doc& d) {
    VWFONTSPEC spec{};
    WORD id = d.mode == 3 ? VWOPT_PRINTFONT : VWOPT_DISPLAYFONT;
    if (!d.de->getOption || !d.de->getOption(d.de, static_cast<DWORD>(MAKELONG(id, 5)), 0, &spec) || !spec.size) {
        // A failed call may have written part of the struct, so it is cleared before the fallback
        // is filled in.
        spec = VWFONTSPEC{};
        std::strcpy(spec.face, "Arial");
        spec.size = 20;
    }
    return spec;
}

// Grows the array in steps of ten: chunk 23 makes it 30 entries long. The new entries are 0, the
// same answer chunkHeight gives for an index outside the array, so 0 can also mean not measured
// yet.
void setChunkHeight(Doc& d, int chunk, LONG h) {
    if (chunk < 0) return;
    if (static_cast<size_t>(chunk) >= d.chunkHeights.size()) d.chunkHeights.resize((chunk / 10 + 1) * 10, 0);
    d.chunkHeights[chunk] = h;
}

LONG chunkHeight(Doc& d, int chunk) {
    return chunk >= 0 && static_cast<size_t>(chunk) < d.chunkHeights.size() ? d.chunkHeights[chunk] : 0;
}

namespace {

// False for chunk 0, for a chunk chunkInfo can't supply and for one that starts inside a table. In
// these cases layout takes no state from the chunk before.
bool beginsInParagraph(Doc& d, int chunk) {
    const CHCHUNKINFO* ci = chunk > 0 ? chunkInfo(d, chunk) : nullptr;
    return ci && (ci->flags2 & CHCF2_CONTINUES) && !(ci->flags2 & CHCF2_INTABLE);
}

// The state the previous chunk's cut line hands to `chunk`, laying out the chunks of the
// paragraph before it that have not been yet; null when the chunk starts afresh.
const Carry* carryInto(Doc& d, int chunk) {
    if (!beginsInParagraph(d, chunk)) return nullptr;
    // A carry is filed under the chunk whose last line was cut, hence chunk - 1.
    auto found = d.carries.find(chunk - 1);
    if (found != d.carries.end()) return &found->second;
    // Back to the paragraph's first chunk or the last one whose state is known, then forward.
    int from = chunk - 1;
    while (from > 0 && beginsInParagraph(d, from) && !d.carries.count(from - 1)) --from;
    // Called for the side effect: without a CellState, buildLines files the carry of each chunk
    // that ends in a cut line, and the next round picks it up. Going forward lets each chunk start
    // from the state just produced.
    for (int c = from; c < chunk; ++c) buildLines(d, c, nullptr, nullptr, nullptr);
    found = d.carries.find(chunk - 1);
    return found != d.carries.end() ? &found->second : nullptr;
}

}  // namespace

// Lays out a whole chunk when cs is null, or one table cell starting from the state in cs. Without
// a table it only measures, keeping no lines or runs. The outer loop takes paragraphs and the
// inner one lines. A whole-chunk pass also records the chunk's height and its carry, even when
// only the count was wanted.
WORD buildLines(Doc& d, int chunk, CellState* cs, LineTable* table, LONG* total) {
    const Carry* carry = cs ? nullptr : carryInto(d, chunk);
    // Copied, so that ls.cont stays valid whatever happens to d.carries while the lines are built.
    Carry carried = carry ? *carry : Carry{};
    LineState ls;
    ls.text = chunkText(d, chunk);
    ls.chunk = chunk;
    Line cur;
    if (cs) {
        ls.para = cs->para;
        cur = cs->next;
        ls.table = cs->table;
        ls.row = cs->row;
        ls.cell = cs->cell;
        ls.inTable = true;
        ls.inCell = true;
    } else {
        ls.para = defaultParaState();
        cur.font = layoutFont(d);
        cur.start = 0;
        const CHCHUNKINFO* ci = chunkInfo(d, chunk);
        // A chunk that begins in a table starts from the table, row and cell counters stored with
        // it, because the rows and cells before it lie in earlier chunks.
        if (ci && (ci->flags2 & CHCF2_INTABLE)) {
            ls.inTable = true;
            ls.table = ci->text.tables & 0xFFFF;
            ls.row = ci->text.rowsEnded;
            ls.cell = ci->text.cellsEnded;
        }
        if (carry) {
            ls.para = carried.para;
            cur.font = carried.font;
            cur.flags = static_cast<WORD>(LF_CONT | (carried.first ? LF_FIRST : 0));
            ls.cont = &carried;
        }
        // This lookup overwrites chunkInfo's static copy, so `ci` above must not be used after it.
        ls.goesOn = !ls.inTable && beginsInParagraph(d, chunk + 1);
    }
    if (table) {
        table->paras.clear();
        table->lines.clear();
        table->runs.clear();
    }
    std::vector<Run> scratch;
    int64_t sum = 0;
    DWORD n = 0;
    bool stop = !ls.text.p;
    // The limit keeps the count inside the WORD that is returned.
    while (!stop && n < 0xFFF0) {
        ls.brk = 0;
        if (ls.cont) {
            // The chunk goes on with the cut line's paragraph: no paragraph start to read.
        } else if (!scanParagraphStart(d, ls, cur)) {
            cur.start = ls.text.end;
            break;
        }
        WORD paraIndex = 0;
        if (table) {
            // Neighbouring paragraphs with equal state share one entry: three alike followed by a
            // different one give two entries, and their lines carry the indexes 0, 0, 0 and 1.
            if (table->paras.empty() || !sameParaState(table->paras.back(), ls.para)) table->paras.push_back(ls.para);
            paraIndex = static_cast<WORD>(table->paras.size() - 1);
        }
        bool more;
        do {
            Line line = cur;
            std::vector<Run>* runs = table ? &table->runs : &scratch;
            // Taken before buildLine appends its runs, so the growth is this line's share: 5 runs
            // before and 8 after give firstRun 5 and runCount 3.
            line.firstRun = static_cast<DWORD>(runs->size());
            more = buildLine(d, ls, line, runs);
            // The carry applies to the chunk's first line only; later paragraphs are scanned
            // normally.
            ls.cont = nullptr;
            line.runCount = static_cast<DWORD>(runs->size()) - line.firstRun;
            line.para = paraIndex;
            sum += line.height;
            ++n;
            if (table) table->lines.push_back(line);
            scratch.clear();
            cur = ls.next;
            if (line.flags & LF_CUT) {
                // The next chunk goes on with this line.
                stop = true;
                break;
            }
            if (cur.start <= line.start) {
                // No progress: a damaged stream; the chunk ends here.
                stop = true;
                break;
            }
        } while (more && n < 0xFFF0);
        // Without this stop a cell's layout would run on into the text of the next cell.
        if (cs && (ls.brk == CHBREAK_TABLECELL || ls.brk == CHBREAK_TABLEROW || ls.brk == CHBREAK_EOF)) break;
    }
    if (cs) {
        // Handed back so the caller can go on from where this cell ended.
        cs->para = ls.para;
        cs->next = cur;
        cs->table = ls.table;
        cs->row = ls.row;
        cs->cell = ls.cell;
        cs->brk = ls.brk;
        // The sum is kept in 64 bits and cut to the limit only here, so adding many tall lines
        // can't overflow a LONG.
        cs->height = static_cast<LONG>(std::min<int64_t>(sum, Doc::PX_LIMIT));
    } else {
        setChunkHeight(d, chunk, static_cast<LONG>(std::min<int64_t>(sum, 0x7FFFFFFF)));
        // A chunk that no longer ends in a cut line must lose its old carry, or carryInto would
        // pass outdated state to the next chunk.
        if (ls.cut) d.carries[chunk] = ls.carry;
        else d.carries.erase(chunk);
    }
    if (total) *total = static_cast<LONG>(std::min<int64_t>(sum, 0x7FFFFFFF));
    setHRange(d);
    return static_cast<WORD>(n);
}

// Slot A holds the table used last and slot B the one before. With chunk 7 in A, asking for 8
// moves 7 to B, and asking for 7 again only swaps them. The returned reference is to slot A
// itself, so a later request for another chunk changes what it shows.
LineTable& lineTable(Doc& d, int chunk) {
    if (d.slotA.chunk == chunk && d.slotA.kind == 0) return d.slotA;
    if (chunk < 0 || chunk > d.lastChunk) {
        // Reset on each call, since the caller gets a writable reference to it.
        static LineTable none;
        none = LineTable{};
        return none;
    }
    if (d.slotB.chunk == chunk && d.slotB.kind == 0) {
        std::swap(d.slotA, d.slotB);
        return d.slotA;
    }
    d.slotB = std::move(d.slotA);
    d.slotA = LineTable{};
    d.slotA.chunk = chunk;
    d.slotA.kind = 0;
    WORD n = buildLines(d, chunk, nullptr, &d.slotA, nullptr);
    if (static_cast<size_t>(chunk) >= d.lineCounts.size()) {
        d.lineCounts.resize(chunk + 1, 0);
        d.stale.resize(chunk + 1, 1);
    }
    d.lineCounts[chunk] = n;
    d.stale[chunk] = 0;
    return d.slotA;
}

// Cell layouts are kept by chunk and cell key. On a hit buildLines does not run, so cs keeps the
// values it came in with.
LineTable& cellTable(Doc& d, int chunk, CellState& cs) {
    auto key = std::make_pair(chunk, cs.cellKey);
    auto it = d.cells.find(key);
    if (it != d.cells.end()) return it->second;
    // Empties the whole map at once, which ends references returned earlier. It comes before the
    // insertion so that the new entry survives.
    if (d.cells.size() > 512) d.cells.clear();
    LineTable& t = d.cells[key];
    t.chunk = chunk;
    t.cellKey = cs.cellKey;
    t.kind = 1;
    buildLines(d, chunk, &cs, &t, nullptr);
    return t;
}

// Takes the cheapest source first: a count that is not stale, then a cached table, then a
// measuring pass that builds no table and leaves both slots alone.
WORD lineCount(Doc& d, int chunk) {
    if (chunk < 0 || chunk > d.lastChunk) return 0;
    if (static_cast<size_t>(chunk) < d.lineCounts.size() && !d.stale[chunk]) return d.lineCounts[chunk];
    if (d.slotA.chunk == chunk) return static_cast<WORD>(d.slotA.lines.size());
    if (d.slotB.chunk == chunk) return static_cast<WORD>(d.slotB.lines.size());
    WORD n = buildLines(d, chunk, nullptr, nullptr, nullptr);
    if (static_cast<size_t>(chunk) >= d.lineCounts.size()) {
        d.lineCounts.resize(chunk + 1, 0);
        d.stale.resize(chunk + 1, 1);
    }
    d.lineCounts[chunk] = n;
    d.stale[chunk] = 0;
    return n;
}

// The reference points into slot A or to a static empty line, so it holds only until another
// chunk's table is requested. A line number past the end gives the empty line.
const Line& lineAt(Doc& d, const DocPos& p) {
    static Line empty;
    LineTable& t = lineTable(d, p.chunk);
    if (p.line < t.lines.size()) return t.lines[p.line];
    empty = Line{};
    return empty;
}

LONG lineHeight(Doc& d, const DocPos& p) { return d.toScreen(lineAt(d, p).height); }

// Needed when something the layout depends on changes. The slots have to go together with the
// stale marks, because lineTable would otherwise still serve the old lines. Chunk heights keep
// their old values until each chunk is built again.
void invalidateAll(Doc& d) {
    d.slotA = LineTable{};
    d.slotB = LineTable{};
    d.cells.clear();
    std::fill(d.stale.begin(), d.stale.end(), 1);
    d.carries.clear();
    // Makes the next layoutLine call rebuild its entries instead of returning early.
    d.layoutChunk = d.layoutLine = -1;
}

// Drops only what can be rebuilt on demand; line counts and carries remain valid.
void freeTables(Doc& d) {
    d.slotA = LineTable{};
    d.slotB = LineTable{};
    d.cells.clear();
}

// Chunks without lines are passed over. On false p is unchanged, because the search runs on a
// separate index. It can trigger reading through nextChunk.
bool nextLine(Doc& d, DocPos& p) {
    if (p.line + 1 < lineCount(d, p.chunk)) {
        ++p.line;
    } else {
        int c = p.chunk;
        for (;;) {
            c = nextChunk(d, c, true);
            if (c < 0) return false;
            if (lineCount(d, c)) break;
        }
        p.chunk = static_cast<WORD>(c);
        p.line = 0;
    }
    p.entry = 0;
    p.offset = lineAt(d, p).start;
    return true;
}

// Steps over empty chunks like nextLine and lands on the last line of the one found. On false p is
// unchanged.
bool prevLine(Doc& d, DocPos& p) {
    if (p.line > 0) {
        --p.line;
    } else {
        int c = p.chunk;
        WORD n = 0;
        for (;;) {
            c = prevChunk(d, c);
            if (c < 0) return false;
            if ((n = lineCount(d, c)) != 0) break;
        }
        p.chunk = static_cast<WORD>(c);
        p.line = static_cast<WORD>(n - 1);
    }
    p.entry = 0;
    p.offset = lineAt(d, p).start;
    return true;
}

// Returns the lines really moved, which is fewer than n when the text ends first.
int forwardLines(Doc& d, DocPos& p, int n) {
    int done = 0;
    while (done < n && nextLine(d, p)) ++done;
    return done;
}

int backLines(Doc& d, DocPos& p, int n) {
    int done = 0;
    while (done < n && prevLine(d, p)) ++done;
    return done;
}

void backPixels(Doc& d, DocPos& p, LONG pixels) {
    LONG sum = 0;
    while (sum < pixels) {
        DocPos q = p;
        if (!prevLine(d, q)) return;
        p = q;
        sum += lineHeight(d, p);
    }
    if (sum > pixels) nextLine(d, p);
}

void forwardPixels(Doc& d, DocPos& p, LONG pixels) {
    LONG sum = 0;
    while (sum < pixels) {
        sum += lineHeight(d, p);
        if (!nextLine(d, p)) return;
    }
    if (sum > pixels) prevLine(d, p);
}

// Walks the line's runs again and turns each visible item into an entry with its offset, x and
// code. An end entry always closes the list, even for a missing line, so d.layout is never empty
// afterwards; normalise and lineStart rely on that.
void layoutLine(Doc& d, const DocPos& p) {
    if (d.layoutChunk == p.chunk && d.layoutLine == p.line) return;
    // The runs are read through this reference down to the end, so nothing in this function may
    // request another chunk's table.
    LineTable& t = lineTable(d, p.chunk);
    d.layoutChunk = p.chunk;
    d.layoutLine = p.line;
    d.layout.clear();
    if (p.line >= t.lines.size()) {
        d.layout.push_back({0, 0, CODE_END, -1});
        return;
    }
    const Line line = t.lines[p.line];
    ChunkText text = chunkText(d, p.chunk);
    const BYTE* base = text.p;
    const BYTE* e = base ? base + text.end : nullptr;
    VWFONTSPEC spec = line.font;
    VWFONTINFO* f = getFont(d, 2, spec);
    bool italic = spec.style & 2;
    LONG x = 0;
    bool atBreak = false;
    WORD endOffset = line.start;
    int items = 0;
    // Each entry carries the annotation covering it, as the view window tracks them; marks
    // move the entries behind them and hidden text has none.
    AnnoWalk anno(d, p.chunk, line.start);
    LONG mark = !anno.on ? 0 : (d.more & DM_PRINTING) ? d.toScreen(markWidth(d)) : MARK_SIZE;
    // Has to run before add for the same offset, so that the entry lands behind the mark.
    auto step = [&](WORD off) {
        if (anno.at(off) & 4) x += mark;
    };
    // Stores x before adding the width, so an entry holds its left edge. The cap does not count
    // the end entry, which is pushed directly.
    auto add = [&](WORD off, WORD code, LONG w) {
        if (items >= LAYOUT_ITEMS) return;
        d.layout.push_back({off, x, code, anno.current()});
        x += w;
        ++items;
    };
    for (DWORD r = 0; r < line.runCount && base && items < LAYOUT_ITEMS; ++r) {
        const Run& run = t.runs[line.firstRun + r];
        // Each run starts at its own stored position instead of where the last one ended, so
        // rounding from screen conversion does not add up across runs.
        x = d.toScreen(line.x + run.x);
        // A row line has no characters to walk: each run but the last becomes a zero-width blank,
        // and the last supplies the end entry. Four runs give three blanks and the end.
        if (line.flags & LF_ROW) {
            step(run.start);
            if (r + 1 < line.runCount) add(run.start, ' ', 0);
            else {
                atBreak = true;
                endOffset = run.start;
            }
            continue;
        }
        const BYTE* p = base + run.start;
        const BYTE* stop = base + std::min<WORD>(run.end, text.end);
        endOffset = run.end;
        while (p < stop && items < LAYOUT_ITEMS) {
            BYTE c = *p;
            WORD off = static_cast<WORD>(p - base);
            step(off);
            bool hidden = (spec.style & STYLE_HIDDEN) || anno.hidden;
            if (c == 0) {
                ++p;
                continue;
            }
            // Any other byte is a plain character; 0xFF opens a token whose type is in p[1].
            if (c != 0xFF) {
                if (!hidden) add(off, c, charWidth(f, c));
                ++p;
                continue;
            }
            int n = tokenSize(p, e);
            // A token that can't be sized gives no way to find the next one, so the line ends
            // here.
            if (!n) {
                atBreak = true;
                endOffset = off;
                break;
            }
            switch (p[1]) {
                case CHTK_CHARATTR: {
                    WORD old = spec.style;
                    readAttr(spec.style, p[2], p[3]);
                    // Slanted glyphs lean past their advance width, so upright text that follows
                    // is moved clear of them.
                    if (italic && !(spec.style & 2)) x += f->overhang;
                    italic = spec.style & 2;
                    // Only the low four style bits select a different font; changes such as hidden
                    // text keep the current one.
                    if ((old & 0x0F) != (spec.style & 0x0F)) {
                        releaseFont(d, f);
                        f = getFont(d, 2, spec);
                    }
                    break;
                }
                case CHTK_SPECIALCHAR: {
                    if ((p[2] & 4) || hidden) break;
                    BYTE k = p[3];
                    // A tab adds no width here; x is set anew from run.x when the next run starts.
                    if (k == 1 || k == 11) add(off, CODE_TAB, 0);
                    else if (k == 4 || k == 5) {
                        atBreak = true;
                        endOffset = off;
                    } else if (k == 6) add(off, ' ', charWidth(f, ' '));
                    else if (k == 7) add(off, '-', charWidth(f, '-'));
                    else if (k == 8) add(off, CODE_PAGENUM, textWidth(f, "<PageNum>"));
                    else if (k == 9) add(off, CODE_DATE, textWidth(f, "<Date>"));
                    else if (k == 10) add(off, CODE_TIME, textWidth(f, "<Time>"));
                    break;
                }
                case CHTK_CHARHEIGHT:
                case CHTK_FONTID:
                    // In mode 1 the size and font tokens are passed over, and the text keeps the
                    // line's starting font.
                    if (d.mode != 1) {
                        if (p[1] == CHTK_CHARHEIGHT) spec.size = le::get16(p + 2);
                        else if (!fontById(d, le::get32(p + 2), spec)) break;
                        releaseFont(d, f);
                        f = getFont(d, 2, spec);
                    }
                    break;
                case CHTK_BREAK:
                    atBreak = true;
                    endOffset = off;
                    break;
                case CHTK_CHARX:
                    // A zero character is stored as code 0xFF.
                    if (!(p[2] & 4) && !hidden) add(off, p[3] ? p[3] : 0xFF, charWidth(f, p[3]));
                    break;
                case CHTK_GRAPHICOBJECT:
                    if (!hidden) {
                        LONG gw = 0, gh = 0;
                        DWORD index = le::get32(p + 2);
                        graphicSize(d, index, gw, gh);
                        // Only the low 15 bits of the index fit beside the graphic marker: index
                        // 0x8001 is stored as 1.
                        add(off, static_cast<WORD>(CODE_GRAPHIC | (index & 0x7FFF)), d.toScreen(gw));
                    }
                    break;
                default: break;
            }
            // The breaks above leave only the switch, so the flag is tested here to leave the byte
            // loop and again below to leave the run loop.
            if (atBreak) break;
            p += n;
        }
        if (atBreak) break;
    }
    if (italic) x += f->overhang;
    // Moves the walk on to the end offset, so that the end entry gets the annotation belonging
    // there.
    anno.at(endOffset);
    d.layout.push_back({endOffset, x, static_cast<WORD>(atBreak ? CODE_ENDBREAK : CODE_END), anno.current()});
    releaseFont(d, f);
}

void normalise(Doc& d, DocPos& p) {
    if (d.lastChunk < 0) {
        p = DocPos{};
        layoutLine(d, p);
        return;
    }
    if (p.chunk > d.lastChunk) p.chunk = static_cast<WORD>(d.lastChunk);
    LineTable& t = lineTable(d, p.chunk);
    WORD line = 0;
    // Stopping at the first later start relies on ascending line starts, which buildLines ensures
    // by ending a chunk when a line makes no progress.
    for (size_t i = 0; i < t.lines.size(); ++i)
        if (t.lines[i].start <= p.offset) line = static_cast<WORD>(i);
        else break;
    p.line = line;
    layoutLine(d, p);
    // The end entry is the answer when no entry lies at or after the offset.
    p.entry = static_cast<WORD>(d.layout.size() - 1);
    for (size_t i = 0; i < d.layout.size(); ++i)
        if (d.layout[i].offset >= p.offset) {
            p.entry = static_cast<WORD>(i);
            break;
        }
    p.offset = d.layout[p.entry].offset;
}

// The first entry can lie behind the line's start offset, since attribute tokens and hidden text
// get no entry.
void lineStart(Doc& d, DocPos& p) {
    layoutLine(d, p);
    p.entry = 0;
    p.offset = d.layout[0].offset;
}

// Ignores line and entry, so positions compare correctly even before they are normalised.
int comparePos(Doc&, const DocPos& a, const DocPos& b) {
    if (a.chunk != b.chunk) return a.chunk < b.chunk ? -1 : 1;
    if (a.offset != b.offset) return a.offset < b.offset ? -1 : 1;
    return 0;
}

// To be called after a new layout, when stored line and entry numbers may no longer match. The top
// position is also pulled to its line's start. Afterwards d.layout describes the position
// normalised last, not necessarily the top line.
void renormalise(Doc& d) {
    normalise(d, d.top);
    lineStart(d, d.top);
    normalise(d, d.anchor);
    normalise(d, d.end);
    if (d.more & DM_WORDRANGE) {
        normalise(d, d.wordStart);
        normalise(d, d.wordEnd);
    }
}

void setDisplayMode(Doc& d, DWORD mode) {
    DEDRAWINFO* di = d.de->drawInfo;
    // Mode 3 needs the caller's format data; falling back to 2 here is what lets the branch below
    // use di without a null test.
    if (mode == 3 && (!di || di->formatKind != 1)) mode = 2;
    if (mode < 1 || mode > 3) mode = 2;
    d.mode = mode;
    LONG screen = di && di->outputDpi ? static_cast<LONG>(di->outputDpi) : 96;
    if (mode == 3) {
        d.fontDevice = 1;
        d.formatDpi = di->formatDpi ? static_cast<LONG>(di->formatDpi) : screen;
        d.outputDpi = screen;
        d.leftLimit = di->formatBody[0];
        d.rightLimit = di->formatBody[2];
    } else {
        d.fontDevice = 2;
        d.formatDpi = d.outputDpi = screen;
        // Leaves 10 free on either side: a client width of 800 gives limits of 10 and 790.
        d.leftLimit = 10;
        d.rightLimit = d.clientWidth - 10;
    }
    d.docWidth = 0;
    d.topOffset = 0;
    d.hpos = 0;
}

// Finds the record that formats a row. Each record covers `count` consecutive rows, so the walk
// adds up counts: with counts 3, 1 and 5, row 4 falls in the third record, which covers rows 4 to
// 8. An empty RowFormat means missing data or a record that does not fit its store.
RowFormat findTableRow(Doc& d, DWORD table, WORD row) {
    RowFormat rf;
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
    if (!si) return rf;
    HGLOBAL store = si->doc.rowStore, dir = si->doc.tableDir;
    if (!store || !dir) {
        _CHUNLOCKSECTIONINFO();
        return rf;
    }
    const BYTE* s = static_cast<const BYTE*>(GlobalLock(store));
    const BYTE* t = static_cast<const BYTE*>(GlobalLock(dir));
    size_t ssize = GlobalSize(store), dsize = GlobalSize(dir);
    size_t used = std::min<size_t>(ssize, si->doc.rowStoreUsed ? si->doc.rowStoreUsed : ssize);
    GlobalUnlock(store);
    GlobalUnlock(dir);
    _CHUNLOCKSECTIONINFO();
    if (!s || !t || (size_t(table) + 1) * 8 > dsize) return rf;
    DWORD off = le::get32(t + size_t(table) * 8);
    WORD first = 0;
    // Resumes at the record found last when the row is not before it, which spares walking from
    // the table's start for rows asked for in order. An earlier row starts again from the
    // directory.
    if (d.rowKeyTable == table && row >= d.rowKeyFirst) {
        off = d.rowKeyOffset;
        first = d.rowKeyFirst;
    }
    for (int guard = 0; guard < 100000; ++guard) {
        if (off + CHTABLEROW_HEAD > used) return RowFormat{};
        const BYTE* r = s + off;
        WORD size = le::get16(r + 22), cells = le::get16(r + 24), count = le::get16(r + 12);
        // A record must hold all its cells and end inside the used part. This also makes every
        // step at least one record head long, so the walk can't stand still.
        if (size < CHTABLEROW_HEAD + size_t(cells) * CHTABLECELL_SIZE || off + size > used) return RowFormat{};
        bool last = r[14] & 1;
        bool covers = row < first + count;
        DWORD nextOff = off + size;
        // When no usable record follows, the current one also serves all later rows.
        bool nextZero = !(r[16] & 1) || nextOff + CHTABLEROW_HEAD > used || le::get16(s + nextOff + 12) == 0;
        if (covers || last || nextZero) {
            rf.rec = r;
            rf.offset = off;
            // With first = 4 and count = 3 the record covers rows 4 to 6, so only row 6 or a later
            // one counts as last.
            rf.lastRow = last && row + 1 >= first + count;
            d.rowKeyTable = table;
            d.rowKeyFirst = first;
            d.rowKeyCount = count;
            d.rowKeyOffset = off;
            return rf;
        }
        first = static_cast<WORD>(first + count);
        off = nextOff;
    }
    return rf;
}

// Copies at most `size` bytes. The buffer is zeroed first, so with a stored record of 100 bytes
// and a buffer of 1140 the other 1040 read as 0; on false all of it is zero.
bool graphicRecord(Doc& d, DWORD index, BYTE* out, size_t size) {
    std::memset(out, 0, size);
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(d.fa(), d.section());
    if (!si) return false;
    bool ok = false;
    if (si->doc.graphics && index < si->doc.graphicCount && si->doc.graphicSize) {
        const BYTE* g = static_cast<const BYTE*>(GlobalLock(si->doc.graphics));
        size_t total = GlobalSize(si->doc.graphics);
        size_t rs = si->doc.graphicSize, at = size_t(index) * rs;
        if (g && at + rs <= total) {
            std::memcpy(out, g + at, std::min(rs, size));
            ok = true;
        }
        GlobalUnlock(si->doc.graphics);
    }
    _CHUNLOCKSECTIONINFO();
    return ok;
}

// Adds the left and right borders to the width and the top and bottom ones to the height;
// border(2) reads at 36 + 16 = 52. The result is in layout units, which layoutLine still converts
// with toScreen. Both are 0 when the record can't be read.
void graphicSize(Doc& d, DWORD index, LONG& width, LONG& height) {
    BYTE rec[1140];
    width = height = 0;
    if (!graphicRecord(d, index, rec, sizeof rec)) return;
    auto border = [&](int i) { return d.px(le::get16(rec + GR_BORDERS + i * 8)); };
    width = d.px(le::gets32(rec + GR_WIDTH)) + border(0) + border(1);
    height = d.px(le::gets32(rec + GR_HEIGHT)) + border(2) + border(3);
}

}  // namespace doc
