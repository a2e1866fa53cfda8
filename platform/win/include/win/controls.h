// USER's standard controls and the dialog manager of the Windows 3.x stand-in.
//
// The system classes "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "SCROLLBAR" and the
// dialog class "#32770" (WC_DIALOG) are global classes of USER, registered before the first
// window is made; GetClassInfo(nullptr, name) reads them, so a module can build its own
// dialog class on the system one. Controls paint as Windows 3.1 paints them: system
// colours, a dotted focus rectangle, the parent's WM_CTLCOLOR brush behind them.
//
// Message numbers and their parameters are Win16's (control messages from WM_USER), with
// one widening: where Win16 packs a control's handle into one word of lParam beside another
// word (WM_COMMAND notifications, WM_CTLCOLOR, WM_VKEYTOITEM, WM_CHARTOITEM, WM_PARENTNOTIFY,
// WM_HSCROLL/WM_VSCROLL from a scroll bar control), the handle keeps that word and its
// remaining bits ride in bits 32-63, so no handle is ever cut to 16 bits. Read the handle
// back with WinLParamHandle; HIWORD/LOWORD of such an lParam still give the Win16 words.
//
// Dialog templates are module resources (RT_DIALOG) whose data is a WinDialogTemplate.
// Sizes are dialog units: x * base width / 4 and y * base height / 8 pixels, the base units
// coming from the template's font (DS_SETFONT) or the system font.
//
// Modal dialogs (DialogBox*) run their own message loop. With the on-screen display off
// (headless), a dialog that has nothing left to do gets an answer instead of waiting: the
// dialog hook (WinSetDialogHook) when one is set, else the default answer (Enter, then Esc,
// then the stand-in ends it with IDCANCEL). A WM_QUIT seen by a modal loop ends the dialog
// (result 0) and is posted again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/module.h"
#include "win/types.h"
#include "win/user.h"

// ---- Handles in lParam ----------------------------------------------------------------------
// Win16 word layout with the whole handle: `handleWord` 0 puts the handle's low word in the
// low word (the other value in the high word), 1 the other way round.
inline LPARAM WinHandleLParam(HWND h, WORD other, int handleWord = 0) {
    auto v = reinterpret_cast<uintptr_t>(h);
    uintptr_t lo = handleWord ? other : (v & 0xFFFF), hi = handleWord ? (v & 0xFFFF) : other;
    return static_cast<LPARAM>(lo | (hi << 16) | (static_cast<uint64_t>(v >> 16) << 32));
}
inline HWND WinLParamHandle(LPARAM lp, int handleWord = 0) {
    auto v = static_cast<uint64_t>(lp);
    uint64_t word = handleWord ? ((v >> 16) & 0xFFFF) : (v & 0xFFFF);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(word | ((v >> 32) << 16)));
}

// ---- Messages shared by the controls and dialogs --------------------------------------------
#define WM_NEXTDLGCTL 0x0028
#define WM_DELETEITEM 0x002D
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_QUERYDRAGICON 0x0037
#define WM_COMPAREITEM 0x0039
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_UNDO 0x0304

// WM_CTLCOLOR: wParam the DC, lParam WinHandleLParam(control, type).
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// System commands the dialogs look at.
#define VK_F4 0x73

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE 0xF060
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120

// The dotted focus outline, drawn by inverting: a second call takes it away.
WIN_EXPORT void DrawFocusRect(HDC hdc, const RECT* rc);

// ---- Owner-drawn controls -------------------------------------------------------------------
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010

// Item data is pointer-sized (a caller may keep a pointer in it).
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;  // (UINT)-1 for an empty list box or combo box
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    uintptr_t itemData;
};
struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    uintptr_t itemData;
};
struct COMPAREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    HWND hwndItem;
    UINT itemID1;
    uintptr_t itemData1;
    UINT itemID2;
    uintptr_t itemData2;
};
struct DELETEITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    HWND hwndItem;
    uintptr_t itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;
using LPCOMPAREITEMSTRUCT = COMPAREITEMSTRUCT*;
using LPDELETEITEMSTRUCT = DELETEITEMSTRUCT*;

// ---- Buttons --------------------------------------------------------------------------------
#define BS_PUSHBUTTON 0x00L
#define BS_DEFPUSHBUTTON 0x01L
#define BS_CHECKBOX 0x02L
#define BS_AUTOCHECKBOX 0x03L
#define BS_RADIOBUTTON 0x04L
#define BS_3STATE 0x05L
#define BS_AUTO3STATE 0x06L
#define BS_GROUPBOX 0x07L
#define BS_USERBUTTON 0x08L
#define BS_AUTORADIOBUTTON 0x09L
#define BS_OWNERDRAW 0x0BL
#define BS_TYPEMASK 0x0FL
#define BS_LEFTTEXT 0x20L

#define BM_GETCHECK (WM_USER + 0)
#define BM_SETCHECK (WM_USER + 1)  // wParam 0 unchecked, 1 checked, 2 indeterminate
#define BM_GETSTATE (WM_USER + 2)  // check state | 0x0004 pushed | 0x0008 focus
#define BM_SETSTATE (WM_USER + 3)  // wParam: pushed
#define BM_SETSTYLE (WM_USER + 4)  // wParam: the new type; lParam: redraw

#define BN_CLICKED 0
#define BN_PAINT 1
#define BN_HILITE 2
#define BN_UNHILITE 3
#define BN_DISABLE 4
#define BN_DOUBLECLICKED 5

// ---- Edit controls --------------------------------------------------------------------------
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_OEMCONVERT 0x0400L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L

// Positions are character offsets; EM_GETSEL answers MAKELONG(start, end), EM_SETSEL takes
// lParam MAKELONG(start, end) (end 0xFFFF or beyond the text: to its end; start -1 as a
// WORD: no selection).
#define EM_GETSEL (WM_USER + 0)
#define EM_SETSEL (WM_USER + 1)
#define EM_GETRECT (WM_USER + 2)
#define EM_SETRECT (WM_USER + 3)
#define EM_SETRECTNP (WM_USER + 4)
#define EM_LINESCROLL (WM_USER + 6)  // lParam MAKELONG(lines, columns)
#define EM_GETMODIFY (WM_USER + 8)
#define EM_SETMODIFY (WM_USER + 9)
#define EM_GETLINECOUNT (WM_USER + 10)
#define EM_LINEINDEX (WM_USER + 11)
#define EM_LINELENGTH (WM_USER + 17)
#define EM_REPLACESEL (WM_USER + 18)
#define EM_GETLINE (WM_USER + 20)  // the buffer's first WORD holds its size; no terminator added
#define EM_LIMITTEXT (WM_USER + 21)  // wParam 0: the largest (65535 here)
#define EM_CANUNDO (WM_USER + 22)
#define EM_UNDO (WM_USER + 23)
#define EM_LINEFROMCHAR (WM_USER + 25)
#define EM_SETTABSTOPS (WM_USER + 27)
#define EM_SETPASSWORDCHAR (WM_USER + 28)
#define EM_EMPTYUNDOBUFFER (WM_USER + 29)
#define EM_GETFIRSTVISIBLELINE (WM_USER + 30)
#define EM_SETREADONLY (WM_USER + 31)
#define EM_GETPASSWORDCHAR (WM_USER + 34)

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_ERRSPACE 0x0500
#define EN_MAXTEXT 0x0501
#define EN_HSCROLL 0x0601
#define EN_VSCROLL 0x0602

// ---- Static controls ------------------------------------------------------------------------
#define SS_LEFT 0x00L
#define SS_CENTER 0x01L
#define SS_RIGHT 0x02L
#define SS_ICON 0x03L
#define SS_BLACKRECT 0x04L
#define SS_GRAYRECT 0x05L
#define SS_WHITERECT 0x06L
#define SS_BLACKFRAME 0x07L
#define SS_GRAYFRAME 0x08L
#define SS_WHITEFRAME 0x09L
#define SS_SIMPLE 0x0BL
#define SS_LEFTNOWORDWRAP 0x0CL
#define SS_TYPEMASK 0x0FL
#define SS_NOPREFIX 0x80L
#define STM_SETICON (WM_USER + 0)
#define STM_GETICON (WM_USER + 1)

// ---- List boxes -----------------------------------------------------------------------------
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_NOREDRAW 0x0004L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_OWNERDRAWFIXED 0x0010L
#define LBS_OWNERDRAWVARIABLE 0x0020L
#define LBS_HASSTRINGS 0x0040L
#define LBS_USETABSTOPS 0x0080L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_MULTICOLUMN 0x0200L
#define LBS_WANTKEYBOARDINPUT 0x0400L
#define LBS_EXTENDEDSEL 0x0800L
#define LBS_DISABLENOSCROLL 0x1000L
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)

// Item data is pointer-sized; strings are copied unless the box is owner-drawn without
// LBS_HASSTRINGS, when lParam is the item data.
#define LB_ADDSTRING (WM_USER + 1)
#define LB_INSERTSTRING (WM_USER + 2)
#define LB_DELETESTRING (WM_USER + 3)
#define LB_RESETCONTENT (WM_USER + 5)
#define LB_SETSEL (WM_USER + 6)  // wParam select; lParam the index (-1: all)
#define LB_SETCURSEL (WM_USER + 7)
#define LB_GETSEL (WM_USER + 8)
#define LB_GETCURSEL (WM_USER + 9)
#define LB_GETTEXT (WM_USER + 10)  // the caller's buffer holds LB_GETTEXTLEN + 1 bytes
#define LB_GETTEXTLEN (WM_USER + 11)
#define LB_GETCOUNT (WM_USER + 12)
#define LB_SELECTSTRING (WM_USER + 13)
#define LB_DIR (WM_USER + 14)
#define LB_GETTOPINDEX (WM_USER + 15)
#define LB_FINDSTRING (WM_USER + 16)
#define LB_GETSELCOUNT (WM_USER + 17)
#define LB_GETSELITEMS (WM_USER + 18)  // wParam the room; lParam an array of 16-bit indexes
#define LB_SETTABSTOPS (WM_USER + 19)
#define LB_GETHORIZONTALEXTENT (WM_USER + 20)
#define LB_SETHORIZONTALEXTENT (WM_USER + 21)
#define LB_SETCOLUMNWIDTH (WM_USER + 22)
#define LB_SETTOPINDEX (WM_USER + 24)
#define LB_GETITEMRECT (WM_USER + 25)
#define LB_GETITEMDATA (WM_USER + 26)
#define LB_SETITEMDATA (WM_USER + 27)
#define LB_SELITEMRANGE (WM_USER + 28)  // wParam select; lParam MAKELONG(first, last)
#define LB_SETCARETINDEX (WM_USER + 31)
#define LB_GETCARETINDEX (WM_USER + 32)
#define LB_SETITEMHEIGHT (WM_USER + 33)
#define LB_GETITEMHEIGHT (WM_USER + 34)
#define LB_FINDSTRINGEXACT (WM_USER + 35)

#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

// ---- Combo boxes ----------------------------------------------------------------------------
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_OWNERDRAWFIXED 0x0010L
#define CBS_OWNERDRAWVARIABLE 0x0020L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_OEMCONVERT 0x0080L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CBS_DISABLENOSCROLL 0x0800L

#define CB_GETEDITSEL (WM_USER + 0)
#define CB_LIMITTEXT (WM_USER + 1)
#define CB_SETEDITSEL (WM_USER + 2)
#define CB_ADDSTRING (WM_USER + 3)
#define CB_DELETESTRING (WM_USER + 4)
#define CB_DIR (WM_USER + 5)
#define CB_GETCOUNT (WM_USER + 6)
#define CB_GETCURSEL (WM_USER + 7)
#define CB_GETLBTEXT (WM_USER + 8)
#define CB_GETLBTEXTLEN (WM_USER + 9)
#define CB_INSERTSTRING (WM_USER + 10)
#define CB_RESETCONTENT (WM_USER + 11)
#define CB_FINDSTRING (WM_USER + 12)
#define CB_SELECTSTRING (WM_USER + 13)
#define CB_SETCURSEL (WM_USER + 14)
#define CB_SHOWDROPDOWN (WM_USER + 15)
#define CB_GETITEMDATA (WM_USER + 16)
#define CB_SETITEMDATA (WM_USER + 17)
#define CB_GETDROPPEDCONTROLRECT (WM_USER + 18)
#define CB_SETITEMHEIGHT (WM_USER + 19)
#define CB_GETITEMHEIGHT (WM_USER + 20)
#define CB_SETEXTENDEDUI (WM_USER + 21)
#define CB_GETEXTENDEDUI (WM_USER + 22)
#define CB_GETDROPPEDSTATE (WM_USER + 23)
#define CB_FINDSTRINGEXACT (WM_USER + 24)

#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// ---- Scroll bar controls --------------------------------------------------------------------
// Driven with SetScrollRange/SetScrollPos/GetScrollPos(…, SB_CTL, …); they send WM_HSCROLL or
// WM_VSCROLL to their parent with lParam WinHandleLParam(control, position, 1).
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBS_TOPALIGN 0x0002L
#define SBS_LEFTALIGN 0x0002L
#define SBS_BOTTOMALIGN 0x0004L
#define SBS_RIGHTALIGN 0x0004L
#define SBS_SIZEBOX 0x0008L

// ---- Dialogs --------------------------------------------------------------------------------
#define WC_DIALOG (MAKEINTRESOURCE(0x8002))  // "#32770"

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L

#define DM_GETDEFID (WM_USER + 0)  // MAKELONG(id, DC_HASDEFID), or 0
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// Window longs of a dialog (pointer-sized slots of the dialog's extra bytes; a module's own
// dialog class reserves DLGWINDOWEXTRA bytes).
#define DWL_MSGRESULT 0
#define DWL_DLGPROC 8
#define DWL_USER 16
#define DLGWINDOWEXTRA 32

#define MSGF_DIALOGBOX 0

using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

// One control of a dialog template. `className` is a system class name ("BUTTON", "EDIT",
// "STATIC", "LISTBOX", "COMBOBOX", "SCROLLBAR") or any registered class; `text` may be
// MAKEINTRESOURCE(n) for a static icon's resource name. WS_CHILD is implied.
struct WinDialogItem {
    LPCSTR className;
    LPCSTR text;
    UINT id;
    DWORD style;
    int x, y, cx, cy;  // dialog units
};

// A dialog template. `className` null: the system dialog class; `menu` null: none; the font
// is used when `style` has DS_SETFONT.
struct WinDialogTemplate {
    DWORD style;
    int x, y, cx, cy;  // dialog units
    LPCSTR menu;
    LPCSTR className;
    LPCSTR caption;
    int pointSize;
    LPCSTR faceName;
    const WinDialogItem* items;
    size_t itemCount;
};
using DLGTEMPLATE = WinDialogTemplate;
using LPCDLGTEMPLATE = const WinDialogTemplate*;

// Making dialogs. The Indirect forms take a template record (for DialogBoxIndirect*, a
// global block holding one). Modal forms answer the EndDialog result, -1 when the dialog
// cannot be made.
WIN_EXPORT int DialogBox(HINSTANCE hInstance, LPCSTR templateName, HWND owner, DLGPROC proc);
WIN_EXPORT int DialogBoxParam(HINSTANCE hInstance, LPCSTR templateName, HWND owner, DLGPROC proc,
                              LPARAM param);
WIN_EXPORT int DialogBoxIndirect(HINSTANCE hInstance, HGLOBAL dialogTemplate, HWND owner, DLGPROC proc);
WIN_EXPORT int DialogBoxIndirectParam(HINSTANCE hInstance, HGLOBAL dialogTemplate, HWND owner, DLGPROC proc,
                                      LPARAM param);
WIN_EXPORT HWND CreateDialog(HINSTANCE hInstance, LPCSTR templateName, HWND owner, DLGPROC proc);
WIN_EXPORT HWND CreateDialogParam(HINSTANCE hInstance, LPCSTR templateName, HWND owner, DLGPROC proc,
                                  LPARAM param);
WIN_EXPORT HWND CreateDialogIndirect(HINSTANCE hInstance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                                     DLGPROC proc);
WIN_EXPORT HWND CreateDialogIndirectParam(HINSTANCE hInstance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                                          DLGPROC proc, LPARAM param);
WIN_EXPORT void EndDialog(HWND dialog, int result);
WIN_EXPORT LRESULT DefDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT BOOL IsDialogMessage(HWND dialog, LPMSG msg);

// Controls of a dialog.
WIN_EXPORT LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
WIN_EXPORT void SetDlgItemText(HWND dialog, int id, LPCSTR text);
WIN_EXPORT int GetDlgItemText(HWND dialog, int id, LPSTR out, int size);
WIN_EXPORT void SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
WIN_EXPORT UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
WIN_EXPORT void CheckDlgButton(HWND dialog, int id, UINT check);
WIN_EXPORT void CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
WIN_EXPORT UINT IsDlgButtonChecked(HWND dialog, int id);
WIN_EXPORT HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
WIN_EXPORT HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
WIN_EXPORT void MapDialogRect(HWND dialog, LPRECT rect);
WIN_EXPORT DWORD GetDialogBaseUnits();  // MAKELONG(width, height) of the system font

// Directory lists (DOS wildcards over the real directory, names upper-cased as DOS shows
// them; directories as "[NAME]", drives as "[-x-]").
#define DDL_READWRITE 0x0000
#define DDL_READONLY 0x0001
#define DDL_HIDDEN 0x0002
#define DDL_SYSTEM 0x0004
#define DDL_DIRECTORY 0x0010
#define DDL_ARCHIVE 0x0020
#define DDL_POSTMSGS 0x2000
#define DDL_DRIVES 0x4000
#define DDL_EXCLUSIVE 0x8000
// `pathSpec` (at most 260 bytes, updated to the bare pattern) is a directory with a pattern;
// the static `pathId` gets the directory. FALSE when the directory does not exist.
WIN_EXPORT int DlgDirList(HWND dialog, LPSTR pathSpec, int listId, int pathId, UINT fileType);
WIN_EXPORT int DlgDirListComboBox(HWND dialog, LPSTR pathSpec, int comboId, int pathId, UINT fileType);
// The selection of the list without brackets (a directory gets a trailing '\'); TRUE for a
// directory or drive. `out` holds at most `size` bytes (128 when size is 0).
WIN_EXPORT BOOL DlgDirSelect(HWND dialog, LPSTR out, int listId);
WIN_EXPORT BOOL DlgDirSelectEx(HWND dialog, LPSTR out, int size, int listId);
WIN_EXPORT BOOL DlgDirSelectComboBox(HWND dialog, LPSTR out, int comboId);

// ---- Answering dialogs (tests and headless hosts) -------------------------------------------
// Called once for each modal dialog after WM_INITDIALOG, with the dialog shown and its
// focus set; it acts on the real dialog, usually with the Win* input helpers below, whose
// input goes through the dialog's own message loop. What it leaves open gets the default
// answer. `templateName` is the name the dialog was made from (null for a template record).
using WinDialogHook = std::function<void(HWND dialog, LPCSTR templateName)>;
WIN_EXPORT void WinSetDialogHook(WinDialogHook hook);

// Input as a person gives it (posted, so the modal loop and IsDialogMessage see it).
WIN_EXPORT void WinDlgClick(HWND dialog, int id);              // a click in the middle of the control
WIN_EXPORT void WinDlgType(HWND dialog, int id, LPCSTR text);  // focus to the control, then the characters
WIN_EXPORT void WinDlgKey(UINT vk);                            // key down and up to the focus
WIN_EXPORT void WinDlgAltKey(char mnemonic);                   // Alt + letter

// Steps of a scripted answer, run in order.
enum WinDialogAction {
    WDA_SETTEXT,  // SetDlgItemText(id, text)
    WDA_TYPE,     // WinDlgType(id, text)
    WDA_CLICK,    // WinDlgClick(id)
    WDA_CHECK,    // CheckDlgButton(id, value) with the BN_CLICKED a click would send
    WDA_SELECT,   // list or combo box id: select item `value` (or the string `text`), notify
    WDA_KEY,      // WinDlgKey(value)
    WDA_END,      // EndDialog(value)
};
struct WinDialogStep {
    WinDialogAction action;
    int id;
    LPCSTR text;
    int value;
};
WIN_EXPORT void WinRunDialogSteps(HWND dialog, const std::vector<WinDialogStep>& steps);
// A hook that answers the n-th modal dialog with the n-th list of steps (further dialogs get
// the default answer).
WIN_EXPORT WinDialogHook WinDialogScript(std::vector<std::vector<WinDialogStep>> perDialog);
