/*
 * Writes a little-endian gray TIFF in one forward run and then goes back to fill in what was not
 * known at the start. open() puts down the header, directory and room for the strip tables,
 * writeRow() appends each row as given through the buffer out_, and finish(true) writes the strip
 * positions and sizes over the reserved places. finish(false), the destructor or a failed write
 * goes through abandon(), which removes the unfinished file. pos_, the file offset of the next
 * byte, ties the rows to the strip tables.
 */
#include "tiffwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ivrimage/ipengine.h"

namespace ivr {

namespace {
// The offsets in TiffIfdBytes() and the table position in finish() rest on this, so a tag added
// there must change both this number and the 14 written as the entry count.
constexpr DWORD kIfdEnd = 182;  // header 8 + count 2 + 14 x 12 + next IFD 4

void le16(std::vector<uint8_t>& b, WORD v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(std::vector<uint8_t>& b, DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A single SHORT goes in the first two value bytes, followed by two zero bytes, and can hold up to
// 65535. Anything else fills all four, as a number or as a file offset.
void entry(std::vector<uint8_t>& b, WORD tag, WORD type, DWORD count, DWORD value) {
    le16(b, tag);
    le16(b, type);
    le32(b, count);
    if (type == 3 && count == 1) {
        le16(b, static_cast<WORD>(value));
        le16(b, 0);
    } else {
        le32(b, value);
    }
}
}  // namespace

std::vector<uint8_t> TiffIfdBytes(DWORD width, DWORD rows, DWORD rowsPerStrip, DWORD strips,
                                  WORD bits, WORD compression, WORD predictor, WORD unit,
                                  DWORD singleCount) {
    // r is where the two resolutions start. One strip: they are at 182 and the rows at 198, with
    // the strip's offset and size inside the entries. Three strips: offsets at 182, sizes at 194,
    // resolutions at 206, rows from 222.
    const DWORD r = strips > 1 ? kIfdEnd + 8 * strips : kIfdEnd;
    std::vector<uint8_t> b;
    le16(b, 14);
    // TIFF wants the entries in ascending order of tag.
    entry(b, 254, 4, 1, 0);
    entry(b, 256, 3, 1, width);
    entry(b, 257, 3, 1, rows);
    entry(b, 258, 3, 1, bits);
    entry(b, 259, 3, 1, compression);
    entry(b, 262, 3, 1, 1);
    entry(b, 273, 4, strips, strips > 1 ? kIfdEnd : r + 16);
    entry(b, 277, 3, 1, 1);
    entry(b, 278, 4, 1, rowsPerStrip);
    entry(b, 279, 4, strips, strips > 1 ? kIfdEnd + 4 * strips : singleCount);
    entry(b, 282, 5, 1, r);
    entry(b, 283, 5, 1, r + 8);
    entry(b, 296, 3, 1, unit);
    entry(b, 317, 3, 1, predictor);
    le32(b, 0);
    return b;
}

TiffWriter::~TiffWriter() {
    if (fd_ >= 0) abandon();
}

// With a temporary file only that is removed and the file under name_ stays as it was; otherwise
// name_ goes only if open() created it. The cleared fields make a second call harmless.
void TiffWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    else if (created_) ::unlink(name_.c_str());
    temp_.clear();
    created_ = false;
    out_.clear();
    out_.shrink_to_fit();
    outLen_ = 0;
}

WORD TiffWriter::writeAll(const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, or the loop would never end.
        if (w <= 0) {
            abandon();
            return IPE_WRITE;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

WORD TiffWriter::flush() {
    size_t n = outLen_;
    outLen_ = 0;
    return n ? writeAll(out_.data(), n) : 0;
}

WORD TiffWriter::put(const void* data, size_t n) {
    if (fd_ < 0) return IPE_WRITE;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Counts buffered bytes as well, so pos_ is right before they reach the file.
    pos_ += n;
    if (outLen_ + n <= out_.size()) {
        std::memcpy(out_.data() + outLen_, p, n);
        outLen_ += n;
        return 0;
    }
    // What is buffered must go out first to keep the bytes in order. A piece as large as the
    // buffer is then written directly, without a copy.
    if (WORD e = flush()) return e;
    if (n >= out_.size()) return writeAll(p, n);
    std::memcpy(out_.data(), p, n);
    outLen_ = n;
    return 0;
}

WORD TiffWriter::open(const std::string& name, DWORD width, DWORD rows, DWORD rowsPerStrip,
                      DWORD xRes, DWORD yRes, WORD unit, WORD bits, WORD compression,
                      WORD predictor) {
    if (fd_ >= 0) abandon();
    name_ = name;
    width_ = width;
    rows_ = rows;
    // Kept between 1 and the row count, so it can serve as a divisor: 0 becomes 1, and 10 rows by
    // 4 give 3 strips. A picture of no rows still has one, empty, strip.
    rowsPerStrip_ = rowsPerStrip ? std::min(rowsPerStrip, rows ? rows : 1) : 1;
    strips_ = rows ? (rows + rowsPerStrip_ - 1) / rowsPerStrip_ : 1;
    bits_ = bits;
    rowLength_ = bits == 1 ? (width + 7) / 8 : width;
    xRes_ = xRes;
    yRes_ = yRes;
    unit_ = unit;
    compression_ = compression;
    predictor_ = predictor;
    rowsReceived_ = rowsInBuffer_ = 0;
    pos_ = 0;
    offsets_.assign(strips_, 0);
    counts_.assign(strips_, 0);
    temp_.clear();
    created_ = false;

    // A directory or any other non-regular target is refused rather than replaced. A name
    // that does not exist yet is made as it is (exclusively, so nothing is replaced); an
    // existing file gets a new file beside it, put in place by finish().
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return IPE_CREATE;
    std::string dir = ".", base = name;
    if (auto slash = name.find_last_of('/'); slash != std::string::npos) {
        // A plain name gives ".", and a slash at position 0 gives "/", where the cut would leave
        // an empty string.
        dir = slash ? name.substr(0, slash) : "/";
        base = name.substr(slash + 1);
    }
    if (base.empty()) return IPE_CREATE;
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        created_ = true;
    } else {
        if (errno != EEXIST) return IPE_CREATE;
        // Made in the target's directory because rename() cannot cross file systems. mkstemp()
        // writes the final name into tmpl.
        std::string tmpl = dir + "/." + base + ".XXXXXX";
        fd_ = ::mkstemp(tmpl.data());
        if (fd_ < 0) return IPE_CREATE;
        temp_ = tmpl;
        // mkstemp() makes the file private to its owner, so the usual rights are set afterwards: a
        // mask of 022 gives 0644. The mask can only be read by setting it, hence the second call.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    out_.assign(kPiece, 0);
    outLen_ = 0;

    std::vector<uint8_t> b = {'I', 'I'};
    le16(b, 42);
    le32(b, 8);
    // The size of a single strip is passed as 0 for now; finish() writes the directory again with
    // the real one.
    std::vector<uint8_t> ifd = TiffIfdBytes(width_, rows_, rowsPerStrip_, strips_, bits_, compression_,
                                            predictor_, unit_, 0);
    b.insert(b.end(), ifd.begin(), ifd.end());
    if (strips_ > 1) b.resize(b.size() + 8 * size_t(strips_), 0);
    le32(b, xRes_);
    le32(b, 1);
    le32(b, yRes_);
    le32(b, 1);
    return put(b.data(), b.size());
}

void TiffWriter::endStrip() {
    // rowsReceived_ already includes the strip's last row, hence the 1 taken off: with 4 rows per
    // strip, row count 8 closes strip 1, not 2.
    DWORD strip = (rowsReceived_ - 1) / rowsPerStrip_;
    counts_[strip] = static_cast<DWORD>(rowsInBuffer_ * rowLength_);
    rowsInBuffer_ = 0;
}

WORD TiffWriter::writeRow(const uint8_t* row) {
    if (fd_ < 0) return IPE_WRITE;
    // Rows beyond the picture's height are dropped without an error.
    if (rowsReceived_ >= rows_) return 0;
    if (rowsInBuffer_ == 0) {
        // A strip starts: at an even offset when there are several.
        if (strips_ > 1 && (pos_ & 1)) {
            uint8_t zero = 0;
            if (WORD e = put(&zero, 1)) return e;
        }
        offsets_[rowsReceived_ / rowsPerStrip_] = static_cast<DWORD>(pos_);
    }
    if (WORD e = put(row, rowLength_)) return e;
    ++rowsInBuffer_;
    ++rowsReceived_;
    if (rowsInBuffer_ == rowsPerStrip_) endStrip();
    return 0;
}

WORD TiffWriter::finish(bool ok) {
    if (fd_ < 0) return ok ? IPE_WRITE : 0;
    if (!ok) {
        abandon();
        return 0;
    }
    std::vector<uint8_t> zero(rowLength_, 0);
    // Rows that never came are written as zeros, so the file always has the height its directory
    // states.
    while (rowsReceived_ < rows_)
        if (WORD e = writeRow(zero.data())) return e;
    if (rowsInBuffer_) endStrip();
    // Must come before the pwrite() below: the buffer may still hold the start of the file, and
    // flushing it later would put the empty tables back over the filled ones.
    if (WORD e = flush()) return e;
    std::vector<uint8_t> b;
    uint64_t at;
    if (strips_ > 1) {
        for (DWORD v : offsets_) le32(b, v);
        for (DWORD v : counts_) le32(b, v);
        at = kIfdEnd;
    } else {
        b = TiffIfdBytes(width_, rows_, rowsPerStrip_, strips_, bits_, compression_, predictor_, unit_,
                         counts_[0]);
        at = 8;
    }
    for (size_t done = 0; done < b.size();) {
        ssize_t w = ::pwrite(fd_, b.data() + done, b.size() - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            abandon();
            return IPE_WRITE;
        }
        done += static_cast<size_t>(w);
    }
    int fd = fd_;
    // Cleared before close(), so that abandon() cannot close the same descriptor twice.
    fd_ = -1;
    // Closed already: abandon() only removes the file.
    if (::close(fd) != 0 || (!temp_.empty() && ::rename(temp_.c_str(), name_.c_str()) != 0)) {
        abandon();
        return IPE_WRITE;
    }
    // The file is complete from here on, and forgetting both marks keeps a later abandon() from
    // removing it.
    temp_.clear();
    created_ = false;
    out_.clear();
    out_.shrink_to_fit();
    return 0;
}

}  // namespace ivr
