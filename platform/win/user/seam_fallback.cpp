// Until GDI's device contexts are present in the library, window DCs are bare records that
// only know their surface. GDI's own definitions replace these weak ones.
#include "win/seam.h"

namespace {
struct BareDC {
    cairo_surface_t* surface;
};
}  // namespace

namespace win::seam {
__attribute__((weak)) HDC CreateSurfaceDC(cairo_surface_t* surface, POINT, const RECT*) {
    return reinterpret_cast<HDC>(new BareDC{surface});
}
__attribute__((weak)) void ReleaseSurfaceDC(HDC hdc) { delete reinterpret_cast<BareDC*>(hdc); }
__attribute__((weak)) cairo_surface_t* SurfaceOfDC(HDC hdc) {
    return hdc ? reinterpret_cast<BareDC*>(hdc)->surface : nullptr;
}
}  // namespace win::seam
