// Any bytes as a fax item laid out as the mail engine keeps it (header, line-doubling word,
// rows of a WORD count and bytes). A page that passes the header check is read to its end
// and back through the band index: the row counter never passes the rows as shown, every
// seek lands inside the item, and bands are reached in any order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "faxcore.h"

namespace {

const uint8_t* g_data;
size_t g_size, g_pos;

DWORD readItem(DWORD, DWORD selector, DWORD count, void* out) {
    size_t left = g_size - g_pos;
    if (selector == ME_READ_PAGEHEADER || selector == ME_READ_LINEDOUBLING) {
        size_t want = selector == ME_READ_PAGEHEADER ? 128 : 2;
        if (left < want) return 0;
        memcpy(out, g_data + g_pos, std::min<size_t>(want, count));
        g_pos += want;
        return static_cast<DWORD>(std::min<size_t>(want, count));
    }
    if (left < 2) return 0;
    size_t n = g_data[g_pos] | g_data[g_pos + 1] << 8;
    if (left - 2 < n) return 0;
    size_t take = std::min<size_t>(n, count);
    memcpy(out, g_data + g_pos + 2, take);
    g_pos += 2 + n;
    return static_cast<DWORD>(take);
}
DWORD tellItem(DWORD) { return static_cast<DWORD>(g_pos); }
void seekItem(DWORD, DWORD p) {
    if (p > g_size) abort();
    g_pos = p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    g_pos = 0;
    uint8_t header[qvfax::kHeaderSize];
    if (readItem(1, ME_READ_PAGEHEADER, sizeof header, header) != sizeof header) return 0;
    auto page = qvfax::CheckHeader(header);
    if (!page) return 0;
    if (page->storedRows > 4000) return 0;  // keeps each run short
    WORD doubling = 0;
    readItem(1, ME_READ_LINEDOUBLING, 2, &doubling);
    qvfax::RowReader r;
    if (!r.Open(qvfax::Engine{readItem, tellItem, seekItem}, 1, *page, doubling)) return 0;
    std::vector<uint8_t> row(page->bytesPerRow);
    while (r.Next(row.data())) {
        if (r.Counter() > r.Rows()) abort();
    }
    DWORD bands = r.Rows() / qvfax::kBand + 1;
    for (DWORD b : {bands - 1, DWORD(0), bands / 2, bands + 3})
        if (r.SeekBand(b)) r.Next(row.data());
    if (r.Counter() > r.Rows()) abort();
    return 0;
}
