// The Windows 3.x stand-in in one include: KERNEL, USER, GDI, KEYBOARD, COMMDLG and SHELL.
#pragma once

#include "win/gdi.h"
#include "win/kernel.h"
#include "win/keyboard.h"
#include "win/module.h"
#include "win/types.h"
#include "win/user.h"
// Printing, palettes, fonts and the registration database.
#include "win/fonts.h"
#include "win/print.h"
#include "win/shell.h"
// Controls, dialogs, the screen and the common dialogs.
#include "win/controls.h"
#include "win/screen.h"
#include "win/commdlg.h"
