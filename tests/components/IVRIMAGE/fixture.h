// Shared pieces of the image engine tests: running programs, TIFF fixtures built from the
// format's layout, an LZW encoder, and the outside tools (ImageMagick, libtiff's tools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ivrimage/ipengine.h"

namespace ivrtest {

// A unique directory, removed afterwards.
struct Dir {
    std::string path;
    Dir();
    ~Dir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

// Output of a shell command (stdout); `status` gets its exit status.
std::string sh(const std::string& cmd, int* status = nullptr);
// ImageMagick's program and whether it is the real one.
std::string magick();
// A picture decoded by ImageMagick as 8-bit gray bytes, top row first.
std::vector<uint8_t> magickGray(const std::string& path);

// A program run through IpPrepare and IpExecute with the callback; rows top-down, one byte
// per pixel (bilevel rows unpacked to 0 and 255) or `packed` as the callback got them.
struct Outcome {
    IPRESULT result{};
    WORD code = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> packed;  // bilevel rows as delivered, stride bytes
    std::vector<int> callRows;                 // rows of each callback
};
Outcome run(const std::string& program, const char* tiffOut = nullptr, bool callback = true);
// All pixels of a run, top row first.
std::vector<uint8_t> pixels(const Outcome& r);

// Host stream procedures over a byte vector.
void serveBytes(const std::vector<uint8_t>& bytes);

// ---- TIFF fixtures ------------------------------------------------------------------------
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint32_t> values;  // SHORT, LONG, or RATIONAL pairs
};
struct TiffSpec {
    bool big = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, compression = 1, photometric = 1, predictor = 1;
    uint32_t rowsPerStrip = 0;      // 0: no RowsPerStrip tag (one strip)
    bool byteCounts = true;         // write StripByteCounts
    bool eoi = true;                // LZW strips end with End of information
    bool lzwStrings = false;        // LZW strips by lzwEncode (else literals only)
    std::vector<uint8_t> rowBytes;  // the stored rows, packed, height x row length
    std::vector<TiffEntry> extra;
};
// Row length of a picture in bytes.
size_t rowLength(uint32_t width, uint16_t bits);
std::vector<uint8_t> buildTiff(const TiffSpec& spec);
// LZW codes of literal bytes only, with a Clear every 253 codes so the width stays 9.
std::vector<uint8_t> lzwLiterals(const uint8_t* data, size_t n, bool eoi);
// LZW as a TIFF writer makes it: strings of the table, a Clear when it is full.
std::vector<uint8_t> lzwEncode(const uint8_t* data, size_t n);

// A w x h 8-bit picture with pixel (x, y) = f(x, y), served through the host stream.
template <typename F>
void serve(uint32_t w, uint32_t h, F f) {
    TiffSpec s;
    s.width = w;
    s.height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) s.rowBytes.push_back(uint8_t(f(x, y)));
    serveBytes(buildTiff(s));
}

}  // namespace ivrtest
