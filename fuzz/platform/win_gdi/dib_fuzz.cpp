// Packed DIB bytes from outside (any compression: RGB, RLE8, RLE4, bit fields), as a
// metafile's StretchDIBits record carries them: played onto a small bitmap, so every
// size the header claims is checked against the bytes the record holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "play.h"
#include "win/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // Header (9 words), the META_STRETCHDIB record's 11 parameter words, the DIB, the
    // closing record.
    std::vector<uint16_t> w{1, 9, 0x300, 0, 0, 1, 0, 0, 0};
    size_t dibWords = (size + 1) / 2;
    uint32_t recWords = uint32_t(3 + 11 + dibWords);
    w.push_back(uint16_t(recWords)), w.push_back(uint16_t(recWords >> 16));
    w.push_back(META_STRETCHDIB);
    for (uint16_t v : {uint16_t(0x0020), uint16_t(0x00CC), uint16_t(0), uint16_t(8), uint16_t(8), uint16_t(0),
                       uint16_t(0), uint16_t(16), uint16_t(24), uint16_t(2), uint16_t(1)})
        w.push_back(v);
    for (size_t i = 0; i < size; i += 2) w.push_back(uint16_t(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0)));
    w.insert(w.end(), {3, 0, 0});
    uint32_t total = uint32_t(w.size());
    w[3] = uint16_t(total), w[4] = uint16_t(total >> 16);
    w[7] = uint16_t(recWords), w[8] = uint16_t(recWords >> 16);
    HMETAFILE mf = SetMetaFileBitsEx(UINT(w.size() * 2), w.data());
    if (!mf) return 0;
    playOnSmallBitmap(mf, 32, 24);
    DeleteMetaFile(mf);
    return 0;
}
