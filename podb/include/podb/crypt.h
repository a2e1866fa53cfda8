// Key slots and enciphered transfers.
//
// Every transfer between a page buffer and a database file passes the page scramble and, for
// an enciphered file, the cipher of the file's key slot. A slot is bound to a DOS handle when a
// file is opened or created: a directory file's slot is keyed from the built-in default key
// (a setting, cipher.h), a user file's from its side's directory slot, a message store's from
// its side's directory slot with the block cipher added. Opening an existing paged file then
// reads its key page (offset 512) and re-keys the slot from the record found there; a file
// without a readable key page is read and written unenciphered.
//
// Slots (POREPACK): 0 source directory, 1 source store, 2 source user file, 3 target
// directory, 4 target store, 5 target user file. MBXPORT has 0 to 2.
//
// One read-ahead page serves reads that do not start or end on a page boundary; it is emptied
// by every wait between retries, every region lock and unlock, every page drop, before every
// read-back after a write, and by a write through the same handle.
#pragma once

#include "podb/cipher.h"
#include "podb/pagefile.h"

namespace podb {

WORD crypt_read(WORD handle, WORD count, void* buffer);
WORD crypt_write(WORD handle, WORD count, void* buffer);  // enciphers the buffer in place
WORD db_read_span(WORD handle, WORD count, void* buffer);
WORD db_write_span(WORD handle, WORD count, const void* buffer);
void crypt_cache_drop();

void crypt_attach(DbContext& ctx, bool created);
void crypt_msg_attach(WORD handle, int side);  // side 0 source, 1 target
void crypt_msg_rebind(WORD handle, int side);
void crypt_slot_release(WORD handle);
void crypt_unbind_all();
// Makes the slot bound to the handle pass transfers unchanged (a file that is to stay
// unenciphered, created with a slot keyed from the default key).
void crypt_slot_plain(WORD handle);

int crypt_key_page_read(WORD handle);
int crypt_key_page_write(DbContext& ctx, const KeyRecord& rec);
int crypt_key_page_new(DbContext& ctx, const BYTE key[KEY_BYTES], bool derive);
int crypt_key_page_renew(DbContext& ctx, WORD handle);
int crypt_key_page_from_text(DbContext& ctx, const char* text);
int crypt_po_key(WORD handle, const char* text, BYTE out[KEY_BYTES]);

// Sealed 64-byte texts (passwords) under the file's own key.
void crypt_password_seal(DbContext& ctx, BYTE buf[64], int start);
void crypt_password_xor(DbContext& ctx, BYTE buf[64]);
int crypt_password_match(DbContext& ctx, const BYTE* stored, int length, const char* typed);

// Inspection for tests and the checker: the slot bound to a handle, or nullptr.
const KeySlot* crypt_slot_of(WORD handle);
const KeySlot& crypt_slot(int index);

}  // namespace podb
