// Kept glyph shapes from outside: the shapes file of a face, read when the first glyph of a
// size is drawn. The input takes the place of the face's genuine file (see cachefuzz.h).
#include <cstddef>
#include <cstdint>

#include "cachefuzz.h"
#include "win/fonts.h"
#include "win/windows.h"

namespace {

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

// Draws, then forgets the fonts: the shapes drawn are written.
void drawAndKeep() {
    draw();
    cachefuzz::forget();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const cachefuzz::Cache c = cachefuzz::prepare("shapes-", drawAndKeep);
    return cachefuzz::feed(c, data, size, draw);
}
