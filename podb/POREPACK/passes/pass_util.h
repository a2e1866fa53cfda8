// Shared pieces of the passes: printing, bounded reading of a damaged source, sequential access
// to two-level indexes, file replacement.
#pragma once

#include "porepack_passes.h"

#include "podb/cache.h"
#include "podb/msgfmt.h"

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

namespace porepack::detail {

// printf-style text through the library's print handler.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Reports a step boundary to the test hook.
void point(const char* name);
// The run's check for Esc or a stop signal.
inline bool stop_requested(const PassRun& run) { return run.escape_pressed && run.escape_pressed(); }
// Ends the run with code 2 (the pass has put away what it had begun).
[[noreturn]] void end_stopped();

// Records of one source file already visited: a second visit means a loop or a record shared
// by two chains, and the walk stops there. Offsets are even, one bit per two bytes.
class Seen {
public:
    explicit Seen(DWORD end) : bits_((end / 2) / 64 + 1, 0) {}
    // False when the offset was marked before (or lies beyond the file).
    bool mark(DWORD offset);
    // True when the offset was marked.
    bool marked(DWORD offset) const {
        const DWORD i = offset / 2;
        return i / 64 < bits_.size() && (bits_[i / 64] >> (i % 64) & 1u) != 0;
    }

private:
    std::vector<uint64_t> bits_;
};

// A source file being read: its used space and the visited records.
struct Source {
    podb::DbContext& ctx;
    DWORD end;
    Seen seen;
    explicit Source(podb::DbContext& c);
    // A possible record of `size` bytes at `offset` (inside the used space, within one page).
    bool valid(DWORD offset, DWORD size) { return offset != 0 && podb::db_ptr_valid(ctx, offset, size); }
    // valid() and not visited before; marks it.
    bool take(DWORD offset, DWORD size) { return valid(offset, size) && seen.mark(offset); }
    DWORD dword(DWORD offset) { return podb::db_get_dword(ctx, offset); }
    WORD word(DWORD offset) { return podb::db_get_word(ctx, offset); }
    void read(DWORD offset, void* out, size_t n) { podb::db_read_bytes(ctx, offset, out, n); }
};

// Copies the text record (length, pointer) of the source as a new string of the target;
// 0 when the pointer is 0 or impossible.
DWORD copy_string(Source& src, podb::DbContext& dst, DWORD ptr, DWORD length);

// Entry n of a two-level index of the target, created like db_index_slot creates it (same
// blocks in the same order), but walking on from the last pointer block used instead of from
// the root, so that ascending numbers cost one step each.
class IndexCursor {
public:
    IndexCursor(podb::DbContext& ctx, DWORD field, int entry_size)
        : ctx_(ctx), field_(field), size_(entry_size) {}
    DWORD slot(DWORD n);  // creating
    DWORD lookup(DWORD n);  // 0 when a block is missing

private:
    DWORD walk(DWORD n, bool create);
    podb::DbContext& ctx_;
    DWORD field_;
    int size_;
    DWORD block_ = 0;    // address of the pointer block reached, 0 none
    DWORD block_no_ = 0; // its position in the chain, from 0
};

// Two-level index of a source file: pointer blocks in chain order, each with its 16 leaf
// pointers (0 for a missing or impossible leaf). Bounded: stops at a loop or a bad pointer.
struct SourceIndex {
    std::vector<DWORD> blocks;
    std::vector<DWORD> leaves;  // 16 per block
};
SourceIndex read_index(Source& src, DWORD field, int entry_size);

// Copy of a two-level index (entry size s) from a source field to a target field: as many
// pointer slots pre-created as the source has, every existing leaf copied whole.
void copy_index(Source& src, podb::DbContext& dst, DWORD src_field, DWORD dst_field, int s);

// Number of pointer blocks of a two-level index of the source.
DWORD count_blocks(Source& src, DWORD field);

// Upper-case a to z only, as the format compares names.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }


// Work files being built: a file created under a temporary name stays registered until it is
// in place; pass_abandon() closes (without writing) and removes what is still registered.
// Either the context or the handle names the open file.
void building_begin(const std::string& path, podb::DbContext* ctx, WORD handle);
void building_end(const std::string& path);

// Puts `from` in place of `to` in one step (the old `to`, if any, is replaced); false on
// failure.
bool replace_file(const char* from, const char* to);
bool file_exists(const char* path);

// A sealed 64-byte text of the source unsealed with the source key and sealed again with the
// target's; the new string's offset, 0 when the source pointer is 0 or impossible.
DWORD reseal(Source& src, podb::DbContext& dst, DWORD ptr, DWORD length);

// Directory entry of a user number through the user-number index, 0 when none or impossible.
DWORD dir_entry_of(podb::DbContext& dir, DWORD number);

// What becomes of a stored message: kept whole; damaged (its head breaks the store's rules);
// or cut off (its head is sound but the store ends before its last byte).
enum class MsgState { sound, damaged, cut };
// The message at `offset` of the store `handle` (of `store_size` bytes, `store_end` its end of
// used space as the directory file records it); `head` receives its head.
MsgState message_state(podb::WORD handle, DWORD store_size, DWORD store_end, DWORD offset,
                       podb::MsgHead& head);
// Whether a message reference of a user file is kept by the rebuild: a reference to a message
// number the post office never held, or to a sound message of another id, is not. `id` is set
// to the message's id for an old reference (version below 2). The run's source directory file
// and the MLANDATA of its directory tell.
bool reference_kept(const PassRun& run, DWORD number, DWORD& id, int version);


// Header copy of a directory file or user file; shared by the directory and user passes.
enum class CopyMode { directory, user_file };
void db_header_copy(Source& src, podb::DbContext& dst, CopyMode mode, const BYTE* key, int level);

// List chains 1 to 3 (38-byte records) with their members; message references in user files.
struct ListPair {
    DWORD src;
    DWORD dst;
};
// At most `limit` records are copied (a user file's inbox is one record).
std::vector<ListPair> copy_list_chain(Source& src, podb::DbContext& dst, int chain,
                                      size_t limit = SIZE_MAX);
// Members of one list. With `dir` (source directory file) and an old user file, members that
// hold only a user number take their name from that user's entry.
void copy_members(Source& src, podb::DbContext& dst, const ListPair& list, int version,
                  podb::DbContext* dir);
// Message references of one list of a user file.
void copy_references(Source& src, podb::DbContext& dst, const ListPair& list, int version,
                     const PassRun& run);

}  // namespace porepack::detail
