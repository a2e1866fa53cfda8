// Network-fault log.
//
// Every page access that needed more than one try, and every one that failed for good, is
// appended as one CR LF line to HXDERROR.LOG in the directory of the file concerned. The log
// is never created here (a directory without one logs nothing) and appends are serialised by
// the region lock on its first 512 bytes, so lines of all stations interleave whole.
#pragma once

#include "podb/pagefile.h"

#include <string>

namespace podb {

enum FaultLevel { FAULT_ERROR, FAULT_WARNING };
enum FaultOp { FAULT_WRITING, FAULT_READING, FAULT_VERIFYING };

void db_fault_log(DbContext& ctx, DWORD page_offset, FaultLevel level, FaultOp op, int tries);
// Same, for a file known only by its path (MBXPORT's network check).
void db_fault_log_path(const char* path, DWORD page_offset, FaultLevel level, FaultOp op, int tries);

// The name under which the program logged in (POREPACK: empty before the login; MBXPORT:
// "error prior to logon" until it made the new post office).
void db_fault_set_name(const char* name);
// Country settings for the date and time: date format 0 m/d/y, 1 d/m/y, 2 y/m/d; 12-hour clock.
// Until a program sets them, the first line asks DOS (function 38h) once.
void db_fault_set_country(int date_format, bool clock12);

// The line as written (without the file I/O), for tests.
std::string db_fault_line(const char* path, DWORD page_offset, FaultLevel level, FaultOp op, int tries);

}  // namespace podb
