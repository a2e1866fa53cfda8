// A caller-implemented file object over fuzz input, named so that extension entries run.
#pragma once

#include <algorithm>
#include <cstring>

#include "kq/iofile.h"

// Serves the input through the callbacks in its header, which the constructor fills in. of() can
// cast the handle back to the object because h is the first member. Data and name are borrowed and
// must outlive the object; read and seek share pos.
struct FuzzFile {
    IOFILEHEADER h;
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    const char* name;
    static FuzzFile* of(IOFILE f) { return reinterpret_cast<FuzzFile*>(f); }
    static IORESULT close(IOFILE) { return 0; }
    static IORESULT read(IOFILE f, BYTE* b, DWORD n, DWORD* done) {
        FuzzFile* m = of(f);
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
        FuzzFile* m = of(f);
        // A position past the end is accepted, and read then gives 0 bytes; a negative one is
        // refused and pos stays put. With size 10, origin 2 and offset -3 give 7.
        int64_t p = origin == 0 ? off : origin == 1 ? int64_t(m->pos) + off : int64_t(m->size) + off;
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
    FuzzFile(const uint8_t* d, size_t n, const char* nm)
        : h{close, read, write, seek, tell, info, nullptr, {}}, data(d), size(n), name(nm) {}
};
