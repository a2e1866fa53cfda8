// Global and local heaps: blocks named by handles, moved only while unlocked.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "win/kernel.h"

namespace {

// Implements the Global and Local memory calls on two heaps that share one class and differ in
// size limit. A handle is the address of a Block, not of its data, so the data can be replaced
// while the handle stays the same. Lock hands out the data pointer, and a nonzero lock count
// normally keeps that pointer in place. Two maps, by handle and by data address, must change
// together whenever data is allocated, replaced or freed; the heap's mutex guards both.
struct Block {
    char* data = nullptr;
    DWORD size = 0;
    UINT flags = 0;  // GMEM_* allocation flags kept for GlobalFlags
    unsigned locks = 0;
    bool discarded = false;
};

class Heap {
public:
    explicit Heap(DWORD limit) : limit_(limit) {}

    HANDLE alloc(UINT flags, DWORD bytes) {
        if (bytes > limit_) return nullptr;
        std::lock_guard g(lock_);
        // A request for zero bytes still gets one, so every new block has its own non-null address
        // for byData_, while size records 0.
        char* data = static_cast<char*>(malloc(bytes ? bytes : 1));
        if (!data) return nullptr;
        if (flags & GMEM_ZEROINIT) memset(data, 0, bytes ? bytes : 1);
        Block* b = new Block{data, bytes, flags, 0, false};
        blocks_[b] = b;
        byData_[data] = b;
        return b;
    }

    HANDLE realloc(HANDLE h, DWORD bytes, UINT flags) {
        // A GMEM_MODIFY call ignores the byte count, so the limit is not applied to it.
        if (bytes > limit_ && !(flags & GMEM_MODIFY)) return nullptr;
        std::lock_guard g(lock_);
        Block* b = find(h);
        if (!b) return nullptr;
        if (flags & GMEM_MODIFY) {
            UINT keep = GMEM_MOVEABLE | GMEM_DISCARDABLE;
            // Only the moveable and discardable bits can change; the others stay as they were at
            // allocation.
            b->flags = (b->flags & ~keep) | (flags & keep);
            return h;
        }
        if (bytes == 0 && (b->flags & GMEM_MOVEABLE)) {  // discard
            // A locked block is not discarded, since a caller may still hold its pointer. After a
            // discard the handle remains valid, has size 0, and can be given memory again by a
            // later realloc.
            if (b->locks) return nullptr;
            byData_.erase(b->data);
            free(b->data);
            b->data = nullptr;
            b->size = 0;
            b->discarded = true;
            return h;
        }
        // A locked block may move only when the call itself passes GMEM_MOVEABLE.
        bool mayMove = b->locks == 0 || (flags & GMEM_MOVEABLE);
        if (b->data && bytes <= b->size) {
            // The memory is not returned and the spare room is not remembered: a block cut from
            // 100 to 40 bytes and then grown to 80 gets a new allocation.
            b->size = bytes;  // shrink in place
            return h;
        }
        if (!mayMove && b->data) return nullptr;
        char* data = static_cast<char*>(malloc(bytes ? bytes : 1));
        if (!data) return nullptr;
        DWORD old = b->data ? b->size : 0;
        if (old) memcpy(data, b->data, old);
        // Only the added part is cleared: growing from 40 to 80 zeroes bytes 40 to 79. For a
        // discarded block old is 0, so everything is cleared.
        if (flags & GMEM_ZEROINIT) memset(data + old, 0, bytes - old);
        if (b->data) {
            // The old address leaves the map before it is freed, because malloc may hand it out
            // again for another block.
            byData_.erase(b->data);
            free(b->data);
        }
        b->data = data;
        b->size = bytes;
        b->discarded = false;
        byData_[data] = b;
        return h;
    }

    HANDLE release(HANDLE h) {
        std::lock_guard g(lock_);
        Block* b = find(h);
        // Following the Windows convention, failure returns the handle and success returns null.
        // The lock count is not consulted.
        if (!b) return h;
        if (b->data) byData_.erase(b->data);
        free(b->data);
        blocks_.erase(b);
        delete b;
        return nullptr;
    }

    void* lock(HANDLE h) {
        std::lock_guard g(lock_);
        Block* b = find(h);
        if (!b || !b->data) return nullptr;
        // The count stops at 255, the largest value the low byte of the flags result can show.
        if (b->locks < 0xFF) ++b->locks;
        return b->data;
    }

    BOOL unlock(HANDLE h) {
        std::lock_guard g(lock_);
        Block* b = find(h);
        if (!b || b->locks == 0) return FALSE;
        // True means still locked. False covers the last unlock as well as an unknown or unlocked
        // handle.
        return --b->locks != 0;
    }

    DWORD size(HANDLE h) {
        std::lock_guard g(lock_);
        Block* b = find(h);
        return b ? b->size : 0;
    }

    UINT flags(HANDLE h, UINT discardableBit) {
        std::lock_guard g(lock_);
        Block* b = find(h);
        if (!b) return 0;
        UINT f = b->locks & GMEM_LOCKCOUNT;
        if (b->flags & GMEM_DISCARDABLE) f |= discardableBit;
        if (b->flags & GMEM_DDESHARE) f |= GMEM_DDESHARE;
        if (b->discarded) f |= GMEM_DISCARDED;
        return f;
    }

    HANDLE handleOf(const void* p) {
        std::lock_guard g(lock_);
        // Only the start address of a block is known here; a pointer into its middle gives null.
        auto it = byData_.find(static_cast<const char*>(p));
        return it == byData_.end() ? nullptr : it->second;
    }

    size_t live() {
        std::lock_guard g(lock_);
        return blocks_.size();
    }

private:
    Block* find(HANDLE h) {
        // The handle is looked up as a plain value before anything reads through it, so a null or
        // unknown one is rejected without touching its memory.
        auto it = blocks_.find(static_cast<Block*>(h));
        return it == blocks_.end() ? nullptr : it->second;
    }

    const DWORD limit_;
    std::mutex lock_;
    std::unordered_map<Block*, Block*> blocks_;
    std::unordered_map<const char*, Block*> byData_;
};

// A global block may hold a whole picture (a 6000 x 4000 24-bit one is 72 MB): the cap is
// the setting WIN_GLOBAL_LIMIT (bytes), 1 GB by default; readers check the sizes they read
// from files themselves. Local blocks keep the 64 KB segment limit.
constexpr DWORD kDefaultGlobalLimit = 1u << 30;
constexpr DWORD kLocalLimit = 0xFFFF;

DWORD globalLimit() {
    const char* v = getenv("WIN_GLOBAL_LIMIT");
    if (!v || !*v) return kDefaultGlobalLimit;
    char* end = nullptr;
    unsigned long long n = strtoull(v, &end, 10);
    // The whole setting must be a positive decimal number that fits: "1000000" is taken, while
    // "64MB" falls back to the default. The value is read once, when the global heap is first
    // used.
    return end && *end == 0 && n > 0 && n <= 0xFFFFFFF0ull ? DWORD(n) : kDefaultGlobalLimit;
}

Heap& globalHeap() {
    static Heap* h = new Heap(globalLimit());  // blocks may be freed by library destructors at exit
    return *h;
}
Heap& localHeap() {
    static Heap* h = new Heap(kLocalLimit);
    return *h;
}

// LMEM_DISCARDABLE (0x0F00) is wider than GMEM_DISCARDABLE; the heap keeps GMEM bits.
UINT localToGlobal(UINT f) {
    // The full local mask is cleared first, so its extra bits cannot be mistaken for other GMEM
    // flags.
    UINT g = f & ~LMEM_DISCARDABLE;
    if (f & LMEM_DISCARDABLE) g |= GMEM_DISCARDABLE;
    return g;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) { return globalHeap().alloc(flags, bytes); }
HGLOBAL GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags) { return globalHeap().realloc(mem, bytes, flags); }
HGLOBAL GlobalFree(HGLOBAL mem) { return mem ? globalHeap().release(mem) : nullptr; }
LPVOID GlobalLock(HGLOBAL mem) { return globalHeap().lock(mem); }
BOOL GlobalUnlock(HGLOBAL mem) { return globalHeap().unlock(mem); }
DWORD GlobalSize(HGLOBAL mem) { return globalHeap().size(mem); }
UINT GlobalFlags(HGLOBAL mem) { return globalHeap().flags(mem, GMEM_DISCARDABLE); }
HGLOBAL GlobalHandle(const void* pointer) { return globalHeap().handleOf(pointer); }
// The zero size selects the discard branch in realloc for a moveable block, so a locked one gives
// null.
HGLOBAL GlobalDiscard(HGLOBAL mem) { return GlobalReAlloc(mem, 0, GMEM_MOVEABLE); }
DWORD GlobalCompact(DWORD) { return 0x00FF0000; }

HLOCAL LocalAlloc(UINT flags, UINT bytes) { return localHeap().alloc(localToGlobal(flags), bytes); }
HLOCAL LocalReAlloc(HLOCAL mem, UINT bytes, UINT flags) { return localHeap().realloc(mem, bytes, localToGlobal(flags)); }
HLOCAL LocalFree(HLOCAL mem) { return mem ? localHeap().release(mem) : nullptr; }
LPVOID LocalLock(HLOCAL mem) { return localHeap().lock(mem); }
BOOL LocalUnlock(HLOCAL mem) { return localHeap().unlock(mem); }
UINT LocalSize(HLOCAL mem) { return localHeap().size(mem); }
// The heap stores the GMEM bit, and this argument makes it come back as the local mask.
UINT LocalFlags(HLOCAL mem) { return localHeap().flags(mem, LMEM_DISCARDABLE); }
HLOCAL LocalHandle(const void* pointer) { return localHeap().handleOf(pointer); }

// Each heap is counted under its own lock, so the sum is not one snapshot. Discarded blocks count
// until they are freed.
size_t WinLiveMemoryBlocks() { return globalHeap().live() + localHeap().live(); }
