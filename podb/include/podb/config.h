// Build configuration of the post office database library.
//
// One set of sources is built twice: as POREPACK's library (32 page buffers, six key slots)
// and as MBXPORT's (24 page buffers, three key slots, its own message texts and the grown-file
// rule). The build defines PODB_MBXPORT=1 for the second; everything that differs between the
// two programs reads the constants below.
#pragma once

#include <cstdint>

namespace podb {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;

#if defined(PODB_MBXPORT) && PODB_MBXPORT
constexpr bool MBXPORT_BUILD = true;
constexpr int CACHE_BUFFERS = 24;  // page buffers of the shared cache
constexpr int KEY_SLOTS = 3;       // directory, message store, user file (source side only)
#else
constexpr bool MBXPORT_BUILD = false;
constexpr int CACHE_BUFFERS = 32;
constexpr int KEY_SLOTS = 6;  // source and target side of each kind of file
#endif

constexpr int PAGE_SIZE = 512;           // every database file is made of these
constexpr int CONTEXT_SLOTS = 8;         // pages one open file may hold at once; slot 0 = page 0
constexpr int RETRIES = 200;             // retries of seeks, region locks and refused reads
constexpr int PAGE_TRIES = 20;           // tries of a page read or write with verification
constexpr LONG TARGET_OWNER = 1000000;   // added to the owner id of every file of a target copy
constexpr LONG MAX_USER_NUMBER = 493214; // also the largest split counter total

}  // namespace podb
