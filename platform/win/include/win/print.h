// Printing in the Windows 3.x stand-in: printer device contexts, print jobs, escapes and
// the printer drivers' DEVMODE interface.
//
// Printers are settings: the profile PRINTERS.INI in the Windows directory lists them in
// its [Printers] section as "device=driver,port" (a "Default" key names the default) and
// describes each in a section named after the device:
//
//     [Printers]
//     Default=PostScript Printer
//     PostScript Printer=PSCRIPT,LPT1:
//     [PostScript Printer]
//     Resolution=300          ; dots per inch, both ways (ResolutionY for a different y)
//     PageWidth=2550          ; physical page, device pixels (portrait)
//     PageHeight=3300
//     OffsetX=75              ; printable area's top left on the physical page
//     OffsetY=75
//     PrintableWidth=2400     ; HORZRES and VERTRES
//     PrintableHeight=3150
//     Technology=PostScript   ; GETTECHNOLOGY's answer
//     RasterCaps=10909        ; RASTERCAPS (decimal); RC_BANDING makes NEXTBAND band the page
//     BandHeight=800          ; rows of a band when banding
//     TextCaps=0              ; TEXTCAPS
//     NumColors=2             ; NUMCOLORS
//     Fonts=Courier,Helvetica ; device fonts, each a face the printer holds
//     DriverVersion=768       ; DEVMODE dmDriverVersion (offset 34) the stand-in driver gives
//     Output=PDF              ; PDF (one page per page) or PNG (one picture per page)
//     File=/path/job.pdf      ; where a job goes when StartDoc names no output
//
// A device missing from [Printers] is looked for in WIN.INI's [devices] ("device=driver,
// port"), as Windows lists printers; the default printer is WIN.INI's [windows] device=
// ("device,driver,port") when set, else the Default key.
// Without the profile, or for keys it lacks, two built-in printers answer: "PostScript
// Printer" (PSCRIPT, 300 dpi Letter, PostScript, RC_BITMAP64, no banding) and "Raster
// Printer" (HPPCL, 150 dpi Letter, PCL, banding, no RC_BITMAP64).
//
// A printer DC draws on an image of the printable area at the printer's resolution with the
// same pixel model as every raster DC; each finished page goes to a PDF page of the
// physical page size at that position (or to a PNG picture of the printable area). A job
// is written to a temporary file beside its output and renamed into place by EndDoc: an
// aborted or failed job leaves no file. The abort procedure is called at every page end
// and between bands.
//
// CreateDC(driver, device, port, devmode) needs the driver module driver.DRV, found by
// bare name through the module search; a driver or device name with a directory or ".."
// is refused. The DEVMODE's orientation and print quality (resolution) apply.
#pragma once

#include "win/fonts.h"

// ---------------------------------------------------------------- DEVMODE, driver entries
#define CCHDEVICENAME 32
#define DM_SPECVERSION 0x30A
// DEVMODE as Windows 3.1 lays it out (68 bytes, packed); dmDriverExtra bytes may follow.
#pragma pack(push, 1)
struct DEVMODE {
    char dmDeviceName[CCHDEVICENAME];  // 0
    WORD dmSpecVersion;                // 32
    WORD dmDriverVersion;              // 34
    WORD dmSize;                       // 36: bytes of the public part
    WORD dmDriverExtra;                // 38
    DWORD dmFields;                    // 40
    SHORT dmOrientation;               // 44
    SHORT dmPaperSize;                 // 46
    SHORT dmPaperLength;               // 48: tenths of a millimetre
    SHORT dmPaperWidth;                // 50
    SHORT dmScale;                     // 52
    SHORT dmCopies;                    // 54
    SHORT dmDefaultSource;             // 56
    SHORT dmPrintQuality;              // 58: > 0 dots per inch
    SHORT dmColor;                     // 60
    SHORT dmDuplex;                    // 62
    SHORT dmYResolution;               // 64
    SHORT dmTTOption;                  // 66
};
#pragma pack(pop)
static_assert(sizeof(DEVMODE) == 68, "DEVMODE is 68 bytes");
using LPDEVMODE = DEVMODE*;

#define DM_ORIENTATION 0x0000001L
#define DM_PAPERSIZE 0x0000002L
#define DM_PAPERLENGTH 0x0000004L
#define DM_PAPERWIDTH 0x0000008L
#define DM_SCALE 0x0000010L
#define DM_COPIES 0x0000100L
#define DM_DEFAULTSOURCE 0x0000200L
#define DM_PRINTQUALITY 0x0000400L
#define DM_COLOR 0x0000800L
#define DM_DUPLEX 0x0001000L
#define DM_YRESOLUTION 0x0002000L
#define DM_TTOPTION 0x0004000L
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2
#define DMPAPER_LETTER 1
#define DMPAPER_A4 9
#define DMCOLOR_MONOCHROME 1
#define DMCOLOR_COLOR 2

// ExtDeviceMode modes: 0 asks for the size of the driver's DEVMODE.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_IN_BUFFER DM_MODIFY
#define DM_IN_PROMPT DM_PROMPT
#define DM_OUT_BUFFER DM_COPY
#define DM_OUT_DEFAULT DM_UPDATE

// DeviceCapabilities indexes.
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_ORIENTATION 17

// The entries a driver exports by name ("ExtDeviceMode", "DeviceCapabilities").
using LPFNDEVMODE = int (*)(HWND owner, HINSTANCE driver, LPDEVMODE out, LPSTR device, LPSTR port, LPDEVMODE in,
                            LPSTR profile, WORD mode);
using LPFNDEVCAPS = DWORD (*)(LPSTR device, LPSTR port, WORD index, LPSTR output, LPDEVMODE devmode);

// ---------------------------------------------------------------- jobs
struct DOCINFO {
    int cbSize;
    LPCSTR lpszDocName;
    LPCSTR lpszOutput;  // null: the printer's File setting, else a file in the temp directory
};
using LPDOCINFO = DOCINFO*;
using ABORTPROC = BOOL (*)(HDC hdc, int error);

// Job results below zero.
#define SP_ERROR (-1)
#define SP_APPABORT (-2)
#define SP_USERABORT (-3)
#define SP_OUTOFDISK (-4)
#define SP_OUTOFMEMORY (-5)

WIN_EXPORT int StartDoc(HDC hdc, const DOCINFO* info);  // the job number (> 0) or SP_ERROR
WIN_EXPORT int EndDoc(HDC hdc);
WIN_EXPORT int AbortDoc(HDC hdc);
WIN_EXPORT int StartPage(HDC hdc);
WIN_EXPORT int EndPage(HDC hdc);
WIN_EXPORT int SetAbortProc(HDC hdc, ABORTPROC proc);

// ---------------------------------------------------------------- escapes
#define NEWFRAME 1
#define ABORTDOC 2
#define NEXTBAND 3
#define SETCOLORTABLE 4
#define GETCOLORTABLE 5
#define FLUSHOUTPUT 6
#define DRAFTMODE 7
#define QUERYESCSUPPORT 8
#define SETABORTPROC 9
#define STARTDOC 10
#define ENDDOC 11
#define GETPHYSPAGESIZE 12
#define GETPRINTINGOFFSET 13
#define GETSCALINGFACTOR 14
#define SETCOPYCOUNT 17
#define GETTECHNOLOGY 20
#define DRAWPATTERNRECT 25
#define ENABLEPAIRKERNING 769
#define GETPAIRKERNTABLE 770

// DRAWPATTERNRECT's input: a rule or shade in device units (native POINTs).
struct DRAWPATRECT {
    POINT ptPosition;
    POINT ptSize;
    WORD wStyle;    // 0 black rule, 1 white rule, 2 grey shade
    WORD wPattern;  // grey percentage for style 2
};

// Escape(hdc, escape, input bytes, input, output): > 0 success, 0 not supported, < 0 error.
// QUERYESCSUPPORT takes a WORD or int escape number as input (count 2 or 4);
// GETPHYSPAGESIZE and GETPRINTINGOFFSET fill a POINT, GETTECHNOLOGY a string,
// ENABLEPAIRKERNING takes a SHORT and gives the previous state as a SHORT, GETPAIRKERNTABLE
// fills KERNINGPAIR records (win/fonts.h) of the selected font and answers their number
// (PostScript printers only). On a metafile DC an escape is recorded (DRAWPATTERNRECT in its
// 12-byte 16-bit layout); playing a metafile plays only the escapes that carry plain data.
WIN_EXPORT int Escape(HDC hdc, int escape, int count, const void* in, void* out);

// ---------------------------------------------------------------- printers (stand-in helpers)
// The default printer's device, driver and port names (each at most `size` bytes with the
// 0); FALSE when no printer is set up.
WIN_EXPORT BOOL WinDefaultPrinter(LPSTR device, LPSTR driver, LPSTR port, int size);
// Device names of the printers, each ending in 0, one more 0 after the last; returns the
// bytes written without the final 0 (as GetProfileString lists keys).
WIN_EXPORT int WinPrinterNames(LPSTR out, int size);
// An integer or text property of a printer as its settings give it (built-ins filled in).
WIN_EXPORT int WinPrinterInt(LPCSTR device, LPCSTR key, int defaultValue);
WIN_EXPORT int WinPrinterString(LPCSTR device, LPCSTR key, LPSTR out, int size);
// True when `name` is a bare module or file name: no directory, no drive, no "..".
WIN_EXPORT bool WinIsBareName(LPCSTR name);
