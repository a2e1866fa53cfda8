/*
 * Formats and parses numbers, dates and times, compares text without regard to case, and splits
 * paths. The functions work on their arguments alone, except for the country settings in
 * g_country, which country_load or country_set replaces and which the date and time texts use by
 * default. Both number formatters go through fmt_base, and the case-blind functions share
 * fold_upper.
 */
#include "textutil.h"

#include "dosio.h"

namespace porepack {

namespace {
CountryInfo g_country;
}

void country_load() {
    CountryInfo info;
    // A failed read keeps the settings in force; at the start these are month/day/year and the
    // 12-hour clock.
    if (io::country_info(info)) g_country = info;
}
const CountryInfo& country() { return g_country; }
void country_set(const CountryInfo& info) { g_country = info; }

DosDate date_now() { return io::date_now(); }
DosTime time_now() { return io::time_now(); }

std::string date_text(const DosDate& d, const CountryInfo& c) {
    // Two digits of the year: year - 1900 would print 2001 as 101.
    const std::string day = fmt_decimal(d.day), month = fmt_decimal(d.month),
                      year = fmt_decimal(d.year % 100u, 2, '0');
    switch (c.date_format) {
    case 1: return day + "/" + month + "/" + year;
    case 2: return year + "/" + month + "/" + day;
    default: return month + "/" + day + "/" + year;
    }
}

std::string time_text(const DosTime& t, const CountryInfo& c) {
    const std::string minute = fmt_decimal(t.minute, 2, '0');
    if (c.time_format != 0) return fmt_decimal(t.hour) + ":" + minute;
    // Hours 0 and 12 both give 0 here and show as 12, while 13 shows as 1. AM or PM is taken from
    // the unreduced hour.
    unsigned hour = t.hour % 12;
    if (hour == 0) hour = 12;
    return fmt_decimal(hour) + ":" + minute + (t.hour >= 12 ? "PM" : "AM");
}

namespace {
std::string fmt_base(uint32_t value, unsigned base, unsigned min_width, char pad) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The body runs at least once, so 0 gives "0". Digits come out lowest first and are inserted
    // at the front; min_width pads but never cuts.
    do {
        out.insert(out.begin(), digits[value % base]);
        value /= base;
    } while (value != 0);
    if (out.size() < min_width) out.insert(0, min_width - out.size(), pad);
    return out;
}
}  // namespace

std::string fmt_decimal(uint32_t value, unsigned min_width, char pad) {
    return fmt_base(value, 10, min_width, pad);
}
std::string fmt_hex(uint32_t value, unsigned min_width, char pad) {
    return fmt_base(value, 16, min_width, pad);
}

bool parse_decimal(std::string_view text, size_t& pos, uint32_t& value) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const size_t start = pos;
    uint64_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + static_cast<unsigned>(text[pos] - '0');
        // Capping at each step keeps v * 10 + 9 within 64 bits however many digits follow, and the
        // loop still consumes them all.
        if (v > UINT32_MAX) v = UINT32_MAX;
        ++pos;
    }
    value = static_cast<uint32_t>(v);
    return pos > start;
}

char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool str_equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && str_equal_nocase_n(a, b, a.size());
}

bool str_equal_nocase_n(std::string_view a, std::string_view b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Past its end a text counts as NUL, so "AB" and "ab" are equal for n = 5, but "AB" and
        // "ABC" differ for n = 3.
        const char ca = i < a.size() ? fold_upper(a[i]) : '\0';
        const char cb = i < b.size() ? fold_upper(b[i]) : '\0';
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
    return true;
}

int str_compare_nocase(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        if (i >= a.size()) return 1;
        // Unsigned, so that OEM letters above 127 sort after the ASCII ones.
        const auto ca = static_cast<unsigned char>(fold_upper(a[i]));
        const auto cb = static_cast<unsigned char>(fold_upper(b[i]));
        if (ca < cb) return 1;
        if (ca > cb) return -1;
    }
    return 0;
}

bool str_find_nocase(std::string_view text, std::string_view part, size_t& position) {
    if (part.size() > text.size()) return false;
    // An empty part is found at 0. Without a match, position keeps its old value.
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (str_equal_nocase_n(text.substr(i, part.size()), part, part.size())) {
            position = i;
            return true;
        }
    }
    return false;
}

void str_upper(std::string& text) {
    for (char& c : text) c = fold_upper(c);
}

void str_wipe(std::string& text) {
    // volatile keeps the compiler from dropping stores to memory that is about to be given up.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

bool is_path_separator(char c) { return c == '\\' || c == ':' || c == '/'; }

size_t path_dir_length(std::string_view path) {
    // Searches from the end: "C:\PO\A.PDB" gives 6, "C:ADMIN" gives 2, a bare name 0.
    for (size_t i = path.size(); i > 0; --i)
        if (is_path_separator(path[i - 1])) return i;
    return 0;
}

void path_add_separator(std::string& path) {
    if (!path.empty() && is_path_separator(path.back())) return;
    // A Linux path keeps its own separator; the DOS layer reads both.
    const bool slash_path = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
    path += slash_path ? '/' : '\\';
}

}  // namespace porepack
