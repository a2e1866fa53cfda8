// KQDEBMP: the bitmap display engine. Its entry is DEPROC (ordinal 100); the full-screen
// window procedure ZRBWFULLSCREENWNDPROC (ordinal 200) belongs to the class "ZRBFullScreen".
#pragma once

#include "kq/kqde.h"
#include "kq/kqexport.h"

extern "C" KQ_EXPORT LRESULT DEPROC(WORD msg, WPARAM wParam, LPARAM lParam, DEDISPLAY* display);
extern "C" KQ_EXPORT LRESULT ZRBWFULLSCREENWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
