/*
 * Sets up, opens and locks the context of one database file. db_context_init, db_context_set and
 * db_open run in that order, since opening needs the path; db_lock and db_unlock must then
 * alternate, or the program stops. db_unlock flushes the page slots before it gives up the region
 * at offset 0, so changes are written back while others are still kept out.
 */
#include "podb/pagefile.h"

#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace podb {

// path and read_only are left alone; db_context_set and db_open fill them.
void db_context_init(DbContext& ctx) {
    ctx.handle = 0;
    ctx.owner = -1;
    ctx.lock = 0;
    ctx.grown = 0;
    ctx.crc = 0;
    ctx.alone = 0;
    for (int s = 0; s < CONTEXT_SLOTS; ++s) {
        ctx.slot_page[s] = -1;
        ctx.slot_buf[s] = -1;
    }
    ctx.index_memo = nullptr;
}

void db_context_set(DbContext& ctx, const char* path, LONG owner) {
    std::snprintf(ctx.path, sizeof ctx.path, "%s", path);
    ctx.owner = owner;
}

// Owner 0 gives 0, TARGET_OWNER and its multiples give 3, other owners 2 below it and 5 above it;
// a slot of KEY_SLOTS or more becomes -1.
int db_key_slot(LONG owner) {
    if (owner < 0) return -1;
    int slot = (owner % TARGET_OWNER != 0 ? 2 : 0) + (owner >= TARGET_OWNER ? 3 : 0);
    return slot < KEY_SLOTS ? slot : -1;
}

int db_open(DbContext& ctx, int mode) {
    ctx.lock = 0;
    ctx.grown = 0;
    ctx.crc = 0;
    ctx.read_only = 0;
    bool created = false;
    ctx.handle = 0;
    if (mode != DB_ALWAYS_CREATE) {
        ctx.handle = db_file_open(ctx.path, OPEN_SHARED_RW);
        // DB_OPEN_ONLY never creates; outside the MBXPORT build it falls back to read access.
        if (ctx.handle == 0 && mode == DB_OPEN_ONLY && !MBXPORT_BUILD) {
            ctx.handle = db_file_open(ctx.path, OPEN_SHARED_READ);
            ctx.read_only = ctx.handle != 0;
        }
        if (ctx.handle == 0 && mode == DB_OPEN_ONLY) return 0;
    }
    if (ctx.handle == 0) {
        // Creating takes no sharing mode, so the new file is closed and opened again as shared.
        WORD h = db_file_create(ctx.path);
        if (h == 0) return 0;
        db_file_close(h);
        ctx.handle = db_file_open(ctx.path, OPEN_SHARED_RW);
        if (ctx.handle == 0) return 0;
        ctx.crc = 1;
        created = true;
    }
    if (ctx.alone) db_file_hold(ctx.handle);
    for (int s = 0; s < CONTEXT_SLOTS; ++s) {
        ctx.slot_page[s] = -1;
        ctx.slot_buf[s] = -1;
    }
    crypt_attach(ctx, created);
    if (created) return DB_CREATED;
    db_read_ptr(ctx, 0);
    // The version lies in the first page, so that page is read before it is known to carry a
    // check; if the check fails, the cached pages are dropped.
    if (db_get_word(ctx, hdr::VERSION) > 2) {
        ctx.crc = 1;
        if (!db_page_check(db_read_ptr(ctx, 0))) db_drop_pages(ctx);
    }
    return DB_OPENED;
}

void db_handle_open(DbContext& ctx) {
    if (ctx.handle != 0) return;
    // Keeps the kind of access that db_open settled on.
    ctx.handle = db_file_open(ctx.path, ctx.read_only ? OPEN_SHARED_READ : OPEN_SHARED_RW);
    if (ctx.handle == 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      MBXPORT_BUILD ? "Database file %s cannot be opened.\n"
                                    : "\nDatabase file %s cannot be opened.\n",
                      ctx.path);
        db_fatal_text(text);
    }
    if (ctx.alone) db_file_hold(ctx.handle);
    crypt_attach(ctx, false);
}

static void fatal_with_path(const char* porepack, const char* mbxport, const char* path) {
    if (!MBXPORT_BUILD) db_fatal(porepack);
    char text[200];
    std::snprintf(text, sizeof text, mbxport, path);
    db_fatal_text(text);
}

void db_lock(DbContext& ctx) {
    if (ctx.lock == 1)
        fatal_with_path("Database file already locked.", "Database file %s already locked.\n", ctx.path);
    db_handle_open(ctx);
    // Nobody else writes a file the run holds alone: what is cached is what the file holds.
    if (!ctx.alone) db_drop_pages(ctx);
    db_region_lock(ctx.handle, 0);
    ctx.lock = 1;
}

void db_unlock(DbContext& ctx) {
    if (ctx.lock == 0)
        fatal_with_path("Database file already unlocked.", "Database file %s already unlocked.\n",
                        ctx.path);
    for (int s = 0; s < CONTEXT_SLOTS; ++s) db_flush_slot(ctx, s, false);
    // Cleared early so that the context no longer counts as locked if the unlock fails and
    // db_fatal runs.
    if (MBXPORT_BUILD) ctx.lock = 0;
    if (!db_region_unlock(ctx.handle, 0))
        db_fatal(MBXPORT_BUILD ? "Database file cannot be unlocked.\n" : "Database file cannot be unlocked.");
    ctx.lock = 0;
    if (MBXPORT_BUILD && ctx.grown) {
        // Another station may have grown the file: reopen so the handle sees its new size.
        db_file_close(ctx.handle);
        ctx.handle = 0;
        db_handle_open(ctx);
        ctx.grown = 0;
    }
}

}  // namespace podb
