// Edge cases of the directory reorganisation and the message store compaction.
#include "builder.h"
#include "fixture.h"
#include "harness.h"
#include "layout.h"
#include "run_checked.h"

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/msgfmt.h"
#include "podb/pagefile.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace podb;
using namespace porepack::detail;
using passtest::Options;

const std::string PO = "C:\\PO\\";

class Edge : public ::testing::Test {
protected:
    std::string pass(const Options& o) { return passtest::run_checked(env, o, PO); }
    // Reads the rebuilt directory file with the library.
    template <class F>
    void read(F f) {
        DbContext d;
        db_context_init(d);
        db_context_set(d, (PO + "ZUNTDATA").c_str(), 0);
        ASSERT_TRUE(db_open(d, DB_OPEN_ONLY));
        f(d);
        db_close(d, true);
        porepack::pass_cleanup();
    }
    std::string clean() {
        std::string s;
        for (const auto& l : passtest::check(PO)) s += l + "\n";
        return s;
    }
    test::Env env;
};

build::Entry local(const char* last, LONG n) {
    build::Entry e;
    e.last = last;
    e.number = n;
    return e;
}
build::Entry remote(const char* last, LONG n, const char* address) {
    build::Entry e = local(last, n);
    e.kind = 'R';
    e.address = address;
    e.file_version = 0;
    return e;
}

TEST_F(Edge, UserNumberZeroLosesItsEntryAndAddressTheOthersKeepTheirs) {
    build::PostOffice po;
    po.entries = {local("ADMIN", 1), remote("Bad", 0, "HQ:BAD"), remote("Carl", 3, "HQ:CARL"),
                  remote("Dora", 4, "HQ:DORA")};
    ASSERT_TRUE(build::write(PO, po));
    Options o;
    o.directory = true;
    std::string out = pass(o);
    EXPECT_EQ(clean(), "");
    std::string s = passtest::snapshot(PO);
    EXPECT_EQ(s.find("Bad"), std::string::npos) << s;
    EXPECT_NE(s.find("entry Carl #3 R flags 1 text2 - address HQ:CARL"), std::string::npos) << s;
    EXPECT_NE(s.find("entry Dora #4 R flags 1 text2 - address HQ:DORA"), std::string::npos) << s;
    // The run went on at level 2: titles instead of figures.
    EXPECT_NE(out.find("Reclaiming directory extension blocks.\n"), std::string::npos) << out;
}

TEST_F(Edge, DuplicateNumbersLevelZeroKeepsTheFirstLevelTwoRenumbers) {
    build::PostOffice po;
    po.entries = {local("ADMIN", 1), remote("Alpha", 5, "HQ:A"), remote("Beta", 5, "HQ:B"),
                  remote("Gamma", 2, "HQ:G")};
    ASSERT_TRUE(build::write(PO, po));
    Options o;
    o.directory = true;
    pass(o);
    read([](DbContext& d) {
        DWORD e = dir_entry_by_number(d, 5);
        ASSERT_NE(e, 0u);
        EXPECT_EQ(dir_name_natural(d, e), "Alpha");
    });
    o.level = 2;
    std::string out = pass(o);
    EXPECT_NE(out.find("Duplicate user number 00005 changed to 00003\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Copy file USR00005 to USR00003\n"), std::string::npos) << out;
    EXPECT_EQ(clean(), "");
    read([](DbContext& d) {
        EXPECT_EQ(dir_name_natural(d, dir_entry_by_number(d, 5)), "Alpha");
        EXPECT_EQ(dir_name_natural(d, dir_entry_by_number(d, 3)), "Beta");
        EXPECT_EQ(db_bit_test(d, hdr::USER_BITMAP, 3), 1);
    });
}

TEST_F(Edge, LevelTwoRepairsTheUserBitmap) {
    build::PostOffice po = build::sample();
    ASSERT_TRUE(build::write(PO, po));
    passtest::edit(PO, [](DbContext& d) {
        db_bit_clear(d, hdr::USER_BITMAP, 4);  // an entry without its bit
        db_bit_set(d, hdr::USER_BITMAP, 40);   // a bit without an entry
    });
    Options o;
    o.directory = true;
    o.level = 2;
    std::string out = pass(o);
    EXPECT_NE(out.find("Allocation bit set for user 00004\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Allocation bit freed for user 00040\n"), std::string::npos) << out;
    EXPECT_EQ(clean(), "");
}

TEST_F(Edge, PreSizeCreatesBitmapLeavesIndexSlotsAndSixteenBuckets) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    Options o;
    o.directory = true;
    o.presize = 3000;
    pass(o);
    EXPECT_EQ(clean(), "");
    read([](DbContext& d) {
        EXPECT_EQ(db_get_word(d, hdr::BUCKETS), 16);
        EXPECT_NE(db_index_lookup(d, hdr::USER_BITMAP, 4, 3000 / 32), 0u);  // bitmap dword of user 3000
        EXPECT_NE(db_level_lookup(d, hdr::USER_INDEX, 4, 3000 / 16), 0u);   // pointer slot for 3000
        for (LONG b = 1; b <= 16; ++b) {
            DWORD head = db_index_lookup(d, hdr::HASH_INDEX, 8, b);
            ASSERT_NE(head, 0u);
            EXPECT_NE(db_index_lookup(d, head, 6, 256), 0u) << "bucket " << b;
        }
    });
    EXPECT_NE(passtest::snapshot(PO).find("hashed 1"), std::string::npos);
}

TEST_F(Edge, ClearedExtensionFlagDropsTypeOneProfiles) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    passtest::edit(PO, [](DbContext& d) {
        DWORD ext = db_get_dword(d, hdr::EXTENSION);
        db_put_word(d, ext + EXT_FLAGS, static_cast<WORD>(db_get_word(d, ext + EXT_FLAGS) & ~EXT_FLAG_KEEP_TYPE1));
    });
    Options o;
    o.directory = true;
    o.level = 1;
    std::string out = pass(o);
    EXPECT_NE(out.find("Profile -- type = 9 - unknown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Profile -- type = 2 length = 18 next = 0x"), std::string::npos) << out;
    EXPECT_EQ(out.find("Profile -- type = 1 "), std::string::npos) << out;
    std::string s = passtest::snapshot(PO);
    EXPECT_EQ(s.find("profile 1 "), std::string::npos) << s;
    EXPECT_NE(s.find("profile 5 length 24\nprofile 9 length 4\n"), std::string::npos) << s;
    EXPECT_EQ(clean(), "");
}

TEST_F(Edge, EmptyBoardChainLeavesTheBoardTailAndSumsZero) {
    build::PostOffice po = build::sample();
    po.boards.clear();
    ASSERT_TRUE(build::write(PO, po));
    Options o;
    o.directory = true;
    pass(o);
    EXPECT_EQ(clean(), "");
    read([](DbContext& d) {
        DWORD ext = db_get_dword(d, hdr::EXTENSION);
        EXPECT_EQ(db_get_dword(d, ext + EXT_TAIL3), 0u);
        EXPECT_EQ(db_get_dword(d, ext + EXT_BOARD_SUM16), 0u);
        EXPECT_EQ(db_get_dword(d, ext + EXT_BOARD_SUM22), 0u);
        EXPECT_NE(db_get_dword(d, ext + EXT_TAIL2), 0u);
    });
}

TEST_F(Edge, OldUserFilesBecomeVersionSevenWithIdsAndNames) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    const std::string before = passtest::snapshot(PO);
    Options o;
    o.all_users = true;
    pass(o);
    EXPECT_EQ(passtest::snapshot(PO), before);
    for (LONG n : {1, 2, 3, 4, 100001}) {
        DbContext u;
        db_context_init(u);
        db_context_set(u, db_user_file_name(PO.c_str(), "USR", n).c_str(), n);
        ASSERT_TRUE(db_open(u, DB_OPEN_ONLY)) << n;
        EXPECT_EQ(db_get_word(u, hdr::VERSION), 7) << n;
        EXPECT_EQ(db_get_dword(u, hdr::EXTENSION), 128u) << n;
        if (n == 3) {  // version 1: the inbox reference to message 4 got the message's id
            DWORD inbox = db_get_dword(u, hdr::CHAIN1);
            DWORD ref = db_get_dword(u, inbox + LST_MESSAGES);
            EXPECT_EQ(db_get_dword(u, ref + REF_NUMBER), 4u);
            EXPECT_EQ(db_get_dword(u, ref + REF_ID), 4u);
        }
        db_close(u, true);
    }
    EXPECT_TRUE(env.dos.exists(PO + "USRA0001"));
}

TEST_F(Edge, DamagedMessagesAreCutOffAndCountsReset) {
    build::PostOffice po = build::sample();
    ASSERT_TRUE(build::write(PO, po));
    passtest::edit(PO, [](DbContext& d) {
        // Message 4's bit cleared while its index entry still holds an offset; message 2's
        // entry pointed into the middle of message 3's pages.
        db_bit_clear(d, hdr::MSG_BITMAP, 4);
        db_put_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 2), 4096 + 512);
    });
    Options o;
    o.messages = true;
    std::string out = pass(o);
    EXPECT_NE(out.find("Error in message data format.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Resetting number of messages.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Resetting number of bytes in messages.\n"), std::string::npos) << out;
    read([](DbContext& d) {
        EXPECT_EQ(db_get_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 4)), 0xFFFFFFFFu);
        EXPECT_EQ(db_get_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 2)), 0xFFFFFFFFu);
        // Messages 1 (1 page) and 3 (3 pages) are left, back to back.
        EXPECT_EQ(db_get_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 1)), 0u);
        EXPECT_EQ(db_get_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 3)), 512u);
        EXPECT_EQ(db_get_dword(d, hdr::MSG_COUNT), 2u);
        EXPECT_EQ(db_get_dword(d, hdr::MSG_BYTES), 4u * 512);
        EXPECT_EQ(db_get_dword(d, hdr::STORE_END), 4u * 512);
    });
    EXPECT_EQ(env.dos.file(PO + "MLANDATA")->size(), 4u * 512);
    // With the counts right, a second run resets nothing.
    out = pass(o);
    EXPECT_EQ(out.find("Resetting"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST_F(Edge, LoopsAndImpossiblePointersInTheSourceAreNotFollowed) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    const std::string before = passtest::snapshot(PO);
    passtest::edit(PO, [](DbContext& d) {
        // The directory list's last entry leads back to the first; a list's member chain
        // loops on itself; the call list's second record points past the end of the file;
        // the message index's pointer block chain loops on itself.
        DWORD first = db_get_dword(d, hdr::DIR_FIRST);
        DWORD last = db_get_dword(d, db_get_dword(d, hdr::EXTENSION) + EXT_LAST_ENTRY);
        db_put_dword(d, last + ENT_NEXT, first);
        DWORD list = db_get_dword(d, hdr::CHAIN2);
        DWORD member = db_get_dword(d, list + LST_MEMBERS);
        db_put_dword(d, db_get_dword(d, member + MEM_NEXT) + MEM_NEXT, member);
        DWORD call = db_get_dword(d, hdr::CALL_LIST);
        db_put_dword(d, db_get_dword(d, call) + CALL_NEXT, 0x7FFFFF00);
        DWORD block = db_get_dword(d, hdr::MSG_INDEX);
        db_put_dword(d, block, block);
    });
    Options o;
    o.directory = o.messages = o.all_users = true;
    pass(o);
    EXPECT_EQ(clean(), "");
    // Every entry, member, call and message is still there exactly once.
    EXPECT_EQ(passtest::snapshot(PO), before);
}

}  // namespace

namespace {

// A file shorter than its used space is damage: reported through the fault path before
// anything is written; with FAULTOVERRIDE the run goes on and says what is lost.
TEST_F(Edge, DirectoryFileCutShortIsAFaultNotASmallerDirectory) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    env.dos.file(PO + "ZUNTDATA")->resize(16384);
    const std::vector<BYTE> cut = *env.dos.file(PO + "ZUNTDATA");
    Options o;
    o.source = PO;
    o.directory = o.messages = o.all_users = true;
    env.printed.clear();
    EXPECT_THROW(passtest::run(o), test::Fatal);
    EXPECT_NE(env.printed.find("Pellora HXD ERR: Reading post office database."), std::string::npos) << env.printed;
    const std::vector<BYTE>& log = *env.dos.file(PO + "HXDERROR.LOG");
    EXPECT_NE(std::string(log.begin(), log.end()).find("HXD ERROR: Reading ZUNTDATA offset 4000 tried 20"), std::string::npos);
    EXPECT_EQ(*env.dos.file(PO + "ZUNTDATA"), cut);  // nothing was rebuilt
    EXPECT_FALSE(env.dos.exists(PO + "ZUNTTEMP"));
    EXPECT_EQ(env.printed.find("Reorganizing"), std::string::npos);

    db_cache_init();
    crypt_unbind_all();
    porepack::pass_cleanup();
    db_set_fault_override(true);
    const std::string out = pass(o);
    EXPECT_NE(out.find("Network fault override enabled.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Database file ZUNTDATA ends at 16384, before the end of its used space"), std::string::npos) << out;
}

// A message whose bytes are all there is kept when the store ends inside its last page; one
// the store cuts short is a fault.
TEST_F(Edge, StoreCutInsideTheLastPageKeepsTheWholeMessage) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    DWORD last = 0, id = 0;
    read([&](DbContext& d) {
        last = db_get_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 4));  // 92 bytes, the last page
        podb::msg_store_open(PO.c_str());
        id = static_cast<DWORD>(podb::msg_id_by_number(d, 4));
    });
    env.dos.file(PO + "MLANDATA")->resize(last + 100);
    Options o;
    o.messages = true;
    std::string out = pass(o);
    EXPECT_EQ(out.find("Error in message data format."), std::string::npos) << out;
    EXPECT_EQ(clean(), "");
    read([&](DbContext& d) {
        podb::msg_store_open(PO.c_str());
        EXPECT_EQ(static_cast<DWORD>(podb::msg_id_by_number(d, 4)), id);
        EXPECT_EQ(db_get_dword(d, hdr::MSG_COUNT), 4u);
    });
    EXPECT_EQ(env.dos.file(PO + "MLANDATA")->size() % 512, 0u);  // the new store is whole

    DWORD at = 0;
    read([&](DbContext& d) { at = db_get_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 4)); });
    env.dos.file(PO + "MLANDATA")->resize(at + 40);  // now message 4 lacks bytes
    const std::vector<BYTE> cut = *env.dos.file(PO + "MLANDATA");
    EXPECT_THROW(passtest::run(Options{.source = PO, .messages = true}), test::Fatal);
    EXPECT_EQ(*env.dos.file(PO + "MLANDATA"), cut);
}

}  // namespace

namespace {

// A local user whose file is missing cannot be rebuilt: the run ends before it writes anything,
// with the rebuild's message for it.
TEST_F(Edge, MissingLocalUserFileEndsTheRunBeforeAnythingIsWritten) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    ASSERT_TRUE(env.dos.exists(PO + "USR00004"));
    env.dos.put_file(PO + "KEEP", *env.dos.file(PO + "ZUNTDATA"));
    podb::db_file_delete((PO + "USR00004").c_str());  // USR00004 goes; nothing else may change
    const std::vector<BYTE> user1 = *env.dos.file(PO + "USR00001");
    Options o;
    o.source = PO;
    o.directory = o.messages = o.all_users = true;
    try {
        passtest::run(o);
        ADD_FAILURE() << "the run went on";
    } catch (const test::Fatal& f) {
        EXPECT_EQ(f.code, 1);
        EXPECT_NE(f.text.find("Restore the file or delete the entry: USR00004."), std::string::npos) << f.text;
    }
    EXPECT_EQ(*env.dos.file(PO + "USR00001"), user1);
    EXPECT_EQ(*env.dos.file(PO + "ZUNTDATA"), *env.dos.file(PO + "KEEP"));
}

}  // namespace

namespace {

// An alias whose target is gone: the rebuild and the checker agree that the post office is not
// sound. The directory pass ends before it writes, naming the alias; the checker reports it.
TEST_F(Edge, AliasWithoutTargetEndsTheRebuildBeforeItWrites) {
    build::PostOffice po = build::sample();
    po.entries.push_back({.last = "Ghost", .number = 12, .kind = 'a', .alias_of = 999, .file_version = 0});
    ASSERT_TRUE(build::write(PO, po));
    std::vector<std::string> problems = passtest::check(PO);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("alias leads nowhere"), std::string::npos) << problems[0];
    std::map<std::string, std::vector<BYTE>> before;
    for (const std::string& n : env.dos.names()) before[n] = *env.dos.file(n);
    for (const char* target : {"", "C:\\NEW\\"}) {
        Options o;
        o.source = PO;
        o.target = target;
        o.directory = o.messages = o.all_users = true;
        std::string why = "ended 0";
        try {
            passtest::run(o);
        } catch (const test::Fatal& f) {
            why = f.text;
        }
        porepack::pass_abandon();
        db_cache_init();
        crypt_unbind_all();
        porepack::pass_cleanup();
        EXPECT_NE(why.find("  Alias Ghost leads nowhere.  Restore its entry or delete the alias.\n"), std::string::npos)
            << target << ": " << why;
        for (const auto& [n, bytes] : before)
            if (n.find("HXDERROR.LOG") == std::string::npos) {
                EXPECT_TRUE(*env.dos.file(n) == bytes) << n;
            }
        EXPECT_FALSE(env.dos.exists("C:\\NEW\\ZUNTDATA"));
    }
}

}  // namespace

// The compaction's line of a message: each message under the table's heading with DIAGNOSTICS,
// only a message in trouble, under the heading of its known columns, in a normal run; a copy
// that fails prints its line before the fatal message.
TEST_F(Edge, MessageLinesOfTheCompaction) {
    auto damage = [] {
        ASSERT_TRUE(build::write(PO, build::sample()));
        passtest::edit(PO, [](DbContext& d) {
            db_put_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 2), 4096 + 512);  // inside message 3
            db_put_dword(d, db_index_lookup(d, hdr::MSG_INDEX, 4, 4), 0x80000000u);
        });
    };
    auto compaction = [](const std::string& out) {
        const size_t from = out.find("Reorganizing file: MLANDATA (3584).\n");
        return from == std::string::npos ? out : out.substr(from);
    };
    Options o;
    o.messages = true;
    damage();
    const std::string normal = compaction(pass(o));
    // Index entries of messages 1 to 4, in the rebuilt directory file.
    std::string at[5];
    read([&](DbContext& d) {
        for (LONG n = 1; n <= 4; ++n) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%9lx", static_cast<unsigned long>(db_index_lookup(d, hdr::MSG_INDEX, 4, n)));
            at[n] = hex;
        }
    });
    EXPECT_EQ(normal, "Reorganizing file: MLANDATA (3584).\n"
                      "\nMsg #   Indadr   Oldoff   Length  UseCnt  Type\n"
                      "    2" + at[2] + "     1200        0       0     M\n"
                      "Error in message data format.\n"
                      "\nMsg #   Indadr   Oldoff\n"
                      "    4" + at[4] + " 80000000\n"
                      "Error in message data format.\n"
                      "\b\b\b\b    \b\b\b\b"
                      "Resetting number of messages.\nResetting number of bytes in messages.\n");

    damage();
    o.level = 1;
    EXPECT_EQ(compaction(pass(o)), "Reorganizing file: MLANDATA (3584).\n"
                                   "\nMsg #   Indadr   Oldoff   Length  UseCnt  Type   Newoff\n\n"
                                   "    1" + at[1] + "        0      200       1     M        0\n"
                                   "    2" + at[2] + "     1200        0       0     M\n"
                                   "Error in message data format.\n"
                                   "    3" + at[3] + "      600      600       1     M      200\n"
                                   "    4" + at[4] + " 80000000\n"
                                   "Error in message data format.\n"
                                   "Resetting number of messages.\nResetting number of bytes in messages.\n");

    // The copy of message 3 to offset 200 (hex) is cut short.
    damage();
    o.level = 0;
    FaultRule cut;
    cut.call = FaultCall::Write;
    cut.effect = FaultEffect::Short;
    cut.path_suffix = "MLANTEMP";
    cut.offset = 512;
    env.faults.add(cut);
    env.printed.clear();
    o.source = PO;
    try {
        passtest::run(o);
        ADD_FAILURE() << "the short write was not reported";
    } catch (const test::Fatal& f) {
        EXPECT_EQ(f.text, "\nInsufficient disk space for message.\n");
    }
    porepack::pass_abandon();
    porepack::pass_cleanup();
    EXPECT_EQ(compaction(env.printed), "Reorganizing file: MLANDATA (3584).\n"
                                       "\nMsg #   Indadr   Oldoff   Length  UseCnt  Type\n"
                                       "    2" + at[2] + "     1200        0       0     M\n"
                                       "Error in message data format.\n"
                                       "\nMsg #   Indadr   Oldoff   Length  UseCnt  Type   Newoff\n"
                                       "    3" + at[3] + "      600      600       1     M      200\n");
}
