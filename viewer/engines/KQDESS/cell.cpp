// The display text of one cell record or database field.
#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "ss.h"

namespace ss {
namespace {

// Turns one cell record or database field into display text, colour, alignment and attribute.
// cellText finds the column's table entry, branches on the type and hands the text to setText,
// which copies it into the CellText's own buffer; the result outlives the record, but a copied
// CellText still points into the original. A null record yields the column heading. The column
// table must stay locked throughout the call.
const BYTE* entry(const Columns& c, WORD column) {
    if (!c.table || column >= c.count) return nullptr;
    return c.table + size_t(column) * (c.database ? 58 : 46);
}

WORD setText(CellText* out, const char* text, size_t len) {
    // Text too long for the buffer is cut without notice, leaving one byte for the closing zero.
    len = std::min(len, sizeof out->buffer - 1);
    if (text != out->buffer) std::memmove(out->buffer, text, len);
    out->buffer[len] = 0;
    out->text = out->buffer;
    out->length = WORD(len);
    return out->length;
}

}  // namespace

WORD columnChars(const Columns& c, WORD column) {
    const BYTE* e = entry(c, column);
    if (!e) return 10;
    DWORD w = c.database ? le::get16(e + 2) : le::get32(e + 2);
    return WORD(std::min<DWORD>(w, 0xFFFF));
}

// The pointer leads into the column table, so it is good only while that table is locked.
const char* columnName(const Columns& c, WORD column) {
    static const char none[1] = {0};
    const BYTE* e = entry(c, column);
    return e ? reinterpret_cast<const char*>(e + 6) : none;
}

WORD cellText(const FormatEnv& env, const Columns& cols, WORD column, const BYTE* rec,
              CellText* out, bool widthFlag) {
    out->colour = env.textColour;
    out->align = 0;
    out->attr = 0;
    if (!rec) {
        const char* name = columnName(cols, column);
        out->align = 2;
        out->kind = CT_TEXT;
        // The limit of 40 keeps the read inside the entry: 6 + 40 = 46, the size of a sheet entry.
        return setText(out, name, strnlen(name, 40));
    }
    int width = widthFlag ? columnChars(cols, column) : 0;
    if (cols.database) {
        const BYTE* f = entry(cols, column);
        if (!f) {
            out->kind = CT_BAD;
            return setText(out, "Bad Type", 8);
        }
        WORD type = le::get16(f + 46);
        out->align = le::get16(f + 56);
        if (type == 11) {
            out->kind = CT_TEXT;
            // The text ends at its first zero or at the field's length, whichever comes first.
            return setText(out, reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), le::get16(f + 54)));
        }
        if (type == 12) {
            out->kind = CT_TEXT;
            return setText(out, reinterpret_cast<const char*>(rec + 2), le::get16(rec));
        }
        std::string s = formatValue(env, rec, type, le::get16(f + 48), le::get16(f + 50), le::get16(f + 52),
                                    le::get16(f + 54), &out->colour, width);
        out->kind = CT_VALUE;
        return setText(out, s.data(), s.size());
    }
    switch (le::get16(rec)) {
    case 10:
        out->align = le::get16(rec + 4);
        out->attr = le::get16(rec + 6);
        out->kind = CT_TEXT;
        return setText(out, reinterpret_cast<const char*>(rec + 10), le::get16(rec + 8));
    case 11: {
        out->align = le::get16(rec + 14);
        out->attr = le::get16(rec + 16);
        // The value starts after 18 header bytes; formatValue gets the colour by pointer and may
        // replace it.
        std::string s = formatValue(env, rec + 18, le::get16(rec + 4), le::get16(rec + 6), le::get16(rec + 8),
                                    le::get16(rec + 10), le::get16(rec + 12), &out->colour, width);
        out->kind = CT_VALUE;
        return setText(out, s.data(), s.size());
    }
    case 15:
        out->kind = CT_EMPTY;
        return setText(out, "", 0);
    default:
        out->kind = CT_BAD;
        return setText(out, "Bad Type", 8);
    }
}

}  // namespace ss
