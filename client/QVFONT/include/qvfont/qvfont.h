// QVFONT.DLL: the seven display font slots of the client's windows.
//
// Slot n (0-6) is the font of one kind of client window; a window names its slot by
// answering QVM_GETFONTSLOT. The slots are kept as the client settings record class 0
// index 0: seven 16-bit LOGFONTs of 50 bytes each (QVFONT_RECORD_SIZE in all, layout in
// QvFontEncode below). A slot's lfHeight is negative for a character height in screen
// pixels, positive for points. The slots are read on first use; without a record of the
// right size they are made from the client's default faces and saved.
// Routines are bound by ordinal (QVFONT_* below) or name.
#pragma once

#include <cstdint>

#include "win/windows.h"

enum : WORD {
    QVFONT_WEP = 1,
    QVFONT_LISTGETLOGFONT = 2,
    QVFONT_LISTGETFONT = 3,
    QVFONT_LISTSETFONT = 4,
    QVFONT_LISTSAVEFONTS = 5,
    QVFONT_LISTFONTSIZE = 6,
    QVFONT_HEIGHTTOPOINT = 7,
    QVFONT_POINTTOHEIGHT = 8,
    QVFONT_FONTENUMINFO = 9,
};

// Sent to a client window (wParam 0, lParam 0); the answer is its slot, 0-6.
#define QVM_GETFONTSLOT 1680

#define QVFONT_SLOTS 7
#define QVFONT_LOGFONT_SIZE 50                                   // one 16-bit LOGFONT
#define QVFONT_RECORD_SIZE (QVFONT_SLOTS * QVFONT_LOGFONT_SIZE)  // 350

// LISTGETFONT flags.
#define QVFONT_ITALIC 1
#define QVFONT_BOLD 2        // weight 700
#define QVFONT_UNDERLINE 4
#define QVFONT_SLOT0BOLD 8   // slot 0's font at this slot's height, bold

// Mapping mode 1 (MM_TEXT) gives the stored height unchanged; others take it as points.
using LISTGETLOGFONTPROC = WORD (*)(HWND hwnd, WORD slot, WORD mapMode, LOGFONT* out);
using LISTGETFONTPROC = HFONT (*)(HWND hwnd, WORD slot, WORD mapMode, WORD flags);
// The slot's former contents (a copy kept until the next call), or null for a slot above 6
// or a null LOGFONT.
using LISTSETFONTPROC = const LOGFONT* (*)(WORD slot, const LOGFONT* font);
using LISTSAVEFONTSPROC = WORD (*)();
using LISTFONTSIZEPROC = void (*)(HWND hwnd, WORD* lineHeight, WORD* charWidth);
// Heights and points are 16-bit signed values carried in WORDs.
using HEIGHTTOPOINTPROC = WORD (*)(HDC hdc, WORD height);
using POINTTOHEIGHTPROC = WORD (*)(HDC hdc, WORD points);

// ---- The stored record ----------------------------------------------------------------------
// One 16-bit LOGFONT, little-endian: 0 lfHeight, 2 lfWidth, 4 lfEscapement, 6 lfOrientation,
// 8 lfWeight (SHORTs); 10 lfItalic, 11 lfUnderline, 12 lfStrikeOut, 13 lfCharSet,
// 14 lfOutPrecision, 15 lfClipPrecision, 16 lfQuality, 17 lfPitchAndFamily; 18 lfFaceName
// (32 bytes, zero-padded, the last byte always 0). Values beyond 16 bits are cut to them.
namespace qvfont {
void QvFontEncode(const LOGFONT& font, uint8_t out[QVFONT_LOGFONT_SIZE]);
LOGFONT QvFontDecode(const uint8_t in[QVFONT_LOGFONT_SIZE]);
}  // namespace qvfont
