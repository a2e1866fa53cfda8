// Page file layer: one DB_CONTEXT per open database file, opening and creating database files,
// and the header-page region lock.
//
// A database file is made of 512-byte pages; page 0 holds the header, whose first dword is the
// end of the used space; page 1 is the key page of an enciphered file. When the header's
// version word (+118) is above 2, every page carries the CRC stamp (crc.h).
//
// All writing to a shared file happens between db_lock and db_unlock: the lock is a DOS region
// lock on the first 512 bytes, so writers on every station serialise on it, and taking it
// forgets every cached page of the file so that everything read under it is fresh. A file
// the run holds alone (no other program opens it while the run lasts) cannot change behind
// the cache: its lock keeps the cached pages, and its handle is held alone at the DOS level.
#pragma once

#include "podb/config.h"

namespace podb {

constexpr int DB_PATH_MAX = 80;

struct IndexMemo;  // index.h

struct DbContext {
    char path[DB_PATH_MAX] = {};  // NUL-terminated; the last 8 characters name it in the fault log
    WORD handle = 0;              // 0 = not open
    LONG owner = -1;              // 0 directory file, user number for a user file, +1000000 target
    WORD lock = 0;                // 1 while the header-page lock is held
    WORD grown = 0;               // MBXPORT: a read past the end found room; reopen at unlock
    WORD crc = 0;                 // pages carry the CRC stamp
    WORD read_only = 0;           // POREPACK: opened for reading only (writing it is refused)
    WORD alone = 0;               // set before db_open: the run holds the file alone
    LONG slot_page[CONTEXT_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int16_t slot_buf[CONTEXT_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    IndexMemo* index_memo = nullptr;  // pointer blocks the index walk remembers; none when null
};

// Modes of db_open (the same numbers in both programs).
constexpr int DB_OPEN_ONLY = 0;
constexpr int DB_OPEN_OR_CREATE = 1;
constexpr int DB_ALWAYS_CREATE = 2;

// Results of db_open: 0 failure; POREPACK 1 success; MBXPORT 1 opened, 2 created.
constexpr int DB_OPENED = 1;
constexpr int DB_CREATED = MBXPORT_BUILD ? 2 : 1;

void db_context_init(DbContext& ctx);
// Sets the path (cut to 79 characters) and the owner id.
void db_context_set(DbContext& ctx, const char* path, LONG owner);
// In POREPACK, DB_OPEN_ONLY opens a file that cannot be written for reading only (read_only
// set): a read-only source is read into a separate target; the main flow refuses to change
// such a post office in place.
int db_open(DbContext& ctx, int mode);
void db_handle_open(DbContext& ctx);  // fatal when the file cannot be opened
void db_lock(DbContext& ctx);
void db_unlock(DbContext& ctx);

// Key slot of a database file from its owner id; -1 when the build has none for it.
int db_key_slot(LONG owner);

}  // namespace podb
