// The byte store: an append-only store of restart states, section data and user data
// that keeps an 8192-byte window in memory and spills to a temporary file beyond it.
// Positions are 32-bit offsets from the start of the store.
#pragma once

#include "kq/iofile.h"
#include "win/types.h"

namespace kqchunk {

class Store {
public:
    static constexpr DWORD kWindow = 8192;

    // False when neither the window nor the spill file can be had.
    bool create();
    void destroy();

    bool seek(DWORD position, bool forWriting);
    bool seekEnd() { return seek(end_, true); }
    DWORD tell() const { return current_; }
    DWORD end() const { return end_; }
    bool write(const void* bytes, DWORD count);
    bool read(void* buffer, DWORD count);
    bool spilled() const { return spill_ != nullptr; }

private:
    bool moveWindow(DWORD position, bool forWriting);
    bool fileAt(DWORD position);

    char name_[10] = "SSS";
    IOFILE spill_ = nullptr;
    DWORD windowStart_ = 0;
    DWORD current_ = 0;
    DWORD end_ = 0;
    HGLOBAL windowHandle_ = nullptr;
    BYTE* window_ = nullptr;
};

}  // namespace kqchunk
