/*
 * Carries the exchange of two user files through a text journal, so that it can be finished from
 * the point it reached. journal_write lays an Exchange down as one X line, then D lines for
 * directory values and U lines for user file values, closed by E; journal_read turns them back.
 * exchange_recover replays them: files first, then directory values, then user values, and the
 * journal goes last. The order matters, since U values are addressed by the numbers after the swap
 * and the fingerprints hold only until values are written.
 */
#include "exchange.h"

#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstring>

namespace porepack::detail {

namespace {

constexpr const char* kJournal = "RENUMBER.JNL";
constexpr const char* kJournalPart = "RENUMBER.TMP";
// journal_write refuses more than this, so the read loop, which stops at this size, still takes in
// the whole of a journal it wrote.
constexpr size_t kJournalMax = 1u << 20;  // bytes a journal may take
constexpr WORD kPrintBytes = 16384;

std::string user_path(const std::string& dir, DWORD n) { return dir + user_file_name(n); }

void rename_over(const std::string& from, const std::string& to) {
    if (!replace_file(from.c_str(), to.c_str())) podb::db_fatal("Database file cannot be renamed.");
}

}  // namespace

// The journal is removed only after what it describes is on the disk: until then it is the
// truth that a replay after a power loss restores.
void commit(podb::DbContext& ctx) {
    if (!podb::db_file_commit(ctx.handle)) podb::db_fatal("Database file cannot be closed.");
}

// The CRC runs on from one piece to the next. An empty file gives 1 and a missing one 0, so
// swap_user_files can read 0 as no file there.
DWORD file_print(const std::string& path) {
    WORD h = podb::db_file_open(path.c_str(), 0x40);
    if (h == 0) return 0;
    static BYTE buf[kPrintBytes];
    DWORD crc = 0;
    for (WORD got; (got = podb::db_file_read(h, kPrintBytes, buf)) > 0;) crc = podb::crc32(buf, got, crc);
    podb::db_file_close(h);
    return crc | 1u;  // never 0 for a file that exists
}

bool journal_write(const std::string& dir, const Exchange& e) {
    std::string text;
    char line[96];
    snprintf(line, sizeof line, "X %lu %lu %d %d %lu %lu %d\n", (unsigned long)e.x, (unsigned long)e.y,
             e.had_x, e.had_y, (unsigned long)e.print_x, (unsigned long)e.print_y, e.files_done);
    text += line;
    for (const Write& w : e.dir) {
        snprintf(line, sizeof line, "D %lu %d %lu\n", (unsigned long)w.offset, w.width, (unsigned long)w.value);
        text += line;
    }
    for (const UserWrites& u : e.users)
        for (const Write& w : u.writes) {
            snprintf(line, sizeof line, "U %lu %lu %d %lu\n", (unsigned long)u.number, (unsigned long)w.offset,
                     w.width, (unsigned long)w.value);
            text += line;
        }
    text += "E\n";
    if (text.size() > kJournalMax) return false;
    const std::string part = dir + kJournalPart, done = dir + kJournal;
    WORD h = podb::db_file_create(part.c_str());
    if (h == 0) return false;
    bool ok = true;
    // Counts are WORDs, so the text goes out in pieces: 40000 bytes become 16384, 16384 and 7232.
    for (size_t at = 0; at < text.size() && ok; at += 16384) {
        WORD n = static_cast<WORD>(std::min<size_t>(16384, text.size() - at));
        ok = podb::db_file_write(h, n, text.data() + at) == n;
    }
    // The close stands first in the expression so that the handle is released after a failed write
    // too.
    ok = podb::db_file_close(h) && ok;
    return ok && replace_file(part.c_str(), done.c_str());
}

bool journal_read(const std::string& dir, Exchange& e) {
    const std::string path = dir + kJournal;
    WORD h = podb::db_file_open(path.c_str(), 0x40);
    if (h == 0) return false;
    std::string text;
    BYTE buf[16384];
    for (WORD got; (got = podb::db_file_read(h, sizeof buf, buf)) > 0 && text.size() < kJournalMax;)
        text.append(reinterpret_cast<char*>(buf), got);
    podb::db_file_close(h);
    // Only a whole journal (ending in its E line) is replayed.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "E\n") != 0) return false;
    e = Exchange{};
    size_t at = 0;
    bool head = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end - at);
        at = end + 1;
        unsigned long a = 0, b = 0, c = 0, d = 0;
        int w = 0, hx = 0, hy = 0, fd = 0;
        if (sscanf(l.c_str(), "X %lu %lu %d %d %lu %lu %d", &a, &b, &hx, &hy, &c, &d, &fd) == 7) {
            e.x = a, e.y = b, e.had_x = hx, e.had_y = hy, e.print_x = c, e.print_y = d, e.files_done = fd;
            head = true;
        } else if (sscanf(l.c_str(), "D %lu %d %lu", &a, &w, &b) == 3 && (w == 2 || w == 4)) {
            e.dir.push_back({static_cast<DWORD>(a), w, static_cast<DWORD>(b)});
        } else if (sscanf(l.c_str(), "U %lu %lu %d %lu", &a, &b, &w, &c) == 4 && (w == 2 || w == 4)) {
            // Neighbouring U lines with the same number share one entry: 5, 5, 7 give two.
            // journal_write keeps a user's lines together, so comparing with the last entry is
            // enough.
            if (e.users.empty() || e.users.back().number != a) e.users.push_back({static_cast<DWORD>(a), {}});
            e.users.back().writes.push_back({static_cast<DWORD>(b), w, static_cast<DWORD>(c)});
        }
    }
    return head && e.x >= 1 && e.y >= 1 && e.x <= static_cast<DWORD>(MAX_NUMBER) &&
           e.y <= static_cast<DWORD>(MAX_NUMBER);
}

bool journal_pending(const std::string& dir) {
    Exchange e;
    return journal_read(dir, e);
}

void journal_remove(const std::string& dir) { podb::db_file_delete((dir + kJournal).c_str()); }

// Takes three renames when both files exist. With content A in x and B in y, a stop after the
// first leaves x missing, y = B and USRTEMP = A; after the second, x = B, y missing and USRTEMP =
// A. The tests below tell these states apart by fingerprint. When only y existed, a single rename
// does it.
void swap_user_files(const std::string& dir, const Exchange& e) {
    const std::string fx = user_path(dir, e.x), fy = user_path(dir, e.y), temp = dir + "USRTEMP";
    // Where the old files are now, told by their first bytes.
    const bool temp_there = file_exists(temp.c_str());
    const DWORD px = file_print(fx), py = file_print(fy);
    if (temp_there && file_print(temp) == e.print_x && e.had_x) {
        // USR x was moved aside: finish with USR y -> USR x, USRTEMP -> USR y.
        if (e.had_y && py == e.print_y) rename_over(fy, fx);
        // After the second rename py is 0 and differs from print_y, so the step above is skipped
        // and just this one remains.
        rename_over(temp, fy);
        return;
    }
    if (e.had_x ? px == e.print_y && e.had_y : (e.had_y && px == e.print_y)) return;  // done
    if (e.had_x && !e.had_y && px == 0 && py == e.print_x) return;                     // done
    if (!e.had_x && !e.had_y) return;
    // Not begun.
    if (e.had_x) rename_over(fx, temp);
    if (e.had_y) rename_over(fy, fx);
    if (e.had_x) rename_over(temp, fy);
}

void apply_dir_writes(podb::DbContext& d, const Exchange& e) {
    for (const Write& w : e.dir) {
        // Offsets below hdr::SIZE are written whatever db_ptr_valid says; from there on a value is
        // dropped when the check refuses it.
        if (!podb::db_ptr_valid(d, w.offset, static_cast<DWORD>(w.width)) && w.offset >= hdr::SIZE) continue;
        if (w.width == 2) podb::db_put_word(d, w.offset, static_cast<WORD>(w.value));
        else podb::db_put_dword(d, w.offset, w.value);
    }
}

void apply_user_writes(const std::string& dir, const Exchange& e) {
    podb::DbContext u;
    for (const UserWrites& uw : e.users) {
        const std::string path = user_path(dir, uw.number);
        podb::db_context_init(u);
        podb::db_context_set(u, path.c_str(), static_cast<LONG>(uw.number));
        if (!podb::db_open(u, podb::DB_OPEN_ONLY)) continue;
        podb::db_lock(u);
        for (const Write& w : uw.writes) {
            if (!podb::db_ptr_valid(u, w.offset, static_cast<DWORD>(w.width)) && w.offset >= hdr::SIZE) continue;
            if (w.width == 2) podb::db_put_word(u, w.offset, static_cast<WORD>(w.value));
            else podb::db_put_dword(u, w.offset, w.value);
        }
        podb::db_unlock(u);
        commit(u);
        podb::db_close(u, true);
    }
}

int exchange_recover(const std::string& dir) {
    podb::db_file_delete((dir + kJournalPart).c_str());  // never committed: nothing was changed
    Exchange e;
    // journal_read gives false both for a missing journal and for one that is not whole. This test
    // separates them: missing returns 0, not whole is removed and returns 1.
    if (!file_exists((dir + kJournal).c_str())) return 0;
    if (!journal_read(dir, e)) {
        journal_remove(dir);
        return 1;
    }
    point("renumber.replay");
    // With files_done set the user files already have their new names, and their fingerprints can
    // no longer tell where each one is.
    if (!e.files_done) swap_user_files(dir, e);
    podb::DbContext d;
    podb::db_context_init(d);
    podb::db_context_set(d, (dir + "ZUNTDATA").c_str(), 0);
    // The journal stays in place on this way out, so a later run can replay it; swap_user_files
    // then finds its renames done.
    if (!podb::db_open(d, podb::DB_OPEN_ONLY)) return -1;
    podb::db_lock(d);
    apply_dir_writes(d, e);
    podb::db_unlock(d);
    commit(d);
    apply_user_writes(dir, e);
    podb::db_close(d, true);
    journal_remove(dir);
    return 1;
}

}  // namespace porepack::detail
