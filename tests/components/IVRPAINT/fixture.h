// A host for the bitmap picture component's tests: memory services over global blocks, an
// input stream over bytes, an output stream into bytes, a menu and delete log, and helpers
// that make BMPs (by ImageMagick or by hand) and read pixels back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bmp.h"
#include "paint.h"
#include "tool.h"

namespace painttest {

using Bytes = std::vector<uint8_t>;

// A byte stream over memory, with a log of the sizes of its reads.
struct MemStream : ivrpaint::ByteStream {
    Bytes data;
    size_t pos = 0;
    std::vector<LONG> reads;
    LONG Read(void* b, LONG n) override;
    LONG Write(const void* b, LONG n) override;
    LONG Seek(LONG offset, WORD origin) override;
};

struct Host {
    Host();
    ~Host();
    VLONG Create(VLONG stored = 0);  // LIBCREATE; the record handle
    ivrpaint::PAINTTOOLDATA* Lock();
    void Unlock();
    VLONG context() const { return reinterpret_cast<VLONG>(this); }

    Bytes input;              // the picture's stream
    bool refuseInput = false;
    Bytes output;             // what the component wrote
    std::vector<LONG> inputReads;
    std::vector<std::string> log;  // "menu OP KIND ID", "delete"
    uintptr_t nextId = 100;
    VLONG handle = 0;
    size_t inputPos = 0;
};

// ---- Pictures ----
// Runs ImageMagick's convert with `args`; false when it fails.
bool Magick(const std::string& args);
std::string TempPath(const std::string& name);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& b);
// ImageMagick's decode of a picture: top-down RGB pixels.
std::vector<uint32_t> MagickPixels(const std::string& path, int* w, int* h);
// A test picture of w x h in the form `format` (e.g. "BMP3:" with "-type palette"); its path.
std::string MagickBmp(const std::string& name, int w, int h, const std::string& options);

// A BMP by hand: 40-byte header with the given fields, colour table, bits.
Bytes MakeBmp(int w, int h, int bits, DWORD compression, const std::vector<uint32_t>& colors, const Bytes& bits_,
              DWORD sizeImage = DWORD(-1), DWORD clrUsed = DWORD(-1), int headerSize = 40);
// RLE4 encoding of 4-bit pixels (top-down rows of indexes) by runs and absolute runs.
Bytes EncodeRle4(const std::vector<std::vector<uint8_t>>& rowsTopDown);

// Paints the picture `bmp` at 1:1 on a true-colour memory DC at `level` (or the entry point
// loop when level < 0); top-down pixels.
std::vector<uint32_t> PaintPixels(const Bytes& bmp, int level, int* w, int* h, int angle = 0);

}  // namespace painttest
