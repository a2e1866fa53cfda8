// The parts of the conversion that need no filter library: the quick signatures, the text
// test, option blocks, the [FILTER] entries and the token walk with its text writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qvfilter/qvfilter.h"

namespace qvfilter {

// ---- Choosing -------------------------------------------------------------------------------
// One quick signature: the format and its filter file.
struct Signature {
    WORD format;
    const char* filter;
    bool (*matches)(const uint8_t* head, size_t n);
};
// In the order they are tried.
extern const Signature kSignatures[];
extern const size_t kSignatureCount;
// The first signature the leading bytes match, or null.
const Signature* MatchSignature(const uint8_t* head, size_t n);

// True when at least MulDiv(n, 90, 100) of the bytes are tab, CR, LF or 32 and above.
bool PassesTextTest(const uint8_t* head, size_t n);

// Open modes of a filter.
enum Mode : int { kModeNone = 0, kModeT = 1, kModeX = 2 };

// One "APPLICATION%d" entry: description, mode letter, a third field, filter file, options.
struct Entry {
    std::string description;
    Mode mode = kModeNone;
    std::string filter;
    std::string options;
};
// Null when a field is missing or the filter file is not a plain file name.
std::optional<Entry> ParseEntry(const std::string& text);
// True for a name without a directory, drive or "..".
bool IsPlainFileName(const std::string& name);

// ---- Option blocks --------------------------------------------------------------------------
// The block for a format's own options (RTF, WordPerfect, the two text formats; other
// formats have none), or for an option text of the INI list. Null when the text does not fit
// its length byte or the token buffer.
std::optional<std::vector<uint8_t>> FormatOptions(WORD format, Mode mode);
std::optional<std::vector<uint8_t>> TextOptions(const std::string& text, Mode mode);

// ---- Writing the text -----------------------------------------------------------------------
// Walks token buffers and writes their text through `sink` (false: the write fell short).
class TextWriter {
public:
    using Sink = std::function<bool(const char* bytes, size_t n)>;
    // `toOem`: ANSI text converted to OEM; `toAnsi`: OEM text converted to ANSI.
    TextWriter(Sink sink, bool toOem, bool toAnsi);
    // One buffer of QVFILTER_TOKENBUFFER bytes (bytes beyond it are never read). False once
    // a write has failed.
    bool Walk(const uint8_t* tokens);
    // Writes what is still buffered; false when any write failed.
    bool Flush();
    bool Failed() const { return failed_; }

private:
    void lineBreak();
    void tab();
    void text(const uint8_t* run, size_t n);
    void put(const char* bytes, size_t n);

    Sink sink_;
    bool toOem_, toAnsi_;
    bool failed_ = false;
    bool hidden_ = false;
    std::optional<uint16_t> lastParagraph_;
    int wrapWidth_ = 0;
    size_t column_ = 0;         // characters on the current line
    size_t paragraphMark_ = 0;  // the line's length at the last paragraph token
    size_t previousLine_ = 0;   // the finished line's length, after text
    int breaksBefore_ = 0;      // line breaks since the last text
    std::string out_;
};

}  // namespace qvfilter
