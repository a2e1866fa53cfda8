// The shared little-endian reader: field values from golden bytes, and the cursor's one guard
// at the edges of its view.
#include "bytes/le.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Pins down how integers are read from and written to little-endian bytes, and how a cursor over a
// byte view answers requests that do not fit. The plain functions take a bare pointer and are
// checked against fixed bytes. The cursor checks offset and length against its view first, then
// gives a fallback, a null pointer or false, and remembers the name of the first field that
// failed.
TEST(LittleEndian, FieldsFromGoldenBytes) {
    const uint8_t b[] = {0x34, 0x12, 0x78, 0x56, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(le::get16(b), 0x1234);
    EXPECT_EQ(le::get32(b), 0x56781234u);
    EXPECT_EQ(le::gets16(b + 4), -2);
    EXPECT_EQ(le::gets32(b + 4), -2);
    EXPECT_EQ(le::get16(b + 5), 0xFFFF);  // high byte with its top bit set stays unsigned
    EXPECT_EQ(le::get32(b + 4), 0xFFFFFFFEu);
}

TEST(LittleEndian, PutWritesTheBytesGetReads) {
    uint8_t b[6] = {};
    le::put16(b, 0xBEEF);
    le::put32(b + 2, 0x01020304u);
    const uint8_t want[] = {0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01};
    // Comparing with fixed bytes catches a wrong byte order that put and get might share, which
    // reading back alone would not show.
    EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
    EXPECT_EQ(le::get16(b), 0xBEEF);
    EXPECT_EQ(le::get32(b + 2), 0x01020304u);
}

TEST(Cursor, ReadsInsideAndRefusesPastTheEnd) {
    const uint8_t b[] = {1, 2, 3, 4, 5, 6};
    le::Cursor c(b, sizeof b);
    EXPECT_EQ(c.get16(4, "last word"), 0x0605);
    EXPECT_EQ(c.get32(2, "last dword"), 0x06050403u);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.at(6, 0, "end"), b + 6);  // an empty field at the end is inside

    // Two bytes at offset 5 would need seven, but the view has six, so the fallback comes back.
    EXPECT_EQ(c.get16(5, "half a word", 0xAAAA), 0xAAAA);
    EXPECT_STREQ(c.failure(), "half a word");
    EXPECT_EQ(c.get32(3, "later", 7), 7u);
    EXPECT_STREQ(c.failure(), "half a word");  // the first failure is kept
}

TEST(Cursor, HugeOffsetsAndLengthsDoNotWrap) {
    const uint8_t b[4] = {};
    le::Cursor c(b, sizeof b);
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    struct Case {
        size_t offset, length;
    };
    // Added up in size_t, kMax + 2 gives 1, kMax - 1 + 4 gives 2 and 1 + kMax gives 0, which would
    // all seem to fit in four bytes. The pair 5, 0 does not wrap: even an empty field must not
    // start past the end.
    for (Case k : {Case{kMax, 2}, Case{2, kMax}, Case{kMax - 1, 4}, Case{5, 0}, Case{1, kMax - 0}}) {
        EXPECT_FALSE(c.has(k.offset, k.length)) << k.offset << " " << k.length;
        EXPECT_EQ(c.at(k.offset, k.length, "field"), nullptr) << k.offset << " " << k.length;
    }
    EXPECT_TRUE(c.sub(kMax, 1, "sub").size() == 0);
    le::Cursor none(nullptr, 100);  // no bytes: nothing inside, whatever the size said
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.at(0, 1, "byte"), nullptr);
}

TEST(Cursor, SequentialReadsMoveOnlyWhenInside) {
    const uint8_t b[] = {0x10, 0x00, 0x20, 0x00, 0x00, 0x00, 0x30};
    le::Cursor c(b, sizeof b);
    uint16_t w = 0;
    uint32_t d = 0;
    ASSERT_TRUE(c.read16(w, "first"));
    EXPECT_EQ(w, 0x10);
    ASSERT_TRUE(c.read32(d, "second"));
    EXPECT_EQ(d, 0x20u);
    EXPECT_EQ(c.pos(), 6u);
    EXPECT_EQ(c.left(), 1u);
    EXPECT_FALSE(c.read16(w, "third"));
    EXPECT_EQ(w, 0x10);  // untouched
    EXPECT_EQ(c.pos(), 6u);
    EXPECT_STREQ(c.failure(), "third");
    // An earlier failure does not block the cursor: the one byte left can still be skipped, which
    // brings the position to 7.
    EXPECT_TRUE(c.skip(1, "tail"));
    EXPECT_EQ(c.left(), 0u);
    EXPECT_FALSE(c.seek(8, "beyond"));
    EXPECT_TRUE(c.seek(2, "back"));
    // The offset counts from the start of the view, not from the current position, so this covers
    // bytes 2 to 5.
    le::Cursor s = c.sub(2, 4, "dword");
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.get32(0, "dword"), 0x20u);
    // The parent still has 0x30 behind the sub-view, but the sub-view ends after its own four
    // bytes.
    EXPECT_EQ(s.get8(4, "past the sub-view", 9), 9);
}

}  // namespace
