// The fax page header, the band index on a growable array and the reading of rows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qvengine/qvengine.h"
#include "win/windows.h"

namespace qvfax {

// The growable array: a movable block {DWORD count, DWORD elements}, at most 64000 bytes.
class Queue {
public:
    static constexpr DWORD kMaxBytes = 64000;
    ~Queue();
    bool Create(DWORD count);  // false (and the client's message 611) beyond the limit
    bool Grow(DWORD count);
    DWORD Count() const;
    // -2 (reported) for an index not below the count.
    long Get(DWORD i, DWORD* out) const;
    long Set(DWORD i, DWORD value);
    void Free();
    HGLOBAL Handle() const { return h_; }

private:
    HGLOBAL h_ = nullptr;
};

struct PageHeader {
    WORD left, top, right, bottom, bytesPerRow;
    DWORD width, storedRows;
};
constexpr DWORD kHeaderSize = 128;
constexpr int kBand = 12;
// Null when the page cannot be shown: reversed bounds, 11 rows or fewer, no bytes per row,
// bytes per row of 5462 or more, or a width beyond the row's bits.
std::optional<PageHeader> CheckHeader(const uint8_t header[kHeaderSize]);

struct Engine {
    MEREADITEMPROC read;
    METELLITEMPROC tell;
    MESEEKITEMPROC seek;
};

// Rows of one item, with the band index filled as they are first read.
class RowReader {
public:
    bool Open(const Engine& e, DWORD item, const PageHeader& h, WORD lineDoubling);
    // Reads the next shown row into `out` (bytes per row); false at the end or on a failed read.
    bool Next(uint8_t* out);
    // Positions the reading at band b's first row, reading forward from the last known band
    // when it is not known yet; false when the page has no such band.
    bool SeekBand(DWORD band);
    DWORD Rows() const { return rows_; }
    DWORD Counter() const { return counter_; }
    DWORD LastPosition() const { return last_; }
    const Queue& Index() const { return index_; }
    WORD LineDoubling() const { return doubling_; }

private:
    Engine e_{};
    DWORD item_ = 0;
    PageHeader h_{};
    WORD doubling_ = 0;
    DWORD rows_ = 0, counter_ = 0, last_ = 0;
    Queue index_;
    std::vector<uint8_t> previous_;
    bool copyPending_ = false;
};

}  // namespace qvfax
