// The chunker core: state, sections, chunk tables, the cache, restart states and the API.
#include "chunker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kq/kqlocal.h"

namespace kqchunk {

namespace {
// Holds the file whose entry point is running on this thread, for calls that carry no file handle.
thread_local Chunker* tActive = nullptr;
}

// The previous file is kept and put back by the destructor, also when an exception unwinds, so a
// nested call leaves the outer one's file active.
ActiveCall::ActiveCall(Chunker& ck) : previous_(tActive) { tActive = &ck; }
ActiveCall::~ActiveCall() { tActive = previous_; }
Chunker* ActiveCall::current() { return tActive; }

// The broken mark is set first, so it stands whichever way control leaves; select then refuses the
// file. The throw is reached only if _UTBAILOUT returns.
void bail(Chunker& ck, SHORT code) {
    ck.broken = true;
    _UTBAILOUT(static_cast<WORD>(code));
    throw BailOut{code};
}

// The pointer goes into the locked chunk table. appendEntry may move that table, so fetch the
// entry again after calling it.
CHCHUNKINFO* entry(Chunker& ck, WORD n) { return &ck.ext->table[n]; }
CHCHUNKINFO* current(Chunker& ck) { return entry(ck, ck.chunk); }
// True while _CHREADAHEAD makes a chunk for the first time, false while rebuild repeats one that
// is already in the table.
bool producing(Chunker& ck) { return ck.mode & kFirstPass; }

void installRaw(Chunker& ck, WORD n, SOPROC r) { ck.fab->rtns.SetSortN(n, r, ck.fab->block); }

// New bytes come zero-filled. On failure the answer is null and the old block is still valid and
// still the caller's.
HGLOBAL growBlock(HGLOBAL h, DWORD bytes) {
    if (!h) return GlobalAlloc(GHND, bytes);
    return GlobalReAlloc(h, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT);
}

// out needs 40 bytes: at most 39 characters and the closing zero. A character whose image is 0
// would end the name early, so it becomes 0xFF.
void mapName(Chunker& ck, char* out, const char* name) {
    size_t i = 0;
    for (; name && name[i] && i < 39; ++i) {
        BYTE img = ck.table[static_cast<BYTE>(name[i])];
        out[i] = static_cast<char>(img == 0 ? 0xFF : img);
    }
    out[i] = 0;
}

// ---- Chunk tables -----------------------------------------------------------------------

static void growTable(Chunker& ck, WORD capacity) {
    SectionExtra& x = *ck.ext;
    HGLOBAL h = ck.sec->chunkTable;
    // Unlocked so that the reallocation is free to move the block; x.table is stale until it is
    // locked again below.
    if (h) GlobalUnlock(h);
    HGLOBAL n = growBlock(h, DWORD(capacity) * sizeof(CHCHUNKINFO));
    if (!n) {
        // The old block survived the failed growth, so its pointer is renewed before bailing out.
        if (h) x.table = static_cast<CHCHUNKINFO*>(GlobalLock(h));
        bail(ck, UTBAIL_NOMEMORY);
    }
    ck.sec->chunkTable = n;
    ck.sec->chunkCapacity = capacity;
    x.table = static_cast<CHCHUNKINFO*>(GlobalLock(n));
    // These arrays are indexed by chunk number like the table and must grow with it.
    x.skipItems.resize(capacity);
    x.restartItems.resize(capacity);
}

WORD appendEntry(Chunker& ck) {
    WORD n = static_cast<WORD>(ck.sec->lastChunk + 1);
    // The chunk number is a 16-bit word: after 65535 it would wrap to 0, the first chunk's entry.
    if (n == 0) bail(ck, UTBAIL_NOMEMORY);
    // Grows by five entries at a time: with a capacity of 5 and chunk 4 the last, chunk 5 raises
    // it to 10.
    if (n >= ck.sec->chunkCapacity) growTable(ck, static_cast<WORD>(ck.sec->chunkCapacity + 5));
    ck.sec->lastChunk = n;
    std::memset(entry(ck, n), 0, sizeof(CHCHUNKINFO));
    ck.ext->skipItems[n] = 0;
    ck.ext->restartItems[n] = 0;
    return n;
}

// ---- Sections -------------------------------------------------------------------------------

void selectSection(Chunker& ck, WORD n) {
    // A number past the end selects the last section. There must be at least one, which _CHINIT
    // sees to before anything is selected.
    if (n >= ck.sections.size()) n = static_cast<WORD>(ck.sections.size() - 1);
    bool changed = n != ck.cur;
    ck.cur = n;
    ck.sec = &ck.sections[n];
    ck.ext = &ck.extras[n];
    // The filter holds the data of one section at a time, so a change of section loads the copy
    // that startSection stored. This has to happen before a chunk of that section is run.
    if (changed && !ck.sectionData.empty() && ck.fab->rtns.SetSectionData) {
        if (!ck.store.seek(ck.sec->sectionDataPos, false) ||
            !ck.store.read(ck.sectionData.data(), static_cast<DWORD>(ck.sectionData.size())))
            bail(ck, UTBAIL_TEMPFILE);
        ck.fab->rtns.SetSectionData(ck.sectionData.data(), ck.fab->block);
    }
}

// sections and extras grow together, because one index serves both.
static void addSectionRecord(Chunker& ck) {
    ck.sections.emplace_back();
    std::memset(&ck.sections.back(), 0, sizeof(CHSECTIONINFO));
    ck.extras.emplace_back();
}

// Spares the routines that _CHINIT installs once for the whole file: section type, bail-out,
// get-info and, when the filter has user data, the save and retrieve pair.
void removeAllRoutines(Chunker& ck) {
    for (WORD r = 1; r <= SORTN_COUNT; ++r)
        if (r != SORTN_PUTSECTIONTYPE && r != SORTN_BAILOUT && r != SORTN_GETINFO &&
            !(ck.userSize && (r == SORTN_USERSAVEDATA || r == SORTN_USERRETRIEVEDATA)))
            removeRoutine(ck, r);
}

// Only appends the record; the current section stays selected until _CHREADAHEAD has finished its
// chunk and calls startSection. Repeated calls before that add nothing.
void noteNextSection(Chunker& ck) {
    if (!ck.announced) {
        ck.announced = true;
        addSectionRecord(ck);
        // the deque keeps references: ck.sec stays valid
    }
}

static void dropBlock(HGLOBAL h) {
    // Section tables stay locked while in use, so the lock count is brought down to zero before
    // the block is freed.
    if (h) {
        while (GlobalFlags(h) & GMEM_LOCKCOUNT) GlobalUnlock(h);
        GlobalFree(h);
    }
}

// Frees the blocks of the fields a section's type keeps (they share their bytes with the others').
static void dropTypeBlocks(CHSECTIONINFO& s) {
    switch (s.type) {
        case SOSECTION_DOCUMENT:
            dropBlock(s.doc.rowStore);
            dropBlock(s.doc.tableDir);
            dropBlock(s.doc.graphics);
            break;
        case SOSECTION_SPREADSHEET:
        case SOSECTION_DATABASE: dropBlock(s.grid.table); break;
        case SOSECTION_BITMAP: dropBlock(s.bitmap.palette); break;
        case SOSECTION_VECTOR: dropBlock(s.vector.palette); break;
        default: break;
    }
}

// Makes the newest record current, lets the filter declare the section, then sets up its chunk
// table and stores the state from which chunk 0 restarts.
static void startSection(Chunker& ck) {
    WORD n = static_cast<WORD>(ck.sections.size() - 1);
    ck.cur = n;
    ck.sec = &ck.sections[n];
    ck.ext = &ck.extras[n];
    ck.announced = false;
    ck.stop = true;  // the section's declarations store nothing in chunks
    CHSECTIONINFO* s = ck.sec;
    s->name[0] = 0;
    s->infoBlock = nullptr;
    s->infoCount = s->infoUsed = 0;
    s->lastChunk = 0;
    s->flags = CHSF_FIRSTSTEP | CHSF_NODATA;
    s->zero = 0;
    // Must come before StreamSection, since _SOPUTSECTIONTYPE maps the section's default name
    // through this table.
    CHBuildCharTable(ck.charSet, ck.table);
    ck.chunk = 0;
    // the row records written so far are the previous section's
    ck.tbl.rowRecord = 0;
    ck.tbl.rowCells = ck.tbl.rowCellIndex = 0;
    ck.tbl.foldCandidate = 0xFFFFFFFF;
    removeAllRoutines(ck);  // nothing of the previous section's type is left behind
    ck.fab->rtns.StreamSection(ck.fab->reader, ck.fab->block);
    // A bitmap with a known chunk size gets its table from its own set-up; other sections begin
    // with five entries, of which only entry 0 is in use.
    if (s->type == SOSECTION_BITMAP && s->bitmap.chunkSize) {
        setupBitmapChunkTable(ck);
    } else {
        growTable(ck, 5);
        std::memset(entry(ck, 0), 0, sizeof(CHCHUNKINFO));
    }
    if (!ck.sectionData.empty() && ck.fab->rtns.GetSectionData) {
        ck.fab->rtns.GetSectionData(ck.sectionData.data(), ck.fab->block);
        // Rebuilding chunks reads from the middle of the store, so the position is moved to the
        // end before writing; otherwise saved states would be overwritten.
        if (!ck.store.seekEnd()) bail(ck, UTBAIL_TEMPFILE);
        s->sectionDataPos = ck.store.tell();
        if (!ck.store.write(ck.sectionData.data(), static_cast<DWORD>(ck.sectionData.size())))
            bail(ck, UTBAIL_TEMPFILE);
    }
    // Taken after the declarations, so a restart of chunk 0 resumes behind them and does not
    // declare the section again.
    captureState(ck);
    saveCapture(ck, entry(ck, 0));
}

// ---- Restart states ---------------------------------------------------------------------

void captureState(Chunker& ck) {
    if (ck.saveSize == 0) return;
    // Tell goes before GetData because it writes the stream position into the block, and GetData
    // copies it from there.
    ck.fab->rtns.StreamTell(ck.fab->reader, ck.fab->block);
    ck.fab->rtns.GetData(ck.capture.data(), ck.fab->block);
    ck.text.haveCapture = true;
}

// Writes the state last captured, which may be older than the filter's present one, and records
// where it lies. With no save data only the position is noted.
void saveCapture(Chunker& ck, CHCHUNKINFO* e) {
    if (!ck.store.seekEnd()) bail(ck, UTBAIL_TEMPFILE);
    e->restartPos = ck.store.tell();
    if (ck.saveSize && !ck.store.write(ck.capture.data(), ck.saveSize)) bail(ck, UTBAIL_TEMPFILE);
}

void restoreState(Chunker& ck, DWORD position) {
    ck.vec.vAtStart = false;
    if (ck.saveSize) {
        if (!ck.store.seek(position, false) || !ck.store.read(ck.restore.data(), ck.saveSize))
            bail(ck, UTBAIL_TEMPFILE);
        // SetData must precede StreamSeek: the generic seek takes its target from the block that
        // SetData has just filled.
        ck.fab->rtns.SetData(ck.restore.data(), ck.fab->block);
    }
    ck.fab->rtns.StreamSeek(ck.fab->reader, ck.fab->block);
}

// ---- Buffers and the cache ----------------------------------------------------------------

static DWORD entrySize(CHCHUNKINFO* e) {
    // A size of 0 means the standard size; it is written back so that later users of the entry see
    // the real figure.
    if (e->size == 0) e->size = CHCHUNKSIZE;
    return e->size;
}

// The contents are not cleared, and a failed allocation comes back as null for the caller to
// handle.
HGLOBAL newBuffer(DWORD size) { return GlobalAlloc(GMEM_MOVEABLE, size); }

void makeCurrentBuffer(Chunker& ck, HGLOBAL h, DWORD size) {
    ck.bufHandle = h;
    ck.buf = static_cast<BYTE*>(GlobalLock(h));
    ck.bufSize = size;
}

// Besides unlocking, this clears buf, which _SOPUTSECTIONTYPE tests to tell whether a chunk is
// being written.
static void unlockCurrent(Chunker& ck) {
    if (ck.bufHandle) GlobalUnlock(ck.bufHandle);
    ck.bufHandle = nullptr;
    ck.buf = nullptr;
}

// Closes the gap without freeing the buffer, which belongs to the caller from here on.
static void removeSlot(Chunker& ck, int i) {
    for (int k = i; k + 1 < ck.used; ++k) ck.cache[k] = ck.cache[k + 1];
    --ck.used;
    ck.cache[ck.used] = CacheEntry{};
}

// Slot 0 is the most recently used. When the cache is full, the last slot's buffer is freed to
// make room.
void cacheFront(Chunker& ck, HGLOBAL buffer, WORD chunk, WORD section, DWORD size) {
    if (ck.used == CHCACHESLOTS) {
        CacheEntry& last = ck.cache[CHCACHESLOTS - 1];
        GlobalFree(last.buffer);
        --ck.used;
    }
    for (int k = ck.used; k > 0; --k) ck.cache[k] = ck.cache[k - 1];
    ck.cache[0] = CacheEntry{buffer, chunk, section, size};
    ++ck.used;
}

// Drops the chunks of other sections and those below firstToKeep: with 3, chunks 0 to 2 go and 3
// stays. 0xFFFF drops this section's chunks too. The buffer being written is kept in any case.
WORD flushChunks(Chunker& ck, WORD section, WORD firstToKeep) {
    WORD freed = 0;
    for (int i = 0; i < ck.used;) {
        CacheEntry& c = ck.cache[i];
        bool drop = c.section != section || firstToKeep == 0xFFFF || c.chunk < firstToKeep;
        if (drop && c.buffer != ck.bufHandle) {
            GlobalFree(c.buffer);
            // The next entry slides into slot i, so i is not advanced here.
            removeSlot(ck, i);
            ++freed;
        } else {
            ++i;
        }
    }
    return freed;
}

// The buffer for a chunk that is not cached: a free slot with a new buffer, else a victim.
// Answers the slot index; the slot is at the front when this returns.
static int findSlot(Chunker& ck, WORD chunk, DWORD size, bool* fromAhead) {
    *fromAhead = false;
    // A hit moves to the front. The answers are -1 for a hit, 0 for a slot whose buffer still has
    // to be built, and -2 for a chunk waiting in the read-ahead slot.
    for (int i = 0; i < ck.used; ++i) {
        if (ck.cache[i].chunk == chunk && ck.cache[i].section == ck.cur) {
            CacheEntry hit = ck.cache[i];
            for (int k = i; k > 0; --k) ck.cache[k] = ck.cache[k - 1];
            ck.cache[0] = hit;
            return -1;  // hit: slot 0
        }
    }
    if (ck.used < CHCACHESLOTS) {
        HGLOBAL h = newBuffer(size);
        if (h) {
            for (int k = ck.used; k > 0; --k) ck.cache[k] = ck.cache[k - 1];
            ck.cache[0] = CacheEntry{h, chunk, ck.cur, size};
            ++ck.used;
            return 0;
        }
        // With other chunks cached, a failed allocation is no reason to give up: the code below
        // reuses one of their buffers.
        if (ck.used == 0) bail(ck, UTBAIL_NOMEMORY);
    }
    // The read-ahead buffer already holds the finished chunk, so it is handed out as it is and no
    // cached chunk is evicted.
    if (ck.ahead.buffer && ck.ahead.chunk == chunk && ck.ahead.section == ck.cur) {
        *fromAhead = true;
        return -2;
    }
    for (;;) {
        if (ck.used == 0) bail(ck, UTBAIL_NOMEMORY);
        int victim = ck.used - 1;
        // Normally the least recently used chunk goes. In a growing section the lowest chunk
        // number goes instead: with 7, 4, 9 cached, that is 4.
        if (ck.sec->flags & CHSF_GROWING) {
            for (int i = ck.used - 1; i >= 0; --i)
                if (ck.cache[i].chunk < ck.cache[victim].chunk) victim = i;
        }
        CacheEntry v = ck.cache[victim];
        // A buffer of another size is replaced. If no new one can be had, the slot is given up and
        // the next victim tried, until the cache is empty.
        if (v.size != size) {
            GlobalFree(v.buffer);
            v.buffer = newBuffer(size);
            if (!v.buffer) {
                removeSlot(ck, victim);
                continue;
            }
        }
        for (int k = victim; k > 0; --k) ck.cache[k] = ck.cache[k - 1];
        ck.cache[0] = CacheEntry{v.buffer, chunk, ck.cur, size};
        return 0;
    }
}

// ---- Preparing and running ----------------------------------------------------------------

static void prepareChunk(Chunker& ck) {
    // Ends the declaring state that startSection set with stop; from here output is stored from
    // offset 0 of the buffer.
    ck.stop = false;
    ck.off = 0;
    WORD type = ck.sec->type;
    if (type == SOSECTION_BITMAP && !ck.sec->bitmap.chunkSize) type = 3;  // no header: it holds nothing
    // Only this section's routines: a chunk of another section may have been built last.
    removeAllRoutines(ck);
    installCommonRoutines(ck, type);
    switch (type) {
        case SOSECTION_DOCUMENT: prepareText(ck); break;
        case SOSECTION_SPREADSHEET: prepareCells(ck); break;
        case SOSECTION_DATABASE: prepareFields(ck); break;
        case SOSECTION_ARCHIVE: prepareArchive(ck); break;
        case SOSECTION_BITMAP: prepareBitmap(ck); break;
        case SOSECTION_VECTOR: prepareVector(ck); break;
        default:
            // An unknown type yields a chunk that holds nothing but the end-of-text token.
            ck.buf[0] = 0xFF;
            ck.buf[1] = CHTK_ENDOFTEXT;
            install<SORTN_PUTBREAK>(ck, _SOPUTBREAK);
            break;
    }
}

// StreamRead is repeated as long as something called during the run sets kRunAgain; the flag is
// cleared before each round so that one request gives one more run.
static void runFilter(Chunker& ck) {
    do {
        ck.mode &= ~kRunAgain;
        ck.fab->rtns.StreamRead(ck.fab->reader, ck.fab->block);
    } while ((ck.mode & kRunAgain) && !ck.broken);
    // A filter whose data ends without a break leaves the chunk unterminated: end it.
    if (!ck.stop && ck.buf) {
        // stop still clear means that the data ran out with the chunk open. Each type ends its own
        // way: vector chunks have their own finish, and only document chunks get the token.
        if (ck.sec->type == SOSECTION_VECTOR) {
            finishVectorChunk(ck);
        } else if (ck.sec->type != SOSECTION_BITMAP && ck.off + 2u <= ck.bufSize &&
                   (ck.sec->type == SOSECTION_DOCUMENT)) {
            ck.buf[ck.off] = 0xFF;
            ck.buf[ck.off + 1] = CHTK_ENDOFTEXT;
            // used counts the text without the two token bytes.
            current(ck)->text.used = ck.off;
            current(ck)->text.endChar = ck.text.chars;
        }
        // On the first pass this was also the last chunk of the file, so section and file are
        // marked finished. A rebuild leaves these marks alone.
        if (producing(ck)) {
            current(ck)->flags |= CHCF_COMPLETE;
            ck.sec->flags |= CHSF_COMPLETE;
            ck.eof = true;
        }
        ck.stop = true;
    }
}

// Selects the file's state; null when there is none.
static Chunker* select(HGLOBAL fa) {
    auto* b = fa ? static_cast<FAHANDLEBLOCK*>(GlobalLock(fa)) : nullptr;
    if (!b) return nullptr;
    GlobalUnlock(fa);
    Chunker* c = b->chState ? *static_cast<Chunker**>(GlobalLock(b->chState)) : nullptr;
    if (b->chState) GlobalUnlock(b->chState);
    // A broken file counts as none, so the entry points that come through here answer their
    // failure value after a bail-out.
    return c && !c->broken ? c : nullptr;
}

// Runs an API call: a bail-out with no target of the caller's is caught here and leaves the
// file marked broken; with the caller's target it goes on to the caller.
template <typename R, typename F>
R guarded(Chunker& ck, R failed, F body) {
    // Makes the file current for entry points without a handle, for as long as the body runs.
    ActiveCall call(ck);
    int token = 0;
    WORD mine = UTPUSHBAILOUT(&token);
    try {
        R r = body();
        if (mine) UTPOPBAILOUT();
        return r;
    } catch (BailOut&) {
        ck.broken = true;
        // The bail-out may have struck in the middle of a chunk; the buffer is unlocked here and
        // forgotten so that nobody unlocks it a second time.
        if (ck.bufHandle) {
            GlobalUnlock(ck.bufHandle);
            ck.bufHandle = nullptr;
            ck.buf = nullptr;
        }
        if (!mine) throw;
        return failed;
    }
}

// Builds a chunk into its buffer (rebuild mode).
static void rebuild(Chunker& ck, HGLOBAL h, WORD chunk, DWORD size) {
    WORD savedMode = ck.mode;
    // Mode 0 makes producing() false, so the run refills an existing chunk without marking the
    // file finished.
    ck.mode = 0;
    ck.chunk = chunk;
    makeCurrentBuffer(ck, h, size);
    CHCHUNKINFO* e = current(ck);
    // A chunk flagged with CHCF2_NORESTORE is run from the state in which the filter stands now.
    if (!(e->flags2 & CHCF2_NORESTORE)) restoreState(ck, e->restartPos);
    prepareChunk(ck);
    runFilter(ck);
    unlockCurrent(ck);
    ck.mode = savedMode;
}

// Answers null for a chunk not yet produced. Without take the buffer still belongs to the cache,
// and a later call may free or refill it; with take its slot is removed and the caller owns it.
static HGLOBAL getChunk(Chunker& ck, WORD section, WORD chunk, bool take) {
    selectSection(ck, section);
    if (chunk > ck.sec->lastChunk) return nullptr;
    CHCHUNKINFO* e = entry(ck, chunk);
    if (!(e->flags & CHCF_COMPLETE) && !(ck.ahead.buffer && ck.ahead.chunk == chunk && ck.ahead.section == ck.cur))
        return nullptr;
    DWORD size = entrySize(e);
    bool fromAhead = false;
    int slot = findSlot(ck, chunk, size, &fromAhead);
    HGLOBAL h;
    if (slot == -2) {
        h = ck.ahead.buffer;
        // Emptied so that the next read-ahead does not free a buffer that now belongs to the
        // caller.
        if (take) ck.ahead = CacheEntry{};
        return h;
    }
    h = ck.cache[0].buffer;
    if (slot == 0) rebuild(ck, h, chunk, size);
    if (take) removeSlot(ck, 0);
    return h;
}

}  // namespace kqchunk

using namespace kqchunk;

// Includes a section that has been announced but not started yet.
WORD CHSectionCount(HGLOBAL fa) {
    Chunker* c = select(fa);
    return c ? static_cast<WORD>(c->sections.size()) : 0;
}
int CHCacheUsed(HGLOBAL fa) {
    Chunker* c = select(fa);
    return c ? c->used : 0;
}

extern "C" {

WORD _SOPUTSECTIONTYPE(WORD type, SOUSER u1, SOUSER);
WORD _SOBAILOUT(WORD code, SOUSER u1, SOUSER);
WORD _SOGETINFO(WORD item, void* out, SOUSER u1, SOUSER);
WORD _SUUSERSAVEDATA(const void* data, SOUSER u1, SOUSER);
WORD _SUUSERRETRIEVEDATA(WORD index, void* out, SOUSER u1, SOUSER);

void _CHDEINIT(HGLOBAL fa);

// Attaches a new chunker to the file, asks the filter for its sizes, installs the lasting routines
// and starts the first section. Answers 1, or 0 after undoing everything through _CHDEINIT.
WORD _CHINIT(HGLOBAL fa) {
    auto* b = fa ? static_cast<FAHANDLEBLOCK*>(GlobalLock(fa)) : nullptr;
    if (!b) return 0;
    GlobalUnlock(fa);
    HGLOBAL state = GlobalAlloc(GHND, sizeof(Chunker*));
    Chunker* c = state ? new (std::nothrow) Chunker : nullptr;
    if (!c) {
        if (state) GlobalFree(state);
        return 0;
    }
    *static_cast<Chunker**>(GlobalLock(state)) = c;
    GlobalUnlock(state);
    b->chState = state;
    Chunker& ck = *c;
    ck.fa = fa;
    ck.fab = b;
    WORD ok = guarded<WORD>(ck, 0, [&]() -> WORD {
        BYTE w[2] = {};
        b->rtns.GetInfo(w, VWINFO_SAVESIZE, b->block);
        ck.saveSize = get16(w);
        ck.capture.assign(ck.saveSize, 0);
        ck.restore.assign(ck.saveSize, 0);
        if (!ck.store.create()) return 0;
        // Cleared before each question, because a filter that does not know the item leaves the
        // bytes as they were and the previous answer would be read again.
        w[0] = w[1] = 0;
        b->rtns.GetInfo(w, VWINFO_USERSIZE, b->block);
        ck.userSize = get16(w);
        w[0] = w[1] = 0;
        b->rtns.GetInfo(w, VWINFO_SECTIONSIZE, b->block);
        b->sectionDataSize = get16(w);
        ck.sectionData.assign(b->sectionDataSize, 0);
        b->store = &ck.store;
        addSectionRecord(ck);
        // Must come before startSection: the output routines find their chunker through the first
        // user value.
        b->rtns.SetUser(reinterpret_cast<SOUSER>(c), reinterpret_cast<SOUSER>(fa), b->block);
        install<SORTN_PUTSECTIONTYPE>(ck, _SOPUTSECTIONTYPE);
        install<SORTN_BAILOUT>(ck, _SOBAILOUT);
        install<SORTN_GETINFO>(ck, _SOGETINFO);
        if (ck.userSize) {
            install<SORTN_USERSAVEDATA>(ck, _SUUSERSAVEDATA);
            install<SORTN_USERRETRIEVEDATA>(ck, _SUUSERRETRIEVEDATA);
        }
        ck.charSet = b->openInfo.charSet;
        ck.cur = 0;
        startSection(ck);
        DWORD size = ck.sec->type == SOSECTION_BITMAP ? entrySize(entry(ck, 0)) : CHCHUNKSIZE;
        ck.ahead.buffer = newBuffer(size);
        if (!ck.ahead.buffer) bail(ck, UTBAIL_NOMEMORY);
        ck.ahead.size = size;
        return 1;
    });
    if (!ok) {
        ck.broken = false;
        _CHDEINIT(fa);
        return 0;
    }
    return 1;
}

// Produces the next chunk of the newest section and answers 1, or 0 when the data is used up.
// firstChunk is set to 1 for the first chunk of a section.
WORD _CHREADAHEAD(HGLOBAL fa, WORD* section, WORD* firstChunk) {
    Chunker* c = select(fa);
    if (!c) {
        if (section) *section = 0;
        if (firstChunk) *firstChunk = 0;
        return 0;
    }
    Chunker& ck = *c;
    return guarded<WORD>(ck, 0, [&]() -> WORD {
        selectSection(ck, static_cast<WORD>(ck.sections.size() - 1));
        if (ck.eof) {
            *section = ck.cur;
            *firstChunk = 0;
            return 0;
        }
        ck.mode |= kFirstPass;
        // A bitmap's table is set up beforehand, so the next chunk is the count of completed ones:
        // after 3 completed, chunk 3. Elsewhere the last entry is the one still to be filled.
        ck.chunk = ck.sec->type == SOSECTION_BITMAP ? ck.sec->completedChunks : ck.sec->lastChunk;
        if (ck.chunk > ck.sec->lastChunk) {
            ck.sec->flags |= CHSF_COMPLETE;
            ck.eof = true;
            return 0;
        }
        CHCHUNKINFO* e = current(ck);
        DWORD size = ck.sec->type == SOSECTION_BITMAP ? entrySize(e) : CHCHUNKSIZE;
        // A chunk still here found no place in the cache. Its entry keeps the restart position, so
        // getChunk can build it again.
        if (ck.ahead.buffer) GlobalFree(ck.ahead.buffer);
        ck.ahead.buffer = newBuffer(size);
        if (!ck.ahead.buffer) {
            // With no memory for a new buffer, the least recently used cached one is sacrificed;
            // if there is none, the file is given up.
            if (ck.used == 0) bail(ck, UTBAIL_NOMEMORY);
            CacheEntry last = ck.cache[ck.used - 1];
            removeSlot(ck, ck.used - 1);
            ck.ahead.buffer = last.buffer;
            // A taken-over buffer is made the size the chunk needs before anything is written.
            if (last.size != size) {
                HGLOBAL n = GlobalReAlloc(last.buffer, size, GMEM_MOVEABLE);
                if (!n) {
                    GlobalFree(last.buffer);
                    ck.ahead.buffer = nullptr;
                    bail(ck, UTBAIL_NOMEMORY);
                }
                ck.ahead.buffer = n;
            }
        }
        ck.ahead.size = size;
        ck.ahead.chunk = ck.chunk;
        ck.ahead.section = ck.cur;
        e->size = size;
        // Chunks rebuilt since the last call have moved the filter elsewhere, so it is set back to
        // where this chunk begins.
        if (!(e->flags2 & CHCF2_NORESTORE)) restoreState(ck, e->restartPos);
        makeCurrentBuffer(ck, ck.ahead.buffer, size);
        prepareChunk(ck);
        *firstChunk = (ck.sec->flags & CHSF_FIRSTSTEP) ? 1 : 0;
        *section = ck.cur;
        runFilter(ck);
        // The buffer in the read-ahead slot may have been replaced (vector growth, continued text).
        ck.ahead.buffer = ck.bufHandle;
        ck.ahead.size = ck.bufSize;
        ck.ahead.chunk = ck.chunk;
        unlockCurrent(ck);
        // A free slot takes the new chunk. When the cache is full, a growing section puts it in
        // front and the oldest entry moves to the read-ahead slot; otherwise the chunk waits there
        // itself.
        if (ck.used < CHCACHESLOTS) {
            ck.cache[ck.used++] = ck.ahead;
            ck.ahead = CacheEntry{};
        } else if (ck.sec->flags & CHSF_GROWING) {
            CacheEntry pushed = ck.cache[CHCACHESLOTS - 1];
            for (int k = CHCACHESLOTS - 1; k > 0; --k) ck.cache[k] = ck.cache[k - 1];
            ck.cache[0] = ck.ahead;
            ck.ahead = pushed;
        }
        // Cleared before startSection, which selects the next section and sets the flag afresh for
        // it.
        ck.sec->flags &= ~CHSF_FIRSTSTEP;
        if (ck.announced && !ck.eof) startSection(ck);
        ck.mode &= ~kFirstPass;
        return 1;
    });
}

// The handle stays the cache's property and must not be freed by the caller; _CHTAKECHUNK is the
// call that gives ownership away.
HGLOBAL _CHGETCHUNK(WORD section, WORD chunk, HGLOBAL fa) {
    Chunker* c = select(fa);
    if (!c) return nullptr;
    return guarded<HGLOBAL>(*c, nullptr, [&] { return getChunk(*c, section, chunk, false); });
}

HGLOBAL _CHTAKECHUNK(WORD section, WORD chunk, HGLOBAL fa) {
    Chunker* c = select(fa);
    if (!c) return nullptr;
    return guarded<HGLOBAL>(*c, nullptr, [&] { return getChunk(*c, section, chunk, true); });
}

// Points into the sections container, where appending leaves existing records in place, so it
// holds until _CHDEINIT. Nothing is locked, hence the empty counterpart below.
CHSECTIONINFO* _CHLOCKSECTIONINFO(HGLOBAL fa, WORD section) {
    Chunker* c = select(fa);
    if (!c || section >= c->sections.size()) return nullptr;
    return &c->sections[section];
}

void _CHUNLOCKSECTIONINFO() {}

// For text and grids this is a block the section still owns. In the default case it is a plain
// number in a handle's type and must not be locked or freed.
HGLOBAL _CHGETSECDATA(HGLOBAL fa, WORD section) {
    Chunker* c = select(fa);
    if (!c || section >= c->sections.size()) return nullptr;
    CHSECTIONINFO& s = c->sections[section];
    switch (s.type) {
        case SOSECTION_DOCUMENT: return s.doc.tableDir;
        case SOSECTION_SPREADSHEET:
        case SOSECTION_DATABASE: return s.grid.table;
        default: {
            // Bitmap and vector sections: the header's word at 4 (offset 66 of the record);
            // an archive section's type part is that word too, left 0.
            WORD w = le::get16(s.bitmap.header + 4);
            return reinterpret_cast<HGLOBAL>(uintptr_t(w));
        }
    }
}

// Counts the chunks completed so far, so the answer rises while the section is being read ahead.
WORD _CHTOTALCHUNKS(WORD section, HGLOBAL fa) {
    Chunker* c = select(fa);
    if (!c || section >= c->sections.size()) return 0;
    return c->sections[section].completedChunks;
}

// Leaves the read-ahead slot alone; only cached buffers are dropped, and the count of those is the
// answer.
WORD _CHFLUSHCHUNKS(WORD section, WORD firstToKeep, HGLOBAL fa) {
    Chunker* c = select(fa);
    if (!c) return 0;
    return flushChunks(*c, section, firstToKeep);
}

void _CHDOFILTERSPECIAL(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, HGLOBAL fa) {
    Chunker* ck = select(fa);
    if (!ck) return;
    guarded<int>(*ck, 0, [&] {
        if (ck->fab->rtns.DoSpecial) ck->fab->rtns.DoSpecial(ck->fab->reader, a, b, c, d, e, ck->fab->block);
        return 0;
    });
}

// The bitmap set-up a filter may call itself while it declares a section: the first names
// its file, the other two act on the file whose entry point is running.
void _CHINITBITMAPSECTION(HGLOBAL fa) {
    // The comma expression gives the body an int result, which guarded needs to return.
    if (Chunker* c = select(fa)) guarded<int>(*c, 0, [&] { return initBitmapSection(*c), 0; });
}

void _CHINITBITMAPPALINFO(WORD bits) {
    // Does nothing when no entry point is running on this thread.
    if (Chunker* c = ActiveCall::current()) guarded<int>(*c, 0, [&] { return initBitmapPalInfo(*c, bits), 0; });
}

void _CHSETUPBITMAPCHUNKTABLE() {
    if (Chunker* c = ActiveCall::current()) guarded<int>(*c, 0, [&] { return setupBitmapChunkTable(*c), 0; });
}

// Fetches the state directly and not through select, since a broken file must be released too.
// chState is cleared at the end, so a second call returns early.
void _CHDEINIT(HGLOBAL fa) {
    auto* b = fa ? static_cast<FAHANDLEBLOCK*>(GlobalLock(fa)) : nullptr;
    if (!b) return;
    GlobalUnlock(fa);
    if (!b->chState) return;
    Chunker* c = *static_cast<Chunker**>(GlobalLock(b->chState));
    GlobalUnlock(b->chState);
    if (c->bufHandle) GlobalUnlock(c->bufHandle);
    c->store.destroy();
    for (int i = 0; i < c->used; ++i) GlobalFree(c->cache[i].buffer);
    if (c->ahead.buffer) GlobalFree(c->ahead.buffer);
    for (CHSECTIONINFO& s : c->sections) {
        dropBlock(s.chunkTable);
        dropBlock(s.infoBlock);
        dropBlock(s.fontTable);
        dropTypeBlocks(s);
    }
    delete c;
    GlobalFree(b->chState);
    b->chState = nullptr;
    b->store = nullptr;
}

// ---- Routines for every section type ------------------------------------------------------

WORD _SOPUTSECTIONTYPE(WORD type, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // Only while the section is declared: a type that changed under a chunk being written
    // would have it written by another type's routines.
    if (!(ck.sec->flags & CHSF_FIRSTSTEP) || ck.buf) return 0;
    if (ck.sec->type != type) {
        // The type's own fields share their bytes: what the previous type declared goes,
        // and so do its routines, which would write the new type's fields as their own.
        dropTypeBlocks(*ck.sec);
        // Clears the bytes from doc up to sectionDataPos, so type-specific fields must be laid out
        // between these two members.
        std::memset(&ck.sec->doc, 0, offsetof(CHSECTIONINFO, sectionDataPos) - offsetof(CHSECTIONINFO, doc));
        removeAllRoutines(ck);
    }
    ck.sec->type = type;
    installSectionRoutines(ck, type);
    // Bitmaps and vectors share one counter: a bitmap followed by a vector gives "Image 1" and
    // "Image 2". Other types, archives among them, get no default name.
    int kind = type == SOSECTION_DOCUMENT ? 0 : type == SOSECTION_SPREADSHEET ? 1 : type == SOSECTION_DATABASE ? 2
               : (type == SOSECTION_BITMAP || type == SOSECTION_VECTOR) ? 3 : -1;
    if (kind >= 0) {
        static const char* const kNames[] = {"Document ", "Sheet ", "Database ", "Image "};
        ++ck.names[kind];
        char name[64];
        std::snprintf(name, sizeof name, "%s%i", kNames[kind], ck.names[kind]);
        mapName(ck, ck.sec->name, name);
    }
    return 0;
}

// The filter's own code is dropped and UTBAIL_FILTER reported instead. bail throws, so the return
// is not reached.
WORD _SOBAILOUT(WORD, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    bail(ck, UTBAIL_FILTER);
    return 0;
}

WORD _SOGETINFO(WORD item, void* out, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (item != 1 || !out) return 0;
    // Bit 0 of layoutFlags chooses rows over count. The answer is a first and last index: for 5 it
    // is the words 0 and 4.
    WORD n = (ck.sec->grid.layoutFlags & 1) ? static_cast<WORD>(ck.sec->grid.rows) : ck.sec->grid.count;
    put16(static_cast<BYTE*>(out), 0);
    put16(static_cast<BYTE*>(out) + 2, static_cast<WORD>(n - 1));
    return 0;
}

// Appends userSize bytes to the store and answers the record's index, 0 for the first, which
// _SUUSERRETRIEVEDATA takes to find it again.
WORD _SUUSERSAVEDATA(const void* data, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    if (!ck.store.seekEnd()) bail(ck, UTBAIL_TEMPFILE);
    ck.userPositions.push_back(ck.store.tell());
    if (!ck.store.write(data, ck.userSize)) bail(ck, UTBAIL_TEMPFILE);
    return static_cast<WORD>(ck.userPositions.size() - 1);
}

WORD _SUUSERRETRIEVEDATA(WORD index, void* out, SOUSER u1, SOUSER) {
    Chunker& ck = chunkerOf(u1);
    // An index that was not handed out leaves out untouched.
    if (index >= ck.userPositions.size()) return 0;
    if (!ck.store.seek(ck.userPositions[index], false) || !ck.store.read(out, ck.userSize)) bail(ck, UTBAIL_TEMPFILE);
    return 0;
}

}  // extern "C"
