/*
 * Translates message heads, references, free-space and board entries to and from their stored
 * bytes, and reads and writes whole messages. msg_store_open keeps one handle in g_store, which
 * msg_head_check needs; msg_write and msg_read take a handle from their caller. A stored message
 * has a scrambled head part, a middle copied as it is and a scrambled tail from trailing to total.
 * Both functions must cut these parts at the same places, or the pieces will not unscramble.
 */
#include "podb/msgfmt.h"

#include "podb/cache.h"
#include "podb/cipher.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace podb {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

namespace {
WORD g_store = 0;
}

// The last 14 of the 32 bytes pass through decode and encode unchanged.
void MsgHead::encode(BYTE* p) const {
    put32(p, total);
    put32(p + 4, trailing);
    put16(p + 8, head_len);
    put16(p + 10, type);
    put16(p + 12, use_count);
    put32(p + 14, id);
    std::memcpy(p + 18, carried18, 14);
}
MsgHead MsgHead::decode(const BYTE* p) {
    MsgHead h;
    h.total = get32(p);
    h.trailing = get32(p + 4);
    h.head_len = get16(p + 8);
    h.type = get16(p + 10);
    h.use_count = get16(p + 12);
    h.id = get32(p + 14);
    std::memcpy(h.carried18, p + 18, 14);
    return h;
}

bool msg_head_valid(const MsgHead& h, DWORD got) {
    if (got < MSG_HEAD_SIZE) return false;
    // Read as signed, so counts from 0x8000 up are refused along with 0.
    if (static_cast<int16_t>(h.use_count) <= 0) return false;
    if (h.type != MSG_TYPE_MESSAGE) return false;
    if (h.head_len < MSG_HEAD_SIZE || h.head_len > MSG_HEAD_MAX) return false;
    // Worked out in 64 bits, so a trailing above total gives a negative tail and not a huge one.
    // Head and tail together may take at most MSG_HEAD_MAX.
    auto tail = static_cast<int64_t>(h.total) - static_cast<int64_t>(h.trailing);
    return tail >= 0 && tail <= static_cast<int64_t>(MSG_HEAD_MAX - h.head_len);
}

void MessageRef::encode(BYTE* p) const {
    put32(p, next);
    put32(p + 4, number);
    put16(p + 8, flags);
    put32(p + 10, id);
    put32(p + 14, prev);
}
MessageRef MessageRef::decode(const BYTE* p) { return {get32(p), get32(p + 4), get16(p + 8), get32(p + 10), get32(p + 14)}; }

void FreeSpaceEntry::encode(BYTE* p) const {
    put32(p, length);
    put32(p + 4, offset);
}
FreeSpaceEntry FreeSpaceEntry::decode(const BYTE* p) { return {get32(p), get32(p + 4)}; }
void BoardEntry::encode(BYTE* p) const {
    put32(p, number);
    put32(p + 4, id);
}
BoardEntry BoardEntry::decode(const BYTE* p) { return {get32(p), get32(p + 4)}; }

// Once a store is open, a later call returns it whatever directory is given. The name is appended
// directly, so directory must end with its separator.
WORD msg_store_open(const char* directory) {
    if (g_store) return g_store;
    std::string path = std::string(directory) + "MLANDATA";
    g_store = db_file_open(path.c_str(), 0);
    if (!g_store) db_fatal(MBXPORT_BUILD ? "Message database file cannot be opened.\n"
                                         : "Message database file cannot be opened.");
    crypt_msg_attach(g_store, 0);
    return g_store;
}
WORD msg_store_handle() { return g_store; }
// Drops the handle without closing the file.
void msg_store_forget() { g_store = 0; }

// Once the head has been read, head and offset are filled even if the result is 0; the earlier
// returns leave them untouched.
int msg_head_check(DbContext& dir, LONG number, MsgHead& head, DWORD& offset) {
    if (number <= 0 || !g_store) return 0;
    DWORD slot = db_index_lookup(dir, hdr::MSG_INDEX, 4, number);
    if (!slot) return 0;
    DWORD off = db_get_dword(dir, slot);
    if (off & 0x80000000u) return 0;
    BYTE raw[MSG_HEAD_SIZE] = {};
    db_file_seek(g_store, off);
    WORD got = db_read_span(g_store, MSG_HEAD_SIZE, raw);
    head = MsgHead::decode(raw);
    offset = off;
    return msg_head_valid(head, got) ? 1 : 0;
}

LONG msg_id_by_number(DbContext& dir, LONG number) {
    MsgHead h;
    DWORD off;
    return msg_head_check(dir, number, h, off) ? static_cast<LONG>(h.id) : -1;
}

// Returns 0 for a file that does not open or has no usable extension block as well as for no flags
// set; user is closed again on return.
WORD usr_file_flags(DbContext& dir, DbContext& user, const char* directory, DWORD entry) {
    LONG n = dir_entry_number(dir, entry);
    db_context_init(user);
    db_context_set(user, db_user_file_name(directory, "USR", n).c_str(), n);
    if (!db_open(user, DB_OPEN_ONLY)) {
        db_print(MBXPORT_BUILD ? "Database file cannot be found.\n" : "\nDatabase file cannot be found.\n");
        return 0;
    }
    DWORD e = db_get_dword(user, hdr::EXTENSION);
    WORD flags = (e && db_ptr_valid(user, e, 128)) ? db_get_word(user, e + ext::FLAGS) : 0;
    db_close(user, true);
    return flags;
}

DWORD msg_write(WORD handle, DWORD offset, const BYTE* message, DWORD total) {
    MsgHead h = MsgHead::decode(message);
    DWORD head_len = h.head_len, trailing = h.trailing;
    // The copies below rely on the order MSG_HEAD_SIZE, head_len, trailing, total, with equal
    // values allowed.
    if (head_len < MSG_HEAD_SIZE || head_len > total || trailing < head_len || trailing > total) return 0;
    std::vector<BYTE> out(msg_space(total), 0);
    auto scramble_part = [&](DWORD from, DWORD to) {
        // Pieces are counted from the start of the part, not from page boundaries in the file.
        for (DWORD k = from; k < to; k += PAGE_SIZE) page_scramble(message + k, out.data() + k, std::min<DWORD>(PAGE_SIZE, to - k));
    };
    // Scrambled on its own so that msg_read can decode the lengths before it knows where the head
    // part ends.
    page_scramble(message, out.data(), MSG_HEAD_SIZE);
    scramble_part(MSG_HEAD_SIZE, head_len);
    std::memcpy(out.data() + head_len, message + head_len, trailing - head_len);
    scramble_part(trailing, total);
    db_file_seek(handle, offset);
    DWORD done = 0;
    // Whole pages, many to a write.
    constexpr DWORD kPiece = 64 * PAGE_SIZE;
    while (done < out.size()) {
        auto want = static_cast<WORD>(std::min<size_t>(out.size() - done, kPiece));
        WORD n = crypt_write(handle, want, out.data() + done);
        done += n;
        if (n < want) break;
    }
    return done;
}

DWORD msg_read(WORD handle, DWORD offset, BYTE* out, DWORD max) {
    std::vector<BYTE> page(PAGE_SIZE);
    db_file_seek(handle, offset);
    if (crypt_read(handle, PAGE_SIZE, page.data()) < MSG_HEAD_SIZE) return 0;
    BYTE head[MSG_HEAD_SIZE];
    page_unscramble(page.data(), head, MSG_HEAD_SIZE);
    MsgHead h = MsgHead::decode(head);
    // Checked before out is written: total must fit max, and msg_head_valid does not compare
    // trailing with head_len.
    if (!msg_head_valid(h, MSG_HEAD_SIZE) || h.total > max || h.trailing < h.head_len || h.trailing > h.total)
        return 0;
    std::vector<BYTE> raw(msg_space(h.total));
    std::memcpy(raw.data(), page.data(), PAGE_SIZE);
    DWORD done = PAGE_SIZE;
    while (done < raw.size()) {
        WORD n = crypt_read(handle, PAGE_SIZE, raw.data() + done);
        done += n;
        if (n < PAGE_SIZE) break;
    }
    // Only the message itself must be there; the padding up to msg_space may be cut short.
    if (done < h.total) return 0;
    auto unscramble_part = [&](DWORD from, DWORD to) {
        for (DWORD k = from; k < to; k += PAGE_SIZE) page_unscramble(raw.data() + k, out + k, std::min<DWORD>(PAGE_SIZE, to - k));
    };
    std::memcpy(out, head, MSG_HEAD_SIZE);
    unscramble_part(MSG_HEAD_SIZE, h.head_len);
    std::memcpy(out + h.head_len, raw.data() + h.head_len, h.trailing - h.head_len);
    unscramble_part(h.trailing, h.total);
    return h.total;
}

}  // namespace podb
