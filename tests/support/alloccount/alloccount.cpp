/*
 * Global operator new and delete run on malloc and free and share one atomic counter, which rises
 * with each block handed out and falls with each one given back.
 */
#include "alloccount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_live{0};

void* take(size_t n) {
    // malloc(0) may return null, which operator new would take for failure, so an empty request
    // gets one byte.
    void* p = std::malloc(n ? n : 1);
    if (p) ++g_live;
    return p;
}
void give(void* p) {
    // Deleting null is legal and take() never counted it, so the count must stay as it is.
    if (!p) return;
    --g_live;
    std::free(p);
}
}  // namespace

size_t LiveAllocations() { return size_t(g_live.load()); }

void* operator new(size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
