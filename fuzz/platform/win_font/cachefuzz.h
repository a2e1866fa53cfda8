// What the kept-font harnesses share: a cache directory of their own with a face's genuine
// file of a kind in it, and an input put in that file's place before the fonts are used
// again. An input with its first byte odd is the file's sizes after the face's genuine
// header (its second byte the size count), so the sizes and records are reached; an even
// one is the whole file.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/fonts.h"
#include "win/windows.h"

namespace cachefuzz {

// Forgets every realized font (writing the shapes drawn), so the next one reads its files
// again.
inline void forget() {
    static const char* const kResetter = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (AddFontResource(kResetter) > 0) RemoveFontResource(kResetter);
}

struct Cache {
    std::string file;    // the face's file
    std::string header;  // its genuine header, the size count at offset 10
};

// The file whose name starts with prefix that write() writes in a fresh cache directory,
// the one the process uses from then on.
inline Cache prepare(const char* prefix, void (*write)()) {
    Cache c;
    char tmpl[] = "/tmp/font_cache_fuzz.XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (!home) return c;
    setenv("XDG_CACHE_HOME", home, 1);
    write();
    std::string dir = std::string(home) + "/pellora";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0) c.file = dir + "/" + e->d_name;
        closedir(d);
    }
    if (FILE* f = c.file.empty() ? nullptr : std::fopen(c.file.c_str(), "rb")) {
        unsigned char b[56 + 4096 + 1024];
        size_t n = std::fread(b, 1, sizeof b, f);
        std::fclose(f);
        if (n >= 56) {
            size_t len = 56 + (b[6] | b[7] << 8) + (b[8] | b[9] << 8);
            if (len <= n) c.header.assign(reinterpret_cast<char*>(b), len);
        }
    }
    return c;
}

// The input as the file (the fonts forgotten first, so nothing of theirs is written over
// it), then the fonts used again.
inline int feed(const Cache& c, const uint8_t* data, size_t size, void (*use)()) {
    if (c.file.empty() || c.header.empty() || size == 0) return 0;
    std::string bytes;
    if ((data[0] & 1) && size >= 2) {
        bytes = c.header;
        bytes[10] = char(data[1]), bytes[11] = 0;
        bytes.append(reinterpret_cast<const char*>(data) + 2, size - 2);
    } else {
        bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    forget();
    if (FILE* f = std::fopen(c.file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    use();
    return 0;
}

}  // namespace cachefuzz
