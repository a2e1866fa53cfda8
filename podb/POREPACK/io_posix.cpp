// Interim file calls over POSIX, used until the DOS layer is part of the build.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "dosio.h"

namespace porepack::io {

namespace {
// Callers pass DOS paths, so backslashes become slashes; the case of the letters is left as it is.
std::string native(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}
}  // namespace

uint16_t open(const std::string& path, uint8_t mode) {
    // Only the access nibble is used: 40h opens for reading, 42h and 12h for reading and writing.
    const int flags = (mode & 0x0F) == 0 ? O_RDONLY : O_RDWR;
    int fd = ::open(native(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st{};
    // POSIX lets a directory be opened for reading, so anything but a regular file is closed again
    // and refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { ::close(fd); return 0; }
    // Descriptor 0 is valid in POSIX but handle 0 means none, so handles are one higher:
    // descriptor 3 becomes handle 4. The other calls subtract the 1 again.
    return static_cast<uint16_t>(fd + 1);
}
uint16_t create(const std::string& path) {
    int fd = ::open(native(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? 0 : static_cast<uint16_t>(fd + 1);
}
bool close(uint16_t h) { return h == 0 || ::close(h - 1) == 0; }
size_t read(uint16_t h, void* b, size_t n) {
    ssize_t r = ::read(h - 1, b, n);
    // An error gives 0, the same as the end of the file.
    return r < 0 ? 0 : static_cast<size_t>(r);
}
size_t write(uint16_t h, const void* b, size_t n) {
    ssize_t r = ::write(h - 1, b, n);
    return r < 0 ? 0 : static_cast<size_t>(r);
}
bool seek(uint16_t h, uint32_t off) { return lseek(h - 1, off, SEEK_SET) >= 0; }
uint32_t file_size(uint16_t h) {
    // The size is the position after seeking to the end, so the caller must seek back before
    // reading.
    off_t r = lseek(h - 1, 0, SEEK_END);
    return r < 0 ? 0 : static_cast<uint32_t>(r);
}
bool remove(const std::string& p) { return ::unlink(native(p).c_str()) == 0; }
bool rename(const std::string& a, const std::string& b) {
    return ::rename(native(a).c_str(), native(b).c_str()) == 0;
}

std::vector<FoundFile> find_files(const std::string& pattern, size_t limit) {
    std::string p = native(pattern);
    size_t cut = p.rfind('/');
    // The directory part keeps its slash: "A/B*" gives "A/" and "B*". Without a slash the current
    // directory is searched.
    std::string dir = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    std::string pat = cut == std::string::npos ? p : p.substr(cut + 1);
    // In DOS *.* matches names without a dot too, while fnmatch would insist on one.
    if (pat == "*.*") pat = "*";
    std::vector<FoundFile> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        // Tested before a file is added, so a limit of 0 gives an empty list.
        if (out.size() >= limit) break;
        // Letter case is ignored, as in DOS file names.
        if (fnmatch(pat.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        struct stat st{};
        // Directories that match the pattern are left out, as are entries whose data cannot be
        // read.
        if (stat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FoundFile f;
        f.name = e->d_name;
        f.size = static_cast<uint32_t>(st.st_size);
        out.push_back(f);
    }
    closedir(d);
    // readdir promises no order, so the files collected are sorted by name, byte by byte.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return out;
}
uint32_t probe_size(const std::string& pattern) {
    auto f = find_files(pattern, 2);
    return f.size() == 1 ? f[0].size : 0;
}
bool file_exists(const std::string& path) { return !find_files(path, 1).empty(); }
uint64_t disk_free(const std::string& path) {
    std::string p = native(path);
    struct statvfs s{};
    // An empty path means the current directory, which statvfs would not accept as "".
    if (statvfs(p.empty() ? "." : p.c_str(), &s) != 0) return 0;
    // f_bavail counts the blocks an ordinary user may still take, in units of f_frsize: 1,000
    // blocks of 4,096 bytes give 4,096,000.
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}
// Gives CountryInfo's default values and reports success.
bool country_info(CountryInfo& out) { out = CountryInfo{}; return true; }
DosDate date_now() {
    time_t t = time(nullptr); tm lt{}; localtime_r(&t, &lt);
    // tm_mon starts at 0 for January, hence the 1 added; tm_year already counts from 1900, so it
    // is stored as it is.
    return DosDate{static_cast<uint8_t>(lt.tm_mday), static_cast<uint8_t>(lt.tm_mon + 1),
                   static_cast<uint8_t>(lt.tm_year)};
}
DosTime time_now() {
    time_t t = time(nullptr); tm lt{}; localtime_r(&t, &lt);
    return DosTime{static_cast<uint8_t>(lt.tm_hour), static_cast<uint8_t>(lt.tm_min),
                   static_cast<uint8_t>(lt.tm_sec)};
}

}  // namespace porepack::io
