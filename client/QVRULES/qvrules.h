// QVRULES' routines (see include/qvrules/qvrules.h).
#pragma once

#include "qvrules/qvrules.h"

// Declares the routines that the module's export table binds for callers.
WORD RUXLIBSETGLOBAL(const RULEENVBLOCK* env);
WORD FILTERWITHRULES(const BYTE* header, WORD length, DWORD value);
WORD RUXLIBCLEANUP();
