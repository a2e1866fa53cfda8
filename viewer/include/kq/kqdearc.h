// KQDEARC: the archive display engine. Its entry is DEPROC (ordinal 100); the progress
// dialog procedure, the progress callback and the directory chooser's hook are exported too.
//
// An archive filter writes one member when the engine calls its special routine through
// _CHDOFILTERSPECIAL: the first two DWORDs carry the low and high halves of a pointer to a
// KQARCEXTRACT, the other three are 0. The filter writes the member's bytes to the file,
// calls the progress routine with the percentage done (stopping when it answers 1) and
// leaves its result in the record.
#pragma once

#include <cstdint>

#include "kq/kqde.h"
#include "kq/kqexport.h"

extern "C" {
using KQARCPROGRESSPROC = LONG (*)(DEDISPLAY* display, WORD unused, WORD percent);
}

// Filter results.
constexpr WORD KQARC_DONE = 0;
constexpr WORD KQARC_WRITEFAILED = 1;  // the output could not be written (disk full)
constexpr WORD KQARC_DATAERROR = 2;    // error in the compressed data

struct KQARCEXTRACT {
    WORD size;                  // sizeof(KQARCEXTRACT)
    HFILE file;                 // open for writing, positioned at 0
    DWORD member;               // member number, counted from 0 in archive order
    KQARCPROGRESSPROC progress;
    DEDISPLAY* display;         // the progress routine's first argument
    WORD result;                // KQARC_*, set by the filter
};

inline void KQARCSplit(const KQARCEXTRACT* x, DWORD* low, DWORD* high) {
    auto v = reinterpret_cast<uintptr_t>(x);
    *low = DWORD(v & 0xFFFFFFFFu);
    *high = DWORD(uint64_t(v) >> 32);
}
inline KQARCEXTRACT* KQARCJoin(DWORD low, DWORD high) {
    return reinterpret_cast<KQARCEXTRACT*>(uintptr_t((uint64_t(high) << 32) | low));
}

// Messages of the display window and the progress dialog.
constexpr UINT KQARC_VIEWCARET = 1035;   // view the member at the list's caret
constexpr UINT KQARC_SETPERCENT = 1125;  // to the dialog: wParam percent
constexpr UINT KQARC_CANCEL = 1126;      // to the display window: cancel the extraction
constexpr UINT KQARC_GETNAME = 1128;     // the name of the member being extracted

// Member field ids of an archive chunk.
constexpr WORD KQAF_NAME = 1, KQAF_PATH = 4, KQAF_METHOD = 5, KQAF_TEXT = 6, KQAF_DATE = 7, KQAF_TIME = 8,
               KQAF_SIZE = 9, KQAF_STATUS = 15;

extern "C" {
KQ_EXPORT LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display);
KQ_EXPORT LRESULT ZRDEARCLBWNDPROC(HWND window);
KQ_EXPORT BOOL ZRARCHPRCENTDLGFUNC(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
KQ_EXPORT LONG ZRARCHPERCENTFUNC(DEDISPLAY* display, WORD unused, WORD percent);
KQ_EXPORT UINT ZRAHOOKCOMMONDLG(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
}
