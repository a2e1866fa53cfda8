// DOS file handles over Linux file descriptors: open with access and sharing modes (the
// presence-lock protocol), create, read, write, seek, close, delete, rename and replace,
// region locks as OFD locks, find first/next into the DTA, and INT 24h on I/O errors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "codepage/codepage.h"
#include "internal.h"

namespace dos::detail {
namespace {

constexpr int kFirstHandle = 5;  // 0-4: standard input, output, error, AUX, PRN
constexpr int kMaxHandles = 255;

struct Region {
    DWORD offset, length;
    short type;   // F_WRLCK, or F_RDLCK on a descriptor that can only read
    bool system;  // also taken in the system's lock table
};

// Claim of compatibility-mode handles of this process on one file: one descriptor that
// holds the exclusive presence lock for all of them.
struct CompatClaim {
    int fd = -1;
    int users = 0;
    bool exclusive = false;  // the claim's lock keeps every other program out
};

// Descriptors are opened read/write whenever the file permits, so that they can carry both
// lock types; the DOS access mode is enforced here. A file that permits only the access asked
// for gets a descriptor of that access, and its locks take the type that access allows.
struct Handle {
    int fd = -1;
    BYTE access = 0;  // OPEN_READ, OPEN_WRITE or OPEN_READWRITE
    int fd_mode = O_RDWR;  // access of the descriptor itself
    char drive = 0;
    std::pair<dev_t, ino_t> id{};
    bool compat = false;
    // No other program has the file open: its presence claim is exclusive, or the program
    // said it holds the file alone (hold_alone). Only this program's own handles can then
    // hold a region lock on it, and those are known here without asking the system; the
    // handle's own locks are kept here only.
    bool alone = false;
    std::vector<Region> locks;
    // The handle's file position: kept here, so that a seek costs no system call and reads and
    // writes go to their place with pread and pwrite.
    off_t pos = 0;
};

std::map<int, Handle> g_handles;
std::map<std::pair<dev_t, ino_t>, CompatClaim> g_compat;

WORD g_share_retries = 3;
WORD g_share_delay = 1;

int g_inject_err = 0;
int g_inject_count = 0;

void pause_retry() {
    timespec ts{0, 1000000L * (g_share_delay ? g_share_delay : 1)};
    nanosleep(&ts, nullptr);
}

// Takes an OFD lock, retrying conflicts as the sharing retry count says.
bool ofd_lock(int fd, short type, off_t start, off_t len, bool retry) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    for (int attempt = 0;; ++attempt) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if ((errno != EAGAIN && errno != EACCES) || !retry || attempt >= g_share_retries) return false;
        pause_retry();
    }
}

void ofd_unlock(int fd, off_t start, off_t len) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    fcntl(fd, F_OFD_SETLK, &fl);
}

// True when another open file description holds a lock on the range that conflicts with
// `type` (F_RDLCK: a write lock; F_WRLCK: any lock).
bool range_taken(int fd, short type, off_t start, off_t len) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// The lock type a descriptor of `mode` can hold: a shared lock needs read access and an
// exclusive one write access.
short lock_type(int mode, short wanted) {
    if (mode == O_RDONLY) return F_RDLCK;
    if (mode == O_WRONLY) return F_WRLCK;
    return wanted;
}

// Opens path read/write when permitted, else with `fallback`; *mode gets what was used.
int open_fd(const std::string& path, int fallback, int extra, int* mode) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | extra, 0666);
    *mode = O_RDWR;
    if (fd < 0 && (errno == EACCES || errno == EROFS) && fallback != O_RDWR) {
        fd = open(path.c_str(), fallback | O_CLOEXEC | extra, 0666);
        *mode = fallback;
    }
    return fd;
}

Handle* find_handle(WORD h) {
    auto it = g_handles.find(h);
    return it == g_handles.end() ? nullptr : &it->second;
}

int free_handle() {
    for (int h = kFirstHandle; h < kMaxHandles; ++h)
        if (!g_handles.count(h)) return h;
    return -1;
}

// Joins the presence protocol for a new descriptor. Returns 0 or the DOS error.
WORD claim_presence(Handle& h, const std::string& path, BYTE share) {
    struct stat st;
    if (fstat(h.fd, &st) != 0) return dos_error(errno);
    h.id = {st.st_dev, st.st_ino};
    // Across programs a mode that shares at all shares its presence lock; within one program
    // a mode that shares only there shares one claim of the program.
    if (share_allows(share, share, false)) {
        short type = lock_type(h.fd_mode, F_RDLCK);
        return ofd_lock(h.fd, type, kPresenceOffset, 1, true) ? 0 : ERROR_SHARING_VIOLATION;
    }
    if (!share_allows(share, share, true)) {
        short type = lock_type(h.fd_mode, F_WRLCK);
        if (type == F_RDLCK && range_taken(h.fd, F_WRLCK, kPresenceOffset, 1)) return ERROR_SHARING_VIOLATION;
        if (!ofd_lock(h.fd, type, kPresenceOffset, 1, true)) return ERROR_SHARING_VIOLATION;
        h.alone = type == F_WRLCK;
        return 0;
    }
    CompatClaim& c = g_compat[h.id];
    if (c.users == 0) {
        int mode = O_RDWR;
        int fd = open_fd(path, h.fd_mode, 0, &mode);
        short type = lock_type(mode, F_WRLCK);
        bool taken = fd >= 0 && type == F_RDLCK && range_taken(fd, F_WRLCK, kPresenceOffset, 1);
        if (fd < 0 || taken || !ofd_lock(fd, type, kPresenceOffset, 1, true)) {
            if (fd >= 0) close(fd);
            g_compat.erase(h.id);
            return ERROR_SHARING_VIOLATION;
        }
        c.fd = fd;
        c.exclusive = type == F_WRLCK;
    }
    ++c.users;
    h.compat = true;
    h.alone = c.exclusive;
    return 0;
}

void release_presence(Handle& h) {
    if (!h.compat) return;
    auto it = g_compat.find(h.id);
    if (it != g_compat.end() && --it->second.users == 0) {
        close(it->second.fd);
        g_compat.erase(it);
    }
}

// Opens an existing file (or creates one) and registers a handle. Returns 0 or the error.
WORD open_handle(const Resolved& r, BYTE mode, bool create, WORD* out) {
    BYTE access = mode & 0x07;
    BYTE share = mode & 0x70;
    if (access > OPEN_READWRITE || share > SHARE_DENY_NONE) return ERROR_INVALID_ACCESS;
    if (r.exists && r.is_dir) return ERROR_ACCESS_DENIED;
    int h = free_handle();
    if (h < 0) return ERROR_TOO_MANY_OPEN_FILES;
    int wanted = access == OPEN_READ ? O_RDONLY : access == OPEN_WRITE ? O_WRONLY : O_RDWR;
    Handle hd;
    // A created file is truncated only once the sharing claim holds.
    hd.fd = open_fd(r.path, wanted, create ? O_CREAT : 0, &hd.fd_mode);
    if (hd.fd < 0) return errno == EISDIR ? ERROR_ACCESS_DENIED : dos_error(errno);
    hd.access = access;
    hd.drive = r.drive;
    if (WORD err = claim_presence(hd, r.path, share)) {
        close(hd.fd);
        return err;
    }
    if (create && ftruncate(hd.fd, 0) != 0) {
        WORD err = dos_error(errno);
        release_presence(hd);
        close(hd.fd);
        return err;
    }
    if (create && !r.exists) note_entry(r.path, true);
    g_handles[h] = std::move(hd);
    *out = static_cast<WORD>(h);
    return 0;
}

// Runs an I/O call with the injected errors and the critical-error handler.
template <typename F>
ssize_t io_call(const Handle& h, bool write, WORD* error, F call) {
    for (;;) {
        ssize_t n;
        int err;
        if (g_inject_count > 0) {
            --g_inject_count;
            n = -1;
            err = g_inject_err;
        } else {
            n = call();
            err = errno;
        }
        if (n >= 0) return n;
        if (err == EINTR) continue;
        if (err == EIO || err == EROFS || err == ENXIO) {
            if (critical_error(err, write, h.drive, error)) continue;
            return -1;
        }
        *error = dos_error(err);
        return -1;
    }
}

// True when one of the handle's own region locks covers the range: its lock is exclusive, so
// no other handle can hold one there.
bool own_lock_covers(const Handle& h, off_t start, size_t len) {
    for (const Region& r : h.locks)
        if (start >= r.offset && static_cast<uint64_t>(start) + len <= uint64_t{r.offset} + r.length) return true;
    return false;
}

bool overlaps(const Region& a, DWORD off, DWORD len) {
    uint64_t a_end = uint64_t{a.offset} + a.length, end = uint64_t{off} + len;
    return a.offset < end && off < a_end;
}

// True when another handle of this program holds a region lock on the range that conflicts
// with `type` (F_RDLCK: a write lock; F_WRLCK: any lock).
bool sibling_locked(const Handle& h, short type, DWORD off, DWORD len) {
    for (const auto& entry : g_handles) {
        const Handle& other = entry.second;
        if (&other == &h || other.id != h.id) continue;
        for (const Region& r : other.locks)
            if (r.length && overlaps(r, off, len) && (type == F_WRLCK || r.type == F_WRLCK)) return true;
    }
    return false;
}

// True when another handle may hold a region lock on the range that stops this handle's
// read or write. This program's handles are known here (a held handle's locks are nowhere
// else); a handle whose file no other program has open asks only them.
bool blocked(const Handle& h, short type, off_t start, size_t len) {
    if (own_lock_covers(h, start, len)) return false;
    if (sibling_locked(h, type, static_cast<DWORD>(start), static_cast<DWORD>(len))) return true;
    return !h.alone && range_taken(h.fd, type, start, static_cast<off_t>(len));
}

// Find first/next: matches by search id, kept in the DTA's reserved bytes.
struct Found {
    std::string name;  // OEM "NAME.EXT"
    BYTE attr;
    WORD time, date;
    DWORD size;
};
struct Search {
    std::vector<Found> items;
    size_t next = 0;
};
constexpr size_t kMaxSearches = 64;
std::map<DWORD, Search> g_searches;
DWORD g_next_search = 1;
constexpr BYTE kDtaMagic[4] = {'P', 'F', 'N', 'D'};

BYTE* g_dta = nullptr;
BYTE g_default_dta[128];

void put16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void put32(BYTE* p, DWORD v) {
    put16(p, static_cast<WORD>(v));
    put16(p + 2, static_cast<WORD>(v >> 16));
}
DWORD get32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

bool fcb_match(const char pat[11], const char name[11]) {
    for (int i = 0; i < 11; ++i)
        if (pat[i] != '?' && pat[i] != name[i]) return false;
    return true;
}

WORD fill_dta(BYTE* dta, DWORD id, Search& s) {
    if (s.next >= s.items.size()) {
        g_searches.erase(id);
        std::memset(dta, 0, 21);
        return ERROR_NO_MORE_FILES;
    }
    const Found& f = s.items[s.next++];
    std::memcpy(dta, kDtaMagic, 4);
    put32(dta + 4, id);
    dta[DTA_ATTR] = f.attr;
    put16(dta + DTA_TIME, f.time);
    put16(dta + DTA_DATE, f.date);
    put32(dta + DTA_SIZE_FIELD, f.size);
    std::memset(dta + DTA_NAME, 0, 13);
    std::memcpy(dta + DTA_NAME, f.name.data(), std::min<size_t>(f.name.size(), 12));
    return 0;
}

// True when some handle (of any process) has the file open.
bool is_open(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool taken = range_taken(fd, F_WRLCK, kPresenceOffset, 1);
    close(fd);
    return taken;
}

}  // namespace

BYTE* dta() { return g_dta ? g_dta : g_default_dta; }
void set_dta(void* p) { g_dta = static_cast<BYTE*>(p); }

WORD file_open(const char* path, BYTE mode, WORD* handle) {
    Resolved r = resolve(path, Last::Existing);
    if (r.error) return r.error;
    return open_handle(r, mode, false, handle);
}

WORD file_create(const char* path, WORD attr, WORD* handle) {
    if (attr & (ATTR_VOLUME | ATTR_DIRECTORY)) return ERROR_ACCESS_DENIED;
    Resolved r = resolve(path, Last::Create);
    if (r.error) return r.error;
    WORD err = open_handle(r, OPEN_READWRITE | SHARE_COMPAT, true, handle);
    if (!err && (attr & ATTR_READONLY)) fchmod(g_handles[*handle].fd, 0444);
    return err;
}

WORD file_close(WORD h) {
    Handle* hd = find_handle(h);
    if (!hd) return h <= 2 ? 0 : ERROR_INVALID_HANDLE;
    release_presence(*hd);
    close(hd->fd);
    g_handles.erase(h);
    return 0;
}

WORD file_commit(WORD h) {
    Handle* hd = find_handle(h);
    if (!hd) return h <= 2 ? 0 : ERROR_INVALID_HANDLE;
    return fsync(hd->fd) == 0 ? 0 : dos_error(errno);
}

WORD file_read(WORD h, void* buf, WORD count, WORD* done) {
    *done = 0;
    if (h == 0) {
        ssize_t n = read(0, buf, count);
        if (n < 0) return dos_error(errno);
        *done = static_cast<WORD>(n);
        return 0;
    }
    Handle* hd = find_handle(h);
    if (!hd) return ERROR_INVALID_HANDLE;
    if (hd->access == OPEN_WRITE) return ERROR_ACCESS_DENIED;
    if (count == 0) return 0;
    const off_t pos = hd->pos;
    for (int attempt = 0; blocked(*hd, F_RDLCK, pos, count); ++attempt) {
        if (attempt >= g_share_retries) return ERROR_ACCESS_DENIED;
        pause_retry();
    }
    WORD err = 0;
    ssize_t n = io_call(*hd, false, &err, [&] { return pread(hd->fd, buf, count, pos); });
    if (n < 0) return err;
    hd->pos = pos + n;
    *done = static_cast<WORD>(n);
    return 0;
}

WORD file_write(WORD h, const void* buf, WORD count, WORD* done) {
    *done = 0;
    if (h == 1 || h == 2) {
        if (h == 1) {
            console_write(static_cast<const char*>(buf), count);
        } else {
            std::string text = codepage::oem_to_utf8(std::string_view(static_cast<const char*>(buf), count), true);
            if (::write(2, text.data(), text.size()) < 0) return ERROR_ACCESS_DENIED;
        }
        *done = count;
        return 0;
    }
    Handle* hd = find_handle(h);
    if (!hd) return ERROR_INVALID_HANDLE;
    if (hd->access == OPEN_READ) return ERROR_ACCESS_DENIED;
    const off_t pos = hd->pos;
    if (count == 0) {  // DOS: a write of 0 bytes sets the file's size to the position
        return ftruncate(hd->fd, pos) == 0 ? 0 : dos_error(errno);
    }
    for (int attempt = 0; blocked(*hd, F_WRLCK, pos, count); ++attempt) {
        if (attempt >= g_share_retries) return ERROR_ACCESS_DENIED;
        pause_retry();
    }
    WORD err = 0;
    size_t total = 0;
    while (total < count) {
        ssize_t n = io_call(*hd, true, &err, [&] {
            return ::pwrite(hd->fd, static_cast<const char*>(buf) + total, count - total,
                            pos + static_cast<off_t>(total));
        });
        if (n < 0) {
            if (err == ERROR_DISK_FULL && total > 0) break;  // a short write, as DOS reports it
            return err;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    hd->pos = pos + static_cast<off_t>(total);
    *done = static_cast<WORD>(total);
    return 0;
}

WORD file_seek(WORD h, BYTE origin, int32_t offset, DWORD* pos) {
    Handle* hd = find_handle(h);
    if (!hd) return ERROR_INVALID_HANDLE;
    if (origin > 2) return ERROR_INVALID_FUNCTION;
    off_t r;
    if (origin == 0) {
        r = static_cast<off_t>(static_cast<DWORD>(offset));
    } else if (origin == 1) {
        r = hd->pos + offset;
    } else {
        struct stat st;
        if (fstat(hd->fd, &st) != 0) return dos_error(errno);
        r = st.st_size + offset;
    }
    if (r < 0 || r > 0xFFFFFFFFLL) return ERROR_SEEK;
    hd->pos = r;
    *pos = static_cast<DWORD>(r);
    return 0;
}

WORD file_delete(const char* path) {
    Resolved r = resolve(path, Last::Existing);
    if (r.error) return r.error;
    if (r.is_dir) return ERROR_ACCESS_DENIED;
    struct stat st;
    if (stat(r.path.c_str(), &st) != 0) return dos_error(errno);
    if (!(st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;  // read-only attribute
    if (is_open(r.path)) return ERROR_ACCESS_DENIED;
    if (unlink(r.path.c_str()) != 0) return dos_error(errno);
    note_entry(r.path, false);
    return 0;
}

namespace {
void sync_path(const std::string& path, int flags) {
    int fd = ::open(path.empty() ? "/" : path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
}  // namespace

WORD file_rename(const char* from, const char* to, bool replace) {
    Resolved a = resolve(from, Last::Existing);
    if (a.error) return a.error;
    Resolved b = resolve(to, Last::Create);
    if (b.error) return b.error;
    if (a.drive != b.drive) return ERROR_NOT_SAME_DEVICE;
    if (b.exists && b.is_dir) return ERROR_ACCESS_DENIED;
    if (a.path == b.path) return replace ? 0 : ERROR_ACCESS_DENIED;
    if (replace) {
        // The new content reaches the disk before its name does, and the name before the
        // call returns: after a power loss the file is the old one or the new one, whole.
        sync_path(a.path, O_RDONLY);
        if (::rename(a.path.c_str(), b.path.c_str()) != 0) return dos_error(errno);
        sync_path(b.path.substr(0, b.path.rfind('/')), O_RDONLY | O_DIRECTORY);
    } else {
        if (b.exists || is_open(a.path)) return ERROR_ACCESS_DENIED;
        if (renameat2(AT_FDCWD, a.path.c_str(), AT_FDCWD, b.path.c_str(), RENAME_NOREPLACE) != 0)
            return errno == EEXIST ? ERROR_ACCESS_DENIED : dos_error(errno);
    }
    note_entry(a.path, false);
    note_entry(b.path, true);
    return 0;
}

WORD region_lock(WORD h, DWORD offset, DWORD length, bool lock) {
    Handle* hd = find_handle(h);
    if (!hd) return ERROR_INVALID_HANDLE;
    auto& locks = hd->locks;
    if (!lock) {
        auto it = std::find_if(locks.begin(), locks.end(),
                               [&](const Region& r) { return r.offset == offset && r.length == length; });
        if (it == locks.end()) return ERROR_LOCK_VIOLATION;
        const bool system = it->system;
        locks.erase(it);
        if (length && system) ofd_unlock(hd->fd, offset, length);
        return 0;
    }
    for (const Region& r : locks)
        if (overlaps(r, offset, length)) return ERROR_LOCK_VIOLATION;
    short type = lock_type(hd->fd_mode, F_WRLCK);
    bool system = false;
    if (length) {
        // Held locks are not in the system's table: this program's other handles look here.
        for (int attempt = 0; sibling_locked(*hd, type, offset, length); ++attempt) {
            if (attempt >= g_share_retries) return ERROR_LOCK_VIOLATION;
            pause_retry();
        }
        if (!hd->alone) {
            if (!ofd_lock(hd->fd, type, offset, length, true)) return ERROR_LOCK_VIOLATION;
            system = true;
        }
    }
    locks.push_back({offset, length, type, system});
    return 0;
}

void share_retry(WORD retries, WORD delay) {
    g_share_retries = retries;
    g_share_delay = delay;
}

WORD find_first(const char* path, WORD attr) {
    BYTE* d = dta();
    std::string pat;
    Resolved r = resolve(path, Last::Pattern, &pat);
    if (r.error) return r.error;
    char fcb_pat[11];
    if (pat.empty() || !fcb_name(pat, true, fcb_pat)) return ERROR_NO_MORE_FILES;
    Search s;
    if (attr != ATTR_VOLUME) {  // volume labels: there are none
        DIR* dir = opendir(r.path.c_str());
        if (!dir) return ERROR_PATH_NOT_FOUND;
        while (dirent* e = readdir(dir)) {
            std::string name;
            char fcb[11];
            if (e->d_name[0] == '.' || !dos_name_of(e->d_name, name) || !fcb_name(name, false, fcb)) continue;
            if (!fcb_match(fcb_pat, fcb)) continue;
            std::string full = r.path + (r.path == "/" ? "" : "/") + e->d_name;
            struct stat st;
            if (stat(full.c_str(), &st) != 0) continue;
            BYTE a = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
            if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= ATTR_SYSTEM;
            if ((a & (ATTR_DIRECTORY | ATTR_SYSTEM | ATTR_HIDDEN)) & ~attr) continue;
            struct tm tm;
            localtime_r(&st.st_mtime, &tm);
            int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
            Found f;
            f.name = name;
            f.attr = a;
            f.time = static_cast<WORD>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
            f.date = static_cast<WORD>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
            f.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(st.st_size);
            s.items.push_back(std::move(f));
        }
        closedir(dir);
    }
    std::sort(s.items.begin(), s.items.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    s.items.erase(std::unique(s.items.begin(), s.items.end(),
                              [](const Found& a, const Found& b) { return a.name == b.name; }),
                  s.items.end());
    if (g_searches.size() >= kMaxSearches) g_searches.erase(g_searches.begin());
    DWORD id = g_next_search++;
    if (g_next_search == 0) g_next_search = 1;
    auto& slot = g_searches[id] = std::move(s);
    return fill_dta(d, id, slot);
}

WORD find_next() {
    BYTE* d = dta();
    if (std::memcmp(d, kDtaMagic, 4) != 0) return ERROR_NO_MORE_FILES;
    DWORD id = get32(d + 4);
    auto it = g_searches.find(id);
    if (it == g_searches.end()) return ERROR_NO_MORE_FILES;
    return fill_dta(d, id, it->second);
}

}  // namespace dos::detail

namespace dos {

void inject_io_error(int err, int count) {
    detail::g_inject_err = err;
    detail::g_inject_count = count;
}

WORD replace_file(const char* from, const char* to) { return detail::file_rename(from, to, true); }

bool hold_alone(WORD handle) {
    auto it = detail::g_handles.find(handle);
    if (it == detail::g_handles.end()) return false;
    it->second.alone = true;
    return true;
}

}  // namespace dos
