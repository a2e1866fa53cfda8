// MBXPORT's access to paged database files, on the database library: a context per open
// file, records addressed by 32-bit little-endian file offsets, the header-page region lock
// under which every change is made, and the library's index walks with a memo of the pointer
// blocks they passed, so that a long index is not walked from its root for every entry.
//
// Invariants:
// - a page is changed only while the file's header-page lock is held;
// - records never cover the last two bytes of a page (the CRC stamp);
// - reads of outside files are bounded: a read that leaves the file's used space fails instead
//   of returning bytes that are not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "podb/index.h"
#include "podb/le.h"
#include "podb/pagefile.h"

namespace mbx {

constexpr uint32_t PAGE = 512;

// Little-endian fields: the library's.

// ---- CRC-16, name hash, page stamp and scramble: the database library's.
uint16_t crc16(const uint8_t* data, size_t n, uint16_t reg = 0xFFFF);
uint16_t name_hash(const uint8_t* text, size_t n);  // a-z folded to A-Z
bool page_check(const uint8_t* page);                // CRC over the 512 bytes is 0x1D0F
void page_stamp(uint8_t* page);
void page_scramble(const uint8_t* src, uint8_t* dst, size_t n);  // n <= 512, src may equal dst
void page_unscramble(const uint8_t* src, uint8_t* dst, size_t n);
// Scrambles (or unscrambles) a part in pieces of at most 512 bytes counted from its start.
void part_scramble(uint8_t* data, size_t n, bool forward);

// ---- Fatal conditions: the program's exit routine catches this and ends with the code.
struct Fatal {
    int code;
};
// Prints the message through the console and ends the run with the code.
[[noreturn]] void fatal(int code, const std::string& message);

// Attempts of a page read whose CRC check fails before the read is given up (20 in a run).
extern int g_page_tries;
// The files of the new post office are held alone while the marker is (true in a run); false
// takes the road of a shared file for them, page cache dropped at every lock (tests).
extern bool g_hold_files;

// ---- Plain files through DOS (paths are DOS paths).
uint16_t file_open(const std::string& path, uint8_t mode);  // 0 on failure
uint16_t file_create(const std::string& path);
void file_close(uint16_t h);
bool file_delete(const std::string& path);
bool file_exists(const std::string& path);
uint32_t file_size(uint16_t h);

// Files this run makes (the new post office's files, the archive, the undeliverable log): a
// run that does not finish removes them, so that the next one starts from where this one did.
// A file is noted before it is created (so a killed run's marker names it too) and forgotten
// when it could not be created after all.
void created_note(const std::string& path);
void created_forget(const std::string& path);
void created_remove();
// Reads or writes n bytes at an offset; false when fewer were transferred.
bool read_at(uint16_t h, uint32_t off, void* buf, size_t n);
bool write_at(uint16_t h, uint32_t off, const void* buf, size_t n);

// One open database file.
class PageFile {
public:
    enum Mode { OpenOnly = 0, CreateIfMissing = 1, AlwaysCreate = 2 };

    PageFile() = default;
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // 0 failure, 1 opened, 2 created. `owner` 0 is the directory file, a user number a user file.
    int open(const std::string& dos_path, Mode mode, int32_t owner = 0);
    void close();
    bool is_open() const { return ctx_.handle != 0; }
    const std::string& path() const { return path_; }
    podb::DbContext& context() { return ctx_; }

    // Header-page lock.
    void lock();
    void unlock();
    bool locked() const { return ctx_.lock != 0; }

    // Checked reads: false when [off, off+n) is not inside the used space (header dword 0,
    // or the file's size when `bound` was set) or a page cannot be read.
    bool read(uint32_t off, void* buf, size_t n);
    uint16_t get16(uint32_t off);  // fatal "Database file cannot be accessed." when outside
    uint32_t get32(uint32_t off);
    // Changes (lock required).
    void write(uint32_t off, const void* buf, size_t n);
    void put16(uint32_t off, uint32_t v);
    void put32(uint32_t off, uint32_t v);

    uint32_t end() { return get32(0); }
    uint32_t alloc(uint32_t field, uint32_t size);
    uint32_t alloc_string(const void* text, uint32_t len);

    // Index chains and bitmaps (the library's index layer, index.h).
    uint32_t index_slot(uint32_t field, unsigned s, uint32_t n) { return podb::db_index_slot(ctx_, field, int(s), LONG(n)); }
    uint32_t index_lookup(uint32_t field, unsigned s, uint32_t n) { return podb::db_index_lookup(ctx_, field, int(s), LONG(n)); }
    // Makes sure the pointer chain of a two-level index has at least `blocks` blocks.
    void index_reserve(uint32_t field, uint32_t blocks) { podb::db_index_reserve(ctx_, field, LONG(blocks)); }
    bool bit_test(uint32_t field, uint32_t n) { return podb::db_bit_test(ctx_, field, LONG(n)) != 0; }
    void bit_set(uint32_t field, uint32_t n) { podb::db_bit_set(ctx_, field, LONG(n)); }
    void bit_clear(uint32_t field, uint32_t n) { podb::db_bit_clear(ctx_, field, LONG(n)); }
    // First clear bit after `start`, which it sets.
    uint32_t bit_alloc(uint32_t field, uint32_t start) { return uint32_t(podb::db_bit_alloc(ctx_, field, LONG(start))); }

private:
    using LONG = podb::LONG;
    uint32_t limit();

    podb::DbContext ctx_;
    std::string path_;
    podb::IndexMemo memo_;  // the index walk's pointer blocks of this file
};

}  // namespace mbx
