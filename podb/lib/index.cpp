/*
 * Keeps numbered tables, bitmaps and counters inside a database file. A table is a chain of
 * blocks, a 4-byte link followed by 16 entries; a two-level index adds pointer blocks whose
 * entries are the links to leaf blocks. The functions pass file offsets around, with 0 for
 * missing, and entry numbers start at 1. Slot functions allocate missing blocks, while lookup
 * functions leave the file as it is. The bitmaps sit on the two-level index, one dword for 32
 * numbers.
 */
#include "podb/index.h"

#include "podb/cache.h"
#include "podb/dirfmt.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstring>

namespace podb {
namespace {

[[noreturn]] void index_error(DbContext& ctx) {
    if (!MBXPORT_BUILD) db_fatal("Database index out of range.");
    char text[160];
    std::snprintf(text, sizeof text, "Database index in file %s out of range.\n", ctx.path);
    db_fatal_text(text);
}

// Most blocks of this size the used space can hold: a longer walk is a loop.
LONG walk_limit(DbContext& ctx, int s) {
    DWORD end = db_end(ctx);
    // With s = 4 a block takes 68 bytes, so a file end of 6800 gives 100 + 2 = 102.
    return static_cast<LONG>(end / static_cast<DWORD>(4 + 16 * s)) + 2;
}

// Block k (from 0) of the chain of blocks of 16 entries of s bytes linked from field; 0 when
// it is missing and not created. With a memo (the blocks passed before, in chain order) the
// walk starts from the last one remembered and remembers the blocks it passes.
DWORD chain_block(DbContext& ctx, DWORD field, int s, LONG k, bool create, std::vector<DWORD>* memo) {
    LONG from = 0;
    if (memo) {
        const auto have = static_cast<LONG>(memo->size());
        if (have > k) {
            // A remembered block is used only while the link that led to it still holds its
            // offset; otherwise the whole memo is dropped and the walk starts again at field.
            if (db_get_dword(ctx, k == 0 ? field : (*memo)[k - 1]) == (*memo)[k]) return (*memo)[k];
            memo->clear();
        } else if (have > 0) {
            from = have;
            field = memo->back();
        }
    }
    LONG limit = walk_limit(ctx, s);
    // Only blocks that existed before count: a new block cannot close a loop.
    LONG existing = from;
    for (LONG i = from;; ++i) {
        DWORD block = db_get_dword(ctx, field);
        if (block == 0) {
            if (!create) return 0;
            block = db_alloc(ctx, field, static_cast<DWORD>(4 + 16 * s));
        } else if (++existing > limit) {
            // More blocks than the file can hold mean a loop: a lookup treats the entry as
            // missing, a create stops the program.
            if (!create) return 0;
            index_error(ctx);
        }
        if (memo) memo->push_back(block);
        if (i == k) return block;
        field = block;
    }
}

DWORD level(DbContext& ctx, DWORD field, int s, LONG n, bool create) {
    if (n < 1) index_error(ctx);
    DWORD block = chain_block(ctx, field, s, (n - 1) / 16, create, nullptr);
    return block ? block + 4 + static_cast<DWORD>((n - 1) % 16 * s) : 0;
}

std::vector<DWORD>* memo_of(DbContext& ctx, DWORD field) {
    return ctx.index_memo ? &ctx.index_memo->chains[field] : nullptr;
}

// Entry n of a two-level index: leaf (n - 1) / 16 hangs from slot leaf % 16 of pointer block
// leaf / 16.
DWORD index_entry(DbContext& ctx, DWORD field, int s, LONG n, bool create) {
    if (n < 1) index_error(ctx);
    // Entry 300 gives leaf 18, so pointer block 1, slot 2 and entry 12 of the leaf. The entry
    // number passed to level stays within 1 to 16, so just the first block hung from the slot is
    // used.
    const LONG leaf = (n - 1) / 16;
    DWORD pointers = chain_block(ctx, field, 4, leaf / 16, create, memo_of(ctx, field));
    if (!pointers) return 0;
    return level(ctx, pointers + 4 + static_cast<DWORD>(leaf % 16 * 4), s, (n - 1) % 16 + 1, create);
}

}  // namespace

DWORD db_level_slot(DbContext& ctx, DWORD field, int s, LONG n) { return level(ctx, field, s, n, true); }
DWORD db_level_lookup(DbContext& ctx, DWORD field, int s, LONG n) { return level(ctx, field, s, n, false); }
DWORD db_index_slot(DbContext& ctx, DWORD field, int s, LONG n) { return index_entry(ctx, field, s, n, true); }
DWORD db_index_lookup(DbContext& ctx, DWORD field, int s, LONG n) { return index_entry(ctx, field, s, n, false); }

void db_index_reserve(DbContext& ctx, DWORD field, LONG blocks) {
    if (blocks > 0) chain_block(ctx, field, 4, blocks - 1, true, memo_of(ctx, field));
}

// Entries up to covered go from the root index to a pointer block P and then to a leaf: 300 uses
// root entry 2, slot 2 of P and entry 12. Higher entries, counted from 1 again, form a two-level
// index that starts at the link of the block P found for entry covered. A covered below 1 is
// fatal.
DWORD db_index_lookup3(DbContext& ctx, DWORD root, LONG covered, int s, LONG n) {
    LONG e = n < covered ? n : covered;
    if (e < 1) index_error(ctx);
    DWORD f = db_index_lookup(ctx, root, 4, (e - 1) / 256 + 1);
    if (!f) return 0;
    DWORD P = db_get_dword(ctx, f);
    if (!P) return 0;
    if (n <= covered)
        return db_level_lookup(ctx, P + 4 + static_cast<DWORD>(((e - 1) % 256) / 16 * 4), s, (e - 1) % 16 + 1);
    return db_index_lookup(ctx, P, s, n - covered);
}

IndexWalk::IndexWalk(DbContext& ctx, DWORD field, int s)
    : ctx_(ctx), s_(s), block_(db_get_dword(ctx, field)), blocks_left_(walk_limit(ctx, 4)) {}

// Steps to the next leaf position, moving to the following pointer block after slot 15. An empty
// slot still returns true, with leaf_ 0, so first_ stays in step with the entry numbers.
bool IndexWalk::next() {
    if (block_ == 0) return false;
    if (++slot_ == 16) {
        block_ = --blocks_left_ > 0 ? db_get_dword(ctx_, block_) : 0;
        if (block_ == 0) return false;
        slot_ = 0;
    }
    first_ += 16;
    leaf_ = db_get_dword(ctx_, block_ + 4 + static_cast<DWORD>(slot_ * 4));
    return true;
}

// Walks the links, allocates where one is 0 and returns the last record reached, or 0 when count
// is below 1.
DWORD db_chain_extend(DbContext& ctx, DWORD field, DWORD size, LONG count) {
    DWORD rec = 0;
    for (LONG k = 0; k < count; ++k) {
        rec = db_get_dword(ctx, field);
        if (rec == 0) rec = db_alloc(ctx, field, size);
        field = rec;
    }
    return rec;
}

DWORD db_chain_unlink(DbContext& ctx, DWORD field, DWORD record) {
    LONG limit = static_cast<LONG>(db_end(ctx) / 4) + 2;
    for (LONG steps = 0; steps < limit; ++steps) {
        DWORD p = db_get_dword(ctx, field);
        if (p == 0) return 0;
        if (p == record) {
            db_put_dword(ctx, field, db_get_dword(ctx, record));
            return field;
        }
        field = p;
    }
    return 0;
}

// Number 40 is bit 7 of dword 2; a dword that was not allocated reads as clear.
int db_bit_test(DbContext& ctx, DWORD bitmap, LONG n) {
    if (n < 1) index_error(ctx);
    DWORD slot = db_index_lookup(ctx, bitmap, 4, (n - 1) / 32 + 1);
    if (!slot) return 0;
    return (db_get_dword(ctx, slot) >> ((n - 1) % 32)) & 1;
}

void db_bit_set(DbContext& ctx, DWORD bitmap, LONG n) {
    if (n < 1) index_error(ctx);
    DWORD slot = db_index_slot(ctx, bitmap, 4, (n - 1) / 32 + 1);
    db_put_dword(ctx, slot, db_get_dword(ctx, slot) | (1u << ((n - 1) % 32)));
}

void db_bit_clear(DbContext& ctx, DWORD bitmap, LONG n) {
    if (n < 1) index_error(ctx);
    // A missing dword is already clear, so nothing is allocated for it.
    DWORD slot = db_index_lookup(ctx, bitmap, 4, (n - 1) / 32 + 1);
    if (slot) db_put_dword(ctx, slot, db_get_dword(ctx, slot) & ~(1u << ((n - 1) % 32)));
}

// Sets and returns the lowest clear number above start, without turning back to lower ones: start
// 40 begins at bit 8 of dword 2, which is number 41.
LONG db_bit_alloc(DbContext& ctx, DWORD bitmap, LONG start) {
    if (start < 0) start = 0;
    // Every set bit needs a stored dword, so a scan beyond 8 bits per byte of the file loops.
    LONG limit = static_cast<LONG>(db_end(ctx) / 4 + 2) * 32;
    LONG word = start / 32 + 1;  // dword index from 1
    DWORD slot = 0;
    for (;; ++word) {
        if ((word - 1) * 32 > limit + start) index_error(ctx);
        // The 16 dwords of a leaf lie side by side, so a new slot is looked up only where a leaf
        // begins; the MBXPORT build looks up each dword.
        if (MBXPORT_BUILD || slot == 0 || (word - 1) % 16 == 0)
            slot = db_index_slot(ctx, bitmap, 4, word);
        else
            slot += 4;
        DWORD v = db_get_dword(ctx, slot);
        if (v == 0xFFFFFFFFu) continue;
        int first = (word - 1) * 32 < start + 1 ? static_cast<int>(start % 32) : 0;
        for (int b = first; b < 32; ++b)
            if (!((v >> b) & 1)) {
                db_put_dword(ctx, slot, v | (1u << b));
                return (word - 1) * 32 + b + 1;
            }
    }
}

namespace {
LONG split_total(DbContext& ctx, DWORD word_field, DWORD ext_field) {
    LONG total = db_get_word(ctx, word_field);
    DWORD ext = db_get_dword(ctx, hdr::EXTENSION);
    if (ext) total += static_cast<LONG>(db_get_dword(ctx, ext + ext_field));
    return total;
}
}  // namespace

// Returns 0 when the total had to be brought into the range 0 to MAX_USER_NUMBER, though the
// limited value is still stored.
int db_counter_store(DbContext& ctx, DWORD word_field, DWORD ext_field, LONG total) {
    int ok = 1;
    if (total < 0) {
        total = 0;
        ok = 0;
    } else if (total > MAX_USER_NUMBER) {
        total = MAX_USER_NUMBER;
        ok = 0;
    }
    DWORD ext = db_get_dword(ctx, hdr::EXTENSION);
    if (total <= 65535) {
        db_put_word(ctx, word_field, static_cast<WORD>(total));
        // split_total adds the extension part whatever the word holds, so an old excess must be
        // cleared.
        if (ext) db_put_dword(ctx, ext + ext_field, 0);
    } else {
        db_put_word(ctx, word_field, 0xFFFF);
        if (ext) db_put_dword(ctx, ext + ext_field, static_cast<DWORD>(total - 65535));
    }
    return ok;
}

LONG db_dir_total(DbContext& ctx) { return split_total(ctx, hdr::DIR_COUNT, ext::DIR_COUNT_HIGH); }
LONG db_entry_total(DbContext& ctx) { return split_total(ctx, hdr::NONLOCAL_COUNT, ext::NONLOCAL_HIGH); }
int db_dir_count(DbContext& ctx, LONG delta) {
    return db_counter_store(ctx, hdr::DIR_COUNT, ext::DIR_COUNT_HIGH, db_dir_total(ctx) + delta);
}
int db_entry_count(DbContext& ctx, LONG delta) {
    return db_counter_store(ctx, hdr::NONLOCAL_COUNT, ext::NONLOCAL_HIGH, db_entry_total(ctx) + delta);
}

// Numbers from 100000 become hex with a leading letter, so they cannot meet the decimal names:
// 100000 + 555360 is A0000. This holds up to 493215, which gives FFFFF.
int db_user_file_name(char* out, size_t size, const char* directory, const char* stem, LONG n) {
    char five[8];
    if (n >= 1 && n <= 99999)
        std::snprintf(five, sizeof five, "%05ld", static_cast<long>(n));
    else
        std::snprintf(five, sizeof five, "%05lX", static_cast<unsigned long>((n + 555360) & 0xFFFFF));
    return std::snprintf(out, size, "%s%s%s", directory, stem, five);
}

std::string db_user_file_name(const char* directory, const char* stem, LONG n) {
    char buf[160];
    db_user_file_name(buf, sizeof buf, directory, stem, n);
    return buf;
}

}  // namespace podb
