// Pure pieces of the Quattro Pro for Windows reader: number formats, the graph
// description's LZW decoding and default, day serials as text, the value axis scale and
// pie label percentages. Nothing here reads a file or calls an output routine, so tests
// link it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

namespace qpw {

// ---- Number formats -----------------------------------------------------------------
// Format kinds of a data cell.
constexpr WORD kKindGeneral = 0;
constexpr WORD kKindCurrency = 1;
constexpr WORD kKindPercent = 2;
constexpr WORD kKindScientific = 3;
constexpr WORD kKindFixed = 4;
constexpr WORD kKindUserDate = 5;
constexpr WORD kKindDate = 6;
constexpr WORD kKindTime = 7;

struct NumberFormat {
    WORD kind = 0;
    WORD detail = 0;  // decimals (kinds 1-4) or element positions (kinds 5-7)
    DWORD flags = 0;
};

// A user format (record 230) as kept: its number and what its text parses to.
struct UserFormat {
    WORD number;
    NumberFormat format;
};

// Parses a user format text of at most `length` bytes (it ends at its NUL).
NumberFormat ParseUserFormat(const char* text, size_t length);

// Applies a style's format byte to `format`. User formats (0x70-0x7F) are looked up by
// their low four bits; an unknown one, or a special code without a meaning, leaves
// `format` as it was.
void ApplyFormatByte(BYTE f, const UserFormat* user, size_t userCount, NumberFormat* format);

// ---- Graph description ----------------------------------------------------------------
constexpr size_t kDescriptionSize = 4695;

// TIFF-style LZW: codes most significant bit first, 9 to 12 bits wide, 256 clears, 257
// ends. Writes at most outMax bytes (the rest is dropped) and answers how many were
// written. Never reads beyond `length` input bytes; a code outside the table ends the data.
size_t LzwDecode(const BYTE* in, size_t length, BYTE* out, size_t outMax);

// The description every record 730 is XORed with.
void BuildDefaultDescription(BYTE* out /* kDescriptionSize */);

// ---- Day serials ------------------------------------------------------------------------
// "MM/DD/YY" of a day serial (1 = 1 January 1900; 1900 counted as a leap year). Serials
// below 1 or above 73050 give "" (answer false). Years 2000-2099 show their last two digits.
bool DateText(LONG serial, char out[9]);

// ---- Value axis -------------------------------------------------------------------------
struct Scale {
    LONG upper = 100, lower = 0, step = 20, span = 100;
    int exponent = 0;  // the integers are the values times 10^exponent
};
// Automatic scale over the data's extremes.
Scale AutoScale(double maximum, double minimum);
// Explicit scale from the description's bounds and step (a zero step is a fifth of the span).
Scale ExplicitScale(double upper, double lower, double step);
// A scaled integer written back as its value: "12", "0.5", "2.5e7".
void ScaledText(LONG value, int exponent, char* out, size_t room);

// ---- Pies -------------------------------------------------------------------------------
// Labels in tenths of a percent for n values, rounded from the running total so they add up
// to exactly 1000 (all 0 when the values sum to 0).
void PiePercents(const double* values, size_t n, LONG* tenths);

}  // namespace qpw
