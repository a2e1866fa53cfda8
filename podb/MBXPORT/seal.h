// Sealing of a password record: upper-cased and filled up to 64 bytes with random bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mbx {

void password_seal(uint8_t record[64], size_t length);

}  // namespace mbx
