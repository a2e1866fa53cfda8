// Window classes and windows: creation, destruction, state, geometry, words, relations.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "user/ctl.h"
#include "user/internal.h"
#include "win/seam.h"

namespace win::user {
namespace {

// Keeps one process-wide registry of window classes and windows and carries out the window calls
// on it. CreateWindowEx finds a class, enters a record in the handle map and a sibling list, then
// sends the creation messages; DestroyWindow sends the closing ones and takes the record out
// again. Records refer to each other by handle, so much of the code calls Find again after a
// message whose handler may have destroyed the window. Sibling lists run from the top of the z
// order down. Changes of size, style or children pass through ResizeSurface or ChildrenMoved,
// which keep a window's pixel surface large enough for what its children leave uncovered.
struct Tables {
    // Each Window points at its class, and a class's lpszClassName points into its own name
    // string, so a node must never move.
    std::list<WindowClass> classes;  // stable addresses
    // The map owns the records: erasing an entry frees the Window, while adding or erasing other
    // entries leaves its address as it was.
    std::map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<HWND> topLevel;  // top of the z order first
    // CreateWindowEx steps this by 4, so the first windows get 0x1000, 0x1004 and so on. The
    // desktop's 0x0FFC lies just below and is not handed out.
    uintptr_t nextHandle = 0x1000;
    ATOM nextAtom = 0xC000;
    HWND active{};
};

// Allocated once and not freed, so the registry can still be used while other static objects are
// being destroyed at exit.
Tables& tables() {
    static Tables* t = new Tables;
    return *t;
}

uintptr_t key(HWND h) { return reinterpret_cast<uintptr_t>(h); }

// The desktop: a window record that is the root of the top-level windows.
HWND desktopHandle() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x0FFC)); }

// A private class of the asking module wins at once; a global class is only remembered and
// returned when the walk finds no private one. The system classes are registered first so that
// even the first lookup can find them.
WindowClass* findClass(LPCSTR name, HINSTANCE hInstance) {
    if (!name) return nullptr;
    RegisterSystemClasses();
    auto& t = tables();
    WindowClass* global = nullptr;
    for (WindowClass& c : t.classes) {
        // A name is either an atom carried in the pointer's low 16 bits or a string compared
        // without regard to case.
        bool match = IS_INTRESOURCE(name) ? c.atom == reinterpret_cast<uintptr_t>(name)
                                          : strcasecmp(c.name.c_str(), name) == 0;
        if (!match) continue;
        if (c.wc.hInstance == hInstance && !(c.wc.style & CS_GLOBALCLASS)) return &c;  // the module's own
        if (c.wc.style & CS_GLOBALCLASS) global = &c;
    }
    return global;  // another module's private class is not found
}

void sendSizeAndMove(Window* w) {
    RECT c = ClientRect(w);
    SendMessage(w->handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
    // For a top-level window `id` holds the menu handle, so nonzero means a menu bar takes up
    // height. For a child the same field is the control number and must not count as a menu.
    RECT ins = FrameInsets(w->style, w->exStyle, !(w->style & WS_CHILD) && w->id, w->style & WS_CHILD);
    // Both messages describe the client area, not the frame: a window at left 32 with a 4 pixel
    // frame reports x = 36. The WORD casts keep a negative coordinate from spilling into the other
    // half, so -8 travels as 0xFFF8.
    SendMessage(w->handle, WM_MOVE, 0,
                MAKELPARAM(static_cast<WORD>(w->rect.left + ins.left), static_cast<WORD>(w->rect.top + ins.top)));
}

// Returns the list itself, not a copy, chosen by the current w->parent. A caller that changes the
// parent must unlink first and ask again afterwards. Without a parent record the top-level list is
// used.
std::vector<HWND>& siblingsOf(Window* w) {
    if (w->parent)
        if (Window* p = Find(w->parent)) return p->children;
    return tables().topLevel;
}

void unlink(Window* w) {
    auto& s = siblingsOf(w);
    s.erase(std::remove(s.begin(), s.end(), w->handle), s.end());
}

// The area a child covers, in its parent's client coordinates, is repainted when it moves
// or hides.
void exposeParent(Window* w) {
    // The window must still carry WS_VISIBLE here, so callers that hide it call this before
    // clearing the bit, and callers that show it call this after setting it.
    if (!w->parent || !IsWindowVisible(w->handle)) return;
    if (Window* p = Find(w->parent)) Invalidate(p, &w->rect, true);
}

// Bounds are checked before `out` is touched. With 6 extra bytes and width 4, index 2 passes and
// index 3 fails. Zeroing `out` first clears the bytes that a 2 or 4 byte copy does not fill; width
// may not exceed 8.
bool readExtra(const std::vector<BYTE>& extra, int index, size_t width, uint64_t& out) {
    if (index < 0 || static_cast<size_t>(index) + width > extra.size()) return false;
    out = 0;
    memcpy(&out, extra.data() + index, width);
    return true;
}

// Reading the old value also does the bounds check, so an index out of range changes neither the
// bytes nor `old`.
bool writeExtra(std::vector<BYTE>& extra, int index, size_t width, uint64_t value, uint64_t& old) {
    if (!readExtra(extra, index, width, old)) return false;
    memcpy(extra.data() + index, &value, width);
    return true;
}

// Negative indexes name fields of the record, and those come back whatever the width. Other
// indexes address the extra bytes, where the width counts. An unknown negative index falls through
// to readExtra, which refuses it, and the result is 0.
LONG_PTR windowLong(HWND hwnd, int index, size_t width) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWW_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    // One index serves both relations: the parent if there is one, else the owner.
    case GWW_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWW_ID: return static_cast<LONG_PTR>(w->id);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    }
    uint64_t v;
    if (!readExtra(w->extra, index, width, v)) return 0;
    // Four stored bytes are sign-extended, so 0xFFFFFFFF reads back as -1. A two byte value stays
    // zero-extended.
    if (width == 4) return static_cast<LONG>(static_cast<DWORD>(v));
    return static_cast<LONG_PTR>(v);
}

LONG_PTR setWindowLong(HWND hwnd, int index, LONG_PTR value, size_t width) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // Read before anything changes, since each path returns the previous value.
    LONG_PTR old = windowLong(hwnd, index, width);
    switch (index) {
    case GWL_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return old;
    case GWW_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return old;
    case GWW_HWNDPARENT:
        // A child is really moved to another sibling list, while for other windows only the owner
        // field changes.
        if (w->style & WS_CHILD) SetParent(hwnd, reinterpret_cast<HWND>(value));
        else w->owner = reinterpret_cast<HWND>(value);
        return old;
    case GWW_ID: w->id = static_cast<uintptr_t>(value); return old;
    case GWL_STYLE: {
        bool visible = w->style & WS_VISIBLE;
        w->style = static_cast<DWORD>(value);
        // Only a change from hidden to visible needs a full repaint here.
        if (visible != static_cast<bool>(w->style & WS_VISIBLE) && (w->style & WS_VISIBLE)) Invalidate(w, nullptr, true);
        // The style decides the frame and so the client size, which is why the capacity and
        // surface are checked again and a child's parent recomputes what it shows.
        ResizeSurface(w);
        if (w->style & WS_CHILD) ChildrenMoved(w->parent);
        return old;
    }
    case GWL_EXSTYLE:
        w->exStyle = static_cast<DWORD>(value);
        if (w->style & WS_CHILD) ChildrenMoved(w->parent);  // its frame, so its client area, may change
        else LayoutChanged();
        return old;
    }
    uint64_t prev;
    // The result can be ignored: for an index out of range nothing is written and `old` is already
    // 0.
    writeExtra(w->extra, index, width, static_cast<uint64_t>(value), prev);
    return old;
}

}  // namespace

// Null for a null handle, a destroyed window and also the desktop, which has a handle but no
// record in the map. The pointer holds good until DestroyWindow erases the entry; during
// destruction the window is still found.
Window* Find(HWND hwnd) {
    auto& t = tables();
    auto it = t.windows.find(key(hwnd));
    return it == t.windows.end() ? nullptr : it->second.get();
}

// A copy, so callers can destroy or reorder windows while they walk it.
std::vector<HWND> TopLevelWindows() { return tables().topLevel; }

// The live list, unlike TopLevelWindows: a change of z order or a destroyed sibling alters it
// under the caller. The cast is only there because siblingsOf takes a non-const window.
const std::vector<HWND>& Siblings(const Window* w) { return siblingsOf(const_cast<Window*>(w)); }

RECT FrameInsets(DWORD style, DWORD exStyle, bool menu, bool child) {
    RECT r{0, 0, 0, 0};
    int frame = 0;
    // The widest kind of frame wins and the kinds do not add up. WS_CAPTION is WS_BORDER and
    // WS_DLGFRAME together, so the masked test on the next line picks a dialog frame without a
    // caption.
    if (style & WS_THICKFRAME) frame = GetSystemMetrics(SM_CXFRAME);
    else if ((style & WS_CAPTION) == WS_DLGFRAME || (exStyle & WS_EX_DLGMODALFRAME)) frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER) frame = GetSystemMetrics(SM_CXBORDER);
    r.left = r.top = r.right = r.bottom = frame;
    // The caption metric counts one border line that the frame already has. With frame 4, caption
    // 20 and border 1 the top inset is 4 + 19 = 23.
    if ((style & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
    if (menu && !child) r.top += GetSystemMetrics(SM_CYMENU);
    // In a framed window the scroll bar overlaps the frame by one border line, so a 16 pixel bar
    // with a border of 1 adds 15; without a frame it adds the full 16.
    if (style & WS_VSCROLL) r.right += GetSystemMetrics(SM_CXVSCROLL) - (frame ? GetSystemMetrics(SM_CXBORDER) : 0);
    if (style & WS_HSCROLL) r.bottom += GetSystemMetrics(SM_CYHSCROLL) - (frame ? GetSystemMetrics(SM_CYBORDER) : 0);
    return r;
}

RECT ClientRect(const Window* w) {
    if (w->style & WS_MINIMIZE) return RECT{0, 0, 0, 0};  // an icon shows no client area
    RECT ins = FrameInsets(w->style, w->exStyle, !(w->style & WS_CHILD) && w->id, w->style & WS_CHILD);
    int cx = (w->rect.right - w->rect.left) - ins.left - ins.right;
    int cy = (w->rect.bottom - w->rect.top) - ins.top - ins.bottom;
    // A window smaller than its frame has an empty client area, not a negative one: width 5 with 4
    // pixels on each side gives -3, which becomes 0.
    return RECT{0, 0, std::max(cx, 0), std::max(cy, 0)};
}

// The rect of a child is kept in its parent's client coordinates, so adding the frame insets gives
// its client area in that same space. No menu is counted, as a child's id is not a menu.
RECT ClientInParent(const Window* c) {
    RECT ins = FrameInsets(c->style, c->exStyle, false, true);
    RECT client = ClientRect(c);
    RECT r{c->rect.left + ins.left, c->rect.top + ins.top, 0, 0};
    r.right = r.left + client.right;
    r.bottom = r.top + client.bottom;
    return r;
}

// Adds up offsets through the ancestors until a window without a parent, whose rect is in screen
// coordinates. A top-level window at 100 with a 4 pixel frame has its client at 104; a frameless
// child at 10 inside it starts at 114.
POINT ClientOrigin(const Window* w) {
    RECT ins = (w->style & WS_MINIMIZE) ? RECT{0, 0, 0, 0}
                                        : FrameInsets(w->style, w->exStyle, !(w->style & WS_CHILD) && w->id, w->style & WS_CHILD);
    POINT p{w->rect.left + ins.left, w->rect.top + ins.top};
    if (w->parent)
        if (Window* parent = Find(w->parent)) {
            POINT o = ClientOrigin(parent);
            p.x += o.x;
            p.y += o.y;
        }
    return p;
}

namespace {
constexpr int kMaxSide = 4096;

// The part of the client area that composing shows from the window's own pixels: its visible
// children's client areas cover the rest. Its bounding box, in client coordinates.
RECT neededBox(const Window* w) {
    RECT client = ClientRect(w);
    RECT cap{0, 0, std::min<int>(client.right, kMaxSide), std::min<int>(client.bottom, kMaxSide)};
    // Such a window gets its full capacity, whatever its children cover.
    if (w->wholeSurface) return RECT{0, 0, w->capacity.cx, w->capacity.cy};
    if (w->children.empty() || IsRectEmpty(&cap)) return cap;
    HRGN shown = CreateRectRgnIndirect(&cap);
    for (HWND h : w->children) {
        const Window* c = Find(h);
        // A hidden child covers nothing, and a see-through one needs the parent's pixels behind
        // it, so neither is cut out.
        if (!c || !(c->style & WS_VISIBLE) || SeeThrough(c)) continue;
        RECT r = ClientInParent(c);
        // Only the child's client area is cut, so its frame still needs pixels of the parent's
        // surface. A child without a client area gives an empty intersection and is skipped.
        if (!IntersectRect(&r, &r, &c->rect)) continue;
        HRGN cut = CreateRectRgnIndirect(&r);
        // The box shrinks only when a whole edge is covered. In a 100 x 100 client, a child over
        // the left 40 columns leaves a box from 40 to 100, while a child in the middle leaves the
        // full 100 x 100.
        int type = CombineRgn(shown, shown, cut, RGN_DIFF);
        DeleteObject(cut);
        // Nothing is left to show, so further children cannot change the result and the box comes
        // out empty.
        if (type == NULLREGION) break;
    }
    RECT box{};
    GetRgnBox(shown, &box);
    DeleteObject(shown);
    return box;
}
}  // namespace

namespace {
// Bumped by every change that can move what a window's children cover: a surface's box is
// worked out again only after one.
uint64_t& layoutGeneration() {
    static uint64_t g = 1;
    return g;
}

// The DCs' extent holds the largest client size seen; true when it grew.
bool growCapacity(Window* w) {
    RECT client = ClientRect(w);
    SIZE was = w->capacity;
    // Each side only ever grows and stays between 1 and kMaxSide: a client width of 0 counts as 1
    // and 5000 as 4096.
    w->capacity.cx = std::max<LONG>(w->capacity.cx, std::clamp<int>(client.right, 1, kMaxSide));
    w->capacity.cy = std::max<LONG>(w->capacity.cy, std::clamp<int>(client.bottom, 1, kMaxSide));
    return was.cx != w->capacity.cx || was.cy != w->capacity.cy;
}
}  // namespace

// Makes or enlarges the surface, trying the cheap exits first: it already holds the full capacity,
// nothing moved since the last check, or the needed box is already held. Each exit that can follow
// a growth of the capacity still calls ExtendDCs, because the DCs cover the capacity and not the
// surface.
void EnsureSurface(Window* w) {
    bool grew = growCapacity(w);
    RECT have{0, 0, 0, 0};
    if (w->surface) {
        have = RECT{w->surfaceAt.x, w->surfaceAt.y, w->surfaceAt.x + cairo_image_surface_get_width(w->surface),
                    w->surfaceAt.y + cairo_image_surface_get_height(w->surface)};
        RECT shown{0, 0, w->capacity.cx, w->capacity.cy};
        RECT both;
        UnionRect(&both, &have, &shown);
        // The union equals `have` only when `have` already contains the whole capacity rectangle.
        if (EqualRect(&both, &have)) {  // holds every pixel the window can show
            if (grew) ExtendDCs(w);
            return;
        }
    }
    // Without growth or a layout change since the last look, the needed box cannot differ, and the
    // region work in neededBox is saved.
    if (w->surface && !grew && w->boxSeen == layoutGeneration()) return;
    w->boxSeen = layoutGeneration();
    RECT need = neededBox(w);
    bool none = IsRectEmpty(&need);
    if (none) need = RECT{0, 0, 1, 1};  // wholly covered: a pixel to draw on
    RECT grown = need;
    if (w->surface && !w->standIn) {
        UnionRect(&grown, &have, &need);
    } else if (w->surface && none) {  // still covered: the stand-in pixel stays
        if (grew) ExtendDCs(w);
        return;
    }
    if (w->surface && EqualRect(&grown, &have)) {
        if (grew) ExtendDCs(w);
        return;
    }
    cairo_surface_t* s = win::seam::NewImageSurface(grown.right - grown.left, grown.bottom - grown.top);
    cairo_t* cr = cairo_create(s);
    // New pixels start white; the old ones are then copied over them.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_surface_t* old = w->surface;
    if (old && !w->standIn) {
        // Finishes pending drawing on the old surface before its pixels are read.
        cairo_surface_flush(old);
        // Keeps each pixel at its place in the client area: if the old surface began at column 40
        // and the new one begins at 10, the old pixels go 30 columns in.
        cairo_set_source_surface(cr, old, have.left - grown.left, have.top - grown.top);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    w->surface = s;
    // The client coordinates of the surface's top left pixel, from which the next call works out
    // `have`.
    w->surfaceAt = POINT{grown.left, grown.top};
    w->standIn = none;
    // The old surface must still exist here and is released only at the end, once the DCs point at
    // the new one.
    RetargetDCs(w, old);  // DCs keep their handles and settings
    if (grew) ExtendDCs(w);
    if (old) cairo_surface_destroy(old);
}

// One counter serves all windows, so a change anywhere makes other surfaces work out their box
// once more when next checked.
void LayoutChanged() { ++layoutGeneration(); }

bool SeeThrough(const Window* w) {
    // The low four style bits hold the button type. A group box lets its parent show through, so
    // neededBox must not cut it out of the parent.
    return lstrcmpi(w->cls->name.c_str(), "BUTTON") == 0 && (w->style & 0x0F) == BS_GROUPBOX;
}

void ResizeSurface(Window* w) {
    LayoutChanged();
    // Pixels exist for at most 4096 x 4096 of a client area (four screens each way); drawing
    // beyond is clipped, so an absurd window size cannot exhaust memory. The window's DCs
    // cover the largest client size seen; the surface holds only the part its children leave
    // to be seen, made when the window is first drawn or shown, so a window under its
    // children costs no pixels.
    if (w->surface) EnsureSurface(w);
    else growCapacity(w);
}

// Call this after the child's rect, style or place in the list has changed, because neededBox
// reads their current state. A null or unknown parent only advances the counter, and a parent
// without a surface gets one later.
void ChildrenMoved(HWND parent) {
    LayoutChanged();
    Window* p = Find(parent);
    if (p && p->surface && !p->destroying) EnsureSurface(p);
}

// Windows reach their class by pointer, so those that already exist report the new atom too.
void SetClassAtom(ATOM have, ATOM want) {
    for (WindowClass& c : tables().classes)
        if (c.atom == have) c.atom = want;
}

}  // namespace win::user

using namespace win::user;

ATOM RegisterClass(const WNDCLASS* wc) {
    RegisterSystemClasses();  // the system classes come first, as they do in Windows
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
        wc->cbClsExtra > 0x10000 || wc->cbWndExtra > 0x10000)
        return 0;
    auto& t = tables();
    // Two modules may each hold a private class of the same name. The name clashes only within one
    // module or when either class is global, since findClass could otherwise not tell them apart.
    for (WindowClass& c : t.classes)
        if (strcasecmp(c.name.c_str(), wc->lpszClassName) == 0 &&
            (c.wc.hInstance == wc->hInstance || (c.wc.style & CS_GLOBALCLASS) || (wc->style & CS_GLOBALCLASS)))
            return 0;
    WindowClass& c = t.classes.emplace_back();
    c.wc = *wc;
    c.name = wc->lpszClassName;
    // The caller's strings may be gone after this call, so the stored structure points at the
    // class's own copies. A menu given by number has no string and stays as it is.
    c.wc.lpszClassName = c.name.c_str();
    if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) {
        c.menuName = wc->lpszMenuName;
        c.wc.lpszMenuName = c.menuName.c_str();
    }
    c.atom = t.nextAtom++;
    c.extra.assign(wc->cbClsExtra, 0);
    return c.atom;
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE hInstance) {
    auto& t = tables();
    for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
        if (IS_INTRESOURCE(className) ? it->atom != reinterpret_cast<uintptr_t>(className)
                                      : strcasecmp(it->name.c_str(), className) != 0)
            continue;
        // Another module's private class is passed over, but a global class can be removed by any
        // module.
        if (it->wc.hInstance != hInstance && !(it->wc.style & CS_GLOBALCLASS)) continue;
        // Live windows point at the class, so erasing it now would leave them with a dangling
        // pointer.
        if (it->windows) return FALSE;
        t.classes.erase(it);
        return TRUE;
    }
    return FALSE;
}

// The strings in the result belong to the class and last only as long as it stays registered.
BOOL GetClassInfo(HINSTANCE hInstance, LPCSTR className, LPWNDCLASS out) {
    WindowClass* c = findClass(className, hInstance);
    if (!c || !out) return FALSE;
    *out = c->wc;
    return TRUE;
}

int GetClassName(HWND hwnd, LPSTR out, int size) {
    Window* w = Find(hwnd);
    if (!w || !out || size <= 0) return 0;
    // The copy is cut to fit with its terminating zero: size 4 turns "BUTTON" into "BUT", and the
    // result is 3.
    lstrcpyn(out, w->cls->name.c_str(), size);
    return lstrlen(out);
}

WORD GetClassWord(HWND hwnd, int index) { return static_cast<WORD>(GetClassLong(hwnd, index)); }

WORD SetClassWord(HWND hwnd, int index, WORD value) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (index >= 0) {
        uint64_t old;
        // Writes two bytes only, so the neighbouring extra bytes keep their values; SetClassLong
        // would write four.
        return writeExtra(w->cls->extra, index, 2, value, old) ? static_cast<WORD>(old) : 0;
    }
    return static_cast<WORD>(SetClassLong(hwnd, index, value));
}

LONG_PTR GetClassLong(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    const WNDCLASS& c = w->cls->wc;
    switch (index) {
    case GCL_MENUNAME: return reinterpret_cast<LONG_PTR>(c.lpszMenuName);
    case GCW_HBRBACKGROUND: return reinterpret_cast<LONG_PTR>(c.hbrBackground);
    case GCW_HCURSOR: return reinterpret_cast<LONG_PTR>(c.hCursor);
    case GCW_HICON: return reinterpret_cast<LONG_PTR>(c.hIcon);
    case GCW_HMODULE: return reinterpret_cast<LONG_PTR>(c.hInstance);
    case GCW_CBWNDEXTRA: return c.cbWndExtra;
    case GCW_CBCLSEXTRA: return c.cbClsExtra;
    case GCL_WNDPROC: return reinterpret_cast<LONG_PTR>(c.lpfnWndProc);
    case GCW_STYLE: return c.style;
    case GCW_ATOM: return w->cls->atom;
    }
    uint64_t v;
    return readExtra(w->cls->extra, index, 4, v) ? static_cast<LONG>(static_cast<DWORD>(v)) : 0;
}

// The brush, cursor and style are read from the class when they are needed, so a change reaches
// existing windows at once. The window procedure is copied into each window at creation, so
// changing it affects only windows made later.
LONG_PTR SetClassLong(HWND hwnd, int index, LONG_PTR value) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    LONG_PTR old = GetClassLong(hwnd, index);
    WNDCLASS& c = w->cls->wc;
    switch (index) {
    case GCW_HBRBACKGROUND: c.hbrBackground = reinterpret_cast<HBRUSH>(value); break;
    case GCW_HCURSOR: c.hCursor = reinterpret_cast<HCURSOR>(value); break;
    case GCW_HICON: c.hIcon = reinterpret_cast<HICON>(value); break;
    case GCL_WNDPROC: c.lpfnWndProc = reinterpret_cast<WNDPROC>(value); break;
    case GCW_STYLE: c.style = static_cast<UINT>(value); break;
    // The other negative indexes, such as the atom or the module, are left unchanged and only
    // their current value is returned.
    default:
        if (index >= 0) {
            uint64_t prev;
            writeExtra(w->cls->extra, index, 4, static_cast<DWORD>(value), prev);
        }
    }
    return old;
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE hInstance, LPVOID param) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, hInstance, param);
}

// The result is null for an unknown class, for a parent that does not exist, for a child without a
// parent, when WM_NCCREATE answers 0 or WM_CREATE answers -1, and when a handler destroys the
// window on the way.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE hInstance, LPVOID param) {
    WindowClass* cls = findClass(className, hInstance);
    if (!cls) return nullptr;
    // The desktop has no record, so naming it as the parent must mean no parent or the lookup
    // below would fail.
    if (parent == desktopHandle()) parent = nullptr;
    Window* parentWindow = parent ? Find(parent) : nullptr;
    if (parent && !parentWindow) return nullptr;
    if ((style & WS_CHILD) && !parentWindow) return nullptr;
    auto& t = tables();
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->handle = reinterpret_cast<HWND>(t.nextHandle);
    t.nextHandle += 4;
    w->cls = cls;
    w->proc = cls->wc.lpfnWndProc;
    w->instance = hInstance;
    // Visibility is held back until the ShowWindow at the end. With the bit already set,
    // ShowWindow would see no change and skip its message, the repaint and the activation.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    if (style & WS_CHILD) {
        w->parent = parent;
    } else {
        // The owner of a pop-up or overlapped window is the top-level window of `parent`.
        HWND o = parent;
        // Climbs from a child to the window that is not one. With a null parent the loop does not
        // run and the owner stays null.
        while (Window* ow = Find(o)) {
            if (!(ow->style & WS_CHILD)) break;
            o = ow->parent;
        }
        w->owner = o;
        if (!(style & WS_POPUP)) w->style |= WS_CLIPSIBLINGS;
        if (!(style & WS_POPUP) && !(style & WS_CHILD)) w->style |= WS_CAPTION;
    }
    w->id = reinterpret_cast<uintptr_t>(menu);
    // The class menu is loaded only for a window that is not a child and was given none.
    // DestroyWindow frees the menu held in this field, whether loaded here or passed in.
    if (!menu && !(style & WS_CHILD) && cls->wc.lpszMenuName) w->id = reinterpret_cast<uintptr_t>(LoadMenu(cls->wc.hInstance, cls->wc.lpszMenuName));
    // A default x replaces y as well, and a default width replaces the height, whatever the caller
    // passed for them.
    if (x == CW_USEDEFAULT) x = y = 32;
    if (width == CW_USEDEFAULT) {
        width = GetSystemMetrics(SM_CXSCREEN) * 3 / 4;
        height = GetSystemMetrics(SM_CYSCREEN) * 3 / 4;
    }
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->extra.assign(cls->wc.cbWndExtra, 0);
    ResizeSurface(w);
    // The record must be in the map before the first message, because handlers and DefWindowProc
    // find the window by its handle. `w` stays valid, as only the ownership moves.
    t.windows[key(w->handle)] = std::move(owned);
    ++cls->windows;
    // A new child goes beneath its siblings, so the first created is on top; a new top-level
    // window goes on top.
    auto& sib = siblingsOf(w);
    if (w->style & WS_CHILD) sib.push_back(w->handle);
    else sib.insert(sib.begin(), w->handle);

    // Position and size are those after the defaults were filled in, but the style is the caller's
    // own, so handlers can still see WS_VISIBLE in it.
    CREATESTRUCT cs{param, hInstance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName, className, exStyle};
    HWND h = w->handle;
    if (!SendMessage(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(h);
        return nullptr;
    }
    // The handler of WM_NCCREATE may already have destroyed the window; DestroyWindow then just
    // returns FALSE.
    if (!Find(h) || SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    if (!Find(h)) return nullptr;
    sendSizeAndMove(Find(h));
    if (!Find(h)) return nullptr;
    if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
        SendMessage(parent, WM_PARENTNOTIFY, WM_CREATE, MAKELPARAM(0, 0));
    if (Find(h) && (style & WS_VISIBLE)) ShowWindow(h, SW_SHOW);
    return Find(h) ? h : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    // The flag makes a second call from a handler return at once. That keeps `w` valid through all
    // the messages below, up to the erase at the end.
    if (!w || w->destroying) return FALSE;
    w->destroying = true;
    // Owned windows go first.
    for (HWND top : TopLevelWindows())
        if (Window* o = Find(top); o && o->owner == hwnd) DestroyWindow(top);
    if (w->style & WS_VISIBLE) {
        // Must come before the bit is cleared, as exposeParent ignores a window that is not
        // visible.
        exposeParent(w);
        ScreenDirtyWindow(hwnd);
        w->style &= ~WS_VISIBLE;
    }
    if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY) && Find(w->parent))
        SendMessage(w->parent, WM_PARENTNOTIFY, WM_DESTROY, 0);
    ForgetWindow(hwnd);
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    // A copy, because each child takes itself out of w->children as it goes. The children are
    // destroyed between WM_DESTROY and WM_NCDESTROY, so a parent can still reach them in the first
    // and not in the second.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) DestroyWindow(c);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);
    // Done a second time because handlers ran since the first call, while the handle was still
    // valid.
    ForgetWindow(hwnd);
    // Unlinked first, so that the parent's needed box is then worked out without this child.
    unlink(w);
    if (w->style & WS_CHILD) ChildrenMoved(w->parent);
    // Only for a window that is not a child is this field a menu handle; a child's control number
    // must not be passed to DestroyMenu.
    if (!(w->style & WS_CHILD) && w->id) DestroyMenu(reinterpret_cast<HMENU>(w->id));
    ReleaseOwnDC(w);
    ForgetPlacement(hwnd);
    if (w->surface) cairo_surface_destroy(w->surface);
    // Once this count reaches zero, UnregisterClass accepts the class.
    --w->cls->windows;
    auto& t = tables();
    if (t.active == hwnd) t.active = nullptr;
    // This frees the record, so `w` must not be used after it.
    t.windows.erase(key(hwnd));
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Returns whether the window was visible before, not whether the call worked. The icon or
// maximized state is set first, even when the visibility does not change.
BOOL ShowWindow(HWND hwnd, int cmd) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    bool was = w->style & WS_VISIBLE;
    bool show = cmd != SW_HIDE;
    if (was != show) ScreenDirtyWindow(hwnd);
    // A top-level window is placed as an icon, maximized or restored; a child only keeps the state.
    bool placing = !(w->style & WS_CHILD) && cmd != SW_HIDE && cmd != SW_SHOW && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE;
    if (placing) {
        ApplyShowState(hwnd, cmd == SW_SHOWNORMAL ? SW_RESTORE : cmd);
        // Placing the window may have destroyed it, so the pointer is fetched again.
        if (!(w = Find(hwnd))) return was;
    } else if (cmd == SW_SHOWMINIMIZED || cmd == SW_MINIMIZE || cmd == SW_SHOWMINNOACTIVE) {
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
    } else if (cmd == SW_SHOWMAXIMIZED) {
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
    } else if (cmd == SW_SHOWNORMAL || cmd == SW_RESTORE) {
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    }
    if (was == show) return was;
    // Sent while the style still shows the old visibility; the bit changes only after the handler
    // has returned.
    SendMessage(hwnd, WM_SHOWWINDOW, show, 0);
    if (!(w = Find(hwnd))) return was;
    LayoutChanged();
    if (show) {
        // Set before the two calls below, because exposeParent does nothing for a window that is
        // not yet visible. Hiding runs the other way round: expose first, then clear the bit.
        w->style |= WS_VISIBLE;
        Invalidate(w, nullptr, true);
        exposeParent(w);
        if (!(w->style & WS_CHILD) && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE)
            SetActiveWindow(hwnd);
    } else {
        exposeParent(w);
        w->style &= ~WS_VISIBLE;
        if (w->style & WS_CHILD) ChildrenMoved(w->parent);
        // A hidden window must not keep the focus, nor may one of its descendants. It goes to the
        // parent, which is null for a top-level window.
        if (GetFocus() == hwnd || IsChild(hwnd, GetFocus())) SetFocus(w->parent);
    }
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    // One hidden ancestor hides everything inside it, so the walk stops at the first window
    // without the bit. The last Find tells an unknown handle from a window whose whole chain is
    // visible.
    for (Window* w = Find(hwnd); w; w = w->parent ? Find(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return Find(hwnd) != nullptr;
}

BOOL IsIconic(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && (w->style & WS_MAXIMIZE);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled = w->style & WS_DISABLED;
    // Already in the wanted state, so no WM_ENABLE is sent. Enabling an enabled window compares
    // false with false and returns here.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    // Focus and mouse capture are taken away before WM_ENABLE, so the handler no longer finds them
    // on the disabled window.
    if (!enable && (GetFocus() == hwnd || IsChild(hwnd, GetFocus()))) SetFocus(nullptr);
    if (!enable && GetCapture() == hwnd) ReleaseCapture();
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT old = w->rect;
    // Kept from before the change, so that the strips uncovered by growth can be worked out below.
    RECT oldClient = ClientRect(w);
    RECT r = old;
    // The move comes first, so the size is then measured from the new corner: x = 50 and cx = 100
    // give a right edge of 150.
    if (!(flags & SWP_NOMOVE)) OffsetRect(&r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    if (!(flags & SWP_NOZORDER)) {
        auto& s = siblingsOf(w);
        s.erase(std::remove(s.begin(), s.end(), hwnd), s.end());
        // A handle in `after` that names no window puts this one on top. A live window that is not
        // a sibling is not found in the list, and this one then goes last. Otherwise it goes
        // directly beneath `after`.
        if (after == HWND_BOTTOM) s.push_back(hwnd);
        else if (after == HWND_TOP || !Find(after)) s.insert(s.begin(), hwnd);
        else s.insert(std::find(s.begin(), s.end(), after) + (std::find(s.begin(), s.end(), after) != s.end()), hwnd);
    }
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    if (moved || sized) {
        // Exposes the old place while w->rect still holds it; the call after the resize does the
        // same for the new place.
        exposeParent(w);
        ScreenDirtyWindow(hwnd);
    }
    w->rect = r;
    if (moved || sized || !(flags & SWP_NOZORDER) || (flags & SWP_FRAMECHANGED)) ScreenDirtyWindow(hwnd);
    ResizeSurface(w);
    if ((moved || sized || (flags & SWP_FRAMECHANGED)) && (w->style & WS_CHILD)) ChildrenMoved(w->parent);
    RECT client = ClientRect(w);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    // Showing or hiding sends messages, so the window may be gone by now.
    if (!(w = Find(hwnd))) return TRUE;
    if (!(flags & SWP_NOREDRAW) && (sized || (flags & SWP_FRAMECHANGED))) {
        if ((w->cls->wc.style & (CS_HREDRAW | CS_VREDRAW)) || flags & SWP_FRAMECHANGED) {
            Invalidate(w, nullptr, true);
        } else {
            // Only what the growth uncovered.
            if (client.right > oldClient.right) {
                // From a client of 100 x 50 to one of 120 x 60, this strip is columns 100 to 120
                // over the full new height, and the one below is rows 50 to 60 over the full new
                // width. The shared corner is simply covered twice.
                RECT e{oldClient.right, 0, client.right, client.bottom};
                Invalidate(w, &e, true);
            }
            if (client.bottom > oldClient.bottom) {
                RECT e{0, oldClient.bottom, client.right, client.bottom};
                Invalidate(w, &e, true);
            }
        }
    }
    if (moved || sized) exposeParent(w);
    if (moved) {
        RECT ins = FrameInsets(w->style, w->exStyle, !(w->style & WS_CHILD) && w->id, w->style & WS_CHILD);
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left + ins.left), static_cast<WORD>(r.top + ins.top)));
    }
    // Looked up again because the WM_MOVE handler may have destroyed the window.
    if ((w = Find(hwnd)) && (sized || (flags & SWP_FRAMECHANGED))) {
        WPARAM type = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessage(hwnd, WM_SIZE, type, MAKELPARAM(client.right, client.bottom));
    }
    return TRUE;
}

void GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) return;
    Window* w = Find(hwnd);
    if (hwnd == desktopHandle()) *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    else *rect = w ? ClientRect(w) : RECT{0, 0, 0, 0};
}

void GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return;
    Window* w = Find(hwnd);
    if (!w) {
        // The desktop comes this way too and gets the whole screen; for an unknown handle the
        // rectangle is empty.
        GetClientRect(hwnd, rect);
        return;
    }
    *rect = w->rect;
    if (w->parent)
        if (Window* p = Find(w->parent)) {
            POINT o = ClientOrigin(p);
            // A child's rect is relative to its parent's client area, so that area's screen
            // position is added.
            OffsetRect(rect, o.x, o.y);
        }
}

void ClientToScreen(HWND hwnd, LPPOINT pt) {
    Window* w = Find(hwnd);
    if (!w || !pt) return;
    POINT o = ClientOrigin(w);
    pt->x += o.x;
    pt->y += o.y;
}

void ScreenToClient(HWND hwnd, LPPOINT pt) {
    Window* w = Find(hwnd);
    if (!w || !pt) return;
    POINT o = ClientOrigin(w);
    pt->x -= o.x;
    pt->y -= o.y;
}

void MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    // A handle without a record leaves the points alone, so null or the desktop stands for screen
    // coordinates. From a client at 100 to one at 30, x = 5 becomes 105 and then 75.
    for (UINT i = 0; points && i < count; ++i) {
        ClientToScreen(from, &points[i]);
        ScreenToClient(to, &points[i]);
    }
}

void AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { AdjustWindowRectEx(rect, style, menu, 0); }

void AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) return;
    // The reverse of ClientRect, except that scroll bars are left out even when the style asks for
    // them. With a 4 pixel frame, a client from 0 to 100 becomes -4 to 104.
    RECT ins = FrameInsets(style & ~(WS_VSCROLL | WS_HSCROLL), exStyle, menu, style & WS_CHILD);
    rect->left -= ins.left;
    rect->top -= ins.top;
    rect->right += ins.right;
    rect->bottom += ins.bottom;
}

HWND ChildWindowFromPoint(HWND parent, POINT client) {
    Window* p = Find(parent);
    if (!p) return nullptr;
    RECT c = ClientRect(p);
    if (!PtInRect(&c, client)) return nullptr;
    // The first hit is the topmost child. Hidden and disabled children count, grandchildren are
    // not searched, and the parent itself is the answer when no child is hit.
    for (HWND ch : p->children)
        if (Window* cw = Find(ch); cw && PtInRect(&cw->rect, client)) return ch;
    return parent;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

WORD GetWindowWord(HWND hwnd, int index) { return static_cast<WORD>(windowLong(hwnd, index, 2)); }

WORD SetWindowWord(HWND hwnd, int index, WORD value) {
    return static_cast<WORD>(setWindowLong(hwnd, index, value, 2));
}

// The width passed on matters only for extra bytes. A pointer such as the window procedure comes
// back whole from this call as well as from GetWindowLongPtr.
LONG_PTR GetWindowLong(HWND hwnd, int index) { return windowLong(hwnd, index, 4); }
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) { return setWindowLong(hwnd, index, value, 4); }
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) { return windowLong(hwnd, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    return setWindowLong(hwnd, index, value, sizeof(LONG_PTR));
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
    // The text goes by message, so a window procedure can keep it in its own way. A null text is
    // sent as an empty string.
    return IsWindow(hwnd) && SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

int GetWindowText(HWND hwnd, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    // Leaves a valid empty string when the window is unknown or its procedure does not answer.
    out[0] = 0;
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, size, reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND parent) {
    Window* w = Find(child);
    if (parent == desktopHandle()) parent = nullptr;
    // Refuses to put a window inside itself or inside its own descendant, which would close the
    // parent chain into a loop.
    if (!w || (parent && !Find(parent)) || parent == child || IsChild(child, parent)) return nullptr;
    // A window without a parent reports the desktop, which keeps a null result for failure alone.
    HWND old = w->parent ? w->parent : desktopHandle();
    exposeParent(w);
    // Must run while w->parent still names the old parent, because the sibling list is chosen by
    // it. The list asked for further down is the new one.
    unlink(w);
    if (w->style & WS_CHILD) ChildrenMoved(w->parent);
    w->parent = parent;
    if (!parent) w->style &= ~WS_CHILD;
    auto& s = siblingsOf(w);
    s.insert(s.begin(), child);
    exposeParent(w);
    return old;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    if (relation == GW_OWNER) return w->owner;
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    const auto& s = siblingsOf(w);
    // Next means one step further down the z order and previous one step up; at either end the
    // answer is null.
    auto it = std::find(s.begin(), s.end(), hwnd);
    switch (relation) {
    case GW_HWNDFIRST: return s.empty() ? nullptr : s.front();
    case GW_HWNDLAST: return s.empty() ? nullptr : s.back();
    case GW_HWNDNEXT: return it != s.end() && it + 1 != s.end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV: return it != s.begin() && it != s.end() ? *(it - 1) : nullptr;
    }
    return nullptr;
}

HWND GetDesktopWindow() { return desktopHandle(); }

BOOL IsChild(HWND parent, HWND hwnd) {
    Window* w = Find(hwnd);
    // Only WS_CHILD links are followed, so an owned pop-up is not a child of its owner. The limit
    // of 256 levels ends the walk whatever the chain looks like.
    for (int depth = 0; w && (w->style & WS_CHILD) && depth < 256; ++depth) {
        if (w->parent == parent) return TRUE;
        w = Find(w->parent);
    }
    return FALSE;
}

HWND GetDlgItem(HWND parent, int id) {
    Window* p = Find(parent);
    if (!p) return nullptr;
    // Direct children only, topmost first. The cast through UINT stops a negative id from being
    // sign-extended, so -1 is compared as 0xFFFFFFFF.
    for (HWND c : p->children)
        if (Window* w = Find(c); w && w->id == static_cast<uintptr_t>(static_cast<UINT>(id))) return c;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = Find(hwnd);
    // A top-level window answers 0, because its id field holds a menu handle.
    return w && (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

HWND FindWindow(LPCSTR className, LPCSTR windowName) {
    // Walks from the top of the z order, so the topmost match is returned. A null argument matches
    // everything; the class name ignores case, the title does not.
    for (HWND h : TopLevelWindows()) {
        Window* w = Find(h);
        if (className && strcasecmp(w->cls->name.c_str(), className) != 0) continue;
        if (windowName && w->text != windowName) continue;
        return h;
    }
    return nullptr;
}

// Walks a snapshot, so the procedure may destroy windows: those already gone are skipped, and
// those created meanwhile are not visited.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    for (HWND h : TopLevelWindows())
        if (IsWindow(h) && !proc(h, lParam)) return FALSE;
    return TRUE;
}

namespace {
// Depth first, parents before their children; false once the procedure said stop.
bool enumChildren(HWND parent, WNDENUMPROC proc, LPARAM lParam, int depth) {
    Window* p = Find(parent);
    // True here means carry on: a window that the procedure has just destroyed has no children to
    // visit, but its siblings still follow.
    if (!p || depth > 256) return true;
    std::vector<HWND> kids = p->children;  // the procedure may destroy windows
    for (HWND h : kids) {
        if (!IsWindow(h)) continue;
        if (!proc(h, lParam)) return false;
        if (!enumChildren(h, proc, lParam, depth + 1)) return false;
    }
    return true;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    if (!Find(parent) || !proc) return FALSE;
    return enumChildren(parent, proc, lParam, 0);
}

BOOL EnumTaskWindows(HTASK task, WNDENUMPROC proc, LPARAM lParam) {
    // The task is only checked for being valid; the windows offered are the same as for
    // EnumWindows.
    return IsTask(task) ? EnumWindows(proc, lParam) : FALSE;
}

HTASK GetWindowTask(HWND hwnd) { return IsWindow(hwnd) ? GetCurrentTask() : nullptr; }

HWND SetActiveWindow(HWND hwnd) {
    auto& t = tables();
    HWND old = t.active;
    Window* w = Find(hwnd);
    // Children are never made active, and activating the active window again sends no messages.
    if (!w || (w->style & WS_CHILD) || old == hwnd) return old;
    // The old window hears of it while GetActiveWindow still returns it. The field changes before
    // the second message, so the new window already finds itself active.
    if (Window* o = Find(old)) SendMessage(o->handle, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(hwnd));
    if (IsWindow(old)) ScreenDirtyWindow(old);
    ScreenDirtyWindow(hwnd);
    t.active = hwnd;
    SendMessage(hwnd, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(old));
    SendMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0);  // its chance to realize its palette in the foreground
    return old;
}

HWND GetActiveWindow() { return tables().active; }

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // A title given as a resource number is not a string and must not be read as one. The TRUE
        // below is what lets CreateWindowEx go on.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
        return TRUE;
    }
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        if (!(w->style & WS_CHILD)) ScreenDirtyWindow(hwnd);  // the caption
        return TRUE;
    case WM_GETTEXT: {
        int size = static_cast<int>(wParam);
        auto* out = reinterpret_cast<LPSTR>(lParam);
        if (!out || size <= 0) return 0;
        lstrcpyn(out, w->text.c_str(), size);
        return lstrlen(out);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_PAINT: {
        // An empty paint cycle marks the update area as painted; without it the window would keep
        // being asked to paint.
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH b = w->cls->wc.hbrBackground;
        // Without a class brush nothing is filled, and 0 reports that the background was not
        // erased.
        if (!b) return 0;
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillBackground(reinterpret_cast<HDC>(wParam), &rc, b);
        return 1;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_NCHITTEST:
        // The halves are read as signed numbers, since a screen position can lie left of or above
        // the origin: 0xFFF8 means -8.
        return NonClientHitTest(w, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
    case WM_NCLBUTTONDOWN:
        FrameButtonDown(hwnd, static_cast<int>(wParam), POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
        return 0;
    case WM_NCLBUTTONDBLCLK:
        // A double click that the frame does not use is treated as an ordinary press.
        if (!FrameDoubleClick(hwnd, static_cast<int>(wParam)))
            FrameButtonDown(hwnd, static_cast<int>(wParam), POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
        return 0;
    case WM_SYSCOMMAND:
        if (FrameSysCommand(hwnd, wParam, lParam)) return 0;
        // The low four bits of a system command are used by the system itself, so they are masked
        // off before comparing.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MOUSEMENU: {
            POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            int item = MenuBarItemAt(hwnd, pt);
            if (item >= 0) TrackMenuBar(hwnd, item, false);
            return 0;
        }
        case SC_KEYMENU: {
            // lParam: the mnemonic typed with Alt, or 0 for F10 (the first bar item).
            HMENU bar = (w->style & WS_CHILD) ? nullptr : GetMenu(hwnd);
            if (!bar) return 0;
            // With a mnemonic the start value means no match yet, and no menu opens if it stays
            // that way. If two items share a letter, the later one wins.
            int item = lParam ? -1 : 0;
            for (int i = 0; lParam && i < GetMenuItemCount(bar); ++i) {
                char text[128] = {};
                GetMenuString(bar, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
                if (MnemonicOf(text) == toupper(static_cast<int>(lParam))) item = i;
            }
            if (item >= 0) TrackMenuBar(hwnd, item, true);
            return 0;
        }
        }
        return 0;
    case WM_SYSCHAR: {
        // Alt + a letter opens the bar item it names; a child asks its top-level window.
        HWND top = hwnd;
        while (Find(top) && (Find(top)->style & WS_CHILD)) top = GetParent(top);
        // The character travels in lParam, where the SC_KEYMENU case above compares it with the
        // mnemonics of the bar.
        PostMessage(top, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));  // Alt+Space: the system menu
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the top-level window.
        if (wParam == VK_F4 && (lParam & (1 << 29))) {
            HWND top = hwnd;
            while (Find(top) && (Find(top)->style & WS_CHILD)) top = GetParent(top);
            PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_SYSKEYUP:
        if (wParam == VK_F10) {
            HWND top = hwnd;
            while (Find(top) && (Find(top)->style & WS_CHILD)) top = GetParent(top);
            PostMessage(top, WM_SYSCOMMAND, SC_KEYMENU, 0);
        }
        return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return TRUE;
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    case WM_SETCURSOR:
        // The parent may decide first; else the class cursor in the client area.
        if ((w->style & WS_CHILD) && w->parent && SendMessage(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
        switch (static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lParam)))) {
        case HTCLIENT:
            if (!w->cls->wc.hCursor) return FALSE;
            SetCursor(w->cls->wc.hCursor);
            return TRUE;
        case HTLEFT: case HTRIGHT: SetCursor(LoadCursor(nullptr, IDC_SIZEWE)); return TRUE;
        case HTTOP: case HTBOTTOM: SetCursor(LoadCursor(nullptr, IDC_SIZENS)); return TRUE;
        case HTTOPLEFT: case HTBOTTOMRIGHT: SetCursor(LoadCursor(nullptr, IDC_SIZENWSE)); return TRUE;
        case HTTOPRIGHT: case HTBOTTOMLEFT: SetCursor(LoadCursor(nullptr, IDC_SIZENESW)); return TRUE;
        default:
            // wParam names the window under the pointer. A parent asked about its child's frame
            // declines here, and the child then sets the arrow itself.
            if (reinterpret_cast<HWND>(wParam) != hwnd) return FALSE;
            SetCursor(LoadCursor(nullptr, IDC_ARROW));
            return TRUE;
        }
    }
    return 0;
}

LRESULT DefMDIChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- Rectangles -----------------------------------------------------------------------------
void SetRect(LPRECT rc, int left, int top, int right, int bottom) {
    if (rc) *rc = RECT{left, top, right, bottom};
}
void SetRectEmpty(LPRECT rc) { SetRect(rc, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT dst, LPCRECT src) {
    if (!dst || !src) return FALSE;
    *dst = *src;
    return TRUE;
}
// A null pointer counts as empty, and so does a rectangle whose edges are equal or reversed.
BOOL IsRectEmpty(LPCRECT rc) { return !rc || rc->right <= rc->left || rc->bottom <= rc->top; }
BOOL PtInRect(LPCRECT rc, POINT pt) {
    // The left and top edges belong to the rectangle, the right and bottom do not: 0 to 10 holds 0
    // and 9 but not 10.
    return rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}
void OffsetRect(LPRECT rc, int dx, int dy) {
    if (!rc) return;
    rc->left += dx;
    rc->right += dx;
    rc->top += dy;
    rc->bottom += dy;
}
void InflateRect(LPRECT rc, int dx, int dy) {
    if (!rc) return;
    // Each side moves by the full amount, so the width changes by twice dx; negative values shrink
    // the rectangle and can turn it inside out.
    rc->left -= dx;
    rc->right += dx;
    rc->top -= dy;
    rc->bottom += dy;
}
BOOL IntersectRect(LPRECT dst, LPCRECT a, LPCRECT b) {
    if (!dst || !a || !b) return FALSE;
    // Built in a local first, so `dst` may be the same rectangle as `a` or `b`, as it is in
    // neededBox.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}
BOOL UnionRect(LPRECT dst, LPCRECT a, LPCRECT b) {
    if (!dst || !a || !b) return FALSE;
    // An empty rectangle is left out of the union, so its coordinates cannot stretch the result.
    if (IsRectEmpty(a)) *dst = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    else if (IsRectEmpty(b)) *dst = *a;
    else *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    return !IsRectEmpty(dst);
}
BOOL SubtractRect(LPRECT dst, LPCRECT a, LPCRECT b) {
    if (!dst || !a || !b) return FALSE;
    RECT r = *a, i;
    // Taking columns 60 to 100 at full height from 0 to 100 leaves 0 to 60. A hole in the middle
    // or a cut corner would not leave a rectangle, so `a` is then returned whole; full cover
    // leaves it empty.
    if (IntersectRect(&i, a, b)) {
        // Only a cut that leaves a rectangle shrinks it.
        if (i.top == r.top && i.bottom == r.bottom) {
            if (i.left == r.left) r.left = i.right;
            else if (i.right == r.right) r.right = i.left;
        } else if (i.left == r.left && i.right == r.right) {
            if (i.top == r.top) r.top = i.bottom;
            else if (i.bottom == r.bottom) r.bottom = i.top;
        }
    }
    *dst = r;
    return !IsRectEmpty(dst);
}
BOOL EqualRect(LPCRECT a, LPCRECT b) {
    // Compares coordinates only, so two empty rectangles at different places are not equal; a null
    // on either side gives false.
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
