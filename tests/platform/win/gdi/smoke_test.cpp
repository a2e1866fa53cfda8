/*
 * Checks that a memory device context can be created and deleted.
 */
#include <gtest/gtest.h>

#include "win/gdi.h"

TEST(Smoke, MemoryDC) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(DeleteDC(dc));
}
