// Building identification fixtures: byte images written at given offsets, and one image
// per signature entry made by walking the entry's program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct Image {
    std::vector<uint8_t> bytes;
    uint8_t filler;
    explicit Image(size_t size = 0, uint8_t fill = 0) : bytes(size, fill), filler(fill) {}
    Image& at(size_t off, std::initializer_list<int> v) {
        if (bytes.size() < off + v.size()) bytes.resize(off + v.size(), filler);
        for (int b : v) bytes[off++] = uint8_t(b);
        return *this;
    }
    Image& text(size_t off, const std::string& s) {
        if (bytes.size() < off + s.size()) bytes.resize(off + s.size(), filler);
        for (char c : s) bytes[off++] = uint8_t(c);
        return *this;
    }
    Image& le16(size_t off, unsigned v) { return at(off, {int(v & 0xFF), int((v >> 8) & 0xFF)}); }
    Image& le32(size_t off, uint32_t v) { return le16(off, v & 0xFFFF).le16(off + 2, v >> 16); }
    Image& be16(size_t off, unsigned v) { return at(off, {int((v >> 8) & 0xFF), int(v & 0xFF)}); }
    Image& size(size_t n) {
        bytes.resize(n, filler);
        return *this;
    }
};

// What one signature entry asks of a file.
struct EntryFixture {
    int index;  // 1-based entry number
    unsigned id;
    bool checker;      // ends in FIOP_CHECK
    bool generated;    // an image could be made from the program alone
    bool usesClassId;  // a compound document with this root class id
    uint8_t classId[16];
    std::string extension;
    std::vector<uint8_t> bytes;
    int lastConstrained = -1;  // offset of the last byte the program tests
    int lastKind = 0;          // what tests it: 1 literal, 2 either, 3 range, 4 not, 5 word range
    uint16_t wordLow = 0;      // low end of a word range
};

std::vector<EntryFixture> entryFixtures(const uint8_t* table, size_t size, uint8_t filler);

// An 8-bit gray PNG of w x h pixels (rows of w bytes, top first): signature, IHDR, one IDAT
// of stored deflate blocks, IEND, each chunk with its CRC.
std::vector<uint8_t> pngGray(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels);
