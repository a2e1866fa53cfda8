// The binary layout of a resource file, and the text source it is compiled from.
//
// Source: one string per line, `<id> <text>`; the text starts after the blanks that follow the
// id and runs to the end of the line. Escapes: \n \r \t \\ \" \xHH, and \s for a blank (to keep
// leading or trailing ones visible). Lines that are empty or start with `#` are comments.
// A line of only `<id>` is the empty string.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ricomp {

using Strings = std::map<uint16_t, std::string>;  // id -> raw bytes, without the NUL

// Parses a source text. On failure returns false and a message naming the line.
bool parse_source(std::string_view source, Strings& out, std::string& error);

// Lays the strings out: every group from 0 to the highest one used (at least `min_groups`),
// each with an offset table covering its highest index; missing strings are empty.
// Fails when a group outgrows its 16-bit size word.
bool build(const Strings& strings, std::vector<uint8_t>& out, std::string& error,
           unsigned min_groups = 0);

}  // namespace ricomp
