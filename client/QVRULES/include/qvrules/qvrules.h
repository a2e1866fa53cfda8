// QVRULES.DLL: the user's rules applied to incoming messages.
//
// Routines (bound by name or ordinal through GetProcAddress):
//   1 WEP(WORD) -> 1
//   2 RUXLIBSETGLOBAL(RULEENVBLOCK*) -> 1: copies the client's environment (must come first)
//   3 FILTERWITHRULES(header, WORD length, DWORD value) -> 2 when the first matching rule's
//     first action is 258; 1 when it is 257, when no rule matches, or before RUXLIBSETGLOBAL
//   4 RUXLIBCLEANUP() -> 1: frees the automatic rule list and the cached store blocks
//
// The header is the client's QVMSGHEADER bytes (little-endian): DWORD size at 0, DWORD date
// at 18 (day, month, two-digit year), DWORD time at 22 (byte 1 minute, byte 2 hour), WORD
// attachment count at 26, then from 32 items {BYTE tag, BYTE length n, n bytes} up to the
// given length. Nothing is read past the length.
#pragma once

#include "win/windows.h"

// The client's environment. Only the three strings are read; they stay the caller's and
// must outlive the library's use.
struct RULEENVBLOCK {
    BYTE reserved[16];
    LPCSTR baseDirectory;
    LPCSTR iniFile;        // holds the rule list, section [qv:Rule]
    LPCSTR userDirectory;  // holds ruquick.rul, the rule files and (normally) qvrule.cfg
};

// Results of FILTERWITHRULES.
#define RULE_RESULT_FIRST 1   // action 257, or no rule matched
#define RULE_RESULT_SECOND 2  // action 258

using RUXLIBSETGLOBALPROC = WORD (*)(const RULEENVBLOCK* env);
using FILTERWITHRULESPROC = WORD (*)(const BYTE* header, WORD length, DWORD value);
using RUXLIBCLEANUPPROC = WORD (*)();
