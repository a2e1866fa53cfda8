#include "fixtures.h"

#include <cstring>

std::vector<EntryFixture> entryFixtures(const uint8_t* t, size_t size, uint8_t filler) {
    std::vector<EntryFixture> out;
    size_t i = 0;
    int index = 0;
    while (i + 1 < size && !(t[i] == 0xFF && t[i + 1] == 0xE1)) {
        EntryFixture f{};
        f.index = ++index;
        f.generated = true;
        std::map<long, uint8_t> set;
        long cursor = 0;
        const long endSize = 512;  // a file with a seek from its end is this long
        bool fromEnd = false;
        auto put = [&](uint8_t v, int kind) {
            if (set.count(cursor) && set[cursor] != v) f.generated = false;
            set[cursor] = v;
            f.lastConstrained = int(cursor);
            f.lastKind = kind;
            ++cursor;
        };
        for (;;) {
            uint8_t b = t[i++];
            if (b != 0xFF) {
                put(b, 1);
                continue;
            }
            uint8_t op = t[i++];
            auto lng = [&] {
                long v = int32_t(uint32_t(t[i]) | uint32_t(t[i + 1]) << 8 | uint32_t(t[i + 2]) << 16 |
                                 uint32_t(t[i + 3]) << 24);
                i += 4;
                return v;
            };
            if (op == 0xFF) put(0xFF, 1);
            else if (op == 0x01) cursor = lng();
            else if (op == 0x0F) fromEnd = true, cursor = endSize + lng();
            else if (op == 0x0A) cursor = 0;
            else if (op == 0x03) put(uint8_t(t[i++] ^ 0x5A), 4);
            else if (op == 0x04) {
                uint8_t n = t[i], lo = t[i + 1];
                i += 3;
                for (int k = 0; k < n; ++k) put(lo, 3);
            } else if (op == 0x05) {
                unsigned hi = t[i + 3] | t[i + 4] << 8;
                i += 5;
                put(uint8_t((hi + 1) & 0xFF), 5);
                put(uint8_t((hi + 1) >> 8), 5);
                f.lastConstrained = int(cursor - 2);
                f.wordLow = uint16_t(t[i - 4] | t[i - 3] << 8);
            } else if (op == 0x06) cursor += t[i++];
            else if (op == 0x0D) put(t[i], 2), i += 2;
            else if (op == 0x0E) {
                uint8_t n = t[i++];
                for (int k = 0; k < n; ++k) f.extension += char(t[i++]);
            } else if (op == 0x10) {
                f.usesClassId = true;
                std::memcpy(f.classId, t + i, 16);
                i += 16;
            } else if (op == 0x08 || op == 0x0C) {
                f.id = t[i] | t[i + 1] << 8;
                f.checker = op == 0x0C;
                i += 2;
            } else if (op == 0xE0) {
                break;
            }
        }
        if (f.checker) f.generated = false;
        long length = fromEnd ? endSize : (set.empty() ? 0 : set.rbegin()->first + 1);
        if (!set.empty() && !fromEnd) length += 16;  // room after the tested bytes
        f.bytes.assign(size_t(length), filler);
        for (auto& [off, v] : set) f.bytes[size_t(off)] = v;
        out.push_back(f);
    }
    return out;
}
