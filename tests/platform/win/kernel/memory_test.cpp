#include <cstring>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

TEST(Memory, LockCountsAndFlags) {
    HGLOBAL h = GlobalAlloc(GHND | GMEM_DDESHARE, 300);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 300u);
    EXPECT_EQ(GlobalFlags(h), static_cast<UINT>(GMEM_DDESHARE));
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;  // zero-initialised
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    EXPECT_FALSE(GlobalUnlock(h));  // not locked at all
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
    // A freed handle is refused, not followed.
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFree(h), h);
}

TEST(Memory, ReallocKeepsContentAndRespectsLocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    auto* p = static_cast<char*>(GlobalLock(h));
    memcpy(p, "0123456789abcdef", 16);
    // Growing a locked block that may not move fails and leaves it intact.
    EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    EXPECT_EQ(memcmp(GlobalLock(h), "0123456789abcdef", 16), 0);
    GlobalUnlock(h);
    GlobalUnlock(h);
    // Unlocked, it grows (and may move); the content stays, the growth is zeroed.
    ASSERT_EQ(GlobalReAlloc(h, 64 * 1024, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalSize(h), 64u * 1024);
    p = static_cast<char*>(GlobalLock(h));
    EXPECT_EQ(memcmp(p, "0123456789abcdef", 16), 0);
    for (int i = 16; i < 64 * 1024; ++i) ASSERT_EQ(p[i], 0) << i;
    // Shrinking keeps the head.
    EXPECT_EQ(GlobalReAlloc(h, 4, 0), h);
    EXPECT_EQ(memcmp(GlobalLock(h), "0123", 4), 0);
    GlobalUnlock(h);
    GlobalUnlock(h);
    // GMEM_MODIFY changes the attributes only.
    EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MODIFY | GMEM_MOVEABLE | GMEM_DISCARDABLE), h);
    EXPECT_EQ(GlobalSize(h), 4u);
    EXPECT_NE(GlobalFlags(h) & GMEM_DISCARDABLE, 0u);
    // Discarding keeps the handle, drops the bytes; a realloc brings the block back.
    EXPECT_EQ(GlobalDiscard(h), h);
    EXPECT_NE(GlobalFlags(h) & GMEM_DISCARDED, 0u);
    EXPECT_EQ(GlobalLock(h), nullptr);
    ASSERT_EQ(GlobalReAlloc(h, 8, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDED, 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(Memory, OversizedRequestsFail) {
    EXPECT_EQ(GlobalAlloc(GHND, 0xFFFFFFF0u), nullptr);
    EXPECT_EQ(LocalAlloc(LHND, 0x10000), nullptr);
    HGLOBAL h = GlobalAlloc(GHND, 16);
    EXPECT_EQ(GlobalReAlloc(h, 0x7FFFFFFF, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    GlobalFree(h);
}

TEST(Memory, LocalHeapIsSeparate) {
    size_t before = WinLiveMemoryBlocks();
    HLOCAL l = LocalAlloc(LHND, 10);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(GlobalSize(l), 0u);  // not a global handle
    auto* p = static_cast<char*>(LocalLock(l));
    strcpy(p, "local");
    EXPECT_EQ(LocalHandle(p), l);
    EXPECT_EQ(GlobalHandle(p), nullptr);
    EXPECT_EQ(LocalFlags(l) & LMEM_LOCKCOUNT, 1u);
    LocalUnlock(l);
    ASSERT_EQ(LocalReAlloc(l, 100, LMEM_MOVEABLE), l);
    EXPECT_STREQ(static_cast<char*>(LocalLock(l)), "local");
    LocalUnlock(l);
    EXPECT_EQ(LocalSize(l), 100u);
    EXPECT_EQ(WinLiveMemoryBlocks(), before + 1);
    EXPECT_EQ(LocalFree(l), nullptr);
    EXPECT_EQ(WinLiveMemoryBlocks(), before);
}

}  // namespace
