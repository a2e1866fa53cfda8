// Stored presentations: the input is a presentation stream or, read as an OLE 1 object, the
// object's presentation; each is drawn into a small bitmap. A damaged picture draws nothing
// and faults nothing.
#include <cstdint>

#include "ole/ole1stream.h"
#include "ole/presentation.h"
#include "win/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HDC mem = [] {
        WinInitModules();
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, CreateCompatibleBitmap(GetDC(nullptr), 64, 64));
        return dc;
    }();
    RECT r{4, 4, 60, 60};
    ole1::Presentation p;
    if (olepres::ReadStream(data, size, &p)) olepres::Draw(mem, p, r);
    ole1::ObjectForm o;
    if (ole1::DecodeObject(data, size, &o) == ole1::FormStatus::Ok && o.presentation.Present())
        olepres::Draw(mem, o.presentation, r);
    return 0;
}
