/*
 * Opens the source directory file, finds the directory entry a typed name stands for, and checks a
 * password against the sealed one in the post office or the user's file. The helpers share the
 * source context kept in the run state, which must be open before login_run, login_find_entry or
 * login_store_size reads it. login_run takes name, rights, password and target key in that order,
 * each step building on the result so far. Failures do not return to the caller but leave through
 * porepack_exit.
 */
#include "login.h"

#include <algorithm>

#include "console.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/fault.h"
#include "podb/index.h"
#include "podb/msgfmt.h"
#include "podb/sys.h"
#include "run.h"
#include "textutil.h"

namespace porepack {

namespace {

constexpr size_t kNameMax = 126;
constexpr size_t kPasswordMax = 10;
constexpr podb::WORD RIGHT_ADMIN = 0x100;

// Opened for the password check and closed after a match; when the run ends in between,
// login_close_all closes it.
podb::DbContext g_user;  // the logged-in user's file

podb::DbContext& source() { return run_state().source_dir; }

// Does not return, because porepack_exit throws; callers rely on that and go straight on.
void fail(const std::string& text, int code) {
    con_print_error(text);
    porepack_exit(code);
}

// Closes what the context held before setting it up again, so a caller can try one directory after
// another.
bool open_dir(const std::string& path) {
    podb::DbContext& ctx = source();
    podb::db_close(ctx, true);
    podb::db_context_init(ctx);
    podb::db_context_set(ctx, path.c_str(), 0);
    return podb::db_open(ctx, podb::DB_OPEN_ONLY) == podb::DB_OPENED;
}

// Acceptable for a login: a local user, a plain remote user, or a post office not reached
// through another.
bool acceptable(podb::WORD f) {
    // Without bit 0x1 the other bits do not count.
    if (!(f & 0x1)) return true;
    if (!(f & (0x2 | 0x8 | 0x40))) return true;
    // For example 0x3 passes and 0xB does not. Entries with both 0x1 and 0x40 do not come here,
    // since pick_entry handles them first.
    return (f & 0x3) == 0x3 && !(f & 0x8);
}

// Both name parts must match, ignoring case. A name that cannot be read counts as different, which
// ends the walks in pick_entry.
bool same_name(podb::DbContext& ctx, uint32_t a, uint32_t b) {
    std::string la, fa, lb, fb;
    return podb::dir_entry_name(ctx, a, la, fa) && podb::dir_entry_name(ctx, b, lb, fb) &&
           str_equal_nocase(la, lb) && str_equal_nocase(fa, fb);
}

// The entry a name leads to: among the entries of that name, from the first of them in the
// list, the first acceptable one (an alias stands for the entry it names).
uint32_t pick_entry(podb::DbContext& ctx, uint32_t found) {
    // No list can hold more entries than fit in the file, so this bound ends a walk over links
    // that form a loop.
    const uint32_t limit = podb::db_end(ctx) / podb::DIR_ENTRY_SIZE + 1;
    uint32_t first = found;
    for (uint32_t steps = 0; steps < limit; ++steps) {
        const uint32_t prev = podb::db_get_dword(ctx, first + podb::dirent::PREV);
        if (prev < 1024 || !podb::db_ptr_valid(ctx, prev, podb::DIR_ENTRY_SIZE)) break;
        if (!same_name(ctx, prev, found)) break;
        first = prev;
    }
    uint32_t e = first;
    for (uint32_t steps = 0; e != 0 && steps < limit; ++steps) {
        if (!podb::db_ptr_valid(ctx, e, podb::DIR_ENTRY_SIZE) || !same_name(ctx, e, found)) break;
        const podb::WORD f = podb::dir_entry_flags(ctx, e);
        // An alias is never returned itself. Its target meets a narrower test than acceptable():
        // flags 0x3 pass there but not here, and a refused target sends the walk on to the next
        // entry.
        if ((f & 0x1) && (f & 0x40)) {
            const uint32_t target = podb::dir_alias_target(ctx, e);
            if (target) {
                const podb::WORD tf = podb::dir_entry_flags(ctx, target);
                if (!(tf & 0x1) || !(tf & (0x2 | 0x8 | 0x40))) return target;
            }
        } else if (acceptable(f)) {
            return e;
        }
        e = podb::db_get_dword(ctx, e + podb::dirent::NEXT);
    }
    return 0;
}

// The index gives one entry of that name, not necessarily the one to use, so pick_entry makes the
// choice.
uint32_t find_record(podb::DbContext& ctx, const std::string& record) {
    const uint32_t e = podb::dir_find_by_name(ctx, record.data(), static_cast<podb::WORD>(record.size()));
    return e ? pick_entry(ctx, e) : 0;
}

// Gives "" when the name is absent, longer than 256 or badly placed. The text is cut at its first
// NUL, so a stored length that runs past the name does no harm.
std::string po_name(podb::DbContext& ctx) {
    const podb::WORD len = podb::db_get_word(ctx, podb::hdr::NAME_LEN);
    const uint32_t ptr = podb::db_get_dword(ctx, podb::hdr::NAME);
    if (ptr == 0 || len == 0 || len > 256 || !podb::db_ptr_valid(ctx, ptr, 1)) return "";
    std::string name(len, '\0');
    podb::db_read_bytes(ctx, ptr, name.data(), len);
    return name.substr(0, name.find('\0'));
}

// Reads the full 64-byte block whatever the stored length, which goes back in len for the match.
// On false, sealed is untouched but len may have been set.
bool has_sealed(podb::DbContext& ctx, podb::WORD& len, std::vector<podb::BYTE>& sealed) {
    len = podb::db_get_word(ctx, podb::hdr::PASSWORD_LEN);
    const uint32_t ptr = podb::db_get_dword(ctx, podb::hdr::PASSWORD);
    if (ptr == 0 || len == 0 || len > 64 || !podb::db_ptr_valid(ctx, ptr, 64)) return false;
    sealed.assign(64, 0);
    podb::db_read_bytes(ctx, ptr, sealed.data(), 64);
    return true;
}

}  // namespace

bool login_open_source(const std::string& dir) { return open_dir(dir + "ZUNTDATA"); }
// Takes the whole path with the file name, as the run may go on with ZUNTORIG instead of ZUNTDATA.
bool login_reopen_source(const std::string& path) { return open_dir(path); }

void login_close_source() { podb::db_close(source(), true); }

void login_close_all() {
    podb::db_close(g_user, true);
    podb::db_close(run_state().target_dir, true);
    podb::db_close(source(), true);
}

// Needs the source still open: space_check asks for it before the claim closes the file.
uint32_t login_store_size() { return podb::db_get_dword(source(), podb::hdr::STORE_END); }

uint32_t login_find_entry(const std::string& typed) {
    podb::DbContext& ctx = source();
    std::string text = typed;
    text.push_back('\0');
    // The normalised name is never longer than the typed one; it may hold the NUL that
    // separates last and first name.
    const int n = podb::dir_name_normalise(text.data(), true);
    // The last byte counted by n is dropped; max keeps an n of 0 from becoming a huge length.
    const std::string norm(text.data(), static_cast<size_t>(std::max(n - 1, 0)));
    // "Last, First" gives the record as it is stored.
    if (norm.find('\0') != std::string::npos) return find_record(ctx, norm);
    // A single name, then "First Last" split at each blank.
    if (uint32_t e = find_record(ctx, norm + '\0')) return e;
    // "Ann Mary Smith" is tried as last name "Mary Smith" with first name "Ann", then as "Smith"
    // with "Ann Mary"; the first hit wins.
    for (size_t blank = norm.find(' '); blank != std::string::npos; blank = norm.find(' ', blank + 1)) {
        const std::string record = norm.substr(blank + 1) + '\0' + norm.substr(0, blank);
        if (uint32_t e = find_record(ctx, record)) return e;
    }
    return 0;
}

LoginResult login_run(LoginRequest& req) {
    RunSettings& s = run_state().settings;
    podb::DbContext& dir = source();
    if (podb::db_get_word(dir, podb::hdr::VERSION) != podb::DB_VERSION) fail("Incompatible database.", 1);

    LoginResult result;
    const std::string own_name = po_name(dir);
    run_state().po_has_name = !own_name.empty();
    std::vector<std::string> pos = req.positional;
    size_t next_pos = 0;  // the first positional argument not yet used

    // ---- Name ----
    bool named = false;
    // The first try takes an argument, else the option, else the prompt; later tries only prompt.
    // An empty answer uses up a try.
    for (int attempt = 1; attempt <= 3 && !named; ++attempt) {
        std::string name;
        bool from_args = false;
        if (attempt == 1 && next_pos < pos.size()) {
            name = pos[next_pos++];
            from_args = true;
        } else if (attempt == 1 && req.has_name) {
            name = req.name_option;
        } else {
            if (s.batch) fail("Post office or user name is missing.", 3);
            con_printf("Post office or user name: ");
            const int r = con_read_line(name, 40, kNameMax);
            if (r == CON_ESCAPE) porepack_exit(2);
            if (r == CON_EMPTY) continue;
        }

        // The post office's own name is compared first, so it wins over a user of the same name.
        // Without such a name every lookup fails.
        auto lookup = [&](const std::string& n) -> bool {
            if (!own_name.empty() && str_equal_nocase(n, own_name)) {
                result.post_office = result.administrator = true;
                return true;
            }
            if (own_name.empty()) return false;
            const uint32_t e = login_find_entry(n);
            if (e == 0) return false;
            result.entry = e;
            result.user_number = podb::dir_entry_number(dir, e);
            return true;
        };
        if (name.empty() || name.size() > kNameMax) {
            con_print_error("Name is empty or too long.");
        } else if (lookup(name)) {
            named = true;
        } else if (from_args && pos.size() - next_pos >= 1 &&
                   lookup(name + " " + pos[next_pos])) {
            // With the arguments Ann Smith secret, "Ann" fails alone, "Ann Smith" matches, and
            // next_pos goes from 1 to 2, leaving secret for the password step.
            ++next_pos;
            named = true;
        } else {
            con_print_error("Name does not exist.");
        }
        if (!named) {
            // The password step tests next_pos too, so after a wrong name it turns to the option
            // or the prompt.
            next_pos = pos.size();  // positional arguments are not used again
            if (s.batch) porepack_exit(3);
        }
    }
    if (!named) porepack_exit(3);
    podb::db_fault_set_name(result.post_office ? own_name.c_str()
                                               : podb::dir_name_show(dir, result.entry).c_str());

    // ---- Rights ----
    if (!result.post_office) {
        const std::string dir_path(s.source);
        const podb::WORD rights = podb::usr_file_flags(dir, g_user, dir_path.c_str(), result.entry);
        // Set before the password is checked, but it reaches the caller only after a match, since
        // a failed check throws.
        result.administrator = (rights & RIGHT_ADMIN) != 0;
    }

    // ---- Password ----
    podb::WORD po_len = 0;
    std::vector<podb::BYTE> po_sealed;
    const bool po_has_password = has_sealed(dir, po_len, po_sealed);
    if (!result.post_office) {
        const std::string path = podb::db_user_file_name(s.source.c_str(), "USR", result.user_number);
        podb::db_context_init(g_user);
        podb::db_context_set(g_user, path.c_str(), result.user_number);
        // The user's file must open even if the post office password ends up being the one
        // checked, because only this file tells whether the user has his own.
        if (podb::db_open(g_user, podb::DB_OPEN_ONLY) != podb::DB_OPENED) {
            con_printf("\nDatabase file %s can not be found.\n", path.c_str());
            porepack_exit(1);
        }
    }
    podb::WORD user_len = 0;
    std::vector<podb::BYTE> user_sealed;
    const bool user_has_password = !result.post_office && has_sealed(g_user, user_len, user_sealed);
    // A user without a password of his own is checked against the post office's when his entry has
    // bit 0x2; without that bit the login ends.
    const bool check_po = result.post_office ||
                          (!user_has_password && (podb::dir_entry_flags(dir, result.entry) & 0x2));
    if (!result.post_office && !user_has_password && !check_po) fail("User's password not set.", 1);
    if (check_po && !po_has_password) fail("Post office password not set.", 1);

    bool passed = false;
    for (int attempt = 1; attempt <= 3 && !passed; ++attempt) {
        std::string typed;
        if (attempt == 1 && next_pos < pos.size()) {
            typed = pos[next_pos++];
        } else if (attempt == 1 && req.has_password) {
            typed = req.password_option;
        } else {
            if (s.batch) fail("Post office or user password is missing.", 3);
            con_printf("Password: ");
            const int r = con_read_line(typed, kPasswordMax, kPasswordMax, true);
            if (r == CON_ESCAPE) porepack_exit(2);
            if (r == CON_EMPTY) continue;
        }
        // The sealed block is matched with the context it was read from, so g_user has to stay
        // open until this loop is done.
        passed = check_po ? podb::crypt_password_match(dir, po_sealed.data(), po_len, typed.c_str()) != 0
                          : podb::crypt_password_match(g_user, user_sealed.data(), user_len,
                                                       typed.c_str()) != 0;
        // Wiped before the outcome is looked at, so the batch exit below leaves no copy in typed.
        str_wipe(typed);
        if (!passed) {
            con_print_error("Post office or user password not correct.");
            if (s.batch) porepack_exit(3);
        }
    }
    for (std::string& p : pos) str_wipe(p);  // the password may be among them
    str_wipe(req.password_option);
    if (!passed) porepack_exit(3);
    podb::db_close(g_user, true);

    // ---- The target's key ----
    if (run_state().po_has_name) {
        if (s.has_ekey && s.same_dir) fail("Encryption key change requires new directory.", 3);
        // Without an EKEY option a null pointer is passed instead of a key text. The flag below is
        // set only on success, as fail() does not return.
        if (!podb::crypt_po_key(dir.handle, s.has_ekey ? s.ekey.c_str() : nullptr, run_state().target_key))
            fail("Encryption key failure.", 1);
        run_state().have_target_key = true;
    }
    return result;
}

}  // namespace porepack
