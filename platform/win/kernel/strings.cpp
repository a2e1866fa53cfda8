// ANSI (code page 1252) strings: lstr*, wsprintf, Ansi* and character classes; MulDiv.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/kernel.h"

namespace {

// Upper and lower case of the 1252 letters beyond ASCII.
struct CaseTable {
    // Both case maps cover every byte value; characters without a partner map to themselves.
    BYTE upper[256];
    BYTE lower[256];
    BYTE alpha[256];  // 1 upper, 2 lower
    BYTE base[256];   // the unaccented upper-case letter for collation, 0 for non-letters
    CaseTable() {
        // The identity mapping comes first, then the calls to pair overwrite the letters.
        for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<BYTE>(c), alpha[c] = base[c] = 0;
        auto pair = [&](int up, int lo, char b) {
            upper[lo] = static_cast<BYTE>(up);
            lower[up] = static_cast<BYTE>(lo);
            alpha[up] = 1;
            alpha[lo] = 2;
            base[up] = base[lo] = static_cast<BYTE>(b);
        };
        for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32, static_cast<char>(c));
        // Indexed by c - 0xC0, so 0xC9 takes the tenth character, 'E'. The '_' fills the place of
        // 0xD7 and keeps the later letters aligned.
        const char* accents = "AAAAAAACEEEEIIIIDNOOOOO_OUUUUYT";  // 0xC0..0xDE, 0xD7 is not a letter
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7) pair(c, c + 0x20, accents[c - 0xC0]);
        pair(0x8A, 0x9A, 'S');
        pair(0x8C, 0x9C, 'O');
        // This pair is not 0x20 apart like those of the loop above, so it is set on its own.
        pair(0x9F, 0xFF, 'Y');
        alpha[0xDF] = 2;  // sharp s has no capital
        base[0xDF] = 'S';
    }
};

const CaseTable& cases() {
    // Built on first use, so it is ready even when called while other static objects are being set
    // up.
    static const CaseTable t;
    return t;
}

// char may be signed; without the cast, bytes from 0x80 up would become negative table indexes.
BYTE ub(char c) { return static_cast<BYTE>(c); }

// Collation weight: punctuation, then digits, then letters by base letter.
int primary(BYTE c) {
    // The three ranges can't overlap: other characters stay below 0x100, '1' weighs 0x231 and 'A'
    // 0x341. Accented letters weigh the same as their base letter, so the accent is left to
    // compare's tie.
    const CaseTable& t = cases();
    if (t.base[c]) return 0x300 + t.base[c];
    if (c >= '0' && c <= '9') return 0x200 + c;
    return c;
}

// Letters are compared by weight first, and a null string counts as empty. For lstrcmp "a" comes
// before "A"; for lstrcmpi the two are equal.
int compare(LPCSTR a, LPCSTR b, bool caseSensitive) {
    if (!a) a = "";
    if (!b) b = "";
    const BYTE* x = reinterpret_cast<const BYTE*>(a);
    const BYTE* y = reinterpret_cast<const BYTE*>(b);
    int tie = 0;  // first accent or case difference decides when the letters agree
    for (;; ++x, ++y) {
        // Length outranks the tie: "E" with an accent still sorts before "ez", though the accent
        // had already set the tie the other way.
        if (!*x || !*y) {
            if (*x) return 1;
            if (*y) return -1;
            return tie;
        }
        int px = primary(*x), py = primary(*y);
        if (px != py) return px < py ? -1 : 1;
        if (tie == 0 && *x != *y) {
            const CaseTable& t = cases();
            BYTE lx = t.lower[*x], ly = t.lower[*y];
            // Both bytes are lowered first, so what still differs is the accent and not the case.
            if (lx != ly) tie = lx < ly ? -1 : 1;               // accent
            else if (caseSensitive) tie = t.alpha[*x] == 2 ? -1 : 1;  // lower case first
        }
    }
}

// The order of the parts is spaces, sign or 0x, zeros, digits, so zero padding goes between sign
// and number: -5 with width 4 gives "-005". Left alignment overrides `zero`. `base` is 10 or 16.
void appendNumber(std::string& out, uint64_t magnitude, bool negative, int base, bool upper, bool left,
                  bool zero, bool alt, int width, int precision) {
    char digits[32];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are stored lowest first and read backwards below. The loop runs at least once, so 0
    // prints as "0".
    do {
        digits[n++] = set[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    while (n < precision && n < 30) digits[n++] = '0';
    std::string prefix = negative ? "-" : "";
    if (alt && base == 16) prefix += upper ? "0X" : "0x";
    int len = n + static_cast<int>(prefix.size());
    if (!left && !zero)
        for (int i = len; i < width; ++i) out += ' ';
    out += prefix;
    if (!left && zero)
        for (int i = len; i < width; ++i) out += '0';
    while (n) out += digits[--n];
    if (left)
        for (int i = len; i < width; ++i) out += ' ';
}

// Longest text wvsprintf delivers. The caller's buffer must hold the result and its terminator, up
// to 1025 bytes, as no size is passed.
constexpr size_t kWsprintfLimit = 1024;

}  // namespace

int lstrlen(LPCSTR s) { return s ? static_cast<int>(strlen(s)) : 0; }
LPSTR lstrcpy(LPSTR dst, LPCSTR src) { return dst ? strcpy(dst, src ? src : "") : nullptr; }
// `max` includes the terminator: max 4 with "abcdef" gives "abc". With a positive max the result
// is terminated, even for a null source.
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int max) {
    if (!dst || max <= 0) return dst;
    int i = 0;
    for (; src && i < max - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}
LPSTR lstrcat(LPSTR dst, LPCSTR src) { return dst ? strcat(dst, src ? src : "") : nullptr; }
int lstrcmp(LPCSTR a, LPCSTR b) { return compare(a, b, true); }
int lstrcmpi(LPCSTR a, LPCSTR b) { return compare(a, b, false); }

// The text is built apart and copied at the end, so `out` may itself be one of the %s arguments.
int wvsprintf(LPSTR out, LPCSTR format, va_list args) {
    std::string s;
    // The limit is tested only between items, so one item may overshoot it; the resize after the
    // loop cuts the excess.
    for (const char* f = format ? format : ""; *f && s.size() < kWsprintfLimit; ++f) {
        if (*f != '%') {
            s += *f;
            continue;
        }
        const char* start = f++;
        bool left = false, zero = false, alt = false;
        for (;; ++f) {
            if (*f == '-') left = true;
            else if (*f == '0') zero = true;
            else if (*f == '#') alt = true;
            else break;
        }
        int width = 0, precision = -1;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        if (*f == '.') {
            precision = 0;
            ++f;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        // Caps what one field can add through padding.
        width = width > 512 ? 512 : width;
        precision = precision > 512 ? 512 : precision;
        bool shortArg = false;
        if (*f == 'l' || *f == 'L') ++f;
        else if (*f == 'h' || *f == 'H') shortArg = true, ++f;
        switch (*f) {
        case 'd':
        case 'i': {
            long long v = va_arg(args, int);  // LONG is 32 bits: %ld reads an int as well
            // %hd keeps the low 16 bits with their sign: 70000 prints as 4464.
            if (shortArg) v = static_cast<int16_t>(v);
            appendNumber(s, v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v), v < 0, 10, false,
                         left, zero, false, width, precision);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = va_arg(args, unsigned);
            if (shortArg) v &= 0xFFFF;
            appendNumber(s, v, false, *f == 'u' ? 10 : 16, *f == 'X', left, zero, alt && *f != 'u', width,
                         precision);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            std::string one(1, c);
            if (!left) s.append(width > 1 ? width - 1 : 0, zero ? '0' : ' ');
            s += one;
            if (left) s.append(width > 1 ? width - 1 : 0, ' ');
            break;
        }
        case 's': {
            const char* t = va_arg(args, const char*);
            if (!t) t = "(null)";
            // The text must end in 0 even when a precision is given, since its full length is
            // measured first. "%-5.2s" with "abc" gives "ab" and three spaces.
            size_t len = strlen(t);
            if (precision >= 0 && static_cast<size_t>(precision) < len) len = precision;
            size_t pad = static_cast<size_t>(width) > len ? width - len : 0;
            if (!left) s.append(pad, zero ? '0' : ' ');
            s.append(t, len);
            if (left) s.append(pad, ' ');
            break;
        }
        case '%':
            s += '%';
            break;
        case 0:
            // Stepping back lets the loop's own ++f land on the terminator; otherwise it would run
            // past the end of the format.
            --f;  // a lone '%' at the end is dropped
            break;
        default:
            // Copies from the '%' through the unknown letter and takes no argument, so later
            // conversions still get theirs.
            s.append(start, f + 1 - start);  // unknown type: copied as it stands
            break;
        }
    }
    if (s.size() > kWsprintfLimit) s.resize(kWsprintfLimit);
    if (!out) return 0;
    memcpy(out, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

int wsprintf(LPSTR out, LPCSTR format, ...) {
    va_list a;
    va_start(a, format);
    int n = wvsprintf(out, format, a);
    va_end(a);
    return n;
}

// A value too small to be a pointer is taken as one character in its low byte, and its upper case
// comes back in the same form. Null thus returns null.
LPSTR AnsiUpper(LPSTR s) {
    const CaseTable& t = cases();
    if (IS_INTRESOURCE(s)) return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(t.upper[reinterpret_cast<uintptr_t>(s) & 0xFF]));
    for (char* p = s; *p; ++p) *p = static_cast<char>(t.upper[ub(*p)]);
    return s;
}

LPSTR AnsiLower(LPSTR s) {
    const CaseTable& t = cases();
    if (IS_INTRESOURCE(s)) return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(t.lower[reinterpret_cast<uintptr_t>(s) & 0xFF]));
    for (char* p = s; *p; ++p) *p = static_cast<char>(t.lower[ub(*p)]);
    return s;
}

// The length alone sets the range: zeros inside it don't stop the conversion, and the buffer needs
// no terminator.
UINT AnsiUpperBuff(LPSTR s, UINT length) {
    if (!s) return 0;
    for (UINT i = 0; i < length; ++i) s[i] = static_cast<char>(cases().upper[ub(s[i])]);
    return length;
}

UINT AnsiLowerBuff(LPSTR s, UINT length) {
    if (!s) return 0;
    for (UINT i = 0; i < length; ++i) s[i] = static_cast<char>(cases().lower[ub(s[i])]);
    return length;
}

// One byte is one character in this code page. AnsiNext stays on the terminator, and AnsiPrev does
// not go before `start`.
LPSTR AnsiNext(LPCSTR s) { return const_cast<LPSTR>(s && *s ? s + 1 : s); }
LPSTR AnsiPrev(LPCSTR start, LPCSTR s) { return const_cast<LPSTR>(s > start ? s - 1 : start); }

BOOL IsCharAlpha(char c) { return cases().alpha[ub(c)] != 0; }
BOOL IsCharAlphaNumeric(char c) { return IsCharAlpha(c) || (c >= '0' && c <= '9'); }
BOOL IsCharUpper(char c) { return cases().alpha[ub(c)] == 1; }
BOOL IsCharLower(char c) { return cases().alpha[ub(c)] == 2; }

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // Two 32-bit factors fit in 64 bits, so the product can't overflow; only the quotient needs a
    // range check.
    int64_t product = static_cast<int64_t>(number) * numerator;
    bool negative = (product < 0) != (denominator < 0);
    uint64_t p = product < 0 ? static_cast<uint64_t>(-product) : static_cast<uint64_t>(product);
    // Widened before negating, because the lowest int has no positive counterpart in 32 bits.
    uint64_t d = denominator < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(denominator)) : denominator;
    // 7 * 1 / 2 gives (7 + 1) / 2 = 4. The sign is set aside and put back at the end, so -7 gives
    // -4.
    uint64_t q = (p + d / 2) / d;  // halves round away from zero
    // The negative side reaches one further than the positive. -1 marks overflow or a zero
    // denominator, but it can also be a true result.
    if (q > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return -1;
    return negative ? static_cast<int>(-static_cast<int64_t>(q)) : static_cast<int>(q);
}
