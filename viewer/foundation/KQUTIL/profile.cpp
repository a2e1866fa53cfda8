#include "profile.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>

#include "host.h"

namespace kqutil {

std::string windowsDirectory() {
    const char* w = std::getenv("WINDIR");
    return w && *w ? w : ".";
}

static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string profileString(const char* file, const char* section, const char* key, const char* def, size_t max) {
    std::string path = file;
    if (path.find_first_of("\\/:") == std::string::npos) {
        std::string dir = windowsDirectory();
        if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
        path = dir + path;
    }
    std::string value = def;
    std::ifstream in(host::hostPath(path.c_str()));
    if (in) {
        std::string line;
        bool inSection = false;
        while (std::getline(in, line)) {
            std::string t = trim(line);
            if (t.empty() || t[0] == ';') continue;
            if (t[0] == '[') {
                size_t close = t.find(']');
                inSection = close != std::string::npos && strcasecmp(t.substr(1, close - 1).c_str(), section) == 0;
                continue;
            }
            if (!inSection) continue;
            size_t eq = t.find('=');
            if (eq == std::string::npos) continue;
            if (strcasecmp(trim(t.substr(0, eq)).c_str(), key) == 0) {
                value = trim(t.substr(eq + 1));
                break;
            }
        }
    }
    if (value.size() > max) value.resize(max);
    return value;
}

}  // namespace kqutil
