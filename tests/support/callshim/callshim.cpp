// Preloaded (LD_PRELOAD) into a program under test. Counts the program's calls that change a
// file and acts at the chosen one, so that a test can stop a real run at any of its steps.
//
//   PELLORA_CALLS_AT=n      the call to act at (from 1); unset or 0: only count
//   PELLORA_CALLS_DO=what   kill  SIGKILL before the call: it never happens (the default)
//                           term, int  SIGTERM or SIGINT raised, then the call goes on
//                           fail  the call fails with EIO
//   PELLORA_CALLS_KINDS=    the kinds counted, any of w (write to a file), c (open that
//                           creates), t (truncate), r (rename), u (unlink); default all
//   PELLORA_CALLS_COUNT=p   at exit, the number of counted calls is written to file p
//
// Writes to standard input, output and error are never counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long g_at = 0;
long g_count = 0;
char g_do = 'k';  // k kill, t term, i int, f fail
const char* g_kinds = "wctru";
const char* g_count_path = nullptr;
bool g_ready = false;

void setup() {
    if (g_ready) return;
    g_ready = true;
    if (const char* v = std::getenv("PELLORA_CALLS_AT")) g_at = std::atol(v);
    if (const char* v = std::getenv("PELLORA_CALLS_DO")) {
        if (!std::strcmp(v, "term")) g_do = 't';
        else if (!std::strcmp(v, "int")) g_do = 'i';
        else if (!std::strcmp(v, "fail")) g_do = 'f';
    }
    if (const char* v = std::getenv("PELLORA_CALLS_KINDS")) g_kinds = v;
    g_count_path = std::getenv("PELLORA_CALLS_COUNT");
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when the call must fail; kills or signals as asked.
bool hit(char kind) {
    setup();
    if (!std::strchr(g_kinds, kind)) return false;
    if (++g_count != g_at) return false;
    switch (g_do) {
        case 'k': raise(SIGKILL); break;
        case 't': raise(SIGTERM); break;
        case 'i': raise(SIGINT); break;
        case 'f': errno = EIO; return true;
    }
    return false;
}

__attribute__((destructor)) void write_count() {
    if (!g_count_path) return;
    using Open = int (*)(const char*, int, ...);
    using Write = ssize_t (*)(int, const void*, size_t);
    int fd = real<Open>("open")(g_count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", g_count);
    real<Write>("write")(fd, text, static_cast<size_t>(n));
    close(fd);
}

bool creates(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > 2 && hit('w')) return -1;
    return next(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (fd > 2 && hit('w')) return -1;
    return next(fd, buf, n, at);
}

// The mode argument follows the flags only when the call may create a file.
#define CREATION_MODE(flags, mode)                                  \
    mode_t mode = 0;                                                \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                          \
        va_list ap;                                                 \
        va_start(ap, flags);                                        \
        mode = static_cast<mode_t>(va_arg(ap, int));                \
        va_end(ap);                                                 \
    }

int open(const char* path, int flags, ...) {
    static auto next = real<int (*)(const char*, int, ...)>("open");
    CREATION_MODE(flags, mode);
    if (creates(flags) && hit('c')) return -1;
    return next(path, flags, mode);
}

// On a 64-bit system open64 is open.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char* path, int flags, ...) {
    static auto next = real<int (*)(int, const char*, int, ...)>("openat");
    CREATION_MODE(flags, mode);
    if (creates(flags) && hit('c')) return -1;
    return next(dir, path, flags, mode);
}

int ftruncate(int fd, off_t length) {
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    if (hit('t')) return -1;
    return next(fd, length);
}

int rename(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    if (hit('r')) return -1;
    return next(from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
    static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (hit('r')) return -1;
    return next(a, from, b, to);
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    static auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (hit('r')) return -1;
    return next(a, from, b, to, flags);
}

int unlink(const char* path) {
    static auto next = real<int (*)(const char*)>("unlink");
    if (hit('u')) return -1;
    return next(path);
}

int unlinkat(int dir, const char* path, int flags) {
    static auto next = real<int (*)(int, const char*, int)>("unlinkat");
    if (hit('u')) return -1;
    return next(dir, path, flags);
}

}  // extern "C"
