// Files through DOS-style handles: OpenFile, _l* and temporary names created safely.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kernel/internal.h"
#include "win/kernel.h"

namespace {

// Share modes as OFD locks on bytes far beyond any 32-bit offset (the DOS stand-in's idea):
// every opener holds a shared lock on its access bytes and on its deny bytes; an open fails
// when an existing opener holds a byte that its mode forbids.
constexpr off_t kShareBase = 0x7FFFFFFF00000000ll;
// Each value is an offset from kShareBase. A reader that denies writing holds the bytes at offsets
// 0 and 3.
enum ShareByte { kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3 };

struct flock shareLock(short type, ShareByte b) {
    // Zero initialization matters beyond tidiness: the OFD lock commands require l_pid to be 0.
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareBase + b;
    fl.l_len = 1;
    return fl;
}

bool heldByOther(int fd, ShareByte b) {
    // The probe asks for a write lock because that conflicts with the shared locks of other
    // openers. F_OFD_GETLK places nothing, and locks of this same open file do not conflict, so
    // only others are reported.
    struct flock fl = shareLock(F_WRLCK, b);
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

void holdShared(int fd, ShareByte b) {
    // Read locks coexist, so several openers can mark the same byte. Placing one needs a readable
    // descriptor.
    struct flock fl = shareLock(F_RDLCK, b);
    fcntl(fd, F_OFD_SETLK, &fl);
}

// Applies the share mode; false on a sharing violation.
bool share(int fd, int access, int mode) {
    bool reads = access != OF_WRITE, writes = access != OF_READ;
    bool denyRead = mode == OF_SHARE_EXCLUSIVE || mode == OF_SHARE_DENY_READ;
    bool denyWrite = mode == OF_SHARE_EXCLUSIVE || mode == OF_SHARE_DENY_WRITE;
    // The check runs both ways: first what earlier openers deny to this one, then what this one
    // denies against what they already do. If a reader holds kDenyWrite, a later open for writing
    // stops here.
    if ((reads && heldByOther(fd, kDenyRead)) || (writes && heldByOther(fd, kDenyWrite))) return false;
    if ((denyRead && heldByOther(fd, kReading)) || (denyWrite && heldByOther(fd, kWriting))) return false;
    // The marks are taken only after both checks pass. They belong to the open file, so closing it
    // drops them and no unlock step exists.
    if (reads) holdShared(fd, kReading);
    if (writes) holdShared(fd, kWriting);
    if (denyRead) holdShared(fd, kDenyRead);
    if (denyWrite) holdShared(fd, kDenyWrite);
    return true;
}

// Translates errno into the DOS error numbers that OFSTRUCT reports; anything not listed becomes
// 0x1F.
UINT errorCode(int e) {
    switch (e) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    default: return 0x1F;
    }
}

HFILE openHost(const std::string& path, int readWrite, bool create, UINT* err) {
    int access = readWrite & 3;
    // The two access bits can also hold 3, which is treated as read-write.
    if (access > OF_READWRITE) access = OF_READWRITE;
    // Write-only opens use read-write access when allowed so they can hold shared locks.
    int flags = access == OF_READ ? O_RDONLY : O_RDWR;
    if (create) flags |= O_CREAT | O_TRUNC;
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 && access == OF_WRITE && errno == EACCES)
        fd = open(path.c_str(), O_WRONLY | (create ? O_CREAT | O_TRUNC : 0) | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (err) *err = errorCode(errno);
        return HFILE_ERROR;
    }
    struct stat st;
    // Opening a directory read-only succeeds on the host, so it is refused here with the same code
    // 5 that EISDIR gives.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        if (err) *err = 5;
        return HFILE_ERROR;
    }
    // The mask 0x70 leaves only the share mode. On a conflict the descriptor is closed before
    // returning, so the caller owns one only on success.
    if (!share(fd, access, readWrite & 0x70)) {
        close(fd);
        if (err) *err = 0x20;
        return HFILE_ERROR;
    }
    if (err) *err = 0;
    return fd;
}

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string programDirectory() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink adds no terminator, so the string is built from the returned length.
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.find_last_of('/'));
}

// A bare name is searched in the working directory, the Windows directory and the program's
// directory; new files go to the working directory.
std::string locate(LPCSTR name, bool forCreate) {
    std::string p = win::kernel::HostPath(name);
    if (p.empty()) return p;
    // A path with a directory part is not searched for, and neither is a file about to be created.
    if (p.find('/') != std::string::npos || forCreate) return win::kernel::ResolveCase(p);
    for (const std::string& dir : {std::string("."), win::kernel::WindowsDirectory(), programDirectory()}) {
        std::string spelled = dir + "/" + p;
        struct stat st;
        if (stat(spelled.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) return spelled;
            // A directory or other non-regular file with this name does not end the search.
            continue;
        }
        std::string c = win::kernel::ResolveCaseOfAbsent(spelled);
        if (c != spelled && exists(c)) return c;
    }
    // Nothing matched: the bare name goes back, so a following open or unlink fails with its own
    // error code.
    return p;
}

// Trailing slashes are dropped but a lone "/" stays; an unset or empty TMPDIR gives /tmp.
std::string tempDirectory() {
    const char* t = getenv("TMPDIR");
    std::string d = t && *t ? t : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

}  // namespace

HFILE OpenFile(LPCSTR fileName, LPOFSTRUCT ofs, UINT style) {
    OFSTRUCT scratch{};
    // The scratch structure lets the rest of the function fill in results without testing for
    // null.
    if (!ofs) ofs = &scratch;
    if (!fileName) {
        ofs->nErrCode = 2;
        return HFILE_ERROR;
    }
    // With OF_REOPEN the path stored by the earlier call is used, though fileName must still be
    // non-null.
    std::string path = locate(style & OF_REOPEN ? ofs->szPathName : fileName, style & OF_CREATE);
    ofs->cBytes = sizeof(OFSTRUCT);
    ofs->fFixedDisk = 1;
    if (path.empty()) {
        ofs->nErrCode = 0x0F;  // invalid drive
        return HFILE_ERROR;
    }
    if (!(style & OF_REOPEN)) {
        // A path that does not fit is not kept cut short: OF_REOPEN must not find another file.
        bool fits = path.size() < sizeof ofs->szPathName;
        // The extra byte copies the string's terminator along with the path.
        memcpy(ofs->szPathName, path.data(), fits ? path.size() + 1 : 1);
        if (!fits) ofs->szPathName[0] = 0;
    }
    ofs->nErrCode = 0;
    // The order sets precedence: OF_PARSE only fills the structure, OF_DELETE removes without
    // opening, and only then is a file opened.
    if (style & OF_PARSE) return 0;
    if (style & OF_DELETE) {
        if (unlink(path.c_str()) == 0) return 1;
        ofs->nErrCode = errorCode(errno);
        return HFILE_ERROR;
    }
    UINT err = 0;
    // The mask 0x73 keeps the access bits and the share mode and strips the action flags.
    HFILE f = openHost(path, static_cast<int>(style & 0x73), style & OF_CREATE, &err);
    ofs->nErrCode = err;
    if (f == HFILE_ERROR) return HFILE_ERROR;
    // The open itself is the existence test, so the result is 1 and not a handle. Combined with
    // OF_CREATE, the file has been created or emptied by now.
    if (style & OF_EXIST) {
        close(f);
        return 1;
    }
    return f;
}

// Unlike OpenFile, this does not search the Windows or program directory for a bare name.
HFILE _lopen(LPCSTR path, int readWrite) {
    std::string p = win::kernel::HostPath(path);
    return p.empty() ? HFILE_ERROR : openHost(win::kernel::ResolveCase(p), readWrite, false, nullptr);
}

HFILE _lcreat(LPCSTR path, int attribute) {
    std::string p = win::kernel::HostPath(path);
    if (p.empty()) return HFILE_ERROR;
    HFILE f = openHost(win::kernel::ResolveCase(p), OF_READWRITE, true, nullptr);
    // Bit 0 is the DOS read-only attribute. The mode changes after the open, so this handle can
    // still write while later opens are refused.
    if (f != HFILE_ERROR && (attribute & 1)) fchmod(f, 0444);
    return f;
}

UINT _lread(HFILE file, void* buffer, UINT bytes) {
    LONG n = _hread(file, buffer, static_cast<LONG>(bytes));
    return n < 0 ? static_cast<UINT>(HFILE_ERROR) : static_cast<UINT>(n);
}

UINT _lwrite(HFILE file, const void* buffer, UINT bytes) {
    LONG n = _hwrite(file, buffer, static_cast<LONG>(bytes));
    return n < 0 ? static_cast<UINT>(HFILE_ERROR) : static_cast<UINT>(n);
}

LONG _hread(HFILE file, void* buffer, LONG bytes) {
    if (file < 0 || bytes < 0 || (!buffer && bytes)) return HFILE_ERROR;
    LONG done = 0;
    // The host may return fewer bytes than asked, so reading continues until the request is met; a
    // short result therefore means end of file.
    while (done < bytes) {
        ssize_t n = read(file, static_cast<char*>(buffer) + done, static_cast<size_t>(bytes - done));
        if (n < 0 && errno == EINTR) continue;
        // An error discards the count of bytes already read, whereas _hwrite reports its partial
        // count.
        if (n < 0) return HFILE_ERROR;
        if (n == 0) break;
        done += static_cast<LONG>(n);
    }
    return done;
}

LONG _hwrite(HFILE file, const void* buffer, LONG bytes) {
    if (file < 0 || bytes < 0 || (!buffer && bytes)) return HFILE_ERROR;
    if (bytes == 0) {  // a zero-length write truncates the file at the current position
        off_t pos = lseek(file, 0, SEEK_CUR);
        return pos >= 0 && ftruncate(file, pos) == 0 ? 0 : HFILE_ERROR;
    }
    LONG done = 0;
    while (done < bytes) {
        ssize_t n = write(file, static_cast<const char*>(buffer) + done, static_cast<size_t>(bytes - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done ? done : HFILE_ERROR;
        done += static_cast<LONG>(n);
    }
    return done;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    if (file < 0 || origin < 0 || origin > 2) return HFILE_ERROR;
    off_t r = lseek(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    // Positions past 0x7FFFFFFF are reported as errors because the result is a signed 32-bit
    // offset.
    return r < 0 || r > 0x7FFFFFFF ? HFILE_ERROR : static_cast<LONG>(r);
}

HFILE _lclose(HFILE file) { return file >= 0 && close(file) == 0 ? 0 : HFILE_ERROR; }

BYTE GetTempDrive(char) { return 'C'; }

// A nonzero unique only builds a name and creates nothing; zero searches for an unused name and
// leaves an empty file there. At most three prefix characters are used: "report" with 0x1A2B gives
// "~rep1A2B.TMP" in the temporary directory.
int GetTempFileName(BYTE, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (!tempFileName) return 0;
    std::string pre;
    for (int i = 0; prefix && prefix[i] && i < 3; ++i) pre += prefix[i];
    std::string dir = tempDirectory();
    auto form = [&](UINT n) {
        char num[8];
        snprintf(num, sizeof num, "%04X", n & 0xFFFF);
        return dir + "/~" + pre + num + ".TMP";
    };
    constexpr size_t kBuffer = 144;  // the size Windows asks callers to provide
    // Every number prints as four hex digits, so all names have equal length and one check covers
    // them all, terminator included.
    if (form(0).size() >= kBuffer) return 0;
    if (unique) {
        strcpy(tempFileName, form(unique).c_str());
        return static_cast<int>(unique & 0xFFFF);
    }
    std::random_device rd;
    UINT n = (rd() ^ GetTickCount()) & 0xFFFF;
    // The counter wraps at 16 bits, so 0x10000 tries visit every value once from a random start.
    for (int tries = 0; tries < 0x10000; ++tries, n = (n + 1) & 0xFFFF) {
        // Zero is skipped because returning it means failure.
        if (n == 0) continue;
        std::string name = form(n);
        // O_EXCL makes the existence check and the creation one step, so two processes cannot
        // claim the same name. Only EEXIST moves on to the next number; other errors would recur
        // for each name.
        int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return 0;
        }
        close(fd);
        strcpy(tempFileName, name.c_str());
        return static_cast<int>(n);
    }
    return 0;
}
