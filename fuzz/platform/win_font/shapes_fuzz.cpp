// Kept glyph shapes from outside: the shapes file of a face, read when the first glyph of a
// size is drawn. An input with its first byte odd is the file's sizes after the face's
// genuine header (its second byte the size count), so the sizes and shapes are reached; an
// even one is the whole file.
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

// Courier New drawn as a program draws it, ANSI and OEM, at two sizes.
void draw() {
    static HDC dc = [] {
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        HDC m = CreateCompatibleDC(screen);
        SelectObject(m, CreateCompatibleBitmap(screen, 200, 60));
        DeleteDC(screen);
        return m;
    }();
    const char text[] = "Ag \xC9\xCD\xBB\xB0 1";
    int y = 0;
    for (int height : {-16, -11})
        for (BYTE cs : {BYTE(ANSI_CHARSET), BYTE(OEM_CHARSET)}) {
            HFONT f = CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, cs, 0, 0, 0, 0, "Courier New");
            HGDIOBJ old = SelectObject(dc, f);
            TextOut(dc, 0, y, text, int(sizeof text - 1));
            y += 14;
            DeleteObject(SelectObject(dc, old));
        }
}

// Forgets every realized font (writing the shapes drawn), so the next text reads the shapes
// file again.
void forget() {
    if (AddFontResource(kResetter) > 0) RemoveFontResource(kResetter);
}

struct Cache {
    std::string file;    // the face's shapes file
    std::string header;  // its genuine header, the size count at offset 10
};

const Cache& cache() {
    static Cache c = [] {
        Cache c;
        char tmpl[] = "/tmp/shapes_fuzz.XXXXXX";
        std::string home = mkdtemp(tmpl);
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
        draw();
        forget();
        std::string dir = home + "/pellora";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "shapes-", 7) == 0) c.file = dir + "/" + e->d_name;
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
    forget();
    if (FILE* f = std::fopen(c.file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    draw();
    return 0;
}
