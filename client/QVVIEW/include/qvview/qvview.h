// QVVIEW.DLL: the read-only text view (window class "qvView"), the conversion of documents
// to text and the printing of text files.
//
// The view keeps at most 8 KB of its file in memory, in one or two segments, and wraps lines
// at its width. A file it shows is deleted once it was read whole, when another one is shown,
// or when the view closes, but only when it is a temporary file of the client (made by
// UTILMAKETEMPNAME); any other file is left as it is. Routines are bound by ordinal
// (QVVIEW_* below) or name.
#pragma once

#include "win/windows.h"

enum : WORD {
    QVVIEW_WEP = 1,
    QVVIEW_REGISTERVIEWTEXT = 2,
    QVVIEW_VIEWTEXTWNDPROC = 3,
    QVVIEW_SETVTFILE = 4,
    QVVIEW_SETVTFONT = 5,
    QVVIEW_FILTERFILE = 6,
    QVVIEW_QVVPRINTFILE = 7,
    QVVIEW_QVVPRINTTEXT = 8,
};

#define QVVIEW_CLASS "qvView"
// Painted lines start this many pixels from the left.
#define QVVIEW_MARGIN 5
// The print context's title field, with its terminating zero.
#define QVVIEW_TITLESIZE 80

using REGISTERVIEWTEXTPROC = BOOL (*)(HINSTANCE instance);
// 0 = shown, 1 = failure (reported).
using SETVTFILEPROC = WORD (*)(HWND view, LPCSTR path);
// The view takes the font and deletes the one it had: 0 = done, 1 = failure.
using SETVTFONTPROC = WORD (*)(HWND view, HFONT font);
// `path` holds QVUTIL_MAXPATH bytes and is replaced by the converted text's temporary file:
// 0 = converted, 1 = not converted (the file then holds a message) or a null path.
using FILTERFILEPROC = WORD (*)(HWND owner, LPSTR path);
// 1 when stopped or not started, 0 when printed. A null title prints client string 2004.
using QVVPRINTFILEPROC = WORD (*)(HWND owner, LPCSTR path, LPCSTR title);

// Host queries of a view (by name only): "QVVIEWHOSTSTATE"(view, out) -> TRUE for a view.
struct QVVIEWSTATE {
    DWORD fileSize;
    DWORD bufferSize;
    WORD segmentSize;
    WORD segments;
    WORD rows, columns;
    WORD shown;          // lines shown
    WORD range, position;
    DWORD first;         // file position of the first shown line
    DWORD next;          // where the line after the last shown one starts
    BOOL fileOpen;       // the file is still needed (not read whole)
};
using QVVIEWHOSTSTATEPROC = BOOL (*)(HWND view, QVVIEWSTATE* out);
