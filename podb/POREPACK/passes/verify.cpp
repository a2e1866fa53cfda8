// The check before the passes: every file the chosen passes read is whole. A paged file must
// hold its used space and every page of it must pass its check; a local user's file must be
// there; the message store must hold every message the index names. What is not whole is reported through the fault path before
// anything is written, so a run that cannot finish leaves the post office as it was.
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/fault.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <algorithm>
#include <string>

namespace porepack {

using namespace detail;
using podb::DbContext;

namespace {

// A damaged file: an error line in the fault log and the end of the run, or with FAULTOVERRIDE
// the note of what the rebuild loses.
void damaged(const char* path, DWORD offset, const std::string& lost, int tries = 1) {
    podb::db_fault_log_path(path, offset & ~(podb::PAGE_SIZE - 1), podb::FAULT_ERROR, podb::FAULT_READING, tries);
    if (!podb::db_fault_override()) podb::db_fatal_text("");
    say("Network fault override enabled.\n");
    say("%s", lost.c_str());
}

std::string base_name(const char* path) {
    std::string p = path;
    const size_t at = p.find_last_of("\\/:");
    return at == std::string::npos ? p : p.substr(at + 1);
}

void verify_paged(DbContext& ctx) {
    const std::string name = base_name(ctx.path);
    // Another station may have written the header before the pages behind it: a header that
    // claims more than the file holds is read again, with the page layer's waits and tries.
    DWORD end = 0, size = 0;
    WORD version = 0;
    bool whole = false;
    int tries = 1;
    for (;; ++tries) {
        if (tries > 1) {
            podb::db_wait_tenth();
            podb::db_drop_pages(ctx);
        }
        end = podb::db_end(ctx);
        size = podb::db_file_size(ctx.handle);
        version = podb::db_get_word(ctx, hdr::VERSION);
        // Pages are written whole: the last page the used space touches must be there whole.
        const uint64_t pages_end = (static_cast<uint64_t>(end) + podb::PAGE_SIZE - 1) & ~uint64_t{podb::PAGE_SIZE - 1};
        whole = end >= hdr::SIZE && version != 0 && version <= 7 && size >= pages_end;
        if (whole || tries == podb::PAGE_TRIES) break;
    }
    if (!whole) {
        if (end < hdr::SIZE || version == 0 || version > 7)
            damaged(ctx.path, 0, "Database file " + name + " has no header: its records are lost.\n", tries);
        else
            damaged(ctx.path, size, "Database file " + name + " ends at " + std::to_string(size) +
                                        ", before the end of its used space at " + std::to_string(end) +
                                        ": the records beyond it are lost.\n", tries);
        return;
    }
    // Each page through the cache: its check, its retries and its fault-log lines. Page 1 of
    // an enciphered file is its key page, not a cached page; in other files it is unused
    // (zero) or, in old files, holds records.
    const podb::KeySlot* slot = podb::crypt_slot_of(ctx.handle);
    const bool keyed = slot && slot->type != podb::KEY_NONE;
    for (DWORD at = 0; at < end; at += podb::PAGE_SIZE) {
        if (at == podb::PAGE_SIZE) {
            if (keyed) continue;
            BYTE raw[podb::PAGE_SIZE];
            podb::db_file_seek(ctx.handle, at);
            if (podb::db_file_read(ctx.handle, podb::PAGE_SIZE, raw) == podb::PAGE_SIZE &&
                std::all_of(raw, raw + podb::PAGE_SIZE, [](BYTE b) { return b == 0; }))
                continue;
        }
        podb::db_read_ptr(ctx, at);
    }
}

void verify_user_file(PassRun& run, DWORD entry) {
    DbContext& dir = *run.source;
    if (!podb::db_ptr_valid(dir, entry, ENT_SIZE)) return;
    if (podb::db_get_word(dir, entry + ENT_FLAGS) & FLAG_NO_USER_FILE) return;
    const DWORD number = podb::db_get_dword(dir, entry + ENT_NUMBER);
    if (number < 1 || number > static_cast<DWORD>(MAX_NUMBER)) return;
    const std::string path = std::string(run.source_dir) + user_file_name(number);
    DbContext u;
    podb::db_context_init(u);
    podb::db_context_set(u, path.c_str(), static_cast<LONG>(number));
    if (!podb::db_open(u, podb::DB_OPEN_ONLY)) {
        // A local user without his file cannot be repaired by a rebuild: the run ends before
        // it writes anything. Other entries' missing files the rebuild reports and passes over.
        if (!(podb::db_get_word(dir, entry + ENT_FLAGS) & FLAG_REMOTE))
            podb::db_fatal_text("  Database file cannot be found.  Restore the file or delete the entry: " +
                                user_file_name(number) + ".\n");
        return;
    }
    verify_paged(u);
    podb::db_close(u, true);
}

// Every message the index names with its bit set must lie whole inside the store.
void verify_store(PassRun& run) {
    DbContext& dir = *run.source;
    Source src(dir);
    const WORD store = source_store(run.source_dir);
    const DWORD size = podb::db_file_size(store);
    const DWORD end = podb::db_get_dword(dir, hdr::STORE_END);
    const std::string path = std::string(run.source_dir) + "MLANDATA";
    SourceIndex bits = read_index(src, hdr::MSG_BITMAP, 4);
    SourceIndex index = read_index(src, hdr::MSG_INDEX, 4);
    auto bit = [&](DWORD n) {
        const DWORD d = (n - 1) / 32, leaf = d / 16;
        if (leaf >= bits.leaves.size() || bits.leaves[leaf] == 0) return false;
        return (podb::db_get_dword(dir, bits.leaves[leaf] + 4 + 4 * (d % 16)) >> ((n - 1) % 32) & 1u) != 0;
    };
    for (size_t l = 0; l < index.leaves.size(); ++l) {
        if (index.leaves[l] == 0) continue;
        BYTE leaf[4 + 16 * 4];
        src.read(index.leaves[l], leaf, sizeof leaf);
        for (int k = 0; k < 16; ++k) {
            const DWORD n = static_cast<DWORD>(l) * 16 + static_cast<DWORD>(k) + 1;
            const DWORD o = podb::le::get32(leaf + 4 + 4 * k);
            if (!bit(n) || static_cast<LONG>(o) < 0) continue;
            podb::MsgHead head;
            if (message_state(store, size, end, o, head) != MsgState::cut) continue;
            damaged(path.c_str(), size, "Message database file MLANDATA ends at " + std::to_string(size) +
                                            ": message " + std::to_string(n) + " beyond it is lost.\n");
        }
    }
}

}  // namespace

void pass_verify(PassRun& run, bool all_users, DWORD user_entry) {
    DbContext& dir = *run.source;
    verify_paged(dir);
    if (all_users) {
        Source walk(dir);
        DWORD p = podb::db_get_dword(dir, hdr::DIR_FIRST);
        while (p != 0 && walk.take(p, ENT_SIZE)) {
            const DWORD next = podb::db_get_dword(dir, p + ENT_NEXT);
            verify_user_file(run, p);
            p = next;
        }
    } else if (user_entry != 0) {
        verify_user_file(run, user_entry);
    }
    if (run.messages) verify_store(run);
}

}  // namespace porepack
