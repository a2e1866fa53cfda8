// Cell values to display text: numbers in general, fixed, scientific, currency and percent
// forms, booleans, dates and times.
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bytes/le.h"
#include "kq/kqlocal.h"
#include "ss.h"

namespace ss {
namespace {

constexpr WORD STR_BADDATE = 260, STR_BADTIME = 261, STR_ERROR = 262, STR_TRUE = 263, STR_FALSE = 264;
constexpr int MAX_DIGITS = 127;

// Bits 4 to 7 hold one code, not separate switches, so exactly one factor applies. Codes without
// an entry leave the value unscaled.
long double factorOf(WORD flags) {
    switch (flags & 0xF0) {
    case 0x10: return 0.01L;
    case 0x20: return 5000;
    case 0x30: return 500;
    case 0x40: return 0.05L;
    case 0x50: return 0.005L;
    case 0x60: return 0.0005L;
    case 0x70: return 0.00005L;
    case 0x80: return 0.0625L;
    case 0x90: return 0.015625L;
    case 0xA0: return 0.0001L;
    default: return 1;
    }
}

// 80-bit extended real, little-endian: 64-bit mantissa with explicit integer bit, then the
// sign and a 15-bit exponent.
long double real10(const BYTE* p) {
    // The mantissa is put together from its top byte down and taken as an integer, hence the extra
    // 63 subtracted from the exponent. For 1.0 the mantissa is 2^63 and the exponent 16383, giving
    // 2^63 * 2^-63. A zero exponent field scales like 1, as denormals require.
    uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = m << 8 | p[i];
    int e = le::get16(p + 8) & 0x7FFF;
    bool neg = p[9] & 0x80;
    long double v;
    // The shift drops the explicit integer bit; a fraction that is not zero then means NaN rather
    // than infinity.
    if (e == 0x7FFF)
        v = (m << 1) ? NAN : INFINITY;
    else
        v = std::ldexp((long double)m, (e ? e : 1) - 16383 - 63);
    return neg ? -v : v;
}

// A Value reads as 0.DIGITS times ten to the exponent. Dropping a leading zero therefore lowers
// the exponent, while trailing zeros go free: 00120 with exponent 5 becomes 12 with exponent 3,
// still 120. Zero is held as no digits and exponent 1, and later code tests for it by empty
// digits.
void strip(Value& r) {
    size_t z = r.digits.find_first_not_of('0');
    if (z == std::string::npos) {
        r.digits.clear();
        r.exponent = 1;
        return;
    }
    r.digits.erase(0, z);
    r.exponent -= int(z);
    while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
}

Value exactInt(uint64_t n, bool negative) {
    Value r;
    r.ok = r.exact = true;
    r.negative = negative && n;
    r.v = negative ? -(long double)n : (long double)n;
    char b[24];
    std::snprintf(b, sizeof b, "%llu", (unsigned long long)n);
    r.digits = b;
    // Taken before strip removes trailing zeros: 1200 ends as digits 12 with exponent 4.
    r.exponent = int(r.digits.size());
    strip(r);
    return r;
}

// The digits of v, rounded to `sig` significant digits.
void toDigits(long double v, int sig, Value& r) {
    // Prints in scientific form and keeps only the digit characters. The exponent goes up by one
    // because the point now stands before the first digit: 123.45 prints as 1.2345e+02 and becomes
    // 12345 with exponent 3. Infinities and NaN get no digits, just like zero.
    r.negative = std::signbit(v) && v != 0;
    if (v == 0 || !std::isfinite(v)) {
        r.digits.clear();
        r.exponent = 1;
        return;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*Le", sig - 1, std::fabs(v));
    char* e = std::strchr(buf, 'e');
    int exp10 = std::atoi(e + 1);
    *e = 0;
    r.digits.clear();
    for (char* p = buf; *p; ++p)
        if (*p >= '0' && *p <= '9') r.digits += *p;
    r.exponent = exp10 + 1;
    strip(r);
}

// Digits kept: k leading digits, rounded half up on the next one.
void roundTo(Value& r, int k) {
    if (int(r.digits.size()) <= k) return;
    // The first dropped place lies above the leading digit, so the value is under half a unit and
    // rounds to zero.
    if (k < 0) {
        r.digits.clear();
        r.exponent = 1;
        return;
    }
    bool up = r.digits[k] >= '5';
    r.digits.resize(k);
    if (up) {
        // The carry runs left through nines. If it leaves the front, a new 1 is inserted and the
        // exponent grows: 996 kept to two digits becomes 1 with the exponent one higher. With k of
        // 0 the loop is skipped, which is how 0.7 rounds to 1.
        int i = k - 1;
        while (i >= 0 && r.digits[i] == '9') r.digits[i--] = '0';
        if (i >= 0)
            ++r.digits[i];
        else {
            r.digits.insert(r.digits.begin(), '1');
            ++r.exponent;
        }
    }
    strip(r);
}

// Places outside the stored digits read as 0. This restores the zeros that strip removed, and a
// negative index supplies those after the decimal point in a number like 0.05.
char digitAt(const Value& r, int i) { return i >= 0 && i < int(r.digits.size()) ? r.digits[i] : '0'; }

std::string fmt(const char* f, int a) {
    char b[32];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

// Stops at cap even when a fixed-size field is filled without a terminator.
std::string cstr(const char* p, size_t cap) { return std::string(p, strnlen(p, cap)); }

// Reals read by storage type; integers and packed decimals also keep their exact digits.
Value decode(const BYTE* p, WORD storage) {
    Value r;
    BYTE rev[10];
    switch (storage) {
    // Widened to 64 bits before taking the magnitude, since that of -2147483648 does not fit in
    // 32.
    case ST_LONG: return exactInt(uint64_t(std::llabs(int64_t(int32_t(le::get32(p))))), int32_t(le::get32(p)) < 0);
    case ST_ULONG: return exactInt(le::get32(p), false);
    case ST_REAL4: case ST_REAL4R: {
        // The R types hold the same bytes in reverse order.
        for (int i = 0; i < 4; ++i) rev[i] = storage == ST_REAL4 ? p[i] : p[3 - i];
        float f;
        std::memcpy(&f, rev, 4);
        r.v = f;
        toDigits(r.v, 9, r);
        break;
    }
    case ST_REAL8: case ST_REAL8R: {
        for (int i = 0; i < 8; ++i) rev[i] = storage == ST_REAL8 ? p[i] : p[7 - i];
        double d;
        std::memcpy(&d, rev, 8);
        r.v = d;
        // Fifteen digits hide the binary remainder of a double: 0.1 yields the single digit 1.
        toDigits(r.v, 15, r);
        break;
    }
    case ST_REAL10: case ST_REAL10R:
        for (int i = 0; i < 10; ++i) rev[i] = storage == ST_REAL10 ? p[i] : p[9 - i];
        r.v = real10(rev);
        toDigits(r.v, 18, r);
        break;
    case ST_PACKED: {
        // The first byte holds the sign and a decimal exponent offset by 70, then seven bytes hold
        // two digits each, where a nibble above 9 counts as 9. The digits follow the point, hence
        // the 14: a first byte of 57 gives exponent 1, so digits starting 25 read as 2.5. A first
        // byte of zero is the value zero.
        r.exact = true;
        if (p[0] == 0) {
            r.ok = true;
            return r;
        }
        for (int i = 1; i < 8; ++i) {
            r.digits += char('0' + std::min(p[i] >> 4, 9));
            r.digits += char('0' + std::min(p[i] & 15, 9));
        }
        r.exponent = (p[0] & 0x7F) - 70 + 14;
        r.negative = p[0] & 0x80;
        char e[16];
        std::snprintf(e, sizeof e, "e%d", r.exponent);
        r.v = std::strtold(("0." + r.digits + e).c_str(), nullptr);
        if (r.negative) r.v = -r.v;
        strip(r);
        if (r.digits.empty()) r.negative = false;
        break;
    }
    // An unknown storage type leaves ok false, and callers answer with an error text.
    default: return r;
    }
    r.ok = true;
    return r;
}

// Saves the floating-point environment and suspends traps while a value is formatted. The
// destructor restores it on each of the many return paths of formatValue, including the one
// through formatDate.
struct FpGuard {
    fenv_t saved;
    FpGuard() { std::feholdexcept(&saved); }
    ~FpGuard() { std::fesetenv(&saved); }
};

}  // namespace

std::string loString(WORD id) {
    char b[80] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), b, sizeof b, 0);
    return cstr(b, sizeof b);
}

Value readValue(const BYTE* value, WORD storage) { return decode(value, storage); }

// Turns a Julian day number into a Gregorian date. With rule1900, days after 28 February 1900 move
// back by one, because such a count includes a 29 February which that year did not have.
void dayToDate(int64_t j, int* day, int* month, int64_t* year, int* weekday, bool rule1900) {
    if (rule1900 && j > 2415079) --j;
    // Day 2445127 was a Sunday, so 0 is Sunday. The remainder of a negative difference is negative
    // and needs 7 added.
    int64_t w = (j - 2445127) % 7;
    *weekday = int(w < 0 ? w + 7 : w);
    // Earlier days answer zeros for the date, and formatDate rejects them through its month and
    // day check.
    if (j < 1721424) {
        *day = *month = 0;
        *year = 0;
        return;
    }
    // Counts from a 1 March, so the leap day falls at the end of a year. 146097 days make 400
    // years, 1461 make four, and 153 make five months. 1 January 2000 is day 2451545: the century
    // step gives 19, the year step 99 and the month step 10.
    int64_t jj = j - 1721119;
    int64_t y = (4 * jj - 1) / 146097;
    jj = 4 * jj - 1 - 146097 * y;
    int64_t d = jj / 4;
    jj = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * jj;
    d = (d + 4) / 4;
    int64_t m = (5 * d - 3) / 153;
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5;
    y = 100 * y + jj;
    // Months still count from March as 0. In the example, 10 becomes January and moves 1999 on to
    // 2000.
    if (m < 10)
        m += 3;
    else {
        m -= 9;
        ++y;
    }
    *day = int(d);
    *month = int(m);
    *year = y;
}

void secondsToTime(int64_t s, int* h, int* m, int* sec) {
    *h = int(s / 3600);
    *m = int(s / 60 % 60);
    *sec = int(s % 60);
}

std::string formatDate(const FormatEnv& env, const BYTE* value, WORD kind, WORD storage,
                       WORD flags, WORD dtFlags, WORD order, long double factor) {
    Value val = decode(value, storage);
    if (!val.ok) return loString(STR_BADDATE);
    long double v = val.v * factor;
    if (!std::isfinite(v)) return loString(kind == DK_TIME ? STR_BADTIME : STR_BADDATE);

    bool wantDate = kind != DK_TIME, wantTime = kind != DK_DATE;
    int day = 0, month = 0, weekday = 0;
    int64_t year = 0, seconds = 0;
    long double whole = std::trunc(v), frac = v - whole;
    auto fracSeconds = [&](long double f) {
        // Rounds to tenths first and then to seconds, so a fraction just under 1 can reach 86400,
        // which the callers have to handle.
        int64_t tenths = int64_t(std::floor(f * 864000.0L + 0.5L));  // tenths of a second
        return (tenths + 5) / 10;
    };
    if (wantDate) {
        // Checked before the conversion, because casting a real outside the range of the integer
        // type is undefined.
        if (std::fabs(whole) > 8.0e9L) return loString(STR_BADDATE);
        int64_t j = int64_t(whole) + int64_t(env.dateBase);
        if (j > 4026531840LL || j < -4026531840LL) return loString(STR_BADDATE);
        if (kind == DK_DATETIME) {
            seconds = fracSeconds(frac);
            if (seconds >= 86400) {  // rounded up into the next day
                seconds -= 86400;
                ++j;
            }
        }
        dayToDate(j, &day, &month, &year, &weekday, env.dateFlags & 1);
        if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return loString(STR_BADDATE);
    } else if (frac != 0) {
        // A time with a fraction is part of a day and its whole part is ignored: 1.25 shows as
        // 6:00:00. A whole number is a count of seconds instead: 3600 shows as 1:00:00.
        seconds = fracSeconds(frac);
        if (seconds >= 86400) seconds -= 86400;
    } else {
        if (std::fabs(v) > 1.0e12L) return loString(STR_BADTIME);
        seconds = int64_t(v);
    }
    int hh = 0, mm = 0, sc = 0;
    if (wantTime) {
        if (seconds < 0) return loString(STR_BADTIME);
        // Hour 24 is accepted up to 24:59:59. Exactly 25 hours passes this test and is refused by
        // the hour check below.
        if (seconds > 25LL * 3600) return loString(STR_BADTIME);
        secondsToTime(seconds, &hh, &mm, &sc);
        if (hh > 24 || mm > 60 || sc > 60) return loString(STR_BADTIME);
    }

    const Intl& in = env.intl;
    // pieces: 0 weekday, 1 month, 2 day, 3 year, 4 time
    std::string piece[5];
    if (wantTime) {
        int form = dtFlags & 0x1E;
        // Forms 10 and 12 are the twelve-hour versions of 2 and 4, and fall back to them when the
        // environment does not ask for a twelve-hour clock.
        if ((form == 10 || form == 12) && !(env.measure & 0x02)) form -= 8;
        char b[64];
        // Maps hours 0 and 12 to 12, and 13 to 1.
        int h12 = (hh + 11) % 12 + 1;
        std::string ampm = cstr(hh < 12 ? in.am : in.pm, 8);
        switch (form) {
        case 2: std::snprintf(b, sizeof b, "%i%c%.2i", hh, in.timeSep, mm); break;
        case 4: std::snprintf(b, sizeof b, "%i%c%2.2i%c%2.2i", hh, in.timeSep, mm, in.timeSep, sc); break;
        case 10: std::snprintf(b, sizeof b, "%i%c%.2i %s", h12, in.timeSep, mm, ampm.c_str()); break;
        case 12:
            std::snprintf(b, sizeof b, "%i%c%2.2i%c%2.2i %s", h12, in.timeSep, mm, in.timeSep, sc, ampm.c_str());
            break;
        case 18: std::snprintf(b, sizeof b, "%ih%.2im", hh, mm); break;
        case 20: std::snprintf(b, sizeof b, "%ih%2.2im%2.2is", hh, mm, sc); break;
        default: b[0] = 0;
        }
        piece[4] = b;
    }
    if (wantDate) {
        if (dtFlags & 0x20) piece[2] = fmt("%i", day);
        WORD hi = flags >> 8;
        if (hi & 0x10)
            piece[1] = cstr(env.months[month - 1], 16);
        else if (hi & 0x20)
            piece[1] = cstr(env.months[13 + month - 1], 16);
        else if (hi & 0x40)
            piece[1] = fmt("%i", month);
        // Years outside 1900 to 1999 are written in full, since two digits would be ambiguous:
        // 1995 may shorten to 95, but 2003 stays 2003.
        if ((flags & 0x8000) || year < 1900 || year > 1999)
            piece[3] = fmt("%4.4i", int(year));
        else if (dtFlags & 0x01)
            piece[3] = fmt("%2.2i", int(year % 100));
        if (dtFlags & 0x40)
            piece[0] = cstr(env.days[weekday], 16);
        else if (dtFlags & 0x80)
            piece[0] = cstr(env.days[7 + weekday], 16);
    }

    WORD hi = flags >> 8;
    char sep = 0;
    if (hi & 0x01) sep = '/';
    else if (hi & 0x02) sep = '-';
    else if (hi & 0x04) sep = '.';
    else if (hi & 0x08) sep = ' ';
    int slotOf[5];
    // order packs a three-bit slot number for each piece, weekday lowest, with 0 for a piece left
    // out. Month, day, year in slots 1 to 3 is 8 + 128 + 1536 = 1672.
    for (int i = 0; i < 5; ++i) slotOf[i] = (order >> (3 * i)) & 7;
    // With a numeric month, the user's regional order and separator take over. The slots from
    // order then tell only which pieces are wanted; weekday stays first and time last.
    if (hi & 0x40) {
        sep = in.dateSep;
        static const int orders[3][3] = {{1, 2, 3}, {2, 1, 3}, {3, 1, 2}};
        const int* o = orders[in.dateOrder < 3 ? in.dateOrder : 0];
        int next = 1;
        int placed[5] = {0, 0, 0, 0, 0};
        if (slotOf[0]) placed[0] = next++;
        for (int i = 0; i < 3; ++i)
            if (slotOf[o[i]]) placed[o[i]] = next++;
        if (slotOf[4]) placed[4] = next++;
        std::memcpy(slotOf, placed, sizeof placed);
    }
    std::string slot[6];
    int what[6] = {-1, -1, -1, -1, -1, -1};
    // The first piece to claim a slot keeps it, and numbers above 5 are ignored.
    for (int i = 0; i < 5; ++i)
        if (slotOf[i] >= 1 && slotOf[i] <= 5 && what[slotOf[i]] < 0) {
            slot[slotOf[i]] = piece[i];
            what[slotOf[i]] = i;
        }
    std::string out;
    auto isDate = [](int w) { return w >= 1 && w <= 3; };
    int prev = -1;
    // Separators go only between pieces that were written, so an empty one leaves no stray mark.
    // Two neighbouring date pieces get sep, anything else a space, as in Wed 3/15/95 14:05.
    for (int s = 1; s <= 5; ++s) {
        if (slot[s].empty()) continue;
        if (prev >= 0) {
            if (isDate(what[prev]) && isDate(what[s])) {
                if (sep) out += sep;
            } else
                out += ' ';
        }
        out += slot[s];
        prev = s;
    }
    return out;
}

std::string formatValue(const FormatEnv& env, const BYTE* value, WORD storage, WORD kind,
                        WORD flags, WORD dtFlags, WORD decimals, DWORD* colour, int width) {
    FpGuard guard;
    if (storage == ST_NONE) return "";
    if (storage == ST_ERROR) return loString(STR_ERROR);
    long double factor = factorOf(flags);
    if (kind == DK_PERCENT) factor *= 100;
    // Relies on the date and time kinds having consecutive values. For them, decimals carries the
    // packed piece order instead of a digit count.
    if (kind >= DK_DATETIME && kind <= DK_TIME)
        return formatDate(env, value, kind, storage, flags, dtFlags, decimals, factor);
    if (kind > DK_BOOLEAN) return "";
    Value r = decode(value, storage);
    if (!r.ok) return loString(STR_ERROR);
    if (kind == DK_BOOLEAN) {
        // An exact integer is true when it has any digits, as zero has none. Reals and packed
        // decimals may hold fractions and are cut to whole numbers first, so 0.5 is false.
        bool set = r.exact && storage != ST_PACKED ? !r.digits.empty() : std::trunc(r.v) != 0;
        return loString(set ? STR_TRUE : STR_FALSE);
    }
    if (factor != 1) {
        if (r.exact) {
            // scale the exact digits: an integer factor keeps them, others go through reals
            long double f = factor;
            long double scaled = r.v * f;
            toDigits(scaled, 18, r);
        } else {
            toDigits(r.v * factor, storage == ST_REAL4 || storage == ST_REAL4R ? 9 : 15, r);
        }
    }
    if (r.digits.empty()) r.negative = false;

    const Intl& in = env.intl;
    std::string prefix, suffix;
    // Flag 1 asks for parentheses, 2 for red, and 4 for both. The colour is written only for a
    // negative value, so the caller has to set the normal one beforehand.
    bool paren = r.negative && (flags & 0x05);
    if (r.negative) {
        prefix = paren ? "(" : "-";
        if ((flags & 0x06) && colour) *colour = 0x000000FF;
    }
    std::string cur = cstr(in.currency, 8);
    bool curBefore = in.currencyPos & 1, curSpace = in.currencyPos & 2;
    if (kind == DK_CURRENCY && curBefore) prefix += cur + (curSpace ? " " : "");
    int w = width - int(prefix.size());
    if (w <= 0) w = 10;

    int x = r.exponent;
    bool sci = kind == DK_SCIENTIFIC || (kind == DK_GENERAL && (x < -w || x > w));
    int n = kind == DK_GENERAL ? 0 : decimals;
    if (n > MAX_DIGITS) n = MAX_DIGITS;
    if (kind == DK_GENERAL) {
        if (sci)
            n = 2;
        else if (x <= 0) {
            // n first counts the zeros after the point. Up to six stay in fixed form if the width
            // allows, with eight more places for digits: 0.00123 gets ten decimals, and the
            // trimming below removes the surplus.
            n = -x;
            if (w < n + 6 || n > 6) {
                sci = true;
                n = 2;
            } else
                n = -x + 8;
        } else if (w < x + 1) {
            sci = true;
            n = 2;
        } else
            n = std::min(w - x - 1, 5);
    }
    std::string body;
    if (sci) {
        roundTo(r, 1 + n);
        body += digitAt(r, 0);
        if (n > 0) {
            body += in.decimal;
            for (int i = 1; i <= n; ++i) body += digitAt(r, i);
        }
        int e = r.digits.empty() ? 0 : r.exponent - 1;
        body += fmt(e < 0 ? "E%2.2i" : "E+%2.2i", e);
    } else {
        // Whole and decimal digits together stay within the limit; a number too long for that
        // loses its decimals.
        if (x > 0 && x + n > MAX_DIGITS) n = 0;
        roundTo(r, x + n);
        // Read again because rounding can carry: 99.96 to one decimal becomes 100.0, with one more
        // whole digit. Zero uses 1 so that a single 0 is printed.
        x = r.digits.empty() ? 1 : r.exponent;
        std::string ip;
        if (x >= 1)
            for (int i = 0; i < x; ++i) ip += digitAt(r, i);
        else
            ip = "0";
        if (flags & 0x08) {
            std::string g;
            int c = 0;
            for (int i = int(ip.size()) - 1; i >= 0; --i) {
                g.insert(g.begin(), ip[i]);
                if (++c % 3 == 0 && i > 0) g.insert(g.begin(), in.thousand);
            }
            ip = g;
        }
        body = ip;
        if (kind == DK_GENERAL || n > 0) {
            body += in.decimal;
            for (int i = 0; i < n; ++i) body += digitAt(r, x + i);
        }
        if (kind == DK_GENERAL) {
            size_t dot = body.rfind(in.decimal);
            // The position test keeps the trimming out of the whole part, where the thousands
            // separator could be the same character as the decimal one.
            if (dot != std::string::npos && dot >= ip.size()) {
                while (body.size() > dot + 1 && body.back() == '0') body.pop_back();
                if (body.size() == dot + 1) body.pop_back();
            }
        }
    }
    // The closing parenthesis comes before a trailing currency sign, while a leading one stands
    // inside: (5) kr but ($5).
    if (kind == DK_PERCENT) suffix += '%';
    if (paren) suffix += ')';
    if (kind == DK_CURRENCY && !curBefore) suffix += (curSpace ? " " : "") + cur;
    return prefix + body + suffix;
}

}  // namespace ss
