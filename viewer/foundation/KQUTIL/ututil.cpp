// Window, cursor, help and font services shared by the view window, dialogs and engines.
#include <cstring>

#include "kq/kqutil.h"
#include "win/windows.h"

#ifndef PROOF_QUALITY
#define PROOF_QUALITY 2
#endif

namespace {

bool g_helpSet = false;
HWND g_helpWindow = nullptr;
char g_helpFile[260];

BOOL enableTop(HWND hwnd, LPARAM enable) {
    // Child windows are skipped because they follow their top-level window; returning TRUE keeps
    // the enumeration going.
    if (!(GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD)) EnableWindow(hwnd, BOOL(enable));
    return TRUE;
}

WORD g_fontUses = 0;
UTSTANDARDFONT g_font{};

}  // namespace

extern "C" {

HCURSOR UTSETCURSOR(WORD kind) { return SetCursor(LoadCursor(nullptr, kind == 2 ? IDC_WAIT : IDC_ARROW)); }

void UTSETHELPINFO(LPSTR helpFile, HWND window) {
    // Once a non-null window is held, later calls change nothing; a registration with a null
    // window can still be replaced.
    if (g_helpSet && g_helpWindow) return;
    g_helpSet = true;
    g_helpWindow = window;
    std::strncpy(g_helpFile, helpFile ? helpFile : "", sizeof g_helpFile - 1);
}

void UTHELP(DWORD context) {
    if (!g_helpSet) return;
    // Dropping a destroyed window also lets UTSETHELPINFO accept a new one.
    if (g_helpWindow && !IsWindow(g_helpWindow)) g_helpWindow = nullptr;  // remembered so
    WinHelp(g_helpWindow, g_helpFile, HELP_CONTEXT, context);
}

HWND UTGETTOPPARENT(HWND hwnd) {
    for (int guard = 0; guard < 256; ++guard) {
        HWND parent = GetParent(hwnd);
        // GetParent answers the owner for a popup, so the WS_CHILD test stops at a dialog instead
        // of climbing to its owner.
        if (!parent || !(GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD)) return hwnd;
        hwnd = parent;
    }
    return hwnd;
}

BOOL UTENABLETOPS(BOOL enable) { return EnumTaskWindows(GetCurrentTask(), enableTop, enable); }

WORD UTISDEVICEMONO(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) == 1 ? 1 : 0; }

void UTGETSTANDARDFONT(HWND hwnd, LPVOID out) {
    if (g_fontUses == 0) {
        HDC dc = GetDC(hwnd);
        // Eight points in pixels: at 96 dpi, 8 * 96 / 72 rounds to 11. CreateFont gets it negated,
        // which asks for character height rather than cell height.
        int height = MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
        const char* face = LOBYTE(LOWORD(GetVersion())) == 3 && HIBYTE(LOWORD(GetVersion())) == 0 ? "Helv"
                                                                                                  : "MS Sans Serif";
        for (int weight : {400, 700}) {
            HFONT f = CreateFont(-height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, face);
            (weight == 400 ? g_font.normal : g_font.bold) = f;
        }
        HGDIOBJ old = SelectObject(dc, g_font.normal);
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        // The old font goes back before the DC is released, so the shared font is not left
        // selected in it.
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        g_font.height = WORD(tm.tmHeight);
        g_font.maxWidth = WORD(tm.tmMaxCharWidth);
        g_font.aveWidth = WORD(tm.tmAveCharWidth);
    }
    // Callers get copies of the same two handles, valid until the last matching
    // UTRELEASESTANDARDFONT.
    ++g_fontUses;
    std::memcpy(out, &g_font, sizeof g_font);
}

void UTRELEASESTANDARDFONT() {
    // An unmatched release returns before the count can wrap below zero; otherwise only the
    // release that reaches zero deletes the fonts.
    if (g_fontUses == 0 || --g_fontUses) return;
    DeleteObject(g_font.normal);
    DeleteObject(g_font.bold);
    g_font = {};
}

}  // extern "C"
