// COMMDLG of the Windows 3.x stand-in: Print and Print Setup, Font, Open and Save As.
//
// Each is a real modal dialog of the dialog manager (win/controls.h), with the standard
// control ids below, the caller's hook procedure (it sees every message first; TRUE means
// it handled it) and, where the flags say so, the caller's own template. So the dialog hook
// answers them like any dialog, and headless hosts get the default answer: OK with what the
// record already holds. Records keep Win16's fields with native types; handles are global
// blocks. A false result with CommDlgExtendedError() 0 means the person cancelled.
#pragma once

#include "win/controls.h"
#include "win/gdi.h"
#include "win/types.h"

// ---- Standard control ids of the common dialog templates ------------------------------------
#define psh1 0x0400  // Print: Setup...
#define psh2 0x0401
#define psh15 0x040E  // Help
#define chx1 0x0410
#define chx2 0x0411
#define rad1 0x0420
#define rad2 0x0421
#define rad3 0x0422
#define grp2 0x0431  // Font: the Sample group box
#define stc1 0x0440
#define stc2 0x0441
#define stc5 0x0444  // Font: the sample text, drawn in the chosen font
#define lst1 0x0460
#define lst2 0x0461
#define cmb1 0x0470
#define cmb2 0x0471
#define cmb3 0x0472
#define edt1 0x0480
#define edt2 0x0481
#define edt3 0x0482

// ---- Errors ---------------------------------------------------------------------------------
#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_NOTEMPLATE 0x0003
#define CDERR_NOHINSTANCE 0x0004
#define CDERR_FINDRESFAILURE 0x0006
#define PDERR_SETUPFAILURE 0x1001
#define PDERR_NODEVICES 0x1007
#define PDERR_NODEFAULTPRN 0x1008
#define PDERR_CREATEICFAILURE 0x100A
#define CFERR_NOFONTS 0x2001
#define FNERR_BUFFERTOOSMALL 0x3003
WIN_EXPORT DWORD CommDlgExtendedError();

using COMMDLGHOOKPROC = UINT (*)(HWND, UINT, WPARAM, LPARAM);

// ---- Print ----------------------------------------------------------------------------------
// The block behind hDevNames: offsets (from the block's start) of the driver, device and port
// names, and DN_DEFAULTPRN when they name the default printer.
struct DEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
};
#define DN_DEFAULTPRN 0x0001

struct PRINTDLG {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;
    HGLOBAL hDevNames;
    HDC hDC;
    DWORD Flags;
    WORD nFromPage;
    WORD nToPage;
    WORD nMinPage;
    WORD nMaxPage;
    WORD nCopies;
    HINSTANCE hInstance;
    LPARAM lCustData;
    COMMDLGHOOKPROC lpfnPrintHook;
    COMMDLGHOOKPROC lpfnSetupHook;
    LPCSTR lpPrintTemplateName;
    LPCSTR lpSetupTemplateName;
    HGLOBAL hPrintTemplate;
    HGLOBAL hSetupTemplate;
};
using LPPRINTDLG = PRINTDLG*;

#define PD_ALLPAGES 0x00000000L
#define PD_SELECTION 0x00000001L
#define PD_PAGENUMS 0x00000002L
#define PD_NOSELECTION 0x00000004L
#define PD_NOPAGENUMS 0x00000008L
#define PD_COLLATE 0x00000010L
#define PD_PRINTTOFILE 0x00000020L
#define PD_PRINTSETUP 0x00000040L
#define PD_NOWARNING 0x00000080L
#define PD_RETURNDC 0x00000100L
#define PD_RETURNIC 0x00000200L
#define PD_RETURNDEFAULT 0x00000400L
#define PD_SHOWHELP 0x00000800L
#define PD_ENABLEPRINTHOOK 0x00001000L
#define PD_ENABLESETUPHOOK 0x00002000L
#define PD_ENABLEPRINTTEMPLATE 0x00004000L
#define PD_ENABLESETUPTEMPLATE 0x00008000L
#define PD_ENABLEPRINTTEMPLATEHANDLE 0x00010000L
#define PD_ENABLESETUPTEMPLATEHANDLE 0x00020000L
#define PD_USEDEVMODECOPIES 0x00040000L
#define PD_DISABLEPRINTTOFILE 0x00080000L
#define PD_HIDEPRINTTOFILE 0x00100000L

// The printer is the profile's [windows] device= "device,driver,port" (default
// "PostScript Printer,PSCRIPT,LPT1:"). PD_RETURNDEFAULT fills hDevNames without a dialog;
// hDevMode is left as the caller gave it (the printer driver makes DEVMODEs).
WIN_EXPORT BOOL PrintDlg(LPPRINTDLG pd);

// ---- Font -----------------------------------------------------------------------------------
struct CHOOSEFONT {
    DWORD lStructSize;
    HWND hwndOwner;
    HDC hDC;  // the printer's DC for CF_PRINTERFONTS
    LOGFONT* lpLogFont;
    int iPointSize;  // tenths of a point, on return
    DWORD Flags;
    COLORREF rgbColors;
    LPARAM lCustData;
    COMMDLGHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    HINSTANCE hInstance;
    LPSTR lpszStyle;
    WORD nFontType;
    int nSizeMin;
    int nSizeMax;
};
using LPCHOOSEFONT = CHOOSEFONT*;

#define CF_SCREENFONTS 0x00000001L
#define CF_PRINTERFONTS 0x00000002L
#define CF_BOTH (CF_SCREENFONTS | CF_PRINTERFONTS)
#define CF_SHOWHELP 0x00000004L
#define CF_ENABLEHOOK 0x00000008L
#define CF_ENABLETEMPLATE 0x00000010L
#define CF_ENABLETEMPLATEHANDLE 0x00000020L
#define CF_INITTOLOGFONTSTRUCT 0x00000040L
#define CF_USESTYLE 0x00000080L
#define CF_EFFECTS 0x00000100L
#define CF_APPLY 0x00000200L
#define CF_ANSIONLY 0x00000400L
#define CF_NOVECTORFONTS 0x00000800L
#define CF_NOSIMULATIONS 0x00001000L
#define CF_LIMITSIZE 0x00002000L
#define CF_FIXEDPITCHONLY 0x00004000L
#define CF_WYSIWYG 0x00008000L
#define CF_FORCEFONTEXIST 0x00010000L
#define CF_SCALABLEONLY 0x00020000L
#define CF_TTONLY 0x00040000L
#define CF_NOFACESEL 0x00080000L
#define CF_NOSTYLESEL 0x00100000L
#define CF_NOSIZESEL 0x00200000L

#define SCREEN_FONTTYPE 0x2000
#define PRINTER_FONTTYPE 0x4000
#define BOLD_FONTTYPE 0x0100
#define ITALIC_FONTTYPE 0x0200
#define REGULAR_FONTTYPE 0x0400

// The faces offered are those EnumFontFamilies lists on the screen (CF_SCREENFONTS) or on
// hDC (CF_PRINTERFONTS). LOGFONT heights are in the screen's pixels (LOGPIXELSY).
WIN_EXPORT BOOL ChooseFont(LPCHOOSEFONT cf);

// ---- Open and Save As -----------------------------------------------------------------------
struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of "description\0pattern\0", ending in "\0"
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based
    LPSTR lpstrFile;     // in: initial name; out: the full path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    COMMDLGHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};
using LPOPENFILENAME = OPENFILENAME*;

#define OFN_READONLY 0x00000001L
#define OFN_OVERWRITEPROMPT 0x00000002L
#define OFN_HIDEREADONLY 0x00000004L
#define OFN_NOCHANGEDIR 0x00000008L
#define OFN_SHOWHELP 0x00000010L
#define OFN_ENABLEHOOK 0x00000020L
#define OFN_ENABLETEMPLATE 0x00000040L
#define OFN_ENABLETEMPLATEHANDLE 0x00000080L
#define OFN_NOVALIDATE 0x00000100L
#define OFN_ALLOWMULTISELECT 0x00000200L
#define OFN_EXTENSIONDIFFERENT 0x00000400L
#define OFN_PATHMUSTEXIST 0x00000800L
#define OFN_FILEMUSTEXIST 0x00001000L
#define OFN_CREATEPROMPT 0x00002000L
#define OFN_SHAREAWARE 0x00004000L
#define OFN_NOREADONLYRETURN 0x00008000L
#define OFN_NOTESTFILECREATE 0x00010000L

// The file name edit (edt1) starts with lpstrFile, the directory is lpstrInitialDir (else
// the working directory); OK gives the full path, bounded by nMaxFile (too small:
// FNERR_BUFFERTOOSMALL, with the size needed in the first WORD of lpstrFile).
WIN_EXPORT BOOL GetOpenFileName(LPOPENFILENAME ofn);
WIN_EXPORT BOOL GetSaveFileName(LPOPENFILENAME ofn);
