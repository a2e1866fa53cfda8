/*
 * Turns the fixed-size records of the post office database into structs and back, and finds and
 * describes directory entries on top of them. An encode and its decode must keep the same byte
 * offsets, because what one writes the other reads. A search by number goes through the user
 * index; a search by name builds the "first last" form, hashes it, picks a bucket and compares the
 * stored names there. Offset 0 stands for "nothing there" in links and in lookup results.
 * profile_record is the one operation here that also allocates and writes.
 */
#include "podb/dirfmt.h"

#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/index.h"
#include "podb/le.h"

#include <cstring>

namespace podb {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

void DbHeader::encode(BYTE* p) const {
    // The whole 128 bytes are cleared first, so a position that no field covers is written as zero
    // and not as whatever the buffer held.
    std::memset(p, 0, 128);
    put32(p + hdr::END, end);
    put32(p + hdr::USER_BITMAP, user_bitmap);
    put16(p + hdr::DIR_COUNT, dir_count);
    put32(p + hdr::DIR_FIRST, dir_first);
    put32(p + hdr::USER_INDEX, user_index);
    put32(p + hdr::CHAIN1, chain1);
    put16(p + hdr::CHAIN2_COUNT, chain2_count);
    put32(p + hdr::CHAIN2, chain2);
    put16(p + hdr::CHAIN3_COUNT, chain3_count);
    put32(p + hdr::CHAIN3, chain3);
    put32(p + hdr::MSG_BITMAP, msg_bitmap);
    put32(p + hdr::STORE_END, store_end);
    put32(p + hdr::MSG_INDEX, msg_index);
    put32(p + hdr::MSG_COUNT, msg_count);
    put32(p + hdr::MSG_BYTES, msg_bytes);
    put16(p + hdr::NAME_LEN, name_len);
    put32(p + hdr::NAME, name);
    put16(p + hdr::PASSWORD_LEN, password_len);
    put32(p + hdr::PASSWORD, password);
    put32(p + hdr::MSG_ID, msg_id);
    put32(p + hdr::PROFILE, profile);
    put32(p + hdr::FREE_COUNT, free_count);
    put32(p + hdr::FREE_TABLE, free_table);
    put16(p + hdr::NONLOCAL_COUNT, nonlocal_count);
    // The carried fields go out just as decode read them, so that reading and rewriting a header
    // does not lose their bytes.
    put16(p + 84, carried84);
    put16(p + 86, carried86);
    put16(p + hdr::PO_COUNT, po_count);
    put16(p + 90, carried90);
    put32(p + hdr::CALL_LIST, call_list);
    put16(p + hdr::TEXT2_LEN, text2_len);
    put32(p + hdr::TEXT2, text2);
    std::memcpy(p + 102, carried102, 6);
    put32(p + hdr::LOCATOR, locator);
    put16(p + hdr::BUCKETS, buckets);
    put32(p + hdr::HASH_INDEX, hash_index);
    put16(p + hdr::VERSION, version);
    put32(p + hdr::OWNER_USER, owner_user);
    put32(p + hdr::EXTENSION, extension);
}

// Bytes outside the listed fields are dropped here and come back as zero after an encode, so a
// newly used position needs a line in both methods.
DbHeader DbHeader::decode(const BYTE* p) {
    DbHeader h;
    h.end = get32(p + hdr::END);
    h.user_bitmap = get32(p + hdr::USER_BITMAP);
    h.dir_count = get16(p + hdr::DIR_COUNT);
    h.dir_first = get32(p + hdr::DIR_FIRST);
    h.user_index = get32(p + hdr::USER_INDEX);
    h.chain1 = get32(p + hdr::CHAIN1);
    h.chain2_count = get16(p + hdr::CHAIN2_COUNT);
    h.chain2 = get32(p + hdr::CHAIN2);
    h.chain3_count = get16(p + hdr::CHAIN3_COUNT);
    h.chain3 = get32(p + hdr::CHAIN3);
    h.msg_bitmap = get32(p + hdr::MSG_BITMAP);
    h.store_end = get32(p + hdr::STORE_END);
    h.msg_index = get32(p + hdr::MSG_INDEX);
    h.msg_count = get32(p + hdr::MSG_COUNT);
    h.msg_bytes = get32(p + hdr::MSG_BYTES);
    h.name_len = get16(p + hdr::NAME_LEN);
    h.name = get32(p + hdr::NAME);
    h.password_len = get16(p + hdr::PASSWORD_LEN);
    h.password = get32(p + hdr::PASSWORD);
    h.msg_id = get32(p + hdr::MSG_ID);
    h.profile = get32(p + hdr::PROFILE);
    h.free_count = get32(p + hdr::FREE_COUNT);
    h.free_table = get32(p + hdr::FREE_TABLE);
    h.nonlocal_count = get16(p + hdr::NONLOCAL_COUNT);
    h.carried84 = get16(p + 84);
    h.carried86 = get16(p + 86);
    h.po_count = get16(p + hdr::PO_COUNT);
    h.carried90 = get16(p + 90);
    h.call_list = get32(p + hdr::CALL_LIST);
    h.text2_len = get16(p + hdr::TEXT2_LEN);
    h.text2 = get32(p + hdr::TEXT2);
    std::memcpy(h.carried102, p + 102, 6);
    h.locator = get32(p + hdr::LOCATOR);
    h.buckets = get16(p + hdr::BUCKETS);
    h.hash_index = get32(p + hdr::HASH_INDEX);
    h.version = get16(p + hdr::VERSION);
    h.owner_user = get32(p + hdr::OWNER_USER);
    h.extension = get32(p + hdr::EXTENSION);
    return h;
}

// No clearing is needed, as the fields and carried blocks fill the 128 bytes without a gap: the
// last block starts at 90 and is 38 long. Removing or narrowing a field would leave stale buffer
// bytes in the record.
void DbExtension::encode(BYTE* p) const {
    put32(p + 0, dir_last);
    put32(p + 4, chain1_last);
    put32(p + 8, chain2_last);
    put32(p + 12, chain3_last);
    put32(p + 16, call_last);
    put32(p + 20, fast_user_covered);
    put32(p + 24, fast_user_root);
    put32(p + 28, fast_msg_covered);
    put32(p + 32, fast_msg_root);
    put32(p + 36, board_sum16);
    put32(p + 40, board_sum22);
    put16(p + 44, carried44);
    put16(p + 46, flags);
    std::memcpy(p + 48, carried48, 20);
    put32(p + 68, reorg_time);
    put32(p + 72, reorg_date);
    p[76] = cleared76;
    p[77] = carried77;
    put32(p + 78, dir_count_high);
    put32(p + 82, nonlocal_high);
    put32(p + 86, ext2);
    std::memcpy(p + 90, carried90, 38);
}

DbExtension DbExtension::decode(const BYTE* p) {
    DbExtension e;
    e.dir_last = get32(p + 0);
    e.chain1_last = get32(p + 4);
    e.chain2_last = get32(p + 8);
    e.chain3_last = get32(p + 12);
    e.call_last = get32(p + 16);
    e.fast_user_covered = get32(p + 20);
    e.fast_user_root = get32(p + 24);
    e.fast_msg_covered = get32(p + 28);
    e.fast_msg_root = get32(p + 32);
    e.board_sum16 = get32(p + 36);
    e.board_sum22 = get32(p + 40);
    e.carried44 = get16(p + 44);
    e.flags = get16(p + 46);
    std::memcpy(e.carried48, p + 48, 20);
    e.reorg_time = get32(p + 68);
    e.reorg_date = get32(p + 72);
    e.cleared76 = p[76];
    e.carried77 = p[77];
    e.dir_count_high = get32(p + 78);
    e.nonlocal_high = get32(p + 82);
    e.ext2 = get32(p + 86);
    std::memcpy(e.carried90, p + 90, 38);
    return e;
}

void SealedRecord::encode(BYTE* p) const {
    put32(p, next);
    put16(p + 4, length);
    put32(p + 6, text);
}
// The braces fill the members in declaration order, so reordering them in the struct would put
// values into the wrong ones.
SealedRecord SealedRecord::decode(const BYTE* p) { return {get32(p), get16(p + 4), get32(p + 6)}; }

// The entry takes 38 bytes. The lookups below read its number, name and flags in place through the
// dirent offsets, which have to agree with the ones used here.
void DirEntry::encode(BYTE* p) const {
    put32(p + 0, next);
    put16(p + 4, name_len);
    put32(p + 6, name);
    put32(p + 10, number);
    std::memcpy(p + 14, carried14, 8);
    put16(p + 22, text2_len);
    put32(p + 24, text2);
    put16(p + 28, flags);
    put32(p + 30, address);
    put32(p + 34, prev);
}
DirEntry DirEntry::decode(const BYTE* p) {
    DirEntry e;
    e.next = get32(p + 0);
    e.name_len = get16(p + 4);
    e.name = get32(p + 6);
    e.number = get32(p + 10);
    std::memcpy(e.carried14, p + 14, 8);
    e.text2_len = get16(p + 22);
    e.text2 = get32(p + 24);
    e.flags = get16(p + 28);
    e.address = get32(p + 30);
    e.prev = get32(p + 34);
    return e;
}

// The alias number is the first four bytes of rest, which encode puts at offset 6 of the record.
// dir_alias_target reads it straight from there, so both have to change together.
DWORD AddressRecord::alias_number() const { return get32(rest); }
void AddressRecord::set_alias_number(DWORD n) { put32(rest, n); }
void AddressRecord::encode(BYTE* p) const {
    put16(p, text_len);
    put32(p + 2, text);
    std::memcpy(p + 6, rest, 16);
}
AddressRecord AddressRecord::decode(const BYTE* p) {
    AddressRecord a;
    a.text_len = get16(p);
    a.text = get32(p + 2);
    std::memcpy(a.rest, p + 6, 16);
    return a;
}

// Eight bytes, the slot width dir_find_by_name passes for a bucket. It then uses the slot's own
// offset as the root of a second index, which works because root comes first.
void BucketHead::encode(BYTE* p) const {
    put32(p, root);
    put32(p + 4, count);
}
BucketHead BucketHead::decode(const BYTE* p) { return {get32(p), get32(p + 4)}; }
// The 16-bit hash is stored beside the entry offset, so a search can reject a slot without reading
// the entry.
void HashEntry::encode(BYTE* p) const {
    put16(p, hash);
    put32(p + 2, entry);
}
HashEntry HashEntry::decode(const BYTE* p) { return {get16(p), get32(p + 2)}; }

// next, the name fields and flags lie at the same offsets as in DirEntry, but prev is at 30 here
// and at 34 there, so unlinking code cannot share one offset.
void ListRecord::encode(BYTE* p) const {
    put32(p + 0, next);
    put16(p + 4, name_len);
    put32(p + 6, name);
    put16(p + 10, carried10);
    put32(p + 12, members);
    put16(p + 16, msg_count);
    put32(p + 18, messages);
    put16(p + 22, unread_count);
    put32(p + 24, index2);
    put16(p + 28, flags);
    put32(p + 30, prev);
    put32(p + 34, carried34);
}
ListRecord ListRecord::decode(const BYTE* p) {
    ListRecord r;
    r.next = get32(p + 0);
    r.name_len = get16(p + 4);
    r.name = get32(p + 6);
    r.carried10 = get16(p + 10);
    r.members = get32(p + 12);
    r.msg_count = get16(p + 16);
    r.messages = get32(p + 18);
    r.unread_count = get16(p + 22);
    r.index2 = get32(p + 24);
    r.flags = get16(p + 28);
    r.prev = get32(p + 30);
    r.carried34 = get32(p + 34);
    return r;
}

void MemberRecord::encode(BYTE* p) const {
    put32(p + 0, next);
    put32(p + 4, number);
    put16(p + 8, flags);
    put32(p + 10, prev);
    put16(p + 14, name_len);
    put32(p + 16, name);
}
MemberRecord MemberRecord::decode(const BYTE* p) {
    return {get32(p), get32(p + 4), get16(p + 8), get32(p + 10), get16(p + 14), get32(p + 16)};
}

// prev is not the last field: four carried bytes follow it, so the record ends at 34.
void CallRecord::encode(BYTE* p) const {
    put32(p + 0, next);
    put32(p + 4, key);
    put32(p + 8, number);
    std::memcpy(p + 12, carried12, 4);
    put16(p + 16, flags);
    p[18] = carried18;
    p[19] = cls;
    put16(p + 20, key2);
    std::memcpy(p + 22, carried22, 4);
    put32(p + 26, prev);
    std::memcpy(p + 30, carried30, 4);
}
CallRecord CallRecord::decode(const BYTE* p) {
    CallRecord c;
    c.next = get32(p + 0);
    c.key = get32(p + 4);
    c.number = get32(p + 8);
    std::memcpy(c.carried12, p + 12, 4);
    c.flags = get16(p + 16);
    c.carried18 = p[18];
    c.cls = p[19];
    c.key2 = get16(p + 20);
    std::memcpy(c.carried22, p + 22, 4);
    c.prev = get32(p + 26);
    std::memcpy(c.carried30, p + 30, 4);
    return c;
}

// The head is 64 bytes. profile_record reaches into it by number (54 for the first link, 58 for
// the type, 62 for the length), so a change of layout must be made there too.
void ProfileHead::encode(BYTE* p) const {
    std::memcpy(p, data, 54);
    put32(p + 54, first);
    put16(p + 58, type);
    put16(p + 60, carried60);
    put16(p + 62, length);
}
ProfileHead ProfileHead::decode(const BYTE* p) {
    ProfileHead h;
    std::memcpy(h.data, p, 54);
    h.first = get32(p + 54);
    h.type = get16(p + 58);
    h.carried60 = get16(p + 60);
    h.length = get16(p + 62);
    return h;
}
// These ten bytes stand in front of a record's data. next is at offset 0, which lets
// profile_record use a record's offset as the offset of its link.
void ProfileRecordHead::encode(BYTE* p) const {
    put32(p, next);
    put16(p + 4, type);
    put16(p + 6, carried6);
    put16(p + 8, length);
}
ProfileRecordHead ProfileRecordHead::decode(const BYTE* p) {
    return {get32(p), get16(p + 4), get16(p + 6), get16(p + 8)};
}

// Gives 0 for a type it does not know, so a caller has to check for 0 before using the result as a
// size.
WORD profile_type_length(WORD type) {
    switch (type) {
    case 1: return 16;
    case 2: return 18;
    case 3: return 14;
    case 4: return 16;
    case 5: return 24;
    default: return 0;
    }
}

// Letters give 0 to 25 in either case, so 'c' and 'C' both give 2. Other characters from '[' to
// 0x7F, such as '_', share slot 26. Digits, blanks and the rest below 'A', and bytes from 0x80 up,
// give -1, which must not be used as an index.
int dir_locator_slot(char c) {
    auto u = static_cast<BYTE>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<BYTE>(u - 32);
    if (u < 'A' || u >= 0x80) return -1;
    if (u <= 'Z') return u - 'A';
    return 26;
}

// ---- Operations -------------------------------------------------------------------------

DWORD dir_entry_by_number(DbContext& ctx, LONG number) {
    if (number <= 0 || number > MAX_USER_NUMBER) return 0;
    DWORD slot = db_index_lookup(ctx, hdr::USER_INDEX, 4, number);
    // The index slot holds the entry's offset, so a second read is needed; an empty slot gives 0
    // just as a missing one does.
    return slot ? db_get_dword(ctx, slot) : 0;
}

LONG dir_entry_number(DbContext& ctx, DWORD entry) { return static_cast<LONG>(db_get_dword(ctx, entry + dirent::NUMBER)); }
WORD dir_entry_flags(DbContext& ctx, DWORD entry) { return db_get_word(ctx, entry + dirent::FLAGS); }

// The order of the tests matters: without 0x1 the other bits do not count, and 0x8 wins over 0x40.
// So 0x41 gives 'a', 0x49 gives 'r' and 0x43 gives 'P'.
char dir_type_letter(WORD f) {
    if (!(f & 0x1)) return 'L';
    if (f & 0x2) return (f & 0x8) ? 'p' : 'P';
    if (f & 0x8) return 'r';
    if (f & 0x40) return 'a';
    return 'R';
}

// Splits the stored text at its NUL into last and first name. On failure both are left empty,
// which is why the two display functions below can ignore the result.
bool dir_entry_name(DbContext& ctx, DWORD entry, std::string& last, std::string& first) {
    WORD len = db_get_word(ctx, entry + dirent::NAME_LEN);
    DWORD ptr = db_get_dword(ctx, entry + dirent::NAME);
    last.clear();
    first.clear();
    if (len == 0 || ptr == 0 || !db_ptr_valid(ctx, ptr, len)) return false;
    std::string raw(len, '\0');
    db_read_bytes(ctx, ptr, raw.data(), len);
    size_t nul = raw.find('\0');
    // Without a NUL, nul is npos and substr takes the whole text as the last name.
    last = raw.substr(0, nul);
    if (nul != std::string::npos) {
        first = raw.substr(nul + 1);
        size_t end = first.find('\0');
        if (end != std::string::npos) first.resize(end);
    }
    return true;
}

std::string dir_name_show(DbContext& ctx, DWORD entry) {
    std::string last, first;
    dir_entry_name(ctx, entry, last, first);
    return first.empty() ? last : last + ", " + first;
}

std::string dir_name_natural(DbContext& ctx, DWORD entry) {
    std::string last, first;
    dir_entry_name(ctx, entry, last, first);
    return first.empty() ? last : first + " " + last;
}

// "Smith\0John" becomes "John Smith"; a record without a NUL is returned as it is. Hashes are
// taken from this form, so changing it would put names already in the hash index out of reach.
std::string dir_name_record_natural(const char* record, size_t length) {
    std::string raw(record, length);
    size_t nul = raw.find('\0');
    if (nul == std::string::npos) return raw;
    std::string last = raw.substr(0, nul), first = raw.substr(nul + 1);
    size_t end = first.find('\0');
    if (end != std::string::npos) first.resize(end);
    return first.empty() ? last : first + " " + last;
}

// Buckets are numbered from 1, and 0 means there is no hash table. With 4 buckets a hash of 10
// gives 10 % 4 + 1 = 3. dir_find_by_name does the same sum, and the two must stay equal.
LONG dir_bucket_of(const char* record, size_t length, WORD buckets) {
    if (buckets == 0) return 0;
    std::string nat = dir_name_record_natural(record, length);
    return static_cast<LONG>(db_name_hash_n(nat.data(), nat.size()) % buckets) + 1;
}

namespace {
// Folds a to z and compares other bytes exactly, so an accented letter does not match its other
// case.
bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        auto x = static_cast<BYTE>(a[k]), y = static_cast<BYTE>(b[k]);
        if (x >= 'a' && x <= 'z') x = static_cast<BYTE>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<BYTE>(y - 32);
        if (x != y) return false;
    }
    return true;
}
}  // namespace

// record is in the stored form (last name, NUL, first name), and length must equal the stored
// length, which is compared before the text.
DWORD dir_find_by_name(DbContext& ctx, const char* record, WORD length) {
    WORD B = db_get_word(ctx, hdr::BUCKETS);
    if (B == 0 || length == 0) return 0;
    std::string nat = dir_name_record_natural(record, length);
    WORD hash = db_name_hash_n(nat.data(), nat.size());
    LONG bucket = static_cast<LONG>(hash % B) + 1;
    DWORD head = db_index_lookup(ctx, hdr::HASH_INDEX, 8, bucket);
    if (!head) return 0;
    std::string want(record, length), wlast, wfirst;
    {
        size_t nul = want.find('\0');
        wlast = want.substr(0, nul);
        if (nul != std::string::npos) wfirst = want.substr(nul + 1);
        size_t e = wfirst.find('\0');
        if (e != std::string::npos) wfirst.resize(e);
    }
    // Slots beyond what the used space can hold mean a looping chain.
    LONG limit = static_cast<LONG>(db_end(ctx) / 6) + 16;
    for (LONG k = 1; k <= limit; ++k) {
        DWORD slot = db_index_lookup(ctx, head, 6, k);
        if (!slot) break;
        BYTE raw[6];
        db_read_bytes(ctx, slot, raw, 6);
        HashEntry he = HashEntry::decode(raw);
        // The cheap tests come first, and the range check must pass before the entry's fields are
        // read. A slot with entry 0 is skipped and does not end the search, as later slots may be
        // in use.
        if (he.entry == 0 || he.hash != hash) continue;
        if (!db_ptr_valid(ctx, he.entry, DIR_ENTRY_SIZE)) continue;
        if (db_get_word(ctx, he.entry + dirent::NAME_LEN) != length) continue;
        std::string last, first;
        if (!dir_entry_name(ctx, he.entry, last, first)) continue;
        // The halves may also match crosswise, so swapped names are accepted, provided hash and
        // length agree.
        if ((equal_nocase(last, wlast) && equal_nocase(first, wfirst)) ||
            (equal_nocase(last, wfirst) && equal_nocase(first, wlast)))
            return he.entry;
    }
    return 0;
}

// Follows aliases until it reaches an entry that is not one. The result is 0 both when entry is no
// alias and when the chain is broken, so a caller cannot tell these apart.
DWORD dir_alias_target(DbContext& ctx, DWORD entry) {
    // The same bits for which dir_type_letter answers 'a'.
    auto is_alias = [](WORD f) { return (f & 0x1) && !(f & 0x2) && !(f & 0x8) && (f & 0x40); };
    if (!is_alias(dir_entry_flags(ctx, entry))) return 0;
    // A chain longer than the user numbers there can be loops.
    for (LONG steps = 0; steps <= MAX_USER_NUMBER; ++steps) {
        DWORD addr = db_get_dword(ctx, entry + dirent::ADDRESS);
        if (!addr || !db_ptr_valid(ctx, addr, ADDRESS_SIZE)) return 0;
        entry = dir_entry_by_number(ctx, static_cast<LONG>(db_get_dword(ctx, addr + 6)));
        if (!entry || !db_ptr_valid(ctx, entry, DIR_ENTRY_SIZE)) return 0;
        if (!is_alias(dir_entry_flags(ctx, entry))) return entry;
        // A sound chain cannot have more steps than entries fit in the used space. The first 64
        // steps go without this test, which spares short chains the db_end call.
        if (steps > 64 && steps > static_cast<LONG>(db_end(ctx) / DIR_ENTRY_SIZE)) return 0;
    }
    return 0;
}

int dir_po_password_match(DbContext& ctx, const char* typed) {
    WORD len = db_get_word(ctx, hdr::PASSWORD_LEN);
    DWORD ptr = db_get_dword(ctx, hdr::PASSWORD);
    // The sealed block is 64 bytes whatever len says, so it is checked and read whole, while len
    // is passed on separately.
    if (!ptr || len > 64 || !db_ptr_valid(ctx, ptr, 64)) return 0;
    BYTE sealed[64];
    db_read_bytes(ctx, ptr, sealed, 64);
    return crypt_password_match(ctx, sealed, len, typed);
}

// Turns typed "last, first" text into the stored form and returns its size with the closing NUL. "
// Smith ,  John " becomes "Smith\0John", ten characters, so the result is 11. With keep false the
// text is left alone and just the size is given.
int dir_name_normalise(char* text, bool keep) {
    std::string in(text), out;
    size_t k = 0;
    while (k < in.size() && in[k] == ' ') ++k;
    bool comma = false;
    for (; k < in.size(); ++k) {
        char c = in[k];
        if (c == ' ') {
            if (!out.empty() && out.back() != ' ' && out.back() != '\0') out += ' ';
            continue;
        }
        // The first comma becomes the NUL between the names, and a later one stays as text. Blanks
        // on both sides of it go, so that neither half begins or ends with one.
        if (c == ',' && !comma) {
            comma = true;
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += '\0';
            while (k + 1 < in.size() && in[k + 1] == ' ') ++k;
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (keep) {
        // Writing back in place fits, because the comma is replaced one for one and blanks are
        // dropped but not added.
        std::memcpy(text, out.data(), out.size());
        text[out.size()] = '\0';
    }
    return static_cast<int>(out.size()) + 1;
}

// Aims at about 256 entries to a bucket and rounds up to a power of two: 1000 entries give want =
// 3, and b goes 1, 2, 4. Fewer than 512 entries give one bucket. A cap of 0 means no cap, and the
// 0x8000 bound keeps b within a WORD.
WORD dir_hash_buckets(LONG entries, WORD cap) {
    LONG want = entries / 256;
    LONG b = 1;
    while (b < want && (cap == 0 || b < cap) && b < 0x8000) b <<= 1;
    return static_cast<WORD>(b);
}

// With record 0 this appends a new record; otherwise it finds the given one and enlarges it if it
// is too short. Type 0 stands for the profile head itself. record is the offset of a record's
// ten-byte head, but the result points at the data ten bytes on, so a result cannot be passed back
// as record.
DWORD profile_record(DbContext& ctx, WORD type, WORD length, DWORD record) {
    DWORD head = db_get_dword(ctx, hdr::PROFILE);
    if (record) {
        if (type == 0) return (record == head && db_get_word(ctx, record + 58) == 0) ? record : 0;
        // Find the link that points at the record.
        if (!head) return 0;
        // link is the place that holds the pointer, not the record, so a moved record can be
        // hooked in with one write.
        DWORD link = head + 54;
        LONG limit = static_cast<LONG>(db_end(ctx) / 10) + 2;
        for (LONG s = 0; s < limit; ++s) {
            DWORD p = db_get_dword(ctx, link);
            if (!p) return 0;
            if (p == record) {
                if (db_get_word(ctx, p + 4) != type) return 0;
                WORD have = db_get_word(ctx, p + 8);
                // A record that is long enough stays where it is, and its stored length is not
                // reduced.
                if (have >= length) return p + 10;
                if (length > 500) return 0;
                BYTE old[512] = {};
                if (db_ptr_valid(ctx, p, 10u + have)) db_read_bytes(ctx, p, old, 10u + have);
                DWORD n = db_alloc(ctx, 0, 10u + length);
                // The copy takes the old next and type along, so the rest of the chain stays
                // attached. have is below length, which is at most 500, so 10 + have fits in old.
                db_write_bytes(ctx, n, old, 10u + have);
                db_put_word(ctx, n + 8, length);
                // This comes last, so the chain runs through the old record until the copy is
                // complete.
                db_put_dword(ctx, link, n);
                return n + 10;
            }
            link = p;
        }
        return 0;
    }
    if (type == 0) {
        if (head) return head;
        head = db_alloc(ctx, hdr::PROFILE, PROFILE_HEAD_SIZE);
        db_put_word(ctx, head + 62, PROFILE_HEAD_DATA);
        return head;
    }
    if (!head) {
        head = db_alloc(ctx, hdr::PROFILE, PROFILE_HEAD_SIZE);
        db_put_word(ctx, head + 62, PROFILE_HEAD_DATA);
    }
    DWORD link = head + 54;
    LONG limit = static_cast<LONG>(db_end(ctx) / 10) + 2;
    for (LONG s = 0; s < limit; ++s) {
        DWORD p = db_get_dword(ctx, link);
        if (!p) break;
        link = p;
    }
    if (length > 500) return 0;
    DWORD n = db_alloc(ctx, link, 10u + length);
    db_put_word(ctx, n + 4, type);
    db_put_word(ctx, n + 8, length);
    return n + 10;
}

}  // namespace podb
