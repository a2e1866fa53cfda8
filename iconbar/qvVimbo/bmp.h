// User bitmap files: BMP files read into a packed DIB, rendered into a cell with a raised
// frame, and written from the host's packed DIB.
//
// A BMP is taken only when it is sound: "BM", an info header of 12 bytes (the core form,
// turned into the 40-byte form), 40 bytes or more (the rest skipped), 1, 4, 8 or 24 bits
// per pixel, no compression, a colour count its bit count allows, positive dimensions of
// at most 32767, and all its bits in the file.
#pragma once

#include <vector>

#include "alloc.h"

namespace vimbo {

constexpr size_t kBmpFileHeader = 14;

// The colour count and image size of a sound 40-byte header; false when it is not sound.
bool CheckDibHeader(const BITMAPINFOHEADER& h, DWORD* colours, DWORD* imageSize);
// A BMP file's bytes as a packed DIB (40-byte header, 4-byte colours, bits); false when
// the file is not sound.
bool DecodeBmp(const BYTE* data, size_t size, std::vector<BYTE>* packed);
// The packed DIB stretched into a screen-compatible bitmap of the cell with the raised
// frame; null on failure.
HBITMAP RenderCell(const std::vector<BYTE>& packed, int cellWidth, int cellHeight);
HBITMAP ReadUserBitmap(const char* path, int cellWidth, int cellHeight);
// The host's packed DIB (its header completed in place) as a BMP file, written beside and
// renamed into place; false, with the old file kept, on any failure.
bool WriteUserBitmap(const char* path, void* dib);
// The BMP file bytes of a sound packed DIB.
std::vector<BYTE> EncodeBmp(const BITMAPINFOHEADER& h, const void* colours, DWORD colourCount, const void* bits);

}  // namespace vimbo
