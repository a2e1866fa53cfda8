// Font resources and font queries of the Windows 3.x stand-in beyond the basic text calls.
//
// AddFontResource takes a raster font file (.FON, a Windows module holding FONT resources,
// or a bare .FNT font) or a scalable font file FreeType reads (.TTF, .OTF, .PFB). A bare
// name is looked for in the Windows directory only; a name with a directory is taken as it
// is, except that ".." is refused. Added faces join EnumFonts/EnumFontFamilies (raster faces
// with each of their sizes) and CreateFont's face matching until RemoveFontResource.
//
// Built-in raster faces ship with the system: "Small Fonts" (variable pitch, cells of 7, 9,
// 11 and 12 pixels) and "Fixedsys" (fixed pitch, 8 x 16), rendered once from DejaVu faces
// into bitmaps of our own; "System" stays on its scalable face. A printer DC lists the
// device fonts its settings declare (DEVICE_FONTTYPE) instead of the display's raster faces.
#pragma once

#include "win/gdi.h"

WIN_EXPORT int AddFontResource(LPCSTR fileName);  // the number of fonts added, 0 on failure
WIN_EXPORT BOOL RemoveFontResource(LPCSTR fileName);

struct KERNINGPAIR {
    WORD wFirst;
    WORD wSecond;
    int iKernAmount;  // logical units
};
// Kerning pairs of the selected font; with pairs null, the number of pairs.
WIN_EXPORT DWORD GetKerningPairs(HDC hdc, int count, KERNINGPAIR* pairs);

struct PANOSE {
    BYTE bFamilyType, bSerifStyle, bWeight, bProportion, bContrast, bStrokeVariation, bArmStyle, bLetterform,
        bMidline, bXHeight;
};
// Outline metrics of a scalable font (the subset the callers read); 0 for raster fonts.
struct OUTLINETEXTMETRIC {
    UINT otmSize;
    TEXTMETRIC otmTextMetrics;
    PANOSE otmPanoseNumber;
    UINT otmfsSelection;
    UINT otmfsType;
    int otmsCharSlopeRise;
    int otmsCharSlopeRun;
    int otmItalicAngle;  // tenths of a degree
    UINT otmEMSquare;
    int otmAscent;
    int otmDescent;
    UINT otmLineGap;
    UINT otmsCapEmHeight;
    UINT otmsXHeight;
    RECT otmrcFontBox;
    int otmMacAscent;
    int otmMacDescent;
    UINT otmMacLineGap;
    UINT otmusMinimumPPEM;
    POINT otmptSubscriptSize;
    POINT otmptSubscriptOffset;
    POINT otmptSuperscriptSize;
    POINT otmptSuperscriptOffset;
    UINT otmsStrikeoutSize;
    int otmsStrikeoutPosition;
    int otmsUnderscoreSize;
    int otmsUnderscorePosition;
};
// With metrics null, the size needed.
WIN_EXPORT UINT GetOutlineTextMetrics(HDC hdc, UINT size, OUTLINETEXTMETRIC* metrics);
