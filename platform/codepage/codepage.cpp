// OEM 437/850, Windows-1252 and UTF-8 conversion tables and the best-fit rule for
// characters a code page lacks.
#include "codepage/codepage.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace codepage {
namespace {

using Upper = std::array<char16_t, 128>;  // code points of bytes 80h-FFh

// Entry i is the character of byte 80h + i, so position carries the meaning: entry 2 is byte 82h,
// U+00E9. An entry added or dropped in the middle would shift the bytes after it.
constexpr Upper kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Laid out like kCp437, but with accented capitals and signs where 437 has the mixed single and
// double box corners. U+2561 is byte B5h in 437; under 850 it is missing and falls to '+' through
// fit().
constexpr Upper kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Windows-1252: 80h-9Fh below (0 = byte not defined), A0h-FFh equal Latin-1.
constexpr std::array<char16_t, 32> kCp1252Low = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

// What the console shows for the control bytes 00h-1Fh.
constexpr std::array<char16_t, 32> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
// Kept apart because 7Fh lies outside the 32 entries of kGlyphs.
constexpr char16_t kHouse = 0x2302;  // glyph of 7Fh

// Look-alikes for characters a code page lacks: a code point or an ASCII character.
struct Fit {
    char16_t from;
    // Either ASCII, or a code point that encode() looks up in the page on its second pass.
    char16_t to;
};
// Searched before the range rules of fit(), so an entry here overrides them. The non-ASCII
// targets, U+00B7 and U+00AC, are present in both OEM pages and in the ANSI page; a new one should
// be too, or it ends as '?'.
constexpr Fit kFits[] = {
    {0x00A4, '?'},    {0x00A6, '|'},    {0x00A7, '?'},    {0x00A8, '"'},    {0x00A9, 'c'},
    {0x00AD, '-'},    {0x00AE, 'r'},    {0x00AF, '-'},    {0x00B3, '3'},    {0x00B4, '\''},
    {0x00B6, '?'},    {0x00B8, ','},    {0x00B9, '1'},    {0x00BE, '?'},    {0x00D7, 'x'},
    {0x00C6, 'A'},    {0x00D0, 'D'},    {0x00D8, 'O'},    {0x00DE, '?'},    {0x00E6, 'a'},
    {0x00F0, 'd'},    {0x00F8, 'o'},    {0x00FE, '?'},    {0x0131, 'i'},    {0x0152, 'O'},
    {0x0153, 'o'},    {0x0160, 'S'},    {0x0161, 's'},    {0x0178, 'Y'},    {0x017D, 'Z'},
    {0x017E, 'z'},    {0x0192, 'f'},    {0x02C6, '^'},    {0x02DC, '~'},    {0x0393, 'G'},
    {0x0398, 'T'},    {0x03A3, 'S'},    {0x03A6, 'F'},    {0x03A9, 'O'},    {0x03B1, 'a'},
    {0x03B4, 'd'},    {0x03B5, 'e'},    {0x03C0, 'p'},    {0x03C3, 's'},    {0x03C4, 't'},
    {0x03C6, 'f'},    {0x2013, '-'},    {0x2014, '-'},    {0x2017, '_'},    {0x2018, '\''},
    {0x2019, '\''},   {0x201A, ','},    {0x201C, '"'},    {0x201D, '"'},    {0x201E, '"'},
    {0x2020, '+'},    {0x2021, '+'},    {0x2022, 0x00B7}, {0x2026, '.'},    {0x2030, '%'},
    {0x2039, '<'},    {0x203A, '>'},    {0x207F, 'n'},    {0x20A7, 'P'},    {0x20AC, 'E'},
    {0x2122, 'T'},    {0x2219, 0x00B7}, {0x221A, 'v'},    {0x221E, '8'},    {0x2229, 'n'},
    {0x2248, '~'},    {0x2261, '='},    {0x2264, '<'},    {0x2265, '>'},    {0x2310, 0x00AC},
    {0x2320, '('},    {0x2321, ')'},    {0x25A0, '#'},
};

// Latin-1 letters C0h-FFh without their accents.
constexpr char kBareLetters[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUY?saaaaaaaceeeeiiiidnooooo/ouuuuy?y";

char16_t fit(char32_t u) {
    for (const Fit& f : kFits)
        if (f.from == u) return f.to;
    // Only the plain and double straight lines keep their direction. Corners, tees and heavy or
    // dashed lines become '+', for example U+2554.
    if (u >= 0x2500 && u <= 0x257F) {  // box drawing
        if (u == 0x2500) return '-';
        if (u == 0x2550) return '=';
        if (u == 0x2502 || u == 0x2551) return '|';
        return '+';
    }
    if (u >= 0x2580 && u <= 0x2593) return '#';  // blocks and shades
    // U+00E9 gives index 29h = 41, the letter 'e'. The string needs exactly one character for each
    // of the 64 code points.
    if (u >= 0xC0 && u <= 0xFF) return static_cast<unsigned char>(kBareLetters[u - 0xC0]);
    return '?';
}

using Page = std::array<char32_t, 256>;

// The lower half maps to itself, control codes included; console glyphs are put in later, by
// oem_to_utf8 alone.
Page make_oem(const Upper& upper) {
    Page p{};
    for (int i = 0; i < 128; ++i) p[i] = static_cast<char32_t>(i);
    for (int i = 0; i < 128; ++i) p[128 + i] = upper[i];
    return p;
}

Page make_ansi() {
    Page p{};
    for (int i = 0; i < 256; ++i) p[i] = static_cast<char32_t>(i);
    // Overwrites the Latin-1 values just filled in for 80h-9Fh. A byte the page does not define,
    // such as 81h, reads as '?', and encode() never produces that byte.
    for (int i = 0; i < 32; ++i) p[0x80 + i] = kCp1252Low[i] ? kCp1252Low[i] : U'?';
    return p;
}

// Byte of `page` for u: exact, else its look-alike, else '?'.
unsigned char encode(const Page& page, char32_t u) {
    // The first pass looks for u itself, the second for its look-alike. On page 437, U+2022 is not
    // found, fit() turns it into U+00B7, and the second pass finds that at FAh.
    for (int pass = 0; pass < 2; ++pass) {
        // ASCII has the same byte in each page, so the search can start at 80h. This also ends the
        // second pass when the look-alike is ASCII.
        if (u < 0x80) return static_cast<unsigned char>(u);
        for (int i = 0x80; i < 256; ++i)
            if (page[i] == u) return static_cast<unsigned char>(i);
        u = fit(u);
    }
    // Catches a look-alike that is itself missing from the page, so that every input still gets a
    // byte.
    return u < 0x80 ? static_cast<unsigned char>(u) : '?';
}

// Everything needed for one OEM page. The two byte maps are worked out once with encode(), so
// converting a byte costs one lookup instead of a search.
struct Tables {
    Page oem;
    Page ansi;
    std::array<unsigned char, 256> oem_to_ansi;
    std::array<unsigned char, 256> ansi_to_oem;

    explicit Tables(const Upper& upper) : oem(make_oem(upper)), ansi(make_ansi()) {
        for (int i = 0; i < 256; ++i) {
            // Goes through Unicode: on page 437, byte 82h is U+00E9, which is ANSI E9h. Byte C9h
            // is U+2554, which ANSI lacks, so it becomes '+' and cannot be turned back.
            oem_to_ansi[i] = encode(ansi, oem[i]);
            ansi_to_oem[i] = encode(oem, ansi[i]);
        }
    }
};

// Both sets are built on the first call, whichever page is asked for, and live until the program
// ends, so references to them stay valid across a change of page. Initialization of local statics
// is thread-safe.
const Tables& tables_for(int cp) {
    static const Tables t437(kCp437);
    static const Tables t850(kCp850);
    return cp == 850 ? t850 : t437;
}

// Only the exact text 850 selects that page; an unset variable or any other value gives 437.
int initial_codepage() {
    const char* env = std::getenv("PELLORA_OEMCP");
    return env && std::strcmp(env, "850") == 0 ? 850 : 437;
}

// 0 means that no page is chosen yet; oem_codepage() replaces it on first use.
std::atomic<int> g_codepage{0};

// Reads the selection anew on each call. The string and buffer functions call it once before their
// loop, so one text is converted with one page even if the selection changes meanwhile.
const Tables& current() { return tables_for(oem_codepage()); }

// Where char is signed, byte E9h would otherwise be a negative table index.
unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Decodes one UTF-8 sequence at s[i]; advances i; malformed input gives U+FFFD.
char32_t decode_utf8(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(). At least one byte is consumed whatever follows, which
    // is what ends the callers' loops.
    unsigned char c = byte(s[i++]);
    if (c < 0x80) return c;
    // Continuation bytes and the leads C0h and C1h give -1. Bytes from F8h up fall into the
    // two-byte case here, so the next line has to reject them separately.
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (extra < 0 || c >= 0xF8) return 0xFFFD;
    // Keeps the payload bits of the lead byte: the mask is 1Fh, 0Fh or 07h for 1, 2 or 3
    // continuation bytes.
    char32_t u = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence is not consumed, so it starts the next character: C3h
        // 41h gives U+FFFD and then 'A'.
        if (i >= s.size() || (byte(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        u = (u << 6) | (byte(s[i++]) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range. E0h 80h 80h decodes to
    // 0, below the 800h a three-byte form must reach.
    if (u < kMin[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0xFFFD;
    return u;
}

}  // namespace

int oem_codepage() {
    int cp = g_codepage.load(std::memory_order_relaxed);
    if (cp == 0) {
        int first = initial_codepage();
        // Stores only if the value is still 0, so a page set by another thread in the meantime is
        // kept. The load after it returns whichever value won.
        g_codepage.compare_exchange_strong(cp, first);
        cp = g_codepage.load(std::memory_order_relaxed);
    }
    return cp;
}

bool set_oem_codepage(int cp) {
    if (cp != 437 && cp != 850) return false;
    // Relaxed order is enough: the number publishes no other data, as the tables have their own
    // guarded initialization.
    g_codepage.store(cp, std::memory_order_relaxed);
    return true;
}

char oem_to_ansi(char c) { return static_cast<char>(current().oem_to_ansi[byte(c)]); }
char ansi_to_oem(char c) { return static_cast<char>(current().ansi_to_oem[byte(c)]); }
char32_t oem_to_unicode(char c) { return current().oem[byte(c)]; }
char32_t ansi_to_unicode(char c) { return current().ansi[byte(c)]; }
char unicode_to_oem(char32_t u) { return static_cast<char>(encode(current().oem, u)); }
char unicode_to_ansi(char32_t u) { return static_cast<char>(encode(current().ansi, u)); }

void oem_to_ansi_buff(const char* src, char* dst, size_t n) {
    const auto& t = current().oem_to_ansi;
    // Each output byte depends only on the input byte at the same index, which is why converting
    // in place works.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(t[byte(src[i])]);
}

void ansi_to_oem_buff(const char* src, char* dst, size_t n) {
    const auto& t = current().ansi_to_oem;
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(t[byte(src[i])]);
}

std::string oem_to_ansi(std::string_view s) {
    std::string out(s);
    oem_to_ansi_buff(out.data(), out.data(), out.size());
    return out;
}

std::string ansi_to_oem(std::string_view s) {
    std::string out(s);
    ansi_to_oem_buff(out.data(), out.data(), out.size());
    return out;
}

void append_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        // U+20AC gives E2h 82h ACh: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

std::string oem_to_utf8(std::string_view s, bool glyphs) {
    const Page& page = current().oem;
    std::string out;
    // A lower bound only: bytes that map past 7Fh take two or three bytes in UTF-8.
    out.reserve(s.size());
    for (char c : s) {
        unsigned char b = byte(c);
        char32_t u = page[b];
        if (glyphs) {
            bool control = b == 7 || b == 8 || b == 9 || b == 10 || b == 13;
            // With glyphs set, 00h becomes a space and 1Bh becomes U+2190, not an Escape the
            // terminal would act on.
            if (b < 0x20 && !control) u = kGlyphs[b];
            if (b == 0x7F) u = kHouse;
        }
        append_utf8(out, u);
    }
    return out;
}

std::string ansi_to_utf8(std::string_view s) {
    const Page& page = current().ansi;
    std::string out;
    out.reserve(s.size());
    for (char c : s) append_utf8(out, page[byte(c)]);
    return out;
}

std::string utf8_to_oem(std::string_view s) {
    const Page& page = current().oem;
    std::string out;
    // The loop has no step of its own because decode_utf8 advances i. Each sequence, malformed or
    // not, adds one byte; U+FFFD is in no page and has no look-alike, so it comes out as '?'.
    for (size_t i = 0; i < s.size();) out += static_cast<char>(encode(page, decode_utf8(s, i)));
    return out;
}

std::string utf8_to_ansi(std::string_view s) {
    const Page& page = current().ansi;
    std::string out;
    for (size_t i = 0; i < s.size();) out += static_cast<char>(encode(page, decode_utf8(s, i)));
    return out;
}

}  // namespace codepage
