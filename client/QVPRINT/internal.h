// QVPRINT's exported routines and what its two halves share.
#pragma once

#include "qvprint/qvprint.h"

WORD PRNPRINTERINIT();
WORD PRNPRINTERSETUP(HWND owner);
HDC PRNPRINTERDC(HWND owner);
void PRNGETPRINTERDESC(LPSTR out);
WORD PRNPROGRESSBEGIN(LPPRNPROGRESS block);
void PRNPROGRESSEND(LPPRNPROGRESS block);
void PRNUPDATESTATUSMETER(LPPRNPROGRESS block);
WORD PRNPROGRESSUPDATE(LPPRNPROGRESS block);
BOOL PRNPROGRESSDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PRNABORTPROC(HDC hdc, WORD code);
WORD PRNPRINTPROC(LPPRNPROGRESS block);
WORD PRNISPRINTABORTED();
BOOL PRNISPROGRESSRUNNING();
WORD QVSTARTPAGE(HDC hdc, LPCSTR text);
int QVENDPAGE(HDC hdc);
int QVSTARTDOC(HDC hdc, LPCSTR name);
int QVENDDOC(HDC hdc);
BOOL QVPREPAREPRINT(HWND owner);
WORD QVENDPRINT();
HDC QVISPRINTDCOPEN();

namespace qvprint {
extern const WinResource kResources[];
extern const size_t kResourceCount;
// The meter control's window class, registered on first use.
extern const char kMeterClass[];
}  // namespace qvprint
