// The text view's buffer of one or two segments over a file, its line table and the
// mapping between file positions and the scroll bar.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "win/windows.h"

namespace qvview {

// Where the bytes come from: Read(pos, out, n) gives the bytes read (0 on failure).
struct TextSource {
    virtual ~TextSource() = default;
    virtual DWORD Read(DWORD pos, uint8_t* out, DWORD n) = 0;
};

constexpr DWORD kMaxBuffer = 8192;
constexpr DWORD kBufferUnit = 1024;
constexpr WORD kMaxRange = 0x7FF0;
constexpr DWORD kLargeFile = 0x20000;
constexpr int kMaxColumns = 200;

struct Segment {
    WORD start = 0, end = 0;           // its data in the buffer
    DWORD fileStart = 0, fileEnd = 0;  // file positions of its first byte and after its last
    WORD next = 0xFFFF, prev = 0xFFFF;
};

class TextCore {
public:
    TextCore();
    // Shows `size` bytes of `source` (null: the bytes already in memory, `size` of them). True
    // when the whole text was read into the buffer (the source is then no longer needed).
    bool Open(TextSource* source, DWORD size);
    // Text held in memory alone (the whole file, or nothing).
    void SetText(const uint8_t* bytes, DWORD size);

    // Layout: rows shown and columns of the wrap; both at least 1, columns at most 200.
    void SetLayout(int rows, int columns);
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

    // Moves; each answers the lines moved.
    int Forward(int lines);
    int Back(int lines);
    void Home();
    void End();
    void Thumb(WORD t);
    // Rebuilds the table from the first shown line.
    void Rebuild();

    WORD Range() const { return range_; }
    WORD Position() const;
    // The shown lines: starts of rows 0..Shown()-1, LineStart(Shown()) where the next begins.
    int Shown() const { return count_; }
    DWORD LineStart(int k) const { return lines_[k]; }
    DWORD Size() const { return size_; }
    // The characters of shown line k without its trailing CR and LF (at most `max`), each tab
    // as the spaces up to the next stop (every kTabStop columns).
    std::vector<char> LineText(int k, size_t max = 512);
    static constexpr int kTabStop = 8;

    // The line start after `p` and the last line start before `p`.
    DWORD NextLine(DWORD p);
    DWORD PrevLine(DWORD p);

    DWORD BufferSize() const { return static_cast<DWORD>(buffer_.size()); }
    WORD SegmentSize() const { return segSize_; }
    int Segments() const { return segments_; }
    const Segment& Seg(int i) const { return seg_[i]; }
    WORD Oldest() const { return oldest_; }
    WORD Newest() const { return newest_; }
    // Bytes asked of the source so far.
    DWORD SourceReads() const { return reads_; }

private:
    int At(DWORD pos);
    int Find(DWORD pos) const;
    void LoadInto(WORD s, DWORD pos);
    void LoadNext();
    void LoadPrev();
    void ReloadAround(DWORD pos);
    void ResetRange();
    void BuildFrom(DWORD first);
    void Remember(DWORD start) { known_.insert(start); }

    TextSource* source_ = nullptr;
    DWORD size_ = 0;
    std::vector<uint8_t> buffer_;
    WORD segSize_ = kBufferUnit;
    int segments_ = 1;
    Segment seg_[2];
    WORD oldest_ = 0, newest_ = 0;
    int rows_ = 1, columns_ = 1;
    std::vector<DWORD> lines_;
    int count_ = 0;
    WORD range_ = 0;
    // Line starts found under the current columns, kept so that moving back never has to
    // seek a line's start from far behind again.
    std::set<DWORD> known_;
    DWORD reads_ = 0;
};

}  // namespace qvview
