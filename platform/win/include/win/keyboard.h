// KEYBOARD of the Windows 3.x stand-in: OEM and ANSI conversion.
#pragma once

#include "win/types.h"
