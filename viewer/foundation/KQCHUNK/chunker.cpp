// The chunker core: state, sections, chunk tables, the cache, restart states and the API.
#include "chunker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kq/kqlocal.h"

namespace kqchunk {

Chunker* g = nullptr;

void bail(SHORT code) {
    if (g) g->broken = true;
    _UTBAILOUT(static_cast<WORD>(code));
    throw BailOut{code};
}

CHCHUNKINFO* entry(WORD n) { return &g->ext->table[n]; }
CHCHUNKINFO* current() { return entry(g->chunk); }
bool producing() { return g->mode & kFirstPass; }

void installRaw(WORD n, SOPROC r) { g->fab->rtns.SetSortN(n, r, g->fab->block); }

HGLOBAL growBlock(HGLOBAL h, DWORD bytes) {
    if (!h) return GlobalAlloc(GHND, bytes);
    return GlobalReAlloc(h, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT);
}

void mapName(char* out, const char* name) {
    size_t i = 0;
    for (; name && name[i] && i < 39; ++i) {
        BYTE img = g->table[static_cast<BYTE>(name[i])];
        out[i] = static_cast<char>(img == 0 ? 0xFF : img);
    }
    out[i] = 0;
}

// ---- Chunk tables -----------------------------------------------------------------------

static void growTable(WORD capacity) {
    SectionExtra& x = *g->ext;
    HGLOBAL h = g->sec->chunkTable;
    if (h) GlobalUnlock(h);
    HGLOBAL n = growBlock(h, DWORD(capacity) * sizeof(CHCHUNKINFO));
    if (!n) {
        if (h) x.table = static_cast<CHCHUNKINFO*>(GlobalLock(h));
        bail(UTBAIL_NOMEMORY);
    }
    g->sec->chunkTable = n;
    g->sec->chunkCapacity = capacity;
    x.table = static_cast<CHCHUNKINFO*>(GlobalLock(n));
    x.skipItems.resize(capacity);
    x.restartItems.resize(capacity);
}

WORD appendEntry() {
    WORD n = static_cast<WORD>(g->sec->lastChunk + 1);
    if (n == 0) bail(UTBAIL_NOMEMORY);
    if (n >= g->sec->chunkCapacity) growTable(static_cast<WORD>(g->sec->chunkCapacity + 5));
    g->sec->lastChunk = n;
    std::memset(entry(n), 0, sizeof(CHCHUNKINFO));
    g->ext->skipItems[n] = 0;
    g->ext->restartItems[n] = 0;
    return n;
}

// ---- Sections -------------------------------------------------------------------------------

void selectSection(WORD n) {
    if (n >= g->sections.size()) n = static_cast<WORD>(g->sections.size() - 1);
    bool changed = n != g->cur;
    g->cur = n;
    g->sec = &g->sections[n];
    g->ext = &g->extras[n];
    if (changed && !g->sectionData.empty() && g->fab->rtns.SetSectionData) {
        if (!g->store.seek(g->sec->sectionDataPos, false) ||
            !g->store.read(g->sectionData.data(), static_cast<DWORD>(g->sectionData.size())))
            bail(UTBAIL_TEMPFILE);
        g->fab->rtns.SetSectionData(g->sectionData.data(), g->fab->block);
    }
}

static void addSectionRecord() {
    g->sections.emplace_back();
    std::memset(&g->sections.back(), 0, sizeof(CHSECTIONINFO));
    g->extras.emplace_back();
}

void removeAllRoutines() {
    for (WORD r = 1; r <= SORTN_COUNT; ++r)
        if (r != SORTN_PUTSECTIONTYPE && r != SORTN_BAILOUT && r != SORTN_GETINFO &&
            !(g->userSize && (r == SORTN_USERSAVEDATA || r == SORTN_USERRETRIEVEDATA)))
            removeRoutine(r);
}

void noteNextSection() {
    if (!g->announced) {
        g->announced = true;
        addSectionRecord();
        // the deque keeps references: g->sec stays valid
    }
}

static void dropBlock(HGLOBAL h) {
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

static void startSection() {
    WORD n = static_cast<WORD>(g->sections.size() - 1);
    g->cur = n;
    g->sec = &g->sections[n];
    g->ext = &g->extras[n];
    g->announced = false;
    g->stop = true;  // the section's declarations store nothing in chunks
    CHSECTIONINFO* s = g->sec;
    s->name[0] = 0;
    s->infoBlock = nullptr;
    s->infoCount = s->infoUsed = 0;
    s->lastChunk = 0;
    s->flags = CHSF_FIRSTSTEP | CHSF_NODATA;
    s->zero = 0;
    CHBuildCharTable(g->charSet, g->table);
    g->chunk = 0;
    removeAllRoutines();  // nothing of the previous section's type is left behind
    g->fab->rtns.StreamSection(g->fab->reader, g->fab->block);
    if (s->type == SOSECTION_BITMAP && s->bitmap.chunkSize) {
        _CHSETUPBITMAPCHUNKTABLE();
    } else {
        growTable(5);
        std::memset(entry(0), 0, sizeof(CHCHUNKINFO));
    }
    if (!g->sectionData.empty() && g->fab->rtns.GetSectionData) {
        g->fab->rtns.GetSectionData(g->sectionData.data(), g->fab->block);
        if (!g->store.seekEnd()) bail(UTBAIL_TEMPFILE);
        s->sectionDataPos = g->store.tell();
        if (!g->store.write(g->sectionData.data(), static_cast<DWORD>(g->sectionData.size()))) bail(UTBAIL_TEMPFILE);
    }
    captureState();
    saveCapture(entry(0));
}

// ---- Restart states ---------------------------------------------------------------------

void captureState() {
    if (g->saveSize == 0) return;
    g->fab->rtns.StreamTell(g->fab->reader, g->fab->block);
    g->fab->rtns.GetData(g->capture.data(), g->fab->block);
    g->text.haveCapture = true;
}

void saveCapture(CHCHUNKINFO* e) {
    if (!g->store.seekEnd()) bail(UTBAIL_TEMPFILE);
    e->restartPos = g->store.tell();
    if (g->saveSize && !g->store.write(g->capture.data(), g->saveSize)) bail(UTBAIL_TEMPFILE);
}

void restoreState(DWORD position) {
    g->vec.vAtStart = false;
    if (g->saveSize) {
        if (!g->store.seek(position, false) || !g->store.read(g->restore.data(), g->saveSize)) bail(UTBAIL_TEMPFILE);
        g->fab->rtns.SetData(g->restore.data(), g->fab->block);
    }
    g->fab->rtns.StreamSeek(g->fab->reader, g->fab->block);
}

// ---- Buffers and the cache ----------------------------------------------------------------

static DWORD entrySize(CHCHUNKINFO* e) {
    if (e->size == 0) e->size = CHCHUNKSIZE;
    return e->size;
}

HGLOBAL newBuffer(DWORD size) { return GlobalAlloc(GMEM_MOVEABLE, size); }

void makeCurrentBuffer(HGLOBAL h, DWORD size) {
    g->bufHandle = h;
    g->buf = static_cast<BYTE*>(GlobalLock(h));
    g->bufSize = size;
}

static void unlockCurrent() {
    if (g->bufHandle) GlobalUnlock(g->bufHandle);
    g->bufHandle = nullptr;
    g->buf = nullptr;
}

static void removeSlot(int i) {
    for (int k = i; k + 1 < g->used; ++k) g->cache[k] = g->cache[k + 1];
    --g->used;
    g->cache[g->used] = CacheEntry{};
}

void cacheFront(HGLOBAL buffer, WORD chunk, WORD section, DWORD size) {
    if (g->used == CHCACHESLOTS) {
        CacheEntry& last = g->cache[CHCACHESLOTS - 1];
        GlobalFree(last.buffer);
        --g->used;
    }
    for (int k = g->used; k > 0; --k) g->cache[k] = g->cache[k - 1];
    g->cache[0] = CacheEntry{buffer, chunk, section, size};
    ++g->used;
}

WORD flushChunks(WORD section, WORD firstToKeep) {
    WORD freed = 0;
    for (int i = 0; i < g->used;) {
        CacheEntry& c = g->cache[i];
        bool drop = c.section != section || firstToKeep == 0xFFFF || c.chunk < firstToKeep;
        if (drop && c.buffer != g->bufHandle) {
            GlobalFree(c.buffer);
            removeSlot(i);
            ++freed;
        } else {
            ++i;
        }
    }
    return freed;
}

// The buffer for a chunk that is not cached: a free slot with a new buffer, else a victim.
// Answers the slot index; the slot is at the front when this returns.
static int findSlot(WORD chunk, DWORD size, bool* fromAhead) {
    *fromAhead = false;
    for (int i = 0; i < g->used; ++i) {
        if (g->cache[i].chunk == chunk && g->cache[i].section == g->cur) {
            CacheEntry hit = g->cache[i];
            for (int k = i; k > 0; --k) g->cache[k] = g->cache[k - 1];
            g->cache[0] = hit;
            return -1;  // hit: slot 0
        }
    }
    if (g->used < CHCACHESLOTS) {
        HGLOBAL h = newBuffer(size);
        if (h) {
            for (int k = g->used; k > 0; --k) g->cache[k] = g->cache[k - 1];
            g->cache[0] = CacheEntry{h, chunk, g->cur, size};
            ++g->used;
            return 0;
        }
        if (g->used == 0) bail(UTBAIL_NOMEMORY);
    }
    if (g->ahead.buffer && g->ahead.chunk == chunk && g->ahead.section == g->cur) {
        *fromAhead = true;
        return -2;
    }
    for (;;) {
        if (g->used == 0) bail(UTBAIL_NOMEMORY);
        int victim = g->used - 1;
        if (g->sec->flags & CHSF_GROWING) {
            for (int i = g->used - 1; i >= 0; --i)
                if (g->cache[i].chunk < g->cache[victim].chunk) victim = i;
        }
        CacheEntry v = g->cache[victim];
        if (v.size != size) {
            GlobalFree(v.buffer);
            v.buffer = newBuffer(size);
            if (!v.buffer) {
                removeSlot(victim);
                continue;
            }
        }
        for (int k = victim; k > 0; --k) g->cache[k] = g->cache[k - 1];
        g->cache[0] = CacheEntry{v.buffer, chunk, g->cur, size};
        return 0;
    }
}

// ---- Preparing and running ----------------------------------------------------------------

static void prepareChunk() {
    g->stop = false;
    g->off = 0;
    WORD type = g->sec->type;
    if (type == SOSECTION_BITMAP && !g->sec->bitmap.chunkSize) type = 3;  // no header: it holds nothing
    // Only this section's routines: a chunk of another section may have been built last.
    removeAllRoutines();
    installCommonRoutines(type);
    switch (type) {
        case SOSECTION_DOCUMENT: prepareText(); break;
        case SOSECTION_SPREADSHEET: prepareCells(); break;
        case SOSECTION_DATABASE: prepareFields(); break;
        case SOSECTION_ARCHIVE: prepareArchive(); break;
        case SOSECTION_BITMAP: prepareBitmap(); break;
        case SOSECTION_VECTOR: prepareVector(); break;
        default:
            g->buf[0] = 0xFF;
            g->buf[1] = CHTK_ENDOFTEXT;
            install<SORTN_PUTBREAK>(_SOPUTBREAK);
            break;
    }
}

static void runFilter() {
    do {
        g->mode &= ~kRunAgain;
        g->fab->rtns.StreamRead(g->fab->reader, g->fab->block);
    } while ((g->mode & kRunAgain) && !g->broken);
    // A filter whose data ends without a break leaves the chunk unterminated: end it.
    if (!g->stop && g->buf) {
        if (g->sec->type == SOSECTION_VECTOR) {
            finishVectorChunk();
        } else if (g->sec->type != SOSECTION_BITMAP && g->off + 2u <= g->bufSize &&
                   (g->sec->type == SOSECTION_DOCUMENT)) {
            g->buf[g->off] = 0xFF;
            g->buf[g->off + 1] = CHTK_ENDOFTEXT;
            current()->text.used = g->off;
            current()->text.endChar = g->text.chars;
        }
        if (producing()) {
            current()->flags |= CHCF_COMPLETE;
            g->sec->flags |= CHSF_COMPLETE;
            g->eof = true;
        }
        g->stop = true;
    }
}

// Selects the file's state; null when there is none.
static Chunker* select(HGLOBAL fa) {
    auto* b = fa ? static_cast<FAHANDLEBLOCK*>(GlobalLock(fa)) : nullptr;
    if (!b) return nullptr;
    GlobalUnlock(fa);
    g = b->chState ? *static_cast<Chunker**>(GlobalLock(b->chState)) : nullptr;
    if (b->chState) GlobalUnlock(b->chState);
    return g && !g->broken ? g : nullptr;
}

// Runs an API call: a bail-out with no target of the caller's is caught here and leaves the
// file marked broken; with the caller's target it goes on to the caller.
template <typename R, typename F>
R guarded(R failed, F body) {
    int token = 0;
    WORD mine = UTPUSHBAILOUT(&token);
    try {
        R r = body();
        if (mine) UTPOPBAILOUT();
        return r;
    } catch (BailOut&) {
        if (g) {
            g->broken = true;
            if (g->bufHandle) {
                GlobalUnlock(g->bufHandle);
                g->bufHandle = nullptr;
                g->buf = nullptr;
            }
        }
        if (!mine) throw;
        return failed;
    }
}

// Builds a chunk into its buffer (rebuild mode).
static void rebuild(HGLOBAL h, WORD chunk, DWORD size) {
    WORD savedMode = g->mode;
    g->mode = 0;
    g->chunk = chunk;
    makeCurrentBuffer(h, size);
    CHCHUNKINFO* e = current();
    if (!(e->flags2 & CHCF2_NORESTORE)) restoreState(e->restartPos);
    prepareChunk();
    runFilter();
    unlockCurrent();
    g->mode = savedMode;
}

static HGLOBAL getChunk(WORD section, WORD chunk, bool take) {
    selectSection(section);
    if (chunk > g->sec->lastChunk) return nullptr;
    CHCHUNKINFO* e = entry(chunk);
    if (!(e->flags & CHCF_COMPLETE) && !(g->ahead.buffer && g->ahead.chunk == chunk && g->ahead.section == g->cur))
        return nullptr;
    DWORD size = entrySize(e);
    bool fromAhead = false;
    int slot = findSlot(chunk, size, &fromAhead);
    HGLOBAL h;
    if (slot == -2) {
        h = g->ahead.buffer;
        if (take) g->ahead = CacheEntry{};
        return h;
    }
    h = g->cache[0].buffer;
    if (slot == 0) rebuild(h, chunk, size);
    if (take) removeSlot(0);
    return h;
}

}  // namespace kqchunk

using namespace kqchunk;

WORD CHSectionCount(HGLOBAL fa) { return select(fa) ? static_cast<WORD>(g->sections.size()) : 0; }
int CHCacheUsed(HGLOBAL fa) { return select(fa) ? g->used : 0; }

extern "C" {

WORD _SOPUTSECTIONTYPE(WORD type, SOUSER u1, SOUSER);
WORD _SOBAILOUT(WORD code, SOUSER u1, SOUSER);
WORD _SOGETINFO(WORD item, void* out, SOUSER u1, SOUSER);
WORD _SUUSERSAVEDATA(const void* data, SOUSER u1, SOUSER);
WORD _SUUSERRETRIEVEDATA(WORD index, void* out, SOUSER u1, SOUSER);

void _CHDEINIT(HGLOBAL fa);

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
    g = c;
    c->fa = fa;
    c->fab = b;
    WORD ok = guarded<WORD>(0, [&]() -> WORD {
        BYTE w[2] = {};
        b->rtns.GetInfo(w, VWINFO_SAVESIZE, b->block);
        c->saveSize = get16(w);
        c->capture.assign(c->saveSize, 0);
        c->restore.assign(c->saveSize, 0);
        if (!c->store.create()) return 0;
        w[0] = w[1] = 0;
        b->rtns.GetInfo(w, VWINFO_USERSIZE, b->block);
        c->userSize = get16(w);
        w[0] = w[1] = 0;
        b->rtns.GetInfo(w, VWINFO_SECTIONSIZE, b->block);
        b->sectionDataSize = get16(w);
        c->sectionData.assign(b->sectionDataSize, 0);
        b->store = &c->store;
        addSectionRecord();
        b->rtns.SetUser(reinterpret_cast<SOUSER>(c), reinterpret_cast<SOUSER>(fa), b->block);
        install<SORTN_PUTSECTIONTYPE>(_SOPUTSECTIONTYPE);
        install<SORTN_BAILOUT>(_SOBAILOUT);
        install<SORTN_GETINFO>(_SOGETINFO);
        if (c->userSize) {
            install<SORTN_USERSAVEDATA>(_SUUSERSAVEDATA);
            install<SORTN_USERRETRIEVEDATA>(_SUUSERRETRIEVEDATA);
        }
        c->charSet = b->openInfo.charSet;
        c->cur = 0;
        startSection();
        DWORD size = g->sec->type == SOSECTION_BITMAP ? entrySize(entry(0)) : CHCHUNKSIZE;
        c->ahead.buffer = newBuffer(size);
        if (!c->ahead.buffer) bail(UTBAIL_NOMEMORY);
        c->ahead.size = size;
        return 1;
    });
    if (!ok) {
        c->broken = false;
        _CHDEINIT(fa);
        return 0;
    }
    return 1;
}

WORD _CHREADAHEAD(HGLOBAL fa, WORD* section, WORD* firstChunk) {
    if (!select(fa)) {
        if (section) *section = 0;
        if (firstChunk) *firstChunk = 0;
        return 0;
    }
    return guarded<WORD>(0, [&]() -> WORD {
        selectSection(static_cast<WORD>(g->sections.size() - 1));
        if (g->eof) {
            *section = g->cur;
            *firstChunk = 0;
            return 0;
        }
        g->mode |= kFirstPass;
        g->chunk = g->sec->type == SOSECTION_BITMAP ? g->sec->completedChunks : g->sec->lastChunk;
        if (g->chunk > g->sec->lastChunk) {
            g->sec->flags |= CHSF_COMPLETE;
            g->eof = true;
            return 0;
        }
        CHCHUNKINFO* e = current();
        DWORD size = g->sec->type == SOSECTION_BITMAP ? entrySize(e) : CHCHUNKSIZE;
        if (g->ahead.buffer) GlobalFree(g->ahead.buffer);
        g->ahead.buffer = newBuffer(size);
        if (!g->ahead.buffer) {
            if (g->used == 0) bail(UTBAIL_NOMEMORY);
            CacheEntry last = g->cache[g->used - 1];
            removeSlot(g->used - 1);
            g->ahead.buffer = last.buffer;
            // A taken-over buffer is made the size the chunk needs before anything is written.
            if (last.size != size) {
                HGLOBAL n = GlobalReAlloc(last.buffer, size, GMEM_MOVEABLE);
                if (!n) {
                    GlobalFree(last.buffer);
                    g->ahead.buffer = nullptr;
                    bail(UTBAIL_NOMEMORY);
                }
                g->ahead.buffer = n;
            }
        }
        g->ahead.size = size;
        g->ahead.chunk = g->chunk;
        g->ahead.section = g->cur;
        e->size = size;
        if (!(e->flags2 & CHCF2_NORESTORE)) restoreState(e->restartPos);
        makeCurrentBuffer(g->ahead.buffer, size);
        prepareChunk();
        *firstChunk = (g->sec->flags & CHSF_FIRSTSTEP) ? 1 : 0;
        *section = g->cur;
        runFilter();
        // The buffer in the read-ahead slot may have been replaced (vector growth, continued text).
        g->ahead.buffer = g->bufHandle;
        g->ahead.size = g->bufSize;
        g->ahead.chunk = g->chunk;
        unlockCurrent();
        if (g->used < CHCACHESLOTS) {
            g->cache[g->used++] = g->ahead;
            g->ahead = CacheEntry{};
        } else if (g->sec->flags & CHSF_GROWING) {
            CacheEntry pushed = g->cache[CHCACHESLOTS - 1];
            for (int k = CHCACHESLOTS - 1; k > 0; --k) g->cache[k] = g->cache[k - 1];
            g->cache[0] = g->ahead;
            g->ahead = pushed;
        }
        g->sec->flags &= ~CHSF_FIRSTSTEP;
        if (g->announced && !g->eof) startSection();
        g->mode &= ~kFirstPass;
        return 1;
    });
}

HGLOBAL _CHGETCHUNK(WORD section, WORD chunk, HGLOBAL fa) {
    if (!select(fa)) return nullptr;
    return guarded<HGLOBAL>(nullptr, [&] { return getChunk(section, chunk, false); });
}

HGLOBAL _CHTAKECHUNK(WORD section, WORD chunk, HGLOBAL fa) {
    if (!select(fa)) return nullptr;
    return guarded<HGLOBAL>(nullptr, [&] { return getChunk(section, chunk, true); });
}

CHSECTIONINFO* _CHLOCKSECTIONINFO(HGLOBAL fa, WORD section) {
    if (!select(fa) || section >= g->sections.size()) return nullptr;
    return &g->sections[section];
}

void _CHUNLOCKSECTIONINFO() {}

HGLOBAL _CHGETSECDATA(HGLOBAL fa, WORD section) {
    if (!select(fa) || section >= g->sections.size()) return nullptr;
    CHSECTIONINFO& s = g->sections[section];
    switch (s.type) {
        case SOSECTION_DOCUMENT: return s.doc.tableDir;
        case SOSECTION_SPREADSHEET:
        case SOSECTION_DATABASE: return s.grid.table;
        default: {
            // Bitmap and vector sections: the header's word at 4 (offset 66 of the record);
            // an archive section's type part is that word too, left 0.
            WORD w = WORD(s.bitmap.header[4] | s.bitmap.header[5] << 8);
            return reinterpret_cast<HGLOBAL>(uintptr_t(w));
        }
    }
}

WORD _CHTOTALCHUNKS(WORD section, HGLOBAL fa) {
    if (!select(fa) || section >= g->sections.size()) return 0;
    return g->sections[section].completedChunks;
}

WORD _CHFLUSHCHUNKS(WORD section, WORD firstToKeep, HGLOBAL fa) {
    if (!select(fa)) return 0;
    return flushChunks(section, firstToKeep);
}

void _CHDOFILTERSPECIAL(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, HGLOBAL fa) {
    if (!select(fa)) return;
    guarded<int>(0, [&] {
        if (g->fab->rtns.DoSpecial) g->fab->rtns.DoSpecial(g->fab->reader, a, b, c, d, e, g->fab->block);
        return 0;
    });
}

void _CHDEINIT(HGLOBAL fa) {
    auto* b = fa ? static_cast<FAHANDLEBLOCK*>(GlobalLock(fa)) : nullptr;
    if (!b) return;
    GlobalUnlock(fa);
    if (!b->chState) return;
    Chunker* c = *static_cast<Chunker**>(GlobalLock(b->chState));
    GlobalUnlock(b->chState);
    g = c;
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
    g = nullptr;
}

// ---- Routines for every section type ------------------------------------------------------

WORD _SOPUTSECTIONTYPE(WORD type, SOUSER u1, SOUSER) {
    g = reinterpret_cast<Chunker*>(u1);
    // Only while the section is declared: a type that changed under a chunk being written
    // would have it written by another type's routines.
    if (!(g->sec->flags & CHSF_FIRSTSTEP) || g->buf) return 0;
    if (g->sec->type != type) {
        // The type's own fields share their bytes: what the previous type declared goes.
        dropTypeBlocks(*g->sec);
        std::memset(&g->sec->doc, 0, offsetof(CHSECTIONINFO, sectionDataPos) - offsetof(CHSECTIONINFO, doc));
    }
    g->sec->type = type;
    installSectionRoutines(type);
    int kind = type == SOSECTION_DOCUMENT ? 0 : type == SOSECTION_SPREADSHEET ? 1 : type == SOSECTION_DATABASE ? 2
               : (type == SOSECTION_BITMAP || type == SOSECTION_VECTOR) ? 3 : -1;
    if (kind >= 0) {
        static const char* const kNames[] = {"Document ", "Sheet ", "Database ", "Image "};
        ++g->names[kind];
        char name[64];
        std::snprintf(name, sizeof name, "%s%i", kNames[kind], g->names[kind]);
        mapName(g->sec->name, name);
    }
    return 0;
}

WORD _SOBAILOUT(WORD, SOUSER u1, SOUSER) {
    g = reinterpret_cast<Chunker*>(u1);
    bail(UTBAIL_FILTER);
    return 0;
}

WORD _SOGETINFO(WORD item, void* out, SOUSER u1, SOUSER) {
    g = reinterpret_cast<Chunker*>(u1);
    if (item != 1 || !out) return 0;
    WORD n = (g->sec->grid.layoutFlags & 1) ? static_cast<WORD>(g->sec->grid.rows) : g->sec->grid.count;
    put16(static_cast<BYTE*>(out), 0);
    put16(static_cast<BYTE*>(out) + 2, static_cast<WORD>(n - 1));
    return 0;
}

WORD _SUUSERSAVEDATA(const void* data, SOUSER u1, SOUSER) {
    g = reinterpret_cast<Chunker*>(u1);
    if (!g->store.seekEnd()) bail(UTBAIL_TEMPFILE);
    g->userPositions.push_back(g->store.tell());
    if (!g->store.write(data, g->userSize)) bail(UTBAIL_TEMPFILE);
    return static_cast<WORD>(g->userPositions.size() - 1);
}

WORD _SUUSERRETRIEVEDATA(WORD index, void* out, SOUSER u1, SOUSER) {
    g = reinterpret_cast<Chunker*>(u1);
    if (index >= g->userPositions.size()) return 0;
    if (!g->store.seek(g->userPositions[index], false) || !g->store.read(out, g->userSize)) bail(UTBAIL_TEMPFILE);
    return 0;
}

}  // extern "C"
