// QVRULCFG's routines (see include/qvrulcfg/qvrulcfg.h).
#pragma once

#include "qvrulcfg/qvrulcfg.h"

// The pointer leads to a static buffer that stays valid and must not be freed.
LPCSTR CFGGETQVRULECONFIGFILENAME();
WORD RCFGWRITE(DWORD key, const void* data, WORD size);
WORD RCFGREAD(DWORD key, HGLOBAL* handleOut, WORD* sizeOut);
SHORT RCFGDELFIELD(DWORD recordId);
void RCFGCLEANUP();
WORD RCFGRECLAIM();
WORD RCFGISCORRECTVERSION();
