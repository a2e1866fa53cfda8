// KQDESS: the spreadsheet and database display engine. Its one entry is DEPROC (ordinal 100).
#pragma once

#include "kq/kqde.h"
#include "kq/kqexport.h"

extern "C" KQ_EXPORT LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display);

