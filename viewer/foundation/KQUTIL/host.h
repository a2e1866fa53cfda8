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
// DOSDRIVE_<letter> when set, text becomes UTF-8. A character the code page leaves
// undefined has no host name: the answer is empty, which opens nothing.
std::string hostPath(const char* ansi);

// Every routine below takes a host path (hostPath's answer, or a host name as given).

enum class Access { read, write, readWrite };
// Opens an existing file; -1 on refusal (also a sharing conflict). Only regular files are
// opened; `noFollow` refuses a symbolic link as the last component; `denyWrite` keeps other
// openers from writing while the file is open; without `share` (a read-only probe) no
// share mode is taken or checked. `size`, when given, receives the file's size.
int openFile(const std::string& path, Access access, bool denyWrite, bool noFollow, bool share = true,
             long long* size = nullptr);
// Creates or truncates a file; -1 on refusal, and then a file this call made is removed.
// A reading creation (Access::read) denies writing to others, as an IOF_READ open does.
int createFile(const std::string& path, Access access);
// Creates a new file exclusively, never through a link; -1 when the name exists.
int createNewFile(const std::string& path);
// Replaces the file's contents as a whole: the bytes go to a new file beside it, which
// then takes its name in one rename, so no link at the name is followed and no reader
// sees half a file.
bool replaceFile(const std::string& path, const void* bytes, size_t size);
// Creates a new temporary file of the GetTempFileName form; fills `ansiOut` (>= 256).
int createTempFile(const char* prefix, char* ansiOut);
bool removeFile(const std::string& path);
void closeFile(int fd);
long readFile(int fd, void* buf, size_t n);
long writeFile(int fd, const void* buf, size_t n);
// Reads and writes at an offset, leaving the descriptor's own offset alone.
long readFileAt(int fd, void* buf, size_t n, long long offset);
long writeFileAt(int fd, const void* buf, size_t n, long long offset);
long long seekFile(int fd, long long offset, int origin);

// Size, read-only attribute and modification time (as DOS date and time words).
bool statFile(const std::string& path, DWORD* size, bool* readOnly, WORD* dosDate, WORD* dosTime);

}  // namespace kqutil::host
