// Character set conversion between the DOS OEM code page, Windows ANSI (code page 1252) and
// UTF-8, in one place for both platform layers.
//
// The OEM code page is 437 by default; 850 is chosen process-wide by set_oem_codepage() or,
// before the first conversion, by the environment variable PELLORA_OEMCP=850.
//
// Guarantees:
// - Bytes 00h-7Fh pass unchanged between OEM and ANSI, control characters included.
// - A character present in both code pages maps exactly (OEM 82h 'é' <-> ANSI E9h).
// - A character missing from the target maps to its closest look-alike (accent dropped,
//   box drawing to '+', '-', '|' or '=', Greek letters to Latin ones); with no look-alike
//   it becomes '?'. So the mappings are total, and OEM -> ANSI -> OEM returns the original
//   byte for every character the ANSI page holds.
// - UTF-8 conversion is exact for every OEM and ANSI byte. oem_to_utf8 with glyphs set shows
//   control bytes as the console shows them (01h smiley, 11h left pointer, 7Fh house) except
//   BEL, BS, TAB, LF and CR, which stay controls. Malformed UTF-8 input yields '?'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace codepage {

// Selection of the OEM code page
int oem_codepage();              // 437 or 850
bool set_oem_codepage(int cp);   // false (and no change) for any other number

// Single characters
char oem_to_ansi(char c);
char ansi_to_oem(char c);
char32_t oem_to_unicode(char c);
char32_t ansi_to_unicode(char c);
char unicode_to_oem(char32_t u);   // closest OEM character, else '?'
char unicode_to_ansi(char32_t u);  // closest ANSI character, else '?'

// Buffers of n bytes; src and dst may be the same buffer
void oem_to_ansi_buff(const char* src, char* dst, size_t n);
void ansi_to_oem_buff(const char* src, char* dst, size_t n);

// Strings
std::string oem_to_ansi(std::string_view s);
std::string ansi_to_oem(std::string_view s);
std::string oem_to_utf8(std::string_view s, bool glyphs = false);
std::string ansi_to_utf8(std::string_view s);
std::string utf8_to_oem(std::string_view s);
std::string utf8_to_ansi(std::string_view s);

// Appends the UTF-8 encoding of u to out
void append_utf8(std::string& out, char32_t u);

}  // namespace codepage
