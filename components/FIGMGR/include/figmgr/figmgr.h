// FIGMGR.DLL: the drawing window. A host creates one "FigMgr" window per drawing and drives
// it with the FM_ messages below; records live in the library's heap and are named by
// 16-bit handles. FM_GETOBJECTPTR answers a native pointer to a record (valid until the
// next message that allocates, resizes or frees).
#pragma once

#include "win/windows.h"

// Record layouts: little-endian, packed.
#pragma pack(push, 1)
struct FMPOINT {
    SHORT x, y;
};
struct FMRECT {
    SHORT left, top, right, bottom;
};
struct FMDRAWING {
    char magic[2];  // "VK"
    WORD version;   // 0x0102
    WORD top, bottom;
    WORD count, selCount;
    FMRECT bounds;
    WORD streamSize;
    WORD selTop, selBottom;
    FMRECT outerBounds;
};
struct FMOBJECT {
    BYTE kind;
    BYTE flags;
    WORD size;  // record size - 12
    FMRECT rect;
    WORD above, below;
    WORD selAbove, selBelow;
    FMRECT outer;
};
struct FMCLOSEDATTR {
    BYTE penWidth, penStyle;
    COLORREF penColor, fillColor, fillBkColor;
    WORD fillStyle;
    BYTE pattern[8];
};
struct FMTEXTATTR {
    char face[32];
    BYTE pitchAndFamily;
    SHORT height;
    COLORREF color;
    BYTE style, position;
    BYTE reserved[2];
    SHORT angle;
};
#pragma pack(pop)
static_assert(sizeof(FMDRAWING) == 34 && sizeof(FMOBJECT) == 28 && sizeof(FMCLOSEDATTR) == 24 &&
              sizeof(FMTEXTATTR) == 45);

enum FMKIND : BYTE {
    FMK_LINE = 2, FMK_PERPLINE, FMK_POLYLINE, FMK_POLYGON, FMK_RECT, FMK_SQUARE, FMK_RNDRECT, FMK_RNDSQUARE,
    FMK_OVAL, FMK_CIRCLE, FMK_ARC, FMK_TEXT, FMK_GROUP, FMK_CHART, FMK_METAFILE, FMK_METAFILEIMG, FMK_DIB
};
#define FMF_SELECTED 1
#define FMF_KEEP 4
#define FMF_WIDEHIT 8
#define FMF_ADDED 64
#define FMF_DELETED 128

using FMSTREAMPROC = BOOL (*)(void* buffer, WORD count, WORD advance);
using FMENUMPROC = BOOL (*)(WORD drawing, WORD object);
using FMPOINTPROC = BOOL (*)(WORD object, FMPOINT* point);

// Window words: 0 drawing, 2/4 x zoom divisor/multiplier, 6/8 y zoom, 14 pen style, 16 pen
// width, 18 line ends, 20 pen colour, 24 fill style, 26 fill colour, 30 fill background;
// the reference and drawing DCs are native handles at FMW_REFDC and FMW_DRAWDC.
#define FMW_REFDC 34
#define FMW_DRAWDC (34 + (int)sizeof(void*))
#define FM_WNDEXTRA (34 + 2 * (int)sizeof(void*))

enum : UINT {
    FM_GETVERSION = 1024, FM_GETBOUNDS, FM_GETOUTERBOUNDS, FM_DRAW, FM_COPYALLTO, FM_COMMIT, FM_RECALCBOUNDS,
    FM_UNDO, FM_MERGEFROM, FM_SELECTINRECT, FM_SETDCS, FM_SETXZOOM, FM_SETYZOOM, FM_READ, FM_WRITE,
    FM_DELETEALL, FM_SETPENWIDTH, FM_SETPENSTYLE, FM_SETLINEENDS, FM_SETPENCOLOR, FM_SETFILLSTYLE,
    FM_SETFILLCOLOR, FM_SETFILLBKCOLOR, FM_FITALLTORECT, FM_ROTATEALL,
    FM_GETSELCOUNT = 1124, FM_COPYSELTO, FM_GETSELBOUNDS, FM_GETSELOUTERBOUNDS, FM_NULL, FM_DELETESEL,
    FM_STRETCHSEL, FM_ROTATESEL, FM_APPLYPENTOSEL, FM_APPLYFILLTOSEL, FM_HITTESTSEL, FM_DESELECTALL,
    FM_GETFIRSTSEL, FM_GETLASTSEL, FM_GETNEXTSELUP, FM_GETNEXTSELDOWN, FM_GROUP, FM_UNGROUP, FM_BRINGTOFRONT,
    FM_SENDTOBACK, FM_GETSELSTREAMSIZE, FM_WRITESEL, FM_ENUMSEL, FM_ENUMSELPOINTS, FM_SETSELPOINT,
    FM_INSERTSELPOINT, FM_DELETESELPOINT, FM_GETSELTEXTATTRS, FM_SETSELTEXTATTRS,
    FM_GETCOUNT = 1224, FM_GETTOP, FM_GETBOTTOM, FM_GETNEXTUP, FM_GETNEXTDOWN, FM_ADDOBJECT, FM_UNLINKOBJECT,
    FM_INSERTOBJECT, FM_DELETEOBJECT, FM_DESTROYOBJECT, FM_SELECTOBJECT, FM_DESELECTOBJECT, FM_HITTEST,
    FM_ENUMOBJECTS,
    FM_CREATEOBJECT = 1324, FM_GETKIND, FM_GETOBJECTRECT, FM_UPDATEOBJECT, FM_GETOBJECTOUTERRECT,
    FM_GETOBJECTSIZE, FM_DUPLICATEOBJECT, FM_DRAWOBJECT, FM_APPLYPEN, FM_APPLYFILL, FM_MARKADDED,
    FM_MARKDELETED, FM_CLEARMARKS, FM_SETSELFLAG, FM_CLEARSELFLAG, FM_SETWIDEHIT, FM_CLEARWIDEHIT,
    FM_SETKEEPFLAG, FM_ISSELECTED, FM_ISWIDEHIT, FM_ISADDED, FM_ISDELETED, FM_ISKEEPFLAG, FM_GETOBJECTPTR,
    FM_ISPRESENT, FM_RESIZEOBJECT, FM_FREEOBJECT, FM_ENUMPOINTS, FM_CANFILL, FM_ISVECTOR, FM_ISVECTOR2,
    FM_GETPENSTYLE, FM_GETPENWIDTH, FM_GETPENCOLOR, FM_GETLINEENDS, FM_GETFILLSTYLE, FM_GETFILLCOLOR,
    FM_GETFILLBKCOLOR
};

LRESULT FIGMGRPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
