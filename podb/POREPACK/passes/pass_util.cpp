/*
 * Gives the passes their common tools: printed messages, a hook at named points, copying of
 * strings and indexes from a source to a target database, and file replacement. An index is a
 * chain of pointer blocks, each with 16 pointers to leaves of 16 entries; IndexCursor finds
 * entries in it, while read_index gathers the source's blocks and leaves for copy_index. Files
 * under construction are listed from building_begin to building_end, and pass_abandon closes and
 * deletes whatever is still listed.
 */
#include "pass_util.h"

#include "podb/index.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <cstdarg>
#include <cstdio>

namespace porepack {

namespace {
PassPointHook g_hook = nullptr;
}

void pass_set_point_hook(PassPointHook hook) { g_hook = hook; }

namespace detail {

void say(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    podb::db_print(buf);
}

void point(const char* name) {
    if (g_hook) g_hook(name);
}

void end_stopped() { podb::db_fatal_text("", 2); }

// Keeps one bit for two bytes of file: offset 1000 is bit 500, which is bit 52 of word 7. False
// means either already marked or past the end, so a chain walk that stops on false cannot circle.
bool Seen::mark(DWORD offset) {
    DWORD i = offset / 2;
    if (i / 64 >= bits_.size()) return false;
    uint64_t bit = uint64_t{1} << (i % 64);
    if (bits_[i / 64] & bit) return false;
    bits_[i / 64] |= bit;
    return true;
}

Source::Source(podb::DbContext& c) : ctx(c), end(podb::db_end(c)), seen(end) {}

DWORD copy_string(Source& src, podb::DbContext& dst, DWORD ptr, DWORD length) {
    if (ptr == 0 || length == 0 || length > podb::PAGE_SIZE - 2) return 0;
    // The length is rounded up to even for the check, so 5 bytes must have 6 in range.
    if (!src.valid(ptr, (length + 1) & ~1u)) return 0;
    BYTE buf[podb::PAGE_SIZE];
    src.read(ptr, buf, length);
    return podb::db_alloc_string(dst, length, buf);
}

// ---- Index cursor ---------------------------------------------------------------------------

DWORD IndexCursor::walk(DWORD n, bool create) {
    if (n < 1) podb::db_fatal("Database index out of range.");
    // For n = 300, t is 18 and b is 1: second pointer block, slot 2, and entry 11 of that leaf,
    // both from 0. With 4-byte entries the result is leaf + 48.
    DWORD t = (n - 1) / 16;  // pointer slot, from 0
    DWORD b = t / 16;        // pointer block, from 0
    // The cursor goes on from the block it last reached, so rising numbers do not walk the chain
    // again; a number in an earlier block restarts from the head.
    if (block_ == 0 || b < block_no_) {
        DWORD first = podb::db_get_dword(ctx_, field_);
        if (first == 0) {
            if (!create) return 0;
            first = podb::db_alloc(ctx_, field_, 4 + 16 * 4);
        }
        block_ = first;
        block_no_ = 0;
    }
    while (block_no_ < b) {
        DWORD next = podb::db_get_dword(ctx_, block_);
        // On a lookup that ends here block_ still names the last block that exists, so the cursor
        // stays usable.
        if (next == 0) {
            if (!create) return 0;
            next = podb::db_alloc(ctx_, block_, 4 + 16 * 4);
        }
        block_ = next;
        ++block_no_;
    }
    DWORD pslot = block_ + 4 + (t % 16) * 4;
    DWORD leaf = podb::db_get_dword(ctx_, pslot);
    if (leaf == 0) {
        if (!create) return 0;
        leaf = podb::db_alloc(ctx_, pslot, 4 + 16 * size_);
    }
    return leaf + 4 + ((n - 1) % 16) * size_;
}

DWORD IndexCursor::slot(DWORD n) { return walk(n, true); }
DWORD IndexCursor::lookup(DWORD n) { return walk(n, false); }

// ---- Source indexes -------------------------------------------------------------------------

SourceIndex read_index(Source& src, DWORD field, int entry_size) {
    SourceIndex idx;
    DWORD leaf_size = 4 + 16 * entry_size;
    DWORD p = src.dword(field);
    while (p != 0 && src.take(p, 4 + 16 * 4)) {
        idx.blocks.push_back(p);
        BYTE blk[4 + 16 * 4];
        src.read(p, blk, sizeof blk);
        // Null and refused leaves are stored as 0 instead of being left out: copy_index finds leaf
        // i of block b at b * 16 + i.
        for (int i = 0; i < 16; ++i) {
            DWORD leaf = podb::le::get32(blk + 4 + 4 * i);
            // Leaves end nothing that could loop: a leaf two indexes share is copied into both.
            idx.leaves.push_back(leaf != 0 && src.valid(leaf, leaf_size) ? leaf : 0);
        }
        p = podb::le::get32(blk);
    }
    return idx;
}

DWORD count_blocks(Source& src, DWORD field) {
    // Counting must not mark the blocks: the copy walks them again.
    DWORD n = 0;
    DWORD p = src.dword(field);
    Seen local(src.end);
    while (p != 0 && src.valid(p, 4 + 16 * 4) && local.mark(p)) {
        ++n;
        p = src.dword(p);
    }
    return n;
}

void copy_index(Source& src, podb::DbContext& dst, DWORD src_field, DWORD dst_field, int s) {
    SourceIndex idx = read_index(src, src_field, s);
    if (idx.blocks.empty()) return;
    DWORD leaf_size = 4 + 16 * s;
    // Asks for the last slot the source can fill, 48 for 3 blocks, before copying, because the
    // loop below allocates leaves but no pointer blocks.
    podb::db_level_slot(dst, dst_field, 4, static_cast<DWORD>(idx.blocks.size()) * 16);
    DWORD block = podb::db_get_dword(dst, dst_field);
    // Room for entries of up to 8 bytes; s must not be larger.
    BYTE buf[4 + 16 * 8];
    for (size_t b = 0; b < idx.blocks.size() && block != 0; ++b) {
        for (int i = 0; i < 16; ++i) {
            DWORD leaf = idx.leaves[b * 16 + i];
            if (leaf == 0) continue;
            src.read(leaf, buf, leaf_size);
            podb::le::put32(buf, 0);  // a leaf has no next block
            DWORD pslot = block + 4 + 4 * i;
            DWORD target = podb::db_get_dword(dst, pslot);
            if (target == 0) target = podb::db_alloc(dst, pslot, leaf_size);
            podb::db_write_bytes(dst, target, buf, leaf_size);
        }
        block = podb::db_get_dword(dst, block);
    }
}

// ---- Files ----------------------------------------------------------------------------------

namespace {
// A file is held either through ctx or through a plain handle; with neither, it is already closed
// and only has to be deleted.
struct Building {
    std::string path;
    podb::DbContext* ctx;
    WORD handle;
};
std::vector<Building> g_building;
}  // namespace

void building_begin(const std::string& path, podb::DbContext* ctx, WORD handle) {
    g_building.push_back({path, ctx, handle});
}

// Takes only the first entry with this path off the list and leaves the file alone.
// compact_messages ends and begins again with handle 0 after closing, so that pass_abandon does
// not close the handle twice.
void building_end(const std::string& path) {
    for (auto it = g_building.begin(); it != g_building.end(); ++it)
        if (it->path == path) {
            g_building.erase(it);
            return;
        }
}

bool replace_file(const char* from, const char* to) {
    podb::Regs in, out;
    in.ax = 0x5601;  // rename over an existing name in one step
    in.dsdx = const_cast<char*>(from);
    in.esdi = const_cast<char*>(to);
    // DOS reports a failed call by setting the carry flag.
    return (podb::sys_int(0x21, in, out) & dos::FLAG_CARRY) == 0;
}

// Judged by opening, so a file that cannot be opened counts as missing.
bool file_exists(const char* path) {
    WORD h = podb::db_file_open(path, 0x40);  // read only, deny none
    if (h == 0) return false;
    podb::db_file_close(h);
    return true;
}

}  // namespace detail

void pass_abandon() {
    std::vector<detail::Building> work;
    work.swap(detail::g_building);  // a failure while abandoning does not abandon twice
    for (detail::Building& b : work) {
        // ctx goes before handle when both are set. Its lock and handle are zeroed as they are
        // released, so later code holding the same context sees it closed.
        if (b.ctx && b.ctx->handle) {
            podb::db_drop_pages(*b.ctx);  // what it holds is not written
            if (b.ctx->lock) {
                podb::db_region_unlock(b.ctx->handle, 0);
                b.ctx->lock = 0;
            }
            podb::db_file_close(b.ctx->handle);
            b.ctx->handle = 0;
        } else if (b.handle) {
            podb::db_file_close(b.handle);
        }
        podb::db_file_delete(b.path.c_str());
    }
}

}  // namespace porepack
