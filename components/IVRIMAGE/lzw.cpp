/*
 * Expands TIFF-style LZW data, codes of 9 to 12 bits packed high bit first, from bytes that a
 * feeder callback delivers in chunks. start comes first for every strip; after it, either decode
 * is called for successive pieces of output and finish checks the tail, or decodeStrip expands the
 * strip in one call. The first way rebuilds strings from prefix links, the second copies them from
 * output already written. decodeStrip keeps its table position in locals, so the two ways must not
 * be mixed within a strip.
 */
#include "lzw.h"

#include <cstring>

namespace ivr {

namespace {
constexpr size_t kChunk = 65536;
}

LzwDecoder::LzwDecoder() {
    for (int c = 0; c < 256; ++c) {
        prefix_[c] = 0;
        suffix_[c] = static_cast<uint8_t>(c);
        first_[c] = static_cast<uint8_t>(c);
        length_[c] = 1;
    }
    for (int c = 256; c < kTableSize; ++c) {
        prefix_[c] = 0;
        suffix_[c] = first_[c] = 0;
        length_[c] = 0;
    }
}

void LzwDecoder::start(Feeder feeder) {
    feeder_ = std::move(feeder);
    in_.resize(kChunk);
    inPos_ = inLen_ = 0;
    inEnd_ = feedFailed_ = false;
    bits_ = 0;
    bitCount_ = 0;
    eoi_ = false;
    pendingPos_ = pendingLen_ = 0;
    resetTable();
}

void LzwDecoder::resetTable() {
    width_ = 9;
    nextFree_ = kFirst;
    prev_ = -1;
}

// Once the feeder reports an end or an error it is not called again until start; feedFailed_ tells
// the two apart.
bool LzwDecoder::refill() {
    if (inEnd_) return false;
    long got = feeder_(in_.data(), in_.size());
    if (got < 0) feedFailed_ = true;
    if (got <= 0) {
        inEnd_ = true;
        return false;
    }
    inPos_ = 0;
    inLen_ = static_cast<size_t>(got);
    return true;
}

// bits_ holds the unread bits at its top end. With 5 left, a new byte is shifted by 56 - 5 = 51
// and lands right below them. Gives -1 when the data ends with fewer than width_ bits.
int LzwDecoder::nextCode() {
    if (bitCount_ < width_) {
        while (bitCount_ <= 56) {
            if (inPos_ == inLen_ && !refill()) break;
            bits_ |= static_cast<uint64_t>(in_[inPos_++]) << (56 - bitCount_);
            bitCount_ += 8;
        }
        if (bitCount_ < width_) return -1;
    }
    int code = static_cast<int>(bits_ >> (64 - width_));
    bits_ <<= width_;
    bitCount_ -= width_;
    return code;
}

// Links lead from the last byte back to the first, so the string is written from its end; dst
// needs length_[code] bytes.
void LzwDecoder::writeString(int code, uint8_t* dst) const {
    uint8_t* p = dst + length_[code] - 1;
    while (code >= kFirst) {
        *p-- = suffix_[code];
        code = prefix_[code];
    }
    *p = static_cast<uint8_t>(code);
}

bool LzwDecoder::decode(uint8_t* out, size_t n) {
    size_t pos = 0;
    if (pendingLen_ > pendingPos_) {
        size_t take = std::min(n, pendingLen_ - pendingPos_);
        std::memcpy(out, pending_ + pendingPos_, take);
        pendingPos_ += take;
        pos = take;
    }
    while (pos < n) {
        if (eoi_) return false;
        // Codes widen one entry early, as is usual in TIFF: with nextFree_ at 511 the next code
        // already has 10 bits.
        width_ = nextFree_ >= 2047 ? 12 : nextFree_ > 1022 ? 11 : nextFree_ > 510 ? 10 : 9;
        int code = nextCode();
        if (code < 0) return false;
        if (code == kEoi) {
            eoi_ = true;
            return false;
        }
        if (code == kClear) {
            // This also sets the width back to 9, which the very next read relies on.
            resetTable();
            code = nextCode();
            if (code < 0) return false;
            if (code == kEoi) {
                eoi_ = true;
                return false;
            }
            if (code > 255) return false;
            out[pos++] = static_cast<uint8_t>(code);
            prev_ = code;
            continue;
        }
        int str;
        if (code < 256 || (code >= kFirst && code < nextFree_)) {
            str = code;
            if (prev_ >= 0) {
                if (nextFree_ >= kTableSize) return false;
                prefix_[nextFree_] = static_cast<uint16_t>(prev_);
                suffix_[nextFree_] = first_[code];
                first_[nextFree_] = first_[prev_];
                length_[nextFree_] = static_cast<uint16_t>(length_[prev_] + 1);
                ++nextFree_;
            }
        } else if (code == nextFree_ && prev_ >= 0 && nextFree_ < kTableSize) {
            // The code names the entry about to be made, so its string must be the previous one
            // plus that string's own first byte: after A, the code kFirst gives AA.
            prefix_[nextFree_] = static_cast<uint16_t>(prev_);
            suffix_[nextFree_] = first_[prev_];
            first_[nextFree_] = first_[prev_];
            length_[nextFree_] = static_cast<uint16_t>(length_[prev_] + 1);
            str = nextFree_++;
        } else {
            return false;
        }
        prev_ = code;
        size_t len = length_[str];
        if (len <= n - pos) {
            writeString(str, out + pos);
            pos += len;
        } else {
            // With 3 bytes of room and a string of 10, 3 go out now and pending_ keeps 7 for the
            // next call.
            writeString(str, pending_);
            size_t take = n - pos;
            std::memcpy(out + pos, pending_, take);
            pos = n;
            pendingPos_ = take;
            pendingLen_ = len;
        }
    }
    return true;
}

// Only Clear and end codes may follow the wanted output. Data that just stops without an end code
// passes too, unless the feeder failed.
bool LzwDecoder::finish() {
    if (pendingLen_ > pendingPos_) return false;
    if (eoi_) return true;
    for (;;) {
        width_ = nextFree_ >= 2047 ? 12 : nextFree_ > 1022 ? 11 : nextFree_ > 510 ? 10 : 9;
        int code = nextCode();
        if (code < 0) return !feedFailed_;
        if (code == kEoi) return true;
        if (code != kClear) return false;
        resetTable();
    }
}

// Needs kSlack writable bytes after the n of out, because short strings are copied at full kSlack
// width. Succeeds only when exactly n bytes come out.
bool LzwDecoder::decodeStrip(uint8_t* out, size_t n) {
    // Every string in the table is an earlier string of this strip plus the byte that
    // followed it there, so a code is an (offset, length) pair into the output.
    size_t pos = 0, prevPos = 0;
    size_t prevLen = 0;
    int prev = -1;
    int nextFree = kFirst;
    bool afterClear = false;
    for (;;) {
        width_ = nextFree >= 2047 ? 12 : nextFree > 1022 ? 11 : nextFree > 510 ? 10 : 9;
        const int code = nextCode();
        if (code < 0) return pos == n && !feedFailed_;
        if (code == kEoi) return pos == n;
        if (code == kClear) {
            // A Clear straight after a Clear is corrupt unless the strip is complete.
            if (afterClear && pos < n) return false;
            nextFree = kFirst;
            prev = -1;
            afterClear = true;
            continue;
        }
        afterClear = false;
        size_t len;
        uint8_t* dst = out + pos;
        if (code < 256) {
            if (pos >= n) return false;
            *dst = static_cast<uint8_t>(code);
            len = 1;
        } else if (code >= kFirst && code < nextFree) {
            len = length_[code];
            if (len > n - pos) return false;
            const uint8_t* src = out + offset_[code];
            // The string ends before dst: a wide copy reads only written bytes or slack.
            if (len <= kSlack) {
                // Source and target may lie closer together than kSlack, and memcpy must not
                // overlap, so the bytes go through t.
                uint8_t t[kSlack];
                std::memcpy(t, src, kSlack);
                std::memcpy(dst, t, kSlack);
            } else {
                std::memcpy(dst, src, len);
            }
        } else if (code == nextFree && prev >= 0 && nextFree < kTableSize) {
            // The previous string and its own first byte.
            len = prevLen + 1;
            if (len > n - pos) return false;
            std::memcpy(dst, out + prevPos, prevLen);
            dst[prevLen] = out[prevPos];
        } else {
            return false;
        }
        if (prev >= 0) {
            if (nextFree >= kTableSize) return false;
            // For ABAB the codes are A, B, kFirst: after B the entry gets offset 0 and length 2,
            // so kFirst copies the first two bytes to offset 2.
            offset_[nextFree] = static_cast<uint32_t>(prevPos);
            length_[nextFree] = static_cast<uint16_t>(prevLen + 1);
            ++nextFree;
        }
        prev = code;
        prevPos = pos;
        prevLen = len;
        pos += len;
    }
}

}  // namespace ivr
