// A database file's pages held in memory for reading: the old mailbox files and the export
// archive are loaded page by page (each page unscrambled and its CRC stamp checked) and then
// read only through the checked accessors below, which throw Damaged for anything that is not
// inside the loaded bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "podb/dirfmt.h"

namespace mbx {

struct Damaged {};

class Image {
public:
    std::vector<uint8_t> bytes;

    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    bool has(uint32_t off, size_t n) const { return off <= bytes.size() && n <= bytes.size() - off; }
    uint16_t w(uint32_t off) const;
    uint32_t d(uint32_t off) const;
    void put16(uint32_t off, uint32_t v);
    void put32(uint32_t off, uint32_t v);
    // `len` bytes at `ptr`; an empty text for a length of 0.
    std::string text(uint32_t ptr, uint32_t len) const;
    // The most records of `size` bytes a chain in this image can hold: a longer walk loops.
    uint32_t max_chain(uint32_t record_size) const { return size() / record_size + 1; }
};

// Result of loading a paged file.
enum class LoadResult { Ok, CannotOpen, BadPage, BadSize };

// Loads pages 0 .. ceil(end/512) - 1 of a file (a DOS path) (end = header dword 0 unless given),
// unscrambling each page and, when `check` is set, checking its stamp (a failed check is
// retried g_page_tries times). The end must lie within the file's size rounded up to a page.
LoadResult load_paged(const std::string& path, Image& out, bool check_by_version, uint32_t end_override = 0,
                      uint32_t version_at = podb::hdr::VERSION);

}  // namespace mbx
