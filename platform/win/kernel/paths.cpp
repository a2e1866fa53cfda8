// Windows paths on the host: separators, drive letters, case, the Windows directory.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/internal.h"
#include "win/kernel.h"

namespace win::kernel {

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
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        p = r + rest;
    }
    return p;
}

std::string ResolveCase(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) == 0) return path;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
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

bool ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st;
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}

}  // namespace win::kernel

UINT GetWindowsDirectory(LPSTR out, UINT size) {
    std::string d = win::kernel::WindowsDirectory();
    if (!out || size <= d.size()) return static_cast<UINT>(d.size() + 1);
    memcpy(out, d.c_str(), d.size() + 1);
    return static_cast<UINT>(d.size());
}

UINT GetSystemDirectory(LPSTR out, UINT size) { return GetWindowsDirectory(out, size); }
