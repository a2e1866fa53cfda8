/*
 * Loads a paged file into one contiguous buffer and gives bounds-checked access to it. load_paged
 * holds the header-page lock while it reads, takes the length from the header unless the caller
 * gives one, and lays the pages end to end, so a file offset is also an index into the buffer. The
 * accessors throw Damaged before they touch anything outside it.
 */
#include "image.h"

#include <algorithm>

#include "pagefile.h"
#include "podb/sys.h"

namespace mbx {

uint16_t Image::w(uint32_t off) const {
    if (!has(off, 2)) throw Damaged{};
    return le::get16(bytes.data() + off);
}

uint32_t Image::d(uint32_t off) const {
    if (!has(off, 4)) throw Damaged{};
    return le::get32(bytes.data() + off);
}

void Image::put16(uint32_t off, uint32_t v) {
    if (!has(off, 2)) throw Damaged{};
    le::put16(bytes.data() + off, v);
}

void Image::put32(uint32_t off, uint32_t v) {
    if (!has(off, 4)) throw Damaged{};
    le::put32(bytes.data() + off, v);
}

std::string Image::text(uint32_t ptr, uint32_t len) const {
    // A zero length returns before the pointer is checked, so the pointer may then hold anything.
    if (len == 0) return std::string();
    if (!has(ptr, len)) throw Damaged{};
    return std::string(reinterpret_cast<const char*>(bytes.data() + ptr), len);
}

LoadResult load_paged(const std::string& path, Image& out, bool check_by_version, uint32_t end_override,
                      uint32_t version_at) {
    uint16_t h = file_open(path, 0x40);  // read, deny none
    if (!h) return LoadResult::CannotOpen;
    // Read under the header-page lock, as every station serialises with the writers of the
    // file (the lock's retries and its fatal end are the library's).
    podb::db_region_lock(h, 0);
    // Unlocks before closing, on each of the returns below as well as on an exception.
    struct Release {
        uint16_t h;
        ~Release() {
            podb::db_region_unlock(h, 0);
            file_close(h);
        }
    } release{h};
    uint32_t size = file_size(h);
    auto read_page = [&](uint32_t no, uint8_t* into, bool check) {
        // Without a check there is a single try; with one, a failed read and a bad stamp both use
        // up a try.
        for (int t = 0; t < (check ? g_page_tries : 1); ++t) {
            if (t) podb::db_wait_tenth();
            uint8_t raw[PAGE] = {};
            if (static_cast<uint64_t>(no) * PAGE >= size) {
                std::fill(into, into + PAGE, 0);
                return true;  // beyond the end: zeros
            }
            // A short last page reads just what the file has and leaves the rest of raw zero: size
            // 1300 gives 276 bytes for page 2.
            size_t want = size - static_cast<uint64_t>(no) * PAGE < PAGE ? size - no * PAGE : PAGE;
            if (!read_at(h, no * PAGE, raw, want)) continue;
            page_unscramble(raw, into, PAGE);
            if (!check || page_check(into)) return true;
        }
        return false;
    };
    uint8_t head[PAGE];
    read_page(0, head, false);
    bool check = check_by_version ? le::get16(head + version_at) > 2 : true;
    uint32_t end = end_override ? end_override : le::get32(head);
    // Rounded in 64 bits, so that a size near 4 GB cannot wrap: 1300 gives 1536.
    uint64_t room = (static_cast<uint64_t>(size) + PAGE - 1) / PAGE * PAGE;
    if (end > room || end > 0x7FFFFFFF) {
        return LoadResult::BadSize;
    }
    uint32_t pages = (end + PAGE - 1) / PAGE;
    // An end of 0 still loads the header page, so header fields can be read.
    if (pages == 0) pages = 1;
    out.bytes.assign(static_cast<size_t>(pages) * PAGE, 0);
    for (uint32_t no = 0; no < pages; ++no)
        if (!read_page(no, out.bytes.data() + static_cast<size_t>(no) * PAGE, check)) {
            return LoadResult::BadPage;
        }
    return LoadResult::Ok;
}

}  // namespace mbx
