/*
 * Checks a post office for consistency and returns one line of text per finding. The directory
 * list in ZUNTDATA is walked first and serves as the reference for the number index, allocation
 * bitmap, locator and hash buckets. The message index is then compared with the heads in MLANDATA,
 * which yields the message ids that the user files are checked against at the end, so that order
 * matters. Page stamps are tested before any structure of a file is read, and a failure there ends
 * the work on that file. Most other findings are noted and the check goes on.
 */
#include "checker.h"

#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/msgfmt.h"
#include "podb/sys.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

namespace podb::check {
namespace {

// Collects the findings in the order they are made. A line is cut at 255 characters by the buffer.
// In the format attribute the hidden this counts as argument 1, so fmt is 2.
struct Report {
    std::vector<std::string> lines;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[256];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        lines.emplace_back(buf);
    }
};

// Every page of the file as the library would see it; reports pages failing their stamp.
bool check_stamps(DbContext& ctx, const std::string& label, Report& r) {
    DWORD size = db_file_size(ctx.handle);
    bool ok = true;
    BYTE raw[PAGE_SIZE], page[PAGE_SIZE];
    for (DWORD p = 0; p * PAGE_SIZE < size; ++p) {
        // Page 1 is the key page. When the file has a key it carries no page stamp to test, so it
        // is skipped before reading.
        if (p == 1 && crypt_slot_of(ctx.handle) && crypt_slot_of(ctx.handle)->type != KEY_NONE) continue;
        db_file_seek(ctx.handle, p * PAGE_SIZE);
        WORD n = crypt_read(ctx.handle, PAGE_SIZE, raw);
        // A file whose size is not a multiple of PAGE_SIZE ends up here with its last page. This
        // ends the loop, while a failed CRC is noted and the next page is tried.
        if (n < PAGE_SIZE) {
            r.add("%s: page %u is short", label.c_str(), p);
            ok = false;
            break;
        }
        page_unscramble(raw, page, PAGE_SIZE);
        bool zero = true;
        for (BYTE b : page) zero &= b == 0;
        if (p == 1 && zero) continue;  // the unused key page of a file that is not enciphered
        // Without ctx.crc the stamps are not tested, and only short pages can make the result
        // false.
        if (ctx.crc && !db_page_check(page)) {
            r.add("%s: page %u fails its CRC check", label.c_str(), p);
            ok = false;
        }
    }
    return ok;
}

// Walks a doubly linked chain of records: next at +0, prev at prev_off.
std::vector<DWORD> walk_chain(DbContext& ctx, DWORD head_field, DWORD prev_off, DWORD size, DWORD tail,
                              const std::string& what, Report& r) {
    std::vector<DWORD> out;
    std::set<DWORD> seen;
    // link is the offset that the next record's back link must hold. For the first record that is
    // the head field itself: with the head at 12 and records at 1024 and 1060, the back links must
    // be 12 and 1024, and the tail 1060.
    DWORD link = head_field;
    DWORD p = db_get_dword(ctx, head_field);
    while (p) {
        // The range is tested before any field of p is read. A bad pointer or a loop ends the walk
        // without the tail test, and the caller gets the records found so far.
        if (!db_ptr_valid(ctx, p, size)) {
            r.add("%s: pointer %X out of range", what.c_str(), p);
            return out;
        }
        if (!seen.insert(p).second) {
            r.add("%s: chain loops at %X", what.c_str(), p);
            return out;
        }
        if (db_get_dword(ctx, p + prev_off) != link) r.add("%s: record %X has a wrong previous link", what.c_str(), p);
        out.push_back(p);
        link = p;
        p = db_get_dword(ctx, p);
    }
    // 0xFFFFFFFF means that the chain has no tail field to compare. An empty chain must have tail
    // 0.
    if (tail != 0xFFFFFFFFu && tail != (out.empty() ? 0 : out.back()))
        r.add("%s: tail %X is not the last record", what.c_str(), tail);
    return out;
}

// Checks one user's file on its own and against the message store. ids maps the numbers of
// readable messages to their ids; damaged holds the numbers that the index marks as lost.
void check_user_file(const std::string& dir, LONG number, const std::map<LONG, LONG>& ids,
                     const std::map<LONG, bool>& damaged, Report& r) {
    DbContext u;
    db_context_init(u);
    db_context_set(u, db_user_file_name(dir.c_str(), "USR", number).c_str(), number);
    std::string label = db_user_file_name("", "USR", number);
    if (!db_open(u, DB_OPEN_ONLY)) {
        r.add("%s: missing", label.c_str());
        return;
    }
    if (!check_stamps(u, label, r)) {
        db_close(u, true);
        return;
    }
    WORD version = db_get_word(u, hdr::VERSION);
    DWORD ex = db_get_dword(u, hdr::EXTENSION);
    // The extension record holds the tails and sums used below, so nothing further can be compared
    // without it.
    if (!db_ptr_valid(u, ex, 128)) {
        r.add("%s: no extension record", label.c_str());
        db_close(u, true);
        return;
    }
    auto inbox = walk_chain(u, hdr::CHAIN1, 30, LIST_SIZE, db_get_dword(u, ex + ext::CHAIN1_LAST), label + " inbox", r);
    // The inbox chain must hold exactly one record, unlike lists and folders, whose lengths are
    // compared with counts in the header.
    if (inbox.size() != 1) r.add("%s: %zu inbox records", label.c_str(), inbox.size());
    auto lists = walk_chain(u, hdr::CHAIN2, 30, LIST_SIZE, db_get_dword(u, ex + ext::CHAIN2_LAST), label + " lists", r);
    auto folders = walk_chain(u, hdr::CHAIN3, 30, LIST_SIZE, db_get_dword(u, ex + ext::CHAIN3_LAST), label + " folders", r);
    if (db_get_word(u, hdr::CHAIN2_COUNT) != lists.size()) r.add("%s: list count differs", label.c_str());
    if (db_get_word(u, hdr::CHAIN3_COUNT) != folders.size()) r.add("%s: folder count differs", label.c_str());
    DWORD s16 = 0, s22 = 0;
    // The inbox and the folders hold message references; mailing lists hold members and are walked
    // separately below.
    std::vector<DWORD> with_refs = inbox;
    with_refs.insert(with_refs.end(), folders.begin(), folders.end());
    for (DWORD l : with_refs) {
        auto refs = walk_chain(u, l + 18, 14, MSGREF_SIZE, 0xFFFFFFFFu, label + " messages", r);
        if (refs.size() != db_get_word(u, l + 16)) r.add("%s: list %X counts %u messages, holds %zu", label.c_str(), l, db_get_word(u, l + 16), refs.size());
        for (DWORD ref : refs) {
            LONG n = static_cast<LONG>(db_get_dword(u, ref + 4));
            auto it = ids.find(n);
            // This test has to come before the look-up result is used, because numbers marked
            // damaged are never put into ids and would be reported as missing.
            if (damaged.count(n)) continue;  // the index says the message was lost
            // The number alone does not prove a match: from file version 2 on, the reference also
            // carries the message's id at +10, which must equal the one in the store.
            if (it == ids.end()) r.add("%s: reference to missing message %ld", label.c_str(), static_cast<long>(n));
            else if (version >= 2 && static_cast<LONG>(db_get_dword(u, ref + 10)) != it->second)
                r.add("%s: reference to message %ld has a wrong id", label.c_str(), static_cast<long>(n));
        }
    }
    // The inbox is left out of the sums. Folders with 3 and 1 messages at +16 need a BOARD_SUM16
    // of 4.
    for (DWORD f : folders) {
        s16 += db_get_word(u, f + 16);
        s22 += db_get_word(u, f + 22);
    }
    if (db_get_dword(u, ex + ext::BOARD_SUM16) != s16 || db_get_dword(u, ex + ext::BOARD_SUM22) != s22)
        r.add("%s: folder sums differ", label.c_str());
    for (DWORD l : lists) walk_chain(u, l + 12, 10, MEMBER_SIZE, 0xFFFFFFFFu, label + " members", r);
    if (db_get_dword(u, hdr::PASSWORD) && db_get_word(u, hdr::PASSWORD_LEN) > 64)
        r.add("%s: password length above 64", label.c_str());
    db_close(u, true);
}

}  // namespace

// dir is put straight before the file names, so it must end in a separator. An empty result means
// nothing was found. If ZUNTDATA cannot be opened, fails its stamps or has no extension record,
// the lines so far are returned at once.
std::vector<std::string> post_office(const std::string& dir) {
    Report r;
    DbContext ctx;
    db_context_init(ctx);
    db_context_set(ctx, (dir + "ZUNTDATA").c_str(), 0);
    if (!db_open(ctx, DB_OPEN_ONLY)) {
        r.add("ZUNTDATA: cannot be opened");
        return r.lines;
    }
    if (!check_stamps(ctx, "ZUNTDATA", r)) {
        db_close(ctx, true);
        return r.lines;
    }
    if (db_get_word(ctx, hdr::VERSION) != DB_VERSION) r.add("ZUNTDATA: version %u", db_get_word(ctx, hdr::VERSION));
    if (db_end(ctx) > db_file_size(ctx.handle)) r.add("ZUNTDATA: used space beyond the end of the file");
    DWORD ex = db_get_dword(ctx, hdr::EXTENSION);
    if (!db_ptr_valid(ctx, ex, 128)) {
        r.add("ZUNTDATA: no extension record");
        db_close(ctx, true);
        return r.lines;
    }
    WORD plen = db_get_word(ctx, hdr::PASSWORD_LEN);
    // A full 64 bytes must lie in range even when the stored length is smaller. A zero pointer
    // means no password and is accepted.
    if (db_get_dword(ctx, hdr::PASSWORD) && (plen > 64 || !db_ptr_valid(ctx, db_get_dword(ctx, hdr::PASSWORD), 64)))
        r.add("ZUNTDATA: damaged post office password");
    if (db_get_dword(ctx, hdr::TEXT2) && (db_get_word(ctx, hdr::TEXT2_LEN) > 64 || !db_ptr_valid(ctx, db_get_dword(ctx, hdr::TEXT2), 64)))
        r.add("ZUNTDATA: damaged second sealed text");

    // Directory list, numbers, counters.
    auto entries = walk_chain(ctx, hdr::DIR_FIRST, dirent::PREV, DIR_ENTRY_SIZE, db_get_dword(ctx, ex + ext::DIR_LAST), "directory list", r);
    LONG nonlocal = 0, pos = 0;
    // Maps each valid user number to the first entry in the list that has it. Entries with a
    // number out of range or already taken are reported and left out, so the index checks below
    // compare with one entry per number.
    std::map<LONG, DWORD> first_of;
    std::vector<std::string> prev_name;
    std::string last_rec;
    for (DWORD e : entries) {
        LONG n = dir_entry_number(ctx, e);
        WORD f = dir_entry_flags(ctx, e);
        std::string last, first;
        if (!dir_entry_name(ctx, e, last, first)) r.add("entry %X: damaged name record", e);
        if (n < 1 || n > MAX_USER_NUMBER) r.add("entry %X: user number %ld", e, static_cast<long>(n));
        else if (first_of.count(n)) r.add("entry %X: duplicate user number %ld", e, static_cast<long>(n));
        else first_of[n] = e;
        if (f & DIRF_NONLOCAL) ++nonlocal;
        if (f & DIRF_PO) ++pos;
        DWORD a = db_get_dword(ctx, e + dirent::ADDRESS);
        if (a && !db_ptr_valid(ctx, a, ADDRESS_SIZE)) r.add("entry %X: address record out of range", e);
        if (dir_type_letter(f) == 'a' && !dir_alias_target(ctx, e)) r.add("entry %X: alias leads nowhere", e);
        // Hash: the entry must be found by its own name.
        WORD len = db_get_word(ctx, e + dirent::NAME_LEN);
        std::string rec(len, '\0');
        // Empty names and names of 256 bytes or more are not looked up. The result is only
        // compared with zero, so an entry sharing its name with another passes here; the bucket
        // walk below checks the slots themselves.
        if (len && len < 256) {
            db_read_bytes(ctx, db_get_dword(ctx, e + dirent::NAME), rec.data(), len);
            DWORD found = dir_find_by_name(ctx, rec.data(), len);
            if (!found) r.add("entry %X: not in the hash index", e);
        }
    }
    // The totals kept in the header must match what the walk counted: all entries, those that are
    // not local, and post offices.
    if (db_dir_total(ctx) != static_cast<LONG>(entries.size()))
        r.add("directory count %ld, list holds %zu", static_cast<long>(db_dir_total(ctx)), entries.size());
    if (db_entry_total(ctx) != nonlocal) r.add("non-local count %ld, list holds %ld", static_cast<long>(db_entry_total(ctx)), static_cast<long>(nonlocal));
    if (db_get_word(ctx, hdr::PO_COUNT) != pos) r.add("post office count differs");
    // User-number index and bitmap agree with the list.
    for (auto [n, e] : first_of) {
        if (dir_entry_by_number(ctx, n) != e) r.add("user %ld: index does not point to its entry", static_cast<long>(n));
        if (!db_bit_test(ctx, hdr::USER_BITMAP, n)) r.add("user %ld: allocation bit clear", static_cast<long>(n));
    }
    // Every set bit and every index slot must belong to an entry of that number.
    auto walk_index = [&](DWORD field, auto&& visit) {
        // Visits the slots of a two-level index. A block is 68 bytes: a next link and 16 dwords,
        // so one pointer block covers 16 * 16 = 256 slots. In the second pointer block, t = 2 and
        // k = 3 give slot 256 + 32 + 3 + 1 = 292. A loop or a bad pointer ends the walk without a
        // line.
        std::set<DWORD> seen;
        LONG base = 0;
        for (DWORD pb = db_get_dword(ctx, field); pb && seen.insert(pb).second && db_ptr_valid(ctx, pb, 68);
             pb = db_get_dword(ctx, pb), base += 256)
            for (int t = 0; t < 16; ++t) {
                DWORD leaf = db_get_dword(ctx, pb + 4 + 4 * t);
                if (leaf && db_ptr_valid(ctx, leaf, 68))
                    for (int k = 0; k < 16; ++k) visit(base + t * 16 + k + 1, db_get_dword(ctx, leaf + 4 + 4 * k));
            }
    };
    walk_index(hdr::USER_BITMAP, [&](LONG w, DWORD bits) {
        for (int b = 0; b < 32; ++b)
            if ((bits >> b) & 1) {
                // Slots hold 32 bits each and numbers start at 1, so bit 0 of word 2 stands for
                // user 1 * 32 + 0 + 1 = 33.
                LONG n = (w - 1) * 32 + b + 1;
                if (!first_of.count(n)) r.add("user %ld: allocation bit set without entry", static_cast<long>(n));
            }
    });
    walk_index(hdr::USER_INDEX, [&](LONG n, DWORD e) {
        // The count test comes first so that first_of[n] cannot add an entry to the map. With
        // duplicate numbers the slot must name the first one.
        if (e && (!first_of.count(n) || first_of[n] != e))
            r.add("user %ld: index points to an entry of another number", static_cast<long>(n));
    });
    // Locator root: each slot names the first entry, in list order, with its letter first.
    DWORD loc = db_get_dword(ctx, hdr::LOCATOR);
    if (!loc || !db_ptr_valid(ctx, loc, LOCATOR_SIZE)) {
        r.add("locator root missing or out of range");
    } else {
        // The expected slots are worked out from the list; one with no matching name stays 0 and
        // must be 0 in the file too. Names that give a negative slot are ignored.
        DWORD want[27] = {};
        for (DWORD e : entries) {
            std::string last, first;
            dir_entry_name(ctx, e, last, first);
            int s = last.empty() ? -1 : dir_locator_slot(last[0]);
            if (s >= 0 && !want[s]) want[s] = e;
        }
        for (int s = 0; s < 27; ++s)
            if (db_get_dword(ctx, loc + 8 * s + 4) != want[s]) r.add("locator slot %d does not name its first entry", s + 1);
    }
    // Hash bucket counts.
    WORD B = db_get_word(ctx, hdr::BUCKETS);
    DWORD hashed = 0;
    for (LONG b = 1; b <= B; ++b) {
        DWORD head = db_index_lookup(ctx, hdr::HASH_INDEX, 8, b);
        if (!head) continue;
        DWORD count = db_get_dword(ctx, head + 4), used = 0;
        // Slots can be empty, so the scan runs 16 past the count to reach entries behind gaps: a
        // count of 3 looks at slots 1 to 19. It stops at the first slot that does not exist.
        for (LONG k = 1; k <= static_cast<LONG>(count) + 16; ++k) {
            DWORD s = db_index_lookup(ctx, head, 6, k);
            if (!s) break;
            DWORD e = db_get_dword(ctx, s + 2);
            if (!e) continue;
            // Counted before the entry is tested, so a slot with a bad pointer still counts
            // towards the bucket's total.
            ++used;
            // Length and name offset fall back to 0 when the entry is out of range, so no field is
            // read through a bad pointer.
            WORD len = db_ptr_valid(ctx, e, DIR_ENTRY_SIZE) ? db_get_word(ctx, e + dirent::NAME_LEN) : 0;
            DWORD name = len ? db_get_dword(ctx, e + dirent::NAME) : 0;
            if (!len || !db_ptr_valid(ctx, name, len)) {
                r.add("hash bucket %ld: entry %X out of range", static_cast<long>(b), e);
                continue;
            }
            std::string rec(len, '\0');
            db_read_bytes(ctx, name, rec.data(), len);
            if (dir_bucket_of(rec.data(), len, B) != b) r.add("hash bucket %ld: entry %X belongs elsewhere", static_cast<long>(b), e);
            // The slot's hash is made from the natural form of the name, while the bucket test
            // above takes the stored record.
            std::string nat = dir_name_record_natural(rec.data(), len);
            if (db_get_word(ctx, s) != db_name_hash_n(nat.data(), nat.size()))
                r.add("hash bucket %ld: entry %X has a wrong hash", static_cast<long>(b), e);
        }
        if (used != count) r.add("hash bucket %ld: count %u, holds %u", static_cast<long>(b), count, used);
        hashed += used;
    }
    // Together the buckets must hold as many entries as the list, which shows up strays and
    // entries hashed twice.
    if (hashed != entries.size()) r.add("hash index holds %u entries, list %zu", hashed, entries.size());

    // Lists, boards, calls.
    auto lists = walk_chain(ctx, hdr::CHAIN2, 30, LIST_SIZE, db_get_dword(ctx, ex + ext::CHAIN2_LAST), "mailing lists", r);
    auto boards = walk_chain(ctx, hdr::CHAIN3, 30, LIST_SIZE, db_get_dword(ctx, ex + ext::CHAIN3_LAST), "bulletin boards", r);
    DWORD s16 = 0, s22 = 0;
    for (DWORD l : lists) walk_chain(ctx, l + 12, 10, MEMBER_SIZE, 0xFFFFFFFFu, "list members", r);
    // Boards have members like lists, but also take part in the two sums kept in the extension
    // record.
    for (DWORD l : boards) {
        walk_chain(ctx, l + 12, 10, MEMBER_SIZE, 0xFFFFFFFFu, "board members", r);
        s16 += db_get_word(ctx, l + 16);
        s22 += db_get_word(ctx, l + 22);
    }
    if (db_get_dword(ctx, ex + ext::BOARD_SUM16) != s16 || db_get_dword(ctx, ex + ext::BOARD_SUM22) != s22)
        r.add("bulletin board sums differ");
    walk_chain(ctx, hdr::CALL_LIST, 26, CALL_SIZE, db_get_dword(ctx, ex + ext::CALL_LAST), "call list", r);
    DWORD ph = db_get_dword(ctx, hdr::PROFILE);
    // The pointer must lead to the head record, known by type 0 and a length equal to
    // PROFILE_HEAD_DATA; the records proper are reached from its field at +54.
    if (ph && (!db_ptr_valid(ctx, ph, PROFILE_HEAD_SIZE) || db_get_word(ctx, ph + PROFILE_HEAD_DATA + 4) != 0 ||
               db_get_word(ctx, ph + PROFILE_HEAD_DATA + 8) != PROFILE_HEAD_DATA)) {
        r.add("profile list: %X is not its head record", ph);
    } else if (ph) {
        DWORD p = db_get_dword(ctx, ph + 54);
        // The step limit ends a chain that loops, as this walk keeps no set of visited records.
        for (int k = 0; p && k < 10000; ++k) {
            WORD type = db_get_word(ctx, p + 4), len = db_get_word(ctx, p + 8);
            // A record is a 10-byte head and its data, so length 30 needs 40 bytes in range.
            if (!db_ptr_valid(ctx, p, 10u + len)) {
                r.add("profile record %X out of range", p);
                break;
            }
            // A rebuild lengthens a short record of a known type; a longer one is kept as it is.
            if (profile_type_length(type) && len < profile_type_length(type))
                r.add("profile record %X: type %u has length %u", p, type, len);
            p = db_get_dword(ctx, p);
        }
    }

    // Messages.
    std::map<LONG, LONG> ids;
    std::map<LONG, bool> damaged;  // message numbers the index marks damaged (-1)
    // If the store cannot be opened, ids and damaged stay empty, and references in the user files
    // are then reported as missing too.
    WORD store = db_file_open((dir + "MLANDATA").c_str(), 0);
    if (!store) {
        r.add("MLANDATA: cannot be opened");
    } else {
        crypt_msg_attach(store, 0);
        DWORD count = 0, bytes = 0, end = db_get_dword(ctx, hdr::STORE_END);
        LONG n = 0;
        DWORD root = db_get_dword(ctx, hdr::MSG_INDEX);
        std::set<DWORD> seen;
        for (DWORD pb = root; pb && seen.insert(pb).second && db_ptr_valid(ctx, pb, 68); pb = db_get_dword(ctx, pb))
            for (int t = 0; t < 16; ++t) {
                DWORD leaf = db_get_dword(ctx, pb + 4 + 4 * t);
                for (int k = 0; k < 16; ++k) {
                    // n advances before the leaf is tested, so a missing leaf still uses up its 16
                    // numbers and later messages keep theirs.
                    ++n;
                    if (!leaf) continue;
                    DWORD off = db_get_dword(ctx, leaf + 4 + 4 * k);
                    bool bit = db_bit_test(ctx, hdr::MSG_BITMAP, n);
                    if (off == 0xFFFFFFFFu) {  // found damaged and cut off: its references may stay
                        damaged[n] = true;
                        continue;
                    }
                    // The bit decides whether a message exists, not the offset: with the bit set,
                    // offset 0 is read as a place in the store; with it clear, the offset must be
                    // 0.
                    if (!bit) {
                        if (off != 0) r.add("message %ld: index entry without its bit", static_cast<long>(n));
                        continue;
                    }
                    MsgHead h;
                    DWORD at;
                    db_file_seek(store, off);
                    BYTE raw[32] = {};
                    WORD got = db_read_span(store, 32, raw);
                    h = MsgHead::decode(raw);
                    at = off;
                    // A message with a damaged head is neither counted nor given an id, so
                    // references to it are reported as missing later.
                    if ((off & 0x80000000u) || !msg_head_valid(h, got)) {
                        r.add("message %ld: damaged head", static_cast<long>(n));
                        continue;
                    }
                    // This is reported, but the message still counts and keeps its id, so the
                    // totals below include it.
                    if (at + msg_space(h.total) > end) r.add("message %ld: beyond the store's end", static_cast<long>(n));
                    ids[n] = static_cast<LONG>(h.id);
                    ++count;
                    bytes += msg_space(h.total);
                }
            }
        if (count != db_get_dword(ctx, hdr::MSG_COUNT)) r.add("message count %u, store holds %u", db_get_dword(ctx, hdr::MSG_COUNT), count);
        if (bytes != db_get_dword(ctx, hdr::MSG_BYTES)) r.add("message bytes %u, store holds %u", db_get_dword(ctx, hdr::MSG_BYTES), bytes);
        db_file_close(store);
    }
    // Free-space table: a compact array of aligned entries inside the store.
    DWORD free_count = db_get_dword(ctx, hdr::FREE_COUNT);
    const DWORD free_table = db_get_dword(ctx, hdr::FREE_TABLE);
    if (free_table && !db_ptr_valid(ctx, free_table, 68)) {
        r.add("free-space table %X out of range", free_table);
    } else if (free_count > db_end(ctx) / 8) {
        r.add("free-space count %u is beyond what the file can hold", free_count);
    } else {
        for (LONG k = 1; k <= static_cast<LONG>(free_count); ++k) {
            DWORD s = db_index_lookup(ctx, hdr::FREE_TABLE, 8, k);
            // The table has no gaps, so the first missing slot ends the check.
            if (!s) {
                r.add("free-space entry %ld missing", static_cast<long>(k));
                break;
            }
            // The length comes first in the file, then the offset. An entry must be aligned, not
            // empty, and end no later than the store does.
            FreeSpaceEntry f{db_get_dword(ctx, s), db_get_dword(ctx, s + 4)};
            if (!f.valid() || f.length == 0) r.add("free-space entry %ld is not page aligned", static_cast<long>(k));
            else if (f.offset + f.length > db_get_dword(ctx, hdr::STORE_END)) r.add("free-space entry %ld lies beyond the store's end", static_cast<long>(k));
        }
    }
    // User files of local users.
    for (DWORD e : entries) {
        WORD f = dir_entry_flags(ctx, e);
        LONG n = dir_entry_number(ctx, e);
        // Only entries that are local and not marked DIRF_NO_FILE have a file to check. Comparing
        // with first_of keeps a duplicated number from having its file checked twice, and leaves
        // out numbers out of range.
        if (!(f & DIRF_NONLOCAL) && !(f & DIRF_NO_FILE) && first_of.count(n) && first_of[n] == e)
            check_user_file(dir, n, ids, damaged, r);
    }
    db_close(ctx, true);
    return r.lines;
}

}  // namespace podb::check
