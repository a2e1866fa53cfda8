// Post office builder: writes a complete post office (ZUNTDATA, MLANDATA, user files) from a
// small description, with the library's own write primitives, through whatever DOS backend is
// installed (the in-memory DOS in tests, the DOS stand-in in tools). Damaged variants are made
// afterwards by raw pokes.
#pragma once

#include "podb/config.h"

#include <string>
#include <vector>

namespace podb::build {

struct Entry {
    std::string last, first;
    LONG number = 0;          // 0 allowed (a damaged entry); duplicates allowed
    char kind = 'L';          // L local, R remote, P post office, a alias, r/p via a post office
    LONG alias_of = 0;        // alias: user number it stands for; r and p: their post office
    std::string address;      // address text of remote entries
    std::string comment;      // second text (+22/+24)
    int file_version = 7;     // user file version for local users: 1, 3 or 7; 0 = no user file
    std::string password;     // user file password, empty for none
    WORD rights = 0;          // user file extension +46 (0x100 administrator)
    std::vector<LONG> inbox;  // message numbers referenced from the inbox
    std::vector<LONG> folder; // message numbers in a folder "Saved"
};

struct List {
    std::string name;
    std::vector<LONG> members;   // user numbers
    std::vector<LONG> messages;  // boards: message numbers
};

struct Call {
    DWORD key = 0;
    WORD key2 = 0;
    LONG number = 0;
    BYTE cls = 0;
};

struct Message {
    LONG number = 0;          // message number
    DWORD body = 100;         // body bytes: one to several pages
    WORD uses = 1;
};

// Free-space table entry of the message store (bytes; multiples of 512 unless damaged on purpose).
struct FreeSpace {
    DWORD length = 0, offset = 0;
};

struct PostOffice {
    std::string name = "LocalPO";
    std::string password = "SECRET";
    std::string key_text = "PELLORA";  // empty: not enciphered
    std::vector<Entry> entries;
    std::vector<List> lists;
    std::vector<List> boards;
    std::vector<Call> calls;
    std::vector<Message> messages;
    std::vector<FreeSpace> free_space;  // entries of the free-space table, in order
    bool fault_log = true;    // create HXDERROR.LOG and HXDCHECK
};

// A small post office with one of everything: local users (versions 1, 3, 7 and above 99999),
// remote users, a post office, aliases, lists, boards, calls, messages of 1 to 3 pages.
PostOffice sample(const std::string& password = "SECRET");

// Writes the post office into directory (ending in a separator). Returns false when a file
// cannot be created.
bool write(const std::string& directory, const PostOffice& po);

// ---- Damage by raw pokes (no cache, no cipher) ---------------------------------------------
bool poke(const std::string& path, DWORD offset, const std::vector<BYTE>& bytes);
bool read_raw(const std::string& path, DWORD offset, BYTE* out, WORD n);
// Pokes bytes as the library sees the pages of a file that is not enciphered (unscrambled),
// renewing the stamps unless told not to: broken chains, stray bits, wrong counts.
bool poke_plain(const std::string& path, DWORD offset, const std::vector<BYTE>& bytes, bool restamp = true);
// Flips a byte of page `page` as stored: its CRC check fails.
bool damage_stamp(const std::string& path, DWORD page);

}  // namespace podb::build
