// The 16-bit LOGFONT of the stored slots record.
#include <cstring>

#include "bytes/le.h"
#include "qvfont/qvfont.h"

namespace qvfont {


// Converts between the in-memory LOGFONT and its 50-byte stored form, field by field at fixed
// offsets, so the record does not depend on structure layout. The two functions mirror each other
// and must change together. Encoding clears the block first, which pads the face name and leaves
// its last byte zero.
void QvFontEncode(const LOGFONT& f, uint8_t out[QVFONT_LOGFONT_SIZE]) {
    std::memset(out, 0, QVFONT_LOGFONT_SIZE);
    le::put16(out + 0, static_cast<uint16_t>(f.lfHeight));
    le::put16(out + 2, static_cast<uint16_t>(f.lfWidth));
    le::put16(out + 4, static_cast<uint16_t>(f.lfEscapement));
    le::put16(out + 6, static_cast<uint16_t>(f.lfOrientation));
    le::put16(out + 8, static_cast<uint16_t>(f.lfWeight));
    out[10] = f.lfItalic;
    out[11] = f.lfUnderline;
    out[12] = f.lfStrikeOut;
    out[13] = f.lfCharSet;
    out[14] = f.lfOutPrecision;
    out[15] = f.lfClipPrecision;
    out[16] = f.lfQuality;
    out[17] = f.lfPitchAndFamily;
    std::memcpy(out + 18, f.lfFaceName, strnlen(f.lfFaceName, LF_FACESIZE - 1));
}

LOGFONT QvFontDecode(const uint8_t in[QVFONT_LOGFONT_SIZE]) {
    LOGFONT f{};
    // The int16_t step restores the sign: -13 is stored as 0xFFF3 and would otherwise come back as
    // 65523.
    auto s16 = [&](int at) { return static_cast<int>(static_cast<int16_t>(le::get16(in + at))); };
    f.lfHeight = s16(0);
    f.lfWidth = s16(2);
    f.lfEscapement = s16(4);
    f.lfOrientation = s16(6);
    f.lfWeight = s16(8);
    f.lfItalic = in[10];
    f.lfUnderline = in[11];
    f.lfStrikeOut = in[12];
    f.lfCharSet = in[13];
    f.lfOutPrecision = in[14];
    f.lfClipPrecision = in[15];
    f.lfQuality = in[16];
    f.lfPitchAndFamily = in[17];
    // Copies 31 bytes and ends the name itself, so a record without a terminator still gives a
    // bounded string.
    std::memcpy(f.lfFaceName, in + 18, LF_FACESIZE - 1);
    f.lfFaceName[LF_FACESIZE - 1] = 0;
    return f;
}

}  // namespace qvfont
