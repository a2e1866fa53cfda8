// The buffered reader over a file object, built into every library that reads formats
// (identification and each stream filter); nothing of it is exported.
//
// A byte is taken from a 2048-byte buffer without a call; only one byte in 2048 reaches
// the file object, and positioning inside the buffered block costs no file access. Read
// failures look like the end of the file: FIRDGETC answers -1, and every further call
// answers -1 again while the position it reports moves on by one.
#pragma once

#include <cstdlib>
#include <cstring>

#include "kq/iofile.h"

constexpr DWORD FIRDBUFSIZE = 2048;

struct FIREADERBLOCK {
    LONG bytesLeft;        // bytes of the buffer not yet taken; negative past the end
    DWORD bytesInBuffer;   // what the last refill read
    DWORD bufferPosition;  // file offset of buffer[0]
    BYTE buffer[FIRDBUFSIZE];
    const BYTE* next;
    IOFILE file;
    void* self;
};
using FIREADER = FIREADERBLOCK*;

// The answer of FIRDOPENFILE and FIRDOPENREADER on failure.
#define FIRD_FAILED(p) (reinterpret_cast<intptr_t>(p) == -1)

inline FIREADER FIRDCREATE(IOFILE file) {
    auto* r = static_cast<FIREADER>(std::calloc(1, sizeof(FIREADERBLOCK)));
    if (!r) return nullptr;
    r->file = file;
    r->self = r;
    r->next = r->buffer;
    return r;
}

inline IOFILE FIRDDESTROY(FIREADER r) {
    IOFILE f = r->file;
    std::free(r);
    return f;
}

inline int FIRDFILL(FIREADER r) {
    r->bufferPosition += r->bytesInBuffer;
    DWORD pos = 0;
    IOFILE f = r->file;
    if (f->Tell(f, &pos) != 0 || pos != r->bufferPosition) f->Seek(f, 0, static_cast<LONG>(r->bufferPosition));
    DWORD got = 0;
    if (f->Read(f, r->buffer, FIRDBUFSIZE, &got) != 0 || got > FIRDBUFSIZE) got = 0;
    r->bytesInBuffer = got;
    if (got == 0) return -1;
    r->bytesLeft = static_cast<LONG>(got) - 1;
    r->next = r->buffer + 1;
    return r->buffer[0];
}

// One byte 0..255, or -1 at the end of the file.
inline int FIRDGETC(FIREADER r) {
    if (--r->bytesLeft < 0) return FIRDFILL(r);
    return *r->next++;
}

inline DWORD FIRDTELL(FIREADER r) {
    return static_cast<DWORD>(int64_t(r->bufferPosition) + r->bytesInBuffer - r->bytesLeft);
}

inline int FIRDSEEK(FIREADER r, LONG offset, WORD origin) {
    int64_t pos;
    if (origin == 1) {
        pos = int64_t(FIRDTELL(r)) + offset;
    } else if (origin == 2) {
        DWORD end = 0;
        if (r->file->Seek(r->file, 2, offset) != 0 || r->file->Tell(r->file, &end) != 0) return -1;
        pos = end;
    } else {
        pos = offset;
    }
    if (pos < 0 || pos > 0x7FFFFFFF) return -1;
    if (pos >= r->bufferPosition && pos < int64_t(r->bufferPosition) + r->bytesInBuffer) {
        r->bytesLeft = static_cast<LONG>(int64_t(r->bufferPosition) + r->bytesInBuffer - pos);
        r->next = r->buffer + (pos - r->bufferPosition);
        return 0;
    }
    r->bytesLeft = 0;
    r->bytesInBuffer = 0;
    r->bufferPosition = static_cast<DWORD>(pos);
    return r->file->Seek(r->file, 0, static_cast<LONG>(pos)) != 0 ? -1 : 0;
}

inline int FIRDREADFILE(IOFILE f, BYTE* buffer, WORD count, WORD* done) {
    DWORD got = 0;
    IORESULT r = f->Read(f, buffer, count, &got);
    if (done) *done = static_cast<WORD>(got > count ? count : got);
    return r ? -1 : 0;
}

inline int FIRDSEEKFILE(IOFILE f, LONG offset, WORD origin) { return f->Seek(f, origin, offset) ? -1 : 0; }

inline LONG FIRDTELLFILE(IOFILE f) {
    DWORD pos = 0;
    return f->Tell(f, &pos) ? -1 : static_cast<LONG>(pos);
}

inline int FIRDCLOSEFILE(IOFILE f) {
    f->Close(f);
    return 0;
}

// Opens a file that a document names. Only its name part is used, and only beside the
// document (as a sibling of the file being read), as a regular file: a name taken from a
// document never reaches another directory, a device or a link.
inline IOFILE FIRDOPENFILE(IOFILE f, const char* name) {
    IOFILE fail = reinterpret_cast<IOFILE>(intptr_t(-1));
    if (!name || !*name) return fail;
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    IOSUBSPEC spec{};
    spec.other = f;
    size_t n = strnlen(base, sizeof spec.name - 1);
    std::memcpy(spec.name, base, n);
    IOFILE out = nullptr;
    if (f->Open(&out, IOTYPE_SIBLING, &spec, IOF_READ) != 0 || !out) return fail;
    return out;
}

inline FIREADER FIRDOPENREADER(FIREADER r, const char* name) {
    FIREADER fail = reinterpret_cast<FIREADER>(intptr_t(-1));
    IOFILE f = FIRDOPENFILE(r->file, name);
    if (FIRD_FAILED(f)) return fail;
    FIREADER extra = FIRDCREATE(f);
    if (!extra) {
        f->Close(f);
        return fail;
    }
    return extra;
}

inline int FIRDCLOSEREADER(FIREADER r) {
    IOFILE f = FIRDDESTROY(r);
    f->Close(f);
    return 0;
}
