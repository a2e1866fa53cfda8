/*
 * Parses a TIFF's header and directory into img_, then hands out the picture one row at a time.
 * open() loads the raw directory, and readEntries() goes over it twice: first for the scalars,
 * from which the row and strip sizes follow, then for the strip tables, whose lengths depend on
 * those sizes. It also settles whether row() keeps a whole strip in buf_ or a single row. LZW
 * strips pass through decoder_, which pulls compressed bytes from src_ by a callback. open() must
 * have returned 0 before row() is called.
 */
#include "tiffread.h"

#include <algorithm>
#include <cstring>

#include "bytes/le.h"
#include "ivrimage/ipengine.h"

namespace ivr {

namespace {

// Tags read.
enum : WORD {
    kNewSubfileType = 254, kSubfileType = 255, kImageWidth = 256, kImageLength = 257,
    kBitsPerSample = 258, kCompression = 259, kPhotometric = 262, kThreshholding = 263, kFillOrder = 266,
    kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279,
    kXResolution = 282, kYResolution = 283, kPlanar = 284, kGrayResponseUnit = 290,
    kGrayResponseCurve = 291, kResolutionUnit = 296, kPredictor = 317, kColorMap = 320,
    kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325,
};
enum : WORD { kShort = 3, kLong = 4 };

// One directory entry with its numbers converted. value points into ifd_, so ifd_ must not be
// resized while entries are in use. The 4 bytes hold the data itself or, when the data is longer,
// its file offset.
struct Entry {
    WORD tag, type;
    DWORD count;
    const uint8_t* value;  // the 4 value bytes in the file's order
};

}  // namespace

// Values in the file's byte order.
static WORD get16(const uint8_t* p, bool big) { return big ? static_cast<WORD>(p[0] << 8 | p[1]) : le::get16(p); }
// The top bytes are widened to DWORD before shifting: as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
static DWORD get32(const uint8_t* p, bool big) {
    return big ? (DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]) : le::get32(p);
}

// The bounds test subtracts instead of adding, so a huge offset plus n cannot wrap round and pass.
// A range outside the source is a layout error; a failed seek or read has its own code.
WORD TiffReader::readAt(uint64_t offset, void* buf, size_t n) {
    if (offset > src_->size() || n > src_->size() - offset) return IPE_TIFFLAYOUT;
    if (!src_->seek(offset)) return IPE_SEEK;
    if (!src_->read(buf, n)) return IPE_READ;
    return 0;
}

WORD TiffReader::open(std::unique_ptr<ByteSource> source, uint64_t cacheLimit, uint64_t blockLimit) {
    src_ = std::move(source);
    cacheLimit_ = cacheLimit;
    blockLimit_ = blockLimit;
    uint8_t head[8];
    if (!src_->seek(0)) return IPE_SEEK;
    // Read directly and not through readAt(), so a file shorter than 8 bytes gives IPE_READ and
    // not IPE_TIFFLAYOUT.
    if (!src_->read(head, 8)) return IPE_READ;
    bool big;
    if (head[0] == 'I' && head[1] == 'I') big = false;
    else if (head[0] == 'M' && head[1] == 'M') big = true;
    else return IPE_NOTTIFF;
    if (get16(head + 2, big) != 42) return IPE_NOTTIFF;
    img_.byteOrder = big ? 0x4D4D : 0x4949;
    img_.ifdOffset = get32(head + 4, big);
    uint8_t countBytes[2];
    if (WORD e = readAt(img_.ifdOffset, countBytes, 2)) return e;
    WORD count = get16(countBytes, big);
    // An entry takes 12 bytes. A count of 0 leaves ifd_ empty; the width then stays 0 and
    // readEntries() refuses the picture.
    ifd_.resize(size_t(count) * 12);
    if (WORD e = readAt(uint64_t(img_.ifdOffset) + 2, ifd_.data(), ifd_.size())) return e;
    return readEntries();
}

WORD TiffReader::readEntries() {
    const bool big = img_.byteOrder == 0x4D4D;
    std::vector<Entry> entries;
    for (size_t i = 0; i + 12 <= ifd_.size(); i += 12) {
        const uint8_t* p = ifd_.data() + i;
        entries.push_back({get16(p, big), get16(p + 2, big), get32(p + 4, big), p + 8});
    }
    // A SHORT fills the first two value bytes in either byte order, so the type must be looked at:
    // a big-endian 5 is 00 05 00 00, which read as a LONG would be 327680. Other types give 0.
    auto scalar = [&](const Entry& e) -> DWORD {
        if (e.type == kShort) return get16(e.value, big);
        if (e.type == kLong) return get32(e.value, big);
        return 0;
    };
    // A rational is two LONGs, 8 bytes, too long for the entry, so the value bytes are an offset
    // to it.
    auto rational = [&](const Entry& e, DWORD& num, DWORD& den) -> WORD {
        uint8_t r[8];
        if (WORD err = readAt(get32(e.value, big), r, 8)) return err;
        num = get32(r, big);
        den = get32(r + 4, big);
        return 0;
    };
    TiffImage& m = img_;
    bool tiled = false;
    WORD fillOrder = 1;
    // First pass: scalars.
    for (const Entry& e : entries) {
        // An absent tag keeps the default from TiffImage, and of a repeated one the last value
        // stays.
        switch (e.tag) {
        case kNewSubfileType: m.newSubfileType = scalar(e); break;
        case kSubfileType: m.subfileType = scalar(e); break;
        case kImageWidth: m.width = scalar(e); break;
        case kImageLength: m.height = scalar(e); break;
        case kBitsPerSample: m.bitsPerSample = static_cast<WORD>(scalar(e)); break;
        case kCompression: m.compression = static_cast<WORD>(scalar(e)); break;
        case kPhotometric: m.photometric = static_cast<WORD>(scalar(e)); break;
        case kThreshholding: m.threshholding = static_cast<WORD>(scalar(e)); break;
        case kFillOrder: fillOrder = static_cast<WORD>(scalar(e)); break;
        case kSamplesPerPixel: m.samplesPerPixel = static_cast<WORD>(scalar(e)); break;
        case kRowsPerStrip: m.rowsPerStrip = scalar(e); break;
        case kXResolution:
            if (WORD err = rational(e, m.xResNum, m.xResDen)) return err;
            break;
        case kYResolution:
            if (WORD err = rational(e, m.yResNum, m.yResDen)) return err;
            break;
        case kPlanar: m.planar = static_cast<WORD>(scalar(e)); break;
        case kGrayResponseUnit: m.grayResponseUnit = static_cast<WORD>(scalar(e)); break;
        case kResolutionUnit: m.resolutionUnit = static_cast<WORD>(scalar(e)); break;
        case kPredictor: m.predictor = static_cast<WORD>(scalar(e)); break;
        case kTileWidth: case kTileLength: case kTileOffsets: case kTileByteCounts:
            tiled = true;
            break;
        default: break;
        }
    }
    // A zero resolution would divide by zero in the picture's size: it reads as 300/1.
    if (m.xResNum == 0 || m.xResDen == 0) m.xResNum = 300, m.xResDen = 1;
    if (m.yResNum == 0 || m.yResDen == 0) m.yResNum = 300, m.yResDen = 1;

    // Bits stored least significant first would come out scrambled: refused.
    if (m.samplesPerPixel != 1 || m.photometric == 3 || tiled || fillOrder == 2) return IPE_TIFFLAYOUT;
    // 1-bit pictures must be uncompressed (1); deeper ones may also be LZW (5). This comes before
    // the depth test, so 16 bits with LZW ends in IPE_DEPTH, but 16 bits with another compression
    // in IPE_TIFFLAYOUT.
    if (m.bitsPerSample == 1 ? m.compression != 1 : (m.compression != 1 && m.compression != 5))
        return IPE_TIFFLAYOUT;
    if (m.bitsPerSample > 8) return IPE_DEPTH;
    if (m.bitsPerSample != 1 && m.bitsPerSample != 2 && m.bitsPerSample != 4 && m.bitsPerSample != 8)
        return IPE_TIFFLAYOUT;
    // Past this point both sides are 1 to 65535, which keeps the divisors below nonzero, the DWORD
    // sums from overflowing and the strip count at 65535 or less.
    if (m.width == 0 || m.height == 0 || m.width > 0xFFFF || m.height > 0xFFFF) return IPE_TIFFLAYOUT;
    if (m.predictor == 2 && m.compression == 5 && m.bitsPerSample != 4 && m.bitsPerSample != 8)
        return IPE_PREDICTOR;

    m.bilevel = m.bitsPerSample == 1;
    m.invert = m.photometric == 0;
    // Rows start on a byte boundary, so the size rounds up: 10 samples take 2 bytes at 1 bit, 3 at
    // 2 bits and 5 at 4 bits.
    switch (m.bitsPerSample) {
    case 1: m.rowBytes = (m.width + 7) / 8; break;
    case 2: m.rowBytes = (m.width + 3) / 4; break;
    case 4: m.rowBytes = (m.width + 1) / 2; break;
    default: m.rowBytes = m.width; break;
    }
    // Such rows are padded to an even length: 5 samples of 4 bits need 3 bytes and take 4. It has
    // to happen before stripSize is worked out.
    if (m.bitsPerSample > 1 && m.threshholding == 2 && (m.rowBytes & 1)) ++m.rowBytes;
    // The default of 0xFFFFFFFF lands here too and makes the picture a single strip.
    if (m.rowsPerStrip == 0 || m.rowsPerStrip > m.height) m.rowsPerStrip = m.height;
    m.stripSize = uint64_t(m.rowsPerStrip) * m.rowBytes;
    // Rounded up for a shorter last strip: 100 rows by 30 give 4 strips.
    m.strips = (m.height + m.rowsPerStrip - 1) / m.rowsPerStrip;
    lzw_ = m.compression == 5;

    // Second pass: the strip tables and the curves.
    auto array = [&](const Entry& e, std::vector<DWORD>& out) -> WORD {
        if (e.type != kShort && e.type != kLong) return IPE_TIFFLAYOUT;
        // Requiring one element per strip bounds the allocation below and lets every later lookup
        // by strip number go without a check.
        if (e.count != m.strips) return IPE_TIFFLAYOUT;
        out.assign(e.count, 0);
        size_t each = e.type == kShort ? 2 : 4;
        std::vector<uint8_t> raw(size_t(e.count) * each);
        // Up to 4 bytes sit in the entry itself: two SHORTs do, while two LONGs take 8 bytes and
        // are fetched from the offset.
        if (raw.size() <= 4) std::memcpy(raw.data(), e.value, raw.size());
        else if (WORD err = readAt(get32(e.value, big), raw.data(), raw.size())) return err;
        for (size_t i = 0; i < e.count; ++i)
            out[i] = each == 2 ? get16(raw.data() + 2 * i, big) : get32(raw.data() + 4 * i, big);
        return 0;
    };
    // The length n comes from the bit depth: at 4 bits a gray curve has 16 values and a color map
    // 48.
    auto shorts = [&](const Entry& e, size_t n, std::vector<WORD>& out) -> WORD {
        std::vector<uint8_t> raw(n * 2);
        if (raw.size() <= 4) std::memcpy(raw.data(), e.value, raw.size());
        else if (WORD err = readAt(get32(e.value, big), raw.data(), raw.size())) return err;
        out.resize(n);
        for (size_t i = 0; i < n; ++i) out[i] = get16(raw.data() + 2 * i, big);
        return 0;
    };
    bool haveOffsets = false;
    for (const Entry& e : entries) {
        WORD err = 0;
        switch (e.tag) {
        case kStripOffsets: err = array(e, m.stripOffsets); haveOffsets = true; break;
        case kStripByteCounts: err = array(e, m.stripByteCounts); break;
        case kGrayResponseCurve:
            err = shorts(e, size_t(1) << m.bitsPerSample, m.grayResponse);
            if (!m.grayResponseUnit) m.grayResponseUnit = 2;
            break;
        case kColorMap: err = shorts(e, size_t(3) << m.bitsPerSample, m.colorMap); break;
        default: break;
        }
        if (err) return err;
    }
    if (!haveOffsets) return IPE_TIFFLAYOUT;
    // Without usable counts they are worked out from the uncompressed sizes. With 10 rows of 100
    // bytes in strips of 4, the strips get 400, 400 and 200.
    if (m.stripByteCounts.empty() || m.stripByteCounts[0] == 0) {
        m.stripByteCounts.assign(m.strips, static_cast<DWORD>(std::min<uint64_t>(m.stripSize, 0xFFFFFFFF)));
        m.stripByteCounts.back() = static_cast<DWORD>(
            std::min<uint64_t>(uint64_t(m.height) * m.rowBytes - uint64_t(m.strips - 1) * m.stripSize, 0xFFFFFFFF));
    }
    // Every strip lies inside the file; an uncompressed strip fits the strip buffer.
    wholeStrips_ = lzw_ ? m.stripSize <= blockLimit_ : m.stripSize <= cacheLimit_;
    for (DWORD s = 0; s < m.strips; ++s) {
        // Added in 64 bits, since two large DWORDs could wrap and look as if they ended inside the
        // file.
        uint64_t end = uint64_t(m.stripOffsets[s]) + m.stripByteCounts[s];
        if (end > src_->size()) return IPE_TIFFLAYOUT;
        if (!lzw_ && m.stripByteCounts[s] > m.stripSize) return IPE_TIFFLAYOUT;
    }
    // The buffer is sized once for the chosen way of reading; a whole LZW strip gets kSlack bytes
    // more than its rows take.
    buf_.assign(wholeStrips_ ? m.stripSize + (lzw_ ? LzwDecoder::kSlack : 0) : m.rowBytes, 0);
    return 0;
}

DWORD TiffReader::rowsInStrip(DWORD strip) const {
    if (strip + 1 < img_.strips) return img_.rowsPerStrip;
    // The last strip takes what is left: 100 rows by 30 leave 10 for strip 3.
    return img_.height - (img_.strips - 1) * img_.rowsPerStrip;
}

// Turns differences from the left neighbour back into samples, in place. It must run exactly once
// on a freshly decoded row, as a second run would sum the samples again.
WORD TiffReader::undoPredictor(uint8_t* row) const {
    if (img_.predictor != 2) return 0;
    if (img_.bitsPerSample == 8) {
        // The running sum stays in a register, not reloaded from the byte just stored.
        uint8_t acc = row[0];
        // Sums wrap at 256: the bytes 10, 5, 255 become 10, 15, 14.
        for (DWORD i = 1; i < img_.width; ++i) row[i] = acc = static_cast<uint8_t>(acc + row[i]);
    } else if (img_.bitsPerSample == 4) {
        uint8_t acc = 0;
        for (DWORD i = 0; i < img_.width; ++i) {
            uint8_t& b = row[i >> 1];
            uint8_t v = (i & 1) ? (b & 0x0F) : (b >> 4);
            // Sums wrap at 16, high nibble first: 0x3F holds 3 and 15 and becomes 0x32. The other
            // nibble of the byte is kept.
            acc = i ? static_cast<uint8_t>((acc + v) & 0x0F) : v;
            b = (i & 1) ? static_cast<uint8_t>((b & 0xF0) | acc) : static_cast<uint8_t>((b & 0x0F) | (acc << 4));
        }
    } else {
        return IPE_PREDICTOR;
    }
    return 0;
}

// Starts the decoder on a strip's compressed bytes, read in pieces as it asks.
void TiffReader::startStrip(DWORD strip) {
    streamOffset_ = img_.stripOffsets[strip];
    streamLeft_ = img_.stripByteCounts[strip];
    streamFailed_ = false;
    decoder_.start([this](uint8_t* b, size_t max) -> long {
        size_t n = static_cast<size_t>(std::min<uint64_t>(max, streamLeft_));
        // Returning 0 tells the decoder that the strip's bytes have run out; -1 stands for a
        // failed read.
        if (n == 0) return 0;
        if (!src_->seek(streamOffset_) || !src_->read(b, n)) {
            // Remembered so that the callers can tell a source that failed (IPE_READ) from bad LZW
            // data (IPE_LZW).
            streamFailed_ = true;
            return -1;
        }
        streamOffset_ += n;
        streamLeft_ -= n;
        return static_cast<long>(n);
    });
}

WORD TiffReader::lzwStrip(DWORD strip) {
    startStrip(strip);
    size_t expected = size_t(rowsInStrip(strip)) * img_.rowBytes;
    if (!decoder_.decodeStrip(buf_.data(), expected)) return streamFailed_ ? IPE_READ : IPE_LZW;
    // The differences start afresh in each row, so the predictor is undone row by row and not over
    // the strip.
    for (DWORD r = 0; r < rowsInStrip(strip); ++r)
        if (WORD e = undoPredictor(buf_.data() + size_t(r) * img_.rowBytes)) return e;
    return 0;
}

WORD TiffReader::lzwRow(DWORD strip, DWORD rowInStrip) {
    // The decoder only goes forward. streamRow_ is one past the last row delivered, so asking for
    // that same row again also restarts the strip.
    if (long(strip) != streamStrip_ || rowInStrip < streamRow_) {
        streamStrip_ = strip;
        streamRow_ = 0;
        startStrip(strip);
    }
    // Skipped rows are decoded into the same buffer and overwritten: after row 5, a call for row 8
    // decodes 6, 7 and 8. Only the last one needs its predictor undone.
    while (streamRow_ <= rowInStrip) {
        if (!decoder_.decode(buf_.data(), img_.rowBytes)) {
            // The decoder's position is no longer known, so the next call must start the strip
            // again.
            streamStrip_ = -1;
            return streamFailed_ ? IPE_READ : IPE_LZW;
        }
        ++streamRow_;
    }
    return undoPredictor(buf_.data());
}

WORD TiffReader::row(DWORD y, const uint8_t** bytes) {
    if (y >= img_.height) return IPE_READ;
    DWORD strip = y / img_.rowsPerStrip, inStrip = y % img_.rowsPerStrip;
    if (lzw_ && !wholeStrips_) {
        if (WORD e = lzwRow(strip, inStrip)) return e;
        *bytes = buf_.data();
        return 0;
    }
    if (wholeStrips_) {
        if (long(strip) != heldStrip_) {
            // Cleared before loading, because a load that fails halfway has already overwritten
            // buf_ and must not pass for a held strip.
            heldStrip_ = -1;
            WORD e;
            if (lzw_) {
                e = lzwStrip(strip);
            } else {
                // A strip whose byte count is below stripSize fills only part of the buffer; the
                // rest reads as zeros and not as the previous strip's rows.
                std::fill(buf_.begin(), buf_.end(), 0);
                e = readAt(img_.stripOffsets[strip], buf_.data(), img_.stripByteCounts[strip]);
            }
            if (e) return e;
            heldStrip_ = strip;
        }
        *bytes = buf_.data() + size_t(inStrip) * img_.rowBytes;
        return 0;
    }
    uint64_t at = uint64_t(img_.stripOffsets[strip]) + uint64_t(inStrip) * img_.rowBytes;
    // open() checked the strip by its byte count, yet a row can still reach past the end of the
    // file; here that counts as a read error.
    if (WORD e = readAt(at, buf_.data(), img_.rowBytes)) return e == IPE_TIFFLAYOUT ? WORD(IPE_READ) : e;
    *bytes = buf_.data();
    return 0;
}

}  // namespace ivr
