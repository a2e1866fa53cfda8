// Metafile bytes from outside: read (with or without the placeable header), played onto
// a small bitmap and onto a recording DC.
#include <cstddef>
#include <cstdint>

#include "play.h"
#include "win/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 22 && data[0] == 0xD7 && data[1] == 0xCD && data[2] == 0xC6 && data[3] == 0x9A) {
        data += 22;
        size -= 22;
    }
    HMETAFILE mf = SetMetaFileBitsEx(UINT(size), data);
    if (!mf) return 0;
    playOnSmallBitmap(mf, 48, 32);
    HDC rec = CreateMetaFile(nullptr);
    PlayMetaFile(rec, mf);
    DeleteMetaFile(CloseMetaFile(rec));
    DeleteMetaFile(mf);
    return 0;
}
