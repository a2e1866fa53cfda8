// Directory file format (ZUNTDATA) and the header layout shared by user files.
//
// A directory file is a paged database: DB_HEADER in page 0, the key page at 512 when
// enciphered, then records placed by db_alloc and addressed by file offsets. Every record is
// read and written through the encoder/decoder pair beside it; offsets in the comments are
// byte offsets within the record, all numbers little-endian. Fields whose meaning these
// programs do not fix are kept as raw bytes and carried over unchanged.
//
// The operations below read through the page cache and never trust a count or pointer from the
// file: name lengths are checked against their records, alias chains and hash buckets are
// walked a bounded number of steps.
#pragma once

#include "podb/pagefile.h"

#include <string>

namespace podb {

constexpr WORD DB_VERSION = 7;

// ---- DB_HEADER (128 bytes, page 0) ------------------------------------------------------
// Byte offsets of the header's fields, the one set of names for them. Pointers are file
// offsets (0 none); "index" is a two-level index (index.h), "chain" a linked list of records.
// User files share the layout; the fields a user file does not use stay 0.
namespace hdr {
constexpr DWORD END = 0;              // dword: end of the used space
constexpr DWORD USER_BITMAP = 4;      // index of dwords: user numbers in use, one bit each
constexpr DWORD DIR_COUNT = 8;        // word: directory entries, split with ext::DIR_COUNT_HIGH
constexpr DWORD DIR_FIRST = 10;       // chain of DIR_ENTRY in name order
constexpr DWORD USER_INDEX = 14;      // index of dwords: user number -> DIR_ENTRY
constexpr DWORD CHAIN1 = 18;          // user file: chain of the inbox's list record
constexpr DWORD CHAIN2_COUNT = 22;    // word: records of CHAIN2 (user files)
constexpr DWORD CHAIN2 = 24;          // chain of mailing lists
constexpr DWORD CHAIN3_COUNT = 28;    // word: records of CHAIN3 (user files)
constexpr DWORD CHAIN3 = 30;          // chain of bulletin boards (user file: folders)
constexpr DWORD MSG_BITMAP = 34;      // index of dwords: message numbers in use, one bit each
constexpr DWORD STORE_END = 38;       // dword: end of the message store's used space
constexpr DWORD MSG_INDEX = 42;       // index of dwords: message number -> store offset
constexpr DWORD MSG_COUNT = 46;       // dword: messages in the store
constexpr DWORD MSG_BYTES = 50;       // dword: bytes the stored messages take
constexpr DWORD NAME_LEN = 54;        // word: length of the post office name with its NUL
constexpr DWORD NAME = 56;            // pointer to the post office name
constexpr DWORD PASSWORD_LEN = 60;    // word: length of the password with its NUL
constexpr DWORD PASSWORD = 62;        // pointer to the sealed password (64 bytes)
constexpr DWORD MSG_ID = 66;          // dword: last message id given
constexpr DWORD PROFILE = 70;         // pointer to the profile list's head record
constexpr DWORD FREE_COUNT = 74;      // dword: entries of the free-space table
constexpr DWORD FREE_TABLE = 78;      // index of 8-byte free-space entries (length, offset)
constexpr DWORD NONLOCAL_COUNT = 82;  // word: non-local entries, split with ext::NONLOCAL_HIGH
constexpr DWORD PO_COUNT = 88;        // word: post office entries
constexpr DWORD CALL_LIST = 92;       // chain of call records
constexpr DWORD TEXT2_LEN = 96;       // word: length of the second text
constexpr DWORD TEXT2 = 98;           // pointer to the second text
constexpr DWORD LOCATOR = 108;        // pointer to the locator root block
constexpr DWORD BUCKETS = 112;        // word: buckets of the name hash
constexpr DWORD HASH_INDEX = 114;     // index of 8-byte bucket heads
constexpr DWORD VERSION = 118;        // word: database version (pages stamped above 2)
constexpr DWORD OWNER_USER = 120;     // dword: the distinguished user number
constexpr DWORD EXTENSION = 124;      // pointer to DB_EXTENSION
constexpr DWORD SIZE = 128;           // bytes of the header
}  // namespace hdr

struct DbHeader {
    DWORD end = 0, user_bitmap = 0;
    WORD dir_count = 0;
    DWORD dir_first = 0, user_index = 0, chain1 = 0;
    WORD chain2_count = 0;
    DWORD chain2 = 0;
    WORD chain3_count = 0;
    DWORD chain3 = 0, msg_bitmap = 0, store_end = 0, msg_index = 0, msg_count = 0, msg_bytes = 0;
    WORD name_len = 0;
    DWORD name = 0;
    WORD password_len = 0;
    DWORD password = 0, msg_id = 0, profile = 0, free_count = 0, free_table = 0;
    WORD nonlocal_count = 0, carried84 = 0, carried86 = 0, po_count = 0, carried90 = 0;
    DWORD call_list = 0;
    WORD text2_len = 0;
    DWORD text2 = 0;
    BYTE carried102[6] = {};
    DWORD locator = 0;
    WORD buckets = 0;
    DWORD hash_index = 0;
    WORD version = 0;
    DWORD owner_user = 0, extension = 0;

    void encode(BYTE* p) const;  // 128 bytes
    static DbHeader decode(const BYTE* p);
};

// ---- DB_EXTENSION (128 bytes) -----------------------------------------------------------
namespace ext {
constexpr DWORD DIR_LAST = 0, CHAIN1_LAST = 4, CHAIN2_LAST = 8, CHAIN3_LAST = 12, CALL_LAST = 16,
                FAST_USER_COVERED = 20, FAST_USER_ROOT = 24, FAST_MSG_COVERED = 28, FAST_MSG_ROOT = 32,
                BOARD_SUM16 = 36, BOARD_SUM22 = 40, FLAGS = 46, REORG_TIME = 68, REORG_DATE = 72,
                CLEARED76 = 76, DIR_COUNT_HIGH = 78, NONLOCAL_HIGH = 82, EXT2 = 86;
constexpr WORD FLAG_KEEP_TYPE1 = 0x0002;  // keep type-1 profile records on a rebuild
constexpr WORD FLAGS_NEW_PO = 17;
}  // namespace ext

struct DbExtension {
    DWORD dir_last = 0, chain1_last = 0, chain2_last = 0, chain3_last = 0, call_last = 0;
    DWORD fast_user_covered = 0, fast_user_root = 0, fast_msg_covered = 0, fast_msg_root = 0;
    DWORD board_sum16 = 0, board_sum22 = 0;
    WORD carried44 = 0, flags = 0;
    BYTE carried48[20] = {};
    DWORD reorg_time = 0, reorg_date = 0;
    BYTE cleared76 = 0, carried77 = 0;
    DWORD dir_count_high = 0, nonlocal_high = 0, ext2 = 0;
    BYTE carried90[38] = {};

    void encode(BYTE* p) const;
    static DbExtension decode(const BYTE* p);
};

// Second extension record (128 bytes): only these fields have a meaning here.
namespace ext2 {
constexpr DWORD USER = 20, SEALED_CHAIN = 24, TEXT_LEN = 40, TEXT = 42;
}
// Element of the sealed-password chain (10 bytes): next, text length, pointer to 64 bytes.
struct SealedRecord {
    DWORD next = 0;
    WORD length = 0;
    DWORD text = 0;
    void encode(BYTE* p) const;
    static SealedRecord decode(const BYTE* p);
};

// ---- DIR_ENTRY (38 bytes) ---------------------------------------------------------------
constexpr DWORD DIR_ENTRY_SIZE = 38;
namespace dirent {
constexpr DWORD NEXT = 0, NAME_LEN = 4, NAME = 6, NUMBER = 10, TEXT2_LEN = 22, TEXT2 = 24, FLAGS = 28,
                ADDRESS = 30, PREV = 34;
}
struct DirEntry {
    DWORD next = 0;
    WORD name_len = 0;
    DWORD name = 0;
    DWORD number = 0;
    BYTE carried14[8] = {};
    WORD text2_len = 0;
    DWORD text2 = 0;
    WORD flags = 0;
    DWORD address = 0;
    DWORD prev = 0;
    void encode(BYTE* p) const;
    static DirEntry decode(const BYTE* p);
};

// DIR_FLAGS bits.
constexpr WORD DIRF_NONLOCAL = 0x0001, DIRF_PO = 0x0002, DIRF_LINKED = 0x0004, DIRF_VIA = 0x0008,
               DIRF_ALIAS = 0x0040, DIRF_NO_FILE = 0x8000;

// Address record (22 bytes): text length, text pointer, 16 bytes (alias: user number at +6).
constexpr DWORD ADDRESS_SIZE = 22;
struct AddressRecord {
    WORD text_len = 0;
    DWORD text = 0;
    BYTE rest[16] = {};
    DWORD alias_number() const;
    void set_alias_number(DWORD n);
    void encode(BYTE* p) const;
    static AddressRecord decode(const BYTE* p);
};

// Hash bucket head (8 bytes) and HASH_ENTRY (6 bytes).
struct BucketHead {
    DWORD root = 0, count = 0;
    void encode(BYTE* p) const;
    static BucketHead decode(const BYTE* p);
};
struct HashEntry {
    WORD hash = 0;
    DWORD entry = 0;
    void encode(BYTE* p) const;
    static HashEntry decode(const BYTE* p);
};

// Locator block: 27 slots of (sub-block, first entry).
constexpr DWORD LOCATOR_SIZE = 216;
// Slot of a character: 0..25 letters (a-z folded), 26 others; -1 for a character below 'A' or
// with the top bit set, which no slot indexes.
int dir_locator_slot(char c);

// List record of chains 1 to 3 (38 bytes).
constexpr DWORD LIST_SIZE = 38;
struct ListRecord {
    DWORD next = 0;
    WORD name_len = 0;
    DWORD name = 0;
    WORD carried10 = 0;
    DWORD members = 0;
    WORD msg_count = 0;
    DWORD messages = 0;
    WORD unread_count = 0;
    DWORD index2 = 0;
    WORD flags = 0;
    DWORD prev = 0;
    DWORD carried34 = 0;
    void encode(BYTE* p) const;
    static ListRecord decode(const BYTE* p);
};
constexpr WORD LIST_FLAG_LIST = 2, LIST_FLAG_BOARD = 4;

// Member record (20 bytes).
constexpr DWORD MEMBER_SIZE = 20;
struct MemberRecord {
    DWORD next = 0, number = 0;
    WORD flags = 0;
    DWORD prev = 0;
    WORD name_len = 0;
    DWORD name = 0;
    void encode(BYTE* p) const;
    static MemberRecord decode(const BYTE* p);
};

// Call list record (34 bytes).
constexpr DWORD CALL_SIZE = 34;
struct CallRecord {
    DWORD next = 0, key = 0, number = 0;
    BYTE carried12[4] = {};
    WORD flags = 0;
    BYTE carried18 = 0, cls = 0;
    WORD key2 = 0;
    BYTE carried22[4] = {};
    DWORD prev = 0;
    BYTE carried30[4] = {};
    void encode(BYTE* p) const;
    static CallRecord decode(const BYTE* p);
};

// Profile list: head record (64 bytes) and records (10-byte head, then data).
constexpr DWORD PROFILE_HEAD_SIZE = 64, PROFILE_HEAD_DATA = 54;
struct ProfileHead {
    BYTE data[54] = {};
    DWORD first = 0;
    WORD type = 0;
    WORD carried60 = 0;
    WORD length = 54;
    void encode(BYTE* p) const;
    static ProfileHead decode(const BYTE* p);
};
struct ProfileRecordHead {
    DWORD next = 0;
    WORD type = 0, carried6 = 0, length = 0;
    void encode(BYTE* p) const;
    static ProfileRecordHead decode(const BYTE* p);
};
// Data length of a known profile type, 0 for an unknown one.
WORD profile_type_length(WORD type);

// ---- Operations -------------------------------------------------------------------------
DWORD dir_entry_by_number(DbContext& ctx, LONG number);
LONG dir_entry_number(DbContext& ctx, DWORD entry);
WORD dir_entry_flags(DbContext& ctx, DWORD entry);
char dir_type_letter(WORD flags);
// Reads the entry's name record into last and first name; false when it is damaged.
bool dir_entry_name(DbContext& ctx, DWORD entry, std::string& last, std::string& first);
std::string dir_name_show(DbContext& ctx, DWORD entry);     // "Last, First" or "Last"
std::string dir_name_natural(DbContext& ctx, DWORD entry);  // "First Last" or "Last"
// Name record bytes (last, NUL, first) to the hashed form "First Last".
std::string dir_name_record_natural(const char* record, size_t length);
DWORD dir_find_by_name(DbContext& ctx, const char* record, WORD length);
DWORD dir_alias_target(DbContext& ctx, DWORD entry);
int dir_po_password_match(DbContext& ctx, const char* typed);
int dir_name_normalise(char* text, bool keep);
// Bucket count for N entries: smallest power of two >= N / 256, at least 1, at most cap (0 =
// no cap).
WORD dir_hash_buckets(LONG entries, WORD cap = 256);
// Bucket (1..B) of a name record.
LONG dir_bucket_of(const char* record, size_t length, WORD buckets);

// MBXPORT's profile record lookup and creation (under the lock).
DWORD profile_record(DbContext& ctx, WORD type, WORD length, DWORD record);

}  // namespace podb
