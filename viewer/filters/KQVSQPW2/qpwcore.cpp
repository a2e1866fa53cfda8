// Number formats, LZW, the default graph description, day serials, scales and pie labels.
#include "qpwcore.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qpw {

// ---- Number formats -----------------------------------------------------------------

namespace {

// Element places in the detail word of date and time kinds.
constexpr int kPosWeekday = 0, kPosMonth = 3, kPosDay = 6, kPosYear = 9, kPosHour = 12;

bool is(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

// Built-in date and time formats (format byte 0x00 or 0x60 with this low nibble).
struct Builtin {
    BYTE n;
    WORD kind;
    DWORD flags;
    // Packed places, three bits each: 0x0650 holds 1 for the day, 2 for the month and 3 for the
    // year, so the order is day, month, year. A place of 0 means the element is absent.
    WORD detail;
};
constexpr Builtin kBuiltins[] = {
    {5, kKindDate, 0x00212200, 0x0650},  {6, kKindDate, 0x00202200, 0x0050},
    {7, kKindDate, 0x00012200, 0x0408},  {8, kKindDate, 0x00214100, 0x0688},
    {9, kKindDate, 0x00204100, 0x0088},  {10, kKindTime, 0x000C0000, 0x1000},
    {11, kKindTime, 0x000A0000, 0x1000}, {12, kKindTime, 0x00040000, 0x1000},
    {13, kKindTime, 0x00020000, 0x1000},
};

}  // namespace

// One pass from left to right. N or T chooses how later characters are read, and a text with
// neither keeps the general kind. "TMM/DD/YY" gives flags 0x214100 and detail 0x0688, the same as
// built-in format 8, though its kind is kKindUserDate.
NumberFormat ParseUserFormat(const char* t, size_t length) {
    NumberFormat f;
    enum { None, Number, DateTime } mode = None;
    // Places handed out so far. It stops at 4, so the highest place is 5 and fits the three bits
    // that `place` writes.
    int counter = 0;
    // Once an hour has been seen, a plain M or MM means minutes and not the month.
    bool hour = false;
    size_t n = strnlen(t, length);
    auto at = [&](size_t i) -> char { return i < n ? t[i] : '\0'; };
    auto place = [&](int shift) {
        // Clears the field first, because an element that occurs twice takes its later place and
        // the old bits must not mix with it.
        f.detail = WORD((f.detail & ~(7u << shift)) | unsigned(counter + 1) << shift);
        if (counter < 4) ++counter;
    };
    size_t i = 0;
    while (i < n) {
        char c = t[i];
        if (c == '\'' || c == '"') {
            ++i;
            while (i < n && t[i] != '\'' && t[i] != '"') ++i;
            ++i;
            continue;
        }
        if (c == ';') break;
        // N and T are tested before the mode, so either can switch a text that has already begun
        // in the other one. The N and T inside a month name are skipped with it below.
        if (is(c, 'N')) {
            mode = Number;
            ++i;
            continue;
        }
        if (is(c, 'T')) {
            mode = DateTime;
            f.kind = kKindUserDate;
            ++i;
            continue;
        }
        if (mode == Number) {
            // A later sign overrides an earlier one. "N$9,999.00" gives currency, the 0x8 flag and
            // 2 decimals.
            if (c == '$') f.kind = kKindCurrency;
            else if (c == '%') f.kind = kKindPercent;
            else if (c == ',') f.flags |= 0x8;
            else if (is(c, 'E')) f.kind = kKindScientific;
            else if (c == '.') {
                while (at(i + 1) == '0' || at(i + 1) == '9') {
                    ++f.detail;
                    ++i;
                }
            }
            ++i;
            continue;
        }
        if (c == '.') {
            if (mode == DateTime) f.flags |= 0x400;
            ++i;
            continue;
        }
        if (mode == DateTime && is(c, 'D')) {
            f.flags |= 0x200000;
            place(kPosDay);
            i += is(at(i + 1), 'D') ? 2 : 1;
            continue;
        }
        if (mode == DateTime && is(c, 'M')) {
            char m1 = at(i + 1);
            auto monthNumber = [&] {
                f.flags |= 0x4100;
                place(kPosMonth);
            };
            if (is(m1, 'M')) {
                if (hour && !is(at(i + 2), 'O')) {
                    f.flags |= 0x20000;
                    i += 2;
                } else {
                    monthNumber();
                    i += 2;
                    if (is(at(i), 'O') || is(at(i), 'I')) ++i;
                }
            } else if (is(m1, 'I')) {
                f.flags |= 0x20000;
                i += 2;
            } else if (is(m1, 'O')) {
                // MON and MONTH both set 0x800 and differ in one more bit, 0x2000 or 0x1000. The
                // jump covers the whole word, so its N and T cannot change the mode.
                if (is(at(i + 2), 'N')) {
                    if (is(at(i + 3), 'T')) {
                        f.flags |= 0x1800;
                        i += 5;
                    } else {
                        f.flags |= 0x2800;
                        i += 3;
                    }
                    place(kPosMonth);
                } else {
                    monthNumber();
                    i += 2;
                }
            } else {
                if (hour) f.flags |= 0x20000;
                else monthNumber();
                ++i;
            }
            continue;
        }
        if (is(c, 'Y')) {
            int run = 0;
            while (is(at(i), 'Y')) {
                ++run;
                ++i;
            }
            f.flags |= run < 3 ? 0x10000 : 0x8000;
            place(kPosYear);
            continue;
        }
        if (is(c, 'H')) {
            place(kPosHour);
            hour = true;
            i += is(at(i + 1), 'H') ? 2 : 1;
            continue;
        }
        if (is(c, 'S')) {
            while (is(at(i), 'S')) ++i;
            if (hour) f.flags = (f.flags & ~0x20000u) | 0x40000;
            continue;
        }
        if (c == 'A') {
            if (at(i + 1) == 'M' && at(i + 3) == 'M') {
                if (f.flags & 0x40000) f.flags |= 0xC0000;
                else if (f.flags & 0x20000) f.flags |= 0xA0000;
            }
            i += 2;
            continue;
        }
        if (mode == DateTime && is(c, 'W')) {
            char w1 = at(i + 1);
            if (is(w1, 'D') || is(w1, 'E')) {
                // WD and WE differ in one flag. The scan runs on to the Y, so the letters of the
                // word are not taken for a day or a year; without a Y it uses up the text.
                f.flags |= (is(w1, 'D') ? 0x800000u : 0x400000u) | 0x800;
                place(kPosWeekday);
                ++i;
                while (i < n && !is(t[i], 'Y')) ++i;
            }
            ++i;
            continue;
        }
        ++i;
    }
    return f;
}

// The top bit of the byte is ignored. For example 0x32 gives currency with 2 decimals and the 0x8
// flag. Codes that do not mention flags leave the caller's value in place.
void ApplyFormatByte(BYTE f, const UserFormat* user, size_t userCount, NumberFormat* format) {
    WORD n = f & 0x0F;
    switch (f & 0x70) {
        case 0x10: format->kind = kKindFixed; format->detail = n; return;
        case 0x20: format->kind = kKindScientific; format->detail = n; return;
        case 0x30: format->kind = kKindCurrency; format->detail = n; format->flags = 0x8; return;
        case 0x40: format->kind = kKindPercent; format->detail = n; return;
        case 0x50: format->kind = kKindFixed; format->detail = n; format->flags = 0x8; return;
        case 0x70:
            for (size_t i = 0; i < userCount; ++i)
                if (user[i].number == n) {
                    *format = user[i].format;
                    return;
                }
            return;
        default:
            for (const Builtin& b : kBuiltins)
                if (b.n == n) {
                    format->kind = b.kind;
                    format->flags = b.flags;
                    format->detail = b.detail;
                }
            return;
    }
}

// ---- LZW -------------------------------------------------------------------------------

size_t LzwDecode(const BYTE* in, size_t length, BYTE* out, size_t outMax) {
    constexpr int kTable = 4096;
    constexpr size_t kStack = 4000;
    // A table string is kept as the code of all but its last byte, that last byte, and its length.
    // Following `prefix` therefore yields the bytes from back to front.
    std::vector<WORD> prefix(kTable);
    std::vector<BYTE> suffix(kTable);
    std::vector<WORD> lengths(kTable);
    std::vector<BYTE> stack(kStack);
    for (int i = 0; i < 256; ++i) {
        prefix[i] = 0xFFFF;
        suffix[i] = BYTE(i);
        lengths[i] = 1;
    }
    // `written` also counts bytes that did not fit, so it can pass outMax and is cut back at the
    // end.
    size_t bit = 0, written = 0;
    // Codes 256 and 257 are control codes, so new strings start at 258. `old` is -1 while there is
    // no previous code to extend.
    int width = 9, next = 258, old = -1;
    auto code = [&]() -> int {
        if (bit + width > length * 8) return -1;
        int v = 0;
        for (int k = 0; k < width; ++k, ++bit) v = v << 1 | (in[bit >> 3] >> (7 - (bit & 7)) & 1);
        return v;
    };
    auto emit = [&](int c) -> int {  // writes the string of code c, answers its first byte
        size_t n = lengths[c];
        if (n > kStack) return -1;
        size_t k = n;
        for (int p = c; k > 0; p = prefix[p]) stack[--k] = suffix[p];
        for (size_t j = 0; j < n; ++j)
            if (written < outMax) out[written++] = stack[j];
            else ++written;
        return stack[0];
    };
    for (;;) {
        int c = code();
        if (c < 0 || c == 257) break;
        // The old strings need no wiping: a code at or above `next` is not looked up before its
        // entry has been written again.
        if (c == 256) {
            width = 9;
            next = 258;
            old = -1;
            continue;
        }
        if (old < 0) {
            // The first code after a clear has nothing to extend, so it must be a plain byte and
            // adds no entry.
            if (c > 255) break;
            emit(c);
            old = c;
            continue;
        }
        int first;
        if (c < next) {
            first = emit(c);
            if (first < 0) break;
        } else if (c == next && next < kTable) {
            // the string of the previous code and its own first byte
            if (size_t(lengths[old]) + 1 > kStack) break;
            // The code names the entry being made right now. After the byte A (65), code 258
            // stands for AA: the previous string is written, then its own first byte once more.
            prefix[c] = WORD(old);
            lengths[c] = WORD(lengths[old] + 1);
            int f0 = emit(old);
            suffix[c] = BYTE(f0);
            if (written < outMax) out[written] = BYTE(f0);
            ++written;
            first = -2;
        } else {
            break;  // a code the table does not hold yet
        }
        // The new entry is the previous string plus the first byte of this one, so it can be made
        // only after this one has been written.
        if (first != -2 && next < kTable) {
            if (size_t(lengths[old]) + 1 > kStack) break;
            prefix[next] = WORD(old);
            suffix[next] = BYTE(first);
            lengths[next] = WORD(lengths[old] + 1);
        }
        if (next < kTable) ++next;
        // The width grows one entry early: once `next` reaches 511, codes are read with 10 bits,
        // then from 1023 with 11 and from 2047 with 12.
        if (next == (1 << width) - 1 && width < 12) ++width;
        old = c;
    }
    return written < outMax ? written : outMax;
}

// ---- Default description ---------------------------------------------------------------

namespace {

// Stores values in little-endian order whatever the host's. `p` must point to a block that holds
// each offset used.
struct Writer {
    BYTE* p;
    void w16(size_t at, int v) {
        p[at] = BYTE(v);
        p[at + 1] = BYTE(unsigned(v) >> 8);
    }
    void w32(size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) p[at + i] = BYTE(v >> (8 * i));
    }
    void w64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) p[at + i] = BYTE(v >> (8 * i));
    }
    void dbl(size_t at, double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        w64(at, v);
    }
    void flt(size_t at, float f) {
        DWORD v;
        std::memcpy(&v, &f, 4);
        w32(at, v);
    }
    // font block: word size, 2 bytes, char[32] face
    void font(size_t at, int size, const char* face) {
        w16(at, size);
        // Copies no end mark, so the block must already be zeroed and the name shorter than 32
        // bytes.
        std::memcpy(p + at + 4, face, std::strlen(face));
    }
    // colour block: word, dword colour, dword second colour, 2 bytes, word (set to 1), 6 bytes
    void colour(size_t at, int w, DWORD c1, DWORD c2) {
        w16(at, w);
        w32(at + 2, c1);
        w32(at + 6, c2);
        w16(at + 12, 1);
    }
    void text(size_t at, int shown, int x1, int y1, int x2, int y2) {
        w16(at, shown);
        w16(at + 2, 1);
        w16(at + 8, x1);
        w16(at + 10, y1);
        w16(at + 12, x2);
        w16(at + 14, y2);
        font(at + 94, 8, "Helv");
    }
};

}  // namespace

void BuildDefaultDescription(BYTE* out) {
    // The result is used as an XOR mask, so a byte not set below has to be 0 to leave the decoded
    // byte as it is.
    std::memset(out, 0, kDescriptionSize);
    Writer w{out};
    w.w16(0, 20);
    w.w16(2, 1);
    const int axes[3][3] = {{8, 0, 1}, {260, 1, 0}, {512, 2, 1}};
    for (const auto& a : axes) {
        size_t b = size_t(a[0]);
        w.w16(b + 0, a[1]);
        w.w16(b + 2, a[2]);
        w.w16(b + 4, 1);
        w.dbl(b + 22, 1.0);
        w.dbl(b + 38, 1.0);
        w.w16(b + 50, 1);
        w.w16(b + 56, 5);
        w.w16(b + 58, 1);
        w.w16(b + 60, 1);
        w.w16(b + 62, 1);
        w.w16(b + 66, 1);
        w.w16(b + 74, 1);
        w.w16(b + 82, 1);
        w.w16(b + 88, 5);
        w.w16(b + 90, 1);
        w.w16(b + 104, 1);
        w.w16(b + 106, 1);
        w.font(b + 112, 8, "Helv");
        w.w16(b + 160, 2);
        w.w64(b + 202, 0xFFEFFFFFD7B9609AULL);
        w.w64(b + 210, 0x7FEFFFFFD7B9609AULL);
    }
    w.w16(1016 + 2, 1);
    w.w16(1016 + 4, 10);
    w.w16(1016 + 6, 10);
    w.w16(1016 + 8, 100);
    w.w16(1016 + 10, 90);
    w.w16(1016 + 16, 1);
    w.colour(1016 + 18, 0, 0x00FF0000, 0x00FFFFFF);
    w.text(1054, 0, 55, 12, 55, 12);
    w.text(1196, 0, 55, 10, 55, 10);
    w.text(1338, 1, 0, 0, 0, 0);
    w.text(1622, 1, 0, 0, 0, 0);
    w.text(1764, 0, 0, 0, 0, 0);
    for (int o : {0, 2, 12, 14, 16, 18, 20}) w.w16(1952 + size_t(o), 1);
    w.colour(1952 + 22, 0, 0x00FFFFFF, 0x00FF0000);
    w.w16(1994 + 2, 1);
    w.w16(1994 + 12, 1);
    w.font(1994 + 14, 8, "Helv");
    w.colour(1994 + 64, 0, 0x00FF0000, 0x00FFFFFF);
    w.w16(1994 + 84, 15);
    w.w16(1994 + 86, 12);
    w.w16(1994 + 90, 6);
    for (int e = 0; e < 20; ++e) out[2110 + 4 * e + 3] = 0xFF;
    w.w16(2110 + 82, 2);
    w.w16(2110 + 84, 1);
    out[2196] = 0x8D;
    w.w16(2196 + 1, 2);
    w.w16(2196 + 5, 0);
    out[2196 + 7] = 5;
    w.colour(2204, 1, 0x00FFFFFF, 0x00FFFFFF);
    w.w16(2204 + 20, 1);
    w.w16(2227 + 0, 1);
    w.w16(2227 + 2, 1);
    w.w16(2227 + 4, 1);
    w.colour(2227 + 6, 1, 0x00C8FFFF, 0x00FFFFFF);
    w.colour(2227 + 26, 1, 0x00C8FFFF, 0x00FFFFFF);
    w.colour(2227 + 46, 1, 0x00008080, 0x00FFFFFF);
    w.w16(2227 + 66, 60);
    w.flt(2295 + 0, 1.0f);
    w.flt(2295 + 4, 1.0f);
    w.w16(2295 + 8, -1000);
    w.w16(2295 + 10, 5000);
    w.w16(2295 + 12, 1);
    w.dbl(2295 + 30, 1.0);
    w.w16(2295 + 74, 300);
    w.w16(2295 + 76, 200);
    w.w16(2295 + 92, 1660);
    w.w16(2295 + 94, 1000);
    w.w16(2391 + 0, 1);
    w.w16(2391 + 2, 2);
    w.w16(2391 + 4, 0);
    w.font(2399 + 2, 8, "Helv");
    w.w16(2399 + 50, 34);
    w.w16(2399 + 52, 0);
    w.w16(2399 + 54, 5);
    const DWORD fill[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x0000FFFF};
    const DWORD dark[4] = {0x00000080, 0x00008000, 0x00800000, 0x00008080};
    // The tables of 4, 20 and 8 bytes per series follow each other without a gap: 2519 + 16 * 20
    // is 2839, and 2839 + 16 * 8 is 2967.
    for (size_t s = 0; s < 16; ++s) {
        w.w16(2455 + 4 * s, 10);
        w.colour(2519 + 20 * s, 1, fill[s % 4], 0x00FFFFFF);
        w.w16(2839 + 8 * s, 0);
        w.w16(2839 + 8 * s + 2, 1);
        for (size_t k = 0; k < 5; ++k) w.colour(2967 + 100 * s + 20 * k, 1, dark[s % 4], 0x00FFFFFF);
        w.w16(4663 + 2 * s, 3);
    }
}

// ---- Day serials -----------------------------------------------------------------------

bool DateText(LONG serial, char out[9]) {
    // Set before the check so that a refused serial leaves an empty text.
    out[0] = 0;
    if (serial < 1 || serial > 73050) return false;
    // Dividing by 365 ignores leap days and can land one year too far. (y + 3) / 4 is the number
    // of leap days before year y; if the rest does not exceed it, the day belongs to the year
    // before. Serial 366 first gives year 1, rest 1, and is corrected to year 0, 12/31/00.
    LONG y = serial / 365;
    LONG rem = serial % 365;
    if ((y + 3) / 4 >= rem) --y;
    LONG day = serial - 365 * y - (y > 0 ? (y - 1) / 4 + 1 : 0) - 1;
    static const int kMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (month < 11) {
        int len = kMonths[month] + (month == 1 && y % 4 == 0 ? 1 : 0);
        if (day < len) break;
        day -= len;
        ++month;
    }
    std::snprintf(out, 9, "%02u/%02u/%02u", unsigned(month + 1) % 100, unsigned(day + 1) % 100, unsigned(y % 100));
    return true;
}

// ---- Scales ----------------------------------------------------------------------------

namespace {

// Power of ten of the leading digit: 250 gives 2, 0.5 gives -1. Zero and non-finite values, which
// have no logarithm to floor, give 0.
int decimalExponent(double v) {
    v = std::fabs(v);
    if (v == 0 || !std::isfinite(v)) return 0;
    return int(std::floor(std::log10(v)));
}

// NaN becomes 0. The limits are symmetric, so the result can be negated without overflow.
LONG clampLong(double v) {
    if (!(v == v)) return 0;
    if (v > 2147483647.0) return 0x7FFFFFFF;
    if (v < -2147483647.0) return -0x7FFFFFFF;
    return LONG(std::llround(v));
}

// Chooses a power of ten that turns the axis into integers. Upper 0.5, lower 0 and step 0.1 give
// exponent 1, upper 5, step 1 and span 5. Non-finite input gives the default 0 to 100 scale.
Scale finish(double upper, double lower, double step) {
    Scale s;
    if (!std::isfinite(upper) || !std::isfinite(lower) || !std::isfinite(step)) return s;
    step = std::fabs(step);
    int e = 0;
    for (int k = 0; k < 400 && step > 0 && step * std::pow(10.0, e) < 1; ++k) ++e;
    double big = std::fmax(std::fabs(upper), std::fabs(lower));
    // Runs after the step loop and has the last word: bounds are held to a million even if the
    // step then rounds to 0, which is made good below.
    for (int k = 0; k < 400 && big * std::pow(10.0, e) > 1e6; ++k) --e;
    double p = std::pow(10.0, e);
    s.exponent = e;
    s.upper = clampLong(upper * p);
    s.lower = clampLong(lower * p);
    s.step = clampLong(step * p);
    int64_t span = int64_t(s.upper) - s.lower;
    // The drawing code divides by the span, so it must not be 0.
    s.span = span == 0 ? 100 : LONG(span > 0x7FFFFFFF ? 0x7FFFFFFF : span < -0x7FFFFFFF ? -0x7FFFFFFF : span);
    if (s.step <= 0) s.step = s.span / 5 > 0 ? s.span / 5 : 1;  // never a zero step
    return s;
}

}  // namespace

// Rounds both bounds away from zero to a multiple of the larger power of ten, then divides the
// span into 4 to 20 steps. Data from -12 to 230 gives -100 to 300 with a step of 100.
Scale AutoScale(double maximum, double minimum) {
    if (!std::isfinite(maximum) || !std::isfinite(minimum)) return Scale{};
    // a bound of 0 has no exponent of its own
    int e = maximum == 0   ? decimalExponent(minimum)
            : minimum == 0 ? decimalExponent(maximum)
                           : std::max(decimalExponent(maximum), decimalExponent(minimum));
    double p = std::pow(10.0, e);
    auto round = [&](double b) {
        if (b == 0) return 0.0;
        // Adding 0.999 and not 1 keeps a bound that is already a multiple: 40 with p = 10 gives
        // 4.999 and stays 40.
        return double(int64_t(b / p + (b > 0 ? 0.999 : -0.999))) * p;
    };
    double upper = round(maximum), lower = round(minimum);
    if (upper == lower) upper = lower + p;
    double span = upper - lower;
    // Bounds given the wrong way round have a negative span: count its steps by size.
    const double ratio = std::fabs(span) / p;
    int64_t steps = std::isfinite(ratio) && ratio < 1e6 ? std::llround(ratio) : 20;
    // Doubling 0 would never reach 4.
    if (steps == 0) steps = 4;
    while (steps < 4) steps *= 2;
    while (steps > 20) steps /= 2;
    return finish(upper, lower, span / double(steps));
}

Scale ExplicitScale(double upper, double lower, double step) {
    if (step == 0) step = (upper - lower) / 5;
    return finish(upper, lower, step);
}

// Undoes the scaling: 250000 with exponent -2 becomes "25e6", and 150 with exponent 2 becomes
// "1.5".
void ScaledText(LONG value, int exponent, char* out, size_t room) {
    if (exponent <= 0 || value == 0) {
        // trailing zeros of a number scaled down go into an exponent part: 5e7
        long long v = value;
        int zeros = -exponent;
        // Also keeps 0 out of the loop below, which would not end for it.
        if (zeros == 0 || v == 0) {
            std::snprintf(out, room, "%lld", v);
            return;
        }
        while (v % 10 == 0) {
            v /= 10;
            ++zeros;
        }
        std::snprintf(out, room, "%llde%d", v, zeros);
        return;
    }
    char digits[24];
    long long a = value < 0 ? -(long long)value : value;
    // Pads with zeros to at least one digit before the point, so 5 with exponent 1 is "05" and
    // comes out as "0.5".
    std::snprintf(digits, sizeof digits, "%0*lld", exponent + 1 > 20 ? 20 : exponent + 1, a);
    size_t n = std::strlen(digits);
    size_t intPart = n > size_t(exponent) ? n - size_t(exponent) : 1;
    char buf[48];
    size_t k = 0;
    if (value < 0) buf[k++] = '-';
    for (size_t i = 0; i < intPart && k < 40; ++i) buf[k++] = digits[i];
    size_t end = n;
    while (end > intPart && digits[end - 1] == '0') --end;
    if (end > intPart) {
        buf[k++] = '.';
        for (size_t i = intPart; i < end && k < 46; ++i) buf[k++] = digits[i];
    }
    buf[k] = 0;
    std::snprintf(out, room, "%s", buf);
}

// ---- Pies ------------------------------------------------------------------------------

void PiePercents(const double* values, size_t n, LONG* tenths) {
    double total = 0;
    for (size_t i = 0; i < n; ++i) total += std::fabs(values[i]);
    if (n == 0) return;
    if (!(total > 0) || !std::isfinite(total)) {
        for (size_t i = 0; i < n; ++i) tenths[i] = 0;
        return;
    }
    double running = 0;
    LONG previous = 0;
    // Three equal values round to running totals 333 and 667, so the labels are 333, 334 and 333.
    for (size_t i = 0; i + 1 < n; ++i) {
        running += std::fabs(values[i]);
        LONG now = LONG(std::llround(running / total * 1000.0));
        tenths[i] = now - previous;
        previous = now;
    }
    tenths[n - 1] = 1000 - previous;
}

}  // namespace qpw
