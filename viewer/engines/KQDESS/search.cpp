// Finding text in the text cells of a sheet or the text fields of a database, forwards or
// backwards from the current cell.
#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "grid.h"

namespace ss {
namespace {

// Remembers the last search request in the grid and looks for its text cell by cell, starting
// beside the anchor cell. search stores the request and may run it at once; searchNext repeats it,
// so it needs an earlier search. Both end in run, where scanCells hands cell records to a callback
// that extracts the characters with textOf and tests them with contains, and a hit becomes the new
// selection.
BYTE fold(BYTE c) {
    if (c >= 'A' && c <= 'Z') return BYTE(c + 32);
    // Accented capitals of the Western code page also lie 32 below their small letters, so 0xC9
    // becomes 0xE9. 0xD7 is the multiplication sign, which would otherwise match the division sign
    // at 0xF7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return BYTE(c + 32);
    return c;
}

// Needs k to be at least 1, because the first needle byte is read unconditionally; search refuses
// empty requests.
bool contains(const char* hay, size_t n, const char* needle, size_t k, bool folded) {
    if (k > n) return false;
    if (!folded) {
        for (size_t i = 0; i + k <= n; ++i)
            if (hay[i] == needle[0] && std::memcmp(hay + i, needle, k) == 0) return true;
        return false;
    }
    BYTE first = fold(BYTE(needle[0]));
    for (size_t i = 0; i + k <= n; ++i) {
        if (fold(BYTE(hay[i])) != first) continue;
        size_t j = 1;
        while (j < k && fold(BYTE(hay[i + j])) == fold(BYTE(needle[j]))) ++j;
        if (j == k) return true;
    }
    return false;
}

// The characters of a text cell or text field, within the bytes the record has; false for
// anything else (numbers, and database fields of other types).
bool textOf(Grid& g, const Columns& cols, WORD column, const BYTE* p, DWORD avail, const char** text, size_t* n) {
    le::Cursor rec(p, avail);
    if (g.kind == 1) {
        // Requiring ten bytes here also keeps avail - 10 below from wrapping around.
        if (!rec.has(0, 10) || rec.get16(0, "cell type") != 10) return false;
        *text = reinterpret_cast<const char*>(p + 10);
        *n = std::min<size_t>(rec.get16(8, "text length"), avail - 10);
        return true;
    }
    if (!cols.table || column >= cols.count) return false;
    const BYTE* f = cols.table + size_t(column) * 58;
    WORD type = le::get16(f + 46);
    if (type == 11) {
        *text = reinterpret_cast<const char*>(p);
        *n = strnlen(*text, std::min<size_t>(le::get16(f + 54), avail));
        return true;
    }
    if (type == 12 && rec.has(0, 2)) {
        *text = reinterpret_cast<const char*>(p + 2);
        *n = std::min<size_t>(rec.get16(0, "text length"), avail - 2);
        return true;
    }
    return false;
}

// 0 found and selected, 1 not found.
LRESULT run(Grid& g, WORD direction) {
    const VWSEARCHREC& s = g.search;
    size_t k = std::min<size_t>(s.length, sizeof s.text);
    bool folded = s.matchCase == 2;
    int step = direction == 1 ? 1 : -1;
    // Starting one cell past the anchor stops a repeated search from finding the same hit. With
    // lastCol 4, going forwards from row 2, column 4 starts at row 3, column 0.
    int64_t row = g.anchorRow, col = int64_t(g.anchorCol) + step;
    if (col > g.lastCol) {
        col = 0;
        ++row;
    } else if (col < 0) {
        col = g.lastCol;
        --row;
    }
    if (row < 0 || row > int64_t(g.lastRow)) return 1;
    Columns cols = columnsOf(g);
    DWORD foundRow = 0;
    WORD foundCol = 0;
    bool found = scanCells(g, DWORD(row), WORD(col), step, [&](DWORD r, WORD c, const BYTE* p, DWORD avail) {
        const char* text;
        size_t n;
        if (!textOf(g, cols, c, p, avail, &text, &n) || !contains(text, n, s.text, k, folded)) return false;
        foundRow = r;
        foundCol = c;
        return true;
    });
    // The callback reads the column table during the scan, so the unlock waits until here and
    // precedes both returns.
    unlockColumns(g);
    if (!found) return 1;
    selectRange(g, foundRow, foundCol, foundRow, foundCol);
    scrollIntoView(g, foundRow, foundCol, 0);
    return 0;
}

}  // namespace

LRESULT search(Grid& g, const VWSEARCHREC* rec) {
    if (!rec || !rec->length) return LRESULT(-1);
    g.search = *rec;
    g.searched = true;
    // Another direction just stores the request for a later searchNext.
    if (rec->direction != 1 && rec->direction != 2) return 0;
    return run(g, rec->direction);
}

LRESULT searchNext(Grid& g, WORD direction) {
    if (!g.searched) return LRESULT(-1);
    if (direction == 0) direction = g.search.direction;
    if (direction != 1 && direction != 2) return LRESULT(-1);
    return run(g, direction);
}

}  // namespace ss
