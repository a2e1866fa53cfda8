/*
 * Makes test input: for each entry of a signature table, a file image meant to meet that entry's
 * tests, and separately a small gray PNG put together byte by byte. The table walker runs each
 * entry as a little program that moves a cursor and demands byte values. Demands gather in a map
 * keyed by offset and are laid over filler bytes once the entry ends. The PNG builder shares
 * nothing with it.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The table must be complete: operands are read as the operations call for them, each entry runs
// to its 0xFF 0xE0, and 0xFF 0xE1 ends the table.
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
            // Two different values demanded at one offset cannot both hold in one image, so the
            // entry is marked as not generated; the later value stays.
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
                // Going through int32_t keeps the sign where long is 64 bits wide. The operand FC
                // FF FF FF is -4, and from the end it puts the cursor at 512 - 4 = 508.
                long v = int32_t(uint32_t(t[i]) | uint32_t(t[i + 1]) << 8 | uint32_t(t[i + 2]) << 16 |
                                 uint32_t(t[i + 3]) << 24);
                i += 4;
                return v;
            };
            // A doubled 0xFF stands for the byte 0xFF itself. Where an operation forbids a byte,
            // XOR with the non-zero 0x5A yields a value sure to differ from it.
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
                // put left this on the word's second byte; it goes back to the first. The index
                // has already passed the operands, so the low bound is found at i - 4.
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
        // Seeks from the end fit only a file of exactly endSize bytes. Otherwise the image ends 16
        // bytes after the last tested one: offset 7 gives 8 + 16 = 24.
        long length = fromEnd ? endSize : (set.empty() ? 0 : set.rbegin()->first + 1);
        if (!set.empty() && !fromEnd) length += 16;  // room after the tested bytes
        f.bytes.assign(size_t(length), filler);
        for (auto& [off, v] : set) f.bytes[size_t(off)] = v;
        out.push_back(f);
    }
    return out;
}

// The pixels must number at least w * h, since whole rows are copied without a check.
std::vector<uint8_t> pngGray(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels) {
    auto be32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
    };
    auto crc = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(out, uint32_t(data.size()));
        // The CRC covers the type and the data but not the length, so those two are joined first.
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, crc(body.data(), body.size()));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8 bits, gray, deflate, filter 0, no interlace
    chunk("IHDR", ihdr);
    // The zlib stream: each row as filter 0 and its bytes, in stored blocks.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + std::ptrdiff_t(size_t(y) * w), pixels.begin() + std::ptrdiff_t(size_t(y + 1) * w));
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465, with
    // the final flag on the second. An image without rows still needs one empty block, which the
    // at == 0 test lets through and the break ends.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
        if (n == 0) break;
    }
    // Adler-32 runs over the uncompressed bytes, filter bytes included, and is stored high byte
    // first.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    be32(z, b << 16 | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}
