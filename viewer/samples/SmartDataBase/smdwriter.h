// Smart DataBase files: the signature, the header words at 0x810-0x822, the
// field descriptors at 0x838 and the record chain after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smd {

struct Field {
    int kind;  // 1, 2 text; 3-6 eight-byte values
    int length;
    std::string name;
};

struct Record {
    int flags = 0;                   // 0x80 or 0x40: skipped
    std::vector<int> status;         // one per field (9 or 3: no value); empty: all 0
    std::string body;                // the field values as they stand in the file
    int lengthDelta = 0;             // added to the body length in the header (damage)
};

struct Writer {
    std::vector<Field> fields;
    std::vector<Record> records;
    int recordCount = -1;            // -1: the number of records not skipped
    bool fixedWidth = false;
    int firstRecord = -1;            // -1: right after the descriptors
    bool cutLast = false;            // the file ends right after the last body

    // A text value: the characters, then a 0 byte when shorter than the field (or always
    // one byte more when not of fixed width).
    static std::string text(const std::string& t, int length, bool fixed = false) {
        std::string v = t;
        if (int(t.size()) < length) v += std::string(fixed ? length - t.size() : 1, '\0');
        else if (!fixed) v += ' ';
        return v;
    }
    static std::string value(const uint8_t (&b)[8]) { return std::string(reinterpret_cast<const char*>(b), 8); }

    std::vector<uint8_t> data() const {
        size_t descEnd = 0x838 + 28 * fields.size();
        std::vector<uint8_t> f(descEnd, 0);
        const uint8_t sig[] = {0x53, 0x04, 0x03, 0x31, 0xE0, 0x03};
        std::copy(sig, sig + 6, f.begin());
        auto put16 = [&](size_t at, unsigned v) {
            f[at] = uint8_t(v);
            f[at + 1] = uint8_t(v >> 8);
        };
        int count = 0;
        for (const Record& r : records) count += !(r.flags == 0x80 || r.flags == 0x40);
        put16(0x810, recordCount >= 0 ? recordCount : count);
        put16(0x814, firstRecord >= 0 ? firstRecord : int(descEnd));
        put16(0x820, fields.size());
        f[0x822] = fixedWidth ? 1 : 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            size_t at = 0x838 + 28 * i;
            put16(at, fields[i].length);
            f[at + 4] = uint8_t(fields[i].kind);
            for (size_t k = 0; k < fields[i].name.size() && k < 22; ++k) f[at + 6 + k] = uint8_t(fields[i].name[k]);
        }
        for (const Record& r : records) {
            std::string body;
            for (size_t i = 0; i < fields.size(); ++i) body += char(i < r.status.size() ? r.status[i] : 0);
            body += r.body;
            f.push_back(0);
            f.push_back(uint8_t(r.flags));
            int length = int(body.size()) + r.lengthDelta;
            f.push_back(uint8_t(length));
            f.push_back(uint8_t(length >> 8));
            f.insert(f.end(), body.begin(), body.end());
        }
        if (!cutLast) f.insert(f.end(), 4, 0);  // a last empty header ends the chain
        return f;
    }
};

}  // namespace smd
