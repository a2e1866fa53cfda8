/*
 * Splits text into screen lines and scrolls over them, storing file positions instead of the lines
 * themselves. Text sits whole in one segment, or two linked segments slide over a larger file; At
 * loads what is needed, so line code can ask for positions without regard to the buffer. lines_[0]
 * is the top line and lines_[count_] the position after the last shown one. known_ collects line
 * starts already met, which shortens the search backwards and holds for one column width only.
 */
#include "textcore.h"

#include <algorithm>
#include <cstring>

namespace qvview {

namespace {
constexpr WORD kNone = 0xFFFF;
bool isBreak(int c) { return c == '\r' || c == '\n'; }
}  // namespace

TextCore::TextCore() : buffer_(kBufferUnit), lines_(2, 0) {
    seg_[0] = Segment{0, 0, 0, 0, kNone, kNone};
}

// The bytes are copied into one segment. With source_ null, LoadNext, LoadPrev and ReloadAround
// return at once, so nothing tries to read a file.
void TextCore::SetText(const uint8_t* bytes, DWORD size) {
    source_ = nullptr;
    size_ = size;
    DWORD n = std::max<DWORD>(kBufferUnit, (size + kBufferUnit - 1) / kBufferUnit * kBufferUnit);
    buffer_.assign(n, 0);
    if (size) memcpy(buffer_.data(), bytes, size);
    segments_ = 1;
    segSize_ = static_cast<WORD>(std::min<DWORD>(n, 0xFFFF));
    seg_[0] = Segment{0, static_cast<WORD>(size), 0, size, kNone, kNone};
    oldest_ = newest_ = 0;
    known_.clear();
    BuildFrom(0);
    ResetRange();
}

// Returns true if the whole file fits the buffer; the source is then dropped and not read again.
// On false it must stay valid, because scrolling reads through it.
bool TextCore::Open(TextSource* source, DWORD size) {
    source_ = source;
    size_ = size;
    DWORD n = size <= kMaxBuffer ? std::max<DWORD>(kBufferUnit, (size + kBufferUnit - 1) / kBufferUnit * kBufferUnit)
                                 : kMaxBuffer;
    // The buffer only grows here, so a small file may reuse a larger one.
    if (n > buffer_.size()) buffer_.assign(n, 0);
    known_.clear();
    bool whole = size <= buffer_.size();
    if (whole) {
        segments_ = 1;
        segSize_ = static_cast<WORD>(buffer_.size());
        seg_[0] = Segment{0, 0, 0, 0, kNone, kNone};
        oldest_ = newest_ = 0;
        LoadInto(0, 0);
        source_ = nullptr;
    } else {
        segments_ = 2;
        segSize_ = static_cast<WORD>(buffer_.size() / 2);
        seg_[0] = Segment{0, 0, 0, 0, 1, kNone};
        seg_[1] = Segment{segSize_, segSize_, 0, 0, kNone, 0};
        oldest_ = 0;
        newest_ = 1;
        LoadInto(0, 0);
        // Must follow the first load, whose end is where this half starts.
        LoadInto(1, seg_[0].fileEnd);
    }
    BuildFrom(0);
    ResetRange();
    return whole;
}

void TextCore::SetLayout(int rows, int columns) {
    rows = std::max(rows, 1);
    columns = std::clamp(columns, 1, kMaxColumns);
    // Other widths wrap elsewhere, so the remembered starts are void; a change of height keeps
    // them.
    if (columns != columns_) known_.clear();
    rows_ = rows;
    columns_ = columns;
    // One entry more than rows, for the position after the last line. All positions are back at 0
    // and no line counts as shown until a build follows.
    lines_.assign(rows_ + 1, 0);
    count_ = 0;
}

// ---- The buffer -------------------------------------------------------------------------------

void TextCore::LoadInto(WORD s, DWORD pos) {
    Segment& g = seg_[s];
    g.start = static_cast<WORD>(s * segSize_);
    DWORD want = segments_ == 1 ? static_cast<DWORD>(buffer_.size()) : segSize_;
    DWORD n = 0;
    if (source_ && pos < size_) {
        want = std::min(want, size_ - pos);
        reads_ += want;
        n = source_->Read(pos, buffer_.data() + g.start, want);
        n = std::min(n, want);
    } else if (!source_ && segments_ == 1) {
        // Text held in memory needs no read; only the bounds are set again.
        n = std::min<DWORD>(size_, static_cast<DWORD>(buffer_.size()));  // kept in memory
        pos = 0;
    }
    g.end = static_cast<WORD>(g.start + n);
    g.fileStart = pos;
    // Uses the count really read, so after a short read Find does not claim bytes that are not
    // there.
    g.fileEnd = pos + n;
}

void TextCore::LoadNext() {
    if (!source_ || segments_ < 2) return;
    DWORD at = seg_[newest_].fileEnd;
    // The older half is overwritten and becomes the newer one. With 4096-byte halves at 0 and
    // 4096, the first is refilled from 8192 and the window covers 4096 to 12288.
    WORD s = oldest_;
    LoadInto(s, at);
    seg_[s].prev = newest_;
    seg_[s].next = kNone;
    seg_[newest_].next = s;
    seg_[newest_].prev = kNone;
    oldest_ = newest_;
    newest_ = s;
}

void TextCore::LoadPrev() {
    if (!source_ || segments_ < 2) return;
    DWORD start = seg_[oldest_].fileStart;
    // Stops at the start of the file instead of wrapping below zero.
    DWORD at = start > segSize_ ? start - segSize_ : 0;
    WORD s = newest_;
    LoadInto(s, at);
    seg_[s].next = oldest_;
    seg_[s].prev = kNone;
    seg_[oldest_].prev = s;
    seg_[oldest_].next = kNone;
    newest_ = oldest_;
    oldest_ = s;
}

void TextCore::ReloadAround(DWORD pos) {
    if (!source_ || segments_ < 2) return;
    DWORD start;
    if (pos == 0) {
        // The start of the file is already loaded, so no read is needed.
        if (seg_[oldest_].fileStart == 0 && seg_[oldest_].fileEnd > 0) return;
        start = 0;
    } else if (pos >= size_) {
        if (seg_[newest_].fileEnd == size_) return;
        // Puts the file's last segment in the second half. For 10000 bytes and segments of 4096,
        // last is 8192 and start 4096.
        DWORD last = (size_ - 1) / segSize_ * segSize_;
        start = last >= segSize_ ? last - segSize_ : 0;
    } else {
        long s = static_cast<long>(pos / segSize_) - segments_ / 2 - (pos % segSize_ == 0 ? 1 : 0);
        start = static_cast<DWORD>(std::max(s, 0L)) * segSize_;
    }
    oldest_ = 0;
    newest_ = 1;
    LoadInto(0, start);
    LoadInto(1, seg_[0].fileEnd);
    seg_[0].next = 1;
    seg_[0].prev = kNone;
    seg_[1].prev = 0;
    seg_[1].next = kNone;
}

int TextCore::Find(DWORD pos) const {
    // Each range excludes its end, so an empty segment matches nothing.
    for (int i = 0; i < segments_; ++i)
        if (pos >= seg_[i].fileStart && pos < seg_[i].fileEnd) return buffer_[seg_[i].start + (pos - seg_[i].fileStart)];
    return -1;
}

// Returns the byte, or -1 beyond the text or if it could not be loaded. A position within one
// segment of the window slides it by one; a farther one reloads both. With halves covering 0 to
// 8192, 9000 slides and 20000 reloads.
int TextCore::At(DWORD pos) {
    if (pos >= size_) return -1;
    int c = Find(pos);
    if (c >= 0 || segments_ < 2) return c;
    const Segment& n = seg_[newest_];
    const Segment& o = seg_[oldest_];
    if (pos >= n.fileEnd && pos - n.fileEnd < segSize_) LoadNext();
    else if (pos < o.fileStart && o.fileStart - pos <= segSize_) LoadPrev();
    else ReloadAround(pos);
    c = Find(pos);
    if (c < 0) {
        ReloadAround(pos);
        c = Find(pos);
    }
    return c;
}

// ---- Lines ------------------------------------------------------------------------------------

DWORD TextCore::NextLine(DWORD p) {
    int col = 0;
    DWORD blank = 0;
    bool haveBlank = false;
    for (DWORD q = p; q < size_; ++q) {
        int c = At(q);
        if (c < 0) return size_;  // a failed read: nothing more is shown
        // A lone CR ends the line too, but that shows only at the next character, since CR LF must
        // stay one break.
        if (q > p && At(q - 1) == '\r' && c != '\n') return q;
        if (c == '\n') return q + 1;
        if (c == '\r') continue;
        // Blanks past the edge stay on the line; any other character there wraps it after the last
        // blank. At 10 columns "hello world" breaks at 6, before "world"; a word without a blank
        // before it breaks at the edge.
        if (col >= columns_ && c != ' ' && c != '\t') return haveBlank ? blank : q;
        if ((c == ' ' || c == '\t') && col < columns_) {
            blank = q + 1;
            haveBlank = true;
        }
        // A tab moves on to the next multiple of kTabStop, a full step if it stands on one.
        col = c == '\t' ? (col / kTabStop + 1) * kTabStop : col + 1;
    }
    return size_;
}

// Wrapping can only be worked out forwards, so this goes back to a line break or known start and
// walks forward to the last line start before p. For "hello world" at 10 columns, p = 11 goes back
// to 0 and returns 6.
DWORD TextCore::PrevLine(DWORD p) {
    if (p == 0) return 0;
    if (p > size_) p = size_;
    DWORD q = p;
    int c = At(q - 1);
    // Steps over the break that ends the previous line; otherwise the backward scan would stop at
    // once.
    if (c == '\n') {
        --q;
        if (q > 0 && At(q - 1) == '\r') --q;
    } else if (c == '\r') {
        --q;
    }
    auto it = known_.lower_bound(p);
    // The nearest remembered start strictly below p.
    DWORD floor = it == known_.begin() ? 0 : *std::prev(it);
    while (q > floor && !isBreak(At(q - 1))) --q;
    DWORD s = std::max(q, floor);
    for (;;) {
        DWORD n = NextLine(s);
        // The second test ends the loop if NextLine makes no progress.
        if (n >= p || n <= s) break;
        Remember(n);
        s = n;
    }
    Remember(s);
    return s;
}

void TextCore::BuildFrom(DWORD first) {
    lines_[0] = first;
    count_ = 0;
    for (int k = 0; k < rows_; ++k) {
        if (lines_[k] >= size_) break;
        lines_[k + 1] = NextLine(lines_[k]);
        Remember(lines_[k + 1]);
        count_ = k + 1;
    }
    // Unused rows repeat the end position and so are empty.
    for (int k = count_ + 1; k <= rows_; ++k) lines_[k] = lines_[count_];
}

void TextCore::Rebuild() { BuildFrom(lines_[0]); }

void TextCore::ResetRange() {
    BuildFrom(0);
    // Range 0 means that everything fits and there is nothing to scroll.
    range_ = lines_[count_] >= size_ ? 0 : static_cast<WORD>(std::min<DWORD>(size_, kMaxRange));
}

WORD TextCore::Position() const {
    DWORD first = lines_[0];
    if (first == 0 || range_ == 0) return 0;
    // Once the end is visible the thumb sits at the bottom, though the first line is still short
    // of size_.
    if (lines_[count_] >= size_) return range_;
    // The divisor is larger than size_ / range_, so the result stays below range_.
    if (first > kLargeFile) return static_cast<WORD>(first / ((range_ + size_) / range_));
    return static_cast<WORD>(static_cast<uint64_t>(first) * range_ / size_);
}

int TextCore::Forward(int lines) {
    int moved = 0;
    while (moved < lines && count_ > 0 && lines_[count_] < size_) {
        // Text left below means that all rows are filled, so the positions move up and only the
        // new bottom one is worked out.
        std::copy(lines_.begin() + 1, lines_.end(), lines_.begin());
        lines_[count_] = NextLine(lines_[count_ - 1]);
        Remember(lines_[count_]);
        ++moved;
    }
    return moved;
}

int TextCore::Back(int lines) {
    int moved = 0;
    while (moved < lines && lines_[0] > 0) {
        DWORD p = PrevLine(lines_[0]);
        std::copy_backward(lines_.begin(), lines_.end() - 1, lines_.end());
        lines_[0] = p;
        ++moved;
    }
    // The loop leaves count_ alone, and it can be too low if the screen was not full before, so
    // the lines are built anew.
    if (moved) Rebuild();
    return moved;
}

void TextCore::Home() {
    ReloadAround(0);
    BuildFrom(0);
}

void TextCore::End() {
    ReloadAround(size_);
    DWORD first = size_;
    // Walks back one screen from the end, or fewer lines if the top comes first.
    for (int k = 0; k < rows_ && first > 0; ++k) first = PrevLine(first);
    BuildFrom(first);
}

void TextCore::Thumb(WORD t) {
    if (range_ == 0) return;
    if (t >= range_) {
        End();
        return;
    }
    DWORD pos = size_ >= kLargeFile ? size_ / range_ * t : static_cast<DWORD>(static_cast<uint64_t>(t) * size_ / range_);
    // A target already on the screen needs no reload; scrolling forward brings its line to the
    // top.
    if (pos >= lines_[0] && pos < lines_[count_]) {
        int k = 0;
        while (k + 1 < count_ && lines_[k + 1] <= pos) ++k;
        Forward(k);
        return;
    }
    ReloadAround(pos);
    // PrevLine looks strictly before its argument, so pos + 1 finds the line holding pos even if
    // pos is its first byte.
    BuildFrom(pos >= size_ ? PrevLine(size_) : PrevLine(pos + 1));
}

std::vector<char> TextCore::LineText(int k, size_t max) {
    std::vector<char> out;
    if (k < 0 || k >= count_) return out;
    DWORD a = lines_[k], b = lines_[k + 1];
    for (DWORD p = a; p < b && out.size() < max; ++p) {
        int c = At(p);
        if (c < 0) break;
        // The length so far is the column, so tabs become blanks up to the same stops that
        // NextLine counts, cut off at max.
        if (c == '\t') out.resize(std::min(max, (out.size() / kTabStop + 1) * kTabStop), ' ');
        else out.push_back(static_cast<char>(c));
    }
    while (!out.empty() && isBreak(out.back())) out.pop_back();
    return out;
}

}  // namespace qvview
