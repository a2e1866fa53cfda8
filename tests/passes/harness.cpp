/*
 * Drives porepack passes against a post office directory and turns what is on disk into text that
 * tests can compare. One entry point opens the source database, fills a PassRun and calls the
 * passes in a fixed order. The snapshot walks the directory file's linked records, then the
 * message store, then the file of each user collected on the way, writing one line per item. Those
 * walks go through a small reader that refuses bad pointers and repeated records, so a broken
 * chain ends instead of looping. The rest are small helpers: a locked edit, a checker call and a
 * backend wrapper that logs file changes.
 */
#include "harness.h"

#include "checker.h"
#include "fixture.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/msgfmt.h"
#include "podb/pagefile.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>

namespace passtest {

using namespace porepack::detail;
using podb::BYTE;
using podb::DbContext;
using podb::DWORD;
using podb::LONG;
using podb::WORD;

namespace {

// Ignores case but compares text only, so two different spellings of one directory count as two
// directories.
bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

void run(const Options& o) {
    const std::string sdir = o.source;
    const std::string tdir = o.target.empty() ? o.source : o.target;
    // Recovery comes before the database is opened, so that the passes start from whatever it
    // leaves on disk.
    porepack::pass_recover(sdir.c_str());
    if (!same(sdir, tdir)) porepack::pass_recover(tdir.c_str());

    std::string spath = sdir + "ZUNTDATA";
    // Asking for messages alone still runs the directory pass, with run.messages set.
    const bool dir_pass = o.directory || o.messages;
    static DbContext src, tgt;
    // The contexts are static and keep the state of an earlier call, so both are initialised again
    // on each run.
    podb::db_context_init(src);
    podb::db_context_init(tgt);
    podb::db_context_set(src, spath.c_str(), 0);
    if (!podb::db_open(src, podb::DB_OPEN_ONLY)) throw std::runtime_error("no post office in " + sdir);
    BYTE key[podb::KEY_BYTES];
    bool keyed = podb::crypt_po_key(src.handle, o.ekey.empty() ? nullptr : o.ekey.c_str(), key) != 0;

    porepack::PassRun run;
    run.source = &src;
    run.target = &tgt;
    run.source_dir = sdir.c_str();
    run.target_dir = tdir.c_str();
    // Points into the local array, so the key is valid only until this function returns; null
    // stands for no key.
    run.key = keyed ? key : nullptr;
    run.diagnostics = o.level;
    run.presize = static_cast<LONG>(o.presize);
    run.messages = o.messages;
    run.directory = dir_pass;
    run.renumber = o.renumber;
    run.batch = true;

    // Entry offset 0 means not found, so a user number without an entry stops the run before any
    // pass starts.
    DWORD user_entry = o.user ? podb::dir_entry_by_number(src, static_cast<LONG>(o.user)) : 0;
    if (o.user && user_entry == 0) throw std::runtime_error("no entry for the user");
    porepack::pass_verify(run, o.all_users, user_entry);
    if (o.renumber) porepack::pass_renumber(run);
    if (o.user) porepack::pass_user_file(run, user_entry);
    if (o.all_users) porepack::pass_all_users(run);
    // Applies only when source and target are one directory and the directory pass will follow.
    if (dir_pass && o.rename_first && same(sdir, tdir)) {
        // As the main flow: the copy once the passes that change ZUNTDATA in place are done.
        podb::db_close(src, true);
        if (!porepack::pass_rename_first(run)) throw std::runtime_error("rename first");
        // The same src object is reopened on the renamed file, so run.source needs no change and
        // pass_directory reads from ZUNTORIG.
        spath = sdir + "ZUNTORIG";
        podb::db_context_init(src);
        podb::db_context_set(src, spath.c_str(), 0);
        if (!podb::db_open(src, podb::DB_OPEN_ONLY)) throw std::runtime_error("no ZUNTORIG");
    }
    // The directory pass receives the source still open; only the other branch closes it here.
    if (dir_pass) porepack::pass_directory(run);
    else podb::db_close(src, true);
    porepack::pass_cleanup();
}

// ---- Snapshot -------------------------------------------------------------------------------

namespace {

// Typed reads from one database file, with a memory of the records already visited.
struct Reader {
    DbContext& ctx;
    std::set<DWORD> seen;
    // The order of the tests matters: an offset is remembered only once it is known to be valid.
    // The set covers all chains walked with one Reader, so a second call for the same offset
    // returns false, which ends a circular chain and also hides a record already reached another
    // way.
    bool ok(DWORD p, DWORD n) { return p != 0 && podb::db_ptr_valid(ctx, p, n) && seen.insert(p).second; }
    DWORD d(DWORD p) { return podb::db_get_dword(ctx, p); }
    WORD w(DWORD p) { return podb::db_get_word(ctx, p); }
    std::string text(DWORD ptr, DWORD len) {
        // A null, empty, overlong or out-of-range text becomes "-", so damage shows up as a
        // difference and not as a failed read.
        if (ptr == 0 || len == 0 || len > 510 || !podb::db_ptr_valid(ctx, ptr, len)) return "-";
        std::string s(len, '\0');
        podb::db_read_bytes(ctx, ptr, s.data(), len);
        // Embedded zero bytes would be invisible in the output; the bytes "ab", 0, "cd" come out
        // as "ab|cd".
        for (char& c : s)
            if (c == '\0') c = '|';
        return s;
    }
};

std::string name_of(DbContext& dir, LONG number) {
    DWORD e = podb::dir_entry_by_number(dir, number);
    if (e == 0) return "?" ;
    return podb::dir_name_natural(dir, e);
}

std::string user_ref(DbContext& dir, LONG number, bool numbers) {
    std::string s = name_of(dir, number);
    if (numbers) s += "#" + std::to_string(number);
    return s;
}

// Prints the used entries of an index as hex, where s is the entry size in bytes. It must not
// exceed 8, the size of the buffer below.
void dump_index(std::ostringstream& out, DbContext& ctx, DWORD field, int s, const char* what) {
    for (LONG n = 1; n <= 4096; ++n) {
        DWORD slot = podb::db_index_lookup(ctx, field, s, n);
        if (slot == 0) {
            // A zero root field means an empty index. It is tested only at n = 1, 17, 33 and so
            // on, so an empty index ends the loop at the first number, while a gap in a filled one
            // is just skipped.
            if ((n - 1) % 16 == 0 && podb::db_get_dword(ctx, field) == 0) break;
            continue;
        }
        BYTE v[8] = {};
        podb::db_read_bytes(ctx, slot, v, s);
        bool zero = std::all_of(v, v + s, [](BYTE b) { return b == 0; });
        if (zero) continue;
        out << "  " << what << " " << n << ":";
        for (int i = 0; i < s; ++i) {
            char b[4];
            snprintf(b, sizeof b, "%02x", v[i]);
            out << b;
        }
        out << "\n";
    }
}

void dump_user(std::ostringstream& out, DbContext& dir, const std::string& directory, LONG number,
               const std::string& who) {
    std::string path = podb::db_user_file_name(directory.c_str(), "USR", number);
    DbContext u;
    podb::db_context_init(u);
    podb::db_context_set(u, path.c_str(), number);
    // A user file that cannot be opened becomes a line of the snapshot, so its loss shows in a
    // comparison.
    if (!podb::db_open(u, podb::DB_OPEN_ONLY)) {
        out << "user " << who << ": no file\n";
        return;
    }
    Reader r{u, {}};
    const int version = r.w(hdr::VERSION);
    DWORD ext = r.d(hdr::EXTENSION);
    // The flags live in an optional extension record; without one they print as 0.
    out << "user " << who << " flags " << (ext ? r.w(ext + EXT_FLAGS) : 0);
    DWORD pw = r.d(hdr::PASSWORD);
    if (pw && podb::db_ptr_valid(u, pw, 64)) {
        BYTE sealed[64];
        podb::db_read_bytes(u, pw, sealed, 64);
        out << " password";
        // Prints which of these known passwords match, not the sealed bytes, so files sealed
        // differently still compare equal when the password is the same.
        for (const char* pw : {"ADMIN", "john", "big", "SECRET"})
            if (podb::crypt_password_match(u, sealed, r.w(hdr::PASSWORD_LEN), pw)) out << " " << pw;
    }
    out << "\n";
    static const DWORD chains[3] = {hdr::CHAIN1, hdr::CHAIN2, hdr::CHAIN3};
    for (int c = 0; c < 3; ++c) {
        for (DWORD l = r.d(chains[c]); r.ok(l, LST_SIZE); l = r.d(l + LST_NEXT)) {
            out << " chain" << c + 1 << " " << r.text(r.d(l + LST_NAME), r.w(l + LST_NAME_LEN))
                << " counts " << r.w(l + LST_COUNT16) << "/" << r.w(l + LST_COUNT22) << "\n";
            for (DWORD m = r.d(l + LST_MEMBERS); r.ok(m, MEM_SIZE); m = r.d(m + MEM_NEXT)) {
                std::string name;
                // From version 4 the member record holds the name itself; before that its number
                // is looked up in the directory file.
                if (version >= 4) {
                    name = r.text(r.d(m + MEM_NAME), r.w(m + MEM_NAME_LEN));
                } else if (DWORD e = podb::dir_entry_by_number(dir, static_cast<LONG>(r.d(m + MEM_NUMBER)))) {
                    // Needs its own Reader, because r reads the user file and its visited offsets
                    // belong to that file.
                    Reader dr{dir, {}};
                    name = dr.text(dr.d(e + ENT_NAME), dr.w(e + ENT_NAME_LEN));
                }
                out << "  member " << name << "\n";
            }
            // The second chain is printed with its members only, without message references.
            if (c == 1) continue;
            for (DWORD m = r.d(l + LST_MESSAGES); r.ok(m, REF_SIZE); m = r.d(m + REF_NEXT)) {
                LONG n = static_cast<LONG>(r.d(m + REF_NUMBER));
                // Files below version 2 take the id from the directory by message number, not from
                // the reference.
                LONG id = version < 2 ? podb::msg_id_by_number(dir, n) : static_cast<LONG>(r.d(m + REF_ID));
                out << "  ref " << n << " flags " << r.w(m + 8) << " id " << id << "\n";
            }
        }
    }
    DWORD head = r.d(hdr::PROFILE);
    if (r.ok(head, 64)) {
        // Type 1 profile records are printed only if the extension flag asks to keep them.
        const bool keep1 = ext && (r.w(ext + EXT_FLAGS) & EXT_FLAG_KEEP_TYPE1);
        // The first link sits at offset 54 of the head; each record then starts with the link to
        // the next.
        for (DWORD p = r.d(head + 54); r.ok(p, 10); p = r.d(p)) {
            WORD type = r.w(p + 4);
            if (type == 1 && !keep1) continue;
            out << " profile " << type << "\n";
        }
    }
    podb::db_close(u, true);
}

}  // namespace

std::string snapshot(const std::string& directory, bool numbers) {
    std::ostringstream out;
    DbContext d;
    podb::db_context_init(d);
    std::string path = directory + "ZUNTDATA";
    podb::db_context_set(d, path.c_str(), 0);
    if (!podb::db_open(d, podb::DB_OPEN_ONLY)) return "no directory file\n";
    Reader r{d, {}};
    out << "po " << r.text(r.d(hdr::NAME), r.w(hdr::NAME_LEN)) << " version " << r.w(hdr::VERSION)
        << " password-SECRET " << podb::dir_po_password_match(d, "SECRET") << "\n";
    if (numbers) out << "owner " << r.d(hdr::OWNER_USER) << "\n";
    else out << "owner " << name_of(d, static_cast<LONG>(r.d(hdr::OWNER_USER))) << "\n";

    struct User {
        LONG number;
        std::string who;
    };
    std::vector<User> users;
    // Entries are printed in chain order, so two post offices with the same entries in another
    // order give different snapshots.
    for (DWORD e = r.d(hdr::DIR_FIRST); r.ok(e, ENT_SIZE); e = r.d(e + ENT_NEXT)) {
        LONG number = static_cast<LONG>(r.d(e + ENT_NUMBER));
        WORD flags = r.w(e + ENT_FLAGS);
        std::string who = podb::dir_name_natural(d, e);
        out << "entry " << who << (numbers ? " #" + std::to_string(number) : std::string()) << " "
            << podb::dir_type_letter(flags) << " flags " << flags << " text2 "
            << r.text(r.d(e + ENT_TEXT2), r.w(e + ENT_TEXT2_LEN));
        DWORD a = r.d(e + ENT_ADDRESS);
        if (r.ok(a, ADR_SIZE)) {
            out << " address " << r.text(r.d(a + ADR_TEXT), r.w(a));
            if (podb::dir_type_letter(flags) == 'a')
                out << " alias-of " << user_ref(d, static_cast<LONG>(r.d(a + ADR_ALIAS_NUMBER)), numbers);
        }
        {
            // Reachable through the hash index by its name.
            WORD len = r.w(e + ENT_NAME_LEN);
            // Looks the entry up by its raw stored bytes. A name that fails the checks leaves the
            // buffer zero-filled; the 1 or 0 printed tells only whether the lookup found some
            // entry.
            std::string rec(len, '\0');
            if (len && len <= 510 && podb::db_ptr_valid(d, r.d(e + ENT_NAME), len))
                podb::db_read_bytes(d, r.d(e + ENT_NAME), rec.data(), len);
            out << " hashed " << (podb::dir_find_by_name(d, rec.data(), len) != 0);
        }
        out << "\n";
        // Collected here and dumped at the end, so the user files follow the messages in the
        // output.
        if (!(flags & FLAG_NO_USER_FILE)) users.push_back({number, who});
    }
    static const DWORD chains[2] = {hdr::CHAIN2, hdr::CHAIN3};
    for (int c = 0; c < 2; ++c) {
        for (DWORD l = r.d(chains[c]); r.ok(l, LST_SIZE); l = r.d(l + LST_NEXT)) {
            out << (c ? "board " : "list ") << r.text(r.d(l + LST_NAME), r.w(l + LST_NAME_LEN)) << " counts "
                << r.w(l + LST_COUNT16) << "/" << r.w(l + LST_COUNT22) << "\n";
            for (DWORD m = r.d(l + LST_MEMBERS); r.ok(m, MEM_SIZE); m = r.d(m + MEM_NEXT))
                out << "  member " << r.text(r.d(m + MEM_NAME), r.w(m + MEM_NAME_LEN)) << " "
                    << user_ref(d, static_cast<LONG>(r.d(m + MEM_NUMBER)), numbers) << "\n";
            // Only boards have these indexes; the word index is left out together with the user
            // numbers.
            if (c == 1) {
                dump_index(out, d, l + LST_MESSAGES, 8, "message");
                if (numbers) dump_index(out, d, l + LST_BOARD_WORDS, 2, "word");
            }
        }
    }
    if (DWORD head = r.d(hdr::PROFILE); r.ok(head, 64))
        for (DWORD p = r.d(head + 54); r.ok(p, 10); p = r.d(p)) out << "profile " << r.w(p + 4) << " length " << r.w(p + 8) << "\n";
    for (DWORD c = r.d(hdr::CALL_LIST); r.ok(c, CALL_SIZE); c = r.d(c)) {
        out << "call " << r.d(c + 4) << " " << r.w(c + 20) << " " << int(podb::db_read_ptr(d, c + 19)[0]) << " "
            << user_ref(d, static_cast<LONG>(r.d(c + CALL_NUMBER)), numbers) << "\n";
    }

    out << "messages " << r.d(hdr::MSG_COUNT) << " bytes " << r.d(hdr::MSG_BYTES) << " store end " << r.d(hdr::STORE_END) << "\n";
    // Messages by number, each as length and CRC-32 of its bytes.
    LONG limit = 0;
    // Each index block stands for 256 message numbers, so three blocks give a limit of 768. The
    // cap of 4194304 stops a circular chain after 16384 blocks.
    for (DWORD b = r.d(hdr::MSG_INDEX); b != 0 && limit < (1 << 22); b = r.d(b)) limit += 256;
    if (!file_exists((directory + "MLANDATA").c_str())) {
        out << "no message store\n";
        // With no store to read, a limit of 0 skips the message loop, though the header counts
        // above are still printed.
        limit = 0;
    } else {
        podb::msg_store_open(directory.c_str());
    }
    for (LONG n = 1; n <= limit; ++n) {
        if (!podb::db_bit_test(d, hdr::MSG_BITMAP, n)) continue;
        podb::MsgHead head;
        DWORD off = 0;
        if (!podb::msg_head_check(d, n, head, off)) {
            out << "message " << n << " damaged\n";
            continue;
        }
        // The buffer has 512 bytes to spare beyond the recorded total, and the CRC covers just the
        // bytes that were read.
        std::vector<BYTE> bytes(head.total + 512);
        DWORD got = podb::msg_read(podb::msg_store_handle(), off, bytes.data(), static_cast<DWORD>(bytes.size()));
        // The stream keeps std::hex until told otherwise, so std::dec must follow or later numbers
        // would print in hex.
        out << "message " << n << " uses " << head.use_count << " id " << head.id << " length " << got << " crc "
            << std::hex << podb::crc32(bytes.data(), got) << std::dec << "\n";
    }
    for (const User& u : users) dump_user(out, d, directory, u.number, numbers ? u.who + "#" + std::to_string(u.number) : u.who);
    podb::db_close(d, true);
    porepack::pass_cleanup();
    return out.str();
}

// Takes a plain function pointer, so a lambda passed here cannot capture anything.
void edit(const std::string& dir, void (*f)(DbContext&)) {
    DbContext d;
    podb::db_context_init(d);
    podb::db_context_set(d, (dir + "ZUNTDATA").c_str(), 0);
    if (!podb::db_open(d, podb::DB_OPEN_ONLY)) throw std::runtime_error("no directory file");
    podb::db_lock(d);
    f(d);
    podb::db_unlock(d);
    podb::db_close(d, true);
}

std::vector<std::string> check(const std::string& dir) {
    std::vector<std::string> lines = podb::check::post_office(dir);
    porepack::pass_cleanup();
    return lines;
}

// The call goes to the inner backend first and is logged only if it succeeded, that is, for DOS
// interrupt 0x21 with the carry flag clear.
podb::WORD CallLog::call(int intno, const podb::Regs& in, podb::Regs& out) {
    const podb::WORD flags = inner_->call(intno, in, out);
    if (intno != 0x21 || (flags & dos::FLAG_CARRY)) return flags;
    auto name = [](const void* p) { return std::string(static_cast<const char*>(p)); };
    switch (in.ah()) {
        case 0x3C:
        // Create and open return the new handle in AX. Remembering its path lets later writes and
        // commits, which carry only a handle in BX, be logged by file; a reused handle number
        // takes the newer path.
        case 0x3D: paths_[out.ax] = name(in.dsdx); break;
        case 0x40: calls.push_back({'w', paths_[in.bx]}); break;
        case 0x68: calls.push_back({'c', paths_[in.bx]}); break;
        // DS:DX holds the old name and ES:DI the new one; the log keeps the new one.
        case 0x56: calls.push_back({'r', name(in.esdi)}); break;
        case 0x41: calls.push_back({'d', name(in.dsdx)}); break;
    }
    return flags;
}

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    // The size test must come first, since the unsigned subtraction would wrap for a string
    // shorter than the tail. For "A/USR" and "USR" it compares from position 2.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace passtest
