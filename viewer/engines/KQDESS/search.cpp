// Finding text in the text cells of a sheet or the text fields of a database, forwards or
// backwards from the current cell.
#include <cstring>

#include "grid.h"

namespace ss {
namespace {

BYTE fold(BYTE c) {
    if (c >= 'A' && c <= 'Z') return BYTE(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return BYTE(c + 32);
    return c;
}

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

// The characters of a text cell or text field; false for anything else.
bool textOf(Grid& g, const Columns& cols, WORD column, const CellRef& ref, const char** text, size_t* n) {
    const BYTE* p = ref.bytes;
    if (g.kind == 1) {
        if ((p[0] | p[1] << 8) != 10) return false;
        *text = reinterpret_cast<const char*>(p + 10);
        *n = WORD(p[8] | p[9] << 8);
        return true;
    }
    if (!cols.table || column >= cols.count) return false;
    const BYTE* f = cols.table + size_t(column) * 58;
    WORD type = WORD(f[46] | f[47] << 8);
    if (type == 11) {
        *text = reinterpret_cast<const char*>(p);
        *n = strnlen(*text, WORD(f[54] | f[55] << 8));
        return true;
    }
    if (type == 12) {
        *text = reinterpret_cast<const char*>(p + 2);
        *n = WORD(p[0] | p[1] << 8);
        return true;
    }
    return false;
}

// 0 found and selected, 1 not found.
LRESULT run(Grid& g, WORD direction) {
    const VWSEARCHREC& s = g.search;
    size_t k = std::min<size_t>(s.length, sizeof s.text);
    bool folded = s.matchCase == 2;
    int64_t row = g.anchorRow, col = g.anchorCol;
    if (direction == 1) {
        if (++col > g.lastCol) {
            col = 0;
            ++row;
        }
    } else {
        if (--col < 0) {
            col = g.lastCol;
            --row;
        }
    }
    Columns cols = columnsOf(g);
    CellRef* ref = new CellRef;
    bool found = false;
    while (!found && row >= 0 && row <= int64_t(g.lastRow)) {
        for (; col >= 0 && col <= int64_t(g.lastCol); col += direction == 1 ? 1 : -1) {
            const char* text;
            size_t n;
            if (findCell(g, DWORD(row), WORD(col), *ref) && textOf(g, cols, WORD(col), *ref, &text, &n) &&
                contains(text, n, s.text, k, folded)) {
                found = true;
                break;
            }
        }
        if (found) break;
        if (direction == 1) {
            ++row;
            col = 0;
        } else {
            --row;
            col = g.lastCol;
        }
    }
    delete ref;
    unlockColumns(g);
    if (!found) return 1;
    selectRange(g, DWORD(row), WORD(col), DWORD(row), WORD(col));
    scrollIntoView(g, DWORD(row), WORD(col), 0);
    return 0;
}

}  // namespace

LRESULT search(Grid& g, const VWSEARCHREC* rec) {
    if (!rec || !rec->length) return LRESULT(-1);
    g.search = *rec;
    g.searched = true;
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
