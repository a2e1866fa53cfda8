// Random damage: a built post office is damaged at random (a byte flipped through the library,
// so page checks stay valid; a file cut short; a page zeroed; a file emptied) and run through
// the administrator's passes in place and to a new target. Every run either ends well, leaving
// a post office that checks clean and keeps every entry and message the damaged source still
// held readably, or ends with an error, leaving the source as it was. Seeded: a failure names
// its seed and damage, and repeats.
#include "builder.h"
#include "fixture.h"
#include "harness.h"
#include "layout.h"

#include "podb/cache.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/msgfmt.h"
#include "podb/pagefile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace {

using namespace podb;
using namespace porepack::detail;

const std::string PO = "C:\\PO\\";
const std::string NEW = "C:\\NEW\\";

using Files = std::map<std::string, std::vector<BYTE>>;

// The files of one directory (keys as MemDos folds them), the fault log left out: it is
// appended to by every run that meets a fault.
Files files_of(MemDos& dos, const std::string& dir) {
    Files out;
    std::string prefix = dir;
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& k : dos.names())
        if (k.compare(0, prefix.size(), prefix) == 0 && k.find("HXDERROR.LOG") == std::string::npos)
            out[k] = *dos.file(k);
    return out;
}

struct Readable {
    std::set<std::string> entries;               // names of entries with a valid number and name
    std::map<LONG, std::pair<DWORD, DWORD>> msgs;  // number -> (id, total) of whole messages
};

// What a reader of the damaged source still finds: the directory list walked to its first
// impossible pointer or loop, and the messages whose bit is set and whose head is valid and
// whole inside the store.
void readable_of(const std::string& dir, Readable& r) {
    DbContext d;
    db_context_init(d);
    db_context_set(d, (dir + "ZUNTDATA").c_str(), 0);
    if (!db_open(d, DB_OPEN_ONLY)) return;
    std::set<DWORD> seen;
    for (DWORD e = db_get_dword(d, hdr::DIR_FIRST); e && db_ptr_valid(d, e, ENT_SIZE) && seen.insert(e).second;
         e = db_get_dword(d, e + ENT_NEXT)) {
        LONG n = static_cast<LONG>(db_get_dword(d, e + ENT_NUMBER));
        WORD len = db_get_word(d, e + ENT_NAME_LEN);
        if (n < 1 || n > MAX_USER_NUMBER || len == 0 || len > 510 ||
            !db_ptr_valid(d, db_get_dword(d, e + ENT_NAME), (len + 1u) & ~1u))
            continue;
        r.entries.insert(dir_name_natural(d, e));
    }
    WORD store = msg_store_open(dir.c_str());
    const DWORD size = db_file_size(store);
    for (LONG n = 1; n <= 64; ++n) {
        MsgHead h;
        DWORD off = 0;
        if (!db_bit_test(d, hdr::MSG_BITMAP, n) || !msg_head_check(d, n, h, off)) continue;
        if (off % 512 || off >= db_get_dword(d, hdr::STORE_END) || static_cast<LONG>(h.total) <= 0 ||
            off + ((h.total + 7) & ~7u) > size)
            continue;
        r.msgs[n] = {h.id, h.total};
    }
    db_file_close(store);
    msg_store_forget();
    db_close(d, true);
}

// A reader that meets a page it cannot read stops there with what it found.
Readable readable(const std::string& dir) {
    Readable r;
    try {
        readable_of(dir, r);
    } catch (const test::Fatal&) {
    }
    db_cache_init();
    crypt_unbind_all();
    msg_store_forget();
    return r;
}

std::vector<std::string> check(const std::string& dir) {
    try {
        return passtest::check(dir);
    } catch (const test::Fatal& f) {
        return {"the checker stopped: " + f.text};
    }
}

// A checker line without its numbers: the kind of inconsistency.
std::string kind_of(const std::string& line) {
    std::string out;
    for (char c : line) {
        const bool digit = std::isxdigit(static_cast<unsigned char>(c)) && (std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)));
        if (!digit) out += c;
        else if (out.empty() || out.back() != '#') out += '#';
    }
    return out;
}

void library_reset();

// The kinds of inconsistency the checker finds in the files of PO, looked at in an in-memory
// DOS of their own (a checker stopped by a damaged page leaves nothing open in this one).
std::set<std::string> kinds_in(const Files& files) {
    std::set<std::string> kinds;
    {
        test::Env probe;
        for (const auto& [name, bytes] : files) probe.dos.put_file(name, bytes);
        library_reset();
        for (const std::string& l : check(PO)) kinds.insert(kind_of(l));
        library_reset();
    }
    library_reset();
    return kinds;
}

void library_reset() {
    db_cache_init();
    crypt_unbind_all();
    porepack::pass_cleanup();
}

struct Damage {
    std::string text;  // what was done, for the failure message
};

// One random damage of the post office in PO.
Damage damage(test::Env& env, std::mt19937& rng) {
    std::vector<std::string> names;
    for (auto& [k, f] : files_of(env.dos, PO))
        if (k.find("ZUNTDATA") != std::string::npos || k.find("MLANDATA") != std::string::npos ||
            k.find("USR") != std::string::npos)
            names.push_back(k);
    const std::string file = names[rng() % names.size()];
    std::vector<BYTE>& bytes = *env.dos.file(file);
    const int kind = static_cast<int>(rng() % 12);
    char text[160];
    if (kind == 10) {
        // The user bitmap's first leaf: bits of taken numbers cleared, free ones set.
        DbContext c;
        db_context_init(c);
        db_context_set(c, (PO + "ZUNTDATA").c_str(), 0);
        const DWORD mask = static_cast<DWORD>(rng());
        try {
            if (db_open(c, DB_OPEN_ONLY)) {
                db_lock(c);
                if (DWORD slot = db_index_lookup(c, hdr::USER_BITMAP, 4, 1)) db_put_dword(c, slot, db_get_dword(c, slot) ^ mask);
                db_unlock(c);
                db_close(c, true);
            }
        } catch (const test::Fatal&) {
        }
        library_reset();
        std::snprintf(text, sizeof text, "user bitmap: first dword flipped by %08x", mask);
        return {text};
    }
    if (kind == 11) {
        std::vector<std::string> users;
        for (const std::string& n : names)
            if (n.find("USR") != std::string::npos) users.push_back(n);
        const std::string gone = users[rng() % users.size()];
        env.dos.file(gone)->clear();
        db_file_delete(gone.c_str());
        std::snprintf(text, sizeof text, "%s: deleted", gone.c_str());
        return {text};
    }
    const bool paged = file.find("MLANDATA") == std::string::npos;
    if (kind < 6 && !bytes.empty()) {
        // A flipped byte. Paged files change through the library (deciphered, stamped again);
        // the message store as stored.
        DWORD at = static_cast<DWORD>(rng() % bytes.size());
        const BYTE mask = static_cast<BYTE>(1u << (rng() % 8));
        if (paged) {
            // A user file is keyed from the open directory file.
            DbContext dir, c;
            db_context_init(dir);
            db_context_set(dir, (PO + "ZUNTDATA").c_str(), 0);
            const bool user = file.find("USR") != std::string::npos;
            db_context_init(c);
            db_context_set(c, file.c_str(), user ? 7 : 0);
            if (user) try { db_open(dir, DB_OPEN_ONLY); } catch (const test::Fatal&) {}
            try {
            if (db_open(c, DB_OPEN_ONLY)) {
                const DWORD end = db_end(c);
                at = static_cast<DWORD>(rng() % std::max<DWORD>(end, 1));
                if (at / 512 == 1) at += 512;  // the key page is not a cached page
                if (at < end && at % 512 < 510) {
                    db_lock(c);
                    db_write_ptr(c, at)[0] ^= mask;
                    db_unlock(c);
                }
                db_close(c, true);
            }
            } catch (const test::Fatal&) {  // a page of the damaged file that cannot be read
            }
            library_reset();
        } else {
            bytes[at] ^= mask;
        }
        std::snprintf(text, sizeof text, "%s: byte %u flipped by %02x", file.c_str(), at, mask);
    } else if (kind < 8) {
        const size_t cut = bytes.empty() ? 0 : rng() % bytes.size();
        bytes.resize(cut);
        std::snprintf(text, sizeof text, "%s: cut to %zu bytes", file.c_str(), cut);
    } else if (kind < 9 && bytes.size() >= 512) {
        const size_t page = rng() % (bytes.size() / 512);
        std::fill(bytes.begin() + static_cast<long>(page * 512), bytes.begin() + static_cast<long>(page * 512 + 512), BYTE{0});
        std::snprintf(text, sizeof text, "%s: page %zu zeroed", file.c_str(), page);
    } else {
        bytes.clear();
        std::snprintf(text, sizeof text, "%s: emptied", file.c_str());
    }
    return {text};
}

// The option sets of the random damage: the administrator's default passes, and the passes an
// administrator runs on their own.
enum class OptionSet { standard, renumber, all_users, one_user, count };

const char* option_name(OptionSet set) {
    switch (set) {
    case OptionSet::renumber: return "RENUMBER";
    case OptionSet::all_users: return "ALLUSERS";
    case OptionSet::one_user: return "USR/2";
    default: return "DIRECTORY MESSAGES ALLUSERS";
    }
}

// The passes of `set` from `src` into `dst`; false when the run ended with an error.
bool admin_run(const std::string& src, const std::string& dst, std::string& why,
               OptionSet set = OptionSet::standard) {
    passtest::Options o;
    o.source = src;
    o.target = dst == src ? "" : dst;
    switch (set) {
    case OptionSet::renumber: o.renumber = true; break;
    case OptionSet::all_users: o.all_users = true; break;
    case OptionSet::one_user: o.user = 2; break;
    default: o.directory = o.messages = o.all_users = true; break;
    }
    try {
        passtest::run(o);
    } catch (const test::Fatal& f) {
        why = f.text;
        porepack::pass_abandon();  // as the program's exit routine does
        library_reset();
        return false;
    } catch (const std::exception& e) {
        why = e.what();
        library_reset();
        return false;
    }
    library_reset();
    return true;
}

void expect_kept(const Readable& before, const std::string& dir, const std::string& what) {
    Readable after = readable(dir);
    for (const std::string& e : before.entries)
        EXPECT_TRUE(after.entries.count(e)) << what << ": entry " << e << " lost";
    for (const auto& [n, m] : before.msgs) {
        auto it = after.msgs.find(n);
        EXPECT_TRUE(it != after.msgs.end() && it->second == m) << what << ": message " << n << " lost";
    }
    library_reset();
}

class Damaged : public ::testing::TestWithParam<int> {};

TEST_P(Damaged, EndsCleanOrLeavesTheSourceAsItWas) {
    // 40 damages per shard in CI; DAMAGE_COUNT asks for more when hunting.
    const int kPerShard = std::getenv("DAMAGE_COUNT") ? std::atoi(std::getenv("DAMAGE_COUNT")) : 40;
    for (int k = 0; k < kPerShard; ++k) {
        const unsigned seed = static_cast<unsigned>(GetParam() * kPerShard + k);
        // Every other damage runs the default passes; the rest one of the single passes.
        const OptionSet set = seed % 2 == 0 ? OptionSet::standard
                                            : static_cast<OptionSet>(1 + (seed / 2) % (static_cast<int>(OptionSet::count) - 1));
        for (bool in_place : {true, false}) {
            if (set == OptionSet::renumber && !in_place) continue;  // renumbering works in place
            std::mt19937 rng(seed);  // the same damage for both runs
            test::Env env;
            ASSERT_TRUE(build::write(PO, build::sample()));
            library_reset();
            // One damage in CI; DAMAGE_TIMES piles up more when hunting.
            Damage d = damage(env, rng);
            for (int more = std::getenv("DAMAGE_TIMES") ? std::atoi(std::getenv("DAMAGE_TIMES")) : 1; more > 1; --more)
                d.text += "; " + damage(env, rng).text;
            const std::string what = "seed " + std::to_string(seed) + " " + option_name(set) +
                                     (in_place ? " in place, " : " to a target, ") + d.text;
            const Files source = files_of(env.dos, PO);
            const Readable before = readable(PO);
            library_reset();
            if (const char* only = std::getenv("DAMAGE_SEED"); only && std::to_string(seed) == only) {
                for (const std::string& l : check(PO)) std::printf("source: %s\n", l.c_str());
                library_reset();
            }
            std::string why;
            const std::string out = in_place ? PO : NEW;
            if (admin_run(PO, out, why, set)) {
                // The single passes leave the directory file where it was: what they wrote is
                // judged in the post office they change.
                // They repair nothing beyond their files, so they are judged by what they add:
                // no kind of inconsistency the damaged source did not have.
                const std::string judged = set == OptionSet::standard ? out : PO;
                std::vector<std::string> p = check(judged);
                library_reset();
                if (set == OptionSet::standard) {
                    EXPECT_TRUE(p.empty()) << what << ": exit 0 but " << p.front();
                } else {
                    const std::set<std::string> had = kinds_in(source);
                    for (const std::string& l : p)
                        EXPECT_TRUE(had.count(kind_of(l))) << what << ": exit 0 but " << l;
                }
                expect_kept(before, judged, what);
                if (!in_place) {
                    EXPECT_TRUE(files_of(env.dos, PO) == source) << what << ": source changed";
                }
            } else {
                const Files now = files_of(env.dos, PO);
                std::string changed;
                for (const auto& [k, f] : now)
                    if (!source.count(k) || source.at(k) != f) changed += " " + k;
                for (const auto& [k, f] : source)
                    if (!now.count(k)) changed += " -" + k;
                EXPECT_TRUE(changed.empty()) << what << ": failed (" << why << ") and changed" << changed
                                             << "\n" << env.printed;
            }
            if (HasFailure() && !std::getenv("DAMAGE_ALL")) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Damaged, ::testing::Range(0, 8));

}  // namespace

namespace {

// Flips one bit of the directory file's header through the library (the page stays valid).
void flip_header_bit(int byte, int bit) {
    DbContext c;
    db_context_init(c);
    db_context_set(c, (PO + "ZUNTDATA").c_str(), 0);
    if (db_open(c, DB_OPEN_ONLY)) {
        db_lock(c);
        db_write_ptr(c, static_cast<DWORD>(byte))[0] ^= static_cast<BYTE>(1u << bit);
        db_unlock(c);
        db_close(c, true);
    }
    library_reset();
}

// Every bit of the directory file's header, one at a time, then the administrator's default
// run in place and to a target. What counts is what the undamaged post office held: an exit 0
// keeps every entry and message of it and checks clean; a failure leaves the damaged source as
// it was.
TEST(HeaderSweep, EveryFlippedBitKeepsEverythingOrLeavesTheSource) {
    int failed_runs = 0;
    // SWEEP_BYTE asks for one byte when hunting, SWEEP_FROM for the bytes from one on.
    const int only = std::getenv("SWEEP_BYTE") ? std::atoi(std::getenv("SWEEP_BYTE")) : -1;
    const int from = std::getenv("SWEEP_FROM") ? std::atoi(std::getenv("SWEEP_FROM")) : 0;
    for (int byte = 0; byte < 128; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            for (bool in_place : {true, false}) {
                if ((only >= 0 && byte != only) || byte < from) continue;
            test::Env env;
            ASSERT_TRUE(build::write(PO, build::sample()));
            library_reset();
            const Readable original = readable(PO);
            library_reset();
            flip_header_bit(byte, bit);
            const std::string what = "header byte " + std::to_string(byte) + " bit " + std::to_string(bit) +
                                     (in_place ? " in place" : " to a target");
            const Files source = files_of(env.dos, PO);
            const std::string out = in_place ? PO : NEW;
            std::string why;
            if (admin_run(PO, out, why)) {
                std::vector<std::string> p = check(out);
                library_reset();
                EXPECT_TRUE(p.empty()) << what << ": exit 0 but " << p.front();
                expect_kept(original, out, what);
                if (!in_place) {
                    EXPECT_TRUE(files_of(env.dos, PO) == source) << what << ": source changed";
                }
            } else {
                ++failed_runs;
                if (std::getenv("SWEEP_SHOW")) std::printf("%s: %s\n", what.c_str(), env.printed.c_str());
                // The checker sees what made the run refuse the header.
                if (env.printed.find("damaged header") != std::string::npos) {
                    const std::vector<std::string> found = check(PO);
                    library_reset();
                    EXPECT_FALSE(found.empty()) << what << ": refused (" << env.printed << ") but the checker finds it clean";
                }
                EXPECT_TRUE(files_of(env.dos, PO) == source) << what << ": failed (" << why << ") and changed the source";
            }
        }
    std::printf("%d of 2048 runs refused the damaged header\n", failed_runs);
}

}  // namespace
