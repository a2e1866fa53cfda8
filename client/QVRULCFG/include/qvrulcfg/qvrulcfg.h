// QVRULCFG.DLL: the rule store "qvrule.cfg", records addressed by class and index.
//
// Routines (bound by name or ordinal through GetProcAddress):
//   1 WEP(WORD) -> 1
//   2 CFGGETQVRULECONFIGFILENAME() -> path of the store (computed once)
//   3 RCFGWRITE(DWORD key, data, WORD size) -> nonzero when written
//   4 RCFGREAD(DWORD key, HGLOBAL* out, WORD* size out) -> 1 with a new unlocked block
//   5 RCFGDELFIELD(DWORD record id) -> 0 deleted, -1 no store or no record, -2 failed
//   6 RCFGCLEANUP()
//   7 RCFGRECLAIM() -> 0 when the temporary file cannot be created
//   8 RCFGISCORRECTVERSION() -> 1 for an existing store of the right magic and version
// A key carries the class in bits 8-11 and the index in bits 0-7 of its low word; a record
// id is class << 12 | index. Failures are reported through QVUTIL as "qvrulcfg".
#pragma once

#include "win/windows.h"

// Error report codes.
#define QVERR_CFGSIZE 0x4001    // stored size differs; compaction: index does not point at a record
#define QVERR_CFGMEMORY 0x4002  // no memory for an index block or a record
#define QVERR_CFGCREATE 0x4003  // the store or the temporary file cannot be created
#define QVERR_CFGREAD 0x4004    // a short read, or an invalid class in the chain
#define QVERR_CFGSEEK 0x4005    // a seek failed
#define QVERR_CFGWRITE 0x4006   // a short write, or the new store could not be put in place
#define QVERR_CFGARG 0x4008     // file not open, or a null or empty argument
#define QVERR_CFGHEADER 0x4009  // the header cannot be read or is invalid
#define QVERR_CFGINDEX 0x400A   // an index block is missing or cannot be written
#define QVERR_CFGID 0x400B      // a record header's id differs from the id asked for
#define QVERR_CFGLOOKUP 0x400C  // the record to delete cannot be found or read
#define QVERR_CFGCRC 0x400D     // a CRC does not match

using CFGGETQVRULECONFIGFILENAMEPROC = LPCSTR (*)();
using RCFGWRITEPROC = WORD (*)(DWORD key, const void* data, WORD size);
using RCFGREADPROC = WORD (*)(DWORD key, HGLOBAL* handleOut, WORD* sizeOut);
using RCFGDELFIELDPROC = SHORT (*)(DWORD recordId);
using RCFGCLEANUPPROC = void (*)();
using RCFGRECLAIMPROC = WORD (*)();
using RCFGISCORRECTVERSIONPROC = WORD (*)();
