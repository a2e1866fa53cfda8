// The database's two checksums.
//
// CRC-16: CCITT polynomial 0x1021, register starting at 0xFFFF, most significant bit first, no
// reflection, no final inversion. It gives the name hash and the page stamp: the last two bytes
// of a stamped page hold the complement of the CRC-16 of its first 510 bytes, high byte first,
// so that the CRC-16 over the whole stamped page is the residue 0x1D0F.
//
// CRC-32: the reflected table of polynomial 0xEDB88320 with the register starting at 0 and no
// final inversion; used by the key derivation of the cipher layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace podb {

constexpr uint16_t PAGE_RESIDUE = 0x1D0F;  // CRC-16 over a correctly stamped page

uint16_t crc16(const void* data, size_t n, uint16_t reg = 0xFFFF);

// CRC-16 of a NUL-terminated text with a-z folded to A-Z (nothing else folded).
uint16_t db_name_hash(const char* text);
// The same over a counted text.
uint16_t db_name_hash_n(const char* text, size_t n);

// Non-zero when the 512 bytes carry a valid stamp.
int db_page_check(const uint8_t* page);
// Writes the stamp into bytes 510 (high) and 511 (low).
void db_page_stamp(uint8_t* page);

uint32_t crc32(const void* data, size_t n, uint32_t reg = 0);
// One byte step of the CRC-32 register.
uint32_t crc32_step(uint32_t reg, uint8_t byte);

}  // namespace podb
