/*
 * Checks a fax page header and reads the page's rows in order, remembering where each band of 12
 * rows starts. RowReader::Open sizes a Queue for those positions, Next fills it as rows are first
 * read, and SeekBand uses it to jump back or reads forward to extend it. Next and SeekBand share
 * the row counter, the furthest counted position and the pending copy of a doubled row, so a
 * change to one must respect the other.
 */
#include "faxcore.h"

#include <cstring>

#include "bytes/le.h"
#include "qvcommon/qvutil_import.h"

namespace qvfax {

using qvcommon::QvReportError;

namespace {
constexpr const char* kQueue = "queue";

void noMemory() {
    if (auto box = qvcommon::QvUtil<UTILMESSAGEBOXPROC>(QVUTIL_MESSAGEBOX)) box(nullptr, 400, 611, 0, 2, 0, 0, 0, 0);
}
}  // namespace

Queue::~Queue() { Free(); }

void Queue::Free() {
    if (h_) GlobalFree(h_);
    h_ = nullptr;
}

bool Queue::Create(DWORD count) {
    Free();
    // The limit is (64000 - 4) / 4 = 15999 elements; testing it first also keeps 4 + count * 4
    // from overflowing.
    if (count > (kMaxBytes - 4) / 4) {
        noMemory();
        return false;
    }
    h_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4 + count * 4);
    if (!h_) {
        noMemory();
        return false;
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(h_));
    le::put32(p, count);
    GlobalUnlock(h_);
    return true;
}

bool Queue::Grow(DWORD count) {
    if (!h_) return Create(count);
    if (count <= Count()) return true;
    if (count > (kMaxBytes - 4) / 4) {
        noMemory();
        return false;
    }
    // Added elements start at zero. On failure the old block and its count remain valid, so h_ is
    // replaced only afterwards.
    HGLOBAL n = GlobalReAlloc(h_, 4 + count * 4, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!n) {
        noMemory();
        return false;
    }
    h_ = n;
    auto* p = static_cast<uint8_t*>(GlobalLock(h_));
    le::put32(p, count);
    GlobalUnlock(h_);
    return true;
}

DWORD Queue::Count() const {
    if (!h_) return 0;
    auto* p = static_cast<const uint8_t*>(GlobalLock(h_));
    DWORD n = p ? le::get32(p) : 0;
    GlobalUnlock(h_);
    return n;
}

long Queue::Get(DWORD i, DWORD* out) const {
    if (i >= Count()) {
        QvReportError(kQueue, __LINE__, QVERR_FAILURE);
        return -2;
    }
    auto* p = static_cast<const uint8_t*>(GlobalLock(h_));
    *out = le::get32(p + 4 + i * 4);
    GlobalUnlock(h_);
    return 0;
}

long Queue::Set(DWORD i, DWORD value) {
    if (i >= Count()) {
        QvReportError(kQueue, __LINE__, QVERR_FAILURE);
        return -2;
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(h_));
    le::put32(p + 4 + i * 4, value);
    GlobalUnlock(h_);
    return 0;
}

std::optional<PageHeader> CheckHeader(const uint8_t header[kHeaderSize]) {
    PageHeader h{le::get16(header + 4), le::get16(header + 6), le::get16(header + 8), le::get16(header + 10),
                 le::get16(header + 66), 0, 0};
    if (h.right < h.left || h.bottom < h.top) return std::nullopt;
    // Both bounds are inclusive: left 0 and right 1727 make a width of 1728.
    h.width = DWORD(h.right) - h.left + 1;
    h.storedRows = DWORD(h.bottom) - h.top + 1;
    if (h.storedRows <= 11 || h.bytesPerRow == 0) return std::nullopt;
    // The effective limit is 5461 bytes: 5461 * 3 = 16383 passes, while 5462 * 3 = 16386 reaches
    // 0x4000.
    if (h.bytesPerRow >= 21846 || DWORD(h.bytesPerRow) * 3 >= 0x4000) return std::nullopt;
    if (h.width > DWORD(h.bytesPerRow) * 8) return std::nullopt;
    return h;
}

bool RowReader::Open(const Engine& e, DWORD item, const PageHeader& h, WORD lineDoubling) {
    e_ = e;
    item_ = item;
    h_ = h;
    doubling_ = lineDoubling ? 1 : 0;
    rows_ = h.storedRows * (1 + doubling_);
    counter_ = last_ = 0;
    copyPending_ = false;
    previous_.assign(h.bytesPerRow, 0);
    // 1100 rows need bands 0 to 91, and 1100 / 12 + 1 = 92 slots.
    return index_.Create(rows_ / kBand + 1);
}

bool RowReader::Next(uint8_t* out) {
    // After a seek back the position is not beyond last_, so rows already counted can be read
    // again although counter_ has reached rows_.
    if (!copyPending_ && counter_ >= rows_ && e_.tell(item_) > last_) return false;  // the page's rows end
    if (copyPending_) {
        copyPending_ = false;
        memcpy(out, previous_.data(), previous_.size());
        return true;
    }
    DWORD pos = e_.tell(item_);
    if (pos > last_) {
        // Only a row met for the first time is counted. With doubling the counter moves by 2 and
        // still hits each multiple of 12, so band 1 starts at the seventh stored row.
        if (counter_ % kBand == 0) index_.Set(counter_ / kBand, pos);
        counter_ += 1 + doubling_;
        last_ = pos;
    }
    DWORD n = e_.read(item_, ME_READ_ROW, h_.bytesPerRow, out);
    if (n == 0) return false;
    // A short row is filled up with 0xFF, the value drawRows uses for blank rows.
    if (n < h_.bytesPerRow) memset(out + n, 0xFF, h_.bytesPerRow - n);
    if (doubling_) {
        memcpy(previous_.data(), out, previous_.size());
        copyPending_ = true;
    }
    return true;
}

bool RowReader::SeekBand(DWORD band) {
    if (band * kBand >= rows_) return false;
    copyPending_ = false;
    // Rounded up: a counter of 12 knows band 0 only, 13 knows bands 0 and 1.
    DWORD known = (counter_ + kBand - 1) / kBand;  // bands whose first row was counted
    if (band >= known) {
        if (known) {
            DWORD pos = 0;
            index_.Get(known - 1, &pos);
            e_.seek(item_, pos);
        }
        auto begin = qvcommon::QvUtil<UTILBUSYPROC>(QVUTIL_BEGINBUSY);
        auto end = qvcommon::QvUtil<UTILBUSYPROC>(QVUTIL_ENDBUSY);
        if (begin) begin();
        std::vector<uint8_t> row(h_.bytesPerRow);
        // Reads until the band's first row is counted, which makes Next record its position; for
        // band 3 the counter must pass 36. Rows reread from the last known band do not count
        // again.
        while (counter_ <= band * kBand && Next(row.data())) {
        }
        if (end) end();
        // The loop has read one row into the band. Its pending copy must go, or Next would return
        // it before the row sought below.
        copyPending_ = false;
        if (counter_ <= band * kBand) return false;
    }
    DWORD pos = 0;
    if (index_.Get(band, &pos) != 0) return false;
    e_.seek(item_, pos);
    return true;
}

}  // namespace qvfax
