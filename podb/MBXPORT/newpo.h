// The new local post office: VANDRY.INI, ZUNTDATA with its header and indexes, MLANDATA,
// HXDERROR.LOG and HXDCHECK, and the network check on the probe file.
#pragma once

#include <cstdint>
#include <string>

namespace mbx {

// 1 the file exists already, 0 it cannot be created, 2 written.
int vandry_ini_write(const std::string& dir, const uint8_t comm[8]);
// 0 when a probe file can be created, written, closed and deleted in `dir`; 1 otherwise.
int dir_write_test(const std::string& dir, const char* name);
// True when `dir` is the current directory.
bool same_directory(const std::string& dir);
// 1 passed or not required, 0 failed.
int net_check(const std::string& dir);
// The whole creation; ends the run with code 1 on a failure.
void po_create(const std::string& new_path, const std::string& password, uint32_t entries, const uint8_t comm[8]);
// Writes VANDRY.INI once the post office is complete; ends the run with code 1 on a failure.
void po_finish(const std::string& new_path, const uint8_t comm[8]);
// The directory of a path with its trailing separator added unless it ends in ':' or a separator.
std::string with_separator(const std::string& path);

}  // namespace mbx
