// Windows paths on the host: separators, drive letters, case, the Windows directory.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel/internal.h"
#include "win/kernel.h"

namespace win::kernel {

// Null gives an empty string, and so does a drive letter whose DOSDRIVE_ variable is unset or
// empty, so callers treat empty as "no usable path". With DOSDRIVE_C=/data/, "c:\a\b.ini" becomes
// "/data/a/b.ini".
std::string HostPath(const char* path) {
    if (!path) return {};
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        std::string var = std::string("DOSDRIVE_") + AsciiUpper(p[0]);
        const char* root = getenv(var.c_str());
        if (!root || !*root) return {};
        std::string rest = p.substr(2);
        std::string r = root;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        // "C:foo" has no separator after the colon, so it is taken from the drive's root: "/data"
        // + "/foo". "C:" alone gives the root itself.
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        p = r + rest;
    }
    return p;
}

namespace {

// In a large directory, looking up each spelling of a short name by its letters' case costs
// less than reading every entry. The answer is the same: no spelling there, or the one there;
// with two or more the listing decides, as it always does. Unset: the listing is needed.
// No directory there: no spelling either.
std::optional<std::string> bySpellings(const std::string& dir, const std::string& name) {
    constexpr int kMostLetters = 10;  // 1024 lookups
    struct stat ds;
    if (stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return std::string();
    std::vector<size_t> letters;
    for (size_t i = 0; i < name.size(); ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80) return std::nullopt;  // only ASCII letters have a case here
        if ((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z')) letters.push_back(i);
    }
    if (letters.size() > kMostLetters) return std::nullopt;
    // A lookup costs about what reading 16 entries does; an entry takes some 32 bytes.
    if (ds.st_size / 32 < off_t(16) << letters.size()) return std::nullopt;
    int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return std::nullopt;
    std::string found;
    int hits = 0;
    // Bit k of `bits` sets the case of the k-th letter: for "a1b", bits = 2 tries "A1b". The
    // second hit ends the loop, since two are enough to hand the choice to the listing. On a file
    // system that ignores case this happens at once.
    for (uint32_t bits = 0; bits < (1u << letters.size()) && hits < 2; ++bits) {
        std::string spelling = name;
        for (size_t k = 0; k < letters.size(); ++k) {
            char& c = spelling[letters[k]];
            // 0x20 is the bit by which ASCII upper and lower case letters differ.
            c = (bits >> k) & 1 ? char(c | 0x20) : char(c & ~0x20);
        }
        struct stat st;
        // Links are not followed, so a dangling link counts as a hit, just as the listing would
        // show it.
        if (fstatat(at, spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) ++hits, found = spelling;
    }
    close(at);
    if (hits >= 2) return std::nullopt;
    return found;
}

}  // namespace

// A path that exists costs one stat and comes back as given. Only the last component is ever
// corrected; the directory part must already be spelled as on disk.
std::string ResolveCase(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) == 0) return path;
    return ResolveCaseOfAbsent(path);
}

// Expects a path the caller has found to be absent and does not check that itself. With "WIN.INI"
// on disk, "/w/win.ini" becomes "/w/WIN.INI". Without a match the path comes back unchanged, so a
// caller can still create the file under that name.
std::string ResolveCaseOfAbsent(const std::string& path) {
    if (path.empty()) return path;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An empty name, from a path ending in '/', skips the lookups; the listing then finds nothing
    // for it.
    if (std::optional<std::string> spelled = name.empty() ? std::nullopt : bySpellings(dir, name)) {
        if (spelled->empty()) return path;
        return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + *spelled;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return path;
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    if (found.empty()) return path;
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + found;
}

// The result carries no trailing slash, because callers append "/" and a name, and the profile
// code compares it with a file's directory as plain text.
std::string WindowsDirectory() {
    std::string dir;
    if (const char* w = getenv("WINDIR"); w && *w) {
        dir = HostPath(w);
    } else if (const char* home = getenv("HOME"); home && *home) {
        dir = std::string(home) + "/.pellora/windows";
    } else {
        dir = "/tmp/pellora-windows";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// The bytes go to a temporary file in the target's own directory, since rename can replace a file
// in one step only within one file system.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st;
    // mkstemp creates the file readable by its owner alone, so the old file's mode is carried
    // over, or 0644 set for a new one.
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}

}  // namespace win::kernel

// Success returns the length without the terminator. A null or short buffer is left untouched, and
// the size needed, terminator included, is returned: for a 6-character path, size 6 returns 7 and
// size 7 returns 6.
UINT GetWindowsDirectory(LPSTR out, UINT size) {
    std::string d = win::kernel::WindowsDirectory();
    if (!out || size <= d.size()) return static_cast<UINT>(d.size() + 1);
    memcpy(out, d.c_str(), d.size() + 1);
    return static_cast<UINT>(d.size());
}

UINT GetSystemDirectory(LPSTR out, UINT size) { return GetWindowsDirectory(out, size); }
