// Index chains, allocation bitmaps, split counters and user file names.
//
// Numbered tables are chains of INDEX_BLOCKs: a 4-byte next pointer and 16 entries of a fixed
// size s (4 pointers and bitmaps, 6 hash entries, 8 bucket heads). A one-level chain holds
// entry n in block (n - 1) / 16; a two-level index is a chain of pointer blocks whose entries
// point to leaf blocks, 256 entries per pointer block. Missing blocks read as zero entries; the
// *_slot operations create them (under the lock), the *_lookup operations never do.
//
// Every walk is bounded by the number of blocks the file's used space can hold, so a chain
// that loops back on itself ends the walk (lookups give 0, creating walks stop the program
// with the index error) instead of hanging.
//
// A long two-level index would be walked from its root on every lookup. A context that carries
// an IndexMemo remembers, per root field, the pointer blocks the walk has passed and starts
// from there; a remembered block is trusted only while its predecessor still links to it. The
// memo's owner sets ctx.index_memo after db_context_init and clears the memo whenever the
// context opens or closes a file.
#pragma once

#include "podb/pagefile.h"

#include <map>
#include <string>
#include <vector>

namespace podb {

struct IndexMemo {
    std::map<DWORD, std::vector<DWORD>> chains;  // root field -> pointer blocks in chain order
    void clear() { chains.clear(); }
};

DWORD db_level_slot(DbContext& ctx, DWORD field, int s, LONG n);
DWORD db_level_lookup(DbContext& ctx, DWORD field, int s, LONG n);
DWORD db_index_slot(DbContext& ctx, DWORD field, int s, LONG n);
DWORD db_index_lookup(DbContext& ctx, DWORD field, int s, LONG n);
DWORD db_index_lookup3(DbContext& ctx, DWORD root, LONG covered, int s, LONG n);
// Makes sure the two-level index at field has at least `blocks` pointer blocks (under the lock).
void db_index_reserve(DbContext& ctx, DWORD field, LONG blocks);

// ---- Walking a two-level index ------------------------------------------------------------
// Visits the leaf slots of the two-level index at `field` in entry order, 16 per pointer block:
// leaf() is the leaf block (0 for a missing leaf, whose 16 entries read as zero), first() the
// number of its first entry (1, 17, 33, ...), entry(k) the address of its entry k (0..15) of a
// leaf that is there, s bytes each. It only reads the pointer blocks (their links and leaf
// slots) and creates nothing. Bound: at most as many pointer blocks as the file's used space
// can hold (used space / 68 + 2), so a chain that loops back on itself ends the walk.
//
//   for (IndexWalk w(ctx, field, 4); w.next();) ... w.first(), w.leaf(), w.entry(k) ...
class IndexWalk {
public:
    IndexWalk(DbContext& ctx, DWORD field, int s);
    // Moves to the next leaf slot; false once the chain (or the bound) is at its end.
    bool next();
    LONG first() const { return first_; }
    DWORD leaf() const { return leaf_; }
    DWORD entry(int k) const { return leaf_ + 4 + static_cast<DWORD>(k * s_); }

private:
    DbContext& ctx_;
    int s_;
    DWORD block_;       // pointer block being visited, 0 at the end
    LONG blocks_left_;  // pointer blocks the bound still allows, counting block_
    int slot_ = -1;     // leaf slot of block_ visited last (-1: none yet)
    LONG first_ = 1 - 16;
    DWORD leaf_ = 0;
};

DWORD db_chain_extend(DbContext& ctx, DWORD field, DWORD size, LONG count);
DWORD db_chain_unlink(DbContext& ctx, DWORD field, DWORD record);

int db_bit_test(DbContext& ctx, DWORD bitmap, LONG n);
void db_bit_set(DbContext& ctx, DWORD bitmap, LONG n);
void db_bit_clear(DbContext& ctx, DWORD bitmap, LONG n);
// First clear bit from start + 1 (POREPACK passes start 0), which it sets.
LONG db_bit_alloc(DbContext& ctx, DWORD bitmap, LONG start = 0);

// Split counters: header word + extension dword (hdr::DIR_COUNT with ext::DIR_COUNT_HIGH,
// hdr::NONLOCAL_COUNT with ext::NONLOCAL_HIGH).
LONG db_dir_total(DbContext& ctx);
LONG db_entry_total(DbContext& ctx);
int db_dir_count(DbContext& ctx, LONG delta);
int db_entry_count(DbContext& ctx, LONG delta);
// Stores a total split into word and dword (clamped to 0..493214); 0 when it clamped.
int db_counter_store(DbContext& ctx, DWORD word_field, DWORD ext_field, LONG total);

// directory + stem + five characters: decimal for 1..99999, else n + 555360 in hexadecimal.
std::string db_user_file_name(const char* directory, const char* stem, LONG n);
int db_user_file_name(char* out, size_t size, const char* directory, const char* stem, LONG n);

}  // namespace podb
