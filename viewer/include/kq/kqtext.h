// KQTEXT: the plain text of a file without a window or the chunker. The text arrives block
// by block as Windows-1252 characters with carriage returns (13) as line ends.
#pragma once

#include "kq/kqexport.h"
#include "win/types.h"

constexpr SHORT TXERR_FILTEROPEN = -1;  // the filter could not be opened
constexpr SHORT TXERR_OPEN3 = -2;       // VWSTREAMOPEN answered -3
constexpr SHORT TXERR_OPEN4 = -3;       // VWSTREAMOPEN answered -4
constexpr SHORT TXERR_OPEN5 = -4;       // VWSTREAMOPEN answered -5
constexpr SHORT TXERR_NOMEMORY = -5;    // the handle could not be allocated
constexpr SHORT TXERR_LASTBLOCK = -6;   // the block delivered is the last
constexpr SHORT TXERR_ABORTED = -7;     // the filter bailed out or the handle is invalid; it is gone
constexpr SHORT TXERR_NOFILTER = -8;
constexpr SHORT TXERR_NODLL = -9;
constexpr SHORT TXERR_NOFILE = -10;

using HTEXT = void*;

extern "C" {

KQ_EXPORT SHORT KQVOPENFILEFORTEXT(HTEXT* handle, DWORD specType, LPVOID spec, DWORD reserved);
KQ_EXPORT void KQVCLOSEFILEFORTEXT(HTEXT handle);
KQ_EXPORT SHORT KQVREADFIRSTBLOCK(HTEXT handle, BYTE* buffer, DWORD size, DWORD* delivered);
KQ_EXPORT SHORT KQVREADNEXTBLOCK(HTEXT handle, BYTE* buffer, DWORD size, DWORD* delivered);
KQ_EXPORT WORD TXINIT();
KQ_EXPORT void TXDEINIT();

}  // extern "C"

// The name of a TXERR_* code ("TXERR_NOFILTER"), or null for another value.
KQ_EXPORT const char* TXErrorName(SHORT code);
