// A caller-implemented file object (IOTYPE_REDIRECT) over bytes in memory, with a name for
// IOINFO_FILENAME; it counts its closes and refuses writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kq/iofile.h"

// Serves reads and seeks from a caller's byte array through a table of static callbacks, each
// finding its object by casting the handle back. That cast needs `h` to stay the first member. The
// data and name are borrowed, so both must outlive the object.
struct MemFile {
    IOFILEHEADER h;
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    const char* name;
    int closes = 0;
    static MemFile* of(IOFILE f) { return reinterpret_cast<MemFile*>(f); }
    // Only counts; nothing is released, so the object stays readable.
    static IORESULT close(IOFILE f) {
        of(f)->closes++;
        return 0;
    }
    static IORESULT read(IOFILE f, BYTE* b, DWORD n, DWORD* done) {
        MemFile* m = of(f);
        // At or past the end this reads zero bytes and still succeeds.
        size_t take = m->pos < m->size ? std::min<size_t>(n, m->size - m->pos) : 0;
        if (take) std::memcpy(b, m->data + m->pos, take);
        m->pos += take;
        *done = DWORD(take);
        return 0;
    }
    static IORESULT write(IOFILE, const BYTE*, DWORD, DWORD* done) {
        *done = 0;
        return IOERR_FAILED;
    }
    static IORESULT seek(IOFILE f, WORD origin, LONG off) {
        MemFile* m = of(f);
        // Origin 2 counts from the end: size 100 and offset -10 give 90.
        int64_t p = origin == 0 ? off : origin == 1 ? int64_t(m->pos) + off : int64_t(m->size) + off;
        // A refused seek leaves the position unchanged.
        if (p < 0 || origin > 2) return IOERR_FAILED;
        m->pos = size_t(p);
        return 0;
    }
    static IORESULT tell(IOFILE f, DWORD* p) {
        *p = DWORD(of(f)->pos);
        return 0;
    }
    static IORESULT info(IOFILE f, DWORD id, LPVOID out) {
        if (id == IOINFO_FILENAME) {
            std::strcpy(static_cast<char*>(out), of(f)->name);
            return 0;
        }
        return IOERR_BADINFO;
    }
    MemFile(const uint8_t* d, size_t n, const char* nm)
        : h{close, read, write, seek, tell, info, nullptr, {}}, data(d), size(n), name(nm) {}
};
