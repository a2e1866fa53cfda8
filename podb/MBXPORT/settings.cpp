/*
 * Reads one INI file and hands its key setting to the database library. setting() takes the whole
 * text from load() and scans it line by line; default_key_apply() passes the value found through
 * the library's parser before setting it. Nothing is cached: each lookup reads the file again.
 */
#include "settings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "oldmbox.h"
#include "pagefile.h"
#include "podb/cipher.h"

namespace mbx {

namespace {

std::string program_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.find_last_of('/') + 1);
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string load() {
    std::string path;
    // A QVCONFIG that is empty or names no existing file falls through to the program's directory.
    if (const char* q = std::getenv("QVCONFIG"); q && *q && file_exists(q)) path = q;
    if (path.empty()) path = program_dir() + "PELLORA.INI";
    uint16_t h = file_open(path, 0x40);
    if (!h) return std::string();
    uint32_t size = file_size(h);
    std::string text;
    // A file over 65535 bytes, or one whose read fails, counts as empty.
    if (size <= 65535) {
        text.resize(size);
        if (!read_at(h, 0, text.data(), size)) text.clear();
    }
    file_close(h);
    // The text ends at its first NUL or 0xFF byte.
    size_t cut = text.find_first_of(std::string("\0\xFF", 2));
    if (cut != std::string::npos) text.resize(cut);
    return text;
}

}  // namespace

std::string setting(const std::string& section, const std::string& key) {
    std::string text = load();
    bool in = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            size_t close = line.find(']');
            in = close != std::string::npos && equal_nocase(trim(line.substr(1, close - 1)), section);
            continue;
        }
        // Only the first '=' splits the line, so a value may contain more. The first matching key
        // wins, even when the section appears twice.
        size_t eq = line.find('=');
        if (in && eq != std::string::npos && equal_nocase(trim(line.substr(0, eq)), key))
            return trim(line.substr(eq + 1));
    }
    return std::string();
}

bool default_key_apply() {
    std::string text = setting("Common Parameters", "Default Key");
    // An empty value counts as not set, which is a success.
    if (text.empty()) return true;
    podb::KeyRecord rec;
    if (!podb::crypt_default_key_parse(text.c_str(), rec)) return false;
    podb::crypt_default_key_set(rec);
    return true;
}

}  // namespace mbx
