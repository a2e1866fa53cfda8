// QVFONT's exported routines.
#pragma once

#include "qvfont/qvfont.h"

// Declares the slot routines and height conversions, together with FONTENUMINFO, which the
// implementation passes to EnumFonts as its callback, so its signature must keep matching what
// EnumFonts expects.
WORD LISTGETLOGFONT(HWND hwnd, WORD slot, WORD mapMode, LOGFONT* out);
HFONT LISTGETFONT(HWND hwnd, WORD slot, WORD mapMode, WORD flags);
const LOGFONT* LISTSETFONT(WORD slot, const LOGFONT* font);
WORD LISTSAVEFONTS();
void LISTFONTSIZE(HWND hwnd, WORD* lineHeight, WORD* charWidth);
WORD HEIGHTTOPOINT(HDC hdc, WORD height);
WORD POINTTOHEIGHT(HDC hdc, WORD points);
int FONTENUMINFO(const LOGFONT* font, const TEXTMETRIC* metrics, int fontType, LPARAM data);
