// KQLOCAL: every text a user reads (string table), the context menus of the view window,
// the meaning of their commands, and twips shown in the user's unit.
//
// A LOID names a localized thing: low word its id, high word its kind bits.
#pragma once

#include "kq/kqexport.h"
#include "kq/vwopt.h"
#include "kq/vwprint.h"
#include "win/types.h"

// ---- LOID kinds ----------------------------------------------------------------------
constexpr WORD LOID_STRING = 1;
constexpr WORD LOID_LISTFILE = 2;  // with LOID_STRING: a list file in the user directory
constexpr WORD LOID_OPTION = 5;    // an option id of the view window
constexpr WORD LOID_DIALOG = 8;
constexpr WORD LOID_COMMAND = 16;

constexpr DWORD MAKELOID(WORD id, WORD kind) { return DWORD(id) | DWORD(kind) << 16; }

// ---- Results -------------------------------------------------------------------------
constexpr WORD LORET_OK = 0;
constexpr WORD LORET_MISSING = 1;    // id not in the table; the fallback text was copied
constexpr WORD LORET_NOTMINE = 2;    // another kind, or an unknown id or display class
constexpr WORD LORET_FAILED = 3;     // a menu or dialog could not be made
constexpr WORD LORET_CANCELLED = 4;
constexpr WORD LORET_DIALOG = 5;     // the caller opens the dialog whose LOID was returned
constexpr WORD LORET_COMMAND = 6;    // the caller carries out the command returned

// ---- Commands and dialogs named by menu items ----------------------------------------
constexpr WORD LOCMD_COPY = 15100;
constexpr WORD LOCMD_PRINT = 15101;
constexpr WORD LODLG_PRINTOPTIONS = 15002;
constexpr WORD LODLG_DISPLAYOPTIONS = 15005;
constexpr WORD LODLG_CLIPBOARDOPTIONS = 15010;

constexpr WORD LODLG_PRINTING = 15001;
constexpr WORD LODLG_PRINT = 15003;
constexpr WORD LODLG_FONT = 15004;
constexpr WORD LODLG_DISPLAYMORE = 15006;
constexpr WORD LODLG_PRINTMORE = 15007;
constexpr WORD LODLG_PRINTSETUP = 15008;
constexpr WORD LODLG_FIND = 15009;
constexpr WORD LODLG_CLIPBOARDMORE = 15011;
constexpr WORD LODLG_FILTERLIST = 15012;

// Messages of the printing dialog.
constexpr UINT LOM_QUERYCANCEL = 2304;  // lParam WORD*: 1 once cancelled
constexpr UINT LOM_SETPAGE = 2305;      // lParam low word the page

struct PRINTDLG;
struct LOPRINTPARAM {
    PRINTDLG* printDlg;
    VWPRINTINFO* printInfo;
    LPVOID context;
    VWCALCPRINTERINFOPROC recalc;
};
struct LOFONTPARAM {
    HDC printer;      // null: screen fonts only
    struct VWFONTSPEC* spec;
    LPVOID context;
    WORD styleAllowed;
};
struct LOPRINTINGPARAM {
    char file[256];
    char device[128];
    char port[128];
};

// ---- Strings used by other libraries --------------------------------------------------
constexpr WORD LOSTR_FALLBACK = 0;  // "xxxTQMxxx"
constexpr WORD LOSTR_INIFILE = 110;
constexpr WORD LOSTR_INISECTION = 111;
constexpr WORD LOSTR_USERDIR = 112;
constexpr WORD LOSTR_OPTIONFILE = 115;
constexpr WORD LOSTR_FILTERLIST = 10000;  // list file of the filter list
constexpr WORD LOSTR_ENGINELIST = 10001;  // list file of the engine list

// The view window's error display: a title and a message, each a string of its own.
constexpr WORD LOSTR_NOERROR = 16;           // "No Error": nothing to report
constexpr WORD LOSTR_ERROR = 17;             // "Error"
constexpr WORD LOSTR_EMPTY = 18;             // "Empty"
constexpr WORD LOSTR_PROTECTED = 19;         // "Protected"
constexpr WORD LOSTR_SORRY = 20;             // "Sorry"
constexpr WORD LOSTR_UHOH = 21;              // "Uh-Oh": a bail-out
constexpr WORD LOSTR_WHOOPS = 22;            // "Whoops": a processor fault
constexpr WORD LOSTR_NOMEMORY = 32;          // out of memory
constexpr WORD LOSTR_CANNOTVIEW = 33;        // the filter gave up on the file
constexpr WORD LOSTR_CANNOTOPEN = 34;        // the file cannot be opened
constexpr WORD LOSTR_NODLLS = 35;            // a library it needs is missing
constexpr WORD LOSTR_BADFILE = 36;           // a damaged file
constexpr WORD LOSTR_PASSWORD = 37;          // password protected or encrypted
constexpr WORD LOSTR_EXTRAFILES = 38;        // files it needs beside it are missing
constexpr WORD LOSTR_UNKNOWNERROR = 39;
constexpr WORD LOSTR_NODATA = 40;            // the file holds no data
constexpr WORD LOSTR_NOSECTIONDATA = 41;     // the section holds no data
constexpr WORD LOSTR_NOFILTER = 42;          // no filter for the format
constexpr WORD LOSTR_TEMPFULL = 43;          // the temporary directory cannot be written
constexpr WORD LOSTR_FILECHANGED = 44;       // the viewed file changed or went
constexpr WORD LOSTR_FAULTGP = 45;           // "Unable to view this file (GP)"
constexpr WORD LOSTR_FAULTDZ = 46;           // "Unable to view this file (DZ)"
constexpr WORD LOSTR_VERSION = 47;           // a version of the format not supported
constexpr WORD LOSTR_FAULTEX = 48;           // "Unable to view this file (EX)"
constexpr WORD LOSTR_NOENGINE = 49;          // no display engine for the section
constexpr WORD LOSTR_UNKNOWNNOTVIEWED = 50;  // a file of unknown type, not viewed by choice
constexpr WORD LOSTR_FAULTTO = 51;           // "Unable to view this file (TO)"

extern "C" {
// Option callbacks: (option context, MAKELOID(option id, LOID_OPTION), flags 0, value).
using LOOPTIONPROC = WORD (*)(LPVOID context, DWORD option, DWORD flags, LPVOID value);
}

struct LOCALLBACKS {
    LOOPTIONPROC getOption;
    LOOPTIONPROC setOption;
};

extern "C" {

KQ_EXPORT WORD LOINIT(LOCALLBACKS* callbacks);
KQ_EXPORT WORD LODEINIT();
KQ_EXPORT WORD LOGETSTRING(DWORD loid, LPSTR buffer, DWORD size, DWORD reserved);
KQ_EXPORT WORD LOGETMENU(DWORD displayClass, HMENU* out, LPVOID context, DWORD reserved, WORD base);
KQ_EXPORT WORD LOADDOPTIONSTOMENU(HMENU menu, LPVOID context, DWORD reserved, WORD base);
KQ_EXPORT WORD LODOMENUITEM(DWORD command, LPVOID context, DWORD* out, WORD base);
KQ_EXPORT WORD LOFIXUPMENU(DWORD option, HMENU menu, LPVOID context, WORD base);

KQ_EXPORT WORD LODODIALOG(DWORD dialog, HWND parent, LPVOID parameter);
KQ_EXPORT WORD LOCREATEDIALOG(DWORD dialog, HWND parent, LPVOID parameter, HWND* out);
// Dialog procedures and the hooks of the system dialogs.
KQ_EXPORT BOOL LOPRINTABORTDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LOPRINTOPTIONSDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LOPRINTMOREDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LODISPLAYOPTIONSDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LODISPLAYMOREDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LOCLIPBOARDOPTIONSDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LOCLIPBOARDMOREDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT BOOL LOSEARCHDIALOG(HWND, UINT, WPARAM, LPARAM);
// lParam of WM_INITDIALOG: the filter list handle (HGLOBAL*). Write puts the list in the file
// the setting FILTERLIST of the viewer's section names ("C:\FILTER.LST" by default).
KQ_EXPORT BOOL LOFILTERLISTDIALOG(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT UINT LOPRINTDLGHOOKPROC(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT UINT LOPRINTSETUPDLGHOOKPROC(HWND, UINT, WPARAM, LPARAM);
KQ_EXPORT UINT LOSELECTFONTDLGHOOKPROC(HWND, UINT, WPARAM, LPARAM);

// Twips in the user's unit ("1.00in", "1.0cm"); `inches` from bit 0 of VWOPT_MEASURE.
KQ_EXPORT void LOFORMATTWIPS(DWORD twips, WORD inches, LPSTR out);

}  // extern "C"
