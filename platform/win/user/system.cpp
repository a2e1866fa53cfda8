// System colours and metrics, message boxes, cursors and icons.
#include <map>
#include <memory>

#include "user/ctl.h"
#include "user/internal.h"
#include "win/controls.h"
#include "win/screen.h"

namespace {

// The Windows 3.1 default colour scheme.
COLORREF g_colors[] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(192, 192, 192),  // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(255, 255, 232),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
};

// Indexed by SM_* (a 1024 x 768 display with the standard system font; the screen's size
// follows the display's window).
int g_metrics[SM_CMETRICS] = {
    1024, 768,  // screen
    17, 17,     // SM_CXVSCROLL, SM_CYHSCROLL
    20,         // SM_CYCAPTION
    1, 1,       // border
    4, 4,       // dialog frame
    17, 17,     // SM_CYVTHUMB, SM_CXHTHUMB
    32, 32,     // icon
    32, 32,     // cursor
    18,         // SM_CYMENU
    1024, 748,  // full-screen client area
    0,          // SM_CYKANJIWINDOW
    1,          // SM_MOUSEPRESENT
    17, 17,     // SM_CYVSCROLL, SM_CXHSCROLL
    0, 0,       // SM_DEBUG, SM_SWAPBUTTON
    0, 0, 0, 0, // reserved
    100, 27,    // SM_CXMIN, SM_CYMIN
    18, 18,     // SM_CXSIZE, SM_CYSIZE
    4, 4,       // SM_CXFRAME, SM_CYFRAME
    100, 27,    // SM_CXMINTRACK, SM_CYMINTRACK
    4, 4,       // SM_CXDOUBLECLK, SM_CYDOUBLECLK
    64, 64,     // icon spacing
    0, 0, 0,    // SM_MENUDROPALIGNMENT, SM_PENWINDOWS, SM_DBCSENABLED
};

WinMessageBoxHook& messageBoxHook() {
    static auto* h = new WinMessageBoxHook;
    return *h;
}

// Cursors and icons: system ones keyed by id, module ones by resource.
struct CursorObject {
    uintptr_t systemId = 0;
    const WinResource* resource = nullptr;
};

struct Cursors {
    std::map<std::pair<const void*, uintptr_t>, std::unique_ptr<CursorObject>> byKey;
    HCURSOR current{};
    int showCount = 0;
};

Cursors& cursors() {
    static Cursors* c = new Cursors;
    return *c;
}

HICON loadCursorLike(HINSTANCE hInstance, LPCSTR name, LPCSTR type) {
    if (!name) return nullptr;
    auto& c = cursors();
    const WinResource* res = nullptr;
    uintptr_t systemId = 0;
    if (!hInstance) {
        if (!IS_INTRESOURCE(name)) return nullptr;
        systemId = reinterpret_cast<uintptr_t>(name);
        if (systemId < 32512 || systemId > 32650) return nullptr;
    } else {
        HRSRC r = FindResource(hInstance, name, type);
        if (!r) return nullptr;
        res = reinterpret_cast<const WinResource*>(r);
    }
    // The same resource or system id always gives the same handle, as Windows shares them.
    auto key = std::make_pair(static_cast<const void*>(res ? static_cast<const void*>(res) : type), systemId);
    auto& slot = c.byKey[key];
    if (!slot) slot = std::make_unique<CursorObject>(CursorObject{systemId, res});
    return reinterpret_cast<HICON>(slot.get());
}

}  // namespace

COLORREF GetSysColor(int index) {
    return index >= 0 && index <= COLOR_BTNHIGHLIGHT ? g_colors[index] : 0;
}

void SetSysColors(int count, const int* indexes, const COLORREF* colors) {
    if (!indexes || !colors) return;
    for (int i = 0; i < count; ++i)
        if (indexes[i] >= 0 && indexes[i] <= COLOR_BTNHIGHLIGHT) g_colors[indexes[i]] = colors[i];
    for (HWND h : win::user::TopLevelWindows()) SendMessage(h, WM_SYSCOLORCHANGE, 0, 0);
}

int GetSystemMetrics(int index) { return index >= 0 && index < SM_CMETRICS ? g_metrics[index] : 0; }

void win::user::SetScreenMetrics(int cx, int cy) {
    g_metrics[SM_CXSCREEN] = g_metrics[SM_CXFULLSCREEN] = cx;
    g_metrics[SM_CYSCREEN] = cy;
    g_metrics[SM_CYFULLSCREEN] = cy - g_metrics[SM_CYCAPTION];
}

UINT GetDoubleClickTime() { return 500; }

void WinSetMessageBoxHook(WinMessageBoxHook hook) { messageBoxHook() = std::move(hook); }

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (messageBoxHook()) return messageBoxHook()(owner, text ? text : "", caption ? caption : "Error", type);
    if (WinDisplayShown()) return win::user::MessageBoxOnScreen(owner, text ? text : "", caption ? caption : "Error", type);
    static const int kButtons[][3] = {
        {IDOK, 0, 0}, {IDOK, IDCANCEL, 0}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0},
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind > MB_RETRYCANCEL) kind = MB_OK;
    UINT def = (type & MB_DEFMASK) >> 8;
    if (def > 2 || kButtons[kind][def] == 0) def = 0;
    return kButtons[kind][def];
}

HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR name) { return loadCursorLike(hInstance, name, RT_CURSOR); }
HICON LoadIcon(HINSTANCE hInstance, LPCSTR name) { return loadCursorLike(hInstance, name, RT_ICON); }

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = cursors().current;
    cursors().current = cursor;
    return old;
}

HCURSOR GetCursor() { return cursors().current; }

int ShowCursor(BOOL show) { return show ? ++cursors().showCount : --cursors().showCount; }

BOOL DestroyCursor(HCURSOR) { return TRUE; }  // shared resource objects live for the process
BOOL DestroyIcon(HICON) { return TRUE; }

uintptr_t win::user::SystemCursorId(HCURSOR cursor) {
    for (auto& [key, obj] : cursors().byKey)
        if (reinterpret_cast<HCURSOR>(obj.get()) == cursor) return obj->systemId;
    return 0;
}

const WinResource* WinCursorResource(HCURSOR cursor) {
    for (auto& [key, obj] : cursors().byKey)
        if (reinterpret_cast<HCURSOR>(obj.get()) == cursor) return obj->resource;
    return nullptr;
}

namespace {
UINT g_resources[3] = {90, 90, 90};
}  // namespace

UINT GetFreeSystemResources(UINT type) { return type <= GFSR_USERRESOURCES ? g_resources[type] : 0; }

void WinSetFreeSystemResources(UINT system, UINT gdi, UINT user) {
    g_resources[GFSR_SYSTEMRESOURCES] = system;
    g_resources[GFSR_GDIRESOURCES] = gdi;
    g_resources[GFSR_USERRESOURCES] = user;
}

namespace {
WinHelpHook& helpHook() {
    static auto* h = new WinHelpHook;
    return *h;
}
}  // namespace

void WinSetHelpHook(WinHelpHook hook) { helpHook() = std::move(hook); }

BOOL WinHelp(HWND hwnd, LPCSTR helpFile, UINT command, DWORD data) {
    return helpHook() ? helpHook()(hwnd, helpFile, command, data) : TRUE;
}
