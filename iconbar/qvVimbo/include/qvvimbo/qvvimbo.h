// QVVIMBO.DLL: the icon bar's interface to its host.
//
// The host never calls a routine of the library. It creates one window of the class
// "qvManager01" per host window, drives it with the ICB_ messages below and hears back
// through the notification routine of the ICONBAR_HOST record it hands over with
// ICB_SETHOST. Bars, icons, sets and the catalogue belong to the library.
//
// Handles and pointers are pointer-sized: the host's memory blocks are HANDLEs, every
// notification parameter is an LPARAM, and a bar handle carries the bar id in its low
// word and the manager window above it (ICONBAR_BARHANDLE).
#pragma once

#include "win/windows.h"

// ---- Messages to the manager window (wParam, lParam as described per message) ----------------
#define ICB_SETHOST (WM_USER + 1)
#define ICB_REDRAWBAR (WM_USER + 2)
#define ICB_SHOWBAR (WM_USER + 3)
#define ICB_HIDEBAR (WM_USER + 4)
#define ICB_MOVEBAR (WM_USER + 5)
#define ICB_SETPOSITION (WM_USER + 6)
#define ICB_LOADLIBRARY (WM_USER + 7)
#define ICB_REPLACEDOCKED (WM_USER + 8)
#define ICB_SETSETDIR (WM_USER + 9)
#define ICB_SELECTSETFILE (WM_USER + 10)
#define ICB_LOADSET (WM_USER + 11)
#define ICB_CONFIGURE (WM_USER + 12)
#define ICB_GETICONSTATE (WM_USER + 13)
#define ICB_GETICONID (WM_USER + 14)
#define ICB_SETBITMAPDIR (WM_USER + 15)
#define ICB_FINDICON (WM_USER + 16)
#define ICB_FINDUSERICON (WM_USER + 17)
#define ICB_REPLACEICON (WM_USER + 18)
#define ICB_REPLACEUSERICON (WM_USER + 19)
#define ICB_FIRSTSET (WM_USER + 20)
#define ICB_NEXTSET (WM_USER + 21)
#define ICB_GETSETNAME (WM_USER + 22)
#define ICB_SELECTSETNAME (WM_USER + 23)
#define ICB_SETLATCHING (WM_USER + 24)
#define ICB_FIRSTICON (WM_USER + 25)
#define ICB_NEXTICON (WM_USER + 26)
#define ICB_CLEARLATCHING (WM_USER + 27)
#define ICB_SETBARSPACING (WM_USER + 28)
#define ICB_SETBARLINES (WM_USER + 29)
#define ICB_CREATEBAR (WM_USER + 30)
#define ICB_INSERTICON (WM_USER + 31)
#define ICB_RESETBAR (WM_USER + 32)
#define ICB_SIZEBAR (WM_USER + 33)
#define ICB_SELECTBARICON (WM_USER + 34)
#define ICB_GETCOMMAND (WM_USER + 35)
#define ICB_GETICONTEXT (WM_USER + 36)
#define ICB_SETCOMMAND (WM_USER + 37)
#define ICB_SETICONTEXT (WM_USER + 38)
#define ICB_LOADCATALOGUE (WM_USER + 39)
#define ICB_GETBITMAPFILE (WM_USER + 40)
#define ICB_GETBARSTATE (WM_USER + 41)
#define ICB_GETBARRECT (WM_USER + 42)
#define ICB_GETPOSITION (WM_USER + 43)
#define ICB_ENABLEBAR (WM_USER + 44)
#define ICB_DISABLEBAR (WM_USER + 45)
#define ICB_DESTROYBAR (WM_USER + 46)
#define ICB_NOGRIP (WM_USER + 47)
#define ICB_GRIP (WM_USER + 48)
#define ICB_FIXEDSIZE (WM_USER + 49)
#define ICB_SIZABLE (WM_USER + 50)
#define ICB_NOAUTOSAVE (WM_USER + 51)
#define ICB_AUTOSAVE (WM_USER + 52)
#define ICB_SELECTBARSET (WM_USER + 53)
#define ICB_SETBITMAP (WM_USER + 55)
#define ICB_ISICONVALID (WM_USER + 56)
#define ICB_NEWUSERICON (WM_USER + 57)
#define ICB_SETBITMAPFILE (WM_USER + 58)
#define ICB_GETSELECTED (WM_USER + 59)
#define ICB_SELECTBARUSERICON (WM_USER + 60)
#define ICB_DELETEICON (WM_USER + 61)
#define ICB_GETBARFLOATRECT (WM_USER + 62)
#define ICB_GETLIBRARY (WM_USER + 63)
#define ICB_GETICONSIZE (WM_USER + 64)
#define ICB_NEWICON (WM_USER + 65)

// ---- Notification codes ----------------------------------------------------------------------
#define ICBN_PRESS 1
#define ICBN_CLICK 2
#define ICBN_ICONHELP 3        // param2: the icon's 121-byte description
#define ICBN_BARCHANGED 4
#define ICBN_GETDOCKRECT 5     // param2: RECT* the host fills (host client coordinates)
#define ICBN_RIGHTUP 6
#define ICBN_LATCHED 7
#define ICBN_UNLATCHED 8
#define ICBN_GETICONSIZE 9     // result low word: the icon size code
#define ICBN_SETICONSIZE 10    // param1: the new icon size code
#define ICBN_DONE 12
#define ICBN_DESELECT 13
#define ICBN_SELECT 14
#define ICBN_DESTROY 15
#define ICBN_GETBARRECT 16     // param1: WORD[4] stored rectangle to fill
#define ICBN_GETBARPOS 17      // result low byte: position code
#define ICBN_GETSTOREDSIZE 18
#define ICBN_HITTEST 19        // param1: default result, param2: ICONBAR_HITTEST*
#define ICBN_SHOWSTATE 20
#define ICBN_GETCELLSIZE 24    // result: cell width in the high word, height in the low word

// ---- Position codes --------------------------------------------------------------------------
#define ICBP_LEFT 1
#define ICBP_TOP 2
#define ICBP_RIGHT 3
#define ICBP_BOTTOM 4
#define ICBP_FLOATING 5

// ---- The host record (ICB_SETHOST copies it whole) -------------------------------------------
using ICONBAR_ALLOCPROC = HANDLE (*)(LONG size);
using ICONBAR_LOCKPROC = void* (*)(HANDLE block);
using ICONBAR_UNLOCKPROC = void (*)(HANDLE block);
using ICONBAR_FREEPROC = void (*)(HANDLE block);
using ICONBAR_UNUSEDPROC = void (*)();
using ICONBAR_NOTIFYPROC = LRESULT (*)(HWND hostWindow, HWND managerWindow, LPARAM barHandle, WORD code,
                                       LPARAM param1, LPARAM param2);
struct ICONBAR_HOST {
    ICONBAR_ALLOCPROC alloc;    // a block per bar; the old set file buffer
    ICONBAR_UNUSEDPROC unused1;
    ICONBAR_LOCKPROC lock;
    ICONBAR_UNLOCKPROC unlock;
    ICONBAR_UNUSEDPROC unused2;
    ICONBAR_FREEPROC free;
    ICONBAR_NOTIFYPROC notify;  // every notification; null answers 0
};

// A bar handle: the bar id in the low word, the manager window above it.
inline LPARAM ICONBAR_BARHANDLE(WORD id, HWND manager) {
    return static_cast<LPARAM>((reinterpret_cast<uintptr_t>(manager) << 16) | id);
}
inline WORD ICONBAR_BARID(LPARAM barHandle) { return LOWORD(static_cast<uintptr_t>(barHandle)); }
inline HWND ICONBAR_BARWINDOW(LPARAM barHandle) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(barHandle) >> 16);
}

// {command id, library handle} of ICB_SELECTBARICON and ICB_NEWICON; library 0 = current.
struct ICONBAR_ICONREF {
    WORD commandId;
    HINSTANCE library;
};

// What ICBN_HITTEST points at: the pointer (screen), the message's wParam and the bar window.
struct ICONBAR_HITTEST {
    WORD x;
    WORD y;
    WORD wParam;
    HWND bar;
};
