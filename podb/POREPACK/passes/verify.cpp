// The check before the passes: every file the chosen passes read is whole. A paged file must
// hold its used space and every page of it must pass its check; a local user's file must be
// there; the message store must hold every message the index names. The directory file's
// header must agree with what it points to: a pointer outside the file, a list the index or
// the extension record contradicts, tables that disown the messages the store holds, a store
// end before the last message. What is not whole is reported through the fault path before
// anything is written, so a run that cannot finish leaves the post office as it was.
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/fault.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

// A header value that the structures of the files contradict: the run ends before anything is
// written (with FAULTOVERRIDE it goes on and says what is lost).
void header_damaged(const char* path, const std::string& what) {
    say("Database file %s has a damaged header: %s.\n", base_name(path).c_str(), what.c_str());
    damaged(path, 0, "The records the header no longer reaches are lost.\n");
}

struct HeaderPointer {
    DWORD field;
    DWORD size;  // bytes of the record it points to
    const char* what;
};

// Pointers of the directory file's header that the passes read, and the records they name (the
// locator and the hash index are built again from the list).
constexpr HeaderPointer kHeaderPointers[] = {
    {hdr::USER_BITMAP, POINTER_BLOCK, "user allocation bitmap"},
    {hdr::DIR_FIRST, ENT_SIZE, "first directory entry"},
    {hdr::USER_INDEX, POINTER_BLOCK, "user-number index"},
    {hdr::CHAIN2, LST_SIZE, "mailing lists"},
    {hdr::CHAIN3, LST_SIZE, "bulletin boards"},
    {hdr::MSG_BITMAP, POINTER_BLOCK, "message allocation bitmap"},
    {hdr::MSG_INDEX, POINTER_BLOCK, "message index"},
    {hdr::PASSWORD, SEALED_SIZE, "post office password"},
    {hdr::PROFILE, PROFILE_HEAD_SIZE, "profile list"},
    {hdr::FREE_TABLE, POINTER_BLOCK, "free-space table"},
    {hdr::CALL_LIST, CALL_SIZE, "call list"},
    {hdr::TEXT2, SEALED_SIZE, "second sealed text"},
    {hdr::EXTENSION, EXT_SIZE, "extension record"},
};

// An entry of the list that the rebuild keeps.
struct KeptEntry {
    DWORD at, number;
    WORD flags;
};

// An entry of the list the rebuild keeps: a valid number and a readable name.
bool keeps(Source& src, const BYTE* r) {
    const DWORD n = podb::le::get32(r + ENT_NUMBER);
    const WORD len = podb::le::get16(r + ENT_NAME_LEN);
    return n >= 1 && n <= static_cast<DWORD>(MAX_NUMBER) && len != 0 && len <= podb::PAGE_SIZE - 2 &&
           src.valid(podb::le::get32(r + ENT_NAME), (len + 1u) & ~1u);
}

// Entry n of a two-level index read by read_index, 0 when its leaf is missing.
DWORD index_entry(Source& src, const SourceIndex& idx, DWORD n, int entry_size, DWORD& slot) {
    const DWORD leaf = (n - 1) / 16;
    slot = 0;
    if (leaf >= idx.leaves.size() || idx.leaves[leaf] == 0) return 0;
    slot = idx.leaves[leaf] + 4 + static_cast<DWORD>(entry_size) * ((n - 1) % 16);
    return src.dword(slot);
}

// The directory file's used space, its entries and its message tables against the header.
// `kept` receives the entries the rebuild keeps when the list was walked (`walked`).
void verify_directory_header(PassRun& run, bool store_needed, bool index_needed, std::vector<KeptEntry>& kept,
                             bool& walked) {
    DbContext& dir = *run.source;
    const char* path = dir.path;
    Source src(dir);
    for (const HeaderPointer& p : kHeaderPointers) {
        const DWORD v = src.dword(p.field);
        if (v != 0 && !src.valid(v, p.size)) return header_damaged(path, std::string("the ") + p.what + " lies outside the file");
    }
    // The used space ends where the records end: no page beyond it, nothing written after it.
    const DWORD end = src.end, size = podb::db_file_size(dir.handle);
    const DWORD pages_end = (end + podb::PAGE_SIZE - 1) & ~(podb::PAGE_SIZE - 1);
    if (size > pages_end) return header_damaged(path, "the end of used space lies before the last page");
    if (end % podb::PAGE_SIZE != 0 && end % podb::PAGE_SIZE < podb::PAGE_SIZE - 2) {
        BYTE tail[podb::PAGE_SIZE];
        const DWORD n = podb::PAGE_SIZE - 2 - end % podb::PAGE_SIZE;
        const BYTE* page = podb::db_read_ptr(dir, end & ~(podb::PAGE_SIZE - 1));
        std::memcpy(tail, page + end % podb::PAGE_SIZE, n);
        if (!std::all_of(tail, tail + n, [](BYTE b) { return b == 0; }))
            return header_damaged(path, "records lie beyond the end of used space");
    }
    const DWORD ext = src.dword(hdr::EXTENSION);

    // The directory list: every entry the user-number index reaches must be on it, and it ends
    // at the last entry the extension record names.
    // Each entry is read once: the entries the rebuild keeps are gathered on the way.
    Seen listed(end);
    std::vector<DWORD> order;  // the list's entries, in list order
    DWORD last = 0;
    kept.clear();
    for (DWORD e = src.dword(hdr::DIR_FIRST); e != 0 && src.valid(e, ENT_SIZE) && listed.mark(e);) {
        BYTE r[ENT_SIZE];
        src.read(e, r, sizeof r);
        order.push_back(last = e);
        if (keeps(src, r)) kept.push_back({e, podb::le::get32(r + ENT_NUMBER), podb::le::get16(r + ENT_FLAGS)});
        e = podb::le::get32(r + ENT_NEXT);
    }
    walked = true;
    auto is_listed = [&](DWORD e) { return e % 2 == 0 && listed.marked(e); };
    if (ext != 0 && src.dword(ext + EXT_LAST_ENTRY) != last)
        return header_damaged(path, "the directory list does not end at its last entry");
    const SourceIndex users = read_index(src, hdr::USER_INDEX, 4);
    for (size_t l = 0; l < users.leaves.size(); ++l) {
        if (users.leaves[l] == 0) continue;
        for (DWORD k = 0; k < 16; ++k) {
            const DWORD n = static_cast<DWORD>(l) * 16 + k + 1;
            const DWORD e = src.dword(users.leaves[l] + 4 + 4 * k);
            if (e == 0 || is_listed(e) || !src.valid(e, ENT_SIZE) || src.dword(e + ENT_NUMBER) != n) continue;
            const WORD len = src.word(e + ENT_NAME_LEN);
            if (len == 0 || len > podb::PAGE_SIZE - 2 || !src.valid(src.dword(e + ENT_NAME), (len + 1u) & ~1u)) continue;
            return header_damaged(path, "entry " + std::to_string(n) + " is not on the directory list");
        }
    }
    // The user passes find entries by number through the index: it must name every entry
    // of the list by its own number.
    if (index_needed) {
        std::sort(order.begin(), order.end());  // ascending offsets
        for (DWORD e : order) {
            const DWORD n = src.dword(e + ENT_NUMBER);
            if (n < 1 || n > static_cast<DWORD>(MAX_NUMBER)) continue;
            DWORD slot = 0;
            const DWORD named = index_entry(src, users, n, 4, slot);
            if (!is_listed(named) || src.dword(named + ENT_NUMBER) != n)
                return header_damaged(path, "the user-number index does not name user " + std::to_string(n));
        }
    }
    // The profile list's head record.
    if (const DWORD ph = src.dword(hdr::PROFILE);
        ph != 0 && (src.word(ph + PROFILE_HEAD_FIRST + 4) != 0 || src.word(ph + PROFILE_HEAD_FIRST + 8) != PROFILE_HEAD_FIRST))
        return header_damaged(path, "the profile list does not start with its head record");

    // Free-space table: as many entries as it counts.
    const DWORD free_count = src.dword(hdr::FREE_COUNT);
    const SourceIndex free_table = read_index(src, hdr::FREE_TABLE, 8);
    std::vector<std::pair<DWORD, DWORD>> free_space;  // offset, length
    if (free_count > free_table.leaves.size() * 16) return header_damaged(path, "the free-space table holds fewer entries than it counts");
    for (DWORD k = 1; k <= free_count; ++k) {
        DWORD slot = 0;
        index_entry(src, free_table, k, 8, slot);
        if (slot == 0) return header_damaged(path, "the free-space table holds fewer entries than it counts");
        free_space.push_back({src.dword(slot + 4), src.dword(slot)});
    }

    // Messages: the store, when the run reads it (or when it is there to be compared).
    WORD store = 0;
    if (store_needed) {
        store = source_store(run.source_dir);
    } else {
        store = podb::db_file_open((std::string(run.source_dir) + "MLANDATA").c_str(), 0x40);
        if (store == 0) return;
        podb::db_file_close(store);
        store = source_store(run.source_dir);
    }
    const DWORD store_size = podb::db_file_size(store);
    const DWORD store_end = src.dword(hdr::STORE_END);
    const SourceIndex bits = read_index(src, hdr::MSG_BITMAP, 4);
    const SourceIndex index = read_index(src, hdr::MSG_INDEX, 4);
    auto bit = [&](DWORD n) {
        DWORD slot = 0;
        return (index_entry(src, bits, (n - 1) / 32 + 1, 4, slot) >> ((n - 1) % 32) & 1u) != 0;
    };
    auto freed = [&](DWORD offset) {
        for (const auto& [at, length] : free_space)
            if (offset >= at && offset - at < length) return true;
        return false;
    };
    // The fast message index names the index's first pointer block: a header pointer that
    // disagrees with it is the one that changed.
    if (ext != 0 && src.dword(ext + EXT_FAST_MSG_COUNT) != 0) {
        const DWORD first = podb::db_index_lookup(dir, ext + EXT_FAST_MSG_ROOT, 4, 1);
        if (first != 0 && src.dword(first) != src.dword(hdr::MSG_INDEX))
            return header_damaged(path, "the message index is not the one the fast index names");
    }
    const DWORD count = src.dword(hdr::MSG_COUNT);
    {
        // First without reading the messages: the entries whose bit is set and whose offset
        // can hold a message are as many as the header counts, and the last of them ends by
        // the store's end: the tables agree with the header.
        DWORD plausible = 0, last = 0;
        for (size_t l = 0; l < index.leaves.size(); ++l) {
            if (index.leaves[l] == 0) continue;
            for (DWORD k = 0; k < 16; ++k) {
                const DWORD n = static_cast<DWORD>(l) * 16 + k + 1;
                const DWORD o = src.dword(index.leaves[l] + 4 + 4 * k);
                if (o % podb::PAGE_SIZE != 0 || o >= store_size || !bit(n)) continue;
                if (plausible++ == 0 || o > last) last = o;
            }
        }
        podb::MsgHead head;
        if (plausible == count &&
            (plausible == 0 || (message_state(store, store_size, 0xFFFFFFFFu, last, head) == MsgState::sound &&
                                last + podb::msg_space(head.total) <= store_end)))
            return;
    }
    std::set<DWORD> reached;   // offsets of the sound messages the index reaches
    std::set<DWORD> disowned;  // ... of those whose bit is clear
    DWORD owned = 0, bytes = 0;
    for (size_t l = 0; l < index.leaves.size(); ++l) {
        if (index.leaves[l] == 0) continue;
        for (DWORD k = 0; k < 16; ++k) {
            const DWORD n = static_cast<DWORD>(l) * 16 + k + 1;
            const DWORD o = src.dword(index.leaves[l] + 4 + 4 * k);
            if (o == 0xFFFFFFFFu) continue;
            podb::MsgHead head;
            if (message_state(store, store_size, 0xFFFFFFFFu, o, head) != MsgState::sound || freed(o)) continue;
            if (!bit(n)) {
                // 0 is also the entry of a number never used: it counts once, as the offset.
                disowned.insert(o);
                continue;
            }
            if (o >= store_end || o + podb::msg_space(head.total) > store_end)
                return header_damaged(path, "the message store's end lies before message " + std::to_string(n));
            reached.insert(o);
            ++owned;
            bytes += podb::msg_space(head.total);
        }
    }
    for (DWORD o : reached) disowned.erase(o);
    reached.insert(disowned.begin(), disowned.end());
    if (owned == count && bytes == src.dword(hdr::MSG_BYTES)) return;
    // Without their bits, the messages the index holds are just those the header counts: the
    // bitmap is not this index's (a message whose bit alone was cleared is dropped as damaged).
    if (!disowned.empty() && owned + disowned.size() == count)
        return header_damaged(path, "the message allocation bitmap disowns the messages of the index");
    // Sound messages of the store that no index entry names, more of them than it names: the
    // index is not the store's (one entry gone astray is dropped as damaged).
    DWORD unnamed = 0;
    for (DWORD o = 0; o < store_size && o < store_end;) {
        podb::MsgHead head;
        if (message_state(store, store_size, 0xFFFFFFFFu, o, head) != MsgState::sound) {
            o += podb::PAGE_SIZE;
            continue;
        }
        if (!reached.count(o) && !freed(o)) ++unnamed;
        o += podb::msg_space(head.total);
    }
    if (unnamed > reached.size()) return header_damaged(path, "the message index disowns the messages of the store");
}

// The entries of the list that the rebuild keeps, in list order.
std::vector<KeptEntry> kept_entries(Source& src) {
    std::vector<KeptEntry> kept;
    Seen seen(src.end);
    for (DWORD e = src.dword(hdr::DIR_FIRST); e != 0 && src.valid(e, ENT_SIZE) && seen.mark(e);) {
        BYTE r[ENT_SIZE];
        src.read(e, r, sizeof r);
        if (keeps(src, r)) kept.push_back({e, podb::le::get32(r + ENT_NUMBER), podb::le::get16(r + ENT_FLAGS)});
        e = podb::le::get32(r + ENT_NEXT);
    }
    return kept;
}

bool is_alias(WORD flags) { return type_letter(flags) == 'a'; }

// Every alias leads, through aliases, to an entry that is not one.
void verify_aliases(PassRun& run, const std::vector<KeptEntry>& kept) {
    if (std::none_of(kept.begin(), kept.end(), [](const KeptEntry& k) { return is_alias(k.flags); })) return;
    Source src(*run.source);
    std::map<DWORD, const KeptEntry*> by_number;  // the first entry of each number
    for (const KeptEntry& k : kept) by_number.emplace(k.number, &k);
    for (const KeptEntry& k : kept) {
        const KeptEntry* at = &k;
        for (size_t steps = 0; at != nullptr && is_alias(at->flags); ++steps) {
            const DWORD adr = src.dword(at->at + ENT_ADDRESS);
            auto it = steps <= kept.size() && src.valid(adr, ADR_SIZE) ? by_number.find(src.dword(adr + ADR_ALIAS_NUMBER))
                                                                       : by_number.end();
            at = it == by_number.end() ? nullptr : it->second;
        }
        if (at == nullptr)
            podb::db_fatal_text("  Alias " + podb::dir_name_natural(*run.source, k.at) +
                                " leads nowhere.  Restore its entry or delete the alias.\n");
    }
}

// Renumbering gives every entry a number of its own: none may be held twice.
void verify_renumbering(const std::vector<KeptEntry>& kept) {
    std::set<DWORD> numbers;
    for (const KeptEntry& k : kept)
        if (!numbers.insert(k.number).second)
            podb::db_fatal_text("  User numbers cannot be changed: user number " + std::to_string(k.number) +
                                " is held twice.  Run DIRECTORY first.\n");
}

}  // namespace

void pass_verify(PassRun& run, bool all_users, DWORD user_entry) {
    DbContext& dir = *run.source;
    verify_paged(dir);
    const bool user_passes = all_users || user_entry != 0 || run.renumber;
    std::vector<KeptEntry> kept;
    bool walked = false;
    verify_directory_header(run, run.messages || all_users || user_entry != 0, user_passes, kept, walked);
    if (!walked && (run.directory || run.renumber)) {
        Source src(dir);
        kept = kept_entries(src);
    }
    if (run.directory) verify_aliases(run, kept);
    if (run.renumber) verify_renumbering(kept);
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
