// The text view's buffer, line table and scroll mapping, driven directly over files held in
// memory, against a wrapper of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "textcore.h"

using qvview::TextCore;

namespace {

struct MemorySource : qvview::TextSource {
    std::string bytes;
    DWORD reads = 0;
    DWORD Read(DWORD pos, uint8_t* out, DWORD n) override {
        ++reads;
        if (pos >= bytes.size()) return 0;
        n = std::min<DWORD>(n, static_cast<DWORD>(bytes.size() - pos));
        memcpy(out, bytes.data() + pos, n);
        return n;
    }
};

// Every line start of `s` under `columns`, written from the wrap rule without the view's
// code: a line ends after LF, before a character that follows a CR and is not LF, and when
// a character that is not a blank would be column `columns + 1`: after the last blank
// within the width, else there.
std::vector<size_t> referenceStarts(const std::string& s, int columns) {
    std::vector<size_t> starts{0};
    size_t p = 0;
    while (p < s.size()) {
        size_t end = s.size(), lastBlank = 0;
        int col = 0;
        for (size_t q = p; q < s.size(); ++q) {
            char c = s[q];
            if (q > p && s[q - 1] == '\r' && c != '\n') { end = q; break; }
            if (c == '\n') { end = q + 1; break; }
            if (c == '\r') continue;
            if (col >= columns && c != ' ') { end = lastBlank ? lastBlank : q; break; }
            if (c == ' ' && col < columns) lastBlank = q + 1;
            ++col;
        }
        if (end < s.size()) starts.push_back(end);
        p = end;
    }
    return starts;
}

std::string randomText(std::mt19937& rng, size_t size) {
    static const char* pieces[] = {"\r", "\n", "\r\n", " ", "  ", "word", "x", "longerword", "\r\r\n", "\n\n"};
    std::string s;
    std::uniform_int_distribution<int> pick(0, 9), runs(0, 60);
    while (s.size() < size) {
        int k = pick(rng);
        if (k == 6) s.append(runs(rng) * 5, 'y');  // long runs without blanks
        else s += pieces[k];
    }
    s.resize(size);
    return s;
}

void expectShown(TextCore& core, const std::vector<size_t>& starts, const std::string& what) {
    auto at = std::find(starts.begin(), starts.end(), core.LineStart(0));
    ASSERT_NE(at, starts.end()) << what << ": first line " << core.LineStart(0) << " is no line start";
    size_t i = at - starts.begin();
    int expectShown = static_cast<int>(std::min<size_t>(core.Rows(), starts.size() - i));
    if (core.Size() == 0) expectShown = 0;
    ASSERT_EQ(core.Shown(), expectShown) << what;
    for (int k = 0; k < core.Shown(); ++k) ASSERT_EQ(core.LineStart(k), starts[i + k]) << what << " row " << k;
    DWORD next = i + core.Shown() < starts.size() ? starts[i + core.Shown()] : core.Size();
    ASSERT_EQ(core.LineStart(core.Shown()), next) << what;
}

TEST(ViewCore, BufferSizesAndSegments) {
    MemorySource small;
    small.bytes.assign(5000, 'a');
    TextCore a;
    a.SetLayout(10, 80);
    EXPECT_TRUE(a.Open(&small, 5000));  // read whole: the file is no longer needed
    EXPECT_EQ(a.BufferSize(), 5120u);
    EXPECT_EQ(a.Segments(), 1);
    EXPECT_EQ(small.reads, 1u);

    MemorySource big;
    big.bytes.assign(100000, 'b');
    TextCore b;
    b.SetLayout(10, 80);
    EXPECT_FALSE(b.Open(&big, 100000));
    EXPECT_EQ(b.BufferSize(), 8192u);
    EXPECT_EQ(b.Segments(), 2);
    EXPECT_EQ(b.SegmentSize(), 4096);
    EXPECT_EQ(b.Seg(b.Oldest()).fileStart, 0u);
    EXPECT_EQ(b.Seg(b.Newest()).fileStart, 4096u);
    EXPECT_EQ(b.Range(), 0x7FF0);
    EXPECT_EQ(b.Position(), 0);

    // A file that fits in the window has no range; an empty one shows nothing.
    MemorySource fits;
    fits.bytes = "one\r\ntwo\r\nthree";
    TextCore c;
    c.SetLayout(10, 80);
    c.Open(&fits, static_cast<DWORD>(fits.bytes.size()));
    EXPECT_EQ(c.Range(), 0);
    EXPECT_EQ(c.Shown(), 3);
    MemorySource empty;
    TextCore d;
    d.SetLayout(10, 80);
    d.Open(&empty, 0);
    EXPECT_EQ(d.Shown(), 0);
    EXPECT_EQ(d.Range(), 0);
    EXPECT_EQ(d.BufferSize(), 1024u);
}

TEST(ViewCore, WrapRule) {
    struct Case {
        std::string text;
        int columns;
        std::vector<DWORD> starts;
    } cases[] = {
        {std::string(300, 'z'), 100, {0, 100, 200}},   // no blanks: cut at the width
        {"aaa bbb ccc", 8, {0, 8}},                    // after the last blank within the width
        {"aaaa    bbbb", 4, {0, 8}},                   // blanks at the width hang on the line
        {"a\rb\r\nc\nd", 80, {0, 2, 5, 7}},            // CR, CR LF and LF
        {"ab\r\r\nc", 80, {0, 3, 5}},
        {"", 80, {}},
    };
    for (auto& c : cases) {
        MemorySource s;
        s.bytes = c.text;
        TextCore core;
        core.SetLayout(20, c.columns);
        core.Open(&s, static_cast<DWORD>(s.bytes.size()));
        std::vector<DWORD> got;
        for (int k = 0; k < core.Shown(); ++k) got.push_back(core.LineStart(k));
        EXPECT_EQ(got, c.starts) << c.text;
    }
}

TEST(ViewCore, ThumbAtTheMaximumShowsTheLastPageAndPositionsMapBack) {
    MemorySource s;
    for (int i = 0; i < 5000; ++i) s.bytes += "line " + std::to_string(i) + "\r\n";
    TextCore core;
    core.SetLayout(25, 80);
    core.Open(&s, static_cast<DWORD>(s.bytes.size()));
    core.Thumb(core.Range());
    DWORD last = core.LineStart(0);
    EXPECT_EQ(core.LineStart(core.Shown()), core.Size());
    EXPECT_EQ(core.Shown(), 25);
    EXPECT_EQ(core.Position(), core.Range());
    core.Home();
    core.End();
    EXPECT_EQ(core.LineStart(0), last);
    // A thumb in the middle lands on the start of the line holding its file position.
    core.Thumb(core.Range() / 2);
    DWORD want = static_cast<DWORD>(uint64_t(core.Range() / 2) * s.bytes.size() / core.Range());
    EXPECT_LE(core.LineStart(0), want);
    EXPECT_GT(core.LineStart(1), want);
    EXPECT_NEAR(core.Position(), core.Range() / 2, 8);  // a line is at most 13 bytes
}

TEST(ViewCore, RandomFilesAndMovesShowTheWrappedLines) {
    std::mt19937 rng(41);
    for (int round = 0; round < 24; ++round) {
        size_t size = round % 3 == 0 ? rng() % 3000 : 5000 + rng() % 60000;
        MemorySource s;
        s.bytes = randomText(rng, size);
        int columns = 1 + rng() % 120, rows = 1 + rng() % 40;
        TextCore core;
        core.SetLayout(rows, columns);
        core.Open(&s, static_cast<DWORD>(size));
        auto starts = referenceStarts(s.bytes, core.Columns());
        std::string what = "round " + std::to_string(round);
        expectShown(core, starts, what + " open");
        for (int step = 0; step < 60; ++step) {
            int move = rng() % 8;
            switch (move) {
            case 0: core.Forward(1); break;
            case 1: core.Back(1); break;
            case 2: core.Forward(std::max(1, rows - 1)); break;
            case 3: core.Back(std::max(1, rows - 1)); break;
            case 4: if (core.Range()) core.Thumb(static_cast<WORD>(rng() % (core.Range() + 1))); break;
            case 5: core.Home(); break;
            case 6: core.End(); break;
            case 7: core.Rebuild(); break;
            }
            expectShown(core, starts, what + " step " + std::to_string(step) + " move " + std::to_string(move));
            if (HasFatalFailure()) return;
        }
        // End shows the last page full (or the whole file).
        core.End();
        EXPECT_EQ(core.LineStart(core.Shown()), core.Size()) << what;
        if (starts.size() >= static_cast<size_t>(rows)) { EXPECT_EQ(core.Shown(), rows) << what; }
    }
}

TEST(ViewCore, ReadFailuresEndTheText) {
    struct Failing : MemorySource {
        DWORD Read(DWORD, uint8_t*, DWORD) override { return 0; }
    } s;
    s.bytes.assign(50000, 'q');
    TextCore core;
    core.SetLayout(10, 40);
    core.Open(&s, 50000);
    EXPECT_EQ(core.Shown(), 1);
    core.End();
    core.Forward(3);
    core.Back(3);
    core.Thumb(100);
    SUCCEED();
}

}  // namespace
