// The object heap: units, first fit, merging, growth, the handle table and resize.
#include <gtest/gtest.h>

#include "fm.h"

using namespace figmgr;

namespace {
struct Heap : ::testing::Test {
    void SetUp() override {
        heapTearDown();
        heapStartUp();
        heapFailGrowthAt(-1);
    }
    void TearDown() override { heapFailGrowthAt(-1); }
    std::vector<std::pair<unsigned, unsigned>> freeList() {
        unsigned off[64], un[64];
        unsigned n = heapFreeBlocks(off, un, 64);
        std::vector<std::pair<unsigned, unsigned>> v;
        for (unsigned i = 0; i < n; ++i) v.push_back({off[i], un[i]});
        return v;
    }
};
}  // namespace

TEST_F(Heap, StartsWithOneFreeBlockAndCutsFromItsEnd) {
    EXPECT_EQ(heapStats().heapBytes, 2048u);
    EXPECT_EQ(heapStats().tableEntries, 128u);
    EXPECT_EQ(freeList(), (std::vector<std::pair<unsigned, unsigned>>{{8, 255}}));
    // 20 bytes take (20 + 7) / 8 + 1 = 4 units, cut from the end of the free block
    WORD a = heapAlloc(20);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(heapEntryOffset(a), 2048u - 4 * 8 + 8);
    EXPECT_EQ(heapCapacity(a), 24u);
    EXPECT_EQ(freeList(), (std::vector<std::pair<unsigned, unsigned>>{{8, 251}}));
    // an exact fit unlinks the whole block
    WORD b = heapAlloc(251 * 8 - 8);
    EXPECT_NE(b, 0);
    EXPECT_TRUE(freeList().empty());
    EXPECT_EQ(heapEntryOffset(b), 16u);
}

TEST_F(Heap, FreeingNeighboursInEitherOrderMerges) {
    for (bool lowFirst : {true, false}) {
        SetUp();
        WORD a = heapAlloc(64), b = heapAlloc(64), c = heapAlloc(64);
        ASSERT_TRUE(a && b && c);
        // b lies below a, c below b (cut from the end)
        if (lowFirst) heapFree(c), heapFree(b);
        else heapFree(b), heapFree(c);
        auto fl = freeList();
        ASSERT_EQ(fl.size(), 1u) << lowFirst;  // c's block joined the big free block, b after it
        heapFree(a);
        EXPECT_EQ(freeList(), (std::vector<std::pair<unsigned, unsigned>>{{8, 255}})) << lowFirst;
    }
}

TEST_F(Heap, GrowsByTheRequestRoundedToTwoKilobytes) {
    WORD a = heapAlloc(3000);  // 376 units: more than 255 free, grows by 512 units
    ASSERT_NE(a, 0);
    EXPECT_EQ(heapStats().heapBytes, 2048u + 512 * 8);
    unsigned total = 0;
    for (auto& b : freeList()) total += b.second;
    EXPECT_EQ(total, 255u + 512 - 376);
    heapFree(a);
    EXPECT_EQ(freeList(), (std::vector<std::pair<unsigned, unsigned>>{{8, 255 + 512}}));
}

TEST_F(Heap, The129thHandleComesAfterTheTableGrew) {
    std::vector<WORD> hs;
    for (int i = 0; i < 127; ++i) hs.push_back(heapAlloc(8));
    EXPECT_EQ(heapStats().tableEntries, 128u);
    hs.push_back(heapAlloc(8));  // the 128th takes the last free entry: the table grows
    EXPECT_EQ(heapStats().tableEntries, 256u);
    WORD h129 = heapAlloc(8);
    EXPECT_EQ(h129, 129);
    // freed handles are reused first, last freed first
    heapFree(hs[5]);
    heapFree(hs[9]);
    EXPECT_EQ(heapAlloc(8), hs[9]);
    EXPECT_EQ(heapAlloc(8), hs[5]);
}

TEST_F(Heap, ResolveChecksTheHandle) {
    WORD a = heapAlloc(16);
    EXPECT_NE(heapResolve(a), nullptr);
    EXPECT_EQ(heapResolve(0), nullptr);
    EXPECT_EQ(heapResolve(200), nullptr);
    EXPECT_EQ(heapResolve(0xFFFF), nullptr);
    heapFree(a);
    EXPECT_EQ(heapResolve(a), nullptr);
    heapFree(a);  // a second free changes nothing
    EXPECT_EQ(freeList(), (std::vector<std::pair<unsigned, unsigned>>{{8, 255}}));
}

TEST_F(Heap, ResizeKeepsTheHandleAndTheFirstBytes) {
    WORD a = heapAlloc(40);
    for (int i = 0; i < 40; ++i) heapResolve(a)[i] = BYTE(i + 1);
    EXPECT_EQ(heapResize(a, 12), a);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(heapResolve(a)[i], i + 1);
    EXPECT_EQ(heapCapacity(a), 16u);
    EXPECT_EQ(heapResize(a, 4000), a);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(heapResolve(a)[i], i + 1);
    EXPECT_GE(heapCapacity(a), 4000u);
    // a failed growth leaves the record as it was
    heapFailGrowthAt(0);
    EXPECT_EQ(heapResize(a, 60000), 0);
    EXPECT_GE(heapCapacity(a), 4000u);
    EXPECT_EQ(heapResolve(a)[3], 4);
    heapFailGrowthAt(0);
    EXPECT_EQ(heapAlloc(60000), 0);
}

TEST_F(Heap, HandlesStopAt65535) {
    unsigned n = 0;
    while (heapAlloc(0)) ++n;
    EXPECT_EQ(n, 65535u);
    EXPECT_EQ(heapHandlesInUse(), 65535u);
    EXPECT_EQ(heapStats().tableEntries, 65535u);
    // the block that got no handle went back: freeing one handle makes room for exactly one
    heapFree(77);
    EXPECT_EQ(heapAlloc(0), 77);
    EXPECT_EQ(heapAlloc(0), 0);
    heapTearDown();
    heapStartUp();
}
