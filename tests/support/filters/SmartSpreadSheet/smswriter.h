// Smart SpreadSheet files for tests. The signature's byte 4 (0x14) is also the low byte of
// the word at offset 4, so the chain starts at 0x14 + 32 = 52. Each record's header word
// holds its type and the length of the record after it; the header record is 300 bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sms {

struct Record {
    int type;
    std::vector<uint8_t> bytes;  // the whole record; bytes 0-1 are filled in by the writer

    Record(int t, size_t size) : type(t), bytes(size < 2 ? 2 : size, 0) {}
    Record& w16(size_t at, unsigned v) {
        if (bytes.size() < at + 2) bytes.resize(at + 2, 0);
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
        return *this;
    }
    Record& b8(size_t at, unsigned v) {
        if (bytes.size() < at + 1) bytes.resize(at + 1, 0);
        bytes[at] = uint8_t(v);
        return *this;
    }
    Record& text(size_t at, const std::string& t, bool nul = true) {
        if (bytes.size() < at + t.size() + nul) bytes.resize(at + t.size() + nul, 0);
        std::copy(t.begin(), t.end(), bytes.begin() + long(at));
        return *this;
    }
};

// Attribute word: alignment code (2 right, 3 centred), style number, hidden.
inline unsigned attrs(unsigned align = 0, unsigned style = 0, bool hidden = false) {
    return (align & 3) << 2 | (style & 0x0F) << 8 | (hidden ? 0x1000 : 0) | ((style >> 4) & 3) << 13;
}
// Format word: decimals, category, thousands separators.
inline unsigned format(unsigned category, unsigned decimals = 0, bool thousands = false) {
    return (decimals & 0x0F) << 2 | (category & 0x0F) << 6 | (thousands ? 0x400 : 0);
}

inline Record header(unsigned defaultWidth = 9, unsigned widthCount = 0, bool points = false, unsigned align = 0) {
    Record r(8, 300);
    r.w16(48, defaultWidth).w16(50, widthCount).b8(52, points ? 1 : 0).b8(92, align << 2);
    return r;
}
inline Record widths(const std::vector<unsigned>& w) {
    Record r(6, 4 + 2 * w.size());
    for (size_t c = 0; c < w.size(); ++c) r.w16(4 + 2 * c, w[c]);
    return r;
}
inline Record style(unsigned number, unsigned byte8, unsigned byte9) {
    Record r(1, 12);
    return r.w16(2, number).b8(8, byte8).b8(9, byte9);
}
inline Record row(unsigned number, unsigned cells) { return Record(9, 8).w16(2, number).w16(6, cells); }
inline Record number(int type, unsigned column, unsigned attr, unsigned fmt, double value) {
    Record r(type, 16);
    r.w16(2, column).w16(4, attr).w16(6, fmt);
    std::memcpy(r.bytes.data() + 8, &value, 8);
    return r;
}
inline Record text(unsigned column, unsigned attr, const std::string& t) {
    return Record(3, 8).w16(2, column).w16(4, attr).text(8, t);
}
inline Record plainText(unsigned column, const std::string& t) { return Record(5, 4).w16(2, column).text(4, t); }
inline Record end() { return Record(0, 2); }

struct Writer {
    std::vector<Record> records;

    std::vector<uint8_t> data() const {
        std::vector<uint8_t> f = {0x53, 0x04, 0x01, 0x01, 0x14, 0x00};
        f.resize(52, 0);
        for (size_t i = 0; i < records.size(); ++i) {
            std::vector<uint8_t> r = records[i].bytes;
            if (i == 0) r.resize(300, 0);
            unsigned next = i + 1 < records.size() ? unsigned(records[i + 1].bytes.size()) : 2;
            unsigned head = unsigned(records[i].type) << 12 | (next & 0x0FFF);
            r[0] = uint8_t(head);
            r[1] = uint8_t(head >> 8);
            f.insert(f.end(), r.begin(), r.end());
        }
        return f;
    }
};

}  // namespace sms
