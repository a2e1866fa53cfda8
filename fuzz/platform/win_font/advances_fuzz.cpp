// Kept hinted advances from outside: the cache file of a face, read when the face is realized.
// The input takes the place of the face's genuine file (see cachefuzz.h).
#include <cstddef>
#include <cstdint>

#include "cachefuzz.h"
#include "win/fonts.h"
#include "win/windows.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const cachefuzz::Cache c = cachefuzz::prepare("advances-", measure);
    return cachefuzz::feed(c, data, size, measure);
}
