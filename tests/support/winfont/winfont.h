// Font fixtures: version 2 .FNT fonts and .FON modules holding them, written from their
// layouts, for tests that install fonts with AddFontResource; and small TrueType faces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FntSpec {
    std::string face;
    int height = 10;           // cell height, pixels
    int ascent = 8;
    int internalLeading = 1;
    int weight = 400;
    uint8_t italic = 0, underline = 0, strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t pitchAndFamily = 0;  // the file's own: bit 0 set for variable pitch
    int first = 0x20, last = 0x7E;
    std::function<int(int ch)> width = [](int) { return 6; };
    // Ink of a glyph pixel; the default draws a box one pixel inside the cell's right edge.
    std::function<bool(int ch, int x, int y, int w, int h)> ink = [](int ch, int x, int y, int w, int h) {
        return ch != ' ' && (x == 0 || y == 0 || x == w - 2 || y == h - 1) && x < w - 1;
    };
};

std::vector<uint8_t> fntFile(const FntSpec& spec);
// An NE module holding the fonts as FONT resources (type 0x8008), aligned to 16 bytes.
std::vector<uint8_t> fonFile(const std::vector<std::vector<uint8_t>>& fonts);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A TrueType face of box glyphs, 1000 units to the em, ascent 800 and descent 200 (its cell
// is its em), with one character map: (3, 0) symbol encoding over U+F020..U+F0FF as symbol
// fonts have, or (3, 1) Unicode over `first`..`last`, where a dingbat face puts its symbols.
struct TtfSpec {
    std::string family;
    bool symbolCmap = true;
    uint16_t first = 0xF020, last = 0xF0FF;
};
std::vector<uint8_t> ttfFile(const TtfSpec& spec);
