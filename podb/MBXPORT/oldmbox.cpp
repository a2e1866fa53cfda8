/*
 * Loads the two files of an old mailbox into memory images and decodes entries, lists, names and
 * indexes from them. mailbox_open comes first: it fills both images, checks their versions and
 * finds the owner's entry, and the lookups by number and name, the password comparison and the
 * walks then work on those images. A lookup that finds nothing returns 0, while a broken chain or
 * record is thrown as Damaged, which mailbox_open turns into a result but mailbox_validate and
 * mailbox_scan pass on to their caller.
 */
#include "oldmbox.h"

#include <algorithm>

#include "pagefile.h"

namespace mbx {

// One range check covers the whole record, so the field reads below stay inside the image. The
// last field ends at +32, and the remaining four bytes of the 36 are not decoded. The text
// pointers are taken as they stand; mailbox_validate is what follows them.
OldEntry OldEntry::decode(const Image& img, uint32_t at) {
    if (!img.has(at, SIZE)) throw Damaged{};
    OldEntry e;
    e.next = img.d(at + 0);
    e.name_len = img.w(at + 4);
    e.name_ptr = img.d(at + 6);
    e.user = img.d(at + 10);
    e.addr_len = img.w(at + 14);
    e.addr_ptr = img.d(at + 16);
    e.po_user = img.d(at + 20);
    e.comment_len = img.w(at + 24);
    e.comment_ptr = img.d(at + 26);
    e.flags = img.w(at + 30);
    return e;
}

OldList OldList::decode(const Image& img, uint32_t at) {
    if (!img.has(at, SIZE)) throw Damaged{};
    OldList l;
    l.next = img.d(at + 0);
    l.name_len = img.w(at + 4);
    l.name_ptr = img.d(at + 6);
    l.members = img.w(at + 10);
    l.first_member = img.d(at + 12);
    l.messages = img.w(at + 16);
    l.first_message = img.d(at + 18);
    return l;
}

namespace {

// Trailing NULs go first, so "Smith\0Ann\0" and "Smith\0Ann" both give {"Smith", "Ann"}, and
// "Smith\0" gives an empty first name. NULs left inside the first name are dropped.
std::pair<std::string, std::string> split(const std::string& record) {
    std::string r = record;
    while (!r.empty() && r.back() == '\0') r.pop_back();
    size_t nul = r.find('\0');
    if (nul == std::string::npos) return {r, std::string()};
    std::string first = r.substr(nul + 1);
    first.erase(std::remove(first.begin(), first.end(), '\0'), first.end());
    return {r.substr(0, nul), first};
}

// Folds ASCII letters only; bytes outside a-z must match exactly.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Entry n of a two-level index in an image, 0 when a block on the way is missing.
uint32_t index_lookup(const Image& img, uint32_t field, unsigned s, uint32_t n) {
    // Numbers start at 1; without this test n - 1 would wrap for 0.
    if (n < 1) return 0;
    // A leaf holds 16 entries and a pointer block 16 leaf pointers, each after a 4-byte head. For
    // n = 300, t is 299 / 16 = 18: two links are followed, pointer 18 % 16 = 2 is read at link +
    // 12, and entry 299 % 16 = 11 lies at leaf + 4 + 11 * s.
    uint32_t t = (n - 1) / 16;
    uint32_t link = field;
    // 68 is the size of a pointer block, 4 + 16 * 4. The bound ends the walk when the chain loops.
    uint32_t limit = img.max_chain(68);
    for (uint32_t k = 0; k <= t / 16; ++k) {
        if (k > limit) return 0;
        // The first pass reads the index field itself, later ones the next-link at the start of
        // each block.
        link = img.d(link);
        if (!link) return 0;
    }
    uint32_t leaf = img.d(link + 4 + (t % 16) * 4);
    if (!leaf) return 0;
    return leaf + 4 + ((n - 1) % 16) * s;
}

}  // namespace

std::string name_natural(const std::string& record) {
    auto [last, first] = split(record);
    return first.empty() ? last : first + " " + last;
}

std::string name_show(const std::string& record) {
    auto [last, first] = split(record);
    return first.empty() ? last : last + ", " + first;
}

// The separating NUL is kept even without a first name: "Smith" becomes "Smith\0".
std::string name_current(const std::string& record) {
    auto [last, first] = split(record);
    std::string r = last;
    r.push_back('\0');
    r += first;
    return r;
}

// "  Smith ,  Ann " becomes "Smith\0Ann\0": leading blanks and those around the comma vanish, and
// inner runs shrink to one space. Without a comma the whole text is the last name, so "Ann Smith"
// becomes "Ann Smith\0". Blank input gives a single NUL.
std::string name_normalise(const std::string& typed) {
    std::string out;
    bool comma = false;
    for (char c : typed) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ' && out.back() != '\0') out.push_back(' ');
            continue;
        }
        // Only the first comma separates the names; a later one is copied as text.
        if (c == ',' && !comma) {
            comma = true;
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out.push_back('\0');
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out.push_back('\0');
    return out;
}

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

OpenResult mailbox_open(OldMailbox& mb, const std::string& mbox_dir, const std::string& fold_dir) {
    std::string mpath = mbox_dir + "MBOXDATA", fpath = fold_dir + "FOLDDATA";
    LoadResult r1 = load_paged(mpath, mb.mbox, true, 0, oldhdr::VERSION);
    if (r1 == LoadResult::CannotOpen) return OpenResult::CannotAccess;
    LoadResult r2 = load_paged(fpath, mb.fold, true, 0, oldhdr::VERSION);
    if (r2 == LoadResult::CannotOpen) return OpenResult::CannotAccess;
    // Judged after both loads, so a file that cannot be opened is reported ahead of damage in the
    // other.
    if (r1 != LoadResult::Ok || r2 != LoadResult::Ok) return OpenResult::Damaged;
    if (mb.mbox.w(oldhdr::VERSION) != 3 || mb.fold.w(oldhdr::VERSION) != 3) return OpenResult::Incompatible;
    try {
        uint32_t owner = mb.mbox.d(oldhdr::OWNER);
        // An owner number of 0 stands for user 1.
        if (owner == 0) owner = 1;
        mb.owner_entry = mailbox_entry_by_number(mb, owner);
        if (!mb.owner_entry) return OpenResult::NoOwner;
        OldEntry::decode(mb.mbox, mb.owner_entry);
    } catch (const Damaged&) {
        return OpenResult::Damaged;
    }
    return OpenResult::Ok;
}

uint32_t mailbox_entry_by_number(const OldMailbox& mb, uint32_t n) {
    uint32_t slot = index_lookup(mb.mbox, oldhdr::NUMBER_INDEX, 4, n);
    if (!slot) return 0;
    uint32_t e = mb.mbox.d(slot);
    // Offsets below 128 are refused, which also covers 0, an empty slot.
    return mb.mbox.has(e, OldEntry::SIZE) && e >= 128 ? e : 0;
}

uint32_t mailbox_find_name(const OldMailbox& mb, const std::string& record) {
    uint16_t buckets = mb.mbox.w(oldhdr::BUCKETS);
    if (buckets == 0) return 0;
    std::string natural = name_natural(record);
    // The hash is taken over the "first last" form, so a name typed in either order reaches the
    // same bucket.
    uint16_t hash = name_hash(reinterpret_cast<const uint8_t*>(natural.data()), natural.size());
    // Each bucket is 8 bytes, an index field and a slot count at +4. Index numbers start at 1:
    // hash 1000 with 64 buckets gives 1000 % 64 + 1 = 41.
    uint32_t head = index_lookup(mb.mbox, oldhdr::HASH_INDEX, 8, hash % buckets + 1);
    if (!head) return 0;
    uint32_t count = mb.mbox.d(head + 4);
    // The count comes from the file; it is capped at the number of 6-byte slots the image could
    // hold, so a damaged value cannot prolong the loop.
    count = std::min(count, mb.mbox.size() / 6);
    for (uint32_t i = 1; i <= count; ++i) {
        uint32_t slot = index_lookup(mb.mbox, head, 6, i);
        if (!slot) continue;
        if (mb.mbox.w(slot) != hash) continue;
        uint32_t e = mb.mbox.d(slot + 2);
        if (!e || !mb.mbox.has(e, OldEntry::SIZE)) continue;
        OldEntry en = OldEntry::decode(mb.mbox, e);
        // Both orders pass this filter: "Ann Smith\0" and "Smith\0Ann\0" are 10 bytes each.
        if (en.name_len != record.size()) continue;
        std::string stored = mb.mbox.text(en.name_ptr, en.name_len);
        if (equal_nocase(stored, record) || equal_nocase(name_natural(stored), natural)) return e;
    }
    return 0;
}

// Ignores ASCII case. Trailing NULs are stripped from the stored text only, so the typed text must
// come without one.
bool mailbox_password_match(const OldMailbox& mb, const std::string& typed) {
    uint16_t len = mb.mbox.w(oldhdr::PASSWORD_LEN);
    std::string stored = mb.mbox.text(mb.mbox.d(oldhdr::PASSWORD), len);
    while (!stored.empty() && stored.back() == '\0') stored.pop_back();
    return equal_nocase(stored, typed);
}

void mailbox_scan(OldMailbox& mb) {
    uint32_t comm = mb.mbox.d(oldhdr::COMM);
    if (comm) {
        // The copy below reads the byte vector directly, so its range is checked here. When the
        // offset is 0, comm keeps its spaces.
        if (!mb.mbox.has(comm, 8)) throw Damaged{};
        std::copy(mb.mbox.bytes.begin() + comm, mb.mbox.bytes.begin() + comm + 8, mb.comm);
    }
    uint32_t n = 0, limit = mb.mbox.max_chain(OldEntry::SIZE);
    for (uint32_t e = mb.mbox.d(oldhdr::FIRST_ENTRY); e; e = OldEntry::decode(mb.mbox, e).next)
        if (++n > limit) throw Damaged{};
    mb.entry_count = n;
}

}  // namespace mbx

namespace mbx {

// The texts are read for their checks alone and the results dropped. Counting steps against
// max_chain turns a looping chain into Damaged instead of an endless walk.
void mailbox_validate(const OldMailbox& mb) {
    const Image& m = mb.mbox;
    uint32_t limit = m.max_chain(OldEntry::SIZE), n = 0;
    for (uint32_t at = m.d(oldhdr::FIRST_ENTRY); at;) {
        if (++n > limit) throw Damaged{};
        OldEntry e = OldEntry::decode(m, at);
        m.text(e.name_ptr, e.name_len);
        m.text(e.addr_ptr, e.addr_len);
        m.text(e.comment_ptr, e.comment_len);
        at = e.next;
    }
    m.text(mb.mbox.d(oldhdr::PASSWORD), m.w(oldhdr::PASSWORD_LEN));
    auto walk_list = [](const Image& img, uint32_t rec, bool members) {
        OldList l = OldList::decode(img, rec);
        img.text(l.name_ptr, l.name_len);
        uint32_t lim = img.max_chain(OLD_MSGENTRY_SIZE), k = 0;
        // The next-link is the first dword of an entry, so img.d(e) both advances and ends the
        // chain at 0.
        for (uint32_t e = l.first_message; e; e = img.d(e)) {
            if (++k > lim || !img.has(e, OLD_MSGENTRY_SIZE)) throw Damaged{};
        }
        if (!members) return;
        k = 0;
        lim = img.max_chain(OLD_MEMBER_SIZE);
        for (uint32_t e = l.first_member; e; e = img.d(e)) {
            if (++k > lim || !img.has(e, OLD_MEMBER_SIZE)) throw Damaged{};
            img.text(img.d(e + 16), img.w(e + 14));
        }
    };
    if (m.d(oldhdr::INBOX)) walk_list(m, m.d(oldhdr::INBOX), false);
    n = 0;
    limit = m.max_chain(OldList::SIZE);
    // Only these lists have their members walked; for the inbox and the folders just the name and
    // the message chain are checked.
    for (uint32_t r = m.d(oldhdr::LISTS); r; r = m.d(r)) {
        if (++n > limit) throw Damaged{};
        walk_list(m, r, true);
    }
    const Image& f = mb.fold;
    n = 0;
    limit = f.max_chain(OldList::SIZE);
    for (uint32_t r = f.d(oldhdr::FOLDERS); r; r = f.d(r)) {
        if (++n > limit || r < 128) throw Damaged{};
        walk_list(f, r, false);
    }
}

}  // namespace mbx
