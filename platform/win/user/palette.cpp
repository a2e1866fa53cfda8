// Palette messages: a window whose foreground palette changed the system palette makes
// every top-level window hear WM_PALETTECHANGED (the changer's handle in wParam).
#include "user/internal.h"
#include "win/gdi.h"
#include "win/seam.h"
#include "win/user.h"

namespace {
// The window (or child) drawing on the DC's surface.
HWND windowOfSurface(const std::vector<HWND>& list, cairo_surface_t* s) {
    for (HWND h : list) {
        win::user::Window* w = win::user::Find(h);
        if (!w) continue;
        if (w->surface == s) return h;
        if (HWND c = windowOfSurface(w->children, s)) return c;
    }
    return nullptr;
}
}  // namespace

namespace win::seam {

void PaletteChanged(HDC hdc) {
    cairo_surface_t* s = SurfaceOfDC(hdc);
    HWND changer = s ? windowOfSurface(win::user::TopLevelWindows(), s) : nullptr;
    while (changer && GetParent(changer)) changer = GetParent(changer);
    for (HWND top : win::user::TopLevelWindows()) SendMessage(top, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(changer), 0);
}

}  // namespace win::seam
