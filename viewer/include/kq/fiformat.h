// KQFILEID: which format a file is in, as a format id (FIFORMAT). The display name of an
// id is KQLOCAL's string of the same number.
#pragma once

#include "kq/iofile.h"
#include "kq/kqexport.h"
#include "win/types.h"

using FIFORMAT = WORD;

constexpr FIFORMAT FIFORMAT_UNKNOWN = 1999;  // no entry matched
// Ways to show a file that was not identified.
constexpr FIFORMAT FIFORMAT_UNKNOWNASCII = 4000;
constexpr FIFORMAT FIFORMAT_UNKNOWNHEX = 4001;
constexpr FIFORMAT FIFORMAT_UNKNOWNANSI = 4002;
constexpr FIFORMAT FIFORMAT_UNKNOWNUNICODE = 4003;
constexpr FIFORMAT FIFORMAT_UNKNOWNASCII8 = 4004;
constexpr FIFORMAT FIFORMAT_UNKNOWNANSI8 = 4005;

extern "C" {

// Identifies an open file object; the file is left at offset 0. Always answers 0.
KQ_EXPORT WORD _FIIDHANDLE(IOFILE file, WORD* formatId);
// Opens the file spec with IOOPEN, identifies and closes it; -1 when it cannot be opened.
KQ_EXPORT WORD _FIIDFILE(DWORD specType, LPVOID spec, DWORD flags, WORD* formatId);

}  // extern "C"
