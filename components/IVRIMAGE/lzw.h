// LZW decoding of TIFF strips (compression 5): codes packed most significant bit first,
// 256 Clear, 257 End of information, new codes from 258, widths 9-12 with the early change.
//
// A decoder delivers exactly the bytes asked for, so a strip can be decoded whole or row by
// row; strings are bounded only by the 4096-entry table. Compressed bytes come from a
// feeder in pieces, so a strip is never held whole in compressed form either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ivr {

class LzwDecoder {
public:
    // Gives up to `max` further compressed bytes into `buf`; answers the count (0 at the end)
    // or -1 on a read failure.
    using Feeder = std::function<long(uint8_t* buf, size_t max)>;

    LzwDecoder();
    void start(Feeder feeder);
    // Writes exactly n bytes; false when the data is corrupt or ends (or the feeder fails:
    // feedFailed()) before n bytes.
    bool decode(uint8_t* out, size_t n);
    // After the expected bytes: true when nothing but End of information (and what follows
    // it), a Clear before it, or the end of the data comes next.
    bool finish();
    // A whole strip of exactly n bytes, as decode(out, n) and finish() would give it, but
    // each string copied from where it was written before. `out` holds n + kSlack bytes.
    bool decodeStrip(uint8_t* out, size_t n);
    static constexpr size_t kSlack = 16;
    bool feedFailed() const { return feedFailed_; }

private:
    enum : int { kClear = 256, kEoi = 257, kFirst = 258, kTableSize = 4096 };
    bool refill();
    int nextCode();  // -1 at the end of the data
    void resetTable();
    void writeString(int code, uint8_t* dst) const;

    Feeder feeder_;
    std::vector<uint8_t> in_;
    size_t inPos_ = 0, inLen_ = 0;
    bool inEnd_ = false, feedFailed_ = false;
    uint64_t bits_ = 0;
    int bitCount_ = 0;
    int width_ = 9;
    int nextFree_ = kFirst;
    int prev_ = -1;
    bool eoi_ = false;
    // The tail of a string that did not fit the last request.
    uint8_t pending_[kTableSize];
    size_t pendingPos_ = 0, pendingLen_ = 0;
    uint16_t prefix_[kTableSize];
    uint8_t suffix_[kTableSize];
    uint8_t first_[kTableSize];
    uint16_t length_[kTableSize];
    // decodeStrip: where in the strip each code's string was first written.
    uint32_t offset_[kTableSize];
};

}  // namespace ivr
