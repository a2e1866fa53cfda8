// QVCRC32: the reflected CRC-32 table of polynomial 0xEDB88320 with the register starting at
// 0 and no final inversion, over rule store structures and compiled rule files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvcommon {

uint32_t QvCrc32(const void* data, size_t n, uint32_t reg = 0);

}  // namespace qvcommon
