// Header copy and the list, member and reference copies shared by the directory file and the
// user files.
#include "layout.h"
#include "pass_util.h"

#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstring>

namespace porepack::detail {

using podb::DbContext;

namespace {

// The reorganisation stamp, taken once per run.
struct Stamp {
    bool taken = false;
    DWORD time = 0;  // low word minutes x 256 + seconds, high word hours
    DWORD date = 0;  // low word month x 256 + day, high word year - 1900
};
// Shared by the directory file and the user files, so that they all carry the same stamp.
Stamp g_stamp;

// Only the first call reads the clock; later calls return at once.
void take_stamp() {
    if (g_stamp.taken) return;
    podb::DosDate d = podb::sys_date();
    podb::DosTime t = podb::sys_time();
    // 14:05:09 gives 0x000E0509: 14 in the high word, then 5 x 256 + 9 in the low word.
    g_stamp.time = (static_cast<DWORD>(t.hour) << 16) | (static_cast<DWORD>(t.minute) << 8) |
                   static_cast<DWORD>(t.second);
    g_stamp.date = (static_cast<DWORD>(d.year - 1900) << 16) |
                   (static_cast<DWORD>(d.month) << 8) | static_cast<DWORD>(d.day);
    g_stamp.taken = true;
}

// Expected data length of a profile record by type; -1 drops a type-1 record.
int profile_length(WORD type, WORD stored, WORD flags) {
    switch (type) {
    case 1: return (flags & EXT_FLAG_KEEP_TYPE1) ? 16 : -1;
    case 2: return 18;
    case 3: return 14;
    case 4: return 16;
    case 5: return 24;
    // An unknown type has no length of its own to check, so its stored length counts as right and
    // the record is copied as it is.
    default: return stored;
    }
}

// Copies the profile head and its chain of records into dst. The destination's extension must
// already be written, because its flags decide whether type-1 records are kept.
void copy_profiles(Source& src, DbContext& dst, DWORD src_head, int level) {
    if (src_head == 0 || !src.take(src_head, PROFILE_HEAD_SIZE)) return;
    BYTE head[PROFILE_HEAD_SIZE];
    src.read(src_head, head, sizeof head);
    DWORD first = le::get32(head + PROFILE_HEAD_FIRST);
    // The old pointer means nothing in the new file; the chain is linked again as records are
    // allocated.
    le::put32(head + PROFILE_HEAD_FIRST, 0);
    DWORD nh = podb::db_alloc(dst, hdr::PROFILE, PROFILE_HEAD_SIZE);
    podb::db_write_bytes(dst, nh, head, sizeof head);

    DWORD ext = podb::db_get_dword(dst, hdr::EXTENSION);
    WORD flags = ext ? podb::db_get_word(dst, ext + EXT_FLAGS) : 0;
    // The field that is to point to the next record copied. It moves on only when a record is
    // kept, so dropped ones leave no gap in the chain.
    DWORD link = nh + PROFILE_HEAD_FIRST;
    DWORD p = first;
    while (p != 0 && src.take(p, PROFILE_DATA)) {
        // Zeroed for each record, so that a short one is padded with zeros up to its expected
        // length.
        BYTE rec[PROFILE_DATA + PROFILE_MAX_DATA] = {};
        src.read(p, rec, PROFILE_DATA);
        DWORD at = p;
        DWORD next = le::get32(rec + PROFILE_NEXT);
        // Advanced before the checks below, so that each continue goes on to the next record
        // instead of reading the same one again.
        p = next;
        WORD type = le::get16(rec + PROFILE_TYPE);
        WORD stored = le::get16(rec + PROFILE_LENGTH);
        int expected = profile_length(type, stored, flags);
        if (expected < 0) continue;  // type 1 without the keep flag: dropped without a word
        if (level >= 1) {
            if (type < 1 || type > 5) say("Profile -- type = %d - unknown\n", type);
            say("Profile -- type = %d length = %2d next = 0x%x", type, stored, next);
            if (expected == 0) say(", length should not be = %d", expected);
            if (stored != expected) say(", length should be = %d", expected);
            say("\n");
        }
        if (stored == 0 && expected == 0) continue;
        // A stored length that leaves the record's page is damage: the record is dropped.
        if (stored > PROFILE_MAX_DATA || !src.valid(at, (PROFILE_DATA + stored + 1u) & ~1u))
            continue;
        src.read(at + PROFILE_DATA, rec + PROFILE_DATA, stored);
        // A short record grows and a long one keeps its data: type 2 stored with 10 bytes becomes
        // 18, the last 8 zero, while 20 stays 20.
        WORD length = static_cast<WORD>(std::max<int>(stored, expected));
        le::put32(rec + PROFILE_NEXT, 0);
        le::put16(rec + PROFILE_LENGTH, length);
        // Space is rounded up to an even size, 15 to 16 for example; the length field keeps the
        // exact figure.
        DWORD size = (PROFILE_DATA + length + 1u) & ~1u;
        DWORD nr = podb::db_alloc(dst, link, size);
        podb::db_write_bytes(dst, nr, rec, PROFILE_DATA + length);
        link = nr + PROFILE_NEXT;
    }
}

void copy_second_extension(Source& src, DbContext& dst, DWORD src_ext2, DWORD dst_ext) {
    if (src_ext2 == 0 || !src.take(src_ext2, EXT_SIZE)) return;
    BYTE rec[EXT_SIZE];
    src.read(src_ext2, rec, sizeof rec);
    DWORD chain = le::get32(rec + EXT2_CHAIN);
    // Both pointers refer to the source's layout. They are written as 0 and set again once their
    // targets exist in the copy.
    le::put32(rec + EXT2_CHAIN, 0);
    le::put32(rec + EXT2_TEXT, 0);
    DWORD nx = podb::db_alloc(dst, dst_ext + EXT_SECOND, EXT_SIZE);
    podb::db_write_bytes(dst, nx, rec, sizeof rec);
    DWORD text = copy_string(src, dst, src.dword(src_ext2 + EXT2_TEXT),
                             src.word(src_ext2 + EXT2_TEXT_LEN));
    podb::db_put_dword(dst, nx + EXT2_TEXT, text);

    DWORD link = nx + EXT2_CHAIN;
    DWORD p = chain;
    // Each chain record holds the next pointer at 0, the length at 4 and the pointer to the sealed
    // text at 6. As the next pointer comes first, the record's own offset serves as the next link.
    while (p != 0 && src.take(p, SEAL_REC_SIZE)) {
        BYTE r[SEAL_REC_SIZE];
        src.read(p, r, sizeof r);
        p = le::get32(r);
        WORD length = le::get16(r + 4);
        DWORD sealed = le::get32(r + 6);
        DWORD nr = podb::db_alloc(dst, link, SEAL_REC_SIZE);
        podb::db_put_word(dst, nr + 4, length);
        podb::db_put_dword(dst, nr + 6, sealed ? reseal(src, dst, sealed, length) : 0);
        link = nr;
    }
}

}  // namespace

// Carries a sealed text from one file to the other: it is decoded with the source's context and
// sealed again with the destination's, as their keys can differ. The destination's key page must
// therefore be set up first. Returns the new offset, or 0 when there is no readable text.
DWORD reseal(Source& src, DbContext& dst, DWORD ptr, DWORD length) {
    if (ptr == 0 || !src.valid(ptr, SEALED_SIZE)) return 0;
    if (length > SEALED_SIZE) length = SEALED_SIZE;
    // The full block is stored whatever the length, so the bytes past it start as zeros and not as
    // leftover stack contents.
    BYTE buf[SEALED_SIZE] = {};
    src.read(ptr, buf, length);
    podb::crypt_password_xor(src.ctx, buf);
    podb::crypt_password_seal(dst, buf, static_cast<int>(length));
    return podb::db_alloc_string(dst, SEALED_SIZE, buf);
}

// Starts a new file from the source's header. The order matters: the cleared header goes first,
// then the key page or the plain setting, and only after that the sealed texts. The extension
// comes before the profiles, which read its flags. The directory file gets its key page before the
// post office name, a user file after its extension.
void db_header_copy(Source& src, DbContext& dst, CopyMode mode, const BYTE* key, int level) {
    take_stamp();
    const bool dir = mode == CopyMode::directory;
    BYTE h[hdr::SIZE];
    src.read(0, h, sizeof h);
    BYTE n[hdr::SIZE];
    std::memcpy(n, h, sizeof n);
    // The image must carry the new end too; with the source's value, writing it would undo the end
    // set just before.
    le::put32(n + hdr::END, hdr::SIZE);
    // Roots of lists, indexes and tables start empty, since their old offsets belong to the
    // source. Later steps fill them, such as copy_profiles and copy_list_chain.
    for (DWORD f : {hdr::USER_BITMAP, hdr::DIR_FIRST, hdr::USER_INDEX, hdr::CHAIN1, hdr::CHAIN2,
                    hdr::CHAIN3, hdr::MSG_BITMAP, hdr::MSG_INDEX, hdr::PROFILE, hdr::FREE_TABLE,
                    hdr::CALL_LIST, hdr::LOCATOR, hdr::HASH_INDEX})
        le::put32(n + f, 0);
    if (!dir) le::put32(n + hdr::MSG_ID, 0);
    // Pointers that are rebuilt below start cleared as well, so that a failed copy never
    // leaves a pointer into the source's layout.
    le::put32(n + hdr::NAME, 0);
    le::put32(n + hdr::PASSWORD, 0);
    le::put32(n + hdr::TEXT2, 0);
    le::put32(n + hdr::EXTENSION, 0);
    // The copy is version 7 whatever the source was. Later tests on the source's version must
    // therefore read h, not n.
    le::put16(n + hdr::VERSION, 7);
    if (dir && le::get32(h + hdr::OWNER_USER) == 0) le::put32(n + hdr::OWNER_USER, 1);
    podb::db_put_dword(dst, hdr::END, hdr::SIZE);
    podb::db_write_bytes(dst, 0, n, sizeof n);

    if (dir) {
        for (DWORD f : {hdr::MSG_BITMAP, hdr::MSG_INDEX, hdr::USER_BITMAP, hdr::USER_INDEX,
                        hdr::FREE_TABLE})
            podb::db_level_slot(dst, f, 4, 1);
        // The key page must be written while the used space ends below it; a long post
        // office name would otherwise push the end past 512 first.
        if (key) {
            if (!podb::crypt_key_page_new(dst, key, false)) podb::db_fatal("Encryption key failure.");
        } else {
            podb::crypt_slot_plain(dst.handle);  // written as it is: no key page to re-key from
            // Without a key page the end is still moved up to two pages, so later records start
            // beyond them.
            if (podb::db_end(dst) < 2 * podb::PAGE_SIZE) podb::db_put_dword(dst, hdr::END, 2 * podb::PAGE_SIZE);
        }
        DWORD name = copy_string(src, dst, le::get32(h + hdr::NAME), le::get16(h + hdr::NAME_LEN));
        podb::db_put_dword(dst, hdr::NAME, name);
    }

    DWORD src_ext = le::get32(h + hdr::EXTENSION);
    // Allocated even when the source has none, because the level slots below and the tails in
    // copy_list_chain need a place.
    DWORD ext = podb::db_alloc(dst, hdr::EXTENSION, EXT_SIZE);
    DWORD src_ext2 = 0;
    if (src_ext != 0 && src.take(src_ext, EXT_SIZE)) {
        BYTE e[EXT_SIZE];
        src.read(src_ext, e, sizeof e);
        // Saved before the field is cleared in the copy; the second extension is copied last, from
        // this offset.
        src_ext2 = le::get32(e + EXT_SECOND);
        // Clearing comes before the stamp, so that it cannot wipe the new time and date.
        std::memset(e, 0, EXT_CLEARED);
        le::put32(e + EXT_REORG_TIME, g_stamp.time);
        le::put32(e + EXT_REORG_DATE, g_stamp.date);
        e[EXT_BYTE76] = 0;
        le::put32(e + EXT_SECOND, 0);
        podb::db_write_bytes(dst, ext, e, sizeof e);
    }
    if (dir) {
        // Set only after the extension is written, as that write would overwrite the slots.
        podb::db_level_slot(dst, ext + EXT_FAST_MSG_ROOT, 4, 1);
        podb::db_level_slot(dst, ext + EXT_FAST_USER_ROOT, 4, 1);
    } else if (key) {
        if (!podb::crypt_key_page_new(dst, key, true)) podb::db_fatal("Encryption key failure.");
    } else {
        podb::crypt_slot_plain(dst.handle);
        if (podb::db_end(dst) < 2 * podb::PAGE_SIZE) podb::db_put_dword(dst, hdr::END, 2 * podb::PAGE_SIZE);
    }

    copy_profiles(src, dst, le::get32(h + hdr::PROFILE), level);

    DWORD pw = reseal(src, dst, le::get32(h + hdr::PASSWORD), le::get16(h + hdr::PASSWORD_LEN));
    podb::db_put_dword(dst, hdr::PASSWORD, pw);
    // The length goes with the sealed text: at most its 64 bytes, 0 without one.
    podb::db_put_word(dst, hdr::PASSWORD_LEN,
                      pw ? std::min<WORD>(le::get16(h + hdr::PASSWORD_LEN), SEALED_SIZE) : 0);

    if (le::get16(h + hdr::VERSION) >= 7) copy_second_extension(src, dst, src_ext2, ext);
}

// Copies one of the header's three list chains; chain must be 1 to 3, as it indexes the tables
// below. Members and messages are left empty. The returned pairs of old and new offsets tell
// copy_members and copy_references where to read and where to attach.
std::vector<ListPair> copy_list_chain(Source& src, DbContext& dst, int chain, size_t limit) {
    static constexpr DWORD fields[4] = {0, hdr::CHAIN1, hdr::CHAIN2, hdr::CHAIN3};
    static constexpr DWORD tails[4] = {0, EXT_TAIL1, EXT_TAIL2, EXT_TAIL3};
    // Flag bits added to each list by chain: none for 1, 2 for the second and 4 for the third.
    static constexpr WORD marks[4] = {0, 0, 2, 4};
    const DWORD field = fields[chain];
    std::vector<ListPair> pairs;
    // The first record's back pointer holds the offset of the header field itself, later ones that
    // of the record before.
    DWORD link = field, prev = field;
    DWORD sum16 = 0, sum22 = 0;
    DWORD p = src.dword(field);
    while (p != 0 && pairs.size() < limit && src.take(p, LST_SIZE)) {
        BYTE r[LST_SIZE];
        src.read(p, r, sizeof r);
        DWORD next = le::get32(r + LST_NEXT);
        DWORD nr = podb::db_alloc(dst, link, LST_SIZE);
        DWORD name = copy_string(src, dst, le::get32(r + LST_NAME), le::get16(r + LST_NAME_LEN));
        le::put32(r + LST_NAME, name);
        if (name == 0) le::put16(r + LST_NAME_LEN, 0);
        le::put32(r + LST_NEXT, 0);
        le::put32(r + LST_MEMBERS, 0);
        le::put32(r + LST_MESSAGES, 0);
        le::put32(r + LST_BOARD_WORDS, 0);
        le::put16(r + LST_FLAGS, static_cast<WORD>(le::get16(r + LST_FLAGS) | marks[chain]));
        le::put32(r + LST_PREV, prev);
        sum16 += le::get16(r + LST_COUNT16);
        sum22 += le::get16(r + LST_COUNT22);
        podb::db_write_bytes(dst, nr, r, sizeof r);
        pairs.push_back({p, nr});
        prev = link = nr;
        p = next;
    }
    DWORD ext = podb::db_get_dword(dst, hdr::EXTENSION);
    if (ext != 0) {
        // For chains 1 and 2 an empty result resets the tail to 0. For chain 3 the tail and the
        // sums are written only when a list was copied.
        if (chain != 3) {
            podb::db_put_dword(dst, ext + tails[chain], pairs.empty() ? 0 : pairs.back().dst);
        } else if (!pairs.empty()) {
            podb::db_put_dword(dst, ext + EXT_TAIL3, pairs.back().dst);
            podb::db_put_dword(dst, ext + EXT_BOARD_SUM16, sum16);
            podb::db_put_dword(dst, ext + EXT_BOARD_SUM22, sum22);
        }
    }
    return pairs;
}

// Copies the members of one list, given as a pair from copy_list_chain. dir is needed only for
// sources before version 4; without it the member's own name is used.
void copy_members(Source& src, DbContext& dst, const ListPair& list, int version,
                  DbContext* dir) {
    DWORD link = list.dst + LST_MEMBERS, prev = link;
    DWORD p = src.dword(list.src + LST_MEMBERS);
    while (p != 0 && src.take(p, MEM_SIZE)) {
        BYTE m[MEM_SIZE];
        src.read(p, m, sizeof m);
        p = le::get32(m + MEM_NEXT);
        BYTE name[podb::PAGE_SIZE];
        DWORD name_len = 0;
        bool have_name = false;
        if (version < 4 && dir) {
            // Old members hold only a user number: the name comes from the user's entry.
            DWORD entry = dir_entry_of(*dir, le::get32(m + MEM_NUMBER));
            // A member whose user has no entry is left out. Nothing has been allocated for him
            // yet, so the chain stays whole.
            if (entry == 0) continue;
            name_len = podb::db_get_word(*dir, entry + ENT_NAME_LEN);
            DWORD np = podb::db_get_dword(*dir, entry + ENT_NAME);
            // The length is checked before the read, because name holds just one page.
            if (name_len == 0 || name_len > podb::PAGE_SIZE - 2 || !podb::db_ptr_valid(*dir, np, name_len))
                continue;
            podb::db_read_bytes(*dir, np, name, name_len);
            have_name = true;
        }
        DWORD nm = podb::db_alloc(dst, link, MEM_SIZE);
        DWORD text = have_name ? podb::db_alloc_string(dst, name_len, name)
                               : copy_string(src, dst, le::get32(m + MEM_NAME), le::get16(m + MEM_NAME_LEN));
        if (have_name) le::put16(m + MEM_NAME_LEN, static_cast<WORD>(name_len));
        // A member without a readable name is kept, with pointer and length both 0.
        if (text == 0) le::put16(m + MEM_NAME_LEN, 0);
        le::put32(m + MEM_NAME, text);
        le::put32(m + MEM_NEXT, 0);
        le::put32(m + MEM_PREV, prev);
        podb::db_write_bytes(dst, nm, m, sizeof m);
        prev = link = nm;
    }
}

// Copies the message references of one list that reference_kept accepts and recounts them. If one
// of five is refused and one of the other four has flag bit 1 set, the counts become 4 and 3.
void copy_references(Source& src, DbContext& dst, const ListPair& list, int version, const PassRun& run) {
    DWORD link = list.dst + LST_MESSAGES, prev = link;
    DWORD p = src.dword(list.src + LST_MESSAGES);
    WORD all = 0, unflagged = 0;
    while (p != 0 && src.take(p, REF_SIZE)) {
        BYTE r[REF_SIZE];
        src.read(p, r, sizeof r);
        p = le::get32(r + REF_NEXT);
        DWORD id = le::get32(r + REF_ID);
        if (!reference_kept(run, le::get32(r + REF_NUMBER), id, version)) continue;
        // Stored after the call, so that an id changed by reference_kept reaches the copy.
        le::put32(r + REF_ID, id);
        DWORD nr = podb::db_alloc(dst, link, REF_SIZE);
        le::put32(r + REF_NEXT, 0);
        le::put32(r + REF_PREV, prev);
        podb::db_write_bytes(dst, nr, r, sizeof r);
        prev = link = nr;
        ++all;
        if (!(le::get16(r + REF_FLAGS) & 1)) ++unflagged;
    }
    // The counts follow the references the copy holds.
    podb::db_put_word(dst, list.dst + LST_COUNT16, all);
    podb::db_put_word(dst, list.dst + LST_COUNT22, unflagged);
}

// Returns 0 for a number out of range and for an entry that does not lie wholly in valid space, so
// callers need to test only for 0. The range check also keeps the cast to LONG from going wrong.
DWORD dir_entry_of(DbContext& dir, DWORD number) {
    if (number < 1 || number > static_cast<DWORD>(MAX_NUMBER)) return 0;
    DWORD entry = podb::dir_entry_by_number(dir, static_cast<LONG>(number));
    return podb::db_ptr_valid(dir, entry, ENT_SIZE) ? entry : 0;
}

}  // namespace porepack::detail
