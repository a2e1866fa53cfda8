// Page file, cache, lock, fault log, key pages and indexes over the in-memory DOS.
#include "fixture.h"
#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/pagefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <stdlib.h>
#include <unistd.h>

using namespace podb;
using podb::test::Env;
using podb::test::Fatal;

namespace {

// A new stamped database with a version-7 header and its used space ending at `end`.
void create_db(DbContext& ctx, const char* path, LONG owner, DWORD end = 1024, bool key_page = false) {
    db_context_init(ctx);
    db_context_set(ctx, path, owner);
    ASSERT_EQ(db_open(ctx, DB_ALWAYS_CREATE), DB_CREATED);
    if (!key_page) crypt_slot_plain(ctx.handle);  // no key page: the file stays unenciphered
    db_lock(ctx);
    // The dword at offset 0 is the end of the used space. It starts at 128, inside the header
    // page, because a key page can be made only while nothing beyond that page is in use. The end
    // asked for by the caller is set afterwards.
    db_put_dword(ctx, 0, 128);
    db_put_word(ctx, hdr::VERSION, 7);
    if (key_page) {
        ASSERT_EQ(crypt_key_page_new(ctx, crypt_default_key().key(), false), 1);
    }
    db_put_dword(ctx, 0, end);
    db_unlock(ctx);
}

// Runs f and hands back the Fatal it throws, so that the caller can check code and text. Objects
// used by f stay as they were at the throw: a context locked before a refused second lock is still
// locked. If nothing is thrown, the test is marked as failed and an empty Fatal is returned, so
// the caller's checks can still run.
template <class F>
Fatal expect_fatal(F&& f) {
    try {
        f();
    } catch (const Fatal& e) {
        return e;
    }
    ADD_FAILURE() << "no fatal error";
    return {};
}

}  // namespace

// Times are hundredths of a second, and a day has 8640000 of them. Ten before midnight and five
// after make 15, although the second value is the smaller one.
TEST(Clock, ElapsedAcrossMidnight) { EXPECT_EQ(db_elapsed(8640000 - 10, 5), 15u); }

TEST(Open, ModesAndCrcFlag) {
    Env env;
    DbContext ctx;
    db_context_init(ctx);
    db_context_set(ctx, "C:\\PO\\ZUNTDATA", 0);
    // Opening only gives 0 for a missing file and must not create it as a side effect.
    EXPECT_EQ(db_open(ctx, DB_OPEN_ONLY), 0);
    EXPECT_FALSE(env.dos.exists("C:\\PO\\ZUNTDATA"));
    EXPECT_EQ(db_open(ctx, DB_OPEN_OR_CREATE), DB_CREATED);
    EXPECT_EQ(ctx.crc, 1);
    // The in-memory DOS finds files without regard to case.
    EXPECT_TRUE(env.dos.exists("c:\\po\\zuntdata"));
    db_close(ctx, true);
}

TEST(Open, OldVersionIsNotStamped) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\OLD", 0);
    db_lock(ctx);
    db_put_word(ctx, hdr::VERSION, 2);
    ctx.crc = 0;  // as an old file would be written
    // Closed while still locked; the changed header page is written all the same, as the version
    // read back below shows.
    db_close(ctx, true);
    // Damage a stamp byte: an unstamped file does not care.
    (*env.dos.file("C:\\OLD"))[511] ^= 0xFF;
    DbContext again;
    db_context_init(again);
    db_context_set(again, "C:\\OLD", 0);
    ASSERT_EQ(db_open(again, DB_OPEN_ONLY), DB_OPENED);
    // The version in the header decides this: the new context ends up with stamps off, so the
    // damaged last byte of the header page is neither refused nor reported.
    EXPECT_EQ(again.crc, 0);
    EXPECT_EQ(db_get_word(again, hdr::VERSION), 2);
    EXPECT_EQ(env.printed, "");
    db_close(again, true);
}

TEST(Lock, DoubleLockAndUnlockStop) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\F", 0);
    db_lock(ctx);
    Fatal f = expect_fatal([&] { db_lock(ctx); });
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.text, MBXPORT_BUILD ? "Database file C:\\F already locked.\n" : "\nDatabase file already locked.\n");
    // This works because the refused second lock left the first one in force.
    db_unlock(ctx);
    f = expect_fatal([&] { db_unlock(ctx); });
    EXPECT_EQ(f.text, MBXPORT_BUILD ? "Database file C:\\F already unlocked.\n" : "\nDatabase file already unlocked.\n");
    // Offset 1000 is below the used end of 1024, but the file is not locked now, and the attempt
    // stops with the range message.
    f = expect_fatal([&] { db_write_ptr(ctx, 1000); });
    EXPECT_EQ(f.text, MBXPORT_BUILD ? "Database pointer in file C:\\F out of range.\n" : "\nDatabase pointer out of range.\n");
}

TEST(Lock, RefusedLockRetriesThenStops) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\F", 0);
    env.faults.add({.call = FaultCall::Lock, .times = 3, .error = 0x21});
    db_lock(ctx);  // three refusals are waited out
    db_unlock(ctx);
    env.faults.add({.call = FaultCall::Lock, .times = -1, .error = 0x21});
    Fatal f = expect_fatal([&] { db_lock(ctx); });
    EXPECT_EQ(f.text, MBXPORT_BUILD ? "Database file cannot be locked.\nMake sure SHARE.EXE is loaded.\n"
                                    : "\nDatabase file cannot be locked.\n");
    // The used-up first rule stays in the list, so the endless one has index 1. Its 201 hits are
    // one first try and 200 repeats.
    EXPECT_EQ(env.faults.rules()[1].hits, 201);
}

TEST(Alloc, NeverCoversStampBytes) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\A", 0);
    db_lock(ctx);
    // The last four bytes of each 512-byte page hold the stamp, so a record must end at or before
    // byte 508 of its page. 470 + 38 = 508 just fits. 474 + 38 = 512 does not, so the record moves
    // to the next page at 512 and ends at 550. 986 + 38 = 1024 passes 1020 and moves to 1024 in
    // the same way.
    struct Case { DWORD end, at, new_end; } cases[] = {{470, 470, 508}, {474, 512, 550}, {986, 1024, 1062}};
    for (auto c : cases) {
        db_put_dword(ctx, 0, c.end);
        // With 0 as the pointer field no pointer is stored: offset 0 holds the new end afterwards,
        // not the record's place.
        EXPECT_EQ(db_alloc(ctx, 0, 38), c.at) << c.end;
        EXPECT_EQ(db_end(ctx), c.new_end);
    }
    // The pointer field gets the record; the record is zeroed.
    db_put_dword(ctx, 0, 1024);
    std::memset(db_write_ptr(ctx, 1024 - 2), 0, 0);
    DWORD r = db_alloc(ctx, hdr::CALL_LIST, 34);
    EXPECT_EQ(db_get_dword(ctx, hdr::CALL_LIST), r);
    DWORD s = db_alloc_string(ctx, 5, "HELLO");
    EXPECT_EQ(s, r + 34);
    // Five characters take six bytes of space.
    EXPECT_EQ(db_end(ctx), s + 6);
    char got[6] = {};
    db_read_bytes(ctx, s, got, 5);
    EXPECT_STREQ(got, "HELLO");
    db_unlock(ctx);
}

TEST(Cache, NinthPageEvictsLeastRecentlyUsedNeverSlotZero) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\E", 0, 20 * 512);
    // The header page is read first and is therefore the oldest page from here on, yet slot 0
    // keeps it; the search for a victim covers slots 1 to 7.
    db_read_ptr(ctx, 0);
    for (DWORD p = 2; p <= 8; ++p) db_read_ptr(ctx, p * 512);  // slots 1..7 hold pages 2..8
    db_read_ptr(ctx, 3 * 512);                                 // page 2 is now the oldest
    db_read_ptr(ctx, 9 * 512);
    EXPECT_EQ(ctx.slot_page[0], 0);
    EXPECT_EQ(ctx.slot_page[1], 9);  // page 2's slot
    // The slots that were not evicted keep their pages: slot 2 still holds page 3, and slot 7 page
    // 8.
    for (int s = 2; s < 8; ++s) EXPECT_EQ(ctx.slot_page[s], s + 1);
    db_close(ctx, true);
}

TEST(Cache, CleanSlotIsEvictedBeforeDirtyOne) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\E", 0, 20 * 512);
    db_lock(ctx);
    for (DWORD p = 1; p <= 7; ++p) db_read_ptr(ctx, p * 512);
    db_put_word(ctx, 3 * 512, 0x1234);  // page 3 dirty and the most recent...
    for (DWORD p : {1u, 2u, 4u, 5u, 6u, 7u}) db_read_ptr(ctx, p * 512);
    // This makes page 3 recent again, so the reads of the other six pages that follow are what age
    // it.
    db_put_word(ctx, 3 * 512 + 2, 0x5678);
    db_read_ptr(ctx, 1 * 512);
    db_read_ptr(ctx, 2 * 512);
    db_read_ptr(ctx, 4 * 512);
    db_read_ptr(ctx, 5 * 512);
    db_read_ptr(ctx, 6 * 512);
    db_read_ptr(ctx, 7 * 512);  // ...and now the least recent, but dirty
    db_read_ptr(ctx, 10 * 512);
    bool has3 = false;
    for (int s = 1; s < 8; ++s) has3 |= ctx.slot_page[s] == 3;
    EXPECT_TRUE(has3);
    // Pages 1 to 7 went into slots 1 to 7 in order, so the slot given up by page 1 now holds page
    // 10.
    EXPECT_EQ(ctx.slot_page[1], 10);  // page 1 was the oldest clean one
    db_unlock(ctx);
    EXPECT_EQ(db_get_word(ctx, 3 * 512), 0x1234);
    db_close(ctx, true);
}

TEST(Cache, ReleasedBufferIsTakenBackWithoutRead) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\E", 0, 20 * 512);
    db_read_ptr(ctx, 5 * 512);
    db_close(ctx, false);  // buffers keep their pages
    db_handle_open(ctx);
    // The rule counts every DOS read, so zero hits prove that the page came from its old buffer.
    env.faults.add({.call = FaultCall::Read, .times = -1});
    db_read_ptr(ctx, 5 * 512);  // no DOS read needed
    EXPECT_EQ(env.faults.rules()[0].hits, 0);
    env.faults.clear();
    db_close(ctx, true);
}

TEST(Cache, ReadAtEndOfFileGivesZeros) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\Z", 0, 1024);
    // Reading exactly at the file's size finds no bytes, so the buffer has to be cleared;
    // otherwise it could show what an earlier page left there.
    size_t size = env.dos.file("C:\\Z")->size();
    BYTE* p = db_read_ptr(ctx, static_cast<DWORD>(size));
    for (int k = 0; k < 512; ++k) ASSERT_EQ(p[k], 0);
    EXPECT_EQ(ctx.grown, MBXPORT_BUILD ? 1 : 0);
    db_close(ctx, true);
}

TEST(FaultLog, ReadRetriesAreLoggedAndErrorsStop) {
    Env env;
    // The log file has to exist beforehand, since log lines are only added to a file that is
    // already there.
    env.dos.put_file("C:\\PO\\HXDERROR.LOG", {});
    DbContext ctx;
    create_db(ctx, "C:\\PO\\ZUNTDATA", 0, 4 * 512);
    db_lock(ctx);
    db_put_dword(ctx, 1024, 0xCAFEBABE);
    db_unlock(ctx);
    // The buffers are given up here, so the read after reopening has to go to DOS, where the
    // faults apply.
    db_close(ctx, true);
    db_handle_open(ctx);
    // Two corrupt reads of page 2, then a good one.
    env.faults.add({.call = FaultCall::Read, .effect = FaultEffect::Corrupt, .offset = 1024, .times = 2});
    // The two corrupt reads fail the stamp check and are repeated. The third is good, so the
    // caller gets the right value and the log says "tried 3". The log gives the offset in
    // hexadecimal: 1024 is 400.
    EXPECT_EQ(db_get_dword(ctx, 1024), 0xCAFEBABEu);
    std::string log(env.dos.file("C:\\PO\\HXDERROR.LOG")->begin(), env.dos.file("C:\\PO\\HXDERROR.LOG")->end());
    std::string who = MBXPORT_BUILD ? "error prior to logon, MBXPORT " : ", POREPACK Ver 2.10 ";
    EXPECT_NE(log.find(who + "HXD WARNING: Reading ZUNTDATA offset 400 tried 3\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("12/21/26 12:"), 0u) << log;
    // Twenty bad reads: the error line, the operator message and the stop.
    db_close(ctx, true);
    db_handle_open(ctx);
    // The earlier rule is used up, so these twenty failures count from the start. The twentieth
    // bad read ends the run instead of starting another try.
    env.faults.add({.call = FaultCall::Read, .effect = FaultEffect::Corrupt, .offset = 1024, .times = 20});
    Fatal f = expect_fatal([&] { db_get_dword(ctx, 1024); });
    EXPECT_EQ(f.code, 1);
    // The contents are copied again because the log has grown since the first copy.
    log.assign(env.dos.file("C:\\PO\\HXDERROR.LOG")->begin(), env.dos.file("C:\\PO\\HXDERROR.LOG")->end());
    EXPECT_NE(log.find("HXD ERROR: Reading ZUNTDATA offset 400 tried 20\r\n"), std::string::npos);
    EXPECT_EQ(env.printed, MBXPORT_BUILD ? "HXD ERROR: Reading post office database.\n"
                                         : "Pellora HXD ERR: Reading post office database.\n");
}

TEST(FaultLog, WritesAreVerifiedByReadBack) {
    Env env;
    env.dos.put_file("C:\\PO\\HXDERROR.LOG", {});
    DbContext ctx;
    create_db(ctx, "C:\\PO\\ZUNTDATA", 0, 4 * 512);
    db_lock(ctx);
    // The value is put before the fault rule is added, so that loading the page cannot use up the
    // single corrupt read meant for the check after the write.
    db_put_dword(ctx, 1024, 7);
    // The first read-back of page 2 differs: the write is repeated once.
    env.faults.add({.call = FaultCall::Read, .effect = FaultEffect::Corrupt, .offset = 1024, .times = 1});
    // The changed page goes to disk here and not in db_put_dword, so write faults show up at the
    // unlock.
    db_unlock(ctx);
    auto* log = env.dos.file("C:\\PO\\HXDERROR.LOG");
    std::string text(log->begin(), log->end());
    // One failed check and one good one make two tries. The warning says Writing, while giving up
    // after twenty tries is logged below as Verifying.
    EXPECT_NE(text.find("HXD WARNING: Writing ZUNTDATA offset 400 tried 2\r\n"), std::string::npos) << text;
    // Short writes twenty times: Verifying error.
    db_lock(ctx);
    db_put_dword(ctx, 1024, 8);
    env.faults.add({.call = FaultCall::Write, .effect = FaultEffect::Short, .offset = 1024, .times = 20});
    Fatal f = expect_fatal([&] { db_unlock(ctx); });
    // The pointer still refers to the live file, so this copy includes the lines added since.
    text.assign(log->begin(), log->end());
    EXPECT_NE(text.find("HXD ERROR: Verifying ZUNTDATA offset 400 tried 20\r\n"), std::string::npos) << text;
}

TEST(FaultLog, NoLogFileNoLine) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\T\\ZUNTDATA", 0, 4 * 512);
    db_close(ctx, true);
    db_handle_open(ctx);
    env.faults.add({.call = FaultCall::Read, .effect = FaultEffect::Corrupt, .offset = 1024, .times = 2});
    // The read gets over the two bad tries as usual; only the log line is dropped.
    db_get_dword(ctx, 1024);
    EXPECT_FALSE(env.dos.exists("C:\\T\\HXDERROR.LOG"));
}

TEST(KeyPage, WriteReadAndBadStampMeansPlain) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\K\\ZUNTDATA", 0, 1030, true);
    db_lock(ctx);
    db_put_dword(ctx, 1024, 0x11223344);
    db_unlock(ctx);
    db_close(ctx, true);
    // Enciphered on disk: the dword is not to be found in clear.
    auto* f = env.dos.file("C:\\K\\ZUNTDATA");
    // Three pages of 512 bytes: the header, the key page at 512 and the data page at 1024.
    ASSERT_EQ(f->size(), 1536u);
    DbContext again;
    db_context_init(again);
    db_context_set(again, "C:\\K\\ZUNTDATA", 0);
    ASSERT_EQ(db_open(again, DB_OPEN_ONLY), DB_OPENED);
    // Opening reads the key page and fills the cipher slot that belongs to the handle, so the new
    // context can decipher without being given a key.
    ASSERT_NE(crypt_slot_of(again.handle), nullptr);
    EXPECT_EQ(crypt_slot_of(again.handle)->type, KEY_STREAM);
    EXPECT_EQ(db_get_dword(again, 1024), 0x11223344u);
    // Refused once the used space is beyond the header page.
    db_lock(again);
    // The used space ends at 1030, so the call returns 0 and makes no new key page.
    EXPECT_EQ(crypt_key_page_new(again, crypt_default_key().key(), false), 0);
    db_unlock(again);
    db_close(again, true);
    // A key page that fails its check: the file counts as unenciphered.
    (*f)[512 + 3] ^= 0x40;
    // One bit of the key page on disk has been flipped, and the context is set up from scratch so
    // that nothing of the earlier open remains.
    db_context_init(again);
    db_context_set(again, "C:\\K\\ZUNTDATA", 0);
    ASSERT_EQ(db_open(again, DB_OPEN_ONLY), DB_OPENED);
    // The open itself still succeeds; only the type in the slot shows that no key is in use.
    EXPECT_EQ(crypt_slot_of(again.handle)->type, KEY_NONE);
    db_close(again, true);
}

TEST(KeyPage, SamePageTwiceEnciphersAlike) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\K\\ZUNTDATA", 0, 3 * 512, true);
    db_lock(ctx);
    db_put_dword(ctx, 1024, 5);
    db_put_dword(ctx, 1024 + 4, 5);
    db_unlock(ctx);
    // Only the part from 1024 on is compared, behind the header and the key page.
    std::vector<BYTE> first(env.dos.file("C:\\K\\ZUNTDATA")->begin() + 1024, env.dos.file("C:\\K\\ZUNTDATA")->end());
    db_lock(ctx);
    db_put_dword(ctx, 1024, 5);
    db_unlock(ctx);
    std::vector<BYTE> second(env.dos.file("C:\\K\\ZUNTDATA")->begin() + 1024, env.dos.file("C:\\K\\ZUNTDATA")->end());
    EXPECT_EQ(first, second);
    db_close(ctx, true);
}

TEST(Password, SealAndMatchInAnyCase) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\P\\ZUNTDATA", 0, 1024, true);
    BYTE buf[64] = {};
    // Seven bytes: the six letters and the terminating zero.
    std::memcpy(buf, "Secret", 7);
    crypt_password_seal(ctx, buf, 7);
    // Sealing changes the buffer in place. The comparison uses the upper-case form because
    // matching ignores case, so clear text in capitals must not be left behind either.
    EXPECT_NE(0, std::memcmp(buf, "SECRET", 6));
    EXPECT_EQ(crypt_password_match(ctx, buf, 7, "secret"), 1);
    EXPECT_EQ(crypt_password_match(ctx, buf, 7, "SeCrEt"), 1);
    EXPECT_EQ(crypt_password_match(ctx, buf, 7, "secrets"), 0);
    EXPECT_EQ(crypt_password_match(ctx, buf, 7, "secre"), 0);
    // A length of 65, one more than the buffer holds, gives no match even for the right password.
    EXPECT_EQ(crypt_password_match(ctx, buf, 65, "secret"), 0);
    db_close(ctx, true);
}

TEST(Index, EntryPlacesAndLookupsCreateNothing) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\I", 0);
    db_lock(ctx);
    // A pointer block is a link to the next block followed by 16 leaf pointers; a leaf has four
    // bytes in front of its 16 entries of four bytes. Entry 16 is therefore the last one in the
    // first leaf, at 4 + 15 * 4 = 64, and entry 17 the first one in the second leaf.
    DWORD e16 = db_index_slot(ctx, hdr::USER_INDEX, 4, 16);
    DWORD e17 = db_index_slot(ctx, hdr::USER_INDEX, 4, 17);
    DWORD root = db_get_dword(ctx, hdr::USER_INDEX);
    DWORD leaf1 = db_get_dword(ctx, root + 4), leaf2 = db_get_dword(ctx, root + 8);
    EXPECT_EQ(e16, leaf1 + 4 + 15 * 4);
    EXPECT_EQ(e17, leaf2 + 4);
    // One pointer block covers 16 * 16 = 256 entries, so 257 is the first entry of the second
    // block, reached through the link at the start of the root.
    DWORD e257 = db_index_slot(ctx, hdr::USER_INDEX, 4, 257);
    DWORD pb2 = db_get_dword(ctx, root);
    EXPECT_EQ(e257, db_get_dword(ctx, pb2 + 4) + 4);
    DWORD end = db_end(ctx);
    // Entry 40 belongs to a leaf that was never made, and 5000 lies beyond the end of the chain.
    // Both give 0, and the unchanged end proves that looking up allocates nothing.
    EXPECT_EQ(db_index_lookup(ctx, hdr::USER_INDEX, 4, 40), 0u);
    EXPECT_EQ(db_index_lookup(ctx, hdr::USER_INDEX, 4, 5000), 0u);
    EXPECT_EQ(db_end(ctx), end);
    // Entries are numbered from 1, so 0 is a fatal error and not merely a missing entry.
    Fatal f = expect_fatal([&] { db_index_lookup(ctx, hdr::USER_INDEX, 4, 0); });
    EXPECT_EQ(f.text, MBXPORT_BUILD ? "Database index in file C:\\I out of range.\n" : "\nDatabase index out of range.\n");
    db_unlock(ctx);
}

TEST(Index, LoopingChainEndsTheWalk) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\I", 0);
    db_lock(ctx);
    // 68 bytes are one pointer block: the link and 16 leaf pointers of four bytes each.
    DWORD b = db_alloc(ctx, hdr::MSG_INDEX, 68);
    db_put_dword(ctx, b, b);  // next points to itself
    db_unlock(ctx);
    // Entry 1000000 lies thousands of blocks down the chain, and this chain leads only back to
    // itself. The walk has to give up and return 0 instead of running on.
    EXPECT_EQ(db_level_lookup(ctx, hdr::MSG_INDEX, 4, 1000000), 0u);
}

// The walk visits every leaf slot of a two-level index in entry order, missing leaves as 0, and
// ends at the chain's end, or after as many pointer blocks as the used space holds on a loop.
TEST(Index, WalkVisitsEveryLeafSlotInOrder) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\W", 0);
    db_lock(ctx);
    const DWORD e20 = db_index_slot(ctx, hdr::MSG_INDEX, 4, 20);    // leaf 2 of block 1
    const DWORD e300 = db_index_slot(ctx, hdr::MSG_INDEX, 4, 300);  // leaf 3 of block 2
    std::vector<LONG> firsts, leaves;
    for (IndexWalk w(ctx, hdr::MSG_INDEX, 4); w.next();) {
        firsts.push_back(w.first());
        if (w.leaf()) leaves.push_back(w.first());
        // entry() counts from 0 within the leaf: entry 20 is 17 + 3, and entry 300 is 289 + 11.
        if (w.first() == 17) {
            EXPECT_EQ(w.entry(3), e20);
        } else if (w.first() == 289) {
            EXPECT_EQ(w.entry(11), e300);
        }
    }
    // Two pointer blocks of 16 slots each, although only two leaves exist.
    ASSERT_EQ(firsts.size(), 32u);
    for (size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], static_cast<LONG>(16 * i + 1));
    EXPECT_EQ(leaves, (std::vector<LONG>{17, 289}));
    EXPECT_FALSE(IndexWalk(ctx, hdr::USER_INDEX, 4).next());  // no index

    // The second pointer block links back to the first.
    const DWORD pb1 = db_get_dword(ctx, hdr::MSG_INDEX);
    db_put_dword(ctx, db_get_dword(ctx, pb1), pb1);
    size_t slots = 0;
    for (IndexWalk w(ctx, hdr::MSG_INDEX, 4); w.next();) ++slots;
    // A pointer block takes 68 bytes, so the used space cannot hold more than end / 68 of them.
    // The walk stops two blocks above that number, with 16 slots for each block.
    EXPECT_EQ(slots, 16u * (db_end(ctx) / 68 + 2));
    db_unlock(ctx);
}

// A context with a memo finds what one without finds; a remembered block whose predecessor no
// longer links to it is walked again from the root; a loop ends the remembered walk too.
TEST(Index, MemoWalkAgreesWithTheWalkFromTheRoot) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\M", 0);
    IndexMemo memo;
    db_lock(ctx);
    db_index_reserve(ctx, hdr::USER_INDEX, 3);  // three pointer blocks: entries up to 768
    std::vector<DWORD> plain;
    // These places are found without a memo and serve as the reference. Entry 1000 lies beyond the
    // 768 reserved, so asking for its slot adds a fourth block.
    for (LONG n : {1, 300, 700, 1000}) plain.push_back(db_index_slot(ctx, hdr::USER_INDEX, 4, n));
    ctx.index_memo = &memo;
    for (int pass = 0; pass < 2; ++pass) {  // filling the memo, then from it
        size_t k = 0;
        for (LONG n : {1, 300, 700, 1000}) EXPECT_EQ(db_index_slot(ctx, hdr::USER_INDEX, 4, n), plain[k++]) << n;
    }
    // One remembered place for each of the four pointer blocks, not one for each entry asked for.
    EXPECT_EQ(memo.chains[hdr::USER_INDEX].size(), 4u);
    EXPECT_EQ(db_index_lookup(ctx, hdr::USER_INDEX, 4, 2000), 0u);

    // The second pointer block is cut out of the chain: the memo no longer trusts it.
    DWORD pb1 = db_get_dword(ctx, hdr::USER_INDEX), pb2 = db_get_dword(ctx, pb1);
    // The first block now links to the former third one, so entry 300 is looked for there.
    db_put_dword(ctx, pb1, db_get_dword(ctx, pb2));
    // The memo is taken off for one lookup, so that the expected value comes from the chain as it
    // now stands.
    ctx.index_memo = nullptr;
    DWORD fresh = db_index_lookup(ctx, hdr::USER_INDEX, 4, 300);
    ctx.index_memo = &memo;
    EXPECT_EQ(db_index_lookup(ctx, hdr::USER_INDEX, 4, 300), fresh);
    EXPECT_NE(fresh, plain[1]);

    // A chain that loops back on itself.
    db_put_dword(ctx, db_get_dword(ctx, pb1), pb1);
    // The memo is emptied so that it has to be filled again while walking the loop.
    memo.clear();
    EXPECT_EQ(db_index_lookup(ctx, hdr::USER_INDEX, 4, 100000), 0u);
    db_unlock(ctx);
    // The memo is declared after the context and is destroyed before it, so the context must not
    // keep pointing to it.
    ctx.index_memo = nullptr;
}

TEST(Bitmap, AllocTestAndClear) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\B", 0);
    db_lock(ctx);
    for (int n = 1; n <= 40; ++n) db_bit_set(ctx, hdr::USER_BITMAP, n);
    // Numbers start at 1, and the lowest free one is taken and marked in the same call.
    EXPECT_EQ(db_bit_alloc(ctx, hdr::USER_BITMAP), 41);
    // The second dword covers 33 to 64, so 33 to 41 are its nine lowest bits, 0x1FF.
    EXPECT_EQ(db_get_dword(ctx, db_index_lookup(ctx, hdr::USER_BITMAP, 4, 2)), 0x1FFu);
    db_bit_clear(ctx, hdr::USER_BITMAP, 32);
    // Number 32 is the top bit of the first dword, so clearing it leaves 0x7FFFFFFF.
    EXPECT_EQ(db_get_dword(ctx, db_index_lookup(ctx, hdr::USER_BITMAP, 4, 1)), 0x7FFFFFFFu);
    EXPECT_EQ(db_bit_test(ctx, hdr::USER_BITMAP, 33), 1);
    EXPECT_EQ(db_bit_test(ctx, hdr::USER_BITMAP, 32), 0);
    // A number far beyond the stored bitmap counts as not set.
    EXPECT_EQ(db_bit_test(ctx, hdr::USER_BITMAP, 100000), 0);
    // The gap left at 32 is filled before any higher number is used.
    EXPECT_EQ(db_bit_alloc(ctx, hdr::USER_BITMAP, 0), 32);
    if (MBXPORT_BUILD) {
        // With 100 as the starting point the answer is 101, although lower numbers are free.
        EXPECT_EQ(db_bit_alloc(ctx, hdr::USER_BITMAP, 100), 101);
    }
    db_unlock(ctx);
}

TEST(Counters, SplitAndClamp) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\C", 0);
    db_lock(ctx);
    DWORD e = db_alloc(ctx, hdr::EXTENSION, 128);
    // The word in the header takes the total up to 65535, and the rest goes into a dword in the
    // extension record: 65536 is stored as 65535 and 1. The largest total is 493214. One more is
    // stored as that maximum with the result 0, and a negative total is stored as zero, also with
    // the result 0.
    struct Case { LONG total; WORD word; DWORD dword; int ok; } cases[] = {
        {65535, 65535, 0, 1}, {65536, 0xFFFF, 1, 1}, {493214, 0xFFFF, 493214 - 65535, 1},
        {493215, 0xFFFF, 493214 - 65535, 0}, {-1, 0, 0, 0}};
    for (auto c : cases) {
        EXPECT_EQ(db_counter_store(ctx, hdr::DIR_COUNT, ext::DIR_COUNT_HIGH, c.total), c.ok);
        EXPECT_EQ(db_get_word(ctx, hdr::DIR_COUNT), c.word);
        EXPECT_EQ(db_get_dword(ctx, e + ext::DIR_COUNT_HIGH), c.dword);
    }
    db_counter_store(ctx, hdr::DIR_COUNT, ext::DIR_COUNT_HIGH, 493200);
    // 493200 + 100 passes the maximum, so the count stops at 493214 and the call reports 0.
    EXPECT_EQ(db_dir_count(ctx, 100), 0);
    EXPECT_EQ(db_dir_total(ctx), 493214);
    db_unlock(ctx);
}

TEST(KeyPage, LayoutOnDisk) {
    Env env;
    DbContext ctx;
    create_db(ctx, "C:\\K\\ZUNTDATA", 0, 1024, true);
    db_close(ctx, true);
    // Undo the layers by hand: keystream of the default key at offset 512, then the scramble.
    auto* f = env.dos.file("C:\\K\\ZUNTDATA");
    ASSERT_GE(f->size(), 1024u);
    BYTE raw[512], page[512];
    std::memcpy(raw, f->data() + 512, 512);
    KeySlot base;
    crypt_key_schedule(base, crypt_default_key());
    // The keystream was put on last, so it comes off first. It depends on the position in the
    // file, which is why the page's own offset of 512 is passed.
    crypt_keystream_xor(base, 512, raw, 512);
    page_unscramble(raw, page, 512);
    EXPECT_TRUE(db_page_check(page));
    // Byte 508 tells where in the page the key record starts: a type byte, a length byte and then
    // the 64 bytes of the key.
    int R = page[508];
    EXPECT_EQ(page[R], KEY_STREAM);
    EXPECT_EQ(page[R + 1], 64);
    EXPECT_EQ(0, std::memcmp(page + R + 2, crypt_default_key().key(), 64));
}

TEST(FaultLog, ExactLine) {
    Env env;
    env.dos.clock = 15 * 360000 + 5 * 6000;  // 15:05, the query adds a tick
    std::string line = db_fault_line("C:\\PO\\USR00042", 0x1E00, FAULT_ERROR, FAULT_VERIFYING, 20);
    // The line names only the file, not its directory, and gives the offset in hexadecimal.
    EXPECT_EQ(line, MBXPORT_BUILD ? "12/21/26 3:05PM error prior to logon, MBXPORT HXD ERROR: Verifying USR00042 offset 1E00 tried 20\r\n"
                                  : "12/21/26 3:05PM , POREPACK Ver 2.10 HXD ERROR: Verifying USR00042 offset 1E00 tried 20\r\n");
    db_fault_set_country(1, false);
    db_fault_set_name("LocalPO");
    env.dos.clock = 0;
    line = db_fault_line("ZUNTDATA", 0, FAULT_WARNING, FAULT_WRITING, 2);
    // This setting puts the day first and uses a 24-hour clock, so midnight is 0:00; the one below
    // puts the year first and shows the same time as 12:00AM.
    EXPECT_EQ(line.substr(0, 19), "21/12/26 0:00 Local");
    db_fault_set_country(2, true);
    line = db_fault_line("ZUNTDATA", 0, FAULT_WARNING, FAULT_WRITING, 2);
    EXPECT_EQ(line.substr(0, 19), "26/12/21 12:00AM Lo");
    env.dos.year = 2001;  // two digits of the year, as the console shows dates
    line = db_fault_line("ZUNTDATA", 0, FAULT_WARNING, FAULT_WRITING, 2);
    EXPECT_EQ(line.substr(0, 9), "01/12/21 ");
}

// The in-memory DOS and the DOS stand-in keep one sharing rule: every pair of sharing modes
// opened one after the other on one file (by one program) is let through or refused alike.
TEST(Sharing, InMemoryDosAndStandInAgree) {
    // mkdtemp writes the final name over the X's, so this must be an array that can be changed.
    char dir[] = "/tmp/SHXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string on_disk = std::string(dir) + "/SHARE.DAT";
    MemDos mem;
    mem.put_file("C:\\SHARE.DAT", {1, 2, 3});
    std::FILE* f = std::fopen(on_disk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Backend {
        SysBackend* dos;
        std::string path;
    } const backends[] = {{&mem, "C:\\SHARE.DAT"}, {sys_dos_backend(), on_disk}};
    const BYTE modes[] = {dos::SHARE_COMPAT, dos::SHARE_DENY_ALL, dos::SHARE_DENY_WRITE, dos::SHARE_DENY_READ,
                          dos::SHARE_DENY_NONE};
    auto open = [](SysBackend* b, const std::string& path, BYTE mode, Regs& out) {
        Regs in;
        // Function 3Dh opens a file; the access and sharing modes share the low byte of AX. A
        // clear carry flag on return means success, and AX then holds the handle.
        in.ax = static_cast<WORD>(0x3D00 | dos::OPEN_READWRITE | mode);
        in.dsdx = const_cast<char*>(path.c_str());
        return (b->call(0x21, in, out) & dos::FLAG_CARRY) == 0;
    };
    auto close = [](SysBackend* b, WORD handle) {
        Regs in, out;
        in.ax = 0x3E00;
        in.bx = handle;
        b->call(0x21, in, out);
    };
    for (const Backend& b : backends)
        for (BYTE held : modes)
            for (BYTE wanted : modes) {
                SCOPED_TRACE(b.path + " held " + std::to_string(held) + " wanted " + std::to_string(wanted));
                Regs first, second;
                ASSERT_TRUE(open(b.dos, b.path, held, first));
                // Both backends are measured against this one rule, so a failure shows which of
                // them departs from it.
                const bool allowed = dos::share_allows(held, wanted, true);
                EXPECT_EQ(open(b.dos, b.path, wanted, second), allowed);
                if (allowed) close(b.dos, second.ax);
                else EXPECT_EQ(second.ax, dos::ERROR_SHARING_VIOLATION);
                // The first handle is closed whatever the outcome, so that each pair of modes
                // starts with a file nobody has open.
                close(b.dos, first.ax);
            }
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(on_disk.c_str());
    rmdir(dir);
}

// Taking the lock forgets the file's cached pages, since another station may have changed
// them; a file the run holds alone keeps them, as nobody else can.
TEST(Lock, HeldFileKeepsItsCachedPages) {
    for (WORD alone : {0, 1}) {
        Env env;
        DbContext ctx;
        create_db(ctx, "C:\\PO\\USR00005", 5, 1536);
        db_close(ctx, true);
        // The context is set up again so that the alone flag is in place before the file is
        // opened.
        db_context_init(ctx);
        db_context_set(ctx, "C:\\PO\\USR00005", 5);
        ctx.alone = alone;
        ASSERT_EQ(db_open(ctx, DB_OPEN_ONLY), DB_OPENED);
        // Opening and this read bring in the header page and page 2 (1100 / 512 = 2), the two
        // pages counted below.
        EXPECT_EQ(db_get_dword(ctx, 1100), 0u);
        auto cached = [] {
            int n = 0;
            for (int i = 0; i < CACHE_BUFFERS; ++i) {
                CacheBufferInfo b = db_cache_buffer(i);
                n += b.owner == 5 && (b.page == 0 || b.page == 2);
            }
            return n;
        };
        ASSERT_EQ(cached(), 2);
        db_lock(ctx);
        EXPECT_EQ(cached(), alone ? 2 : 0) << alone;
        db_put_dword(ctx, 1100, 77);
        db_unlock(ctx);
        db_lock(ctx);
        // The second lock has dropped the pages again when the file is shared, so the value then
        // comes from disk; a file held alone can answer from its buffer.
        EXPECT_EQ(db_get_dword(ctx, 1100), 77u);
        db_unlock(ctx);
        db_close(ctx, true);
    }
}
