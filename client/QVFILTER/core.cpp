/*
 * Recognises a source by its leading bytes, parses INI filter entries, builds the option block a
 * filter is opened with, and turns the filter's token buffers into plain text. The first three
 * parts are stateless functions. TextWriter keeps its state between Walk calls, so hidden mode,
 * column and paragraph carry over from one buffer to the next. Its output collects in memory and
 * goes to the sink when 64 KB is reached, so the caller must call Flush once after the last
 * buffer.
 */
#include "core.h"

#include <algorithm>
#include <cstring>

#include "bytes/le.h"

namespace qvfilter {


// ---- Signatures -----------------------------------------------------------------------------
namespace {

// As in the other tests, the length is checked first, so a short head is refused before a byte
// beyond it is read.
bool wordPerfect(const uint8_t* p, size_t n) {
    return n >= 16 && p[0] == 0xFF && p[1] == 'W' && p[2] == 'P' && p[3] == 'C' && p[9] == 0x0A && p[10] == 0 &&
           p[11] <= 1 && le::get16(p + 12) == 0;
}
bool dcaRft(const uint8_t* p, size_t n) { return n >= 4 && p[2] == 0xE1; }
bool winWord(const uint8_t* p, size_t n) { return n >= 314 && le::get16(p) == 0xA59B; }
bool rtf(const uint8_t* p, size_t n) { return n >= 5 && std::memcmp(p, "{\\rtf", 5) == 0; }
bool write(const uint8_t* p, size_t n) {
    return n >= 98 && p[0] == 0x31 && p[1] == 0xBE && p[2] == 0 && p[3] == 0 && p[5] == 0xAB && p[96] != 0;
}
// Starts with the same bytes as write: 0x31 0xBE read as a little-endian word is 0xBE31. Byte 96
// keeps the two apart, zero here and non-zero there, so a head can't match both.
bool word(const uint8_t* p, size_t n) {
    return n >= 128 && le::get16(p) == 0xBE31 && le::get16(p + 2) == 0 && le::get16(p + 4) == 0xAB00 && p[96] == 0;
}

}  // namespace

// The format also serves as the string id of the name shown to the user, so a new row needs such a
// string as well as a matcher.
const Signature kSignatures[] = {
    {QVFILTER_FMT_WORDPERFECT, "wp.flt", wordPerfect},
    {QVFILTER_FMT_DCARFT, "rft.flt", dcaRft},
    {QVFILTER_FMT_WINWORD, "wword.flt", winWord},
    {QVFILTER_FMT_RTF, "rtf.flt", rtf},
    {QVFILTER_FMT_WRITE, "writeflt.flt", write},
    {QVFILTER_FMT_WORD, "word.flt", word},
};
// The header declares the array without a bound, so users elsewhere need this count to walk it.
const size_t kSignatureCount = std::size(kSignatures);

const Signature* MatchSignature(const uint8_t* head, size_t n) {
    for (const Signature& s : kSignatures)
        if (s.matches(head, n)) return &s;
    return nullptr;
}

bool PassesTextTest(const uint8_t* head, size_t n) {
    size_t printable = 0;
    for (size_t i = 0; i < n; ++i)
        if (head[i] >= 32 || head[i] == '\t' || head[i] == '\r' || head[i] == '\n') ++printable;
    // MulDiv rounds to the nearest whole number: 15 bytes give 13.5, so 14 must pass. With n = 0
    // the threshold is 0 and an empty head passes.
    return printable >= static_cast<size_t>(MulDiv(static_cast<int>(n), 90, 100));
}

// ---- Entries --------------------------------------------------------------------------------
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The search for ".." covers the whole name, so "a..b" is refused too.
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

// "A, T, x, f.flt, p,q" gives description "A", mode kModeT, filter "f.flt" and options "p,q".
// Without the last comma group there are four fields and the options stay empty; with three fields
// the entry is refused.
std::optional<Entry> ParseEntry(const std::string& text) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 4) {  // the options (fifth) keep any further commas
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) break;
        fields.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    fields.push_back(text.substr(at));
    auto trim = [](std::string s) {
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    for (auto& f : fields) f = trim(f);
    if (fields.size() < 4) return std::nullopt;
    Entry e;
    e.description = fields[0];
    char m = fields[1].empty() ? 0 : static_cast<char>(fields[1][0]);
    // Only the first letter counts, in either case; anything else, or an empty field, is
    // kModeNone.
    e.mode = (m == 'T' || m == 't') ? kModeT : (m == 'X' || m == 'x') ? kModeX : kModeNone;
    // The third field must be present but is not kept.
    e.filter = fields[3];
    if (fields.size() > 4) e.options = fields[4];
    if (!IsPlainFileName(e.filter)) return std::nullopt;
    return e;
}

// ---- Option blocks --------------------------------------------------------------------------
namespace {

const uint8_t kHeader[] = {0x04, 0x03, 0x02, 0x00};

std::optional<std::vector<uint8_t>> finish(std::vector<uint8_t> block, Mode mode) {
    if (mode == kModeX) block.insert(block.end(), {0x02, 0x01});
    block.push_back(0);
    // openFilter copies the block into the token buffer without a check of its own, so this limit
    // is what keeps that copy in bounds.
    if (block.size() > QVFILTER_TOKENBUFFER) return std::nullopt;
    return block;
}

std::vector<uint8_t> withHeader(std::initializer_list<uint8_t> body) {
    std::vector<uint8_t> b(std::begin(kHeader), std::end(kHeader));
    b.insert(b.end(), body);
    return b;
}

}  // namespace

// The second body byte counts the bytes after it, including the 0 that finish adds: "convert", its
// own 0 and the final 0 make 9. The longest block is 20 bytes, in kModeX, so choose uses the
// result without testing for null.
std::optional<std::vector<uint8_t>> FormatOptions(WORD format, Mode mode) {
    switch (format) {
    case QVFILTER_FMT_RTF: return finish(withHeader({0x08, 0x03, 'C', 0x00}), mode);
    case QVFILTER_FMT_WORDPERFECT:
        return finish(withHeader({0x08, 0x09, 'c', 'o', 'n', 'v', 'e', 'r', 't', 0x00}), mode);
    case QVFILTER_FMT_TEXT:
    case QVFILTER_FMT_DOSTEXT:
        return finish(withHeader({0x08, 0x0C, 'P', 'A', 'R', 'A', 0x00, 0x01, 'A', 'N', 'S', 'I', 0x00}), mode);
    default: return finish(withHeader({}), mode);
    }
}

std::optional<std::vector<uint8_t>> TextOptions(const std::string& text, Mode mode) {
    std::vector<uint8_t> b(std::begin(kHeader), std::end(kHeader));
    if (!text.empty()) {
        // 254 characters is the limit; one more would need a length of 256, which a byte can't
        // hold.
        if (text.size() + 1 > 0xFF) return std::nullopt;
        b.push_back(QVFILTER_OPTION_TEXT);
        b.push_back(static_cast<uint8_t>(text.size() + 1));
        for (char c : text) {
            // A slash in the INI text becomes the same 0, 1 pair that stands between PARA and ANSI
            // in FormatOptions.
            if (c == '/') b.insert(b.end(), {0x00, 0x01});
            else b.push_back(static_cast<uint8_t>(c));
        }
    }
    return finish(std::move(b), mode);
}

// ---- Writing --------------------------------------------------------------------------------
namespace {

constexpr size_t kFlushAt = 64 * 1024;
constexpr size_t kLongLine = 80;

// Fixed token lengths; 0 marks the tokens whose length is worked out from their bytes.
constexpr uint8_t fixedLength(uint8_t t) {
    // Lengths include the token byte itself, and Walk's bounds check relies on them: each must
    // cover every byte that the token's case reads.
    switch (t) {
    case 4: case 5: case 17: case 23: return 3;
    case 6: case 10: case 12: case 15: return 2;
    case 14: return 4;
    case 21: return 10;
    case 24: return 9;
    case 11: case 16: case 19: case 25: return 0;
    default: return 1;
    }
}

}  // namespace

TextWriter::TextWriter(Sink sink, bool toOem, bool toAnsi) : sink_(std::move(sink)), toOem_(toOem), toAnsi_(toAnsi) {
    // A flush leaves fewer than kFlushAt bytes behind and a run is at most one token buffer, so
    // appending stays within this reserve.
    out_.reserve(kFlushAt + QVFILTER_TOKENBUFFER * 2);
}

void TextWriter::put(const char* bytes, size_t n) {
    out_.append(bytes, n);
    if (out_.size() >= kFlushAt) Flush();
}

bool TextWriter::Flush() {
    // After one failed write the sink is not called again, but the text is still dropped so that
    // memory doesn't grow.
    if (!out_.empty() && !failed_ && !sink_(out_.data(), out_.size())) failed_ = true;
    out_.clear();
    return !failed_;
}

void TextWriter::lineBreak() {
    if (hidden_) return;
    put("\r\n", 2);
    // Only the first break after text records the length. A second one would otherwise overwrite
    // it with 0.
    if (breaksBefore_ == 0) previousLine_ = column_;
    column_ = 0;
    // The mark must never exceed column_, since the cell case subtracts the two as unsigned
    // values.
    paragraphMark_ = 0;
    ++breaksBefore_;
}

void TextWriter::tab() {
    if (hidden_) return;
    // Moves to the next multiple of 4: column 5 gets 3 spaces, column 4 gets 4.
    size_t n = 4 - column_ % 4;
    put("    ", n);
    column_ += n;
}

void TextWriter::text(const uint8_t* run, size_t n) {
    if (hidden_) return;
    // A single break next to a run or line of over 80 characters is taken as a paragraph end and
    // gets a blank line: a 95-character line, one break, then 20 characters.
    if (breaksBefore_ == 1 && (previousLine_ > kLongLine || n > kLongLine)) put("\r\n", 2);
    breaksBefore_ = 0;
    auto* bytes = reinterpret_cast<const char*>(run);
    if (toOem_ || toAnsi_) {
        char converted[QVFILTER_TOKENBUFFER];
        if (toOem_) AnsiToOemBuff(bytes, converted, static_cast<UINT>(n));
        else OemToAnsiBuff(bytes, converted, static_cast<UINT>(n));
        put(converted, n);
    } else {
        put(bytes, n);
    }
    column_ += n;
}

bool TextWriter::Walk(const uint8_t* p) {
    constexpr size_t kEnd = QVFILTER_TOKENBUFFER;
    size_t i = 0;
    while (i < kEnd && !failed_) {
        uint8_t t = p[i];
        if (t == QVTOK_END || t == QVTOK_END1) break;
        if (t >= 32) {
            size_t j = i;
            while (j < kEnd && p[j] >= 32) ++j;
            text(p + i, j - i);
            i = j;
            continue;
        }
        size_t len = fixedLength(t);
        if (len == 0) {
            if (t == 11) {
                if (i + 3 > kEnd) break;
                uint16_t n = le::get16(p + i + 1);
                // A count of 2 gives 3 + 8 = 11 bytes; 0xFFFF means no items follow.
                len = n == 0xFFFF ? 3 : 3 + 4 * size_t{n};
            } else if (t == QVTOK_SKIPLONG) {
                if (i + 4 > kEnd) break;
                len = 4 + size_t{le::get16(p + i + 2)};
            } else if (t == QVTOK_SKIPTO) {
                const void* next = std::memchr(p + i + 1, QVTOK_SKIPTO, kEnd - i - 1);
                if (!next) break;
                len = static_cast<const uint8_t*>(next) - (p + i) + 1;
            } else {  // QVTOK_HIDDEN
                // hidden_ still has its old value here, as the switch below flips it: the opening
                // token is 2 bytes long, the closing one 1.
                len = hidden_ ? 1 : 2;
            }
        }
        if (i + len > kEnd) break;  // a token running past the buffer ends it
        const uint8_t* tok = p + i;
        switch (t) {
        case QVTOK_LINEBREAK:
        case QVTOK_LINEBREAK2: lineBreak(); break;
        case QVTOK_TAB: tab(); break;
        case QVTOK_PARAGRAPH: {
            uint16_t id = le::get16(tok + 1);
            // A repeated id continues the same paragraph, so only a change, or the first id seen,
            // breaks the line.
            if (!lastParagraph_ || *lastParagraph_ != id) lineBreak();
            lastParagraph_ = id;
            paragraphMark_ = column_;
            break;
        }
        case QVTOK_CELL:
            // With a wrap width of 0 this is always true, so each cell goes on its own line. With
            // 30 and a mark of 0, column 28 gets a tab and column 32 a break.
            if (column_ - paragraphMark_ >= static_cast<size_t>(wrapWidth_)) lineBreak();
            else tab();
            break;
        case QVTOK_WRAP: {
            if (tok[1] == 0xFF || le::get16(tok + 6) == 0) {
                wrapWidth_ = 0;
            } else {
                int n = le::get16(tok + 8);
                // One and a half times an even share of 80 columns: n = 4 gives 20 + 10 = 30.
                wrapWidth_ = n ? 80 / n + (80 / n) / 2 : 0;
            }
            lineBreak();
            break;
        }
        case QVTOK_HIDDEN: hidden_ = !hidden_; break;
        default: break;
        }
        i += len;
    }
    return !failed_;
}

}  // namespace qvfilter
