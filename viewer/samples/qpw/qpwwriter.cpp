/*
 * Builds spreadsheet notebook streams in memory as a chain of records, each a type word, a length
 * word and a body. The Notebook methods append finished records to one buffer per kind, while the
 * Sheet methods only collect cells. Notebook::build then joins the buffers in a fixed order and
 * turns the sheets into records, so calls for different kinds may come in any order, but calls of
 * one kind keep theirs. Graph descriptions are stored as a difference from a default block and
 * packed by LzwEncode.
 */
#include "qpwwriter.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "qpwcore.h"

namespace qpwtest {

namespace {

// Low byte first: 0x1002 is appended as 02 10.
void p16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Copies the double in the machine's own byte order, which matches the low-byte-first words of p16
// only on a little-endian machine.
void pd(Bytes& b, double d) {
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    b.insert(b.end(), raw, raw + 8);
}
void ptext(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Ten bytes: a zero word, then the first corner as column, sheet and row, then the last corner as
// column, zero and row. The sheet number is given for the first corner only.
Bytes rangeBody(const Range& r) {
    Bytes b;
    p16(b, 0);
    b.push_back(r.firstCol);
    b.push_back(r.sheet);
    p16(b, r.firstRow);
    b.push_back(r.lastCol);
    b.push_back(0);
    p16(b, r.lastRow);
    return b;
}

}  // namespace

// LZW with codes of 9 to 12 bits, high bit first: 256 clears the table, 257 ends the data and new
// strings are numbered from 258. Empty input still gives both control codes, 80 40 40.
Bytes LzwEncode(const uint8_t* data, size_t size) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    int width = 9;
    auto put = [&](int code) {
        // Fewer than 8 bits wait between calls, so with a code of at most 12 bits the accumulator
        // never holds more than 19.
        acc = acc << width | uint32_t(code);
        bits += width;
        while (bits >= 8) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1;
    };
    // Maps a known string's code and the byte after it to the code of the longer string. Single
    // bytes are their own codes and need no entry.
    std::map<std::pair<int, int>, int> table;
    int next = 258;
    put(256);
    int w = -1;
    for (size_t i = 0; i < size; ++i) {
        int c = data[i];
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = table.find({w, c});
        if (it != table.end()) {
            w = it->second;
            continue;
        }
        put(w);
        table[{w, c}] = next++;
        // The width grows as soon as the last code of the current width is assigned: giving out
        // 511 makes next 512, and the following code already takes 10 bits although 511 would
        // still fit in 9. A decoder must switch at the same point.
        if (next > (1 << width) - 1 && width < 12) ++width;
        // The table is cleared after code 4093 is assigned. The clear code goes out at the old
        // width of 12 bits, so it must be put before width returns to 9.
        if (next >= 4094) {
            put(256);
            table.clear();
            next = 258;
            width = 9;
        }
        w = c;
    }
    if (w >= 0) {
        put(w);
        // No string is added for the last code, but next still advances so that the end code has
        // the width it would have after any other code.
        ++next;
        if (next > (1 << width) - 1 && width < 12) ++width;
    }
    put(257);
    // Left-aligns the remaining bits and fills the last byte with zeros.
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

namespace {

// The reference points into the cell vector and is good only until the next cell is added, so
// callers fill in the value at once.
Cell& add(Sheet& s, Cell::Kind kind, uint8_t col, uint16_t row, uint16_t style) {
    Cell c;
    c.kind = kind, c.col = col, c.row = row, c.style = style;
    s.cells.push_back(c);
    return s.cells.back();
}

}  // namespace

Sheet& Sheet::integer(uint8_t col, uint16_t row, int16_t v, uint16_t style) {
    add(*this, Cell::Integer, col, row, style).integer = v;
    return *this;
}
Sheet& Sheet::real(uint8_t col, uint16_t row, double v, uint16_t style) {
    add(*this, Cell::Float, col, row, style).number = v;
    return *this;
}
Sheet& Sheet::label(uint8_t col, uint16_t row, const std::string& t, uint16_t style) {
    add(*this, Cell::Label, col, row, style).text = t;
    return *this;
}
Sheet& Sheet::blank(uint8_t col, uint16_t row, uint16_t style) {
    add(*this, Cell::Blank, col, row, style);
    return *this;
}
Sheet& Sheet::formula(uint8_t col, uint16_t row, double v, uint16_t style) {
    add(*this, Cell::Formula, col, row, style).number = v;
    return *this;
}
// The text is kept apart from the cell: build writes the formula with a special number and puts
// the text in a record 51 right after it.
Sheet& Sheet::formulaText(uint8_t col, uint16_t row, const std::string& t) {
    Cell& c = add(*this, Cell::Formula, col, row, 0);
    c.special = true;
    c.result = t;
    return *this;
}
Sheet& Sheet::formulaCode(uint8_t col, uint16_t row, int16_t code, uint16_t style) {
    Cell& c = add(*this, Cell::Formula, col, row, style);
    c.special = true;
    c.code = code;
    return *this;
}

Notebook::Notebook(uint16_t formatId) : formatId_(formatId) {}

// The length is a word, so a body may have at most 65535 bytes; a longer one would put the record
// chain out of step.
void Notebook::record(Bytes& out, uint16_t type, const Bytes& body) {
    p16(out, type);
    p16(out, uint16_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void Notebook::font(uint8_t flags) {
    Bytes b;
    p16(b, 10);
    b.push_back(flags);
    ptext(b, "Arial");
    record(fonts_, 207, b);
}

void Notebook::style(uint8_t format, uint8_t alignment, uint8_t font) {
    // A nonzero styleBody sets the body size; otherwise it is 12 bytes for format 1429 and 8 for
    // others. It must be at least 5, since the font goes to offset 4.
    Bytes b(styleBody ? styleBody : formatId_ == 1429 ? 12 : 8, 0);
    b[0] = format;
    b[1] = alignment;
    b[4] = font;
    record(styles_, 206, b);
}

void Notebook::userFormat(uint16_t number, const std::string& text) {
    Bytes b;
    p16(b, number);
    ptext(b, text);
    record(formats_, 230, b);
}

void Notebook::prelude(uint16_t type, const Bytes& body) { record(prelude_, type, body); }

void Notebook::graph(const Graph& g) {
    Bytes name;
    ptext(name, g.name);
    record(graphs_, 601, name);
    Bytes count;
    // seriesCount can replace the true count, so the stored number may differ from the series
    // records that follow.
    p16(count, g.seriesCount ? *g.seriesCount : uint16_t(g.series.size()));
    record(graphs_, 706, count);
    for (size_t i = 0; i < g.series.size(); ++i) {
        // Record 708 stands between series, not before the first or after the last.
        if (i) record(graphs_, 708, {});
        record(graphs_, 710, rangeBody(g.series[i]));
        if (i < g.legends.size() && !g.legends[i].empty()) {
            Bytes l(g.legends[i].begin(), g.legends[i].end());
            l.push_back(0);
            record(graphs_, 712, l);
        }
    }
    if (g.xLabels) record(graphs_, 703, rangeBody(*g.xLabels));
    if (g.legendLabels) record(graphs_, 705, rangeBody(*g.legendLabels));
    if (g.typeOverride) {
        // The body is 26 bytes: 10 zeros, the words 732 and 12, the type, and 10 more zeros. The
        // 12 equals the bytes after it, the type word and the zeros.
        Bytes b(10, 0);
        p16(b, 732);
        p16(b, 12);
        p16(b, *g.typeOverride);
        b.resize(b.size() + 10, 0);
        record(graphs_, 715, b);
    }
    if (g.description) {
        Bytes d = *g.description;
        d.resize(kDescriptionSize, 0);
        Bytes def = DefaultDescription();
        // Stores the difference from the default, so unchanged bytes become 0, and 7 over a
        // default of 5 becomes 2. The last byte is left out of the XOR and stored as it is.
        for (size_t i = 0; i + 1 < kDescriptionSize; ++i) d[i] ^= def[i];
        record(graphs_, 717, {});
        // encodedLength can shorten the data before packing but never extend it past the block.
        size_t n = g.encodedLength ? std::min(*g.encodedLength, d.size()) : d.size();
        record(graphs_, 730, LzwEncode(d.data(), n));
    }
    record(graphs_, 799, {'$', 3, 0, 0});
}

Sheet& Notebook::sheet(uint8_t number) {
    sheets_.emplace_back();
    sheets_.back().number = number;
    return sheets_.back();
}

Bytes Notebook::build() const {
    Bytes out;
    Bytes version;
    p16(version, formatId_ == 1429 ? 0x1002 : 0x1001);
    record(out, 0, version);
    out.insert(out.end(), fonts_.begin(), fonts_.end());
    out.insert(out.end(), styles_.begin(), styles_.end());
    out.insert(out.end(), formats_.begin(), formats_.end());
    out.insert(out.end(), prelude_.begin(), prelude_.end());
    out.insert(out.end(), graphs_.begin(), graphs_.end());
    for (const Sheet& s : sheets_) {
        record(out, 202, {s.number});
        if (s.name) {
            Bytes n;
            ptext(n, *s.name);
            record(out, 204, n);
        }
        if (s.defaultTwips) {
            Bytes d;
            p16(d, uint16_t(*s.defaultTwips));
            record(out, 212, d);
        }
        for (auto [col, twips] : s.widths) {
            Bytes w;
            p16(w, col);
            p16(w, twips);
            record(out, 216, w);
        }
        // Copied without framing, so extraHeader must already consist of whole records.
        out.insert(out.end(), s.extraHeader.begin(), s.extraHeader.end());
        std::vector<Cell> cells = s.cells;
        // The extents below need each column's cells side by side in row order. The sort works on
        // a copy, and cells at the same position stay in the order they were added.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell& a, const Cell& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
        // record 150: per column its first and last row
        Bytes ext;
        if (s.extentOverride) {
            p16(ext, s.extentOverride->first);
            p16(ext, 0);
            p16(ext, s.extentOverride->second);
        } else {
            for (size_t i = 0; i < cells.size();) {
                // After sorting, a run of equal columns begins with its first row and ends with
                // its last. Column 0 with rows 0 to 4 gives the words 0, 0, 4; a sheet without
                // cells gives an empty record.
                size_t j = i;
                while (j < cells.size() && cells[j].col == cells[i].col) ++j;
                p16(ext, cells[i].col);
                p16(ext, cells[i].row);
                p16(ext, cells[j - 1].row);
                i = j;
            }
        }
        record(out, 150, ext);
        for (const Cell& c : cells) {
            Bytes b;
            b.push_back(c.col);
            b.push_back(s.number);
            p16(b, c.row);
            // The style number sits above three low bits that stay zero: style 2 is written as
            // 0x0010.
            p16(b, uint16_t(c.style << 3));
            uint16_t type = 12;
            switch (c.kind) {
                case Cell::Blank: break;
                case Cell::Integer: type = 13; p16(b, uint16_t(c.integer)); break;
                case Cell::Float: type = 14; pd(b, c.number); break;
                case Cell::Label: type = 15; ptext(b, c.text); break;
                case Cell::Formula: {
                    type = 16;
                    if (c.special) {
                        // The four words fill the place of the double. With 0x7FF0 on top the
                        // exponent is all ones, so a nonzero code reads as a NaN that carries the
                        // code in its low word: code 1 gives 01 00 00 00 00 00 F0 7F.
                        p16(b, uint16_t(c.code));
                        p16(b, 0);
                        p16(b, 0);
                        p16(b, 0x7FF0);
                    } else {
                        pd(b, c.number);
                    }
                    p16(b, 4);  // formula: its length, then its tokens
                    b.insert(b.end(), {1, 2, 3, 4});
                    break;
                }
            }
            record(out, type, b);
            // Tests whether a result was set, not whether it has characters, so an empty text
            // still gets its record.
            if (c.kind == Cell::Formula && c.result) {
                Bytes r;
                r.push_back(c.col);
                r.push_back(s.number);
                p16(r, c.row);
                p16(r, 0);
                ptext(r, *c.result);
                record(out, 51, r);
            }
        }
        record(out, 203, {});
    }
    record(out, 401, {});
    record(out, 1, {});
    return out;
}

// graph subtracts this same block, so a description that starts from it and is patched with the
// Put functions packs down to mostly zeros.
Bytes DefaultDescription() {
    Bytes d(kDescriptionSize);
    qpw::BuildDefaultDescription(d.data());
    return d;
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutDouble(Bytes& b, size_t at, double v) { std::memcpy(b.data() + at, &v, 8); }
// Needs room for the text and its zero byte; what lies beyond them keeps its old content.
void PutText(Bytes& b, size_t at, const std::string& s) {
    std::memcpy(b.data() + at, s.data(), s.size());
    b[at + s.size()] = 0;
}

void FillSales(Sheet& a) {
    a.name = "Sales";
    a.label(0, 0, "'Region").label(1, 0, "^Q1").label(2, 0, "^Q2").label(3, 0, "^Total");
    const char* regions[] = {"'North", "'South", "'East", "'West"};
    for (uint16_t r = 0; r < 4; ++r) {
        a.label(0, r + 1, regions[r]);
        a.integer(1, r + 1, static_cast<int16_t>(120 + 35 * r));
        a.real(2, r + 1, 98.5 + 12.25 * r);
        // The total is worked out here because build stores the value as given, beside fixed token
        // bytes. For r = 3 it is 225 + 135.25 = 360.25.
        a.formula(3, r + 1, 120 + 35 * r + 98.5 + 12.25 * r);
    }
}

}  // namespace qpwtest
