// Finding and loading plug-in libraries (filters KQVS*.DLL, engines KQDE*.DLL) in a directory:
// only regular files with an 8.3 name, in search order, each with its DOS date and time; a
// library is loaded only by its plain file name inside that directory.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "win/windows.h"

namespace kqplugins {

struct File {
    std::string name;
    WORD dosDate;
    WORD dosTime;
};

// `dir` as an absolute path with a trailing '/', or "" when it is not absolute.
inline std::string absoluteDirectory(std::string dir) {
    char real[PATH_MAX];
    if (!dir.empty() && realpath(dir.c_str(), real)) dir = real;
    if (dir.empty() || dir[0] != '/') return std::string();
    if (dir.back() != '/') dir += '/';
    return dir;
}

inline std::vector<File> find(const std::string& dir, const char* pattern) {
    std::vector<File> out;
    if (dir.empty()) return out;
    for (const std::string& name : WinFindFiles(dir, pattern)) {
        if (name.size() > 12) continue;
        struct stat st;
        if (lstat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        int year = tm.tm_year + 1900 < 1980 ? 0 : tm.tm_year + 1900 - 1980;
        out.push_back({name, static_cast<WORD>((year & 0x7F) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday),
                       static_cast<WORD>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2)});
    }
    return out;
}

// Null when the name is not a plain file name of a regular file in `dir` or does not load.
inline HINSTANCE load(const std::string& dir, const char* name) {
    if (dir.empty() || !name[0] || std::strchr(name, '/') || std::strchr(name, '\\')) return nullptr;
    std::string path = dir + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    HINSTANCE h = LoadLibrary(path.c_str());
    return WinLoadFailed(h) ? nullptr : h;
}

}  // namespace kqplugins
