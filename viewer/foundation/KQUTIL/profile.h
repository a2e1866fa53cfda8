// Profile files and the Windows directory, as the user directory needs them.
#pragma once

#include <string>

namespace kqutil {

// GetPrivateProfileString semantics for one key: sections and keys case-insensitive, the
// default when file, section or key is missing; at most `max` characters. A file name
// without a directory is looked up in the Windows directory.
std::string profileString(const char* file, const char* section, const char* key, const char* def, size_t max);
// The Windows directory: WINDIR when set, else the current directory.
std::string windowsDirectory();

}  // namespace kqutil
