// Kept hinted advances from outside: the cache file of a face, read when the face is
// realized. An input with its first byte odd is the file's sizes after the face's genuine
// header (its second byte the size count), so the sizes and records are reached; an even
// one is the whole file.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/fonts.h"
#include "win/windows.h"

namespace {

const char* const kResetter = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Courier New as a program measures it, ANSI and OEM.
void measure() {
    static HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    for (BYTE cs : {BYTE(ANSI_CHARSET), BYTE(OEM_CHARSET)}) {
        HFONT f = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, cs, 0, 0, 0, 0, "Courier New");
        HGDIOBJ old = SelectObject(ic, f);
        int w[256];
        GetCharWidth(ic, 0, 255, w);
        TEXTMETRIC tm;
        GetTextMetrics(ic, &tm);
        DeleteObject(SelectObject(ic, old));
    }
}

// Forgets every realized font, so the next one reads its cache file again.
void forget() {
    if (AddFontResource(kResetter) > 0) RemoveFontResource(kResetter);
}

struct Cache {
    std::string file;    // the face's cache file
    std::string header;  // its genuine header, the size count at offset 10
};

const Cache& cache() {
    static Cache c = [] {
        Cache c;
        char tmpl[] = "/tmp/advances_fuzz.XXXXXX";
        std::string home = mkdtemp(tmpl);
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
        measure();
        std::string dir = home + "/pellora";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "advances-", 9) == 0) c.file = dir + "/" + e->d_name;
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
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Cache& c = cache();
    if (c.file.empty() || c.header.empty() || size == 0) return 0;
    std::string bytes;
    if ((data[0] & 1) && size >= 2) {
        bytes = c.header;
        bytes[10] = char(data[1]), bytes[11] = 0;
        bytes.append(reinterpret_cast<const char*>(data) + 2, size - 2);
    } else {
        bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    if (FILE* f = std::fopen(c.file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    forget();
    measure();
    return 0;
}
