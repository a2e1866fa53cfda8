// Identification of arbitrary bytes under a few file names.
#include <cstdint>

#include "kq/fiformat.h"
#include "memfile.h"

// Identifies the input under a name picked by its length modulo 6 (13 bytes give FILE.TGA) and
// traps if the id stays 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* kNames[] = {"FILE.BIN", "FILE.TGA", "FILE.PWP", "FILE.IMG", "FILE.JSW", "FILE"};
    MemFile mem(data, size, kNames[size % 6]);
    IOFILE f = nullptr;
    if (IOOPEN(&f, IOTYPE_REDIRECT, &mem.h, IOF_READ) != 0) return 0;
    WORD id = 0;
    _FIIDHANDLE(f, &id);
    if (id == 0) __builtin_trap();
    f->Close(f);
    return 0;
}
