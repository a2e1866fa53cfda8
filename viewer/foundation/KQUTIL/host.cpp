#include "host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kqutil::host {

void* alloc(size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

void* realloc(void* block, size_t oldBytes, size_t newBytes) {
    void* p = std::realloc(block, newBytes ? newBytes : 1);
    if (p && newBytes > oldBytes) std::memset(static_cast<char*>(p) + oldBytes, 0, newBytes - oldBytes);
    return p;
}

void release(void* block) { std::free(block); }

// High half of code page 437 in Windows-1252; '_' where 1252 has no such character.
static const unsigned char kOemToAnsi[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x5F, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x5F, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F,
    0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F,
    0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F,
    0x5F, 0xDF, 0x5F, 0x5F, 0x5F, 0x5F, 0xB5, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0xF8, 0x5F, 0x5F,
    0x5F, 0xB1, 0x5F, 0x5F, 0x5F, 0x5F, 0xF7, 0x5F, 0xB0, 0x5F, 0xB7, 0x5F, 0x5F, 0xB2, 0x5F, 0xA0,
};

void oemToAnsi(char* text) {
    for (; *text; ++text) {
        auto c = static_cast<unsigned char>(*text);
        if (c >= 0x80) *text = static_cast<char>(kOemToAnsi[c - 0x80]);
    }
}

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
        else if (c < 0xA0) appendUtf8(out, kAnsiHigh[c - 0x80] ? kAnsiHigh[c - 0x80] : '_');
        else appendUtf8(out, c);
    }
    return out;
}

static int accessFlags(Access a) {
    return a == Access::read ? O_RDONLY : a == Access::write ? O_WRONLY : O_RDWR;
}

int openFile(const char* ansi, Access access, bool denyWrite, bool noFollow) {
    (void)denyWrite;  // sharing modes are advisory here
    std::string path = hostPath(ansi);
    // Non-blocking so that a FIFO or device cannot stall the open; refused below anyway.
    int fd = ::open(path.c_str(), accessFlags(access) | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int createFile(const char* ansi, Access access) {
    std::string path = hostPath(ansi);
    int fd = ::open(path.c_str(), accessFlags(access) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int createTempFile(const char* prefix, char* ansiOut) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    char pre[4] = {};
    for (int i = 0; i < 3 && prefix[i]; ++i) pre[i] = prefix[i];
    // GetTempFileName's form: <dir>/~<prefix><4 hex digits>.TMP, made with O_EXCL.
    unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
    for (unsigned n = 0; n < 0x10000; ++n) {
        unsigned u = (seed + n * 40503u) & 0xFFFF;
        if (u == 0) continue;
        int len = snprintf(ansiOut, 256, "%s/~%s%04X.TMP", dir, pre, u);
        if (len <= 0 || len >= 255) return -1;
        int fd = ::open(ansiOut, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool removeFile(const char* ansi) { return ::unlink(hostPath(ansi).c_str()) == 0; }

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

long long seekFile(int fd, long long offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<long long>(r);
}

bool statFile(const char* ansi, DWORD* size, bool* readOnly, WORD* dosDate, WORD* dosTime) {
    struct stat st;
    std::string path = hostPath(ansi);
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
