// The "FigMgr" window class and FIGMGRPROC: window words, object messages and dispatch.
#include "fm.h"

namespace figmgr {

// Takes a snapshot of the drawing handle in window word 0 and the two DCs. FIGMGRPROC builds a new
// one for a message it is about to dispatch, so a later FM_SETDCS does not reach a Win already
// handed out.
Win winOf(HWND hwnd) {
    return {hwnd, GetWindowWord(hwnd, 0), reinterpret_cast<HDC>(GetWindowLongPtr(hwnd, FMW_REFDC)),
            reinterpret_cast<HDC>(GetWindowLongPtr(hwnd, FMW_DRAWDC))};
}

void registerClass(HINSTANCE self) {
    WNDCLASS wc{};
    wc.style = 0x4000;  // CS_GLOBALCLASS
    wc.lpfnWndProc = FIGMGRPROC;
    wc.cbWndExtra = FM_WNDEXTRA;
    wc.hInstance = self;
    wc.lpszClassName = "FigMgr";
    RegisterClass(&wc);
}

namespace {

// Stores the low word first: 0x00C08040 puts 0x8040 at off and 0x00C0 at off + 2. A value takes
// four bytes, so the pen colour at 20 is followed by the next field at 24.
void setLong(HWND hwnd, int off, DWORD v) {
    SetWindowWord(hwnd, off, WORD(v));
    SetWindowWord(hwnd, off + 2, WORD(v >> 16));
}

// Returns 1 only if the bit was clear before, so the sender can tell a change from a repeat.
// Nothing but the flag byte is touched; selection counts and links stay as they were.
BOOL setFlag(Obj& o, BYTE bit) {
    if (o.p[1] & bit) return 0;
    o.p[1] |= bit;
    return 1;
}
BOOL clearFlags(Obj& o, BYTE bits) {
    BYTE had = o.p[1] & bits;
    o.p[1] &= BYTE(~bits);
    return had != 0;
}

LRESULT objectMessage(const Win& w, UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
    handled = true;
    WORD h = WORD(wp);
    // Creation goes before the lookup because wp carries a kind here, not the handle of an
    // existing record.
    if (msg == FM_CREATEOBJECT) return createObject(int(wp), WORD(lp));
    Obj o = obj(h);
    // The drawing's own handle is refused because byte 1 of its record belongs to the stream
    // signature, not to object flags. The pointer query alone lets it through.
    if (!o || (h == w.dr && msg != FM_GETOBJECTPTR)) return 0;
    switch (msg) {
    case FM_GETKIND: return o.p[0];
    case FM_GETOBJECTRECT:
    case FM_GETOBJECTOUTERRECT: {
        RECT* out = reinterpret_cast<RECT*>(lp);
        if (o.p[0] == FMK_CHART) {
            if (out) *out = RECT{0, 0, 0, 0};
            return 0;
        }
        FMRECT r = msg == FM_GETOBJECTRECT ? o.head()->rect : o.head()->outer;
        if (out) *out = RECT{r.left, r.top, r.right, r.bottom};
        return 1;
    }
    case FM_UPDATEOBJECT: updateObject(w, h); return 1;
    case FM_GETOBJECTSIZE: return objectSize(h);
    case FM_DUPLICATEOBJECT: return duplicateObject(h);
    case FM_DRAWOBJECT: return drawOne(w.hwnd, w, h, reinterpret_cast<const RECT*>(lp));
    case FM_APPLYPEN: return applyPen(w.hwnd, h);
    case FM_APPLYFILL: return applyFill(w.hwnd, h);
    // The two marks exclude each other, so one assignment sets the first and drops the second.
    case FM_MARKADDED: o.p[1] = BYTE((o.p[1] | FMF_ADDED) & ~FMF_DELETED); return 1;
    case FM_MARKDELETED: o.p[1] = BYTE((o.p[1] | FMF_DELETED) & ~FMF_ADDED); return 1;
    case FM_CLEARMARKS: return clearFlags(o, FMF_ADDED | FMF_DELETED);
    case FM_SETSELFLAG: return setFlag(o, FMF_SELECTED);
    case FM_CLEARSELFLAG: return clearFlags(o, FMF_SELECTED | FMF_WIDEHIT);
    case FM_SETWIDEHIT: return o.p[0] == FMK_DIB ? 0 : setFlag(o, FMF_WIDEHIT);
    case FM_CLEARWIDEHIT: return clearFlags(o, FMF_WIDEHIT);
    case FM_SETKEEPFLAG: return setFlag(o, FMF_KEEP);
    case FM_ISSELECTED: return (o.p[1] & FMF_SELECTED) != 0;
    case FM_ISWIDEHIT: return (o.p[1] & FMF_WIDEHIT) != 0;
    case FM_ISADDED: return (o.p[1] & FMF_ADDED) != 0;
    case FM_ISDELETED: return (o.p[1] & FMF_DELETED) != 0;
    case FM_ISKEEPFLAG: return (o.p[1] & FMF_KEEP) != 0;
    case FM_GETOBJECTPTR: return reinterpret_cast<LRESULT>(o.p);
    case FM_RESIZEOBJECT: return heapResize(h, WORD(lp));
    case FM_FREEOBJECT: heapFree(h); return h;
    case FM_ENUMPOINTS: return enumPoints(w, h, reinterpret_cast<FMPOINTPROC>(lp));
    case FM_CANFILL: return canFill(o.p[0]);
    case FM_ISVECTOR:
    case FM_ISVECTOR2: return o.p[0] != FMK_DIB;
    case FM_GETPENSTYLE: case FM_GETPENWIDTH: case FM_GETPENCOLOR: case FM_GETLINEENDS:
    case FM_GETFILLSTYLE: case FM_GETFILLCOLOR: case FM_GETFILLBKCOLOR:
        return LRESULT(attrQuery(h, msg));
    default: handled = false; return 0;
    }
}

}  // namespace
}  // namespace figmgr

using namespace figmgr;

LRESULT FIGMGRPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE) {
        SetWindowWord(hwnd, 0, createDrawing());
        // Words 2 to 8 hold the divisor and multiplier of both zoom ratios, so 1 everywhere means
        // unscaled. Extra window bytes start at zero, and a zero multiplier would give a zero
        // window extent when drawing.
        for (int off : {2, 4, 6, 8}) SetWindowWord(hwnd, off, 1);
        return 0;
    }
    if (msg == WM_DESTROY) {
        WORD dr = GetWindowWord(hwnd, 0);
        if (drawing(dr)) freeDrawingTree(dr, 0);
        // Cleared so that a message arriving after this one cannot find the freed handle.
        SetWindowWord(hwnd, 0, 0);
        return 0;
    }
    // Dispatch depends on the numeric order of the FM_ constants: a new message outside these four
    // ranges would go to DefWindowProc and never reach the switch below.
    bool ours = (msg >= FM_GETVERSION && msg <= FM_ROTATEALL) || (msg >= FM_GETSELCOUNT && msg <= FM_SETSELTEXTATTRS) ||
                (msg >= FM_GETCOUNT && msg <= FM_ENUMOBJECTS) || (msg >= FM_CREATEOBJECT && msg <= FM_GETFILLBKCOLOR);
    if (!ours) return DefWindowProc(hwnd, msg, wp, lp);
    if (msg == FM_ISPRESENT) return 1;
    Win w = winOf(hwnd);
    if (!drawing(w.dr)) return 0;
    switch (msg) {
    case FM_NULL: return 0;
    case FM_SETDCS:
        SetWindowLongPtr(hwnd, FMW_REFDC, LONG_PTR(wp));
        SetWindowLongPtr(hwnd, FMW_DRAWDC, LONG_PTR(lp));
        return 0;
    // wp divides and lp multiplies the window extent, so wp 2 with lp 1 halves the extent and
    // draws at double size.
    case FM_SETXZOOM: SetWindowWord(hwnd, 2, WORD(wp)), SetWindowWord(hwnd, 4, WORD(lp)); return 0;
    case FM_SETYZOOM: SetWindowWord(hwnd, 6, WORD(wp)), SetWindowWord(hwnd, 8, WORD(lp)); return 0;
    case FM_SETPENWIDTH: SetWindowWord(hwnd, 16, WORD(wp)); return 0;
    case FM_SETPENSTYLE: SetWindowWord(hwnd, 14, WORD(wp)); return 0;
    case FM_SETLINEENDS: SetWindowWord(hwnd, 18, WORD(wp)); return 0;
    case FM_SETPENCOLOR: setLong(hwnd, 20, DWORD(lp)); return 0;
    case FM_SETFILLSTYLE: SetWindowWord(hwnd, 24, WORD(wp)); return 0;
    case FM_SETFILLCOLOR: setLong(hwnd, 26, DWORD(lp)); return 0;
    case FM_SETFILLBKCOLOR: setLong(hwnd, 30, DWORD(lp)); return 0;
    case FM_DRAW: return drawAll(hwnd, w, wp == 0, reinterpret_cast<const RECT*>(lp));
    case FM_READ: return readStream(w, reinterpret_cast<FMSTREAMPROC>(lp));
    case FM_WRITE: return writeStream(w, reinterpret_cast<FMSTREAMPROC>(lp), false);
    case FM_WRITESEL: return writeStream(w, reinterpret_cast<FMSTREAMPROC>(lp), true);
    case FM_GETSELSTREAMSIZE: return selStreamSize(w.dr);
    case FM_FITALLTORECT:
    case FM_STRETCHSEL: {
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        if (!r) return 0;
        // Coordinates are kept in 16 bits, so 40000 would wrap to -25536; senders have to stay
        // within -32768 to 32767.
        FMRECT t{SHORT(r->left), SHORT(r->top), SHORT(r->right), SHORT(r->bottom)};
        return msg == FM_FITALLTORECT ? fitAll(w, w.dr, t, unsigned(WORD(wp))) : stretchSel(w, unsigned(WORD(wp)), t);
    }
    case FM_ROTATEALL:
    case FM_ROTATESEL: {
        const POINT* c = reinterpret_cast<const POINT*>(lp);
        if (!c) return 0;
        FMPOINT centre{SHORT(c->x), SHORT(c->y)};
        return msg == FM_ROTATEALL ? rotateAll(w, long(WORD(wp)), centre) : rotateSel(w, long(WORD(wp)), centre);
    }
    case FM_GETSELTEXTATTRS: return getSelTextAttrs(w, reinterpret_cast<FMTEXTATTR*>(lp));
    case FM_SETSELTEXTATTRS: return setSelTextAttrs(w, reinterpret_cast<const FMTEXTATTR*>(lp));
    default: break;
    }
    bool handled = false;
    // editMessage has first refusal and must set handled itself to claim a message. objectMessage
    // then claims it unless its switch has no such case, and a message unknown to both returns 0
    // instead of going on to DefWindowProc.
    LRESULT r = editMessage(w, msg, wp, lp, handled);
    if (handled) return r;
    r = objectMessage(w, msg, wp, lp, handled);
    return handled ? r : 0;
}
