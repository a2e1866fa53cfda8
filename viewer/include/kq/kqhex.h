// KQDEHEX: the hex display engine. Its one entry is DEPROC (ordinal 100).
#pragma once

#include "kq/kqde.h"
#include "kq/kqexport.h"

extern "C" KQ_EXPORT LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display);

// One line of the dump as it is painted: "%5.4lX:   %-24s- %-24s  %-16s" of the offset, the
// two groups of hex bytes and the printable characters; `out` holds at least 80 bytes.
KQ_EXPORT void HEXFormatLine(char* out, DWORD offset, const BYTE* bytes, DWORD count);
