// The few services of the platform the file objects rely on: memory blocks, native files,
// the temporary directory and code-page conversion of paths. Kept in one place so the
// rest of the library never talks to the host directly.
#pragma once

#include <string>

#include "win/types.h"

namespace kqutil::host {

// A zero-initialised block that stays put for its whole life; null when memory runs out.
void* alloc(size_t bytes);
void release(void* block);

// OEM (code page 437) text to ANSI (Windows-1252), in place.
void oemToAnsi(char* text);
// An ANSI path as the host names it: '\' becomes '/', a drive letter maps through
// DOSDRIVE_<letter> when set, text becomes UTF-8.
std::string hostPath(const char* ansi);

enum class Access { read, write, readWrite };
// Opens an existing file; -1 on refusal (also a sharing conflict). Only regular files are
// opened; `noFollow` refuses a symbolic link as the last component; `denyWrite` keeps other
// openers from writing while the file is open; without `share` (a read-only probe) no
// share mode is taken or checked.
int openFile(const char* ansi, Access access, bool denyWrite, bool noFollow, bool share = true);
// Creates or truncates a file; -1 on refusal.
int createFile(const char* ansi, Access access);
// Creates a new temporary file of the GetTempFileName form; fills `ansiOut` (>= 256).
int createTempFile(const char* prefix, char* ansiOut);
bool removeFile(const char* ansi);
void closeFile(int fd);
long readFile(int fd, void* buf, size_t n);
long writeFile(int fd, const void* buf, size_t n);
long long seekFile(int fd, long long offset, int origin);

// Size, read-only attribute and modification time (as DOS date and time words).
bool statFile(const char* ansi, DWORD* size, bool* readOnly, WORD* dosDate, WORD* dosTime);

}  // namespace kqutil::host
