// Little-endian fields of outside bytes, for the viewer and the components. A field is read
// from its bytes, never by casting a buffer to a struct; the byte order of every file, chunk,
// clipboard format and stream here is little-endian unless its reader says otherwise.
//
// Two levels:
// - get16/get32 (and the signed forms) read a field at a pointer the caller has already
//   bounded; put16/put32 write one.
// - Cursor is the one bounds check of a reader: a view of `size` bytes whose every access names
//   its offset, its length and what it is for. An access that would pass the end gets nothing
//   (a null pointer, false, or the caller's fallback) and records what it was for, so a
//   hostile file meets one guard, not one per field.
//
// Guarantees: no access reads outside [data, data + size), whatever the offsets and lengths
// (sums that would overflow count as past the end); a Cursor never owns its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace le {

// ---- Fields at a bounded pointer ----------------------------------------------------------------
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline int16_t gets16(const uint8_t* p) { return static_cast<int16_t>(get16(p)); }
inline int32_t gets32(const uint8_t* p) { return static_cast<int32_t>(get32(p)); }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- The bounded cursor -------------------------------------------------------------------------
// `what` is a short static text naming the field ("record length"); the first access past the
// end keeps it, for a reader's diagnostics and for tests.
class Cursor {
public:
    Cursor() = default;
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t pos() const { return pos_; }
    size_t left() const { return size_ - pos_; }

    // True when the `length` bytes at `offset` lie inside the view. Asks, records nothing.
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    // Reads at an offset from the start of the view; the position does not move.
    // The one bounds check: the `length` bytes at `offset`, or null past the end.
    const uint8_t* at(size_t offset, size_t length, const char* what) const {
        if (has(offset, length)) return data_ + offset;
        if (!failure_) failure_ = what;
        return nullptr;
    }
    uint8_t get8(size_t offset, const char* what, uint8_t past = 0) const {
        const uint8_t* p = at(offset, 1, what);
        return p ? p[0] : past;
    }
    uint16_t get16(size_t offset, const char* what, uint16_t past = 0) const {
        const uint8_t* p = at(offset, 2, what);
        return p ? le::get16(p) : past;
    }
    uint32_t get32(size_t offset, const char* what, uint32_t past = 0) const {
        const uint8_t* p = at(offset, 4, what);
        return p ? le::get32(p) : past;
    }
    int16_t gets16(size_t offset, const char* what, int16_t past = 0) const {
        return static_cast<int16_t>(get16(offset, what, static_cast<uint16_t>(past)));
    }
    int32_t gets32(size_t offset, const char* what, int32_t past = 0) const {
        return static_cast<int32_t>(get32(offset, what, static_cast<uint32_t>(past)));
    }
    // The `length` bytes at `offset` as a view of their own; an empty view past the end.
    Cursor sub(size_t offset, size_t length, const char* what) const {
        const uint8_t* p = at(offset, length, what);
        return p ? Cursor(p, length) : Cursor();
    }

    // Reads at the position, which moves past what was read; past the end it stays.
    const uint8_t* take(size_t length, const char* what) {
        const uint8_t* p = at(pos_, length, what);
        if (p) pos_ += length;
        return p;
    }
    bool read16(uint16_t& out, const char* what) {
        const uint8_t* p = take(2, what);
        if (p) out = le::get16(p);
        return p != nullptr;
    }
    bool read32(uint32_t& out, const char* what) {
        const uint8_t* p = take(4, what);
        if (p) out = le::get32(p);
        return p != nullptr;
    }
    bool skip(size_t length, const char* what) { return take(length, what) != nullptr; }
    // Moves to `offset` from the start; false (and no move) past the end.
    bool seek(size_t offset, const char* what) {
        if (!at(offset, 0, what)) return false;
        pos_ = offset;
        return true;
    }

    // What the first access past the end was for; null while every access stayed inside.
    const char* failure() const { return failure_; }
    bool ok() const { return failure_ == nullptr; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    mutable const char* failure_ = nullptr;
};

}  // namespace le
