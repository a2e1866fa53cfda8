// Renumbering of local users: local users moved down into free user numbers, then exchanged
// with remote users so that local users hold the lowest numbers. Every exchange updates every
// record that holds a user number and renames the two user files.
#include "exchange.h"
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/index.h"
#include "podb/sys.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace porepack {

using namespace detail;
using podb::DbContext;

namespace {

bool is_remote(WORD flags) {
    char c = type_letter(flags);
    return c == 'r' || c == 'R';
}

class Renumber {
public:
    explicit Renumber(PassRun& run) : run_(run), dir_(*run.source) {}
    void run();

private:
    bool escape() { return stop_requested(run_); }
    DWORD entry_of(DWORD n) { return dir_entry_of(dir_, n); }
    void flush() {
        podb::db_unlock(dir_);  // writes every changed page back
        podb::db_lock(dir_);
    }
    void put(Exchange& e, DWORD offset, int width, DWORD value) { e.dir.push_back({offset, width, value}); }
    DWORD swapped(DWORD v, DWORD x, DWORD y) { return v == x ? y : v == y ? x : v; }
    void members(DbContext& ctx, DWORD list, DWORD x, DWORD y, Seen& seen, std::vector<Write>& out);
    void exchange(DWORD x, DWORD y, DWORD a, DWORD b, bool bits);
    void index_user_files();
    DWORD free_number();
    void end(int code);

    PassRun& run_;
    DbContext& dir_;
    bool esc_ = false;
    DWORD total_ = 0;
    std::vector<DWORD> locals_;   // user numbers of local users, in list order
    std::vector<DWORD> aliases_;  // entries of aliases with an address record
    std::vector<DWORD> entries_;  // every entry, for the user files of an exchange
    std::set<DWORD> taken_;       // user numbers the entries hold
    // User numbers a user file holds (its +120 and its lists' members) -> the entries whose
    // files hold them: an exchange of x and y opens only the files that hold x or y. An
    // exchange turns every x of those files into y and back, so the two sets change places.
    std::map<DWORD, std::set<DWORD>> held_by_;
};

void Renumber::index_user_files() {
    DbContext u;
    std::vector<Write> found;
    for (DWORD entry : entries_) {
        if (escape()) end_stopped();
        if (podb::db_get_word(dir_, entry + ENT_FLAGS) & FLAG_NO_USER_FILE) continue;
        const DWORD n = podb::db_get_dword(dir_, entry + ENT_NUMBER);
        const std::string path = std::string(run_.source_dir) + user_file_name(n);
        podb::db_context_init(u);
        podb::db_context_set(u, path.c_str(), static_cast<LONG>(n));
        if (!podb::db_open(u, podb::DB_OPEN_ONLY)) continue;
        held_by_[podb::db_get_dword(u, hdr::OWNER_USER)].insert(entry);
        Seen useen(podb::db_end(u));
        found.clear();
        for (DWORD list = podb::db_get_dword(u, hdr::CHAIN2);
             list != 0 && podb::db_ptr_valid(u, list, LST_SIZE) && useen.mark(list);
             list = podb::db_get_dword(u, list + LST_NEXT))
            for (DWORD m = podb::db_get_dword(u, list + LST_MEMBERS);
                 m != 0 && podb::db_ptr_valid(u, m, MEM_SIZE) && useen.mark(m); m = podb::db_get_dword(u, m + MEM_NEXT))
                held_by_[podb::db_get_dword(u, m + MEM_NUMBER)].insert(entry);
        podb::db_close(u, true);
    }
}

// The lowest number no entry holds. The bitmap is where the search starts, not the truth: a
// bit found clear for a number an entry holds is set (that bit was damage) and the search goes
// on. The number is held in memory; its bit is set by the exchange that uses it, so a stopped
// run never leaves a bit without an entry.
DWORD Renumber::free_number() {
    for (;;) {
        const DWORD f = static_cast<DWORD>(podb::db_bit_alloc(dir_, hdr::USER_BITMAP));
        if (f == 0 || !taken_.count(f)) {
            if (f != 0) podb::db_bit_clear(dir_, hdr::USER_BITMAP, static_cast<LONG>(f));
            return f;
        }
    }
}

void Renumber::end(int code) {
    podb::db_unlock(dir_);
    podb::db_fatal_text("", code);
}

void Renumber::members(DbContext& ctx, DWORD list, DWORD x, DWORD y, Seen& seen, std::vector<Write>& out) {
    DWORD m = podb::db_get_dword(ctx, list + LST_MEMBERS);
    while (m != 0 && podb::db_ptr_valid(ctx, m, MEM_SIZE) && seen.mark(m)) {
        DWORD v = podb::db_get_dword(ctx, m + MEM_NUMBER);
        if (v == x || v == y) out.push_back({m + MEM_NUMBER, 4, swapped(v, x, y)});
        m = podb::db_get_dword(ctx, m + MEM_NEXT);
    }
}

// Entry a is to hold x, entry b (or none) y. With `bits`, x's bit is set and y's cleared as
// part of the exchange (phase 1 moves a user into a free number).
void Renumber::exchange(DWORD x, DWORD y, DWORD a, DWORD b, bool bits) {
    if (escape()) esc_ = true;  // the exchange is completed either way
    const std::string dir = run_.source_dir;
    const std::string temp = dir + "USRTEMP";
    WORD h = podb::db_file_create(temp.c_str());
    if (h == 0) podb::db_fatal("Temporary database file cannot be created.");
    podb::db_file_close(h);
    podb::db_file_delete(temp.c_str());

    // Blocks the exchange writes into are created and written out first: on their own they
    // change nothing.
    if (a && !podb::db_index_lookup(dir_, hdr::USER_INDEX, 4, x)) podb::db_index_slot(dir_, hdr::USER_INDEX, 4, x);
    if (b && !podb::db_index_lookup(dir_, hdr::USER_INDEX, 4, y)) podb::db_index_slot(dir_, hdr::USER_INDEX, 4, y);
    if (bits) podb::db_index_slot(dir_, hdr::USER_BITMAP, 4, (x - 1) / 32 + 1);
    Seen seen(podb::db_end(dir_));
    std::vector<DWORD> boards;
    for (DWORD board = podb::db_get_dword(dir_, hdr::CHAIN3);
         board != 0 && podb::db_ptr_valid(dir_, board, LST_SIZE) && seen.mark(board);
         board = podb::db_get_dword(dir_, board + LST_NEXT)) {
        boards.push_back(board);
        DWORD field = board + LST_BOARD_WORDS;
        DWORD sx = podb::db_index_lookup(dir_, field, 2, x), sy = podb::db_index_lookup(dir_, field, 2, y);
        WORD vx = sx ? podb::db_get_word(dir_, sx) : 0, vy = sy ? podb::db_get_word(dir_, sy) : 0;
        if (vy != 0 && sx == 0) podb::db_index_slot(dir_, field, 2, x);
        if (vx != 0 && sy == 0) podb::db_index_slot(dir_, field, 2, y);
    }
    flush();
    point("renumber.prepared");

    Exchange e;
    e.x = x;
    e.y = y;
    const std::string fx = dir + user_file_name(x), fy = dir + user_file_name(y);
    e.print_x = file_print(fx);
    e.print_y = file_print(fy);
    e.had_x = e.print_x != 0;
    e.had_y = e.print_y != 0;

    DWORD owner = podb::db_get_dword(dir_, hdr::OWNER_USER);
    if (owner == x || owner == y) put(e, hdr::OWNER_USER, 4, swapped(owner, x, y));
    if (DWORD sx = podb::db_index_lookup(dir_, hdr::USER_INDEX, 4, x)) put(e, sx, 4, a);
    if (DWORD sy = podb::db_index_lookup(dir_, hdr::USER_INDEX, 4, y)) put(e, sy, 4, b);
    if (a) put(e, a + ENT_NUMBER, 4, x);
    if (b) put(e, b + ENT_NUMBER, 4, y);
    if (bits) {
        DWORD dx = podb::db_index_lookup(dir_, hdr::USER_BITMAP, 4, (x - 1) / 32 + 1);
        DWORD dy = podb::db_index_lookup(dir_, hdr::USER_BITMAP, 4, (y - 1) / 32 + 1);
        DWORD vx = podb::db_get_dword(dir_, dx) | (1u << ((x - 1) % 32));
        if (dx == dy) {
            put(e, dx, 4, vx & ~(1u << ((y - 1) % 32)));
        } else {
            put(e, dx, 4, vx);
            if (dy) put(e, dy, 4, podb::db_get_dword(dir_, dy) & ~(1u << ((y - 1) % 32)));
        }
    }
    for (DWORD alias : aliases_) {
        DWORD adr = podb::db_get_dword(dir_, alias + ENT_ADDRESS);
        if (!podb::db_ptr_valid(dir_, adr, ADR_SIZE)) continue;
        DWORD v = podb::db_get_dword(dir_, adr + ADR_ALIAS_NUMBER);
        if (v == x || v == y) put(e, adr + ADR_ALIAS_NUMBER, 4, swapped(v, x, y));
    }
    for (DWORD c = podb::db_get_dword(dir_, hdr::CALL_LIST);
         c != 0 && podb::db_ptr_valid(dir_, c, CALL_SIZE) && seen.mark(c);
         c = podb::db_get_dword(dir_, c + CALL_NEXT)) {
        DWORD v = podb::db_get_dword(dir_, c + CALL_NUMBER);
        if (v == x || v == y) put(e, c + CALL_NUMBER, 4, swapped(v, x, y));
    }
    for (DWORD board : boards) {
        DWORD field = board + LST_BOARD_WORDS;
        DWORD sx = podb::db_index_lookup(dir_, field, 2, x), sy = podb::db_index_lookup(dir_, field, 2, y);
        WORD vx = sx ? podb::db_get_word(dir_, sx) : 0, vy = sy ? podb::db_get_word(dir_, sy) : 0;
        if (sx) put(e, sx, 2, vy);
        if (sy) put(e, sy, 2, vx);
        members(dir_, board, x, y, seen, e.dir);
    }
    for (DWORD list = podb::db_get_dword(dir_, hdr::CHAIN2);
         list != 0 && podb::db_ptr_valid(dir_, list, LST_SIZE) && seen.mark(list);
         list = podb::db_get_dword(dir_, list + LST_NEXT))
        members(dir_, list, x, y, seen, e.dir);

    // The user files that hold x or y, read under their present names, written under their
    // names after the exchange.
    std::set<DWORD> holders;
    for (DWORD v : {x, y})
        if (auto it = held_by_.find(v); it != held_by_.end()) holders.insert(it->second.begin(), it->second.end());
    DbContext u;
    for (DWORD entry : holders) {
        DWORD n = podb::db_get_dword(dir_, entry + ENT_NUMBER);
        const std::string path = dir + user_file_name(n);
        podb::db_context_init(u);
        podb::db_context_set(u, path.c_str(), static_cast<LONG>(n));
        if (!podb::db_open(u, podb::DB_OPEN_ONLY)) continue;
        UserWrites w{swapped(n, x, y), {}};
        DWORD v = podb::db_get_dword(u, hdr::OWNER_USER);
        if (v == x || v == y) w.writes.push_back({hdr::OWNER_USER, 4, swapped(v, x, y)});
        Seen useen(podb::db_end(u));
        for (DWORD list = podb::db_get_dword(u, hdr::CHAIN2);
             list != 0 && podb::db_ptr_valid(u, list, LST_SIZE) && useen.mark(list);
             list = podb::db_get_dword(u, list + LST_NEXT))
            members(u, list, x, y, useen, w.writes);
        podb::db_close(u, true);
        if (!w.writes.empty()) e.users.push_back(std::move(w));
    }
    std::swap(held_by_[x], held_by_[y]);
    taken_.erase(y);
    if (a) taken_.insert(x);
    if (b) taken_.insert(y);

    if (!journal_write(dir, e)) podb::db_fatal("Temporary database file cannot be created.");
    point("renumber.journal");
    swap_user_files(dir, e);
    e.files_done = true;
    if (!journal_write(dir, e)) podb::db_fatal("Temporary database file cannot be created.");
    point("renumber.files");
    apply_dir_writes(dir_, e);
    flush();
    commit(dir_);
    point("renumber.directory");
    apply_user_writes(dir, e);
    journal_remove(dir);
    point("renumber.exchanged");
}

void Renumber::run() {
    say("Counting all aliases.\n");
    Source walk(dir_);
    for (DWORD p = walk.dword(hdr::DIR_FIRST); p != 0 && walk.take(p, ENT_SIZE);
         p = walk.dword(p + ENT_NEXT)) {
        if (escape()) end_stopped();
        ++total_;
        entries_.push_back(p);
        WORD flags = walk.word(p + ENT_FLAGS);
        char type = type_letter(flags);
        if (type == 'L') locals_.push_back(walk.dword(p + ENT_NUMBER));
        if (type == 'a' && walk.dword(p + ENT_ADDRESS) != 0) aliases_.push_back(p);
        taken_.insert(walk.dword(p + ENT_NUMBER));
    }
    index_user_files();
    const long local = static_cast<long>(locals_.size());
    podb::db_lock(dir_);

    // Phase 1: local users into the lowest free numbers.
    say("\nRenumbering of %ld local users in progress.\n", local);
    long processed = 0;
    DWORD free_number = 0;
    size_t next = 0;
    while (processed < local) {
        if (processed > 0 && processed % 10 == 0) say("%6ld local users processed.\r", processed);
        if (escape() || esc_) {
            esc_ = true;
            break;
        }
        if (free_number == 0) {
            free_number = this->free_number();
            if (free_number == 0 || free_number > total_) {
                processed = local;
                break;
            }
        }
        if (next >= locals_.size()) break;
        DWORD u = locals_[next];
        if (u > free_number) {
            exchange(free_number, u, entry_of(u), 0, true);
            locals_[next] = free_number;
            free_number = 0;
        }
        ++next;
        ++processed;
    }
    say("%6ld local users processed.\n", processed);
    if (esc_) end(2);

    // Phase 2: local users exchanged with remote users of lower numbers.
    say("\nSwapping of %ld local users in progress.\n", local);
    DWORD limit = 256 * count_blocks(walk, hdr::USER_INDEX);
    DWORD remote = 0;
    auto next_remote = [&](DWORD from) -> DWORD {
        for (DWORD n = from + 1; n <= limit; ++n) {
            DWORD e = entry_of(n);
            if (e && is_remote(podb::db_get_word(dir_, e + ENT_FLAGS))) return n;
        }
        return 0;
    };
    processed = 0;
    next = 0;
    remote = next_remote(0);
    while (processed < local) {
        if (processed > 0 && processed % 5 == 0) say("%6ld local users processed.\r", processed);
        if (escape() || esc_) {
            esc_ = true;
            break;
        }
        if (next >= locals_.size() || remote == 0) break;
        DWORD u = locals_[next];
        if (u > remote) {
            DWORD le = entry_of(u), re = entry_of(remote);
            exchange(remote, u, le, re, false);
            locals_[next] = remote;
            remote = next_remote(remote);
        }
        ++next;
        ++processed;
    }
    say("%6ld local users processed.\n", processed);
    podb::db_unlock(dir_);
    if (esc_ || escape()) end_stopped();
}

}  // namespace

void pass_renumber(PassRun& run) { Renumber(run).run(); }

}  // namespace porepack
