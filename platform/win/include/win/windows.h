// The Windows 3.x stand-in: KERNEL, USER, GDI and KEYBOARD in one include.
#pragma once

#include "win/types.h"
#include "win/module.h"
#include "win/kernel.h"
#include "win/user.h"
#include "win/keyboard.h"
#if __has_include("win/gdi.h")
#include "win/gdi.h"
#endif
// Printing, palettes, fonts and the registration database (part 3).
#include "win/fonts.h"
#include "win/print.h"
#include "win/shell.h"
