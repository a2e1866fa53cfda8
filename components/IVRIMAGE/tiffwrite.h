// The TIFF writer: a single-image little-endian TIFF of one IFD with fourteen entries,
// uncompressed strips of whole rows, 1 or 8 bits per sample, BlackIsZero.
//
// Layout: header at 0, IFD at 8 (14 entries, next IFD 0) ending at 182; with several strips
// the offset and count tables follow at 182 and 182 + 4n; then the two resolution rationals
// (R = 182 or 182 + 8n); strips from R + 16, each at an even offset when there are several.
//
// Output goes through a buffer of large pieces; the tables are written in place at the end.
// A new file is made under its own name and removed when the run fails. A file that is
// replaced is written under a temporary name beside it and renamed into place when it is
// finished, so a failed run leaves the old file as it was. One writer per TIFF, so a side
// output and the output TIFF can be written in the same run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace ivr {

class TiffWriter {
public:
    ~TiffWriter();
    // Creates the file and writes the header, the IFD, the empty tables and the rationals;
    // 0, or 201 (cannot create), 207 (short write).
    WORD open(const std::string& name, DWORD width, DWORD rows, DWORD rowsPerStrip, DWORD xRes,
              DWORD yRes, WORD unit, WORD bits, WORD compression, WORD predictor);
    // One row of rowLength() bytes; rows beyond the picture's are ignored. 0 or 207.
    WORD writeRow(const uint8_t* row);
    // With `ok`, pads missing rows with zeros, writes the last strip and the tables and puts
    // the file in place; without, removes it. 0 or 207.
    WORD finish(bool ok);
    bool isOpen() const { return fd_ >= 0; }
    size_t rowLength() const { return rowLength_; }

    // Bytes gathered before a write.
    static constexpr size_t kPiece = 1 << 20;

private:
    WORD put(const void* data, size_t n);
    WORD flush();
    WORD writeAll(const uint8_t* p, size_t n);
    void endStrip();
    void abandon();

    int fd_ = -1;
    std::string name_, temp_;  // temp_: the file being written, when it is not name_
    bool created_ = false;     // name_ itself was made by this writer
    DWORD width_ = 0, rows_ = 0, rowsPerStrip_ = 0, strips_ = 0;
    WORD bits_ = 8;
    size_t rowLength_ = 0;
    DWORD rowsReceived_ = 0, rowsInBuffer_ = 0;
    uint64_t pos_ = 0;          // the file position of the next byte put
    std::vector<uint8_t> out_;  // bytes not yet written
    size_t outLen_ = 0;
    std::vector<DWORD> offsets_, counts_;
    DWORD xRes_ = 0, yRes_ = 0;
    WORD unit_ = 2, compression_ = 1, predictor_ = 1;
};

// The IFD of a writer's file as bytes (offsets 8-181), for a picture of `strips` strips;
// the single strip's offset and byte count are filled in only when strips is 1.
std::vector<uint8_t> TiffIfdBytes(DWORD width, DWORD rows, DWORD rowsPerStrip, DWORD strips,
                                  WORD bits, WORD compression, WORD predictor, WORD unit,
                                  DWORD singleCount);

}  // namespace ivr
