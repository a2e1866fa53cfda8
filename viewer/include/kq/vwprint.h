// The print information of a view: the printer's names and contexts and the page layout
// VWCALCPRINTERINFO computes from the margins, shared with KQLOCAL's print dialogs.
#pragma once

#include "kq/kqexport.h"
#include "win/windows.h"

// VWPRINTINFO::flags.
constexpr BYTE VWPI_NAMES = 0x01;
constexpr BYTE VWPI_DC = 0x02;
constexpr BYTE VWPI_METRICS = 0x04;
constexpr BYTE VWPI_DEVMODE = 0x08;
constexpr BYTE VWPI_IC = 0x10;

struct VWPRINTINFO {
    BYTE flags;
    char device[128];
    char port[128];
    char driver[128];
    HDC dc;            // printer device context
    HDC ic;            // printer information context
    SHORT page[4];     // physical page, relative to the printable area's origin
    SHORT printable[4];
    SHORT body[4];     // inside the margins
    SHORT header[4];   // the header band, when the header is on
    DWORD dpi;
    HGLOBAL devMode;
};

extern "C" {
using VWCALCPRINTERINFOPROC = WORD (*)(VWPRINTINFO* info, LPVOID options);
// Computes the page layout of `info` for the options; 0 without a context to measure on.
KQ_EXPORT WORD VWCALCPRINTERINFO(VWPRINTINFO* info, LPVOID options);
}
