// Files and paths of the icon bar.
//
// A VimboFile holds a path (at most 81 characters) and a handle (-1 when closed); its
// routines answer false on a closed file or a short transfer and never raise a system
// error box. Paths are Windows paths: '\' separates, a drive letter maps as the kernel
// says, and the library keeps them lower-cased.
#pragma once

#include <string>
#include <vector>

#include "alloc.h"

namespace vimbo {

constexpr size_t kPathField = 82;  // path, command and file name fields

class VimboFile {
public:
    VimboFile() = default;
    explicit VimboFile(const char* path) { SetPath(path); }
    ~VimboFile() { Close(); }
    VimboFile(const VimboFile&) = delete;
    VimboFile& operator=(const VimboFile&) = delete;

    void SetPath(const char* path) { CopyField(path_, sizeof path_, path); }
    const char* Path() const { return path_; }
    bool IsOpen() const { return handle_ != HFILE_ERROR; }

    bool OpenRead();  // binary, read-only, deny write
    bool Create();    // created or truncated, read and write, deny none
    bool Close();     // false when it was closed
    bool Read(void* buffer, size_t n);
    bool Write(const void* buffer, size_t n);
    bool ReadWords(WORD* words, size_t n);
    bool WriteWords(const WORD* words, size_t n);
    bool Seek(LONG offset);
    // Opens the file for the call when it is closed; -1 when it cannot; keeps the position.
    LONG Size();
    // Removes the file and forgets the handle.
    void Delete();

private:
    char path_[kPathField] = {};
    HFILE handle_ = HFILE_ERROR;
};

// ---- Whole files
// False only when the file exists and is read-only.
bool CanWrite(const char* path);
// Whether it can be opened for reading.
bool Exists(const char* path);
// Host path of a Windows path (empty when it has none).
std::string HostOf(const char* path);
// Removes the file; false when it could not.
bool RemoveFile(const char* path);
// Writes `bytes` to a temporary file beside `path` and renames it over `path`: a failure
// leaves the old file.
bool ReplaceFile(const char* path, const void* bytes, size_t n);

// ---- Paths (results cut to the field; `out` may be `path`)
void LowerCopy(char* out, size_t size, const char* path);
// The part after the last period replaced; a path without period is left unchanged.
void ChangeExtension(char* path, size_t size, const char* ext);
std::string DirectoryPart(const char* path);  // up to the last backslash, without it
const char* NamePart(const char* path);       // after the last backslash, or all of it
std::string BaseName(const char* path);       // between the last backslash and the last period
void JoinPath(char* out, size_t size, const char* dir, const char* name);  // lower-cased

// ---- Directory scans: files "*.ext" of a directory, as "dir\name" lower-cased.
class DirScan {
public:
    bool First(const char* dir, const char* ext, char* out, size_t size);
    bool Next(char* out, size_t size);

private:
    std::string dir_;
    std::vector<std::string> names_;
    size_t next_ = 0;
};

}  // namespace vimbo
