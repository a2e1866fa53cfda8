// Page cache and database pointers.
//
// A database pointer is a 32-bit byte offset into a database file, 0 for none. The cache turns
// it into an address inside one of a fixed pool of 512-byte buffers (32 in POREPACK, 24 in
// MBXPORT) shared by every open file; each file binds at most eight of them through its slots,
// slot 0 holding only page 0. Pages are loaded with up to 20 tries (a failed CRC check is
// retried), written back with up to 20 tries each verified by reading the page back, and every
// retry and failure is written to the network-fault log.
//
// Guarantees:
// - a buffer is dirty only while its file holds the header-page lock; db_unlock and db_close
//   leave nothing dirty;
// - an address from db_read_ptr/db_write_ptr is valid for the rest of its page only, and only
//   until the same file touches seven other pages or is locked, closed or dropped: copy what
//   you need (db_read_bytes copies across pages);
// - records placed by db_alloc never cover a page's last two bytes, so the CRC stamp never
//   overwrites data;
// - db_write_ptr refuses offsets beyond the file's used space: a damaged pointer never makes
//   the library write outside the file's records.
#pragma once

#include "podb/pagefile.h"

#include <cstddef>

namespace podb {

// Resets every buffer (owner -1, page -1, clean, stamp 0): program start, before the first open.
void db_cache_init();

// ---- Pointers ----------------------------------------------------------------------------
BYTE* db_read_ptr(DbContext& ctx, DWORD offset);
BYTE* db_write_ptr(DbContext& ctx, DWORD offset);  // needs the lock
WORD db_get_word(DbContext& ctx, DWORD offset);
DWORD db_get_dword(DbContext& ctx, DWORD offset);
void db_put_word(DbContext& ctx, DWORD offset, WORD value);
void db_put_dword(DbContext& ctx, DWORD offset, DWORD value);
// Copies n bytes at offset (across pages) into out / from in.
void db_read_bytes(DbContext& ctx, DWORD offset, void* out, size_t n);
void db_write_bytes(DbContext& ctx, DWORD offset, const void* in, size_t n);

// End of used space (header +0).
DWORD db_end(DbContext& ctx);
// True when [offset, offset + size) is a possible record: above the header, inside the used
// space, and within one page clear of the stamp bytes. For checking pointers read from a file.
bool db_ptr_valid(DbContext& ctx, DWORD offset, DWORD size);

// ---- Allocation --------------------------------------------------------------------------
DWORD db_alloc(DbContext& ctx, DWORD pointer_field, DWORD size);
DWORD db_alloc_string(DbContext& ctx, DWORD length, const void* text);

// ---- Slots and files ---------------------------------------------------------------------
void db_drop_pages(DbContext& ctx);
int db_pick_slot(DbContext& ctx, LONG page);
void db_read_page(DbContext& ctx, LONG page, bool cached, int slot, int buffer);
int db_flush_slot(DbContext& ctx, int slot, bool release);
int db_close(DbContext& ctx, bool release);

// ---- Inspection (tests, checker) ---------------------------------------------------------
struct CacheBufferInfo {
    LONG owner;
    LONG page;
    WORD in_use;
    WORD dirty;
    LONG stamp;
};
CacheBufferInfo db_cache_buffer(int index);

}  // namespace podb
