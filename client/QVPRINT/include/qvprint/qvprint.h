// QVPRINT.DLL: the printer choice, printer DCs and long jobs under a progress dialog.
//
// The printer is kept as two client settings: class 0 index 1 the printer driver's DEVMODE
// (dmSize + dmDriverExtra bytes, the driver version at byte 34) and class 0 index 2 a
// DEVNAMES record (the 8-byte header of offsets, then the driver, device and port names,
// each zero-terminated). A job is a PRNPROGRESS block whose callback does the work; it runs
// under the modal dialog DLG_PROGRESS, one at a time: while one runs, a second job returns
// at once and its caller works inside the running one. Routines are bound by ordinal
// (QVPRINT_* below) or name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/windows.h"

enum : WORD {
    QVPRINT_WEP = 1,
    QVPRINT_PRINTERINIT = 2,
    QVPRINT_PRINTERSETUP = 3,
    QVPRINT_PRINTERDC = 4,
    QVPRINT_GETPRINTERDESC = 5,
    QVPRINT_PROGRESSBEGIN = 6,
    QVPRINT_PROGRESSEND = 7,
    QVPRINT_UPDATESTATUSMETER = 8,
    QVPRINT_PROGRESSUPDATE = 9,
    QVPRINT_PROGRESSDLGPROC = 10,
    QVPRINT_ABORTPROC = 11,
    QVPRINT_PRINTPROC = 12,
    QVPRINT_ISPRINTABORTED = 13,
    QVPRINT_ISPROGRESSRUNNING = 14,
    QVPRINT_STARTPAGE = 15,
    QVPRINT_ENDPAGE = 16,
    QVPRINT_STARTDOC = 17,
    QVPRINT_ENDDOC = 18,
    QVPRINT_PREPAREPRINT = 19,
    QVPRINT_ENDPRINT = 20,
    QVPRINT_ISPRINTDCOPEN = 21,
};

// ---- The job block --------------------------------------------------------------------------
// Flags (wFlags).
#define PRN_METER 0x0001      // a percent meter
#define PRN_NOCANCEL 0x0002   // no Cancel button
#define PRN_COUNT 0x0004      // a count instead of the meter
#define PRN_NOSHOW 0x0008     // the dialog shows only at the first update
#define PRN_DIALOG 0x0010     // always the dialog, never a quiet job
#define PRN_WAIT 0x0020       // caption text 2420 and Cancel shown late
#define PRN_PLACE 0x0040      // placed by the owner
// wCaption bit 15: confirmation style (question icon, OK; the work starts on OK).
#define PRN_CONFIRM 0x8000

struct PRNPROGRESS;
// Returns 1 when the work is done (the dialog then closes).
using PRNCALLBACK = WORD (*)(LPARAM argument);

struct PRNPROGRESS {
    HWND hwndOwner;          // 0 = none
    HINSTANCE hInstance;     // the caller's; not read
    LPCSTR lpszDocument;     // line 104's text, or null; copied into the library's buffer
    LPCSTR lpszLine2;        // line 107's text, or null; copied likewise
    WORD wCaption;           // caption string id, PRN_CONFIRM for the confirmation style
    WORD wNumber;            // shown after the caption text when above 0 (the page number)
    WORD wAppendString;      // string id appended to line 100, 0 = none
    WORD wDocumentString;    // string id of line 104's text, 0 = use lpszDocument
    WORD wLine2String;       // string id put before line 107's text, 0 = none
    WORD wPercent;           // percent done, or the count in count mode
    WORD wFlags;             // PRN_*
    WORD wResult;            // the callback's result
    LPARAM lArgument;        // the callback's argument
    PRNCALLBACK lpfnCallback;
    HWND hDlg;               // set by the library
    WORD wStop;              // set by the library when the person stops the job
    HDC hPrinterDC;          // for PRNPRINTPROC
};
using LPPRNPROGRESS = PRNPROGRESS*;

// Dialog DLG_PROGRESS and its controls.
#define QVPRINT_DLG_PROGRESS "DLG_PROGRESS"
#define PRN_ID_LINE 100
#define PRN_ID_DOCLABEL 102
#define PRN_ID_DOCUMENT 104
#define PRN_ID_LINE2LABEL 105
#define PRN_ID_LINE2 107
#define PRN_ID_METERFRAME 108
#define PRN_ID_METER 109
#define PRN_ID_COUNTLABEL 110
#define PRN_ID_COUNT 111

// Printer names are kept in 64 bytes each; the description needs QVPRINT_DESCSIZE.
#define QVPRINT_NAMESIZE 64
#define QVPRINT_DESCSIZE 200
// The progress texts are kept in buffers of this size (longer texts are cut).
#define QVPRINT_TEXTSIZE 256

using PRNPRINTERINITPROC = WORD (*)();
using PRNPRINTERSETUPPROC = WORD (*)(HWND owner);
using PRNPRINTERDCPROC = HDC (*)(HWND owner);
using PRNGETPRINTERDESCPROC = void (*)(LPSTR out);
using PRNPROGRESSBEGINPROC = WORD (*)(LPPRNPROGRESS block);
using PRNPROGRESSENDPROC = void (*)(LPPRNPROGRESS block);
using PRNUPDATESTATUSMETERPROC = void (*)(LPPRNPROGRESS block);
using PRNPROGRESSUPDATEPROC = WORD (*)(LPPRNPROGRESS block);
using PRNABORTPROCPROC = BOOL (*)(HDC hdc, WORD code);
using PRNPRINTPROCPROC = WORD (*)(LPPRNPROGRESS block);
using PRNISPRINTABORTEDPROC = WORD (*)();
using PRNISPROGRESSRUNNINGPROC = BOOL (*)();
using QVSTARTPAGEPROC = WORD (*)(HDC hdc, LPCSTR text);
using QVENDPAGEPROC = int (*)(HDC hdc);
using QVSTARTDOCPROC = int (*)(HDC hdc, LPCSTR name);
using QVENDDOCPROC = int (*)(HDC hdc);
using QVPREPAREPRINTPROC = BOOL (*)(HWND owner);
using QVENDPRINTPROC = WORD (*)();
using QVISPRINTDCOPENPROC = HDC (*)();

// ---- The DEVNAMES record --------------------------------------------------------------------
// Bytes 0, 2, 4: offsets of the driver, device and port names; 6: DN_DEFAULTPRN; then the
// names. Encoding lays them out in that order right after the header.
namespace qvprint {
struct PrinterNames {
    std::string driver, device, port;
    WORD isDefault = 0;
};
std::vector<uint8_t> EncodeDevNames(const PrinterNames& names);
// Null when an offset lies outside the record or a name has no terminating zero in it.
std::optional<PrinterNames> DecodeDevNames(const uint8_t* record, size_t size);
// The driver version of a DEVMODE record (WORD at 34), or null when it is shorter.
std::optional<WORD> DevModeDriverVersion(const uint8_t* record, size_t size);
}  // namespace qvprint
