// Helpers shared inside the KERNEL half of the stand-in (not part of the public interface).
#pragma once

#include <string>

namespace win::kernel {

// Windows path to host path: '\' becomes '/', a leading drive letter "X:" maps through the
// environment variable DOSDRIVE_X. An unmapped drive gives an empty string.
std::string HostPath(const char* path);
// Existing file or directory matching `path` case-insensitively in its last component
// (the path itself when it exists or nothing matches).
std::string ResolveCase(const std::string& path);
// The same for a path known not to exist as spelled.
std::string ResolveCaseOfAbsent(const std::string& path);
// The Windows directory: the setting WINDIR, else $HOME/.pellora/windows, else
// /tmp/pellora-windows; without a trailing '/'.
std::string WindowsDirectory();

// Writes `bytes` to a temporary file beside `path` and renames it over `path` (keeping the
// old file's mode): no moment without a whole file. False, with the old file kept, on failure.
bool ReplaceFile(const std::string& path, const std::string& bytes);

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace win::kernel
