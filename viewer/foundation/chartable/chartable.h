// Character tables: the image of each byte of a file's character set (SOCHARSET_*) in the
// Windows set. Linked into the chunker and text access, which both map a filter's bytes.
#pragma once

#include "win/types.h"

// The base table of a character set: 1 marks an unprintable byte.
void CHBaseCharTable(WORD charSet, BYTE* table);
// The chunker's table: the base table with 0 replaced by 1 and 0xFF by 0.
void CHBuildCharTable(WORD charSet, BYTE* table);
