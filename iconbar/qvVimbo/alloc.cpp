/*
 * Carves each object out of a larger heap block, leaving a hidden head whose last byte records the
 * heap. ObjFree steps back over that head and repeats the matching unlock and free pair, so only
 * pointers from ObjAlloc may reach it.
 */
#include "alloc.h"

#include <cstring>

namespace vimbo {
namespace {
constexpr size_t kHead = 16;
long g_failAfter = -1;
}  // namespace

void ObjFailAfter(long count) { g_failAfter = count; }

void* ObjAlloc(size_t n) {
    if (g_failAfter == 0) return nullptr;
    if (g_failAfter > 0) --g_failAfter;
    if (n == 0) n = 1;
    size_t total = n + kHead;
    BYTE* base = nullptr;
    BYTE tag = 0;
    // With the 16-byte head, 65519 is the largest n that can still be local; 65520 makes a total
    // of 0x10000 and goes global.
    if ((GetWinFlags() & WF_PMODE) && total <= 0xFFFF) {
        if (HLOCAL h = LocalAlloc(LMEM_FIXED, static_cast<UINT>(total))) base = static_cast<BYTE*>(LocalLock(h));
    }
    if (!base) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<DWORD>(total));
        if (!g) return nullptr;
        base = static_cast<BYTE*>(GlobalLock(g));
        if (!base) {
            GlobalFree(g);
            return nullptr;
        }
        tag = 1;
    }
    base[kHead - 1] = tag;
    return base + kHead;
}

void ObjFree(void* p) {
    if (!p) return;
    BYTE* base = static_cast<BYTE*>(p) - kHead;
    if (base[kHead - 1] == 0) {
        HLOCAL h = LocalHandle(base);
        LocalUnlock(h);
        LocalFree(h);
    } else {
        HGLOBAL g = GlobalHandle(base);
        GlobalUnlock(g);
        GlobalFree(g);
    }
}

BYTE ObjHeapTag(const void* p) { return static_cast<const BYTE*>(p)[-1]; }

// `size` must be at least 1, since size - 1 bounds the scan.
void CopyField(char* field, size_t size, const char* src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) memcpy(field, src, n);
    field[n] = 0;
}

}  // namespace vimbo
