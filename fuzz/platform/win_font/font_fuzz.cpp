// Font resource files from outside (.FON modules, .FNT fonts): added, drawn with, removed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/windows.h"

// Writes the input to one scratch path, adds it as a font resource and, if that yields fonts,
// draws a short text with each raster font the enumeration reports. Drawing goes to a small memory
// bitmap made for this input. The resource is removed at the end, because the next input reuses
// the path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        char tmpl[] = "/tmp/font_fuzz.XXXXXX";
        return std::string(mkdtemp(tmpl)) + "/FUZZ.FON";
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    if (AddFontResource(path.c_str()) > 0) {
        static HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP bm = CreateCompatibleBitmap(screen, 64, 32);
        HGDIOBJ old = SelectObject(mem, bm);
        EnumFonts(mem, nullptr, [](const LOGFONT* lf, const TEXTMETRIC*, int type, LPARAM dc) {
            if (type != RASTER_FONTTYPE) return 1;
            HFONT font = CreateFontIndirect(lf);
            HGDIOBJ was = SelectObject(reinterpret_cast<HDC>(dc), font);
            TextOut(reinterpret_cast<HDC>(dc), 1, 1, "Ag\xE9\x01 ", 5);
            // Selecting the old font back returns the one just used, which may be deleted only
            // once no context holds it.
            DeleteObject(SelectObject(reinterpret_cast<HDC>(dc), was));
            return 1;
        }, reinterpret_cast<LPARAM>(mem));
        SelectObject(mem, old);
        DeleteObject(bm);
        DeleteDC(mem);
        RemoveFontResource(path.c_str());
    }
    return 0;
}
