// Compound-document reader: root storage, sub-storages and streams over any file object.
//
// Memory stays fixed per open root: the header copy and five one-sector caches (FAT,
// directory, mini FAT, mini stream, DIFAT); a stream keeps one unit. Every walk along a
// chain is bounded by the number of sectors the file can hold, every sector number is
// checked against the file's size, so a damaged file fails with -1 in bounded time.
#include <cstdint>
#include <cstring>

#include "bytes/le.h"
#include "objects.h"

namespace kqutil {
namespace {

// Also the failure result of the chain lookups. Passing it on as a sector number is harmless,
// since it exceeds the largest possible sectorCount and readSectors refuses it.
constexpr DWORD kEmpty = 0xFFFFFFFF;
constexpr DWORD kNoEntry = 0xFFFFFFFF;
// The slots start at header offset 76 with 4 bytes each, so 109 of them end exactly at byte 512.
constexpr DWORD kHeaderFatSlots = 109;
constexpr DWORD kMaxNameVisits = 65536;  // entries a name search may visit

// A one-sector window onto a chain. What counts as an item depends on the cache: FAT or mini FAT
// entries, directory entries, mini sectors, or FAT sector indexes for the DIFAT. Validity is
// judged by `first`, and `data` belongs to the root.
struct Cache {
    DWORD sector = kEmpty;  // sector held
    DWORD first = kEmpty;   // number of the first item it holds; kEmpty: nothing held
    BYTE* data = nullptr;
};

// `h` has to stay the first member, because an IOFILE handed out points at it and is cast back to
// RootStorage. The block comes zeroed from host::alloc, so cache pointers not yet allocated are
// null.
struct RootStorage {
    IOFILEHEADER h;
    DWORD flags;
    void* self;
    IOFILE file;
    IOSPEC* spec;  // owned by `file`
    BYTE classId[16];
    WORD byteOrder;
    DWORD sectorSize;
    DWORD miniSectorSize;
    DWORD fatSectors;
    DWORD firstDirSector;
    DWORD miniCutoff;
    DWORD firstMiniStreamSector;
    DWORD firstMiniFatSector;
    DWORD miniFatSectors;
    DWORD firstDifatSector;
    DWORD difatSectors;
    BYTE header[512];
    Cache fat;
    Cache dir;
    Cache miniFat;
    Cache miniStream;
    DWORD miniStreamSize;
    Cache difat;
    DWORD sectorShift;
    DWORD sectorCount;  // sectors that lie within the file
};

// The common start of sub-storages and streams, with `h` first for the same cast. `spec` is freed
// on close, while `root` is borrowed without a count, so the root must outlive the objects opened
// from it.
struct SubObject {
    IOFILEHEADER h;
    DWORD flags;
    void* self;
    IOSPEC* spec;
    BYTE classId[16];
    RootStorage* root;
    DWORD entry;
};

// `sub` must stay first so that a Stream can be used as a SubObject. Two places are tracked:
// `position` is where the caller reads next, and the cursor is how far the chain has been walked.
// They may name different units between calls.
struct Stream {
    SubObject sub;
    DWORD size;
    DWORD unit;  // mini sector size in the mini stream, else the sector size
    DWORD start;
    DWORD position;
    BYTE* buffer;
    DWORD unitHeld;        // unit number in the buffer
    DWORD unitHeldOffset;  // stream offset of that unit; kEmpty: none
    bool mini;
    DWORD cursorUnit;  // chain walk position: unit number and its stream offset
    DWORD cursorOffset;
    DWORD maxUnits;  // units a chain of this kind can have
};

// Decided by the header's byte order mark. Any value other than FE FF selects big-endian decoding,
// so the header must be loaded before get16 or get32 is used.
bool littleEndian(const RootStorage* r) { return r->header[28] == 0xFE && r->header[29] == 0xFF; }

DWORD get32(const RootStorage* r, const BYTE* p) {
    if (littleEndian(r)) return le::get32(p);
    return DWORD(p[3]) | DWORD(p[2]) << 8 | DWORD(p[1]) << 16 | DWORD(p[0]) << 24;
}

WORD get16(const RootStorage* r, const BYTE* p) {
    if (littleEndian(r)) return le::get16(p);
    return WORD(p[1] | p[0] << 8);
}

// Reads `count` adjacent sectors; only sectors that lie in the file are asked for.
IORESULT readSectors(RootStorage* r, DWORD first, DWORD count, BYTE* buf) {
    if (count == 0) return 0;
    // Compared by subtraction because `first + count` could wrap. With 10 sectors, first 8 and
    // count 3, the test is 3 > 2 and the read is refused.
    if (first >= r->sectorCount || count > r->sectorCount - first) return IOERR_FAILED;
    // The header takes the place of one sector ahead of sector 0. With shift 9, sector 0 lies at
    // byte 512 and sector 3 at byte 2048.
    uint64_t offset = (uint64_t(first) + 1) << r->sectorShift;
    uint64_t bytes = uint64_t(count) << r->sectorShift;
    // Seek takes a signed 32-bit offset and Read a 32-bit count, so larger values must be refused
    // before the casts below cut them.
    if (offset > 0x7FFFFFFF || bytes > 0xFFFFFFFF) return IOERR_FAILED;
    if (r->file->Seek(r->file, 0, static_cast<LONG>(offset)) != 0) return IOERR_FAILED;
    DWORD done = 0;
    if (r->file->Read(r->file, buf, static_cast<DWORD>(bytes), &done) != 0 || done != bytes) return IOERR_FAILED;
    return 0;
}

// `first` is the item number the caller assigns to the sector's start. After a failed read the
// buffer may be partly overwritten, so the cache is marked empty rather than left claiming its
// former sector.
bool loadCache(RootStorage* r, Cache& c, DWORD sector, DWORD first) {
    if (readSectors(r, sector, 1, c.data) != 0) {
        c.first = c.sector = kEmpty;
        return false;
    }
    c.sector = sector;
    c.first = first;
    return true;
}

DWORD entriesPerSector(const RootStorage* r) { return r->sectorSize / 4; }

// The FAT sector that holds FAT entries k × E onwards, or kEmpty.
DWORD fatSectorNumber(RootStorage* r, DWORD k) {
    // The first 109 FAT sector numbers come from the header and the rest from the DIFAT chain. The
    // last entry of each DIFAT sector links to the next one, which leaves 127 usable entries in a
    // 512-byte sector: the first covers k 109 to 235, the second starts at 236.
    if (k >= r->fatSectors) return kEmpty;
    if (k < kHeaderFatSlots) return get32(r, r->header + 76 + 4 * k);
    if (!r->difat.data) return kEmpty;
    const DWORD per = entriesPerSector(r) - 1;
    // Links lead forward only, so an index before the held sector restarts the walk at the first
    // DIFAT sector.
    if (r->difat.first == kEmpty || k < r->difat.first) {
        if (!loadCache(r, r->difat, r->firstDifatSector, kHeaderFatSlots)) return kEmpty;
    }
    DWORD steps = 0;
    while (k >= r->difat.first + per) {
        // Stops a looping chain, or one longer than the header announces. Emptying the cache makes
        // the next lookup start over.
        if (++steps > r->difatSectors || steps > r->sectorCount) {
            r->difat.first = kEmpty;
            return kEmpty;
        }
        DWORD next = get32(r, r->difat.data + per * 4);
        DWORD nextFirst = r->difat.first + per;
        if (!loadCache(r, r->difat, next, nextFirst)) return kEmpty;
    }
    return get32(r, r->difat.data + 4 * (k - r->difat.first));
}

// Next sector of a chain; kEmpty on failure.
DWORD nextSector(RootStorage* r, DWORD n) {
    // Sector n's successor is FAT entry n. With 128 entries per sector, n = 300 needs the FAT
    // sector with index 2, which starts at entry 256, and reads entry 44 in it. The entry is
    // returned unchecked, so end marks and damaged numbers are left for the caller to reject.
    const DWORD e = entriesPerSector(r);
    if (r->fat.first == kEmpty) {
        if (!loadCache(r, r->fat, get32(r, r->header + 76), 0)) return kEmpty;
    }
    // The test `n >= first` must come before the subtraction, which would otherwise wrap for a
    // smaller n.
    if (n >= r->fat.first && n - r->fat.first < e) return get32(r, r->fat.data + 4 * (n - r->fat.first));
    DWORD k = n / e;
    DWORD sector = fatSectorNumber(r, k);
    if (sector == kEmpty || !loadCache(r, r->fat, sector, k * e)) {
        r->fat.first = kEmpty;
        return kEmpty;
    }
    return get32(r, r->fat.data + 4 * (n % e));
}

// Brings into `c` the sector of the chain starting at `start` that holds item `item`,
// `per` items per sector. Walks forward from the held sector, or from the start.
bool seekChain(RootStorage* r, Cache& c, DWORD start, DWORD per, DWORD item) {
    // A chain cannot be walked backwards, so an earlier item means reloading the start. With 4
    // items per sector, item 9 passes the sectors holding 0 to 3 and 4 to 7 and stops at 8 to 11.
    if (c.first == kEmpty || item < c.first) {
        if (!loadCache(r, c, start, 0)) return false;
    }
    DWORD steps = 0;
    // The difference cannot wrap, because the step above ensured `c.first <= item`.
    while (item - c.first >= per) {
        // A chain without a loop cannot have more links than the file has sectors.
        if (++steps > r->sectorCount) {
            c.first = c.sector = kEmpty;
            return false;
        }
        DWORD next = nextSector(r, c.sector);
        DWORD nextFirst = c.first + per;
        // An end mark in `next` needs no test of its own: it lies beyond sectorCount, so loadCache
        // fails on it.
        if (next == kEmpty || !loadCache(r, c, next, nextFirst)) return false;
    }
    return true;
}

// The mini FAT is itself stored in ordinary sectors, so finding the right part of it goes through
// seekChain and may move the FAT cache too.
DWORD nextMiniSector(RootStorage* r, DWORD m) {
    const DWORD e = entriesPerSector(r);
    if (!seekChain(r, r->miniFat, r->firstMiniFatSector, e, m)) return kEmpty;
    return get32(r, r->miniFat.data + 4 * (m - r->miniFat.first));
}

// Mini sectors are slices of the mini stream, which is a chain of ordinary sectors. With sizes 512
// and 64, each sector holds 8, so mini sector 20 is in the third sector (16 to 23) at offset 256.
IORESULT readMiniSector(RootStorage* r, DWORD m, BYTE* buf) {
    const DWORD perSector = r->sectorSize / r->miniSectorSize;
    // Only the start has to lie below the stream size, so a last, partly used mini sector can
    // still be read. The product is 64-bit so that a large m cannot wrap.
    if (uint64_t(m) * r->miniSectorSize >= r->miniStreamSize) return IOERR_FAILED;
    if (!seekChain(r, r->miniStream, r->firstMiniStreamSector, perSector, m)) return IOERR_FAILED;
    std::memcpy(buf, r->miniStream.data + (m - r->miniStream.first) * r->miniSectorSize, r->miniSectorSize);
    return 0;
}

// Entries are 128 bytes, and the smallest sector size accepted on opening is also 128, so `per` is
// at least 1. In 512-byte sectors, entry 9 is in the third sector at offset 128.
IORESULT readDirEntry(RootStorage* r, DWORD n, BYTE* out) {
    const DWORD per = r->sectorSize / 128;
    if (n == kNoEntry) return IOERR_FAILED;
    if (!seekChain(r, r->dir, r->firstDirSector, per, n)) return IOERR_FAILED;
    std::memcpy(out, r->dir.data + (n - r->dir.first) * 128, 128);
    return 0;
}

// Works on a partly opened root as well, since host::release ignores null.
void freeCaches(RootStorage* r) {
    host::release(r->fat.data);
    host::release(r->dir.data);
    host::release(r->miniFat.data);
    host::release(r->miniStream.data);
    host::release(r->difat.data);
}

// Covers the six highest values, kEmpty among them, so a failed lookup also ends a walk.
bool isChainEnd(DWORD s) { return s >= 0xFFFFFFFA; }

// Parent of a child lookup: entry 0 for a root, its own entry for a sub-storage.
RootStorage* parentOf(IOFILE parent, DWORD* entry) {
    if (!parent) return nullptr;
    // The Close slot is compared as well as the answer, because the cast is valid only for objects
    // built by this code, not for another file object that answers the same query.
    if (parent->GetInfo(parent, IOINFO_ISROOTSTORAGE, nullptr) == 0 && parent->Close == IOROOTSTGCLOSE) {
        *entry = 0;
        return reinterpret_cast<RootStorage*>(parent);
    }
    if (parent->GetInfo(parent, IOINFO_ISSUBSTORAGE, nullptr) == 0 && parent->Close == IOSUBSTGCLOSE) {
        auto* s = reinterpret_cast<SubObject*>(parent);
        *entry = s->entry;
        return s->root;
    }
    return nullptr;
}

// Finds the child named `name` below entry `parent`; kNoEntry when absent or damaged.
DWORD findChild(RootStorage* r, DWORD parent, const char* name, BYTE* entryOut) {
    // Holds the parent first and then each visited entry in turn. `entryOut` is written only on a
    // match.
    BYTE e[128];
    if (readDirEntry(r, parent, e) != 0) return kNoEntry;
    BYTE search[64];
    DWORD chars = 0;
    // Widens the name to two-byte units, low byte first: "Ab" becomes 41 00 62 00, and searchLen
    // is 4.
    for (; chars < 32 && name[chars]; ++chars) {
        search[2 * chars] = static_cast<BYTE>(name[chars]);
        search[2 * chars + 1] = 0;
    }
    const DWORD searchLen = 2 * chars;
    // A search visits each entry at most once; more visits than the file holds entries
    // means the tree loops.
    uint64_t held = uint64_t(r->sectorCount) * (r->sectorSize / 128);
    DWORD most = held < kMaxNameVisits ? DWORD(held) : kMaxNameVisits;
    // Offset 76 links to the top of the parent's tree of children. Offsets 68 and 72 in each child
    // lead to the left and right subtrees.
    DWORD n = get32(r, e + 76);
    for (DWORD visits = 0; n != kNoEntry; ++visits) {
        if (visits >= most) return kNoEntry;
        if (readDirEntry(r, n, e) != 0) return kNoEntry;
        DWORD entryLen = get16(r, e + 64);
        int cmp;
        // The stored length includes a two-byte terminator, hence the + 2: "Ab" matches a length
        // of 6. Length decides the order first and bytes only break ties, so a longer search name
        // goes right whatever its letters.
        if (searchLen + 2 > entryLen) cmp = 1;
        else if (searchLen + 2 < entryLen) cmp = -1;
        else cmp = std::memcmp(search, e, searchLen);
        if (cmp == 0) {
            std::memcpy(entryOut, e, 128);
            return n;
        }
        n = get32(r, e + (cmp > 0 ? 72 : 68));
    }
    return kNoEntry;
}

// `first` and `count` must name units with consecutive numbers, since the chain is not consulted
// here.
IORESULT readUnits(Stream* s, DWORD first, DWORD count, BYTE* buf) {
    if (s->mini) return IOOLE2ROOTSTGREADCONSECUTIVEMINISECTOR(&s->sub.root->h, first, count, buf);
    return IOOLE2ROOTSTGREADCONSECUTIVESECTOR(&s->sub.root->h, first, count, buf);
}

DWORD nextUnit(Stream* s, DWORD u) {
    return s->mini ? nextMiniSector(s->sub.root, u) : nextSector(s->sub.root, u);
}

// Moves the chain cursor to the unit that holds stream offset `pos`.
bool seekUnit(Stream* s, DWORD pos) {
    // With no cursor, or one already past `pos`, the walk restarts at the stream's first unit. For
    // unit 512 and pos 1300 it takes two steps to offset 1024 and stops, as 276 is below 512.
    if (s->cursorOffset == kEmpty || pos < s->cursorOffset) {
        s->cursorUnit = s->start;
        s->cursorOffset = 0;
    }
    DWORD steps = 0;
    while (pos - s->cursorOffset >= s->unit) {
        if (++steps > s->maxUnits) break;
        DWORD next = nextUnit(s, s->cursorUnit);
        if (isChainEnd(next)) break;
        s->cursorUnit = next;
        s->cursorOffset += s->unit;
    }
    // The chain ended or failed before reaching `pos`. Dropping the cursor makes the next call
    // start from the beginning.
    if (pos - s->cursorOffset >= s->unit) {
        s->cursorOffset = kEmpty;
        return false;
    }
    return true;
}

}  // namespace

// On success the root takes over `file` and closes it in IOROOTSTGCLOSE. On failure `file` stays
// open with the caller, rewound to its start, and `*out` is not written.
IORESULT openRootStorage(IOFILE file, IOSPEC* spec, DWORD flags, IOFILE* out) {
    auto* r = static_cast<RootStorage*>(host::alloc(sizeof(RootStorage)));
    if (!r) return IOERR_NOMEMORY;
    r->file = file;
    // `result` is set ahead of each group of steps, so that every jump to `fail` returns the code
    // fitting the step that failed.
    IORESULT result = IOERR_FAILED;
    DWORD done = 0, fileSize = 0;
    BYTE rootEntry[128];
    if (file->Seek(file, 2, 0) != 0 || file->Tell(file, &fileSize) != 0) goto fail;
    if (file->Seek(file, 0, 0) != 0 || file->Read(file, r->header, 512, &done) != 0 || done != 512) goto fail;
    {
        // The braces end the scope of these initialised variables before `fail`, since C++ forbids
        // a goto into the scope of a variable past its initialisation.
        WORD shift = get16(r, r->header + 30), miniShift = get16(r, r->header + 32);
        // Sector sizes from 128 bytes to 64 KB; mini sectors no larger than a sector.
        if (shift < 7 || shift > 16 || miniShift < 2 || miniShift > shift) goto fail;
        r->sectorShift = shift;
        r->sectorSize = 1u << shift;
        r->miniSectorSize = 1u << miniShift;
        // Counts whole sectors after the header and drops a partial tail. A 10300-byte file with
        // 512-byte sectors has (10300 - 512) / 512 = 19.
        r->sectorCount = fileSize > r->sectorSize ? (fileSize - r->sectorSize) / r->sectorSize : 0;
    }
    r->byteOrder = le::get16(r->header + 28);
    r->fatSectors = get32(r, r->header + 44);
    r->firstDirSector = get32(r, r->header + 48);
    r->miniCutoff = get32(r, r->header + 56);
    r->firstMiniFatSector = get32(r, r->header + 60);
    r->miniFatSectors = get32(r, r->header + 64);
    r->firstDifatSector = get32(r, r->header + 68);
    r->difatSectors = get32(r, r->header + 72);
    // Must precede the first load or lookup: the zero left by the allocation would mean a sector
    // holding item 0 is present.
    r->fat.first = r->dir.first = r->miniFat.first = r->miniStream.first = r->difat.first = kEmpty;

    result = IOERR_NOMEMORY;
    if (!(r->fat.data = static_cast<BYTE*>(host::alloc(r->sectorSize)))) goto fail;
    result = IOERR_FAILED;
    if (!loadCache(r, r->fat, get32(r, r->header + 76), 0)) goto fail;
    result = IOERR_NOMEMORY;
    if (!(r->dir.data = static_cast<BYTE*>(host::alloc(r->sectorSize)))) goto fail;
    result = IOERR_FAILED;
    if (!loadCache(r, r->dir, r->firstDirSector, 0)) goto fail;
    result = IOERR_NOMEMORY;
    if (!(r->miniFat.data = static_cast<BYTE*>(host::alloc(r->sectorSize)))) goto fail;
    result = IOERR_FAILED;
    // A document without small streams has no mini FAT and no mini stream.
    if (!isChainEnd(r->firstMiniFatSector) && !loadCache(r, r->miniFat, r->firstMiniFatSector, 0)) goto fail;
    result = IOERR_NOMEMORY;
    if (!(r->miniStream.data = static_cast<BYTE*>(host::alloc(r->sectorSize)))) goto fail;
    result = IOERR_FAILED;
    // The root is directory entry 0, at the start of the sector just loaded. Its start and size
    // fields describe the mini stream.
    std::memcpy(rootEntry, r->dir.data, 128);
    r->firstMiniStreamSector = get32(r, rootEntry + 116);
    r->miniStreamSize = get32(r, rootEntry + 120);
    if (!isChainEnd(r->firstMiniStreamSector) && r->miniStreamSize &&
        !loadCache(r, r->miniStream, r->firstMiniStreamSector, 0))
        goto fail;
    // The header slots suffice for smaller files. Without this buffer, fatSectorNumber reports
    // failure for higher indexes.
    if (r->fatSectors > kHeaderFatSlots) {
        result = IOERR_NOMEMORY;
        if (!(r->difat.data = static_cast<BYTE*>(host::alloc(r->sectorSize)))) goto fail;
    }
    fillSlots(r->h, IOROOTSTGCLOSE, IOROOTSTGREAD, IOROOTSTGWRITE, IOROOTSTGSEEK, IOROOTSTGTELL, IOROOTSTGGETINFO);
    r->flags = flags;
    r->self = r;
    r->spec = spec;
    std::memcpy(r->classId, rootEntry + 80, 16);
    *out = &r->h;
    return 0;
fail:
    freeCaches(r);
    host::release(r);
    file->Seek(file, 0, 0);
    return result;
}

// On success the new object owns `spec` and frees it when closed. On each failure path `spec` is
// left untouched for the caller.
IORESULT openSubObject(IOSPEC* spec, DWORD flags, IOFILE* out) {
    DWORD parentEntry = 0;
    RootStorage* r = parentOf(spec->data.sub.other, &parentEntry);
    if (!r) return IOERR_FAILED;
    BYTE e[128];
    DWORD n = findChild(r, parentEntry, spec->data.sub.name, e);
    if (n == kNoEntry) return IOERR_FAILED;
    const bool stream = spec->type == IOTYPE_STREAM;
    // Byte 66 is the entry's kind, so a matching name of the other kind is refused.
    if (e[66] != (stream ? 2 : 1)) return IOERR_FAILED;
    SubObject* sub;
    if (stream) {
        auto* s = static_cast<Stream*>(host::alloc(sizeof(Stream)));
        if (!s) return IOERR_NOMEMORY;
        s->size = get32(r, e + 120);
        s->start = get32(r, e + 116);
        // Streams below the cutoff live in the mini stream. With a cutoff of 4096, a stream of
        // 4095 bytes is mini and one of 4096 uses ordinary sectors.
        s->mini = s->size < r->miniCutoff;
        s->unit = s->mini ? r->miniSectorSize : r->sectorSize;
        // The extra one allows for a partly filled last mini sector, which the division drops.
        s->maxUnits = s->mini ? r->miniStreamSize / r->miniSectorSize + 1 : r->sectorCount;
        if (!(s->buffer = static_cast<BYTE*>(host::alloc(s->unit)))) {
            host::release(s);
            return IOERR_NOMEMORY;
        }
        // Zero would pass for a valid unit at offset 0, so both must be marked empty. `position`
        // rightly starts at the allocated zero.
        s->unitHeldOffset = s->cursorOffset = kEmpty;
        sub = &s->sub;
        fillSlots(sub->h, IOSUBSTRCLOSE, IOSUBSTRREAD, IOSUBSTRWRITE, IOSUBSTRSEEK, IOSUBSTRTELL, IOSUBSTRGETINFO);
    } else {
        sub = static_cast<SubObject*>(host::alloc(sizeof(SubObject)));
        if (!sub) return IOERR_NOMEMORY;
        fillSlots(sub->h, IOSUBSTGCLOSE, IOSUBSTGREAD, IOSUBSTGWRITE, IOSUBSTGSEEK, IOSUBSTGTELL, IOSUBSTGGETINFO);
    }
    sub->flags = flags;
    sub->self = sub;
    sub->spec = spec;
    std::memcpy(sub->classId, e + 80, 16);
    sub->root = r;
    sub->entry = n;
    *out = &sub->h;
    return 0;
}

}  // namespace kqutil

using namespace kqutil;

extern "C" {

IORESULT IOOLE2ROOTSTGREADSECTOR(IOFILE root, DWORD sector, BYTE* buf) {
    return readSectors(reinterpret_cast<RootStorage*>(root), sector, 1, buf);
}

IORESULT IOOLE2ROOTSTGREADCONSECUTIVESECTOR(IOFILE root, DWORD first, DWORD count, BYTE* buf) {
    return readSectors(reinterpret_cast<RootStorage*>(root), first, count, buf);
}

IORESULT IOOLE2ROOTSTGREADMINISECTOR(IOFILE root, DWORD mini, BYTE* buf) {
    return readMiniSector(reinterpret_cast<RootStorage*>(root), mini, buf);
}

IORESULT IOOLE2ROOTSTGREADCONSECUTIVEMINISECTOR(IOFILE root, DWORD first, DWORD count, BYTE* buf) {
    auto* r = reinterpret_cast<RootStorage*>(root);
    // Fetched one at a time because neighbouring mini sectors may lie in sectors far apart. After
    // a failure, `buf` may already hold the earlier ones.
    for (DWORD i = 0; i < count; ++i)
        if (readMiniSector(r, first + i, buf + uint64_t(i) * r->miniSectorSize) != 0) return IOERR_FAILED;
    return 0;
}

IORESULT IOOLE2ROOTSTGGETDIRENTRY(IOFILE root, DWORD entry, BYTE* out128) {
    return readDirEntry(reinterpret_cast<RootStorage*>(root), entry, out128);
}

// ---- Root storage --------------------------------------------------------------------

IORESULT IOROOTSTGCLOSE(IOFILE f) {
    auto* r = reinterpret_cast<RootStorage*>(f);
    // The memory is released even when closing the file fails, so the root is gone whatever result
    // is returned.
    IORESULT result = r->file->Close(r->file);
    freeCaches(r);
    host::release(r);
    return result;
}

IORESULT IOROOTSTGREAD(IOFILE, BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}
IORESULT IOROOTSTGWRITE(IOFILE, const BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}
IORESULT IOROOTSTGSEEK(IOFILE, WORD, LONG) { return IOERR_FAILED; }
IORESULT IOROOTSTGTELL(IOFILE, DWORD*) { return IOERR_FAILED; }

IORESULT IOROOTSTGGETINFO(IOFILE f, DWORD id, LPVOID out) {
    auto* r = reinterpret_cast<RootStorage*>(f);
    switch (id) {
    case IOINFO_DOSHANDLE:
    case IOINFO_SPEC:
    case IOINFO_FILENAME:
    case IOINFO_PATH:
    case IOINFO_SIZE:
    case IOINFO_READONLY:
    case IOINFO_TIME:
        return r->file->GetInfo(r->file, id, out);
    case IOINFO_ISSTORAGE:
    case IOINFO_ISROOTSTORAGE:
        return 0;
    case IOINFO_CLASSID:
        std::memcpy(out, r->classId, 16);
        return 0;
    case IOINFO_PARENTFILE:
        *static_cast<IOFILE*>(out) = r->file;
        return 0;
    default:
        return IOERR_BADINFO;
    }
}

// ---- Sub-storage ---------------------------------------------------------------------

IORESULT IOSUBSTGCLOSE(IOFILE f) {
    auto* s = reinterpret_cast<SubObject*>(f);
    freeSpec(s->spec);
    host::release(s);
    return 0;
}

IORESULT IOSUBSTGREAD(IOFILE, BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}
IORESULT IOSUBSTGWRITE(IOFILE, const BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}
IORESULT IOSUBSTGSEEK(IOFILE, WORD, LONG) { return IOERR_FAILED; }
IORESULT IOSUBSTGTELL(IOFILE, DWORD*) { return IOERR_FAILED; }

// Answers shared by sub-storages and streams.
static IORESULT subInfo(SubObject* s, DWORD id, LPVOID out, bool stream) {
    switch (id) {
    case IOINFO_DOSHANDLE:
    case IOINFO_SPEC:
    case IOINFO_FILENAME:
    case IOINFO_PATH:
        // The root passes these on to its file, so name and path are those of the containing file,
        // not of the stream or storage.
        return s->root->h.GetInfo(&s->root->h, id, out);
    case IOINFO_ISSTORAGE:
        return stream ? IOERR_BADINFO : 0;
    case IOINFO_CLASSID:
        std::memcpy(out, s->classId, 16);
        return 0;
    case IOINFO_ISSUBSTORAGE:
        return stream ? IOERR_BADINFO : 0;
    case IOINFO_ISSTREAM:
        return stream ? 0 : IOERR_BADINFO;
    // Gives the root even when the object was opened through a sub-storage.
    case IOINFO_PARENTFILE:
        *static_cast<IOFILE*>(out) = &s->root->h;
        return 0;
    default:
        return IOERR_BADINFO;
    }
}

IORESULT IOSUBSTGGETINFO(IOFILE f, DWORD id, LPVOID out) {
    return subInfo(reinterpret_cast<SubObject*>(f), id, out, false);
}

// ---- Stream --------------------------------------------------------------------------

IORESULT IOSUBSTRCLOSE(IOFILE f) {
    auto* s = reinterpret_cast<Stream*>(f);
    host::release(s->buffer);
    freeSpec(s->sub.spec);
    host::release(s);
    return 0;
}

IORESULT IOSUBSTRREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done) {
    auto* s = reinterpret_cast<Stream*>(f);
    DWORD dummy;
    if (!done) done = &dummy;
    *done = 0;
    // End of file is reported only when nothing is left. A read that starts before the end and
    // asks for too much succeeds with a smaller `*done`.
    if (s->position >= s->size) return IOERR_EOF;
    if (count > s->size - s->position) count = s->size - s->position;
    while (count) {
        if (!seekUnit(s, s->position)) return IOERR_FAILED;
        DWORD within = s->position - s->cursorOffset;
        // With unit 512, position 1024 and count 1300, two units are read directly and the last
        // 276 bytes go through the buffer.
        if (within == 0 && count >= s->unit) {
            // Whole units go straight to the caller, adjacent ones in one read.
            DWORD first = s->cursorUnit, run = 1;
            while (uint64_t(run + 1) * s->unit <= count) {
                DWORD next = nextUnit(s, s->cursorUnit);
                // A gap or the chain's end closes the run. The cursor stays on the run's last
                // unit, and the next seekUnit steps on from there.
                if (next != first + run) break;
                s->cursorUnit = next;
                s->cursorOffset += s->unit;
                ++run;
            }
            // `*done` and `position` change only after a successful read, so on failure they still
            // tell how much was delivered.
            if (readUnits(s, first, run, buf) != 0) return IOERR_FAILED;
            DWORD bytes = run * s->unit;
            buf += bytes;
            count -= bytes;
            *done += bytes;
            s->position += bytes;
            continue;
        }
        // Successive small reads within one unit are served from the buffer without touching the
        // file again.
        if (s->unitHeldOffset != s->cursorOffset || s->unitHeld != s->cursorUnit) {
            if (readUnits(s, s->cursorUnit, 1, s->buffer) != 0) {
                s->unitHeldOffset = kEmpty;
                return IOERR_FAILED;
            }
            s->unitHeld = s->cursorUnit;
            s->unitHeldOffset = s->cursorOffset;
        }
        DWORD take = s->unit - within;
        if (take > count) take = count;
        std::memcpy(buf, s->buffer + within, take);
        buf += take;
        count -= take;
        *done += take;
        s->position += take;
    }
    return 0;
}

IORESULT IOSUBSTRWRITE(IOFILE, const BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}

IORESULT IOSUBSTRSEEK(IOFILE f, WORD origin, LONG offset) {
    auto* s = reinterpret_cast<Stream*>(f);
    // Computed in 64 bits so that the sum cannot wrap before the range check. Seeking exactly to
    // the end is allowed, and the next read then reports end of file. A refused seek leaves
    // `position` unchanged.
    int64_t pos;
    if (origin == 0) pos = offset;
    else if (origin == 1) pos = int64_t(s->position) + offset;
    else if (origin == 2) pos = int64_t(s->size) + offset;
    else return IOERR_BADFLAGS;
    if (pos < 0 || pos > int64_t(s->size)) return IOERR_FAILED;
    // The cursor and buffer are left alone. The next read compares them with the new position and
    // walks on or restarts.
    s->position = static_cast<DWORD>(pos);
    return 0;
}

IORESULT IOSUBSTRTELL(IOFILE f, DWORD* pos) {
    *pos = reinterpret_cast<Stream*>(f)->position;
    return 0;
}

IORESULT IOSUBSTRGETINFO(IOFILE f, DWORD id, LPVOID out) {
    return subInfo(&reinterpret_cast<Stream*>(f)->sub, id, out, true);
}

}  // extern "C"
