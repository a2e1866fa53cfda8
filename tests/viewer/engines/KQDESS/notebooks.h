// The notebooks of the kqview and view window tests, written by the fixture writer: the
// bundled samples' sheets, and the sales sheet with one byte of its column index changed so
// that it declares a far larger sheet than its cells fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qpwwriter.h"

namespace kqdesstest {

// The bundled sample notebook's first sheet: a heading row and four rows of four columns.
inline qpwtest::Bytes Sales() {
    using namespace qpwtest;
    Notebook nb;
    FillSales(nb.sheet(0));
    return nb.build();
}

// The bundled wide notebook: 60 columns of four characters by 120 rows, 15 pages.
inline qpwtest::Bytes Wide() {
    using namespace qpwtest;
    Notebook nb;
    Sheet& a = nb.sheet(0);
    a.name = "Wide";
    for (uint8_t c = 0; c < 60; ++c) {
        a.widths.push_back({c, 480});
        for (uint16_t r = 0; r < 120; ++r) a.integer(c, r, static_cast<int16_t>((r + c) % 100));
    }
    return nb.build();
}

// Offset of the body of the first column index record (150): per column its number, first
// and last row, a word each.
inline size_t ColumnIndex(const qpwtest::Bytes& b) {
    for (size_t at = 0; at + 4 <= b.size();) {
        unsigned type = b[at] | b[at + 1] << 8, length = b[at + 2] | b[at + 3] << 8;
        if (type == 150) return at + 4;
        at += 4 + length;
    }
    return 0;
}

struct Change {
    const char* name;
    size_t at;  // in the column index record's body
    uint8_t value;
};
// Column 0 ending at row 29,700; the fourth entry's column numbered 225.
inline constexpr Change kCrafted[] = {
    {"ROWS.WB1", 5, 0x74},   // column 0's last row, high byte: 0x7404
    {"COLS.WB1", 18, 0xE1},  // the fourth entry's column: 225
};

inline qpwtest::Bytes Crafted(qpwtest::Bytes b, const Change& c) {
    size_t index = ColumnIndex(b);
    if (index && index + c.at < b.size()) b[index + c.at] = c.value;
    return b;
}

}  // namespace kqdesstest
