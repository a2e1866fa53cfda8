// The display text of one cell record or database field.
#include <algorithm>
#include <cstring>

#include "ss.h"

namespace ss {
namespace {

WORD le16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
DWORD le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

const BYTE* entry(const Columns& c, WORD column) {
    if (!c.table || column >= c.count) return nullptr;
    return c.table + size_t(column) * (c.database ? 58 : 46);
}

WORD setText(CellText* out, const char* text, size_t len) {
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
    DWORD w = c.database ? le16(e + 2) : le32(e + 2);
    return WORD(std::min<DWORD>(w, 0xFFFF));
}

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
        return setText(out, name, strnlen(name, 40));
    }
    int width = widthFlag ? columnChars(cols, column) : 0;
    if (cols.database) {
        const BYTE* f = entry(cols, column);
        if (!f) {
            out->kind = CT_BAD;
            return setText(out, "Bad Type", 8);
        }
        WORD type = le16(f + 46);
        out->align = le16(f + 56);
        if (type == 11) {
            out->kind = CT_TEXT;
            return setText(out, reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), le16(f + 54)));
        }
        if (type == 12) {
            out->kind = CT_TEXT;
            return setText(out, reinterpret_cast<const char*>(rec + 2), le16(rec));
        }
        std::string s = formatValue(env, rec, type, le16(f + 48), le16(f + 50), le16(f + 52),
                                    le16(f + 54), &out->colour, width);
        out->kind = CT_VALUE;
        return setText(out, s.data(), s.size());
    }
    switch (le16(rec)) {
    case 10:
        out->align = le16(rec + 4);
        out->attr = le16(rec + 6);
        out->kind = CT_TEXT;
        return setText(out, reinterpret_cast<const char*>(rec + 10), le16(rec + 8));
    case 11: {
        out->align = le16(rec + 14);
        out->attr = le16(rec + 16);
        std::string s = formatValue(env, rec + 18, le16(rec + 4), le16(rec + 6), le16(rec + 8),
                                    le16(rec + 10), le16(rec + 12), &out->colour, width);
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
