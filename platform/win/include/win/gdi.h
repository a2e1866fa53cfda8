// GDI of the Windows 3.x stand-in: device contexts over cairo ARGB32 image surfaces.
//
// Every raster DC (display, memory, window, information context) draws on an ARGB32 image
// surface with antialiasing off: shapes, lines and glyphs cover whole pixels, and raster
// operations (ROP2, ROP3) combine the colour bits of those pixels directly. Coordinates go
// through the mapping mode with GDI's integer arithmetic (MulDiv rounding). Metafile DCs
// record the standard Windows metafile records instead of drawing.
//
// Win16 forms keep their Win16 results (MoveTo and the Set/Get...Org/Ext calls return a
// DWORD with x in the low word and y in the high word; GetTextExtent returns cx | cy << 16).
// The Win 3.1 "Ex" forms are provided as well. Structures hold native ints; where they reach
// a metafile record or a DIB they are encoded with their 16-bit or packed layouts.
//
// The display is 1024 x 768 at 96 pixels per inch, true colour; the metric mapping modes
// use the device's pixels per inch exactly (96, or a printer's resolution). Setting:
// WIN_DISPLAY_COLORS=2, 16 or 256 emulates a monochrome, 16-colour or 256-colour palette
// display (device capabilities, compatible bitmap depth, solid colours snapping to the
// display's colours; on 256 colours a system palette that logical palettes are realized
// into), read once at first use.
//
// Pixel conventions, as GDI's: blits cover the device pixels FillRect covers for the same
// rectangle whatever the signs of the extents; fills and outlines share one pixel model
// (centres of pixels), a filled figure's brush leaving the pen's pixels to the pen; lines
// light the same pixels either way; Arc, Chord and Pie turn counterclockwise as the device
// shows them in every mapping mode, an Arc stopping before its ending point; elliptic
// regions hold the pixels Ellipse lights for the same box.
// Faces: Arial, Helv, MS Sans Serif, System -> Liberation Sans; Times New Roman, Tms Rmn ->
// Liberation Serif; Courier, Courier New -> Liberation Mono; others by fontconfig match.
// Escapement turns text about its reference point (widths stay those of level text).
// Stretching samples the nearest source pixel; shrinking in BLACKONWHITE / WHITEONBLACK
// mode ANDs / ORs the source pixels of each destination pixel (HALFTONE samples).
// DIBs: 1, 4, 8, 16, 24 and 32 bits, BI_RGB, BI_RLE8, BI_RLE4 and BI_BITFIELDS. Printer DCs
// are described in win/print.h, font resources in win/fonts.h.
#pragma once

#include "win/types.h"

// ---------------------------------------------------------------- structures
struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;  // x is the width; y is unused
    COLORREF lopnColor;
};
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    intptr_t lbHatch;  // hatch style, or the pattern bitmap / packed DIB for pattern brushes
};
#define LF_FACESIZE 32
struct LOGFONT {
    int lfHeight;  // < 0: character (em) height; > 0: cell height; 0: default; logical units
    int lfWidth;
    int lfEscapement;
    int lfOrientation;
    int lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
using LPLOGFONT = LOGFONT*;
struct TEXTMETRIC {
    int tmHeight;
    int tmAscent;
    int tmDescent;
    int tmInternalLeading;
    int tmExternalLeading;
    int tmAveCharWidth;
    int tmMaxCharWidth;
    int tmWeight;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
    int tmOverhang;
    int tmDigitizedAspectX;
    int tmDigitizedAspectY;
};
using LPTEXTMETRIC = TEXTMETRIC*;
struct BITMAP {
    int bmType;
    int bmWidth;
    int bmHeight;
    int bmWidthBytes;  // bytes per row of device bits, a multiple of 2
    BYTE bmPlanes;
    BYTE bmBitsPixel;
    void* bmBits;
};
#pragma pack(push, 1)
// Packed layouts, as in .BMP files and metafile records.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // > 0: bottom-up rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
struct LOGPALETTE {
    WORD palVersion;  // 0x300
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};
#pragma pack(pop)
using LPBITMAPINFO = BITMAPINFO*;
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

// ---------------------------------------------------------------- constants
// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16

// Object types (GetObjectType-style, used by metafile enumeration too).
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_METADC 4
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_METAFILE 9
#define OBJ_MEMDC 10

// Pen styles.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6

// Brush styles and hatches.
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_INDEXED 4
#define BS_DIBPATTERN 5
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5

// Binary raster operations.
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// Ternary raster operations (index in bits 16-23).
#define SRCCOPY 0x00CC0020UL
#define SRCPAINT 0x00EE0086UL
#define SRCAND 0x008800C6UL
#define SRCINVERT 0x00660046UL
#define SRCERASE 0x00440328UL
#define NOTSRCCOPY 0x00330008UL
#define NOTSRCERASE 0x001100A6UL
#define MERGECOPY 0x00C000CAUL
#define MERGEPAINT 0x00BB0226UL
#define PATCOPY 0x00F00021UL
#define PATPAINT 0x00FB0A09UL
#define PATINVERT 0x005A0049UL
#define DSTINVERT 0x00550009UL
#define BLACKNESS 0x00000042UL
#define WHITENESS 0x00FF0062UL

// Background modes, fill modes, stretch modes.
#define TRANSPARENT 1
#define OPAQUE 2
#define ALTERNATE 1
#define WINDING 2
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3

// Mapping modes.
#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8

// Text alignment.
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define ETO_GRAYED 1
#define ETO_OPAQUE 2
#define ETO_CLIPPED 4

// Font weights, charsets, pitch and family.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define OEM_CHARSET 255
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#define TMPF_FIXED_PITCH 0x01  // set when the font is NOT fixed pitch, as in GDI
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define TMPF_DEVICE 0x08
#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0

// Regions.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// DIBs and bitmaps. RLE bits need biSizeImage, the bytes they take.
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04L

// Palettes and colours.
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04
constexpr COLORREF PALETTEINDEX(WORD i) { return 0x01000000UL | i; }
constexpr COLORREF PALETTERGB(BYTE r, BYTE g, BYTE b) { return 0x02000000UL | RGB(r, g, b); }
#define CLR_INVALID 0xFFFFFFFFUL
#define GDI_ERROR 0xFFFFFFFFUL

// GetDeviceCaps indexes and values.
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMMARKERS 20
#define NUMFONTS 22
#define NUMCOLORS 24
#define PDEVICESIZE 26
#define CURVECAPS 28
#define LINECAPS 30
#define POLYGONALCAPS 32
#define TEXTCAPS 34
#define CLIPCAPS 36
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
// TEXTCAPS bits.
#define TC_OP_CHARACTER 0x0001
#define TC_OP_STROKE 0x0002
#define TC_CP_STROKE 0x0004
#define TC_CR_90 0x0008
#define TC_CR_ANY 0x0010
#define TC_SF_X_YINDEP 0x0020
#define TC_SA_DOUBLE 0x0040
#define TC_SA_INTEGER 0x0080
#define TC_SA_CONTIN 0x0100
#define TC_EA_DOUBLE 0x0200
#define TC_IA_ABLE 0x0400
#define TC_UA_ABLE 0x0800
#define TC_SO_ABLE 0x1000
#define TC_RA_ABLE 0x2000
#define TC_VA_ABLE 0x4000
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define DT_METAFILE 5
#define RC_BITBLT 0x0001
#define RC_BANDING 0x0002
#define RC_SCALING 0x0004
#define RC_BITMAP64 0x0008
#define RC_GDI20_OUTPUT 0x0010
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_BIGFONT 0x0400
#define RC_STRETCHBLT 0x0800
#define RC_FLOODFILL 0x1000
#define RC_STRETCHDIB 0x2000

// DrawText.
#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_WORDBREAK 0x0010
#define DT_SINGLELINE 0x0020
#define DT_EXPANDTABS 0x0040
#define DT_TABSTOP 0x0080
#define DT_NOCLIP 0x0100
#define DT_EXTERNALLEADING 0x0200
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800
#define DT_INTERNAL 0x1000

// ---------------------------------------------------------------- device contexts
WIN_EXPORT HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
WIN_EXPORT HDC CreateIC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
WIN_EXPORT HDC CreateCompatibleDC(HDC hdc);
WIN_EXPORT BOOL DeleteDC(HDC hdc);
WIN_EXPORT int SaveDC(HDC hdc);
WIN_EXPORT BOOL RestoreDC(HDC hdc, int savedDC);  // savedDC < 0: relative to the newest
WIN_EXPORT int GetDeviceCaps(HDC hdc, int index);
WIN_EXPORT int GetObjectType(HGDIOBJ obj);

// ---------------------------------------------------------------- mapping modes
WIN_EXPORT int SetMapMode(HDC hdc, int mode);
WIN_EXPORT int GetMapMode(HDC hdc);
WIN_EXPORT DWORD SetWindowOrg(HDC hdc, int x, int y);
WIN_EXPORT DWORD SetWindowExt(HDC hdc, int x, int y);
WIN_EXPORT DWORD SetViewportOrg(HDC hdc, int x, int y);
WIN_EXPORT DWORD SetViewportExt(HDC hdc, int x, int y);
WIN_EXPORT DWORD GetWindowOrg(HDC hdc);
WIN_EXPORT DWORD GetWindowExt(HDC hdc);
WIN_EXPORT DWORD GetViewportOrg(HDC hdc);
WIN_EXPORT DWORD GetViewportExt(HDC hdc);
WIN_EXPORT DWORD OffsetWindowOrg(HDC hdc, int dx, int dy);
WIN_EXPORT DWORD OffsetViewportOrg(HDC hdc, int dx, int dy);
WIN_EXPORT DWORD ScaleWindowExt(HDC hdc, int xNum, int xDenom, int yNum, int yDenom);
WIN_EXPORT DWORD ScaleViewportExt(HDC hdc, int xNum, int xDenom, int yNum, int yDenom);
WIN_EXPORT BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old);
WIN_EXPORT BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old);
WIN_EXPORT BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old);
WIN_EXPORT BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE old);
WIN_EXPORT BOOL GetWindowOrgEx(HDC hdc, LPPOINT pt);
WIN_EXPORT BOOL GetWindowExtEx(HDC hdc, LPSIZE sz);
WIN_EXPORT BOOL GetViewportOrgEx(HDC hdc, LPPOINT pt);
WIN_EXPORT BOOL GetViewportExtEx(HDC hdc, LPSIZE sz);
WIN_EXPORT BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, LPPOINT old);
WIN_EXPORT BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old);
WIN_EXPORT BOOL ScaleWindowExtEx(HDC hdc, int xNum, int xDenom, int yNum, int yDenom, LPSIZE old);
WIN_EXPORT BOOL ScaleViewportExtEx(HDC hdc, int xNum, int xDenom, int yNum, int yDenom, LPSIZE old);
WIN_EXPORT BOOL LPtoDP(HDC hdc, LPPOINT pts, int count);
WIN_EXPORT BOOL DPtoLP(HDC hdc, LPPOINT pts, int count);

// ---------------------------------------------------------------- attributes
WIN_EXPORT COLORREF SetBkColor(HDC hdc, COLORREF color);
WIN_EXPORT COLORREF GetBkColor(HDC hdc);
WIN_EXPORT int SetBkMode(HDC hdc, int mode);
WIN_EXPORT int GetBkMode(HDC hdc);
WIN_EXPORT COLORREF SetTextColor(HDC hdc, COLORREF color);
WIN_EXPORT COLORREF GetTextColor(HDC hdc);
WIN_EXPORT UINT SetTextAlign(HDC hdc, UINT align);
WIN_EXPORT UINT GetTextAlign(HDC hdc);
WIN_EXPORT int SetROP2(HDC hdc, int rop2);
WIN_EXPORT int GetROP2(HDC hdc);
WIN_EXPORT int SetPolyFillMode(HDC hdc, int mode);
WIN_EXPORT int GetPolyFillMode(HDC hdc);
WIN_EXPORT int SetStretchBltMode(HDC hdc, int mode);
WIN_EXPORT int GetStretchBltMode(HDC hdc);
WIN_EXPORT DWORD SetBrushOrg(HDC hdc, int x, int y);
WIN_EXPORT DWORD GetBrushOrg(HDC hdc);
WIN_EXPORT BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old);
WIN_EXPORT int SetTextCharacterExtra(HDC hdc, int extra);
WIN_EXPORT int GetTextCharacterExtra(HDC hdc);
WIN_EXPORT int SetTextJustification(HDC hdc, int breakExtra, int breakCount);
WIN_EXPORT COLORREF GetNearestColor(HDC hdc, COLORREF color);

// ---------------------------------------------------------------- objects
WIN_EXPORT HGDIOBJ GetStockObject(int index);
WIN_EXPORT HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);  // for regions: returns the region type
WIN_EXPORT BOOL DeleteObject(HGDIOBJ obj);
WIN_EXPORT int GetObject(HGDIOBJ obj, int size, void* out);
WIN_EXPORT BOOL UnrealizeObject(HGDIOBJ obj);
WIN_EXPORT HPEN CreatePen(int style, int width, COLORREF color);
WIN_EXPORT HPEN CreatePenIndirect(const LOGPEN* pen);
WIN_EXPORT HBRUSH CreateSolidBrush(COLORREF color);
WIN_EXPORT HBRUSH CreateHatchBrush(int hatch, COLORREF color);
WIN_EXPORT HBRUSH CreatePatternBrush(HBITMAP bitmap);
WIN_EXPORT HBRUSH CreateDIBPatternBrush(HGLOBAL packedDib, UINT usage);
WIN_EXPORT HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage);
WIN_EXPORT HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);

// ---------------------------------------------------------------- drawing
WIN_EXPORT DWORD MoveTo(HDC hdc, int x, int y);
WIN_EXPORT BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old);
WIN_EXPORT DWORD GetCurrentPosition(HDC hdc);
WIN_EXPORT BOOL GetCurrentPositionEx(HDC hdc, LPPOINT pt);
WIN_EXPORT BOOL LineTo(HDC hdc, int x, int y);
WIN_EXPORT BOOL Polyline(HDC hdc, const POINT* pts, int count);
WIN_EXPORT BOOL Polygon(HDC hdc, const POINT* pts, int count);
WIN_EXPORT BOOL PolyPolygon(HDC hdc, const POINT* pts, const int* counts, int polys);
WIN_EXPORT BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
WIN_EXPORT BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
WIN_EXPORT BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
WIN_EXPORT BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                    int yEnd);
WIN_EXPORT BOOL Chord(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                      int yEnd);
WIN_EXPORT BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                    int yEnd);
WIN_EXPORT COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
WIN_EXPORT COLORREF GetPixel(HDC hdc, int x, int y);
// FillRect, FrameRect and InvertRect belong to USER in Windows; they are plain GDI here.
WIN_EXPORT int FillRect(HDC hdc, const RECT* rc, HBRUSH brush);
WIN_EXPORT int FrameRect(HDC hdc, const RECT* rc, HBRUSH brush);
WIN_EXPORT void InvertRect(HDC hdc, const RECT* rc);
WIN_EXPORT BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);
WIN_EXPORT BOOL FrameRgn(HDC hdc, HRGN rgn, HBRUSH brush, int width, int height);
WIN_EXPORT BOOL InvertRgn(HDC hdc, HRGN rgn);
WIN_EXPORT BOOL PaintRgn(HDC hdc, HRGN rgn);

// ---------------------------------------------------------------- bitmaps, blits, DIBs
WIN_EXPORT HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPixel, const void* bits);
WIN_EXPORT HBITMAP CreateBitmapIndirect(const BITMAP* bm);
WIN_EXPORT HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
WIN_EXPORT HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                  const BITMAPINFO* info, UINT usage);
WIN_EXPORT LONG GetBitmapBits(HBITMAP bm, LONG count, void* bits);
WIN_EXPORT LONG SetBitmapBits(HBITMAP bm, DWORD count, const void* bits);
WIN_EXPORT BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
WIN_EXPORT BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
WIN_EXPORT BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                           int widthSrc, int heightSrc, DWORD rop);
WIN_EXPORT int StretchDIBits(HDC hdc, int xDst, int yDst, int widthDst, int heightDst, int xSrc, int ySrc,
                             int widthSrc, int heightSrc, const void* bits, const BITMAPINFO* info,
                             UINT usage, DWORD rop);
WIN_EXPORT int SetDIBitsToDevice(HDC hdc, int xDst, int yDst, int width, int height, int xSrc, int ySrc,
                                 UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                                 UINT usage);
// With bits null, fills in the header (biSizeImage included) and the colour table only.
WIN_EXPORT int GetDIBits(HDC hdc, HBITMAP bm, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info,
                         UINT usage);
WIN_EXPORT int SetDIBits(HDC hdc, HBITMAP bm, UINT startScan, UINT scanLines, const void* bits,
                         const BITMAPINFO* info, UINT usage);

// ---------------------------------------------------------------- palettes
WIN_EXPORT HPALETTE CreatePalette(const LOGPALETTE* pal);
WIN_EXPORT HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL forceBackground);
WIN_EXPORT UINT RealizePalette(HDC hdc);
WIN_EXPORT UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF color);
WIN_EXPORT UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* entries);
WIN_EXPORT UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);
WIN_EXPORT BOOL ResizePalette(HPALETTE pal, UINT entries);
WIN_EXPORT void AnimatePalette(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);
WIN_EXPORT UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* entries);

// ---------------------------------------------------------------- regions and clipping
WIN_EXPORT HRGN CreateRectRgn(int left, int top, int right, int bottom);
WIN_EXPORT HRGN CreateRectRgnIndirect(const RECT* rc);
WIN_EXPORT HRGN CreatePolygonRgn(const POINT* pts, int count, int fillMode);
WIN_EXPORT HRGN CreatePolyPolygonRgn(const POINT* pts, const int* counts, int polys, int fillMode);
WIN_EXPORT HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
WIN_EXPORT HRGN CreateEllipticRgnIndirect(const RECT* rc);
WIN_EXPORT void SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
WIN_EXPORT int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
WIN_EXPORT BOOL EqualRgn(HRGN a, HRGN b);
WIN_EXPORT BOOL PtInRegion(HRGN rgn, int x, int y);
WIN_EXPORT BOOL RectInRegion(HRGN rgn, const RECT* rc);
WIN_EXPORT int GetRgnBox(HRGN rgn, LPRECT rc);
WIN_EXPORT int OffsetRgn(HRGN rgn, int dx, int dy);
WIN_EXPORT int SelectClipRgn(HDC hdc, HRGN rgn);  // the region is in device units; it is copied
WIN_EXPORT int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
WIN_EXPORT int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
WIN_EXPORT int OffsetClipRgn(HDC hdc, int dx, int dy);
WIN_EXPORT int GetClipBox(HDC hdc, LPRECT rc);  // logical units
WIN_EXPORT BOOL PtVisible(HDC hdc, int x, int y);
WIN_EXPORT BOOL RectVisible(HDC hdc, const RECT* rc);

// ---------------------------------------------------------------- fonts and text
WIN_EXPORT HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                            BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                            BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, LPCSTR face);
WIN_EXPORT HFONT CreateFontIndirect(const LOGFONT* lf);
WIN_EXPORT BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm);
WIN_EXPORT int GetTextFace(HDC hdc, int count, LPSTR face);
WIN_EXPORT BOOL GetCharWidth(HDC hdc, UINT first, UINT last, LPINT widths);
WIN_EXPORT DWORD GetTextExtent(HDC hdc, LPCSTR text, int count);
WIN_EXPORT BOOL GetTextExtentPoint(HDC hdc, LPCSTR text, int count, LPSIZE size);
WIN_EXPORT BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);
WIN_EXPORT BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rc, LPCSTR text, UINT count,
                           const int* dx);
using OLDFONTENUMPROC = int (*)(const LOGFONT*, const TEXTMETRIC*, int fontType, LPARAM data);
using FONTENUMPROC = OLDFONTENUMPROC;
// face null: one entry per available family; else the styles of that face.
WIN_EXPORT int EnumFonts(HDC hdc, LPCSTR face, OLDFONTENUMPROC proc, LPARAM data);
WIN_EXPORT int EnumFontFamilies(HDC hdc, LPCSTR family, FONTENUMPROC proc, LPARAM data);
// Text layout in a rectangle; returns the height of the text in logical units.
WIN_EXPORT int DrawText(HDC hdc, LPCSTR text, int count, LPRECT rc, UINT format);

// ---------------------------------------------------------------- metafiles
// Metafile record function numbers (low byte: function, high byte: usual parameter words).
#define META_SETBKCOLOR 0x0201
#define META_SETBKMODE 0x0102
#define META_SETMAPMODE 0x0103
#define META_SETROP2 0x0104
#define META_SETRELABS 0x0105
#define META_SETPOLYFILLMODE 0x0106
#define META_SETSTRETCHBLTMODE 0x0107
#define META_SETTEXTCHAREXTRA 0x0108
#define META_SETTEXTCOLOR 0x0209
#define META_SETTEXTJUSTIFICATION 0x020A
#define META_SETWINDOWORG 0x020B
#define META_SETWINDOWEXT 0x020C
#define META_SETVIEWPORTORG 0x020D
#define META_SETVIEWPORTEXT 0x020E
#define META_OFFSETWINDOWORG 0x020F
#define META_SCALEWINDOWEXT 0x0410
#define META_OFFSETVIEWPORTORG 0x0211
#define META_SCALEVIEWPORTEXT 0x0412
#define META_LINETO 0x0213
#define META_MOVETO 0x0214
#define META_EXCLUDECLIPRECT 0x0415
#define META_INTERSECTCLIPRECT 0x0416
#define META_ARC 0x0817
#define META_ELLIPSE 0x0418
#define META_FLOODFILL 0x0419
#define META_PIE 0x081A
#define META_RECTANGLE 0x041B
#define META_ROUNDRECT 0x061C
#define META_PATBLT 0x061D
#define META_SAVEDC 0x001E
#define META_SETPIXEL 0x041F
#define META_OFFSETCLIPRGN 0x0220
#define META_TEXTOUT 0x0521
#define META_BITBLT 0x0922
#define META_STRETCHBLT 0x0B23
#define META_POLYGON 0x0324
#define META_POLYLINE 0x0325
#define META_ESCAPE 0x0626
#define META_RESTOREDC 0x0127
#define META_FILLREGION 0x0228
#define META_FRAMEREGION 0x0429
#define META_INVERTREGION 0x012A
#define META_PAINTREGION 0x012B
#define META_SELECTCLIPREGION 0x012C
#define META_SELECTOBJECT 0x012D
#define META_SETTEXTALIGN 0x012E
#define META_CHORD 0x0830
#define META_SETMAPPERFLAGS 0x0231
#define META_EXTTEXTOUT 0x0A32
#define META_SETDIBTODEV 0x0D33
#define META_SELECTPALETTE 0x0234
#define META_REALIZEPALETTE 0x0035
#define META_ANIMATEPALETTE 0x0436
#define META_SETPALENTRIES 0x0037
#define META_POLYPOLYGON 0x0538
#define META_RESIZEPALETTE 0x0139
#define META_DIBBITBLT 0x0940
#define META_DIBSTRETCHBLT 0x0B41
#define META_DIBCREATEPATTERNBRUSH 0x0142
#define META_STRETCHDIB 0x0F43
#define META_EXTFLOODFILL 0x0548
#define META_DELETEOBJECT 0x01F0
#define META_CREATEPALETTE 0x00F7
#define META_CREATEPATTERNBRUSH 0x01F9
#define META_CREATEPENINDIRECT 0x02FA
#define META_CREATEFONTINDIRECT 0x02FB
#define META_CREATEBRUSHINDIRECT 0x02FC
#define META_CREATEREGION 0x06FF

// In-memory views of the packed little-endian layouts (18-byte header, records of WORDs).
#pragma pack(push, 2)
struct METAHEADER {
    WORD mtType;        // 1 memory, 2 disk
    WORD mtHeaderSize;  // in words: 9
    WORD mtVersion;     // 0x0300
    DWORD mtSize;       // whole metafile, in words
    WORD mtNoObjects;   // object table size needed to play it
    DWORD mtMaxRecord;  // largest record, in words
    WORD mtNoParameters;
};
struct METARECORD {
    DWORD rdSize;  // in words, header included
    WORD rdFunction;
    WORD rdParm[1];
};
#pragma pack(pop)
struct HANDLETABLE {
    HGDIOBJ objectHandle[1];
};
using LPHANDLETABLE = HANDLETABLE*;
using LPMETARECORD = METARECORD*;
using MFENUMPROC = int (*)(HDC, HANDLETABLE*, METARECORD*, int objects, LPARAM data);

// file null: a memory metafile; else the metafile is written to that file when closed.
WIN_EXPORT HDC CreateMetaFile(LPCSTR file);
WIN_EXPORT HMETAFILE CloseMetaFile(HDC hdc);
WIN_EXPORT BOOL DeleteMetaFile(HMETAFILE mf);
// Reads a .wmf file, with or without the 22-byte placeable header.
WIN_EXPORT HMETAFILE GetMetaFile(LPCSTR file);
WIN_EXPORT HMETAFILE CopyMetaFile(HMETAFILE mf, LPCSTR file);
WIN_EXPORT BOOL PlayMetaFile(HDC hdc, HMETAFILE mf);
WIN_EXPORT BOOL EnumMetaFile(HDC hdc, HMETAFILE mf, MFENUMPROC proc, LPARAM data);
WIN_EXPORT void PlayMetaFileRecord(HDC hdc, HANDLETABLE* table, METARECORD* rec, UINT objects);
// The metafile's bytes as a global memory block (needs KERNEL's GlobalAlloc); the handle is
// freed. SetMetaFileBits takes over the block.
WIN_EXPORT HGLOBAL GetMetaFileBits(HMETAFILE mf);
WIN_EXPORT HMETAFILE SetMetaFileBits(HGLOBAL bits);
// Win32-style byte copies: returns the size; copies at most `size` bytes when buf is set.
WIN_EXPORT UINT GetMetaFileBitsEx(HMETAFILE mf, UINT size, void* buf);
WIN_EXPORT HMETAFILE SetMetaFileBitsEx(UINT size, const void* bytes);

// ---------------------------------------------------------------- flood fills, discardable bitmaps
#define FLOODFILLBORDER 0   // fill up to pixels of the colour
#define FLOODFILLSURFACE 1  // fill the pixels of the colour
// 4-connected from (x, y) with the selected brush, within the clip; FALSE when the start
// pixel is not visible or already stops the fill.
WIN_EXPORT BOOL FloodFill(HDC hdc, int x, int y, COLORREF border);
WIN_EXPORT BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF color, UINT type);
// A compatible bitmap; discarded only through WinDiscardBitmap.
WIN_EXPORT HBITMAP CreateDiscardableBitmap(HDC hdc, int width, int height);
// Test hook: discards a discardable bitmap that no DC holds, as memory pressure would; it then
// no longer selects into a DC (DeleteObject still frees it). FALSE for other bitmaps.
WIN_EXPORT BOOL WinDiscardBitmap(HBITMAP bitmap);

// ---------------------------------------------------------------- pictures
// PNG of what the DC's surface holds (window, memory or display DC), or of a bitmap.
WIN_EXPORT BOOL WinSaveDCPNG(HDC hdc, LPCSTR path);
WIN_EXPORT BOOL WinSaveBitmapPNG(HBITMAP bm, LPCSTR path);
