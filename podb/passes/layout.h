// Field offsets of the post office records the passes rebuild (little-endian, offsets in bytes
// from the start of the record).
#pragma once

#include "podb/config.h"

namespace porepack::detail {

using podb::DWORD;

// DB_HEADER (page 0, 128 bytes).
constexpr DWORD HDR_END = 0;            // end of used space
constexpr DWORD HDR_USER_BITMAP = 4;
constexpr DWORD HDR_ENTRIES = 8;        // word, split counter with EXT_ENTRIES
constexpr DWORD HDR_DIR_LIST = 10;
constexpr DWORD HDR_USER_INDEX = 14;
constexpr DWORD HDR_CHAIN1 = 18;
constexpr DWORD HDR_CHAIN2 = 24;
constexpr DWORD HDR_CHAIN3 = 30;
constexpr DWORD HDR_MSG_BITMAP = 34;
constexpr DWORD HDR_STORE_END = 38;
constexpr DWORD HDR_MSG_INDEX = 42;
constexpr DWORD HDR_MSG_COUNT = 46;
constexpr DWORD HDR_MSG_BYTES = 50;
constexpr DWORD HDR_PO_NAME_LEN = 54;   // word
constexpr DWORD HDR_PO_NAME = 56;
constexpr DWORD HDR_PASSWORD_LEN = 60;  // word
constexpr DWORD HDR_PASSWORD = 62;
constexpr DWORD HDR_MSG_ID = 66;
constexpr DWORD HDR_PROFILES = 70;
constexpr DWORD HDR_FREE_COUNT = 74;
constexpr DWORD HDR_FREE_TABLE = 78;
constexpr DWORD HDR_CALL_LIST = 92;
constexpr DWORD HDR_TEXT2_LEN = 96;     // word
constexpr DWORD HDR_TEXT2 = 98;
constexpr DWORD HDR_LOCATOR = 108;
constexpr DWORD HDR_BUCKETS = 112;      // word
constexpr DWORD HDR_HASH = 114;
constexpr DWORD HDR_VERSION = 118;      // word
constexpr DWORD HDR_OWNER_NUMBER = 120; // the distinguished user number
constexpr DWORD HDR_EXTENSION = 124;
constexpr DWORD HDR_SIZE = 128;

// DB_EXTENSION (128 bytes).
constexpr DWORD EXT_LAST_ENTRY = 0;
constexpr DWORD EXT_TAIL1 = 4;
constexpr DWORD EXT_TAIL2 = 8;
constexpr DWORD EXT_TAIL3 = 12;
constexpr DWORD EXT_CALL_TAIL = 16;
constexpr DWORD EXT_FAST_USER_COUNT = 20;
constexpr DWORD EXT_FAST_USER_ROOT = 24;
constexpr DWORD EXT_FAST_MSG_COUNT = 28;
constexpr DWORD EXT_FAST_MSG_ROOT = 32;
constexpr DWORD EXT_BOARD_SUM16 = 36;
constexpr DWORD EXT_BOARD_SUM22 = 40;
constexpr DWORD EXT_CLEARED = 44;       // +0..+43 are cleared by a rebuild
constexpr DWORD EXT_FLAGS = 46;         // word
constexpr DWORD EXT_REORG_TIME = 68;
constexpr DWORD EXT_REORG_DATE = 72;
constexpr DWORD EXT_BYTE76 = 76;
constexpr DWORD EXT_ENTRIES = 78;
constexpr DWORD EXT_SECOND = 86;
constexpr DWORD EXT_SIZE = 128;
constexpr podb::WORD EXT_FLAG_KEEP_TYPE1 = 2;  // keep profile records of type 1

// Second extension record (128 bytes).
constexpr DWORD EXT2_CHAIN = 24;        // chain of 10-byte sealed-password records
constexpr DWORD EXT2_TEXT_LEN = 40;     // word
constexpr DWORD EXT2_TEXT = 42;
constexpr DWORD SEAL_REC_SIZE = 10;     // dword next, word length, dword pointer

// DIR_ENTRY (38 bytes).
constexpr DWORD ENT_NEXT = 0;
constexpr DWORD ENT_NAME_LEN = 4;       // word
constexpr DWORD ENT_NAME = 6;
constexpr DWORD ENT_NUMBER = 10;
constexpr DWORD ENT_TEXT2_LEN = 22;     // word
constexpr DWORD ENT_TEXT2 = 24;
constexpr DWORD ENT_FLAGS = 28;         // word
constexpr DWORD ENT_ADDRESS = 30;
constexpr DWORD ENT_PREV = 34;
constexpr DWORD ENT_SIZE = 38;
constexpr podb::WORD FLAG_REMOTE = 0x1;
constexpr podb::WORD FLAG_NO_USER_FILE = 0x8000;

// Address record (22 bytes).
constexpr DWORD ADR_TEXT_LEN = 0;       // word
constexpr DWORD ADR_TEXT = 2;
constexpr DWORD ADR_ALIAS_NUMBER = 6;
constexpr DWORD ADR_SIZE = 22;

// List record of chains 1 to 3 (38 bytes).
constexpr DWORD LST_NEXT = 0;
constexpr DWORD LST_NAME_LEN = 4;       // word
constexpr DWORD LST_NAME = 6;
constexpr DWORD LST_MEMBERS = 12;
constexpr DWORD LST_COUNT16 = 16;       // word
constexpr DWORD LST_MESSAGES = 18;      // board index (directory) or first reference (user file)
constexpr DWORD LST_COUNT22 = 22;       // word
constexpr DWORD LST_BOARD_WORDS = 24;   // board: index of 2-byte entries
constexpr DWORD LST_FLAGS = 28;         // word
constexpr DWORD LST_PREV = 30;
constexpr DWORD LST_SIZE = 38;

// Member record (20 bytes).
constexpr DWORD MEM_NEXT = 0;
constexpr DWORD MEM_NUMBER = 4;
constexpr DWORD MEM_PREV = 10;
constexpr DWORD MEM_NAME_LEN = 14;      // word
constexpr DWORD MEM_NAME = 16;
constexpr DWORD MEM_SIZE = 20;

// Message reference (18 bytes).
constexpr DWORD REF_NEXT = 0;
constexpr DWORD REF_NUMBER = 4;
constexpr DWORD REF_ID = 10;
constexpr DWORD REF_PREV = 14;
constexpr DWORD REF_SIZE = 18;

// Call list record (34 bytes).
constexpr DWORD CALL_NEXT = 0;
constexpr DWORD CALL_NUMBER = 8;
constexpr DWORD CALL_PREV = 26;
constexpr DWORD CALL_SIZE = 34;

// Profile list.
constexpr DWORD PROFILE_HEAD_SIZE = 64;
constexpr DWORD PROFILE_HEAD_FIRST = 54;
constexpr DWORD PROFILE_NEXT = 0;
constexpr DWORD PROFILE_TYPE = 4;       // word
constexpr DWORD PROFILE_LENGTH = 8;     // word, data length
constexpr DWORD PROFILE_DATA = 10;
constexpr DWORD PROFILE_MAX_DATA = 500; // a record stays within one page

// Index blocks.
constexpr DWORD POINTER_BLOCK = 4 + 16 * 4;
constexpr DWORD LOCATOR_SIZE = 216;
constexpr DWORD SEALED_SIZE = 64;

constexpr DWORD BATCH = 10240;          // numbers or entries per batch of the index steps
constexpr podb::LONG MAX_NUMBER = 493214;

}  // namespace porepack::detail
