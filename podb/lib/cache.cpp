/*
 * Keeps database pages in one pool of memory buffers shared by the open contexts, so repeated
 * access needs no disk read. Byte, word and dword access goes through db_read_ptr or db_write_ptr,
 * which find the page among the context's slots or let db_pick_slot choose a slot and buffer and
 * db_read_page fill it. Changes stay in memory until db_flush_slot stamps, scrambles, writes and
 * reads back the page, so a caller must hold the lock from the first change to the last flush. New
 * records go at the end of the used space, which the header's first dword gives. Failures that
 * cannot be retried end the program.
 */
#include "podb/cache.h"

#include "podb/cipher.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/fault.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace podb {
namespace {

// One pooled page. A buffer released by its slot keeps owner and page, so a later request can take
// it over without reading the disk.
struct Buffer {
    LONG owner = -1;
    LONG page = -1;
    // Nonzero while a context slot is bound to the buffer; only buffers with 0 here may be given
    // to another page.
    WORD in_use = 0;
    // 1 when the data is newer than the disk; a higher value is treated as corruption.
    WORD dirty = 0;
    // Time of last use, counted by g_stamp; the lowest stamp is replaced first.
    LONG stamp = 0;
    BYTE data[PAGE_SIZE] = {};
};

Buffer g_buf[CACHE_BUFFERS];
LONG g_stamp = 0;
bool g_fault_override = false;

[[noreturn]] void out_of_range(DbContext& ctx) {
    if (!MBXPORT_BUILD) db_fatal("Database pointer out of range.");
    char text[160];
    std::snprintf(text, sizeof text, "Database pointer in file %s out of range.\n", ctx.path);
    db_fatal_text(text);
}

// Searches only this context's bindings; -1 does not mean that the pool lacks the page, which
// db_pick_slot checks afterwards.
int find_slot(const DbContext& ctx, LONG page) {
    for (int s = 0; s < CONTEXT_SLOTS; ++s)
        if (ctx.slot_page[s] == page && ctx.slot_buf[s] >= 0) return s;
    return -1;
}

void touch(int b) {
    if (++g_stamp < 0) {
        for (int i = 0; i < CACHE_BUFFERS; ++i) g_buf[i].stamp = i;
        g_stamp = CACHE_BUFFERS;
    }
    g_buf[b].stamp = g_stamp;
}

}  // namespace

void db_set_fault_override(bool on) { g_fault_override = on; }
bool db_fault_override() { return !MBXPORT_BUILD && g_fault_override; }

// Forgets the pool without writing anything and leaves context slots untouched, so it must run
// before any context holds pages.
void db_cache_init() {
    for (auto& b : g_buf) {
        b.owner = -1;
        b.page = -1;
        b.in_use = 0;
        b.dirty = 0;
        b.stamp = 0;
    }
    g_stamp = 0;
}

// Gives a copy of the bookkeeping, not of the page. The index is not checked and must lie in
// 0..CACHE_BUFFERS - 1.
CacheBufferInfo db_cache_buffer(int i) {
    const Buffer& b = g_buf[i];
    return {b.owner, b.page, b.in_use, b.dirty, b.stamp};
}

// The pointer is good only up to the end of its page, and only until another cache call replaces
// that page. Offset 1300, for example, gives byte 276 of page 2.
BYTE* db_read_ptr(DbContext& ctx, DWORD offset) {
    if (offset & 0x80000000u) out_of_range(ctx);
    // Offset 0 is left out because reading the header must not itself depend on the end stored
    // there.
    if (offset != 0 && ctx.slot_page[0] == 0 && ctx.slot_buf[0] >= 0) {
        int b = ctx.slot_buf[0];
        if (offset >= le::get32(g_buf[b].data)) {
            // Another station may have grown the file: read the header again.
            LONG stamp = g_buf[b].stamp;
            // db_drop_pages discards data without writing it, so changed pages have to reach the
            // disk first.
            for (int s = 0; s < CONTEXT_SLOTS; ++s) db_flush_slot(ctx, s, false);
            db_drop_pages(ctx);
            db_read_page(ctx, 0, false, 0, b);
            // Dropping the pages set the stamp to 0; putting it back keeps the header from being
            // the first buffer replaced.
            g_buf[b].stamp = stamp;
        }
    }
    auto page = static_cast<LONG>(offset / PAGE_SIZE);
    int s = find_slot(ctx, page);
    if (s < 0) s = db_pick_slot(ctx, page);
    int b = ctx.slot_buf[s];
    touch(b);
    return g_buf[b].data + offset % PAGE_SIZE;
}

// The page is marked changed before the caller has stored anything, so the bytes must be stored
// before the next cache call, which could flush or replace the page.
BYTE* db_write_ptr(DbContext& ctx, DWORD offset) {
    if (ctx.lock != 1) out_of_range(ctx);
    auto page = static_cast<LONG>(offset / PAGE_SIZE);
    // Only the header page and the used space hold records.
    if (page != 0 && offset >= db_get_dword(ctx, 0)) out_of_range(ctx);
    BYTE* p = db_read_ptr(ctx, offset);
    int s = find_slot(ctx, page);
    if (s < 0) out_of_range(ctx);
    g_buf[ctx.slot_buf[s]].dirty = 1;
    return p;
}

// Splits the range at page boundaries, since neighbouring pages lie in unrelated buffers: 4 bytes
// at offset 1022 are 2 from page 1 and 2 from page 2. The pointer is fetched anew for each piece.
void db_read_bytes(DbContext& ctx, DWORD offset, void* out, size_t n) {
    auto* o = static_cast<BYTE*>(out);
    while (n > 0) {
        size_t room = PAGE_SIZE - offset % PAGE_SIZE;
        size_t k = n < room ? n : room;
        std::memcpy(o, db_read_ptr(ctx, offset), k);
        o += k;
        offset += static_cast<DWORD>(k);
        n -= k;
    }
}

void db_write_bytes(DbContext& ctx, DWORD offset, const void* in, size_t n) {
    auto* i = static_cast<const BYTE*>(in);
    while (n > 0) {
        size_t room = PAGE_SIZE - offset % PAGE_SIZE;
        size_t k = n < room ? n : room;
        std::memcpy(db_write_ptr(ctx, offset), i, k);
        i += k;
        offset += static_cast<DWORD>(k);
        n -= k;
    }
}

WORD db_get_word(DbContext& ctx, DWORD offset) {
    BYTE b[2];
    db_read_bytes(ctx, offset, b, 2);
    return le::get16(b);
}
DWORD db_get_dword(DbContext& ctx, DWORD offset) {
    BYTE b[4];
    db_read_bytes(ctx, offset, b, 4);
    return le::get32(b);
}
void db_put_word(DbContext& ctx, DWORD offset, WORD value) {
    BYTE b[2];
    le::put16(b, value);
    db_write_bytes(ctx, offset, b, 2);
}
void db_put_dword(DbContext& ctx, DWORD offset, DWORD value) {
    BYTE b[4];
    le::put32(b, value);
    db_write_bytes(ctx, offset, b, 4);
}

DWORD db_end(DbContext& ctx) { return db_get_dword(ctx, 0); }

// Tells whether a record of this size may lie at offset, without ending the program as the pointer
// functions do. The first 128 bytes are refused as header. The size limit together with the clear
// top bit keeps offset + size from wrapping.
bool db_ptr_valid(DbContext& ctx, DWORD offset, DWORD size) {
    if (offset < 128 || (offset & 0x80000000u) || size > 510) return false;
    if (offset + size > db_end(ctx)) return false;
    // Page 1 of an enciphered file is its key page: it holds no record.
    if (offset / PAGE_SIZE == 1) {
        const KeySlot* key = crypt_slot_of(ctx.handle);
        if (key && key->type != KEY_NONE) return false;
    }
    // The last two bytes of a stamped page are not for records. At offset 1500 (byte 476 of its
    // page) a size of 34 ends at 510 and passes, while 36 fails.
    DWORD limit = ctx.crc ? 510 : 512;
    return offset % PAGE_SIZE + size <= limit;
}

// Binds a page to a slot and returns the slot. Page 0 gets slot 0 and other pages never do, so the
// header is not pushed out by ordinary reads.
int db_pick_slot(DbContext& ctx, LONG page) {
    int slot = -1;
    if (page == 0) {
        slot = 0;
    } else {
        for (int s = 1; s < CONTEXT_SLOTS; ++s)
            if (ctx.slot_page[s] == -1) {
                slot = s;
                break;
            }
        // With no slot free, the least recently used clean page goes, even if a changed one is
        // older, because giving up a clean page costs no write. With stamps 3 (changed) and 7
        // (clean), the page stamped 7 goes.
        if (slot < 0) {
            LONG best_clean = 0, best_any = 0;
            int clean = -1, any = -1;
            for (int s = 1; s < CONTEXT_SLOTS; ++s) {
                const Buffer& b = g_buf[ctx.slot_buf[s]];
                if (any < 0 || b.stamp < best_any) {
                    any = s;
                    best_any = b.stamp;
                }
                if (!b.dirty && (clean < 0 || b.stamp < best_clean)) {
                    clean = s;
                    best_clean = b.stamp;
                }
            }
            slot = clean >= 0 ? clean : any;
        }
    }
    // Releasing the slot before the buffer search makes its old buffer a candidate, which matters
    // when all the others are in use.
    db_flush_slot(ctx, slot, true);
    LONG top = 0;
    for (const Buffer& b : g_buf)
        if (b.stamp > top) top = b.stamp;
    g_stamp = top;
    int buf = -1;
    for (int i = 0; i < CACHE_BUFFERS; ++i)
        if (!g_buf[i].in_use && (buf < 0 || g_buf[i].stamp < g_buf[buf].stamp)) buf = i;
    // A copy already in the pool takes precedence over the oldest free buffer; a second copy of
    // the same page could go out of step with it.
    bool cached = false;
    for (int i = 0; i < CACHE_BUFFERS; ++i)
        if (g_buf[i].owner == ctx.owner && g_buf[i].page == page) {
            buf = i;
            cached = true;
            break;
        }
    if (buf < 0) db_fatal(MBXPORT_BUILD ? "Page table full.\n" : "Page table full.");
    db_read_page(ctx, page, cached, slot, buf);
    return slot;
}

// Fills the buffer from disk unless it is cached, then binds it to the slot. The slot must have
// been released before, as its old binding is simply overwritten.
void db_read_page(DbContext& ctx, LONG page, bool cached, int slot, int buffer) {
    Buffer& b = g_buf[buffer];
    int tries = 1;
    if (!cached) {
        db_handle_open(ctx);
        BYTE raw[PAGE_SIZE];
        DWORD at = static_cast<DWORD>(page) * PAGE_SIZE;
        for (tries = 1;; ++tries) {
            if (tries > 1) db_wait_tenth();
            db_file_seek(ctx.handle, at);
            WORD n = crypt_read(ctx.handle, PAGE_SIZE, raw);
            if (n < PAGE_SIZE) {
                // A short read is accepted only if the page starts at or past the end of the file.
                // In a file of 1024 bytes, page 2 starts at 1024 and becomes a zero page; in one
                // of 1100 bytes the same page exists in part and the program ends.
                if (db_file_size(ctx.handle) > at)
                    db_fatal(MBXPORT_BUILD ? "Database file cannot be accessed.\n"
                                           : "Database file cannot be accessed.");
                if (!db_space_ok(ctx.path)) {
                    if (MBXPORT_BUILD) db_fatal_text("Insufficient disk space for database file.\n");
                    char text[160];
                    std::snprintf(text, sizeof text, "\nInsufficient disk space for database file %s.\n",
                                  ctx.path);
                    db_fatal_text(text);
                }
                if (MBXPORT_BUILD) ctx.grown = 1;
                std::memset(b.data, 0, PAGE_SIZE);
                break;
            }
            page_unscramble(raw, b.data, PAGE_SIZE);
            if (!ctx.crc || db_page_check(b.data)) break;
            if (tries == PAGE_TRIES) {
                db_fault_log(ctx, at, FAULT_ERROR, FAULT_READING, tries);
                if (!MBXPORT_BUILD && g_fault_override) {
                    db_print("Network fault override enabled.\n");
                    // The error line is already logged; resetting the count keeps the warning
                    // below from being logged for the same read.
                    tries = 1;
                    break;
                }
                db_fatal_text("");
            }
        }
    }
    b.owner = ctx.owner;
    b.page = page;
    b.in_use = 1;
    b.dirty = 0;
    ctx.slot_page[slot] = page;
    ctx.slot_buf[slot] = static_cast<int16_t>(buffer);
    if (tries > 1) db_fault_log(ctx, static_cast<DWORD>(page) * PAGE_SIZE, FAULT_WARNING, FAULT_READING, tries);
}

// Writes the slot's page if it was changed: 1 when written, 0 when there was nothing to write.
// With release the slot is emptied, but the buffer stays findable by owner and page.
int db_flush_slot(DbContext& ctx, int slot, bool release) {
    if (ctx.slot_page[slot] == -1 || ctx.slot_buf[slot] < 0) {
        ctx.slot_page[slot] = -1;
        ctx.slot_buf[slot] = -1;
        return 0;
    }
    Buffer& b = g_buf[ctx.slot_buf[slot]];
    // A changed page without the lock could overwrite another station's work, so it ends the
    // program.
    if (b.dirty > 1 || ctx.lock > 1 || (b.dirty && !ctx.lock))
        db_fatal(MBXPORT_BUILD ? "Page table corrupted.\n" : "Page table corrupted.");
    LONG page = ctx.slot_page[slot];
    if (release) {
        b.in_use = 0;
        ctx.slot_page[slot] = -1;
        ctx.slot_buf[slot] = -1;
    }
    if (!b.dirty) return 0;
    b.dirty = 0;
    db_handle_open(ctx);
    // The stamp goes in before scrambling, matching the read side, which unscrambles before it
    // checks.
    if (ctx.crc) db_page_stamp(b.data);
    DWORD at = static_cast<DWORD>(page) * PAGE_SIZE;
    BYTE copy[PAGE_SIZE], back[PAGE_SIZE];
    bool short_io = false;
    int tries;
    for (tries = 1;; ++tries) {
        if (tries > 1) db_wait_tenth();
        page_scramble(b.data, copy, PAGE_SIZE);
        db_file_seek(ctx.handle, at);
        // Stays true unless both the write and the read back were complete. On the last try this
        // decides the log entry: a short transfer is logged as verifying, a full read back that
        // differs as writing.
        short_io = true;
        if (crypt_write(ctx.handle, PAGE_SIZE, copy) == PAGE_SIZE) {
            crypt_cache_drop();
            db_file_seek(ctx.handle, at);
            if (db_file_read(ctx.handle, PAGE_SIZE, back) == PAGE_SIZE) {
                short_io = false;
                if (std::memcmp(copy, back, PAGE_SIZE) == 0) break;
            }
        }
        if (tries == PAGE_TRIES) {
            db_fault_log(ctx, at, FAULT_ERROR, short_io ? FAULT_VERIFYING : FAULT_WRITING, tries);
            db_fatal_text("");
        }
    }
    if (tries > 1) db_fault_log(ctx, at, FAULT_WARNING, FAULT_WRITING, tries);
    return 1;
}

// Forgets all pages of the owner, including released ones, without writing them; flush changed
// pages first. Stamp 0 makes the emptied buffers the first to be reused.
void db_drop_pages(DbContext& ctx) {
    for (Buffer& b : g_buf)
        if (b.owner == ctx.owner) {
            b.owner = -1;
            b.page = -1;
            b.in_use = 0;
            b.stamp = 0;
            std::memset(b.data, 0, PAGE_SIZE);
        }
    for (int s = 0; s < CONTEXT_SLOTS; ++s) {
        ctx.slot_page[s] = -1;
        ctx.slot_buf[s] = -1;
    }
    crypt_cache_drop();
}

int db_close(DbContext& ctx, bool release) {
    if (ctx.handle == 0) return 1;
    // Flushing comes before the unlock and the close, because changed pages need both the lock and
    // the handle.
    for (int s = 0; s < CONTEXT_SLOTS; ++s) db_flush_slot(ctx, s, true);
    if (release) db_drop_pages(ctx);
    if (ctx.lock) {
        if (!MBXPORT_BUILD) {
            db_unlock(ctx);
        } else {
            ctx.lock = 0;
            db_region_unlock(ctx.handle, 0);
        }
    }
    int r = db_file_close(ctx.handle);
    ctx.handle = 0;
    return r;
}

namespace {

// Places a record of an even size at the end of the used space and stores the new end. A
// record that would reach a page's last two bytes moves to the start of the next page.
DWORD place(DbContext& ctx, DWORD size) {
    if (size > PAGE_SIZE - 2) out_of_range(ctx);
    for (;;) {
        // Example with the end at 1000: 22 bytes end at 1022 (510 in the page) and fit. 24 bytes
        // would end at 1024, remainder 0, so the end moves to 1024 and the second pass places the
        // record there.
        DWORD e = (db_get_dword(ctx, 0) + 1) & ~1u;
        DWORD next = e + size;
        if ((next & 0x80000000u) || next < e) {
            char text[160];
            std::snprintf(text, sizeof text,
                          MBXPORT_BUILD ? "Database file %s too large.\n" : "\nDatabase file %s too large.\n",
                          ctx.path);
            db_fatal_text(text);
        }
        if (next % PAGE_SIZE < size) {
            db_put_dword(ctx, 0, next & ~static_cast<DWORD>(PAGE_SIZE - 1));
            continue;
        }
        // The new end must be stored before the record is filled, since db_write_ptr refuses
        // offsets at or beyond it.
        db_put_dword(ctx, 0, next);
        return e;
    }
}

}  // namespace

// Returns the offset of a zeroed record. A nonzero field receives that offset, and only after the
// record is cleared, so the link never leads to old bytes.
DWORD db_alloc(DbContext& ctx, DWORD field, DWORD size) {
    size = (size + 1) & ~1u;  // even sizes keep records off the stamp bytes
    DWORD e = place(ctx, size);
    std::memset(db_write_ptr(ctx, e), 0, size);
    if (field) db_put_dword(ctx, field, e);
    return e;
}

DWORD db_alloc_string(DbContext& ctx, DWORD length, const void* text) {
    DWORD e = place(ctx, (length + 1) & ~1u);
    // An empty string takes no room and its offset equals the end of the used space, so
    // db_write_ptr must not be asked for it. For an odd length the padding byte is left as it was.
    if (length) std::memcpy(db_write_ptr(ctx, e), text, length);
    return e;
}

}  // namespace podb
