// Rules of the cache and the indexes that only show with a second file view, the fault
// override, the fast index, chains, profile records and the directory probes.
#include "fixture.h"
#include "podb/cache.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/msgfmt.h"
#include "podb/pagefile.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace podb;
using podb::test::Env;
using podb::test::Fatal;

namespace {

// Builds small unciphered files and drives the cache, index, chain and profile calls until one
// particular rule shows. create_plain stores the used end in the file's first dword and the
// version, both under the lock, then leaves the context open and unlocked, so a test takes the
// lock itself before writing. The used end can lie beyond the physical size, which several tests
// rely on. Fatal errors arrive as Fatal exceptions, and rules in env.faults interfere with chosen
// reads.
void create_plain(DbContext& ctx, const char* path, LONG owner, DWORD end) {
    db_context_init(ctx);
    db_context_set(ctx, path, owner);
    ASSERT_EQ(db_open(ctx, DB_ALWAYS_CREATE), DB_CREATED);
    crypt_slot_plain(ctx.handle);
    db_lock(ctx);
    db_put_dword(ctx, 0, end);
    db_put_word(ctx, hdr::VERSION, 7);
    db_unlock(ctx);
}

void open_view(DbContext& ctx, const char* path, LONG owner) {
    db_context_init(ctx);
    db_context_set(ctx, path, owner);
    ASSERT_EQ(db_open(ctx, DB_OPEN_ONLY), DB_OPENED);
    crypt_slot_plain(ctx.handle);
}

}  // namespace

TEST(Cache, OffsetBeyondCachedEndRereadsTheHeader) {
    Env env;
    DbContext a, b;
    create_plain(a, "C:\\G", 0, 2048);
    EXPECT_EQ(db_end(a), 2048u);  // cached in a's slot 0
    open_view(b, "C:\\G", 7);     // another station's view of the file
    db_lock(b);
    // b takes 100 bytes at the end and moves it to 2148, while a still holds 2048. Reading r
    // through a then reaches past a's cached end, which must lead to a fresh header and not to a
    // refusal.
    DWORD r = db_alloc(b, 0, 100);
    db_put_dword(b, r, 0xABCD);
    db_unlock(b);
    EXPECT_EQ(db_get_dword(a, r), 0xABCDu);
    EXPECT_EQ(db_end(a), 2148u);  // the header was read again
    // Offset 0 itself never triggers the rule.
    db_close(b, true);
    db_close(a, true);
}

TEST(Cache, WritesRefusedOutsideTheUsedSpaceAndHugeRecords) {
    Env env;
    DbContext a;
    create_plain(a, "C:\\G", 0, 2048);
    db_lock(a);
    EXPECT_THROW(db_put_dword(a, 0x7FFF0000, 1), Fatal);
    EXPECT_THROW(db_alloc(a, 0, 600), Fatal);  // would never fit a page
    EXPECT_THROW(db_read_ptr(a, 0x80000000u), Fatal);
    // The used end says 2048, yet just the header page has been written so far; the refused calls
    // must not change that.
    EXPECT_EQ(env.dos.file("C:\\G")->size(), 512u);  // nothing was written beyond
    db_unlock(a);
}

TEST(Cache, PageTableCorruptedWhenDirtyWithoutLock) {
    Env env;
    DbContext a;
    create_plain(a, "C:\\G", 0, 2048);
    db_lock(a);
    db_put_dword(a, 1024, 1);
    a.lock = 0;  // as a stray write of the caller would leave it
    Fatal f;
    try {
        // Slot 0 is left out because it holds the header; page 2 is offset 1024 / 512. If nothing
        // is thrown, f keeps its initial text and the comparison below fails.
        for (int s = 1; s < CONTEXT_SLOTS; ++s)
            if (a.slot_page[s] == 2) db_flush_slot(a, s, false);
    } catch (const Fatal& e) {
        f = e;
    }
    EXPECT_EQ(f.text, MBXPORT_BUILD ? "Page table corrupted.\n" : "\nPage table corrupted.\n");
}

TEST(FaultLog, OverrideKeepsTheBadPage) {
    if (MBXPORT_BUILD) GTEST_SKIP() << "POREPACK's option";
    Env env;
    DbContext a;
    create_plain(a, "C:\\G", 0, 2048);
    db_lock(a);
    db_put_dword(a, 1024, 42);
    db_unlock(a);
    // Closed and reopened so that the read below goes to the file, where the fault waits, and not
    // to a cached page. The new handle needs its slot marked plain again.
    db_close(a, true);
    db_handle_open(a);
    crypt_slot_plain(a.handle);
    db_set_fault_override(true);
    env.faults.add({.call = FaultCall::Read, .effect = FaultEffect::Corrupt, .offset = 1024, .times = 20});
    db_get_dword(a, 1024);
    EXPECT_NE(env.printed.find("Network fault override enabled.\n"), std::string::npos) << env.printed;
    // The setting is not tied to a context, so it is switched off for the tests that follow.
    db_set_fault_override(false);
}

TEST(Index, FastIndexLookup) {
    if (!MBXPORT_BUILD) GTEST_SKIP() << "MBXPORT's lookup";
    Env env;
    DbContext a;
    create_plain(a, "C:\\X", 0, 1024);
    db_lock(a);
    // Each entry holds ten times its number, so a lookup that lands on a neighbouring slot gives a
    // wrong value.
    for (LONG n = 1; n <= 600; ++n) db_put_dword(a, db_index_slot(a, hdr::USER_INDEX, 4, n), static_cast<DWORD>(n * 10));
    // Fast index over the first two pointer blocks.
    DWORD pb = db_get_dword(a, hdr::USER_INDEX);
    DWORD root = 200;  // a spare dword in page 0 as the root field
    // The root is itself an index: entry 1 names the first pointer block and entry 2 the next one,
    // whose address is the first dword of the first block.
    db_put_dword(a, db_index_slot(a, root, 4, 1), pb);
    db_put_dword(a, db_index_slot(a, root, 4, 2), db_get_dword(a, pb));
    db_unlock(a);
    for (LONG n : {1L, 100L, 256L, 257L, 512L, 513L, 600L}) {
        DWORD s = db_index_lookup3(a, root, 512, 4, n);
        ASSERT_NE(s, 0u) << n;
        EXPECT_EQ(db_get_dword(a, s), static_cast<DWORD>(n * 10)) << n;
    }
    EXPECT_EQ(db_index_lookup3(a, root, 512, 4, 700), 0u);
}

TEST(Index, ChainExtendAndUnlink) {
    Env env;
    DbContext a;
    create_plain(a, "C:\\X", 0, 1024);
    db_lock(a);
    DWORD last = db_chain_extend(a, hdr::CALL_LIST, 34, 3);
    DWORD first = db_get_dword(a, hdr::CALL_LIST), second = db_get_dword(a, first);
    EXPECT_EQ(db_get_dword(a, second), last);
    // Three records exist, so asking for two adds none and returns the second, not the last.
    EXPECT_EQ(db_chain_extend(a, hdr::CALL_LIST, 34, 2), second);  // nothing new
    // Unlinking returns the predecessor, whose link then skips to the last record. A record that
    // is not in the chain gives 0.
    EXPECT_EQ(db_chain_unlink(a, hdr::CALL_LIST, second), first);
    EXPECT_EQ(db_get_dword(a, first), last);
    EXPECT_EQ(db_chain_unlink(a, hdr::CALL_LIST, 4444), 0u);
    db_unlock(a);
}

TEST(Profile, RecordsFoundGrownAndAppended) {
    Env env;
    DbContext a;
    create_plain(a, "C:\\X", 0, 1024);
    db_lock(a);
    DWORD head = profile_record(a, 0, 0, 0);
    EXPECT_EQ(db_get_dword(a, hdr::PROFILE), head);
    EXPECT_EQ(profile_record(a, 0, 0, 0), head);
    DWORD d2 = profile_record(a, 2, 18, 0);
    // The call returns the address of the data; the record starts 10 bytes before it, and its
    // length word sits 2 bytes before it.
    DWORD rec = d2 - 10;
    db_put_word(a, d2, 0x4242);
    EXPECT_EQ(profile_record(a, 2, 18, rec), d2);
    EXPECT_EQ(profile_record(a, 3, 14, rec), 0u);  // other type
    // 24 bytes do not fit a record of 18, so it moves: the data comes along and the link at head +
    // 54 leads to the new place. An address kept from before the call is stale.
    DWORD grown = profile_record(a, 2, 24, rec);
    EXPECT_NE(grown, d2);
    EXPECT_EQ(db_get_word(a, grown), 0x4242);
    EXPECT_EQ(db_get_word(a, grown - 2), 24);
    EXPECT_EQ(db_get_dword(a, head + 54), grown - 10);
    db_unlock(a);
}

TEST(Probe, FileSizesAndPatterns) {
    Env env;
    env.dos.put_file("C:\\PO\\USR00001", std::vector<BYTE>(1000));
    env.dos.put_file("C:\\PO\\USR00002", std::vector<BYTE>(3000));
    env.dos.put_file("C:\\PO\\ZUNTDATA", std::vector<BYTE>(512));
    // This pattern matches two files and gives 0, while ZUNT* matches one and gives its size.
    EXPECT_EQ(sys_file_size_probe("C:\\PO\\USR?????"), 0u);
    EXPECT_EQ(sys_file_size_probe("C:\\PO\\ZUNT*"), 512u);
    // With false the sizes add up, 1000 + 3000; with true the result is 3000, the larger file
    // alone.
    EXPECT_EQ(db_files_size("C:\\PO\\", "USR?????", false), 4000u);
    EXPECT_EQ(db_files_size("C:\\PO\\", "USR?????", true), 3000u);
    EXPECT_EQ(db_files_size("C:\\PO\\", "NONE*", false), 0u);
    EXPECT_TRUE(db_space_ok("C:\\PO\\ZUNTDATA"));
    env.dos.disk_free = 100;
    EXPECT_FALSE(db_space_ok("C:\\PO\\ZUNTDATA"));
}

TEST(Keys, KeyFromTextKeepsAllButTheLastByte) {
    Env env;
    BYTE a[64], b[64];
    ASSERT_EQ(crypt_po_key(0, "Mail Key", a), 1);
    ASSERT_EQ(crypt_po_key(0, "MAIL KEY", b), 1);
    // Case makes no difference to the first 63 bytes. The last one is left out, so this test
    // promises nothing about it.
    EXPECT_EQ(0, std::memcmp(a, b, 63));
    EXPECT_EQ(crypt_po_key(0, "", a), 0);
}

TEST(Store, DamagedIndexEntryNeverReachesTheStore) {
    Env env;
    DbContext a;
    create_plain(a, "C:\\PO\\ZUNTDATA", 0, 1024);
    db_lock(a);
    db_put_dword(a, db_index_slot(a, hdr::MSG_INDEX, 4, 5), 0xFFFFFFFFu);
    db_unlock(a);
    env.dos.put_file("C:\\PO\\MLANDATA", {});
    msg_store_open("C:\\PO\\");
    // Added after the store is opened, so reads made there do not count. Zero hits then show that
    // all three calls gave up without reading the store.
    env.faults.add({.call = FaultCall::Read, .path_suffix = "MLANDATA", .times = -1});
    MsgHead h;
    DWORD off;
    EXPECT_EQ(msg_head_check(a, 5, h, off), 0);
    EXPECT_EQ(msg_head_check(a, 40, h, off), 0);  // no leaf
    EXPECT_EQ(msg_head_check(a, 0, h, off), 0);
    EXPECT_EQ(env.faults.rules()[0].hits, 0);
    db_file_close(msg_store_handle());
    msg_store_forget();
}

TEST(Open, GrownFileIsReopenedAtUnlock) {
    if (!MBXPORT_BUILD) GTEST_SKIP() << "MBXPORT's rule";
    Env env;
    DbContext a;
    create_plain(a, "C:\\G", 0, 4096);
    db_lock(a);
    db_read_ptr(a, 3 * 512);  // beyond the file: room to grow
    EXPECT_EQ(a.grown, 1);
    // Unlocking a grown file replaces the handle, so a copy of a.handle must not be used across
    // db_unlock.
    WORD before = a.handle;
    db_unlock(a);
    EXPECT_EQ(a.grown, 0);
    EXPECT_NE(a.handle, 0);
    EXPECT_NE(a.handle, before);
    db_close(a, true);
}
