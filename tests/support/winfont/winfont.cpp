/*
 * Builds Windows bitmap fonts, the modules that carry them and small TrueType faces as byte
 * vectors; only writeBytes touches the disk. The bitmap side computes its sizes first, then sets
 * little-endian fields at fixed offsets in a zeroed buffer, so a field nobody sets reads as zero.
 * The TrueType side appends big-endian values instead, one buffer for each table, and joins them
 * behind a directory at the end, so there every zero has to be pushed and the order of calls is
 * the layout.
 */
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
    // Each entry takes 4 bytes, width then bitmap offset. The default range 0x20 to 0x7E gives
    // count 95, so 96 entries and a face name at 118 + 384 = 502.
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
        // The width function is asked a second time and must answer as it did in the sizing loop,
        // because the bitmap space was reserved from that answer.
        int w = s.width(ch);
        put16(o, table + size_t(c) * 4, unsigned(w));
        put16(o, table + size_t(c) * 4 + 2, unsigned(at[size_t(c)]));
        // Bitmaps run in columns one byte wide, top to bottom, the leftmost pixel in the high bit.
        // At height 10, pixel x = 9, y = 3 lands in byte 1 * 10 + 3 = 13 of its glyph with mask
        // 0x80 >> 1 = 0x40.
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
    // Shift word, 8-byte type header, 12 bytes a font and a closing zero word. One font makes 24,
    // so the data starts at 0x80 + 24 = 152, rounded up to 160.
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
        // Offset and length count units of 16 bytes, matching the shift of 4: a font at 160 stores
        // 10, and a length of 1500 stores 94.
        put16(o, e, unsigned(at >> 4));
        put16(o, e + 2, unsigned((fonts[i].size() + 15) >> 4));
        put16(o, e + 6, unsigned(0x8001 + i));
    }
    return o;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ---------------------------------------------------------------- TrueType
namespace {
// TrueType is big-endian.
struct Be {
    std::vector<uint8_t> b;
    Be& u16(unsigned v) {
        b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
        return *this;
    }
    Be& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Be& tag(const char* t) {
        b.insert(b.end(), t, t + 4);
        return *this;
    }
};
}  // namespace

std::vector<uint8_t> ttfFile(const TtfSpec& s) {
    const unsigned glyphs = 2;  // .notdef and one box every mapped character shows
    Be head, hhea, maxp, hmtx, loca, glyf, cmap, name, post;
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0).u16(1000);
    head.u32(0).u32(0).u32(0).u32(0);            // created, modified
    head.u16(50).u16(0).u16(550).u16(700);       // box
    head.u16(0).u16(8).u16(2).u16(0).u16(0);     // style, smallest size, direction, short loca, format
    hhea.u32(0x00010000).u16(800).u16(uint16_t(-200)).u16(0).u16(600).u16(50).u16(50).u16(550);
    hhea.u16(1).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(glyphs);
    maxp.u32(0x00010000).u16(glyphs).u16(4).u16(1).u16(0).u16(0).u16(2);
    for (int i = 0; i < 8; ++i) maxp.u16(0);
    for (unsigned g = 0; g < glyphs; ++g) hmtx.u16(600).u16(50);
    // Glyph 1: one closed contour around the box, on-curve points as 16-bit deltas.
    glyf.u16(1).u16(50).u16(0).u16(550).u16(700).u16(3).u16(0);
    for (int i = 0; i < 4; ++i) glyf.b.push_back(0x01);
    // Added up, the deltas visit (50, 0), (550, 0), (550, 700) and (50, 700).
    for (int dx : {50, 500, 0, -500}) glyf.u16(uint16_t(dx));
    for (int dy : {0, 0, 700, 0}) glyf.u16(uint16_t(dy));
    // Short offsets count 2-byte units. Glyph 0 is empty because it starts and ends at 0; glyph 1
    // is 34 bytes long and ends at 17.
    loca.u16(0).u16(0).u16(uint16_t(glyf.b.size() / 2));
    // Format 4: the range to glyph 1 through the glyph array, then the closing segment.
    unsigned n = unsigned(s.last - s.first + 1);
    Be sub;
    sub.u16(4).u16(0).u16(0).u16(4).u16(4).u16(1).u16(0);  // length patched below; two segments
    // The range offset 4 is measured from its own position, past itself and the closing segment's
    // entry, so it lands on the glyph array. The closing delta 1 wraps 0xFFFF round to glyph 0.
    sub.u16(s.last).u16(0xFFFF).u16(0).u16(s.first).u16(0xFFFF).u16(0).u16(1).u16(4).u16(0);
    for (unsigned i = 0; i < n; ++i) sub.u16(1);
    sub.b[2] = uint8_t(sub.b.size() >> 8), sub.b[3] = uint8_t(sub.b.size());
    cmap.u16(0).u16(1).u16(3).u16(s.symbolCmap ? 0 : 1).u32(12);
    cmap.b.insert(cmap.b.end(), sub.b.begin(), sub.b.end());
    // Names in UTF-16BE: family and subfamily.
    auto utf16 = [](const std::string& t) {
        Be o;
        // The cast stops a negative char from being sign-extended, which would put 0xFF in the
        // high byte.
        for (char c : t) o.u16(uint8_t(c));
        return o.b;
    };
    std::vector<uint8_t> fam = utf16(s.family), sty = utf16("Regular");
    name.u16(0).u16(2).u16(6 + 2 * 12);
    name.u16(3).u16(1).u16(0x409).u16(1).u16(uint16_t(fam.size())).u16(0);
    name.u16(3).u16(1).u16(0x409).u16(2).u16(uint16_t(sty.size())).u16(uint16_t(fam.size()));
    name.b.insert(name.b.end(), fam.begin(), fam.end());
    name.b.insert(name.b.end(), sty.begin(), sty.end());
    post.u32(0x00030000).u32(0).u16(uint16_t(-100)).u16(50).u32(0).u32(0).u32(0).u32(0).u32(0);

    struct Table {
        const char* tag;
        std::vector<uint8_t>* data;
    } tables[] = {{"cmap", &cmap.b}, {"glyf", &glyf.b}, {"head", &head.b}, {"hhea", &hhea.b}, {"hmtx", &hmtx.b},
                  {"loca", &loca.b}, {"maxp", &maxp.b}, {"name", &name.b}, {"post", &post.b}};
    const unsigned count = sizeof tables / sizeof tables[0];
    Be out;
    // The search fields follow from 9 tables: the largest power of two is 8, giving 8 * 16 = 128,
    // log2 = 3 and a remainder of 144 - 128 = 16.
    out.u32(0x00010000).u16(count).u16(128).u16(3).u16(count * 16 - 128);
    uint32_t at = 12 + 16 * count;
    std::vector<uint8_t> body;
    for (const Table& t : tables) {
        uint32_t sum = 0;
        std::vector<uint8_t> d = *t.data;
        // The checksum needs whole 4-byte words, so a copy is padded and summed while the
        // directory keeps the unpadded length: glyf has 34 bytes there but fills 36.
        d.resize((d.size() + 3) & ~size_t(3), 0);
        for (size_t i = 0; i < d.size(); i += 4) sum += uint32_t(d[i]) << 24 | d[i + 1] << 16 | d[i + 2] << 8 | d[i + 3];
        out.tag(t.tag).u32(sum).u32(at + uint32_t(body.size())).u32(uint32_t(t.data->size()));
        body.insert(body.end(), d.begin(), d.end());
    }
    out.b.insert(out.b.end(), body.begin(), body.end());
    return out.b;
}
