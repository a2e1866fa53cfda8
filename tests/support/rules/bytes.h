// Little-endian byte helpers for the rule fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rulefix {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
    // Writing past the end grows the buffer and zero-fills the gap, so a fixture can be filled in
    // by offset in any order.
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// The caller must make sure that at + 2 bytes exist; reads do not grow the buffer.
inline uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16; }
inline void putText(Bytes& b, size_t at, const std::string& s) {
    if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
    memcpy(b.data() + at, s.data(), s.size());
    b[at + s.size()] = 0;
}

// QVCRC32, written out bit by bit (independent of the table the libraries use).
inline uint32_t crc32(const uint8_t* p, size_t n, uint32_t reg = 0) {
    // The register starts at 0 and is not inverted at the end, unlike the common CRC-32, so
    // leading zero bytes leave it at 0. Passing a result back as reg continues the sum over more
    // data.
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int k = 0; k < 8; ++k) reg = reg & 1 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

}  // namespace rulefix
