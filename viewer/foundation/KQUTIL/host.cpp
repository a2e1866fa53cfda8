#include "host.h"

#include "bytes/same_file.h"

#include "win/windows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kqutil::host {

// Movable, zero-initialised global blocks locked for their whole life, so the block's
// handle (GlobalHandle) is what the object's handle fields name.
void* alloc(size_t bytes) {
    if (bytes > 0x7FFFFFFF) return nullptr;
    HGLOBAL h = GlobalAlloc(GHND, static_cast<DWORD>(bytes ? bytes : 1));
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) GlobalFree(h);
    return p;
}

void release(void* block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    GlobalUnlock(h);
    GlobalFree(h);
}

void oemToAnsi(char* text) { OemToAnsi(text, text); }

// Code points of 0x80-0x9F in Windows-1252 (0 where undefined).
static const uint16_t kAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string hostPath(const char* ansi) {
    std::string out;
    const char* p = ansi;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        char var[] = "DOSDRIVE_X";
        var[9] = static_cast<char>(p[0] & ~0x20);
        if (const char* root = std::getenv(var)) {
            out = root;
            if (!out.empty() && out.back() != '/') out += '/';
            p += 2;
            while (*p == '\\' || *p == '/') ++p;
        }
    }
    for (; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '\\') out += '/';
        else if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0xA0 && !kAnsiHigh[c - 0x80]) return std::string();
        else if (c < 0xA0) appendUtf8(out, kAnsiHigh[c - 0x80]);
        else appendUtf8(out, c);
    }
    return out;
}

static int accessFlags(Access a) {
    return a == Access::read ? O_RDONLY : a == Access::write ? O_WRONLY : O_RDWR;
}

// Share modes as the stand-in's OpenFile keeps them, so both kinds of opener see each
// other: every opener holds a shared OFD lock on its access bytes and its deny bytes, far
// beyond any 32-bit offset; an open fails when another opener holds a byte its mode forbids.
constexpr off_t kShareBase = 0x7FFFFFFF00000000ll;
enum ShareByte { kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3 };

static bool shareByte(int fd, ShareByte b, bool take) {
    struct flock fl{};
    fl.l_type = take ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareBase + b;
    fl.l_len = 1;
    if (take) return fcntl(fd, F_OFD_SETLK, &fl) == 0;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;  // held by another
}

// Reading openers with IOF_READ alone deny writing to others (OF_SHARE_DENY_WRITE); the
// other modes share compatibly.
static bool applyShare(int fd, Access access, bool denyWrite) {
    bool reads = access != Access::write, writes = access != Access::read;
    if ((reads && shareByte(fd, kDenyRead, false)) || (writes && shareByte(fd, kDenyWrite, false))) return false;
    if (denyWrite && shareByte(fd, kWriting, false)) return false;
    if (reads) shareByte(fd, kReading, true);
    if (writes) shareByte(fd, kWriting, true);
    if (denyWrite) shareByte(fd, kDenyWrite, true);
    return true;
}

// Keeps `fd` only when it names a regular file, whose size goes to `size` when asked. Its
// O_NONBLOCK stays: reads and writes of a regular file block whatever the flag says.
static int regularOnly(int fd, long long* size = nullptr) {
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (size) *size = static_cast<long long>(st.st_size);
    return fd;
}

// Opens are non-blocking so that a FIFO or device cannot stall them; such files are then
// refused.
static int shared(int fd, Access access, bool denyWrite) {
    if (fd >= 0 && !applyShare(fd, access, denyWrite)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openFile(const std::string& path, Access access, bool denyWrite, bool noFollow, bool share, long long* size) {
    int fd = ::open(path.c_str(), accessFlags(access) | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    fd = regularOnly(fd, size);
    return share ? shared(fd, access, denyWrite) : fd;
}

// Empties an open file. A descriptor without write access truncates through a second,
// writing one of the same file (checked to be the same by device and inode).
static bool truncateOpen(int fd, const std::string& path, Access access) {
    if (access != Access::read) return ftruncate(fd, 0) == 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size == 0) return true;
    int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (w < 0) return false;
    struct stat wt;
    bool ok = fstat(w, &wt) == 0 && wt.st_dev == st.st_dev && wt.st_ino == st.st_ino && ftruncate(w, 0) == 0;
    ::close(w);
    return ok;
}

// A creation checks the sharing of an existing file before it truncates it; a file it made
// itself is removed again when a later step fails.
int createFile(const std::string& path, Access access) {
    int flags = accessFlags(access) | O_CLOEXEC | O_NONBLOCK;
    bool made = true;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(path.c_str(), flags);
    }
    fd = shared(regularOnly(fd), access, access == Access::read);
    if (fd >= 0 && !truncateOpen(fd, path, access)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0 && made) ::unlink(path.c_str());
    return fd;
}

int createNewFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool replaceFile(const std::string& path, const void* bytes, size_t size) {
    if (path.empty()) return false;
    if (bytes::FileHolds(path.c_str(), bytes, size)) return true;  // already written
    static unsigned serial = 0;
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u", long(getpid()), ++serial);
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        long n = writeFile(fd, static_cast<const char*>(bytes) + done, size - done);
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

int createTempFile(const char* prefix, char* ansiOut) {
    char pre[4] = {};
    for (int i = 0; i < 3 && prefix[i]; ++i) pre[i] = prefix[i];
    char name[260];
    if (GetTempFileName(GetTempDrive(0), pre, 0, name) == 0 || std::strlen(name) >= 256) return -1;
    std::strcpy(ansiOut, name);
    // GetTempFileName made the file, exclusively and private; it is ours to open.
    int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) ::unlink(name);
    return fd;
}

bool removeFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

void closeFile(int fd) { ::close(fd); }

long readFile(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

long writeFile(int fd, const void* buf, size_t n) {
    for (;;) {
        ssize_t r = ::write(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

long readFileAt(int fd, void* buf, size_t n, long long offset) {
    for (;;) {
        ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

long writeFileAt(int fd, const void* buf, size_t n, long long offset) {
    for (;;) {
        ssize_t r = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

long long seekFile(int fd, long long offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<long long>(r);
}

bool statFile(const std::string& path, DWORD* size, bool* readOnly, WORD* dosDate, WORD* dosTime) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = static_cast<DWORD>(st.st_size);
    *readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    struct tm tmv;
    time_t t = st.st_mtime;
    localtime_r(&t, &tmv);
    int year = tmv.tm_year + 1900;
    if (year < 1980) {
        *dosDate = (1 << 5) | 1;  // 1 January 1980, the earliest DOS date
        *dosTime = 0;
    } else {
        if (year > 2107) year = 2107;
        *dosDate = static_cast<WORD>(((year - 1980) << 9) | ((tmv.tm_mon + 1) << 5) | tmv.tm_mday);
        *dosTime = static_cast<WORD>((tmv.tm_hour << 11) | (tmv.tm_min << 5) | (tmv.tm_sec / 2));
    }
    return true;
}

}  // namespace kqutil::host
