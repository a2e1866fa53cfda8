/*
 * Lays out a mailbox in memory and writes it as MBOXDATA and FOLDDATA, with message files written
 * separately. Each paged file is an Img, a growing byte image whose first dword holds the end of
 * its used space. Records are allocated in it and linked by file offset, and the image is stamped
 * and scrambled page by page when saved. Directory entries must go in before the lists, because
 * the lists copy member names from the table collected along the way. Message files bypass Img:
 * their bytes are joined in one vector and written as they are.
 */
#include "mbox_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "pagefile.h"
#include "podb/le.h"

namespace mboxb {

namespace {


// An image of one paged file with the library's allocation rule.
struct Img {
    // The first 1024 bytes are the header, so the first record lands at offset 1024. Records are
    // referred to by offset and not by pointer, because alloc may resize b and move its storage.
    std::vector<uint8_t> b = std::vector<uint8_t>(1024, 0);
    Img() { le::put32(b.data(), 1024); }
    uint32_t end() { return le::get32(b.data()); }
    void grow(uint32_t to) {
        if (b.size() < to) b.resize((to + 511) / 512 * 512, 0);
    }
    uint32_t alloc(uint32_t size) {
        size = (size + 1) & ~1u;
        uint32_t e = end();
        // A record may neither cross a 512-byte page nor end exactly on its edge; otherwise it
        // starts on a later page. With the end at 1500, 36 bytes would reach 1536, and 1536 % 512
        // = 0 is below 36, so the record goes to 1536.
        if ((e + size) % 512 < size) e = (e + size) / 512 * 512;
        le::put32(b.data(), e + size);
        grow(e + size);
        return e;
    }
    // Stores the bytes without a length or terminator, so the caller keeps the length beside the
    // offset. An empty string takes no space and gets the current end as its offset.
    uint32_t str(const std::string& s) {
        uint32_t at = alloc(static_cast<uint32_t>(s.size()));
        std::memcpy(b.data() + at, s.data(), s.size());
        return at;
    }
    uint32_t d(uint32_t off) { return le::get32(b.data() + off); }
    void p32(uint32_t off, uint32_t v) { le::put32(b.data() + off, v); }
    void p16(uint32_t off, uint32_t v) { le::put16(b.data() + off, v); }
    // Finds slot n, counted from 1, in a chain of blocks that hold a next link at +0 and 16 slots
    // of s bytes from +4. Blocks not there yet are allocated on the way. With n = 20 and s = 4 the
    // second block is used and the result is its offset + 4 + 3 * 4.
    uint32_t level_slot(uint32_t field, unsigned s, uint32_t n) {
        for (;;) {
            uint32_t blk = d(field);
            if (!blk) {
                blk = alloc(4 + 16 * s);
                p32(field, blk);
            }
            if (n <= 16) return blk + 4 + (n - 1) * s;
            field = blk;
            n -= 16;
        }
    }
    // Two levels: a chain of 4-byte slots, each heading a leaf of 16 slots. Number 20 uses pointer
    // slot 19 / 16 + 1 = 2 and leaf slot 19 % 16 + 1 = 4. n must be at least 1, as n - 1 is
    // unsigned.
    uint32_t index_slot(uint32_t field, unsigned s, uint32_t n) {
        uint32_t ps = level_slot(field, 4, (n - 1) / 16 + 1);
        return level_slot(ps, s, (n - 1) % 16 + 1);
    }
    void save(const std::string& path) {
        std::vector<uint8_t> out(b.begin(), b.begin() + (end() + 511) / 512 * 512);
        for (size_t off = 0; off < out.size(); off += 512) {
            // The stamp is put in before scrambling, so a reader has to unscramble a page before
            // it can check it.
            mbx::page_stamp(out.data() + off);
            mbx::page_scramble(out.data() + off, out.data() + off, 512);
        }
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!f) throw std::runtime_error("cannot write " + path);
    }
};

// The stored name form: last name, zero byte, then first name and zero byte if there is one.
// "Owner", "Olga" gives 6 + 5 = 11 bytes.
std::string record(const Entry& e) {
    std::string r = e.last;
    r.push_back('\0');
    if (!e.first.empty()) {
        r += e.first;
        r.push_back('\0');
    }
    return r;
}

std::string natural(const Entry& e) { return e.first.empty() ? e.last : e.first + " " + e.last; }

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Writes a folder or list record and its message list and members.
uint32_t write_list(Img& img, const Folder& f, const std::vector<std::pair<uint32_t, std::string>>& names) {
    uint32_t r = img.alloc(22);
    std::string n = f.name;
    n.push_back('\0');
    img.p16(r + 4, static_cast<uint32_t>(n.size()));
    img.p32(r + 6, img.str(n));
    img.p16(r + 16, static_cast<uint32_t>(f.messages.size()));
    // link is the offset of the field that takes the next record's offset: first the head field in
    // the list record, then +0 of the record just written.
    uint32_t link = r + 18;
    for (const MsgRef& m : f.messages) {
        uint32_t e = img.alloc(10);
        img.p32(e + 4, m.number);
        img.p16(e + 8, m.flags);
        img.p32(link, e);
        link = e;
    }
    img.p16(r + 10, static_cast<uint32_t>(f.members.size()));
    link = r + 12;
    // The first member's back link names the head field at r + 12, not the list record itself;
    // later ones name the member before.
    uint32_t prev = r + 12;
    for (uint32_t u : f.members) {
        uint32_t m = img.alloc(20);
        img.p32(m + 4, u);
        img.p32(m + 10, prev);
        // Each member carries its own copy of the name record. A number not found in names keeps
        // length and offset 0 from the zeroed image.
        for (auto& [num, rec] : names)
            if (num == u) {
                img.p16(m + 14, static_cast<uint32_t>(rec.size()));
                img.p32(m + 16, img.str(rec));
            }
        img.p32(link, m);
        link = prev = m;
    }
    return r;
}

}  // namespace

void write_mailbox(const std::string& dir, const Mailbox& mb) {
    Img m, f;
    std::vector<Entry> sorted = mb.entries;
    // The directory chain follows the name records with a-z folded to capitals; equal names keep
    // the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry& a, const Entry& b) { return upper(record(a)) < upper(record(b)); });
    m.p16(78, mb.buckets);
    std::vector<std::pair<uint32_t, std::string>> names;
    uint32_t link = 10;
    for (const Entry& e : sorted) {
        uint32_t at = m.alloc(36);
        std::string rec = record(e);
        names.emplace_back(e.user, rec);
        m.p16(at + 4, static_cast<uint32_t>(rec.size()));
        m.p32(at + 6, m.str(rec));
        m.p32(at + 10, e.user);
        if (!e.address.empty()) {
            m.p16(at + 14, static_cast<uint32_t>(e.address.size()));
            m.p32(at + 16, m.str(e.address));
        }
        m.p32(at + 20, e.po_user);
        if (!e.comment.empty()) {
            m.p16(at + 24, static_cast<uint32_t>(e.comment.size()));
            m.p32(at + 26, m.str(e.comment));
        }
        m.p16(at + 30, e.flags);
        m.p32(link, at);
        link = at;
        // The user number is the index position, so it must be 1 or more. If two entries share a
        // number, the later one in sorted order takes the slot.
        m.p32(m.index_slot(14, 4, e.user), at);
        std::string nat = natural(e);
        uint16_t hash = mbx::name_hash(reinterpret_cast<const uint8_t*>(nat.data()), nat.size());
        // The bucket comes from the hash of "first last", not of the stored record. With 4
        // buckets, hash 10 goes to bucket 10 % 4 + 1 = 3; buckets must not be 0.
        uint32_t head = m.index_slot(80, 8, hash % mb.buckets + 1);
        uint32_t count = m.d(head + 4) + 1;
        m.p32(head + 4, count);
        // The 8-byte bucket head starts with the root of its own index, so its offset can serve as
        // the field; the count at +4 gives the next free slot.
        uint32_t slot = m.index_slot(head, 6, count);
        m.p16(slot, hash);
        m.p32(slot + 2, at);
    }
    m.p16(38, static_cast<uint32_t>(mb.password.size()));
    m.p32(40, m.str(mb.password));
    if (mb.has_comm) {
        uint32_t c = m.alloc(8);
        std::memcpy(m.b.data() + c, mb.comm, 8);
        m.p32(48, c);
    }
    m.p32(88, mb.owner);
    m.p16(92, mb.version);
    m.p32(18, write_list(m, mb.inbox, names));
    link = 24;
    for (const Folder& l : mb.lists) {
        uint32_t r = write_list(m, l, names);
        m.p32(link, r);
        link = r;
    }
    f.p16(92, mb.version);
    f.p16(28, 7);
    link = 30;
    for (const Folder& fo : mb.folders) {
        // Folders get an empty name table, so members given in a folder would be stored without
        // names.
        uint32_t r = write_list(f, fo, {});
        f.p32(link, r);
        link = r;
    }
    m.save(dir + "MBOXDATA");
    f.save(dir + "FOLDDATA");
}

std::vector<uint8_t> message_bytes(const std::string& body, char type, const std::vector<std::string>& items,
                                   const std::string& trailer) {
    std::vector<uint8_t> head(32, 0), it;
    for (const std::string& s : items) {
        it.push_back(1);
        it.push_back(static_cast<uint8_t>(s.size()));
        it.insert(it.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> tr;
    if (!trailer.empty()) {
        tr.push_back(2);
        tr.push_back(static_cast<uint8_t>(trailer.size()));
        tr.insert(tr.end(), trailer.begin(), trailer.end());
    }
    // For item "subject", body "hello" and trailer "tr" the head length is 32 + 9 = 41, the
    // trailer starts at 46 and the total is 50. Without a trailer, its offset equals the total.
    uint32_t head_len = static_cast<uint32_t>(32 + it.size());
    uint32_t trailer_at = head_len + static_cast<uint32_t>(body.size());
    le::put32(head.data(), trailer_at + static_cast<uint32_t>(tr.size()));
    le::put32(head.data() + 4, trailer_at);
    le::put16(head.data() + 8, head_len);
    le::put16(head.data() + 10, static_cast<uint8_t>(type));
    le::put16(head.data() + 12, 1);
    std::vector<uint8_t> out = head;
    out.insert(out.end(), it.begin(), it.end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tr.begin(), tr.end());
    return out;
}

namespace {
void save_raw(const std::string& dir, uint32_t number, const std::vector<uint8_t>& bytes) {
    char name[16];
    std::snprintf(name, sizeof name, "MSG%05u", number);
    std::ofstream f(dir + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

void write_message(const std::string& dir, uint32_t number, const std::string& body, char type,
                   const std::vector<std::string>& items, const std::string& trailer) {
    save_raw(dir, number, message_bytes(body, type, items, trailer));
}

void write_unreadable(const std::string& dir, uint32_t number) {
    std::vector<uint8_t> b = message_bytes("lost", 'M', {}, "");
    // One less than the fixed 32-byte head; the total and the trailer offset still fit the file.
    le::put16(b.data() + 8, 31);
    save_raw(dir, number, b);
}

Mailbox sample() {
    Mailbox mb;
    mb.owner = 5;
    mb.entries = {
        {"Owner", "Olga", 5, 0, "", 0, "the owner"},
        {"Local", "Lars", 6, 0, "", 0, ""},                 // a second local user: not stored
        {"Remote", "Rita", 7, 0x1, "RITA@FAR", 0, "rita's comment"},
        {"Branch", "", 9, 0x3, "", 0, "post office"},       // post office
        {"Clerk", "Carl", 10, 0x1, "", 9, ""},              // at the post office
        {"Agent", "Anna", 11, 0x1, "A-77", 9, ""},          // post office and address
        {"Alias", "Al", 12, 0x41, "", 0, ""},               // alias
    };
    // Only references are set up here; files for messages 1 to 6 have to be made with
    // write_message or write_unreadable.
    mb.inbox.messages = {{1, 0}, {2, 1}};
    mb.folders = {{"Work", {{3, 0}, {4, 0}, {5, 0}}, {}}, {"Archive", {{6, 1}}, {}}};
    mb.lists = {{"Team", {}, {7, 10, 5}}};
    return mb;
}

}  // namespace mboxb
