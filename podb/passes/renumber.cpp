// Renumbering of local users: local users moved down into free user numbers, then exchanged
// with remote users so that local users hold the lowest numbers. Every exchange updates every
// record that holds a user number and renames the two user files.
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/index.h"
#include "podb/sys.h"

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

// The walk in run() collects three vectors, and both phases then work from them. aliases_ and
// entries_ hold record offsets, which an exchange leaves valid. locals_ holds user numbers, so
// run() must store the new number there after each exchange.
class Renumber {
public:
    explicit Renumber(PassRun& run) : run_(run), dir_(*run.source) {}
    void run();

private:
    // A batch run, or a run without a callback, cannot be interrupted.
    bool escape() { return !run_.batch && run_.escape_pressed && run_.escape_pressed(); }
    DWORD entry_of(DWORD n) { return dir_entry_of(dir_, n); }
    void set_slot(DWORD n, DWORD value);
    void swap_in(DWORD a, DWORD b, DWORD x, DWORD y);
    void swap_members(DbContext& ctx, DWORD list, DWORD x, DWORD y, Seen& seen);
    void exchange(DWORD x, DWORD y, DWORD a, DWORD b);
    void end(int code);

    PassRun& run_;
    DbContext& dir_;
    bool esc_ = false;
    DWORD total_ = 0;
    std::vector<DWORD> locals_;   // user numbers of local users, in list order
    std::vector<DWORD> aliases_;  // entries of aliases with an address record
    std::vector<DWORD> entries_;  // every entry, for the user files of an exchange
};

// Releases the directory lock before the fatal call, so it fits only the stretch of run() after
// db_lock.
void Renumber::end(int code) {
    podb::db_unlock(dir_);
    podb::db_fatal_text("", code);
}

// Points number n at the directory entry in value, or at nothing when value is 0. Clearing a
// number that has no slot returns early, so db_index_slot is asked only when there is something to
// store.
void Renumber::set_slot(DWORD n, DWORD value) {
    DWORD slot = podb::db_index_lookup(dir_, HDR_USER_INDEX, 4, n);
    if (slot == 0 && value == 0) return;
    if (slot == 0) slot = podb::db_index_slot(dir_, HDR_USER_INDEX, 4, n);
    podb::db_put_dword(dir_, slot, value);
}

// Works on the directory and on user files alike, since both use the same list layout. The else
// matters: a member just changed from x to y must not be changed back. The caller passes a Seen
// that belongs to ctx, and a member it refuses ends the walk.
void Renumber::swap_members(DbContext& ctx, DWORD list, DWORD x, DWORD y, Seen& seen) {
    DWORD m = podb::db_get_dword(ctx, list + LST_MEMBERS);
    while (m != 0 && podb::db_ptr_valid(ctx, m, MEM_SIZE) && seen.mark(m)) {
        DWORD v = podb::db_get_dword(ctx, m + MEM_NUMBER);
        if (v == x) podb::db_put_dword(ctx, m + MEM_NUMBER, y);
        else if (v == y) podb::db_put_dword(ctx, m + MEM_NUMBER, x);
        m = podb::db_get_dword(ctx, m + MEM_NEXT);
    }
}

// Gives entry a the number x and entry b the number y, where a held y before and b held x. A zero
// b means x was free: y then loses its index slot and no second entry is written. The user bitmap
// is left to the caller.
void Renumber::exchange(DWORD x, DWORD y, DWORD a, DWORD b) {
    if (escape()) esc_ = true;  // the exchange is completed either way
    const std::string dir = run_.source_dir;
    const std::string temp = dir + "USRTEMP";
    // Creating and deleting USRTEMP first shows that the name can be used before a real user file
    // is moved.
    WORD h = podb::db_file_create(temp.c_str());
    if (h == 0) podb::db_fatal("Temporary database file cannot be created.");
    podb::db_file_close(h);
    podb::db_file_delete(temp.c_str());

    // A three-step swap through USRTEMP. Each step checks that its file exists, so with a free x
    // only the middle rename does anything and y's file simply becomes x's.
    const std::string fx = dir + user_file_name(x), fy = dir + user_file_name(y);
    if (file_exists(fx.c_str())) podb::db_file_rename(fx.c_str(), temp.c_str());
    if (file_exists(fy.c_str())) podb::db_file_rename(fy.c_str(), fx.c_str());
    if (file_exists(temp.c_str())) podb::db_file_rename(temp.c_str(), fy.c_str());
    point("renumber.files");

    DWORD owner = podb::db_get_dword(dir_, HDR_OWNER_NUMBER);
    if (owner == x) podb::db_put_dword(dir_, HDR_OWNER_NUMBER, y);
    else if (owner == y) podb::db_put_dword(dir_, HDR_OWNER_NUMBER, x);

    set_slot(x, a);
    set_slot(y, b);
    if (a) podb::db_put_dword(dir_, a + ENT_NUMBER, x);
    if (b) podb::db_put_dword(dir_, b + ENT_NUMBER, y);

    // An alias record names another user by number, so it has to follow that user to the new
    // number.
    for (DWORD alias : aliases_) {
        DWORD adr = podb::db_get_dword(dir_, alias + ENT_ADDRESS);
        if (!podb::db_ptr_valid(dir_, adr, ADR_SIZE)) continue;
        DWORD v = podb::db_get_dword(dir_, adr + ADR_ALIAS_NUMBER);
        if (v == x) podb::db_put_dword(dir_, adr + ADR_ALIAS_NUMBER, y);
        else if (v == y) podb::db_put_dword(dir_, adr + ADR_ALIAS_NUMBER, x);
    }

    // One Seen serves the call list, the boards, the lists and their members, so a damaged chain
    // that runs into a record already visited ends there.
    Seen seen(podb::db_end(dir_));
    for (DWORD c = podb::db_get_dword(dir_, HDR_CALL_LIST);
         c != 0 && podb::db_ptr_valid(dir_, c, CALL_SIZE) && seen.mark(c);
         c = podb::db_get_dword(dir_, c + CALL_NEXT)) {
        DWORD v = podb::db_get_dword(dir_, c + CALL_NUMBER);
        if (v == x) podb::db_put_dword(dir_, c + CALL_NUMBER, y);
        else if (v == y) podb::db_put_dword(dir_, c + CALL_NUMBER, x);
    }

    for (DWORD board = podb::db_get_dword(dir_, HDR_CHAIN3);
         board != 0 && podb::db_ptr_valid(dir_, board, LST_SIZE) && seen.mark(board);
         board = podb::db_get_dword(dir_, board + LST_NEXT)) {
        DWORD field = board + LST_BOARD_WORDS;
        // Both values are read before either slot is written. A missing slot counts as 0, and one
        // is requested only when the other number has a nonzero value to hand over. With 5 under x
        // and no slot for y, y gets a slot holding 5 and x's slot becomes 0.
        DWORD sx = podb::db_index_lookup(dir_, field, 2, x);
        DWORD sy = podb::db_index_lookup(dir_, field, 2, y);
        WORD vx = sx ? podb::db_get_word(dir_, sx) : 0;
        WORD vy = sy ? podb::db_get_word(dir_, sy) : 0;
        if (vy != 0 && sx == 0) sx = podb::db_index_slot(dir_, field, 2, x);
        if (vx != 0 && sy == 0) sy = podb::db_index_slot(dir_, field, 2, y);
        if (sx) podb::db_put_word(dir_, sx, vy);
        if (sy) podb::db_put_word(dir_, sy, vx);
        swap_members(dir_, board, x, y, seen);
    }
    for (DWORD list = podb::db_get_dword(dir_, HDR_CHAIN2);
         list != 0 && podb::db_ptr_valid(dir_, list, LST_SIZE) && seen.mark(list);
         list = podb::db_get_dword(dir_, list + LST_NEXT))
        swap_members(dir_, list, x, y, seen);
    point("renumber.directory");

    DbContext u;
    // This has to come after the file renames and the ENT_NUMBER updates, because each path is
    // built from the entry's current number. All user files are visited, not just the two
    // exchanged, as any of them may list x or y as a member.
    for (DWORD e : entries_) {
        if (podb::db_get_word(dir_, e + ENT_FLAGS) & FLAG_NO_USER_FILE) continue;
        DWORD n = podb::db_get_dword(dir_, e + ENT_NUMBER);
        const std::string path = dir + user_file_name(n);
        podb::db_context_init(u);
        podb::db_context_set(u, path.c_str(), static_cast<LONG>(n));
        if (!podb::db_open(u, podb::DB_OPEN_ONLY)) continue;
        podb::db_lock(u);
        DWORD v = podb::db_get_dword(u, HDR_OWNER_NUMBER);
        if (v == x) podb::db_put_dword(u, HDR_OWNER_NUMBER, y);
        else if (v == y) podb::db_put_dword(u, HDR_OWNER_NUMBER, x);
        Seen useen(podb::db_end(u));
        for (DWORD list = podb::db_get_dword(u, HDR_CHAIN2);
             list != 0 && podb::db_ptr_valid(u, list, LST_SIZE) && useen.mark(list);
             list = podb::db_get_dword(u, list + LST_NEXT))
            swap_members(u, list, x, y, useen);
        podb::db_unlock(u);
        podb::db_close(u, true);
    }
    point("renumber.exchanged");
}

void Renumber::run() {
    say("Counting all aliases.\n");
    Source walk(dir_);
    for (DWORD p = walk.dword(HDR_DIR_LIST); p != 0 && walk.take(p, ENT_SIZE);
         p = walk.dword(p + ENT_NEXT)) {
        if (escape()) podb::db_fatal_text("", 2);
        ++total_;
        entries_.push_back(p);
        WORD flags = walk.word(p + ENT_FLAGS);
        char type = type_letter(flags);
        if (type == 'L') locals_.push_back(walk.dword(p + ENT_NUMBER));
        if (type == 'a' && walk.dword(p + ENT_ADDRESS) != 0) aliases_.push_back(p);
    }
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
        // A number that was allocated but not used is kept for the next local user. Once the
        // number offered is above the count of entries there is no gap worth filling, and
        // processed is set to local so that the closing message counts everyone.
        if (free_number == 0) {
            free_number = podb::db_bit_alloc(dir_, HDR_USER_BITMAP);
            if (free_number > total_) {
                processed = local;
                break;
            }
        }
        if (next >= locals_.size()) break;
        DWORD u = locals_[next];
        // Only a move downwards is made. With locals 3, 9 and 5 and free number 4, user 3 stays
        // and 9 becomes 4; bit 4 is set, bit 9 is cleared, and a new free number is fetched before
        // 5 is looked at.
        if (u > free_number) {
            exchange(free_number, u, entry_of(u), 0);
            locals_[next] = free_number;
            podb::db_bit_set(dir_, HDR_USER_BITMAP, free_number);
            podb::db_bit_clear(dir_, HDR_USER_BITMAP, u);
            free_number = 0;
        }
        ++next;
        ++processed;
    }
    // Hands back the number still reserved when the loop ended, otherwise the bitmap would show a
    // user that does not exist.
    if (free_number != 0) podb::db_bit_clear(dir_, HDR_USER_BITMAP, free_number);
    say("%6ld local users processed.\n", processed);
    if (esc_) end(2);

    // Phase 2: local users exchanged with remote users of lower numbers.
    say("\nSwapping of %ld local users in progress.\n", local);
    // Upper bound for the search, 256 numbers per index block: two blocks give 512.
    DWORD limit = 256 * count_blocks(walk, HDR_USER_INDEX);
    DWORD remote = 0;
    // Finds the next remote user above from, or 0 when none is left. Searching only upwards is
    // enough, because the number just given up now belongs to a local user.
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
        // With locals 1, 2, 5 and remotes 3, 4, 6, users 1 and 2 stay and 5 trades with 3, leaving
        // locals 1, 2, 3. Both numbers remain in use, so the bitmap needs no change here.
        if (u > remote) {
            DWORD le = entry_of(u), re = entry_of(remote);
            exchange(remote, u, le, re);
            locals_[next] = remote;
            remote = next_remote(remote);
        }
        ++next;
        ++processed;
    }
    say("%6ld local users processed.\n", processed);
    podb::db_unlock(dir_);
    // Also catches an Escape noticed during the last exchange, after which the loop does not test
    // esc_ again.
    if (esc_) podb::db_fatal_text("", 2);
}

}  // namespace

void pass_renumber(PassRun& run) { Renumber(run).run(); }

}  // namespace porepack
