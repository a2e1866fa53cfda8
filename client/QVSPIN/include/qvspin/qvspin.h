// QVSPIN.DLL: the micro-scroll spin control "qvMicroScroll" with one routine per control
// message and the Dialog Editor's custom-control interface, and the composite date and time
// controls "DateCtrlClass" and "TimeCtrlClass" built on it.
//
// Handles are wider than 16 bits here: where a Win16 lParam packs the spinner's window into
// one word beside a position or a notification code (step messages, SPN_* notifications),
// the handle keeps that word and its other bits ride in bits 32-63 (WinHandleLParam); the
// position or code stays in its word. Window bytes that hold handles are pointer-sized slots.
#pragma once

#include "qvutil/qvutil.h"
#include "win/windows.h"

// The control's styles, messages and notifications (one source with the viewer's copy).
#include "microscroll.h"

enum : WORD {
    QVSPIN_WEP = 1,
    QVSPIN_FREGISTERCONTROL = 2,
    QVSPIN_MICROSCROLLWNDPROC = 3,
    QVSPIN_MSHWNDASSOCIATESET = 4,
    QVSPIN_MSHWNDASSOCIATEGET = 5,
    QVSPIN_MSDWRANGESET = 6,
    QVSPIN_MSDWRANGEGET = 7,
    QVSPIN_MSWCURRENTPOSSET = 8,
    QVSPIN_MSWCURRENTPOSGET = 9,
    QVSPIN_MSFNOPEGSCROLLSET = 10,
    QVSPIN_MSFNOPEGSCROLLGET = 11,
    QVSPIN_MSFINVERTRANGESET = 12,
    QVSPIN_MSFINVERTRANGEGET = 13,
    QVSPIN_MSCRCOLORSET = 14,
    QVSPIN_MSCRCOLORGET = 15,
    QVSPIN_HCTLINFO = 16,
    QVSPIN_WTRANSLATECTLFLAGS = 17,
    QVSPIN_FSHOWCTLSTYLEDLG = 18,
    QVSPIN_FCTLSTYLEDLGPROC = 19,
    QVSPIN_REGISTERDATE = 20,
    QVSPIN_REGISTERTIME = 21,
    QVSPIN_DATEWNDPROC = 22,
    QVSPIN_TIMEWNDPROC = 23,
    QVSPIN_DATEEDITPROC = 24,
    QVSPIN_TIMEEDITPROC = 25,
    QVSPIN_AMPMEDITPROC = 26,
};

#define QVSPIN_CLASS "qvMicroScroll"
#define QVSPIN_DATECLASS "DateCtrlClass"
#define QVSPIN_TIMECLASS "TimeCtrlClass"

// Colour indexes of SPM_CRCOLORSET / SPM_CRCOLORGET; -1 (0xFFFFFFFF) is the system colour.
#define MSCOLOR_FACE 0
#define MSCOLOR_ARROW 1
#define MSCOLOR_SHADOW 2
#define MSCOLOR_HIGHLIGHT 3
#define MSCOLOR_FRAME 4

// ---- Routines, each sending one message to the control -----------------------------------
using FREGISTERCONTROLPROC = ATOM (*)(HINSTANCE);
using MSHWNDASSOCIATESETPROC = LONG_PTR (*)(HWND, HWND);
using MSHWNDPROC = LONG_PTR (*)(HWND);
using MSDWRANGESETPROC = LONG_PTR (*)(HWND, WORD min, WORD max);
using MSWORDSETPROC = LONG_PTR (*)(HWND, WORD);
using MSBOOLSETPROC = LONG_PTR (*)(HWND, BOOL);
using MSCRCOLORSETPROC = LONG_PTR (*)(HWND, WORD index, COLORREF color);

// ---- The Dialog Editor's custom-control records ------------------------------------------
#define CTLTYPES 12
#define CTLDESCR 22
#define CTLCLASS 20
#define CTLTITLE 94
struct CTLTYPE {
    WORD wType, wWidth, wHeight;
    DWORD dwStyle;
    char szDescr[CTLDESCR];
};
struct CTLINFO {
    WORD wVersion, wCtlTypes;
    char szClass[CTLCLASS];
    char szTitle[CTLTITLE];
    char szReserved[10];
    CTLTYPE Type[CTLTYPES];
};
struct CTLSTYLE {
    WORD wX, wY, wCx, wCy, wId;
    DWORD dwStyle;
    char szClass[CTLCLASS];
    char szTitle[CTLTITLE];
};
// The Dialog Editor's conversions between an id and its text.
using LPFNSTRTOID = DWORD (*)(LPCSTR text);  // low word the id, high word nonzero when found
using LPFNIDTOSTR = WORD (*)(WORD id, LPSTR text, WORD size);

using HCTLINFOPROC = HGLOBAL (*)();
using WTRANSLATECTLFLAGSPROC = WORD (*)(DWORD style, LPSTR buffer, WORD size);
using FSHOWCTLSTYLEDLGPROC = BOOL (*)(HWND owner, HGLOBAL style, LPFNSTRTOID strToId, LPFNIDTOSTR idToStr);

// The style dialog (resource 1) and its controls.
#define MSDLG_STYLE 1
#define MSID_IDVALUE 100
#define MSID_TEXT 101
#define MSID_VERTICAL 102
#define MSID_HORIZONTAL 103
#define MSID_TEXTHASRANGE 104
#define MSID_NOPEGSCROLL 105
#define MSID_INVERTRANGE 106

// ---- Date and time controls --------------------------------------------------------------
// QVDATE (qvutil.h): byte 0 day, byte 1 month, byte 2 two-digit year. QVTIME: byte 1
// minute, byte 2 hour 0-23.
using QVTIME = DWORD;

using REGISTERCTLPROC = BOOL (*)(HINSTANCE);

// Commands: WM_COMMAND with wParam the command.
#define DTC_FOCUSFIELD 200   // lParam low word: the field id
#define DTC_GETDATE 201      // the QVDATE, 0 when invalid
#define DTC_VALIDATE 202     // 0 valid, 1 bad month, 2 bad day
#define DTC_NOTIFYPARENT 203
#define DTC_TAB 204          // lParam MAKELONG(field id, 1 backward)
#define DTC_SETDATE 205      // lParam: QVDATE*
#define DTC_ENABLE 206       // lParam low word nonzero enables
#define DTN_CHANGE 0x300     // WM_COMMAND(control id, MAKELONG(0, DTN_CHANGE)) to the parent

#define TMC_FOCUSFIELD 200
#define TMC_GETTIME 201      // the QVTIME, or -1
#define TMC_TAB 202
#define TMC_SETTIME 203      // lParam: QVTIME*

// Field ids.
#define DTID_MONTH 500
#define DTID_DAY 501
#define DTID_YEAR 502
#define DTID_SPIN 503
#define TMID_HOUR 600
#define TMID_MINUTE 601
#define TMID_AMPM 602
#define TMID_SPIN 603
