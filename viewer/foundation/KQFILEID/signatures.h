// The signature table: one byte program per recognisable variant of a format, tried in
// order until one yields a format id.
//
// A byte other than FF is a literal the next file byte must equal; FF introduces an
// operation (FIOP_*). Every entry ends in FIOP_MATCH or FIOP_CHECK followed by FF E0;
// FF E1 follows the last entry. No operand holds the pair FF E0 or FF E1, since the end
// of an entry is found by scanning for them.
#pragma once

#include "kq/kqexport.h"
#include "win/types.h"

namespace kqfileid {

constexpr BYTE FIOP_LITERALFF = 0xFF;       // the next file byte must be FF
constexpr BYTE FIOP_SEEK = 0x01;            // + LONG: absolute position
constexpr BYTE FIOP_NOTBYTE = 0x03;         // + b: the next byte differs from b
constexpr BYTE FIOP_BYTERANGE = 0x04;       // + n lo hi: n bytes in lo..hi
constexpr BYTE FIOP_WORDNOTINRANGE = 0x05;  // + n, WORD lo, WORD hi: n LE words outside
constexpr BYTE FIOP_SKIP = 0x06;            // + n: skip n bytes
constexpr BYTE FIOP_MATCH = 0x08;           // + WORD id: the entry matches
constexpr BYTE FIOP_REWIND = 0x0A;          // position 0
constexpr BYTE FIOP_CHECK = 0x0C;           // + WORD id: the checker's answer
constexpr BYTE FIOP_EITHERBYTE = 0x0D;      // + a b
constexpr BYTE FIOP_EXTENSION = 0x0E;       // + n c1..cn: the extension continues so
constexpr BYTE FIOP_SEEKFROMEND = 0x0F;     // + LONG: end of file plus the offset
constexpr BYTE FIOP_CLASSID = 0x10;         // + 16 bytes: root class id of a compound file
constexpr BYTE FIOP_NEXTENTRY = 0xE0;
constexpr BYTE FIOP_ENDTABLE = 0xE1;

// Exported for the tests that walk the table.
KQ_EXPORT extern const BYTE FISIGNATURES[];
KQ_EXPORT extern const size_t FISIGNATURESSIZE;
constexpr size_t FISIGNATURECOUNT = 210;

}  // namespace kqfileid
