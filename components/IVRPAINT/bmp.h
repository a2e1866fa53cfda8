// BMP pictures of the bitmap picture component: header reading and checking, the picture's
// size in twips, the palette of a colour table, the chunked transfers, the BMP writer used
// for pasting, device bitmaps to packed DIBs, and RLE8 / RLE4 decoding.
//
// Only the headers and the colour table are held in memory (one block: a 40-byte info
// header, a core header widened, then 4-byte colour entries); the bits stay in the stream.
// Every header is checked before anything is sized from it (CheckInfoHeader): a header that
// passes describes bits that the painter and the decoder can walk without leaving a row.
#pragma once

#include <cstdint>
#include <vector>

#include "win/windows.h"

namespace ivrpaint {

// Results of the entry points and the readers.
constexpr WORD kOk = 0;
constexpr WORD kNoMemory = 4;
constexpr WORD kReadError = 5;
constexpr WORD kStreamRefused = 8;
constexpr WORD kNotPicture = 11;

constexpr DWORD kInfoHeaderSize = 40;
constexpr DWORD kCoreHeaderSize = 12;
constexpr WORD kBmpType = 0x4D42;  // "BM"
constexpr size_t kFileHeaderSize = 14;
// The largest bitmap the GDI stand-in makes, in pixels.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;
// Every chunked transfer moves pieces of at most this many bytes.
constexpr LONG kChunk = 32768;

// A byte stream: the host's stream services or a file.
struct ByteStream {
    virtual ~ByteStream() = default;
    virtual LONG Read(void* buffer, LONG count) = 0;         // bytes read, -1 on error
    virtual LONG Write(const void* buffer, LONG count) = 0;  // bytes written, -1 on error
    virtual LONG Seek(LONG offset, WORD origin) = 0;         // new position, -1 on error
};

// ---- Chunked transfers ----
LONG ChunkedRead(ByteStream& s, void* buffer, LONG count);         // bytes read (short: fewer), -1 error
bool ChunkedWrite(ByteStream& s, const void* buffer, LONG count);  // every byte written

// ---- Rows and headers ----
inline DWORD RowBytes(LONG width, WORD bits) { return DWORD(((int64_t(width) * bits + 31) / 32) * 4); }
inline bool Compressed(const BITMAPINFOHEADER& h) { return h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4; }
// The number of colour entries the header's table holds (after completion, biClrUsed).
inline DWORD Colors(const BITMAPINFOHEADER& h) { return h.biClrUsed; }

// kOk when the completed info header can be painted and decoded: width and height 1 to the
// bitmap limit (bottom-up only), 1, 4, 8 or 24 bits, BI_RGB, BI_RLE8 with 8 bits, BI_RLE4
// with 4, at most 1 << bits colours (256 for 24 bits), an image size that holds the rows of
// uncompressed bits and is not 0 for compressed ones; else kNotPicture.
WORD CheckInfoHeader(const BITMAPINFOHEADER& h);

// What reading a BMP's headers gives.
struct BmpInfo {
    std::vector<uint8_t> header;  // info header + 4 x colours
    DWORD bitsOffset = 0;
    int twipsWidth = 0;
    int twipsHeight = 0;  // positive here; the record keeps it negated
    const BITMAPINFOHEADER& Info() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(header.data()); }
};

// Reads the file header, the info or core header and the colour table from position 0.
// screenDpiX/Y: the display's pixels per inch for pictures without a resolution.
WORD ReadHeaders(ByteStream& s, BmpInfo* out, int screenDpiX, int screenDpiY);
// The picture's size in twips from its header (resolutions, or the screen's).
void TwipsOf(const BITMAPINFOHEADER& h, int screenDpiX, int screenDpiY, int* w, int* h2);

// ---- Palettes ----
// From a header block (info header + colours): the colours, or the colour cube for 24 bits
// without colours; 0 otherwise.
HPALETTE PaletteFromHeader(const uint8_t* block);
HPALETTE CopyPalette(HPALETTE palette);

// ---- Writing ----
// Writes a packed DIB (`size` bytes) as a BMP file to `out`; the bits size written, 0 on
// failure. The DIB's missing image size and colour count are completed in place.
LONG WritePackedDib(ByteStream& out, uint8_t* dib, size_t size);
// A device bitmap as a packed DIB in a global block (40-byte header, colours, bits); 0 on failure.
HGLOBAL BitmapToDib(HBITMAP bitmap, HPALETTE palette);

// ---- RLE decoding ----
// Decodes `bytes` of RLE8 / RLE4 bits of the picture `h` (checked) into bottom-up rows of
// RowBytes(width, bits) bytes. Pixels a delta skips become 0xFF (0xF for a nibble); runs and
// deltas stop at the row's end and the picture's top. Empty on allocation failure.
std::vector<uint8_t> DecodeRle(const BITMAPINFOHEADER& h, const uint8_t* bits, size_t bytes);

}  // namespace ivrpaint
