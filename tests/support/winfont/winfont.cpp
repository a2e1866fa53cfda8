#include "winfont.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {
void put16(std::vector<uint8_t>& o, size_t at, unsigned v) { o[at] = uint8_t(v), o[at + 1] = uint8_t(v >> 8); }
void put32(std::vector<uint8_t>& o, size_t at, uint32_t v) { put16(o, at, v & 0xFFFF), put16(o, at + 2, v >> 16); }
}  // namespace

std::vector<uint8_t> fntFile(const FntSpec& s) {
    const int count = s.last - s.first + 1;  // plus one: the sentinel entry
    const size_t table = 118, faceAt = table + size_t(count + 1) * 4;
    const size_t bitsAt = faceAt + s.face.size() + 1;
    std::vector<size_t> at;
    size_t size = bitsAt;
    int maxW = 0, sumW = 0;
    for (int c = 0; c <= count; ++c) {
        int w = s.width(s.first + std::min(c, count - 1));
        maxW = std::max(maxW, w), sumW += w;
        at.push_back(size);
        size += size_t((w + 7) / 8) * size_t(s.height);
    }
    std::vector<uint8_t> o(size, 0);
    put16(o, 0, 0x200);
    put32(o, 2, uint32_t(o.size()));
    put16(o, 68, unsigned(s.height * 72 / 96));
    put16(o, 70, 96), put16(o, 72, 96);
    put16(o, 74, unsigned(s.ascent));
    put16(o, 76, unsigned(s.internalLeading));
    o[80] = s.italic, o[81] = s.underline, o[82] = s.strikeOut;
    put16(o, 83, unsigned(s.weight));
    o[85] = s.charSet;
    put16(o, 86, 0);
    put16(o, 88, unsigned(s.height));
    o[90] = s.pitchAndFamily;
    put16(o, 91, unsigned(sumW / (count + 1))), put16(o, 93, unsigned(maxW));
    o[95] = uint8_t(s.first), o[96] = uint8_t(s.last), o[97] = 0, o[98] = uint8_t(' ' - s.first);
    put16(o, 99, unsigned((maxW + 7) / 8 * 2));
    put32(o, 105, uint32_t(faceAt));
    put32(o, 113, uint32_t(bitsAt));
    for (int c = 0; c <= count; ++c) {
        int ch = s.first + std::min(c, count - 1);
        int w = s.width(ch);
        put16(o, table + size_t(c) * 4, unsigned(w));
        put16(o, table + size_t(c) * 4 + 2, unsigned(at[size_t(c)]));
        for (int x = 0; x < w && c < count; ++x)  // the sentinel glyph stays blank
            for (int y = 0; y < s.height; ++y)
                if (s.ink(ch, x, y, w, s.height))
                    o[at[size_t(c)] + size_t(x / 8) * size_t(s.height) + size_t(y)] |= uint8_t(0x80 >> (x % 8));
    }
    memcpy(o.data() + faceAt, s.face.c_str(), s.face.size() + 1);
    return o;
}

std::vector<uint8_t> fonFile(const std::vector<std::vector<uint8_t>>& fonts) {
    const size_t ne = 0x40, rt = ne + 0x40;
    size_t table = 2 + 8 + fonts.size() * 12 + 2;
    size_t data = (rt + table + 15) & ~size_t(15);
    std::vector<uint8_t> o(data, 0);
    put16(o, 0, 0x5A4D);
    put32(o, 0x3C, uint32_t(ne));
    put16(o, ne, 0x454E);
    put16(o, ne + 0x24, unsigned(rt - ne));
    put16(o, rt, 4);  // alignment shift
    put16(o, rt + 2, 0x8008);
    put16(o, rt + 4, unsigned(fonts.size()));
    for (size_t i = 0; i < fonts.size(); ++i) {
        size_t at = o.size(), e = rt + 10 + i * 12;
        o.insert(o.end(), fonts[i].begin(), fonts[i].end());
        o.resize((o.size() + 15) & ~size_t(15), 0);
        put16(o, e, unsigned(at >> 4));
        put16(o, e + 2, unsigned((fonts[i].size() + 15) >> 4));
        put16(o, e + 6, unsigned(0x8001 + i));
    }
    return o;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
