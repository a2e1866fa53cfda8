/*
 * Holds a whole rule store in memory and reads its header, index blocks and records by offset. The
 * constructor loads the file; changes made through bytes() stay in memory until Save rewrites the
 * file, and another Load discards them. After a change to header bytes, ResealHeader must run
 * before Save if the stored CRC is to match.
 */
#include "storepoke.h"

#include <fstream>
#include <iterator>

namespace rulefix {

StorePoke::StorePoke(std::string path) : path_(std::move(path)) { Load(); }

bool StorePoke::Load() {
    std::ifstream in(path_, std::ios::binary);
    b_.assign(std::istreambuf_iterator<char>(in), {});
    // False when the file could not be opened; the buffer is then empty.
    return static_cast<bool>(in) || in.eof();
}

bool StorePoke::Save() const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b_.data()), static_cast<std::streamsize>(b_.size()));
    return static_cast<bool>(out);
}

// Entries take 6 bytes: index 3 has its offset at block + 18 and its size at block + 22.
uint32_t StorePoke::EntryOffset(int cls, int index) const { return get32(b_, IndexOffset(cls) + 6 * index); }
uint16_t StorePoke::EntrySize(int cls, int index) const { return get16(b_, IndexOffset(cls) + 6 * index + 4); }

StoreRecord StorePoke::Record(uint32_t o) const {
    return {o, get32(b_, o), get16(b_, o + 4), get16(b_, o + 6), get32(b_, o + 8), get32(b_, o + 12), get32(b_, o + 16)};
}

Bytes StorePoke::Data(uint32_t offset, uint16_t size) const {
    // A record's data follows its 20-byte head.
    return Bytes(b_.begin() + offset + 20, b_.begin() + offset + 20 + size);
}

std::vector<StoreRecord> StorePoke::Chain() const {
    std::vector<StoreRecord> out;
    // Ends at a zero link, at a head that would cross the end of the file, or after 100000
    // records, which stops a damaged chain that loops.
    for (uint32_t at = Header(12); at != 0 && at + 20 <= b_.size() && out.size() < 100000; at = out.back().next)
        out.push_back(Record(at));
    return out;
}

bool StorePoke::HeaderCrcOk() const { return b_.size() >= 116 && crc32(b_.data(), 112) == get32(b_, 112); }

bool StorePoke::IndexCrcOk(int cls) const {
    uint32_t o = IndexOffset(cls);
    // An index offset of 0 or a block reaching past the end of the file counts as a failed check.
    return o && o + 3080 <= b_.size() && crc32(b_.data() + o, 3076) == get32(b_, o + 3076);
}

void StorePoke::ResealHeader() { put32(b_, 112, crc32(b_.data(), 112)); }

}  // namespace rulefix
