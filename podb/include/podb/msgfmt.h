// Message store (MLANDATA) and user file formats.
//
// MLANDATA is a flat file of messages at multiples of 512, each in whole pages: a 32-byte
// MSG_HEAD, the items, the body and the trailing items, zero padding to the page. On disk the
// head, the items and the trailing items are scrambled (each part by itself, pieces of at most
// 512 bytes from the part's start), the body is not; an enciphered post office then enciphers
// the whole message page by page with the store's key slot. The directory file indexes the
// store (message bitmap, message index, counts, free-space table).
//
// User files (USR and five characters) are paged databases with the directory file's header
// layout: inbox in chain 1, private lists in chain 2, folders in chain 3, the extension record
// at offset 128.
#pragma once

#include "podb/pagefile.h"

#include <string>

namespace podb {

constexpr WORD MSG_TYPE_MESSAGE = 'M';
constexpr WORD MSG_TYPE_FOLDER_ITEM = 'F';
constexpr DWORD MSG_HEAD_SIZE = 32;
constexpr DWORD MSG_HEAD_MAX = 4096;  // head + items, and head + items + trailing items

struct MsgHead {
    DWORD total = 0;      // head, items, body and trailing items
    DWORD trailing = 0;   // offset of the trailing items within the message
    WORD head_len = 32;   // head plus items
    WORD type = MSG_TYPE_MESSAGE;
    WORD use_count = 0;
    DWORD id = 0;
    BYTE carried18[14] = {};
    void encode(BYTE* p) const;
    static MsgHead decode(const BYTE* p);
};
// The store's validity rule for a head of which `got` bytes could be read.
bool msg_head_valid(const MsgHead& h, DWORD got);
// Bytes a message of this total length occupies: whole pages.
inline DWORD msg_space(DWORD total) { return (total + 511) & ~511u; }

// Message reference of the inbox and the folders (18 bytes).
constexpr DWORD MSGREF_SIZE = 18;
struct MessageRef {
    DWORD next = 0, number = 0;
    WORD flags = 0;
    DWORD id = 0, prev = 0;
    void encode(BYTE* p) const;
    static MessageRef decode(const BYTE* p);
};

// Free-space table entry (8 bytes): length and offset in the store, multiples of 512.
struct FreeSpaceEntry {
    DWORD length = 0, offset = 0;
    void encode(BYTE* p) const;
    static FreeSpaceEntry decode(const BYTE* p);
    bool valid() const { return !(length & 0x800001FFu) && !(offset & 0x800001FFu); }
};

// Bulletin board message entry (8 bytes): message number, message id.
struct BoardEntry {
    DWORD number = 0, id = 0;
    void encode(BYTE* p) const;
    static BoardEntry decode(const BYTE* p);
};

// Source store: opened once per run (read-only, compatibility mode) and bound to slot 1.
// directory ends in a separator. Fatal "Message database file cannot be opened." on failure.
WORD msg_store_open(const char* directory);
WORD msg_store_handle();
void msg_store_forget();  // after the caller closed it
int msg_head_check(DbContext& dir, LONG number, MsgHead& head, DWORD& offset);
LONG msg_id_by_number(DbContext& dir, LONG number);
// Reads the entry's user file extension flag word (+46); 0 and a message when it is missing.
WORD usr_file_flags(DbContext& dir, DbContext& user, const char* directory, DWORD entry);

// Stores a message (head, items, body, trailing items as one buffer of head.total bytes) at
// offset with the store's scramble rules and page padding; bytes written.
DWORD msg_write(WORD handle, DWORD offset, const BYTE* message, DWORD total);
// Reads a whole message at offset into out (unscrambled); bytes read.
DWORD msg_read(WORD handle, DWORD offset, BYTE* out, DWORD max);

}  // namespace podb
