// POREPACK's file, clock and country calls for the files that are not databases (the
// configuration, the resource file, the semaphore, copies). Each is one DOS function reached
// through the database library's system interface (podb::sys_int), the program's one road to
// DOS, so that whatever backend is installed (the fault injector in tests) sees every call.
// Handles are DOS handles; 0 means none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "textutil.h"

namespace porepack::io {

// Open modes: access in the low nibble, sharing in bits 4-6.
constexpr uint8_t OPEN_READ_SHARED = 0x40;       // read only, deny none
constexpr uint8_t OPEN_READWRITE_SHARED = 0x42;  // read/write, deny none
constexpr uint8_t OPEN_READWRITE_EXCLUSIVE = 0x12;  // read/write, deny all

uint16_t open(const std::string& path, uint8_t mode);
// The DOS error an open in `mode` meets (the file is closed again when it opens); 0 none.
uint16_t open_error(const std::string& path, uint8_t mode);
uint16_t create(const std::string& path);
bool close(uint16_t handle);
size_t read(uint16_t handle, void* buffer, size_t count);
size_t write(uint16_t handle, const void* buffer, size_t count);
bool seek(uint16_t handle, uint32_t offset);
uint32_t file_size(uint16_t handle);  // leaves the file pointer at the end
bool remove(const std::string& path);
// `replace`: over an existing `to`, in one step (the private 5601h).
bool rename(const std::string& from, const std::string& to, bool replace = false);

struct FoundFile {
    std::string name;  // the name as DOS shows it (8.3, upper case)
    uint32_t size = 0;
    uint8_t attributes = 0;
};
// Normal files matching a DOS wildcard pattern (directory part included), in DOS's order.
std::vector<FoundFile> find_files(const std::string& pattern, size_t limit = 100000);
// Size of the one file that matches, 0 when none or more than one match.
uint32_t probe_size(const std::string& pattern);
bool file_exists(const std::string& path);

// Free bytes of the drive or directory the path names, 0 for an invalid drive.
uint64_t disk_free(const std::string& path);

bool country_info(CountryInfo& out);
DosDate date_now();
DosTime time_now();

}  // namespace porepack::io
