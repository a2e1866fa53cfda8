// The kinds of file object and the helpers they share. Every object is one zeroed block
// that begins with the routine slots; Close frees it.
#pragma once

#include "host.h"
#include "kq/iofile.h"

namespace kqutil {

struct NativeFile {
    IOFILEHEADER h;
    DWORD flags;
    void* self;
    IOSPEC* spec;
    int fd;
    int64_t position;  // the object's own position: reads and writes are positioned, so a
                       // seek costs no call and the descriptor's offset is not used
    BYTE infoFlags;  // 1: size, read-only state and time read; 2: read-only attribute
    DWORD size;
    DWORD time;
    bool deleteOnClose;  // only for temporary files this library created
    // A read-only probe's head, read at open (null otherwise or when that read failed),
    // and the file's size then: the probe answers reads inside the head and the end of the
    // file without a call.
    BYTE* head;
    DWORD headLength;
    int64_t probeSize;
};

struct RedirectFile {
    IOFILEHEADER h;
    IOFILE caller;
    void* self;
};

struct RangeFile {
    IOFILEHEADER h;
    IOFILE base;
    WORD zero[2];
    void* self;
    DWORD first;
    DWORD last;  // inclusive
    DWORD savedPosition;
};

// Builds a spec block for the types that have one; IOERR_BADSPEC or IOERR_NOMEMORY.
IORESULT buildSpec(DWORD type, const void* spec, IOSPEC** out);
void freeSpec(IOSPEC* spec);

// Opens the native file behind a spec block (types 1 and 2) into a native object that
// takes the block over. `documentName` opens refuse symbolic links.
IORESULT openNative(IOSPEC* spec, DWORD flags, bool documentName, IOFILE* out);

// Wraps a file object that begins with the compound-document signature; on success the
// root takes over `file` and `spec` (which may be null).
IORESULT openRootStorage(IOFILE file, IOSPEC* spec, DWORD flags, IOFILE* out);
// Opens a stream (type 11) or sub-storage (type 12) named in the IOSPEC; takes the IOSPEC.
IORESULT openSubObject(IOSPEC* spec, DWORD flags, IOFILE* out);

// The last separator ('\', '/' or ':') of a path, or null; `colonOnly` for colon paths.
const char* lastSeparator(const char* path, bool colonOnly);

void fillSlots(IOFILEHEADER& h, IOCLOSEPROC c, IOREADPROC r, IOWRITEPROC w, IOSEEKPROC s, IOTELLPROC t,
               IOGETINFOPROC g);

// Copies a NUL-terminated text of at most `size` - 1 characters.
void copyText(char* out, const char* in, size_t size);

}  // namespace kqutil
