// Banded painting and rotation of a BMP picture whose bits stay in a stream.
//
// A paint reads the bits in bands of rows and stretches each band onto the device, so that
// no transfer exceeds 64 KB (65280 bytes on displays, 64976 towards drivers without large
// bitmaps). Compressed bands are cut at whole lines and reach StretchDIBits compressed.
// A non-zero angle is painted from a temporary file of rotated bits made once per angle
// (the paint that makes it answers kRotated and the caller paints again).
#pragma once

#include <string>

#include "bmp.h"

namespace ivrpaint {

// Paint results besides kOk, kNoMemory, kReadError and kStreamRefused.
constexpr WORD kNoHeaderMemory = 3;
constexpr WORD kRotated = 0x8001;
constexpr WORD kStretchFailed = 0x8004;

// Band buffer limits.
constexpr LONG kDisplayLimit = 65280;
constexpr LONG kDriverLimit = 64976;

// What the band size depends on.
struct BandQuery {
    LONG height = 0;          // rows of the picture
    LONG rowBytes = 0;        // BMP row size, or image size / height + 1 when compressed
    bool bits24 = false;
    bool compressed = false;
    bool rotationPass = false;
    int level = 1;            // 0 to 4
    bool display = true;
    LONG paintHeight = 0;     // view units, magnitudes
    LONG pictureHeight = 0;
    // Devices other than displays.
    bool postscript = false;
    bool bitmap64 = false;
    int dpiX = 96, dpiY = 96;
    LONG destWidth = 0;       // view units (twips-like logical units as 1440 per inch)
    int planes = 1, bitsPixel = 24, numColors = -1;
    LONG width = 0;           // pixels, for the 1-bit row size
};
LONG BandRows(const BandQuery& q);

// The rotated temporary file an instance keeps.
struct RotatedFile {
    std::string path;  // empty: none
    int angle = 0;
    void Forget();     // deletes the file
};

// Opens and closes the picture's input stream.
struct InputOpener {
    virtual ~InputOpener() = default;
    virtual ByteStream* Open() = 0;  // null when refused
    virtual void Close(ByteStream*) = 0;
};

struct PaintRequest {
    HDC device = nullptr;     // for capabilities
    bool notDisplay = false;
    HDC draw = nullptr;       // painted on
    int x = 0, y = 0;         // the picture's top left
    LONG viewWidth = 0;       // signed view size of the whole picture
    LONG viewHeight = 0;
    int angle = 0;            // degrees
    RECT paint{};             // what to paint, view units
    int level = 1;
    bool srcAnd = false;
};

// Paints the picture described by `header` (info header + colours) whose bits start at
// `bitsOffset` of the input stream.
WORD PaintPicture(InputOpener& input, const uint8_t* header, DWORD bitsOffset, RotatedFile& rotated,
                  const PaintRequest& r);

// Draws the part of a picture at (x, y), of view size pw x ph (signed), that falls in
// `frame` from its off-screen copy `mem` (the picture drawn at (0, 0) in the same units).
BOOL BlitVisible(HDC dc, HDC mem, const RECT& frame, int x, int y, LONG pw, LONG ph);

// ---- Rotation ----
// The header of the picture rotated by `angle` degrees (colours unchanged).
BITMAPINFOHEADER RotatedHeader(const BITMAPINFOHEADER& h, int angle);
// Uncompressed bottom-up bits of `header` rotated by `angle`; rows of the rotated header.
std::vector<uint8_t> RotateBits(const uint8_t* header, const uint8_t* bits, int angle);
// Writes rotated bits to a new "ROT" temporary file; false (and no file) on failure.
bool WriteRotatedFile(const std::vector<uint8_t>& bits, int angle, RotatedFile& out);

// ---- RLE band cutting ----
// Cuts a band from `chunk` (`size` bytes of compressed bits): the bytes it takes (an
// end-of-bitmap is written after the last whole line when the chunk ends inside a line),
// the lines it holds, and whether the bitmap ended. `last`: the chunk holds all the rest.
struct RleBand {
    size_t bytes = 0;
    LONG lines = 0;
    bool ended = false;
};
RleBand CutRleBand(uint8_t* chunk, size_t size, bool last, LONG rowsLeft, bool four);

}  // namespace ivrpaint
