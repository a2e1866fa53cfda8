// QVVELK.DLL: the component viewer host. A window of class "ViewVelkWndClass" shows one
// instance of the component framework (QVTAVLO.DLL, loaded at run time from this library's
// directory, else from the module search path, and bound by name) at one of five zoom steps,
// paints, prints through QVPRINT, copies to the clipboard, saves the viewed file elsewhere
// and lets the user choose the viewing component in the Viewing Options dialog. All viewer
// windows share one component session, made by the first one.
//
// Window long 0 (pointer-sized) holds the viewer block; each instance's host extra bytes
// hold a pointer to it (session property 2 is a pointer's size).
#pragma once

#include "win/windows.h"

enum : WORD {
    QVVELK_WEP = 1,
    QVVELK_VELKREGISTERCLASS = 2,
    QVVELK_VELKCLEANUP = 3,
    QVVELK_VELKCALLBACK = 4,
    QVVELK_VELKWNDPROC = 5,
    QVVELK_PRINTVELK = 6,
    QVVELK_VELKDISPATCH = 7,
    QVVELK_VELKABORT = 8,
    QVVELK_FILTERLISTDLGPROC = 9,
    QVVELK_VELKOPENFILE = 11,
    QVVELK_VELKSAVETOFILE = 13,
    QVVELK_VELKTOCLIPBOARD = 14,
    QVVELK_VELKPRINT = 16,
    QVVELK_VELKSETNOTIFYWINDOW = 17,
    QVVELK_VELKISVALIDVELK = 18,
    QVVELK_VELKGETTMPSESSION = 22,
    QVVELK_VELKISVELKFILE = 23,
    QVVELK_VELKDIRTY = 25,
};

#define QVVELK_CLASS "ViewVelkWndClass"

// Private messages of the window class.
#define VVM_CLOSEINSTANCE 1025  // close the instance and delete the viewed file
#define VVM_QUERYDIRTY 1032     // 1 when VELKDIRTY is true
#define VVM_SETCHANGED 1033     // the changed flag becomes wParam
#define VVM_PROBE 1124          // 175 when the window has a session and an instance
#define VVM_PROBEANSWER 175
// Sent to the client's main window, wParam the viewer window.
#define QVM_DISABLECLIENT 2560
#define QVM_ENABLECLIENT 2561

// Strings.
#define VELKSTR_TITLE 1001
#define VELKSTR_STILLRUNNING 1002
#define VELKSTR_NOSAVE 1003
#define VELKSTR_LOWMEMORY 1004
#define VELKSTR_OLE 1005
#define VELKSTR_VIEWER 1006

// The Viewing Options dialog and its controls.
#define VELK_FILTERLIST "VELK_FILTERLIST"
#define VELKID_LIST 301
#define VELKID_INFO 302
#define VELKID_TEXTVIEWER 303

// Settings file beside the library, its sections and values.
#define VELK_SETTINGS "qvFilter.ini"

// The framework's routines bound by name, in binding order.
constexpr int kVelkBoundNames = 83;
extern const char* const kVelkNames[kVelkBoundNames];

using VELKREGISTERCLASSPROC = BOOL (*)(HINSTANCE);
using VELKCLEANUPPROC = void (*)();
using VELKOPENFILEPROC = WORD (*)(WORD printFlag, LPCSTR path, HWND viewer);
// VELKSAVETOFILE: `path` holds QVUTIL_MAXPATH bytes; empty, it receives the viewed path.
using VIEWERSAVETOFILEPROC = WORD (*)(HWND viewer, LPSTR path);
using VELKTOCLIPBOARDPROC = WORD (*)(HWND viewer);
using VELKPRINTPROC = WORD (*)(HWND viewer, HDC printer);
using VELKSETNOTIFYWINDOWPROC = WORD (*)(HWND viewer, HWND notify, LPCSTR title);
using VELKISVALIDVELKPROC = BOOL (*)(HWND);
using VELKGETTMPSESSIONPROC = HWND (*)(HWND parent);
using VELKISVELKFILEPROC = BOOL (*)(LPCSTR path);
using VELKDIRTYPROC = BOOL (*)(HWND viewer);
using VELKDISPATCHPROC = LRESULT (*)(WORD, WORD);

// ---- Host state (by name only: "QVVELKHOSTSTATE") ------------------------------------------
// What a host or test may read of a viewer window.
struct QVVELKSTATE {
    WORD zoom;
    int contentWidth, contentHeight;  // device units
    int originX, originY;
    int vertPos, horzPos;
    int horzMax, vertMax;
    WORD ole, embedding, verb, changed, open, printFlag, clientDisabled, warned;
    char fileFormat[81];
    char oleClass[81];
    char path[510];
    void* instance;                   // the component instance, or null
    void* session;
};
using QVVELKHOSTSTATEPROC = BOOL (*)(HWND viewer, QVVELKSTATE* out);
