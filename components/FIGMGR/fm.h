// FIGMGR internals: the object heap, records, lists and rendering.
#pragma once

#include <cstring>

#include "bytes/le.h"
#include "figmgr/figmgr.h"
#include "ivrfont/ivrfont.h"

namespace figmgr {

// ---- heap (8-byte units, first fit from a rover, handles of 16 bits)
void heapStartUp();
void heapTearDown();
WORD heapAlloc(WORD bytes);
void heapFree(WORD h);
WORD heapResize(WORD h, WORD bytes);
BYTE* heapResolve(WORD h);      // nullptr for 0, a freed handle or one beyond the table
unsigned heapCapacity(WORD h);  // bytes the record's block holds, 0 when unresolved
unsigned heapHandlesInUse();
// Test hooks: growth number n (counted from the call) and every later one fail; -1 never.
void heapFailGrowthAt(int n);
struct HeapStats {
    unsigned heapBytes, tableEntries, freeHead, rover;
};
HeapStats heapStats();
// The free list as (offset, units) pairs, anchor excluded.
unsigned heapFreeBlocks(unsigned* offsets, unsigned* units, unsigned max);
unsigned heapEntryOffset(WORD h);

// ---- bound font mapper routines (null when unbound)
struct FontApi {
    WORD (*selectFont)(HFSC, HDC, const LOGFONT*, WORD) = nullptr;
    LONG (*printerTextExtent)(HDC, LPCSTR, int) = nullptr;
    WORD (*fontListNameEntry)(HFSC, LPCSTR, FSFONTLISTENTRY*) = nullptr;
    HFSC (*hdcToHfsc)(HDC) = nullptr;
    WORD (*textMetrics)(HFSC, HDC, TEXTMETRIC*) = nullptr;
    SHORT (*invalidateFontCache)(HFSC) = nullptr;
    HDC (*printerDc)(HDC) = nullptr;
};
extern FontApi g_font;
void registerClass(HINSTANCE self);


// A resolved object: pointer and the bytes its block holds.
struct Obj {
    WORD h = 0;
    BYTE* p = nullptr;
    unsigned cap = 0;
    explicit operator bool() const { return p != nullptr; }
    FMOBJECT* head() const { return reinterpret_cast<FMOBJECT*>(p); }
};
Obj obj(WORD h);                 // any record of at least the object head
FMDRAWING* drawing(WORD h);      // a record of drawing size with the magic
constexpr int kMaxDepth = 16;    // group nesting followed

// ---- window state
struct Win {
    HWND hwnd;
    WORD dr;
    HDC ref, dc;
};
Win winOf(HWND hwnd);

// ---- objects (objects.cpp)
unsigned baseSize(int kind);
WORD createObject(int kind, WORD extra);
WORD createDrawing();
WORD duplicateObject(WORD h, int depth = 0);
void freeTree(WORD h, int depth = 0);  // frees an object (a GROUP with its sub-drawing)
void freeDrawingTree(WORD dr, int depth);
int pointCount(const Obj& o);           // checked control-point count, 0 if none
FMPOINT* points(const Obj& o);
void updateObject(const Win& w, WORD h, int depth = 0);
void outerRect(const Obj& o);
LONG objectSize(WORD h, int depth = 0);
LONG attrQuery(WORD h, UINT msg, int depth = 0);
BOOL applyPen(HWND hwnd, WORD h, int depth = 0);
BOOL applyFill(HWND hwnd, WORD h, int depth = 0);
BOOL enumPoints(const Win& w, WORD h, FMPOINTPROC proc);
BOOL setPoint(WORD h, int index, FMPOINT pt);
BOOL insertElement(const Win& w, WORD h, int index, const void* elem);
int deleteElement(const Win& w, WORD h, int index);  // 1 ok, 0 fail, 2 too few points
BOOL canFill(int kind);
unsigned textLength(const Obj& o);  // a TEXT's characters, bounded by its record
FMRECT emptyRect();
void unite(FMRECT& a, const FMRECT& b, bool& first);

// ---- lists and edits (edit.cpp)
unsigned walkLimit();
// One step of a walk through nested groups (`left` the walk's own count), started afresh by
// its outermost call (depth 0). A sound drawing reaches each object once, so a walk that
// reaches more objects than the heap holds follows groups that share or contain one another
// (records a host damaged) and stops there.
inline bool walkStep(unsigned& left, int depth) {
    if (depth == 0) left = walkLimit();
    if (left == 0) return false;
    --left;
    return true;
}
void recalcDrawing(WORD dr, int depth = 0);
BOOL addOnTop(WORD dr, WORD h);
BOOL insertBelow(WORD dr, WORD h, WORD ref);
BOOL unlink(WORD dr, WORD h);
BOOL deleteObject(WORD dr, WORD h);
BOOL destroyObject(WORD dr, WORD h);
BOOL selectObject(WORD dr, WORD h);
BOOL deselectObject(WORD dr, WORD h);
void commit(WORD dr);
void undo(WORD dr);
WORD nextLive(WORD h, bool up);
LRESULT editMessage(const Win& w, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

bool keepCopy(WORD dr, WORD h);  // the undo copy below h; false when it could not be made
void cancel(WORD dr);             // undo then commit: a failed multi-copy edit
// The selected objects from the top down (the next one is found before the call).
template <class F>
void eachSelectedHandle(WORD dr, F f) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD s = d ? d->selTop : 0; s && limit--;) {
        Obj o = obj(s);
        if (!o) return;
        WORD next = o.head()->selBelow;
        f(s);
        s = next;
    }
}

// The live objects of a drawing from the top down (the next one is found before the call).
template <class F>
void eachLiveIn(WORD dr, F f) {
    FMDRAWING* d = drawing(dr);
    unsigned limit = walkLimit();
    for (WORD m = d ? d->top : 0; m && limit--;) {
        Obj mo = obj(m);
        if (!mo) return;
        WORD next = mo.head()->below;
        if (!(mo.p[1] & FMF_DELETED)) f(m);
        m = next;
    }
}

// ---- transforms (transform.cpp)
struct Mapping {
    FMRECT s, d;
    unsigned flags;
    long tw, th, sw, sh;
};
Mapping makeMapping(const FMRECT& s, const FMRECT& d, unsigned flags);
FMPOINT mapPoint(const Mapping& m, FMPOINT p);
FMRECT mapRect(const Mapping& m, const FMRECT& r);
struct RotCos {
    long c, s;  // cos and sin x 16384, truncated
};
RotCos rotCos(long tenths);
void rotatePoint(long tenths, FMPOINT centre, FMPOINT& p);
BOOL fitAll(const Win& w, WORD dr, const FMRECT& target, unsigned flags, int depth = 0);
void fitObject(const Win& w, WORD h, const FMRECT& old, const FMRECT& nr, unsigned flags, int depth);
BOOL stretchSel(const Win& w, unsigned flags, const FMRECT& target);
void rotateObject(const Win& w, WORD h, long tenths, FMPOINT centre, int depth);
BOOL rotateAll(const Win& w, long tenths, FMPOINT centre);
BOOL rotateSel(const Win& w, long tenths, FMPOINT centre);

// ---- text objects (text.cpp)
void updateText(const Win& w, WORD h);
void fitText(const Win& w, WORD h, const FMRECT& old, const FMRECT& nr);
bool textRotatable(const Win& w, const Obj& o);
bool drawText(HDC ref, HDC dc, WORD h);  // false: the caller draws a grey box
BOOL enumTextPoints(const Win& w, WORD h, FMPOINTPROC proc);
BOOL getSelTextAttrs(const Win& w, FMTEXTATTR* out);
BOOL setSelTextAttrs(const Win& w, const FMTEXTATTR* in);
SHORT reducedHeight(SHORT height, BYTE style, BYTE position);

// ---- streams (stream.cpp)
BOOL writeStream(const Win& w, FMSTREAMPROC proc, bool selOnly);
LONG selStreamSize(WORD dr);
BOOL readStream(const Win& w, FMSTREAMPROC proc);

// ---- rendering (render.cpp)
BOOL drawAll(HWND hwnd, const Win& w, bool renew, const RECT* clip);
BOOL drawOne(HWND hwnd, const Win& w, WORD h, const RECT* clip);
void flattenCubic(const FMPOINT* p, int depth, int limit, POINT* out, int& n);

}  // namespace figmgr
