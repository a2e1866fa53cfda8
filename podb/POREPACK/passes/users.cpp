// User file rebuild: a user's file copied into USRTEMP with the directory file's copy rules and
// put back in place under its own name.
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/sys.h"

#include <string>

namespace porepack {

using namespace detail;
using podb::DbContext;

namespace {
// Both contexts are shared by every call of pass_user_file, which initialises them afresh each
// time, so one user file must be finished before the next begins.
DbContext g_user;    // the user file being read (one context, reused)
DbContext g_user_t;  // USRTEMP
}  // namespace

namespace detail {

char type_letter(WORD flags) { return podb::dir_type_letter(flags); }

std::string user_file_name(DWORD number) {
    return podb::db_user_file_name("", "USR", static_cast<LONG>(number));
}

// Returns an empty string for a zero length, for one above PAGE_SIZE - 2, or when the text does
// not lie at a valid pointer. Otherwise the stored bytes are copied as they are, with nothing
// trimmed.
std::string entry_name(DbContext& dir, DWORD entry) {
    WORD len = podb::db_get_word(dir, entry + ENT_NAME_LEN);
    DWORD ptr = podb::db_get_dword(dir, entry + ENT_NAME);
    if (len == 0 || len > podb::PAGE_SIZE - 2 || !podb::db_ptr_valid(dir, ptr, len)) return {};
    std::string s(len, '\0');
    podb::db_read_bytes(dir, ptr, s.data(), len);
    return s;
}

}  // namespace detail

namespace {

// The inbox of a new user file: one list record named "Inbox".
void add_inbox(DbContext& t) {
    // An array, not a pointer, so that sizeof gives 6: five letters and the closing zero, which
    // the stored length counts too.
    static const char name[] = "Inbox";
    const DWORD rec = podb::db_alloc(t, hdr::CHAIN1, LST_SIZE);
    podb::db_put_word(t, rec + LST_NAME_LEN, sizeof name);
    podb::db_put_dword(t, rec + LST_NAME, podb::db_alloc_string(t, sizeof name, name));
    // The first record of a chain has no predecessor, so its back link holds the offset of the
    // header field. As the only record it is also the tail named in the extension record, when
    // there is one.
    podb::db_put_dword(t, rec + LST_PREV, hdr::CHAIN1);
    if (const DWORD ext = podb::db_get_dword(t, hdr::EXTENSION)) podb::db_put_dword(t, ext + EXT_TAIL1, rec);
}

}  // namespace

// An entry without a usable number or file is passed over silently, and a missing file is reported
// and skipped. Failures once the copy has begun end the run.
void pass_user_file(PassRun& run, DWORD entry) {
    DbContext& dir = *run.source;
    if (!podb::db_ptr_valid(dir, entry, ENT_SIZE)) return;
    WORD flags = podb::db_get_word(dir, entry + ENT_FLAGS);
    if (flags & FLAG_NO_USER_FILE) return;
    DWORD number = podb::db_get_dword(dir, entry + ENT_NUMBER);
    if (number < 1 || number > static_cast<DWORD>(MAX_NUMBER)) return;

    const std::string name = user_file_name(number);
    const std::string path = std::string(run.source_dir) + name;
    DbContext& u = g_user;
    podb::db_context_init(u);
    podb::db_context_set(u, path.c_str(), static_cast<LONG>(number));
    long size = static_cast<long>(podb::db_files_size(run.source_dir, name.c_str(), false));
    say("Reorganizing file: %s (%ld, %c - %s).\n", name.c_str(), size, type_letter(flags),
        podb::dir_name_natural(dir, entry).c_str());
    if (!podb::db_open(u, podb::DB_OPEN_ONLY)) {
        say("  Database file cannot be found.");
        say("  Restore the file or delete the entry: %s.\n", name.c_str());
        return;
    }

    const std::string temp = std::string(run.target_dir) + "USRTEMP";
    DbContext& t = g_user_t;
    podb::db_context_init(t);
    podb::db_context_set(t, temp.c_str(), static_cast<LONG>(number) + podb::TARGET_OWNER);
    if (!podb::db_open(t, podb::DB_ALWAYS_CREATE)) podb::db_fatal("New database file cannot be created.");
    building_begin(temp, &t, 0);
    podb::db_lock(t);
    point("user.created");

    {
        Source src(u);
        const int version = src.word(hdr::VERSION);
        // The header goes first: add_inbox and the folder sums look up the extension record
        // through the header of t.
        db_header_copy(src, t, CopyMode::user_file, run.key, run.diagnostics);
        // All three chains are copied before any contents, because the later calls need each
        // list's place in the new file, held in its ListPair.
        std::vector<ListPair> inbox = copy_list_chain(src, t, 1, 1);
        std::vector<ListPair> lists = copy_list_chain(src, t, 2);
        std::vector<ListPair> folders = copy_list_chain(src, t, 3);
        if (inbox.empty()) add_inbox(t);  // a damaged chain 1: the user keeps an empty inbox
        // The header's counts follow the chains copied.
        podb::db_put_word(t, hdr::CHAIN2_COUNT, static_cast<WORD>(lists.size()));
        podb::db_put_word(t, hdr::CHAIN3_COUNT, static_cast<WORD>(folders.size()));
        // Lists get members only, the inbox references only, and folders both.
        for (const ListPair& l : lists) copy_members(src, t, l, version, &dir);
        for (const ListPair& l : folders) copy_members(src, t, l, version, &dir);
        for (const ListPair& l : inbox) copy_references(src, t, l, version, run);
        for (const ListPair& l : folders) copy_references(src, t, l, version, run);
        // The folders' sums follow the references copied.
        DWORD sum16 = 0, sum22 = 0;
        // The counts are 16 bits wide but are added up in 32: two folders with 40000 each give
        // 80000.
        for (const ListPair& l : folders) {
            sum16 += podb::db_get_word(t, l.dst + LST_COUNT16);
            sum22 += podb::db_get_word(t, l.dst + LST_COUNT22);
        }
        // Without folders, the sums stay as the header copy left them.
        if (const DWORD ext = podb::db_get_dword(t, hdr::EXTENSION); ext != 0 && !folders.empty()) {
            podb::db_put_dword(t, ext + EXT_BOARD_SUM16, sum16);
            podb::db_put_dword(t, ext + EXT_BOARD_SUM22, sum22);
        }
    }
    point("user.copied");

    podb::db_unlock(t);
    bool closed = podb::db_close(t, true) != 0;
    // The close stands before "&& closed" so that u is closed even when closing t failed.
    closed = podb::db_close(u, true) != 0 && closed;
    if (!closed) podb::db_fatal("Database file cannot be renamed.");
    // Last chance to stop for this user: both files are closed, and the rename has not happened
    // yet.
    if (stop_requested(run)) {  // the old file stays as it was
        podb::db_file_delete(temp.c_str());
        end_stopped();
    }
    // One rename over the old file: the user file is never missing.
    const std::string dest = std::string(run.target_dir) + name;
    // When source and target directory are the same, this replaces the very file that was read, so
    // u has to be closed by now.
    if (!replace_file(temp.c_str(), dest.c_str())) podb::db_fatal("Database file cannot be renamed.");
    building_end(temp);
    point("user.renamed");
}

// Follows the directory list until a zero link or the first entry that take refuses.
void pass_all_users(PassRun& run) {
    DbContext& dir = *run.source;
    Source walk(dir);
    DWORD p = podb::db_get_dword(dir, hdr::DIR_FIRST);
    while (p != 0 && walk.take(p, ENT_SIZE)) {
        // Tested between users, so files already replaced stay replaced.
        if (stop_requested(run)) end_stopped();
        // Read before the pass runs, so the walk does not depend on the entry afterwards.
        DWORD next = podb::db_get_dword(dir, p + ENT_NEXT);
        pass_user_file(run, p);
        p = next;
    }
}

}  // namespace porepack
