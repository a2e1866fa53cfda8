// USER of the Windows 3.x stand-in.
#pragma once

#include "win/types.h"

#define MF_STRING 0x0000
#define MF_END 0x0080
#define MF_POPUP 0x0010
#define MF_SEPARATOR 0x0800
