/*
 * Wraps handle-based file access, whole-file replacement and path cutting for the icon bar. A
 * VimboFile holds at most one handle: opening closes the earlier one, and HFILE_ERROR marks the
 * closed state that reads, writes and seeks check first. HostOf turns a Windows path into the host
 * path that the POSIX calls in CanWrite and ReplaceFile and the directory search need. DirScan
 * collects its names in First and hands them out one by one through Next.
 */
#include "file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vimbo {

bool VimboFile::OpenRead() {
    Close();
    OFSTRUCT ofs{};
    handle_ = OpenFile(path_, &ofs, OF_READ | OF_SHARE_DENY_WRITE);
    return handle_ != HFILE_ERROR;
}

bool VimboFile::Create() {
    Close();
    OFSTRUCT ofs{};
    handle_ = OpenFile(path_, &ofs, OF_CREATE | OF_READWRITE | OF_SHARE_DENY_NONE);
    return handle_ != HFILE_ERROR;
}

bool VimboFile::Close() {
    if (handle_ == HFILE_ERROR) return false;
    _lclose(handle_);
    handle_ = HFILE_ERROR;
    return true;
}

bool VimboFile::Read(void* buffer, size_t n) {
    if (handle_ == HFILE_ERROR) return false;
    return _hread(handle_, buffer, static_cast<LONG>(n)) == static_cast<LONG>(n);
}

bool VimboFile::Write(const void* buffer, size_t n) {
    if (handle_ == HFILE_ERROR) return false;
    return _hwrite(handle_, buffer, static_cast<LONG>(n)) == static_cast<LONG>(n);
}

bool VimboFile::ReadWords(WORD* words, size_t n) {
    BYTE raw[2];
    for (size_t i = 0; i < n; ++i) {
        if (!Read(raw, 2)) return false;
        // Low byte first whatever the byte order of the machine: 34 12 in hex becomes 0x1234.
        words[i] = static_cast<WORD>(raw[0] | raw[1] << 8);
    }
    return true;
}

bool VimboFile::WriteWords(const WORD* words, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        BYTE raw[2] = {static_cast<BYTE>(words[i]), static_cast<BYTE>(words[i] >> 8)};
        if (!Write(raw, 2)) return false;
    }
    return true;
}

bool VimboFile::Seek(LONG offset) {
    if (handle_ == HFILE_ERROR) return false;
    return _llseek(handle_, offset, 0) == offset;
}

LONG VimboFile::Size() {
    bool opened = false;
    if (handle_ == HFILE_ERROR) {
        if (!OpenRead()) return -1;
        opened = true;
    }
    // The last argument picks the base: 1 the current position, 2 the end, 0 the start. The
    // position is noted before the jump to the end and put back after it.
    LONG here = _llseek(handle_, 0, 1);
    LONG size = _llseek(handle_, 0, 2);
    _llseek(handle_, here, 0);
    if (opened) Close();
    return size;
}

void VimboFile::Delete() {
    Close();
    RemoveFile(path_);
}

std::string HostOf(const char* path) {
    OFSTRUCT ofs{};
    if (!path || !*path || OpenFile(path, &ofs, OF_PARSE) == HFILE_ERROR) return {};
    return ofs.szPathName;
}

bool CanWrite(const char* path) {
    std::string host = HostOf(path);
    if (host.empty()) return true;
    // A missing file fails with another error and counts as writable, so it can still be created.
    return !(access(host.c_str(), W_OK) != 0 && errno == EACCES);
}

bool Exists(const char* path) {
    VimboFile f(path);
    return f.OpenRead();
}

bool RemoveFile(const char* path) {
    OFSTRUCT ofs{};
    return OpenFile(path, &ofs, OF_DELETE) != HFILE_ERROR;
}

bool ReplaceFile(const char* path, const void* bytes, size_t n) {
    std::string host = HostOf(path);
    if (host.empty()) return false;
    size_t slash = host.find_last_of('/');
    // The temporary file lies in the target's directory because rename cannot move a file between
    // file systems.
    std::string tmpl = (slash == std::string::npos ? std::string(".") : host.substr(0, slash)) + "/.vimboXXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return false;
    const BYTE* p = static_cast<const BYTE*>(bytes);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // The data must be on disk before the rename, or a crash could leave the name on an incomplete
    // file. A short write leaves done below n and fails here.
    bool ok = done == n && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    // the new file gets ordinary permissions, as a created file would
    if (ok) ok = ::chmod(tmpl.c_str(), 0644) == 0 && ::rename(tmpl.c_str(), host.c_str()) == 0;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

void LowerCopy(char* out, size_t size, const char* path) {
    if (out != path) CopyField(out, size, path);
    else out[strnlen(out, size - 1)] = 0;
    AnsiLower(out);
}

void ChangeExtension(char* path, size_t size, const char* ext) {
    char* dot = strrchr(path, '.');
    if (!dot) return;
    // Counts the period too: in "c:\x.bmp" it is at index 4, so keep is 5 and the new extension
    // has size - 5 bytes with its terminator.
    size_t keep = static_cast<size_t>(dot - path) + 1;
    if (keep >= size) return;
    CopyField(dot + 1, size - keep, ext);
}

std::string DirectoryPart(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

const char* NamePart(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

std::string BaseName(const char* path) {
    const char* name = NamePart(path);
    // Only the name part is searched, so a period in a directory is not taken: "c:\my.dir\pic"
    // gives "pic".
    const char* dot = strrchr(name, '.');
    return dot ? std::string(name, static_cast<size_t>(dot - name)) : std::string(name);
}

void JoinPath(char* out, size_t size, const char* dir, const char* name) {
    // Joined in a string of its own first, so out may be the buffer of dir or name.
    std::string joined = std::string(dir) + "\\" + name;
    LowerCopy(out, size, joined.c_str());
}

bool DirScan::First(const char* dir, const char* ext, char* out, size_t size) {
    dir_ = dir;
    names_.clear();
    next_ = 0;
    std::string host = HostOf(dir);
    if (!host.empty()) names_ = WinFindFiles(host, std::string("*.") + ext);
    return Next(out, size);
}

bool DirScan::Next(char* out, size_t size) {
    while (next_ < names_.size()) {
        const std::string& name = names_[next_++];
        // a name that would be cut to the field names another file: skipped
        if (dir_.size() + 1 + name.size() >= size) continue;
        JoinPath(out, size, dir_.c_str(), name.c_str());
        return true;
    }
    return false;
}

}  // namespace vimbo
