/*
 * Puts encryption between the database code and the file calls. Each open handle is looked up in a
 * small table of key slots; reads and writes are ciphered page by page with the slot's key, and
 * the span functions add the byte scrambling on top. Slots are filled from the default key or from
 * another slot's table, so a file whose key derives from another must be attached after it. A file
 * may carry its own key in its second page, which is read under the attached key and then replaces
 * it. One deciphered page is shared by all handles as a read-ahead buffer.
 */
#include "podb/crypt.h"

#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/sys.h"

#include <cstring>

namespace podb {
namespace {

KeySlot g_slots[KEY_SLOTS];

// Holds one page already deciphered but still scrambled. Handle 0 marks it empty, so clearing the
// handle is enough to discard it.
struct ReadAhead {
    BYTE data[PAGE_SIZE];
    WORD handle = 0;
    DWORD offset = 0;
} g_ra;

KeySlot* slot_for(WORD handle) {
    // Free slots carry handle 0, so without this test handle 0 would match one of them.
    if (handle == 0) return nullptr;
    for (auto& s : g_slots)
        if (s.handle == handle) return &s;
    return nullptr;
}

// The caller sets s.position to the file offset of data first; crypt_transform takes one page at
// most and moves the position on for the next round.
void transform_pages(KeySlot& s, BYTE* data, size_t n, bool writing) {
    for (size_t k = 0; k < n; k += PAGE_SIZE) crypt_transform(s, data + k, n - k < PAGE_SIZE ? n - k : PAGE_SIZE, writing);
}

inline void upcase(BYTE* p, size_t n) {
    for (size_t k = 0; k < n && p[k]; ++k)
        if (p[k] >= 'a' && p[k] <= 'z') p[k] = static_cast<BYTE>(p[k] - 32);
}
inline BYTE fold(BYTE c) { return (c >= 'a' && c <= 'z') ? static_cast<BYTE>(c - 32) : c; }

// Reads and checks the key page; fills rec. The handle's slot deciphers.
bool read_key_record(WORD handle, KeyRecord& rec) {
    BYTE page[PAGE_SIZE];
    db_file_seek(handle, PAGE_SIZE);
    if (db_read_span(handle, PAGE_SIZE, page) < PAGE_SIZE) return false;
    if (!db_page_check(page)) return false;
    // Byte 508 of the page tells where the record starts, as crypt_key_page_write left it.
    std::memcpy(rec.bytes, page + page[508], KEY_RECORD_SIZE);
    // A record that cannot be a key makes the page unusable like a bad stamp.
    return (rec.bytes[0] == KEY_NONE || rec.bytes[0] == KEY_STREAM || rec.bytes[0] == KEY_BLOCK) &&
           rec.bytes[1] == KEY_BYTES;
}

}  // namespace

const KeySlot* crypt_slot_of(WORD handle) { return slot_for(handle); }
const KeySlot& crypt_slot(int index) { return g_slots[index]; }

void crypt_cache_drop() { g_ra.handle = 0; }

// Blocks are deciphered from the start of a page, so an unaligned request is split into the rest
// of a first page, whole pages read straight into the caller's buffer, and a tail. With 512-byte
// pages, 1000 bytes at 700 become 324 from page 512, 512 from page 1024 and 164 from page 1536,
// and the file is left at 1700.
WORD crypt_read(WORD handle, WORD count, void* buffer) {
    KeySlot* s = slot_for(handle);
    if (!s || s->type == KEY_NONE) return db_file_read(handle, count, buffer);
    auto* out = static_cast<BYTE*>(buffer);
    DWORD d = db_file_tell(handle);
    DWORD f = d & ~static_cast<DWORD>(PAGE_SIZE - 1);
    DWORD done = 0;
    if (d != f) {
        if (g_ra.handle == handle && g_ra.offset == f) {
            db_file_seek(handle, f + PAGE_SIZE);
        } else {
            db_file_seek(handle, f);
            // The buffer is about to be overwritten, so its tag goes first; a failed read must not
            // leave old contents claimed as valid.
            g_ra.handle = 0;
            if (db_file_read(handle, PAGE_SIZE, g_ra.data) < PAGE_SIZE) {
                db_file_seek(handle, d);
                return 0;
            }
            s->position = f;
            crypt_transform(*s, g_ra.data, PAGE_SIZE, false);
            g_ra.handle = handle;
            g_ra.offset = f;
        }
        DWORD in_page = d - f;
        DWORD k = PAGE_SIZE - in_page;
        if (k > count) k = count;
        std::memcpy(out, g_ra.data + in_page, k);
        done = k;
        f += PAGE_SIZE;
    }
    DWORD whole = (count - done) & ~static_cast<DWORD>(PAGE_SIZE - 1);
    if (whole) {
        WORD n = db_file_read(handle, static_cast<WORD>(whole), out + done);
        s->position = f;
        transform_pages(*s, out + done, n, false);
        done += n;
        f += n;
        if (n < whole) {
            db_file_seek(handle, d + done);
            return static_cast<WORD>(done);
        }
    }
    if (done < count) {
        g_ra.handle = 0;
        WORD n = db_file_read(handle, PAGE_SIZE, g_ra.data);
        s->position = f;
        crypt_transform(*s, g_ra.data, n, false);
        // Only a full page is kept for later reads; a short one at the end of the file still
        // serves this request.
        if (n == PAGE_SIZE) {
            g_ra.handle = handle;
            g_ra.offset = f;
        }
        DWORD k = count - done;
        if (k > n) k = n;
        std::memcpy(out + done, g_ra.data, k);
        done += k;
    }
    db_file_seek(handle, d + done);
    return static_cast<WORD>(done);
}

// Enciphers the caller's buffer in place, so its plain contents are gone afterwards. A write that
// crosses into another page must begin on a page boundary, because crypt_read deciphers each page
// from its own start.
WORD crypt_write(WORD handle, WORD count, void* buffer) {
    KeySlot* s = slot_for(handle);
    if (s && s->type != KEY_NONE) {
        s->position = db_file_tell(handle);
        transform_pages(*s, static_cast<BYTE*>(buffer), count, true);
    }
    if (g_ra.handle == handle) g_ra.handle = 0;  // the page it holds may change now
    return db_file_write(handle, count, buffer);
}

// The scrambled order depends on the length of the piece, so a span must be read back in the same
// pieces it was written in.
WORD db_read_span(WORD handle, WORD count, void* buffer) {
    auto* out = static_cast<BYTE*>(buffer);
    BYTE piece[PAGE_SIZE];
    DWORD done = 0;
    while (done < count) {
        WORD want = static_cast<WORD>(count - done > PAGE_SIZE ? PAGE_SIZE : count - done);
        WORD n = crypt_read(handle, want, piece);
        page_unscramble(piece, out + done, n);
        done += n;
        if (n < want) break;
    }
    return static_cast<WORD>(done);
}

WORD db_write_span(WORD handle, WORD count, const void* buffer) {
    auto* in = static_cast<const BYTE*>(buffer);
    BYTE piece[PAGE_SIZE];
    DWORD done = 0;
    while (done < count) {
        WORD want = static_cast<WORD>(count - done > PAGE_SIZE ? PAGE_SIZE : count - done);
        // Scrambling into a copy also keeps the caller's buffer intact, since crypt_write
        // enciphers in place.
        page_scramble(in + done, piece, want);
        WORD n = crypt_write(handle, want, piece);
        done += n;
        if (n < want) break;
    }
    return static_cast<WORD>(done);
}

// Only the binding is cleared; type and table stay, so other slots can still derive their keys
// from this one.
void crypt_slot_release(WORD handle) {
    if (KeySlot* s = slot_for(handle)) s->handle = 0;
    if (g_ra.handle == handle) g_ra.handle = 0;
}

void crypt_unbind_all() {
    for (auto& s : g_slots) s = KeySlot{};
    g_ra.handle = 0;
}

void crypt_slot_plain(WORD handle) {
    if (KeySlot* s = slot_for(handle)) s->type = KEY_NONE;
}

void crypt_attach(DbContext& ctx, bool created) {
    // A handle must sit in one slot only, as slot_for returns the first match.
    crypt_slot_release(ctx.handle);
    int idx = db_key_slot(ctx.owner);
    if (idx < 0) return;
    KeySlot& s = g_slots[idx];
    // Slots 0 and 3 start from the default key, the others from the slot two below. as_record
    // returns the first bytes of the scheduled table, not the key it was made from, so a derived
    // key has passed through the schedule once more.
    KeyRecord src = (idx == 0 || idx == 3) ? crypt_default_key() : g_slots[idx - 2].as_record();
    s.handle = 0;
    if (src.type() == KEY_NONE) {
        s.type = KEY_NONE;
    } else {
        crypt_key_schedule(s, src);
    }
    // Must precede the key page read, which finds its deciphering key through the handle. A new
    // file has no such page yet, and an existing one without a usable page is treated as plain.
    s.handle = ctx.handle;
    if (!created && s.type != KEY_NONE && !crypt_key_page_read(ctx.handle)) s.type = KEY_NONE;
}

void crypt_msg_attach(WORD handle, int side) {
    int idx = side ? 4 : 1;
    if (idx >= KEY_SLOTS) return;
    crypt_slot_release(handle);
    KeySlot& s = g_slots[idx];
    KeyRecord src = g_slots[side ? 3 : 0].as_record();
    if (src.type() == KEY_NONE) {
        s.type = KEY_NONE;
    } else {
        crypt_key_schedule(s, src);
        // The schedule copied the source's type; message files use the block cipher whatever that
        // was.
        s.type = KEY_BLOCK;
    }
    s.handle = handle;
}

// Moves the slot to another handle and keeps its table, so nothing is scheduled again.
void crypt_msg_rebind(WORD handle, int side) {
    int idx = side ? 4 : 1;
    if (idx < KEY_SLOTS) g_slots[idx].handle = handle;
}

int crypt_key_page_read(WORD handle) {
    KeySlot* s = slot_for(handle);
    if (!s) return 0;
    KeyRecord rec;
    if (!read_key_record(handle, rec)) return 0;
    crypt_key_schedule(*s, rec);
    return 1;
}

int crypt_key_page_write(DbContext& ctx, const KeyRecord& rec) {
    // The last step sets this value to two pages, so a file that already has a key page is
    // refused.
    if (db_get_dword(ctx, 0) > PAGE_SIZE) return 0;
    db_handle_open(ctx);
    BYTE page[PAGE_SIZE];
    db_random_bytes(page, sizeof page);
    // The start offset is a random byte, at most 255, so the record of 2 + 64 bytes ends by 321,
    // clear of byte 508 and of the stamp at 510.
    std::memcpy(page + page[508], rec.bytes, KEY_RECORD_SIZE);
    db_page_stamp(page);
    db_file_seek(ctx.handle, PAGE_SIZE);
    if (db_write_span(ctx.handle, PAGE_SIZE, page) < PAGE_SIZE) return 0;
    // Must follow the write: the page has to be enciphered under the attached key, which a later
    // crypt_attach will use to read it.
    if (KeySlot* s = slot_for(ctx.handle)) crypt_key_schedule(*s, rec);
    db_put_dword(ctx, 0, 2 * PAGE_SIZE);
    return 1;
}

int crypt_key_page_new(DbContext& ctx, const BYTE key[KEY_BYTES], bool derive) {
    KeyRecord rec;
    rec.bytes[0] = KEY_STREAM;
    rec.bytes[1] = KEY_BYTES;
    std::memcpy(rec.key(), key, KEY_BYTES);
    // The derived key is the start of the scheduled table with a random last byte, so equal input
    // keys give differing records.
    if (derive) {
        KeySlot tmp;
        crypt_key_schedule(tmp, rec);
        rec = tmp.as_record();
        db_random_bytes(&rec.bytes[KEY_RECORD_SIZE - 1], 1);
    }
    return crypt_key_page_write(ctx, rec);
}

int crypt_key_page_renew(DbContext& ctx, WORD handle) {
    KeySlot* s = slot_for(handle);
    if (!s) return 0;
    KeyRecord rec = s->as_record();
    db_random_bytes(&rec.bytes[KEY_RECORD_SIZE - 1], 1);
    return crypt_key_page_write(ctx, rec);
}

// Empty or null text returns 0. The last key byte is random, so the text alone does not reproduce
// the key; it has to be read from the key page.
int crypt_key_page_from_text(DbContext& ctx, const char* text) {
    KeyRecord rec;
    rec.bytes[0] = KEY_STREAM;
    rec.bytes[1] = KEY_BYTES;
    if (crypt_password_key(text, rec.key()) != 0) return 0;
    db_random_bytes(&rec.bytes[KEY_RECORD_SIZE - 1], 1);
    return crypt_key_page_write(ctx, rec);
}

int crypt_po_key(WORD handle, const char* text, BYTE out[KEY_BYTES]) {
    KeyRecord rec;
    if (text) {
        rec.bytes[0] = KEY_STREAM;
        rec.bytes[1] = KEY_BYTES;
        if (crypt_password_key(text, rec.key()) != 0) return 0;
        db_random_bytes(&rec.bytes[KEY_RECORD_SIZE - 1], 1);
    } else {
        KeySlot* s = slot_for(handle);
        if (!s) return 0;
        // The slot may already hold the file's own key, which cannot decipher the key page, so the
        // default key is put back before reading.
        crypt_key_schedule(*s, crypt_default_key());
        if (!read_key_record(handle, rec)) return 0;
        crypt_key_schedule(*s, rec);
    }
    // Slot 3 takes the key but keeps its handle; crypt_msg_attach with side set derives from it.
    if (KEY_SLOTS > 3) crypt_key_schedule(g_slots[3], rec);
    std::memcpy(out, rec.key(), KEY_BYTES);
    return 1;
}

// Uses the first 64 stream bytes of page 0, so a second call restores the buffer. Without a stream
// key the buffer is left as it is.
void crypt_password_xor(DbContext& ctx, BYTE buf[64]) {
    KeySlot* s = slot_for(ctx.handle);
    if (s && s->type == KEY_STREAM) crypt_keystream_xor(*s, 0, buf, 64);
}

void crypt_password_seal(DbContext& ctx, BYTE buf[64], int start) {
    if (start < 0) start = 0;
    if (start > 64) start = 64;
    upcase(buf, static_cast<size_t>(start));
    // Everything from start on is random filler, so the length later given to crypt_password_match
    // must not reach into it.
    if (start < 64) db_random_bytes(buf + start, static_cast<size_t>(64 - start));
    crypt_password_xor(ctx, buf);
}

// Enciphers the typed text the same way and compares it with the stored bytes, which are not
// deciphered. At most 63 characters are taken, and the zeroed rest of buf takes part when length
// exceeds the text.
int crypt_password_match(DbContext& ctx, const BYTE* stored, int length, const char* typed) {
    if (length < 0 || length > 64) return 0;
    BYTE buf[64] = {};
    size_t n = std::strlen(typed);
    std::memcpy(buf, typed, n > 63 ? 63 : n);
    upcase(buf, 64);
    crypt_password_xor(ctx, buf);
    for (int k = 0; k < length; ++k)
        if (fold(buf[k]) != fold(stored[k])) return 0;
    return 1;
}

}  // namespace podb
