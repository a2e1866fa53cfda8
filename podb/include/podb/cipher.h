// Page scramble and the cipher primitives.
//
// The scramble is a fixed byte transposition of a piece of at most 512 bytes: the piece is seen
// as 17 columns (column c holds offsets c, c + 17, ...), written one after another in the order
// of the column table. It does not depend on where the piece lies in the file.
//
// An enciphered file is transformed per 512-byte page with a keystream that restarts at every
// page from the page's offset, so any page can be read or written alone; a message store adds a
// FEAL-8 block cipher (subkeys from the key table) over every 8-byte block. Key records, key
// schedule, keystream, block cipher and the derivation of a key from a text are pure functions
// here; binding them to open files lives in crypt.h.
//
// The values the file format leaves open (built-in default key record, derivation mask, column
// order, page multiplier, the two key positions seeding the schedule) are fixed in cipher.cpp,
// and every program sharing the files must use the same. The default key record is also a
// setting: crypt_default_key_set() replaces it with the value the program read from its
// settings (text form: crypt_default_key_parse).
#pragma once

#include "podb/config.h"

#include <cstddef>
#include <string>

namespace podb {

constexpr int KEY_RECORD_SIZE = 66;  // type, length, 64 key bytes
constexpr int KEY_BYTES = 64;
constexpr int KEY_TABLE = 90;        // T[0..89]

enum KeyType : BYTE {
    KEY_NONE = 0,       // transfers pass unchanged
    KEY_STREAM = 1,     // keystream only (directory and user files)
    KEY_BLOCK = 2,      // FEAL-8 and keystream (message store)
};

// KEY_RECORD as stored: byte 0 type, byte 1 length (64), bytes 2..65 key.
struct KeyRecord {
    BYTE bytes[KEY_RECORD_SIZE] = {};
    BYTE type() const { return bytes[0]; }
    const BYTE* key() const { return bytes + 2; }
    BYTE* key() { return bytes + 2; }
};

// Key slot state: type, length, table, transfer position, bound handle.
struct KeySlot {
    BYTE type = 0;
    BYTE length = 0;
    BYTE T[KEY_TABLE] = {};
    DWORD position = 0;
    WORD handle = 0;
    // The slot's first 66 bytes (type, length, T[0..63]) as a key record.
    KeyRecord as_record() const;
};

// ---- Scramble -----------------------------------------------------------------------------
void page_scramble(const void* src, void* dst, size_t count);    // count <= 512; may alias
void page_unscramble(const void* src, void* dst, size_t count);

// ---- Keys ----------------------------------------------------------------------------------
void crypt_key_schedule(KeySlot& slot, const KeyRecord& rec);
// XORs n bytes (n <= 512) with the keystream of the page holding `offset`, starting at offset.
void crypt_keystream_xor(const KeySlot& slot, DWORD offset, BYTE* data, size_t n);
// Transforms a piece of at most 512 bytes at the slot's position and advances it.
void crypt_transform(KeySlot& slot, BYTE* data, size_t n, bool writing);

// FEAL-8 on one 8-byte block with sixteen 16-bit subkeys given as 32 bytes (K_n = bytes 2n,
// 2n + 1); a slot uses its T[0..31].
void feal8_encipher(BYTE* block, const BYTE* subkeys32);
void feal8_decipher(BYTE* block, const BYTE* subkeys32);

// Key from a text: 0 on success, 1 for an empty text (output untouched).
int crypt_password_key(const char* text, BYTE out[KEY_BYTES]);

// ---- Built-in default key (a setting) ------------------------------------------------------
const KeyRecord& crypt_default_key();
void crypt_default_key_set(const KeyRecord& rec);
void crypt_default_key_reset();
// Text form: 132 hexadecimal digits, the 66 record bytes in file order (type 01 or 02, length
// 40, then the key). Blanks are ignored. false (and rec untouched) when malformed.
bool crypt_default_key_parse(const char* text, KeyRecord& rec);
std::string crypt_default_key_text(const KeyRecord& rec);

// Fixed values of the format, exposed for tests and the checker.
extern const BYTE SCRAMBLE_COLUMNS[17];
extern const WORD PAGE_MULTIPLIER;

}  // namespace podb
