// QVVIEW's routines and the libraries it binds.
#pragma once

#include "qvfilter/qvfilter.h"
#include "qvfont/qvfont.h"
#include "qvprint/qvprint.h"
#include "qvview/qvview.h"

BOOL REGISTERVIEWTEXT(HINSTANCE instance);
LRESULT VIEWTEXTWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Answers 0 when the file is shown and 1 on failure. The new file is opened and measured first, so
// a failure leaves the current text in place.
WORD SETVTFILE(HWND view, LPCSTR path);
// Passes the font to the view, which deletes it when another replaces it or the window goes.
WORD SETVTFONT(HWND view, HFONT font);
WORD FILTERFILE(HWND owner, LPSTR path);
WORD QVVPRINTFILE(HWND owner, LPCSTR path, LPCSTR title);
WORD QVVPRINTTEXT(LPARAM context);
// FALSE, with `out` untouched, when the window has no view state.
BOOL QVVIEWHOSTSTATE(HWND view, QVVIEWSTATE* out);

namespace qvview {

struct Bound {
    PRNPRINTERDCPROC printerDC;
    PRNPRINTPROCPROC printProc;
    PRNISPRINTABORTEDPROC aborted;
    PRNISPROGRESSRUNNINGPROC running;
    PRNPROGRESSUPDATEPROC update;
    PRNPROGRESSENDPROC end;
    QVSTARTPAGEPROC startPage;
    QVENDPAGEPROC endPage;
    QVSTARTDOCPROC startDoc;
    QVENDDOCPROC endDoc;
    QVISPRINTDCOPENPROC dcOpen;
    IMPORTTEXTFILEPROC importText;
    LISTGETLOGFONTPROC getLogFont;
    HEIGHTTOPOINTPROC heightToPoint;
    POINTTOHEIGHTPROC pointToHeight;
};
const Bound& Libraries();

// The client's temporary files, which alone are deleted.
bool IsTemporary(LPCSTR path);
// The view closes its own handle on the file before it calls this.
void DeleteIfTemporary(LPCSTR path);
std::string ClientString(WORD id);

}  // namespace qvview
