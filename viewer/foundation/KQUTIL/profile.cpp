/*
 * Both functions let a Windows call fill a local buffer and return its text up to the first NUL,
 * reporting no failure.
 */
#include "profile.h"

#include <vector>

#include "win/windows.h"

namespace kqutil {

std::string windowsDirectory() {
    char dir[260] = {};
    GetWindowsDirectory(dir, sizeof dir);
    return dir;
}

std::string profileString(const char* file, const char* section, const char* key, const char* def, size_t max) {
    std::vector<char> out(max + 1);
    GetPrivateProfileString(section, key, def, out.data(), static_cast<int>(out.size()), file);
    return out.data();
}

}  // namespace kqutil
