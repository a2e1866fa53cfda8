/*
 * Reads a finished post office back into plain structures for the tests and checks its links on
 * the way. read_post_office walks the directory entries in ZUNTDATA, then opens the owner's user
 * file and reads the inbox, folders and lists through read_list, which fetches each message text
 * from MLANDATA with body_of. Failed checks do not stop the walk: they are noted in one shared
 * problem string, where a later one replaces an earlier one.
 */
#include "po_reader.h"

#include <vector>

#include "pagefile.h"
#include "podb/crypt.h"
#include "podb/msgfmt.h"
#include "store.h"

namespace mbxtest {

namespace {

using namespace mbx;

std::string text(PageFile& f, uint32_t ptr, uint32_t len) {
    std::string s(len, '\0');
    if (len && !f.read(ptr, s.data(), len)) return "<bad>";
    return s;
}

// Goes from message number to index slot to store offset, then compares the message head with the
// id held in the reference.
std::string body_of(PageFile& z, uint16_t store, uint32_t number, uint32_t id, std::string& problem) {
    uint32_t slot = z.index_lookup(podb::hdr::MSG_INDEX, 4, number);
    if (!slot) {
        problem = "message index";
        return {};
    }
    uint32_t off = z.get32(slot);
    std::vector<uint8_t> m(8192);
    uint32_t got = podb::msg_read(store, off, m.data(), static_cast<uint32_t>(m.size()));
    if (got < 32) {
        problem = "message unreadable";
        return {};
    }
    const uint8_t* head = m.data();
    if (le::get32(head + 14) != id || le::get16(head + 12) != 1 || le::get16(head + 10) != 'M') problem = "message head";
    uint32_t head_len = le::get16(head + 8), tat = le::get32(head + 4);
    // The body lies between the head length and the total length: 32 and 51 give 19 bytes.
    return std::string(reinterpret_cast<const char*>(m.data()) + head_len, tat - head_len);
}

NewList read_list(PageFile& u, PageFile& z, uint16_t store, uint32_t r, std::string& problem) {
    NewList l;
    l.name = text(u, u.get32(r + 6), u.get16(r + 4));
    while (!l.name.empty() && l.name.back() == '\0') l.name.pop_back();
    // The first record points back at the head field r + 18 itself, not at 0, so prev starts
    // there. The count limit ends a chain that loops.
    uint32_t prev = r + 18, count = 0;
    for (uint32_t ref = u.get32(r + 18); ref && count < 100000; ref = u.get32(ref), ++count) {
        if (u.get32(ref + 14) != prev) problem = "reference previous";
        prev = ref;
        l.bodies.push_back(body_of(z, store, u.get32(ref + 4), u.get32(ref + 10), problem));
    }
    if (u.get16(r + 16) != l.bodies.size()) problem = "list message count";
    prev = r + 12;
    count = 0;
    for (uint32_t m = u.get32(r + 12); m && count < 100000; m = u.get32(m), ++count) {
        if (u.get32(m + 10) != prev) problem = "member previous";
        prev = m;
        l.members.push_back(text(u, u.get32(m + 16), u.get16(m + 14)));
    }
    if (u.get16(r + 10) != l.members.size()) problem = "member count";
    return l;
}

}  // namespace

NewPostOffice read_post_office(const std::string& dir) {
    NewPostOffice po;
    PageFile z;
    if (z.open(dir + "ZUNTDATA", PageFile::OpenOnly) != 1) {
        po.problem = "no ZUNTDATA";
        return po;
    }
    uint16_t store = file_open(dir + "MLANDATA", 0x40);
    podb::crypt_msg_attach(store, 0);
    // As in the lists, the first entry's back pointer is the offset of the head field.
    uint32_t prev = podb::hdr::DIR_FIRST, n = 0;
    std::string last;
    for (uint32_t e = z.get32(podb::hdr::DIR_FIRST); e && n < 1000000; e = z.get32(e), ++n) {
        NewEntry ne;
        ne.name = text(z, z.get32(e + 6), z.get16(e + 4));
        ne.number = z.get32(e + 10);
        ne.flags = z.get16(e + 28);
        uint32_t a = z.get32(e + 30);
        ne.address_po = 0;
        if (a) {
            ne.address = text(z, z.get32(a + 2), z.get16(a));
            while (!ne.address.empty() && ne.address.back() == '\0') ne.address.pop_back();
            ne.address_po = z.get32(a + 6);
        }
        ne.comment = text(z, z.get32(e + 24), z.get16(e + 22));
        while (!ne.comment.empty() && ne.comment.back() == '\0') ne.comment.pop_back();
        if (z.get32(e + 34) != prev) po.problem = "entry previous";
        if (!last.empty() && str_compare_nocase(ne.name, last) == 1) po.problem = "entry order";
        // Each number must lead back to its own entry and have its bit set, so two entries sharing
        // a number are reported.
        uint32_t slot = z.index_lookup(podb::hdr::USER_INDEX, 4, ne.number);
        if (!slot || z.get32(slot) != e) po.problem = "number index";
        if (!z.bit_test(podb::hdr::USER_BITMAP, ne.number)) po.problem = "user bitmap";
        last = ne.name;
        prev = e;
        po.entries.push_back(ne);
    }
    uint32_t ext = z.get32(podb::hdr::EXTENSION);
    // An empty directory has tail 0, while prev would still hold the head field's offset.
    if (z.get32(ext) != (prev == podb::hdr::DIR_FIRST ? 0 : prev)) po.problem = "list tail";
    if (z.get16(podb::hdr::DIR_COUNT) != po.entries.size()) po.problem = "entry count";
    po.owner = z.get32(podb::hdr::OWNER_USER);
    PageFile u;
    if (u.open(dir + "USR" + user_file_stem(po.owner), PageFile::OpenOnly, static_cast<int32_t>(po.owner)) != 1) {
        // A problem found in the directory is kept, since it may explain why the user file is
        // absent.
        if (po.problem.empty()) po.problem = "no owner user file";
        file_close(store);
        return po;
    }
    po.inbox = read_list(u, z, store, u.get32(podb::hdr::CHAIN1), po.problem);
    for (uint32_t r = u.get32(podb::hdr::CHAIN3); r; r = u.get32(r)) po.folders.push_back(read_list(u, z, store, r, po.problem));
    for (uint32_t r = u.get32(podb::hdr::CHAIN2); r; r = u.get32(r)) po.lists.push_back(read_list(u, z, store, r, po.problem));
    u.close();
    file_close(store);
    return po;
}

}  // namespace mbxtest
