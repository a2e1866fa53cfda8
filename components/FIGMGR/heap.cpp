// The object heap: one block of 8-byte units with a circular address-ordered free list
// (anchor at offset 0), first fit from a rover, merging on release, growth by 2 KB steps,
// and a handle table of 8-byte entries that grows by 128 entries. One heap per process.
#include <new>
#include <vector>

#include "fm.h"

namespace figmgr {
namespace {

// Built in static storage and never destroyed, so they outlive the exit routine; the exit
// routine frees their buffers, and the storage goes with the library.
alignas(std::vector<BYTE>) unsigned char g_heapStore[sizeof(std::vector<BYTE>)];
alignas(std::vector<BYTE>) unsigned char g_tableStore[sizeof(std::vector<BYTE>)];
std::vector<BYTE>& g_heap = *new (g_heapStore) std::vector<BYTE>;
std::vector<BYTE>& g_table = *new (g_tableStore) std::vector<BYTE>;
// Index of the first free table entry, or 0xFFFF when none is free. Entry i belongs to handle i +
// 1, which leaves 0 to mean failure.
unsigned g_freeHead = 0;
unsigned g_rover = 0;
unsigned g_inUse = 0;
int g_failAt = -1;
constexpr unsigned kMaxHandles = 65535;

// A block starts with its link at +0 and its size at +4; the size is in 8-byte units and includes
// this header. Offsets are used instead of pointers because resizing g_heap may move the buffer.
DWORD link(unsigned off) { return le::get32(&g_heap[off]); }
DWORD units(unsigned off) { return le::get32(&g_heap[off + 4]); }
void setLink(unsigned off, DWORD v) { le::put32(&g_heap[off], v); }
void setUnits(unsigned off, DWORD v) { le::put32(&g_heap[off + 4], v); }
unsigned entries() { return unsigned(g_table.size() / 8); }

void release(unsigned b) {
    unsigned p = g_rover;
    // Looks for the free block p just below b. The second test catches the wrap point, where the
    // list turns from its highest block back to the anchor; a block added by grow lands there.
    while (!(b > p && b < link(p))) {
        if (p >= link(p) && (b > p || b < link(p))) break;
        p = link(p);
    }
    unsigned next = link(p);
    // A 10-unit block at 1600 ends at 1680 and absorbs a free block at 1680. The lower neighbour
    // is tried afterwards, so one release can join three blocks.
    if (b + units(b) * 8 == next && next != 0) {
        setUnits(b, units(b) + units(next));
        setLink(b, link(next));
    } else {
        setLink(b, next);
    }
    if (p != 0 && p + units(p) * 8 == b) {
        setUnits(p, units(p) + units(b));
        setLink(p, link(b));
    } else {
        setLink(p, b);
    }
    g_rover = p;
}

// From growth number g_failAt on, every growth fails (a heap that cannot grow any more).
bool failGrowth() {
    if (g_failAt < 0) return false;
    if (g_failAt == 0) return true;
    --g_failAt;
    return false;
}

bool grow(DWORD need) {
    // Rounds up to steps of 256 units: 2 units take 256, 300 take 512.
    DWORD inc = (need + 255) / 256 * 256;
    size_t old = g_heap.size();
    if (failGrowth() || old + size_t(inc) * 8 > 0x7FFFFFF0u) return false;
    try {
        g_heap.resize(old + size_t(inc) * 8);
    } catch (const std::bad_alloc&) {
        return false;
    }
    setLink(unsigned(old), unsigned(old));
    setUnits(unsigned(old), inc);
    release(unsigned(old));
    return true;
}

void linkEntries(unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) {
        le::put16(&g_table[i * 8], WORD(i + 1 < to ? i + 1 : 0xFFFF));
        le::put32(&g_table[i * 8 + 4], 0);
    }
}

bool growTable() {
    unsigned n = entries();
    if (n >= kMaxHandles) return false;
    // Index 65535 would clash with the end mark, so the last step adds 127 entries to 65408.
    unsigned add = n + 128 > kMaxHandles ? kMaxHandles - n : 128;
    try {
        g_table.resize(size_t(n + add) * 8);
    } catch (const std::bad_alloc&) {
        return false;
    }
    linkEntries(n, n + add);
    // This replaces the free list outright, so the list must be empty when growTable is called.
    g_freeHead = n;
    return true;
}

// Takes a block of the given units; its offset or 0.
unsigned takeBlock(DWORD need) {
    unsigned prev = g_rover;
    unsigned p = link(prev);
    for (;;) {
        if (units(p) >= need) {
            if (units(p) == need) {
                setLink(prev, link(p));
            } else {
                // Splitting from the high end leaves the free block's offset and link unchanged.
                // On a fresh heap, 2 units leave 253 at offset 8 and return 8 + 253 * 8 = 2032.
                setUnits(p, units(p) - need);
                p += units(p) * 8;
                setUnits(p, need);
            }
            setLink(p, p);
            g_rover = prev;
            return p;
        }
        // The size test comes first, so the rover block itself has had its turn by now. After
        // growth, release has left the rover at or just before the new space, and the search goes
        // on from there.
        if (p == g_rover) {
            if (!grow(need)) return 0;
            p = g_rover;
        }
        prev = p;
        p = link(p);
    }
}

}  // namespace

void heapStartUp() {
    g_heap.assign(2048, 0);
    setLink(0, 8);
    setUnits(0, 0);
    setLink(8, 0);
    setUnits(8, 255);
    g_rover = 0;
    g_table.assign(1024, 0);
    linkEntries(0, 128);
    g_freeHead = 0;
    g_inUse = 0;
}

void heapTearDown() {
    g_heap.clear();
    g_heap.shrink_to_fit();
    g_table.clear();
    g_table.shrink_to_fit();
    g_inUse = 0;
}

WORD heapAlloc(WORD bytes) {
    if (g_heap.empty()) heapStartUp();
    if (g_freeHead == 0xFFFF) return 0;
    // One extra unit holds the header: 9 bytes need 2 + 1 = 3 units.
    DWORD need = (DWORD(bytes) + 7) / 8 + 1;
    unsigned b = takeBlock(need);
    if (!b) return 0;
    unsigned e = g_freeHead;
    g_freeHead = le::get16(&g_table[e * 8]);
    le::put32(&g_table[e * 8], b + 8);
    le::put32(&g_table[e * 8 + 4], need);
    ++g_inUse;
    if (g_freeHead == 0xFFFF) growTable();
    return WORD(e + 1);
}

static bool live(WORD h) { return h && h <= entries() && le::get32(&g_table[(h - 1) * 8 + 4]) != 0; }

void heapFree(WORD h) {
    if (!live(h)) return;
    unsigned e = h - 1u;
    // The offset must be read before the next line reuses its low half as the free-list link.
    unsigned b = le::get32(&g_table[e * 8]) - 8;
    le::put16(&g_table[e * 8], WORD(g_freeHead));
    le::put16(&g_table[e * 8 + 2], 0);
    le::put32(&g_table[e * 8 + 4], 0);
    g_freeHead = e;
    --g_inUse;
    release(b);
}

WORD heapResize(WORD h, WORD bytes) {
    if (!live(h)) return 0;
    unsigned e = h - 1u;
    DWORD oldUnits = le::get32(&g_table[e * 8 + 4]);
    DWORD need = (DWORD(bytes) + 7) / 8 + 1;
    // The data moves to a new block even when it shrinks, so pointers into the old one go stale.
    // On failure the old block and its entry are untouched.
    unsigned b = takeBlock(need);
    if (!b) return 0;
    unsigned old = le::get32(&g_table[e * 8]) - 8;
    DWORD keep = (oldUnits < need ? oldUnits : need) - 1;
    std::memmove(&g_heap[b + 8], &g_heap[old + 8], size_t(keep) * 8);
    release(old);
    le::put32(&g_table[e * 8], b + 8);
    le::put32(&g_table[e * 8 + 4], need);
    return h;
}

BYTE* heapResolve(WORD h) { return live(h) ? &g_heap[le::get32(&g_table[(h - 1) * 8])] : nullptr; }

unsigned heapCapacity(WORD h) { return live(h) ? (le::get32(&g_table[(h - 1) * 8 + 4]) - 1) * 8 : 0; }

unsigned heapHandlesInUse() { return g_inUse; }

void heapFailGrowthAt(int n) { g_failAt = n; }

HeapStats heapStats() { return {unsigned(g_heap.size()), entries(), g_freeHead, g_rover}; }

unsigned heapFreeBlocks(unsigned* offsets, unsigned* unitsOut, unsigned max) {
    unsigned n = 0;
    for (unsigned p = link(0); p != 0 && n < max; p = link(p), ++n) offsets[n] = p, unitsOut[n] = units(p);
    return n;
}

unsigned heapEntryOffset(WORD h) { return live(h) ? le::get32(&g_table[(h - 1) * 8]) : 0; }

}  // namespace figmgr
