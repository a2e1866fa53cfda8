// Stored presentations: the input is a presentation stream or, read as an OLE 1 object, the
// object's presentation; each is drawn into a small bitmap. A damaged picture draws nothing
// and faults nothing.
#include <cstdint>

#include "ole/ole1stream.h"
#include "ole/presentation.h"
#include "win/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (WinInitModules(), true);
    (void)ready;
    // a bitmap and context of each input's own, freed before the next
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, 64, 64);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, bits);
    RECT r{4, 4, 60, 60};
    ole1::Presentation p;
    if (olepres::ReadStream(data, size, &p)) olepres::Draw(mem, p, r);
    ole1::ObjectForm o;
    if (ole1::DecodeObject(data, size, &o) == ole1::FormStatus::Ok && o.presentation.Present())
        olepres::Draw(mem, o.presentation, r);
    SelectObject(mem, old);
    DeleteObject(bits);
    DeleteDC(mem);
    return 0;
}
