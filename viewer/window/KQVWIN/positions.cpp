// The position table: every chunk of the file in reading order with the count of text items
// up to its end, the plain text of chunks with each item's byte offset, and the conversions
// between positions, count positions and sections.
#include <cstring>

#include <vector>

#include "kq/kqchunk.h"
#include "kq/sortn.h"
#include "vwin.h"

namespace vw {
namespace {

constexpr size_t TEXT_BLOCK = 4096;   // one byte per item and the terminating 0
// One place is held back in both arrays: text[n] takes the terminating 0 and offsets[n] the end
// offset, so n may reach 4095 at most.
constexpr size_t MAX_ITEMS = TEXT_BLOCK - 1;
constexpr WORD MARK_BEGIN = 0x19, MARK_END = 0x1A;

// Plain handles with no destructor: whoever receives them from convert has to free them or pass
// them on. Both are null when the entry has no text to convert.
struct Converted {
    HGLOBAL text = nullptr, offsets = nullptr;
    WORD items = 0;
};

// Fills two parallel arrays, so that item k is the character text[k] and came from byte offsets[k]
// of the chunk. add() returns false once the block is full, and the converters stop there.
struct Builder {
    BYTE* text;
    WORD* offsets;
    size_t n = 0;
    bool add(BYTE c, size_t at) {
        if (n >= MAX_ITEMS) return false;
        text[n] = c;
        offsets[n] = static_cast<WORD>(at);
        ++n;
        return true;
    }
};

// A document chunk's characters, breaks and special characters; marks become annotations.
void documentText(View& v, WORD index, const BYTE* b, size_t size, Builder& out) {
    // Bytes past the first 4096 are not looked at.
    size_t limit = std::min(size, TEXT_BLOCK), i = 0;
    bool marked[3] = {};
    DWORD markedAt[3] = {};
    while (i < limit) {
        BYTE c = b[i];
        // Zero bytes yield no item, so offsets can jump from one item to the next.
        if (c == 0) {
            ++i;
            continue;
        }
        if (c != 0xFF) {
            if (!out.add(c, i)) break;
            ++i;
            continue;
        }
        // 0xFF starts a token, whose second byte gives the type; one cut off at the limit ends the
        // text.
        if (i + 1 >= limit) break;
        BYTE type = b[i + 1];
        if (type == CHTK_ENDOFTEXT) break;
        // The size of a tab stop token depends on bytes after the type, so they must be present
        // before CHTokenSize reads them.
        if (type == CHTK_TABSTOPS && i + 3 >= limit) break;
        int len = CHTokenSize(b + i);
        // A size of zero or less would stall the loop, and a token reaching past the limit would
        // be read beyond its end.
        if (len <= 0 || i + static_cast<size_t>(len) > limit) break;
        bool ok = true;
        if (type == CHTK_BREAK) {
            ok = out.add(13, i);
        } else if (type == CHTK_SPECIALCHAR && !(b[i + 3] & 4)) {
            // Indexed by the token's kind: 1 gives a tab, 4 a form feed, 5 a carriage return, 6 a
            // space and 7 a hyphen. A 0 entry yields no item, though the token is still stepped
            // over.
            static constexpr BYTE kSpecial[8] = {0, 9, 0, 0, 12, 13, ' ', '-'};
            BYTE kind = b[i + 2];
            if (kind < 8 && kSpecial[kind]) ok = out.add(kSpecial[kind], i);
        } else if (type == CHTK_CHARX && !(b[i + 3] & 4)) {
            ok = out.add(b[i + 2], i);
        } else if (type == MARK_BEGIN || type == MARK_END) {
            DWORD id = get32(b + i + 2);
            // Three mark ids are recognised, 4096 to 4098, and become index 0 to 2 into the tables
            // below. Other ids leave no trace.
            if (id >= 4096 && id <= 4098) {
                int k = static_cast<int>(id - 4096);
                // A position holds the byte offset in the low word and the table index in the high
                // word: offset 300 in entry 2 is 0x0002012C.
                DWORD here = MAKELONG(static_cast<WORD>(i), index);
                if (type == MARK_BEGIN) {
                    marked[k] = true;
                    // A second begin mark before the end moves the start forward to itself.
                    markedAt[k] = here;
                } else if (marked[k]) {
                    static constexpr DWORD kIds[3] = {0x81000000u, 0x82000000u, 0x84000000u};
                    static constexpr DWORD kMasks[3] = {0, 15, 15};
                    static constexpr DWORD kLights[3] = {MAKELONG(4096, 0x4000), MAKELONG(0, 0x3000), MAKELONG(4097, 0x4000)};
                    VWANNOREC a{28, 0, kIds[k], markedAt[k], here, kMasks[k], 0, kLights[k]};
                    addAnnotation(v, VWANNO_HIGHLIGHT, a);
                    // Cleared so that a stray second end mark adds no annotation.
                    marked[k] = false;
                }
            }
        }
        if (!ok) break;
        i += static_cast<size_t>(len);
    }
    out.offsets[out.n] = static_cast<WORD>(i);  // the chunk's end
}

// A cell or field chunk's item k: the offset of its record, or -1 for an empty slot.
long slotOf(const BYTE* b, size_t size, size_t k) {
    // Slots are words running backwards from byte 4094: slot 0 is at 4094, slot 1 at 4092, slot
    // 2046 at 2. The first test keeps the subtraction from wrapping, the second keeps the word
    // inside the chunk.
    if (k > 2046 || 4094 - 2 * k + 2 > size) return -1;
    SHORT at = static_cast<SHORT>(get16(b + 4094 - 2 * k));
    return at < 0 || static_cast<size_t>(at) >= size ? -1 : at;
}

// Characters of a record's text, bounded by the chunk, then a carriage return.
bool addText(Builder& out, const BYTE* b, size_t size, size_t at, size_t count, bool stopAtZero) {
    for (size_t i = 0; i < count && at + i < size; ++i) {
        if (stopAtZero && b[at + i] == 0) {
            // Shortening count puts the carriage return at the zero byte's offset. With a record
            // at 100, a count of 20 and a zero at 105, five characters are added and the return
            // gets offset 105.
            count = i;
            break;
        }
        if (!out.add(b[at + i], at + i)) return false;
    }
    return out.add(13, std::min(at + count, size));
}

// Walks the chunk's slots in order and takes only cells whose record type is 10. Their text length
// is the word at +8 and the characters start at +10; each cell's text ends in a carriage return.
void cellText(const CHCHUNKINFO& info, const BYTE* b, size_t size, Builder& out) {
    // Guards the subtraction below, which would otherwise give a huge count for an empty range.
    if (info.cell.lastCell < info.cell.firstCell) return;
    DWORD cells = info.cell.lastCell - info.cell.firstCell + 1;
    for (DWORD k = 0; k < cells; ++k) {
        long at = slotOf(b, size, k);
        if (at < 0 || static_cast<size_t>(at) + 10 > size || get16(b + at) != 10) continue;
        if (!addText(out, b, size, static_cast<size_t>(at) + 10, get16(b + at + 8), false)) return;
    }
    // Unlike a document chunk, the slots do not follow byte order, so a marker stands where the
    // end offset would be.
    out.offsets[out.n] = 0xFFFF;
}

// Goes through the records row by row. Each text field ends in a carriage return and each record
// adds one more, so fields "ab" and "c" give a, b, CR, c, CR, CR.
void fieldText(const CHCHUNKINFO& info, const BYTE* fields, WORD fieldCount, const BYTE* b, size_t size, Builder& out) {
    if (info.field.lastRecord < info.field.firstRecord || !fieldCount || !fields) return;
    DWORD records = info.field.lastRecord - info.field.firstRecord + 1;
    for (DWORD r = 0; r < records; ++r) {
        for (WORD f = 0; f < fieldCount; ++f) {
            // Slots run across the fields of one record before the next: with 5 fields, record 2
            // and field 3 is slot 2 * 5 + 3 = 13.
            long at = slotOf(b, size, static_cast<size_t>(r) * fieldCount + f);
            if (at < 0) continue;
            const BYTE* field = fields + CHFIELDINFO_SIZE * f;
            WORD type = get16(field + 46);
            if (type == 11) {
                // Type 11 takes its maximum length from the field description and sits directly at
                // the slot's offset; type 12 below carries its own length in a word before the
                // characters. Both stop early at a zero byte.
                if (!addText(out, b, size, static_cast<size_t>(at), get16(field + 54), true)) return;
            } else if (type == 12 && static_cast<size_t>(at) + 2 <= size) {
                if (!addText(out, b, size, static_cast<size_t>(at) + 2, get16(b + at), true)) return;
            }
        }
        // The record's own return matches no byte in the chunk, so it is given the chunk size as
        // its offset.
        if (!out.add(13, size)) return;
    }
    out.offsets[out.n] = 0xFFFF;
}

// Steps through records made of a type word, a length word and that many bytes, and picks out the
// characters of the types listed in kTexts. A type of 0xFFFF ends the walk.
void vectorText(const BYTE* b, size_t size, Builder& out) {
    struct Text {
        WORD type, count, text;
        bool cr;
    };
    // count and text are offsets from the record's start, header included. For a 770 record at
    // 200, the character count is read at 214 and the characters from 216.
    static constexpr Text kTexts[] = {{770, 14, 16, true}, {786, 10, 12, true}, {794, 6, 12, true},
                                      {801, 18, 20, true}, {806, 4, 6, false}};
    size_t at = 0;
    while (at + 4 <= size) {
        WORD type = get16(b + at), length = get16(b + at + 2);
        if (type == 0xFFFF) break;
        // The record's end is cut to the chunk, and text is later cut to that end, so a wrong
        // length cannot lead reads outside.
        size_t end = std::min(size, at + 4 + length);
        bool ok = true;
        if (type == 805 || type == 807) ok = out.add(13, at);
        for (const Text& t : kTexts) {
            // The count word itself must lie within the record before it is read.
            if (t.type != type || at + t.count + 2 > end) continue;
            size_t count = std::min<size_t>(get16(b + at + t.count), end > at + t.text ? end - at - t.text : 0);
            for (size_t i = 0; ok && i < count; ++i) ok = out.add(b[at + t.text + i], at + t.text + i);
            if (ok && t.cr) ok = out.add(13, at + t.text + count);
        }
        if (!ok) break;
        // Moves on by at least the four header bytes, so a length of 0 cannot stall the loop.
        at = end;
    }
    out.offsets[out.n] = static_cast<WORD>(std::min<size_t>(at, 0xFFFF));
}

// The plain text of table entry `index`; no text (0 items) for sections without any.
bool convert(View& v, WORD index, Converted& c) {
    c = {};
    // Needs the table entry to exist already, which is why updatePositions appends it before
    // converting.
    if (index >= v.positions.size() || !v.fa) return false;
    const PosEntry& e = v.positions[index];
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(v.fa, e.section);
    WORD type = si ? si->type : 0xFFFF;
    bool text = si && !(si->flags & CHSF_NODATA) &&
                (type == SOSECTION_DOCUMENT || type == SOSECTION_SPREADSHEET || type == SOSECTION_DATABASE || type == SOSECTION_VECTOR);
    CHCHUNKINFO info{};
    std::vector<BYTE> fields;
    WORD fieldCount = 0;
    // Both bounds are checked before indexing the chunk table. If either fails, info stays all
    // zero.
    if (text && si->chunkTable && e.chunk <= si->lastChunk && e.chunk < si->chunkCapacity) {
        if (const auto* table = static_cast<const CHCHUNKINFO*>(GlobalLock(si->chunkTable))) info = table[e.chunk];
        GlobalUnlock(si->chunkTable);
    }
    if (text && type == SOSECTION_DATABASE && si->grid.table) {
        fieldCount = si->grid.count;
        if (const BYTE* f = static_cast<const BYTE*>(GlobalLock(si->grid.table))) {
            // The count is cut to what the table's memory really holds, so fieldText cannot index
            // past the copy.
            size_t n = std::min<size_t>(GlobalSize(si->grid.table) / CHFIELDINFO_SIZE, fieldCount);
            fieldCount = static_cast<WORD>(n);
            // Copied so that the section info can be unlocked before the chunk is fetched.
            fields.assign(f, f + n * CHFIELDINFO_SIZE);
        }
        GlobalUnlock(si->grid.table);
    }
    _CHUNLOCKSECTIONINFO();
    // Having no text counts as success with 0 items and null handles; false is kept for a bad
    // index, no file or failed memory.
    if (!text) return true;
    HGLOBAL chunk = _CHGETCHUNK(e.section, e.chunk, v.fa);
    if (!chunk) return true;
    c.text = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEXT_BLOCK);
    c.offsets = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2 * TEXT_BLOCK);
    if (!c.text || !c.offsets) {
        if (c.text) GlobalFree(c.text);
        if (c.offsets) GlobalFree(c.offsets);
        c = {};
        return false;
    }
    Builder out{static_cast<BYTE*>(GlobalLock(c.text)), static_cast<WORD*>(GlobalLock(c.offsets))};
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(chunk));
    size_t size = GlobalSize(chunk);
    if (bytes && type == SOSECTION_DOCUMENT) documentText(v, index, bytes, size, out);
    else if (bytes && type == SOSECTION_SPREADSHEET) cellText(info, bytes, size, out);
    else if (bytes && type == SOSECTION_DATABASE) fieldText(info, fields.data(), fieldCount, bytes, size, out);
    else if (bytes && type == SOSECTION_VECTOR) vectorText(bytes, size, out);
    GlobalUnlock(chunk);
    // n is at most 4095, so the terminator fits in the 4096-byte block.
    out.text[out.n] = 0;
    c.items = static_cast<WORD>(out.n);
    GlobalUnlock(c.text);
    GlobalUnlock(c.offsets);
    return true;
}

// Resetting the entry also clears its valid flag, so freeing it twice does nothing.
void freeText(PosText& t) {
    if (t.text) GlobalFree(t.text);
    if (t.offsets) GlobalFree(t.offsets);
    t = {};
}

// The text of an entry through the cache of the last two conversions.
PosText* textOf(View& v, WORD index) {
    // Slot 1 is the most recently used. A hit in slot 0 swaps the two, so the result is in slot 1
    // either way, and the pointer should not be held across another call.
    if (v.posCache[1].valid && v.posCache[1].index == index) return &v.posCache[1];
    if (v.posCache[0].valid && v.posCache[0].index == index) {
        std::swap(v.posCache[0], v.posCache[1]);
        return &v.posCache[1];
    }
    Converted c;
    // Converted before anything is evicted, so a failure leaves both cached texts in place.
    if (!convert(v, index, c)) return nullptr;
    freeText(v.posCache[0]);
    // The handles move down with the entry; slot 1 is then overwritten without being freed, since
    // slot 0 now owns them.
    v.posCache[0] = v.posCache[1];
    v.posCache[1] = {true, index, c.items, c.text, c.offsets};
    return &v.posCache[1];
}

// Counts are running totals at each entry's end, so an entry starts where the one before it ended:
// with totals 100 and 250, entry 1 starts at 100.
DWORD firstCount(const View& v, size_t index) { return index == 0 ? 0 : v.positions[index - 1].count; }

// Finds the entry holding a count position by walking from the last one found, which is quick for
// neighbouring requests. Entries with no items are passed over: with totals 100, 100 and 250,
// count 100 gives entry 2. Fails on an empty table or a count at or past the total.
bool lookupCount(View& v, DWORD count, size_t* index) {
    if (v.positions.empty() || count >= v.posTotal) return false;
    size_t i = std::min(v.posLast, v.positions.size() - 1);
    while (i > 0 && firstCount(v, i) > count) --i;
    while (i < v.positions.size() && v.positions[i].count <= count) ++i;
    if (i >= v.positions.size()) return false;
    v.posLast = i;
    *index = i;
    return true;
}

}  // namespace

void resetPositions(View& v) {
    freePositions(v);
    // Read again at each reset; while it is off, updatePositions builds nothing and lookups find
    // nothing.
    v.posOn = optionDword(v.options, VWOPT_VIEWFLAGS) & VWVF_KEEPPOSITIONS;
}

void freePositions(View& v) {
    freeText(v.posCache[0]);
    freeText(v.posCache[1]);
    v.positions.clear();
    v.posTotal = 0;
    v.posNextSection = v.posNextChunk = 0;
    v.posLast = 0;
    v.posDone = false;
    // Annotation positions carry table indexes, which mean nothing once the table is emptied.
    clearAnnotations(v);
}

// Adds the chunks that have become available since the last call. posNextSection and posNextChunk
// remember where to go on, so it can be called repeatedly while the file is still being read.
WORD updatePositions(View& v) {
    if (!v.posOn || !v.fa) return VWR_NOTABLE;
    while (v.posNextSection <= v.highSection) {
        WORD total = _CHTOTALCHUNKS(v.posNextSection, v.fa);
        if (v.posNextChunk < total) {
            // The count pushed here is provisional, the total so far; it is raised by the number
            // of items once the text has been converted.
            v.positions.push_back({v.posTotal, v.posNextSection, v.posNextChunk});
            WORD index = static_cast<WORD>(v.positions.size() - 1);
            Converted c;
            if (!convert(v, index, c)) return 3;
            v.positions.back().count = v.posTotal + c.items;
            if (c.items) {
                v.posTotal += c.items;
                // The handles travel in the record and are not freed here; with no items nothing
                // is sent, and they are freed below.
                VWPOSTEXTREC rec{sizeof(VWPOSTEXTREC), 0, index, c.items, c.text, c.offsets};
                notify(v, VWN_POSITIONTEXT, reinterpret_cast<LPARAM>(&rec));
            } else {
                if (c.text) GlobalFree(c.text);
                if (c.offsets) GlobalFree(c.offsets);
            }
            ++v.posNextChunk;
            continue;
        }
        CHSECTIONINFO* si = _CHLOCKSECTIONINFO(v.fa, v.posNextSection);
        bool complete = si && (si->flags & CHSF_COMPLETE);
        _CHUNLOCKSECTIONINFO();
        // More chunks may still come for this section, so the next call resumes here rather than
        // moving on and leaving them out.
        if (!complete) break;
        ++v.posNextSection;
        v.posNextChunk = 0;
    }
    // The closing notification, with no record, goes out once: posDone holds it back until the
    // table is freed.
    if ((v.flags & VF_READ) && !v.posDone) {
        v.posDone = true;
        notify(v, VWN_POSITIONTEXT, 0);
    }
    return 0;
}

bool sectionOfPosition(const View& v, VWPOSITION position, WORD* section) {
    // Only the high word, the table index, is used; the byte offset does not matter for the
    // section.
    WORD index = HIWORD(position);
    if (index >= v.positions.size()) return false;
    *section = v.positions[index].section;
    return true;
}

// Gives offset 0 of the shown section's first table entry. The result is 1 on both paths, and the
// position stays 0 when the table is off or has no entry for the section yet.
WORD basePosition(const View& v, DWORD* out) {
    *out = 0;
    if (!v.posOn) return 1;
    for (size_t i = 0; i < v.positions.size(); ++i)
        if (v.positions[i].section == v.section) {
            *out = MAKELONG(0, static_cast<WORD>(i));
            break;
        }
    return 1;
}

LRESULT positionMessage(View& v, UINT msg, LPARAM lParam) {
    switch (msg) {
        case VWM_GETPOSITIONTEXT: {
            auto* r = reinterpret_cast<VWGETTEXTREC*>(lParam);
            if (!r) return VWR_BADRECORD;
            // Cleared first, so the failure returns below leave no stale handle or count in the
            // record.
            r->text = nullptr, r->items = 0, r->first = 0;
            size_t index = 0;
            if (!lookupCount(v, r->count, &index)) return VWR_NOTFOUND;
            PosText* t = textOf(v, static_cast<WORD>(index));
            if (!t || !t->items) return VWR_NOTFOUND;
            // A copy, because the cached text can be evicted by a later lookup. It holds exactly
            // items bytes, without the terminating 0.
            HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, t->items);
            if (!copy) return 3;
            std::memcpy(GlobalLock(copy), GlobalLock(t->text), t->items);
            GlobalUnlock(copy);
            GlobalUnlock(t->text);
            r->text = copy, r->items = t->items, r->first = firstCount(v, index);
            return 0;
        }
        case VWM_MAPPOSITION: {
            auto* r = reinterpret_cast<VWMAPPOSREC*>(lParam);
            // Bit 1 asks for count to offset, bit 2 for the reverse; if both are set, bit 1 wins.
            if (!r || !(r->flags & 3)) return VWR_BADRECORD;
            if (r->flags & 1) {
                size_t index = 0;
                if (!lookupCount(v, r->count, &index)) return VWR_NOTFOUND;
                PosText* t = textOf(v, static_cast<WORD>(index));
                if (!t || !t->items) return VWR_NOTFOUND;
                const WORD* offsets = static_cast<const WORD*>(GlobalLock(t->offsets));
                // An entry starting at count 100 and asked for count 130 reads offsets[30].
                // lookupCount guarantees that the difference is below the item count.
                r->offset = offsets[r->count - firstCount(v, index)];
                GlobalUnlock(t->offsets);
                r->index = static_cast<WORD>(index);
                return 0;
            }
            if (r->index >= v.positions.size()) return VWR_NOTFOUND;
            PosText* t = textOf(v, r->index);
            if (!t || !t->items) return VWR_NOTFOUND;
            const WORD* offsets = static_cast<const WORD*>(GlobalLock(t->offsets));
            // Used when the offset lies beyond every item: the last one is taken.
            WORD item = t->items - 1;
            for (WORD i = 0; i < t->items; ++i)
                if (offsets[i] >= r->offset) {
                    // An offset between two items belongs to the earlier one: with offsets 0, 1,
                    // 2, 8, a request for 5 stops at the 8 and steps back to item 2. One before
                    // the first item gives item 0.
                    item = (offsets[i] > r->offset && i > 0) ? static_cast<WORD>(i - 1) : i;
                    break;
                }
            GlobalUnlock(t->offsets);
            r->count = firstCount(v, r->index) + item;
            return 0;
        }
        case VWM_GOTOPOSITION: {
            auto* r = reinterpret_cast<VWRANGEREC*>(lParam);
            WORD section = 0;
            if (!r || !sectionOfPosition(v, r->end, &section)) return VWR_BADRECORD;
            if (section != v.section) showSection(v, section);
            // Checked after showSection, because changing section may leave the view without a
            // bound engine to take the message.
            if (!(v.flags & VF_BOUND) || !v.de) return VWR_BADRECORD;
            return SendMessage(v.child, msg, 0, lParam);
        }
        case VWM_QUERYPOSITION:
            if (!(v.flags & VF_BOUND) || !v.de) return VWR_BADRECORD;
            return SendMessage(v.child, msg, 0, lParam);
        default:
            return 0;
    }
}

}  // namespace vw
