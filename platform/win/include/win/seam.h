// The seam between the USER and GDI halves of the stand-in: USER owns windows and their
// pixel surfaces, GDI owns device contexts. A window DC is a GDI DC drawing on the
// window's surface, clipped to what USER says may be painted. Of these only the surface DC
// routines are offered beyond WIN16.DLL (tests draw through them); the rest stays inside.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "win/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace win::seam {

// Implemented by GDI. `surface` is an ARGB32 cairo image surface owned by USER that stays
// alive until the DC is released. `origin` is where logical (0,0) of MM_TEXT lies in
// surface pixels; `clip`, when not null, limits drawing to that rectangle of the surface.
WIN_EXPORT HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, const RECT* clip);
// Releases a DC made by CreateSurfaceDC, flushing its drawing to the surface.
WIN_EXPORT void ReleaseSurfaceDC(HDC hdc);
// Limits a surface DC to `clip` (in surface pixels) besides its own clip region, or lifts
// the limit (null): what BeginPaint does to a window's own DC.
void LimitSurfaceDC(HDC hdc, const RECT* clip);
// Moves a surface DC onto another surface whose pixel (0,0) lies elsewhere, keeping its
// handle and everything set on it (its limit moves with the pixels): what a window's DCs go
// through when the window's surface is replaced.
void RetargetSurfaceDC(HDC hdc, cairo_surface_t* surface, POINT origin);
// The device size a window DC reports (its clip box without a clip region): the window's
// client area, of which the surface may hold only the part not covered by children.
void SetSurfaceDCExtent(HDC hdc, SIZE extent);
// Where device (0,0) of a surface DC lies in its surface's pixels ((0,0) for other DCs).
POINT SurfaceDCOrigin(HDC hdc);
// The surface a DC draws on (window, memory or bitmap DC), or null.
WIN_EXPORT cairo_surface_t* SurfaceOfDC(HDC hdc);

// The rectangles of a GDI region (disjoint, in bands), for USER's update regions.
std::vector<RECT> RectsOfRegion(HRGN rgn);

// Implemented by USER: realizing a palette in the foreground on `hdc` changed the system
// palette; the top-level windows hear of it (WM_PALETTECHANGED).
void PaletteChanged(HDC hdc);

// The screen: the surface display DCs (CreateDC("DISPLAY"), GetDC(nullptr)) draw on.
cairo_surface_t* ScreenSurface();
// Gives the screen a new size, keeping the pixels that still fit.
void SetScreenSize(int cx, int cy);

// A new ARGB32 image surface (RGB24 when `opaque`) of zeroed pixels. A large one takes its
// memory from the system in one call, every page at once, rather than a page fault at a time
// as it is first drawn.
cairo_surface_t* NewImageSurface(int width, int height, bool opaque = false);

// Writes an RGB24 (or opaque ARGB32) image surface as an RGB PNG file; the alpha byte is
// not looked at. False, with no file left behind, when it cannot be written.
bool WriteOpaquePNG(cairo_surface_t* surface, const char* path);
// The same for a picture drawn a band of rows at a time: `draw` draws the rows from y0 on
// onto the top of the RGB24 surface it is given, which holds zeros.
bool WriteOpaquePNGBands(int width, int height, const std::function<void(cairo_surface_t*, int y0)>& draw, const char* path);

// Implemented by KERNEL, for GDI's printers: a profile file read once, answering as
// GetPrivateProfileString and GetPrivateProfileInt would have then, so a printer's many
// settings come from one reading of the file.
class ProfileFile {
public:
    explicit ProfileFile(LPCSTR fileName);
    ~ProfileFile();
    int String(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size) const;
    UINT Int(LPCSTR section, LPCSTR key, int defaultValue) const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace win::seam
