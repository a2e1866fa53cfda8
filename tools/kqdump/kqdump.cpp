// kqdump [--filters DIR] FILE: runs the chunker on a file and prints every section and the
// content of every chunk in readable form.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codepage/codepage.h"
#include "kq/fiformat.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "win/windows.h"

namespace {

// Values are little-endian and are put together byte by byte, so p needs no alignment: the bytes
// 34 12 give 0x1234. d and l build on this, low word first.
WORD w(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
DWORD d(const BYTE* p) { return DWORD(w(p)) | DWORD(w(p + 2)) << 16; }
LONG l(const BYTE* p) { return static_cast<LONG>(d(p)); }

const char* sectionName(WORD type) {
    switch (type) {
        case SOSECTION_DOCUMENT: return "document";
        case SOSECTION_SPREADSHEET: return "spreadsheet";
        case SOSECTION_DATABASE: return "database";
        case SOSECTION_BITMAP: return "bitmap";
        case SOSECTION_ARCHIVE: return "archive";
        case SOSECTION_VECTOR: return "vector";
        default: return "other";
    }
}

std::string utf8(const BYTE* p, size_t n) { return codepage::ansi_to_utf8(std::string(reinterpret_cast<const char*>(p), n)); }

// Two digits per byte with no separator; the four-byte buffer holds them and the terminating zero.
std::string hex(const BYTE* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The attribute code is the index into the table: 2 gives "bold", 15 "hidden". Codes 0 and 1 and
// those from 16 up print as "?", so a new name must go at the position of its code.
const char* attrName(BYTE a) {
    static const char* const names[] = {"?", "?", "bold", "italic", "underline", "double underline", "small caps",
                                        "outline", "shadow", "caps", "subscript", "superscript", "strikeout",
                                        "word underline", "dotted underline", "hidden"};
    return a < 16 ? names[a] : "?";
}

// Text chunk tokens, one per line; runs of characters as quoted text.
void dumpText(const BYTE* p, size_t used) {
    // Plain bytes gather here until a token interrupts them, so that a whole run is converted and
    // printed as one line. Flushing before each token keeps text and tokens in their order in the
    // chunk.
    std::string run;
    auto flush = [&] {
        if (!run.empty()) std::printf("    \"%s\"\n", codepage::ansi_to_utf8(run).c_str());
        run.clear();
    };
    size_t i = 0;
    // The scan reaches two bytes beyond the used count, so a two-byte token placed directly after
    // the counted content is still read.
    while (i < used + 2) {
        if (p[i] != 0xFF) {
            run += static_cast<char>(p[i++]);
            continue;
        }
        flush();
        int size = CHTokenSize(p + i);
        // Tokens have different lengths, so without a valid size the start of the next one is
        // unknown and the dump of this chunk stops. The check also comes before any operand is
        // read, which keeps the reads below inside the scanned range.
        if (size == 0 || i + size > used + 2) {
            std::printf("    <bad token %02X>\n", p[i + 1]);
            return;
        }
        // Operands start after the 0xFF byte and the token code; the offsets in the cases below
        // count from here.
        const BYTE* a = p + i + 2;
        switch (p[i + 1]) {
            case CHTK_CHARATTR: std::printf("    <%s %s>\n", attrName(a[0]), a[1] == 1 ? "on" : "off"); break;
            case CHTK_SPECIALCHAR: std::printf("    <special %u flags %02X>\n", a[1], a[0]); break;
            case CHTK_CHARHEIGHT: std::printf("    <height %u>\n", w(a)); break;
            case CHTK_BREAK: {
                const char* n = a[0] == 1 ? "paragraph" : a[0] == 2 ? "end of document" : a[0] == 19 ? "row end"
                                : a[0] == 20 ? "cell end" : "break";
                std::printf("    <%s>\n", n);
                break;
            }
            case CHTK_PARAALIGN: std::printf("    <align %u>\n", w(a)); break;
            case CHTK_PARAINDENTS: std::printf("    <indents %d %d %d>\n", l(a), l(a + 4), l(a + 8)); break;
            case CHTK_TABSTOPS: {
                std::printf("    <tabs %u:", w(a));
                // The count word is followed by entries of 10 bytes, each with its kind at offset
                // 0 and its position at offset 6; the third entry starts at a + 22. Entries of
                // kind 5 are left out of the listing, so fewer stops may be shown than the count
                // says.
                for (WORD k = 0; k < w(a); ++k) {
                    const BYTE* t = a + 2 + 10 * k;
                    if (w(t) != 5) std::printf(" %u@%u", w(t), d(t + 6));
                }
                std::printf(">\n");
                break;
            }
            case CHTK_MARGINS: std::printf("    <margins %d %d>\n", l(a), l(a + 4)); break;
            case CHTK_CHARX: std::printf("    <char %02X flags %02X>\n", a[1], a[0]); break;
            case CHTK_TAGBEGIN: std::printf("    <tag %u>\n", d(a)); break;
            case CHTK_TAGEND: std::printf("    <tag end>\n"); break;
            case CHTK_PARASPACING: std::printf("    <spacing %u %d %d %d>\n", w(a), l(a + 2), l(a + 6), l(a + 10)); break;
            case CHTK_FONTID: std::printf("    <font %u>\n", d(a)); break;
            case CHTK_TABLEBEGIN: std::printf("    <table %u>\n", w(a)); break;
            case CHTK_TABLEEND: std::printf("    <table end>\n"); break;
            case CHTK_GRAPHICOBJECT: std::printf("    <graphic %u>\n", d(a)); break;
            case CHTK_GOTOPOSITION: std::printf("    <goto %u %d %d>\n", w(a), l(a + 4), l(a + 8)); break;
            case CHTK_DRAWLINE:
                std::printf("    <line %u %d %d colour %06X shade %u %dx%d>\n", w(a), l(a + 4), l(a + 8), d(a + 12),
                            w(a + 16), l(a + 18), l(a + 22));
                break;
            // This token ends the dump even when bytes remain before the scan limit.
            case CHTK_ENDOFTEXT: std::printf("    <end>\n"); return;
            default: std::printf("    <token %02X>\n", p[i + 1]); break;
        }
        i += size;
    }
}

// Slots are words that run downward from offset 4094, while the content they point to is addressed
// from the start of the chunk: slot 0 is at 4094, slot 3 at 4088. The second loop condition stops
// after slot 2046, at offset 2, before the unsigned subtraction could wrap. The flag cells selects
// spreadsheet content; otherwise the slots hold database fields and s supplies their types.
void dumpSlots(const BYTE* p, size_t count, bool cells, const CHSECTIONINFO* s) {
    for (size_t k = 0; k < count && 4094 - 2 * k >= 2; ++k) {
        WORD at = w(p + 4094 - 2 * k);
        if (at == CHEMPTYSLOT) {
            std::printf("    [%zu] empty\n", k);
            continue;
        }
        // An offset inside the slot area's top word or beyond it ends the whole listing, whereas
        // an empty slot is only skipped.
        if (at >= 4094) break;
        if (cells) {
            // The first word of a cell tells its layout. For 10, six attribute bytes follow at
            // offset 2, the text length at 8 and the text at 10. For 11, a kind word is at offset
            // 4 and raw data starts at 6. Cells with other values print nothing.
            if (w(p + at) == 10) {
                WORD n = w(p + at + 8);
                if (at + 10u + n > 4094) break;
                std::printf("    [%zu] text attrs %s \"%s\"\n", k, hex(p + at + 2, 6).c_str(), utf8(p + at + 10, n).c_str());
            } else if (w(p + at) == 11 && at + 28u <= 4094) {
                std::printf("    [%zu] data kind %u %s\n", k, w(p + at + 4), hex(p + at + 6, 24).c_str());
            }
        } else {
            const BYTE* fields = s->grid.table ? static_cast<const BYTE*>(GlobalLock(s->grid.table)) : nullptr;
            // Slots run record by record, so the remainder gives the field: with 3 fields, slot 7
            // is field 1 of the third record. The field's type is then read at offset 46 of its
            // table entry.
            WORD index = s->grid.count ? WORD(k % s->grid.count) : 0;
            WORD type = fields ? w(fields + index * CHFIELDINFO_SIZE + 46) : 0;
            // Type 12 is a length word followed by that many characters. Other types, and text
            // whose length runs past 4094, are shown as eight raw bytes.
            if (type == 12 && at + 2u + w(p + at) <= 4094)
                std::printf("    [%zu] text \"%s\"\n", k, utf8(p + at + 2, w(p + at)).c_str());
            else
                std::printf("    [%zu] value at %u: %s\n", k, at, hex(p + at, 8).c_str());
            if (fields) GlobalUnlock(s->grid.table);
        }
    }
}

void dumpArchive(const BYTE* p, const CHCHUNKINFO& e) {
    // Both member numbers are inclusive: members 5 to 8 make 4 slots. The slots lie as in
    // dumpSlots, and the limit of 2047 in the loop keeps them at offset 2 or higher.
    int members = e.archive.lastMember - e.archive.firstMember + 1;
    for (int k = 0; k < members && k < 2047; ++k) {
        WORD at = w(p + 4094 - 2 * k);
        std::printf("    member %d:", e.archive.firstMember + k);
        // A member is a list of fields, each an id word, a length word and the data, closed by
        // 0xFFFF. At most 32 bytes are shown, but the step uses the full length: a field at 100
        // with 5 bytes of data is followed by the next at 109.
        while (at + 2u <= 4094 && w(p + at) != 0xFFFF) {
            WORD n = w(p + at + 2);
            if (at + 4u + n > 4094) break;
            std::printf(" field %u [%s]", w(p + at), hex(p + at + 4, n > 32 ? 32 : n).c_str());
            at = WORD(at + 4 + n);
        }
        std::printf("\n");
    }
}

// Records are framed like archive fields, but here the bound is the size of the block instead of a
// fixed 4094. Each step adds at least 4, so the loop ends even with empty records; a record that
// would cross the end stops the listing.
void dumpVector(const BYTE* p, DWORD size) {
    DWORD at = 0;
    while (at + 2 <= size && w(p + at) != 0xFFFF) {
        if (at + 4 > size) break;
        WORD n = w(p + at + 2);
        if (at + 4 + n > size) break;
        std::printf("    record %04X length %u %s\n", w(p + at), n, hex(p + at + 4, n > 24 ? 24 : n).c_str());
        at += 4 + n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int a = 1;
    // More than three arguments are required so that both DIR and FILE are present; "--filters
    // DIR" alone falls through to the usage message. The directory is set before _FAINIT builds
    // the filter list, and a ends up as the index of FILE.
    if (argc > 3 && std::strcmp(argv[1], "--filters") == 0) {
        struct stat st;
        if (stat(argv[2], &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "kqdump: %s is not a directory\n", argv[2]);
            return 1;
        }
        FAUseFilterDirectory(argv[2]);
        a = 3;
    }
    if (argc != a + 1) {
        std::fprintf(stderr, "usage: kqdump [--filters DIR] FILE\n");
        return 2;
    }
    IOFILE file = nullptr;
    if (IOOPEN(&file, IOTYPE_HOSTPATH, argv[a], IOF_READ) != 0) {
        std::fprintf(stderr, "kqdump: %s: cannot be opened\n", argv[a]);
        return 1;
    }
    WORD format = FIFORMAT_UNKNOWN;
    _FIIDHANDLE(file, &format);
    // A file that is not recognised is still opened, as unknown ASCII text, rather than refused.
    if (format == FIFORMAT_UNKNOWN) format = FIFORMAT_UNKNOWNASCII;
    if (_FAINIT(1) != 0) {
        std::fprintf(stderr, "kqdump: the filter list cannot be built\n");
        return 1;
    }
    WORD result = 0, error = 0;
    HGLOBAL fa = _FAOPEN(file, format, &result, &error);
    if (!fa) {
        std::fprintf(stderr, "kqdump: %s: no filter opened the file (format %u, error %u, open result %d)\n", argv[a],
                     format, error, static_cast<SHORT>(result));
        file->Close(file);
        _FADEINIT();
        return 1;
    }
    int rc = 0;
    if (!_CHINIT(fa)) {
        std::fprintf(stderr, "kqdump: the chunker could not start\n");
        rc = 1;
    } else {
        WORD s = 0, first = 0;
        // The loop body is empty because the call does the work: it is repeated until it returns
        // zero, and only then are the section and chunk counts read and printed.
        while (_CHREADAHEAD(fa, &s, &first)) {
        }
        std::printf("file %s format %u\n", argv[a], format);
        for (WORD sec = 0; sec < CHSectionCount(fa); ++sec) {
            CHSECTIONINFO* si = _CHLOCKSECTIONINFO(fa, sec);
            std::printf("section %u: %s \"%s\" flags %02X chunks %u\n", sec, sectionName(si->type),
                        codepage::ansi_to_utf8(si->name).c_str(), si->flags, si->completedChunks);
            if (si->fontTable) {
                const BYTE* f = static_cast<const BYTE*>(GlobalLock(si->fontTable));
                // Font entries are 46 bytes: the id at offset 0, the family at 4 and the name at
                // 6. That leaves 40 bytes for the name, so the limit of 39 characters keeps
                // printing inside the entry.
                for (WORD k = 0; k < si->fontCount; ++k)
                    std::printf("  font %u family %u \"%.39s\"\n", d(f + 46 * k), w(f + 46 * k + 4), f + 46 * k + 6);
                GlobalUnlock(si->fontTable);
            }
            if (si->infoBlock)
                std::printf("  info block: %u entries, %u bytes\n", si->infoCount, si->infoUsed);
            if (si->type == SOSECTION_SPREADSHEET || si->type == SOSECTION_DATABASE)
                std::printf("  %u %s, date base %u\n", si->grid.count, si->type == 1 ? "columns" : "fields",
                            si->grid.dateBase);
            if (si->type == SOSECTION_BITMAP) {
                const BYTE* h = si->bitmap.header;
                std::printf("  bitmap %ux%u tiles %ux%u bits %u flags %02X stride %u palette %u\n", w(h + 4), w(h + 6),
                            w(h + 8), w(h + 10), w(h + 12), w(h + 2), si->bitmap.stride, si->bitmap.paletteCount);
            }
            const CHCHUNKINFO* table = static_cast<const CHCHUNKINFO*>(GlobalLock(si->chunkTable));
            GlobalUnlock(si->chunkTable);
            for (WORD c = 0; c < si->completedChunks && c <= si->lastChunk; ++c) {
                HGLOBAL h = _CHGETCHUNK(sec, c, fa);
                // A chunk that cannot be had is passed over and the rest are still listed; the
                // exit status stays as it is.
                if (!h) continue;
                const CHCHUNKINFO& e = table[c];
                const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
                // A stored size of 0 stands for the full 4096 bytes.
                std::printf("  chunk %u: size %u flags %02X/%02X\n", c, e.size ? e.size : 4096, e.flags, e.flags2);
                switch (si->type) {
                    case SOSECTION_DOCUMENT:
                        std::printf("   characters %u-%u, restart %u\n", e.text.firstChar, e.text.endChar,
                                    e.text.restartChar);
                        dumpText(p, e.text.used);
                        break;
                    case SOSECTION_SPREADSHEET:
                        std::printf("   cells %u-%u\n", e.cell.firstCell, e.cell.lastCell);
                        dumpSlots(p, e.cell.lastCell - e.cell.firstCell + 1, true, si);
                        break;
                    case SOSECTION_DATABASE:
                        std::printf("   records %u-%u\n", e.field.firstRecord, e.field.lastRecord);
                        // Each record takes one slot per field: records 10 to 12 with 4 fields
                        // make 12 slots. A field count of 0 is taken as 1, which also matches the
                        // division guard in dumpSlots.
                        dumpSlots(p, DWORD(e.field.lastRecord - e.field.firstRecord + 1) * (si->grid.count ? si->grid.count : 1),
                                  false, si);
                        break;
                    case SOSECTION_ARCHIVE: dumpArchive(p, e); break;
                    case SOSECTION_BITMAP:
                        std::printf("   x %u first line %u lines %u width %u\n", e.bitmap.x, e.bitmap.firstLine,
                                    e.bitmap.lines, e.bitmap.width);
                        break;
                    // Vector chunks are bounded by the size of their memory block, unlike the
                    // fixed layout used for cells and archive members.
                    case SOSECTION_VECTOR: dumpVector(p, GlobalSize(h)); break;
                    default: break;
                }
                GlobalUnlock(h);
            }
        }
        _CHDEINIT(fa);
    }
    // From here both outcomes of _CHINIT share the clean-up, in reverse order of opening: the
    // filter, then the file, then the filter list. _CHDEINIT is called only where _CHINIT
    // succeeded.
    _FACLOSE(fa);
    file->Close(file);
    _FADEINIT();
    return rc;
}
