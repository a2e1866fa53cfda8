// The TIFF reader of the engine's source stage: gray pictures of 1, 2, 4 or 8 bits per
// sample, uncompressed or LZW (with or without the horizontal predictor), in strips.
//
// Only the first IFD is read. Every offset and count of the file is checked against the
// file before it is used; a picture whose counts do not hold together is refused (4), never
// read past. Rows come in any order: an uncompressed strip is held whole when it fits the
// cache limit, else single rows are read; an LZW strip is held whole when it fits one block,
// else it is decoded as its rows are asked, from the strip's start again for an earlier row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lzw.h"
#include "win/types.h"

namespace ivr {

// Where the file's bytes come from: a named file or the host's stream.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool seek(uint64_t offset) = 0;     // false: error 56
    virtual bool read(void* buf, size_t n) = 0;  // false unless all n bytes came: error 203
    virtual uint64_t size() const = 0;          // UINT64_MAX when the source cannot tell
};

// The record of an open picture.
struct TiffImage {
    DWORD newSubfileType = 0, subfileType = 0;
    WORD byteOrder = 0;
    DWORD ifdOffset = 0;
    DWORD width = 0, height = 0;
    WORD bitsPerSample = 1, compression = 1, photometric = 1, threshholding = 1;
    WORD samplesPerPixel = 1;
    DWORD rowsPerStrip = 0xFFFFFFFF;
    WORD minSample = 0, maxSample = 255;
    DWORD xResNum = 300, xResDen = 1, yResNum = 300, yResDen = 1;
    WORD planar = 1, grayResponseUnit = 0, resolutionUnit = 2, predictor = 1;
    std::vector<WORD> grayResponse, colorMap;  // read, not used
    std::vector<DWORD> stripOffsets, stripByteCounts;
    uint64_t rowBytes = 0, stripSize = 0;
    DWORD strips = 0;
    bool bilevel = false;   // 1-bit picture
    bool invert = false;    // WhiteIsZero: value = maxval - value
};

class TiffReader {
public:
    // Strip cache limit of the engine's source.
    static constexpr uint64_t kCacheLimit = 24576;
    // An LZW strip is decoded whole when its rows fit one block of this size.
    static constexpr uint64_t kBlockLimit = 4u << 20;

    // 0, or the error code (4, 19, 26, 37, 56, 59, 61, 203).
    WORD open(std::unique_ptr<ByteSource> source, uint64_t cacheLimit = kCacheLimit,
              uint64_t blockLimit = kBlockLimit);
    // The bytes of row y (rowBytes of them), valid until the next call; 0 or an error code.
    WORD row(DWORD y, const uint8_t** bytes);
    const TiffImage& image() const { return img_; }

private:
    WORD readAt(uint64_t offset, void* buf, size_t n);
    WORD readEntries();
    void startStrip(DWORD strip);
    WORD lzwStrip(DWORD strip);
    WORD lzwRow(DWORD strip, DWORD rowInStrip);
    WORD undoPredictor(uint8_t* row) const;
    DWORD rowsInStrip(DWORD strip) const;

    std::unique_ptr<ByteSource> src_;
    TiffImage img_;
    std::vector<uint8_t> ifd_;
    std::vector<uint8_t> buf_;   // held strip, or one row
    long heldStrip_ = -1;
    bool wholeStrips_ = true;
    bool lzw_ = false;
    uint64_t cacheLimit_ = kCacheLimit, blockLimit_ = kBlockLimit;
    // LZW decoding: the strip being fed, and for a strip that does not fit one block the
    // next row the decoder delivers.
    LzwDecoder decoder_;
    long streamStrip_ = -1;
    DWORD streamRow_ = 0;
    uint64_t streamOffset_ = 0, streamLeft_ = 0;
    bool streamFailed_ = false;
};

}  // namespace ivr
