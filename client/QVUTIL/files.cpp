// Files: existence, deletion, temporary names and atomic copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "internal.h"

namespace {

// Every character of a caller's prefix or extension that may stand in a file name.
std::string nameSafe(LPCSTR s, size_t max) {
    // The limit counts kept characters, not those read: "a.b/c" with a limit of 3 gives "abc".
    // Dropping dots and slashes keeps the name inside the chosen directory, and null gives an
    // empty text.
    std::string r;
    for (; s && *s && r.size() < max; ++s)
        if (isalnum(static_cast<unsigned char>(*s)) || *s == '_' || *s == '-') r.push_back(*s);
    return r;
}

std::string directoryOf(const std::string& p) {
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

// A new, empty, exclusively created file `dir/PREFIXxxxxxx.EXT`; its path, or empty.
std::string createUnique(const std::string& dir, const std::string& prefix, const std::string& ext) {
    // mkstemps replaces the six X characters and must be told how much text follows them: the
    // extension and its dot, so 4 for "tmp".
    std::string pattern = dir + "/" + prefix + "XXXXXX" + (ext.empty() ? "" : "." + ext);
    std::string buf = pattern;
    int fd = mkstemps(buf.data(), ext.empty() ? 0 : static_cast<int>(ext.size() + 1));
    if (fd < 0) return {};
    // Only the name is needed. The empty file stays on disk and keeps the name taken until the
    // caller writes to it.
    close(fd);
    return buf;
}

bool writeAll(int fd, const char* p, size_t n) {
    while (n) {
        // One write may accept only part of the data, so the loop moves on by what was taken.
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The temporary files this library made, by host path.
struct Temporaries {
    std::mutex lock;
    std::set<std::string> paths;
};
Temporaries& temporaries() {
    // Never freed, so calls made while static objects are being destroyed at exit still find it.
    static auto* t = new Temporaries;
    return *t;
}

}  // namespace

namespace qvutil {

bool ReplaceFile(const std::string& hostPath, const std::string& bytes) {
    if (hostPath.empty()) return false;
    // The temporary file sits in the target's directory because rename cannot cross file systems.
    std::string tmp = createUnique(directoryOf(hostPath), ".qvu", "tmp");
    if (tmp.empty()) return false;
    int fd = open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
    // The data is flushed to disk before the rename, so the final name does not come to stand for
    // bytes that are still unwritten.
    bool ok = fd >= 0 && writeAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (ok) ok = rename(tmp.c_str(), hostPath.c_str()) == 0;
    // After any failure the target keeps its old content and only the temporary file goes.
    if (!ok) unlink(tmp.c_str());
    return ok;
}

}  // namespace qvutil

WORD UTILFILEEXISTS(LPCSTR path) {
    std::string p = qvutil::HostPath(path);
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void UTILMAKETEMPNAME(LPSTR out, LPCSTR prefix, LPCSTR extension) {
    if (!out) return;
    out[0] = 0;
    const char* t = getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    std::string p = createUnique(dir, nameSafe(prefix, 8), nameSafe(extension, 3));
    if (!p.empty() && p.size() < QVUTIL_MAXPATH) {
        memcpy(out, p.c_str(), p.size() + 1);
        Temporaries& t = temporaries();
        std::lock_guard<std::mutex> g(t.lock);
        t.paths.insert(p);
    } else if (!p.empty()) {
        // A path too long for the caller's buffer cannot be handed back, so the file just created
        // is removed instead of being left with no owner.
        unlink(p.c_str());
    }
}

void UTILDELETEFILE(LPCSTR path) {
    std::string p = qvutil::HostPath(path);
    if (p.empty()) return;
    unlink(p.c_str());
    Temporaries& t = temporaries();
    std::lock_guard<std::mutex> g(t.lock);
    // Erasing a path that was never recorded does nothing, so this routine also serves files that
    // UTILMAKETEMPNAME did not make.
    t.paths.erase(p);
}

WORD UTILISTEMPFILE(LPCSTR path) {
    std::string p = qvutil::HostPath(path);
    Temporaries& t = temporaries();
    std::lock_guard<std::mutex> g(t.lock);
    // The answer comes from the record alone; the disk is not consulted.
    return !p.empty() && t.paths.count(p) ? 1 : 0;
}

WORD UTILCOPYFILE(LPCSTR destination, LPCSTR source, WORD, WORD) {
    std::string src = qvutil::HostPath(source), dst = qvutil::HostPath(destination);
    if (src.empty() || dst.empty()) return 0;
    struct stat st;
    if (stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;  // a directory is no file to copy
    std::ifstream in(src, std::ios::binary);
    if (!in) return 0;
    std::string bytes;
    // The last read usually falls short and fails, yet its bytes still count: 70000 bytes arrive
    // as 65536 and then 4464. The loop ends when a read brings nothing.
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (in.bad()) return 0;
    // The source is wholly in memory by now, so copying a file onto itself rewrites the same
    // bytes.
    return qvutil::ReplaceFile(dst, bytes) ? 1 : 0;
}
