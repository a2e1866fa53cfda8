/*
 * Merges the two old mailbox images and the separate message files into one export archive, and
 * reads such an archive back. archive_export drives the writing: archive_write joins the images in
 * memory, moves the folder offsets, appends a record for each message it can read and writes the
 * pages last. ArchiveReader goes the other way: open() must succeed first, since it finds where
 * the records begin, and read_record() then unscrambles the record at a given offset. Both
 * directions share the head and item checks, so the record layout has to stay the same on both
 * sides.
 */
#include "archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "pagefile.h"
#include "podb/sys.h"

namespace mbx {

namespace {

constexpr uint32_t MAX_HEAD = 4096;
// A message up to this size moves in one read or write; a larger one part by part, so that
// it is never held twice.
constexpr uint32_t ONE_TRANSFER = 64 * 1024;

// Rounds up to whole pages: 0 stays 0, PAGE stays PAGE, PAGE + 1 becomes 2 * PAGE.
uint32_t round_page(uint32_t v) { return (v + PAGE - 1) / PAGE * PAGE; }

// Writes one message record: head, items and trailer scrambled, the body as it stands.
bool record_write(uint16_t fd, uint32_t at, const Message& m) {
    // Works on copies, so the caller's message stays plain. The head is scrambled as a unit of its
    // own because read_record must decode those 32 bytes before it knows any other length.
    std::vector<uint8_t> head(m.head.begin(), m.head.begin() + 32);
    page_scramble(head.data(), head.data(), 32);
    std::vector<uint8_t> items(m.head.begin() + 32, m.head.end());
    part_scramble(items.data(), items.size(), true);
    std::vector<uint8_t> trailer = m.trailer;
    part_scramble(trailer.data(), trailer.size(), true);
    uint32_t hl = static_cast<uint32_t>(m.head.size()), bl = static_cast<uint32_t>(m.body.size());
    if (m.total() <= ONE_TRANSFER) {
        std::vector<uint8_t> all;
        all.reserve(m.total());
        all.insert(all.end(), head.begin(), head.end());
        all.insert(all.end(), items.begin(), items.end());
        all.insert(all.end(), m.body.begin(), m.body.end());
        all.insert(all.end(), trailer.begin(), trailer.end());
        return write_at(fd, at, all.data(), all.size());
    }
    // With a head length of 100 and a body of 70000 bytes, the items go to at + 32, the body to at
    // + 100 and the trailer to at + 70100. The first failed write ends the chain.
    return write_at(fd, at, head.data(), 32) && write_at(fd, at + 32, items.data(), items.size()) &&
           write_at(fd, at + hl, m.body.data(), bl) && write_at(fd, at + hl + bl, trailer.data(), trailer.size());
}

// Fields of the archive header copied from MBOXDATA's header: archive offset, MBOXDATA
// offset, width in bytes.
struct HeaderCopy {
    uint8_t to, from, width;
};
// Offsets up to 34 are the same on both sides; from 60 on the fields move, so MBOXDATA's 38 lands
// at 60. Archive offsets 0, 28, 30, 54 and 56 are filled by archive_write itself, and the message
// count once the records are written.
constexpr HeaderCopy kFromMbox[] = {
    {4, 4, 4},    {8, 8, 2},     {10, 10, 4},   {14, 14, 4},   {18, 18, 4},  {22, 22, 2},
    {24, 24, 4},  {34, 34, 4},   {60, 38, 2},   {62, 40, 4},   {66, 44, 4},  {70, 48, 4},
    {104, 62, 2}, {106, 64, 2},  {108, 74, 4},  {112, 78, 2},  {114, 80, 4}, {118, 92, 2},
};

// One folder or the inbox: the archive offsets of its non-empty message list entries.
struct Slot {
    uint32_t entry;   // archive offset of the message list entry
    uint32_t number;  // message number
};

// Walks a message list (archive offsets) and collects its slots.
void collect(const Image& img, uint32_t first, std::vector<Slot>& out) {
    // The limit turns a list that links back to itself into Damaged instead of an endless loop.
    uint32_t limit = img.max_chain(OLD_MSGENTRY_SIZE), n = 0;
    for (uint32_t e = first; e; e = img.d(e)) {
        if (++n > limit || !img.has(e, OLD_MSGENTRY_SIZE)) throw Damaged{};
        // An entry is the link to the next one at 0 and the message number at 4. Number 0 marks an
        // empty entry, which gets no record.
        uint32_t number = img.d(e + 4);
        if (number) out.push_back({e, number});
    }
}

}  // namespace

// The head holds the total length at 0, the trailing items' offset at 4, the head length at 8, the
// type at 10 and the use count at 12. Head length 100, trailer offset 5100 and total 5120 mean a
// body of 5000 bytes and 20 bytes of trailing items.
bool msg_head_ok(const uint8_t* head, bool strict, uint32_t& head_len, uint32_t& trailer_at, uint32_t& trailer_len) {
    uint32_t total = le::get32(head), at = le::get32(head + 4);
    head_len = le::get16(head + 8);
    uint16_t type = le::get16(head + 10);
    int16_t uses = static_cast<int16_t>(le::get16(head + 12));
    if (strict && (uses < 1 || (type != 'M' && type != 'F'))) return false;
    if (head_len < 32 || head_len > MAX_HEAD) return false;
    // Callers subtract these values to size their buffers, so the order head_len <= at <= total
    // must hold or the unsigned results would wrap.
    if (at < head_len || total < at) return false;
    trailer_at = at;
    trailer_len = total - at;
    return trailer_len <= MAX_HEAD - head_len;
}

// An item is two bytes, the second being its data length (below 128), and then the data: a length
// of 3 takes 5 bytes. Joining both parts first lets an item run from the head into the trailer. No
// items at all is valid. head_items must hold at least the 32-byte head.
bool msg_items_ok(const std::vector<uint8_t>& head_items, const std::vector<uint8_t>& trailer) {
    std::vector<uint8_t> all(head_items.begin() + 32, head_items.end());
    all.insert(all.end(), trailer.begin(), trailer.end());
    size_t i = 0;
    while (i < all.size()) {
        if (i + 2 > all.size()) return false;
        uint8_t len = all[i + 1];
        if (len >= 128) return false;
        i += 2 + len;
    }
    return i == all.size();
}

bool msg_file_read(const std::string& prefix, uint32_t number, Message& out) {
    // The name has room for five digits: 7 gives MSG00007.
    if (number > 99999) return false;
    char name[16];
    std::snprintf(name, sizeof name, "MSG%05u", static_cast<unsigned>(number));
    uint16_t fd = file_open(prefix + name, 0x42);  // read/write, deny none
    if (!fd) return false;
    bool ok = false;
    // Runs once; each break leads to the file_close below, so no failure leaves the file open.
    do {
        uint32_t size = file_size(fd);
        if (size < 32) break;
        // A small file is read whole at once; the head then comes from what was read.
        std::vector<uint8_t> all;
        if (size <= ONE_TRANSFER) {
            all.resize(size);
            if (!read_at(fd, 0, all.data(), size)) break;
        }
        uint8_t head[32];
        // Here an empty buffer means the file is over ONE_TRANSFER, as sizes below 32 have already
        // been refused.
        if (!all.empty())
            std::memcpy(head, all.data(), 32);
        else if (!read_at(fd, 0, head, 32))
            break;
        uint32_t head_len, trailer_at, trailer_len;
        if (!msg_head_ok(head, true, head_len, trailer_at, trailer_len)) break;
        // The file may be longer than its record; bytes past the trailer are ignored.
        if (static_cast<uint64_t>(trailer_at) + trailer_len > size) break;
        if (!all.empty()) {
            out.head.assign(all.begin(), all.begin() + head_len);
            out.body.assign(all.begin() + head_len, all.begin() + trailer_at);
            out.trailer.assign(all.begin() + trailer_at, all.begin() + trailer_at + trailer_len);
            ok = msg_items_ok(out.head, out.trailer);
            break;
        }
        // On a failure from here on, `out` is left partly filled, so callers must go by the return
        // value.
        out.head.resize(head_len);
        out.body.resize(trailer_at - head_len);
        out.trailer.resize(trailer_len);
        std::memcpy(out.head.data(), head, 32);
        if (!read_at(fd, 32, out.head.data() + 32, head_len - 32)) break;
        if (!read_at(fd, head_len, out.body.data(), out.body.size())) break;
        if (!read_at(fd, trailer_at, out.trailer.data(), trailer_len)) break;
        ok = msg_items_ok(out.head, out.trailer);
    } while (false);
    file_close(fd);
    return ok;
}

// Also returns 5 when the mailbox images turn out to be damaged. The space for the pages, M + F
// bytes, is skipped at first and filled after the records, because an unreadable message still
// changes the image.
int archive_write(const OldMailbox& mb, const std::string& path, uint32_t& exported, uint32_t& unreadable) {
    exported = unreadable = 0;
    uint16_t fd = file_create(path);
    if (!fd) return 4;
    int result = 0;
    try {
        const Image& mbox = mb.mbox;
        const Image& fold = mb.fold;
        uint32_t mbox_end = mbox.d(oldhdr::END), fold_end = fold.d(oldhdr::END);
        uint32_t M = round_page(mbox_end);
        uint32_t F = round_page(fold_end);
        // Each part takes at least one page, so there is room for the archive header even if
        // MBOXDATA's end is 0.
        if (M < PAGE) M = PAGE;
        if (F < PAGE) F = PAGE;
        Image img;
        img.bytes.assign(static_cast<size_t>(M) + F, 0);
        // An image shorter than its part leaves zeros behind it; a longer one is cut at the part's
        // end.
        std::memcpy(img.bytes.data(), mbox.bytes.data(), std::min<size_t>(M, mbox.bytes.size()));
        std::memcpy(img.bytes.data() + M, fold.bytes.data(), std::min<size_t>(F, fold.bytes.size()));

        // The archive header over the first 128 bytes.
        uint8_t h[128] = {};
        const OldEntry owner = OldEntry::decode(mbox, mb.owner_entry);
        // open() rounds this end up to a page to find the first record: a fold_end of PAGE + 10
        // leads to M + 2 * PAGE.
        le::put32(h + 0, M + fold_end);
        for (const HeaderCopy& c : kFromMbox) {
            if (c.width == 2)
                le::put16(h + c.to, mbox.w(c.from));
            else
                le::put32(h + c.to, mbox.d(c.from));
        }
        le::put16(h + 28, fold.w(28));
        // Zero means no folders and must stay zero; M added to it would look like a real offset.
        le::put32(h + 30, fold.d(30) ? fold.d(30) + M : 0);
        le::put16(h + 54, owner.name_len);
        // Needs no M added: MBOXDATA's part starts at archive offset 0, so its own offsets stay
        // valid.
        le::put32(h + 56, owner.name_ptr);
        std::memcpy(img.bytes.data(), h, 128);

        // Relocate the folder chain of the FOLDDATA part.
        uint32_t limit = fold.max_chain(OldList::SIZE), n = 0;
        // Follows the links in the untouched FOLDDATA image and writes the moved ones to `img`, so
        // the walk never meets an offset that has already been shifted. A folder at 200 ends up at
        // M + 200.
        for (uint32_t r = fold.d(oldhdr::FOLDERS); r; r = fold.d(r)) {
            if (++n > limit || r < 128) throw Damaged{};
            OldList l = OldList::decode(fold, r);
            uint32_t at = M + r;
            if (l.next) img.put32(at + 0, l.next + M);
            img.put32(at + 6, l.name_ptr + M);
            img.put32(at + 12, 0);
            if (l.first_message) img.put32(at + 18, l.first_message + M);
            uint32_t elimit = fold.max_chain(OLD_MSGENTRY_SIZE), en = 0;
            for (uint32_t e = l.first_message; e; e = fold.d(e)) {
                if (++en > elimit || !fold.has(e, OLD_MSGENTRY_SIZE)) throw Damaged{};
                uint32_t next = fold.d(e);
                // The link alone moves; the message number at offset 4 is no file offset and
                // stays.
                if (next) img.put32(M + e, next + M);
            }
        }

        // Records in order: the inbox, then every folder of the chain.
        std::vector<Slot> slots;
        // From here on all offsets are archive offsets, so lists are read from `img`, after the
        // relocation. The order in which slots are collected is the order of the records.
        uint32_t inbox = img.d(archdr::INBOX);
        uint32_t sum = 0;
        if (inbox) {
            OldList l = OldList::decode(img, inbox);
            sum += l.messages;
            collect(img, l.first_message, slots);
        }
        n = 0;
        for (uint32_t r = img.d(archdr::FOLDERS); r; r = img.d(r)) {
            if (++n > limit) throw Damaged{};
            OldList l = OldList::decode(img, r);
            sum += l.messages;
            collect(img, l.first_message, slots);
        }
        (void)sum;

        uint32_t remaining = static_cast<uint32_t>(slots.size());
        uint32_t at = M + F;
        for (const Slot& s : slots) {
            // Asked between messages, so Esc never cuts a record in half. The pages are then not
            // written.
            if (con_escape_pressed()) {
                result = -2;
                break;
            }
            con_erase_line();
            // Counts the current message too: three slots show 3, 2, 1. No line end follows, which
            // lets con_erase_line clear the text on the next round.
            con_print("%d more message(s).  Exporting message...", remaining--);
            Message m;
            if (!msg_file_read(mb.msg_prefix, s.number, m)) {
                // Blanks the last two dots of the progress text. The line end makes this line stay
                // on screen.
                con_print("\b\b  %s", "Message cannot be read.\n");
                ++unreadable;
                img.put32(s.entry + 4, 0);  // keeps the import's walk in step
                // `at` has not moved, so the next record follows the previous one without a gap.
                // If the middle one of messages 7, 8 and 9 fails, 9 is stored right after 7.
                continue;
            }
            if (!record_write(fd, at, m)) {
                result = 4;
                break;
            }
            at += m.total();
            ++exported;
        }
        // The message count is that of the records actually written.
        img.put32(archdr::MESSAGES, exported);

        if (result == 0) {
            for (uint32_t off = 0; off < img.size(); off += PAGE) {
                uint8_t page[PAGE];
                // Stamped first, then scrambled; open() undoes this in reverse order.
                std::memcpy(page, img.bytes.data() + off, PAGE);
                page_stamp(page);
                page_scramble(page, page, PAGE);
                if (!write_at(fd, off, page, PAGE)) {
                    result = 4;
                    break;
                }
            }
        }
    } catch (const Damaged&) {
        result = 5;
    }
    // A failed close counts as a disk error, but does not replace an earlier result such as Esc or
    // damage.
    if (podb::db_file_close(fd) != 1 && result == 0) result = 4;
    return result;
}

int archive_export(const OldMailbox& mb, const std::string& path) {
    if (podb::sys_file_size_probe(path.c_str()) != 0) file_delete(path);
    created_note(path);
    // Creating the file here separates a bad path from a later disk error, as archive_write
    // returns 4 for both. It creates the file again itself.
    uint16_t probe = file_create(path);
    if (!probe) {
        created_forget(path);
        con_print("Export file %s cannot be created.\n", path.c_str());
        return 1;
    }
    file_close(probe);
    con_print("Exporting mailbox to file %s\n", path.c_str());
    uint32_t exported = 0, unreadable = 0;
    int r = archive_write(mb, path, exported, unreadable);
    con_erase_line();
    if (r == 5) {
        con_print("Mailbox cannot be accessed.\n");
        return 1;
    }
    if (r == 4) con_print("Export file disk error.\n");
    con_print("%d message(s) exported.\n\n", exported);
    if (unreadable) con_print("%d message(s) cannot be read.\n", unreadable);
    // Unreadable messages are reported but do not make the export a failure.
    return r == -2 ? 2 : r == 4 ? 1 : 0;
}

// ---- Reading

ArchiveReader::~ArchiveReader() { close(); }

void ArchiveReader::close() {
    file_close(fd_);
    fd_ = 0;
    // Without this, fetch could serve bytes of the previous archive after a new open().
    window_.clear();
}

bool ArchiveReader::fetch(uint32_t offset, void* out, size_t n) {
    constexpr size_t kWindow = 0x8000;  // one DOS read
    if (offset < window_at_ || offset + uint64_t{n} > window_at_ + window_.size()) {
        // Large requests bypass the window. An offset at or past the end must too, since
        // file_size_ - offset below would wrap or give an empty window.
        if (n > kWindow / 2 || offset >= file_size_) return read_at(fd_, offset, out, n);
        window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, file_size_ - offset)));
        window_at_ = offset;
        // The window may reach into a bad spot beyond the bytes asked for, so the exact range is
        // tried by itself.
        if (!read_at(fd_, offset, window_.data(), window_.size())) {
            window_.clear();
            return read_at(fd_, offset, out, n);
        }
        // The window was cut short by the end of the file.
        if (offset + uint64_t{n} > window_at_ + window_.size()) return read_at(fd_, offset, out, n);
    }
    std::memcpy(out, window_.data() + (offset - window_at_), n);
    return true;
}

bool ArchiveReader::open(const std::string& path, bool& missing) {
    close();
    missing = false;
    fd_ = file_open(path, 0x40);
    if (!fd_) {
        missing = true;
        return false;
    }
    file_size_ = file_size(fd_);
    uint8_t first[PAGE];
    if (file_size_ < PAGE || !read_at(fd_, 0, first, PAGE)) return false;
    page_unscramble(first, first, PAGE);
    if (!page_check(first) || le::get16(first + 60) >= 65 || le::get16(first + 96) >= 65) return false;
    uint32_t data_end = le::get32(first);
    // The upper bound keeps round_page from wrapping around.
    if (data_end < PAGE || data_end > 0x7FFFFFFF) return false;
    first_record_ = round_page(data_end);
    // Equality is allowed: an archive without records ends right after its pages.
    if (first_record_ > file_size_) return false;
    if (load_paged(path, img_, false, first_record_) != LoadResult::Ok) return false;
    return true;
}

bool ArchiveReader::read_record(uint32_t offset, Message& out) {
    uint8_t head[32];
    if (offset < first_record_ || offset + 32ull > file_size_ || !fetch(offset, head, 32)) return false;
    page_unscramble(head, head, 32);
    uint32_t head_len, trailer_at, trailer_len;
    // Not strict: use count and type are not checked on this side.
    if (!msg_head_ok(head, false, head_len, trailer_at, trailer_len)) return false;
    if (static_cast<uint64_t>(offset) + trailer_at + trailer_len > file_size_) return false;
    out.head.assign(head, head + 32);
    out.head.resize(head_len);
    if (static_cast<uint64_t>(trailer_at) + trailer_len <= ONE_TRANSFER) {
        // A small record: the rest of it in one read.
        std::vector<uint8_t> rest(trailer_at + trailer_len - 32);
        if (!fetch(offset + 32, rest.data(), rest.size())) return false;
        // `rest` starts 32 bytes into the record, so each offset drops by 32. For head length 100,
        // trailer offset 5100 and 20 trailing bytes, items are 0 to 67, the body 68 to 5067 and
        // the trailer 5068 to 5087.
        std::memcpy(out.head.data() + 32, rest.data(), head_len - 32);
        out.body.assign(rest.begin() + (head_len - 32), rest.begin() + (trailer_at - 32));
        out.trailer.assign(rest.begin() + (trailer_at - 32), rest.end());
        part_scramble(out.head.data() + 32, head_len - 32, false);
        part_scramble(out.trailer.data(), trailer_len, false);
        return msg_items_ok(out.head, out.trailer);
    }
    out.body.resize(trailer_at - head_len);
    out.trailer.resize(trailer_len);
    if (!fetch(offset + 32, out.head.data() + 32, head_len - 32)) return false;
    part_scramble(out.head.data() + 32, head_len - 32, false);
    // Head and trailer take at most 4096 bytes together, so this body exceeds fetch's window limit
    // and is read straight into place.
    if (!fetch(offset + head_len, out.body.data(), out.body.size())) return false;
    if (!fetch(offset + trailer_at, out.trailer.data(), trailer_len)) return false;
    part_scramble(out.trailer.data(), trailer_len, false);
    return msg_items_ok(out.head, out.trailer);
}

}  // namespace mbx
