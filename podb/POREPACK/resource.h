// Reader of the resource file ADMIN.RI: numbered strings in groups of up to 256.
//
// File layout (little-endian words): magic 0xAD9C, 1, 1, group count n, n group sizes, then the
// groups in order. A group is a table of 16-bit string offsets (from the group's start) and
// the NUL-terminated strings. Id = group * 256 + index. Group 0 is common to all programs and
// its string 0 is the version stamp 05 00 00 01.
//
// Lookups are bounded: an id outside the loaded groups, or an offset or string that runs past
// its group, yields the empty string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace porepack {

constexpr uint16_t RI_MAGIC = 0xAD9C;
constexpr int RES_PROGRAM_POREPACK = 4;  // program type whose groups are 11 to 11

// Results of res_locate and res_open.
constexpr int RES_OK = 1;
constexpr int RES_NOT_FOUND = -1;
constexpr int RES_NO_MEMORY = -2;
constexpr int RES_BAD_VERSION = -3;
constexpr int RES_DAMAGED = -4;

// Kinds of file res_locate looks for.
constexpr int RES_KIND_HELP = 1;
constexpr int RES_KIND_RESOURCE = 2;
constexpr int RES_KIND_PRINTER_DB = 3;

// Finds the file through section "Common Parameters" of the configuration file, else in the
// program directory (which ends in a separator). The candidates tried are returned in
// `tried` when it is given, for diagnostics and tests.
int res_locate(std::string& found, const std::string& program_dir, int kind,
               std::vector<std::string>* tried = nullptr);
int res_open(const std::string& path, int program_type);
std::string res_error_text(int result);
const char* res_string(uint16_t id);
void res_load_names(std::vector<std::string>& table, const uint16_t* ids, size_t count);
void res_close();

}  // namespace porepack
