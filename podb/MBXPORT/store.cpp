/*
 * Builds a post office: named entries in the database file zunt, user files beside it, and
 * messages in a separate store. entry_store links an entry into the sorted list, the number index,
 * the hash index and the locator, then makes its user file unless it is routed elsewhere. Lists,
 * members and message references live in user files, while msg_store and msg_release hand out and
 * take back message space. Within a PageFile, offsets serve as pointers and 0 means none.
 * dir_check belongs after the entries are stored, when addresses that name later entries can be
 * resolved.
 */
#include "store.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "console.h"
#include "oldmbox.h"
#include "podb/crypt.h"
#include "podb/msgfmt.h"
#include "podb/sys.h"

namespace mbx {

namespace {

// Only a to z change. Bytes above 'Z' keep their unsigned value and so sort after the letters.
uint8_t fold(char c) {
    uint8_t u = static_cast<uint8_t>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<uint8_t>(u - 32) : u;
}

// Locator slot of a character, -1 when the character ends the walk.
int locator_slot(char c) {
    // Digits, blanks and most punctuation lie below 'A' and end the walk; everything above 'Z'
    // shares slot 26. So 'b' gives 1, '_' gives 26 and '7' gives -1.
    uint8_t u = fold(c);
    if (u < 'A') return -1;
    return u > 'Z' ? 26 : u - 'A';
}

uint32_t entry_total(PageFile& f) {
    uint32_t ext = f.get32(podb::hdr::EXTENSION);
    return f.get16(podb::hdr::DIR_COUNT) + (ext ? f.get32(ext + 78) : 0);
}

// Adds to a split counter (header word, extension dword), clamped to 0..493214.
bool split_count(PageFile& f, uint32_t word, uint32_t dword_in_ext, int delta) {
    // The word holds the first 65535 and the extension holds the excess, so readers must add both.
    // From 65535 and 0, a delta of 1 gives 65536, stored as 0xFFFF and 1. The result is false when
    // the total had to be clamped.
    uint32_t ext = f.get32(podb::hdr::EXTENSION);
    int64_t total = static_cast<int64_t>(f.get16(word)) + f.get32(ext + dword_in_ext) + delta;
    bool ok = true;
    if (total < 0) total = 0, ok = false;
    if (total > MAX_ENTRIES) total = MAX_ENTRIES, ok = false;
    if (total <= 65535) {
        f.put16(word, static_cast<uint32_t>(total));
        f.put32(ext + dword_in_ext, 0);
    } else {
        f.put16(word, 0xFFFF);
        f.put32(ext + dword_in_ext, static_cast<uint32_t>(total - 65535));
    }
    return ok;
}

// A number out of range or without an index slot gives 0, which callers take as no entry.
uint32_t entry_by_number(PageFile& f, uint32_t n) {
    if (n < 1 || n > MAX_ENTRIES) return 0;
    uint32_t slot = f.index_lookup(podb::hdr::USER_INDEX, 4, n);
    return slot ? f.get32(slot) : 0;
}

std::string read_text(PageFile& f, uint32_t ptr, uint32_t len) {
    std::string s(len, '\0');
    if (len && !f.read(ptr, s.data(), len)) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
    return s;
}

// The start the locator gives for a name, 0 without an answer.
uint32_t locator_start(PageFile& f, const std::string& name) {
    // The locator is a tree with one block per name letter and 27 slots of 8 bytes: the child
    // block at +0, an entry at +4. For "Smith" the first slot is 18, so the child is at +144 and
    // the entry at +148.
    uint32_t blk = f.get32(podb::hdr::LOCATOR), start = 0;
    for (size_t i = 0; i < name.size() && blk; ++i) {
        int s = locator_slot(name[i]);
        if (s < 0) break;
        int found = -1;
        // An empty slot borrows the nearest filled one, looking at higher letters first. The
        // answer may therefore lie on either side of the name, and entry_insert_point walks both
        // ways to correct it.
        for (int k = s; k < 27 && found < 0; ++k)
            if (f.get32(blk + k * 8 + 4)) found = k;
        for (int k = s - 1; k >= 0 && found < 0; --k)
            if (f.get32(blk + k * 8 + 4)) found = k;
        if (found < 0) break;
        start = f.get32(blk + found * 8 + 4);
        // A borrowed slot says nothing about the next letter, and slot 26 mixes many characters,
        // so the descent stops at either.
        if (found != s || s == 26) break;
        blk = f.get32(blk + found * 8);
    }
    return start;
}

void locator_update(PageFile& f, uint32_t entry, const std::string& name) {
    uint32_t blk = f.get32(podb::hdr::LOCATOR);
    for (size_t i = 0; i < name.size() && blk; ++i) {
        int s = locator_slot(name[i]);
        if (s < 0) break;
        uint32_t slot = blk + s * 8;
        uint32_t cur = f.get32(slot + 4);
        // The slot keeps the entry whose name sorts first among those it was offered, so a search
        // starts near the front of its letter. Only existing child blocks are followed; none are
        // added here.
        if (!cur || str_compare_nocase(name, entry_name(f, cur)) == 1) f.put32(slot + 4, entry);
        blk = f.get32(slot);
    }
}

// The entry after which the name belongs; 0 for the head of the list.
uint32_t entry_insert_point(PostOffice& po, const std::string& name) {
    PageFile& f = po.zunt;
    uint32_t first = f.get32(podb::hdr::DIR_FIRST);
    if (!first) {
        po.hint_start = 0;
        return 0;
    }
    uint32_t answer = locator_start(f, name);
    uint32_t start = answer ? answer : first;
    // When the locator gives the same start as last time, the walk begins at the entry stored
    // last. Names arriving in sorted order then need only a step or two. A poor hint costs time
    // only, since the walks below go both ways.
    if (answer && answer == po.hint_start && po.hint_entry) start = po.hint_entry;
    po.hint_start = answer;
    // No walk can pass more entries than the directory counts, so exceeding this limit means a
    // broken or circular chain.
    uint32_t limit = entry_total(f) + 2;
    uint32_t cur = start;
    for (uint32_t n = 0;; ++n) {
        if (n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        uint32_t prev = f.get32(cur + dirent::PREV);
        // Step back while the current entry sorts after the name. The first entry's PREV holds the
        // header offset DIR_FIRST, which marks the head of the list.
        if (prev == podb::hdr::DIR_FIRST || prev == 0 || str_compare_nocase(entry_name(f, cur), name) != -1) break;
        cur = prev;
    }
    for (uint32_t n = 0;; ++n) {
        if (n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        // Step forward while the current entry sorts before the name. Reaching the tail returns
        // the tail itself; otherwise the answer is the predecessor of the entry where the walk
        // stopped.
        if (str_compare_nocase(entry_name(f, cur), name) != 1) break;
        uint32_t next = f.get32(cur + dirent::NEXT);
        if (!next) return cur;
        cur = next;
    }
    uint32_t prev = f.get32(cur + dirent::PREV);
    return prev == podb::hdr::DIR_FIRST ? 0 : prev;
}

// Enters a name in the directory and returns the new entry's offset. The caller holds the lock and
// has taken `point` from entry_insert_point with no change to the list since, because the links
// are set around it without another check.
uint32_t entry_create(PostOffice& po, uint32_t point, const std::string& name) {
    PageFile& f = po.zunt;
    split_count(f, podb::hdr::DIR_COUNT, 78, 1);
    uint32_t number = f.bit_alloc(podb::hdr::USER_BITMAP, po.last_user);
    if (number > MAX_ENTRIES) fatal(1, "\b\b  Too many remote users.\n");
    po.last_user = number;
    uint32_t e = f.alloc(0, dirent::SIZE);
    // The number index is what lets entry_by_number follow an address from one entry to its post
    // office.
    f.put32(f.index_slot(podb::hdr::USER_INDEX, 4, number), e);
    // Entry names are stored without a final NUL, unlike comments, addresses and list names, whose
    // stored length counts it.
    uint32_t np = f.alloc_string(name.data(), static_cast<uint32_t>(name.size()));
    f.put16(e + dirent::NAME_LEN, static_cast<uint32_t>(name.size()));
    f.put32(e + dirent::NAME, np);
    f.put32(e + dirent::NUMBER, number);
    uint32_t ext = f.get32(podb::hdr::EXTENSION);
    uint32_t next;
    if (point == 0) {
        next = f.get32(podb::hdr::DIR_FIRST);
        f.put32(podb::hdr::DIR_FIRST, e);
        f.put32(e + dirent::PREV, podb::hdr::DIR_FIRST);
    } else {
        next = f.get32(point + dirent::NEXT);
        f.put32(point + dirent::NEXT, e);
        f.put32(e + dirent::PREV, point);
    }
    f.put32(e + dirent::NEXT, next);
    if (next)
        f.put32(next + dirent::PREV, e);
    else
        f.put32(ext + 0, e);
    // Hash index.
    std::string natural = name_natural(name);
    uint16_t hash = name_hash(reinterpret_cast<const uint8_t*>(natural.data()), natural.size());
    uint16_t buckets = f.get16(podb::hdr::BUCKETS);
    if (!buckets) fatal(1, "Database index in file " + f.path() + " out of range.\n");
    // Buckets are numbered from 1: hash 1000 with 128 buckets gives 1000 % 128 + 1 = 105. The
    // 8-byte bucket head is itself the root of an index, with its slot count at +4.
    // dir_find_by_name must derive hash and bucket in the same way or the entry is never found.
    uint32_t head = f.index_slot(podb::hdr::HASH_INDEX, 8, hash % buckets + 1);
    uint32_t count = f.get32(head + 4) + 1;
    f.put32(head + 4, count);
    uint32_t slot = f.index_slot(head, 6, count);
    f.put16(slot, hash);
    f.put32(slot + 2, e);
    locator_update(f, e, name);
    return e;
}

// Writes the 22-byte address record: text length at +0, text pointer at +2, post office number at
// +6. An existing record is reused and its text pointer replaced. Empty text is stored as length 0
// and pointer 0.
void entry_set_address(PostOffice& po, uint32_t e, uint16_t flags, const std::string& text, uint32_t po_number) {
    PageFile& f = po.zunt;
    f.put16(e + dirent::FLAGS, flags);
    uint32_t addr = f.get32(e + dirent::ADDRESS);
    if (!addr) addr = f.alloc(e + dirent::ADDRESS, 22);
    if (!text.empty()) {
        std::string t = text;
        t.push_back('\0');
        f.put16(addr, static_cast<uint32_t>(t.size()));
        f.put32(addr + 2, f.alloc_string(t.data(), static_cast<uint32_t>(t.size())));
    } else {
        f.put16(addr, 0);
        f.put32(addr + 2, 0);
    }
    f.put32(addr + 6, po_number);
    if (flags & 0x8) {
        uint8_t zero[8] = {};
        f.write(e + 14, zero, 8);
    }
}

// The post office named at the start of the text, 0 when none; `rest` gets the text after it.
uint32_t entry_resolve_po(PostOffice& po, const std::string& text_in, std::string& rest) {
    PageFile& f = po.zunt;
    // The whole text is tried as a name first, so a post office name with blanks needs no quotes
    // when nothing follows it. Only then is the first word or quoted part tried. For "NEW YORK" in
    // quotes followed by Desk 4, the second try looks up NEW YORK and `rest` becomes Desk 4. A
    // missing closing quote takes everything to the end.
    std::string text = text_in.substr(0, 126);
    size_t after = text.size();
    uint32_t found = dir_find_by_name(po, name_current(name_normalise(text)));
    if (!found) {
        std::string first;
        if (!text.empty() && text[0] == '"') {
            size_t q = text.find('"', 1);
            if (q == std::string::npos) q = text.size();
            first = text.substr(1, q - 1);
            after = q < text.size() ? q + 1 : q;
        } else {
            size_t b = text.find(' ');
            if (b == std::string::npos) b = text.size();
            first = text.substr(0, b);
            after = b;
        }
        if (!first.empty()) found = dir_find_by_name(po, name_current(name_normalise(first)));
    }
    if (!found) return 0;
    // The named entry may itself be routed through another, so the chain is followed to an entry
    // with neither 0x40 nor 0x8 set, and that one is returned. A chain leading back to its start,
    // or running longer than the directory, gives 0 and leaves `rest` untouched.
    uint32_t cur = found, limit = entry_total(f) + 1;
    for (uint32_t n = 0;; ++n) {
        if (n > limit) return 0;
        uint16_t flags = f.get16(cur + dirent::FLAGS);
        uint32_t addr = f.get32(cur + dirent::ADDRESS);
        if (!(flags & 0x48) || !addr) break;
        uint32_t next = entry_by_number(f, f.get32(addr + 6));
        if (!next) break;
        if (next == found) return 0;
        cur = next;
    }
    while (after < text.size() && text[after] == ' ') ++after;
    rest = text.substr(after);
    return cur;
}

// Step 6 of storing an entry: route it through the post office its text names.
void entry_locate(PostOffice& po, uint32_t e, const std::string& text) {
    PageFile& f = po.zunt;
    uint16_t flags = f.get16(e + dirent::FLAGS);
    std::string rest;
    uint32_t pe = entry_resolve_po(po, text, rest);
    if (pe && pe != e) {
        uint16_t pflags = f.get16(pe + dirent::FLAGS);
        // Bits 0x04 to 0x40 are rebuilt, the others kept. A target with bit 0x2 gives 0x4 and 0x8,
        // another target 0x4 and 0x40, so flags 1 become 0x0D or 0x45. Either result meets the
        // 0x48 test used for routed entries. The target is marked with 0x80.
        uint16_t nf = static_cast<uint16_t>((flags & 0xFF83) | ((pflags & 0x2) ? 12 : 68));
        entry_set_address(po, e, nf, rest, f.get32(pe + dirent::NUMBER));
        f.put16(pe + dirent::FLAGS, pflags | 0x80);
    } else {
        // Without another entry to route through, the text is kept whole and the routing bits are
        // cleared. A post office whose text has a colon before its first blank also gets 0x10:
        // flags 3 with "NET:HOST 5" become 0x17.
        uint16_t nf = static_cast<uint16_t>((flags & 0xBF87) | 4);
        size_t colon = text.find(':'), blank = text.find(' ');
        if ((flags & 0x2) && colon != std::string::npos && (blank == std::string::npos || colon < blank)) nf |= 0x10;
        entry_set_address(po, e, nf, text, 0);
    }
}

// Copies 8 bytes from `comm`, so the caller must supply at least that many. A profile record that
// already exists is reused.
void write_profile_head(PageFile& u, const uint8_t* comm) {
    uint32_t head = u.get32(podb::hdr::PROFILE);
    if (!head) head = u.alloc(podb::hdr::PROFILE, 64);
    u.write(head, comm, 8);
    u.put16(head + 58, 0);
    u.put16(head + 62, 54);
}

uint64_t dos_free(const std::string& dir) { return podb::db_disk_free(dir.c_str()); }


}  // namespace

// msg_store asks for free disk space through this pointer, so replacing it changes what FreeSpace
// works with.
uint64_t (*g_disk_free)(const std::string& dir) = dos_free;

// Keeps a running estimate so that the disk is not queried for each message. A new query is made
// on first use, when the estimate comes within kMargin of the request, or after kRefresh uses. The
// margin only forces the query: a request passes if the fresh figure covers it, and is then
// deducted.
bool FreeSpace::enough(uint32_t space, const std::function<uint64_t()>& query) {
    if (!known_ || free_ < uint64_t{space} + kMargin || ++uses_ > kRefresh) {
        free_ = query();
        known_ = true;
        uses_ = 0;
    }
    if (free_ < space) return false;
    free_ -= space;
    return true;
}

// Closing can raise Fatal, and an exception leaving a destructor would terminate the program.
PostOffice::~PostOffice() {
    try {
        close();
    } catch (const Fatal&) {
    }
}

void PostOffice::close() {
    // The handle is zeroed so that the destructor does not close it again after an explicit
    // close().
    if (store) podb::db_file_close(store);
    store = 0;
    zunt.close();
}

// Five characters for each entry number. Up to 99999 they are decimal; from 100000 the offset
// gives 655360, which is A0000 in hex, so these stems start with a letter and cannot clash with
// decimal ones. The highest entry number, 493214, gives FFFFE and still fits.
std::string user_file_stem(uint32_t n) {
    char buf[16];
    if (n <= 99999)
        std::snprintf(buf, sizeof buf, "%05u", static_cast<unsigned>(n));
    else
        std::snprintf(buf, sizeof buf, "%05X", static_cast<unsigned>(n + 555360));
    return buf;
}

std::string PostOffice::user_file_name(uint32_t number) const { return dir + "USR" + user_file_stem(number); }

// Returns 1 when `a` sorts before `b` and -1 when it sorts after. Only the length of `b` is
// compared, so 0 means that `a` begins with `b`: SMITHERS against SMITH gives 0, but SMITH against
// SMITHERS gives 1. The order of the arguments therefore matters.
int str_compare_nocase(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < b.size(); ++i) {
        if (i >= a.size()) return 1;
        uint8_t ca = fold(a[i]), cb = fold(b[i]);
        if (ca < cb) return 1;
        if (ca > cb) return -1;
    }
    return 0;
}

std::string entry_name(PageFile& f, uint32_t e) {
    uint16_t len = f.get16(e + dirent::NAME_LEN);
    return read_text(f, f.get32(e + dirent::NAME), len);
}

// Searches one hash bucket and returns the first match, or 0. The stored hash is compared before
// the name is read, which spares a string read for most slots. A name matches as written or in its
// natural form, ignoring case.
uint32_t dir_find_by_name(PostOffice& po, const std::string& record) {
    PageFile& f = po.zunt;
    uint16_t buckets = f.get16(podb::hdr::BUCKETS);
    if (!buckets || record.empty()) return 0;
    std::string natural = name_natural(record);
    uint16_t hash = name_hash(reinterpret_cast<const uint8_t*>(natural.data()), natural.size());
    uint32_t head = f.index_lookup(podb::hdr::HASH_INDEX, 8, hash % buckets + 1);
    if (!head) return 0;
    uint32_t count = f.get32(head + 4);
    if (count > MAX_ENTRIES) count = MAX_ENTRIES;
    for (uint32_t i = 1; i <= count; ++i) {
        uint32_t slot = f.index_lookup(head, 6, i);
        if (!slot) break;
        if (f.get16(slot) != hash) continue;
        uint32_t e = f.get32(slot + 2);
        if (!e) continue;
        std::string stored = entry_name(f, e);
        if (equal_nocase(stored, record) || equal_nocase(name_natural(stored), natural)) return e;
    }
    return 0;
}

uint32_t entry_store(PostOffice& po, const std::string& name, Kind kind, const std::string& location,
                     const std::string& comment) {
    PageFile& f = po.zunt;
    uint32_t ext = f.get32(podb::hdr::EXTENSION);
    // The limits are checked before the lock and before anything is written, so a refused entry
    // leaves the directory unchanged. The post office count is a plain word without an extension
    // part and must stop at 0xFFFF to avoid wrapping.
    if (kind == Kind::Remote && f.get16(podb::hdr::NONLOCAL_COUNT) + f.get32(ext + 82) >= MAX_ENTRIES)
        fatal(1, "\b\b  Too many remote users.\n");
    if (kind == Kind::PostOffice && f.get16(podb::hdr::PO_COUNT) == 0xFFFF) fatal(1, "\b\b  Too many post offices.\n");
    if (entry_total(f) >= MAX_ENTRIES) fatal(1, "\b\b  Too many remote users.\n");

    f.lock();
    uint32_t point = entry_insert_point(po, name);
    uint32_t e = entry_create(po, point, name);
    po.hint_entry = e;
    if (kind != Kind::Local) {
        // Bit 0x1 marks an entry that is not local, bit 0x2 a post office. They must be set before
        // entry_locate, which reads 0x2 to judge a colon in the address.
        f.put16(e + dirent::FLAGS, kind == Kind::PostOffice ? 3 : 1);
        split_count(f, podb::hdr::NONLOCAL_COUNT, 82, 1);
        if (kind == Kind::PostOffice) f.put16(podb::hdr::PO_COUNT, f.get16(podb::hdr::PO_COUNT) + 1);
    }
    if (!comment.empty()) {
        std::string c = comment;
        c.push_back('\0');
        f.put16(e + dirent::TEXT_LEN, static_cast<uint32_t>(c.size()));
        f.put32(e + dirent::TEXT, f.alloc_string(c.data(), static_cast<uint32_t>(c.size())));
    }
    if (!location.empty()) entry_locate(po, e, location);
    // A remote entry or post office routed through another gets 0x8000 and no user file. A local
    // entry goes on to get one even when it is routed.
    if (kind != Kind::Local && (f.get16(e + dirent::FLAGS) & 0x48)) {
        f.put16(e + dirent::FLAGS, f.get16(e + dirent::FLAGS) | 0x8000);
        f.unlock();
        return e;
    }
    uint16_t flags = f.get16(e + dirent::FLAGS);
    f.unlock();
    user_file_create(po, e);
    if (!(flags & 0x1)) {
        PageFile u;
        uint32_t number = f.get32(e + dirent::NUMBER);
        std::string path = po.user_file_name(number);
        if (u.open(path, PageFile::OpenOnly, static_cast<int32_t>(number)) != 1) fatal(1, "\b\b  User file " + path + " cannot be opened.\n");
        u.lock();
        write_profile_head(u, po.comm);
        u.unlock();
        u.close();
    }
    return e;
}

// Creates the user file with an extension, one list named Inbox and, from version 5 on, an
// encryption key page. The name is noted before the file is created, so that a run killed in
// between can still be cleaned up, and the note is withdrawn if creation fails.
void user_file_create(PostOffice& po, uint32_t entry) {
    uint32_t number = po.zunt.get32(entry + dirent::NUMBER);
    uint16_t version = po.zunt.get16(podb::hdr::VERSION);
    std::string path = po.user_file_name(number);
    PageFile u;
    created_note(path);
    if (u.open(path, PageFile::AlwaysCreate, static_cast<int32_t>(number)) != 2) {
        created_forget(path);
        fatal(1, "\b\b  User file " + path + " cannot be created.\n");
    }
    u.lock();
    u.put32(podb::hdr::END, 128);
    u.put16(podb::hdr::VERSION, version);
    uint32_t ext = u.alloc(podb::hdr::EXTENSION, 128);
    uint32_t inbox = u.alloc(podb::hdr::CHAIN1, 38);
    // A list record keeps its successor at +0, name length at +4, name pointer at +6 and
    // predecessor at +30. The length 6 counts the NUL of "Inbox". As the only list of its chain it
    // points back to the header field and is also the chain's tail at extension +4.
    u.put16(inbox + 4, 6);
    u.put32(inbox + 6, u.alloc_string("Inbox", 6));
    u.put32(inbox + 30, podb::hdr::CHAIN1);
    u.put32(ext + 4, inbox);
    u.alloc(ext + 86, 128);
    if (version >= 5 && podb::crypt_key_page_renew(u.context(), u.context().handle) != 1)
        fatal(1, con_error_line("Encryption key failure."));
    u.unlock();
    u.close();
}

// ---- Lists, members and message references of a user file

uint32_t list_find(UserFile& u, int kind, const std::string& name) {
    PageFile& f = u.file;
    uint32_t field = kind == 1 ? podb::hdr::CHAIN1 : kind == 2 ? podb::hdr::CHAIN2 : podb::hdr::CHAIN3;
    // No more 38-byte records than this fit in the file, so a longer walk must be going in a
    // circle.
    uint32_t limit = f.end() / 38 + 1, n = 0;
    for (uint32_t r = f.get32(field); r; r = f.get32(r)) {
        if (++n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        // For kind 1 the name is ignored: the first record of the chain, the inbox, is the answer.
        if (kind == 1) return r;
        std::string stored = read_text(f, f.get32(r + 6), f.get16(r + 4));
        while (!stored.empty() && stored.back() == '\0') stored.pop_back();
        if (equal_nocase(stored, name)) return r;
    }
    return 0;
}

// Adds a list in name order and returns it. Kind 2 goes to the second chain and any other value to
// the third. Existing names are not looked for, so a repeated call makes a second list of the same
// name.
uint32_t list_create(UserFile& u, int kind, const std::string& name_in) {
    PageFile& f = u.file;
    std::string name = name_in;
    while (!name.empty() && name.back() == '\0') name.pop_back();
    name.push_back('\0');
    uint32_t field = kind == 2 ? podb::hdr::CHAIN2 : podb::hdr::CHAIN3;
    uint32_t count_field = kind == 2 ? podb::hdr::CHAIN2_COUNT : podb::hdr::CHAIN3_COUNT;
    f.lock();
    uint32_t ext = f.get32(podb::hdr::EXTENSION);
    f.put16(count_field, f.get16(count_field) + 1);
    uint32_t r = f.alloc(0, 38);
    f.put16(r + 4, static_cast<uint32_t>(name.size()));
    f.put32(r + 6, f.alloc_string(name.data(), static_cast<uint32_t>(name.size())));
    // msgref_add tests bit 4 of this word to decide whether a reference also counts in the file's
    // totals.
    f.put16(r + 28, kind == 2 ? 2 : 4);
    // Before the first record whose name does not sort before the new one.
    uint32_t link = field, prev = field, limit = f.end() / 38 + 1, n = 0;
    for (uint32_t cur = f.get32(field); cur; cur = f.get32(cur)) {
        if (++n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        std::string stored = read_text(f, f.get32(cur + 6), f.get16(cur + 4));
        if (str_compare_nocase(stored, name) != 1) break;
        link = prev = cur;
    }
    // A record's successor is its first dword, so the header field can stand in for a predecessor.
    // The same two writes then serve for the head and the middle of the chain.
    uint32_t next = f.get32(link);
    f.put32(r, next);
    f.put32(link, r);
    f.put32(r + 30, prev);
    if (next)
        f.put32(next + 30, r);
    else
        f.put32(ext + (kind == 2 ? 8 : 12), r);
    f.unlock();
    return r;
}

// Adds a member to a list in name order. A number already present returns its existing record
// unchanged, even if the name differs, so repeated calls do no harm.
uint32_t member_add(UserFile& u, uint32_t list, uint32_t number, const std::string& name) {
    PageFile& f = u.file;
    uint32_t limit = f.end() / 20 + 1, n = 0;
    for (uint32_t m = f.get32(list + 12); m; m = f.get32(m)) {
        if (++n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        if (f.get32(m + 4) == number) return m;
    }
    f.lock();
    f.put16(list + 10, f.get16(list + 10) + 1);
    uint32_t m = f.alloc(0, 20);
    f.put32(m + 4, number);
    f.put16(m + 14, static_cast<uint32_t>(name.size()));
    f.put32(m + 16, f.alloc_string(name.data(), static_cast<uint32_t>(name.size())));
    uint32_t link = list + 12, prev = list + 12;
    n = 0;
    for (uint32_t cur = f.get32(list + 12); cur; cur = f.get32(cur)) {
        if (++n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        std::string stored = read_text(f, f.get32(cur + 16), f.get16(cur + 14));
        // The walk stops only at a name that sorts after the new one, so members with equal names
        // stay in the order they were added.
        if (str_compare_nocase(stored, name) == -1) break;
        link = prev = cur;
    }
    uint32_t next = f.get32(link);
    f.put32(m, next);
    f.put32(link, m);
    f.put32(m + 10, prev);
    if (next) f.put32(next + 10, m);
    f.unlock();
    return m;
}

void msgref_add(UserFile& u, uint32_t list, uint32_t number, uint32_t id, uint16_t flags) {
    PageFile& f = u.file;
    f.lock();
    // The last reference: remembered from the previous append while it still ends the chain.
    uint32_t link = list + 18;
    auto it = u.tails.find(list);
    // The remembered record is used only while its successor is 0. Linking after a record that
    // already has one would cut off the rest of the chain.
    if (it != u.tails.end() && f.get32(it->second) == 0) {
        link = it->second;
    } else {
        uint32_t limit = f.end() / 18 + 1, n = 0;
        for (uint32_t r = f.get32(list + 18); r; r = f.get32(r)) {
            if (++n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
            link = r;
        }
    }
    uint32_t r = f.alloc(0, 18);
    f.put32(r + 4, number);
    f.put16(r + 8, flags);
    f.put32(r + 10, id);
    f.put32(r + 14, link);
    f.put32(link, r);
    u.tails[list] = r;
    // The list counts all references at +16 and those without flag bit 0 at +22. Lists with bit 4
    // also feed the file totals at extension +36 and +40. On such a list flags 0 raise all four
    // counters, flags 1 only +16 and +36.
    f.put16(list + 16, f.get16(list + 16) + 1);
    if (!(flags & 1)) f.put16(list + 22, f.get16(list + 22) + 1);
    if (f.get16(list + 28) & 4) {
        uint32_t ext = f.get32(podb::hdr::EXTENSION);
        f.put32(ext + 36, f.get32(ext + 36) + 1);
        if (!(flags & 1)) f.put32(ext + 40, f.get32(ext + 40) + 1);
    }
    f.unlock();
}

// ---- Messages

bool msg_store(PostOffice& po, const Message& m, uint32_t& number, uint32_t& id) {
    PageFile& f = po.zunt;
    uint32_t total = m.total();
    // Space is handed out in whole pages: one byte over a page takes two. msg_release must round
    // in the same way to give back what was taken.
    uint32_t space = (total + PAGE - 1) / PAGE * PAGE;
    f.lock();
    uint32_t place = 0;
    bool found = false;
    uint32_t count = f.get32(podb::hdr::FREE_COUNT);
    for (uint32_t i = 1; i <= count && count <= 0x100000; ++i) {
        uint32_t slot = f.index_lookup(podb::hdr::FREE_TABLE, 8, i);
        int32_t len = slot ? static_cast<int32_t>(f.get32(slot)) : -1;
        int32_t off = slot ? static_cast<int32_t>(f.get32(slot + 4)) : -1;
        // One malformed entry discards the whole free table. The message then goes to the end of
        // the store, which loses reusable space but cannot overwrite a live message.
        if (len < 0 || off < 0 || len % PAGE || off % PAGE) {
            f.put32(podb::hdr::FREE_COUNT, 0);
            f.put32(podb::hdr::FREE_TABLE, 0);
            found = false;
            break;
        }
        if (static_cast<uint32_t>(len) >= space && !found) {
            found = true;
            place = static_cast<uint32_t>(off);
            // The first piece that is large enough is used. An exact fit is replaced by the last
            // table entry, which keeps the table dense. A larger piece is cut from its front: a
            // request of one page from four pages at page 8 gets page 8 and leaves three at page
            // 9.
            if (static_cast<uint32_t>(len) == space) {
                uint32_t last = f.index_lookup(podb::hdr::FREE_TABLE, 8, count);
                f.put32(slot, f.get32(last));
                f.put32(slot + 4, f.get32(last + 4));
                f.put32(podb::hdr::FREE_COUNT, count - 1);
            } else {
                f.put32(slot, len - space);
                f.put32(slot + 4, off + space);
            }
            break;
        }
    }
    if (!found) {
        place = f.get32(podb::hdr::STORE_END);
        // Offsets are read back as signed numbers with -1 for none, so the store must end within 2
        // GB. Subtracting first keeps the sum from wrapping. On refusal the caller gets false, and
        // `number` and `id` are not set.
        if (place > 0x7FFFFFFFu - space || !po.free_space.enough(space, [&] { return g_disk_free(po.dir); })) {
            f.unlock();
            return false;
        }
        f.put32(podb::hdr::STORE_END, place + space);
    }
    f.put32(podb::hdr::MSG_COUNT, f.get32(podb::hdr::MSG_COUNT) + 1);
    f.put32(podb::hdr::MSG_BYTES, f.get32(podb::hdr::MSG_BYTES) + space);
    // The number comes from a bitmap and can be used again after a release, while the id counts
    // upward. References keep both, so msg_release can tell a stale reference from the message now
    // holding that number.
    id = f.get32(podb::hdr::MSG_ID) + 1;
    f.put32(podb::hdr::MSG_ID, id);
    number = f.bit_alloc(podb::hdr::MSG_BITMAP, po.last_message);
    po.last_message = number;
    f.put32(f.index_slot(podb::hdr::MSG_INDEX, 4, number), place);
    f.unlock();

    std::vector<uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), m.head.begin(), m.head.end());
    out.insert(out.end(), m.body.begin(), m.body.end());
    out.insert(out.end(), m.trailer.begin(), m.trailer.end());
    // The store holds messages only: a folder item of the old mailbox becomes one.
    le::put16(out.data() + 10, 'M');
    // The new message starts with a use count of 1, which msg_release counts down. The head must
    // reach at least to byte 18 for these fields, and the id can be filled in only now that it has
    // been assigned.
    le::put16(out.data() + 12, 1);
    le::put32(out.data() + 14, id);
    if (podb::msg_write(po.store, place, out.data(), total) < total) fatal(1, "HXD ERROR: Writing post office database.\n");
    return true;
}

// Takes one use off a message and frees it at the last. An unknown number, a different id or an
// implausible head returns without a change; an id of 0 skips the id comparison.
void msg_release(PostOffice& po, uint32_t number, uint32_t id) {
    PageFile& f = po.zunt;
    f.lock();
    uint32_t slot = f.index_lookup(podb::hdr::MSG_INDEX, 4, number);
    int32_t off = slot ? static_cast<int32_t>(f.get32(slot)) : -1;
    uint8_t head[32];
    if (off >= 0) podb::db_file_seek(po.store, static_cast<uint32_t>(off));
    if (off < 0 || podb::db_read_span(po.store, 32, head) != 32) {
        f.unlock();
        return;
    }
    int16_t uses = static_cast<int16_t>(le::get16(head + 12));
    uint16_t head_len = le::get16(head + 8);
    // A use count already at 0 is left alone: never below 0.
    if ((id && le::get32(head + 14) != id) || le::get16(head + 10) != 'M' || uses <= 0 || head_len < 32 || head_len > 4096) {
        f.unlock();
        return;
    }
    le::put16(head + 12, static_cast<uint16_t>(uses - 1));
    uint32_t total = le::get32(head);
    // Reading the head moved the file position, so it is set back before the changed head is
    // written.
    podb::db_file_seek(po.store, static_cast<uint32_t>(off));
    if (podb::db_write_span(po.store, 32, head) != 32) fatal(1, "HXD ERROR: Writing post office database.\n");
    // At the last use the space joins the free table, the number becomes available and the index
    // slot is set to -1, so a further release stops at the offset check. Adjoining free pieces are
    // not merged.
    if (uses - 1 == 0) {
        uint32_t space = (total + PAGE - 1) / PAGE * PAGE;
        uint32_t count = f.get32(podb::hdr::FREE_COUNT) + 1;
        uint32_t e = f.index_slot(podb::hdr::FREE_TABLE, 8, count);
        f.put32(e, space);
        f.put32(e + 4, static_cast<uint32_t>(off));
        f.put32(podb::hdr::FREE_COUNT, count);
        f.put32(podb::hdr::MSG_COUNT, f.get32(podb::hdr::MSG_COUNT) - (f.get32(podb::hdr::MSG_COUNT) ? 1 : 0));
        uint32_t bytes = f.get32(podb::hdr::MSG_BYTES);
        f.put32(podb::hdr::MSG_BYTES, bytes >= space ? bytes - space : 0);
        f.bit_clear(podb::hdr::MSG_BITMAP, number);
        f.put32(slot, 0xFFFFFFFFu);
    }
    f.unlock();
}

// ---- Directory check

namespace {

// Content means references in the inbox or any list in the other two chains. A file that cannot be
// opened also gives false, so the caller must look at `opened` to tell the two apart.
bool user_file_has_content(PostOffice& po, uint32_t e, bool& opened) {
    PageFile u;
    uint32_t number = po.zunt.get32(e + dirent::NUMBER);
    opened = u.open(po.user_file_name(number), PageFile::OpenOnly, static_cast<int32_t>(number)) == 1;
    if (!opened) return false;
    uint32_t inbox = u.get32(podb::hdr::CHAIN1);
    bool content = (inbox && u.get16(inbox + 16)) || u.get32(podb::hdr::CHAIN2) || u.get32(podb::hdr::CHAIN3);
    return content;
}

void user_file_remove(PostOffice& po, uint32_t e) {
    uint32_t number = po.zunt.get32(e + dirent::NUMBER);
    std::string path = po.user_file_name(number);
    {
        PageFile u;
        if (u.open(path, PageFile::OpenOnly, static_cast<int32_t>(number)) != 1) return;
        // References are released before the file is deleted, since they are what tells which
        // messages lose a use. A chain longer than the file could hold only ends the walk here
        // instead of stopping the run.
        for (uint32_t field : {podb::hdr::CHAIN1, podb::hdr::CHAIN3}) {
            uint32_t limit = u.end() / 18 + 1, n = 0;
            for (uint32_t r = u.get32(field); r; r = u.get32(r)) {
                if (++n > limit) break;
                uint32_t m = 0;
                for (uint32_t ref = u.get32(r + 18); ref; ref = u.get32(ref)) {
                    if (++m > limit) break;
                    msg_release(po, u.get32(ref + 4), u.get32(ref + 10));
                }
            }
        }
    }
    file_delete(path);
}

}  // namespace

// Retries addresses kept as plain text, because the post office they name may have been stored
// after them. For example, an entry with flags 5 and text "SALES Desk 4" becomes 0x0D once SALES
// exists as a post office. Entries already routed are skipped.
void dir_check(PostOffice& po) {
    PageFile& f = po.zunt;
    con_print("Checking directory...");
    uint32_t limit = entry_total(f) + 1, n = 0;
    for (uint32_t e = f.get32(podb::hdr::DIR_FIRST); e; e = f.get32(e + dirent::NEXT)) {
        if (++n > limit) fatal(1, "Database pointer in file " + f.path() + " out of range.\n");
        uint16_t flags = f.get16(e + dirent::FLAGS);
        uint32_t addr = f.get32(e + dirent::ADDRESS);
        if (!addr || !(flags & 0x4) || (flags & 0x48)) continue;
        std::string text = read_text(f, f.get32(addr + 2), f.get16(addr));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        if (text.empty()) continue;
        std::string rest;
        uint32_t pe = entry_resolve_po(po, text, rest);
        if (!pe || pe == e) continue;
        f.lock();
        entry_locate(po, e, text);
        uint16_t nf = f.get16(e + dirent::FLAGS);
        f.unlock();
        if (nf & 0x48) {
            bool opened;
            // A routed entry no longer needs its own user file, but one with content is kept and
            // the entry does not get 0x8000. An empty file is deleted after the flag is set. A
            // file that cannot be opened is reported and the entry is still flagged.
            if (!user_file_has_content(po, e, opened)) {
                if (!opened)
                    con_print("\b\b  Database file %s cannot be found.\n", po.user_file_name(f.get32(e + dirent::NUMBER)).c_str());
                f.lock();
                f.put16(e + dirent::FLAGS, f.get16(e + dirent::FLAGS) | 0x8000);
                f.unlock();
                if (opened) user_file_remove(po, e);
            }
        } else {
            f.lock();
            f.put16(e + dirent::FLAGS, f.get16(e + dirent::FLAGS) & 0x7FFF);
            f.unlock();
        }
    }
    con_print("\b\b  \n\n");
}

}  // namespace mbx
