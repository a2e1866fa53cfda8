// Record encoders, directory operations, and whole post offices from the builder.
#include "builder.h"
#include "checker.h"
#include "fixture.h"
#include "podb/cache.h"
#include "podb/crc.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/msgfmt.h"
#include "podb/cipher.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace podb;
using podb::test::Env;

// Pins record layouts to literal bytes, tries the directory helpers on bare values, then writes
// whole post offices with build::write and judges them with check::post_office. One test
// establishes that the untouched sample yields no findings, so findings elsewhere can be put down
// to the damage added. That damage enters through the builder's input, through podb calls under
// the lock, or straight into the file. The checker needs only the path and returns its findings as
// text.
TEST(Records, GoldenBytes) {
    DirEntry e;
    e.next = 0x11223344;
    e.name_len = 11;
    e.name = 0x400;
    e.number = 42;
    e.flags = 0x8041;
    e.address = 0x500;
    e.prev = 10;
    BYTE b[38];
    e.encode(b);
    // Numbers are stored low byte first: next at 0, name_len at 4, name at 6, number at 10, flags
    // at 28, address at 30, prev at 34. So 0x8041 appears as 0x41, 0x80, and the fields left unset
    // must come out as zeros.
    const BYTE want[38] = {0x44, 0x33, 0x22, 0x11, 11, 0, 0, 4, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0,
                           0,    0,    0,    0,    0, 0, 0, 0, 0, 0x41, 0x80, 0, 5, 0, 0, 10, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(b, want, 38));
    EXPECT_EQ(DirEntry::decode(b).flags, 0x8041);
    DbHeader h;
    h.version = 7;
    h.extension = 0x480;
    h.buckets = 2;
    BYTE hb[128];
    h.encode(hb);
    EXPECT_EQ(le::get16(hb + 118), 7);
    EXPECT_EQ(le::get32(hb + 124), 0x480u);
    EXPECT_EQ(le::get16(hb + 112), 2);
    DbHeader back = DbHeader::decode(hb);
    BYTE hb2[128];
    // Encoding the decoded header again covers all 128 bytes, so a nonzero field that decode drops
    // is noticed without being named here.
    back.encode(hb2);
    EXPECT_EQ(0, std::memcmp(hb, hb2, 128));
    MsgHead m;
    m.total = 600;
    m.trailing = 590;
    m.head_len = 32;
    m.use_count = 1;
    m.id = 9;
    BYTE mb[32];
    m.encode(mb);
    EXPECT_EQ(le::get16(mb + 10), 'M');
    EXPECT_EQ(le::get32(mb + 14), 9u);
    EXPECT_EQ(msg_space(600), 1024u);
}

TEST(Records, MessageHeadValidity) {
    MsgHead h;
    h.total = 100;
    h.trailing = 90;
    h.use_count = 1;
    EXPECT_TRUE(msg_head_valid(h, 32));
    EXPECT_FALSE(msg_head_valid(h, 31));
    // The first row is the valid baseline. The next five break the head length at either end, the
    // type, the use count, and trailing against total. The last two differ in total alone: with
    // head_len and trailing both 4000, a total of 4200 is refused and 4096 accepted.
    struct { WORD head_len, type, uses; DWORD total, trailing; bool ok; } cases[] = {
        {32, 'M', 1, 100, 90, true}, {4097, 'M', 1, 5000, 4990, false}, {31, 'M', 1, 100, 90, false},
        {32, 'F', 1, 100, 90, false}, {32, 'M', 0, 100, 90, false}, {32, 'M', 1, 100, 101, false},
        {4000, 'M', 1, 4200, 4000, false}, {4000, 'M', 1, 4096, 4000, true}};
    for (auto c : cases) {
        h.head_len = c.head_len;
        h.type = c.type;
        h.use_count = c.uses;
        h.total = c.total;
        h.trailing = c.trailing;
        EXPECT_EQ(msg_head_valid(h, 32), c.ok) << c.head_len << " " << c.type;
    }
}

TEST(Directory, TypeLettersBucketsAndLocatorSlots) {
    EXPECT_EQ(dir_type_letter(0), 'L');
    EXPECT_EQ(dir_type_letter(0x3), 'P');
    // Bit 0x8 turns the letter to lower case: 0x3 gives 'P' and 0xB gives 'p', 0x1 gives 'R' and
    // 0x9 gives 'r'.
    EXPECT_EQ(dir_type_letter(0xB), 'p');
    EXPECT_EQ(dir_type_letter(0x9), 'r');
    EXPECT_EQ(dir_type_letter(0x41), 'a');
    EXPECT_EQ(dir_type_letter(0x1), 'R');
    EXPECT_EQ(dir_hash_buckets(600), 2);
    EXPECT_EQ(dir_hash_buckets(300), 1);
    EXPECT_EQ(dir_hash_buckets(100), 1);
    EXPECT_EQ(dir_hash_buckets(70000), 256);
    EXPECT_EQ(dir_hash_buckets(3000), 16);
    EXPECT_EQ(dir_hash_buckets(10000, 0), 64);
    EXPECT_EQ(dir_locator_slot('a'), 0);
    EXPECT_EQ(dir_locator_slot('Z'), 25);
    // '[' follows 'Z' in ASCII and takes slot 26, so a table indexed this way needs 27 entries. A
    // result of -1 has to be caught before indexing.
    EXPECT_EQ(dir_locator_slot('['), 26);
    EXPECT_EQ(dir_locator_slot('9'), -1);
    EXPECT_EQ(dir_locator_slot('\x81'), -1);
    const char rec[] = "SMITH\0JOHN";
    // The record holds last name, zero byte, first name (5 + 1 + 4 = 10 bytes), but the hash is
    // taken over the natural order with a blank. Buckets count from 1, hence the + 1 after the
    // remainder.
    EXPECT_EQ(dir_bucket_of(rec, 10, 4), static_cast<LONG>(db_name_hash("JOHN SMITH") % 4) + 1);
}

TEST(Directory, NameNormalise) {
    char t[64] = "  Smith ,   John   Q  ";
    // 13 is "Smith" (5), a zero byte, "John Q" (6) and the closing zero. With false the length is
    // worked out and the text stays as it was.
    EXPECT_EQ(dir_name_normalise(t, false), 13);
    EXPECT_STREQ(t, "  Smith ,   John   Q  ");
    dir_name_normalise(t, true);
    EXPECT_EQ(0, std::memcmp(t, "Smith\0John Q", 13));
}

TEST(Builder, SampleChecksCleanAndIsFoundByName) {
    Env env;
    ASSERT_TRUE(build::write("C:\\PO\\", build::sample("Secret")));
    auto problems = check::post_office("C:\\PO\\");
    for (auto& p : problems) ADD_FAILURE() << p;
    for (const char* f : {"ZUNTDATA", "MLANDATA", "USR00001", "USR00002", "USR00003", "USR00004", "USRA0001", "HXDERROR.LOG"})
        EXPECT_TRUE(env.dos.exists(std::string("C:\\PO\\") + f)) << f;
    DbContext ctx;
    db_context_init(ctx);
    db_context_set(ctx, "C:\\PO\\ZUNTDATA", 0);
    ASSERT_EQ(db_open(ctx, DB_OPEN_ONLY), DB_OPENED);
    EXPECT_EQ(crypt_slot_of(ctx.handle)->type, KEY_STREAM);
    EXPECT_EQ(dir_po_password_match(ctx, "sEcReT"), 1);
    EXPECT_EQ(dir_po_password_match(ctx, "secrets"), 0);
    // The length is passed because the name contains a zero byte. Case does not matter, but the
    // whole name must match: "SMITH\0JO" below finds nothing and gives 0.
    DWORD e = dir_find_by_name(ctx, "smith\0john", 10);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(dir_entry_number(ctx, e), 2);
    EXPECT_EQ(dir_name_show(ctx, e), "Smith, John");
    EXPECT_EQ(dir_name_natural(ctx, e), "John Smith");
    EXPECT_EQ(dir_find_by_name(ctx, "SMITH\0JOHN", 10), e);
    EXPECT_EQ(dir_find_by_name(ctx, "SMITH\0JO", 8), 0u);
    DWORD alias = dir_find_by_name(ctx, "Smithy\0J", 8);
    EXPECT_EQ(dir_alias_target(ctx, alias), e);
    BYTE key[64];
    EXPECT_EQ(crypt_po_key(ctx.handle, nullptr, key), 1);
    // The message store can be read back through the store's key.
    msg_store_open("C:\\PO\\");
    MsgHead h;
    DWORD off;
    ASSERT_EQ(msg_head_check(ctx, 3, h, off), 1);
    EXPECT_EQ(off, 1536u);
    EXPECT_EQ(msg_space(h.total), 1536u);
    EXPECT_EQ(msg_id_by_number(ctx, 3), 3);
    EXPECT_EQ(msg_id_by_number(ctx, 77), -1);
    std::vector<BYTE> body(4096);
    EXPECT_EQ(msg_read(msg_store_handle(), off, body.data(), 4096), h.total);
    EXPECT_EQ(body[32], 1);
    // The close takes its handle from the store, so it has to come before msg_store_forget.
    db_file_close(msg_store_handle());
    msg_store_forget();
    DbContext user;
    EXPECT_EQ(usr_file_flags(ctx, user, "C:\\PO\\", dir_entry_by_number(ctx, 1)), 0x100);
    db_close(ctx, true);
}

TEST(Builder, PlainPostOfficeAndDamagedVariantsAreReported) {
    Env env;
    build::PostOffice po = build::sample();
    po.key_text.clear();
    po.entries.push_back({.last = "Zero", .number = 0, .kind = 'R', .file_version = 0});
    po.entries.push_back({.last = "Twin", .number = 2, .kind = 'R', .file_version = 0});
    ASSERT_TRUE(build::write("C:\\PO\\", po));
    auto problems = check::post_office("C:\\PO\\");
    // Each added entry must cause exactly one finding; number 2 already belongs to John Smith in
    // the sample. Joining the texts leaves their order open.
    ASSERT_EQ(problems.size(), 2u) << (problems.empty() ? "" : problems[0]);
    std::string all = problems[0] + "|" + problems[1];
    EXPECT_NE(all.find(": user number 0"), std::string::npos) << all;
    EXPECT_NE(all.find("duplicate user number 2"), std::string::npos) << all;
    // A stray bitmap bit and a broken stamp.
    Env env2;
    po = build::sample();
    ASSERT_TRUE(build::write("C:\\PO\\", po));
    DbContext ctx;
    db_context_init(ctx);
    db_context_set(ctx, "C:\\PO\\ZUNTDATA", 0);
    ASSERT_EQ(db_open(ctx, DB_OPEN_ONLY), DB_OPENED);
    db_lock(ctx);
    db_bit_set(ctx, hdr::USER_BITMAP, 50);
    db_unlock(ctx);
    db_close(ctx, true);
    problems = check::post_office("C:\\PO\\");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "user 50: allocation bit set without entry");
    // The stray bit from above is still set, so the next check must report both faults.
    ASSERT_TRUE(build::damage_stamp("C:\\PO\\USR00002", 2));
    problems = check::post_office("C:\\PO\\");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1], "USR00002: page 2 fails its CRC check");
}

TEST(Builder, BrokenChainsAreReportedNotFollowedForever) {
    Env env;
    build::PostOffice po = build::sample();
    po.key_text.clear();
    ASSERT_TRUE(build::write("C:\\PO\\", po));
    ASSERT_TRUE(check::post_office("C:\\PO\\").empty());
    // The first directory entry's next pointer to itself, and a bucket count that lies.
    BYTE h[128];
    ASSERT_TRUE(build::read_raw("C:\\PO\\ZUNTDATA", 0, h, 128));
    BYTE page0[512], raw[512];
    build::read_raw("C:\\PO\\ZUNTDATA", 0, raw, 512);
    // The scrambled layout depends on the length, so the full page is undone although one field is
    // wanted. No deciphering is needed, as key_text was cleared.
    page_unscramble(raw, page0, 512);
    DWORD first = le::get32(page0 + hdr::DIR_FIRST);
    // next is the first field of an entry, so its own address written there makes the entry its
    // own successor. Low byte first: 0x1234 would be written as 0x34, 0x12, 0, 0. The fixed top
    // byte requires first to be below 0x1000000.
    ASSERT_TRUE(build::poke_plain("C:\\PO\\ZUNTDATA", first, {BYTE(first), BYTE(first >> 8), BYTE(first >> 16), 0}));
    auto problems = check::post_office("C:\\PO\\");
    std::string all;
    for (auto& p : problems) all += p + "|";
    EXPECT_NE(all.find("directory list: chain loops"), std::string::npos) << all;
    EXPECT_NE(all.find("directory count"), std::string::npos) << all;
}
