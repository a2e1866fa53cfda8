// Writes small Quattro Pro for Windows notebooks (samples, test fixtures, benchmarks, fuzz seeds):
// the record stream (word type, word length, body), fonts, one run of styles, user
// formats, sheets with their header, column widths and cells in column order, formula
// results, and named graphs whose description is LZW-compressed TIFF style after an XOR
// with the default description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qpwtest {

using Bytes = std::vector<uint8_t>;

// TIFF-style LZW: a clear code first, 9 to 12 bit codes most significant bit first, the
// width growing one code early, a clear before the table is full, and the end code.
Bytes LzwEncode(const uint8_t* data, size_t size);

struct Cell {
    enum Kind { Blank, Integer, Float, Label, Formula };
    Kind kind = Blank;
    uint8_t col = 0;
    uint16_t row = 0;
    uint16_t style = 0;       // 0 none
    int16_t integer = 0;
    double number = 0;        // Float, and Formula when not `special`
    std::string text;         // Label: prefix character included ("'abc", "^mid")
    bool special = false;     // Formula: the value is special-coded; `code` in its first bytes
    int16_t code = 0;
    std::optional<std::string> result;  // Formula: a record 51 with this label (prefix included)
};

struct Sheet {
    uint8_t number = 0;
    std::optional<std::string> name;        // record 204
    std::optional<int16_t> defaultTwips;    // record 212
    std::vector<std::pair<uint16_t, uint16_t>> widths;  // records 216: column, twips
    std::optional<std::pair<uint16_t, uint16_t>> extentOverride;  // highest column, last row
    std::vector<Cell> cells;
    Bytes extraHeader;                      // raw records placed before record 150

    Sheet& integer(uint8_t col, uint16_t row, int16_t v, uint16_t style = 0);
    Sheet& real(uint8_t col, uint16_t row, double v, uint16_t style = 0);
    Sheet& label(uint8_t col, uint16_t row, const std::string& prefixed, uint16_t style = 0);
    Sheet& blank(uint8_t col, uint16_t row, uint16_t style = 0);
    Sheet& formula(uint8_t col, uint16_t row, double v, uint16_t style = 0);
    Sheet& formulaText(uint8_t col, uint16_t row, const std::string& prefixed);
    Sheet& formulaCode(uint8_t col, uint16_t row, int16_t code, uint16_t style = 0);
};

struct Range {
    uint8_t firstCol = 0, sheet = 0, lastCol = 0;
    uint16_t firstRow = 0, lastRow = 0;
};

constexpr size_t kDescriptionSize = 4695;

struct Graph {
    std::string name;
    std::vector<Range> series;
    std::vector<std::string> legends;       // record 712 per series, when not empty
    std::optional<Range> xLabels, legendLabels;
    std::optional<uint16_t> seriesCount;    // record 706; default: the number of series
    std::optional<uint16_t> typeOverride;   // record 715 with a sub-record 732
    std::optional<Bytes> description;       // decoded (4695 bytes); none: no 717/730
    std::optional<size_t> encodedLength;    // compress only this many leading bytes
};

class Notebook {
public:
    explicit Notebook(uint16_t formatId = 1420);

    void font(uint8_t styleFlags);
    // Style number n is the n-th call. Bodies are 8 bytes (1420) or 12 (1429), or
    // `styleBody` bytes when set (real 1420 notebooks write 12).
    void style(uint8_t format, uint8_t alignment = 0, uint8_t font = 0);
    size_t styleBody = 0;
    void userFormat(uint16_t number, const std::string& text);
    void graph(const Graph& g);
    void prelude(uint16_t type, const Bytes& body);  // any record before the sheets
    Sheet& sheet(uint8_t number);

    Bytes build() const;

    static void record(Bytes& out, uint16_t type, const Bytes& body);

private:
    uint16_t formatId_;
    Bytes fonts_, styles_, formats_, prelude_, graphs_;
    std::vector<Sheet> sheets_;
};

// A description with the defaults in place, ready to be changed field by field.
Bytes DefaultDescription();
void Put16(Bytes& b, size_t at, uint16_t v);
void PutDouble(Bytes& b, size_t at, double v);
void PutText(Bytes& b, size_t at, const std::string& s);

// The sample notebook's sales sheet: a heading row and four regions with two quarters (an
// integer and a real) and their total as a formula.
void FillSales(Sheet& a);

}  // namespace qpwtest
