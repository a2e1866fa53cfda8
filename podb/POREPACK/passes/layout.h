// Field offsets of the post office records the passes rebuild (little-endian, offsets in bytes
// from the start of the record): the library's where it names them, the rest here.
#pragma once

#include "podb/dirfmt.h"
#include "podb/msgfmt.h"

namespace porepack::detail {

using podb::DWORD;

// DB_HEADER: the library's names (hdr::).
namespace hdr = podb::hdr;

// DB_EXTENSION (128 bytes).
constexpr DWORD EXT_LAST_ENTRY = podb::ext::DIR_LAST;
constexpr DWORD EXT_TAIL1 = podb::ext::CHAIN1_LAST;
constexpr DWORD EXT_TAIL2 = podb::ext::CHAIN2_LAST;
constexpr DWORD EXT_TAIL3 = podb::ext::CHAIN3_LAST;
constexpr DWORD EXT_CALL_TAIL = podb::ext::CALL_LAST;
constexpr DWORD EXT_FAST_USER_COUNT = podb::ext::FAST_USER_COVERED;
constexpr DWORD EXT_FAST_USER_ROOT = podb::ext::FAST_USER_ROOT;
constexpr DWORD EXT_FAST_MSG_COUNT = podb::ext::FAST_MSG_COVERED;
constexpr DWORD EXT_FAST_MSG_ROOT = podb::ext::FAST_MSG_ROOT;
constexpr DWORD EXT_BOARD_SUM16 = podb::ext::BOARD_SUM16;
constexpr DWORD EXT_BOARD_SUM22 = podb::ext::BOARD_SUM22;
constexpr DWORD EXT_CLEARED = 44;       // +0..+43 are cleared by a rebuild
constexpr DWORD EXT_FLAGS = podb::ext::FLAGS;         // word
constexpr DWORD EXT_REORG_TIME = podb::ext::REORG_TIME;
constexpr DWORD EXT_REORG_DATE = podb::ext::REORG_DATE;
constexpr DWORD EXT_BYTE76 = podb::ext::CLEARED76;
constexpr DWORD EXT_ENTRIES = podb::ext::DIR_COUNT_HIGH;
constexpr DWORD EXT_SECOND = podb::ext::EXT2;
constexpr DWORD EXT_SIZE = 128;
constexpr podb::WORD EXT_FLAG_KEEP_TYPE1 = podb::ext::FLAG_KEEP_TYPE1;

// Second extension record (128 bytes).
constexpr DWORD EXT2_CHAIN = podb::ext2::SEALED_CHAIN;        // chain of 10-byte sealed-password records
constexpr DWORD EXT2_TEXT_LEN = podb::ext2::TEXT_LEN;     // word
constexpr DWORD EXT2_TEXT = podb::ext2::TEXT;
constexpr DWORD SEAL_REC_SIZE = 10;     // dword next, word length, dword pointer

// DIR_ENTRY (38 bytes).
constexpr DWORD ENT_NEXT = podb::dirent::NEXT;
constexpr DWORD ENT_NAME_LEN = podb::dirent::NAME_LEN;       // word
constexpr DWORD ENT_NAME = podb::dirent::NAME;
constexpr DWORD ENT_NUMBER = podb::dirent::NUMBER;
constexpr DWORD ENT_TEXT2_LEN = podb::dirent::TEXT2_LEN;     // word
constexpr DWORD ENT_TEXT2 = podb::dirent::TEXT2;
constexpr DWORD ENT_FLAGS = podb::dirent::FLAGS;         // word
constexpr DWORD ENT_ADDRESS = podb::dirent::ADDRESS;
constexpr DWORD ENT_PREV = podb::dirent::PREV;
constexpr DWORD ENT_SIZE = podb::DIR_ENTRY_SIZE;
constexpr podb::WORD FLAG_REMOTE = podb::DIRF_NONLOCAL;
constexpr podb::WORD FLAG_NO_USER_FILE = podb::DIRF_NO_FILE;

// Address record (22 bytes).
constexpr DWORD ADR_TEXT_LEN = 0;       // word
constexpr DWORD ADR_TEXT = 2;
constexpr DWORD ADR_ALIAS_NUMBER = 6;
constexpr DWORD ADR_SIZE = podb::ADDRESS_SIZE;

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
constexpr DWORD LST_SIZE = podb::LIST_SIZE;

// Member record (20 bytes).
constexpr DWORD MEM_NEXT = 0;
constexpr DWORD MEM_NUMBER = 4;
constexpr DWORD MEM_PREV = 10;
constexpr DWORD MEM_NAME_LEN = 14;      // word
constexpr DWORD MEM_NAME = 16;
constexpr DWORD MEM_SIZE = podb::MEMBER_SIZE;

// Message reference (18 bytes).
constexpr DWORD REF_NEXT = 0;
constexpr DWORD REF_NUMBER = 4;
constexpr DWORD REF_FLAGS = 8;          // word; bit 0 set: not counted at the list's +22
constexpr DWORD REF_ID = 10;
constexpr DWORD REF_PREV = 14;
constexpr DWORD REF_SIZE = podb::MSGREF_SIZE;

// Call list record (34 bytes).
constexpr DWORD CALL_NEXT = 0;
constexpr DWORD CALL_NUMBER = 8;
constexpr DWORD CALL_PREV = 26;
constexpr DWORD CALL_SIZE = podb::CALL_SIZE;

// Profile list.
constexpr DWORD PROFILE_HEAD_SIZE = podb::PROFILE_HEAD_SIZE;
constexpr DWORD PROFILE_HEAD_FIRST = podb::PROFILE_HEAD_DATA;
constexpr DWORD PROFILE_NEXT = 0;
constexpr DWORD PROFILE_TYPE = 4;       // word
constexpr DWORD PROFILE_LENGTH = 8;     // word, data length
constexpr DWORD PROFILE_DATA = 10;
constexpr DWORD PROFILE_MAX_DATA = 500; // a record stays within one page

// Index blocks.
constexpr DWORD POINTER_BLOCK = 4 + 16 * 4;
constexpr DWORD LOCATOR_SIZE = podb::LOCATOR_SIZE;
constexpr DWORD SEALED_SIZE = 64;

constexpr DWORD BATCH = 10240;          // numbers or entries per batch of the index steps
constexpr podb::LONG MAX_NUMBER = podb::MAX_USER_NUMBER;

}  // namespace porepack::detail
