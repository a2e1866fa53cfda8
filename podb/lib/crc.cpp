/*
 * Computes the checksums that guard pages and the hashes that identify names. Its tables are built
 * at compile time, and the 16-bit one is widened so that crc16 takes eight bytes a round. Page
 * stamping and checking are a pair built on crc16, while the name hashes run the same register
 * step over upper-cased text.
 */
#include "podb/crc.h"

#include <array>

namespace podb {
namespace {

// Works from the top bit down: entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and
// the eighth leaves 0x1021.
constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
        t[i] = r;
    }
    return t;
}
// Works from the low bit up: entry 128 reaches 1 after seven shifts, and the eighth leaves
// 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        t[i] = r;
    }
    return t;
}
constexpr auto CRC16_TABLE = make_crc16_table();

// Slicing tables: SLICE[k][b] is the register contribution of byte b followed by k zero bytes.
struct Crc16Slices {
    uint16_t t[8][256];
    constexpr Crc16Slices() : t{} {
        for (int b = 0; b < 256; ++b) t[0][b] = CRC16_TABLE[b];
        for (int k = 1; k < 8; ++k)
            for (int b = 0; b < 256; ++b)
                t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ CRC16_TABLE[t[k - 1][b] >> 8]);
    }
};
constexpr Crc16Slices SLICE{};
constexpr auto CRC32_TABLE = make_crc32_table();

inline uint16_t step16(uint16_t r, uint8_t b) {
    return static_cast<uint16_t>((r << 8) ^ CRC16_TABLE[((r >> 8) ^ b) & 0xFF]);
}
inline uint8_t fold(char c) {
    auto u = static_cast<uint8_t>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<uint8_t>(u - 32) : u;
}

}  // namespace

uint16_t crc16(const void* data, size_t n, uint16_t reg) {
    auto* p = static_cast<const uint8_t*>(data);
    // Eight bytes at a time: the register meets the first two, the rest enter by table.
    for (; n >= 8; n -= 8, p += 8) {
        uint16_t r = static_cast<uint16_t>(reg ^ (p[0] << 8 | p[1]));
        // p[0] has seven bytes after it, hence table 7; the result equals eight calls of step16.
        reg = static_cast<uint16_t>(SLICE.t[7][r >> 8] ^ SLICE.t[6][r & 0xFF] ^ SLICE.t[5][p[2]] ^
                                    SLICE.t[4][p[3]] ^ SLICE.t[3][p[4]] ^ SLICE.t[2][p[5]] ^
                                    SLICE.t[1][p[6]] ^ SLICE.t[0][p[7]]);
    }
    for (size_t i = 0; i < n; ++i) reg = step16(reg, p[i]);
    return reg;
}

// Only a to z are folded, so names differing in ASCII case hash alike. Empty text gives 0xFFFF; a
// null pointer is not accepted.
uint16_t db_name_hash(const char* text) {
    uint16_t r = 0xFFFF;
    for (; *text; ++text) r = step16(r, fold(*text));
    return r;
}

uint16_t db_name_hash_n(const char* text, size_t n) {
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < n; ++i) r = step16(r, fold(text[i]));
    return r;
}

int db_page_check(const uint8_t* page) { return crc16(page, 512) == PAGE_RESIDUE ? 1 : 0; }

// The complement is stored high byte first. Running the CRC on over it leaves the same register
// whatever the page holds, which lets db_page_check compare with one constant.
void db_page_stamp(uint8_t* page) {
    uint16_t c = static_cast<uint16_t>(~crc16(page, 510));
    page[510] = static_cast<uint8_t>(c >> 8);
    page[511] = static_cast<uint8_t>(c);
}

uint32_t crc32_step(uint32_t reg, uint8_t byte) { return CRC32_TABLE[(reg ^ byte) & 0xFF] ^ (reg >> 8); }

// The register is returned without a final inversion, so passing it back as reg continues the sum
// over the next piece.
uint32_t crc32(const void* data, size_t n, uint32_t reg) {
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) reg = crc32_step(reg, p[i]);
    return reg;
}

}  // namespace podb
