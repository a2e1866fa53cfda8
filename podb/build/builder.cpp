/*
 * Writes a complete post office to disk from a PostOffice description: the directory file
 * ZUNTDATA, the message store MLANDATA and the user files. The order in write matters: messages
 * come first because lists and user files refer to their ids, directory entries next because list
 * members take their names from them, and user files last, while the directory is still open. The
 * linked records share chain_append, with the next link at offset 0 of a record. The functions at
 * the end read or change bytes of finished files, to produce chosen states and damage.
 */
#include "builder.h"

#include "podb/cache.h"
#include "podb/cipher.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/msgfmt.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace podb::build {
namespace {

// Last name, NUL, first name, with no NUL after the first name: "Smith\0John" is 10 bytes long,
// and "ADMIN" without a first name is 6.
std::string name_record(const Entry& e) {
    std::string r = e.last;
    r += '\0';
    r += e.first;
    if (e.first.empty()) r.resize(e.last.size() + 1);
    return r;
}

// Gives -1, 0 or 1, with a-z folded and bytes compared unsigned. On name records the NUL after the
// last name sorts below any letter, so Smith, John comes before Smithy, J.
int compare_nocase(const std::string& a, const std::string& b) {
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        auto x = static_cast<BYTE>(a[k]), y = static_cast<BYTE>(b[k]);
        if (x >= 'a' && x <= 'z') x = static_cast<BYTE>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<BYTE>(y - 32);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Capital letters stand for entries of their own, small ones for entries that refer to another by
// alias_of. 'L' and unknown kinds give 0. write counts nonlocal entries and post offices from
// these bits, so 'P' and 'p' count in both.
WORD flags_of(const Entry& e) {
    switch (e.kind) {
    case 'R': return DIRF_NONLOCAL;
    case 'P': return DIRF_NONLOCAL | DIRF_PO;
    // Entries reached through another (0x8 or 0x40) have no user file of their own: 0x8000.
    case 'a': return DIRF_NONLOCAL | DIRF_ALIAS | DIRF_LINKED | DIRF_NO_FILE;
    case 'r': return DIRF_NONLOCAL | DIRF_VIA | DIRF_LINKED | DIRF_NO_FILE;
    case 'p': return DIRF_NONLOCAL | DIRF_PO | DIRF_VIA | DIRF_LINKED | DIRF_NO_FILE;
    default: return 0;
    }
}

// Stores exactly the bytes of s: callers that want a terminating NUL append it first and count it
// in the length they store.
DWORD put_string(DbContext& ctx, const std::string& s) {
    return db_alloc_string(ctx, static_cast<DWORD>(s.size()), s.data());
}

// Seals the text together with its NUL and stores a block of 64 bytes whatever the length; "ADMIN"
// is sealed over 6 bytes. Text is cut at 63 characters so that the zeroed buffer keeps a
// terminator.
DWORD sealed(DbContext& ctx, const std::string& text) {
    BYTE buf[64] = {};
    std::memcpy(buf, text.data(), std::min<size_t>(text.size(), 63));
    crypt_password_seal(ctx, buf, static_cast<int>(std::min<size_t>(text.size(), 63)) + 1);
    DWORD p = db_alloc(ctx, 0, 64);
    db_write_bytes(ctx, p, buf, 64);
    return p;
}

// Builds one table of 26 slots, each with a child table at +0 and the first matching entry at +4,
// for the character at `depth`. The count entries from `first` on must be in name order, so that
// those sharing a slot stand together. names must hold each entry walked, since at() throws
// otherwise.
void build_locator(DbContext& ctx, DWORD field, DWORD first, LONG count, size_t depth,
                   const std::map<DWORD, std::string>& names) {
    DWORD blk = db_alloc(ctx, field, LOCATOR_SIZE);
    LONG counts[27] = {};
    DWORD e = first;
    for (LONG i = 0; i < count && e; ++i, e = db_get_dword(ctx, e)) {
        const std::string& n = names.at(e);
        // Names that have run out of characters are skipped. This also ends the recursion when
        // more than 24 entries share a whole name.
        if (n.size() <= depth) continue;
        int s = dir_locator_slot(n[depth]);
        if (s < 0) continue;
        ++counts[s];
        if (!db_get_dword(ctx, blk + s * 8 + 4)) db_put_dword(ctx, blk + s * 8 + 4, e);
    }
    for (int s = 0; s < 26; ++s)
        if (counts[s] > 24)
            build_locator(ctx, blk + s * 8, db_get_dword(ctx, blk + s * 8 + 4), counts[s], depth + 1, names);
}

// Makes a message whose content can be predicted from its number and length. Bytes 14 to 17 are
// left for write, which puts the id there once it is known.
std::vector<BYTE> make_message(const Message& m) {
    // Head, one item of 10 bytes, the body, one trailing item of 6 bytes.
    DWORD head_len = 32 + 12, trailing = head_len + m.body, total = trailing + 8;
    std::vector<BYTE> msg(total, 0);
    MsgHead h;
    h.total = total;
    h.trailing = trailing;
    h.head_len = static_cast<WORD>(head_len);
    h.use_count = m.uses;
    h.encode(msg.data());
    // An item is a type byte, a length byte and the data, so this one takes 12 bytes and the
    // trailing one 8; the latter's six data bytes stay zero.
    msg[32] = 1;
    msg[33] = 10;
    for (int k = 0; k < 10; ++k) msg[34 + k] = static_cast<BYTE>('a' + k);
    // The sum is cut to a byte: message 1 starts 1, 14, 27.
    for (DWORD k = 0; k < m.body; ++k) msg[head_len + k] = static_cast<BYTE>(k * 13 + m.number);
    msg[trailing] = 2;
    msg[trailing + 1] = 6;
    return msg;
}

// Filled while the store is written; lists and boards take the ids of their messages from it.
struct Built {
    std::map<LONG, std::pair<LONG, DWORD>> msgs;  // number -> (id, offset)
};

// Appends rec to a doubly linked chain. `last` is the caller's cursor: it must be 0 for a new
// chain and be handed on unchanged between calls. tail_field_or0 is 0 for chains that keep no
// tail.
void chain_append(DbContext& ctx, DWORD head_field, DWORD tail_field_or0, DWORD rec, DWORD prev_off,
                  DWORD& last) {
    if (last == 0) {
        db_put_dword(ctx, head_field, rec);
        // The first record points back to the head field itself. As the next link is at offset 0
        // of a record, the back link gives the place that holds the link to this record, first or
        // not.
        db_put_dword(ctx, rec + prev_off, head_field);
    } else {
        db_put_dword(ctx, last, rec);
        db_put_dword(ctx, rec + prev_off, last);
    }
    last = rec;
    if (tail_field_or0) db_put_dword(ctx, tail_field_or0, rec);
}

// Creates an empty list record and links it into the chain of its kind. The stored name length
// counts the NUL, so "Inbox" gives 6. The returned offset is what add_member and add_refs take as
// `list`.
DWORD add_list(DbContext& ctx, DWORD head_field, DWORD tail_field, WORD flags, const std::string& name,
               DWORD& last) {
    DWORD r = db_alloc(ctx, 0, LIST_SIZE);
    std::string n = name + '\0';
    db_put_word(ctx, r + 4, static_cast<WORD>(n.size()));
    db_put_dword(ctx, r + 6, put_string(ctx, n));
    db_put_word(ctx, r + 28, flags);
    chain_append(ctx, head_field, tail_field, r, 30, last);
    return r;
}

// Links a member under the list's field at +12. Without with_name just the number is recorded, as
// in user files below version 4.
void add_member(DbContext& ctx, DWORD list, const std::string& name, LONG number, bool with_name, DWORD& last) {
    DWORD m = db_alloc(ctx, 0, MEMBER_SIZE);
    db_put_dword(ctx, m + 4, static_cast<DWORD>(number));
    if (with_name) {
        db_put_word(ctx, m + 14, static_cast<WORD>(name.size()));
        db_put_dword(ctx, m + 16, put_string(ctx, name));
    }
    chain_append(ctx, list + 12, 0, m, 10, last);
    // The count at +10 has to rise with each record linked, or it no longer matches the chain.
    db_put_word(ctx, list + 10, static_cast<WORD>(db_get_word(ctx, list + 10) + 1));
}

// Takes all the references of a list in one call: the cursor starts at 0 here, so a second call
// for the same list would overwrite the head link.
void add_refs(DbContext& ctx, DWORD list, const std::vector<LONG>& numbers, const Built& b, bool ids) {
    DWORD last = 0;
    for (LONG n : numbers) {
        DWORD r = db_alloc(ctx, 0, MSGREF_SIZE);
        db_put_dword(ctx, r + 4, static_cast<DWORD>(n));
        auto it = b.msgs.find(n);
        // The id is 0 if the file version has none or if the number is not among the messages
        // written.
        db_put_dword(ctx, r + 10, ids && it != b.msgs.end() ? static_cast<DWORD>(it->second.first) : 0);
        chain_append(ctx, list + 18, 0, r, 14, last);
        db_put_word(ctx, list + 16, static_cast<WORD>(db_get_word(ctx, list + 16) + 1));
        db_put_word(ctx, list + 22, static_cast<WORD>(db_get_word(ctx, list + 22) + 1));
    }
}

// Writes the user file of one entry in the layout of its file_version: message ids from version 2,
// member names from version 4, a key page from version 5 if the post office is enciphered. b and
// names_by_number must be complete by then.
bool write_user_file(const std::string& dir, const Entry& e, const BYTE* po_key, bool enciphered, const Built& b,
                     const std::map<LONG, std::string>& names_by_number) {
    DbContext u;
    db_context_init(u);
    db_context_set(u, db_user_file_name(dir.c_str(), "USR", e.number).c_str(), e.number);
    if (!db_open(u, DB_ALWAYS_CREATE)) return false;
    if (e.file_version <= 2) u.crc = 0;
    // Even in an enciphered post office, files below version 5 are written plain.
    if (!enciphered || e.file_version < 5) crypt_slot_plain(u.handle);
    db_lock(u);
    db_put_dword(u, hdr::END, 128);
    db_put_word(u, hdr::VERSION, static_cast<WORD>(e.file_version));
    DWORD ex = db_alloc(u, hdr::EXTENSION, 128);
    db_put_word(u, ex + ext::FLAGS, e.rights);
    DWORD inbox_last = 0;
    DWORD inbox = add_list(u, hdr::CHAIN1, ex + ext::CHAIN1_LAST, 0, "Inbox", inbox_last);
    db_alloc(u, ex + ext::EXT2, 128);
    if (enciphered && e.file_version >= 5 && !crypt_key_page_new(u, po_key, true)) return false;
    // From version 5 on, the records that follow begin at 1024 or later; older files go on
    // directly behind the extension records.
    if (db_end(u) < 1024 && e.file_version >= 5) db_put_dword(u, hdr::END, 1024);
    bool ids = e.file_version >= 2;
    add_refs(u, inbox, e.inbox, b, ids);
    // One private list with the user himself and one folder.
    DWORD lists_last = 0, folders_last = 0;
    DWORD l = add_list(u, hdr::CHAIN2, ex + ext::CHAIN2_LAST, LIST_FLAG_LIST, "Friends", lists_last);
    db_put_word(u, hdr::CHAIN2_COUNT, 1);
    DWORD mlast = 0;
    // The name is the full record with first and last name; a number missing from the map falls
    // back to the last name alone.
    std::string me = names_by_number.count(e.number) ? names_by_number.at(e.number) : e.last;
    add_member(u, l, me, e.number, e.file_version >= 4, mlast);
    if (!e.folder.empty()) {
        DWORD f = add_list(u, hdr::CHAIN3, ex + ext::CHAIN3_LAST, LIST_FLAG_BOARD, "Saved", folders_last);
        db_put_word(u, hdr::CHAIN3_COUNT, 1);
        add_refs(u, f, e.folder, b, ids);
        // The user has a single folder, so its two counts are also the sums over all folders.
        db_put_dword(u, ex + ext::BOARD_SUM16, db_get_word(u, f + 16));
        db_put_dword(u, ex + ext::BOARD_SUM22, db_get_word(u, f + 22));
    }
    if (!e.password.empty()) {
        db_put_dword(u, hdr::PASSWORD, sealed(u, e.password));
        // Counts the NUL that sealed includes: "john" gives 5.
        db_put_word(u, hdr::PASSWORD_LEN, static_cast<WORD>(e.password.size() + 1));
    }
    db_unlock(u);
    db_close(u, true);
    return true;
}

}  // namespace

// Gives a small post office that touches many of the cases write distinguishes: old file versions,
// each entry kind, a high user number, and names starting with a digit or a bracket. The argument
// is the post office's password; those of the users are fixed. alias_of refers to entry numbers,
// so Smithy stands for user 2, and Via and BRANCH go through post office 6.
PostOffice sample(const std::string& password) {
    PostOffice po;
    po.password = password;
    po.messages = {{1, 100}, {2, 700}, {3, 1300}, {4, 40}};
    po.entries = {
        {.last = "ADMIN", .first = "", .number = 1, .password = "ADMIN", .rights = 0x100, .inbox = {1, 2}},
        {.last = "Smith", .first = "John", .number = 2, .password = "john", .inbox = {3}, .folder = {1}},
        {.last = "Oldtimer", .first = "Ann", .number = 3, .file_version = 1, .inbox = {4}},
        {.last = "Middle", .first = "Bob", .number = 4, .file_version = 3},
        {.last = "Big", .first = "Number", .number = 100001, .password = "big"},
        {.last = "Remote", .first = "Rita", .number = 5, .kind = 'R', .address = "HQ:RITA"},
        {.last = "HEADQUARTERS", .number = 6, .kind = 'P', .address = "HQ:"},
        {.last = "Smithy", .first = "J", .number = 7, .kind = 'a', .alias_of = 2, .file_version = 0},
        {.last = "[Helpdesk]", .number = 8, .kind = 'R', .address = "HQ:HELP"},
        {.last = "9Lives", .number = 9, .kind = 'R', .comment = "starts with a digit"},
        {.last = "Via", .first = "Victor", .number = 10, .kind = 'r', .alias_of = 6, .address = "VIC", .file_version = 0},
        {.last = "BRANCH", .number = 11, .kind = 'p', .alias_of = 6, .address = "BR:", .file_version = 0},
    };
    po.lists = {{.name = "Staff", .members = {1, 2}}};
    po.boards = {{.name = "News", .members = {2}, .messages = {1, 2}}};
    po.calls = {{.key = 1, .key2 = 0, .number = 6, .cls = 2}, {.key = 2, .key2 = 1, .number = 5, .cls = 0}};
    return po;
}

// Writes the files described by po into dir, which must end in a separator because file names are
// appended directly. The first failure returns false, and files already made stay where they are.
bool write(const std::string& dir, const PostOffice& po) {
    bool enciphered = !po.key_text.empty();
    if (po.fault_log) {
        for (const char* f : {"HXDERROR.LOG", "HXDCHECK"}) {
            std::string p = dir + f;
            // An existing file is opened and left as it is; a missing one is created empty.
            WORD h = db_file_open(p.c_str(), OPEN_SHARED_RW);
            if (!h) h = db_file_create(p.c_str());
            if (!h) return false;
            db_file_close(h);
        }
    }
    DbContext ctx;
    db_context_init(ctx);
    db_context_set(ctx, (dir + "ZUNTDATA").c_str(), 0);
    if (!db_open(ctx, DB_ALWAYS_CREATE)) return false;
    db_lock(ctx);
    db_put_dword(ctx, hdr::END, 128);
    db_put_word(ctx, hdr::VERSION, DB_VERSION);
    db_put_dword(ctx, hdr::OWNER_USER, 1);
    // Stays zero for a plain post office, where write_user_file does not use it.
    BYTE key[KEY_BYTES] = {};
    if (enciphered) {
        crypt_password_key(po.key_text.c_str(), key);
        // Follows crypt_password_key, so that the random byte is the one that stays. From here on
        // the key must not change: the directory's key page and the enciphered user files are all
        // made with it.
        db_random_bytes(&key[KEY_BYTES - 1], 1);
        if (!crypt_key_page_new(ctx, key, false)) return false;
    } else {
        crypt_slot_plain(ctx.handle);
        db_put_dword(ctx, hdr::END, 1024);
    }
    std::string name = po.name + '\0';
    db_put_word(ctx, hdr::NAME_LEN, static_cast<WORD>(name.size()));
    db_put_dword(ctx, hdr::NAME, put_string(ctx, name));
    if (!po.password.empty()) {
        db_put_dword(ctx, hdr::PASSWORD, sealed(ctx, po.password));
        db_put_word(ctx, hdr::PASSWORD_LEN, static_cast<WORD>(po.password.size() + 1));
    }
    for (DWORD f : {hdr::USER_BITMAP, hdr::USER_INDEX, hdr::MSG_BITMAP, hdr::MSG_INDEX, hdr::FREE_TABLE})
        db_level_slot(ctx, f, 4, 1);
    // ex is needed to the end of the function, since the tails of the chains and the board sums
    // are kept in this block.
    DWORD ex = db_alloc(ctx, hdr::EXTENSION, 128);
    db_put_word(ctx, ex + ext::FLAGS, ext::FLAGS_NEW_PO | ext::FLAG_KEEP_TYPE1);
    DWORD ex2 = db_alloc(ctx, ex + ext::EXT2, 128);
    db_put_dword(ctx, ex2 + ext2::USER, 1);
    db_level_slot(ctx, ex + ext::FAST_USER_ROOT, 4, 1);
    db_level_slot(ctx, ex + ext::FAST_MSG_ROOT, 4, 1);

    // Messages.
    Built b;
    std::string store = dir + "MLANDATA";
    WORD sh = db_file_create(store.c_str());
    if (!sh) return false;
    crypt_msg_attach(sh, 0);
    DWORD end = 0, bytes = 0, id = 0;
    for (const Message& m : po.messages) {
        std::vector<BYTE> msg = make_message(m);
        // Ids run from 1 in the order of po.messages, whatever the message numbers are. The id
        // must be in place before msg_write takes the bytes.
        le::put32(msg.data() + 14, ++id);
        // msg_space gives the room a message takes in the store; any other result counts as a
        // failed write. The same amount moves `end`, so the messages lie without gaps and the
        // first is at offset 0.
        if (msg_write(sh, end, msg.data(), static_cast<DWORD>(msg.size())) != msg_space(static_cast<DWORD>(msg.size())))
            return false;
        db_put_dword(ctx, db_index_slot(ctx, hdr::MSG_INDEX, 4, m.number), end);
        db_bit_set(ctx, hdr::MSG_BITMAP, m.number);
        b.msgs[m.number] = {static_cast<LONG>(id), end};
        end += msg_space(static_cast<DWORD>(msg.size()));
        bytes += msg_space(static_cast<DWORD>(msg.size()));
    }
    db_file_close(sh);
    db_put_dword(ctx, hdr::STORE_END, end);
    db_put_dword(ctx, hdr::MSG_COUNT, static_cast<DWORD>(po.messages.size()));
    db_put_dword(ctx, hdr::MSG_BYTES, bytes);
    db_put_dword(ctx, hdr::MSG_ID, id);
    LONG k = 0;
    // These spaces are just entered in the table, length before offset, with slots counted from 1.
    // The store itself gets no holes for them.
    for (const FreeSpace& f : po.free_space) {
        DWORD slot = db_index_slot(ctx, hdr::FREE_TABLE, 8, ++k);
        db_put_dword(ctx, slot, f.length);
        db_put_dword(ctx, slot + 4, f.offset);
    }
    db_put_dword(ctx, hdr::FREE_COUNT, static_cast<DWORD>(k));

    // Directory entries in name order.
    std::vector<Entry> entries = po.entries;
    // Stable, so entries with equal names keep the order given in po.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& c) { return compare_nocase(name_record(a), name_record(c)) < 0; });
    // The bucket of an entry depends on this number, so it is fixed from the final count before
    // the first entry is hashed.
    WORD B = dir_hash_buckets(static_cast<LONG>(entries.size()));
    db_put_word(ctx, hdr::BUCKETS, B);
    std::map<DWORD, std::string> names;
    std::map<LONG, std::string> names_by_number;
    DWORD last = 0;
    LONG nonlocal = 0;
    WORD pos = 0;
    for (const Entry& e : entries) {
        DWORD r = db_alloc(ctx, 0, DIR_ENTRY_SIZE);
        std::string nr = name_record(e);
        names[r] = nr;
        // If several entries share a number, the first in name order supplies the name; the user
        // index below follows the same rule.
        if (!names_by_number.count(e.number)) names_by_number[e.number] = nr;
        db_put_word(ctx, r + dirent::NAME_LEN, static_cast<WORD>(nr.size()));
        db_put_dword(ctx, r + dirent::NAME, put_string(ctx, nr));
        db_put_dword(ctx, r + dirent::NUMBER, static_cast<DWORD>(e.number));
        WORD fl = flags_of(e);
        db_put_word(ctx, r + dirent::FLAGS, fl);
        if (!e.comment.empty()) {
            std::string c = e.comment + '\0';
            db_put_word(ctx, r + dirent::TEXT2_LEN, static_cast<WORD>(c.size()));
            db_put_dword(ctx, r + dirent::TEXT2, put_string(ctx, c));
        }
        // The kinds that refer to another entry need this block even without address text, as its
        // field at +6 holds the reference. Address lengths count no NUL: "HQ:RITA" gives 7.
        if (!e.address.empty() || e.kind == 'a' || e.kind == 'r' || e.kind == 'p') {
            DWORD a = db_alloc(ctx, r + dirent::ADDRESS, ADDRESS_SIZE);
            if (!e.address.empty()) {
                db_put_word(ctx, a, static_cast<WORD>(e.address.size()));
                db_put_dword(ctx, a + 2, put_string(ctx, e.address));
            }
            // An alias names the entry it stands for; an entry via a post office names that.
            if (e.kind == 'a' || e.kind == 'r' || e.kind == 'p') db_put_dword(ctx, a + 6, static_cast<DWORD>(e.alias_of));
        }
        // Appending in sorted order keeps the chain in name order, which build_locator relies on.
        chain_append(ctx, hdr::DIR_FIRST, ex + ext::DIR_LAST, r, dirent::PREV, last);
        // An entry with a number outside this range gets no index slot or bitmap bit, but still
        // joins the chain, the hash table and the counts.
        if (e.number >= 1 && e.number <= MAX_USER_NUMBER) {
            DWORD slot = db_index_slot(ctx, hdr::USER_INDEX, 4, e.number);
            if (!db_get_dword(ctx, slot)) db_put_dword(ctx, slot, r);
            db_bit_set(ctx, hdr::USER_BITMAP, e.number);
        }
        LONG bucket = dir_bucket_of(nr.data(), nr.size(), B);
        // A bucket head is 8 bytes: the root of its slot table at +0 and the number of slots used
        // at +4. A slot holds the name hash and, at +2, the entry's offset; slots count from 1, so
        // the new count is also the number of the new slot.
        DWORD head = db_index_slot(ctx, hdr::HASH_INDEX, 8, bucket);
        DWORD count = db_get_dword(ctx, head + 4) + 1;
        DWORD hs = db_index_slot(ctx, head, 6, static_cast<LONG>(count));
        std::string nat = dir_name_record_natural(nr.data(), nr.size());
        db_put_word(ctx, hs, db_name_hash_n(nat.data(), nat.size()));
        db_put_dword(ctx, hs + 2, r);
        db_put_dword(ctx, head + 4, count);
        if (fl & DIRF_NONLOCAL) ++nonlocal;
        if (fl & DIRF_PO) ++pos;
    }
    db_counter_store(ctx, hdr::DIR_COUNT, ext::DIR_COUNT_HIGH, static_cast<LONG>(entries.size()));
    db_counter_store(ctx, hdr::NONLOCAL_COUNT, ext::NONLOCAL_HIGH, nonlocal);
    db_put_word(ctx, hdr::PO_COUNT, pos);
    if (!entries.empty())
        build_locator(ctx, hdr::LOCATOR, db_get_dword(ctx, hdr::DIR_FIRST), static_cast<LONG>(entries.size()), 0, names);
    else
        db_alloc(ctx, hdr::LOCATOR, LOCATOR_SIZE);

    // Mailing lists and boards.
    DWORD llast = 0, blast = 0;
    for (const List& l : po.lists) {
        DWORD r = add_list(ctx, hdr::CHAIN2, ex + ext::CHAIN2_LAST, LIST_FLAG_LIST, l.name, llast);
        DWORD mlast = 0;
        // A member number that no entry has is kept with an empty name. mlast starts anew for each
        // list, while llast runs on to link the lists.
        for (LONG n : l.members) add_member(ctx, r, names_by_number.count(n) ? names_by_number[n] : "", n, true, mlast);
    }
    DWORD sum16 = 0, sum22 = 0;
    for (const List& l : po.boards) {
        DWORD r = add_list(ctx, hdr::CHAIN3, ex + ext::CHAIN3_LAST, LIST_FLAG_BOARD, l.name, blast);
        DWORD mlast = 0;
        for (LONG n : l.members) add_member(ctx, r, names_by_number.count(n) ? names_by_number[n] : "", n, true, mlast);
        LONG k = 0;
        for (LONG n : l.messages) {
            // Boards keep their messages in a table of number and id pairs, unlike the folders of
            // user files, which use a chain of references.
            DWORD s = db_index_slot(ctx, r + 18, 8, ++k);
            db_put_dword(ctx, s, static_cast<DWORD>(n));
            db_put_dword(ctx, s + 4, b.msgs.count(n) ? static_cast<DWORD>(b.msgs[n].first) : 0);
        }
        // The table at +24 has one word for each user number, and members have theirs set to 1.
        for (LONG n : l.members) db_put_word(ctx, db_index_slot(ctx, r + 24, 2, n), 1);
        db_put_word(ctx, r + 16, static_cast<WORD>(k));
        db_put_word(ctx, r + 22, static_cast<WORD>(k));
        sum16 += static_cast<DWORD>(k);
        sum22 += static_cast<DWORD>(k);
    }
    db_put_dword(ctx, ex + ext::BOARD_SUM16, sum16);
    db_put_dword(ctx, ex + ext::BOARD_SUM22, sum22);

    // Call list, kept in its order.
    std::vector<Call> calls = po.calls;
    // Calls of class 2 and above come first, then class 0, then class 1. This decides just between
    // calls with the same key and key2.
    auto rank = [](BYTE c) { return c >= 2 ? 0 : c == 0 ? 1 : 2; };
    std::stable_sort(calls.begin(), calls.end(), [&](const Call& a, const Call& c) {
        if (a.key != c.key) return a.key < c.key;
        if (a.key2 != c.key2) return a.key2 < c.key2;
        return rank(a.cls) < rank(c.cls);
    });
    DWORD clast = 0;
    for (const Call& c : calls) {
        DWORD r = db_alloc(ctx, 0, CALL_SIZE);
        db_put_dword(ctx, r + 4, c.key);
        db_put_dword(ctx, r + 8, static_cast<DWORD>(c.number));
        db_write_ptr(ctx, r + 19)[0] = c.cls;
        db_put_word(ctx, r + 20, c.key2);
        chain_append(ctx, hdr::CALL_LIST, ex + ext::CALL_LAST, r, 26, clast);
    }

    // Profile list: head and one record of every known type, plus an unknown one.
    DWORD ph = db_alloc(ctx, hdr::PROFILE, PROFILE_HEAD_SIZE);
    db_write_ptr(ctx, ph)[0] = 10;
    db_write_ptr(ctx, ph + 1)[0] = 'E';
    db_put_word(ctx, ph + 62, PROFILE_HEAD_DATA);
    DWORD link = ph + 54;
    for (WORD type : {1, 2, 3, 4, 5, 9}) {
        // Type 9 is the unknown one, so its length is given here and not asked of
        // profile_type_length.
        WORD len = type == 9 ? 4 : profile_type_length(type);
        DWORD r = db_alloc(ctx, link, 10u + len);
        db_put_word(ctx, r + 4, type);
        db_put_word(ctx, r + 8, len);
        // The next link is at offset 0 of a record, so the record's own offset serves as the field
        // the next one is linked to. The first hangs on the head's field at +54.
        link = r;
    }
    db_unlock(ctx);

    // User files, while the directory's key slot holds the post office key.
    // Local users, and remote users and post offices that have one (as a real post office
    // gives them), get their user files.
    for (const Entry& e : entries)
        if ((e.kind == 'L' || e.kind == 'R' || e.kind == 'P') && e.file_version > 0 && e.number > 0)
            if (!write_user_file(dir, e, key, enciphered, b, names_by_number)) return false;
    db_close(ctx, true);
    return true;
}

// Reads bytes as they lie on disk, without unscrambling. Fewer than n bytes, as near the end of
// the file, count as failure.
bool read_raw(const std::string& path, DWORD offset, BYTE* out, WORD n) {
    WORD h = db_file_open(path.c_str(), OPEN_SHARED_RW);
    if (!h) return false;
    db_file_seek(h, offset);
    bool ok = db_file_read(h, n, out) == n;
    db_file_close(h);
    return ok;
}

// Overwrites bytes in place in a file that must exist, with no scrambling and no new stamp. The
// length is passed as a WORD, so at most 65535 bytes can go in one call.
bool poke(const std::string& path, DWORD offset, const std::vector<BYTE>& bytes) {
    WORD h = db_file_open(path.c_str(), OPEN_SHARED_RW);
    if (!h) return false;
    db_file_seek(h, offset);
    bool ok = db_file_write(h, static_cast<WORD>(bytes.size()), bytes.data()) == bytes.size();
    db_file_close(h);
    return ok;
}

// Changes bytes given by their unscrambled values. With restamp the page gets a stamp that fits
// the new content; without it the old stamp stays and no longer belongs to what the page holds. If
// a step fails, the bytes changed before it stay changed.
bool poke_plain(const std::string& path, DWORD offset, const std::vector<BYTE>& bytes, bool restamp) {
    for (size_t k = 0; k < bytes.size(); ++k) {
        // Each byte has its own read and write of a page, so a range may cross a page boundary:
        // offset 1000 lies in the page at 512, at position 488.
        DWORD at = (offset + static_cast<DWORD>(k)) & ~511u;
        BYTE raw[512], page[512];
        if (!read_raw(path, at, raw, 512)) return false;
        page_unscramble(raw, page, 512);
        page[(offset + k) % 512] = bytes[k];
        // The stamp is made over the plain page, so it comes after the change and before
        // scrambling.
        if (restamp) db_page_stamp(page);
        page_scramble(page, raw, 512);
        if (!poke(path, at, std::vector<BYTE>(raw, raw + 512))) return false;
    }
    return true;
}

// Flips one bit of byte 100 in the given page, counted from 0, and leaves the stamp alone; page 2
// is changed at offset 1124. A second call on the same page restores the byte.
bool damage_stamp(const std::string& path, DWORD page) {
    BYTE b = 0;
    if (!read_raw(path, page * 512 + 100, &b, 1)) return false;
    return poke(path, page * 512 + 100, {static_cast<BYTE>(b ^ 0x20)});
}

}  // namespace podb::build
