// The row pipeline: stages and their rings, the source (reading, unpacking, reduction,
// histogram sampling), planning, the band loop and the output stage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine.h"

namespace ivr {

// ---- Stages -------------------------------------------------------------------------------

uint8_t* Stage::appendRow() {
    // Slots from `valid` upward may still hold row buffers left behind by keepLast, so the ring
    // grows only when every slot is in use.
    if (size_t(valid) == ring.size()) ring.push_back(nullptr);
    uint8_t*& slot = ring[size_t(valid)];
    // A null slot has never had a buffer. New buffers take the current rowSize, while a recycled
    // one still holds its old pixels, so the caller must write every pixel it later wants read.
    if (!slot) {
        pool.push_back(std::make_unique<uint8_t[]>(rowSize));
        slot = pool.back().get();
    }
    ++valid;
    return slot;
}

void Stage::keepLast(int n) {
    n = std::clamp(n, 0, valid);
    // Only pointers move. With 5 valid rows and n = 2, rows 3 and 4 come to slots 0 and 1, and the
    // three released buffers land behind them for appendRow to reuse.
    std::rotate(ring.begin(), ring.begin() + (valid - n), ring.begin() + valid);
    valid = n;
}

// The ring holds bare pointers into the pool, so both are emptied together. This must also happen
// before rowSize changes, or appendRow would hand out buffers of the old size.
void Stage::freeRing() {
    ring.clear();
    pool.clear();
    valid = 0;
}

// The engine owns the stage through `stages`. The stage takes no part in a run until insert links
// it into the chain.
Stage* Engine::newStage(StageType type) {
    stages.push_back(std::make_unique<Stage>());
    Stage* s = stages.back().get();
    s->type = type;
    return s;
}

WORD Engine::insert(Stage* s) {
    // A resize goes directly behind the source whatever was inserted before it, so the other
    // stages work on resized rows. A second resize lands ahead of the first.
    if (s->type == kResizeStage) {
        s->next = source->next;
        source->next = s;
        return 0;
    }
    // Any other stage goes just before the output, so stages run in the order they were inserted.
    // The walk finds the stage whose next is the output, and a chain that never reaches the output
    // is an error.
    for (Stage* p = source; p; p = p->next)
        if (p->next == output) {
            s->next = output;
            p->next = s;
            return 0;
        }
    fail(IPE_NOTONCHAIN);
    return IPE_NOTONCHAIN;
}

void Engine::clearProcess() {
    std::vector<std::unique_ptr<Stage>> keep;
    // Only the two fixed ends survive. Assigning `keep` to `stages` below destroys the others.
    for (auto& s : stages)
        if (s.get() == source || s.get() == output) keep.push_back(std::move(s));
    stages = std::move(keep);
    for (auto& s : stages) {
        s->lookup.reset();
        s->sideName.clear();
    }
    // The source may still point at a stage just destroyed, so the chain is closed again before
    // anyone walks it.
    source->next = output;
    cellFactor = 1;
    corrLevels.clear();
    resizeRequested = false;
    resizeW = resizeH = 0;
    bilevelOut = false;
    resizePresent = false;
    tone16.clear();
    tiffCompression = 1;
    // plan takes passRows only when it exceeds its own band size, so -1 asks for nothing.
    passRows = -1;
    src.hFactor = src.vFactor = 1;
    src.hShift = src.vShift = 0;
    output->inBits = output->outBits = source->outBits;
}

void Histogram::finalise() {
    total = largest = 0;
    // The -1 marks that no filled bin has been met yet. It becomes 0 at the end, so an empty
    // histogram reports first and last as 0.
    first = -1;
    last = 0;
    for (int i = 0; i < 256; ++i) {
        total += bins[size_t(i)];
        largest = std::max(largest, bins[size_t(i)]);
        if (bins[size_t(i)]) {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first < 0) first = 0;
    stale = false;
}

// Any non-zero byte sets its bit, with the leftmost pixel in the highest bit. Pixel 10 goes to
// byte 1 with mask 0x20. The output is cleared first because bits are only ever ORed in.
void packBits(const uint8_t* bytes, int n, uint8_t* out) {
    std::memset(out, 0, size_t(n + 7) / 8);
    for (int x = 0; x < n; ++x)
        if (bytes[x]) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// ---- Source -------------------------------------------------------------------------------

namespace {

// A named file read through a buffer of large pieces: the strips of a picture lie one after
// the other, so a strip's bytes are mostly in memory already.
class FileSource : public ByteSource {
public:
    static constexpr size_t kPiece = 512 * 1024;
    // Takes over the descriptor, which the destructor closes. If fstat fails the size is reported
    // as 0.
    explicit FileSource(int fd) : fd_(fd) {
        struct stat st;
        size_ = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    ~FileSource() override { ::close(fd_); }
    bool seek(uint64_t offset) override {
        // pread takes a signed offset, so larger values are refused here. Nothing is read until
        // the next read call, and seeking past the end shows up only there.
        if (offset > uint64_t(INT64_MAX)) return false;
        pos_ = offset;
        return true;
    }
    // Loops until all n bytes are delivered, taking what the held piece covers and then either
    // reading straight into the caller's buffer or refilling the piece. A false return may leave
    // the buffer partly filled and the position moved.
    bool read(void* buf, size_t n) override {
        uint8_t* p = static_cast<uint8_t*>(buf);
        while (n) {
            // The piece covers the file range from held_ up to held_ + heldLen_. With heldLen_ at
            // 0 the test cannot succeed, which is how the piece is marked empty.
            if (pos_ >= held_ && pos_ < held_ + heldLen_) {
                size_t k = std::min<uint64_t>(n, held_ + heldLen_ - pos_);
                std::memcpy(p, piece_.data() + (pos_ - held_), k);
                p += k;
                n -= k;
                pos_ += k;
                continue;
            }
            if (n >= kPiece) {  // large reads go straight to the caller
                ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(pos_));
                // An interrupted read is tried again. End of file counts as failure, since the
                // caller asked for an exact number of bytes.
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                p += got;
                n -= static_cast<size_t>(got);
                pos_ += static_cast<uint64_t>(got);
                continue;
            }
            if (piece_.empty()) piece_.resize(kPiece);
            ssize_t got = ::pread(fd_, piece_.data(), kPiece, static_cast<off_t>(pos_));
            if (got < 0 && errno == EINTR) continue;
            // The piece is marked empty before the result is checked, so that after a failed
            // refill no later read is served from a range the buffer may no longer match.
            heldLen_ = 0;
            if (got <= 0) return false;
            held_ = pos_;
            heldLen_ = static_cast<size_t>(got);
        }
        return true;
    }
    uint64_t size() const override { return size_; }

private:
    int fd_;
    uint64_t size_;
    uint64_t pos_ = 0;
    std::vector<uint8_t> piece_;
    uint64_t held_ = 0;
    size_t heldLen_ = 0;
};

// Reads through the program's own stream procedures. The object owns the handle and closes it when
// destroyed, provided a close procedure was given.
class HostSource : public ByteSource {
public:
    HostSource(const IPSTREAMPROCS& procs, VLONG context, WORD handle)
        : procs_(procs), context_(context), handle_(handle) {}
    ~HostSource() override {
        if (procs_.close) procs_.close(context_, handle_);
    }
    bool seek(uint64_t offset) override {
        // The procedure takes a signed 32-bit LONG, so offsets past 0x7FFFFFFF cannot be passed
        // on. Success means that it returns exactly the position asked for.
        if (!procs_.seek || offset > 0x7FFFFFFF) return false;
        return procs_.seek(context_, handle_, static_cast<LONG>(offset), 0) == static_cast<LONG>(offset);
    }
    bool read(void* buf, size_t n) override {
        if (!procs_.read) return false;
        uint8_t* p = static_cast<uint8_t*>(buf);
        while (n) {
            // Requests are split into pieces of at most 64 KiB. A procedure that returns fewer
            // bytes than asked is treated as failed, not called again for the rest.
            const LONG ask = static_cast<LONG>(std::min<size_t>(n, 0x10000));
            if (procs_.read(context_, handle_, p, ask) != ask) return false;
            p += ask;
            n -= static_cast<size_t>(ask);
        }
        return true;
    }
    // The procedures offer no way to ask for a length, so the largest value stands for an unknown
    // size.
    uint64_t size() const override { return UINT64_MAX; }

private:
    IPSTREAMPROCS procs_;
    VLONG context_;
    WORD handle_;
};

}  // namespace

// Opens the bytes, parses the TIFF and copies the image's measures into the source parameters.
// Those parameters are touched only after the reader has succeeded, so a failed open leaves the
// engine as it was.
WORD openSource(Engine& e) {
    SourceParams& s = e.src;
    std::unique_ptr<ByteSource> bytes;
    if (s.kind == 0) {
        // Only a regular file is read; a FIFO or device could block or never end.
        int fd = s.fileName.empty() ? -1 : ::open(s.fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd < 0) return IPE_OPEN;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return IPE_OPEN;
        }
        // From here the FileSource owns the descriptor, and the error returns below need no close
        // of their own.
        bytes = std::make_unique<FileSource>(fd);
    } else {
        const Library& L = lib();
        if (!L.procs.openInput) return IPE_SOURCEOPEN;
        LONG h = L.procs.openInput(L.context);
        if (h < 0) return IPE_SOURCEOPEN;
        bytes = std::make_unique<HostSource>(L.procs, L.context, static_cast<WORD>(h));
    }
    auto reader = std::make_unique<TiffReader>();
    if (WORD err = reader->open(std::move(bytes))) return err;
    const TiffImage& m = reader->image();
    s.imageW = m.width;
    s.imageH = m.height;
    s.bits = m.bitsPerSample;
    s.xNum = m.xResNum;
    s.xDen = m.xResDen;
    s.yNum = m.yResNum;
    s.yDen = m.yResDen;
    s.resUnit = m.resolutionUnit;
    s.tiff = std::move(reader);
    e.sourceOpen = true;
    return 0;
}

// Only the reader goes. The measures copied from the image stay in the source parameters.
void closeSource(Engine& e) {
    e.src.tiff.reset();
    e.sourceOpen = false;
}

namespace {

// One image row unpacked to a byte per pixel, inverted for WhiteIsZero, cropped to
// `count` pixels from x and scaled to 0-255 (1 bit x 255, 2 bits x 85, 4 bits x 17).
bool unpackRow(Engine& e, DWORD y, int x, int count, uint8_t* dst) {
    SourceParams& s = e.src;
    const TiffImage& m = s.tiff->image();
    const uint8_t* bytes;
    // The caller must keep x + count within the image width, because nothing below checks the
    // row's end.
    if (WORD err = s.tiff->row(y, &bytes)) {
        fail(err);
        return false;
    }
    const int bits = m.bitsPerSample;
    if (bits == 8) {
        std::memcpy(dst, bytes + x, size_t(count));
        if (m.invert)
            for (int i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(255 - dst[i]);
        return true;
    }
    const int maxval = (1 << bits) - 1;
    const int scale = 255 / maxval;
    const int perByte = 8 / bits;
    for (int i = 0; i < count; ++i) {
        const int px = x + i;
        // Pixels are packed from the high bits down. At 2 bits, pixel 5 is the second in byte 1,
        // so the shift is 8 - 2 * 2 = 4.
        const int shift = 8 - bits * (px % perByte + 1);
        int v = (bytes[px / perByte] >> shift) & maxval;
        if (m.invert) v = maxval - v;
        dst[i] = static_cast<uint8_t>(v * scale);
    }
    return true;
}

void sample(Engine& e, DWORD y, const uint8_t* row, int count) {
    const SourceParams& s = e.src;
    const DWORD top = DWORD(s.cropY), h = DWORD(s.cropH);
    // Counts the first eight and last seven rows of the crop, and between them only rows whose
    // number is a multiple of histogramStep. A crop of 1000 rows gives a step of 6.
    if (!(y < top + 8 || y + 8 > top + h || y % e.histogramStep == 0)) return;
    for (int i = 0; i < count; ++i) ++e.histogram.bins[row[i]];
    e.histogram.stale = true;
}

void applyTable(const std::array<uint8_t, 256>& t, uint8_t* row, int count) {
    for (int i = 0; i < count; ++i) row[i] = t[row[i]];
}

// The source's rows of one band into the next stage's ring.
void sourceBand(Engine& e, DWORD y, int bandRows) {
    SourceParams& s = e.src;
    Stage& src = *e.source;
    Stage& next = *src.next;
    // A crop may reach past the right edge of the image, in which case only the pixels that exist
    // are unpacked.
    const int width = std::min<int>(s.cropW, int(s.imageW) - s.cropX);
    const auto* table = src.lookup.get();
    if (s.hFactor == 1 && s.vFactor == 1) {
        for (int r = 0; r < bandRows && ok(); ++r) {
            uint8_t* dst = next.appendRow();
            if (!unpackRow(e, y + DWORD(r), s.cropX, width, dst)) return;
            // Sampling comes before the lookup table, so the histogram describes the tones of the
            // file and not the adjusted ones.
            if (e.histogramWanted) sample(e, y + DWORD(r), dst, width);
            if (table) applyTable(*table, dst, width);
        }
        return;
    }
    // The shifts stand in for division by the factors, so each pair must agree: a factor of 4
    // needs a shift of 2.
    const int outW = width >> s.hShift;
    uint8_t* raw = s.unpacked.data();
    // Only whole groups of vFactor rows yield a result. A band of 5 rows with a factor of 2 gives
    // two rows and leaves the fifth unread.
    for (int r = 0; r + s.vFactor <= bandRows && ok(); r += s.vFactor) {
        for (int v = 0; v < s.vFactor; ++v) {
            const DWORD yy = y + DWORD(r + v);
            if (!unpackRow(e, yy, s.cropX, width, raw)) return;
            if (e.histogramWanted) sample(e, yy, raw, width);
            if (table) applyTable(*table, raw, width);
            uint8_t* red = s.reduceBuf.data() + size_t(v) * size_t(outW + 2);
            for (int x = 0; x < outW; ++x) {
                int sum = 0;
                for (int k = 0; k < s.hFactor; ++k) sum += raw[x * s.hFactor + k];
                // Averages are cut, not rounded, first across and then down: 10 and 11 give 21 >>
                // 1 = 10.
                red[x] = static_cast<uint8_t>(sum >> s.hShift);
            }
        }
        // The row is added only once the whole group has been read, so a failed read leaves no
        // unfilled row in the ring.
        uint8_t* dst = next.appendRow();
        for (int x = 0; x < outW; ++x) {
            int sum = 0;
            for (int v = 0; v < s.vFactor; ++v) sum += s.reduceBuf[size_t(v) * size_t(outW + 2) + size_t(x)];
            dst[x] = static_cast<uint8_t>(sum >> s.vShift);
        }
    }
}

int cellHeight(const Stage& s) {
    if (s.type != kScreenStage || s.screen->factor != 1) return 0;
    return s.screen->cols < 2 ? s.screen->rows : 1;
}

bool cellBased(const Stage& s) { return s.type == kScreenStage && s.screen->factor == 1; }

// Rounds halves up and holds the result within a DWORD, so 299.6 gives 300 and a negative value
// gives 0.
DWORD roundRes(double v) { return static_cast<DWORD>(std::clamp(std::trunc(v + 0.5), 0.0, 4294967295.0)); }

void outputBand(Engine& e, Stage& s) {
    OutputParams& o = e.out;
    // heightLimit can end delivery before the plan's last row. A negative limit counts as 0.
    const DWORD limit = std::min<DWORD>(s.outRows, DWORD(std::max(0, e.heightLimit)));
    const bool packed = s.inBits == 1;
    const int width = s.inWidth;
    const size_t packedBytes = size_t(width + 7) / 8;
    const int rpc = e.out.cbBuffer.empty() ? 0 : static_cast<int>(o.cbBuffer.size() / size_t(o.stride));
    for (int i = 0; i < s.valid && ok(); ++i) {
        if (o.delivered >= limit) break;
        const uint8_t* row = s.ring[size_t(i)];
        if (o.writer) {
            const uint8_t* put = row;
            // Rows that hold a byte per pixel are packed for a 1-bit file. Rows already packed by
            // an earlier stage are written as they are.
            if (o.bits == 1 && !packed) {
                packBits(row, width, o.pack.data());
                put = o.pack.data();
            }
            if (WORD err = o.writer->writeRow(put)) {
                fail(err);
                break;
            }
        }
        if (o.callbackOut && rpc > 0) {
            if (e.bilevelOut || packed) {
                if (packed) std::memcpy(o.pack.data(), row, packedBytes);
                else packBits(row, width, o.pack.data());
                // Two 0xFF bytes after the row's last byte; the packing buffer has room for them.
                o.pack[packedBytes] = 0xFF;
                o.pack[packedBytes + 1] = 0xFF;
                // The stride is at most one byte longer than the packed row, so at most one 0xFF
                // is copied as padding. A width of 17 packs to 3 bytes in a stride of 4.
                std::memcpy(o.cbBuffer.data() + size_t(o.cbFilled) * size_t(o.stride), o.pack.data(), size_t(o.stride));
            } else {
                // Gray rows fill the buffer from its last slot upward, giving a bottom-up image,
                // while bilevel rows above go top-down. deliverRest relies on this difference.
                std::memcpy(o.cbBuffer.data() + size_t(rpc - 1 - o.cbFilled) * size_t(o.stride), row, size_t(width));
            }
            // A full buffer goes to the program at once and is then filled again from the start. A
            // zero return from the callback stops the run.
            if (++o.cbFilled == rpc) {
                o.cbFilled = 0;
                if (!o.callback(static_cast<WORD>(rpc), 1, o.cbBuffer.data(), lib().code)) fail(IPE_STOPPED);
            }
        }
        ++o.delivered;
    }
    // Every row is released, including those beyond the limit, so each band finds the output's
    // ring empty.
    s.keepLast(0);
}

void deliverRest(Engine& e) {
    OutputParams& o = e.out;
    if (!o.callbackOut || o.cbBuffer.empty() || o.cbFilled == 0 || !ok()) return;
    const int rpc = static_cast<int>(o.cbBuffer.size() / size_t(o.stride));
    const bool topDown = e.bilevelOut || e.output->inBits == 1;
    // A part-filled gray buffer has its rows at the end. With room for 8 rows and 3 filled, the
    // data starts at slot 5.
    BYTE* first = o.cbBuffer.data() + (topDown ? 0 : size_t(rpc - o.cbFilled) * size_t(o.stride));
    const int n = o.cbFilled;
    o.cbFilled = 0;
    if (!o.callback(static_cast<WORD>(n), 1, first, lib().code)) fail(IPE_STOPPED);
}

void processStage(Engine& e, Stage& s) {
    switch (s.type) {
    case kConvolveStage: processConvolve(s); break;
    case kDiffuseStage: processDiffuse(s); break;
    case kThresholdStage: processThreshold(s); break;
    case kScreenStage: processScreen(s); break;
    case kResizeStage: processResize(e, s); break;
    default: fail(IPE_STAGETYPE); break;
    }
}

// Writes the rows a stage has just produced, which lie in the next stage's ring from index `from`
// on. Earlier ones were left from previous bands and have already been written.
void sideRows(Stage& s, int from) {
    if (!s.side || !s.side->isOpen()) return;
    for (int i = from; i < s.next->valid && ok(); ++i)
        if (WORD err = s.side->writeRow(s.next->ring[size_t(i)])) fail(err);
}

// Pushes one band through the chain. Each stage reads its own ring and appends to the next
// stage's, until the output is reached, a stage lacks rows or something fails.
void pull(Engine& e, DWORD y, int bandRows) {
    Stage& src = *e.source;
    int before = src.next->valid;
    sourceBand(e, y, bandRows);
    if (!ok()) return;
    sideRows(src, before);
    for (Stage* s = src.next; s && ok(); s = s->next) {
        if (s == e.output) {
            outputBand(e, *s);
            break;
        }
        // With too few rows for its kernel the stage waits. Its rows stay in the ring and the next
        // band adds to them.
        if (s->valid < s->kernelH || s->inWidth < s->kernelW) break;
        before = s->next->valid;
        processStage(e, *s);
        if (!ok()) break;
        // Side files get a stage's rows before its lookup is applied. The source differs, as
        // sourceBand has already applied its table.
        sideRows(*s, before);
        // Only the new rows are mapped. Starting at 0 would put rows kept from earlier bands
        // through the table twice.
        if (s->lookup && s->outBits == 8)
            for (int i = before; i < s->next->valid; ++i) applyTable(*s->lookup, s->next->ring[size_t(i)], s->outWidth);
    }
}

}  // namespace

// ---- Planning -----------------------------------------------------------------------------

void plan(Engine& e, bool sideOutputs) {
    // Works out the band size, then walks the chain once to fix each stage's widths, rows, ring
    // size and offsets, and finally opens the source and the side files. Buffers of an earlier
    // plan are dropped first.
    freeRun(e);
    SourceParams& s = e.src;
    // Rows per band: the chain's context rows, scaled for a resize.
    int rpb;
    if (s.hFactor == 1 && s.vFactor == 1) {
        long ctx = 2;
        int lastCell = 0;
        for (Stage* st = e.source; st; st = st->next) {
            ctx += st->top + st->bottom;
            if (cellBased(*st)) lastCell = cellHeight(*st);
        }
        if (e.cellFactor == 1) ctx += lastCell;
        if (e.resizeRequested && e.resizeH > 0) {
            // Turns context counted in resized rows into source rows. With 4 rows of context, a
            // crop of 1000 and a result of 250, it is 4 * 1001 / 250 + 1 = 17. The loop below then
            // trims it until the band holds at most 8192 pixels or one row.
            ctx = ctx * (s.cropH + 1) / e.resizeH + 1;
            while (ctx > 1 && ctx * s.cropW > 8192) --ctx;
        }
        ctx = std::max(1L, ctx);
        rpb = static_cast<int>(std::max<long>(ctx, s.rowsPerBand));
        if (e.resizePresent && e.resizeH > 0 && double(s.cropH) / e.resizeH < 0.99 && e.cellFactor > 1) rpb = 1;
    } else {
        // With reduction, a band is one group of source rows and so gives one reduced row.
        rpb = s.vFactor;
    }
    if (e.passRows > rpb) rpb = e.passRows;
    rpb = std::max(1, std::min(rpb, s.cropH));
    s.rowsPerBand = rpb;
    if (e.histogramWanted) e.histogram.clear();

    // Sizes reckoned wide enough that margins and enlargements from the program never wrap.
    int64_t curW = s.cropW, curH = s.cropH;
    long delivered = 0, bandIn = rpb;
    Stage* prev = nullptr;
    for (Stage* st = e.source; st && ok(); st = st->next) {
        // Once a stage gives packed 1-bit rows, every stage after it is marked as 1-bit too, down
        // to the output.
        if (prev && prev->outBits == 1) st->inBits = st->outBits = 1;
        if (cellBased(*st)) {
            // The screen works in whole cells, so columns and rows that do not fill one are cut
            // off.
            curW -= curW % st->screen->cols;
            curH -= curH % st->screen->rows;
        }
        st->inWidth = int(curW);
        curW -= int64_t(st->left) + st->right;
        curH -= int64_t(st->top) + st->bottom;
        int factor = 1;
        if (st->type == kResizeStage) {
            curW = st->resize->dstW;
            curH = st->resize->dstH;
        } else if (st->type == kScreenStage && st->screen->factor > 1) {
            factor = st->screen->factor;
            curW *= factor;
            curH *= factor;
        } else if (st->type == kSourceStage) {
            curW = s.cropW >> s.hShift;
            curH = s.cropH >> s.vShift;
        }
        // Bilevel widths are cut to a multiple of 8, so 1003 becomes 1000. The double remainder
        // keeps this right when margins have made the width negative: -3 becomes -8.
        if ((st->type == kDiffuseStage && st->diffuse->levels <= 2) || st->type == kThresholdStage ||
            (st->type == kScreenStage && st->screen->factor == 1))
            curW -= ((curW % 8) + 8) % 8;
        else if (st->type == kScreenStage && factor == 2) curW -= curW % 4;
        else if (st->type == kScreenStage && factor == 4) curW -= curW % 2;
        // A result's width and rows are words: wider or longer plans (enlarging screens or a
        // resize on top of each other) are refused before any row is allocated.
        if (curW > 0xFFFF || curH > 0xFFFF || curW < -0xFFFF || curH < -0xFFFF) {
            fail(IPE_PLAN);
            break;
        }
        st->outWidth = int(curW);
        st->outRows = DWORD(std::max<int64_t>(0, curH));
        // The rows a stage must hold over from one band to the next come on top of the band itself
        // when the ring is sized.
        int carry = st->top + st->bottom;
        if (st->type == kResizeStage) carry = st->resize->rowsWindow;
        else if (cellBased(*st)) carry = st->screen->rows - 1;
        st->carried = carry;
        if (st != e.source) {
            st->ringSize = static_cast<int>(std::min<long>(std::max(delivered, bandIn + carry), 65535));
            st->rowSize = size_t(std::max(0, st->inWidth)) + kRowSpare;
            st->freeRing();
            st->ring.reserve(size_t(st->ringSize));
        }
        // Offsets add up along the chain, so each stage knows how far the margins before it, and
        // its own, have moved its first pixel.
        st->xOffset = (prev ? prev->xOffset : 0) + st->left;
        st->yOffset = (prev ? prev->yOffset : 0) + st->top;
        if (st->type == kDiffuseStage) initDiffuse(e, *st);
        else if (st->type == kScreenStage) initScreen(*st);
        else if (st->type == kResizeStage) {
            ResizeParams& r = *st->resize;
            // A crop given after the resize can narrow its rows below the width it was set up for.
            r.rowW = std::max(1, std::min(r.srcW, st->inWidth));
            r.rowsDone = 0;
            r.acc = 0;
            r.skipped = 0;
        }
        if (st == e.source) {
            delivered = bandIn / s.vFactor;
            bandIn = bandIn / s.vFactor;
        } else if (st->type == kResizeStage) {
            // Estimates the rows passed on per band with a few to spare: 10 rows at a scale of 0.5
            // give 8. The cap at a million is applied before the conversion to long.
            delivered = static_cast<long>(std::min(1e6, st->resize->scale * double(delivered) + 3));
            bandIn = static_cast<long>(std::min(1e6, st->resize->scale * double(bandIn) + 1.5));
        } else if (factor > 1) {
            delivered = bandIn = long(factor) * st->ringSize;
        } else {
            delivered = bandIn = st->ringSize;
        }
        prev = st;
    }
    if (!ok()) {
        fail(IPE_PLAN);
        return;
    }
    // The source: its position, its file, its buffers.
    s.curRow = DWORD(s.cropY);
    if (!e.sourceOpen) {
        if (openSource(e)) {
            fail(IPE_READ);
            fail(IPE_PLAN);
            return;
        }
    }
    e.histogramStep = DWORD(s.cropH / 200 + 1);
    // This must follow the open, since openSource sets imageW.
    s.unpacked.assign(size_t(s.imageW) + 32, 0);
    if (s.hFactor > 1 || s.vFactor > 1)
        s.reduceBuf.assign(size_t(((s.cropW >> s.hShift) + 2) << s.vShift), 0);
    if (sideOutputs) {
        for (Stage* st = e.source; st && ok(); st = st->next) {
            // The output has no following ring to take rows from, so it never gets a side file.
            if (st->sideName.empty() || st == e.output) continue;
            const DWORD w = DWORD(std::max(1, st->outWidth));
            const DWORD rows = st->outRows;
            // Strips hold about 8192 bytes: 8 rows at a width of 1000, and one row when a single
            // row is longer than that.
            const DWORD rps = std::max<DWORD>(1, std::min<DWORD>(8192 / w, rows));
            st->side = std::make_unique<TiffWriter>();
            if (WORD err = st->side->open(st->sideName, w, rows, rps, roundRes(e.out.xRes), roundRes(e.out.yRes),
                                          2, 8, 1, 1))
                fail(err);
        }
    }
    if (!ok()) {
        fail(IPE_PLAN);
        return;
    }
    e.prepared = true;
}

// ---- Run ----------------------------------------------------------------------------------

void run(Engine& e) {
    OutputParams& o = e.out;
    Stage& out = *e.output;
    const int width = out.inWidth;
    o.delivered = 0;
    o.cbFilled = 0;
    o.pack.assign(size_t(width + 7) / 8 + 2, 0);
    const bool bilevel = e.bilevelOut || out.inBits == 1;
    o.width = width;
    o.rows = static_cast<int>(std::min<DWORD>(out.outRows, DWORD(std::max(0, e.heightLimit))));
    // Callback rows are padded to 16 bits when bilevel and to 32 bits when gray. A width of 17
    // gives 4 bytes bilevel and 20 gray.
    if (o.callbackOut) o.stride = bilevel ? (width + 15) / 16 * 2 : (width + 3) / 4 * 4;
    if (o.tiffOut) {
        o.bits = bilevel ? 1 : 8;
        const DWORD rowBytes = DWORD(std::max(1, o.bits == 1 ? (width + 7) / 8 : width));
        const DWORD rows = DWORD(std::max(0, o.rows));
        const DWORD rps = o.tiffRowsPerStrip >= 1 ? DWORD(o.tiffRowsPerStrip)
                                                  : std::max<DWORD>(1, std::min<DWORD>(8192 / rowBytes, rows));
        o.writer = std::make_unique<TiffWriter>();
        if (WORD err = o.writer->open(o.tiffName, DWORD(width), rows, rps, roundRes(o.xRes), roundRes(o.yRes), 2,
                                      o.bits, e.tiffCompression, e.tiffPredictor))
            fail(err);
    }
    SourceParams& s = e.src;
    // A crop reaching below the image ends at the image's last row, and the last band may be
    // shorter than the others.
    const DWORD end = std::min<DWORD>(DWORD(s.cropY + s.cropH), s.imageH);
    for (DWORD y = DWORD(s.cropY); y < end && ok(); y += DWORD(s.rowsPerBand)) {
        const int band = static_cast<int>(std::min<DWORD>(DWORD(s.rowsPerBand), end - y));
        pull(e, y, band);
        s.curRow = y + DWORD(band);
    }
    // A finished histogram clears the request, so later runs do not sample again. After a failure
    // the request stays set.
    if (e.histogramWanted && ok()) {
        e.histogram.finalise();
        e.histogramWanted = false;
    }
    // This comes before freeRun because a callback that stops here must count as a failure when
    // freeRun finishes the output file.
    deliverRest(e);
    freeRun(e);
    // plan treats rowsPerBand as a lower bound and stores its result there, so without this reset
    // the next plan could not choose a smaller band.
    s.rowsPerBand = 4;
}

void freeRun(Engine& e) {
    // Read once at the start, so that trouble finishing one side file does not mark the other side
    // files as failed. The output file below does take such trouble into account.
    const bool good = ok();
    for (auto& st : e.stages) {
        st->freeRing();
        if (st->side) {
            if (WORD err = st->side->finish(good)) fail(err);
            st->side.reset();
        }
        // Only the working tables go. The stage's parameters stay, so plan can prepare the same
        // chain again.
        if (st->diffuse) {
            st->diffuse->weights.clear();
            st->diffuse->err[0].clear();
            st->diffuse->err[1].clear();
        }
        if (st->screen) st->screen->pattern.clear();
        if (st->resize) st->resize->work.clear();
    }
    OutputParams& o = e.out;
    if (o.writer) {
        if (WORD err = o.writer->finish(good && ok())) fail(err);
        o.writer.reset();
    }
    o.pack.clear();
    e.src.unpacked.clear();
    e.src.reduceBuf.clear();
    e.prepared = false;
}

}  // namespace ivr
