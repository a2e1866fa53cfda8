// Text, number, date and path helpers of POREPACK's console.
//
// Letters are folded only in the range a-z: OEM letters above 127 are compared as they are.
// Paths are DOS paths: `\` and `:` end a directory part (here `/` as well, since Linux paths
// reach the program too).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porepack {

// ---- Country settings, dates and times ----

// The used fields of the 34-byte DOS country record.
struct CountryInfo {
    uint16_t date_format = 0;  // 0 month/day/year, 1 day/month/year, 2 year/month/day
    uint8_t time_format = 0;   // 0 12-hour clock, otherwise 24-hour clock
};

struct DosDate {
    uint8_t day = 1, month = 1, year = 0;  // year is year - 1900
};

struct DosTime {
    uint8_t hour = 0, minute = 0, second = 0;
};

// Reads the country record once (DOS function 38h); country() answers it afterwards.
void country_load();
const CountryInfo& country();
void country_set(const CountryInfo& info);  // for tests and for hosts without DOS

DosDate date_now();
DosTime time_now();

// Day and month without padding and the year as two digits, in the country's order.
std::string date_text(const DosDate& d, const CountryInfo& c = country());
// h:mm, with "AM"/"PM" appended on the 12-hour clock (0 shows as 12).
std::string time_text(const DosTime& t, const CountryInfo& c = country());

// ---- Numbers ----

std::string fmt_decimal(uint32_t value, unsigned min_width = 0, char pad = ' ');
std::string fmt_hex(uint32_t value, unsigned min_width = 0, char pad = ' ');

// Skips blanks from `pos`, then reads decimal digits; false when no digit was read. `pos` ends
// after the digits; what follows them is not read. The value saturates instead of wrapping.
bool parse_decimal(std::string_view text, size_t& pos, uint32_t& value);

// ---- Strings (a-z folded to A-Z, nothing else) ----

char fold_upper(char c);
bool str_equal_nocase(std::string_view a, std::string_view b);
bool str_equal_nocase_n(std::string_view a, std::string_view b, size_t n);
// Over b's length: 1 when a sorts before b or ends first, -1 when after, 0 when a begins with b.
int str_compare_nocase(std::string_view a, std::string_view b);
bool str_find_nocase(std::string_view text, std::string_view part, size_t& position);
void str_upper(std::string& text);
// Overwrites a secret's characters before the string is emptied.
void str_wipe(std::string& text);

// ---- Paths ----

bool is_path_separator(char c);  // `\`, `:` or `/`
// Length of the directory part, up to and including the last separator.
size_t path_dir_length(std::string_view path);
// Appends `\` unless the path already ends in a separator.
void path_add_separator(std::string& path);

}  // namespace porepack
