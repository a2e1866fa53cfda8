// Whether a file already holds exactly some bytes: a save that would write the same bytes
// again can leave the file as it is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace bytes {

// True when `path` is a regular file (not a link) of exactly `size` bytes equal to `data`.
inline bool FileHolds(const char* path, const void* data, size_t size) {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && size_t(st.st_size) == size;
    if (same && size) {
        std::unique_ptr<char[]> have(new char[size]);
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(fd, have.get() + got, size - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        same = got == size && std::memcmp(have.get(), data, size) == 0;
    }
    ::close(fd);
    return same;
}

}  // namespace bytes
